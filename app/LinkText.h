#pragma once
// Finding the web address in a text: what the clipboard holds, or what was
// typed into the long-link box.

#include <QString>

// Text with "https://" put before it when it is a bare host with an optional
// path ("www.example.com/path"), as the service's own page does; otherwise
// Text unchanged.
QString WithWebScheme(const QString &Text);

// The one http or https address that Text holds (spaces around it allowed,
// a bare host taken as above); empty when Text is anything else: several
// words, several lines, or no address.
QString LinkIn(const QString &Text);

// The host of an http or https address, lower case; empty for anything else.
QString HostOf(const QString &Link);

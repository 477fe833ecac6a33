#pragma once
// The share request and its checks as pure functions: no HTTP, no storage.
// Everything here works on UTF-8 bytes in std::string.

#include "request/Refusal.h"

#include <kurzo/Defaults.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace KurzoShare {

// Longest long link we keep, in bytes of UTF-8.
inline constexpr std::size_t MaxLongLinkBytes = Kurzo::Defaults::MaxLongLinkBytes;

struct HostPort {
    std::string host;  // IPv6 without brackets
    int port = 0;
    // "host:port", with brackets around an IPv6 host.
    std::string ToString() const;
};

// "HOST:PORT" (IPv6 as "[::1]:PORT"), parsed with libcurl's URL API.
// Port 0 only when allowZeroPort.
std::optional<HostPort> ParseHostPort(std::string_view Text, bool AllowZeroPort);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One query value: "+" is a space, percent groups are bytes that must form
// UTF-8. Empty when a group is malformed or the bytes are not UTF-8.
std::optional<std::string> DecodeQueryValue(std::string_view Raw);

// "k=v&k2=v2" (no leading "?") into decoded pairs; empty on any bad value.
std::optional<QueryPairs> ParseQuery(std::string_view RawQuery);
// The first value of Key, or empty when it is not there.
std::string QueryField(const QueryPairs &Pairs, std::string_view Key);
// The same of a raw query (or form body); empty too when it does not parse.
std::string QueryField(std::string_view RawQuery, std::string_view Key);

bool IsUtf8(std::string_view Bytes);

// Whether a query of "/" asks for the maker's update page: it has a "qq"
// key, or it does not decode (refused there). Any other "/" is the home page.
bool IsUpdateQuery(std::string_view RawQuery);

// A refusal carries the HTTP status and a short reason for a person (Chinese).
struct ShareRules {
    std::vector<std::string> appKeys;
    std::string antiForgery;
    // Addresses that reach this service; a long link to any of them would
    // loop, and so would one to the same host on 80 or 443, where a proxy in
    // front of it listens (plain HTTP sent on to HTTPS, HTTPS to us).
    std::vector<HostPort> ownHosts;
    // Names the machine maps to loopback (LoopbackNamesOf), sorted: as local as localhost.
    std::vector<std::string> loopbackNames;
};

struct ShareRequest {
    std::string longLink;
};

using ShareParse = std::variant<ShareRequest, Refusal>;

// The query of "/index.php?..." (the raw text after "?"), checked in full.
ShareParse ParseShareRequest(std::string_view RawQuery, const ShareRules &Rules);

// Each space as %20, the form a browser sends; nothing else changes.
std::string EscapeSpaces(std::string_view Link);

class HostVerdicts; // request/HostVerdicts.h

// Checks of the long link alone; nothing when it may be stored. Known, when
// given, answers the host's part for a host and port seen before.
std::optional<Refusal> CheckLongLink(std::string_view Link, const ShareRules &Rules, HostVerdicts *Known = nullptr);

// The part of CheckLongLink on the link's host (as libcurl gives it) and
// port: one a browser accepts, and none of the service's own addresses (on
// their port, 80 or 443).
std::optional<Refusal> CheckLinkHost(const std::string &Host, int Port, const ShareRules &Rules);

// 127.0.0.0/8, ::1, localhost and the wildcard addresses, which all reach this machine.
bool IsLocalHostName(std::string_view Host);

// A host as a browser would reach it: IDNA-mapped (full-width digits and
// ideographic full stops become ASCII), lower case, no trailing dot, an IPv4
// address in any of its spellings as dotted decimal, an IPv4-mapped IPv6
// address as its IPv4 address, IPv6 without brackets in its short form.
std::string CanonicalHost(std::string_view Host);

// Every address of this machine's interfaces, with Port: where a wildcard
// listen address can be reached.
std::vector<HostPort> MachineAddresses(int Port);

// Whole values only: 32 lower-case hexadecimal digits; 4 decimal digits.
bool IsAppKey(std::string_view Text);
bool IsAntiForgeryValue(std::string_view Text);

} // namespace KurzoShare

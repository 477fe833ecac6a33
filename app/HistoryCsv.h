#pragma once
// The history as a CSV file: one row per link, newest first, UTF-8 with a
// byte-order mark so that spreadsheet programs read the Chinese heading.

#include "History.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

QByteArray HistoryCsv(const std::vector<HistoryEntry> &Entries);

// Writes Bytes to File whole or not at all, owner-only; the reason in
// Chinese when it could not. Blocking: run it off the window's thread.
std::optional<QString> SaveWhole(const QString &File, const QByteArray &Bytes);

#pragma once
// Reads the history a page at a time on a connection of its own, so that it
// can run off the window's thread: a file of any size shows its newest links
// at once, and only as many rows as the history keeps are ever held.

#include "History.h"

#include <QString>

#include <optional>
#include <vector>

struct HistoryPageRead {
    std::vector<HistoryEntry> entries;  // newest first
    std::optional<QString> problem;     // in Chinese, when the file could not be read
};

// Up to Count entries older than BeforeId (0: from the newest). A missing
// file is an empty history, not a problem. Blocking: call it off the window's thread.
HistoryPageRead ReadHistoryPage(const QString &File, qint64 BeforeId, int Count);

#pragma once
// Why an SQLite file could not be used, in Chinese: Qt SQL hands out
// SQLite's own English sentence, which the window does not show.

#include <QString>

class QSqlError;

// From the error's SQLite result code; the code itself when it is not one of
// the usual ones.
QString SqliteReason(const QSqlError &Error);

#pragma once
// The links this user has made, newest first, in an SQLite file through Qt
// SQL. Opened on first use so that the window starts without it; a file
// that cannot be opened or is damaged leaves the history off for the rest
// of the session, and the reason is handed out once.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

struct HistoryEntry {
    qint64 id = 0;
    QDateTime made;
    QString shortLink;
    QString longLink;
};

class THistory {
public:
    static constexpr int MaxEntries = 1000;

    // kurzo/history.sqlite3 under the XDG data folder.
    static QString DefaultFile();

    explicit THistory(QString File);
    ~THistory();
    THistory(const THistory &) = delete;
    THistory &operator=(const THistory &) = delete;

    const QString &File() const { return file; }

    // Opens the file if that has not been tried yet; false when the history is off.
    bool Open();
    bool IsOff() const { return off; }

    // The reason the history is off, the first time it is asked for; empty after.
    std::optional<QString> TakeProblem();

    // Adds a link and drops the oldest beyond MaxEntries. False when the history is off
    // or the write failed (which turns it off).
    bool Add(const QString &ShortLink, const QString &LongLink,
             const QDateTime &Made = QDateTime::currentDateTime());
    std::vector<HistoryEntry> Entries();
    // A reader elsewhere found the file unusable: the history is off from now on.
    void ReportProblem(const QString &Why) { TurnOff(Why); }
    bool Remove(qint64 Id);

private:
    void TurnOff(const QString &Why);

    QString file;
    QString connection;
    bool tried = false;
    bool off = false;
    std::optional<QString> problem;
};

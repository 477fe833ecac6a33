#pragma once
// Makes sure the local share service answers at its address: where no
// systemd user socket has it listening already, starts kurzo-share in the
// background, as scripts/run.sh does, and waits a bounded time for it.
// Blocking: run it off the window's thread.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <stop_token>

namespace ServiceStarter {

struct Plan {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8731;
    QString program;      // empty: kurzo-share beside this program, else on PATH
    QStringList arguments;
    QString logFile;      // standard output and error are appended here; empty: discarded
    // Made owner-only before the start: this folder 0700 and these files 0600
    // where they exist (the service then makes its files under umask 077).
    QString privateFolder;
    QStringList privateFiles;
    QString pidFile;      // the started process's id is written here; may be empty
    std::chrono::milliseconds wait{5000};
};

// The plan for the built-in address: the store, log and pid file under the XDG data folder.
Plan BuiltInPlan();

enum class Outcome {
    AlreadyAnswering,
    Started,
    NotFound,
    StartFailed,
    NoAnswer,
    Cancelled,
    OtherUsersService, // what listens on the port belongs to another user: never used
    PortTaken,         // the service could not listen: something else has the port
    StoreUnusable,     // the service could not open its store
};

struct Result {
    Outcome outcome = Outcome::NotFound;
    qint64 pid = 0;   // set when a process was started
    QString program;  // what was started, or looked for
    int port = 0;
    uid_t otherUser = 0; // set for OtherUsersService
    QString logFile;     // where the service said why, when it did
};

// True when something accepts a TCP connection at Host:Port within Timeout.
bool Answers(const QString &Host, int Port, std::chrono::milliseconds Timeout);

QString FindShareProgram();

Result EnsureRunning(const Plan &P, std::stop_token Stop = {});

// Whether the result leaves a service of this user answering.
bool IsUsable(Outcome O);

// A sentence in Chinese for the status bar, with what to do; empty when nothing needs saying.
QString Describe(const Result &R);

} // namespace ServiceStarter

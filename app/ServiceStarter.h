#pragma once
// Makes sure the local share service answers at its address: where no
// systemd user socket has it listening already, starts kurzo-share in the
// background, as scripts/run.sh does, and waits a bounded time for it.
// Blocking: run it off the window's thread.

#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

namespace ServiceStarter {

struct Plan {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8731;
    QString program;      // empty: kurzo-share beside this program, else on PATH
    QStringList arguments;
    QString logFile;      // standard output and error are appended here; empty: discarded
    QString pidFile;      // the started process's id is written here; may be empty
    std::chrono::milliseconds wait{5000};
};

// The plan for the built-in address: the store, log and pid file under the XDG data folder.
Plan BuiltInPlan();

enum class Outcome { AlreadyAnswering, Started, NotFound, StartFailed, NoAnswer, Cancelled };

struct Result {
    Outcome outcome = Outcome::NotFound;
    qint64 pid = 0;   // set when a process was started
    QString program;  // what was started, or looked for
};

// True when something accepts a TCP connection at Host:Port within Timeout.
bool Answers(const QString &Host, int Port, std::chrono::milliseconds Timeout);

QString FindShareProgram();

Result EnsureRunning(const Plan &P, std::stop_token Stop = {});

// A sentence in Chinese for the status bar; empty when nothing needs saying.
QString Describe(const Result &R);

} // namespace ServiceStarter

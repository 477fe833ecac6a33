#include "PgCluster.h"

#include "Ports.h"
#include "RunProgram.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace KurzoTest {
namespace {

const std::string Bin = "/usr/lib/postgresql/15/bin/";
constexpr const char *Owner = "nobody";

std::string Describe(const ProgramResult &Result)
{
    return "exit " + std::to_string(Result.exitCode) + ": " + Result.err + Result.out;
}

// The parent in /proc/PID/stat: "pid (comm) state ppid ...", where comm may
// hold spaces, so it is read after comm's closing parenthesis.
pid_t ParentOf(const std::filesystem::path &Proc)
{
    std::ifstream stat(Proc / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    return rest >> state >> parent ? parent : 0;
}

} // namespace

std::vector<std::string> PgCluster::asOwner(std::vector<std::string> Argv) const
{
    if (::geteuid() != 0)
        return Argv;
    Argv.insert(Argv.begin(), {"/usr/sbin/runuser", "-u", Owner, "--"});
    return Argv;
}

PgCluster::PgCluster()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kurzo-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = pattern;
    if (::geteuid() == 0) {
        const passwd *owner = ::getpwnam(Owner);
        if (!owner || ::chown(dir_.c_str(), owner->pw_uid, owner->pw_gid) != 0) {
            error_ = std::string("cannot hand the cluster's folder to ") + Owner;
            return;
        }
    }
    const auto made = RunProgram(asOwner({Bin + "initdb", "--no-sync", "--auth=trust", "--username=kurzo",
                                          "--encoding=UTF8", "--locale=C", "-D", dir_ + "/data"}));
    if (made.exitCode != 0) {
        error_ = "initdb: " + Describe(made);
        return;
    }
    // A port may be taken between our look and the server's bind: try a few.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        port_ = FreePort();
        if (!start() && attempt == 4)
            return;
    }
    error_.clear();
}

PgCluster::~PgCluster()
{
    if (paused_)
        resume();
    if (running_)
        stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool PgCluster::start()
{
    const std::string options = "-p " + std::to_string(port_) + " -k " + dir_ +
                                " -c listen_addresses=127.0.0.1 -c shared_buffers=16MB -c max_connections=60";
    const auto started = RunProgram(
        asOwner({Bin + "pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-o", options, "-w", "-t", "60",
                 "start"}));
    running_ = started.exitCode == 0;
    if (!running_)
        error_ = "pg_ctl start: " + Describe(started);
    return running_;
}

bool PgCluster::stop()
{
    const auto stopped = RunProgram(asOwner({Bin + "pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"}));
    running_ = stopped.exitCode != 0;
    if (running_)
        error_ = "pg_ctl stop: " + Describe(stopped);
    return !running_;
}

// The postmaster (from its pid file) and its children (from /proc). A child
// may end between the scan and the signal, which is no failure; and one may be
// forked while the postmaster is signalled, so the scan is repeated until it
// finds nobody new.
bool PgCluster::signalAll(int Signal)
{
    std::ifstream pidFile(dir_ + "/data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) {
        error_ = "no postmaster.pid";
        return false;
    }
    std::set<pid_t> signalled;
    const auto signal = [&](pid_t pid) {
        signalled.insert(pid);
        return ::kill(pid, Signal) == 0 || errno == ESRCH;
    };
    if (!signal(postmaster)) {
        error_ = "cannot signal the postmaster";
        return false;
    }
    for (int scan = 0; scan < 10; ++scan) {
        bool found = false;
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const auto pid = static_cast<pid_t>(std::stol(name));
            if (signalled.count(pid) != 0 || ParentOf(entry.path()) != postmaster)
                continue;
            found = true;
            if (!signal(pid)) {
                error_ = "cannot signal every server process";
                return false;
            }
        }
        if (!found)
            return true;
    }
    return true;
}

bool PgCluster::pause()
{
    paused_ = signalAll(SIGSTOP);
    return paused_;
}

bool PgCluster::resume()
{
    const bool resumed = signalAll(SIGCONT);
    if (resumed)
        paused_ = false;
    return resumed;
}

std::string PgCluster::uri(const std::string &Database) const
{
    return "postgresql://kurzo@127.0.0.1:" + std::to_string(port_) + "/" + Database;
}

bool PgCluster::createDatabase(const std::string &Database)
{
    return psql("postgres", "CREATE DATABASE \"" + Database + "\"");
}

bool PgCluster::psql(const std::string &Database, const std::string &Sql, std::string *Out)
{
    const auto ran = RunProgram({Bin + "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                                 "-p", std::to_string(port_), "-U", "kurzo", "-d", Database, "-c", Sql});
    if (ran.exitCode != 0) {
        error_ = "psql: " + Describe(ran);
        return false;
    }
    if (Out)
        *Out = ran.out;
    return true;
}

} // namespace KurzoTest

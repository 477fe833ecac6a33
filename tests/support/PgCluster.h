#pragma once
// A throw-away PostgreSQL cluster for one test binary or one test: initdb in
// a fresh temporary folder, the server on a free loopback port with its Unix
// socket in that folder, stopped and removed when the object goes. Run as an
// unprivileged user when the tests run as root, since PostgreSQL refuses root.

#include <string>
#include <vector>

namespace KurzoTest {

class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // Empty when the cluster runs; otherwise why it does not.
    const std::string &error() const { return error_; }
    int port() const { return port_; }

    // A libpq URI of a database on the cluster (over TCP on 127.0.0.1).
    std::string uri(const std::string &Database) const;
    // A new empty database; false (and error() says why) when it cannot be made.
    bool createDatabase(const std::string &Database);
    // Runs SQL with psql on the database; its standard output, or nothing on failure.
    bool psql(const std::string &Database, const std::string &Sql, std::string *Out = nullptr);

    bool stop();  // a fast shutdown: connections are cut, as in a restart
    bool start(); // again on the same port
    // Every server process stopped with SIGSTOP (a hung machine: connections stay open, nothing answers),
    // and let go again with SIGCONT.
    bool pause();
    bool resume();

private:
    std::vector<std::string> asOwner(std::vector<std::string> Argv) const;
    bool signalAll(int Signal);

    std::string dir_;
    std::string error_;
    int port_ = 0;
    bool running_ = false;
    bool paused_ = false;
};

} // namespace KurzoTest

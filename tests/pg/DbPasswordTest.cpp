// A database password given on the command line is overwritten in it once
// read, so that /proc/PID/cmdline shows it to no other user, with a warning;
// KURZO_DB names the store without putting anything on the command line.
// The test cluster trusts its connections, so any password gets in.

#include "PgCluster.h"
#include "ShareChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace std::chrono_literals;

KurzoTest::PgCluster &Cluster()
{
    static KurzoTest::PgCluster cluster;
    return cluster;
}

std::string CommandLineOf(pid_t Pid)
{
    std::ifstream in("/proc/" + std::to_string(Pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string Password = "Pw-Only-Here-7c1e";

TEST(DbPassword, IsGoneFromTheCommandLineOnceRead)
{
    ASSERT_EQ(Cluster().error(), "");
    ASSERT_TRUE(Cluster().createDatabase("secret_argv")) << Cluster().error();
    const std::string port = std::to_string(Cluster().port());
    // In the user part, and as a parameter, apart and as "--db=URI".
    const std::vector<std::vector<std::string>> flags = {
        {"--db", "postgresql://kurzo:" + Password + "@127.0.0.1:" + port + "/secret_argv"},
        {"--db=postgresql://kurzo@127.0.0.1:" + port + "/secret_argv?connect_timeout=5&password=" + Password}};
    for (const auto &each : flags) {
        KurzoTest::ShareChild child(KURZO_SHARE, each);
        ASSERT_TRUE(child.listening()) << child.errorText();
        const std::string shown = CommandLineOf(child.pid());
        EXPECT_NE(shown.find("127.0.0.1:" + port + "/secret_argv"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(Password), std::string::npos) << "readable by everyone: " << shown;
        EXPECT_NE(child.errorText().find("warning: the database password on the command line"), std::string::npos)
            << child.errorText();
        EXPECT_EQ(child.stop(SIGTERM), 0);
    }
}

TEST(DbPassword, KurzoDbNamesTheStoreWithoutTheCommandLine)
{
    ASSERT_EQ(Cluster().error(), "");
    ASSERT_TRUE(Cluster().createDatabase("secret_env")) << Cluster().error();
    const std::string uri = "postgresql://kurzo:" + Password + "@127.0.0.1:" + std::to_string(Cluster().port()) +
                            "/secret_env";
    ASSERT_EQ(::setenv("KURZO_DB", uri.c_str(), 1), 0);
    KurzoTest::ShareChild child(KURZO_SHARE, {});
    ::unsetenv("KURZO_DB");
    ASSERT_TRUE(child.listening()) << child.errorText();
    EXPECT_TRUE(child.waitForLine("store postgresql", 5s).has_value()) << child.errorText();
    EXPECT_EQ(CommandLineOf(child.pid()).find(Password), std::string::npos);
    EXPECT_EQ(child.errorText().find("warning: the database password"), std::string::npos) << "nothing was on it";
    EXPECT_EQ(child.errorText().find(Password), std::string::npos) << child.errorText();
    EXPECT_EQ(child.stop(SIGTERM), 0);
}

} // namespace

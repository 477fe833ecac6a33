// The main of every GoogleTest program here: a process with no proxy, text in
// UTF-8, and a peer's close seen as an error rather than a SIGPIPE. A test
// that needs a proxy or another locale sets its own for its scope.

#include "ProxyEnvironment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>

int main(int argc, char **argv)
{
    KurzoTest::ClearProxyEnvironment();
    std::setlocale(LC_ALL, "C.UTF-8");
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

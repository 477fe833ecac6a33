#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

int main(int argc, char **argv)
{
    // Every request of these tests goes to a loopback service; a proxy from
    // the caller's environment would send it elsewhere.
    for (const char *Name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(Name);
    std::setlocale(LC_ALL, "C.UTF-8");
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

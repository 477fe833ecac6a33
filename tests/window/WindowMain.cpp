// The window tests' program: its first argument names the Qt Test class to
// run, so that each class is a test of its own with its own data folder;
// the rest are Qt Test's.

#include "ProxyEnvironment.h"
#include "WindowTests.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char *argv[])
{
    struct Class {
        const char *name;
        int (*run)(QApplication &, int, char **);
    };
    static constexpr Class Classes[] = {{"WindowTest", RunWindowTest},
                                        {"HistoryTest", RunHistoryTest},
                                        {"ServiceStarterTest", RunServiceStarterTest},
                                        {"RunFeedbackTest", RunRunFeedbackTest},
                                        {"ServiceRecoveryTest", RunServiceRecoveryTest},
                                        {"HistoryKeyboardTest", RunHistoryKeyboardTest},
                                        {"KeyboardLookTest", RunKeyboardLookTest},
                                        {"SettingsPageTest", RunSettingsPageTest}};
    const Class *chosen = nullptr;
    for (const Class &candidate : Classes)
        if (argc > 1 && std::strcmp(argv[1], candidate.name) == 0)
            chosen = &candidate;
    if (!chosen) {
        std::fputs("usage: window_tests WindowTest|HistoryTest|ServiceStarterTest|RunFeedbackTest|ServiceRecoveryTest|HistoryKeyboardTest|KeyboardLookTest|SettingsPageTest [Qt Test options]\n", stderr);
        return 2;
    }
    // The share pages are on loopback; a proxy from the caller would take them elsewhere.
    KurzoTest::ClearProxyEnvironment();
    std::vector<char *> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    return chosen->run(app, count, args.data());
}

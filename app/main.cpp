// The window program: application set-up, the visual style, the settings,
// then the main window until it closes.

#include "StyleManager.h"
#include "Unit1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool HaveDisplay()
{
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt aborts without a display; say what to do instead.
    if (!HaveDisplay()) {
        std::fputs("kurzo: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set).\nShorten a link from the command line instead: kurzo-cli LONG_LINK\n",
                   stderr);
        return 2;
    }

    QApplication Application(argc, argv);
    // Not setApplicationDisplayName: on X11 Qt would append it to the window title.
    QApplication::setApplicationName(QStringLiteral("kurzo"));
    QApplication::setApplicationVersion(QStringLiteral(KURZO_SOFT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("kurzo"));
    TStyleManager::InitResources();
    QApplication::setWindowIcon(MainIcon());

    TStyleManager::TrySetStyle(QStringLiteral("Amakrits"));

    const GetLinks::LoadedSettings loaded = GetLinks::LoadServiceSettings();
    QStringList problems;
    for (const std::string &problem : loaded.problems) {
        std::fprintf(stderr, "kurzo: %s\n", problem.c_str()); // each names the file
        problems << QString::fromStdString(problem);
    }
    if (!problems.isEmpty())
        ShowMessage(nullptr,
                    QStringLiteral("设置文件 %1 中有无效的值，已改用内置值：\n")
                            .arg(QString::fromStdString(loaded.file)) +
                        problems.join(u'\n'),
                    MessageKind::Warning);

    TForm1 form(loaded.values);
    Form1 = &form;
    form.show();
    const int status = QApplication::exec();
    Form1 = nullptr;
    return status;
}

// The window program: the command line, application set-up, the visual
// style, Qt's own Chinese texts, the settings, then the main window until it
// closes.

#include "Desktop.h"
#include "DesktopBus.h"
#include "MainIcon.h"
#include "MessageBoxes.h"
#include "QtChinese.h"
#include "SongFont.h"
#include "StyleManager.h"
#include "Unit1.h"

#include "kurzo/Defaults.h"
#include "kurzo/Version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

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

QStringList Arguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void DescribeOptions(QCommandLineParser &Parser)
{
    // Plain ASCII paragraphs: help2man makes the manual page from this text.
    Parser.setApplicationDescription(
        QStringLiteral("Opens the Kurzo window, which turns a long web address into a short\n"
                       "link through the share service.\n"
                       "\n"
                       "Settings come from the [Service] section of $KURZO_SETTINGS, or else of\n"
                       "~/.config/kurzo/kurzo.ini. From a terminal: kurzo-cli LONG_LINK."));
    Parser.addHelpOption();
    Parser.addVersionOption();
    Parser.addOption(QCommandLineOption(QStringLiteral("shorten-clipboard"),
                                        QStringLiteral("Shorten the link on the clipboard, put the short link there\n"
                                                       "and say so in a notification (through the running Kurzo,\n"
                                                       "if there is one).")));
    Parser.addOption(QCommandLineOption(QStringLiteral("tray"),
                                        QStringLiteral("Start in the tray, without the window.")));
}

bool ChineseLocale()
{
    return QLocale::system().language() == QLocale::Chinese;
}

// Under a Chinese locale: the same help in Chinese. Written out here because
// Qt's own translations cannot be loaded before the application object.
QString ChineseHelpText()
{
    return QStringLiteral(
        "用法：kurzo [选项]\n"
        "打开 Kurzo 窗口，通过短网址服务把长网址变成短链接。\n"
        "\n"
        "设置取自 $KURZO_SETTINGS 的 [Service] 一节，没有时取自\n"
        "~/.config/kurzo/kurzo.ini；也可以在窗口的“设置...”（Ctrl+,）或托盘菜单中修改。\n"
        "在终端中：kurzo-cli 长网址\n"
        "\n"
        "选项：\n"
        "  -h, --help           显示本帮助并退出\n"
        "  -v, --version        显示版本并退出\n"
        "  --shorten-clipboard  缩短剪贴板中的网址，把短网址放回剪贴板并发出通知\n"
        "                       （已有 Kurzo 在运行时交给它做）\n"
        "  --tray               只在托盘中启动，不打开窗口\n");
}

// The settings problems come one per line, in English for standard error;
// the box says each in Chinese.
QString SettingsProblemText(const GetLinks::LoadedSettings &Loaded)
{
    QString text = QStringLiteral("设置文件 %1 中有问题：").arg(QString::fromStdString(Loaded.file));
    static const QRegularExpression key(QStringLiteral(R"(: \[Service\] (\w+) )"));
    static const QRegularExpression line(QStringLiteral(R"(: line (\d+) is longer than (\d+) bytes)"));
    for (const std::string &problem : Loaded.problems) {
        const QString said = QString::fromStdString(problem);
        if (const QRegularExpressionMatch m = key.match(said); m.hasMatch())
            text += QStringLiteral("\n%1 的值格式不对，已改用内置值。").arg(m.captured(1));
        else if (const QRegularExpressionMatch l = line.match(said); l.hasMatch())
            text += QStringLiteral("\n第 %1 行超过 %2 字节，已忽略。").arg(l.captured(1), l.captured(2));
        else
            text += QStringLiteral("\n无法读取这个文件，已全部改用内置值。");
    }
    return text;
}

// Quits once the watched window has painted its first frame; the frame is
// on screen when control is back in the event loop.
class FirstFrameQuit : public QObject {
protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return QObject::eventFilter(Watched, Event);
    }
};

bool IsBuiltInService(const GetLinks::ServiceSettings &Settings)
{
    const auto builtIn = Kurzo::Defaults::ShareServiceHost;
    return Settings.ShareServiceHost == builtIn;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("kurzo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Kurzo::Version::Soft.data(), qsizetype(Kurzo::Version::Soft.size())));

    // --help and --version need no display. Qt's own options (-platform,
    // -display...) are taken by QApplication below, so unknown ones wait for it.
    {
        QCommandLineParser early;
        DescribeOptions(early);
        early.parse(Arguments(argc, argv));
        if (early.isSet(QStringLiteral("help"))) {
            // Without an application object Qt cannot name the program itself.
            const QString help = ChineseLocale()
                                     ? ChineseHelpText()
                                     : early.helpText().replace(QStringLiteral("<executable_name>"),
                                                                QStringLiteral("kurzo"));
            std::fputs(help.toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (early.isSet(QStringLiteral("version")))
            early.showVersion();
    }

    // Qt aborts without a display; say what to do instead.
    if (!HaveDisplay()) {
        std::fputs("kurzo: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set).\nShorten a link from the command line instead: kurzo-cli LONG_LINK\n",
                   stderr);
        return 2;
    }

    QApplication Application(argc, argv);
    bool shortenClipboard = false;
    bool inTray = false;
    {
        QCommandLineParser parser;
        DescribeOptions(parser);
        parser.process(Application);  // an unknown option ends here with a message
        shortenClipboard = parser.isSet(QStringLiteral("shorten-clipboard"));
        inTray = parser.isSet(QStringLiteral("tray"));
    }
    // One Kurzo per session: a running one takes the work, and this one ends.
    const QString handedOver = shortenClipboard ? QStringLiteral("ShortenClipboard")
                               : inTray         ? QStringLiteral("Ping")
                                                : QStringLiteral("Activate");
    if (DesktopBus::HandOver(handedOver, 900))
        return 0;
    // Not setApplicationDisplayName: on X11 Qt would append it to the window title.
    QApplication::setDesktopFileName(QStringLiteral("kurzo"));
    LoadQtChinese(Application);
    // Every widget starts in the window's font, so that no other face is
    // loaded just to measure the form before its fonts are set.
    QApplication::setFont(SongFont(13));
    TStyleManager::InitResources();
    QApplication::setWindowIcon(MainIcon());

    TStyleManager::TrySetStyle(QStringLiteral("Amakrits"));

    const GetLinks::LoadedSettings loaded = GetLinks::LoadServiceSettings();
    for (const std::string &problem : loaded.problems)
        std::fprintf(stderr, "kurzo: %s\n", problem.c_str()); // each names the file
    if (!loaded.problems.empty())
        ShowMessage(nullptr, SettingsProblemText(loaded), MessageKind::Warning);

    TForm1 form(loaded.values);
    QApplication::setQuitOnLastWindowClosed(false);  // the tray may outlive the window
    QObject::connect(&form, &TForm1::Closed, &Application, &QCoreApplication::quit);
    TDesktop desktop(form, QString::fromStdString(loaded.file));
    if (!desktop.ClaimBus() && DesktopBus::HandOver(handedOver, 900))
        return 0;  // another started at the same moment and won
    desktop.ShowTray();
    // In the tray only when there is a tray to come back from; at a session's
    // start the tray host may come a little after Kurzo.
    if (inTray && !desktop.TrayShown())
        QTimer::singleShot(10000, &form, [&form, &desktop] {
            if (!desktop.TrayShown())
                form.show();
        });
    else if (!(shortenClipboard && desktop.TrayShown()))
        form.show();
    if (shortenClipboard)
        QTimer::singleShot(0, &desktop, &TDesktop::ShortenClipboard);
    // Where no systemd user socket listens at the built-in address, the
    // window starts the local service itself, as scripts/run.sh does.
    if (IsBuiltInService(loaded.values) && !qEnvironmentVariableIsSet("KURZO_NO_SERVICE_START"))
        form.StartLocalService(ServiceStarter::BuiltInPlan());
    // For the start-up benchmark: quit once the first frame is on screen.
    FirstFrameQuit quitter;
    if (qEnvironmentVariableIsSet("KURZO_QUIT_AFTER_FIRST_FRAME"))
        form.installEventFilter(&quitter);
    return QApplication::exec();
}

// The smallest Qt 6 Widgets window. With "cjk" it shows a line of Chinese in
// the font the window uses (Noto Sans CJK SC), to tell the font's share of memory
// from the program's own. With KURZO_QUIT_AFTER_FIRST_FRAME set it quits once
// its first frame is painted, as kurzo does, for the start-up comparison.
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QTimer>

#include <cstring>

namespace {

class FirstFrameQuit : public QObject {
protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication App(argc, argv);
    const bool Cjk = argc > 1 && std::strcmp(argv[1], "cjk") == 0;
    QLabel Window(Cjk ? QStringLiteral("Kurzo 短网址生成器") : QStringLiteral("minimal"));
    if (Cjk) {
        QFont Song(QStringLiteral("Noto Sans CJK SC"));
        Song.setPixelSize(13);
        Window.setFont(Song);
    }
    Window.resize(491, 238);
    FirstFrameQuit Quitter;
    if (qEnvironmentVariableIsSet("KURZO_QUIT_AFTER_FIRST_FRAME"))
        Window.installEventFilter(&Quitter);
    Window.show();
    return App.exec();
}

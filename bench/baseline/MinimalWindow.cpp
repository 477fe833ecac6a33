// The smallest Qt 6 Widgets window. With "cjk" it shows a line of Chinese in
// the song-style font the window uses, to tell the font's share of memory
// from the program's own.
#include <QApplication>
#include <QFont>
#include <QLabel>

#include <cstring>

int main(int argc, char **argv)
{
    QApplication App(argc, argv);
    const bool Cjk = argc > 1 && std::strcmp(argv[1], "cjk") == 0;
    QLabel Window(Cjk ? QStringLiteral("Kurzo 短网址生成器") : QStringLiteral("minimal"));
    if (Cjk) {
        QFont Song(QStringLiteral("AR PL UMing CN"));
        Song.setPixelSize(13);
        Window.setFont(Song);
    }
    Window.resize(491, 238);
    Window.show();
    return App.exec();
}

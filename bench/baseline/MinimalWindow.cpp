#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication App(argc, argv);
    QLabel Window(QStringLiteral("minimal"));
    Window.resize(491, 238);
    Window.show();
    return App.exec();
}

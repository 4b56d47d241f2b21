// Saves the whole screen of an X display as a PNG: xgrab OUTPUT.png (DISPLAY names the display).
// The tests use it to look at Quarnel in a real window under Xvfb.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: xgrab OUTPUT.png\n");
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    const QPixmap image = screen->grabWindow(0);
    return !image.isNull() && image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

// brellan-screen-grab FILE [DELAY_MS]: waits DELAY_MS (default 0), then saves the whole primary screen
// of the X display as a PNG file. The demo uses it to picture the window it opened.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: brellan-screen-grab FILE [DELAY_MS]\n");
        return 2;
    }
    if (argc > 2) {
        QThread::msleep(static_cast<unsigned long>(std::strtoul(argv[2], nullptr, 10)));
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "brellan-screen-grab: no screen\n");
        return 1;
    }
    const QPixmap picture = screen->grabWindow(0);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "brellan-screen-grab: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}

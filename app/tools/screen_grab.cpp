// brellan-screen-grab FILE [DELAY_MS]: waits DELAY_MS (default 0), then saves the primary screen of the
// X display as a PNG file, trimmed to what is drawn on it: the bare background around the windows
// (the colour of the screen's bottom right corner) is cut away. The demo uses it to picture the
// window it opened.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The smallest rectangle holding every pixel that differs from the background colour.
QRect drawn_area(const QImage& image, QRgb background) {
    int left = image.width();
    int top = image.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? image.rect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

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
    const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "brellan-screen-grab: nothing grabbed\n");
        return 1;
    }
    // The windows sit at the top left of a bare screen; the bottom right corner shows the background.
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    const QImage trimmed = image.copy(drawn_area(image, background));
    if (!trimmed.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "brellan-screen-grab: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// Brellan: the program entry. One main window; the program ends when it closes.
#include "app/form1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brellan"));
    QApplication::setApplicationVersion(QStringLiteral(BRELLAN_VERSION));
    Brellan::Form1 window;
    window.show();
    QApplication::exec();
    return 0;
}

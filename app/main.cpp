// Brellan: the program entry. One main window; the program ends when it closes.
// "--help" and "--version" are answered before any window or meter link exists, so they need no
// display and never scan the serial ports; every other argument is left to Qt, as before.
#include "app/form1.h"

#include <QApplication>
#include <cstdio>
#include <string_view>

namespace {

// The man page is made from this text by help2man: keep the "Usage:" line and the option list in
// that shape.
constexpr const char* help_text =
    "Usage: brellan [OPTION]\n"
    "Measure light with ZORVIK photodiode light meters on USB serial ports and over Wi-Fi.\n"
    "\n"
    "Without an option, Brellan opens its main window and looks for meters: first on COM ports 1\n"
    "to 255, then at the addresses of the wireless device list. It closes with a message when it\n"
    "finds none. Its files live in the folder TVR (Morvell when the program's path contains\n"
    "\"Morvell\") under the user's documents folder: \"Inventory\" holds \"serial port list.csv\",\n"
    "\"wireless device list.csv\", \"scannedportinfo.txt\" and the settings file\n"
    "\"Flash Config.txt\"; \"Reports\" holds the saved results.\n"
    "\n"
    "Options:\n"
    "      --reconnect  keep measuring when a meter is unplugged and take it back when it returns,\n"
    "                   for this run (File > Reconnect Lost Meters, which is remembered, does so always)\n"
    "  -h, --help     print this text and exit\n"
    "  -v, --version  print the program's version and exit\n";

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(help_text, stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-v") {
            std::fputs("brellan " BRELLAN_VERSION "\n", stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brellan"));
    QApplication::setApplicationVersion(QStringLiteral(BRELLAN_VERSION));
    // The installed desktop entry's name, by which Wayland desktops find the window's icon and title.
    QGuiApplication::setDesktopFileName(QStringLiteral("local.brellan.Brellan"));
    Brellan::Form1 window;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--reconnect") {
            window.reconnect_for_this_run = true;
        }
    }
    window.show();
    QApplication::exec();
    return 0;
}

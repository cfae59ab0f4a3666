// Brellan: the program entry. One main window; the program ends when it closes.
// The command line is read before any window or meter link exists: "--help" and "--version" need no
// display and never scan the serial ports; --reconnect, --mqtt URL, --mqtt-prefix P and
// --device-directory DIR are taken for the window, and any other argument is a usage error (exit
// status 2).
// Without a display the program says so in one line and exits with 1, instead of the platform
// plugin's abort. SIGTERM and SIGINT close the window as File > Exit does, and the program then ends
// as after File > Exit, with status 0.
#include "app/form1.h"
#include "app/termination_signals.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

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
    "The window needs a display: a desktop session (DISPLAY or WAYLAND_DISPLAY set), or a Qt\n"
    "platform named by QT_QPA_PLATFORM. Without one, brellan says so and exits with status 1.\n"
    "It takes no argument but the options below: any other prints its usage and exits with\n"
    "status 2. SIGTERM and SIGINT (Ctrl+C in its terminal) close the window as File > Exit does:\n"
    "a recording's file is closed, the MQTT feed gets up to 5 s to send what waits and publishes\n"
    "\"offline\", and brellan exits with status 0.\n"
    "\n"
    "Options:\n"
    "      --reconnect  keep measuring when a meter is unplugged and take it back when it\n"
    "                   returns, for this run only (File > Reconnect Lost Meters, which is\n"
    "                   remembered, does so in every run)\n"
    "      --mqtt URL   publish the readings and results to the MQTT broker at URL\n"
    "                   (mqtt://host[:port] or mqtts://host[:port]) for this run only, with the\n"
    "                   user name, password, CA file and QoS of File > Publish to MQTT Broker\n"
    "      --mqtt-prefix P\n"
    "                   the topics' prefix for --mqtt (default: the remembered one, else\n"
    "                   brellan/<host name>)\n"
    "      --device-directory DIR\n"
    "                   number the USB serial devices of DIR instead of /dev (as brellan-cli's\n"
    "                   option of that name does)\n"
    "  -h, --help       print this text and exit\n"
    "  -v, --version    print the program's version and exit\n";

constexpr const char* usage_text = "Usage: brellan [OPTION]\nRun 'brellan --help' for more information.\n";

bool environment_names(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Qt stops the program with abort() and a page about platform plugins when it cannot reach the
// display. While the application object is made, messages are held back: such a stop becomes one
// line, with the platform's own reason (its first warning), and status 1; otherwise the held
// messages are printed as they would have been.
QStringList held_messages;

void on_start_up_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        held_messages.append(text);
        return;
    }
    const QString reason = held_messages.isEmpty() ? text : held_messages.front();
    std::fprintf(stderr, "brellan: cannot open the display: %s\n",
                 reason.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char* argv[]) {
    bool reconnect = false;
    std::string mqtt_url, mqtt_prefix, device_directory;
    const char* unknown = nullptr;
    const char* without_value = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--reconnect") {
            reconnect = true;
            continue;
        }
        if (arg == "--mqtt" || arg == "--mqtt-prefix" || arg == "--device-directory") {
            if (i + 1 >= argc) {
                without_value = without_value ? without_value : argv[i];
                continue;
            }
            const char* value = argv[++i];
            // An empty value (--mqtt "$URL" with URL unset) is none: taken as one, the option would
            // be dropped without a word and the remembered settings used instead.
            if (*value == '\0') {
                without_value = without_value ? without_value : argv[i - 1];
                continue;
            }
            (arg == "--mqtt" ? mqtt_url : arg == "--mqtt-prefix" ? mqtt_prefix : device_directory) = value;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(help_text, stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-v") {
            std::fputs("brellan " BRELLAN_VERSION "\n", stdout);
            return 0;
        }
        unknown = unknown ? unknown : argv[i];
    }
    if (unknown != nullptr) {
        std::fprintf(stderr, "brellan: unknown argument '%s'\n%s", unknown, usage_text);
        return 2;
    }
    if (without_value != nullptr) {
        std::fprintf(stderr, "brellan: option '%s' needs a value\n%s", without_value, usage_text);
        return 2;
    }
    if (!mqtt_prefix.empty() && mqtt_url.empty()) {
        std::fprintf(stderr, "brellan: --mqtt-prefix needs --mqtt\n%s", usage_text);
        return 2;
    }
    if (!environment_names("DISPLAY") && !environment_names("WAYLAND_DISPLAY") &&
        !environment_names("QT_QPA_PLATFORM")) {
        std::fputs("brellan: no display: start it in a desktop session, or set DISPLAY, WAYLAND_DISPLAY "
                   "or QT_QPA_PLATFORM\n",
                   stderr);
        return 1;
    }
    const QtMessageHandler usual_handler = qInstallMessageHandler(on_start_up_message);
    QApplication app(argc, argv);
    qInstallMessageHandler(usual_handler);
    for (const QString& message : std::as_const(held_messages)) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    QApplication::setApplicationName(QStringLiteral("Brellan"));
    QApplication::setApplicationVersion(QStringLiteral(BRELLAN_VERSION));
    // The installed desktop entry's name, by which Wayland desktops find the window's icon and title.
    QGuiApplication::setDesktopFileName(QStringLiteral("local.brellan.Brellan"));
    // The event loop hands a signal over between two of the window's events. The handlers are installed
    // before the window is made and stay until after it is gone: a second signal while the feed sends
    // its last messages does not cut them off.
    Brellan::Form1* to_close = nullptr;
    const Brellan::TerminationSignals termination([&to_close](int) {
        if (to_close != nullptr && to_close->isVisible()) {
            std::exchange(to_close, nullptr)->exitToolStripMenuItem_Click();
        }
    });
    Brellan::Form1 window;
    window.reconnect_for_this_run = reconnect;
    window.mqtt_url_for_this_run = mqtt_url;
    window.mqtt_prefix_for_this_run = mqtt_prefix;
    if (!device_directory.empty()) {
        window.on_meter_link_created = [device_directory](Brellan::zorvik_interface& link) {
            link.set_device_directory(device_directory);
        };
    }
    to_close = &window;
    window.show();
    QApplication::exec();
    to_close = nullptr;
    return 0;
}

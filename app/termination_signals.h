// SIGTERM and SIGINT as a request to close the window, not as the end of the program: a `kill`, a
// desktop session that logs out or Ctrl+C in the terminal that started Brellan would otherwise end it
// at once, with a recording's last lines unwritten and the feed's queue lost. The handler only writes
// the signal's number into a pipe (write() is async-signal-safe); a socket notifier on the pipe's
// other end hands it to the UI thread, between events. The handlers stay installed for the object's
// lifetime, so that a second signal, as timeout(1) or a session manager may send, does not kill the
// program in the middle of its orderly end.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace Brellan {

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers of SIGTERM and SIGINT; `on_signal` runs on the UI thread once for each
    // signal received, with its number. One object at a time.
    explicit TerminationSignals(std::function<void(int)> on_signal, QObject* parent = nullptr);
    // Puts the previous handlers back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void take_signals();

    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace Brellan

#include "simulator/simulator.h"

#include "simulator/meter_model.h"
#include "simulator/simulator_slots.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace zsim {
namespace {

constexpr std::size_t max_command_length = 256;
constexpr int meter_udp_port = 2000;

timespec to_timespec(sim_clock::duration d) {
    if (d < sim_clock::duration::zero())
        d = sim_clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Waits in ppoll until an fd is ready or `until` (if any) passes.
int wait_fds(pollfd* fds, nfds_t n, std::optional<sim_clock::time_point> until) {
    if (!until)
        return ppoll(fds, n, nullptr, nullptr);
    timespec ts = to_timespec(*until - sim_clock::now());
    return ppoll(fds, n, &ts, nullptr);
}

void drain_fd(int fd) {
    char buf[512];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

std::optional<sim_clock::time_point> earliest(std::optional<sim_clock::time_point> a,
                                              std::optional<sim_clock::time_point> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// Pacing of a serial line at a baud rate, 10 bits per byte. The schedule is absolute: from the moment
// a reply starts on an idle line, byte i (counted from 0) has fully arrived at the far end
// (i + 1) x 10 / baud seconds later, and may be written then, not before. The meter thread writes
// whatever is due whenever it wakes and sleeps until the next batch is due, so late wake-ups never
// add up over a long block: the block takes its wire time, give or take one wake-up.
class line_pacer {
public:
    explicit line_pacer(int baud) : baud_(baud > 0 ? baud : 0) {
        // Bytes written per wake-up: about a millisecond of line time (a USB serial adapter, too,
        // hands its input on in blocks of about a millisecond).
        batch_ = std::max<std::size_t>(1, static_cast<std::size_t>(baud_) / 10 / 1000);
    }
    bool paced() const { return baud_ > 0; }

    // A reply begins on an idle line (nothing left to write): its first byte's slot starts now.
    void start(sim_clock::time_point now) {
        origin_ = now;
        sent_ = 0;
    }
    // How many of the `pending` bytes may be written at `now`.
    std::size_t allowed(sim_clock::time_point now, std::size_t pending) const {
        if (now <= origin_)
            return 0;
        const double elapsed_ns = std::chrono::duration<double, std::nano>(now - origin_).count();
        const double due = std::floor(elapsed_ns * baud_ / 1e10);
        if (due <= static_cast<double>(sent_))
            return 0;
        const double more = due - static_cast<double>(sent_);
        return more >= static_cast<double>(pending) ? pending : static_cast<std::size_t>(more);
    }
    void sent(std::size_t n) {
        sent_ += n;
        // Keep the numbers small on a line that stays busy for a long time.
        if (sent_ >= rebase_after) {
            origin_ += line_time(sent_);
            sent_ = 0;
        }
    }
    // When the next batch of the `pending` bytes is due.
    sim_clock::time_point next_due(std::size_t pending) const {
        return origin_ + line_time(sent_ + std::min(pending, batch_));
    }

private:
    static constexpr std::uint64_t rebase_after = 1u << 20;
    // The line time of the first n bytes since the origin, to the nanosecond.
    sim_clock::duration line_time(std::uint64_t n) const {
        const auto ns = static_cast<std::int64_t>(n * 10'000'000'000ULL / static_cast<std::uint64_t>(baud_));
        return std::chrono::duration_cast<sim_clock::duration>(std::chrono::nanoseconds(ns));
    }

    int baud_ = 0;
    std::size_t batch_ = 1;
    sim_clock::time_point origin_{};
    std::uint64_t sent_ = 0;
};

} // namespace

// One meter: its model under a mutex and a thread that moves bytes between the model and the wire.
class meter {
public:
    meter(const meter_config& config, unsigned seed)
        : config_(config), model_(config, sim_clock::now(), seed) {
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0)
            throw std::runtime_error("zsim: eventfd failed");
    }
    virtual ~meter() {
        if (wake_fd_ >= 0)
            ::close(wake_fd_);
    }
    meter(const meter&) = delete;
    meter& operator=(const meter&) = delete;

    virtual bool serial() const = 0;
    virtual std::filesystem::path path() const { return {}; }
    virtual std::string ip() const { return {}; }
    virtual int port() const { return 0; }
    virtual void hang_up() {}

    std::vector<std::string> received() const {
        std::lock_guard lock(mu_);
        return model_.received();
    }
    std::vector<received_command> received_log() const {
        std::lock_guard lock(mu_);
        std::vector<received_command> log;
        for (std::size_t i = 0; i < model_.received().size(); ++i)
            log.push_back({model_.received()[i], model_.received_at()[i]});
        return log;
    }
    void clear_received() {
        std::lock_guard lock(mu_);
        model_.clear_received();
    }
    void set_faults(const faults& f) {
        {
            std::lock_guard lock(mu_);
            model_.fault() = f;
        }
        if (f.hang_up)
            hang_up();
        wake();
    }
    void set_scene(const scene& s) {
        std::lock_guard lock(mu_);
        model_.set_scene(s);
    }
    void fire_trigger() {
        {
            std::lock_guard lock(mu_);
            model_.fire_trigger(sim_clock::now());
        }
        wake();
    }
    meter_status status() const {
        std::lock_guard lock(mu_);
        return model_.status(sim_clock::now());
    }

protected:
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_.store(true);
        wake();
        if (thread_.joinable())
            thread_.join();
    }
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
    }
    virtual void run() = 0;

    meter_config config_;
    mutable std::mutex mu_;
    meter_model model_;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

namespace {

// A serial meter on a pseudo-terminal. The program opens the slave side; the meter works the master.
// The meter holds a slave descriptor of its own, so that the master never reports a hang-up while the
// program has the port closed (between the probe and a rescan, say). That descriptor also keeps the
// line's exclusive mode (TIOCEXCL) alive after the program's close, which on a real device ends with
// the last close; so on every close of the slave (inotify) the meter clears it, and an unprivileged
// program can open the port again.
class serial_meter final : public meter {
public:
    serial_meter(const meter_config& config, unsigned seed)
        : meter(config, seed), pacer_(config.baud_pacing) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("zsim: cannot create a pseudo-terminal");
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("zsim: ptsname failed");
        path_ = name;
        // Raw line, no echo, from the start: the program must never see its own command come back.
        int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0)
            throw std::runtime_error("zsim: cannot open the pseudo-terminal slave");
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(slave, TCSANOW, &t);
        held_slave_ = slave;
        notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_ >= 0 && inotify_add_watch(notify_, name, IN_CLOSE) < 0) {
            ::close(notify_);
            notify_ = -1;
        }
        start();
    }
    ~serial_meter() override {
        stop();
        close_line();
    }

    bool serial() const override { return true; }
    std::filesystem::path path() const override { return path_; }

    void hang_up() override {
        std::unique_lock lock(mu_);
        if (hung_)
            return;
        hang_request_ = true;
        lock.unlock();
        wake();
        lock.lock();
        hung_cv_.wait(lock, [this] { return hung_; });
    }

private:
    void close_line() {
        if (master_ >= 0)
            ::close(master_);
        if (notify_ >= 0)
            ::close(notify_);
        if (held_slave_ >= 0)
            ::close(held_slave_);
        master_ = notify_ = held_slave_ = -1;
    }

    void feed(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\r') {
                std::lock_guard lock(mu_);
                model_.handle_command(command_, sim_clock::now());
                command_.clear();
            } else if (c != '\n' && c != '\0' && command_.size() < max_command_length) {
                command_.push_back(c);
            }
        }
    }

    void run() override {
        // Reply bytes not yet written: out[out_pos..]. An offset rather than erasing from the front,
        // so that a long block (a log download of ~90 kB) costs no quadratic copying.
        std::string out;
        std::size_t out_pos = 0;
        std::vector<out_line> lines;
        bool master_active = true;
        while (!stop_.load()) {
            auto now = sim_clock::now();
            std::optional<sim_clock::time_point> due;
            {
                std::lock_guard lock(mu_);
                if (hang_request_ && !hung_) {
                    close_line();
                    out.clear();
                    out_pos = 0;
                    hung_ = true;
                    hung_cv_.notify_all();
                }
                lines.clear();
                model_.take_due(now, lines);
                due = model_.next_due();
            }
            if (master_ < 0) {
                pollfd w{wake_fd_, POLLIN, 0};
                wait_fds(&w, 1, std::nullopt);
                drain_fd(wake_fd_);
                continue;
            }
            if (!lines.empty() && out_pos == out.size()) {
                out.clear();
                out_pos = 0;
                pacer_.start(now); // the line was idle: the reply's schedule starts here
            }
            for (auto& l : lines) {
                out += l.text;
                if (l.line_end)
                    out += "\r\n";
            }

            bool want_pollout = false;
            std::optional<sim_clock::time_point> pace_at;
            if (out_pos < out.size()) {
                std::size_t pending = out.size() - out_pos;
                const std::size_t allowed = pacer_.paced() ? pacer_.allowed(now, pending) : pending;
                if (allowed > 0) {
                    ssize_t w = ::write(master_, out.data() + out_pos, allowed);
                    if (w > 0) {
                        out_pos += static_cast<std::size_t>(w);
                        pending -= static_cast<std::size_t>(w);
                        if (pacer_.paced())
                            pacer_.sent(static_cast<std::size_t>(w));
                    } else if (errno == EAGAIN) {
                        want_pollout = true; // the program's input queue is full
                    }
                }
                if (pending == 0) {
                    out.clear();
                    out_pos = 0;
                } else if (!want_pollout) {
                    if (pacer_.paced())
                        pace_at = pacer_.next_due(pending);
                    else
                        want_pollout = true;
                }
            }

            pollfd fds[3];
            nfds_t n = 0;
            fds[n++] = {wake_fd_, POLLIN, 0};
            int notify_index = -1, master_index = -1;
            if (notify_ >= 0) {
                notify_index = static_cast<int>(n);
                fds[n++] = {notify_, POLLIN, 0};
            }
            if (master_active) {
                master_index = static_cast<int>(n);
                fds[n++] = {master_, static_cast<short>(POLLIN | (want_pollout ? POLLOUT : 0)), 0};
            }
            if (wait_fds(fds, n, earliest(due, pace_at)) < 0 && errno != EINTR)
                continue;
            if (fds[0].revents & POLLIN)
                drain_fd(wake_fd_);
            if (master_index >= 0) {
                short re = fds[master_index].revents;
                if (re & POLLIN) {
                    char buf[4096];
                    ssize_t r = ::read(master_, buf, sizeof buf);
                    if (r > 0)
                        feed(buf, static_cast<std::size_t>(r));
                    else if (r < 0 && errno == EIO)
                        master_active = false;
                } else if (re & (POLLHUP | POLLERR)) {
                    master_active = false; // no one holds the slave open
                }
            }
            // After the master's state: a hang-up seen above may be older than the event drained here.
            if (notify_index >= 0 && (fds[notify_index].revents & POLLIN)) {
                drain_fd(notify_);
                ioctl(held_slave_, TIOCNXCL); // the program closed the port: its exclusive open ends
                master_active = true;
            }
        }
    }

    std::filesystem::path path_;
    int master_ = -1;
    int notify_ = -1;
    int held_slave_ = -1;
    std::string command_;
    line_pacer pacer_;
    bool hang_request_ = false; // guarded by mu_
    bool hung_ = false;         // guarded by mu_
    std::condition_variable hung_cv_;
};

// A wireless meter: a UDP socket bound to ip:2000.
class wireless_meter final : public meter {
public:
    wireless_meter(const meter_config& config, unsigned seed, const std::string& ip, int reply_port)
        : meter(config, seed), ip_(ip), reply_port_(reply_port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(meter_udp_port);
        if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
            throw std::runtime_error("zsim: not a numeric IPv4 address: " + ip);
        sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (sock_ < 0)
            throw std::runtime_error("zsim: socket failed");
        if (bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            int e = errno;
            ::close(sock_);
            throw std::runtime_error("zsim: cannot bind " + ip + ":2000: " + std::strerror(e));
        }
        line_interval_ = std::chrono::microseconds(std::max(0, config.udp_line_interval_us));
        start();
    }
    ~wireless_meter() override {
        stop();
        ::close(sock_);
    }

    bool serial() const override { return false; }
    std::string ip() const override { return ip_; }
    int port() const override { return reply_port_; }

private:
    void hang_up() override {
        std::lock_guard lock(mu_);
        model_.fault().hang_up = true;
    }

    void on_datagram(const std::string& d, const sockaddr_in& from) {
        std::lock_guard lock(mu_);
        if (model_.fault().hang_up)
            return; // out of reach: nothing arrives any more
        int& drop = model_.fault().drop_datagrams;
        if (d.size() == 1 && !(started_ && d[0] == '\r')) {
            // A lone character starts a new command (a repeated first character restarts it); a lone
            // carriage return after a first character is the rest of a one-character command.
            if (drop > 0) {
                dropping_rest_ = true;
                started_ = false;
                buffer_.clear();
                return;
            }
            dropping_rest_ = false;
            buffer_ = d;
            started_ = true;
        } else {
            if (dropping_rest_) {
                dropping_rest_ = false;
                --drop;
                return;
            }
            if (!started_ && drop > 0) {
                --drop;
                return;
            }
            if (!started_)
                buffer_.clear();
            buffer_ += d;
            started_ = true;
        }
        std::size_t cr = buffer_.find('\r');
        if (cr == std::string::npos) {
            if (buffer_.size() > max_command_length) {
                buffer_.clear();
                started_ = false;
            }
            return;
        }
        std::string command;
        for (char c : buffer_.substr(0, cr))
            if (c != '\n' && c != '\0')
                command.push_back(c);
        buffer_.clear();
        started_ = false;
        reply_to_ = from;
        reply_to_.sin_port = htons(static_cast<std::uint16_t>(reply_port_));
        have_reply_to_ = true;
        model_.handle_command(command, sim_clock::now());
    }

    void run() override {
        std::vector<out_line> lines;
        std::vector<std::pair<std::string, sockaddr_in>> outq;
        std::size_t out_head = 0;
        auto next_send = sim_clock::now();
        while (!stop_.load()) {
            auto now = sim_clock::now();
            std::optional<sim_clock::time_point> due;
            {
                std::lock_guard lock(mu_);
                lines.clear();
                model_.take_due(now, lines);
                due = model_.next_due();
                if (have_reply_to_)
                    for (auto& l : lines)
                        outq.emplace_back(std::move(l.text), reply_to_);
            }
            while (out_head < outq.size() && next_send <= now) {
                const auto& [text, to] = outq[out_head++];
                sendto(sock_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                next_send = now + line_interval_;
            }
            if (out_head == outq.size()) {
                outq.clear();
                out_head = 0;
            }
            std::optional<sim_clock::time_point> send_at;
            if (out_head < outq.size())
                send_at = next_send;

            pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {sock_, POLLIN, 0}};
            if (wait_fds(fds, 2, earliest(due, send_at)) < 0 && errno != EINTR)
                continue;
            if (fds[0].revents & POLLIN)
                drain_fd(wake_fd_);
            if (fds[1].revents & POLLIN) {
                char buf[2048];
                for (;;) {
                    sockaddr_in from{};
                    socklen_t len = sizeof from;
                    ssize_t r = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                    if (r < 0)
                        break;
                    on_datagram(std::string(buf, static_cast<std::size_t>(r)), from);
                }
            }
        }
    }

    std::string ip_;
    int reply_port_ = 0;
    int sock_ = -1;
    std::chrono::microseconds line_interval_{0};
    // Framing state, guarded by mu_ (touched only by the meter thread, but kept with the model).
    std::string buffer_;
    bool started_ = false;
    bool dropping_rest_ = false;
    sockaddr_in reply_to_{};
    bool have_reply_to_ = false;
};

} // namespace

simulator::simulator() : impl_(std::make_unique<impl>()) {}

simulator::~simulator() {
    meters_.clear();
    for (const auto& s : impl_->slots) {
        if (!s.link.empty()) {
            std::error_code ec;
            std::filesystem::remove(s.link, ec);
        }
    }
}

int simulator::add_serial_meter(const meter_config& config) {
    unsigned seed = 1000u + static_cast<unsigned>(meters_.size());
    meters_.push_back(std::make_unique<serial_meter>(config, seed));
    impl_->slots.push_back({config, seed, true, {}, 0, {}});
    return static_cast<int>(meters_.size()) - 1;
}

int simulator::add_wireless_meter(const meter_config& config, const std::string& ip, int reply_port) {
    unsigned seed = 1000u + static_cast<unsigned>(meters_.size());
    meters_.push_back(std::make_unique<wireless_meter>(config, seed, ip, reply_port));
    impl_->slots.push_back({config, seed, false, ip, reply_port, {}});
    return static_cast<int>(meters_.size()) - 1;
}

void simulator::power_off(int index) {
    auto& m = meters_.at(static_cast<std::size_t>(index));
    if (!m)
        return;
    // The name is kept in the meter's own memory; the rest of its state is lost with the power.
    auto& s = impl_->slots.at(static_cast<std::size_t>(index));
    s.config.id.friendly_name = m->status().friendly_name.value_or(std::string());
    m.reset();
}

void simulator::power_on(int index) {
    auto& m = meters_.at(static_cast<std::size_t>(index));
    if (m)
        return;
    const auto& s = impl_->slots.at(static_cast<std::size_t>(index));
    meter_config config = s.config;
    config.fault = faults{};
    if (s.serial)
        m = std::make_unique<serial_meter>(config, s.seed);
    else
        m = std::make_unique<wireless_meter>(config, s.seed, s.ip, s.reply_port);
}

// An unplugged meter has no line and no state; what a test may ask of it reads as nothing there.
std::filesystem::path simulator::serial_path(int index) const {
    const auto& m = meters_.at(static_cast<std::size_t>(index));
    return m ? m->path() : std::filesystem::path();
}
int simulator::meter_count() const {
    return static_cast<int>(meters_.size());
}
bool simulator::is_serial(int index) const {
    return impl_->slots.at(static_cast<std::size_t>(index)).serial;
}
std::string simulator::wireless_address(int index) const {
    return impl_->slots.at(static_cast<std::size_t>(index)).ip;
}
int simulator::reply_port(int index) const {
    return impl_->slots.at(static_cast<std::size_t>(index)).reply_port;
}

std::vector<std::string> simulator::received_commands(int index) const {
    const auto& m = meters_.at(static_cast<std::size_t>(index));
    return m ? m->received() : std::vector<std::string>();
}
std::vector<received_command> simulator::received_command_log(int index) const {
    return meters_.at(index)->received_log();
}
void simulator::clear_received_commands(int index) {
    if (auto& m = meters_.at(static_cast<std::size_t>(index)))
        m->clear_received();
}
void simulator::set_faults(int index, const faults& f) {
    if (auto& m = meters_.at(static_cast<std::size_t>(index)))
        m->set_faults(f);
}
void simulator::set_scene(int index, const scene& s) {
    impl_->slots.at(static_cast<std::size_t>(index)).config.light = s;
    if (auto& m = meters_.at(static_cast<std::size_t>(index)))
        m->set_scene(s);
}
void simulator::hang_up(int index) {
    if (auto& m = meters_.at(static_cast<std::size_t>(index)))
        m->hang_up();
}
void simulator::fire_trigger(int index) {
    if (auto& m = meters_.at(static_cast<std::size_t>(index)))
        m->fire_trigger();
}
int simulator::feedback_resistor(int index) const {
    return status(index).feedback_resistor;
}
bool simulator::log_holds_data(int index) const {
    return status(index).log_holds_data;
}
meter_status simulator::status(int index) const {
    const auto& m = meters_.at(static_cast<std::size_t>(index));
    return m ? m->status() : meter_status{};
}

void simulator::write_inventory_lists(const std::filesystem::path& inventory_dir, int first_com_port) const {
    std::filesystem::create_directories(inventory_dir);
    std::ofstream serial(inventory_dir / "serial port list.csv", std::ios::binary | std::ios::trunc);
    std::ofstream wireless(inventory_dir / "wireless device list.csv", std::ios::binary | std::ios::trunc);
    int com = first_com_port;
    for (std::size_t i = 0; i < meters_.size(); ++i) {
        const auto& s = impl_->slots[i];
        if (s.serial) {
            const std::filesystem::path path = s.link.empty() ? serial_path(static_cast<int>(i)) : s.link;
            serial << com++ << ',' << path.string() << '\n';
        } else {
            wireless << s.ip << ',' << s.reply_port << '\n';
        }
    }
    if (!serial || !wireless)
        throw std::runtime_error("zsim: cannot write the inventory lists in " + inventory_dir.string());
}

meter_config default_meter_config(int n) {
    meter_config c;
    char buf[32];
    std::snprintf(buf, sizeof buf, "ZV%06d", n);
    c.id.serial_number = buf;
    std::snprintf(buf, sizeof buf, "AUX%06d", n);
    c.id.aux_serial_number = buf;
    c.id.model_name = "ZORVIK-" + std::to_string(100 + n);
    c.id.firmware_version = "2.4." + std::to_string(n);
    c.factors = {{"Photopic", "2.500e+05", 2.5e5}, {"Radiometric", "1.000e+02", 1.0e2}};
    return c;
}

int free_udp_port() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw std::runtime_error("zsim: socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        throw std::runtime_error("zsim: cannot find a free UDP port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace zsim

/*
 * Gives tests MQTT peers to talk to: a child mosquitto process run from a generated configuration,
 * in-process listeners that misbehave, and a recording client. Each in-process listener has one
 * thread that sleeps in poll() and owns the client sockets, while an eventfd wakes it for requests
 * from the test's thread. Counters, request flags and recorded messages are shared under a mutex,
 * and a condition variable lets the test wait for them instead of sleeping. Descriptors and
 * callbacks are set up before the thread that uses them starts, and destructors join that thread
 * before they release anything.
 */
#include "tests/support/mqtt_broker.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Brellan::test_support {

namespace {

// A completed connect proves that something listens on the port. The probe sends no MQTT and
// closes at once, so start() can repeat it until it succeeds.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Names the effective user, so the "user" line of the configuration keeps the broker on the
// account that started it. An id without a passwd entry gives "root".
std::string user_name() {
    const passwd* p = ::getpwuid(::geteuid());
    return p != nullptr ? p->pw_name : "root";
}

// A listening TCP socket on 127.0.0.1 at `port` (0: any free port), which it sets to the port taken.
// `who` names the listener in the exception thrown when it cannot listen.
int listen_on_loopback(int& port, int socket_flags, const char* who) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socket_flags, 0);
    // Lets the bind succeed while old connections on the same port are still in TIME_WAIT, as when
    // a listener takes over the port of a broker that has just stopped.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The checks run left to right and stop at the first failure, so a descriptor of -1 never
    // reaches bind. With port 0 the kernel picks the port during bind, and getsockname then reads
    // it back into `a`.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error(std::string(who) + " cannot listen");
    }
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

// Folder, port and configuration are settled once here, so stop() followed by start() brings the
// broker back at the same url with the same saved state. port_ is computed from options_, since
// `o` has been moved from by then; this relies on options_ being declared before port_.
mqtt_broker::mqtt_broker(broker_options o, bool start_now)
    : folder_("brellan-broker"), options_(std::move(o)),
      port_(options_.port != 0 ? options_.port : free_loopback_port()) {
    const auto config = folder_.path() / "mosquitto.conf";
    std::ofstream c(config);
    // With per_listener_settings false, the access settings written further down apply to the
    // whole broker, so they may follow the listener line.
    c << "per_listener_settings false\n"
      << (options_.persistence ? "persistence true\npersistence_location " + folder_.path().string() + "/\n"
                               : std::string("persistence false\n"))
      << // A subscriber's queue of messages not yet delivered has no limit: none is dropped by the broker.
        "max_queued_messages 0\n"
        // Started as root, the broker would switch to the user "mosquitto", who cannot read our folder.
        "user "
      << user_name() << "\n";
    if (options_.log_connections) {
        c << "log_dest file " << (folder_.path() / "connections.log").string()
          << "\nlog_type notice\nconnection_messages true\n";
    } else {
        c << "log_dest none\n";
    }
    // On 127.0.0.1 only: a TLS broker is reached by the name its certificate carries, "localhost",
    // which a standard Debian resolves to ::1 first, and the feed must find it all the same.
    c << "listener " << port_ << " 127.0.0.1\n";
    // A certificate must come with its key: the presence of cert_file alone turns TLS on, here and
    // in url().
    if (options_.cert_file) {
        c << "certfile " << options_.cert_file->string() << "\nkeyfile " << options_.key_file->string()
          << "\n";
    }
    if (options_.users.empty()) {
        c << "allow_anonymous true\n";
    } else {
        // mosquitto_passwd writes the hashed file.
        const auto passwords = folder_.path() / "passwords";
        // Without its -c option mosquitto_passwd updates a file that must already exist, so an
        // empty one is made first.
        std::ofstream(passwords).close();
        for (const auto& [user, password] : options_.users) {
            // -b takes the password from the command line instead of prompting for it. Each run
            // adds one user to the same file.
            const std::string command = "mosquitto_passwd -b '" + passwords.string() + "' '" + user + "' '" +
                                        password + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("mosquitto_passwd failed");
            }
        }
        c << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
    }
    // Flushes the configuration to disk before start() launches the process that reads it.
    c.close();
    if (start_now) {
        start();
    }
}

mqtt_broker::~mqtt_broker() {
    stop();
}

// The file is configured only when log_connections is set.
std::string mqtt_broker::log() const {
    return read_file(folder_.path() / "connections.log");
}

std::string mqtt_broker::url() const {
    return (options_.cert_file ? "mqtts://localhost:" : "mqtt://127.0.0.1:") + std::to_string(port_);
}

// Forks the broker, then tries the port every 20 ms until it answers. A call while the broker runs
// changes nothing, and after stop() the same configuration is used again.
void mqtt_broker::start() {
    if (pid_ > 0) {
        return;
    }
    const std::string config = (folder_.path() / "mosquitto.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The broker's own messages (a warning when run as root) go to a file beside its configuration.
        const int log = ::open((folder_.path() / "broker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // If the file cannot be opened, the broker keeps the test's own output streams.
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!accepts_connections(port_)) {
        int status = 0;
        // A child that has ended, for instance with 127 because mosquitto is not installed, is
        // noticed within a round or so instead of at the 5 s deadline. waitpid has reaped it, so
        // pid_ is cleared: a later stop() must not signal a number the system may have given to
        // another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto ended at start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // When start() was called by the constructor, the throw means that no destructor will
            // run, so the child has to be ended here first.
            stop();
            throw std::runtime_error("mosquitto did not listen in 5 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits for the process to end after the signal, so that a caller can then reuse the port or start
// the broker again on the state it saved while ending.
void mqtt_broker::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes running() false and turns a second stop(), such as the destructor's, into a no-op.
    pid_ = -1;
}

silent_broker::silent_broker() {
    port_ = 0;
    listen_fd_ = listen_on_loopback(port_, 0, "the silent broker");
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because run() reads both descriptors without a lock. Linux limits a thread
    // name to 15 characters.
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "silent broker");
        run();
    });
}

silent_broker::~silent_broker() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    // The descriptors are closed only after the join, since the thread may still be polling them.
    thread_.join();
    ::close(stop_fd_);
    ::close(listen_fd_);
}

void silent_broker::run() {
    // Entries 0 and 1 are fixed; clients start at index 2. Only this thread touches the vector, so
    // it needs no lock.
    std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue; // a signal
        }
        // The eventfd is left unread: one write ends the loop for good.
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // The new entry has revents 0, so the loop below passes over it until the next
                // poll has looked at it.
                fds.push_back({client, POLLIN, 0});
                const std::lock_guard lock(mutex_);
                ++connections_;
                changed_.notify_all();
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // poll reports POLLHUP and POLLERR even though only POLLIN was asked for; the read
            // that follows then tells data from an ended connection.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                const std::lock_guard lock(mutex_);
                bytes_ += static_cast<std::size_t>(n);
            } else {
                // The client went away: its end is closed here too.
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                // The entries behind the erased one move down by one. If index 3 of 2 to 4 is
                // erased, the old 4 becomes 3 and is still looked at in this round.
                --i;
            }
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
        ::close(fds[i].fd);
    }
}

std::size_t silent_broker::connections() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t silent_broker::bytes_read() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

bool silent_broker::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so connections accepted before the call count
    // too.
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

// One connection of the fake broker: what it was told to do, what came in and what waits to go out.
struct fake_broker::client {
    // Becomes -1 when the connection is closed; run() drops such entries at the end of its round.
    int fd = -1;
    fake_answer answer;
    // Bytes received but not yet answered, which may end in the middle of a packet.
    std::string in;
    std::string out;
    // Set after a refusal or a DISCONNECT: later packets are ignored, and the socket closes once
    // `out` is empty.
    bool close_when_sent = false;
};

namespace {

// MQTT's remaining length: 7 bits a byte, lowest first.
std::string remaining_length(std::size_t n) {
    std::string out;
    // The loop runs at least once, so 0 gives a single zero byte. For 300 it first gives 44 with
    // the high bit set (0xac), then 2 (0x02).
    do {
        auto byte = static_cast<unsigned char>(n % 128);
        n /= 128;
        if (n > 0) {
            byte |= 0x80;
        }
        out += static_cast<char>(byte);
    } while (n > 0);
    return out;
}

// The length of the first whole packet in `in` (fixed header included), or 0 while it is not all there.
std::size_t whole_packet(const std::string& in) {
    std::size_t length = 0;
    std::size_t factor = 1;
    // Reads at most four length bytes, the limit in MQTT. After the type byte, 0xac 0x02 gives 44
    // + 2 * 128 = 300, so the packet takes 1 + 2 + 300 = 303 bytes. The result is also 0 when the
    // fourth byte still has its high bit set.
    for (std::size_t i = 1; i < in.size() && i <= 4; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        length += (byte & 0x7f) * factor;
        factor *= 128;
        if ((byte & 0x80) == 0) {
            return in.size() >= 1 + i + length ? 1 + i + length : 0;
        }
    }
    return 0;
}

} // namespace

// The script is called on the broker's thread, so whatever it refers to must outlive this object.
fake_broker::fake_broker(script s, int port) : script_(std::move(s)) {
    port_ = port;
    listen_fd_ = listen_on_loopback(port_, SOCK_NONBLOCK, "the fake broker");
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "fake broker");
        run();
    });
}

fake_broker::~fake_broker() {
    {
        // The flag is set before the eventfd is written, so the woken thread finds the reason for
        // the wake-up.
        const std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
    ::close(listen_fd_);
}

std::vector<std::chrono::steady_clock::time_point> fake_broker::accepted() const {
    const std::lock_guard lock(mutex_);
    return accepted_;
}

bool fake_broker::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_.size() >= count; });
}

// Returns only once the thread has closed the connections it had accepted. The script must not
// call this: it runs on the very thread that is waited for. Numbering goes on afterwards, so the
// next connection does not become number 0 again.
void fake_broker::cut_connections() {
    std::unique_lock lock(mutex_);
    cut_requested_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    // The wait releases the mutex, which the thread needs to see the request and to clear it.
    changed_.wait(lock, [&] { return !cut_requested_; });
}

void fake_broker::run() {
    std::vector<client> clients;
    const auto end = [](client& c, bool reset) {
        // With lingering on and a time of zero, close() sends an RST instead of an orderly end of
        // stream.
        if (reset) {
            const linger now{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(c.fd);
        c.fd = -1;
    };
    // Takes the whole packets that came in and answers them as the connection's script says.
    const auto answer = [](client& c) {
        // Dropping the input keeps the buffer from growing while the client goes on sending.
        if (c.answer.kind == fake_answer::silent) {
            c.in.clear();
            return;
        }
        // One read may bring several packets or only part of one, so whole packets are taken off
        // the front and the rest waits for more bytes.
        for (std::size_t n = whole_packet(c.in); n > 0 && !c.close_when_sent; n = whole_packet(c.in)) {
            const std::string packet = c.in.substr(0, n);
            c.in.erase(0, n);
            // The high four bits hold the packet type. The low ones are flags, so a PUBLISH at QoS
            // 1 (0x32) also compares equal to 0x30.
            const auto type = static_cast<unsigned char>(packet[0]) & 0xf0;
            if (type == 0x10) { // CONNECT
                const int code = c.answer.kind == fake_answer::connack ? c.answer.connack_code : 0;
                // Type, a remaining length of 2, no session present, then the return code. The
                // string is built from a list of characters because a literal would end at the
                // zero byte.
                c.out += std::string{'\x20', '\x02', '\x00', static_cast<char>(code)};
                // A refusal is sent before the connection closes. For an oversize packet,
                // packet_bytes must be at least 3, as it includes the topic field: 1000 makes 3
                // bytes of topic and 997 of payload.
                if (code != 0) {
                    c.close_when_sent = true;
                } else if (c.answer.kind == fake_answer::oversize_packet) {
                    // A PUBLISH on topic "x" at QoS 0: the topic's length and name, then the payload.
                    c.out += '\x30' + remaining_length(c.answer.packet_bytes) +
                             std::string{'\x00', '\x01', 'x'} + std::string(c.answer.packet_bytes - 3, 'o');
                }
            } else if (type == 0x30) { // PUBLISH
                // QoS sits in bits 1 and 2: 0x32 shifted right by one is 0x19, and its low two
                // bits give 1. Only QoS 1 gets a PUBACK here.
                const int qos = (static_cast<unsigned char>(packet[0]) >> 1) & 3;
                if (qos == 1 && c.answer.kind == fake_answer::connack) {
                    // After the fixed header: the topic's length and name, then the packet id.
                    std::size_t at = 1;
                    // Skips the remaining length, which takes one to four bytes; its last byte has
                    // the high bit clear.
                    while ((static_cast<unsigned char>(packet[at]) & 0x80) != 0) {
                        ++at;
                    }
                    ++at;
                    const std::size_t topic_length = (static_cast<unsigned char>(packet[at]) << 8) |
                                                     static_cast<unsigned char>(packet[at + 1]);
                    // With one length byte and the topic "a/b", `at` is 2 and the topic length 3,
                    // so the packet id starts at 2 + 2 + 3 = 7. Its two bytes are copied into the
                    // PUBACK unchanged.
                    const std::size_t id_at = at + 2 + topic_length;
                    c.out += std::string{'\x40', '\x02', packet[id_at], packet[id_at + 1]};
                }
            } else if (type == 0xc0) { // PINGREQ
                c.out += std::string{'\xd0', '\x00'};
            } else if (type == 0xe0) { // DISCONNECT
                c.close_when_sent = true;
            }
        }
    };

    for (;;) {
        // Rebuilt in every round, so that clients[i] always matches fds[i + 2].
        std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const auto& c : clients) {
            // POLLOUT is asked for only while bytes wait: an idle socket is nearly always
            // writable, and poll would return at once, round after round.
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue; // a signal
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // The read sets the counter back to zero. Several requests may arrive as one wake-up,
            // so the flags, not the count, say what to do.
            [[maybe_unused]] const auto n = ::read(stop_fd_, &count, sizeof count);
            const std::lock_guard lock(mutex_);
            if (stop_requested_) {
                break;
            }
            if (cut_requested_) {
                for (auto& c : clients) {
                    end(c, false);
                }
                clients.clear();
                cut_requested_ = false;
                changed_.notify_all();
                // `fds` still describes the clients just removed, so the round ends here. A
                // connection waiting to be accepted is reported again by the next poll.
                continue;
            }
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            client& c = clients[i];
            const short events = fds[i + 2].revents;
            if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const auto n = ::read(c.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    end(c, false);
                    continue;
                }
                // Acts on the first bytes that arrive, whatever they are, so it works for a TLS
                // hello as well as for an MQTT CONNECT.
                if (c.answer.kind == fake_answer::close_after_hello ||
                    c.answer.kind == fake_answer::reset_after_hello) {
                    end(c, c.answer.kind == fake_answer::reset_after_hello);
                    continue;
                }
                c.in.append(buffer, static_cast<std::size_t>(n));
                answer(c);
            }
            if (!c.out.empty() && (events & POLLOUT) != 0) {
                // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
                // SIGPIPE and could end the whole test process.
                const auto n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN) {
                    end(c, false);
                    continue;
                }
                // A socket may take only part of the data: if 65536 of 100000 bytes go out, 34464
                // stay for later rounds. On EAGAIN nothing is removed.
                c.out.erase(0, n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            if (c.out.empty() && c.close_when_sent) {
                end(c, false);
            }
        }
        // Closed clients are removed only after the loop, because erasing inside it would break
        // the pairing of clients with `fds`.
        std::erase_if(clients, [](const client& c) { return c.fd < 0; });
        // Accepting comes last, since a client added earlier in the round would have no entry in
        // `fds`. One connection is taken per round; others keep the listener readable.
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                std::size_t index = 0;
                {
                    const std::lock_guard lock(mutex_);
                    // The size before the push is the connection's number, so the first one gets
                    // 0.
                    index = accepted_.size();
                    accepted_.push_back(std::chrono::steady_clock::now());
                    changed_.notify_all();
                }
                // The script runs with the mutex released, so it may itself call accepted().
                clients.push_back({fd, script_(index), {}, {}, false});
            }
        }
    }
    for (auto& c : clients) {
        ::close(c.fd);
    }
}

mqtt_subscriber::mqtt_subscriber(int port, const std::string& topic_filter, const std::string& client_id) {
    mosquitto_lib_init();
    // An empty id asks for a clean session under an id the library generates; a given id keeps the
    // session on the broker. `this` is what the callbacks get back as their user pointer.
    client_ = client_id.empty() ? mosquitto_new(nullptr, true, this)
                                : mosquitto_new(client_id.c_str(), false, this);
    // The callbacks are set before connecting, because a resumed session can deliver its stored
    // messages as soon as the loop runs. The lambda also lets the header declare on_message with
    // plain pointers, without including mosquitto.h.
    mosquitto_message_callback_set(client_, [](mosquitto* m, void* self, const mosquitto_message* message) {
        on_message(m, self, message);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* obj, int, int, const int*) {
        auto* self = static_cast<mqtt_subscriber*>(obj);
        const std::lock_guard lock(self->mutex_);
        self->subscribed_ = true;
        self->changed_.notify_all();
    });
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the subscriber cannot connect");
    }
    mosquitto_subscribe(client_, nullptr, topic_filter.c_str(), 1);
    mosquitto_loop_start(client_);
    // Returning only after the SUBACK means that what a test publishes next cannot come before the
    // subscription. The flag is tested first, so an acknowledgement that came before the lock is
    // not missed.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return subscribed_; })) {
        throw std::runtime_error("the subscription was not acknowledged");
    }
}

mqtt_subscriber::~mqtt_subscriber() {
    // The disconnect ends the library's loop thread, which is waited for: a thread cancelled by force
    // may hold one of the client's locks while the client is destroyed.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

// Runs on the library's thread. The library frees the message after the callback, so topic and
// payload are copied, and the lock is taken only to store the copy.
void mqtt_subscriber::on_message(mosquitto*, void* obj, const void* m) {
    auto* self = static_cast<mqtt_subscriber*>(obj);
    const auto* message = static_cast<const mosquitto_message*>(m);
    received_message r;
    r.topic = message->topic;
    // Uses the given length instead of looking for a terminator, so zero bytes inside a payload
    // are kept.
    r.payload.assign(static_cast<const char*>(message->payload),
                     static_cast<std::size_t>(message->payloadlen));
    r.retained = message->retain;
    const std::lock_guard lock(self->mutex_);
    self->messages_.push_back(std::move(r));
    self->changed_.notify_all();
}

// Counts from construction, as messages are never removed: after wait_for(3), waiting for two more
// means wait_for(5).
bool mqtt_subscriber::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool mqtt_subscriber::wait_for(std::size_t count, const std::string& topic,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const auto& m) {
                   return m.topic == topic;
               })) >= count;
    });
}

std::vector<received_message> mqtt_subscriber::messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
}

// The payloads come in order of arrival, duplicates included.
std::vector<std::string> mqtt_subscriber::payloads_on(const std::string& topic) const {
    std::vector<std::string> out;
    const std::lock_guard lock(mutex_);
    for (const auto& m : messages_) {
        if (m.topic == topic) {
            out.push_back(m.payload);
        }
    }
    return out;
}

// A broker marks a message as retained when it sends it because of a new subscription, which is
// why a fresh subscriber is used. If there is none, the call takes the whole timeout and gives
// nullopt. For a filter with wildcards, the first retained message to arrive is returned.
std::optional<std::string> retained_payload(int port, const std::string& topic,
                                            std::chrono::milliseconds timeout) {
    mqtt_subscriber sub(port, topic);
    if (!sub.wait_until([](const received_message& m) { return m.retained; }, timeout)) {
        return std::nullopt;
    }
    for (const auto& m : sub.messages()) {
        if (m.retained) {
            return m.payload;
        }
    }
    return std::nullopt;
}

// Makes everything by running the openssl command line tool. The three server certificates share
// one key and are signed by `ca`, so a test can swap one for another and change only the validity
// or the host name.
test_certificates::test_certificates(const std::string& host) {
    const auto p = [&](const char* name) { return (folder.path() / name).string(); };
    ca = p("ca.pem");
    other_ca = p("other-ca.pem");
    cert = p("server.pem");
    key = p("server.key");
    expired_cert = p("expired.pem");
    other_host_cert = p("other-host.pem");
    // Clients check the host against subjectAltName, so each name a test connects to has to be
    // listed here.
    std::ofstream(p("ext")) << "subjectAltName=DNS:" << host << ",IP:127.0.0.1\n";
    std::ofstream(p("other-ext")) << "subjectAltName=DNS:other.test\n";
    // `openssl ca` is what sets a validity in the past: a CA of its own with an empty database.
    std::ofstream(p("index.txt")).close();
    std::ofstream(p("serial")) << "1000\n";
    std::ofstream(p("ca.cnf")) << "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = " << p("index.txt")
                               << "\nserial = " << p("serial")
                               << "\nnew_certs_dir = " << folder.path().string()
                               << "\ndefault_md = sha256\npolicy = any_name\nunique_subject = no\n"
                                  "[any_name]\ncommonName = supplied\n";
    // -nodes leaves the private keys unencrypted, so no command stops to ask for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The order matters: the CA comes before anything it signs, and the server's request before
    // the two certificates made from it. The request for other.test uses -key to take the existing
    // server key instead of making a new one.
    const std::string commands[] = {
        "openssl req -x509" + ec + "-keyout " + p("ca.key") + " -out " + ca.string() +
            " -days 2 -subj /CN=BrellanTestCA",
        "openssl req -x509" + ec + "-keyout " + p("other.key") + " -out " + other_ca.string() +
            " -days 2 -subj /CN=OtherCA",
        "openssl req" + ec + "-keyout " + key.string() + " -out " + p("server.csr") + " -subj /CN=" + host,
        "openssl x509 -req -in " + p("server.csr") + " -CA " + ca.string() + " -CAkey " + p("ca.key") +
            " -CAcreateserial -out " + cert.string() + " -days 2 -extfile " + p("ext"),
        "openssl ca -batch -notext -config " + p("ca.cnf") + " -cert " + ca.string() + " -keyfile " +
            p("ca.key") + " -in " + p("server.csr") + " -out " + expired_cert.string() +
            " -startdate 20200101000000Z -enddate 20200102000000Z -extfile " + p("ext"),
        "openssl req -new -key " + key.string() + " -out " + p("other.csr") + " -subj /CN=other.test",
        "openssl x509 -req -in " + p("other.csr") + " -CA " + ca.string() + " -CAkey " + p("ca.key") +
            " -CAcreateserial -out " + other_host_cert.string() + " -days 2 -extfile " + p("other-ext"),
    };
    for (const auto& c : commands) {
        // The first command that fails ends the construction, since later ones read its output.
        // The exception carries the command because its own output is discarded.
        if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("openssl failed: " + c);
        }
    }
}

} // namespace Brellan::test_support

#include "tests/support/mqtt_broker.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Brellan::test_support {

namespace {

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

std::string user_name() {
    const passwd* p = ::getpwuid(::geteuid());
    return p != nullptr ? p->pw_name : "root";
}

} // namespace

mqtt_broker::mqtt_broker(broker_options o, bool start_now)
    : folder_("brellan-broker"), options_(std::move(o)),
      port_(options_.port != 0 ? options_.port : free_loopback_port()) {
    const auto config = folder_.path() / "mosquitto.conf";
    std::ofstream c(config);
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
    if (options_.cert_file) {
        c << "certfile " << options_.cert_file->string() << "\nkeyfile " << options_.key_file->string()
          << "\n";
    }
    if (options_.users.empty()) {
        c << "allow_anonymous true\n";
    } else {
        // mosquitto_passwd writes the hashed file.
        const auto passwords = folder_.path() / "passwords";
        std::ofstream(passwords).close();
        for (const auto& [user, password] : options_.users) {
            const std::string command = "mosquitto_passwd -b '" + passwords.string() + "' '" + user + "' '" +
                                        password + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("mosquitto_passwd failed");
            }
        }
        c << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
    }
    c.close();
    if (start_now) {
        start();
    }
}

mqtt_broker::~mqtt_broker() {
    stop();
}

std::string mqtt_broker::log() const {
    return read_file(folder_.path() / "connections.log");
}

std::string mqtt_broker::url() const {
    return (options_.cert_file ? "mqtts://localhost:" : "mqtt://127.0.0.1:") + std::to_string(port_);
}

void mqtt_broker::start() {
    if (pid_ > 0) {
        return;
    }
    const std::string config = (folder_.path() / "mosquitto.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The broker's own messages (a warning when run as root) go to a file beside its configuration.
        const int log = ::open((folder_.path() / "broker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto ended at start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("mosquitto did not listen in 5 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void mqtt_broker::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

silent_broker::silent_broker() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
        throw std::runtime_error("the silent broker cannot listen");
    }
    port_ = ntohs(a.sin_port);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

silent_broker::~silent_broker() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
    ::close(listen_fd_);
}

void silent_broker::run() {
    std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue; // a signal
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                fds.push_back({client, POLLIN, 0});
                const std::lock_guard lock(mutex_);
                ++connections_;
                changed_.notify_all();
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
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
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

mqtt_subscriber::mqtt_subscriber(int port, const std::string& topic_filter, const std::string& client_id) {
    mosquitto_lib_init();
    client_ = client_id.empty() ? mosquitto_new(nullptr, true, this)
                                : mosquitto_new(client_id.c_str(), false, this);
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
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return subscribed_; })) {
        throw std::runtime_error("the subscription was not acknowledged");
    }
}

mqtt_subscriber::~mqtt_subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

void mqtt_subscriber::on_message(mosquitto*, void* obj, const void* m) {
    auto* self = static_cast<mqtt_subscriber*>(obj);
    const auto* message = static_cast<const mosquitto_message*>(m);
    received_message r;
    r.topic = message->topic;
    r.payload.assign(static_cast<const char*>(message->payload),
                     static_cast<std::size_t>(message->payloadlen));
    r.retained = message->retain;
    const std::lock_guard lock(self->mutex_);
    self->messages_.push_back(std::move(r));
    self->changed_.notify_all();
}

bool mqtt_subscriber::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

std::vector<received_message> mqtt_subscriber::messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
}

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

test_certificates::test_certificates(const std::string& host) {
    const auto p = [&](const char* name) { return (folder.path() / name).string(); };
    ca = p("ca.pem");
    other_ca = p("other-ca.pem");
    cert = p("server.pem");
    key = p("server.key");
    std::ofstream(p("ext")) << "subjectAltName=DNS:" << host << ",IP:127.0.0.1\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string commands[] = {
        "openssl req -x509" + ec + "-keyout " + p("ca.key") + " -out " + ca.string() +
            " -days 2 -subj /CN=BrellanTestCA",
        "openssl req -x509" + ec + "-keyout " + p("other.key") + " -out " + other_ca.string() +
            " -days 2 -subj /CN=OtherCA",
        "openssl req" + ec + "-keyout " + key.string() + " -out " + p("server.csr") + " -subj /CN=" + host,
        "openssl x509 -req -in " + p("server.csr") + " -CA " + ca.string() + " -CAkey " + p("ca.key") +
            " -CAcreateserial -out " + cert.string() + " -days 2 -extfile " + p("ext"),
    };
    for (const auto& c : commands) {
        if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("openssl failed: " + c);
        }
    }
}

} // namespace Brellan::test_support

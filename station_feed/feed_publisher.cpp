#include "station_feed/feed_publisher.h"

#include "station_feed/utf8_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mosquitto.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Brellan::feed {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds first_back_off{250};
constexpr milliseconds longest_back_off{5000};
// A broker that accepts the TCP connection but gives no CONNACK in this time counts as unreachable.
constexpr milliseconds connect_answer_time{5000};
constexpr int keep_alive_secs = 30;
// Messages handed to the connection and not yet acknowledged. Enough to keep a local broker busy (and
// 10,000 messages/s over a link with 20 ms round trips); the broker's own limit on unacknowledged
// messages it receives is far above it. Not more: the library walks its list of such messages at
// every acknowledgement.
constexpr std::size_t send_window = 200;
constexpr char online_text[] = "online";
constexpr char offline_text[] = "offline";

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The wildcard addresses to bind a connection's socket to, one per address family the broker's host
// name resolves to, in the resolver's order; {nullptr} (no binding) when it has one family only.
//
// libmosquitto's asynchronous connect takes the first address of the name: its connect answers "in
// progress" and it never tries the next one. So a name such as "localhost", which a standard Debian
// resolves to ::1 before 127.0.0.1, would never reach a broker that listens on 127.0.0.1 only. A
// socket bound to the wildcard address of one family cannot be used for the other, so the library
// skips those addresses; the host name stays the one TLS verifies the certificate against.
std::vector<const char*> families_to_try(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return {nullptr}; // the library's own lookup reports it
    }
    std::vector<const char*> order;
    for (const addrinfo* p = found; p != nullptr; p = p->ai_next) {
        const char* any = p->ai_family == AF_INET ? "0.0.0.0" : p->ai_family == AF_INET6 ? "::" : nullptr;
        if (any != nullptr && std::find(order.begin(), order.end(), any) == order.end()) {
            order.push_back(any);
        }
    }
    ::freeaddrinfo(found);
    if (order.size() < 2) {
        return {nullptr};
    }
    return order;
}

} // namespace

// One connection attempt's libmosquitto client and what its callbacks report.
struct feed_publisher::connection {
    mosquitto* client = nullptr;
    bool connected = false;
    int connack = -1;                                 // the broker's answer, -1 before it
    std::unordered_map<int, std::uint64_t> in_flight; // message id -> sequence number
    // At QoS 0 the library reports a message as sent from inside mosquitto_publish(), before its id
    // is known here: such ids are kept until the call returns.
    std::vector<int> taken_early;
    int status_mid = -1; // the "online"/"offline" message
    bool status_taken = false;
    std::string last_error; // libmosquitto's last error line (OpenSSL's reason for a TLS failure)
    message_queue* queue = nullptr;

    ~connection() {
        if (client != nullptr) {
            mosquitto_destroy(client);
        }
    }
};

std::optional<std::string> user_name_error(std::string_view user) {
    // The library refuses such a user name, and the connection would go out without one.
    if (user.size() > max_mqtt_string_bytes) {
        return "The user name is " + std::to_string(user.size()) + " bytes long; MQTT allows at most " +
               std::to_string(max_mqtt_string_bytes) + ".";
    }
    switch (const mqtt_text_fault fault = find_mqtt_text_fault(user); fault.what) {
    case mqtt_text_fault::kind::not_utf8:
        return "The user name is not valid UTF-8.";
    case mqtt_text_fault::kind::control_character:
        return "The user name may not hold control characters (it holds " +
               code_point_text(fault.code_point) + ").";
    case mqtt_text_fault::kind::non_character:
        return "The user name may not hold the non-character " + code_point_text(fault.code_point) + ".";
    case mqtt_text_fault::kind::none:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> settings_error(const feed_settings& s) {
    if (s.qos != 0 && s.qos != 1) {
        return "The QoS must be 0 or 1.";
    }
    if (!s.prefix.empty()) {
        if (auto e = prefix_error(s.prefix)) {
            return e;
        }
    }
    if (!s.ca_file.empty()) {
        if (!s.broker.tls) {
            return "A CA file is for mqtts:// brokers; this URL is a plain mqtt:// one.";
        }
        std::ifstream f(s.ca_file);
        if (!f) {
            return "The CA file \"" + s.ca_file + "\" cannot be read.";
        }
    }
    if (s.user.empty() && !s.password.empty()) {
        return "A password needs a user name.";
    }
    if (auto e = user_name_error(s.user)) {
        return e;
    }
    // A password is bytes of any kind, but the library takes it up to its first NUL byte.
    if (s.password.size() > max_mqtt_string_bytes) {
        return "The password is " + std::to_string(s.password.size()) + " bytes long; MQTT allows at most " +
               std::to_string(max_mqtt_string_bytes) + ".";
    }
    if (s.password.find('\0') != std::string::npos) {
        return "The password holds a NUL byte, which cannot be sent.";
    }
    return std::nullopt;
}

feed_publisher::feed_publisher(feed_settings s) : settings_(std::move(s)), queue_(settings_.queue_limit) {
    if (settings_.prefix.empty()) {
        settings_.prefix = default_prefix();
    }
    init_library();
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

feed_publisher::~feed_publisher() {
    stop(milliseconds(2000));
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
    }
}

void feed_publisher::publish(std::string topic, std::string payload) {
    queue_.push(feed_message{std::move(topic), std::move(payload)});
    wake();
}

void feed_publisher::publish_meter(std::string_view serial_number, meter_topic_kind kind,
                                   std::string payload) {
    publish(meter_topic(settings_.prefix, serial_number, kind), std::move(payload));
}

void feed_publisher::wake() {
    // One write per wake-up of the feed thread: a burst of messages costs one system call.
    if (!wake_pending_.exchange(true) && wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    }
}

feed_status feed_publisher::status() const {
    feed_status s;
    {
        const std::lock_guard lock(mutex_);
        s = status_;
    }
    s.waiting = queue_.size();
    s.dropped = queue_.dropped();
    return s;
}

feed_status feed_publisher::wait_for_first_attempt(milliseconds timeout) const {
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return status_.attempted; });
    }
    return status();
}

bool feed_publisher::wait_until_sent(milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [&] { return queue_.size() == 0 || status_.state == feed_state::stopped; });
    return queue_.size() == 0;
}

void feed_publisher::stop(milliseconds flush_timeout) {
    {
        const std::lock_guard lock(mutex_);
        if (!stop_requested_) {
            stop_requested_ = true;
            flush_deadline_ = clock::now() + flush_timeout;
        }
    }
    changed_.notify_all();
    wake_pending_ = false;
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void feed_publisher::note(feed_state state, feed_problem problem, std::string text) {
    {
        const std::lock_guard lock(mutex_);
        status_.state = state;
        if (state == feed_state::connected) {
            status_.problem = feed_problem::none;
            status_.problem_text.clear();
        } else if (problem != feed_problem::none) {
            status_.problem = problem;
            status_.problem_text = std::move(text);
        }
        if (state == feed_state::connected || problem != feed_problem::none) {
            status_.attempted = true;
        }
    }
    changed_.notify_all();
}

namespace {

std::string broker_text(const broker_address& a) {
    return "the MQTT broker at " + url_text(a);
}

std::string connack_text(int rc, const broker_address& a) {
    switch (rc) {
    case 4:
        return "The user name or password was refused by " + broker_text(a) + ".";
    case 5: // Mosquitto 2 answers a wrong password so
        return "The user name or password was refused by " + broker_text(a) + " (not authorised).";
    default:
        return broker_text(a) + " refused the connection: " + mosquitto_connack_string(rc) + ".";
    }
}

} // namespace

void feed_publisher::run() {
    const std::string status = status_topic(settings_.prefix);
    const broker_address& a = settings_.broker;
    milliseconds back_off = first_back_off;
    std::uint64_t next_seq = 0;
    bool ever_connected = false;
    // The address families of this round of attempts, and the one that reached the broker last,
    // which is tried first after a lost connection.
    std::vector<const char*> families;
    std::size_t family_index = 0;
    const char* reached_by = nullptr;

    const auto stopping = [&] {
        const std::lock_guard lock(mutex_);
        return stop_requested_;
    };
    const auto flush_over = [&] {
        const std::lock_guard lock(mutex_);
        return stop_requested_ && (clock::now() >= flush_deadline_ || queue_.size() == 0);
    };
    // Waits the back-off, or less when a stop is asked for.
    const auto pause = [&] {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, back_off, [&] { return stop_requested_; });
        back_off = std::min(back_off * 2, longest_back_off);
    };

    while (!stopping()) {
        if (family_index >= families.size()) {
            families = families_to_try(a.host);
            if (const auto it = std::find(families.begin(), families.end(), reached_by);
                it != families.end()) {
                std::rotate(families.begin(), it, it + 1);
            }
            family_index = 0;
        }
        const char* bind_to = families[family_index++];
        // An unreachable address family is followed at once by the next; a round that reached none
        // is reported and waited for.
        const auto another_family_left = [&](feed_problem problem) {
            return problem == feed_problem::unreachable && family_index < families.size();
        };
        const auto end_of_round = [&] { family_index = families.size(); };

        connection c;
        c.queue = &queue_;
        c.client = mosquitto_new(nullptr, true, &c);
        if (c.client == nullptr) {
            end_of_round();
            note(feed_state::reconnecting, feed_problem::settings, "The MQTT client could not be made.");
            pause();
            continue;
        }
        mosquitto_int_option(c.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Our own window decides how many messages are on their way; the library must not hold any back.
        mosquitto_max_inflight_messages_set(c.client, 0);
        mosquitto_connect_callback_set(c.client, [](mosquitto*, void* obj, int rc) {
            auto* self = static_cast<connection*>(obj);
            self->connack = rc;
            self->connected = rc == 0;
        });
        mosquitto_publish_callback_set(c.client, [](mosquitto*, void* obj, int mid) {
            auto* self = static_cast<connection*>(obj);
            // Message ids are 16 bits and come round again after 65,535 messages: the status message's
            // id counts only until it was taken.
            if (mid == self->status_mid) {
                self->status_taken = true;
                self->status_mid = -1;
                return;
            }
            if (const auto it = self->in_flight.find(mid); it != self->in_flight.end()) {
                self->queue->taken(it->second);
                self->in_flight.erase(it);
            } else {
                self->taken_early.push_back(mid);
            }
        });
        mosquitto_log_callback_set(c.client, [](mosquitto*, void* obj, int level, const char* text) {
            if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
                static_cast<connection*>(obj)->last_error = text;
            }
        });
        mosquitto_will_set(c.client, status.c_str(), static_cast<int>(sizeof offline_text - 1), offline_text,
                           1, true);
        if (!settings_.user.empty()) {
            // Never anonymously instead: a user name the library refuses ends the attempt.
            if (const int rc = mosquitto_username_pw_set(
                    c.client, settings_.user.c_str(),
                    settings_.password.empty() ? nullptr : settings_.password.c_str());
                rc != MOSQ_ERR_SUCCESS) {
                end_of_round();
                note(feed_state::reconnecting, feed_problem::settings,
                     std::string("The user name cannot be sent to ") + broker_text(a) + ": " +
                         mosquitto_strerror(rc) + ".");
                pause();
                continue;
            }
        }
        if (a.tls) {
            int rc = MOSQ_ERR_SUCCESS;
            if (settings_.ca_file.empty()) {
                mosquitto_int_option(c.client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
                rc = mosquitto_tls_set(c.client, nullptr, nullptr, nullptr, nullptr, nullptr);
            } else {
                rc = mosquitto_tls_set(c.client, settings_.ca_file.c_str(), nullptr, nullptr, nullptr,
                                       nullptr);
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_tls_opts_set(c.client, 1, nullptr, nullptr);
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_tls_insecure_set(c.client, false);
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                end_of_round();
                note(feed_state::reconnecting, feed_problem::tls,
                     "TLS could not be set up for " + broker_text(a) + ": " + mosquitto_strerror(rc) + ".");
                pause();
                continue;
            }
        }

        // The handshake fails at the connect itself when the broker answers at once (as on loopback),
        // else later in the loop: the same message either way.
        const auto tls_failure_text = [&] {
            return "The TLS connection to " + broker_text(a) + " failed; its certificate does not verify" +
                   (settings_.ca_file.empty() ? " against the system's CAs"
                                              : " against the CA file \"" + settings_.ca_file + "\"") +
                   (c.last_error.empty() ? "." : " (" + c.last_error + ").");
        };
        const int started =
            mosquitto_connect_bind_async(c.client, a.host.c_str(), a.port, keep_alive_secs, bind_to);
        if (started == MOSQ_ERR_TLS) {
            end_of_round();
            note(ever_connected ? feed_state::reconnecting : feed_state::connecting, feed_problem::tls,
                 tls_failure_text());
            pause();
            continue;
        }
        if (started != MOSQ_ERR_SUCCESS) {
            if (another_family_left(feed_problem::unreachable)) {
                continue;
            }
            const std::string why =
                started == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(started);
            note(ever_connected ? feed_state::reconnecting : feed_state::connecting,
                 feed_problem::unreachable, "Cannot reach " + broker_text(a) + ": " + why + ".");
            pause();
            continue;
        }

        const clock::time_point attempt_started = clock::now();
        bool went_online = false;
        bool offline_sent = false;
        clock::time_point offline_deadline{};
        feed_problem problem = feed_problem::none;
        std::string problem_text;
        for (;;) {
            if (!went_online && c.connack >= 0) {
                if (!c.connected) {
                    problem = c.connack == 4 || c.connack == 5 ? feed_problem::credentials
                                                               : feed_problem::unreachable;
                    problem_text = connack_text(c.connack, a);
                    break;
                }
                went_online = true;
                ever_connected = true;
                reached_by = bind_to;
                // The library formats a log line for every packet it sends or takes while a log
                // callback is set; the error lines are wanted only for a connection that fails.
                mosquitto_log_callback_set(c.client, nullptr);
                end_of_round(); // a lost connection starts a new round, with this family first
                back_off = first_back_off;
                next_seq = queue_.front_seq(); // what was not taken goes out again, from the front
                mosquitto_publish(c.client, &c.status_mid, status.c_str(),
                                  static_cast<int>(sizeof online_text - 1), online_text, 1, true);
                note(feed_state::connected, feed_problem::none, {});
            }
            if (went_online && !offline_sent) {
                next_seq = std::max(next_seq, queue_.front_seq());
                while (c.in_flight.size() < send_window) {
                    const auto m = queue_.at(next_seq);
                    if (!m) {
                        break;
                    }
                    int mid = 0;
                    const int rc = mosquitto_publish(c.client, &mid, m->topic.c_str(),
                                                     static_cast<int>(m->payload.size()), m->payload.data(),
                                                     settings_.qos, false);
                    if (rc != MOSQ_ERR_SUCCESS) {
                        break;
                    }
                    if (std::erase(c.taken_early, mid) > 0) {
                        queue_.taken(next_seq++);
                    } else {
                        c.in_flight[mid] = next_seq++;
                    }
                }
                {
                    const std::lock_guard lock(mutex_);
                    if (queue_.size() == 0) {
                        changed_.notify_all();
                    }
                }
                if (flush_over()) {
                    c.status_taken = false;
                    mosquitto_publish(c.client, &c.status_mid, status.c_str(),
                                      static_cast<int>(sizeof offline_text - 1), offline_text, 1, true);
                    offline_sent = true;
                    offline_deadline = clock::now() + milliseconds(1000);
                }
            }
            if (offline_sent && (c.status_taken || clock::now() >= offline_deadline)) {
                mosquitto_disconnect(c.client);
                break;
            }
            if (!went_online && (stopping() || clock::now() - attempt_started >= connect_answer_time)) {
                if (!stopping()) {
                    problem = feed_problem::unreachable;
                    problem_text = broker_text(a) + " did not answer the connection in 5 s.";
                }
                break;
            }

            const int fd = mosquitto_socket(c.client);
            if (fd < 0) {
                problem = feed_problem::unreachable;
                problem_text = "The connection to " + broker_text(a) + " was lost.";
                break;
            }
            pollfd fds[2] = {
                {fd, static_cast<short>(POLLIN | (mosquitto_want_write(c.client) ? POLLOUT : 0)), 0},
                {wake_fd_, POLLIN, 0}};
            // Wakes for the socket, a new message or a stop; otherwise once a second for keep-alive
            // and the connection's deadline.
            ::poll(fds, 2, went_online && !offline_sent ? 1000 : 100);
            if ((fds[1].revents & POLLIN) != 0) {
                wake_pending_ = false;
                std::uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
            }
            // A connect that failed (refused, unreachable). Over TLS the library takes the refusal for
            // a handshake still under way, and the socket would report its hang-up again and again
            // until the connection's deadline.
            int connect_error = 0;
            if (!went_online && (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                socklen_t size = sizeof connect_error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &connect_error, &size);
            }
            int rc = MOSQ_ERR_SUCCESS;
            if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                rc = mosquitto_loop_read(c.client, 1);
            }
            if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(c.client)) {
                rc = mosquitto_loop_write(c.client, 1);
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop_misc(c.client);
            }
            if (rc == MOSQ_ERR_SUCCESS && !went_online && c.connack < 0 &&
                (connect_error != 0 || (fds[0].revents & POLLHUP) != 0)) {
                problem = feed_problem::unreachable;
                problem_text = "Cannot reach " + broker_text(a) + ": " +
                               (connect_error != 0 ? std::strerror(connect_error)
                                                   : "the connection was refused or closed") +
                               ".";
                break;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                if (c.connack > 0) {
                    continue; // the CONNACK's refusal is reported above
                }
                if (rc == MOSQ_ERR_TLS) {
                    problem = feed_problem::tls;
                    problem_text = tls_failure_text();
                } else if (rc == MOSQ_ERR_ERRNO) {
                    problem = feed_problem::unreachable;
                    problem_text = (went_online ? "The connection to " + broker_text(a) + " was lost: "
                                                : "Cannot reach " + broker_text(a) + ": ") +
                                   std::strerror(errno) + ".";
                } else {
                    problem = feed_problem::unreachable;
                    problem_text =
                        "The connection to " + broker_text(a) + " ended: " + mosquitto_strerror(rc) + ".";
                }
                break;
            }
        }
        if (offline_sent || stopping()) {
            break;
        }
        if (!went_online && another_family_left(problem)) {
            continue;
        }
        end_of_round();
        note(ever_connected ? feed_state::reconnecting : feed_state::connecting, problem, problem_text);
        pause();
    }
    note(feed_state::stopped, feed_problem::none, {});
}

} // namespace Brellan::feed

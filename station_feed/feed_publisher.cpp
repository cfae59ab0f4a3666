#include "station_feed/feed_publisher.h"

#include "station_feed/utf8_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/tcp.h>
#include <mosquitto.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Brellan::feed {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds first_back_off{250};
constexpr milliseconds longest_back_off{1000};
// A broker that accepts the TCP connection but gives no CONNACK in this time counts as unreachable.
constexpr milliseconds connect_answer_time{5000};
// A connection whose broker acknowledges none of the messages it has for this long is given up and
// made again, and what it had not acknowledged goes out again: a connection cut without a word (a
// cable, a broker host that died) looks like this, and TCP would take many minutes to say so.
constexpr milliseconds acknowledgement_time{10000};
constexpr int keep_alive_secs = 30;
// A broker sends a publisher only small packets: CONNACK and PUBACK of 4 bytes, PINGRESP of 2.
// libmosquitto reads any packet the broker announces, up to 256 MiB, into memory, so the feed counts
// what the library took from the connection beyond those answers (with room for a TLS record around
// each) and gives the connection up past this many bytes.
constexpr std::uint64_t accepted_packet_bytes = 64 * 1024;
constexpr std::uint64_t bytes_per_answer = 128;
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

// "5 s": a deadline as the feed's messages name it.
std::string seconds_text(milliseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// A wait between attempts: `back_off`, shortened by up to a quarter at random.
milliseconds jittered(milliseconds back_off) {
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<milliseconds::rep> quarter(0, back_off.count() / 4);
    return back_off - milliseconds(quarter(random));
}

// The bytes libmosquitto has read from the connection's socket: what the kernel received, less what
// still waits in its buffer. Read in that order, a byte that arrives in between makes the figure
// smaller, never larger. Nothing when the kernel does not say.
std::optional<std::uint64_t> bytes_taken(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return std::nullopt;
    }
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
        return std::nullopt;
    }
    return info.tcpi_bytes_received - static_cast<std::uint64_t>(waiting);
}

// Whether the other end reset a connection after data went out on it: the kernel has closed the
// socket of an established connection. The library may have taken the socket's error already, in a
// TLS handshake step of its own that only says "try again".
bool reset_after_data(int fd) {
    constexpr unsigned char closed = 7; // TCP_CLOSE in the kernel's numbering of TCP states
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           size >= offsetof(tcp_info, tcpi_data_segs_out) + sizeof info.tcpi_data_segs_out &&
           info.tcpi_state == closed && info.tcpi_data_segs_out > 0;
}

// What OpenSSL saw of one attempt's TLS handshake.
struct tls_outcome {
    long verify_error = X509_V_OK; // the first fault found in the broker's certificate chain
    bool done = false;             // the handshake completed
};

tls_outcome* outcome_of(const SSL* ssl) {
    return static_cast<tls_outcome*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

int note_verify_fault(int ok, X509_STORE_CTX* store) {
    if (ok == 0) {
        const auto* ssl =
            static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (tls_outcome* outcome = ssl != nullptr ? outcome_of(ssl) : nullptr;
            outcome != nullptr && outcome->verify_error == X509_V_OK) {
            outcome->verify_error = X509_STORE_CTX_get_error(store);
        }
    }
    return ok;
}

void note_handshake_done(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
        if (tls_outcome* outcome = outcome_of(ssl)) {
            outcome->done = true;
        }
    }
}

using ssl_context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// The TLS set-up of one attempt, made here rather than by libmosquitto so that the feed knows why a
// handshake failed: the broker's certificate verified against the CA file, else against the system's
// CAs where OpenSSL finds them (the file SSL_CERT_FILE and the hashed folder SSL_CERT_DIR name, else
// its own defaults: /etc/ssl/certs on Debian), and issued for the host name (or address) of the URL.
// Nothing when OpenSSL cannot make it.
ssl_context tls_context(const feed_settings& s, tls_outcome* outcome, std::string& why) {
    ssl_context ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) {
        why = "TLS could not be set up.";
        return ctx;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (!s.ca_file.empty()) {
        if (SSL_CTX_load_verify_locations(ctx.get(), s.ca_file.c_str(), nullptr) != 1) {
            ERR_clear_error();
            why = "The CA file \"" + s.ca_file + "\" holds no certificate in PEM form.";
            return ssl_context(nullptr, SSL_CTX_free);
        }
    } else {
        SSL_CTX_set_default_verify_paths(ctx.get());
        ERR_clear_error(); // a default place that does not exist is no error
    }
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    in6_addr address{};
    const bool literal = ::inet_pton(AF_INET, s.broker.host.c_str(), &address) == 1 ||
                         ::inet_pton(AF_INET6, s.broker.host.c_str(), &address) == 1;
    if ((literal ? X509_VERIFY_PARAM_set1_ip_asc(param, s.broker.host.c_str())
                 : X509_VERIFY_PARAM_set1_host(param, s.broker.host.c_str(), s.broker.host.size())) != 1) {
        why = "TLS could not be set up for the host name \"" + s.broker.host + "\".";
        return ssl_context(nullptr, SSL_CTX_free);
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, note_verify_fault);
    SSL_CTX_set_info_callback(ctx.get(), note_handshake_done);
    SSL_CTX_set_app_data(ctx.get(), outcome);
    return ctx;
}

// What is wrong with a certificate, as the end of "its certificate does not verify: ...".
std::string certificate_fault(long error, const feed_settings& s) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "not valid yet";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "issued for another host name than " + s.broker.host;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return s.ca_file.empty() ? "unknown CA (none of the system's CAs)"
                                 : "unknown CA (not the CA file \"" + s.ca_file + "\")";
    default:
        return X509_verify_cert_error_string(error);
    }
}

// libmosquitto's texts end with a full stop; a sentence of ours that quotes one supplies its own.
std::string without_full_stop(std::string text) {
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// The OpenSSL error code in one of libmosquitto's error lines ("OpenSSL Error[0]: error:0A000126:...").
std::optional<unsigned long> openssl_error(const std::string& line) {
    const auto at = line.find("error:");
    unsigned long code = 0;
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "error:%lx:", &code) != 1) {
        return std::nullopt;
    }
    return code;
}

} // namespace

// One connection attempt's libmosquitto client and what its callbacks report.
struct feed_publisher::connection {
    mosquitto* client = nullptr;
    bool tls = false;
    int qos = 1;
    bool connected = false;
    int connack = -1;                                 // the broker's answer, -1 before it
    std::unordered_map<int, std::uint64_t> in_flight; // message id -> sequence number
    // At QoS 0 the library reports a message as sent from inside mosquitto_publish(), before its id
    // is known here: such ids are kept until the call returns.
    std::vector<int> taken_early;
    int status_mid = -1; // the "online"/"offline" message while it is not acknowledged
    bool status_taken = false;
    std::uint64_t answers = 0;  // acknowledgements the broker sent (PUBACK)
    std::uint64_t progress = 0; // messages the library finished with: acknowledged, or at QoS 0 written
    std::vector<std::string> error_lines; // libmosquitto's error lines (OpenSSL's reasons for a TLS failure)
    tls_outcome handshake;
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

void feed_publisher::publish(std::string topic, std::string payload, bool retained) {
    queue_.push(feed_message{std::move(topic), std::move(payload), retained});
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
    bool report = false;
    {
        const std::lock_guard lock(mutex_);
        status_.state = state;
        if (problem != feed_problem::none) {
            status_.problem = problem;
            status_.problem_text = text;
            report = text != reported_;
            reported_ = text;
        }
        if (state == feed_state::connected || problem != feed_problem::none) {
            status_.attempted = true;
        }
    }
    changed_.notify_all();
    if (report && settings_.on_problem) {
        settings_.on_problem(problem, text);
    }
}

void feed_publisher::clear_problem() {
    const std::lock_guard lock(mutex_);
    status_.problem = feed_problem::none;
    status_.problem_text.clear();
    reported_.clear();
}

namespace {

std::string broker_text(const broker_address& a) {
    return "the MQTT broker at " + url_text(a);
}

// The same at the start of a sentence.
std::string broker_subject(const broker_address& a) {
    return "The MQTT broker at " + url_text(a);
}

std::string connack_text(int rc, const broker_address& a) {
    switch (rc) {
    case 1:
        return broker_subject(a) + " refused the connection: it does not take MQTT 3.1.1 (CONNACK 1, "
                                   "unacceptable protocol version).";
    case 2:
        return broker_subject(a) + " refused the connection: it rejected the client identifier (CONNACK 2).";
    case 3:
        return broker_subject(a) + " refused the connection: it is unavailable for now (CONNACK 3).";
    case 4:
        return "The user name or password was refused by " + broker_text(a) + ".";
    case 5: // Mosquitto 2 answers a wrong password so
        return "The user name or password was refused by " + broker_text(a) + " (not authorised).";
    default:
        return broker_subject(a) +
               " refused the connection with an answer that MQTT 3.1.1 does not define (CONNACK " +
               std::to_string(rc) + ").";
    }
}

struct failure {
    feed_problem problem;
    std::string text;
};

// Why a TLS connection ended before its handshake was through. Only a certificate that did not verify
// is for good; a handshake that the broker (or something between) cut is tried again. `socket_error`
// is the error the socket reported, 0 for none.
failure tls_failure(const tls_outcome& handshake, const std::vector<std::string>& error_lines,
                    int socket_error, const feed_settings& s) {
    const broker_address& a = s.broker;
    if (handshake.verify_error != X509_V_OK) {
        return {feed_problem::tls, "The TLS connection to " + broker_text(a) +
                                       " failed: its certificate does not verify: " +
                                       certificate_fault(handshake.verify_error, s) + "."};
    }
    const std::string reset = "The connection to " + broker_text(a) + " was reset during the TLS handshake.";
    const std::string closed = broker_subject(a) + " closed the connection during the TLS handshake.";
    if (socket_error == ECONNRESET) {
        return {feed_problem::unreachable, reset};
    }
    if (socket_error != 0) {
        return {feed_problem::unreachable,
                "Cannot reach " + broker_text(a) + ": " + std::strerror(socket_error) + "."};
    }
    for (const auto& line : error_lines) {
        const auto code = openssl_error(line);
        if (!code) {
            continue;
        }
        if (ERR_SYSTEM_ERROR(*code)) {
            const int e = ERR_GET_REASON(*code);
            return {feed_problem::unreachable, e == ECONNRESET ? reset
                                                               : "The TLS handshake with " + broker_text(a) +
                                                                     " failed: " + std::strerror(e) + "."};
        }
        if (ERR_GET_LIB(*code) == ERR_LIB_SSL &&
            ERR_GET_REASON(*code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            return {feed_problem::unreachable, closed};
        }
        const char* reason = ERR_reason_error_string(*code);
        return {feed_problem::unreachable, "The TLS handshake with " + broker_text(a) +
                                               " failed: " + (reason != nullptr ? reason : line) + "."};
    }
    return {feed_problem::unreachable, closed};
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
        changed_.wait_for(lock, jittered(back_off), [&] { return stop_requested_; });
        back_off = std::min(back_off * 2, longest_back_off);
    };
    const auto for_good = [](feed_problem p) {
        return p == feed_problem::credentials || p == feed_problem::tls || p == feed_problem::settings;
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
        const feed_state waiting_state = ever_connected ? feed_state::reconnecting : feed_state::connecting;

        connection c;
        c.queue = &queue_;
        c.tls = a.tls;
        c.qos = settings_.qos;
        c.client = mosquitto_new(nullptr, true, &c);
        if (c.client == nullptr) {
            end_of_round();
            note(waiting_state, feed_problem::unreachable, "The MQTT client could not be made.");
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
            ++self->progress;
            if (mid == self->status_mid) {
                self->status_taken = true;
                self->status_mid = -1;
                ++self->answers;
                return;
            }
            if (self->qos == 1) {
                ++self->answers;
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
                static_cast<connection*>(obj)->error_lines.emplace_back(text);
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
            std::string why;
            const ssl_context ctx = tls_context(settings_, &c.handshake, why);
            // The library keeps a reference of its own to the context.
            if (!ctx ||
                mosquitto_int_option(c.client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS ||
                mosquitto_void_option(c.client, MOSQ_OPT_SSL_CTX, ctx.get()) != MOSQ_ERR_SUCCESS) {
                note(waiting_state, feed_problem::settings,
                     why.empty() ? "TLS could not be set up for " + broker_text(a) + "." : why);
                break;
            }
        }

        // Why an attempt ended before the broker's CONNACK, `rc` being libmosquitto's answer and
        // `socket_error` what the socket reported (0: nothing).
        const auto failed_before_connack = [&](int rc, int socket_error) -> failure {
            if (c.tls && !c.handshake.done &&
                (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_CONN_LOST ||
                 socket_error != 0 || c.handshake.verify_error != X509_V_OK)) {
                return tls_failure(c.handshake, c.error_lines, socket_error, settings_);
            }
            if (socket_error != 0) {
                return {feed_problem::unreachable,
                        "Cannot reach " + broker_text(a) + ": " + std::strerror(socket_error) + "."};
            }
            if (rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_SUCCESS) {
                return {feed_problem::unreachable,
                        "Cannot reach " + broker_text(a) + ": the connection was refused or closed."};
            }
            return {feed_problem::unreachable, "Cannot reach " + broker_text(a) + ": " +
                                                   without_full_stop(mosquitto_strerror(rc)) + "."};
        };

        const int started =
            mosquitto_connect_bind_async(c.client, a.host.c_str(), a.port, keep_alive_secs, bind_to);
        if (started != MOSQ_ERR_SUCCESS) {
            const int e = errno;
            const failure f = failed_before_connack(started, started == MOSQ_ERR_ERRNO ? e : 0);
            if (!for_good(f.problem) && another_family_left(f.problem)) {
                continue;
            }
            end_of_round();
            note(waiting_state, f.problem, f.text);
            if (for_good(f.problem)) {
                break;
            }
            pause();
            continue;
        }

        const clock::time_point attempt_started = clock::now();
        bool went_online = false;
        bool offline_sent = false;
        clock::time_point offline_deadline{};
        clock::time_point online_since{};
        // What the library had read from the socket when the CONNACK came (the TLS handshake, the
        // CONNACK); the progress counted when the wait for more began.
        std::optional<std::uint64_t> taken_at_connack;
        std::uint64_t progress_seen = 0;
        bool answered = false; // the broker acknowledged a message on this connection
        clock::time_point answer_awaited_since{};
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
                online_since = clock::now();
                answer_awaited_since = online_since;
                if (const int fd = mosquitto_socket(c.client); fd >= 0) {
                    taken_at_connack = bytes_taken(fd);
                }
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
                                                     settings_.qos, m->retained);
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
                    problem_text = broker_subject(a) +
                                   (c.tls && !c.handshake.done ? " did not complete the TLS handshake in "
                                                               : " did not answer the connection in ") +
                                   seconds_text(connect_answer_time) + ".";
                }
                break;
            }
            if (went_online) {
                // The first acknowledgement ends the problem that came before this connection.
                if (!answered && c.answers > 0) {
                    answered = true;
                    clear_problem();
                }
                const bool awaited = !c.in_flight.empty() || c.status_mid >= 0;
                if (c.progress != progress_seen || !awaited) {
                    progress_seen = c.progress;
                    answer_awaited_since = clock::now();
                } else if (!offline_sent && clock::now() - answer_awaited_since >= acknowledgement_time) {
                    problem = feed_problem::unreachable;
                    problem_text = broker_subject(a) + " took messages but acknowledged none of them in " +
                                   seconds_text(acknowledgement_time) + ".";
                    break;
                }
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
            // and the connection's deadlines.
            ::poll(fds, 2, went_online && !offline_sent ? 1000 : 100);
            if ((fds[1].revents & POLLIN) != 0) {
                // Read first, then clear: a wake-up that came between clearing and reading would be
                // read away with the flag left set, and no later publish() would wake this thread
                // again (its messages would wait for the next acknowledgement or the poll's second).
                std::uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
                wake_pending_ = false;
            }
            // A connect that failed (refused, unreachable, reset). Over TLS the library takes the
            // refusal for a handshake still under way, and the socket would report its hang-up again
            // and again until the connection's deadline.
            int connect_error = 0;
            if (!went_online && (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                socklen_t size = sizeof connect_error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &connect_error, &size);
                if (connect_error == 0 && reset_after_data(fd)) {
                    connect_error = ECONNRESET;
                }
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
            const int loop_errno = errno;
            if (went_online && taken_at_connack && (fds[0].revents & POLLIN) != 0) {
                const auto pings = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(clock::now() - online_since).count() /
                        keep_alive_secs +
                    1);
                const auto taken = bytes_taken(fd);
                if (taken && *taken > *taken_at_connack + accepted_packet_bytes +
                                          bytes_per_answer * (c.answers + pings)) {
                    problem = feed_problem::unreachable;
                    problem_text = broker_subject(a) + " sent a packet larger than the feed accepts (" +
                                   std::to_string(accepted_packet_bytes / 1024) + " KiB).";
                    break;
                }
            }
            if (rc == MOSQ_ERR_SUCCESS && !went_online && c.connack < 0 &&
                (connect_error != 0 || (fds[0].revents & POLLHUP) != 0)) {
                const failure f = failed_before_connack(rc, connect_error);
                problem = f.problem;
                problem_text = f.text;
                break;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                if (c.connack > 0) {
                    continue; // the CONNACK's refusal is reported above
                }
                if (!went_online) {
                    const failure f = failed_before_connack(rc, connect_error != 0     ? connect_error
                                                                : rc == MOSQ_ERR_ERRNO ? loop_errno
                                                                                       : 0);
                    problem = f.problem;
                    problem_text = f.text;
                } else if (rc == MOSQ_ERR_CONN_LOST) {
                    problem = feed_problem::unreachable;
                    problem_text = "The connection to " + broker_text(a) + " was lost.";
                } else if (rc == MOSQ_ERR_ERRNO) {
                    problem = feed_problem::unreachable;
                    problem_text = "The connection to " + broker_text(a) +
                                   " was lost: " + std::strerror(loop_errno) + ".";
                } else {
                    problem = feed_problem::unreachable;
                    problem_text = "The connection to " + broker_text(a) +
                                   " ended: " + without_full_stop(mosquitto_strerror(rc)) + ".";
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
        if (for_good(problem)) {
            break;
        }
        pause();
    }
    note(feed_state::stopped, feed_problem::none, {});
}

} // namespace Brellan::feed

/*
 * Turns a broker URL into host, port and TLS flag, and turns such an address back into text.
 * Parsing strips the scheme, which sets the default port, then splits host from port along a
 * bracketed or a plain path; both paths meet again at the port check. The first rule broken ends
 * the parse with its sentence, so a caller gets either a complete address or a reason.
 */
#include "station_feed/broker_address.h"

#include <cctype>

namespace Brellan::feed {

namespace {

bool host_character(char c) {
    // std::isalnum is undefined for negative values, which a plain char above 0x7f can have.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_';
}

} // namespace

std::variant<broker_address, std::string> parse_broker_url(std::string_view url) {
    broker_address a;
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        a.tls = true;
        a.port = 8883;
    } else {
        return std::string("The broker URL must begin with mqtt:// or mqtts://.");
    }
    // One closing slash is tolerated; a second one is still there for the next check to refuse.
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    // Comes before the split at the colon, so "user:pw@host" gets this message and not one about
    // its port.
    if (rest.find_first_of("@/?") != std::string_view::npos) {
        return std::string(
            "The broker URL may hold only a host and a port: user names, passwords and paths do "
            "not belong in it.");
    }
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::string("The broker URL has an IPv6 address without its closing bracket.");
        }
        // The host is kept without brackets: "[::1]:1883" has close = 4, giving "::1" here and
        // ":1883" in after.
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return std::string("The broker URL has text after the host that is not a port.");
        }
        port = after.empty() ? after : after.substr(1);
        for (const char c : host) {
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') {
                return std::string("The broker URL's IPv6 address is not valid.");
            }
        }
        if (host.empty()) {
            return std::string("The broker URL names no host.");
        }
        // Must be caught here, since further down an empty port means that none was given and the
        // scheme's default stays.
        if (after.starts_with(':') && port.empty()) {
            return std::string("The broker URL's port is empty.");
        }
    } else {
        const auto colon = rest.find(':');
        // Without a colon, substr takes npos as its length and the host is all of rest.
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return std::string("The broker URL's port is empty.");
            }
        }
        if (host.empty()) {
            return std::string("The broker URL names no host.");
        }
        for (const char c : host) {
            if (!host_character(c)) {
                return std::string(
                    "The broker URL's host name may hold letters, digits, '-', '_' and '.' only "
                    "(user names and paths do not belong in it).");
            }
        }
    }
    if (!port.empty()) {
        int value = 0;
        for (const char c : port) {
            // Testing value before it grows keeps it at 655359 or less, so a long run of digits
            // cannot overflow the int.
            if (std::isdigit(static_cast<unsigned char>(c)) == 0 || value > 65535) {
                return std::string("The broker URL's port is not a number from 1 to 65535.");
            }
            value = value * 10 + (c - '0');
        }
        // Catches 0, and numbers such as 70000 that pass the limit only with their last digit.
        if (value < 1 || value > 65535) {
            return std::string("The broker URL's port is not a number from 1 to 65535.");
        }
        a.port = value;
    }
    a.host = std::string(host);
    return a;
}

std::string url_text(const broker_address& a) {
    // The plain path refuses a colon in a host, so one found in a parsed address means it came in
    // brackets and needs them again before the port.
    const bool ipv6 = a.host.find(':') != std::string::npos;
    return std::string(a.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" + a.host + "]" : a.host) + ":" +
           std::to_string(a.port);
}

} // namespace Brellan::feed

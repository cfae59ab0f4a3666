// Where the feed publishes: a broker URL, "mqtt://host[:port]" (plain, port 1883 by default) or
// "mqtts://host[:port]" (TLS, 8883), with an IPv6 address in brackets ("mqtt://[::1]:1883").
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace Brellan::feed {

struct broker_address {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// The address, or the reason why the text is no broker URL (a sentence naming what is wrong).
std::variant<broker_address, std::string> parse_broker_url(std::string_view url);

// "mqtt://host:port" again, for messages.
std::string url_text(const broker_address& a);

} // namespace Brellan::feed

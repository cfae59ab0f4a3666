// brellan-cli's station feed: --mqtt and its options for read, capture and peaks. The broker is given
// a second before any meter is measured, so that a URL that does not parse, refused credentials or a
// certificate that does not verify end the command at once (exit status 1); a broker that is not
// reachable yet, or has not answered, is waited for while the command measures, its messages kept in
// order. A problem that arises later is said on standard error once. At the end the command waits up
// to 15 s for the broker to take every message, and names why some were not delivered.
#pragma once

#include "cli/cli_commands.h"
#include "station_feed/feed_publisher.h"

#include <memory>
#include <optional>

namespace CLI {
class App;
}

namespace Brellan::cli {

void add_feed_options(CLI::App& app, options& o);

// Where the command's messages go: nothing without --mqtt.
struct feed_start {
    bool failed = false; // the feed cannot work: the message is on standard error
    std::unique_ptr<feed::feed_publisher> publisher;
};
feed_start start_feed(const context& ctx);

// Waits for the broker to take what is waiting and stops the feed. False (after a message on
// standard error) when messages were not delivered or dropped.
bool finish_feed(const context& ctx, feed::feed_publisher* publisher);

} // namespace Brellan::cli

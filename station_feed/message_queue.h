// The feed's waiting messages, in the order they were published, each with a sequence number. The
// measuring thread appends; the feed's thread hands them to the connection and removes each once the
// broker has taken it (at QoS 1 its acknowledgement, at QoS 0 the write to the socket), so that after
// a lost connection everything not yet taken goes out again from the front. Beyond the limit the
// oldest are dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Brellan::feed {

struct feed_message {
    std::string topic;
    std::string payload;
    bool retained = false; // the broker keeps it for subscribers that come later
};

class message_queue {
public:
    explicit message_queue(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

    // Appends; drops the oldest message when the queue is full.
    void push(feed_message m);

    // The message with sequence number `seq`, or none when it was removed or not yet appended.
    std::shared_ptr<const feed_message> at(std::uint64_t seq) const;
    // Marks `seq` as taken by the broker; the front leaves the queue as far as it is taken.
    void taken(std::uint64_t seq);

    std::uint64_t front_seq() const; // the oldest message still waiting (== end_seq() when empty)
    std::uint64_t end_seq() const;   // the number the next message gets
    std::size_t size() const;
    std::uint64_t dropped() const;

private:
    struct entry {
        std::uint64_t seq;
        std::shared_ptr<const feed_message> message;
        bool taken = false;
    };
    mutable std::mutex mutex_;
    std::deque<entry> entries_;
    std::uint64_t next_seq_ = 0;
    std::uint64_t dropped_ = 0;
    std::size_t limit_;
};

} // namespace Brellan::feed

/*
 * Keeps the waiting messages in a deque whose sequence numbers have no gaps, since push() numbers
 * and appends under one lock and entries leave only at the front. A number therefore becomes an
 * index by subtracting the front's number. Each method locks on its own, so a number from
 * front_seq() may be gone when at() is called.
 */
#include "station_feed/message_queue.h"

namespace Brellan::feed {

void message_queue::push(feed_message m) {
    auto message = std::make_shared<const feed_message>(std::move(m));
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= limit_) {
        entries_.pop_front();
        ++dropped_;
    }
    entries_.push_back(entry{next_seq_++, std::move(message)});
}

std::shared_ptr<const feed_message> message_queue::at(std::uint64_t seq) const {
    const std::lock_guard lock(mutex_);
    if (entries_.empty() || seq < entries_.front().seq || seq >= next_seq_) {
        return nullptr;
    }
    return entries_[seq - entries_.front().seq].message;
}

void message_queue::taken(std::uint64_t seq) {
    const std::lock_guard lock(mutex_);
    if (entries_.empty() || seq < entries_.front().seq || seq >= next_seq_) {
        return;
    }
    // Messages may be taken out of order: with 5, 6 and 7 waiting, taking 6 only marks it, and
    // taking 5 then removes both.
    entries_[seq - entries_.front().seq].taken = true;
    while (!entries_.empty() && entries_.front().taken) {
        entries_.pop_front();
    }
}

std::uint64_t message_queue::front_seq() const {
    const std::lock_guard lock(mutex_);
    return entries_.empty() ? next_seq_ : entries_.front().seq;
}

std::uint64_t message_queue::end_seq() const {
    const std::lock_guard lock(mutex_);
    return next_seq_;
}

std::size_t message_queue::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t message_queue::dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace Brellan::feed

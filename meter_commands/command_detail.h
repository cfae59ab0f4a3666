// Pieces of the command operations that tests need to reach with shorter waits than the program's
// own. Not for the window: it calls the zorvik_interface members.
#pragma once

#include "meter_link/zorvik_interface.h"

#include <array>
#include <chrono>
#include <string_view>

namespace Brellan::command_detail {

// The shared pattern of a one-command operation: find the meter (-994 when it is not registered),
// send `command` as a whole command awaiting its reply, return the reply's value.
double send_fixed_command(zorvik_interface& link, std::string_view meter_id, std::string_view command);

// How long getflash goes on polling while the meter reports no summary: the longest reply wait of a
// capture command, so a meter still capturing has had all the time a capture can take.
inline constexpr std::chrono::milliseconds getflash_poll_limit{80000};

// getflash on record `index` with a given polling limit; after `poll_limit` of polls without a
// summary the result is -995 (reply time-out) and the outputs are untouched.
double getflash_polling(zorvik_interface& link, int index, const std::array<double*, 5>& out,
                        std::chrono::milliseconds poll_limit);

// For the operations that send one command to several meters, all but the last without waiting:
// a meter that appears twice in one list (two meters holding one friendly name are both found as
// the first of them) still has its busy flag set from the send without waiting, and the retrying
// send would wait for it for ever. Before each send, this releases the flag that this same pass set.
class multi_send_guard {
public:
    explicit multi_send_guard(zorvik_interface& link) : link_(link) {}
    void before_send(int index);
    void sent_without_waiting(int index);

private:
    zorvik_interface& link_;
    std::array<bool, zorvik_interface::max_meters> left_busy_{};
};

} // namespace Brellan::command_detail

// Pieces of the command operations that tests need to reach with shorter waits than the program's
// own. Not for the window: it calls the zorvik_interface members.
#pragma once

#include "meter_link/zorvik_interface.h"

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// For the operations that send one command to several meters: calls `send(index, last)` for every
// meter of the list in order, `last` true only for the last one (the others are sent without
// waiting, so they start together). Returns -994 at the first meter id that is not registered
// (the meters before it have had their command), else 0; every busy flag is cleared on both exits,
// since a send without waiting leaves its serial port's flag set.
double send_to_each(zorvik_interface& link, const std::vector<std::string>& meter_id,
                    const std::function<void(int index, bool last)>& send);

} // namespace Brellan::command_detail

// --reconnect of read and capture --repeat: a meter that is unplugged is lost instead of ending the
// command, and is taken back when it returns. What the user is told, on the error stream, once per
// change: "<meter id>: connection lost" and "<meter id>: reconnected". profile uses the first half
// only: it ends at a loss, naming the meter, and never looks for it.
#pragma once

#include "meter_link/zorvik_interface.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace Brellan::cli {

class lost_meter_reports {
public:
    lost_meter_reports(zorvik_interface& link, bool on) : link_(link), on_(on) {
        link_.set_reconnect_lost_meters(on);
    }
    bool on() const { return on_; }

    // Says which meters were lost since the last call, then looks for the lost ones and says which
    // came back.
    void update(std::ostream& err) {
        if (!on_) {
            return;
        }
        report_losses(err);
        for (const std::string& id : link_.look_for_lost_meters()) {
            said_lost_.erase(std::remove(said_lost_.begin(), said_lost_.end(), id), said_lost_.end());
            err << id << ": reconnected\n";
        }
        err.flush();
    }

    // Says which meters were lost since the last call; true when a meter is lost now.
    bool report_losses(std::ostream& err) {
        if (!on_) {
            return false;
        }
        const std::vector<std::string> lost = link_.lost_meter_ids();
        for (const std::string& id : lost) {
            if (std::find(said_lost_.begin(), said_lost_.end(), id) == said_lost_.end()) {
                said_lost_.push_back(id);
                err << id << ": connection lost\n";
            }
        }
        err.flush();
        return !lost.empty();
    }

    // Whether every one of `ids` is lost: then there is nothing to measure until one returns.
    bool all_lost(const std::vector<std::string>& ids) const {
        return on_ && !ids.empty() && std::all_of(ids.begin(), ids.end(), [this](const std::string& id) {
                   return link_.is_lost(id);
               });
    }

private:
    zorvik_interface& link_;
    bool on_;
    std::vector<std::string> said_lost_;
};

} // namespace Brellan::cli

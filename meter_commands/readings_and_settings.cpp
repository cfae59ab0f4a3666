// Readings and settings: the operations that send one fixed command (or a query and a setting) and
// return the number the meter answers with.
#include "meter_commands/command_detail.h"
#include "meter_commands/command_text.h"

#include <array>
#include <cstddef>
#include <string>

namespace Brellan {

namespace command_detail {

double send_fixed_command(zorvik_interface& link, std::string_view meter_id, std::string_view command) {
    const int index = link.find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    std::string reply;
    return link.sendZORVIKcmd(index, whole_command, false, true, command, reply);
}

double send_to_each(zorvik_interface& link, const std::vector<std::string>& meter_id,
                    const std::function<void(int index, bool last)>& send) {
    // A meter that appears twice in one list (two meters holding one friendly name are both found
    // as the first of them) still has its busy flag set from the send without waiting, and the
    // retrying send would wait for it for ever: before each send, the flag that this same pass
    // left set is released. Only this pass can have set it: the other thread reads nothing under
    // the live-reading pause, and the meter's unread reply is drained before the next command.
    std::array<bool, zorvik_interface::max_meters> left_busy{};
    for (std::size_t k = 0; k < meter_id.size(); ++k) {
        const int index = link.find_meter(meter_id[k]);
        if (index < 0) {
            link.clear_all_busy_flags();
            return result_code::not_registered;
        }
        const auto at = static_cast<std::size_t>(index);
        if (left_busy[at]) {
            link.ZORVIKBusy[static_cast<std::size_t>(link.zorvik[at].com_port_number)] = false;
        }
        const bool last = k + 1 == meter_id.size();
        send(index, last);
        left_busy[at] = !last;
    }
    link.clear_all_busy_flags();
    return 0;
}

} // namespace command_detail

using command_detail::send_fixed_command;

double zorvik_interface::send_zorvik_cmd(std::string_view meter_id, std::string_view cmdstring,
                                         std::string& retstring) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return 1.0;
    }
    return sendZORVIKcmd(index, whole_command, false, true, cmdstring, retstring);
}

double zorvik_interface::getcurrent(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "gc");
}
double zorvik_interface::getvoltage(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getvoltage");
}
double zorvik_interface::getlightlevel(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getirradiance");
}
double zorvik_interface::gettrans(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "gettrans");
}
double zorvik_interface::getod(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getod");
}
double zorvik_interface::getchiptemp(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "gettemp");
}
double zorvik_interface::getambienttemp(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getambienttemp");
}
double zorvik_interface::set0vbias(std::string_view meter_id) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    const auto settings = lock_settings(index);
    const double result = send_fixed_command(*this, meter_id, "set0vbias");
    if (result == 0) {
        remember_bias(meter_id, false);
    }
    return result;
}
double zorvik_interface::set5vbias(std::string_view meter_id) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    const auto settings = lock_settings(index);
    const double result = send_fixed_command(*this, meter_id, "set5vbias");
    if (result == 0) {
        remember_bias(meter_id, true);
    }
    return result;
}
double zorvik_interface::getbias(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getbias");
}
double zorvik_interface::setambientlevel(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "setambientlevel");
}
double zorvik_interface::clearambientlevel(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "clearambientlevel");
}
double zorvik_interface::setuserdark(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "setuserdark");
}
double zorvik_interface::useuserdark(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "useuserdark");
}
double zorvik_interface::getfeedbackresnumber(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getfeedbackresnumber");
}
double zorvik_interface::getgeneration(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getgeneration");
}
double zorvik_interface::set100perc(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "set100perc");
}
double zorvik_interface::get100perc(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "get100perc");
}
double zorvik_interface::getirrthresholdlow(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getirrthresholdlow");
}
double zorvik_interface::getvoltagestage(std::string_view meter_id) {
    return send_fixed_command(*this, meter_id, "getvoltagestage");
}

double zorvik_interface::setuserdark_all(const meter_id_list& meter_id) {
    if (!meter_id) {
        return 0.0;
    }
    // Every meter but the last is started without waiting, so that all of them record their dark
    // level at about the same time; the wait for the last bounds the others.
    std::string reply;
    return command_detail::send_to_each(*this, *meter_id, [&](int index, bool last) {
        sendZORVIKcmd(index, whole_command, false, last, "setuserdark", reply);
    });
}

double zorvik_interface::usefeedbackres(std::string_view meter_id, int res_no, bool get_only, bool force,
                                        bool save_to_flash) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    std::string reply;
    if (get_only) {
        return sendZORVIKcmd(index, whole_command, false, true, "usefeedbackres", reply);
    }
    const auto settings = lock_settings(index);
    if (!force) {
        const double in_use = sendZORVIKcmd(index, whole_command, false, true, "usefeedbackres", reply);
        if (in_use == res_no) {
            record_feedback_resistor(index, res_no);
            return 0.0;
        }
    }
    // The record follows the request even when the meter then refuses it.
    record_feedback_resistor(index, res_no);
    return sendZORVIKcmd(index, whole_command, false, true,
                         command_text::usefeedbackres_command(res_no, save_to_flash), reply);
}

double zorvik_interface::setirrthresholdlow(std::string_view meter_id, double light_level, bool force) {
    const int index = find_meter(meter_id);
    if (index < 0) {
        return result_code::not_registered;
    }
    std::string reply;
    if (!force) {
        const double present = sendZORVIKcmd(index, whole_command, false, true, "getirrthresholdlow", reply);
        if (command_text::within_relative_tolerance(present, light_level)) {
            return 0.0;
        }
    }
    return sendZORVIKcmd(index, whole_command, false, true,
                         command_text::setirrthresholdlow_command(light_level), reply);
}

} // namespace Brellan

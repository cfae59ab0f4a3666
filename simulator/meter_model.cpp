/*
 * Turns one command line at a time into reply lines that become due at set moments, as a light
 * meter would answer. handle_command logs the line, applies the configured faults and passes the
 * rest to execute, which either returns one reply text or queues its own replies and sets
 * answered. Replies wait in pending_, sorted by due time, until the caller collects them through
 * next_due and take_due. The light is a function of time, so captures and peak streams are
 * computed in full as soon as their trigger time is known, and their results are held back until
 * the measuring window has passed.
 */
#include "simulator/meter_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace zsim {
namespace {

using namespace std::chrono_literals;

// Counted in bytes: a name of 49 is stored, one of 50 is answered with "-1".
constexpr std::size_t max_friendly_name = 49;
constexpr std::size_t over_long_length = 250;
constexpr int max_log_samples = 4096;
constexpr int min_log_interval_us = 20;
// Used three times: as the length of the flash's linear rise, as the decay constant of its tail,
// and in start_capture, which inverts the rise to find the trigger time. Changing the shape in
// flash_current means changing that inversion too.
constexpr double flash_rise_fraction = 0.1;
constexpr double flash_plateau_end = 0.7;
constexpr double pulse_edge_s = 30e-6;
constexpr double peak_fine_step_s = 50e-6;
// Ten steps of 50 us on each side put fine points up to 0.5 ms from the trigger, which lies inside
// the 1 ms of pre-trigger time.
constexpr int peak_fine_points_each_side = 10;
constexpr double peak_coarse_step_s = 5e-3;
constexpr double peak_pre_trigger_s = 1e-3;
// Equal to the pre-trigger time, so a window that starts 1 ms before the earliest usable edge does
// not begin before the command arrived.
constexpr double peak_arming_s = 1e-3;
constexpr double full_scale_volts = 2.5;

// Numbers go out in the C locale's form whatever locale the host process has set (a Qt program
// sets the user's), so they are written with to_chars rather than printf.
std::string fmt_e(double v, int precision) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
    return std::string(buf, r.ptr);
}

std::string fmt_f(double v, int precision) {
    // Fixed notation writes the largest double with 309 digits before the point, so this buffer
    // has to be far longer than the one for scientific notation.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return std::string(buf, r.ptr);
}

// Accepts leading blanks and one plus sign, which from_chars itself rejects, and requires the
// whole rest to be a finite number: "1.5x", "inf" and "nan" fail. On failure v may already have
// been overwritten, so it counts only when the result is true.
bool parse_double(std::string_view s, double& v) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// The whole word must be an integer that fits, so "2.0" and "3a" are refused.
bool parse_int(std::string_view s, int& v) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Runs of spaces count as one separator and spaces at either end yield no empty words. Tabs do not
// separate.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        if (j > i)
            words.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

double seconds(sim_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

sim_clock::duration from_seconds(double s) {
    return std::chrono::duration_cast<sim_clock::duration>(std::chrono::duration<double>(s));
}

const std::string unknown_command = "-999 unknown command";

} // namespace

// Higher numbers are more sensitive. Any other number, including the 0 that stands for
// auto-ranging, gives 0.0, so callers put a real resistor in its place before they compare or
// divide.
double full_scale_current(int resistor) {
    switch (resistor) {
    case 1:
        return 1.0e-3;
    case 2:
        return 3.0e-6;
    case 3:
        return 300.0e-9;
    case 4:
        return 100.0e-12;
    default:
        return 0.0;
    }
}

double gain_stage_divisor(int stage) {
    switch (stage) {
    case 2:
        return 3.0;
    case 3:
        return 9.0;
    default:
        return 1.0;
    }
}

// A resistor the generation does not offer is clamped, so 4 on generation 2 becomes 3. A factor
// number out of range is not clamped but becomes 0, no factor. Equal seeds and equal command
// sequences draw the same noise.
meter_model::meter_model(const meter_config& config, sim_clock::time_point power_up, unsigned seed)
    : config_(config), id_(config.id), light_(config.light), fault_(config.fault), power_up_(power_up),
      rng_(seed) {
    if (!id_.friendly_name.empty())
        friendly_name_ = id_.friendly_name;
    int max_r = max_resistor();
    resistor_ = std::clamp(config.feedback_resistor, 0, max_r);
    saved_resistor_ = resistor_;
    int n_factors = static_cast<int>(config_.factors.size());
    factor_in_use_ =
        (config.factor_in_use >= 1 && config.factor_in_use <= n_factors) ? config.factor_in_use : 0;
    saved_factor_ = factor_in_use_;
}

int meter_model::max_resistor() const {
    if (id_.generation <= 1)
        return 1;
    if (id_.generation == 2)
        return 3;
    return 4;
}

// A fixed resistor is returned even if the current exceeds its full scale, and a current too large
// for all of them gives 1, so the caller must still test for overload. With auto-ranging on
// generation 3, 2e-6 A fails 100 pA and 300 nA and lands on resistor 2 with 3 uA.
int meter_model::measuring_resistor(double current) const {
    if (resistor_ != 0)
        return resistor_;
    // Auto-ranging: the most sensitive resistor offered whose full scale holds the current.
    for (int r = max_resistor(); r >= 1; --r)
        if (std::fabs(current) <= full_scale_current(r))
            return r;
    return 1;
}

// Each call with noise enabled advances rng_ and gives another value, so a reading draws once and
// uses that value for both range check and result. The noise is proportional, so zero current
// stays exactly zero.
double meter_model::noisy(double current) {
    if (light_.noise_fraction <= 0.0)
        return current;
    std::normal_distribution<double> n(0.0, light_.noise_fraction);
    return current * (1.0 + n(rng_));
}

// A stored ambient level wins over the user dark, even when useuserdark was sent later. A recorded
// user dark counts only after it has been switched on.
double meter_model::zero_offset() const {
    if (ambient_level_)
        return *ambient_level_;
    if (use_user_dark_ && user_dark_)
        return *user_dark_;
    return 0.0;
}

// Factor numbers start at 1, and 0 means none, which gives a null pointer. The pointer refers into
// config_.factors.
const calibration_factor* meter_model::factor() const {
    if (factor_in_use_ < 1 || factor_in_use_ > static_cast<int>(config_.factors.size()))
        return nullptr;
    return &config_.factors[static_cast<std::size_t>(factor_in_use_ - 1)];
}

// Without a factor the levels stay in amperes.
double meter_model::light_units_per_amp() const {
    const calibration_factor* f = factor();
    return f ? f->units_per_amp : 1.0;
}

// Depends only on the scene and the time, so it can be asked for moments still to come. Pulses are
// counted from power-up: at 10 Hz and 20 ms width, 0.315 s after power-up is 15 ms into a period
// and gives the full pulse. The falling edge starts after the width and adds another 30 us.
double meter_model::scene_current(sim_clock::time_point t) const {
    double i = light_.steady_current;
    if (light_.pulse_rate_hz > 0.0 && light_.pulse_peak_current != 0.0) {
        double period = 1.0 / light_.pulse_rate_hz;
        double width = std::min(light_.pulse_width_ms * 1e-3, period);
        double phase = std::fmod(seconds(t - power_up_), period);
        // fmod keeps the sign of its first argument, and a pre-trigger window can reach back
        // before power-up.
        if (phase < 0)
            phase += period;
        double f = 0.0;
        if (phase < pulse_edge_s)
            f = phase / pulse_edge_s;
        else if (phase < width)
            f = 1.0;
        else if (phase < width + pulse_edge_s)
            f = 1.0 - (phase - width) / pulse_edge_s;
        i += f * light_.pulse_peak_current;
    }
    return i;
}

// Rises linearly to the peak over the first tenth of the duration, holds it up to seven tenths,
// then decays exponentially. At 0.05 of the duration it gives half the peak, at 0.8 about 37 %,
// and at the nominal end still about 5 %, so the tail runs on beyond the duration.
double meter_model::flash_current(double since_flash_s) const {
    double peak = light_.flash_peak_current;
    double d = light_.flash_duration_ms * 1e-3;
    if (peak <= 0.0 || d <= 0.0 || since_flash_s < 0.0)
        return 0.0;
    double x = since_flash_s / d;
    if (x < flash_rise_fraction)
        return peak * x / flash_rise_fraction;
    if (x < flash_plateau_end)
        return peak;
    return peak * std::exp(-(x - flash_plateau_end) / flash_rise_fraction);
}

// The single way into the queue. Lateness, padding and the missing line end are taken from the
// faults at this moment, so a later change of the faults does not touch lines already waiting.
void meter_model::reply(sim_clock::time_point now, std::string text, int tag, sim_clock::duration after) {
    out_line l;
    l.due = now + after + std::chrono::milliseconds(std::max(0, fault_.late_reply_ms));
    l.line_end = !fault_.no_line_feed;
    l.tag = tag;
    if (fault_.over_long_reply && text.size() < over_long_length)
        text.append(over_long_length - text.size(), ' ');
    l.text = std::move(text);
    // upper_bound puts a line behind those with the same due time. Multi-line answers give all
    // their lines one due time and rely on this to leave in the order they were queued.
    auto pos = std::upper_bound(pending_.begin(), pending_.end(), l.due,
                                [](sim_clock::time_point d, const out_line& o) { return d < o.due; });
    pending_.insert(pos, std::move(l));
}

// Reaches only lines still in the queue; what take_due has handed over cannot be called back.
void meter_model::cancel(int tag) {
    std::erase_if(pending_, [tag](const out_line& o) { return o.tag == tag; });
}

std::optional<sim_clock::time_point> meter_model::next_due() const {
    if (pending_.empty())
        return std::nullopt;
    return pending_.front().due;
}

void meter_model::take_due(sim_clock::time_point now, std::vector<out_line>& out) {
    // A line due exactly at now goes out too. The lines are appended, so whatever out held before
    // stays.
    auto end =
        std::find_if(pending_.begin(), pending_.end(), [now](const out_line& o) { return o.due > now; });
    for (auto it = pending_.begin(); it != end; ++it)
        out.push_back(std::move(*it));
    pending_.erase(pending_.begin(), end);
}

meter_status meter_model::status(sim_clock::time_point now) const {
    meter_status s;
    s.feedback_resistor = resistor_;
    s.factor_in_use = factor_in_use_;
    s.bias_volts = bias_;
    s.log_holds_data = log_.holds_data();
    s.log_sample_count = static_cast<int>(log_.times.size());
    s.voltage_gain_stage = voltage_gain_stage_;
    s.friendly_name = friendly_name_;
    s.capture_running = capture_.started && now < capture_.complete_at;
    // Derived from the queue instead of a flag, so it turns false by itself once "END" has been
    // taken out or stoppeak has removed the lines.
    s.peak_stream_armed =
        std::any_of(pending_.begin(), pending_.end(), [](const out_line& o) { return o.tag == tag_peak; });
    return s;
}

// Each line is recorded before any fault applies, so received() also shows commands that got no
// answer. A command caught by one of the faults here is not executed and leaves the meter's state
// unchanged.
void meter_model::handle_command(const std::string& line, sim_clock::time_point now) {
    received_.push_back(line);
    received_at_.push_back(now);
    if (fault_.no_reply)
        return;
    // One is used up per command, so a count of 2 refuses the next two commands and lets the third
    // through.
    if (fault_.answer_998_count > 0) {
        --fault_.answer_998_count;
        reply(now, "-998");
        return;
    }
    if (fault_.answer_999) {
        reply(now, "-999");
        return;
    }
    // Prefixes are compared with the raw line and the first match decides. Empty prefixes are
    // skipped because they would match every command.
    for (const refusal& r : fault_.refusals)
        if (!r.prefix.empty() && line.compare(0, r.prefix.size(), r.prefix) == 0) {
            reply(now, std::to_string(r.code));
            return;
        }
    bool answered = false;
    std::string r = execute(line, split_words(line), now, answered);
    if (!answered)
        reply(now, std::move(r));
}

// Does nothing unless a capture waits for its line and the time-out has not been reached. The
// "-512" queued in advance is withdrawn by resolve_capture.
void meter_model::fire_trigger(sim_clock::time_point now) {
    if (capture_.waiting_trigger && now < capture_.complete_at)
        resolve_capture(now, now);
}

// The overload test looks at the raw current, before the zero level is subtracted, because that is
// what the range has to hold.
std::string meter_model::reading_current(sim_clock::time_point now) {
    double i = noisy(scene_current(now));
    if (std::fabs(i) > full_scale_current(measuring_resistor(i)))
        return "-500";
    return fmt_e(i - zero_offset(), 6);
}

// The codes differ from reading_current: here "-500" means that no factor is in use, and overload
// is "-502".
std::string meter_model::reading_light(sim_clock::time_point now) {
    const calibration_factor* f = factor();
    if (!f)
        return "-500";
    double i = noisy(scene_current(now));
    if (std::fabs(i) > full_scale_current(measuring_resistor(i)))
        return "-502";
    return fmt_e((i - zero_offset()) * f->units_per_amp, 6);
}

// Returns the reply text for the caller to queue at once. A branch that needs a delay or several
// lines queues them itself and sets answered, and the returned text is then ignored.
std::string meter_model::execute(const std::string& line, const std::vector<std::string>& words,
                                 sim_clock::time_point now, bool& answered) {
    // A blank line has no words, and words[0] below would be out of range.
    if (words.empty())
        return unknown_command;
    const std::string& cmd = words[0];
    const std::size_t argc = words.size() - 1;
    int n = 0;

    // Identity and link.
    if (cmd == "echooff" || cmd == "echoon")
        return "0";
    if (cmd == "getmodelname")
        return id_.model_name;
    if (cmd == "getfwversion")
        return id_.firmware_version;
    if (cmd == "getserialnumber")
        return id_.serial_number;
    if (cmd == "getauxserialno")
        return id_.aux_serial_number;
    if (cmd == "getgeneration")
        return std::to_string(id_.generation);
    if (cmd == "getfriendlyname")
        return friendly_name_ ? *friendly_name_ : "NOT-DEFINED";
    if (cmd == "setfriendlyname") {
        const std::string prefix = "setfriendlyname ";
        // The name is cut from the raw line instead of the split words, so that spaces inside it
        // survive. Without a space after the command there is no name and the line is refused.
        if (line.compare(0, prefix.size(), prefix) != 0)
            return unknown_command;
        std::string name = line.substr(prefix.size());
        if (name == "NOT-DEFINED") {
            friendly_name_.reset();
            return "0";
        }
        if (name.size() > max_friendly_name)
            return "-1";
        friendly_name_ = name;
        return "0";
    }

    // Readings.
    if (cmd == "gc" || cmd == "getcurrent")
        return reading_current(now);
    if (cmd == "getirradiance")
        return reading_light(now);
    if (cmd == "getvoltage") {
        double i = noisy(scene_current(now));
        // The share of the range in use, scaled to 2.5 V: 0.5 mA on resistor 1 gives 1.25 V. The
        // clamp lets the output go 4 % past full scale, to 2.6 V.
        double v = i / full_scale_current(measuring_resistor(i)) * full_scale_volts;
        return fmt_f(std::clamp(v, -1.04 * full_scale_volts, 1.04 * full_scale_volts), 5);
    }
    if (cmd == "gettrans" || cmd == "getod") {
        // The ratio to the 100 % reference, zero level removed from the current. A ratio of 0.01
        // reads as 1.0000 percent or as density 2.0000; at zero or below the logarithm has no
        // value and 9.999 stands in.
        double t = (noisy(scene_current(now)) - zero_offset()) / reference_100_;
        if (cmd == "gettrans")
            return fmt_f(t * 100.0, 4);
        return fmt_f(t > 0.0 ? -std::log10(t) : 9.999, 4);
    }
    // A slow sine within 0.4 of 31.25, one cycle in about 565 s, so repeated readings drift
    // without jumping.
    if (cmd == "gettemp")
        return fmt_f(31.25 + 0.4 * std::sin(seconds(now - power_up_) / 90.0), 2);
    if (cmd == "getambienttemp")
        return fmt_f(23.5 + 0.1 * std::sin(seconds(now - power_up_) / 300.0), 2);

    // Bias, zero level, user dark.
    if (cmd == "set0vbias") {
        bias_ = 0.0;
        return "0";
    }
    if (cmd == "set5vbias") {
        if (!config_.bias_supported)
            return unknown_command;
        bias_ = 5.0;
        return "0";
    }
    if (cmd == "getbias")
        return fmt_f(bias_, 2);
    if (cmd == "setambientlevel") {
        ambient_level_ = noisy(scene_current(now));
        return "0";
    }
    if (cmd == "clearambientlevel") {
        ambient_level_.reset();
        // The recorded user dark itself is kept, so useuserdark can switch it on again.
        use_user_dark_ = false;
        return "0";
    }
    if (cmd == "setuserdark") {
        // The meter averages the dark signal on its ranges before it answers.
        user_dark_ = noisy(scene_current(now));
        // Queued here because a returned text would go out without the delay.
        reply(now, "0", tag_none, 200ms);
        answered = true;
        return {};
    }
    if (cmd == "useuserdark") {
        if (!user_dark_)
            return "-1";
        use_user_dark_ = true;
        return "0";
    }

    // Range.
    if (cmd == "usefeedbackres" || cmd == "usefeedbackrestemp") {
        if (argc == 0)
            return cmd == "usefeedbackres" ? std::to_string(resistor_) : unknown_command;
        // 0 selects auto-ranging, and the upper limit depends on the generation. A capture already
        // waiting is unaffected, since it keeps the resistor it was armed with.
        if (!parse_int(words[1], n) || n < 0 || n > max_resistor())
            return unknown_command;
        resistor_ = n;
        if (cmd == "usefeedbackres")
            saved_resistor_ = n;
        return "0";
    }
    if (cmd == "getfeedbackresnumber")
        return std::to_string(resistor_);
    if (cmd == "getvoltagestage")
        return std::to_string(voltage_gain_stage_);

    // References and thresholds.
    if (cmd == "set100perc") {
        // The floor keeps the divisor of gettrans and getod above zero when the light is dark or
        // below the zero level.
        reference_100_ = std::max(noisy(scene_current(now)) - zero_offset(), 1e-15);
        return "0";
    }
    if (cmd == "get100perc")
        return fmt_e(reference_100_, 6);
    if (cmd == "getirrthresholdlow")
        return fmt_e(irr_threshold_low_, 3);
    if (cmd == "setirrthresholdlow") {
        double v = 0;
        if (argc != 1 || !parse_double(words[1], v))
            return unknown_command;
        irr_threshold_low_ = v;
        return "0";
    }

    // Calibration factors.
    if (cmd == "getcalfactor") {
        if (argc == 0)
            return std::to_string(factor_in_use_);
        if (!parse_int(words[1], n) || n < 1 || n > static_cast<int>(config_.factors.size()))
            return unknown_command;
        const calibration_factor& f = config_.factors[static_cast<std::size_t>(n - 1)];
        return f.description + " " + f.sensitivity;
    }
    if (cmd == "usecalfactor" || cmd == "usecalfactortemp") {
        if (argc != 1 || !parse_int(words[1], n) || n < 0 || n > static_cast<int>(config_.factors.size()))
            return unknown_command;
        factor_in_use_ = n;
        if (cmd == "usecalfactor")
            saved_factor_ = n;
        return "0";
    }

    // Flash capture and log.
    if (cmd == "captureflash")
        return start_capture(words, now, answered);
    if (cmd == "getflash")
        return flash_summary(now);
    if (cmd == "getlogdata") {
        send_log(now);
        answered = true;
        return {};
    }
    if (cmd == "stoplogdata")
        return "0";
    if (cmd == "eraselogdata") {
        // A capture is refused with -511 while the log holds data, so this is what makes room for
        // the next one.
        log_ = log_state{};
        return "0";
    }

    // Peak stream.
    if (cmd == "startpeak")
        return start_peak(words, now, answered);
    if (cmd == "stoppeak") {
        cancel(tag_peak);
        return "0";
    }
    return unknown_command;
}

// Once a command is accepted, its one reply is queued for the end of the window or of the
// time-out, and answered is set. Refusals return their code at once. Malformed lines are turned
// away before capture_ is touched, so an earlier result survives them.
std::string meter_model::start_capture(const std::vector<std::string>& words, sim_clock::time_point now,
                                       bool& answered) {
    // captureflash <trigger> <high|low> <min level> <time-out s> <gain 1-3> <offset ms> <duration ms>
    //              <to log 0|1> <only above min 0|1>
    if (words.size() != 10 || (words[2] != "high" && words[2] != "low"))
        return unknown_command;
    capture_params p;
    int to_flash = 0, only_above = 0;
    if (!parse_int(words[1], p.trigger_type) || !parse_double(words[3], p.min_level) ||
        !parse_int(words[4], p.time_out_secs) || !parse_int(words[5], p.gain_stage) ||
        !parse_int(words[6], p.offset_ms) || !parse_int(words[7], p.duration_ms) ||
        !parse_int(words[8], to_flash) || !parse_int(words[9], only_above))
        return unknown_command;
    // A duration of at least 1 ms ensures that the window holds samples.
    if (p.trigger_type < 0 || p.trigger_type > 3 || p.gain_stage < 1 || p.gain_stage > 3 ||
        p.time_out_secs < 0 || p.offset_ms < 0 || p.duration_ms < 1 || p.duration_ms > 40000)
        return unknown_command;
    p.to_flash = to_flash != 0;
    p.only_above_min = only_above != 0;

    // A new command abandons a capture still under way.
    cancel(tag_capture);
    // This also drops the previous result: after a refusal below, getflash reports the refusal
    // code and not the old peak. Setting complete_at to now makes a refused capture count as
    // finished.
    capture_ = capture_state{};
    capture_.started = true;
    capture_.params = p;
    capture_.arm = now;
    capture_.complete_at = now;
    // A capture stays on one resistor for its whole window, so auto-ranging is replaced by the
    // least sensitive one, 1 mA.
    capture_.resistor = resistor_ != 0 ? resistor_ : 1;

    auto refuse = [this](int code) {
        capture_.code = code;
        return std::to_string(code);
    };
    const calibration_factor* f = factor();
    if (!f)
        return refuse(-510);
    if (log_.holds_data())
        return refuse(-511);
    // The minimum level must be reachable on the chosen range. Resistor 1 at gain stage 3 holds 1
    // mA / 9, about 1.11e-4 A; with 100 units per ampere a minimum above about 0.0111 is refused.
    double full_scale = full_scale_current(capture_.resistor) / gain_stage_divisor(p.gain_stage);
    if (p.min_level > full_scale * f->units_per_amp)
        return refuse(-513);

    // Set after the checks, so a refused capture leaves the reported gain stage as it was.
    voltage_gain_stage_ = p.gain_stage;
    answered = true;
    auto time_out_at = now + std::chrono::seconds(p.time_out_secs);
    switch (p.trigger_type) {
    case 3: // manual: at once
        resolve_capture(now, now);
        break;
    case 2: { // light level: the flash's rising edge crossing the minimum level
        // The minimum is in light units with the zero level removed; undoing both gives the raw
        // current to compare with the scene.
        double threshold = p.min_level / f->units_per_amp + zero_offset();
        double steady = light_.steady_current;
        double peak = light_.flash_peak_current;
        auto flash_at = now + from_seconds(light_.flash_delay_ms * 1e-3);
        std::optional<sim_clock::time_point> trigger;
        // Steady light at the threshold triggers at once. Otherwise the crossing is found on the
        // linear rise: with no steady light, a threshold of half the peak and a 10 ms flash, it
        // comes 0.5 * 0.1 * 10 ms = 0.5 ms after the flash starts.
        if (steady >= threshold)
            trigger = now;
        else if (peak > 0.0 && steady + peak >= threshold)
            trigger = flash_at + from_seconds((threshold - steady) / peak * flash_rise_fraction *
                                              light_.flash_duration_ms * 1e-3);
        if (trigger && *trigger <= time_out_at)
            resolve_capture(*trigger, now);
        else
            resolve_timeout(time_out_at);
        break;
    }
    default: // trigger input or output: an external line
        // A negative delay means that the line does not come by itself. Then, or when the delay
        // exceeds the time-out, the capture waits for fire_trigger.
        if (light_.trigger_delay_ms >= 0.0 && light_.trigger_delay_ms <= p.time_out_secs * 1000.0) {
            resolve_capture(now + from_seconds(light_.trigger_delay_ms * 1e-3), now);
        } else {
            // The time-out is queued right away as the default outcome, and fire_trigger can still
            // replace it until then.
            capture_.waiting_trigger = true;
            resolve_timeout(time_out_at);
        }
        break;
    }
    return {};
}

// Runs ahead of time: at usually lies in the future, and until then getflash answers "0" because
// complete_at has not been reached.
void meter_model::resolve_timeout(sim_clock::time_point at) {
    capture_.code = -512;
    capture_.complete_at = at;
    capture_.peak = capture_.average = capture_.integral = capture_.time_over_10 = capture_.percent = 0.0;
    cancel(tag_capture);
    reply(at, "-512", tag_capture);
}

// Needs the parameters, arming time and resistor that start_capture stored. The whole window is
// sampled now, even the part still to come, so a scene set afterwards does not change the result.
void meter_model::resolve_capture(sim_clock::time_point trigger, sim_clock::time_point now) {
    const capture_params& p = capture_.params;
    capture_.waiting_trigger = false;
    auto offset = std::chrono::milliseconds(p.offset_ms);
    sim_clock::time_point window_start = trigger;
    sim_clock::time_point flash_at = capture_.arm + from_seconds(light_.flash_delay_ms * 1e-3);
    if (p.trigger_type == 0 || p.trigger_type == 2)
        window_start = trigger - offset; // pre-trigger samples
    else if (p.trigger_type == 1)
        window_start = trigger + offset; // delay after the trigger output
    // For the external triggers the flash delay counts from the trigger; for manual and
    // light-level captures it counts from arming.
    if (p.trigger_type == 0 || p.trigger_type == 1)
        flash_at = trigger + from_seconds(light_.flash_delay_ms * 1e-3);

    // Sampling: up to 4096 samples over the duration, no faster than one per 20 us.
    long duration_us = p.duration_ms * 1000L;
    // Rounded up so that the samples fit the log. 80 ms gives 20 us and 4000 samples; 40000 ms
    // gives 9766 us and 4095 samples.
    int interval_us = std::max(min_log_interval_us,
                               static_cast<int>((duration_us + max_log_samples - 1) / max_log_samples));
    int count = std::max(1, static_cast<int>(std::min<long>(max_log_samples, duration_us / interval_us)));
    double dt = interval_us * 1e-6;
    double full_scale = full_scale_current(capture_.resistor) / gain_stage_divisor(p.gain_stage);
    double upa = light_units_per_amp();
    double offset_current = zero_offset();

    std::vector<double> levels(static_cast<std::size_t>(count));
    double peak_current = 0.0;
    for (int i = 0; i < count; ++i) {
        auto t = window_start + std::chrono::microseconds(static_cast<long>(i) * interval_us);
        double current = noisy(scene_current(t) + flash_current(seconds(t - flash_at)));
        current = std::clamp(current, -full_scale, full_scale); // the amplifier saturates
        // Taken before the zero level is removed, because the percentage tells how much of the
        // amplifier's range was used. It starts at zero, so the percentage is not negative.
        peak_current = std::max(peak_current, current);
        levels[static_cast<std::size_t>(i)] = (current - offset_current) * upa;
    }
    double peak = *std::max_element(levels.begin(), levels.end());
    double sum = 0.0;
    int over = 0;
    for (double l : levels) {
        sum += l;
        // With a peak of zero or below, a tenth of it is no useful threshold, and the time stays
        // 0.
        if (peak > 0.0 && l >= 0.1 * peak)
            ++over;
    }
    capture_.code = 0;
    capture_.peak = peak;
    capture_.average = sum / count;
    // The sum of samples times their spacing: 4000 samples of level 2 at 20 us give 0.16.
    capture_.integral = sum * dt;
    capture_.time_over_10 = over * dt;
    capture_.percent = peak_current / full_scale * 100.0;

    if (p.to_flash) {
        log_ = log_state{};
        log_.interval_us = interval_us;
        for (int i = 0; i < count; ++i) {
            double l = levels[static_cast<std::size_t>(i)];
            // Skipped samples leave gaps, since the times below come from the sample's place in
            // the window. If none exceeds the minimum, the log stays empty and does not block the
            // next capture.
            if (p.only_above_min && !(l > p.min_level))
                continue;
            log_.times.push_back(i * dt);
            log_.levels.push_back(l);
        }
    }
    // With a pre-trigger offset longer than the duration the window ends before the trigger: 100
    // ms offset and 80 ms duration end 20 ms early. The reply must still not be due before now.
    capture_.complete_at = std::max(now, window_start + std::chrono::milliseconds(p.duration_ms));
    // Removes a "-512" still waiting from the armed time-out; otherwise the command would get two
    // replies.
    cancel(tag_capture);
    reply(now, "0", tag_capture, capture_.complete_at - now);
}

std::string meter_model::flash_summary(sim_clock::time_point now) const {
    // Fields 2, 5, 8, 11 and 14 (single spaces) carry the numbers; the line begins with a word, so
    // that a poller that waits while the reply begins with "0" or "-5" sees it as the summary.
    if (capture_.started && now < capture_.complete_at)
        return "0";
    // The peak is passed as text so that an error code can take its place in the same field.
    auto line = [](const std::string& peak, double avg, double integral, double over, double percent) {
        return "Flash Peak: " + peak + " Flash Average: " + fmt_e(avg, 4) +
               " Flash Integral: " + fmt_e(integral, 4) + " Time >10%: " + fmt_e(over, 4) +
               " Percent Range: " + fmt_f(percent, 2);
    };
    if (!capture_.started)
        return line("-501", 0, 0, 0, 0); // no capture since power-up
    if (capture_.code != 0)
        return line(std::to_string(capture_.code), 0, 0, 0, 0);
    return line(fmt_e(capture_.peak, 4), capture_.average, capture_.integral, capture_.time_over_10,
                capture_.percent);
}

void meter_model::send_log(sim_clock::time_point now) {
    if (!log_.holds_data()) {
        reply(now, "0");
        return;
    }
    reply(now, std::to_string(log_.times.size()));
    reply(now, "32"); // column mask: light level only
    reply(now, std::to_string(log_.interval_us));
    // The count announced above remains the full one when the fault cuts the lines short: with a
    // limit of 10, a log of 4000 announces 4000 and sends 10. A negative limit turns the fault
    // off.
    std::size_t sent = log_.times.size();
    if (fault_.log_lines_then_silent >= 0)
        sent = std::min(sent, static_cast<std::size_t>(fault_.log_lines_then_silent));
    for (std::size_t i = 0; i < sent; ++i)
        reply(now, fmt_f(log_.times[i], 6) + "," + fmt_e(log_.levels[i], 5));
}

// Answers "0" at once, then queues the points and "END" under tag_peak for the end of the window,
// so that stoppeak or a new startpeak can withdraw them.
std::string meter_model::start_peak(const std::vector<std::string>& words, sim_clock::time_point now,
                                    bool& answered) {
    // startpeak <multiplier> <capture ms>: wait for the light to rise to multiplier x its level (or
    // fall to it, multiplier < 1), capture, then send the points and "END".
    double multiplier = 0;
    int capture_ms = 0;
    if (words.size() != 3 || !parse_double(words[1], multiplier) || !parse_int(words[2], capture_ms) ||
        multiplier <= 0.0 || capture_ms < 1 || capture_ms > 60000)
        return unknown_command;
    cancel(tag_peak);
    reply(now, "0"); // armed
    answered = true;

    double steady = light_.steady_current;
    double high = steady + light_.pulse_peak_current;
    if (light_.pulse_rate_hz <= 0.0 || light_.pulse_peak_current <= 0.0)
        return {}; // nothing ever changes: the stream waits until stopped
    bool rise = multiplier >= 1.0;
    // With 1 uA steady and 4 uA pulses the high level is 5 uA: a multiplier of 5 triggers and 6
    // does not. A multiplier of 0.5 triggers because 1 uA is below 2.5 uA.
    if (rise ? high < multiplier * std::max(steady, 0.0) : steady > multiplier * high)
        return {}; // the pulses are too small for the multiplier

    double period = 1.0 / light_.pulse_rate_hz;
    double width = std::min(light_.pulse_width_ms * 1e-3, period);
    double armed = seconds(now - power_up_) + peak_arming_s;
    double edge_shift = rise ? 0.0 : width;
    // Picks the first matching edge after arming. At 10 Hz, 20 ms width and armed at 0.234 s, the
    // next rise is at 0.3 s and the next fall at 0.32 s.
    double k = std::ceil((armed - edge_shift) / period);
    double trigger = k * period + edge_shift; // seconds since power-up
    double window_start = trigger - peak_pre_trigger_s;
    double window_end = window_start + capture_ms * 1e-3;

    // The abrupt change that triggered the capture gets fine points; the rest of the window, other
    // edges included, coarse ones. So a capture of 1000 ms stays within about 220 lines, under the
    // 300 the program keeps, and always reaches its "END".
    std::vector<double> times;
    for (int j = -peak_fine_points_each_side; j <= peak_fine_points_each_side; ++j) {
        double t = trigger + j * peak_fine_step_s;
        if (t > window_start && t <= window_end)
            times.push_back(t);
    }
    // The small tolerance keeps the last point when repeated addition overshoots the end by a
    // rounding error.
    for (double t = window_start + peak_coarse_step_s; t <= window_end + 1e-12; t += peak_coarse_step_s)
        if (std::fabs(t - trigger) > peak_fine_points_each_side * peak_fine_step_s)
            times.push_back(t);
    std::sort(times.begin(), times.end());

    int r = resistor_ != 0 ? resistor_ : 1;
    double upa = light_units_per_amp();
    auto sent_at = power_up_ + from_seconds(window_end);
    // Held at zero or more, so the lines are not due before the command's own "0".
    auto after = sent_at > now ? sent_at - now : sim_clock::duration{};
    for (double t : times) {
        double current = noisy(scene_current(power_up_ + from_seconds(t)));
        // An overloaded point still takes up a line, with the code in place of time and level.
        if (current > full_scale_current(r))
            reply(now, "-500", tag_peak, after);
        else
            reply(now, fmt_f(t - window_start, 6) + "," + fmt_e((current - zero_offset()) * upa, 5), tag_peak,
                  after);
    }
    // Shares its due time with the points and is queued last, which keeps it behind them.
    reply(now, "END", tag_peak, after);
    return {};
}

} // namespace zsim

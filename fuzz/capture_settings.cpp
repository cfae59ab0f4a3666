// The Flash Setup page read into the arguments of a capture: which trigger's edge, offset and
// minimum light level are used, the integration time held to 1..40000 ms, and the minimum light
// level typed in the user's number format. The first bytes choose the page's values (each within
// its control's range), the locale and the kind of capture; the rest is the typed text.
#include "fuzz/fuzz_support.h"
#include "meter_commands/command_text.h"
#include "workflows/flash_capture_decisions.h"

#include <QLocale>
#include <QString>
#include <cmath>
#include <cstring>

namespace {

using namespace Brellan;

class byte_reader {
public:
    explicit byte_reader(std::string_view bytes) : bytes_(bytes) {}
    uint8_t byte() {
        if (bytes_.empty()) {
            return 0;
        }
        const auto b = static_cast<uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }
    // A whole number from minimum to maximum.
    int in_range(int minimum, int maximum) {
        const unsigned word = (static_cast<unsigned>(byte()) << 8) | byte();
        return minimum + static_cast<int>(word % static_cast<unsigned>(maximum - minimum + 1));
    }
    double any_double() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = (bits << 8) | byte();
        }
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string_view rest() const { return bytes_; }

private:
    std::string_view bytes_;
};

// Number formats with a decimal point or comma, points, blanks or apostrophes between groups, and
// digits other than ASCII.
const QLocale& locale_for(uint8_t choice) {
    static const std::array<QLocale, 6> locales{
        QLocale::c(),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),
        QLocale(QLocale::German, QLocale::Switzerland),
        QLocale(QLocale::Arabic, QLocale::Egypt),
    };
    return locales[choice % locales.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    byte_reader in(fuzz::as_text(data, size));
    flash_setup_values values;
    const uint8_t trigger = in.byte() % 5;
    values.trigger = trigger == 4 ? std::nullopt : std::optional(static_cast<trigger_source>(trigger));
    values.trigger_in_edge_index = in.in_range(-1, 1);
    values.trigger_out_edge_index = in.in_range(-1, 1);
    values.trigger_in_prelay_ms = in.in_range(0, 20);
    values.trigger_out_delay_ms = in.in_range(0, 20);
    values.light_level_prelay_ms = in.in_range(0, 20);
    values.time_out_secs = in.in_range(1, 300);
    values.integration_time = in.in_range(1, 40000);
    const uint8_t flags = in.byte();
    values.integration_in_seconds = (flags & 1) != 0;
    values.only_save_above_min = (flags & 2) != 0;
    const auto scope = (flags & 4) != 0 ? capture_scope::checked_meters : capture_scope::selected_meter;
    const bool silent = (flags & 8) != 0;
    const QLocale& locale = locale_for(in.byte());
    const double typed_number = in.any_double();
    const std::string_view typed = in.rest();
    values.min_light_level_text = QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size()));

    const capture_settings_reading reading = read_capture_settings(values, scope, silent, locale);
    const capture_settings& s = reading.settings;
    const bool light_level = values.trigger == trigger_source::light_level;
    const bool messages = !(scope == capture_scope::selected_meter && silent);

    FUZZ_CHECK(s.trigger_type == (values.trigger ? static_cast<int>(*values.trigger) : 0));
    const int level = values.trigger == trigger_source::trigger_in    ? values.trigger_in_edge_index
                      : values.trigger == trigger_source::trigger_out ? values.trigger_out_edge_index
                                                                      : 0;
    FUZZ_CHECK(s.trigger_level == level);
    const int offset = values.trigger == trigger_source::trigger_in    ? values.trigger_in_prelay_ms
                       : values.trigger == trigger_source::trigger_out ? values.trigger_out_delay_ms
                       : light_level                                   ? values.light_level_prelay_ms
                                                                       : 0;
    FUZZ_CHECK(s.trigger_offset_ms == offset);
    FUZZ_CHECK(s.time_out_secs == values.time_out_secs);
    FUZZ_CHECK(s.voltage_gain_stage == 0 && s.capture_to_flash == 0);
    FUZZ_CHECK(s.capture_only_above_min == (values.only_save_above_min ? 1 : 0));

    // The minimum light level: a finite number read in the user's format, else 0 and the message.
    FUZZ_CHECK(std::isfinite(s.min_light_level));
    if (!light_level) {
        FUZZ_CHECK(s.min_light_level == 0 && !reading.light_level_message);
    } else {
        bool ok = false;
        const double expected = locale.toDouble(values.min_light_level_text, &ok);
        const bool readable = ok && std::isfinite(expected);
        FUZZ_CHECK(s.min_light_level == (readable ? expected : 0));
        FUZZ_CHECK(reading.light_level_message.has_value() == (!readable && messages));
    }

    // The integration time as sent, held to 1..40000 ms; the box is corrected exactly when held.
    const int64_t wanted = int64_t{values.integration_time} * (values.integration_in_seconds ? 1000 : 1);
    FUZZ_CHECK(s.duration_ms == std::clamp<int64_t>(wanted, 1, 40000));
    FUZZ_CHECK(reading.integration_time_box.has_value() == (wanted > 40000));
    if (wanted > 40000) {
        FUZZ_CHECK(*reading.integration_time_box == 40);
        FUZZ_CHECK(reading.integration_time_message.has_value() == messages);
    } else {
        FUZZ_CHECK(!reading.integration_time_message);
    }

    // The command fits the 100-character buffer of a wireless meter, and holds no word for a number.
    const std::string command = command_text::captureflash_command(
        s.trigger_type, s.trigger_level, s.min_light_level, s.time_out_secs, 1 + (flags >> 6),
        s.trigger_offset_ms, s.duration_ms, s.capture_to_flash, s.capture_only_above_min);
    FUZZ_CHECK(command.size() < 100);
    FUZZ_CHECK(command.find("nan") == std::string::npos && command.find("inf") == std::string::npos);

    // A number the user writes in their own format, as the locale itself writes it, reads back exactly.
    // (Qt does not read back the exponent it writes for Arabic, a word and a direction mark: such a
    // text is refused with the message, which is no fault of the reading here.)
    if (std::isfinite(typed_number) && locale.language() != QLocale::Arabic) {
        values.trigger = trigger_source::light_level;
        values.min_light_level_text = locale.toString(typed_number, 'g', 17);
        const capture_settings_reading own = read_capture_settings(values, scope, silent, locale);
        FUZZ_CHECK(!own.light_level_message);
        FUZZ_CHECK(own.settings.min_light_level == typed_number);
    }
    return 0;
}

// The settings file as text: what each line means, what the writer puts out, and the file on disk.
#include "app/settings_file.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sf = Brellan::settings_file;
using kind = sf::line_action::kind;

namespace {

// One row of the number table. An empty text and the text "0" must stay apart, so the expected
// result is an optional and not a plain number.
struct number_case {
    const char* text;
    // Empty, written {} in the table, means the parser must refuse the text as a whole instead of
    // giving back a usable leading part, so "12abc" is not 12.
    std::optional<int32_t> expected;
};

TEST(SettingsFileNumbers, WholeNumbersWithBlanksAndSignOnly) {
    // The rows come in groups: blanks and tabs around the digits are accepted, one sign is
    // accepted, and both ends of the 32-bit range are accepted. One step past the upper end,
    // 2147483648, gives no number; it neither wraps round nor is clamped. Blanks or commas between
    // digits are refused as well.
    const number_case cases[] = {
        {"12", 12},
        {" 12 ", 12},
        {"\t3\t", 3},
        {"+7", 7},
        {"-1", -1},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", {}},
        {"99999999999", {}},
        {"", {}},
        {"  ", {}},
        {"-", {}},
        {"1.5", {}},
        {"1,000", {}},
        {"1 000", {}},
        {"12abc", {}},
        {"--1", {}},
        {"0x10", {}},
        {"+-3", {}},
    };
    // The quotes around the text in the failure message make blanks and the empty string visible.
    for (const auto& c : cases) {
        EXPECT_EQ(sf::parse_whole_number(c.text), c.expected) << '"' << c.text << '"';
    }
}

// One line of the file with the action expected for it. In rows that expect ignore, the key and
// the number are only fillers, because the loop below does not compare them.
struct line_case {
    const char* line;
    kind what;
    sf::key which;
    int32_t number;
};

TEST(SettingsFileLines, KeysRangesAndValues) {
    // A bad value passes through two steps. "Flash Integration Time,1.5" is no whole number, so it
    // becomes 0, and 0 is outside that key's range, so the action is stop. "Repeated Peak
    // Timeout,abc" also becomes 0, but there 0 is allowed and the action is apply. Changing the
    // lower limit of a key therefore also changes what happens to text that is not a number.
    const line_case cases[] = {
        // Keys match exactly: no trimming, same case; empty lines and strangers are ignored.
        {"", kind::ignore, sf::key::selected_range, 0},
        {"Some Other Setting,4", kind::ignore, sf::key::selected_range, 0},
        {"Main Factor Number ,3", kind::ignore, sf::key::selected_range, 0},
        {" Main Factor Number,3", kind::ignore, sf::key::selected_range, 0},
        {"main factor number,3", kind::ignore, sf::key::selected_range, 0},
        // Values, with the comma-cut of extra pieces.
        {"Main Factor Number,3", kind::apply, sf::key::factor_number, 3},
        {"Main Factor Number, 3 ,junk", kind::apply, sf::key::factor_number, 3},
        {"Selected Device Range Selection,12", kind::apply, sf::key::selected_range, 12},
        {"Selected Device Range Selection,-1", kind::apply, sf::key::selected_range, -1},
        {"Flash Trigger In Edge Type,1", kind::apply, sf::key::trigger_in_edge, 1},
        {"Flash Integration Time,40000", kind::apply, sf::key::integration_time, 40000},
        {"Repeated Peak Capture Time (ms),5", kind::apply, sf::key::peak_capture_time, 5},
        // Range checks end the reading; a value that is no whole number reads as 0 first.
        {"Selected Device Range Selection,13", kind::stop, sf::key::selected_range, 13},
        {"Checked Devices Range Selection,-2", kind::stop, sf::key::checked_range, -2},
        {"Flash Trigger Out Edge Type,2", kind::stop, sf::key::trigger_out_edge, 2},
        {"Repeated Peak Type Selection,2", kind::stop, sf::key::peak_type, 2},
        {"Main Factor Number,101", kind::stop, sf::key::factor_number, 101},
        {"Flash Trigger In Prelay (ms),21", kind::stop, sf::key::trigger_in_prelay, 21},
        {"Flash Integration Time,40001", kind::stop, sf::key::integration_time, 40001},
        {"Flash Integration Time,1.5", kind::stop, sf::key::integration_time, 0},
        {"Flash Trigger Timeout (sec),", kind::stop, sf::key::trigger_timeout, 0},
        {"Repeated Peak Factor,1", kind::stop, sf::key::peak_factor, 1},
        {"Repeated Peak Timeout,abc", kind::apply, sf::key::peak_timeout, 0},
        // A known key without a comma ends the reading too.
        {"Main Factor Number", kind::stop, sf::key::factor_number, 0},
        {"Decimal Places", kind::stop, sf::key::decimal_places, 0},
        {"Flash Trigger In (1=true)", kind::stop, sf::key::trigger_in, 0},
        // Flags: the number is handed on; only exactly 1 means on, and there is no range.
        {"Flash Trigger In (1=true),1", kind::apply, sf::key::trigger_in, 1},
        {"Flash Trigger In (1=true),2", kind::apply, sf::key::trigger_in, 2},
        {"Flash Trigger Manual (1=true),yes", kind::apply, sf::key::trigger_manual, 0},
        // Decimal places: stored without a range check, 3 when not a whole number.
        {"Decimal Places,2", kind::apply, sf::key::decimal_places, 2},
        {"Decimal Places,7", kind::apply, sf::key::decimal_places, 7},
        {"Decimal Places,-4", kind::apply, sf::key::decimal_places, -4},
        {"Decimal Places,two", kind::apply, sf::key::decimal_places, 3},
        {"Decimal Places,", kind::apply, sf::key::decimal_places, 3},
    };
    for (const auto& c : cases) {
        const sf::line_action a = sf::interpret_line(c.line);
        EXPECT_EQ(a.what, c.what) << c.line;
        // For an ignored line only the action is pinned down. For stop the key and the number are
        // checked too, so the result has to say which setting ended the reading and which value it
        // was read as.
        if (c.what != kind::ignore) {
            EXPECT_EQ(a.which, c.which) << c.line;
            EXPECT_EQ(a.number, c.number) << c.line;
        }
    }
}

// This key differs from the others in three ways: its value comes back in text and not in number,
// blanks around it are kept, and a line without a comma is applied as an empty text instead of
// ending the reading. The next comma still cuts the value, so "1,5" leaves "1".
TEST(SettingsFileLines, MinimumLightLevelIsVerbatimUpToTheNextComma) {
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"Flash Trigger Minimum Light Level,1.5e-3", "1.5e-3"},
        {"Flash Trigger Minimum Light Level, 12 lux ", " 12 lux "},
        {"Flash Trigger Minimum Light Level,1,5", "1"},
        {"Flash Trigger Minimum Light Level,", ""},
        {"Flash Trigger Minimum Light Level", ""},
        {"Flash Trigger Minimum Light Level,\xC2\xB5W", "\xC2\xB5W"},
    };
    // The stored text is compared byte for byte, so bytes outside ASCII have to come through
    // unchanged.
    for (const auto& c : cases) {
        const sf::line_action a = sf::interpret_line(c.line);
        EXPECT_EQ(a.what, kind::apply) << c.line;
        EXPECT_EQ(a.which, sf::key::minimum_light_level) << c.line;
        EXPECT_EQ(a.text, c.text) << c.line;
    }
}

TEST(SettingsFileContent, TwentySixLinesInOrderWithCrLfAndReadBackEqual) {
    // The position in the array is the numeric value of the key, and that is also the line's
    // position in the file. Every place is filled with its default first, so the lines below need
    // to name only the values that differ.
    std::array<sf::value, sf::key_count> values;
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        values[i] = sf::default_value(static_cast<sf::key>(i));
    }
    // The explicit int32_t and std::string types select the alternative the value holds. The
    // reading loop further down asks for exactly these two types.
    values[static_cast<std::size_t>(sf::key::selected_range)] = int32_t{-1};
    values[static_cast<std::size_t>(sf::key::checked_range)] = int32_t{1};
    values[static_cast<std::size_t>(sf::key::integration_time)] = int32_t{40000};
    values[static_cast<std::size_t>(sf::key::trigger_timeout)] = int32_t{300};
    values[static_cast<std::size_t>(sf::key::minimum_light_level)] = std::string("2.5e-4");
    values[static_cast<std::size_t>(sf::key::decimal_places)] = int32_t{2};

    const std::string content = sf::format_file(values);
    EXPECT_TRUE(
        content.starts_with("Selected Device Range Selection,-1\r\nChecked Devices Range Selection,1\r\n"));
    // The searched text begins and ends with a line end, so it matches only a complete line and
    // not the tail of a longer one.
    EXPECT_NE(content.find("\r\nFlash Integration Time,40000\r\n"), std::string::npos);
    EXPECT_NE(content.find("\r\nFlash Trigger Minimum Light Level,2.5e-4\r\n"), std::string::npos);
    EXPECT_TRUE(content.ends_with("\r\nDecimal Places,2\r\n"));
    // The first line, "Selected Device Range Selection,-1", has 34 characters. The carriage return
    // is therefore at position 34 and the first line feed at 35, which is the 34 + 1 computed
    // here.
    EXPECT_EQ(content.find('\n', 0), content.find("\r\n") + 1); // no bare line feeds

    const std::vector<std::string> lines = sf::split_lines(content);
    // This has to end the test on failure, because the loop below uses the same index for the
    // lines and the values.
    ASSERT_EQ(lines.size(), sf::key_count);
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        const sf::line_action a = sf::interpret_line(lines[i]);
        ASSERT_EQ(a.what, kind::apply) << lines[i];
        // Line i must name key i. This ties the order of the enumeration to the order of the lines
        // written, and other tests here rely on it when they index lines by key.
        EXPECT_EQ(static_cast<std::size_t>(a.which), i) << lines[i];
        // A value holds either a number or a text. The numeric keys are compared through number,
        // and the minimum light level, the one text among them, through text.
        if (const auto* n = std::get_if<int32_t>(&values[i])) {
            EXPECT_EQ(a.number, *n) << lines[i];
        } else {
            EXPECT_EQ(a.text, std::get<std::string>(values[i])) << lines[i];
        }
    }
}

TEST(SettingsFileContent, PastedLineEndsInTheMinimumLightLevelCannotAddLines) {
    // A text box keeps a pasted line end; the rest of such a text must not come back as a setting.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5e-3\r\nFlash Integration Time,0", "5e-3"},
        {"1e-4\nDecimal Places,7", "1e-4"},
        {"2e-3\r", "2e-3"},
        {"\nRepeated Peak Factor,2", ""},
    };
    // Each text is cut at its first line end, whether that is a carriage return, a line feed or
    // both. When the line end comes first, as in the last case, nothing is kept and the setting is
    // written empty.
    for (const auto& [typed, kept] : cases) {
        std::array<sf::value, sf::key_count> values;
        for (std::size_t i = 0; i < sf::key_count; ++i) {
            values[i] = sf::default_value(static_cast<sf::key>(i));
        }
        values[static_cast<std::size_t>(sf::key::minimum_light_level)] = typed;
        // The text goes through the writer and the splitter together, the way it would travel from
        // a save to the next start. A line end left in it would show up here as an additional
        // line.
        const std::vector<std::string> lines = sf::split_lines(sf::format_file(values));
        ASSERT_EQ(lines.size(), sf::key_count) << typed;
        const sf::line_action a =
            sf::interpret_line(lines[static_cast<std::size_t>(sf::key::minimum_light_level)]);
        // The setting is still found in its own row, so the lines above it have not moved either.
        EXPECT_EQ(a.which, sf::key::minimum_light_level) << typed;
        EXPECT_EQ(a.text, kept) << typed;
        // The last row is Decimal Places, which still carries its default of 3. The 7 pasted in
        // the second case must not be found there.
        EXPECT_EQ(sf::interpret_line(lines.back()).number, 3) << typed;
    }
}

// The order of restoring is not the order of the file: the factor comes first, then the two bias
// settings, then the two ranges. The remaining keys follow in file order.
TEST(SettingsFileContent, DefaultsAreInRangeAndRestoreOrderCoversEveryKeyOnce) {
    const std::array<sf::key, sf::key_count> order = sf::restore_order();
    EXPECT_EQ(order[0], sf::key::factor_number);
    EXPECT_EQ(order[1], sf::key::selected_bias);
    EXPECT_EQ(order[2], sf::key::checked_bias);
    EXPECT_EQ(order[3], sf::key::selected_range);
    EXPECT_EQ(order[4], sf::key::checked_range);
    // The braces set every counter to zero before the keys are counted.
    std::array<int, sf::key_count> seen{};
    for (std::size_t i = 0; i < order.size(); ++i) {
        ++seen[static_cast<std::size_t>(order[i])];
        // At i = 5 the neighbour is the checked range, key 1, and the first key of the ordinary
        // rows is trigger_in, key 5. The ascending rule therefore already holds across the
        // boundary with the five special rows.
        if (i >= 5) {
            EXPECT_LT(order[i - 1], order[i]) << "rows 6 to 26 keep table order";
        }
    }
    // Checking each counter for exactly 1 finds both faults at once: a key listed twice gives 2,
    // and the key it displaced gives 0.
    for (int count : seen) {
        EXPECT_EQ(count, 1);
    }
    // Every default, written and read back, is accepted.
    std::array<sf::value, sf::key_count> defaults;
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        defaults[i] = sf::default_value(static_cast<sf::key>(i));
    }
    // A default outside its own range would make the reader stop at that line and skip the
    // settings after it, so a new key needs a default that its range check accepts.
    for (const std::string& line : sf::split_lines(sf::format_file(defaults))) {
        EXPECT_EQ(sf::interpret_line(line).what, kind::apply) << line;
    }
}

TEST(SettingsFileContent, LinesSplitLikeATextReader) {
    using lines = std::vector<std::string>;
    // A line end closes a line and does not open another one, so the one at the end of the content
    // adds no empty string. A last line without a line end still counts, as the next check shows.
    EXPECT_EQ(sf::split_lines("a\r\nb\r\n"), (lines{"a", "b"}));
    EXPECT_EQ(sf::split_lines("a\nb"), (lines{"a", "b"}));
    // A carriage return alone also ends a line. The two in a row close "b" and then an empty line,
    // which is kept.
    EXPECT_EQ(sf::split_lines("a\rb\r\rc"), (lines{"a", "b", "", "c"}));
    // The byte order mark at the start must be dropped. Keys match exactly, so with the mark still
    // in front the first setting would be ignored as unknown.
    EXPECT_EQ(sf::split_lines("\xEF\xBB\xBFMain Factor Number,2\r\n"), (lines{"Main Factor Number,2"}));
    // Two line ends give two empty lines, not three.
    EXPECT_EQ(sf::split_lines("\r\n\r\n"), (lines{"", ""}));
    // Empty content gives no lines at all, not one empty line.
    EXPECT_EQ(sf::split_lines(""), (lines{}));
}

// Gives each test a temporary folder of its own, so the tests share no files and can run in any
// order.
class SettingsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "brellan-settings-XXXXXX").string();
        // mkdtemp writes the generated name over the Xs, so it needs the string's own writable
        // buffer, and the path is taken from the string only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        inventory_ = root_ / "TVR" / "Inventory";
    }
    // Takes away the whole tree, whatever a test has put in it. Symbolic links are removed
    // themselves; their targets are not touched.
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Reads the raw bytes without going through read_file, so the writer is checked independently
    // of the reader. A file that cannot be opened gives an empty string.
    std::string file_content() const {
        std::ifstream in(inventory_ / "Flash Config.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path root_;
    // Two levels below the root, and SetUp only composes the path. The folder does not exist until
    // the code under test or a test creates it.
    std::filesystem::path inventory_;
};

TEST_F(SettingsFileOnDisk, MissingFileReadsAsOneAndCreatesTheFolder) {
    // Neither the inventory folder nor its parent exists at this point, so the read has to create
    // both levels.
    const sf::read_result r = sf::read_file(inventory_);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(std::filesystem::is_directory(inventory_));
}

TEST_F(SettingsFileOnDisk, WriteReplacesTheWholeFileAndLeavesNoTemporary) {
    // The first content is 5002 bytes long and the second only 18. If the second write went over
    // the first without cutting it off, the remaining x characters would appear in the comparison
    // below.
    ASSERT_EQ(sf::write_file(inventory_, std::string(5000, 'x') + "\r\n"), 0);
    ASSERT_EQ(sf::write_file(inventory_, "Decimal Places,2\r\n"), 0);
    EXPECT_EQ(file_content(), "Decimal Places,2\r\n");
    // The name check and the count work together: the name finds a temporary file left behind, and
    // the count of 1 also fails when the folder is empty.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(inventory_)) {
        EXPECT_EQ(e.path().filename(), "Flash Config.txt");
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    const sf::read_result r = sf::read_file(inventory_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"Decimal Places,2"});
}

// In place of the file: a FIFO without a writer (which would block start-up), devices that never end
// (which would fill memory) and a file past the 1 MiB that no settings file reaches, whose valid first
// line must not be applied either. Each reads as a failure, 2, at once.
TEST_F(SettingsFileOnDisk, AnythingButARegularFileOfAtMostOneMebibyteReadsAsTwoAtOnce) {
    // The folder has to exist beforehand, since the cases place their objects in it directly.
    std::filesystem::create_directories(inventory_);
    const std::filesystem::path file = inventory_ / "Flash Config.txt";
    const struct {
        const char* what;
        // A function of its own for each case, because an ASSERT macro returns from the function
        // it stands in and so needs one that returns void. A failure there leaves only that
        // function, and the loop goes on.
        std::function<void()> make;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"/dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
        {"/dev/urandom", [&] { std::filesystem::create_symlink("/dev/urandom", file); }},
        {"folder", [&] { std::filesystem::create_directory(file); }},
        {"over 1 MiB",
         [&] {
             // The stream is a temporary, so it is flushed and closed at the end of the statement,
             // before the file is read. The x characters alone make 1048576 bytes, exactly 1 MiB,
             // and the text around them takes the file over the limit.
             std::ofstream(file, std::ios::binary)
                 << "Repeated Peak Count,7\r\nColour," << std::string(1 << 20, 'x') << "\r\n";
         }},
    };
    for (const auto& c : cases) {
        // Handles all kinds of leftovers from the previous case: a pipe, a link, a folder or a
        // plain file. On the first round there is nothing to remove, which is no error.
        std::filesystem::remove_all(file);
        c.make();
        const auto start = std::chrono::steady_clock::now();
        const sf::read_result r = sf::read_file(inventory_);
        // The limit finds a read that ends but takes long. A read that blocks on the pipe would
        // never get as far as this check and would hang the test.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_TRUE(r.lines.empty()) << c.what;
    }
}

TEST_F(SettingsFileOnDisk, UnwritableFolderGivesTwoAndKeepsTheOldFile) {
    // Sets up the old content that must still be there after the failed write at the end.
    ASSERT_EQ(sf::write_file(inventory_, "Main Factor Number,4\r\n"), 0);
    // A plain file where the folder should be: nothing can be created below it.
    std::ofstream(root_ / "blocker") << "x";
    EXPECT_EQ(sf::write_file(root_ / "blocker" / "Inventory", "Main Factor Number,5\r\n"), 2);
    // A folder that cannot be written: the old file stays as it was.
    std::filesystem::permissions(inventory_,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Read and execute permission remain, so the old file can still be opened for the comparison
    // below. Only creating or replacing entries in the folder is refused.
    if (::access(inventory_.c_str(), W_OK) != 0) { // root may write anyway
        EXPECT_EQ(sf::write_file(inventory_, "Main Factor Number,5\r\n"), 2);
        EXPECT_EQ(file_content(), "Main Factor Number,4\r\n");
    }
    // Write permission must come back before TearDown, which could not delete the file inside the
    // folder without it.
    std::filesystem::permissions(inventory_, std::filesystem::perms::owner_all);
}

} // namespace

// ---- the settings file and the running window ----

#include "panel_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>

namespace {

using Brellan::testing::commands;
using Brellan::testing::started_window;

// Two factors are needed because the full file below selects number 2 and Restore Defaults goes
// back to number 1, so both steps have something to change to.
zsim::meter_config meter_with_two_factors() {
    zsim::meter_config c = Brellan::test_support::default_meter_config(0);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}, {"UV", "2.5e+02", 2.5e2}};
    c.factor_in_use = 1;
    return c;
}

// What the window holds for each key, as the file would write it.
std::string state_of(Brellan::Form1& w, sf::key k) {
    // A button knows only checked or not, so a flag stored as 2 in the file shows up here as 0.
    const auto flag = [](const QAbstractButton* b) { return std::string(b->isChecked() ? "1" : "0"); };
    const auto num = [](int v) { return std::to_string(v); };
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a key added without a case here.
    switch (k) {
    case sf::key::selected_range:
        // An empty selection in a combo box has the index -1, the same value the file uses for it.
        return num(w.SelectedDeviceRangeSelectionCB->currentIndex());
    case sf::key::checked_range:
        return num(w.CheckedDevicesRangeSelectionCB->currentIndex());
    case sf::key::factor_number:
        return num(w.MainFactorSelectUD->value());
    case sf::key::selected_bias:
        return flag(w.selected_device_5V_bias_CB);
    case sf::key::checked_bias:
        return flag(w.checked_devices_5V_bias_CB);
    case sf::key::trigger_in:
        return flag(w.FlashTriggerInButton);
    case sf::key::trigger_in_prelay:
        return num(w.FlashTriggerInPrelayUD->value());
    case sf::key::trigger_in_edge:
        return num(w.FlashTriggerInPrelayCB->currentIndex());
    case sf::key::trigger_out:
        return flag(w.FlashTriggerOutButton);
    case sf::key::trigger_out_delay:
        return num(w.FlashTriggerOutDelayUD->value());
    case sf::key::trigger_out_edge:
        return num(w.FlashTriggerOutDelayCB->currentIndex());
    case sf::key::trigger_light_level:
        return flag(w.FlashTriggerLightLevelButton);
    case sf::key::trigger_light_level_prelay:
        return num(w.FlashTriggerLightLevelPrelayUD->value());
    case sf::key::minimum_light_level:
        return w.FlashTriggerLightLevelTB->text().toStdString();
    case sf::key::trigger_manual:
        return flag(w.FlashTriggerManualButton);
    case sf::key::trigger_timeout:
        return num(w.FlashTriggerTimeoutUD->value());
    case sf::key::integration_time:
        return num(w.FlashIntegrationTimeUD->value());
    case sf::key::integration_in_secs:
        return flag(w.FlashIntegrationTimeSecButton);
    case sf::key::integration_in_ms:
        return flag(w.FlashIntegrationTimeMSButton);
    case sf::key::save_only_above_min:
        return flag(w.FlashSaveOnlyAboveMinCB);
    case sf::key::peak_type:
        return num(w.getpeak_type_cb->currentIndex());
    case sf::key::peak_factor:
        return num(w.getpeak_factor_ud->value());
    case sf::key::peak_timeout:
        return num(w.getpeak_timeout_secs_ud->value());
    case sf::key::peak_count:
        return num(w.getpeak_capture_count_ud->value());
    case sf::key::peak_capture_time:
        return num(w.getpeak_capture_time_ms_ud->value());
    // Read from the window's own member, as there is no control to ask in this case.
    case sf::key::decimal_places:
        return num(w.pr_sig_figs);
    }
    // Reached only by a value that is none of the keys above.
    return {};
}

// Collects all settings by key, so entry i belongs to line i of the file. Two such snapshots can
// be compared directly to see whether anything in the window has changed.
std::array<std::string, sf::key_count> window_state(Brellan::Form1& w) {
    std::array<std::string, sf::key_count> state;
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        state[i] = state_of(w, static_cast<sf::key>(i));
    }
    return state;
}

// Every key with a value other than its default, in file order.
const char* const full_file = "Selected Device Range Selection,5\r\n"
                              "Checked Devices Range Selection,3\r\n"
                              "Main Factor Number,2\r\n"
                              "Selected Device 5V Bias (1=on),1\r\n"
                              "Checked Devices 5V Bias (1=on),1\r\n"
                              "Flash Trigger In (1=true),0\r\n"
                              "Flash Trigger In Prelay (ms),4\r\n"
                              "Flash Trigger In Edge Type,1\r\n"
                              "Flash Trigger Out (1=true),1\r\n"
                              "Flash Trigger Out Delay (ms),20\r\n"
                              "Flash Trigger Out Edge Type,1\r\n"
                              "Flash Trigger Light Level (1=true),0\r\n"
                              "Flash Trigger Light Level Prelay (ms),7\r\n"
                              "Flash Trigger Minimum Light Level,1.5e-3\r\n"
                              "Flash Trigger Manual (1=true),0\r\n"
                              "Flash Trigger Timeout (sec),300\r\n"
                              "Flash Integration Time,40000\r\n"
                              "Flash Integration Time in Secs (1=true),1\r\n"
                              "Flash Integration Time in ms (1=true),0\r\n"
                              "Flash Save Only Above Min (1=true),1\r\n"
                              "Repeated Peak Type Selection,1\r\n"
                              "Repeated Peak Factor,100\r\n"
                              "Repeated Peak Timeout,0\r\n"
                              "Repeated Peak Count,1000\r\n"
                              "Repeated Peak Capture Time (ms),5\r\n"
                              "Decimal Places,2\r\n";

// What "Restore Defaults" leaves in every control, as the file would hold it.
const char* const defaults_file = "Selected Device Range Selection,0\r\n"
                                  "Checked Devices Range Selection,0\r\n"
                                  "Main Factor Number,1\r\n"
                                  "Selected Device 5V Bias (1=on),1\r\n"
                                  "Checked Devices 5V Bias (1=on),1\r\n"
                                  "Flash Trigger In (1=true),0\r\n"
                                  "Flash Trigger In Prelay (ms),0\r\n"
                                  "Flash Trigger In Edge Type,0\r\n"
                                  "Flash Trigger Out (1=true),0\r\n"
                                  "Flash Trigger Out Delay (ms),0\r\n"
                                  "Flash Trigger Out Edge Type,0\r\n"
                                  "Flash Trigger Light Level (1=true),0\r\n"
                                  "Flash Trigger Light Level Prelay (ms),0\r\n"
                                  "Flash Trigger Minimum Light Level,\r\n"
                                  "Flash Trigger Manual (1=true),1\r\n"
                                  "Flash Trigger Timeout (sec),2\r\n"
                                  "Flash Integration Time,80\r\n"
                                  "Flash Integration Time in Secs (1=true),0\r\n"
                                  "Flash Integration Time in ms (1=true),1\r\n"
                                  "Flash Save Only Above Min (1=true),0\r\n"
                                  "Repeated Peak Type Selection,0\r\n"
                                  "Repeated Peak Factor,5\r\n"
                                  "Repeated Peak Timeout,5\r\n"
                                  "Repeated Peak Count,1\r\n"
                                  "Repeated Peak Capture Time (ms),50\r\n"
                                  "Decimal Places,3\r\n";

TEST(SettingsFileWindow, StartUpAppliesTheFileThroughTheControlsAndSavesItBackUnchanged) {
    // The content is handed over with the start. The test makes no read call before it looks at
    // the controls, so the start-up itself must have applied the file.
    started_window s({meter_with_two_factors()}, {}, std::string(full_file));
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();

    // Every value reached its control.
    const std::vector<std::string> lines = sf::split_lines(full_file);
    // Kept until the end of the test, where the saved file is read again and has to produce the
    // same state.
    const auto state = window_state(w);
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        // Puts the line together again from the key's text and the control's value, for example
        // "Main Factor Number" and "2", and compares it with the line from the file.
        EXPECT_EQ(std::string(sf::keys[i].text) + "," + state[i], lines[i]);
    }
    // The handlers acted: range 5 (resistor 2), factor 2, bias on; with no meter checked the two
    // checked-meter boxes could only say so, the range box first.
    const commands sent = s.commands(0);
    // Each command may be anywhere in the list, so their order is not fixed here. The text has to
    // match exactly, including the two blanks before the factor number.
    for (const char* c : {"usefeedbackrestemp 2", "usecalfactortemp  2", "set5vbias"}) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), c), sent.end()) << c;
    }
    EXPECT_EQ(s.link().get_flash_voltage_sensitivity("AUX20000"), 1);
    // Range index 5 switches auto-range off; index 0, set by Restore Defaults further down,
    // switches it on again.
    EXPECT_FALSE(w.pr_auto_range);
    // The whole list is compared, so a third message or another order fails. These two are taken
    // out here so that only new ones are found after Restore Defaults.
    EXPECT_EQ(s.dialogs().take_messages(),
              (QStringList{"Please check one or more devices in the tree view and re-select from drop-down.",
                           "Please check one or more devices in the tree view."}));
    // Two decimals in the live display.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QRegularExpression(QStringLiteral("^-?\\d+\\.\\d\\de-?\\d+$"))
                .match(w.MainDataDisplayTB->text())
                .hasMatch();
        },
        5000))
        << w.MainDataDisplayTB->text().toStdString();

    // Saving writes the same 26 lines back, byte for byte.
    EXPECT_EQ(w.write_software_configuration(), 0);
    // Equality of bytes covers the order of the lines, the line ends and the spelling of each
    // value, so a load followed by a save does not alter the file.
    EXPECT_EQ(s.meters().inventory_file("Flash Config.txt"), std::optional<std::string>(full_file));

    // Restore Defaults: the defaults reach the controls through their handlers (factor 1 on the
    // meter; the checked range box says again that nothing is checked; the bias boxes were on).
    s.forget_commands();
    w.restoreDefaultsToolStripMenuItem->trigger();
    const std::vector<std::string> default_lines = sf::split_lines(defaults_file);
    ASSERT_EQ(default_lines.size(), sf::key_count);
    const auto restored = window_state(w);
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        EXPECT_EQ(std::string(sf::keys[i].text) + "," + restored[i], default_lines[i]);
    }
    // Both edge boxes are at index 0, but their lists begin with different texts. The stored index
    // therefore has a different meaning for the two keys, and reordering either list would change
    // the meaning of saved files.
    EXPECT_EQ(w.FlashTriggerInPrelayCB->currentText(), "Low-to-High");
    EXPECT_EQ(w.FlashTriggerOutDelayCB->currentText(), "High-to-Low");
    const commands after_restore = s.commands(0);
    EXPECT_NE(std::find(after_restore.begin(), after_restore.end(), "usecalfactortemp  1"),
              after_restore.end());
    // Bias was already on, and its default is on too. The box does not change, so no command goes
    // out, and for the checked meters no second message appears below.
    EXPECT_EQ(std::find(after_restore.begin(), after_restore.end(), "set5vbias"), after_restore.end());
    EXPECT_EQ(s.dialogs().take_messages(),
              QStringList{"Please check one or more devices in the tree view and re-select from drop-down."});
    EXPECT_TRUE(w.pr_auto_range);

    // Reading the saved file again brings every value back.
    EXPECT_EQ(w.read_software_configuration(), 0);
    EXPECT_EQ(window_state(w), state);
}

// Cases that touch no meter: the Flash Setup and Repeating Profile Setup pages and the decimals.
struct file_case {
    const char* name;
    const char* content;
    // 0 when the reading got to the end, 2 when a line stopped it. With 2, the settings on the
    // lines before the stop stay applied.
    int32_t status;
    std::vector<std::pair<sf::key, std::string>> changed; // everything else stays as it was
};

TEST(SettingsFileWindow, FilesThatArePartialOddOrWrong) {
    started_window s({meter_with_two_factors()}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    // Confirms that the window started without a settings file, so the status for a missing file
    // comes through the window's own read function as well.
    EXPECT_EQ(w.read_software_configuration(), 1) << "no file yet";
    // From here on the recorded commands belong to the cases, and the check after the loop expects
    // none at all.
    s.forget_commands();
    using k = sf::key;
    // In the case "out of range ends the reading", the count 8 is applied, the timeout 0 is below
    // its range and stops the reading, and the factor 6 is never reached, so only peak_count is
    // listed. An empty list can also mean a return to the starting state: "Decimal Places,seven"
    // gives 3, which was already set, and the flag that goes 1 and then 2 ends up unchecked as
    // before.
    const file_case cases[] = {
        {"unknown keys only",
         "Colour,blue\r\nFlash Trigger Timeout,9\r\n\r\nflash integration time,7\r\n",
         0,
         {}},
        {"partial file",
         "Repeated Peak Count,7\r\nFlash Trigger In Prelay (ms),3\r\n",
         0,
         {{k::peak_count, "7"}, {k::trigger_in_prelay, "3"}}},
        {"duplicated key, the later wins",
         "Flash Integration Time,100\r\nFlash Integration Time,250\r\n",
         0,
         {{k::integration_time, "250"}}},
        {"comma in the minimum level",
         "Flash Trigger Minimum Light Level,1,5\r\n",
         0,
         {{k::minimum_light_level, "1"}}},
        {"minimum level without comma",
         "Flash Trigger Minimum Light Level,2e-3\r\nFlash Trigger Minimum Light Level\r\n",
         0,
         {{k::minimum_light_level, ""}}},
        {"blanks and sign", "Repeated Peak Timeout, +12 \r\n", 0, {{k::peak_timeout, "12"}}},
        {"BOM and bare line feeds",
         "\xEF\xBB\xBFRepeated Peak Count,4\nRepeated Peak Factor,9\n",
         0,
         {{k::peak_count, "4"}, {k::peak_factor, "9"}}},
        {"out of range ends the reading",
         "Repeated Peak Count,8\r\nFlash Trigger Timeout (sec),0\r\nRepeated Peak Factor,6\r\n",
         2,
         {{k::peak_count, "8"}}},
        {"not a whole number reads as 0", "Flash Integration Time,12.5\r\nRepeated Peak Count,9\r\n", 2, {}},
        {"known key without comma", "Repeated Peak Count\r\nRepeated Peak Factor,6\r\n", 2, {}},
        {"combo index past the list", "Repeated Peak Type Selection,2\r\n", 2, {}},
        {"combo index -1 leaves no item",
         "Flash Trigger Out Edge Type,-1\r\n",
         0,
         {{k::trigger_out_edge, "-1"}}},
        {"Trigger In alone stays chosen",
         "Flash Trigger In (1=true),1\r\nFlash Trigger Out (1=true),0\r\nFlash Trigger Light Level "
         "(1=true),0\r\n"
         "Flash Trigger Manual (1=true),0\r\n",
         0,
         {{k::trigger_in, "1"}, {k::trigger_manual, "0"}}},
        {"all four trigger flags 0",
         "Flash Trigger In (1=true),0\r\nFlash Trigger Manual (1=true),0\r\n",
         0,
         {{k::trigger_in, "0"}, {k::trigger_manual, "0"}}},
        {"a flag other than 1 unchecks",
         "Flash Save Only Above Min (1=true),1\r\nFlash Save Only Above Min (1=true),2\r\n",
         0,
         {}},
        {"decimal places unchecked", "Decimal Places,7\r\n", 0, {{k::decimal_places, "7"}}},
        {"decimal places not a number", "Decimal Places,seven\r\n", 0, {}},
    };
    // The starting file written in each round must name the settings that earlier cases may have
    // changed. A new case that leaves another control altered needs a line for it there, or the
    // change carries over into the cases after it.
    for (const file_case& c : cases) {
        // Each case starts from the same window state: Manual trigger, default values.
        s.meters().write_inventory_file("Flash Config.txt",
                                        "Flash Trigger Manual (1=true),1\r\nRepeated Peak Count,1\r\n"
                                        "Flash Trigger In Prelay (ms),0\r\nFlash Integration Time,80\r\n"
                                        "Flash Trigger Minimum Light Level,\r\nRepeated Peak Timeout,5\r\n"
                                        "Repeated Peak Factor,5\r\nFlash Trigger Out Edge Type,0\r\n"
                                        "Decimal Places,3\r\n");
        // If the starting file were not read completely, the comparison below would rest on an
        // unknown state, so a failure here ends the test.
        ASSERT_EQ(w.read_software_configuration(), 0);
        // The expected state is a full snapshot with only the listed changes put over it. A case
        // thus also fails when a setting it does not mention has moved, for instance one from a
        // line behind the stop.
        auto expected = window_state(w);
        for (const auto& [key, value] : c.changed) {
            expected[static_cast<std::size_t>(key)] = value;
        }
        s.meters().write_inventory_file("Flash Config.txt", c.content);
        EXPECT_EQ(w.read_software_configuration(), c.status) << c.name;
        EXPECT_EQ(window_state(w), expected) << c.name;
    }
    // None of these reached a meter or said anything.
    EXPECT_EQ(s.commands(0), commands{});
    EXPECT_TRUE(s.dialogs().messages.isEmpty());

    // A range box left without an item by the file sends nothing and keeps auto-range off.
    s.meters().write_inventory_file("Flash Config.txt", "Selected Device Range Selection,-1\r\n");
    // The value -1 is within the range of this key, so the reading succeeds although no item is
    // selected afterwards.
    EXPECT_EQ(w.read_software_configuration(), 0);
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->currentIndex(), -1);
    EXPECT_FALSE(w.pr_auto_range);
    // Nothing has been cleared since before the loop, so this covers all the cases above as well
    // as the empty range box.
    EXPECT_EQ(s.commands(0), commands{});
}

} // namespace

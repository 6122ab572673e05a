// pcmhost info: the codec's identity and the option lists that its own property
// callback builds for each target format.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

// Runs pcmhost info as a child process and checks the text it prints. For each target format,
// ParseSettings turns the settings part of the output into a map from property id to Setting, and
// the parameterised test compares names, options and marked options with that format's ListCase
// row. The identity test runs info without a format and searches the raw output for complete
// lines, so the column spacing counts there. Each test starts its own run and shares no changing
// state with the others.
struct Setting {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> selected;
};

// The settings printed after "Settings for target format", by property id.
std::map<int, Setting> ParseSettings(const std::vector<std::string>& lines) {
    std::map<int, Setting> settings;
    bool inSettings = false;
    Setting* current = nullptr;
    for (const std::string& line : lines) {
        if (line.rfind("Settings for target format", 0) == 0) {
            inSettings = true;
            continue;
        }
        // Lines before the settings heading are passed over, so a bracket or a "(property" in the
        // general part cannot start an entry.
        if (!inSettings) continue;
        const auto property = line.find(" (property ");
        if (property != std::string::npos) {
            // The 11 skipped characters are the length of " (property ", and stoi stops at the
            // closing bracket: "Output Channels (property 12)" gives 12. Text without digits there
            // makes stoi throw, which fails the test.
            const int id = std::stoi(line.substr(property + 11));
            // References to map elements stay valid when later ids are inserted, so current can be
            // kept across lines. An id printed twice would add to the same entry.
            current = &settings[id];
            // The second argument of substr is a length, hence the subtraction of the indentation
            // from the position of the bracket.
            current->name =
                line.substr(line.find_first_not_of(' '), property - line.find_first_not_of(' '));
            continue;
        }
        const auto mark = line.find("] ");
        // An option line carries a one-character box. In "  [x] 16 bit (16)" mark is 4, so line[2]
        // is the opening bracket and line[3] the mark. The test for mark >= 2 keeps the index from
        // wrapping below zero.
        if (current && mark != std::string::npos && mark >= 2 && line[mark - 2] == '[') {
            // The last " (" ends the text, so brackets inside an option's own name are kept. In
            // the same example the text starts at 6 and the " (" is at 12, which leaves "16 bit".
            const std::string text = line.substr(mark + 2, line.rfind(" (") - mark - 2);
            current->options.push_back(text);
            if (line[mark - 1] == 'x') current->selected.push_back(text);
        }
    }
    return settings;
}

struct ListCase {
    const char* format;
    std::vector<std::string> channels;
    std::vector<std::string> sizes;
    std::vector<std::string> rates;
    // The selections: "" where the list is empty and nothing can be selected.
    const char* channelSelected;
    const char* sizeSelected;
    const char* rateSelected;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.format; }

class InfoLists : public ::testing::TestWithParam<ListCase> {};

// An empty text becomes an empty vector, not a vector with one empty string. Comparing whole
// vectors also makes a second marked option fail.
std::vector<std::string> SelectionOf(const char* text) {
    return *text ? std::vector<std::string>{text} : std::vector<std::string>{};
}

TEST_P(InfoLists, ShowsExactlyTheOptionsOfTheTargetFormat) {
    const ListCase& c = GetParam();
    const RunResult run = RunPcmHost({"info", "--format", c.format});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto settings = ParseSettings(run.OutLines());
    // This has to stop the test, because at() below throws for a missing id. It holds for vcd too:
    // its lists are empty but its three settings are still printed.
    ASSERT_EQ(settings.size(), 3u) << run.out;

    EXPECT_EQ(settings.at(12).name, "Output Channels");
    EXPECT_EQ(settings.at(12).options, c.channels) << run.out;
    EXPECT_EQ(settings.at(12).selected, SelectionOf(c.channelSelected)) << run.out;
    EXPECT_EQ(settings.at(13).name, "Sample Size");
    EXPECT_EQ(settings.at(13).options, c.sizes) << run.out;
    EXPECT_EQ(settings.at(13).selected, SelectionOf(c.sizeSelected)) << run.out;
    EXPECT_EQ(settings.at(14).name, "Frequency");
    EXPECT_EQ(settings.at(14).options, c.rates) << run.out;
    EXPECT_EQ(settings.at(14).selected, SelectionOf(c.rateSelected)) << run.out;
}

// The order counts, because the vectors are compared element by element.
const std::vector<std::string> kAllRates = {"8 kHz",    "11 kHz",    "11.025 kHz", "16 kHz",
                                            "22 kHz",   "22.05 kHz", "32 kHz",     "44 kHz",
                                            "44.1 kHz", "48 kHz",    "96 kHz"};

// A format can be given by name or by number, as "26" shows. The selection has columns of its own
// because its position varies: 48 kHz comes first for mpeg1 but tenth of eleven for any.
INSTANTIATE_TEST_SUITE_P(
    TargetFormats, InfoLists,
    ::testing::Values(
        ListCase{"dvd", {"Stereo"}, {"16 bit"}, {"48 kHz"}, "Stereo", "16 bit", "48 kHz"},
        ListCase{"h264-bd", {"Stereo"}, {"16 bit"}, {"48 kHz"}, "Stereo", "16 bit", "48 kHz"},
        ListCase{"26", {"Stereo"}, {"16 bit"}, {"48 kHz"}, "Stereo", "16 bit", "48 kHz"},
        ListCase{"mpeg1",
                 {"Mono", "Stereo"},
                 {"16 bit"},
                 {"48 kHz", "96 kHz"},
                 "Stereo",
                 "16 bit",
                 "48 kHz"},
        ListCase{"vcd", {}, {}, {}, "", "", ""},
        ListCase{"any",
                 {"Mono", "Stereo"},
                 {"8 bit", "16 bit", "20 bit", "24 bit", "32 bit"},
                 kAllRates,
                 "Stereo",
                 "16 bit",
                 "48 kHz"}));

TEST(InfoIdentity, NamesTheCodecAndItsFourCharacterCode) {
    const RunResult run = RunPcmHost({"info"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const char* line : {"Codec kind:          Audio", "Format name:         PCM",
                             "Codec name:          PCM Audio", "Localised name:      PCM Audio",
                             "Four-character code: PCMA (0x50434D41)"}) {
        // The added newline pins the end of the line, so a value with extra text behind it does
        // not match.
        EXPECT_NE(run.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                             << run.out;
    }
    // The capability answers in words, each with its key; bits 14, 18 and 19 are set,
    // 15 (optional features) is not.
    for (const char* line :
         {"  Sample size:                       16 bits (size code 2)      key 0x4\n",
          "  Channels:                          Stereo (channel type 3)    key 0x8\n",
          "  Sample rate:                       48000 Hz                   key 0x10\n",
          "  Channel count:                     2                          key 0x20\n",
          "  Not used by this host:             set                        key 0x4000\n",
          "  Optional features (CheckFeature):  not offered                key 0x8000\n",
          "  Output file named by the host:     yes                        key 0x40000\n",
          "  Not used by this host:             set                        key 0x80000\n",
          "  Not used by this host:             not set                    key 0x200000\n",
          "Output format:       16-bit, Stereo, 48000 Hz (channel type 3, size code 2)\n"}) {
        // Several lines share the label "Not used by this host", so the key at the end is what
        // tells them apart: 0x4000 is bit 14, 0x40000 bit 18, 0x80000 bit 19 and 0x200000 bit 21.
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    EXPECT_EQ(run.out.find("flag bit"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace E2E

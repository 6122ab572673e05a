// What `encode --json` says about a conversion: the facts (converted_from and
// conversion_steps) agree with the prose beside them, with what was asked for, and
// with the file written, as libsndfile and sox read it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "Support.h"

namespace E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double k = 0.70710678118654752;  // -3 dB, a centre's and a surround's gain

struct Input {
    int format;  // libsndfile's
    int rate;
    int channels;
    double amplitude;
};

// A 440 Hz sine, the same on every channel, of a quarter second.
void WriteInput(const std::string& path, const Input& input) {
    SF_INFO info{};
    info.samplerate = input.rate;
    info.channels = input.channels;
    info.format = input.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = input.rate / 4;
    std::vector<double> samples(static_cast<std::size_t>(frames * input.channels));
    for (sf_count_t frame = 0; frame < frames; ++frame) {
        const double value = input.amplitude * std::sin(2 * std::numbers::pi * 440.0 *
                                                        static_cast<double>(frame) / input.rate);
        for (int channel = 0; channel < input.channels; ++channel) {
            samples[static_cast<std::size_t>(frame * input.channels + channel)] = value;
        }
    }
    ASSERT_EQ(sf_writef_double(file, samples.data(), frames), frames);
    sf_close(file);
}

// Interleaved samples as libsndfile decodes them, full scale 1.0.
std::vector<double> Decode(const std::string& path, SF_INFO& info) {
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) return {};
    std::vector<double> samples(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_double(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    return samples;
}

// How the written samples are proven against the input's.
enum class Proof {
    Identical,   // byte for byte
    Scaled,      // each frame's every channel is gain × the input's first channel,
                 // within half a step of the output's size (rounded, not dithered)
    LengthOnly,  // resampled: the length at the new rate, and sox agrees on the rest
};

struct JsonCase {
    std::string name;
    std::string file;
    Input input;
    std::vector<std::string> flags;
    int rate, bits, channels;  // the file written
    json convertedFrom;        // null: no conversion
    json steps;
    Proof proof;
    double gain = 1.0;
};

std::string SubtypeBits(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_U8: return "8";
    case SF_FORMAT_PCM_16: return "16";
    case SF_FORMAT_PCM_24: return "24";
    case SF_FORMAT_PCM_32: return "32";
    default: return "?";
    }
}

// What one result of the report and the file it names must agree on.
void ExpectResultMatchesFile(const json& result, const std::string& path, const JsonCase& c) {
    EXPECT_EQ(result["status"], "written");
    EXPECT_EQ(result["converted_from"], c.convertedFrom) << result.dump(2);
    EXPECT_EQ(result["conversion_steps"], c.steps) << result.dump(2);
    // The prose and the facts come together or not at all.
    EXPECT_EQ(result["conversion"].is_null(), c.convertedFrom.is_null()) << result.dump(2);
    if (!c.convertedFrom.is_null()) {
        EXPECT_EQ(result["conversion"].get<std::string>().rfind("converted from ", 0), 0u);
    }
    EXPECT_EQ(result["sample_rate"], c.rate);
    EXPECT_EQ(result["sample_size"], c.bits);
    EXPECT_EQ(result["channels"], c.channels);
    // Each step starts from what the one before made, and the last one made the file.
    json at = c.convertedFrom.is_null()
                  ? json{{"sample_rate", c.input.rate}, {"channels", c.input.channels}}
                  : c.convertedFrom;
    for (const json& step : result["conversion_steps"]) {
        for (const char* quantity : {"sample_rate", "sample_size", "channels"}) {
            const std::string from = std::string("from_") + quantity;
            if (!step.contains(from)) continue;
            EXPECT_EQ(step[from], at[quantity]) << step.dump();
            at[quantity] = step[std::string("to_") + quantity];
        }
    }
    EXPECT_EQ(at["sample_rate"], result["sample_rate"]);
    EXPECT_EQ(at["channels"], result["channels"]);
    if (at.contains("sample_size")) {
        EXPECT_EQ(at["sample_size"], result["sample_size"]);
    }

    const SoundFileView view = ReadWithSndfile(path);
    ASSERT_TRUE(view.opened) << view.error;
    EXPECT_EQ(view.sampleRate, c.rate);
    EXPECT_EQ(view.channels, c.channels);
    EXPECT_EQ(SubtypeBits(view.subtype), std::to_string(c.bits));
    const RunResult sox = RunProgram("sox", {"--i", path});
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    EXPECT_NE(sox.out.find("Channels       : " + std::to_string(c.channels) + "\n"),
              std::string::npos)
        << sox.out;
    EXPECT_NE(sox.out.find("Sample Rate    : " + std::to_string(c.rate) + "\n"), std::string::npos)
        << sox.out;
    EXPECT_NE(sox.out.find("Precision      : " + std::to_string(c.bits) + "-bit\n"),
              std::string::npos)
        << sox.out;
    EXPECT_EQ(result["data_bytes"], view.rawSamples.size());
}

void ExpectSamplesProven(const std::string& input, const std::string& output, const JsonCase& c) {
    SF_INFO in{};
    SF_INFO out{};
    const std::vector<double> original = Decode(input, in);
    const std::vector<double> written = Decode(output, out);
    switch (c.proof) {
    case Proof::Identical:
        EXPECT_EQ(ReadWithSndfile(output).rawSamples, ReadWithSndfile(input).rawSamples);
        return;
    case Proof::Scaled: {
        ASSERT_EQ(out.frames, in.frames);
        const double halfStep = std::ldexp(1.0, -c.bits);  // full scale is 2^(bits-1) steps
        for (sf_count_t frame = 0; frame < out.frames; ++frame) {
            const double expected =
                c.gain * original[static_cast<std::size_t>(frame * in.channels)];
            for (int channel = 0; channel < out.channels; ++channel) {
                const double got =
                    written[static_cast<std::size_t>(frame * out.channels + channel)];
                ASSERT_NEAR(got, expected, halfStep * 1.0001)
                    << "frame " << frame << " channel " << channel;
            }
        }
        return;
    }
    case Proof::LengthOnly:
        EXPECT_NEAR(static_cast<double>(out.frames),
                    static_cast<double>(in.frames) * c.rate / c.input.rate, 1.0);
        return;
    }
}

class EncodeJsonTest : public ScratchDirTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(EncodeJsonTest, GivesTheConversionAsFactsThatTheFileBearsOut) {
    const JsonCase& c = GetParam();
    const std::string input = Path(c.file);
    WriteInput(input, c.input);
    std::vector<std::string> args = {"encode", input, "-o", Path("out.wav"), "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult run = RunPcmHost(args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const json report = json::parse(run.out);
    ASSERT_EQ(report["results"].size(), 1u);
    ExpectResultMatchesFile(report["results"][0], Path("out.wav"), c);
    ExpectSamplesProven(input, Path("out.wav"), c);
}

const json kNoSteps = json::array();
const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
const int kWav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
const int kFlac24 = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
const int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
const int kWavDouble = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
const int kVorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

json From(int rate, int bits, int channels, const char* source) {
    return {
        {"sample_rate", rate}, {"sample_size", bits}, {"channels", channels}, {"source", source}};
}

// Floating-point samples (of floatSize bits, null for a lossy decoder's) rounded to
// 24-bit integers as they are read.
json Quantized(json floatSize) {
    return {{"step", "quantize"},
            {"from_float_size", std::move(floatSize)},
            {"to_sample_size", 24},
            {"dither", nullptr}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeJsonTest,
    ::testing::Values(
        JsonCase{"NoConversion", "in.wav", {kWav16, 48000, 2, 0.5}, {"--format", "dvd"}, 48000, 16, 2,
                 nullptr, kNoSteps, Proof::Identical},
        JsonCase{"RateChange", "in.wav", {kWav16, 44100, 2, 0.5}, {"--rate", "48000"}, 48000, 16, 2,
                 From(44100, 16, 2, "16-bit"),
                 json::array({{{"step", "resample"}, {"from_sample_rate", 44100}, {"to_sample_rate", 48000}}}),
                 Proof::LengthOnly},
        JsonCase{"SizeChangeRounded", "in.wav", {kWav24, 48000, 2, 0.5}, {"--bits", "16", "--no-dither"},
                 48000, 16, 2, From(48000, 24, 2, "24-bit"),
                 json::array({{{"step", "requantize"}, {"from_sample_size", 24}, {"to_sample_size", 16},
                               {"dither", nullptr}}}),
                 Proof::Scaled},
        JsonCase{"SizeChangeDithered", "in.wav", {kWav24, 48000, 2, 0.5}, {"--bits", "16"}, 48000, 16, 2,
                 From(48000, 24, 2, "24-bit"),
                 json::array({{{"step", "requantize"}, {"from_sample_size", 24}, {"to_sample_size", 16},
                               {"dither", "tpdf"}}}),
                 Proof::LengthOnly},
        JsonCase{"Widened", "in.wav", {kWav16, 48000, 2, 0.5}, {"--bits", "24"}, 48000, 24, 2,
                 From(48000, 16, 2, "16-bit"),
                 json::array({{{"step", "requantize"}, {"from_sample_size", 16}, {"to_sample_size", 24},
                               {"dither", nullptr}}}),
                 Proof::Scaled},
        // 5.1 with the same tone everywhere: L + 0.7071 C + 0.7071 Ls on the left, the
        // LFE dropped.
        JsonCase{"FiveOneToStereo", "in.wav", {kWav24, 48000, 6, 0.2}, {"--channels", "2"}, 48000, 24, 2,
                 From(48000, 24, 6, "24-bit"),
                 json::array({{{"step", "downmix"}, {"from_channels", 6}, {"to_channels", 2}, {"layout", "5.1"}}}),
                 Proof::Scaled, 1 + 2 * k},
        JsonCase{"StereoToMono", "in.wav", {kWav16, 48000, 2, 0.5}, {"--channels", "1"}, 48000, 16, 1,
                 From(48000, 16, 2, "16-bit"),
                 json::array({{{"step", "downmix"}, {"from_channels", 2}, {"to_channels", 1}, {"layout", nullptr}}}),
                 Proof::Scaled},
        JsonCase{"MonoToStereo", "in.wav", {kWav16, 48000, 1, 0.5}, {"--channels", "2"}, 48000, 16, 2,
                 From(48000, 16, 1, "16-bit"),
                 json::array({{{"step", "upmix"}, {"from_channels", 1}, {"to_channels", 2}}}), Proof::Scaled},
        // Floating-point samples become 24-bit integers as they are read: a conversion
        // even when the file keeps the input's rate and channels.
        JsonCase{"FloatQuantised", "in.wav", {kWavFloat, 48000, 2, 0.5}, {}, 48000, 24, 2,
                 From(48000, 24, 2, "32-bit float"), json::array({Quantized(32)}), Proof::Scaled},
        JsonCase{"DoubleQuantised", "in.wav", {kWavDouble, 48000, 1, 0.5}, {}, 48000, 24, 1,
                 From(48000, 24, 1, "64-bit float"), json::array({Quantized(64)}), Proof::Scaled},
        JsonCase{"VorbisQuantised", "in.ogg", {kVorbis, 48000, 2, 0.5}, {}, 48000, 24, 2,
                 From(48000, 24, 2, "OGG Vorbis"), json::array({Quantized(nullptr)}), Proof::Scaled},
        JsonCase{"FloatQuantisedAndResampled", "in.wav", {kWavFloat, 44100, 2, 0.5}, {"--rate", "48000"},
                 48000, 24, 2, From(44100, 24, 2, "32-bit float"),
                 json::array({Quantized(32), {{"step", "resample"}, {"from_sample_rate", 44100},
                                              {"to_sample_rate", 48000}}}),
                 Proof::LengthOnly},
        // Rounded to fewer bits afterwards, the samples are told that step alone (which
        // rounds the 24-bit integers again: a sample may lie a 24-bit step further than
        // half a 16-bit one from the float, so only the length is proven here).
        JsonCase{"FloatRounded", "in.wav", {kWavFloat, 48000, 2, 0.5}, {"--bits", "16", "--no-dither"},
                 48000, 16, 2, From(48000, 24, 2, "32-bit float"),
                 json::array({{{"step", "requantize"}, {"from_sample_size", 24}, {"to_sample_size", 16},
                               {"dither", nullptr}}}),
                 Proof::LengthOnly},
        // Integer samples of the size written reach the file as they are decoded.
        JsonCase{"FlacAsItIs", "in.flac", {kFlac24, 48000, 2, 0.5}, {}, 48000, 24, 2, nullptr, kNoSteps,
                 Proof::Scaled},
        // Every step at once, in the order applied: channels, rate, size.
        JsonCase{"FitFromFlac", "in.flac", {kFlac24, 44100, 6, 0.2}, {"--format", "dvd", "--fit", "--channels", "2"},
                 48000, 16, 2, From(44100, 24, 6, "FLAC 24-bit"),
                 json::array({{{"step", "downmix"}, {"from_channels", 6}, {"to_channels", 2}, {"layout", "5.1"}},
                              {{"step", "resample"}, {"from_sample_rate", 44100}, {"to_sample_rate", 48000}},
                              {{"step", "requantize"}, {"from_sample_size", 24}, {"to_sample_size", 16},
                               {"dither", "tpdf"}}}),
                 Proof::LengthOnly}),
    ByName{});
// clang-format on

// Every file of a batch has its own facts, the same in a dry run as in the real one;
// a file that was not written has none (null, as its other facts).
class EncodeJsonReportTest : public ScratchDirTest {};

TEST_F(EncodeJsonReportTest, EveryFileHasItsOwnConversion) {
    fs::create_directories(Path("in"));
    WriteInput(Path("in/same.wav"), {kWav16, 48000, 2, 0.5});
    WriteInput(Path("in/cd.flac"), {kFlac24, 44100, 2, 0.5});
    WriteInput(Path("in/surround.flac"), {kFlac24, 44100, 6, 0.2});
    WriteFile(Path("in/broken.wav"), "RIFF\x24\x00\x00\x00WAVEjunk that is not audio");
    const std::vector<std::string> args = {
        "encode",        "in/same.wav", "in/cd.flac", "in/surround.flac",
        "in/broken.wav", "--format",    "dvd",        "--fit",
        "--channels",    "2",           "-j",         "2",
        "--output-dir",  "out",         "--json"};
    std::vector<std::string> dryArgs = args;
    dryArgs.push_back("--dry-run");
    const RunResult dry = RunPcmHost(dryArgs, {}, dir);
    const RunResult real = RunPcmHost(args, {}, dir);
    ASSERT_EQ(real.exitStatus, 1) << real.err;
    EXPECT_EQ(dry.exitStatus, real.exitStatus) << dry.err;
    const json dryReport = json::parse(dry.out);
    const json report = json::parse(real.out);
    ASSERT_EQ(report["results"].size(), 4u);
    ASSERT_EQ(dryReport["results"].size(), 4u);

    const json resample = {
        {"step", "resample"}, {"from_sample_rate", 44100}, {"to_sample_rate", 48000}};
    const json requantize = {{"step", "requantize"},
                             {"from_sample_size", 24},
                             {"to_sample_size", 16},
                             {"dither", "tpdf"}};
    const json downmix = {
        {"step", "downmix"}, {"from_channels", 6}, {"to_channels", 2}, {"layout", "5.1"}};
    // clang-format off
    const std::vector<JsonCase> expected = {
        {"same", "in/same.wav", {kWav16, 48000, 2, 0.5}, {}, 48000, 16, 2, nullptr, kNoSteps, Proof::Identical},
        {"cd", "in/cd.flac", {kFlac24, 44100, 2, 0.5}, {}, 48000, 16, 2, From(44100, 24, 2, "FLAC 24-bit"),
         json::array({resample, requantize}), Proof::LengthOnly},
        {"surround", "in/surround.flac", {kFlac24, 44100, 6, 0.2}, {}, 48000, 16, 2,
         From(44100, 24, 6, "FLAC 24-bit"), json::array({downmix, resample, requantize}), Proof::LengthOnly},
    };
    // clang-format on
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const JsonCase& c = expected[index];
        SCOPED_TRACE(c.file);
        const json& result = report["results"][index];
        ASSERT_EQ(result["input"], c.file);
        const std::string output = Path("out/" + fs::path(c.file).stem().string() + ".wav");
        ExpectResultMatchesFile(result, output, c);
        ExpectSamplesProven(Path(c.file), output, c);
        EXPECT_EQ(dryReport["results"][index]["status"], "would write");
        for (const char* key : {"conversion", "converted_from", "conversion_steps"}) {
            EXPECT_EQ(dryReport["results"][index][key], result[key]) << key;
        }
    }
    for (const json* failed : {&report["results"][3], &dryReport["results"][3]}) {
        EXPECT_EQ((*failed)["status"], "failed");
        EXPECT_TRUE((*failed)["converted_from"].is_null());
        EXPECT_TRUE((*failed)["conversion_steps"].is_null());
    }
}

// Each float becomes the nearest 24-bit step (ties to even), full scale the largest;
// those beyond it (infinities too) are clipped and counted, NaN becomes silence and is
// counted apart, and the summary says the samples were quantised, in the language
// asked for, while the JSON stays English.
TEST_F(EncodeJsonReportTest, FloatSamplesAreQuantisedAndSaidToBe) {
    constexpr double kStep = 1.0 / 8388608;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> samples = {
        0.0,  0.5,  -0.5,           1.5 * kStep, 2.5 * kStep, -1.5 * kStep, 1.0,        -1.0,
        1.25, -2.0, 100.25 * kStep, notANumber,  kInfinity,   -kInfinity,   notANumber, 0.25};
    const std::vector<double> steps = {0,       4194304,  -4194304, 2,        2,   -2,
                                       8388607, -8388608, 8388607,  -8388608, 100, 0,
                                       8388607, -8388608, 0,        2097152};
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = kWavFloat;
    SNDFILE* file = sf_open(Path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    ASSERT_EQ(sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // The input holds the NaN and the infinities as they were written.
    SF_INFO in{};
    const std::vector<double> stored = Decode(Path("in.wav"), in);
    ASSERT_EQ(stored.size(), samples.size());
    for (std::size_t index = 0; index < samples.size(); ++index) {
        EXPECT_TRUE(std::isnan(samples[index]) ? std::isnan(stored[index])
                                               : stored[index] == samples[index])
            << "sample " << index;
    }

    const RunResult english = RunPcmHost({"encode", Path("in.wav"), "-o", Path("en.wav")});
    ASSERT_EQ(english.exitStatus, 0) << english.err;
    const std::string ending = "; converted from 48000 Hz, 32-bit float, mono (quantised)\n";
    EXPECT_EQ(english.out.substr(english.out.size() - std::min(english.out.size(), ending.size())),
              ending)
        << english.out;
    EXPECT_EQ(english.err, "pcmhost: warning: 4 samples of " + Path("in.wav") +
                               " lay beyond full scale and were clipped\n"
                               "pcmhost: warning: 2 samples of " +
                               Path("in.wav") +
                               " were not numbers (NaN) and were written as silence\n");
    SF_INFO out{};
    const std::vector<double> written = Decode(Path("en.wav"), out);
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(written.size(), steps.size());
    for (std::size_t index = 0; index < steps.size(); ++index) {
        EXPECT_EQ(written[index] * 8388608, steps[index]) << "sample " << index;
    }

    const RunResult german =
        RunPcmHost({"encode", Path("in.wav"), "-o", Path("de.wav"), "--language", "de"});
    ASSERT_EQ(german.exitStatus, 0) << german.err;
    const std::string germanEnding =
        "; umgewandelt aus 48000 Hz, 32-Bit-Gleitkomma, Mono (quantisiert)\n";
    EXPECT_NE(german.out.find(germanEnding), std::string::npos) << german.out;
    EXPECT_EQ(german.err, "pcmhost: Warnung: 4 Samples von " + Path("in.wav") +
                              " lagen über der Vollaussteuerung und wurden darauf begrenzt\n"
                              "pcmhost: Warnung: 2 Samples von " +
                              Path("in.wav") +
                              " waren keine Zahlen (NaN) und wurden als Stille geschrieben\n");
    EXPECT_EQ(ReadFile(Path("de.wav")), ReadFile(Path("en.wav")));

    const RunResult report =
        RunPcmHost({"encode", Path("in.wav"), "-o", Path("js.wav"), "--language", "de", "--json"});
    ASSERT_EQ(report.exitStatus, 0) << report.err;
    const json result = json::parse(report.out)["results"][0];
    EXPECT_EQ(result["conversion"], "converted from 48000 Hz, 32-bit float, mono (quantised)");
    EXPECT_EQ(result["converted_from"], From(48000, 24, 1, "32-bit float"));
    EXPECT_EQ(result["conversion_steps"], json::array({Quantized(32)}));
}

// A run that fails before any file starts (no module, no folder for the outputs)
// still prints its one JSON object, every file failed with the run's cause, and
// leaves no folder made for it.
TEST_F(EncodeJsonReportTest, ARunThatCannotStartReportsEveryFileFailed) {
    WriteInput(Path("a.wav"), {kWav16, 48000, 2, 0.1});
    WriteInput(Path("b.wav"), {kWav16, 48000, 2, 0.1});
    WriteFile(Path("file"), "not a folder");
    const struct {
        std::vector<std::string> args;
        std::string cause;
    } cases[] = {
        {{"--plugin", Path("missing.so"), "--output-dir", "out"}, "plug-in module not found"},
        {{"--output-dir", "file"}, "cannot use the output folder file"},
        {{"--output-dir", "file", "--dry-run"}, "file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"encode", "a.wav", "b.wav", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunPcmHost(args, {}, dir);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.out;
        EXPECT_EQ(report["kind"], "encode");
        EXPECT_EQ(report["exit_status"], 1);
        EXPECT_EQ(report["files"], 2);
        EXPECT_EQ(report["failed"], 2);
        ASSERT_EQ(report["results"].size(), 2u);
        for (const json& result : report["results"]) {
            EXPECT_EQ(result["status"], "failed");
            EXPECT_EQ(result["exit_status"], 1);
            EXPECT_NE(result["error"].get<std::string>().find(c.cause), std::string::npos);
        }
        // Nothing was made for a run that wrote nothing.
        EXPECT_FALSE(Exists(Path("out")));
    }
}

// The JSON is the same in every language, its texts English, and the prose has no
// separator left of the summary line it ends (French writes " ; ").
TEST_F(EncodeJsonReportTest, FactsDoNotChangeWithTheLanguage) {
    WriteInput(Path("in.flac"), {kFlac24, 44100, 1, 0.5});
    json facts[3];
    std::string prose[3];
    const char* languages[3] = {"en", "fr", "de"};
    for (int index = 0; index < 3; ++index) {
        const RunResult run =
            RunPcmHost({"encode", Path("in.flac"), "-o",
                        Path(std::string(languages[index]) + ".wav"), "--rate", "48000", "--bits",
                        "16", "--channels", "2", "--language", languages[index], "--json"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const json result = json::parse(run.out)["results"][0];
        facts[index] = {{"steps", result["conversion_steps"]}, {"from", result["converted_from"]}};
        prose[index] = result["conversion"];
    }
    EXPECT_EQ(facts[1], facts[0]);
    EXPECT_EQ(facts[2], facts[0]);
    EXPECT_EQ(facts[0]["from"], json({{"sample_rate", 44100},
                                      {"sample_size", 24},
                                      {"channels", 1},
                                      {"source", "FLAC 24-bit"}}));
    EXPECT_EQ(facts[0]["steps"].size(), 3u);
    EXPECT_EQ(prose[0],
              "converted from 44100 Hz, FLAC 24-bit, mono (duplicated to both channels, resampled, "
              "dithered)");
    EXPECT_EQ(prose[1], prose[0]);
    EXPECT_EQ(prose[2], prose[0]);
}

}  // namespace
}  // namespace E2E

// A codec under a reference host with a log sink, its input description, and a
// scratch folder for output files.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PluginHost.h"
#include "TestFiles.h"
#include "corvel/IVInputProperties.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "orxfoundation/FileIOHooks.h"

namespace Corvel::Testing {

using Bytes = std::vector<std::uint8_t>;

// Distinct, position-dependent bytes, so a dropped or reordered byte shows.
inline Bytes Pattern(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

inline std::uint32_t ReadLE32(const Bytes& bytes, std::size_t offset) {
    return std::uint32_t{bytes.at(offset)} | std::uint32_t{bytes.at(offset + 1)} << 8 |
           std::uint32_t{bytes.at(offset + 2)} << 16 | std::uint32_t{bytes.at(offset + 3)} << 24;
}

inline std::uint16_t ReadLE16(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

class EncodingTest : public ::testing::Test {
protected:
    void SetUp() override { AttachCodec(); }

    // The codec lets go of its file before the folder goes with the fixture.
    void TearDown() override {
        input.Reset();
        codec.Reset();
    }

    // A fresh codec (with the host's strings as they are now) on the host's log sink.
    void AttachCodec() {
        input.Reset();
        codec = plugin.CreateCodec();
        ASSERT_TRUE(codec);
        ASSERT_EQ(codec->SetLogSink(plugin.host.logSink.Get()), kVResultOK);
        ASSERT_EQ(codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
        ClearRecords();
    }

    void ClearRecords() {
        plugin.host.logSink->Clear();
        plugin.host.errorService->Clear();
    }

    CPCMAudioCodecInfo& Codec() { return CodecOf(codec.Get()); }

    void UseFormat(std::uint32_t targetFormat) {
        CodecTestAccess::SetTargetFormat(Codec(), targetFormat);
    }

    void DeclareInput(std::int32_t rate, std::uint32_t channels, std::int32_t bits) {
        ASSERT_EQ(input->SetSamplesPerSecond(rate), kVResultOK);
        ASSERT_EQ(input->SetChannelType(channels == 1 ? kChannelTypeMono : kChannelTypeStereo),
                  kVResultOK);
        ASSERT_EQ(input->SetBitsPerSample(bits), kVResultOK);
    }

    // Sets the output through SetOutputPath; returns the path the codec will write.
    std::filesystem::path SetPath(const std::string& name) {
        const std::filesystem::path path = folder / name;
        EXPECT_EQ(codec->SetOutputPath(U16(path.string().c_str()).c_str()), kVResultOK);
        return std::filesystem::path(path).replace_extension(".wav");
    }

    VPtr<IVMPEGAdvancedAudioCodec> Facade() {
        VPtr<IVMPEGAdvancedAudioCodec> facade;
        EXPECT_EQ(codec->QueryInterface(IVMPEGAdvancedAudioCodec::iid, facade.PutVoid()),
                  kVResultOK);
        return facade;
    }

    VResult Encode(const void* data, std::uint32_t count) {
        const void* buffers[] = {data};
        return codec->EncodeSamples(0, 0, buffers, &count);
    }
    VResult Encode(const Bytes& bytes) {
        return Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    // Each line as "<severity> <indent, prefix and text>", as a person reads the log.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        for (const auto& line : plugin.host.logSink->Lines()) {
            lines.push_back(std::to_string(line.severity) + " " +
                            Runtime::EncodeLogSink::Format(line));
        }
        return lines;
    }

    std::vector<Runtime::ErrorService::ReportRecord> Reports() const {
        return plugin.host.errorService->Reports();
    }

    const ScratchDirectory scratch{"pcmaudio-encoding"};
    const std::filesystem::path folder = scratch.Path();
    PluginHost plugin;
    VPtr<IVCodecInfo2> codec;
    VPtr<IVInputProperties> input;
};

// Matchers for log lines that carry the time of day.
inline auto TimeLine(const std::string& severity, const std::string& before,
                     const std::string& after) {
    return ::testing::MatchesRegex(severity + " " + before +
                                   "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" + after);
}

inline auto StartsAtLine() { return TimeLine("4", "Audio encoding starts at: ", "\\."); }
inline auto EndsAtLine() { return TimeLine("4", "Audio encoding ends at: ", "\\."); }
inline auto ProgressLine(std::uint32_t total) {
    return TimeLine("512", " ", " : " + std::to_string(total) + " bytes audio sample encoded\\.");
}

}  // namespace Corvel::Testing

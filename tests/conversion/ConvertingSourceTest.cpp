// A converting source over an input held in memory: what it delivers, in which
// frames, and what it says about its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "encode/ConvertingSource.h"
#include "encode/PcmSampleBytes.h"

namespace PcmHost {
namespace {

// Hands out its bytes in reads of at most `chunk` bytes, as a pipe would.
class MemorySource final : public AudioSource {
public:
    // format and name belong to the base class, so they are set in the body rather than in the
    // initialiser list. readChunk must hold at least one frame, or Read returns 0 while bytes
    // remain.
    MemorySource(const PcmFormat& memoryFormat, std::vector<std::uint8_t> memoryBytes,
                 std::size_t readChunk)
        : bytes(std::move(memoryBytes)), chunk(readChunk) {
        format = memoryFormat;
        name = "memory";
    }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        // next never passes bytes.size(), so the unsigned subtraction cannot wrap.
        std::size_t count = std::min({capacity, chunk, bytes.size() - next});
        // Cuts the read down to whole frames: a chunk of 999 bytes with 3-byte frames stays 999,
        // or 333 frames, while a capacity below one frame gives 0, which ReadAll takes for the
        // end.
        count -= count % format.FrameBytes();
        if (count == 0) return 0;
        std::memcpy(data, bytes.data() + next, count);
        next += count;
        return count;
    }
    // The length from the start; it does not shrink as Read advances.
    std::optional<std::uint64_t> TotalBytes() const override { return bytes.size(); }

private:
    std::vector<std::uint8_t> bytes;
    std::size_t chunk;
    std::size_t next = 0;
};

std::vector<std::uint8_t> Samples16(const std::vector<std::int16_t>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 2);
    for (std::size_t index = 0; index < values.size(); ++index) {
        // Samples travel in the top bits of 32: 100 becomes 6553600, and -32768 becomes the lowest
        // 32-bit value, so the product never overflows.
        PutSample(&bytes[2 * index], std::int32_t{values[index]} * 65536, 2);
    }
    return bytes;
}

// Reads until a call delivers nothing. The capacity has to hold at least one output frame. The
// frame check is an EXPECT because gtest's ASSERT forms need a function that returns void.
std::vector<std::uint8_t> ReadAll(AudioSource& source, std::size_t capacity) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(capacity);
    for (;;) {
        const std::size_t got = source.Read(buffer.data(), buffer.size());
        EXPECT_EQ(got % source.Format().FrameBytes(), 0u);
        if (got == 0) return all;
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
}

TEST(ConvertingSource, WideningAndMixingAreExactAndNeedNoDither) {
    const std::vector<std::int16_t> stereo = {100, 300, -32768, 32767, 7, 7};
    // Chunks of 4 bytes hand over one stereo frame per read.
    auto input = std::make_unique<MemorySource>(PcmFormat{48000, 16, 2}, Samples16(stereo), 4);
    ConvertingSource source(std::move(input), PcmFormat{48000, 24, 1}, ConversionSettings{});
    EXPECT_FALSE(source.Dithers());
    EXPECT_FALSE(source.Resamples());
    // Three frames of one 3-byte sample each.
    EXPECT_EQ(source.TotalBytes(), std::optional<std::uint64_t>(9));

    const std::vector<std::uint8_t> out = ReadAll(source, 6);
    ASSERT_EQ(out.size(), 9u);
    // Means in 24-bit steps: (100 + 300) / 2 * 256, (-32768 + 32767) / 2 * 256, 7 * 256.
    EXPECT_EQ(GetSample(&out[0], 3) >> 8, 200 * 256);
    // The mean is -0.5 of a 16-bit step, which 24 bits hold exactly as -128.
    EXPECT_EQ(GetSample(&out[3], 3) >> 8, -128);
    EXPECT_EQ(GetSample(&out[6], 3) >> 8, 7 * 256);
}

TEST(ConvertingSource, NarrowingDithersUnlessToldNot) {
    std::vector<std::uint8_t> bytes(3 * 1000);
    for (std::size_t index = 0; index < 1000; ++index) {
        PutSample(&bytes[3 * index], 0x123456 << 8, 3);
    }
    for (const bool dither : {true, false}) {
        // The 1000 frames arrive as three reads of 333 and one of 1.
        auto input = std::make_unique<MemorySource>(PcmFormat{44100, 24, 1}, bytes, 999);
        ConvertingSource source(std::move(input), PcmFormat{44100, 16, 1},
                                ConversionSettings{dither});
        EXPECT_EQ(source.Dithers(), dither);
        const std::vector<std::uint8_t> out = ReadAll(source, 4096);
        ASSERT_EQ(out.size(), 2000u);
        // Without dither every sample must be 0x1234; with it a single different one among the
        // 1000 is enough, so the check does not depend on particular noise values.
        bool allRounded = true;
        for (std::size_t index = 0; index < 1000; ++index) {
            allRounded = allRounded && (GetSample(&out[2 * index], 2) >> 16) == 0x1234;
        }
        // 0x123456 lies a third of a step above 0x1234 00: dither reaches the next step.
        EXPECT_EQ(allRounded, !dither);
    }
}

// The delivered length matches what the source announced, however the reads fall.
TEST(ConvertingSource, ResamplingDeliversTheAnnouncedLengthInWholeFrames) {
    // The 17 extra frames make the converted length fractional, about 48018.5 frames, so the
    // announced length depends on rounding.
    constexpr std::size_t kFrames = 44100 + 17;
    std::vector<std::int16_t> values(kFrames * 2);
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
        const auto value = static_cast<std::int16_t>(
            std::lround(12000 * std::sin(2 * std::numbers::pi * 1000.0 * frame / 44100)));
        values[2 * frame] = value;
        values[2 * frame + 1] = static_cast<std::int16_t>(-value);
    }
    // Room for one output frame, for 250, and for more than the whole output of about 192 KB.
    for (const std::size_t capacity : {std::size_t{4}, std::size_t{1000}, std::size_t{1 << 20}}) {
        auto input =
            std::make_unique<MemorySource>(PcmFormat{44100, 16, 2}, Samples16(values), 4096);
        ConvertingSource source(std::move(input), PcmFormat{48000, 16, 2}, ConversionSettings{});
        EXPECT_TRUE(source.Resamples());
        const std::vector<std::uint8_t> out = ReadAll(source, capacity);
        // Stops here when no length is known, since the next check dereferences it.
        ASSERT_TRUE(source.TotalBytes());
        EXPECT_EQ(out.size(), *source.TotalBytes()) << "capacity " << capacity;
        EXPECT_EQ(out.size() / 4, Resampler::OutputFrames(kFrames, 44100, 48000));
        // The channels stay apart: right is the negated left.
        for (std::size_t frame = 1000; frame < 2000; ++frame) {
            const int left = GetSample(&out[4 * frame], 2) >> 16;
            const int right = GetSample(&out[4 * frame + 2], 2) >> 16;
            // ASSERT ends the test at the first bad frame instead of reporting up to a thousand.
            ASSERT_NEAR(left, -right, 1) << "frame " << frame;
        }
    }
}

// A known length of 0 is expected, not an unknown one. The rates differ, so resampling too must
// add no frames of its own.
TEST(ConvertingSource, AnEmptyInputGivesNothing) {
    auto input =
        std::make_unique<MemorySource>(PcmFormat{44100, 16, 2}, std::vector<std::uint8_t>{}, 64);
    ConvertingSource source(std::move(input), PcmFormat{48000, 16, 2}, ConversionSettings{});
    EXPECT_EQ(source.TotalBytes(), std::optional<std::uint64_t>(0));
    EXPECT_TRUE(ReadAll(source, 4096).empty());
}

}  // namespace
}  // namespace PcmHost

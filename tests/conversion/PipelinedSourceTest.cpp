// A source read ahead on threads: what it hands on is what the input gives, in order
// and in reads as full as the input's, an error after the bytes before it, and a
// conversion in stages the same bytes as one on a single thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "encode/ConvertingSource.h"
#include "encode/PcmSampleBytes.h"
#include "encode/PipelinedSource.h"

namespace PcmHost {
namespace {

// Counting bytes (frames of 4), handed out in reads of at most `chunk` bytes; with
// failAt, a read that reaches that byte throws instead.
class CountingSource final : public AudioSource {
public:
    CountingSource(std::size_t totalBytes, std::size_t readChunk, std::size_t failAtByte = 0)
        : total(totalBytes), chunk(readChunk), failAt(failAtByte) {
        format = PcmFormat{48000, 16, 2};
        name = "counting";
    }

    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        std::size_t count = std::min({capacity, chunk, total - next});
        count -= count % format.FrameBytes();
        if (failAt != 0 && next + count >= failAt) throw SourceError("the input broke");
        for (std::size_t index = 0; index < count; ++index) {
            data[index] = static_cast<std::uint8_t>((next + index) * 7);
        }
        next += count;
        return count;
    }
    std::optional<std::uint64_t> TotalBytes() const override { return total; }
    std::vector<std::string> Warnings() const override { return {"read " + std::to_string(next)}; }

private:
    std::size_t total;
    std::size_t chunk;
    std::size_t failAt;
    std::size_t next = 0;
};

std::vector<std::uint8_t> ReadAllViews(AudioSource& source, std::size_t capacity) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> scratch(capacity);
    for (;;) {
        const std::span<const std::uint8_t> view = source.Next(scratch.data(), capacity);
        EXPECT_EQ(view.size() % source.Format().FrameBytes(), 0u);
        EXPECT_LE(view.size(), capacity);
        if (view.empty()) return all;
        all.insert(all.end(), view.begin(), view.end());
    }
}

TEST(PipelinedSource, HandsOnEveryByteInOrderWhateverTheReadSizes) {
    constexpr std::size_t kTotal = 3 * 1000 * 1000 + 4 * 17;
    std::vector<std::uint8_t> expected(kTotal);
    for (std::size_t index = 0; index < kTotal; ++index)
        expected[index] = static_cast<std::uint8_t>(index * 7);
    const struct {
        std::size_t inputChunk, readBytes, blockBytes, blocks, capacity;
    } cases[] = {
        {kTotal, 1 << 20, 256 * 1024, 3, 1 << 20},  // the job's default
        {4096, 4096, 256 * 1024, 3, 4096},          // small buffers, a pipe's short reads
        {1 << 20, 1000, 4, 1, 1000},        // one block of one read: the thread waits on each
        {60, 64 * 1024, 64 * 1024, 2, 12},  // views smaller than a block
    };
    for (const auto& c : cases) {
        PipelinedSource source(std::make_unique<CountingSource>(kTotal, c.inputChunk), c.readBytes,
                               c.blockBytes, c.blocks);
        EXPECT_EQ(source.TotalBytes(), std::optional<std::uint64_t>(kTotal));
        EXPECT_TRUE(ReadAllViews(source, c.capacity) == expected)
            << "chunk " << c.inputChunk << ", read " << c.readBytes << ", capacity " << c.capacity;
        EXPECT_EQ(source.Warnings(), std::vector<std::string>{"read " + std::to_string(kTotal)});
    }
}

TEST(PipelinedSource, AnInputThatFailsGivesItsBytesFirstAndThenTheError) {
    PipelinedSource source(std::make_unique<CountingSource>(1 << 20, 4096, 100 * 1024), 4096, 4096,
                           3);
    std::vector<std::uint8_t> scratch(4096);
    std::size_t handedOn = 0;
    try {
        for (;;) {
            const std::size_t got = source.Read(scratch.data(), scratch.size());
            ASSERT_NE(got, 0u) << "the end, without the error";
            for (std::size_t index = 0; index < got; ++index) {
                ASSERT_EQ(scratch[index], static_cast<std::uint8_t>((handedOn + index) * 7));
            }
            handedOn += got;
        }
    } catch (const SourceError& error) {
        EXPECT_STREQ(error.what(), "the input broke");
    }
    // Every whole read before the one that failed.
    EXPECT_EQ(handedOn, 100u * 1024 - 4096);
}

TEST(PipelinedSource, LetsGoOfAnInputReadOnlyInPart) {
    // The thread is blocked on a full queue when the source goes: it must end.
    for (const std::size_t blocks : {std::size_t{1}, std::size_t{3}}) {
        PipelinedSource source(std::make_unique<CountingSource>(64 << 20, 1 << 16), 1 << 16,
                               1 << 16, blocks);
        std::vector<std::uint8_t> scratch(1 << 16);
        EXPECT_EQ(source.Read(scratch.data(), scratch.size()), scratch.size());
    }
}

// Stereo at 44.1 kHz of a given sample size: a tone on the left, its negation on
// the right, so that channels swapped or shifted by a byte show.
std::vector<std::uint8_t> StereoTone(std::size_t frames, std::uint32_t bits) {
    const std::uint32_t width = bits / 8;
    std::vector<std::uint8_t> bytes(frames * 2 * width);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<std::int32_t>(std::lround(
            0.6 * 2147483647.0 * std::sin(2 * std::numbers::pi * 1000.0 * frame / 44100)));
        PutSample(&bytes[2 * width * frame], value, width);
        PutSample(&bytes[2 * width * frame + width], -value, width);
    }
    return bytes;
}

class MemorySource final : public AudioSource {
public:
    MemorySource(std::vector<std::uint8_t> memoryBytes, std::uint32_t bits)
        : bytes(std::move(memoryBytes)) {
        format = PcmFormat{44100, bits, 2};
        name = "memory";
    }
    std::size_t Read(std::uint8_t* data, std::size_t capacity) override {
        std::size_t count =
            std::min({capacity, std::size_t{5000} * format.FrameBytes(), bytes.size() - next});
        count -= count % format.FrameBytes();
        std::memcpy(data, bytes.data() + next, count);
        next += count;
        return count;
    }

private:
    std::vector<std::uint8_t> bytes;
    std::size_t next = 0;
};

// The stages change where the work runs, never the bytes: the same seed of dither
// gives the same file on one thread and on several, read ahead or not, whatever the
// input's sample size (the channel threads unpack the input's bytes themselves).
TEST(ConvertingSource, InStagesGivesTheBytesOfOneThread) {
    for (const std::uint32_t bits : {8u, 16u, 24u, 32u}) {
        const std::vector<std::uint8_t> input = StereoTone(3 * 44100 + 123, bits);
        const auto convert = [&](std::uint32_t threads, bool readAhead, std::size_t capacity) {
            std::unique_ptr<AudioSource> source = std::make_unique<ConvertingSource>(
                std::make_unique<MemorySource>(input, bits), PcmFormat{48000, 8, 2},
                ConversionSettings{true, threads});
            if (readAhead) source = std::make_unique<PipelinedSource>(std::move(source), capacity);
            return ReadAllViews(*source, capacity);
        };
        const std::vector<std::uint8_t> single = convert(1, false, 1 << 20);
        ASSERT_EQ(single.size(), Resampler::OutputFrames(3 * 44100 + 123, 44100, 48000) * 2);
        for (const std::uint32_t threads : {2u, 3u, 8u}) {
            for (const std::size_t capacity :
                 {std::size_t{6}, std::size_t{4096}, std::size_t{1 << 20}}) {
                EXPECT_TRUE(convert(threads, true, capacity) == single)
                    << bits << " bits, " << threads << " threads, capacity " << capacity;
            }
        }
    }
}

}  // namespace
}  // namespace PcmHost

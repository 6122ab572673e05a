// Long runs that would show a slow leak: many sessions on one codec, and many codecs
// made and released through the entry function. Memory (resident set) and open file
// descriptors must stay flat once the first rounds have warmed the allocator up.
#include <gtest/gtest.h>

#include "ReliabilitySupport.h"

namespace Corvel::Reliability {
namespace {

using Testing::PluginHost;

// Allowed growth of the resident set between the warmed-up start and the end: room
// for allocator noise, far below what a leak per session or per codec would add up to
// over these runs.
constexpr std::uint64_t kResidentNoise = 1024 * 1024;

// Under a sanitizer the resident set grows without a leak (AddressSanitizer keeps freed
// memory in quarantine); there LeakSanitizer checks the same runs for leaks instead.
#if defined(PCMAUDIO_RELIABILITY_SANITIZED)
constexpr bool kResidentSetMeaningful = false;
#else
constexpr bool kResidentSetMeaningful = true;
#endif

struct ResourceSnapshot {
    std::uint64_t resident;
    std::size_t descriptors;
    static ResourceSnapshot Now() { return {ResidentBytes(), OpenDescriptors()}; }
};

void ExpectFlat(const ResourceSnapshot& before, const ResourceSnapshot& after) {
    EXPECT_EQ(after.descriptors, before.descriptors) << "open file descriptors changed";
    if (kResidentSetMeaningful) {
        EXPECT_LT(after.resident, before.resident + kResidentNoise)
            << "resident set grew from " << before.resident << " to " << after.resident << " bytes";
    }
}

long long Growth(const ResourceSnapshot& before, const ResourceSnapshot& after) {
    return static_cast<long long>(after.resident) - static_cast<long long>(before.resident);
}

TEST(Endurance, ThousandSessionsInARowOnOneCodec) {
    Watchdog watchdog("a thousand sessions on one codec");
    const std::uint64_t sessions = Scaled(1000, 100);
    const AudioFormat formats[] = {{2, 48000, 16}, {1, 48000, 16}};

    PluginHost host;
    ScratchDirectory scratch;
    CountingLogSink logSink;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    ASSERT_EQ(codec->SetLogSink(&logSink), kVResultOK);
    const std::filesystem::path files[] = {scratch.File("a.wav"), scratch.File("b.wav")};

    std::uint64_t filesChecked = 0;
    const auto runSessions = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const AudioFormat& format = formats[i % 2];
            const std::filesystem::path& file = files[i % 2];
            const std::vector<Bytes> buffers = MakeBuffers(i, format, 6, 1000);
            ASSERT_EQ(DeclareInput(*codec, format), kVResultOK);
            ASSERT_EQ(codec->SetOutputPath(Wide(file).c_str()), kVResultOK);
            const SessionResult session = RunSession(*codec, buffers);
            ASSERT_TRUE(session.Succeeded()) << "session " << i;
            ASSERT_TRUE(IsWaveFile(file, format, Concatenate(buffers))) << "session " << i;
            ++filesChecked;
        }
    };

    runSessions(50);
    const ResourceSnapshot before = ResourceSnapshot::Now();
    runSessions(sessions);
    const ResourceSnapshot after = ResourceSnapshot::Now();
    ExpectFlat(before, after);
    EXPECT_TRUE(host.host.errorService->Reports().empty());

    Figure("sessions in a row",
           "%llu sessions on one codec after 50 warm-up ones, %llu files checked; resident set "
           "%+lld bytes, descriptors %zu -> %zu",
           static_cast<unsigned long long>(sessions), static_cast<unsigned long long>(filesChecked),
           Growth(before, after), before.descriptors, after.descriptors);
}

TEST(Endurance, TenThousandCodecsCreatedAndReleasedThroughTheEntry) {
    Watchdog watchdog("ten thousand create/release cycles");
    const std::uint64_t cycles = Scaled(10000, 500);

    Runtime::ReferenceHost host;
    const HostReferences baseline = HostReferences::Of(host);
    const auto runCycles = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            IVCodecIterator* iterator = nullptr;
            ASSERT_EQ(
                VGetCodecIterator(&iterator, host.servicesManager.Get(), host.hostContext.Get()),
                kVResultOK);
            IVCodecInfo* codec = nullptr;
            ASSERT_EQ(iterator->CreateCodec(0, &codec), kVResultOK) << "cycle " << i;
            ASSERT_EQ(codec->Release(), 0u);
            ASSERT_EQ(iterator->Release(), 0u);
        }
    };

    runCycles(200);
    const ResourceSnapshot before = ResourceSnapshot::Now();
    runCycles(cycles);
    const ResourceSnapshot after = ResourceSnapshot::Now();
    ExpectFlat(before, after);
    EXPECT_EQ(HostReferences::Of(host), baseline);
    EXPECT_TRUE(host.errorService->Reports().empty());

    Figure("create/release cycles",
           "%llu VGetCodecIterator + CreateCodec + Release cycles after 200 warm-up ones; "
           "resident set %+lld bytes, descriptors %zu -> %zu, host references back at start",
           static_cast<unsigned long long>(cycles), Growth(before, after), before.descriptors,
           after.descriptors);
}

}  // namespace
}  // namespace Corvel::Reliability

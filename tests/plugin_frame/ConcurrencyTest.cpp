#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "corvel/IVInputProperties.h"
#include "LocalizationKeys.h"
#include "codec/EncodeLog.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"

namespace Corvel {
namespace {

using Testing::RefCount;

// Both the number of workers and the count of each latch. The two must agree: with fewer workers
// than the latch expects, arrive_and_wait would block forever.
constexpr int kThreads = 8;

TEST(Concurrency, SimultaneousEntryCallsAcquireTheMemoryServiceOnce) {
    for (int round = 0; round < 50; ++round) {
        Runtime::ReferenceHost host;
        Testing::ForgetModuleMemoryService();
        std::vector<IVCodecIterator*> iterators(kThreads, nullptr);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                VGetCodecIterator(&iterators[t], host.servicesManager.Get(),
                                  host.hostContext.Get());
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(host.servicesManager->AcquireCount(kMemoryServiceName), 1u) << "round " << round;
        for (IVCodecIterator* iterator : iterators) {
            ASSERT_NE(iterator, nullptr);
            EXPECT_EQ(iterator->Release(), 0u);
        }
    }
}

// Threads create codecs, query them through every interface, hand references to
// each other's objects and drop them in no particular order. Afterwards every host
// object is back at its count: each codec, facade and input description was torn
// down exactly once (a second teardown would drop a reference twice).
TEST(Concurrency, ManyThreadsCreatingQueryingAndReleasingCodecs) {
    Testing::PluginHost host;
    // The baselines are read while the host's iterator exists but before any codec does. The
    // iterator lives through the whole test, so its own references stand on both sides of the
    // final comparison.
    const std::uint32_t manager = RefCount(host.host.servicesManager.Get());
    const std::uint32_t context = RefCount(host.host.hostContext.Get());
    const std::uint32_t errors = RefCount(host.host.errorService.Get());
    const std::uint32_t strings = host.host.stringService->ReferenceCount();
    const std::uint32_t sink = RefCount(host.host.logSink.Get());

    constexpr int kCodecsPerThread = 25;
    std::atomic<int> failures{0};
    // One shared codec that every thread also adds and drops references on.
    VPtr<IVCodecInfo2> shared = host.CreateCodec();
    ASSERT_TRUE(shared);

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kCodecsPerThread; ++i) {
                IVCodecInfo* created = nullptr;
                if (host.iterator->CreateCodec(0, &created) != kVResultOK) {
                    ++failures;
                    continue;
                }
                VPtr<IVCodecInfo2> codec =
                    VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(created));
                VPtr<IVCodecOutputProperties> facet;
                VPtr<IVMPEGAdvancedAudioCodec> facade;
                VPtr<IVInputProperties> input;
                if (codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid()) ||
                    codec->QueryInterface(IVMPEGAdvancedAudioCodec::iid, facade.PutVoid()) ||
                    codec->GetInputProperties(0, 0, input.Put()) ||
                    codec->SetLogSink(host.host.logSink.Get())) {
                    ++failures;
                }
                input->SetChannelType(i % 2 ? kChannelTypeMono : kChannelTypeStereo);
                // The workers only copy from shared and never assign to it, so the contended part
                // is the codec's reference count. The copy gives its reference back at the end of
                // each pass.
                VPtr<IVCodecInfo2> sharedCopy = shared;
                sharedCopy->CheckFeature();
                // Drop the main reference first: facet and facade keep the codec alive.
                codec.Reset();
                // Starts false, so the check passes only if the call really writes true after the
                // main reference is gone.
                bool flag = false;
                if (facade->GetAdvancedFlag(&flag) != kVResultOK || !flag) ++failures;
                // Alternates which interface goes last: for odd i the facade outlives the facet,
                // for even i the facet outlives the facade. With 25 passes a thread runs 12 of the
                // first kind and 13 of the second.
                if (i % 2) {
                    facet.Reset();
                    facade.Reset();
                } else {
                    facade.Reset();
                    facet.Reset();
                }
                input.Reset();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The shared codec was created after the baselines were read, so its references have to go
    // before the counts are compared.
    shared.Reset();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(RefCount(host.host.servicesManager.Get()), manager);
    EXPECT_EQ(RefCount(host.host.hostContext.Get()), context);
    EXPECT_EQ(RefCount(host.host.errorService.Get()), errors);
    EXPECT_EQ(host.host.stringService->ReferenceCount(), strings);
    EXPECT_EQ(RefCount(host.host.logSink.Get()), sink);
    EXPECT_TRUE(host.host.hostContext->Registrations().empty());
}

// Codecs of two hosts whose catalogues give different prefixes initialise on one thread
// while another logs error lines: every line carries one whole prefix, never a mix.
TEST(LogPrefixes, ArePublishedWholeWhileSinksReadThem) {
    Testing::PluginHost english;
    Testing::PluginHost german;
    std::string error;
    ASSERT_TRUE(german.host.stringService->LoadCatalogue(
        "$$$/ORX/PostEncodeCmd/LOG/Error=Fehler beim Kodieren: \n", &error))
        << error;
    auto sink = MakeObject<Runtime::EncodeLogSink>();
    std::atomic<bool> done{false};

    std::thread initialising([&] {
        for (int round = 0; round < 100; ++round) {
            EXPECT_TRUE(english.CreateCodec());
            EXPECT_TRUE(german.CreateCodec());
        }
        done = true;
    });
    int lines = 0;
    while (!done || lines == 0) {
        LogMessage(sink.Get(), english.host.stringService, Keys::kLogAudioCodec, kLogSeverityError,
                   nullptr);
        ++lines;
    }
    initialising.join();

    for (const Runtime::EncodeLogSink::Line& line : sink->Lines()) {
        const std::string prefix = Testing::U8(line.prefix.c_str());
        EXPECT_TRUE(prefix == "Error: " || prefix == "Fehler beim Kodieren: " || prefix.empty())
            << prefix;
    }
}

}  // namespace
}  // namespace Corvel

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "FrameTestSupport.h"
#include "corvel/ObjectModel.h"
#include "PluginHost.h"

namespace Corvel {
namespace {

constexpr _VGUID kBase = {
    0xD689F0B4, 0x5AB3, 0x48A8, {0xAC, 0x75, 0x3A, 0x27, 0xF8, 0x18, 0x5F, 0x0C}};

_VGUID Changed(int field) {
    _VGUID id = kBase;
    switch (field) {
    case 0: id.data1 ^= 0x80000000u; break;
    case 1: id.data2 ^= 1; break;
    case 2: id.data3 ^= 0x100; break;
    default: id.data4[field - 3] ^= 1; break;
    }
    return id;
}

TEST(IsEqualVGUID, EqualOnlyWhenEveryFieldMatches) {
    EXPECT_TRUE(IsEqualVGUID(kBase, kBase));
    for (int field = 0; field < 11; ++field) {
        SCOPED_TRACE(field);
        const _VGUID other = Changed(field);
        EXPECT_FALSE(IsEqualVGUID(kBase, other));
        EXPECT_FALSE(IsEqualVGUID(other, kBase));
    }
}

TEST(DepthLock, SameThreadReentersAndDepthReturns) {
    DepthLock lock;
    EXPECT_EQ(lock.Depth(), 0u);
    {
        DepthLockHolder outer(&lock);
        EXPECT_EQ(lock.Depth(), 1u);
        {
            DepthLockHolder inner(&lock);
            EXPECT_EQ(lock.Depth(), 2u);
        }
        EXPECT_EQ(lock.Depth(), 1u);
    }
    EXPECT_EQ(lock.Depth(), 0u);
}

TEST(DepthLock, HolderLeavesWhenAnExceptionPasses) {
    DepthLock lock;
    try {
        DepthLockHolder hold(&lock);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(lock.Depth(), 0u);
    // Another thread can take it, so the mutex itself was left too.
    std::thread other([&] { DepthLockHolder hold(&lock); });
    other.join();
}

TEST(DepthLock, CodecOperationsReenterALockTheCallerHolds) {
    Testing::PluginHost host;
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    DepthLock& lock = CodecTestAccess::Lock(Testing::CodecOf(codec.Get()));
    DepthLockHolder hold(&lock);
    const std::uint32_t depth = lock.Depth();
    EXPECT_EQ(codec->SetLogSink(host.host.logSink.Get()), kVResultOK);
    EXPECT_EQ(codec->CheckFeature(), kVResultNotSupported);
    EXPECT_EQ(lock.Depth(), depth);
    EXPECT_EQ(codec->SetLogSink(nullptr), kVResultOK);
}

// A minimal object on the same base as the plug-in's classes, counting destructions.
class Probe : public VObject<Probe, IVUnknown> {
public:
    static constexpr InterfaceEntry<Probe> kInterfaceTable[] = {Expose<Probe, IVUnknown>()};
    explicit Probe(std::atomic<int>* destroyed) : destroyed(destroyed) {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }
    ~Probe() override { destroyed->fetch_add(1); }

private:
    std::atomic<int>* destroyed;
};

TEST(VObject, CountsFromOneAndDestroysOnceAtZero) {
    std::atomic<int> destroyed{0};
    Probe* probe = new Probe(&destroyed);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(VObject, TwoThreadsDroppingTheLastTwoReferencesDestroyOnce) {
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> destroyed{0};
        Probe* probe = new Probe(&destroyed);
        probe->AddRef();
        std::uint32_t results[2] = {99, 99};
        std::latch start(2);
        auto drop = [&](int slot) {
            start.arrive_and_wait();
            results[slot] = probe->Release();
        };
        std::thread first(drop, 0);
        std::thread second(drop, 1);
        first.join();
        second.join();
        ASSERT_EQ(destroyed.load(), 1) << "round " << round;
        ASSERT_EQ(results[0] + results[1], 1u) << "round " << round;
        ASSERT_TRUE(results[0] == 0 || results[1] == 0);
    }
}

TEST(VObject, TwoThreadsDroppingACodecsLastTwoReferencesTearDownOnce) {
    Testing::PluginHost host;
    const std::uint32_t managerBaseline = Testing::RefCount(host.host.servicesManager.Get());
    for (int round = 0; round < 200; ++round) {
        VPtr<IVCodecInfo2> codec = host.CreateCodec();
        ASSERT_TRUE(codec);
        IVCodecInfo2* raw = codec.Detach();
        raw->AddRef();
        std::uint32_t results[2] = {99, 99};
        std::latch start(2);
        auto drop = [&](int slot) {
            start.arrive_and_wait();
            results[slot] = raw->Release();
        };
        std::thread first(drop, 0);
        std::thread second(drop, 1);
        first.join();
        second.join();
        ASSERT_EQ(results[0] + results[1], 1u) << "round " << round;
    }
    // Each teardown gave back the manager's reference exactly once.
    EXPECT_EQ(Testing::RefCount(host.host.servicesManager.Get()), managerBaseline);
    EXPECT_TRUE(host.host.hostContext->Registrations().empty());
}

}  // namespace
}  // namespace Corvel

/*
 * Tests the module's entry call and the codec iterator it hands out. The EntryPoint tests call
 * VGetCodecIterator directly against a fresh host and watch the module-wide pointers to the
 * services manager and the memory service, which outlast a single test. The Iterator tests start
 * from a ready-made iterator and check its counts, names, codec creation and interface queries.
 * Throughout, out parameters are preset to recognisable values, so a refused call can be shown to
 * have left them alone, and reference counts show who owns what.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "corvel/IVInputProperties.h"

namespace Corvel {
namespace {

using Runtime::ReferenceHost;
using Testing::RefCount;

// Markers that are neither null nor a real object and are never dereferenced. An out parameter
// that still holds one was not written, not even with null.
IVCodecIterator* const kUntouchedIterator = reinterpret_cast<IVCodecIterator*>(0x1);
IVCodecInfo* const kUntouchedCodec = reinterpret_cast<IVCodecInfo*>(0x1);

class EntryPoint : public ::testing::Test {
protected:
    // The module keeps its memory service from one test to the next, while the host and its
    // acquisition count are new each time. Dropping the held service makes the entry call of each
    // test acquire again, starting from 0.
    void SetUp() override { Testing::ForgetModuleMemoryService(); }
    std::uint32_t MemoryAcquisitions() const {
        return host.servicesManager->AcquireCount(kMemoryServiceName);
    }
    ReferenceHost host;
};

TEST_F(EntryPoint, NullOutChangesNothingAndALaterCallStillAcquires) {
    // May be left over from an earlier test, so the check compares with this value instead of
    // expecting null.
    IVServicesManager* const earlier = moduleServicesManager.load();
    EXPECT_EQ(VGetCodecIterator(nullptr, host.servicesManager.Get(), host.hostContext.Get()),
              kVResultNullPointer);
    EXPECT_EQ(moduleServicesManager.load(), earlier);
    EXPECT_EQ(MemoryAcquisitions(), 0u);

    VPtr<IVCodecIterator> iterator;
    EXPECT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()),
              kVResultOK);
    EXPECT_TRUE(iterator);
    EXPECT_EQ(MemoryAcquisitions(), 1u);
    EXPECT_EQ(moduleServicesManager.load(), host.servicesManager.Get());
}

// The second call finds the service already held: it makes its own iterator, but the count stays
// at 1.
TEST_F(EntryPoint, TwoCallsMakeTwoIteratorsAndAcquireTheMemoryServiceOnce) {
    VPtr<IVCodecIterator> first;
    VPtr<IVCodecIterator> second;
    ASSERT_EQ(VGetCodecIterator(first.Put(), host.servicesManager.Get(), host.hostContext.Get()),
              kVResultOK);
    ASSERT_EQ(VGetCodecIterator(second.Put(), host.servicesManager.Get(), host.hostContext.Get()),
              kVResultOK);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(MemoryAcquisitions(), 1u);
    // The module stores an untyped pointer that ForgetModuleMemoryService casts back to IVUnknown,
    // so it has to hold the address of exactly that base.
    EXPECT_EQ(moduleMemoryService.load(), static_cast<IVUnknown*>(host.memoryService.Get()));
    EXPECT_EQ(RefCount(first.Get()), 1u);
}

// A null services manager does not fail the entry call itself. It replaces the module's stored
// manager with null, and the failure appears only when a codec is created.
TEST_F(EntryPoint, WithoutServicesManagerTheIteratorsCodecsFailWith40040003) {
    VPtr<IVCodecIterator> iterator;
    ASSERT_EQ(VGetCodecIterator(iterator.Put(), nullptr, host.hostContext.Get()), kVResultOK);
    EXPECT_EQ(moduleMemoryService.load(), nullptr);
    EXPECT_EQ(moduleServicesManager.load(), nullptr);

    IVCodecInfo* codec = kUntouchedCodec;
    EXPECT_EQ(iterator->CreateCodec(0, &codec), kVResultNoServicesManager);
    EXPECT_EQ(codec, kUntouchedCodec);
    // The failed codec gave back its host context reference.
    iterator.Reset();
    EXPECT_EQ(RefCount(host.hostContext.Get()), 1u);
}

TEST_F(EntryPoint, IteratorThatCannotBeAllocatedGivesC0010001AndLeavesOut) {
    IVCodecIterator* out = kUntouchedIterator;
    // Armed without a size, this fails the next allocation on this thread whatever its size; Fired
    // confirms that the result came from that failure.
    Testing::FailingAllocation failNext;
    EXPECT_EQ(VGetCodecIterator(&out, nullptr, nullptr), kVResultCreationFailed);
    EXPECT_TRUE(failNext.Fired());
    EXPECT_EQ(out, kUntouchedIterator);
}

TEST_F(EntryPoint, IteratorHoldsOneReferenceToManagerAndContextUntilReleased) {
    const std::uint32_t manager = RefCount(host.servicesManager.Get());
    const std::uint32_t context = RefCount(host.hostContext.Get());
    VPtr<IVCodecIterator> iterator;
    ASSERT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()),
              kVResultOK);
    // Exactly one more: the manager pointer that the module keeps for itself adds no reference.
    EXPECT_EQ(RefCount(host.servicesManager.Get()), manager + 1);
    EXPECT_EQ(RefCount(host.hostContext.Get()), context + 1);
    iterator.Reset();
    EXPECT_EQ(RefCount(host.servicesManager.Get()), manager);
    EXPECT_EQ(RefCount(host.hostContext.Get()), context);
}

// A services manager whose first acquisition throws, as a failing host's may; later
// ones go to the host's manager.
class ThrowingOnceManager : public VObject<ThrowingOnceManager, IVServicesManager> {
public:
    static constexpr InterfaceEntry<ThrowingOnceManager> kInterfaceTable[] = {
        Expose<ThrowingOnceManager, IVServicesManager>(),
        Expose<ThrowingOnceManager, IVUnknown>(),
    };
    explicit ThrowingOnceManager(IVServicesManager* inner) : inner(inner) {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }
    VResult AcquireService(const char* name, std::uint32_t version, void** out) override {
        if (!thrown) {
            // Set before the throw, so the next acquisition passes through to the inner manager.
            thrown = true;
            throw std::runtime_error("acquisition failed in the host");
        }
        return inner->AcquireService(name, version, out);
    }
    VResult ReleaseService(const char* name, std::uint32_t version, void** inout) override {
        return inner->ReleaseService(name, version, inout);
    }

private:
    // Held without a reference. The fixture's host owns the manager and outlives the objects made
    // in a test body.
    IVServicesManager* inner;
    bool thrown = false;
};

// However the entry call answers an acquisition that throws, the failed acquisition
// must not keep the next entry calls from acquiring the service.
TEST_F(EntryPoint, AcquisitionThatThrowsLeavesTheNextCallsToAcquire) {
    VPtr<ThrowingOnceManager> failing = MakeObject<ThrowingOnceManager>(host.servicesManager.Get());
    IVCodecIterator* out = kUntouchedIterator;
    VResult result = kVResultOK;
    // Either answer is accepted, a failure result or the exception passing through; the handler
    // maps the second onto the first so that one check covers both.
    try {
        result = VGetCodecIterator(&out, failing.Get(), host.hostContext.Get());
    } catch (const std::runtime_error&) {
        result = kVResultCreationFailed;
    }
    EXPECT_EQ(result, kVResultCreationFailed);
    EXPECT_EQ(out, kUntouchedIterator);
    EXPECT_EQ(moduleMemoryService.load(), nullptr);

    VPtr<IVCodecIterator> iterator;
    ASSERT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), host.hostContext.Get()),
              kVResultOK);
    // The failed attempt threw before it reached the host's manager, so only the later call is
    // counted.
    EXPECT_EQ(MemoryAcquisitions(), 1u);
    EXPECT_EQ(moduleMemoryService.load(), static_cast<IVUnknown*>(host.memoryService.Get()));
}

class Iterator : public ::testing::Test {
protected:
    Testing::PluginHost host;
    // Reads the host's pointer on each call, so it must not be used once a test has reset
    // host.iterator.
    IVCodecIterator& iterator() { return *host.iterator.Get(); }
};

TEST_F(Iterator, CountsAndReservedSlots) {
    // Preset to something other than 1, so the check proves that the call wrote the count.
    std::uint32_t count = 7;
    EXPECT_EQ(iterator().GetCodecTypeCount(&count), kVResultOK);
    EXPECT_EQ(count, 1u);
    count = 7;
    EXPECT_EQ(iterator().GetCodecCount(&count), kVResultOK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(iterator().GetCodecTypeCount(nullptr), kVResultNullPointer);
    EXPECT_EQ(iterator().GetCodecCount(nullptr), kVResultNullPointer);
    EXPECT_EQ(iterator().Reserved1(&count), kVResultOK);
    EXPECT_EQ(iterator().Reserved2(nullptr), kVResultOK);
}

TEST_F(Iterator, CodecTypeNameLengthAndText) {
    std::uint32_t length = 0;
    EXPECT_EQ(iterator().GetCodecTypeName(0, nullptr, &length), kVResultOK);
    // Unlike the VCustomData getters, this length includes the terminator: five letters and one
    // more unit make 6.
    EXPECT_EQ(length, 6u);

    UTF16Char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), UTF16Char{0xAAAA});
    EXPECT_EQ(iterator().GetCodecTypeName(0, buffer, &length), kVResultOK);
    EXPECT_EQ(Testing::U8(buffer), "Audio");
    EXPECT_EQ(buffer[5], 0);
    EXPECT_EQ(buffer[6], 0xAAAA) << "wrote past the name's terminator";
}

// Index 1 is the first one past the single codec type. The length pointer is required even when a
// buffer is given, whereas the buffer may be null.
TEST_F(Iterator, CodecTypeNameRefusesBadArgumentsWithoutWriting) {
    UTF16Char buffer[8] = {0x55, 0};
    std::uint32_t length = 42;
    EXPECT_EQ(iterator().GetCodecTypeName(1, buffer, &length), kVResultOutOfRange);
    EXPECT_EQ(length, 42u);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(iterator().GetCodecTypeName(0, buffer, nullptr), kVResultNullPointer);
    EXPECT_EQ(buffer[0], 0x55);
}

TEST_F(Iterator, CreateCodecRefusesBadArguments) {
    IVCodecInfo* codec = kUntouchedCodec;
    EXPECT_EQ(iterator().CreateCodec(1, &codec), kVResultOutOfRange);
    EXPECT_EQ(codec, kUntouchedCodec);
    EXPECT_EQ(iterator().CreateCodec(0, nullptr), kVResultNullPointer);
}

TEST_F(Iterator, CodecThatCannotBeAllocatedGivesC0010001) {
    IVCodecInfo* codec = kUntouchedCodec;
    {
        // The size singles out the codec object itself; allocations of other sizes on the way
        // still succeed.
        Testing::FailingAllocation failCodec(sizeof(CPCMAudioCodecInfo));
        EXPECT_EQ(iterator().CreateCodec(0, &codec), kVResultCreationFailed);
        EXPECT_TRUE(failCodec.Fired());
    }
    EXPECT_EQ(codec, kUntouchedCodec);
}

TEST_F(Iterator, EveryCreateCodecMakesANewCodecOwnedByTheCaller) {
    VResult result = 1;
    VPtr<IVCodecInfo2> first = host.CreateCodec(&result);
    ASSERT_EQ(result, kVResultOK);
    VPtr<IVCodecInfo2> second = host.CreateCodec(&result);
    ASSERT_EQ(result, kVResultOK);
    EXPECT_NE(first.Get(), second.Get());
    // AddRef answers 2, so the codec arrived with exactly one reference, the caller's. The Release
    // that follows restores it.
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(first->Release(), 1u);
}

TEST_F(Iterator, CodecOutlivesTheIterator) {
    VPtr<IVCodecInfo2> codec = host.CreateCodec();
    ASSERT_TRUE(codec);
    // Drops the iterator's last reference before the codec is used, so what follows works only if
    // the codec holds what it needs by itself.
    host.iterator.Reset();

    std::uint32_t fourCC = 0;
    EXPECT_EQ(codec->GetFourCC(&fourCC), kVResultOK);
    EXPECT_EQ(fourCC, 0x50434D41u);
    VPtr<IVInputProperties> input;
    ASSERT_EQ(codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
    EXPECT_EQ(input->SetChannelType(kChannelTypeMono), kVResultOK);
    std::uint32_t length = 0;
    EXPECT_EQ(codec->GetCodecName(nullptr, &length), kVResultOK);
    EXPECT_EQ(length, 9u);
}

TEST_F(Iterator, AnswersItsTwoIdentifiersAndNothingElseWithoutReporting) {
    for (const _VGUID* id : {&IVCodecIterator::iid, &IVUnknown::iid}) {
        void* out = nullptr;
        ASSERT_EQ(iterator().QueryInterface(*id, &out), kVResultOK);
        // Both identifiers lead to the same address. Each successful query adds a reference, which
        // the loop gives back before the next one.
        EXPECT_EQ(out, static_cast<void*>(&iterator()));
        EXPECT_EQ(RefCount(&iterator()), 2u);
        static_cast<IVUnknown*>(out)->Release();
    }
    // Differs only in the last byte, so a comparison that stopped short of the full identifier
    // would wrongly accept it.
    const _VGUID nearly = Testing::LastByteOff(IVCodecIterator::iid);
    for (const _VGUID* id : {&nearly, &IVCodecInfo::iid}) {
        // Preset to a non-null address: a refused query must clear the out pointer, whereas a
        // refused CreateCodec leaves it as it was.
        void* out = &host;
        EXPECT_EQ(iterator().QueryInterface(*id, &out), kVResultNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(host.host.errorService->Reports().empty());
    EXPECT_EQ(RefCount(&iterator()), 1u);
}

}  // namespace
}  // namespace Corvel

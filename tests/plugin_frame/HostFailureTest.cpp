// The plug-in against host objects that fail: an AddRef, a Release, a registration or
// an unregistration that throws, and out pointers that a host leaves null.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "ModuleEntry.h"
#include "ReferenceCount.h"
#include "advanced/CodecAdvanced.h"
#include "codec/CodecInfo.h"
#include "corvel/IVInputProperties.h"
#include "orxproperties/Properties.h"

namespace Corvel::Testing {
namespace {

// Counts its own references and throws from the AddRef or Release with the given
// number (counted from 1); every service request goes to the host's manager.
class ScriptedManager final : public IVServicesManager {
public:
    explicit ScriptedManager(IVServicesManager* inner) : inner(inner) {}

    VResult QueryInterface(const _VGUID&, void** out) override {
        if (out) *out = nullptr;
        return kVResultNoInterface;
    }
    std::uint32_t AddRef() override {
        if (++addRefs == failingAddRef) throw std::runtime_error("AddRef failed in the host");
        return ++count;
    }
    std::uint32_t Release() override {
        if (++releases == failingRelease) throw std::runtime_error("Release failed in the host");
        return --count;
    }
    VResult AcquireService(const char* name, std::uint32_t version, void** out) override {
        return inner->AcquireService(name, version, out);
    }
    VResult ReleaseService(const char* name, std::uint32_t version, void** inout) override {
        return inner->ReleaseService(name, version, inout);
    }

    IVServicesManager* inner;
    std::uint32_t count = 1;
    int addRefs = 0;
    int releases = 0;
    int failingAddRef = 0;
    int failingRelease = 0;
};

// A host context that keeps every registration it is given and can be told to fail
// unregistrations: by throwing, or by answering with a failure.
class KeepingHostContext final : public VObject<KeepingHostContext, IVHostContext> {
public:
    static constexpr InterfaceEntry<KeepingHostContext> kInterfaceTable[] = {
        Expose<KeepingHostContext, IVHostContext>(),
        Expose<KeepingHostContext, IVUnknown>(),
    };
    struct Registration {
        std::uint32_t id;
        std::uint32_t propertyId;
        VPropertyCallback callback;
        void* context;
    };
    enum class Failure { Throw, Result };

    KeepingHostContext(std::vector<std::uint32_t> failingIds, Failure failure)
        : failingIds(std::move(failingIds)), failure(failure) {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }

    VResult Reserved4() override { return kVResultNotSupported; }
    VResult RegisterCallback(std::uint32_t propertyId, VPropertyCallback callback, void* context,
                             std::uint32_t* registrationId) override {
        const bool throws = ++registrationCalls == throwingRegistration;
        if (throws && !registersBeforeThrowing) throw std::runtime_error("registration failed");
        *registrationId = nextId++;
        registrations.push_back({*registrationId, propertyId, callback, context});
        if (throws) throw std::runtime_error("registered, then failed");
        return kVResultOK;
    }
    VResult UnregisterCallback(std::uint32_t registrationId) override {
        attempts.push_back(registrationId);
        if (std::find(failingIds.begin(), failingIds.end(), registrationId) != failingIds.end()) {
            if (failure == Failure::Throw) throw std::runtime_error("unregistration failed");
            return kVResultFailed;
        }
        std::erase_if(registrations, [&](const Registration& r) { return r.id == registrationId; });
        return kVResultOK;
    }

    std::vector<Registration> registrations;
    std::vector<std::uint32_t> attempts;
    // The registration (counted from 1) that throws: after it has written the id and
    // kept the registration, or before it has done either.
    int throwingRegistration = 0;
    bool registersBeforeThrowing = false;

private:
    int registrationCalls = 0;
    std::vector<std::uint32_t> failingIds;
    Failure failure;
    std::uint32_t nextId = 1;
};

// The host's target-format property offering the given number, selected.
VPtr<CVEnumProperty> FormatProperty(std::uint32_t number) {
    const UTF16String name = U16("Target format");
    auto property =
        MakeObject<CVEnumProperty>(name.c_str(), name.c_str(), 0, kTargetFormatPropertyId, nullptr,
                                   nullptr, kVDataTypeEnumeration);
    property->AddEnumString(name.c_str(), number);
    property->SetDirectCurSelById(number);
    return property;
}

// Host contexts whose registrations outlive the codec stay reachable for the rest of
// the process, as a real host's would.
std::vector<VPtr<KeepingHostContext>>& KeptHostContexts() {
    static auto* kept = new std::vector<VPtr<KeepingHostContext>>();
    return *kept;
}

// Whatever a registration the host still holds was made for, the host may call it with
// a change of the target format (ASan sees a callback into freed memory).
void ExpectEveryRegistrationTakesAChange(const KeepingHostContext& context) {
    for (const KeepingHostContext::Registration& live : context.registrations) {
        SCOPED_TRACE(live.propertyId);
        auto previous = FormatProperty(4);
        auto proposed = FormatProperty(30);
        EXPECT_EQ(live.callback(previous.Get(), proposed.Get(), nullptr, live.context,
                                kPropertyChangeApply),
                  kVResultOK);
    }
}

struct UnregisterCase {
    const char* name;
    friend void PrintTo(const UnregisterCase& value, std::ostream* out) { *out << value.name; }
    std::vector<std::uint32_t> failingIds;
    KeepingHostContext::Failure failure;
};

const UnregisterCase kUnregisterCases[] = {
    {"EveryOneSucceeds", {}, KeepingHostContext::Failure::Throw},
    {"SecondThrows", {2}, KeepingHostContext::Failure::Throw},
    {"EveryOneThrows", {1, 2, 3, 4}, KeepingHostContext::Failure::Throw},
    {"LastAnswersAFailure", {4}, KeepingHostContext::Failure::Result},
};

class UnregisteringTeardown : public ::testing::TestWithParam<UnregisterCase> {};

// Every id is tried, each on its own; what a registration that stays live reaches is
// kept, so the host's next change calls into live memory (ASan sees any other case).
TEST_P(UnregisteringTeardown, UnregistersEveryIdAndKeepsWhatALiveCallbackReaches) {
    const UnregisterCase& c = GetParam();
    Runtime::ReferenceHost host;
    auto context = MakeObject<KeepingHostContext>(c.failingIds, c.failure);
    KeptHostContexts().push_back(context);
    const std::uint32_t managerCount = RefCount(host.servicesManager.Get());
    {
        VPtr<IVCodecIterator> iterator;
        ASSERT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), context.Get()),
                  kVResultOK);
        IVCodecInfo* codec = nullptr;
        ASSERT_EQ(iterator->CreateCodec(0, &codec), kVResultOK);
        ASSERT_EQ(context->registrations.size(), 4u);
        EXPECT_EQ(codec->Release(), 0u);
    }

    EXPECT_EQ(context->attempts, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    ASSERT_EQ(context->registrations.size(), c.failingIds.size());
    // The kept settings context still holds its reference to the services manager.
    EXPECT_EQ(RefCount(host.servicesManager.Get()), managerCount + (c.failingIds.empty() ? 0 : 1));

    ExpectEveryRegistrationTakesAChange(*context);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnregisteringTeardown, ::testing::ValuesIn(kUnregisterCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct RegisterCase {
    const char* name;
    friend void PrintTo(const RegisterCase& value, std::ostream* out) { *out << value.name; }
    int throwingRegistration;  // 1 for 406, then 12, 13, 14
    bool registersBeforeThrowing;
    // Ids whose unregistration the host answers with a failure.
    std::vector<std::uint32_t> failingUnregistrations;
};

const RegisterCase kRegisterCases[] = {
    {"FirstRegistersThenThrows", 1, true, {}},
    {"SecondRegistersThenThrows", 2, true, {}},
    {"ThirdRegistersThenThrows", 3, true, {}},
    {"FourthRegistersThenThrows", 4, true, {}},
    {"FirstThrowsBeforeRegistering", 1, false, {}},
    {"SecondThrowsBeforeRegistering", 2, false, {}},
    {"ThirdThrowsBeforeRegistering", 3, false, {}},
    {"FourthThrowsBeforeRegistering", 4, false, {}},
    {"SecondRegistersThenThrowsAndStaysRegistered", 2, true, {2}},
    {"FourthRegistersThenThrowsAndStaysRegistered", 4, true, {4}},
};

class ThrowingRegistration : public ::testing::TestWithParam<RegisterCase> {};

// A build that a throwing registration stopped hands out no codec, and no registration
// that the host holds afterwards calls into freed memory (ASan sees any other case).
TEST_P(ThrowingRegistration, FailsCreateCodecAndLeavesNoCallbackIntoFreedMemory) {
    const RegisterCase& c = GetParam();
    Runtime::ReferenceHost host;
    auto context = MakeObject<KeepingHostContext>(c.failingUnregistrations,
                                                  KeepingHostContext::Failure::Result);
    context->throwingRegistration = c.throwingRegistration;
    context->registersBeforeThrowing = c.registersBeforeThrowing;
    KeptHostContexts().push_back(context);
    {
        VPtr<IVCodecIterator> iterator;
        ASSERT_EQ(VGetCodecIterator(iterator.Put(), host.servicesManager.Get(), context.Get()),
                  kVResultOK);
        IVCodecInfo* codec = nullptr;
        EXPECT_EQ(iterator->CreateCodec(0, &codec), kVResultCreationFailed);
        EXPECT_EQ(codec, nullptr);
        if (codec) codec->Release();  // the last Release of a codec handed out anyway
    }
    ExpectEveryRegistrationTakesAChange(*context);

    // Every registration the host made was asked to go, the one that threw included;
    // only those it refused to remove are left.
    const std::uint32_t made = c.throwingRegistration - (c.registersBeforeThrowing ? 0 : 1);
    std::vector<std::uint32_t> everyId(made);
    std::iota(everyId.begin(), everyId.end(), 1u);
    EXPECT_EQ(context->attempts, everyId);
    EXPECT_EQ(context->registrations.size(), c.failingUnregistrations.size());
    const auto reports = host.errorService->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, kVResultCreationFailed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrowingRegistration, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A host object whose AddRef throws reaches the creation's handler instead of ending
// the process, and every reference taken before it is given back.
TEST(ThrowingAddRef, InTheIteratorConstructorLeaksNoReference) {
    Runtime::ReferenceHost host;
    ScriptedManager manager(host.servicesManager.Get());
    // The host context's AddRef comes after the services manager's.
    class ThrowingContext final : public IVHostContext {
    public:
        VResult QueryInterface(const _VGUID&, void**) override { return kVResultNoInterface; }
        std::uint32_t AddRef() override { throw std::runtime_error("AddRef failed in the host"); }
        std::uint32_t Release() override { return 1; }
        VResult Reserved4() override { return kVResultNotSupported; }
        VResult RegisterCallback(std::uint32_t, VPropertyCallback, void*, std::uint32_t*) override {
            return kVResultNotSupported;
        }
        VResult UnregisterCallback(std::uint32_t) override { return kVResultNotSupported; }
    } throwingContext;

    IVCodecIterator* out = nullptr;
    EXPECT_EQ(VGetCodecIterator(&out, &manager, &throwingContext), kVResultCreationFailed);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(manager.addRefs, 1);
    EXPECT_EQ(manager.count, 1u);
}

// The codec's creation takes several references to the services manager: whichever
// AddRef throws, CreateCodec answers 0xC0010001 and every reference comes back.
TEST(ThrowingAddRef, AnywhereInTheCodecCreationIsAnsweredAndLeaksNothing) {
    Runtime::ReferenceHost host;
    int failures = 0;
    for (int failing = 2; failing <= 12; ++failing) {
        SCOPED_TRACE(failing);
        ScriptedManager manager(host.servicesManager.Get());
        {
            VPtr<IVCodecIterator> iterator;
            ASSERT_EQ(VGetCodecIterator(iterator.Put(), &manager, host.hostContext.Get()),
                      kVResultOK);
            manager.failingAddRef = failing;
            IVCodecInfo* codec = nullptr;
            const VResult result = iterator->CreateCodec(0, &codec);
            if (result == kVResultOK) {
                codec->Release();
            } else {
                ++failures;
                EXPECT_EQ(result, kVResultCreationFailed);
                EXPECT_EQ(codec, nullptr);
            }
        }
        EXPECT_EQ(manager.count, 1u);
        EXPECT_TRUE(host.hostContext->Registrations().empty());
    }
    EXPECT_EQ(failures, 2) << "the constructors of the codec and of its input description";
}

// A Release that throws at teardown costs only its own step: the host context after
// it is still given back, and the process goes on.
TEST(ThrowingRelease, AtTeardownSkipsNoOtherStep) {
    Runtime::ReferenceHost host;
    ScriptedManager manager(host.servicesManager.Get());
    const std::uint32_t contextCount = RefCount(host.hostContext.Get());
    VPtr<IVCodecIterator> iterator;
    ASSERT_EQ(VGetCodecIterator(iterator.Put(), &manager, host.hostContext.Get()), kVResultOK);
    IVCodecInfo* codec = nullptr;
    ASSERT_EQ(iterator->CreateCodec(0, &codec), kVResultOK);
    iterator.Reset();
    manager.failingRelease = manager.releases + 1;

    EXPECT_EQ(codec->Release(), 0u);

    EXPECT_EQ(RefCount(host.hostContext.Get()), contextCount);
    EXPECT_TRUE(host.hostContext->Registrations().empty());
    // Every reference but the one whose Release threw was given back.
    EXPECT_EQ(manager.count, 2u);
}

// An error service whose Report throws, as a failing host's may.
class ThrowingErrorService final : public VObject<ThrowingErrorService, IVErrorService> {
public:
    static constexpr InterfaceEntry<ThrowingErrorService> kInterfaceTable[] = {
        Expose<ThrowingErrorService, IVErrorService>(),
        Expose<ThrowingErrorService, IVUnknown>(),
    };
    ThrowingErrorService() {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }
    VResult Reserved4() override { return kVResultNotSupported; }
    VResult Report(VResult, std::uint32_t, const UTF16Char*, const UTF16Char*) override {
        ++reports;
        throw std::runtime_error("the error service failed");
    }
    int reports = 0;
};

// Hands out the given error service and the host's other services.
class ErrorServiceManager final : public IVServicesManager {
public:
    ErrorServiceManager(IVServicesManager* inner, IVErrorService* errors)
        : inner(inner), errors(errors) {}
    VResult QueryInterface(const _VGUID&, void** out) override {
        if (out) *out = nullptr;
        return kVResultNoInterface;
    }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    VResult AcquireService(const char* name, std::uint32_t version, void** out) override {
        if (std::strcmp(name, kErrorServiceName) != 0) {
            return inner->AcquireService(name, version, out);
        }
        errors->AddRef();
        *out = errors;
        return kVResultOK;
    }
    VResult ReleaseService(const char* name, std::uint32_t version, void** inout) override {
        if (std::strcmp(name, kErrorServiceName) != 0) {
            return inner->ReleaseService(name, version, inout);
        }
        static_cast<IVErrorService*>(*inout)->Release();
        *inout = nullptr;
        return kVResultOK;
    }

    IVServicesManager* inner;
    IVErrorService* errors;
};

// A report that throws reaches the host, and the error service acquired for it is
// given back all the same: every reference the codec took comes back at its Release.
TEST(ThrowingErrorReport, GivesTheAcquiredServiceBack) {
    Runtime::ReferenceHost host;
    auto errors = MakeObject<ThrowingErrorService>();
    const std::uint32_t before = RefCount(errors.Get());
    ErrorServiceManager manager(host.servicesManager.Get(), errors.Get());
    {
        VPtr<IVCodecIterator> iterator;
        ASSERT_EQ(VGetCodecIterator(iterator.Put(), &manager, host.hostContext.Get()), kVResultOK);
        IVCodecInfo* codec = nullptr;
        ASSERT_EQ(iterator->CreateCodec(0, &codec), kVResultOK);
        // No output path: the refusal is reported to the error service.
        EXPECT_ANY_THROW(codec->StartEncoding());
        EXPECT_EQ(errors->reports, 1);
        EXPECT_EQ(codec->Release(), 0u);
    }
    EXPECT_EQ(RefCount(errors.Get()), before);
}

// QueryInterface answers a missing out pointer instead of writing through it.
TEST(QueryInterface, WithoutAnOutPointerIsRefusedOnEveryObject) {
    PluginHost plugin;
    VPtr<IVCodecInfo2> codec = plugin.CreateCodec();
    ASSERT_TRUE(codec);
    VPtr<IVInputProperties> input;
    ASSERT_EQ(codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    ASSERT_EQ(codec->QueryInterface(iidOf<IVMPEGAdvancedAudioCodec>(), facade.PutVoid()),
              kVResultOK);
    VPtr<IVCodecOutputProperties> facet;
    ASSERT_EQ(codec->QueryInterface(iidOf<IVCodecOutputProperties>(), facet.PutVoid()), kVResultOK);

    IVUnknown* objects[] = {plugin.iterator.Get(), codec.Get(), facet.Get(), input.Get(),
                            facade.Get()};
    for (IVUnknown* object : objects) {
        const std::uint32_t count = RefCount(object);
        EXPECT_EQ(object->QueryInterface(iidOf<IVUnknown>(), nullptr), kVResultNullPointer);
        EXPECT_EQ(RefCount(object), count);
    }
}

// The main interface's table as a host reads it: the 30 operations of the two codec
// interfaces, the destructor's two entries, then the class's five operations.
TEST(CodecTable, HoldsTheClassOperationsRightAfterTheDestructor) {
    PluginHost plugin;
    VPtr<IVCodecInfo2> codec = plugin.CreateCodec();
    ASSERT_TRUE(codec);
    void* const* table = *reinterpret_cast<void* const* const*>(codec.Get());
    constexpr std::size_t kFirstClassSlot = 30 + 2;

    using FlagOperation = VResult (*)(IVCodecInfo2*, bool*);
    FlagOperation getFlag = nullptr;
    std::memcpy(&getFlag, &table[kFirstClassSlot], sizeof getFlag);
    bool flag = false;
    EXPECT_EQ(getFlag(codec.Get(), &flag), kVResultOK);
    EXPECT_TRUE(flag);
    EXPECT_EQ(getFlag(codec.Get(), nullptr), kVResultFailed);

    using PathOperation = VResult (*)(IVCodecInfo2*, UTF16Char*, std::uint32_t*);
    PathOperation getOverride = nullptr;
    std::memcpy(&getOverride, &table[kFirstClassSlot + 4], sizeof getOverride);
    const UTF16String path = U16("chosen.mpa");
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    ASSERT_EQ(codec->QueryInterface(iidOf<IVMPEGAdvancedAudioCodec>(), facade.PutVoid()),
              kVResultOK);
    ASSERT_EQ(facade->SetOutputPathOverride(path.c_str()), kVResultOK);
    std::uint32_t length = 0;
    ASSERT_EQ(getOverride(codec.Get(), nullptr, &length), kVResultOK);
    EXPECT_EQ(length, path.size() + 1);
}

// The property library's Clone answers a copy it cannot make with a result and leaves
// the caller's slot as it was; the codec's preview then leaves that property out.
TEST(PropertyClone, ThatCannotAllocateFailsWithAResult) {
    VPtr<CVEnumProperty> property = FormatProperty(4);
    CVProperty* slot = property.Get();
    {
        FailingAllocation failing(sizeof(CVEnumProperty));
        EXPECT_EQ(property->Clone(&slot), kVResultCreationFailed);
        EXPECT_TRUE(failing.Fired());
    }
    EXPECT_EQ(slot, static_cast<CVProperty*>(property.Get()));
    EXPECT_EQ(RefCount(property.Get()), 1u);
}

}  // namespace
}  // namespace Corvel::Testing

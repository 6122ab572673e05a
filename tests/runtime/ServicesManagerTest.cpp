// The services manager's references and the reference host built on it.
#include <gtest/gtest.h>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

// The count of an IVUnknown, read without changing it.
std::uint32_t ReferencesOf(IVUnknown* object) {
    object->AddRef();
    return object->Release();
}

class ServicesManagerTest : public ::testing::Test {
protected:
    ServicesManagerTest() : strings(new StringService()) {
        manager->RegisterService(kErrorServiceName, 0, errors.Get());
        manager->RegisterStringService(kStringServiceName, 0, strings);
    }
    ~ServicesManagerTest() override {
        manager.Reset();
        strings->DropServiceRef();
    }

    VPtr<ErrorService> errors = MakeObject<ErrorService>();
    StringService* strings;
    VPtr<ServicesManager> manager = MakeObject<ServicesManager>();
};

TEST_F(ServicesManagerTest, AcquireAddsAndReleaseDropsTheCallersReference) {
    EXPECT_EQ(ReferencesOf(errors.Get()), 2u);  // the test's and the manager's

    void* service = nullptr;
    ASSERT_EQ(manager->AcquireService(kErrorServiceName, 0, &service), kVResultOK);
    EXPECT_EQ(service, static_cast<IVErrorService*>(errors.Get()));
    EXPECT_EQ(ReferencesOf(errors.Get()), 3u);

    ASSERT_EQ(manager->ReleaseService(kErrorServiceName, 0, &service), kVResultOK);
    EXPECT_EQ(service, nullptr);
    EXPECT_EQ(ReferencesOf(errors.Get()), 2u);
    EXPECT_EQ(manager->AcquireCount(kErrorServiceName), 1u);
    EXPECT_EQ(manager->ReleaseCount(kErrorServiceName), 1u);
}

TEST_F(ServicesManagerTest, StringServiceIsCountedWithServiceReferences) {
    EXPECT_EQ(strings->ReferenceCount(), 2u);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(manager->AcquireService(kStringServiceName, 0, &first), kVResultOK);
    ASSERT_EQ(manager->AcquireService(kStringServiceName, 0, &second), kVResultOK);
    EXPECT_EQ(first, static_cast<IVStringService*>(strings));
    EXPECT_EQ(strings->ReferenceCount(), 4u);

    // A holder may drop its reference through the service itself, as the codec does.
    static_cast<IVStringService*>(first)->DropServiceRef();
    ASSERT_EQ(manager->ReleaseService(kStringServiceName, 0, &second), kVResultOK);
    EXPECT_EQ(strings->ReferenceCount(), 2u);
    EXPECT_EQ(manager->AcquireCount(kStringServiceName), 2u);
    EXPECT_EQ(manager->ReleaseCount(kStringServiceName), 1u);
}

TEST_F(ServicesManagerTest, UnknownServiceLeavesTheOutPointerAlone) {
    int sentinel = 0;
    void* service = &sentinel;
    EXPECT_EQ(manager->AcquireService(kMemoryServiceName, 0, &service), kVResultServiceNotFound);
    EXPECT_EQ(manager->AcquireService(kErrorServiceName, 1, &service), kVResultServiceNotFound);
    EXPECT_EQ(service, &sentinel);
    EXPECT_EQ(manager->AcquireService(nullptr, 0, &service), kVResultNullPointer);
    EXPECT_EQ(manager->AcquireService(kErrorServiceName, 0, nullptr), kVResultNullPointer);
    EXPECT_EQ(service, &sentinel);
    EXPECT_EQ(manager->AcquireCount(kMemoryServiceName), 0u);
    EXPECT_EQ(ReferencesOf(errors.Get()), 2u);
}

TEST_F(ServicesManagerTest, ReleaseRefusesWhatTheNameDidNotHandOut) {
    void* service = nullptr;
    ASSERT_EQ(manager->AcquireService(kErrorServiceName, 0, &service), kVResultOK);

    void* foreign = static_cast<IVStringService*>(strings);
    EXPECT_EQ(manager->ReleaseService(kErrorServiceName, 0, &foreign), kVResultBadValue);
    EXPECT_EQ(foreign, static_cast<IVStringService*>(strings));
    EXPECT_EQ(strings->ReferenceCount(), 2u);
    EXPECT_EQ(manager->ReleaseService(kMemoryServiceName, 0, &service), kVResultServiceNotFound);
    void* none = nullptr;
    EXPECT_EQ(manager->ReleaseService(kErrorServiceName, 0, &none), kVResultNullPointer);
    EXPECT_EQ(manager->ReleaseService(kErrorServiceName, 0, nullptr), kVResultNullPointer);
    EXPECT_EQ(manager->ReleaseCount(kErrorServiceName), 0u);

    EXPECT_EQ(ReferencesOf(errors.Get()), 3u);
    ASSERT_EQ(manager->ReleaseService(kErrorServiceName, 0, &service), kVResultOK);
}

TEST_F(ServicesManagerTest, ReregisteringReplacesAndDestructionDropsTheManagersReferences) {
    auto replacement = MakeObject<ErrorService>();
    manager->RegisterService(kErrorServiceName, 0, replacement.Get());
    EXPECT_EQ(ReferencesOf(errors.Get()), 1u);
    EXPECT_EQ(ReferencesOf(replacement.Get()), 2u);

    void* service = nullptr;
    ASSERT_EQ(manager->AcquireService(kErrorServiceName, 0, &service), kVResultOK);
    EXPECT_EQ(service, static_cast<IVErrorService*>(replacement.Get()));
    ASSERT_EQ(manager->ReleaseService(kErrorServiceName, 0, &service), kVResultOK);

    manager.Reset();
    EXPECT_EQ(ReferencesOf(replacement.Get()), 1u);
    EXPECT_EQ(strings->ReferenceCount(), 1u);
}

}  // namespace

void PrintTo(const ReferenceHostOptions& o, std::ostream* out) {
    *out << "memory " << o.memoryService << ", strings " << o.stringService << ", errors "
         << o.errorService << ", target format " << o.initialTargetFormat;
}

namespace {

class ReferenceHostTest : public ::testing::TestWithParam<ReferenceHostOptions> {};

TEST_P(ReferenceHostTest, RegistersExactlyTheChosenServices) {
    const ReferenceHostOptions options = GetParam();
    ReferenceHost host(options);
    ASSERT_TRUE(host.servicesManager);
    ASSERT_TRUE(host.hostContext);
    ASSERT_TRUE(host.logSink);
    EXPECT_EQ(host.hostContext->TargetFormat(), options.initialTargetFormat);

    struct Expectation {
        const char* name;
        bool present;
        void* object;
    };
    const Expectation expectations[] = {
        {kMemoryServiceName, options.memoryService,
         static_cast<IVMemoryService*>(host.memoryService.Get())},
        {kStringServiceName, options.stringService,
         static_cast<IVStringService*>(host.stringService)},
        {kErrorServiceName, options.errorService,
         static_cast<IVErrorService*>(host.errorService.Get())},
    };
    for (const Expectation& e : expectations) {
        EXPECT_EQ(e.object != nullptr, e.present) << e.name;
        void* service = nullptr;
        const VResult result = host.servicesManager->AcquireService(e.name, 0, &service);
        EXPECT_EQ(result, e.present ? kVResultOK : kVResultServiceNotFound) << e.name;
        EXPECT_EQ(service, e.object) << e.name;
        if (service) host.servicesManager->ReleaseService(e.name, 0, &service);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, ReferenceHostTest,
                         ::testing::Values(ReferenceHostOptions{},
                                           ReferenceHostOptions{false, true, true, 0},
                                           ReferenceHostOptions{true, false, true, 30},
                                           ReferenceHostOptions{true, true, false, 8},
                                           ReferenceHostOptions{false, false, false, 4}));

TEST(ReferenceHostLifetimeTest, ServicesOutliveTheHostWhileStillHeld) {
    void* strings = nullptr;
    VPtr<HostContext> context;
    {
        ReferenceHost host;
        host.servicesManager->AcquireService(kStringServiceName, 0, &strings);
        context = host.hostContext;
    }
    // A plug-in object released after the host must still find its services intact.
    auto* service = static_cast<IVStringService*>(strings);
    EXPECT_EQ(ToUTF8(service->GetString("$$$/ORX/Test/Key=Still here")), "Still here");
    EXPECT_EQ(context->TargetFormat(), 4u);
    EXPECT_EQ(service->DropServiceRef(), 0u);
}

}  // namespace
}  // namespace Corvel::Runtime

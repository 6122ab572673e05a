// A host each of whose callbacks may throw: the string service, the error service, the
// encode log, the host context's registrations and the change sink. One schedule counts
// every call the codec makes into them and throws at the Nth; a whole codec life (entry,
// creation, a target-format change previewed and applied, a session, teardown) runs once
// for every N until a run completes without reaching it. Whatever the codec lets
// through to the host, it must leave nothing behind: every reference to the host's
// objects comes back, no registration stays, no lock stays held (a second codec of the
// same iterator runs a whole session), and ASan finds no use of freed memory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "FrameTestSupport.h"
#include "PluginHost.h"
#include "ReferenceCount.h"
#include "TestFiles.h"
#include "corvel/IVInputProperties.h"

namespace Corvel::Testing {
namespace {

// Counts the calls into the host's objects and throws at the armed one.
struct Schedule {
    void Call() {
        ++calls;
        if (calls == throwAt) {
            fired = true;
            throw std::runtime_error("the host failed");
        }
    }
    int calls = 0;
    int throwAt = 0;  // 0: never
    bool fired = false;
};

class ScheduledStrings final : public IVStringService {
public:
    ScheduledStrings(IVStringService* inner, Schedule& schedule)
        : inner(inner), schedule(schedule) {}
    VResult Reserved1() override { return kVResultNotSupported; }
    VResult LoadString(const char* key, UTF16Char* buffer, std::uint32_t* length) override {
        schedule.Call();
        return inner->LoadString(key, buffer, length);
    }
    UTF16String GetString(const char* key) override {
        schedule.Call();
        return inner->GetString(key);
    }
    std::uint32_t AddServiceRef() override {
        schedule.Call();
        return ++references;
    }
    std::uint32_t DropServiceRef() override { return --references; }

    IVStringService* inner;
    Schedule& schedule;
    std::uint32_t references = 1;
};

class ScheduledErrors final : public VObject<ScheduledErrors, IVErrorService> {
public:
    static constexpr InterfaceEntry<ScheduledErrors> kInterfaceTable[] = {
        Expose<ScheduledErrors, IVErrorService>(),
        Expose<ScheduledErrors, IVUnknown>(),
    };
    explicit ScheduledErrors(Schedule& schedule) : schedule(schedule) {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }
    VResult Reserved4() override { return kVResultNotSupported; }
    VResult Report(VResult, std::uint32_t, const UTF16Char*, const UTF16Char*) override {
        schedule.Call();
        return kVResultOK;
    }
    Schedule& schedule;
};

class ScheduledLog final : public VObject<ScheduledLog, IVEncodeLog> {
public:
    static constexpr InterfaceEntry<ScheduledLog> kInterfaceTable[] = {
        Expose<ScheduledLog, IVEncodeLog>(),
        Expose<ScheduledLog, IVUnknown>(),
    };
    explicit ScheduledLog(Schedule& schedule) : schedule(schedule) {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }
    VResult LogText(const UTF16Char*, std::uint32_t, const UTF16Char*) override {
        schedule.Call();
        return kVResultOK;
    }
    VResult Reserved5() override { return kVResultNotSupported; }
    VResult Reserved6() override { return kVResultNotSupported; }
    VResult SetIndent(std::uint32_t level) override {
        schedule.Call();
        indent = level;
        return kVResultOK;
    }
    VResult GetIndent(std::uint32_t* level) override {
        schedule.Call();
        *level = indent;
        return kVResultOK;
    }
    std::uint32_t indent = 0;
    Schedule& schedule;
};

class ScheduledContext final : public VObject<ScheduledContext, IVHostContext> {
public:
    static constexpr InterfaceEntry<ScheduledContext> kInterfaceTable[] = {
        Expose<ScheduledContext, IVHostContext>(),
        Expose<ScheduledContext, IVUnknown>(),
    };
    ScheduledContext(IVHostContext* inner, Schedule& schedule) : inner(inner), schedule(schedule) {
        DepthLockHolder hold(&stateLock);
        TakeFirstReference();
    }
    VResult Reserved4() override { return kVResultNotSupported; }
    VResult RegisterCallback(std::uint32_t propertyId, VPropertyCallback callback, void* context,
                             std::uint32_t* registrationId) override {
        schedule.Call();
        return inner->RegisterCallback(propertyId, callback, context, registrationId);
    }
    // Not scheduled: a registration whose removal fails stays live, and the codec keeps
    // what it reaches on purpose (HostFailureTest's teardown cases).
    VResult UnregisterCallback(std::uint32_t registrationId) override {
        return inner->UnregisterCallback(registrationId);
    }
    IVHostContext* inner;
    Schedule& schedule;
};

class ScheduledSink final : public IVPropertyChangeSink {
public:
    explicit ScheduledSink(Schedule& schedule) : schedule(schedule) {}
    VResult Reserved1() override { return kVResultNotSupported; }
    VResult Reserved2() override { return kVResultNotSupported; }
    VResult NotifyChange(CVProperty*, CVProperty*, std::uint32_t) override {
        schedule.Call();
        return kVResultOK;
    }
    Schedule& schedule;
};

// Hands out the scheduled string and error services, the host's others as they are.
class ScheduledManager final : public IVServicesManager {
public:
    ScheduledManager(IVServicesManager* inner, ScheduledStrings* strings, ScheduledErrors* errors)
        : inner(inner), strings(strings), errors(errors) {}
    VResult QueryInterface(const _VGUID&, void** out) override {
        if (out) *out = nullptr;
        return kVResultNoInterface;
    }
    std::uint32_t AddRef() override { return ++count; }
    std::uint32_t Release() override { return --count; }
    VResult AcquireService(const char* name, std::uint32_t version, void** out) override {
        if (std::strcmp(name, kStringServiceName) == 0) {
            ++strings->references;
            *out = strings;
            return kVResultOK;
        }
        if (std::strcmp(name, kErrorServiceName) == 0) {
            errors->AddRef();
            *out = errors;
            return kVResultOK;
        }
        return inner->AcquireService(name, version, out);
    }
    VResult ReleaseService(const char* name, std::uint32_t version, void** inout) override {
        if (std::strcmp(name, kStringServiceName) == 0) {
            --strings->references;
        } else if (std::strcmp(name, kErrorServiceName) == 0) {
            errors->Release();
        } else {
            return inner->ReleaseService(name, version, inout);
        }
        *inout = nullptr;
        return kVResultOK;
    }
    IVServicesManager* inner;
    ScheduledStrings* strings;
    ScheduledErrors* errors;
    std::uint32_t count = 1;
};

// A whole codec life; stops at the first exception, which it lets through.
void CodecLife(IVCodecIterator* iterator, Runtime::HostContext& host, IVEncodeLog* log,
               IVPropertyChangeSink* sink, const std::string& path) {
    IVCodecInfo* created = nullptr;
    if (iterator->CreateCodec(0, &created) != kVResultOK) return;
    VPtr<IVCodecInfo2> codec = VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(created));
    codec->SetLogSink(log);
    host.SetTargetFormat(1, kPropertyChangePreview, sink);
    host.SetTargetFormat(4, kPropertyChangeApply, nullptr);
    host.SetTargetFormat(30, kPropertyChangeApply, nullptr);
    // Refused without a path: the refusal goes to the error service and the log.
    codec->StartEncoding();
    codec->SetOutputPath(Runtime::ToUTF16(path).c_str());
    VPtr<IVInputProperties> input;
    if (codec->GetInputProperties(0, 0, input.Put()) != kVResultOK) return;
    input->SetBitsPerSample(16);
    input->SetSamplesPerSecond(48000);
    if (codec->StartEncoding() != kVResultOK) return;
    const std::uint8_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const void* buffers[1] = {samples};
    const std::uint32_t byteCount = sizeof samples;
    codec->EncodeSamples(0, 0, buffers, &byteCount);
    codec->EncodeSamples(0, 0, buffers, &byteCount);
    codec->EndEncoding();
}

TEST(ThrowingHost, AnyCallbackThrowingLeavesNothingBehind) {
    const ScratchDirectory scratch("pcmaudio-throwing-host");
    const std::string path = scratch.File("take.wav").string();
    int throwingRuns = 0;
    for (int throwAt = 1;; ++throwAt) {
        SCOPED_TRACE("the host's call " + std::to_string(throwAt) + " throws");
        Runtime::ReferenceHost host;
        Schedule schedule;
        ScheduledStrings strings(host.stringService, schedule);
        auto errors = MakeObject<ScheduledErrors>(schedule);
        auto log = MakeObject<ScheduledLog>(schedule);
        auto context = MakeObject<ScheduledContext>(host.hostContext.Get(), schedule);
        ScheduledSink sink(schedule);
        ScheduledManager manager(host.servicesManager.Get(), &strings, errors.Get());
        {
            VPtr<IVCodecIterator> iterator;
            ASSERT_EQ(VGetCodecIterator(iterator.Put(), &manager, context.Get()), kVResultOK);
            schedule.throwAt = throwAt;
            try {
                CodecLife(iterator.Get(), *host.hostContext, log.Get(), &sink, path);
            } catch (const std::runtime_error&) {
            }
            // The iterator still makes codecs that work, whatever the first one met.
            schedule.throwAt = 0;
            CodecLife(iterator.Get(), *host.hostContext, log.Get(), &sink, path);
            EXPECT_EQ(std::filesystem::file_size(path), 44u + 16u);
        }
        EXPECT_EQ(strings.references, 1u);
        EXPECT_EQ(RefCount(errors.Get()), 1u);
        EXPECT_EQ(RefCount(log.Get()), 1u);
        EXPECT_EQ(RefCount(context.Get()), 1u);
        EXPECT_EQ(manager.count, 1u);
        EXPECT_TRUE(host.hostContext->Registrations().empty());
        if (HasFailure() || !schedule.fired) break;
        ++throwingRuns;
    }
    // Every call the life makes into the host (86 today) threw once.
    EXPECT_GE(throwingRuns, 80);
}

}  // namespace
}  // namespace Corvel::Testing

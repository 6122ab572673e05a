// Many threads on the plug-in's objects at once: reference counting under contention,
// codecs driven by several threads with queries, setting changes, path changes and
// whole sessions, and target-format changes while sessions run and codecs come and go.
// Every test runs under a watchdog, so a deadlock fails instead of hanging.
#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ReliabilitySupport.h"

namespace Corvel::Reliability {
namespace {

using Testing::CodecOf;
using Testing::PluginHost;

// Failures seen on worker threads, gathered and reported by the test's own thread so
// that a broken invariant shows a few readable messages instead of thousands.
class FailureLog {
public:
    void Add(std::string message) {
        std::lock_guard hold(lock);
        ++count;
        if (messages.size() < 20) messages.push_back(std::move(message));
    }
    void ReportAll() {
        std::lock_guard hold(lock);
        for (const std::string& message : messages) ADD_FAILURE() << message;
        if (count > messages.size()) {
            ADD_FAILURE() << (count - messages.size()) << " further failures not shown";
        }
    }
    std::size_t Count() {
        std::lock_guard hold(lock);
        return count;
    }

private:
    std::mutex lock;
    std::vector<std::string> messages;
    std::size_t count = 0;
};

// --- Reference counting under contention -------------------------------------------------

// The objects of one case: what the test holds, and the two pointers the threads use.
struct StressObjects {
    VPtr<IVCodecIterator> iterator;
    VPtr<IVCodecInfo2> codec;  // with the test's log sink
    VPtr<IVCodecOutputProperties> facet;
    VPtr<IVInputProperties> input;
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    std::array<IVUnknown*, 2> pointers{};
};

void MakeCodec(PluginHost& host, IVEncodeLog& logSink, StressObjects& objects) {
    objects.codec = host.CreateCodec();
    ASSERT_TRUE(objects.codec);
    ASSERT_EQ(objects.codec->SetLogSink(&logSink), kVResultOK);
}

void MakeCodecAndFacet(PluginHost& host, IVEncodeLog& logSink, StressObjects& objects) {
    MakeCodec(host, logSink, objects);
    ASSERT_EQ(objects.codec->QueryInterface(IVCodecOutputProperties::iid, objects.facet.PutVoid()),
              kVResultOK);
}

// The codec goes to the threads with the test's last reference on it; the facet's
// reference is given back first.
IVUnknown* GiveUpCodec(StressObjects& objects) {
    objects.facet.Reset();
    return objects.codec.Detach();
}

struct TargetCase {
    const char* name;
    // Makes the object and sets the two pointers.
    void (*setUp)(PluginHost& host, IVEncodeLog& logSink, StressObjects& objects);
    // Hands over the test's own reference, which the last phase gives up.
    IVUnknown* (*ownReference)(StressObjects& objects);
    // Releases of the threads that must answer 0: none where the codec still holds the
    // object.
    int lastReleases;
    // The test still holds the codec afterwards, with the only reference left on it.
    bool codecStaysWithTheTest;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const TargetCase& value, std::ostream* out) { *out << value.name; }

const TargetCase kTargets[] = {
    {"Iterator",
     [](PluginHost& host, IVEncodeLog&, StressObjects& o) {
         ASSERT_EQ(VGetCodecIterator(o.iterator.Put(), host.host.servicesManager.Get(),
                                     host.host.hostContext.Get()),
                   kVResultOK);
         o.pointers = {o.iterator.Get(), o.iterator.Get()};
     },
     [](StressObjects& o) -> IVUnknown* { return o.iterator.Detach(); }, 1, false},
    {"CodecMainInterface",
     [](PluginHost& host, IVEncodeLog& logSink, StressObjects& o) {
         MakeCodec(host, logSink, o);
         o.pointers = {o.codec.Get(), o.codec.Get()};
     },
     GiveUpCodec, 1, false},
    {"CodecOutputPropertiesFacet",
     [](PluginHost& host, IVEncodeLog& logSink, StressObjects& o) {
         MakeCodecAndFacet(host, logSink, o);
         o.pointers = {o.facet.Get(), o.facet.Get()};
     },
     GiveUpCodec, 1, false},
    {"CodecBothInterfacesAlternating",
     [](PluginHost& host, IVEncodeLog& logSink, StressObjects& o) {
         MakeCodecAndFacet(host, logSink, o);
         o.pointers = {o.codec.Get(), o.facet.Get()};
     },
     GiveUpCodec, 1, false},
    // The codec keeps its own reference; the description goes with the codec.
    {"InputDescription",
     [](PluginHost& host, IVEncodeLog& logSink, StressObjects& o) {
         MakeCodec(host, logSink, o);
         ASSERT_EQ(o.codec->GetInputProperties(0, 0, o.input.Put()), kVResultOK);
         o.pointers = {o.input.Get(), o.input.Get()};
     },
     [](StressObjects& o) -> IVUnknown* { return o.input.Detach(); }, 0, true},
    // The facade gives its codec reference back exactly once.
    {"AdvancedFacade",
     [](PluginHost& host, IVEncodeLog& logSink, StressObjects& o) {
         MakeCodec(host, logSink, o);
         o.facade = FacadeOf(*o.codec);
         o.pointers = {o.facade.Get(), o.facade.Get()};
     },
     [](StressObjects& o) -> IVUnknown* { return o.facade.Detach(); }, 1, true},
};

class ReferenceCountStress : public ::testing::TestWithParam<TargetCase> {};

// 64 threads add and drop references in pairs; the count must come back to where it
// started. Then every thread holds one reference and all of them drop it at once with
// the creator's gone: exactly one Release reaches 0, and the object gives back every
// host reference it held exactly once.
TEST_P(ReferenceCountStress, CountReturnsToStartAndObjectIsDestroyedOnce) {
    const TargetCase& param = GetParam();
    Watchdog watchdog(std::string("reference count stress on ") + param.name);
    constexpr int kThreads = 64;
    const std::uint64_t pairs = Scaled(100000, 500);

    PluginHost host;
    const HostReferences baseline = HostReferences::Of(host.host);
    CountingLogSink logSink;

    StressObjects objects;
    param.setUp(host, logSink, objects);
    if (HasFatalFailure()) return;
    const std::array<IVUnknown*, 2> pointers = objects.pointers;
    ASSERT_NE(pointers[0], nullptr);
    ASSERT_NE(pointers[1], nullptr);
    const bool madeCodec = static_cast<bool>(objects.codec);

    const std::uint32_t startAdd = pointers[0]->AddRef();
    const std::uint32_t startRelease = pointers[0]->Release();
    ASSERT_EQ(startAdd, startRelease + 1);

    {
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (std::uint64_t i = 0; i < pairs; ++i) {
                    IVUnknown* pointer = pointers[(i + static_cast<std::uint64_t>(t)) % 2];
                    pointer->AddRef();
                    pointer->Release();
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(pointers[0]->AddRef(), startAdd);
    EXPECT_EQ(pointers[0]->Release(), startRelease);

    // The last-reference race: the test gives its own reference to the threads.
    IVUnknown* const owned = param.ownReference(objects);
    std::atomic<int> zeros{0};
    {
        for (int t = 0; t < kThreads; ++t) pointers[t % 2]->AddRef();
        owned->Release();
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                if (pointers[t % 2]->Release() == 0) ++zeros;
            });
        }
        for (auto& thread : threads) thread.join();
    }

    EXPECT_EQ(zeros.load(), param.lastReleases);
    if (param.codecStaysWithTheTest) {
        EXPECT_EQ(RefCount(objects.codec.Get()), 1u);
        objects.codec.Reset();
    }
    EXPECT_EQ(HostReferences::Of(host.host), baseline);
    if (madeCodec) {
        EXPECT_EQ(logSink.references.load(), 1u);
        EXPECT_EQ(logSink.releases.load(), logSink.addRefs.load());
        EXPECT_GE(logSink.addRefs.load(), 1u);
    }
    Figure("reference counting",
           "%s: %d threads x %llu AddRef/Release pairs, then %d threads "
           "racing for the last reference; destroyed once",
           param.name, kThreads, static_cast<unsigned long long>(pairs), kThreads);
}

INSTANTIATE_TEST_SUITE_P(Objects, ReferenceCountStress, ::testing::ValuesIn(kTargets),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Codecs driven by several threads at once --------------------------------------------

// Declared formats that some target formats accept and others refuse.
const AudioFormat kSessionFormats[] = {
    {2, 48000, 16}, {1, 48000, 16}, {2, 44100, 16}, {2, 32000, 16},
    {1, 44100, 24}, {2, 96000, 32}, {1, 8000, 8},   {2, 22050, 24},
};

const std::uint32_t kTargetFormats[] = {0, 1, 2, 3, 4, 8, 9, 26, 27, 30};
// Apply, preview, and a mode without copies or reports.
const std::uint32_t kModes[] = {kPropertyChangeApply, kPropertyChangePreview, 3};

const std::uint32_t kPropertyKeys[] = {1,       2,        4,        8,        16,      32,
                                       64,      0x4000,   0x8000,   0x10000,  0x20000, 0x40000,
                                       0x80000, 0x100000, 0x200000, 0x1000000};

struct DrivenCodec {
    CountingLogSink logSink;  // declared first: outlives the codec that references it
    VPtr<IVCodecInfo2> codec;
    VPtr<IVCodecOutputProperties> facet;
    // Serialises whole sessions of this codec, so that a session's file can be judged
    // against what that session declared; queries and changes stay concurrent.
    std::mutex session;
};

struct WorkloadCounts {
    std::atomic<std::uint64_t> operations{0};
    std::atomic<std::uint64_t> queries{0};
    std::atomic<std::uint64_t> settingChanges{0};
    std::atomic<std::uint64_t> pathChanges{0};
    std::atomic<std::uint64_t> sessionsStarted{0};
    std::atomic<std::uint64_t> sessionsRefused{0};
    std::atomic<std::uint64_t> filesChecked{0};
};

void QueryOnce(DrivenCodec& driven, std::mt19937_64& random, FailureLog& failures) {
    IVCodecInfo2& codec = *driven.codec;
    switch (random() % 4) {
    case 0: {
        const std::uint32_t key = kPropertyKeys[random() % std::size(kPropertyKeys)];
        std::uint8_t value[8] = {};
        std::uint32_t size = 0;
        std::uint32_t extra = 7;
        const VResult result = codec.GetCodecProperty(key, nullptr, value, &size, nullptr, &extra);
        if (result != kVResultOK || size == 0 || size > 8 || extra != 0) {
            failures.Add("GetCodecProperty(" + std::to_string(key) + ") gave " + Hex(result) +
                         ", size " + std::to_string(size));
        }
        break;
    }
    case 1: {
        VOutputFormatRecord record{};
        record.size = sizeof record;
        const VResult result = driven.facet->GetOutputFormat(&record);
        if (result != kVResultOK || record.formatKind != 1 || record.formatFlag != 1 ||
            (record.channelType != 3 && record.channelType != 4)) {
            failures.Add("GetOutputFormat gave " + Hex(result) + " and an inconsistent record");
        }
        break;
    }
    case 2: {
        // One call with ample room: another thread may lengthen the path between a
        // length query and a copy.
        std::vector<UTF16Char> buffer(4096, 0xFFFF);
        std::uint32_t length = 0;
        const VResult result = codec.GetOutputPath(buffer.data(), &length);
        if (result != kVResultOK || length > buffer.size() ||
            (length > 0 && buffer[length - 1] != 0)) {
            failures.Add("GetOutputPath gave " + Hex(result) + ", length " +
                         std::to_string(length));
        }
        break;
    }
    default: {
        VPtr<IVEncodeLog> sink;
        const VResult result = codec.GetLogSink(sink.Put());
        if (result != kVResultOK || sink.Get() != &driven.logSink) {
            failures.Add("GetLogSink gave " + Hex(result) + " and another sink");
        }
        break;
    }
    }
}

// A path that no file can have: a session that picks it up in the window between its
// own SetOutputPath and StartEncoding fails to open instead of writing another
// thread's file.
UTF16String UnwritablePath(const ScratchDirectory& scratch, std::mt19937_64& random) {
    static const char* const kExtensions[] = {"", ".mp3", ".wav", ".WAV", ".mpa", ".tar.gz"};
    const std::string name = "missing-folder/elsewhere-" + std::to_string(random() % 1000) +
                             kExtensions[random() % std::size(kExtensions)];
    return Wide(scratch.File(name));
}

struct SessionPlan {
    AudioFormat format;
    std::vector<Bytes> buffers;
};

SessionPlan PlanSession(std::mt19937_64& random) {
    const AudioFormat format = kSessionFormats[random() % std::size(kSessionFormats)];
    const auto count = static_cast<std::uint32_t>(1 + random() % 4);
    const auto frames = static_cast<std::uint32_t>(1 + random() % 1500);
    return {format, MakeBuffers(random(), format, count, frames)};
}

// One whole session under the codec's session lock: declare, set the path, run, and
// judge the file. Returns whether the session started.
bool SessionOnce(DrivenCodec& driven, const std::filesystem::path& file, std::mt19937_64& random,
                 WorkloadCounts& counts, FailureLog& failures) {
    SessionPlan plan = PlanSession(random);
    std::lock_guard hold(driven.session);
    IVCodecInfo2& codec = *driven.codec;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);

    VResult result = DeclareInput(codec, plan.format);
    if (result == kVResultOK) result = codec.SetOutputPath(Wide(file).c_str());
    if (result != kVResultOK) {
        failures.Add("declaring the input or the path gave " + Hex(result));
        return false;
    }
    const VResult start = codec.StartEncoding();
    if (start != kVResultOK) {
        // Refused for the target format in force, or given an unwritable path by a
        // concurrent path change; nothing else is a valid answer.
        if (start != kVResultFormatNotAllowed && start != kVResultCannotCreateFile) {
            failures.Add("StartEncoding gave " + Hex(start));
        }
        ++counts.sessionsRefused;
        return false;
    }
    ++counts.sessionsStarted;
    CPCMAudioCodecInfo& object = CodecOf(&codec);
    const AudioFormat adopted{CodecTestAccess::ChannelCount(object),
                              CodecTestAccess::SampleRate(object),
                              CodecTestAccess::SampleSize(object)};
    VResult encodeFailure = kVResultOK;
    for (const Bytes& buffer : plan.buffers) {
        const VResult encoded = Encode(codec, buffer);
        if (encoded != kVResultOK && encodeFailure == kVResultOK) encodeFailure = encoded;
    }
    const VResult end = codec.EndEncoding();
    if (encodeFailure != kVResultOK || end != kVResultOK) {
        failures.Add("a session on a writable file gave EncodeSamples " + Hex(encodeFailure) +
                     ", EndEncoding " + Hex(end));
        return true;
    }
    // A successful start adopted exactly the declared values; the file must describe
    // them, whatever setting changes arrived while the session ran.
    const auto verdict = IsWaveFile(file, plan.format, Concatenate(plan.buffers));
    ++counts.filesChecked;
    if (!verdict) {
        failures.Add(std::string(verdict.message()) + " [declared " + Describe(plan.format) +
                     ", read after start " + Describe(adopted) + "]");
    }
    return true;
}

TEST(ConcurrentCodecs, SixteenCodecsEachDrivenBySeveralThreads) {
    Watchdog watchdog("sixteen codecs driven by several threads");
    constexpr int kCodecs = 16;
    constexpr int kThreadsPerCodec = 4;
    const std::uint64_t operationsPerThread = Scaled(1500, 40);

    PluginHost host;
    ScratchDirectory scratch;
    CountingChangeSink changeSink;
    std::vector<std::unique_ptr<DrivenCodec>> codecs;
    for (int c = 0; c < kCodecs; ++c) {
        auto driven = std::make_unique<DrivenCodec>();
        driven->codec = host.CreateCodec();
        ASSERT_TRUE(driven->codec);
        ASSERT_EQ(
            driven->codec->QueryInterface(IVCodecOutputProperties::iid, driven->facet.PutVoid()),
            kVResultOK);
        ASSERT_EQ(driven->codec->SetLogSink(&driven->logSink), kVResultOK);
        codecs.push_back(std::move(driven));
    }

    WorkloadCounts counts;
    FailureLog failures;
    {
        std::latch start(kCodecs * kThreadsPerCodec);
        std::vector<std::thread> threads;
        for (int c = 0; c < kCodecs; ++c) {
            for (int t = 0; t < kThreadsPerCodec; ++t) {
                threads.emplace_back([&, c, t] {
                    std::mt19937_64 random(0x5eed0000u + static_cast<unsigned>(c * 64 + t));
                    DrivenCodec& driven = *codecs[static_cast<std::size_t>(c)];
                    const std::filesystem::path file = scratch.File(
                        "codec" + std::to_string(c) + "-thread" + std::to_string(t) + ".wav");
                    start.arrive_and_wait();
                    for (std::uint64_t i = 0; i < operationsPerThread; ++i) {
                        ++counts.operations;
                        const std::uint64_t choice = random() % 100;
                        if (choice < 55) {
                            QueryOnce(driven, random, failures);
                            ++counts.queries;
                        } else if (choice < 70) {
                            const std::uint32_t format =
                                kTargetFormats[random() % std::size(kTargetFormats)];
                            const std::uint32_t mode = kModes[random() % std::size(kModes)];
                            const VResult result =
                                host.host.hostContext->SetTargetFormat(format, mode, &changeSink);
                            if (result != kVResultOK) {
                                failures.Add("SetTargetFormat(" + std::to_string(format) + ", " +
                                             std::to_string(mode) + ") gave " + Hex(result));
                            }
                            ++counts.settingChanges;
                        } else if (choice < 82) {
                            const VResult result = driven.codec->SetOutputPath(
                                UnwritablePath(scratch, random).c_str());
                            if (result != kVResultOK) {
                                failures.Add("SetOutputPath gave " + Hex(result));
                            }
                            ++counts.pathChanges;
                        } else {
                            SessionOnce(driven, file, random, counts, failures);
                        }
                    }
                });
            }
        }
        for (auto& thread : threads) thread.join();
    }
    failures.ReportAll();
    EXPECT_GT(counts.filesChecked.load(), 0u);
    EXPECT_GT(changeSink.changes.load(), 0u);
    for (auto& driven : codecs)
        EXPECT_FALSE(CodecTestAccess::SessionOpen(CodecOf(driven->codec.Get())));

    Figure("concurrent codecs",
           "%d codecs x %d threads x %llu operations = %llu operations (%llu queries, %llu "
           "target-format changes, %llu path changes), %llu sessions started, %llu refused, "
           "%llu files checked",
           kCodecs, kThreadsPerCodec, static_cast<unsigned long long>(operationsPerThread),
           static_cast<unsigned long long>(counts.operations.load()),
           static_cast<unsigned long long>(counts.queries.load()),
           static_cast<unsigned long long>(counts.settingChanges.load()),
           static_cast<unsigned long long>(counts.pathChanges.load()),
           static_cast<unsigned long long>(counts.sessionsStarted.load()),
           static_cast<unsigned long long>(counts.sessionsRefused.load()),
           static_cast<unsigned long long>(counts.filesChecked.load()));
}

// One thread changes the target format in every mode while another runs sessions on
// the same codec, a third makes and drops facades of that codec and sets their path
// override on codecs of its own, and a fourth creates and tears down whole codecs,
// whose teardown unregisters callbacks that the first thread may be running. The lock
// order facade, codec, input description holds and the callback takes no codec lock,
// so none of this may deadlock.
TEST(ConcurrentCodecs, TargetFormatChangesWhileSessionsRunAndCodecsComeAndGo) {
    Watchdog watchdog("target-format changes during sessions");
    const std::uint64_t changes = Scaled(4000, 100);
    const std::uint64_t sessions = Scaled(800, 20);

    PluginHost host;
    ScratchDirectory scratch;
    CountingChangeSink changeSink;
    DrivenCodec driven;
    driven.codec = host.CreateCodec();
    ASSERT_TRUE(driven.codec);
    ASSERT_EQ(driven.codec->QueryInterface(IVCodecOutputProperties::iid, driven.facet.PutVoid()),
              kVResultOK);
    ASSERT_EQ(driven.codec->SetLogSink(&driven.logSink), kVResultOK);

    WorkloadCounts counts;
    FailureLog failures;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> codecsCycled{0};
    std::atomic<std::uint64_t> facadesCycled{0};

    std::thread changer([&] {
        std::mt19937_64 random(11);
        for (std::uint64_t i = 0; i < changes; ++i) {
            const std::uint32_t format = kTargetFormats[random() % std::size(kTargetFormats)];
            const std::uint32_t mode = kModes[random() % std::size(kModes)];
            const VResult result =
                host.host.hostContext->SetTargetFormat(format, mode, &changeSink);
            if (result != kVResultOK) {
                failures.Add("SetTargetFormat gave " + Hex(result));
            }
            ++counts.settingChanges;
        }
    });
    std::thread sessionRunner([&] {
        std::mt19937_64 random(12);
        const std::filesystem::path file = scratch.File("session.wav");
        for (std::uint64_t i = 0; i < sessions; ++i) {
            SessionOnce(driven, file, random, counts, failures);
        }
    });
    std::thread facades([&] {
        std::uint64_t round = 0;
        while (!stop.load()) {
            VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(*driven.codec);
            bool flag = false;
            std::uint32_t length = 0;
            if (!facade || facade->GetAdvancedFlag(&flag) != kVResultOK || !flag ||
                facade->GetOutputPathOverride(nullptr, &length) != kVResultOK || length != 0) {
                failures.Add("the main codec's facade misbehaved");
            }
            // A codec of its own whose override it may set and whose last reference
            // goes with the facade, inside the facade's lock.
            VPtr<IVCodecInfo2> own = host.CreateCodec();
            if (!own) {
                failures.Add("CreateCodec failed during target-format changes");
                continue;
            }
            VPtr<IVMPEGAdvancedAudioCodec> ownFacade = FacadeOf(*own);
            const UTF16String path = Wide(scratch.File("override-" + std::to_string(round++)));
            if (!ownFacade || ownFacade->SetOutputPathOverride(path.c_str()) != kVResultOK) {
                failures.Add("SetOutputPathOverride through a facade failed");
            }
            own.Reset();
            ownFacade.Reset();
            ++facadesCycled;
        }
    });
    std::thread churn([&] {
        while (!stop.load()) {
            IVCodecIterator* iterator = nullptr;
            if (VGetCodecIterator(&iterator, host.host.servicesManager.Get(),
                                  host.host.hostContext.Get()) != kVResultOK) {
                failures.Add("VGetCodecIterator failed");
                continue;
            }
            IVCodecInfo* created = nullptr;
            if (iterator->CreateCodec(0, &created) != kVResultOK) {
                failures.Add("CreateCodec failed");
            } else {
                created->Release();
            }
            iterator->Release();
            ++codecsCycled;
        }
    });

    changer.join();
    sessionRunner.join();
    stop.store(true);
    facades.join();
    churn.join();
    failures.ReportAll();
    EXPECT_GT(counts.sessionsStarted.load(), 0u);

    driven.facet.Reset();
    driven.codec.Reset();
    EXPECT_TRUE(host.host.hostContext->Registrations().empty())
        << "a released codec left a callback registered";

    Figure("target-format changes during sessions",
           "%llu target-format changes against %llu sessions (%llu started, %llu refused, %llu "
           "files checked) on one codec, %llu codecs and %llu facades created and released "
           "meanwhile",
           static_cast<unsigned long long>(counts.settingChanges.load()),
           static_cast<unsigned long long>(sessions),
           static_cast<unsigned long long>(counts.sessionsStarted.load()),
           static_cast<unsigned long long>(counts.sessionsRefused.load()),
           static_cast<unsigned long long>(counts.filesChecked.load()),
           static_cast<unsigned long long>(codecsCycled.load()),
           static_cast<unsigned long long>(facadesCycled.load()));
}

// The callback reads the codec's settings when it starts and, in mode 0, writes its
// copies back when it ends, without the codec's lock. With a format without rules, so
// that every start adopts new values, a write-back that lands while a session starts
// must not change what that session's file says about its data.
TEST(ConcurrentCodecs, SessionFormatSurvivesSettingWriteBacksDuringStart) {
    Watchdog watchdog("setting write-backs during session starts");
    const std::uint64_t sessions = Scaled(3000, 60);
    constexpr std::uint32_t kNoRules = 30;
    const AudioFormat alternating[] = {
        {2, 44100, 24}, {1, 96000, 32}, {1, 8000, 8}, {2, 22050, 16}};

    Runtime::ReferenceHostOptions options;
    options.initialTargetFormat = kNoRules;
    PluginHost host(options);
    ASSERT_EQ(host.host.hostContext->SetTargetFormat(kNoRules), kVResultOK);
    ScratchDirectory scratch;
    DrivenCodec driven;
    driven.codec = host.CreateCodec();
    ASSERT_TRUE(driven.codec);
    ASSERT_EQ(driven.codec->SetLogSink(&driven.logSink), kVResultOK);
    ASSERT_EQ(host.host.hostContext->SetTargetFormat(kNoRules), kVResultOK);

    FailureLog failures;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> writeBacks{0};
    std::uint64_t filesChecked = 0;
    std::thread changer([&] {
        while (!stop.load()) {
            if (host.host.hostContext->SetTargetFormat(kNoRules, kPropertyChangeApply) !=
                kVResultOK) {
                failures.Add("SetTargetFormat failed");
            }
            ++writeBacks;
        }
    });
    const std::filesystem::path file = scratch.File("adopted.wav");
    for (std::uint64_t i = 0; i < sessions; ++i) {
        const AudioFormat format = alternating[i % std::size(alternating)];
        const std::vector<Bytes> buffers = MakeBuffers(i, format, 2, 64);
        ASSERT_EQ(DeclareInput(*driven.codec, format), kVResultOK);
        ASSERT_EQ(driven.codec->SetOutputPath(Wide(file).c_str()), kVResultOK);
        const SessionResult session = RunSession(*driven.codec, buffers);
        ASSERT_TRUE(session.Succeeded())
            << "session " << i << ": start " << Hex(session.start) << ", end " << Hex(session.end);
        const auto verdict = IsWaveFile(file, format, Concatenate(buffers));
        ++filesChecked;
        if (!verdict) failures.Add("session " + std::to_string(i) + ": " + verdict.message());
    }
    stop.store(true);
    changer.join();
    failures.ReportAll();
    Figure("setting write-backs during starts",
           "%llu sessions adopting new values against %llu concurrent mode-0 changes, %llu files "
           "checked",
           static_cast<unsigned long long>(sessions),
           static_cast<unsigned long long>(writeBacks.load()),
           static_cast<unsigned long long>(filesChecked));
}

}  // namespace
}  // namespace Corvel::Reliability

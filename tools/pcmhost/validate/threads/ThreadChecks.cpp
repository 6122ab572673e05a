// The thread area: calls from several threads at once on shared objects, each run
// bounded by a watchdog; 8 threads at the highest strictness, 4 below.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "orxproperties/Properties.h"
#include "validate/Area.h"
#include "validate/Validate.h"
#include "validate/threads/Workers.h"

namespace PcmHost::Validate {

using namespace Corvel;

namespace {

// What every thread case gets: the run, the channel that a watchdog reports a hang
// on, and how many threads to start.
struct ThreadRun {
    const RunSettings& settings;
    Reporter& reporter;
    int threads;
};

void ThreadsReleaseRace(const ThreadRun& run, Findings& f) {
    const RunSettings& settings = run.settings;
    Reporter& reporter = run.reporter;
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const int rounds = settings.Scaled(100, 2000);
    const VPtr<IVCodecIterator> iterator = VPtr<IVCodecIterator>::Share(&rig.Iterator());
    SharedFindings shared;
    for (int round = 0; round < rounds && shared.Take().Empty(); ++round) {
        // Every tenth round races on a whole codec, the others on a facade.
        IVUnknown* object = nullptr;
        VResult result = kVResultOK;
        VPtr<IVCodecInfo2> codec;
        if (round % 10 == 0) {
            codec = CreateCodec(*iterator, &result);
            object = codec.Detach();
        } else {
            object = FacadeOf(rig.Codec()).Detach();
        }
        if (!f.True(object != nullptr, "no object to release")) return;
        object->AddRef();
        // Both threads wait until the other is ready too, so that the two Releases
        // meet; they yield while waiting, which a machine with few cores needs.
        std::atomic<int> ready{0};
        std::uint32_t results[2] = {9, 9};
        std::vector<std::function<void()>> workers;
        for (int side = 0; side < 2; ++side) {
            workers.push_back([&, side] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                results[side] = object->Release();
            });
        }
        RunWithWatchdog(reporter, "release-race", kWatchdogSeconds, std::move(workers));
        const bool one = (results[0] == 0) != (results[1] == 0) && results[0] + results[1] == 1;
        if (!one) {
            shared.Add("round " + std::to_string(round + 1) + ": the two Releases returned " +
                       std::to_string(results[0]) + " and " + std::to_string(results[1]) +
                       ", not 1 and 0");
        }
    }
    f.Merge(shared.Take(), "the race");
    f.Equal("registrations after the raced codecs are gone",
            rig.Host().hostContext->Registrations().size(), 4u);
}

void ThreadsRefcountContention(const ThreadRun& run, Findings& f) {
    const RunSettings& settings = run.settings;
    Reporter& reporter = run.reporter;
    const int threads = run.threads;
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    VPtr<IVCodecOutputProperties> facet;
    codec->QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid());
    const VPtr<IVInputProperties> input = InputOf(*codec);
    if (!f.True(facet && input, "no facet or input description")) return;
    const std::uint32_t codecCount = CountOf(codec);
    const std::uint32_t inputCount = CountOf(input.Get());
    const int pairs = settings.Scaled(2000, 100000);
    SharedFindings shared;
    std::vector<std::function<void()>> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.push_back([&, thread] {
            IVUnknown* object = thread % 3 == 0   ? static_cast<IVUnknown*>(facet.Get())
                                : thread % 3 == 1 ? static_cast<IVUnknown*>(codec)
                                                  : static_cast<IVUnknown*>(input.Get());
            const std::uint32_t floor = thread % 3 == 2 ? inputCount : codecCount;
            for (int pair = 0; pair < pairs; ++pair) {
                const std::uint32_t raised = object->AddRef();
                const std::uint32_t dropped = object->Release();
                if (raised <= floor || dropped < floor) {
                    shared.Add("AddRef returned " + std::to_string(raised) + " and Release " +
                               std::to_string(dropped) + " with " + std::to_string(floor) +
                               " references held throughout");
                    return;
                }
            }
        });
    }
    RunWithWatchdog(reporter, "refcount-contention", kWatchdogSeconds, std::move(workers));
    f.Merge(shared.Take(), "a thread");
    f.Equal("the codec's count afterwards", CountOf(codec), codecCount);
    f.Equal("the input description's count afterwards", CountOf(input.Get()), inputCount);
}

void ThreadsSessions(const ThreadRun& run, Findings& f) {
    const RunSettings& settings = run.settings;
    Reporter& reporter = run.reporter;
    const int threads = run.threads;
    Rig rig(settings);
    if (!rig.Require(f)) return;
    if (!f.Code("SetTargetFormat(30)", rig.SetTargetFormat(30), kVResultOK)) return;
    const int sessions = settings.Scaled(4, 150);
    std::vector<VPtr<IVCodecInfo2>> codecs;
    for (int thread = 0; thread < threads; ++thread) {
        VResult result = kVResultOK;
        codecs.push_back(CreateCodec(rig.Iterator(), &result));
        if (!f.True(static_cast<bool>(codecs.back()), "CreateCodec failed: " + HexCode(result)))
            return;
    }
    // The new codecs follow the host's format only once it is set again.
    f.Code("SetTargetFormat(30) for the new codecs", rig.SetTargetFormat(30), kVResultOK);
    SharedFindings shared;
    std::vector<std::function<void()>> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.push_back([&, thread] {
            for (int session = 0; session < sessions; ++session) {
                const auto index = static_cast<std::size_t>(thread * 7 + session);
                const AudioFormat format{AllRates()[index % AllRates().size()],
                                         AllSizes()[index % AllSizes().size()],
                                         static_cast<std::uint32_t>(1 + (index / 3) % 2)};
                const std::uint32_t frame = format.FrameBytes();
                Findings local;
                RunCheckedSession(*codecs[static_cast<std::size_t>(thread)],
                                  settings.Path("thread-" + std::to_string(thread) + ".wav"),
                                  format, {frame * 300, frame * 17, frame * 1000},
                                  static_cast<std::uint32_t>(index), local);
                shared.Merge(local, "thread " + std::to_string(thread + 1) + " session " +
                                        std::to_string(session + 1));
            }
        });
    }
    RunWithWatchdog(reporter, "sessions", kWatchdogSeconds, std::move(workers));
    // A lock that a worker left held shows here, at the codecs' teardown.
    RunWithWatchdog(reporter, "sessions", kWatchdogSeconds, {[&codecs] { codecs.clear(); }});
    f.Merge(shared.Take(), "the sessions");
}

// The codecs of the format-change check, and when their session threads are done.
struct ChangingCodecs {
    std::vector<VPtr<IVCodecInfo2>> codecs;
    std::atomic<int> running{0};
};

// 16-bit stereo at 48000 Hz is what every format's fallbacks keep, so those sessions
// must open whatever the target format is when they start. 24-bit mono at 44100 Hz
// opens only under the formats without rules, and a session that opened keeps its
// format while the changes rewrite the settings.
AudioFormat ChangingSessionFormat(int thread) {
    return thread % 2 == 0 ? AudioFormat{48000, 16, 2} : AudioFormat{44100, 24, 1};
}

// One round of a session thread: a session that must open, or one that may be refused.
void ChangingSessionRound(IVCodecInfo2& codec, const AudioFormat& format, const std::string& path,
                          int thread, int round, Findings& local) {
    if (format.bits == 16) {
        RunCheckedSession(codec, path, format, {4000, 1200, 40000, 4},
                          static_cast<std::uint32_t>(thread * 100 + round), local);
    } else if (DeclareInput(codec, format, local) &&
               local.Code("SetOutputPath", SetPath(codec, path), kVResultOK)) {
        const VResult started = codec.StartEncoding();
        if (started == kVResultOK) {
            const std::string data = EncodeBuffers(codec, format.bits, {3000, 30000, 3},
                                                   static_cast<std::uint32_t>(round), local);
            local.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
            const std::string problem = CheckWaveFile(path, format, data);
            if (!problem.empty()) local.Add(problem);
        } else if (started == kVResultFormatNotAllowed) {
            local.True(!FileExists(path), "a refused start created a file");
        } else {
            local.Code("StartEncoding with " + Describe(format), started, kVResultOK);
        }
        unlink(path.c_str());
    }
}

// Target-format changes in random modes until the session threads are done.
void ChangeFormats(Rig& rig, std::uint32_t seed, ChangingCodecs& changing, SharedFindings& shared) {
    std::mt19937 random(seed);
    const std::vector<std::uint32_t> formats = ListedFormats();
    while (changing.running.load() > 0) {
        const std::uint32_t format = Pick(random, formats);
        const std::uint32_t mode = Pick(random, std::vector<std::uint32_t>{0, 0, 2, 7});
        ChangeRecorder sink;
        const VResult result = rig.Host().hostContext->SetTargetFormat(format, mode, &sink);
        if (result != kVResultOK) {
            shared.Add("SetTargetFormat(" + std::to_string(format) + ", mode " +
                       std::to_string(mode) + ") returned " + HexCode(result));
        }
    }
}

// Settings and option lists read while they change: never a value no list can hold.
void QueryDuringChanges(ChangingCodecs& changing, SharedFindings& shared) {
    while (changing.running.load() > 0) {
        for (std::size_t index = 0; index < changing.codecs.size(); ++index) {
            const VPtr<IVCodecInfo2>& codec = changing.codecs[index];
            Findings local;
            if (ChangingSessionFormat(static_cast<int>(index)).bits == 16) {
                ExpectSettings(local, "a query during the changes", *codec, 48000, 16, 2);
            }
            const VPtr<CVPropertyVault> vault = VaultOf(*codec);
            const struct {
                std::uint32_t id;
                std::vector<std::uint32_t> all;
            } settingsLists[] = {{12, {1, 2}}, {13, AllSizes()}, {14, AllRates()}};
            for (const auto& list : settingsLists) {
                const SettingView view = ReadSetting(vault.Get(), list.id);
                for (const std::uint32_t id : view.ids) {
                    if (std::find(list.all.begin(), list.all.end(), id) == list.all.end()) {
                        local.Add("property " + std::to_string(list.id) + " offered " +
                                  std::to_string(id));
                    }
                }
            }
            shared.Merge(local, "the query thread");
        }
    }
}

void ThreadsFormatChangesDuringSessions(const ThreadRun& run, Findings& f) {
    const RunSettings& settings = run.settings;
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const int rounds = settings.Scaled(4, 100);
    ChangingCodecs changing;
    std::vector<VPtr<IVCodecInfo2>>& codecs = changing.codecs;
    const int sessionThreads = std::max(4, run.threads - 2);
    for (int thread = 0; thread < sessionThreads; ++thread) {
        VResult result = kVResultOK;
        codecs.push_back(CreateCodec(rig.Iterator(), &result));
        if (!f.True(static_cast<bool>(codecs.back()), "CreateCodec failed: " + HexCode(result)))
            return;
    }
    changing.running = sessionThreads;
    SharedFindings shared;
    std::vector<std::function<void()>> workers;
    for (int thread = 0; thread < sessionThreads; ++thread) {
        workers.push_back([&, thread] {
            IVCodecInfo2& codec = *codecs[static_cast<std::size_t>(thread)];
            const AudioFormat format = ChangingSessionFormat(thread);
            const std::string path = settings.Path("changing-" + std::to_string(thread) + ".wav");
            for (int round = 0; round < rounds; ++round) {
                Findings local;
                ChangingSessionRound(codec, format, path, thread, round, local);
                shared.Merge(local, "thread " + std::to_string(thread + 1) + " round " +
                                        std::to_string(round + 1));
            }
            changing.running.fetch_sub(1);
        });
    }
    workers.push_back([&] { ChangeFormats(rig, settings.seed, changing, shared); });
    workers.push_back([&] { QueryDuringChanges(changing, shared); });
    RunWithWatchdog(run.reporter, "format-changes-during-sessions", kWatchdogSeconds,
                    std::move(workers));
    RunWithWatchdog(run.reporter, "format-changes-during-sessions", kWatchdogSeconds,
                    {[&codecs] { codecs.clear(); }});
    f.Merge(shared.Take(), "under format changes");
}

// Where one thread stops until another opens it, and tells that it has arrived. Every
// wait is bounded, so that a codec that never reaches the gate fails the check.
class Gate {
public:
    void ArriveAndWait() {
        std::unique_lock hold(lock);
        arrived = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(kWatchdogSeconds), [&] { return open; });
    }
    bool WaitUntilArrived() {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(kWatchdogSeconds / 4),
                                [&] { return arrived; });
    }
    void Open() {
        std::lock_guard hold(lock);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false;
    bool open = false;
};

// A target-format property offering every listed format; the proposed state of a
// change stops at the gate in its first selection read, when the callback has read the
// codec's settings and rebuilt no list yet.
class FormatProperty final : public CVEnumProperty {
public:
    FormatProperty(std::uint32_t selected, Gate* gate)
        : CVEnumProperty(Name().c_str(), Name().c_str(), 0, kTargetFormatPropertyId, nullptr,
                         nullptr, kVDataTypeEnumeration),
          gate(gate) {
        for (const std::uint32_t number : ListedFormats()) {
            AddEnumString(Runtime::ToUTF16(std::to_string(number)).c_str(), number);
        }
        SetDirectCurSelById(selected);
    }
    VResult GetCurSelId(std::uint32_t* id) override {
        if (gate && !passed.exchange(true)) gate->ArriveAndWait();
        return CVEnumProperty::GetCurSelId(id);
    }

private:
    static UTF16String Name() { return Runtime::ToUTF16("Target format"); }
    Gate* gate;
    std::atomic<bool> passed{false};
};

// A host's change of target format held inside the callback, after it has read the
// codec's settings, while ApplySettings adopts a source on another thread. The
// callback's read, recomputation and write-back are one step against the codec's
// other settings writers, so the change completes first and the adoption follows at
// the new format: the settings end as the source has them and the lists (the new
// format's) select them. A callback that reads outside the codec's settings lock lets
// the adoption run at the old format and rebuilds the lists from what it read before.
// ApplySettings gets a bounded time to return while the callback is held; the outcome
// asserted is the same whether it waits or not.
void ThreadsHeldCallbackAgainstApplySettings(const ThreadRun& run, Findings& f) {
    Rig rig(run.settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    constexpr std::uint32_t kNewFormat = 30;
    Gate gate;
    const auto previous =
        MakeObject<FormatProperty>(rig.Host().hostContext->TargetFormat(), nullptr);
    const auto proposed = MakeObject<FormatProperty>(kNewFormat, &gate);
    const VPtr<CVPropertyVault> source = MakeSourceVault({{12, 1}, {13, 24}, {14, 44100}});
    VResult changed = kVResultOK;
    VResult applied = kVResultOK;
    bool arrived = false;
    std::vector<std::function<void()>> workers;
    workers.push_back([&] {
        std::thread callback([&] {
            changed = rig.Host().hostContext->NotifyPropertyChange(previous.Get(), proposed.Get(),
                                                                   nullptr, kPropertyChangeApply);
        });
        arrived = gate.WaitUntilArrived();
        std::mutex lock;
        std::condition_variable returned;
        bool done = false;
        std::thread apply([&] {
            applied = codec.ApplySettings(source.Get());
            std::lock_guard hold(lock);
            done = true;
            returned.notify_all();
        });
        {
            std::unique_lock hold(lock);
            returned.wait_for(hold, std::chrono::milliseconds(200), [&] { return done; });
        }
        gate.Open();
        callback.join();
        apply.join();
    });
    RunWithWatchdog(run.reporter, "held-callback-against-apply-settings", kWatchdogSeconds,
                    std::move(workers));
    f.True(arrived, "the callback never read the proposed target format");
    f.Code("the change of target format", changed, kVResultOK);
    f.Code("ApplySettings", applied, kVResultOK);
    ExpectSettings(f, "after both", codec, 44100, 24, 1);
    const FormatLists lists = ListsFor(kNewFormat);
    const VPtr<CVPropertyVault> vault = VaultOf(codec);
    ExpectList(f, "output channels", ReadSetting(vault.Get(), 12), lists.channels, 1);
    ExpectList(f, "sample size", ReadSetting(vault.Get(), 13), lists.sizes, 24);
    ExpectList(f, "sample rate", ReadSetting(vault.Get(), 14), lists.rates, 44100);
}

const CaseTable<const ThreadRun> kThreadCases = {
    {"release-race", 8,
     gettext_noop("threads releasing shared references leave the objects consistent"),
     ThreadsReleaseRace},
    {"refcount-contention", 8, gettext_noop("reference counts stay exact under contention"),
     ThreadsRefcountContention},
    {"sessions", 8, gettext_noop("codecs encoding on their own threads each write a valid file"),
     ThreadsSessions},
    {"format-changes-during-sessions", 8,
     gettext_noop("target-format changes during sessions on other threads"),
     ThreadsFormatChangesDuringSessions},
    {"held-callback-against-apply-settings", 8,
     gettext_noop(
         "a change of target format held in the callback while ApplySettings adopts a source"),
     ThreadsHeldCallbackAgainstApplySettings},
};

const AreaRegistration kArea(
    {{"threads", 150, 8, 45},
     [] { return ListingOf(kThreadCases); },
     [](const RunSettings& settings, Reporter& reporter) {
         const ThreadRun run{settings, reporter, settings.strictness >= 10 ? 8 : 4};
         RunCases(kThreadCases, run, settings.strictness, reporter);
     }});

}  // namespace

}  // namespace PcmHost::Validate

// Allocation failure at every point: the global allocation functions are replaced by
// a counter that throws std::bad_alloc (or returns null, for the nothrow forms) at the
// Nth allocation of the armed thread. Each scenario runs once for every N until a run
// completes without reaching N. Where the plug-in catches, its documented code must
// come back; where it does not, the exception must leave no lock held (a call from
// another thread completes) and nothing may leak: every host reference comes back,
// every descriptor is closed, and LeakSanitizer (in the address-sanitizer build) finds
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>

#include "ReliabilitySupport.h"
#include "orxproperties/Properties.h"

namespace {

// Constant-initialised thread-locals: reading them inside operator new never allocates.
thread_local bool armed = false;
// Set by Allocate at the moment it fails an allocation. It stays set after disarming, so a
// scenario can read it once the guard is gone; the next arming clears it.
thread_local bool fired = false;
// Allocations left until the failing one. It must start at 1 or more: from 0 the decrement would
// wrap around and the fault would be out of reach.
thread_local std::uint64_t countdown = 0;
thread_local std::uint64_t allocationsSeen = 0;

void* Allocate(std::size_t size, std::size_t alignment, bool nothrow) {
    if (armed) {
        ++allocationsSeen;
        // With a countdown of 3 the first two allocations leave 2 and 1 and succeed, and the third
        // reaches 0 and fails.
        if (--countdown == 0) {
            // Disarmed before failing, so that throwing, unwinding and any clean-up code can
            // allocate again. Each run therefore meets a single fault.
            armed = false;
            fired = true;
            if (nothrow) return nullptr;
            throw std::bad_alloc();
        }
    }
    // malloc may return null for size 0, which would be taken for a failure, while operator new
    // must return a usable pointer even then.
    if (size == 0) size = 1;
    void* memory = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        // posix_memalign reports failure through its return value, so the pointer is reset to null
        // for the common check below. Memory from either branch may be passed to free, which lets
        // one Deallocate serve all the delete forms.
        if (posix_memalign(&memory, alignment, size) != 0) memory = nullptr;
    } else {
        memory = std::malloc(size);
    }
    // Real exhaustion is reported in the same way as an injected fault, armed or not.
    if (!memory && !nothrow) throw std::bad_alloc();
    return memory;
}

// Out of line, so that the compiler does not see free() meet a pointer from operator
// new after inlining and take the pair for a mismatch.
[[gnu::noinline]] void Deallocate(void* memory) noexcept { std::free(memory); }

// Allocate takes the malloc path for any alignment up to this one.
constexpr std::size_t kDefault = alignof(std::max_align_t);
std::size_t AlignmentOf(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

// The plain, array, nothrow and aligned forms are all replaced together, so an allocation counts
// whichever form is used and its memory comes back to the matching free.
void* operator new(std::size_t size) { return Allocate(size, kDefault, false); }
void* operator new[](std::size_t size) { return Allocate(size, kDefault, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kDefault, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kDefault, true);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, AlignmentOf(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, AlignmentOf(alignment), false);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, AlignmentOf(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, AlignmentOf(alignment), true);
}
void operator delete(void* memory) noexcept { Deallocate(memory); }
void operator delete[](void* memory) noexcept { Deallocate(memory); }
// The size and alignment that some delete forms receive are ignored, because free needs just the
// pointer.
void operator delete(void* memory, std::size_t) noexcept { Deallocate(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Deallocate(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Deallocate(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Deallocate(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { Deallocate(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { Deallocate(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { Deallocate(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { Deallocate(memory); }
// The compiler calls the nothrow delete forms when a constructor throws after a nothrow new.
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    Deallocate(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    Deallocate(memory);
}

namespace Corvel::Reliability {
namespace {

using Testing::CodecOf;

// Fails the nth allocation of this thread while in scope; other threads are untouched.
class ArmedAllocations {
public:
    // Resets the flag and the counters and arms last. The numbering starts at 1, so n = 1 fails
    // the very next allocation of this thread.
    explicit ArmedAllocations(std::uint64_t n) {
        fired = false;
        allocationsSeen = 0;
        countdown = n;
        armed = true;
    }
    // Runs on every way out of the scope. Without it, a countdown that did not reach 0 would go on
    // into the checks that follow.
    ~ArmedAllocations() { armed = false; }
    ArmedAllocations(const ArmedAllocations&) = delete;
    ArmedAllocations& operator=(const ArmedAllocations&) = delete;
};

// How one injected fault ended.
struct Outcome {
    // Copied from the thread's flag by the scenario once its guard is gone; Sweep ends when it is
    // false.
    bool fired = false;
    std::string how;  // "code 0x...", "propagated", "absorbed"
};

struct Totals {
    std::uint64_t scenarios = 0;
    std::uint64_t injected = 0;
    std::uint64_t survived = 0;
};
Totals totals;

// Prints the total over every scenario that ran in this process.
class TotalsPrinter : public ::testing::Environment {
public:
    void TearDown() override {
        // Prints nothing when a test filter left out the sweeps.
        if (totals.scenarios == 0) return;
        std::printf(
            "[reliability] allocation faults: %llu faults injected over %llu scenarios, "
            "%llu survived (divisor %llu)\n",
            static_cast<unsigned long long>(totals.injected),
            static_cast<unsigned long long>(totals.scenarios),
            static_cast<unsigned long long>(totals.survived),
            static_cast<unsigned long long>(Divisor()));
    }
};
// Registered during static initialisation, since environments must be added before the tests run.
// GoogleTest takes ownership of the object.
const auto* const totalsPrinter = ::testing::AddGlobalTestEnvironment(new TotalsPrinter);

// Counts every failed assertion, so that a run of a sweep can tell whether it added any.
class FailureCounter : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        // failed() covers fatal and non-fatal failures, but not skips or successes.
        if (result.failed()) ++failures;
    }
    // Static, so that Sweep can read it without holding the listener, and atomic because
    // assertions may also run on other threads.
    static inline std::atomic<std::uint64_t> failures{0};
};
// The lambda runs at once during static initialisation; its return value serves just to give the
// constant something to hold. The listener list takes ownership of the counter.
const bool failureCounterInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureCounter);
    return true;
}();

// Runs one scenario for N = 1, 2, ... until a run no longer reaches N. A run counts as
// survived when it added no failure of the test.
enum class Allocates { Yes, Maybe };

// Calls run with n and an empty outcome, and run must set outcome.fired after its armed part. If a
// scenario makes three allocations, N = 1, 2 and 3 inject a fault, N = 4 completes and the sweep
// ends with three injected. A run that returns early from an ASSERT before setting the flag ends
// the sweep as well.
template <class Run>
void Sweep(const char* scenario, Run run, Allocates allocates = Allocates::Yes) {
    Watchdog watchdog(std::string("allocation faults in ") + scenario);
    std::map<std::string, std::uint64_t> outcomes;
    std::uint64_t injected = 0;
    std::uint64_t survived = 0;
    std::uint64_t n = 1;
    for (;; ++n) {
        Outcome outcome;
        {
            // Adds the scenario and N to each failure message, which is what is needed to repeat a
            // single failing run.
            SCOPED_TRACE(std::string(scenario) + ": allocation " + std::to_string(n) + " fails");
            const std::uint64_t failuresBefore = FailureCounter::failures.load();
            run(n, outcome);
            // The run that completes is left out of the tally, so its "none" does not appear in
            // the printed outcomes.
            if (!outcome.fired) break;
            ++injected;
            // Compares the process-wide failure count with the one taken before the run, so older
            // failures do not count against this N.
            if (FailureCounter::failures.load() == failuresBefore) ++survived;
        }
        ++outcomes[outcome.how];
        // After a fatal failure the later runs would most likely repeat it, so the sweep stops but
        // still reports its figures.
        if (::testing::Test::HasFatalFailure()) break;
        // A bound against a scenario in which every N fires. This ASSERT leaves Sweep at once, so
        // the totals are not updated.
        ASSERT_LT(n, 100000u) << "the sweep does not end";
    }
    std::string shown;
    // Builds a tail such as ", absorbed 2, propagated 5", sorted by outcome because the map is
    // ordered.
    for (const auto& [how, count] : outcomes) shown += ", " + how + " " + std::to_string(count);
    totals.scenarios += 1;
    totals.injected += injected;
    totals.survived += survived;
    // Without this, a scenario whose armed part allocates nothing would pass without having tested
    // anything.
    if (allocates == Allocates::Yes) {
        EXPECT_GT(injected, 0u) << "no allocation was ever reached";
    }
    // The upper end shown is the run that ended the loop. After three faults it reads 1..4, the
    // fourth being the run without one.
    Figure("allocation faults", "%s: %llu faults injected (N = 1..%llu), %llu survived%s", scenario,
           static_cast<unsigned long long>(injected), static_cast<unsigned long long>(n),
           static_cast<unsigned long long>(survived), shown.c_str());
}

// A host, with its references as they stand before the plug-in gets to it.
struct Host {
    Host() {
        // The listener captures this, so a Host has to stay where it was built; its atomic members
        // already rule out copying.
        host.errorService->SetListener([this](const Runtime::ErrorService::ReportRecord& record) {
            ++reports;
            lastCode = record.code;
        });
        // Taken before any plug-in call, so whatever the plug-in later keeps shows up as a
        // difference.
        baseline = HostReferences::Of(host);
    }
    // Detaches the listener before the members go. The counters are destroyed before host, so a
    // report made while host shuts down would otherwise write to dead objects.
    ~Host() { host.errorService->SetListener(nullptr); }

    // The plug-in gave back exactly what it took, and closed every file.
    void ExpectEverythingReturned() {
        // Call this once the codec, iterator and facades are gone, because their references would
        // count as a difference. The scenarios close an inner block first for that reason.
        EXPECT_EQ(HostReferences::Of(host), baseline);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }

    Runtime::ReferenceHost host;
    HostReferences baseline{};
    // Initialised after host, so descriptors that the host itself opened are part of the count.
    std::size_t descriptors = OpenDescriptors();
    std::atomic<std::uint64_t> reports{0};
    std::atomic<VResult> lastCode{0};
};

// An iterator and a codec made without faults, with the host's real log sink, so that
// the sink's own allocations meet the faults too.
struct Plugin {
    explicit Plugin(Host& h) : host(h) {
        VGetCodecIterator(iterator.Put(), host.host.servicesManager.Get(),
                          host.host.hostContext.Get());
        IVCodecInfo* created = nullptr;
        iterator->CreateCodec(0, &created);
        // CreateCodec hands out an owned reference, which is adopted as it is. If creation failed
        // the pointer stays empty, hence the ASSERT_TRUE on codec in the scenarios.
        codec = VPtr<IVCodecInfo2>::Adopt(static_cast<IVCodecInfo2*>(created));
        if (codec) codec->SetLogSink(host.host.logSink.Get());
    }
    Host& host;
    VPtr<IVCodecIterator> iterator;
    // Declared after the iterator and so destroyed before it.
    VPtr<IVCodecInfo2> codec;
};

const AudioFormat kFormat{2, 48000, 16};

// Runs a whole session on a codec without faults and checks its file.
void ExpectWorkingSession(IVCodecInfo2& codec, const std::filesystem::path& file) {
    // These ASSERTs leave just this helper; the calling scenario goes on to its remaining checks.
    ASSERT_EQ(DeclareInput(codec, kFormat), kVResultOK);
    ASSERT_EQ(codec.SetOutputPath(Wide(file).c_str()), kVResultOK);
    const std::vector<Bytes> buffers = MakeBuffers(7, kFormat, 2, 300);
    const SessionResult session = RunSession(codec, buffers);
    ASSERT_TRUE(session.Succeeded())
        << "start " << Hex(session.start) << ", end " << Hex(session.end);
    EXPECT_TRUE(IsWaveFile(file, kFormat, Concatenate(buffers)));
}

// After an exception passed through an operation: the codec's lock is free for another
// thread, whose call must complete (the watchdog fails the test otherwise).
void ExpectCodecLockFree(IVCodecInfo2& codec) {
    VResult result = kVResultFailed;
    // Another thread is needed because a recursive lock still held by this one would let a call
    // from here through.
    OnAnotherThread("a codec call after an exception", [&] {
        std::uint32_t length = 0;
        result = codec.GetOutputPath(nullptr, &length);
    });
    EXPECT_EQ(result, kVResultOK);
}

// Takes the module-wide pointer out and releases the reference that came with it, which makes the
// next entry call acquire the service again. The exchange ensures that a given reference is
// released once, and a null pointer needs no action.
void ForgetModuleMemoryService() {
    if (void* service = moduleMemoryService.exchange(nullptr)) {
        static_cast<IVUnknown*>(service)->Release();
    }
}

class AllocationFaults : public ::testing::Test {
protected:
    ScratchDirectory scratch;
};

TEST_F(AllocationFaults, EntryAndCreateCodec) {
    Sweep("entry and CreateCodec", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        // Drops a service kept from earlier calls, so that each run goes through the acquisition
        // and its allocations again.
        ForgetModuleMemoryService();
        IVCodecIterator* iterator = nullptr;
        IVCodecInfo* codec = nullptr;
        VResult entry = kVResultOK;
        VResult create = kVResultOK;
        bool propagated = false;
        {
            ArmedAllocations arm(n);
            try {
                entry = VGetCodecIterator(&iterator, host.host.servicesManager.Get(),
                                          host.host.hostContext.Get());
                // The codec is requested only after a successful entry, since iterator is null
                // otherwise. One countdown runs across both calls, so small N fail in the entry
                // and larger ones in CreateCodec.
                if (entry == kVResultOK) create = iterator->CreateCodec(0, &codec);
            } catch (const std::bad_alloc&) {
                propagated = true;
            }
        }
        outcome.fired = fired;
        // Both catch every exception and answer with a code.
        EXPECT_FALSE(propagated) << "an exception escaped the entry function or CreateCodec";
        if (entry != kVResultOK) {
            EXPECT_EQ(entry, kVResultCreationFailed);
            EXPECT_EQ(iterator, nullptr);
            // The stage goes into the outcome text, so the summary shows how many faults each of
            // the two calls answered.
            outcome.how = "entry " + Hex(entry);
        } else if (create != kVResultOK) {
            EXPECT_EQ(create, kVResultCreationFailed);
            EXPECT_EQ(codec, nullptr);
            outcome.how = "CreateCodec " + Hex(create);
        } else {
            outcome.how = propagated ? "propagated" : "absorbed";
        }
        // The memory service is held once the entry got past its acquisition, and a
        // later entry call acquires it when the failed one did not.
        IVCodecIterator* again = nullptr;
        EXPECT_EQ(
            VGetCodecIterator(&again, host.host.servicesManager.Get(), host.host.hostContext.Get()),
            kVResultOK);
        EXPECT_NE(moduleMemoryService.load(), nullptr) << "the memory service is never acquired";
        if (again) again->Release();
        if (codec) {
            // A codec handed out is usable even when a fault was absorbed on the way.
            ExpectWorkingSession(*static_cast<IVCodecInfo2*>(codec), scratch.File("created.wav"));
            // A return of 0 shows that the caller held the last reference and that the session
            // left none behind.
            EXPECT_EQ(codec->Release(), 0u);
        }
        if (iterator) {
            EXPECT_EQ(iterator->Release(), 0u);
        }
        // The module still holds a reference to this host's memory service. It has to go before
        // the comparison, or the count would differ from the baseline.
        ForgetModuleMemoryService();
        host.ExpectEverythingReturned();
    });
}

struct PathSetterCase {
    const char* name;
    // Selects the facade's override setter instead of the codec's own. The word is special only in
    // certain places of a declaration, so it may name a member.
    bool override;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const PathSetterCase& value, std::ostream* out) { *out << value.name; }

// AllocationFaults already supplies the test base and the scratch directory, so the parameter
// comes from the interface class alone.
class PathSetterFaults : public AllocationFaults,
                         public ::testing::WithParamInterface<PathSetterCase> {};

TEST_P(PathSetterFaults, AnswerOneWithThePathCleared) {
    const PathSetterCase& param = GetParam();
    Sweep(param.name, [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            ASSERT_TRUE(plugin.codec);
            VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(*plugin.codec);
            ASSERT_TRUE(facade);
            const UTF16String earlier = Wide(scratch.File("earlier.wav"));
            // Longer than the earlier path, so storage sized for that one could not hold it.
            const UTF16String given =
                Wide(scratch.File("a-longer-name-than-any-inline-buffer-holds.mp3"));
            // Sets a path without faults first, so that a failing setter has something to clear.
            ASSERT_EQ(param.override ? facade->SetOutputPathOverride(earlier.c_str())
                                     : plugin.codec->SetOutputPath(earlier.c_str()),
                      kVResultOK);
            const std::uint64_t reportsBefore = host.reports.load();
            VResult result = kVResultOK;
            bool propagated = false;
            {
                ArmedAllocations arm(n);
                try {
                    result = param.override ? facade->SetOutputPathOverride(given.c_str())
                                            : plugin.codec->SetOutputPath(given.c_str());
                } catch (const std::bad_alloc&) {
                    propagated = true;
                }
            }
            outcome.fired = fired;
            EXPECT_FALSE(propagated) << "the setter lets an exception through";
            std::vector<UTF16Char> buffer(4096, 0);
            // Starts at a nonzero number, so the 0 expected after a failed setter must have been
            // written by the getter.
            std::uint32_t length = 99;
            ASSERT_EQ(param.override ? facade->GetOutputPathOverride(buffer.data(), &length)
                                     : plugin.codec->GetOutputPath(buffer.data(), &length),
                      kVResultOK);
            if (result == kVResultOK) {
                // A setter that answers OK must have stored a path, even if a fault was absorbed
                // on the way.
                EXPECT_NE(length, 0u);
                outcome.how = fired ? "absorbed" : "none";
            } else {
                // The old path is freed first: a failed setter leaves none.
                EXPECT_EQ(result, kVResultFailed);
                EXPECT_EQ(length, 0u);
                // The codec's own setter must report its failure exactly once and with the code it
                // returns. For the override setter the number of reports is not checked.
                if (!param.override) {
                    EXPECT_EQ(host.reports.load(), reportsBefore + 1);
                    EXPECT_EQ(host.lastCode.load(), kVResultFailed);
                }
                outcome.how = "code " + Hex(result);
            }
            ExpectCodecLockFree(*plugin.codec);
        }
        host.ExpectEverythingReturned();
    });
}

const PathSetterCase kPathSetters[] = {{"SetOutputPath", false}, {"SetOutputPathOverride", true}};
INSTANTIATE_TEST_SUITE_P(Setters, PathSetterFaults, ::testing::ValuesIn(kPathSetters),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(AllocationFaults, StartEncoding) {
    Sweep("StartEncoding", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            ASSERT_TRUE(plugin.codec);
            IVCodecInfo2& codec = *plugin.codec;
            const std::filesystem::path file = scratch.File("start.wav");
            ASSERT_EQ(DeclareInput(codec, kFormat), kVResultOK);
            ASSERT_EQ(codec.SetOutputPath(Wide(file).c_str()), kVResultOK);
            VResult result = kVResultOK;
            bool propagated = false;
            {
                // The format and path were set before arming, so the fault can hit nothing but
                // StartEncoding.
                ArmedAllocations arm(n);
                try {
                    result = codec.StartEncoding();
                } catch (const std::bad_alloc&) {
                    propagated = true;
                }
            }
            outcome.fired = fired;
            const std::vector<Bytes> buffers = MakeBuffers(n, kFormat, 2, 200);
            // A fault can end in three ways: an exception, a start that succeeded all the same, or
            // a refusal with a code. Each must leave the codec able to write a correct file.
            if (propagated) {
                outcome.how = "propagated";
                ExpectCodecLockFree(codec);
                // Whatever the exception interrupted, the host can end the session from
                // another thread and start a good one.
                VResult ended = kVResultFailed;
                OnAnotherThread("EndEncoding after an exception",
                                [&] { ended = codec.EndEncoding(); });
                // EndEncoding has to answer OK no matter how far the interrupted start had got.
                EXPECT_EQ(ended, kVResultOK);
                ExpectWorkingSession(codec, scratch.File("after.wav"));
            } else if (result == kVResultOK) {
                outcome.how = fired ? "absorbed" : "none";
                // A start that absorbed the fault counts as full success, so its file must hold
                // every buffer.
                for (const Bytes& buffer : buffers) EXPECT_EQ(Encode(codec, buffer), kVResultOK);
                EXPECT_EQ(codec.EndEncoding(), kVResultOK);
                EXPECT_TRUE(IsWaveFile(file, kFormat, Concatenate(buffers)));
            } else {
                // Only the file and stream set-up catches, with its own code.
                EXPECT_EQ(result, kVResultFileSetupFailed);
                // A refused start must not leave a session half open, or the working session that
                // follows could not begin cleanly.
                EXPECT_FALSE(CodecTestAccess::SessionOpen(CodecOf(&codec)));
                outcome.how = "code " + Hex(result);
                ExpectWorkingSession(codec, scratch.File("after.wav"));
            }
        }
        host.ExpectEverythingReturned();
    });
}

TEST_F(AllocationFaults, EncodeSamples) {
    Sweep("EncodeSamples", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            ASSERT_TRUE(plugin.codec);
            IVCodecInfo2& codec = *plugin.codec;
            const std::filesystem::path file = scratch.File("encode.wav");
            ASSERT_EQ(DeclareInput(codec, kFormat), kVResultOK);
            ASSERT_EQ(codec.SetOutputPath(Wide(file).c_str()), kVResultOK);
            ASSERT_EQ(codec.StartEncoding(), kVResultOK);
            // The middle buffer is larger than the stream's, so it goes straight to the file.
            const std::vector<Bytes> buffers = {MakeBuffers(1, kFormat, 1, 300)[0],
                                                MakeBuffers(2, kFormat, 1, 2000)[0],
                                                MakeBuffers(3, kFormat, 1, 100)[0]};
            // The first buffer is written before arming, so the fault falls on the middle one
            // while the session already has data.
            ASSERT_EQ(Encode(codec, buffers[0]), kVResultOK);
            VResult result = kVResultOK;
            bool propagated = false;
            {
                ArmedAllocations arm(n);
                try {
                    result = Encode(codec, buffers[1]);
                } catch (const std::bad_alloc&) {
                    propagated = true;
                }
            }
            outcome.fired = fired;
            // Both results start as failures, so a callable that did not run on the other thread
            // cannot pass for success.
            VResult rest = kVResultFailed;
            VResult ended = kVResultFailed;
            if (propagated) {
                outcome.how = "propagated";
                // The session goes on from another thread.
                OnAnotherThread("the rest of the session after an exception", [&] {
                    rest = Encode(codec, buffers[2]);
                    ended = codec.EndEncoding();
                });
            } else {
                EXPECT_EQ(result, kVResultOK);
                outcome.how = fired ? "absorbed" : "none";
                // The same closing steps as in the other branch, made on this thread because no
                // exception passed through the codec.
                rest = Encode(codec, buffers[2]);
                ended = codec.EndEncoding();
            }
            EXPECT_EQ(rest, kVResultOK);
            EXPECT_EQ(ended, kVResultOK);
            // The interrupted buffer is in the file whole or not at all.
            const Bytes all = Concatenate(buffers);
            // The second acceptable file holds the first and third buffers. A partly written
            // middle buffer matches neither this one nor the full one.
            const Bytes without = Concatenate({buffers[0], buffers[2]});
            const bool whole = IsWaveFile(file, kFormat, all);
            // Leaving the middle buffer out is accepted only after an exception. A call that
            // answered OK must have put its data in the file.
            EXPECT_TRUE(whole || (propagated && IsWaveFile(file, kFormat, without)))
                << IsWaveFile(file, kFormat, all).message();
        }
        host.ExpectEverythingReturned();
    });
}

TEST_F(AllocationFaults, EndEncoding) {
    Sweep("EndEncoding", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            ASSERT_TRUE(plugin.codec);
            IVCodecInfo2& codec = *plugin.codec;
            const std::filesystem::path file = scratch.File("end.wav");
            ASSERT_EQ(DeclareInput(codec, kFormat), kVResultOK);
            ASSERT_EQ(codec.SetOutputPath(Wide(file).c_str()), kVResultOK);
            ASSERT_EQ(codec.StartEncoding(), kVResultOK);
            const std::vector<Bytes> buffers = MakeBuffers(4, kFormat, 3, 500);
            // All data is handed over before arming, so what is put to the test is the closing of
            // the session alone.
            for (const Bytes& buffer : buffers) ASSERT_EQ(Encode(codec, buffer), kVResultOK);
            VResult result = kVResultOK;
            bool propagated = false;
            {
                ArmedAllocations arm(n);
                try {
                    result = codec.EndEncoding();
                } catch (const std::bad_alloc&) {
                    propagated = true;
                }
            }
            outcome.fired = fired;
            if (propagated) {
                outcome.how = "propagated";
                VResult ended = kVResultFailed;
                OnAnotherThread("EndEncoding after an exception",
                                [&] { ended = codec.EndEncoding(); });
                // The repeated call must succeed whether the first one was cut short before or
                // after it closed the session.
                EXPECT_EQ(ended, kVResultOK);
            } else {
                EXPECT_EQ(result, kVResultOK);
                outcome.how = fired ? "absorbed" : "none";
            }
            EXPECT_FALSE(CodecTestAccess::SessionOpen(CodecOf(&codec)));
            // Even after an exception the finished file must hold all three buffers, because each
            // had been accepted with OK.
            EXPECT_TRUE(IsWaveFile(file, kFormat, Concatenate(buffers)));
        }
        host.ExpectEverythingReturned();
    });
}

struct TeardownCase {
    const char* name;
    bool sessionOpen;
    // When set, the codec pointer is dropped first and the facade's Release is the one that starts
    // the teardown.
    bool lastReferenceInFacade;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const TeardownCase& value, std::ostream* out) { *out << value.name; }

class TeardownFaults : public AllocationFaults,
                       public ::testing::WithParamInterface<TeardownCase> {};

// The last Release runs the teardown, which must neither throw nor keep anything.
TEST_P(TeardownFaults, ReleasesEverything) {
    const TeardownCase& param = GetParam();
    Sweep(
        param.name,
        [&](std::uint64_t n, Outcome& outcome) {
            Host host;
            {
                Plugin plugin(host);
                ASSERT_TRUE(plugin.codec);
                // The iterator goes before arming, which leaves the codec's teardown as the work
                // under test.
                plugin.iterator.Reset();
                if (param.sessionOpen) {
                    ASSERT_EQ(DeclareInput(*plugin.codec, kFormat), kVResultOK);
                    ASSERT_EQ(plugin.codec->SetOutputPath(Wide(scratch.File("torn")).c_str()),
                              kVResultOK);
                    ASSERT_EQ(plugin.codec->StartEncoding(), kVResultOK);
                    ASSERT_EQ(Encode(*plugin.codec, MakeBuffers(5, kFormat, 1, 1500)[0]),
                              kVResultOK);
                }
                IVUnknown* last = plugin.codec.Get();
                VPtr<IVMPEGAdvancedAudioCodec> facade;
                if (param.lastReferenceInFacade) {
                    facade = FacadeOf(*plugin.codec);
                    ASSERT_TRUE(facade);
                    plugin.codec.Reset();
                    // Detach hands over the raw pointer without releasing it, so the last Release
                    // can be made inside the armed scope instead of in a destructor later.
                    last = facade.Detach();
                } else {
                    last = plugin.codec.Detach();
                }
                // Starts at 1, so the 0 checked below must come from Release.
                std::uint32_t remaining = 1;
                {
                    // There is no try block here: an exception out of Release would escape the
                    // scenario and fail the test.
                    ArmedAllocations arm(n);
                    remaining = last->Release();
                }
                outcome.fired = fired;
                outcome.how = fired ? "absorbed" : "none";
                EXPECT_EQ(remaining, 0u);
            }
            host.ExpectEverythingReturned();
        },
        Allocates::Maybe);  // a teardown that allocates nothing cannot fail by allocation
}

const TeardownCase kTeardowns[] = {
    {"TeardownOfAnIdleCodec", false, false},
    {"TeardownWithASessionOpen", true, false},
    {"TeardownThroughTheLastFacade", true, true},
};
INSTANTIATE_TEST_SUITE_P(Teardown, TeardownFaults, ::testing::ValuesIn(kTeardowns),
                         [](const auto& test) { return std::string(test.param.name); });

// The property callback catches nothing: an exception reaches the host that changed
// the property. The codec takes no lock in it, so the codec stays usable.
TEST_F(AllocationFaults, TargetFormatChange) {
    Sweep("target-format change", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            ASSERT_TRUE(plugin.codec);
            // Declared outside the armed scope, so the sink outlives both changes and any
            // unwinding.
            CountingChangeSink sink;
            VResult result = kVResultOK;
            bool propagated = false;
            {
                ArmedAllocations arm(n);
                try {
                    result =
                        host.host.hostContext->SetTargetFormat(30, kPropertyChangePreview, &sink);
                    // The second change follows only if the first succeeded. Both share one
                    // countdown, so later N reach into the second.
                    if (result == kVResultOK) result = host.host.hostContext->SetTargetFormat(8);
                } catch (const std::bad_alloc&) {
                    propagated = true;
                }
            }
            outcome.fired = fired;
            // A completed run without a fault would read "absorbed" too, but Sweep does not tally
            // that run.
            outcome.how = propagated             ? "propagated"
                          : result == kVResultOK ? "absorbed"
                                                 : "code " + Hex(result);
            VResult again = kVResultFailed;
            // Made from another thread, where a lock left held by the interrupted change would
            // block it.
            OnAnotherThread("a target-format change after an exception",
                            [&] { again = host.host.hostContext->SetTargetFormat(4); });
            EXPECT_EQ(again, kVResultOK);
            ExpectCodecLockFree(*plugin.codec);
            ExpectWorkingSession(*plugin.codec, scratch.File("after-change.wav"));
        }
        host.ExpectEverythingReturned();
    });
}

// The settings build with a source vault catches nothing either.
TEST_F(AllocationFaults, ApplySettings) {
    Sweep("ApplySettings", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            // A second codec on the same host supplies the settings. It lives in the inner block
            // with the first, so both are gone before the references are compared.
            Plugin source(host);
            ASSERT_TRUE(plugin.codec);
            ASSERT_TRUE(source.codec);
            VPtr<CVPropertyVault> vault;
            ASSERT_EQ(source.codec->GetPropertyVault(vault.Put()), kVResultOK);
            // Adopting under a format without rules grows every list of the codec's own
            // vault, so that the build has to allocate.
            CodecTestAccess::SetTargetFormat(CodecOf(plugin.codec.Get()), 30);
            VResult result = kVResultOK;
            bool propagated = false;
            {
                // The vault and the target format are prepared before arming, so the countdown
                // covers ApplySettings alone.
                ArmedAllocations arm(n);
                try {
                    result = plugin.codec->ApplySettings(vault.Get());
                } catch (const std::bad_alloc&) {
                    propagated = true;
                }
            }
            outcome.fired = fired;
            outcome.how = propagated             ? "propagated"
                          : result == kVResultOK ? "absorbed"
                                                 : "code " + Hex(result);
            ExpectCodecLockFree(*plugin.codec);
            // The settings may have been adopted in part, yet the codec must still encode a whole
            // file.
            ExpectWorkingSession(*plugin.codec, scratch.File("after-apply.wav"));
        }
        host.ExpectEverythingReturned();
    });
}

// A refused value is reported with a message while the description's lock is held.
TEST_F(AllocationFaults, InputDescriptionRefusal) {
    Sweep("input description refusal", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            ASSERT_TRUE(plugin.codec);
            VPtr<IVInputProperties> input;
            ASSERT_EQ(plugin.codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
            VResult result = kVResultOK;
            bool propagated = false;
            {
                ArmedAllocations arm(n);
                try {
                    // 2 is a value the description refuses, so the call has to go through the
                    // reporting path that builds a message.
                    result = input->SetChannelType(2);
                } catch (const std::bad_alloc&) {
                    propagated = true;
                }
            }
            outcome.fired = fired;
            // The refusal must hold despite the fault: either the exception comes out or the usual
            // kVResultBadValue, but not OK.
            EXPECT_TRUE(propagated || result == kVResultBadValue) << Hex(result);
            outcome.how = propagated ? "propagated" : "code " + Hex(result);
            VResult set = kVResultFailed;
            // An accepted value is then set from another thread, which could not finish if the
            // exception had left the lock held. The 4 reads back as kChannelTypeMono.
            OnAnotherThread("a setter after an exception", [&] { set = input->SetChannelType(4); });
            EXPECT_EQ(set, kVResultOK);
            std::int32_t type = 0;
            EXPECT_EQ(input->GetChannelType(&type), kVResultOK);
            EXPECT_EQ(type, kChannelTypeMono);
        }
        host.ExpectEverythingReturned();
    });
}

TEST_F(AllocationFaults, FacadeCreation) {
    Sweep("facade creation", [&](std::uint64_t n, Outcome& outcome) {
        Host host;
        {
            Plugin plugin(host);
            ASSERT_TRUE(plugin.codec);
            // Any non-null value will do, since a failed query must be seen to overwrite it with
            // null.
            void* facade = reinterpret_cast<void*>(1);
            VResult result = kVResultOK;
            {
                ArmedAllocations arm(n);
                // Called without a try block, because a failed allocation is expected back as
                // kVResultCreationFailed and not as an exception.
                result = plugin.codec->QueryInterface(IVMPEGAdvancedAudioCodec::iid, &facade);
            }
            outcome.fired = fired;
            if (result == kVResultOK) {
                ASSERT_NE(facade, nullptr);
                static_cast<IVMPEGAdvancedAudioCodec*>(facade)->Release();
                outcome.how = fired ? "absorbed" : "none";
            } else {
                EXPECT_EQ(result, kVResultCreationFailed);
                EXPECT_EQ(facade, nullptr);
                outcome.how = "code " + Hex(result);
            }
            // Holds for both outcomes: a released facade gives its reference on the codec back,
            // and a failed creation must not leave one behind.
            EXPECT_EQ(RefCount(plugin.codec.Get()), 1u);
        }
        host.ExpectEverythingReturned();
    });
}

}  // namespace
}  // namespace Corvel::Reliability

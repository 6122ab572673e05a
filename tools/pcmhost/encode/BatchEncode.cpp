#include "encode/BatchEncode.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <exception>
#include <optional>
#include <thread>

#include "core/ConsoleRoute.h"
#include "core/PluginSession.h"
#include "core/Translation.h"
#include "core/TargetFormatOption.h"
#include "encode/BatchDisplay.h"
#include "encode/BatchPlan.h"
#include "encode/BatchReport.h"
#include "encode/EncodeJob.h"
#include "encode/EncodePlan.h"
#include "encode/Interrupt.h"

namespace PcmHost {

namespace {

using Clock = std::chrono::steady_clock;

// What the whole batch shares: the module with its one iterator and host services,
// the target format and the display.
struct BatchContext {
    const TargetFormatEntry& format;
    PluginModule& module;
    BatchDisplay& display;
};

BatchJobState StateAfter(const BatchJob& job) {
    if (job.exitStatus == kExitSuccess) {
        if (job.skipped) return BatchJobState::Skipped;
        return job.wouldWrite ? BatchJobState::WouldWrite : BatchJobState::Written;
    }
    if (job.exitStatus > 128) return BatchJobState::Interrupted;
    return BatchJobState::Failed;
}

// The single-file encode, on this worker, with this job's lines kept for it.
void RunJob(BatchJob& job, const EncodePlan& plan, BatchContext& batch) {
    BatchDisplay::JobRoute route(batch.display, job);
    const ConsoleRouteScope scope(route);
    batch.display.Started(job);
    const Clock::time_point begun = Clock::now();
    job.exitStatus = kExitFailure;
    try {
        std::unique_ptr<AudioSource> source = OpenSource(job.options, plan, &job.exitStatus);
        if (source) {
            EncodeJob encode(job.options, batch.format, plan, std::move(source), &batch.module);
            const EncodeJob::Outcome outcome = encode.Run();
            job.exitStatus = outcome.status;
            job.skipped = outcome.skipped;
            job.wouldWrite = outcome.wouldWrite;
            job.streamCut = outcome.streamCut;
            job.writtenPath = outcome.destination;
            job.written = outcome.written;
            job.conversion = outcome.conversion;
        }
    } catch (const std::exception& error) {
        // One job's surprise is that job's failure; the others go on.
        PrintError(error.what());
        job.exitStatus = kExitFailure;
        job.written.reset();
    }
    job.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    batch.display.Finished(job, StateAfter(job));
}

std::size_t WorkerCount(const EncodeOptions& options, std::size_t jobs) {
    std::size_t workers = options.jobs;
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min(workers, jobs));
}

// The workers, and the signal passed on to them: the handlers wake only the thread
// that made them, and a worker blocked reading a pipe or a device would otherwise
// never see it.
class WorkerPool {
public:
    template <class Work>
    WorkerPool(std::size_t count, Work work) {
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([this, work] {
                work();
                std::lock_guard hold(lock);
                ++finished;
                allFinished.notify_all();
            });
        }
    }

    void Wait() {
        std::unique_lock hold(lock);
        while (finished < threads.size()) {
            allFinished.wait_for(hold, kForwardInterval);
            // Again and again: a worker may have entered a blocking read just after
            // the last one reached it.
            if (InterruptSignal() != 0) {
                for (std::thread& thread : threads) WakeForInterrupt(thread.native_handle());
            }
        }
        hold.unlock();
        for (std::thread& thread : threads) thread.join();
    }

private:
    static constexpr auto kForwardInterval = std::chrono::milliseconds(100);
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable allFinished;
    std::size_t finished = 0;
};

int ExitStatus(const std::vector<BatchJob>& jobs, int interruptSignal) {
    if (interruptSignal != 0) return 128 + interruptSignal;
    const bool allWritten = std::all_of(jobs.begin(), jobs.end(), [](const BatchJob& job) {
        return job.state == BatchJobState::Written || job.state == BatchJobState::Skipped ||
               job.state == BatchJobState::WouldWrite;
    });
    return allWritten ? kExitSuccess : kExitFailure;
}

}  // namespace

bool IsBatch(const EncodeOptions& options) {
    return (options.inputs.size() > 1 && options.outputArgument.empty()) ||
           !options.outputDir.empty() || options.json;
}

namespace {

// Every job's options, checked before the first file is touched; nothing after
// printing why one does not hold.
std::optional<std::vector<EncodePlan>> PlanJobs(const std::vector<BatchJob>& jobs) {
    std::vector<EncodePlan> plans;
    plans.reserve(jobs.size());
    for (const BatchJob& job : jobs) {
        std::optional<EncodePlan> plan = ResolveEncodePlan(job.options);
        if (!plan) return std::nullopt;
        plans.push_back(std::move(*plan));
    }
    return plans;
}

// Runs the jobs on the workers until all are done, --fail-fast saw a failure or a
// signal came; returns the signal, or 0.
int RunWorkers(std::vector<BatchJob>& jobs, const std::vector<EncodePlan>& plans,
               BatchContext& batch, std::size_t workers, bool failFast) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto work = [&] {
        for (;;) {
            if (InterruptSignal() != 0) return;
            if (failFast && anyFailed.load()) return;
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size()) return;
            RunJob(jobs[index], plans[index], batch);
            if (jobs[index].exitStatus != kExitSuccess) anyFailed.store(true);
        }
    };
    WorkerPool pool(workers, work);
    pool.Wait();
    return InterruptSignal();
}

// The lines of what the run does before its first file (its folder, its module):
// printed as ever, and kept, since a failure there is every file's.
class RunStartRoute final : public ConsoleRoute {
public:
    void Error(const std::string& text) override {
        errors.push_back(text);
        std::fprintf(stderr, "pcmhost: %s\n", text.c_str());
    }
    void Diagnostic(const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void Result(const std::string&) override {}
    void Progress(std::uint64_t, std::optional<std::uint64_t>) override {}

    std::vector<std::string> errors;
};

// --json reports a run that could not start as it reports any other: every file failed,
// with the run's cause.
void PrintNotStartedJson(std::vector<BatchJob>& jobs, const std::vector<std::string>& errors) {
    for (BatchJob& job : jobs) {
        job.state = BatchJobState::Failed;
        job.exitStatus = kExitFailure;
        job.errors = errors;
    }
    BatchOutcome outcome;
    outcome.exitStatus = kExitFailure;
    PrintBatchJson(jobs, outcome);
}

}  // namespace

int RunBatch(const EncodeOptions& options) {
    std::optional<std::vector<BatchJob>> jobs = PlanBatch(options);
    if (!jobs) return kExitUsage;
    std::optional<std::vector<EncodePlan>> plans = PlanJobs(*jobs);
    if (!plans) return kExitUsage;
    RunStartRoute startRoute;
    std::optional<ConsoleRouteScope> routed;
    if (options.json) routed.emplace(startRoute);
    // The module first, so that a run without one makes no folder. A dry run makes
    // none either: its outputs are checked against the nearest that exists.
    const std::string folder = OutputFolder(options);
    PluginModule module;
    const bool started =
        module.Open(options.plugin.empty() ? DefaultModulePath() : options.plugin) &&
        (options.dryRun ? CheckOutputFolder(folder) : PrepareOutputFolder(folder));
    routed.reset();
    if (!started) {
        if (options.json) PrintNotStartedJson(*jobs, startRoute.errors);
        return kExitFailure;
    }
    BatchDisplay display(
        *jobs, BatchDisplay::Settings{!options.quiet && isatty(STDERR_FILENO), !options.json});
    BatchContext batch{*options.format, module, display};
    BatchOutcome outcome;
    outcome.quiet = options.quiet;
    outcome.workers = WorkerCount(options, jobs->size());
    for (EncodePlan& plan : *plans) {
        plan.mapInput = outcome.workers == 1;
        plan.workers = outcome.workers;
        plan.outputFolderMade = true;
    }
    outcome.interruptSignal = RunWorkers(*jobs, *plans, batch, outcome.workers, options.failFast);
    display.Close();
    for (BatchJob& job : *jobs) {
        if (job.state == BatchJobState::Waiting) job.state = BatchJobState::NotStarted;
    }
    outcome.exitStatus = ExitStatus(*jobs, outcome.interruptSignal);
    PrintFailureTable(*jobs, outcome);
    if (options.json) PrintBatchJson(*jobs, outcome);
    return outcome.exitStatus;
}

}  // namespace PcmHost

// What a batch shows while it runs. On a terminal: one line per running job and a
// total line (files done of all, bytes, rate, time left), redrawn in place, with each
// finished job's lines printed above them. Otherwise one summary line per finished
// job. Every job's lines are kept with the job for the closing report.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ConsoleRoute.h"
#include "encode/BatchJob.h"

namespace PcmHost {

class BatchDisplay {
public:
    struct Settings {
        bool live = false;         // standard error is a terminal, and not --quiet
        bool printResults = true;  // the "Wrote" lines on standard output (not with --json)
    };
    BatchDisplay(std::vector<BatchJob>& jobs, const Settings& settings);

    void Started(BatchJob& job);
    void Finished(BatchJob& job, BatchJobState state);
    // Removes the live lines for good.
    void Close();

    // The route of the worker thread that runs job.
    class JobRoute final : public ConsoleRoute {
    public:
        JobRoute(BatchDisplay& display, BatchJob& job) : display(display), job(job) {}
        void Error(const std::string& text) override;
        void Diagnostic(const std::string& line) override;
        void Result(const std::string& line) override;
        void Progress(std::uint64_t done, std::optional<std::uint64_t> total) override;

    private:
        BatchDisplay& display;
        BatchJob& job;
    };

private:
    void EraseLocked();
    void DrawLocked();
    std::string JobLine(const BatchJob& job) const;
    std::string TotalLine() const;

    std::vector<BatchJob>& jobs;
    Settings settings;
    std::mutex lock;
    std::size_t drawnLines = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

}  // namespace PcmHost

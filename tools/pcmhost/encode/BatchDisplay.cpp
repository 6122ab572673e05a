#include "encode/BatchDisplay.h"

#include "core/ProgressText.h"
#include "core/ProcessSetup.h"
#include "core/Translation.h"
#include "core/ShownName.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace PcmHost {

using Clock = std::chrono::steady_clock;

namespace {

// Limits only the redraws that Progress asks for; a start, a finish or a diagnostic redraws at
// once.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 20;
constexpr std::size_t kNameWidth = 24;

// Asked again at each draw, so a resized window is picked up. A failed query or a reported width
// of 0 falls back to 80 columns.
std::size_t TerminalWidth() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// A line longer than the terminal would wrap, and the live lines could not be erased.
std::string Fit(std::string line, std::size_t width) {
    // Stops one short of the width: at 80 columns, a line of 80 or more bytes is cut to 79.
    if (width > 1 && line.size() >= width) line.resize(width - 1);
    return line;
}

bool IsDone(BatchJobState state) {
    return state == BatchJobState::Written || state == BatchJobState::Skipped ||
           state == BatchJobState::WouldWrite || state == BatchJobState::Interrupted ||
           state == BatchJobState::Failed;
}

// Whether text names name as a word of its own: "cannot decode a.wav: ..." names
// a.wav, but "od/a.wav was left as it was" names the output, and the "-" of standard
// input would be found in any text with a dash.
bool NamesAsAWord(const std::string& text, const std::string& name) {
    constexpr std::string_view kBefore = " \t('\"";
    constexpr std::string_view kAfter = " \t:;,)'\"";
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || kBefore.find(text[at - 1]) != std::string_view::npos) &&
            (end == text.size() || kAfter.find(text[end]) != std::string_view::npos)) {
            return true;
        }
    }
    return false;
}

// With the job's name in front, unless the text names the input already.
// The text comes escaped (PrintError, the console), the name is escaped here.
void PrintJobError(const BatchJob& job, const std::string& text) {
    const std::string name = EscapeControls(job.Input());
    if (!name.empty() && NamesAsAWord(text, name)) {
        std::fprintf(stderr, "pcmhost: %s\n", text.c_str());
        return;
    }
    std::fprintf(stderr, "pcmhost: %s: %s\n", name.empty() ? "tone" : name.c_str(), text.c_str());
}

}  // namespace

// The jobs are held by reference, and the routes refer to single elements, so the vector must
// outlive the display and must not be resized while workers run.
BatchDisplay::BatchDisplay(std::vector<BatchJob>& jobs, const Settings& settings)
    : jobs(jobs), settings(settings), started(Clock::now()), lastDrawn(started) {}

void BatchDisplay::Started(BatchJob& job) {
    std::lock_guard hold(lock);
    job.state = BatchJobState::Running;
    EraseLocked();
    DrawLocked();
}

void BatchDisplay::Finished(BatchJob& job, BatchJobState state) {
    std::lock_guard hold(lock);
    job.state = state;
    EraseLocked();
    // The cause first: it is the job's summary line; the rest explains it.
    for (const std::string& error : job.errors) PrintJobError(job, error);
    std::fflush(stderr);
    if (!job.resultLine.empty() && settings.printResults) {
        std::printf("%s\n", job.resultLine.c_str());
        FlushStandardOutput();
    }
    DrawLocked();
}

void BatchDisplay::Close() {
    std::lock_guard hold(lock);
    EraseLocked();
    // Turns any later draw into a no-op, so the erased block cannot come back.
    settings.live = false;
}

void BatchDisplay::JobRoute::Error(const std::string& text) {
    // Only stored here; Finished prints it once the job ends.
    std::lock_guard hold(display.lock);
    job.errors.push_back(text);
}

// Shown as it comes, with the file's name: with --verbose these are the log's
// progress lines, which a job would otherwise keep until it ends.
void BatchDisplay::JobRoute::Diagnostic(const std::string& line) {
    std::lock_guard hold(display.lock);
    job.diagnostics.push_back(line);
    display.EraseLocked();
    const std::string name =
        job.Input().empty() ? std::string("tone") : EscapeControls(job.Input());
    static constexpr std::string_view kHostPrefix = "pcmhost: ";
    if (line.rfind(kHostPrefix, 0) == 0) {
        PrintJobError(job, line.substr(kHostPrefix.size()));
    } else {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
    }
    display.DrawLocked();
}

void BatchDisplay::JobRoute::Result(const std::string& line) {
    std::lock_guard hold(display.lock);
    job.resultLine = line;
}

void BatchDisplay::JobRoute::Progress(std::uint64_t done, std::optional<std::uint64_t> total) {
    std::lock_guard hold(display.lock);
    job.doneBytes = done;
    // Without a total, an earlier expected size stays in place.
    if (total) job.expectedBytes = *total;
    if (!display.settings.live) return;
    const auto now = Clock::now();
    if (now - display.lastDrawn < kRedrawInterval) return;
    display.EraseLocked();
    display.DrawLocked();
}

// The caller must hold the lock, which is not recursive. The cursor has to be on the line just
// below the block, where DrawLocked's last newline leaves it.
void BatchDisplay::EraseLocked() {
    if (drawnLines == 0) return;
    // To the start of the first live line, then clear to the end of the screen.
    std::fprintf(stderr, "\033[%zuF\033[J", drawnLines);
    drawnLines = 0;
}

// Call with the lock held and the old block erased: drawnLines is counted up from its current
// value, and the next erase moves up by exactly that many lines.
void BatchDisplay::DrawLocked() {
    if (!settings.live) return;
    const std::size_t width = TerminalWidth();
    std::string text;
    for (const BatchJob& job : jobs) {
        if (job.state != BatchJobState::Running) continue;
        text += Fit(JobLine(job), width) + "\n";
        ++drawnLines;
    }
    text += Fit(TotalLine(), width) + "\n";
    ++drawnLines;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    lastDrawn = Clock::now();
}

std::string BatchDisplay::JobLine(const BatchJob& job) const {
    std::string name = job.Input().empty()
                           ? std::string("tone")
                           : EscapeControls(std::filesystem::path(job.Input()).filename().string());
    if (name.size() > kNameWidth) name = name.substr(0, kNameWidth - 1) + "~";
    name.resize(kNameWidth, ' ');
    std::string line = "  " + name + " ";
    if (job.expectedBytes > 0) {
        const double fraction = std::min(
            1.0, static_cast<double>(job.doneBytes) / static_cast<double>(job.expectedBytes));
        const int filled = static_cast<int>(fraction * kBarWidth);
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
        line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + percent +
                " " +
                TrFormat("{1} of {2}", {Mebibytes(static_cast<double>(job.doneBytes)),
                                        Mebibytes(static_cast<double>(job.expectedBytes))});
    } else {
        line += Mebibytes(static_cast<double>(job.doneBytes));
    }
    return line;
}

std::string BatchDisplay::TotalLine() const {
    std::size_t finished = 0;
    std::uint64_t done = 0;
    std::uint64_t expected = 0;
    for (const BatchJob& job : jobs) {
        if (IsDone(job.state)) ++finished;
        done += job.doneBytes;
        // A finished job counts for what it delivered, however much was expected.
        expected += IsDone(job.state) || job.state == BatchJobState::NotStarted
                        ? job.doneBytes
                        : std::max(job.expectedBytes, job.doneBytes);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    std::string line =
        TrFormat("{1}/{2} files", {std::to_string(finished), std::to_string(jobs.size())}) + ", " +
        Mebibytes(static_cast<double>(done)) + ", " + Mebibytes(rate) + "/s";
    if (rate > 0 && expected > done) {
        line +=
            ", " + TrFormat("{1} left", {Duration(static_cast<double>(expected - done) / rate)});
    }
    return line;
}

}  // namespace PcmHost

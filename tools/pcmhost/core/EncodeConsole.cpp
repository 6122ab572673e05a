#include "core/EncodeConsole.h"

#include "core/ConsoleRoute.h"
#include "core/ProgressText.h"
#include "core/ShownName.h"
#include "core/Translation.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace PcmHost {

using Corvel::Runtime::EncodeLogSink;
using Clock = std::chrono::steady_clock;

namespace {

// Jobs shorter than this finish before a bar would tell anything.
constexpr auto kBarDelay = std::chrono::seconds(1);
constexpr auto kBarInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;

// The text as Format shows it at the outermost level: ASCII widened back byte for
// byte. False, with out unspecified, when any unit is not ASCII.
bool AppendAscii(const Corvel::UTF16String& text, std::string& out) {
    const std::size_t start = out.size();
    const std::size_t count = text.size();
    out.resize(start + count);
    char* cursor = out.data() + start;
    const Corvel::UTF16Char* units = text.data();
    std::size_t i = 0;
    // Four units to a test: a log line is a few dozen of them, once per buffer.
    for (; count - i >= 4; i += 4) {
        std::uint64_t block;
        std::memcpy(&block, units + i, sizeof block);
        if ((block & 0xFF80FF80FF80FF80u) != 0) return false;
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) cursor[i + k] = static_cast<char>(units[i + k]);
    }
    for (; i < count; ++i) {
        if (units[i] >= 0x80) return false;
        cursor[i] = static_cast<char>(units[i]);
    }
    return true;
}

}  // namespace

EncodeConsole::EncodeConsole(const Settings& newSettings)
    : settings(newSettings),
      route(ThreadConsoleRoute()),
      started(Clock::now()),
      lastDrawn(started) {
    if (route != nullptr) settings.progressBar = false;
}

void EncodeConsole::OnLogLine(const EncodeLogSink::Line& line) {
    // A successful encode is told by its summary line alone, as tools of its kind do;
    // the log itself is for --verbose. Warnings always show. The codec's errors reach
    // the user through the host, which prints the failing call once, with its code
    // and this same message.
    const bool show = line.severity != Corvel::kLogSeverityError &&
                      (line.severity == Corvel::kLogSeverityWarning || settings.verbose);
    // A progress line per buffer that goes nowhere is not worth formatting.
    if (!show && settings.logFile == nullptr) return;
    std::lock_guard hold(lock);
    // Progress lines are ASCII at the outermost level; they are formatted into storage
    // kept from the last line rather than into new strings per buffer.
    lineText.clear();
    const bool plain = line.indent == 0 &&
                       (!line.hasPrefix || AppendAscii(line.prefix, lineText)) &&
                       AppendAscii(line.text, lineText);
    if (!plain) lineText = EncodeLogSink::Format(line);
    if (HasControls(lineText)) lineText = EscapeControls(lineText);
    WriteLogFileLocked(lineText);
    if (!show) return;
    ShowLocked(lineText);
}

void EncodeConsole::SetLogFile(std::FILE* file) {
    std::lock_guard hold(lock);
    settings.logFile = file;
}

void EncodeConsole::OnProgress(std::uint64_t done, std::optional<std::uint64_t> total) {
    if (route != nullptr) route->Progress(done, total);
    if (!settings.progressBar) return;
    const auto now = Clock::now();
    std::lock_guard hold(lock);
    if (now - started < kBarDelay || now - lastDrawn < kBarInterval) return;
    lastDrawn = now;

    const double elapsed = std::chrono::duration<double>(now - started).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    std::string bar;
    if (total && *total > 0) {
        const double fraction =
            std::min(1.0, static_cast<double>(done) / static_cast<double>(*total));
        const int filled = static_cast<int>(fraction * kBarWidth);
        bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] ";
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(fraction * 100));
        bar += percent;
        // TRANSLATORS: the progress so far, "1.5 MiB of 3.0 MiB".
        bar += TrFormat("{1} of {2}", {Mebibytes(static_cast<double>(done)),
                                       Mebibytes(static_cast<double>(*total))});
        bar += ", " + Mebibytes(rate) + "/s";
        if (rate > 0) {
            // TRANSLATORS: the time still to go, "0:00:12".
            bar +=
                ", " +
                TrFormat("{1} left",
                         {Duration(static_cast<double>(*total - std::min(done, *total)) / rate)});
        }
    } else {
        bar = Mebibytes(static_cast<double>(done)) + ", " + Mebibytes(rate) + "/s, " +
              TrFormat("{1} elapsed", {Duration(elapsed)});
    }
    std::fprintf(stderr, "\r\033[K%s", bar.c_str());
    std::fflush(stderr);
    barShown = true;
}

void EncodeConsole::EndProgress() {
    std::lock_guard hold(lock);
    ClearBarLocked();
}

void EncodeConsole::Note(const std::string& text) { Show(text, !settings.quiet); }

void EncodeConsole::Warn(const std::string& text) {
    Show(std::string("pcmhost: ") + Tr("warning: ") + text, true);
}

void EncodeConsole::Show(const std::string& text, bool onStderr) {
    const std::string line = EscapeControls(text);
    std::lock_guard hold(lock);
    WriteLogFileLocked(line);
    if (!onStderr) return;
    ShowLocked(line);
}

void EncodeConsole::ShowLocked(const std::string& line) {
    if (route != nullptr) {
        route->Diagnostic(line);
        return;
    }
    ClearBarLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
}

void EncodeConsole::ClearBarLocked() {
    if (!barShown) return;
    std::fprintf(stderr, "\r\033[K");
    barShown = false;
}

void EncodeConsole::WriteLogFileLocked(const std::string& text) {
    if (settings.logFile == nullptr || !logFileIntact) return;
    if (std::fwrite(text.data(), 1, text.size(), settings.logFile) != text.size() ||
        std::fputc('\n', settings.logFile) == EOF) {
        logFileError = errno;
        logFileIntact = false;
    }
}

}  // namespace PcmHost

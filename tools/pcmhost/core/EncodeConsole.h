// What an encode shows: warnings on stderr always, the whole encode log with
// --verbose, the host's notes unless --quiet; every line in the --log file; and on a
// terminal a progress bar while the samples flow. The codec's error lines go to the
// log file only: the host prints each failure once itself, with its result code and
// the codec's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/ReferenceHost.h"

namespace PcmHost {

class ConsoleRoute;

class EncodeConsole {
public:
    struct Settings {
        bool quiet = false;
        bool verbose = false;
        bool progressBar = false;
        std::FILE* logFile = nullptr;  // not owned
    };

    explicit EncodeConsole(const Settings& settings);

    // The log sink's printer.
    void OnLogLine(const Corvel::Runtime::EncodeLogSink::Line& line);
    // After each buffer: bytes handed to the codec so far, of total when known.
    void OnProgress(std::uint64_t done, std::optional<std::uint64_t> total);
    // Removes the progress bar, if shown.
    void EndProgress();
    // A line of the host's own, shown unless --quiet, and copied to the log file.
    void Note(const std::string& text);
    // Where every line goes from now on as well; not owned.
    void SetLogFile(std::FILE* file);
    // A warning of the host's own ("pcmhost: warning: " + text), shown even with
    // --quiet, and copied to the log file.
    void Warn(const std::string& text);
    // Whether every line reached the log file.
    bool LogFileIntact() const { return logFileIntact; }
    // errno of the write that failed, when the log file is not intact.
    int LogFileError() const { return logFileError; }

private:
    void Show(const std::string& text, bool onStderr);
    void ClearBarLocked();
    void WriteLogFileLocked(const std::string& text);
    void ShowLocked(const std::string& line);

    Settings settings;
    // The constructing thread's route: log lines may arrive on other threads.
    ConsoleRoute* route;
    std::mutex lock;
    std::string lineText;  // the latest line as shown, kept to reuse its storage
    bool barShown = false;
    bool logFileIntact = true;
    int logFileError = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

}  // namespace PcmHost

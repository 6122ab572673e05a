// Where a job's lines go. A lone job prints them itself; when several jobs run at once
// on worker threads, each thread is given a route, so that the lines of different jobs
// do not interleave, a live display is not torn and each job's errors are kept with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace PcmHost {

class ConsoleRoute {
public:
    virtual ~ConsoleRoute() = default;
    // "pcmhost: ..." lines of the host (without the "pcmhost: ").
    virtual void Error(const std::string& text) = 0;
    // Encode-log lines and notes bound for standard error.
    virtual void Diagnostic(const std::string& line) = 0;
    // The summary line of a written file, bound for standard output.
    virtual void Result(const std::string& line) = 0;
    // Bytes handed to the codec so far, of total when known.
    virtual void Progress(std::uint64_t done, std::optional<std::uint64_t> total) = 0;
};

// The calling thread's route, or null.
ConsoleRoute* ThreadConsoleRoute();

// Gives the calling thread a route for the scope's lifetime.
class ConsoleRouteScope {
public:
    explicit ConsoleRouteScope(ConsoleRoute& route);
    ~ConsoleRouteScope();
    ConsoleRouteScope(const ConsoleRouteScope&) = delete;
    ConsoleRouteScope& operator=(const ConsoleRouteScope&) = delete;

private:
    ConsoleRoute* previous;
};

// The summary line: to the thread's route, or to standard output.
void PrintResult(const std::string& line);

}  // namespace PcmHost

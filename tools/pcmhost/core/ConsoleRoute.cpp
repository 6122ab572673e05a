#include "core/ConsoleRoute.h"
#include "core/ProcessSetup.h"
#include "core/ShownName.h"

#include <cstdio>

namespace PcmHost {

namespace {

thread_local ConsoleRoute* threadRoute = nullptr;

}  // namespace

ConsoleRoute* ThreadConsoleRoute() { return threadRoute; }

ConsoleRouteScope::ConsoleRouteScope(ConsoleRoute& route) : previous(threadRoute) {
    threadRoute = &route;
}

ConsoleRouteScope::~ConsoleRouteScope() { threadRoute = previous; }

void PrintResult(const std::string& text) {
    const std::string line = EscapeControls(text);
    if (threadRoute != nullptr) {
        threadRoute->Result(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    FlushStandardOutput();
}

}  // namespace PcmHost

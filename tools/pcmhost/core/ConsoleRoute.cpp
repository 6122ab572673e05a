#include "core/ConsoleRoute.h"
#include "core/ProcessSetup.h"

#include <cstdio>

namespace PcmHost {

namespace {

thread_local ConsoleRoute* threadRoute = nullptr;

}  // namespace

ConsoleRoute* ThreadConsoleRoute() {
    return threadRoute;
}

ConsoleRouteScope::ConsoleRouteScope(ConsoleRoute& route) : previous(threadRoute) {
    threadRoute = &route;
}

ConsoleRouteScope::~ConsoleRouteScope() {
    threadRoute = previous;
}

void PrintResult(const std::string& line) {
    if (threadRoute != nullptr) {
        threadRoute->Result(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    FlushStandardOutput();
}

}  // namespace PcmHost

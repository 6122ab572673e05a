// How an area of the conformance check (Area.h) runs: in a child process of its own,
// so that a module that crashes or hangs fails that area and the check goes on.
// The child reports one line per case through a pipe (Reporter); the parent turns
// the lines into results for the ResultSink.
#pragma once

#include <string>

#include "validate/Area.h"
#include "validate/ValidateReport.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

// Where one area's results go, with the run they belong to.
struct Destination {
    ResultSink& sink;
    Totals& totals;
    int run = 1;
    std::uint32_t seed = 0;
};

// Runs one area in a child process, with a work directory of its own under runDir.
void RunArea(const Area& area, RunSettings settings, const std::string& runDir,
             Destination destination);

}  // namespace PcmHost::Validate

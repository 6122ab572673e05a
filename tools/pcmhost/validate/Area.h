// An area of the conformance check, declared by the one file that holds its cases: a
// name (the prefix of its cases' names and its JUnit test suite), its place in the run,
// its cases as --list shows them, and how it runs them. A file declares its area with
// an AreaRegistration at namespace scope; nothing else names the area, so adding one
// is adding its file to CMakeLists.txt.
//
//     const AreaRegistration kArea(TableArea({"codec", 50}, kCodecCases));
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "validate/Cases.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

struct AreaHeader {
    std::string name;
    // Areas run in ascending order: the ones that need the least of the module first.
    int order = 0;
    // The area runs only from this --strictness on; its cases show it as theirs.
    int minimumStrictness = 1;
    // Bounds a hang; a conforming module needs a small part of it.
    int deadlineSeconds = 20;
};

struct Area {
    AreaHeader header;
    std::function<std::vector<CaseListing>()> cases;
    // In the area's own child process; the reporter adds the prefix and filters.
    std::function<void(const RunSettings&, Reporter&)> run;
};

class AreaRegistration {
public:
    explicit AreaRegistration(Area area);
};

// Every declared area, in the order they run.
std::span<const Area> Areas();

// An area that is a table of cases needing only the run's settings; the table
// outlives the program (a namespace-scope table of the area's file).
Area TableArea(AreaHeader header, const CaseTable<const RunSettings>& cases);
// The same for a table made when it is needed (cases generated per target format).
Area TableArea(AreaHeader header, CaseTable<const RunSettings> (*makeCases)());

}  // namespace PcmHost::Validate

// An area of the conformance check as data: a table of named cases, each with the
// lowest strictness that runs it and the check that makes the calls and compares
// what comes back with what is expected. RunCases is the one driver that walks a
// table: one result line per case, an exception that escapes a check failing that
// check alone.
//
// Most areas need nothing but the run's settings (Case<const RunSettings>); an area
// whose cases share objects, one host's codecs for instance, passes a fixture of its
// own, made before the first case and handed to each in table order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "validate/Validate.h"

namespace PcmHost::Validate {

template <class Fixture>
struct Case {
    std::string name;
    // The lowest --strictness that runs the case.
    int strictness = 1;
    std::function<void(Fixture&, Findings&)> check;
};

template <class Fixture>
using CaseTable = std::vector<Case<Fixture>>;

template <class Fixture>
void RunCases(const CaseTable<Fixture>& cases, Fixture& fixture, int strictness,
              Reporter& reporter) {
    for (const Case<Fixture>& item : cases) {
        if (strictness < item.strictness) continue;
        reporter.Run(item.name, [&](Findings& findings) { item.check(fixture, findings); });
    }
}

// The table of an area whose cases need only the run's settings.
inline void RunCases(const CaseTable<const RunSettings>& cases, const RunSettings& settings,
                     Reporter& reporter) {
    RunCases(cases, settings, settings.strictness, reporter);
}

}  // namespace PcmHost::Validate

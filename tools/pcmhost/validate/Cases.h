// A table of named cases, each with the lowest strictness that runs it, a one-line
// description and the check that makes the calls and compares what comes back with
// what is expected. RunCases is the one driver that walks a table: one result line per
// case that --only picks, an exception that escapes a check failing that check alone.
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
    // Within the area: "fourcc" reports as "codec.fourcc".
    std::string name;
    // The lowest --strictness that runs the case.
    int strictness = 1;
    // What the case checks, in one line, for --list: English, marked with gettext_noop
    // (or, in a table made at run time, already in the user's language).
    std::string description;
    std::function<void(Fixture&, Findings&)> check;
};

template <class Fixture>
using CaseTable = std::vector<Case<Fixture>>;

// What --list shows of a case: its name (within its area, in an area's listing), the
// strictness from which it runs and what it checks.
struct CaseListing {
    std::string name;
    int strictness = 1;
    std::string description;
};

template <class Fixture>
std::vector<CaseListing> ListingOf(const CaseTable<Fixture>& cases) {
    std::vector<CaseListing> listing;
    for (const Case<Fixture>& item : cases) {
        listing.push_back({item.name, item.strictness, item.description});
    }
    return listing;
}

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

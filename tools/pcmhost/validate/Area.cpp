#include "validate/Area.h"

#include <algorithm>

namespace PcmHost::Validate {

namespace {

// Filled during static initialisation, before main reads it; a function's static so
// that it exists before the first registration, whichever file that is in.
std::vector<Area>& Registry() {
    static std::vector<Area> areas;
    return areas;
}

}  // namespace

AreaRegistration::AreaRegistration(Area area) {
    std::vector<Area>& areas = Registry();
    const auto place =
        std::upper_bound(areas.begin(), areas.end(), area.header.order,
                         [](int order, const Area& other) { return order < other.header.order; });
    areas.insert(place, std::move(area));
}

std::span<const Area> Areas() { return Registry(); }

Area TableArea(AreaHeader header, const CaseTable<const RunSettings>& cases) {
    return {std::move(header), [&cases] { return ListingOf(cases); },
            [&cases](const RunSettings& settings, Reporter& reporter) {
                RunCases(cases, settings, reporter);
            }};
}

Area TableArea(AreaHeader header, CaseTable<const RunSettings> (*makeCases)()) {
    return {std::move(header), [makeCases] { return ListingOf(makeCases()); },
            [makeCases](const RunSettings& settings, Reporter& reporter) {
                RunCases(makeCases(), settings, reporter);
            }};
}

}  // namespace PcmHost::Validate

// The random area: seeded call sequences, more and longer with the strictness, whose
// findings make three results (answers, files, what is left held).
#include "validate/Area.h"
#include "validate/random/RandomSequence.h"

namespace PcmHost::Validate {

namespace {

// The three results of one set of sequences, in the order they are reported.
const std::vector<CaseListing> kRandomResults = {
    {"results", 5,
     gettext_noop("every answer of the seeded call sequences is one the codec may give")},
    {"files", 5, gettext_noop("every file the sequences leave reads back as what they encoded")},
    {"cleanup", 5, gettext_noop("the sequences leave no reference, service or registration held")},
};

void RunRandom(const RunSettings& settings, Reporter& reporter) {
    const int sequences = 3 + (settings.strictness - 5) * 37 / 5;
    const int operations = 400 + (settings.strictness - 5) * 920;
    Findings results;
    Findings files;
    Findings cleanup;
    for (int index = 1; index <= sequences; ++index) {
        try {
            RandomSequence sequence(settings,
                                    settings.seed * 1000003u + static_cast<std::uint32_t>(index),
                                    index, results, files, cleanup);
            sequence.Run(operations);
        } catch (const std::exception& error) {
            results.Add("sequence " + std::to_string(index) +
                        ": an exception escaped: " + error.what());
        }
    }
    reporter.Result(kRandomResults[0].name, results);
    reporter.Result(kRandomResults[1].name, files);
    reporter.Result(kRandomResults[2].name, cleanup);
}

const AreaRegistration kArea({{"random", 140, 5, 45}, [] { return kRandomResults; }, RunRandom});

}  // namespace

}  // namespace PcmHost::Validate

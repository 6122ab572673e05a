// The random area: seeded call sequences, more and longer with the strictness, whose
// findings make three results (answers, files, what is left held).
#include "validate/random/RandomSequence.h"

namespace PcmHost::Validate {

void RunRandomChecks(const RunSettings& settings, Reporter& reporter) {
    const int sequences = 3 + (settings.strictness - 5) * 37 / 5;
    const int operations = 400 + (settings.strictness - 5) * 920;
    Findings results;
    Findings files;
    Findings cleanup;
    for (int index = 1; index <= sequences; ++index) {
        try {
            RandomSequence sequence(settings, settings.seed * 1000003u + static_cast<std::uint32_t>(index), index, results, files, cleanup);
            sequence.Run(operations);
        } catch (const std::exception& error) {
            results.Add("sequence " + std::to_string(index) + ": an exception escaped: " + error.what());
        }
    }
    reporter.Result("random.results", results);
    reporter.Result("random.files", files);
    reporter.Result("random.cleanup", cleanup);
}

}  // namespace PcmHost::Validate

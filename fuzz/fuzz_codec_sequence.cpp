// A seeded sequence of host calls on codecs of a reference host with the plug-in
// linked in: entry, iterator, codec creation, then any of the host-visible operations
// with valid and invalid arguments, in any order. Output files go to a private
// directory. Checked along the way: what the host interfaces promise (interface
// tables, selectors, null pointers, two-pass lengths with guard units, untouched
// record bytes), that a successful start adopts the incoming audio, and that every
// file whose EndEncoding succeeded has a header that matches its length and the
// session's audio and holds exactly the samples handed in. At the end everything is
// released: the host's objects must be back at their reference counts with no
// callback registered (LeakSanitizer reports whatever else stays alive).
//
// The model of what every answer must be is in codec_sequence/Model.h, the driver
// that chooses and makes the calls in codec_sequence/Sequence.cpp.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec_sequence/Model.h"
#include "codec_sequence/Sequence.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace Corvel::CodecSequence;
    directory = new FuzzSupport::TempDir();
    pattern = new std::vector<std::uint8_t>(2 * std::size_t{kMaxBuffer} + 16);
    std::uint32_t state = 0x9E3779B9;
    for (std::uint8_t& byte : *pattern) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    std::atexit([] {
        if (std::getenv("PCMFUZZ_STATS")) {
            std::fprintf(
                stderr,
                "sessions started %lu, refused %lu, files checked %lu, samples compared %lu, "
                "lookups refused %lu\n",
                reach.started, reach.refusedStarts, reach.checked, reach.compared,
                reach.refusedLookups);
        }
        delete directory;
        delete pattern;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace Corvel::CodecSequence;
    FuzzedDataProvider data(bytes, size);
    // Mostly a full host; sometimes one without a service the codec looks up.
    Corvel::Runtime::ReferenceHostOptions options;
    const std::uint8_t services = data.ConsumeIntegral<std::uint8_t>();
    options.stringService = services != 1;
    options.errorService = services != 2;
    options.memoryService = services != 3;
    RunSequence(data, options);
    directory->Clear();
    return 0;
}

// pcmhost encode: one encoding session from an input (or the built-in tone) to a WAV
// file, driven through the codec's interfaces as a host drives it. The command line
// becomes a plan (EncodePlan.h); the job's steps are in EncodeJob.h.
#include <CLI/CLI.hpp>
#include <strings.h>
#include <sys/stat.h>

#include <limits>
#include <memory>
#include <string>

#include "core/PluginSession.h"
#include "core/Translation.h"
#include "core/SampleRateOption.h"
#include "core/TargetFormatOption.h"
#include "encode/BatchEncode.h"
#include "encode/EncodeCommand.h"
#include "encode/EncodeJob.h"
#include "encode/EncodePlan.h"
#include "encode/Interrupt.h"

namespace PcmHost {

namespace {

// Whether a second name looks like a second input rather than the output: a file that
// exists and is not named as a WAV. `pcmhost encode *.flac` in a folder of two files
// must not write b.flac from a.flac (and never encode b.flac); an existing .wav after
// the input is the usual "replace this output" and stays INPUT OUTPUT.
bool LooksLikeASecondInput(const std::string& name) {
    struct stat status {};
    if (name == "-" || stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return !hasExtension || strcasecmp(name.c_str() + dot, ".wav") != 0;
}

}  // namespace

CLI::App* AddEncodeCommand(CLI::App& app, EncodeOptions& options) {
    CLI::App* encode =
        app.add_subcommand("encode", Tr("Encode audio into a WAV file through the codec"));
    encode
        ->add_option("INPUT", options.inputs,
                     Tr("Audio file that libsndfile reads, headerless PCM (.raw, .pcm, --raw) or - "
                        "for standard input (decoded when it starts with a header); without it, "
                        "two seconds of a 440 Hz tone. INPUT OUTPUT as with -o; several INPUTs "
                        "are encoded at once into --output-dir"))
        ->type_name("INPUT... [OUTPUT]");
    auto* output = encode->add_option(
        "-o,--output", options.output,
        Tr("Output file (default: INPUT with .wav, or demo.wav for the tone); - for standard "
           "output; a FIFO or a device receives the file under its own name; a folder (or a "
           "name ending in /) receives INPUT's name with .wav, as cp does; with several "
           "INPUTs, the folder for them all. Standard output, a FIFO and a device receive the "
           "file as it is written when its length is known in advance (an input file, "
           "converted or not); otherwise (an input from a pipe) they get the whole file once "
           "it is finished, written first to TMPDIR (default /tmp), which needs room for it"));
    encode
        ->add_option("--output-dir", options.outputDir,
                     Tr("Folder that receives every INPUT as <name>.wav (made when missing)"))
        ->type_name("DIR")
        ->excludes(output);
    encode
        ->add_option("-j,--jobs", options.jobs,
                     Tr("Files encoded at once, each by a codec of its own (default: one per "
                        "core, at most one per INPUT)"))
        ->type_name("N")
        ->check(WholeNumberOption(CLI::Range(1, 1024)));
    encode->add_flag("--fail-fast", options.failFast,
                     Tr("Start no further file once one has failed"));
    encode->add_flag("--json", options.json,
                     Tr("Print the result of every file as JSON on standard output"));
    encode->add_flag("-f,--force", options.force,
                     Tr("Replace an output file that exists, the input itself included (the new "
                        "file replaces it once complete)"));
    encode->add_flag("--skip-existing", options.skipExisting,
                     Tr("Leave an output that exists and that info --check finds sound as it is "
                        "(counted as skipped), so that a run again finishes an interrupted batch; "
                        "one that is not sound is an error, or with -f encoded again"));
    encode->add_flag("--dry-run", options.dryRun,
                     Tr("Decide everything (outputs, collisions, fitting, the codec's verdict) "
                        "and write nothing: one \"would write\" line per file, with the exit "
                        "status the run would have"));
    encode->add_flag("--sync", options.sync,
                     Tr("Flush the file and its folder to the disk before reporting success"));
    encode->add_flag("--raw", options.raw, Tr("Read INPUT as headerless PCM"));
    auto* rate = encode
                     ->add_option("--rate", options.rate,
                                  Tr("Sample rate in Hz: of raw input and the tone (48000); a "
                                     "decoded file is resampled to it"))
                     ->check(SampleRateOption(std::numeric_limits<std::int32_t>::max()));
    auto* bits = encode
                     ->add_option("--bits", options.bits,
                                  Tr("Bits per sample: of raw input and the tone (16); a decoded "
                                     "file is converted to it, with dither when it shrinks"))
                     ->check(WholeNumberOption(CLI::IsMember({8, 16, 24, 32})));
    auto* channels = encode
                         ->add_option("--channels", options.channels,
                                      Tr("Channels: of raw input and the tone (2); a decoded file "
                                         "is downmixed or duplicated to it"))
                         ->check(WholeNumberOption(CLI::IsMember({1, 2})));
    AddTargetFormatOption(*encode, &options.format,
                          Tr("Target format whose rules apply (name or number; default any)"));
    encode->add_flag("--fit", options.fit,
                     Tr("Convert the input to the rate, size and channels nearest to its own that "
                        "the codec offers for --format; --rate, --bits, --channels of a decoded "
                        "file take precedence. Input that already fits passes unchanged"));
    encode->add_flag("--no-dither", options.noDither,
                     Tr("Round instead of adding triangular dither when the sample size shrinks"));
    encode
        ->add_option("--buffer", options.bufferBytes,
                     Tr("Bytes per buffer handed to the codec (1 MiB)"))
        ->check(WholeNumberOption(CLI::Range(1, 1 << 30)));
    encode->add_flag("--exact-path", options.exactPath,
                     Tr("Write to the output name as given, through the MPEG writer's interface "
                        "(otherwise the codec forces .wav)"));
    encode->add_option("--log", options.logPath, Tr("Also write every encode-log line to FILE"))
        ->type_name("FILE");
    auto* quiet = encode->add_flag("-q,--quiet", options.quiet,
                                   Tr("Print errors and warnings only (no summary line)"));
    encode
        ->add_flag("-v,--verbose", options.verbose,
                   Tr("Print the encode log, a progress line per buffer included (otherwise "
                      "only errors, warnings and one summary line)"))
        ->excludes(quiet);
    encode
        ->add_option("--plugin", options.plugin, Tr("Codec module to load instead of the default"))
        ->type_name("PATH");
    encode->footer(TargetFormatHelp() + "\n\n" +
                   Tr("The output changes only when the job succeeds: the codec writes "
                      "NAME.pcmhost-XXXXXX.wav beside it, which replaces it once read back "
                      "complete, and never replaces a file that appeared meanwhile without -f. "
                      "SIGINT, SIGTERM or SIGHUP leave the output as it was, except for a "
                      "stream INPUT (a pipe, FIFO or device), whose recording until the signal "
                      "is written. A killed job leaves that file; pcmhost repair recovers it."));
    encode->callback([&options, rate, bits, channels] {
        // Two names and no folder are INPUT OUTPUT, as for cp.
        const bool inputAndOutput =
            options.inputs.size() == 2 && options.output.empty() && options.outputDir.empty();
        if (inputAndOutput && LooksLikeASecondInput(options.inputs.back())) {
            throw CLI::ValidationError(
                TrFormat("'{2}' exists and is not a WAV file, so '{1} {2}' is ambiguous: "
                         "--output-dir DIR encodes both, -o {2} writes that file",
                         {options.inputs.front(), options.inputs.back()}));
        }
        if (inputAndOutput) options.outputArgument = options.inputs.back();
        options.input =
            options.inputs.size() == 1 || inputAndOutput ? options.inputs.front() : std::string();
        options.rateGiven = rate->count() > 0;
        options.bitsGiven = bits->count() > 0;
        options.channelsGiven = channels->count() > 0;
    });
    return encode;
}

int RunEncode(const EncodeOptions& options) {
    const InterruptHandlers interrupts;
    if (IsBatch(options)) return RunBatch(options);
    const std::optional<EncodePlan> plan = ResolveEncodePlan(options);
    if (!plan) return kExitUsage;
    int failureStatus = kExitFailure;
    std::unique_ptr<AudioSource> source = OpenSource(options, *plan, &failureStatus);
    if (!source) return failureStatus;

    EncodeJob job(options, *options.format, *plan, std::move(source));
    return job.Run().status;
}

}  // namespace PcmHost

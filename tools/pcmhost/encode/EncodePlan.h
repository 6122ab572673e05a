// What an encode command line asks for, before anything is opened: which kind of
// input, and the output name. Then the first step of the job, opening the source.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "encode/AudioSource.h"
#include "encode/FormatFit.h"

namespace PcmHost {

struct EncodeOptions;

struct EncodePlan {
    bool tone = false;  // no INPUT: the built-in test tone
    bool raw = false;   // headerless PCM described by --rate, --bits, --channels
    std::string output;
    bool fit = false;           // --fit: the nearest layout the target format offers
    RequestedFormat requested;  // what decoded input is converted to, setting by setting
    bool dither = true;
    // A regular file's large buffers are its own pages (ReadAhead.h). Off when several
    // jobs encode at once in this process: every page dropped behind one job's buffer
    // then interrupts the cores running the others to flush their TLBs, and eight
    // workers measured faster reading than mapping.
    bool mapInput = true;
    // Jobs that encode at once in this process, which share the cores: a job's own
    // threads (reading ahead, converting) come out of its share.
    std::size_t workers = 1;
    // Whether the output's folder is made before the job (a batch's --output-dir): a
    // dry run, which makes none, then checks its nearest existing parent.
    bool outputFolderMade = false;
};

// The plan, or nothing after printing why the options do not fit together (a usage
// error).
std::optional<EncodePlan> ResolveEncodePlan(const EncodeOptions& options);

// Opens the tone, the raw input or the decoded file, and refuses one longer than a
// WAV header can describe. Nothing after printing why, with *failureStatus the job's
// exit status: 128 + the signal when one ended the input before it brought any audio
// (a stream's header awaited, a pipe spooled), else 1.
std::unique_ptr<AudioSource> OpenSource(const EncodeOptions& options, const EncodePlan& plan,
                                        int* failureStatus);

}  // namespace PcmHost

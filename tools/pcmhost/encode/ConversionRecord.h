// What a conversion does to the audio, step by step in the order it is applied: the
// one account that the summary line ("converted from ... (resampled, dithered)") and
// the JSON report both render, so that the two cannot tell different stories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/AudioSource.h"

namespace PcmHost {

struct ConversionStep {
    enum class Kind {
        // Floating-point samples (a float input, a lossy decoder's output) rounded to
        // the integers the source delivers, as they are read; from is their size, 0
        // when they have none of their own. Told when no later step rounds them to
        // fewer bits again.
        Quantize,
        Downmix,     // fewer channels: a surround layout's matrix, or stereo's mean for mono
        Upmix,       // mono on both channels
        Resample,    // the rate
        Requantize,  // the sample size, fewer bits rounded (dithered or not), more widened
    };
    Kind kind;
    // Channels, rate or bits before and after the step.
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    // Downmix of a surround input: its layout ("5.1"); "" for stereo to mono.
    std::string layout;
    // Requantize to fewer bits: whether triangular dither was added before rounding.
    bool dither = false;
};

struct ConversionRecord {
    // What the conversion read: the integer PCM the source delivers (a floating-point
    // or lossy source decoded to 24 bits), and what its samples were ("FLAC 24-bit",
    // "MP3": AudioSource::Encoding), in the messages' language and in English, which
    // the JSON gives whatever the language.
    PcmFormat from;
    std::string encoding;
    std::string englishEncoding;
    std::vector<ConversionStep> steps;
};

}  // namespace PcmHost

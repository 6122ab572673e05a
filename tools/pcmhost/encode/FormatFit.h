// Choosing the format that audio is fitted to: the values a target format offers,
// as the codec's option lists give them, and the nearest of them to the input's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encode/AudioSource.h"
#include "encode/ConversionRecord.h"

namespace PcmHost {

// One setting's entries: the values and the codec's texts for them.
struct OfferedValues {
    std::vector<std::uint32_t> values;
    std::vector<std::string> texts;
};

struct OfferedFormats {
    OfferedValues channels;
    OfferedValues sizes;
    OfferedValues rates;
};

// Explicit choices that take precedence over the nearest offered value.
struct RequestedFormat {
    std::optional<std::uint32_t> rate;
    std::optional<std::uint32_t> bits;
    std::optional<std::uint32_t> channels;
};

// The offered value nearest to wanted; of two equally near, the larger, which keeps
// more of the input (a higher rate keeps its bandwidth, a larger size its precision).
// Null for an empty list.
std::optional<std::uint32_t> NearestOffered(std::uint32_t wanted,
                                            const std::vector<std::uint32_t>& offered);

struct FitChoice {
    std::optional<PcmFormat> format;
    std::string problem;  // when format is empty: which setting offers nothing
};

struct FitCandidates {
    std::vector<PcmFormat> layouts;
    std::string problem;  // when there is none: which setting offers nothing
};

// For each of rate, size and channels: the requested value, or else the offered values
// nearest to the input's first. The layouts come nearest first, the rate weighing most,
// then the size, then the channels. Sizes the host cannot deliver are not candidates.
FitCandidates RankFits(const PcmFormat& input, const OfferedFormats& offered,
                       const RequestedFormat& requested);

// The first of RankFits.
FitChoice ChooseFit(const PcmFormat& input, const OfferedFormats& offered,
                    const RequestedFormat& requested);

// "channels Stereo; sample size 16 bit; sample rate 48 kHz": the codec's texts.
std::string DescribeOffered(const OfferedFormats& offered);

// "44100 Hz, 24-bit, stereo".
std::string DescribeFormat(const PcmFormat& format);

// "44100 Hz, MP3, stereo": a source's layout with its samples named as what they are
// (AudioSource::Encoding).
std::string DescribeSource(const PcmFormat& format, const std::string& encoding);

// "; converted from 44100 Hz, FLAC 24-bit, 6 channels (downmixed from 5.1, resampled,
// dithered)": the end of an encode's summary line, its steps in the order applied.
std::string DescribeConversion(const ConversionRecord& record);

}  // namespace PcmHost

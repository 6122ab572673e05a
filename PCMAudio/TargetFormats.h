// The codec's target formats, one row each (TargetFormats.cpp): the format's number, the
// name its messages give it, the option lists of the three settings and what it admits of
// incoming audio; beside the rows, the admission decision itself. The numbers are the
// host's (corvel/TargetFormats.h); everything else about a format stands in its row, and
// the settings code and the encoding start only read rows.
#pragma once

#include <cstdint>
#include <span>

#include "corvel/TargetFormats.h"

namespace Corvel {

// The format a new codec starts with.
inline constexpr std::uint32_t kInitialTargetFormat = TargetFormat::kDVD;

struct OptionEntry {
    std::uint32_t id;        // the setting's value: channels, bits or Hz
    const char* displayKey;  // localisation key of the entry's text
};
using OptionSpan = std::span<const OptionEntry>;

// The entries that the three settings offer, in display order.
struct FormatOptions {
    OptionSpan channels;
    OptionSpan sampleSizes;
    // The settings build and the update operations differ only here, for MPEG1 and MPEG2.
    OptionSpan buildSampleRates;
    OptionSpan updateSampleRates;
};

enum class ChannelRule { Never, WhenIncomingSizeIs16, Always };

// What the format admits of an incoming value that differs from the setting; an empty
// list admits any value.
struct FormatAdmits {
    std::span<const std::uint32_t> rates;
    std::span<const std::uint32_t> sizes;
    ChannelRule channels;
};

struct TargetFormatRow {
    std::uint32_t number;
    const char* nameKey;  // localisation key of the name in validation messages
    FormatOptions options;
    FormatAdmits admits;
};

// The row of targetFormat. A number without a row of its own is a format without rules:
// every entry offered, any value admitted, named as MPEG2 in messages.
const TargetFormatRow& TargetFormatRowFor(std::uint32_t targetFormat);

struct AudioFormat {
    std::uint32_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t sampleSize = 0;
};

struct IncomingAudio {
    std::uint32_t rate;
    std::uint32_t size;
    std::uint32_t channels;
};

enum class Refusal { None, SampleRate, SampleSize, Channels };

struct Admission {
    AudioFormat format;  // the settings after adoption, as far as it went
    Refusal refusal = Refusal::None;
    const char* formatNameKey = nullptr;  // the row's, for the refusal's message
};

// Pure. Decides on incoming audio against row, given the settings in force: the rate,
// then the size, then the channel count; a value equal to its setting is not checked
// against the row, and a refused rate or size ends the decision there. A rate or size
// that no file can describe is refused for every format.
Admission Admit(const TargetFormatRow& row, const AudioFormat& current,
                const IncomingAudio& incoming);

}  // namespace Corvel

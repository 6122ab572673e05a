#include "TargetFormats.h"

#include <algorithm>
#include <cstddef>

#include "LocalizationKeys.h"
#include "codec/WaveHeader.h"

namespace Corvel {

namespace {

// Every entry a setting can offer, in the order in which every list shows them.
constexpr OptionEntry kChannelEntries[] = {
    {1, Keys::kChannelsMono},
    {2, Keys::kChannelsStereo},
};
constexpr OptionEntry kSampleSizeEntries[] = {
    {8, Keys::kSampleSize8},   {16, Keys::kSampleSize16}, {20, Keys::kSampleSize20},
    {24, Keys::kSampleSize24}, {32, Keys::kSampleSize32},
};
constexpr OptionEntry kSampleRateEntries[] = {
    {8000, Keys::kSampleRate8000},   {11000, Keys::kSampleRate11000},
    {11025, Keys::kSampleRate11025}, {16000, Keys::kSampleRate16000},
    {22000, Keys::kSampleRate22000}, {22050, Keys::kSampleRate22050},
    {32000, Keys::kSampleRate32000}, {44000, Keys::kSampleRate44000},
    {44100, Keys::kSampleRate44100}, {48000, Keys::kSampleRate48000},
    {96000, Keys::kSampleRate96000},
};

// The entries from id `first` through id `last`. Every list is such a run, which keeps
// the display order; an id that the entries lack does not compile.
template <std::size_t N>
consteval OptionSpan Run(const OptionEntry (&entries)[N], std::uint32_t first, std::uint32_t last) {
    std::size_t begin = N;
    std::size_t end = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (entries[i].id == first) begin = i;
        if (entries[i].id == last) end = i + 1;
    }
    if (begin >= end) throw "an option list names an entry that does not exist";
    return OptionSpan(entries + begin, end - begin);
}

constexpr OptionSpan kNoEntries{};
constexpr OptionSpan kMonoAndStereo = Run(kChannelEntries, 1, 2);
constexpr OptionSpan kStereoOnly = Run(kChannelEntries, 2, 2);
constexpr OptionSpan k16BitOnly = Run(kSampleSizeEntries, 16, 16);
constexpr OptionSpan kEverySampleSize = Run(kSampleSizeEntries, 8, 32);
constexpr OptionSpan k48kHzOnly = Run(kSampleRateEntries, 48000, 48000);
constexpr OptionSpan k48And96kHz = Run(kSampleRateEntries, 48000, 96000);
constexpr OptionSpan kEverySampleRate = Run(kSampleRateEntries, 8000, 96000);

constexpr std::span<const std::uint32_t> kAnyValue{};
constexpr std::uint32_t kRatesMPEG[] = {32000, 44100, 48000};
constexpr std::uint32_t kRate44100[] = {44100};
constexpr std::uint32_t kRate48000[] = {48000};
constexpr std::uint32_t kSize16[] = {16};

// The lists offer what a setting may be chosen as; the admission decides on audio that
// arrives otherwise, and the two need not agree (MPEG1 lists mono and stereo yet admits
// no change of the channel count).
constexpr TargetFormatRow kRows[] = {
    // number, name in messages,
    //   offers: channels, sample sizes, sample rates (settings build, update)
    //   admits: rates, sizes, a channel change
    {TargetFormat::kMPEG1,
     Keys::kFormatMPEG1,
     {kMonoAndStereo, k16BitOnly, k48kHzOnly, k48And96kHz},
     {kRatesMPEG, kSize16, ChannelRule::Never}},
    {TargetFormat::kVCD,
     Keys::kFormatVCD,
     {kNoEntries, kNoEntries, kNoEntries, kNoEntries},
     {kRate44100, kSize16, ChannelRule::Never}},
    {TargetFormat::kMPEG2,
     Keys::kFormatMPEG2,
     {kMonoAndStereo, k16BitOnly, k48kHzOnly, k48And96kHz},
     {kRatesMPEG, kSize16, ChannelRule::Never}},
    {TargetFormat::kSVCD,
     Keys::kFormatSVCD,
     {kNoEntries, kNoEntries, kNoEntries, kNoEntries},
     {kRate44100, kSize16, ChannelRule::Never}},
    {TargetFormat::kDVD,
     Keys::kFormatDVD,
     {kStereoOnly, k16BitOnly, k48kHzOnly, k48kHzOnly},
     {kRate48000, kSize16, ChannelRule::WhenIncomingSizeIs16}},
    {TargetFormat::kH264BluRay,
     Keys::kFormatH264BluRay,
     {kStereoOnly, k16BitOnly, k48kHzOnly, k48kHzOnly},
     {kRate48000, kSize16, ChannelRule::WhenIncomingSizeIs16}},
    {TargetFormat::kH264BluRayAlternate,
     Keys::kFormatH264BluRay,
     {kStereoOnly, k16BitOnly, k48kHzOnly, k48kHzOnly},
     {kRate48000, kSize16, ChannelRule::WhenIncomingSizeIs16}},
    {TargetFormat::kMPEG2BluRay,
     Keys::kFormatMPEG2BluRay,
     {kStereoOnly, k16BitOnly, k48kHzOnly, k48kHzOnly},
     {kRate48000, kSize16, ChannelRule::WhenIncomingSizeIs16}},
    {TargetFormat::kMPEG2BluRayAlternate,
     Keys::kFormatMPEG2BluRay,
     {kStereoOnly, k16BitOnly, k48kHzOnly, k48kHzOnly},
     {kRate48000, kSize16, ChannelRule::WhenIncomingSizeIs16}},
};

// Its number field is not read.
constexpr TargetFormatRow kWithoutRules = {
    0,
    Keys::kFormatMPEG2,
    {kMonoAndStereo, kEverySampleSize, kEverySampleRate, kEverySampleRate},
    {kAnyValue, kAnyValue, ChannelRule::Always}};

// Below one byte per sample the element size of a write would be 0: no whole sample
// could ever be written; above 32 bits no reader decodes integer PCM. Such sizes are
// refused for every format, like rates a header cannot describe.
constexpr std::uint32_t kMinimumSampleSize = 8;
constexpr std::uint32_t kMaximumSampleSize = 32;
constexpr std::uint32_t kMaximumSampleRate = 0x7FFFFFFF;
constexpr std::uint64_t kWaveMaxBytesPerSecond = 0xFFFFFFFF;

bool Admits(std::span<const std::uint32_t> admitted, std::uint32_t value) {
    return admitted.empty() || std::find(admitted.begin(), admitted.end(), value) != admitted.end();
}

bool AdmitsChannelChange(ChannelRule rule, std::uint32_t incomingSampleSize) {
    switch (rule) {
    case ChannelRule::Never: return false;
    case ChannelRule::WhenIncomingSizeIs16: return incomingSampleSize == 16;
    case ChannelRule::Always: return true;
    }
    return false;
}

// A rate the file can describe: readers take the header's rate as a signed 32-bit
// number, and its bytes per second must fit the 32-bit field. A size outside the
// accepted range is left to the size check, which refuses it.
bool RateDescribable(std::uint32_t rate, std::uint32_t channels, std::uint32_t sampleSize) {
    if (rate == 0 || rate > kMaximumSampleRate) return false;
    if (sampleSize < kMinimumSampleSize || sampleSize > kMaximumSampleSize) return true;
    return std::uint64_t{rate} * channels * SampleContainerBytes(sampleSize) <=
           kWaveMaxBytesPerSecond;
}

bool SizeDescribable(std::uint32_t sampleSize) {
    return sampleSize >= kMinimumSampleSize && sampleSize <= kMaximumSampleSize;
}

}  // namespace

const TargetFormatRow& TargetFormatRowFor(std::uint32_t targetFormat) {
    const auto* found = std::find_if(
        std::begin(kRows), std::end(kRows),
        [targetFormat](const TargetFormatRow& row) { return row.number == targetFormat; });
    return found != std::end(kRows) ? *found : kWithoutRules;
}

Admission Admit(const TargetFormatRow& row, const AudioFormat& current,
                const IncomingAudio& incoming) {
    Admission admission{current, Refusal::None, row.nameKey};
    AudioFormat& adopted = admission.format;

    if (!RateDescribable(incoming.rate, incoming.channels, incoming.size) ||
        (incoming.rate != current.sampleRate && !Admits(row.admits.rates, incoming.rate))) {
        admission.refusal = Refusal::SampleRate;
        return admission;
    }
    adopted.sampleRate = incoming.rate;

    if (!SizeDescribable(incoming.size) ||
        (incoming.size != current.sampleSize && !Admits(row.admits.sizes, incoming.size))) {
        admission.refusal = Refusal::SampleSize;
        return admission;
    }
    adopted.sampleSize = incoming.size;

    if (incoming.channels != current.channelCount) {
        if (AdmitsChannelChange(row.admits.channels, incoming.size)) {
            adopted.channelCount = incoming.channels;
        } else {
            admission.refusal = Refusal::Channels;
        }
    }
    return admission;
}

}  // namespace Corvel

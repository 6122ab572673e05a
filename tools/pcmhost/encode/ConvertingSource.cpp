#include "encode/ConvertingSource.h"

#include <algorithm>
#include <cstring>

#include "core/Translation.h"

namespace PcmHost {

namespace {

// Frames per block, of the input and of what it becomes: large enough that the
// per-block work is small beside the samples, small enough that a block's working
// copies stay in the cache. An upsampling block takes fewer input frames, so that its
// output stays as small.
constexpr std::size_t kMaxBlockFrames = 16384;
// Of an input of more channels than two, as many samples as a stereo block holds.
constexpr std::size_t kMaxBlockSamples = 2 * kMaxBlockFrames;

std::string EnglishEncoding(const AudioSource& source) {
    const EnglishTexts english;
    return source.Encoding();
}

// The record of what reading source did, for a file of writtenBits: the rounding of
// floating-point samples to the source's integers, unless a later step rounds them to
// fewer bits, which it tells itself.
ConversionRecord RecordStart(const AudioSource& source, std::uint32_t writtenBits) {
    ConversionRecord record{source.Format(), source.Encoding(), EnglishEncoding(source), {}};
    const std::optional<std::uint32_t> floatBits = source.QuantisedFromBits();
    if (floatBits && writtenBits >= source.Format().bits) {
        record.steps.push_back(
            {ConversionStep::Kind::Quantize, *floatBits, source.Format().bits, {}, false});
    }
    return record;
}

}  // namespace

std::optional<ConversionRecord> UnconvertedRecord(const AudioSource& source) {
    ConversionRecord record = RecordStart(source, source.Format().bits);
    if (record.steps.empty()) return std::nullopt;
    return record;
}

ConvertingSource::ConvertingSource(std::unique_ptr<AudioSource> source, const PcmFormat& target,
                                   const ConversionSettings& settings)
    : input(std::move(source)),
      dithers(settings.dither && target.bits < input->Format().bits),
      quantiser(target.bits, dithers) {
    format = target;
    name = input->Name();
    if (input->Format().channels > 2) {
        const SpeakerLayout speakers = input->Speakers().empty()
                                           ? StandardLayout(input->Format().channels)
                                           : input->Speakers();
        if (speakers.empty()) {
            throw ConversionError(
                TrFormat("cannot downmix {1} channels: the header names no speakers, and {1} "
                         "channels have no "
                         "standard order (3 to 8 have)",
                         {std::to_string(input->Format().channels)}));
        }
        downmix.emplace(speakers, target.channels);
        downmixedLayout = LayoutName(speakers);
    }
    if (target.rate != input->Format().rate) {
        resampler = std::make_unique<Resampler>(input->Format().rate, target.rate, target.channels,
                                                settings.threads >= 3 ? settings.threads - 1 : 1);
    }
    // Packing takes a thread of its own when one is left beside the rate converter's;
    // otherwise a converter with channel threads packs on the last of them.
    const std::uint32_t converterThreads =
        resampler && resampler->ConvertsChannelsApart() ? target.channels : 1;
    if (settings.threads >= converterThreads + 1) packer = std::make_unique<TaskThread>();
}

// The steps as the input and ConvertBlock and Pack apply them: a floating-point
// input's rounding first, then channels, the rate, the sample size; the quantiser's
// rounding of a resampled block to the same size is no step of its own.
ConversionRecord ConvertingSource::Record() const {
    const PcmFormat& from = input->Format();
    ConversionRecord record = RecordStart(*input, format.bits);
    using Kind = ConversionStep::Kind;
    if (from.channels > format.channels) {
        record.steps.push_back(
            {Kind::Downmix, from.channels, format.channels, downmixedLayout, false});
    } else if (from.channels < format.channels) {
        record.steps.push_back({Kind::Upmix, from.channels, format.channels, {}, false});
    }
    if (resampler) record.steps.push_back({Kind::Resample, from.rate, format.rate, {}, false});
    if (from.bits != format.bits) {
        record.steps.push_back({Kind::Requantize, from.bits, format.bits, {}, dithers});
    }
    return record;
}

std::optional<std::uint64_t> ConvertingSource::TotalBytes() const {
    const std::optional<std::uint64_t> inputTotal = input->TotalBytes();
    if (!inputTotal) return std::nullopt;
    const std::uint64_t frames = *inputTotal / input->Format().FrameBytes();
    const std::uint64_t outputFrames =
        resampler ? Resampler::OutputFrames(frames, input->Format().rate, format.rate) : frames;
    return outputFrames * format.FrameBytes();
}

std::size_t ConvertingSource::Read(std::uint8_t* data, std::size_t capacity) {
    const std::size_t wanted = capacity - capacity % format.FrameBytes();
    std::size_t filled = 0;
    while (filled < wanted) {
        if (pendingStart == pending.size() && !Refill(wanted - filled)) break;
        const std::size_t bytes = std::min(wanted - filled, pending.size() - pendingStart);
        if (bytes == 0)
            continue;  // a block that became nothing yet: an empty pending has no storage
        std::memcpy(data + filled, pending.data() + pendingStart, bytes);
        pendingStart += bytes;
        filled += bytes;
    }
    return filled;
}

// With a packer, or channel threads that pack, the blocks go through two stages:
// this thread converts one block while the block before is packed, so a block's bytes
// are ready one call after it was converted.
bool ConvertingSource::Refill(std::size_t wantedBytes) {
    pending.clear();
    pendingStart = 0;
    const bool packsAlongside = !packer && resampler && resampler->ConvertsChannelsApart();
    if (!packer && !packsAlongside) {
        if (!ConvertBlock(wantedBytes, converted)) return false;
        Pack(converted, pending);
        return true;
    }
    const bool hadBlock = !converted.empty();
    if (hadBlock) packing.swap(converted);
    if (packsAlongside) {
        // The channel threads are waited for before this returns or throws.
        const bool more =
            ConvertBlock(wantedBytes, converted,
                         hadBlock ? std::function<void()>([this] { Pack(packing, packed); })
                                  : std::function<void()>());
        if (hadBlock) pending.swap(packed);
        return more || hadBlock;
    }
    if (hadBlock) {
        packer->Start([this] { Pack(packing, packed); });
        packerBusy = true;
    }
    bool more = false;
    try {
        more = ConvertBlock(wantedBytes, converted);
    } catch (...) {
        // The packer's block and bytes must outlive its task.
        if (packerBusy) {
            packerBusy = false;
            try {
                packer->Wait();
            } catch (...) {
            }
        }
        throw;
    }
    if (packerBusy) {
        packer->Wait();
        packerBusy = false;
        pending.swap(packed);
    }
    return more || hadBlock;
}

bool ConvertingSource::ConvertBlock(std::size_t wantedBytes, std::vector<double>& into,
                                    const std::function<void()>& alongside) {
    into.clear();
    if (inputEnded) {
        if (alongside) alongside();
        return false;
    }
    const PcmFormat& from = input->Format();
    // About as many input frames as the wanted output needs, and no more than make a
    // block of output.
    const double ratio = static_cast<double>(from.rate) / format.rate;
    const auto wantedFrames =
        static_cast<std::size_t>(static_cast<double>(wantedBytes / format.FrameBytes()) * ratio) +
        1;
    const auto blockFrames = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(kMaxBlockFrames) * std::min(1.0, ratio)));
    const std::size_t frames =
        std::min({wantedFrames, blockFrames,
                  std::max<std::size_t>(1, kMaxBlockSamples / std::max(from.channels, 2u))});
    // The rate converter's channel threads may still be unpacking the block before.
    inputTurn ^= 1;
    std::vector<std::uint8_t>& inputBytes = inputBlocks[inputTurn];
    inputBytes.resize(frames * from.FrameBytes());
    std::size_t got = 0;
    try {
        got = input->Read(inputBytes.data(), inputBytes.size());
    } catch (...) {
        if (alongside) alongside();
        throw;
    }
    if (got == 0) {
        inputEnded = true;
        if (resampler) {
            resampler->Flush(into, alongside);
        } else if (alongside) {
            alongside();
        }
        return !into.empty();
    }
    const std::size_t gotFrames = got / from.FrameBytes();
    const bool mixes = from.channels != format.channels;
    if (resampler && !mixes) {
        resampler->ProcessPacked(inputBytes.data(), from.bits, gotFrames, into, alongside);
        return true;
    }
    std::vector<double>& samples = mixes || resampler ? unpacked : into;
    samples.resize(gotFrames * from.channels);
    UnpackSamples(inputBytes.data(), samples.size(), from.bits, samples.data());
    const double* toResample = samples.data();
    if (mixes) {
        std::vector<double>& target = resampler ? mixed : into;
        target.resize(gotFrames * format.channels);
        if (downmix) {
            downmix->Apply(samples.data(), gotFrames, target.data());
        } else {
            MixChannels(samples.data(), gotFrames, from.channels, format.channels, target.data());
        }
        toResample = target.data();
    }
    if (resampler) {
        resampler->Process(toResample, gotFrames, into, alongside);
    } else if (alongside) {
        alongside();
    }
    return true;
}

void ConvertingSource::Pack(const std::vector<double>& samples, std::vector<std::uint8_t>& bytes) {
    bytes.resize(samples.size() * (format.bits / 8));
    quantiser.Pack(samples.data(), samples.size(), bytes.data());
    clipped.store(quantiser.ClippedSamples(), std::memory_order_relaxed);
}

}  // namespace PcmHost

#include "encode/FormatFit.h"
#include "core/Translation.h"

#include <algorithm>

namespace PcmHost {

// Here rather than beside the sources: every host of the kit fits to these sizes.
bool IsSupportedSampleSize(std::uint32_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::optional<std::uint32_t> NearestOffered(std::uint32_t wanted,
                                            const std::vector<std::uint32_t>& offered) {
    std::optional<std::uint32_t> best;
    const auto distance = [wanted](std::uint32_t value) {
        return value > wanted ? value - wanted : wanted - value;
    };
    for (const std::uint32_t value : offered) {
        if (!best || distance(value) < distance(*best) ||
            (distance(value) == distance(*best) && value > *best)) {
            best = value;
        }
    }
    return best;
}

namespace {

std::vector<std::uint32_t> DeliverableSizes(const std::vector<std::uint32_t>& sizes) {
    std::vector<std::uint32_t> deliverable;
    std::copy_if(sizes.begin(), sizes.end(), std::back_inserter(deliverable),
                 [](std::uint32_t bits) { return IsSupportedSampleSize(bits); });
    return deliverable;
}

// The channel counts that a WAV of this host can hold.
std::vector<std::uint32_t> DeliverableChannels(const std::vector<std::uint32_t>& channels) {
    std::vector<std::uint32_t> deliverable;
    std::copy_if(channels.begin(), channels.end(), std::back_inserter(deliverable),
                 [](std::uint32_t count) { return count == 1 || count == 2; });
    return deliverable;
}

// The requested value alone, or the offered ones nearest to wanted first.
std::vector<std::uint32_t> Ranked(std::optional<std::uint32_t> requested, std::uint32_t wanted,
                                  std::vector<std::uint32_t> offered) {
    if (requested) return {*requested};
    std::vector<std::uint32_t> ranked;
    while (const std::optional<std::uint32_t> nearest = NearestOffered(wanted, offered)) {
        ranked.push_back(*nearest);
        offered.erase(std::find(offered.begin(), offered.end(), *nearest));
    }
    return ranked;
}

}  // namespace

FitCandidates RankFits(const PcmFormat& input, const OfferedFormats& offered,
                       const RequestedFormat& requested) {
    const std::vector<std::uint32_t> rates =
        Ranked(requested.rate, input.rate, offered.rates.values);
    const std::vector<std::uint32_t> sizes =
        Ranked(requested.bits, input.bits, DeliverableSizes(offered.sizes.values));
    const std::vector<std::uint32_t> channels =
        Ranked(requested.channels, input.channels, DeliverableChannels(offered.channels.values));
    if (rates.empty()) return {{}, Tr("the codec offers no sample rate")};
    if (sizes.empty()) return {{}, Tr("the codec offers no sample size")};
    if (channels.empty()) return {{}, Tr("the codec offers no channel layout")};
    FitCandidates candidates;
    for (const std::uint32_t rate : rates) {
        for (const std::uint32_t bits : sizes) {
            for (const std::uint32_t count : channels)
                candidates.layouts.push_back({rate, bits, count});
        }
    }
    return candidates;
}

FitChoice ChooseFit(const PcmFormat& input, const OfferedFormats& offered,
                    const RequestedFormat& requested) {
    FitCandidates candidates = RankFits(input, offered, requested);
    if (candidates.layouts.empty()) return {std::nullopt, std::move(candidates.problem)};
    return {candidates.layouts.front(), {}};
}

std::string DescribeOffered(const OfferedFormats& offered) {
    const std::pair<const char*, const OfferedValues*> settings[] = {
        {Tr("channels"), &offered.channels},
        {Tr("sample size"), &offered.sizes},
        {Tr("sample rate"), &offered.rates}};
    std::string text;
    for (const auto& [what, setting] : settings) {
        if (!text.empty()) text += "; ";
        std::string entries;
        for (const std::string& entry : setting->texts) {
            if (!entries.empty()) entries += ", ";
            entries += entry;
        }
        text += std::string(what) + " " + (entries.empty() ? std::string(Tr("(none)")) : entries);
    }
    return text;
}

std::string DescribeFormat(const PcmFormat& format) {
    return DescribeSource(format, TrFormat("{1}-bit", {std::to_string(format.bits)}));
}

std::string DescribeSource(const PcmFormat& format, const std::string& encoding) {
    const std::string channels = format.channels == 1 ? std::string(Tr("mono"))
                                 : format.channels == 2
                                     ? std::string(Tr("stereo"))
                                     : TrFormat("{1} channels", {std::to_string(format.channels)});
    return TrFormat("{1} Hz, {2}, {3}", {std::to_string(format.rate), encoding, channels});
}

std::string DescribeConversion(const ConversionRecord& record) {
    std::string text =
        TrFormat("; converted from {1} (", {DescribeSource(record.from, record.encoding)});
    for (std::size_t index = 0; index < record.steps.size(); ++index) {
        const ConversionStep& step = record.steps[index];
        std::string said;
        switch (step.kind) {
        case ConversionStep::Kind::Quantize: said = Tr("quantised"); break;
        case ConversionStep::Kind::Downmix:
            said = step.layout.empty() ? std::string(Tr("downmixed"))
                                       : TrFormat("downmixed from {1}", {step.layout});
            break;
        case ConversionStep::Kind::Upmix: said = Tr("duplicated to both channels"); break;
        case ConversionStep::Kind::Resample: said = Tr("resampled"); break;
        case ConversionStep::Kind::Requantize:
            said = step.to > step.from ? Tr("widened")
                   : step.dither       ? Tr("dithered")
                                       : Tr("rounded");
            break;
        }
        text += (index == 0 ? "" : ", ") + said;
    }
    return text + ")";
}

}  // namespace PcmHost

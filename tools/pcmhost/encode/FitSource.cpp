// Fitting the source to the target format before the codec sees it, and what the
// format allows when the codec refuses the audio. What a format allows comes from the
// codec itself: the option lists of its settings for that format.
#include <vector>

#include "core/PluginSession.h"
#include "encode/CodecOffers.h"
#include "encode/EncodeJob.h"
#include "encode/OutputFile.h"
#include "core/Translation.h"

namespace PcmHost {

namespace {

bool SameLayout(const PcmFormat& a, const PcmFormat& b) {
    return a.rate == b.rate && a.bits == b.bits && a.channels == b.channels;
}

bool RequestsAnything(const RequestedFormat& requested) {
    return requested.rate || requested.bits || requested.channels;
}

// The input's layout with the requested settings in place of its own.
PcmFormat WithRequests(PcmFormat format, const RequestedFormat& requested) {
    if (requested.rate) format.rate = *requested.rate;
    if (requested.bits) format.bits = *requested.bits;
    if (requested.channels) format.channels = *requested.channels;
    return format;
}

}  // namespace

bool EncodeJob::FitSource() {
    if (!plan.fit && !RequestsAnything(plan.requested)) return true;
    const PcmFormat input = source->Format();
    PcmFormat target = WithRequests(input, plan.requested);
    if (plan.fit) {
        const std::optional<PcmFormat> chosen = ChooseAcceptedFit(input);
        if (!chosen) return false;
        target = *chosen;
    }
    // Audio that already fits reaches the codec byte for byte.
    if (SameLayout(input, target)) return true;
    try {
        auto converting = std::make_unique<ConvertingSource>(std::move(source), target,
                                                             ConversionSettings{plan.dither});
        conversion = converting.get();
        source = std::move(converting);
    } catch (const ConversionError& error) {
        PrintError(error.what());
        return false;
    }
    if (const auto total = source->TotalBytes(); total && *total > kMaxDataBytes) {
        PrintError(source->Name() + " becomes " + std::to_string(*total) +
                   " bytes of audio, more than a WAV header can describe");
        return false;
    }
    return true;
}

// The nearest offered layout that the codec also accepts: its option lists and its
// rules need not agree (a list may offer a rate or a channel change that a session
// refuses), so each candidate, nearest first, is put to a codec of its own.
std::optional<PcmFormat> EncodeJob::ChooseAcceptedFit(const PcmFormat& input) {
    const FitCandidates candidates =
        RankFits(input, ReadCodecOffers(session), plan.requested);
    if (candidates.layouts.empty()) {
        PrintError("--fit: " + candidates.problem + " for " + format.name +
                   "; name what to convert to with --rate, --bits and --channels");
        return std::nullopt;
    }
    for (const PcmFormat& layout : candidates.layouts) {
        if (CodecAcceptsLayout(session, format, layout)) return layout;
    }
    PrintError("--fit: the codec accepts none of the layouts it offers for " +
               std::string(format.name) + " near " + DescribeFormat(input) +
               "; name what to convert to with --rate, --bits and --channels");
    return std::nullopt;
}

std::string EncodeJob::ExplainRefusal(bool withoutRules) {
    if (plan.fit) {
        return "the codec refused " + DescribeFormat(source->Format()) +
               ", which its option lists for " + format.name +
               " offer; choose another with --rate, --bits and --channels";
    }
    const OfferedFormats offered = ReadCodecOffers(session);
    const bool offersNothing = offered.channels.values.empty() && offered.sizes.values.empty() &&
                               offered.rates.values.empty();
    if (offersNothing) {
        return std::string("the codec offers no settings for ") + format.name +
               "; it accepts only the rate, size and channels of the format's own rules";
    }
    return withoutRules
               ? TrFormat("it allows {1}; --fit converts the input to them", {DescribeOffered(offered)})
               : TrFormat("{1} allows {2}; --fit converts the input to them",
                          {format.name, DescribeOffered(offered)});
}

void EncodeJob::NoteClippedSamples() {
    if (conversion == nullptr || conversion->ClippedSamples() == 0) return;
    console.Warn(std::to_string(conversion->ClippedSamples()) +
                 " samples lay beyond full scale after conversion and were clipped");
}

std::string EncodeJob::ConversionSummary() const {
    if (conversion == nullptr) return {};
    const PcmFormat& from = conversion->InputFormat();
    const PcmFormat& to = source->Format();
    std::vector<const char*> steps;
    if (from.channels > to.channels) steps.push_back(Tr("downmixed"));
    if (from.channels < to.channels) steps.push_back(Tr("duplicated to both channels"));
    if (conversion->Resamples()) steps.push_back(Tr("resampled"));
    if (from.bits > to.bits) steps.push_back(conversion->Dithers() ? Tr("dithered") : Tr("rounded"));
    if (from.bits < to.bits) steps.push_back(Tr("widened"));
    std::string text = TrFormat("; converted from {1} (", {DescribeFormat(from)});
    for (std::size_t index = 0; index < steps.size(); ++index) {
        text += (index == 0 ? "" : ", ") + std::string(steps[index]);
    }
    return text + ")";
}

}  // namespace PcmHost

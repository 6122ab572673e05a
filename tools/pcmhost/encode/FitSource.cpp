// Fitting the source to the target format before the codec sees it, and what the
// format allows when the codec refuses the audio. What a format allows comes from the
// codec itself: the option lists of its settings for that format.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/PluginSession.h"
#include "encode/CodecOffers.h"
#include "encode/Downmix.h"
#include "encode/EncodeJob.h"
#include "encode/OutputFile.h"
#include "core/Translation.h"
#include "encode/PipelinedSource.h"

namespace PcmHost {

namespace {

bool SameLayout(const PcmFormat& a, const PcmFormat& b) {
    return a.rate == b.rate && a.bits == b.bits && a.channels == b.channels;
}

// The input's layout with the requested settings in place of its own.
PcmFormat WithRequests(PcmFormat format, const RequestedFormat& requested) {
    if (requested.rate) format.rate = *requested.rate;
    if (requested.bits) format.bits = *requested.bits;
    if (requested.channels) format.channels = *requested.channels;
    return format;
}

// " (5.1)": the layout of a surround source, when it has one.
std::string DescribeLayout(const AudioSource& source) {
    const SpeakerLayout speakers =
        source.Speakers().empty() ? StandardLayout(source.Format().channels) : source.Speakers();
    return speakers.empty() ? std::string() : " (" + LayoutName(speakers) + ")";
}

// The cores this job may keep busy: those it may run on, shared among the jobs that
// encode at once.
std::size_t ThreadShare(std::size_t workers) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    const auto usable = static_cast<std::size_t>(std::max(cores, 1));
    return std::max<std::size_t>(1, usable / std::max<std::size_t>(workers, 1));
}

// Reading ahead on a thread of its own suits a decoded regular file: its reads end,
// and without one to block on an interrupt needs no way to reach them.
bool ReadsAheadSafely(const std::string& input, const AudioSource& source) {
    struct stat status {};
    return source.Decoded() && !input.empty() && input != "-" &&
           stat(input.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// What the thread that reads ahead of the codec holds: two blocks, one it fills while
// the codec takes the other, each at least this large (or one codec buffer).
constexpr std::size_t kReadAheadBlockBytes = 256 * 1024;
// Bytes per read of the decoding thread, when it is a stage of its own.
constexpr std::size_t kDecodeReadBytes = 64 * 1024;
// The codec's buffers above this many bytes are not read ahead: a few of them would
// weigh more than the job itself.
constexpr std::size_t kMaxReadAheadBuffer = 4 * 1024 * 1024;

}  // namespace

std::optional<EncodeJob::FittedSource> EncodeJob::FitSource(std::unique_ptr<AudioSource> source) {
    const std::size_t threads = ThreadShare(plan.workers);
    const bool readsAhead = threads >= 2 && options.bufferBytes <= kMaxReadAheadBuffer &&
                            ReadsAheadSafely(options.input, *source);
    const ConvertingSource* conversion = nullptr;
    const auto readAhead = [&] {
        if (readsAhead) {
            source = std::make_unique<PipelinedSource>(std::move(source), options.bufferBytes,
                                                       kReadAheadBlockBytes, 2);
        }
        return FittedSource{std::move(source), conversion};
    };
    const PcmFormat input = source->Format();
    PcmFormat target = WithRequests(input, plan.requested);
    if (plan.fit) {
        const std::optional<PcmFormat> chosen = ChooseAcceptedFit(input);
        if (!chosen) return std::nullopt;
        target = *chosen;
    }
    // The codec takes mono and stereo only: more channels reach it downmixed, when asked.
    if (target.channels > 2) {
        PrintError(
            TrFormat("the input has {1} channels{2}; the codec takes mono or stereo: --channels 2 "
                     "or 1, or --fit, downmixes it",
                     {std::to_string(input.channels), DescribeLayout(*source)}));
        return std::nullopt;
    }
    // Audio that already fits reaches the codec byte for byte.
    if (SameLayout(input, target)) return readAhead();
    // With threads to spare, decoding is a stage of its own, and the conversion takes
    // what is left beside it and the codec's thread (ConversionSettings).
    const bool decodesApart = readsAhead && threads >= 3;
    if (decodesApart)
        source = std::make_unique<PipelinedSource>(std::move(source), kDecodeReadBytes);
    const std::size_t stagesBeside = readsAhead ? 1 + (decodesApart ? 1 : 0) : 0;
    const auto conversionThreads = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, threads - std::min(threads, stagesBeside)));
    try {
        auto converting = std::make_unique<ConvertingSource>(
            std::move(source), target, ConversionSettings{plan.dither, conversionThreads});
        conversion = converting.get();
        source = std::move(converting);
    } catch (const ConversionError& error) {
        PrintError(error.what());
        return std::nullopt;
    }
    if (const auto total = source->TotalBytes(); total && *total > kMaxDataBytes) {
        PrintError(TrFormat("{1} becomes {2} bytes of audio, more than a WAV header can describe",
                            {source->Name(), std::to_string(*total)}));
        return std::nullopt;
    }
    return readAhead();
}

// The nearest offered layout that the codec also accepts: its option lists and its
// rules need not agree (a list may offer a rate or a channel change that a session
// refuses), so each candidate, nearest first, is put to a codec of its own.
std::optional<PcmFormat> EncodeJob::ChooseAcceptedFit(const PcmFormat& input) {
    const FitCandidates candidates = RankFits(input, ReadCodecOffers(session), plan.requested);
    if (candidates.layouts.empty()) {
        PrintError(
            TrFormat("--fit: {1} for {2}; name what to convert to with --rate, --bits and "
                     "--channels",
                     {candidates.problem, format.name}));
        return std::nullopt;
    }
    for (const PcmFormat& layout : candidates.layouts) {
        if (CodecAcceptsLayout(session, format, layout)) return layout;
    }
    PrintError(
        TrFormat("--fit: the codec accepts none of the layouts it offers for {1} near {2}; "
                 "name what to convert to with --rate, --bits and --channels",
                 {format.name, DescribeFormat(input)}));
    return std::nullopt;
}

std::string EncodeJob::ExplainRefusal(const PcmFormat& audio, bool withoutRules) {
    if (plan.fit) {
        return TrFormat(
            "the codec refused {1}, which its option lists for {2} offer; choose "
            "another with --rate, --bits and --channels",
            {DescribeFormat(audio), format.name});
    }
    const OfferedFormats offered = ReadCodecOffers(session);
    const bool offersNothing = offered.channels.values.empty() && offered.sizes.values.empty() &&
                               offered.rates.values.empty();
    if (offersNothing) {
        return TrFormat(
            "the codec offers no settings for {1}; it accepts only the rate, size and "
            "channels of the format's own rules",
            {format.name});
    }
    return withoutRules ? TrFormat("it allows {1}; --fit converts the input to them",
                                   {DescribeOffered(offered)})
                        : TrFormat("{1} allows {2}; --fit converts the input to them",
                                   {format.name, DescribeOffered(offered)});
}

void EncodeJob::NoteClippedSamples(const ConvertingSource* conversion) {
    if (conversion == nullptr || conversion->ClippedSamples() == 0) return;
    console.Warn(TrPlural("{1} sample lay beyond full scale after conversion and was clipped",
                          "{1} samples lay beyond full scale after conversion and were clipped",
                          conversion->ClippedSamples(),
                          {std::to_string(conversion->ClippedSamples())}));
}

std::optional<ConversionRecord> EncodeJob::ConversionOf(const FittedSource& fitted) {
    if (fitted.conversion != nullptr) return fitted.conversion->Record();
    return UnconvertedRecord(*fitted.audio);
}

std::string EncodeJob::ConversionSummary(const FittedSource& fitted) {
    const std::optional<ConversionRecord> record = ConversionOf(fitted);
    return record ? DescribeConversion(*record) : std::string();
}

}  // namespace PcmHost

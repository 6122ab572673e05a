#include "encode/FormatFit.h"

#include <algorithm>

namespace PcmHost {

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

}  // namespace

FitChoice ChooseFit(const PcmFormat& input, const OfferedFormats& offered,
                    const RequestedFormat& requested) {
    struct Setting {
        const char* what;
        std::optional<std::uint32_t> requested;
        std::uint32_t inputValue;
        std::vector<std::uint32_t> candidates;
        std::uint32_t PcmFormat::*field;
    };
    const Setting settings[] = {
        {"sample rate", requested.rate, input.rate, offered.rates.values, &PcmFormat::rate},
        {"sample size", requested.bits, input.bits, DeliverableSizes(offered.sizes.values),
         &PcmFormat::bits},
        {"channel layout", requested.channels, input.channels,
         DeliverableChannels(offered.channels.values), &PcmFormat::channels},
    };
    PcmFormat chosen;
    for (const Setting& setting : settings) {
        const std::optional<std::uint32_t> value =
            setting.requested ? setting.requested : NearestOffered(setting.inputValue, setting.candidates);
        if (!value) return {std::nullopt, std::string("the codec offers no ") + setting.what};
        chosen.*setting.field = *value;
    }
    return {chosen, {}};
}

std::string DescribeOffered(const OfferedFormats& offered) {
    const std::pair<const char*, const OfferedValues*> settings[] = {
        {"channels", &offered.channels}, {"sample size", &offered.sizes}, {"sample rate", &offered.rates}};
    std::string text;
    for (const auto& [what, setting] : settings) {
        if (!text.empty()) text += "; ";
        std::string entries;
        for (const std::string& entry : setting->texts) {
            if (!entries.empty()) entries += ", ";
            entries += entry;
        }
        text += std::string(what) + " " + (entries.empty() ? std::string("(none)") : entries);
    }
    return text;
}

std::string DescribeFormat(const PcmFormat& format) {
    return std::to_string(format.rate) + " Hz, " + std::to_string(format.bits) + "-bit, " +
           (format.channels == 1 ? "mono" : "stereo");
}

}  // namespace PcmHost

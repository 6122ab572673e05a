#include "encode/InputDeclaration.h"

namespace PcmHost {

using Corvel::VResult;

namespace {

// The input description's setters, in the order a host calls them.
struct InputStep {
    const char* operation;
    VResult (*call)(Corvel::IVInputProperties&, const PcmFormat&);
};
constexpr InputStep kInputSteps[] = {
    {"SetSamplesPerSecond",
     [](Corvel::IVInputProperties& in, const PcmFormat& f) {
         return in.SetSamplesPerSecond(static_cast<std::int32_t>(f.rate));
     }},
    {"SetChannelType",
     [](Corvel::IVInputProperties& in, const PcmFormat& f) {
         return in.SetChannelType(f.channels == 1 ? Corvel::kChannelTypeMono
                                                  : Corvel::kChannelTypeStereo);
     }},
    {"SetChannelCount", [](Corvel::IVInputProperties& in,
                           const PcmFormat& f) { return in.SetChannelCount(f.channels); }},
    {"SetBitsPerSample",
     [](Corvel::IVInputProperties& in, const PcmFormat& f) {
         return in.SetBitsPerSample(static_cast<std::int32_t>(f.bits));
     }},
    {"SetEncodingType",
     [](Corvel::IVInputProperties& in, const PcmFormat&) {
         return in.SetEncodingType(Corvel::enumVAudioTypePCM);
     }},
    {"SetInputType",
     [](Corvel::IVInputProperties& in, const PcmFormat&) {
         return in.SetInputType(Corvel::audioInputInterleaved);
     }},
};

}  // namespace

DeclarationResult DeclareInput(Corvel::IVInputProperties& input, const PcmFormat& format) {
    for (const InputStep& step : kInputSteps) {
        const VResult result = step.call(input, format);
        if (result != Corvel::kVResultOK) return {result, step.operation};
    }
    return {};
}

}  // namespace PcmHost

#include "gstreamer/SinkSession.h"

#include "core/HostText.h"
#include "corvel/IVHostContext.h"
#include "corvel/IVInputProperties.h"
#include "encode/CodecSettings.h"
#include "encode/InputDeclaration.h"
#include "orxfoundation/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace PcmAudioSink {

using Corvel::VResult;

namespace {

std::string HexCode(VResult code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, code);
    return text;
}

}  // namespace

SinkSession::~SinkSession() { Abandon(); }

std::string SinkSession::Open(const std::string& modulePath, const std::string& catalogueDirectory,
                              const TargetFormatEntry& format, LogPrinter printer) {
    host = std::make_unique<Corvel::Runtime::ReferenceHost>();
    const std::string language = Corvel::Runtime::LocaleLanguage();
    std::string catalogueProblem;
    if (!language.empty() && host->stringService &&
        Corvel::Runtime::LoadLanguageCatalogue(*host->stringService, catalogueDirectory, language,
                                               &catalogueProblem) ==
            Corvel::Runtime::CatalogueLoad::Refused) {
        // The texts stay in English; the log says why.
        Corvel::Runtime::EncodeLogSink::Line line{
            Corvel::kLogSeverityWarning,
            0,
            false,
            {},
            Corvel::Runtime::ToUTF16("catalogue not loaded, the texts stay in English: " +
                                     catalogueProblem)};
        printer(line);
    }
    std::string failure = PcmHost::EnterModule(modulePath, *host, &module, &iterator);
    if (!failure.empty()) return failure;

    std::size_t mark = ReportMark();
    Corvel::VPtr<Corvel::IVCodecInfo> created;
    VResult result = iterator->CreateCodec(0, created.Put());
    if (result != Corvel::kVResultOK || !created) {
        return FailureText("the module " + modulePath + " refused: CreateCodec failed", result,
                           mark);
    }
    // Asked for, not cast: only the codec knows that its main pointer serves both.
    mark = ReportMark();
    result = created->QueryInterface(Corvel::IVCodecInfo2::iid, codec.PutVoid());
    if (result != Corvel::kVResultOK || !codec) {
        codec.Reset();
        return FailureText("the codec refused QueryInterface(IVCodecInfo2)", result, mark);
    }
    host->logSink->SetRecording(false);
    host->logSink->SetPrinter(std::move(printer));
    mark = ReportMark();
    result = codec->SetLogSink(host->logSink.Get());
    if (result != Corvel::kVResultOK) return FailureText("SetLogSink failed", result, mark);
    logShown = true;
    // Applied, so that the codec's own callback takes the format and rebuilds its
    // option lists.
    mark = ReportMark();
    result = host->hostContext->SetTargetFormat(format.number, Corvel::kPropertyChangeApply);
    if (result != Corvel::kVResultOK) {
        return FailureText(std::string("setting the target format ") + format.alias + " failed",
                           result, mark);
    }
    return {};
}

void SinkSession::ShowLog(bool shown) {
    if (!codec || shown == logShown) return;
    // A sink the codec refuses stays as it was; the log is no part of the file.
    if (codec->SetLogSink(shown ? host->logSink.Get() : nullptr) == Corvel::kVResultOK)
        logShown = shown;
}

PcmHost::OfferedFormats SinkSession::Offers() {
    return codec ? PcmHost::ReadCodecOffers(*codec) : PcmHost::OfferedFormats{};
}

std::string SinkSession::PrepareOutput(const std::string& location, bool exactPath,
                                       const std::atomic<bool>* cancelled) {
    if (location.empty()) return "no location is set: the sink has no file to write";
    destination = location;
    // The sink has no input whose name a folder could receive; the codec's rule would
    // write a hidden ".wav" into it.
    if (location.back() == '/') return "cannot write " + location + ": " + std::strerror(EISDIR);
    if (!exactPath) {
        Corvel::UTF16String path;
        if (Corvel::StringUtils::UTF8ToUTF16(location, &path) != Corvel::kVResultOK) {
            return "the location " + location + " is not valid UTF-8";
        }
        const std::size_t mark = ReportMark();
        const VResult result = codec->SetOutputPath(path.c_str());
        if (result != Corvel::kVResultOK) return FailureText("SetOutputPath failed", result, mark);
        // The codec may have changed the extension: the result is named as it answers.
        destination = PcmHost::ReadText([this](Corvel::UTF16Char* buffer, std::uint32_t* length) {
            return codec->GetOutputPath(buffer, length);
        });
        if (destination.empty()) return "the codec reports no output path after it was set";
    }
    std::string problem;
    // A sink replaces what is at its location, as filesink does; here only once the
    // new file is complete.
    output = PcmHost::OutputFile::Prepare(destination, true, &problem, cancelled);
    if (!output) return problem;
    return HandOverOutputPath(output->CodecPath(), exactPath);
}

// The codec writes the temporary file; with exact-path through the MPEG writer's facade,
// which keeps the name as given; SetOutputPath keeps it too, since it ends in .wav.
std::string SinkSession::HandOverOutputPath(const std::string& name, bool exactPath) {
    Corvel::UTF16String path;
    if (Corvel::StringUtils::UTF8ToUTF16(name, &path) != Corvel::kVResultOK) {
        return "the output name " + name + " is not valid UTF-8";
    }
    std::size_t mark = ReportMark();
    if (!exactPath) {
        const VResult result = codec->SetOutputPath(path.c_str());
        if (result != Corvel::kVResultOK) return FailureText("SetOutputPath failed", result, mark);
    } else {
        VResult result =
            codec->QueryInterface(Corvel::IVMPEGAdvancedAudioCodec::iid, advanced.PutVoid());
        if (result != Corvel::kVResultOK || !advanced) {
            advanced.Reset();
            return FailureText("QueryInterface(IVMPEGAdvancedAudioCodec) failed", result, mark);
        }
        mark = ReportMark();
        result = advanced->SetOutputPathOverride(path.c_str());
        if (result != Corvel::kVResultOK)
            return FailureText("SetOutputPathOverride failed", result, mark);
    }
    const std::string answered =
        PcmHost::ReadText([this](Corvel::UTF16Char* buffer, std::uint32_t* length) {
            return codec->GetOutputPath(buffer, length);
        });
    if (answered != name) return "the codec would write " + answered + " instead of " + name;
    return {};
}

std::string SinkSession::Start(const PcmHost::PcmFormat& format) {
    std::size_t mark = ReportMark();
    Corvel::VPtr<Corvel::IVInputProperties> input;
    VResult result = codec->GetInputProperties(0, 0, input.Put());
    if (result != Corvel::kVResultOK || !input)
        return FailureText("GetInputProperties failed", result, mark);
    mark = ReportMark();
    const PcmHost::DeclarationResult declared = PcmHost::DeclareInput(*input, format);
    if (declared.result != Corvel::kVResultOK) {
        return FailureText(std::string(declared.failedOperation) + " failed", declared.result,
                           mark);
    }
    mark = ReportMark();
    result = codec->StartEncoding();
    if (result != Corvel::kVResultOK) {
        std::string line = FailureText("StartEncoding failed", result, mark);
        if (result == Corvel::kVResultFormatNotAllowed) {
            line += "; the format allows " + PcmHost::DescribeOffered(Offers());
        }
        return line;
    }
    layout = format;
    started = true;
    // A call that succeeds reports nothing, so one mark taken here shows a failing
    // EncodeSamples' reports, and the error service's lock stays out of the per-buffer path.
    encodeMark = ReportMark();
    // The codec holds the file open now; a streamed output's temporary file needs no
    // name any more.
    output->Unname();
    return {};
}

std::string SinkSession::Encode(const std::uint8_t* data, std::size_t bytes) {
    const std::uint64_t maxData =
        PcmHost::kMaxDataBytes - PcmHost::kMaxDataBytes % layout.FrameBytes();
    if (delivered + bytes > maxData) {
        // A file cut at the limit would pass for the whole stream.
        return "the stream is longer than a WAV file can describe (" + std::to_string(maxData) +
               " data bytes); " + destination + " was left as it was";
    }
    // A count is 32 bits: a larger buffer goes in whole frames of at most 1 GiB.
    const std::size_t frameBytes = layout.FrameBytes();
    const std::size_t largest = (std::size_t{1} << 30) - (std::size_t{1} << 30) % frameBytes;
    while (bytes > 0) {
        const std::size_t part = std::min(bytes, largest);
        const void* buffers[1] = {data};
        const auto count = static_cast<std::uint32_t>(part);
        const VResult result = codec->EncodeSamples(0, 0, buffers, &count);
        if (result != Corvel::kVResultOK) {
            return FailureText("EncodeSamples failed", result, encodeMark) + WriteFailureCause() +
                   "; " + destination + " was left as it was";
        }
        delivered += part;
        data += part;
        bytes -= part;
    }
    return {};
}

std::string SinkSession::Finish(PcmHost::WaveFileFacts* facts) {
    started = false;
    const std::size_t mark = ReportMark();
    const VResult ended = codec->EndEncoding();
    if (ended != Corvel::kVResultOK) {
        return FailureText("EndEncoding failed", ended, mark) + WriteFailureCause() + "; " +
               destination + " was left as it was";
    }
    const std::string problem = PcmHost::CheckWrittenWave(
        output->ReadBackPath(),
        PcmHost::ExpectedWave{layout.channels, layout.rate, layout.bits, delivered}, facts);
    if (!problem.empty()) {
        return "the written file " + output->CodecPath() + " is not complete: " + problem +
               WriteFailureCause() + "; " + destination + " was left as it was";
    }
    // A pipeline's audio cannot be produced again: were the name taken meanwhile, the
    // finished file would stay beside it under its temporary name.
    return output->Commit(false, true);
}

void SinkSession::Abandon() {
    if (started) {
        started = false;
        codec->EndEncoding();
    }
    output.reset();
}

std::size_t SinkSession::ReportMark() const {
    return host && host->errorService ? host->errorService->Reports().size() : 0;
}

std::string SinkSession::FailureText(const std::string& what, VResult code,
                                     std::size_t mark) const {
    std::string line = what + " (" + HexCode(code) + ")";
    const std::string message =
        PcmHost::NewestReportMessage(host ? host->errorService.Get() : nullptr, mark);
    if (!message.empty()) line += ": " + message;
    return line;
}

std::string SinkSession::WriteFailureCause() {
    const std::string cause = output ? output->WriteFailureCause() : std::string();
    return cause.empty() ? std::string() : "; writing " + output->CodecPath() + ": " + cause;
}

}  // namespace PcmAudioSink

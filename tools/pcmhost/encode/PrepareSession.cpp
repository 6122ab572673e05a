// The steps before the first sample: the codec's log sink, the target format, the
// input description and the output path, then StartEncoding.
#include "core/HostText.h"
#include "corvel/IVInputProperties.h"
#include "encode/EncodeJob.h"
#include "encode/InputDeclaration.h"
#include "encode/OutputFile.h"
#include "orxfoundation/StringUtils.h"

namespace PcmHost {

using Corvel::VPtr;
using Corvel::VResult;

bool EncodeJob::PrepareSession() {
    return SetLogSink() && session.ApplyTargetFormat(format) && FitSource() && DescribeInput() &&
           SetOutput();
}

bool EncodeJob::SetLogSink() {
    const std::size_t mark = session.ReportMark();
    const VResult result = session.Codec().SetLogSink(session.Host().logSink.Get());
    if (result != Corvel::kVResultOK) {
        session.PrintCallFailure("SetLogSink", result, mark);
        return false;
    }
    return true;
}

bool EncodeJob::DescribeInput() {
    std::size_t mark = session.ReportMark();
    VPtr<Corvel::IVInputProperties> input;
    VResult result = session.Codec().GetInputProperties(0, 0, input.Put());
    if (result != Corvel::kVResultOK || !input) {
        session.PrintCallFailure("GetInputProperties", result, mark);
        return false;
    }
    mark = session.ReportMark();
    const DeclarationResult declared = DeclareInput(*input, source->Format());
    if (declared.result != Corvel::kVResultOK) {
        session.PrintCallFailure(declared.failedOperation, declared.result, mark);
        return false;
    }
    return true;
}

bool EncodeJob::SetOutput() {
    Corvel::UTF16String path;
    if (Corvel::StringUtils::UTF8ToUTF16(plan.output, &path) != Corvel::kVResultOK) {
        PrintError("the output name " + plan.output + " is not valid UTF-8");
        return false;
    }
    if (!HandOverOutputPath(path)) return false;
    // SetOutputPath may have changed the extension: what the codec will open is what
    // it answers now.
    Corvel::IVCodecInfo2& codec = session.Codec();
    writtenPath = ReadText([&codec](Corvel::UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetOutputPath(buffer, length);
    });
    if (writtenPath.empty()) {
        PrintError("the codec reports no output path after it was set");
        return false;
    }
    if (source->Name() != "standard input" && SameFile(source->Name(), writtenPath)) {
        PrintError("the output " + writtenPath + " is the input itself; choose another with -o");
        return false;
    }
    return true;
}

// --exact-path goes through the MPEG writer's facade, which keeps the name as given.
bool EncodeJob::HandOverOutputPath(const Corvel::UTF16String& path) {
    std::size_t mark = session.ReportMark();
    if (!options.exactPath) {
        const VResult result = session.Codec().SetOutputPath(path.c_str());
        if (result != Corvel::kVResultOK) {
            session.PrintCallFailure("SetOutputPath", result, mark);
            return false;
        }
        return true;
    }
    VResult result =
        session.Codec().QueryInterface(Corvel::IVMPEGAdvancedAudioCodec::iid, advanced.PutVoid());
    if (result != Corvel::kVResultOK || !advanced) {
        session.PrintCallFailure("QueryInterface(IVMPEGAdvancedAudioCodec)", result, mark);
        return false;
    }
    mark = session.ReportMark();
    result = advanced->SetOutputPathOverride(path.c_str());
    if (result != Corvel::kVResultOK) {
        session.PrintCallFailure("SetOutputPathOverride", result, mark);
        return false;
    }
    return true;
}

bool EncodeJob::StartSession() {
    const std::size_t mark = session.ReportMark();
    const VResult started = session.Codec().StartEncoding();
    if (started != Corvel::kVResultOK) {
        session.PrintCallFailure("StartEncoding", started, mark);
        if (started == Corvel::kVResultFormatNotAllowed) ExplainRefusal();
        return false;
    }
    return true;
}

}  // namespace PcmHost

// One encode once the options are known to be consistent and the source is open, as
// a pipeline of short steps:
//
//   OpenPlugin       load the module, create the codec, route its log to the console
//   PrepareSession   log sink, target format, fitting the source to the format
//                    (FitSource), input description, output path
//   StartSession     StartEncoding
//   FeedBuffers      read the source buffer by buffer into EncodeSamples
//   FinishSession    EndEncoding
//   CheckWritten     read the file back: header and length as expected
//   Report           the summary line and the exit status
//
// Each step prints what went wrong; a step that fails after StartEncoding ends the
// session and removes what it wrote (Abandon).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/EncodeConsole.h"
#include "core/PluginSession.h"
#include "core/TargetFormatOption.h"
#include "core/WaveFileCheck.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "corvel/ObjectModel.h"
#include "encode/AudioSource.h"
#include "encode/ConvertingSource.h"
#include "encode/EncodeCommand.h"
#include "encode/EncodePlan.h"

namespace PcmHost {

class EncodeJob {
public:
    EncodeJob(const EncodeOptions& options, const TargetFormatEntry& format, const EncodePlan& plan,
              std::unique_ptr<AudioSource> source, std::FILE* logFile);

    // Returns the exit status.
    int Run();

private:
    // The page-aligned buffer the source is read into, whole frames at a time.
    struct SampleBuffer {
        struct FreeDeleter {
            void operator()(void* memory) const;
        };
        std::unique_ptr<std::uint8_t, FreeDeleter> data;
        std::size_t capacity = 0;
    };
    // How feeding ended: the bytes the codec took, and the signal that stopped it early.
    struct Fed {
        bool complete = false;  // false: a read or EncodeSamples failed, or the input was too long
        std::uint64_t delivered = 0;
        int interruptSignal = 0;
    };

    bool OpenPlugin();
    bool PrepareSession();
    bool SetLogSink();
    bool FitSource();
    // Prints why there is none.
    std::optional<PcmFormat> ChooseAcceptedFit(const PcmFormat& input);
    // What the target format allows, after a refusal, from the codec's option lists.
    void ExplainRefusal();
    bool DescribeInput();
    bool SetOutput();
    bool HandOverOutputPath(const Corvel::UTF16String& path);
    bool StartSession();
    // Everything from the first buffer to the report, with the session started.
    int Encode();
    std::optional<SampleBuffer> AllocateBuffer();
    Fed FeedBuffers(const SampleBuffer& buffer);
    bool FinishSession();
    void NoteDroppedBytes();
    void NoteClippedSamples();
    // "; converted from 44100 Hz, 24-bit, stereo (resampled, dithered)", or "".
    std::string ConversionSummary() const;
    std::optional<WaveFileFacts> CheckWritten(std::uint64_t delivered);
    int Report(const WaveFileFacts& facts, int interruptSignal);
    // Ends the open session and removes what it wrote.
    int Abandon();
    // Releases the codec and the log routing; a log file that lost lines fails the job.
    int CloseSession(int status);

    const EncodeOptions& options;
    const TargetFormatEntry& format;
    EncodePlan plan;
    std::unique_ptr<AudioSource> source;
    // The source itself when it converts, otherwise null.
    const ConvertingSource* conversion = nullptr;
    EncodeConsole console;
    // After the console, so that no log line can arrive once the console is gone.
    PluginSession session;
    Corvel::VPtr<Corvel::IVMPEGAdvancedAudioCodec> advanced;
    std::string writtenPath;
};

}  // namespace PcmHost

// One pcmaudiosink's host side, apart from GStreamer: the codec module entered with the
// reference services, one codec, its option lists for the target format, and one encode
// session writing a file beside its destination that is moved into place only when
// the session ended well. Every failing step returns one line that says why, with the
// codec's own (localised) message and the operating system's cause where there is one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ModuleEntry.h"
#include "core/WaveFileCheck.h"
#include "corvel/IVCodecInfo.h"
#include "corvel/IVMPEGAdvancedAudioCodec.h"
#include "encode/AudioSource.h"
#include "encode/FormatFit.h"
#include "encode/OutputFile.h"
#include "runtime/ReferenceHost.h"

namespace PcmAudioSink {

using TargetFormatEntry = Corvel::Runtime::HostContext::TargetFormatEntry;
using LogPrinter = std::function<void(const Corvel::Runtime::EncodeLogSink::Line&)>;

class SinkSession {
public:
    SinkSession() = default;
    ~SinkSession();
    SinkSession(const SinkSession&) = delete;
    SinkSession& operator=(const SinkSession&) = delete;

    // Loads the catalogue of the locale's language from catalogueDirectory (when it has
    // one), enters the module, creates its codec, hands it a log sink that calls printer
    // and applies the target format. Returns "" or why it failed.
    std::string Open(const std::string& modulePath, const std::string& catalogueDirectory,
                     const TargetFormatEntry& format, LogPrinter printer);

    // Hands the codec its log sink, or takes it away (Open hands it over). Without one the
    // codec formats no line at all, and it formats one for every buffer otherwise.
    void ShowLog(bool shown);

    // What the codec's option lists offer for the target format.
    PcmHost::OfferedFormats Offers();

    // Names the result as the codec does (its .wav rule, unless exactPath) and opens the
    // file it writes first, beside the destination. An existing file is replaced only
    // at a successful Finish. Setting *cancelled ends Finish's wait for a FIFO's reader
    // or for one that stalls (OutputFile::Prepare); it must outlive the session.
    std::string PrepareOutput(const std::string& location, bool exactPath,
                              const std::atomic<bool>* cancelled);
    // The name the result gets.
    const std::string& Destination() const { return destination; }

    // Declares the input and starts the session.
    std::string Start(const PcmHost::PcmFormat& layout);
    bool Started() const { return started; }
    const PcmHost::PcmFormat& Layout() const { return layout; }
    // Whole frames only.
    std::string Encode(const std::uint8_t* data, std::size_t bytes);
    std::uint64_t Delivered() const { return delivered; }

    // Ends the session, reads the file back and moves it into place. The facts are
    // those of the file written.
    std::string Finish(PcmHost::WaveFileFacts* facts);
    // Ends a session that is not to be kept: the destination stays as it was.
    void Abandon();

private:
    // "<what> (0x...): <the codec's message>".
    std::string FailureText(const std::string& what, Corvel::VResult code, std::size_t mark) const;
    std::size_t ReportMark() const;
    // "; writing <file>: <the OS's text>" when the file being written refuses writes.
    std::string WriteFailureCause();
    std::string HandOverOutputPath(const std::string& name, bool exactPath);

    // Declared so that destruction runs codec, iterator, host, output, module: the
    // codec has closed its file before OutputFile removes it, and nothing of the
    // module's is called after it is unloaded.
    PcmHost::ModuleHandle module;
    std::unique_ptr<PcmHost::OutputFile> output;
    std::unique_ptr<Corvel::Runtime::ReferenceHost> host;
    Corvel::VPtr<Corvel::IVCodecIterator> iterator;
    Corvel::VPtr<Corvel::IVCodecInfo2> codec;
    Corvel::VPtr<Corvel::IVMPEGAdvancedAudioCodec> advanced;
    std::string destination;
    PcmHost::PcmFormat layout;
    std::uint64_t delivered = 0;
    std::size_t encodeMark = 0;
    bool started = false;
    bool logShown = false;
};

}  // namespace PcmAudioSink

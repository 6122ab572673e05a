#include "gstreamer/PcmAudioSink.h"

#include <dlfcn.h>
#include <gst/audio/audio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/ModuleEntry.h"
#include "gstreamer/SinkSession.h"

GST_DEBUG_CATEGORY_STATIC(pcmaudiosink_debug);
#define GST_CAT_DEFAULT pcmaudiosink_debug

using Corvel::Runtime::HostContext;
using PcmAudioSink::SinkSession;

G_DEFINE_TYPE(GstPcmAudioSink, gst_pcm_audio_sink, GST_TYPE_BASE_SINK)

namespace {

enum Property {
    kPropertyZero,
    kPropertyLocation,
    kPropertyTargetFormat,
    kPropertyExactPath,
    kPropertyModule
};

// The target format without rules; its option lists describe no limit of the format.
constexpr const char* kUnrestrictedAlias = "any";

// Every sample size that the codec takes in whole bytes (20 bits travel in a 24-bit
// container, left-justified, which no GStreamer format is), one or two channels.
constexpr const char* kSinkCaps =
    "audio/x-raw, format = (string) { U8, S16LE, S24LE, S32LE }, layout = (string) interleaved, "
    "rate = (int) [ 1, 2147483647 ], channels = (int) [ 1, 2 ]";

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(kSinkCaps));

const char* SampleFormatOfSize(std::uint32_t bits) {
    switch (bits) {
    case 8: return "U8";
    case 16: return "S16LE";
    case 24: return "S24LE";
    case 32: return "S32LE";
    default: return nullptr;
    }
}

const HostContext::TargetFormatEntry& TargetFormatOfNumber(gint number) {
    for (const auto& format : HostContext::TargetFormats()) {
        if (static_cast<gint>(format.number) == number) return format;
    }
    return *HostContext::FindTargetFormat(kUnrestrictedAlias);
}

GType TargetFormatType() {
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        // Registered once for the process and never freed, as GLib keeps it.
        auto* values = new std::vector<GEnumValue>;
        for (const auto& format : HostContext::TargetFormats()) {
            values->push_back({static_cast<gint>(format.number), format.name, format.alias});
        }
        values->push_back({0, nullptr, nullptr});
        g_once_init_leave(&type, g_enum_register_static("GstPcmAudioTargetFormat", values->data()));
    }
    return static_cast<GType>(type);
}

// A directory given relative to the folder of this element's own file.
std::string BesideElement(const char* relative) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TargetFormatType), &info) == 0 ||
        info.dli_fname == nullptr) {
        return relative;
    }
    return (std::filesystem::path(info.dli_fname).parent_path() / relative)
        .lexically_normal()
        .string();
}

// The module property, or else the first module of PCMAUDIO_PLUGIN_PATH, or else the
// installed plug-in directory's.
std::string ModuleToLoad(const gchar* named) {
    if (named != nullptr && *named != '\0') return named;
    const std::string found =
        PcmHost::FindModule(PcmHost::SplitSearchPath(std::getenv(PcmHost::kPluginPathVariable)));
    if (!found.empty()) return found;
    return (std::filesystem::path(BesideElement(PCMAUDIOSINK_INSTALLED_PLUGIN_DIR)) /
            PcmHost::kModuleFileName)
        .string();
}

// The installed catalogues, or the build tree's for an element run from there.
std::string CatalogueDirectory() {
    const std::string installed = BesideElement(PCMAUDIOSINK_INSTALLED_CATALOGUES);
    std::error_code error;
    if (std::filesystem::is_directory(installed, error)) return installed;
    return BesideElement(PCMAUDIOSINK_BUILD_CATALOGUES);
}

GstDebugLevel LevelOfSeverity(std::uint32_t severity) {
    if (severity & Corvel::kLogSeverityError) return GST_LEVEL_ERROR;
    if (severity & Corvel::kLogSeverityWarning) return GST_LEVEL_WARNING;
    if (severity & Corvel::kLogSeverityProgress) return GST_LEVEL_LOG;
    return GST_LEVEL_INFO;
}

// The debug level at which the codec's lines below its errors show: the audio
// properties and events at INFO, the progress line of every buffer at LOG.
constexpr GstDebugLevel kCodecLogLevel = GST_LEVEL_INFO;

// Whether the debug log shows the codec's lines. While it does not, the codec gets no log
// sink and so formats none of them, the line of every buffer included; its errors reach
// the debug log all the same, as the element's own, with the codec's text.
bool CodecLogShown() {
    return gst_debug_category_get_threshold(pcmaudiosink_debug) >= kCodecLogLevel;
}

// One of the codec's lines to the debug log, formatted only when the category shows its level.
void PrintCodecLine(GstPcmAudioSink* sink, const Corvel::Runtime::EncodeLogSink::Line& line) {
    const GstDebugLevel level = LevelOfSeverity(line.severity);
    if (gst_debug_category_get_threshold(pcmaudiosink_debug) < level) return;
    GST_CAT_LEVEL_LOG(pcmaudiosink_debug, level, sink, "%s",
                      Corvel::Runtime::EncodeLogSink::Format(line).c_str());
}

void AddValueList(GstStructure* structure, const char* field, const std::vector<GValue>& values) {
    GValue list = G_VALUE_INIT;
    gst_value_list_init(&list, static_cast<guint>(values.size()));
    for (const GValue& value : values) gst_value_list_append_value(&list, &value);
    gst_structure_take_value(structure, field, &list);
}

GValue IntValue(gint number) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_INT);
    g_value_set_int(&value, number);
    return value;
}

GValue StringValue(const char* text) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, text);
    return value;
}

// The template narrowed to what the codec's option lists offer; a setting that offers
// nothing does not narrow. Null when no offered size is one the sink can take.
GstCaps* CapsOfOffers(const PcmHost::OfferedFormats& offers) {
    GstCaps* caps = gst_static_pad_template_get_caps(&sinkTemplate);
    caps = gst_caps_make_writable(caps);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (!offers.sizes.values.empty()) {
        std::vector<GValue> formats;
        for (const std::uint32_t bits : offers.sizes.values) {
            const char* format = SampleFormatOfSize(bits);
            if (format == nullptr) continue;
            const bool listed =
                std::any_of(formats.begin(), formats.end(), [format](const GValue& v) {
                    return std::strcmp(g_value_get_string(&v), format) == 0;
                });
            if (!listed) formats.push_back(StringValue(format));
        }
        if (formats.empty()) {
            gst_caps_unref(caps);
            return nullptr;
        }
        AddValueList(structure, "format", formats);
    }
    const auto addNumbers = [structure](const char* field,
                                        const std::vector<std::uint32_t>& offered,
                                        std::uint32_t maximum) {
        std::vector<GValue> numbers;
        for (const std::uint32_t number : offered) {
            if (number == 0 || number > maximum) continue;
            const bool listed =
                std::any_of(numbers.begin(), numbers.end(), [number](const GValue& v) {
                    return g_value_get_int(&v) == static_cast<gint>(number);
                });
            if (!listed) numbers.push_back(IntValue(static_cast<gint>(number)));
        }
        if (!numbers.empty()) AddValueList(structure, field, numbers);
    };
    addNumbers("rate", offers.rates.values, 2147483647u);
    addNumbers("channels", offers.channels.values, 2u);
    return caps;
}

// A session that saw an error never writes its file, whatever comes after (a stream
// that goes on past a refused caps change ends with an EOS all the same). The text
// keeps the location as it is: the application that takes the message from the bus
// decides how to show it, as it does for every element's.
void PostError(GstPcmAudioSink* sink, GQuark domain, gint code, const std::string& text,
               const std::string& debug = {}) {
    sink->failed = TRUE;
    GST_ERROR_OBJECT(sink, "%s", text.c_str());
    gst_element_message_full(
        GST_ELEMENT(sink), GST_MESSAGE_ERROR, domain, code, g_strdup(text.c_str()),
        debug.empty() ? nullptr : g_strdup(debug.c_str()), __FILE__, GST_FUNCTION, __LINE__);
}

// An element upstream that fails posts its error and then, as a source does after a
// fatal flow return, may still send an EOS: the sink watches the pipeline's bus for
// errors, synchronously in the posting thread, so that such an EOS never puts the
// audio before the failure in place.
void OnPipelineError(GstBus*, GstMessage* message, gpointer data) {
    auto* sink = static_cast<GstPcmAudioSink*>(data);
    if (GST_MESSAGE_SRC(message) != GST_OBJECT(sink)) g_atomic_int_set(&sink->pipelineFailed, TRUE);
}

void WatchPipeline(GstPcmAudioSink* sink) {
    g_atomic_int_set(&sink->pipelineFailed, FALSE);
    // The top-level bin's bus: a bin's own bus for its children hands every message on to
    // the bin before any signal could be emitted for it.
    auto* top = static_cast<GstObject*>(gst_object_ref(sink));
    while (GstObject* parent = gst_object_get_parent(top)) {
        gst_object_unref(top);
        top = parent;
    }
    GstBus* bus = GST_IS_ELEMENT(top) ? gst_element_get_bus(GST_ELEMENT(top)) : nullptr;
    gst_object_unref(top);
    if (bus == nullptr) return;
    gst_bus_enable_sync_message_emission(bus);
    sink->errorWatch =
        g_signal_connect(bus, "sync-message::error", G_CALLBACK(OnPipelineError), sink);
    sink->watchedBus = bus;
}

void StopWatching(GstPcmAudioSink* sink) {
    if (sink->watchedBus == nullptr) return;
    g_signal_handler_disconnect(sink->watchedBus, sink->errorWatch);
    gst_bus_disable_sync_message_emission(sink->watchedBus);
    gst_clear_object(&sink->watchedBus);
    sink->errorWatch = 0;
}

// No exception may leave for GStreamer's C code: one that a call lets through (out of
// memory, a host call that throws) fails the session like any other error.
template <class Result, class Call>
Result Guarded(GstBaseSink* base, Result failed, Call call) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    try {
        return call(base);
    } catch (const std::exception& error) {
        PostError(sink, GST_CORE_ERROR, GST_CORE_ERROR_FAILED,
                  std::string("pcmaudiosink failed: ") + error.what());
    } catch (...) {
        PostError(sink, GST_CORE_ERROR, GST_CORE_ERROR_FAILED,
                  "pcmaudiosink failed: an unknown exception");
    }
    return failed;
}

void CloseSession(GstPcmAudioSink* sink) {
    StopWatching(sink);
    GST_OBJECT_LOCK(sink);
    SinkSession* session = sink->session;
    sink->session = nullptr;
    GST_OBJECT_UNLOCK(sink);
    delete session;
    GST_OBJECT_LOCK(sink);
    gst_clear_caps(&sink->accepted);
    delete sink->allowedText;
    sink->allowedText = nullptr;
    sink->refusalShown = FALSE;
    GST_OBJECT_UNLOCK(sink);
    sink->partialBytes = 0;
}

gboolean Start(GstBaseSink* base) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    GST_OBJECT_LOCK(sink);
    const std::string modulePath = ModuleToLoad(sink->module);
    const bool namedModule = sink->module != nullptr && *sink->module != '\0';
    const std::string location = sink->location ? sink->location : "";
    const bool exactPath = sink->exactPath;
    const auto& format = TargetFormatOfNumber(sink->targetFormat);
    GST_OBJECT_UNLOCK(sink);

    auto* session = new (std::nothrow) SinkSession;
    if (session == nullptr) {
        PostError(sink, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT, "out of memory");
        return FALSE;
    }
    GST_OBJECT_LOCK(sink);
    sink->session = session;
    GST_OBJECT_UNLOCK(sink);
    sink->partialBytes = 0;
    sink->failed = FALSE;
    sink->outputCancelled->store(false);
    WatchPipeline(sink);
    GST_INFO_OBJECT(sink, "loading %s for target format %s", modulePath.c_str(), format.name);
    std::string problem = session->Open(
        modulePath, CatalogueDirectory(), format,
        [sink](const Corvel::Runtime::EncodeLogSink::Line& line) { PrintCodecLine(sink, line); });
    if (!problem.empty()) {
        if (!namedModule) {
            problem += std::string(" (") + PcmHost::kPluginPathVariable +
                       " adds folders to look in, the module property names a module)";
        }
        PostError(sink, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, problem);
        CloseSession(sink);
        return FALSE;
    }
    session->ShowLog(CodecLogShown());
    GstCaps* accepted = nullptr;
    std::string allowed;
    if (std::strcmp(format.alias, kUnrestrictedAlias) != 0) {
        const PcmHost::OfferedFormats offers = session->Offers();
        allowed = std::string(format.name) + " allows " + PcmHost::DescribeOffered(offers);
        accepted = CapsOfOffers(offers);
        if (accepted == nullptr) {
            PostError(sink, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                      allowed + ", and none of its sample sizes is one that GStreamer delivers");
            CloseSession(sink);
            return FALSE;
        }
        gchar* shown = gst_caps_to_string(accepted);
        GST_INFO_OBJECT(sink, "%s: caps %s", allowed.c_str(), shown);
        g_free(shown);
    }
    GST_OBJECT_LOCK(sink);
    sink->accepted = accepted;
    sink->allowedText = allowed.empty() ? nullptr : new std::string(allowed);
    GST_OBJECT_UNLOCK(sink);

    problem = session->PrepareOutput(location, exactPath, sink->outputCancelled);
    if (!problem.empty()) {
        PostError(sink, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE, problem);
        CloseSession(sink);
        return FALSE;
    }
    return TRUE;
}

// Stopped before EOS, after an error, or after a finished file: whatever is not in
// place by now never will be.
gboolean Stop(GstBaseSink* base) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    if (sink->session && sink->session->Started()) {
        GST_INFO_OBJECT(sink, "stopped before the end of the stream: %s is left as it was",
                        sink->session->Destination().c_str());
    }
    CloseSession(sink);
    return TRUE;
}

GstCaps* GetCaps(GstBaseSink* base, GstCaps* filter) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    GST_OBJECT_LOCK(sink);
    GstCaps* caps = sink->accepted ? gst_caps_ref(sink->accepted)
                                   : gst_static_pad_template_get_caps(&sinkTemplate);
    const std::string allowed = sink->allowedText ? *sink->allowedText : std::string();
    GST_OBJECT_UNLOCK(sink);
    if (filter == nullptr) return caps;
    GstCaps* result = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    // Asked with audio that the target format does not allow: refused with an error
    // that says what it allows, once, before the upstream element fails with
    // not-negotiated (a converter in between asks with what it can make, which meets
    // these caps, so a working pipeline never gets here).
    if (gst_caps_is_empty(result) && !gst_caps_is_empty(filter) && !allowed.empty() &&
        !g_atomic_int_exchange(&sink->refusalShown, TRUE)) {
        gchar* proposed = gst_caps_to_string(filter);
        PostError(sink, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                  allowed + "; audioconvert ! audioresample before the sink fit any audio to it",
                  std::string("refused ") + proposed);
        g_free(proposed);
    }
    return result;
}

std::string DescribeLayout(const PcmHost::PcmFormat& layout) {
    return PcmHost::DescribeFormat(layout);
}

gboolean SetCaps(GstBaseSink* base, GstCaps* caps) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, caps)) {
        gchar* shown = gst_caps_to_string(caps);
        GST_ERROR_OBJECT(sink, "caps that describe no audio: %s", shown);
        g_free(shown);
        return FALSE;
    }
    PcmHost::PcmFormat layout;
    layout.rate = static_cast<std::uint32_t>(GST_AUDIO_INFO_RATE(&info));
    layout.bits = static_cast<std::uint32_t>(GST_AUDIO_INFO_WIDTH(&info));
    layout.channels = static_cast<std::uint32_t>(GST_AUDIO_INFO_CHANNELS(&info));
    SinkSession& session = *sink->session;
    if (sink->failed) return FALSE;
    if (session.Started()) {
        const PcmHost::PcmFormat& current = session.Layout();
        if (current.rate == layout.rate && current.bits == layout.bits &&
            current.channels == layout.channels) {
            return TRUE;
        }
        PostError(sink, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                  "the audio changed from " + DescribeLayout(current) + " to " +
                      DescribeLayout(layout) + " mid-stream, and a WAV file holds one format; " +
                      session.Destination() + " was left as it was");
        return FALSE;
    }
    // Asked again here and for every buffer: the threshold may change while the sink runs.
    session.ShowLog(CodecLogShown());
    const std::string problem = session.Start(layout);
    if (!problem.empty()) {
        PostError(sink, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, problem);
        return FALSE;
    }
    GST_INFO_OBJECT(sink, "writing %s for %s", DescribeLayout(layout).c_str(),
                    session.Destination().c_str());
    return TRUE;
}

// Hands the codec whole frames: a frame split across buffers is kept until its rest comes.
GstFlowReturn Render(GstBaseSink* base, GstBuffer* buffer) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    SinkSession& session = *sink->session;
    if (sink->failed) return GST_FLOW_ERROR;
    if (!session.Started()) return GST_FLOW_NOT_NEGOTIATED;
    session.ShowLog(CodecLogShown());
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        PostError(sink, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "cannot read a buffer's memory");
        return GST_FLOW_ERROR;
    }
    const std::size_t frameBytes = session.Layout().FrameBytes();
    const std::uint8_t* data = map.data;
    std::size_t bytes = map.size;
    std::string problem;
    if (sink->partialBytes > 0) {
        const std::size_t taken = std::min(bytes, frameBytes - sink->partialBytes);
        std::memcpy(sink->partialFrame + sink->partialBytes, data, taken);
        sink->partialBytes += taken;
        data += taken;
        bytes -= taken;
        if (sink->partialBytes == frameBytes) {
            sink->partialBytes = 0;
            problem = session.Encode(sink->partialFrame, frameBytes);
        }
    }
    const std::size_t whole = bytes - bytes % frameBytes;
    if (problem.empty() && whole > 0) problem = session.Encode(data, whole);
    if (problem.empty() && bytes > whole) {
        std::memcpy(sink->partialFrame + sink->partialBytes, data + whole, bytes - whole);
        sink->partialBytes += bytes - whole;
    }
    gst_buffer_unmap(buffer, &map);
    if (!problem.empty()) {
        PostError(sink, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, problem);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

// GstBaseSink holds its preroll lock around a serialized event, and takes it first to
// pause or stop: a commit that waits for a FIFO's reader, or writes into one that stalls,
// would hold the pipeline's state changes for as long. It lets go of the lock meanwhile
// (and takes it back even when the commit throws), so that the pipeline can pause, and
// stop: a stop unlocks the sink, which cancels the commit. The streaming thread keeps
// the stream lock all along, so stop() cannot close the session under it.
class CommitWithoutPrerollLock {
public:
    explicit CommitWithoutPrerollLock(GstPcmAudioSink* sink) : sink(sink) {
        g_atomic_int_set(&sink->committing, TRUE);
        GST_BASE_SINK_PREROLL_UNLOCK(sink);
    }
    ~CommitWithoutPrerollLock() {
        GST_BASE_SINK_PREROLL_LOCK(sink);
        g_atomic_int_set(&sink->committing, FALSE);
    }
    CommitWithoutPrerollLock(const CommitWithoutPrerollLock&) = delete;
    CommitWithoutPrerollLock& operator=(const CommitWithoutPrerollLock&) = delete;

private:
    GstPcmAudioSink* sink;
};

// Called before a flush or a stop takes the preroll lock.
gboolean Unlock(GstBaseSink* base) {
    GST_PCM_AUDIO_SINK(base)->outputCancelled->store(true);
    return TRUE;
}

// Called with the preroll lock, once the flush or stop has it. A render or an event
// that holds the lock has ended by then, and the request is cleared; a commit that let
// the lock go may still be waiting, and keeps it (FinishFile clears it after).
gboolean UnlockStop(GstBaseSink* base) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    if (!g_atomic_int_get(&sink->committing)) sink->outputCancelled->store(false);
    return TRUE;
}

// At EOS: the file is ended, read back and put in place before the EOS goes on; when
// that fails the pipeline gets the error instead of the EOS.
bool FinishFile(GstPcmAudioSink* sink) {
    SinkSession& session = *sink->session;
    if (sink->failed) {
        GST_INFO_OBJECT(sink, "the stream ended after an error: %s is left as it was",
                        session.Destination().c_str());
        session.Abandon();
        return false;
    }
    // Another element failed the pipeline (a source sends its EOS after its own fatal
    // flow error, not-negotiated after the sink's refusal among them): the audio so far
    // is not the stream, and the pipeline has its error already.
    if (g_atomic_int_get(&sink->pipelineFailed)) {
        GST_INFO_OBJECT(sink,
                        "the pipeline failed before the end of the stream: %s is left as it was",
                        session.Destination().c_str());
        session.Abandon();
        return false;
    }
    if (!session.Started()) {
        PostError(sink, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                  "the stream ended before its audio format was known; " + session.Destination() +
                      " was left as it was");
        return false;
    }
    if (sink->partialBytes > 0) {
        GST_WARNING_OBJECT(sink, "the stream ended inside a frame: %zu bytes of it were left out",
                           sink->partialBytes);
        sink->partialBytes = 0;
    }
    PcmHost::WaveFileFacts facts;
    std::string problem;
    {
        const CommitWithoutPrerollLock committing(sink);
        problem = sink->session->Finish(&facts);
    }
    if (!problem.empty() && sink->outputCancelled->exchange(false)) {
        // Stopped by the application (or flushed) while the destination took nothing or
        // only part: no error of the sink's, but the recording is lost, which it says.
        sink->failed = TRUE;
        const std::string text =
            "the pipeline stopped before " + session.Destination() + " took the file: " + problem;
        GST_WARNING_OBJECT(sink, "%s", text.c_str());
        gst_element_message_full(GST_ELEMENT(sink), GST_MESSAGE_WARNING, GST_RESOURCE_ERROR,
                                 GST_RESOURCE_ERROR_WRITE, g_strdup(text.c_str()), nullptr,
                                 __FILE__, GST_FUNCTION, __LINE__);
        return false;
    }
    if (!problem.empty()) {
        PostError(sink, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, problem);
        return false;
    }
    const std::string summary =
        "Wrote " + session.Destination() + ": " + PcmHost::DescribeWave(facts);
    GST_INFO_OBJECT(sink, "%s", summary.c_str());
    const guint64 frameBytes = session.Layout().FrameBytes();
    GstStructure* written = gst_structure_new(
        "pcmaudiosink-written", "location", G_TYPE_STRING, session.Destination().c_str(), "rate",
        G_TYPE_UINT, facts.sampleRate, "bits", G_TYPE_UINT, static_cast<guint>(facts.bitsPerSample),
        "channels", G_TYPE_UINT, static_cast<guint>(facts.channels), "frames", G_TYPE_UINT64,
        static_cast<guint64>(facts.dataSize) / frameBytes, "data-bytes", G_TYPE_UINT64,
        static_cast<guint64>(facts.dataSize), "summary", G_TYPE_STRING, summary.c_str(), nullptr);
    gst_element_post_message(GST_ELEMENT(sink), gst_message_new_element(GST_OBJECT(sink), written));
    return true;
}

gboolean Event(GstBaseSink* base, GstEvent* event) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(base);
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && !FinishFile(sink)) {
        gst_event_unref(event);
        return FALSE;
    }
    return GST_BASE_SINK_CLASS(gst_pcm_audio_sink_parent_class)->event(base, event);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(object);
    GST_OBJECT_LOCK(sink);
    if (sink->session != nullptr) {
        GST_OBJECT_UNLOCK(sink);
        g_warning("pcmaudiosink: %s cannot change while the sink runs", spec->name);
        return;
    }
    switch (id) {
    case kPropertyLocation:
        g_free(sink->location);
        sink->location = g_value_dup_string(value);
        break;
    case kPropertyTargetFormat: sink->targetFormat = g_value_get_enum(value); break;
    case kPropertyExactPath: sink->exactPath = g_value_get_boolean(value); break;
    case kPropertyModule:
        g_free(sink->module);
        sink->module = g_value_dup_string(value);
        break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(sink);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(object);
    GST_OBJECT_LOCK(sink);
    switch (id) {
    case kPropertyLocation: g_value_set_string(value, sink->location); break;
    case kPropertyTargetFormat: g_value_set_enum(value, sink->targetFormat); break;
    case kPropertyExactPath: g_value_set_boolean(value, sink->exactPath); break;
    case kPropertyModule: g_value_set_string(value, sink->module); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(sink);
}

void Finalize(GObject* object) {
    GstPcmAudioSink* sink = GST_PCM_AUDIO_SINK(object);
    CloseSession(sink);
    delete sink->outputCancelled;
    g_free(sink->location);
    g_free(sink->module);
    G_OBJECT_CLASS(gst_pcm_audio_sink_parent_class)->finalize(object);
}

}  // namespace

static void gst_pcm_audio_sink_class_init(GstPcmAudioSinkClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseSinkClass* sinkClass = GST_BASE_SINK_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        objectClass, kPropertyLocation,
        g_param_spec_string(
            "location", "Location",
            "The file to write; the codec names it with .wav unless exact-path is set", nullptr,
            flags));
    g_object_class_install_property(
        objectClass, kPropertyTargetFormat,
        g_param_spec_enum(
            "target-format", "Target format",
            "The target format whose rules the audio must follow; the sink's caps are the "
            "rates, sample sizes and channel counts the codec offers for it",
            TargetFormatType(),
            static_cast<gint>(HostContext::FindTargetFormat(kUnrestrictedAlias)->number), flags));
    g_object_class_install_property(
        objectClass, kPropertyExactPath,
        g_param_spec_boolean("exact-path", "Exact path",
                             "Write location exactly as given, without the .wav rule", FALSE,
                             flags));
    g_object_class_install_property(
        objectClass, kPropertyModule,
        g_param_spec_string(
            "module", "Module",
            "The codec module to load; when unset, the first PCMAudio.so in the folders "
            "of PCMAUDIO_PLUGIN_PATH, else the installed plug-in folder's",
            nullptr, flags));

    gst_element_class_set_static_metadata(
        elementClass, "PCM Audio WAV file sink", "Sink/File/Audio",
        "Writes audio to a WAV file through the PCM Audio codec module", "The PCMAudio developers");
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);

    sinkClass->start = [](GstBaseSink* base) { return Guarded(base, gboolean(FALSE), Start); };
    sinkClass->stop = [](GstBaseSink* base) { return Guarded(base, gboolean(FALSE), Stop); };
    sinkClass->get_caps = [](GstBaseSink* base, GstCaps* filter) {
        return Guarded(base, static_cast<GstCaps*>(nullptr),
                       [filter](GstBaseSink* b) { return GetCaps(b, filter); });
    };
    sinkClass->set_caps = [](GstBaseSink* base, GstCaps* caps) {
        return Guarded(base, gboolean(FALSE), [caps](GstBaseSink* b) { return SetCaps(b, caps); });
    };
    sinkClass->render = [](GstBaseSink* base, GstBuffer* buffer) {
        return Guarded(base, GST_FLOW_ERROR,
                       [buffer](GstBaseSink* b) { return Render(b, buffer); });
    };
    sinkClass->unlock = Unlock;
    sinkClass->unlock_stop = UnlockStop;
    sinkClass->event = [](GstBaseSink* base, GstEvent* event) {
        return Guarded(base, gboolean(FALSE), [event](GstBaseSink* b) { return Event(b, event); });
    };
    gst_type_mark_as_plugin_api(TargetFormatType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_pcm_audio_sink_init(GstPcmAudioSink* sink) {
    sink->location = nullptr;
    sink->targetFormat =
        static_cast<gint>(HostContext::FindTargetFormat(kUnrestrictedAlias)->number);
    sink->exactPath = FALSE;
    sink->module = nullptr;
    sink->session = nullptr;
    sink->accepted = nullptr;
    sink->allowedText = nullptr;
    sink->refusalShown = FALSE;
    sink->failed = FALSE;
    sink->pipelineFailed = FALSE;
    sink->watchedBus = nullptr;
    sink->errorWatch = 0;
    sink->partialBytes = 0;
    sink->outputCancelled = new std::atomic<bool>(false);
    sink->committing = FALSE;
    // A file is written as fast as the audio comes, not at the clock's pace.
    gst_base_sink_set_sync(GST_BASE_SINK(sink), FALSE);
    // Nothing asks a file sink for its last buffer: keeping it costs a lock per buffer.
    gst_base_sink_set_last_sample_enabled(GST_BASE_SINK(sink), FALSE);
}

static gboolean PluginInit(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(pcmaudiosink_debug, "pcmaudiosink", 0, "PCM Audio WAV file sink");
    return gst_element_register(plugin, "pcmaudiosink", GST_RANK_NONE, GST_TYPE_PCM_AUDIO_SINK);
}

// GStreamer names licence families; the Boost licence is a permissive one of the BSD kind.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, pcmaudio,
                  "Writes WAV files through the PCM Audio codec module", PluginInit,
                  PCMAUDIO_VERSION, "BSD", "PCMAudio", "https://example.org/pcmaudio")

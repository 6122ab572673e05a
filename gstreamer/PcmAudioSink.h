// pcmaudiosink: a GStreamer sink that writes a WAV file through the PCM Audio codec,
// loaded from its module as every host loads it. The codec's option lists for the
// chosen target format become the sink's caps, so that upstream converters fit any
// audio to the target by ordinary negotiation.
//
// A session starts when caps are set and ends at EOS, when the file is read back and
// moved into place; an error, a refused format or a pipeline stopped before EOS leaves
// the destination as it was. A change of format mid-stream is refused: a WAV file holds
// one format, and ending the file there would pass the first part off as the whole.
#pragma once

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace PcmAudioSink {
class SinkSession;
}

G_BEGIN_DECLS

#define GST_TYPE_PCM_AUDIO_SINK (gst_pcm_audio_sink_get_type())
G_DECLARE_FINAL_TYPE(GstPcmAudioSink, gst_pcm_audio_sink, GST, PCM_AUDIO_SINK, GstBaseSink)

G_END_DECLS

struct _GstPcmAudioSink {
    GstBaseSink parent;

    // The properties, under the object lock.
    gchar* location;
    gint targetFormat;
    gboolean exactPath;
    gchar* module;

    // From start to stop, on the streaming thread once started.
    PcmAudioSink::SinkSession* session;
    // What the codec takes for the target format (under the object lock: caps queries
    // come from any thread), and the codec's words for it.
    GstCaps* accepted;
    std::string* allowedText;
    // Whether audio was refused at negotiation; said once.
    gboolean refusalShown;
    // Set by the session's first error, on the streaming thread or before it runs.
    gboolean failed;
    // Set when another element of the pipeline posts an error (from any thread).
    gint pipelineFailed;
    GstBus* watchedBus;
    gulong errorWatch;
    // Set by unlock (a flush or a stop) to end the commit's wait for a FIFO's reader or
    // for one that stalls; from any thread. Created with the element.
    std::atomic<bool>* outputCancelled;
    // Whether the streaming thread commits the file with the preroll lock let go (under
    // that lock): unlock_stop then keeps the cancellation for it.
    gint committing;
    // The start of a frame that a buffer split: the codec takes whole frames.
    std::uint8_t partialFrame[8];
    std::size_t partialBytes;
};

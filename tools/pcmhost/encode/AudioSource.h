// Where an encode's samples come from: headerless PCM read as it is, a file that
// libsndfile decodes, or the built-in test tone. Every source delivers interleaved
// little-endian integer PCM in whole frames, 8-bit samples unsigned as WAV stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace PcmHost {

struct PcmFormat {
    std::uint32_t rate = 48000;
    std::uint32_t bits = 16;
    std::uint32_t channels = 2;

    std::uint32_t FrameBytes() const { return bits / 8 * channels; }
};

// A source that cannot be opened or read; the text is one line for the user.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioSource {
public:
    virtual ~AudioSource() = default;

    const PcmFormat& Format() const { return format; }
    // Fills data with whole frames, at most capacity bytes (a multiple of the frame
    // size); 0 at the end of the audio. Returns early, possibly with 0 bytes, when an
    // interrupt arrives. Throws SourceError, also for an input cut short: a file that
    // ends before the size it had at start, or before the frames its header promises.
    virtual std::size_t Read(std::uint8_t* data, std::size_t capacity) = 0;
    // The same frames as a view, valid until the next call: a source that holds the
    // bytes already (headerless input, read ahead) hands out its own; the others read
    // into scratch, which has room for capacity bytes.
    virtual std::span<const std::uint8_t> Next(std::uint8_t* scratch, std::size_t capacity) {
        return {scratch, Read(scratch, capacity)};
    }
    // The bytes the source will deliver, when known before reading.
    virtual std::optional<std::uint64_t> TotalBytes() const { return std::nullopt; }
    // Bytes at the end of the input that did not fill a whole frame and were left out.
    virtual std::uint64_t DroppedBytes() const { return 0; }
    // Once the audio has ended: what the user should know about how it was read (a
    // partial last frame).
    virtual std::vector<std::string> Warnings() const;
    // Why bytes already handed on may not be the input's (it was cut short under
    // them), or "": the explanation for a codec that failed to write them.
    virtual std::string LossCause() const { return {}; }
    // Whether the samples are decoded from a header (not headerless PCM).
    virtual bool Decoded() const { return false; }
    // What the input's samples are, for descriptions: "24-bit" for integer PCM, or what
    // they are decoded from ("32-bit float", "FLAC 24-bit", "MP3").
    virtual std::string Encoding() const;
    // The size of the floating-point samples that the source rounds to the integers it
    // delivers: 32 or 64, 0 for a lossy decoder's output, which has no size of its own;
    // nothing when its samples are integers as they come.
    virtual std::optional<std::uint32_t> QuantisedFromBits() const { return std::nullopt; }
    // The input's name for messages.
    const std::string& Name() const { return name; }
    // The speaker of each channel (Downmix.h), as the input's header names them, or
    // empty: the standard order for its count.
    const std::vector<int>& Speakers() const { return speakers; }

protected:
    PcmFormat format;
    std::string name;
    std::vector<int> speakers;
};

// Headerless PCM from a file, or from standard input for "-". Throws SourceError.
// mapInput: large buffers of a regular file may be its own pages (ReadAhead.h).
std::unique_ptr<AudioSource> OpenRawSource(const std::string& path, const PcmFormat& format,
                                           bool mapInput = true);

// A file in any format libsndfile reads, decoded to integer PCM at its own rate and
// channel count (more than two only reach the codec downmixed: ConvertingSource).
// Throws SourceError.
std::unique_ptr<AudioSource> OpenDecodedSource(const std::string& path);

// Standard input, decoded when it starts with a header libsndfile knows (whose
// format's name goes to *header), else headerless PCM in format. A pipe in a format
// whose reader seeks (FLAC) is read to its end first, into memory and past 8 MiB into
// a nameless file in TMPDIR, and decoded from there. With headerless set, a header
// found is refused: the result is null. Throws SourceError.
std::unique_ptr<AudioSource> OpenStandardInput(const PcmFormat& format, bool headerless,
                                               std::string* header);

// The name of the format whose header starts the file at path (e.g. "FLAC (Free
// Lossless Audio Codec)"), or "" when libsndfile knows none there.
std::string RecognisedHeader(const std::string& path);

// A sine tone on every channel at half of full scale.
std::unique_ptr<AudioSource> MakeToneSource(const PcmFormat& format, double seconds,
                                            double frequency);

// What the samples of a file in libsndfile's format number format are, as a user names
// them: "FLAC 24-bit", "32-bit float", "MP3", "OGG Vorbis".
std::string EncodingName(int format);

// Whether bits is a sample size that sources deliver and WAV readers take.
bool IsSupportedSampleSize(std::uint32_t bits);

}  // namespace PcmHost

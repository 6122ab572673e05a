// The libsndfile counterpart of `pcmhost encode --raw`: reads raw 48 kHz 16-bit
// stereo samples in chunks of a given size into a page-aligned buffer and hands each
// chunk to sf_write_raw, which puts it behind the WAV header unchanged.
//
//   sndfile_writer IN.raw OUT.wav CHUNK_BYTES
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr long kFrameBytes = 4;

// Fills the buffer as far as the file allows; short reads are not the end of a file.
ssize_t ReadFull(int descriptor, unsigned char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(descriptor, buffer + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN.raw OUT.wav CHUNK_BYTES\n", argv[0]);
        return 2;
    }
    const long chunk = std::strtol(argv[3], nullptr, 10);
    if (chunk <= 0 || chunk % kFrameBytes != 0) {
        std::fprintf(stderr, "CHUNK_BYTES must be a positive multiple of %ld\n", kFrameBytes);
        return 2;
    }
    const int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* output = sf_open(argv[2], SFM_WRITE, &info);
    if (!output) {
        std::fprintf(stderr, "%s: %s\n", argv[2], sf_strerror(nullptr));
        return 1;
    }
    const std::size_t size = static_cast<std::size_t>(chunk);
    auto* buffer =
        static_cast<unsigned char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096));
    if (!buffer) return 1;

    int status = 0;
    for (;;) {
        const ssize_t got = ReadFull(input, buffer, size);
        if (got < 0) {
            std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
            status = 1;
            break;
        }
        // A trailing partial frame cannot go into a WAV file of whole frames.
        const sf_count_t whole = got - got % kFrameBytes;
        if (whole > 0 && sf_write_raw(output, buffer, whole) != whole) {
            std::fprintf(stderr, "%s: %s\n", argv[2], sf_strerror(output));
            status = 1;
            break;
        }
        if (static_cast<std::size_t>(got) < size) break;
    }
    if (sf_close(output) != 0) status = 1;
    std::free(buffer);
    ::close(input);
    return status;
}

// Every format libsndfile decodes from a file decodes from a pipe on standard input
// too, to the same samples: those whose reader seeks (FLAC, VOC) spooled first, in flat
// memory; the others as they arrive.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Process.h"
#include "Support.h"

namespace E2E {
namespace {

// Stereo 48 kHz: a sine with noise in it, so that lossless coders cannot shrink it much.
void WriteNoisySine(const std::string& path, int format, sf_count_t frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> block(2 * 4096);
    std::uint32_t state = 99;
    for (sf_count_t done = 0; done < frames;) {
        const sf_count_t count = std::min<sf_count_t>(4096, frames - done);
        for (sf_count_t i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            const double tone = 8000.0 * std::sin(static_cast<double>(done + i) * 0.05);
            block[static_cast<std::size_t>(2 * i)] =
                static_cast<short>(tone + static_cast<short>(state >> 16) / 4);
            block[static_cast<std::size_t>(2 * i + 1)] = static_cast<short>(tone);
        }
        ASSERT_EQ(sf_writef_short(file, block.data(), count), count);
        done += count;
    }
    sf_close(file);
}

struct PipeCase {
    const char* name;
    const char* file;
    int format;
    sf_count_t frames;
};

std::ostream& operator<<(std::ostream& out, const PipeCase& c) { return out << c.name; }

class PipedInput : public ScratchDirTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipedInput, DecodesToTheSamplesOfTheFile) {
    const PipeCase& c = GetParam();
    if (PCMAUDIO_SANITIZED && (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        GTEST_SKIP()
            << "libsndfile's MPEG reader, opened on a pipe, reads the byte before its header "
               "buffer, which AddressSanitizer stops";
    }
    WriteNoisySine(Path(c.file), c.format, c.frames);
    const std::string input = Checksum(Path(c.file));
    const RunResult fromFile = RunPcmHost({"encode", c.file, "-o", "file.wav", "-q"}, {}, dir);
    ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.err;
    const RunResult fromPipe =
        RunShell(std::string("cat ") + c.file + " | $PCMHOST encode - -o pipe.wav -q", dir);
    ASSERT_EQ(fromPipe.exitStatus, 0) << fromPipe.err;
    // The same warnings, each naming its input: an MP3 decodes to samples beyond full
    // scale, which are clipped.
    std::string fileWarnings = fromFile.err;
    if (const std::size_t at = fileWarnings.find(c.file); at != std::string::npos) {
        fileWarnings.replace(at, std::string(c.file).size(), "standard input");
    }
    EXPECT_EQ(fromPipe.err, fileWarnings);
    const SoundFileView file = ReadWithSndfile(Path("file.wav"));
    const SoundFileView pipe = ReadWithSndfile(Path("pipe.wav"));
    ASSERT_TRUE(pipe.opened) << pipe.error;
    EXPECT_EQ(pipe.sampleRate, file.sampleRate);
    EXPECT_EQ(pipe.channels, file.channels);
    EXPECT_EQ(pipe.subtype, file.subtype);
    EXPECT_GT(pipe.frames, 0);
    EXPECT_EQ(pipe.frames, file.frames);
    EXPECT_TRUE(pipe.rawSamples == file.rawSamples);
    EXPECT_EQ(Checksum(Path(c.file)), input);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PipedInput,
    ::testing::Values(PipeCase{"Flac", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000},
                      PipeCase{"Flac24", "in24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000},
                      PipeCase{"Voc", "in.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 48000},
                      PipeCase{"Wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000},
                      PipeCase{"Aiff", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000},
                      PipeCase{"Vorbis", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000},
                      PipeCase{"Opus", "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
                      PipeCase{"Mp3", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000}),
    ByName());

// Streams whose header was written before their length was known, and streams that
// say less than they hold: the first are read to their end, the second refused
// instead of losing what follows the size their header gives.
struct StreamCase {
    const char* name;
    std::string script;  // run in the folder, which holds short.wav and list.wav
    int status;
    std::string says;   // in standard error ("" for nothing)
    sf_count_t frames;  // of out.wav, when written
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

class PipedStream : public ScratchDirTest, public ::testing::WithParamInterface<StreamCase> {};

std::string Le32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// 16-bit stereo at 48 kHz, its data chunk saying 100,000 bytes.
std::string WaveOf100000Bytes() {
    return "RIFF" + Le32(36 + 100000) + "WAVEfmt " + Le32(16) + std::string("\x01\x00\x02\x00", 4) +
           Le32(48000) + Le32(192000) + std::string("\x04\x00\x10\x00", 4) + "data" + Le32(100000) +
           PseudoRandomBytes(100000, 5);
}

TEST_P(PipedStream, IsReadToItsEndOrRefused) {
    const StreamCase& c = GetParam();
    WriteFile(Path("short.wav"), WaveOf100000Bytes() + PseudoRandomBytes(4 << 20, 6));
    WriteFile(Path("list.wav"), WaveOf100000Bytes() + "LIST" + Le32(8) + "INFOabcd");
    const auto before = ChecksumsOf(dir);
    const RunResult run = RunShell(c.script, dir);
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    if (c.says.empty()) {
        EXPECT_EQ(run.err.find("pcmhost:"), std::string::npos) << run.err;
    } else {
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    if (c.status == 0) {
        EXPECT_EQ(ReadWithSndfile(Path("out.wav")).frames, c.frames);
    } else {
        EXPECT_FALSE(Exists(Path("out.wav")));
    }
    for (const auto& [name, sum] : before) EXPECT_EQ(Checksum(Path(name)), sum) << name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Streams, PipedStream,
    ::testing::Values(
        StreamCase{"SoxWav16", "sox -R -n -r 48000 -c 2 -b 16 -t wav - synth 1 sine 440 | $PCMHOST encode - -o out.wav -q",
                   0, "", 48000},
        StreamCase{"SoxWav24Mono", "sox -R -n -r 48000 -c 1 -b 24 -t wav - synth 1 sine 440 | $PCMHOST encode - -o out.wav -q",
                   0, "", 48000},
        StreamCase{"SoxAiff", "sox -R -n -r 48000 -c 2 -b 16 -t aiff - synth 1 sine 440 | $PCMHOST encode - -o out.wav -q",
                   0, "", 48000},
        StreamCase{"SoxAu", "sox -R -n -r 48000 -c 2 -b 16 -t au - synth 1 sine 440 | $PCMHOST encode - -o out.wav -q",
                   0, "", 48000},
        StreamCase{"ChunkAfterTheData", "cat list.wav | $PCMHOST encode - -o out.wav -q", 0, "", 25000},
        StreamCase{"MoreThanTheHeaderSays", "cat short.wav | $PCMHOST encode - -o out.wav -q", 1,
                   "pcmhost: cannot decode standard input: its header describes 25000 frames, and more than "
                   "1048576 bytes follow them",
                   0}),
    ByName());
// clang-format on

class PipedFlac : public ScratchDirTest {};

// A FLAC several times larger than the spool's memory: the job's peak stays far below
// the input's size, which it would reach if the spool grew in memory.
TEST_F(PipedFlac, ALargeFlacIsSpooledInFlatMemory) {
    if (PCMAUDIO_SANITIZED) GTEST_SKIP() << "the sanitizers' own memory hides the job's";
    constexpr sf_count_t kFrames = 48000 * 300;  // about 31 MB of FLAC
    WriteNoisySine(Path("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kFrames);
    const std::uint64_t flacBytes = std::filesystem::file_size(Path("long.flac"));
    ASSERT_GT(flacBytes, 16u << 20);
    const RunResult run = RunShell("cat long.flac | $PCMHOST encode - -o long.wav -q", dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // ru_maxrss is in KiB: the largest of this test's children, pcmhost among them.
    EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, flacBytes * 3 / 4);
    const SoundFileView written = ReadWithSndfile(Path("long.wav"));
    EXPECT_EQ(written.frames, kFrames);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A signal ends a stream's input, also while a FLAC on a pipe is still being spooled
// (in memory, or past 8 MiB in TMPDIR): what arrived is the recording, cut inside a
// FLAC frame, and what decodes cleanly of it is committed. Every byte written is read
// before the signal comes, so the recording's length is known within a frame.
struct SpoolCutCase {
    const char* name;
    std::size_t bytesSent;
    int signalNumber;
    bool batch;
};

std::ostream& operator<<(std::ostream& out, const SpoolCutCase& c) { return out << c.name; }

class InterruptedSpool : public ScratchDirTest,
                         public ::testing::WithParamInterface<SpoolCutCase> {};

TEST_P(InterruptedSpool, CommitsWhatArrivedAsTheRecording) {
    const SpoolCutCase& c = GetParam();
    constexpr sf_count_t kFrames = 48000 * 120;  // about 12 MB of FLAC
    WriteNoisySine(Path("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kFrames);
    const std::string flac = ReadFile(Path("long.flac"));
    ASSERT_GT(flac.size(), c.bytesSent + (1u << 20));
    const std::string output = c.batch ? "od/-.wav" : "cut.wav";
    const std::vector<std::string> args =
        c.batch ? std::vector<std::string>{"encode", "-", "--output-dir", "od"}
                : std::vector<std::string>{"encode", "-", "-o", "cut.wav"};
    Child encoder(PcmHostPath(), args, dir);
    encoder.Write(flac.substr(0, c.bytesSent));
    ASSERT_TRUE(encoder.WaitUntilInputTaken(std::chrono::seconds(60))) << encoder.Err();
    encoder.Kill(c.signalNumber);
    const RunResult run = encoder.Finish();
    EXPECT_EQ(run.exitStatus, 128 + c.signalNumber) << run.err;
    if (!c.batch) {
        EXPECT_EQ(CountOf(run.out, std::string("; the input was ended by SIG") +
                                       sigabbrev_np(c.signalNumber)),
                  1u)
            << run.out << run.err;
    }
    const RunResult original = SoxRaw(Path("long.flac"));
    ASSERT_EQ(original.exitStatus, 0) << original.err;
    const SoundFileView written = ReadWithSndfile(Path(output));
    ASSERT_TRUE(written.opened) << written.error << run.err;
    // All but the frame the cut fell in (4,096 samples at most, libsndfile's own).
    const auto expectedFrames =
        static_cast<sf_count_t>(static_cast<double>(kFrames) * c.bytesSent / flac.size());
    EXPECT_GT(written.frames, expectedFrames * 9 / 10);
    EXPECT_LE(written.frames, expectedFrames * 11 / 10);
    ASSERT_LE(written.rawSamples.size(), original.out.size());
    EXPECT_TRUE(written.rawSamples == original.out.substr(0, written.rawSamples.size()));
    const RunResult sox = SoxRaw(Path(output));
    ASSERT_EQ(sox.exitStatus, 0) << sox.err;
    EXPECT_TRUE(sox.out == written.rawSamples);
    EXPECT_TRUE(
        FilesStartingWith(c.batch ? Path("od") : dir, output.substr(output.rfind('/') + 1) + ".")
            .empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSpool,
                         ::testing::Values(SpoolCutCase{"InMemory", 3000000, SIGTERM, false},
                                           SpoolCutCase{"InATemporaryFile", 9u << 20, SIGINT,
                                                        false},
                                           SpoolCutCase{"InABatch", 3000000, SIGHUP, true}),
                         ByName());

// Bytes that a signal cut before they showed a header may be the start of one: no
// audio arrived, nothing is written, and the status is the signal's.
struct HeaderCutCase {
    const char* name;
    bool batch;
};

std::ostream& operator<<(std::ostream& out, const HeaderCutCase& c) { return out << c.name; }

class InterruptedHeader : public ScratchDirTest,
                          public ::testing::WithParamInterface<HeaderCutCase> {};

TEST_P(InterruptedHeader, WritesNothing) {
    const HeaderCutCase& c = GetParam();
    WriteNoisySine(Path("take.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4800);
    const std::vector<std::string> args =
        c.batch ? std::vector<std::string>{"encode", "-", "--output-dir", "od"}
                : std::vector<std::string>{"encode", "-", "-o", "cut.wav"};
    Child encoder(PcmHostPath(), args, dir);
    encoder.Write(ReadFile(Path("take.wav")).substr(0, 20));
    ASSERT_TRUE(encoder.WaitUntilInputTaken(std::chrono::seconds(60))) << encoder.Err();
    encoder.Kill(SIGINT);
    const RunResult run = encoder.Finish();
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    EXPECT_EQ(CountOf(run.err,
                      "interrupted (Interrupt) before standard input brought any audio; "
                      "nothing was written"),
              1u)
        << run.err;
    EXPECT_EQ(CountOf(run.out + run.err, "Wrote"), 0u) << run.out << run.err;
    EXPECT_FALSE(Exists(Path("cut.wav")));
    if (c.batch) {
        EXPECT_TRUE(FilesStartingWith(Path("od"), "").empty());
    }
    EXPECT_TRUE(FilesStartingWith(dir, "cut.").empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedHeader,
                         ::testing::Values(HeaderCutCase{"SingleJob", false},
                                           HeaderCutCase{"Batch", true}),
                         ByName());

// A signal that ended a stream's input never leaves the job waiting on a FIFO: one
// that no reader opens (the destination, or the log, which is opened before the input
// is read) ends the wait at once, and a reader that stops reading ends the copy, which
// says how much it received. The deadline only bounds a regression that would hang.
struct FifoWaitCase {
    const char* name;
    std::vector<std::string> args;
    const char* fifo;
    bool readerHeld;   // the test opens the FIFO and never reads until the job ended
    std::string said;  // with readerHeld, followed by the count received
};

std::ostream& operator<<(std::ostream& out, const FifoWaitCase& c) { return out << c.name; }

class SignalEndedStream : public ScratchDirTest,
                          public ::testing::WithParamInterface<FifoWaitCase> {};

TEST_P(SignalEndedStream, NeverWaitsForAFifoReader) {
    const FifoWaitCase& c = GetParam();
    // As much as the header probe reads, so the format is known before the signal.
    constexpr std::size_t kSent = 64 * 1024;
    WriteNoisySine(Path("take.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000);
    ASSERT_TRUE(std::filesystem::create_directory(Path("od")));
    ASSERT_EQ(mkfifo(Path(c.fifo).c_str(), 0600), 0);
    int reader = -1;
    if (c.readerHeld) {
        reader = open(Path(c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    }
    Child encoder(PcmHostPath(), c.args, dir);
    encoder.Write(ReadFile(Path("take.wav")).substr(0, kSent));
    ASSERT_TRUE(encoder.WaitUntilInputTaken(std::chrono::seconds(60))) << encoder.Err();
    encoder.Kill(SIGINT);
    const RunResult run = encoder.FinishWithin(std::chrono::seconds(30));
    std::string received;
    if (reader >= 0) {
        ReadToEnd(reader, &received);
        close(reader);
    }
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    const std::string said = c.readerHeld ? c.said + std::to_string(received.size()) + " of " +
                                                std::to_string(kSent) + " bytes, not a whole file"
                                          : c.said;
    EXPECT_EQ(CountOf(run.err, said), 1u) << run.err;
    EXPECT_EQ(CountOf(run.out + run.err, "Wrote"), 0u) << run.out << run.err;
    if (c.readerHeld) {
        EXPECT_EQ(received.substr(0, 4), "RIFF");
        EXPECT_LT(received.size(), kSent);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalEndedStream,
    ::testing::Values(
        FifoWaitCase{
            "DestinationWithoutReader",
            {"encode", "-", "-o", "out.fifo"},
            "out.fifo",
            false,
            "interrupted (Interrupt) while out.fifo had no reader; nothing was written to it"},
        FifoWaitCase{
            "DestinationWithoutReaderInABatch",
            {"encode", "-", "--output-dir", "od"},
            "od/-.wav",
            false,
            "interrupted (Interrupt) while od/-.wav had no reader; nothing was written to it"},
        FifoWaitCase{"LogWithoutReader",
                     {"encode", "-", "-o", "cut.wav", "--log", "log.fifo"},
                     "log.fifo",
                     false,
                     "interrupted (Interrupt) while the log file log.fifo awaited a reader; "
                     "nothing was written"},
        FifoWaitCase{"LogWithoutReaderInABatch",
                     {"encode", "-", "--output-dir", "od", "--log", "log.fifo"},
                     "log.fifo",
                     false,
                     "interrupted (Interrupt) while the log file log.fifo awaited a reader; "
                     "nothing was written"},
        FifoWaitCase{"DestinationWhoseReaderStalls",
                     {"encode", "-", "-o", "out.fifo"},
                     "out.fifo",
                     true,
                     "interrupted (Interrupt); out.fifo received "}),
    ByName());

// A piped FLAC is spooled before it is decoded, and a signal during the spool ends its
// input: the job goes on with what arrived. A --log that then cannot be opened fails
// the job as it would have without the signal; only a wait for a log FIFO's reader,
// which the signal ends, interrupts it. A batch counts the job so, in text and JSON.
struct LogAfterSignalCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string said;       // on standard error
    std::string unsaid;     // nowhere on standard error
    const char* countedAs;  // with --json: the job's status, the one count of 1
};

std::ostream& operator<<(std::ostream& out, const LogAfterSignalCase& c) { return out << c.name; }

class LogAfterTheSignal : public ScratchDirTest,
                          public ::testing::WithParamInterface<LogAfterSignalCase> {};

TEST_P(LogAfterTheSignal, CountsTheJobAsWhatEndedIt) {
    const LogAfterSignalCase& c = GetParam();
    WriteNoisySine(Path("take.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000 * 10);
    ASSERT_TRUE(std::filesystem::create_directory(Path("od")));
    ASSERT_EQ(mkfifo(Path("log.fifo").c_str(), 0600), 0);
    Child encoder(PcmHostPath(), c.args, dir);
    encoder.Write(ReadFile(Path("take.flac")).substr(0, 256 * 1024));
    ASSERT_TRUE(encoder.WaitUntilInputTaken(std::chrono::seconds(60))) << encoder.Err();
    encoder.Kill(SIGINT);
    const RunResult run = encoder.FinishWithin(std::chrono::seconds(30));
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.unsaid), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(Path("od")));
    EXPECT_FALSE(Exists(Path("cut.wav")));
    if (c.countedAs == nullptr) return;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["results"][0]["status"], c.countedAs) << run.out;
    for (const char* count : {"written", "interrupted", "failed", "not_started"}) {
        EXPECT_EQ(report[count], std::string(count) == c.countedAs ? 1 : 0) << count;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LogAfterTheSignal,
    ::testing::Values(
        LogAfterSignalCase{"LogThatCannotBeOpened",
                           {"encode", "-", "-o", "cut.wav", "--log", "nodir/log.txt"},
                           1,
                           "pcmhost: cannot open the log file nodir/log.txt: No such file or "
                           "directory",
                           "interrupted",
                           nullptr},
        LogAfterSignalCase{"LogThatCannotBeOpenedInABatch",
                           {"encode", "-", "--output-dir", "od", "--log", "nodir/log.txt"},
                           128 + SIGINT,
                           "pcmhost: 1 of 1 files failed:",
                           "were interrupted",
                           nullptr},
        LogAfterSignalCase{
            "LogThatCannotBeOpenedInABatchReport",
            {"encode", "-", "--output-dir", "od", "--log", "nodir/log.txt", "--json"},
            128 + SIGINT,
            "pcmhost: 1 of 1 files failed:",
            "were interrupted",
            "failed"},
        LogAfterSignalCase{"LogFifoWithoutReaderInABatchReport",
                           {"encode", "-", "--output-dir", "od", "--log", "log.fifo", "--json"},
                           128 + SIGINT,
                           "pcmhost: 1 file was interrupted before it was finished",
                           "failed",
                           "interrupted"}),
    ByName());

// In a batch a job's line has its input's name in front, unless the line names that
// input as a word of its own: a line that names only the job's output (od/b.wav, or
// od/-.wav for standard input) gets it as a line about the input does. Each job is held
// where the signal ends it: its destination a FIFO that the test opens and never reads
// (the file streamed at once, or the spool copied out once the signal ended the pipe),
// or its header not yet whole.
struct BatchLineCase {
    const char* name;
    std::string input;   // "-": the test's pipe
    std::size_t piped;   // of take.wav's bytes, written to the pipe
    const char* fifo;    // the destination held, or null
    std::string starts;  // the job's line
};

std::ostream& operator<<(std::ostream& out, const BatchLineCase& c) { return out << c.name; }

class BatchLineOfAnInterruptedJob : public ScratchDirTest,
                                    public ::testing::WithParamInterface<BatchLineCase> {};

TEST_P(BatchLineOfAnInterruptedJob, NamesItsInputInFront) {
    const BatchLineCase& c = GetParam();
    WriteNoisySine(Path("take.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 480000);
    ASSERT_TRUE(std::filesystem::copy_file(Path("take.wav"), Path("b.wav")));
    ASSERT_TRUE(std::filesystem::create_directory(Path("od")));
    int reader = -1;
    if (c.fifo != nullptr) {
        ASSERT_EQ(mkfifo(Path(c.fifo).c_str(), 0600), 0);
        reader = open(Path(c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    }
    Child encoder(PcmHostPath(), {"encode", c.input, "--output-dir", "od"}, dir);
    if (c.input == "-") {
        encoder.Write(ReadFile(Path("take.wav")).substr(0, c.piped));
        ASSERT_TRUE(encoder.WaitUntilInputTaken(std::chrono::seconds(60))) << encoder.Err();
    } else {
        // The header arrives: the job is writing, and the pipe's 4 KiB stall it.
        pollfd entry{reader, POLLIN, 0};
        ASSERT_GT(poll(&entry, 1, 60000), 0);
    }
    encoder.Kill(SIGINT);
    const RunResult run = encoder.FinishWithin(std::chrono::seconds(30));
    if (reader >= 0) close(reader);
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    const std::vector<std::string> lines = run.ErrLines();
    ASSERT_FALSE(lines.empty()) << run.err;
    EXPECT_EQ(lines.front().rfind(c.starts, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BatchLineOfAnInterruptedJob,
    ::testing::Values(BatchLineCase{"FileStreamedAtOnce", "b.wav", 0, "od/b.wav",
                                    "pcmhost: b.wav: interrupted (Interrupt); od/b.wav received "},
                      BatchLineCase{"StandardInputCopiedOut", "-", 64 * 1024, "od/-.wav",
                                    "pcmhost: -: interrupted (Interrupt); od/-.wav received "},
                      BatchLineCase{
                          "StandardInputWithoutAWholeHeader", "-", 20, nullptr,
                          "pcmhost: -: interrupted (Interrupt) before standard input brought any "
                          "audio; nothing was written"}),
    ByName());

}  // namespace
}  // namespace E2E

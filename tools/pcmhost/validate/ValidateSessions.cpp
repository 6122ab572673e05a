// The sessions area: every sample size, rate and channel count that each target format
// allows, read back from the file, and the session's header, log, arguments, order of
// calls and failures of the device.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/HostText.h"
#include "core/Translation.h"
#include "validate/Area.h"
#include "validate/SessionSupport.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::EncodeLogSink;
using Runtime::HostContext;
using Runtime::ToUTF16;
using Runtime::ToUTF8;

namespace {

// The properties block stands one level deeper than the lines around it.
void ExpectIndents(Findings& f, std::string_view what,
                   const std::vector<EncodeLogSink::Line>& lines, std::size_t header) {
    // header is the index of the line above the block; four lines of the block and one after it
    // are needed. With header 2 that means indexes 3 to 6 one level deeper and index 7 back at the
    // level of index 2, so at least eight lines. A shorter log returns quietly, since the caller
    // compares the lines themselves first.
    if (lines.size() < header + 6) return;
    const std::uint32_t level = lines[header].indent;
    for (std::size_t index = header + 1; index <= header + 4; ++index) {
        f.Equal(std::string(what) + " indent of log line " + std::to_string(index + 1),
                lines[index].indent, level + 1);
    }
    f.Equal(std::string(what) + " indent after the properties block", lines[header + 5].indent,
            level);
}

// The sets that each target format's rules accept for a new codec (16-bit stereo at
// 48000 Hz), the current values included, which are never checked.
std::vector<AudioFormat> AllowedSessions(std::uint32_t format, const RunSettings& settings) {
    // The restricted formats vary one property and hold the other two at a new codec's values. The
    // remaining formats get the full product of sizes, rates and channel counts.
    std::vector<AudioFormat> sessions;
    switch (format) {
    case 0:
    case 2:
        for (const std::uint32_t rate : {32000u, 44100u, 48000u}) sessions.push_back({rate, 16, 2});
        break;
    case 1:
    case 3:
        for (const std::uint32_t rate : {44100u, 48000u}) sessions.push_back({rate, 16, 2});
        break;
    case 4:
    case 8:
    case 9:
    case 26:
    case 27:
        for (const std::uint32_t channels : {1u, 2u}) sessions.push_back({48000, 16, channels});
        break;
    default: {
        // Strictness widens the choice of rates. Below 5 there are three, which with mono and
        // stereo makes six sessions per sample size; from 5 there are six rates, so twelve
        // sessions per size.
        std::vector<std::uint32_t> rates = {8000, 44100, 96000};
        if (settings.strictness >= 5) rates = {8000, 22050, 44100, 48000, 96000, 192000};
        if (settings.strictness >= 10) {
            // Replaces the shorter list instead of adding to it, then appends 192000.
            rates = AllRates();
            rates.push_back(192000);
        }
        for (const std::uint32_t bits : AllSizes()) {
            for (const std::uint32_t rate : rates) {
                for (const std::uint32_t channels : {1u, 2u})
                    sessions.push_back({rate, bits, channels});
            }
        }
    }
    }
    return sessions;
}

bool NoFilesIn(const std::string& dir) {
    std::error_code error;
    // Any entry counts, a directory as much as a file. On an error is_empty returns false and sets
    // error, so a directory that cannot be read, for instance a missing one, counts as holding no
    // files.
    return std::filesystem::is_empty(dir, error) || error;
}

// Every layout that the target format allows, each session on a new codec and read
// back from its file.
void SessionsOfFormat(const RunSettings& settings, const HostContext::TargetFormatEntry& target,
                      Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<IVCodecIterator> iterator = VPtr<IVCodecIterator>::Share(&rig.Iterator());
    // One codec at a time, each new: the format change reaches only that one,
    // and every session starts from a new codec's settings.
    rig.ReleaseCodec();
    // Neighbouring run seeds start 7919 apart, so that repeated runs write different samples: run
    // seed 2 with format 30 starts at 15838 + 30 = 15868, and each session then takes the next
    // number. Overflow just wraps, as the arithmetic is unsigned.
    std::uint32_t seed = settings.seed * 7919u + target.number;
    for (const AudioFormat& format : AllowedSessions(target.number, settings)) {
        VResult result = kVResultOK;
        VPtr<IVCodecInfo2> codec = CreateCodec(*iterator, &result);
        if (!f.True(static_cast<bool>(codec), "CreateCodec failed: " + HexCode(result))) return;
        // Giving up here ends the whole case: the remaining layouts would be tried on a codec that
        // refuses the format under test.
        if (!f.Code("SetTargetFormat(" + std::to_string(target.number) + ")",
                    rig.SetTargetFormat(target.number), kVResultOK)) {
            return;
        }
        const std::string path = settings.Path(std::string(target.alias) + ".wav");
        RunCheckedSession(*codec, path, format, Buffers(format), seed++, f);
        // A broken format tends to fail in each layout alike, so the case stops once more than
        // eight findings are in. The test comes after a whole session, so the final number can be
        // higher.
        if (f.Count() > 8) return;
    }
}

void SessionsEmpty(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    // The empty list is the list of buffer sizes: the session is started and ended with no
    // EncodeSamples between, so the seed has no effect.
    RunCheckedSession(rig.Codec(), settings.Path("empty.wav"), {48000, 16, 2}, {}, 1, f);
}

// Compares the header with bytes spelled out here, independently of the reading that CheckWaveFile
// does for the other cases. At 48000 Hz, 16-bit stereo takes 192000 bytes a second, so the two
// buffers of 96000 bytes make one second of audio.
void SessionsWorkedHeader(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::string path = settings.Path("worked.wav");
    // Each step returns false after adding its finding, so the chain stops at the first one that
    // fails and no session is used that did not open.
    if (!DeclareInput(codec, {48000, 16, 2}, f) ||
        !f.Code("SetOutputPath", SetPath(codec, path), kVResultOK) ||
        !f.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
        return;
    }
    EncodeBuffers(codec, 16, {96000, 96000}, 3, f);
    f.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
    const std::uint8_t header[44] = {
        0x52, 0x49, 0x46, 0x46, 0x24, 0xEE, 0x02, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
        0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE,
        0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0xEE, 0x02, 0x00};
    const std::string file = ReadWholeFile(path);
    // 44 bytes of header and 2 x 96000 of data. The comparison below depends on this test, as it
    // indexes the first 44 bytes without looking at the length again.
    if (f.Equal("the file length", file.size(), 192044u)) {
        for (std::size_t index = 0; index < sizeof header; ++index) {
            // Without the cast a byte such as 0xEE would be negative where char is signed, and
            // would differ from the table even when it is right.
            if (static_cast<std::uint8_t>(file[index]) != header[index]) {
                f.Add("header byte " + std::to_string(index) + " is " +
                      std::to_string(static_cast<std::uint8_t>(file[index])) + ", not " +
                      std::to_string(header[index]));
                // One finding is enough: a header shifted by one byte would otherwise produce a
                // finding for nearly each byte after it.
                break;
            }
        }
    }
    unlink(path.c_str());
}

void SessionsPartialElements(const RunSettings& settings, Findings& f) {
    // This case needs 24-bit input, and format 30 is among those for which AllowedSessions lists
    // more than 16-bit sizes.
    FormatRig r(settings, 30);
    if (!r.Require(f)) return;
    IVCodecInfo2& codec = r.rig.Codec();
    codec.SetLogSink(r.rig.Host().logSink.Get());
    const std::string path = settings.Path("partial.wav");
    const AudioFormat format{48000, 24, 2};
    if (DeclareInput(codec, format, f) &&
        f.Code("SetOutputPath", SetPath(codec, path), kVResultOK) &&
        f.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
        // Taken after the start, so that the session's opening lines stay out of the comparison.
        const std::size_t lines = r.rig.Host().logSink->Lines().size();
        // 4097 bytes are 1365 whole 3-byte samples; the last two bytes are not written.
        const std::string data = EncodeBuffers(codec, 24, {4097, 6}, 5, f);
        // The log counts the bytes handed over, not those written: 4097, then 4097 + 6 = 4103.
        ExpectLog(f, "the two buffers", LogLinesSince(r.rig.Host(), lines),
                  {{512, " * : 4097 bytes audio sample encoded."},
                   {512, " * : 4103 bytes audio sample encoded."}});
        f.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
        // 4095 bytes of the first buffer and 6 of the second. The unit is a sample of one channel
        // and not a stereo frame: 1365 samples are an odd number, so the first buffer ends in the
        // middle of a frame and that sample is kept all the same.
        f.Equal("the data that reached the file", data.size(), 4101u);
        const std::string problem = CheckWaveFile(path, {48000, 24, 2}, data);
        if (!problem.empty()) f.Add(problem);
    }
    codec.SetLogSink(nullptr);
    unlink(path.c_str());
}

void SessionsLogLines(const RunSettings& settings, Findings& f) {
    const struct {
        std::uint32_t targetFormat;
        AudioFormat format;
    } cases[] = {{4, {48000, 16, 2}}, {30, {44100, 16, 2}}, {30, {96000, 24, 1}}};
    for (const auto& c : cases) {
        // A new rig for each layout, so that neither settings nor a running byte count carry over
        // from the previous one.
        FormatRig r(settings, c.targetFormat);
        if (!r.Require(f)) return;
        IVCodecInfo2& codec = r.rig.Codec();
        const std::string what = Describe(c.format);
        const std::string path = settings.Path("logged.wav");
        codec.SetLogSink(r.rig.Host().logSink.Get());
        if (!DeclareInput(codec, c.format, f) ||
            !f.Code("SetOutputPath", SetPath(codec, path), kVResultOK))
            return;
        const std::size_t lines = r.rig.Host().logSink->Lines().size();
        // Error reports are collected apart from the log lines, so they have a mark of their own,
        // also taken before the start.
        const std::size_t mark = r.rig.Mark();
        if (f.Code(what + ": StartEncoding", codec.StartEncoding(), kVResultOK)) {
            // Sizes in whole frames, so that nothing is dropped: 16-bit stereo has 4 bytes a
            // frame, which makes buffers of 400 and 200 bytes and logged totals of 400 and 600.
            const std::uint32_t frame = c.format.FrameBytes();
            EncodeBuffers(codec, c.format.bits, {frame * 100, frame * 50}, 9, f);
            f.Code(what + ": EndEncoding", codec.EndEncoding(), kVResultOK);
            // The expected lines stand in the order the calls produce them. A "*" takes the place
            // of text that differs from run to run, such as the time.
            std::vector<LogExpect> want = OpeningLines(c.format);
            want.push_back({4, "Audio encoder successfully initialized."});
            want.push_back({4, "Audio encoding starts at: *."});
            want.push_back(
                {512, " * : " + std::to_string(frame * 100) + " bytes audio sample encoded."});
            want.push_back(
                {512, " * : " + std::to_string(frame * 150) + " bytes audio sample encoded."});
            want.push_back({4, "Audio encoding ends at: *."});
            const auto written = LogLinesSince(r.rig.Host(), lines);
            ExpectLog(f, what, written, want);
            // Runs after ExpectLog, which has by then reported any missing line. The 2 is the
            // index of the line that the properties block hangs under.
            ExpectIndents(f, what, written, 2);
            // An empty list: a session that goes well must not report any error.
            ExpectReports(f, what, r.rig.ReportsSince(mark), {});
        }
        codec.SetLogSink(nullptr);
        unlink(path.c_str());
    }
}

void SessionsEncodeArguments(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    codec.SetLogSink(rig.Host().logSink.Get());
    const std::string path = settings.Path("arguments.wav");
    if (!DeclareInput(codec, {48000, 16, 2}, f) ||
        !f.Code("SetOutputPath", SetPath(codec, path), kVResultOK) ||
        !f.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
        return;
    }
    // Some accepted data comes first, so that the refusals below have a count to show and a file
    // that they could damage.
    const std::string data = EncodeBuffers(codec, 16, {400}, 11, f);
    // The buffer and the count are valid, so a refusal of the first two calls can only be due to
    // the selector.
    const std::string extra = SampleBytes(64, 12);
    const void* buffers[1] = {extra.data()};
    const std::uint32_t count = 64;
    std::size_t lines = rig.Host().logSink->Lines().size();
    std::size_t mark = rig.Mark();
    f.Code("EncodeSamples(1, 0, ...)", codec.EncodeSamples(1, 0, buffers, &count),
           kVResultOutOfRange);
    f.Code("EncodeSamples(0, 1, ...)", codec.EncodeSamples(0, 1, buffers, &count),
           kVResultOutOfRange);
    // Both lines say 400: a refused call does not add its 64 bytes to the count.
    ExpectLog(f, "the refused selectors", LogLinesSince(rig.Host(), lines),
              {{512, "Audio encoding error after 400 bytes."},
               {512, "Audio encoding error after 400 bytes."}});
    // The two kinds of refusal differ. A bad selector is logged but not reported as an error,
    // while missing buffers are reported and leave no log line.
    ExpectReports(f, "the refused selectors", rig.ReportsSince(mark), {});
    // Both marks are taken again, so that the lines of the refused selectors are not held against
    // the next call.
    lines = rig.Host().logSink->Lines().size();
    mark = rig.Mark();
    f.Code("EncodeSamples(0, 0, null, ...)", codec.EncodeSamples(0, 0, nullptr, &count),
           kVResultNullPointer);
    ExpectReports(f, "EncodeSamples without buffers", rig.ReportsSince(mark),
                  {{kVResultNullPointer, kCodecSource, nullptr}});
    ExpectLog(f, "EncodeSamples without buffers", LogLinesSince(rig.Host(), lines), {});
    // The session must have survived the three refusals: it ends normally, and the file holds the
    // 400 accepted bytes and nothing of the others.
    f.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
    const std::string problem = CheckWaveFile(path, {48000, 16, 2}, data);
    if (!problem.empty()) f.Add(problem);
    codec.SetLogSink(nullptr);
    unlink(path.c_str());
}

void SessionsOutsideSession(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    codec.SetLogSink(rig.Host().logSink.Get());
    const std::string path = settings.Path("outside.wav");
    std::size_t lines = rig.Host().logSink->Lines().size();
    const std::string bytes = SampleBytes(64, 3);
    const void* buffers[1] = {bytes.data()};
    const std::uint32_t count = 64;
    // Without a session the call is still expected to succeed and to be logged; what it must not
    // do is create a file.
    f.Code("EncodeSamples before any session", codec.EncodeSamples(0, 0, buffers, &count),
           kVResultOK);
    f.Code("EndEncoding before any session", codec.EndEncoding(), kVResultOK);
    // The byte count is left open here, whereas after a finished session it is checked exactly.
    ExpectLog(f, "the calls before any session", LogLinesSince(rig.Host(), lines),
              {{512, " * : * bytes audio sample encoded."}, {4, "Audio encoding ends at: *."}});
    // Has to be asked before the session below opens, because from then on the directory rightly
    // holds a file.
    f.True(NoFilesIn(settings.workDir), "calls outside a session wrote a file");
    if (DeclareInput(codec, {48000, 16, 2}, f) &&
        f.Code("SetOutputPath", SetPath(codec, path), kVResultOK) &&
        f.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
        const std::string data = EncodeBuffers(codec, 16, {800}, 4, f);
        f.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
        // Read before the late calls, so that the comparison covers the whole file, header
        // included.
        const std::string before = ReadWholeFile(path);
        lines = rig.Host().logSink->Lines().size();
        f.Code("a second EndEncoding", codec.EndEncoding(), kVResultOK);
        f.Code("EncodeSamples after the session", codec.EncodeSamples(0, 0, buffers, &count),
               kVResultOK);
        // The late call passes 64 bytes, yet the logged total stays at the session's 800 and does
        // not become 864. The end line comes first because EndEncoding is called first.
        ExpectLog(
            f, "the calls after the session", LogLinesSince(rig.Host(), lines),
            {{4, "Audio encoding ends at: *."}, {512, " * : 800 bytes audio sample encoded."}});
        f.True(ReadWholeFile(path) == before, "the calls after the session changed the file");
        const std::string problem = CheckWaveFile(path, {48000, 16, 2}, data);
        if (!problem.empty()) f.Add(problem);
    }
    codec.SetLogSink(nullptr);
    unlink(path.c_str());
}

void SessionsAdoptedSettings(const RunSettings& settings, Findings& f) {
    FormatRig r(settings, 30);
    if (!r.Require(f)) return;
    IVCodecInfo2& codec = r.rig.Codec();
    VPtr<IVCodecOutputProperties> facet;
    // Asked for once and used after each of the sessions, so it has to follow the codec's current
    // settings and not those at the time of the query.
    codec.QueryInterface(IVCodecOutputProperties::iid, facet.PutVoid());
    if (!f.True(static_cast<bool>(facet), "no output-properties facet")) return;
    const struct {
        AudioFormat format;
        // 0 marks a sample size that has no code, here 12 bits.
        std::uint32_t outputCode;
    } cases[] = {{{96000, 24, 1}, 8},  {{8000, 8, 2}, 1},   {{22050, 20, 1}, 4},
                 {{44100, 32, 2}, 16}, {{32000, 12, 2}, 0}, {{48000, 16, 2}, 2}};
    // The layouts run on one codec, so each start has to replace what the previous one adopted:
    // rate, size and channel count change in both directions.
    for (const auto& c : cases) {
        const std::string what = Describe(c.format);
        RunCheckedSession(codec, settings.Path("adopted.wav"), c.format, Buffers(c.format), 21, f);
        ExpectSettings(f, what + ": settings afterwards", codec, c.format.rate, c.format.bits,
                       c.format.channels);
        // A size without a code leaves the record's field as it was.
        VOutputFormatRecord record{};
        record.size = sizeof record;
        // A recognisable filler tells an untouched field from one that was set to 0. For the
        // 12-bit layout the filler itself is the expected value.
        record.sampleSizeCode = 0xCDCDCDCD;
        const std::uint32_t code = c.outputCode == 0 ? 0xCDCDCDCD : c.outputCode;
        if (f.Code(what + ": GetOutputFormat", facet->GetOutputFormat(&record), kVResultOK)) {
            f.Equal(what + ": output bits", record.bitsPerSample, c.format.bits);
            f.Equal(what + ": output channel type", record.channelType,
                    c.format.channels == 1 ? 4u : 3u);
            f.Equal(what + ": output sample-size code", record.sampleSizeCode, code);
            f.Equal(what + ": output rate", record.sampleRate, c.format.rate);
        }
    }
}

void SessionsConsecutive(const RunSettings& settings, Findings& f) {
    FormatRig r(settings, 30);
    if (!r.Require(f)) return;
    IVCodecInfo2& codec = r.rig.Codec();
    // The same layout twice, then smaller, larger and again different ones, so that a size, a
    // count or a file position kept from the session before would show.
    const AudioFormat formats[] = {
        {44100, 16, 2}, {44100, 16, 2}, {11025, 8, 1}, {96000, 32, 2}, {48000, 24, 1}};
    // The sessions share one path, and the first two also share layout and buffer sizes. Different
    // seeds give them different samples, so the file of the first cannot pass for that of the
    // second.
    std::uint32_t seed = 100;
    for (const AudioFormat& format : formats) {
        RunCheckedSession(codec, settings.Path("turn.wav"), format, Buffers(format), seed++, f);
    }
}

// The open session must stay with the path it started on. No second session is started here, so
// the new path must not exist afterwards.
void SessionsPathChangeDuringSession(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const std::string first = settings.Path("first.wav");
    const std::string second = settings.Path("second.wav");
    if (DeclareInput(codec, {48000, 16, 2}, f) &&
        f.Code("SetOutputPath", SetPath(codec, first), kVResultOK) &&
        f.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
        // The change is accepted at once, although it has no effect on the file being written.
        f.Code("SetOutputPath during the session", SetPath(codec, second), kVResultOK);
        const std::string data = EncodeBuffers(codec, 16, {1200}, 8, f);
        f.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
        // The samples were encoded after the change, so finding them complete in the first file
        // shows that the output was not redirected.
        const std::string problem = CheckWaveFile(first, {48000, 16, 2}, data);
        if (!problem.empty()) f.Add(problem);
        f.True(!FileExists(second), "the path set during the session was written");
    }
    unlink(first.c_str());
    unlink(second.c_str());
}

// Drops the codec in the middle of a session, without EndEncoding, and looks at what is left on
// disk.
void SessionsTeardownWithOpenSession(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const std::string path = settings.Path("unfinished.wav");
    std::string data;
    {
        // The reference lives in a block of its own, so that it cannot be used after ReleaseCodec.
        IVCodecInfo2& codec = rig.Codec();
        if (!DeclareInput(codec, {48000, 16, 2}, f) ||
            !f.Code("SetOutputPath", SetPath(codec, path), kVResultOK) ||
            !f.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
            return;
        }
        data = EncodeBuffers(codec, 16, {1000}, 2, f);
    }
    // The file is read after the release and not before, since data may still sit in the codec's
    // buffers until then.
    rig.ReleaseCodec();
    const std::string file = ReadWholeFile(path);
    // 1044 is 44 + 1000. The expected state is a header area of 44 zero bytes followed by the
    // samples encoded so far, unchanged.
    if (f.Equal("the unfinished file's length", file.size(), 1044u)) {
        f.True(file.compare(0, 44, std::string(44, '\0')) == 0, "the unfinished file has a header");
        f.True(file.compare(44, std::string::npos, data) == 0,
               "the unfinished file's data differs");
    }
    unlink(path.c_str());
}

void SessionsUnwritableDevice(const RunSettings& settings, Findings& f) {
    // A device that takes no data: the session opens, the writes fail.
    const std::string device = "/dev/full";
    // Where the system has no such device the case returns without findings and so counts as
    // passed.
    if (!FileExists(device)) return;
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(codec);
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    codec.SetLogSink(rig.Host().logSink.Get());
    if (!DeclareInput(codec, {48000, 16, 2}, f) ||
        !f.Code("SetOutputPathOverride(/dev/full)",
                facade->SetOutputPathOverride(ToUTF16(device).c_str()), kVResultOK) ||
        !f.Code("StartEncoding on /dev/full", codec.StartEncoding(), kVResultOK)) {
        codec.SetLogSink(nullptr);
        return;
    }
    const std::string bytes = SampleBytes(65536, 5);
    const void* buffers[1] = {bytes.data()};
    const std::uint32_t count = 65536;
    std::uint32_t total = 0;
    bool failed = false;
    // A failed write may surface late, because data can be buffered before it reaches the device.
    // Up to four rounds of 65536 bytes, 256 KiB together, are allowed, and the loop ends at the
    // first failure.
    for (int round = 0; round < 4 && !failed; ++round) {
        // Counted anew in each round, so that the lines of successful rounds are not compared with
        // the error line.
        const std::size_t lines = rig.Host().logSink->Lines().size();
        const VResult result = codec.EncodeSamples(0, 0, buffers, &count);
        // Added before the result is looked at, so the failing buffer is included: a failure in
        // the second round must be logged as "after 131072 bytes". A refused selector, by
        // contrast, adds nothing.
        total += count;
        if (result == kVResultOK) continue;
        failed = true;
        // The bytes are counted all the same, and the line says so.
        ExpectLog(f, "the failed EncodeSamples", LogLinesSince(rig.Host(), lines),
                  {{512, "Audio encoding error after " + std::to_string(total) + " bytes."}});
    }
    f.True(failed, "256 KiB went to /dev/full without a failed EncodeSamples");
    const VResult ended = codec.EndEncoding();
    // The documented result is 0; a module may add that the file is incomplete.
    if (ended != kVResultOK && ended != kVResultCannotCreateFile) {
        f.Code("EndEncoding on /dev/full", ended, kVResultOK);
    }
    // Once ended, even a failed session must leave the codec as it is outside a session, where
    // EncodeSamples succeeds.
    f.Code("EncodeSamples after the session ended", codec.EncodeSamples(0, 0, buffers, &count),
           kVResultOK);
    codec.SetLogSink(nullptr);
}

void SessionsUnopenablePath(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2& codec = rig.Codec();
    codec.SetLogSink(rig.Host().logSink.Get());
    // A missing parent directory makes the open fail for any user; a file without write permission
    // would still open for root.
    const std::string path = settings.Path("missing-directory/take.wav");
    if (!DeclareInput(codec, {48000, 16, 2}, f) ||
        !f.Code("SetOutputPath", SetPath(codec, path), kVResultOK))
        return;
    const std::size_t lines = rig.Host().logSink->Lines().size();
    const std::size_t mark = rig.Mark();
    // The same text is expected twice, in the error report and in the log, and contains the path
    // exactly as it was set.
    const std::string message =
        "Cannot open \"" + path +
        "\" file for writing. Please check the output filename and file permissions "
        "(if it already exists) and then try again.";
    f.Code("StartEncoding on an unopenable path", codec.StartEncoding(), kVResultCannotCreateFile);
    ExpectReports(f, "StartEncoding", rig.ReportsSince(mark),
                  {{kVResultCannotCreateFile, kLogSource, message.c_str()}});
    // The opening lines are logged before the file is opened, so they are expected although the
    // start fails. The error and the closing remark take the place of the lines about a successful
    // start.
    std::vector<LogExpect> want = OpeningLines({48000, 16, 2});
    want.push_back({16, message, true});
    want.push_back({4, "Could not create audio encoder."});
    ExpectLog(f, "StartEncoding", LogLinesSince(rig.Host(), lines), want);
    const std::string bytes = SampleBytes(64, 1);
    const void* buffers[1] = {bytes.data()};
    const std::uint32_t count = 64;
    // After the failed start the codec must behave as if no session had been opened: both calls
    // succeed and write nothing.
    f.Code("EncodeSamples after the failed start", codec.EncodeSamples(0, 0, buffers, &count),
           kVResultOK);
    f.Code("EndEncoding after the failed start", codec.EndEncoding(), kVResultOK);
    // NoFilesIn also sees directories, so this fails too if the module created the missing
    // directory.
    f.True(NoFilesIn(settings.workDir), "the failed start left a file");
    codec.SetLogSink(nullptr);
}

// Every rate that a format admits is adopted from each other admitted rate the codec
// holds, not only from the 48 kHz that a new codec starts with: a host's sources
// change between sessions.
void SessionsAdmittedRates(const RunSettings& settings, Findings& f) {
    for (const auto& target : HostContext::TargetFormats()) {
        // Formats without rules of their own have no list of admitted rates to pair up and are
        // passed over.
        if (!HasRules(target.number)) continue;
        const std::vector<std::uint32_t>& admitted = AdmittedRates(target.number);
        // Goes through ordered pairs, since changing from 44100 to 48000 does not prove the way
        // back. Three admitted rates give six pairs.
        for (const std::uint32_t from : admitted) {
            for (const std::uint32_t to : admitted) {
                if (from == to) continue;
                // A new codec for each pair, so that a pair that fails cannot affect the next one.
                FormatRig r(settings, target.number);
                if (!r.Require(f)) return;
                IVCodecInfo2& codec = r.rig.Codec();
                const std::string path = settings.Path(std::string(target.alias) + "-rates.wav");
                // Findings are gathered per pair, so that Merge can put them under a label naming
                // the format and both rates.
                Findings local;
                // The first session brings the codec to the rate from, the second is the change
                // under test. No samples are encoded, because the rate is adopted by
                // StartEncoding.
                for (const std::uint32_t rate : {from, to}) {
                    const std::string what = "StartEncoding at " + std::to_string(rate) + " Hz";
                    if (!DeclareInput(codec, {rate, 16, 2}, local) ||
                        !local.Code("SetOutputPath", SetPath(codec, path), kVResultOK) ||
                        !local.Code(what, codec.StartEncoding(), kVResultOK)) {
                        // Leaves just the inner loop: the file is still removed, and the settings
                        // are still compared and merged for this pair.
                        break;
                    }
                    local.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
                }
                unlink(path.c_str());
                // The codec must hold the second rate afterwards, so a start that succeeds but
                // keeps the old rate is found as well.
                ExpectSettings(local, "the settings after both", codec, to, 16, 2);
                f.Merge(local, std::string(target.alias) + " from " + std::to_string(from) +
                                   " Hz to " + std::to_string(to) + " Hz");
            }
        }
    }
}

// The prefix of error lines is the text the host's string service gives for its key,
// kept to 255 units (256 with the terminator): served at that length it stays whole,
// served longer it is cut there and not one unit shorter. Each length on a codec made
// after the text is served, since a codec takes the prefix when it is made.
void SessionsLongErrorPrefix(const RunSettings& settings, Findings& f) {
    constexpr std::size_t kKept = 255;
    // 254, 255 and 256 lie on either side of the limit and at it, where an error of one unit
    // shows; 300 is clearly beyond.
    for (const std::size_t served : {kKept - 1, kKept, kKept + 1, std::size_t{300}}) {
        Rig rig(settings);
        if (!rig.Require(f)) return;
        std::string text;
        for (std::size_t index = 0; index < served; ++index) {
            // Cycling digits make a shifted or wrongly cut text differ from the expected one. As
            // they are ASCII, one character is one UTF-16 unit and one UTF-8 byte, so lengths can
            // be compared in either form.
            text += static_cast<char>('0' + index % 10);
        }
        std::string error;
        // One catalogue entry, the key and its text joined by "=" and ended by the newline.
        const std::string line = "$$$/ORX/PostEncodeCmd/LOG/Error=" + text + "\n";
        if (!f.True(rig.Host().stringService->LoadCatalogue(line, &error),
                    "the host's catalogue took no prefix: " + error)) {
            return;
        }
        VResult result = kVResultOK;
        const VPtr<IVCodecInfo2> codec = CreateCodec(rig.Iterator(), &result);
        if (!f.True(static_cast<bool>(codec), "CreateCodec failed: " + HexCode(result))) return;
        codec->SetLogSink(rig.Host().logSink.Get());
        // Counted just before the start, so that the first line after it is the error line whose
        // prefix is examined.
        const std::size_t lines = rig.Host().logSink->Lines().size();
        // Without a path the start is refused, with an error line.
        f.Code("StartEncoding without a path", codec->StartEncoding(), kVResultNotSupported);
        const std::string what =
            "the error line with a prefix of " + std::to_string(served) + " units";
        const auto logged = LogLinesSince(rig.Host(), lines);
        // The emptiness test comes first because front() on an empty list is undefined.
        if (f.True(!logged.empty() && logged.front().hasPrefix, what + " has no prefix")) {
            const std::string prefix = ToUTF8(logged.front().prefix);
            // The shorter of the two lengths is expected: 254 stays 254, while 256 and 300 both
            // become 255.
            if (f.Equal(what + ": the prefix's length in units", prefix.size(),
                        std::min(served, kKept))) {
                // substr stops at the end of the text, so the same expression serves the text of
                // 254 units, which it returns whole.
                f.True(prefix == text.substr(0, kKept),
                       what + ": the prefix is not the text served");
            }
        }
        codec->SetLogSink(nullptr);
    }
}

// The descriptions are only marked for translation with gettext_noop, because this table is filled
// during static initialisation; they have to be looked up when shown. A new case needs a name that
// is not used in this area, target format aliases included.
const CaseTable<const RunSettings> kSessionCases = {
    {"empty", 1,
     gettext_noop("a session without buffers leaves a 44-byte header describing no data"),
     SessionsEmpty},
    {"worked-header", 1, gettext_noop("the header of a worked example agrees byte for byte"),
     SessionsWorkedHeader},
    {"partial-elements", 1,
     gettext_noop("a buffer's bytes that do not fill an element are dropped"),
     SessionsPartialElements},
    {"log-lines", 1, gettext_noop("a session logs its opening, a line per buffer and its end"),
     SessionsLogLines},
    {"encode-arguments", 1,
     gettext_noop("EncodeSamples refuses bad arguments and keeps the file valid"),
     SessionsEncodeArguments},
    {"outside-session", 1,
     gettext_noop("EncodeSamples and EndEncoding outside a session change nothing"),
     SessionsOutsideSession},
    {"adopted-settings", 1,
     gettext_noop("a start adopts the incoming audio where the format allows"),
     SessionsAdoptedSettings},
    {"consecutive", 1, gettext_noop("consecutive sessions each leave a complete file"),
     SessionsConsecutive},
    {"path-change-during-session", 1,
     gettext_noop("a path set during a session applies to the next one"),
     SessionsPathChangeDuringSession},
    {"teardown-with-open-session", 1,
     gettext_noop("releasing a codec with an open session completes its file"),
     SessionsTeardownWithOpenSession},
    {"unwritable-device", 1, gettext_noop("a full device fails the session and is reported"),
     SessionsUnwritableDevice},
    {"unopenable-path", 1, gettext_noop("a path that cannot be opened is refused with a message"),
     SessionsUnopenablePath},
    {"admitted-rates", 1,
     gettext_noop("each rate a format admits is adopted from each other one it admits"),
     SessionsAdmittedRates},
    {"long-error-prefix", 1,
     gettext_noop("an error prefix the host serves long is kept to 255 units, not fewer"),
     SessionsLongErrorPrefix},
};

// The sessions of every target format first, then the cases above.
CaseTable<const RunSettings> SessionCases() {
    CaseTable<const RunSettings> cases;
    for (const auto& target : HostContext::TargetFormats()) {
        // The format's alias serves as the case's name. This description is translated at once, as
        // the alias has to be put into it.
        cases.push_back({target.alias, 1,
                         TrFormat("every sample size, rate and channel count that {1} allows, "
                                  "read back from the file",
                                  {target.alias}),
                         [&target](const RunSettings& settings, Findings& f) {
                             // The lambda holds a reference to the format's entry and runs long
                             // after this loop, so the entries of TargetFormats() have to outlive
                             // the cases.
                             SessionsOfFormat(settings, target, f);
                         }});
    }
    cases.insert(cases.end(), kSessionCases.begin(), kSessionCases.end());
    return cases;
}

// Stays below kSessionCases: within a file, objects are initialised from top to bottom, so the
// table is filled before the registration can make use of SessionCases.
const AreaRegistration kSessionsArea(TableArea({"sessions", 120, 1, 40}, SessionCases));

}  // namespace

}  // namespace PcmHost::Validate

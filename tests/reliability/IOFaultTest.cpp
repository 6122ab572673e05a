// Output that cannot be written: a full device, folders that do not exist, a path that
// is a folder, and writes that fail with EIO or ENOSPC after any number of bytes. Every
// failure must reach the host as a nonzero result and a report to the error service,
// and a session whose EndEncoding returned 0 must have left a complete, correct file.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "ReliabilitySupport.h"
#include "orxfoundation/FileIOHooks.h"
#include "orxfoundation/WriteStream.h"

namespace Corvel::Reliability {
namespace {

using Testing::CodecOf;
using Testing::PluginHost;

// --- A disk that fills up after a number of bytes ------------------------------------------

std::atomic<long long> writeBudget{0};
std::atomic<int> writeError{EIO};
std::atomic<std::uint64_t> writesRefused{0};

// Writes what the budget still allows (a short write when it runs out mid-call), then
// fails every later call with the chosen errno, as a filling disk does.
ssize_t BudgetedWrite(int descriptor, const void* data, std::size_t size) {
    const long long left = writeBudget.load();
    if (left <= 0) {
        ++writesRefused;
        errno = writeError.load();
        return -1;
    }
    const std::size_t allowed =
        size < static_cast<std::size_t>(left) ? size : static_cast<std::size_t>(left);
    const ssize_t written = ::write(descriptor, data, allowed);
    if (written > 0) writeBudget -= written;
    return written;
}

class ScopedWriteBudget {
public:
    ScopedWriteBudget(long long bytes, int error) {
        writeBudget.store(bytes);
        writeError.store(error);
        previous = FileIOHooks::SetWriteFunction(&BudgetedWrite);
    }
    ~ScopedWriteBudget() { FileIOHooks::SetWriteFunction(previous); }
    ScopedWriteBudget(const ScopedWriteBudget&) = delete;
    ScopedWriteBudget& operator=(const ScopedWriteBudget&) = delete;

private:
    FileIOHooks::WriteFunction previous;
};

// --- Fixture -------------------------------------------------------------------------------

const AudioFormat kStereo16{2, 48000, 16};

class IOFault : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted as they arrive: copying the recorded reports after each of thousands
        // of sessions would cost more than the sessions.
        host.host.errorService->SetListener(
            [this](const Runtime::ErrorService::ReportRecord&) { ++reports; });
        codec = host.CreateCodec();
        ASSERT_TRUE(codec);
        ASSERT_EQ(codec->SetLogSink(&logSink), kVResultOK);
        ASSERT_EQ(DeclareInput(*codec, kStereo16), kVResultOK);
    }
    void TearDown() override {
        codec.Reset();
        EXPECT_EQ(OpenDescriptors(), descriptorsAtStart) << "a failed session left a file open";
    }

    std::size_t Reports() const { return reports.load(); }

    // The failure of a session shows as a nonzero result and as at least one report
    // made during it; a session that reports success must have written the file whole.
    void ExpectFailureReached(const SessionResult& session, std::size_t reportsBefore,
                              const std::string& what) {
        EXPECT_TRUE(session.AnyFailure()) << what << ": every call returned 0";
        EXPECT_GT(Reports(), reportsBefore) << what << ": nothing reached the error service";
        EXPECT_FALSE(CodecTestAccess::SessionOpen(CodecOf(codec.Get())))
            << what << ": the session stayed open";
    }

    // After a failure the codec still writes a good file to a good path, and is then
    // given its earlier path back. A codec with an override cannot be pointed elsewhere,
    // so a fresh codec of the same host stands in for it.
    void ExpectRecovers(const std::string& what) {
        VPtr<IVCodecInfo2> fresh = host.CreateCodec();
        IVCodecInfo2& target = overrideSet ? *fresh : *codec;
        std::vector<UTF16Char> earlier(4096, 0);
        std::uint32_t length = 0;
        ASSERT_EQ(target.GetOutputPath(earlier.data(), &length), kVResultOK);
        ASSERT_EQ(DeclareInput(target, kStereo16), kVResultOK);
        const std::filesystem::path file = scratch.File("recovered.wav");
        ASSERT_EQ(target.SetOutputPath(Wide(file).c_str()), kVResultOK);
        const std::vector<Bytes> buffers = MakeBuffers(99, kStereo16, 2, 700);
        const SessionResult session = RunSession(target, buffers);
        ASSERT_TRUE(session.Succeeded()) << what;
        EXPECT_TRUE(IsWaveFile(file, kStereo16, Concatenate(buffers))) << what;
        if (length > 0) {
            ASSERT_EQ(target.SetOutputPath(earlier.data()), kVResultOK);
        }
    }

    VResult SetOverride(const std::filesystem::path& path) {
        VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(*codec);
        overrideSet = true;
        return facade ? facade->SetOutputPathOverride(Wide(path).c_str()) : kVResultNoInterface;
    }

    std::size_t descriptorsAtStart = OpenDescriptors();
    std::atomic<std::size_t> reports{0};
    PluginHost host;
    ScratchDirectory scratch;
    CountingLogSink logSink;
    VPtr<IVCodecInfo2> codec;
    bool overrideSet = false;
};

// --- A full device ---------------------------------------------------------------------------

struct DeviceCase {
    const char* name;
    std::uint32_t framesPerBuffer;  // 4 bytes a frame; see kWriteStreamMinimumBufferSize
    std::uint32_t buffers;
    bool encodeFails;  // whether a buffer already reaches the device
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const DeviceCase& value, std::ostream* out) { *out << value.name; }

const DeviceCase kDeviceCases[] = {
    {"EverythingFitsTheStreamBuffer", 100, 3, false},
    {"BuffersReachTheDevice", kWriteStreamMinimumBufferSize / 4 / 3, 4, true},
    {"NoSamplesAtAll", 0, 0, false},
};

class FullDevice : public IOFault, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(FullDevice, FailureReachesTheHostAndTheErrorService) {
    const DeviceCase& param = GetParam();
    Watchdog watchdog("/dev/full");
    // SetOutputPath would make it /dev/full.wav: the override keeps the path as given.
    ASSERT_EQ(SetOverride("/dev/full"), kVResultOK);
    const std::size_t reportsBefore = Reports();
    const SessionResult session =
        RunSession(*codec, MakeBuffers(1, kStereo16, param.buffers, param.framesPerBuffer));

    EXPECT_EQ(session.start, kVResultOK) << "opening /dev/full succeeds; writing fails";
    EXPECT_EQ(session.firstEncodeFailure != kVResultOK, param.encodeFails)
        << "EncodeSamples gave " << Hex(session.firstEncodeFailure);
    EXPECT_TRUE(session.ended);
    EXPECT_NE(session.end, kVResultOK) << "the header cannot have reached a full device";
    ExpectFailureReached(session, reportsBefore, param.name);
    ExpectRecovers(param.name);
    Figure("I/O faults", "/dev/full, %s: EncodeSamples %s, EndEncoding %s, %zu report(s)",
           param.name, Hex(session.firstEncodeFailure).c_str(), Hex(session.end).c_str(),
           Reports() - reportsBefore);
}

INSTANTIATE_TEST_SUITE_P(Sessions, FullDevice, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Paths that cannot be opened ---------------------------------------------------------------

struct PathCase {
    const char* name;
    bool useOverride;
    const char* given;   // relative to the scratch folder
    const char* folder;  // a folder to create first, or null
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const PathCase& value, std::ostream* out) { *out << value.name; }

const PathCase kPathCases[] = {
    {"MissingFolder", false, "no/such/folder/take1", nullptr},
    {"MissingFolderAsOverride", true, "no/such/folder/take1.mpa", nullptr},
    {"PathIsAFolderAsOverride", true, "existing", "existing"},
    // SetOutputPath adds ".wav": a folder of that name is what it then meets.
    {"PathWithWaveExtensionIsAFolder", false, "take2", "take2.wav"},
};

class UnopenablePath : public IOFault, public ::testing::WithParamInterface<PathCase> {};

TEST_P(UnopenablePath, StartEncodingFailsWithAReport) {
    const PathCase& param = GetParam();
    Watchdog watchdog(param.name);
    if (param.folder) {
        ASSERT_TRUE(std::filesystem::create_directory(scratch.File(param.folder)));
    }
    const std::filesystem::path given = scratch.File(param.given);
    if (param.useOverride) {
        ASSERT_EQ(SetOverride(given), kVResultOK);
    } else {
        ASSERT_EQ(codec->SetOutputPath(Wide(given).c_str()), kVResultOK);
    }

    const std::size_t reportsBefore = Reports();
    const SessionResult session = RunSession(*codec, MakeBuffers(2, kStereo16, 2, 100));
    EXPECT_EQ(session.start, kVResultCannotCreateFile);
    ExpectFailureReached(session, reportsBefore, param.name);
    const auto recorded = host.host.errorService->Reports();
    ASSERT_GT(recorded.size(), reportsBefore);
    EXPECT_EQ(recorded[reportsBefore].code, kVResultCannotCreateFile);
    // The message names the file the host would look for.
    std::vector<UTF16Char> buffer(4096);
    std::uint32_t length = 0;
    ASSERT_EQ(codec->GetOutputPath(buffer.data(), &length), kVResultOK);
    EXPECT_NE(recorded[reportsBefore].message.find(Testing::U8(buffer.data())), std::string::npos)
        << recorded[reportsBefore].message;
    // Nothing is left behind where the file would have been.
    if (!param.folder) {
        EXPECT_FALSE(std::filesystem::exists(given.parent_path()));
    }

    ExpectRecovers(param.name);
    Figure("I/O faults", "%s: StartEncoding %s, %zu report(s)", param.name,
           Hex(session.start).c_str(), recorded.size() - reportsBefore);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnopenablePath, ::testing::ValuesIn(kPathCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Writes that fail after N bytes ---------------------------------------------------------

struct ErrnoCase {
    const char* name;
    int error;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const ErrnoCase& value, std::ostream* out) { *out << value.name; }

const ErrnoCase kErrnoCases[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}};

class FailingWrites : public IOFault, public ::testing::WithParamInterface<ErrnoCase> {};

// Every budget from 0 bytes to past the whole file: buffers smaller and larger than
// the stream's own buffer, so that the failure meets a buffered append, a direct
// write, the flush before the header's seek, and the header itself.
TEST_P(FailingWrites, EveryBudgetFailsVisiblyOrWritesTheWholeFile) {
    const ErrnoCase& param = GetParam();
    Watchdog watchdog(std::string("writes failing with ") + param.name);
    const std::vector<Bytes> buffers = {MakeBuffers(3, kStereo16, 1, 250)[0],
                                        MakeBuffers(4, kStereo16, 1, 1500)[0],
                                        MakeBuffers(5, kStereo16, 1, 625)[0]};
    const Bytes data = Concatenate(buffers);
    const long long fileSize = static_cast<long long>(data.size()) + 44;
    // The header goes to disk twice: reserved as zeros first, then written over them.
    const long long bytesToDisk = fileSize + 44;
    const long long stride = static_cast<long long>(Divisor());
    const std::filesystem::path file = scratch.File("budget.wav");
    ASSERT_EQ(codec->SetOutputPath(Wide(file).c_str()), kVResultOK);

    std::map<std::string, std::uint64_t> firstFailure;  // which call showed it, how often
    std::uint64_t injected = 0;
    std::uint64_t complete = 0;
    // Smaller runs step over budgets, but always meet the edges of the header.
    std::vector<long long> budgets;
    for (long long budget = 0; budget <= bytesToDisk + 1; budget += stride) {
        budgets.push_back(budget);
    }
    for (long long edge : {43LL, 44LL, 45LL, fileSize - 1, fileSize, fileSize + 1, bytesToDisk - 1,
                           bytesToDisk, bytesToDisk + 1}) {
        if (stride > 1) budgets.push_back(edge);
    }
    for (const long long budget : budgets) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        const std::size_t reportsBefore = Reports();
        SessionResult session;
        {
            ScopedWriteBudget disk(budget, param.error);
            session = RunSession(*codec, buffers);
        }
        if (session.ended && session.end == kVResultOK) {
            // Whatever else happened, a finished session promises a whole file.
            ASSERT_TRUE(IsWaveFile(file, kStereo16, data));
        }
        if (budget >= bytesToDisk) {
            ASSERT_TRUE(session.Succeeded());
            ++complete;
            continue;
        }
        ++injected;
        ASSERT_NO_FATAL_FAILURE(ExpectFailureReached(session, reportsBefore, "budget"));
        ASSERT_TRUE(session.AnyFailure());
        const char* where = session.start != kVResultOK                ? "StartEncoding"
                            : session.firstEncodeFailure != kVResultOK ? "EncodeSamples"
                                                                       : "EndEncoding";
        ++firstFailure[where];
        if (budget % 997 == 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectRecovers("after a failed write"));
        }
    }
    EXPECT_GE(complete, 1u);
    std::string shown;
    for (const auto& [where, count] : firstFailure) {
        shown += " " + where + " " + std::to_string(count);
    }
    Figure("I/O faults",
           "%s after N bytes, N = 0..%lld step %lld and the header's edges: %llu failing sessions, "
           "all failed visibly "
           "(first seen by:%s), %llu complete files checked",
           param.name, bytesToDisk + 1, stride, static_cast<unsigned long long>(injected),
           shown.c_str(), static_cast<unsigned long long>(complete));
}

INSTANTIATE_TEST_SUITE_P(Errors, FailingWrites, ::testing::ValuesIn(kErrnoCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A codec released in the middle of a session on a disk that has filled: the file is
// closed all the same and nothing escapes the teardown.
TEST_F(IOFault, ReleasingACodecMidSessionOnAFullDiskClosesTheFile) {
    Watchdog watchdog("teardown on a full disk");
    ASSERT_EQ(codec->SetOutputPath(Wide(scratch.File("abandoned")).c_str()), kVResultOK);
    ASSERT_EQ(codec->StartEncoding(), kVResultOK);
    const std::size_t descriptorsInSession = OpenDescriptors();
    EXPECT_EQ(descriptorsInSession, descriptorsAtStart + 1);
    {
        ScopedWriteBudget disk(100, ENOSPC);
        Encode(*codec, MakeBuffers(6, kStereo16, 1, 2000)[0]);
        codec.Reset();
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsAtStart);
}

}  // namespace
}  // namespace Corvel::Reliability

// The error service's records, their printed form and the listener.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

TEST(ErrorServiceTest, RecordsEveryReportAsUTF8) {
    auto errors = MakeObject<ErrorService>();
    const UTF16String source = ToUTF16("PCM Audio Codec");
    // The two escaped bytes are one accented letter in UTF-8, so the test also covers the
    // conversion to UTF-16 and back.
    const UTF16String message = ToUTF16("Cannot open \"d\xC3\xA9mo.wav\" file");

    EXPECT_EQ(errors->Report(0xC00B0002, 2, source.c_str(), message.c_str()), kVResultOK);
    // A null message is accepted and differs from an empty one: hasMessage is false, and Format
    // leaves out the colon as well as the text.
    EXPECT_EQ(errors->Report(0x400D0001, 2, source.c_str(), nullptr), kVResultOK);

    const auto reports = errors->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 0xC00B0002u);
    EXPECT_EQ(reports[0].severity, 2u);
    EXPECT_EQ(reports[0].source, "PCM Audio Codec");
    EXPECT_TRUE(reports[0].hasMessage);
    EXPECT_EQ(reports[0].message, "Cannot open \"d\xC3\xA9mo.wav\" file");
    EXPECT_FALSE(reports[1].hasMessage);
    EXPECT_EQ(reports[1].message, "");

    // The code is printed as eight hexadecimal digits in upper case. The severity is kept in the
    // record but does not appear in the line.
    EXPECT_EQ(ErrorService::Format(reports[0]),
              "error 0xC00B0002 from PCM Audio Codec: Cannot open \"d\xC3\xA9mo.wav\" file");
    EXPECT_EQ(ErrorService::Format(reports[1]), "error 0x400D0001 from PCM Audio Codec");

    errors->Clear();
    EXPECT_TRUE(errors->Reports().empty());
}

TEST(ErrorServiceTest, PrintWritesOneLinePerReport) {
    auto errors = MakeObject<ErrorService>();
    const UTF16String source = ToUTF16("PCM Audio CodecInfo");
    errors->Report(0xC0010001, 2, source.c_str(), nullptr);
    errors->Report(0x40030001, 2, source.c_str(), ToUTF16("Invalid").c_str());

    // A temporary file that is removed when it is closed, so nothing has to be cleaned up by name.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    errors->Print(file);
    // C requires repositioning between writing and reading on one stream, and reading has to start
    // at the first byte.
    std::rewind(file);
    std::string printed;
    // Kept as an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(file)) != EOF;) printed += static_cast<char>(c);
    std::fclose(file);

    EXPECT_EQ(printed,
              "error 0xC0010001 from PCM Audio CodecInfo\n"
              "error 0x40030001 from PCM Audio CodecInfo: Invalid\n");
}

TEST(ErrorServiceTest, ListenerRunsOutsideTheLockAndSeesTheRecord) {
    auto errors = MakeObject<ErrorService>();
    std::size_t recordedWhenNotified = 0;
    VResult notifiedCode = 0;
    errors->SetListener([&](const ErrorService::ReportRecord& record) {
        notifiedCode = record.code;
        recordedWhenNotified = errors->Reports().size();  // would deadlock under the lock
    });
    errors->Report(0xC0080001, 2, ToUTF16("source").c_str(), nullptr);
    EXPECT_EQ(notifiedCode, 0xC0080001u);
    // A count of 1 shows that the record was stored before the listener was told.
    EXPECT_EQ(recordedWhenNotified, 1u);
}

TEST(MemoryServiceTest, AllocatesUsableMemory) {
    auto memory = MakeObject<MemoryService>();
    void* block = memory->Allocate(64);
    ASSERT_NE(block, nullptr);
    // Touches the last of the 64 bytes, the one a block that is too short would lack.
    static_cast<unsigned char*>(block)[63] = 0xAB;
    memory->Free(block);
    // A request for zero bytes still has to give a pointer, so that callers can take null as
    // failure.
    void* empty = memory->Allocate(0);
    EXPECT_NE(empty, nullptr);
    memory->Free(empty);
    memory->Free(nullptr);
    // The largest 64-bit size must give null; adding a header to it without a check would wrap
    // round to a small block.
    EXPECT_EQ(memory->Allocate(~std::uint64_t{0}), nullptr);
}

}  // namespace
}  // namespace Corvel::Runtime

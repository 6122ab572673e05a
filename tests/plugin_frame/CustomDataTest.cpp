/*
 * Tests a record with two optional UTF-16 texts, a name and some data, each stored as the record's
 * own copy or as null when unset. The helpers read a text in two getter calls, one for the length
 * and one for the characters, and convert it to UTF-8 for comparison. The tests cover setting,
 * unsetting, copying and assigning, looking at the raw pointers where null or separate storage
 * matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "PluginHost.h"
#include "corvel/VCustomData.h"

namespace Corvel {
namespace {

using Testing::U16;
using Testing::U8;

// One of the record's texts through its getter: the length first, then the copy.
std::string TextOf(const VCustomData& record,
                   void (VCustomData::*get)(UTF16Char*, std::uint32_t*) const) {
    // A value no text here has, so a getter that fails to write the length is noticed, even for an
    // empty text.
    std::uint32_t length = 99;
    (record.*get)(nullptr, &length);
    // The length leaves out the terminator, hence the extra unit: "abc" gives 3 and needs 4. The
    // filler is nonzero so that a missing terminator shows.
    UTF16String text(length + 1, 0xAAAA);
    (record.*get)(text.data(), nullptr);
    EXPECT_EQ(text[length], 0) << "terminator missing";
    return U8(text.c_str());
}

std::string NameOf(const VCustomData& record) { return TextOf(record, &VCustomData::GetName); }

std::string DataOf(const VCustomData& record) { return TextOf(record, &VCustomData::GetData); }

TEST(VCustomData, NewRecordReadsEmpty) {
    const VCustomData record;
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(record.data, nullptr);
    std::uint32_t length = 99;
    record.GetName(nullptr, &length);
    EXPECT_EQ(length, 0u);
    // An unset text still writes its terminator, and only that: the second unit must keep its
    // filler.
    UTF16Char buffer[2] = {0x55, 0x55};
    record.GetData(buffer, &length);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0x55);
}

TEST(VCustomData, SetTextIsCopiedAndReadBackWithItsLength) {
    VCustomData record;
    UTF16String name = U16("abc");
    record.SetName(name.c_str());
    name[0] = 'z';  // the record keeps its own copy
    std::uint32_t length = 0;
    record.GetName(nullptr, &length);
    EXPECT_EQ(length, 3u);
    // "abc" and its terminator fill units 0 to 3; unit 4 shows whether the getter writes too far.
    UTF16Char buffer[5] = {1, 1, 1, 1, 0x55};
    record.GetName(buffer, &length);
    EXPECT_EQ(U8(buffer), "abc");
    EXPECT_EQ(buffer[4], 0x55);

    record.SetData(U16("payload").c_str());
    // Exactly enough for the seven letters and the terminator.
    UTF16Char data[8];
    record.GetData(data, nullptr);  // no length wanted
    EXPECT_EQ(U8(data), "payload");
    EXPECT_EQ(NameOf(record), "abc");
}

TEST(VCustomData, SettingNullUnsetsTheText) {
    VCustomData record;
    record.SetName(U16("name").c_str());
    record.SetData(U16("data").c_str());
    record.SetName(nullptr);
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(NameOf(record), "");
    EXPECT_EQ(DataOf(record), "data");
    record.SetData(nullptr);
    EXPECT_EQ(record.data, nullptr);
}

TEST(VCustomData, AssignmentAndCopyConstructionMakeIndependentCopies) {
    VCustomData original;
    original.SetName(U16("first").c_str());
    original.SetData(U16("one").c_str());

    VCustomData assigned;
    // Gives the assignment an older text to replace.
    assigned.SetName(U16("stale").c_str());
    assigned = original;
    // On the heap so that it can be destroyed halfway through the test, after which the other two
    // records must still read correctly.
    VCustomData* copied = new VCustomData(original);
    EXPECT_NE(assigned.name, original.name);
    EXPECT_NE(copied->data, original.data);

    original.SetName(U16("second").c_str());
    original.SetData(nullptr);
    EXPECT_EQ(NameOf(assigned), "first");
    EXPECT_EQ(DataOf(assigned), "one");
    EXPECT_EQ(NameOf(*copied), "first");
    EXPECT_EQ(DataOf(*copied), "one");

    delete copied;
    EXPECT_EQ(NameOf(assigned), "first");
    EXPECT_EQ(NameOf(original), "second");
}

TEST(VCustomData, AssigningAnUnsetRecordClearsBothTexts) {
    VCustomData record;
    record.SetName(U16("n").c_str());
    record.SetData(U16("d").c_str());
    const VCustomData empty;
    // The unset state itself is copied: both pointers become null rather than pointing at empty
    // texts.
    record = empty;
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(record.data, nullptr);
}

TEST(VCustomData, SelfAssignmentKeepsBothTexts) {
    VCustomData record;
    record.SetName(U16("self").c_str());
    record.SetData(U16("same").c_str());
    // Puts the same object on both sides. An assignment that freed its old texts before copying
    // would read freed memory here.
    VCustomData& alias = record;
    record = alias;
    EXPECT_EQ(NameOf(record), "self");
    EXPECT_EQ(DataOf(record), "same");
}

}  // namespace
}  // namespace Corvel

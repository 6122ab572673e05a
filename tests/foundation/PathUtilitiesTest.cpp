#include <gtest/gtest.h>

#include "FoundationTestSupport.h"
#include "orxfoundation/PathUtilities.h"

namespace Corvel {
namespace {

using Testing::Describe;
using Testing::W;
using namespace PathUtilities;

struct ExtensionCase {
    const char16_t* path;
    const char* extension;
    const char* withoutExtension;
};

const ExtensionCase kExtensionCases[] = {
    {u"take1", "", "take1"},
    {u"take1.mp3", ".mp3", "take1"},
    {u"take1.WAV", ".WAV", "take1"},
    {u"take1.wav", ".wav", "take1"},
    {u"dir.v2/take1", "", "dir.v2/take1"},
    {u"/media/dir.v2/take1.mpa", ".mpa", "/media/dir.v2/take1"},
    {u"archive.tar.gz", ".gz", "archive.tar"},
    {u".hidden", "", ".hidden"},
    {u"dir/.hidden", "", "dir/.hidden"},
    {u".hidden.wav", ".wav", ".hidden"},
    {u"take1.", ".", "take1"},
    {u"..", "", ".."},
    {u"dir/", "", "dir/"},
    {u"", "", ""},
    {u"Aufnahme \u00FC.wav", ".wav", "Aufnahme \\u{00FC}"},
};

TEST(PathUtilities, FindsAndRemovesTheExtensionOfTheLastComponent) {
    for (const ExtensionCase& c : kExtensionCases) {
        const UTF16String path = W(c.path);
        SCOPED_TRACE(Describe(path));
        EXPECT_EQ(Describe(ORXGetFileExtension(path.c_str())), c.extension);
        UTF16String edited = path;
        RemoveExtension(edited);
        EXPECT_EQ(Describe(edited), c.withoutExtension);
    }
}

TEST(PathUtilities, NullPathHasNoExtension) { EXPECT_TRUE(ORXGetFileExtension(nullptr).empty()); }

}  // namespace
}  // namespace Corvel

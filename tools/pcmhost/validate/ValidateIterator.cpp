// The iterator area: the codec iterator's counts, type name and codec creation with
// good and bad arguments.
#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::ToUTF8;

namespace {

void IteratorCounts(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    std::uint32_t count = 77;
    if (f.Code("GetCodecTypeCount", iterator.GetCodecTypeCount(&count), kVResultOK)) {
        f.Equal("GetCodecTypeCount", count, 1u);
    }
    f.Code("GetCodecTypeCount(null)", iterator.GetCodecTypeCount(nullptr), kVResultNullPointer);
    count = 77;
    if (f.Code("GetCodecCount", iterator.GetCodecCount(&count), kVResultOK)) {
        f.Equal("GetCodecCount", count, 1u);
    }
    f.Code("GetCodecCount(null)", iterator.GetCodecCount(nullptr), kVResultNullPointer);
    f.Code("Reserved1", iterator.Reserved1(nullptr), kVResultOK);
    f.Code("Reserved2", iterator.Reserved2(nullptr), kVResultOK);
    ExpectReports(f, "the iterator", rig.ReportsSince(mark), {});
}

void IteratorTypeName(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    std::uint32_t length = 77;
    if (f.Code("GetCodecTypeName(0, null, &n)", iterator.GetCodecTypeName(0, nullptr, &length),
               kVResultOK)) {
        f.Equal("its length", length, 6u);
    }
    UTF16Char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    length = 77;
    if (f.Code("GetCodecTypeName(0, buffer, &n)", iterator.GetCodecTypeName(0, buffer, &length),
               kVResultOK)) {
        f.Equal("its length", length, 6u);
        if (f.True(buffer[5] == 0, "the name is not terminated at its sixth character")) {
            f.Equal("the name", ToUTF8(buffer), "Audio");
        }
        f.True(buffer[6] == kFill, "GetCodecTypeName wrote past the 6 characters");
    }
    ExpectReports(f, "the iterator", rig.ReportsSince(mark), {});
}

void IteratorTypeNameBadArguments(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    UTF16Char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    std::uint32_t length = 77;
    f.Code("GetCodecTypeName(1, buffer, &n)", iterator.GetCodecTypeName(1, buffer, &length),
           kVResultOutOfRange);
    f.Equal("the length after index 1", length, 77u);
    f.True(buffer[0] == kFill, "index 1 wrote into the buffer");
    f.Code("GetCodecTypeName(0, buffer, null)", iterator.GetCodecTypeName(0, buffer, nullptr),
           kVResultNullPointer);
    f.Code("GetCodecTypeName(1, buffer, null)", iterator.GetCodecTypeName(1, buffer, nullptr),
           kVResultNullPointer);
    ExpectReports(f, "the iterator", rig.ReportsSince(mark), {});
}

void IteratorCreateCodec(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator& iterator = rig.Iterator();
    const std::size_t mark = rig.Mark();
    IVCodecInfo* codec = static_cast<IVCodecInfo*>(Untouched());
    f.Code("CreateCodec(1, &p)", iterator.CreateCodec(1, &codec), kVResultOutOfRange);
    f.True(codec == Untouched(), "CreateCodec(1) wrote its out pointer");
    f.Code("CreateCodec(0, null)", iterator.CreateCodec(0, nullptr), kVResultNullPointer);
    VPtr<IVCodecInfo> first;
    VPtr<IVCodecInfo> second;
    f.Code("CreateCodec(0, &p)", iterator.CreateCodec(0, first.Put()), kVResultOK);
    f.Code("a second CreateCodec(0, &p)", iterator.CreateCodec(0, second.Put()), kVResultOK);
    if (f.True(first && second, "CreateCodec gave no codec")) {
        f.True(first.Get() != second.Get(), "two CreateCodec calls gave the same codec");
        f.Equal("AddRef on a new codec", first->AddRef(), 2u);
        first->Release();
    }
    ExpectReports(f, "the iterator and the new codecs", rig.ReportsSince(mark), {});
}

void IteratorCodecOutlivesIterator(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    VResult result = kVResultOK;
    VPtr<IVCodecInfo2> codec = CreateCodec(rig.Iterator(), &result);
    if (!f.True(static_cast<bool>(codec), "CreateCodec failed: " + HexCode(result))) return;
    rig.ReleaseCodec();
    std::uint32_t fourCC = 0;
    f.Code("GetFourCC after the iterator is gone", codec->GetFourCC(&fourCC), kVResultOK);
    f.Equal("GetFourCC after the iterator is gone", fourCC, 0x50434D41u);
    f.Equal("registrations of the remaining codec", rig.Host().hostContext->Registrations().size(),
            4u);
}

const CaseTable<const RunSettings> kIteratorCases = {
    {"counts", 1, gettext_noop("the iterator counts one codec type and one codec"), IteratorCounts},
    {"type-name", 1, gettext_noop("GetCodecTypeName answers \"Audio\" with the length protocol"),
     IteratorTypeName},
    {"type-name-bad-arguments", 1,
     gettext_noop("GetCodecTypeName refuses a null length and another index"),
     IteratorTypeNameBadArguments},
    {"create-codec", 1, gettext_noop("CreateCodec gives a codec for index 0 and refuses others"),
     IteratorCreateCodec},
    {"codec-outlives-iterator", 1, gettext_noop("a codec works after its iterator is released"),
     IteratorCodecOutlivesIterator},
};

const AreaRegistration kArea(TableArea({"iterator", 40}, kIteratorCases));

}  // namespace

}  // namespace PcmHost::Validate

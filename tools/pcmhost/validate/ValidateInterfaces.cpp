// The interfaces area: every interface of every object through its identifier, and
// identifiers one byte off refused.
#include "corvel/IVSettingsSource.h"
#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;

namespace {

struct Query {
    VResult result;
    void* out;
};

// QueryInterface with an out pointer that starts at a known address, so that a call
// that leaves it alone is seen.
Query Ask(IVUnknown* object, const _VGUID& id) {
    void* out = Untouched();
    const VResult result = object->QueryInterface(id, &out);
    return {result, out};
}

void Drop(const Query& query) {
    if (query.result == kVResultOK && query.out && query.out != Untouched()) {
        static_cast<IVUnknown*>(query.out)->Release();
    }
}

std::string IdText(const _VGUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1],
                  id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return text;
}

// An identifier that differs from a known one in one byte only: the last, or the most
// significant byte of the first field.
_VGUID OneByteOff(_VGUID id, bool lastByte) {
    if (lastByte) {
        id.data4[7] ^= 0x01;
    } else {
        id.data1 ^= 0x01000000;
    }
    return id;
}

// An interface lookup that must hand out `expected` and add one reference to `counted`.
void ExpectHandOut(Findings& f, const std::string& what, IVUnknown* object, const _VGUID& id,
                   const void* expected, IVUnknown* counted) {
    const std::uint32_t before = CountOf(counted);
    const Query query = Ask(object, id);
    if (f.Code(what, query.result, kVResultOK)) {
        f.True(query.out == expected, what + " handed out another pointer");
        f.Equal(what + ": reference count afterwards", CountOf(counted), before + 1);
    }
    Drop(query);
}

// An interface lookup that must fail with a null out pointer.
void ExpectNoInterface(Findings& f, const std::string& what, IVUnknown* object, const _VGUID& id) {
    const Query query = Ask(object, id);
    f.Code(what, query.result, kVResultNoInterface);
    f.True(query.out == nullptr,
           what + " left " +
               (query.out == Untouched() ? std::string("the out pointer untouched")
                                         : std::string("a pointer")) +
               ", not null");
    Drop(query);
}

void InterfacesIterator(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecIterator* iterator = &rig.Iterator();
    const std::size_t mark = rig.Mark();
    ExpectHandOut(f, "QueryInterface(IVCodecIterator)", iterator, IVCodecIterator::iid, iterator,
                  iterator);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", iterator, IVUnknown::iid, iterator, iterator);
    ExpectNoInterface(f, "QueryInterface(IVCodecInfo) on the iterator", iterator, IVCodecInfo::iid);
    ExpectNoInterface(f, "QueryInterface(IVCodecIterator, last byte off)", iterator,
                      OneByteOff(IVCodecIterator::iid, true));
    ExpectReports(f, "the iterator's lookups", rig.ReportsSince(mark), {});
}

void InterfacesCodec(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    const std::size_t mark = rig.Mark();
    ExpectHandOut(f, "QueryInterface(IVCodecInfo)", codec, IVCodecInfo::iid, codec, codec);
    ExpectHandOut(f, "QueryInterface(IVCodecInfo2)", codec, IVCodecInfo2::iid, codec, codec);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", codec, IVUnknown::iid, codec, codec);
    ExpectReports(f, "the codec's lookups", rig.ReportsSince(mark), {});
}

void InterfacesCodecOutputFacet(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    const std::uint32_t before = CountOf(codec);
    const Query query = Ask(codec, IVCodecOutputProperties::iid);
    if (!f.Code("QueryInterface(IVCodecOutputProperties)", query.result, kVResultOK)) return;
    auto* facet = static_cast<IVCodecOutputProperties*>(query.out);
    if (!f.True(facet != nullptr && query.out != Untouched(), "no output-properties pointer"))
        return;
    f.True(query.out != static_cast<void*>(codec),
           "the output-properties facet is the main pointer");
    f.Equal("codec references after the lookup", CountOf(codec), before + 1);
    f.Equal("AddRef through the facet", facet->AddRef(), before + 2);
    f.Equal("the count seen through the main pointer", CountOf(codec), before + 2);
    f.Equal("Release through the facet", facet->Release(), before + 1);
    ExpectHandOut(f, "the facet's QueryInterface(IVCodecInfo2)", facet, IVCodecInfo2::iid, codec,
                  codec);
    ExpectHandOut(f, "the facet's QueryInterface(IVUnknown)", facet, IVUnknown::iid, codec, codec);
    ExpectHandOut(f, "the facet's QueryInterface(IVCodecOutputProperties)", facet,
                  IVCodecOutputProperties::iid, facet, codec);
    f.Equal("Release of the lookup's reference", facet->Release(), before);
}

void InterfacesCodecFacade(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    const std::size_t mark = rig.Mark();
    const std::uint32_t before = CountOf(codec);
    const Query first = Ask(codec, IVMPEGAdvancedAudioCodec::iid);
    const Query second = Ask(codec, IVMPEGAdvancedAudioCodec::iid);
    // Both results are checked, so that each failure is reported.
    const bool firstOk =
        f.Code("first QueryInterface(IVMPEGAdvancedAudioCodec)", first.result, kVResultOK);
    const bool secondOk =
        f.Code("second QueryInterface(IVMPEGAdvancedAudioCodec)", second.result, kVResultOK);
    const bool ok = firstOk && secondOk;
    if (ok &&
        f.True(first.out && second.out && first.out != Untouched() && second.out != Untouched(),
               "a lookup gave no facade")) {
        f.True(first.out != second.out, "two lookups gave the same facade");
        f.True(first.out != static_cast<void*>(codec), "the facade is the codec itself");
        f.Equal("the first facade's count", CountOf(static_cast<IVUnknown*>(first.out)), 1u);
        f.Equal("the second facade's count", CountOf(static_cast<IVUnknown*>(second.out)), 1u);
        f.Equal("codec references with two facades", CountOf(codec), before + 2);
    }
    Drop(first);
    Drop(second);
    f.Equal("codec references after both facades are released", CountOf(codec), before);
    ExpectReports(f, "the facade lookups", rig.ReportsSince(mark), {});
}

void InterfacesCodecUnknownId(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    IVCodecInfo2* codec = &rig.Codec();
    const std::uint32_t before = CountOf(codec);
    const _VGUID known[] = {IVCodecInfo::iid, IVCodecInfo2::iid, IVMPEGAdvancedAudioCodec::iid,
                            IVCodecOutputProperties::iid, IVUnknown::iid};
    for (const _VGUID& id : known) {
        for (const bool lastByte : {true, false}) {
            const _VGUID off = OneByteOff(id, lastByte);
            const std::size_t mark = rig.Mark();
            const std::string what = "QueryInterface(" + IdText(off) + ")";
            ExpectNoInterface(f, what, codec, off);
            ExpectReports(f, what, rig.ReportsSince(mark),
                          {{kVResultNoInterface, kCodecSource, nullptr}});
        }
    }
    // No object answers for another: the input description has its own operation.
    for (const _VGUID& id : {IVInputProperties::iid, IVCodecIterator::iid, IVSettingsSource::iid}) {
        const std::size_t mark = rig.Mark();
        const std::string what = "QueryInterface(" + IdText(id) + ") on the codec";
        ExpectNoInterface(f, what, codec, id);
        ExpectReports(f, what, rig.ReportsSince(mark),
                      {{kVResultNoInterface, kCodecSource, nullptr}});
    }
    f.Equal("codec references after the failed lookups", CountOf(codec), before);
}

void InterfacesInputDescription(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<IVInputProperties> input = InputOf(rig.Codec());
    if (!f.True(static_cast<bool>(input), "GetInputProperties gave no input description")) return;
    IVInputProperties* object = input.Get();
    ExpectHandOut(f, "QueryInterface(IVInputProperties)", object, IVInputProperties::iid, object,
                  object);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", object, IVUnknown::iid, object, object);
    for (const _VGUID& id : {IVCodecInfo::iid, OneByteOff(IVInputProperties::iid, true)}) {
        const std::size_t mark = rig.Mark();
        const std::string what = "QueryInterface(" + IdText(id) + ") on the input description";
        ExpectNoInterface(f, what, object, id);
        ExpectReports(f, what, rig.ReportsSince(mark),
                      {{kVResultNoInterface, kInputSource, nullptr}});
    }
}

void InterfacesFacade(const RunSettings& settings, Findings& f) {
    Rig rig(settings);
    if (!rig.Require(f)) return;
    const VPtr<IVMPEGAdvancedAudioCodec> facade = FacadeOf(rig.Codec());
    if (!f.True(static_cast<bool>(facade), "no facade")) return;
    IVMPEGAdvancedAudioCodec* object = facade.Get();
    const std::size_t mark = rig.Mark();
    ExpectHandOut(f, "QueryInterface(IVMPEGAdvancedAudioCodec)", object,
                  IVMPEGAdvancedAudioCodec::iid, object, object);
    ExpectHandOut(f, "QueryInterface(IVUnknown)", object, IVUnknown::iid, object, object);
    // The facade never hands out the codec.
    for (const _VGUID& id :
         {IVCodecInfo::iid, IVCodecInfo2::iid, IVCodecOutputProperties::iid, IVInputProperties::iid,
          OneByteOff(IVMPEGAdvancedAudioCodec::iid, true)}) {
        ExpectNoInterface(f, "the facade's QueryInterface(" + IdText(id) + ")", object, id);
    }
    ExpectReports(f, "the facade's lookups", rig.ReportsSince(mark), {});
}

const CaseTable<const RunSettings> kInterfaceCases = {
    {"iterator", 1,
     gettext_noop("the iterator hands out its interfaces by identifier and refuses near misses"),
     InterfacesIterator},
    {"codec", 1,
     gettext_noop("the codec hands out IVCodecInfo, IVCodecInfo2 and IVUnknown as one object"),
     InterfacesCodec},
    {"codec-output-facet", 1,
     gettext_noop("the codec's output facet is handed out with a reference on the codec"),
     InterfacesCodecOutputFacet},
    {"codec-facade", 1, gettext_noop("the codec hands out its MPEG facade, the same one each time"),
     InterfacesCodecFacade},
    {"codec-unknown-id", 1,
     gettext_noop("the codec refuses unknown identifiers with a null out pointer"),
     InterfacesCodecUnknownId},
    {"input-description", 1,
     gettext_noop("the input description hands out its own interfaces only"),
     InterfacesInputDescription},
    {"facade", 1, gettext_noop("the facade hands out its own interfaces only"), InterfacesFacade},
};

const AreaRegistration kArea(TableArea({"interfaces", 30}, kInterfaceCases));

}  // namespace

}  // namespace PcmHost::Validate

// Helpers shared by the settings tests: reading a vault as the host sees it, making
// the property states a host proposes, and a change sink that records what it gets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "PluginHost.h"
#include "corvel/IVHostContext.h"
#include "orxproperties/Properties.h"
#include "settings/OptionLists.h"
#include "settings/SettingsContext.h"

namespace Corvel::SettingsTests {

using Testing::U16;
using Testing::U8;

// Reads a text through a getter of the (buffer, length with terminator) protocol.
template <class Getter>
std::string ReadText(Getter getter) {
    std::uint32_t length = 0;
    if (getter(nullptr, &length) != kVResultOK || length == 0) return "<unreadable>";
    UTF16String text(length, 0);
    if (getter(text.data(), &length) != kVResultOK) return "<unreadable>";
    return U8(text.c_str());
}

// One property as the host reads it through the library's interfaces.
struct PropertySnapshot {
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::uint32_t kind = 0;
    std::string name;
    std::string description;
    std::vector<std::uint32_t> entryIds;
    std::vector<std::string> entryTexts;
    std::optional<std::uint32_t> selection;

    bool operator==(const PropertySnapshot&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PropertySnapshot& p) {
    out << "{id " << p.id << ", parent " << p.parentId << ", kind " << p.kind << ", \"" << p.name
        << "\", entries [";
    for (std::size_t i = 0; i < p.entryIds.size(); ++i) {
        out << (i ? ", " : "") << p.entryIds[i] << " \"" << p.entryTexts[i] << "\"";
    }
    out << "], selection ";
    if (p.selection) {
        out << *p.selection;
    } else {
        out << "none";
    }
    return out << "}";
}

inline VPtr<IVEnumProperty> EnumerationOf(CVProperty* property) {
    VPtr<IVEnumProperty> enumeration;
    if (property->QueryInterface(iidOf<IVEnumProperty>(), enumeration.PutVoid()) != kVResultOK) {
        enumeration.Reset();
    }
    return enumeration;
}

inline PropertySnapshot SnapshotOf(CVProperty* property) {
    PropertySnapshot snapshot;
    property->GetId(&snapshot.id);
    property->GetParentId(&snapshot.parentId);
    property->GetKind(&snapshot.kind);
    snapshot.name =
        ReadText([&](UTF16Char* b, std::uint32_t* l) { return property->GetName(b, l); });
    snapshot.description =
        ReadText([&](UTF16Char* b, std::uint32_t* l) { return property->GetDescription(b, l); });
    if (VPtr<IVEnumProperty> enumeration = EnumerationOf(property)) {
        std::uint32_t count = 0;
        enumeration->GetEntryCount(&count);
        for (std::uint32_t index = 0; index < count; ++index) {
            std::uint32_t id = 0;
            std::string text = ReadText([&](UTF16Char* b, std::uint32_t* l) {
                return enumeration->GetEntryAt(index, &id, b, l);
            });
            snapshot.entryIds.push_back(id);
            snapshot.entryTexts.push_back(std::move(text));
        }
        std::uint32_t selected = 0;
        if (enumeration->GetCurSelId(&selected) == kVResultOK) snapshot.selection = selected;
    }
    return snapshot;
}

inline std::vector<PropertySnapshot> SnapshotOf(IVPropertyVault* vault) {
    std::vector<PropertySnapshot> snapshots;
    std::uint32_t count = 0;
    vault->GetPropertyCount(&count);
    for (std::uint32_t index = 0; index < count; ++index) {
        VPtr<CVProperty> property;
        vault->GetPropertyAt(index, property.Put());
        if (property) snapshots.push_back(SnapshotOf(property.Get()));
    }
    return snapshots;
}

inline VPtr<CVProperty> FindIn(IVPropertyVault* vault, std::uint32_t id) {
    VPtr<CVProperty> property;
    std::uint32_t position = 0;
    vault->FindProperty(id, property.Put(), &position);
    return property;
}

// The same reference, held as a plain property.
template <class T>
VPtr<CVProperty> AsProperty(VPtr<T> property) {
    return VPtr<CVProperty>::Adopt(property.Detach());
}

inline VPtr<CVProperty> CloneOf(CVProperty* property) {
    CVProperty* copy = nullptr;
    EXPECT_EQ(property->Clone(&copy), kVResultOK);
    return VPtr<CVProperty>::Adopt(copy);
}

// A clone of the property with `id` selected, as a host proposes a new selection.
inline VPtr<CVProperty> ProposalOf(CVProperty* property, std::uint32_t id) {
    VPtr<CVProperty> proposal = CloneOf(property);
    EXPECT_EQ(EnumerationOf(proposal.Get())->SetCurSelById(id), kVResultOK);
    return proposal;
}

// An enumeration property offering `ids` (texts "entry <id>"), with `selected` chosen.
inline VPtr<CVEnumProperty> MakeEnumProperty(std::uint32_t propertyId,
                                             const std::vector<std::uint32_t>& ids,
                                             std::optional<std::uint32_t> selected) {
    const UTF16String name = U16("test property");
    auto property = MakeObject<CVEnumProperty>(name.c_str(), name.c_str(), kSettingsGroupId,
                                               propertyId, nullptr, nullptr, kVDataTypeEnumeration);
    for (const std::uint32_t id : ids) {
        property->AddEnumString(U16(("entry " + std::to_string(id)).c_str()).c_str(), id);
    }
    if (selected) {
        EXPECT_EQ(property->SetDirectCurSelById(*selected), kVResultOK);
    }
    return property;
}

inline VPtr<CVIntegerProperty> MakeIntegerProperty(std::uint32_t propertyId, std::int32_t value) {
    const UTF16String name = U16("integer property");
    return MakeObject<CVIntegerProperty>(name.c_str(), name.c_str(), kSettingsGroupId, propertyId,
                                         nullptr, nullptr, value);
}

// The host's target-format property offering every number up to 31, so that formats
// the reference host does not list (5, 7) can be proposed too.
inline VPtr<CVEnumProperty> TargetFormatProperty(std::uint32_t selected) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t number = 0; number < 32; ++number) numbers.push_back(number);
    return MakeEnumProperty(kTargetFormatPropertyId, numbers, selected);
}

// Proposes a target format through the host context's change path.
inline VResult ProposeTargetFormat(Runtime::HostContext& host, std::uint32_t from, std::uint32_t to,
                                   std::uint32_t mode, IVPropertyChangeSink* sink = nullptr) {
    auto previous = TargetFormatProperty(from);
    auto proposed = TargetFormatProperty(to);
    return host.NotifyPropertyChange(previous.Get(), proposed.Get(), sink, mode);
}

// Records every change it is told of, keeping a reference to both states.
class RecordingSink final : public IVPropertyChangeSink {
public:
    struct Change {
        VPtr<CVProperty> previous;
        VPtr<CVProperty> changed;
        std::uint32_t kind;
    };

    VResult Reserved1() override { return kVResultNotSupported; }
    VResult Reserved2() override { return kVResultNotSupported; }
    VResult NotifyChange(CVProperty* previous, CVProperty* changed, std::uint32_t kind) override {
        changes.push_back(
            {VPtr<CVProperty>::Share(previous), VPtr<CVProperty>::Share(changed), kind});
        return kVResultOK;
    }

    std::vector<Change> changes;
};

// The codec's three settings and its target format, compared as one.
struct Settings {
    std::uint32_t targetFormat;
    std::uint32_t channelCount;
    std::uint32_t sampleSize;
    std::uint32_t sampleRate;
    bool operator==(const Settings&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "{format " << s.targetFormat << ", channels " << s.channelCount << ", size "
               << s.sampleSize << ", rate " << s.sampleRate << "}";
}

inline Settings SettingsOf(CPCMAudioCodecInfo& codec) {
    return {CodecTestAccess::TargetFormat(codec), CodecTestAccess::ChannelCount(codec),
            CodecTestAccess::SampleSize(codec), CodecTestAccess::SampleRate(codec)};
}

inline void SetSettings(CPCMAudioCodecInfo& codec, const Settings& s) {
    CodecTestAccess::SetTargetFormat(codec, s.targetFormat);
    CodecTestAccess::SetChannelCount(codec, s.channelCount);
    CodecTestAccess::SetSampleSize(codec, s.sampleSize);
    CodecTestAccess::SetSampleRate(codec, s.sampleRate);
}

// A codec created through the entry point as a host creates it, with its vault.
struct CodecUnderTest {
    explicit CodecUnderTest(const Runtime::ReferenceHostOptions& options = {}) : plugin(options) {
        VResult result = 1;
        codec = plugin.CreateCodec(&result);
        EXPECT_EQ(result, kVResultOK);
        EXPECT_EQ(codec->GetPropertyVault(vault.Put()), kVResultOK);
    }

    CPCMAudioCodecInfo& Object() { return Testing::CodecOf(codec.Get()); }
    Runtime::HostContext& Host() { return *plugin.host.hostContext; }
    std::vector<PropertySnapshot> Vault() { return SnapshotOf(vault.Get()); }
    PropertySnapshot Property(std::uint32_t id) {
        return SnapshotOf(FindIn(vault.Get(), id).Get());
    }

    Testing::PluginHost plugin;
    VPtr<IVCodecInfo2> codec;
    VPtr<CVPropertyVault> vault;
};

}  // namespace Corvel::SettingsTests

/*
 * Collects what checks find, prints it as one-line results, and supplies the tools that the checks
 * share. A check runs under Reporter::Run, opens the module through a Rig and records mismatches
 * in a Findings object, whose state decides between FAIL, SKIP and PASS. Settings are read along
 * two paths, through the codec's numbered properties and through its vault, and compared with
 * tables of what a target format allows. Encoding sessions declare an input, set a path, start,
 * feed reproducible bytes and end, in that order. The resulting file is then compared byte by byte
 * and, where its sample format is known, read again with libsndfile.
 */
#include <fnmatch.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "core/HostText.h"
#include "core/Translation.h"
#include "orxfoundation/StringUtils.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::ErrorService;
using Runtime::ToUTF16;
using Runtime::ToUTF8;

// --- Findings and results -----------------------------------------------------------

namespace {

// A finding stays on one line, and a check that goes badly wrong stays readable.
constexpr std::size_t kMaxFindingsShown = 6;

// Replaces each carriage return and line feed by one space, so the length is unchanged and
// "a\r\nb" ends up with two spaces.
std::string OneLine(std::string_view text) {
    std::string line(text);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return line;
}

std::string Quoted(std::string_view text) { return "\"" + OneLine(text) + "\""; }

}  // namespace

// The empty string skips the lookup, because gettext answers an empty message id with the header
// of the catalogue.
std::string Translated(const std::string& english) {
    return english.empty() ? english : Tr(english.c_str());
}

// The findings recorded by True, Code, Equal and Merge pass through here, so a line break in a
// value taken from the module cannot split a result line.
void Findings::Add(std::string text) { items.push_back(OneLine(text)); }

// Hands the condition back, so a caller can record a failure and stop in one expression, as in "if
// (!f.True(...)) return;". The text describes the failure, not the expectation.
bool Findings::True(bool condition, std::string_view what) {
    if (!condition) Add(std::string(what));
    return condition;
}

bool Findings::Code(std::string_view what, VResult got, VResult want) {
    if (got == want) return true;
    Add(std::string(what) + " returned " + HexCode(got) + ", not " + HexCode(want));
    return false;
}

bool Findings::Equal(std::string_view what, std::string_view got, std::string_view want) {
    if (got == want) return true;
    Add(std::string(what) + " is " + Quoted(got) + ", not " + Quoted(want));
    return false;
}

// Compares position by position, so order and duplicates count: {12, 13} and {13, 12} are
// different lists.
bool Findings::Equal(std::string_view what, const std::vector<std::uint32_t>& got,
                     const std::vector<std::uint32_t>& want) {
    if (got == want) return true;
    Add(std::string(what) + " is " + ShowList(got) + ", not " + ShowList(want));
    return false;
}

// A later reason replaces an earlier one. Findings outrank a skip in Reporter::Result, so a check
// that has both is reported as failed.
void Findings::Skip(std::string reason) { skipReason = OneLine(reason); }

// Copies the findings with the context in front, such as "48000 Hz 16-bit 2 ch: ...". A skip
// reason in the other object is not carried over.
void Findings::Merge(const Findings& other, std::string_view context) {
    for (const std::string& item : other.items) Add(std::string(context) + ": " + item);
}

// Joins the first findings and counts the rest: with nine findings, six are shown, followed by ";
// and 3 more".
std::string Findings::Text() const {
    std::string text;
    for (std::size_t index = 0; index < items.size() && index < kMaxFindingsShown; ++index) {
        if (!text.empty()) text += "; ";
        text += items[index];
    }
    if (items.size() > kMaxFindingsShown) {
        text += "; and " + std::to_string(items.size() - kMaxFindingsShown) + " more";
    }
    return text;
}

std::string ShowList(const std::vector<std::uint32_t>& values) {
    std::string text = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index) text += ", ";
        text += std::to_string(values[index]);
    }
    return text + "]";
}

void Reporter::Line(const std::string& text) {
    // The line break is added after OneLine has run, since it would otherwise be turned into a
    // space.
    const std::string line = OneLine(text) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        // A write may take part of the line, so the loop goes on from the first byte not yet
        // written. A result of 0 or less ends it, which keeps a descriptor that accepts nothing
        // from holding the loop forever.
        const ssize_t wrote = write(descriptor, line.data() + done, line.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// An empty pattern list selects everything; otherwise one matching shell pattern is enough, so
// "dvd-*" selects "dvd-lists". With no flags set, a star also matches slashes.
bool Selected(const std::vector<std::string>& only, std::string_view name) {
    // fnmatch needs a terminated string, which a string view does not promise.
    const std::string text(name);
    return only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& pattern) {
               return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
           });
}

// Patterns are matched against the prefix and the name together, the same text that the result
// lines show.
bool Reporter::Picks(std::string_view name) const {
    return Selected(only, prefix + std::string(name));
}

// Prints without asking Picks; Result does that before it calls this.
void Reporter::Fail(std::string_view name, std::string_view text) {
    Line("FAIL " + prefix + std::string(name) + ": " + std::string(text));
}

// The order of the tests sets the priority: a finding gives FAIL even if a skip was recorded, a
// skip without findings gives SKIP, and neither gives PASS.
void Reporter::Result(std::string_view name, const Findings& findings) {
    if (!Picks(name)) return;
    if (!findings.Empty()) {
        Fail(name, findings.Text());
    } else if (findings.Skipped()) {
        Line("SKIP " + prefix + std::string(name) + ": " + findings.SkipReason());
    } else {
        Line("PASS " + prefix + std::string(name));
    }
}

// Asks Picks before the check runs, so an unselected check costs nothing and has no side effects.
// An exception becomes one more finding beside those already recorded, and the checks that follow
// can still run.
void Reporter::Run(std::string_view name, const std::function<void(Findings&)>& check) {
    if (!Picks(name)) return;
    Findings findings;
    try {
        check(findings);
    } catch (const std::exception& error) {
        findings.Add(std::string("an exception escaped: ") + error.what());
    } catch (...) {
        findings.Add("an exception escaped");
    }
    Result(name, findings);
}

void Reporter::Finish() { Line("END"); }

// --- The module under test -----------------------------------------------------------

Rig::Rig(const RunSettings& settings) { ok = session.Open(settings.modulePath); }

// Checks call this first and return when it is false, before they touch the codec.
bool Rig::Require(Findings& findings) const {
    return findings.True(ok, "the module gave no codec (see the message above)");
}

std::size_t Rig::Mark() const { return session.ReportMark(); }

// The mark is an index into the host's list of reports, taken with Mark before the action under
// test. With a mark of 3 and five reports, the last two are returned.
std::vector<ErrorService::ReportRecord> Rig::ReportsSince(std::size_t mark) {
    ReferenceHost& host = session.Host();
    if (!host.errorService) return {};
    const auto all = host.errorService->Reports();
    // A mark at or past the end means that nothing was added. The test also keeps the iterator
    // below within the list.
    if (mark >= all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
}

// The change is made on the host context, not on the codec, which learns of it through the
// callback it registered there.
VResult Rig::SetTargetFormat(std::uint32_t format, std::uint32_t mode, IVPropertyChangeSink* sink) {
    return Host().hostContext->SetTargetFormat(format, mode, sink);
}

// Creates the codec at index 0 and asks it for the wider interface. The result holds the code of
// the last step tried. Callers should test the pointer as well, because a creation that reports
// success without an object also returns an empty one.
VPtr<IVCodecInfo2> CreateCodec(IVCodecIterator& iterator, VResult* result) {
    VPtr<IVCodecInfo> created;
    *result = iterator.CreateCodec(0, created.Put());
    if (*result != kVResultOK || !created) return {};
    VPtr<IVCodecInfo2> codec;
    *result = created->QueryInterface(IVCodecInfo2::iid, codec.PutVoid());
    if (*result != kVResultOK) return {};
    return codec;
}

// Like FacadeOf and VaultOf, turns a failed call into an empty pointer, so callers have one thing
// to test and cannot use an object left behind by a failure.
VPtr<IVInputProperties> InputOf(IVCodecInfo2& codec) {
    VPtr<IVInputProperties> input;
    if (codec.GetInputProperties(0, 0, input.Put()) != kVResultOK) input.Reset();
    return input;
}

VPtr<IVMPEGAdvancedAudioCodec> FacadeOf(IVCodecInfo2& codec) {
    VPtr<IVMPEGAdvancedAudioCodec> facade;
    if (codec.QueryInterface(IVMPEGAdvancedAudioCodec::iid, facade.PutVoid()) != kVResultOK) {
        facade.Reset();
    }
    return facade;
}

VPtr<CVPropertyVault> VaultOf(IVCodecInfo2& codec) {
    VPtr<CVPropertyVault> vault;
    if (codec.GetPropertyVault(vault.Put()) != kVResultOK) vault.Reset();
    return vault;
}

// Reads the count by raising it and dropping it again: an object with 3 references answers 4 to
// AddRef, and 3 is returned. The reference through which the caller reaches the object is
// included. A null object counts as 0.
std::uint32_t CountOf(IVUnknown* object) {
    if (!object) return 0;
    const std::uint32_t raised = object->AddRef();
    object->Release();
    return raised - 1;
}

// Gives the same non-null address on every call. It belongs to no interface object, so a pointer
// preset to it can later be compared to see whether it was overwritten.
void* Untouched() {
    static int marker;
    return &marker;
}

// Compares reports pairwise in order of arrival. An expected message of null means that the report
// must carry none, which is different from carrying an empty one.
void ExpectReports(Findings& findings, std::string_view what,
                   const std::vector<ErrorService::ReportRecord>& got,
                   std::initializer_list<ExpectedReport> want) {
    const std::string context(what);
    // With different counts there is no telling which report belongs to which expectation, so the
    // codes received are listed and the pairwise comparison is left out.
    if (got.size() != want.size()) {
        std::string codes;
        for (const auto& report : got) codes += (codes.empty() ? "" : ", ") + HexCode(report.code);
        findings.Add(context + " made " + std::to_string(got.size()) + " reports (" + codes +
                     "), not " + std::to_string(want.size()));
        return;
    }
    std::size_t index = 0;
    for (const ExpectedReport& expected : want) {
        // The increment comes before the index is used in the text, so the reports are numbered
        // from 1 in messages.
        const auto& report = got[index++];
        const std::string which =
            got.size() > 1 ? context + " report " + std::to_string(index) : context + " report";
        findings.Code(which + " code", report.code, expected.code);
        findings.Equal(which + " severity", report.severity, 2u);
        findings.Equal(which + " source", report.source, expected.source);
        if (expected.message == nullptr) {
            findings.True(!report.hasMessage, which + " carries a message (" +
                                                  Quoted(report.message) + "), expected none");
        } else if (findings.True(report.hasMessage, which + " carries no message")) {
            findings.Equal(which + " message", report.message, expected.message);
        }
    }
}

// --- References a host holds ---------------------------------------------------------

HostCounts CountsOf(ReferenceHost& host) {
    HostCounts counts;
    // The string service is asked for its own count, while the others are measured with CountOf. A
    // service the host lacks counts as 0. The numbers mean something only as a pair of snapshots,
    // one before and one after.
    counts.strings = host.stringService ? host.stringService->ReferenceCount() : 0;
    counts.errors = CountOf(host.errorService.Get());
    counts.memory = CountOf(host.memoryService.Get());
    counts.manager = CountOf(host.servicesManager.Get());
    counts.context = CountOf(host.hostContext.Get());
    counts.sink = CountOf(host.logSink.Get());
    return counts;
}

// Widens before subtracting, so a reference released once too often shows as -1; in unsigned
// 32-bit arithmetic, 4 - 5 would give 4294967295.
std::int64_t Held(std::uint32_t now, std::uint32_t before) {
    return std::int64_t{now} - std::int64_t{before};
}

// Expects a difference of zero for each service, so the message gives the number of references
// leaked, or a negative number for too many releases. ExpectHostObjectCounts does the same for the
// host's other objects.
void ExpectServiceCounts(Findings& f, const HostCounts& got, const HostCounts& want) {
    f.Equal("references held on the string service", Held(got.strings, want.strings), 0);
    f.Equal("references held on the error service", Held(got.errors, want.errors), 0);
    f.Equal("references held on the memory service", Held(got.memory, want.memory), 0);
}

void ExpectHostObjectCounts(Findings& f, const HostCounts& got, const HostCounts& want) {
    f.Equal("references held on the services manager", Held(got.manager, want.manager), 0);
    f.Equal("references held on the host context", Held(got.context, want.context), 0);
    f.Equal("references held on the log sink", Held(got.sink, want.sink), 0);
}

// --- Settings -------------------------------------------------------------------------

namespace {

// Reads one codec property and checks that its size in bytes matches the number of 32-bit words
// expected, so two words must report 8. The buffer must have room for them. On false the caller
// must not use the words.
bool ReadWords(IVCodecInfo2& codec, std::uint32_t key, std::uint32_t words, std::uint32_t* out,
               Findings& findings) {
    std::uint32_t size = 0;
    std::uint32_t extra = 0;
    const VResult result = codec.GetCodecProperty(key, nullptr, out, &size, nullptr, &extra);
    const std::string what = "GetCodecProperty(" + std::to_string(key) + ")";
    if (!findings.Code(what, result, kVResultOK)) return false;
    return findings.Equal(what + " size", size, words * 4);
}

}  // namespace

CodecSettings ReadSettings(IVCodecInfo2& codec, Findings& findings) {
    CodecSettings settings;
    // One buffer serves all four reads. That works because a value is taken from it directly after
    // a read that succeeded.
    std::uint32_t words[2] = {};
    if (ReadWords(codec, 4, 1, words, findings)) settings.sizeCode = words[0];
    // Keys 8 and 16 answer with two words, and the value wanted is the second one; keys 4 and 32
    // answer with a single word.
    if (ReadWords(codec, 8, 2, words, findings)) settings.channelType = words[1];
    if (ReadWords(codec, 16, 2, words, findings)) settings.rate = words[1];
    if (ReadWords(codec, 32, 1, words, findings)) settings.channels = words[0];
    return settings;
}

// Maps a sample size to the code that key 4 reports. The default covers 16 and also 32, so those
// two sizes share code 2 and this code alone does not tell them apart.
std::uint32_t PropertySizeCode(std::uint32_t bits) {
    switch (bits) {
    case 8: return 1;
    case 20: return 4;
    case 24: return 8;
    default: return 2;
    }
}

void ExpectSettings(Findings& findings, std::string_view what, IVCodecInfo2& codec,
                    std::uint32_t rate, std::uint32_t bits, std::uint32_t channels) {
    // Failed reads are gathered separately, so that the comparisons run only on values that were
    // really read. Either way the findings are passed on with the caller's context.
    Findings local;
    const CodecSettings settings = ReadSettings(codec, local);
    if (local.Empty()) {
        local.Equal("sample rate (key 16)", settings.rate, rate);
        local.Equal("sample-size code (key 4)", settings.sizeCode, PropertySizeCode(bits));
        local.Equal("channel count (key 32)", settings.channels, channels);
        // One channel must come with type 4, any other number with type 3.
        local.Equal("channel type (key 8)", settings.channelType, channels == 1 ? 4u : 3u);
    }
    findings.Merge(local, what);
}

// Takes a copy of what the property holds at this moment, so the view stays usable after the
// property changes or goes away.
SettingView ReadProperty(CVProperty& property) {
    SettingView view;
    view.found = true;
    property.GetId(&view.id);
    property.GetParentId(&view.parent);
    property.GetKind(&view.kind);
    property.GetStateFlags(&view.state);
    view.name = ReadText(
        [&](UTF16Char* buffer, std::uint32_t* length) { return property.GetName(buffer, length); });
    view.description = ReadText([&](UTF16Char* buffer, std::uint32_t* length) {
        return property.GetDescription(buffer, length);
    });
    VPtr<IVEnumProperty> enumeration;
    // A property without the enumeration interface, such as a group, is a normal case: the view
    // returns with its common fields filled and no entries.
    if (property.QueryInterface(IVEnumProperty::iid, enumeration.PutVoid()) != kVResultOK ||
        !enumeration) {
        return view;
    }
    view.enumeration = true;
    std::uint32_t count = 0;
    enumeration->GetEntryCount(&count);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t id = 0;
        std::uint32_t length = 0;
        // A list that another thread rebuilds may be shorter by now.
        if (enumeration->GetEntryAt(index, &id, nullptr, &length) != kVResultOK) break;
        // This call writes the id again along with the text, so the pair stored below comes from
        // the same reading of the entry.
        const std::string text = ReadText([&](UTF16Char* buffer, std::uint32_t* size) {
            return enumeration->GetEntryAt(index, &id, buffer, size);
        });
        view.ids.push_back(id);
        view.texts.push_back(text);
    }
    // Whether there is a selection is told by the result code, not by the value.
    view.hasSelection = enumeration->GetCurSelId(&view.selection) == kVResultOK;
    return view;
}

// A null vault, a failed lookup and a missing property all give a view whose found flag is unset.
// The result of VaultOf can therefore be passed in without a test.
SettingView ReadSetting(CVPropertyVault* vault, std::uint32_t id) {
    if (!vault) return {};
    VPtr<CVProperty> property;
    std::uint32_t position = 0;
    if (vault->FindProperty(id, property.Put(), &position) != kVResultOK || !property) return {};
    return ReadProperty(*property);
}

// A selection of 0 means that nothing may be selected, so 0 cannot be used as the id of an
// expected entry. A missing property or one of another kind ends the check after one finding.
void ExpectList(Findings& findings, std::string_view what, const SettingView& view,
                const std::vector<std::uint32_t>& ids, std::uint32_t selection) {
    const std::string context(what);
    if (!findings.True(view.found, context + " is not in the vault")) return;
    if (!findings.True(view.enumeration, context + " is not an enumeration")) return;
    findings.Equal(context + " entries", view.ids, ids);
    if (selection == 0) {
        findings.True(!view.hasSelection, context + " has " + std::to_string(view.selection) +
                                              " selected, expected nothing");
    } else if (findings.True(view.hasSelection, context + " has nothing selected, expected " +
                                                    std::to_string(selection))) {
        findings.Equal(context + " selection", view.selection, selection);
    }
}

namespace {

// The order counts as well as the values, since ExpectList compares these tables with the vault's
// entries position by position.
const std::vector<std::uint32_t> kAllRates = {8000,  11000, 11025, 16000, 22000, 22050,
                                              32000, 44000, 44100, 48000, 96000};
const std::vector<std::uint32_t> kAllSizes = {8, 16, 20, 24, 32};

}  // namespace

const std::vector<std::uint32_t>& AllRates() { return kAllRates; }
const std::vector<std::uint32_t>& AllSizes() { return kAllSizes; }

// Builds the text a list entry should show. Ids other than 12 and 13 are treated as rates.
std::string EntryText(std::uint32_t settingId, std::uint32_t value) {
    if (settingId == 12) return value == 1 ? "Mono" : "Stereo";
    if (settingId == 13) return std::to_string(value) + " bit";
    // Rates that are not whole kilohertz need their own cases, because the division drops the
    // fraction: 44100 / 1000 would give "44 kHz", while 11000 rightly gives "11 kHz".
    switch (value) {
    case 11025: return "11.025 kHz";
    case 22050: return "22.05 kHz";
    case 44100: return "44.1 kHz";
    default: return std::to_string(value / 1000) + " kHz";
    }
}

namespace {

// What the check expects of each target format with rules: the name its messages give
// it, the option lists a change to it rebuilds, and the incoming rates that a start
// adopts when they differ from the codec's rate. Every other number has no rules,
// full lists, every rate and the name "MPEG2".
struct RuledFormat {
    std::uint32_t number;
    const char* messageName;
    // The three lists stand in the order channels, sample sizes, rates.
    FormatLists lists;
    std::vector<std::uint32_t> admittedRates;
};

// Must stay above the table below, which copies it while static objects are initialised in order
// of definition.
const std::vector<std::uint32_t> kMpegRates = {32000, 44100, 48000};

// Listed rates and admitted rates are separate rules. Format 0 lists 48000 and 96000, yet a start
// admits 32000, 44100 and 48000. Formats 1 and 3 have empty lists but still admit 44100.
const RuledFormat kRuledFormats[] = {
    {0, "MPEG1", {{1, 2}, {16}, {48000, 96000}}, kMpegRates},
    {1, "MPEG1-VCD", {}, {44100}},
    {2, "MPEG2", {{1, 2}, {16}, {48000, 96000}}, kMpegRates},
    {3, "MPEG2-SVCD", {}, {44100}},
    {4, "MPEG2-DVD", {{2}, {16}, {48000}}, {48000}},
    {8, "H.264 Blu-ray", {{2}, {16}, {48000}}, {48000}},
    {9, "H.264 Blu-ray", {{2}, {16}, {48000}}, {48000}},
    {26, "MPEG2 Blu-ray", {{2}, {16}, {48000}}, {48000}},
    {27, "MPEG2 Blu-ray", {{2}, {16}, {48000}}, {48000}},
};

// Null means that the number has no rules, and the functions below turn that into their own
// defaults. The pointer leads into the static table, so it stays valid.
const RuledFormat* FindRuledFormat(std::uint32_t targetFormat) {
    for (const RuledFormat& format : kRuledFormats) {
        if (format.number == targetFormat) return &format;
    }
    return nullptr;
}

}  // namespace

// Empty lists and full lists are different answers: format 1 has a row and gives three empty
// lists, while format 30 has none and gives every option.
FormatLists ListsFor(std::uint32_t targetFormat) {
    const RuledFormat* format = FindRuledFormat(targetFormat);
    return format ? format->lists : FormatLists{{1, 2}, kAllSizes, kAllRates};
}

std::string FormatMessageName(std::uint32_t targetFormat) {
    const RuledFormat* format = FindRuledFormat(targetFormat);
    return format ? format->messageName : "MPEG2";
}

// Returns a reference into the static tables, which callers may keep without copying.
const std::vector<std::uint32_t>& AdmittedRates(std::uint32_t targetFormat) {
    const RuledFormat* format = FindRuledFormat(targetFormat);
    return format ? format->admittedRates : kAllRates;
}

bool HasRules(std::uint32_t targetFormat) { return FindRuledFormat(targetFormat) != nullptr; }

std::vector<std::uint32_t> ListedFormats() {
    std::vector<std::uint32_t> numbers;
    for (const auto& format : Runtime::HostContext::TargetFormats())
        numbers.push_back(format.number);
    return numbers;
}

// Builds a vault with one enumeration per pair of setting id and value. The pair {14, 44100} gives
// property 14 with the single entry "44100", whose id is 44100 and which is selected. The
// properties name 35 as their parent, but no such group is added.
VPtr<CVPropertyVault> MakeSourceVault(
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> selections) {
    auto vault = MakeObject<CVPropertyVault>(nullptr);
    for (const auto& [id, value] : selections) {
        const UTF16String name = ToUTF16("Source setting " + std::to_string(id));
        auto property = VPtr<CVEnumProperty>::Adopt(new CVEnumProperty(
            name.c_str(), name.c_str(), 35, id, nullptr, nullptr, kVDataTypeEnumeration));
        // The entry goes in before it is selected, so the selection refers to an id that the list
        // holds.
        property->AddEnumString(ToUTF16(std::to_string(value)).c_str(), value);
        property->SetDirectCurSelById(value);
        vault->AddProperty(property.Get());
    }
    return vault;
}

// Stores the state of the changed property at the time of the call, because the property may have
// moved on by the time a check looks at the record. Either pointer may be null, which leaves its
// part of the record at the default.
VResult ChangeRecorder::NotifyChange(CVProperty* previous, CVProperty* changed,
                                     std::uint32_t kind) {
    Change change;
    if (changed) change.changed = ReadProperty(*changed);
    if (previous) previous->GetId(&change.previousId);
    change.kind = kind;
    changes.push_back(std::move(change));
    return kVResultOK;
}

// --- Sessions -------------------------------------------------------------------------

std::string Describe(const AudioFormat& format) {
    return std::to_string(format.rate) + " Hz " + std::to_string(format.bits) + "-bit " +
           std::to_string(format.channels) + " ch";
}

// Declares the format through the codec's input description. Every setter is called even if an
// earlier one failed, so one run reports all the refusals; the return value is true if all four
// succeeded.
bool DeclareInput(IVCodecInfo2& codec, const AudioFormat& format, Findings& findings) {
    const VPtr<IVInputProperties> input = InputOf(codec);
    if (!findings.True(static_cast<bool>(input), "GetInputProperties gave no input description")) {
        return false;
    }
    bool ok = findings.Code("SetSamplesPerSecond",
                            input->SetSamplesPerSecond(static_cast<std::int32_t>(format.rate)),
                            kVResultOK);
    // The call stands to the left of "&& ok" on purpose: with ok first, an earlier failure would
    // skip the setter.
    ok = findings.Code(
             "SetChannelType",
             input->SetChannelType(format.channels == 1 ? kChannelTypeMono : kChannelTypeStereo),
             kVResultOK) &&
         ok;
    ok =
        findings.Code("SetChannelCount", input->SetChannelCount(format.channels), kVResultOK) && ok;
    ok = findings.Code("SetBitsPerSample",
                       input->SetBitsPerSample(static_cast<std::int32_t>(format.bits)),
                       kVResultOK) &&
         ok;
    return ok;
}

VResult SetPath(IVCodecInfo2& codec, const std::string& path) {
    // The converted string needs a name so that its buffer lives until the call returns.
    const UTF16String wide = ToUTF16(path);
    return codec.SetOutputPath(wide.c_str());
}

std::string OutputPathOf(IVCodecInfo2& codec) {
    return ReadText([&codec](UTF16Char* buffer, std::uint32_t* length) {
        return codec.GetOutputPath(buffer, length);
    });
}

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform. The raw output is masked to its low byte instead of passing through a distribution,
// whose results may differ between libraries.
std::string SampleBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Feeds one buffer per size and returns the bytes that the file should hold afterwards. A size of
// 0 is passed on as an empty buffer.
std::string EncodeBuffers(IVCodecInfo2& codec, std::uint32_t bits,
                          const std::vector<std::uint32_t>& sizes, std::uint32_t seed,
                          Findings& findings) {
    const std::uint32_t element = SampleContainerBytes(bits);
    std::string expected;
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        const std::string data =
            SampleBytes(sizes[index], seed + static_cast<std::uint32_t>(index));
        const void* buffers[1] = {data.data()};
        const std::uint32_t count = sizes[index];
        const VResult result = codec.EncodeSamples(0, 0, buffers, &count);
        if (!findings.Code("EncodeSamples of " + std::to_string(count) + " bytes", result,
                           kVResultOK)) {
            // A refused buffer adds nothing to the expected data, and the remaining ones are still
            // tried.
            continue;
        }
        // Whole samples are expected from each buffer, and a remainder is not carried into the
        // next: with 3-byte samples, a buffer of 10 bytes adds 9. The test for 0 guards the
        // division.
        if (element != 0) expected += data.substr(0, count / element * element);
    }
    return expected;
}

void RunCheckedSession(IVCodecInfo2& codec, const std::string& path, const AudioFormat& format,
                       const std::vector<std::uint32_t>& sizes, std::uint32_t seed,
                       Findings& findings) {
    Findings local;
    // The order is input, path, start, and the first failure skips the rest, including the check
    // of the file.
    if (DeclareInput(codec, format, local) &&
        local.Code("SetOutputPath", SetPath(codec, path), kVResultOK) &&
        local.Code("StartEncoding", codec.StartEncoding(), kVResultOK)) {
        const std::string data = EncodeBuffers(codec, format.bits, sizes, seed, local);
        // Ends the session before the file is examined, since the sizes in the header must then
        // cover all the data.
        local.Code("EndEncoding", codec.EndEncoding(), kVResultOK);
        const std::string problem = CheckWaveFile(path, format, data);
        if (!problem.empty()) local.Add(problem);
    }
    // Runs after a failure too, so that a partly written file does not remain for a later session
    // with the same path.
    unlink(path.c_str());
    findings.Merge(local, Describe(format));
}

namespace {

// Reads four bytes, lowest first, starting from the highest: 44 AC 00 00 gives 0xAC44, which is
// 44100. The cast to an unsigned byte prevents sign extension. The caller must make sure that
// offset + 4 lies within the data.
std::uint32_t Get32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t index = 4; index-- > 0;) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + index]);
    }
    return value;
}

std::uint32_t Get16(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                      static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

// Takes the size of the sample's container, not its nominal bits, which is why 20 has no case. WAV
// stores 8-bit samples unsigned and the wider ones signed.
int SndfileSubtype(std::uint32_t bits) {
    switch (bits) {
    case 8: return SF_FORMAT_PCM_U8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_PCM_32;
    default: return 0;
    }
}

// libsndfile's reading of the file, as an independent reader.
std::string CheckWithSndfile(const std::string& path, const AudioFormat& format,
                             const std::string& data) {
    const int subtype = SndfileSubtype(format.ElementBytes() * 8);
    // Without a matching libsndfile format this second reading is left out, which counts as no
    // problem.
    if (subtype == 0) return {};
    // libsndfile expects the format field to be zero when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, a null argument fetches the error of the failed open.
    if (!file) return std::string("libsndfile cannot read it: ") + sf_strerror(nullptr);
    std::string problem;
    const std::size_t frameBytes = format.FrameBytes();
    // The format word combines container and sample type, so each part is masked out and compared
    // separately.
    if (info.samplerate != static_cast<int>(format.rate) ||
        info.channels != static_cast<int>(format.channels) ||
        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV ||
        (info.format & SF_FORMAT_SUBMASK) != subtype) {
        problem = "libsndfile reads " + std::to_string(info.channels) + " ch " +
                  std::to_string(info.samplerate) + " Hz format " +
                  HexCode(static_cast<std::uint32_t>(info.format));
    } else if (static_cast<std::size_t>(info.frames) != data.size() / frameBytes) {
        problem = "libsndfile reads " + std::to_string(info.frames) + " frames, not " +
                  std::to_string(data.size() / frameBytes);
    } else {
        // Raw reads must cover whole frames, so the length is rounded down: 10 bytes with 4-byte
        // frames give 8.
        std::string samples(data.size() / frameBytes * frameBytes, '\0');
        const sf_count_t got =
            sf_read_raw(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        if (got != static_cast<sf_count_t>(samples.size()) ||
            samples != data.substr(0, samples.size())) {
            problem = "libsndfile reads other sample bytes than were encoded";
        }
    }
    sf_close(file);
    return problem;
}

}  // namespace

// Checks the 44-byte header field by field, then the data, and returns an empty string if
// everything agrees.
std::string CheckWaveFile(const std::string& path, const AudioFormat& format,
                          const std::string& data) {
    if (!FileExists(path)) return "no file " + path + " was written";
    const std::string file = ReadWholeFile(path);
    // The fixed offsets below reach up to byte 43, so a shorter file has to be turned away first.
    if (file.size() < 44)
        return "the file holds " + std::to_string(file.size()) + " bytes, less than a header";
    Findings findings;
    findings.True(file.compare(0, 4, "RIFF") == 0, "no RIFF at offset 0");
    findings.True(file.compare(8, 8, "WAVEfmt ") == 0, "no WAVEfmt  at offset 8");
    findings.True(file.compare(36, 4, "data") == 0, "no data at offset 36");
    const auto length = static_cast<std::uint32_t>(file.size());
    // The RIFF size leaves out its own tag and size field, the data size the whole header: a file
    // of 1044 bytes must say 1036 and 1000.
    findings.Equal("RIFF size", Get32(file, 4), length - 8);
    findings.Equal("format chunk size", Get32(file, 16), 16u);
    findings.Equal("format tag", Get16(file, 20), 1u);
    findings.Equal("channels", Get16(file, 22), format.channels);
    findings.Equal("sample rate", Get32(file, 24), format.rate);
    // Every field follows the container, the form in which readers decode samples that
    // are not whole bytes.
    findings.Equal("bytes per second", Get32(file, 28), format.rate * format.FrameBytes());
    findings.Equal("block alignment", Get16(file, 32), format.FrameBytes());
    findings.Equal("bits per sample", Get16(file, 34), format.ElementBytes() * 8);
    findings.Equal("data size", Get32(file, 40), length - 44);
    findings.Equal("file length", file.size(), data.size() + 44);
    // Contents are compared only when the lengths agree, which also keeps the search for the first
    // difference within both strings. The offset reported counts from the start of the data, not
    // of the file.
    if (file.size() == data.size() + 44 && file.compare(44, std::string::npos, data) != 0) {
        std::size_t offset = 0;
        while (offset < data.size() && file[44 + offset] == data[offset]) ++offset;
        findings.Add("the data differs from what was encoded at data byte " +
                     std::to_string(offset));
    }
    // libsndfile is consulted once the file has passed the checks above, so one broken header is
    // not reported twice.
    if (findings.Empty()) {
        const std::string problem = CheckWithSndfile(path, format, data);
        if (!problem.empty()) findings.Add(problem);
    }
    // Shortens the path to the file's name. Without a slash, rfind gives npos, and adding 1 wraps
    // to 0, which keeps the whole string.
    return findings.Empty() ? std::string()
                            : path.substr(path.rfind('/') + 1) + ": " + findings.Text();
}

// lstat does not follow links, so a symbolic link counts as existing even if its target is gone.
bool FileExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// A file that cannot be opened gives an empty string, so callers that must tell the two apart ask
// FileExists first, as CheckWaveFile does.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Works on the lines as ReportsSince does on reports: the number of lines seen before is the index
// of the first new one, and an index at or past the end gives an empty list. The host must have a
// log sink.
std::vector<Runtime::EncodeLogSink::Line> LogLinesSince(ReferenceHost& host, std::size_t from) {
    auto lines = host.logSink->Lines();
    if (from >= lines.size()) return {};
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(from));
    return lines;
}

std::string LogText(const Runtime::EncodeLogSink::Line& line) { return ToUTF8(line.text); }

}  // namespace PcmHost::Validate

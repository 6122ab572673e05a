/*
 * Answers the host's queries about the single PCM format on offer, and takes in new settings and
 * the log sink. Sample size, rate and channel count are loaded from the codec's members at the
 * moment of the query, then turned into codes through one shared table, while names and the FourCC
 * are constants. Both ways of applying settings end in BuildSettings with a vault to read from.
 * Input properties, vault and log sink are handed out with a reference added, which the caller
 * must release. The log sink is exchanged and read under stateLock.
 */
#include <array>
#include <cstddef>
#include <cstring>

#include "codec/CodecInfo.h"
#include "corvel/IVSettingsSource.h"
#include "input/InputProperties.h"
#include "orxfoundation/StringUtils.h"
#include "orxproperties/Properties.h"
#include "settings/SettingsBuild.h"

namespace Corvel {

namespace {

constexpr const char kFormatName[] = "PCM";
constexpr const char kCodecName[] = "PCM Audio";
// 'P', 'C', 'M', 'A' from the most significant byte down.
constexpr std::uint32_t kFourCC = 0x50434D41;

// The same two codes serve the property query, as its second word, and the channelType field of
// the output-format record.
constexpr std::uint32_t kChannelTypeStereoCode = 3;
constexpr std::uint32_t kChannelTypeMonoCode = 4;
// Compared with the size that the host wrote into its own record; below it GetOutputFormat writes
// nothing.
constexpr std::uint32_t kOutputFormatMinimumSize = 64;

// Property keys of GetCodecProperty.
constexpr std::uint32_t kKeyCapabilityA = 1;
constexpr std::uint32_t kKeyCapabilityB = 2;
constexpr std::uint32_t kKeySampleSizeCode = 4;
constexpr std::uint32_t kKeyChannelType = 8;
constexpr std::uint32_t kKeySampleRate = 16;
constexpr std::uint32_t kKeyChannelCount = 32;
constexpr std::uint32_t kKeyFormatWord = 64;
// From here to kKeyLastFlag a key is also the mask tested against the codec's flags, so these
// values must stay equal to the flag bits. The range covers the eight single bits 0x4000 to
// 0x200000.
constexpr std::uint32_t kKeyFirstFlag = 0x4000;
constexpr std::uint32_t kKeyLastFlag = 0x200000;
constexpr std::uint32_t kKeyReservedByte = 0x1000000;
constexpr std::uint32_t kFormatWord = 0x40000000;

// Only a count of exactly 1 gives the mono code; every other count, 0 included, gives the stereo
// one.
std::uint32_t ChannelTypeCode(std::uint32_t channelCount) {
    return channelCount == 1 ? kChannelTypeMonoCode : kChannelTypeStereoCode;
}

// The codes of each sample size: the output-format record's, and the property query's,
// which answers every size it does not name, 32 included, as 16 bits.
struct SampleSizeCodes {
    std::uint32_t bits;
    std::uint32_t recordCode;
    std::uint32_t propertyCode;
};
// The two code columns differ only for 32 bits: the record gets 16, the property query gets 2, the
// same as for 16 bits.
constexpr SampleSizeCodes kSampleSizeCodes[] = {
    {8, 1, 1}, {16, 2, 2}, {20, 4, 4}, {24, 8, 8}, {32, 16, 2},
};
constexpr std::uint32_t kPropertyCodeOfOtherSizes = 2;

// The result points into the constant table, so it stays valid and needs no release. Null means a
// size the table lacks, and both callers handle that in their own way.
const SampleSizeCodes* CodesOf(std::uint32_t bits) {
    for (const SampleSizeCodes& codes : kSampleSizeCodes) {
        if (codes.bits == bits) return &codes;
    }
    return nullptr;
}

// The sample-size code of the output-format record: unknown sizes have none.
bool OutputSampleSizeCode(std::uint32_t bits, std::uint32_t* code) {
    const SampleSizeCodes* codes = CodesOf(bits);
    // For an unknown size the caller's variable keeps its value; only the return value tells the
    // two cases apart.
    if (codes) *code = codes->recordCode;
    return codes != nullptr;
}

// For example 24 gives 8 from the table, while 12 is not listed and falls back to 2.
std::uint32_t PropertySampleSizeCode(std::uint32_t bits) {
    const SampleSizeCodes* codes = CodesOf(bits);
    return codes ? codes->propertyCode : kPropertyCodeOfOtherSizes;
}

bool IsFlagKey(std::uint32_t key) {
    // Clearing the lowest set bit leaves zero only for a single-bit key: 0x8000 & 0x7FFF is 0 and
    // passes, 0x6000 & 0x5FFF is 0x4000 and is refused although it lies in range. Key 0 would pass
    // the bit test but fails the lower bound.
    return key >= kKeyFirstFlag && key <= kKeyLastFlag && (key & (key - 1)) == 0;
}

void CopyAscii(UTF16Char* buffer, const char* text) {
    const UTF16String wide = StringUtils::VAsciiToUTF16(text);
    StringUtils::VWCopy(buffer, wide.c_str(), 0);
}

}  // namespace

VResult CPCMAudioCodecInfo::GetFormatCount(std::uint32_t* count) {
    if (!count) return kVResultNullPointer;
    *count = 1;
    return kVResultOK;
}

// The length is output only and counts UTF-16 units: 4 for "PCM". A call with a null buffer
// obtains it without copying.
VResult CPCMAudioCodecInfo::GetFormatName(std::uint32_t index, UTF16Char* buffer,
                                          std::uint32_t* length) {
    if (!length) return kVResultNullPointer;
    if (index != 0) return kVResultOutOfRange;
    *length = sizeof kFormatName;  // with the terminator
    if (buffer) CopyAscii(buffer, kFormatName);
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::Reserved6(void*) { return kVResultOK; }

// Reports 9 for "PCM Audio", so a caller that allocates from this length must add a unit for the
// terminator, unlike with GetFormatName.
VResult CPCMAudioCodecInfo::GetCodecName(UTF16Char* buffer, std::uint32_t* length) {
    if (!length) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }
    *length = sizeof kCodecName - 1;  // without the terminator
    if (buffer) CopyAscii(buffer, kCodecName);
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetLocalizedCodecName(UTF16Char* buffer, std::uint32_t* length) {
    if (!length) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }
    *length = 0;
    if (buffer) {
        *length = StringUtils::VWLen(codecShortName.get());
        // Without a loaded name the buffer receives the empty text, not a copy from null.
        if (codecShortName) {
            StringUtils::VWCopy(buffer, codecShortName.get(), 0);
        } else {
            buffer[0] = 0;
        }
    }
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetFourCC(std::uint32_t* fourCC) {
    if (!fourCC) return kVResultNullPointer;
    *fourCC = kFourCC;
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::CheckFeature() {
    DepthLockHolder hold(&stateLock);
    // The flags are read under the lock, so the answer waits for an operation on another thread
    // that holds it.
    if (flags & kCodecFlagFeature) return kVResultOK;
    ReportCodecError(kVResultNotSupported);
    return kVResultNotSupported;
}

VResult CPCMAudioCodecInfo::GetInputCount(std::uint32_t first, std::uint32_t second,
                                          std::uint32_t* count) {
    if (!count) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }
    if (first != 0 || second != 0) {
        ReportCodecError(kVResultOutOfRange);
        return kVResultOutOfRange;
    }
    *count = 1;
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetInputProperties(std::uint32_t first, std::uint32_t second,
                                               IVInputProperties** input) {
    if (!input) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }
    if (first != 0 || second != 0) {
        ReportCodecError(kVResultOutOfRange);
        return kVResultOutOfRange;
    }
    *input = inputProperties.Get();
    // The added reference belongs to the caller. The pointer is null if Initialize could not
    // create the object, and the result is still kVResultOK, so callers must test the pointer too.
    if (*input) (*input)->AddRef();
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetPropertyVault(CVPropertyVault** vault) {
    if (!vault) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }
    *vault = propertyVault.Get();
    if (*vault) (*vault)->AddRef();
    return kVResultOK;
}

// This call and the next two take stateLock before refusing, so they wait for a holder on another
// thread; Reserved20 and Reserved21 refuse without waiting.
VResult CPCMAudioCodecInfo::Reserved17(void*) {
    DepthLockHolder hold(&stateLock);
    ReportCodecError(kVResultNotSupported);
    return kVResultNotSupported;
}

VResult CPCMAudioCodecInfo::Reserved18(void*) {
    DepthLockHolder hold(&stateLock);
    ReportCodecError(kVResultNotSupported);
    return kVResultNotSupported;
}

VResult CPCMAudioCodecInfo::Reserved19(void*) {
    DepthLockHolder hold(&stateLock);
    ReportCodecError(kVResultNotSupported);
    return kVResultNotSupported;
}

VResult CPCMAudioCodecInfo::Reserved20(void*) {
    ReportCodecError(kVResultNotSupported);
    return kVResultNotSupported;
}

VResult CPCMAudioCodecInfo::Reserved21(void*) {
    ReportCodecError(kVResultNotSupported);
    return kVResultNotSupported;
}

// Reserved24 and Reserved25 answer with the general failure code, not with kVResultNotSupported as
// the reserved calls above do.
VResult CPCMAudioCodecInfo::Reserved24(void*) {
    ReportCodecError(kVResultFailed);
    return kVResultFailed;
}

VResult CPCMAudioCodecInfo::Reserved25(void*) {
    ReportCodecError(kVResultFailed);
    return kVResultFailed;
}

VResult CPCMAudioCodecInfo::ApplySettingsSource(IVSettingsSource* source) {
    DepthLockHolder hold(&stateLock);
    if (!source) return kVResultFailed;
    VPtr<CVPropertyVault> vault;
    const VResult result = source->GetPropertyVault(0, vault.Put());
    // The vault decides, not the result: a vault delivered along with a failure code is still
    // applied, and a success code without a vault is returned with the settings left as they were.
    if (!vault) return result;
    return BuildSettings(*this, vault.Get());
}

// The size is output only, in bytes. With a null value the caller learns the size alone; otherwise
// value must have room for up to 8 bytes. Word keys are tried first, then the one-byte keys, and
// what remains is reported as unknown.
VResult CPCMAudioCodecInfo::GetCodecProperty(std::uint32_t key, void*, void* value,
                                             std::uint32_t* size, void*, std::uint32_t* extra) {
    if (!size) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }
    if (extra) *extra = 0;

    // The keys answered with one or two 32-bit words: how many, and what they hold.
    using Words = std::array<std::uint32_t, 2>;
    struct WordAnswer {
        std::uint32_t key;
        std::uint32_t count;
        // Lambdas without captures convert to plain function pointers, which lets the table be a
        // compile-time constant; the codec is passed in when a key matches, so the values are
        // current. With a count of 1 the second word is filler and is not copied.
        Words (*words)(const CPCMAudioCodecInfo&);
    };
    // clang-format off
    static constexpr WordAnswer kWordAnswers[] = {
        {kKeyCapabilityA, 1, [](const CPCMAudioCodecInfo&) { return Words{1, 0}; }},
        {kKeyCapabilityB, 1, [](const CPCMAudioCodecInfo&) { return Words{1, 0}; }},
        {kKeySampleSizeCode, 1,
         [](const CPCMAudioCodecInfo& codec) {
             return Words{PropertySampleSizeCode(codec.sampleSize.load()), 0};
         }},
        {kKeyChannelType, 2,
         [](const CPCMAudioCodecInfo& codec) {
             // A mono codec answers the words 1 and 4, 8 bytes in all.
             return Words{1, ChannelTypeCode(codec.channelCount.load())};
         }},
        {kKeySampleRate, 2,
         [](const CPCMAudioCodecInfo& codec) { return Words{1, codec.sampleRate.load()}; }},
        {kKeyChannelCount, 1,
         [](const CPCMAudioCodecInfo& codec) { return Words{codec.channelCount.load(), 0}; }},
        {kKeyFormatWord, 1, [](const CPCMAudioCodecInfo&) { return Words{kFormatWord, 0}; }},
    };
    // clang-format on
    for (const WordAnswer& answer : kWordAnswers) {
        if (answer.key != key) continue;
        *size = answer.count * 4;
        if (value) {
            // value may be unaligned: the host passes a byte buffer.
            const Words words = answer.words(*this);
            // Copies just the announced bytes, so a one-word answer leaves whatever follows the
            // first 4 bytes untouched.
            std::memcpy(value, words.data(), *size);
        }
        return kVResultOK;
    }
    // One byte each: the reserved key answers 0, a flag key whether its flag is set.
    if (key == kKeyReservedByte || IsFlagKey(key)) {
        *size = 1;
        // The reserved key is excluded explicitly, since otherwise a flag at that same bit would
        // change its fixed answer of 0.
        const bool set = key != kKeyReservedByte && (flags & key) != 0;
        if (value) *static_cast<std::uint8_t*>(value) = set ? 1 : 0;
        return kVResultOK;
    }
    // An unknown key leaves size as the caller had it, though extra has already been cleared.
    ReportCodecError(kVResultUnknownKey);
    return kVResultUnknownKey;
}

// The held sink is given back before the new one is taken: the host keeps its own
// reference to whatever it hands in, so handing in the held sink cannot destroy it.
// Released through an ordinary call, so that an exception from the host's Release
// passes through instead of ending the process.
VResult CPCMAudioCodecInfo::SetLogSink(IVEncodeLog* sink) {
    DepthLockHolder hold(&stateLock);
    // Detach empties the member before Release runs, so if Release throws, the codec no longer
    // holds the old pointer and the destructor cannot release it a second time.
    if (IVEncodeLog* held = logSink.Detach()) held->Release();
    logSink = VPtr<IVEncodeLog>::Share(sink);
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetLogSink(IVEncodeLog** sink) {
    DepthLockHolder hold(&stateLock);
    if (!sink) return kVResultNullPointer;
    *sink = logSink.Get();
    // The reference is added while the lock is still held; otherwise SetLogSink on another thread
    // could release the sink between the read and the AddRef.
    if (*sink) (*sink)->AddRef();
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::ApplySettings(CVPropertyVault* source) {
    // Initialize passes BuildSettings a null vault for the first build, so a null from the host is
    // refused here and cannot be taken for that case.
    if (!source) return kVResultNullPointer;
    return BuildSettings(*this, source);
}

VResult CPCMAudioCodecInfo::Reserved4(void*) { return kVResultFacetNotSupported; }

// The host's record may sit at any address: every field goes through memcpy, since a
// member access to a record that is not 4-aligned is undefined.
VResult CPCMAudioCodecInfo::GetOutputFormat(VOutputFormatRecord* record) {
    if (!record) return kVResultNullPointer;
    auto* const bytes = reinterpret_cast<unsigned char*>(record);
    // The number of bytes written follows from the type of the value, so each argument's type must
    // match the width of its field; hence the explicit std::uint32_t and std::uint8_t below.
    const auto put = [bytes](std::size_t offset, auto value) {
        std::memcpy(bytes + offset, &value, sizeof value);
    };
    std::uint32_t size = 0;
    std::memcpy(&size, bytes + offsetof(VOutputFormatRecord, size), sizeof size);
    // A record that states 60 bytes, for instance, comes back unchanged and still with kVResultOK.
    if (size < kOutputFormatMinimumSize) return kVResultOK;
    // Loaded once, so that bitsPerSample and sampleSizeCode describe the same size even if the
    // setting changes during the call.
    const std::uint32_t bits = sampleSize.load();
    put(offsetof(VOutputFormatRecord, bitsPerSample), bits);
    put(offsetof(VOutputFormatRecord, channelType), ChannelTypeCode(channelCount.load()));
    put(offsetof(VOutputFormatRecord, formatKind), std::uint32_t{1});
    std::uint32_t code = 0;
    // With a size outside the table, sampleSizeCode keeps what the host had there, while the other
    // fields are still written; 20 bits writes code 4.
    if (OutputSampleSizeCode(bits, &code)) put(offsetof(VOutputFormatRecord, sampleSizeCode), code);
    put(offsetof(VOutputFormatRecord, sampleRate), sampleRate.load());
    put(offsetof(VOutputFormatRecord, formatFlag), std::uint8_t{1});
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetAdvancedFlag(bool* flag) {
    if (!flag) {
        ReportCodecError(kVResultFailed);
        return kVResultFailed;
    }
    *flag = true;
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::UnsupportedAdvanced1(void*) { return kVResultNotSupported; }

VResult CPCMAudioCodecInfo::UnsupportedAdvanced2(void*) {
    // Entered and left at once: the call waits for any operation holding the lock.
    { DepthLockHolder hold(&stateLock); }
    return kVResultNotSupported;
}

}  // namespace Corvel

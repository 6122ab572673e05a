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

constexpr std::uint32_t kChannelTypeStereoCode = 3;
constexpr std::uint32_t kChannelTypeMonoCode = 4;
constexpr std::uint32_t kOutputFormatMinimumSize = 64;

// Property keys of GetCodecProperty.
constexpr std::uint32_t kKeyCapabilityA = 1;
constexpr std::uint32_t kKeyCapabilityB = 2;
constexpr std::uint32_t kKeySampleSizeCode = 4;
constexpr std::uint32_t kKeyChannelType = 8;
constexpr std::uint32_t kKeySampleRate = 16;
constexpr std::uint32_t kKeyChannelCount = 32;
constexpr std::uint32_t kKeyFormatWord = 64;
constexpr std::uint32_t kKeyFirstFlag = 0x4000;
constexpr std::uint32_t kKeyLastFlag = 0x200000;
constexpr std::uint32_t kKeyReservedByte = 0x1000000;
constexpr std::uint32_t kFormatWord = 0x40000000;

std::uint32_t ChannelTypeCode(std::uint32_t channelCount) {
    return channelCount == 1 ? kChannelTypeMonoCode : kChannelTypeStereoCode;
}

// The sample-size code of the output-format record: unknown sizes have none.
bool OutputSampleSizeCode(std::uint32_t bits, std::uint32_t* code) {
    switch (bits) {
        case 8: *code = 1; return true;
        case 16: *code = 2; return true;
        case 20: *code = 4; return true;
        case 24: *code = 8; return true;
        case 32: *code = 16; return true;
        default: return false;
    }
}

// The property query's code differs from the record's: every size it does not name,
// 32 included, answers as 16 bits.
std::uint32_t PropertySampleSizeCode(std::uint32_t bits) {
    switch (bits) {
        case 8: return 1;
        case 20: return 4;
        case 24: return 8;
        default: return 2;
    }
}

bool IsFlagKey(std::uint32_t key) {
    return key >= kKeyFirstFlag && key <= kKeyLastFlag && (key & (key - 1)) == 0;
}

void CopyAscii(UTF16Char* buffer, const char* text) {
    const UTF16String wide = StringUtils::VAsciiToUTF16(text);
    StringUtils::VWCopy(buffer, wide.c_str(), 0);
}

// value may be unaligned: the host passes a byte buffer.
template <std::size_t N>
void WriteWords(void* value, const std::uint32_t (&words)[N]) {
    std::memcpy(value, words, sizeof words);
}

}  // namespace

VResult CPCMAudioCodecInfo::GetFormatCount(std::uint32_t* count) {
    if (!count) return kVResultNullPointer;
    *count = 1;
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetFormatName(std::uint32_t index, UTF16Char* buffer,
                                          std::uint32_t* length) {
    if (!length) return kVResultNullPointer;
    if (index != 0) return kVResultOutOfRange;
    *length = sizeof kFormatName;  // with the terminator
    if (buffer) CopyAscii(buffer, kFormatName);
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::Reserved6(void*) { return kVResultOK; }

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
    if (!vault) return result;
    return BuildSettings(*this, vault.Get());
}

VResult CPCMAudioCodecInfo::GetCodecProperty(std::uint32_t key, void*, void* value,
                                             std::uint32_t* size, void*,
                                             std::uint32_t* extra) {
    if (!size) {
        ReportCodecError(kVResultNullPointer);
        return kVResultNullPointer;
    }
    if (extra) *extra = 0;

    switch (key) {
        case kKeyCapabilityA:
        case kKeyCapabilityB:
            *size = 4;
            if (value) WriteWords(value, {1u});
            return kVResultOK;
        case kKeySampleSizeCode:
            *size = 4;
            if (value) WriteWords(value, {PropertySampleSizeCode(sampleSize.load())});
            return kVResultOK;
        case kKeyChannelType:
            *size = 8;
            if (value) WriteWords(value, {1u, ChannelTypeCode(channelCount.load())});
            return kVResultOK;
        case kKeySampleRate:
            *size = 8;
            if (value) WriteWords(value, {1u, sampleRate.load()});
            return kVResultOK;
        case kKeyChannelCount:
            *size = 4;
            if (value) WriteWords(value, {channelCount.load()});
            return kVResultOK;
        case kKeyFormatWord:
            *size = 4;
            if (value) WriteWords(value, {kFormatWord});
            return kVResultOK;
        case kKeyReservedByte:
            *size = 1;
            if (value) *static_cast<std::uint8_t*>(value) = 0;
            return kVResultOK;
        default:
            break;
    }
    if (IsFlagKey(key)) {
        *size = 1;
        if (value) *static_cast<std::uint8_t*>(value) = (flags & key) ? 1 : 0;
        return kVResultOK;
    }
    ReportCodecError(kVResultUnknownKey);
    return kVResultUnknownKey;
}

// The held sink is given back before the new one is taken: the host keeps its own
// reference to whatever it hands in, so handing in the held sink cannot destroy it.
// Released through an ordinary call, so that an exception from the host's Release
// passes through instead of ending the process.
VResult CPCMAudioCodecInfo::SetLogSink(IVEncodeLog* sink) {
    DepthLockHolder hold(&stateLock);
    if (IVEncodeLog* held = logSink.Detach()) held->Release();
    logSink = VPtr<IVEncodeLog>::Share(sink);
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::GetLogSink(IVEncodeLog** sink) {
    DepthLockHolder hold(&stateLock);
    if (!sink) return kVResultNullPointer;
    *sink = logSink.Get();
    if (*sink) (*sink)->AddRef();
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::ApplySettings(CVPropertyVault* source) {
    if (!source) return kVResultNullPointer;
    return BuildSettings(*this, source);
}

VResult CPCMAudioCodecInfo::Reserved4(void*) { return kVResultFacetNotSupported; }

VResult CPCMAudioCodecInfo::GetOutputFormat(VOutputFormatRecord* record) {
    if (!record) return kVResultNullPointer;
    if (record->size < kOutputFormatMinimumSize) return kVResultOK;
    const std::uint32_t bits = sampleSize.load();
    record->bitsPerSample = bits;
    record->channelType = ChannelTypeCode(channelCount.load());
    record->formatKind = 1;
    std::uint32_t code = 0;
    if (OutputSampleSizeCode(bits, &code)) record->sampleSizeCode = code;
    record->sampleRate = sampleRate.load();
    record->formatFlag = 1;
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

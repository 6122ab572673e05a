// The codec as the host sees it: identity, capabilities, configuration and the
// encoding session, plus its output-properties facet.
#pragma once

#include <cstddef>

#include "corvel/IVUnknown.h"

namespace Corvel {

class CVPropertyVault;
class IVEncodeLog;
class IVInputProperties;
class IVSettingsSource;

// The record that GetOutputFormat fills; the host sets `size` (at least 64).
struct VOutputFormatRecord {
    std::uint32_t size;  // set by the host, read only
    std::uint32_t reserved4;
    std::uint32_t bitsPerSample;
    std::uint32_t channelType;     // 4 mono, 3 otherwise
    std::uint32_t formatKind;      // always 1
    std::uint32_t sampleSizeCode;  // 1, 2, 4, 8, 16 for 8, 16, 20, 24, 32 bits
    std::uint32_t sampleRate;
    std::uint8_t reserved28[28];
    std::uint8_t formatFlag;  // always 1
    std::uint8_t reserved57[7];
};
static_assert(sizeof(VOutputFormatRecord) == 64, "the output-format record is 64 bytes");
static_assert(offsetof(VOutputFormatRecord, bitsPerSample) == 8);
static_assert(offsetof(VOutputFormatRecord, channelType) == 12);
static_assert(offsetof(VOutputFormatRecord, formatKind) == 16);
static_assert(offsetof(VOutputFormatRecord, sampleSizeCode) == 20);
static_assert(offsetof(VOutputFormatRecord, sampleRate) == 24);
static_assert(offsetof(VOutputFormatRecord, formatFlag) == 56);
static_assert(sizeof(bool) == 1, "GetAdvancedFlag writes a one-byte boolean");

// Lengths count UTF-16 characters; a buffer must hold the text and its terminator.
// Any thread; the lock rule of each operation is the codec's own.
class IVCodecInfo : public IVUnknown {
public:
    // {D689F0B4-5AB3-48A8-AC75-3A27F8185F0C}
    static constexpr _VGUID iid = {
        0xD689F0B4, 0x5AB3, 0x48A8, {0xAC, 0x75, 0x3A, 0x27, 0xF8, 0x18, 0x5F, 0x0C}};

    // out: *count = number of output formats.
    virtual VResult GetFormatCount(std::uint32_t* count) = 0;
    // in: index; out: *length = characters with terminator; buffer (optional) the name.
    virtual VResult GetFormatName(std::uint32_t index, UTF16Char* buffer,
                                  std::uint32_t* length) = 0;
    virtual VResult Reserved6(void* argument) = 0;
    // out: *length, buffer (optional) the codec's name.
    virtual VResult GetCodecName(UTF16Char* buffer, std::uint32_t* length) = 0;
    // out: *length, buffer (optional) the codec's localised name.
    virtual VResult GetLocalizedCodecName(UTF16Char* buffer, std::uint32_t* length) = 0;
    // out: *fourCC, most significant byte first.
    virtual VResult GetFourCC(std::uint32_t* fourCC) = 0;
    virtual VResult CheckFeature() = 0;
    // in: two selectors (0); out: *count.
    virtual VResult GetInputCount(std::uint32_t first, std::uint32_t second,
                                  std::uint32_t* count) = 0;
    // in: two selectors (0); out: *input with one reference for the caller.
    virtual VResult GetInputProperties(std::uint32_t first, std::uint32_t second,
                                       IVInputProperties** input) = 0;
    // out: *vault with one reference for the caller.
    virtual VResult GetPropertyVault(CVPropertyVault** vault) = 0;
    // Opens a session on the output path with the declared input audio.
    virtual VResult StartEncoding() = 0;
    // Writes the header and closes the file of the open session.
    virtual VResult EndEncoding() = 0;
    // in: two selectors (0), buffers[0] = interleaved samples, *byteCount = their bytes.
    virtual VResult EncodeSamples(std::int32_t first, std::int32_t second,
                                  const void* const* buffers, const std::uint32_t* byteCount) = 0;
    // Operations that this codec does not support; arguments not read.
    virtual VResult Reserved17(void* argument) = 0;
    virtual VResult Reserved18(void* argument) = 0;
    virtual VResult Reserved19(void* argument) = 0;
    virtual VResult Reserved20(void* argument) = 0;
    virtual VResult Reserved21(void* argument) = 0;
    // in: UTF-16 path; the codec forces the extension ".wav".
    virtual VResult SetOutputPath(const UTF16Char* path) = 0;
    // out: *length = characters with terminator (0 without a path); buffer (optional) the path.
    virtual VResult GetOutputPath(UTF16Char* buffer, std::uint32_t* length) = 0;
    // Operations that this codec declines; arguments not read.
    virtual VResult Reserved24(void* argument) = 0;
    virtual VResult Reserved25(void* argument) = 0;
    // in: a settings source whose vault the codec adopts.
    virtual VResult ApplySettingsSource(IVSettingsSource* source) = 0;
    // in: key; out: *size = bytes of the answer, value (optional) the answer, *extra = 0.
    virtual VResult GetCodecProperty(std::uint32_t key, void* unused, void* value,
                                     std::uint32_t* size, void* unused2, std::uint32_t* extra) = 0;
};

class IVCodecInfo2 : public IVCodecInfo {
public:
    // {1F65A504-CAAF-4CF6-BC18-52433DB515FB}
    static constexpr _VGUID iid = {
        0x1F65A504, 0xCAAF, 0x4CF6, {0xBC, 0x18, 0x52, 0x43, 0x3D, 0xB5, 0x15, 0xFB}};

    // in: the encode log or null; the codec holds one reference.
    virtual VResult SetLogSink(IVEncodeLog* logSink) = 0;
    // out: *logSink with one reference for the caller, or null.
    virtual VResult GetLogSink(IVEncodeLog** logSink) = 0;
    // in: a vault whose settings the codec adopts.
    virtual VResult ApplySettings(CVPropertyVault* source) = 0;
};

// The codec's second interface pointer: the format of its output.
class IVCodecOutputProperties : public IVUnknown {
public:
    // {9BAF9363-6F7E-4E2E-B462-DCD3A9A7CA2D}
    static constexpr _VGUID iid = {
        0x9BAF9363, 0x6F7E, 0x4E2E, {0xB4, 0x62, 0xDC, 0xD3, 0xA9, 0xA7, 0xCA, 0x2D}};

    virtual VResult Reserved4(void* argument) = 0;
    // in/out: the record; nothing is written when its size is below 64.
    virtual VResult GetOutputFormat(VOutputFormatRecord* record) = 0;
};

}  // namespace Corvel

// The input description: where the host declares the audio it will deliver.
#pragma once

#include "corvel/IVUnknown.h"

namespace Corvel {

// Values of the channel type.
inline constexpr std::int32_t kChannelTypeStereo = 3;
inline constexpr std::int32_t kChannelTypeMono = 4;
// The one accepted audio encoding type.
inline constexpr std::int32_t enumVAudioTypePCM = 1;
// The two sample arrangements.
inline constexpr std::int32_t audioInputInterleaved = 1;
inline constexpr std::int32_t audioInputIndependentChannels = 2;

// A 24-byte record that the host stores in and reads back from the input description;
// its layout is the host's.
struct VAudioExtraInfo {
    std::uint64_t words[3];
};
static_assert(sizeof(VAudioExtraInfo) == 24, "the extra-info record is 24 bytes");

// Getters take no lock and write *out (null: 0xC0080001 and a report); setters store
// under the object's lock. Any thread.
class IVInputProperties : public IVUnknown {
public:
    // {2CA11B19-5553-4486-9CE7-90D3CEEFD2E3}
    static constexpr _VGUID iid = {
        0x2CA11B19, 0x5553, 0x4486, {0x9C, 0xE7, 0x90, 0xD3, 0xCE, 0xEF, 0xD2, 0xE3}};

    virtual VResult GetReservedValue(std::int32_t* out) = 0;
    // Twelve operations that this description does not support; arguments not read.
    virtual VResult Reserved5(void* argument) = 0;
    virtual VResult Reserved6(void* argument) = 0;
    virtual VResult Reserved7(void* argument) = 0;
    virtual VResult Reserved8(void* argument) = 0;
    virtual VResult Reserved9(void* argument) = 0;
    virtual VResult Reserved10(void* argument) = 0;
    virtual VResult Reserved11(void* argument) = 0;
    virtual VResult Reserved12(void* argument) = 0;
    virtual VResult Reserved13(void* argument) = 0;
    virtual VResult Reserved14(void* argument) = 0;
    virtual VResult Reserved15(void* argument) = 0;
    virtual VResult Reserved16(void* argument) = 0;
    // in: 3 (stereo) or 4 (mono).
    virtual VResult SetChannelType(std::int32_t channelType) = 0;
    virtual VResult GetChannelType(std::int32_t* out) = 0;
    // in: 1 or 2.
    virtual VResult SetChannelCount(std::uint32_t channelCount) = 0;
    virtual VResult GetChannelCount(std::uint32_t* out) = 0;
    // in: any value; checked against the target format when encoding starts.
    virtual VResult SetBitsPerSample(std::int32_t bitsPerSample) = 0;
    virtual VResult GetBitsPerSample(std::int32_t* out) = 0;
    // in: any value, in Hz.
    virtual VResult SetSamplesPerSecond(std::int32_t samplesPerSecond) = 0;
    virtual VResult GetSamplesPerSecond(std::int32_t* out) = 0;
    // in: enumVAudioTypePCM only.
    virtual VResult SetEncodingType(std::int32_t encodingType) = 0;
    virtual VResult GetEncodingType(std::int32_t* out) = 0;
    // in: audioInputInterleaved or audioInputIndependentChannels.
    virtual VResult SetInputType(std::int32_t inputType) = 0;
    virtual VResult GetInputType(std::int32_t* out) = 0;
    // in: the record, copied whole.
    virtual VResult SetExtraInfo(const VAudioExtraInfo* info) = 0;
    // out: a copy of the record.
    virtual VResult GetExtraInfo(VAudioExtraInfo* out) = 0;
    virtual VResult SetExtraWord(std::uint32_t word) = 0;
    virtual VResult GetExtraWord(std::uint32_t* out) = 0;
    virtual VResult GetExtraValue(std::int32_t* out) = 0;
};

}  // namespace Corvel

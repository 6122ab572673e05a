// CPCMAudioInputProperties: the record in which the host declares the audio that it
// will deliver to the codec.
#pragma once

#include <atomic>

#include "corvel/IVInputProperties.h"
#include "corvel/IVServices.h"
#include "corvel/ObjectModel.h"

namespace Corvel {

class CPCMAudioInputProperties : public VObject<CPCMAudioInputProperties, IVInputProperties> {
public:
    static constexpr InterfaceEntry<CPCMAudioInputProperties> kInterfaceTable[] = {
        Expose<CPCMAudioInputProperties, IVInputProperties>(),
        Expose<CPCMAudioInputProperties, IVUnknown>(),
    };

    // in: the services manager or null; the error service is acquired from it.
    explicit CPCMAudioInputProperties(IVServicesManager* servicesManager);

    void OnInterfaceNotFound();

    VResult GetReservedValue(std::int32_t* out) override;
    VResult Reserved5(void* argument) override;
    VResult Reserved6(void* argument) override;
    VResult Reserved7(void* argument) override;
    VResult Reserved8(void* argument) override;
    VResult Reserved9(void* argument) override;
    VResult Reserved10(void* argument) override;
    VResult Reserved11(void* argument) override;
    VResult Reserved12(void* argument) override;
    VResult Reserved13(void* argument) override;
    VResult Reserved14(void* argument) override;
    VResult Reserved15(void* argument) override;
    VResult Reserved16(void* argument) override;
    VResult SetChannelType(std::int32_t channelType) override;
    VResult GetChannelType(std::int32_t* out) override;
    VResult SetChannelCount(std::uint32_t channelCount) override;
    VResult GetChannelCount(std::uint32_t* out) override;
    VResult SetBitsPerSample(std::int32_t bitsPerSample) override;
    VResult GetBitsPerSample(std::int32_t* out) override;
    VResult SetSamplesPerSecond(std::int32_t samplesPerSecond) override;
    VResult GetSamplesPerSecond(std::int32_t* out) override;
    VResult SetEncodingType(std::int32_t encodingType) override;
    VResult GetEncodingType(std::int32_t* out) override;
    VResult SetInputType(std::int32_t inputType) override;
    VResult GetInputType(std::int32_t* out) override;
    VResult SetExtraInfo(const VAudioExtraInfo* info) override;
    VResult GetExtraInfo(VAudioExtraInfo* out) override;
    VResult SetExtraWord(std::uint32_t word) override;
    VResult GetExtraWord(std::uint32_t* out) override;
    VResult GetExtraValue(std::int32_t* out) override;

    ~CPCMAudioInputProperties() override;

    virtual VResult SetExtraValue(std::int32_t value);

private:
    // Getters take no lock, so every member that a setter stores is atomic, except
    // extraInfo, which is copied whole under the lock in both directions.
    std::atomic<std::int32_t> channelType;
    std::atomic<std::int32_t> bitsPerSample;
    std::atomic<std::int32_t> samplesPerSecond;
    std::atomic<std::int32_t> encodingType;
    std::atomic<std::int32_t> inputType;
    unsigned char extraInfo[sizeof(VAudioExtraInfo)];
    std::atomic<std::uint32_t> extraWord;
    std::atomic<std::uint32_t> numChannels;
    std::atomic<std::int32_t> extraValue;
    VPtr<IVServicesManager> servicesManager;
    VPtr<IVErrorService> errorService;
};

}  // namespace Corvel

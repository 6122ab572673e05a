// A seeded random call sequence on two codecs of one host: valid and invalid calls
// mixed, each result compared with what the codec must answer, every finished file
// read back, and the host's counts compared once both codecs are gone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

#include "validate/Validate.h"

namespace PcmHost::Validate {

// What a host knows of one codec while it drives it.
struct Driven {
    char tag;
    VPtr<Corvel::IVCodecInfo2> codec;
    VPtr<Corvel::IVInputProperties> input;
    VPtr<Corvel::IVMPEGAdvancedAudioCodec> facade;
    std::int32_t channelType = 3;
    std::int32_t bits = 2;
    std::int32_t rate = 32000;
    std::string path;      // what SetOutputPath stored
    std::string override;  // what SetOutputPathOverride stored
    bool open = false;
    AudioFormat session;
    std::string sessionPath;
    std::string data;
};

class RandomSequence {
public:
    // Wrong answers go to results, wrong files to files, what is left held to cleanup.
    RandomSequence(const RunSettings& settings, std::uint32_t seed, int index, Findings& results,
                   Findings& files, Findings& cleanup);

    void Run(int operations);

private:
    void Expect(const std::string& call, VResult got, std::initializer_list<VResult> allowed);
    bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    // "<label> call <step>: ", the start of a finding about the current call.
    std::string AtStep() const;

    bool Attach(Driven& d, Corvel::IVCodecIterator& iterator);
    void Detach(Driven& d);
    void Start(Driven& d);
    void Encode(Driven& d);
    void End(Driven& d);
    void CheckCleanup(ReferenceHost& host, std::uint32_t strings, std::uint32_t errors);

    // One call chosen at random (RandomOperations.cpp: the table of operations and
    // how often each is chosen).
    void Step(Driven& d, ReferenceHost& host);
    void ChangeTargetFormat(Driven& d, ReferenceHost& host);
    void ChangeInput(Driven& d, ReferenceHost& host);
    void SetChannelType(Driven& d);
    void SetChannelCount(Driven& d);
    void SetBitsPerSample(Driven& d);
    void SetSamplesPerSecond(Driven& d);
    void SetEncodingType(Driven& d);
    void SetInputType(Driven& d);
    void ChangePath(Driven& d, ReferenceHost& host);
    void StartIfClosed(Driven& d, ReferenceHost& host);
    void EncodeBuffer(Driven& d, ReferenceHost& host);
    void EndSession(Driven& d, ReferenceHost& host);
    void QueryProperty(Driven& d, ReferenceHost& host);
    void QueryInterface(Driven& d, ReferenceHost& host);
    void CountReferences(Driven& d, ReferenceHost& host);
    void QueryInput(Driven& d, ReferenceHost& host);
    void QueryOutputFormat(Driven& d, ReferenceHost& host);
    void ApplySettings(Driven& d, ReferenceHost& host);
    void CountFacade(Driven& d, ReferenceHost& host);

    const RunSettings& settings;
    std::mt19937 random;
    std::string label;
    std::string prefix;
    Findings& results;
    Findings& files;
    Findings& cleanup;
    int step = 0;
};

}  // namespace PcmHost::Validate

// Folding a surround input (3 channels and more) into the stereo or mono that the codec
// takes, after the downmix of ITU-R BS.775: each speaker has a level and a side.
//
//   level: 1 for the front speakers (left, right, centre, left and right of centre,
//          mono), 1/√2 (-3 dB, 0.7071) for every surround (side, back, top), 0 for
//          the LFE, which is dropped;
//   side:  a left speaker goes to the left output, a right one to the right, one in
//          the middle (centre, mono, back centre, top centre) to both at 1/√2.
//
// So 5.1 becomes Lo = L + 0.7071 C + 0.7071 Ls, Ro = R + 0.7071 C + 0.7071 Rs; 7.1
// adds its back pair as it does its side pair; a back centre reaches each side at 0.5.
// Mono is the mean of that stereo: M = (Lo + Ro) / 2. Nothing is scaled down: as in the
// standard, loud surround material can pass full scale, which the quantiser clips and
// counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PcmHost {

// The speaker of each channel, in libsndfile's names (SF_CHANNEL_MAP_*).
using SpeakerLayout = std::vector<int>;

// The layout of an input that names none, in the order of WAVE's channel mask (which
// FLAC's defaults share) for 1 to 8 channels: L R C LFE, then back L R, then side L R
// (3: L R C; 4: L R Ls Rs; 5: L R C Ls Rs; 6: 5.1; 7: 6.1 with a back centre; 8: 7.1).
// Empty for other counts, which have no standard order.
SpeakerLayout StandardLayout(std::uint32_t channels);

// "5.1", "7.1", "4.0", or with heights "7.1.4": the full-range speakers on the ear's
// level, the LFE channels, the top speakers.
std::string LayoutName(const SpeakerLayout& speakers);

class Downmix {
public:
    // speakers: one per input channel (2 or more); outputs: 1 or 2. Throws
    // ConversionError for a channel that is no speaker (ambisonic, unnamed).
    Downmix(const SpeakerLayout& speakers, std::uint32_t outputs);

    // Mixes frames of interleaved input into interleaved output.
    void Apply(const double* in, std::size_t frames, double* out) const;

    std::uint32_t Inputs() const { return inputs; }
    std::uint32_t Outputs() const { return outputs; }
    // The gain of input channel `input` in output channel `output`.
    double Gain(std::uint32_t output, std::uint32_t input) const {
        return gains[output * inputs + input];
    }

private:
    std::uint32_t inputs;
    std::uint32_t outputs;
    std::vector<double> gains;  // by output, then input
};

}  // namespace PcmHost

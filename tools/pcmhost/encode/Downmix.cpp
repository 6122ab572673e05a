/*
 * Builds a matrix of gains from a list of speaker codes, then multiplies interleaved frames by it.
 * Place is the table that both the gains and the printed layout name rest on, so an entry changed
 * there can move both. The constructor fills the matrix once; Apply only reads it and keeps
 * nothing between calls. The matrix holds one row of input gains per output, an order that the
 * constructor, both mixing loops and Gain in the header must share.
 */
#include "encode/Downmix.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <numbers>
#include <stdexcept>

#include "core/Translation.h"
#include "encode/SampleConversion.h"

namespace PcmHost {

namespace {

// About 0.7071. Its square is 0.5, so a middle speaker sent to both outputs at this gain keeps its
// total power.
constexpr double kMinus3dB = std::numbers::sqrt2 / 2;

enum class Side { Left, Right, Middle };

// The defaults are the answer for a channel with no place. Test known before using level: a level
// of 0 alone does not tell such a channel from the LFE, which is known and also has level 0.
struct Placement {
    bool known = false;
    double level = 0;
    Side side = Side::Middle;
    // Like top, read by LayoutName alone; the gains depend on level and side.
    bool lfe = false;
    bool top = false;
};

Placement Place(int speaker) {
    // These braces fill Placement by position. Swapping lfe and top in the struct would still
    // compile, and LayoutName would then count the wrong group.
    const auto front = [](Side side) { return Placement{true, 1.0, side, false, false}; };
    const auto surround = [](Side side) { return Placement{true, kMinus3dB, side, false, false}; };
    const auto top = [](Side side) { return Placement{true, kMinus3dB, side, false, true}; };
    switch (speaker) {
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return front(Side::Middle);
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return front(Side::Left);
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return front(Side::Right);
    case SF_CHANNEL_MAP_REAR_CENTER: return surround(Side::Middle);
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT: return surround(Side::Left);
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT: return surround(Side::Right);
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return top(Side::Middle);
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return top(Side::Left);
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return top(Side::Right);
    // Known although silent: the constructor accepts the channel and gives it gains of 0, where an
    // unknown channel makes it throw.
    case SF_CHANNEL_MAP_LFE: return Placement{true, 0.0, Side::Middle, true, false};
    default: return Placement{};  // ambisonic components, unnamed channels
    }
}

// One loop per layout of the common sizes, so that the matrix is a few constants in
// registers and the frame loop becomes vector code; other sizes take the general one.
template <std::size_t kInputs, std::size_t kOutputs>
void ApplyFixed(const double* gainsIn, const double* in, std::size_t frames, double* out) {
    // A local copy cannot overlap out, so the compiler need not reload the gains after each store
    // through a double pointer.
    std::array<double, kInputs * kOutputs> gains;
    std::copy_n(gainsIn, gains.size(), gains.begin());
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double* sample = in + frame * kInputs;
        for (std::size_t output = 0; output < kOutputs; ++output) {
            double sum = 0;
            for (std::size_t input = 0; input < kInputs; ++input)
                sum += gains[output * kInputs + input] * sample[input];
            // With two outputs, the first result is stored before the second sum reads the same
            // frame, so out must not share memory with in.
            out[frame * kOutputs + output] = sum;
        }
    }
}

// The same sums as ApplyFixed with sizes known only at run time. Apply comes here for 1, 2 or more
// than 8 inputs, such as the 12 channels of a 7.1.4 layout.
void ApplyAny(const double* gains, std::size_t inputs, std::size_t outputs, const double* in,
              std::size_t frames, double* out) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double* sample = in + frame * inputs;
        for (std::size_t output = 0; output < outputs; ++output) {
            double sum = 0;
            for (std::size_t input = 0; input < inputs; ++input)
                sum += gains[output * inputs + input] * sample[input];
            out[frame * outputs + output] = sum;
        }
    }
}

// Turns the run-time input count into a template argument. False means that out has not been
// touched, and the caller must then run the general loop.
template <std::size_t kOutputs>
bool ApplyKnownSize(const double* gains, std::size_t inputs, const double* in, std::size_t frames,
                    double* out) {
    switch (inputs) {
    case 3: ApplyFixed<3, kOutputs>(gains, in, frames, out); return true;
    case 4: ApplyFixed<4, kOutputs>(gains, in, frames, out); return true;
    case 5: ApplyFixed<5, kOutputs>(gains, in, frames, out); return true;
    case 6: ApplyFixed<6, kOutputs>(gains, in, frames, out); return true;
    case 7: ApplyFixed<7, kOutputs>(gains, in, frames, out); return true;
    case 8: ApplyFixed<8, kOutputs>(gains, in, frames, out); return true;
    default: return false;
    }
}

}  // namespace

// The position in the list is the channel's position in a frame, so reordering an entry sends that
// channel's samples to another speaker's gains.
SpeakerLayout StandardLayout(std::uint32_t channels) {
    constexpr int L = SF_CHANNEL_MAP_LEFT;
    constexpr int R = SF_CHANNEL_MAP_RIGHT;
    constexpr int C = SF_CHANNEL_MAP_CENTER;
    constexpr int Lfe = SF_CHANNEL_MAP_LFE;
    constexpr int Lb = SF_CHANNEL_MAP_REAR_LEFT;
    constexpr int Rb = SF_CHANNEL_MAP_REAR_RIGHT;
    constexpr int Cb = SF_CHANNEL_MAP_REAR_CENTER;
    constexpr int Ls = SF_CHANNEL_MAP_SIDE_LEFT;
    constexpr int Rs = SF_CHANNEL_MAP_SIDE_RIGHT;
    switch (channels) {
    case 1: return {SF_CHANNEL_MAP_MONO};
    case 2: return {L, R};
    case 3: return {L, R, C};
    case 4: return {L, R, Lb, Rb};
    case 5: return {L, R, C, Lb, Rb};
    case 6: return {L, R, C, Lfe, Lb, Rb};
    case 7: return {L, R, C, Lfe, Cb, Ls, Rs};
    case 8: return {L, R, C, Lfe, Lb, Rb, Ls, Rs};
    // The caller has to test for this empty list, since Downmix's constructor does not reject it.
    default: return {};
    }
}

// Counts each channel in exactly one group: seven ear-level speakers, one LFE and four top
// speakers give "7.1.4". A channel that Place does not know has neither flag and counts in the
// first number.
std::string LayoutName(const SpeakerLayout& speakers) {
    std::size_t level = 0;
    std::size_t lfe = 0;
    std::size_t top = 0;
    for (const int speaker : speakers) {
        const Placement placement = Place(speaker);
        if (placement.lfe) {
            ++lfe;
        } else if (placement.top) {
            ++top;
        } else {
            ++level;
        }
    }
    std::string name = std::to_string(level) + "." + std::to_string(lfe);
    if (top > 0) name += "." + std::to_string(top);
    return name;
}

// Members are initialised in the order of their declaration, so gains must stay declared after
// inputs and outputs, whose product sizes it.
Downmix::Downmix(const SpeakerLayout& speakers, std::uint32_t outputCount)
    : inputs(static_cast<std::uint32_t>(speakers.size())),
      outputs(outputCount),
      gains(static_cast<std::size_t>(outputs) * inputs) {
    // Must precede the loop, whose stereo branch writes a second row that exists only when outputs
    // is 2.
    if (outputs != 1 && outputs != 2) throw std::invalid_argument("a downmix makes mono or stereo");
    for (std::uint32_t input = 0; input < inputs; ++input) {
        const Placement placement = Place(speakers[input]);
        if (!placement.known) {
            throw ConversionError(
                TrFormat("cannot downmix channel {1} of {2}: the header names no speaker for it "
                         "(an ambisonic or unnamed channel)",
                         {std::to_string(input + 1), std::to_string(inputs)}));
        }
        const double left = placement.side == Side::Right  ? 0.0
                            : placement.side == Side::Left ? 1.0
                                                           : kMinus3dB;
        const double right = placement.side == Side::Left    ? 0.0
                             : placement.side == Side::Right ? 1.0
                                                             : kMinus3dB;
        if (outputs == 1) {
            // Half the sum of the two stereo gains: front left gives (1 + 0) / 2 = 0.5, centre
            // (0.7071 + 0.7071) / 2 = 0.7071, side left 0.7071 * 0.5 = 0.3536.
            gains[input] = placement.level * (left + right) / 2;
        } else {
            gains[input] = placement.level * left;
            // The right output's row starts at index inputs: in 5.1 the centre is channel 2, so
            // its gains are at 2 and 8.
            gains[inputs + input] = placement.level * right;
        }
    }
}

// Reads frames * inputs values and writes frames * outputs; the caller provides both buffers.
void Downmix::Apply(const double* in, std::size_t frames, double* out) const {
    const bool done = outputs == 1   ? ApplyKnownSize<1>(gains.data(), inputs, in, frames, out)
                      : outputs == 2 ? ApplyKnownSize<2>(gains.data(), inputs, in, frames, out)
                                     : false;
    if (!done) ApplyAny(gains.data(), inputs, outputs, in, frames, out);
}

}  // namespace PcmHost

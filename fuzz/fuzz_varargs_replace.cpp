// Placeholder replacement with fuzzer-chosen text, type string and arguments, through
// both passes of the length protocol. Checked against a model of the replacement: the
// reported length, the stored prefix, the terminator, and guard units behind the
// capacity that must never change.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "corvel/VResultCodes.h"
#include "orxfoundation/StringUtils.h"

using Corvel::UTF16Char;
using Corvel::UTF16String;
using Corvel::VResult;

namespace {

constexpr std::size_t kMaxArguments = 9;  // ^1 to ^9
constexpr UTF16Char kGuardUnit = 0xBEEF;

struct Arguments {
    std::array<bool, kMaxArguments> wide{};  // passed as a text rather than a number
    std::array<std::uint32_t, kMaxArguments> number{};
    std::array<const UTF16Char*, kMaxArguments> text{};
};

struct CallTarget {
    const UTF16Char* text;
    UTF16Char* output;
    std::uint32_t* length;
    const char* types;
};

// The named parameter before the ellipsis is a pointer: va_start on a reference is
// undefined.
VResult Invoke(const CallTarget* call, ...) {
    va_list arguments;
    va_start(arguments, call);
    const VResult result = Corvel::StringUtils::VVarArgsReplace(
        call->text, call->output, call->length, call->types, arguments);
    va_end(arguments);
    return result;
}

// Passes each of the nine arguments with the type its letter names (a number for any
// other letter, which the replacement must not read), so every va_arg matches what was
// passed.
template <std::size_t N, class... Passed>
VResult Dispatch(const CallTarget* call, const Arguments& arguments, Passed... passed) {
    if constexpr (N == kMaxArguments) {
        return Invoke(call, passed...);
    } else if (arguments.wide[N]) {
        return Dispatch<N + 1>(call, arguments, passed..., arguments.text[N]);
    } else {
        return Dispatch<N + 1>(call, arguments, passed..., arguments.number[N]);
    }
}

UTF16String Decimal(std::uint32_t value) {
    const std::string digits = std::to_string(value);
    return UTF16String(digits.begin(), digits.end());
}

// The result as the foundation documents it, computed independently.
UTF16String Model(const UTF16String& text, const std::string* types, const Arguments& arguments) {
    std::array<bool, kMaxArguments> present{};
    std::array<UTF16String, kMaxArguments> rendered;
    if (types) {
        for (std::size_t i = 0; i < kMaxArguments && i < types->size(); ++i) {
            const char letter = (*types)[i];
            if (letter == 'u') {
                rendered[i] = Decimal(arguments.number[i]);
            } else if (letter == 'w') {
                if (arguments.text[i]) rendered[i] = arguments.text[i];
            } else {
                break;  // nothing after an unknown letter is read
            }
            present[i] = true;
        }
    }
    UTF16String result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'^' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9' &&
            present[text[i + 1] - u'1']) {
            result += rendered[text[i + 1] - u'1'];
            ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

bool IsHighSurrogate(UTF16Char unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Text units from the input, biased towards placeholders, digits and surrogates; no
// unit is 0, since the text is null-terminated.
UTF16String ConsumeText(FuzzedDataProvider& data, std::size_t maxUnits) {
    static constexpr UTF16Char kAlphabet[16] = {u'^', u'1', u'2', u'3', u'4', u'5',   u'6',   u'7',
                                                u'8', u'9', u'0', u'a', u' ', 0xD83D, 0xDE00, 0xE9};
    UTF16String text;
    while (text.size() < maxUnits && data.remaining_bytes() > 0) {
        const std::uint8_t lead = data.ConsumeIntegral<std::uint8_t>();
        if (lead == 0xFF) break;  // end of this text
        UTF16Char unit = lead < 0xC0 ? kAlphabet[lead % 16] : data.ConsumeIntegral<std::uint16_t>();
        if (unit == 0) unit = u'^';
        text.push_back(unit);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const std::uint8_t mode = data.ConsumeIntegral<std::uint8_t>();

    // The type string: mostly u and w, sometimes any other byte, occasionally absent.
    std::string typeText;
    const std::size_t letters = data.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < letters; ++i) {
        const std::uint8_t pick = data.ConsumeIntegral<std::uint8_t>();
        char letter = pick < 110 ? 'u' : pick < 220 ? 'w' : static_cast<char>(pick - 219);
        typeText.push_back(letter == '\0' ? 'x' : letter);
    }
    const bool noTypes = (mode & 0x07) == 0x07;

    // Arguments: a text for each w of the known prefix, a number for everything else.
    Arguments arguments;
    std::array<UTF16String, kMaxArguments> argumentTexts;
    bool known = !noTypes;
    for (std::size_t i = 0; i < kMaxArguments; ++i) {
        const char letter = i < typeText.size() ? typeText[i] : '\0';
        known = known && (letter == 'u' || letter == 'w');
        if (known && letter == 'w') {
            arguments.wide[i] = true;
            if (data.ConsumeIntegral<std::uint8_t>() < 16) {
                arguments.text[i] = nullptr;  // renders as nothing
            } else {
                argumentTexts[i] = ConsumeText(data, 12);
                arguments.text[i] = argumentTexts[i].c_str();
            }
        } else {
            arguments.number[i] = data.ConsumeIntegral<std::uint32_t>();
        }
    }

    const std::uint32_t firstCount = data.ConsumeIntegral<std::uint32_t>();
    const std::uint8_t capacityMode = data.ConsumeIntegral<std::uint8_t>();
    const std::uint32_t capacityDelta = data.ConsumeIntegralInRange<std::uint32_t>(0, 9);
    const UTF16String text = ConsumeText(data, 256);

    const char* types = noTypes ? nullptr : typeText.c_str();

    // Missing text or length pointer: refused, nothing written.
    if ((mode & 0x18) == 0x18) {
        std::uint32_t length = 7;
        CallTarget call{nullptr, nullptr, &length, types};
        FUZZ_CHECK(Dispatch<0>(&call, arguments) == Corvel::kVResultNullPointer);
        FUZZ_CHECK(length == 7);
        call = CallTarget{text.c_str(), nullptr, nullptr, types};
        FUZZ_CHECK(Dispatch<0>(&call, arguments) == Corvel::kVResultNullPointer);
        return 0;
    }

    const UTF16String expected = Model(text, noTypes ? nullptr : &typeText, arguments);
    const auto expectedLength = static_cast<std::uint32_t>(expected.size());

    // First pass: no output; the count on entry must not matter.
    std::uint32_t length = (mode & 0x20) ? firstCount : 0;
    CallTarget call{text.c_str(), nullptr, &length, types};
    FUZZ_CHECK(Dispatch<0>(&call, arguments) == Corvel::kVResultOK);
    FUZZ_CHECK(length == expectedLength, "first pass " + std::to_string(length) + ", model " +
                                             std::to_string(expectedLength));

    // Second pass with a capacity of the first's length, or less, or more.
    std::uint32_t capacity = length;
    switch (capacityMode % 4) {
    case 0: break;
    case 1: capacity = length > capacityDelta ? length - capacityDelta : 0; break;
    case 2: capacity = capacityDelta; break;
    case 3: capacity = length + capacityDelta; break;
    }
    FuzzSupport::GuardedBuffer<UTF16Char> output(std::size_t{capacity} + 1, kGuardUnit);
    std::uint32_t secondLength = capacity;
    call = CallTarget{text.c_str(), output.Data(), &secondLength, types};
    FUZZ_CHECK(Dispatch<0>(&call, arguments) == Corvel::kVResultOK);
    FUZZ_CHECK(output.GuardIntact(), "written past " + std::to_string(capacity) + " + 1 units");
    FUZZ_CHECK(secondLength == length, "second pass disagrees with the first");

    // The stored part: as much as fits, less a high surrogate whose pair was cut off.
    std::size_t stored = capacity < expectedLength ? capacity : expectedLength;
    if (expectedLength > stored && stored > 0 && IsHighSurrogate(expected[stored - 1])) --stored;
    for (std::size_t i = 0; i < stored; ++i) {
        FUZZ_CHECK(output[i] == expected[i], "unit " + std::to_string(i));
    }
    FUZZ_CHECK(output[stored] == 0, "no terminator at " + std::to_string(stored));
    return 0;
}

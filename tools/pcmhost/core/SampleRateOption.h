// The checks of whole-number options (--rate, --bits, --jobs, --buffer, ...): a value
// that is not a number is said apart from one that is out of range or not offered.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "core/Translation.h"

namespace PcmHost {

// What a number counts, for the message about a word that is none.
enum class NumberOf { Anything, Hertz };

// Digits only, then the given check (a range, a set of values). typeName is shown in
// the help after the option.
inline CLI::Validator WholeNumberOption(CLI::Validator check, NumberOf counted,
                                        const std::string& typeName) {
    return CLI::Validator(
        [check = std::move(check), counted](std::string& text) -> std::string {
            const bool digits =
                !text.empty() && std::all_of(text.begin(), text.end(),
                                             [](unsigned char c) { return std::isdigit(c) != 0; });
            if (digits) return check(text);
            return counted == NumberOf::Hertz ? TrFormat("{1} is not a whole number of Hz", {text})
                                              : TrFormat("{1} is not a whole number", {text});
        },
        typeName);
}

inline CLI::Validator WholeNumberOption(CLI::Validator check) {
    const std::string shown = check.get_description();
    return WholeNumberOption(std::move(check), NumberOf::Anything, shown);
}

// A whole number of Hz from 1 to max.
inline CLI::Validator SampleRateOption(std::uint64_t max) {
    return WholeNumberOption(CLI::Range(std::uint64_t{1}, max), NumberOf::Hertz, "HZ");
}

}  // namespace PcmHost

// The check of a --rate option: a whole number of Hz from 1 to max, and one that is not
// a number said apart from one out of range.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace PcmHost {

inline CLI::Validator SampleRateOption(std::uint64_t max) {
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
                return std::isdigit(c) != 0;
            });
            if (!digits) return text + " is not a whole number of Hz";
            return CLI::Range(std::uint64_t{1}, max)(text);
        },
        "HZ");
}

}  // namespace PcmHost

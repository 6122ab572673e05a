// The --format option: a target format by command-line name or number, from the host
// context's one table of target formats, resolved once, while the command line is parsed.
#pragma once

#include <string>
#include <string_view>

#include "runtime/ReferenceHost.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace PcmHost {

using TargetFormatEntry = Corvel::Runtime::HostContext::TargetFormatEntry;

// The format named by text (its command-line name, in any case, its display name or
// its number), or null.
const TargetFormatEntry* ResolveTargetFormat(std::string_view text);

// 'any': the format without rules, where --format is not given.
const TargetFormatEntry& NoRulesTargetFormat();

// "mpeg1, vcd, ..., any": every command-line name, for error messages.
std::string TargetFormatNames();

// A table of name, number and display name for --help.
std::string TargetFormatHelp();

// Adds --format to command: its text becomes *format while the command line is parsed,
// and an unknown name is a usage error that lists the valid names. Without the option,
// *format keeps what it holds.
CLI::Option* AddTargetFormatOption(CLI::App& command, const TargetFormatEntry** format,
                                   const std::string& description);

}  // namespace PcmHost

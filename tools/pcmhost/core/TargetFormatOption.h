// The --format option: a target format by command-line name or number, from the host
// context's one table of target formats.
#pragma once

#include <string>
#include <string_view>

#include "runtime/ReferenceHost.h"

namespace PcmHost {

using TargetFormatEntry = Corvel::Runtime::HostContext::TargetFormatEntry;

// The format named by text (its command-line name, in any case, its display name or
// its number), or null.
const TargetFormatEntry* ResolveTargetFormat(std::string_view text);

// "mpeg1, vcd, ..., any": every command-line name, for error messages.
std::string TargetFormatNames();

// A table of name, number and display name for --help.
std::string TargetFormatHelp();

// Resolves text or prints one line listing the valid names; false then.
bool ResolveTargetFormatOrComplain(std::string_view text, const TargetFormatEntry** format);

}  // namespace PcmHost

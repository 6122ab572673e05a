// Entering the codec module as every host of this tree does: dlopen of the file named
// (never a library-path search), the exported entry point, the iterator. pcmhost and
// the GStreamer element share it; each says a failure in its own way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "corvel/IVCodecIterator.h"
#include "corvel/ObjectModel.h"
#include "runtime/ReferenceHost.h"

namespace PcmHost {

// The module file that every plug-in directory holds.
inline constexpr const char* kModuleFileName = "PCMAudio.so";
// Names the plug-in search path, colon-separated, searched before the built-in
// directories.
inline constexpr const char* kPluginPathVariable = "PCMAUDIO_PLUGIN_PATH";

// The directories of a colon-separated search path, empty entries skipped.
std::vector<std::string> SplitSearchPath(const char* text);

// The module in the first of directories that has one, or "".
std::string FindModule(const std::vector<std::string>& directories);

// The message of the newest report since mark that carries one, or "".
std::string NewestReportMessage(const Corvel::Runtime::ErrorService* errors, std::size_t mark);

struct ModuleCloser {
    void operator()(void* handle) const;
};
using ModuleHandle = std::unique_ptr<void, ModuleCloser>;

// Loads the module at path and enters it with host's services manager and host context.
// Returns "" with *module and *iterator set, or one line naming what failed, with the
// codec's message when it reported one. A host's texts (its catalogue) must be loaded
// before: the codec reads its first texts during the entry call.
std::string EnterModule(const std::string& path, Corvel::Runtime::ReferenceHost& host,
                        ModuleHandle* module, Corvel::VPtr<Corvel::IVCodecIterator>* iterator);

}  // namespace PcmHost

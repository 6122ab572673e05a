// Loads the codec module as a host does (dlopen, the exported entry point, the
// iterator), enters it with the reference host's services and creates its codec.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "core/ModuleEntry.h"
#include "corvel/ObjectModel.h"
#include "runtime/ReferenceHost.h"

namespace PcmHost {

// Exit statuses of every subcommand.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The directories searched for the module, in order: those of PCMAUDIO_PLUGIN_PATH
// (empty entries skipped), the installed plug-in directory as seen from this program's
// own directory, and the build tree's module directory beside it.
std::vector<std::string> PluginSearchPath();

// The module in the first directory of the search path that has one. When none has,
// says so on stderr and returns the installed plug-in directory's module path, which
// the loader then reports as missing.
std::string DefaultModulePath();

// "0x40030001".
std::string HexCode(Corvel::VResult code);

// Prints "pcmhost: <text>" on stderr.
void PrintError(const std::string& text);

// The loaded module, entered with the reference host's services: what every codec of
// the process is created from. Several sessions on several threads may share one.
class PluginModule {
public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // Loads the module and enters it. On failure prints one line naming what failed
    // and returns false.
    bool Open(const std::string& modulePath);

    const std::string& ModulePath() const { return modulePath; }
    Corvel::Runtime::ReferenceHost& Host() { return host; }
    Corvel::IVCodecIterator& Iterator() { return *iterator; }
    void ReleaseIterator() { iterator.Reset(); }

    // Held while the host's target format is applied and while a codec's option lists
    // are read. Applying the format makes every codec of the module rebuild its lists
    // (cleared, then filled again), so a session reading its own lists while another
    // applies would see them empty or half filled.
    std::unique_lock<std::mutex> LockOptionLists() { return std::unique_lock(optionListsLock); }

private:
    // Declared so that destruction runs iterator, host, module: nothing of the
    // module's may be called after it is unloaded.
    ModuleHandle module;
    std::string modulePath;
    Corvel::Runtime::ReferenceHost host;
    Corvel::VPtr<Corvel::IVCodecIterator> iterator;
    std::mutex optionListsLock;
};

class PluginSession {
public:
    PluginSession();
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // Loads the module, enters it and creates its codec. On failure prints one line
    // naming what failed and returns false.
    bool Open(const std::string& modulePath);
    // Creates a codec of the session's own from a module that other sessions share,
    // with a log sink of its own; the session's failures are explained only by
    // reports made on its own thread.
    bool Open(PluginModule& shared);

    const std::string& ModulePath() const { return module->ModulePath(); }
    Corvel::Runtime::ReferenceHost& Host() { return module->Host(); }
    Corvel::IVCodecIterator& Iterator() { return module->Iterator(); }
    Corvel::IVCodecInfo2& Codec() { return *codec; }
    // The sink this session's codec logs into.
    Corvel::Runtime::EncodeLogSink& LogSink() { return *logSink; }
    // The module's option-list lock (PluginModule::LockOptionLists).
    std::unique_lock<std::mutex> LockOptionLists() { return module->LockOptionLists(); }

    // Sets the host's target-format property in apply mode, so that the codec's own
    // callback takes the format and rebuilds its option lists, under the module's
    // option-list lock. Prints why it failed.
    bool ApplyTargetFormat(const Corvel::Runtime::HostContext::TargetFormatEntry& format);

    // Marks the error reports received so far, so that a failure can be explained by
    // the reports that it caused and not by an older one.
    std::size_t ReportMark() const;
    // The message of the newest report since mark that carries one, or "".
    std::string MessageSince(std::size_t mark) const;

    // "<what> (0x...): <message>" with the newest message reported since mark, when
    // there is one.
    std::string FailureText(const std::string& what, Corvel::VResult code, std::size_t mark) const;
    // Prints "pcmhost: <operation> failed (0x...): <message>" with the newest message
    // reported since mark, when there is one.
    void PrintCallFailure(const std::string& operation, Corvel::VResult code,
                          std::size_t mark) const;

    // Releases the codec, and the iterator of a module of the session's own; the
    // module stays loaded until destruction.
    void ReleaseCodec();

private:
    bool CreateCodec();

    // Declared so that the codec goes before the module it came from.
    std::unique_ptr<PluginModule> ownModule;
    PluginModule* module = nullptr;
    Corvel::VPtr<Corvel::Runtime::EncodeLogSink> logSink;
    bool ownThreadReportsOnly = false;
    Corvel::VPtr<Corvel::IVCodecInfo2> codec;
};

}  // namespace PcmHost

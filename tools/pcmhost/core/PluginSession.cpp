#include "core/PluginSession.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/ConsoleRoute.h"
#include "core/HostLanguage.h"
#include "core/ShownName.h"
#include "core/Translation.h"

namespace PcmHost {

using Corvel::VResult;

namespace {

// The message of the newest report since mark that carries one, made on thread, or "".
std::string NewestMessageOfThread(const Corvel::Runtime::ErrorService* errors, std::size_t mark,
                                  std::thread::id thread) {
    if (errors == nullptr) return {};
    const auto reports = errors->Reports();
    for (std::size_t index = reports.size(); index > mark; --index) {
        const auto& report = reports[index - 1];
        if (report.thread != thread) continue;
        if (report.hasMessage && !report.message.empty()) return report.message;
    }
    return {};
}

// A directory given relative to this program's own; relative to "." when the system
// does not say where the program is.
std::string BesideProgram(const char* relative) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path directory = error ? std::filesystem::path(".") : self.parent_path();
    return (directory / relative).lexically_normal().string();
}

}  // namespace

// The two built-in directories are relative to the program's own directory, as the
// build computed them from the install directories and its output layout, so that any
// prefix, a staging directory and an unpacked package all find their module.
std::vector<std::string> PluginSearchPath() {
    std::vector<std::string> directories = SplitSearchPath(std::getenv(kPluginPathVariable));
    directories.push_back(BesideProgram(PCMHOST_INSTALLED_PLUGIN_DIR));
    directories.push_back(BesideProgram(PCMHOST_BUILD_PLUGIN_DIR));
    return directories;
}

std::string DefaultModulePath() {
    const std::vector<std::string> directories = PluginSearchPath();
    std::string found = FindModule(directories);
    if (!found.empty()) return found;
    std::string searched;
    for (const std::string& directory : directories)
        searched += (searched.empty() ? "" : ":") + directory;
    PrintError(
        TrFormat("no {1} in the plug-in search path {2} ({3} adds directories, --plugin "
                 "names a module)",
                 {kModuleFileName, searched, kPluginPathVariable}));
    return (std::filesystem::path(BesideProgram(PCMHOST_INSTALLED_PLUGIN_DIR)) / kModuleFileName)
        .string();
}

std::string HexCode(VResult code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, code);
    return text;
}

void PrintError(const std::string& text) {
    const std::string line = EscapeControls(text);
    if (ConsoleRoute* route = ThreadConsoleRoute()) {
        route->Error(line);
        return;
    }
    std::fprintf(stderr, "pcmhost: %s\n", line.c_str());
}

PluginModule::~PluginModule() { iterator.Reset(); }

bool PluginModule::Open(const std::string& path) {
    modulePath = path;
    if (host.stringService) LoadHostCatalogue(*host.stringService);
    const std::string failure = EnterModule(path, host, &module, &iterator);
    if (failure.empty()) return true;
    PrintError(failure);
    return false;
}

PluginSession::PluginSession()
    : ownModule(std::make_unique<PluginModule>()),
      module(ownModule.get()),
      logSink(Host().logSink) {}

PluginSession::~PluginSession() { ReleaseCodec(); }

void PluginSession::ReleaseCodec() {
    codec.Reset();
    if (ownModule) ownModule->ReleaseIterator();
}

bool PluginSession::Open(const std::string& path) { return module->Open(path) && CreateCodec(); }

bool PluginSession::Open(PluginModule& shared) {
    ownModule.reset();
    module = &shared;
    logSink = Corvel::MakeObject<Corvel::Runtime::EncodeLogSink>();
    ownThreadReportsOnly = true;
    return CreateCodec();
}

bool PluginSession::CreateCodec() {
    std::size_t mark = ReportMark();
    Corvel::VPtr<Corvel::IVCodecInfo> created;
    VResult result = Iterator().CreateCodec(0, created.Put());
    if (result != Corvel::kVResultOK || !created) {
        created.Reset();
        PrintError(
            FailureText(TrFormat("codec refused: {1} failed", {"CreateCodec"}), result, mark));
        return false;
    }
    // Asked for, not cast: only the codec knows that its main pointer serves both.
    mark = ReportMark();
    result = created->QueryInterface(Corvel::IVCodecInfo2::iid, codec.PutVoid());
    if (result != Corvel::kVResultOK || !codec) {
        codec.Reset();
        PrintError(FailureText(
            TrFormat("codec refused: {1} failed", {"QueryInterface(IVCodecInfo2)"}), result, mark));
        return false;
    }
    return true;
}

bool PluginSession::ApplyTargetFormat(
    const Corvel::Runtime::HostContext::TargetFormatEntry& format) {
    const std::unique_lock<std::mutex> lists = LockOptionLists();
    std::size_t mark = ReportMark();
    // A number of the host's own beyond the table joins the property first.
    VResult result = Host().hostContext->ListTargetFormat(format.number, format.name);
    if (result == Corvel::kVResultOK) {
        mark = ReportMark();
        result = Host().hostContext->SetTargetFormat(format.number, Corvel::kPropertyChangeApply);
    }
    if (result == Corvel::kVResultOK) return true;
    PrintError(FailureText(TrFormat("setting the target format {1} failed", {format.alias}), result,
                           mark));
    return false;
}

std::size_t PluginSession::ReportMark() const {
    const auto& errors = module->Host().errorService;
    return errors ? errors->Reports().size() : 0;
}

std::string PluginSession::MessageSince(std::size_t mark) const {
    const auto* errors = module->Host().errorService.Get();
    return ownThreadReportsOnly ? NewestMessageOfThread(errors, mark, std::this_thread::get_id())
                                : NewestReportMessage(errors, mark);
}

std::string PluginSession::FailureText(const std::string& what, VResult code,
                                       std::size_t mark) const {
    std::string line = what + " (" + HexCode(code) + ")";
    const std::string message = MessageSince(mark);
    if (!message.empty()) line += ": " + message;
    return line;
}

void PluginSession::PrintCallFailure(const std::string& operation, VResult code,
                                     std::size_t mark) const {
    PrintError(FailureText(TrFormat("{1} failed", {operation}), code, mark));
}

}  // namespace PcmHost

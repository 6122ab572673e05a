#include "core/ModuleEntry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/Translation.h"

namespace PcmHost {

std::vector<std::string> SplitSearchPath(const char* text) {
    std::vector<std::string> directories;
    if (text == nullptr) return directories;
    std::string_view rest(text);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) directories.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return directories;
}

std::string FindModule(const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        const std::filesystem::path module = std::filesystem::path(directory) / kModuleFileName;
        std::error_code error;
        if (std::filesystem::is_regular_file(module, error)) return module.string();
    }
    return {};
}

std::string NewestReportMessage(const Corvel::Runtime::ErrorService* errors, std::size_t mark) {
    if (errors == nullptr) return {};
    const auto reports = errors->Reports();
    for (std::size_t index = reports.size(); index > mark; --index) {
        const auto& report = reports[index - 1];
        if (report.hasMessage && !report.message.empty()) return report.message;
    }
    return {};
}

void ModuleCloser::operator()(void* handle) const { dlclose(handle); }

std::string EnterModule(const std::string& path, Corvel::Runtime::ReferenceHost& host,
                        ModuleHandle* module, Corvel::VPtr<Corvel::IVCodecIterator>* iterator) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return TrFormat("plug-in module not found: {1} ({2})", {path, std::strerror(errno)});
    }
    // dlopen searches the library path for a name without a slash; a host loads the
    // file it was given and nothing else.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    // RTLD_NODELETE: the module keeps the host's memory service for the life of the
    // process, so it must stay mapped after dlclose or that reference is lost.
    module->reset(dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!*module) {
        const char* reason = dlerror();
        return TrFormat("cannot load plug-in module {1}: {2}",
                        {path, reason ? reason : Tr("unknown error")});
    }

    dlerror();
    void* symbol = dlsym(module->get(), Corvel::kEntryPointName);
    if (symbol == nullptr) {
        return TrFormat("plug-in module {1} has no entry point {2}",
                        {path, Corvel::kEntryPointName});
    }
    // POSIX guarantees that a function's address survives the round trip through void*.
    auto entry = reinterpret_cast<Corvel::VGetCodecIteratorFunction>(symbol);

    const std::size_t mark = host.errorService ? host.errorService->Reports().size() : 0;
    const Corvel::VResult result =
        entry(iterator->Put(), host.servicesManager.Get(), host.hostContext.Get());
    if (result == Corvel::kVResultOK && *iterator) return {};
    iterator->Reset();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08" PRIX32, result);
    std::string line = TrFormat("entry point {1} refused ({2})", {Corvel::kEntryPointName, code});
    const std::string message = NewestReportMessage(host.errorService.Get(), mark);
    if (!message.empty()) line += ": " + message;
    return line;
}

}  // namespace PcmHost

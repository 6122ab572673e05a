#include <cinttypes>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {

ErrorService::ErrorService() { TakeFirstReference(); }

VResult ErrorService::Reserved4() { return kVResultNotSupported; }

VResult ErrorService::Report(VResult code, std::uint32_t severity, const UTF16Char* sourceName,
                             const UTF16Char* message) {
    ReportRecord record{code,
                        severity,
                        ToUTF8(sourceName),
                        message != nullptr,
                        ToUTF8(message),
                        std::this_thread::get_id()};
    std::function<void(const ReportRecord&)> notify;
    {
        std::lock_guard hold(lock);
        reports.push_back(record);
        notify = listener;
    }
    // Outside the lock: a listener may well ask for the reports or report again.
    if (notify) notify(record);
    return kVResultOK;
}

std::vector<ErrorService::ReportRecord> ErrorService::Reports() const {
    std::lock_guard hold(lock);
    return reports;
}

void ErrorService::Clear() {
    std::lock_guard hold(lock);
    reports.clear();
}

std::string ErrorService::Format(const ReportRecord& record) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08" PRIX32, record.code);
    std::string line = std::string("error ") + code + " from " + record.source;
    if (record.hasMessage) line += ": " + record.message;
    return line;
}

void ErrorService::Print(std::FILE* out) const {
    if (out == nullptr) return;
    for (const ReportRecord& record : Reports()) {
        std::fprintf(out, "%s\n", Format(record).c_str());
    }
}

void ErrorService::SetListener(std::function<void(const ReportRecord&)> newListener) {
    std::lock_guard hold(lock);
    listener = std::move(newListener);
}

}  // namespace Corvel::Runtime

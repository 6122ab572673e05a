#include "Reporting.h"

#include "orxfoundation/StringUtils.h"

namespace Corvel {

void Report(IVErrorService* errorService, VResult code, const char* objectName,
            const char* message) {
    if (!errorService) return;
    const UTF16String name = StringUtils::VAsciiToUTF16(objectName);
    if (message) {
        const UTF16String text = StringUtils::VAsciiToUTF16(message);
        errorService->Report(code, kReportSeverity, name.c_str(), text.c_str());
    } else {
        errorService->Report(code, kReportSeverity, name.c_str(), nullptr);
    }
}

}  // namespace Corvel

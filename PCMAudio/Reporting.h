// Reports to the host's error service: one Report call with the code, severity 2, the
// reporting object's name and a message or null. Skipped without an error service.
#pragma once

#include "corvel/IVServices.h"

namespace Corvel {

// Object names under which the plug-in reports.
inline constexpr const char kCodecObjectName[] = "PCM Audio CodecInfo";
inline constexpr const char kEncodeLogObjectName[] = "PCM Audio Codec";
inline constexpr const char kInputObjectName[] = "Brightwell Audio CodecInfo - Input props";

inline constexpr std::uint32_t kReportSeverity = 2;

// in: error service or null, code, ASCII object name, ASCII message or null.
void Report(IVErrorService* errorService, VResult code, const char* objectName,
            const char* message = nullptr);

}  // namespace Corvel

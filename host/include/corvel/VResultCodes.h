// Every result code that the plug-in and the host exchange, in one place.
#pragma once

#include "corvel/VTypes.h"

namespace Corvel {

// --- Codes the plug-in returns or reports -------------------------------------------

// The operation succeeded.
inline constexpr VResult kVResultOK = 0x00000000;
// The operation could not be done and no more specific code applies.
inline constexpr VResult kVResultFailed = 0x00000001;
// The key of a property query is unknown.
inline constexpr VResult kVResultUnknownKey = 0x00000002;
// The incoming audio's rate, sample size or channel count is not allowed for the target format.
inline constexpr VResult kVResultFormatNotAllowed = 0x40030001;
// Not supported, or not available in the present configuration.
inline constexpr VResult kVResultNotSupported = 0x40040001;
// The codec was initialised without a services manager.
inline constexpr VResult kVResultNoServicesManager = 0x40040003;
// The advanced facade has no codec to forward to.
inline constexpr VResult kVResultNoCodec = 0x4005000A;
// The object does not provide the requested interface.
inline constexpr VResult kVResultNoInterface = 0x400D0001;
// An object could not be created: allocation or construction failed.
inline constexpr VResult kVResultCreationFailed = 0xC0010001;
// Setting up the output file and its write stream failed with an exception.
inline constexpr VResult kVResultFileSetupFailed = 0xC0010005;
// A pointer argument that the operation needs is null.
inline constexpr VResult kVResultNullPointer = 0xC0080001;
// An index or selector argument is out of range.
inline constexpr VResult kVResultOutOfRange = 0xC0080002;
// A value is not acceptable.
inline constexpr VResult kVResultBadValue = 0xC0080003;
// The settings cannot be built: no string service or no services manager.
inline constexpr VResult kVResultSettingsUnavailable = 0xC0090001;
// The output file cannot be created, or could not be completed.
inline constexpr VResult kVResultCannotCreateFile = 0xC00B0002;
// A property object lacks an interface that the settings code needs.
inline constexpr VResult kVResultPropertyInterfaceMissing = 0xC00D0002;
// The output-properties facet does not provide this operation.
inline constexpr VResult kVResultFacetNotSupported = 0xC00D0007;

// --- Codes only the host's libraries and services return ----------------------------

// A file operation (open, write, seek, flush, close) failed at the operating system.
inline constexpr VResult kVResultIOError = 0xC00B0001;
// No service is registered under the requested name and version.
inline constexpr VResult kVResultServiceNotFound = 0x40060001;
// No entry, property or registration has the requested id.
inline constexpr VResult kVResultNotFound = 0x40060002;

}  // namespace Corvel

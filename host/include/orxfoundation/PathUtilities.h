// Path helpers of the host foundation. Separators are '/'.
#pragma once

#include "corvel/VTypes.h"
#include "orxfoundation/Export.h"

namespace Corvel::PathUtilities {

// The extension of the path's last component with its leading dot ("take1.mp3" gives
// ".mp3"), or an empty string when it has none. A dot in a folder name, or the
// leading dot of a hidden file's name, is not an extension.
ORXFOUNDATION_API UTF16String ORXGetFileExtension(const UTF16Char* path);

// Removes the extension that ORXGetFileExtension finds, with its dot, in place.
ORXFOUNDATION_API void RemoveExtension(UTF16String& path);

}  // namespace Corvel::PathUtilities

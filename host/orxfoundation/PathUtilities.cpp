#include "orxfoundation/PathUtilities.h"

#include <string_view>

namespace Corvel::PathUtilities {

namespace {

using PathView = std::basic_string_view<UTF16Char>;

// Offset of the extension's dot in path, or npos. Only the last component counts, and
// its leading dots mark a hidden name (".hidden", "..") rather than an extension.
std::size_t ExtensionOffset(PathView path) {
    const std::size_t separator = path.rfind(u'/');
    std::size_t nameStart = separator == PathView::npos ? 0 : separator + 1;
    while (nameStart < path.size() && path[nameStart] == u'.') ++nameStart;
    const std::size_t dot = path.rfind(u'.');
    if (dot == PathView::npos || dot < nameStart) return PathView::npos;
    return dot;
}

}  // namespace

UTF16String ORXGetFileExtension(const UTF16Char* path) {
    if (!path) return {};
    const PathView view(path);
    const std::size_t offset = ExtensionOffset(view);
    if (offset == PathView::npos) return {};
    return UTF16String(view.substr(offset));
}

void RemoveExtension(UTF16String& path) {
    // Measured up to the terminator, as ORXGetFileExtension sees the same text.
    const PathView view(path.c_str());
    const std::size_t offset = ExtensionOffset(view);
    if (offset != PathView::npos) path.erase(offset);
}

}  // namespace Corvel::PathUtilities

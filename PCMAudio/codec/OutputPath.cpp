#include <algorithm>
#include <memory>

#include "codec/CodecInfo.h"
#include "orxfoundation/PathUtilities.h"
#include "orxfoundation/StringUtils.h"

namespace Corvel {

namespace {

constexpr UTF16Char kWaveExtension[] = {'.', 'w', 'a', 'v', 0};

std::unique_ptr<UTF16Char[]> CopyText(const UTF16Char* text, std::size_t length) {
    auto copy = std::make_unique<UTF16Char[]>(length + 1);
    std::copy_n(text, length, copy.get());
    copy[length] = 0;
    return copy;
}

// The length protocol of both getters: *length is only written; a buffer, when given,
// is trusted to hold the length reported by an earlier call.
void AnswerPath(const UTF16Char* path, UTF16Char* buffer, std::uint32_t* length) {
    *length = 0;
    if (!path) return;
    *length = StringUtils::VWLen(path) + 1;
    if (buffer) StringUtils::VWCopy(buffer, path, 0);
}

}  // namespace

VResult CPCMAudioCodecInfo::SetOutputPath(const UTF16Char* path) {
    DepthLockHolder hold(&stateLock);
    if (!(flags & kCodecFlagOutputPath)) {
        ReportCodecError(kVResultNotSupported);
        return kVResultNotSupported;
    }
    if (!path) return kVResultNullPointer;

    outputPath.reset();
    try {
        UTF16String formed(path);
        const UTF16String extension = PathUtilities::ORXGetFileExtension(path);
        // Case-sensitive: "take1.WAV" becomes "take1.wav", so the file always carries
        // the one spelling that the host's tools look for.
        if (extension != kWaveExtension) {
            if (!extension.empty()) PathUtilities::RemoveExtension(formed);
            formed += kWaveExtension;
        }
        outputPath = CopyText(formed.c_str(), formed.size());
    } catch (...) {
        ReportCodecError(kVResultFailed);
        return kVResultFailed;
    }
    return kVResultOK;
}

// Takes the lock although the host could keep getters and setters apart: a getter
// must never copy a string that a setter on another thread is freeing.
VResult CPCMAudioCodecInfo::GetOutputPath(UTF16Char* buffer, std::uint32_t* length) {
    DepthLockHolder hold(&stateLock);
    if (!length) {
        ReportCodecError(kVResultFailed);
        return kVResultFailed;
    }
    AnswerPath(outputPathOverride ? outputPathOverride.get() : outputPath.get(), buffer, length);
    return kVResultOK;
}

VResult CPCMAudioCodecInfo::SetOutputPathOverride(const UTF16Char* path) {
    DepthLockHolder hold(&stateLock);
    if (!path) return kVResultNullPointer;
    if (!(flags & kCodecFlagOutputPath)) return kVResultNotSupported;

    outputPathOverride.reset();
    try {
        outputPathOverride = CopyText(path, StringUtils::VWLen(path));
    } catch (...) {
        return kVResultFailed;
    }
    return kVResultOK;
}

// Locked for the same reason as GetOutputPath.
VResult CPCMAudioCodecInfo::GetOutputPathOverride(UTF16Char* buffer, std::uint32_t* length) {
    DepthLockHolder hold(&stateLock);
    if (!length) return kVResultFailed;
    AnswerPath(outputPathOverride.get(), buffer, length);
    return kVResultOK;
}

}  // namespace Corvel

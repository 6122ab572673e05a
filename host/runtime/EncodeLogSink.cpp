#include <algorithm>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

// A runaway nesting level must not turn one log line into gigabytes of blanks.
constexpr std::uint32_t kMaxShownIndent = 32;

}  // namespace

EncodeLogSink::EncodeLogSink() { TakeFirstReference(); }

VResult EncodeLogSink::LogText(const UTF16Char* text, std::uint32_t severity,
                               const UTF16Char* prefix) {
    if (text == nullptr) return kVResultNullPointer;
    // The caller's buffers may be gone as soon as the call returns: whatever is kept or
    // handed on is copied before then.
    const auto makeLine = [&](std::uint32_t level) {
        return Line{severity, level, prefix != nullptr,
                    prefix ? UTF16String(prefix) : UTF16String(), UTF16String(text)};
    };
    std::shared_ptr<const std::function<void(const Line&)>> print;
    std::uint32_t level;
    {
        std::lock_guard hold(lock);
        level = indent;
        if (recording) lines.push_back(makeLine(level));
        print = printer;
    }
    if (print) (*print)(makeLine(level));
    return kVResultOK;
}

VResult EncodeLogSink::Reserved5() { return kVResultNotSupported; }
VResult EncodeLogSink::Reserved6() { return kVResultNotSupported; }

VResult EncodeLogSink::SetIndent(std::uint32_t level) {
    std::lock_guard hold(lock);
    indent = level;
    return kVResultOK;
}

VResult EncodeLogSink::GetIndent(std::uint32_t* level) {
    if (level == nullptr) return kVResultNullPointer;
    std::lock_guard hold(lock);
    *level = indent;
    return kVResultOK;
}

void EncodeLogSink::SetRecording(bool record) {
    std::lock_guard hold(lock);
    recording = record;
}

std::vector<EncodeLogSink::Line> EncodeLogSink::Lines() const {
    std::lock_guard hold(lock);
    return lines;
}

void EncodeLogSink::Clear() {
    std::lock_guard hold(lock);
    lines.clear();
}

std::string EncodeLogSink::Format(const Line& line) {
    std::string formatted(2 * std::size_t{std::min(line.indent, kMaxShownIndent)}, ' ');
    if (line.hasPrefix) formatted += ToUTF8(line.prefix);
    formatted += ToUTF8(line.text);
    return formatted;
}

void EncodeLogSink::SetPrinter(std::function<void(const Line&)> newPrinter) {
    std::shared_ptr<const std::function<void(const Line&)>> shared;
    if (newPrinter) {
        shared = std::make_shared<const std::function<void(const Line&)>>(std::move(newPrinter));
    }
    std::lock_guard hold(lock);
    printer.swap(shared);
}

}  // namespace Corvel::Runtime

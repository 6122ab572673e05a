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
    const auto fill = [&](Line& line, std::uint32_t level) {
        line.severity = severity;
        line.indent = level;
        line.hasPrefix = prefix != nullptr;
        if (prefix) {
            line.prefix.assign(prefix);
        } else {
            line.prefix.clear();
        }
        line.text.assign(text);
    };
    std::shared_ptr<const std::function<void(const Line&)>> print;
    std::uint32_t level;
    {
        std::lock_guard hold(lock);
        level = indent;
        if (recording) fill(lines.emplace_back(), level);
        print = printer;
    }
    if (!print) return kVResultOK;
    // A line per buffer: the printer gets this thread's line storage, whose capacity
    // stays from line to line, unless a printer that logs has it in use already.
    thread_local Line reused;
    thread_local bool reusedInUse = false;
    if (reusedInUse) {
        Line nested;
        fill(nested, level);
        (*print)(nested);
        return kVResultOK;
    }
    fill(reused, level);
    reusedInUse = true;
    struct Release {
        ~Release() { reusedInUse = false; }
    } release;
    (*print)(reused);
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

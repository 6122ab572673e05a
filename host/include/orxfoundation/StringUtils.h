// Text helpers of the host foundation. All texts are null-terminated UTF-16.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "corvel/VTypes.h"
#include "orxfoundation/Export.h"

namespace Corvel::StringUtils {

// Widens an ASCII (or Latin-1) C string; null gives an empty string.
ORXFOUNDATION_API UTF16String VAsciiToUTF16(const char* text);

// Characters of a text without its terminator; null counts as 0.
ORXFOUNDATION_API std::uint32_t VWLen(const UTF16Char* text);

// Copies source into destination. count 0 copies the whole text with its terminator
// (the caller guarantees room); otherwise at most count characters are copied and a
// terminator is always written after them. Returns destination.
ORXFOUNDATION_API UTF16Char* VWCopy(UTF16Char* destination, const UTF16Char* source,
                                    std::uint32_t count);

// Replaces the placeholders ^1 to ^9 of text with the arguments, typed one letter each
// by argumentTypes: 'u' a 32-bit unsigned integer (decimal), 'w' a null-terminated
// UTF-16 text (a null pointer renders as nothing). A placeholder beyond the letters,
// or any argument after an unknown letter, is left as it stands: no argument is read
// that the type string does not name.
// Two passes: with output null, *length is set to the result's length without
// terminator; then with output holding *length + 1 characters and the same *length,
// at most *length characters and a terminator are written and *length is set to the
// full result's length. The arguments are consumed: pass a fresh va_list per call.
ORXFOUNDATION_API VResult VVarArgsReplace(const UTF16Char* text, UTF16Char* output,
                                          std::uint32_t* length, const char* argumentTypes,
                                          va_list arguments);

// UTF-8 to UTF-16 and back. Malformed input (a lone surrogate, an invalid or overlong
// UTF-8 sequence) is refused with kVResultBadValue and *out is left empty.
ORXFOUNDATION_API VResult UTF8ToUTF16(std::string_view text, UTF16String* out);
ORXFOUNDATION_API VResult UTF16ToUTF8(const UTF16Char* text, std::string* out);

}  // namespace Corvel::StringUtils

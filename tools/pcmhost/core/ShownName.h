// File names as pcmhost shows them. A name on Linux is any bytes but '/' and NUL: it
// may hold a newline, which would forge a line of the output, or an escape sequence
// for the terminal, and it need not be UTF-8, which JSON text must be.
#pragma once

#include <string>
#include <string_view>

namespace PcmHost {

// text with each control character (C0, DEL and, encoded in UTF-8, C1) escaped as ls
// and git escape them: \n, \t, \r, \a, \b, \v, \f, else three octal digits (\033).
// Every line that can carry a name is passed through here where it is printed; the
// rest of the text is left as it is.
std::string EscapeControls(std::string_view text);

// Whether EscapeControls would change text.
bool HasControls(std::string_view text);

// Whether name is valid UTF-8, and so kept exactly in a JSON string.
bool IsUtf8(std::string_view name);

// For the "…_hex" field beside a name in JSON: "" when the name is valid UTF-8, else
// its bytes in lowercase hexadecimal, two digits a byte, since the name's own field
// then shows the bytes that are no UTF-8 as U+FFFD.
std::string HexUnlessUtf8(std::string_view name);

}  // namespace PcmHost

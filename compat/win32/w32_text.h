// Conversions between this platform's UTF-8 and the UTF-16 text (char16_t)
// that the Windows-style layers and their callers use inside.
#pragma once

#include <string>
#include <string_view>

namespace w32 {

// Strict conversions: false (and ERROR_NO_UNICODE_TRANSLATION as last error)
// on malformed input (invalid UTF-8, lone surrogates), `out` then undefined.
bool Utf8ToUtf16(std::string_view in, std::u16string* out);
bool Utf16ToUtf8(std::u16string_view in, std::string* out);

// Lossy forms for display and command lines: malformed parts become U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view in);
std::string Utf16ToUtf8Lossy(std::u16string_view in);

// Length of a zero-terminated UTF-16 text.
size_t WideLength(const char16_t* text);

}  // namespace w32

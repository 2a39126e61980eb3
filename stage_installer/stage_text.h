// Bounded operations on zero-terminated UTF-16 text. A capacity counts
// characters and includes the terminator. Their refusal rules decide the
// stage installer's failure codes, so they are exact: a copy or append that
// does not fit fails. A missing text makes every operation fail or report
// "not found".
#pragma once

#include <cstddef>
#include <cstdint>

namespace stage {

// Copies `source` with its terminator. Fails on a missing destination or
// capacity 0; when the terminator does not fit, leaves the empty text.
bool SafeCopy(char16_t* destination, size_t capacity, const char16_t* source);

// Appends `source` behind the destination's end (found within capacity - 1
// characters). When it does not fit the destination stays as it was.
bool SafeAppend(char16_t* destination, size_t capacity, const char16_t* source);

// Characters before the terminator, at most capacity - 1; 0 for a missing
// text or a capacity below 2.
size_t SafeLength(const char16_t* text, size_t capacity);

// Comparisons that fold A-Z to a-z and no other character. An empty prefix
// or suffix matches; a text shorter than the suffix does not.
bool StartsWithIgnoreCase(const char16_t* text, const char16_t* prefix);
bool EndsWithIgnoreCase(const char16_t* text, const char16_t* suffix);

// First occurrence of `pattern` with the same folding; an absent or empty
// pattern matches at the start; null when not found (or `text` is missing).
const char16_t* FindIgnoreCase(const char16_t* text, const char16_t* pattern);

// Offset just after the last path separator among the first `length`
// characters, or 0 when there is none. Paths use this platform's '/'.
size_t FindLastSeparator(const char16_t* path, size_t length);

// Two upper-case hexadecimal digits per byte, high half first, and a
// terminator; only when 2 x count is less than capacity.
bool HexEncode(const uint8_t* bytes, size_t count, char16_t* destination, size_t capacity);

}  // namespace stage

#include "stage_text.h"

namespace stage {

static char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

static size_t Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

static bool EqualFolded(const char16_t* a, const char16_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoreCase(const char16_t* text, const char16_t* suffix) {
  if (text == nullptr || suffix == nullptr) return false;
  const size_t text_length = Length(text);
  const size_t suffix_length = Length(suffix);
  if (text_length < suffix_length) return false;
  return EqualFolded(text + text_length - suffix_length, suffix, suffix_length);
}

const char16_t* FindIgnoreCase(const char16_t* text, const char16_t* pattern) {
  if (text == nullptr) return nullptr;
  if (pattern == nullptr || *pattern == 0) return text;
  const size_t pattern_length = Length(pattern);
  for (const char16_t* p = text; *p != 0; ++p) {
    size_t i = 0;
    while (i < pattern_length && p[i] != 0 && FoldAscii(p[i]) == FoldAscii(pattern[i])) ++i;
    if (i == pattern_length) return p;
    if (p[i] == 0) return nullptr;  // the rest is shorter than the pattern
  }
  return nullptr;
}

size_t FindLastSeparator(const char16_t* path, size_t length) {
  if (path == nullptr) return 0;
  size_t after = 0;
  for (size_t i = 0; i < length && path[i] != 0; ++i) {
    if (path[i] == u'/') after = i + 1;
  }
  return after;
}

bool HexEncode(const uint8_t* bytes, size_t count, char16_t* destination, size_t capacity) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  if (destination == nullptr || (bytes == nullptr && count != 0)) return false;
  if (count >= capacity || 2 * count >= capacity) return false;
  for (size_t i = 0; i < count; ++i) {
    destination[2 * i] = kDigits[bytes[i] >> 4];
    destination[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  destination[2 * count] = 0;
  return true;
}

bool SafeAppend(char16_t* destination, size_t capacity, const char16_t* source) {
  if (destination == nullptr || source == nullptr || capacity == 0) return false;
  size_t end = 0;
  while (end < capacity - 1 && destination[end] != 0) ++end;
  for (size_t i = 0; end + i < capacity; ++i) {
    destination[end + i] = source[i];
    if (source[i] == 0) return true;
  }
  destination[end] = 0;
  return false;
}

bool SafeCopy(char16_t* destination, size_t capacity, const char16_t* source) {
  if (destination == nullptr || capacity == 0) return false;
  if (source == nullptr) {
    destination[0] = 0;
    return false;
  }
  for (size_t i = 0; i < capacity; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) return true;
  }
  destination[0] = 0;
  return false;
}

size_t SafeLength(const char16_t* text, size_t capacity) {
  if (text == nullptr || capacity < 2) return 0;
  size_t n = 0;
  while (n < capacity - 1 && text[n] != 0) ++n;
  return n;
}

bool StartsWithIgnoreCase(const char16_t* text, const char16_t* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (text[i] == 0 || FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

}  // namespace stage

#include "w32_text.h"

#include "w32_error.h"

namespace w32 {

static constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at in[*pos]; returns false on a malformed sequence
// (and advances past one byte so a lossy caller can go on).
static bool DecodeUtf8(std::string_view in, size_t* pos, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(in[*pos]);
  if (b0 < 0x80) {
    *cp = b0;
    *pos += 1;
    return true;
  }
  int extra;
  char32_t value;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1; value = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2; value = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3; value = b0 & 0x07; min = 0x10000;
  } else {
    *pos += 1;
    return false;
  }
  if (*pos + extra >= in.size()) {
    *pos += 1;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(in[*pos + i]);
    if ((b & 0xC0) != 0x80) {
      *pos += 1;
      return false;
    }
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *pos += 1;
    return false;
  }
  *cp = value;
  *pos += extra + 1;
  return true;
}

static void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

static void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at in[*pos]; false on a lone surrogate.
static bool DecodeUtf16(std::u16string_view in, size_t* pos, char32_t* cp) {
  const char16_t u = in[*pos];
  *pos += 1;
  if (u < 0xD800 || u > 0xDFFF) {
    *cp = u;
    return true;
  }
  if (u >= 0xDC00 || *pos >= in.size()) return false;
  const char16_t low = in[*pos];
  if (low < 0xDC00 || low > 0xDFFF) return false;
  *pos += 1;
  *cp = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (low - 0xDC00));
  return true;
}

bool Utf8ToUtf16(std::string_view in, std::u16string* out) {
  out->clear();
  out->reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    char32_t cp;
    if (!DecodeUtf8(in, &pos, &cp)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    AppendUtf16(cp, out);
  }
  return true;
}

bool Utf16ToUtf8(std::u16string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    char32_t cp;
    if (!DecodeUtf16(in, &pos, &cp)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    AppendUtf8(cp, out);
  }
  return true;
}

std::u16string Utf8ToUtf16Lossy(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    char32_t cp;
    if (!DecodeUtf8(in, &pos, &cp)) cp = kReplacement;
    AppendUtf16(cp, &out);
  }
  return out;
}

std::string Utf16ToUtf8Lossy(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    char32_t cp;
    if (!DecodeUtf16(in, &pos, &cp)) cp = kReplacement;
    AppendUtf8(cp, &out);
  }
  return out;
}

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace w32

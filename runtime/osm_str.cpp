#include "runtime/osm_str.h"

#include <cstdio>
#include <cstring>

int osm_snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = osm_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bounded output of the escape functions: a piece is written whole or not at
// all, and the output is always terminated.
struct esc_out {
  char* buf;
  size_t size;  // > 0
  size_t used = 0;
  bool put(const char* piece, size_t n) {
    if (size - 1 - used < n) return false;
    memcpy(buf + used, piece, n);
    used += n;
    return true;
  }
  bool put_hex(unsigned char c) {
    const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
    return put(esc, sizeof(esc));
  }
};

bool is_cont(unsigned char c) { return (c & 0xc0) == 0x80; }

// Length of the well-formed UTF-8 character of two or more bytes at in[0],
// or 0 when the bytes there are not one.
size_t utf8_seq_len(const unsigned char* in, size_t left) {
  const unsigned char c = in[0];
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong below U+0800
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // overlong below U+10000
    if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (left < n || in[1] < lo || in[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (!is_cont(in[i])) return 0;
  return n;
}

}  // namespace

size_t osm_str_escape(char* out, size_t size, const char* in, size_t len) {
  if (!out || size == 0) return 0;
  esc_out o{out, size};
  size_t i = 0;
  for (; in && i < len; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    char esc[2] = {'\\', 0};
    bool ok;
    switch (c) {
      case '\n': esc[1] = 'n'; ok = o.put(esc, 2); break;
      case '\r': esc[1] = 'r'; ok = o.put(esc, 2); break;
      case '\t': esc[1] = 't'; ok = o.put(esc, 2); break;
      case '\\': esc[1] = '\\'; ok = o.put(esc, 2); break;
      default:
        ok = (c >= 0x20 && c < 0x7f) ? o.put(in + i, 1) : o.put_hex(c);
    }
    if (!ok) break;
  }
  out[o.used] = '\0';
  return i;
}

bool osm_str_looks_like_log_entry(const char* text, size_t len) {
  static const char kShape[] = "dddd dddddd ";
  const size_t n = sizeof(kShape) - 1;
  if (!text || len < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != ' ') return false;
  }
  return true;
}

size_t osm_str_escape_utf8(char* out, size_t size, const char* in, size_t len, uint32_t flags) {
  if (!out || size == 0) return 0;
  esc_out o{out, size};
  const bool lines = (flags & OSM_STR_ESC_LINES) != 0;
  const bool tabs = lines || (flags & OSM_STR_ESC_TABS) != 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
  while (in && i < len) {
    const unsigned char c = s[i];
    size_t n = 1;
    bool ok;
    if (c >= 0x20 && c < 0x7f) {
      ok = o.put(in + i, 1);
    } else if (tabs && c == '\t') {
      ok = o.put(in + i, 1);
    } else if (lines && (c == '\n' || c == '\r')) {
      n = 0;
      while (i + n < len && (s[i + n] == '\n' || s[i + n] == '\r')) ++n;
      if (osm_str_looks_like_log_entry(in + i + n, len - i - n)) {
        // Escaped whole or not at all.
        const size_t mark = o.used;
        ok = true;
        for (size_t k = 0; k < n && ok; ++k) ok = o.put_hex(s[i + k]);
        if (!ok) o.used = mark;
      } else {
        ok = o.put(in + i, n);
      }
    } else if (c < 0x80) {
      ok = o.put_hex(c);
    } else if ((n = utf8_seq_len(s + i, len - i)) == 0) {
      n = 1;
      ok = o.put_hex(c);
    } else if (c == 0xc2 && s[i + 1] < 0xa0) {
      // A C1 control: terminals take U+009B as the start of a sequence.
      char esc[8];
      memcpy(esc, "\\xc2\\x", 6);
      esc[6] = kHex[s[i + 1] >> 4];
      esc[7] = kHex[s[i + 1] & 0xf];
      ok = o.put(esc, sizeof(esc));
    } else {
      ok = o.put(in + i, n);
    }
    if (!ok) break;
    i += n;
  }
  out[o.used] = '\0';
  return i;
}

char* osm_strlcpy(char* dst, size_t size, const char* src) {
  if (!src) {
    if (dst && size > 0) dst[0] = '\0';
    return dst;
  }
  if (!dst || size == 0) return nullptr;
  size_t n = strnlen(src, size - 1);
  memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

char* osm_strtok_r(char* text, const char* delim, char** save) {
  if (!save || !delim) return nullptr;
  char* s = text ? text : *save;
  if (!s) return nullptr;
  s += strspn(s, delim);
  if (*s == '\0') {
    *save = nullptr;
    return nullptr;
  }
  char* end = s + strcspn(s, delim);
  if (*end == '\0') {
    *save = nullptr;
  } else {
    *end = '\0';
    *save = end + 1;
  }
  return s;
}

int osm_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
  if (!fmt) {
    if (buf && size > 0) buf[0] = '\0';
    return -1;
  }
  if (!buf) size = 0;
  int n = vsnprintf(buf, size, fmt, ap);
  if (n < 0 && buf && size > 0) buf[0] = '\0';
  return n;
}

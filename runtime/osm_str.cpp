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

size_t osm_str_escape(char* out, size_t size, const char* in, size_t len) {
  if (!out || size == 0) return 0;
  static const char kHex[] = "0123456789abcdef";
  size_t used = 0;
  size_t i = 0;
  for (; in && i < len; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    char esc[4];
    size_t n = 2;
    esc[0] = '\\';
    switch (c) {
      case '\n': esc[1] = 'n'; break;
      case '\r': esc[1] = 'r'; break;
      case '\t': esc[1] = 't'; break;
      case '\\': esc[1] = '\\'; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          esc[0] = static_cast<char>(c);
          n = 1;
        } else {
          esc[1] = 'x';
          esc[2] = kHex[c >> 4];
          esc[3] = kHex[c & 0xf];
          n = 4;
        }
    }
    if (size - 1 - used < n) break;
    memcpy(out + used, esc, n);
    used += n;
  }
  out[used] = '\0';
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

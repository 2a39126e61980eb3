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

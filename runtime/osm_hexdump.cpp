#include "runtime/osm_hexdump.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

constexpr size_t kMaxDump = 1024;

// Appends to a bounded buffer; remembers when the output was cut.
struct dump_out {
  char* buf;
  size_t size;
  size_t len = 0;
  bool cut = false;

  __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
    if (cut) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0 || len + static_cast<size_t>(n) >= size) {
      cut = true;
      len = size - 1;
      return;
    }
    len += static_cast<size_t>(n);
  }
  void ch(char c) { add("%c", c); }
};

char printable(uint8_t b) { return (b >= 33 && b <= 126) ? static_cast<char>(b) : '.'; }

}  // namespace

int osm_bytes_to_hex(char* buf, size_t size, const void* bytes, size_t count) {
  if (!buf || size < 2) {
    if (buf && size) buf[0] = '\0';
    return 0;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t fit = (size - 2) / 2;
  if (!p || fit > count) fit = p ? count : 0;
  size_t len = 0;
  buf[len++] = 'x';
  for (size_t i = 0; i < fit; ++i) {
    buf[len++] = kDigits[p[i] >> 4];
    buf[len++] = kDigits[p[i] & 0x0f];
  }
  buf[len] = '\0';
  return static_cast<int>(len);
}

int osm_hexdump(char* buf, size_t size, const void* bytes, size_t count) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  if (!bytes) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t n = count > kMaxDump ? kMaxDump : count;
  dump_out o{buf, size};
  size_t off = 0;
  for (; off + 16 <= n; off += 16) {
    const uint8_t* b = p + off;
    o.add("%04x  %02x %02x %02x %02x %02x %02x %02x %02x  %02x %02x %02x %02x %02x %02x %02x %02x |",
          static_cast<unsigned>(off), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
          b[12], b[13], b[14], b[15]);
    for (int i = 0; i < 16; ++i) o.ch(printable(b[i]));
    o.add("|\n");
  }
  if (off < n) {
    size_t rest = n - off;
    o.add("%04x ", static_cast<unsigned>(off));
    for (size_t i = 0; i < 16; ++i) {
      if (i < rest)
        o.add(" %02x", p[off + i]);
      else
        o.add("   ");
      if (i == 7) o.add(" ");
    }
    o.add(" |");
    for (size_t i = 0; i < 16; ++i) o.ch(i < rest ? printable(p[off + i]) : ' ');
    o.add("|\n");
  }
  if (count > kMaxDump) o.add("...\n");
  return o.cut ? static_cast<int>(size) : static_cast<int>(o.len);
}

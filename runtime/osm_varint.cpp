#include "runtime/osm_varint.h"

static constexpr uint64_t kVarintLimit = 1ull << 62;

static uint8_t varint_prefix(size_t width) {
  switch (width) {
    case 2: return 0x40;
    case 4: return 0x80;
    case 8: return 0xC0;
    default: return 0x00;
  }
}

size_t osm_varint_decode(const uint8_t* buf, size_t len, uint64_t* value) {
  size_t n = osm_varint_get_len(buf, len);
  if (n == 0) return 0;
  uint64_t v = buf[0] & 0x3F;
  for (size_t i = 1; i < n; ++i) v = (v << 8) | buf[i];
  if (value) *value = v;
  return n;
}

size_t osm_varint_encode(uint64_t value, uint8_t* buf, size_t len) {
  size_t n = osm_varint_get_size(value);
  if (n == 0) return 0;
  return osm_varint_encode_with_len(value, buf, len, n);
}

size_t osm_varint_encode_with_len(uint64_t value, uint8_t* buf, size_t len, size_t width) {
  if (width != 1 && width != 2 && width != 4 && width != 8) return 0;
  size_t shortest = osm_varint_get_size(value);
  if (shortest == 0 || width < shortest) return 0;
  if (!buf || len < width) return 0;
  // A longer form than the shortest pads the value with leading zero bytes.
  for (size_t i = 0; i < width; ++i) buf[width - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  buf[0] |= varint_prefix(width);
  return width;
}

size_t osm_varint_get_len(const uint8_t* buf, size_t len) {
  if (!buf || len == 0) return 0;
  size_t n = size_t{1} << (buf[0] >> 6);
  return n <= len ? n : 0;
}

size_t osm_varint_get_size(uint64_t value) {
  if (value >= kVarintLimit) return 0;
  if (value >= (1ull << 30)) return 8;
  if (value >= (1ull << 14)) return 4;
  if (value >= 64) return 2;
  return 1;
}

// Byte order on the wire: big-endian (network order) loads and stores of 8, 16,
// 24, 32 and 64 bits at an offset into a buffer whose bounds the caller has
// already checked, a little-endian 16-bit pair, and bounds-checked reader and
// writer cursors for code that walks a buffer field by field.
//
// Cursors: a read or write that does not fit returns false, moves nothing,
// zeroes the read's output (or writes nothing), and sets the sticky flag
// (short_read / overflow), which stays set until the next init. The flag does
// not refuse later calls: each is judged on the bytes left, so a parser may
// read a run of fields and check the flag once. Record and output pointers
// are never null.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- plain loads and stores (bounds checked by the caller) -----------------

constexpr uint8_t osm_be_read8(const uint8_t* buf, size_t off) { return buf[off]; }

constexpr uint16_t osm_be_read16(const uint8_t* buf, size_t off) {
  return static_cast<uint16_t>(static_cast<uint16_t>(buf[off]) << 8 | buf[off + 1]);
}

// The value in the low 24 bits.
constexpr uint32_t osm_be_read24(const uint8_t* buf, size_t off) {
  return static_cast<uint32_t>(buf[off]) << 16 | static_cast<uint32_t>(buf[off + 1]) << 8 | buf[off + 2];
}

constexpr uint32_t osm_be_read32(const uint8_t* buf, size_t off) {
  return static_cast<uint32_t>(buf[off]) << 24 | osm_be_read24(buf, off + 1);
}

constexpr uint64_t osm_be_read64(const uint8_t* buf, size_t off) {
  return static_cast<uint64_t>(osm_be_read32(buf, off)) << 32 | osm_be_read32(buf, off + 4);
}

constexpr uint16_t osm_le_read16(const uint8_t* buf, size_t off) {
  return static_cast<uint16_t>(static_cast<uint16_t>(buf[off + 1]) << 8 | buf[off]);
}

constexpr void osm_be_write8(uint8_t* buf, size_t off, uint8_t v) { buf[off] = v; }

constexpr void osm_be_write16(uint8_t* buf, size_t off, uint16_t v) {
  buf[off] = static_cast<uint8_t>(v >> 8);
  buf[off + 1] = static_cast<uint8_t>(v);
}

// Stores the low 24 bits.
constexpr void osm_be_write24(uint8_t* buf, size_t off, uint32_t v) {
  buf[off] = static_cast<uint8_t>(v >> 16);
  buf[off + 1] = static_cast<uint8_t>(v >> 8);
  buf[off + 2] = static_cast<uint8_t>(v);
}

constexpr void osm_be_write32(uint8_t* buf, size_t off, uint32_t v) {
  buf[off] = static_cast<uint8_t>(v >> 24);
  osm_be_write24(buf, off + 1, v);
}

constexpr void osm_be_write64(uint8_t* buf, size_t off, uint64_t v) {
  osm_be_write32(buf, off, static_cast<uint32_t>(v >> 32));
  osm_be_write32(buf, off + 4, static_cast<uint32_t>(v));
}

constexpr void osm_le_write16(uint8_t* buf, size_t off, uint16_t v) {
  buf[off] = static_cast<uint8_t>(v);
  buf[off + 1] = static_cast<uint8_t>(v >> 8);
}

// ---- reader cursor -------------------------------------------------------

typedef struct osm_byte_reader {
  const uint8_t* data;
  size_t len;
  size_t pos;       // bytes consumed, never above len
  bool short_read;  // sticky: some call found fewer bytes than it needed
} osm_byte_reader_t;

inline void osm_byte_reader_init(osm_byte_reader_t* r, const uint8_t* data, size_t len) {
  assert(r && (data || len == 0));
  *r = osm_byte_reader_t{data, len, 0, false};
}

inline size_t osm_byte_reader_remaining(const osm_byte_reader_t* r) { return r->len - r->pos; }

// True when n more bytes can be read (nothing is consumed); otherwise sets the
// flag. Checks a whole structure before its fields are read.
inline bool osm_byte_reader_need(osm_byte_reader_t* r, size_t n) {
  assert(r && r->pos <= r->len);
  if (n <= r->len - r->pos) return true;
  r->short_read = true;
  return false;
}

inline bool osm_byte_reader_read_u8(osm_byte_reader_t* r, uint8_t* out) {
  assert(out);
  *out = 0;
  if (!osm_byte_reader_need(r, 1)) return false;
  *out = osm_be_read8(r->data, r->pos);
  r->pos += 1;
  return true;
}

inline bool osm_byte_reader_read_u16(osm_byte_reader_t* r, uint16_t* out) {
  assert(out);
  *out = 0;
  if (!osm_byte_reader_need(r, 2)) return false;
  *out = osm_be_read16(r->data, r->pos);
  r->pos += 2;
  return true;
}

inline bool osm_byte_reader_read_u24(osm_byte_reader_t* r, uint32_t* out) {
  assert(out);
  *out = 0;
  if (!osm_byte_reader_need(r, 3)) return false;
  *out = osm_be_read24(r->data, r->pos);
  r->pos += 3;
  return true;
}

inline bool osm_byte_reader_read_u32(osm_byte_reader_t* r, uint32_t* out) {
  assert(out);
  *out = 0;
  if (!osm_byte_reader_need(r, 4)) return false;
  *out = osm_be_read32(r->data, r->pos);
  r->pos += 4;
  return true;
}

inline bool osm_byte_reader_read_u64(osm_byte_reader_t* r, uint64_t* out) {
  assert(out);
  *out = 0;
  if (!osm_byte_reader_need(r, 8)) return false;
  *out = osm_be_read64(r->data, r->pos);
  r->pos += 8;
  return true;
}

// *out points at the n bytes inside the span (null on failure).
inline bool osm_byte_reader_read_bytes(osm_byte_reader_t* r, size_t n, const uint8_t** out) {
  assert(out);
  *out = nullptr;
  if (!osm_byte_reader_need(r, n)) return false;
  *out = r->data + r->pos;
  r->pos += n;
  return true;
}

inline bool osm_byte_reader_skip(osm_byte_reader_t* r, size_t n) {
  if (!osm_byte_reader_need(r, n)) return false;
  r->pos += n;
  return true;
}

// ---- writer cursor -------------------------------------------------------

typedef struct osm_byte_writer {
  uint8_t* data;
  size_t len;
  size_t pos;     // bytes written, never above len
  bool overflow;  // sticky: some call did not fit
} osm_byte_writer_t;

inline void osm_byte_writer_init(osm_byte_writer_t* w, uint8_t* data, size_t len) {
  assert(w && (data || len == 0));
  *w = osm_byte_writer_t{data, len, 0, false};
}

inline size_t osm_byte_writer_remaining(const osm_byte_writer_t* w) { return w->len - w->pos; }

// True when n more bytes fit (nothing is written); otherwise sets the flag.
inline bool osm_byte_writer_need(osm_byte_writer_t* w, size_t n) {
  assert(w && w->pos <= w->len);
  if (n <= w->len - w->pos) return true;
  w->overflow = true;
  return false;
}

inline bool osm_byte_writer_write_u8(osm_byte_writer_t* w, uint8_t v) {
  if (!osm_byte_writer_need(w, 1)) return false;
  osm_be_write8(w->data, w->pos, v);
  w->pos += 1;
  return true;
}

inline bool osm_byte_writer_write_u16(osm_byte_writer_t* w, uint16_t v) {
  if (!osm_byte_writer_need(w, 2)) return false;
  osm_be_write16(w->data, w->pos, v);
  w->pos += 2;
  return true;
}

// Stores the low 24 bits.
inline bool osm_byte_writer_write_u24(osm_byte_writer_t* w, uint32_t v) {
  if (!osm_byte_writer_need(w, 3)) return false;
  osm_be_write24(w->data, w->pos, v);
  w->pos += 3;
  return true;
}

inline bool osm_byte_writer_write_u32(osm_byte_writer_t* w, uint32_t v) {
  if (!osm_byte_writer_need(w, 4)) return false;
  osm_be_write32(w->data, w->pos, v);
  w->pos += 4;
  return true;
}

inline bool osm_byte_writer_write_u64(osm_byte_writer_t* w, uint64_t v) {
  if (!osm_byte_writer_need(w, 8)) return false;
  osm_be_write64(w->data, w->pos, v);
  w->pos += 8;
  return true;
}

// Copies n bytes from src (which may be null only when n is 0).
inline bool osm_byte_writer_write_bytes(osm_byte_writer_t* w, const void* src, size_t n) {
  assert(src || n == 0);
  if (!osm_byte_writer_need(w, n)) return false;
  if (n > 0) memcpy(w->data + w->pos, src, n);
  w->pos += n;
  return true;
}

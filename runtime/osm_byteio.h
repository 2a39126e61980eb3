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

// The n bytes at the position, consumed; null (nothing consumed, flag set)
// when fewer remain.
inline const uint8_t* osm_byte_reader_take(osm_byte_reader_t* r, size_t n) {
  if (!osm_byte_reader_need(r, n)) return nullptr;
  const uint8_t* p = r->data + r->pos;
  r->pos += n;
  return p;
}

// Each read gives the value, or 0 and false when it does not fit.
inline bool osm_byte_reader_read_u8(osm_byte_reader_t* r, uint8_t* out) {
  const uint8_t* p = osm_byte_reader_take(r, 1);
  *out = p ? osm_be_read8(p, 0) : 0;
  return p != nullptr;
}

inline bool osm_byte_reader_read_u16(osm_byte_reader_t* r, uint16_t* out) {
  const uint8_t* p = osm_byte_reader_take(r, 2);
  *out = p ? osm_be_read16(p, 0) : 0;
  return p != nullptr;
}

inline bool osm_byte_reader_read_u24(osm_byte_reader_t* r, uint32_t* out) {
  const uint8_t* p = osm_byte_reader_take(r, 3);
  *out = p ? osm_be_read24(p, 0) : 0;
  return p != nullptr;
}

inline bool osm_byte_reader_read_u32(osm_byte_reader_t* r, uint32_t* out) {
  const uint8_t* p = osm_byte_reader_take(r, 4);
  *out = p ? osm_be_read32(p, 0) : 0;
  return p != nullptr;
}

inline bool osm_byte_reader_read_u64(osm_byte_reader_t* r, uint64_t* out) {
  const uint8_t* p = osm_byte_reader_take(r, 8);
  *out = p ? osm_be_read64(p, 0) : 0;
  return p != nullptr;
}

// *out points at the n bytes inside the span (null on failure).
inline bool osm_byte_reader_read_bytes(osm_byte_reader_t* r, size_t n, const uint8_t** out) {
  *out = osm_byte_reader_take(r, n);
  return *out != nullptr;
}

inline bool osm_byte_reader_skip(osm_byte_reader_t* r, size_t n) { return osm_byte_reader_take(r, n) != nullptr; }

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
  // No object spans more than PTRDIFF_MAX bytes, so no larger count fits;
  // said here too so that the compiler knows a copy of such a count is
  // never reached.
  if (n <= w->len - w->pos && n <= static_cast<size_t>(PTRDIFF_MAX)) return true;
  w->overflow = true;
  return false;
}

// Room for the n bytes at the position, claimed; null (nothing claimed, flag
// set) when they do not fit.
inline uint8_t* osm_byte_writer_claim(osm_byte_writer_t* w, size_t n) {
  if (!osm_byte_writer_need(w, n)) return nullptr;
  uint8_t* p = w->data + w->pos;
  w->pos += n;
  return p;
}

// Each write stores the value, or nothing and false when it does not fit.
inline bool osm_byte_writer_write_u8(osm_byte_writer_t* w, uint8_t v) {
  uint8_t* p = osm_byte_writer_claim(w, 1);
  if (p) osm_be_write8(p, 0, v);
  return p != nullptr;
}

inline bool osm_byte_writer_write_u16(osm_byte_writer_t* w, uint16_t v) {
  uint8_t* p = osm_byte_writer_claim(w, 2);
  if (p) osm_be_write16(p, 0, v);
  return p != nullptr;
}

// Stores the low 24 bits.
inline bool osm_byte_writer_write_u24(osm_byte_writer_t* w, uint32_t v) {
  uint8_t* p = osm_byte_writer_claim(w, 3);
  if (p) osm_be_write24(p, 0, v);
  return p != nullptr;
}

inline bool osm_byte_writer_write_u32(osm_byte_writer_t* w, uint32_t v) {
  uint8_t* p = osm_byte_writer_claim(w, 4);
  if (p) osm_be_write32(p, 0, v);
  return p != nullptr;
}

inline bool osm_byte_writer_write_u64(osm_byte_writer_t* w, uint64_t v) {
  uint8_t* p = osm_byte_writer_claim(w, 8);
  if (p) osm_be_write64(p, 0, v);
  return p != nullptr;
}

// Copies n bytes from src (which may be null only when n is 0).
inline bool osm_byte_writer_write_bytes(osm_byte_writer_t* w, const void* src, size_t n) {
  assert(src || n == 0);
  uint8_t* p = osm_byte_writer_claim(w, n);
  if (p && n > 0) memcpy(p, src, n);
  return p != nullptr;
}

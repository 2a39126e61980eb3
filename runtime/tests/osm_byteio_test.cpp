#include "runtime/osm_byteio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Known big-endian vectors; the second of each width has the top bit set, so
// that a shift into the sign bit of an int would show under the sanitizer.
struct WidthCase {
  size_t width;
  uint64_t value;
  uint8_t bytes[8];
};
constexpr WidthCase kCases[] = {
    {1, 0x5A, {0x5A}},
    {1, 0xA5, {0xA5}},
    {2, 0x0102, {0x01, 0x02}},
    {2, 0xFEDC, {0xFE, 0xDC}},
    {3, 0x010203, {0x01, 0x02, 0x03}},
    {3, 0xFEDCBA, {0xFE, 0xDC, 0xBA}},
    {4, 0x01020304, {0x01, 0x02, 0x03, 0x04}},
    {4, 0xFEDCBA98, {0xFE, 0xDC, 0xBA, 0x98}},
    {8, 0x0102030405060708ull, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    {8, 0xFEDCBA9876543210ull, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
};

constexpr size_t kBufLen = 16;
constexpr uint8_t kUnwritten = 0xEE;

uint64_t plain_read(size_t width, const uint8_t* buf, size_t off) {
  switch (width) {
    case 1: return osm_be_read8(buf, off);
    case 2: return osm_be_read16(buf, off);
    case 3: return osm_be_read24(buf, off);
    case 4: return osm_be_read32(buf, off);
    default: return osm_be_read64(buf, off);
  }
}

void plain_write(size_t width, uint8_t* buf, size_t off, uint64_t v) {
  switch (width) {
    case 1: osm_be_write8(buf, off, static_cast<uint8_t>(v)); break;
    case 2: osm_be_write16(buf, off, static_cast<uint16_t>(v)); break;
    case 3: osm_be_write24(buf, off, static_cast<uint32_t>(v)); break;
    case 4: osm_be_write32(buf, off, static_cast<uint32_t>(v)); break;
    default: osm_be_write64(buf, off, v); break;
  }
}

// A cursor read of the case's width; the output starts as all ones so that a
// refused read that leaves it alone is seen.
template <typename T, bool (*Read)(osm_byte_reader_t*, T*)>
bool read_as(osm_byte_reader_t* r, uint64_t* out) {
  T v = static_cast<T>(~T{0});
  const bool ok = Read(r, &v);
  *out = v;
  return ok;
}

bool cursor_read(size_t width, osm_byte_reader_t* r, uint64_t* out) {
  switch (width) {
    case 1: return read_as<uint8_t, osm_byte_reader_read_u8>(r, out);
    case 2: return read_as<uint16_t, osm_byte_reader_read_u16>(r, out);
    case 3: return read_as<uint32_t, osm_byte_reader_read_u24>(r, out);
    case 4: return read_as<uint32_t, osm_byte_reader_read_u32>(r, out);
    default: return read_as<uint64_t, osm_byte_reader_read_u64>(r, out);
  }
}

bool cursor_write(size_t width, osm_byte_writer_t* w, uint64_t v) {
  switch (width) {
    case 1: return osm_byte_writer_write_u8(w, static_cast<uint8_t>(v));
    case 2: return osm_byte_writer_write_u16(w, static_cast<uint16_t>(v));
    case 3: return osm_byte_writer_write_u24(w, static_cast<uint32_t>(v));
    case 4: return osm_byte_writer_write_u32(w, static_cast<uint32_t>(v));
    default: return osm_byte_writer_write_u64(w, v);
  }
}

}  // namespace

// The plain loads and stores are usable in constant expressions.
static_assert(osm_be_read16(kCases[2].bytes, 0) == 0x0102);
static_assert([] {
  uint8_t b[8] = {};
  osm_be_write64(b, 0, 0xFEDCBA9876543210ull);
  return osm_be_read64(b, 0) == 0xFEDCBA9876543210ull && b[0] == 0xFE && b[7] == 0x10;
}());

TEST(OsmByteio, PlainLoadsAndStoresAtBothEnds) {
  for (const WidthCase& c : kCases) {
    for (size_t off : {size_t{0}, kBufLen - c.width}) {
      SCOPED_TRACE(testing::Message() << "width " << c.width << " value 0x" << std::hex << c.value << " off "
                                      << std::dec << off);
      uint8_t buf[kBufLen];
      memset(buf, kUnwritten, sizeof(buf));
      plain_write(c.width, buf, off, c.value);
      for (size_t i = 0; i < kBufLen; ++i) {
        const bool inside = i >= off && i < off + c.width;
        EXPECT_EQ(buf[i], inside ? c.bytes[i - off] : kUnwritten) << "byte " << i;
      }
      uint8_t in[kBufLen];
      memset(in, kUnwritten, sizeof(in));
      memcpy(in + off, c.bytes, c.width);
      EXPECT_EQ(plain_read(c.width, in, off), c.value);
    }
  }
}

TEST(OsmByteio, Write24KeepsOnlyTheLow24Bits) {
  uint8_t buf[5] = {kUnwritten, 0, 0, 0, kUnwritten};
  osm_be_write24(buf, 1, 0xAB010203u);
  const uint8_t want[] = {kUnwritten, 0x01, 0x02, 0x03, kUnwritten};
  EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
  EXPECT_EQ(osm_be_read24(buf, 1), 0x010203u);
}

TEST(OsmByteio, LittleEndian16) {
  struct {
    uint16_t value;
    uint8_t bytes[2];
  } const cases[] = {{0x0102, {0x02, 0x01}}, {0xFEDC, {0xDC, 0xFE}}};
  for (const auto& c : cases) {
    for (size_t off : {size_t{0}, kBufLen - 2}) {
      uint8_t buf[kBufLen];
      memset(buf, kUnwritten, sizeof(buf));
      osm_le_write16(buf, off, c.value);
      EXPECT_EQ(buf[off], c.bytes[0]);
      EXPECT_EQ(buf[off + 1], c.bytes[1]);
      EXPECT_EQ(osm_le_read16(buf, off), c.value);
      EXPECT_EQ(osm_be_read16(buf, off), static_cast<uint16_t>(c.bytes[0] << 8 | c.bytes[1]));
    }
  }
}

// One record through the writer, compared with the bytes written by hand, and
// back through the reader.
TEST(OsmByteio, CursorsWalkARecord) {
  const uint8_t want[] = {0x80, 0x12, 0x34, 0xAB, 0xCD, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03,
                          0x04, 0x05, 0x06, 0x07, 0x08, 'o',  'k'};
  uint8_t buf[sizeof(want)];
  osm_byte_writer_t w;
  osm_byte_writer_init(&w, buf, sizeof(buf));
  EXPECT_TRUE(osm_byte_writer_write_u8(&w, 0x80));
  EXPECT_TRUE(osm_byte_writer_write_u16(&w, 0x1234));
  EXPECT_TRUE(osm_byte_writer_write_u24(&w, 0xABCDEF));
  EXPECT_TRUE(osm_byte_writer_write_u32(&w, 0xDEADBEEF));
  EXPECT_TRUE(osm_byte_writer_write_u64(&w, 0x0102030405060708ull));
  EXPECT_TRUE(osm_byte_writer_write_bytes(&w, "ok", 2));
  EXPECT_EQ(w.pos, sizeof(want));
  EXPECT_EQ(osm_byte_writer_remaining(&w), 0u);
  EXPECT_FALSE(w.overflow);
  EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);

  osm_byte_reader_t r;
  osm_byte_reader_init(&r, want, sizeof(want));
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0, d = 0;
  uint64_t e = 0;
  const uint8_t* text = nullptr;
  EXPECT_TRUE(osm_byte_reader_read_u8(&r, &a));
  EXPECT_TRUE(osm_byte_reader_read_u16(&r, &b));
  EXPECT_TRUE(osm_byte_reader_read_u24(&r, &c));
  EXPECT_TRUE(osm_byte_reader_read_u32(&r, &d));
  EXPECT_TRUE(osm_byte_reader_read_u64(&r, &e));
  EXPECT_EQ(osm_byte_reader_remaining(&r), 2u);
  EXPECT_TRUE(osm_byte_reader_read_bytes(&r, 2, &text));
  EXPECT_EQ(a, 0x80);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 0xABCDEFu);
  EXPECT_EQ(d, 0xDEADBEEFu);
  EXPECT_EQ(e, 0x0102030405060708ull);
  EXPECT_EQ(text, want + 18);
  EXPECT_EQ(osm_byte_reader_remaining(&r), 0u);
  EXPECT_FALSE(r.short_read);
}

// Every length short of the width, behind one byte already read: the read is
// refused with a zero output and the position kept, the flag stays set, and a
// later read that fits still succeeds. The full width then reads the vector.
TEST(OsmByteio, ReaderRefusesEveryShortLength) {
  for (const WidthCase& c : kCases) {
    for (size_t have = 0; have <= c.width; ++have) {
      SCOPED_TRACE(testing::Message() << "width " << c.width << " have " << have);
      std::vector<uint8_t> data{0x7F};
      data.insert(data.end(), c.bytes, c.bytes + have);
      osm_byte_reader_t r;
      osm_byte_reader_init(&r, data.data(), data.size());
      uint8_t first = 0;
      ASSERT_TRUE(osm_byte_reader_read_u8(&r, &first));
      uint64_t v = 0;
      if (have == c.width) {
        EXPECT_TRUE(cursor_read(c.width, &r, &v));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(r.pos, 1 + c.width);
        EXPECT_FALSE(r.short_read);
        continue;
      }
      EXPECT_FALSE(cursor_read(c.width, &r, &v));
      EXPECT_EQ(v, 0u);
      EXPECT_EQ(r.pos, 1u);
      EXPECT_EQ(osm_byte_reader_remaining(&r), have);
      EXPECT_TRUE(r.short_read);
      uint8_t next = 0xFF;
      EXPECT_EQ(osm_byte_reader_read_u8(&r, &next), have > 0);
      EXPECT_EQ(next, have > 0 ? c.bytes[0] : 0);
      EXPECT_TRUE(r.short_read);  // sticky until the next init
      osm_byte_reader_init(&r, data.data(), data.size());
      EXPECT_FALSE(r.short_read);
    }
  }
}

// The writer the same way: a write that does not fit writes nothing, even
// into the bytes that were left.
TEST(OsmByteio, WriterRefusesEveryShortRoom) {
  for (const WidthCase& c : kCases) {
    for (size_t room = 0; room <= c.width; ++room) {
      SCOPED_TRACE(testing::Message() << "width " << c.width << " room " << room);
      uint8_t buf[1 + 8];
      memset(buf, kUnwritten, sizeof(buf));
      osm_byte_writer_t w;
      osm_byte_writer_init(&w, buf, 1 + room);
      ASSERT_TRUE(osm_byte_writer_write_u8(&w, 0x7F));
      if (room == c.width) {
        EXPECT_TRUE(cursor_write(c.width, &w, c.value));
        EXPECT_EQ(memcmp(buf + 1, c.bytes, c.width), 0);
        EXPECT_EQ(w.pos, 1 + c.width);
        EXPECT_FALSE(w.overflow);
        continue;
      }
      EXPECT_FALSE(cursor_write(c.width, &w, c.value));
      EXPECT_EQ(w.pos, 1u);
      EXPECT_TRUE(w.overflow);
      for (size_t i = 1; i < sizeof(buf); ++i) EXPECT_EQ(buf[i], kUnwritten) << "byte " << i;
      EXPECT_EQ(osm_byte_writer_write_u8(&w, 0x42), room > 0);
      EXPECT_EQ(buf[1], room > 0 ? 0x42 : kUnwritten);
      EXPECT_TRUE(w.overflow);  // sticky until the next init
      osm_byte_writer_init(&w, buf, 1 + room);
      EXPECT_FALSE(w.overflow);
    }
  }
}

TEST(OsmByteio, ReaderBytesAndSkipAtTheEdge) {
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  osm_byte_reader_t r;
  osm_byte_reader_init(&r, data, sizeof(data));
  const uint8_t* p = data;
  EXPECT_TRUE(osm_byte_reader_skip(&r, 4));
  EXPECT_FALSE(osm_byte_reader_read_bytes(&r, 3, &p));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(r.pos, 4u);
  EXPECT_TRUE(r.short_read);
  EXPECT_FALSE(osm_byte_reader_skip(&r, 3));
  EXPECT_EQ(r.pos, 4u);
  // A huge count must not wrap the bounds check.
  EXPECT_FALSE(osm_byte_reader_read_bytes(&r, SIZE_MAX, &p));
  EXPECT_FALSE(osm_byte_reader_skip(&r, SIZE_MAX));
  EXPECT_FALSE(osm_byte_reader_need(&r, 3));
  EXPECT_TRUE(osm_byte_reader_need(&r, 2));
  EXPECT_EQ(r.pos, 4u);
  EXPECT_TRUE(osm_byte_reader_read_bytes(&r, 2, &p));
  EXPECT_EQ(p, data + 4);
  EXPECT_TRUE(osm_byte_reader_read_bytes(&r, 0, &p));
  EXPECT_EQ(p, data + sizeof(data));
  EXPECT_TRUE(osm_byte_reader_skip(&r, 0));
  EXPECT_FALSE(osm_byte_reader_skip(&r, 1));
  EXPECT_EQ(osm_byte_reader_remaining(&r), 0u);

  // An empty span refuses every read.
  osm_byte_reader_init(&r, nullptr, 0);
  uint8_t b = 0xFF;
  EXPECT_FALSE(osm_byte_reader_read_u8(&r, &b));
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(r.short_read);
}

TEST(OsmByteio, WriterBytesAtTheEdge) {
  uint8_t buf[6];
  memset(buf, kUnwritten, sizeof(buf));
  osm_byte_writer_t w;
  osm_byte_writer_init(&w, buf, 5);
  const uint8_t src[] = {1, 2, 3};
  EXPECT_TRUE(osm_byte_writer_write_bytes(&w, src, 3));
  EXPECT_FALSE(osm_byte_writer_write_bytes(&w, src, 3));
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(w.pos, 3u);
  EXPECT_EQ(buf[3], kUnwritten);
  EXPECT_FALSE(osm_byte_writer_write_bytes(&w, src, SIZE_MAX));
  EXPECT_FALSE(osm_byte_writer_need(&w, 3));
  EXPECT_TRUE(osm_byte_writer_write_bytes(&w, src, 2));
  EXPECT_TRUE(osm_byte_writer_write_bytes(&w, nullptr, 0));
  EXPECT_EQ(osm_byte_writer_remaining(&w), 0u);
  const uint8_t want[] = {1, 2, 3, 1, 2, kUnwritten};
  EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
}

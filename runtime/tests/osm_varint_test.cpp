/*
 * Checks the variable-length integers of RFC 9000 in both directions against known byte strings,
 * then the inputs that must be refused. The top two bits of the first byte choose a width of 1, 2,
 * 4 or 8 bytes and the remaining bits hold the value, so 62 bits is the limit. Sizes and lengths
 * are returned as byte counts, with 0 for a refusal.
 */
#include "runtime/osm_varint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Reads two digits per byte, so "4025" gives 0x40, 0x25; an odd last digit would be dropped.
static std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

static std::string to_hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// RFC 9000, Appendix A.1, and the forced-length forms of 37.
struct VarintCase {
  uint64_t value;
  const char* hex;
  // False for a value padded to a wider form than it needs: it must still decode, but only the
  // forced-length encoder is expected to produce it.
  bool shortest;
};
// In 7bbd the top bits 01 mean two bytes, and 0x7bbd & 0x3fff = 0x3bbd = 15293. The later rows sit
// on the edges between widths, such as 63 and 64 or 16383 and 16384.
static const VarintCase kVectors[] = {
    {151288809941952652ull, "c2197c5eff14e88c", true},
    {494878333, "9d7f3e7d", true},
    {15293, "7bbd", true},
    {37, "25", true},
    {37, "4025", false},
    {37, "80000025", false},
    {37, "c000000000000025", false},
    {63, "3f", true},
    {64, "4040", true},
    {16383, "7fff", true},
    {16384, "80004000", true},
    {(1ull << 30) - 1, "bfffffff", true},
    {1ull << 30, "c000000040000000", true},
    {(1ull << 62) - 1, "ffffffffffffffff", true},
};

TEST(OsmVarint, KnownVectorsRoundTrip) {
  for (const auto& c : kVectors) {
    auto bytes = from_hex(c.hex);
    uint8_t buf[8];
    ASSERT_EQ(osm_varint_encode_with_len(c.value, buf, sizeof(buf), bytes.size()), bytes.size()) << c.hex;
    EXPECT_EQ(to_hex(buf, bytes.size()), c.hex);
    if (c.shortest) {
      EXPECT_EQ(osm_varint_get_size(c.value), bytes.size()) << c.hex;
      ASSERT_EQ(osm_varint_encode(c.value, buf, sizeof(buf)), bytes.size()) << c.hex;
      EXPECT_EQ(to_hex(buf, bytes.size()), c.hex);
    }
    uint64_t v = 0;
    EXPECT_EQ(osm_varint_get_len(bytes.data(), bytes.size()), bytes.size());
    ASSERT_EQ(osm_varint_decode(bytes.data(), bytes.size(), &v), bytes.size()) << c.hex;
    EXPECT_EQ(v, c.value) << c.hex;
  }
}

TEST(OsmVarint, RefusedEncodings) {
  uint8_t buf[8];
  EXPECT_EQ(osm_varint_encode_with_len(300, buf, sizeof(buf), 1), 0u);  // shorter than its shortest form
  // Only 1, 2, 4 and 8 are widths, so 3 and 0 are refused even though the value would fit in one
  // byte.
  EXPECT_EQ(osm_varint_encode_with_len(3, buf, sizeof(buf), 3), 0u);
  EXPECT_EQ(osm_varint_encode_with_len(3, buf, sizeof(buf), 0), 0u);
  // The first value that needs a 63rd bit has no encoding at any width.
  EXPECT_EQ(osm_varint_get_size(1ull << 62), 0u);
  EXPECT_EQ(osm_varint_encode(1ull << 62, buf, sizeof(buf)), 0u);
  for (size_t w : {1, 2, 4, 8}) EXPECT_EQ(osm_varint_encode_with_len(1ull << 62, buf, sizeof(buf), w), 0u);
  EXPECT_EQ(osm_varint_encode(16384, buf, 3), 0u);  // needs 4 bytes
  EXPECT_EQ(osm_varint_encode(5, nullptr, 8), 0u);
}

TEST(OsmVarint, ShortBuffersDecodeToZero) {
  // 0x80 announces four bytes but three are there.
  const uint8_t cut[] = {0x80, 0x00, 0x00};
  uint64_t v = 99;
  EXPECT_EQ(osm_varint_decode(cut, 3, &v), 0u);
  // A refused decode leaves the output as it was.
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(osm_varint_get_len(cut, 3), 0u);
  EXPECT_EQ(osm_varint_get_len(cut, 0), 0u);
  EXPECT_EQ(osm_varint_decode(cut, 0, &v), 0u);
  // 0xc0 announces eight bytes and the array holds seven.
  const uint8_t eight[] = {0xc0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(osm_varint_decode(eight, sizeof(eight), &v), 0u);
}

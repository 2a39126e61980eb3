/*
 * Compares the two byte formatters with exact expected text, including the limit of 1024 bytes,
 * short buffers and empty input. Both end the text with a zero byte, but their results differ when
 * the text is cut.
 */
#include "runtime/osm_hexdump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static std::vector<unsigned char> iota_bytes(size_t n) {
  std::vector<unsigned char> v(n);
  // Starting at 30 puts two control characters and the blank first; the dump shows these three as
  // dots.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i + 30);
  return v;
}

TEST(OsmHexdump, FullAndPartialLines) {
  auto bytes = iota_bytes(20);
  char buf[512];
  int n = osm_hexdump(buf, sizeof(buf), bytes.data(), bytes.size());
  const std::string want =
      "0000  1e 1f 20 21 22 23 24 25  26 27 28 29 2a 2b 2c 2d |...!\"#$%&'()*+,-|\n"
      "0010  2e 2f 30 31" + std::string(4 * 3 + 1 + 8 * 3, ' ') + " |./01" + std::string(12, ' ') + "|\n";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(n, static_cast<int>(want.size()));
}

TEST(OsmHexdump, AtMost1024BytesThenEllipsis) {
  auto bytes = iota_bytes(2000);
  std::vector<char> buf(16384);
  int n = osm_hexdump(buf.data(), buf.size(), bytes.data(), bytes.size());
  std::string out(buf.data());
  EXPECT_EQ(static_cast<size_t>(n), out.size());
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 65u);  // 64 lines of 16 bytes and "...\n"
  EXPECT_EQ(out.substr(out.size() - 4), "...\n");
  // 0x03f0 is 1008 = 63 * 16, the start of the last full line, and each line takes 74 characters
  // with its line break.
  EXPECT_EQ(out.find("03f0  "), 63u * 74u);
}

TEST(OsmHexdump, CutAtTheBufferEnd) {
  auto bytes = iota_bytes(64);
  char buf[40];
  // Returns the buffer size when cut, one more than the 39 characters stored.
  EXPECT_EQ(osm_hexdump(buf, sizeof(buf), bytes.data(), bytes.size()), 40);
  EXPECT_EQ(std::string(buf).size(), 39u);
  EXPECT_EQ(osm_hexdump(buf, sizeof(buf), bytes.data(), 0), 0);
  EXPECT_STREQ(buf, "");
}

TEST(OsmBytesToHex, UpperCaseDigitsAfterAnX) {
  const unsigned char bytes[] = {0x00, 0x1f, 0xa0, 0xff};
  char buf[2 * sizeof(bytes) + 2];
  EXPECT_EQ(osm_bytes_to_hex(buf, sizeof(buf), bytes, sizeof(bytes)), 9);
  EXPECT_STREQ(buf, "x001FA0FF");
  EXPECT_EQ(osm_bytes_to_hex(buf, sizeof(buf), bytes, 0), 1);
  EXPECT_STREQ(buf, "x");
  char small[6];  // room for two bytes only
  // Here the result counts the stored characters: the x and two whole bytes.
  EXPECT_EQ(osm_bytes_to_hex(small, sizeof(small), bytes, sizeof(bytes)), 5);
  EXPECT_STREQ(small, "x001F");
}

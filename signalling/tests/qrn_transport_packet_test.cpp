#include "signalling/qrn_transport_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

struct HdrCase {
  qrn_fixed_hdr_t hdr;
  const char* hex;
};

// Wire words of the packet kinds: plain 10-byte message, TCP media of 100
// bytes, a protected packet with a spec and sequence 0x1234, the largest fields.
const HdrCase kHeaders[] = {
    {{3, 1, 0, 12, 0, 0, 0}, "d00c0000"},
    {{3, 1, 0, 100, 1, 0, 0}, "d0648000"},
    {{3, 1, 1, 56 + 2 + 20 + 16, 0, 0, 0x1234}, "d85e1234"},
    {{3, 1, 1, 2047, 1, 1, 0x3fff}, "dfffffff"},
    {{0, 0, 0, 0, 0, 0, 0}, "00000000"},
};

TEST(FixedHeader, KnownWordsBothWays) {
  for (const auto& c : kHeaders) {
    uint8_t b[4];
    qrn_fixed_hdr_write(b, &c.hdr);
    EXPECT_EQ(HexOf(b, 4), c.hex);
    qrn_fixed_hdr_t back = qrn_fixed_hdr_read(b);
    EXPECT_EQ(back.signature, c.hdr.signature);
    EXPECT_EQ(back.version, c.hdr.version);
    EXPECT_EQ(back.spec, c.hdr.spec);
    EXPECT_EQ(back.length, c.hdr.length);
    EXPECT_EQ(back.media, c.hdr.media);
    EXPECT_EQ(back.reserved, c.hdr.reserved);
    EXPECT_EQ(back.sequence, c.hdr.sequence);
  }
}

TEST(FixedHeader, SignallingNeedsSignatureThreeVersionOne) {
  struct {
    uint8_t first;
    bool signalling;
  } cases[] = {{0xd0, true}, {0x90, false}, {0x50, false}, {0xc0, false}, {0xe0, false}, {0x80, false}};
  for (const auto& c : cases) {
    uint8_t b[4] = {c.first, 0, 0, 0};
    qrn_fixed_hdr_t h = qrn_fixed_hdr_read(b);
    EXPECT_EQ(qrn_fixed_hdr_is_signalling(&h), c.signalling) << std::hex << int(c.first);
  }
}

TEST(ChunkHeader, KnownWords) {
  struct {
    qrn_chunk_hdr_t hdr;
    const char* hex;
  } cases[] = {{{1, 0, 10}, "100a"}, {{2, 0, 10}, "200a"}, {{3, 1, 2047}, "3fff"}, {{5, 0, 0}, "5000"}};
  for (const auto& c : cases) {
    uint8_t b[2];
    qrn_chunk_hdr_write(b, &c.hdr);
    EXPECT_EQ(HexOf(b, 2), c.hex);
    qrn_chunk_hdr_t back = qrn_chunk_hdr_read(b);
    EXPECT_EQ(back.type, c.hdr.type);
    EXPECT_EQ(back.encrypted, c.hdr.encrypted);
    EXPECT_EQ(back.length, c.hdr.length);
  }
}

qrn_sec_spec_t SampleSpec() {
  qrn_sec_spec_t s{};
  s.kdf_type = 6;
  s.auth_type = 2;
  s.kdf_info = 0xbeef;
  for (int i = 0; i < 16; ++i) s.nonce[i] = static_cast<uint8_t>(i);
  s.pub_key[0] = 0x02;
  for (int i = 1; i < 33; ++i) s.pub_key[i] = static_cast<uint8_t>(0xa0 + i);
  return s;
}

TEST(SecSpec, LayoutAndRoundTrip) {
  qrn_sec_spec_t s = SampleSpec();
  std::vector<uint8_t> out(60, 0xee);
  ASSERT_EQ(qrn_transport_make_sec_spec(out.data(), out.size(), &s), 56);
  EXPECT_EQ(HexOf(out.data(), 4), "0602beef");
  EXPECT_EQ(HexOf(out.data() + 4, 16), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(out[20], 0x02);
  EXPECT_EQ(out[52], 0xa0 + 32);
  EXPECT_EQ(HexOf(out.data() + 53, 3), "000000");
  EXPECT_EQ(out[56], 0xee) << "nothing beyond the 56 bytes is written";

  out[53] = 0x11;  // the trailing bytes come back zero whatever arrived
  qrn_sec_spec_t back{};
  ASSERT_TRUE(qrn_transport_parse_sec_spec(out.data(), 56, &back));
  EXPECT_EQ(0, memcmp(&back, &s, sizeof(s)));
  EXPECT_FALSE(qrn_transport_parse_sec_spec(out.data(), 55, &back));
}

TEST(SecSpec, TooSmallAreaIsRefused) {
  LogCapture cap;
  qrn_sec_spec_t s = SampleSpec();
  uint8_t out[55];
  EXPECT_EQ(qrn_transport_make_sec_spec(out, sizeof(out), &s), -1);
  EXPECT_TRUE(cap.Has("QRN_TP", "cannot make sec-spec, out buffer size is too small(55 bytes)"));
}

TEST(SecSpec, SupportedTypesAndNames) {
  struct {
    uint8_t kdf, auth;
    bool ok;
  } cases[] = {{0, 2, false}, {1, 1, true}, {6, 3, true}, {7, 2, false}, {6, 0, false}, {6, 4, false}};
  for (const auto& c : cases) {
    qrn_sec_spec_t s{};
    s.kdf_type = c.kdf;
    s.auth_type = c.auth;
    EXPECT_EQ(qrn_sec_spec_is_supported(&s), c.ok) << int(c.kdf) << "/" << int(c.auth);
  }
  EXPECT_STREQ(qrn_kdf_type_get_name(6), "HKDF_HMAC_SHA512");
  EXPECT_STREQ(qrn_kdf_type_get_name(9), "kdf-undefined");
  EXPECT_STREQ(qrn_auth_type_get_name(3), "HMAC_SHA512");
  EXPECT_STREQ(qrn_auth_type_get_name(9), "hmac-undefined");
}

TEST(SecSpec, PrintShowsBase64OfNonceAndKey) {
  qrn_sec_spec_t s = SampleSpec();
  char text[512];
  qrn_transport_print_sec_spec(text, sizeof(text), &s);
  // base64 of bytes 00..0f, as python's base64 module gives it
  EXPECT_NE(std::string(text).find("\nKDF Type  : HKDF_HMAC_SHA512\nKDF Info  : 48879\nAuth Type : HMAC-SHA256\n"
                                   "Nonce     : AAECAwQFBgcICQoLDA0ODw==\nPublicKey : "),
            std::string::npos)
      << text;
}

struct Walked {
  std::vector<std::pair<int, std::string>> chunks;
};

void Visit(const qrn_chunk_hdr_t* h, const uint8_t* body, void* user) {
  static_cast<Walked*>(user)->chunks.emplace_back(h->type, std::string(reinterpret_cast<const char*>(body), h->length));
}

std::vector<uint8_t> Chunk(uint8_t type, const std::string& body) {
  std::vector<uint8_t> v(2);
  qrn_chunk_hdr_t h{type, 0, static_cast<uint16_t>(body.size())};
  qrn_chunk_hdr_write(v.data(), &h);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

TEST(ChunkWalk, UnknownTypeBetweenValidChunksIsSkipped) {
  LogCapture cap;
  std::vector<uint8_t> area = Chunk(1, "first");
  auto odd = Chunk(5, "zzz");
  auto second = Chunk(2, "second");
  area.insert(area.end(), odd.begin(), odd.end());
  area.insert(area.end(), second.begin(), second.end());
  Walked w;
  EXPECT_EQ(qrn_transport_walk_chunks("t", area.data(), area.size(), Visit, &w), 2);
  ASSERT_EQ(w.chunks.size(), 2u);
  EXPECT_EQ(w.chunks[0], std::make_pair(1, std::string("first")));
  EXPECT_EQ(w.chunks[1], std::make_pair(2, std::string("second")));
  EXPECT_TRUE(cap.HasPart("received packet with unknown chunk type(5)"));
}

TEST(ChunkWalk, FaultsStopTheWalk) {
  LogCapture cap;
  Walked w;
  // A packet with nothing after the header and spec.
  EXPECT_EQ(qrn_transport_walk_chunks("t", nullptr, 0, Visit, &w), -1);
  EXPECT_TRUE(cap.Has("QRN_TP", "transport[t] cannot process quarn receive. size(0) left_size(0) < sizeof(qrn_chunk_hdr_t)"));
  // A length beyond the bytes left: the valid chunk before it is delivered.
  std::vector<uint8_t> area = Chunk(1, "ok");
  area.push_back(0x10);
  area.push_back(0x09);
  area.push_back('x');
  EXPECT_EQ(qrn_transport_walk_chunks("t", area.data(), area.size(), Visit, &w), -1);
  ASSERT_EQ(w.chunks.size(), 1u);
  EXPECT_TRUE(cap.Has("QRN_TP", "transport[t] cannot process quarn receive. invalid hdr.length(9), size=7, left_size=3"));
  // One stray byte after the last chunk.
  area = Chunk(3, "x");
  area.push_back(0);
  EXPECT_EQ(qrn_transport_walk_chunks("t", area.data(), area.size(), Visit, &w), -1);
  EXPECT_EQ(w.chunks.size(), 2u);
}

}  // namespace

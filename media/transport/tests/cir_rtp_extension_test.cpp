#include "media/transport/cir_rtp_extension.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/cir_rtp.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Block(const cir_rtp_extension_t& ext) {
  const size_t len = (static_cast<size_t>(ext.buf[2] << 8 | ext.buf[3]) + 1) * 4;
  return Bytes(ext.buf, ext.buf + len);
}

std::unique_ptr<uint8_t[]> Exact(const Bytes& b) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[b.empty() ? 1 : b.size()]);
  if (!b.empty()) memcpy(p.get(), b.data(), b.size());
  return p;
}

cir_rtp_extension_t Quarn() {
  cir_rtp_extension_t ext;
  cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
  return ext;
}

}  // namespace

TEST(RtpExtKinds, InitWritesProfileAndNamesPrint) {
  struct Case {
    int type;
    uint8_t b0, b1;
    const char* name;
  } const cases[] = {
      {CIR_RTP_EXTENSION_TYPE_UNKNOWN, 0, 0, "UNKNOWN"},
      {CIR_RTP_EXTENSION_TYPE_QUARN, 0x02, 0x00, "QUARN"},
      {CIR_RTP_EXTENSION_TYPE_1BYTE, 0xBE, 0xDE, "1BYTE"},
      {CIR_RTP_EXTENSION_TYPE_2BYTE, 0x10, 0x00, "2BYTE"},
  };
  for (const auto& c : cases) {
    cir_rtp_extension_t ext;
    memset(&ext, 0xEE, sizeof(ext));
    ASSERT_TRUE(cir_rtp_extension_init(&ext, c.type));
    EXPECT_EQ(ext.type, c.type);
    EXPECT_EQ(ext.buf[0], c.b0);
    EXPECT_EQ(ext.buf[1], c.b1);
    EXPECT_EQ(ext.buf[2], 0);
    EXPECT_EQ(ext.buf[3], 0);
    EXPECT_EQ(ext.pad_flag, 0);
    EXPECT_STREQ(cir_rtp_extension_type_to_str(c.type), c.name);
  }
  EXPECT_STREQ(cir_rtp_extension_type_to_str(4), "undef-rtp-extension-type");
  EXPECT_STREQ(cir_rtp_extension_type_to_str(-1), "undef-rtp-extension-type");
}

TEST(RtpExtKinds, KindOfReceivedBlock) {
  LogCapture cap;
  struct Case {
    uint8_t b0, b1;
    int type;
  } const cases[] = {
      {0x02, 0x00, CIR_RTP_EXTENSION_TYPE_QUARN},   {0x02, 0x7F, CIR_RTP_EXTENSION_TYPE_QUARN},
      {0x10, 0x00, CIR_RTP_EXTENSION_TYPE_2BYTE},   {0x00, 0x00, CIR_RTP_EXTENSION_TYPE_QUARN},
      {0x77, 0x00, CIR_RTP_EXTENSION_TYPE_QUARN},   {0xBE, 0xDE, CIR_RTP_EXTENSION_TYPE_1BYTE},
      {0x10, 0x01, CIR_RTP_EXTENSION_TYPE_UNKNOWN}, {0xBE, 0xDF, CIR_RTP_EXTENSION_TYPE_UNKNOWN},
  };
  for (const auto& c : cases) {
    const uint8_t blk[4] = {c.b0, c.b1, 0, 0};
    EXPECT_EQ(cir_rtp_extension_helper_get_type(blk), c.type) << int(c.b0) << " " << int(c.b1);
  }
  EXPECT_TRUE(cap.Has("rtpext", "Invalid Rtp Extension Type 0x10 0x01"));
}

TEST(RtpExtElemHdr, DecodeTable) {
  LogCapture cap;
  struct Case {
    int type;
    Bytes bytes;
    bool ok;
    uint8_t id, byte_len, pad;
  } const cases[] = {
      {CIR_RTP_EXTENSION_TYPE_QUARN, {0x05, 0x02, 1, 2, 3, 4}, true, 5, 6, 0},
      {CIR_RTP_EXTENSION_TYPE_QUARN, {0, 0, 0x05, 0x00}, true, 5, 2, 2},
      {CIR_RTP_EXTENSION_TYPE_QUARN, {0x05, 0x03, 1, 2, 3, 4}, false, 0, 0, 0},  // runs past
      {CIR_RTP_EXTENSION_TYPE_QUARN, {0, 0, 0x05}, false, 0, 0, 0},              // header cut
      {CIR_RTP_EXTENSION_TYPE_QUARN, {0, 0, 0}, true, 0, 0, 3},                  // only padding
      {CIR_RTP_EXTENSION_TYPE_1BYTE, {0x51, 0xAA, 0xBB}, true, 5, 3, 0},
      {CIR_RTP_EXTENSION_TYPE_1BYTE, {0, 0xE0, 0x01}, true, 14, 2, 1},
      {CIR_RTP_EXTENSION_TYPE_1BYTE, {0x5F, 1, 2}, false, 0, 0, 0},
      {CIR_RTP_EXTENSION_TYPE_2BYTE, {0x07, 0x03, 1, 2, 3}, true, 7, 5, 0},
      {CIR_RTP_EXTENSION_TYPE_2BYTE, {0x07, 0x00}, true, 7, 2, 0},
      {CIR_RTP_EXTENSION_TYPE_2BYTE, {0x07}, false, 0, 0, 0},
      {CIR_RTP_EXTENSION_TYPE_UNKNOWN, {0x07, 0x00}, false, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const auto& c = cases[i];
    auto exact = Exact(c.bytes);
    cir_rtp_xtn_elem_hdr_t h{};
    ASSERT_EQ(cir_rtp_extension_elem_hdr_decode(c.type, exact.get(), static_cast<uint32_t>(c.bytes.size()), &h), c.ok)
        << i;
    if (c.ok) {
      EXPECT_EQ(h.id, c.id) << i;
      EXPECT_EQ(h.byte_len, c.byte_len) << i;
      EXPECT_EQ(h.pad, c.pad) << i;
    }
  }
  EXPECT_TRUE(cap.HasPart("Invalid rtp xtn elem ptr(padding(0 bytes) 0x05 0x03 ...) ptr_len(6) hdr_len(2)"));
}

TEST(RtpExtElemHdr, EncodeTable) {
  LogCapture cap;
  struct Case {
    int type;
    uint32_t data_len;
    uint32_t size;
    int result;
    Bytes bytes;
  } const cases[] = {
      {CIR_RTP_EXTENSION_TYPE_QUARN, 3, 2, 6, {0x09, 0x02}}, {CIR_RTP_EXTENSION_TYPE_QUARN, 0, 2, 2, {0x09, 0x00}},
      {CIR_RTP_EXTENSION_TYPE_2BYTE, 5, 2, 7, {0x09, 0x05}}, {CIR_RTP_EXTENSION_TYPE_1BYTE, 2, 1, 3, {0x91}},
      {CIR_RTP_EXTENSION_TYPE_1BYTE, 15, 1, 16, {0x9E}},     {CIR_RTP_EXTENSION_TYPE_1BYTE, 16, 1, 0, {}},
      {CIR_RTP_EXTENSION_TYPE_1BYTE, 0, 1, 0, {}},           {CIR_RTP_EXTENSION_TYPE_QUARN, 3, 1, 0, {}},
      {CIR_RTP_EXTENSION_TYPE_2BYTE, 256, 2, 0, {}},         {7, 1, 2, 0, {}},
  };
  for (const auto& c : cases) {
    uint8_t buf[2] = {0xEE, 0xEE};
    EXPECT_EQ(cir_rtp_extension_elem_hdr_encode(c.type, 9, c.data_len, buf, c.size), c.result)
        << c.type << " " << c.data_len;
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(buf[i], c.bytes[i]);
  }
  const char* fn = "cir_rtp_extension_elem_hdr_encode";
  EXPECT_TRUE(HasAssert(cap, fn, "The length of element is invalid (16)"));
  EXPECT_TRUE(HasAssert(cap, fn, "The length of element is invalid (0)"));
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid buffer"));
  EXPECT_TRUE(cap.Has("rtpext", "Invalid extension type"));
}

TEST(RtpExtAdd, QuarnOddElementGetsPaddingThatTheNextOneReplaces) {
  cir_rtp_extension_t ext;
  memset(&ext, 0, sizeof(ext));  // kind 0: the first add sets it up
  // Element of 3 data bytes: header says 2 units (byte length 6), 5 bytes given.
  const uint8_t e1[5] = {0x07, 0x02, 0xA1, 0xA2, 0xA3};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, e1, 5, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_EQ(ext.type, CIR_RTP_EXTENSION_TYPE_QUARN);
  EXPECT_EQ(Block(ext), (Bytes{0x02, 0x00, 0x00, 0x02, 0x07, 0x02, 0xA1, 0xA2, 0xA3, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ext.pad_flag, 1);

  const uint8_t e2[4] = {0x08, 0x01, 0xB1, 0xB2};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, e2, 4, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_EQ(Block(ext),
            (Bytes{0x02, 0x00, 0x00, 0x03, 0x07, 0x02, 0xA1, 0xA2, 0xA3, 0x00, 0x08, 0x01, 0xB1, 0xB2, 0x00, 0x00}));
  EXPECT_EQ(ext.pad_flag, 1);

  const uint8_t e3[2] = {0x09, 0x00};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, e3, 2, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_EQ(Block(ext).size(), 16u);
  EXPECT_EQ(ext.buf[14], 0x09);
  EXPECT_EQ(ext.pad_flag, 0);

  cir_rtp_xtn_elem_hdr_t h;
  const uint8_t* p = cir_rtp_extension_get_elem(&ext, 8, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, ext.buf + 10);
  EXPECT_EQ(h.byte_len, 4);
  EXPECT_EQ(cir_rtp_extension_get_elem(&ext, 9, &h), ext.buf + 14);
}

TEST(RtpExtAdd, OneByteElementPadsWithZeros) {
  cir_rtp_extension_t ext;
  cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_1BYTE);
  const uint8_t e[3] = {0x31, 0xC1, 0xC2};                                            // id 3, 2 data bytes
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, e, 3, CIR_RTP_EXTENSION_TYPE_QUARN));  // kind of the object holds
  EXPECT_EQ(Block(ext), (Bytes{0xBE, 0xDE, 0x00, 0x01, 0x31, 0xC1, 0xC2, 0x00}));
  EXPECT_EQ(ext.pad_flag, 0);
}

TEST(RtpExtAdd, RefusalsKeepTheBlock) {
  LogCapture cap;
  cir_rtp_extension_t ext;
  cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_2BYTE);
  // One element of 150 data bytes: 4 + 152 = 156 bytes.
  Bytes big = {0x05, 150};
  big.resize(152, 0x5A);
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, big.data(), 152, CIR_RTP_EXTENSION_TYPE_2BYTE));
  ASSERT_EQ(Block(ext).size(), 156u);
  const cir_rtp_extension_t before = ext;

  const uint8_t five[5] = {0x06, 3, 1, 2, 3};  // would make 161 bytes
  EXPECT_FALSE(cir_rtp_extension_add_elem(&ext, five, 5, CIR_RTP_EXTENSION_TYPE_2BYTE));
  EXPECT_TRUE(
      cap.Has("rtpext", "Failed to add rtp extension id=6(over max rtp extension length curr_len(156), elem_len(5))"));
  EXPECT_EQ(0, memcmp(&before, &ext, sizeof(ext)));

  const uint8_t mismatch[4] = {0x06, 5, 1, 2};
  EXPECT_FALSE(cir_rtp_extension_add_elem(&ext, mismatch, 4, CIR_RTP_EXTENSION_TYPE_2BYTE));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_add_elem", "Not matched size (4,7)"));
  const uint8_t padded[4] = {0x00, 0x06, 0, 0};
  EXPECT_FALSE(cir_rtp_extension_add_elem(&ext, padded, 4, CIR_RTP_EXTENSION_TYPE_2BYTE));
  EXPECT_TRUE(cap.Has("rtpext", "Failed to decode element header to add element to extension"));
  EXPECT_EQ(0, memcmp(&before, &ext, sizeof(ext)));

  const uint8_t four[4] = {0x06, 2, 1, 2};  // exactly 160
  EXPECT_TRUE(cir_rtp_extension_add_elem(&ext, four, 4, CIR_RTP_EXTENSION_TYPE_2BYTE));
  EXPECT_EQ(Block(ext).size(), 160u);
  const uint8_t one[3] = {0x07, 1, 9};
  EXPECT_FALSE(cir_rtp_extension_add_elem(&ext, one, 3, CIR_RTP_EXTENSION_TYPE_2BYTE));

  // An object that is not set up refuses an unknown kind and stays unset.
  cir_rtp_extension_t empty;
  memset(&empty, 0, sizeof(empty));
  EXPECT_FALSE(cir_rtp_extension_add_elem(&empty, four, 4, 9));
  EXPECT_EQ(empty.type, CIR_RTP_EXTENSION_TYPE_UNKNOWN);

  // pad_flag with a last element that is not padding.
  cir_rtp_extension_t q = Quarn();
  const uint8_t e1[6] = {0x07, 2, 1, 2, 3, 4};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&q, e1, 6, CIR_RTP_EXTENSION_TYPE_QUARN));
  ASSERT_EQ(q.pad_flag, 1);
  q.buf[11] = 0x33;
  const cir_rtp_extension_t qb = q;
  EXPECT_FALSE(cir_rtp_extension_add_elem(&q, e1, 6, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_TRUE(
      HasAssert(cap, "cir_rtp_extension_add_elem", "Padding flag is true but the last element is not padding element"));
  EXPECT_EQ(0, memcmp(&qb, &q, sizeof(q)));
}

TEST(RtpExtSetLen, WordsFromBytes) {
  LogCapture cap;
  uint8_t blk[4] = {0x02, 0, 0xFF, 0xFF};
  EXPECT_EQ(cir_rtp_extension_set_len(blk, 12), 2);
  EXPECT_EQ(blk[2], 0);
  EXPECT_EQ(blk[3], 2);
  EXPECT_EQ(cir_rtp_extension_set_len(blk, 10), -1);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_set_len", "Invalid byte len(10)"));
  EXPECT_EQ(blk[3], 2);
}

TEST(RtpExtReceive, LengthWordLimitAndPadFlag) {
  LogCapture cap;
  // 39 words: 160 bytes, accepted.
  Bytes b39(160, 0);
  b39[0] = 0x02;
  b39[3] = 39;
  b39[4] = 0x05;
  b39[5] = 77;  // one element of 156 bytes
  for (size_t i = 6; i < 160; ++i) b39[i] = static_cast<uint8_t>(i);
  auto e39 = Exact(b39);
  cir_rtp_extension_t ext;
  ASSERT_TRUE(cir_rtp_extension_init_with_ptr(&ext, e39.get()));
  EXPECT_EQ(Block(ext), b39);
  EXPECT_EQ(ext.pad_flag, 0);

  // 40 words: 164 bytes, refused.
  Bytes b40(164, 0);
  b40[0] = 0x02;
  b40[3] = 40;
  auto e40 = Exact(b40);
  EXPECT_FALSE(cir_rtp_extension_init_with_ptr(&ext, e40.get()));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_init_with_ptr", "Invalid extension size (164)"));

  const uint8_t unknown[4] = {0xAB, 0xCD, 0, 0};
  EXPECT_FALSE(cir_rtp_extension_init_with_ptr(&ext, unknown));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_init_with_ptr", "Not supported extension type"));

  struct Case {
    Bytes blk;
    bool ok;
    uint8_t pad_flag;
  } const cases[] = {
      {{0x02, 0x00, 0, 2, 0x07, 0x02, 1, 2, 3, 0, 0, 0}, true, 1},     // ends with a padding element
      {{0x02, 0x00, 0, 1, 0x07, 0x01, 1, 2}, true, 0},                 // no padding
      {{0x02, 0x00, 0, 2, 0x07, 0x00, 0, 0, 0, 0, 0, 0}, true, 1},     // a longer zero run
      {{0x02, 0x00, 0, 1, 0x07, 0x05, 1, 2}, false, 0},                // element runs past the block
      {{0x02, 0x00, 0, 2, 0x07, 0x02, 1, 2, 3, 4, 0, 0x09}, true, 1},  // two undecodable bytes left
      {{0x02, 0x11, 0, 2, 0, 0, 0, 9, 0x07, 0x01, 1, 2}, true, 0},     // behind one transport word
      {{0xBE, 0xDE, 0, 1, 0x10, 0x55, 0, 0}, true, 0},                 // RFC 8285 kinds are not walked
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    auto blk = Exact(cases[i].blk);
    cir_rtp_extension_t x;
    ASSERT_EQ(cir_rtp_extension_init_with_ptr(&x, blk.get()), cases[i].ok) << i;
    if (cases[i].ok) {
      EXPECT_EQ(x.pad_flag, cases[i].pad_flag) << i;
      EXPECT_EQ(Block(x), cases[i].blk) << i;
    }
  }
  EXPECT_TRUE(cap.Has("rtpext", "Failed to decode Rtp Extension "));
}

TEST(RtpExtLookup, FindsElementsAndStopsAtPadding) {
  LogCapture cap;
  // QUARN block with one transport word whose bytes look like element 3.
  const Bytes q = {0x02, 0x11, 0, 4, 0x03, 0x01, 0xEE, 0xEE, 0x03, 0x01, 0xAA, 0xBB, 0x04, 0x00, 0, 0, 0, 0, 0, 0};
  auto qe = Exact(q);
  cir_rtp_xtn_elem_hdr_t h;
  EXPECT_EQ(cir_rtp_extension_helper_get_elem_ptr(qe.get(), 20, 3, &h), qe.get() + 8);
  EXPECT_EQ(h.byte_len, 4);
  EXPECT_EQ(cir_rtp_extension_helper_get_elem_ptr(qe.get(), 20, 4, &h), qe.get() + 12);
  cap.Clear();
  EXPECT_EQ(cir_rtp_extension_helper_get_elem_ptr(qe.get(), 20, 5, &h), nullptr);
  EXPECT_EQ(cap.Lines().size(), 0u);  // only zeros after the last element: no error
  EXPECT_EQ(cir_rtp_extension_helper_get_elem_ptr(qe.get(), 20, 0, &h), nullptr);

  const Bytes bad = {0x10, 0x00, 0, 1, 0x03, 0x09, 0, 0};
  auto be = Exact(bad);
  EXPECT_EQ(cir_rtp_extension_helper_get_elem_ptr(be.get(), 8, 3, &h), nullptr);
  EXPECT_TRUE(cap.Has("rtpext", "Failed to decode extension element header"));
  EXPECT_EQ(cir_rtp_extension_helper_get_elem_ptr(be.get(), 161, 3, &h), nullptr);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_helper_get_elem_ptr", "Too large extension (161)"));

  cir_rtp_extension_t unset;
  memset(&unset, 0, sizeof(unset));
  EXPECT_EQ(cir_rtp_extension_get_elem(&unset, 3, &h), nullptr);
}

TEST(RtpExtTransMethod, Validation) {
  LogCapture cap;
  struct Case {
    cir_rtp_trans_method_t tm;
    bool ok;
    const char* log;
  } const cases[] = {
      {{0, true, 1, false, 0, false, 0}, true, nullptr},
      {{0, false, 0, true, 1, false, 0}, false, "Invalid value. The on_demand does not need dst channel id"},
      {{0, false, 0, false, 0, true, 1}, false, "Invalid value. The on_demand does not need dst source id"},
      {{1, false, 0, false, 0, false, 0},
       false,
       "Invalid value. The channel_media or channel_xcast need dst channel id"},
      {{3, false, 0, true, 5, true, 1},
       false,
       "Invalid value. The channel_media or channel_xcast does not need dst source id"},
      {{3, true, 4, true, 5, false, 0}, true, nullptr},
      {{2, false, 0, true, 5, false, 0}, false, "Invalid value. The on_demand does not need dst channel id"},
      {{2, true, 1, false, 0, true, 7}, true, nullptr},
      {{4, false, 0, false, 0, false, 0}, false, "Invalid tm(4) value."},
  };
  for (const auto& c : cases) {
    cap.Clear();
    EXPECT_EQ(cir_rtp_extension_is_valid_trans_method(&c.tm), c.ok) << c.tm.tm;
    if (c.log) {
      EXPECT_TRUE(cap.Has("rtpext", c.log)) << c.log;
    }
  }
}

TEST(RtpExtTransMethod, SetKeepsElementsBehindNewWords) {
  LogCapture cap;
  cir_rtp_extension_t ext = Quarn();
  ext.buf[1] = 0x80;  // bit 7 belongs to nobody here and stays
  const uint8_t e1[5] = {0x07, 0x02, 0xA1, 0xA2, 0xA3};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, e1, 5, CIR_RTP_EXTENSION_TYPE_QUARN));

  cir_rtp_trans_method_t tm{1, true, 0x11223344, true, 0x55667788, false, 0};
  ASSERT_TRUE(cir_rtp_extension_set_trans_method(&ext, &tm));
  EXPECT_EQ(Block(ext), (Bytes{0x02, 0x80 | 0x20 | 0x10 | 2,
                               0x00, 0x04,
                               0x11, 0x22,
                               0x33, 0x44,
                               0x55, 0x66,
                               0x77, 0x88,
                               0x07, 0x02,
                               0xA1, 0xA2,
                               0xA3, 0x00,
                               0x00, 0x00}));
  EXPECT_EQ(ext.pad_flag, 1);
  cir_rtp_xtn_elem_hdr_t h;
  EXPECT_EQ(cir_rtp_extension_get_elem(&ext, 7, &h), ext.buf + 12);

  cir_rtp_trans_method_t back;
  ASSERT_TRUE(cir_rtp_extension_get_trans_method(&ext, &back));
  EXPECT_EQ(back.tm, 1u);
  EXPECT_TRUE(back.has_src_channel_id);
  EXPECT_EQ(back.src_channel_id, 0x11223344u);
  EXPECT_TRUE(back.has_dst_channel_id);
  EXPECT_EQ(back.dst_channel_id, 0x55667788u);
  EXPECT_FALSE(back.has_dst_src_id);

  // Replacing with method 2 and a destination source logs the old words.
  cir_rtp_trans_method_t od{2, false, 0, false, 0, true, 0xABCDEF01};
  ASSERT_TRUE(cir_rtp_extension_set_trans_method(&ext, &od));
  EXPECT_TRUE(cap.Has("rtpext", "src_channel_id is already exist, it will be removed, src_ch_id=287454020"));
  EXPECT_TRUE(cap.Has("rtpext", "dst_channel_id is already exist, it will be removed, dst_ch_id=1432778632"));
  EXPECT_EQ(Block(ext), (Bytes{0x02, 0x80 | 0x40 | 1, 0x00, 0x03, 0xAB, 0xCD, 0xEF, 0x01, 0x07, 0x02, 0xA1, 0xA2, 0xA3,
                               0x00, 0x00, 0x00}));
  EXPECT_EQ(ext.buf[16], 0);  // the old tail is cleared
  ASSERT_TRUE(cir_rtp_extension_get_trans_method(&ext, &back));
  EXPECT_EQ(back.tm, 2u);
  EXPECT_TRUE(back.has_dst_src_id);
  EXPECT_EQ(back.dst_src_id, 0xABCDEF01u);
  EXPECT_FALSE(back.has_src_channel_id);

  // Another element still goes over the padding element.
  const uint8_t e2[2] = {0x08, 0x00};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, e2, 2, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_EQ(Block(ext).size(), 16u);
  EXPECT_EQ(cir_rtp_extension_get_elem(&ext, 8, &h), ext.buf + 14);

  // Method 1 without a destination channel fails validation and changes nothing.
  const cir_rtp_extension_t before = ext;
  cir_rtp_trans_method_t bad{1, false, 0, false, 0, false, 0};
  EXPECT_FALSE(cir_rtp_extension_set_trans_method(&ext, &bad));
  EXPECT_EQ(0, memcmp(&before, &ext, sizeof(ext)));
}

TEST(RtpExtTransMethod, RefusalsAndUnsetObject) {
  LogCapture cap;
  cir_rtp_trans_method_t tm{0, true, 9, false, 0, false, 0};
  cir_rtp_extension_t ext;
  memset(&ext, 0, sizeof(ext));
  ASSERT_TRUE(cir_rtp_extension_set_trans_method(&ext, &tm));
  EXPECT_EQ(ext.type, CIR_RTP_EXTENSION_TYPE_QUARN);
  EXPECT_EQ(Block(ext), (Bytes{0x02, 0x11, 0x00, 0x01, 0, 0, 0, 9}));

  cir_rtp_extension_t one;
  cir_rtp_extension_init(&one, CIR_RTP_EXTENSION_TYPE_1BYTE);
  EXPECT_FALSE(cir_rtp_extension_set_trans_method(&one, &tm));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_set_trans_method", "Invalid extension type(1BYTE)"));
  cir_rtp_trans_method_t out;
  EXPECT_FALSE(cir_rtp_extension_get_trans_method(&one, &out));
  EXPECT_TRUE(cap.Has("rtpext", "Extension type(1BYTE) is not support transport method extension"));

  // A received block announcing more words than its method explains.
  cir_rtp_extension_t odd = Quarn();
  odd.buf[1] = 0x03;  // method 0, no source, 3 words
  cir_rtp_extension_set_len(odd.buf, 16);
  EXPECT_FALSE(cir_rtp_extension_set_trans_method(&odd, &tm));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_set_trans_method", "Wrong expected length(cd_len:12, expected:0)"));
  // ... or more words than the block holds.
  odd.buf[1] = 0x05;
  cir_rtp_extension_set_len(odd.buf, 8);
  EXPECT_FALSE(cir_rtp_extension_set_trans_method(&odd, &tm));
  EXPECT_TRUE(
      HasAssert(cap, "cir_rtp_extension_set_trans_method", "Wrong length for extension header(hdr_len:8,cd_len:20)"));

  // Method 1 needs one word.
  cir_rtp_extension_t m1 = Quarn();
  m1.buf[1] = 0x20;
  EXPECT_FALSE(cir_rtp_extension_get_trans_method(&m1, &out));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_get_trans_method", "Invalid cdwo(required:1, value:0)"));
  // A word announced but not inside the block.
  m1.buf[1] = 0x21;
  EXPECT_FALSE(cir_rtp_extension_get_trans_method(&m1, &out));

  // Words and elements together may not pass 160 bytes.
  cir_rtp_extension_t full = Quarn();
  Bytes big = {0x05, 77};
  big.resize(156, 1);
  ASSERT_TRUE(cir_rtp_extension_add_elem(&full, big.data(), 156, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_FALSE(cir_rtp_extension_set_trans_method(&full, &tm));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_extension_set_trans_method",
                        "Too long length to write (src_channel_id) [byte_len=4,element_len=156]"));
  EXPECT_EQ(full.buf[1], 0);
}

TEST(RtpExtCodecs, AliAndCvo) {
  LogCapture cap;
  uint8_t b[4];
  ASSERT_EQ(cir_rtp_xtn_elem_ali_encode(1, 0x85, 6, b, 4), 3);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{6, 1, 0x85, 0}));
  EXPECT_EQ(cir_rtp_xtn_elem_ali_encode(1, 5, 6, b, 3), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_xtn_elem_ali_encode", "Not enought buffer size(3)"));

  // The same bytes are a 2BYTE element and, with the zero byte, a QUARN one.
  for (int kind : {CIR_RTP_EXTENSION_TYPE_2BYTE, CIR_RTP_EXTENSION_TYPE_QUARN}) {
    cir_rtp_extension_t ext;
    cir_rtp_extension_init(&ext, kind);
    ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, b, 3, kind));
    cir_rtp_xtn_elem_hdr_t h;
    const uint8_t* p = cir_rtp_extension_get_elem(&ext, 6, &h);
    ASSERT_NE(p, nullptr);
    uint8_t v = 9, level = 0;
    EXPECT_EQ(cir_rtp_xtn_elem_ali_decode(p, h.byte_len, &v, &level, kind),
              kind == CIR_RTP_EXTENSION_TYPE_2BYTE ? 3 : 4);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(level, 5);
  }
  const uint8_t empty[2] = {6, 0};
  uint8_t v, level;
  EXPECT_EQ(cir_rtp_xtn_elem_ali_decode(empty, 2, &v, &level, CIR_RTP_EXTENSION_TYPE_2BYTE), 0);
  EXPECT_TRUE(cap.Has("rtpext", "Failed to decode header of audio level indicator extension"));

  ASSERT_EQ(cir_rtp_xtn_elem_cvo_encode(7, 4, b, 2), 2);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x40, 0x03}));
  EXPECT_EQ(cir_rtp_xtn_elem_cvo_encode(1, 4, b, 1), 0);
  const uint8_t cvo[3] = {0, 0x40, 0x02};
  uint8_t rot = 0;
  EXPECT_EQ(cir_rtp_xtn_elem_cvo_decode(cvo, 3, &rot, CIR_RTP_EXTENSION_TYPE_1BYTE), 3);
  EXPECT_EQ(rot, 2);
  EXPECT_EQ(cir_rtp_xtn_elem_cvo_decode(cvo, 2, &rot, CIR_RTP_EXTENSION_TYPE_1BYTE), 0);
  EXPECT_TRUE(cap.Has("rtpext", "Failed to decode header of coordination of video orientation extension"));
}

TEST(RtpExtCodecs, Sdes) {
  LogCapture cap;
  cir_rtp_xtn_elem_sdes_t s;
  const uint8_t one[4] = {0x52, 'r', 'i', 'd'};
  EXPECT_EQ(cir_rtp_xtn_elem_sdes_decode(one, 4, &s, CIR_RTP_EXTENSION_TYPE_1BYTE), 4);
  EXPECT_EQ(s.len, 3u);
  EXPECT_STREQ(s.text, "rid");

  Bytes two = {0x0C, 64};
  two.resize(66, 'x');
  EXPECT_EQ(cir_rtp_xtn_elem_sdes_decode(two.data(), 66, &s, CIR_RTP_EXTENSION_TYPE_2BYTE), 66);
  EXPECT_EQ(s.len, 64u);
  EXPECT_EQ(std::string(s.text), std::string(64, 'x'));
  two[1] = 65;
  two.push_back('y');
  EXPECT_EQ(cir_rtp_xtn_elem_sdes_decode(two.data(), 67, &s, CIR_RTP_EXTENSION_TYPE_2BYTE), 0);
  EXPECT_TRUE(cap.Has("rtpext", "Too long text item len:65"));
  EXPECT_EQ(cir_rtp_xtn_elem_sdes_decode(two.data(), 30, &s, CIR_RTP_EXTENSION_TYPE_2BYTE), 0);
  EXPECT_TRUE(cap.Has("rtpext", "Failed to decode header of sdes extension"));
}

TEST(RtpExtCodecs, Pld) {
  LogCapture cap;
  struct Case {
    Bytes bytes;
    int result;
    std::vector<uint64_t> values;
    const char* assert_msg;
  } const cases[] = {
      // 37, 15293, 494878333: 1 + 2 + 4 data bytes, one padding zero.
      {{0x03, 0x04, 0x25, 0x7B, 0xBD, 0x9D, 0x7F, 0x3E, 0x7D, 0x00}, 10, {37, 15293, 494878333}, nullptr},
      {{0x00, 0x00, 0x03, 0x04, 0xC2, 0x19, 0x7C, 0x5E, 0xFF, 0x14, 0xE8, 0x8C}, 12, {151288809941952652ull}, nullptr},
      {{0x03, 0x01, 0x25, 0x26}, 4, {37, 38}, nullptr},
      {{0x03, 0x02, 0x25, 0x00, 0x26, 0x00}, 0, {}, "Failed to decode pld"},  // zero before the end
      {{0x03, 0x01, 0x25, 0x7B}, 0, {}, "Failed to decode pld"},              // value runs past the element
      {{0x03, 0x03, 0x25, 0x26}, 0, {}, "Too short buffer size(4/need 8)"},   // element past the bytes
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const auto& c = cases[i];
    cap.Clear();
    auto exact = Exact(c.bytes);
    cir_rtp_xtn_elem_pld_t pld;
    ASSERT_EQ(cir_rtp_xtn_elem_pld_decode(exact.get(), static_cast<uint32_t>(c.bytes.size()), &pld), c.result) << i;
    if (c.result) {
      ASSERT_EQ(pld.cnt, c.values.size()) << i;
      for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(pld.val[k], c.values[k]) << i;
    } else {
      EXPECT_TRUE(HasAssert(cap, "cir_rtp_xtn_elem_pld_decode", c.assert_msg)) << i;
    }
  }
  const uint8_t zeros[4] = {};
  cir_rtp_xtn_elem_pld_t pld;
  EXPECT_EQ(cir_rtp_xtn_elem_pld_decode(zeros, 4, &pld), 0);
  EXPECT_TRUE(cap.Has("rtpext", "Failed to decode header of packet length description extension"));
}

TEST(RtpExtCodecs, VfdRoundTripAndRanges) {
  LogCapture cap;
  cir_rtp_xtn_elem_vfd_t vfd{};
  vfd.cnt = 2;
  vfd.entry[0] = {1, 1, 1, 7, 7, 3, 1, 1, 3, 200, 0xBEEF};
  vfd.entry[1] = {0, 0, 0, 2, 1, 1, 0, 0, 16, 5, 1};
  uint8_t out[30];
  ASSERT_EQ(cir_rtp_xtn_elem_vfd_encode(&vfd, out, sizeof(out)), 14);
  EXPECT_EQ(Bytes(out, out + 14), (Bytes{0x02, 0x06, 0xFF, 0x3E, 0x03, 200, 0xBE, 0xEF, 0x11, 0x10, 0x10, 5, 0, 1}));
  cir_rtp_xtn_elem_vfd_t back;
  ASSERT_EQ(cir_rtp_xtn_elem_vfd_decode(out, 14, &back), 14);
  ASSERT_EQ(back.cnt, 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(0, memcmp(&back.entry[i], &vfd.entry[i], sizeof(vfd.entry[i]))) << i;

  // Reserved bits 7-6 of byte 1 do not leak into the resolution class.
  out[3] = 0xF0;
  ASSERT_EQ(cir_rtp_xtn_elem_vfd_decode(out, 14, &back), 14);
  EXPECT_EQ(back.entry[0].res_x, 3);

  struct Case {
    uint8_t sid, tid, res_x;
    const char* msg;
  } const bad[] = {
      {8, 0, 0, "Spatial Layer ID exceed the range, sid: 8"},
      {0, 8, 0, "Temporal Layer ID exceed the range, tid: 8"},
      {0, 0, 4, "Invalid resolution class, res-x: 4"},
  };
  for (const auto& c : bad) {
    cir_rtp_xtn_elem_vfd_t one{};
    one.cnt = 1;
    one.entry[0].sid = c.sid;
    one.entry[0].tid = c.tid;
    one.entry[0].res_x = c.res_x;
    EXPECT_EQ(cir_rtp_xtn_elem_vfd_encode(&one, out, sizeof(out)), 0);
    EXPECT_TRUE(HasAssert(cap, "cir_rtp_xtn_elem_vfd_encode", c.msg)) << c.msg;
  }
  EXPECT_EQ(cir_rtp_xtn_elem_vfd_encode(&vfd, out, 13), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_xtn_elem_vfd_encode", "Not enought buffer size(13)"));

  // Data that is not whole entries fails the end check.
  const uint8_t partial[10] = {0x02, 0x04, 0x80, 0, 3, 1, 0, 1, 0xAA, 0xBB};
  EXPECT_EQ(cir_rtp_xtn_elem_vfd_decode(partial, 10, &back), 0);
  EXPECT_EQ(cir_rtp_xtn_elem_vfd_decode(out, 13, &back), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_xtn_elem_vfd_decode", "Too short buffer size(13/need 14)"));
}

TEST(RtpExtCodecs, VsdLayouts) {
  LogCapture cap;
  struct Case {
    cir_rtp_xtn_elem_vsd_t vsd;
    Bytes want;
  };
  cir_rtp_xtn_elem_vsd_t st4{};
  st4.st_cnt = 4;
  st4.st[0] = 2;
  st4.st[1] = 1;
  st4.st[2] = 0;
  st4.st[3] = 2;
  st4.st[4] = 3;  // beyond st_cnt: written as zero
  cir_rtp_xtn_elem_vsd_t st9{};
  st9.st_cnt = 9;
  for (int i = 0; i < 9; ++i) st9.st[i] = static_cast<uint8_t>(i % 3);
  cir_rtp_xtn_elem_vsd_t st2{};
  st2.st_cnt = 2;
  st2.st[0] = 1;
  st2.st[1] = 2;
  st2.has_max_level = 1;
  st2.max_level = 0xFF;
  st2.high_prio = 1;
  cir_rtp_xtn_elem_vsd_t lv{};
  lv.cnt_al_csrc = 15;
  for (int i = 0; i < 15; ++i) lv.al_csrc[i] = static_cast<uint8_t>(10 + i);
  Bytes lv_want = {0x01, 0x08, 0x20};
  for (int i = 0; i < 15; ++i) lv_want.push_back(static_cast<uint8_t>((10 + i) | (i < 14 ? 0x80 : 0)));
  const Case cases[] = {
      {st4, {0x01, 0x02, 0x80, 0xE4, 0x08, 0x00}},
      {st9, {0x01, 0x02, 0x80, 0xC6, 0x51, 0x86}},
      {st2, {0x01, 0x02, 0xD0, 0x58, 0x7F, 0x00}},
      {lv, lv_want},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    uint8_t out[64];
    memset(out, 0xEE, sizeof(out));
    const int n = cir_rtp_xtn_elem_vsd_encode(&cases[i].vsd, out, sizeof(out));
    ASSERT_EQ(n, static_cast<int>(cases[i].want.size())) << i;
    EXPECT_EQ(Bytes(out, out + n), cases[i].want) << i;
    cir_rtp_xtn_elem_vsd_t back;
    ASSERT_EQ(cir_rtp_xtn_elem_vsd_decode(out, static_cast<uint32_t>(n), &back), n) << i;
    EXPECT_EQ(back.st_cnt, cases[i].vsd.st_cnt) << i;
    for (uint32_t k = 0; k < back.st_cnt; ++k) EXPECT_EQ(back.st[k], cases[i].vsd.st[k]) << i;
    EXPECT_EQ(back.has_max_level, cases[i].vsd.has_max_level) << i;
    EXPECT_EQ(back.max_level, cases[i].vsd.max_level & 0x7F) << i;
    EXPECT_EQ(back.cnt_al_csrc, cases[i].vsd.cnt_al_csrc) << i;
    EXPECT_EQ(0, memcmp(back.al_csrc, cases[i].vsd.al_csrc, back.cnt_al_csrc)) << i;
    EXPECT_EQ(back.high_prio, cases[i].vsd.high_prio) << i;
  }
}

TEST(RtpExtCodecs, VsdRefusals) {
  LogCapture cap;
  cir_rtp_xtn_elem_vsd_t empty{};
  uint8_t out[64];
  EXPECT_EQ(cir_rtp_xtn_elem_vsd_encode(&empty, out, sizeof(out)), 0);
  EXPECT_TRUE(cap.Has("rtpext", "Invalid parameter for Voice Stream Description Extension"));
  cir_rtp_xtn_elem_vsd_t many{};
  many.st_cnt = 10;
  EXPECT_EQ(cir_rtp_xtn_elem_vsd_encode(&many, out, sizeof(out)), 0);
  EXPECT_TRUE(cap.Has("rtpext", "Invalid parameter for Voice Stream Description Element, st_cnt=10, cnt_al_csrc=0"));

  cir_rtp_xtn_elem_vsd_t st4{};
  st4.st_cnt = 4;
  EXPECT_EQ(cir_rtp_xtn_elem_vsd_encode(&st4, out, 5), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_xtn_elem_vsd_encode", "Not enough buffer size(5)"));

  // An odd data length in a buffer that ends at the data: the bytes written,
  // one short of the element, which adding completes with a zero.
  cir_rtp_xtn_elem_vsd_t prio{};
  prio.high_prio = 1;
  std::unique_ptr<uint8_t[]> three(new uint8_t[3]);
  ASSERT_EQ(cir_rtp_xtn_elem_vsd_encode(&prio, three.get(), 3), 3);
  cir_rtp_extension_t ext = Quarn();
  ASSERT_TRUE(cir_rtp_extension_add_elem(&ext, three.get(), 3, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_EQ(Block(ext), (Bytes{0x02, 0x00, 0x00, 0x01, 0x01, 0x01, 0x10, 0x00}));

  // A peer announcing more than 9 signal types.
  const uint8_t wide[8] = {0x01, 0x03, 0x80, 0xC0, 0x60, 0x00};
  cir_rtp_xtn_elem_vsd_t back;
  EXPECT_EQ(cir_rtp_xtn_elem_vsd_decode(wide, 8, &back), 0);
  // Cut short: signal types announced but missing.
  const uint8_t cut[4] = {0x01, 0x01, 0x80, 0xC0};
  EXPECT_EQ(cir_rtp_xtn_elem_vsd_decode(cut, 4, &back), 0);
}

// RFC 8285 blocks written into RTP packets, read by tshark's RTP dissector.
TEST(RtpExtTshark, RfcKindsDecodeAsRfc8285Elements) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  auto add_packet = [&](const cir_rtp_extension_t& ext) {
    const Bytes blk = Block(ext);
    Bytes pkt(12 + blk.size() + 4, 0x42);
    ASSERT_EQ(cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), 100, 0, 7, 8, 9, 0, nullptr, 1,
                                      blk.data(), static_cast<uint32_t>(blk.size())),
              static_cast<int>(12 + blk.size()));
    pcap.Add(pkt, cir_test::kRtpPort);
  };

  cir_rtp_extension_t one;
  cir_rtp_extension_init(&one, CIR_RTP_EXTENSION_TYPE_1BYTE);
  uint8_t e[20];
  ASSERT_EQ(cir_rtp_xtn_elem_cvo_encode(1, 3, e, sizeof(e)), 2);
  ASSERT_TRUE(cir_rtp_extension_add_elem(&one, e, 2, 0));
  const uint8_t rid[4] = {0x92, 'a', 'b', 'c'};  // id 9, 3 bytes
  ASSERT_TRUE(cir_rtp_extension_add_elem(&one, rid, 4, 0));
  add_packet(one);

  cir_rtp_extension_t two;
  cir_rtp_extension_init(&two, CIR_RTP_EXTENSION_TYPE_2BYTE);
  ASSERT_EQ(cir_rtp_xtn_elem_ali_encode(1, 42, 20, e, sizeof(e)), 3);
  ASSERT_TRUE(cir_rtp_extension_add_elem(&two, e, 3, 0));
  const uint8_t long_elem[19] = {200, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  ASSERT_TRUE(cir_rtp_extension_add_elem(&two, long_elem, 19, 0));
  add_packet(two);

  cir_rtp_extension_t q = Quarn();
  cir_rtp_trans_method_t tm{1, false, 0, true, 5, false, 0};
  ASSERT_TRUE(cir_rtp_extension_set_trans_method(&q, &tm));
  ASSERT_TRUE(cir_rtp_extension_add_elem(&q, e, 3, 0));
  add_packet(q);
  ASSERT_TRUE(pcap.Flush());

  auto lines = cir_test::TsharkFields(pcap, {"rtp.ext", "rtp.ext.profile", "rtp.ext.len", "rtp.ext.rfc5285.id",
                                             "rtp.ext.rfc5285.len", "rtp.ext.rfc5285.data"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1|0xbede|2|3,9|1,3|01,616263");
  EXPECT_EQ(lines[1], "1|0x1000|6|20,200|1,17|aa,0102030405060708090a0b0c0d0e0f1011");
  EXPECT_EQ(lines[2], "1|0x0221|2|||");
}

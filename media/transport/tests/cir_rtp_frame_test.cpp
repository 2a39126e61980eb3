// RTP frames: frames over received packets, the descriptor they fill,
// packetizing with the alignment move, depacketizing and the lengths.
#include "media/transport/cir_rtp_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "media/transport/cir_fci.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An RTP packet with `cc` CSRCs, an optional block (profile, words of data
// 0x10, 0x11, ...), then `payload` bytes of 0xAA.
Bytes MakeRtp(int cc, uint16_t profile, uint16_t ext_words, size_t payload, uint16_t seq = 0x1234,
              uint32_t ts = 0x00001000) {
  // Profile 0 stands for "no block", so a packet with an extension block of profile 0 can't be
  // built here, and ext_words is then ignored.
  const bool x = profile != 0;
  // The first byte holds version 2 in the top two bits, the extension bit 0x10 and the CSRC count
  // in the low four, so cc must stay below 16 or it spills into the extension bit. Two CSRCs with
  // a block give 0x92. The second byte sets the marker over type 96, which is why the tests expect
  // marker 1.
  Bytes b = {static_cast<uint8_t>(0x80 | (x ? 0x10 : 0) | cc),
             0x80 | 96,
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),
             static_cast<uint8_t>(ts >> 24),
             static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8),
             static_cast<uint8_t>(ts),
             0xCA,
             0xFE,
             0xBA,
             0xBE};
  // CSRC i carries the value i + 1 in network byte order, so a lost or swapped entry shows in the
  // descriptor.
  for (int i = 0; i < cc; ++i) {
    const uint8_t csrc[4] = {0, 0, 0, static_cast<uint8_t>(i + 1)};
    b.insert(b.end(), csrc, csrc + 4);
  }
  if (x) {
    // The length field counts 32-bit words of data and leaves out these four header bytes:
    // ext_words = 2 adds 12 bytes to the packet.
    const uint8_t head[4] = {static_cast<uint8_t>(profile >> 8), static_cast<uint8_t>(profile),
                             static_cast<uint8_t>(ext_words >> 8), static_cast<uint8_t>(ext_words)};
    b.insert(b.end(), head, head + 4);
    for (int i = 0; i < 4 * ext_words; ++i) b.push_back(static_cast<uint8_t>(0x10 + i));
  }
  b.insert(b.end(), payload, 0xAA);
  return b;
}

class RtpFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = cir_frame_zone_create(nullptr, "rtp_frm_test", 5, 0, 2); }
  // Each test must release its frames before it ends. The count is read first because the zone's
  // reference is given up right after.
  void TearDown() override {
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  // A frame without buffer over `mem`, whose packet starts `room` bytes in
  // with `payload` bytes of payload.
  cir_frame_t* OverMemory(uint8_t* mem, uint32_t size, uint32_t room, uint32_t payload) {
    // Size 0 leaves the frame without a buffer of its own. It then points into `mem`, which must
    // outlive it.
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "t");
    EXPECT_TRUE(cir_frame_set_buf_with_offset(f, mem, size));
    // The room is first declared as packet head and then stripped by moving the head right. That
    // leaves `room` free bytes in front of the packet, which packetizing can take back for a
    // header.
    cir_frame_set_pkt_layout(f, room, payload);
    EXPECT_EQ(room, cir_frame_move_pkt_head_right(f, room));
    return f;
  }
  cir_frame_zone_t* zone_ = nullptr;
};

TEST_F(RtpFrameTest, SmallestPacketGivesOneBytePayloadAndTwelveBytesAreRefused) {
  LogCapture cap(4);
  Bytes pkt = MakeRtp(0, 0, 0, 1);
  ASSERT_EQ(13u, pkt.size());
  // The last argument is the received ECN value, found again as rx_ecn below. The frame points
  // into pkt, so the vector has to stay alive and unresized until the release.
  cir_frame_t* f = cir_rtp_frame_create(zone_, pkt.data(), 13, 2);
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("rtp_frame", f->obj.label);
  EXPECT_EQ(12u, cir_frame_get_pkt_head_len(f));
  EXPECT_EQ(1u, cir_frame_get_payload_len(f));
  EXPECT_EQ(pkt.data(), cir_frame_get_pkt(f));  // no copy
  EXPECT_FALSE(cir_frame_has_pool_buffer(f));
  const cir_frame_desc_t* d = cir_frame_get_desc(f);
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_UNKNOWN), d->media_type);
  EXPECT_TRUE(d->format & CIR_FRAME_FMT_RTP);
  EXPECT_EQ(0xCAFEBABEu, d->rtp_desc.sender_ssrc);
  EXPECT_EQ(0xCAFEBABEu, d->rtp_desc.ssrc);
  EXPECT_EQ(96, d->rtp_desc.pt);
  EXPECT_EQ(1, d->rtp_desc.marker);
  EXPECT_EQ(0x1234, d->rtp_desc.seq);
  EXPECT_EQ(0x1234, d->rtp_desc.xseq);  // not yet extended
  EXPECT_EQ(0x1000u, d->rtp_desc.ts);
  EXPECT_EQ(0x1000, d->rtp_desc.xts);
  EXPECT_EQ(2u, d->rtp_desc.rx_ecn);
  EXPECT_EQ(12, cir_rtp_frame_get_hdr_len(f));
  cir_frame_release(f, nullptr, "t");

  // The length argument decides, not the vector, which still holds 13 bytes: a header with no
  // payload byte after it is refused.
  EXPECT_EQ(nullptr, cir_rtp_frame_create(zone_, pkt.data(), 12, 0));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_frame_make_desc_from_pkt_ecn", "The length of packet is too short(12byte)"));
  cir_frame_t* g = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "t");
  // A length of 20 passes the size check, so the null pointer alone causes the refusal. The assert
  // carries the name of the _ecn variant because the plain call goes through it.
  EXPECT_FALSE(cir_rtp_frame_make_desc_from_pkt(g, nullptr, 20));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_frame_make_desc_from_pkt_ecn", "cannot desc rtp pkt, pkt is null"));
  EXPECT_EQ(-1, g->desc.rtp_desc.xseq);  // untouched
  cir_frame_release(g, nullptr, "t");
}

TEST_F(RtpFrameTest, CsrcsAndExtensionBlockFillTheDescriptor) {
  // Two CSRCs and a one-byte-kind block of 2 words (a 4-byte element and padding).
  Bytes pkt = MakeRtp(2, 0xBEDE, 2, 5);
  // Offset 24 is the first data byte: 12 fixed, 8 of CSRCs, 4 of block header. In the one-byte
  // kind the high nibble is the id and the low nibble the length minus one, so 0x33 is id 3 with 4
  // bytes, at offsets 25 to 28.
  pkt[12 + 8 + 4] = 0x33;  // element id 3, 4 bytes
  // Without these zeros the filler 0x15 would read as element id 1 with 6 bytes, running past the
  // end of the block.
  pkt[12 + 8 + 9] = 0;     // padding
  pkt[12 + 8 + 10] = 0;
  pkt[12 + 8 + 11] = 0;
  cir_frame_t* f = cir_rtp_frame_create(zone_, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
  ASSERT_NE(nullptr, f);
  const cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  EXPECT_EQ(2u, r.cc);
  EXPECT_EQ(1u, r.csrc[0]);
  EXPECT_EQ(2u, r.csrc[1]);
  EXPECT_EQ(1, r.x);
  EXPECT_EQ(CIR_RTP_EXTENSION_TYPE_1BYTE, r.ext.type);
  // The kept bytes include the block's own 4-byte header, hence 12 for two words.
  EXPECT_EQ(0, memcmp(r.ext.buf, pkt.data() + 20, 12));
  EXPECT_EQ(32, cir_rtp_frame_get_hdr_len(f));
  EXPECT_EQ(32u, cir_frame_get_pkt_head_len(f));
  EXPECT_EQ(5u, cir_frame_get_payload_len(f));
  cir_frame_release(f, nullptr, "t");
}

// A block the block object cannot take (another profile, or longer than it
// holds) still gives the header's real length, so that the payload is never
// read as starting inside the block.
TEST_F(RtpFrameTest, ForeignBlocksKeepTheHeaderLength) {
  LogCapture cap(4);
  struct Case {
    uint16_t profile;
    uint16_t words;
  } const cases[] = {{0x1234, 3}, {0xBEDE, 60}};
  for (const auto& c : cases) {
    Bytes pkt = MakeRtp(1, c.profile, c.words, 7);
    // Fixed header, one CSRC, block header, then the data: 32 bytes for 3 words and 260 for 60.
    const int hdr = 12 + 4 + 4 + 4 * c.words;
    cir_frame_t* f = cir_rtp_frame_create(zone_, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
    ASSERT_NE(nullptr, f) << c.profile;
    EXPECT_EQ(static_cast<uint32_t>(hdr), cir_frame_get_pkt_head_len(f));
    EXPECT_EQ(hdr, cir_rtp_frame_get_hdr_len(f)) << c.profile;
    EXPECT_EQ(7u, cir_frame_get_payload_len(f));
    // The block's bytes are kept as far as the block object holds them.
    const cir_rtp_extension_t& ext = f->desc.rtp_desc.ext;
    EXPECT_EQ(c.profile == 0x1234 ? CIR_RTP_EXTENSION_TYPE_UNKNOWN : CIR_RTP_EXTENSION_TYPE_1BYTE, ext.type);
    // The cap keeps the comparison inside ext.buf, as the 60-word block takes 244 bytes with its
    // header.
    const size_t kept = std::min<size_t>(4 + 4 * c.words, CIR_RTP_EXTENSION_MAX_LEN);
    EXPECT_EQ(0, memcmp(ext.buf, pkt.data() + 16, kept)) << c.profile;
    cir_frame_release(f, nullptr, "t");
  }
}

TEST_F(RtpFrameTest, FeedbackPacketGivesItsTypeAndLeavesTheNumbers) {
  LogCapture cap(4);
  uint8_t pkt[64];
  const int len = cir_fci_make_scp_hdr(pkt, 0x55667788, 0x0A0B0C0D, 0x11, 2, 0);
  ASSERT_GT(len, 12);
  cir_frame_t* f = cir_rtp_frame_create(zone_, pkt, static_cast<uint32_t>(len), 1);
  ASSERT_NE(nullptr, f);
  const cir_frame_desc_t* d = cir_frame_get_desc(f);
  // For feedback the whole second byte is the type. Split as in a media packet, 206 would read as
  // marker 1 and type 78.
  EXPECT_EQ(206, d->rtp_desc.pt);
  EXPECT_TRUE(d->format & CIR_FRAME_FMT_RTP);
  EXPECT_EQ(0x55667788u, d->rtp_desc.sender_ssrc);
  // A feedback header has no sequence number or timestamp, so both extended values keep the -1 of
  // a fresh frame.
  EXPECT_EQ(-1, d->rtp_desc.xseq);
  EXPECT_EQ(-1, d->rtp_desc.xts);
  EXPECT_EQ(1u, d->rtp_desc.rx_ecn);
  EXPECT_EQ(12u, cir_frame_get_pkt_head_len(f));
  EXPECT_EQ(static_cast<uint32_t>(len - 12), cir_frame_get_payload_len(f));
  bool logged = false;
  for (const auto& l : cap.Lines())
    logged |=
        l.tag == "RTP-FRM" && l.level == OSM_LOG_INFO && l.text.rfind("make frame desc from fbm[pt:206, ", 0) == 0;
  EXPECT_TRUE(logged);
  cir_frame_release(f, nullptr, "t");
}

TEST_F(RtpFrameTest, UnparsablePacketIsDumpedAndRefused) {
  LogCapture cap(4);
  Bytes pkt = MakeRtp(3, 0, 0, 0);
  // 20 bytes pass the shortest-length check, but three CSRCs need 24, so the refusal comes from
  // parsing.
  pkt.resize(20);  // declares 3 CSRCs, holds 2
  EXPECT_EQ(nullptr, cir_rtp_frame_create(zone_, pkt.data(), 20, 0));
  bool dumped = false;
  for (const auto& l : cap.Entries())
    dumped |= l.tag == "RTP-FRM" && l.text.rfind("Failed to parse pkt:\n", 0) == 0;
  EXPECT_TRUE(dumped);
}

TEST_F(RtpFrameTest, PacketizeMovesTheHeaderInAndAlignsTheStart) {
  LogCapture cap(4);
  // The alignment fixes the address remainders that the moves below depend on.
  alignas(16) uint8_t mem[64];
  for (int i = 0; i < 64; ++i) mem[i] = static_cast<uint8_t>(i);
  // Payload at 4k + 2 (mem + 14) with 14 bytes of head room.
  cir_frame_t* f = OverMemory(mem, sizeof(mem), 14, 10);
  ASSERT_EQ(2u, reinterpret_cast<uintptr_t>(cir_frame_get_pkt(f)) % 4);
  // A 12-byte header would start at mem + 2, so the packet shifts two bytes left to mem and the
  // payload goes from mem + 14 to mem + 12. The result is the total, 12 + 10.
  EXPECT_EQ(22, cir_rtp_frame_packetize(f, 12, 10));
  EXPECT_EQ(mem, cir_frame_get_pkt(f));  // 4k - 12
  EXPECT_EQ(12u, cir_frame_get_pkt_head_len(f));
  EXPECT_EQ(10u, cir_frame_get_payload_len(f));
  // Each byte was filled with its own offset, so 14 + i proves that the content survived the
  // shift.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(14 + i, cir_frame_get_payload(f)[i]);  // payload moved with it
  cir_frame_release(f, nullptr, "t");

  // 13 bytes of head room: one byte left after the header, two needed.
  for (int i = 0; i < 64; ++i) mem[i] = static_cast<uint8_t>(i);
  // The buffer begins at mem + 1 and the header would start at mem + 2, while alignment needs mem
  // itself.
  cir_frame_t* g = OverMemory(mem + 1, sizeof(mem) - 1, 13, 10);
  ASSERT_EQ(mem + 14, cir_frame_get_pkt(g));
  EXPECT_EQ(-1, cir_rtp_frame_packetize(g, 12, 10));
  EXPECT_TRUE(cap.Has("RTP-FRM", "Failed to align pkt head (align=2)"));
  cir_frame_release(g, nullptr, "t");

  // Too little head room for the header itself.
  cir_frame_t* h = OverMemory(mem, sizeof(mem), 8, 10);
  EXPECT_EQ(-1, cir_rtp_frame_packetize(h, 12, 10));
  EXPECT_TRUE(cap.Has("RTP-FRM", "Failed to move pkt head (offset=8)"));
  // A header shorter than the fixed 12 bytes is refused by the parameter check, with an assert
  // instead of the head-room message.
  EXPECT_EQ(-1, cir_rtp_frame_packetize(h, 11, 10));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_frame_packetize", "Invalid rtp_hdr_len(11)"));
  cir_frame_release(h, nullptr, "t");
}

TEST_F(RtpFrameTest, PacketizePooledFrameThenDepacketize) {
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100, "t");
  memset(cir_frame_get_payload(f), 0x5A, 100);
  cir_frame_set_payload_len(f, 100);
  uint8_t* payload = cir_frame_get_payload(f);
  EXPECT_EQ(116, cir_rtp_frame_packetize(f, 16, 100));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(cir_frame_get_pkt(f)) % 4);
  // A 16-byte header keeps the payload's 4-byte alignment, so the payload pointer stays the same.
  EXPECT_EQ(payload, cir_frame_get_payload(f));  // an aligned start needs no move
  cir_rtp_frame_depacketize(f);
  EXPECT_EQ(0u, cir_frame_get_pkt_head_len(f));
  EXPECT_EQ(100u, cir_frame_get_payload_len(f));
  EXPECT_EQ(payload, cir_frame_get_pkt(f));
  cir_rtp_frame_depacketize(f);  // no head: nothing changes
  EXPECT_EQ(payload, cir_frame_get_pkt(f));
  EXPECT_EQ(100u, cir_frame_get_payload_len(f));
  cir_frame_release(f, nullptr, "t");
}

TEST_F(RtpFrameTest, SetPacketLengths) {
  LogCapture cap(5);
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100, "t");
  // The return value is the header length, not the packet's total of 42.
  EXPECT_EQ(12, cir_rtp_frame_set_pkt_len(f, 12, 30));
  EXPECT_EQ(42u, cir_frame_get_pkt_len(f));
  // The new header replaces the old one: the head becomes 16, not 28.
  EXPECT_EQ(16, cir_rtp_frame_set_pkt_len(f, 16, 20));
  EXPECT_TRUE(cap.Has("RTP-FRM", "The frame already has header[12], it will be removed"));
  EXPECT_EQ(-1, cir_rtp_frame_set_pkt_len(f, -1, 20));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_frame_set_pkt_len", "Invalid parameter (hdr_len:-1, payload_len:20)"));
  // The refused call left the lengths of the previous one in place.
  EXPECT_EQ(16u, cir_frame_get_pkt_head_len(f));
  EXPECT_EQ(20u, cir_frame_get_payload_len(f));
  EXPECT_EQ(0u, cir_frame_get_pkt_head_len(nullptr));
  cir_frame_release(f, nullptr, "t");
}

}  // namespace

/*
 * Builds RTCP feedback messages with the FCI writers, compares them byte for byte with hand-worked
 * layouts, then feeds them to the matching parsers. Multi-byte fields are in network order, while
 * the 16-bit feedback elements and the control command heads are little-endian. Sizes are tested
 * on both sides of the limit, and many refusals are also checked through the text they log, which
 * a LogCapture created at the start of the test collects. The last two tests work across message
 * types: one runs the parsers over truncated messages, the other compares the common headers with
 * what tshark reads.
 */
#include "media/transport/cir_fci.h"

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

// The allocation ends at the last copied byte, so a parser given 13 bytes of a 16-byte message has
// no 14th byte to read unnoticed. A length of zero still gets one byte, which keeps the pointer
// non-null and lets the copy be skipped.
std::unique_ptr<uint8_t[]> Exact(const uint8_t* b, size_t len) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[len ? len : 1]);
  if (len) memcpy(p.get(), b, len);
  return p;
}

// A buffer of `n` bytes filled with a marker, so that skipped bytes show.
Bytes Dirty(size_t n) { return Bytes(n, 0xEE); }

}  // namespace

// A name belongs to the pair of packet type and FMT, not to the FMT alone: 16 is RTPFB_FMT_RTTRS
// under 205, PSFB_FMT_PEI under 206 and undefined under 200.
TEST(FciNames, FormatTable) {
  struct Case {
    uint8_t pt, fmt;
    const char* name;
  } const cases[] = {
      {205, 5, "RTPFB_FMT_RRR"},       {205, 9, "RTPFB_FMT_CCFS_FB"},    {205, 10, "RTPFB_FMT_CCFS_FBI"},
      {205, 11, "RTPFB_FMT_CCFS_FB2"}, {205, 12, "RTPFB_FMT_CCFS_CTRL"}, {205, 15, "RTPFB_FMT_RTTRQ"},
      {205, 16, "RTPFB_FMT_RTTRS"},    {205, 17, "RTPFB_FMT_PRETXR"},    {205, 31, "RTPFB_FMT_MAX"},
      {206, 16, "PSFB_FMT_PEI"},       {206, 31, "PSFB_FMT_MAX"},        {205, 1, "undef-fmt-id"},
      {206, 5, "undef-fmt-id"},        {200, 16, "undef-fmt-id"},
  };
  for (const auto& c : cases) EXPECT_STREQ(cir_fci_fmt_to_str(c.pt, c.fmt), c.name) << int(c.pt) << "/" << int(c.fmt);
  // Four bytes of common RTCP header plus two 4-byte SSRCs; the FCI sizes in the tests below start
  // from this 12.
  EXPECT_EQ(cir_rtcp_fb_get_hdr_len(), 12);
}

TEST(FciCommon, HeaderWriters) {
  uint8_t b[12];
  // The third argument is the padding bit and the last two are the FMT and the FCI size in 32-bit
  // words: 12 + 3 * 4 = 24 bytes. The first byte is version 2, padding bit and FMT 9, so 0xA9, and
  // the length field is 24 / 4 - 1 = 5.
  EXPECT_EQ(cir_rtcp_fb_make_hdr(b, 205, 1, 0x01020304, 0x05060708, 9, 3), 24);
  EXPECT_EQ(Bytes(b, b + 12), (Bytes{0xA9, 205, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8}));
  // This variant takes the FCI size in bytes and works out the padding itself: 12 + 6 = 18 is
  // rounded up to 20 and the padding bit is set, giving 0xA3 for FMT 3. With 8 bytes the total is
  // already 20, so the bit stays clear and the byte is 0x83.
  EXPECT_EQ(cir_rtcp_fb_make_hdr_with_len(b, 206, 1, 2, 3, 6), 20);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xA3, 206, 0, 4}));
  EXPECT_EQ(cir_rtcp_fb_make_hdr_with_len(b, 205, 1, 2, 3, 8), 20);
  EXPECT_EQ(b[0], 0x83);
}

// The FCI is a 2-byte count followed by 2 bytes per number. Three numbers give 12 + 2 + 6 = 20 and
// no padding; two give 18, so two zero bytes and the padding bit are added and 0x85 becomes 0xA5.
TEST(FciRrr, LengthAndPaddingBit) {
  const uint16_t seqs[3] = {0x0102, 0xFFFE, 7};
  Bytes b = Dirty(40);
  ASSERT_EQ(cir_fci_make_rrr(b.data(), b.size(), 0xA, 0xB, seqs, 3), 20);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 20),
            (Bytes{0x85, 205, 0, 4, 0, 0, 0, 0xA, 0, 0, 0, 0xB, 0, 3, 0x01, 0x02, 0xFF, 0xFE, 0, 7}));
  b = Dirty(40);
  ASSERT_EQ(cir_fci_make_rrr(b.data(), b.size(), 0xA, 0xB, seqs, 2), 20);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 20),
            (Bytes{0xA5, 205, 0, 4, 0, 0, 0, 0xA, 0, 0, 0, 0xB, 0, 2, 0x01, 0x02, 0xFF, 0xFE, 0, 0}));
  // The marker right after the message survives, so the writer touches nothing past the length it
  // returns.
  EXPECT_EQ(b[20], 0xEE);
}

TEST(FciRrr, WriterRefusals) {
  LogCapture cap;
  const uint16_t seqs[2] = {1, 2};
  uint8_t b[32];
  const char* fn = "cir_fci_make_rrr";
  EXPECT_EQ(cir_fci_make_rrr(nullptr, 32, 0, 0, seqs, 2), 0);
  EXPECT_EQ(cir_fci_make_rrr(b, 0, 0, 0, seqs, 2), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param: scp buffer or size is wrong"));
  EXPECT_EQ(cir_fci_make_rrr(b, 32, 0, 0, nullptr, 2), 0);
  EXPECT_EQ(cir_fci_make_rrr(b, 32, 0, 0, seqs, 0), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param: seq array or count is wrong"));
  // Two numbers need 20 bytes with their padding; 18 are not enough.
  std::unique_ptr<uint8_t[]> b18(new uint8_t[18]);
  EXPECT_EQ(cir_fci_make_rrr(b18.get(), 18, 0, 0, seqs, 2), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Buffer is insufficient, scp_buf_size=18, msg_len=20, seq_cnt=2"));
  // One number fills 12 + 2 + 2 = 16 bytes exactly, so a buffer of just that size must be
  // accepted.
  std::unique_ptr<uint8_t[]> b16(new uint8_t[16]);
  EXPECT_EQ(cir_fci_make_rrr(b16.get(), 16, 0, 0, seqs, 1), 16);
}

// The parser stores at most the given capacity but reports the count of the message, so after a
// successful parse seq_cnt can exceed the array. A caller has to limit its own loop to the
// capacity, as the loop to 4 does here.
TEST(FciRrr, ParseKeepsCapacityAndReportsCount) {
  LogCapture cap;
  uint16_t seqs[10];
  for (int i = 0; i < 10; ++i) seqs[i] = static_cast<uint16_t>(100 + i);
  uint8_t msg[64];
  const int len = cir_fci_make_rrr(msg, sizeof(msg), 1, 2, seqs, 10);
  ASSERT_EQ(len, 36);
  auto exact = Exact(msg, static_cast<size_t>(len));
  uint16_t got[4] = {};
  cir_fci_rrr_t rrr{0, got};
  ASSERT_TRUE(cir_fci_parse_rrr(exact.get(), len, &rrr, 4));
  EXPECT_EQ(rrr.seq_cnt, 10u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], 100 + i);
  int skipped = 0;
  // Searching from position 0 makes rfind a prefix test, and its bool result adds 0 or 1. The
  // parser logs one line per dropped number, here 104 to 109.
  for (const auto& l : cap.Lines()) skipped += l.text.rfind("Out seq array is insufficient, ", 0) == 0;
  EXPECT_EQ(skipped, 6);
  EXPECT_TRUE(cap.Has("fci", "Out seq array is insufficient, 109 is skipped"));

  // A count beyond the message's length is limited to what it holds.
  msg[13] = 200;
  uint16_t all[300];
  cir_fci_rrr_t big{0, all};
  ASSERT_TRUE(cir_fci_parse_rrr(exact.get(), len, &big, 300));  // the exact copy still says 10
  // Byte 13 is the low half of the count, so this copy, taken after the edit, claims 200 numbers,
  // while the earlier copy still claims 10. The limit comes from the bytes present, so the two
  // padding bytes are counted as an eleventh number.
  auto lying = Exact(msg, static_cast<size_t>(len));
  ASSERT_TRUE(cir_fci_parse_rrr(lying.get(), len, &big, 300));
  EXPECT_EQ(big.seq_cnt, 11u);  // (36 - 14) / 2
}

TEST(FciRrr, ParseRefusals) {
  LogCapture cap;
  const uint16_t seqs[1] = {5};
  uint8_t msg[16];
  ASSERT_EQ(cir_fci_make_rrr(msg, sizeof(msg), 1, 2, seqs, 1), 16);
  uint16_t got[2];
  cir_fci_rrr_t rrr{0, got};
  const char* fn = "cir_fci_parse_rrr";
  EXPECT_FALSE(cir_fci_parse_rrr(nullptr, 16, &rrr, 2));
  EXPECT_FALSE(cir_fci_parse_rrr(msg, 0, &rrr, 2));
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param: scp msg or size is wrong"));
  EXPECT_FALSE(cir_fci_parse_rrr(msg, 16, nullptr, 2));
  EXPECT_FALSE(cir_fci_parse_rrr(msg, 16, &rrr, 0));
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param: rrr_out or max_seq_cnt is wrong"));
  // The count occupies bytes 12 and 13, so 14 is the shortest length that can be parsed.
  for (int len : {12, 13}) {
    auto e = Exact(msg, static_cast<size_t>(len));
    EXPECT_FALSE(cir_fci_parse_rrr(e.get(), len, &rrr, 2));
    EXPECT_TRUE(HasAssert(cap, fn, "Invalid msg len, len:" + std::to_string(len)));
  }
  msg[1] = 206;
  EXPECT_FALSE(cir_fci_parse_rrr(msg, 16, &rrr, 2));
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid pt, pt:206"));
  // The packet type is put back before the FMT is changed, so that the next refusal can only come
  // from the FMT.
  msg[1] = 205;
  msg[0] = 0x86;
  EXPECT_FALSE(cir_fci_parse_rrr(msg, 16, &rrr, 2));
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid fmt, fmt:6"));
  // 14 bytes: a count and no numbers.
  msg[0] = 0x85;
  // The count still says 1, but (14 - 14) / 2 leaves room for none, so the parse succeeds with a
  // count of 0.
  auto e14 = Exact(msg, 14);
  ASSERT_TRUE(cir_fci_parse_rrr(e14.get(), 14, &rrr, 2));
  EXPECT_EQ(rrr.seq_cnt, 0u);
}

TEST(FciCcfsFb, ElementsBlocksAndWalk) {
  // Received 100 ms before the report with ECN 2: 805, stored 25 03.
  uint8_t el[2];
  uint8_t* p = el;
  // An element is the received bit, the ECN shifted by 1 and the time offset shifted by 3: 1 + 4 +
  // 800 = 805, or 0x0325. The cursor is passed by address and moved on by two bytes, so calls can
  // follow each other without any arithmetic.
  cir_fci_make_ccfs_fb_pkt_element(&p, 1, 2, 100);
  EXPECT_EQ(p, el + 2);
  EXPECT_EQ(el[0], 0x25);
  EXPECT_EQ(el[1], 0x03);
  // A block is 8 bytes of header plus 2 per packet, rounded up to a multiple of 4: three packets
  // need 14 and take 16, the same as four.
  EXPECT_EQ(cir_fci_ccfs_fb_report_block_len(3), 16);
  EXPECT_EQ(cir_fci_ccfs_fb_report_block_len(4), 16);
  EXPECT_EQ(cir_fci_ccfs_fb_report_block_len(0), 8);

  // Assemble a message: two blocks of 3 and 2 packets.
  Bytes msg = Dirty(64);
  uint8_t* rb = nullptr;
  // The report fields take bytes 12 to 19. The first 12 bytes are left for
  // cir_fci_make_ccfs_fb_rtcp_hdr, which has to come last because its length field depends on the
  // finished size.
  ASSERT_EQ(cir_fci_make_ccfs_fb_hdr(msg.data(), 0x01020304, 77, 40, &rb), 20);
  ASSERT_EQ(rb, msg.data() + 20);
  uint8_t* e = nullptr;
  uint8_t* next = nullptr;
  // The block writer hands out two cursors: e for the elements and next for the following block.
  // After three elements e stands at offset 14, on the padding, while next is at 16, so the next
  // block must start from next and not from e.
  ASSERT_EQ(cir_fci_make_ccfs_fb_report_block(rb, 0xAABBCCDD, 3, 1002, &e, &next), 16);
  cir_fci_make_ccfs_fb_pkt_element(&e, 1, 0, 10);
  cir_fci_make_ccfs_fb_pkt_element(&e, 0, 3, 99);  // not received: all zeros
  // 8191 is the largest offset that fits in the 13 bits left: 8191 * 8 + 2 + 1 = 0xFFFB, stored as
  // FB FF.
  cir_fci_make_ccfs_fb_pkt_element(&e, 1, 1, 8191);
  ASSERT_EQ(cir_fci_make_ccfs_fb_report_block(next, 0x11, 2, 7, &e, &next), 12);
  cir_fci_make_ccfs_fb_pkt_element(&e, 1, 0, 1);
  cir_fci_make_ccfs_fb_pkt_element(&e, 1, 0, 2);
  const uint32_t total = static_cast<uint32_t>(next - msg.data());
  ASSERT_EQ(total, 48u);
  ASSERT_EQ(cir_fci_make_ccfs_fb_rtcp_hdr(msg.data(), 5, 6, total), 48);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 4), (Bytes{0x89, 205, 0, 11}));
  EXPECT_EQ(Bytes(msg.begin() + 20, msg.begin() + 36),
            (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0, 3, 0x03, 0xEA, 0x51, 0, 0, 0, 0xFB, 0xFF, 0, 0}));

  auto exact = Exact(msg.data(), total);
  // The remaining size is both input and output: each successful parse takes off what it consumed,
  // so it goes 48, 28, 12, 0. A refused parse leaves it as it was, which the check with 10 bytes
  // further down relies on.
  size_t remain = total;
  cir_fci_ccfs_fb_hdr_t hdr;
  ASSERT_TRUE(cir_fci_parse_ccfs_fb_hdr(exact.get(), &remain, &hdr));
  EXPECT_EQ(hdr.report_time, 0x01020304u);
  EXPECT_EQ(hdr.fbm_seq, 77);
  EXPECT_EQ(hdr.period, 40);
  EXPECT_EQ(remain, 28u);
  const uint8_t* at = hdr.first_rb;
  struct Want {
    uint32_t ssrc;
    uint16_t seq;
    std::vector<uint16_t> elems;
  } const want[] = {{0xAABBCCDD, 1002, {81, 0, 0xFFFB}}, {0x11, 7, {9, 17}}};
  for (const auto& w : want) {
    cir_fci_ccfs_rb_t block;
    const uint8_t* nb = nullptr;
    ASSERT_TRUE(cir_fci_parse_ccfs_fb_report_block(at, &remain, &block, &nb));
    EXPECT_EQ(block.ssrc, w.ssrc);
    EXPECT_EQ(block.seq, w.seq);
    ASSERT_EQ(block.pkt_cnt, w.elems.size());
    for (size_t i = 0; i < w.elems.size(); ++i) {
      uint16_t v = 0;
      ASSERT_TRUE(cir_fci_ccfs_fb_get_pkt_element(&block, static_cast<uint32_t>(i), &v));
      EXPECT_EQ(v, w.elems[i]);
    }
    uint16_t v;
    // Valid indexes end at pkt_cnt - 1, so the count itself is refused.
    EXPECT_FALSE(cir_fci_ccfs_fb_get_pkt_element(&block, block.pkt_cnt, &v));
    at = nb;
  }
  EXPECT_EQ(remain, 0u);
  cir_fci_ccfs_rb_t block;
  EXPECT_FALSE(cir_fci_parse_ccfs_fb_report_block(at, &remain, &block, nullptr));

  // A block whose count runs past the message is refused.
  remain = 10;
  // Ten bytes hold the 8-byte block header, but its count of 3 calls for a block of 16.
  EXPECT_FALSE(cir_fci_parse_ccfs_fb_report_block(exact.get() + 20, &remain, &block, nullptr));
  EXPECT_EQ(remain, 10u);
  // Header: wrong FMT or fewer than 20 bytes.
  remain = 19;
  EXPECT_FALSE(cir_fci_parse_ccfs_fb_hdr(exact.get(), &remain, &hdr));
  msg[0] = 0x8A;
  // The size is restored to the full 48 so that only the FMT, now 10, can cause the refusal.
  remain = total;
  EXPECT_FALSE(cir_fci_parse_ccfs_fb_hdr(msg.data(), &remain, &hdr));
}

// The 2-byte interval brings the message to 14 bytes, and two zero bytes with the padding bit make
// it 16. The parser needs only the first 14, so a message without its padding is still read, but
// 13 bytes cut into the interval.
TEST(FciCcfsFbi, SixteenBytesWithPaddingBit) {
  Bytes b = Dirty(16);
  ASSERT_EQ(cir_fci_make_ccfs_fbi(b.data(), 1, 2, 250), 16);
  EXPECT_EQ(b, (Bytes{0xAA, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 250, 0, 0}));
  uint16_t intv = 0;
  auto e14 = Exact(b.data(), 14);
  EXPECT_TRUE(cir_fci_parse_ccfs_fbi(e14.get(), 14, &intv));
  EXPECT_EQ(intv, 250);
  EXPECT_FALSE(cir_fci_parse_ccfs_fbi(e14.get(), 13, &intv));
  b[0] = 0xA9;
  EXPECT_FALSE(cir_fci_parse_ccfs_fbi(b.data(), 16, &intv));
}

// An element takes one byte or two, depending on its content. A lost packet and small non-negative
// deltas such as 37 take one; 64, a negative delta or ECN 3 take two. In the long form the first
// byte carries the upper four bits of the magnitude and a sign bit, and the second byte the rest:
// 300 is 0x12C, so 0x16 0x2C with ECN 3.
TEST(FciCcfsFb2, PacketElementTable) {
  LogCapture cap;
  struct Case {
    uint8_t lost;
    uint8_t ecn;
    int32_t delta;
    Bytes bytes;
  } const cases[] = {
      {1, 0, 0, {0x01}},         {0, 0, 5, {0x50}},
      {0, 1, 37, {0x54}},        {0, 0, -1, {0x0A, 0x01}},
      {0, 3, 300, {0x16, 0x2C}}, {0, 0, 5000, {0xF2, 0xFF}},
      {0, 3, 5, {0x06, 0x05}},   {0, 0, 64, {0x02, 0x40}},
      {0, 0, 0, {0x00}},         {0, 0, INT32_MIN, {0xFA, 0xFF}},
  };
  // Magnitudes are capped at 4095, so 5000 becomes F2 FF. INT32_MIN becomes FA FF, the same value
  // with the sign bit; it is a case of its own because its magnitude does not fit in an int32_t.
  for (const auto& c : cases) {
    uint8_t b[2] = {0xEE, 0xEE};
    ASSERT_EQ(cir_fci_make_ccfs_pkt_element(b, 2, c.lost, c.ecn, c.delta), static_cast<int>(c.bytes.size())) << c.delta;
    EXPECT_EQ(Bytes(b, b + c.bytes.size()), c.bytes) << c.delta;
  }
  EXPECT_TRUE(cap.Has("fci", "delta is exceeded, delta=5000"));
  uint8_t b[2];
  // The space needed depends on the delta: 300 takes two bytes and is refused with one, while 3
  // still fits.
  EXPECT_EQ(cir_fci_make_ccfs_pkt_element(b, 1, 0, 0, 300), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_fci_make_ccfs_pkt_element", "Invalid param, buff_size is insufficient, len:1"));
  EXPECT_EQ(cir_fci_make_ccfs_pkt_element(b, 1, 0, 0, 3), 1);
  EXPECT_EQ(cir_fci_make_ccfs_pkt_element(nullptr, 2, 1, 0, 0), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_fci_make_ccfs_pkt_element", "Invalid param, buff is null"));
}

TEST(FciCcfsFb2, WriteAndWalk) {
  LogCapture cap;
  uint8_t e1[16];
  int n1 = 0;
  // The return value is the number of bytes written, so it moves the write position and shrinks
  // the space left. The three elements take 1 + 1 + 2 = 4 bytes.
  n1 += cir_fci_make_ccfs_pkt_element(e1 + n1, sizeof(e1) - n1, 0, 0, 5);
  n1 += cir_fci_make_ccfs_pkt_element(e1 + n1, sizeof(e1) - n1, 1, 0, 0);
  n1 += cir_fci_make_ccfs_pkt_element(e1 + n1, sizeof(e1) - n1, 0, 3, 300);
  ASSERT_EQ(n1, 4);
  uint8_t e2[8];
  const int n2 = cir_fci_make_ccfs_pkt_element(e2, sizeof(e2), 0, 0, -1);
  // A block states its packet count and its element bytes separately, because the element size
  // varies: 3 packets in 4 bytes, then 1 packet in 2 bytes.
  const cir_fci_ccfs_report_block_t rbs[2] = {{0x0A0B0C0D, 3, 500, e1, 4},
                                              {0x22, 1, 65535, e2, static_cast<uint32_t>(n2)}};
  Bytes msg = Dirty(64);
  const int len = cir_fci_make_ccfs_feedback2(msg.data(), msg.size(), 7, 8, 123456, 9, 20, rbs, 2);
  // 20 bytes of headers, 8 + 4 for the first block and 8 + 2 rounded up to 12 for the second make
  // 44. That rounding belongs to the block, so the padding bit stays clear and the first byte is
  // 0x8B.
  ASSERT_EQ(len, 44);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 4), (Bytes{0x8B, 205, 0, 10}));
  EXPECT_EQ(Bytes(msg.begin() + 20, msg.begin() + 44),
            (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0, 3, 0x01, 0xF4, 0x50, 0x01, 0x16, 0x2C,  //
                   0,    0,    0,    0x22, 0, 1, 0xFF, 0xFF, 0x0A, 0x01, 0,    0}));

  auto exact = Exact(msg.data(), static_cast<size_t>(len));
  cir_fci_ccfs_fb_hdr_t hdr;
  ASSERT_EQ(cir_fci_parse_ccfs_feedback2_hdr(exact.get(), static_cast<size_t>(len), &hdr), 20);
  EXPECT_EQ(hdr.report_time, 123456u);
  EXPECT_EQ(hdr.fbm_seq, 9);
  EXPECT_EQ(hdr.period, 20);
  size_t pos = 20;
  // A two-byte element comes back with its first byte in the low half, so 16 2C reads as 0x2C16; a
  // one-byte element leaves the high half zero.
  const std::vector<uint16_t> want[2] = {{0x50, 0x01, 0x2C16}, {0x010A}};
  for (int i = 0; i < 2; ++i) {
    cir_fci_ccfs_rb_t rb;
    // This call consumes only the 8-byte block header. The elements are parsed separately, with
    // the packet count from the header telling how many to read.
    ASSERT_EQ(cir_fci_parse_ccfs_report_block(exact.get() + pos, static_cast<size_t>(len) - pos, &rb), 8);
    EXPECT_EQ(rb.ssrc, rbs[i].ssrc);
    EXPECT_EQ(rb.seq, rbs[i].start_seq);
    ASSERT_EQ(rb.pkt_cnt, want[i].size());
    pos += 8;
    uint16_t got[4];
    const int step =
        cir_fci_parse_ccfs_pkt_elements(exact.get() + pos, static_cast<size_t>(len) - pos, got, rb.pkt_cnt);
    // The step includes the padding of the block: the second one has 2 element bytes and still
    // moves on by 4, which puts the position on the end of the message.
    ASSERT_EQ(step, 4);
    for (size_t k = 0; k < want[i].size(); ++k) EXPECT_EQ(got[k], want[i][k]);
    pos += static_cast<size_t>(step);
  }
  EXPECT_EQ(pos, static_cast<size_t>(len));

  // Elements that run past the bytes, or whose block padding is cut off.
  uint16_t got[4];
  const char* fn = "cir_fci_parse_ccfs_pkt_elements";
  // Three bytes hold 50, 01 and 16, but the third element is a long one and needs a fourth. At
  // offset 40 the single element is complete in 2 bytes, yet the call fails because the step of 4
  // would pass the end.
  EXPECT_EQ(cir_fci_parse_ccfs_pkt_elements(exact.get() + 28, 3, got, 3), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "buff_len is insufficient, idx=2, buff_len=3, read_len=4"));
  EXPECT_EQ(cir_fci_parse_ccfs_pkt_elements(exact.get() + 40, 2, got, 1), 0);
  EXPECT_EQ(cir_fci_parse_ccfs_pkt_elements(exact.get() + 28, 0, got, 1), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, buff_len is insufficient"));
  EXPECT_EQ(cir_fci_parse_ccfs_pkt_elements(exact.get() + 28, 4, got, 0), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, pkt_elems_out_size is insufficient"));
  cir_fci_ccfs_rb_t rb;
  EXPECT_EQ(cir_fci_parse_ccfs_report_block(exact.get() + 40, 4, &rb), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_fci_parse_ccfs_report_block", "SCP has invalid hdr(insufficient): 4"));
}

TEST(FciCcfsFb2, Refusals) {
  LogCapture cap;
  const uint8_t el[1] = {0x01};
  const cir_fci_ccfs_report_block_t rb = {1, 1, 1, el, 1};
  Bytes b(64);
  const char* fn = "cir_fci_make_ccfs_feedback2";
  EXPECT_EQ(cir_fci_make_ccfs_feedback2(nullptr, 64, 0, 0, 0, 0, 0, &rb, 1), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, scp_buff is null"));
  EXPECT_EQ(cir_fci_make_ccfs_feedback2(b.data(), 12, 0, 0, 0, 0, 0, &rb, 1), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, scp buff is insufficient, size:12"));
  std::unique_ptr<uint8_t[]> b16(new uint8_t[16]);
  EXPECT_EQ(cir_fci_make_ccfs_feedback2(b16.get(), 16, 0, 0, 0, 0, 0, &rb, 1), 0);
  EXPECT_EQ(cir_fci_make_ccfs_feedback2(b.data(), 64, 0, 0, 0, 0, 0, nullptr, 1), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, report_blocks is null"));
  EXPECT_EQ(cir_fci_make_ccfs_feedback2(b.data(), 64, 0, 0, 0, 0, 0, &rb, 0), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, report_blocks_cnt:0"));
  std::unique_ptr<uint8_t[]> b31(new uint8_t[31]);
  // One element byte makes a block of 8 + 1, rounded up to 12, so the message needs 20 + 12 = 32:
  // 31 bytes are refused and 32 are just enough.
  EXPECT_EQ(cir_fci_make_ccfs_feedback2(b31.get(), 31, 0, 0, 0, 0, 0, &rb, 1), 0);
  EXPECT_TRUE(cap.Has("fci", "Insufficient buff, buff:31, write_len:20, idx:0, rb_len:12"));
  std::unique_ptr<uint8_t[]> b32(new uint8_t[32]);
  EXPECT_EQ(cir_fci_make_ccfs_feedback2(b32.get(), 32, 0, 0, 0, 0, 0, &rb, 1), 32);

  cir_fci_ccfs_fb_hdr_t hdr;
  const char* pfn = "cir_fci_parse_ccfs_feedback2_hdr";
  EXPECT_EQ(cir_fci_parse_ccfs_feedback2_hdr(nullptr, 32, &hdr), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "Invalid param, msg is null"));
  EXPECT_EQ(cir_fci_parse_ccfs_feedback2_hdr(b32.get(), 12, &hdr), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "SCP has invalid hdr(insufficient): 12"));
  EXPECT_EQ(cir_fci_parse_ccfs_feedback2_hdr(b32.get(), 19, &hdr), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "SCP has invalid hdr(insufficient): 19"));
  EXPECT_EQ(cir_fci_parse_ccfs_feedback2_hdr(b32.get(), 32, nullptr), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "Invalid param, feedback is null"));
  b32[0] = 0x89;
  EXPECT_EQ(cir_fci_parse_ccfs_feedback2_hdr(b32.get(), 32, &hdr), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "SCP has invalid fmt:9"));
  // The FMT is still wrong here, so this also shows that a wrong packet type is reported even when
  // the FMT does not match either.
  b32[1] = 206;
  EXPECT_EQ(cir_fci_parse_ccfs_feedback2_hdr(b32.get(), 32, &hdr), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "SCP has invalid pt:206"));
}

TEST(FciCcfsCtrl, HeadsLittleEndianAndWalk) {
  LogCapture cap;
  const uint8_t d1[5] = {1, 2, 3, 4, 5};
  // The head of a command has the x bit at the bottom, five bits of cmt above it and the length
  // from bit 6 up. The writer sets x itself: the first head goes from 326 to 327 because another
  // command follows, and the second loses the bit given here, 143 becoming 142 or 8E 00.
  const uint8_t d2[2] = {9, 8};
  const cir_fci_ccfs_ctrl_msg_t msgs[2] = {{static_cast<uint16_t>(5 << 6 | 3 << 1), d1},
                                           {static_cast<uint16_t>(2 << 6 | 7 << 1 | 1), d2}};
  Bytes b = Dirty(40);
  const int len = cir_fci_make_ccfs_ctrl(b.data(), b.size(), 1, 2, msgs, 2);
  // 12 + (2 + 5) + (2 + 2) = 23 bytes, so one zero byte and the padding bit are added.
  ASSERT_EQ(len, 24);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 24),
            (Bytes{0xA0 | 12, 205, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0x47, 0x01, 1, 2, 3, 4, 5, 0x8E, 0x00, 9, 8, 0}));
  EXPECT_TRUE(cap.Has("fci", "Put a ctrl msg (0), x:1, cmt:3, length:5"));

  auto exact = Exact(b.data(), 24);
  cir_fci_ccfs_ctrl_msg_t m;
  // The result is the offset of the next command, 12 + 7 = 19, which is where the following call
  // continues.
  ASSERT_EQ(cir_fci_parse_ccfs_ctrl(exact.get(), 24, &m), 19);
  EXPECT_EQ(m.hdr, 327);
  // The data pointer refers into the parsed message and is no copy, so the message must outlive
  // the result.
  EXPECT_EQ(m.data, exact.get() + 14);
  ASSERT_EQ(m.hdr & 1, 1);
  // Five bytes are left but the command uses 4; the last one is padding. The cleared x bit is what
  // tells a reader to stop, and the lone padding byte is refused as a command below.
  ASSERT_EQ(cir_fci_parse_ccfs_ctrl_msg(exact.get() + 19, 5, &m), 4);
  EXPECT_EQ(m.hdr, 2 << 6 | 7 << 1);
  EXPECT_EQ(m.data[0], 9);
  EXPECT_TRUE(cap.Has("fci", "Get a ctrl msg, x:0, cmt:7, length:2"));
  EXPECT_EQ(cir_fci_parse_ccfs_ctrl_msg(exact.get() + 19, 3, &m), 0);
  EXPECT_TRUE(HasAssert(cap, "cir_fci_parse_ccfs_ctrl_msg", "Insufficient scp_msg_len, scp_len:3, msg_len:4"));
  EXPECT_EQ(cir_fci_parse_ccfs_ctrl_msg(exact.get() + 23, 1, &m), 0);
  // The first command's data past the given length.
  EXPECT_EQ(cir_fci_parse_ccfs_ctrl(exact.get(), 18, &m), 0);

  // Refusals of the writer: a command past the buffer, and padding past it.
  const char* fn = "cir_fci_make_ccfs_ctrl";
  EXPECT_EQ(cir_fci_make_ccfs_ctrl(b.data(), 12, 1, 2, msgs, 2), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, scp buff is insufficient, len:12"));
  EXPECT_EQ(cir_fci_make_ccfs_ctrl(b.data(), 40, 1, 2, nullptr, 2), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, ctrl_msgs is null"));
  EXPECT_EQ(cir_fci_make_ccfs_ctrl(b.data(), 40, 1, 2, msgs, 0), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, msg_cnt:0"));
  EXPECT_EQ(cir_fci_make_ccfs_ctrl(nullptr, 40, 1, 2, msgs, 2), 0);
  EXPECT_TRUE(HasAssert(cap, fn, "Invalid param, scp_buff is null"));
  std::unique_ptr<uint8_t[]> b20(new uint8_t[20]);
  // The second command would end at 19 + 4 = 23, past the 20 bytes given. A buffer of 23 holds
  // both commands but not the padding byte, and is refused too.
  EXPECT_EQ(cir_fci_make_ccfs_ctrl(b20.get(), 20, 1, 2, msgs, 2), 0);
  EXPECT_TRUE(cap.Has("fci", "Insufficient buff, idx:1, buff_len:20, write_len:19, ctrl_len:4"));
  std::unique_ptr<uint8_t[]> b23(new uint8_t[23]);
  EXPECT_EQ(cir_fci_make_ccfs_ctrl(b23.get(), 23, 1, 2, msgs, 2), 0);

  // Parser refusals.
  const char* pfn = "cir_fci_parse_ccfs_ctrl";
  EXPECT_EQ(cir_fci_parse_ccfs_ctrl(exact.get(), 12, &m), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "SCP has invalid hdr(insufficient): 12"));
  b[0] = 0x8B;
  EXPECT_EQ(cir_fci_parse_ccfs_ctrl(b.data(), 24, &m), 0);
  EXPECT_TRUE(HasAssert(cap, pfn, "SCP has invalid fmt:11"));
}

TEST(FciFixed, RttPretxrPei) {
  LogCapture cap;
  Bytes b = Dirty(20);
  ASSERT_EQ(cir_fci_make_rttrq(b.data(), 1, 2, 0xDEADBEEF), 16);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), (Bytes{0x8F, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0xDE, 0xAD, 0xBE, 0xEF}));
  uint32_t t1 = 0, dslrq = 0;
  auto q = Exact(b.data(), 16);
  EXPECT_TRUE(cir_fci_parse_rttrq(q.get(), 16, &t1));
  EXPECT_EQ(t1, 0xDEADBEEFu);
  EXPECT_FALSE(cir_fci_parse_rttrq(q.get(), 15, &t1));

  ASSERT_EQ(cir_fci_make_rttrs(b.data(), 1, 2, 0x01020304, 250), 20);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x90, 205, 0, 4}));
  auto s = Exact(b.data(), 20);
  EXPECT_TRUE(cir_fci_parse_rttrs(s.get(), 20, &t1, &dslrq));
  EXPECT_EQ(t1, 0x01020304u);
  EXPECT_EQ(dslrq, 250u);
  EXPECT_FALSE(cir_fci_parse_rttrs(s.get(), 19, &t1, &dslrq));
  EXPECT_FALSE(cir_fci_parse_rttrq(s.get(), 20, &t1));  // FMT 16 is not a request

  Bytes p = Dirty(16);
  ASSERT_EQ(cir_fci_make_pretxr(p.data(), 16, 3, 3, 500, 4), 16);
  EXPECT_EQ(p, (Bytes{0x91, 205, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 0x01, 0xF4, 0, 4}));
  Bytes small = Dirty(15);
  EXPECT_EQ(cir_fci_make_pretxr(small.data(), 15, 3, 3, 500, 4), 0);
  // The refused write leaves the buffer as it was, with no partly written header.
  EXPECT_EQ(small, Dirty(15));

  Bytes e = Dirty(20);
  // The last argument packs two values, s in the upper 16 bits and t in the lower. They share the
  // last byte as t * 8 + s, so 5 and 2 give 0x2A.
  ASSERT_EQ(cir_fci_make_scp_hdr(e.data(), 0, 0x77, 0x1234, 9, 2u << 16 | 5), 16);
  EXPECT_EQ(Bytes(e.begin(), e.begin() + 16), (Bytes{0x90, 206, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x12, 0x34, 9, 0x2A}));
  auto pe = Exact(e.data(), 16);
  cir_fci_pei_t pei;
  ASSERT_TRUE(_fci_parse_scp_hdr(pe.get(), 16, &pei));
  EXPECT_EQ(pei.last_pid, 0x1234);
  EXPECT_EQ(pei.error_count, 9);
  EXPECT_EQ(pei.t, 5);
  EXPECT_EQ(pei.s, 2);
  EXPECT_EQ(pei.flag, 0);
  e[15] = 0xC1;  // bit 7 flag, bit 6 dropped
  // In 0xC1 bit 7 is the flag, bits 3 to 5 are t and bits 0 to 2 are s. If bit 6 were kept, t
  // would read as 8 and not 0.
  ASSERT_TRUE(_fci_parse_scp_hdr(e.data(), 16, &pei));
  EXPECT_EQ(pei.flag, 1);
  EXPECT_EQ(pei.t, 0);
  EXPECT_EQ(pei.s, 1);

  // One extra word: the length is not the declared one.
  EXPECT_FALSE(_fci_parse_scp_hdr(e.data(), 20, &pei));
  EXPECT_TRUE(HasAssert(cap, "_fci_parse_scp_hdr", "Failed to parse scp header"));
  auto p3 = Exact(e.data(), 3);
  EXPECT_FALSE(_fci_parse_scp_hdr(p3.get(), 3, &pei));
  e[1] = 205;
  EXPECT_FALSE(_fci_parse_scp_hdr(e.data(), 16, &pei));
}

// Every reader on every prefix of its message: exact heap copies let ASan
// catch a read past the given length.
TEST(FciReaders, NeverReadPastTheLength) {
  LogCapture cap(0);
  std::vector<Bytes> msgs;
  uint8_t b[64];
  const uint16_t seqs[3] = {1, 2, 3};
  // The writer runs while the arguments are evaluated, before the vector copies the range, so b
  // already holds the finished message and can be reused for the next one.
  msgs.emplace_back(b, b + cir_fci_make_rrr(b, sizeof(b), 1, 2, seqs, 3));
  msgs.emplace_back(b, b + cir_fci_make_ccfs_fbi(b, 1, 2, 3));
  msgs.emplace_back(b, b + cir_fci_make_rttrq(b, 1, 2, 3));
  msgs.emplace_back(b, b + cir_fci_make_rttrs(b, 1, 2, 3, 4));
  msgs.emplace_back(b, b + cir_fci_make_scp_hdr(b, 1, 2, 3, 4, 5));
  const uint8_t d[3] = {1, 2, 3};
  const cir_fci_ccfs_ctrl_msg_t ctrl[1] = {{3 << 6, d}};
  msgs.emplace_back(b, b + cir_fci_make_ccfs_ctrl(b, sizeof(b), 1, 2, ctrl, 1));
  // Three bytes for two packets, a short element and a long one, so that some prefixes end in the
  // middle of an element.
  const uint8_t el[3] = {0x50, 0x0A, 0x01};
  const cir_fci_ccfs_report_block_t rb = {1, 2, 3, el, 3};
  msgs.emplace_back(b, b + cir_fci_make_ccfs_feedback2(b, sizeof(b), 1, 2, 3, 4, 5, &rb, 1));
  uint8_t* first = nullptr;
  uint8_t* e = nullptr;
  uint8_t* next = nullptr;
  cir_fci_make_ccfs_fb_hdr(b, 1, 2, 3, &first);
  cir_fci_make_ccfs_fb_report_block(first, 9, 3, 10, &e, &next);
  for (int i = 0; i < 3; ++i) cir_fci_make_ccfs_fb_pkt_element(&e, 1, 0, static_cast<uint16_t>(i));
  msgs.emplace_back(b, b + cir_fci_make_ccfs_fb_rtcp_hdr(b, 1, 2, static_cast<uint32_t>(next - b)));

  for (const Bytes& m : msgs) {
    // A refused write returns 0 and would give an empty message, which the loop below would pass
    // without testing anything.
    ASSERT_GE(m.size(), 16u);
    for (size_t len = 0; len <= m.size(); ++len) {
      auto x = Exact(m.data(), len);
      const uint8_t* p = x.get();
      uint16_t seq[8];
      cir_fci_rrr_t rrr{0, seq};
      cir_fci_parse_rrr(p, static_cast<int>(len), &rrr, 8);
      uint16_t u16;
      uint32_t a, c;
      cir_fci_parse_ccfs_fbi(p, len, &u16);
      cir_fci_parse_rttrq(p, len, &a);
      cir_fci_parse_rttrs(p, len, &a, &c);
      cir_fci_pei_t pei;
      _fci_parse_scp_hdr(p, len, &pei);
      cir_fci_ccfs_ctrl_msg_t cm;
      cir_fci_parse_ccfs_ctrl(p, len, &cm);
      cir_fci_ccfs_fb_hdr_t fh;
      // The inner calls run only after the header was accepted; for a shorter message len - 20
      // would wrap around to a huge size.
      if (cir_fci_parse_ccfs_feedback2_hdr(p, len, &fh) == 20) {
        cir_fci_ccfs_rb_t r;
        if (cir_fci_parse_ccfs_report_block(p + 20, len - 20, &r) == 8 && r.pkt_cnt > 0) {
          // The output is sized by the count read from the message. A count of 0 is kept out above
          // because the parser asserts on an output size of zero.
          std::vector<uint16_t> out(r.pkt_cnt);
          cir_fci_parse_ccfs_pkt_elements(p + 28, len - 28, out.data(), r.pkt_cnt);
        }
      }
      size_t remain = len;
      if (cir_fci_parse_ccfs_fb_hdr(p, &remain, &fh)) {
        cir_fci_ccfs_rb_t r;
        const uint8_t* nb;
        if (cir_fci_parse_ccfs_fb_report_block(fh.first_rb, &remain, &r, &nb)) {
          for (uint32_t i = 0; i < r.pkt_cnt; ++i) cir_fci_ccfs_fb_get_pkt_element(&r, i, &u16);
        }
      }
    }
  }
}

// Every feedback message written, read by tshark's RTCP dissector: version,
// packet type, FMT, length and both SSRCs.
TEST(FciTshark, DissectorReadsCommonHeaders) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  struct Msg {
    Bytes bytes;
    uint8_t pt, fmt;
  };
  std::vector<Msg> msgs;
  uint8_t b[128];
  // ASSERT_GT returns from this lambda only, so a failed writer is reported and its message left
  // out while the test goes on; the size check on the tshark lines then compares only the messages
  // that were added.
  auto add = [&](int len, uint8_t pt, uint8_t fmt) {
    ASSERT_GT(len, 0);
    msgs.push_back({Bytes(b, b + len), pt, fmt});
  };
  const uint16_t seqs[3] = {10, 11, 12};
  // The SSRCs count up with the order of the calls, 0x1001 and 0x2001 first and 0x100A and 0x200A
  // last. The comparison derives them from the index, so a message added in between means
  // renumbering those after it.
  add(cir_fci_make_rrr(b, sizeof(b), 0x1001, 0x2001, seqs, 3), 205, 5);
  add(cir_fci_make_rrr(b, sizeof(b), 0x1002, 0x2002, seqs, 2), 205, 5);
  uint8_t* first = nullptr;
  uint8_t* e = nullptr;
  uint8_t* next = nullptr;
  cir_fci_make_ccfs_fb_hdr(b, 100, 1, 20, &first);
  cir_fci_make_ccfs_fb_report_block(first, 0x3003, 3, 50, &e, &next);
  for (int i = 0; i < 3; ++i) cir_fci_make_ccfs_fb_pkt_element(&e, 1, 0, static_cast<uint16_t>(i));
  add(cir_fci_make_ccfs_fb_rtcp_hdr(b, 0x1003, 0x2003, static_cast<uint32_t>(next - b)), 205, 9);
  add(cir_fci_make_ccfs_fbi(b, 0x1004, 0x2004, 100), 205, 10);
  const uint8_t el[2] = {0x50, 0x01};
  const cir_fci_ccfs_report_block_t rb = {0x3005, 2, 7, el, 2};
  add(cir_fci_make_ccfs_feedback2(b, sizeof(b), 0x1005, 0x2005, 1, 2, 3, &rb, 1), 205, 11);
  const uint8_t d[5] = {1, 2, 3, 4, 5};
  // Both commands share d, since the length in the head decides how much is taken: 5 bytes for the
  // first and 1 for the second.
  const cir_fci_ccfs_ctrl_msg_t ctrl[2] = {{5 << 6 | 3 << 1, d}, {1 << 6 | 1 << 1, d}};
  add(cir_fci_make_ccfs_ctrl(b, sizeof(b), 0x1006, 0x2006, ctrl, 2), 205, 12);
  add(cir_fci_make_rttrq(b, 0x1007, 0x2007, 5), 205, 15);
  add(cir_fci_make_rttrs(b, 0x1008, 0x2008, 5, 6), 205, 16);
  add(cir_fci_make_pretxr(b, sizeof(b), 0x1009, 0x2009, 500, 3), 205, 17);
  add(cir_fci_make_scp_hdr(b, 0x100A, 0x200A, 7, 1, 1u << 16 | 2), 206, 16);

  cir_test::PcapFile pcap;
  for (const auto& m : msgs) pcap.Add(m.bytes, cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  auto lines = cir_test::TsharkFields(pcap, {"rtcp.version", "rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.psfb.fmt",
                                             "rtcp.length", "rtcp.senderssrc", "rtcp.mediassrc"});
  ASSERT_EQ(lines.size(), msgs.size());
  for (size_t i = 0; i < msgs.size(); ++i) {
    const auto& m = msgs[i];
    char want[160];
    // Only the FMT field that matches the packet type is filled and the other stays empty. The
    // length is in words less one, so a 20-byte message gives 4. The temporary strings live until
    // the end of the full expression, which keeps their c_str() valid during the call.
    snprintf(want, sizeof(want), "2|%u|%s|%s|%zu|0x%08zx|0x%08zx", m.pt,
             m.pt == 205 ? std::to_string(m.fmt).c_str() : "", m.pt == 206 ? std::to_string(m.fmt).c_str() : "",
             m.bytes.size() / 4 - 1, 0x1001 + i, 0x2001 + i);
    EXPECT_EQ(lines[i], want) << cir_fci_fmt_to_str(m.pt, m.fmt);
  }
}

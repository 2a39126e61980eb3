/*
 * Checks the RTP header writer and the RTP/RTCP parser against bytes laid out by hand, and the
 * writer also against tshark. Packets come from MakeRtp, are copied by Exact into heap blocks of
 * their exact length and go to the parser, which fills a cir_rtp_pkt_info_t whose payload pointer
 * refers into that same block. Writer tests go the other way: they fill a buffer with
 * cir_rtp_helper_make_hdr and compare the returned length and the bytes. Refusals return 0, and
 * where a LogCapture is read it must be cleared between cases so that a text from an earlier one
 * cannot match.
 */
#include "media/transport/cir_rtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_ostr.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A heap copy of exactly `len` bytes, so that ASan sees any read past the end.
std::unique_ptr<uint8_t[]> Exact(const Bytes& b, size_t len) {
  // `b` must hold at least `len` bytes, because the copy reads that many from it. Passing less
  // than the size of `b` is how the tests cut a packet short.
  std::unique_ptr<uint8_t[]> p(new uint8_t[len]);
  memcpy(p.get(), b.data(), len);
  return p;
}

// An RTP packet: header with `cc` CSRCs, an optional extension block of
// `ext_words` words, then `payload` bytes.
Bytes MakeRtp(int cc, bool x, uint16_t ext_words, size_t payload) {
  // The first byte is version 2 (0x80), the X bit (0x10) and the CSRC count, so cc = 3 with an
  // extension gives 0x93. `cc` is not masked and must stay within 0 to 15, or it would spill into
  // the X bit. The rest is fixed: payload type 96 without marker, sequence 0x1234, timestamp
  // 0x1000, SSRC 0xCAFEBABE.
  Bytes b = {static_cast<uint8_t>(0x80 | (x ? 0x10 : 0) | cc), 96, 0x12, 0x34, 0, 0, 0x10, 0, 0xCA, 0xFE, 0xBA, 0xBE};
  // GCC 12 at -O2/-O3 reports a bogus -Warray-bounds and -Wstringop-overread
  // when this insert at end() reallocates: it flags the move of the empty tail
  // behind the insertion point, which copies zero bytes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
  // CSRC number i has the value i + 1, so none is zero and a list entry the parser left cleared
  // can be told from one it read.
  for (int i = 0; i < cc; ++i) b.insert(b.end(), {0, 0, 0, static_cast<uint8_t>(i + 1)});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  if (x) {
    // The length word counts 32-bit words after this 4-byte head: ext_words = 2 adds 4 + 8 = 12
    // bytes to the header.
    b.insert(b.end(), {0xBE, 0xDE, static_cast<uint8_t>(ext_words >> 8), static_cast<uint8_t>(ext_words)});
    for (int i = 0; i < 4 * ext_words; ++i) b.push_back(static_cast<uint8_t>(0x10 + i));
  }
  for (size_t i = 0; i < payload; ++i) b.push_back(0xAA);
  return b;
}

}  // namespace

TEST(RtpMakeHdr, WritesFieldsBigEndianWithCsrcsAndExtension) {
  const uint32_t csrc[2] = {0x01020304, 0xA0B0C0D0};
  const uint8_t ext[8] = {0xBE, 0xDE, 0x00, 0x01, 0x10, 0x55, 0x00, 0x00};
  uint8_t buf[64];
  // 12 fixed bytes, 2 x 4 of CSRCs and 8 of extension make 28. The first byte becomes 0x80 | 0x10
  // | 2 = 0x92. The payload type is given as 0xE0, with its top bit set; together with marker 1
  // the second byte is still 0xE0, which reads back as marker 1 and type 96.
  ASSERT_EQ(cir_rtp_helper_make_hdr(buf, sizeof(buf), 0xE0, 1, 0xBEEF, 0x11223344, 0xCAFEBABE, 2, csrc, 1, ext, 8), 28);
  const uint8_t want[28] = {0x92, 0xE0, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44, 0xCA, 0xFE, 0xBA, 0xBE, 0x01, 0x02,
                            0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0xBE, 0xDE, 0x00, 0x01, 0x10, 0x55, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(buf, want, sizeof(want)));
}

TEST(RtpMakeHdr, RefusalsLogAndWriteNothing) {
  LogCapture cap;
  const uint32_t csrc[16] = {};
  const uint8_t ext[8] = {0xBE, 0xDE, 0, 1, 0x10, 1, 0, 0};
  // One case for each limit: a CSRC count above 15 or below 0, an extension length that is not a
  // multiple of 4, a buffer one byte short of 12 + 12 + 8 = 32, and one too small even for the
  // fixed 12 bytes.
  struct Case {
    int cc;
    uint32_t ext_len;
    uint32_t size;
    const char* log;
  } const cases[] = {
      {16, 0, 200, "Too large num cc[16]"},      {-1, 0, 200, "Too large num cc[-1]"},
      {0, 6, 200, "Invalid extension len=6"},    {3, 8, 12 + 12 + 8 - 1, "Not enough size to make pkt"},
      {0, 0, 11, "Not enough size to make pkt"},
  };
  for (const auto& c : cases) {
    cap.Clear();
    uint8_t buf[200];
    // The fill pattern shows up a writer that stores part of a header before it notices the
    // refusal; the whole buffer is compared, not just the first c.size bytes.
    memset(buf, 0x5A, sizeof(buf));
    EXPECT_EQ(cir_rtp_helper_make_hdr(buf, c.size, 96, 0, 1, 2, 3, c.cc, csrc, 1, ext, c.ext_len), 0) << c.log;
    EXPECT_TRUE(cap.Has("rtp", c.log)) << c.log;
    for (uint8_t v : buf) ASSERT_EQ(v, 0x5A) << c.log;
  }
}

TEST(RtpMakeHdr, AcceptedEdges) {
  uint32_t csrc[15];
  for (int i = 0; i < 15; ++i) csrc[i] = 0x100u + static_cast<uint32_t>(i);
  // CSRC count 15 into an exactly sized buffer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[72]);
  // 12 + 15 x 4 = 72 bytes with no spare room. 0x8F is version 2 with a count of 15, and the last
  // byte is the low byte of the last CSRC, 0x10E.
  EXPECT_EQ(cir_rtp_helper_make_hdr(exact.get(), 72, 0, 0, 0, 0, 0, 15, csrc, 0, nullptr, 0), 72);
  EXPECT_EQ(exact[0], 0x8F);
  EXPECT_EQ(exact[71], 0x0E);

  // An extension length of 0 adds nothing and leaves X clear.
  uint8_t buf[16];
  memset(buf, 0x5A, sizeof(buf));
  // The extension argument is 1 here but its length is 0, so the length decides. Byte 12 keeps its
  // fill because the header ends before it.
  EXPECT_EQ(cir_rtp_helper_make_hdr(buf, 12, 8, 0, 0, 0, 0, 0, nullptr, 1, nullptr, 0), 12);
  EXPECT_EQ(buf[0], 0x80);
  EXPECT_EQ(buf[12], 0x5A);

  // Exactly 12 + 4 x CC + extension length.
  const uint8_t ext[4] = {0x10, 0x00, 0x00, 0x00};
  std::unique_ptr<uint8_t[]> exact2(new uint8_t[20]);
  // The extension bytes include their own 4-byte head, so a length of 4 is a whole block and the
  // total is 12 + 4 + 4 = 20. The second byte 0x88 is the marker over payload type 8.
  EXPECT_EQ(cir_rtp_helper_make_hdr(exact2.get(), 20, 8, 1, 0, 0, 0, 1, csrc, 1, ext, 4), 20);
  EXPECT_EQ(exact2[0], 0x91);
  EXPECT_EQ(exact2[1], 0x88);
}

// RTP and RTCP can share a port, so the low seven bits of the second byte tell them apart: 35 to
// 95 is RTCP, the rest RTP. An RTCP type of 200 has low bits 72 and falls inside, while 0xE0 is
// marker plus 96 and falls outside.
TEST(RtpSplit, SecondByteDecidesRtpOrRtcp) {
  for (int b = 0; b < 256; ++b) {
    const uint8_t pkt[2] = {0x80, static_cast<uint8_t>(b)};
    const int low = b & 0x7F;
    EXPECT_EQ(cir_rtp_is_rtp_pkt(pkt), low < 35 || low > 95) << b;
  }
}

TEST(RtpParse, SecondByteTable) {
  LogCapture cap;
  // Falling on the RTCP side is not enough to be accepted: 200 and 163 are refused there, while
  // 205 and 206 parse. For RTP `pt` is the low seven bits (0xE0 gives 96), for RTCP it is the
  // whole byte.
  struct Case {
    uint8_t b1;
    int ok;
    int is_rtp;
    int pt;
    const char* log;  // logged on failure
  } const cases[] = {
      {0xC8, 0, 0, 0, "Invalid Payload Type : 200"},
      {0xE0, 1, 1, 96, nullptr},
      {0xA3, 0, 0, 0, "Invalid Payload Type : 163"},
      {0x22, 1, 1, 34, nullptr},
      {0x60, 1, 1, 96, nullptr},
      {0x5F, 0, 0, 0, "Invalid Payload Type : 95"},
      {205, 1, 0, 205, nullptr},
      {206, 1, 0, 206, nullptr},
  };
  for (const auto& c : cases) {
    cap.Clear();
    // With 4 payload bytes the packet is 16 long, enough for the 12-byte RTP header as well as the
    // 12-byte RTCP feedback header, so payload offset and length are the same for both kinds.
    Bytes p = MakeRtp(0, false, 0, 4);
    p[1] = c.b1;
    cir_rtp_pkt_info_t info{};
    auto exact = Exact(p, p.size());
    EXPECT_EQ(cir_rtp_parse_pkt(exact.get(), p.size(), &info), c.ok) << int(c.b1);
    if (c.ok) {
      EXPECT_EQ(info.is_rtp, c.is_rtp);
      EXPECT_EQ(info.pt, c.pt);
      EXPECT_EQ(info.payload, exact.get() + 12);
      EXPECT_EQ(info.payload_len, 4);
      if (c.is_rtp) {
        EXPECT_EQ(info.hdr.rtp.marker, c.b1 >> 7);
      }
    } else {
      EXPECT_TRUE(cap.Has("CIRRA", c.log)) << c.log;
    }
  }
}

TEST(RtpParse, ReadsHeaderCsrcsAndExtension) {
  Bytes p = MakeRtp(3, true, 2, 5);
  auto exact = Exact(p, p.size());
  cir_rtp_pkt_info_t info;
  // Starting from 0x77 rather than zeros proves that the parser itself clears what the packet does
  // not carry, such as CSRC entries 3 to 14.
  memset(&info, 0x77, sizeof(info));
  ASSERT_EQ(cir_rtp_parse_pkt(exact.get(), p.size(), &info), 1);
  const cir_rtp_hdr_t& h = info.hdr.rtp;
  EXPECT_EQ(h.version, 2);
  EXPECT_EQ(h.p, 0);
  EXPECT_EQ(h.x, 1);
  EXPECT_EQ(h.cc, 3);
  EXPECT_EQ(h.seq, 0x1234);
  EXPECT_EQ(h.ts, 0x1000u);
  EXPECT_EQ(h.ssrc, 0xCAFEBABEu);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(h.csrc[i], i < 3 ? uint32_t(i + 1) : 0u) << i;
  EXPECT_EQ(h.hdr_len, 12 + 12 + 12);
  EXPECT_EQ(h.ext, exact.get() + 24);
  EXPECT_EQ(info.payload_len, 5);
  EXPECT_EQ(cir_rtp_get_header_length(exact.get()), 36);
  // An RTCP packet keeps its length in bytes 2 and 3 as words less one, the same place and count
  // as this extension block, so the length reader gives (2 + 1) x 4 = 12 for it.
  EXPECT_EQ(cir_rtcp_get_len(exact.get() + 24), 12);

  // X set with a length word of 0: the block is its 4-byte head.
  Bytes q = MakeRtp(2, true, 0, 0);
  auto eq = Exact(q, q.size());
  // `info` still holds the 5 payload bytes of the packet before, so a payload_len of 0 must have
  // been written by this call.
  ASSERT_EQ(cir_rtp_parse_pkt(eq.get(), q.size(), &info), 1);
  EXPECT_EQ(info.hdr.rtp.hdr_len, 12 + 8 + 4);
  EXPECT_EQ(info.payload_len, 0);
  EXPECT_EQ(cir_rtp_get_header_length(eq.get()), 24);
}

TEST(RtpParse, CsrcsAndExtensionPastTheEndAreRefused) {
  LogCapture cap;
  // Every prefix shorter than the declared header is refused; the exact
  // header parses with payload_len 0. Exact heap copies let ASan catch any
  // read past the given length.
  const Bytes packets[] = {MakeRtp(15, false, 0, 0), MakeRtp(2, true, 3, 0), MakeRtp(0, true, 39, 0),
                           MakeRtp(1, true, 0xFFFF, 0)};
  for (const Bytes& full : packets) {
    const size_t declared = full.size();
    // The declared sizes are 72, 36, 172 and 262160 bytes. The first three are tried at each
    // shorter length; the last only up to 199, which still leaves its extension running far past
    // the end.
    const size_t limit = std::min<size_t>(declared, 200);
    for (size_t len = 0; len < limit; ++len) {
      // A length of 0 still gets a one-byte block, so the parser sees a real pointer and must
      // refuse on the length alone.
      auto exact = Exact(full, len ? len : 1);
      cir_rtp_pkt_info_t info{};
      ASSERT_EQ(cir_rtp_parse_pkt(exact.get(), len, &info), 0) << "declared " << declared << " len " << len;
    }
    if (declared < 1000) {
      auto exact = Exact(full, declared);
      cir_rtp_pkt_info_t info{};
      ASSERT_EQ(cir_rtp_parse_pkt(exact.get(), declared, &info), 1);
      EXPECT_EQ(info.payload_len, 0);
    }
  }
  cir_rtp_pkt_info_t info{};
  EXPECT_EQ(cir_rtp_parse_pkt(nullptr, 20, &info), 0);
  const uint8_t pkt[12] = {0x80, 96};
  EXPECT_EQ(cir_rtp_parse_pkt(pkt, 12, nullptr), 0);
}

TEST(RtcpFeedbackHeader, ParsesTwelveBytesAndRefusesFewer) {
  // 0xA5 is version 2, the padding bit and format 5. The length word 2 means (2 + 1) x 4 = 12
  // bytes, which is why h.len is 12 and not 2.
  const Bytes fb = {0xA5, 205, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
  auto exact = Exact(fb, fb.size());
  cir_rtp_pkt_info_t info{};
  ASSERT_EQ(cir_rtp_parse_pkt(exact.get(), 12, &info), 1);
  EXPECT_EQ(info.is_rtp, 0);
  EXPECT_EQ(info.pt, 205);
  EXPECT_EQ(info.payload_len, 0);
  EXPECT_EQ(info.payload, exact.get() + 12);
  const cir_rtcp_fb_hdr_t& h = info.hdr.rtcp;
  EXPECT_EQ(h.version, 2);
  EXPECT_EQ(h.p, 1);
  EXPECT_EQ(h.fmt, 5);
  EXPECT_EQ(h.pt, 205);
  EXPECT_EQ(h.len, 12u);
  EXPECT_EQ(h.packetsender_ssrc, 1u);
  EXPECT_EQ(h.mediasource_ssrc, 0xFFFFFFFEu);

  // Both entry points must refuse a short header: the general parser and the feedback parser it
  // can be called without.
  for (size_t len = 2; len < 12; ++len) {
    auto short_pkt = Exact(fb, len);
    EXPECT_EQ(cir_rtp_parse_pkt(short_pkt.get(), len, &info), 0) << len;
    cir_rtcp_fb_hdr_t out;
    EXPECT_EQ(cir_rtcp_fb_parse_hdr(short_pkt.get(), len, &out), 0) << len;
  }
}

TEST(RtcpFeedbackHeader, PrintAppendsBothTexts) {
  // The first two members are the sender and media SSRCs, 16 and 32 in the printed text, followed
  // by length, format, padding, version and type. The string starts as ">" to show that printing
  // appends to what is there.
  cir_rtcp_fb_hdr_t h{0x10, 0x20, 16, 15, 0, 2, 205};
  osm_ostr_t* s = osm_ostr_create_with_str(nullptr, ">");
  ASSERT_NE(s, nullptr);
  cir_rtcp_fb_print_hdr(&h, s);
  EXPECT_STREQ(osm_ostr_get_str(s),
               ">p[0],version[2], packetsender_ssrc[16], mediasource_ssrc[32]\nlen[16], pt[205], fmt[15]");
  osm_ostr_release(s);
}

// Headers written by the maker, read by tshark's RTP dissector.
TEST(RtpTshark, DissectorReadsWrittenHeaders) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  struct Case {
    uint8_t pt;
    uint8_t marker;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
    int cc;
    const char* want;
  } const cases[] = {
      {96, 1, 0, 0, 0xCAFEBABE, 0, "1|96|0|0|0xcafebabe|"},
      {0, 0, 65535, 4294967295u, 1, 3, "0|0|65535|4294967295|0x00000001|0x00000100,0x00000101,0x00000102"},
      {127, 1, 4660, 960, 0x7FFFFFFF, 15, nullptr},
  };
  cir_test::PcapFile pcap;
  uint32_t csrc[15];
  for (int i = 0; i < 15; ++i) csrc[i] = 0x100u + static_cast<uint32_t>(i);
  for (const auto& c : cases) {
    // Three payload bytes follow the header, and the return value must leave them out: with 3
    // CSRCs it is 24 although the buffer has 27 bytes.
    Bytes pkt(12 + 4 * c.cc + 3, 0x42);
    ASSERT_EQ(cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), c.pt, c.marker, c.seq, c.ts,
                                      c.ssrc, c.cc, csrc, 0, nullptr, 0),
              12 + 4 * c.cc);
    pcap.Add(pkt, cir_test::kRtpPort);
  }
  ASSERT_TRUE(pcap.Flush());
  auto lines = cir_test::TsharkFields(
      pcap, {"rtp.marker", "rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtp.csrc.item"});
  // tshark gives one line per packet, so this count also guards the indexing below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], cases[0].want);
  EXPECT_EQ(lines[1], cases[1].want);
  // The third case has no text in the table; its 15 CSRCs, 0x100 to 0x10e, are joined here in
  // tshark's form, with a comma before each one but the first.
  std::string all;
  for (int i = 0; i < 15; ++i) {
    char b[16];
    snprintf(b, sizeof(b), "%s0x%08x", i ? "," : "", 0x100 + i);
    all += b;
  }
  EXPECT_EQ(lines[2], "1|127|4660|960|0x7fffffff|" + all);
}

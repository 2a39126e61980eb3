// RTP sessions: the receive check with its extended numbers, send numbering
// and header writing, checked against tshark's RTP dissector.
#include "media/transport/cir_rtp_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_rtp_session_int.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These are bits of one status word. The tests join them with | and compare the whole word, so an
// unexpected extra bit fails a case just as a missing one does.
constexpr uint32_t kBad = CIR_RTP_RX_STATUS_BAD;
constexpr uint32_t kBadSsrc = CIR_RTP_RX_STATUS_BAD_SSRC;
constexpr uint32_t kDup = CIR_RTP_RX_STATUS_DUP;
constexpr uint32_t kOut = CIR_RTP_RX_STATUS_OUT;
constexpr uint32_t kProb = CIR_RTP_RX_STATUS_PROB;
constexpr uint32_t kRestart = CIR_RTP_RX_STATUS_RESTART;
constexpr uint32_t kFirst = CIR_RTP_RX_STATUS_FIRST;

// Builds a received packet: a 12-byte header without CSRCs or extension, then filler payload. The
// vector gets its full size first because the header is written into it in place. The default SSRC
// 0x01020304 is 16909060 in decimal, the form in which the restart log line shows it.
Bytes Packet(uint16_t seq, uint32_t ts, uint32_t ssrc = 0x01020304, uint8_t pt = 111, size_t payload = 20) {
  Bytes b(12 + payload, 0x33);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and don't
  // compile in a function that returns one.
  EXPECT_EQ(12, cir_rtp_helper_make_hdr(b.data(), static_cast<uint32_t>(b.size()), pt, 0, seq, ts, ssrc, 0, nullptr, 0,
                                        nullptr, 0));
  return b;
}

// What the receive check should report for one packet. The difference is signed: a packet behind
// the highest number gives a negative value.
struct Rx {
  uint32_t status;
  int32_t diff_seq;
  int64_t xseq;
};

class RtpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = cir_frame_zone_create(nullptr, "rtp_sess_test", 5, 0, 2); }
  void TearDown() override {
    // Must run before the zone is released. It makes each test account for its frames: one left
    // unreleased on any path fails here.
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }

  // Decodes one received packet; the receive-check result and extended numbers.
  cir_frame_desc_t Receive(cir_rtp_session_t* s, Bytes pkt) {
    // The packet is a by-value parameter, so its bytes stay valid until this function returns,
    // longer than the frame built from them.
    cir_frame_t* f = cir_rtp_frame_create(zone_, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
    EXPECT_NE(nullptr, f);
    EXPECT_EQ(12, cir_rtp_session_decode_frame(s, f));
    EXPECT_EQ(pkt.size() - 12, cir_frame_get_payload_len(f));
    // Copied out before the release, since the frame must not be read afterwards. The tests then
    // work on the copy.
    cir_frame_desc_t d = f->desc;
    cir_frame_release(f, nullptr, "t");
    return d;
  }

  // A payload frame to send: media time t_ms, the SSRC on the descriptor.
  cir_frame_t* Outgoing(int64_t t_ms, uint32_t ssrc, uint32_t payload = 40) {
    // The caller owns the returned frame and has to release it, also when encoding refuses it.
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, payload, "frame");
    // Counting bytes give a payload that can be predicted: 40 bytes read 00 to 27 in hex, which
    // the tshark test rebuilds on its own.
    for (uint32_t i = 0; i < payload; ++i) cir_frame_get_payload(f)[i] = static_cast<uint8_t>(i);
    cir_frame_set_payload_len(f, payload);
    // Media time is in nanoseconds, so milliseconds are scaled by 1000000.
    f->desc.media_time = t_ms * 1000000;
    f->desc.rtp_desc.sender_ssrc = ssrc;
    f->desc.rtp_desc.ssrc = ssrc;
    return f;
  }

  cir_frame_zone_t* zone_ = nullptr;
};

// The receive-check cases: status bits, sequence difference and extended
// number of every packet of a sequence on a new session.
TEST_F(RtpSessionTest, ReceiveCheckTable) {
  LogCapture cap(3);
  struct Case {
    // Each case lists sequence numbers and, at the same index, the expected result. In the last
    // wrap case the highest number is 5 after one wrap, extended 65541. The late 65530 belongs
    // before the wrap, so it keeps 65530 and its difference is 65530 - 65541 = -11.
    const char* name;
    std::vector<uint16_t> seqs;
    std::vector<Rx> want;
  } const cases[] = {
      {"in order from a new session", {10, 11, 12}, {{kFirst | kProb, 1, 10}, {0, 1, 11}, {0, 1, 12}}},
      {"wrap", {65535, 0}, {{kFirst | kProb, 1, 65535}, {0, 1, 65536}}},
      {"jump then restart",
       {100, 101, 102, 5000, 5001},
       {{kFirst | kProb, 1, 100}, {0, 1, 101}, {0, 1, 102}, {kBad | kOut, 4898, 5000}, {kRestart, 1, 5001}}},
      {"jump during probation", {100, 5000}, {{kFirst | kProb, 1, 100}, {kBad | kOut | kProb, 4900, 5000}}},
      {"late packet", {998, 999, 1000, 950}, {{kFirst | kProb, 1, 998}, {0, 1, 999}, {0, 1, 1000}, {kOut, -50, 950}}},
      {"late packet from before the wrap",
       {65533, 65534, 65535, 0, 5, 65530},
       {{kFirst | kProb, 1, 65533}, {0, 1, 65534}, {0, 1, 65535}, {0, 1, 65536}, {0, 5, 65541}, {kOut, -11, 65530}}},
      {"duplicate of the highest", {20, 21, 22, 22}, {{kFirst | kProb, 1, 20}, {0, 1, 21}, {0, 1, 22}, {kDup, 0, 22}}},
  };
  for (const auto& c : cases) {
    // A new session for every case, because the check carries its highest number, wraps and
    // probation from packet to packet.
    cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111);
    // Guards the indexing of want below, and stops the test if a table row is uneven.
    ASSERT_EQ(c.seqs.size(), c.want.size());
    for (size_t i = 0; i < c.seqs.size(); ++i) {
      // Timestamps advance evenly by 960, which is 20 ms at 48000 Hz, even where the sequence
      // numbers jump.
      const cir_frame_desc_t d = Receive(s, Packet(c.seqs[i], 1000 + 960 * static_cast<uint32_t>(i)));
      EXPECT_EQ(c.want[i].status, d.rtp_desc.rx_status.status) << c.name << " #" << i;
      EXPECT_EQ(c.want[i].diff_seq, d.rtp_desc.rx_status.diff_seq) << c.name << " #" << i;
      EXPECT_EQ(c.want[i].xseq, d.rtp_desc.xseq) << c.name << " #" << i;
      EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_AUDIO), d.media_type);
    }
    if (std::string(c.name) == "jump then restart") {
      // The jump to 5000 was refused, but its direct successor 5001 confirms it. The session then
      // starts over from 5001: base and highest are equal, and earlier wraps are dropped.
      EXPECT_EQ(5001, s->base_seq);
      EXPECT_EQ(5001, s->max_seq);
      EXPECT_EQ(0u, s->wrap_seq);
      EXPECT_EQ(1, s->bad_seq);
      EXPECT_TRUE(cap.HasPart("[RTP SEQ RESTART] ssrc=16909060  seq=5001"));
    }
    if (std::string(c.name) == "late packet") {
      // The late 950 is reported but doesn't pull the highest number back.
      EXPECT_EQ(1000, s->max_seq);
    }
    if (std::string(c.name) == "jump during probation") {
      // During probation a jump does move the highest number, although the packet is still marked
      // bad. Once probation is over it stays put, as the next test shows.
      EXPECT_EQ(5000, s->max_seq);
    }
    if (std::string(c.name) == "late packet from before the wrap") {
      // Giving the late packet a number from before the wrap must not undo the session's own wrap
      // count.
      EXPECT_EQ(65536u, s->wrap_seq);
    }
    osm_mem_release(s);
  }
}

TEST_F(RtpSessionTest, AJumpKeepsTheHighestNumberAndWaitsForTheNext) {
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111);
  // Only the first packet is reported as on probation, so by 102 the session judges jumps
  // strictly.
  for (uint16_t q : {100, 101, 102}) Receive(s, Packet(q, 0));
  Receive(s, Packet(5000, 0));
  // The number after the refused one, 5000 + 1. A packet carrying it would make the session
  // restart there.
  EXPECT_EQ(5001, s->bad_seq);
  EXPECT_EQ(102, s->max_seq);  // a jump does not move the highest number
  osm_mem_release(s);
}

TEST_F(RtpSessionTest, TimestampsExtendAcrossTheirWrap) {
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111);
  // The third value is 4032 ticks past the second, across the 32-bit limit. The fourth lies 1152
  // ticks behind the third, so it has to extend to a value below 2^32 again.
  const uint32_t ts[] = {0xFFFFF000u, 0xFFFFF3C0u, 0x00000380u, 0xFFFFFF00u};
  const int64_t want[] = {0xFFFFF000ll, 0xFFFFF3C0ll, 0x100000380ll, 0xFFFFFF00ll};
  for (int i = 0; i < 4; ++i) {
    const cir_frame_desc_t d = Receive(s, Packet(static_cast<uint16_t>(7 + i), ts[i]));
    EXPECT_EQ(want[i], d.rtp_desc.xts) << i;
  }
  // Still one wrap after the older timestamp, so later packets go on extending from the upper
  // range.
  EXPECT_EQ(1ull << 32, s->wrap_ts);
  osm_mem_release(s);
}

TEST_F(RtpSessionTest, SsrcChangeAndPayloadTypeOnReceive) {
  // The second argument is 2 for the sessions here that decode and 1 for those that encode.
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_VIDEO, 2, 90000, 100);
  cir_rtp_session_reset(s, 0xAAAA, 100);
  cir_frame_desc_t d = Receive(s, Packet(1, 0, 0xAAAA, 100));
  EXPECT_EQ(kFirst | kProb, d.rtp_desc.rx_status.status);
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_VIDEO), d.media_type);
  // Both SSRC and payload type differ from the session's, yet the status is BAD_SSRC alone. The
  // receiving session takes over the new SSRC, whereas a sending one refuses the frame.
  d = Receive(s, Packet(2, 0, 0xBBBB, 101));
  EXPECT_EQ(kBadSsrc, d.rtp_desc.rx_status.status);
  EXPECT_EQ(0xBBBBu, s->ssrc);
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_UNKNOWN), d.media_type);
  // A reset starts the check afresh.
  cir_rtp_session_reset(s, 0xBBBB, 100);
  // Without the reset, 40000 would be measured against the earlier 2. After it, the packet counts
  // as the first and its own number is the extended one.
  d = Receive(s, Packet(40000, 0, 0xBBBB, 100));
  EXPECT_EQ(kFirst | kProb, d.rtp_desc.rx_status.status);
  EXPECT_EQ(40000, d.rtp_desc.xseq);
  osm_mem_release(s);
}

TEST_F(RtpSessionTest, DecodeKeepsTheEcnMark) {
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111);
  Bytes pkt = Packet(1, 0);
  // The mark is handed over beside the packet bytes, as the last argument, so decoding the header
  // must leave that descriptor field alone.
  cir_frame_t* f = cir_rtp_frame_create(zone_, pkt.data(), static_cast<uint32_t>(pkt.size()), 3);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(12, cir_rtp_session_decode_frame(s, f));
  EXPECT_EQ(3u, f->desc.rtp_desc.rx_ecn);
  cir_frame_release(f, nullptr, "t");
  osm_mem_release(s);
}

TEST_F(RtpSessionTest, StatusText) {
  // The fields are status, sequence difference and timestamp difference. The three joined bits
  // make up the 145 in the text.
  cir_rtp_rx_status_t st{kBad | kOut | kFirst, -5, 960};
  char buf[200];
  EXPECT_STREQ("diff[seq:-5,ts:960] status[VAL:145, BAD:1,BAD_PT:0,BAD_SSRC:0,DUP:0,OUT:1,PROB:0,RESTART:0,FIRST:1",
               cir_rtp_rx_status_to_str(&st, buf, sizeof(buf)));
  // Ten bytes hold nine characters and the terminator, so the text is cut right after "diff[seq:".
  char small[10];
  EXPECT_STREQ("diff[seq:", cir_rtp_rx_status_to_str(&st, small, sizeof(small)));
}

TEST_F(RtpSessionTest, SendNumbering) {
  // The first sequence number of a session lies in 1..8191.
  for (int i = 0; i < 200; ++i) {
    // The starting number is chosen per session, so one session would test a single value. Many
    // new ones exercise the range.
    cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 1, 48000, 111);
    cir_frame_t* f = Outgoing(1000, 0x42);
    ASSERT_EQ(12, cir_rtp_session_encode_frame(s, f));
    EXPECT_GE(f->desc.rtp_desc.xseq, 1);
    EXPECT_LE(f->desc.rtp_desc.xseq, 8191);
    cir_frame_release(f, nullptr, "t");
    osm_mem_release(s);
  }

  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 1, 48000, 111);
  // When sending, this field holds the last extended number used, so the next frame gets 65535 and
  // the one after it 65536.
  s->wrap_seq = 65534;           // continue near the wrap
  const int64_t t0 = 123456789;  // ms
  int64_t xts[4];
  for (int i = 0; i < 4; ++i) {
    cir_frame_t* f = Outgoing(t0 + 20 * i, 0x42);
    ASSERT_EQ(12, cir_rtp_session_encode_frame(s, f));
    const uint8_t* p = cir_frame_get_pkt(f);
    EXPECT_EQ(65535 + i, f->desc.rtp_desc.xseq);
    // Bytes 2 and 3 of the header carry just the low 16 bits: 65536 goes out as 0 while the
    // descriptor keeps the full number.
    EXPECT_EQ(static_cast<uint16_t>(65535 + i), static_cast<uint16_t>(p[2] << 8 | p[3]));
    xts[i] = f->desc.rtp_desc.xts;
    EXPECT_EQ(1, f->desc.rtp_desc.rx_status.diff_seq);
    // The first frame has no predecessor to measure a timestamp step from.
    if (i > 0) {
      EXPECT_EQ(960, f->desc.rtp_desc.rx_status.diff_ts);
    }
    EXPECT_EQ(111, f->desc.rtp_desc.pt);
    // 12 header bytes placed in front of the 40 payload bytes.
    EXPECT_EQ(52u, cir_frame_get_pkt_len(f));
    cir_frame_release(f, nullptr, "t");
  }
  // The base is the media time in milliseconds modulo 65536, here 52501. Later frames add clock
  // ticks to it: 60 ms on gives 3 * 960 = 2880 more.
  EXPECT_EQ(t0 % 65536, xts[0]);
  EXPECT_EQ(xts[0] + 3 * 960, xts[3]);
  EXPECT_EQ(4u, s->frame_count);
  // Four payloads of 40 bytes; headers are not counted.
  EXPECT_EQ(160u, s->payload_bytes);

  // A reset keeps the sequence going and takes a new timestamp base; a frame
  // that carries its numbers keeps them.
  cir_rtp_session_reset(s, 0x42, 112);
  cir_frame_t* f = Outgoing(t0 + 5000, 0x42);
  ASSERT_EQ(12, cir_rtp_session_encode_frame(s, f));
  EXPECT_EQ(65539, f->desc.rtp_desc.xseq);
  // The new base is 57501. Had the old one stayed, 5000 ms would have added 240000 ticks to 52501.
  EXPECT_EQ((t0 + 5000) % 65536, f->desc.rtp_desc.xts);
  EXPECT_EQ(112, f->desc.rtp_desc.pt);
  cir_frame_release(f, nullptr, "t");
  f = Outgoing(t0 + 5020, 0x42);
  // Both numbers are set before encoding, which makes the session use them instead of its own next
  // ones.
  f->desc.rtp_desc.xseq = 77;
  f->desc.rtp_desc.xts = 88;
  ASSERT_EQ(12, cir_rtp_session_encode_frame(s, f));
  EXPECT_EQ(77, f->desc.rtp_desc.xseq);
  EXPECT_EQ(88, f->desc.rtp_desc.xts);
  cir_frame_release(f, nullptr, "t");
  osm_mem_release(s);
}

TEST_F(RtpSessionTest, SendRefusals) {
  LogCapture cap(4);
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 1, 48000, 111);
  cir_frame_t* f = Outgoing(1000, 0x42);
  // The session was created without an SSRC and takes it from this first frame. The refusals below
  // depend on that.
  ASSERT_EQ(12, cir_rtp_session_encode_frame(s, f));
  EXPECT_TRUE(cap.Has("RTPSESS", "Set ssrc[66:0x00000042]"));
  cir_frame_release(f, nullptr, "t");

  // Another SSRC is refused.
  f = Outgoing(1020, 0x43);
  // Encoding returns the header length on success, so 0 means refused.
  EXPECT_EQ(0, cir_rtp_session_encode_frame(s, f));
  EXPECT_TRUE(HasAssert(cap, "_rtp_session_update_ssrc", "Ssrc is not valid [set:66/0x00000042],[recv:67/0x00000043]"));
  EXPECT_TRUE(cap.Has("RTPSESS", "Invalid ssrc[67:0x00000043] recieved(the ssrc of session is [66:0x00000042]"));
  EXPECT_EQ(40u, cir_frame_get_pkt_len(f));  // untouched
  cir_frame_release(f, nullptr, "t");

  // A descriptor whose block claims more than the block object holds.
  f = Outgoing(1040, 0x42);
  f->desc.rtp_desc.x = 1;
  cir_rtp_extension_init(&f->desc.rtp_desc.ext, CIR_RTP_EXTENSION_TYPE_1BYTE);
  // Byte 3 is the low byte of the extension's length field, counted in 32-bit words, so this
  // claims 240 bytes.
  f->desc.rtp_desc.ext.buf[3] = 60;
  EXPECT_EQ(0, cir_rtp_session_encode_frame(s, f));
  EXPECT_TRUE(cap.HasPart("Failed to encode rtp packet["));
  cir_frame_release(f, nullptr, "t");

  // A frame without room for the header in front of it.
  uint8_t mem[64] = {};
  f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "t");
  // The frame now uses the stack array, so it has to be released before that goes out of scope.
  cir_frame_set_buf_with_offset(f, mem, sizeof(mem));
  cir_frame_set_payload_len(f, 20);
  // Matches the session's SSRC, so the frame passes that check and fails at the header step
  // instead.
  f->desc.rtp_desc.sender_ssrc = 0x42;
  EXPECT_EQ(0, cir_rtp_session_encode_frame(s, f));
  EXPECT_TRUE(cap.Has("RTPSESS", "Failed to packetize rtp on frame"));
  cir_frame_release(f, nullptr, "t");
  osm_mem_release(s);
}

// Frames encoded by a session, sent as UDP datagrams and read by tshark.
TEST_F(RtpSessionTest, EncodedFramesReadByTshark) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_rtp_session_t* tx = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 1, 48000, 111);
  cir_rtp_session_t* rx = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111);
  cir_rtp_extension_t quarn;
  cir_rtp_extension_init(&quarn, CIR_RTP_EXTENSION_TYPE_QUARN);
  cir_rtp_trans_method_t tm{1, false, 0, true, 7, false, 0};
  ASSERT_TRUE(cir_rtp_extension_set_trans_method(&quarn, &tm));
  // Read after the transport method has been stored, so it is the word count that goes on the
  // wire.
  const uint8_t ext_words = quarn.buf[3];

  cir_test::PcapFile pcap;
  const int kFrames = 12;
  std::vector<Bytes> sent;
  for (int i = 0; i < kFrames; ++i) {
    cir_frame_t* f = Outgoing(5000 + 20 * i, 0x5EED0001);
    cir_frame_rtp_desc_t* r = &f->desc.rtp_desc;
    r->marker = i == 0;
    r->cc = 2;
    r->csrc[0] = 0x0C500001;
    r->csrc[1] = 0x0C500002;
    // Extension on even frames only, so both header layouts occur in one stream.
    if (i % 2 == 0) {
      r->x = 1;
      r->ext = quarn;
    }
    const int hdr = cir_rtp_session_encode_frame(tx, f);
    // The two CSRCs add 8 bytes. The extension adds its words plus one more for its own 4-byte
    // header.
    ASSERT_EQ(12 + 8 + (i % 2 == 0 ? 4 * (ext_words + 1) : 0), hdr);
    // The bytes are copied because the frame is released in this round, while the receiving loop
    // needs them later.
    Bytes pkt(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    pcap.Add(pkt, cir_test::kRtpPort);
    sent.push_back(pkt);
    cir_frame_release(f, nullptr, "t");
  }
  // The capture has to be written out before tshark opens it.
  ASSERT_TRUE(pcap.Flush());
  // The order of this list fixes the indexes f[0] to f[8] used below.
  auto lines = cir_test::TsharkFields(pcap, {"rtp.seq", "rtp.timestamp", "rtp.marker", "rtp.ssrc", "rtp.csrc.item",
                                             "rtp.ext", "rtp.ext.profile", "rtp.ext.len", "rtp.payload"});
  ASSERT_EQ(static_cast<size_t>(kFrames), lines.size());
  long first_seq = -1;
  long first_ts = -1;
  std::string payload_hex;
  for (int i = 0; i < 40; ++i) {
    char b[3];
    snprintf(b, sizeof(b), "%02x", i);
    payload_hex += b;
  }
  for (int i = 0; i < kFrames; ++i) {
    std::vector<std::string> f;
    size_t start = 0;
    while (true) {
      // Splits on '|' and keeps empty fields, which frames without an extension produce for
      // profile and length. The part after the last bar is added before the loop ends.
      size_t bar = lines[i].find('|', start);
      f.push_back(lines[i].substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    ASSERT_EQ(9u, f.size()) << lines[i];
    const long seq = std::stol(f[0]);
    const long ts = std::stol(f[1]);
    if (i == 0) {
      // The start number isn't known beforehand, so the first line sets it and the others are
      // checked relative to it.
      first_seq = seq;
      first_ts = ts;
      EXPECT_GE(seq, 1);
      EXPECT_LE(seq, 8191);
      EXPECT_EQ(5000 % 65536, ts);
    }
    EXPECT_EQ((first_seq + i) % 65536, seq) << i;
    EXPECT_EQ(first_ts + 960 * i, ts) << i;
    EXPECT_EQ(i == 0 ? "1" : "0", f[2]) << i;
    EXPECT_EQ("0x5eed0001", f[3]);
    EXPECT_EQ("0x0c500001,0x0c500002", f[4]);
    if (i % 2 == 0) {
      EXPECT_EQ("1", f[5]);
      EXPECT_EQ("0x0221", f[6]) << "QUARN profile with its transport-method byte";
      EXPECT_EQ(std::to_string(ext_words), f[7]);
    } else {
      EXPECT_EQ("0", f[5]);
    }
    EXPECT_EQ(payload_hex, f[8]) << i;
  }

  // The receiving side reads the same numbers back.
  for (int i = 0; i < kFrames; ++i) {
    Bytes pkt = sent[i];
    cir_frame_t* f = cir_rtp_frame_create(zone_, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
    ASSERT_NE(nullptr, f);
    // Everything in front of the 40 payload bytes is header, with or without the extension.
    EXPECT_EQ(static_cast<int>(pkt.size()) - 40, cir_rtp_session_decode_frame(rx, f));
    // The receiving session is new and sees no wrap, so its extended numbers equal those tshark
    // read from the wire.
    EXPECT_EQ(first_seq + i, f->desc.rtp_desc.xseq);
    EXPECT_EQ(first_ts + 960 * i, f->desc.rtp_desc.xts);
    EXPECT_EQ(40u, cir_frame_get_payload_len(f));
    // Every frame carries the same payload, so the tail of the first packet serves as reference
    // for all.
    EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), sent[0].data() + sent[0].size() - 40, 40));
    EXPECT_EQ(i % 2 == 0 ? 1 : 0, f->desc.rtp_desc.x);
    cir_frame_release(f, nullptr, "t");
  }
  osm_mem_release(tx);
  osm_mem_release(rx);
}

}  // namespace

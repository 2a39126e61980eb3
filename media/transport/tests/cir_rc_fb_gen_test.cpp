// Feedback generator: block ranges, element order, late and duplicate
// packets, idle streams, the message cadence and the size limit, read back
// through the feedback-message readers.
#include "media/transport/cir_rc_fb_gen.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/transport/cir_fci.h"
#include "media/transport/tests/cir_rc_test_util.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr int64_t kBase = 1000 * kMs;
constexpr uint32_t kSsrc = 0x1111;
constexpr uint8_t kPt = 96;

struct Block {
  uint32_t ssrc;
  uint16_t cnt;
  uint16_t seq;  // end (CCFS_FB) or start (CCFS_FB2)
  std::vector<uint16_t> elems;
};

struct Msg {
  uint32_t report_time = 0;
  uint16_t fbm_seq = 0;
  uint16_t period = 0;
  std::vector<Block> blocks;
};

Msg ParseFb(const uint8_t* p, size_t len) {
  Msg m;
  cir_fci_ccfs_fb_hdr_t h{};
  size_t remain = len;
  EXPECT_TRUE(cir_fci_parse_ccfs_fb_hdr(p, &remain, &h));
  m.report_time = h.report_time;
  m.fbm_seq = h.fbm_seq;
  m.period = h.period;
  const uint8_t* rb = h.first_rb;
  while (remain >= 8) {
    cir_fci_ccfs_rb_t b{};
    const uint8_t* next = nullptr;
    if (!cir_fci_parse_ccfs_fb_report_block(rb, &remain, &b, &next)) break;
    Block blk{b.ssrc, b.pkt_cnt, b.seq, {}};
    for (uint32_t i = 0; i < b.pkt_cnt; ++i) {
      uint16_t e = 0;
      EXPECT_TRUE(cir_fci_ccfs_fb_get_pkt_element(&b, i, &e));
      blk.elems.push_back(e);
    }
    m.blocks.push_back(blk);
    rb = next;
  }
  return m;
}

Msg ParseFb2(const uint8_t* p, size_t len) {
  Msg m;
  cir_fci_ccfs_fb_hdr_t h{};
  size_t off = static_cast<size_t>(cir_fci_parse_ccfs_feedback2_hdr(p, len, &h));
  EXPECT_EQ(20u, off);
  m.report_time = h.report_time;
  m.fbm_seq = h.fbm_seq;
  m.period = h.period;
  while (off + 8 <= len) {
    cir_fci_ccfs_rb_t b{};
    off += static_cast<size_t>(cir_fci_parse_ccfs_report_block(p + off, len - off, &b));
    Block blk{b.ssrc, b.pkt_cnt, b.seq, std::vector<uint16_t>(b.pkt_cnt)};
    if (b.pkt_cnt) off += static_cast<size_t>(cir_fci_parse_ccfs_pkt_elements(p + off, len - off, blk.elems.data(), b.pkt_cnt));
    m.blocks.push_back(blk);
  }
  return m;
}

class FbGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "fbgen_test", 5, 0, 2);
    gen_ = cir_rc_fb_gen_create(nullptr, "fbgen", 40, kBase);
    ASSERT_NE(nullptr, gen_);
    ASSERT_TRUE(cir_rc_fb_gen_register_stream(gen_, kSsrc, kPt));
    out_ = cir_stat_create(nullptr, "fb", 1600);
  }
  void TearDown() override {
    cir_stat_release(out_);
    cir_rc_fb_gen_release(gen_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release(zone_, "test", "--", __LINE__);
  }
  int32_t Put(int64_t xseq, int64_t rx_ms, uint32_t ssrc = kSsrc, uint32_t ecn = 0) {
    cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, ssrc, kPt, xseq, 100, ecn);
    const int32_t r = cir_rc_fb_gen_put_frame(gen_, f, kBase + rx_ms * kMs);
    cir_frame_release(f, nullptr, "test");
    return r;
  }
  bool Make(int64_t now_ms, Msg* m, uint32_t limit = 1200) {
    uint32_t cnt = 0;
    out_->size = 0;
    if (!cir_rc_fb_gen_make_feedback(gen_, 7, 8, kBase + now_ms * kMs, limit, &cnt, out_)) return false;
    const auto* p = static_cast<const uint8_t*>(out_->data);
    *m = fmt_ == CIR_RTPFB_FMT_CCFS_FB ? ParseFb(p, out_->size) : ParseFb2(p, out_->size);
    return true;
  }
  void Init(uint32_t fmt) {
    fmt_ = fmt;
    ASSERT_TRUE(cir_rc_fb_gen_init(gen_, kBase, fmt));
  }

  cir_frame_zone_t* zone_ = nullptr;
  cir_rc_fb_gen_t* gen_ = nullptr;
  cir_stat_t* out_ = nullptr;
  uint32_t fmt_ = CIR_RTPFB_FMT_CCFS_FB2;
};

bool Received(uint32_t fmt, uint16_t e) { return fmt == CIR_RTPFB_FMT_CCFS_FB ? (e & 1) != 0 : e != 0x01; }

// Range and element order, in both formats, on a table of arrival orders.
TEST_F(FbGenTest, BlocksCoverEverySequenceNumberInOrder) {
  struct Case {
    std::vector<int64_t> seqs;
    uint16_t first, last;
    std::vector<bool> received;
  };
  const Case cases[] = {
      {{10, 12, 11}, 10, 12, {true, true, true}},
      {{10, 13}, 10, 13, {true, false, false, true}},
      {{65534, 1, 65535}, 65534, 1, {true, true, false, true}},
  };
  for (uint32_t fmt : {CIR_RTPFB_FMT_CCFS_FB, CIR_RTPFB_FMT_CCFS_FB2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "fmt " << fmt << " first " << c.first);
      cir_rc_fb_gen_reset(gen_, kBase);
      cir_rc_fb_gen_release(gen_);
      gen_ = cir_rc_fb_gen_create(nullptr, "fbgen", 40, kBase);
      ASSERT_TRUE(cir_rc_fb_gen_register_stream(gen_, kSsrc, kPt));
      Init(fmt);
      int64_t t = 5;
      for (int64_t s : c.seqs) Put(s, t++);
      Msg m;
      ASSERT_TRUE(Make(100, &m));
      EXPECT_EQ(1, m.fbm_seq);
      EXPECT_EQ(100u, m.report_time);
      EXPECT_EQ(100, m.period);
      ASSERT_EQ(1u, m.blocks.size());
      const Block& b = m.blocks[0];
      EXPECT_EQ(kSsrc, b.ssrc);
      EXPECT_EQ(c.received.size(), b.cnt);
      EXPECT_EQ(fmt == CIR_RTPFB_FMT_CCFS_FB ? c.last : c.first, b.seq);
      ASSERT_EQ(c.received.size(), b.elems.size());
      for (size_t i = 0; i < b.elems.size(); ++i) EXPECT_EQ(c.received[i], Received(fmt, b.elems[i])) << i;
    }
  }
}

TEST_F(FbGenTest, PutResultCodes) {
  Init(CIR_RTPFB_FMT_CCFS_FB);
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_UNREGISTERED, Put(1, 1, 0x2222));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_BAD_ECN, Put(1, 1, kSsrc, 4));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_FIRST, Put(18, 1));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_OK, Put(20, 2));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_DUPLICATE, Put(20, 3));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_OK, Put(19, 3));
  Msg m;
  ASSERT_TRUE(Make(50, &m));
  ASSERT_EQ(1u, m.blocks.size());
  EXPECT_EQ(20, m.blocks[0].seq);
  // After the report that ended at 20, 19 and 20 are late; 21 opens the next range.
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_REPORTED, Put(19, 60));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_REPORTED, Put(20, 60));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_OK, Put(21, 61));
  ASSERT_TRUE(Make(100, &m));
  ASSERT_EQ(1u, m.blocks.size());
  EXPECT_EQ(1, m.blocks[0].cnt);
  EXPECT_EQ(21, m.blocks[0].seq);
  EXPECT_EQ(2, m.fbm_seq);
  EXPECT_EQ(50, m.period);
}

// Late and unregistered packets are what a forger or a replay sends once
// per datagram: a burst of them writes one line of each kind, not one per
// packet, and every one still gets its result code.
TEST_F(FbGenTest, RefusedPutsAreLoggedOnceABurst) {
  Init(CIR_RTPFB_FMT_CCFS_FB);
  ASSERT_EQ(CIR_RC_FB_GEN_PUT_FIRST, Put(20, 1));
  Msg m;
  ASSERT_TRUE(Make(50, &m));
  LogCapture cap;
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(CIR_RC_FB_GEN_PUT_REPORTED, Put(20 - i % 5, 60));
    EXPECT_EQ(CIR_RC_FB_GEN_PUT_UNREGISTERED, Put(30, 60, 0x2222));
  }
  int late = 0, unreg = 0;
  for (const auto& l : cap.Lines()) {
    late += l.text.find("out ordered sequence") != std::string::npos;
    unreg += l.text.find("is not registered") != std::string::npos;
  }
  EXPECT_EQ(1, late);
  EXPECT_EQ(1, unreg);
}

// No message before the first packet; from then on one per tick, idle
// streams reporting count 0 and the previous end.
TEST_F(FbGenTest, CadenceAndIdleStreams) {
  ASSERT_TRUE(cir_rc_fb_gen_register_stream(gen_, 0x2222, kPt));
  for (uint32_t fmt : {CIR_RTPFB_FMT_CCFS_FB, CIR_RTPFB_FMT_CCFS_FB2}) {
    SCOPED_TRACE(fmt);
    cir_rc_fb_gen_reset(gen_, kBase);
    Init(fmt);
    Msg m;
    EXPECT_FALSE(Make(200, &m));
    EXPECT_FALSE(Make(400, &m));
    Put(30, 450);
    ASSERT_TRUE(Make(600, &m));
    EXPECT_EQ(200, m.period);  // collection restarted at the last empty tick
    ASSERT_EQ(2u, m.blocks.size());
    EXPECT_EQ(0x2222u, m.blocks[1].ssrc);
    EXPECT_EQ(0, m.blocks[1].cnt);
    ASSERT_TRUE(Make(800, &m));
    ASSERT_EQ(2u, m.blocks.size());
    EXPECT_EQ(0, m.blocks[0].cnt);
    if (fmt == CIR_RTPFB_FMT_CCFS_FB) {
      EXPECT_EQ(30, m.blocks[0].seq);
    }
    EXPECT_EQ(2, m.fbm_seq);
  }
}

TEST_F(FbGenTest, LongHeldPacketIsNotReceivedInFb) {
  Init(CIR_RTPFB_FMT_CCFS_FB);
  Put(1, 0);
  Put(2, 10);
  Put(3, 8189);
  Msg m;
  ASSERT_TRUE(Make(8191, &m));
  ASSERT_EQ(3u, m.blocks[0].elems.size());
  EXPECT_EQ(0, m.blocks[0].elems[0]);  // held 8191 ms
  EXPECT_EQ((8181u << 3) | 1u, m.blocks[0].elems[1]);
  EXPECT_EQ((2u << 3) | 1u, m.blocks[0].elems[2]);
}

TEST_F(FbGenTest, OversizedMessageIsDroppedAndItsPacketsForgotten) {
  Init(CIR_RTPFB_FMT_CCFS_FB2);
  for (int64_t s = 0; s < 100; ++s) Put(s, 1);
  Msg m;
  // 12 + 8 + 2 x 100 = 220 bytes needed.
  EXPECT_FALSE(Make(100, &m, 219));
  Put(100, 120);
  ASSERT_TRUE(Make(200, &m, 220));
  EXPECT_EQ(1, m.fbm_seq);
  EXPECT_EQ(100, m.period);
  ASSERT_EQ(1u, m.blocks.size());
  EXPECT_EQ(1, m.blocks[0].cnt);
  EXPECT_EQ(100, m.blocks[0].seq);
}

TEST_F(FbGenTest, RegistrationAndArguments) {
  EXPECT_FALSE(cir_rc_fb_gen_register_stream(gen_, kSsrc, kPt));
  EXPECT_FALSE(cir_rc_fb_gen_unregister_stream(gen_, 0x9999, kPt));
  EXPECT_FALSE(cir_rc_fb_gen_init(gen_, kBase, 10));
  EXPECT_FALSE(cir_rc_fb_gen_make_feedback(gen_, 1, 2, kBase, 1200, nullptr, nullptr));
  cir_stat_t* empty = cir_stat_create(nullptr, "fb", 0);
  EXPECT_FALSE(cir_rc_fb_gen_make_feedback(gen_, 1, 2, kBase, 1200, nullptr, empty));
  cir_stat_release(empty);
  Init(CIR_RTPFB_FMT_CCFS_FB2);
  Put(5, 1);
  EXPECT_TRUE(cir_rc_fb_gen_unregister_stream(gen_, kSsrc, kPt));
  EXPECT_EQ(CIR_RC_FB_GEN_PUT_UNREGISTERED, Put(6, 2));
}

}  // namespace

// Rate-control sender base: the message-sequence rules, applying CCFS_FB and
// CCFS_FB2 blocks to the registered streams, the lost-message marker,
// unregistering, purge; and the feedback generator's bytes carried to a
// sender base in both formats. A recording controller takes the place of
// CCFS and snapshots what the base hands it.
#include "media/transport/cir_rc_sender_base.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "media/transport/cir_fci.h"
#include "media/transport/cir_rc_fb_gen.h"
#include "media/transport/cir_rc_sender_base_int.h"
#include "media/transport/tests/cir_rc_test_util.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint8_t kPt = 96;
constexpr uint32_t kA = 0xA0A0, kB = 0xB0B0, kC = 0xC0C0;

struct Rec {
  int64_t xseq;
  uint32_t rx_time;
  uint8_t ecn;
};

// What the controller saw in one cycle, per stream SSRC.
struct Cycle {
  cir_rc_fb_info_t info{};
  std::map<uint32_t, std::vector<Rec>> reported;
  std::map<uint32_t, std::vector<int64_t>> skipped;  // history above the marker
};

std::vector<Cycle>* g_cycles = nullptr;

std::vector<Rec> ListOf(osm_list_t* head) {
  std::vector<Rec> v;
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    auto* r = static_cast<cir_rc_pkt_rec_t*>(n->owner);
    v.push_back({r->xseq, r->rx_time, r->ecn});
  }
  return v;
}

bool RecordFeedback(cir_rc_sender_base_t* sb, const cir_rc_fb_info_t* info, int64_t, void*) {
  Cycle c;
  c.info = *info;
  for (int32_t i = 0; i < _rc_sender_base_strm_count(sb); ++i) {
    cir_rc_sb_strm_ctx_t* ctx = _rc_sender_base_strm_at(sb, i);
    c.reported[ctx->ssrc] = ListOf(&ctx->fb_list);
    std::vector<int64_t> skipped;
    for (const Rec& r : ListOf(&ctx->hist_list))
      if (r.xseq > ctx->last_rpt_xseq) skipped.push_back(r.xseq);
    c.skipped[ctx->ssrc] = skipped;
  }
  g_cycles->push_back(c);
  return true;
}

// A CCFS_FB block to write: (ssrc, end, elements as (received, ecn, offset)).
struct FbElem {
  uint8_t received, ecn;
  uint16_t offset;
};
struct FbBlock {
  uint32_t ssrc;
  uint16_t end;
  std::vector<FbElem> elems;
};

std::vector<uint8_t> MakeFb(uint16_t seq, uint32_t report_time, const std::vector<FbBlock>& blocks) {
  std::vector<uint8_t> buf(1600);
  uint8_t* rb = nullptr;
  cir_fci_make_ccfs_fb_hdr(buf.data(), report_time, seq, 100, &rb);
  for (const FbBlock& b : blocks) {
    uint8_t* elem = nullptr;
    uint8_t* next = nullptr;
    cir_fci_make_ccfs_fb_report_block(rb, b.ssrc, static_cast<uint16_t>(b.elems.size()), b.end, &elem, &next);
    for (const FbElem& e : b.elems) cir_fci_make_ccfs_fb_pkt_element(&elem, e.received, e.ecn, e.offset);
    rb = next;
  }
  const int len = cir_fci_make_ccfs_fb_rtcp_hdr(buf.data(), 1, 2, static_cast<uint32_t>(rb - buf.data()));
  buf.resize(static_cast<size_t>(len));
  return buf;
}

// A CCFS_FB2 message whose blocks report every packet received 1 ms apart.
std::vector<uint8_t> MakeFb2(uint16_t seq, uint32_t report_time, const std::vector<std::pair<uint32_t, std::pair<uint16_t, uint16_t>>>& blocks) {
  std::vector<std::vector<uint8_t>> elems;
  std::vector<cir_fci_ccfs_report_block_t> rbs;
  elems.reserve(blocks.size());
  for (const auto& [ssrc, range] : blocks) {
    elems.emplace_back();
    for (uint16_t i = 0; i < range.second; ++i) elems.back().push_back(0x10);  // received, delta 1
    rbs.push_back({ssrc, range.second, range.first, elems.back().data(), static_cast<uint32_t>(elems.back().size())});
  }
  std::vector<uint8_t> buf(1600);
  const int len = cir_fci_make_ccfs_feedback2(buf.data(), buf.size(), 1, 2, report_time, seq, 100, rbs.data(),
                                              static_cast<uint32_t>(rbs.size()));
  buf.resize(static_cast<size_t>(len));
  return buf;
}

class SenderBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cycles = &cycles_;
    zone_ = cir_frame_zone_create(nullptr, "sb_test", 5, 0, 2);
    sb_ = cir_rc_sender_base_super_create(nullptr, sizeof(cir_rc_sender_base_t), "rec", nullptr);
    ASSERT_NE(nullptr, sb_);
    sb_->on_feedback = RecordFeedback;
    ASSERT_TRUE(cir_rc_sender_base_start(sb_, 5, 0, nullptr));
    for (uint32_t s : {kA, kB, kC}) ASSERT_TRUE(cir_rc_sender_base_register_stream(sb_, s, kPt));
  }
  void TearDown() override {
    cir_rc_sender_base_release(sb_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release(zone_, "test", "--", __LINE__);
    g_cycles = nullptr;
  }
  void Send(uint32_t ssrc, int64_t from, int64_t to, int64_t t_ms = 0) {
    for (int64_t s = from; s <= to; ++s) {
      cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, ssrc, kPt, s);
      cir_rc_sender_base_on_tx_frame(sb_, f, t_ms * kMs);
      cir_frame_release(f, nullptr, "test");
    }
  }
  bool Feed(const std::vector<uint8_t>& m, uint32_t fmt) {
    return cir_rc_sender_base_on_feedback(sb_, m.data(), m.size(), fmt, 0, nullptr);
  }
  static std::vector<FbElem> AllReceived(int n) { return std::vector<FbElem>(static_cast<size_t>(n), FbElem{1, 0, 0}); }
  static std::vector<int64_t> Seqs(const std::vector<Rec>& v) {
    std::vector<int64_t> s;
    for (const Rec& r : v) s.push_back(r.xseq);
    return s;
  }

  cir_frame_zone_t* zone_ = nullptr;
  cir_rc_sender_base_t* sb_ = nullptr;
  std::vector<Cycle> cycles_;
};

TEST_F(SenderBaseTest, MessageSequenceRules) {
  Send(kA, 0, 11);
  // Each message covers three packets of A.
  ASSERT_TRUE(Feed(MakeFb(10, 500, {{kA, 2, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
  EXPECT_FALSE(Feed(MakeFb(10, 600, {{kA, 5, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));  // repeated
  EXPECT_FALSE(Feed(MakeFb(9, 600, {{kA, 5, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));   // older
  ASSERT_EQ(1u, cycles_.size());
  // A jump of 3: messages 11 and 12 are lost; packets 3..8 that only they
  // covered are hidden behind the marker rather than counted.
  ASSERT_TRUE(Feed(MakeFb(13, 900, {{kA, 11, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
  ASSERT_EQ(2u, cycles_.size());
  EXPECT_EQ((std::vector<int64_t>{9, 10, 11}), Seqs(cycles_[1].reported[kA]));
  EXPECT_TRUE(cycles_[1].skipped[kA].empty());
  // A reset forgets the sequence: the next message is accepted whatever its number.
  cir_rc_sender_base_reset(sb_);
  Send(kA, 12, 14);
  ASSERT_TRUE(Feed(MakeFb(3, 1000, {{kA, 14, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
}

// A replayed second of feedback, sent again and again: every copy is
// refused, and the refusals cost one line, not a line (or two) each.
TEST_F(SenderBaseTest, ReplayedMessagesAreRefusedWithOneLine) {
  Send(kA, 0, 11);
  ASSERT_TRUE(Feed(MakeFb(10, 500, {{kA, 2, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
  ASSERT_TRUE(Feed(MakeFb(11, 600, {{kA, 5, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
  LogCapture cap;
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(Feed(MakeFb(static_cast<uint16_t>(10 + i % 2), 500, {{kA, 2, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
  }
  EXPECT_EQ(2u, cycles_.size());
  int refused = 0, received = 0;
  for (const auto& l : cap.Lines()) {
    refused += l.text.find("will be ignored") != std::string::npos;
    received += l.text.find("Received feedback") != std::string::npos;
  }
  EXPECT_EQ(1, refused);
  EXPECT_EQ(0, received);
}

TEST_F(SenderBaseTest, SkippedPacketsCountWithoutLostMessages) {
  Send(kA, 0, 11);
  ASSERT_TRUE(Feed(MakeFb(1, 500, {{kA, 2, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
  ASSERT_TRUE(Feed(MakeFb(2, 900, {{kA, 11, AllReceived(3)}}), CIR_RTPFB_FMT_CCFS_FB));
  ASSERT_EQ(2u, cycles_.size());
  EXPECT_EQ((std::vector<int64_t>{3, 4, 5, 6, 7, 8}), cycles_[1].skipped[kA]);
}

// The receiver reports from the first packet it collected: what was sent
// before a stream's first report is not counted as lost, in both formats,
// for a stream first reported later than the others and again after a
// reset; a range skipped between two reports still counts.
TEST_F(SenderBaseTest, PacketsBeforeAStreamsFirstReportAreNotSkipped) {
  for (uint32_t fmt : {CIR_RTPFB_FMT_CCFS_FB, CIR_RTPFB_FMT_CCFS_FB2}) {
    SCOPED_TRACE(fmt);
    auto msg = [&](uint16_t seq, uint32_t ssrc, uint16_t first, uint16_t count) {
      if (fmt == CIR_RTPFB_FMT_CCFS_FB)
        return MakeFb(seq, 100u * seq, {{ssrc, static_cast<uint16_t>(first + count - 1), AllReceived(count)}});
      return MakeFb2(seq, 100u * seq, {{ssrc, {first, count}}});
    };
    for (int round = 0; round < 2; ++round) {  // the second after a reset
      cir_rc_sender_base_reset(sb_);
      cycles_.clear();
      const int64_t o = 100 * round;
      Send(kA, o, o + 11);
      Send(kB, o, o + 11);
      ASSERT_TRUE(Feed(msg(1, kA, static_cast<uint16_t>(o + 5), 3), fmt));  // A's first report: 5..7
      ASSERT_TRUE(Feed(msg(2, kA, static_cast<uint16_t>(o + 10), 2), fmt));  // 8..9 skipped
      ASSERT_TRUE(Feed(msg(3, kB, static_cast<uint16_t>(o + 9), 3), fmt));   // B's first report: 9..11
      ASSERT_EQ(3u, cycles_.size());
      EXPECT_TRUE(cycles_[0].skipped[kA].empty());
      EXPECT_EQ((std::vector<int64_t>{o + 8, o + 9}), cycles_[1].skipped[kA]);
      EXPECT_TRUE(cycles_[2].skipped[kB].empty());
    }
  }
}

TEST_F(SenderBaseTest, ElementsCarryTimesAndEcnAndApplyOnce) {
  Send(kA, 65534, 65540);  // wraps through 0
  ASSERT_TRUE(Feed(MakeFb(1, 1000, {{kA, static_cast<uint16_t>(65537), {{1, 0, 30}, {0, 0, 0}, {1, 2, 10}, {1, 3, 5}}}}),
                   CIR_RTPFB_FMT_CCFS_FB));
  ASSERT_EQ(1u, cycles_.size());
  const auto& r = cycles_[0].reported[kA];
  ASSERT_EQ(4u, r.size());
  EXPECT_EQ(65534, r[0].xseq);
  EXPECT_EQ(970u, r[0].rx_time);
  EXPECT_EQ(0u, r[1].rx_time);
  EXPECT_EQ(990u, r[2].rx_time);
  EXPECT_EQ(1, r[2].ecn);
  EXPECT_EQ(0, r[0].ecn);
  // Overlapping range: 65536 and 65537 were applied already and keep their times.
  ASSERT_TRUE(Feed(MakeFb(2, 2000, {{kA, static_cast<uint16_t>(65539), AllReceived(4)}}), CIR_RTPFB_FMT_CCFS_FB));
  EXPECT_EQ((std::vector<int64_t>{65538, 65539}), Seqs(cycles_[1].reported[kA]));
}

TEST_F(SenderBaseTest, FbBlockWithEndZeroMovesNothing) {
  Send(kA, 65534, 65536);
  ASSERT_TRUE(Feed(MakeFb(1, 1000, {{kA, 0, AllReceived(1)}}), CIR_RTPFB_FMT_CCFS_FB));
  cir_rc_sb_strm_ctx_t* ctx = _rc_sender_base_strm_at(sb_, 0);
  EXPECT_EQ(2u, ListOf(&ctx->tx_list).size());
  EXPECT_EQ((std::vector<int64_t>{65536}), Seqs(cycles_[0].reported[kA]));
  EXPECT_TRUE(cycles_[0].skipped[kA].empty());
}

// CCFS_FB blocks must follow the registration order; CCFS_FB2 may skip streams.
TEST_F(SenderBaseTest, BlockOrderPerFormat) {
  for (uint32_t s : {kA, kB, kC}) Send(s, 0, 2);
  ASSERT_TRUE(Feed(MakeFb(1, 100, {{kA, 0, AllReceived(1)}, {kC, 0, AllReceived(1)}}), CIR_RTPFB_FMT_CCFS_FB));
  EXPECT_EQ(1u, cycles_[0].reported[kA].size());
  EXPECT_TRUE(cycles_[0].reported[kC].empty());  // stopped at the mismatch with B
  ASSERT_TRUE(Feed(MakeFb2(2, 200, {{kA, {1, 1}}, {kC, {0, 2}}}), CIR_RTPFB_FMT_CCFS_FB2));
  EXPECT_EQ((std::vector<int64_t>{1}), Seqs(cycles_[1].reported[kA]));
  EXPECT_EQ((std::vector<int64_t>{0, 1}), Seqs(cycles_[1].reported[kC]));
  // A block for an unknown SSRC is read and dropped; the walk goes on.
  ASSERT_TRUE(Feed(MakeFb2(3, 300, {{0x5555, {0, 3}}, {kB, {0, 1}}}), CIR_RTPFB_FMT_CCFS_FB2));
  EXPECT_EQ((std::vector<int64_t>{0}), Seqs(cycles_[2].reported[kB]));
  EXPECT_FALSE(Feed(MakeFb2(4, 300, {{kB, {1, 1}}}), 10));  // not a feedback format
}

TEST_F(SenderBaseTest, UnregisterAndPurge) {
  EXPECT_FALSE(cir_rc_sender_base_register_stream(sb_, kA, kPt));
  ASSERT_TRUE(cir_rc_sender_base_unregister_stream(sb_, kA, kPt));
  EXPECT_FALSE(cir_rc_sender_base_unregister_stream(sb_, kA, kPt));
  Send(kA, 0, 2);  // no longer recorded
  Send(kB, 0, 2, 0);
  Send(kB, 3, 4, 6000);
  // B is now the first registered stream for CCFS_FB.
  ASSERT_TRUE(Feed(MakeFb(1, 100, {{kB, 1, AllReceived(2)}}), CIR_RTPFB_FMT_CCFS_FB));
  EXPECT_EQ((std::vector<int64_t>{0, 1}), Seqs(cycles_[0].reported[kB]));
  EXPECT_EQ(0u, cycles_[0].reported.count(kA));
  cir_rc_sender_base_purge(sb_, 5000, 6000 * kMs);
  cir_rc_sb_strm_ctx_t* ctx = _rc_sender_base_strm_at(sb_, 0);
  EXPECT_EQ((std::vector<int64_t>{3, 4}), Seqs(ListOf(&ctx->tx_list)));
  EXPECT_TRUE(ListOf(&ctx->hist_list).empty());
  cir_rc_sender_base_stop(sb_);
  EXPECT_TRUE(ListOf(&ctx->tx_list).empty());
  EXPECT_TRUE(cir_rc_sender_base_start(sb_, 5, 0, nullptr));
  EXPECT_FALSE(cir_rc_sender_base_start(sb_, 5, 0, nullptr));
}

// The generator's bytes, carried to a sender base, give the receive times,
// ECN marks and losses the generator saw, in both formats.
TEST_F(SenderBaseTest, GeneratorRoundTrip) {
  struct Pkt {
    uint32_t ssrc;
    int64_t xseq;
    int64_t arrival_ms;  // -1: lost
    uint32_t ecn;
  };
  const std::vector<std::vector<Pkt>> patterns = {
      {{kA, 100, 3, 0}, {kA, 101, 9, 1}, {kA, 102, -1, 0}, {kA, 103, 40, 3}, {kB, 7, 12, 2}},
      {{kA, 65535, 150, 0}, {kA, 65536, 120, 0}, {kC, 4, 1, 3}, {kC, 5, -1, 0}, {kC, 6, 190, 0}},  // reordered arrival
      {{kB, 1, 0, 0}, {kB, 2, 0, 0}, {kB, 3, 199, 3}},
  };
  for (uint32_t fmt : {CIR_RTPFB_FMT_CCFS_FB, CIR_RTPFB_FMT_CCFS_FB2}) {
    for (size_t pi = 0; pi < patterns.size(); ++pi) {
      SCOPED_TRACE(testing::Message() << "fmt " << fmt << " pattern " << pi);
      cir_rc_sender_base_reset(sb_);
      cycles_.clear();
      const int64_t base = 7 * 1000 * kMs;
      cir_rc_fb_gen_t* gen = cir_rc_fb_gen_create(nullptr, "g", 40, base);
      for (uint32_t s : {kA, kB, kC}) ASSERT_TRUE(cir_rc_fb_gen_register_stream(gen, s, kPt));
      ASSERT_TRUE(cir_rc_fb_gen_init(gen, base, fmt));
      for (const Pkt& p : patterns[pi]) {
        cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, p.ssrc, kPt, p.xseq, 100, p.ecn);
        cir_rc_sender_base_on_tx_frame(sb_, f, 0);
        if (p.arrival_ms >= 0) cir_rc_fb_gen_put_frame(gen, f, base + p.arrival_ms * kMs + 300000);
        cir_frame_release(f, nullptr, "test");
      }
      cir_stat_t* out = cir_stat_create(nullptr, "fb", 1600);
      uint32_t cnt = 0;
      ASSERT_TRUE(cir_rc_fb_gen_make_feedback(gen, 1, 2, base + 200 * kMs, 1200, &cnt, out));
      ASSERT_TRUE(cir_rc_sender_base_on_feedback(sb_, static_cast<uint8_t*>(out->data), out->size, fmt, 0, nullptr));
      cir_stat_release(out);
      cir_rc_fb_gen_release(gen);
      ASSERT_EQ(1u, cycles_.size());
      for (const Pkt& p : patterns[pi]) {
        SCOPED_TRACE(p.xseq);
        const auto& recs = cycles_[0].reported[p.ssrc];
        const Rec* r = nullptr;
        for (const Rec& x : recs)
          if (x.xseq == p.xseq) r = &x;
        ASSERT_NE(nullptr, r);
        if (p.arrival_ms < 0) {
          EXPECT_EQ(0u, r->rx_time);
          continue;
        }
        // Times are ms since the generator's base; the arrival's sub-ms part may round either way.
        EXPECT_NEAR(static_cast<double>(p.arrival_ms), static_cast<double>(r->rx_time), 1.0);
        const bool marked = fmt == CIR_RTPFB_FMT_CCFS_FB ? p.ecn != 0 : p.ecn == 3;
        EXPECT_EQ(marked ? 1 : 0, r->ecn);
      }
    }
  }
}

}  // namespace

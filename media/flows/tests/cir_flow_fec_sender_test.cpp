// FEC sender flow over the real FlexFEC encoder, RTP session and statistics:
// status transitions, parity emission (checked with tshark), probing through
// the net shaper on the dispatch layer's manual clock, retransmission.
#include "media/flows/cir_flow_fec_sender.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_fec_sender_int.h"
#include "media/transport/cir_rtp_session.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kSsrc = 0x11223344;
constexpr uint8_t kMediaPt = 96;
constexpr uint8_t kFecPt = 118;
constexpr int64_t kMs = OSM_NS_PER_MS;

class FecSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cirtest::MakeQueue("fecsend_q");
    evtq_ = osm_evtq_create(nullptr, "fecsend_evtq");
    zone_ = cir_frame_zone_create(nullptr, "fecsend_zone", 3, 0, 8);
    sink_ = cir_target_create("sink", this, &FecSenderTest::SinkOnMedia, nullptr);
  }
  void TearDown() override {
    if (flow_) {
      On([&] {
        cir_module_close(flow_);
        cir_module_uninit(flow_);
        cir_module_release(flow_);
      });
    }
    if (media_rtp_) osm_mem_release(media_rtp_);
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "test");
    cir_target_release(sink_);
    osm_taskqueue_release(q_);
    osm_evtq_release(evtq_);
    kdispatch_testclock_disable();
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  static int32_t SinkOnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    auto* self = static_cast<FecSenderTest*>(user);
    if (frame && cir_frame_retain(frame, nullptr, "test")) self->out_.push_back(frame);
    return CIR_OK;
  }
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  // Creates, opens and starts a flow for the media type with FEC W x H.
  void Make(uint32_t media_type, bool fec, uint32_t w, uint32_t h) {
    On([&] { flow_ = cir_mod_factory_create_flow(nullptr, "fec_sender", nullptr, true, q_, evtq_, nullptr, "t"); });
    ASSERT_NE(nullptr, flow_);
    cir_unit_attach_target(&flow_->unit, sink_);
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = media_type;
    a.rtp.clock_rate = media_type == CIR_MEDIA_TYPE_AUDIO ? 48000 : 90000;
    a.fec.enabled = fec ? 1 : 0;
    a.fec.pt = kFecPt;
    a.fec.width = w;
    a.fec.height = h;
    media_type_ = media_type;
    bool ok = false;
    On([&] { ok = cir_module_open(flow_, &a) && cir_module_start(flow_); });
    ASSERT_TRUE(ok);
    media_rtp_ = cir_rtp_session_create(media_type, CIR_DIRECTION_TX, a.rtp.clock_rate, kMediaPt);
  }
  cir_flow_fec_sender_t* F() { return cir_flow_fec_sender_of(flow_); }
  int32_t Status() {
    int32_t s = -1;
    On([&] { s = F()->status; });
    return s;
  }
  template <typename... A>
  int32_t Ctrl(uint32_t id, A... args) {
    int32_t r = 0;
    On([&] { r = cir_module_ctrl(flow_, id, args...); });
    return r;
  }
  void Loss(double v) { Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<uint32_t>(CIR_FEC_CTRL_KEY_STREAM_LOSS_RT), v); }
  void Key(uint32_t key, uint32_t v) { Ctrl(CIR_MOD_CTRL_MODIFY, key, v); }

  // A media RTP packet of `len` payload bytes stamped by the media session;
  // media_time_ms sets the timestamp.
  cir_frame_t* Media(uint32_t len, bool marker, int64_t media_time_ms) {
    cir_frame_t* f = cir_frame_create(zone_, media_type_, len + 12, "media");
    for (uint32_t i = 0; i < len; ++i) cir_frame_get_payload(f)[i] = static_cast<uint8_t>(i * 7 + seq_count_);
    cir_frame_set_payload_len(f, len);
    f->desc.ssrc = kSsrc;
    f->desc.rtp_desc.ssrc = kSsrc;
    f->desc.rtp_desc.sender_ssrc = kSsrc;
    f->desc.rtp_desc.marker = marker ? 1 : 0;
    f->desc.media_time = 1000 * kMs + media_time_ms * kMs;
    EXPECT_GT(cir_rtp_session_encode_frame(media_rtp_, f), 0);
    f->desc.format |= CIR_FRAME_FMT_RTP;
    seq_count_++;
    return f;
  }
  // Sends n media packets (marker on the last when asked); 20 ms apart.
  void Send(int n, bool marker_last = false, uint32_t len = 100) {
    for (int i = 0; i < n; ++i) {
      cir_frame_t* f = Media(len, marker_last && i == n - 1, next_ms_);
      next_ms_ += 20;
      On([&] { flow_->def.ops.on_media(flow_, nullptr, f); });
      cir_frame_release(f, nullptr, "test");
    }
  }
  void Signal(uint32_t type, cir_frame_t* retx = nullptr) {
    cir_frame_t* s = cir_frame_create_signal(zone_, type, "--", 0);
    if (retx) {
      s->desc.signal_pack = osm_ova_create(nullptr, 1, "sig");
      osm_ova_put(s->desc.signal_pack, retx);
    }
    On([&] { flow_->def.ops.on_media(flow_, nullptr, s); });
    cir_frame_release(s, nullptr, "test");
  }
  // Output frames split by payload type.
  std::vector<cir_frame_t*> Out(uint8_t pt) {
    std::vector<cir_frame_t*> v;
    for (cir_frame_t* f : out_)
      if (cir_frame_get_pkt_len(f) >= 12 && (cir_frame_get_pkt(f)[1] & 0x7F) == pt) v.push_back(f);
    return v;
  }
  void ClearOut() {
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "test");
    out_.clear();
  }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  cir_module_t* flow_ = nullptr;
  cir_rtp_session_t* media_rtp_ = nullptr;
  uint32_t media_type_ = 0;
  uint32_t seq_count_ = 0;
  int64_t next_ms_ = 0;
  std::vector<cir_frame_t*> out_;
};

// ---- status transitions -------------------------------------------------------

struct LossCase {
  const char* name;
  uint32_t media_type;
  std::vector<double> losses;
  int32_t status;
  float th_off;
};

TEST_F(FecSenderTest, LossRateDrivesProtectionWithHysteresisByMediaType) {
  const LossCase cases[] = {
      {"audio 0.05 under 0.06", CIR_MEDIA_TYPE_AUDIO, {0.05}, CIR_FEC_SENDER_STATUS_IDLE, 0.04f},
      {"audio 0.06 on", CIR_MEDIA_TYPE_AUDIO, {0.06}, CIR_FEC_SENDER_STATUS_LOSSYNET, 0.04f},
      {"video 0.05 on", CIR_MEDIA_TYPE_VIDEO, {0.05}, CIR_FEC_SENDER_STATUS_LOSSYNET, 0.02f},
      {"video off at 0.02 lowers the threshold", CIR_MEDIA_TYPE_VIDEO, {0.05, 0.02}, CIR_FEC_SENDER_STATUS_IDLE, 0.01f},
      {"video 0.03 keeps protecting", CIR_MEDIA_TYPE_VIDEO, {0.05, 0.03}, CIR_FEC_SENDER_STATUS_LOSSYNET, 0.02f},
      {"a change under 0.0005 is ignored", CIR_MEDIA_TYPE_VIDEO, {0.0398, 0.0402}, CIR_FEC_SENDER_STATUS_IDLE, 0.02f},
      // Off threshold floors at 0 (it would go negative and never turn off again).
      {"turn-offs stop lowering at 0", CIR_MEDIA_TYPE_VIDEO,
       {0.05, 0.02, 0.05, 0.005, 0.05, 0.0, 0.05, 0.0, 0.05, 0.0},
       CIR_FEC_SENDER_STATUS_IDLE, 0.f},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.media_type, true, 5, 2);
    EXPECT_EQ(CIR_FEC_SENDER_STATUS_IDLE, Status());
    for (double l : c.losses) Loss(l);
    EXPECT_EQ(c.status, Status());
    EXPECT_NEAR(c.th_off, F()->loss_th_off, 1e-6);
    TearDown();
    flow_ = nullptr;
    media_rtp_ = nullptr;
    out_.clear();
    SetUp();
  }
}

TEST_F(FecSenderTest, ProbingAndBypassTransitions) {
  Make(CIR_MEDIA_TYPE_VIDEO, true, 5, 2);
  Key(CIR_FEC_CTRL_KEY_SOURCE_BPS, 500000);
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 1000000);
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_PROBING, Status());
  EXPECT_EQ(3, F()->repeat_count);  // 1000000 / 350000 + 1
  EXPECT_TRUE(log_.HasPart("xfec=350.0kbps"));
  Loss(0.5);  // ignored while probing
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_PROBING, Status());
  EXPECT_FLOAT_EQ(0.f, F()->loss_rate);
  // A source too slow for one parity bit a second leaves one copy.
  Key(CIR_FEC_CTRL_KEY_SOURCE_BPS, 1);
  EXPECT_EQ(1, F()->repeat_count);
  Key(CIR_FEC_CTRL_KEY_SOURCE_BPS, 500000);
  EXPECT_EQ(3, F()->repeat_count);

  Key(CIR_FEC_CTRL_KEY_BYPASS, 1);
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_BYPASS, Status());
  EXPECT_EQ(0, F()->shaper.rate);  // leaving probing stopped the shaper
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 1000000);
  Loss(0.5);
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_BYPASS, Status());
  EXPECT_TRUE(log_.HasPart("because current status is forced by user"));
  Key(CIR_FEC_CTRL_KEY_BYPASS, 0);
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_IDLE, Status());
  // The loss accepted in bypass turns protection on once probing ends.
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 1000000);
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_PROBING, Status());
  Key(CIR_FEC_CTRL_KEY_PROBING_END, 0);
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_LOSSYNET, Status());
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 0);
  EXPECT_TRUE(log_.HasPart("Zero shape bps"));
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_LOSSYNET, Status());
}

TEST_F(FecSenderTest, AudioRefusesProbingAndKeepsItsStatus) {
  Make(CIR_MEDIA_TYPE_AUDIO, true, 5, 2);
  Loss(0.1);
  ASSERT_EQ(CIR_FEC_SENDER_STATUS_LOSSYNET, Status());
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 1000000);
  EXPECT_EQ(CIR_FEC_SENDER_STATUS_LOSSYNET, Status());
  EXPECT_TRUE(log_.HasPart("Probing refused: AUDIO flow has no shaper target"));
  // Key 11 is for audio flows only.
  Key(CIR_FEC_CTRL_KEY_NO_AUDIO_SIGNAL, 0);
  EXPECT_FALSE(F()->enable_audio_signal);
}

TEST_F(FecSenderTest, GetControlReportsProtectionAndRedundancy) {
  struct {
    uint32_t w, h;
    float red;
  } const cases[] = {{4, 1, 0.2f}, {5, 2, 7.f / 17.f}, {1, 1, 0.5f}};
  for (const auto& c : cases) {
    Make(CIR_MEDIA_TYPE_VIDEO, true, c.w, c.h);
    int32_t prot = -1;
    float red = -1.f;
    EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_GET, CIR_FEC_GET_PROTECTING, &prot, &red));
    EXPECT_EQ(0, prot);
    EXPECT_FLOAT_EQ(c.red, red);
    Loss(0.1);
    EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_GET, CIR_FEC_GET_PROTECTING, &prot, &red));
    EXPECT_EQ(1, prot);
    EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Ctrl(CIR_MOD_CTRL_GET, 2, &prot, &red));
    On([&] {
      cir_module_close(flow_);
      cir_module_release(flow_);
    });
    flow_ = nullptr;
    osm_mem_release(media_rtp_);
    media_rtp_ = nullptr;
  }
}

// ---- parity --------------------------------------------------------------------

TEST_F(FecSenderTest, DisabledFecOnlyForwards) {
  Make(CIR_MEDIA_TYPE_VIDEO, false, 5, 2);
  Loss(0.5);
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 1000000);
  Send(10, true);
  EXPECT_EQ(10u, out_.size());
  EXPECT_EQ(10u, Out(kMediaPt).size());
  EXPECT_EQ(nullptr, F()->encoder);
}

TEST_F(FecSenderTest, ParityOnTheWireReadByTshark) {
  Make(CIR_MEDIA_TYPE_VIDEO, true, 5, 2);
  Loss(0.1);
  Send(3, true);  // the marker flushes the incomplete row
  Send(10, true);
  const std::vector<cir_frame_t*> parity = Out(kFecPt);
  ASSERT_GE(parity.size(), 3u);
  EXPECT_EQ(13u, Out(kMediaPt).size());
  // Each flush ends with exactly one marked parity.
  int marked = 0;
  for (cir_frame_t* p : parity) marked += p->desc.rtp_desc.marker;
  EXPECT_EQ(2, marked);
  EXPECT_EQ(1, parity.back()->desc.rtp_desc.marker);

  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  for (cir_frame_t* f : out_) {
    const uint8_t* p = cir_frame_get_pkt(f);
    pcap.Add(std::vector<uint8_t>(p, p + cir_frame_get_pkt_len(f)), cir_test::kRtpPort);
  }
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtp.p_type", "rtp.ssrc", "rtp.seq", "rtp.marker"});
  ASSERT_EQ(out_.size(), lines.size());
  int last_seq = -1;
  std::vector<std::string> fec_markers;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const size_t a = lines[i].find('|'), b = lines[i].find('|', a + 1), c = lines[i].find('|', b + 1);
    ASSERT_NE(std::string::npos, c);
    EXPECT_EQ("0x11223344", lines[i].substr(a + 1, b - a - 1));
    if (std::stoi(lines[i].substr(0, a)) != kFecPt) continue;
    const int seq = std::stoi(lines[i].substr(b + 1, c - b - 1));
    if (last_seq >= 0) {
      EXPECT_EQ((last_seq + 1) & 0xffff, seq);
    }
    last_seq = seq;
    const std::string m = lines[i].substr(c + 1);
    fec_markers.push_back(m == "1" || m == "True" ? "1" : "0");
  }
  ASSERT_EQ(parity.size(), fec_markers.size());
  for (size_t i = 0; i < parity.size(); ++i) EXPECT_EQ(parity[i]->desc.rtp_desc.marker ? "1" : "0", fec_markers[i]);
}

TEST_F(FecSenderTest, AudioTimestampJumpRestartsTheRow) {
  Make(CIR_MEDIA_TYPE_AUDIO, true, 5, 1);
  Key(CIR_FEC_CTRL_KEY_NO_AUDIO_SIGNAL, 0);
  Loss(0.1);
  ASSERT_EQ(CIR_FEC_SENDER_STATUS_LOSSYNET, Status());
  Send(3);
  EXPECT_TRUE(Out(kFecPt).empty());
  next_ms_ += 300;  // a gap over 200 ms: the three packets leave the row
  Send(2);
  EXPECT_TRUE(Out(kFecPt).empty());
  Send(3);
  EXPECT_EQ(1u, Out(kFecPt).size());  // five since the gap complete the row
}

TEST_F(FecSenderTest, AudioProtectsOnlyDuringTalkSpurts) {
  Make(CIR_MEDIA_TYPE_AUDIO, true, 2, 1);
  Loss(0.1);
  ASSERT_EQ(CIR_FEC_SENDER_STATUS_LOSSYNET, Status());
  Send(4);  // paused since open: no parity
  EXPECT_TRUE(Out(kFecPt).empty());
  Signal(CIR_SIGNAL_TYPE_START_AUDIO_CHUNK);
  Send(4);
  EXPECT_EQ(2u, Out(kFecPt).size());
  Signal(CIR_SIGNAL_TYPE_START_DTX);
  Send(4);
  EXPECT_EQ(2u, Out(kFecPt).size());
}

TEST_F(FecSenderTest, ProbingRepeatsParityThroughTheShaper) {
  Make(CIR_MEDIA_TYPE_VIDEO, true, 5, 2);
  Key(CIR_FEC_CTRL_KEY_SOURCE_BPS, 500000);
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 1000000);
  ASSERT_EQ(3, F()->repeat_count);
  Send(5);  // one row: its parity three times, queued
  EXPECT_TRUE(Out(kFecPt).empty());
  EXPECT_EQ(3, F()->shaper.count);
  kdispatch_testclock_advance(20 * kMs);
  On([] {});
  const std::vector<cir_frame_t*> parity = Out(kFecPt);
  ASSERT_EQ(3u, parity.size());
  for (size_t i = 1; i < parity.size(); ++i)
    EXPECT_EQ(parity[i - 1]->desc.rtp_desc.xseq + 1, parity[i]->desc.rtp_desc.xseq);
  cir_flow_fec_sender_stat_rec_t rec{};
  bool ok = false;
  On([&] { ok = flow_->def.ops.getstat(flow_, &rec); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(CIR_FEC_SENDER_STAT_KIND, rec.kind);
  EXPECT_EQ(3u, rec.stat.packets);
  // Leaving probing drops what is still queued.
  Send(5);  // the block's second row: its parity and five column parities, three times each
  EXPECT_EQ(18, F()->shaper.count);
  Key(CIR_FEC_CTRL_KEY_PROBING_END, 0);
  EXPECT_EQ(0, F()->shaper.count);
}

TEST_F(FecSenderTest, VideoPausesWhileTheShaperQueueIsLong) {
  Make(CIR_MEDIA_TYPE_VIDEO, true, 5, 2);
  Key(CIR_FEC_CTRL_KEY_PROBING_BPS, 100000);  // 2000 bits a tick
  ASSERT_EQ(CIR_FEC_SENDER_STATUS_PROBING, Status());
  Send(20, false, 1000);
  EXPECT_TRUE(log_.HasPart("Pause protect from now(Video) by latency:"));
  EXPECT_TRUE(F()->paused);
  log_.Clear();
  const int64_t queued = F()->shaper.count;
  Send(10, false, 1000);  // paused: nothing more is built
  EXPECT_EQ(queued, F()->shaper.count);
  // Drain below 50 ms; the next packet resumes protection.
  for (int i = 0; i < 400 && F()->shaper.queued_bits * 1000 / 100000 >= 50; ++i) {
    kdispatch_testclock_advance(20 * kMs);
    On([] {});
  }
  Send(1, false, 1000);
  EXPECT_TRUE(log_.HasPart("Unpause protect from now(Video) target:100000(bps)"));
  EXPECT_FALSE(F()->paused);
}

TEST_F(FecSenderTest, RetransmissionLeavesInFecFormWhileStarted) {
  Make(CIR_MEDIA_TYPE_VIDEO, true, 5, 2);
  cir_frame_t* m = Media(80, false, 0);
  Signal(CIR_SIGNAL_TYPE_REQ_RETRANS_RTP, m);
  std::vector<cir_frame_t*> parity = Out(kFecPt);
  ASSERT_EQ(1u, parity.size());
  EXPECT_EQ(1, parity[0]->desc.rtp_desc.marker);
  EXPECT_EQ(cir_frame_get_pkt_len(m), cir_frame_get_payload_len(parity[0]));
  EXPECT_TRUE(log_.HasPart("Sent retrans RTP, ssrc=287454020"));
  // The same through the control, as an argument pack.
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "retx");
  osm_ova_put(pack, m);
  Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<uint32_t>(CIR_FEC_CTRL_KEY_RETRANS_RTP), pack);
  osm_ova_release(pack);
  EXPECT_EQ(2u, Out(kFecPt).size());
  // A null frame is refused; a stopped module refuses too.
  Signal(CIR_SIGNAL_TYPE_REQ_RETRANS_RTP);
  On([&] { cir_module_stop(flow_); });
  Signal(CIR_SIGNAL_TYPE_REQ_RETRANS_RTP, m);
  EXPECT_EQ(2u, Out(kFecPt).size());
  EXPECT_TRUE(log_.HasPart("This module is not running"));
  cir_frame_release(m, nullptr, "test");
}

TEST_F(FecSenderTest, RemoteRestartRenewsAndCloseLogsTheStatistics) {
  Make(CIR_MEDIA_TYPE_VIDEO, true, 5, 1);
  Loss(0.1);
  Send(3);
  Signal(CIR_SIGNAL_TYPE_REMOTE_RESTARTED);
  Send(2);
  EXPECT_TRUE(Out(kFecPt).empty());  // the renewed encoder dropped the first three
  Send(3);
  EXPECT_EQ(1u, Out(kFecPt).size());
  On([&] { cir_module_close(flow_); });
  EXPECT_TRUE(log_.HasPart("sent rtp count(osm_int64_t): 8"));
  EXPECT_TRUE(log_.HasPart("sent fec count(osm_int64_t): 1"));
}

}  // namespace

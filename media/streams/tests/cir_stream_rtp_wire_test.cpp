// The RTP streams over their real modules on the wire: the send stream's
// packets for an audio source and for a layered video source (three layers,
// the filter at VGA), written to a pcap and read by tshark's RTP stream
// analysis; and a send stream linked to a receive stream through the media
// link simulator with 5 % loss: the receive stream's RRR reaches the
// responder, which sends the stored packets again.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk_codec.h"
#include "codecs/rvk_pd.h"
#include "media/core/cir_event.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/cir_rvk_frag.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_gw.h"
#include "media/streams/cir_stream_rtp.h"
#include "media/transport/cir_fci.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kSsrc = 0x0A0B0C0D;
constexpr uint8_t kVideoPt = 100;
constexpr uint8_t kAudioPt = 103;
constexpr int64_t kVideoTicks = 6000;  // 15 fps
constexpr int64_t kAudioTicks = 960;   // 20 ms at 48 kHz

// What leaves a stream: RTP packets (bytes) and other frames counted.
struct Sink {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> pkts;
  std::vector<int64_t> xseqs;
  std::vector<int64_t> resend_signals;  // sequence numbers of the stored packets they carry
  size_t restored = 0;                  // frames rebuilt by a FEC receiver
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Sink*>(user);
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) {
      if (f->desc.signal_type == CIR_SIGNAL_TYPE_REQ_RETRANS_RTP && f->desc.signal_pack) {
        cir_frame_t* stored = nullptr;
        memcpy(&stored, f->desc.signal_pack->start, sizeof stored);  // the pack's first slot
        std::lock_guard<std::mutex> g(s->mu);
        s->resend_signals.push_back(stored->desc.rtp_desc.xseq);
      }
      return CIR_OK;
    }
    const uint8_t* p = cir_frame_get_pkt(f);
    std::lock_guard<std::mutex> g(s->mu);
    s->pkts.emplace_back(p, p + cir_frame_get_pkt_len(f));
    s->xseqs.push_back(f->desc.rtp_desc.xseq);
    s->restored += f->desc.rtp_desc.restored;
    return CIR_OK;
  }
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::vector<uint8_t>> out;
    out.swap(pkts);
    xseqs.clear();
    return out;
  }
};

class RtpWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    // A work queue: advancing the test clock then waits for the timers'
    // work (the requester's and responder's), so each step of a loop sees
    // everything its time produced, however loaded the machine.
    q_ = cir_taskqueue_create(nullptr, "rtpw_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    zone_ = cir_frame_zone_create(nullptr, "rtpw_zone", 6, 0, 4);
    ctx_ = cir_rvk_rtp_xtn_ctx_create();
    ASSERT_NE(nullptr, zone_);
    ASSERT_NE(nullptr, ctx_);
  }
  void TearDown() override {
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    cir_rvk_rtp_xtn_ctx_release(ctx_);
    osm_obj_release_default(zone_);
    osm_taskqueue_release(q_);
  }
  cir_stream_t* Make(bool tx, Sink* sink) {
    cir_stream_t* s = tx ? cir_stream_rtp_tx_create(nullptr, "rtpw", nullptr, q_, zone_, nullptr)
                         : cir_stream_rtp_rx_create(nullptr, "rtpw", nullptr, q_, zone_, nullptr);
    if (!s) return nullptr;
    streams_.push_back(s);
    cir_target_t* t = cir_target_create("sink", sink, Sink::On, nullptr);
    t->accept_signal = 1;  // resends handed out as REQ_RETRANS_RTP signal frames
    cir_stream_attach_target(s, t);
    cir_target_release(t);
    return s;
  }
  static cir_media_attr_t Attr(uint32_t media) {
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = media;
    a.rtp.enabled = 1;
    if (media == CIR_MEDIA_TYPE_AUDIO) {
      a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_TQA2;
      a.u.audio.bps = 32000;
      a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
      a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
      a.u.audio.channels = 1;
      a.rtp.pt = kAudioPt;
      a.rtp.audio_tx_ptime = 20;
      a.rtp.clock_rate = 48000;
    } else {
      a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_SVC_SW;
      a.rtp.pt = kVideoPt;
      a.rtp.clock_rate = 90000;
    }
    return a;
  }
  int32_t Ctrl(cir_stream_t* s, uint32_t id, std::initializer_list<uint64_t> values) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
    for (uint64_t v : values) osm_ova_put(p, v);
    const int32_t r = cir_stream_ctrl(s, id, p);
    RunOn(q_, [] {});
    osm_ova_release(p);
    return r;
  }
  // A coded frame of the source: RTP part with the stream's SSRC, no
  // sequence number yet (the RTP sender numbers it), `len` payload bytes.
  cir_frame_t* Coded(uint32_t media, int64_t xts, uint32_t len) {
    cir_frame_t* f = cir_frame_create(zone_, media, len + 16, "coded");
    memset(cir_frame_get_payload(f), 0x3C, len);
    cir_frame_set_payload_len(f, len);
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.ssrc = kSsrc;
    f->desc.media_time = osm_time_get_mono_ns();
    cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
    r.ssrc = kSsrc;
    r.pt = media == CIR_MEDIA_TYPE_AUDIO ? kAudioPt : kVideoPt;
    r.marker = 1;
    r.xseq = -1;
    r.xts = xts;
    return f;
  }
  // A layered video packet of layer `sid` (SVC_SW layout) with its VFD
  // element and RVK3 descriptor; numbered by the source (`xseq`).
  cir_frame_t* Layer(uint32_t sid, int64_t xseq, int64_t xts, bool key) {
    cir_frame_t* f = Coded(CIR_MEDIA_TYPE_VIDEO, xts, 1200);
    f->desc.format |= CIR_FRAME_FMT_VIDEO;
    rvk3_pd_info_t pd{};
    pd.flags = RVK3_PD_R | RVK3_PD_F | RVK3_PD_L;
    pd.pid = static_cast<uint16_t>(xts / kVideoTicks);
    rvk3_pd_make(cir_frame_get_payload(f), &pd, nullptr, 0);
    uint8_t elem[64];
    const int32_t len =
        cir_rvk_rtp_xtn_ctx_build_elem(ctx_, SVC_SW, sid, 1, 1, nullptr, key, false, 3, nullptr, elem, sizeof elem);
    EXPECT_GT(len, 0);
    EXPECT_TRUE(cir_rtp_extension_add_elem(&f->desc.rtp_desc.ext, elem, static_cast<uint32_t>(len),
                                           CIR_RTP_EXTENSION_TYPE_QUARN));
    f->desc.rtp_desc.x = 1;
    f->desc.rtp_desc.xseq = xseq;
    f->desc.rtp_desc.marker = sid == 3;
    return f;
  }
  void Put(cir_stream_t* s, cir_frame_t* f) {
    EXPECT_GE(cir_stream_put_frame(s, f), 0);
    cir_frame_release(f, nullptr, "coded");
    RunOn(q_, [] {});
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_rvk_rtp_xtn_ctx_t* ctx_ = nullptr;
  std::vector<cir_stream_t*> streams_;
};

// tshark's RTP stream row of the SSRC: (payload text, packets, lost,
// sequence errors), read from "-z rtp,streams".
struct StreamRow {
  bool found = false;
  std::string payload;
  long packets = -1, lost = -1;
  std::string line;
};

StreamRow Tshark(const cir_test::PcapFile& pcap) {
  StreamRow row;
  FILE* p = popen(("tshark -n -r '" + pcap.path() + "' -d udp.port==5004,rtp -q -z rtp,streams 2>&1").c_str(), "r");
  if (!p) return row;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    std::string low = line;
    std::transform(low.begin(), low.end(), low.begin(), ::tolower);
    if (low.find("0x0a0b0c0d") == std::string::npos) continue;
    row.found = true;
    row.line = line;
    std::stringstream cols(line);
    std::vector<std::string> c;
    for (std::string w; cols >> w;) c.push_back(w);
    auto at = std::find_if(c.begin(), c.end(), [](std::string w) {
      std::transform(w.begin(), w.end(), w.begin(), ::tolower);
      return w == "0x0a0b0c0d";
    });
    if (at + 3 < c.end()) {
      row.payload = *(at + 1);
      row.packets = std::stol(*(at + 2));
      row.lost = std::stol(*(at + 3));
    }
  }
  if (!row.found) row.line = text;
  return row;
}

TEST_F(RtpWireTest, AudioAndFilteredVideoOnTheWire) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  struct Case {
    uint32_t media;
    const char* payload;  // the payload type tshark reads
    int sent;             // packets that leave the stream
  };
  const Case cases[] = {{CIR_MEDIA_TYPE_AUDIO, "103", 50}, {CIR_MEDIA_TYPE_VIDEO, "100", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    Sink sink;
    cir_stream_t* s = Make(true, &sink);
    ASSERT_NE(nullptr, s);
    const cir_media_attr_t a = Attr(c.media);
    ASSERT_TRUE(cir_stream_open(s, &a, &a));
    ASSERT_TRUE(cir_stream_start_with_completion(s));
    if (c.media == CIR_MEDIA_TYPE_AUDIO) {
      for (int i = 0; i < c.sent; ++i) Put(s, Coded(CIR_MEDIA_TYPE_AUDIO, i * kAudioTicks, 80));
    } else {
      ASSERT_EQ(CIR_OK, Ctrl(s, CIR_STREAM_RTP_TX_CTRL_ENABLE_VID_FLTR, {CIR_RESOLUTION_TYPE_VGA}));
      // Twenty pictures of three layers each; the source numbers all 60.
      int64_t seq = 1000;
      for (int pic = 0; pic < c.sent / 2; ++pic)
        for (uint32_t sid : {1u, 2u, 3u}) Put(s, Layer(sid, seq++, (pic + 1) * kVideoTicks, pic == 0));
    }
    const auto pkts = sink.Take();
    ASSERT_EQ(static_cast<size_t>(c.sent), pkts.size());
    cir_test::PcapFile pcap;
    int64_t t = 0;
    for (const auto& pk : pkts) pcap.Add(pk, cir_test::kRtpPort, t += 20000);
    ASSERT_TRUE(pcap.Flush());
    const StreamRow row = Tshark(pcap);
    ASSERT_TRUE(row.found) << row.line;
    // Every packet carries the source's SSRC and payload type.
    for (const std::string& l : cir_test::TsharkFields(pcap, {"rtp.ssrc", "rtp.p_type"}))
      EXPECT_EQ(std::string("0x0a0b0c0d|") + c.payload, l);
    EXPECT_EQ(c.sent, row.packets) << row.line;
    EXPECT_EQ(0, row.lost) << row.line;
    // No "Sequence errors" (the last numeric columns) and no wrong sequence.
    EXPECT_EQ(std::string::npos, row.line.find("X")) << row.line;
    cir_stream_stop(s, nullptr);
  }
}

// Feedback a stream asks to send (STREAM_REQUEST_SEND_SCP), as bytes.
struct Scp {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> msgs;
  static void On(osm_evtq_event_t* ev) {
    auto* self = static_cast<Scp*>(ev->user_data);
    const cir_event_t* e = cir_event_from_evtq(ev);
    if (!e || e->id != CIR_EVENT_STREAM_REQUEST_SEND_SCP || e->param_type != CIR_EVENT_PARAM_DATA) return;
    const auto* obj = reinterpret_cast<const cir_stat_t*>(e->param.data);
    const auto* b = static_cast<const uint8_t*>(obj->data);
    std::lock_guard<std::mutex> g(self->mu);
    self->msgs.emplace_back(b, b + obj->size);
  }
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::vector<uint8_t>> out;
    out.swap(msgs);
    return out;
  }
};

// A send and a receive stream on the dispatch layer's test clock.
class RtpLoopTest : public RtpWireTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    RtpWireTest::SetUp();
    deleg_ = osm_evtq_create(nullptr, "rtp_loop_deleg");
    ASSERT_NE(nullptr, deleg_);
  }
  void TearDown() override {
    for (cir_stream_t* s : streams_) cir_stream_set_delegate_evtqueue_with_completion(s, nullptr);
    RtpWireTest::TearDown();
    cir_source_release(net_);
    osm_evtq_release(deleg_);
    kdispatch_testclock_disable();
  }
  static int64_t Now() { return static_cast<int64_t>(kdispatch_now_ns()); }
  void Advance(int64_t ms) {
    kdispatch_testclock_advance(static_cast<uint64_t>(ms * 1000000));
    RunOn(q_, [] {});
  }
  void Listen(cir_stream_t* s, Scp* scp) {
    cir_stream_set_delegate_evtqueue_with_completion(s, deleg_);
    osm_evtq_regist_int(deleg_, nullptr, CIR_EVENT_STREAM_REQUEST_SEND_SCP, Scp::On, scp, nullptr);
  }

 public:
  // The network side of the receive stream: packets enter through a source.
  void Feed(cir_stream_t* rx, const uint8_t* pkt, size_t len, int64_t at) {
    if (!net_) {
      net_ = cir_source_create(nullptr, "net", CIR_MEDIA_TYPE_VIDEO, this, nullptr, cir_stream_get_frame_zone(rx));
      ASSERT_TRUE(cir_source_attach_target(net_, &rx->unit.iface));
    }
    std::vector<uint8_t> copy(pkt, pkt + len);
    cir_source_send_rtp_data(net_, copy.data(), static_cast<uint32_t>(copy.size()), at);
  }
  static uint16_t SeqOf(const std::vector<uint8_t>& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }
  void Loop(cir_stream_t* tx, cir_stream_t* rx, Sink& tx_out, Sink& rx_out, bool fec, struct LoopRun* run);

 protected:
  osm_evtq_t* deleg_ = nullptr;
  cir_source_t* net_ = nullptr;
};

// What one run of the loop saw.
struct LoopRun {
  uint64_t dropped = 0;  // by the link, forward
  size_t rrr = 0;        // RRR messages the receive stream asked to send
  int resent = 0;        // packets that left the sender more than once
  size_t received = 0;   // distinct sequence numbers the receive stream handed out
  size_t restored = 0;   // frames the FEC receiver rebuilt
};

// 300 packets of 300 bytes every 20 ms from the send stream through the
// link (20 ms each way, 5 % loss forward) into the receive stream, its RRR
// back to the send stream; with `fec` both sides protect and restore.
void RtpLoopTest::Loop(cir_stream_t* tx, cir_stream_t* rx, Sink& tx_out, Sink& rx_out, bool fec, LoopRun* run) {
  Scp rx_scp;
  cir_media_attr_t a = Attr(CIR_MEDIA_TYPE_VIDEO);
  a.fec.enabled = fec ? 1 : 0;
  a.fec.pt = 120;
  a.fec.width = 3;
  a.fec.height = 3;
  ASSERT_TRUE(cir_stream_open(tx, &a, &a));
  ASSERT_TRUE(cir_stream_open(rx, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(tx));
  ASSERT_TRUE(cir_stream_start_with_completion(rx));
  Listen(rx, &rx_scp);
  // The responder resends the stored packets themselves.
  ASSERT_EQ(2, Ctrl(tx, CIR_STREAM_CTRL_MODIFY_PARAM, {CIR_STREAM_RTP_TX_KEY_RETRANS_DIRECT, 0}));
  if (fec) {
    // The loss the receiver reports: the FEC sender protects.
    const double loss = 0.05;
    uint64_t bits = 0;
    memcpy(&bits, &loss, sizeof bits);
    ASSERT_EQ(2, Ctrl(tx, CIR_STREAM_CTRL_MODIFY_PARAM, {CIR_STREAM_GW_FEC_LOSS_RT, bits}));
  }
  cir_link_sim_params_t fwd{};
  fwd.base_delay_ms = 20;
  fwd.loss = 0.05;
  cir_link_sim_params_t bwd{};
  bwd.base_delay_ms = 20;
  cir_link_sim_t* sim = cir_link_sim_create(&fwd, &bwd, 101);
  ASSERT_NE(nullptr, sim);
  struct Ctx {
    RtpLoopTest* t;
    cir_stream_t* tx;
    cir_stream_t* rx;
  } ctx{this, tx, rx};
  const int kPackets = 300;
  std::map<uint16_t, int> sent;  // sequence number -> times it left the sender
  size_t rrr_count = 0;
  for (int i = 0; i < kPackets + 50; ++i) {
    if (i < kPackets) Put(tx, Coded(CIR_MEDIA_TYPE_VIDEO, i * 1800, 300));
    for (const auto& p : tx_out.Take()) {
      if ((p[1] & 0x7f) == kVideoPt) ++sent[SeqOf(p)];
      cir_link_sim_put(sim, CIR_LINK_SIM_FWD, p.data(), p.size(), Now());
    }
    for (const auto& m : rx_scp.Take()) {
      cir_rtcp_fb_hdr_t hdr{};
      ASSERT_GT(cir_rtcp_fb_parse_hdr(m.data(), m.size(), &hdr), 0);
      EXPECT_EQ(CIR_RTPFB_FMT_RRR, hdr.fmt);
      ++rrr_count;
      cir_link_sim_put(sim, CIR_LINK_SIM_BWD, m.data(), m.size(), Now());
    }
    Advance(20);
    cir_link_sim_deliver(
        sim, Now(),
        [](void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t at) {
          auto* c = static_cast<Ctx*>(user);
          if (dir == CIR_LINK_SIM_FWD)
            c->t->Feed(c->rx, pkt, len, at);
          else
            cir_stream_put_scp(c->tx, nullptr, pkt, static_cast<uint32_t>(len));
        },
        &ctx);
    RunOn(q_, [] {});
  }
  const uint64_t dropped = cir_link_sim_dropped(sim, CIR_LINK_SIM_FWD);
  cir_link_sim_release(sim);
  int resent = 0;
  for (const auto& [seq, n] : sent) resent += n - 1;
  std::set<int64_t> got;
  {
    std::lock_guard<std::mutex> g(rx_out.mu);
    got.insert(rx_out.xseqs.begin(), rx_out.xseqs.end());
    run->restored = rx_out.restored;
  }
  run->dropped = dropped;
  run->rrr = rrr_count;
  run->resent = resent;
  run->received = got.size();

}

TEST_F(RtpLoopTest, LossesComeBackThroughRetransmission) {
  Sink tx_out, rx_out;
  cir_stream_t* tx = Make(true, &tx_out);
  cir_stream_t* rx = Make(false, &rx_out);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  const int kPackets = 300;
  LoopRun run;
  Loop(tx, rx, tx_out, rx_out, false, &run);
  EXPECT_GT(run.dropped, 5u);
  EXPECT_GT(run.rrr, 0u);
  EXPECT_GT(run.resent, 0);
  // What the link lost came back, but for a resend that was lost too.
  EXPECT_GE(run.received + run.dropped / 4, static_cast<size_t>(kPackets))
      << "dropped " << run.dropped << " resent " << run.resent;

  // Statistics at stop, and the analyzer node's record at close.
  LogCapture log;
  cir_stat_t* st = cir_stat_create(nullptr, "stat", sizeof(cir_stream_rtp_rx_stat_t));
  ASSERT_TRUE(cir_stream_stop(rx, st));
  const auto* rec = static_cast<const cir_stream_rtp_rx_stat_t*>(st->data);
  EXPECT_EQ(sizeof(cir_stream_rtp_rx_stat_t), st->size);
  EXPECT_GT(rec->rtp.packets, static_cast<uint32_t>(kPackets / 2));
  cir_stat_release(st);
  ASSERT_TRUE(cir_stream_close_with_completion(rx));
  st = cir_stat_create(nullptr, "stat", sizeof(cir_stream_rtp_tx_stat_t));
  ASSERT_TRUE(cir_stream_stop(tx, st));
  EXPECT_EQ(sizeof(cir_stream_rtp_tx_stat_t), st->size);
  cir_stat_release(st);
  // The parts of a record's entry are lines of their own.
  std::string stat_text;
  for (const auto& l : log.Lines())
    if (l.tag == "CIR_STAT") stat_text += l.text + "\n";
  for (const char* part : {"[DESCRIPTION cir_stream_rtp_rx_stat_t] StreamStopStatLog",
                           "[DESCRIPTION cir_stream_rtp_tx_stat_t] StreamStopStatLog",
                           "Common statistics for stream(cir_stream_stat_t): ", "Rtp statistics(cir_stat_rtp_rx_t): ",
                           "Fec statistics(cir_stat_fec_rx_t): ", "Rtp statistics(cir_stat_rtp_tx_t): ",
                           "Fec statistics(cir_stat_fec_tx_t): ",
                           "[DESCRIPTION cir_stat_net_rx_t] Network analyzer (RX)"})
    EXPECT_NE(std::string::npos, stat_text.find(part)) << part;
}

TEST_F(RtpLoopTest, WithFecOnBothSidesLossesComeBackRestored) {
  Sink tx_out, rx_out;
  cir_stream_t* tx = Make(true, &tx_out);
  cir_stream_t* rx = Make(false, &rx_out);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  LoopRun run;
  Loop(tx, rx, tx_out, rx_out, true, &run);
  EXPECT_GT(run.dropped, 5u);
  EXPECT_GT(run.restored, 0u) << "dropped " << run.dropped << " resent " << run.resent;
}

TEST_F(RtpLoopTest, PeriodicRetransmissionAnnouncesPretxr) {
  Sink tx_out;
  Scp tx_scp;
  cir_stream_t* tx = Make(true, &tx_out);
  ASSERT_NE(nullptr, tx);
  const cir_media_attr_t a = Attr(CIR_MEDIA_TYPE_AUDIO);
  ASSERT_TRUE(cir_stream_open(tx, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(tx));
  Listen(tx, &tx_scp);
  ASSERT_EQ(2, Ctrl(tx, CIR_STREAM_RTP_TX_CTRL_ENABLE_PERIODIC_RETX, {40, 2}));
  for (int i = 0; i < 5; ++i) {
    Put(tx, Coded(CIR_MEDIA_TYPE_AUDIO, i * kAudioTicks, 80));
    Advance(20);
  }
  // No more packets: the repeats leave on the responder's timer alone.
  for (int i = 0; i < 20; ++i) Advance(20);
  // The event reaches the delegate queue's own work queue.
  std::vector<std::vector<uint8_t>> msgs;
  EXPECT_TRUE(WaitFor([&] {
    for (auto& m : tx_scp.Take()) msgs.push_back(std::move(m));
    return !msgs.empty();
  }));
  ASSERT_FALSE(msgs.empty());
  cir_rtcp_fb_hdr_t hdr{};
  ASSERT_GT(cir_rtcp_fb_parse_hdr(msgs[0].data(), msgs[0].size(), &hdr), 0);
  EXPECT_EQ(205, hdr.pt);
  EXPECT_EQ(CIR_RTPFB_FMT_PRETXR, hdr.fmt);
  // Each packet leaves once and is then handed out twice more for resending
  // (REQ_RETRANS_RTP signal frames).
  std::set<int64_t> sent;
  std::map<int64_t, int> repeats;
  {
    std::lock_guard<std::mutex> g(tx_out.mu);
    sent.insert(tx_out.xseqs.begin(), tx_out.xseqs.end());
    for (int64_t x : tx_out.resend_signals) ++repeats[x];
  }
  ASSERT_EQ(5u, sent.size());
  ASSERT_EQ(5u, repeats.size());
  for (const auto& [xseq, n] : repeats) {
    EXPECT_EQ(2, n) << xseq;
    EXPECT_EQ(1u, sent.count(xseq)) << xseq;
  }
}

}  // namespace

// Video bridge flow over the real video packetizer (the probe is a double),
// on the dispatch layer's manual clock: renumbering from the seed, batches of
// several layers with one timestamp and one marker, layers going silent,
// key-frame waits with picture errors (their PEI bytes read back with
// tshark), the layer limit, SSRC lock and simulcast, and output timing on the
// flow's own clock.
#include "media/flows/cir_flow_vid_bridge.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_vid_bridge_int.h"
#include "media/flows/tests/cir_bridge_test_nodes.h"
#include "media/nodes/cir_node_vid_pack_int.h"
#include "media/streams/cir_stat.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_time.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kTxSsrc = 0xA1A2A3A4;
constexpr uint32_t kRxSsrc = 0xB1B2B3B4;
constexpr int64_t kMs = OSM_NS_PER_MS;

struct Collector {
  std::mutex mu;
  std::vector<cir_frame_t*> frames;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    auto* c = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> g(c->mu);
    if (frame && cir_frame_retain(frame, nullptr, "test")) c->frames.push_back(frame);
    return CIR_OK;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    for (cir_frame_t* f : frames) cir_frame_release(f, nullptr, "test");
    frames.clear();
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
};

// FBM_PEI events: the PEI bytes they carried.
struct Peis {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> got;
  std::vector<void*> sources;
  static void Listener(osm_evtq_event_t* ev) {
    auto* p = static_cast<Peis*>(ev->user_data);
    cir_event_t* e = cir_event_from_evtq(ev);
    auto* data = reinterpret_cast<cir_stat_t*>(e->param.data);
    std::lock_guard<std::mutex> g(p->mu);
    p->sources.push_back(e->src.obj);
    p->got.emplace_back(static_cast<uint8_t*>(data->data), static_cast<uint8_t*>(data->data) + data->size);
    EXPECT_EQ(1600u, data->capacity);
    EXPECT_STREQ("rvk", data->obj.label);
  }
};

struct Pic {
  int16_t sid = 0, tid = 0;
  int64_t ts = 0;
  int64_t xseq = 0;  // of the first fragment
  int frags = 1;
  bool key = true;
  uint16_t pid = 0;
  uint32_t ssrc = kRxSsrc;
  bool rtp = true;
  int skip = -1;  // fragment left out (an incomplete picture)
};

class VidBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    cirtest::InitEngine();
    bridgetest::RegisterDoubles();
    q_ = cirtest::MakeQueue("vidbg_q");
    evtq_ = osm_evtq_create(nullptr, "vidbg_evtq");
    osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_FBM_PEI, Peis::Listener, &peis_, nullptr);
    zone_ = cir_frame_zone_create(nullptr, "vidbg_zone", 3, 0, 8);
    sink_ = cir_target_create("sink", &out_, Collector::OnMedia, nullptr);
  }
  void TearDown() override {
    if (b_) {
      On([&] {
        cir_module_stop(b_);
        cir_module_close(b_);
        cir_module_uninit(b_);
        cir_module_release(b_);
      });
    }
    out_.Clear();
    osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_FBM_PEI, Peis::Listener);
    cir_target_release(sink_);
    osm_taskqueue_release(q_);
    osm_evtq_release(evtq_);
    kdispatch_testclock_disable();
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  void Make(int64_t seed = -1, uint32_t codec = CIR_VIDEO_CODEC_TYPE_RVK3, int32_t src = 0, int32_t dst = 1) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "bridge_init_param");
    osm_ova_put(pack, src);
    osm_ova_put(pack, dst);
    osm_ova_put(pack, seed);
    On([&] { b_ = cir_mod_factory_create_flow(nullptr, "vid_bridge", nullptr, true, q_, evtq_, pack, "t"); });
    osm_ova_release(pack);
    ASSERT_NE(nullptr, b_);
    ASSERT_EQ(CIR_MOD_STATUS_INITED, b_->status);
    cir_unit_attach_target(&b_->unit, sink_);
    cir_media_attr_t a{};
    a.ssrc = kTxSsrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    a.rtp.enabled = 1;
    a.rtp.pt = 100;
    a.rtp.clock_rate = 90000;
    bool ok = false;
    On([&] { ok = cir_module_open(b_, &a) && cir_module_start(b_); });
    ASSERT_TRUE(ok);
    On([] {});  // the scheduler's first run, posted by start
  }
  cir_frame_t* Frag(const Pic& p, int i) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 100, "in");
    cir_frame_set_payload_len(f, 50 + static_cast<uint32_t>(i));
    cir_frame_video_desc_t& v = f->desc.u.video;
    v.flags = 3;  // fragment information, codec assigned
    v.codec = CIR_VIDEO_CODEC_TYPE_RVK3;
    v.sid = p.sid;
    v.tid = p.tid;
    v.pic_ts = p.ts;
    v.pic_id = p.pid;
    v.key_frame = p.key ? 1 : 0;
    v.frag_flags = (i == 0 ? 1u | 8u : 0u) | (i == p.frags - 1 ? 2u : 0u);
    f->desc.ssrc = p.ssrc;
    if (p.rtp) {
      f->desc.format |= CIR_FRAME_FMT_RTP;
      f->desc.rtp_desc.ssrc = p.ssrc;
      f->desc.rtp_desc.xseq = p.xseq + i;
      f->desc.rtp_desc.xts = p.ts;
      f->desc.rtp_desc.marker = i == p.frags - 1;
      f->desc.rtp_desc.x = 1;
    }
    return f;
  }
  // Feeds the picture's fragments through the flow; the first refusal or OK.
  int32_t Feed(const Pic& p) {
    int32_t r = CIR_OK;
    for (int i = 0; i < p.frags; ++i) {
      if (i == p.skip) continue;
      cir_frame_t* f = Frag(p, i);
      On([&] { r = b_->def.ops.on_media(b_, nullptr, f); });
      cir_frame_release(f, nullptr, "test");
      if (r != CIR_OK) break;
    }
    return r;
  }
  // Moves the manual clock in scheduler steps.
  void Advance(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) kdispatch_testclock_advance(10 * kMs);
    On([] {});
  }
  cir_flow_vid_bridge_t* B() { return cir_flow_vid_bridge_of(b_); }
  cir_node_vid_pack_t* Pack() { return reinterpret_cast<cir_node_vid_pack_t*>(B()->vid_pack); }
  std::vector<cir_frame_t*> Take() {
    std::lock_guard<std::mutex> g(out_.mu);
    std::vector<cir_frame_t*> v = out_.frames;
    return v;
  }

  LogCapture log_{4};  // the frame-by-frame lines would crowd out the checked ones
  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  Collector out_;
  Peis peis_;
  cir_module_t* b_ = nullptr;
};

TEST_F(VidBridgeTest, SeedGivesOutgoingSequenceNumbers) {
  struct Case {
    int64_t seed;
    std::vector<int64_t> xseq;
  } cases[] = {{-1, {0, 0, 0, 0}}, {100, {100, 101, 102, 103}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    Make(c.seed);
    Feed({0, 0, 9000, 10, 3, true, 1});
    Advance(10);
    Feed({0, 0, 12000, 13, 1, false, 2});
    Advance(10);
    std::vector<cir_frame_t*> got = Take();
    ASSERT_EQ(4u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.xseq[i], got[i]->desc.rtp_desc.xseq) << i;
      EXPECT_EQ(kTxSsrc, got[i]->desc.ssrc);
      EXPECT_EQ(0, got[i]->desc.rtp_desc.x);
      EXPECT_TRUE(got[i]->desc.u.video.frag_flags & CIR_VID_FRAG_RENUMBERED);
    }
    // Layer sequence follows the source numbering; the picture start carries
    // the picture's size.
    EXPECT_EQ(10, got[0]->desc.u.video.layer_seq);
    EXPECT_EQ(13, got[3]->desc.u.video.layer_seq);
    EXPECT_EQ(50 + 51 + 52, got[0]->desc.u.video.pic_size);
    EXPECT_TRUE(got[0]->desc.u.video.frag_flags & CIR_VID_FRAG_SIZED);
    On([&] {
      cir_module_stop(b_);
      cir_module_close(b_);
      cir_module_uninit(b_);
      cir_module_release(b_);
    });
    b_ = nullptr;
    out_.Clear();
  }
}

TEST_F(VidBridgeTest, TwoLayersGoInOneBatch) {
  Make(5);
  // The flow's owner hears of each batch it sends on its own.
  static int newframes;
  newframes = 0;
  const cir_module_user_cbs_t cbs = {[](void*, cir_module_t*) {
    ++newframes;
    return static_cast<int32_t>(CIR_OK);
  }};
  On([&] { cir_module_set_user_cbs(b_, &cbs, nullptr); });
  Feed({0, 1, 9000, 20, 2, true, 7});
  Feed({0, 0, 9000, 10, 2, true, 7});
  Advance(10);
  std::vector<cir_frame_t*> got = Take();
  ASSERT_EQ(4u, got.size());
  On([&] { EXPECT_EQ(1, newframes); });
  for (size_t i = 0; i < 4; ++i) {
    const cir_frame_t* f = got[i];
    const bool base = i < 2;  // layers leave in (spatial, temporal) order
    EXPECT_EQ(base ? 0 : 1, f->desc.u.video.tid) << i;
    EXPECT_EQ(9000, f->desc.rtp_desc.xts) << i;
    EXPECT_EQ(i == 3 ? 1 : 0, f->desc.rtp_desc.marker) << i;
    EXPECT_EQ(i == 3 ? 1 : 0, f->desc.u.video.end_of_pic) << i;
    EXPECT_EQ(base ? 1 : 0, f->desc.u.video.first_layer) << i;
    EXPECT_EQ(base ? 0 : 1, f->desc.u.video.last_layer) << i;
    EXPECT_EQ(5 + static_cast<int64_t>(i), f->desc.rtp_desc.xseq);
  }
}

TEST_F(VidBridgeTest, BatchTimestampsFollowTheFlowClock) {
  Make();
  // The scheduler is run by hand right behind each picture (the manual clock
  // stands still in between), so that the batches lie exactly 500 ms apart.
  auto feed_and_schedule = [&](const Pic& p) {
    cir_frame_t* f = Frag(p, 0);
    On([&] {
      b_->def.ops.on_media(b_, nullptr, f);
      _vid_bridge_on_schedule(B());
    });
    cir_frame_release(f, nullptr, "test");
  };
  feed_and_schedule({0, 0, 123456, 1, 1, true, 1});
  kdispatch_testclock_advance(500 * kMs);
  feed_and_schedule({0, 0, 123457, 2, 1, false, 2});  // the source clock barely moved
  std::vector<cir_frame_t*> got = Take();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(123456, got[0]->desc.rtp_desc.xts);
  EXPECT_EQ(123456 + 45000, got[1]->desc.rtp_desc.xts);
  EXPECT_EQ(123456 + 45000, got[1]->desc.u.video.pic_ts);
}

TEST_F(VidBridgeTest, SilentLayerIsClearedAndHoldsTheOthersBack) {
  Make();
  Feed({0, 0, 9000, 1, 1, true, 1});
  Feed({0, 1, 9000, 100, 1, true, 1});
  Advance(10);
  ASSERT_EQ(2u, out_.Size());
  // Only the base layer goes on; the other falls silent.
  int64_t ts = 9000;
  for (int i = 0; i < 11; ++i) {  // 1.1 s
    ts += 9000;
    Feed({0, 0, ts, 2 + i, 1, false, static_cast<uint16_t>(20 + i)});
    Advance(100);
  }
  EXPECT_TRUE(log_.HasPart("Clear layer[0:1]"));
  ASSERT_EQ(2, B()->layer_count);
  // With the cleared layer never ready, the base layer keeps two pictures
  // 100 ms apart: not over the limit, so they stay.
  out_.Clear();
  Advance(50);
  EXPECT_EQ(0u, out_.Size());
  // 1 ms more buffered: the oldest of them leaves.
  Feed({0, 0, ts + 90, 60, 1, false, 40});
  Advance(10);
  std::vector<cir_frame_t*> got = Take();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(29, got[0]->desc.u.video.pic_id);
}

TEST_F(VidBridgeTest, KeyFrameRequestDropsPicturesWithPeiUntilAKeyPicture) {
  Make();
  Feed({0, 0, 1000, 1, 1, true, 10});
  Advance(10);
  ASSERT_EQ(1u, out_.Size());
  int32_t r = 0;
  On([&] { r = cir_module_ctrl(b_, CIR_VID_BRIDGE_CTRL_REQ_KEYFRAME); });
  EXPECT_EQ(CIR_OK, r);
  Feed({0, 0, 4000, 2, 1, false, 11});
  Feed({0, 0, 7000, 3, 1, false, 12});
  Advance(10);
  EXPECT_EQ(1u, out_.Size());  // held back, under 100 ms buffered
  EXPECT_TRUE(peis_.got.empty());
  Feed({0, 0, 4000 + 9090, 4, 1, true, 13});  // key picture, 101 ms behind the first held one
  Advance(10);
  EXPECT_EQ(1u, peis_.got.size());
  EXPECT_EQ(1u, out_.Size());
  Feed({0, 0, 7000 + 9090, 5, 1, false, 14});
  Advance(10);
  // The second dropped picture lies inside the layer's report interval: it
  // is counted, not reported.
  ASSERT_EQ(1u, peis_.got.size());
  EXPECT_EQ(1, B()->pei_sent);
  EXPECT_EQ(1, B()->pei_held);
  std::vector<cir_frame_t*> got = Take();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(13, got[1]->desc.u.video.pic_id);
  EXPECT_EQ(1, got[1]->desc.u.video.key_frame);
  EXPECT_EQ(b_, peis_.sources[0]);

  // The PEI bytes, read by an outside dissector.
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  for (const auto& p : peis_.got) pcap.Add(p, cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const std::vector<std::string> lines =
      cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.psfb.fmt", "rtcp.length", "rtcp.mediassrc"});
  ASSERT_EQ(1u, lines.size());
  for (const std::string& l : lines) EXPECT_EQ("206|16|3|0xb1b2b3b4", l);
}

// A held layer keeps dropping pictures until a key picture comes: it reports
// a picture error at once, then at most one a second, and at least one a
// second while the wait lasts; the drops in between are counted.
TEST_F(VidBridgeTest, PictureErrorsOfAHeldLayerAreSpacedBySeconds) {
  Make();
  Feed({0, 0, 3000, 1, 1, true, 1});
  Advance(10);
  ASSERT_EQ(1u, out_.Size());
  On([&] { cir_module_ctrl(b_, CIR_VID_BRIDGE_CTRL_REQ_KEYFRAME); });
  // The clock time of each report, as the layer noted it when it sent it
  // (the event reaches the listener on its queue's thread, later under load).
  std::vector<int64_t> at_ms;
  int64_t ts = 3000, seen = 0;
  for (int i = 0; i < 100; ++i) {  // 3.3 s of 30 pictures a second, none of them key
    ts += 2970;
    Feed({0, 0, ts, 2 + i, 1, false, static_cast<uint16_t>(2 + i)});
    Advance(33);
    On([&] {
      if (B()->pei_sent == seen) return;
      seen = B()->pei_sent;
      at_ms.push_back(B()->layers[0]->pei_time / kMs);
    });
  }
  ASSERT_GE(at_ms.size(), 3u);
  EXPECT_LE(at_ms.size(), 4u);
  for (size_t i = 1; i < at_ms.size(); ++i) {
    EXPECT_GE(at_ms[i] - at_ms[i - 1], CIR_VID_BRIDGE_PEI_INTERVAL_MS) << i;
    EXPECT_LE(at_ms[i] - at_ms[i - 1], CIR_VID_BRIDGE_PEI_INTERVAL_MS + 40) << i;
  }
  EXPECT_EQ(static_cast<int64_t>(at_ms.size()), B()->pei_sent);
  EXPECT_GT(B()->pei_held, 80);
  EXPECT_EQ(1u, out_.Size());
  // The key picture ends the wait; a layer cleared by a restart reports its
  // next picture error at once.
  for (int i = 0; i < 6; ++i) {
    ts += 2970;
    Feed({0, 0, ts, 200 + i, 1, i == 0, static_cast<uint16_t>(200 + i)});
    Advance(33);
  }
  std::vector<cir_frame_t*> got = Take();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(200, got[1]->desc.u.video.pic_id);
  EXPECT_EQ(1, got[1]->desc.u.video.key_frame);
  cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
  On([&] { b_->def.ops.on_media(b_, nullptr, sig); });
  cir_frame_release(sig, nullptr, "test");
  const size_t before = peis_.got.size();
  for (int i = 0; i < 6; ++i) {
    ts += 2970;
    Feed({0, 0, ts, 300 + i, 1, false, static_cast<uint16_t>(300 + i)});
    Advance(33);
  }
  EXPECT_EQ(before + 1, peis_.got.size());
}

// The key decision covers the whole picture, in every H.264 packetization:
// parameter sets, an access-unit delimiter or SEI may come in packets of
// their own before the IDR slices, bundled with them, or the slices may be
// fragmented. A layer that waits for a key picture (as every new layer
// does) takes such a picture, and each of its fragments leaves marked key.
TEST_F(VidBridgeTest, KeyPictureIsTheWholeAccessUnit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> key;  // key flag of each fragment, as the depacketizer sets it
    bool passes;
  } cases[] = {
      {"SPS, PPS, IDR in single packets", {0, 0, 1}, true},
      {"AUD, SEI, SPS, PPS, IDR", {0, 0, 0, 0, 1}, true},
      {"AUD, then STAP-A of SPS, PPS and IDR", {0, 1}, true},
      {"SPS, PPS, IDR in three FU-A pieces", {0, 0, 1, 1, 1}, true},
      {"STAP-A of SPS and PPS, then IDR slices", {1, 1, 1}, true},
      {"AUD, then a non-IDR slice", {0, 0}, false},
      {"one non-IDR slice", {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    const Pic p{0, 0, 9000, 10, static_cast<int>(c.key.size()), false, 3};
    for (int i = 0; i < p.frags; ++i) {
      cir_frame_t* f = Frag(p, i);
      // Each NAL unit of the access unit starts a fragment of its own.
      f->desc.u.video.frag_flags |= CIR_VID_FRAG_PIC_START;
      f->desc.u.video.key_frame = c.key[static_cast<size_t>(i)];
      On([&] { b_->def.ops.on_media(b_, nullptr, f); });
      cir_frame_release(f, nullptr, "test");
    }
    Advance(10);
    std::vector<cir_frame_t*> got = Take();
    ASSERT_EQ(c.passes ? c.key.size() : 0u, got.size());
    for (const cir_frame_t* f : got) EXPECT_EQ(1, f->desc.u.video.key_frame);
    On([&] {
      cir_module_stop(b_);
      cir_module_close(b_);
      cir_module_uninit(b_);
      cir_module_release(b_);
    });
    b_ = nullptr;
    out_.Clear();
  }
}

TEST_F(VidBridgeTest, IncompleteHeadPictureIsDroppedPastTheLimit) {
  Make();
  Feed({0, 0, 1000, 1, 1, true, 1});
  Advance(10);
  Feed({0, 0, 4000, 2, 3, true, 2, kRxSsrc, true, 1});  // middle fragment lost
  Feed({0, 0, 4000 + 9000, 5, 1, true, 3});
  Advance(10);
  EXPECT_TRUE(peis_.got.empty());
  Feed({0, 0, 4000 + 9090, 6, 1, true, 4});
  Advance(10);
  EXPECT_EQ(1u, peis_.got.size());
  EXPECT_TRUE(log_.HasPart("head slot is not assembled for long time"));
  EXPECT_TRUE(log_.HasPart("PEI (played_pid=1, error_count = 1)"));
}

TEST_F(VidBridgeTest, IntakeRefusals) {
  Make();
  for (int16_t s = 0; s < 5; ++s) EXPECT_EQ(CIR_OK, Feed({s, 0, 1000, 1, 1, true, 1}));
  cir_frame_t* sixth = Frag({5, 1, 1000, 1, 1, true, 1}, 0);
  cir_frame_t* no_frag = Frag({0, 0, 2000, 2, 1, true, 1}, 0);
  no_frag->desc.u.video.flags = 0;
  int32_t r6 = 0, rf = 0;
  On([&] {
    r6 = _flow_vid_bridge_nd_bridge_on_media(B(), &B()->mprobe->unit, sixth);
    rf = _flow_vid_bridge_nd_bridge_on_media(B(), &B()->mprobe->unit, no_frag);
  });
  EXPECT_EQ(CIR_ERROR, r6);
  EXPECT_TRUE(log_.HasPart("Failed to handle layer_id(s=5,t=1) "));
  EXPECT_TRUE(log_.HasPart("Already added as many as maximum layer"));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, rf);
  EXPECT_TRUE(log_.HasPart("Not enabled fragment information"));
  cir_frame_release(sixth, nullptr, "test");
  cir_frame_release(no_frag, nullptr, "test");
  EXPECT_EQ(5, B()->layer_count);
}

TEST_F(VidBridgeTest, SimulcastControlLetsASecondSsrcPass) {
  Make();
  EXPECT_EQ(CIR_OK, Feed({0, 0, 1000, 1, 1, true, 1}));
  Pic other{0, 1, 1000, 1, 1, true, 1, 0xC0C0C0C0};
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(other));
  int32_t r = 0;
  On([&] { r = cir_module_ctrl(b_, CIR_VID_BRIDGE_CTRL_ENABLE_SIMULCAST); });
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, r);
  EXPECT_EQ(CIR_OK, Feed(other));
  ASSERT_EQ(2, B()->layer_count);
  EXPECT_EQ(0xC0C0C0C0u, B()->layers[1]->ssrc);

  // The orientation extension id goes to a standard-side packetizer only.
  On([&] { r = cir_module_ctrl(b_, CIR_VID_BRIDGE_CTRL_ENABLE_CVO, 256u); });
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, r);
  On([&] { r = cir_module_ctrl(b_, CIR_VID_BRIDGE_CTRL_ENABLE_CVO, 3u); });
  EXPECT_EQ(CIR_OK, r);
  EXPECT_EQ(0u, Pack()->cvo_id);
}

TEST_F(VidBridgeTest, FramesWithoutRtpAreNumberedFromTheirPictureTime) {
  Make(-1, CIR_VIDEO_CODEC_TYPE_VP8, 1, 0);
  EXPECT_EQ(0, Pack()->own);
  Pic p{0, 0, 3000, 0, 3, true, 1};
  p.rtp = false;
  Feed(p);
  cir_vid_bridge_layer_ctx_t* l = B()->layers[0];
  cir_fsb_slot_t* slot = cir_frame_stream_buff_get_head_slot(l->fsb);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(3000, slot->rtpts);
  EXPECT_EQ(3, cir_frame_stream_buff_get_frame_count(l->fsb));
  Advance(10);
  std::vector<cir_frame_t*> got = Take();
  ASSERT_EQ(3u, got.size());
  // Consecutive numbers from a random start make the picture complete.
  EXPECT_EQ(got[0]->desc.u.video.layer_seq + 2, got[2]->desc.u.video.layer_seq);
  int32_t r = 0;
  On([&] { r = cir_module_ctrl(b_, CIR_VID_BRIDGE_CTRL_ENABLE_CVO, 3u); });
  EXPECT_EQ(CIR_OK, r);
  EXPECT_EQ(3u, Pack()->cvo_id);
}

TEST_F(VidBridgeTest, RemoteRestartClearsTheSignalledLayer) {
  Make();
  Feed({0, 1, 90000, 1, 1, true, 1});
  Advance(10);
  ASSERT_EQ(1u, out_.Size());
  // Older timestamps are late until the peer restarts.
  Feed({0, 1, 45000, 2, 1, true, 2});
  EXPECT_EQ(1, B()->layers[0]->discard_count);
  for (int16_t tid : {1, 2}) {
    cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
    sig->desc.u.video.tid = tid;
    On([&] { b_->def.ops.on_media(b_, nullptr, sig); });
    cir_frame_release(sig, nullptr, "test");
  }
  EXPECT_TRUE(log_.HasPart("Reset video bridge (layer_id:0/1) by signal["));
  EXPECT_TRUE(log_.HasPart("Failed to find layer ctx for layer_id:0/2"));
  Feed({0, 1, 45000, 3, 1, true, 3});
  Advance(10);
  std::vector<cir_frame_t*> got = Take();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(3, got[1]->desc.u.video.pic_id);
}

}  // namespace

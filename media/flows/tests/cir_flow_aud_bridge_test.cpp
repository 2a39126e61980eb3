// Audio bridge flow over the real TQA2 "pack" and "depack" nodes (the
// gateway nodes of the standard side and the probe are doubles): init and
// open refusals, SSRC lock and stamping, late frames, gaps stepped over with
// no-data frames (and the bound on one call's steps), remote restart,
// controls. Toward the own flavour the sink sees the packer's signal frames
// and TQA2 packets, from it the frames the depacker split off real packets.
#include "media/flows/cir_flow_aud_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_aud_bridge_int.h"
#include "media/flows/tests/cir_bridge_test_nodes.h"
#include "media/nodes/cir_node_pack_int.h"
#include "media/transport/cir_adio_tqa2.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kTxSsrc = 0x11223344;
constexpr uint32_t kRxSsrc = 0x55667788;
constexpr uint8_t kTxPt = 111;
constexpr uint8_t kToc = 0xF8;  // one 20 ms CELT frame, full band

struct Collector {
  std::vector<cir_frame_t*> frames;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    auto* c = static_cast<Collector*>(user);
    if (frame && cir_frame_retain(frame, nullptr, "test")) c->frames.push_back(frame);
    return CIR_OK;
  }
  void Clear() {
    for (cir_frame_t* f : frames) cir_frame_release(f, nullptr, "test");
    frames.clear();
  }
};

class AudBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    bridgetest::RegisterDoubles();
    bridgetest::Ctrls().clear();
    bridgetest::PackInits().clear();
    q_ = cirtest::MakeQueue("audbg_q");
    evtq_ = osm_evtq_create(nullptr, "audbg_evtq");
    zone_ = cir_frame_zone_create(nullptr, "audbg_zone", 3, 0, 8);
    sink_ = cir_target_create("sink", &out_, Collector::OnMedia, nullptr);
    sink_->accept_signal = 1;  // the packer's signal frames
  }
  void TearDown() override {
    Destroy();
    out_.Clear();
    cir_target_release(sink_);
    osm_taskqueue_release(q_);
    osm_evtq_release(evtq_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  void Destroy() {
    if (!b_) return;
    On([&] {
      cir_module_close(b_);
      cir_module_uninit(b_);
      cir_module_release(b_);
    });
    b_ = nullptr;
  }
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  // The flow from the factory with the two domain flags; its status.
  int32_t Create(int32_t src_quarn, int32_t dst_quarn, bool with_pack = true) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "bridge_init_param");
    osm_ova_put(pack, src_quarn);
    osm_ova_put(pack, dst_quarn);
    On([&] {
      b_ = cir_mod_factory_create_flow(nullptr, "aud_bridge", nullptr, true, q_, evtq_, with_pack ? pack : nullptr,
                                       "t");
    });
    osm_ova_release(pack);
    EXPECT_NE(nullptr, b_);
    if (b_) cir_unit_attach_target(&b_->unit, sink_);
    return b_ ? b_->status : -1;
  }
  static cir_media_attr_t Attr(uint32_t codec = CIR_AUDIO_CODEC_TYPE_TQA2) {
    cir_media_attr_t a{};
    a.ssrc = kTxSsrc;
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.u.audio.codec_type = codec;
    a.rtp.enabled = 1;
    a.rtp.pt = kTxPt;
    a.rtp.clock_rate = 48000;
    a.rtp.audio_tx_ptime = 20;
    return a;
  }
  bool Open(const cir_media_attr_t& attr) {
    cir_media_attr_t a = attr;
    bool ok = false;
    On([&] { ok = cir_module_open(b_, &a) && cir_module_start(b_); });
    return ok;
  }
  void Make(bool dst_quarn) {
    dst_quarn_ = dst_quarn;
    ASSERT_EQ(CIR_MOD_STATUS_INITED, Create(dst_quarn ? 0 : 1, dst_quarn ? 1 : 0));
    ASSERT_TRUE(Open(Attr()));
  }
  // One received frame: toward the own flavour a coded 20 ms frame with what
  // the packer needs, from it a TQA2 packet of one voiced frame. Either way
  // the coded bytes are the TOC, then xseq's low byte and 2 more.
  int32_t Feed(int64_t xts, int64_t xseq, uint32_t ssrc = kRxSsrc) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "in");
    uint8_t* p = cir_frame_get_payload(f);
    const uint8_t coded[] = {kToc, static_cast<uint8_t>(xseq), 0x5A, 0xA5};
    if (dst_quarn_) {
      memcpy(p, coded, sizeof coded);
      cir_frame_set_payload_len(f, sizeof coded);
      cir_audio_frame_set_signal_type(f, CIR_AUDIO_SIGNAL_TYPE_VOICED);
      cir_audio_frame_set_silence_indication(f, 0);
      cir_audio_frame_set_no_data(f, 0);
      cir_audio_frame_set_audio_processed_level(f, -20.f);
    } else {
      cir_adio_tqa2_make_hdr(1, 0, p);
      memcpy(p + 1, coded, sizeof coded);
      p[1] |= 1;  // the voice flag of a one-frame TQA2 payload
      cir_frame_set_payload_len(f, 1 + sizeof coded);
    }
    f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_AUDIO;
    f->desc.ssrc = f->desc.rtp_desc.ssrc = ssrc;
    f->desc.rtp_desc.pt = 96;
    f->desc.rtp_desc.x = 1;
    f->desc.rtp_desc.ext.buf[0] = 0xBE;
    f->desc.rtp_desc.xts = xts;
    f->desc.rtp_desc.xseq = xseq;
    int32_t r = 0;
    On([&] { r = b_->def.ops.on_media(b_, nullptr, f); });
    cir_frame_release(f, nullptr, "test");
    return r;
  }
  cir_flow_aud_bridge_t* B() { return cir_flow_aud_bridge_of(b_); }
  static bool NoData(cir_frame_t* f) {
    uint8_t nd = 0;
    return cir_audio_frame_get_no_data(f, &nd) == 0 && nd == 1;
  }
  static uint32_t Signal(cir_frame_t* f) {
    return f->desc.format == CIR_FRAME_FMT_SIGNAL ? f->desc.signal_type : 0u;
  }
  // The packets (non-signal frames) that left.
  std::vector<cir_frame_t*> Packets() {
    std::vector<cir_frame_t*> v;
    for (cir_frame_t* f : out_.frames)
      if (!Signal(f)) v.push_back(f);
    return v;
  }
  // The xseq byte a packet (TQA2 header, TOC, byte) or a depacked frame
  // (TOC, byte) carries.
  static uint8_t Tag(cir_frame_t* f, bool packet) { return cir_frame_get_payload(f)[packet ? 2 : 1]; }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  Collector out_;
  cir_module_t* b_ = nullptr;
  bool dst_quarn_ = true;
};

TEST_F(AudBridgeTest, InitRefusesMissingPackAndSameDomain) {
  struct Case {
    int32_t src, dst;
    bool pack;
    const char* text;
  } cases[] = {
      {0, 0, true, "Not supported bridging same domain yet"},
      {1, 1, true, "Not supported bridging same domain yet"},
      {0, 1, false, "Required Init Parameter is NULL"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    EXPECT_EQ(CIR_MOD_STATUS_NONE, Create(c.src, c.dst, c.pack));
    EXPECT_TRUE(log_.HasPart(c.text)) << c.text;
    On([&] { cir_module_release(b_); });
    b_ = nullptr;
  }
  EXPECT_EQ(CIR_MOD_STATUS_INITED, Create(0, 1));
  EXPECT_TRUE(log_.Has("F.AUDBG", "Completed to initialize flow (NonQuarn --> Quarn)"));
}

TEST_F(AudBridgeTest, OpenRefusesWrongAttributes) {
  cir_media_attr_t pcm = Attr(CIR_AUDIO_CODEC_TYPE_PCM);
  cir_media_attr_t video = Attr();
  video.media_type = CIR_MEDIA_TYPE_VIDEO;
  cir_media_attr_t no_rtp = Attr(CIR_AUDIO_CODEC_TYPE_OPUS);
  no_rtp.rtp.enabled = 0;
  struct Case {
    cir_media_attr_t attr;
    const char* text;
  } cases[] = {{pcm, "med_attr is null"}, {video, "med_attr is null"}, {no_rtp, "Rtp attribute is disabled"}};
  ASSERT_EQ(CIR_MOD_STATUS_INITED, Create(1, 0));
  for (const Case& c : cases) {
    log_.Clear();
    EXPECT_FALSE(Open(c.attr));
    EXPECT_TRUE(log_.HasPart(c.text)) << c.text;
  }
  EXPECT_TRUE(Open(Attr()));
  EXPECT_EQ(960, B()->frame_step);
  EXPECT_EQ(11520, B()->max_wait);
}

TEST_F(AudBridgeTest, FirstFrameLocksSsrcAndIsStamped) {
  Make(true);
  // The packer keeps the option word it was given at creation.
  EXPECT_EQ(3u, reinterpret_cast<cir_node_pack_t*>(B()->pack)->vsd_options);
  EXPECT_EQ(CIR_OK, Feed(123456789, 7));
  EXPECT_EQ(kRxSsrc, B()->rx_ssrc);
  // The chunk's start signal, then the packet.
  ASSERT_EQ(2u, out_.frames.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_START_AUDIO_CHUNK), Signal(out_.frames[0]));
  cir_frame_t* pkt = out_.frames[1];
  const cir_frame_desc_t& d = pkt->desc;
  EXPECT_EQ(kTxSsrc, d.ssrc);
  EXPECT_EQ(kTxSsrc, d.rtp_desc.ssrc);
  EXPECT_EQ(kTxPt, d.rtp_desc.pt);
  EXPECT_EQ(0, d.rtp_desc.x);
  EXPECT_EQ(0, d.rtp_desc.ext.buf[0]);
  EXPECT_EQ(1, d.rtp_desc.marker);
  EXPECT_EQ(-1, d.rtp_desc.xseq);  // the RTP encoder numbers it
  const uint8_t* bytes = cir_frame_get_payload(pkt);
  const std::vector<uint8_t> wire(bytes, bytes + cir_frame_get_payload_len(pkt));
  // Chunk 1, then one frame whose TOC carries the voice flag.
  EXPECT_EQ((std::vector<uint8_t>{0x10, kToc | 1, 7, 0x5A, 0xA5}), wire);
  EXPECT_EQ(7, B()->played_xseq);
  EXPECT_EQ(123456789, B()->played_xts);

  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(123456789 + 960, 8, 0x999));
  EXPECT_TRUE(log_.HasPart("SSRC is not correct(expected:55667788, received:999)"));
  EXPECT_EQ(2u, out_.frames.size());

  // Equal and older timestamps are late: dropped and counted.
  Feed(123456789, 9);
  Feed(123456000, 10);
  EXPECT_EQ(2, B()->discard_count);
  EXPECT_EQ(2u, out_.frames.size());
  EXPECT_TRUE(log_.HasPart("Discarded Late frame(2)(played: 7, 123456789, rcvd:10, 123456000)"));
  EXPECT_EQ(CIR_OK, Feed(123456789 + 960, 11));
  ASSERT_EQ(3u, out_.frames.size());
  EXPECT_EQ(11, Tag(out_.frames[2], true));
  EXPECT_EQ(0, out_.frames[2]->desc.rtp_desc.marker);
  EXPECT_EQ(d.rtp_desc.xts + 960, out_.frames[2]->desc.rtp_desc.xts);
}

// From the own flavour the depacker's frames keep the packet's timing.
TEST_F(AudBridgeTest, RealPacketsAreSplitAndStamped) {
  Make(false);
  EXPECT_EQ(CIR_OK, Feed(48000, 5));
  ASSERT_EQ(1u, out_.frames.size());
  cir_frame_t* f = out_.frames[0];
  EXPECT_EQ(kTxSsrc, f->desc.ssrc);
  EXPECT_EQ(kTxPt, f->desc.rtp_desc.pt);
  EXPECT_EQ(48000, f->desc.rtp_desc.xts);
  EXPECT_EQ(5, f->desc.rtp_desc.xseq);
  EXPECT_EQ(std::vector<uint8_t>({kToc, 5, 0x5A, 0xA5}),
            std::vector<uint8_t>(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f)));
  uint32_t cid = 0, sig = 0;
  EXPECT_EQ(0, cir_audio_frame_get_chunk_id(f, &cid));
  EXPECT_EQ(1u, cid);
  EXPECT_EQ(0, cir_audio_frame_get_signal_type(f, &sig));
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SIGNAL_TYPE_VOICED), sig);
  // A packet without its TQA2 header goes nowhere.
  cir_frame_t* empty = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "in");
  empty->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_AUDIO;
  empty->desc.ssrc = kRxSsrc;
  empty->desc.rtp_desc.xts = 48960;
  On([&] { b_->def.ops.on_media(b_, nullptr, empty); });
  cir_frame_release(empty, nullptr, "test");
  EXPECT_EQ(1u, out_.frames.size());
  EXPECT_TRUE(log_.HasPart("Failed to depack, moving frame is failed."));
}

// Toward the own flavour the no-data step reaches the packer: it starts
// discontinuous transmission and moves the packet timestamps on.
TEST_F(AudBridgeTest, GapIsSteppedOverOnlyWhileNewestIsBeyondMaxWait) {
  for (bool dst_quarn : {true, false}) {
    SCOPED_TRACE(dst_quarn);
    Make(dst_quarn);
    ASSERT_EQ(CIR_OK, Feed(10000, 50));
    const int64_t first_ts = out_.frames.back()->desc.rtp_desc.xts;
    out_.Clear();
    EXPECT_EQ(CIR_OK, Feed(20000, 51));  // waits in the buffer
    EXPECT_TRUE(out_.frames.empty());
    EXPECT_EQ(CIR_OK, Feed(22000, 52));
    EXPECT_EQ(10960, B()->played_xts);
    EXPECT_EQ(50, B()->played_xseq);
    if (dst_quarn) {
      ASSERT_EQ(1u, out_.frames.size());
      EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_START_DTX), Signal(out_.frames[0]));
      EXPECT_TRUE(log_.HasPart("Try to send nodata xts:10960, buffer_length:41ms"));
      // The buffered frames leave once the gap is closed; the packer opens
      // the next chunk, its timestamps counting the no-data step.
      out_.Clear();
      EXPECT_EQ(CIR_OK, Feed(11920, 53));
      const std::vector<cir_frame_t*> pkts = Packets();
      ASSERT_FALSE(pkts.empty());
      EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_START_AUDIO_CHUNK), Signal(out_.frames[0]));
      EXPECT_EQ(53, Tag(pkts[0], true));
      EXPECT_EQ(1, pkts[0]->desc.rtp_desc.marker);
      EXPECT_EQ(0x20, cir_frame_get_payload(pkts[0])[0]) << "chunk 2";
      EXPECT_EQ(first_ts + 2 * 960, pkts[0]->desc.rtp_desc.xts);
    } else {
      EXPECT_TRUE(out_.frames.empty());
      EXPECT_EQ(2, cir_frame_stream_buff_get_frame_count(B()->fsb));
    }
    out_.Clear();
    Destroy();
  }
}

TEST_F(AudBridgeTest, BufferedFramesLeaveInOrderOnceTheGapCloses) {
  Make(true);
  ASSERT_EQ(CIR_OK, Feed(10000, 1));
  EXPECT_EQ(CIR_OK, Feed(11920, 3));  // one step ahead of the next slot
  EXPECT_EQ(CIR_OK, Feed(10960, 2));  // fills the gap: both leave
  const std::vector<cir_frame_t*> pkts = Packets();
  ASSERT_EQ(3u, pkts.size());
  for (size_t i = 0; i < pkts.size(); ++i) {
    EXPECT_EQ(static_cast<uint8_t>(i + 1), Tag(pkts[i], true));
    EXPECT_EQ(pkts[0]->desc.rtp_desc.xts + static_cast<int64_t>(i) * 960, pkts[i]->desc.rtp_desc.xts);
  }
  EXPECT_TRUE(cir_frame_stream_buff_is_empty(B()->fsb));
}

TEST_F(AudBridgeTest, TimestampJumpOfAnHourEmitsAtMostTwelveNoDataFrames) {
  Make(true);
  ASSERT_EQ(CIR_OK, Feed(10000, 1));
  const int64_t first_ts = Packets().at(0)->desc.rtp_desc.xts;
  out_.Clear();
  const int64_t jump = 10000 + 48000LL * 3600;
  EXPECT_EQ(CIR_OK, Feed(jump, 2));
  // Twelve no-data steps (the first starts discontinuous transmission; being
  // no-data, none opens a chunk), then the frame opens a new chunk.
  ASSERT_EQ(3u, out_.frames.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_START_DTX), Signal(out_.frames[0]));
  EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_START_AUDIO_CHUNK), Signal(out_.frames[1]));
  EXPECT_EQ(2, Tag(out_.frames[2], true));
  EXPECT_EQ(first_ts + 13 * 960, out_.frames[2]->desc.rtp_desc.xts);
  int steps = 0;
  for (const auto& l : log_.Lines()) steps += l.text.find("Try to send nodata") != std::string::npos;
  EXPECT_EQ(12, steps);
  out_.Clear();
  EXPECT_EQ(CIR_OK, Feed(jump + 960, 3));
  ASSERT_EQ(1u, out_.frames.size());
  EXPECT_EQ(3, Tag(out_.frames[0], true));
  EXPECT_EQ(0, out_.frames[0]->desc.rtp_desc.marker);
}

TEST_F(AudBridgeTest, RemoteRestartLetsTheNextFramePassAtOnce) {
  Make(true);
  ASSERT_EQ(CIR_OK, Feed(500000, 100));
  EXPECT_EQ(CIR_OK, Feed(600000, 101));  // waits
  cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
  On([&] { b_->def.ops.on_media(b_, nullptr, sig); });
  cir_frame_release(sig, nullptr, "test");
  EXPECT_TRUE(log_.HasPart("Reset audio bridge by signal["));
  EXPECT_TRUE(cir_frame_stream_buff_is_empty(B()->fsb));
  out_.Clear();
  EXPECT_EQ(CIR_OK, Feed(1000, 1));
  ASSERT_EQ(1u, out_.frames.size());
  EXPECT_EQ(1, Tag(out_.frames[0], true));
  EXPECT_EQ(1000, B()->played_xts);
}

TEST_F(AudBridgeTest, ControlsReachTheNodesOfTheStandardSide) {
  struct Case {
    bool dst_quarn;
    uint32_t key, arg;
    int32_t result;
    const char* node;  // null: no node gets a control
    uint32_t node_id;
  } cases[] = {
      {true, CIR_AUD_BRIDGE_CTRL_ENABLE_ALI, 0, CIR_ERROR_INVALID_VALUE, nullptr, 0},
      {true, CIR_AUD_BRIDGE_CTRL_ENABLE_ALI, 256, CIR_ERROR_INVALID_VALUE, nullptr, 0},
      {true, CIR_AUD_BRIDGE_CTRL_ENABLE_ALI, 7, CIR_OK, "w2q_aud_depack", 0x31001},
      {false, CIR_AUD_BRIDGE_CTRL_ENABLE_ALI, 255, CIR_OK, "q2w_aud_pack", 0x31001},
      {false, CIR_AUD_BRIDGE_CTRL_ENABLE_VSD, 1, CIR_OK, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Make(c.dst_quarn);
    bridgetest::Ctrls().clear();
    int32_t r = 0;
    On([&] { r = cir_module_ctrl(b_, c.key, c.arg); });
    EXPECT_EQ(c.result, r);
    if (c.node) {
      ASSERT_EQ(1u, bridgetest::Ctrls().size());
      EXPECT_STREQ(c.node, bridgetest::Ctrls()[0].node);
      EXPECT_EQ(c.node_id, bridgetest::Ctrls()[0].id);
      EXPECT_EQ(c.arg, bridgetest::Ctrls()[0].arg);
    } else {
      EXPECT_TRUE(bridgetest::Ctrls().empty());
    }
    Destroy();
  }
  EXPECT_TRUE(log_.HasPart("Invalid elem id 256 for Rtp Extension (ALI) "));
  // Toward the own flavour the VSD switch reaches the real packer.
  Make(true);
  int32_t r = 0;
  On([&] { r = cir_module_ctrl(b_, CIR_AUD_BRIDGE_CTRL_ENABLE_VSD, 1u); });
  EXPECT_EQ(CIR_OK, r);
  EXPECT_TRUE(reinterpret_cast<cir_node_pack_t*>(B()->pack)->vsd_enabled);
}

}  // namespace

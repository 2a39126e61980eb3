// The video filter node over VFD elements built by the encoder's RTP
// extension context (the layered layout of SVC_SW: QVGA, VGA and HD, each
// packet listing its layer and the layers above it) and RVK3 payload
// descriptors: layer selection by class, the top-layer rule, class changes
// waiting for a key picture, counter roll-over, restart, decodability by
// codec type and the controls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/rvk_codec.h"
#include "codecs/rvk_pd.h"
#include "media/nodes/cir_node_vid_fltr_int.h"
#include "media/nodes/cir_rvk_frag.h"
#include "media/nodes/tests/cir_node_env.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodeenv::NodeEnv;

constexpr uint32_t kSsrc = 0x5eed;
constexpr int64_t kTicks = 6000;  // 15 fps at 90 kHz
constexpr int32_t kTopSid = 3;     // the HD layer is the top layer

class VidFltrTest : public NodeEnv {
 protected:
  void SetUp() override {
    SetUpEnv(false);
    ctx_ = cir_rvk_rtp_xtn_ctx_create();
    ASSERT_NE(nullptr, ctx_);
  }
  void TearDown() override {
    cir_rvk_rtp_xtn_ctx_release(ctx_);
    NodeEnv::TearDown();
  }

  cir_module_t* Started(uint32_t codec_type, uint32_t target_res, uint32_t codec_opt = 0) {
    cir_module_t* m = Node("vid_fltr");
    EXPECT_NE(nullptr, m);
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec_type;
    a.u.video.codec_opt = codec_opt;
    EXPECT_TRUE(Open(m, &a));
    EXPECT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION),
                           target_res));
    EXPECT_TRUE(Start(m));
    return m;
  }

  // An RTP frame whose extension holds `elem` and whose payload starts with
  // an RVK3 descriptor (first and last fragment of its picture).
  cir_frame_t* Frame(const uint8_t* elem, int32_t elem_len, int64_t xseq, int64_t xts, bool marker) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 200, "frame");
    rvk3_pd_info_t pd{};
    pd.flags = RVK3_PD_R | RVK3_PD_F | RVK3_PD_L;
    pd.pid = static_cast<uint16_t>(xts / kTicks);
    uint8_t* p = cir_frame_get_payload(f);
    const uint32_t pd_len = rvk3_pd_make(p, &pd, nullptr, 0);
    memset(p + pd_len, 0xAB, 100);
    cir_frame_set_payload_len(f, pd_len + 100);
    f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO;
    f->desc.ssrc = kSsrc;
    cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
    r.ssrc = kSsrc;
    r.pt = 96;
    r.marker = marker ? 1 : 0;
    r.xseq = xseq;
    r.seq = static_cast<uint16_t>(xseq);
    r.xts = xts;
    if (elem_len > 0) {
      EXPECT_TRUE(cir_rtp_extension_add_elem(&r.ext, elem, static_cast<uint32_t>(elem_len),
                                             CIR_RTP_EXTENSION_TYPE_QUARN));
      r.x = 1;
    }
    return f;
  }
  // A packet of layer `sid` of the SVC_SW layout: its entry and those of the
  // layers above it, each layer's counter stepped by the context.
  cir_frame_t* Layer(uint32_t sid, int64_t xseq, int64_t xts, bool key, int32_t top_sid = kTopSid) {
    uint8_t elem[64];
    const int32_t len = cir_rvk_rtp_xtn_ctx_build_elem(ctx_, SVC_SW, sid, 1, 1, nullptr, key, false, top_sid,
                                                       nullptr, elem, sizeof elem);
    EXPECT_GT(len, 0);
    return Frame(elem, len, xseq, xts, false);
  }
  // A packet whose element holds exactly the entries given.
  cir_frame_t* Entries(const std::vector<cir_rtp_xtn_vfd_entry_t>& entries, int64_t xseq, int64_t xts) {
    cir_rtp_xtn_elem_vfd_t vfd{};
    vfd.cnt = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) vfd.entry[i] = entries[i];
    uint8_t elem[CIR_RTP_EXTENSION_MAX_LEN];
    const int len = cir_rtp_xtn_elem_vfd_encode(&vfd, elem, sizeof elem);
    EXPECT_GT(len, 0);
    return Frame(elem, len, xseq, xts, false);
  }
  static cir_rtp_xtn_vfd_entry_t Entry(uint8_t sid, uint8_t tid, uint8_t res_x, uint16_t seq, uint8_t codec_id = 3) {
    cir_rtp_xtn_vfd_entry_t e{};
    e.s = 1;
    e.sid = sid;
    e.tid = tid;
    e.res_x = res_x;
    e.key = 1;
    e.codec_id = codec_id;
    e.seq_num = seq;
    return e;
  }

  // Runs the frame through the node; the extended sequence number the sink
  // saw, or -1 when nothing left the node.
  struct Result {
    int32_t code;
    int64_t xseq;
  };
  Result Feed(cir_module_t* m, cir_frame_t* f) {
    ClearOut();
    const int32_t code = Run(m, f);
    Release(f);
    const std::vector<cir_frame_t*> out = Out();
    return {code, out.empty() ? -1 : out.back()->desc.rtp_desc.xseq};
  }

  cir_rvk_rtp_xtn_ctx_t* ctx_ = nullptr;
};

TEST_F(VidFltrTest, VgaOfThreeLayersPassesGapFree) {
  cir_module_t* m = Started(CIR_VIDEO_CODEC_TYPE_SVC_SW, CIR_RESOLUTION_TYPE_VGA);
  // Three pictures, each sent as its QVGA, VGA and HD packets; the source's
  // own numbering counts every packet.
  int64_t src_seq = 100;
  int64_t last = -1;
  for (int pic = 0; pic < 3; ++pic) {
    const int64_t xts = (pic + 1) * kTicks;
    const bool key = pic == 0;
    const Result q = Feed(m, Layer(1, src_seq++, xts, key));  // (QVGA, VGA, HD)
    const Result v = Feed(m, Layer(2, src_seq++, xts, key));  // (VGA, HD)
    const Result h = Feed(m, Layer(3, src_seq++, xts, key));  // (HD)
    EXPECT_EQ(CIR_OK, q.code);
    EXPECT_EQ(CIR_OK, v.code);
    EXPECT_EQ(1, h.code);
    EXPECT_EQ(-1, h.xseq);
    if (last >= 0) { EXPECT_EQ(last + 1, q.xseq); }
    EXPECT_EQ(q.xseq + 1, v.xseq);
    last = v.xseq;
  }
}

TEST_F(VidFltrTest, TopLayerBelowRequestedClassPasses) {
  // A sender without HD: VGA is its top layer; a receiver asking for HD
  // gets the VGA layer.
  cir_module_t* m = Started(CIR_VIDEO_CODEC_TYPE_SVC_SW, CIR_RESOLUTION_TYPE_HD);
  const Result v = Feed(m, Layer(2, 10, kTicks, true, 2));
  EXPECT_EQ(CIR_OK, v.code);
  EXPECT_NE(-1, v.xseq);
  // A VGA packet that no HD layer needs passes for HD only when VGA is the
  // sender's top layer (E).
  for (uint8_t top : {0, 1}) {
    cir_rtp_xtn_vfd_entry_t e = Entry(2, 1, CIR_RESOLUTION_TYPE_VGA, static_cast<uint16_t>(20 + top));
    e.e = top;
    EXPECT_EQ(top ? CIR_OK : 1, Feed(m, Entries({e}, 11 + top, (2 + top) * kTicks)).code) << "E=" << int{top};
  }
}

TEST_F(VidFltrTest, ClassChangeDropsSeenPicturesAndWaitsForKey) {
  cir_module_t* m = Started(CIR_VIDEO_CODEC_TYPE_SVC_SW, CIR_RESOLUTION_TYPE_VGA);
  ASSERT_EQ(CIR_OK, Feed(m, Layer(2, 1, kTicks, true)).code);
  const Result before = Feed(m, Layer(2, 2, 2 * kTicks, false));
  ASSERT_EQ(CIR_OK, before.code);
  ASSERT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION),
                         static_cast<uint32_t>(CIR_RESOLUTION_TYPE_QVGA)));
  struct Step {
    int64_t xts;
    bool key;
    int32_t code;
  };
  const Step steps[] = {
      {2 * kTicks, true, 1},   // a picture already under way, even a key one
      {3 * kTicks, false, 1},  // newer, but no key picture yet
      {4 * kTicks, true, 0},   // the key picture of QVGA
      {5 * kTicks, false, 0},
  };
  int64_t seq = 3;
  int64_t last = before.xseq;
  for (const Step& s : steps) {
    const Result r = Feed(m, Layer(1, seq++, s.xts, s.key));
    EXPECT_EQ(s.code, r.code) << "xts " << s.xts;
    if (s.code == CIR_OK) {
      EXPECT_EQ(last + 1, r.xseq);
      last = r.xseq;
    } else {
      EXPECT_EQ(-1, r.xseq);
    }
  }
}

TEST_F(VidFltrTest, CounterRollOverContinuesByOne) {
  cir_module_t* m = Started(CIR_VIDEO_CODEC_TYPE_SVC_SW, CIR_RESOLUTION_TYPE_VGA);
  ctx_->seq[1] = 65533;  // the VGA layer's next counters: 65534, 65535, 0, 1
  LogCapture cap;
  std::vector<int64_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(Feed(m, Layer(2, 500 + i, (i + 1) * kTicks, i == 0)).xseq);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i - 1] + 1, out[i]);
  EXPECT_TRUE(cap.HasPart("seqno roll-over. [ssrc:24301] [sid:2] [curr_recv_lyr_seqno:0] [last_recv_lyr_seqno:65535]"));
}

TEST_F(VidFltrTest, RestartForgetsEveryLayersCounter) {
  // Spatial id 6 (an independent VGA layer of an RVK3 sender) holds the
  // counter 100 when the node restarts; after the restart the layer's first
  // packet, counter 500, is numbered as the first packet again.
  cir_module_t* m = Started(CIR_VIDEO_CODEC_TYPE_RVK3, CIR_RESOLUTION_TYPE_VGA);
  const Result a = Feed(m, Entries({Entry(6, 1, CIR_RESOLUTION_TYPE_VGA, 100)}, 1000, kTicks));
  ASSERT_EQ(CIR_OK, a.code);
  EXPECT_EQ(1001, a.xseq);
  On([&] {
    cir_module_stop(m);
    cir_module_start(m);
  });
  const Result b = Feed(m, Entries({Entry(6, 1, CIR_RESOLUTION_TYPE_VGA, 500)}, 2000, 2 * kTicks));
  ASSERT_EQ(CIR_OK, b.code);
  EXPECT_EQ(2001, b.xseq);
}

TEST_F(VidFltrTest, DecodabilityByCodecType) {
  struct Case {
    uint32_t codec_type;
    uint32_t codec_id;
    bool avc_allowed;
    bool decodable;
  };
  const Case cases[] = {
      {CIR_VIDEO_CODEC_TYPE_VP8, 3, false, true},     {CIR_VIDEO_CODEC_TYPE_VP8, 16, false, false},
      {CIR_VIDEO_CODEC_TYPE_SVC_SW, 1, false, true},  {CIR_VIDEO_CODEC_TYPE_RVK3, 16, true, false},
      {CIR_VIDEO_CODEC_TYPE_AVC, 16, false, true},    {CIR_VIDEO_CODEC_TYPE_AVC, 3, false, false},
      {CIR_VIDEO_CODEC_TYPE_SVC_HW, 3, false, true},  {CIR_VIDEO_CODEC_TYPE_SVC_HW, 16, false, true},
      {CIR_VIDEO_CODEC_TYPE_SVC, 16, false, false},   {CIR_VIDEO_CODEC_TYPE_SVC, 16, true, true},
      {CIR_VIDEO_CODEC_TYPE_SVC, 2, false, true},     {CIR_VIDEO_CODEC_TYPE_SVC_SW, 7, false, false},
      {CIR_VIDEO_CODEC_TYPE_RVK1, 3, false, false},   {CIR_VIDEO_CODEC_TYPE_UNKNOWN, 3, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.decodable, _vid_fltr_is_decodable(c.codec_type, c.codec_id, c.avc_allowed))
        << c.codec_type << "/" << c.codec_id << "/" << c.avc_allowed;
}

TEST_F(VidFltrTest, UndecodableLayerDropsAndLowersFallback) {
  // An AVC receiver given a VP8 HD layer drops it and from then on also
  // accepts the class below (VGA) when HD is asked for.
  cir_module_t* m = Started(CIR_VIDEO_CODEC_TYPE_AVC, CIR_RESOLUTION_TYPE_HD);
  EXPECT_EQ(1, Feed(m, Entries({Entry(3, 1, CIR_RESOLUTION_TYPE_HD, 7, 3)}, 10, kTicks)).code);
  // Fallback is now VGA: an independent AVC VGA packet passes for HD.
  EXPECT_EQ(CIR_OK, Feed(m, Entries({Entry(2, 1, CIR_RESOLUTION_TYPE_VGA, 9, 16)}, 11, 2 * kTicks)).code);
  // A dependent layer (no S) of a single-layer codec type is dropped.
  cir_rtp_xtn_vfd_entry_t dep = Entry(3, 1, CIR_RESOLUTION_TYPE_HD, 8, 16);
  dep.s = 0;
  EXPECT_EQ(1, Feed(m, Entries({dep}, 12, 3 * kTicks)).code);
}

TEST_F(VidFltrTest, ModifyControls) {
  cir_module_t* m = Started(CIR_VIDEO_CODEC_TYPE_SVC_SW, CIR_RESOLUTION_TYPE_VGA);
  LogCapture cap;
  struct Case {
    int32_t key;
    uint32_t value;
    int32_t result;
  };
  const Case cases[] = {
      {CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION, 5, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION, 4, CIR_OK},
      {CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION, 2, CIR_OK},
      {0x1002, 1, CIR_ERROR_INCORRECT_TYPE},
      {CIR_NODE_VID_FLTR_KEY_MODE, 1, CIR_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Ctrl(m, CIR_MOD_CTRL_MODIFY, c.key, c.value)) << c.key;
  EXPECT_TRUE(cap.Has("N.VFLTR", "Invalid value, ctrl_key=4096, value=5(5.000000), should be 0(0.000000) ~ "
                                 "4(4.000000)"));
  EXPECT_TRUE(cap.Has("N.VFLTR", "Changed mode. mode: 1"));
  // Bypass: every packet passes unchanged, even one the filter would drop
  // and one without a key picture.
  for (uint32_t sid : {3u, 1u, 2u}) {
    const Result r = Feed(m, Layer(sid, 40 + sid, kTicks, false));
    EXPECT_EQ(CIR_OK, r.code);
    EXPECT_EQ(40 + sid, r.xseq);
  }
}

TEST_F(VidFltrTest, RefusalsAndPassThrough) {
  cir_module_t* m = Node("vid_fltr");
  ASSERT_NE(nullptr, m);
  LogCapture cap;
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Feed(m, Layer(2, 1, kTicks, true)).code);
  EXPECT_TRUE(cap.Has("N.VFLTR", "Invalid status: 1"));
  cir_media_attr_t a{};
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_SVC_SW;
  ASSERT_TRUE(Open(m, &a));
  ASSERT_TRUE(Start(m));
  // No VFD element: passes unchanged.
  const Result plain = Feed(m, Frame(nullptr, 0, 77, kTicks, true));
  EXPECT_EQ(CIR_OK, plain.code);
  EXPECT_EQ(77, plain.xseq);
  EXPECT_TRUE(cap.Has("N.VFLTR", "Received frame has NO RTP extension VFD."));
  // Spatial id 0 is no layer.
  EXPECT_EQ(CIR_ERROR, Feed(m, Entries({Entry(0, 1, CIR_RESOLUTION_TYPE_VGA, 3)}, 78, kTicks)).code);
  EXPECT_TRUE(cap.Has("N.VFLTR", "Invalid layer ID. [sid:0] [tid:1]"));
  EXPECT_TRUE(HasAssert(cap, "_vid_flter_get_idx_from_lyr_id", "Invalid SID"));
}

TEST(VidFltrLayerIndex, SpatialIdWithThumbnailAtZero) {
  struct Case {
    uint32_t sid, tid;
    int32_t idx;
  };
  const Case cases[] = {{1, 0, 1}, {3, 2, 3}, {6, 1, 6}, {7, 1, 7}, {7, 0, 0}, {0, 0, -1}, {8, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.idx, _vid_flter_get_idx_from_lyr_id(c.sid, c.tid)) << c.sid << "," << c.tid;
}

}  // namespace

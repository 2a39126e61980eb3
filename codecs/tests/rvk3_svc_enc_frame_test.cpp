#include "codecs/rvk3_svc_enc_frame.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "codecs/rvk3_enc.h"
#include "codecs/tests/rvk3_svc_test_tools.h"
#include "codecs/tests/rvk3_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// Three layers at 1280x720 in the dependent layout: one frame per call with
// one chunk per layer, in layer order, in the wire format; the base layer's
// frames decode with vpxdec.
TEST(Rvk3SvcEncFrame, ChunkFormatAndVpxdec) {
  SvcEncoder enc(2, 1280, 720);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  ASSERT_EQ(enc.Request({{1, 0}, {2, 0}, {3, 0}}), VPX_CODEC_OK);
  ASSERT_EQ(enc.SetTarget(1500), 3);
  Picture img(1280, 720);
  IvfWriter ivf(320, 180);
  constexpr int kFrames = 4;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    PaintMoving(img.get(), f);
    const SvcOut o = enc.Encode(img.get(), 1000 + 50 * f);
    ASSERT_EQ(o.res, VPX_CODEC_OK);
    ASSERT_EQ(o.frames.size(), 1u);
    const SvcFrame& fr = o.frames[0];
    ASSERT_EQ(fr.chunks.size(), 3u);
    // The first frame is a key frame in every layer; the layer header byte
    // carries temporal id 1 (the layer encoder's 0, plus one), the key bit,
    // the spatial id and the non-base bit.
    const uint8_t hdr_key[3] = {0x32, 0x35, 0x37}, hdr_delta[3] = {0x22, 0x25, 0x27};
    size_t sum = 0;
    for (int i = 0; i < 3; ++i) {
      const SvcChunk& c = fr.chunks[i];
      EXPECT_EQ(c.codec_id, 3);
      EXPECT_EQ(c.hdr, f == 0 ? hdr_key[i] : hdr_delta[i]) << i;
      EXPECT_EQ(c.bytes.size(), c.len + 6u);
      EXPECT_EQ(fr.pkt.layers[i].size, c.bytes.size());
      EXPECT_EQ(fr.pkt.layers[i].encoded, 1);
      EXPECT_EQ(fr.pkt.layers[i].spatial_id, static_cast<uint32_t>(i + 1));
      EXPECT_EQ(fr.pkt.layers[i].width, 320u << i);
      EXPECT_EQ(fr.pkt.layers[i].height, 180u << i);
      sum += c.bytes.size();
    }
    EXPECT_EQ(fr.pkt.sz, sum);
    EXPECT_EQ(fr.data.size(), sum);
    EXPECT_EQ(fr.pkt.layer_cnt, 3u);
    EXPECT_EQ(fr.pkt.res_class, 3u);
    EXPECT_EQ(fr.pkt.pts, 1000 + 50 * f);
    EXPECT_EQ(fr.pkt.partition_id, -1);
    EXPECT_EQ(fr.pkt.flags, f == 0 ? 0x260001u : 0x260000u);
    // The base payload is the RVK3 layer header and a VP8 frame.
    const std::vector<uint8_t> base = fr.chunks[0].Payload();
    ASSERT_GT(base.size(), 3u);
    EXPECT_EQ(HeaderSize(base.data()), base.size());
    ivf.Add(base.data() + 3, static_cast<uint32_t>(base.size() - 3), static_cast<uint32_t>(f));
  }
  if (!HaveTool("vpxdec")) GTEST_SKIP() << "vpxdec not installed";
  ScratchDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("base.ivf"), ivf.Bytes()));
  EXPECT_EQ(VpxdecFrameMd5s(dir, dir.File("base.ivf"), "base").size(), static_cast<size_t>(kFrames));
}

// A layer encoder that holds frames back: each encode call answers the
// scripted result and delivers packets for the scripted pts values.
struct DelayScript {
  std::deque<std::pair<vpx_codec_err_t, std::vector<int64_t>>> calls;
  std::vector<rvk_codec_cx_pkt_t> out;
  size_t next = 0;
  uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};
DelayScript* g_script = nullptr;

vpx_codec_err_t DelayEncode(rvk_codec_priv_t*, const vpx_image_t*, vpx_codec_pts_t, unsigned long,
                            vpx_enc_frame_flags_t, unsigned long) {
  DelayScript& s = *g_script;
  s.out.clear();
  s.next = 0;
  if (s.calls.empty()) return RVK_CODEC_NO_OUTPUT;
  auto [res, pts_list] = s.calls.front();
  s.calls.pop_front();
  for (int64_t pts : pts_list) {
    rvk_codec_cx_pkt_t p{};
    p.kind = VPX_CODEC_CUSTOM_PKT;
    p.data.rvk.flags = RVK_FRAME_PKT_MARK | RVK_FRAME_REF_LAST;
    p.data.rvk.buf = s.payload;
    p.data.rvk.sz = sizeof(s.payload);
    p.data.rvk.pts = pts;
    s.out.push_back(p);
  }
  return res;
}

const rvk_codec_cx_pkt_t* DelayGetCxData(rvk_codec_priv_t*, vpx_codec_iter_t*) {
  DelayScript& s = *g_script;
  return s.next < s.out.size() ? &s.out[s.next++] : nullptr;
}

std::vector<int64_t> ListPts(const rvk_cxdata_list_t& l) {
  std::vector<int64_t> v;
  for (int32_t k = 0; k < l.cnt; ++k)
    v.push_back(static_cast<const rvk3e_svc_cxdata_t*>(l.items[(l.head + k) % RVK_CXDATA_LIST_SIZE])->pts);
  return v;
}

TEST(Rvk3SvcEncFrame, DelayedLayerOutputMatchedByPts) {
  LogCapture cap;
  SvcEncoder enc(2, 320, 180);
  ASSERT_EQ(enc.Request({{1, 0}}), VPX_CODEC_OK);
  ASSERT_EQ(enc.SetTarget(300), 1);
  rvk3e_svc_priv_t* p = enc.priv();
  ASSERT_TRUE(_rvk3e_svc_alloc_layer_ctx(p, 0));
  // The table outlives the encoder, which closes the layer through it.
  static rvk_codec_iface_t standin;
  standin = *p->layers[0].codec.vpx.iface;
  standin.enc.encode = &DelayEncode;
  standin.enc.get_cx_data = &DelayGetCxData;
  p->layers[0].codec.vpx.iface = &standin;
  DelayScript script;
  g_script = &script;
  Picture img(320, 180);
  PaintMoving(img.get(), 0);

  const struct {
    int64_t pts;
    vpx_codec_err_t layer_res;
    std::vector<int64_t> deliver;
    vpx_codec_err_t res;
    std::vector<int64_t> handed_out;
    std::vector<int64_t> incomplete;
    const char* log;
  } steps[] = {
      {100, RVK_CODEC_NO_OUTPUT, {}, RVK_CODEC_NO_OUTPUT, {}, {100},
       "Encoder returns NO OUTPUT. Save [100] frame to incomplete cxdata list. q-cnt: 1"},
      {200, RVK_CODEC_NO_OUTPUT, {}, RVK_CODEC_NO_OUTPUT, {}, {100, 200}, nullptr},
      // The first frame's packet arrives with the third: it completes frame 100.
      {300, VPX_CODEC_OK, {100}, VPX_CODEC_OK, {100}, {200, 300}, nullptr},
      // Frame 300's packet: the older frame 200 is given up.
      {400, VPX_CODEC_OK, {300}, VPX_CODEC_OK, {300}, {400},
       "Drop incomplete frame which older than encoded frame. enc_pts: 300, front_pts: 200"},
      // A packet older than the front of the list is dropped.
      {500, VPX_CODEC_OK, {100}, RVK_CODEC_NO_OUTPUT, {}, {400, 500},
       "Drop encoded frame which elder than front of incomplete frame. enc_pts: 100, front_pts: 400"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.pts);
    cap.Clear();
    script.calls.push_back({s.layer_res, s.deliver});
    const SvcOut o = enc.Encode(img.get(), s.pts);
    EXPECT_EQ(o.res, s.res);
    std::vector<int64_t> out;
    for (const SvcFrame& f : o.frames) {
      out.push_back(f.pkt.pts);
      ASSERT_EQ(f.chunks.size(), 1u);
      EXPECT_EQ(f.chunks[0].Payload(), std::vector<uint8_t>(script.payload, script.payload + 8));
    }
    EXPECT_EQ(out, s.handed_out);
    EXPECT_EQ(ListPts(p->incom_list), s.incomplete);
    if (s.log) {
      EXPECT_TRUE(cap.Has("RVK3SVCCX", s.log));
    }
  }
  // Records run out while the layer encoder owes frames: one layer fewer and
  // the waiting frames are given up.
  int64_t pts = 600;
  while (p->empty_list.cnt > 0) EXPECT_EQ(enc.Encode(img.get(), pts += 100).res, RVK_CODEC_NO_OUTPUT);
  EXPECT_EQ(p->incom_list.cnt, RVK3E_SVC_CXDATA_CNT);
  cap.Clear();
  EXPECT_EQ(enc.Encode(img.get(), pts += 100).res, RVK_CODEC_NO_OUTPUT);
  EXPECT_TRUE(cap.Has("RVK3SVCCX", "Encoder has unacceptable delay. Limit layer to 2"));
  EXPECT_EQ(p->cfg.layer_cnt, 2u);
  EXPECT_EQ(ListPts(p->incom_list), std::vector<int64_t>{pts});
  EXPECT_EQ(p->output_list.cnt, 0);
  EXPECT_EQ(p->empty_list.cnt, RVK3E_SVC_CXDATA_CNT - 1);
  g_script = nullptr;
}

// Low-bitrate frame skipping with a 1/1000 time base: at most one frame per
// 83 ms, and for about 583 ms after a forced key frame one per 283 - kbps ms.
// Nothing fits 150 kbps, so a frame let through answers 10 and a dropped one 0.
TEST(Rvk3SvcEncFrame, FrameSkipping) {
  SvcEncoder enc(2, 320, 180, [](rvk_codec_enc_cfg_t& c) {
    c.frame_skip_enable = 1;
    c.rc_target_bitrate = 150;
  });
  ASSERT_EQ(enc.Request({{1, 0}}), VPX_CODEC_OK);
  Picture img(320, 180);
  PaintMoving(img.get(), 0);
  const struct {
    int64_t pts;
    vpx_enc_frame_flags_t flags;
    bool encoded;
  } frames[] = {{1000, 0, true},  {1030, 0, false}, {1060, 0, false}, {1090, 0, true},
                {2000, VPX_EFLAG_FORCE_KF, true}, {2100, 0, true}, {2200, 0, false}, {2240, 0, true},
                {2700, 0, true},  {2790, 0, true}};
  for (const auto& f : frames)
    EXPECT_EQ(enc.Encode(img.get(), f.pts, f.flags).res, f.encoded ? RVK_CODEC_NO_OUTPUT : VPX_CODEC_OK) << f.pts;
  // Above 200 kbps nothing is skipped.
  enc.SetTarget(300);
  EXPECT_EQ(enc.Encode(img.get(), 2800).res, VPX_CODEC_OK);
  EXPECT_EQ(enc.Encode(img.get(), 2810).frames.size(), 1u);
}

TEST(Rvk3SvcEncFrame, StatusLineEveryTwoSeconds) {
  LogCapture cap;
  SvcEncoder enc(2, 320, 180);
  ASSERT_EQ(enc.Request({{1, 0}}), VPX_CODEC_OK);
  ASSERT_EQ(enc.SetTarget(300), 1);
  Picture img(320, 180);
  const std::string line =
      "The encoding status: resolution=320x180, target_bps=300 kbps, framerate=20.50, "
      "num_of_frames[key=1,since_key=40,curr=41]";
  for (int64_t pts = 1000; pts <= 3000; pts += 50) {
    PaintMoving(img.get(), static_cast<int>(pts / 50));
    ASSERT_EQ(enc.Encode(img.get(), pts).frames.size(), 1u) << pts;
    EXPECT_EQ(cap.Has("RVK3SVCCX", line), pts == 3000) << pts;
  }
}

TEST(Rvk3SvcEncFrame, RefusedPictures) {
  LogCapture cap;
  SvcEncoder enc(2, 1280, 720);
  ASSERT_EQ(enc.Request({{1, 0}}), VPX_CODEC_OK);
  ASSERT_EQ(enc.SetTarget(300), 1);
  Picture vga(640, 480), yv12(1280, 720, VPX_IMG_FMT_YV12);
  EXPECT_EQ(enc.Encode(vga.get(), 1000).res, VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.HasPart("Invalid parameter: priv"));
  EXPECT_EQ(enc.Encode(yv12.get(), 1000).res, VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.Has("RVK3SVCCX", "Invalid image format. desired:258, received:" +
                                       std::to_string(static_cast<int>(VPX_IMG_FMT_YV12)) + "."));
  // A call without a picture has nothing to code and reads nothing.
  EXPECT_EQ(enc.Encode(nullptr, 1000).res, RVK_CODEC_NO_OUTPUT);
  EXPECT_EQ(enc.priv()->empty_list.cnt, RVK3E_SVC_CXDATA_CNT);
}

}  // namespace

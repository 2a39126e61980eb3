#include "codecs/rvk3_svc_enc.h"

#include <gtest/gtest.h>

#include <string>

#include "codecs/tests/rvk3_svc_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

TEST(Rvk3SvcConfig, DefaultLayoutsPerProfile) {
  EXPECT_EQ(rvk_codec_get_svc_config(VP8), nullptr);
  EXPECT_EQ(rvk_codec_get_svc_config(AVC), nullptr);
  EXPECT_EQ(rvk_codec_get_svc_config(4), nullptr);
  for (int32_t profile : {SVC_SW, SVC_HW}) {
    SCOPED_TRACE(profile);
    const rvk3_svc_config_t* c = rvk_codec_get_svc_config(profile);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->layer_cnt, 3u);
    EXPECT_EQ(c->ref_lyr_idx, 1u);
    const uint32_t target[] = {300, 700, 500}, min[] = {200, 500, 400}, max[] = {400, 900, 600};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c->is_requested[i], 0);
      EXPECT_EQ(c->is_independent[i], i == 0 ? 1 : 0);
      EXPECT_EQ(c->spatial_id[i], static_cast<uint32_t>(i + 1));
      EXPECT_EQ(c->temporal_id[i], 1u);
      EXPECT_EQ(c->res_class[i], static_cast<uint32_t>(i + 1));
      EXPECT_EQ(c->profile[i], (profile == SVC_HW && i == 1) ? 1u : 0u);  // SVC_HW: H.264 VGA layer
      EXPECT_EQ(c->target_br_kbps[i], target[i]);
      EXPECT_EQ(c->min_br_kbps[i], min[i]);
      EXPECT_EQ(c->max_br_kbps[i], max[i]);
    }
    for (int i = 3; i < RVK3_SVC_MAX_LAYERS; ++i) {
      EXPECT_EQ(c->spatial_id[i], 0u);
      EXPECT_EQ(c->target_br_kbps[i], 0u);
    }
  }
}

TEST(Rvk3SvcConfig, BaseLayer) {
  const struct {
    int32_t profile, tid, sid;
    bool base;
  } cases[] = {{SVC_SW, 1, 1, true},  {SVC_HW, 1, 1, true},  {SVC_SW, 6, 3, true},  {SVC_HW, 2, 6, true},
               {SVC_SW, 1, 2, false}, {SVC_SW, 0, 1, false}, {SVC_HW, -1, 1, false}, {VP8, 1, 1, false},
               {AVC, 6, 6, false}};
  for (const auto& c : cases)
    EXPECT_EQ(rvk3_svc_is_base_layer(c.profile, c.tid, c.sid), c.base) << c.profile << " " << c.tid << " " << c.sid;
}

// The split and the layer selection through RVKE_RECONSTRUCT_LAYERS and
// RVKE_SET_SVC_TARGET_BITRATE: layers set to encode, their sum, and the
// layer profiles and dependencies the selection leaves.
TEST(Rvk3SvcEnc, SplitAndSelection) {
  const struct {
    const char* name;
    uint32_t mode;
    unsigned w, h;
    LayerRequest req;
    uint32_t kbps;
    int count;
    int actual;
    uint8_t on[3];
    uint32_t profile[3];
    uint8_t independent[3];
  } cases[] = {
      {"all three fit", 2, 1280, 720, {{1, 0}, {2, 0}, {3, 0}}, 1500, 3, 1500, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}},
      {"HD does not fit", 2, 1280, 720, {{1, 0}, {2, 0}, {3, 0}}, 1000, 2, 1000, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}},
      {"HD alone is served by QVGA", 2, 1280, 720, {{3, 0}}, 600, 1, 300, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}},
      {"HD H.264 keeps VGA VP8", 2, 1280, 720, {{3, 1}, {2, 1}}, 1500, 2, 1200, {0, 1, 1}, {0, 0, 1}, {1, 0, 0}},
      {"VGA source never codes HD", 2, 640, 480, {{1, 0}, {2, 0}, {3, 0}}, 1500, 2, 1000, {1, 1, 0}, {0, 0, 0},
       {1, 0, 0}},
      {"VGA source serves HD by VGA", 2, 640, 480, {{3, 0}}, 2000, 1, 700, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}},
      // HD over an H.264 VGA layer has no reconstruction to build on.
      {"HD over H.264 VGA", 3, 1280, 720, {{1, 0}, {2, 1}, {3, 0}}, 1500, 2, 1000, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}},
      {"independent HD", 4, 1280, 720, {{1, 0}, {2, 0}, {3, 0}}, 2200, 3, 2200, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
      {"nothing requested", 2, 1280, 720, {}, 5000, 0, 0, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SvcEncoder enc(c.mode, c.w, c.h);
    ASSERT_EQ(enc.res(), VPX_CODEC_OK);
    ASSERT_EQ(enc.Request(c.req), VPX_CODEC_OK);
    EXPECT_EQ(enc.SetTarget(c.kbps), c.count);
    int actual = -1;
    ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_GET_ENCODING_BITRATE, &actual), VPX_CODEC_OK);
    EXPECT_EQ(actual, c.actual);
    EXPECT_EQ(enc.priv()->actual_target_bitrate, static_cast<uint32_t>(c.actual));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(enc.priv()->layers[i].do_encode, c.on[i]) << i;
      EXPECT_EQ(enc.priv()->cfg.profile[i], c.profile[i]) << i;
      EXPECT_EQ(enc.priv()->cfg.is_independent[i], c.independent[i]) << i;
    }
  }
}

TEST(Rvk3SvcEnc, StartUpLayersAndNothingRequested) {
  LogCapture cap;
  SvcEncoder enc(7, 1280, 720, [](rvk_codec_enc_cfg_t& c) {
    c.temporal_layering_mode = 2;
    c.rc_target_bitrate = 3000;
    c.g_timebase = {3, 90000};
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3SVCCX", "Invalid spatial layering mode... mode: 7"));
  EXPECT_TRUE(cap.Has("RVK3SVCCX", "Encoding layer count: 0"));
  EXPECT_TRUE(cap.Has("RVK3SVCCX", "Dividing error can cause accumulated frame rate error (90000 / 3) = 30000"));
  rvk3e_svc_priv_t* p = enc.priv();
  EXPECT_EQ(p->svc_profile, SVC_SW);
  EXPECT_EQ(p->tb_rate, 30000);
  const unsigned sizes[3][2] = {{320, 180}, {640, 360}, {1280, 720}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p->layers[i].cfg.g_w, sizes[i][0]);
    EXPECT_EQ(p->layers[i].cfg.g_h, sizes[i][1]);
    EXPECT_EQ(p->layers[i].cfg.temporal_layering_mode, 0u);
    EXPECT_EQ(p->layers[i].cfg.layer_header, 1u);
  }
  // Nothing requested: no frame comes out, however many pictures go in.
  Picture img(1280, 720);
  PaintMoving(img.get(), 0);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(rvk_codec_encode(enc.ctx(), img.get(), 1000 + f * 33, 1, 0), RVK_CODEC_NO_OUTPUT);
    vpx_codec_iter_t it = nullptr;
    EXPECT_EQ(rvk_codec_get_cx_data(enc.ctx(), &it), nullptr);
  }
  EXPECT_EQ(p->empty_list.cnt, RVK3E_SVC_CXDATA_CNT);
}

TEST(Rvk3SvcEnc, LayerBitrateControls) {
  LogCapture cap;
  SvcEncoder enc(4, 1280, 720);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  rvk_codec_ctx_t* ctx = enc.ctx();
  // Clamped to the layer's limits: HD of the independent layout is 1000..1400.
  const struct {
    int res;
    uint32_t kbps;
    int stored;
  } sets[] = {{3, 2000, 1400}, {3, 10, 1000}, {1, 350, 350}, {2, 900, 900}};
  for (const auto& s : sets) {
    ASSERT_EQ(rvk_codec_control(ctx, RVKE_SET_LAYER_TARGET_BITRATE, s.res, s.kbps), VPX_CODEC_OK);
    int out = -1;
    ASSERT_EQ(rvk_codec_control(ctx, RVKE_GET_LAYER_TARGET_BITRATE, s.res, &out), VPX_CODEC_OK);
    EXPECT_EQ(out, s.stored) << s.res << " " << s.kbps;
  }
  EXPECT_TRUE(cap.Has("RVK3SVCCX", "Set layer target bitrate [res:3] [bitrate:2000 kbps]"));
  for (int res : {0, 4}) {
    cap.Clear();
    EXPECT_EQ(rvk_codec_control(ctx, RVKE_SET_LAYER_TARGET_BITRATE, res, 500u), VPX_CODEC_ERROR);
    EXPECT_TRUE(cap.HasPart("Invalid lyr_idx:" + std::to_string(res - 1))) << res;
    int out = 0;
    EXPECT_EQ(rvk_codec_control(ctx, RVKE_GET_LAYER_TARGET_BITRATE, res, &out), VPX_CODEC_ERROR);
  }
  int two[2] = {0, 0};
  cap.Clear();
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_GET_LAYER_TARGET_BITRATES, two, 2u), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.HasPart("Overflow of the array size. arr_sz:2, layer_cnt:3"));

  // Required: the requested layers' targets; the configured targets of the
  // layers switched on, a dependent HD layer reported with the layer below.
  SvcEncoder dep(2, 1280, 720);
  ASSERT_EQ(dep.Request({{1, 0}, {2, 0}, {3, 0}}), VPX_CODEC_OK);
  EXPECT_EQ(dep.SetTarget(1500), 3);
  int req = 0, arr[3] = {0, 0, 0};
  ASSERT_EQ(rvk_codec_control(dep.ctx(), RVKE_GET_REQUIRED_BITRATE, &req), VPX_CODEC_OK);
  EXPECT_EQ(req, 1500);
  ASSERT_EQ(rvk_codec_control(dep.ctx(), RVKE_GET_LAYER_TARGET_BITRATES, arr, 3u), VPX_CODEC_OK);
  EXPECT_EQ(arr[0], 300);
  EXPECT_EQ(arr[1], 700);
  EXPECT_EQ(arr[2], 1200);

  // Null output and array pointers, and request counts out of range, are refused.
  int cls[7] = {1, 2, 3, 1, 2, 3, 1}, prof[7] = {};
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_SET_SVC_TARGET_BITRATE, 500u, static_cast<int*>(nullptr)), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_GET_LAYER_TARGET_BITRATE, 1, static_cast<int*>(nullptr)),
            VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_GET_LAYER_TARGET_BITRATES, static_cast<int*>(nullptr), 3u), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_GET_REQUIRED_BITRATE, static_cast<int*>(nullptr)), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_GET_ENCODING_BITRATE, static_cast<int*>(nullptr)), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_RECONSTRUCT_LAYERS, 7, cls, prof), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_RECONSTRUCT_LAYERS, -1, cls, prof), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_RECONSTRUCT_LAYERS, 2, cls, static_cast<int*>(nullptr)), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_RECONSTRUCT_LAYERS, 6, cls, prof), VPX_CODEC_OK);
  // Forwarded controls answer 0 also before any layer encoder exists.
  EXPECT_EQ(rvk_codec_control(ctx, RVKE_RESET_BRCTRL, 1), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_control(ctx, VP8E_SET_TOKEN_PARTITIONS, 2), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_control(ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300u), VPX_CODEC_OK);
}

// A configuration change takes the new time base and runs the split only for
// a new target.
TEST(Rvk3SvcEnc, ConfigChange) {
  SvcEncoder enc(2, 1280, 720);
  ASSERT_EQ(enc.Request({{1, 0}}), VPX_CODEC_OK);
  rvk_codec_enc_cfg_t cfg = *enc.ctx()->vpx.config.enc;
  cfg.g_timebase = {1, 90000};
  cfg.rc_target_bitrate = enc.priv()->target_bitrate;
  enc.priv()->force_kf = 0;
  ASSERT_EQ(rvk_codec_enc_config_set(enc.ctx(), &cfg), VPX_CODEC_OK);
  EXPECT_EQ(enc.priv()->tb_rate, 90000);
  EXPECT_EQ(enc.priv()->force_kf, 0);
  cfg.rc_target_bitrate = 800;
  ASSERT_EQ(rvk_codec_enc_config_set(enc.ctx(), &cfg), VPX_CODEC_OK);
  EXPECT_EQ(enc.priv()->target_bitrate, 800u);
  EXPECT_EQ(enc.priv()->force_kf, 1);
  EXPECT_EQ(enc.priv()->layers[0].do_encode, 1);
}

}  // namespace

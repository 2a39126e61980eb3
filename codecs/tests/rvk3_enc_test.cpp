#include "codecs/rvk3_enc.h"

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk3_enc_int.h"
#include "codecs/rvk3_svc_img.h"
#include "codecs/tests/rvk3_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr vpx_enc_frame_flags_t kFlagWords[][6] = {
    {},
    {},
    {0xe20000, 0xb40000},
    {0xe20000, 0xb60000, 0xb40000},
    {0xe20000, 0xf40000, 0xb60000, 0xf40000},
    {0xe20000, 0xf40000, 0xb40000, 0xf40000},
    {0xe20000, 0x760000, 0xd70000, 0xb40000, 0x750000, 0xd70000},
};

// ---- temporal-layer modes ----

struct ModeCase {
  int32_t mode;
  uint32_t kbps;
  uint32_t layers, period;
  std::vector<uint32_t> ids, decimators, targets;
};

TEST(Rvk3TlMode, PatternsTargetsAndFlags) {
  LogCapture cap;
  const ModeCase cases[] = {
      {RVK3_TLMODE_0101, 500, 2, 2, {0, 1}, {2, 1, 0}, {250, 500, 0}},
      {RVK3_TLMODE_011, 500, 2, 3, {0, 1, 1}, {3, 1, 1}, {250, 500, 0}},
      {RVK3_TLMODE_0212A, 1000, 3, 4, {0, 2, 1, 2}, {4, 2, 1}, {250, 500, 1000}},
      {RVK3_TLMODE_0212B, 1000, 3, 4, {0, 2, 1, 2}, {4, 2, 1}, {250, 250, 1000}},
      {RVK3_TLMODE_022122, 1000, 3, 6, {0, 2, 2, 1, 2, 2}, {6, 3, 1}, {300, 500, 1000}},
      // Divisions drop the remainder; 0.3 a and 0.5 a are truncated.
      {RVK3_TLMODE_0212A, 1001, 3, 4, {0, 2, 1, 2}, {4, 2, 1}, {250, 500, 1001}},
      {RVK3_TLMODE_022122, 333, 3, 6, {0, 2, 2, 1, 2, 2}, {6, 3, 1}, {99, 166, 333}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(rvk3_tlmode_to_str(c.mode)) + " at " + std::to_string(c.kbps));
    rvk3e_layer_t layer{};
    layer.cfg.ts_number_layers = 1;
    ASSERT_EQ(rvk3e_set_tlmode(&layer, c.mode, c.kbps), VPX_CODEC_OK);
    EXPECT_EQ(layer.cfg.rc_target_bitrate, c.kbps);
    EXPECT_EQ(layer.cfg.ts_number_layers, c.layers);
    EXPECT_EQ(layer.cfg.ts_periodicity, c.period);
    EXPECT_EQ(layer.cfg.temporal_layering_mode, 1);
    for (uint32_t i = 0; i < c.period; ++i) {
      EXPECT_EQ(layer.cfg.ts_layer_id[i], c.ids[i]) << "position " << i;
      EXPECT_EQ(layer.tl_flags[i], kFlagWords[c.mode][i]) << "position " << i;
      // Positions above the base layer never touch LAST or the entropy.
      if (c.ids[i] != 0) {
        EXPECT_TRUE(layer.tl_flags[i] & VP8_EFLAG_NO_UPD_LAST);
      }
    }
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(layer.cfg.ts_rate_decimator[i], c.decimators[i]);
      EXPECT_EQ(layer.cfg.ts_target_bitrate[i], c.targets[i]);
    }
    EXPECT_TRUE(cap.HasPart("ts_periodicity = " + std::to_string(c.period)));
  }
  // No layering keeps the configured layer count and puts the total first.
  rvk3e_layer_t flat{};
  flat.cfg.ts_number_layers = 1;
  ASSERT_EQ(rvk3e_set_tlmode(&flat, RVK3_TLMODE_NOLAYERING, 640), VPX_CODEC_OK);
  EXPECT_EQ(flat.cfg.ts_number_layers, 1u);
  EXPECT_EQ(flat.cfg.ts_target_bitrate[0], 640u);
  EXPECT_EQ(flat.cfg.temporal_layering_mode, 0);
}

TEST(Rvk3TlMode, UnbuiltModesAssert) {
  LogCapture cap;
  const std::pair<int32_t, const char*> cases[] = {
      {RVK3_TLMODE_AUTO, "AUTO"}, {7, "undef-tlmode-type"}, {-1, "undef-tlmode-type"}};
  for (const auto& [mode, name] : cases) {
    rvk3e_layer_t layer{};
    EXPECT_EQ(rvk3e_set_tlmode(&layer, mode, 500), VPX_CODEC_ERROR);
    EXPECT_EQ(layer.cfg.rc_target_bitrate, 500u);
    EXPECT_TRUE(cap.HasPart(std::string("] Not implemented tl mode (") + name + ")")) << name;
  }
  // Init with AUTO fails with 1.
  cap.Clear();
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) { c.temporal_layering_mode = RVK3_TLMODE_AUTO; });
  EXPECT_EQ(enc.res(), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.HasPart("Func:rvk3e_set_tlmode"));
  EXPECT_TRUE(cap.HasPart("Not implemented tl mode (AUTO)"));
}

TEST(Rvk3TlMode, NamesAndLimits) {
  EXPECT_STREQ(rvk3_tlmode_to_str(0), "NOLAYERING");
  EXPECT_STREQ(rvk3_tlmode_to_str(3), "011");
  EXPECT_STREQ(rvk3_tlmode_to_str(6), "022122");
  EXPECT_STREQ(rvk3_tlmode_to_str(99), "undef-tlmode-type");
  LogCapture cap;
  // Without layering the configured values are checked as they stand.
  rvk3e_layer_t layer{};
  layer.cfg.ts_number_layers = 5;
  EXPECT_EQ(rvk3e_set_tlmode(&layer, RVK3_TLMODE_NOLAYERING, 100), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.HasPart("] Too many layers"));
  layer.cfg.ts_number_layers = 1;
  layer.cfg.ts_periodicity = 16;
  EXPECT_EQ(rvk3e_set_tlmode(&layer, RVK3_TLMODE_NOLAYERING, 100), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.HasPart("] Too many periodicities"));
  layer.cfg.ts_periodicity = 2;
  layer.tl_flags[1] = VP8_EFLAG_NO_UPD_LAST;
  EXPECT_EQ(rvk3e_set_tlmode(&layer, RVK3_TLMODE_NOLAYERING, 100), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.HasPart("] Invalid set flags"));
}

// ---- configuration check ----

template <typename E>
void SetRaw(E* field, uint32_t v) {
  std::memcpy(field, &v, sizeof(v));
}

struct CheckCase {
  const char* text;
  std::function<void(rvk_codec_enc_cfg_t&, rvk2e_extracfg_t&)> change;
  bool final = false;
};

TEST(Rvk3EncConfig, EveryCheckFailsWithItsOwnText) {
  const CheckCase cases[] = {
      {"g_w out of range [1..16383]", [](auto& c, auto&) { c.g_w = 16384; }},
      {"g_h out of range [1..16383]", [](auto& c, auto&) { c.g_h = 0; }},
      {"g_timebase.den out of range [1..1000000000]", [](auto& c, auto&) { c.g_timebase.den = -1; }},
      {"g_timebase.num out of range [1..1000000000]", [](auto& c, auto&) { c.g_timebase.num = 0; }},
      {"g_profile out of range [..3]", [](auto& c, auto&) { c.g_profile = 4; }},
      {"rc_max_quantizer out of range [..63]", [](auto& c, auto&) { c.rc_max_quantizer = 64; }},
      {"rc_min_quantizer out of range [..cfg->rc_max_quantizer]",
       [](auto& c, auto&) {
         c.rc_min_quantizer = 60;
         c.rc_max_quantizer = 50;
       }},
      {"g_threads out of range [..64]", [](auto& c, auto&) { c.g_threads = 65; }},
      {"g_lag_in_frames out of range [..0]", [](auto& c, auto&) { c.g_lag_in_frames = 1; }},
      {"rc_end_usage out of range [VPX_VBR..VPX_Q]", [](auto& c, auto&) { SetRaw(&c.rc_end_usage, 4); }},
      {"rc_undershoot_pct out of range [..1000]", [](auto& c, auto&) { c.rc_undershoot_pct = 1001; }},
      {"rc_overshoot_pct out of range [..1000]", [](auto& c, auto&) { c.rc_overshoot_pct = 1001; }},
      {"rc_2pass_vbr_bias_pct out of range [..100]", [](auto& c, auto&) { c.rc_2pass_vbr_bias_pct = 101; }},
      {"kf_mode out of range [VPX_KF_DISABLED..VPX_KF_DISABLED]", [](auto& c, auto&) { c.kf_mode = VPX_KF_AUTO; }},
      {"rc_dropframe_thresh out of range [..100]", [](auto& c, auto&) { c.rc_dropframe_thresh = 101; }},
      {"rc_resize_up_thresh out of range [..100]", [](auto& c, auto&) { c.rc_resize_up_thresh = 101; }},
      {"rc_resize_down_thresh out of range [..100]", [](auto& c, auto&) { c.rc_resize_down_thresh = 101; }},
      {"g_pass out of range [VPX_RC_ONE_PASS..VPX_RC_LAST_PASS]", [](auto& c, auto&) { SetRaw(&c.g_pass, 3); }},
      {" enable_auto_alt_refexpected boolean", [](auto&, auto& x) { x.enable_auto_alt_ref = 2; }},
      {"cpu_used out of range [-16..16]", [](auto&, auto& x) { x.cpu_used = -17; }},
      {"noise_sensitivity out of range [..6]", [](auto&, auto& x) { x.noise_sensitivity = 7; }},
      {"token_partitions out of range "
       "[VP8_ONE_TOKENPARTITION..VP8_EIGHT_TOKENPARTITION]",
       [](auto&, auto& x) { x.token_partitions = 4; }},
      {"Sharpness out of range [..7]", [](auto&, auto& x) { x.Sharpness = 8; }},
      {"arnr_max_frames out of range [0..15]", [](auto&, auto& x) { x.arnr_max_frames = 16; }},
      {"arnr_strength out of range [..6]", [](auto&, auto& x) { x.arnr_strength = 7; }},
      {"arnr_type out of range [1..3]", [](auto&, auto& x) { x.arnr_type = 4; }},
      {"cq_level out of range [0..63]", [](auto&, auto& x) { x.cq_level = 64; }},
      {"screen_content_mode out of range [..2]", [](auto&, auto& x) { x.screen_content_mode = 3; }},
      {"cq_level out of range [cfg->rc_min_quantizer..cfg->rc_max_quantizer]",
       [](auto& c, auto&) {
         c.rc_end_usage = VPX_Q;
         c.rc_min_quantizer = 20;
       },
       true},
      {"ts_number_layers out of range [1..1]", [](auto& c, auto&) { c.ts_number_layers = 2; }},
  };
  for (const CheckCase& k : cases) {
    SCOPED_TRACE(k.text);
    rvk_codec_enc_cfg_t cfg{};
    ASSERT_EQ(rvk_codec_enc_config_default(RVK3, VP8, 0, 0, &cfg), VPX_CODEC_OK);
    cfg.kf_mode = VPX_KF_DISABLED;
    rvk2e_extracfg_t x = rvk2e_default_extracfg;
    const char* detail = "unset";
    ASSERT_EQ(rvk3e_validate_config(&cfg, &x, true, &detail), VPX_CODEC_OK);
    EXPECT_EQ(detail, nullptr);
    k.change(cfg, x);
    EXPECT_EQ(rvk3e_validate_config(&cfg, &x, k.final, &detail), VPX_CODEC_INVALID_PARAM);
    EXPECT_STREQ(detail, k.text);
    if (k.final) {
      EXPECT_EQ(rvk3e_validate_config(&cfg, &x, false, &detail), VPX_CODEC_OK);
    }
  }
}

TEST(Rvk3EncConfig, DefaultNeedsKeyFramesOffAndOneSpatialLayer) {
  LogCapture cap;
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK3, VP8, 0, 0, &cfg), VPX_CODEC_OK);
  EXPECT_EQ(cfg.rc_end_usage, VPX_CBR);
  rvk_codec_ctx_t ctx{};
  EXPECT_EQ(rvk_codec_enc_init(&ctx, &rvk3_cx_iface, &cfg, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(rvk_codec_error_detail(&ctx), "kf_mode out of range [VPX_KF_DISABLED..VPX_KF_DISABLED]");
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.ss_number_layers = 2;
  EXPECT_EQ(rvk_codec_enc_init(&ctx, &rvk3_cx_iface, &cfg, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_TRUE(cap.HasPart("Func:rvk3e_init"));
  EXPECT_TRUE(cap.HasPart("] Not support spatial layering mode"));
  cfg.ss_number_layers = 0;  // taken as 1
  ASSERT_EQ(rvk_codec_enc_init(&ctx, &rvk3_cx_iface, &cfg, 0), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3CX",
                      "[0] Completed to initialize encoders[1], "
                      "resolution[320x240], bitrate[256], "
                      "kf_max_dist[128]"));
  // A new configuration of another size is refused; one of the same size is
  // accepted and changes nothing.
  rvk_codec_enc_cfg_t next = cfg;
  next.g_w = 640;
  EXPECT_EQ(rvk_codec_enc_config_set(&ctx, &next), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(rvk_codec_error_detail(&ctx), "Cannot change width or height after initialization");
  next = cfg;
  next.rc_target_bitrate = 1;
  EXPECT_EQ(rvk_codec_enc_config_set(&ctx, &next), VPX_CODEC_OK);
  EXPECT_EQ(reinterpret_cast<rvk3e_priv_t*>(ctx.vpx.priv)->layers[0].target_kbps, 256u);
  EXPECT_EQ(rvk_codec_destroy(&ctx), VPX_CODEC_OK);
}

// ---- encoding through the patterns ----

class Rvk3Pattern : public ::testing::TestWithParam<int32_t> {};

// Every position hands libvpx its flag word, the packets carry the position's
// temporal id and the update bits that follow from the word, and a forced key
// frame in the middle of the pattern is a base-layer key frame after which
// the pattern goes on by frame number.
TEST_P(Rvk3Pattern, PositionsFlagsAndForcedKeyFrame) {
  const int32_t mode = GetParam();
  Rvk3Encoder enc([&](rvk_codec_enc_cfg_t& c) {
    c.g_w = 160;
    c.g_h = 120;
    c.rc_target_bitrate = 400;
    c.temporal_layering_mode = mode;
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  const rvk3e_layer_t& layer = enc.priv()->layers[0];
  const uint32_t period = layer.cfg.ts_periodicity;
  Picture pic(160, 120);
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    PaintMoving(pic.get(), n);
    const bool force = n == 9;
    const Rvk3Out o = enc.Encode(pic.get(), n * 33, force ? VPX_EFLAG_FORCE_KF : 0);
    ASSERT_EQ(o.res, VPX_CODEC_OK);
    ASSERT_NE(o.frame(), nullptr);
    const uint32_t pos = n % period;
    const uint32_t f = o.flags();
    EXPECT_EQ(f & 0x220000u, 0x220000u);
    if (force) {
      EXPECT_EQ(layer.last_flags, static_cast<vpx_enc_frame_flags_t>(VPX_EFLAG_FORCE_KF));
      EXPECT_EQ(o.tid(), 0u);
      EXPECT_EQ(f & RVK_FRAME_KEY, RVK_FRAME_KEY);
      continue;
    }
    EXPECT_EQ(layer.last_flags, kFlagWords[mode][pos]);
    EXPECT_EQ(o.tid(), layer.cfg.ts_layer_id[pos]);
    EXPECT_EQ((f & RVK_FRAME_KEY) != 0, n == 0);
    const vpx_enc_frame_flags_t w = kFlagWords[mode][pos];
    EXPECT_EQ((f & RVK_FRAME_UPD_LAST) != 0, !(w & VP8_EFLAG_NO_UPD_LAST));
    EXPECT_EQ((f & RVK_FRAME_UPD_GOLDEN) != 0, !(w & VP8_EFLAG_NO_UPD_GF));
    EXPECT_EQ((f & RVK_FRAME_UPD_ALTREF) != 0, !(w & VP8_EFLAG_NO_UPD_ARF));
    // A reference the word refuses is never reported used.
    if (w & VP8_EFLAG_NO_REF_GF) {
      EXPECT_EQ(f & RVK_FRAME_REF_GOLDEN, 0u);
    }
    if (w & VP8_EFLAG_NO_REF_ARF) {
      EXPECT_EQ(f & RVK_FRAME_REF_ALTREF, 0u);
    }
    // A frame that updates nothing is droppable.
    if (n > 0) {
      EXPECT_EQ((f & RVK_FRAME_NO_REF_UPDATE) != 0, (w & 0xc40000) == 0xc40000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Rvk3Pattern,
                         ::testing::Values(RVK3_TLMODE_0101, RVK3_TLMODE_011, RVK3_TLMODE_0212A, RVK3_TLMODE_0212B,
                                           RVK3_TLMODE_022122),
                         [](const auto& info) { return std::string("mode") + rvk3_tlmode_to_str(info.param); });

TEST(Rvk3Encode, NoLayeringKeepsTheCallersFlags) {
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) { c.rc_target_bitrate = 300; });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(320, 240);
  PaintMoving(pic.get(), 0);
  ASSERT_EQ(enc.Encode(pic.get(), 0).res, VPX_CODEC_OK);
  PaintMoving(pic.get(), 1);
  const Rvk3Out o = enc.Encode(pic.get(), 1, VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_REF_GF);
  ASSERT_NE(o.frame(), nullptr);
  EXPECT_EQ(enc.priv()->layers[0].last_flags,
            static_cast<vpx_enc_frame_flags_t>(VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_REF_GF));
  EXPECT_EQ(o.tid(), 0u);
  EXPECT_EQ(o.flags() & RVK_FRAME_UPD_LAST, 0u);
  EXPECT_EQ(o.flags() & (RVK_FRAME_UPD_GOLDEN | RVK_FRAME_UPD_ALTREF), RVK_FRAME_UPD_GOLDEN | RVK_FRAME_UPD_ALTREF);
  // Contradicting update flags are refused and nothing is coded.
  const Rvk3Out bad = enc.Encode(pic.get(), 2, VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_FORCE_GF);
  EXPECT_EQ(bad.res, VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(enc.detail(), "Conflicting flags.");
  EXPECT_TRUE(bad.pkts.empty());
}

// ---- thinning: what a forwarding server relies on ----

// Pictures of two kinds: everything moving, or a still background under a
// moving block (where the encoder's background refresh is busiest).
void PaintContent(vpx_image_t* img, int kind, int n) {
  PaintMoving(img, kind == 0 ? n : 0);
  if (kind == 0) return;
  for (unsigned y = img->d_h / 4; y < img->d_h / 2; ++y)
    for (unsigned x = 0; x < img->d_w / 5; ++x)
      img->planes[0][y * img->stride[0] + (x + 5 * n) % img->d_w] = static_cast<uint8_t>(200 + (x ^ y) % 50);
}

// Encodes `frames` pictures with the mode (a key frame forced in the middle)
// and returns each frame's VP8 bytes (layer header stripped) with its
// temporal id.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> EncodeStream(int32_t mode, int kind, unsigned w, unsigned h,
                                                                    int frames, uint32_t kbps) {
  Rvk3Encoder enc([&](rvk_codec_enc_cfg_t& c) {
    c.g_w = w;
    c.g_h = h;
    c.g_timebase = {1, 1000};
    c.rc_target_bitrate = kbps;
    c.temporal_layering_mode = mode;
    c.layer_header = 1;
  });
  EXPECT_EQ(enc.res(), VPX_CODEC_OK);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  Picture pic(w, h);
  for (int n = 0; n < frames; ++n) {
    PaintContent(pic.get(), kind, n);
    const Rvk3Out o = enc.Encode(pic.get(), n * 33, n == frames / 2 + 1 ? VPX_EFLAG_FORCE_KF : 0, 33);
    EXPECT_EQ(o.res, VPX_CODEC_OK);
    if (!o.frame()) continue;
    EXPECT_EQ(HeaderSize(o.data.data()), o.data.size());
    out.push_back({o.tid(), std::vector<uint8_t>(o.data.begin() + 3, o.data.end())});
  }
  return out;
}

// With the top temporal layer's frames removed, then the top two layers',
// vpxdec decodes every remaining frame to exactly the picture it has in the
// full stream.
TEST(Rvk3Thinning, RemainingFramesDecodeAsInTheFullStream) {
  if (!HaveTool("vpxdec")) GTEST_SKIP() << "vpxdec missing";
  constexpr unsigned kW = 320, kH = 240;
  for (int32_t mode : {RVK3_TLMODE_0212A, RVK3_TLMODE_022122}) {
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(std::string(rvk3_tlmode_to_str(mode)) + " content " + std::to_string(kind));
      const auto frames = EncodeStream(mode, kind, kW, kH, 48, kind ? 150 : 500);
      ASSERT_EQ(frames.size(), 48u);
      ScratchDir dir;
      ASSERT_TRUE(dir.ok());
      std::vector<std::string> full;
      for (int top = 2; top >= 0; --top) {
        IvfWriter ivf(kW, kH);
        std::vector<int> kept;
        for (size_t i = 0; i < frames.size(); ++i) {
          if (frames[i].first > static_cast<uint32_t>(top)) continue;
          ivf.Add(frames[i].second.data(), static_cast<uint32_t>(frames[i].second.size()), static_cast<uint32_t>(i));
          kept.push_back(static_cast<int>(i));
        }
        const std::string name = "top" + std::to_string(top);
        ASSERT_TRUE(WriteBytes(dir.File(name + ".ivf"), ivf.Bytes()));
        const std::vector<std::string> md5s = VpxdecFrameMd5s(dir, name + ".ivf", name);
        ASSERT_EQ(md5s.size(), kept.size()) << "vpxdec decodes every remaining frame";
        if (top == 2) {
          full = md5s;
          continue;
        }
        EXPECT_LT(kept.size(), frames.size());
        for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(md5s[k], full[kept[k]]) << "frame " << kept[k];
      }
    }
  }
}

// ---- layer header ----

TEST(Rvk3LayerHeader, SizeAndBits) {
  uint8_t h[3];
  rvk3e_write_layer_hdr(h, 0, 0, false,
                        5003);  // a 5000-byte frame with its header
  EXPECT_EQ(Hex(h, 3), "0be204");
  rvk3e_write_layer_hdr(h, 0, 0, true, 5003);
  EXPECT_EQ(Hex(h, 3), "0fe204");
  rvk3e_write_layer_hdr(h, 2, 1, false, RVK3_LAYER_SIZE_MAX);
  EXPECT_EQ(Hex(h, 3), "9bffff");
  EXPECT_EQ(HeaderSize(h), 262143u);
}

// Every frame of a stream carries a header that counts itself, names layer 0,
// has bit 3 set and bit 2 exactly when the packet says GOLDEN was used; the
// VP8 frame behind it is whole (a key frame has its start code).
TEST(Rvk3LayerHeader, EveryFrameOfAStream) {
  for (uint32_t with_hdr : {0u, 1u}) {
    Rvk3Encoder enc([&](rvk_codec_enc_cfg_t& c) {
      c.rc_target_bitrate = 400;
      c.temporal_layering_mode = RVK3_TLMODE_0101;
      c.layer_header = with_hdr;
    });
    ASSERT_EQ(enc.res(), VPX_CODEC_OK);
    Picture pic(320, 240);
    int golden_frames = 0;
    for (int n = 0; n < 16; ++n) {
      PaintMoving(pic.get(), n);
      const Rvk3Out o = enc.Encode(pic.get(), n);
      ASSERT_EQ(o.res, VPX_CODEC_OK);
      ASSERT_NE(o.frame(), nullptr);
      ASSERT_EQ(o.frame()->sz, o.data.size());
      EXPECT_EQ(o.frame()->layers[0].size, o.data.size());
      EXPECT_EQ(o.frame()->partition_id, -1);
      EXPECT_EQ(o.frame()->layer_cnt, 1u);
      EXPECT_EQ(o.frame()->layers[0].independent, 1);
      EXPECT_EQ(o.frame()->res_class, static_cast<uint32_t>(RVK3_RES_QVGA));
      EXPECT_EQ(o.frame()->pts, n);
      const bool golden = (o.flags() & RVK_FRAME_REF_GOLDEN) == RVK_FRAME_REF_GOLDEN;
      golden_frames += golden;
      const uint8_t* vp8 = o.data.data() + (with_hdr ? 3 : 0);
      if (n == 0) {
        EXPECT_EQ(Vp8KeySize(vp8, o.data.size() - (with_hdr ? 3 : 0)), std::make_pair(320u, 240u));
      }
      if (!with_hdr) continue;
      EXPECT_EQ(HeaderSize(o.data.data()), o.data.size());
      EXPECT_EQ(o.data[0] & 0xf8, 0x08);
      EXPECT_EQ((o.data[0] & 0x04) != 0, golden);
    }
    // The odd positions may predict from GOLDEN and some of them do.
    EXPECT_GT(golden_frames, 0);
  }
}

// ---- quality packets against ffmpeg ----

struct FfmpegQuality {
  double psnr_y, psnr_u, psnr_v, psnr_avg;
  double ssim_y, ssim_u, ssim_v;
};

// Per-frame figures of ffmpeg's psnr and ssim filters over two I420 files.
std::vector<FfmpegQuality> FfmpegFrameQuality(const ScratchDir& dir, const std::string& a, const std::string& b,
                                              unsigned w, unsigned h) {
  const std::string in = " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) + " -i '";
  std::vector<FfmpegQuality> q;
  for (const char* filter : {"psnr", "ssim"}) {
    const std::string log = dir.File(std::string(filter) + ".log");
    const ToolRun r = RunTool("ffmpeg -v error -nostdin" + in + a + "'" + in + b + "' -lavfi " + filter +
                              "=stats_file='" + log + "' -f null - 2>&1");
    if (r.status != 0) return {};
    const std::vector<uint8_t> stats = ReadBytes(log);
    std::istringstream lines(std::string(stats.begin(), stats.end()));
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
      auto value = [&](const std::string& key) {
        const size_t at = line.find(" " + key + ":");
        return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + key.size() + 2);
      };
      if (q.size() <= i) q.push_back({});
      if (std::string(filter) == "psnr") {
        q[i].psnr_y = value("psnr_y");
        q[i].psnr_u = value("psnr_u");
        q[i].psnr_v = value("psnr_v");
        q[i].psnr_avg = value("psnr_avg");
      } else {
        q[i].ssim_y = value("Y");
        q[i].ssim_u = value("U");
        q[i].ssim_v = value("V");
      }
      ++i;
    }
  }
  return q;
}

TEST(Rvk3Quality, PacketsPrecedeFramesAndAgreeWithFfmpeg) {
  for (const char* tool : {"ffmpeg", "vpxdec"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  constexpr unsigned kW = 320, kH = 240;
  constexpr int kFrames = 12;
  Rvk3Encoder enc(
      [](rvk_codec_enc_cfg_t& c) {
        c.rc_target_bitrate = 300;
        c.temporal_layering_mode = RVK3_TLMODE_0212A;
      },
      RVK_CODEC_USE_PSNR);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  LogCapture cap;
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_SET_QTOOLS, 3), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3CX", "Set qtools 3"));
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  Picture pic(kW, kH);
  std::vector<uint8_t> source;
  IvfWriter ivf(kW, kH);
  std::vector<rvk_codec_psnr_pkt_t> ours;
  for (int n = 0; n < kFrames; ++n) {
    PaintMoving(pic.get(), n);
    AppendI420(pic.get(), &source);
    const Rvk3Out o = enc.Encode(pic.get(), n);
    ASSERT_EQ(o.res, VPX_CODEC_OK);
    ASSERT_EQ(o.pkts.size(), 2u);
    ASSERT_EQ(o.pkts[0].kind, VPX_CODEC_PSNR_PKT);
    ASSERT_EQ(o.pkts[1].kind, VPX_CODEC_CUSTOM_PKT);
    EXPECT_EQ(o.pkts[0].data.psnr.valid, static_cast<uint32_t>(RVK_QUALITY_PSNR | RVK_QUALITY_SSIM));
    ours.push_back(o.pkts[0].data.psnr);
    ivf.Add(o.data.data(), static_cast<uint32_t>(o.data.size()), static_cast<uint32_t>(n));
  }
  ASSERT_TRUE(WriteBytes(dir.File("src.yuv"), source));
  ASSERT_TRUE(WriteBytes(dir.File("out.ivf"), ivf.Bytes()));
  ASSERT_EQ(RunTool("vpxdec --i420 -o '" + dir.File("dec.yuv") + "' '" + dir.File("out.ivf") + "' 2>&1").status, 0);
  const std::vector<FfmpegQuality> theirs = FfmpegFrameQuality(dir, dir.File("dec.yuv"), dir.File("src.yuv"), kW, kH);
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_NEAR(ours[i].psnr[0], theirs[i].psnr_avg, 0.1);
    EXPECT_NEAR(ours[i].psnr[1], theirs[i].psnr_y, 0.1);
    EXPECT_NEAR(ours[i].psnr[2], theirs[i].psnr_u, 0.1);
    EXPECT_NEAR(ours[i].psnr[3], theirs[i].psnr_v, 0.1);
    EXPECT_NEAR(ours[i].ssim, 0.8 * theirs[i].ssim_y + 0.1 * theirs[i].ssim_u + 0.1 * theirs[i].ssim_v, 0.01);
    EXPECT_LT(ours[i].ssim, 1.0);
  }
  // Without quality tools the packet still comes, marked empty.
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_SET_QTOOLS, 0), VPX_CODEC_OK);
  const Rvk3Out o = enc.Encode(pic.get(), kFrames);
  ASSERT_EQ(o.pkts.size(), 2u);
  EXPECT_EQ(o.pkts[0].kind, VPX_CODEC_PSNR_PKT);
  EXPECT_EQ(o.pkts[0].data.psnr.valid, 0u);
  EXPECT_EQ(o.pkts[0].data.psnr.psnr[0], 0.0);
}

TEST(Rvk3Quality, PsnrIsCappedAt100) {
  EXPECT_EQ(rvk3e_psnr(100, 0), 100.0);
  EXPECT_EQ(rvk3e_psnr(1000000000, 1), 100.0);
  EXPECT_NEAR(rvk3e_psnr(100, 100 * 255 * 255 / 100), 20.0, 1e-9);  // MSE 650.25
  // Identical planes have SSIM 1; a plane smaller than a window counts as 1.
  std::vector<uint8_t> a(64 * 64), b(64 * 64);
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
  EXPECT_NEAR(rvk3e_plane_ssim(a.data(), 64, b.data(), 64, 64, 64), 1.0, 1e-12);
  EXPECT_EQ(rvk3e_plane_ssim(a.data(), 64, b.data(), 64, 7, 64), 1.0);
  for (auto& v : b) v = static_cast<uint8_t>(255 - v);
  EXPECT_LT(rvk3e_plane_ssim(a.data(), 64, b.data(), 64, 64, 64), 0.5);
}

// ---- frame skipper ----

// Frames are placed by their end (pts + duration). A caller may give each
// frame its own time as pts with a fixed duration, or start each frame where
// the last coded one ended and let it span the time since: the same frames
// are coded either way.
TEST(Rvk3FrameSkip, LowTargetsCodeEveryThirdFrame) {
  struct Case {
    uint32_t kbps;
    bool spanning;           // pts = the last coded frame's end, duration up to this frame's end
    std::vector<int> coded;  // times of the coded frames; a key frame is forced at 400
  };
  const std::vector<int> low = {0, 120, 240, 360, 400, 520, 680, 840, 1000, 1120};
  const Case cases[] = {
      {150, false, low}, {150, true, low}, {201, false, {}},  // nothing skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kbps) + " kbit/s" + (c.spanning ? ", spanning" : ""));
    Rvk3Encoder enc([&](rvk_codec_enc_cfg_t& cfg) {
      cfg.g_timebase = {1, 1000};
      cfg.rc_target_bitrate = c.kbps;
      cfg.frame_skip_enable = 1;
    });
    ASSERT_EQ(enc.res(), VPX_CODEC_OK);
    Picture pic(320, 240);
    std::vector<int> coded;
    int start = 0;  // the last coded frame's end, for the spanning caller
    for (int t = 0; t <= 1200; t += 40) {
      PaintMoving(pic.get(), t / 40);
      const int pts = c.spanning ? start : t;
      const int duration = c.spanning ? t + 40 - start : 40;
      const Rvk3Out o = enc.Encode(pic.get(), pts, t == 400 ? VPX_EFLAG_FORCE_KF : 0, duration);
      ASSERT_EQ(o.res, VPX_CODEC_OK);
      if (o.skipped()) {
        EXPECT_TRUE(o.data.empty());
        EXPECT_EQ(o.pkts[0].data.rvk.sz, 0u);
        continue;
      }
      ASSERT_NE(o.frame(), nullptr) << t;
      coded.push_back(t);
      start = t + 40;
    }
    if (c.coded.empty())
      EXPECT_EQ(coded.size(), 31u);
    else
      EXPECT_EQ(coded, c.coded);
  }
}

// Time stamps at the ends of their range: libvpx may refuse them, nothing
// overflows on the way (the sanitizers watch).
TEST(Rvk3FrameSkip, ExtremeTimeStamps) {
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) {
    c.g_timebase = {1, 1000};
    c.rc_target_bitrate = 100;
    c.frame_skip_enable = 1;
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(320, 240);
  PaintMoving(pic.get(), 0);
  ASSERT_NE(enc.Encode(pic.get(), INT64_MIN + 1, VPX_EFLAG_FORCE_KF, 1).frame(), nullptr);
  enc.Encode(pic.get(), INT64_MIN + 2, 0, 40);
  enc.Encode(pic.get(), INT64_MAX - 1, 0, UINT32_MAX);
  enc.Encode(pic.get(), INT64_MAX, VPX_EFLAG_FORCE_KF, UINT32_MAX);
}

// ---- input scaling, setters, controls ----

TEST(Rvk3Encode, LargerInputIsScaledToTheConfiguredSize) {
  LogCapture cap;
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) {
    c.g_w = 640;
    c.g_h = 360;
    c.rc_target_bitrate = 500;
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture big(1280, 720);
  PaintMoving(big.get(), 3);
  const Rvk3Out o = enc.Encode(big.get(), 0);
  ASSERT_EQ(o.res, VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3CX",
                      "Image size must match encoder init configuration size "
                      "config[640x360] input[1280x720]"));
  ASSERT_NE(o.frame(), nullptr);
  EXPECT_EQ(Vp8KeySize(o.data.data(), o.data.size()), std::make_pair(640u, 360u));
  // YV12 is taken as well; other layouts are refused.
  Picture yv12(640, 360, VPX_IMG_FMT_YV12);
  PaintMoving(yv12.get(), 4);
  EXPECT_EQ(enc.Encode(yv12.get(), 1).res, VPX_CODEC_OK);
  Picture i444(640, 360, VPX_IMG_FMT_I444);
  const Rvk3Out bad = enc.Encode(i444.get(), 2);
  EXPECT_EQ(bad.res, VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(enc.detail(), "Invalid image format. Only YV12 and I420 images are supported");
}

TEST(Rvk3Encode, SettersValidateAndKeepTheOldValue) {
  Rvk3Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  EXPECT_EQ(enc.priv()->vp8_cfg.cpu_used, 4);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_CPUUSED, 20), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(rvk_codec_error_detail(enc.ctx()), "cpu_used out of range [-16..16]");
  EXPECT_EQ(enc.priv()->vp8_cfg.cpu_used, 4);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_CPUUSED, 8), VPX_CODEC_OK);
  EXPECT_EQ(enc.priv()->vp8_cfg.cpu_used, 8);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_ARNR_TYPE, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(rvk_codec_error_detail(enc.ctx()), "arnr_type out of range [1..3]");
  EXPECT_EQ(enc.priv()->vp8_cfg.arnr_type, 3u);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_SHARPNESS, 5), VPX_CODEC_OK);
  EXPECT_EQ(enc.priv()->vp8_cfg.Sharpness, 5u);
  // libvpx's controls that the map does not carry.
  for (int id : {int{VP8_SET_REFERENCE}, int{VP8_COPY_REFERENCE}, int{VP8_SET_POSTPROC}, int{VP8E_SET_ROI_MAP},
                 int{VP8E_SET_ACTIVEMAP}, int{VP8E_SET_SCALEMODE}, int{VP8E_SET_FRAME_FLAGS},
                 int{VP8E_SET_TEMPORAL_LAYER_ID}, 0x80b})
    EXPECT_EQ(rvk_codec_control(enc.ctx(), id, 0, 0), VPX_CODEC_INCAPABLE) << id;
}

TEST(Rvk3Encode, ReferenceAndFrameControls) {
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) {
    c.g_w = 176;
    c.g_h = 144;
    c.rc_target_bitrate = 300;
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture frame(176, 144);
  // Nothing coded yet.
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_GET_LAYER_FRAME, frame.get(), 0), VPX_CODEC_ERROR);
  Picture pic(176, 144);
  PaintMoving(pic.get(), 0);
  const Rvk3Out o = enc.Encode(pic.get(), 0);
  ASSERT_NE(o.frame(), nullptr);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVK_GET_LAYER_FRAME, frame.get(), 0), VPX_CODEC_OK);
  // The picture equals what a VP8 decoder makes of the frame.
  vpx_codec_ctx_t dec;
  ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
  ASSERT_EQ(vpx_codec_decode(&dec, o.data.data(), static_cast<unsigned int>(o.data.size()), nullptr, 0), VPX_CODEC_OK);
  vpx_codec_iter_t it = nullptr;
  const vpx_image_t* decoded = vpx_codec_get_frame(&dec, &it);
  ASSERT_NE(decoded, nullptr);
  std::vector<uint8_t> a, b;
  AppendI420(frame.get(), &a);
  AppendI420(decoded, &b);
  EXPECT_EQ(a, b);
  // After the key frame every reference holds that picture: GOLDEN (type 2)
  // copied into a picture of the buffer's size (176x144 is macroblock
  // aligned) whose rows are no longer than that.
  vpx_image_t* ref_pic = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 176, 144, 16);
  ASSERT_NE(ref_pic, nullptr);
  vpx_ref_frame_t ref;
  ref.frame_type = VP8_GOLD_FRAME;
  ref.img = *ref_pic;
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVK_COPY_REFERENCE, &ref, 0), VPX_CODEC_OK);
  std::vector<uint8_t> g;
  AppendI420(&ref.img, &g);
  EXPECT_EQ(g, b);
  // Padded rows (libvpx would take the padding for a border and write in
  // front of the picture; the sanitizers watch) and a YV12 picture get the
  // same samples.
  for (vpx_img_fmt_t fmt : {VPX_IMG_FMT_I420, VPX_IMG_FMT_YV12}) {
    Picture wide_rows(176, 144, fmt);  // rows of 192 samples
    ASSERT_GT(wide_rows.get()->stride[0], 176);
    ref.img = *wide_rows.get();
    ASSERT_EQ(rvk_codec_control(enc.ctx(), RVK_COPY_REFERENCE, &ref, 0), VPX_CODEC_OK) << fmt;
    std::vector<uint8_t> padded;
    AppendI420(wide_rows.get(), &padded);
    EXPECT_EQ(padded, b) << fmt;
  }
  vpx_img_free(ref_pic);
  vpx_codec_destroy(&dec);
  // Layers 1..3 do not exist; other frame types copy nothing; a picture of
  // another size is refused.
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_COPY_REFERENCE, nullptr, 0), VPX_CODEC_INVALID_PARAM);
  ref.frame_type = static_cast<vpx_ref_frame_type_t>(3);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_COPY_REFERENCE, &ref, 0), VPX_CODEC_OK);
  Picture small(160, 144);
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *small.get();
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_COPY_REFERENCE, &ref, 0), VPX_CODEC_INVALID_PARAM);
  for (int layer : {0, 1, 3})
    EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_SET_REFERENCE, &ref, layer), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_GET_LAYER_FRAME, frame.get(), 1), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVK_GET_LAYER_FRAME, nullptr, 0), VPX_CODEC_INVALID_PARAM);
}

// VP8E_GET_LAST_QUANTIZER(_64) write the last frame's quantizer; a fixed
// quantizer becomes equal quantizer bounds.
TEST(Rvk3Encode, LastQuantizerAndFixedQuantizer) {
  for (int32_t fixed_q : {-1, 30}) {
    Rvk3Encoder enc([&](rvk_codec_enc_cfg_t& c) {
      c.rc_target_bitrate = 300;
      c.fixed_q = fixed_q;
    });
    ASSERT_EQ(enc.res(), VPX_CODEC_OK);
    Picture pic(320, 240);
    int q = -5, q64 = -5;
    EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_GET_LAST_QUANTIZER_64, nullptr), VPX_CODEC_INVALID_PARAM);
    for (int n = 0; n < 3; ++n) {
      PaintMoving(pic.get(), n);
      ASSERT_EQ(enc.Encode(pic.get(), n).res, VPX_CODEC_OK);
    }
    ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_GET_LAST_QUANTIZER, &q), VPX_CODEC_OK);
    ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_GET_LAST_QUANTIZER_64, &q64), VPX_CODEC_OK);
    EXPECT_GE(q64, 4);
    EXPECT_LE(q64, 63);
    EXPECT_GE(q, q64);
    if (fixed_q >= 0) {
      EXPECT_EQ(q64, fixed_q);
      EXPECT_EQ(enc.priv()->layers[0].vpx_cfg.rc_min_quantizer, 30u);
      EXPECT_EQ(enc.priv()->layers[0].vpx_cfg.rc_max_quantizer, 30u);
    }
  }
}

TEST(Rvk3Encode, TargetBitrateChangesTheSplitAndZeroCodesNothing) {
  LogCapture cap;
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) {
    c.rc_target_bitrate = 500;
    c.temporal_layering_mode = RVK3_TLMODE_0212B;
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  const rvk3e_layer_t& l = enc.priv()->layers[0];
  EXPECT_EQ(l.cfg.ts_target_bitrate[1], 125u);
  // libvpx demands strictly increasing targets: its middle layer gets 1 more.
  EXPECT_EQ(l.vpx_cfg.ts_target_bitrate[0], 125u);
  EXPECT_EQ(l.vpx_cfg.ts_target_bitrate[1], 126u);
  Picture pic(320, 240);
  PaintMoving(pic.get(), 0);
  ASSERT_NE(enc.Encode(pic.get(), 0).frame(), nullptr);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_SET_TARGET_BITRATE, 1000u), VPX_CODEC_OK);
  EXPECT_EQ(enc.priv()->common.cfg.rc_target_bitrate, 1000u);
  EXPECT_EQ(l.target_kbps, 1000u);
  EXPECT_EQ(l.cfg.ts_target_bitrate[0], 250u);
  EXPECT_EQ(l.cfg.ts_target_bitrate[1], 250u);
  EXPECT_EQ(l.cfg.ts_target_bitrate[2], 1000u);
  EXPECT_EQ(l.vpx_cfg.ts_target_bitrate[2], 1000u);
  EXPECT_TRUE(cap.Has("RVK3CX", "Changed codec targetbr 1000 kbps"));
  EXPECT_TRUE(cap.Has("RVK3CX", "TL_2 : 1000 kbps"));
  // The pattern goes on where it was.
  PaintMoving(pic.get(), 1);
  const Rvk3Out next = enc.Encode(pic.get(), 1);
  EXPECT_EQ(next.tid(), 2u);
  // A target of 0 codes nothing, and the previous call's packets are gone.
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_SET_TARGET_BITRATE, 0u), VPX_CODEC_OK);
  const Rvk3Out none = enc.Encode(pic.get(), 2);
  EXPECT_EQ(none.res, VPX_CODEC_OK);
  EXPECT_TRUE(none.pkts.empty());
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_SET_TARGET_BITRATE, 300u), VPX_CODEC_OK);
  const Rvk3Out again = enc.Encode(pic.get(), 3);
  ASSERT_NE(again.frame(), nullptr);
  EXPECT_EQ(again.tid(), 1u);  // position 2 of the pattern
}

TEST(Rvk3Encode, TargetZeroInTheConfigurationCodesNothing) {
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) { c.rc_target_bitrate = 0; });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(320, 240);
  const Rvk3Out o = enc.Encode(pic.get(), 0);
  EXPECT_EQ(o.res, VPX_CODEC_OK);
  EXPECT_TRUE(o.pkts.empty());
}

TEST(Rvk3Encode, BitrateControllerContexts) {
  LogCapture cap;
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) { c.rc_target_bitrate = 200; });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  rvk3e_priv_t* p = enc.priv();
  EXPECT_EQ(p->qstats.ni_av_qi, 63);
  Picture pic(320, 240);
  for (int n = 0; n < 4; ++n) {
    PaintMoving(pic.get(), n);
    ASSERT_EQ(enc.Encode(pic.get(), n).res, VPX_CODEC_OK);
  }
  const rvk3e_brctrl_t running = p->qstats;
  EXPECT_EQ(running.ni_frames, 3);  // the inter frames
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVKE_RESET_BRCTRL, 2), VPX_CODEC_INVALID_PARAM);
  EXPECT_TRUE(cap.HasPart("Func:rvk3e_reset_brctrl"));
  EXPECT_TRUE(cap.HasPart("] Invalid index. idx: 2, max: 2"));
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_RESET_BRCTRL, 0), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3CX",
                      "Same index for bitrate controller context. "
                      "Context not changed. idx: 0"));
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_RESET_BRCTRL, 1), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3CX", "Reset bitrate controller."));
  EXPECT_EQ(p->brctrl_idx, 1);
  EXPECT_EQ(p->brctrl[0].ni_frames, running.ni_frames);
  EXPECT_EQ(p->brctrl[0].ni_tot_qi, running.ni_tot_qi);
  EXPECT_EQ(p->qstats.ni_av_qi, 63);
  EXPECT_EQ(p->qstats.ni_frames, 0);
  // Coding goes on, then the first context comes back.
  PaintMoving(pic.get(), 4);
  ASSERT_NE(enc.Encode(pic.get(), 4).frame(), nullptr);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), RVKE_RESET_BRCTRL, 0), VPX_CODEC_OK);
  EXPECT_EQ(p->qstats.ni_frames, running.ni_frames);
  EXPECT_EQ(p->qstats.ni_av_qi, running.ni_av_qi);
  EXPECT_EQ(p->brctrl[1].ni_frames, 1);
}

// A frame that does not fit the header's 18-bit size is not handed out; the
// call answers 1 so that the caller can ask for a key frame.
TEST(Rvk3Encode, OversizedLayerIsNotHandedOut) {
  LogCapture cap;
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) {
    c.g_w = 1280;
    c.g_h = 720;
    c.fixed_q = 0;  // finest quantizer: a noisy key frame is far larger than 256 KiB
    c.layer_header = 1;
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(1280, 720);
  uint32_t seed = 7;
  for (int pl = 0; pl < 3; ++pl)
    for (unsigned y = 0; y < (pl ? 360u : 720u); ++y)
      for (unsigned x = 0; x < (pl ? 640u : 1280u); ++x) {
        seed = seed * 1103515245u + 12345u;
        pic.get()->planes[pl][y * pic.get()->stride[pl] + x] = static_cast<uint8_t>(seed >> 24);
      }
  const Rvk3Out o = enc.Encode(pic.get(), 0);
  EXPECT_EQ(o.res, VPX_CODEC_ERROR);
  EXPECT_TRUE(o.pkts.empty());
  EXPECT_TRUE(cap.HasPart("The size of bitstream over MAX size. size: "));
}

TEST(Rvk3Encode, ForcedKeyFrameIntraCapAndStatus) {
  LogCapture cap;
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) {
    c.g_timebase = {1, 1000};
    c.rc_target_bitrate = 300;
  });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_MAX_INTRA_BITRATE_PCT, 2000), VPX_CODEC_OK);
  Picture pic(320, 240);
  for (int n = 0; n < 4; ++n) {
    PaintMoving(pic.get(), n);
    const Rvk3Out o = enc.Encode(pic.get(), n * 40, n == 3 ? VPX_EFLAG_FORCE_KF : 0, 40);
    ASSERT_NE(o.frame(), nullptr);
  }
  // 25 frames/s: the cap is 25 x 40 = 1000 %, below the configured 2000 %.
  EXPECT_TRUE(cap.Has("RVK3CX", "Determined max_intra_bitrate_pct=1000[25.00]"));
  EXPECT_EQ(enc.priv()->layers[0].last_intra_pct, 2000u);
  // The key frame brings the status line, with the cap the key frame was coded
  // with.
  EXPECT_TRUE(cap.HasPart("The encoding status[AFTER]: resolution=320x240, target_bps=300 kbps["));
  EXPECT_TRUE(
      cap.HasPart("num_of_frames[key=2,since_key=0,curr=4], "
                  "rc_max_intra_bitrate_pct[1000] "));
}

// With output partitions the frame's partitions lie together in one packet,
// which is a whole VP8 frame.
TEST(Rvk3Encode, OutputPartitions) {
  if (!HaveTool("vpxdec")) GTEST_SKIP() << "vpxdec missing";
  Rvk3Encoder enc([](rvk_codec_enc_cfg_t& c) { c.rc_target_bitrate = 400; }, RVK_CODEC_USE_OUTPUT_PARTITION);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_TOKEN_PARTITIONS, 2), VPX_CODEC_OK);
  Picture pic(320, 240);
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  IvfWriter ivf(320, 240);
  for (int n = 0; n < 5; ++n) {
    PaintMoving(pic.get(), n);
    const Rvk3Out o = enc.Encode(pic.get(), n);
    ASSERT_NE(o.frame(), nullptr);
    EXPECT_EQ(o.flags() & RVK_FRAME_PARTITIONS, RVK_FRAME_PARTITIONS);
    ivf.Add(o.data.data(), static_cast<uint32_t>(o.data.size()), static_cast<uint32_t>(n));
  }
  ASSERT_TRUE(WriteBytes(dir.File("p.ivf"), ivf.Bytes()));
  EXPECT_EQ(VpxdecFrameMd5s(dir, "p.ivf", "p").size(), 5u);
}

}  // namespace

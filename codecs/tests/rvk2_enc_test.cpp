/*
 * Runs the RVK2 encoder through its public calls and checks the results, from the size and
 * configuration checks to the bytes it puts out. Most tests open an Rvk2Encoder, paint a moving
 * picture per frame, encode it and cut the output into one chunk per layer, lowest layer first.
 * The chunks' header bytes, VP8 key-frame sizes and decoded pictures then show what each layer
 * did. One test drives plain libvpx instead, to pin down a behaviour the encoder builds on. Tests
 * share no state, but frames inside a test depend on the frames coded before them.
 */
#include "codecs/rvk2_enc.h"

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/rvk2_enc_int.h"
#include "codecs/tests/rvk2_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// ---- layers a size allows ----

TEST(Rvk2LayersForSize, ExamplesAndClassEdges) {
  // A result of 0 or more is the number of the highest class the size falls in, and -1 means that
  // no layer fits. Both the area and the divisibility of the sides decide: 82x60 and 80x61 both
  // lie in class 0 by area, yet the odd side rules the second out. The last row wraps to 8 x 65536
  // = 524,288 in 32 bits, which lies between 640x480 (307,200) and 1280x720 (921,600).
  struct Case {
    uint32_t w, h;
    int32_t layers;
  };
  const Case cases[] = {
      {320, 240, 1},
      {640, 360, 2},
      {640, 480, 2},
      {1280, 720, 3},
      {176, 144, 0},
      {960, 540, -1},  // 540 is no multiple of 8
      {1920, 1080, -1},
      {80, 60, -1},     // 4,800: below class 0
      {82, 60, 0},      // 4,920: class 0, sides multiples of 2
      {80, 61, -1},     // class 0, but 61 is odd
      {256, 186, 0},    // 47,616: the last of class 0
      {256, 188, 1},    // 48,128: class 1, sides multiples of 4
      {256, 190, -1},   // class 1, 190 no multiple of 4
      {1280, 960, 3},   // 1,228,800: the last of class 3
      {1280, 962, -1},  // beyond every class
      {0, 480, -1},
      // A product beyond 32 bits must not wrap into a class.
      {65544, 65536, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(rvk2e_layers_for_size(c.w, c.h), c.layers);
  }
}

// ---- configuration check ----

// Stores a value that the enumeration does not name, as a caller may.
template <typename E>
void SetRaw(E* field, uint32_t v) {
  // Copies four bytes over the field, so E has to be an enumeration of at least that size. Going
  // through memory avoids converting an out-of-range number to the enumeration type, which C++
  // does not define for every value.
  std::memcpy(field, &v, sizeof(v));
}

// One way to break a valid configuration. The change gets copies of the defaults and should trip
// exactly one check, since the test compares the whole error text and the first failing check
// decides it.
struct CheckCase {
  const char* text;
  std::function<void(rvk_codec_enc_cfg_t&, rvk2e_extracfg_t&)> change;
  // Passed on as the flag for the final check, which adds the comparison of cq_level with the
  // quantizer range.
  bool final = false;
  // Number of encoders told to the check. Two makes rc_resize_allowed = 1 an error, while the same
  // setting passes with one.
  uint32_t encoders = 2;
};

// Rows that set several fields do so to get past earlier checks. The ts_ rows need
// ts_number_layers above 1 before the layer checks mean anything, and rising bitrates before the
// decimators are looked at.
TEST(Rvk2EncConfig, EveryCheckFailsWithItsOwnText) {
  const CheckCase cases[] = {
      {"g_w out of range [1..16383]", [](auto& c, auto&) { c.g_w = 16384; }},
      {"g_w out of range [1..16383]", [](auto& c, auto&) { c.g_w = 0; }},
      {"g_h out of range [1..16383]", [](auto& c, auto&) { c.g_h = 0; }},
      {"g_timebase.den out of range [1..1000000000]", [](auto& c, auto&) { c.g_timebase.den = 0; }},
      {"g_timebase.num out of range [1..1000000000]", [](auto& c, auto&) { c.g_timebase.num = 1000000001; }},
      {"g_profile out of range [..3]", [](auto& c, auto&) { c.g_profile = 4; }},
      {"rc_max_quantizer out of range [..63]", [](auto& c, auto&) { c.rc_max_quantizer = 64; }},
      {"rc_min_quantizer out of range [..cfg->rc_max_quantizer]",
       [](auto& c, auto&) { c.rc_min_quantizer = 60, c.rc_max_quantizer = 50; }},
      {"g_threads out of range [..64]", [](auto& c, auto&) { c.g_threads = 65; }},
      {"g_lag_in_frames out of range [..0]", [](auto& c, auto&) { c.g_lag_in_frames = 1; }},
      {"rc_end_usage out of range [VPX_VBR..VPX_Q]", [](auto& c, auto&) { SetRaw(&c.rc_end_usage, 4); }},
      {"rc_undershoot_pct out of range [..1000]", [](auto& c, auto&) { c.rc_undershoot_pct = 1001; }},
      {"rc_overshoot_pct out of range [..1000]", [](auto& c, auto&) { c.rc_overshoot_pct = 1001; }},
      {"rc_2pass_vbr_bias_pct out of range [..100]", [](auto& c, auto&) { c.rc_2pass_vbr_bias_pct = 101; }},
      {"kf_mode out of range [VPX_KF_DISABLED..VPX_KF_AUTO]", [](auto& c, auto&) { SetRaw(&c.kf_mode, 2); }},
      {"rc_resize_allowed out of range [..0]", [](auto& c, auto&) { c.rc_resize_allowed = 1; }},
      {"rc_dropframe_thresh out of range [..100]", [](auto& c, auto&) { c.rc_dropframe_thresh = 101; }},
      {"rc_resize_up_thresh out of range [..100]", [](auto& c, auto&) { c.rc_resize_up_thresh = 101; }},
      {"rc_resize_down_thresh out of range [..100]", [](auto& c, auto&) { c.rc_resize_down_thresh = 101; }},
      {"g_pass out of range [VPX_RC_ONE_PASS..VPX_RC_ONE_PASS]", [](auto& c, auto&) { c.g_pass = VPX_RC_FIRST_PASS; }},
      {"kf_min_dist not supported in auto mode, use 0 or kf_max_dist instead.",
       [](auto& c, auto&) { c.kf_min_dist = 5, c.kf_max_dist = 10; }},
      {" enable_auto_alt_refexpected boolean", [](auto&, auto& x) { x.enable_auto_alt_ref = 2; }},
      {"cpu_used out of range [-16..16]", [](auto&, auto& x) { x.cpu_used = -17; }},
      {"noise_sensitivity out of range [..6]", [](auto&, auto& x) { x.noise_sensitivity = 7; }},
      {"token_partitions out of range [VP8_ONE_TOKENPARTITION..VP8_EIGHT_TOKENPARTITION]",
       [](auto&, auto& x) { x.token_partitions = 4; }},
      {"Sharpness out of range [..7]", [](auto&, auto& x) { x.Sharpness = 8; }},
      {"arnr_max_frames out of range [0..15]", [](auto&, auto& x) { x.arnr_max_frames = 16; }},
      {"arnr_strength out of range [..6]", [](auto&, auto& x) { x.arnr_strength = 7; }},
      {"arnr_type out of range [1..3]", [](auto&, auto& x) { x.arnr_type = 0; }},
      {"cq_level out of range [0..63]", [](auto&, auto& x) { x.cq_level = 64; }},
      {"screen_content_mode out of range [..2]", [](auto&, auto& x) { x.screen_content_mode = 3; }},
      {"cq_level out of range [cfg->rc_min_quantizer..cfg->rc_max_quantizer]",
       [](auto& c, auto&) { c.rc_end_usage = VPX_CQ, c.rc_min_quantizer = 20; }, true},
      {"ts_number_layers out of range [1..5]", [](auto& c, auto&) { c.ts_number_layers = 6; }},
      {"ts_periodicity out of range [..16]", [](auto& c, auto&) { c.ts_number_layers = 2, c.ts_periodicity = 17; }},
      {"ts_target_bitrate entries are not strictly increasing",
       [](auto& c, auto&) { c.ts_number_layers = 2, c.ts_target_bitrate[0] = 200, c.ts_target_bitrate[1] = 200; }},
      {"ts_rate_decimator[cfg->ts_number_layers - 1] out of range [1..1]",
       [](auto& c, auto&) { c.ts_number_layers = 2, c.ts_target_bitrate[1] = 300, c.ts_rate_decimator[1] = 2; }},
      {"ts_rate_decimator factors are not powers of 2",
       [](auto& c, auto&) {
         // Three layers with rising bitrates, so that the bitrate check passes and the decimators
         // are reached.
         c.ts_number_layers = 3, c.ts_target_bitrate[1] = 300, c.ts_target_bitrate[2] = 400;
         // The last decimator is 1 as required, which leaves the 3 in front of the 2 as the only
         // thing to object to.
         c.ts_rate_decimator[0] = 3, c.ts_rate_decimator[1] = 2, c.ts_rate_decimator[2] = 1;
       }},
      {"ts_layer_id[i] out of range [..cfg->ts_number_layers - 1]",
       [](auto& c, auto&) {
         // Bitrates and decimators (2, then 1) are valid here. With two layers the highest layer
         // id is 1, so the 2 in the first entry is the one error left.
         c.ts_number_layers = 2, c.ts_target_bitrate[1] = 300, c.ts_rate_decimator[0] = 2, c.ts_rate_decimator[1] = 1,
         c.ts_layer_id[0] = 2;
       }},
  };
  rvk_codec_enc_cfg_t base{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK2, VP8, 0, 0, &base), VPX_CODEC_OK);
  // The start value differs from null on purpose: a successful check has to reset the text to
  // null, which an untouched pointer would not show.
  const char* text = "unset";
  ASSERT_EQ(rvk2e_validate_config(&base, &rvk2e_default_extracfg, true, 2, &text), VPX_CODEC_OK);
  EXPECT_EQ(text, nullptr);
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case starts from fresh copies, otherwise the error of one row would still be there in
    // the next and hide its text.
    rvk_codec_enc_cfg_t cfg = base;
    rvk2e_extracfg_t x = rvk2e_default_extracfg;
    c.change(cfg, x);
    text = nullptr;
    EXPECT_EQ(rvk2e_validate_config(&cfg, &x, c.final, c.encoders, &text), VPX_CODEC_INVALID_PARAM);
    EXPECT_STREQ(text, c.text);
  }
  // Checks that hold only for some settings.
  rvk_codec_enc_cfg_t cfg = base;
  // The same setting that fails in the table with two encoders.
  cfg.rc_resize_allowed = 1;
  EXPECT_EQ(rvk2e_validate_config(&cfg, &rvk2e_default_extracfg, false, 1, &text), VPX_CODEC_OK);  // one layer
  cfg = base;
  cfg.rc_end_usage = VPX_CQ;
  // The table's row with these values fails because the default cq_level lies below 20. Without
  // the final flag that comparison is left out, as cq_level may still be raised by a control
  // before the first frame.
  cfg.rc_min_quantizer = 20;
  EXPECT_EQ(rvk2e_validate_config(&cfg, &rvk2e_default_extracfg, false, 2, &text), VPX_CODEC_OK);  // not final
  cfg = base;
  // Equal distances mean a fixed key-frame interval, which is accepted; the table's 5 and 10 are
  // refused.
  cfg.kf_min_dist = cfg.kf_max_dist = 30;
  EXPECT_EQ(rvk2e_validate_config(&cfg, &rvk2e_default_extracfg, true, 2, &text), VPX_CODEC_OK);
}

// The check runs before libvpx sees a configuration: at open on every
// layer's configuration, and on every change of the extra configuration.
TEST(Rvk2EncConfig, OpenAndControlsRunTheCheck) {
  {
    // The constructor opens the encoder with the changed defaults, so a failed open shows in res()
    // and its text in detail().
    Rvk2Encoder enc([](rvk_codec_enc_cfg_t& c) { c.g_lag_in_frames = 1; });
    EXPECT_EQ(enc.res(), VPX_CODEC_INVALID_PARAM);
    EXPECT_STREQ(enc.detail(), "g_lag_in_frames out of range [..0]");
  }
  {
    // Three layers of 16384x64: the top layer has the configured width.
    Rvk2Encoder enc([](rvk_codec_enc_cfg_t& c) { c.g_w = 16384, c.g_h = 64, c.ss_number_layers = 3; });
    // The width is one above the limit of 16383. Only the top of the three layers reaches it, as
    // the lower ones are narrower.
    EXPECT_EQ(enc.res(), VPX_CODEC_INVALID_PARAM);
    EXPECT_STREQ(enc.detail(), "g_w out of range [1..16383]");
  }
  // The defaults give a 640x480 picture in two layers, 320x240 and 640x480, at 256 kbps; most
  // tests below count on these numbers.
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_CPUUSED, 20), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(rvk_codec_error_detail(enc.ctx()), "cpu_used out of range [-16..16]");
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_ARNR_TYPE, 0u), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(rvk_codec_error_detail(enc.ctx()), "arnr_type out of range [1..3]");
  // The value 1 lies inside the allowed range of every control in this list, so one loop can show
  // that each of them is accepted after the two refusals above.
  for (int id : {VP8E_SET_CPUUSED, VP8E_SET_NOISE_SENSITIVITY, VP8E_SET_SHARPNESS, VP8E_SET_STATIC_THRESHOLD,
                 VP8E_SET_TOKEN_PARTITIONS, VP8E_SET_ARNR_MAXFRAMES, VP8E_SET_ARNR_STRENGTH, VP8E_SET_TUNING,
                 VP8E_SET_CQ_LEVEL, VP8E_SET_MAX_INTRA_BITRATE_PCT, VP8E_SET_SCREEN_CONTENT_MODE,
                 VP8E_SET_GF_CBR_BOOST_PCT, VP8E_SET_ENABLEAUTOALTREF}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(rvk_codec_control(enc.ctx(), id, 1), VPX_CODEC_OK);
  }
  // The final check runs on every encode: CQ with cq_level below the minimum quantizer.
  Rvk2Encoder cq([](rvk_codec_enc_cfg_t& c) { c.rc_end_usage = VPX_CQ, c.rc_min_quantizer = 20; });
  // Opening succeeds although cq_level is below the minimum of 20, since the final comparison
  // waits for the first encode.
  ASSERT_EQ(cq.res(), VPX_CODEC_OK);
  Picture pic(640, 480);
  PaintMoving(pic.get(), 0);
  std::vector<uint8_t> out;
  // A refused frame must also leave no output behind, which the empty buffer below confirms.
  EXPECT_EQ(cq.Encode(pic.get(), 0, 0, &out), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(cq.detail(), "cq_level out of range [cfg->rc_min_quantizer..cfg->rc_max_quantizer]");
  EXPECT_TRUE(out.empty());
  // 30 is above the minimum of 20, so the same encoder now codes the same picture with the same
  // timestamp. The refused call did no lasting harm to the open context.
  EXPECT_EQ(rvk_codec_control(cq.ctx(), VP8E_SET_CQ_LEVEL, 30u), VPX_CODEC_OK);
  EXPECT_EQ(cq.Encode(pic.get(), 0, 0, &out), VPX_CODEC_OK);
  EXPECT_FALSE(out.empty());
}

// ---- layouts ----

struct LayoutCase {
  // The configured picture size, the total bitrate and the number of layers asked for. The last
  // may be more than the size allows, so the number of lines below tells how many layers are
  // really opened.
  unsigned w, h, kbps, ss;
  std::vector<std::string> lines;  // the layers' INFO lines, top layer first
};

// The layer count is the smaller of the count asked for and the count the size allows. Asking for
// fewer drops layers from the top: 1280x720 with two layers codes 640x360 and 320x180. Bitrates
// follow as shares of the total, rounded down: with two layers 90% and 40%, so 256 gives 230.4 ->
// 230 and 102.4 -> 102; with three layers 90%, 40% and 20%; a single layer takes all of it.
TEST(Rvk2EncLayout, SizesAndBitratesPerLayer) {
  const LayoutCase cases[] = {
      {640,
       480,
       256,
       2,
       {"Layer[2], encoder_id[1], res(2)[640x480], target_bitrate[230 kbps]",
        "Layer[1], encoder_id[0], res(1)[320x240], target_bitrate[102 kbps]"}},
      {1280,
       720,
       1000,
       2,
       {"Layer[2], encoder_id[1], res(2)[640x360], target_bitrate[900 kbps]",
        "Layer[1], encoder_id[0], res(1)[320x180], target_bitrate[400 kbps]"}},
      {1280,
       720,
       1000,
       3,
       {"Layer[3], encoder_id[2], res(0)[1280x720], target_bitrate[900 kbps]",
        "Layer[2], encoder_id[1], res(2)[640x360], target_bitrate[400 kbps]",
        "Layer[1], encoder_id[0], res(1)[320x180], target_bitrate[200 kbps]"}},
      {320, 240, 300, 2, {"Layer[1], encoder_id[0], res(1)[320x240], target_bitrate[300 kbps]"}},
      {640, 480, 256, 1, {"Layer[1], encoder_id[0], res(1)[320x240], target_bitrate[256 kbps]"}},
      {640,
       480,
       256,
       3,
       {"Layer[2], encoder_id[1], res(2)[640x480], target_bitrate[230 kbps]",
        "Layer[1], encoder_id[0], res(1)[320x240], target_bitrate[102 kbps]"}},
  };
  // INFO is the level at which the layer lines are logged; a capture at a stricter level would
  // miss them.
  LogCapture log(OSM_LOG_INFO);
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "/" + std::to_string(c.ss));
    // One capture serves all cases, so lines of the previous encoder have to go before the next
    // one opens.
    log.Clear();
    Rvk2Encoder enc([&](rvk_codec_enc_cfg_t& cfg) {
      cfg.g_w = c.w, cfg.g_h = c.h, cfg.rc_target_bitrate = c.kbps, cfg.ss_number_layers = c.ss;
    });
    ASSERT_EQ(enc.res(), VPX_CODEC_OK);
    std::vector<std::string> layers;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (const auto& l : log.Lines())
      if (l.tag == "CODEC.RVK2" && l.text.rfind("Layer[", 0) == 0) layers.push_back(l.text);
    EXPECT_EQ(layers, c.lines);
    EXPECT_TRUE(log.Has("CODEC.RVK2", "[0] Completed to initialize encoders[" + std::to_string(c.lines.size()) + "]"));
    // This is the one case that asks for more layers than its size allows: 640x480 is good for
    // two, three were asked for.
    if (c.ss == 3 && c.w == 640) {
      EXPECT_TRUE(log.Has("CODEC.RVK2", "sizeLayer[2] less than maxLayer[3]"));
    }

    // The key frames of the first picture carry the layers' sizes, lowest first.
    Picture pic(c.w, c.h);
    // The picture always has the configured size, even where the top layer is smaller, as in
    // 1280x720 coded at 640x360 and below.
    PaintMoving(pic.get(), 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(enc.Encode(pic.get(), 0, 0, &out), VPX_CODEC_OK);
    const auto chunks = SplitChunks(out);
    ASSERT_EQ(chunks.size(), c.lines.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto [w, h] = Vp8KeySize(chunks[i].payload, chunks[i].payload_size);
      const std::string expect = "[" + std::to_string(w) + "x" + std::to_string(h) + "]";
      EXPECT_NE(c.lines[c.lines.size() - 1 - i].find(expect), std::string::npos) << expect;
    }
  }
}

// A size that allows no layer would give an encoder that never codes a frame.
TEST(Rvk2EncLayout, SizesWithoutLayersFailToOpen) {
  // 176x144 gives 0 in the size test above and the other two give -1; both results make the open
  // fail in the same way.
  for (const auto& size : {std::pair{176u, 144u}, {960u, 540u}, {1920u, 1080u}}) {
    const unsigned w = size.first, h = size.second;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Rvk2Encoder enc([&](rvk_codec_enc_cfg_t& c) { c.g_w = w, c.g_h = h; });
    EXPECT_EQ(enc.res(), VPX_CODEC_INVALID_PARAM);
    // No private state may remain after a failed open, while the error text must still be readable
    // from the context.
    EXPECT_EQ(enc.ctx()->vpx.priv, nullptr);
    EXPECT_STREQ(enc.detail(),
                 ("Frame size " + std::to_string(w) + "x" + std::to_string(h) + " allows no layer").c_str());
  }
  // The size is fine here, but zero layers are refused as well.
  Rvk2Encoder none([](rvk_codec_enc_cfg_t& c) { c.ss_number_layers = 0; });
  EXPECT_EQ(none.res(), VPX_CODEC_INVALID_PARAM);
}

// ---- chunks and the aggregate packet ----

TEST(Rvk2EncChunks, HeadersLengthsAndOnePacketPerCall) {
  // The first byte of a chunk is checked bit by bit here. Its layer id counts in steps of 0x08, a
  // key frame adds 0x04, the second layer carries 0x40 and bit 0 is the golden bit. A key frame of
  // layer 1 is thus 0x08 + 0x04 = 0x0C, and one of layer 2 is 0x40 + 0x10 + 0x04 = 0x54.
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(640, 480);
  for (int f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    PaintMoving(pic.get(), f);
    ASSERT_EQ(rvk_codec_encode(enc.ctx(), pic.get(), f, 1, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(enc.ctx(), &it);
    ASSERT_NE(pkt, nullptr);
    ASSERT_EQ(pkt->kind, VPX_CODEC_CX_FRAME_PKT);
    const auto* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(pkt->data.frame.pts, f);
    // Without partition output the packet holds whole frames, which libvpx marks with -1.
    EXPECT_EQ(pkt->data.frame.partition_id, -1);
    const auto chunks = SplitChunks(data, pkt->data.frame.sz);
    ASSERT_EQ(chunks.size(), 2u);
    // A chunk's length counts its header too, so the lengths must add up to the packet size with
    // no bytes between or after the chunks.
    EXPECT_EQ(chunks[0].len + chunks[1].len, pkt->data.frame.sz);
    if (f == 0) {
      EXPECT_EQ(chunks[0].b0, 0x0C);
      EXPECT_EQ(chunks[1].b0, 0x54);
      EXPECT_TRUE(pkt->data.frame.flags & VPX_FRAME_IS_KEY);
    } else {
      // Without the key bit layer 1 keeps only its id, 0x08, and the golden bit may come on top,
      // depending on what libvpx chose for the frame.
      EXPECT_TRUE(chunks[0].b0 == 0x08 || chunks[0].b0 == 0x09) << int{chunks[0].b0};
      EXPECT_EQ(chunks[1].b0, 0x50);
      EXPECT_FALSE(pkt->data.frame.flags & VPX_FRAME_IS_KEY);
      // The packet's golden bit is the lowest layer's.
      EXPECT_EQ((pkt->data.frame.flags & 0x10000) != 0, (chunks[0].b0 & 1) != 0);
    }
    // Each chunk is a whole VP8 frame of its layer.
    EXPECT_EQ(Vp8KeySize(chunks[1].payload, chunks[1].payload_size),
              f == 0 ? std::pair(640u, 480u) : std::pair(0u, 0u));
    // One packet per call: the same iterator gives an empty one.
    const rvk_codec_cx_pkt_t* again = rvk_codec_get_cx_data(enc.ctx(), &it);
    // The end of the data is an empty packet and not a null pointer, so code that fetches in a
    // loop has to stop on the size.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->data.frame.sz, 0u);
    EXPECT_EQ(again->data.frame.buf, nullptr);
  }
}

// With output partitions each partition is a packet of its own inside the
// chunk, and quality packets stay out: the aggregate is still one frame
// packet with the lowest layer's first packet's partition id and flags.
TEST(Rvk2EncChunks, PartitionsAndQualityPacketsStayInsideOnePacket) {
  Rvk2Encoder enc([](rvk_codec_enc_cfg_t&) {}, RVK_CODEC_USE_OUTPUT_PARTITION | RVK_CODEC_USE_PSNR);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  // Two token partitions and the first partition make three per VP8 frame, so each layer yields
  // several libvpx packets that have to be joined.
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_TOKEN_PARTITIONS, int{VP8_TWO_TOKENPARTITION}), VPX_CODEC_OK);
  rvk_codec_ctx_t dec{};
  ASSERT_EQ(rvk_codec_dec_init(&dec, &rvk2_dx_iface, nullptr, 0), VPX_CODEC_OK);
  Picture pic(640, 480);
  std::vector<uint8_t> out;
  for (int f = 0; f < 3; ++f) {
    PaintMoving(pic.get(), f);
    const rvk_codec_cx_pkt_t* pkt = nullptr;
    ASSERT_EQ(enc.Encode(pic.get(), f, 0, &out, &pkt), VPX_CODEC_OK);
    ASSERT_EQ(pkt->kind, VPX_CODEC_CX_FRAME_PKT);
    // Id 0 and the fragment flag come from the first partition of the lowest layer, although the
    // aggregate holds all the partitions.
    EXPECT_EQ(pkt->data.frame.partition_id, 0);
    EXPECT_TRUE(pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT);
    const auto chunks = SplitChunks(out);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].len + chunks[1].len, out.size());
    // The partitions of each layer lie together as one VP8 frame.
    ASSERT_EQ(rvk_codec_decode(&dec, out.data(), static_cast<uint32_t>(out.size())), VPX_CODEC_OK);
    int pictures = 0;
    vpx_codec_iter_t it = nullptr;
    while (rvk_codec_get_frame(&dec, &it)) ++pictures;
    // A single decode call takes the whole aggregate and yields a picture per layer. It could not
    // do so if the partitions of the two layers were mixed or a quality packet lay between them.
    EXPECT_EQ(pictures, 2);
  }
  rvk_codec_destroy(&dec);
}

// The id in the header is not the layer's position: the layers are numbered 1, 2 and 0 from the
// lowest up. The chunk order, not the id, tells which one is largest.
TEST(Rvk2EncChunks, ThirdLayerCarriesLayerIdZero) {
  Rvk2Encoder enc(
      [](rvk_codec_enc_cfg_t& c) { c.g_w = 1280, c.g_h = 720, c.ss_number_layers = 3, c.rc_target_bitrate = 1500; });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(1280, 720);
  std::vector<uint8_t> out;
  for (int f = 0; f < 2; ++f) {
    PaintMoving(pic.get(), f);
    ASSERT_EQ(enc.Encode(pic.get(), f, 0, &out), VPX_CODEC_OK);
    const auto chunks = SplitChunks(out);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].layer_id(), 1);
    EXPECT_EQ(chunks[1].layer_id(), 2);
    EXPECT_EQ(chunks[2].layer_id(), 0);
    EXPECT_EQ(chunks[2].b0 & 0x40, 0);
    // With id 0 only the key bit is left, so the byte is 0x04 on the first frame and 0 on the
    // next.
    EXPECT_EQ(chunks[2].b0, f == 0 ? 0x04 : 0x00);
    EXPECT_EQ(chunks[0].len + chunks[1].len + chunks[2].len, out.size());
    if (f == 0) {
      EXPECT_EQ(Vp8KeySize(chunks[2].payload, chunks[2].payload_size), std::pair(1280u, 720u));
    }
  }
}

// ---- frame flags ----

// libvpx's multi-resolution encode call hands its own flags to every level;
// with 0 there, each level codes with the flags that VP8E_SET_FRAME_FLAGS left
// on it. The encoder relies on this to give every layer its own flags.
TEST(Rvk2EncFlags, LibvpxCodesEachLevelWithItsOwnFrameFlags) {
  // In libvpx's multi-resolution mode level 0 is the largest, the reverse of the chunk order used
  // by the encoder under test.
  constexpr int kLevels = 2;
  vpx_codec_ctx_t enc[kLevels];
  vpx_codec_enc_cfg_t cfg[kLevels];
  // Downsampling factors as fractions: 2/1 halves each side from one level to the next, matching
  // the 320x240 and 160x120 set below.
  vpx_rational_t dsf[kLevels] = {{2, 1}, {2, 1}};
  vpx_codec_ctx_t dec[kLevels];
  Picture hi(320, 240), lo(160, 120);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg[i], 0), VPX_CODEC_OK);
    cfg[i].g_w = 320 >> i;
    cfg[i].g_h = 240 >> i;
    // With no lag every encode call gives its packet at once, so the flags set before a call can
    // be compared with that call's output.
    cfg[i].g_lag_in_frames = 0;
    cfg[i].rc_target_bitrate = 200;
  }
  ASSERT_EQ(vpx_codec_enc_init_multi(enc, vpx_codec_vp8_cx(), cfg, kLevels, 0, dsf), VPX_CODEC_OK);
  for (auto& d : dec) ASSERT_EQ(vpx_codec_dec_init(&d, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
  constexpr int kNoUpdates = VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
  // Per frame: flags of the high level, flags of the low level, and the
  // decoders' key-frame and reference-update answers that must follow.
  constexpr int kNoRefs = VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF;
  // One frame's input and expected result. The update answers are bit sets with 1 for the last
  // frame, 2 for golden and 4 for altref, so a key frame gives 7 and a plain inter frame here
  // gives 1.
  struct Step {
    int hi_flags, lo_flags;
    bool hi_key, lo_key;
    int hi_upd, lo_upd;
    // Only the last-frame bit is compared. On the frame with kNoRefs it must be 0 although the
    // frame is no key frame, because an inter frame may consist of intra macroblocks alone.
    int hi_used;  // -1: not checked
  };
  const Step steps[] = {
      {0, 0, true, true, 7, 7, 0},
      {0, 0, false, false, 1, 1, -1},
      {0, VPX_EFLAG_FORCE_KF, false, true, 1, 7, -1},
      {VPX_EFLAG_FORCE_KF, 0, true, false, 7, 1, 0},
      {kNoUpdates, 0, false, false, 0, 1, -1},
      {0, kNoUpdates, false, false, 1, 0, -1},
      {0, 0, false, false, 1, 1, -1},  // the flags held for one frame only
      {kNoRefs, 0, false, false, 1, 1, 0},
      {0, 0, false, false, 1, 1, VP8_LAST_FRAME},  // and the references come back
  };
  for (size_t f = 0; f < std::size(steps); ++f) {
    SCOPED_TRACE(f);
    const Step& s = steps[f];
    PaintMoving(hi.get(), static_cast<int>(f));
    PaintMoving(lo.get(), static_cast<int>(f));
    // Copies only the image descriptors; the sample planes still belong to hi and lo.
    vpx_image_t imgs[kLevels] = {*hi.get(), *lo.get()};
    ASSERT_EQ(vpx_codec_control(&enc[0], VP8E_SET_FRAME_FLAGS, s.hi_flags), VPX_CODEC_OK);
    ASSERT_EQ(vpx_codec_control(&enc[1], VP8E_SET_FRAME_FLAGS, s.lo_flags), VPX_CODEC_OK);
    // One call on the first context codes all levels. The 0 in the flags place is the point of the
    // test, and the packets are then fetched from each context separately.
    ASSERT_EQ(vpx_codec_encode(enc, imgs, static_cast<int64_t>(f), 1, 0, VPX_DL_REALTIME), VPX_CODEC_OK);
    for (int i = 0; i < kLevels; ++i) {
      vpx_codec_iter_t it = nullptr;
      const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc[i], &it);
      ASSERT_NE(pkt, nullptr);
      EXPECT_EQ((pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0, i == 0 ? s.hi_key : s.lo_key);
      // Each level has its own decoder, which must see every frame in order: the reference answers
      // below describe the frame it decoded last.
      ASSERT_EQ(vpx_codec_decode(&dec[i], static_cast<const uint8_t*>(pkt->data.frame.buf),
                                 static_cast<unsigned>(pkt->data.frame.sz), nullptr, 0),
                VPX_CODEC_OK);
      int upd = -1;
      ASSERT_EQ(vpx_codec_control(&dec[i], VP8D_GET_LAST_REF_UPDATES, &upd), VPX_CODEC_OK);
      EXPECT_EQ(upd, i == 0 ? s.hi_upd : s.lo_upd);
      int used = -1;
      ASSERT_EQ(vpx_codec_control(&dec[i], VP8D_GET_LAST_REF_USED, &used), VPX_CODEC_OK);
      if (i == 0 && s.hi_used >= 0) {
        EXPECT_EQ(used & VP8_LAST_FRAME, s.hi_used);
      }
    }
  }
  for (int i = 0; i < kLevels; ++i) {
    vpx_codec_destroy(&enc[i]);
    vpx_codec_destroy(&dec[i]);
  }
}

// Key frames of the layers in a run of frames.
std::vector<std::string> KeyPattern(Rvk2Encoder& enc, int frames, const std::function<void(int)>& before,
                                    const std::function<vpx_enc_frame_flags_t(int)>& flags) {
  // Returns one string per frame with a letter per chunk, lowest layer first, so "PK" means that
  // only the second layer coded a key frame. The before callback runs ahead of each encode, which
  // lets it leave per-layer flags for that frame.
  Picture pic(640, 480);
  std::vector<std::string> keys;
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    before(f);
    PaintMoving(pic.get(), f);
    // The fatal ASSERT macros work only in functions that return nothing, so a failure here is
    // recorded and the run goes on.
    EXPECT_EQ(enc.Encode(pic.get(), f, flags(f), &out), VPX_CODEC_OK);
    std::string k;
    for (const auto& c : SplitChunks(out)) k += c.key() ? "K" : "P";
    keys.push_back(k);
  }
  return keys;
}

TEST(Rvk2EncFlags, KeyFrameRequestsReachTheLayers) {
  const auto none = [](int) {};
  const auto no_flags = [](int) -> vpx_enc_frame_flags_t { return 0; };
  {
    // The caller's request reaches every layer.
    Rvk2Encoder enc;
    const auto keys =
        KeyPattern(enc, 4, none, [](int f) -> vpx_enc_frame_flags_t { return f == 2 ? VPX_EFLAG_FORCE_KF : 0; });
    EXPECT_EQ(keys, (std::vector<std::string>{"KK", "PP", "KK", "PP"}));
  }
  {
    // A request left on layer 1 passes on to layer 2; one left on layer 2
    // stays there.
    Rvk2Encoder enc;
    const auto keys = KeyPattern(
        enc, 4,
        [&](int f) {
          if (f == 1) {
            EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_FRAME_FLAGS, VPX_EFLAG_FORCE_KF, 1), 0);
          }
          if (f == 3) {
            EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_FRAME_FLAGS, VPX_EFLAG_FORCE_KF, 2), 0);
          }
        },
        no_flags);
    // Frame 1 shows the request on layer 1 reaching both layers, frame 2 that it lasted for one
    // frame only, and frame 3 that a request on layer 2 leaves layer 1 alone.
    EXPECT_EQ(keys, (std::vector<std::string>{"KK", "KK", "PP", "PK"}));
  }
  {
    // A fixed key-frame interval on layer 1, passed on to layer 2.
    Rvk2Encoder enc([](rvk_codec_enc_cfg_t& c) { c.kf_min_dist = c.kf_max_dist = 3; });
    // With an interval of 3 the key frames fall on frames 0, 3 and 6.
    const auto keys = KeyPattern(enc, 7, none, no_flags);
    EXPECT_EQ(keys, (std::vector<std::string>{"KK", "PP", "PP", "KK", "PP", "PP", "KK"}));
  }
}

// Forbidding and forcing an update of the same buffer contradict each other. The first, valid
// frame matters: it leaves a packet that a refused call could wrongly hand out again.
TEST(Rvk2EncFlags, ConflictingFlagsEncodeNothing) {
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(640, 480);
  PaintMoving(pic.get(), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(enc.Encode(pic.get(), 0, 0, &out), VPX_CODEC_OK);
  ASSERT_FALSE(out.empty());
  for (vpx_enc_frame_flags_t bad :
       {VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_FORCE_GF, VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_FORCE_ARF}) {
    EXPECT_EQ(enc.Encode(pic.get(), 1, bad, &out), VPX_CODEC_INVALID_PARAM);
    EXPECT_STREQ(enc.detail(), "Conflicting flags.");
    EXPECT_TRUE(out.empty());
  }
  // Through the per-layer control as well; the next call codes again.
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_FRAME_FLAGS, int{VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_FORCE_GF}, 2),
            VPX_CODEC_INVALID_PARAM);
  // The control reports the conflict, yet the flags still make the next encode fail, even with 0
  // as its own flags. That failed call uses them up, and the one after it codes both layers.
  EXPECT_EQ(enc.Encode(pic.get(), 2, 0, &out), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(enc.Encode(pic.get(), 3, 0, &out), VPX_CODEC_OK);
  EXPECT_EQ(SplitChunks(out).size(), 2u);
}

// ---- state ----

// A call that codes nothing empties the packet list first, so the previous
// frame is never fetched twice.
TEST(Rvk2EncState, ZeroBitrateEmptiesThePacketList) {
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(640, 480);
  PaintMoving(pic.get(), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(enc.Encode(pic.get(), 0, 0, &out), VPX_CODEC_OK);
  ASSERT_FALSE(out.empty());
  // The context's configuration is the encoder's own copy.
  auto* cfg = const_cast<rvk_codec_enc_cfg_t*>(enc.ctx()->vpx.config.enc);
  // Guards the write below: it must change the copy the encoder works with and not the one held by
  // the test's helper.
  ASSERT_NE(cfg, &enc.cfg());
  cfg->rc_target_bitrate = 0;
  // A bitrate of zero is no error; the call returns OK and simply has nothing to fetch.
  EXPECT_EQ(enc.Encode(pic.get(), 1, 0, &out), VPX_CODEC_OK);
  EXPECT_TRUE(out.empty());
}

TEST(Rvk2EncState, ConfigurationChangesAreCheckedButNotApplied) {
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  rvk_codec_enc_cfg_t next = enc.cfg();
  next.rc_target_bitrate = 999;
  EXPECT_EQ(rvk_codec_enc_config_set(enc.ctx(), &next), VPX_CODEC_OK);
  // The new value of 999 passed the check, but the encoder goes on with the 256 it was opened
  // with.
  EXPECT_EQ(enc.ctx()->vpx.config.enc->rc_target_bitrate, 256u);
  next.g_w = 320;
  EXPECT_EQ(rvk_codec_enc_config_set(enc.ctx(), &next), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(enc.detail(), "Cannot change width or height after initialization");
  // Starts over from the opened configuration, since the changed width would otherwise fail first
  // and hide the lag check.
  next = enc.cfg();
  next.g_lag_in_frames = 1;
  EXPECT_EQ(rvk_codec_enc_config_set(enc.ctx(), &next), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(enc.detail(), "Cannot increase lag_in_frames");
  EXPECT_EQ(rvk_codec_enc_config_set(enc.ctx(), nullptr), VPX_CODEC_INVALID_PARAM);
  // A zeroed context that was never opened gives the general error and not the one for bad
  // parameters.
  rvk_codec_ctx_t closed{};
  EXPECT_EQ(rvk_codec_enc_config_set(&closed, &next), VPX_CODEC_ERROR);
}

TEST(Rvk2EncState, QuantizerOfTheTopLayer) {
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  int q = -1, q64 = -1;
  // The null target is refused before any frame is coded, and the typed null keeps the argument a
  // pointer to int, as the control expects.
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_GET_LAST_QUANTIZER, static_cast<int*>(nullptr)), VPX_CODEC_INVALID_PARAM);
  Picture pic(640, 480);
  std::vector<uint8_t> out;
  for (int f = 0; f < 3; ++f) {
    PaintMoving(pic.get(), f);
    ASSERT_EQ(enc.Encode(pic.get(), f, 0, &out), VPX_CODEC_OK);
  }
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_GET_LAST_QUANTIZER, &q), VPX_CODEC_OK);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_GET_LAST_QUANTIZER_64, &q64), VPX_CODEC_OK);
  EXPECT_GE(q64, 4);
  EXPECT_LE(q64, 63);
  // Both values describe the same frame on two scales: 0..63 as in the configuration and 0..127 as
  // in the bitstream. The mapping never goes below its input and ends with 63 -> 127.
  EXPECT_GE(q, q64);  // the coded index runs 0..127
  EXPECT_LE(q, 127);
}

// ---- controls and input ----

TEST(Rvk2EncControls, PerLayerControlsNameALayer) {
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture ref_pic(320, 240);
  vpx_ref_frame_t ref{};
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *ref_pic.get();
  vpx_scaling_mode_t mode{VP8E_NORMAL, VP8E_NORMAL};
  // A map of 15 rows and 20 columns without data. The counts are still compared with the layer, as
  // the calls further down show.
  vpx_active_map_t amap{nullptr, 15, 20};
  // Layers are numbered from 1, so with two layers 0, 3 and -1 are just outside or invalid, and
  // every per-layer control has to refuse them.
  for (int layer : {0, 3, -1}) {
    SCOPED_TRACE(layer);
    EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8_SET_REFERENCE, &ref, layer), VPX_CODEC_INVALID_PARAM);
    EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8_COPY_REFERENCE, &ref, layer), VPX_CODEC_INVALID_PARAM);
    EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_ACTIVEMAP, &amap, layer), VPX_CODEC_INVALID_PARAM);
    EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_SCALEMODE, &mode, layer), VPX_CODEC_INVALID_PARAM);
    EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_FRAME_FLAGS, 0, layer), VPX_CODEC_INVALID_PARAM);
  }
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8_SET_REFERENCE, static_cast<vpx_ref_frame_t*>(nullptr), 1),
            VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_ROI_MAP, static_cast<vpx_roi_map_t*>(nullptr), 1),
            VPX_CODEC_INVALID_PARAM);
  // Layer 1 is 320x240: 15 x 20 macroblocks; layer 2 has other counts.
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_ACTIVEMAP, &amap, 1), VPX_CODEC_OK);
  // Layer 2 is 640x480, which makes 30 rows and 40 columns of macroblocks, so the same map does
  // not fit.
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_ACTIVEMAP, &amap, 2), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_SCALEMODE, &mode, 2), VPX_CODEC_OK);
  vpx_scaling_mode_t bad{static_cast<VPX_SCALING_MODE>(4), VP8E_NORMAL};
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_SCALEMODE, &bad, 2), VPX_CODEC_INVALID_PARAM);
  // These three controls are not supported at all, which gives a different code from a supported
  // control with a bad argument.
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8_SET_POSTPROC, nullptr), VPX_CODEC_INCAPABLE);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_TEMPORAL_LAYER_ID, 0), VPX_CODEC_INCAPABLE);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), RVKE_SET_TARGET_BITRATE, 500u), VPX_CODEC_INCAPABLE);

  // A reference picture has the size of the layer's buffers; another size is refused.
  Picture wrong(320, 192);
  // 192 is a multiple of 16 like 240, so the refusal comes from the differing height and not from
  // alignment.
  vpx_ref_frame_t bad_ref{};
  bad_ref.frame_type = VP8_LAST_FRAME;
  bad_ref.img = *wrong.get();
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8_COPY_REFERENCE, &bad_ref, 1), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(enc.detail(), "Incorrect buffer dimensions");
}

// The encoder's reference of layer 1 after a frame is the picture that a
// decoder of that layer's frames shows; set-reference writes it back.
TEST(Rvk2EncControls, ReferencesOfALayer) {
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(640, 480);
  std::vector<uint8_t> out;
  vpx_codec_ctx_t dec;
  ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
  std::vector<uint8_t> shown;
  for (int f = 0; f < 3; ++f) {
    PaintMoving(pic.get(), f);
    ASSERT_EQ(enc.Encode(pic.get(), f, 0, &out), VPX_CODEC_OK);
    const auto chunks = SplitChunks(out);
    ASSERT_EQ(chunks.size(), 2u);
    // Only the chunks of layer 1 go in, and all of them in order, since each inter frame builds on
    // the one before.
    ASSERT_EQ(vpx_codec_decode(&dec, chunks[0].payload, chunks[0].payload_size, nullptr, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&dec, &it);
    ASSERT_NE(img, nullptr);
    // Keeps the newest picture only; after the loop it is the one the encoder should hold as its
    // last frame.
    shown.clear();
    AppendI420(img, &shown);
  }
  Picture ref_pic(320, 240);
  vpx_ref_frame_t ref{};
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *ref_pic.get();
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);
  std::vector<uint8_t> last;
  AppendI420(&ref.img, &last);
  // The comparison is exact: a VP8 decoder rebuilds the same samples as the encoder, and without
  // flags each frame here updates the last-frame buffer.
  EXPECT_EQ(last, shown);
  // A picture with padded rows (as any aligned allocation has) gets the same
  // samples and nothing is written outside it: libvpx would take the padding
  // for a border and extend the copy in front of the picture.
  vpx_image_t* padded = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 320, 240, 128);
  ASSERT_NE(padded, nullptr);
  // Aligning 320 to 128 gives a stride of 384, so each luma row has 64 bytes of padding. Without
  // padding the case below would test nothing new.
  ASSERT_GT(padded->stride[0], 320);
  ref.img = *padded;
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);
  std::vector<uint8_t> from_padded;
  AppendI420(padded, &from_padded);
  EXPECT_EQ(from_padded, shown);
  vpx_img_free(padded);
  // The freed image's planes were still named by this descriptor, so it has to point at live
  // memory again before the next call.
  ref.img = *ref_pic.get();
  // Another frame type names no buffer: nothing happens.
  ref.frame_type = static_cast<vpx_ref_frame_type_t>(3);
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8_SET_REFERENCE, &ref, 1), VPX_CODEC_OK);
  ref.frame_type = VP8_GOLD_FRAME;
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8_SET_REFERENCE, &ref, 1), VPX_CODEC_OK);
  vpx_codec_destroy(&dec);
}

TEST(Rvk2EncInput, PictureOfAnotherSizeIsScaledForEveryLayer) {
  // The size mismatch is only a log message and not an error, so the capture takes the lowest
  // level to be sure to see it.
  LogCapture log(OSM_LOG_MIN);
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(1280, 720);
  PaintMoving(pic.get(), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(enc.Encode(pic.get(), 0, 0, &out), VPX_CODEC_OK);
  EXPECT_TRUE(log.Has("CODEC.RVK2", "Image size must match encoder init configuration size"));
  const auto chunks = SplitChunks(out);
  ASSERT_EQ(chunks.size(), 2u);
  // The layer sizes come from the configuration, not from the 1280x720 picture that was handed in.
  EXPECT_EQ(Vp8KeySize(chunks[0].payload, chunks[0].payload_size), std::pair(320u, 240u));
  EXPECT_EQ(Vp8KeySize(chunks[1].payload, chunks[1].payload_size), std::pair(640u, 480u));
  // YV12 pictures are taken as well; other formats are refused.
  Picture yv12(640, 480, VPX_IMG_FMT_YV12);
  PaintMoving(yv12.get(), 1);
  EXPECT_EQ(enc.Encode(yv12.get(), 1, 0, &out), VPX_CODEC_OK);
  EXPECT_EQ(SplitChunks(out).size(), 2u);
  Picture i444(640, 480, VPX_IMG_FMT_I444);
  EXPECT_EQ(enc.Encode(i444.get(), 2, 0, &out), VPX_CODEC_INVALID_PARAM);
  EXPECT_STREQ(enc.detail(), "Invalid image format. Only YV12 and I420 images are supported");
  // The refusal also drops the previous frame's packet, so nothing old can be fetched.
  EXPECT_TRUE(out.empty());
}

TEST(Rvk2EncInput, MultiResolutionRecordAndPreview) {
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK2, VP8, 0, 0, &cfg), VPX_CODEC_OK);
  void* mem = nullptr;
  // The caller owns the record it gets here and has to release it with rvk2e_mr_free_mem.
  ASSERT_EQ(rvk2_cx_iface.enc.mr_get_mem_loc(&cfg, &mem), VPX_CODEC_OK);
  ASSERT_NE(mem, nullptr);
  const auto* m = static_cast<const rvk2e_mr_mem_t*>(mem);
  // One entry per 16x16 macroblock of the default size: 640 / 16 = 40 columns and 480 / 16 = 30
  // rows, 1,200 entries in all, each of which must start zeroed.
  EXPECT_EQ(m->mb_cols, 40u);
  EXPECT_EQ(m->mb_rows, 30u);
  for (uint32_t i = 0; i < m->mb_cols * m->mb_rows; ++i)
    for (uint8_t b : m->mb_info[i].info) ASSERT_EQ(b, 0);
  rvk2e_mr_free_mem(mem);
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  // There is no preview picture even on an open encoder, so callers must expect null.
  EXPECT_EQ(rvk2_cx_iface.enc.get_preview(enc.ctx()->vpx.priv), nullptr);
}

}  // namespace

/*
 * Exercises the codec layer from the outside, from table lookup and default configurations through
 * the life of a context to error texts, the key-frame rule and the coded-data list. A type and
 * profile pick a table, rvk_codec_enc_config_default fills a record for the same pair, and an init
 * call joins table, record and context before encode, decode or control can succeed. The context
 * tests share a fixture whose context starts closed and is closed again after each test. Many
 * checks read the context's err field as well as the returned code, because the layer also stores
 * results there.
 */
#include "codecs/rvk_codec.h"

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>

#include <cmath>
#include <cstring>
#include <string>

#include "codecs/rvk1.h"
#include "codecs/rvk2_dec.h"
#include "codecs/rvk2_enc.h"
#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_avc_enc.h"
#include "codecs/rvk3_dec.h"
#include "codecs/rvk3_enc.h"
#include "codecs/rvk3_svc_dec.h"
#include "codecs/rvk3_svc_enc.h"
#include "codecs/tests/rvk3_mf_fakes.h"
#include "runtime/tests/osm_test_log.h"

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

namespace {

// ---- selection and names ----

struct SelectCase {
  int32_t type;
  int32_t profile;
  // Null in a table column means that the lookup must find no table for the pair.
  const rvk_codec_iface_t* cx;
  const rvk_codec_iface_t* dx;
  bool cx_supported;
  bool dx_supported;
};

// Lookup and availability are separate answers, so each row states both. The SVC pairs have tables
// and yet count as unsupported, so a caller that tested the table pointer alone would offer them.
// An odd profile does not matter to RVK2: with 5 it still yields its tables and support.
TEST(RvkCodecSelect, TablesAndAvailabilityByTypeAndProfile) {
  const SelectCase cases[] = {
      {RAW_I420, VP8, nullptr, nullptr, false, false},
      {RVK1, VP8, &rvk1_cx_iface, &rvk1_dx_iface, true, true},
      {RVK1, SVC_HW, &rvk1_cx_iface, &rvk1_dx_iface, true, true},
      {RVK2, 5, &rvk2_cx_iface, &rvk2_dx_iface, true, true},
      {RVK3, VP8, &rvk3_cx_iface, &rvk3_dx_iface, true, true},
      {RVK3, AVC, &rvk3_avc_cx_iface, &rvk3_avc_dx_iface, true, true},  // the platform's H.264 transforms
      {RVK3, SVC_SW, &rvk3_svc_cx_iface, &rvk3_svc_dx_iface, false, false},
      {RVK3, SVC_HW, &rvk3_svc_cx_iface, &rvk3_svc_dx_iface, false, false},
      // Out-of-range profiles select the VP8 tables but are not offered.
      {RVK3, 7, &rvk3_cx_iface, &rvk3_dx_iface, false, false},
      {RVK3, -1, &rvk3_cx_iface, &rvk3_dx_iface, false, false},
      {UNKNOWN, VP8, nullptr, nullptr, false, false},
      {9, VP8, nullptr, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.profile));
    EXPECT_EQ(rvk_codec_get_cx_iface(c.type, c.profile), c.cx);
    EXPECT_EQ(rvk_codec_get_dx_iface(c.type, c.profile), c.dx);
    EXPECT_EQ(rvk_codec_cx_is_supported(c.type, c.profile), c.cx_supported);
    EXPECT_EQ(rvk_codec_dx_is_supported(c.type, c.profile), c.dx_supported);
  }
}

// The H.264 encoder is offered exactly when the platform's encoder transform
// is registered as a hardware encoder; the software decoder always is.
TEST(RvkCodecSelect, AvcEncoderOfferedOnlyWithTheHardwareTransform) {
  // Going back to false after true shows that support follows the current registration and is not
  // remembered from an earlier query.
  const bool cases[] = {false, true, false};
  rvk3test::RegistryScope reg;
  for (const bool hardware : cases) {
    SCOPED_TRACE(hardware ? "hardware" : "not hardware");
    w32::H264TransformSetting setting = w32::H264TransformDefaults();
    setting.hardware = hardware;
    w32::H264TransformsRegister(setting);
    EXPECT_EQ(avc_codec_rvk3_cx_support(), hardware);
    EXPECT_TRUE(avc_codec_rvk3_dx_support());
    EXPECT_EQ(rvk_codec_cx_is_supported(RVK3, AVC), hardware);
    EXPECT_TRUE(rvk_codec_dx_is_supported(RVK3, AVC));
    rvk_codec_ctx_t enc{};
    rvk_codec_enc_cfg_t cfg{};
    // The record must come from the same RVK3 and AVC pair as the table opened below. Otherwise
    // the open would be refused for a mismatch and say nothing about the transform.
    ASSERT_EQ(rvk_codec_enc_config_default(RVK3, AVC, 0, 0, &cfg), VPX_CODEC_OK);
    cfg.g_w = 160;
    cfg.g_h = 120;
    cfg.g_timebase = {1, 90000};
    // The init code is reduced to a yes or no before the comparison, so the check holds whichever
    // error the non-hardware passes give.
    EXPECT_EQ(rvk_codec_enc_init(&enc, &rvk3_avc_cx_iface, &cfg, 0) == VPX_CODEC_OK, hardware);
    // The result is ignored because in the non-hardware passes the open failed and there is
    // nothing to close.
    rvk_codec_destroy(&enc);
    rvk_codec_ctx_t dec{};
    EXPECT_EQ(rvk_codec_dec_init(&dec, &rvk3_avc_dx_iface, nullptr, 0), VPX_CODEC_OK);
    rvk_codec_destroy(&dec);
  }
}

// One expected row per interface table. caps is compared as a whole word, so a capability gained
// or lost by accident fails the row.
struct TableCase {
  const rvk_codec_iface_t* iface;
  const char* name;
  vpx_codec_caps_t caps;
};

// The capability words matter beyond this check, since init flags are tested against them: the AVC
// encoder has just 0x2, and CapabilityChecksAtOpen sees it refuse PSNR and output partitions.
TEST(RvkCodecSelect, TableNamesCapabilitiesAndAbi) {
  const TableCase cases[] = {
      {&rvk1_cx_iface, "WebM Project VP8 Encoder v1.6.1", 0x30002},
      {&rvk1_dx_iface, "WebM Project VP8 Decoder v1.6.1", 0x100001},
      {&rvk2_cx_iface, "OdunaCorp. RVK2 Encoder v1.6.1", 0x30002},
      {&rvk2_dx_iface, "Quarn-Cirra Project RVK2 Decoder v1.6.1", 0x100001},
      {&rvk3_cx_iface, "OdunaCorp RVK3 Encoder v1.6.1", 0x30002},
      {&rvk3_dx_iface, "OdunaCorp. RVK3 Decoder v1.6.1", 0x100001},
      {&rvk3_avc_cx_iface, "OdunaCorp RVK3 AVC Encoder", 0x2},
      {&rvk3_avc_dx_iface, "OdunaCorp RVK3 AVC Decoder", 0x1},
      {&rvk3_svc_cx_iface, "OdunaCorp RVK3 SVC Encoder", 0x2},
      {&rvk3_svc_dx_iface, "OdunaCorp RVK3 SVC Decoder", 0x1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.iface->name, c.name);
    EXPECT_EQ(c.iface->caps, c.caps);
    EXPECT_EQ(c.iface->abi_version, 5);
    // Every encoder carries one default configuration, for usage 0; decoders none.
    if (c.caps & RVK_CODEC_CAP_ENCODER) {
      // Fatal, because the next line reads the first map entry and must not do so on an empty map.
      ASSERT_EQ(c.iface->enc.cfg_map_count, 1);
      EXPECT_EQ(c.iface->enc.cfg_maps[0].usage, 0);
    } else {
      EXPECT_EQ(c.iface->enc.cfg_map_count, 0);
    }
  }
}

// Both functions fall back to a fixed text for values outside their range, negative ones included.
// The ranges differ: 4 is still a named type, with the text UNKNOWN, while as a profile it is
// already past the end.
TEST(RvkCodecSelect, NameTexts) {
  const std::pair<int32_t, const char*> types[] = {{0, "RAW_I420"}, {1, "RVK1"},    {2, "RVK2"},
                                                   {3, "RVK3"},     {4, "UNKNOWN"}, {5, "undef-rvk-codec"},
                                                   {-1, "undef-rvk-codec"}};
  for (const auto& [v, s] : types) EXPECT_STREQ(rvk_codec_to_str(v), s);
  const std::pair<int32_t, const char*> profiles[] = {
      {0, "VP8"}, {1, "AVC"}, {2, "SVC_SW"}, {3, "SVC_HW"}, {4, "undef-rvk-profile"}, {-1, "undef-rvk-profile"}};
  for (const auto& [v, s] : profiles) EXPECT_STREQ(rvk_profile_to_str(v), s);
}

// ---- default configurations ----

TEST(RvkCodecConfig, Rvk2DefaultsLeaveProfileAndModesAlone) {
  rvk_codec_enc_cfg_t cfg;
  // The fill pattern makes a field that the call leaves alone distinguishable from one it sets to
  // zero.
  std::memset(&cfg, 0x5a, sizeof(cfg));
  const auto profile_before = cfg.profile;
  // Profile 5 and the mode arguments 1 and 1 are offered to a type that takes none of them. The
  // profile field keeps its pattern, while both modes come back as 0, so they are written but not
  // from the arguments.
  ASSERT_EQ(rvk_codec_enc_config_default(2, 5, 1, 1, &cfg), VPX_CODEC_OK);
  EXPECT_EQ(cfg.g_w, 640u);
  EXPECT_EQ(cfg.g_h, 480u);
  EXPECT_EQ(cfg.ss_number_layers, 2u);
  EXPECT_EQ(cfg.rc_end_usage, VPX_VBR);
  EXPECT_EQ(cfg.codec, RVK2);
  EXPECT_EQ(cfg.profile, profile_before);
  EXPECT_EQ(cfg.temporal_layering_mode, 0);
  EXPECT_EQ(cfg.spatial_layering_mode, 0u);
  EXPECT_EQ(cfg.g_usage, 0u);
}

TEST(RvkCodecConfig, Rvk3SvcDefaultsTakeProfileAndModes) {
  rvk_codec_enc_cfg_t cfg{};
  // The third argument is the temporal mode and the fourth the spatial mode. They are given as 0
  // and 4 so that swapping the two would show.
  ASSERT_EQ(rvk_codec_enc_config_default(3, 2, 0, 4, &cfg), VPX_CODEC_OK);
  EXPECT_EQ(cfg.rc_end_usage, VPX_CBR);
  EXPECT_EQ(cfg.codec, RVK3);
  EXPECT_EQ(cfg.profile, SVC_SW);
  EXPECT_EQ(cfg.temporal_layering_mode, 0);
  EXPECT_EQ(cfg.spatial_layering_mode, 4u);
  EXPECT_EQ(cfg.g_w, 320u);
  EXPECT_EQ(cfg.g_h, 240u);
  EXPECT_EQ(cfg.ss_number_layers, 1u);
}

// Every default is libvpx's own VP8 default apart from the listed differences.
TEST(RvkCodecConfig, DefaultsAreLibvpxVp8Defaults) {
  // The base comes from the linked libvpx at run time, so the expectations follow the library and
  // the rows list just the fields that RVK changes.
  vpx_codec_enc_cfg_t vp8;
  ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &vp8, 0), VPX_CODEC_OK);
  const struct {
    int32_t type, profile;
    unsigned w, h, ss;
    vpx_rc_mode mode;
  } cases[] = {{1, 0, 320, 240, 1, VPX_VBR}, {2, 0, 640, 480, 2, VPX_VBR}, {3, 0, 320, 240, 1, VPX_CBR},
               {3, 1, 320, 240, 1, VPX_CBR}, {3, 2, 320, 240, 1, VPX_CBR}, {3, 3, 320, 240, 1, VPX_CBR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.profile));
    rvk_codec_enc_cfg_t cfg{};
    ASSERT_EQ(rvk_codec_enc_config_default(c.type, c.profile, 0, 0, &cfg), VPX_CODEC_OK);
    vpx_codec_enc_cfg_t want = vp8;
    want.g_w = c.w;
    want.g_h = c.h;
    want.ss_number_layers = c.ss;
    want.rc_end_usage = c.mode;
    // Compares the whole libvpx base part of the record byte by byte, so a field that drifts from
    // the library's default is caught without being named here. The RVK additions lie outside that
    // part and are checked separately below.
    EXPECT_EQ(std::memcmp(static_cast<const vpx_codec_enc_cfg_t*>(&cfg), &want, sizeof(want)), 0);
    EXPECT_EQ(cfg.frame_skip_enable, 0u);
    EXPECT_EQ(cfg.gf_noboost_onepass_cbr, 0u);
    EXPECT_EQ(cfg.fixed_q, 0);
    EXPECT_EQ(cfg.layer_header, 0u);
    EXPECT_EQ(cfg.reserved, 0u);
  }
}

TEST(RvkCodecConfig, RefusesBadTypeAndMissingRecord) {
  LogCapture cap;
  rvk_codec_enc_cfg_t cfg{};
  // 77 is none of the default widths, so finding it after the loop proves that a refused call did
  // not fill the record.
  cfg.g_w = 77;
  // RAW_I420 and UNKNOWN are named types without an encoder, and 12 is no type at all. The three
  // are refused alike.
  for (int32_t type : {0, 4, 12}) {
    cap.Clear();
    EXPECT_EQ(rvk_codec_enc_config_default(type, 0, 0, 0, &cfg), VPX_CODEC_INVALID_PARAM);
    EXPECT_TRUE(cap.Has("RVK", "Invalid codec type[" + std::to_string(type) + "]"));
  }
  EXPECT_EQ(cfg.g_w, 77u);  // untouched
  EXPECT_EQ(rvk_codec_enc_config_default(1, 0, 0, 0, nullptr), VPX_CODEC_INVALID_PARAM);
}

// ---- open, encode, decode, close ----

class RvkCodecCtx : public ::testing::Test {
 protected:
  // Runs even when a fatal assert leaves a test early, so an open codec is still released. If the
  // test already closed its context, destroy answers an error, which is ignored here.
  void TearDown() override {
    rvk_codec_destroy(&ctx_);
  }
  // Zero-filled, which the layer treats as a closed context.
  rvk_codec_ctx_t ctx_{};
  LogCapture cap_;
};

// The record carries its type and its profile, and the open call checks both against the table.
// Here both sides are RVK3, but the AVC profile belongs to rvk3_avc_cx_iface, so the plain RVK3
// table is refused although the message names just the type.
TEST_F(RvkCodecCtx, EncoderRefusesConfigurationMadeForAnotherTable) {
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK3, AVC, 0, 0, &cfg), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, &rvk3_cx_iface, &cfg, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_TRUE(cap_.Has("RVK", "Invalid parameter[mismatch iface[OdunaCorp RVK3 Encoder v1.6.1] and codec_e[RVK3])"));
  // A refused open must leave the context closed, or the next init and the teardown would work on
  // a half-open one.
  EXPECT_EQ(ctx_.vpx.iface, nullptr);

  // A configuration whose type was set to UNKNOWN opens nothing.
  cfg.codec = UNKNOWN;
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, &rvk1_cx_iface, &cfg, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_TRUE(cap_.Has("RVK", "Invalid parameter[mismatch iface[WebM Project VP8 Encoder v1.6.1] and codec_e[UNKNOWN])"));
  EXPECT_EQ(rvk_codec_enc_init(nullptr, &rvk1_cx_iface, &cfg, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, nullptr, &cfg, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, &rvk1_cx_iface, nullptr, 0), VPX_CODEC_INVALID_PARAM);
}

TEST_F(RvkCodecCtx, CapabilityChecksAtOpen) {
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK3, AVC, 0, 0, &cfg), VPX_CODEC_OK);
  // Record and table match here, so the flag is the one reason left to refuse. The code differs
  // from that of a mismatch: INCAPABLE for a capability the table lacks, INVALID_PARAM for wrong
  // arguments.
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, &rvk3_avc_cx_iface, &cfg, RVK_CODEC_USE_PSNR), VPX_CODEC_INCAPABLE);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INCAPABLE);
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, &rvk3_avc_cx_iface, &cfg, RVK_CODEC_USE_OUTPUT_PARTITION),
            VPX_CODEC_INCAPABLE);

  // No RVK decoder conceals errors or post-processes.
  for (const rvk_codec_iface_t* dx : {&rvk1_dx_iface, &rvk2_dx_iface, &rvk3_dx_iface, &rvk3_avc_dx_iface,
                                      &rvk3_svc_dx_iface}) {
    SCOPED_TRACE(dx->name);
    // The same context is tried again straight after a refusal with no destroy between, which
    // works because a failed open leaves nothing to close.
    EXPECT_EQ(rvk_codec_dec_init(&ctx_, dx, nullptr, RVK_CODEC_USE_ERROR_CONCEALMENT), VPX_CODEC_INCAPABLE);
    EXPECT_EQ(rvk_codec_dec_init(&ctx_, dx, nullptr, RVK_CODEC_USE_POSTPROC), VPX_CODEC_INCAPABLE);
    EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INCAPABLE);
  }
  // Input fragments only where the table says so.
  EXPECT_EQ(rvk_codec_dec_init(&ctx_, &rvk3_avc_dx_iface, nullptr, RVK_CODEC_USE_INPUT_FRAGMENTS),
            VPX_CODEC_INCAPABLE);
  // An encoder table is no decoder.
  EXPECT_EQ(rvk_codec_dec_init(&ctx_, &rvk1_cx_iface, nullptr, 0), VPX_CODEC_INCAPABLE);
  // Missing pointers are told apart from missing capabilities. With no context, the returned code
  // is the sole place for the answer.
  EXPECT_EQ(rvk_codec_dec_init(nullptr, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_dec_init(&ctx_, nullptr, nullptr, 0), VPX_CODEC_INVALID_PARAM);
}

TEST_F(RvkCodecCtx, AbiMismatchAnswers3) {
  // A copy is altered, since the real table is shared with the other tests.
  rvk_codec_iface_t odd = rvk1_dx_iface;
  odd.abi_version = 4;
  EXPECT_EQ(rvk_codec_dec_init(&ctx_, &odd, nullptr, 0), VPX_CODEC_ABI_MISMATCH);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_ABI_MISMATCH);
}

// Availability and opening are independent. The tables open and close normally when they are
// passed in directly, and the support queries still answer false afterwards.
TEST_F(RvkCodecCtx, SvcTablesOpen) {
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK3, SVC_SW, 0, 2, &cfg), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, rvk_codec_get_cx_iface(RVK3, SVC_SW), &cfg, 0), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_destroy(&ctx_), VPX_CODEC_OK);
  ASSERT_EQ(rvk_codec_dec_init(&ctx_, &rvk3_svc_dx_iface, nullptr, 0), VPX_CODEC_OK);
  // The SVC decoder has no control map: every control answers 1.
  EXPECT_EQ(rvk_codec_control(&ctx_, RVK_FLUSH), VPX_CODEC_ERROR);
  // A second id, this time with arguments, gets the same plain error. Compare ControlResults,
  // where a table that has a map answers INCAPABLE for an id the map lacks.
  EXPECT_EQ(rvk_codec_control(&ctx_, RVKD_GET_FRAME_CORRUPTED, nullptr, 0), VPX_CODEC_ERROR);
  EXPECT_EQ(rvk_codec_destroy(&ctx_), VPX_CODEC_OK);
  // Both still count as unavailable to the call engine.
  for (int32_t profile : {SVC_SW, SVC_HW}) {
    EXPECT_FALSE(rvk_codec_cx_is_supported(RVK3, profile));
    EXPECT_FALSE(rvk_codec_dx_is_supported(RVK3, profile));
  }
}

// Destroy separates three cases: no context gives INVALID_PARAM, a closed one gives ERROR, and an
// open one gives OK and has its pointers cleared.
TEST_F(RvkCodecCtx, DestroyAnswersByState) {
  EXPECT_EQ(rvk_codec_destroy(nullptr), VPX_CODEC_INVALID_PARAM);
  // An unusual code is planted first, so that a destroy which stored its own ERROR would be
  // noticed.
  ctx_.vpx.err = VPX_CODEC_CORRUPT_FRAME;
  EXPECT_EQ(rvk_codec_destroy(&ctx_), VPX_CODEC_ERROR);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_CORRUPT_FRAME);  // a closed context is left unchanged

  ASSERT_EQ(rvk_codec_dec_init(&ctx_, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_OK);
  EXPECT_STREQ(ctx_.vpx.name, "WebM Project VP8 Decoder v1.6.1");
  EXPECT_EQ(rvk_codec_destroy(&ctx_), VPX_CODEC_OK);
  // The cleared fields put the context back into its closed state, so the repeated destroy below
  // answers as it does for one that was not opened.
  EXPECT_EQ(ctx_.vpx.iface, nullptr);
  EXPECT_EQ(ctx_.vpx.priv, nullptr);
  EXPECT_EQ(ctx_.vpx.name, nullptr);
  EXPECT_EQ(rvk_codec_destroy(&ctx_), VPX_CODEC_ERROR);

  // A context may be opened again after it was closed.
  ASSERT_EQ(rvk_codec_dec_init(&ctx_, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_destroy(&ctx_), VPX_CODEC_OK);
}

TEST_F(RvkCodecCtx, DecodeArgumentsAndState) {
  const uint8_t byte = 0;
  EXPECT_EQ(rvk_codec_decode(nullptr, &byte, 1), VPX_CODEC_INVALID_PARAM);
  // Closed context.
  EXPECT_EQ(rvk_codec_decode(&ctx_, &byte, 1), VPX_CODEC_ERROR);
  // The answer is stored even though nothing is open, so a later look at the context still shows
  // the failure.
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_ERROR);

  ASSERT_EQ(rvk_codec_dec_init(&ctx_, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_OK);
  // A pointer with no bytes and, below, a size with no pointer are both refused. Data and size
  // must be given together.
  EXPECT_EQ(rvk_codec_decode(&ctx_, &byte, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INVALID_PARAM);
  // Reset by hand, since the next call expects the same code and the old value would otherwise
  // pass for a fresh one.
  ctx_.vpx.err = VPX_CODEC_OK;
  EXPECT_EQ(rvk_codec_decode(&ctx_, nullptr, 4), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INVALID_PARAM);
  // Garbage is libvpx's to judge; its answer is stored.
  const uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The exact code is left to the library, so the checks ask just for a failure and for the same
  // value in the context.
  vpx_codec_err_t r = rvk_codec_decode(&ctx_, junk, sizeof(junk));
  EXPECT_NE(r, VPX_CODEC_OK);
  EXPECT_EQ(ctx_.vpx.err, r);
  vpx_codec_iter_t it = nullptr;
  // After a failed decode there is no picture to fetch. A missing iterator also ends in null.
  EXPECT_EQ(rvk_codec_get_frame(&ctx_, &it), nullptr);
  EXPECT_EQ(rvk_codec_get_frame(&ctx_, nullptr), nullptr);
}

TEST_F(RvkCodecCtx, EncodeNeedsAnOpenContext) {
  vpx_image_t img{};
  EXPECT_EQ(rvk_codec_encode(nullptr, &img, 0, 1, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_TRUE(HasAssert(cap_, "rvk_codec_encode", "Codec context is invalid."));
  // Without this the message logged for the null context would satisfy the check for the closed
  // one, as both use the same text.
  cap_.Clear();
  EXPECT_EQ(rvk_codec_encode(&ctx_, &img, 0, 1, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_TRUE(HasAssert(cap_, "rvk_codec_encode", "Codec context is invalid."));
  // A decoder context cannot encode.
  ASSERT_EQ(rvk_codec_dec_init(&ctx_, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_OK);
  // The context is open now, so the refusal comes from the table's lack of an encoder, and the
  // code changes from INVALID_PARAM to INCAPABLE.
  EXPECT_EQ(rvk_codec_encode(&ctx_, &img, 0, 1, 0), VPX_CODEC_INCAPABLE);
  vpx_codec_iter_t it = nullptr;
  EXPECT_EQ(rvk_codec_get_cx_data(&ctx_, &it), nullptr);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INCAPABLE);
}

TEST_F(RvkCodecCtx, InitFailureDetailOutlivesPrivateData) {
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK1, 0, 0, 0, &cfg), VPX_CODEC_OK);
  cfg.g_w = 0;  // libvpx refuses it
  EXPECT_EQ(rvk_codec_enc_init(&ctx_, &rvk1_cx_iface, &cfg, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(ctx_.vpx.priv, nullptr);
  EXPECT_EQ(ctx_.vpx.iface, nullptr);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INVALID_PARAM);
  // priv is already null at this point, so the text has to be reachable without the codec's
  // private data. It names the offending field, g_w, which a bare INVALID_PARAM cannot do.
  const char* detail = rvk_codec_error_detail(&ctx_);
  ASSERT_NE(detail, nullptr);
  EXPECT_NE(std::string(detail).find("g_w"), std::string::npos) << detail;
  EXPECT_STREQ(rvk_codec_err_to_string(ctx_.vpx.err), "Invalid parameter");
}

TEST_F(RvkCodecCtx, ControlResults) {
  EXPECT_EQ(rvk_codec_control(nullptr, VP8E_SET_CPUUSED, 4), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(&ctx_, VP8E_SET_CPUUSED, 4), VPX_CODEC_ERROR);  // closed
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_ERROR);

  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK1, 0, 0, 0, &cfg), VPX_CODEC_OK);
  ASSERT_EQ(rvk_codec_enc_init(&ctx_, &rvk1_cx_iface, &cfg, 0), VPX_CODEC_OK);
  // Id 0 is treated as a bad argument, not as an unknown control, hence INVALID_PARAM here and
  // INCAPABLE for the ids in the loop below.
  EXPECT_EQ(rvk_codec_control(&ctx_, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INVALID_PARAM);
  // Success overwrites the stored INVALID_PARAM with OK, so err describes the latest control and
  // not the first failure. Negative speeds are within libvpx's range for VP8.
  EXPECT_EQ(rvk_codec_control(&ctx_, VP8E_SET_CPUUSED, -8), VPX_CODEC_OK);
  EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_OK);
  // Own ids outside the RVK1 set, 0x80a in no map, post-processing.
  for (int32_t id : std::initializer_list<int32_t>{RVKE_SET_SVC_TARGET_BITRATE, 0x80a, RVKE_SET_TARGET_BITRATE,
                                                   VP8_SET_POSTPROC}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(rvk_codec_control(&ctx_, id, 0), VPX_CODEC_INCAPABLE);
    EXPECT_EQ(ctx_.vpx.err, VPX_CODEC_INCAPABLE);
  }
  // libvpx's own answer comes back unchanged (a null map pointer).
  EXPECT_EQ(rvk_codec_control(&ctx_, VP8E_SET_ROI_MAP, static_cast<void*>(nullptr)), VPX_CODEC_INVALID_PARAM);
}

TEST(RvkCodecErrors, TextsOfEveryCode) {
  const char* texts[] = {"Success",
                         "Unspecified internal error",
                         "Memory allocation error",
                         "ABI version mismatch",
                         "Codec does not implement requested capability",
                         "Bitstream not supported by this decoder",
                         "Bitstream required feature not supported by this decoder",
                         "Corrupt frame detected",
                         "Invalid parameter",
                         "End of iterated list"};
  // The array index is the numeric code, so the order of the texts must follow vpx_codec_err_t: 3
  // gives the ABI text and 8 gives "Invalid parameter". A reordered list would mislabel errors and
  // still compile.
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(rvk_codec_err_to_string(static_cast<vpx_codec_err_t>(i)), texts[i]);
  EXPECT_STREQ(rvk_codec_err_to_string(RVK_CODEC_NO_OUTPUT), "No output this time");
  EXPECT_EQ(rvk_codec_error_detail(nullptr), nullptr);
  rvk_codec_ctx_t ctx{};
  // A zeroed context has no failure to explain, so its detail is null, and callers must be ready
  // for that.
  EXPECT_EQ(rvk_codec_error_detail(&ctx), nullptr);
}

#if defined(__i386__) || defined(__x86_64__)
// libvpx switches the x87 unit to double precision while it encodes. The caller's setting has to
// be back afterwards, or later long double arithmetic on the same thread would silently lose
// digits.
TEST_F(RvkCodecCtx, EncodeRestoresCallersPrecisionControl) {
  rvk_codec_enc_cfg_t cfg{};
  ASSERT_EQ(rvk_codec_enc_config_default(RVK1, 0, 0, 0, &cfg), VPX_CODEC_OK);
  cfg.g_w = 32;
  cfg.g_h = 32;
  ASSERT_EQ(rvk_codec_enc_init(&ctx_, &rvk1_cx_iface, &cfg, 0), VPX_CODEC_OK);
  vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 32, 32, 16);
  ASSERT_NE(img, nullptr);
  // One fill covers the three planes: 32 * 32 luma bytes and two chroma planes of 16 * 16 make
  // 1536, and at this size and alignment the rows have no padding.
  std::memset(img->img_data, 90, 32 * 32 * 3 / 2);
  fpu_control_t before, after;
  _FPU_GETCW(before);
  // _FPU_EXTENDED sets both bits of the precision field. The field is cleared and then filled, and
  // the other control bits stay as the caller had them.
  fpu_control_t extended = static_cast<fpu_control_t>((before & ~_FPU_EXTENDED) | _FPU_EXTENDED);
  _FPU_SETCW(extended);
  EXPECT_EQ(rvk_codec_encode(&ctx_, img, 0, 1, 0), VPX_CODEC_OK);
  _FPU_GETCW(after);
  // The old word goes back before the comparison, so the tests that follow do not inherit the
  // forced mode.
  _FPU_SETCW(before);
  EXPECT_EQ(after, extended);
  vpx_img_free(img);
}
#endif

// ---- key-frame rule ----

struct PeiCase {
  int32_t type, profile, tid, sid;
  bool key;
};

// Several rows form near pairs in which one input flips the answer. For RVK1 at sid 0, tid 6 needs
// a key frame and tid 2 does not; for SVC_HW at tid 1, sid 1 needs one and sid 2 does not.
TEST(RvkCodecPei, KeyFrameRule) {
  const PeiCase cases[] = {
      {RVK2, 9, 1, 5, true},       {RVK1, VP8, 0, 3, true},      {RVK1, VP8, 6, 0, true},
      {RVK1, VP8, 2, 0, false},    {RVK3, VP8, 2, 6, false},     {RVK3, AVC, -1, 0, false},
      {RVK3, AVC, 1, 0, true},     {RVK3, 7, 6, 0, true},        {RVK3, SVC_SW, 2, 6, true},
      {RVK3, SVC_SW, 6, 3, true},  {RVK3, SVC_HW, 1, 1, true},   {RVK3, SVC_HW, 1, 2, false},
      {RVK3, SVC_SW, 0, 0, false}, {RVK3, SVC_SW, 2, 1, false},  {RAW_I420, VP8, 1, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.profile) + " tid " + std::to_string(c.tid) +
                 " sid " + std::to_string(c.sid));
    EXPECT_EQ(rvk_codec_pei_needs_keyframe(c.type, c.profile, c.tid, c.sid), c.key);
  }
}

// ---- coded-data list ----

TEST(RvkCxdataList, BackPushesUntilFullThenWrapsAfterPop) {
  LogCapture cap;
  rvk_cxdata_list_t list{};
  // Just the addresses are used, so the values are left unset. Eleven is one more than the list
  // holds, which leaves a pointer for the refused push.
  int items[11];
  // A push answers with the pointer it stored, or null when the list is full, so the result alone
  // tells the caller whether the item was taken.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rvk_cxdata_list_push_back(&list, &items[i]), &items[i]);
  EXPECT_EQ(rvk_cxdata_list_push_back(&list, &items[10]), nullptr);
  EXPECT_TRUE(cap.Has("RVK", "This list is full. cnt: 10"));
  EXPECT_EQ(rvk_cxdata_list_push_front(&list, &items[10]), nullptr);
  EXPECT_EQ(list.cnt, 10);

  // Head moves on to slot 1, and slot 0 becomes free for the next push at the back.
  EXPECT_EQ(rvk_cxdata_list_pop_front(&list), &items[0]);
  EXPECT_EQ(rvk_cxdata_list_push_back(&list, &items[10]), &items[10]);
  EXPECT_EQ(list.tail, 0);  // wrapped into the slot the pop freed
  EXPECT_EQ(list.items[0], &items[10]);
  // Taking the newest item back moves tail from 0 to 9, the same wrap in the other direction.
  EXPECT_EQ(rvk_cxdata_list_pop_back(&list), &items[10]);
  EXPECT_EQ(list.tail, 9);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(rvk_cxdata_list_pop_front(&list), &items[i]);
  EXPECT_EQ(rvk_cxdata_list_pop_front(&list), nullptr);
  EXPECT_EQ(rvk_cxdata_list_pop_back(&list), nullptr);
}

TEST(RvkCxdataList, FrontPushes) {
  rvk_cxdata_list_t list{};
  int a, b, c;
  // On an empty list a front push uses slot 0 and does not step head back first.
  EXPECT_EQ(rvk_cxdata_list_push_front(&list, &a), &a);
  EXPECT_EQ(list.head, 0);
  EXPECT_EQ(rvk_cxdata_list_pop_front(&list), &a);
  EXPECT_EQ(rvk_cxdata_list_pop_front(&list), nullptr);

  // An emptied list restarts at slot 0; front pushes move head back, wrapping.
  EXPECT_EQ(rvk_cxdata_list_push_back(&list, &a), &a);
  EXPECT_EQ(list.head, 0);
  // Head goes from 0 to 9 for b and then to 8 for c, so the order from the front is c, b, a. One
  // pop at the front and two at the back therefore yield c, a, b.
  EXPECT_EQ(rvk_cxdata_list_push_front(&list, &b), &b);
  EXPECT_EQ(list.head, 9);
  EXPECT_EQ(rvk_cxdata_list_push_front(&list, &c), &c);
  EXPECT_EQ(rvk_cxdata_list_pop_front(&list), &c);
  EXPECT_EQ(rvk_cxdata_list_pop_back(&list), &a);
  EXPECT_EQ(rvk_cxdata_list_pop_back(&list), &b);
  EXPECT_EQ(list.cnt, 0);
}

}  // namespace

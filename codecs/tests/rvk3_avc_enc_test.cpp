#include "codecs/rvk3_avc_enc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/rvk3_avc_enc_int.h"
#include "codecs/tests/rvk3_mf_fakes.h"
#include "codecs/tests/rvk_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using namespace rvk3test;

// A moving picture: a gradient that drifts with the frame number.
std::vector<uint8_t> Picture(unsigned w, unsigned h, unsigned f) {
  std::vector<uint8_t> v(w * h * 3 / 2);
  for (unsigned r = 0; r < h; ++r)
    for (unsigned c = 0; c < w; ++c) v[r * w + c] = static_cast<uint8_t>((c + 3 * f) ^ (r + f));
  for (size_t i = w * h; i < v.size(); ++i) v[i] = static_cast<uint8_t>(128 + ((i / 32 + f) & 15));
  return v;
}

class AvcEnc : public ::testing::Test {
 protected:
  void TearDown() override { rvk_codec_destroy(&ctx_); }

  rvk_codec_enc_cfg_t Config(unsigned w = 640, unsigned h = 480) {
    rvk_codec_enc_cfg_t cfg{};
    EXPECT_EQ(rvk_codec_enc_config_default(RVK3, AVC, 0, 0, &cfg), VPX_CODEC_OK);
    cfg.g_w = w;
    cfg.g_h = h;
    cfg.g_timebase = {1, 90000};
    cfg.rc_target_bitrate = 800;
    return cfg;
  }
  vpx_codec_err_t Open(const rvk_codec_enc_cfg_t& cfg) {
    cfg_ = cfg;
    return rvk_codec_enc_init(&ctx_, &rvk3_avc_cx_iface, &cfg_, 0);
  }
  rvk3e_avc_priv_t* Priv() { return reinterpret_cast<rvk3e_avc_priv_t*>(ctx_.vpx.priv); }

  // Encodes one picture and appends the packets' data; returns the result.
  vpx_codec_err_t Encode(unsigned f, int64_t pts, uint32_t duration, vpx_enc_frame_flags_t flags = 0) {
    std::vector<uint8_t> pic = Picture(cfg_.g_w, cfg_.g_h, f);
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, cfg_.g_w, cfg_.g_h, 1, pic.data());
    vpx_codec_err_t res = rvk_codec_encode(&ctx_, &img, pts, duration, flags);
    vpx_codec_iter_t iter = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx_, &iter)) {
      EXPECT_EQ(pkt->kind, VPX_CODEC_CUSTOM_PKT);
      const rvk_codec_frame_pkt_t& f = pkt->data.rvk;
      const auto* p = static_cast<const uint8_t*>(f.buf);
      stream_.insert(stream_.end(), p, p + f.sz);
      pkts_.push_back(f);
      units_.emplace_back(p, p + f.sz);
    }
    return res;
  }

  UINT32 Property(const GUID& api) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(Priv()->codec_api->GetValue(&api, &v), S_OK);
    return v.ulVal;
  }

  LogCapture cap_;
  RegistryScope reg_;
  rvk_codec_ctx_t ctx_{};
  rvk_codec_enc_cfg_t cfg_{};
  std::vector<uint8_t> stream_;
  std::vector<rvk_codec_frame_pkt_t> pkts_;
  std::vector<std::vector<uint8_t>> units_;
};

std::string Probe(const std::string& file) {
  return RunTool("ffprobe -v error -show_entries stream=codec_name,profile,level,width,height -of "
                 "default=noprint_wrappers=1 '" + file + "'")
      .out;
}

TEST_F(AvcEnc, ProfilesThroughFfprobeAndFfmpeg) {
  if (!HaveTool("ffprobe") || !HaveTool("ffmpeg") || !HaveTool("python3")) GTEST_SKIP() << "ffmpeg tools missing";
  const std::pair<unsigned, const char*> profiles[] = {{0, "Constrained Baseline"}, {1, "Main"}, {2, "High"}};
  for (const auto& [profile, name] : profiles) {
    SCOPED_TRACE(name);
    rvk_codec_destroy(&ctx_);
    stream_.clear();
    pkts_.clear();
    units_.clear();
    rvk_codec_enc_cfg_t cfg = Config();
    cfg.g_profile = profile;
    ASSERT_EQ(Open(cfg), VPX_CODEC_OK);
    const unsigned kFrames = 12;
    for (unsigned f = 0; f < kFrames; ++f) {
      vpx_codec_err_t res = Encode(f, f * 4500, 4500, f == 6 ? VPX_EFLAG_FORCE_KF : 0);
      // The asynchronous transform hands out each frame on the next call.
      EXPECT_EQ(res, f == 0 ? RVK_CODEC_NO_OUTPUT : VPX_CODEC_OK);
    }
    ASSERT_EQ(pkts_.size(), kFrames - 1);
    int keys = 0;
    for (size_t i = 0; i < pkts_.size(); ++i) {
      const rvk_codec_frame_pkt_t& p = pkts_[i];
      EXPECT_EQ(p.flags & ~1u, 0x260000u);
      EXPECT_EQ(p.layer_cnt, 1u);
      EXPECT_EQ(p.layers[0].size, p.sz);
      EXPECT_EQ(p.layers[0].independent, 1);
      EXPECT_EQ(p.res_class, 2u);  // VGA
      EXPECT_EQ(p.partition_id, -1);
      EXPECT_EQ(p.pts, static_cast<int64_t>(i * 4500));
      if (p.flags & 1) {
        ++keys;
        // Every IDR unit starts with the SPS and PPS lengths.
        const std::vector<uint8_t>& u = units_[i];
        ASSERT_GT(u.size(), 12u);
        const uint32_t sps = u[0] << 24 | u[1] << 16 | u[2] << 8 | u[3];
        EXPECT_EQ(u[4] & 0x1F, 7);
        const uint8_t* pps = u.data() + 4 + sps;
        EXPECT_EQ(pps[4] & 0x1F, 8);
        const uint32_t pps_len = pps[0] << 24 | pps[1] << 16 | pps[2] << 8 | pps[3];
        EXPECT_EQ(pps[8 + pps_len] & 0x1F, 5);
      }
    }
    EXPECT_EQ(keys, 2);               // the first frame and the requested one
    EXPECT_TRUE(pkts_[6].flags & 1);  // the request forces that frame only
    EXPECT_FALSE(pkts_[7].flags & 1);

    ScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("out.lp"), stream_));
    ASSERT_EQ(RunTool("python3 '" RVK_TEST_DIR "/avc_lp_to_annexb.py' '" + dir.File("out.lp") + "' '" +
                      dir.File("out.h264") + "'")
                  .status,
              0);
    EXPECT_EQ(Probe(dir.File("out.h264")),
              std::string("codec_name=h264\nprofile=") + name + "\nwidth=640\nheight=480\nlevel=40\n");
    ToolRun dec = RunTool("ffmpeg -v error -i '" + dir.File("out.h264") + "' -f framemd5 - 2>&1");
    EXPECT_EQ(dec.status, 0);
    int frames = 0, errors = 0;
    for (size_t pos = 0; (pos = dec.out.find('\n', pos)) != std::string::npos; ++pos) {}
    for (size_t a = 0, b; (b = dec.out.find('\n', a)) != std::string::npos; a = b + 1) {
      std::string line = dec.out.substr(a, b - a);
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("0,", 0) == 0)
        ++frames;
      else
        ++errors;
    }
    EXPECT_EQ(frames, static_cast<int>(kFrames - 1));
    EXPECT_EQ(errors, 0) << dec.out;
  }
}

TEST_F(AvcEnc, Nv12InputTransform) {
  if (!HaveTool("ffmpeg") || !HaveTool("python3")) GTEST_SKIP() << "ffmpeg missing";
  MftRegistryClear();
  MftRegistryAdd({OwnGuid(kGuidGroupMisc, 500), MFT_CATEGORY_VIDEO_ENCODER,
                  MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT, L"Intel NV12 test encoder",
                  {{MFMediaType_Video, MFVideoFormat_NV12}}, {{MFMediaType_Video, MFVideoFormat_H264}},
                  &CreateH264EncoderTransform});
  ASSERT_EQ(Open(Config(320, 240)), VPX_CODEC_OK);
  EXPECT_EQ(Priv()->input_format, static_cast<uint32_t>(RVK3E_AVC_INPUT_NV12));
  for (unsigned f = 0; f < 5; ++f) Encode(f, f * 3000, 3000);
  ASSERT_EQ(pkts_.size(), 4u);
  ScratchDir dir;
  WriteBytes(dir.File("o.lp"), stream_);
  ASSERT_EQ(RunTool("python3 '" RVK_TEST_DIR "/avc_lp_to_annexb.py' '" + dir.File("o.lp") + "' '" +
                    dir.File("o.h264") + "'")
                .status,
            0);
  ToolRun dec = RunTool("ffmpeg -v error -i '" + dir.File("o.h264") + "' -f null - 2>&1");
  EXPECT_EQ(dec.status, 0);
  EXPECT_EQ(dec.out, "");
}

TEST_F(AvcEnc, BitrateArithmetic) {
  ASSERT_EQ(Open(Config()), VPX_CODEC_OK);
  struct Case {
    uint32_t kbps, fps, mean, max;
  };
  const Case cases[] = {{512, 15, 699050, 734002}, {20000, 20, 10485760, 11010048}, {800, 20, 819200, 860160}};
  for (const Case& c : cases) {
    EXPECT_EQ(_rvk3e_avc_set_targetbr_with_framerate(Priv(), c.kbps, c.fps), VPX_CODEC_OK);
    EXPECT_EQ(Property(CODECAPI_AVEncCommonMeanBitRate), c.mean);
    EXPECT_EQ(Property(CODECAPI_AVEncCommonMaxBitRate), c.max);
  }
  // The control stores the target and uses the current frame rate (20).
  EXPECT_EQ(rvk_codec_control(&ctx_, RVKE_SET_TARGET_BITRATE, 20000u), VPX_CODEC_OK);
  EXPECT_EQ(Priv()->target_kbps, 20000u);
  EXPECT_EQ(Property(CODECAPI_AVEncCommonMeanBitRate), 10485760u);
  EXPECT_EQ(Property(CODECAPI_AVEncCommonMaxBitRate), 11010048u);
  // Properties set at init, in the transform's view.
  EXPECT_EQ(Property(CODECAPI_AVEncCommonRateControlMode), eAVEncCommonRateControlMode_PeakConstrainedVBR);
  EXPECT_EQ(Property(CODECAPI_AVEncVideoMaxNumRefFrame), 1u);
  EXPECT_EQ(Property(CODECAPI_AVLowLatencyMode), 0xFFFFFFFFu);
  IMFMediaType* out = nullptr;
  ASSERT_EQ(Priv()->transform->GetOutputCurrentType(0, &out), S_OK);
  UINT32 v = 0;
  out->GetUINT32(MF_MT_AVG_BITRATE, &v);
  EXPECT_EQ(v, 800u * 1024);
  out->GetUINT32(MF_MT_MPEG2_LEVEL, &v);
  EXPECT_EQ(v, 40u);
  UINT64 rate = 0;
  out->GetUINT64(MF_MT_FRAME_RATE, &rate);
  EXPECT_EQ(rate, PackUint32Pair(20, 1));
  out->Release();
}

TEST_F(AvcEnc, FrameRateEstimateEveryFiveSeconds) {
  ASSERT_EQ(Open(Config(160, 120)), VPX_CODEC_OK);
  // 90 kHz, duration 6000: 15 frames/s; the window closes at 5 s.
  for (unsigned f = 0; f <= 75; ++f) Encode(f, static_cast<int64_t>(f) * 6000, 6000);
  EXPECT_TRUE(cap_.Has("RVK3AVCCX", "Change framerate: 20 >> 15"));
  EXPECT_EQ(Priv()->framerate, 15u);
  EXPECT_EQ(Property(CODECAPI_AVEncCommonMeanBitRate), 800u * 20480 / 15);
  EXPECT_EQ(Priv()->frame_cnt, 0u);  // the window starts again
}

TEST_F(AvcEnc, TimeBases) {
  struct Case {
    int num, den;
    bool ok;
    int64_t timescale;
    uint64_t units;
    bool dividing;
  };
  const Case cases[] = {{1, 90000, true, 90000, 111, false}, {1001, 30000, true, 29, 344827, true},
                        {0, 30, false, 0, 0, false}};
  for (const Case& c : cases) {
    cap_.Clear();
    rvk_codec_enc_cfg_t cfg = Config(160, 120);
    cfg.g_timebase = {c.num, c.den};
    EXPECT_EQ(Open(cfg), c.ok ? VPX_CODEC_OK : VPX_CODEC_ERROR);
    if (c.ok) {
      EXPECT_EQ(Priv()->timescale, c.timescale);
      EXPECT_EQ(Priv()->units_per_tick, c.units);
    } else {
      EXPECT_EQ(ctx_.vpx.priv, nullptr);
      EXPECT_TRUE(cap_.Has("RVK3AVCCX", "Invalid timebase numerator zero."));
    }
    EXPECT_EQ(cap_.Has("RVK3AVCCX", "Dividing error can cause accumulated frame rate error (30000 / 1001) = 29"),
              c.dividing);
    rvk_codec_destroy(&ctx_);
  }
}

TEST_F(AvcEnc, InvalidProfileFailsInit) {
  rvk_codec_enc_cfg_t cfg = Config(160, 120);
  cfg.g_profile = 3;
  EXPECT_EQ(Open(cfg), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap_.Has("RVK3AVCCX", "Invalid AVC profile: 3"));
  EXPECT_TRUE(cap_.Has("RVK3AVCCX", "Failed to set encoding format."));
  EXPECT_EQ(ctx_.vpx.priv, nullptr);
  EXPECT_EQ(ModuleRefCount("mfplat.dll"), 0u);
}

TEST_F(AvcEnc, QualityModeForcesEveryFrameAndKeepsTheBitrate) {
  rvk_codec_enc_cfg_t cfg = Config(160, 120);
  cfg.rc_end_usage = VPX_Q;
  ASSERT_EQ(Open(cfg), VPX_CODEC_OK);
  EXPECT_EQ(Property(CODECAPI_AVEncCommonRateControlMode), eAVEncCommonRateControlMode_Quality);
  EXPECT_EQ(Property(CODECAPI_AVEncCommonQuality), 100u);
  for (unsigned f = 0; f < 4; ++f) Encode(f, f * 3000, 3000);
  ASSERT_EQ(pkts_.size(), 3u);
  for (const auto& p : pkts_) EXPECT_TRUE(p.flags & 1);
  EXPECT_EQ(Property(CODECAPI_AVEncVideoForceKeyFrame), 0u);  // released after each frame
  EXPECT_EQ(rvk_codec_control(&ctx_, RVKE_SET_TARGET_BITRATE, 5000u), VPX_CODEC_OK);
  EXPECT_EQ(Priv()->target_kbps, 800u);
}

TEST_F(AvcEnc, CallWithoutPictureLeavesTheTransformAlone) {
  ASSERT_EQ(Open(Config(160, 120)), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_encode(&ctx_, nullptr, 0, 0, 0), RVK_CODEC_NO_OUTPUT);
  EXPECT_EQ(Priv()->started, 0);
  vpx_codec_iter_t iter = nullptr;
  EXPECT_EQ(rvk_codec_get_cx_data(&ctx_, &iter), nullptr);
  // A configuration change is refused.
  EXPECT_EQ(ctx_.vpx.iface->enc.cfg_set(ctx_.vpx.priv, &cfg_), VPX_CODEC_ERROR);
}

TEST_F(AvcEnc, FailureWithCodeIsReadThroughLastError) {
  ASSERT_EQ(Open(Config(160, 120)), VPX_CODEC_OK);
  char loc[32] = "unchanged";
  int64_t code = 1;
  EXPECT_EQ(rvk_codec_control(&ctx_, RVK_GET_LAST_ERROR, loc, sizeof(loc), &code), VPX_CODEC_OK);
  EXPECT_STREQ(loc, "");
  EXPECT_EQ(code, 0);
  // A picture smaller than the configured size: the transform refuses it.
  std::vector<uint8_t> pic = Picture(80, 60, 0);
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, 80, 60, 1, pic.data());
  EXPECT_EQ(rvk_codec_encode(&ctx_, &img, 0, 3000, 0), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap_.HasPart("Failed to process input. [hr:0x80070057]"));
  EXPECT_EQ(rvk_codec_control(&ctx_, RVK_GET_LAST_ERROR, loc, sizeof(loc), &code), VPX_CODEC_OK);
  EXPECT_EQ(std::string(loc).rfind("RVK3AVCCX:", 0), 0u);
  EXPECT_EQ(code, static_cast<int64_t>(E_INVALIDARG));
  char tiny[5];
  rvk_codec_control(&ctx_, RVK_GET_LAST_ERROR, tiny, sizeof(tiny), &code);
  EXPECT_STREQ(tiny, "RVK3");
}

// ---- selection ----

TEST_F(AvcEnc, EncodersWithoutIntelInTheNameAreNotTaken) {
  MftRegistryClear();
  MftRegistryAdd({OwnGuid(kGuidGroupMisc, 501), MFT_CATEGORY_VIDEO_ENCODER,
                  MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT, L"Acme H.264 Encoder",
                  {{MFMediaType_Video, MFVideoFormat_I420}}, {{MFMediaType_Video, MFVideoFormat_H264}},
                  &CreateH264EncoderTransform});
  MftRegistryAdd({OwnGuid(kGuidGroupMisc, 502), MFT_CATEGORY_VIDEO_ENCODER,
                  MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT, L"intel lower case",
                  {{MFMediaType_Video, MFVideoFormat_I420}}, {{MFMediaType_Video, MFVideoFormat_H264}},
                  &CreateH264EncoderTransform});
  EXPECT_EQ(Open(Config(160, 120)), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap_.Has("RVK3AVCCX", "Encoder-0: Acme H.264 Encoder"));
  EXPECT_TRUE(cap_.Has("RVK3AVCCX", "Failed to reset media foundation."));
  EXPECT_FALSE(avc_codec_rvk3_cx_support());
  EXPECT_TRUE(cap_.Has("RVK3AVCCX", "The number of H/W encoder: 2"));
  // A software encoder is not enumerated at all.
  MftRegistryClear();
  MftRegistryAdd({OwnGuid(kGuidGroupMisc, 503), MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SYNCMFT,
                  L"Intel software encoder", {{MFMediaType_Video, MFVideoFormat_I420}},
                  {{MFMediaType_Video, MFVideoFormat_H264}}, &CreateH264EncoderTransform});
  EXPECT_FALSE(avc_codec_rvk3_cx_support());
  EXPECT_EQ(Open(Config(160, 120)), VPX_CODEC_ERROR);
  // A failed enumeration.
  MftRegistrySetEnumResult(E_FAIL);
  cap_.Clear();
  EXPECT_EQ(Open(Config(160, 120)), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap_.HasPart("Failed to get H.264 encoder. [hr:0x80004005]"));
  EXPECT_FALSE(avc_codec_rvk3_cx_support());
}

TEST_F(AvcEnc, AdapterRule) {
  struct Case {
    const char* description;
    bool present;
    unsigned adapters;
    bool offered;
  };
  const Case cases[] = {
      {"Intel(R) HD Graphics 620", true, 1, false},
      {"Intel(R) UHD Graphics 630", true, 1, true},
      {"Kestov Software Display Adapter", true, 1, true},
      {"any", false, 1, false},  // no Direct3D
      {"any", true, 0, false},   // no adapter identifier
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    cap_.Clear();
    D3D9AdapterSetting s = D3D9DefaultAdapter();
    s.description = c.description;
    s.present = c.present;
    s.adapter_count = c.adapters;
    D3D9SetAdapter(s);
    EXPECT_EQ(avc_codec_rvk3_cx_support(), c.offered);
    if (c.present && c.adapters) {
      EXPECT_TRUE(cap_.HasPart(std::string("[Description: ") + c.description + "]"));
    }
    if (c.present && !c.adapters) {
      EXPECT_TRUE(cap_.HasPart("Failed to get D3D adapter id. [hr:0x8876086C]"));
    }
  }
}

// ---- Annex-B conversion ----

TEST(AvcEncConvert, UnitsAndParameterSetCaches) {
  LogCapture cap;
  rvk3e_avc_priv_t priv{};
  std::vector<uint8_t> out(256);
  size_t n = 0;
  // An IDR frame before any parameter set: two zero lengths.
  const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x65, 0xAA, 0xBB};
  EXPECT_EQ(_rvk3e_avc_convert_annexb(&priv, idr.data(), idr.size(), out.data(), out.size(), &n),
            RVK3E_AVC_CONV_KEY);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x65, 0xAA, 0xBB}));

  // SPS, PPS, SEI and IDR: both cached, one DBG line for the SEI, key layout.
  const std::vector<uint8_t> full = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1,    0x68, 3,    0, 0,   0,
                                     1, 0x06, 5, 0, 0, 0, 1, 0x65, 7, 0, 0, 1, 0x41, 9};
  cap.Clear();
  EXPECT_EQ(_rvk3e_avc_convert_annexb(&priv, full.data(), full.size(), out.data(), out.size(), &n),
            RVK3E_AVC_CONV_KEY);
  EXPECT_EQ(priv.sps_len, 3u);
  EXPECT_EQ(priv.pps_len, 2u);
  EXPECT_TRUE(cap.Has("RVK3AVCCX", "Unhandled NAL type: 6"));
  // The slice runs to the end of the sample, later units and their start codes included.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n),
            (std::vector<uint8_t>{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 7, 0x65, 7, 0, 0, 1, 0x41,
                                  9}));

  // A non-IDR frame.
  const std::vector<uint8_t> p = {0, 0, 1, 0x41, 5, 6};
  EXPECT_EQ(_rvk3e_avc_convert_annexb(&priv, p.data(), p.size(), out.data(), out.size(), &n), RVK3E_AVC_CONV_FRAME);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), (std::vector<uint8_t>{0, 0, 0, 3, 0x41, 5, 6}));

  // No slice: nothing written.
  const std::vector<uint8_t> ps = {0, 0, 0, 1, 0x67, 9};
  EXPECT_EQ(_rvk3e_avc_convert_annexb(&priv, ps.data(), ps.size(), out.data(), out.size(), &n), RVK3E_AVC_CONV_NONE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(priv.sps_len, 2u);

  // A parameter set longer than its cache is refused and the cache kept.
  std::vector<uint8_t> big = {0, 0, 0, 1, 0x67};
  big.resize(5 + 70, 0x11);
  big.insert(big.end(), {0, 0, 0, 1, 0x65, 1});
  cap.Clear();
  EXPECT_EQ(_rvk3e_avc_convert_annexb(&priv, big.data(), big.size(), out.data(), out.size(), &n),
            RVK3E_AVC_CONV_REFUSED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(priv.sps_len, 2u);
  EXPECT_TRUE(cap.HasPart("Parameter set too long for its cache."));
}

}  // namespace

#include "codecs/rvk3_avc_dec.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk3_avc_dec_int.h"
#include "codecs/tests/rvk3_mf_fakes.h"
#include "codecs/tests/rvk_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using namespace rvk3test;

using Bytes = std::vector<uint8_t>;

// Access units of an Annex-B stream, each starting at an access-unit
// delimiter (type 9), in length-prefixed form.
std::vector<Bytes> SplitAccessUnits(const Bytes& s) {
  std::vector<std::pair<size_t, size_t>> units;  // [start, end) of each NAL unit
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      size_t zeros_at = i;
      while (zeros_at > 0 && s[zeros_at - 1] == 0 && (start == SIZE_MAX || zeros_at - 1 >= start)) --zeros_at;
      if (start != SIZE_MAX) units.push_back({start, zeros_at});
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX) units.push_back({start, s.size()});
  std::vector<Bytes> aus;
  for (const auto& [a, b] : units) {
    if ((s[a] & 0x1F) == 9 || aus.empty()) aus.emplace_back();
    const uint32_t n = static_cast<uint32_t>(b - a);
    Bytes& au = aus.back();
    au.insert(au.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)});
    au.insert(au.end(), s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b));
  }
  return aus;
}

Bytes MakeStream(const ScratchDir& dir, const std::string& name, const std::string& size, int frames) {
  const std::string file = dir.File(name);
  ToolRun r = RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + " -frames:v " + std::to_string(frames) +
                      " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -bsf:v h264_metadata=aud=insert -f h264 '" + file +
                      "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return ReadBytes(file);
}

// The picture's I420 planes without padding.
Bytes Packed(const vpx_image_t* img) {
  Bytes out;
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
    for (unsigned r = 0; r < h; ++r) out.insert(out.end(), img->planes[p] + r * img->stride[p], img->planes[p] + r * img->stride[p] + w);
  }
  return out;
}

class AvcDec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rvk_codec_dec_init(&ctx_, &rvk3_avc_dx_iface, nullptr, 0), VPX_CODEC_OK); }
  void TearDown() override {
    rvk_codec_destroy(&ctx_);
    if (HasFailure())
      for (const auto& l : cap_.Lines()) std::printf("%s\n", l.line.c_str());
  }
  rvk3d_avc_priv_t* Priv() { return reinterpret_cast<rvk3d_avc_priv_t*>(ctx_.vpx.priv); }
  // Decodes one unit; the picture when one came out.
  const vpx_image_t* Decode(const Bytes& unit, vpx_codec_err_t* res = nullptr) {
    vpx_codec_err_t r = rvk_codec_decode(&ctx_, unit.data(), static_cast<uint32_t>(unit.size()));
    if (res) *res = r;
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* img = rvk_codec_get_frame(&ctx_, &iter);
    EXPECT_EQ(img != nullptr, r == VPX_CODEC_OK);
    if (img) {
      EXPECT_EQ(rvk_codec_get_frame(&ctx_, &iter), nullptr);  // one picture per call
    }
    return img;
  }

  // Registers the platform decoder with NV12 as its only output and opens
  // the codec again.
  void ReopenWithNv12Only() {
    rvk_codec_destroy(&ctx_);
    MftRegistryAdd({CLSID_H264DecoderMft, MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_SYNCMFT,
                    H264TransformDefaults().decoder_name, {{MFMediaType_Video, MFVideoFormat_H264}},
                    {{MFMediaType_Video, MFVideoFormat_NV12}}, &CreateH264DecoderTransform});
    ctx_ = {};
    ASSERT_EQ(rvk_codec_dec_init(&ctx_, &rvk3_avc_dx_iface, nullptr, 0), VPX_CODEC_OK);
    cap_.Clear();
  }

  LogCapture cap_;
  RegistryScope reg_;
  rvk_codec_ctx_t ctx_{};
};

// The platform decoder as registered (NV12 and I420: the codec takes I420,
// the picture in the block the decoder wrote it in, seen through strides at
// the displayed area, with nothing copied), and registered with NV12 alone
// (the padded picture, cropped through the crop buffer and converted): both
// give ffmpeg's pictures.
TEST_F(AvcDec, FullHdStreamMatchesFfmpegFrameByFrame) {
  if (!HaveTool("ffmpeg") || !HaveTool("python3")) GTEST_SKIP() << "ffmpeg missing";
  ScratchDir dir;
  const Bytes stream = MakeStream(dir, "in.h264", "1920x1080", 30);
  const std::vector<Bytes> aus = SplitAccessUnits(stream);
  ASSERT_EQ(aus.size(), 30u);
  ToolRun ref = RunTool("ffmpeg -v error -i '" + dir.File("in.h264") + "' -f framemd5 -pix_fmt yuv420p - | "
                        "grep -v '^#' | awk -F', *' '{print $NF}'");
  ASSERT_EQ(ref.status, 0);
  EXPECT_EQ(std::count(ref.out.begin(), ref.out.end(), '\n'), 30);

  for (const bool nv12_only : {false, true}) {
    SCOPED_TRACE(nv12_only ? "NV12 only" : "NV12 and I420");
    if (nv12_only) ReopenWithNv12Only();
    EXPECT_EQ(Priv()->output_format, nv12_only ? MFVideoFormat_NV12 : MFVideoFormat_I420);
    int w = 0, h = 0;
    EXPECT_EQ(rvk_codec_control(&ctx_, RVKD_GET_RESOLUTION, &w, &h), VPX_CODEC_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    Bytes pictures;
    int got = 0;
    for (const Bytes& au : aus) {
      const vpx_image_t* img = Decode(au);
      if (!img) continue;
      ++got;
      EXPECT_EQ(img->d_w, 1920u);
      EXPECT_EQ(img->d_h, 1080u);
      Bytes p = Packed(img);
      pictures.insert(pictures.end(), p.begin(), p.end());
    }
    EXPECT_EQ(got, 30);  // low delay: every access unit gives its picture
    // 1088 coded rows; the decoder's block has a few more below them.
    if (nv12_only)
      EXPECT_EQ(Priv()->crop_bottom, 8);
    else
      EXPECT_GE(Priv()->crop_bottom, 8);
    EXPECT_EQ(Priv()->crop_right, 0);
    EXPECT_EQ(Priv()->crop_nv12_img != nullptr, nv12_only);
    EXPECT_TRUE(cap_.Has("RVK3AVCDX", "Resolution change. [640x480] >> [1920x1080]"));
    EXPECT_TRUE(
        cap_.Has("RVK3AVCDX", "Crop area. bottom: " + std::to_string(Priv()->crop_bottom) + ", right: 0"));
    EXPECT_EQ(rvk_codec_control(&ctx_, RVKD_GET_RESOLUTION, &w, &h), VPX_CODEC_OK);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);

    ASSERT_TRUE(WriteBytes(dir.File("ours.yuv"), pictures));
    ToolRun ours = RunTool("python3 -c \"import hashlib,sys; d=open(sys.argv[1],'rb').read(); n=1920*1080*3//2; "
                           "print('\\n'.join(hashlib.md5(d[i:i+n]).hexdigest() for i in range(0,len(d),n)))\" '" +
                           dir.File("ours.yuv") + "'");
    EXPECT_EQ(ours.out, ref.out);
  }
}

// A stream whose displayed area starts inside the coded picture (16 columns
// and 8 rows in): the aperture's origin reaches the picture handed out, on
// the I420 path (strides into the decoder's block) and the NV12 path (the
// crop buffer), as ffmpeg crops it.
TEST_F(AvcDec, CropOriginMatchesFfmpeg) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  ScratchDir dir;
  const std::string in = dir.File("in.h264"), ref = dir.File("ref.yuv");
  ASSERT_EQ(RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=192x128 -frames:v 6 -pix_fmt yuv420p -c:v libx264 "
                    "-preset veryfast -bf 0 -bsf:v h264_metadata=aud=insert:crop_left=16:crop_top=8:crop_right=0:"
                    "crop_bottom=0 -f h264 '" + in + "' 2>&1")
                .status,
            0);
  ASSERT_EQ(RunTool("ffmpeg -v error -y -flags unaligned -i '" + in + "' -f rawvideo -pix_fmt yuv420p '" + ref +
                    "' 2>&1")
                .status,
            0);
  const Bytes expected = ReadBytes(ref);
  const std::vector<Bytes> aus = SplitAccessUnits(ReadBytes(in));
  ASSERT_EQ(aus.size(), 6u);
  for (const bool nv12_only : {false, true}) {
    SCOPED_TRACE(nv12_only ? "NV12 only" : "NV12 and I420");
    if (nv12_only) ReopenWithNv12Only();
    Bytes pictures;
    for (const Bytes& au : aus) {
      const vpx_image_t* img = Decode(au);
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->d_w, 176u);
      EXPECT_EQ(img->d_h, 120u);
      const Bytes p = Packed(img);
      pictures.insert(pictures.end(), p.begin(), p.end());
    }
    // The transform stores NV12 from the displayed origin already.
    EXPECT_EQ(Priv()->crop_left, nv12_only ? 0 : 16);
    EXPECT_EQ(Priv()->crop_top, nv12_only ? 0 : 8);
    EXPECT_TRUE(pictures == expected);
  }
}

TEST_F(AvcDec, ResolutionChangeMidStreamAndAnnexBInput) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  ScratchDir dir;
  std::vector<Bytes> aus = SplitAccessUnits(MakeStream(dir, "a.h264", "320x240", 3));
  const Bytes second = MakeStream(dir, "b.h264", "176x144", 3);
  for (const Bytes& au : aus) ASSERT_NE(Decode(au), nullptr);
  EXPECT_EQ(Priv()->img->d_w, 320u);
  EXPECT_EQ(Priv()->crop_nv12_img, nullptr);  // 320x240 needs no crop
  // The second stream as Annex-B access units: passed on unchanged.
  for (const Bytes& au : SplitAccessUnits(second)) {
    Bytes annexb;
    for (size_t pos = 0; pos < au.size();) {
      const uint32_t n = au[pos] << 24 | au[pos + 1] << 16 | au[pos + 2] << 8 | au[pos + 3];
      annexb.insert(annexb.end(), {0, 0, 0, 1});
      annexb.insert(annexb.end(), au.begin() + static_cast<long>(pos + 4), au.begin() + static_cast<long>(pos + 4 + n));
      pos += 4 + n;
    }
    const vpx_image_t* img = Decode(annexb);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->d_w, 176u);
    EXPECT_EQ(img->d_h, 144u);
  }
  EXPECT_TRUE(cap_.Has("RVK3AVCDX", "Resolution change. [320x240] >> [176x144]"));
}

TEST_F(AvcDec, NoPictureYetAnswersOneAndFlushBeforeFirstDecode) {
  EXPECT_EQ(rvk_codec_control(&ctx_, RVK_FLUSH), VPX_CODEC_OK);
  EXPECT_EQ(Priv()->started, 0);  // nothing was sent
  // A slice without parameter sets gives no picture.
  const Bytes junk = {0, 0, 0, 3, 0x41, 0x9A, 0x02};
  vpx_codec_err_t res;
  EXPECT_EQ(Decode(junk, &res), nullptr);
  EXPECT_EQ(res, VPX_CODEC_ERROR);
  EXPECT_TRUE(cap_.HasPart("Failed to process output. [hr:0xC00D6D72]"));
  EXPECT_TRUE(cap_.HasPart("Failed to get output sample. [hr:0xC00D6D72]"));
  EXPECT_EQ(Priv()->started, 1);
  EXPECT_EQ(rvk_codec_control(&ctx_, RVK_FLUSH), VPX_CODEC_OK);
  char loc[32];
  int64_t code = 0;
  rvk_codec_control(&ctx_, RVK_GET_LAST_ERROR, loc, sizeof(loc), &code);
  EXPECT_EQ(std::string(loc).rfind("RVK3AVCDX:", 0), 0u);
  EXPECT_EQ(code, static_cast<int64_t>(MF_E_TRANSFORM_NEED_MORE_INPUT));
  // Inputs shorter than a length field are refused.
  const uint8_t three[3] = {0, 0, 1};
  EXPECT_EQ(rvk_codec_decode(&ctx_, three, 3), VPX_CODEC_ERROR);
  int* none = nullptr;
  int w;
  EXPECT_EQ(rvk_codec_control(&ctx_, RVKD_GET_RESOLUTION, &w, none), VPX_CODEC_ERROR);
  EXPECT_TRUE(HasAssert(cap_, "rvk3d_avc_get_resolution", "The pointer variables for the resolution is NULL."));
}

TEST_F(AvcDec, InputBufferGrowsOnlyWhenNeeded) {
  const Bytes a(5000, 0), b(1000, 0), c(6000, 0);
  vpx_codec_err_t res;
  Decode(a, &res);
  EXPECT_EQ(Priv()->input_cap, 5064u);
  cap_.Clear();
  Decode(b, &res);
  EXPECT_FALSE(cap_.HasPart("Reallocate MediaBuffer"));
  Decode(c, &res);
  EXPECT_TRUE(cap_.Has("RVK3AVCDX", "Reallocate MediaBuffer from 5064 to 6064."));
}

TEST(AvcDecInput, LengthPrefixedWalk) {
  LogCapture cap;
  struct Case {
    Bytes in;
    Bytes out;  // the converted bytes
    bool invalid;
  };
  const Case cases[] = {
      // SPS, PPS, IDR: same size, three start codes.
      {{0, 0, 0, 2, 0x67, 1, 0, 0, 0, 1, 0x68, 0, 0, 0, 3, 0x65, 8, 9},
       {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 8, 9},
       false},
      // Annex-B passes unchanged.
      {{0, 0, 0, 1, 0x65, 0, 0, 1, 7}, {0, 0, 0, 1, 0x65, 0, 0, 1, 7}, false},
      // A length past the end: the units before it only.
      {{0, 0, 0, 2, 0x67, 0x10, 0, 0, 0, 9, 0x65}, {0, 0, 0, 1, 0x67, 0x10}, true},
      // Fewer than 4 bytes left for a length field: the walk stops.
      {{0, 0, 0, 2, 0x67, 0x10, 0, 0}, {0, 0, 0, 1, 0x67, 0x10}, false},
      {{0, 0, 0, 0}, {0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    cap.Clear();
    Bytes dst(c.in.size(), 0xEE);
    const size_t n = _rvk3d_avc_fill_input(c.in.data(), c.in.size(), dst.data());
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + static_cast<long>(n)), c.out);
    EXPECT_EQ(cap.Has("RVK3AVCDX", "Invalid NAL unit length. remain_sz [1] NAL unit len [9]"), c.invalid);
  }
}

// ---- a scripted decoder transform ----

FakeTransform* g_fake = nullptr;
HRESULT CreateFake(REFIID riid, void** object) { return g_fake->QueryInterface(riid, object); }

TEST(AvcDecFake, ShortOutputBufferAndOversizedAperture) {
  LogCapture cap;
  RegistryScope reg;
  MftRegistryClear();
  g_fake = new FakeTransform();
  MftRegistryAdd({OwnGuid(kGuidGroupMisc, 600), MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_SYNCMFT, L"fake decoder",
                  {{MFMediaType_Video, MFVideoFormat_H264}}, {{MFMediaType_Video, MFVideoFormat_NV12}}, &CreateFake});
  // The new format: frame 64x48, displayed 64x40 (crop bottom 8).
  g_fake->next_type_->SetUINT64(MF_MT_FRAME_SIZE, PackUint32Pair(64, 48));
  MFVideoArea area{};
  area.Area = {64, 40};
  g_fake->next_type_->SetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
  g_fake->cb_size = 64 * 48 * 3 / 2;
  g_fake->outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, 0});
  g_fake->outputs.push_back({S_OK, Bytes(100, 7), 0});  // far shorter than the picture

  rvk_codec_ctx_t ctx{};
  ASSERT_EQ(rvk_codec_dec_init(&ctx, &rvk3_avc_dx_iface, nullptr, 0), VPX_CODEC_OK);
  auto* priv = reinterpret_cast<rvk3d_avc_priv_t*>(ctx.vpx.priv);
  const Bytes unit = {0, 0, 0, 2, 0x65, 1};
  EXPECT_EQ(rvk_codec_decode(&ctx, unit.data(), static_cast<uint32_t>(unit.size())), VPX_CODEC_ERROR);
  EXPECT_EQ(priv->img->d_w, 64u);
  EXPECT_EQ(priv->img->d_h, 40u);
  EXPECT_EQ(priv->crop_bottom, 8);
  EXPECT_TRUE(cap.HasPart("Output buffer too short."));
  ASSERT_EQ(g_fake->inputs.size(), 1u);
  EXPECT_EQ(g_fake->inputs[0], (Bytes{0, 0, 0, 1, 0x65, 1}));

  // A displayed size larger than the frame: crop 0.
  area.Area = {80, 48};
  ComPtr<IMFMediaType> t;
  MfCreateVideoType(MFVideoFormat_NV12, 64, 48, 0, 0, t.Put());
  t->SetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
  g_fake->next_type_ = t;
  g_fake->cb_size = 80 * 48 * 3 / 2;
  g_fake->outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, 0});
  g_fake->outputs.push_back({S_OK, Bytes(80 * 48 * 3 / 2, 9), 0});
  cap.Clear();
  EXPECT_EQ(rvk_codec_decode(&ctx, unit.data(), static_cast<uint32_t>(unit.size())), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3AVCDX", "Invalid frame size. 80 x 48 (rep: 64 x 48)"));
  EXPECT_EQ(priv->img->d_w, 80u);
  EXPECT_EQ(priv->crop_nv12_img, nullptr);
  EXPECT_EQ(priv->crop_right, 0);
  EXPECT_EQ(priv->crop_bottom, 0);

  // An aperture that starts inside the frame: NV12 8x6, 4x2 displayed from
  // column 2, row 2.
  area.OffsetX.value = 2;
  area.OffsetY.value = 2;
  area.Area = {4, 2};
  MfCreateVideoType(MFVideoFormat_NV12, 8, 6, 0, 0, t.Put());
  t->SetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
  g_fake->next_type_ = t;
  g_fake->cb_size = 8 * 6 * 3 / 2;
  Bytes nv12(8 * 6 * 3 / 2);
  for (size_t i = 0; i < 48; ++i) nv12[i] = static_cast<uint8_t>(i);  // Y: row * 8 + column
  for (size_t r = 0; r < 3; ++r)
    for (size_t i = 0; i < 4; ++i) {
      nv12[48 + r * 8 + 2 * i] = static_cast<uint8_t>(100 + r * 4 + i);      // U
      nv12[48 + r * 8 + 2 * i + 1] = static_cast<uint8_t>(200 + r * 4 + i);  // V
    }
  g_fake->outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, 0});
  g_fake->outputs.push_back({S_OK, nv12, 0});
  ASSERT_EQ(rvk_codec_decode(&ctx, unit.data(), static_cast<uint32_t>(unit.size())), VPX_CODEC_OK);
  EXPECT_EQ(priv->crop_left, 2);
  EXPECT_EQ(priv->crop_top, 2);
  vpx_codec_iter_t it = nullptr;
  const vpx_image_t* img = rvk_codec_get_frame(&ctx, &it);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(Packed(img), (Bytes{18, 19, 20, 21, 26, 27, 28, 29, 105, 106, 205, 206}));
  rvk_codec_destroy(&ctx);
  g_fake->Release();
  g_fake = nullptr;
}

// The codec asks for I420 wherever the transform's list offers it, else
// NV12; an I420 picture is handed out in the transform's own buffer, which
// a failed call leaves in place and the next picture replaces.
TEST(AvcDecFake, OutputFormatChoiceAndInPlacePicture) {
  struct Case {
    std::vector<MFT_REGISTER_TYPE_INFO> outputs;
    bool ok;
    GUID chosen;
  };
  const Case cases[] = {
      {{{MFMediaType_Video, MFVideoFormat_NV12}}, true, MFVideoFormat_NV12},
      {{{MFMediaType_Video, MFVideoFormat_NV12}, {MFMediaType_Video, MFVideoFormat_I420}}, true, MFVideoFormat_I420},
      {{{MFMediaType_Video, MFVideoFormat_I420}, {MFMediaType_Video, MFVideoFormat_NV12}}, true, MFVideoFormat_I420},
      {{{MFMediaType_Video, MFVideoFormat_H264}}, false, GUID{}},
  };
  for (const Case& c : cases) {
    LogCapture cap;
    RegistryScope reg;
    MftRegistryClear();
    g_fake = new FakeTransform();
    MftRegistryAdd({OwnGuid(kGuidGroupMisc, 601), MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_SYNCMFT, L"fake decoder",
                    {{MFMediaType_Video, MFVideoFormat_H264}}, c.outputs, &CreateFake});
    rvk_codec_ctx_t ctx{};
    ASSERT_EQ(rvk_codec_dec_init(&ctx, &rvk3_avc_dx_iface, nullptr, 0) == VPX_CODEC_OK, c.ok);
    if (!c.ok) {
      EXPECT_TRUE(cap.Has("RVK3AVCDX", "Unsupported input image type."));
      g_fake->Release();
      continue;
    }
    auto* priv = reinterpret_cast<rvk3d_avc_priv_t*>(ctx.vpx.priv);
    EXPECT_EQ(priv->output_format, c.chosen);
    GUID set{};
    ASSERT_TRUE(g_fake->output_type);
    g_fake->output_type->GetGUID(MF_MT_SUBTYPE, &set);
    EXPECT_EQ(set, c.chosen);
    if (c.chosen == MFVideoFormat_I420) {
      // 6 x 4 pictures: Y 24 bytes, U and V 6 each.
      ComPtr<IMFMediaType> t;
      MfCreateVideoType(MFVideoFormat_I420, 6, 4, 0, 0, t.Put());
      g_fake->next_type_ = t;
      g_fake->cb_size = 36;
      Bytes first(36), second(36, 0x55);
      for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
      g_fake->outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, 0});
      g_fake->outputs.push_back({S_OK, first, 0});
      const Bytes unit = {0, 0, 0, 2, 0x65, 1};
      ASSERT_EQ(rvk_codec_decode(&ctx, unit.data(), static_cast<uint32_t>(unit.size())), VPX_CODEC_OK);
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = rvk_codec_get_frame(&ctx, &it);
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->d_w, 6u);
      EXPECT_EQ(img->d_h, 4u);
      EXPECT_EQ(Packed(img), first);
      ASSERT_NE(priv->shown_buf, nullptr);
      BYTE* held = nullptr;
      priv->shown_buf->Lock(&held, nullptr, nullptr);
      priv->shown_buf->Unlock();
      EXPECT_EQ(img->planes[VPX_PLANE_Y], held);  // not copied
      // No picture out of this call: the last one stays where it is.
      EXPECT_EQ(rvk_codec_decode(&ctx, unit.data(), static_cast<uint32_t>(unit.size())), VPX_CODEC_ERROR);
      EXPECT_EQ(Packed(img), first);
      g_fake->outputs.push_back({S_OK, second, 1});
      ASSERT_EQ(rvk_codec_decode(&ctx, unit.data(), static_cast<uint32_t>(unit.size())), VPX_CODEC_OK);
      it = nullptr;
      img = rvk_codec_get_frame(&ctx, &it);
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(Packed(img), second);
    }
    rvk_codec_destroy(&ctx);
    g_fake->Release();
  }
  g_fake = nullptr;
}

// The probe answers whether the enumeration works, not whether it found a
// decoder: with none registered it is true, and init fails.
TEST(AvcDecProbe, EnumerationIsTheAnswer) {
  LogCapture cap;
  RegistryScope reg;
  MftRegistryClear();
  EXPECT_TRUE(avc_codec_rvk3_dx_support());
  EXPECT_TRUE(cap.Has("RVK3AVCDX", "The number of S/W decoder: 0"));
  rvk_codec_ctx_t ctx{};
  EXPECT_EQ(rvk_codec_dec_init(&ctx, &rvk3_avc_dx_iface, nullptr, 0), VPX_CODEC_ERROR);
  EXPECT_TRUE(cap.Has("RVK3AVCDX", "Failed to get H.264 decoder."));
  EXPECT_EQ(ctx.vpx.priv, nullptr);
  MftRegistrySetEnumResult(E_FAIL);
  EXPECT_FALSE(avc_codec_rvk3_dx_support());
}

TEST(AvcDecProbe, PlatformDecoderIsOffered) {
  LogCapture cap;
  RegistryScope reg;
  EXPECT_TRUE(avc_codec_rvk3_dx_support());
  EXPECT_TRUE(cap.Has("RVK3AVCDX", "The number of S/W decoder: 1"));
  EXPECT_TRUE(cap.Has("RVK3AVCDX", "Decoder-0: H.264 Video Decoder MFT (libavcodec)"));
}

}  // namespace

#include "codecs/rvk1.h"

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/tests/rvk_test_tools.h"

namespace {

// Opens an RVK1 encoder through the front end for w x h pictures.
class Rvk1Encoder {
 public:
  Rvk1Encoder(unsigned w, unsigned h, vpx_codec_flags_t flags = 0) {
    EXPECT_EQ(rvk_codec_enc_config_default(RVK1, VP8, 0, 0, &cfg_), VPX_CODEC_OK);
    cfg_.g_w = w;
    cfg_.g_h = h;
    cfg_.rc_target_bitrate = 1000;
    cfg_.g_error_resilient = 1;
    res_ = rvk_codec_enc_init(&ctx_, &rvk1_cx_iface, &cfg_, flags);
    if (res_ == VPX_CODEC_OK) res_ = rvk_codec_control(&ctx_, VP8E_SET_CPUUSED, -8);
  }
  ~Rvk1Encoder() { rvk_codec_destroy(&ctx_); }
  vpx_codec_err_t res() const { return res_; }
  rvk_codec_ctx_t* ctx() { return &ctx_; }
  const rvk_codec_enc_cfg_t& cfg() const { return cfg_; }

 private:
  rvk_codec_enc_cfg_t cfg_{};
  rvk_codec_ctx_t ctx_{};
  vpx_codec_err_t res_ = VPX_CODEC_ERROR;
};

// A moving gradient in an allocated I420 picture.
void Paint(vpx_image_t* img, int frame) {
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w;
    const unsigned h = p ? (img->d_h + 1) / 2 : img->d_h;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x)
        img->planes[p][y * img->stride[p] + x] = static_cast<uint8_t>((x * 3 + y * 2 + frame * 5 + p * 70) & 0xff);
  }
}

// The picture's visible samples plane by plane, as vpxdec --i420 writes them.
void AppendI420(const vpx_image_t* img, std::vector<uint8_t>* out) {
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w;
    const unsigned h = p ? (img->d_h + 1) / 2 : img->d_h;
    for (unsigned y = 0; y < h; ++y) {
      const uint8_t* row = img->planes[p] + static_cast<ptrdiff_t>(y) * img->stride[p];
      out->insert(out->end(), row, row + w);
    }
  }
}

void Put16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(v & 0xff);
  b->push_back((v >> 8) & 0xff);
}
void Put32(std::vector<uint8_t>* b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

std::string FirstWord(const std::string& s) { return s.substr(0, s.find_first_of(" \t\n")); }

// 60 frames of 640x480 from ffmpeg's test source through the RVK1 encoder and
// decoder: vpxdec must decode the IVF file to the same pictures, and ffprobe
// must see 60 VP8 frames of 640x480.
TEST(Rvk1, EncodesAndDecodesLikeLibvpxTools) {
  for (const char* tool : {"ffmpeg", "ffprobe", "vpxdec", "md5sum"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  constexpr unsigned kW = 640, kH = 480, kFrames = 60;
  constexpr size_t kFrameSize = kW * kH * 3 / 2;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string raw = dir.File("source.yuv");
  ASSERT_EQ(RunTool("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=640x480:rate=30 -frames:v 60 "
                    "-pix_fmt yuv420p -f rawvideo -y '" +
                    raw + "'")
                .status,
            0);
  const std::vector<uint8_t> source = ReadBytes(raw);
  ASSERT_EQ(source.size(), kFrameSize * kFrames);

  Rvk1Encoder enc(kW, kH);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  rvk_codec_ctx_t dec{};
  ASSERT_EQ(rvk_codec_dec_init(&dec, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_OK);

  std::vector<uint8_t> ivf;
  ivf.insert(ivf.end(), {'D', 'K', 'I', 'F'});
  Put16(&ivf, 0);
  Put16(&ivf, 32);
  ivf.insert(ivf.end(), {'V', 'P', '8', '0'});
  Put16(&ivf, kW);
  Put16(&ivf, kH);
  Put32(&ivf, 30);
  Put32(&ivf, 1);
  Put32(&ivf, kFrames);
  Put32(&ivf, 0);

  std::vector<uint8_t> decoded;
  uint32_t coded = 0, keys = 0;
  for (unsigned f = 0; f < kFrames; ++f) {
    vpx_image_t img;
    ASSERT_NE(vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(&source[f * kFrameSize])),
              nullptr);
    ASSERT_EQ(rvk_codec_encode(enc.ctx(), &img, f, 1, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(enc.ctx(), &it)) {
      ASSERT_EQ(pkt->kind, VPX_CODEC_CX_FRAME_PKT);
      const auto* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      const uint32_t size = static_cast<uint32_t>(pkt->data.frame.sz);
      keys += (pkt->data.frame.flags & VPX_FRAME_IS_KEY) ? 1 : 0;
      Put32(&ivf, size);
      Put32(&ivf, static_cast<uint32_t>(pkt->data.frame.pts));
      Put32(&ivf, 0);
      ivf.insert(ivf.end(), data, data + size);
      ++coded;

      ASSERT_EQ(rvk_codec_decode(&dec, data, size), VPX_CODEC_OK);
      vpx_codec_iter_t dit = nullptr;
      while (vpx_image_t* out = rvk_codec_get_frame(&dec, &dit)) {
        ASSERT_EQ(out->d_w, kW);
        ASSERT_EQ(out->d_h, kH);
        AppendI420(out, &decoded);
      }
    }
  }
  EXPECT_EQ(coded, kFrames);
  EXPECT_GE(keys, 1u);
  ASSERT_EQ(decoded.size(), kFrameSize * kFrames);
  ASSERT_EQ(rvk_codec_destroy(&dec), VPX_CODEC_OK);

  const std::string ivf_path = dir.File("rvk1.ivf");
  const std::string dec_path = dir.File("decoded.yuv");
  ASSERT_TRUE(WriteBytes(ivf_path, ivf));
  ASSERT_TRUE(WriteBytes(dec_path, decoded));
  ToolRun ours = RunTool("md5sum '" + dec_path + "'");
  ToolRun theirs = RunTool("vpxdec --i420 --md5 '" + ivf_path + "' 2>/dev/null");
  ASSERT_EQ(ours.status, 0);
  ASSERT_EQ(theirs.status, 0);
  EXPECT_EQ(FirstWord(theirs.out), FirstWord(ours.out));
  EXPECT_EQ(FirstWord(ours.out).size(), 32u);

  ToolRun probe = RunTool("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                          "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                          ivf_path + "'");
  ASSERT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "vp8,640,480,60\n");
}

TEST(Rvk1, PsnrPacketsComeAheadOfTheFrame) {
  Rvk1Encoder enc(64, 48, RVK_CODEC_USE_PSNR);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 64, 48, 16);
  ASSERT_NE(img, nullptr);
  Paint(img, 0);
  ASSERT_EQ(rvk_codec_encode(enc.ctx(), img, 0, 1, 0), VPX_CODEC_OK);
  std::vector<const rvk_codec_cx_pkt_t*> pkts;
  vpx_codec_iter_t it = nullptr;
  while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(enc.ctx(), &it)) pkts.push_back(pkt);
  vpx_img_free(img);
  ASSERT_EQ(pkts.size(), 2u);
  EXPECT_EQ(pkts[0]->kind, VPX_CODEC_PSNR_PKT);
  EXPECT_EQ(pkts[0]->data.psnr.valid, static_cast<uint32_t>(RVK_QUALITY_PSNR));
  EXPECT_EQ(pkts[0]->data.psnr.ssim, 0.0);
  EXPECT_EQ(pkts[0]->data.psnr.samples[0], 64u * 48 * 3 / 2);
  EXPECT_GT(pkts[0]->data.psnr.psnr[0], 20.0);
  EXPECT_EQ(pkts[1]->kind, VPX_CODEC_CX_FRAME_PKT);
  EXPECT_TRUE(pkts[1]->data.frame.flags & VPX_FRAME_IS_KEY);
}

// With output partitions every token partition comes as its own packet; all
// packets of one frame stay valid together and decode as one frame.
TEST(Rvk1, OutputPartitionsStayValidTogether) {
  Rvk1Encoder enc(64, 48, RVK_CODEC_USE_OUTPUT_PARTITION);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_FOUR_TOKENPARTITION)),
            VPX_CODEC_OK);
  rvk_codec_ctx_t dec{};
  ASSERT_EQ(rvk_codec_dec_init(&dec, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_OK);
  vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 64, 48, 16);
  ASSERT_NE(img, nullptr);
  for (int f = 0; f < 3; ++f) {
    Paint(img, f);
    ASSERT_EQ(rvk_codec_encode(enc.ctx(), img, f, 1, 0), VPX_CODEC_OK);
    std::vector<const rvk_codec_cx_pkt_t*> pkts;
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(enc.ctx(), &it)) pkts.push_back(pkt);
    ASSERT_EQ(pkts.size(), 5u);  // first partition and four token partitions
    std::vector<uint8_t> frame;
    for (size_t i = 0; i < pkts.size(); ++i) {
      EXPECT_EQ(pkts[i]->data.frame.partition_id, static_cast<int>(i));
      EXPECT_EQ((pkts[i]->data.frame.flags & VPX_FRAME_IS_FRAGMENT) != 0, i + 1 < pkts.size());
      const auto* d = static_cast<const uint8_t*>(pkts[i]->data.frame.buf);
      frame.insert(frame.end(), d, d + pkts[i]->data.frame.sz);
    }
    ASSERT_EQ(rvk_codec_decode(&dec, frame.data(), static_cast<uint32_t>(frame.size())), VPX_CODEC_OK);
    vpx_codec_iter_t dit = nullptr;
    EXPECT_NE(rvk_codec_get_frame(&dec, &dit), nullptr);
  }
  vpx_img_free(img);
  EXPECT_EQ(rvk_codec_destroy(&dec), VPX_CODEC_OK);
}

TEST(Rvk1, DecoderControlsAreForwarded) {
  Rvk1Encoder enc(64, 48);
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 64, 48, 16);
  ASSERT_NE(img, nullptr);
  Paint(img, 1);
  ASSERT_EQ(rvk_codec_encode(enc.ctx(), img, 0, 1, 0), VPX_CODEC_OK);
  vpx_img_free(img);
  vpx_codec_iter_t it = nullptr;
  const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(enc.ctx(), &it);
  ASSERT_NE(pkt, nullptr);
  int enc_q = -1;
  EXPECT_EQ(rvk_codec_control(enc.ctx(), VP8E_GET_LAST_QUANTIZER_64, &enc_q), VPX_CODEC_OK);

  rvk_codec_ctx_t dec{};
  ASSERT_EQ(rvk_codec_dec_init(&dec, &rvk1_dx_iface, nullptr, 0), VPX_CODEC_OK);
  vpx_codec_stream_info_t si{};
  si.sz = sizeof(si);
  EXPECT_EQ(rvk1_dx_iface.dec.peek_si(static_cast<const uint8_t*>(pkt->data.frame.buf),
                                      static_cast<unsigned>(pkt->data.frame.sz), &si),
            VPX_CODEC_OK);
  EXPECT_EQ(si.w, 64u);
  EXPECT_EQ(si.is_kf, 1u);
  ASSERT_EQ(rvk_codec_decode(&dec, static_cast<const uint8_t*>(pkt->data.frame.buf),
                             static_cast<uint32_t>(pkt->data.frame.sz)),
            VPX_CODEC_OK);
  int updates = 0, corrupted = -1, q = -1;
  EXPECT_EQ(rvk_codec_control(&dec, VP8D_GET_LAST_REF_UPDATES, &updates), VPX_CODEC_OK);
  EXPECT_EQ(updates, 7);  // a key frame refreshes last, golden and alternate
  EXPECT_EQ(rvk_codec_control(&dec, VP8D_GET_FRAME_CORRUPTED, &corrupted), VPX_CODEC_OK);
  EXPECT_EQ(corrupted, 0);
  EXPECT_EQ(rvk_codec_control(&dec, VPXD_GET_LAST_QUANTIZER, &q), VPX_CODEC_OK);
  EXPECT_EQ(q, enc_q);
  EXPECT_EQ(rvk_codec_control(&dec, VP8_SET_POSTPROC, nullptr), VPX_CODEC_INCAPABLE);
  EXPECT_EQ(rvk_codec_control(&dec, RVKD_GET_LAST_QUANTIZER, &q, 0), VPX_CODEC_INCAPABLE);
  EXPECT_EQ(rvk_codec_control(&dec, RVK_FLUSH), VPX_CODEC_INCAPABLE);
  EXPECT_EQ(rvk_codec_destroy(&dec), VPX_CODEC_OK);
}

}  // namespace

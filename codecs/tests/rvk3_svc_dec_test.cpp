#include "codecs/rvk3_svc_dec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_avc_enc.h"
#include "codecs/rvk3_dec.h"
#include "codecs/rvk3_enc.h"
#include "codecs/rvk3_svc_img.h"
#include "codecs/tests/rvk3_mf_fakes.h"
#include "codecs/tests/rvk3_svc_test_tools.h"
#include "codecs/tests/rvk_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Size = std::pair<unsigned, unsigned>;

// ffmpeg's PSNR (average over the planes) of a raw I420 picture of w x h,
// scaled to the reference's size first, against the reference; -1 when
// ffmpeg fails.
double FfmpegPsnr(const ScratchDir& dir, const std::string& pic, unsigned w, unsigned h, const std::string& ref,
                  unsigned rw, unsigned rh) {
  const std::string raw = " -f rawvideo -pix_fmt yuv420p -s ";
  const ToolRun r = RunTool("ffmpeg -hide_banner -nostats" + raw + std::to_string(w) + "x" + std::to_string(h) +
                            " -i '" + dir.File(pic) + "'" + raw + std::to_string(rw) + "x" + std::to_string(rh) +
                            " -i '" + dir.File(ref) + "' -lavfi '[0:v]scale=" + std::to_string(rw) + ":" +
                            std::to_string(rh) + "[a];[a][1:v]psnr' -f null - 2>&1");
  const size_t at = r.out.find("average:");
  if (r.status != 0 || at == std::string::npos) return -1;
  return std::atof(r.out.c_str() + at + 8);
}

// A still picture with detail that only the HD layer carries: a smooth
// gradient under a grid of one-pixel lines.
void PaintGrid(vpx_image_t* img) {
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w;
    const unsigned h = p ? (img->d_h + 1) / 2 : img->d_h;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        unsigned v = p == 0 ? 48 + x * 96 / w + y * 64 / h : 128 + (p == 1 ? x * 32 / w : y * 32 / h);
        if (p == 0 && (x % 8 == 0 || y % 8 == 0)) v = 235;
        img->planes[p][static_cast<size_t>(y) * img->stride[p] + x] = static_cast<uint8_t>(v);
      }
  }
}

std::vector<uint8_t> I420Bytes(const vpx_image_t* img) {
  std::vector<uint8_t> v;
  AppendI420(img, &v);
  return v;
}

// Three layers at 1280x720, passed on as a forwarding server would: the QVGA
// layer alone, the VGA layer alone, and VGA with HD (VGA is a full picture in
// this layout; HD is rebuilt over it). The HD receiver shows more than VGA
// scaled up; it drops to VGA when HD stops, and takes HD back at a key frame.
TEST(Rvk3SvcDec, RoundTripOfForwardedLayers) {
  LogCapture cap;
  SvcEncoder enc(2, 1280, 720);
  ASSERT_EQ(enc.Request({{1, 0}, {2, 0}, {3, 0}}), VPX_CODEC_OK);
  ASSERT_EQ(enc.SetTarget(1500), 3);
  SvcDecoder qvga, vga, hd;
  ASSERT_EQ(hd.res(), VPX_CODEC_OK);
  Picture src(1280, 720);
  ScratchDir dir;
  // What the HD receiver is passed per frame: both upper layers, or VGA only.
  const struct {
    bool with_hd;
    bool force_key;
    Size hd_size;
    const char* log;
  } frames[] = {
      {true, false, {1280, 720}, nullptr},
      {true, false, {1280, 720}, nullptr},
      {true, false, {1280, 720}, nullptr},
      {false, false, {640, 360}, "Layer-1 codec context is released."},
      {true, false, {640, 360}, "Layer-1 need key-frame"},
      {true, true, {1280, 720}, nullptr},
  };
  int n = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE(n);
    PaintGrid(src.get());
    const SvcOut o = enc.Encode(src.get(), 1000 + 50 * n, f.force_key ? VPX_EFLAG_FORCE_KF : 0);
    ++n;
    ASSERT_EQ(o.frames.size(), 1u);
    const std::vector<SvcChunk>& c = o.frames[0].chunks;
    ASSERT_EQ(c.size(), 3u);
    cap.Clear();
    EXPECT_EQ(qvga.Decode(JoinChunks({&c[0]})), VPX_CODEC_OK);
    EXPECT_EQ(vga.Decode(JoinChunks({&c[1]})), VPX_CODEC_OK);
    EXPECT_EQ(hd.Decode(f.with_hd ? JoinChunks({&c[1], &c[2]}) : JoinChunks({&c[1]})), VPX_CODEC_OK);
    EXPECT_EQ(qvga.Size(), Size(320, 180));
    EXPECT_EQ(vga.Size(), Size(640, 360));
    EXPECT_EQ(hd.Size(), f.hd_size);
    if (f.log) {
      EXPECT_TRUE(cap.Has("RVK3SVCDX", f.log));
    }
    if (n == 3 && HaveTool("ffmpeg")) {
      ASSERT_TRUE(WriteBytes(dir.File("src.yuv"), I420Bytes(src.get())));
      ASSERT_TRUE(WriteBytes(dir.File("hd.yuv"), I420Bytes(hd.Frame())));
      ASSERT_TRUE(WriteBytes(dir.File("vga.yuv"), I420Bytes(vga.Frame())));
      const double psnr_hd = FfmpegPsnr(dir, "hd.yuv", 1280, 720, "src.yuv", 1280, 720);
      const double psnr_vga = FfmpegPsnr(dir, "vga.yuv", 640, 360, "src.yuv", 1280, 720);
      RecordProperty("psnr_hd", std::to_string(psnr_hd));
      RecordProperty("psnr_vga", std::to_string(psnr_vga));
      EXPECT_GT(psnr_vga, 15.0);
      EXPECT_GT(psnr_hd, psnr_vga + 5.0);
    }
  }
  // A frame's picture is handed out once per iterator.
  vpx_codec_iter_t it = nullptr;
  EXPECT_NE(rvk_codec_get_frame(hd.ctx(), &it), nullptr);
  EXPECT_EQ(rvk_codec_get_frame(hd.ctx(), &it), nullptr);
}

// Layer chunks of a 320x180 QVGA stream: a key frame and the frame after it.
struct QvgaChunks {
  SvcChunk key, delta;
  QvgaChunks() {
    SvcEncoder enc(2, 320, 180);
    EXPECT_EQ(enc.Request({{1, 0}}), VPX_CODEC_OK);
    EXPECT_EQ(enc.SetTarget(300), 1);
    Picture img(320, 180);
    for (int f = 0; f < 2; ++f) {
      PaintMoving(img.get(), f);
      const SvcOut o = enc.Encode(img.get(), 1000 + 50 * f);
      EXPECT_EQ(o.frames.size(), 1u);
      (f ? delta : key) = o.frames.at(0).chunks.at(0);
    }
  }
};

std::vector<uint8_t> WithCodecId(SvcChunk c, uint8_t id) {
  c.bytes[0] = id;
  return c.bytes;
}

TEST(Rvk3SvcDec, ChunkWalkFailures) {
  const QvgaChunks q;
  std::vector<uint8_t> truncated = q.key.bytes;
  truncated.pop_back();
  std::vector<uint8_t> key_and_cut = q.key.bytes;
  key_and_cut.insert(key_and_cut.end(), {3, 0x35, 0, 0, 1, 0, 9, 9});
  const std::vector<uint8_t> short_vp8 = {3, 0x32, 0, 0, 0, 2, 0xaa, 0xbb};
  const struct {
    const char* name;
    uint32_t svc_profile;
    std::vector<std::vector<uint8_t>> frames;  // decoded in turn; the last one is checked
    vpx_codec_err_t res;
    const char* log;
    Size out;
  } cases[] = {
      {"first frame not a key frame", SVC_SW, {q.delta.bytes}, VPX_CODEC_ERROR, "Layer-0 need key-frame", {0, 0}},
      {"key frame then delta", SVC_SW, {q.delta.bytes, q.key.bytes, q.delta.bytes}, VPX_CODEC_OK, nullptr,
       {320, 180}},
      {"one byte", SVC_SW, {{3}}, VPX_CODEC_ERROR, "Not enough data size. need: 2, data_sz: 1, remain: 1", {0, 0}},
      {"no length", SVC_SW, {{3, 0x32, 0, 0}}, VPX_CODEC_ERROR,
       "Not enough memory size. need: 4, data_sz: 4, remain: 2", {0, 0}},
      {"payload cut short", SVC_SW, {truncated}, VPX_CODEC_ERROR, nullptr, {0, 0}},
      {"upper chunk cut short", SVC_SW, {key_and_cut}, VPX_CODEC_OK,
       "Not enough memory size. need: 256, data_sz: ", {320, 180}},
      {"H.264 under SVC_SW", SVC_SW, {WithCodecId(q.key, 16)}, VPX_CODEC_ERROR,
       "This device not support AVC. codec_id:16", {0, 0}},
      {"unknown codec id", SVC_HW, {WithCodecId(q.key, 7)}, VPX_CODEC_ERROR, "Invalid codec ID: 7", {0, 0}},
      {"unknown codec id on an open layer", SVC_SW, {q.key.bytes, WithCodecId(q.delta, 9)}, VPX_CODEC_ERROR,
       "Invalid codec ID: 9", {320, 180}},
      {"VP8 chunk without its layer header", SVC_SW, {short_vp8}, VPX_CODEC_ERROR, nullptr, {0, 0}},
      {"corrupt layer frame", SVC_SW, {q.key.bytes, {3, 0x22, 0, 0, 0, 5, 0, 0, 0, 0xff, 0xff}}, VPX_CODEC_ERROR,
       "Failed to decode layer-0. layer_ret: ", {320, 180}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    SvcDecoder dec(c.svc_profile);
    ASSERT_EQ(dec.res(), VPX_CODEC_OK);
    vpx_codec_err_t res = VPX_CODEC_ERROR;
    for (const auto& f : c.frames) res = dec.Decode(f);
    EXPECT_EQ(res, c.res);
    if (c.log) {
      EXPECT_TRUE(cap.HasPart(c.log));
    }
    EXPECT_EQ(dec.Size(), c.out);
  }
  // The decoder takes no controls; it opens without a configuration.
  rvk_codec_ctx_t ctx{};
  ASSERT_EQ(rvk_codec_dec_init(&ctx, &rvk3_svc_dx_iface, nullptr, 0), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_control(&ctx, RVK_FLUSH), VPX_CODEC_ERROR);
  EXPECT_EQ(reinterpret_cast<rvk3d_svc_priv_t*>(ctx.vpx.priv)->cfg.svc_profile, 0u);
  EXPECT_EQ(rvk_codec_decode(&ctx, q.key.bytes.data(), static_cast<uint32_t>(q.key.bytes.size())), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_destroy(&ctx), VPX_CODEC_OK);
}

// SVC_HW with HD requested as H.264: the HD chunk carries codec id 16 and the
// H.264 decoder rebuilds it; SVC_SW refuses it; a layer that changes from
// VP8 to H.264 gets a new decoder, which waits for a key frame.
TEST(Rvk3SvcDec, H264LayerUnderSvcHw) {
  rvk3test::RegistryScope reg;
  LogCapture cap;
  Picture src(1280, 720);
  // Frames by pts of the VP8-only layout and of the one with HD over H.264.
  auto encode = [&](uint32_t mode, const LayerRequest& req, int count, int key_at) {
    std::map<int64_t, SvcFrame> out;
    SvcEncoder enc(mode, 1280, 720);
    EXPECT_EQ(enc.Request(req), VPX_CODEC_OK);
    EXPECT_EQ(enc.SetTarget(1500), 3);
    for (int f = 0; f < count; ++f) {
      PaintMoving(src.get(), f);
      for (SvcFrame& fr : enc.Encode(src.get(), 1000 + 50 * f, f == key_at ? VPX_EFLAG_FORCE_KF : 0).frames)
        out[fr.pkt.pts] = std::move(fr);
    }
    return out;
  };
  std::map<int64_t, SvcFrame> vp8 = encode(2, {{1, 0}, {2, 0}, {3, 0}}, 2, -1);
  std::map<int64_t, SvcFrame> avc = encode(3, {{1, 0}, {2, 0}, {3, 1}}, 8, 4);
  ASSERT_EQ(vp8.size(), 2u);
  for (int64_t pts : {1000, 1050, 1200}) {
    ASSERT_EQ(avc.count(pts), 1u) << pts;
    ASSERT_EQ(avc[pts].chunks.size(), 3u) << pts;
    EXPECT_EQ(avc[pts].chunks[2].codec_id, 16) << pts;
    EXPECT_EQ(avc[pts].chunks[1].codec_id, 3) << pts;
  }
  const SvcFrame& k0 = avc[1000];
  const SvcFrame& d1 = avc[1050];
  const SvcFrame& k4 = avc[1200];
  EXPECT_TRUE(k4.chunks[2].hdr & 0x10);
  EXPECT_FALSE(d1.chunks[2].hdr & 0x10);

  SvcDecoder hw(SVC_HW), sw(SVC_SW);
  EXPECT_EQ(hw.Decode(JoinChunks({&k0.chunks[1], &k0.chunks[2]})), VPX_CODEC_OK);
  EXPECT_EQ(hw.Size(), Size(1280, 720));
  EXPECT_EQ(hw.priv()->layers[1].profile, AVC);
  EXPECT_EQ(sw.Decode(JoinChunks({&k0.chunks[1], &k0.chunks[2]})), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3SVCDX", "This device not support AVC. codec_id:16"));
  EXPECT_EQ(sw.Size(), Size(640, 360));

  // From VP8 to H.264 in the upper slot.
  SvcDecoder sw_to_hw(SVC_HW);
  for (const auto& [pts, f] : vp8) EXPECT_EQ(sw_to_hw.Decode(JoinChunks({&f.chunks[1], &f.chunks[2]})), VPX_CODEC_OK);
  EXPECT_EQ(sw_to_hw.Size(), Size(1280, 720));
  cap.Clear();
  EXPECT_EQ(sw_to_hw.Decode(JoinChunks({&k0.chunks[1], &d1.chunks[2]})), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3SVCDX", "Codec ID not matched! prof_hdr.codec_id:16, profile:0"));
  EXPECT_TRUE(cap.Has("RVK3SVCDX", "Layer-1 codec is initialized."));
  EXPECT_TRUE(cap.Has("RVK3SVCDX", "Layer-1 need key-frame"));
  EXPECT_EQ(sw_to_hw.Size(), Size(640, 360));
  EXPECT_EQ(sw_to_hw.Decode(JoinChunks({&k4.chunks[1], &k4.chunks[2]})), VPX_CODEC_OK);
  EXPECT_EQ(sw_to_hw.Size(), Size(1280, 720));
}

// ---- coloured pictures through every layer ----

constexpr int64_t kFirstPts = 1000;
constexpr int64_t kPtsStep = 50;

// I420 pictures, one per entry.
using Pictures = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> I420Of(const vpx_image_t* img) {
  std::vector<uint8_t> v;
  v.reserve(static_cast<size_t>(img->d_w) * img->d_h * 3 / 2);
  AppendI420(img, &v);
  return v;
}

// Camera-like pictures: ffmpeg's testsrc2 (colour bars, gradients, a moving
// shape and text) at w x h; empty when ffmpeg fails.
Pictures ColourPictures(const ScratchDir& dir, unsigned w, unsigned h, int n) {
  const std::string file = dir.File("testsrc2.yuv");
  const ToolRun r = RunTool("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=20 -frames:v " + std::to_string(n) +
                            " -pix_fmt yuv420p -f rawvideo '" + file + "'");
  const std::vector<uint8_t> all = ReadBytes(file);
  const size_t size = static_cast<size_t>(w) * h * 3 / 2;
  Pictures pics;
  if (r.status != 0 || all.size() != size * static_cast<size_t>(n)) return pics;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i)
    pics.emplace_back(all.begin() + static_cast<ptrdiff_t>(size * i),
                      all.begin() + static_cast<ptrdiff_t>(size * (i + 1)));
  return pics;
}

// The pictures scaled to w x h as the SVC encoder scales its layers' input.
Pictures Scaled(const Pictures& pics, unsigned sw, unsigned sh, unsigned w, unsigned h) {
  Pictures out;
  Picture down(w, h);
  for (const auto& pic : pics) {
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, sw, sh, 1, const_cast<uint8_t*>(pic.data()));
    out.push_back(rvk3_get_scaled_img(down.get(), &img, w, h) ? I420Of(down.get()) : std::vector<uint8_t>());
  }
  return out;
}

// Decoded pictures with their pts, in decoding order.
struct Decoded {
  std::vector<int64_t> pts;
  Pictures pics;
  void Add(int64_t t, const vpx_image_t* img) {
    pts.push_back(t);
    pics.push_back(I420Of(img));
  }
};

bool WriteSequence(const std::string& path, const std::vector<const std::vector<uint8_t>*>& pics) {
  std::ofstream f(path, std::ios::binary);
  for (const auto* p : pics) f.write(reinterpret_cast<const char*>(p->data()), static_cast<std::streamsize>(p->size()));
  return static_cast<bool>(f);
}

// Comparisons of decoded pictures with their source pictures, measured by
// ffmpeg's psnr filter in one run.
class PsnrRun {
 public:
  explicit PsnrRun(const ScratchDir& dir) : dir_(dir) {}

  // Adds the decoded pictures against the source pictures of the same pts
  // (all w x h).
  void Add(const Decoded& d, const Pictures& src, unsigned w, unsigned h) {
    const size_t n = sizes_.size();
    std::vector<const std::vector<uint8_t>*> dec, ref;
    for (size_t i = 0; i < d.pts.size(); ++i) {
      dec.push_back(&d.pics[i]);
      ref.push_back(&src.at(static_cast<size_t>((d.pts[i] - kFirstPts) / kPtsStep)));
    }
    EXPECT_TRUE(WriteSequence(File(n, "dec"), dec));
    EXPECT_TRUE(WriteSequence(File(n, "ref"), ref));
    sizes_.push_back(std::to_string(w) + "x" + std::to_string(h));
  }

  // ffmpeg's average PSNR over the frames and planes of each comparison, in
  // the order added; -1 where ffmpeg reports none.
  std::vector<double> Measure() const {
    std::string inputs, graph, outputs;
    for (size_t n = 0; n < sizes_.size(); ++n) {
      for (const char* what : {"dec", "ref"})
        inputs += " -f rawvideo -pix_fmt yuv420p -s " + sizes_[n] + " -i '" + File(n, what) + "'";
      graph += (n ? ";" : "") + std::string("[") + std::to_string(2 * n) + ":v][" + std::to_string(2 * n + 1) +
               ":v]psnr[o" + std::to_string(n) + "]";
      outputs += " -map '[o" + std::to_string(n) + "]' -f null -";
    }
    const ToolRun r = RunTool("ffmpeg -hide_banner -nostats -nostdin" + inputs + " -lavfi '" + graph + "'" + outputs +
                              " 2>&1");
    // One summary line per filter: "[Parsed_psnr_<n> @ ...] PSNR ... average:<dB> ...".
    std::vector<double> db(sizes_.size(), -1);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t name = line.find("Parsed_psnr_"), avg = line.find("average:");
      if (name == std::string::npos || avg == std::string::npos) continue;
      const size_t n = std::strtoul(line.c_str() + name + 12, nullptr, 10);
      if (n < db.size()) db[n] = std::atof(line.c_str() + avg + 8);
    }
    return db;
  }

 private:
  std::string File(size_t n, const char* what) const { return dir_.File(what + std::to_string(n) + ".yuv"); }

  const ScratchDir& dir_;
  std::vector<std::string> sizes_;
};

// The single-layer RVK3 codec (VP8 or H.264 profile), encoder and decoder
// through the front end, over the same pictures at the same bitrate.
Decoded SingleLayerRoundTrip(int32_t profile, unsigned w, unsigned h, uint32_t kbps,
                             const Pictures& pics) {
  rvk_codec_enc_cfg_t cfg{};
  EXPECT_EQ(rvk_codec_enc_config_default(RVK3, profile, 0, 0, &cfg), VPX_CODEC_OK);
  cfg.g_w = w;
  cfg.g_h = h;
  cfg.g_timebase = {1, 1000};
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.fixed_q = -1;
  cfg.rc_target_bitrate = kbps;
  const bool avc = profile == AVC;
  rvk_codec_ctx_t enc{}, dec{};
  rvk_codec_dec_cfg_t dcfg{};
  Decoded out;
  if (rvk_codec_enc_init(&enc, avc ? &rvk3_avc_cx_iface : &rvk3_cx_iface, &cfg, 0) != VPX_CODEC_OK ||
      rvk_codec_dec_init(&dec, avc ? &rvk3_avc_dx_iface : &rvk3_dx_iface, &dcfg, 0) != VPX_CODEC_OK) {
    ADD_FAILURE() << "single-layer codec does not open";
  } else {
    for (size_t i = 0; i < pics.size(); ++i) {
      vpx_image_t img;
      vpx_img_wrap(&img, VPX_IMG_FMT_I420, w, h, 1, const_cast<uint8_t*>(pics[i].data()));
      rvk_codec_encode(&enc, &img, kFirstPts + kPtsStep * static_cast<int64_t>(i), 1, i == 0 ? VPX_EFLAG_FORCE_KF : 0);
      vpx_codec_iter_t it = nullptr;
      while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&enc, &it)) {
        if (pkt->kind != VPX_CODEC_CUSTOM_PKT || !pkt->data.rvk.sz) continue;
        const rvk_codec_frame_pkt_t& f = pkt->data.rvk;
        EXPECT_EQ(rvk_codec_decode(&dec, static_cast<const uint8_t*>(f.buf), static_cast<uint32_t>(f.sz)),
                  VPX_CODEC_OK);
        vpx_codec_iter_t dit = nullptr;
        if (const vpx_image_t* pic = rvk_codec_get_frame(&dec, &dit)) out.Add(f.pts, pic);
      }
    }
  }
  rvk_codec_destroy(&enc);
  rvk_codec_destroy(&dec);
  return out;
}

// A camera-like coloured sequence through the SVC encoder and decoder: every
// layer, decoded from the frame's chunks up to it, keeps the quality of the
// single-layer codec coding the same pictures at that layer's size and
// bitrate. A differential layer is rebuilt as base + 2 x (difference - 128),
// which doubles the coding error of its picture, so a layer may lose up to
// four times the single-layer codec's mean squared error (20 log10 2, about
// 6 dB), no more; a whole picture rebuilt as a difference (or the reverse)
// loses far more. A receiver behind a forwarding server, passed the frame
// without its base layer (the reference layer and the layers above it, or
// the HD layer alone when no VGA is sent), gets exactly the same pictures.
TEST(Rvk3SvcDec, ColourPicturesKeepTheirQualityInEveryLayer) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  rvk3test::RegistryScope reg;
  const double kCompensationLossDb = 20.0 * std::log10(2.0);
  const struct {
    const char* name;
    uint32_t mode;
    unsigned w, h;
    LayerRequest req;
    uint32_t kbps;
    std::vector<uint32_t> sids;  // spatial ids of the chunks of every frame
  } cases[] = {
      {"VP8, QVGA and VGA", 2, 640, 480, {{1, 0}, {2, 0}}, 1000, {1, 2}},
      {"VP8, QVGA, VGA and HD", 2, 1280, 720, {{1, 0}, {2, 0}, {3, 0}}, 1500, {1, 2, 3}},
      // Without VGA every layer is coded whole.
      {"VP8, QVGA and HD", 2, 1280, 720, {{1, 0}, {3, 0}}, 1500, {1, 3}},
      {"VP8 QVGA and H.264 VGA", 3, 640, 480, {{1, 0}, {2, 1}}, 1000, {1, 2}},
      {"VP8 QVGA and VGA, H.264 HD", 3, 1280, 720, {{1, 0}, {2, 0}, {3, 1}}, 1500, {1, 2, 3}},
  };
  constexpr int kPictures = 6;
  ScratchDir dir;
  std::map<Size, Pictures> sources;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pictures& pics = sources[Size(c.w, c.h)];
    if (pics.empty()) pics = ColourPictures(dir, c.w, c.h, kPictures);
    ASSERT_EQ(pics.size(), static_cast<size_t>(kPictures));
    SvcEncoder enc(c.mode, c.w, c.h);
    ASSERT_EQ(enc.Request(c.req), VPX_CODEC_OK);
    ASSERT_EQ(enc.SetTarget(c.kbps), static_cast<int>(c.sids.size()));
    std::map<int64_t, SvcFrame> frames;
    for (int i = 0; i < kPictures; ++i) {
      vpx_image_t img;
      vpx_img_wrap(&img, VPX_IMG_FMT_I420, c.w, c.h, 1, const_cast<uint8_t*>(pics[i].data()));
      for (SvcFrame& f : enc.Encode(&img, kFirstPts + kPtsStep * i).frames) frames[f.pkt.pts] = std::move(f);
    }
    // An H.264 layer hands out each picture one call late.
    ASSERT_GE(frames.size(), static_cast<size_t>(kPictures - 1));
    for (const auto& [pts, f] : frames) {
      ASSERT_EQ(f.chunks.size(), c.sids.size()) << pts;
      for (size_t k = 0; k < c.sids.size(); ++k) ASSERT_EQ((f.chunks[k].hdr >> 1) & 7, c.sids[k]) << pts;
    }
    const uint32_t svc_profile = c.mode == 3 || c.mode == 5 ? SVC_HW : SVC_SW;
    PsnrRun psnr(dir);
    std::vector<std::string> names;
    Pictures top;
    for (size_t k = 1; k <= c.sids.size(); ++k) {
      const uint32_t layer = c.sids[k - 1] - 1;
      SCOPED_TRACE(layer);
      const rvk_codec_enc_cfg_t& lc = enc.priv()->layers[layer].cfg;
      const auto src = Scaled(pics, c.w, c.h, lc.g_w, lc.g_h);
      SvcDecoder dec(svc_profile);
      Decoded svc;
      for (const auto& [pts, f] : frames) {
        std::vector<uint8_t> data;
        for (size_t j = 0; j < k; ++j) data.insert(data.end(), f.chunks[j].bytes.begin(), f.chunks[j].bytes.end());
        ASSERT_EQ(dec.Decode(data), VPX_CODEC_OK) << pts;
        ASSERT_EQ(dec.Size(), Size(lc.g_w, lc.g_h)) << pts;
        svc.Add(pts, dec.Frame());
      }
      psnr.Add(svc, src, lc.g_w, lc.g_h);
      psnr.Add(SingleLayerRoundTrip(static_cast<int32_t>(enc.priv()->cfg.profile[layer]), lc.g_w, lc.g_h,
                                    lc.rc_target_bitrate, src),
               src, lc.g_w, lc.g_h);
      names.push_back(std::string(c.name) + ", layer " + std::to_string(layer));
      top = std::move(svc.pics);
    }
    const std::vector<double> db = psnr.Measure();
    for (size_t k = 0; k < names.size(); ++k) {
      SCOPED_TRACE(names[k]);
      const double ours = db[2 * k], single = db[2 * k + 1];
      RecordProperty(names[k], std::to_string(ours) + " dB, single-layer " + std::to_string(single) + " dB");
      ASSERT_GT(single, 0.0);
      EXPECT_GE(ours, single - kCompensationLossDb);
    }
    // The frame as a forwarding server passes it to a receiver of the top layer.
    SvcDecoder forwarded(svc_profile);
    Pictures got;
    for (const auto& [pts, f] : frames) {
      std::vector<uint8_t> data;
      for (size_t j = 1; j < f.chunks.size(); ++j)
        data.insert(data.end(), f.chunks[j].bytes.begin(), f.chunks[j].bytes.end());
      ASSERT_EQ(forwarded.Decode(data), VPX_CODEC_OK) << pts;
      got.push_back(I420Of(forwarded.Frame()));
    }
    EXPECT_TRUE(got == top);
  }
}

}  // namespace

#include "codecs/rvk3_dec.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/rvk3_dec_int.h"
#include "codecs/tests/rvk3_test_tools.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// An RVK3 decoder through the front end that collects the pictures of each
// call.
class Rvk3Decoder {
 public:
  explicit Rvk3Decoder(uint32_t layer_header = 1) {
    cfg_.threads = 1;
    cfg_.layer_header = layer_header;
    cfg_.ec_enabled = 1;  // accepted, no effect
    res_ = rvk_codec_dec_init(&ctx_, &rvk3_dx_iface, &cfg_, 0);
  }
  ~Rvk3Decoder() { rvk_codec_destroy(&ctx_); }
  Rvk3Decoder(const Rvk3Decoder&) = delete;
  Rvk3Decoder& operator=(const Rvk3Decoder&) = delete;

  vpx_codec_err_t res() const { return res_; }
  rvk_codec_ctx_t* ctx() { return &ctx_; }

  // Decodes and returns the result (-1 is a failed size change) and the
  // pictures handed out, as I420 bytes.
  int Decode(const std::vector<uint8_t>& data, std::vector<std::vector<uint8_t>>* pictures = nullptr) {
    const int r = rvk_codec_decode(&ctx_, data.data(), static_cast<uint32_t>(data.size()));
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(&ctx_, &it)) {
      last_w_ = img->d_w;
      last_h_ = img->d_h;
      if (pictures) {
        pictures->emplace_back();
        AppendI420(img, &pictures->back());
      }
    }
    return r;
  }
  unsigned last_w() const { return last_w_; }
  unsigned last_h() const { return last_h_; }

 private:
  rvk_codec_dec_cfg_t cfg_{};
  rvk_codec_ctx_t ctx_{};
  vpx_codec_err_t res_ = VPX_CODEC_ERROR;
  unsigned last_w_ = 0, last_h_ = 0;
};

// `frames` frames of the RVK3 encoder (with layer headers unless told).
std::vector<std::vector<uint8_t>> Encode(unsigned w, unsigned h, int frames, int32_t mode = RVK3_TLMODE_0101,
                                         uint32_t layer_header = 1) {
  Rvk3Encoder enc([&](rvk_codec_enc_cfg_t& c) {
    c.g_w = w;
    c.g_h = h;
    c.rc_target_bitrate = 400;
    c.temporal_layering_mode = mode;
    c.layer_header = layer_header;
  });
  EXPECT_EQ(enc.res(), VPX_CODEC_OK);
  std::vector<std::vector<uint8_t>> out;
  Picture pic(w, h);
  for (int n = 0; n < frames; ++n) {
    PaintMoving(pic.get(), n);
    const Rvk3Out o = enc.Encode(pic.get(), n);
    EXPECT_NE(o.frame(), nullptr);
    out.push_back(o.data);
  }
  return out;
}

// The frames decode to what vpxdec makes of the same VP8 frames without their
// headers, each picture is handed out once, and the per-layer queries answer
// for layer 0 only.
TEST(Rvk3Decode, FramesDecodeLikeVpxdec) {
  if (!HaveTool("vpxdec")) GTEST_SKIP() << "vpxdec missing";
  constexpr unsigned kW = 320, kH = 240;
  const auto frames = Encode(kW, kH, 10);
  Rvk3Decoder dec;
  ASSERT_EQ(dec.res(), VPX_CODEC_OK);
  EXPECT_STREQ(dec.ctx()->vpx.name, "OdunaCorp. RVK3 Decoder v1.6.1");
  IvfWriter ivf(kW, kH);
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<std::string> ours;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<std::vector<uint8_t>> pics;
    ASSERT_EQ(dec.Decode(frames[i], &pics), VPX_CODEC_OK);
    ASSERT_EQ(pics.size(), 1u);
    // Written as single frames: vpxdec's MD5 of our picture.
    ASSERT_TRUE(WriteBytes(dir.File("ours.yuv"), pics[0]));
    ours.push_back(RunTool("md5sum < '" + dir.File("ours.yuv") + "'").out.substr(0, 32));
    ivf.Add(frames[i].data() + 3, static_cast<uint32_t>(frames[i].size() - 3), static_cast<uint32_t>(i));
    // Queries on layer 0; other layers have no decoder.
    int v = -1;
    EXPECT_EQ(rvk_codec_control(dec.ctx(), RVKD_GET_LAST_QUANTIZER, &v, 0), VPX_CODEC_OK);
    EXPECT_GE(v, 0);
    EXPECT_EQ(rvk_codec_control(dec.ctx(), RVKD_GET_LAST_REF_UPDATES, &v, 0), VPX_CODEC_OK);
    EXPECT_EQ(v, i == 0 ? 7 : (i % 2 ? 2 : 1));  // "0101": LAST on even frames,
                                                 // GOLDEN on odd ones
    EXPECT_EQ(rvk_codec_control(dec.ctx(), RVKD_GET_FRAME_CORRUPTED, &v, 0), VPX_CODEC_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(rvk_codec_control(dec.ctx(), RVKD_GET_LAST_REF_USED, &v, 0), VPX_CODEC_OK);
    for (int layer : {1, 2, 3, 4, -1})
      EXPECT_EQ(rvk_codec_control(dec.ctx(), RVKD_GET_LAST_QUANTIZER, &v, layer), VPX_CODEC_INVALID_PARAM);
    EXPECT_EQ(rvk_codec_control(dec.ctx(), RVKD_GET_LAST_QUANTIZER, nullptr, 0), VPX_CODEC_INVALID_PARAM);
  }
  ASSERT_TRUE(WriteBytes(dir.File("s.ivf"), ivf.Bytes()));
  EXPECT_EQ(VpxdecFrameMd5s(dir, "s.ivf", "s"), ours);
  // No second hand-out before the next decode.
  vpx_codec_iter_t it = nullptr;
  EXPECT_EQ(rvk_codec_get_frame(dec.ctx(), &it), nullptr);
}

TEST(Rvk3Decode, HeaderFieldsAndPaddedFrame) {
  LogCapture cap;
  const auto frames = Encode(96, 64, 1);
  const std::vector<uint8_t>& key = frames[0];
  ASSERT_LT(key.size(), 5003u);
  // The key frame's VP8 bytes padded to 5000: the size field says 5003 and
  // the trailing bytes are taken as part of the frame, which decodes as before.
  std::vector<uint8_t> padded = {0x0B, 0xE2, 0x04};
  padded.insert(padded.end(), key.begin() + 3, key.end());
  padded.resize(5003, 0);
  Rvk3Decoder plain, padded_dec;
  std::vector<std::vector<uint8_t>> a, b;
  ASSERT_EQ(plain.Decode(key, &a), VPX_CODEC_OK);
  ASSERT_EQ(padded_dec.Decode(padded, &b), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3DX", "RVK3_HEADER : LAYER[0], SCALE[0], SZ[5003], FLAGS[0x00020000]"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a, b);
  // Bytes beyond the announced size are ignored.
  std::vector<uint8_t> longer = key;
  longer.resize(key.size() + 100, 0xff);
  Rvk3Decoder tail;
  std::vector<std::vector<uint8_t>> c;
  ASSERT_EQ(tail.Decode(longer, &c), VPX_CODEC_OK);
  EXPECT_EQ(a, c);
  // Field parse: golden bit, scale step and layer id.
  const uint8_t h[3] = {0x9F, 0x00, 0x01};
  const rvk3d_layer_hdr_t f = rvk3d_get_layer_data(h);
  EXPECT_EQ(f.layer_id, 2);
  EXPECT_EQ(f.scale, 1);
  EXPECT_EQ(f.flags, 0x30000u);
  EXPECT_EQ(f.size, 1027u);
}

TEST(Rvk3Decode, RefusedHeadersLeaveTheStreamIntact) {
  LogCapture cap;
  const auto frames = Encode(320, 240, 4);
  Rvk3Decoder dec;
  // Size 5003 announced, 4000 bytes there.
  std::vector<uint8_t> cut = {0x0B, 0xE2, 0x04};
  cut.resize(4000, 0);
  EXPECT_EQ(dec.Decode(cut), VPX_CODEC_UNSUP_BITSTREAM);
  EXPECT_TRUE(cap.HasPart("Func:rvk3_decode"));
  EXPECT_TRUE(cap.HasPart("] Invalid layer_sz. [layer_id:0] [layer_sz:5000]"));
  // Shorter than a header, and a header that counts less than itself.
  EXPECT_EQ(dec.Decode({0x08, 0x00}), VPX_CODEC_UNSUP_BITSTREAM);
  EXPECT_EQ(dec.Decode({0x0A, 0x00, 0x00, 0x55}), VPX_CODEC_UNSUP_BITSTREAM);
  EXPECT_TRUE(cap.HasPart("] Invalid layer_sz. [layer_id:0] [layer_sz:-1]"));
  // An empty frame behind a header.
  EXPECT_EQ(dec.Decode({0x0B, 0x00, 0x00}), VPX_CODEC_INVALID_PARAM);
  // Layer 2 (byte 0 = 0x88 ...), and a layer-1 key frame: refused before any
  // decoder is made for them.
  for (uint8_t id : {2, 1}) {
    std::vector<uint8_t> other = frames[0];
    other[0] = static_cast<uint8_t>((other[0] & 0x3f) | (id << 6));
    EXPECT_EQ(dec.Decode(other), VPX_CODEC_UNSUP_BITSTREAM);
    EXPECT_TRUE(cap.HasPart("] Invalid layer ID. layer_id: " + std::to_string(id)));
  }
  EXPECT_FALSE(dec.ctx()->vpx.priv == nullptr);
  const rvk3d_priv_t* p = reinterpret_cast<const rvk3d_priv_t*>(dec.ctx()->vpx.priv);
  for (int s = 0; s < RVK2D_SLOTS; ++s) EXPECT_FALSE(p->common.slots[s].open) << s;
  // Layer 0 frames still decode and are handed out.
  for (const auto& f : frames) {
    std::vector<std::vector<uint8_t>> pics;
    EXPECT_EQ(dec.Decode(f, &pics), VPX_CODEC_OK);
    EXPECT_EQ(pics.size(), 1u);
  }
  int v = 0;
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVKD_GET_LAST_QUANTIZER, &v, 1), VPX_CODEC_INVALID_PARAM);
}

// Broken frames in the middle of a running stream answer their codes, leave
// nothing to hand out and do not disturb the frames that follow.
TEST(Rvk3Decode, BrokenFramesMidStream) {
  const auto frames = Encode(320, 240, 4);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;  // applied to a copy of the key frame
    int res;
  };
  const Case cases[] = {
      {"start code missing", [](auto& f) { f[3 + 4] = 0x00; }, VPX_CODEC_UNSUP_BITSTREAM},
      {"zero width", [](auto& f) { f[3 + 6] = f[3 + 7] = 0; }, VPX_CODEC_CORRUPT_FRAME},
      {"zero height", [](auto& f) { f[3 + 8] = f[3 + 9] = 0; }, VPX_CODEC_CORRUPT_FRAME},
      {"layer 1", [](auto& f) { f[0] = static_cast<uint8_t>(f[0] | 0x40); }, VPX_CODEC_UNSUP_BITSTREAM},
      {"layer 3", [](auto& f) { f[0] = static_cast<uint8_t>(f[0] | 0xc0); }, VPX_CODEC_UNSUP_BITSTREAM},
      {"size past the data",
       [](auto& f) {
         f.resize(f.size() - 1);
       },
       VPX_CODEC_UNSUP_BITSTREAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rvk3Decoder dec;
    std::vector<std::vector<uint8_t>> full, pics;
    ASSERT_EQ(dec.Decode(frames[0], &full), VPX_CODEC_OK);
    std::vector<uint8_t> bad = frames[0];
    c.spoil(bad);
    EXPECT_EQ(dec.Decode(bad, &pics), c.res);
    EXPECT_TRUE(pics.empty());
    for (size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(dec.Decode(frames[i], &full), VPX_CODEC_OK);
    EXPECT_EQ(full.size(), frames.size());
    // The same pictures as a decoder that never saw the broken frame.
    Rvk3Decoder clean;
    std::vector<std::vector<uint8_t>> want;
    for (const auto& f : frames) ASSERT_EQ(clean.Decode(f, &want), VPX_CODEC_OK);
    EXPECT_EQ(full, want);
  }
}

TEST(Rvk3Decode, InterFrameFirstThenKeyFrameAndSizeChange) {
  const auto small = Encode(640, 360, 2);
  const auto big = Encode(1280, 720, 2);
  Rvk3Decoder dec;
  // An inter frame first: libvpx refuses it, nothing is handed out.
  std::vector<std::vector<uint8_t>> pics;
  EXPECT_NE(dec.Decode(small[1], &pics), VPX_CODEC_OK);
  EXPECT_TRUE(pics.empty());
  Picture pic(640, 360);
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_GET_LAYER_FRAME, pic.get(), 0), VPX_CODEC_INVALID_PARAM);
  for (const auto& f : small) ASSERT_EQ(dec.Decode(f, &pics), VPX_CODEC_OK);
  EXPECT_EQ(pics.size(), 2u);
  EXPECT_EQ(dec.last_w(), 640u);
  // A key frame of another size: new frame buffers, decoding goes on.
  for (const auto& f : big) ASSERT_EQ(dec.Decode(f, &pics), VPX_CODEC_OK);
  EXPECT_EQ(pics.size(), 4u);
  EXPECT_EQ(dec.last_w(), 1280u);
  EXPECT_EQ(dec.last_h(), 720u);
}

TEST(Rvk3Decode, LayerFrameAndReferences) {
  const auto frames = Encode(176, 144, 3, RVK3_TLMODE_NOLAYERING);
  Rvk3Decoder dec;
  std::vector<std::vector<uint8_t>> pics;
  for (const auto& f : frames) ASSERT_EQ(dec.Decode(f, &pics), VPX_CODEC_OK);
  ASSERT_EQ(pics.size(), 3u);
  // The newest picture, also after it was handed out.
  Picture out(176, 144);
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_GET_LAYER_FRAME, out.get(), 0), VPX_CODEC_OK);
  std::vector<uint8_t> got;
  AppendI420(out.get(), &got);
  EXPECT_EQ(got, pics.back());
  // A smaller picture takes the part that fits.
  Picture part(88, 72);
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_GET_LAYER_FRAME, part.get(), 0), VPX_CODEC_OK);
  EXPECT_EQ(part.get()->planes[0][5], out.get()->planes[0][5]);
  EXPECT_EQ(part.get()->planes[0][71 * part.get()->stride[0] + 87],
            out.get()->planes[0][71 * out.get()->stride[0] + 87]);
  for (int layer : {1, 4, -1})
    EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_GET_LAYER_FRAME, out.get(), layer), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_GET_LAYER_FRAME, nullptr, 0), VPX_CODEC_INVALID_PARAM);
  // LAST reference into a picture of the buffer's size (176x144 is
  // macroblock aligned): the last picture, which refreshed LAST.
  vpx_image_t* ref_img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 176, 144, 16);
  ASSERT_NE(ref_img, nullptr);
  vpx_ref_frame_t ref;
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *ref_img;
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 0), VPX_CODEC_OK);
  std::vector<uint8_t> last;
  AppendI420(&ref.img, &last);
  EXPECT_EQ(last, pics.back());
  // Into a picture with padded rows: libvpx would take the padding for a
  // border and write in front of the picture (the sanitizers watch).
  Picture padded(176, 144);  // rows of 192 samples
  ASSERT_GT(padded.get()->stride[0], 176);
  vpx_ref_frame_t padded_ref;
  padded_ref.frame_type = VP8_LAST_FRAME;
  padded_ref.img = *padded.get();
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &padded_ref, 0), VPX_CODEC_OK);
  std::vector<uint8_t> padded_last;
  AppendI420(padded.get(), &padded_last);
  EXPECT_EQ(padded_last, pics.back());
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_INVALID_PARAM);
  // Set GOLDEN from it; the decoder takes it.
  ref.frame_type = VP8_GOLD_FRAME;
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_SET_REFERENCE, &ref, 0), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_SET_REFERENCE, nullptr, 0), VPX_CODEC_INVALID_PARAM);
  vpx_img_free(ref_img);
}

TEST(Rvk3Decode, WithoutHeadersTheWholeDataIsTheFrame) {
  const auto frames = Encode(320, 240, 3, RVK3_TLMODE_0101, 0);
  Rvk3Decoder dec(0);
  std::vector<std::vector<uint8_t>> pics;
  for (const auto& f : frames) EXPECT_EQ(dec.Decode(f, &pics), VPX_CODEC_OK);
  EXPECT_EQ(pics.size(), 3u);
  // No data at all is no error and no picture.
  EXPECT_EQ(rvk_codec_decode(dec.ctx(), nullptr, 0), VPX_CODEC_OK);
  vpx_codec_iter_t it = nullptr;
  EXPECT_EQ(rvk_codec_get_frame(dec.ctx(), &it), nullptr);
}

// The decrypt callback sees the frame bytes; with it the stream still decodes.
TEST(Rvk3Decode, DecryptorIsUsed) {
  const auto frames = Encode(160, 120, 2);
  Rvk3Decoder dec;
  struct State {
    int calls = 0;
  } state;
  vpx_decrypt_init init;
  init.decrypt_cb = [](void* s, const unsigned char* in, unsigned char* out, int n) {
    static_cast<State*>(s)->calls++;
    std::memcpy(out, in, static_cast<size_t>(n));
  };
  init.decrypt_state = &state;
  ASSERT_EQ(rvk_codec_control(dec.ctx(), VPXD_SET_DECRYPTOR, &init), VPX_CODEC_OK);
  std::vector<std::vector<uint8_t>> pics;
  for (const auto& f : frames) ASSERT_EQ(dec.Decode(f, &pics), VPX_CODEC_OK);
  EXPECT_EQ(pics.size(), 2u);
  EXPECT_GT(state.calls, 0);
  ASSERT_EQ(rvk_codec_control(dec.ctx(), VPXD_SET_DECRYPTOR, nullptr), VPX_CODEC_OK);
}

}  // namespace

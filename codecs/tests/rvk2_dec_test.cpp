#include "codecs/rvk2_dec.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/tests/rvk2_test_tools.h"
#include "codecs/tests/rvk_test_tools.h"

namespace {

// A compressed RVK2 stream of moving 640x480 pictures, made once.
const std::vector<std::vector<uint8_t>>& Stream() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> v;
    Rvk2Encoder enc([](rvk_codec_enc_cfg_t& c) { c.rc_target_bitrate = 600; });
    Picture pic(640, 480);
    for (int f = 0; f < 4; ++f) {
      PaintMoving(pic.get(), f);
      std::vector<uint8_t> out;
      enc.Encode(pic.get(), f, 0, &out);
      v.push_back(out);
    }
    return v;
  }();
  return frames;
}

// The bytes of one chunk of a frame of Stream().
std::vector<uint8_t> ChunkBytes(int frame, size_t index) {
  const auto chunks = SplitChunks(Stream()[frame]);
  const Rvk2Chunk& c = chunks.at(index);
  const uint8_t* start = c.payload - 4;
  return {start, start + c.len};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

class Rvk2Decoder {
 public:
  explicit Rvk2Decoder(const rvk_codec_dec_cfg_t* cfg = nullptr) {
    res_ = rvk_codec_dec_init(&ctx_, &rvk2_dx_iface, cfg, 0);
  }
  ~Rvk2Decoder() { rvk_codec_destroy(&ctx_); }
  Rvk2Decoder(const Rvk2Decoder&) = delete;
  Rvk2Decoder& operator=(const Rvk2Decoder&) = delete;
  vpx_codec_err_t res() const { return res_; }
  rvk_codec_ctx_t* ctx() { return &ctx_; }

  vpx_codec_err_t Decode(const std::vector<uint8_t>& data) {
    return rvk_codec_decode(&ctx_, data.data(), static_cast<uint32_t>(data.size()));
  }
  // The sizes of the pictures handed out, in order.
  std::vector<std::string> Pictures(std::vector<std::vector<uint8_t>>* bytes = nullptr) {
    std::vector<std::string> sizes;
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(&ctx_, &it)) {
      sizes.push_back(std::to_string(img->d_w) + "x" + std::to_string(img->d_h));
      if (bytes) {
        bytes->emplace_back();
        AppendI420(img, &bytes->back());
      }
    }
    return sizes;
  }
  int Query(int id, int layer, vpx_codec_err_t* res) {
    int v = -1;
    *res = rvk_codec_control(&ctx_, id, &v, layer);
    return v;
  }

 private:
  rvk_codec_ctx_t ctx_{};
  vpx_codec_err_t res_ = VPX_CODEC_ERROR;
};

using Sizes = std::vector<std::string>;

// ---- with outside tools ----

std::string FirstWord(const std::string& s) { return s.substr(0, s.find_first_of(" \t\n")); }

// 30 frames of ffmpeg's test source at 640x480 and 1000 kbit/s: each layer's
// VP8 frames, cut out of the chunks, are a VP8 stream that vpxdec decodes to
// the pictures our decoder hands out, that ffprobe sees at the layer's size,
// and whose top layer is close to the source.
TEST(Rvk2EndToEnd, LayersDecodeLikeVpxdecAndFfprobeSeeThem) {
  for (const char* tool : {"ffmpeg", "ffprobe", "vpxdec", "md5sum"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  constexpr unsigned kW = 640, kH = 480, kFrames = 30;
  constexpr size_t kFrameSize = kW * kH * 3 / 2;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string src = dir.File("source.yuv");
  ASSERT_EQ(RunTool("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=640x480:rate=30 -frames:v 30 "
                    "-pix_fmt yuv420p -f rawvideo -y '" +
                    src + "'")
                .status,
            0);
  const std::vector<uint8_t> source = ReadBytes(src);
  ASSERT_EQ(source.size(), kFrameSize * kFrames);

  Rvk2Encoder enc([](rvk_codec_enc_cfg_t& c) { c.rc_target_bitrate = 1000; });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Rvk2Decoder dec;
  ASSERT_EQ(dec.res(), VPX_CODEC_OK);
  IvfWriter ivf[2] = {IvfWriter(320, 240), IvfWriter(640, 480)};
  std::vector<uint8_t> decoded[2];
  std::vector<uint8_t> out;
  for (unsigned f = 0; f < kFrames; ++f) {
    vpx_image_t img;
    ASSERT_NE(vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(&source[f * kFrameSize])), nullptr);
    ASSERT_EQ(enc.Encode(&img, f, 0, &out), VPX_CODEC_OK);
    const auto chunks = SplitChunks(out);
    ASSERT_EQ(chunks.size(), 2u);
    for (int l = 0; l < 2; ++l) {
      ASSERT_EQ(chunks[l].layer_id(), l + 1);
      ivf[l].Add(chunks[l].payload, chunks[l].payload_size, f);
    }
    ASSERT_EQ(dec.Decode(out), VPX_CODEC_OK);
    std::vector<std::vector<uint8_t>> pics;
    ASSERT_EQ(dec.Pictures(&pics), (Sizes{"320x240", "640x480"}));
    for (int l = 0; l < 2; ++l) decoded[l].insert(decoded[l].end(), pics[l].begin(), pics[l].end());
  }
  const char* names[2] = {"layer1", "layer2"};
  const char* probe_out[2] = {"vp8,320,240,30\n", "vp8,640,480,30\n"};
  for (int l = 0; l < 2; ++l) {
    SCOPED_TRACE(names[l]);
    const std::string ivf_path = dir.File(std::string(names[l]) + ".ivf");
    const std::string yuv_path = dir.File(std::string(names[l]) + ".yuv");
    ASSERT_TRUE(WriteBytes(ivf_path, ivf[l].Bytes()));
    ASSERT_TRUE(WriteBytes(yuv_path, decoded[l]));
    const ToolRun ours = RunTool("md5sum '" + yuv_path + "'");
    const ToolRun theirs = RunTool("vpxdec --i420 --md5 '" + ivf_path + "' 2>/dev/null");
    ASSERT_EQ(ours.status, 0);
    ASSERT_EQ(theirs.status, 0);
    EXPECT_EQ(FirstWord(theirs.out), FirstWord(ours.out));
    EXPECT_EQ(FirstWord(ours.out).size(), 32u);
    const ToolRun probe = RunTool(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
        ivf_path + "'");
    ASSERT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, probe_out[l]);
  }
  const ToolRun psnr =
      RunTool("ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s 640x480 -i '" + dir.File("layer2.yuv") +
              "' -f rawvideo -pix_fmt yuv420p -s 640x480 -i '" + src + "' -lavfi psnr -f null - 2>&1");
  ASSERT_EQ(psnr.status, 0);
  const size_t at = psnr.out.find("average:");
  ASSERT_NE(at, std::string::npos) << psnr.out;
  const double db = std::atof(psnr.out.c_str() + at + 8);
  EXPECT_GE(db, 30.0) << psnr.out;
  RecordProperty("top_layer_psnr_db", std::to_string(db));
}

// ---- hand-out ----

TEST(Rvk2Dec, PicturesComeInLayerOrder) {
  Rvk2Decoder dec;
  ASSERT_EQ(dec.Decode(Stream()[0]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures(), (Sizes{"320x240", "640x480"}));
  EXPECT_EQ(dec.Pictures(), Sizes{});  // handed out once
  ASSERT_EQ(dec.Decode(Stream()[1]), VPX_CODEC_OK);
  vpx_codec_iter_t it = nullptr;
  ASSERT_NE(rvk_codec_get_frame(dec.ctx(), &it), nullptr);
  ASSERT_NE(rvk_codec_get_frame(dec.ctx(), &it), nullptr);
  EXPECT_EQ(rvk_codec_get_frame(dec.ctx(), &it), nullptr);
  EXPECT_EQ(rvk_codec_get_frame(dec.ctx(), &it), nullptr);
  int other = 0;
  vpx_codec_iter_t foreign = &other;  // names no slot of this decoder
  EXPECT_EQ(rvk_codec_get_frame(dec.ctx(), &foreign), nullptr);
}

// A frame that carries only layer 2 hands out layer 2's picture: the walk
// passes over slot 1, which has no new picture.
TEST(Rvk2Dec, UpperLayerOnlyFrameHandsOutItsPicture) {
  Rvk2Decoder dec;
  ASSERT_EQ(dec.Decode(Stream()[0]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures().size(), 2u);
  ASSERT_EQ(dec.Decode(ChunkBytes(1, 1)), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures(), Sizes{"640x480"});
}

TEST(Rvk2Dec, LayerOneStartsWithAKeyFrame) {
  Rvk2Decoder dec;
  vpx_codec_err_t res;
  EXPECT_EQ(dec.Decode(ChunkBytes(1, 0)), VPX_CODEC_UNSUP_BITSTREAM);
  EXPECT_EQ(dec.Pictures(), Sizes{});
  dec.Query(RVKD_GET_LAST_QUANTIZER, 1, &res);
  EXPECT_EQ(res, VPX_CODEC_INVALID_PARAM);  // the slot stays inactive
  // Layer 2's VP8 decoder refuses an inter frame as its first frame as well.
  EXPECT_EQ(dec.Decode(ChunkBytes(1, 1)), VPX_CODEC_UNSUP_BITSTREAM);
  dec.Query(RVKD_GET_LAST_QUANTIZER, 2, &res);
  EXPECT_EQ(res, VPX_CODEC_INVALID_PARAM);
  // The key frame then starts both.
  EXPECT_EQ(dec.Decode(Stream()[0]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures().size(), 2u);
  EXPECT_EQ(dec.Decode(Stream()[1]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures().size(), 2u);
}

// ---- the chunk walk ----

struct WalkCase {
  const char* name;
  std::vector<uint8_t> data;
  vpx_codec_err_t res;
  Sizes pictures;
};

TEST(Rvk2Dec, WalkEndsAtAChunkHeaderThatCannotBeRight) {
  const std::vector<uint8_t> l1 = ChunkBytes(0, 0), l2 = ChunkBytes(0, 1);
  std::vector<uint8_t> id3 = l2;
  id3[0] = static_cast<uint8_t>((id3[0] & ~0x38) | (3 << 3));
  std::vector<uint8_t> len3 = l2;
  len3[1] = len3[2] = 0;
  len3[3] = 3;
  std::vector<uint8_t> too_long = l2;
  too_long[3] = static_cast<uint8_t>(too_long[3] + 1);
  if (too_long[3] == 0) too_long[2]++;
  std::vector<uint8_t> high = l1;
  high[0] |= 0xC0;
  const WalkCase cases[] = {
      {"first byte 0xC0 or more", Cat({high, l2}), VPX_CODEC_OK, {}},
      {"layer id 3", Cat({l1, id3}), VPX_CODEC_OK, {"320x240"}},
      {"length 3", Cat({l1, len3}), VPX_CODEC_OK, {"320x240"}},
      {"length beyond the data", Cat({l1, too_long}), VPX_CODEC_OK, {"320x240"}},
      {"a remainder shorter than a header", Cat({l1, {0x10, 0x00}}), VPX_CODEC_OK, {"320x240"}},
      {"both layers", Cat({l1, l2}), VPX_CODEC_OK, {"320x240", "640x480"}},
      {"an empty chunk decodes nothing", Cat({l1, {0x50, 0, 0, 4}}), VPX_CODEC_OK, {"320x240"}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rvk2Decoder dec;
    EXPECT_EQ(dec.Decode(c.data), c.res);
    EXPECT_EQ(dec.Pictures(), c.pictures);
  }
  // Results of broken key-frame headers: 5 without the start code, 7 with a zero size.
  std::vector<uint8_t> no_start = l1, zero_size = l1;
  no_start[4 + 3] ^= 0xff;
  zero_size[4 + 6] = zero_size[4 + 7] = 0;
  Rvk2Decoder dec;
  EXPECT_EQ(dec.Decode(no_start), VPX_CODEC_UNSUP_BITSTREAM);
  EXPECT_EQ(dec.Decode(zero_size), VPX_CODEC_CORRUPT_FRAME);
  // The call answers the result of the last chunk handled.
  EXPECT_EQ(dec.Decode(Cat({zero_size, l2})), VPX_CODEC_OK);
  EXPECT_EQ(dec.Decode(Cat({l2, zero_size})), VPX_CODEC_CORRUPT_FRAME);
}

// A new key-frame size in a slot: the slot follows it.
TEST(Rvk2Dec, SizeChangeKeepsDecoding) {
  Rvk2Encoder big([](rvk_codec_enc_cfg_t& c) { c.g_w = 1280, c.g_h = 720, c.rc_target_bitrate = 800; });
  ASSERT_EQ(big.res(), VPX_CODEC_OK);
  Rvk2Decoder dec;
  ASSERT_EQ(dec.Decode(Stream()[0]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures(), (Sizes{"320x240", "640x480"}));
  Picture pic(1280, 720);
  std::vector<uint8_t> out;
  for (int f = 0; f < 2; ++f) {
    PaintMoving(pic.get(), f);
    ASSERT_EQ(big.Encode(pic.get(), f, 0, &out), VPX_CODEC_OK);
    ASSERT_EQ(dec.Decode(out), VPX_CODEC_OK);
    EXPECT_EQ(dec.Pictures(), (Sizes{"320x180", "640x360"}));
  }
  // Reference pictures now have the new buffer sizes (320x180 in whole macroblocks).
  Picture ref_pic(320, 192);
  vpx_ref_frame_t ref{};
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *ref_pic.get();
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);
  Picture visible(320, 180);
  ref.img = *visible.get();
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_ERROR);
}

// A reference copied into a picture whose rows are padded (stride above the
// width, as any aligned allocation gives) stays inside that picture: libvpx
// would take the padding for a border and extend the copy in front of it.
TEST(Rvk2Dec, CopyReferenceIntoPaddedRowsStaysInsideThePicture) {
  Rvk2Decoder dec;
  ASSERT_EQ(dec.Decode(Stream()[0]), VPX_CODEC_OK);
  vpx_image_t* padded = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 320, 240, 128);
  ASSERT_NE(padded, nullptr);
  ASSERT_GT(padded->stride[0], 320);
  Picture tight(320, 240);
  vpx_ref_frame_t ref{};
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *padded;
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);
  ref.img = *tight.get();
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);
  std::vector<uint8_t> a, b;
  AppendI420(padded, &a);
  AppendI420(tight.get(), &b);
  EXPECT_EQ(a, b);
  vpx_img_free(padded);
}

// The third layer's chunks carry layer id 0: slot 0 comes first.
TEST(Rvk2Dec, ThirdLayerIsSlotZero) {
  Rvk2Encoder enc(
      [](rvk_codec_enc_cfg_t& c) { c.g_w = 1280, c.g_h = 720, c.ss_number_layers = 3, c.rc_target_bitrate = 1500; });
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Rvk2Decoder dec;
  Picture pic(1280, 720);
  std::vector<uint8_t> out;
  for (int f = 0; f < 2; ++f) {
    PaintMoving(pic.get(), f);
    ASSERT_EQ(enc.Encode(pic.get(), f, 0, &out), VPX_CODEC_OK);
    ASSERT_EQ(dec.Decode(out), VPX_CODEC_OK);
    EXPECT_EQ(dec.Pictures(), (Sizes{"1280x720", "320x180", "640x360"}));
  }
}

// ---- inter-layer reference ----

// Our own reading of the 2x up-scaling: even samples taken over, odd ones
// the rounded mean of their neighbours.
std::vector<uint8_t> Upscale2x(const vpx_image_t* src, unsigned dw, unsigned dh) {
  std::vector<uint8_t> out;
  for (int p = 0; p < 3; ++p) {
    const unsigned sw = p ? src->d_w / 2 : src->d_w, sh = p ? src->d_h / 2 : src->d_h;
    const unsigned w = p ? dw / 2 : dw, h = p ? dh / 2 : dh;
    auto at = [&](unsigned x, unsigned y) {
      return int{src->planes[p][std::min(y, sh - 1) * src->stride[p] + std::min(x, sw - 1)]};
    };
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const unsigned x0 = x / 2, y0 = y / 2, x1 = x0 + (x & 1), y1 = y0 + (y & 1);
        out.push_back(static_cast<uint8_t>((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) / 4));
      }
  }
  return out;
}

TEST(Rvk2Dec, UpperChunkWithReservedBitsTakesTheLowerPictureAsGolden) {
  // Layer 2's second frame updates no golden reference, so what the decoder
  // holds as golden afterwards is what it was given before decoding.
  Rvk2Encoder enc;
  ASSERT_EQ(enc.res(), VPX_CODEC_OK);
  Picture pic(640, 480);
  std::vector<uint8_t> f0, f1;
  PaintMoving(pic.get(), 0);
  ASSERT_EQ(enc.Encode(pic.get(), 0, 0, &f0), VPX_CODEC_OK);
  ASSERT_EQ(rvk_codec_control(enc.ctx(), VP8E_SET_FRAME_FLAGS, int{VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF}, 2),
            VPX_CODEC_OK);
  PaintMoving(pic.get(), 1);
  ASSERT_EQ(enc.Encode(pic.get(), 1, 0, &f1), VPX_CODEC_OK);
  auto chunks = SplitChunks(f1);
  ASSERT_EQ(chunks.size(), 2u);
  ASSERT_EQ(chunks[1].b0 & 0x03, 0);
  std::vector<uint8_t> marked = f1;
  marked[chunks[0].len] |= 0x01;  // layer 2's reserved bits

  Rvk2Decoder plain, dec;
  std::vector<std::vector<uint8_t>> plain_pics, pics;
  ASSERT_EQ(plain.Decode(f0), VPX_CODEC_OK);
  ASSERT_EQ(dec.Decode(f0), VPX_CODEC_OK);
  plain.Pictures();
  dec.Pictures();
  ASSERT_EQ(plain.Decode(f1), VPX_CODEC_OK);
  ASSERT_EQ(dec.Decode(marked), VPX_CODEC_OK);
  plain.Pictures(&plain_pics);
  dec.Pictures(&pics);
  // This encoder's upper layers never predict from golden: the pictures agree.
  EXPECT_EQ(pics, plain_pics);
  vpx_codec_err_t res;
  EXPECT_EQ(dec.Query(RVKD_GET_LAST_REF_UPDATES, 2, &res) & VP8_GOLD_FRAME, 0);

  Picture last1(320, 240), gold2(640, 480);
  vpx_ref_frame_t ref{};
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *last1.get();
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);
  const std::vector<uint8_t> expect = Upscale2x(&ref.img, 640, 480);
  ref.frame_type = VP8_GOLD_FRAME;
  ref.img = *gold2.get();
  ASSERT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 2), VPX_CODEC_OK);
  std::vector<uint8_t> golden;
  AppendI420(&ref.img, &golden);
  EXPECT_EQ(golden, expect);
  // The plain decoder's golden reference is layer 2's key frame instead.
  ASSERT_EQ(rvk_codec_control(plain.ctx(), RVK_COPY_REFERENCE, &ref, 2), VPX_CODEC_OK);
  std::vector<uint8_t> plain_golden;
  AppendI420(&ref.img, &plain_golden);
  EXPECT_NE(plain_golden, expect);

  // Without a layer-1 decoder the reserved bits change nothing.
  Rvk2Decoder upper_only;
  ASSERT_EQ(upper_only.Decode(ChunkBytes(0, 1)), VPX_CODEC_OK);
  std::vector<uint8_t> l2 = {marked.begin() + chunks[0].len, marked.end()};
  ASSERT_EQ(upper_only.Decode(l2), VPX_CODEC_OK);
}

// ---- decryption ----

void XorCipher(void* state, const unsigned char* in, unsigned char* out, int count) {
  const uint8_t key = *static_cast<const uint8_t*>(state);
  for (int i = 0; i < count; ++i) out[i] = in[i] ^ key;
}

TEST(Rvk2Dec, DecryptorDeciphersEveryChunk) {
  uint8_t key = 0x5a;
  Rvk2Decoder plain, dec;
  vpx_decrypt_init init{&XorCipher, &key};
  ASSERT_EQ(rvk_codec_control(dec.ctx(), VPXD_SET_DECRYPTOR, &init), VPX_CODEC_OK);
  for (size_t f = 0; f < Stream().size(); ++f) {
    std::vector<uint8_t> ciphered = Stream()[f];
    for (const auto& c : SplitChunks(Stream()[f])) {
      const size_t off = static_cast<size_t>(c.payload - Stream()[f].data());
      for (uint32_t i = 0; i < c.payload_size; ++i) ciphered[off + i] ^= key;
    }
    std::vector<std::vector<uint8_t>> a, b;
    ASSERT_EQ(plain.Decode(Stream()[f]), VPX_CODEC_OK);
    ASSERT_EQ(dec.Decode(ciphered), VPX_CODEC_OK);
    plain.Pictures(&a);
    dec.Pictures(&b);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a, b);
  }
  // A null record removes the callback.
  EXPECT_EQ(rvk_codec_control(dec.ctx(), VPXD_SET_DECRYPTOR, static_cast<vpx_decrypt_init*>(nullptr)), VPX_CODEC_OK);
}

// ---- controls ----

TEST(Rvk2Dec, ControlsNeedAnActiveSlotAndAFittingPicture) {
  Rvk2Decoder dec;
  vpx_codec_err_t res;
  for (int id :
       {RVKD_GET_LAST_REF_UPDATES, RVKD_GET_FRAME_CORRUPTED, RVKD_GET_LAST_REF_USED, RVKD_GET_LAST_QUANTIZER}) {
    SCOPED_TRACE(id);
    dec.Query(id, 1, &res);
    EXPECT_EQ(res, VPX_CODEC_INVALID_PARAM);  // no chunk yet
    EXPECT_EQ(rvk_codec_control(dec.ctx(), id, static_cast<int*>(nullptr), 1), VPX_CODEC_INVALID_PARAM);
  }
  ASSERT_EQ(dec.Decode(Stream()[0]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Query(RVKD_GET_LAST_REF_UPDATES, 1, &res), 7);
  EXPECT_EQ(res, VPX_CODEC_OK);
  EXPECT_EQ(dec.Query(RVKD_GET_FRAME_CORRUPTED, 2, &res), 0);
  EXPECT_EQ(res, VPX_CODEC_OK);
  EXPECT_EQ(dec.Query(RVKD_GET_LAST_REF_USED, 2, &res), 0);  // a key frame uses none
  const int q = dec.Query(RVKD_GET_LAST_QUANTIZER, 1, &res);
  EXPECT_EQ(res, VPX_CODEC_OK);
  EXPECT_GE(q, 0);
  EXPECT_LE(q, 127);
  for (int layer : {0, 3, 4, -1}) {
    SCOPED_TRACE(layer);
    dec.Query(RVKD_GET_LAST_QUANTIZER, layer, &res);
    EXPECT_EQ(res, VPX_CODEC_INVALID_PARAM);
  }
  ASSERT_EQ(dec.Decode(Stream()[1]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Query(RVKD_GET_LAST_REF_USED, 2, &res) & VP8_LAST_FRAME, VP8_LAST_FRAME);

  Picture good(320, 240), wrong(320, 256);
  vpx_ref_frame_t ref{};
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *good.get();
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_SET_REFERENCE, &ref, 1), VPX_CODEC_OK);
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 0), VPX_CODEC_INVALID_PARAM);
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, static_cast<vpx_ref_frame_t*>(nullptr), 1),
            VPX_CODEC_INVALID_PARAM);
  ref.img = *wrong.get();
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_ERROR);
  EXPECT_STREQ(rvk_codec_error_detail(dec.ctx()), "Incorrect buffer dimensions");
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_SET_REFERENCE, &ref, 1), VPX_CODEC_ERROR);
  ref.img = *good.get();
  ref.frame_type = static_cast<vpx_ref_frame_type_t>(3);
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_COPY_REFERENCE, &ref, 1), VPX_CODEC_OK);  // copies nothing
  EXPECT_EQ(rvk_codec_control(dec.ctx(), RVK_SET_REFERENCE, &ref, 1), VPX_CODEC_ERROR);
  EXPECT_STREQ(rvk_codec_error_detail(dec.ctx()), "Invalid reference frame");
  EXPECT_EQ(rvk_codec_control(dec.ctx(), VP8_SET_POSTPROC, nullptr), VPX_CODEC_INCAPABLE);
  // Decoding goes on after the refused calls.
  ASSERT_EQ(dec.Decode(Stream()[2]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures().size(), 2u);
}

TEST(Rvk2Dec, ConfigurationIsTheDecodersCopy) {
  rvk_codec_dec_cfg_t cfg{};
  cfg.threads = 2;
  Rvk2Decoder dec(&cfg);
  ASSERT_EQ(dec.res(), VPX_CODEC_OK);
  EXPECT_NE(dec.ctx()->vpx.config.dec, &cfg);
  EXPECT_EQ(dec.ctx()->vpx.config.dec->threads, 2u);
  ASSERT_EQ(dec.Decode(Stream()[0]), VPX_CODEC_OK);
  EXPECT_EQ(dec.Pictures().size(), 2u);
  // A null compressed unit with size 0 does nothing.
  EXPECT_EQ(rvk_codec_decode(dec.ctx(), nullptr, 0), VPX_CODEC_OK);
}

}  // namespace

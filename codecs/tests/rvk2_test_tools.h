// Test helpers of the RVK2 tests: an encoder through the front end, moving
// pictures, the chunk split, IVF files and picture bytes.
#pragma once

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_image.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/rvk2_dec.h"
#include "codecs/rvk2_enc.h"
#include "codecs/rvk_codec.h"

// One layer chunk of a compressed RVK2 frame.
struct Rvk2Chunk {
  uint8_t b0;
  uint32_t len;            // with the header
  const uint8_t* payload;  // the VP8 frame
  uint32_t payload_size;
  int layer_id() const { return (b0 >> 3) & 7; }
  bool key() const { return (b0 & 0x04) != 0; }
};

// The chunks of a compressed frame; stops at the first header that cannot be right.
inline std::vector<Rvk2Chunk> SplitChunks(const uint8_t* p, size_t n) {
  std::vector<Rvk2Chunk> out;
  size_t pos = 0;
  while (n - pos >= 4) {
    const uint32_t len = (uint32_t{p[pos + 1]} << 16) | (uint32_t{p[pos + 2]} << 8) | p[pos + 3];
    if (p[pos] >= 0xC0 || len < 4 || len > n - pos) break;
    out.push_back({p[pos], len, p + pos + 4, len - 4});
    pos += len;
  }
  return out;
}
inline std::vector<Rvk2Chunk> SplitChunks(const std::vector<uint8_t>& f) { return SplitChunks(f.data(), f.size()); }

// Width and height of a VP8 key frame's header, {0, 0} for another frame.
inline std::pair<unsigned, unsigned> Vp8KeySize(const uint8_t* p, size_t n) {
  if (n < 10 || (p[0] & 1) || p[3] != 0x9d || p[4] != 0x01 || p[5] != 0x2a) return {0, 0};
  return {(p[6] | (p[7] << 8)) & 0x3fffu, (p[8] | (p[9] << 8)) & 0x3fffu};
}

// A moving picture: a drifting pattern with a square that walks across.
inline void PaintMoving(vpx_image_t* img, int frame) {
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w;
    const unsigned h = p ? (img->d_h + 1) / 2 : img->d_h;
    for (unsigned y = 0; y < h; ++y) {
      uint8_t* row = img->planes[p] + static_cast<ptrdiff_t>(y) * img->stride[p];
      for (unsigned x = 0; x < w; ++x) {
        unsigned v = ((x + 2 * frame) ^ (y + frame)) * 3 + p * 60;
        const unsigned sx = (frame * 7) % (w ? w : 1), sy = h / 3;
        if (x >= sx && x < sx + w / 8 && y >= sy && y < sy + h / 6) v = 235 - p * 50;
        row[x] = static_cast<uint8_t>(v);
      }
    }
  }
}

// The picture's visible samples plane by plane, as vpxdec --i420 writes them.
inline void AppendI420(const vpx_image_t* img, std::vector<uint8_t>* out) {
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w;
    const unsigned h = p ? (img->d_h + 1) / 2 : img->d_h;
    for (unsigned y = 0; y < h; ++y) {
      const uint8_t* row = img->planes[p] + static_cast<ptrdiff_t>(y) * img->stride[p];
      out->insert(out->end(), row, row + w);
    }
  }
}

// An IVF file of VP8 frames.
class IvfWriter {
 public:
  IvfWriter(unsigned w, unsigned h) {
    bytes_ = {'D', 'K', 'I', 'F'};
    Put16(0);
    Put16(32);
    bytes_.insert(bytes_.end(), {'V', 'P', '8', '0'});
    Put16(w);
    Put16(h);
    Put32(30);
    Put32(1);
    Put32(0);  // frame count, set by Bytes()
    Put32(0);
  }
  void Add(const uint8_t* data, uint32_t size, uint32_t pts) {
    Put32(size);
    Put32(pts);
    Put32(0);
    bytes_.insert(bytes_.end(), data, data + size);
    ++frames_;
  }
  const std::vector<uint8_t>& Bytes() {
    for (int i = 0; i < 4; ++i) bytes_[24 + i] = static_cast<uint8_t>(frames_ >> (8 * i));
    return bytes_;
  }
  uint32_t frames() const { return frames_; }

 private:
  void Put16(uint32_t v) {
    bytes_.push_back(v & 0xff);
    bytes_.push_back((v >> 8) & 0xff);
  }
  void Put32(uint32_t v) {
    Put16(v & 0xffff);
    Put16(v >> 16);
  }
  std::vector<uint8_t> bytes_;
  uint32_t frames_ = 0;
};

// An RVK2 encoder opened through the front end.
class Rvk2Encoder {
 public:
  // `adjust` changes the default configuration before the open.
  template <typename F>
  Rvk2Encoder(F adjust, vpx_codec_flags_t flags = 0) {
    EXPECT_EQ(rvk_codec_enc_config_default(RVK2, VP8, 0, 0, &cfg_), VPX_CODEC_OK);
    adjust(cfg_);
    res_ = rvk_codec_enc_init(&ctx_, &rvk2_cx_iface, &cfg_, flags);
  }
  Rvk2Encoder() : Rvk2Encoder([](rvk_codec_enc_cfg_t&) {}) {}
  ~Rvk2Encoder() { rvk_codec_destroy(&ctx_); }
  Rvk2Encoder(const Rvk2Encoder&) = delete;
  Rvk2Encoder& operator=(const Rvk2Encoder&) = delete;

  vpx_codec_err_t res() const { return res_; }
  rvk_codec_ctx_t* ctx() { return &ctx_; }
  const rvk_codec_enc_cfg_t& cfg() const { return cfg_; }
  // The detail text of the last failure (also of encode calls, whose result
  // the front end does not keep).
  const char* detail() const { return ctx_.vpx.priv ? ctx_.vpx.priv->err_detail : rvk_codec_error_detail(&ctx_); }

  // Encodes one picture and returns the bytes of the one aggregate packet.
  vpx_codec_err_t Encode(const vpx_image_t* img, int64_t pts, vpx_enc_frame_flags_t flags, std::vector<uint8_t>* out,
                         const rvk_codec_cx_pkt_t** pkt_out = nullptr) {
    const vpx_codec_err_t r = rvk_codec_encode(&ctx_, img, pts, 1, flags);
    vpx_codec_iter_t it = nullptr;
    const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx_, &it);
    out->clear();
    if (pkt && pkt->data.frame.sz) {
      const auto* d = static_cast<const uint8_t*>(pkt->data.frame.buf);
      out->assign(d, d + pkt->data.frame.sz);
    }
    if (pkt_out) *pkt_out = pkt;
    return r;
  }

 private:
  rvk_codec_enc_cfg_t cfg_{};
  rvk_codec_ctx_t ctx_{};
  vpx_codec_err_t res_ = VPX_CODEC_ERROR;
};

// An allocated I420 picture, freed with the holder.
class Picture {
 public:
  Picture(unsigned w, unsigned h, vpx_img_fmt_t fmt = VPX_IMG_FMT_I420) : img_(vpx_img_alloc(nullptr, fmt, w, h, 32)) {}
  ~Picture() { vpx_img_free(img_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  vpx_image_t* get() { return img_; }

 private:
  vpx_image_t* img_;
};

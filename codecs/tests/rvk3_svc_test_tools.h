// Test helpers of the spatial SVC tests: an SVC encoder through the front end
// that collects each call's frames, the chunk walk of an SVC frame, and an
// SVC decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "codecs/rvk3_svc_dec.h"
#include "codecs/rvk3_svc_dec_int.h"
#include "codecs/rvk3_svc_enc.h"
#include "codecs/rvk3_svc_enc_int.h"
#include "codecs/rvk_codec.h"
#include "codecs/tests/rvk2_test_tools.h"

// One layer chunk of an SVC frame.
struct SvcChunk {
  uint8_t codec_id = 0;
  uint8_t hdr = 0;
  uint32_t len = 0;
  std::vector<uint8_t> bytes;  // the whole chunk, its 6 header bytes included
  std::vector<uint8_t> Payload() const { return {bytes.begin() + 6, bytes.end()}; }
};

// Splits an SVC frame into its chunks; a chunk that does not fit ends the walk.
inline std::vector<SvcChunk> SplitSvc(const std::vector<uint8_t>& f) {
  std::vector<SvcChunk> out;
  size_t pos = 0;
  while (f.size() - pos >= 6) {
    SvcChunk c;
    c.codec_id = f[pos];
    c.hdr = f[pos + 1];
    c.len = (uint32_t{f[pos + 2]} << 24) | (uint32_t{f[pos + 3]} << 16) | (uint32_t{f[pos + 4]} << 8) | f[pos + 5];
    if (c.len > f.size() - pos - 6) break;
    c.bytes.assign(f.begin() + static_cast<ptrdiff_t>(pos), f.begin() + static_cast<ptrdiff_t>(pos + 6 + c.len));
    pos += 6 + c.len;
    out.push_back(std::move(c));
  }
  return out;
}

inline std::vector<uint8_t> JoinChunks(std::initializer_list<const SvcChunk*> chunks) {
  std::vector<uint8_t> f;
  for (const SvcChunk* c : chunks) f.insert(f.end(), c->bytes.begin(), c->bytes.end());
  return f;
}

struct SvcFrame {
  rvk_codec_frame_pkt_t pkt{};
  std::vector<uint8_t> data;
  std::vector<SvcChunk> chunks;
};

struct SvcOut {
  vpx_codec_err_t res = VPX_CODEC_ERROR;
  std::vector<SvcFrame> frames;
};

// A (resolution class, profile) request of RVKE_RECONSTRUCT_LAYERS.
using LayerRequest = std::vector<std::pair<int, int>>;

// An SVC encoder opened through the front end.
class SvcEncoder {
 public:
  template <typename F>
  SvcEncoder(uint32_t mode, unsigned w, unsigned h, F adjust) {
    EXPECT_EQ(rvk_codec_enc_config_default(RVK3, mode == 3 || mode == 5 ? SVC_HW : SVC_SW, 0, mode, &cfg_),
              VPX_CODEC_OK);
    cfg_.g_w = w;
    cfg_.g_h = h;
    cfg_.g_timebase = {1, 1000};
    cfg_.kf_mode = VPX_KF_DISABLED;
    cfg_.fixed_q = -1;
    adjust(cfg_);
    res_ = rvk_codec_enc_init(&ctx_, &rvk3_svc_cx_iface, &cfg_, 0);
  }
  SvcEncoder(uint32_t mode, unsigned w, unsigned h) : SvcEncoder(mode, w, h, [](rvk_codec_enc_cfg_t&) {}) {}
  ~SvcEncoder() { rvk_codec_destroy(&ctx_); }
  SvcEncoder(const SvcEncoder&) = delete;
  SvcEncoder& operator=(const SvcEncoder&) = delete;

  vpx_codec_err_t res() const { return res_; }
  rvk_codec_ctx_t* ctx() { return &ctx_; }
  rvk3e_svc_priv_t* priv() { return reinterpret_cast<rvk3e_svc_priv_t*>(ctx_.vpx.priv); }

  vpx_codec_err_t Request(const LayerRequest& req) {
    std::vector<int> cls, prof;
    for (const auto& [c, p] : req) {
      cls.push_back(c);
      prof.push_back(p);
    }
    return rvk_codec_control(&ctx_, RVKE_RECONSTRUCT_LAYERS, static_cast<int>(req.size()), cls.data(), prof.data());
  }
  int SetTarget(uint32_t kbps) {
    int cnt = -1;
    EXPECT_EQ(rvk_codec_control(&ctx_, RVKE_SET_SVC_TARGET_BITRATE, kbps, &cnt), VPX_CODEC_OK);
    return cnt;
  }
  SvcOut Encode(const vpx_image_t* img, int64_t pts, vpx_enc_frame_flags_t flags = 0) {
    SvcOut o;
    o.res = rvk_codec_encode(&ctx_, img, pts, 1, flags);
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx_, &it)) {
      EXPECT_EQ(pkt->kind, VPX_CODEC_CUSTOM_PKT);
      SvcFrame f;
      f.pkt = pkt->data.rvk;
      const auto* d = static_cast<const uint8_t*>(f.pkt.buf);
      f.data.assign(d, d + f.pkt.sz);
      f.chunks = SplitSvc(f.data);
      o.frames.push_back(std::move(f));
    }
    return o;
  }

 private:
  rvk_codec_enc_cfg_t cfg_{};
  rvk_codec_ctx_t ctx_{};
  vpx_codec_err_t res_ = VPX_CODEC_ERROR;
};

// An SVC decoder opened through the front end.
class SvcDecoder {
 public:
  explicit SvcDecoder(uint32_t svc_profile = SVC_SW) {
    cfg_.svc_profile = svc_profile;
    res_ = rvk_codec_dec_init(&ctx_, &rvk3_svc_dx_iface, &cfg_, 0);
  }
  ~SvcDecoder() { rvk_codec_destroy(&ctx_); }
  SvcDecoder(const SvcDecoder&) = delete;
  SvcDecoder& operator=(const SvcDecoder&) = delete;

  vpx_codec_err_t res() const { return res_; }
  rvk_codec_ctx_t* ctx() { return &ctx_; }
  rvk3d_svc_priv_t* priv() { return reinterpret_cast<rvk3d_svc_priv_t*>(ctx_.vpx.priv); }
  vpx_codec_err_t Decode(const std::vector<uint8_t>& f) {
    return rvk_codec_decode(&ctx_, f.data(), static_cast<uint32_t>(f.size()));
  }
  vpx_image_t* Frame() {
    vpx_codec_iter_t it = nullptr;
    return rvk_codec_get_frame(&ctx_, &it);
  }
  std::pair<unsigned, unsigned> Size() {
    vpx_image_t* img = Frame();
    return img ? std::make_pair(img->d_w, img->d_h) : std::make_pair(0u, 0u);
  }

 private:
  rvk_codec_dec_cfg_t cfg_{};
  rvk_codec_ctx_t ctx_{};
  vpx_codec_err_t res_ = VPX_CODEC_ERROR;
};

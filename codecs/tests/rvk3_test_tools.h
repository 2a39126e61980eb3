// Test helpers of the RVK3 tests: an encoder through the front end that
// collects each call's packets, the layer header, and vpxdec's per-frame MD5s.
#pragma once

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/rvk3_enc.h"
#include "codecs/rvk3_enc_int.h"
#include "codecs/rvk_codec.h"
#include "codecs/tests/rvk2_test_tools.h"
#include "codecs/tests/rvk_test_tools.h"

// One encode call's output.
struct Rvk3Out {
  vpx_codec_err_t res = VPX_CODEC_ERROR;
  std::vector<rvk_codec_cx_pkt_t> pkts;  // in the order handed out
  std::vector<uint8_t> data;             // the frame packet's bytes (header included)

  const rvk_codec_frame_pkt_t* frame() const {
    for (const auto& p : pkts)
      if (p.kind == VPX_CODEC_CUSTOM_PKT && !(p.data.rvk.flags & RVK_FRAME_SKIP)) return &p.data.rvk;
    return nullptr;
  }
  bool skipped() const {
    return pkts.size() == 1 && pkts[0].kind == VPX_CODEC_CUSTOM_PKT && pkts[0].data.rvk.flags == RVK_FRAME_SKIP;
  }
  uint32_t tid() const { return frame() ? frame()->layers[0].temporal_id : 99; }
  uint32_t flags() const { return frame() ? frame()->flags : 0; }
};

// An RVK3 encoder opened through the front end.
class Rvk3Encoder {
 public:
  // `adjust` changes the default configuration, which has automatic key
  // frames off and no fixed quantizer, as the encoder node sets them.
  template <typename F>
  Rvk3Encoder(F adjust, vpx_codec_flags_t flags = 0) {
    EXPECT_EQ(rvk_codec_enc_config_default(RVK3, VP8, 0, 0, &cfg_), VPX_CODEC_OK);
    cfg_.kf_mode = VPX_KF_DISABLED;
    cfg_.fixed_q = -1;
    adjust(cfg_);
    res_ = rvk_codec_enc_init(&ctx_, &rvk3_cx_iface, &cfg_, flags);
  }
  Rvk3Encoder() : Rvk3Encoder([](rvk_codec_enc_cfg_t&) {}) {}
  ~Rvk3Encoder() { rvk_codec_destroy(&ctx_); }
  Rvk3Encoder(const Rvk3Encoder&) = delete;
  Rvk3Encoder& operator=(const Rvk3Encoder&) = delete;

  vpx_codec_err_t res() const { return res_; }
  rvk_codec_ctx_t* ctx() { return &ctx_; }
  const rvk_codec_enc_cfg_t& cfg() const { return cfg_; }
  rvk3e_priv_t* priv() { return reinterpret_cast<rvk3e_priv_t*>(ctx_.vpx.priv); }
  // The detail text of the last failure (also of encode calls, whose result
  // the front end does not keep).
  const char* detail() const { return ctx_.vpx.priv ? ctx_.vpx.priv->err_detail : rvk_codec_error_detail(&ctx_); }

  Rvk3Out Encode(const vpx_image_t* img, int64_t pts, vpx_enc_frame_flags_t flags = 0, uint32_t duration = 1) {
    Rvk3Out o;
    o.res = rvk_codec_encode(&ctx_, img, pts, duration, flags);
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx_, &it)) {
      o.pkts.push_back(*pkt);
      if (pkt->kind == VPX_CODEC_CUSTOM_PKT && pkt->data.rvk.sz) {
        const auto* d = static_cast<const uint8_t*>(pkt->data.rvk.buf);
        o.data.assign(d, d + pkt->data.rvk.sz);
      }
    }
    return o;
  }

 private:
  rvk_codec_enc_cfg_t cfg_{};
  rvk_codec_ctx_t ctx_{};
  vpx_codec_err_t res_ = VPX_CODEC_ERROR;
};

// The size a layer header announces (it counts the header).
inline uint32_t HeaderSize(const uint8_t* h) { return (h[0] & 3u) | (uint32_t{h[1]} << 2) | (uint32_t{h[2]} << 10); }

// vpxdec's MD5 of every decoded frame of an IVF file, in order; empty when
// vpxdec fails.
inline std::vector<std::string> VpxdecFrameMd5s(const ScratchDir& dir, const std::string& ivf,
                                                const std::string& prefix) {
  const ToolRun r =
      RunTool("cd '" + dir.File("") + "' && vpxdec --i420 --md5 -o '" + prefix + "-%4.i420' '" + ivf + "' 2>&1");
  std::vector<std::string> md5s;
  if (r.status != 0) return md5s;
  std::istringstream in(r.out);
  std::string md5, name;
  while (in >> md5 >> name) md5s.push_back(md5);
  return md5s;
}

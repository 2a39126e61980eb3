// Test support of the video encoder node and its fragmenter: the engine with
// its default registrations, the node's work queue, a sink that keeps every
// delivered frame, I420 pictures, draining both of the node's queues, and
// reading fragments back (descriptor, VFD element, reassembled pictures).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "codecs/rvk_pd.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/cir_node_rvk_encoder_int.h"
#include "media/streams/cir_target.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_time.h"

namespace rvktest {

using cirtest::InitEngine;
using cirtest::MakeQueue;
using cirtest::RunOn;

// One fragment read back.
struct Frag {
  rvk3_pd_info_t pd{};
  std::vector<uint8_t> data;  // the bytes behind the descriptor and its entries
  uint8_t marker = 0;
  bool has_vfd = false;
  cir_rtp_xtn_elem_vfd_t vfd{};
  uint32_t ts = 0;
};

inline Frag ReadFrag(cir_frame_t* f) {
  Frag r;
  const uint8_t* p = cir_frame_get_payload(f);
  const uint32_t len = cir_frame_get_payload_len(f);
  uint32_t d = rvk3_pd_parse(p, len, &r.pd);
  EXPECT_GT(d, 0u);
  if (r.pd.has_ext) {
    rvk3_pd_ext_t e;
    while (d < len && rvk3_pd_ext_parse(p + d, len - d, &e)) {
      d += 2 + e.length;
      if (e.last) break;
    }
  }
  r.data.assign(p + d, p + len);
  r.marker = f->desc.rtp_desc.marker;
  r.ts = f->desc.rtp_desc.ts;
  cir_rtp_xtn_elem_hdr_t hdr{};
  const uint8_t* elem = cir_rtp_extension_get_elem(&f->desc.rtp_desc.ext, CIR_RTP_XTN_ID_VFD, &hdr);
  if (elem) r.has_vfd = cir_rtp_xtn_elem_vfd_decode(elem, hdr.byte_len, &r.vfd) > 0;
  return r;
}

// A test pattern: a gradient with a moving block, frame index `k`.
inline std::vector<uint8_t> Picture(int w, int h, int k) {
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<uint8_t> v(static_cast<size_t>(w * h + 2 * cw * ch));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int val = (x * 255 / w + y * 64 / h) & 0xFF;
      if (x >= 40 + 4 * k && x < 120 + 4 * k && y >= 60 && y < 160) val = 230 - ((x + y) & 15);
      v[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(val);
    }
  for (int i = 0; i < cw * ch; ++i) {
    v[static_cast<size_t>(w * h + i)] = static_cast<uint8_t>(100 + (i % cw) * 50 / cw);
    v[static_cast<size_t>(w * h + cw * ch + i)] = static_cast<uint8_t>(150 - (i / cw) * 40 / ch);
  }
  return v;
}

class EncEnv : public ::testing::Test {
 public:
  void SetUp() override {
    InitEngine();
    q_ = MakeQueue("rvkenc_q");
    evtq_ = osm_evtq_create(nullptr, "rvkenc_evtq");
    zone_ = cir_frame_zone_create(nullptr, "rvkenc_zone", 5, 0, 8);
    ASSERT_NE(nullptr, q_);
    ASSERT_NE(nullptr, zone_);
    sink_ = cir_target_create("sink", this, &EncEnv::OnSink, nullptr);
    ASSERT_NE(nullptr, sink_);
  }
  void TearDown() override {
    if (node_) {
      On([&] {
        cir_module_t* m = &node_->mod;
        if (m->status == CIR_MOD_STATUS_STARTED || m->status == CIR_MOD_STATUS_PAUSED) cir_module_stop(m);
        if (m->status == CIR_MOD_STATUS_OPENED) cir_module_close(m);
        cir_module_release(m);
      });
      node_ = nullptr;
    }
    ClearOut();
    cir_target_release(sink_);
    osm_obj_release_default(zone_);
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
  }

  static int32_t OnSink(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* self = static_cast<EncEnv*>(user);
    cir_frame_retain(f, nullptr, "sink");
    std::lock_guard<std::mutex> g(self->mu_);
    self->out_.push_back(f);
    self->out_ns_.push_back(osm_time_get_mono_ns());
    return CIR_OK;
  }

  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  // A node of class "rvk_encoder" with its output on the sink; `tlmode`
  // is its init argument.
  cir_node_rvk_encoder_t* Make(const int32_t* tlmode = nullptr) {
    cir_module_t* m = nullptr;
    void* arg = const_cast<int32_t*>(tlmode);
    On([&] { m = cir_mod_factory_create_node(nullptr, "rvk_encoder", "bmod", false, q_, evtq_, arg, "t"); });
    if (!m) return nullptr;
    cir_unit_attach_target(&m->unit, sink_);
    node_ = reinterpret_cast<cir_node_rvk_encoder_t*>(m);
    return node_;
  }
  bool Open(uint32_t codec, uint32_t kbps = 800) {
    cir_media_attr_t a{};
    a.ssrc = 0x1234;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    a.u.video.target_kbps = kbps;
    bool ok = false;
    On([&] { ok = cir_module_open(&node_->mod, &a); });
    return ok;
  }
  bool Start() {
    bool ok = false;
    On([&] { ok = cir_module_start(&node_->mod); });
    return ok;
  }
  // An I420 picture frame of w x h at time t_ms (monotonic ms), screen when asked.
  cir_frame_t* Pic(int w, int h, int64_t t_ms, int k = 0, bool screen = false, uint32_t short_by = 0) {
    std::vector<uint8_t> v = Picture(w, h, k);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, static_cast<uint32_t>(v.size()), "pic");
    if (!f) return nullptr;
    memcpy(cir_frame_get_payload(f), v.data(), v.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(v.size()) - short_by);
    cir_frame_desc_set_video(&f->desc, static_cast<int16_t>(w), static_cast<int16_t>(h), CIR_VIDEO_CODEC_TYPE_RAW_I420,
                             0, screen ? 1 : 0, nullptr, 0);
    f->desc.media_time = t_ms * 1000000;
    return f;
  }
  int32_t Push(cir_frame_t* f) {
    int32_t r = 0;
    On([&] { r = node_->mod.def.ops.on_media(&node_->mod, nullptr, f); });
    cir_frame_release(f, nullptr, "pic");
    return r;
  }
  template <typename... A>
  int32_t Ctrl(uint32_t id, A... args) {
    int32_t r = 0;
    On([&] { r = cir_module_ctrl(&node_->mod, id, args...); });
    return r;
  }
  int32_t Modify(int32_t key, int64_t value) {
    cir_rvk_enc_param_t p{};
    p.key = key;
    p.value.i = value;
    return Ctrl(CIR_MOD_CTRL_MODIFY, &p);
  }
  // Runs every coding task posted so far and the deliveries they posted.
  void Drain() {
    if (node_->coding_q) RunOn(node_->coding_q, [] {});
    On([] {});
  }
  std::vector<cir_frame_t*> Out() {
    std::lock_guard<std::mutex> g(mu_);
    return out_;
  }
  std::vector<int64_t> OutTimes() {
    std::lock_guard<std::mutex> g(mu_);
    return out_ns_;
  }
  void ClearOut() {
    std::lock_guard<std::mutex> g(mu_);
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "sink");
    out_.clear();
    out_ns_.clear();
  }
  // The pictures in the delivered fragments, by picture id in arrival order.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Pictures() {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> pics;
    for (cir_frame_t* f : Out()) {
      if (f->desc.format == CIR_FRAME_FMT_SIGNAL) continue;
      Frag fr = ReadFrag(f);
      if (pics.empty() || pics.back().first != fr.pd.pid) pics.push_back({fr.pd.pid, {}});
      pics.back().second.insert(pics.back().second.end(), fr.data.begin(), fr.data.end());
    }
    return pics;
  }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  cir_node_rvk_encoder_t* node_ = nullptr;
  std::mutex mu_;
  std::vector<cir_frame_t*> out_;
  std::vector<int64_t> out_ns_;  // each output frame's arrival, monotonic ns
};

}  // namespace rvktest

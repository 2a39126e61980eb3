// The gateway depack nodes on mutated input: byte 0 picks the node's mode and
// settings, byte 1 the element id the node looks for, bytes 2-3 the length of
// the header-extension block that follows (at most 160 bytes, its length word
// set to match as the RTP parser ensures), the rest is the payload.
// Each input runs through the node on its own task queue; the node may refuse
// it but must stay within the frame and the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/core/cir_inst.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_module.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_target.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_workqueue.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_ova.h"

namespace gwfuzz {

struct Node {
  cir_module_t* m = nullptr;
  cir_target_t* sink = nullptr;
};

struct State {
  explicit State(const char* name) {
    osm_init();
    inst = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    q = cir_taskqueue_create(nullptr, "fuzz_gw", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    zone = cir_frame_zone_create(nullptr, "fuzz_gw", 3, 0, 8);
    evtq = osm_evtq_create(nullptr, "fuzz_gw");
    if (!inst || !q || !zone || !evtq) abort();
    this->name = name;
  }
  cir_inst_t* inst = nullptr;
  osm_taskqueue_t* q = nullptr;
  cir_frame_zone_t* zone = nullptr;
  osm_evtq_t* evtq = nullptr;
  const char* name = nullptr;
};

struct Run {
  State* st;
  const uint8_t* data;
  size_t size;
  void (*setup)(cir_module_t* m, uint8_t sel, cir_media_attr_t* attr, osm_ova_t** init);
  void (*ctrl)(cir_module_t* m, uint8_t sel, uint8_t id);
};

inline void RunOne(void* arg) {
  auto* r = static_cast<Run*>(arg);
  const uint8_t sel = r->data[0];
  const uint8_t id = r->data[1];
  const size_t ext_len = (static_cast<size_t>(r->data[2]) << 8 | r->data[3]) % (CIR_RTP_EXTENSION_MAX_LEN + 1);
  if (r->size < 4 + ext_len) return;
  const uint8_t* payload = r->data + 4 + ext_len;
  const size_t n = r->size - 4 - ext_len;
  cir_media_attr_t attr{};
  osm_ova_t* init = nullptr;
  r->setup(nullptr, sel, &attr, &init);
  cir_module_t* m = cir_mod_factory_create_node(nullptr, r->st->name, nullptr, true, r->st->q, r->st->evtq, init, "fz");
  osm_ova_release(init);
  if (!m) abort();
  cir_target_t* sink = cir_target_create(
      "sink", nullptr, [](void*, const cir_origin_t*, cir_frame_t*) { return static_cast<int32_t>(0); }, nullptr);
  cir_unit_attach_target(&m->unit, sink);
  if (cir_module_open(m, &attr)) {
    r->ctrl(m, sel, id);
    cir_frame_t* f = cir_frame_create(r->st->zone, attr.media_type, 1500, "fuzz");
    if (f && n <= cir_frame_get_payload_bufsize(f)) {
      if (n) memcpy(cir_frame_get_payload(f), payload, n);
      cir_frame_set_payload_len(f, static_cast<uint32_t>(n));
      cir_frame_rtp_desc_t& rtp = f->desc.rtp_desc;
      if (sel & 0x80) {
        f->desc.format |= CIR_FRAME_FMT_RTP;
        if (ext_len >= 4) {
          uint8_t blk[CIR_RTP_EXTENSION_MAX_LEN] = {};
          const size_t words = (ext_len - 4) / 4;
          memcpy(blk, r->data + 4, 4 + words * 4);
          blk[2] = 0;
          blk[3] = static_cast<uint8_t>(words);
          rtp.x = cir_rtp_extension_init_with_ptr(&rtp.ext, blk) ? 1 : 0;
        }
        rtp.marker = sel & 0x40 ? 1 : 0;
        rtp.xts = 90000;
      } else {
        f->desc.format = CIR_FRAME_FMT_DATA;
        f->desc.u.data.media_time = 1500000000LL;
      }
      m->def.ops.on_media(m, nullptr, f);
      if (cir_frame_get_payload_len(f) > cir_frame_get_payload_bufsize(f)) abort();
    }
    if (f) cir_frame_release(f, nullptr, "fuzz");
    cir_module_close(m);
  }
  cir_module_release(m);
  cir_target_release(sink);
}

inline int Fuzz(State* st, const uint8_t* data, size_t size,
                void (*setup)(cir_module_t*, uint8_t, cir_media_attr_t*, osm_ova_t**),
                void (*ctrl)(cir_module_t*, uint8_t, uint8_t)) {
  if (size < 4 || size > 4096) return 0;
  Run r{st, data, size, setup, ctrl};
  osm_taskqueue_sync(st->q, RunOne, &r);
  return 0;
}

}  // namespace gwfuzz

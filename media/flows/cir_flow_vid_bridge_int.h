// Internals of the video bridge flow: the layer contexts and the flow record
// behind the module header, and the steps the tests drive directly.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/flows/cir_flow_vid_bridge.h"
#include "media/util/cir_frame_stream_buff.h"
#include "runtime/osm_array.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_tasktimer.h"

enum : int32_t {
  CIR_VID_BRIDGE_MAX_LAYERS = 5,
  CIR_VID_BRIDGE_FSB_MS = 100,          // buffered media an incomplete head picture may hold up
  CIR_VID_BRIDGE_ACTIVE_MS = 1000,      // a layer without frames this long is cleared
  CIR_VID_BRIDGE_SCHEDULE_MS = 10,
  // Picture errors of one layer are reported at most once in this time:
  // while a layer waits for a key picture every dropped picture would ask
  // again, and a sender asked 30 times a second does not answer sooner. The
  // sender's round trip is not known here, and one a second keeps asking
  // while the need lasts.
  CIR_VID_BRIDGE_PEI_INTERVAL_MS = 1000,
};

// Fragment flag bits of the video part.
enum : uint32_t {
  CIR_VID_FRAG_PIC_START = 1u << 0,
  CIR_VID_FRAG_PIC_END = 1u << 1,
  CIR_VID_FRAG_PID_PRESENT = 1u << 3,
  CIR_VID_FRAG_SIZED = 1u << 4,
  CIR_VID_FRAG_RENUMBERED = 1u << 7,
};

typedef struct cir_flow_vid_bridge cir_flow_vid_bridge_t;

typedef struct cir_vid_bridge_layer_ctx {
  osm_obj_t obj;  // label "layer_ctx"
  cir_frame_stream_buff_t* fsb;
  int32_t fsb_ms;
  int32_t layer_id;  // temporal id low 16 bits, spatial id high 16 bits
  uint32_t ssrc;
  int64_t played_xts;
  int64_t played_xseq;
  uint16_t played_pid;  // 0xFFFF: none
  int64_t out_seq;      // INT64_MAX: unset
  int64_t discard_count;
  bool wait_key;
  bool over;
  bool ready;
  cir_flow_vid_bridge_t* owner;
  bool active;
  int64_t last_insert;  // monotonic ns; 0 = never
  int64_t pei_time;     // monotonic ns of the last picture error reported; 0 = none since the layer was cleared
} cir_vid_bridge_layer_ctx_t;

struct cir_flow_vid_bridge {
  cir_module_t mod;
  cir_module_t* mprobe;
  cir_module_t* vid_pack;
  uint32_t media_type;
  cir_vid_bridge_layer_ctx_t* layers[CIR_VID_BRIDGE_MAX_LAYERS];  // ascending by (spatial, temporal)
  int32_t layer_count;
  bool simulcast;
  osm_tasktimer_t* timer;
  int64_t played_time;
  int64_t start_time;  // 0 before the first send
  int64_t first_xts;   // 0 before the first send
  int64_t played_xts;
  osm_array_t* out_frames;
  int64_t seed_ts_xts;
  int64_t in_xseq;  // -1 until the first frame without RTP information
  uint32_t src_codec;
  uint32_t dst_codec;
  uint32_t rx_ssrc;
  uint8_t rx_pt;
  bool src_quarn;
  bool dst_quarn;
  int32_t clock_rate;
  uint32_t tx_ssrc;
  uint8_t tx_pt;
  int64_t pei_sent;  // picture errors reported (FBM_PEI), all layers
  int64_t pei_held;  // picture errors not reported, inside a layer's interval
};

inline cir_flow_vid_bridge_t* cir_flow_vid_bridge_of(cir_module_t* m) {
  return reinterpret_cast<cir_flow_vid_bridge_t*>(m);
}

// The media probe's callback: files one depacketized frame into its layer.
int32_t _flow_vid_bridge_nd_bridge_on_media(void* flow, cir_unit_t* unit, cir_frame_t* frame);
// One scheduler run (the timer's callback).
void _vid_bridge_on_schedule(void* flow);

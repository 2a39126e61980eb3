// Inside the video filter node: its instance record and helpers the tests
// reach.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_vid_fltr.h"

enum : int32_t {
  CIR_NODE_VID_FLTR_LAYERS = 8,  // layer indexes 0..7
};

typedef struct cir_node_vid_fltr {
  cir_module_t mod;
  cir_node_vid_fltr_attr_t attr;  // mode and requested class; kept across start
  uint32_t codec_type;            // cir_video_codec_type_e of the open; UNKNOWN when closed
  uint32_t codec_version_flag;    // bit 8: AVC layers allowed for codec type SVC
  uint32_t applied_resolution;    // the class in force
  int64_t applied_xts;            // newest timestamp seen at the last class change; -1 none
  bool wait_key;                  // nothing passes until a key picture of the selected layer
  int64_t max_xts;                // newest extended timestamp passed; -1 none
  int64_t last_xseq;              // extended sequence number given to the last passed packet; -1 none
  int32_t lyr_seq[CIR_NODE_VID_FLTR_LAYERS];  // last counter seen per layer index; -1 unset
  uint8_t fallback_res;           // a class accepted below the requested one
  uint8_t last_lyr_res;           // largest top-layer class of the previous one-second period
  uint8_t candidate_last_lyr_res;  // the same for the current period
  int64_t last_lyr_ts;            // timestamp at which the current period began; -1 none
} cir_node_vid_fltr_t;

// The layer index of (spatial id, temporal id): the spatial id for 1..7,
// except (7, 0), the thumbnail, which is 0; -1 with an assertion otherwise.
int32_t _vid_flter_get_idx_from_lyr_id(uint32_t sid, uint32_t tid);
// Whether a layer of VFD codec id `codec_id` decodes for the codec type.
bool _vid_fltr_is_decodable(uint32_t codec_type, uint32_t codec_id, bool avc_allowed);

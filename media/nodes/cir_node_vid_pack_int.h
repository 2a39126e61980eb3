// Inside the video pack node: its instance record.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_vid_pack.h"

typedef struct cir_node_vid_pack {
  cir_module_t mod;
  uint32_t codec;       // cir_video_codec_type_e from the attribute; SVC_SW is kept as RVK3
  uint8_t own;          // own flavour (from the init pack)
  uint32_t rotation;    // last rotation a fragment carried (0..3)
  uint32_t cvo_id;      // 0 = no CVO element
  int64_t extra_pkts;   // packets sent beyond one per fragment, added to later sequence numbers
  int64_t last_xts;     // extended RTP timestamp of the last fragment; INT64_MAX after open
  uint8_t nal_hdr;      // header byte of the H.264 NAL unit being cut into FU-A packets
  uint32_t media_type;  // from the attribute (VIDEO or MXTP)
  uint8_t layer_mode;   // the attribute's codec was SVC_SW: VFD element and layer header
} cir_node_vid_pack_t;

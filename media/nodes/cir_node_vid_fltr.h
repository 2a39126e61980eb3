// Video filter node "vid_fltr" (log tag "N.VFLTR"): sits in a send chain that
// relays layered video RTP packets and passes on only the packets that the
// layer of the requested resolution class needs. Each packet's VFD header
// extension element lists the layers that need it (spatial and temporal id,
// resolution class, key and dependency bits, a per-layer sequence counter);
// a passed packet gets a new extended sequence number so that the passed
// packets form one gap-free run (a gap then means a real loss of that
// layer). After a change of the requested class the packets of pictures
// already under way are dropped and nothing passes until a key picture of
// the selected layer. In bypass mode every packet passes unchanged.
//
// Everything runs on the node's work queue. Registered by
// cir_node_vid_fltr_register (media/core/cir_mod_defaults.h).
//
// Controls: 0x104 (modify) with (int32_t key, uint32_t value):
//   0x1000 requested class 0..4 (-98 above 4), 0x1001 mode (non-zero:
//   bypass); any other key -96.
// on_media: 0 passed, 1 dropped, 156 when the new sequence number would not
// be positive, -100 for an invalid layer id, -97 when not started.
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"

enum : int32_t {
  CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION = 0x1000,
  CIR_NODE_VID_FLTR_KEY_MODE = 0x1001,
};

enum : uint32_t {
  CIR_NODE_VID_FLTR_MODE_FILTER = 0,
  CIR_NODE_VID_FLTR_MODE_BYPASS = 1,
};

// Result of a packet refused because its new sequence number would not be
// positive.
enum : int32_t { CIR_NODE_VID_FLTR_SEQ_NOT_POSITIVE = 156 };

// The settings the modify control changes (logged at init).
typedef struct cir_node_vid_fltr_attr {
  uint32_t mode;               // CIR_NODE_VID_FLTR_MODE_*
  uint32_t target_resolution;  // cir_resolution_type_e, 0..4
} cir_node_vid_fltr_attr_t;

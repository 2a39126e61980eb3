// Volume node "vol" (log tag "N.VOL"): applies a gain in dB, a mute switch
// and fade-in and fade-out ramps to interleaved FLOAT frames through the
// volume utility, writes the mute state into every frame and reports every
// mute change as AUDIO_MUTE (delivered at once on the node's event queue).
// Its settings live in two records: set writes the pending one, apply adopts
// it, modify writes both and takes effect at once, get reads the current one;
// open adopts the pending record, so settings made before open hold from the
// first frame. A frame of another format than the opened one is refused.
//
// Runs on the owner's task queue. Registered by cir_node_vol_register
// (media/core/cir_mod_defaults.h).
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"

// Setting keys of the controls 0x102 set, 0x103 get, 0x104 modify (key and
// value: the volume a double, the others 32-bit integers; get: key and a
// pointer of the same type); 0x101 apply takes no arguments.
enum cir_node_vol_key_e : int32_t {
  CIR_NODE_VOL_KEY_VOLUME = 0x5000,       // dB, saturated to -90.309..+90.309
  CIR_NODE_VOL_KEY_MUTE = 0x5001,         // 0..1
  CIR_NODE_VOL_KEY_FADEIN_MS = 0x5002,    // 0..10000
  CIR_NODE_VOL_KEY_FADEOUT_MS = 0x5003,   // 0..10000
};


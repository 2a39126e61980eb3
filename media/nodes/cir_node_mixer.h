// Mixer node "mixer" (log tag "N.MIXER"): mixes up to 16 secondary tracks
// (each named by its SSRC, for example a played sound file) into the
// stream's main audio through the mixer utility. A frame of a sub-track is
// buffered and goes no further (CIR_OK_NO_OUTPUT); a frame of the main track
// (the open attributes' SSRC, or any frame when that is 0) leaves carrying
// the clipped sum; any other frame is refused. A sub-track that ends by its
// delete mode is reported as AUDIO_PLAY_FINSHED with its SSRC, delivered at
// once on the node's event queue. Frames must be interleaved FLOAT in the
// opened format.
//
// Runs on the owner's task queue. Registered by cir_node_mixer_register
// (media/core/cir_mod_defaults.h).
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"

// Controls (arguments 32-bit unless noted); each gives 0 or -100.
enum : uint32_t {
  CIR_NODE_MIXER_CTRL_ADD_TRACK = 0x30001,  // SSRC, mute (0/1), solo (0/1)
  CIR_NODE_MIXER_CTRL_DEL_TRACK = 0x30002,  // SSRC, mode
  CIR_NODE_MIXER_CTRL_TRACK = 0x30003,      // SSRC, control, value (a double for the volume)
};

// Delete modes of CIR_NODE_MIXER_CTRL_DEL_TRACK; any other mode removes the
// track at once.
enum : uint32_t {
  CIR_NODE_MIXER_DEL_ON_EMPTY = 1,    // once its buffered samples run short
  CIR_NODE_MIXER_DEL_ON_FADEOUT = 2,  // ... or once its gain has fallen to 0.001
};

// Controls of CIR_NODE_MIXER_CTRL_TRACK.
enum : uint32_t {
  CIR_NODE_MIXER_TRACK_SOLO = 0,
  CIR_NODE_MIXER_TRACK_MUTE = 1,
  CIR_NODE_MIXER_TRACK_FADE = 2,
  CIR_NODE_MIXER_TRACK_VOLUME = 3,  // value: dB as a double
};

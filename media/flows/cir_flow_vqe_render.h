// The render side of the voice-quality flow: the far-end (played) audio that
// the echo canceller and the gain control take as reference.
//
// The owner runs the played frames through the render line (control
// 0x30001 writes the line into a cir_media_line_t**; the line begins with
// its interface, so the pointer also serves as cir_iface_t*). The line's
// "resampler" brings them to the flow's rate; the flow keeps the frames in
// arrival order (FLOAT, the flow's channel count; frames of another format
// are dropped) with a sample buffer for a frame's unread rest: at most 20 ms
// before the first capture frame, 400 ms after it. Before each 10 ms capture
// block the far-end samples are aligned by media time (the reference at most
// 40 ms older and at most 100 ms newer than the block, counting what the
// sample buffer holds: older samples are dropped and missing ones made up
// with zeros, 10 ms at a time) and one 10 ms reference block goes to the
// echo canceller and the gain control (when either is enabled). Counters of
// dropped and zero-filled samples and the alignment statistics are logged
// every 200 blocks.
//
// Control 0x30002 tells the flow that the echo path changed: the echo
// canceller restarts its filter and the far-end buffer is emptied.
#pragma once

#include <cstdint>

enum : uint32_t {
  CIR_FLOW_VQE_CTRL_GET_RENDER_LINE = 0x30001,
  CIR_FLOW_VQE_CTRL_ECHO_PATH_CHANGE = 0x30002,
};

// Limits of the alignment, in ms.
enum : int32_t {
  CIR_FLOW_VQE_RENDER_MAX_OLDER_MS = 40,
  CIR_FLOW_VQE_RENDER_MAX_NEWER_MS = 100,
  CIR_FLOW_VQE_RENDER_WAIT_LIMIT_MS = 20,  // far-end audio kept before the first capture frame
  CIR_FLOW_VQE_RENDER_LIMIT_MS = 400,      // far-end audio kept afterwards
  CIR_FLOW_VQE_RENDER_PRINT_BLOCKS = 200,
};

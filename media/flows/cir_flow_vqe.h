// The voice-quality flow ("vqe", a flow module): cleans captured speech
// before it is encoded. Every 20 ms capture frame (interleaved FLOAT at the
// flow's format) is cut into two 10 ms blocks of planar FLOATS16 with the
// voice-quality record (frame extension 3), run through the capture line
// cd, hpf, pre_ns, aec, ns, vad, gs, agc, cng, and joined again into one
// 20 ms frame of the input format whose signal type (VOICED when a block
// had voice, else SILENCE) and processed level (dB of the mean output power
// of the lowest 16 kHz band) are set; the frame leaves through the flow's
// output.
//
// The far-end (played) audio enters the render line (control 0x30001 hands
// it out; its first member is its interface), which resamples it to the
// flow's rate; before each capture block the flow aligns the far-end
// samples with the block's media time and gives one 10 ms reference block
// to the echo canceller and the gain control (cir_flow_vqe_render.h).
// Statistics and the automatic echo-canceller adjustment follow every block
// (cir_vqe_stat.h); attributes and control keys are in cir_flow_vqe_attr.h.
//
// Init argument: null, or an argument pack of two int32, the noise
// suppressor type (cir_audio_ns_type_e) and the echo canceller type
// (cir_audio_aec_type_e). Open takes a cir_media_attr_t: AUDIO, WB, SWB or
// FB, sample type FLOAT, one or two channels. getstat fills a
// cir_vqe_stat_rec_t (kind 5). Frames are taken only while STARTED. All of it
// runs on the flow's task queue. Registered by cir_flow_vqe_register
// (media/core/cir_mod_defaults.h). Log tag "F.VQE".
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"
#include "media/flows/cir_flow_vqe_attr.h"
#include "media/flows/cir_flow_vqe_render.h"
#include "media/flows/cir_vqe_stat.h"

// The capture frame length and the block length of the nodes.
enum : uint32_t {
  CIR_FLOW_VQE_FRAME_MS = 20,
  CIR_FLOW_VQE_BLOCK_MS = 10,
};

// Voice-detection adapter: the audio wrapper's voice detection behind a
// handle of its own. The detector reads the first 160 samples it is given
// (10 ms at 16 kHz: band 0 of a band-stacked block). The flow creates and
// frees it; the voice-detection node uses it from the flow's task queue.
// Null detectors are refused with an assertion line.
#pragma once

#include <cstdint>

typedef struct cir_vqe_vad cir_vqe_vad_t;

// A new detector, or null when it cannot be allocated.
cir_vqe_vad_t* cir_vqe_vad_create(void);
// Initialises the detector for the rate and enables it; true on success.
bool cir_vqe_vad_init(cir_vqe_vad_t* vad, uint32_t sample_rate);
// Runs the detector on one block (capture analysis).
void cir_vqe_vad_process(cir_vqe_vad_t* vad, const float* samples);
// The decision of the last block: true for voice.
bool cir_vqe_vad_has_voice(const cir_vqe_vad_t* vad);
// Likelihood of reporting voice: 0 very low, 1 low, 2 moderate, 3 high;
// true when the detector took it.
bool cir_vqe_vad_set_likelihood(cir_vqe_vad_t* vad, int32_t likelihood);
// Destroys the detector; null is ignored.
void cir_vqe_vad_release(cir_vqe_vad_t* vad);

// Gain-control adapter: the audio wrapper's gain control (the changed legacy
// gain control underneath) behind a handle of its own, on band-stacked
// FLOATS16 blocks of 10 ms. Modes: 0 AdaptiveAnalog, 1 AdaptiveDigital,
// 2 FixedDigital. The flow creates and frees it; the gain-control node uses
// it from the flow's task queue. Null handles are refused with an assertion
// line. Log tag "impl_agc".
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct cir_vqe_agc cir_vqe_agc_t;

enum : int32_t {
  CIR_VQE_AGC_MODE_ADAPTIVE_ANALOG = 0,
  CIR_VQE_AGC_MODE_ADAPTIVE_DIGITAL = 1,
  CIR_VQE_AGC_MODE_FIXED_DIGITAL = 2,
};

// A new gain control, or null when it cannot be allocated.
cir_vqe_agc_t* cir_vqe_agc_create(void);
// Initialises it for the format with the limiter on, target level 7 dB below
// full scale, compression gain 0 dB, mode FixedDigital, and enables it; true
// when the configuration was applied.
bool cir_vqe_agc_init(cir_vqe_agc_t* agc, uint32_t channels, uint32_t sample_rate);
// Mode, then target level (dB below full scale, 0..31), then compression
// gain (dB, 0..90); the first refusal is logged ("Failed to set mode(%d)",
// "Failed to set target level(%d)", "Failed to set gain db(%d)") and gives
// false.
bool cir_vqe_agc_attr(cir_vqe_agc_t* agc, int32_t mode, int32_t target_db, int32_t gain_db);
// In AdaptiveAnalog mode holds (1) or releases (0) the analog adaptation;
// in the other modes nothing.
void cir_vqe_agc_pause_analog(cir_vqe_agc_t* agc, int32_t pause);
// In AdaptiveAnalog mode the capture device's level (0..255) for the next
// block; in the other modes nothing.
void cir_vqe_agc_set_analog_level(cir_vqe_agc_t* agc, int32_t level);
// Capture analysis and capture processing of one block, both in place (in
// AdaptiveDigital mode the analysis applies the adapted gain); 0 or -1.
extern "C" int32_t cir_vqe_agc_analyze(cir_vqe_agc_t* agc, float* samples);
extern "C" int32_t cir_vqe_agc_process(cir_vqe_agc_t* agc, float* samples, bool echo, int16_t voice);
// Far-end analysis of one reference block (each channel's lowest band); 0 or -1.
extern "C" int32_t cir_vqe_agc_analyze_render(cir_vqe_agc_t* agc, const float* samples);
// Copies the last analog decision text into text (at most size bytes,
// terminated) and returns the stream analog level the gain control asks for.
int32_t cir_vqe_agc_get_capture_level(cir_vqe_agc_t* agc, char* text, size_t size);
// The current mode; -1 for null.
int32_t cir_vqe_agc_get_mode(const cir_vqe_agc_t* agc);
// Destroys the gain control; null is ignored.
void cir_vqe_agc_release(cir_vqe_agc_t* agc);

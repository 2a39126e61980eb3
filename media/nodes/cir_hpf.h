// The voice-quality high-pass filter: two first-order high-pass stages in
// cascade per channel, each subtracting a one-pole tracker of coefficient
// a = cutoff x 4 / rate from its input, on planar FLOATS16 blocks of 10 ms.
// The state carries from block to block; a tiny constant keeps it away from
// denormals.
//
// The flow makes the filter (cir_hpf_create), hands it to the high-pass node
// and frees it with osm_mem_release; one caller at a time.
#pragma once

#include <cstdint>

typedef struct cir_hpf cir_hpf_t;

// A zeroed filter from the runtime allocator (not enabled), or null.
cir_hpf_t* cir_hpf_create(void);
// Rates 8000, 16000, 32000 or 48000 Hz and 1 or 2 channels, else false.
// Zeroes the state, stores the format and the coefficient (single
// precision) and enables the filter.
bool cir_hpf_init(cir_hpf_t* hpf, int32_t channels, int32_t sample_rate, int32_t cutoff);
// Filters one 10 ms planar block in place (nothing unless enabled).
void cir_hpf_process(cir_hpf_t* hpf, float* samples);
// The kernel: every channel's run of samples_per_channel samples (channel c
// at c x samples_per_channel), in place.
void cir_hpf_run(cir_hpf_t* hpf, float* samples, int32_t samples_per_channel);

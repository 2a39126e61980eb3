// Echo-canceller adapter: one echo canceller of the voice-quality line,
// chosen once by type and reached through the seven-operation table the
// instance carries.
//
// LEGACY (0) runs the audio wrapper's legacy echo cancellation on
// band-stacked FLOATS16 blocks; AEC3 (1) runs the AEC3 driver on full-band
// blocks (its first channel). Blocks are 10 ms, channel-planar; the far-end
// (reference) block of every capture block is analysed before it.
//
// An instance is a runtime object (label "aec", count 1) from the adapters'
// memory zone; the echo node owns it and every call comes from the flow's
// task queue. Null instances are refused with an assertion line. Log tag
// "AEC_IMPL".
#pragma once

#include <cstdint>

typedef struct cir_vqe_aec cir_vqe_aec_t;

// Types; the same values as cir_audio_aec_type_e.
enum : uint32_t {
  CIR_VQE_AEC_TYPE_LEGACY = 0,
  CIR_VQE_AEC_TYPE_AEC3 = 1,
};

// The canceller's metrics. Which value of each implementation lands in
// which field:
//   field          LEGACY (statistic n: n-th of its eight, first value)   AEC3
//   metric_word0   statistic 5, integer                                 0
//   level1         statistic 5                                          further[0]
//   level2         statistic 8                                          further[1]
//   level3         statistic 7                                          0
//   level4         statistic 6                                          further[2]
//   level5         statistic 2 (echo return loss)                       echo return loss
//   level6         statistic 3 (echo return loss enhancement)           enhancement
//   level7         statistic 4 (non-linear processing attenuation)      0
//   metric_word1   first trailing word                                  0
//   echo_delay_ms  system delay                                         delay
//   delay_median, delay_spread, fraction_poor_delays: legacy delay metrics, 0 for AEC3.
// Metrics the canceller cannot give read 0.
typedef struct cir_vqe_aec_metrics {
  int32_t metric_word0;
  double level1;
  double level2;
  double level3;
  double level4;
  double level5;
  double level6;
  double level7;
  int32_t metric_word1;
  int32_t echo_delay_ms;
  int32_t delay_median;
  int32_t delay_spread;
  float fraction_poor_delays;
} cir_vqe_aec_metrics_t;

// A new instance of the type, or null: "Failed to create aec_impl" when the
// object cannot be allocated, "Failed to create aec_inst, aec_type:%s" when
// the implementation cannot be built, "Unavailable aec_type" for another
// type; nothing stays allocated then.
cir_vqe_aec_t* cir_vqe_aec_create(uint32_t type);
// (Re)initialises the canceller for the format (channels, sample rate in Hz);
// true when it accepted it.
bool cir_vqe_aec_init(cir_vqe_aec_t* aec, uint32_t channels, uint32_t sample_rate);
// Suppression level 0..6, extended filter 0/1, metrics 0/1; true only when
// all three were accepted (AEC3: nothing to set, always true).
bool cir_vqe_aec_set_attr(cir_vqe_aec_t* aec, int32_t intensity, int32_t extend_filter, int32_t metrics);
// Suppression level 0..6 at once; true when accepted (AEC3: always true).
bool cir_vqe_aec_set_intensity(cir_vqe_aec_t* aec, int32_t intensity);
// Analyses one far-end block. 0, or -1 when the canceller refused it.
int32_t cir_vqe_aec_process_ref(cir_vqe_aec_t* aec, const float* samples);
// Cancels the echo of one capture block in place; *echo becomes 1 when the
// canceller reported echo in the block (AEC3: always 0). The echo-path-change
// flag tells the canceller that the echo path changed. Non-finite samples
// the canceller gives (it can, for an exactly linear echo) become 0. 0, or -1.
int32_t cir_vqe_aec_process(cir_vqe_aec_t* aec, float* samples, int32_t* echo, uint8_t echo_path_change);
// Fills the whole record (zeros where the canceller gives nothing). 0, or -1
// when the canceller gave no metrics.
int32_t cir_vqe_aec_get_metrics(cir_vqe_aec_t* aec, cir_vqe_aec_metrics_t* metrics);
// Drops the caller's reference; the last one destroys the canceller and
// frees the object. Null is ignored.
void cir_vqe_aec_release(cir_vqe_aec_t* aec);
// The type the instance was made for; -1 for null.
int32_t cir_vqe_aec_get_type(const cir_vqe_aec_t* aec);
// "LEGACY", "AEC3", "undef-aec-type".
const char* cir_vqe_aec_type_to_str(uint32_t type);

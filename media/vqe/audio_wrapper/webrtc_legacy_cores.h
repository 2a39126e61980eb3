// The C entry points of webrtc-audio-processing 0.3 that the voice-quality
// components call. The package exports these functions but installs no header
// for them, so this is the one place in the tree that declares them: the
// prototypes and the few records they take, as the library's ABI has them.
// Private to media/vqe; every declaration is exercised by
// media/vqe/tests/webrtc_legacy_cores_test.cpp against the installed library.
//
// Every *_Create of this version takes no argument and returns null on
// allocation failure. Instances are used by one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- signal-processing library ------------------------------------------

// Fills the library's optimised function pointers; safe to call repeatedly.
void WebRtcSpl_Init(void);

// Two-band QMF analysis: `in_length` samples into two bands of half the length.
// Each filter state holds 6 words and starts zeroed.
void WebRtcSpl_AnalysisQMF(const int16_t* in, size_t in_length, int16_t* low_band, int16_t* high_band,
                           int32_t* filter_state1, int32_t* filter_state2);
// Two-band QMF synthesis: two bands of `band_length` samples into 2 x band_length.
void WebRtcSpl_SynthesisQMF(const int16_t* low_band, const int16_t* high_band, size_t band_length, int16_t* out,
                            int32_t* filter_state1, int32_t* filter_state2);
// Halves the rate through the library's all-pass filters; state of 8 words.
void WebRtcSpl_DownsampleBy2(const int16_t* in, size_t length, int16_t* out, int32_t* filter_state);
// Sum of v1[i] * v2[i] >> scaling.
int32_t WebRtcSpl_DotProductWithScale(const int16_t* v1, const int16_t* v2, size_t length, int scaling);
// Integer square root (rounded), as the library's level estimators use it.
int32_t WebRtcSpl_Sqrt(int32_t value);
// Divisions toward zero; a zero divisor gives the largest positive value.
int32_t WebRtcSpl_DivW32W16(int32_t num, int16_t den);
int16_t WebRtcSpl_DivW32W16ResW16(int32_t num, int16_t den);

// ---- float noise suppressor ---------------------------------------------

typedef struct NsHandleT NsHandle;

NsHandle* WebRtcNs_Create(void);
void WebRtcNs_Free(NsHandle* ns);
// Rates 8000, 16000, 32000 and 48000 Hz; 0 or -1.
int WebRtcNs_Init(NsHandle* ns, uint32_t rate);
// Policy 0 mild, 1 medium, 2 aggressive, 3 very aggressive; 0 or -1.
int WebRtcNs_set_policy(NsHandle* ns, int mode);
// Updates the noise estimate from one 10 ms block of the lowest band (160 or 80 samples).
void WebRtcNs_Analyze(NsHandle* ns, const float* band0);
// Suppresses one 10 ms block; `in` and `out` may hold the same band pointers.
void WebRtcNs_Process(NsHandle* ns, const float* const* in, size_t num_bands, float* const* out);
// The core's prior speech probability of the last block, 0..1.
float WebRtcNs_prior_speech_probability(NsHandle* ns);

// ---- voice activity detector ----------------------------------------------

typedef struct WebRtcVadInst VadInst;

VadInst* WebRtcVad_Create(void);
void WebRtcVad_Free(VadInst* vad);
int WebRtcVad_Init(VadInst* vad);
// Aggressiveness 0..3; 0 or -1.
int WebRtcVad_set_mode(VadInst* vad, int mode);
// 1 voice, 0 no voice, -1 error (uninitialised, or a rate/length pair it does not take).
int WebRtcVad_Process(VadInst* vad, int rate, const int16_t* frame, size_t frame_length);
// 0 when the detector takes frames of `frame_length` samples at `rate`, else -1.
int WebRtcVad_ValidRateAndFrameLength(int rate, size_t frame_length);

// ---- legacy echo canceller ------------------------------------------------

// Error and warning codes, read with WebRtcAec_get_error_code after a -1.
enum {
  AEC_UNSPECIFIED_ERROR = 12000,
  AEC_UNSUPPORTED_FUNCTION_ERROR = 12001,
  AEC_UNINITIALIZED_ERROR = 12002,
  AEC_NULL_POINTER_ERROR = 12003,
  AEC_BAD_PARAMETER_ERROR = 12004,
  AEC_BAD_PARAMETER_WARNING = 12050,
};

// Suppression (NLP) modes this core takes: 0 conservative, 1 moderate, 2 aggressive.
typedef struct AecConfig {
  int16_t nlpMode;
  int16_t skewMode;     // clock-drift compensation on (1) or off (0)
  int16_t metricsMode;  // collect echo metrics
  int delay_logging;    // collect delay statistics
} AecConfig;

typedef struct AecLevel {
  int instant;
  int average;
  int max;
  int min;
} AecLevel;

// Echo metrics of this core: four statistics of four integers (64 bytes).
typedef struct AecMetrics {
  AecLevel rerl;  // residual echo return loss
  AecLevel erl;   // echo return loss
  AecLevel erle;  // echo return loss enhancement
  AecLevel aNlp;  // attenuation by the suppression stage
} AecMetrics;

struct AecCore;

void* WebRtcAec_Create(void);
void WebRtcAec_Free(void* aec);
// `rate` 8000, 16000, 32000 or 48000 Hz; `sound_card_rate` 1..96000 Hz. 0 or -1.
int32_t WebRtcAec_Init(void* aec, int32_t rate, int32_t sound_card_rate);
// Buffers one 10 ms far-end block of the lowest band (80 or 160 samples). 0 or -1.
int32_t WebRtcAec_BufferFarend(void* aec, const float* farend, size_t samples);
// Cancels echo in one 10 ms block of `num_bands` bands of `samples` samples each.
// 0, or -1 with the reason in WebRtcAec_get_error_code (12050 is only a warning:
// the block was processed).
int32_t WebRtcAec_Process(void* aec, const float* const* nearend, size_t num_bands, float* const* out,
                          size_t samples, int16_t delay_ms, int32_t skew);
int WebRtcAec_set_config(void* aec, AecConfig config);
// Status 1 when the last block may hold echo, 0 for near-end single talk.
int WebRtcAec_get_echo_status(void* aec, int* status);
int WebRtcAec_GetMetrics(void* aec, AecMetrics* metrics);
// Median and spread of the delay estimate in ms and the fraction of poor estimates.
int WebRtcAec_GetDelayMetrics(void* aec, int* median, int* std, float* fraction_poor_delays);
// The last error code (12000..12050) of the instance.
int32_t WebRtcAec_get_error_code(void* aec);
// The inner core of an instance.
struct AecCore* WebRtcAec_aec_core(void* aec);

// Inner-core switches, set before the configuration that follows them.
void WebRtcAec_enable_delay_agnostic(struct AecCore* core, int enable);
int WebRtcAec_delay_agnostic_enabled(struct AecCore* core);
void WebRtcAec_enable_extended_filter(struct AecCore* core, int enable);
int WebRtcAec_extended_filter_enabled(struct AecCore* core);
// The core's buffered system delay in samples of its lowest band.
int WebRtcAec_system_delay(struct AecCore* core);

}  // extern "C"

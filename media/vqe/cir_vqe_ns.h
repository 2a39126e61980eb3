// Noise-suppressor adapter: one noise suppressor of the voice-quality line,
// chosen once by type and reached through the operation table the instance
// carries.
//
// WEBRTC (0) runs the audio wrapper's noise suppression on band-stacked
// FLOATS16 blocks (band 0 of each channel first); MLNS (1) and MLNS_LIGHT (2)
// both run the ML noise suppressor on full-band 48 kHz blocks. Operations the
// chosen implementation has no counterpart for do nothing: the WebRTC table
// ignores the bypass, the ML table ignores the analysis and the init.
//
// The ML suppressor takes 480 samples (10 ms at 48 kHz) of one channel: at
// any other rate the ML table leaves the block unchanged, and of a
// multi-channel block it processes the first channel.
//
// An instance is a runtime object (label "ns", count 1) from the adapters'
// memory zone; the flow creates it, the noise-suppressor nodes share it, and
// every call comes from the flow's task queue. Null instances are refused
// with an assertion line. Log tag "NS_IMPL".
#pragma once

#include <cstdint>

typedef struct cir_vqe_ns cir_vqe_ns_t;

// Types; the same values as cir_audio_ns_type_e.
enum : uint32_t {
  CIR_VQE_NS_TYPE_WEBRTC = 0,
  CIR_VQE_NS_TYPE_MLNS = 1,
  CIR_VQE_NS_TYPE_MLNS_LIGHT = 2,
};

// A new instance of the type, or null: "Failed to create ns_impl" when the
// object cannot be allocated, "Failed to create ns_inst, ns_type:%s" when the
// implementation cannot be built, "Unavailable ns_type" for another type.
cir_vqe_ns_t* cir_vqe_ns_create(uint32_t type);
// Takes the format (channels, sample rate in Hz) and enables the suppressor;
// true when the implementation accepted it.
bool cir_vqe_ns_init(cir_vqe_ns_t* ns, uint32_t channels, uint32_t sample_rate);
// Capture analysis of one 10 ms block (WebRTC), before the echo canceller.
void cir_vqe_ns_analyze(cir_vqe_ns_t* ns, const float* samples);
// Suppression of one 10 ms block, in place.
void cir_vqe_ns_process(cir_vqe_ns_t* ns, float* samples);
// Suppression level 0..3 (WebRTC: low .. very high; ML: 0 stands for 0.5);
// true when accepted.
bool cir_vqe_ns_set_intensity(cir_vqe_ns_t* ns, int32_t intensity);
// 1 leaves the ML suppressor's processing (after its hold time), 0 resumes it.
void cir_vqe_ns_set_bypass(cir_vqe_ns_t* ns, int32_t bypass);
// Drops the caller's reference; the last one destroys the implementation
// and frees the object. Null is ignored.
void cir_vqe_ns_release(cir_vqe_ns_t* ns);
// The type the instance was made for; -1 for null.
int32_t cir_vqe_ns_get_type(const cir_vqe_ns_t* ns);
// "WEBRTC", "MLNS", "MLNS_LIGHT", "undef-ns-type".
const char* cir_vqe_ns_type_to_str(uint32_t type);

// Loads the ML noise suppressor's models once per process. A failure is
// logged ("Failed to load mnn") and the engine goes on without them: ML
// suppressors made later pass their audio unchanged.
void cir_vqe_ns_mnn_load(void);

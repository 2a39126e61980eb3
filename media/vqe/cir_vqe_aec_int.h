// Inside the echo-canceller adapter: the instance record and its operation
// tables. Only the adapter and its tests include this header.
#pragma once

#include <cstdint>

#include "media/vqe/cir_vqe_aec.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

// The seven operations, in slot order, each called with the instance.
typedef struct cir_vqe_aec_ops {
  bool (*init)(cir_vqe_aec_t* aec, uint32_t channels, uint32_t sample_rate);                      // 0
  void (*release)(cir_vqe_aec_t* aec);                                                          // 1
  bool (*set_attr)(cir_vqe_aec_t* aec, int32_t intensity, int32_t extend_filter, int32_t metrics);  // 2
  bool (*set_intensity)(cir_vqe_aec_t* aec, int32_t intensity);                                 // 3
  int32_t (*process_ref)(cir_vqe_aec_t* aec, const float* samples);                             // 4
  int32_t (*process)(cir_vqe_aec_t* aec, float* samples, int32_t* echo, uint8_t echo_path_change);  // 5
  int32_t (*get_metrics)(cir_vqe_aec_t* aec, cir_vqe_aec_metrics_t* metrics);                   // 6
} cir_vqe_aec_ops_t;

struct cir_vqe_aec {
  osm_obj_t obj;  // label "aec"; destroyed through slot 1
  void* impl;     // webrtc::EchoCancellationImpl or Aec3Driver
  uint32_t type;  // CIR_VQE_AEC_TYPE_*
  const cir_vqe_aec_ops_t* ops;
  uint32_t channels;  // the format of the last init
  uint32_t sample_rate;
  float* far;  // LEGACY: the far end's lowest bands, channel after channel (160 samples each)
  uint8_t scrubbed;  // 1 once non-finite output samples were replaced (logged once)
};

extern const cir_vqe_aec_ops_t cir_vqe_aec_legacy_ops;
extern const cir_vqe_aec_ops_t cir_vqe_aec_aec3_ops;

// The memory zone of the adapters' instances (made on first use, kept for
// the process).
osm_zone_t* _cir_vqe_aec_zone(void);

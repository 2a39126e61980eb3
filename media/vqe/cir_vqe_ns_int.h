// Inside the noise-suppressor adapter: the instance record and its operation
// tables. Only the adapter and its tests include this header.
#pragma once

#include <cstdint>

#include "media/vqe/cir_vqe_ns.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

// One implementation's operations, each called with the implementation.
typedef struct cir_vqe_ns_ops {
  bool (*init)(cir_vqe_ns_t* ns, uint32_t channels, uint32_t sample_rate);
  void (*release)(void* impl);
  void (*analyze)(void* impl, const float* samples);
  void (*process)(cir_vqe_ns_t* ns, float* samples);
  bool (*set_level)(void* impl, int32_t level);
  void (*set_bypass)(void* impl, int32_t bypass);
} cir_vqe_ns_ops_t;

struct cir_vqe_ns {
  osm_obj_t obj;  // label "ns"; destroyed through the table's release
  void* impl;     // webrtc::NoiseSuppressionImpl or MlnsNoiseSuppressor
  uint32_t type;  // CIR_VQE_NS_TYPE_*
  const cir_vqe_ns_ops_t* ops;
  uint32_t channels;     // the format of the last init
  uint32_t sample_rate;
};

extern const cir_vqe_ns_ops_t cir_vqe_ns_webrtc_ops;
extern const cir_vqe_ns_ops_t cir_vqe_ns_ml_ops;

// The memory zone of the adapters' instances (made on first use, kept for
// the process).
osm_zone_t* _cir_vqe_ns_zone(void);

// Stand-ins of the echo canceller's and the gain control's direct calls that
// the flow and the adjuster make, for programs linked with
// -Wl,--wrap=<each name> (media/flows/CMakeLists.txt). They follow
// and record the script of cir_flow_vqe_test_util.h. Included by one source
// per program.
#pragma once

#include "media/flows/tests/cir_flow_vqe_test_util.h"
#include "media/nodes/cir_node_aec.h"
#include "media/nodes/cir_node_agc.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(cir_node_aec_process_ref) __wrap_cir_node_aec_process_ref;
extern "C" decltype(cir_node_agc_process_ref) __wrap_cir_node_agc_process_ref;
extern "C" decltype(cir_node_aec_echo_path_change) __wrap_cir_node_aec_echo_path_change;
extern "C" decltype(cir_node_aec_get_intensity) __wrap_cir_node_aec_get_intensity;
extern "C" decltype(cir_node_aec_modify_intensity) __wrap_cir_node_aec_modify_intensity;

extern "C" int32_t __wrap_cir_node_aec_process_ref(cir_module_t* node, cir_frame_t* frame) {
  if (!node || !frame) return CIR_ERROR;
  flowtest::S().aec_refs.push_back(flowtest::CopyRef(frame));
  return CIR_OK;
}

extern "C" int32_t __wrap_cir_node_agc_process_ref(cir_module_t* node, cir_frame_t* frame) {
  if (!node || !frame) return CIR_ERROR;
  flowtest::S().agc_refs.push_back(flowtest::CopyRef(frame));
  return CIR_OK;
}

extern "C" int32_t __wrap_cir_node_aec_echo_path_change(cir_module_t* node) {
  if (!node) return CIR_ERROR;
  flowtest::S().echo_path_changes += 1;
  return CIR_OK;
}

extern "C" int32_t __wrap_cir_node_aec_get_intensity(cir_module_t* node) {
  return node ? flowtest::S().intensity : CIR_ERROR;
}

extern "C" int32_t __wrap_cir_node_aec_modify_intensity(cir_module_t* node, int32_t intensity) {
  if (!node) return CIR_ERROR;
  if (intensity < 0 || intensity > 6) return CIR_ERROR_INVALID_VALUE;
  flowtest::S().intensity = intensity;
  flowtest::S().intensity_set.push_back(intensity);
  return CIR_OK;
}

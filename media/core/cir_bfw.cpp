#include "media/core/cir_bfw.h"

#include "media/core/cir_media_line.h"
#include "runtime/osm_log.h"

namespace {

// Completion of a flow's run by self: the flow reports the frame to its owner.
void newframe_completion(void* flow) { cir_module_uc_newframe_arrived(static_cast<cir_module_t*>(flow)); }

}  // namespace

int32_t cir_bfw_on_line_completed(void* user, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  auto* flow = static_cast<cir_module_t*>(user);
  if (!flow || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (frame->desc.format == CIR_FRAME_FMT_SIGNAL) {
    cir_iface_t* target = cir_unit_get_target(&flow->unit);
    if (!target || !target->accept_signal) return CIR_OK_NO_OUTPUT;
  }
  cir_unit_send_frame(&flow->unit, frame);
  return CIR_OK;
}

int32_t cir_bfw_run_line(cir_module_t* flow, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  if (!flow) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  return cir_media_line_run(flow->line, frame);
}

int32_t cir_bfw_run_line_by_self(void* user, cir_module_t* module) {
  auto* flow = static_cast<cir_module_t*>(user);
  if (!flow) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  return cir_media_line_run_by_self(flow->line, module, flow, newframe_completion);
}

bool cir_bfw_start_line(cir_module_t* flow) { return flow && cir_media_line_start(flow->line); }

bool cir_bfw_stop_line(cir_module_t* flow) { return flow && cir_media_line_stop(flow->line); }

// Building-block flow routines: what every flow does with its own media line.
// The framework installs cir_bfw_run_line as the on_media operation of a flow
// whose definition has none; flows attach cir_bfw_on_line_completed as the
// target of their line's output and give their nodes cir_bfw_run_line_by_self
// as new-frame callback. All run on the flow's task queue.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"

// Runs the frame through the flow's media line (cir_media_line_run); its result.
int32_t cir_bfw_run_line(cir_module_t* flow, const cir_origin_t* sender, cir_frame_t* frame);
// Target callback of a flow's line (user = the flow): a frame whose format
// flags are exactly the signal flag is held back (OK_NO_OUTPUT) unless the
// flow's output target takes SIGNAL frames; every other frame goes out
// through the flow's source, and the result is OK.
int32_t cir_bfw_on_line_completed(void* flow, const cir_origin_t* sender, cir_frame_t* frame);
bool cir_bfw_start_line(cir_module_t* flow);
bool cir_bfw_stop_line(cir_module_t* flow);
// New-frame callback that flows give their nodes (user = the flow): runs the
// flow's line from the node's position and, once that run returned OK,
// reports the new frame to the flow's own owner, so that the frame climbs to
// the enclosing line. The run's result.
int32_t cir_bfw_run_line_by_self(void* flow, cir_module_t* module);

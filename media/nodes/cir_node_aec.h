// Voice-quality node "aec": removes the far end's echo from each capture
// block through the echo-canceller adapter (media/vqe/cir_vqe_aec.h). The
// LEGACY canceller works on bands: above WB the node splits the capture and
// the reference block (and leaves the capture split, flag set); AEC3 works
// on the full band: the node merges a split block. At WB neither changes the
// block or the flag. Every block's metrics go into the record, with the echo
// flag.
//
// Init takes an argument pack with the canceller type (int); the node
// creates the canceller and owns it. Without a canceller (a type the adapter
// does not know) open fails.
//
// Attributes (active and pending): 0x2401 intensity 0..6 (default 5), 0x2402
// extended filter 0..1 (0), 0x2403 metrics 0..1 (1); control 0x106 copies the
// canceller's metrics into a cir_vqe_aec_metrics_t. The reference path and
// the functions below are called from the flow's task queue. Registered by
// cir_node_aec_register (media/core/cir_mod_defaults.h). Log tag "N.AEC".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_module.h"

// The far-end block that belongs to the next capture block: probe copy ("ref"
// probe), band form, the canceller's reference analysis. 0, or -100 when the
// frame has no record (or its payload is short). The module status plays no
// part.
extern "C" int32_t cir_node_aec_process_ref(cir_module_t* node, cir_frame_t* frame);
// Tells the canceller, with the next capture block only, that the echo path
// changed. 0; -100 for a null node.
extern "C" int32_t cir_node_aec_echo_path_change(cir_module_t* node);
// The pending intensity; -100 for a null node.
extern "C" int32_t cir_node_aec_get_intensity(cir_module_t* node);
// Sets the intensity (0..6; -98 outside) in both attribute copies and the
// canceller at once. 0; -100 when the canceller refused (nothing changes) or
// for a null node.
extern "C" int32_t cir_node_aec_modify_intensity(cir_module_t* node, int32_t intensity);

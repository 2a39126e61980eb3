// Frame extensions: small typed records in a frame's 512-byte extension area,
// flagged in its x_flags (bit id - 1). The area is a run of entries, each an
// 8-byte header (id, data size) and its data, ended by an id of 0. Extension
// data begins with two 32-bit words, the id and 1. Ids run from 1 to 32 and
// data sizes are at least 8 bytes; the system uses ids 2 and 3.
// Log tag "FRMEXT".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

enum : uint32_t {
  CIR_FRAME_EXT_ID_VEO = 2,  // 20 bytes, made by the video encoder node
  CIR_FRAME_EXT_ID_VQE = 3,  // 104 bytes, made by the voice-quality flow
};

// The data of extension id, made when absent; null when new_only is set and
// the extension exists, for a bad id or size, or when the area is full.
void* cir_frame_make_extension(cir_frame_t* frame, uint32_t id, uint32_t size, bool new_only);
// The data of extension id, or null.
void* cir_frame_get_extension(cir_frame_t* frame, uint32_t id);

// Makes the registry "frame_ext_array" and registers ids 2 and 3 (once).
void cir_frame_ext_init(void);
bool cir_frame_ext_register(uint32_t id, uint32_t size);

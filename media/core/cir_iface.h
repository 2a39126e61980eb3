// Module interfaces: what a module does with a frame it receives.
#pragma once

#include "media/core/cir_frame.h"

typedef struct cir_stream cir_stream_t;

// The stream's frame zone; provided by the streams layer.
cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* stream);

// The frame to keep beyond the current call: a frame without a pool buffer
// (its bytes belong to the caller) is duplicated into the stream's frame
// zone; any other frame is retained. The caller owns one reference of the
// result; null when neither works.
cir_frame_t* cir_iface_keep_frame(cir_stream_t* stream, cir_frame_t* frame);

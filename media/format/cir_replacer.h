// Frame replacer: a debugging tap that overwrites the bytes of every frame
// passing it with frames read in a loop from a file, so that a call can be
// fed with known media. The replacer is an interface (type word "RPC"): add
// it to a probe as a target. The file's format comes from its extension:
// "cir1" CIR1, "raw", "yuv" and "pcm" RAW (its properties taken from the
// first audio or video frame), anything else WAV. A frame whose buffer cannot
// take the file's frame is left as it was. Works on the delivering thread.
// Log tag "CIR-RPLC".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"

typedef struct cir_replacer cir_replacer_t;

// A replacer reading path; frames are made in zone (the default frame zone
// when null). Null on failure.
cir_replacer_t* cir_replacer_create(const char* name, const char* path, cir_frame_zone_t* zone);
// The replacer's interface, to add to a probe as a target (not a new reference).
cir_iface_t* cir_replacer_get_iface(cir_replacer_t* replacer);
// The last release closes the file; null is ignored.
void cir_replacer_release(cir_replacer_t* replacer);

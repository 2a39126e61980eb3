// A synchronous H.264 decoder transform over libavcodec's H.264 decoder.
//
// Input type H.264; output NV12 (or I420). The decoder runs with low delay:
// one input gives at most one picture, which ProcessOutput writes into the
// caller's sample. NV12 pictures keep the coded size (padded rows and
// columns included) and the output type names the displayed area as its
// geometric aperture; I420 pictures hold the displayed area only. The first
// picture and every later change of size answer MF_E_TRANSFORM_STREAM_CHANGE
// with the new type offered as available type 0; after the caller sets it
// the picture is delivered. Without a picture ProcessOutput answers
// MF_E_TRANSFORM_NEED_MORE_INPUT.
#pragma once

#include "compat/win32/w32_mf.h"

namespace w32 {

HRESULT CreateH264DecoderTransform(REFIID riid, void** object);

}  // namespace w32

// A synchronous H.264 decoder transform over libavcodec's H.264 decoder.
//
// Input type H.264; output NV12 (or I420). The decoder runs with low delay:
// one input gives at most one picture, which ProcessOutput writes into the
// caller's sample or, when the caller gives none, hands out in a sample of
// its own. NV12 pictures keep the coded size from the crop origin (padded
// rows and columns included) and the output type names the displayed area
// as its geometric aperture. I420 pictures are the whole block the decoder
// wrote the picture in (wider and taller than the coded picture; the
// aperture, with its offset, names the displayed area); a sample of the
// transform's own refers to that block itself, without a copy, keeps it
// until its last reference goes (also after the transform is gone), and is
// for reading only: the decoder may still predict from it. The first
// picture and every later change of size answer MF_E_TRANSFORM_STREAM_CHANGE
// with the new type offered as available type 0; after the caller sets it
// the picture is delivered. Without a picture ProcessOutput answers
// MF_E_TRANSFORM_NEED_MORE_INPUT.
#pragma once

#include "compat/win32/w32_mf.h"

namespace w32 {

HRESULT CreateH264DecoderTransform(REFIID riid, void** object);

}  // namespace w32

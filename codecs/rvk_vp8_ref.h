// Copying a VP8 reference buffer out of a libvpx encoder or decoder, shared
// by the RVK2 and RVK3 codecs.
#pragma once

#include <vpx/vp8.h>
#include <vpx/vpx_codec.h>

// Copies the reference that `ref->frame_type` names out of `vp8` into
// `ref->img` (I420 or YV12, its size already checked by the caller). libvpx
// takes (stride - width) / 2 of a target picture as a border and extends the
// copy into it, in front of the first row too; a caller's picture whose rows
// are padded (any aligned allocation) has no such border. The copy therefore
// goes through a picture without padding and is copied out row by row, to
// the planes the caller's picture points at. Answers libvpx's result; sets
// `*no_memory` and answers VPX_CODEC_MEM_ERROR, leaving `vp8` alone, when that
// picture cannot be made.
vpx_codec_err_t rvk_vp8_copy_reference(vpx_codec_ctx_t* vp8, vpx_ref_frame_t* ref, bool* no_memory);

// Frame encoding and output of the spatial SVC encoder: frame skipping, each
// layer's input picture (scaled source, or the differential picture against
// the up-scaled reconstruction of the layer below), the embedded encoders'
// calls, the SVC frame of layer chunks, the matching of delayed layer output
// by pts, and the packet handed to the caller.
//
// SVC frame: per layer that produced output, in ascending layer order, one
// chunk: codec id (3 VP8-based, 16 H.264), layer header byte (bits 7-5
// temporal id, bit 4 key frame, bits 3-1 spatial id, bit 0 non-base), the
// payload length as a big-endian 32-bit number, and the payload.
#pragma once

#include "codecs/rvk3_svc_enc_int.h"

// Encodes one picture: 0 when a frame's output was completed or the frame was
// dropped, RVK_CODEC_NO_OUTPUT when nothing is complete yet (also for a call
// without a picture), 1 on error.
vpx_codec_err_t rvk3e_svc_encode(rvk3e_svc_priv_t* priv, const vpx_image_t* img, vpx_codec_pts_t pts,
                                 unsigned long duration, vpx_enc_frame_flags_t flags, unsigned long deadline);

// The next completed frame as a packet of kind VPX_CODEC_CUSTOM_PKT, or null.
// The iterator is not used; the packet and its data stay valid until the next
// encode or get call.
const rvk_codec_cx_pkt_t* rvk3e_svc_get_cxdata(rvk3e_svc_priv_t* priv, vpx_codec_iter_t* iter);

// Moves every record of the incomplete and then the output list back to the
// empty list.
void _rvk3e_svc_clear_cxdata_list(rvk3e_svc_priv_t* priv);

// Internals of the RVK2 decoder, and the part of it that the RVK3 decoder
// shares: the head of both private records (`rvk2d_common_t`, with its four
// layer slots) and the control handlers and slot operations that read only
// that head.
#pragma once

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdarg>
#include <cstdint>

#include "codecs/rvk2_dec.h"

#define RVK2D_SLOTS 4

// One layer slot: a public VP8 decoder and what the slot knows of its stream.
typedef struct rvk2d_slot {
  uint8_t open;                // `vp8` is an open decoder context
  uint8_t active;              // the decoder holds a decoder instance (it took a key frame)
  vpx_codec_stream_info_t si;  // width, height and key-frame flag of the latest key-frame header
  uint32_t buf_w;              // size of the decoder's frame buffers (the last key frame it took),
  uint32_t buf_h;              //   0 while unknown
  vpx_codec_ctx_t vp8;
  vpx_image_t* lower_ref;       // the lower slot's LAST reference, copied for the inter-layer reference
  vpx_image_t* interlayer_ref;  // that picture scaled up two times
} rvk2d_slot_t;

// The head of the RVK2 and RVK3 decoders' private records.
typedef struct rvk2d_common {
  rvk_codec_priv_t base;    // base.err_detail: a constant text or `detail`
  rvk_codec_dec_cfg_t cfg;  // the context's copy of the caller's configuration
  vpx_codec_flags_t init_flags;
  rvk2d_slot_t slots[RVK2D_SLOTS];
  vpx_decrypt_cb decrypt_cb;  // for every slot; null: none
  void* decrypt_state;
  void* user_priv;  // of the latest decode call, placed into every picture handed out
  char detail[RVK_CODEC_ERR_DETAIL_SIZE];
} rvk2d_common_t;

// ---- control handlers shared with the RVK3 decoder ----------------------

// RVK_SET_REFERENCE / RVK_COPY_REFERENCE (vpx_ref_frame_t pointer, int layer):
// null pointer, layer outside 0..3 or inactive slot 8; a picture that is not
// the size of the slot's reference buffers 1 ("Incorrect buffer dimensions");
// set with a frame type other than 1, 2, 4 answers 1 ("Invalid reference
// frame"), copy with one copies nothing and answers 0.
vpx_codec_err_t rvk2d_set_reference(rvk_codec_priv_t* priv, va_list args);
vpx_codec_err_t rvk2d_copy_reference(rvk_codec_priv_t* priv, va_list args);
// VPXD_SET_DECRYPTOR (vpx_decrypt_init pointer): callback and state for every
// slot; null removes them; 0.
vpx_codec_err_t rvk2d_set_decryptor(rvk_codec_priv_t* priv, va_list args);
// RVKD_GET_LAST_REF_UPDATES, RVKD_GET_FRAME_CORRUPTED, RVKD_GET_LAST_REF_USED,
// RVKD_GET_LAST_QUANTIZER (int pointer, int layer): null pointer, layer
// outside 0..3 or inactive slot 8; otherwise the slot decoder's answer.
vpx_codec_err_t rvk2d_get_last_ref_updates(rvk_codec_priv_t* priv, va_list args);
vpx_codec_err_t rvk2d_get_frame_corrupted(rvk_codec_priv_t* priv, va_list args);
vpx_codec_err_t rvk2d_get_last_ref_used(rvk_codec_priv_t* priv, va_list args);
vpx_codec_err_t rvk2d_get_last_quantizer(rvk_codec_priv_t* priv, va_list args);

// ---- slot operations ------------------------------------------------------

// Reads a VP8 frame's key-frame header into *si (through the decrypt
// callback when one is set): 0 for a key frame with its size or for an inter
// frame (is_kf 0), 5 for a key frame without the start code, 7 for one with a
// zero width or height.
vpx_codec_err_t _rvk2d_peek_si(rvk2d_common_t* c, const uint8_t* data, uint32_t size, vpx_codec_stream_info_t* si);
// Opens the slot's VP8 decoder (threads from the configuration) and hands it
// the decrypt callback.
vpx_codec_err_t _rvk2d_slot_open(rvk2d_common_t* c, rvk2d_slot_t* slot);
// Decodes one VP8 frame in the slot (in place; an empty frame decodes
// nothing): a result code, or -1 for a failed size change, after which the
// slot's stream size is 0. (-1 is no vpx_codec_err_t value, hence the int.)
int _rvk2d_slot_decode(rvk2d_common_t* c, rvk2d_slot_t* slot, const uint8_t* data, uint32_t size, long deadline);
// The slot's new shown picture, once; null when there is none.
vpx_image_t* _rvk2d_slot_get_frame(rvk2d_common_t* c, rvk2d_slot_t* slot);
// Closes every slot and frees its pictures.
void _rvk2d_slots_close(rvk2d_common_t* c);

// Scales `src` up two times in each direction into `dst` (both I420): even
// samples are taken over, odd ones averaged from their neighbours; dst may be
// smaller than twice src (its own size is filled).
void _rvk2d_upscale2x(const vpx_image_t* src, vpx_image_t* dst);

// ---- RVK2 ---------------------------------------------------------------

typedef struct rvk2d_priv {
  rvk2d_common_t common;
  uint8_t pp_set;  // post-processing defaults filled
  vp8_postproc_cfg_t pp;
} rvk2d_priv_t;

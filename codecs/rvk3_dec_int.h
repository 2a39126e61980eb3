// Internals of the RVK3 decoder: the private record, which begins with the
// head shared with the RVK2 decoder (its four slots are the layer records),
// and the layer-header reader.
#pragma once

#include <vpx/vpx_image.h>

#include <cstdint>

#include "codecs/rvk2_dec_int.h"
#include "codecs/rvk3_dec.h"

typedef struct rvk3d_priv {
  rvk2d_common_t common;  // configuration copy, layer slots, decrypt callback, detail
  vpx_image_t* last_img;  // layer 0's newest picture, valid until the next decode
  uint8_t fresh;          // last_img has not been handed out yet
  uint8_t alive;          // set by init, cleared by destroy
} rvk3d_priv_t;

// The fields of a layer header.
typedef struct rvk3d_layer_hdr {
  int32_t layer_id;  // byte 0 bits 7-6
  int32_t scale;     // byte 0 bits 5-4
  uint32_t flags;    // bit 2 -> 0x10000 (golden used), bit 3 -> 0x20000
  uint32_t size;     // 18 bits, the header included
} rvk3d_layer_hdr_t;

// Reads the header at data[0..2] (the caller has checked that 3 bytes are
// there).
rvk3d_layer_hdr_t rvk3d_get_layer_data(const uint8_t* data);

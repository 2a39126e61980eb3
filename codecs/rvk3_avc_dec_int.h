// The RVK3 H.264 decoder's private record and the steps that tests and the
// fuzz target reach directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_mf_util.h"

typedef struct rvk3d_avc_priv {
  rvk_codec_priv_t base;
  uint8_t started;
  vpx_image_t* img;  // I420, alignment 32; 640 x 480 until the first format change
  uint8_t* crop_nv12_img;  // runtime block with the displayed NV12 picture, or none
  uint64_t crop_w;
  uint64_t crop_h;
  w32::HMODULE module;
  rvk3_mf_proc_addr_t proc_addr;
  w32::IMFTransform* transform;
  w32::ICodecAPI* codec_api;
  w32::IMFMediaBuffer* input_buf;
  uint64_t input_cap;
  w32::DWORD input_stream_id;
  w32::DWORD output_stream_id;
  w32::GUID output_format;  // MFVideoFormat_I420 or MFVideoFormat_NV12
  // Stored size minus displayed size, and where the displayed area starts
  // (the aperture's offset, within the cropped columns and rows).
  int32_t crop_bottom;
  int32_t crop_right;
  int32_t crop_top;
  int32_t crop_left;
  rvk3_mf_error_t err;
  uint8_t frame_ready;  // a picture came out of the last decode call
  // I420 output: the last picture is handed out in place, from the
  // transform's buffer, which stays locked and held until a newer picture
  // replaces it or the decoder goes. The transform provides that buffer
  // (the picture as it was decoded, which later pictures may still predict
  // from: callers only read it), so nothing is copied.
  w32::IMFMediaBuffer* shown_buf;
  vpx_image_t shown;  // planes inside shown_buf at the displayed area; the displayed size of img
} rvk3d_avc_priv_t;

// Writes one coded frame as Annex-B into `dst` (room for `size` bytes):
// input that starts with 00 00 00 01 is copied; otherwise each 4-byte
// big-endian length field becomes a start code. The walk stops at a length
// larger than the bytes that follow it and when fewer than 4 bytes remain.
// Returns the number of bytes converted (the units before the stop).
size_t _rvk3d_avc_fill_input(const uint8_t* src, size_t size, uint8_t* dst);

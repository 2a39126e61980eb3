// The RVK3 H.264 encoder's private record and the steps that tests and the
// fuzz target reach directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/rvk3_avc_enc.h"
#include "codecs/rvk3_mf_util.h"

#define RVK3E_AVC_PKT_LIST_SIZE 64
#define RVK3E_AVC_PS_CACHE_SIZE 64
// The nominal frame rate the transform is configured for.
#define RVK3E_AVC_NOMINAL_FPS 20

typedef struct rvk3e_avc_pkt_list {
  uint32_t cnt;
  uint32_t max;
  rvk_codec_cx_pkt_t pkts[RVK3E_AVC_PKT_LIST_SIZE];
} rvk3e_avc_pkt_list_t;

typedef struct rvk3e_avc_priv {
  rvk_codec_priv_t base;
  uint32_t width;
  uint32_t height;
  uint32_t res_class;
  uint8_t quality_mode;
  uint32_t target_kbps;
  uint32_t framerate;
  int64_t timescale;
  uint64_t units_per_tick;  // 100-ns units per time-base tick
  uint32_t input_format;    // RVK3E_AVC_INPUT_*
  uint8_t started;
  uint8_t async;
  // frame-rate window
  uint32_t frame_cnt;
  uint64_t wdur_sum;
  uint64_t weight_sum;
  int64_t window_start;
  // output buffer (runtime block)
  uint8_t* cx_buf;
  uint64_t cx_cap;
  uint64_t cx_len;
  rvk3e_avc_pkt_list_t pkt_list;
  uint32_t avc_profile;
  uint8_t sps[RVK3E_AVC_PS_CACHE_SIZE];
  uint32_t sps_len;
  uint8_t pps[RVK3E_AVC_PS_CACHE_SIZE];
  uint32_t pps_len;
  w32::HMODULE module;
  rvk3_mf_proc_addr_t proc_addr;
  w32::IMFTransform* transform;
  w32::ICodecAPI* codec_api;
  w32::IMFMediaEventGenerator* event_gen;
  w32::IMFShutdown* shutdown;
  w32::IMFMediaBuffer* input_buf;
  w32::DWORD input_stream_id;
  w32::DWORD output_stream_id;
  rvk3_mf_error_t err;
} rvk3e_avc_priv_t;

#define RVK3E_AVC_INPUT_I420 1
#define RVK3E_AVC_INPUT_NV12 2

// Result of the Annex-B conversion.
typedef enum rvk3e_avc_conv_result {
  RVK3E_AVC_CONV_NONE = 0,      // no slice unit: nothing written
  RVK3E_AVC_CONV_FRAME = 1,     // a non-IDR frame written
  RVK3E_AVC_CONV_KEY = 2,       // an IDR frame written
  RVK3E_AVC_CONV_REFUSED = 3,   // a parameter set longer than its cache: nothing written
} rvk3e_avc_conv_result_t;

// Bytes the conversion of `size` bytes of Annex-B data can write at most.
size_t _rvk3e_avc_cx_size_bound(const rvk3e_avc_priv_t* priv, size_t size);

// Converts one Annex-B sample into the length-prefixed layout at `out`
// (capacity `cap`, at least _rvk3e_avc_cx_size_bound), caching the sequence
// and picture parameter sets; `written` gets the bytes written.
rvk3e_avc_conv_result_t _rvk3e_avc_convert_annexb(rvk3e_avc_priv_t* priv, const uint8_t* data, size_t size,
                                                  uint8_t* out, size_t cap, size_t* written);

// Sets the transform's maximum and mean bit rate for `kbps` at `framerate`:
// mean = kbps x 20480 / framerate (at most 10,485,760), maximum mean + mean / 20.
vpx_codec_err_t _rvk3e_avc_set_targetbr_with_framerate(rvk3e_avc_priv_t* priv, uint32_t kbps, uint32_t framerate);

/*
 * Converts PCM payloads between layouts, sample types and channel counts, splits full-band audio
 * into bands and merges it again, and fills the video part of a frame descriptor. The three
 * single-step converters check pointers, room and types before touching the destination, then hand
 * the samples to a wrapper kernel. The payload converter plans which of these steps it needs and
 * runs them through two stack blocks, passing each step's result to the next. The band filter
 * keeps its state in a splitter that lasts from create to release; a filter without a splitter
 * copies its single band.
 */
#include "media/util/cir_audio_util_fmt_cnvt.h"

#include <algorithm>
#include <cstring>

#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_fmt_cnvt_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

const char kTag[] = "ACONVT";

// Sample rate one band spans.
constexpr uint32_t kBandRate = 16000;

// A plain range check, so it relies on the sample type constants being contiguous from SHORT to
// FLOATS16. A new type placed outside that range would be refused by the converters.
bool valid_type(uint32_t t) { return t >= CIR_AUDIO_SAMPLE_TYPE_SHORT && t <= CIR_AUDIO_SAMPLE_TYPE_FLOATS16; }

// Copies unless the two are the same memory.
void copy_bytes(void* dst, const void* src, size_t n) {
  // memmove rather than memcpy, because source and destination may overlap without being equal.
  if (n && dst != src) memmove(dst, src, n);
}

// Narrows 64-bit sizes for the %u log arguments only; a size beyond 32 bits is logged truncated,
// while the comparisons use the full value.
unsigned as_u(uint64_t v) { return static_cast<unsigned>(v); }

// One step of payload to payload.
enum StepKind { kLayout, kType, kChannel };
// A step holds no target type or channel count, since those come from the destination description
// when the step runs.
struct Step {
  StepKind kind;
  uint8_t from_planar;  // layout steps
  uint8_t to_planar;
};

}  // namespace

// Changes only the order of samples, never their values. The size is updated after the last check,
// so a refused call leaves it as it came in.
bool cir_audio_util_fmt_cnvt_channel_type(uint32_t sample_type, uint32_t samples_per_ch, uint32_t channels,
                                          uint8_t src_planar, const void* src, uint8_t dst_planar, void* dst,
                                          uint32_t* size) {
  if (!src || !dst || !size) {
    OSM_LOG_ASSERT("src(%p) dst(%p) size(%p)", src, dst, static_cast<void*>(size));
    return false;
  }
  const uint32_t bps = cir_audio_sample_type_get_size(sample_type);
  // Computed in 64 bits so that large counts don't wrap and slip past the room check. Two channels
  // of 480 two-byte samples need 2 * 2 * 480 = 1920 bytes.
  const uint64_t needed = static_cast<uint64_t>(channels) * bps * samples_per_ch;
  // Passing this check also proves that the needed size fits in 32 bits, so storing it in *size
  // below loses nothing.
  if (*size < needed) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert channel type. not enough dst pyld size(%u/%u)", *size,
            as_u(needed));
    return false;
  }
  if (!valid_type(sample_type)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert. Undefined sample type(%u)", sample_type);
    return false;
  }
  *size = static_cast<uint32_t>(needed);
  // Compared as truth values, because any non-zero flag means planar: flags 1 and 2 are the same
  // layout and lead to a plain copy.
  if ((src_planar != 0) == (dst_planar != 0)) {
    copy_bytes(dst, src, needed);
  } else if (src_planar) {
    // Reordering depends on sample width alone, so float samples go through the 32-bit integer
    // kernels as opaque words.
    if (bps == 2)
      audio_wrapper_interleave_s16(static_cast<const int16_t*>(src), samples_per_ch, channels,
                                   static_cast<int16_t*>(dst));
    else
      audio_wrapper_interleave_s32(static_cast<const int32_t*>(src), samples_per_ch, channels,
                                   static_cast<int32_t*>(dst));
  } else {
    if (bps == 2)
      audio_wrapper_deinterleave_s16(static_cast<const int16_t*>(src), samples_per_ch, channels,
                                     static_cast<int16_t*>(dst));
    else
      audio_wrapper_deinterleave_s32(static_cast<const int32_t*>(src), samples_per_ch, channels,
                                     static_cast<int32_t*>(dst));
  }
  return true;
}

// The count covers all channels together and the layout doesn't matter, since each sample is
// converted on its own. Stereo with 480 samples per channel is passed as 960.
bool cir_audio_util_fmt_cnvt_sample_type(uint32_t src_type, const void* src, uint32_t count, uint32_t dst_type,
                                         void* dst, uint32_t* size) {
  if (!src || !dst || !size) {
    OSM_LOG_ASSERT("src(%p) dst(%p) size(%p)", src, dst, static_cast<void*>(size));
    return false;
  }
  // Sized by the destination type: 960 shorts turned into 4-byte floats need 3840 bytes, twice
  // what the source holds.
  const uint64_t needed = static_cast<uint64_t>(count) * cir_audio_sample_type_get_size(dst_type);
  if (*size < needed) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert sample type. not enough dst pyld size(%u/%u)", *size,
            as_u(needed));
    return false;
  }
  if (!valid_type(src_type)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert sample type. Undefined sample type(%u) of source", src_type);
    return false;
  }
  if (!valid_type(dst_type)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert sample type. Undefined sample type(%u) of destination", dst_type);
    return false;
  }
  *size = static_cast<uint32_t>(needed);
  // Typed views of the same two buffers; each case below uses just the pair that matches its
  // types.
  const auto* s16 = static_cast<const int16_t*>(src);
  const auto* f = static_cast<const float*>(src);
  auto* d16 = static_cast<int16_t*>(dst);
  auto* df = static_cast<float*>(dst);
  // Folds both types into one case label. The labels stay distinct only while type values are
  // below 4, so a larger value would need a larger factor.
  switch (src_type * 4 + dst_type) {
    case CIR_AUDIO_SAMPLE_TYPE_SHORT * 4 + CIR_AUDIO_SAMPLE_TYPE_FLOAT:
      audio_wrapper_s16_to_float(s16, count, df);
      break;
    case CIR_AUDIO_SAMPLE_TYPE_SHORT * 4 + CIR_AUDIO_SAMPLE_TYPE_FLOATS16:
      audio_wrapper_s16_to_float_s16(s16, count, df);
      break;
    case CIR_AUDIO_SAMPLE_TYPE_FLOAT * 4 + CIR_AUDIO_SAMPLE_TYPE_SHORT:
      audio_wrapper_float_to_s16(f, count, d16);
      break;
    case CIR_AUDIO_SAMPLE_TYPE_FLOAT * 4 + CIR_AUDIO_SAMPLE_TYPE_FLOATS16:
      audio_wrapper_float_to_float_s16(f, count, df);
      break;
    case CIR_AUDIO_SAMPLE_TYPE_FLOATS16 * 4 + CIR_AUDIO_SAMPLE_TYPE_SHORT:
      audio_wrapper_float_s16_to_s16(f, count, d16);
      break;
    case CIR_AUDIO_SAMPLE_TYPE_FLOATS16 * 4 + CIR_AUDIO_SAMPLE_TYPE_FLOAT:
      audio_wrapper_float_s16_to_float(f, count, df);
      break;
    default:  // equal types
      copy_bytes(dst, src, needed);
      break;
  }
  return true;
}

// Works on interleaved samples only; a planar stereo block has to be interleaved first, as the
// payload converter does.
bool cir_audio_util_fmt_cnvt_channel(uint32_t sample_type, uint32_t samples_per_ch, uint32_t src_channels,
                                     const void* src, uint32_t dst_channels, void* dst, uint32_t* size) {
  if (!src || !dst || !size) {
    OSM_LOG_ASSERT("src(%p) dst(%p) size(%p)", src, dst, static_cast<void*>(size));
    return false;
  }
  const uint32_t bps = cir_audio_sample_type_get_size(sample_type);
  const uint64_t needed = static_cast<uint64_t>(dst_channels) * bps * samples_per_ch;
  if (*size < needed) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert sample type. not enough dst pyld size(%u/%u)", *size,
            as_u(needed));
    return false;
  }
  if (src_channels != 1 && src_channels != 2) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert channel. Undefined channel num(%u) of source", src_channels);
    return false;
  }
  if (dst_channels != 1 && dst_channels != 2) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert channel. Undefined channel num(%u) of destination",
            dst_channels);
    return false;
  }
  // The sample size decides how samples move; without one nothing is safe to touch.
  if (!valid_type(sample_type)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to convert. Undefined sample type(%u)", sample_type);
    return false;
  }
  // A mono source takes this branch whatever the destination count, so mono to mono also runs
  // through the upmix kernel, with one output channel.
  if (src_channels == 1) {
    if (bps == 2)
      audio_wrapper_upmix_s16(static_cast<const int16_t*>(src), samples_per_ch, dst_channels,
                              static_cast<int16_t*>(dst));
    else
      audio_wrapper_upmix_s32(static_cast<const int32_t*>(src), samples_per_ch, dst_channels,
                              static_cast<int32_t*>(dst));
  } else if (dst_channels == 1) {
    // Chosen by type and not by width as in the upmix: averaging is arithmetic, and float bits
    // can't be averaged as integers. Both float types share one kernel because a mean doesn't
    // depend on the value scale.
    if (sample_type == CIR_AUDIO_SAMPLE_TYPE_SHORT)
      audio_wrapper_downmix_s16(static_cast<const int16_t*>(src), samples_per_ch, src_channels,
                                static_cast<int16_t*>(dst));
    else
      audio_wrapper_downmix_float(static_cast<const float*>(src), samples_per_ch, src_channels,
                                  static_cast<float*>(dst));
  } else {
    // Reached only for stereo to stereo. The payload converter never asks for that, as it plans a
    // channel step only when the counts differ.
    OSM_LOG(OSM_LOG_CRIT, kTag, "Not support channel, num_src_ch=%d, num_dst_ch=%d", static_cast<int>(src_channels),
            static_cast<int>(dst_channels));
    return false;
  }
  *size = static_cast<uint32_t>(needed);
  return true;
}

// Unlike the single-step converters, failure here is reported through the size alone: there is no
// return value, so callers must test for 0.
void cir_audio_util_fmt_cnvt_pyld_to_pyld(const cir_audio_format_t* src_desc, const void* src, uint8_t src_planar,
                                          const cir_audio_format_t* dst_desc, void* dst, uint8_t dst_planar,
                                          uint32_t* size) {
  if (!src_desc || !src || !dst_desc || !dst || !size) {
    OSM_LOG_ASSERT("src_desc(%p) src(%p) dst_desc(%p) dst(%p) size(%p)", static_cast<const void*>(src_desc), src,
                   static_cast<const void*>(dst_desc), dst, static_cast<void*>(size));
    if (size) *size = 0;
    return;
  }
  // The room is kept aside because *size is overwritten on the way out, while the last step still
  // needs the original value.
  const uint32_t room = *size;
  const uint32_t needed = cir_audio_format_get_payload_size(dst_desc);
  if (room < needed) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Not enough output pyld size(%d), needed size(%d)", static_cast<int>(room),
            static_cast<int>(needed));
    *size = 0;
    return;
  }
  const uint32_t src_bytes = cir_audio_format_get_payload_size(src_desc);
  const bool sp = src_planar != 0;
  const bool dp = dst_planar != 0;
  // Handling the identical case here guarantees that the plan below has at least one step, so the
  // loop always writes the destination or fails.
  if (src_desc->sample_type == dst_desc->sample_type && src_desc->channels == dst_desc->channels && sp == dp) {
    // Only what the source holds can be copied.
    if (src_bytes < needed) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Not enough input pyld size(%d), needed size(%d)", static_cast<int>(src_bytes),
              static_cast<int>(needed));
      *size = 0;
      return;
    }
    copy_bytes(dst, src, needed);
    *size = needed;
    return;
  }
  // The whole source is copied into a working block first, so it has to fit even when a single
  // step would do.
  if (src_bytes > CIR_AUDIO_UTIL_FMT_CNVT_WORK_SIZE) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Not enough output pyld size(%d), needed size(%d)",
            static_cast<int>(CIR_AUDIO_UTIL_FMT_CNVT_WORK_SIZE), static_cast<int>(src_bytes));
    *size = 0;
    return;
  }

  // The plan. Without a channel change: the layout, then the sample type. A
  // channel change works on interleaved samples, so a planar multi-channel
  // source is interleaved first and a planar multi-channel destination is
  // made planar last.
  Step steps[4];
  // Four slots cover the longest possible plan. With the supported 1 and 2 channel counts at most
  // three are used, since a channel change then has mono on one side.
  int n = 0;
  const uint32_t sch = src_desc->channels;
  const uint32_t dch = dst_desc->channels;
  const bool types_differ = src_desc->sample_type != dst_desc->sample_type;
  if (sch == dch) {
    if (sp != dp) steps[n++] = {kLayout, static_cast<uint8_t>(sp), static_cast<uint8_t>(dp)};
    // The type comes before any channel change, so a downmix averages in the destination type:
    // stereo float to mono short averages shorts. Swapping the two could change the rounding.
    if (types_differ) steps[n++] = {kType, 0, 0};
  } else {
    // Mono samples lie the same way in both layouts, so a mono side needs no layout step when the
    // channel count changes.
    if (sp && sch > 1) steps[n++] = {kLayout, 1, 0};
    if (types_differ) steps[n++] = {kType, 0, 0};
    steps[n++] = {kChannel, 0, 0};
    if (dp && dch > 1) steps[n++] = {kLayout, 0, 1};
  }

  // Every step reads one working block; the intermediate results go to the
  // other block and only the last step writes the destination, so source and
  // destination may be the same payload and the destination is never written
  // beyond its room.
  alignas(8) uint8_t work[2][CIR_AUDIO_UTIL_FMT_CNVT_WORK_SIZE];
  // The two blocks take 46080 bytes of stack per call, which matters on threads with small stacks.
  copy_bytes(work[0], src, src_bytes);
  const uint8_t* cur = work[0];
  int spare = 1;
  uint32_t type = src_desc->sample_type;
  uint32_t channels = sch;
  // The sample count comes from the source description. The destination's own count matters only
  // for the early room check and the identical-format copy.
  const uint32_t spc = src_desc->samples_per_ch;
  uint32_t out_size = 0;
  for (int i = 0; i < n; ++i) {
    const bool last = i == n - 1;
    uint8_t* out = last ? static_cast<uint8_t*>(dst) : work[spare];
    // Every step rechecks its room, and intermediate results must fit a working block too. Mono
    // short of 11520 samples is accepted at 23040 bytes, but going to stereo float its type step
    // would need 46080, so the conversion fails with size 0.
    out_size = last ? room : CIR_AUDIO_UTIL_FMT_CNVT_WORK_SIZE;
    bool ok = false;
    switch (steps[i].kind) {
      case kLayout:
        ok = cir_audio_util_fmt_cnvt_channel_type(type, spc, channels, steps[i].from_planar, cur,
                                                  steps[i].to_planar, out, &out_size);
        break;
      case kType:
        ok = cir_audio_util_fmt_cnvt_sample_type(type, cur, channels * spc, dst_desc->sample_type, out, &out_size);
        // Type and channel count follow the data as it changes, because later steps derive their
        // byte sizes and kernels from them.
        type = dst_desc->sample_type;
        break;
      case kChannel:
        ok = cir_audio_util_fmt_cnvt_channel(type, spc, channels, cur, dch, out, &out_size);
        channels = dch;
        break;
    }
    // A failed step has not written its output, and earlier steps wrote only working blocks, so
    // the destination is still untouched here.
    if (!ok) {
      *size = 0;
      return;
    }
    // The blocks swap roles. Planar stereo float to mono short goes from block 0 to block 1
    // (layout), back to block 0 (type), then to the destination (channel).
    if (!last) {
      cur = work[spare];
      spare ^= 1;
    }
  }
  *size = out_size;
}

// ---- band filter -------------------------------------------------------------

uint32_t _cir_audio_util_get_band_count(uint32_t bw_type) {
  switch (bw_type) {
    case CIR_AUDIO_BW_TYPE_WB:
      return 1;
    case CIR_AUDIO_BW_TYPE_SWB:
      return 2;
    case CIR_AUDIO_BW_TYPE_FB:
      return 3;
    default:
      OSM_LOG_ASSERT("Wrong cir_audio_bandwidth_type(%d)", static_cast<int>(bw_type));
      return 0;
  }
}

// The record is zero-filled, so a WB filter keeps a null splitter, and that null is what later
// selects the copy path.
cir_audio_util_band_filter_t* cir_audio_util_band_filter_create(uint32_t bw_type, uint32_t channels,
                                                                uint32_t frame_ms) {
  if (!cir_audio_bw_type_check_valid(bw_type)) {
    OSM_LOG_ASSERT("Wrong cir_audio_bandwidth_type(%d)", static_cast<int>(bw_type));
    return nullptr;
  }
  auto* f = static_cast<cir_audio_util_band_filter_t*>(
      osm_mem_calloc(nullptr, 8, 1, sizeof(cir_audio_util_band_filter_t)));
  if (!f) {
    OSM_LOG_ASSERT("band filter alloc fail");
    return nullptr;
  }
  f->bw_type = bw_type;
  f->frame_ms = frame_ms;
  f->channels = channels;
  if (bw_type != CIR_AUDIO_BW_TYPE_WB) {
    // Full-band samples per channel in one block; a 48000 Hz rate with 10 ms frames gives 480,
    // which is three bands of 160.
    const uint64_t samples = static_cast<uint64_t>(cir_audio_bw_type_get_sample_rate(bw_type)) * frame_ms / 1000;
    f->splitter = audio_wrapper_band_filter_create(channels, _cir_audio_util_get_band_count(bw_type), samples);
    // The record must not survive a failed splitter: analysis and synthesis would take the null
    // for a one-band filter and copy instead of splitting.
    if (!f->splitter) {
      osm_mem_release(f);
      return nullptr;
    }
  }
  return f;
}

namespace {

// The one-band path: one 16 kHz block per channel (at least one).
void wb_copy(const cir_audio_util_band_filter_t* f, const float* src, float* dst) {
  // For 10 ms this is 160 samples, so two channels copy 320 floats, or 1280 bytes. A channel count
  // of 0 is treated as 1.
  const size_t per_channel = static_cast<size_t>(kBandRate) * f->frame_ms / 1000;
  copy_bytes(dst, src, per_channel * std::max<uint32_t>(f->channels, 1) * sizeof(float));
}

}  // namespace

void cir_audio_util_band_filter_analysis(cir_audio_util_band_filter_t* filter, const float* full_band,
                                         float* bands) {
  if (!filter || !full_band || !bands) {
    OSM_LOG_ASSERT("filter(%p) src(%p) dst(%p)", static_cast<void*>(filter), static_cast<const void*>(full_band),
                   static_cast<void*>(bands));
    return;
  }
  if (!filter->splitter) {
    wb_copy(filter, full_band, bands);
    return;
  }
  // The splitter carries state from block to block, so use one filter per stream and feed its
  // blocks in order.
  audio_wrapper_band_filter_analysis(filter->splitter, full_band, bands);
}

void cir_audio_util_band_filter_synthesis(cir_audio_util_band_filter_t* filter, const float* bands,
                                          float* full_band) {
  if (!filter || !bands || !full_band) {
    OSM_LOG_ASSERT("filter(%p) src(%p) dst(%p)", static_cast<void*>(filter), static_cast<const void*>(bands),
                   static_cast<void*>(full_band));
    return;
  }
  if (!filter->splitter) {
    wb_copy(filter, bands, full_band);
    return;
  }
  audio_wrapper_band_filter_synthesis(filter->splitter, bands, full_band);
}

void cir_audio_util_band_filter_release(cir_audio_util_band_filter_t* filter) {
  if (!filter) return;
  // The splitter goes first, as its pointer lives in the record. It is null for a one-band filter,
  // so the wrapper's release has to accept null.
  audio_wrapper_band_filter_release(filter->splitter);
  osm_mem_release(filter);
}

// ---- video descriptor ----------------------------------------------------------

int32_t cir_frame_desc_set_video(cir_frame_desc_t* desc, int16_t width, int16_t height, uint32_t codec,
                                 uint32_t rotation, uint32_t extra, const void* user_data, int32_t user_data_len) {
  if (!desc) {
    OSM_LOG_ASSERT("desc is null");
    return CIR_ERROR_INVALID_VALUE;
  }
  // Or-ed in, so format bits set earlier stay set, whereas the video flags below are overwritten.
  desc->format |= CIR_FRAME_FMT_VIDEO;
  cir_frame_video_desc_t* v = &desc->u.video;
  v->flags = 2;
  // Negative sizes are not refused; they wrap to large unsigned values, -1 becoming 65535.
  v->width = static_cast<uint16_t>(width);
  v->height = static_cast<uint16_t>(height);
  v->codec = codec;
  v->rotation = rotation;
  v->fit_mode = extra;
  // Data that is null, empty or too long is not copied, not even in part. A shorter copy leaves
  // old bytes behind it in the array, so readers must go by the stored length.
  if (user_data && user_data_len >= 1 && user_data_len <= static_cast<int32_t>(sizeof(v->user_data))) {
    memcpy(v->user_data, user_data, static_cast<size_t>(user_data_len));
    v->user_data_len = user_data_len;
  } else {
    v->user_data_len = 0;
  }
  // Null data with length 0 succeeds because 0 equals 0, while a length of 65 stores 0 and returns
  // the error. The other video fields have been written by then in both cases.
  return v->user_data_len == user_data_len ? CIR_OK : CIR_ERROR_INVALID_VALUE;
}

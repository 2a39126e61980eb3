#include "media/flows/cir_flow_vqe_render.h"

#include <algorithm>
#include <cassert>

#include "media/core/cir_frame_ext.h"
#include "media/flows/cir_flow_vqe_int.h"
#include "media/nodes/cir_node_aec.h"
#include "media/nodes/cir_node_agc.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "F.VQE";
constexpr char kLengthFmt[] = "%.2f~%.2f(m=%.3f,s=%.3f,cnt=%u)";

// Silence for zero fills, one step of two channels.
const uint8_t kZeros[CIR_FLOW_VQE_RENDER_BLOCK_BYTES] = {};

double samples_ms(const cir_bfw_vqe_t* f, int64_t samples) {
  const uint32_t rate = _bfw_vqe_rate(f);
  return rate ? static_cast<double>(samples) * 1000.0 / rate : 0.0;
}

uint32_t asb_count(const cir_bfw_vqe_t* f) { return cir_audio_sample_buff_get_sample_count(f->render_asb); }

cir_frame_t* oldest_frame(const cir_bfw_vqe_t* f) {
  return osm_array_get_count(f->render_frames) ? static_cast<cir_frame_t*>(osm_array_obj_get(f->render_frames, 0))
                                               : nullptr;
}

// A far-end frame the buffer can take: the flow's rate, channels and sample
// type, and a payload that holds its samples.
bool frame_fits(const cir_bfw_vqe_t* f, cir_frame_t* frame) {
  const cir_audio_format_t& fmt = frame->desc.u.audio.format;
  return fmt.sample_rate == _bfw_vqe_rate(f) && fmt.channels == f->channels && fmt.sample_type == f->sample_type &&
         fmt.samples_per_ch > 0 && cir_frame_get_payload_len(frame) >= cir_audio_format_get_payload_size(&fmt);
}

// The oldest listed frame's samples go into the sample buffer; the frame leaves the list.
void move_oldest_into_asb(cir_bfw_vqe_t* f) {
  cir_frame_t* frame = oldest_frame(f);
  cir_audio_sample_buff_write(f->render_asb, frame->desc.u.audio.format.samples_per_ch, cir_frame_get_payload(frame));
  osm_array_obj_del(f->render_frames, 0);
}

// Appends `count` zero samples, a step at a time.
void write_zeros(cir_bfw_vqe_t* f, uint32_t count) {
  const uint32_t step = CIR_FLOW_VQE_RENDER_STEP_SAMPLES * CIR_FLOW_VQE_MAX_CHANNELS / f->channels;
  while (count > 0) {
    const uint32_t k = std::min(count, step);
    cir_audio_sample_buff_write(f->render_asb, k, kZeros);
    count -= k;
  }
}

int64_t frame_diff_ms(int64_t capture_ns, int64_t reference_ns) {
  return capture_ns != 0 && reference_ns != 0 ? (capture_ns - reference_ns) / OSM_NS_PER_MS : 0;
}

}  // namespace

bool _bfw_vqe_render_open(cir_bfw_vqe_t* f) {
  _bfw_vqe_render_close(f);
  f->render_frames = osm_array_create(nullptr);
  if (!f->render_frames) {
    OSM_LOG_ASSERT("render_frame_buff create failure");
    return false;
  }
  f->render_asb = cir_audio_sample_buff_create(nullptr, f->mod.pack_pool, "fl_vqe_render_asb", f->channels,
                                               f->sample_type, _bfw_vqe_rate(f), nullptr);
  if (!f->render_asb) {
    OSM_LOG_ASSERT("render sample buffer create failure");
    _bfw_vqe_render_close(f);
    return false;
  }
  return true;
}

void _bfw_vqe_render_close(cir_bfw_vqe_t* f) {
  if (f->render_frames) {
    osm_array_clear(f->render_frames);
    osm_array_release(f->render_frames);
    f->render_frames = nullptr;
  }
  cir_audio_sample_buff_release(f->render_asb);
  f->render_asb = nullptr;
  f->render_buffed_samples = 0;
}

void _bfw_vqe_render_reset(cir_bfw_vqe_t* f) {
  if (f->render_asb) cir_audio_sample_buff_reset(f->render_asb, f->channels, f->sample_type, _bfw_vqe_rate(f));
  osm_array_clear(f->render_frames);
  f->render_buffed_samples = 0;
}

int32_t _bfw_vqe_on_farend_media_completed(void* flow, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  auto* f = static_cast<cir_bfw_vqe_t*>(flow);
  if (!f || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_OK;
  }
  if (!f->render_frames || !f->render_asb) return CIR_OK;
  if (!frame_fits(f, frame)) {
    const cir_audio_format_t& fmt = frame->desc.u.audio.format;
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Rendered frame is not in the flow's format. sampling_rate:%d, ch:%d, sample_type:%s, frame_size:%d, "
            "payload:%u",
            static_cast<int>(fmt.sample_rate), static_cast<int>(fmt.channels),
            cir_audio_sample_type_to_str(fmt.sample_type), static_cast<int>(fmt.samples_per_ch),
            static_cast<unsigned>(cir_frame_get_payload_len(frame)));
    return CIR_OK;
  }
  if (frame->desc.media_time == 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "Rendered frame created time is 0. frame created time must be set");
  const uint64_t before = osm_array_get_count(f->render_frames);
  osm_array_obj_add(f->render_frames, frame);
  if (osm_array_get_count(f->render_frames) == before) return CIR_OK;
  f->render_buffed_samples += frame->desc.u.audio.format.samples_per_ch;
  const uint32_t limit_ms = f->first_target_received ? CIR_FLOW_VQE_RENDER_LIMIT_MS : CIR_FLOW_VQE_RENDER_WAIT_LIMIT_MS;
  const int64_t limit = static_cast<int64_t>(_bfw_vqe_rate(f)) * limit_ms / 1000;
  if (f->render_buffed_samples > limit)
    _bfw_vqe_render_discard_oldest_samples(f, static_cast<uint32_t>(f->render_buffed_samples - limit));
  return CIR_OK;
}

bool _bfw_vqe_render_discard_oldest_samples(cir_bfw_vqe_t* f, uint32_t n) {
  if (f->render_buffed_samples < n) return false;
  assert(f->channels <= CIR_FLOW_VQE_MAX_CHANNELS);
  uint8_t scratch[CIR_FLOW_VQE_RENDER_BLOCK_BYTES];
  int64_t left = n;
  while (left > 0) {
    const uint32_t held = asb_count(f);
    if (held > 0) {
      // Only what the buffer holds is dropped, so the counters fall by what really went.
      const auto k = static_cast<uint32_t>(std::min<int64_t>(
          {left, static_cast<int64_t>(CIR_FLOW_VQE_RENDER_STEP_SAMPLES), static_cast<int64_t>(held)}));
      if (cir_audio_sample_buff_read(f->render_asb, k, sizeof(scratch), scratch) != k) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to drop %u rendered samples", static_cast<unsigned>(k));
        return false;
      }
      f->render_buffed_samples -= k;
      f->render_discarded += k;
      left -= k;
    } else if (cir_frame_t* frame = oldest_frame(f)) {
      const int64_t spc = frame->desc.u.audio.format.samples_per_ch;
      if (left < spc) {
        move_oldest_into_asb(f);
        if (asb_count(f) == 0) {
          OSM_LOG(OSM_LOG_MIN, kTag, "Failed to buffer rendered samples");
          return false;
        }
      } else {
        osm_array_obj_del(f->render_frames, 0);
        f->render_buffed_samples -= spc;
        f->render_discarded += spc;
        left -= spc;
      }
    } else {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status. render_buffed_sample=%lld but asb_sample and frame_count is 0",
              static_cast<long long>(f->render_buffed_samples));
      return false;
    }
  }
  return true;
}

uint32_t _bfw_vqe_render_get_samples(cir_bfw_vqe_t* f, uint32_t n, void* dst, uint32_t dst_size) {
  for (uint32_t held = asb_count(f); held < n; held = asb_count(f)) {
    if (oldest_frame(f)) {
      move_oldest_into_asb(f);
    } else {
      const uint32_t zeros = n - held;
      write_zeros(f, zeros);
      f->render_buffed_samples += zeros;
      f->render_zero_filled += zeros;
      OSM_LOG(OSM_LOG_DBG, kTag, "Zerofill %u rendered samples.(%.1f msec) render_buffed_sample:%lld(%.1f msec)",
              static_cast<unsigned>(zeros), samples_ms(f, zeros), static_cast<long long>(f->render_buffed_samples),
              samples_ms(f, f->render_buffed_samples));
    }
    if (asb_count(f) <= held) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to buffer rendered samples");
      break;
    }
  }
  const uint32_t got = cir_audio_sample_buff_read(f->render_asb, n, dst_size, dst);
  f->render_buffed_samples -= got;
  return got;
}

void _bfw_vqe_render_sync_audio(cir_bfw_vqe_t* f, int64_t capture_ns) {
  const uint32_t step = _bfw_vqe_samples(f, CIR_FLOW_VQE_BLOCK_MS);
  cir_frame_t* oldest = oldest_frame(f);
  int64_t diff = frame_diff_ms(capture_ns, oldest ? oldest->desc.media_time : capture_ns);
  auto asb_ms = static_cast<int32_t>(cir_audio_sample_buff_get_remain_length_ms(f->render_asb));
  if (diff + asb_ms > CIR_FLOW_VQE_RENDER_MAX_OLDER_MS) {
    uint32_t dropped = 0;
    // The sample buffer's length is taken once, before the steps.
    do {
      if (!_bfw_vqe_render_discard_oldest_samples(f, step)) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to discard audio sample, remain_buffed_sample:%lld",
                static_cast<long long>(f->render_buffed_samples));
        return;
      }
      dropped += step;
      oldest = oldest_frame(f);
      diff = oldest ? frame_diff_ms(capture_ns, oldest->desc.media_time) : 0;
    } while (diff + asb_ms > CIR_FLOW_VQE_RENDER_MAX_OLDER_MS);
    asb_ms = static_cast<int32_t>(cir_audio_sample_buff_get_remain_length_ms(f->render_asb));
    OSM_LOG(
        OSM_LOG_INFO, kTag,
        "Render delay is too long. Discard %u rendered samples.(%.1f msec). Render delay time:%lld(frame_diff_ms:%lld "
        "+ asb_ms:%d), buffed_sample_len_ms:%.2f.",
        static_cast<unsigned>(dropped), samples_ms(f, dropped), static_cast<long long>(diff + asb_ms),
        static_cast<long long>(diff), static_cast<int>(asb_ms), samples_ms(f, f->render_buffed_samples));
  } else if (diff + asb_ms < -CIR_FLOW_VQE_RENDER_MAX_NEWER_MS) {
    write_zeros(f, step);
    f->render_buffed_samples += step;
    f->render_zero_filled += step;
    asb_ms = static_cast<int32_t>(cir_audio_sample_buff_get_remain_length_ms(f->render_asb));
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Render delay is too short. Zerofill %u rendered samples.(%.1f msec). Render delay time:%lld(frame_diff_ms:"
            "%lld + asb_ms:%d), buffed_samples_len_ms:%.2f.",
            static_cast<unsigned>(step), samples_ms(f, step), static_cast<long long>(diff + asb_ms),
            static_cast<long long>(diff), static_cast<int>(asb_ms), samples_ms(f, f->render_buffed_samples));
  }
  const int64_t delay = diff + asb_ms;
  osm_math_sti64_update(&f->delay_win, delay);
  osm_math_sti64_update(&f->delay_total, delay);
  const auto buffed_ms = static_cast<float>(samples_ms(f, f->render_buffed_samples));
  osm_math_stflt_update(&f->buffed_win, buffed_ms);
  osm_math_stflt_update(&f->buffed_total, buffed_ms);
}

void _bfw_vqe_render_analysis(cir_bfw_vqe_t* f, int64_t capture_ns) {
  if (!f->attr.aec_enabled && !f->attr.agc_enabled) return;
  if (!f->render_asb || !f->render_frames) return;
  _bfw_vqe_render_sync_audio(f, capture_ns);
  cir_frame_t* ref = cir_frame_create(f->mod.zone, CIR_MEDIA_TYPE_AUDIO, CIR_FLOW_VQE_RENDER_BLOCK_BYTES, "frame");
  if (!ref) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create render_internal_frame");
    return;
  }
  const uint32_t n = _bfw_vqe_samples(f, CIR_FLOW_VQE_BLOCK_MS);
  uint8_t* payload = cir_frame_get_payload(ref);
  const uint32_t got = _bfw_vqe_render_get_samples(f, n, payload, CIR_FLOW_VQE_RENDER_BLOCK_BYTES);
  if (got == n) {
    ref->desc.media_time = osm_time_get_mono_ns();
    ref->desc.format |= CIR_FRAME_FMT_AUDIO;
    const cir_audio_format_t from{_bfw_vqe_rate(f), n, f->channels, f->sample_type};
    ref->desc.u.audio.format = from;
    auto* info = static_cast<cir_vqe_frame_info_t*>(
        cir_frame_make_extension(ref, CIR_FRAME_EXT_ID_VQE, sizeof(cir_vqe_frame_info_t), false));
    if (info) {
      info->band_split = 0;
      cir_frame_set_payload_len(ref, cir_audio_format_get_payload_size(&from));
      cir_audio_format_t to = from;
      to.sample_type = f->proc_sample_type;
      uint32_t size = cir_frame_get_payload_bufsize(ref);
      cir_audio_util_fmt_cnvt_pyld_to_pyld(&from, payload, 0, &to, payload, 1, &size);
      info->planar = 1;
      cir_frame_set_payload_len(ref, size);
      ref->desc.u.audio.format = to;
      if (f->attr.aec_enabled) cir_node_aec_process_ref(f->aec, ref);
      if (f->attr.agc_enabled) cir_node_agc_process_ref(f->agc, ref);
    }
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get %u rendered samples", static_cast<unsigned>(n));
  }
  cir_frame_release(ref, nullptr, "vqe");
  f->render_frame_count += 1;
  if (f->render_frame_count % CIR_FLOW_VQE_RENDER_PRINT_BLOCKS == 0) _bfw_vqe_render_print_info(f);
}

void _bfw_vqe_render_print_info(cir_bfw_vqe_t* f) {
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    char delay_win[128];
    char delay_total[128];
    char buffed_win[128];
    char buffed_total[128];
    osm_math_sti64_print(&f->delay_win, delay_win, sizeof(delay_win));
    osm_math_sti64_print(&f->delay_total, delay_total, sizeof(delay_total));
    osm_math_stflt_print_fmt(&f->buffed_win, kLengthFmt, buffed_win, sizeof(buffed_win));
    osm_math_stflt_print_fmt(&f->buffed_total, kLengthFmt, buffed_total, sizeof(buffed_total));
    OSM_LOG(OSM_LOG_INFO, kTag,
            "\n[%03d] VQE Render describe state\n%5s Time diff(ms)(tar's ts - ref's ts) %s/%s\n%5s Render buff sample "
            "len(ms) %s/%s\n%5s Total discarded sample count:%lld, Total zero filled sample count:%lld\n",
            static_cast<int>(f->render_frame_count), " ", delay_win, delay_total, " ", buffed_win, buffed_total, " ",
            static_cast<long long>(f->render_discarded), static_cast<long long>(f->render_zero_filled));
  }
  osm_math_sti64_reset(&f->delay_win);
  osm_math_stflt_reset(&f->buffed_win);
}

int32_t _bfw_vqe_ctrl_on_get_render_line(cir_module_t* m, uint32_t /*id*/, va_list* args) {
  auto** out = args ? va_arg(*args, cir_media_line_t**) : nullptr;
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = cir_bfw_vqe_of(m)->render_line;
  return CIR_OK;
}

int32_t _bfw_vqe_ctrl_on_echo_path_change(cir_module_t* m, uint32_t /*id*/, va_list* /*args*/) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  cir_node_aec_echo_path_change(f->aec);
  if (f->render_asb) cir_audio_sample_buff_reset(f->render_asb, f->channels, f->sample_type, _bfw_vqe_rate(f));
  osm_array_clear(f->render_frames);
  f->render_buffed_samples = 0;
  f->render_discarded = 0;
  f->render_zero_filled = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "echo path changed. aec filter and reference buffer are initialized.");
  return CIR_OK;
}

/*
 * Shared helpers for audio nodes that work on 10 ms blocks: they check format and payload, split
 * and merge bands, feed probes, test control values and print attributes. The attribute filled by
 * the open check then drives the block size, the payload test and the band filter. Split and merge
 * rewrite the payload in place and record its state in band_split, which the probe copy reads to
 * decide whether to merge. Filters and probe slots stay with the calling node. An attribute print
 * runs begin, lines, end on one record.
 */
#include "media/nodes/cir_node_vqe.h"

#include "media/core/cir_task.h"
#include "media/nodes/cir_node_audio.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"

namespace {

constexpr char kRule[] = "--------------------";
// Used for both the block size and the band filter, so the two agree on the block length.
constexpr uint32_t kBlockMs = 10;

// Probe task of the two-probe control: the pack holds the six control
// arguments and the slot pair, as the framework's handler puts them.
void two_probes_task(cir_task_ctx_t* ctx) {
  auto* m = static_cast<cir_module_t*>(ctx->obj);
  osm_ova_t* pack = ctx->args;
  // Every read advances the pack, so the order of these reads is its layout, and even an unused
  // argument has to be consumed.
  osm_ova_next(pack);  // module name
  const auto place = osm_ova_next_as<int32_t>(pack);
  auto* target = osm_ova_next_as<cir_iface_t*>(pack);
  const auto* spec = osm_ova_next_as<const char*>(pack);
  const auto add = osm_ova_next_as<int32_t>(pack);
  auto** slots = osm_ova_next_as<cir_mediaprobe_t**>(pack);
  const auto* key = osm_ova_next_as<const char*>(pack);
  auto* result = static_cast<int32_t*>(ctx->out);
  if (!slots) {
    OSM_LOG_ASSERT("Invalid NULL");
    return;
  }
  static const char* const kSuffix[2] = {"ref", "tar"};
  for (int i = 0; i < 2; ++i) {
    if (add) {
      // A probe is made only for an empty slot. Later adds reuse it, and their place and spec have
      // no effect; a slot whose creation failed is tried again by the next add.
      if (!slots[i]) slots[i] = cir_mediaprobe_create(spec, place, cir_module_get_name(m), kSuffix[i]);
      if (slots[i]) cir_mediaprobe_add_target(slots[i], target, key);
    } else if (slots[i]) {
      // Only the target goes; the probe stays in its slot for the next add.
      cir_mediaprobe_remove_target(slots[i], target);
    }
  }
  if (result) *result = 0;
}

}  // namespace

bool cir_node_vqe_check_open(const cir_media_attr_t* attr, cir_node_vqe_attr_t* out, const char* func) {
  cir_audio_attr_t a{};
  if (!cir_node_audio_check_open(attr, true, CIR_AUDIO_SAMPLE_TYPE_FLOATS16, &a, func)) return false;
  // A caller that only wants the check may pass null for out.
  if (out) *out = {a.codec_type, a.bps, a.bw_type, a.sample_type, a.channels};
  return true;
}

uint32_t cir_node_vqe_rate(const cir_node_vqe_attr_t* attr) { return cir_audio_bw_type_get_sample_rate(attr->bw_type); }

uint32_t cir_node_vqe_frame_size(const cir_node_vqe_attr_t* attr) {
  // Divides first, which is exact for whole kHz rates: 48000 / 1000 * 10 = 480 samples per
  // channel.
  return cir_node_vqe_rate(attr) / 1000 * kBlockMs;
}

cir_vqe_frame_info_t* cir_node_vqe_get_info(cir_frame_t* frame, const char* func) {
  auto* info = static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(frame, CIR_FRAME_EXT_ID_VQE));
  if (!info) osm_log_assert(func, __LINE__, "frame extension is NULL");
  return info;
}

bool cir_node_vqe_check_payload(const cir_node_vqe_attr_t* attr, cir_frame_t* frame, const char* func) {
  // Widened to 64 bits before multiplying so that a large channel count cannot wrap. For 480
  // samples and 2 channels it is 480 * 2 * 4 = 3840 bytes; a longer payload passes too.
  const uint64_t needed = static_cast<uint64_t>(cir_node_vqe_frame_size(attr)) * attr->channels * sizeof(float);
  const uint32_t have = cir_frame_get_payload_len(frame);
  if (have >= needed && cir_frame_get_payload(frame)) return true;
  osm_log_assert(func, __LINE__, "Invalid payload size(%u), needed(%u)", have, static_cast<uint32_t>(needed));
  return false;
}

void cir_node_vqe_check_queue(const cir_module_t* module) {
  if (module->taskq && !osm_taskqueue_compare_current(module->taskq))
    OSM_LOG(OSM_LOG_MIN, module->def.name, "called difference workqueue");
}

bool cir_node_vqe_filter_renew(cir_audio_util_band_filter_t** slot, const cir_node_vqe_attr_t* attr) {
  // Dropping first means a reopen with another bandwidth or channel count cannot keep a filter of
  // the old format.
  cir_node_vqe_filter_drop(slot);
  *slot = cir_audio_util_band_filter_create(attr->bw_type, attr->channels, kBlockMs);
  return *slot != nullptr;
}

// Clears the slot after the release, so a second drop or a renew cannot release the same filter
// twice.
void cir_node_vqe_filter_drop(cir_audio_util_band_filter_t** slot) {
  cir_audio_util_band_filter_release(*slot);
  *slot = nullptr;
}

void cir_node_vqe_split(cir_audio_util_band_filter_t* filter, cir_frame_t* frame, cir_vqe_frame_info_t* info) {
  if (!filter) return;
  auto* pcm = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  cir_audio_util_band_filter_analysis(filter, pcm, pcm);
  // Neither split nor merge tests the flag first, so the caller must not split a block that is
  // already split.
  info->band_split = 1;
}

void cir_node_vqe_merge(cir_audio_util_band_filter_t* filter, cir_frame_t* frame, cir_vqe_frame_info_t* info) {
  if (!filter) return;
  auto* pcm = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  cir_audio_util_band_filter_synthesis(filter, pcm, pcm);
  info->band_split = 0;
}

void cir_node_vqe_probe_copy(cir_module_t* module, cir_mediaprobe_t* probe, cir_audio_util_band_filter_t* filter,
                             cir_frame_t* frame) {
  if (!probe) return;
  // The steps below rewrite the samples, so they work on a duplicate while the block itself goes
  // on down the line.
  cir_frame_t* copy = _cir_frame_dup(module->zone, frame, "--", __LINE__);
  if (!copy) {
    OSM_LOG(OSM_LOG_MIN, module->def.name, "Failed to duplicate the block for the probe");
    return;
  }
  auto* info = static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(copy, CIR_FRAME_EXT_ID_VQE));
  auto* pcm = reinterpret_cast<float*>(cir_frame_get_payload(copy));
  if (info && info->band_split && filter) {
    cir_audio_util_band_filter_synthesis(filter, pcm, pcm);
    info->band_split = 0;
  }
  // Source and target formats differ in the sample type alone; the source type is set here rather
  // than taken from the descriptor.
  cir_audio_format_t src = copy->desc.u.audio.format;
  src.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;
  cir_audio_format_t dst = src;
  dst.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  // Goes in as the capacity of the buffer and is used afterwards as the new payload length.
  uint32_t size = cir_frame_get_payload_bufsize(copy);
  // Converts within the same buffer. A copy without a record is taken as planar.
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&src, pcm, info ? info->planar : 1, &dst, pcm, 0, &size);
  cir_frame_set_payload_len(copy, size);
  copy->desc.u.audio.format.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  if (info) info->planar = 0;
  cir_mediaprobe_notify_targets(probe, copy);
  _cir_frame_release(copy, nullptr, "dflt-user", "--", __LINE__);
}

int32_t cir_node_vqe_ctrl_two_probes(cir_module_t* module, va_list* args, cir_mediaprobe_t** slots) {
  return cir_module_ctrl_handler_id_mediaprobe(module, args, slots, two_probes_task);
}

// Takes the list by pointer, so the caller's next read gets the value behind the key.
int32_t cir_node_vqe_arg_key(va_list* args) { return static_cast<int32_t>(va_arg(*args, int)); }

int32_t cir_node_vqe_unknown_key(const char* tag, int32_t key) {
  OSM_LOG(OSM_LOG_MIN, tag, "Failed to control. The control key(%d) does not supported", key);
  return CIR_ERROR_NOT_SUPPORTED;
}

bool cir_node_vqe_in_range_int(const char* tag, int32_t key, int32_t value, int32_t lo, int32_t hi) {
  if (value >= lo && value <= hi) return true;
  OSM_LOG(OSM_LOG_MIN, tag, "Invalid value, ctrl_key=%d, value=%d(%f), should be %d(%f) ~ %d(%f)", key, value,
          static_cast<double>(value), lo, static_cast<double>(lo), hi, static_cast<double>(hi));
  return false;
}

bool cir_node_vqe_in_range_double(const char* tag, int32_t key, double value, double lo, double hi) {
  // Both limits are allowed. NaN fails both comparisons and is refused.
  if (value >= lo && value <= hi) return true;
  // The integer columns of the line: the values cut toward zero (0 for a
  // value no integer can hold).
  auto as_int = [](double v) { return v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : 0; };
  // A refused 1.5 appears as 1(1.500000).
  OSM_LOG(OSM_LOG_MIN, tag, "Invalid value, ctrl_key=%d, value=%d(%f), should be %d(%f) ~ %d(%f)", key,
          as_int(value), value, as_int(lo), lo, as_int(hi), hi);
  return false;
}

bool cir_node_vqe_apply_allowed(const char* tag, const cir_module_t* module) {
  // Read once, so the status logged is the one that was tested.
  const int32_t s = module->status;
  if (s == CIR_MOD_STATUS_OPENED || s == CIR_MOD_STATUS_STARTED || s == CIR_MOD_STATUS_PAUSED) return true;
  OSM_LOG(OSM_LOG_MIN, tag, "Invalid status %s", cir_module_status_to_str(s));
  return false;
}

void cir_node_vqe_print_begin(cir_node_vqe_print_t* p, const char* tag, const char* reason, const char* header) {
  p->msg = osm_log_mmsg_t{};
  // Decided once per print: line and end follow this flag, so a level change in between cannot
  // leave a message begun but not ended.
  p->on = osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO;
  if (!p->on) return;
  osm_log_msg_begin(&p->msg, OSM_LOG_INFO, tag);
  osm_log_msg_add(&p->msg, "%s", reason);
  osm_log_msg_add(&p->msg, "%s: %s", header, kRule);
}

void cir_node_vqe_print_line(cir_node_vqe_print_t* p, const char* fmt, ...) {
  if (!p->on) return;
  va_list ap;
  va_start(ap, fmt);
  osm_log_msg_vadd(&p->msg, fmt, ap);
  va_end(ap);
}

void cir_node_vqe_print_end(cir_node_vqe_print_t* p, const char* func, int line) {
  if (!p->on) return;
  osm_log_msg_add(&p->msg, "End: %s", kRule);
  osm_log_msg_end(&p->msg, "--", func, line);
}

#include "media/flows/cir_flow_vqe.h"

#include <cstddef>
#include <cstring>

#include "media/core/cir_bfw.h"
#include "media/core/cir_event.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_util.h"
#include "media/flows/cir_flow_vqe_int.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "F.VQE";

double samples_ms(const cir_bfw_vqe_t* f, int64_t samples) {
  const uint32_t rate = _bfw_vqe_rate(f);
  return rate ? static_cast<double>(samples) * 1000.0 / rate : 0.0;
}

// A node of the class from the flow's factory (the highest priority of the
// name), with the flow's queue and event sink; null, with an assertion line,
// when it cannot be made or its init failed.
cir_module_t* make_node(cir_module_t* m, const char* name, void* arg) {
  cir_module_t* n = cir_flow_util_make_node(m, name, arg, true, nullptr);
  if (!n) OSM_LOG_ASSERT("Failed to create node(%s)", name);
  return n;
}

// The argument pack of the aec node (type) or of the suppressor nodes
// (instance, type); the nodes read it in their init.
osm_ova_t* make_pack(cir_module_t* m, const char* label, void* inst, bool with_inst, int32_t type) {
  osm_ova_t* pack = osm_ova_create(m->pack_pool, 1, label);
  if (!pack) return nullptr;
  if (with_inst) osm_ova_put(pack, inst);
  osm_ova_put(pack, type);
  return pack;
}

cir_module_t* make_node_with_pack(cir_module_t* m, const char* name, const char* label, void* inst, bool with_inst,
                                  int32_t type) {
  osm_ova_t* pack = make_pack(m, label, inst, with_inst, type);
  if (!pack) {
    OSM_LOG_ASSERT("Failed to create node(%s)", name);
    return nullptr;
  }
  cir_module_t* n = make_node(m, name, pack);
  osm_ova_release(pack);
  return n;
}

// The nine node slots of the record, in declared order.
constexpr cir_module_t* cir_bfw_vqe_t::*kNodeSlots[] = {
    &cir_bfw_vqe_t::cd,  &cir_bfw_vqe_t::hpf, &cir_bfw_vqe_t::pre_ns, &cir_bfw_vqe_t::ns,  &cir_bfw_vqe_t::aec,
    &cir_bfw_vqe_t::vad, &cir_bfw_vqe_t::gs,  &cir_bfw_vqe_t::agc,    &cir_bfw_vqe_t::cng,
};

void release_capture_buffers(cir_bfw_vqe_t* f) {
  cir_audio_util_band_filter_release(f->band_filter);
  f->band_filter = nullptr;
  cir_audio_sample_buff_release(f->capture_asb);
  f->capture_asb = nullptr;
}

// Everything init made, whatever got made. With the capture line built the
// creator's references of the nodes go through its stops.
void release_parts(cir_bfw_vqe_t* f, bool line_built) {
  cir_module_t* m = &f->mod;
  if (line_built) {
    cir_module_release_target_stops(m->line);
  } else {
    for (auto slot : kNodeSlots) cir_module_release(f->*slot);
  }
  for (auto slot : kNodeSlots) f->*slot = nullptr;
  osm_mem_release(f->hpf_state);
  f->hpf_state = nullptr;
  cir_vqe_ns_release(f->ns_inst);
  f->ns_inst = nullptr;
  cir_vqe_vad_release(f->vad_inst);
  f->vad_inst = nullptr;
  cir_vqe_agc_release(f->agc_inst);
  f->agc_inst = nullptr;
  release_capture_buffers(f);
  if (f->render_line) {
    if (cir_media_line_is_built(f->render_line))
      cir_module_release_target_stops(f->render_line);
    else
      cir_module_release(f->resampler);
    cir_media_line_release(f->render_line);
    f->render_line = nullptr;
  } else {
    cir_module_release(f->resampler);
  }
  f->resampler = nullptr;
  _bfw_vqe_render_close(f);
  if (f->stat) cir_vqe_stat_release(f->stat);
  f->stat = nullptr;
}

bool _bfw_vqe_init(cir_module_t* m, const char* /*label*/, void* arg) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  int32_t ns_type = CIR_AUDIO_NS_TYPE_WEBRTC;
  int32_t aec_type = CIR_AUDIO_AEC_TYPE_LEGACY;
  if (arg) {
    auto* pack = static_cast<osm_ova_t*>(arg);
    ns_type = osm_ova_next_as<int32_t>(pack);
    aec_type = osm_ova_next_as<int32_t>(pack);
  }
  f->voice_flag = 0;
  f->render_frame_count = 0;

  f->hpf_state = cir_hpf_create();
  // A suppressor type without an implementation leaves the instance null:
  // the suppressor nodes get it as it is.
  f->ns_inst = cir_vqe_ns_create(static_cast<uint32_t>(ns_type));
  f->vad_inst = cir_vqe_vad_create();
  f->agc_inst = cir_vqe_agc_create();
  if (!f->hpf_state || !f->vad_inst || !f->agc_inst) {
    OSM_LOG_ASSERT("Failed to create vqe instances");
    release_parts(f, false);
    return false;
  }

  f->cd = make_node(m, "cd", nullptr);
  f->hpf = f->cd ? make_node(m, "hpf", f->hpf_state) : nullptr;
  f->aec = f->hpf ? make_node_with_pack(m, "aec", "aec_attr", nullptr, false, aec_type) : nullptr;
  f->vad = f->aec ? make_node(m, "vad", f->vad_inst) : nullptr;
  f->gs = f->vad ? make_node(m, "gs", nullptr) : nullptr;
  f->agc = f->gs ? make_node(m, "agc", f->agc_inst) : nullptr;
  f->cng = f->agc ? make_node(m, "cng", nullptr) : nullptr;
  f->pre_ns = f->cng ? make_node_with_pack(m, "pre_ns", "pre_ns_attr", f->ns_inst, true, ns_type) : nullptr;
  f->ns = f->pre_ns ? make_node_with_pack(m, "ns", "ns_attr", f->ns_inst, true, ns_type) : nullptr;
  if (!f->ns) {
    release_parts(f, false);
    return false;
  }
  if (cir_media_line_build(m->line, 0, f->cd, f->hpf, f->pre_ns, f->aec, f->ns, f->vad, f->gs, f->agc, f->cng,
                           CIR_MODULE_LIST_END) != 1) {
    OSM_LOG_ASSERT("Failed to build the capture line");
    release_parts(f, cir_media_line_is_built(m->line));
    return false;
  }

  f->render_line = cir_media_line_create("vqe_render", m->taskq, m->zone, m->pack_pool);
  f->resampler = f->render_line ? make_node(m, "resampler", nullptr) : nullptr;
  if (!f->resampler || cir_media_line_build(f->render_line, 0, f->resampler, CIR_MODULE_LIST_END) != 1) {
    OSM_LOG_ASSERT("Failed to build the render line");
    release_parts(f, true);
    return false;
  }
  if (cir_media_line_attach_target_callback(m->line, f, _bfw_vqe_on_media_completed) != 1 ||
      cir_media_line_attach_target_callback(f->render_line, f, _bfw_vqe_on_farend_media_completed) != 1) {
    OSM_LOG_ASSERT("Failed to attach the line targets");
    release_parts(f, true);
    return false;
  }

  cir_flow_vqe_attr_set_defaults(&f->attr);
  cir_flow_vqe_attr_set_defaults(&f->staged);
  f->attr_label = kCirFlowVqeLabel;
  f->end_label = kCirFlowVqeLabel;
  f->staged_label = kCirFlowVqeLabel;
  f->staged_end_label = kCirFlowVqeLabel;
  f->stat = cir_vqe_stat_create(true);
  if (!f->stat) {
    release_parts(f, true);
    return false;
  }
  cir_vqe_adj_init(&f->adj, f->aec);
  osm_math_sti64_reset(&f->delay_total);
  osm_math_stflt_reset(&f->buffed_total);
  OSM_LOG(OSM_LOG_INFO, kTag, "flow_vqe init complete. ns_type:%s, aec_type:%s",
          cir_audio_ns_type_to_str(static_cast<uint32_t>(ns_type)),
          cir_audio_aec_type_to_str(static_cast<uint32_t>(aec_type)));
  return true;
}

bool _bfw_vqe_open(cir_module_t* m, void* arg) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("attr is null");
    return false;
  }
  if (attr->media_type != CIR_MEDIA_TYPE_AUDIO) {
    OSM_LOG_ASSERT("Invalid media type(%d)", static_cast<int>(attr->media_type));
    return false;
  }
  const cir_audio_attr_t& a = attr->u.audio;
  if (!cir_audio_bw_type_check_valid(a.bw_type)) {
    OSM_LOG_ASSERT("Invalid bw type(%d)", static_cast<int>(a.bw_type));
    return false;
  }
  if (a.sample_type != CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
    OSM_LOG_ASSERT("Sample_type(%s) is not supported", cir_audio_sample_type_to_str(a.sample_type));
    return false;
  }
  // The render scratch and zero blocks hold one step of at most two channels.
  if (a.channels == 0 || a.channels > CIR_FLOW_VQE_MAX_CHANNELS) {
    OSM_LOG_ASSERT("Channels(%d) is not supported", static_cast<int>(a.channels));
    return false;
  }
  f->bw_type = a.bw_type;
  f->channels = a.channels;
  f->sample_type = a.sample_type;
  f->proc_sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;

  release_capture_buffers(f);
  if (!_bfw_vqe_render_open(f)) return false;
  const uint32_t rate = _bfw_vqe_rate(f);
  f->band_filter = cir_audio_util_band_filter_create(f->bw_type, f->channels, CIR_FLOW_VQE_BLOCK_MS);
  f->capture_asb =
      cir_audio_sample_buff_create(nullptr, m->pack_pool, "fl_vqe_asb", f->channels, f->sample_type, rate, nullptr);
  if (!f->band_filter || !f->capture_asb) {
    OSM_LOG_ASSERT("Failed to create the capture buffers");
    release_capture_buffers(f);
    _bfw_vqe_render_close(f);
    return false;
  }
  f->voice_flag = 0;
  f->out_power_sum = 0.f;

  cir_media_attr_t copy = *attr;
  cir_module_list_open(f->render_line, &copy);
  copy.u.audio.sample_type = f->proc_sample_type;
  cir_module_list_open(m->line, &copy);
  _bfw_vqe_apply_attr(f);
  _bfw_vqe_print_attr(f, "flow_vqe open");
  return true;
}

bool _bfw_vqe_start(cir_module_t* m) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  cir_module_list_start(m->line);
  cir_module_list_start(f->render_line);
  cir_bfw_start_line(m);
  cir_media_line_start(f->render_line);
  return true;
}

bool _bfw_vqe_stop(cir_module_t* m) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  cir_module_list_stop(m->line);
  cir_module_list_stop(f->render_line);
  cir_bfw_stop_line(m);
  cir_media_line_stop(f->render_line);
  return true;
}

bool _bfw_vqe_close(cir_module_t* m) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  cir_module_list_close(m->line);
  cir_module_list_close(f->render_line);
  release_capture_buffers(f);
  _bfw_vqe_render_close(f);
  if (f->stat) {
    cir_vqe_stat_print(f->stat);
    _bfw_vqe_render_print_info(f);
  }
  return true;
}

bool _bfw_vqe_uninit(cir_module_t* m) {
  release_parts(cir_bfw_vqe_of(m), true);
  return true;
}

bool _bfw_vqe_getstat(cir_module_t* m, void* stat) {
  if (!stat) {
    OSM_LOG_ASSERT("stat is null");
    return false;
  }
  auto* rec = static_cast<cir_vqe_stat_rec_t*>(stat);
  rec->kind = CIR_VQE_STAT_KIND;
  return cir_vqe_stat_get(cir_bfw_vqe_of(m)->stat, &rec->stat);
}

int32_t _bfw_vqe_on_media(cir_module_t* m, const cir_origin_t* sender, cir_frame_t* frame) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  if (!frame) {
    OSM_LOG_ASSERT("frame is null");
    return CIR_ERROR_INVALID_VALUE;
  }
  const cir_audio_format_t& fmt = frame->desc.u.audio.format;
  const uint32_t rate = _bfw_vqe_rate(f);
  const uint32_t frame_samples = _bfw_vqe_samples(f, CIR_FLOW_VQE_FRAME_MS);
  const uint32_t block_samples = _bfw_vqe_samples(f, CIR_FLOW_VQE_BLOCK_MS);
  const uint32_t sample_size = cir_audio_sample_type_get_size(f->sample_type);
  const uint32_t block_bytes = block_samples * f->channels * sample_size;
  // The payload must also hold what the description promises.
  if (fmt.sample_rate != rate || fmt.channels != f->channels || fmt.sample_type != f->sample_type ||
      fmt.samples_per_ch != frame_samples || cir_frame_get_payload_len(frame) < 2 * block_bytes) {
    OSM_LOG(OSM_LOG_INFO, kTag, "incorrect audio type, sampling_rate:%d, ch:%d frame_size:%d",
            static_cast<int>(fmt.sample_rate), static_cast<int>(fmt.channels), static_cast<int>(fmt.samples_per_ch));
    return CIR_ERROR_INCORRECT_TYPE;
  }
  if (!f->first_target_received) {
    const int64_t remain = f->render_buffed_samples;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Receive the first target audio frame. discarded render sample:%lld(%.1f ms), zero filled render "
            "sample:%lld(%.1f ms), remain render sample:%lld(%.1f ms)",
            static_cast<long long>(f->render_discarded), samples_ms(f, f->render_discarded),
            static_cast<long long>(f->render_zero_filled), samples_ms(f, f->render_zero_filled),
            static_cast<long long>(remain), samples_ms(f, remain));
    f->first_target_received = 1;
  }
  const uint8_t* src = cir_frame_get_payload(frame);
  for (uint32_t part = 0; part < CIR_FLOW_VQE_FRAME_MS / CIR_FLOW_VQE_BLOCK_MS; ++part) {
    cir_frame_t* block = cir_frame_dup(m->zone, frame);
    if (!block) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to duplicate frame");
      return CIR_ERROR;
    }
    auto* info = static_cast<cir_vqe_frame_info_t*>(
        cir_frame_make_extension(block, CIR_FRAME_EXT_ID_VQE, sizeof(cir_vqe_frame_info_t), false));
    if (!info) {
      OSM_LOG_ASSERT("Failed to make the vqe frame extension");
      cir_frame_release(block, nullptr, "vqe");
      return CIR_ERROR;
    }
    // A fresh record for every block; its first eight bytes stay the extension's.
    memset(reinterpret_cast<uint8_t*>(info) + offsetof(cir_vqe_frame_info_t, clip_cnt), 0,
           sizeof(*info) - offsetof(cir_vqe_frame_info_t, clip_cnt));
    info->band_split = 0;
    info->tx_resource_level = f->staged.tx_res_level;
    uint8_t* payload = cir_frame_get_payload(block);
    memcpy(payload, src + part * block_bytes, block_bytes);
    block->desc.u.audio.format.samples_per_ch = block_samples;
    cir_frame_set_payload_len(block, block_bytes);
    cir_audio_format_t from = block->desc.u.audio.format;
    cir_audio_format_t to = from;
    to.sample_type = f->proc_sample_type;
    uint32_t size = cir_frame_get_payload_bufsize(block);
    cir_audio_util_fmt_cnvt_pyld_to_pyld(&from, payload, 0, &to, payload, 1, &size);
    cir_frame_set_payload_len(block, size);
    block->desc.u.audio.format.sample_type = f->proc_sample_type;
    info->planar = 1;
    if (!f->attr.hpf_enabled)
      info->input_power =
          static_cast<float>(cir_audio_util_power_calc(payload, block_samples, CIR_AUDIO_SAMPLE_TYPE_FLOATS16));
    _bfw_vqe_render_analysis(f, block->desc.media_time);
    cir_bfw_run_line(m, sender, block);
    cir_frame_release(block, nullptr, "vqe");
  }
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_FLOW_VQE_CTRL_GET_RENDER_LINE, _bfw_vqe_ctrl_on_get_render_line, nullptr},
    {CIR_MOD_CTRL_APPLY, _bfw_vqe_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _bfw_vqe_ctrl_on_set_param, nullptr},
    {CIR_MOD_CTRL_GET, _bfw_vqe_ctrl_on_get_param, nullptr},
    {CIR_MOD_CTRL_MODIFY, _bfw_vqe_ctrl_on_modify_param, nullptr},
    {CIR_FLOW_VQE_CTRL_ECHO_PATH_CHANGE, _bfw_vqe_ctrl_on_echo_path_change, nullptr},
};

const cir_module_def_t kDef = {
    "vqe",
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_bfw_vqe_init, _bfw_vqe_open, _bfw_vqe_start, _bfw_vqe_stop, _bfw_vqe_close, _bfw_vqe_uninit, nullptr, nullptr,
     _bfw_vqe_reset, _bfw_vqe_getstat, _bfw_vqe_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

uint32_t _bfw_vqe_rate(const cir_bfw_vqe_t* f) { return cir_audio_bw_type_get_sample_rate(f->bw_type); }

uint32_t _bfw_vqe_samples(const cir_bfw_vqe_t* f, uint32_t ms) { return _bfw_vqe_rate(f) * ms / 1000; }

bool _bfw_vqe_reset(cir_module_t* m, bool /*flag*/) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  const int32_t s = m->status;
  if (s != CIR_MOD_STATUS_OPENED && s != CIR_MOD_STATUS_STARTED && s != CIR_MOD_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status %s", cir_module_status_to_str(s));
    return false;
  }
  cir_audio_sample_buff_reset(f->capture_asb, f->channels, f->sample_type, _bfw_vqe_rate(f));
  f->voice_flag = 0;
  f->out_power_sum = 0.f;
  _bfw_vqe_render_reset(f);
  cir_module_list_reset(m->line);
  cir_vqe_stat_enable(f->stat, f->attr.stat_enabled != 0);
  cir_vqe_adj_init(&f->adj, f->aec);
  cir_vqe_adj_enable_auto_aec(&f->adj, f->attr.auto_aec_enabled != 0);
  _bfw_vqe_render_print_info(f);
  osm_math_sti64_reset(&f->delay_total);
  osm_math_stflt_reset(&f->buffed_total);
  f->render_frame_count = 0;
  f->render_discarded = 0;
  f->render_zero_filled = 0;
  f->first_target_received = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset VQE:%p completed for all sub-modules and sample buffers", static_cast<void*>(f));
  return true;
}

int32_t _bfw_vqe_on_media_completed(void* flow, const cir_origin_t* sender, cir_frame_t* frame) {
  auto* f = static_cast<cir_bfw_vqe_t*>(flow);
  if (!f || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR;
  }
  cir_module_t* m = &f->mod;
  auto* info = static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(frame, CIR_FRAME_EXT_ID_VQE));
  const uint32_t block_samples = _bfw_vqe_samples(f, CIR_FLOW_VQE_BLOCK_MS);
  const uint32_t frame_samples = _bfw_vqe_samples(f, CIR_FLOW_VQE_FRAME_MS);
  const uint32_t block_floats = block_samples * f->channels;
  if (!info || !f->capture_asb || cir_frame_get_payload_len(frame) < block_floats * sizeof(float)) {
    OSM_LOG_ASSERT("Invalid block: extension(%p), payload(%u)", static_cast<void*>(info),
                   static_cast<unsigned>(cir_frame_get_payload_len(frame)));
    return CIR_ERROR;
  }
  uint8_t* payload = cir_frame_get_payload(frame);
  info->output_power = static_cast<float>(
      cir_audio_util_power_calc(payload, CIR_FLOW_VQE_OUT_POWER_SAMPLES, CIR_AUDIO_SAMPLE_TYPE_FLOATS16));
  f->out_power_sum += info->output_power;
  if (info->band_split) {
    auto* pcm = reinterpret_cast<float*>(payload);
    cir_audio_util_band_filter_synthesis(f->band_filter, pcm, pcm);
    info->band_split = 0;
  }
  cir_vqe_stat_update(f->stat, info);
  float volume = 0.f;
  if (cir_vqe_adj_update(&f->adj, f->stat) && cir_vqe_adj_get_media_volume(&f->adj, &volume)) {
    const cir_event_src_t src{CIR_EVENT_SRC_MODULE, m};
    cir_event_dispatch_sync_with_float_param(m->evtq, CIR_EVENT_VQE_RENDER_LEVEL_ADJ, &src, volume);
  }
  cir_audio_format_t from{_bfw_vqe_rate(f), block_samples, f->channels, f->proc_sample_type};
  cir_audio_format_t to{_bfw_vqe_rate(f), block_samples, f->channels, f->sample_type};
  uint32_t size = cir_frame_get_payload_bufsize(frame);
  cir_audio_util_fmt_cnvt_pyld_to_pyld(&from, payload, info->planar, &to, payload, 0, &size);
  info->planar = 0;
  cir_frame_set_payload_len(frame, size);
  frame->desc.u.audio.format = to;

  cir_audio_sample_buff_write(f->capture_asb, block_samples, payload);
  if (info->voice == 1) f->voice_flag = 1;
  if (cir_audio_sample_buff_get_sample_count(f->capture_asb) < frame_samples) return CIR_OK_NO_OUTPUT;

  cir_frame_t* out = cir_frame_dup(m->zone, frame);
  if (!out) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to duplicate frame");
    cir_audio_sample_buff_reset(f->capture_asb, f->channels, f->sample_type, _bfw_vqe_rate(f));
    f->out_power_sum = 0.f;
    f->voice_flag = 0;
    return CIR_ERROR;
  }
  const uint32_t frame_bytes = frame_samples * f->channels * cir_audio_sample_type_get_size(f->sample_type);
  const uint32_t got = cir_frame_get_payload_bufsize(out) >= frame_bytes
                           ? cir_audio_sample_buff_read(f->capture_asb, frame_samples,
                                                        cir_frame_get_payload_bufsize(out), cir_frame_get_payload(out))
                           : 0;
  if (got < frame_samples) {
    OSM_LOG(OSM_LOG_MIN, kTag, "read sample failed");
    cir_frame_release(out, nullptr, "vqe");
    return CIR_ERROR;
  }
  out->desc.u.audio.format.samples_per_ch = frame_samples;
  cir_frame_set_payload_len(out, frame_bytes);
  cir_audio_frame_set_signal_type(out, f->voice_flag ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
  cir_audio_frame_set_audio_processed_level(
      out, cir_audio_util_power_to_db(static_cast<double>(f->out_power_sum / 2.f), CIR_AUDIO_SAMPLE_TYPE_FLOATS16));
  cir_bfw_on_line_completed(m, sender, out);
  cir_frame_release(out, nullptr, "vqe");
  f->out_power_sum = 0.f;
  f->voice_flag = 0;
  return CIR_OK;
}

bool cir_flow_vqe_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "vqe", "bmod",
                                         static_cast<int32_t>(sizeof(cir_bfw_vqe_t)), &kDef);
}

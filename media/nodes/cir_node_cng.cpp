#include "media/nodes/cir_node_cng.h"

#include <cstring>

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_cng_int.h"

namespace {

constexpr char kTag[] = "N.CNG";
constexpr uint32_t kMaxBlock = 480;  // 10 ms at 48 kHz

cir_node_cng_t* cng_of(cir_module_t* m) { return reinterpret_cast<cir_node_cng_t*>(m); }

void _node_cng_print_attr(cir_node_cng_t* n, const char* reason) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, reason, "CNG attributes");
  cir_node_vqe_print_line(&p, "noise dB: %d", n->level);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

void release_filters(cir_node_cng_t* n) {
  cir_node_vqe_filter_drop(&n->noise_filter);
  cir_node_vqe_filter_drop(&n->probe_filter);
}

bool _node_cng_init(cir_module_t* m, const char*, void*) {
  cir_node_cng_t* n = cng_of(m);
  n->level = CIR_VQE_CNG_LEVEL_MIN;
  n->pending_level = CIR_VQE_CNG_LEVEL_MIN;
  return true;
}

bool _node_cng_open(cir_module_t* m, void* arg) {
  cir_node_cng_t* n = cng_of(m);
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  // The noise is one channel: its merge filter has one channel.
  cir_node_vqe_attr_t mono = n->attr;
  mono.channels = 1;
  cir_node_vqe_filter_renew(&n->noise_filter, &mono);
  cir_node_vqe_filter_renew(&n->probe_filter, &n->attr);
  cir_vqe_cng_init(&n->gen, static_cast<int32_t>(n->attr.channels), n->level, 1);
  _node_cng_print_attr(n, "node_cng open");
  OSM_LOG(OSM_LOG_INFO, kTag, "cng opened fs:%d, ch:%d", static_cast<int>(cir_node_vqe_rate(&n->attr)),
          static_cast<int>(n->attr.channels));
  return true;
}

bool _node_cng_close(cir_module_t* m) {
  release_filters(cng_of(m));
  return true;
}

bool _node_cng_uninit(cir_module_t* m) {
  cir_node_cng_t* n = cng_of(m);
  release_filters(n);
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  return true;
}

bool _node_cng_reset(cir_module_t* m, bool) {
  cir_node_cng_t* n = cng_of(m);
  return cir_vqe_cng_init(&n->gen, static_cast<int32_t>(n->attr.channels), n->level, 1) == CIR_OK;
}

int32_t _node_cng_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_cng_t* n = cng_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(m, n->probe, n->probe_filter, frame);
  auto* pcm = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  const uint32_t frame_size = cir_node_vqe_frame_size(&n->attr);
  if (n->attr.bw_type == CIR_AUDIO_BW_TYPE_WB || info->band_split) {
    // Each channel's run begins with its lowest band.
    cir_vqe_cng_process(&n->gen, pcm, frame_size);
  } else if (n->noise_filter) {
    // A full-band block: the noise as band 0 of a silent block, merged up.
    float bands[kMaxBlock];
    float full[kMaxBlock];
    memset(bands, 0, sizeof(bands));
    cir_vqe_cng_process_mono(&n->gen, bands);
    cir_audio_util_band_filter_synthesis(n->noise_filter, bands, full);
    for (uint32_t i = 0; i < frame_size && i < kMaxBlock; ++i) {
      const float v = pcm[i] + full[i];
      pcm[i] = v > 32767.f ? 32767.f : (v < -32768.f ? -32768.f : v);
    }
  }
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_cng_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &cng_of(m)->probe, nullptr);
}

// The control value is the attenuation; the level is its negation.
bool level_in_range(int32_t key, int32_t level) {
  return cir_node_vqe_in_range_int(kTag, key, level, CIR_VQE_CNG_LEVEL_MIN, CIR_VQE_CNG_LEVEL_MAX);
}

int32_t _node_cng_ctrl_on_get(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_CNG_NOISE_DB) return cir_node_vqe_unknown_key(kTag, key);
  auto* out = va_arg(*args, int32_t*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = -cng_of(m)->level;
  return CIR_OK;
}

int32_t _node_cng_ctrl_on_set(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_CNG_NOISE_DB) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  // Negating the most negative value would overflow; it is out of range anyway.
  const int32_t level = v == INT32_MIN ? INT32_MAX : -v;
  if (!level_in_range(key, level)) return CIR_ERROR_INVALID_VALUE;
  cng_of(m)->pending_level = level;
  return CIR_OK;
}

int32_t _node_cng_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_cng_t* n = cng_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_CNG_NOISE_DB) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  const int32_t level = v == INT32_MIN ? INT32_MAX : -v;
  if (!level_in_range(key, level)) return CIR_ERROR_INVALID_VALUE;
  if (level != n->level) OSM_LOG(OSM_LOG_INFO, kTag, "noise_dB has been changed from %d to %d", n->level, level);
  n->level = level;
  n->pending_level = level;
  if (!cir_vqe_cng_set_level(&n->gen, level)) {
    _node_cng_print_attr(n, "Failed to apply modified attr");
    return CIR_ERROR;
  }
  _node_cng_print_attr(n, "Attr had been applied by ctrl on modify param");
  return CIR_OK;
}

int32_t _node_cng_ctrl_on_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_cng_t* n = cng_of(m);
  if (!cir_node_vqe_apply_allowed(kTag, m)) return CIR_ERROR_INVALID_STATUS;
  n->level = n->pending_level;
  if (!cir_vqe_cng_set_level(&n->gen, n->level)) {
    _node_cng_print_attr(n, "Failed to apply attr. On ctrl apply all");
    return CIR_ERROR;
  }
  _node_cng_print_attr(n, "On ctrl apply all");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_cng_ctrl_on_mediaprobe, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_cng_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _node_cng_ctrl_on_set, nullptr},
    {CIR_MOD_CTRL_GET, _node_cng_ctrl_on_get, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_cng_ctrl_on_modify, nullptr},
};

const cir_module_def_t kDef = {
    "cng",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_cng_init, _node_cng_open, nullptr, nullptr, _node_cng_close, _node_cng_uninit, nullptr, nullptr,
     _node_cng_reset, nullptr, _node_cng_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

bool cir_node_cng_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "cng", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_cng_t)), &kDef);
}

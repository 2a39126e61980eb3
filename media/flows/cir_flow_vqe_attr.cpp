#include "media/flows/cir_flow_vqe_attr.h"

#include "media/flows/cir_flow_vqe_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "F.VQE";

using NodeSlot = cir_module_t* cir_bfw_vqe_t::*;
using FlagField = int32_t cir_bfw_vqe_attr_t::*;

// Keys that belong to a node: forwarded with the node's key.
struct ForwardedKey {
  int32_t key;
  NodeSlot node;
  int32_t node_key;
  bool is_double;  // set and modify carry a double
};

const ForwardedKey kForwarded[] = {
    {CIR_FLOW_VQE_KEY_AGC_PAUSE_ANALOG, &cir_bfw_vqe_t::agc, CIR_VQE_KEY_AGC_PAUSE_ANALOG, false},
    {CIR_FLOW_VQE_KEY_NS_BYPASS, &cir_bfw_vqe_t::ns, CIR_VQE_KEY_NS_BYPASS, false},
    {CIR_FLOW_VQE_KEY_CD_THRESHOLD, &cir_bfw_vqe_t::cd, CIR_VQE_KEY_CD_THRESHOLD, true},
    {CIR_FLOW_VQE_KEY_AEC_INTENSITY, &cir_bfw_vqe_t::aec, CIR_VQE_KEY_AEC_INTENSITY, false},
    {CIR_FLOW_VQE_KEY_AEC_EXTEND_FILTER, &cir_bfw_vqe_t::aec, CIR_VQE_KEY_AEC_EXTEND_FILTER, false},
    {CIR_FLOW_VQE_KEY_NS_INTENSITY, &cir_bfw_vqe_t::ns, CIR_VQE_KEY_NS_INTENSITY, false},
    {CIR_FLOW_VQE_KEY_GS_GAIN, &cir_bfw_vqe_t::gs, CIR_VQE_KEY_GS_GAIN, true},
    {CIR_FLOW_VQE_KEY_AGC_TARGET_DB, &cir_bfw_vqe_t::agc, CIR_VQE_KEY_AGC_TARGET_DB, false},
    {CIR_FLOW_VQE_KEY_AGC_GAIN_DB, &cir_bfw_vqe_t::agc, CIR_VQE_KEY_AGC_GAIN_DB, false},
    {CIR_FLOW_VQE_KEY_AGC_MODE, &cir_bfw_vqe_t::agc, CIR_VQE_KEY_AGC_MODE, false},
    {CIR_FLOW_VQE_KEY_VAD_INTENSITY, &cir_bfw_vqe_t::vad, CIR_VQE_KEY_VAD_INTENSITY, false},
    {CIR_FLOW_VQE_KEY_CNG_LEVEL, &cir_bfw_vqe_t::cng, CIR_VQE_KEY_CNG_NOISE_DB, false},
};

// The flag keys of the attribute set; the first six of the table switch one
// node in the capture line (modify takes any value for them).
struct FlagKey {
  int32_t key;
  FlagField flag;
  NodeSlot node;  // line-enable keys only
};

const FlagKey kFlags[] = {
    {CIR_FLOW_VQE_KEY_HPF, &cir_bfw_vqe_attr_t::hpf_enabled, &cir_bfw_vqe_t::hpf},
    {CIR_FLOW_VQE_KEY_CD, &cir_bfw_vqe_attr_t::cd_enabled, &cir_bfw_vqe_t::cd},
    {CIR_FLOW_VQE_KEY_VAD, &cir_bfw_vqe_attr_t::vad_enabled, &cir_bfw_vqe_t::vad},
    {CIR_FLOW_VQE_KEY_GS, &cir_bfw_vqe_attr_t::gs_enabled, &cir_bfw_vqe_t::gs},
    {CIR_FLOW_VQE_KEY_AGC, &cir_bfw_vqe_attr_t::agc_enabled, &cir_bfw_vqe_t::agc},
    {CIR_FLOW_VQE_KEY_CNG, &cir_bfw_vqe_attr_t::cng_enabled, &cir_bfw_vqe_t::cng},
    {CIR_FLOW_VQE_KEY_AUTO_AEC, &cir_bfw_vqe_attr_t::auto_aec_enabled, nullptr},
    {CIR_FLOW_VQE_KEY_STAT, &cir_bfw_vqe_attr_t::stat_enabled, nullptr},
    {CIR_FLOW_VQE_KEY_AEC, &cir_bfw_vqe_attr_t::aec_enabled, nullptr},
    {CIR_FLOW_VQE_KEY_NS, &cir_bfw_vqe_attr_t::ns_enabled, nullptr},
};
constexpr size_t kLineKeyCount = 6;

const ForwardedKey* find_forwarded(int32_t key) {
  for (const ForwardedKey& k : kForwarded)
    if (k.key == key) return &k;
  return nullptr;
}

const FlagKey* find_flag(int32_t key) {
  for (const FlagKey& k : kFlags)
    if (k.key == key) return &k;
  return nullptr;
}

bool is_line_key(const FlagKey* k) { return k >= kFlags && k < kFlags + kLineKeyCount; }

bool is_level_key(int32_t key) { return key == CIR_FLOW_VQE_KEY_TX_RES_LEVEL || key == CIR_FLOW_VQE_KEY_RX_RES_LEVEL; }

double* level_of(cir_bfw_vqe_attr_t* attr, int32_t key) {
  return key == CIR_FLOW_VQE_KEY_TX_RES_LEVEL ? &attr->tx_res_level : &attr->rx_res_level;
}

void invalid_value_line(int32_t key, int32_t as_int, double as_double) {
  OSM_LOG(OSM_LOG_MIN, kTag, "Invalid value, ctrl_key=%d, value=%d(%f), should be %d(%f) ~ %d(%f)",
          static_cast<int>(key), static_cast<int>(as_int), as_double, 0, 0.0, 1, 1.0);
}

bool level_in_range(int32_t key, double v) {
  if (v >= 0.0 && v <= 1.0) return true;
  invalid_value_line(key, v > -2147483648.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : 0, v);
  return false;
}

bool flag_in_range(int32_t key, int32_t v) {
  if (v == 0 || v == 1) return true;
  invalid_value_line(key, v, static_cast<double>(v));
  return false;
}

// The node answers a forwarded key with the same control id.
int32_t forward(cir_bfw_vqe_t* f, uint32_t id, const ForwardedKey& k, va_list* args) {
  cir_module_t* node = f->*k.node;
  if (id == CIR_MOD_CTRL_GET) return cir_module_ctrl(node, id, static_cast<int>(k.node_key), va_arg(*args, void*));
  if (k.is_double) return cir_module_ctrl(node, id, static_cast<int>(k.node_key), va_arg(*args, double));
  return cir_module_ctrl(node, id, static_cast<int>(k.node_key), va_arg(*args, int));
}

// Switches a node of the capture line; true when the line took it.
bool enable_in_line(cir_bfw_vqe_t* f, cir_module_t* node, int32_t value) {
  return cir_media_line_enable_module(f->mod.line, node, value != 0) == 1;
}

const char* enable_word(int32_t v) { return v ? "Enable" : "Disable"; }

}  // namespace

void cir_flow_vqe_attr_set_defaults(cir_bfw_vqe_attr_t* attr) {
  if (!attr) return;
  attr->hpf_enabled = 1;
  attr->cd_enabled = 1;
  attr->ns_enabled = 1;
  attr->aec_enabled = 1;
  attr->vad_enabled = 1;
  attr->gs_enabled = 1;
  attr->agc_enabled = 1;
  attr->cng_enabled = 1;
  attr->stat_enabled = 1;
  attr->auto_aec_enabled = 0;
  attr->tx_res_level = 1.0;
  attr->rx_res_level = 1.0;
}

int32_t _bfw_vqe_mdfy_res_lev_tx(cir_bfw_vqe_t* f, double value) {
  f->attr.tx_res_level = value;
  f->staged.tx_res_level = value;
  OSM_LOG(OSM_LOG_INFO, kTag, "[iagc] Modify resource capture_level(%f), frame_count:%u", value,
          static_cast<unsigned>(cir_vqe_stat_get_frame_count(f->stat)));
  return CIR_OK;
}

int32_t _bfw_vqe_enable_aec(cir_bfw_vqe_t* f, int32_t value) {
  enable_in_line(f, f->aec, value);
  f->attr.aec_enabled = value;
  f->staged.aec_enabled = value;
  if (value) _bfw_vqe_reset(&f->mod, false);
  return CIR_OK;
}

int32_t _bfw_vqe_enable_ns(cir_bfw_vqe_t* f, int32_t value) {
  enable_in_line(f, f->pre_ns, value);
  enable_in_line(f, f->ns, value);
  f->attr.ns_enabled = value;
  f->staged.ns_enabled = value;
  return CIR_OK;
}

int32_t _bfw_vqe_enable_stat(cir_bfw_vqe_t* f, int32_t value) {
  if (value != f->attr.stat_enabled) {
    // The canceller's metrics feed the echo levels.
    if (cir_module_ctrl(f->aec, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_VQE_KEY_AEC_METRICS),
                        static_cast<int>(value)) != CIR_OK)
      return CIR_ERROR;
    OSM_LOG(OSM_LOG_INFO, kTag, "%s VQE stat", enable_word(value));
  }
  f->attr.stat_enabled = value;
  f->staged.stat_enabled = value;
  cir_vqe_stat_enable(f->stat, value != 0);
  return CIR_OK;
}

int32_t _bfw_vqe_enable_auto_aec(cir_bfw_vqe_t* f, int32_t value) {
  if (value) {
    if (!f->attr.stat_enabled || !f->attr.vad_enabled || !f->attr.aec_enabled) {
      OSM_LOG(OSM_LOG_MIN, kTag,
              "Failed to enable auto aec. One or more status are disabled, stat(%d), vad(%d), aec(%d)",
              static_cast<int>(f->attr.stat_enabled), static_cast<int>(f->attr.vad_enabled),
              static_cast<int>(f->attr.aec_enabled));
      return CIR_ERROR;
    }
    int32_t metrics = 0;
    if (cir_module_ctrl(f->aec, CIR_MOD_CTRL_GET, static_cast<int>(CIR_VQE_KEY_AEC_METRICS), &metrics) != CIR_OK ||
        !metrics) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to enable auto aec. node_aec statistics is disabled");
      return CIR_ERROR;
    }
  }
  if (value != f->attr.auto_aec_enabled) OSM_LOG(OSM_LOG_INFO, kTag, "%s auto aec adjustment", enable_word(value));
  f->attr.auto_aec_enabled = value;
  f->staged.auto_aec_enabled = value;
  cir_vqe_adj_enable_auto_aec(&f->adj, value != 0);
  return CIR_OK;
}

void _bfw_vqe_apply_attr(cir_bfw_vqe_t* f) {
  cir_bfw_vqe_attr_t& cur = f->attr;
  const cir_bfw_vqe_attr_t& staged = f->staged;
  for (size_t i = 0; i < kLineKeyCount; ++i) {
    const FlagKey& k = kFlags[i];
    if (staged.*k.flag == cur.*k.flag) continue;
    if (enable_in_line(f, f->*k.node, staged.*k.flag)) cur.*k.flag = staged.*k.flag;
  }
  if (staged.aec_enabled != cur.aec_enabled) _bfw_vqe_enable_aec(f, staged.aec_enabled);
  if (staged.ns_enabled != cur.ns_enabled) _bfw_vqe_enable_ns(f, staged.ns_enabled);
  if (staged.stat_enabled != cur.stat_enabled) {
    const int32_t wanted = staged.stat_enabled;
    _bfw_vqe_enable_stat(f, wanted);
    cur.stat_enabled = wanted;
  }
  if (staged.tx_res_level != cur.tx_res_level) _bfw_vqe_mdfy_res_lev_tx(f, staged.tx_res_level);
  if (staged.rx_res_level != cur.rx_res_level) cur.rx_res_level = staged.rx_res_level;
  if (staged.auto_aec_enabled != cur.auto_aec_enabled) {
    const int32_t wanted = staged.auto_aec_enabled;
    _bfw_vqe_enable_auto_aec(f, wanted);
    cur.auto_aec_enabled = wanted;
  }
}

void _bfw_vqe_print_attr(cir_bfw_vqe_t* f, const char* heading) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  const cir_bfw_vqe_attr_t& a = f->attr;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "%s", heading);
  osm_log_msg_add(&msg, "VQE attributes: %s", f->attr_label);
  osm_log_msg_add(&msg, "Enable high pass filter: %d", static_cast<int>(a.hpf_enabled));
  osm_log_msg_add(&msg, "Enable clipping detector: %d", static_cast<int>(a.cd_enabled));
  osm_log_msg_add(&msg, "Enable noise suppressor: %d", static_cast<int>(a.ns_enabled));
  osm_log_msg_add(&msg, "Enable acoustic echo canceller: %d", static_cast<int>(a.aec_enabled));
  osm_log_msg_add(&msg, "Enable voice activity detector: %d", static_cast<int>(a.vad_enabled));
  osm_log_msg_add(&msg, "Enable gain shifter: %d", static_cast<int>(a.gs_enabled));
  osm_log_msg_add(&msg, "Enable automatic gain controller: %d", static_cast<int>(a.agc_enabled));
  osm_log_msg_add(&msg, "Enable comfort noise generator: %d", static_cast<int>(a.cng_enabled));
  osm_log_msg_add(&msg, "Enable statistics: %d", static_cast<int>(a.stat_enabled));
  osm_log_msg_add(&msg, "Enable auto aec adjustment: %d", static_cast<int>(a.auto_aec_enabled));
  osm_log_msg_add(&msg, "Current tx's resource level: %f", a.tx_res_level);
  osm_log_msg_add(&msg, "Current rx's resource level: %f", a.rx_res_level);
  osm_log_msg_add(&msg, "End: %s", f->end_label);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

int32_t _bfw_vqe_ctrl_on_modify_param(cir_module_t* m, uint32_t id, va_list* args) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  const int32_t key = va_arg(*args, int);
  if (is_level_key(key)) {
    const double v = va_arg(*args, double);
    if (!level_in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
    if (key == CIR_FLOW_VQE_KEY_TX_RES_LEVEL) return _bfw_vqe_mdfy_res_lev_tx(f, v);
    f->attr.rx_res_level = v;
    f->staged.rx_res_level = v;
    return CIR_OK;
  }
  if (const FlagKey* k = find_flag(key)) {
    const int32_t v = va_arg(*args, int);
    if (is_line_key(k)) {
      if (!enable_in_line(f, f->*k->node, v)) return CIR_ERROR;
      f->attr.*k->flag = v;
      f->staged.*k->flag = v;
      return CIR_OK;
    }
    if (!flag_in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
    switch (key) {
      case CIR_FLOW_VQE_KEY_AUTO_AEC:
        return _bfw_vqe_enable_auto_aec(f, v);
      case CIR_FLOW_VQE_KEY_STAT:
        return _bfw_vqe_enable_stat(f, v);
      case CIR_FLOW_VQE_KEY_AEC:
        return _bfw_vqe_enable_aec(f, v);
      default:
        return _bfw_vqe_enable_ns(f, v);
    }
  }
  if (const ForwardedKey* k = find_forwarded(key)) return forward(f, id, *k, args);
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify param. Not registered vqe_ctrl_id:%u", static_cast<unsigned>(key));
  return CIR_ERROR_NOT_SUPPORTED;
}

int32_t _bfw_vqe_ctrl_on_set_param(cir_module_t* m, uint32_t id, va_list* args) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  const int32_t key = va_arg(*args, int);
  if (is_level_key(key)) {
    const double v = va_arg(*args, double);
    if (!level_in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
    *level_of(&f->staged, key) = v;
    return CIR_OK;
  }
  if (const FlagKey* k = find_flag(key)) {
    const int32_t v = va_arg(*args, int);
    if (!flag_in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
    f->staged.*k->flag = v;
    return CIR_OK;
  }
  if (const ForwardedKey* k = find_forwarded(key)) return forward(f, id, *k, args);
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set param. Not registered vqe_ctrl_id:%u", static_cast<unsigned>(key));
  return CIR_ERROR_NOT_SUPPORTED;
}

int32_t _bfw_vqe_ctrl_on_get_param(cir_module_t* m, uint32_t id, va_list* args) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  const int32_t key = va_arg(*args, int);
  if (is_level_key(key)) {
    auto* out = va_arg(*args, double*);
    if (!out) {
      OSM_LOG_ASSERT("Invalid NULL");
      return CIR_ERROR;
    }
    *out = *level_of(&f->attr, key);
    return CIR_OK;
  }
  if (const FlagKey* k = find_flag(key)) {
    auto* out = va_arg(*args, int32_t*);
    if (!out) {
      OSM_LOG_ASSERT("Invalid NULL");
      return CIR_ERROR;
    }
    *out = f->attr.*k->flag;
    return CIR_OK;
  }
  if (const ForwardedKey* k = find_forwarded(key)) return forward(f, id, *k, args);
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get param. Not registered vqe_ctrl_id:%u", static_cast<unsigned>(key));
  return CIR_ERROR_NOT_SUPPORTED;
}

int32_t _bfw_vqe_ctrl_on_apply_all(cir_module_t* m, uint32_t id, va_list* /*args*/) {
  cir_bfw_vqe_t* f = cir_bfw_vqe_of(m);
  const int32_t s = m->status;
  if (s != CIR_MOD_STATUS_OPENED && s != CIR_MOD_STATUS_STARTED && s != CIR_MOD_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status %s", cir_module_status_to_str(s));
    return CIR_ERROR_INVALID_STATUS;
  }
  // The nodes apply their own staged attributes first (those without the
  // control answer -100, which is of no concern here).
  for (cir_module_t* node : {f->cd, f->hpf, f->pre_ns, f->ns, f->aec, f->vad, f->gs, f->agc, f->cng})
    cir_module_ctrl(node, id);
  _bfw_vqe_apply_attr(f);
  _bfw_vqe_print_attr(f, "On apply all");
  return CIR_OK;
}

/*
 * Runs each capture block through the flow's gain control on band-split samples and sends the
 * frame on, adding a level event in the adaptive analog mode. The reference call feeds the far-end
 * block to the same gain control, so it has to come before the capture block it belongs to.
 * Settings live in two copies: set writes the pending one, apply-all copies it over the active
 * one, and modify writes both and calls the gain control at once. Open and reset initialise the
 * gain control again and then hand it the active copy.
 */
#include "media/nodes/cir_node_agc.h"

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_agc_int.h"

namespace {

constexpr char kTag[] = "N.AGC";
// In field order: target 0 dB, gain 0 dB, FixedDigital, unpaused. A node left on these values
// takes the short path in _node_agc_on_media and raises no level events.
constexpr cir_node_agc_attrs_t kDefaults = {0, 0, CIR_VQE_AGC_MODE_FIXED_DIGITAL, 0};

// The cast holds because mod is the first member of the record and the node is registered with the
// size of the whole record.
cir_node_agc_t* agc_of(cir_module_t* m) { return reinterpret_cast<cir_node_agc_t*>(m); }

// Prints the active copy, so after a refused apply the log shows the values that were refused.
void _node_agc_print_attr(cir_node_agc_t* n, const char* reason) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, reason, "AGC attributes");
  cir_node_vqe_print_line(&p, "Target dB: %d", n->attrs.target_db);
  cir_node_vqe_print_line(&p, "Gain dB: %d", n->attrs.gain_db);
  cir_node_vqe_print_line(&p, "Mode(0:AdaptiveAnalog, 1:AdaptiveDigital, 2:FixedDigital): %d", n->attrs.mode);
  cir_node_vqe_print_line(&p, "Pause adaptive analog processing(0:Unpaused, 1:paused): %d", n->attrs.pause);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

// Mode, target and gain; the pause only once those were taken.
bool apply_attrs(cir_node_agc_t* n) {
  if (!cir_vqe_agc_attr(n->agc, n->attrs.mode, n->attrs.target_db, n->attrs.gain_db)) return false;
  cir_vqe_agc_pause_analog(n->agc, n->attrs.pause);
  return true;
}

// The gain control always works on bands; at WB nothing changes.
void band_form(cir_node_agc_t* n, cir_audio_util_band_filter_t* filter, cir_frame_t* frame,
               cir_vqe_frame_info_t* info) {
  // A block whose record already has band_split set is left as it is, so no block is split twice.
  // Capture and reference pass separate filters, which keeps the two signals from sharing one
  // filter.
  if (n->attr.bw_type != CIR_AUDIO_BW_TYPE_WB && !info->band_split) cir_node_vqe_split(filter, frame, info);
}

// Runs from close and again from uninit, so the filters also go when a node is torn down without a
// close.
void release_filters(cir_node_agc_t* n) {
  cir_node_vqe_filter_drop(&n->filter);
  cir_node_vqe_filter_drop(&n->ref_filter);
  cir_node_vqe_filter_drop(&n->probe_filter[0]);
  cir_node_vqe_filter_drop(&n->probe_filter[1]);
}

// Only stores the borrowed gain control and the defaults. Nothing is sent to it yet, because
// channels and rate are not known before open.
bool _node_agc_init(cir_module_t* m, const char*, void* arg) {
  cir_node_agc_t* n = agc_of(m);
  if (!arg) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to init agc node, ext_inst is null");
    return false;
  }
  n->agc = static_cast<cir_vqe_agc_t*>(arg);
  n->attrs = kDefaults;
  // Both copies start equal, so an apply-all without an earlier set just applies the defaults
  // again.
  n->pending = kDefaults;
  n->last_requested_level = 0;
  n->last_current_level = 0;
  return true;
}

bool _node_agc_open(cir_module_t* m, void* arg) {
  cir_node_agc_t* n = agc_of(m);
  // Has to come first: it fills n->attr, from which the four filters, the rate and the channel
  // count below are taken.
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  cir_node_vqe_filter_renew(&n->filter, &n->attr);
  cir_node_vqe_filter_renew(&n->ref_filter, &n->attr);
  cir_node_vqe_filter_renew(&n->probe_filter[0], &n->attr);
  cir_node_vqe_filter_renew(&n->probe_filter[1], &n->attr);
  const uint32_t rate = cir_node_vqe_rate(&n->attr);
  // The attributes follow the initialisation so that they land on the freshly set up gain control;
  // reset keeps the same order.
  cir_vqe_agc_init(n->agc, n->attr.channels, rate);
  apply_attrs(n);
  _node_agc_print_attr(n, "node_agc open");
  OSM_LOG(OSM_LOG_INFO, kTag, "agc opened fs:%d, ch:%d", static_cast<int>(rate), static_cast<int>(n->attr.channels));
  return true;
}

bool _node_agc_close(cir_module_t* m) {
  release_filters(agc_of(m));
  return true;
}

bool _node_agc_uninit(cir_module_t* m) {
  cir_node_agc_t* n = agc_of(m);
  release_filters(n);
  // Probes go here and not in close, so they stay attached over a close and a new open. The loop
  // variable is a reference to the pointer, so the null is written into the record itself.
  for (auto*& p : n->probes) {
    cir_mediaprobe_release(p);
    p = nullptr;
  }
  // Only forgotten, not released: the flow owns it.
  n->agc = nullptr;
  return true;
}

// Relies on the attr that open filled and keeps the active attributes. With last_current_level
// back at 0, the next adaptive analog block with a level above 0 counts as a change and raises the
// event.
bool _node_agc_reset(cir_module_t* m, bool) {
  cir_node_agc_t* n = agc_of(m);
  cir_vqe_agc_init(n->agc, n->attr.channels, cir_node_vqe_rate(&n->attr));
  apply_attrs(n);
  n->last_current_level = 0;
  return true;
}

// The capture device's level from the resource level: 0..255.
uint32_t current_level(double resource_level) {
  // The cast below truncates, so the small offset keeps a level that was stored as n/255 from
  // falling to n-1 through rounding. For example 0.5 gives 127.503 and so 127, while 1.0 gives
  // 255.003 and is capped at 255.
  float level = (static_cast<float>(resource_level) + 0.00001f) * 255.f;
  if (level > 255.f) level = 255.f;
  // Written as a negated test so that NaN also becomes 0; converting NaN or a negative value to
  // unsigned would be undefined.
  if (!(level >= 0.f)) level = 0.f;
  return static_cast<uint32_t>(level);
}

int32_t _node_agc_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_agc_t* n = agc_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  // Copied before the split and the gain control, so the "tar" probe gets the block as it arrived.
  cir_node_vqe_probe_copy(m, n->probes[CIR_NODE_AGC_PROBE_TAR], n->probe_filter[CIR_NODE_AGC_PROBE_TAR], frame);
  band_form(n, n->filter, frame, info);
  // Taken after band_form, so the samples read here are those the split left in the frame.
  auto* pcm = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  const bool echo = info->echo != 0;
  const auto voice = static_cast<int16_t>(info->voice);
  // The two digital modes end here: the device level is not read and the last_* levels stay
  // untouched.
  if (n->attrs.mode != CIR_VQE_AGC_MODE_ADAPTIVE_ANALOG) {
    cir_vqe_agc_analyze(n->agc, pcm);
    cir_vqe_agc_process(n->agc, pcm, echo, voice);
    cir_unit_send_frame(&m->unit, frame);
    return CIR_OK;
  }
  const uint32_t current = current_level(info->tx_resource_level);
  // The order matters: the gain control needs the device's present level before it analyses the
  // block, and its wanted level is read only after the block was processed.
  cir_vqe_agc_set_analog_level(n->agc, static_cast<int32_t>(current));
  cir_vqe_agc_analyze(n->agc, pcm);
  cir_vqe_agc_process(n->agc, pcm, echo, voice);
  const auto requested =
      static_cast<uint32_t>(cir_vqe_agc_get_capture_level(n->agc, n->decision, sizeof(n->decision)));
  // A change of either level is enough. If the request stays at 128 but the device moves from 128
  // to 90, the event goes out again with 128/255, about 0.502, which current_level turns back into
  // 128.
  if (requested != n->last_requested_level || current != n->last_current_level) {
    float r = static_cast<float>(requested) / 255.f + 0.00001f;
    if (r > 1.f) r = 1.f;
    if (r < 0.f) r = 0.f;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "[iagc] Request capture level changed from:%u to %u(%f), current_capture_level: from:%u to %u(%f). "
            "reason:%s",
            n->last_requested_level, requested, static_cast<double>(r), n->last_current_level, current,
            info->tx_resource_level, n->decision);
    const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, m};
    // Handlers run inside this call, before the frame is sent on and while the last_* fields still
    // hold the previous block's levels.
    cir_event_dispatch_sync_with_float_param(m->evtq, CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ, &src, r);
  }
  n->last_requested_level = requested;
  n->last_current_level = current;
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_agc_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_node_vqe_ctrl_two_probes(m, args, agc_of(m)->probes);
}

// A plain range test works because the four keys are consecutive, 0x2701 to 0x2704.
bool known(int32_t key) { return key >= CIR_VQE_KEY_AGC_TARGET_DB && key <= CIR_VQE_KEY_AGC_PAUSE_ANALOG; }

// Any key without its own case yields the pause field, so callers must pass the key through
// known() first.
int32_t* field(cir_node_agc_attrs_t* a, int32_t key) {
  switch (key) {
    case CIR_VQE_KEY_AGC_TARGET_DB:
      return &a->target_db;
    case CIR_VQE_KEY_AGC_GAIN_DB:
      return &a->gain_db;
    case CIR_VQE_KEY_AGC_MODE:
      return &a->mode;
    default:
      return &a->pause;
  }
}

bool in_range(int32_t key, int32_t value) {
  // The pause key matches none of the tests below and keeps the upper bound of 1.
  int32_t hi = 1;
  if (key == CIR_VQE_KEY_AGC_TARGET_DB) hi = 31;
  if (key == CIR_VQE_KEY_AGC_GAIN_DB) hi = 90;
  if (key == CIR_VQE_KEY_AGC_MODE) hi = 2;
  return cir_node_vqe_in_range_int(kTag, key, value, 0, hi);
}

// Reads the active copy, so a value written by set shows up only after an apply-all.
int32_t _node_agc_ctrl_on_get(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  auto* out = va_arg(*args, int32_t*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = *field(&agc_of(m)->attrs, key);
  return CIR_OK;
}

int32_t _node_agc_ctrl_on_set(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  // Checked before the write, so the pending copy holds only values in range and apply-all need
  // not test them again.
  if (!in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
  *field(&agc_of(m)->pending, key) = v;
  return CIR_OK;
}

int32_t _node_agc_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_agc_t* n = agc_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  if (!in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
  int32_t* active = field(&n->attrs, key);
  // The pause has its own adapter call, so it takes effect without sending mode, target and gain
  // again.
  if (key == CIR_VQE_KEY_AGC_PAUSE_ANALOG) {
    if (v != *active) {
      cir_vqe_agc_pause_analog(n->agc, v);
      OSM_LOG(OSM_LOG_INFO, kTag, "pause_adt_analog(0:unpause, 1:pause) has been changed from %d to %d", *active, v);
    }
    *active = v;
    n->pending.pause = v;
    return CIR_OK;
  }
  // Only the log depends on a change; the attributes are applied below even when the value is the
  // same. Writing both copies keeps a later apply-all from bringing back the old value.
  if (v != *active) {
    if (key == CIR_VQE_KEY_AGC_TARGET_DB)
      OSM_LOG(OSM_LOG_INFO, kTag, "target_db has been changed from %d to %d", *active, v);
    else if (key == CIR_VQE_KEY_AGC_GAIN_DB)
      OSM_LOG(OSM_LOG_INFO, kTag, "gain_db has been changed from %d to %d", *active, v);
    else
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Mode(0:AdaptiveAnalog, 1:AdaptiveDigital, 2:FixedDigital has been changed from %d to %d", *active, v);
  }
  *active = v;
  *field(&n->pending, key) = v;
  if (!apply_attrs(n)) {
    _node_agc_print_attr(n, "Failed to apply modified attr");
    return CIR_ERROR;
  }
  _node_agc_print_attr(n, "Attr had been applied by ctrl on modify param");
  return CIR_OK;
}

int32_t _node_agc_ctrl_on_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_agc_t* n = agc_of(m);
  if (!cir_node_vqe_apply_allowed(kTag, m)) return CIR_ERROR_INVALID_STATUS;
  // Takes the whole set at once, so several set calls, say mode 0 and then target 10, become
  // active together.
  n->attrs = n->pending;
  if (!apply_attrs(n)) {
    _node_agc_print_attr(n, "Failed to apply attr. On ctrl apply all");
    return CIR_ERROR;
  }
  _node_agc_print_attr(n, "On ctrl apply all");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_agc_ctrl_on_mediaprobe, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_agc_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _node_agc_ctrl_on_set, nullptr},
    {CIR_MOD_CTRL_GET, _node_agc_ctrl_on_get, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_agc_ctrl_on_modify, nullptr},
};

const cir_module_def_t kDef = {
    "agc",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_agc_init, _node_agc_open, nullptr, nullptr, _node_agc_close, _node_agc_uninit, nullptr, nullptr,
     _node_agc_reset, nullptr, _node_agc_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

// Does not send the frame on. The analysis only reads the samples, but above WB the frame is left
// band-split for whoever uses it next.
extern "C" int32_t cir_node_agc_process_ref(cir_module_t* node, cir_frame_t* frame) {
  if (!node) {
    OSM_LOG_ASSERT("node_agc is NULL");
    return CIR_ERROR;
  }
  cir_node_agc_t* n = agc_of(node);
  cir_node_vqe_check_queue(node);
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(node, n->probes[CIR_NODE_AGC_PROBE_REF], n->probe_filter[CIR_NODE_AGC_PROBE_REF], frame);
  band_form(n, n->ref_filter, frame, info);
  cir_vqe_agc_analyze_render(n->agc, reinterpret_cast<const float*>(cir_frame_get_payload(frame)));
  return CIR_OK;
}

bool cir_node_agc_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "agc", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_agc_t)), &kDef);
}

#include "media/nodes/cir_node_rbd.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_rbd_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "runtime/osm_log.h"
#include "runtime/osm_math_sthist.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.RBD";
constexpr int32_t kBinMs = 10;

cir_node_rbd_t* rbd_of(cir_module_t* m) { return reinterpret_cast<cir_node_rbd_t*>(m); }

osm_mvhist_t* make_wnd(cir_node_rbd_t* n) {
  return osm_mvhist_create(nullptr, "pkt-latency", static_cast<int32_t>(n->min_required_buff_delay_ms),
                           static_cast<int32_t>(n->max_required_buff_delay_ms), kBinMs, 1,
                           static_cast<int64_t>(n->wnd_life_ms) * OSM_NS_PER_MS);
}

bool _node_rbd_init(cir_module_t* m, const char*, void* arg) {
  cir_node_rbd_t* n = rbd_of(m);
  n->wnd_life_ms = 5000;
  n->init_wnd_time_ms = 5000;
  n->min_wnd_cnt = 5;
  n->init_rd_ms = 200;
  n->min_required_buff_delay_ms = 80;
  n->max_required_buff_delay_ms = 800;
  n->coverage_ratio = 1.0;
  if (arg) {
    const auto* in = static_cast<const cir_node_rbd_init_t*>(arg);
    if (in->max_required_buff_delay_ms < in->min_required_buff_delay_ms) {
      OSM_LOG(OSM_LOG_MIN, kTag,
              "Failed to init node_rbd. min_required_buff_delay_ms(%u) is bigger than "
              "max_max_required_buff_delay_ms(%u)",
              in->min_required_buff_delay_ms, in->max_required_buff_delay_ms);
      return false;
    }
    n->wnd_life_ms = in->wnd_life_ms;
    n->min_wnd_cnt = in->min_wnd_cnt;
    n->init_wnd_time_ms = in->init_wnd_time_ms;
    n->min_required_buff_delay_ms = in->min_required_buff_delay_ms;
    n->max_required_buff_delay_ms = in->max_required_buff_delay_ms;
  }
  if (n->init_rd_ms < n->min_required_buff_delay_ms) n->init_rd_ms = n->min_required_buff_delay_ms;
  if (n->init_rd_ms > n->max_required_buff_delay_ms) n->init_rd_ms = n->max_required_buff_delay_ms;
  n->last_required_delay = -1;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Initial Attributes\n Window life time(msec): %d\n Initial window's required time(msec): %d\n The minimum "
          "window's required count: %d\n Initial required delay(msec): %d\n The minimum required delay(msec): %d\n The "
          "maximum required delay(msec): %d\n Ratio for covering required delay: %f",
          n->wnd_life_ms, n->init_wnd_time_ms, n->min_wnd_cnt, n->init_rd_ms, n->min_required_buff_delay_ms,
          n->max_required_buff_delay_ms, n->coverage_ratio);
  return true;
}

bool _node_rbd_open(cir_module_t* m, void*) {
  cir_node_rbd_t* n = rbd_of(m);
  osm_mvhist_release(n->reqd_wnd);
  n->reqd_wnd = make_wnd(n);
  if (!n->reqd_wnd) {
    OSM_LOG(OSM_LOG_MIN, kTag, "reqd_wnd creation failure");
    return false;
  }
  return true;
}

bool _node_rbd_close(cir_module_t* m) {
  cir_node_rbd_t* n = rbd_of(m);
  osm_mvhist_release(n->reqd_wnd);
  n->reqd_wnd = nullptr;
  return true;
}

bool _node_rbd_reset(cir_module_t* m, bool) {
  cir_node_rbd_t* n = rbd_of(m);
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq))
    OSM_LOG(OSM_LOG_MIN, cir_module_get_name(m), "called difference workqueue");
  osm_mvhist_release(n->reqd_wnd);
  n->reqd_wnd = make_wnd(n);
  if (!n->reqd_wnd) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to reset. reqd_wnd creation failure");
    return false;
  }
  n->last_required_delay = -1;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset node_rbd complete. reqd_wnd has been reset.");
  return true;
}

int32_t _node_rbd_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_rbd_t* n = rbd_of(m);
  if (n->reqd_wnd) {
    const int64_t t = frame->desc.media_time;
    osm_mvhist_update(n->reqd_wnd, &t, static_cast<int32_t>(frame->desc.rtp_desc.media_xod_ms));
  }
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_rbd_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_rbd_t* n = rbd_of(m);
  const int32_t key = va_arg(*args, int32_t);
  if (key == CIR_NODE_RBD_KEY_INIT_RD_MS) {
    const uint32_t v = va_arg(*args, uint32_t);
    if (v < n->min_required_buff_delay_ms || v > n->max_required_buff_delay_ms) {
      OSM_LOG(OSM_LOG_MIN, kTag,
              "Failed to modify init_rd_ms(%d). out of range. init_rd_ms must be in the min(%u) ~ max(%u) range",
              static_cast<int32_t>(v), n->min_required_buff_delay_ms, n->max_required_buff_delay_ms);
      return CIR_ERROR_INVALID_VALUE;
    }
    if (v != n->init_rd_ms)
      OSM_LOG(OSM_LOG_INFO, kTag, "The initial required delay value is changed from %d(msec) to %d(msec)",
              static_cast<int32_t>(n->init_rd_ms), static_cast<int32_t>(v));
    n->init_rd_ms = v;
    return CIR_OK;
  }
  if (key == CIR_NODE_RBD_KEY_COVERAGE_RATIO) {
    const double v = va_arg(*args, double);
    if (!cir_node_vqe_in_range_double(kTag, key, v, 0.0, 1.0)) return CIR_ERROR_INVALID_VALUE;
    if (v != n->coverage_ratio)
      OSM_LOG(OSM_LOG_INFO, kTag, "The coverage ratio value is changed from %f to %f", n->coverage_ratio, v);
    n->coverage_ratio = v;
    return CIR_OK;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control. The control key(%d) does not supported", key);
  return CIR_ERROR_NOT_SUPPORTED;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MODIFY, _node_rbd_ctrl_on_modify, nullptr},
};

const cir_module_def_t kDef = {
    "reqd_buf_delay",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {_node_rbd_init, _node_rbd_open, nullptr, nullptr, _node_rbd_close, _node_rbd_close, nullptr, nullptr,
     _node_rbd_reset, nullptr, _node_rbd_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

uint32_t cir_node_rbd_get_required_delay(cir_module_t* node) {
  if (!node) {
    OSM_LOG_ASSERT("node is null");
    return 0;
  }
  cir_node_rbd_t* n = rbd_of(node);
  osm_mvwnd_t* wnd = osm_mvhist_get_wnd(n->reqd_wnd);
  if (osm_mvwnd_get_count(wnd) < n->min_wnd_cnt) {
    if (n->last_required_delay < 0) n->last_required_delay = static_cast<int32_t>(n->init_rd_ms);
    return static_cast<uint32_t>(n->last_required_delay);
  }
  osm_math_sthist_t* hist = osm_mvhist_get_hist(n->reqd_wnd);
  const int32_t idx = osm_math_sthist_get_percentile_bin(hist, n->coverage_ratio);
  if (idx < 0) {
    if (n->last_required_delay < 0) n->last_required_delay = static_cast<int32_t>(n->init_rd_ms);
    OSM_LOG(OSM_LOG_MIN, kTag, "Unexpected value hist_idx = %d. Use last_required_delay %d(msec)", idx,
            n->last_required_delay);
    return static_cast<uint32_t>(n->last_required_delay);
  }
  // The underflow bin's lower edge is the most negative value: its upper
  // edge then counts as 0 and the answer becomes the minimum.
  int64_t upper = static_cast<int64_t>(osm_math_sthist_get_bin_value(hist, idx)) + kBinMs;
  if (upper < 0) upper = 0;
  uint32_t d = static_cast<uint32_t>((upper / 20 + 1) * 20);
  if (osm_mvwnd_get_elapsed(wnd) < static_cast<int64_t>(n->init_wnd_time_ms) * OSM_NS_PER_MS && d < n->init_rd_ms)
    d = n->init_rd_ms;
  if (d < n->min_required_buff_delay_ms) d = n->min_required_buff_delay_ms;
  if (d > n->max_required_buff_delay_ms) d = n->max_required_buff_delay_ms;
  n->last_required_delay = static_cast<int32_t>(d);
  return d;
}

bool cir_node_reqd_buf_delay_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "reqd_buf_delay", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_rbd_t)), &kDef);
}

#include "media/transport/cir_rtp_net_analyze_rx.h"

#include "media/transport/cir_rtp_net_analyze_rx_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

const char kTag[] = "NET.ANLZ.RX";
constexpr int32_t kXodIncreaseMs = 800;
constexpr int32_t kXodMaxPoints = 5;
constexpr int64_t kWindowNs = 4000000000LL;

bool make_trackers(cir_rtp_net_analyze_rx_t* an) {
  an->xod_media = cir_xod_create(kXodIncreaseMs, kXodMaxPoints);
  if (!an->xod_media) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create xod(media)");
    return false;
  }
  an->xod_fec = cir_xod_create(kXodIncreaseMs, kXodMaxPoints);
  if (!an->xod_fec) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create xod(fec)");
    return false;
  }
  return true;
}

void release_trackers(cir_rtp_net_analyze_rx_t* an) {
  if (cir_xod_t* x = an->xod_media) {
    an->xod_media = nullptr;
    cir_xod_release(x);
  }
  if (cir_xod_t* x = an->xod_fec) {
    an->xod_fec = nullptr;
    cir_xod_release(x);
  }
}

uint32_t window_value(osm_list_t* n) {
  auto* e = static_cast<osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
  return static_cast<uint32_t>(e->u.val);
}

// Adds (rx, xod) to the 4 s window and follows it in the short-term statistic.
void wnd_update_xod(cir_rtp_net_analyze_rx_t* an, uint32_t xod, int64_t rx_ns) {
  if (!osm_mvwnd_val_update(an->wnd_xod, &rx_ns, xod, an->dropped)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to update mvwnd_xod, xod_ms=%u, time=%lld", xod, static_cast<long long>(rx_ns));
    return;
  }
  osm_math_stu32_t& st = an->short_term;
  if (st.count == 0 || xod < st.min) {
    st.min = xod;
    an->min_copies = 0;
  }
  if (st.count == 0 || xod > st.max) {
    st.max = xod;
    an->max_copies = 0;
  }
  an->min_copies += xod == st.min;
  an->max_copies += xod == st.max;
  st.count++;
  st.last = xod;
  bool recompute = false;
  osm_list_t* dh = osm_array_head(an->dropped);
  for (osm_list_t* n = dh->next; n != dh; n = n->next) {
    const auto v = static_cast<uint32_t>(static_cast<osm_array_elem_t*>(n->owner)->u.val);
    if (st.count > 0) st.count--;
    if (v == st.min && an->min_copies > 0 && --an->min_copies == 0) recompute = true;
    if (v == st.max && an->max_copies > 0 && --an->max_copies == 0) recompute = true;
  }
  if (recompute) {
    // An extreme left the window: count, minimum and maximum over what is left.
    uint32_t count = 0;
    st.min = xod;
    st.max = xod;
    uint32_t min_copies = 0;
    uint32_t max_copies = 0;
    osm_list_t* wh = osm_mvwnd_head(an->wnd_xod);
    for (osm_list_t* n = wh->next; n != wh; n = n->next) {
      const uint32_t v = window_value(n);
      if (v < st.min) {
        st.min = v;
        min_copies = 0;
      }
      if (v > st.max) {
        st.max = v;
        max_copies = 0;
      }
      min_copies += v == st.min;
      max_copies += v == st.max;
      ++count;
    }
    st.count = count;
    an->min_copies = min_copies;
    an->max_copies = max_copies;
  }
  osm_array_clear(an->dropped);
}

// The tracker of the packet's payload type; none without a clock rate
// (never initialised: there is no send time to judge) or for another type.
cir_xod_t* tracker_of(cir_rtp_net_analyze_rx_t* an, uint8_t pt) {
  if (an->clock_rate <= 0) return nullptr;
  if (pt == an->media_pt) return an->xod_media;
  if (pt == an->fec_pt) return an->xod_fec;
  return nullptr;
}

uint32_t send_ms(const cir_rtp_net_analyze_rx_t* an, const cir_frame_rtp_desc_t* rtp) {
  return static_cast<uint32_t>(rtp->xts * 1000 / an->clock_rate);
}

}  // namespace

void cir_rtp_net_analyze_rx_obj_release(void* p) {
  OSM_TRACF_BEGIN();
  auto* an = static_cast<cir_rtp_net_analyze_rx_t*>(p);
  release_trackers(an);
  if (osm_mvwnd_t* w = an->wnd_xod) {
    an->wnd_xod = nullptr;
    osm_mvwnd_release(w);
  }
  if (osm_array_t* a = an->dropped) {
    an->dropped = nullptr;
    osm_array_release(a);
  }
  osm_mem_release(an);
  OSM_TRACF_END();
}

cir_rtp_net_analyze_rx_t* cir_rtp_net_analyze_rx_create(void) {
  auto* an = static_cast<cir_rtp_net_analyze_rx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_rtp_net_analyze_rx_t)));
  if (!an) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to alloc rtp_net_analyze_rx");
    return nullptr;
  }
  osm_obj_init(an, "rtp_net_analyze_rx", cir_rtp_net_analyze_rx_obj_release, an);
  if (!make_trackers(an)) {
    cir_rtp_net_analyze_rx_release(an);
    return nullptr;
  }
  an->wnd_xod = osm_mvwnd_create(nullptr, "mvwnd.xod", kWindowNs);
  if (!an->wnd_xod) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create mvwnd of xod");
    cir_rtp_net_analyze_rx_release(an);
    return nullptr;
  }
  an->dropped = osm_array_create(nullptr);
  if (!an->dropped) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create array for xod");
    cir_rtp_net_analyze_rx_release(an);
    return nullptr;
  }
  return an;
}

void cir_rtp_net_analyze_rx_init(cir_rtp_net_analyze_rx_t* an, int32_t clock_rate, uint8_t media_pt, uint8_t fec_pt) {
  if (!an) {
    OSM_LOG_ASSERT("rtp_net_rx is invalid");
    return;
  }
  an->clock_rate = clock_rate;
  an->media_pt = media_pt;
  an->fec_pt = fec_pt;
}

bool cir_rtp_net_analyze_rx_reset(cir_rtp_net_analyze_rx_t* an) {
  if (!an) {
    OSM_LOG_ASSERT("rtp_net_rx is invalid");
    return false;
  }
  osm_mvwnd_clear(an->wnd_xod);
  osm_array_clear(an->dropped);
  an->short_term = osm_math_stu32_t{};
  an->min_copies = 0;
  an->max_copies = 0;
  release_trackers(an);
  return make_trackers(an);
}

uint32_t cir_rtp_net_analyze_rx_measure(cir_rtp_net_analyze_rx_t* an, const cir_frame_rtp_desc_t* rtp, int64_t rx_ns) {
  if (!an || !rtp) {
    OSM_LOG_ASSERT("rtp_net_rx is invalid");
    return 0;
  }
  cir_xod_t* tracker = tracker_of(an, rtp->pt);
  return tracker ? cir_xod_peek_pkt(tracker, rx_ns, send_ms(an, rtp)) : 0;
}

uint32_t cir_rtp_net_analyze_rx_update(cir_rtp_net_analyze_rx_t* an, cir_frame_rtp_desc_t* rtp, int64_t rx_ns) {
  if (!an || !rtp) {
    OSM_LOG_ASSERT("rtp_net_rx is invalid");
    return 0;
  }
  cir_xod_t* tracker = tracker_of(an, rtp->pt);
  uint32_t xod = 0;
  if (tracker) {
    xod = cir_xod_incoming_pkt(tracker, rx_ns, send_ms(an, rtp));
  } else if (rtp->pt != an->media_pt && rtp->pt != an->fec_pt) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Unknown payload type, pt=%u, xseq=%llu, xts=%llu", rtp->pt,
            static_cast<unsigned long long>(rtp->xseq), static_cast<unsigned long long>(rtp->xts));
  }
  rtp->media_xod_ms = xod;
  osm_math_stu32_update(&an->entire, xod);
  wnd_update_xod(an, xod, rx_ns);
  return xod;
}

void cir_rtp_net_analyze_rx_get_entire_xod_stat(cir_rtp_net_analyze_rx_t* an, osm_math_stu32_t* out) {
  if (!an || !out) {
    OSM_LOG_ASSERT("rtp_net_rx is invalid");
    return;
  }
  *out = an->entire;
}

void cir_rtp_net_analyze_rx_get_short_term_xod_stat(cir_rtp_net_analyze_rx_t* an, osm_math_stu32_t* out) {
  if (!an || !out) {
    OSM_LOG_ASSERT("rtp_net_rx is invalid");
    return;
  }
  *out = an->short_term;
}

bool cir_rtp_net_analyze_rx_retain(cir_rtp_net_analyze_rx_t* an) { return an && osm_obj_retain_default(an); }

void cir_rtp_net_analyze_rx_release(cir_rtp_net_analyze_rx_t* an) {
  if (an) osm_obj_release_default(an);
}

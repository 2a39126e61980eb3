// The rate controller's record and unit nodes (see mrl_rate_control.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/mediaset/mrl_rate_control.h"
#include "media/transport/cir_agent.h"
#include "runtime/osm_array.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_taskqueue.h"

// Distributions remembered for the overhead: more than a second of them at
// the transmitter's 200 ms pace.
#define MRL_RCTRL_DECLARED_RING 16

struct mrl_rate_control {
  osm_obj_t obj;                 // label given by the creator; destroy mrl_rate_control_obj_release
  osm_zone_t* zone;              // retained, or null
  osm_workqueue_t* wq;           // the call's work queue, retained, or null
  osm_taskqueue_t* taskq;        // "tq_ccfs"; both agents run on it
  mrl_config_t* config;          // retained, or null
  int32_t call_kind;             // 1 a 1:1 call, 2 a conference
  cir_agent_t* txer;             // "ccfs.txer", or null; fixed after creation
  cir_agent_t* rxer;             // "ccfs.rxer", or null; fixed after creation
  osm_evtq_t* txer_evtq;         // delegate event queues, delivering on wq
  osm_evtq_t* rxer_evtq;
  uint32_t txer_id;              // 0: no transmitter
  uint32_t rxer_id;              // 0: no receiver
  int32_t version;
  osm_ostr_t* stat_text;
  int64_t last_fb_time;          // monotonic ns of the last status; 0: none since start, reset or drain
  osm_wqtimer_t* mon_timer;      // the 200 ms monitor, or null
  uint32_t drain_trigger_ms;     // 0: no queue-drain detection
  bool qdrain_mode;
  std::atomic<bool> started;     // read by the packet entries on any thread
  int64_t start_time;            // monotonic ns
  uint32_t loss_start_delay_s;
  uint32_t rtt_period_s;         // 0: none
  uint32_t stored_fwd_bw_kbps;   // 0: none
  uint32_t latest_fwd_bw_kbps;
  uint32_t latest_rtt_ms;
  osm_array_t* units;            // unit nodes of the send units, in attach order
  mrl_rate_control_cb_t cb;
  uint32_t last_state;           // CCFS state of the previous status
  uint32_t tx_bps;               // bits of the last second
  uint32_t rx_bps;
  osm_mvwnd_t* tx_wnd;           // "wnd_bytes_txed"
  osm_mvwnd_t* rx_wnd;           // "wnd_bytes_rxed"
  osm_array_t* expired;          // samples that left a window
  std::atomic<uint32_t> tx_bytes;  // since the last window update
  std::atomic<uint32_t> rx_bytes;
  // The send units' media and redundancy as each distribution declared
  // them (a ring of the latest, oldest first from declared_head), and the
  // smoothed rate sent beyond them over the last second (resends,
  // protection above its declared share, packet headers); empty and 0
  // after start and reset.
  int64_t declared_at[MRL_RCTRL_DECLARED_RING];
  uint32_t declared_val[MRL_RCTRL_DECLARED_RING];
  uint32_t declared_head;
  uint32_t declared_n;
  uint32_t overhead_bps;
  uint32_t overhead_readings;  // readings taken into overhead_bps, up to its weight
  int64_t last_probe_ns;  // monotonic ns of the last status while probing
};

// One attached send unit; the active list holds the only reference.
typedef struct mrl_rctrl_unit_node {
  osm_obj_t obj;  // label = the unit's name cut to 15; destroy _release_unit_node
  osm_ostr_t* name;
  void* owner;    // retained
  mrl_rctrl_unit_iface_t iface;
} mrl_rctrl_unit_node_t;

void mrl_rate_control_obj_release(void* arg);
void mrl_rate_control_wnd_init(mrl_rate_control_t* rc);
void mrl_rate_control_wnd_update(mrl_rate_control_t* rc, int64_t now);

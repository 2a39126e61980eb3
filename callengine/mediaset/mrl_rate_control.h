// Rate control of a call (tag "mRATE_CTRL"). The controller owns the call's
// two CCFS agents of the media engine: the transmitter "ccfs.txer", which runs
// the delay-based congestion controller on the peer's feedback, and the
// receiver "ccfs.rxer", which produces feedback for the peer's transmitter.
// Around them it configures both agents at start, keeps the call's send units
// (send streams and the data transport) and shares each reported target rate
// among them (fixed units first, equal shares of the rest to dynamic units),
// starts and ends probing, hands the loss ratio on after a start delay, turns
// queue-drain mode on when the peer's feedback stops, feeds sent and received
// RTP packets to the agents, routes received SCP packets to the agent they
// are addressed to, and keeps the bit rates of the last second and a status
// text.
//
// Threads: the agents run on the controller's own task queue "tq_ccfs"; their
// events, the 200 ms monitor timer and every operation except the three
// packet entries run on the call's work queue given at creation. The packet
// entries (put_tx_rtp, put_rx_rtp, put_scp) may be called from any thread:
// they read only fields fixed at creation and the started flag, count bytes
// with one atomic add and hand the packet to an agent.
//
// Lifetime: the creator holds the first reference. A started controller is
// also held by its agents' event subscriptions and by the monitor timer:
// stop it before the last release.
#pragma once

#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_agent_ccfs.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_rate_control mrl_rate_control_t;

// Directions of a unit.
enum : int32_t {
  MRL_RCTRL_UNIT_DIR_SEND = 1,
  MRL_RCTRL_UNIT_DIR_RECV = 2,
};

// Capability bits answered by a unit's get_flags.
enum : uint32_t {
  MRL_RCTRL_UNIT_FLAG_DYNAMIC = 1u << 0,  // takes an equal share of what the fixed units leave
  MRL_RCTRL_UNIT_FLAG_PROBING = 1u << 1,  // takes part in probing
};

// The CCFS transmitter's states.
enum : uint32_t {
  MRL_RCTRL_CCFS_DEFAULT = 0,
  MRL_RCTRL_CCFS_COMPETING = 1,
  MRL_RCTRL_CCFS_PROBING = 2,
  MRL_RCTRL_CCFS_THROTTLED = 3,
};

// How a send or receive stream, or the data transport, presents itself. The
// name is copied at attach.
typedef struct mrl_rctrl_unit_desc {
  const char* name;
  int32_t dir;         // MRL_RCTRL_UNIT_DIR_*
  uint32_t srcid;      // media packets
  int32_t pt;          // the low 8 bits count
  uint32_t fec_srcid;  // FEC packets; 0 when absent
  int32_t fec_pt;
} mrl_rctrl_unit_desc_t;

// What a unit answers to set_bitrate; zero-filled before each call. Bit/s.
// The call streams' target-update record is this type.
typedef struct mrl_rctrl_unit_result {
  uint32_t media_bps;  // the media rate the unit will send
  uint32_t max_bps;    // the most the unit can send
  bool has_red;        // red_bps counts only when set
  uint32_t red_bps;    // redundancy such as FEC
} mrl_rctrl_unit_result_t;

// A unit's operations, each called on the call's work queue with the unit's
// owner (a runtime object, retained while attached); each may be null.
typedef struct mrl_rctrl_unit_iface {
  uint32_t (*get_flags)(void* owner);  // MRL_RCTRL_UNIT_FLAG_* bits; null: 0
  void (*set_loss_rate)(void* owner, double loss_ratio);
  void (*begin_probing)(void* owner, uint32_t probe_bps);
  void (*end_probing)(void* owner);
  // The returned value is the unit's own and is not read by the controller.
  uint32_t (*set_bitrate)(void* owner, uint32_t ccfs_state, uint32_t target_kbps, mrl_rctrl_unit_result_t* out);
} mrl_rctrl_unit_iface_t;

// The owner's callbacks, each called on the call's work queue with the
// controller first and `ctx` last; each may be null.
typedef struct mrl_rate_control_cb {
  // An agent asks to send an SCP packet to the peer (only while started).
  void (*on_send_scp)(mrl_rate_control_t* rc, cir_stat_t* scp, void* ctx);
  // The transmitter reported a status (only while started).
  void (*on_ccfs_status)(mrl_rate_control_t* rc, const cir_ccfs_status_t* status, void* ctx);
  // The transmitter measured a round-trip time.
  void (*on_rtt)(mrl_rate_control_t* rc, int32_t rtt_ms, void* ctx);
  // Queue-drain mode changed (true: on).
  void (*on_qdrain_mode)(mrl_rate_control_t* rc, bool on, void* ctx);
  void* ctx;
} mrl_rate_control_cb_t;

// The link values given at start.
typedef struct mrl_rate_control_link {
  int32_t init_kbps;
  int32_t max_kbps;
  double probing_ratio;
  int32_t max_probe_kbps;
} mrl_rate_control_link_t;

// Transport kinds of start.
enum : int32_t {
  MRL_RCTRL_TP_UDP = 1,
  MRL_RCTRL_TP_TCP = 2,
};

// A controller with agents for the non-zero ids, or null (assertion without a
// label or an engine instance). Zone, work queue and configuration may be
// null; those given are retained. call_kind: 1 a 1:1 call, 2 a conference.
mrl_rate_control_t* mrl_rate_control_create(const char* label, osm_zone_t* zone, osm_workqueue_t* wq,
                                            cir_inst_t* inst, uint32_t txer_id, uint32_t rxer_id,
                                            mrl_config_t* config, int32_t call_kind, int32_t version);
void mrl_rate_control_release(mrl_rate_control_t* rc);  // null is ignored
void mrl_rate_control_set_callbacks(mrl_rate_control_t* rc, const mrl_rate_control_cb_t* cb, void* ctx);
bool mrl_rate_control_is_rtt_enabled(mrl_rate_control_t* rc);

// Units: send units (direction 1) join the list the target is shared among;
// the source ids of every unit are registered with the agent of its
// direction. Attaching works before start.
void mrl_rate_control_attach_unit(mrl_rate_control_t* rc, void* owner, const mrl_rctrl_unit_desc_t* desc,
                                  const mrl_rctrl_unit_iface_t* iface);
void mrl_rate_control_detach_unit(mrl_rate_control_t* rc, void* owner, const mrl_rctrl_unit_desc_t* desc);

// Start configures and starts the agents (a started controller stops first);
// transport kind 2 is TCP. Reset tells both agents that the peer restarted.
void mrl_rate_control_start(mrl_rate_control_t* rc, int32_t fb_intv_ms, int32_t tp_kind,
                            const mrl_rate_control_link_t* link);
void mrl_rate_control_stop(mrl_rate_control_t* rc);
void mrl_rate_control_reset(mrl_rate_control_t* rc);

// Packets (any thread). put_scp is true when an agent took the packet (the
// parsed header's media-source id names it); the caller then gives the packet
// to nobody else.
void mrl_rate_control_put_tx_rtp(mrl_rate_control_t* rc, cir_frame_t* frame);
void mrl_rate_control_put_rx_rtp(mrl_rate_control_t* rc, cir_frame_t* frame);
bool mrl_rate_control_put_scp(mrl_rate_control_t* rc, const cir_rtp_pkt_info_t* info, const uint8_t* pkt,
                              uint32_t len);

// Shares the status's target among the units, hands on the loss ratio and
// starts or ends probing. The owner calls it from its on_ccfs_status.
void mrl_rate_control_update_ccfs_status(mrl_rate_control_t* rc, const cir_ccfs_status_t* status);
// Asks the transmitter for a statistics report; the status text follows it.
void mrl_rate_control_update_stat(mrl_rate_control_t* rc);
// The status text (borrowed, valid until the next report), or null.
const char* mrl_rate_control_get_stat_text(mrl_rate_control_t* rc);

// The call's rate controller (see mrl_rate_control.h): creation, the agents'
// start sequence with the transmitter's parameters from the configuration,
// stop and reset, the send units and their share of each reported target,
// probing and loss hand-over, queue-drain detection on the 200 ms monitor,
// the packet entries and the bit windows, and the status text.
//
// Everything below runs on the call's work queue except the three packet
// entries, which run on the media threads and touch only the started flag,
// the agents (fixed at creation) and the atomic byte counters.
#include "callengine/mediaset/mrl_rate_control.h"

#include <cstring>

#include "callengine/manager/mrl_config_list.h"
#include "callengine/mediaset/mrl_rate_control_int.h"
#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_ccfs.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "mRATE_CTRL";
constexpr char kOwner[] = "dflt-user";
constexpr char kSelf[] = "mrl-rctrl";
constexpr uint64_t kMonPeriodNs = 200 * OSM_NS_PER_MS;
// The windows keep samples up to this age: a sample holds the bits counted in
// the monitor period before it, so one taken exactly a second ago covers time
// before the last second and goes.
constexpr int64_t kWindowNs = OSM_NS_PER_S - 1;
constexpr uint64_t kAtMaxMarginBps = 20000;
// The "no value" mark of the probing loss-ratio maximum: the single-precision
// 999.9 widened to double.
constexpr double kLossMaxUnset = static_cast<double>(999.9f);

bool info_on() { return osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO; }

int64_t now_ns() { return osm_time_get_mono_ns(); }

// ---- agent controls ------------------------------------------------------------------------

void put_arg(osm_ova_t* ova, uint32_t v) { osm_ova_put<uint32_t>(ova, v); }
void put_arg(osm_ova_t* ova, int32_t v) { osm_ova_put<int32_t>(ova, v); }
void put_arg(osm_ova_t* ova, double v) { osm_ova_put<double>(ova, v); }

// One control of an agent; the arguments travel in a pack of the agent's own
// pool, released after the call. Without arguments no pack goes.
template <typename... Args>
int32_t agent_ctrl(cir_agent_t* agent, uint32_t code, const char* label, Args... args) {
  if (!agent) return CIR_ERROR;
  if constexpr (sizeof...(Args) == 0) {
    (void)label;
    return cir_agent_ctrl(agent, code, nullptr);
  } else {
    osm_ova_t* ova = osm_ova_create(cir_agent_get_ova_pool_z(agent), 1, label);
    if (!ova) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create ova for agent control 0x%x", code);
      return CIR_ERROR;
    }
    (put_arg(ova, args), ...);
    const int32_t r = cir_agent_ctrl(agent, code, ova);
    osm_ova_release(ova);
    return r;
  }
}

// ---- the transmitter's parameters -------------------------------------------------------------

// How a per-network key reaches the transmitter.
enum class Sent : uint8_t {
  kInteger,      // the 32-bit integer as it is
  kThousandths,  // value / 1000 as a double
  kNotRead,      // the controller does not read the key
  kLossMax,      // combined with the video FEC key at the end
};

struct CcfsKey {
  int32_t key;    // per-network configuration index
  uint32_t code;  // parameter key code of control 0x10003
  Sent sent;
};

// The per-network RCT_CCFS_* keys in the order they are applied.
constexpr CcfsKey kCcfsKeys[] = {
    {MRL_NCFG_RCT_CCFS_MIN_TAR_QDELAY_MS, 0x10006, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_MAX_TAR_QDELAY_MS, 0x10007, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_MIN_QINCR_DETC_MS, 0x10008, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_PROBING_TIME_MS, 0x10009, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_TAR_QDELAY_MS, 0x1000a, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_QINCR_DCMIN_DUR_MS, 0, Sent::kNotRead},
    {MRL_NCFG_RCT_CCFS_TRIG_COMP_QINCR_MS, 0x1000b, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_COMP_MAINTAIN_MS, 0x1000c, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_TRIG_ST_CO_QDFR_MX, 0x1000d, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_BR_FRAC_WNDTIME_MS, 0x1000e, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_QDELAY_WNDTIME_MS, 0x1000f, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_INIT_WAIT_PROBE_MS, 0x10010, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_PROB_QD_MX, 0x10011, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_PROB_BRFR_MN, 0x10012, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_PROB_QMRG_MX, 0x10013, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_TRIG_ST_PB_QDFR_MN, 0x10014, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_TRIG_ST_PB_BRFR_MX, 0x10015, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_COMP_TAR_BR_UPRATE, 0x10016, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_THRO_TAR_BR_RATE, 0x10017, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_COMP_BR_CT_IN_R, 0x10018, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_COMP_BR_CT_DE_R, 0x10019, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_FWD_BWD_ROOM, 0x1001a, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_FWD_BWD_EST_MA, 0x1001b, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_TRIG_THRO_QDFR_MN, 0x1001c, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_TRIG_THRO_BRFR_MX, 0x1001d, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_TRIG_COMP_QMRG_MX, 0x1001e, Sent::kInteger},  // sets the range minimum
    {MRL_NCFG_RCT_CCFS_TRIG_COMP_QD_MN, 0x1001f, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_LOSS_WND_TIME_MS, 0x10020, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_MIN_TRIG_TH_QINC_MS, 0x10021, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_RAPD_QINCR_DETC_QD, 0x10022, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_RAPD_QINCR_QD_MA_F, 0x10023, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_NORM_QINCR_QD_MA_F, 0x10024, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_TRIG_PR_LOSS_RT_MX, 0x10025, Sent::kLossMax},
    {MRL_NCFG_RCT_CCFS_EST_FWD_BW_ACC_F, 0x10026, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_EST_FWD_BW_FRAC_MN, 0x10027, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_CRS_TRAF_TAR_QD_MS, 0x10028, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_COMP_TAR_QD_MS, 0x10029, Sent::kInteger},
    {MRL_NCFG_RCT_CCFS_DFLT_EST_BW_IN_R, 0x1002a, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_DFLT_EST_BW_DE_R, 0x1002b, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_DFLT_BR_CT_IN_R, 0x1002c, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_DFLT_BR_CT_DE_R, 0x1002d, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_DFLT_QD_FR_LOW, 0x1002e, Sent::kThousandths},
    {MRL_NCFG_RCT_CCFS_DFLT_QD_FR_HI, 0x1002f, Sent::kThousandths},
};
static_assert(sizeof(kCcfsKeys) / sizeof(kCcfsKeys[0]) == 43, "every per-network RCT_CCFS_* key, in order");

constexpr uint32_t kParamInitBw = 0x10003;
constexpr uint32_t kParamMaxBw = 0x10002;
constexpr uint32_t kParamProbingRatio = 0x10005;
constexpr uint32_t kParamProbingMax = 0x10004;
constexpr uint32_t kParamLossMax = 0x10025;

void assign_param(mrl_rate_control_t* rc, uint32_t code, uint32_t value) {
  agent_ctrl(rc->txer, CIR_AGENT_CCFS_TXER_CTRL_ASSIGN_PARAM, "ccfs-param", code, value);
}

void assign_param(mrl_rate_control_t* rc, uint32_t code, double value) {
  agent_ctrl(rc->txer, CIR_AGENT_CCFS_TXER_CTRL_ASSIGN_PARAM, "ccfs-param", code, value);
}

// The probing loss-ratio maximum: the lower of the CCFS key and the loss at
// which video FEC switches on for the call kind; nothing when neither is set.
void assign_agent_param_trig_prob_loss_ratio_max(mrl_rate_control_t* rc) {
  int64_t v = 0;
  double ccfs = kLossMaxUnset;
  if (mrl_config_get_net_int_config(rc->config, MRL_NCFG_RCT_CCFS_TRIG_PR_LOSS_RT_MX, &v))
    ccfs = static_cast<double>(v) / 1000.0;
  double vfec = kLossMaxUnset;
  const int32_t fec_key = rc->call_kind == 1   ? MRL_NCFG_CALL_VTX_FEC_LOSSKR_TOON
                          : rc->call_kind == 2 ? MRL_NCFG_CNF_VTX_FEC_LOSSKR_TOON
                                               : -1;
  if (fec_key >= 0 && mrl_config_get_net_int_config(rc->config, fec_key, &v)) vfec = static_cast<double>(v) / 1000.0;
  if (ccfs == kLossMaxUnset && vfec == kLossMaxUnset) {
    OSM_LOG(OSM_LOG_INFO, kTag, "CCFS trig_pr_loss_rt_max value is not set, use by default");
    return;
  }
  const double value = ccfs < vfec ? ccfs : vfec;
  OSM_LOG(OSM_LOG_INFO, kTag, "CCFS trig_pr_loss_rt_max=%f (ccfs_cfg=%f, vfec_cfg=%f)", value, ccfs, vfec);
  assign_param(rc, kParamLossMax, value);
}

// The link values, every configured per-network key in order, then the
// probing loss-ratio maximum. Keys without a value send nothing.
void set_ccfs_txer_config(mrl_rate_control_t* rc, const mrl_rate_control_link_t* link) {
  assign_param(rc, kParamInitBw, static_cast<uint32_t>(link->init_kbps) * 1000u);
  assign_param(rc, kParamMaxBw, static_cast<uint32_t>(link->max_kbps) * 1000u);
  assign_param(rc, kParamProbingRatio, link->probing_ratio);
  assign_param(rc, kParamProbingMax, static_cast<uint32_t>(link->max_probe_kbps) * 1000u);
  for (const CcfsKey& k : kCcfsKeys) {
    if (k.sent == Sent::kNotRead || k.sent == Sent::kLossMax) continue;
    int64_t v = 0;
    if (!mrl_config_get_net_int_config(rc->config, k.key, &v)) continue;
    if (k.sent == Sent::kInteger)
      assign_param(rc, k.code, static_cast<uint32_t>(v));
    else
      assign_param(rc, k.code, static_cast<double>(v) / 1000.0);
  }
  assign_agent_param_trig_prob_loss_ratio_max(rc);
}

// ---- units -----------------------------------------------------------------------------------

void release_unit_node(void* arg) {
  auto* n = static_cast<mrl_rctrl_unit_node_t*>(arg);
  osm_obj_release(n->owner, kSelf, __FILE__, __LINE__);
  osm_ostr_release(n->name);
  osm_mem_release(n);
}

mrl_rctrl_unit_node_t* node_at(osm_array_elem_t* e) { return static_cast<mrl_rctrl_unit_node_t*>(e->u.obj); }

uint32_t flags_of(const mrl_rctrl_unit_node_t* n) { return n->iface.get_flags ? n->iface.get_flags(n->owner) : 0; }

bool is_dynamic(const mrl_rctrl_unit_node_t* n) { return (flags_of(n) & MRL_RCTRL_UNIT_FLAG_DYNAMIC) != 0; }

const char* node_name(const mrl_rctrl_unit_node_t* n) {
  const char* s = osm_ostr_get_str(n->name);
  return s ? s : "";
}

// While started with a transmitter: the first dynamic unit after a time
// without one restarts the transmitter from the stored forward bandwidth; the
// last one to go stores where the link stood.
void updated_active_unit(mrl_rate_control_t* rc) {
  if (!rc->started.load() || !rc->txer) return;
  bool dynamic = false;
  osm_array_for_each(rc->units, [&](osm_array_elem_t* e) { dynamic = dynamic || is_dynamic(node_at(e)); });
  if (dynamic && rc->stored_fwd_bw_kbps > 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Rate control will be restarted with the stored fwd bw, bw=%ukbps",
            rc->stored_fwd_bw_kbps);
    agent_ctrl(rc->txer, CIR_AGENT_CCFS_TXER_CTRL_RESTART, "ccfs-restart", rc->stored_fwd_bw_kbps);
    rc->stored_fwd_bw_kbps = 0;
  } else if (!dynamic && rc->stored_fwd_bw_kbps == 0) {
    rc->stored_fwd_bw_kbps = rc->latest_fwd_bw_kbps;
    OSM_LOG(OSM_LOG_INFO, kTag, "All TX unit (BR ctrl applying) is deactivated. latest_fwd_bw=%ukbps",
            rc->latest_fwd_bw_kbps);
  }
}

osm_array_elem_t* find_unit(mrl_rate_control_t* rc, void* owner) {
  return osm_array_find_if(rc->units, [owner](osm_array_elem_t* e) { return node_at(e)->owner == owner; });
}

void add_unit_into_active_list(mrl_rate_control_t* rc, void* owner, const mrl_rctrl_unit_desc_t* desc,
                               const mrl_rctrl_unit_iface_t* iface) {
  if (!owner || !desc || !iface) return;
  const char* name = desc->name ? desc->name : "";
  if (find_unit(rc, owner)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already attached unit [%s]", name);
    return;
  }
  auto* n = static_cast<mrl_rctrl_unit_node_t*>(osm_mem_calloc(rc->zone, 8, 1, sizeof(mrl_rctrl_unit_node_t)));
  if (n) n->name = osm_ostr_create_with_str(rc->zone, name);
  if (!n || !n->name) {
    osm_mem_release(n);
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach unit: create a unit node");
    return;
  }
  if (!osm_obj_retain(owner, kSelf, __FILE__, __LINE__)) {
    osm_ostr_release(n->name);
    osm_mem_release(n);
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to attach unit: retain target obj");
    return;
  }
  osm_obj_init(n, name, release_unit_node, n);
  n->owner = owner;
  n->iface = *iface;
  osm_array_obj_add(rc->units, n);
  osm_obj_release(n, kOwner, __FILE__, __LINE__);  // the list holds the only reference
  OSM_LOG(OSM_LOG_INFO, kTag, "unit[%s] added into active list", name);
  updated_active_unit(rc);
}

void remove_unit_from_active_list(mrl_rate_control_t* rc, void* owner, const char* name) {
  osm_array_elem_t* e = find_unit(rc, owner);
  if (!e) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Couldn't find unit to remove [%s]", name);
    return;
  }
  osm_array_elem_remove(rc->units, e);
  OSM_LOG(OSM_LOG_INFO, kTag, "unit[%s] removed from active list", name);
  updated_active_unit(rc);
}

// Registers (or unregisters) one pair of a unit with the agent of its direction.
void unit_info(mrl_rate_control_t* rc, bool add, int32_t dir, uint32_t srcid, int32_t pt) {
  const uint32_t pt8 = static_cast<uint32_t>(pt) & 0xffu;
  if (srcid == 0 || pt8 == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, add ? "Skip to add unit info, dir=%s, ssrc=%u, pt=%u"
                                    : "Skip to del unit info, dir=%s, ssrc=%u, pt=%u",
            cir_direction_to_str(static_cast<uint32_t>(dir)), srcid, pt8);
    return;
  }
  if (dir == MRL_RCTRL_UNIT_DIR_SEND && rc->txer) {
    agent_ctrl(rc->txer, add ? CIR_AGENT_CCFS_TXER_CTRL_REGISTER : CIR_AGENT_CCFS_TXER_CTRL_UNREGISTER,
               add ? "ccfs-asi-tx" : "ccfs-dsi-tx", srcid, pt8);
  } else if (dir == MRL_RCTRL_UNIT_DIR_RECV && rc->rxer) {
    agent_ctrl(rc->rxer, add ? CIR_AGENT_CCFS_RXER_CTRL_REGISTER : CIR_AGENT_CCFS_RXER_CTRL_UNREGISTER,
               add ? "ccfs-asi-rx" : "ccfs-dsi-rx", srcid, pt8);
  }
}

// ---- status update ---------------------------------------------------------------------------

// The counts and rates of one kind of unit (fixed or dynamic) at a status.
struct UnitSum {
  uint32_t units = 0;
  uint32_t red_units = 0;
  uint32_t max_units = 0;
  uint32_t probe_units = 0;
  uint64_t media_bps = 0;
  uint64_t red_bps = 0;
  uint64_t max_bps = 0;
};

uint32_t kbps(uint64_t bps) { return static_cast<uint32_t>(bps / 1000); }

void forget_declared(mrl_rate_control_t* rc) {
  rc->declared_head = 0;
  rc->declared_n = 0;
  rc->overhead_bps = 0;
  rc->overhead_readings = 0;
  rc->last_probe_ns = 0;
}

void note_declared(mrl_rate_control_t* rc, int64_t now, uint32_t bps) {
  const uint32_t at = (rc->declared_head + rc->declared_n) % MRL_RCTRL_DECLARED_RING;
  rc->declared_at[at] = now;
  rc->declared_val[at] = bps;
  if (rc->declared_n < MRL_RCTRL_DECLARED_RING)
    rc->declared_n++;
  else
    rc->declared_head = (rc->declared_head + 1) % MRL_RCTRL_DECLARED_RING;
}

// The declared rate over the sent window's second before now, each
// distribution's value holding until the next; false while the remembered
// distributions do not reach a whole second back.
bool declared_over_window(const mrl_rate_control_t* rc, int64_t now, uint64_t* bps) {
  if (rc->declared_n == 0 || rc->declared_at[rc->declared_head] > now - kWindowNs) return false;
  const int64_t from = now - kWindowNs;
  long double bits = 0;
  for (uint32_t k = 0; k < rc->declared_n; ++k) {
    const uint32_t i = (rc->declared_head + k) % MRL_RCTRL_DECLARED_RING;
    const int64_t start = std::max(rc->declared_at[i], from);
    const int64_t end = k + 1 < rc->declared_n ? rc->declared_at[(i + 1) % MRL_RCTRL_DECLARED_RING] : now;
    if (end > start) bits += static_cast<long double>(rc->declared_val[i]) * static_cast<long double>(end - start);
  }
  *bps = static_cast<uint64_t>(bits / static_cast<long double>(kWindowNs));
  return true;
}

// The sent rate of the last second beyond what the units declared over the
// same second, moved into the running figure by an eighth at each status
// (about one and a half seconds to follow a change). The figure feeds back:
// it lowers the video's share, and the encoder's output follows its new
// target only within a second or so, during which the excess looks larger.
// Followed by half at each status, that loop swung the figure from nothing
// to the whole of a narrow link within two seconds, and the video's share
// the other way; an eighth keeps it near its mean. Until it holds eight
// readings the figure is their plain mean, so that a call's first seconds
// (and the first after a reset) do not start from nothing and take the
// eighth's slow climb. Within a second of probing the window still holds
// the probe and is not read.
constexpr uint32_t kOverheadWeight = 8;

void update_overhead(mrl_rate_control_t* rc, int64_t now) {
  uint64_t declared = 0;
  if (now - rc->last_probe_ns < kWindowNs || !declared_over_window(rc, now, &declared)) return;
  const uint64_t excess = rc->tx_bps > declared ? rc->tx_bps - declared : 0;
  if (rc->overhead_readings < kOverheadWeight) rc->overhead_readings++;
  const uint64_t weight = rc->overhead_readings;
  rc->overhead_bps = static_cast<uint32_t>((rc->overhead_bps * (weight - 1) + excess) / weight);
}

void update_unit_bitrate(mrl_rctrl_unit_node_t* n, uint32_t state, uint32_t target_bps, UnitSum* sum,
                         osm_log_mmsg_t* msg) {
  mrl_rctrl_unit_result_t r{};
  if (n->iface.set_bitrate) n->iface.set_bitrate(n->owner, state, target_bps / 1000, &r);
  const uint32_t flags = flags_of(n);
  sum->units++;
  sum->media_bps += r.media_bps;
  sum->max_bps += r.max_bps;
  const uint32_t red = r.has_red ? r.red_bps : 0;
  if (r.has_red) {
    sum->red_units++;
    sum->red_bps += red;
  }
  const bool at_max = static_cast<uint64_t>(r.media_bps) + kAtMaxMarginBps >= r.max_bps;
  if (at_max) sum->max_units++;
  if (flags & MRL_RCTRL_UNIT_FLAG_PROBING) sum->probe_units++;
  if (msg)
    osm_log_msg_add(msg, "[%.5s..] media=%4ukbps + red=%4ukbps = %4ukbps / max=%4ukbps %s", node_name(n),
                    kbps(r.media_bps), kbps(red), kbps(static_cast<uint64_t>(r.media_bps) + red), kbps(r.max_bps),
                    at_max ? "(MAX)" : "");
}

template <typename Fn>
void for_each_probing_unit(mrl_rate_control_t* rc, Fn&& fn) {
  osm_array_for_each(rc->units, [&](osm_array_elem_t* e) {
    mrl_rctrl_unit_node_t* n = node_at(e);
    if (flags_of(n) & MRL_RCTRL_UNIT_FLAG_PROBING) fn(n);
  });
}

// Probing begins and ends only when the status changed the state. A target
// at or below the estimate leaves nothing to probe with.
void proc_update_probing_status(mrl_rate_control_t* rc, const cir_ccfs_status_t* st, uint32_t n,
                                bool last_probing, bool all_at_max) {
  if (!st->changed || n == 0) return;
  if (st->state == MRL_RCTRL_CCFS_PROBING) {
    const int32_t diff = static_cast<int32_t>(static_cast<int64_t>(st->target_bps) - st->est_bps);
    if (st->target_bps <= st->est_bps) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Not effective probe_bps(%d) tar_bps:%u, est_bps:%u", diff, st->target_bps,
              st->est_bps);
      return;
    }
    if (all_at_max) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Skip probing, probe_bps(%d) tar_bps:%u, est_bps:%u", diff, st->target_bps,
              st->est_bps);
      return;
    }
    const uint32_t per_unit = (st->target_bps - st->est_bps) / n;
    OSM_LOG(OSM_LOG_INFO, kTag, "Probing will begin from %u units, probe_bps(%d) tar_bps:%u, est_bps:%u", n, diff,
            st->target_bps, st->est_bps);
    for_each_probing_unit(rc, [&](mrl_rctrl_unit_node_t* u) {
      if (u->iface.begin_probing) u->iface.begin_probing(u->owner, per_unit);
    });
  } else if (last_probing) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Probing will end from %u units", n);
    for_each_probing_unit(rc, [&](mrl_rctrl_unit_node_t* u) {
      if (u->iface.end_probing) u->iface.end_probing(u->owner);
    });
  }
}

// ---- queue drain and the monitor ---------------------------------------------------------------

void update_queue_drain_mode(mrl_rate_control_t* rc, bool on) {
  if (rc->qdrain_mode == on) return;
  rc->qdrain_mode = on;
  OSM_LOG(OSM_LOG_INFO, kTag, "Updated tx queue drain mode: %s", on ? "on" : "off");
  if (rc->cb.on_qdrain_mode) rc->cb.on_qdrain_mode(rc, on, rc->cb.ctx);
}

void cancel_mon_timer(mrl_rate_control_t* rc) {
  osm_wqtimer_t* t = rc->mon_timer;
  if (!t) return;
  rc->mon_timer = nullptr;
  osm_wqtimer_cancel(t);
  osm_wqtimer_release(t);
}

void on_timer_update_mon(void* arg) {
  auto* rc = static_cast<mrl_rate_control_t*>(arg);
  // Cancelling the timer below may drop the timer's reference.
  OSM_OBJ_HOLD(hold, rc, kSelf);
  if (!hold) return;
  const int64_t now = now_ns();
  const int64_t silence_ms = (now - rc->last_fb_time) / OSM_NS_PER_MS;
  if (rc->mon_timer && rc->drain_trigger_ms > 0 && silence_ms > static_cast<int64_t>(rc->drain_trigger_ms)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Detected no fbm received, dur=%lld ms (over %u)", static_cast<long long>(silence_ms),
            rc->drain_trigger_ms);
    cancel_mon_timer(rc);
    rc->last_fb_time = 0;
    update_queue_drain_mode(rc, true);
  }
  mrl_rate_control_wnd_update(rc, now);
}

void timer_release_cb(void* arg) { osm_obj_release(arg, kSelf, __FILE__, __LINE__); }

void restart_mon_timer(mrl_rate_control_t* rc) {
  cancel_mon_timer(rc);
  if (!rc->wq || !osm_obj_retain(rc, kSelf, __FILE__, __LINE__)) return;
  rc->mon_timer =
      osm_wqtimer_run(rc->wq, on_timer_update_mon, kMonPeriodNs, kMonPeriodNs, nullptr, timer_release_cb, 0, rc);
  if (!rc->mon_timer) osm_obj_release(rc, kSelf, __FILE__, __LINE__);
}

void wnd_release(mrl_rate_control_t* rc) {
  osm_mvwnd_release(rc->tx_wnd);
  osm_mvwnd_release(rc->rx_wnd);
  osm_array_release(rc->expired);
  rc->tx_wnd = nullptr;
  rc->rx_wnd = nullptr;
  rc->expired = nullptr;
}

// Adds the bits counted since the last update to a window and takes out the
// samples older than a second.
void wnd_take(mrl_rate_control_t* rc, osm_mvwnd_t* wnd, std::atomic<uint32_t>* counter, uint32_t* bps, int64_t now) {
  if (!wnd || !rc->expired) return;
  const uint64_t bits = static_cast<uint64_t>(counter->exchange(0)) * 8;
  *bps += static_cast<uint32_t>(bits);
  osm_mvwnd_val_update(wnd, &now, static_cast<int64_t>(bits), rc->expired);
  osm_array_for_each(rc->expired, [&](osm_array_elem_t* e) {
    const auto old = static_cast<uint32_t>(e->u.val);
    *bps -= old <= *bps ? old : *bps;
  });
  osm_array_clear(rc->expired);
}

// ---- agent events ------------------------------------------------------------------------------

cir_stat_t* stat_of(const cir_event_t* ce) {
  return ce->param_type == CIR_EVENT_PARAM_DATA ? reinterpret_cast<cir_stat_t*>(ce->param.data) : nullptr;
}

void on_report_stat(mrl_rate_control_t* rc, const cir_stat_t* s) {
  if (!s || !s->data || s->size < 4) return;
  uint32_t kind = 0;
  memcpy(&kind, s->data, 4);
  if (kind != 1 || s->size < 4 + sizeof(cir_ccfs_stat_t)) return;
  cir_ccfs_stat_t st;
  memcpy(&st, static_cast<const uint8_t*>(s->data) + 4, sizeof(st));
  osm_ostr_format(rc->stat_text, "[(%.4s) up=%ukbps, dn=%ukbps, ls=%.2f%%, tar=%llu, est=%llu, qd=%u, rtt=%u %s",
                  st.status, rc->tx_bps / 1000, rc->rx_bps / 1000, static_cast<double>(st.loss_ratio) * 100.0,
                  static_cast<unsigned long long>(st.target_bps / 1000.0f),
                  static_cast<unsigned long long>(st.est_bps / 1000.0f), static_cast<uint32_t>(st.qdelay_ms),
                  rc->latest_rtt_ms, rc->qdrain_mode ? "[drain]" : "");
}

void on_ccfs_status(mrl_rate_control_t* rc, const cir_stat_t* s) {
  if (!s || !s->data || s->size < sizeof(cir_ccfs_status_t)) return;
  cir_ccfs_status_t st;
  memcpy(&st, s->data, sizeof(st));
  if (rc->started.load()) {
    if (rc->cb.on_ccfs_status) rc->cb.on_ccfs_status(rc, &st, rc->cb.ctx);
    if (rc->last_fb_time == 0 && rc->drain_trigger_ms > 0) restart_mon_timer(rc);
  }
  rc->last_fb_time = now_ns();
  rc->last_state = st.state;
  update_queue_drain_mode(rc, false);
}

void proc_agent_event(osm_evtq_event_t* e) {
  auto* rc = static_cast<mrl_rate_control_t*>(e->user_data);
  cir_event_t* ce = cir_event_from_evtq(e);
  if (!rc || !ce) return;
  switch (ce->id) {
    case CIR_EVENT_AGENT_REQUEST_SEND_SCP:
      if (rc->started.load() && rc->cb.on_send_scp && stat_of(ce)) rc->cb.on_send_scp(rc, stat_of(ce), rc->cb.ctx);
      break;
    case CIR_EVENT_AGENT_REPORT_STAT:
      on_report_stat(rc, stat_of(ce));
      break;
    case CIR_EVENT_AGENT_UPDATED_CCFS_STATUS:
      on_ccfs_status(rc, stat_of(ce));
      break;
    case CIR_EVENT_AGENT_UPDATED_RTT:
      rc->latest_rtt_ms = ce->param.u32;
      if (rc->cb.on_rtt) rc->cb.on_rtt(rc, static_cast<int32_t>(ce->param.u32), rc->cb.ctx);
      break;
    default:  // AGENT_START, AGENT_STOP
      break;
  }
}

constexpr uint32_t kTxerEvents[] = {CIR_EVENT_AGENT_CLASS, CIR_EVENT_AGENT_UPDATED_CCFS_STATUS,
                                    CIR_EVENT_AGENT_UPDATED_RTT};

// ---- creation ----------------------------------------------------------------------------------

cir_agent_t* make_agent(mrl_rate_control_t* rc, cir_inst_t* inst, const char* name, int32_t type, uint32_t id,
                        osm_evtq_t** evtq) {
  cir_agent_t* a = cir_create_agent_with_params(inst, name, type, id, rc->taskq, nullptr);
  if (!a) return nullptr;
  *evtq = osm_evtq_create_with_wq(rc->zone, rc->wq);
  return a;
}

}  // namespace

void mrl_rate_control_obj_release(void* arg) {
  auto* rc = static_cast<mrl_rate_control_t*>(arg);
  wnd_release(rc);
  cancel_mon_timer(rc);
  mrl_config_release(rc->config);
  osm_evtq_release(rc->txer_evtq);
  osm_evtq_release(rc->rxer_evtq);
  cir_agent_release(rc->txer);
  cir_agent_release(rc->rxer);
  osm_ostr_release(rc->stat_text);
  osm_array_release(rc->units);
  if (rc->wq) osm_workqueue_release(rc->wq);
  if (rc->taskq) osm_taskqueue_release(rc->taskq);
  osm_zone_t* zone = rc->zone;
  osm_mem_release(rc);
  if (zone) osm_obj_release(zone, kSelf, __FILE__, __LINE__);
}

mrl_rate_control_t* mrl_rate_control_create(const char* label, osm_zone_t* zone, osm_workqueue_t* wq,
                                            cir_inst_t* inst, uint32_t txer_id, uint32_t rxer_id,
                                            mrl_config_t* config, int32_t call_kind, int32_t version) {
  if (!label) {
    OSM_LOG_ASSERT("Invalid param: label");
    return nullptr;
  }
  if (!inst) {
    OSM_LOG_ASSERT("Invalid param: cir_inst");
    return nullptr;
  }
  auto* rc = static_cast<mrl_rate_control_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_rate_control_t)));
  if (!rc) return nullptr;
  osm_obj_init(rc, label, mrl_rate_control_obj_release, rc);
  // A retain that fails destroys what is built so far; each field is set
  // only once its reference is held.
  bool held = true;
  if (zone) {
    held = osm_obj_retain(zone, kSelf, __FILE__, __LINE__);
    if (held) rc->zone = zone;
  }
  if (held && wq) {
    held = osm_workqueue_retain(wq);
    if (held) rc->wq = wq;
  }
  if (held && config) {
    held = mrl_config_retain(config);
    if (held) rc->config = config;
  }
  if (!held) {
    osm_obj_release(rc, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  rc->taskq = cir_taskqueue_create(zone, "tq_ccfs", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
  if (!rc->taskq) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create a cir taskqueue");
    osm_obj_release(rc, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  rc->units = osm_array_create(zone);
  if (!rc->units) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create a array for tx units");
    osm_obj_release(rc, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  rc->cb = {};
  rc->stat_text = osm_ostr_create(zone);
  OSM_LOG(OSM_LOG_INFO, kTag, "Creating CCFS Rate controller, txer_id=%u, rxer_id=%u", txer_id, rxer_id);
  if (txer_id != 0) {
    rc->txer_id = txer_id;
    rc->txer = make_agent(rc, inst, "ccfs.txer", CIR_AGENT_TYPE_CCFS_TXER, txer_id, &rc->txer_evtq);
  }
  if (rxer_id != 0) {
    rc->rxer_id = rxer_id;
    rc->rxer = make_agent(rc, inst, "ccfs.rxer", CIR_AGENT_TYPE_CCFS_RXER, rxer_id, &rc->rxer_evtq);
  }
  rc->call_kind = call_kind;
  rc->version = version;
  int64_t period = 0;
  if (version >= 3 && mrl_config_get_int_config(config, MRL_CFG_RCT_RTT_PERIOD_SEC, &period) && period > 0)
    rc->rtt_period_s = static_cast<uint32_t>(period);
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed, ver=%u", static_cast<uint32_t>(version));
  return rc;
}

void mrl_rate_control_release(mrl_rate_control_t* rc) {
  if (rc) osm_obj_release(rc, kOwner, __FILE__, __LINE__);
}

void mrl_rate_control_set_callbacks(mrl_rate_control_t* rc, const mrl_rate_control_cb_t* cb, void* ctx) {
  if (!rc) return;
  rc->cb = cb ? *cb : mrl_rate_control_cb_t{};
  rc->cb.ctx = ctx;
}

bool mrl_rate_control_is_rtt_enabled(mrl_rate_control_t* rc) { return rc && rc->rtt_period_s > 0; }

void mrl_rate_control_attach_unit(mrl_rate_control_t* rc, void* owner, const mrl_rctrl_unit_desc_t* desc,
                                  const mrl_rctrl_unit_iface_t* iface) {
  if (!rc || !desc) return;
  if (desc->dir == MRL_RCTRL_UNIT_DIR_SEND) add_unit_into_active_list(rc, owner, desc, iface);
  unit_info(rc, true, desc->dir, desc->srcid, desc->pt);
  unit_info(rc, true, desc->dir, desc->fec_srcid, desc->fec_pt);
  OSM_LOG(OSM_LOG_INFO, kTag, "unit[%s] attached", desc->name ? desc->name : "");
}

void mrl_rate_control_detach_unit(mrl_rate_control_t* rc, void* owner, const mrl_rctrl_unit_desc_t* desc) {
  if (!rc || !desc) return;
  const char* name = desc->name ? desc->name : "";
  if (desc->dir == MRL_RCTRL_UNIT_DIR_SEND) remove_unit_from_active_list(rc, owner, name);
  unit_info(rc, false, desc->dir, desc->srcid, desc->pt);
  unit_info(rc, false, desc->dir, desc->fec_srcid, desc->fec_pt);
  OSM_LOG(OSM_LOG_INFO, kTag, "unit[%s] detached", name);
}

void mrl_rate_control_start(mrl_rate_control_t* rc, int32_t fb_intv_ms, int32_t tp_kind,
                            const mrl_rate_control_link_t* link) {
  if (!rc || !link) return;
  OSM_TRACF_BEGIN();
  if (rc->started.load()) mrl_rate_control_stop(rc);
  if (rc->rxer) {
    agent_ctrl(rc->rxer, CIR_AGENT_CCFS_CTRL_SET_PEER_ID, "ccfs-rx-peer", rc->rxer_id);
    agent_ctrl(rc->rxer, CIR_AGENT_CCFS_CTRL_SET_VERSION, "ccfs-rx-ver", rc->version);
    agent_ctrl(rc->rxer, CIR_AGENT_CCFS_RXER_CTRL_FB_INTV, "ccfs-rx-fbi", fb_intv_ms);
    cir_agent_set_delegate_evtqueue(rc->rxer, rc->rxer_evtq);
    cir_agent_subscribe_event(rc->rxer, CIR_EVENT_AGENT_CLASS, rc, proc_agent_event, rc);
    cir_agent_start(rc->rxer);
  }
  if (rc->txer) {
    agent_ctrl(rc->txer, CIR_AGENT_CCFS_CTRL_SET_PEER_ID, "ccfs-tx-peer", rc->txer_id);
    agent_ctrl(rc->txer, CIR_AGENT_CCFS_CTRL_SET_VERSION, "ccfs-tx-ver", rc->version);
    int64_t mode = 0;
    if (!mrl_config_get_int_config(rc->config, MRL_CFG_RCT_CCFS_TXER_OP_MODE, &mode))
      mode = tp_kind == MRL_RCTRL_TP_TCP ? 0 : 1;
    agent_ctrl(rc->txer, CIR_AGENT_CCFS_TXER_CTRL_OP_MODE, "ccfs-op-mode", static_cast<int32_t>(mode));
    if (rc->rtt_period_s > 0) agent_ctrl(rc->txer, CIR_AGENT_CCFS_TXER_CTRL_RTT_INTV, "ccfs-rtt", rc->rtt_period_s);
    set_ccfs_txer_config(rc, link);
    cir_agent_set_delegate_evtqueue(rc->txer, rc->txer_evtq);
    for (uint32_t id : kTxerEvents) cir_agent_subscribe_event(rc->txer, id, rc, proc_agent_event, rc);
    cir_agent_start(rc->txer);
  }
  int64_t v = 0;
  if (mrl_config_get_net_int_config(rc->config, MRL_NCFG_RCT_TRIG_TX_QDRAIN_DUR_MS, &v))
    rc->drain_trigger_ms = static_cast<uint32_t>(v);
  if (mrl_config_get_int_config(rc->config, MRL_CFG_RCT_START_APPLY_LOSSRT_SEC, &v))
    rc->loss_start_delay_s = static_cast<uint32_t>(v);
  rc->started.store(true);
  rc->latest_fwd_bw_kbps = static_cast<uint32_t>(link->init_kbps);
  rc->start_time = now_ns();
  rc->latest_rtt_ms = 0;
  rc->last_fb_time = 0;
  forget_declared(rc);
  mrl_rate_control_wnd_init(rc);
  OSM_TRACF_END();
}

void mrl_rate_control_stop(mrl_rate_control_t* rc) {
  if (!rc) return;
  OSM_TRACF_BEGIN();
  cancel_mon_timer(rc);
  if (rc->txer) {
    cir_agent_stop(rc->txer);
    for (uint32_t id : kTxerEvents) cir_agent_unsubscribe_event(rc->txer, id, rc, proc_agent_event);
    cir_agent_set_delegate_evtqueue(rc->txer, nullptr);
  }
  if (rc->rxer) {
    cir_agent_stop(rc->rxer);
    cir_agent_unsubscribe_event(rc->rxer, CIR_EVENT_AGENT_CLASS, rc, proc_agent_event);
    cir_agent_set_delegate_evtqueue(rc->rxer, nullptr);
  }
  rc->started.store(false);
  wnd_release(rc);
  OSM_TRACF_END();
}

void mrl_rate_control_reset(mrl_rate_control_t* rc) {
  if (!rc) return;
  OSM_TRACF_BEGIN();
  agent_ctrl(rc->txer, CIR_AGENT_CCFS_TXER_CTRL_REMOTE_RESTARTED, "ccfs-tx-rst");
  agent_ctrl(rc->rxer, CIR_AGENT_CCFS_RXER_CTRL_REMOTE_RESTARTED, "ccfs-rx-rst");
  cancel_mon_timer(rc);
  rc->last_fb_time = 0;
  forget_declared(rc);
  wnd_release(rc);
  mrl_rate_control_wnd_init(rc);
  OSM_TRACF_END();
}

void mrl_rate_control_put_tx_rtp(mrl_rate_control_t* rc, cir_frame_t* frame) {
  if (!rc || !frame || !rc->started.load(std::memory_order_acquire)) return;
  rc->tx_bytes.fetch_add(cir_frame_get_pkt_len(frame), std::memory_order_relaxed);
  if (rc->txer) cir_agent_on_media(rc->txer, frame);
}

void mrl_rate_control_put_rx_rtp(mrl_rate_control_t* rc, cir_frame_t* frame) {
  if (!rc || !frame || !rc->started.load(std::memory_order_acquire)) return;
  rc->rx_bytes.fetch_add(cir_frame_get_pkt_len(frame), std::memory_order_relaxed);
  if (rc->rxer) cir_agent_on_media(rc->rxer, frame);
}

bool mrl_rate_control_put_scp(mrl_rate_control_t* rc, const cir_rtp_pkt_info_t* info, const uint8_t* pkt,
                              uint32_t len) {
  if (!rc || !info || !pkt) return false;
  const uint32_t media_srcid = info->hdr.rtcp.mediasource_ssrc;
  cir_agent_t* to = nullptr;
  if (rc->txer && media_srcid == rc->txer_id)
    to = rc->txer;
  else if (rc->rxer && media_srcid == rc->rxer_id)
    to = rc->rxer;
  if (!to) return false;
  // Feedback for one of the agents is the rate control's, also before it
  // starts or after it stops: the peer's rate control may start first, and
  // its packets are for no stream. Only a started agent reads them.
  if (rc->started.load(std::memory_order_acquire)) cir_agent_on_scp(to, pkt, len);
  return true;
}

void mrl_rate_control_update_ccfs_status(mrl_rate_control_t* rc, const cir_ccfs_status_t* st) {
  if (!rc || !st) return;
  osm_log_mmsg_t msg_store{};
  osm_log_mmsg_t* msg = nullptr;
  if (info_on()) {
    msg = &msg_store;
    osm_log_msg_begin(msg, OSM_LOG_INFO, kTag);
  }
  uint8_t br_ctrl = 0;
  if (!mrl_config_get_net_bool_config(rc->config, MRL_NCFG_RCT_BITRATE_CTRL, &br_ctrl)) br_ctrl = 0;
  const bool apply_loss = (now_ns() - rc->start_time) / OSM_NS_PER_S >= static_cast<int64_t>(rc->loss_start_delay_s);
  const bool last_probing = rc->last_state == MRL_RCTRL_CCFS_PROBING;
  const bool probing = last_probing || st->state == MRL_RCTRL_CCFS_PROBING;
  const uint32_t link_bps = probing ? st->est_bps : st->target_bps;
  rc->latest_fwd_bw_kbps = link_bps / 1000;
  if (msg)
    osm_log_msg_add(msg, "Updated target send rate : %s target_link=%ukbps (estm=%ukbps, tar=%ukbps), loss=%0.2f%%",
                    probing ? "(PROBING)" : "", link_bps / 1000, st->est_bps / 1000, st->target_bps / 1000,
                    st->loss_ratio * 100.0);
  UnitSum fixed, dynamic;
  const int64_t now = now_ns();
  if (probing) rc->last_probe_ns = now;
  if (br_ctrl && !probing) update_overhead(rc, now);
  if (br_ctrl) {
    uint32_t dynamic_count = 0;
    osm_array_for_each(rc->units, [&](osm_array_elem_t* e) {
      mrl_rctrl_unit_node_t* n = node_at(e);
      if (is_dynamic(n))
        dynamic_count++;
      else
        update_unit_bitrate(n, st->state, link_bps, &fixed, msg);
    });
    if (dynamic_count > 0) {
      // What the units sent beyond their declared rates comes out of the
      // dynamic units' share too: the whole send rate stays within the
      // link target. Probing sends above the target on purpose and keeps
      // the shares of the link as they are.
      // At most half of what the fixed units leave goes to the overhead: the
      // dynamic units keep a share to send with while the figure settles.
      const uint64_t taken = fixed.media_bps + fixed.red_bps;
      const uint64_t left = link_bps > taken ? link_bps - taken : 0;
      const uint64_t over = probing ? 0 : std::min<uint64_t>(rc->overhead_bps, left / 2);
      const uint64_t remaining = left - over;
      const auto share = static_cast<uint32_t>(remaining / dynamic_count);
      osm_array_for_each(rc->units, [&](osm_array_elem_t* e) {
        mrl_rctrl_unit_node_t* n = node_at(e);
        if (is_dynamic(n)) update_unit_bitrate(n, st->state, share, &dynamic, msg);
      });
    } else if (rc->stored_fwd_bw_kbps == 0) {
      updated_active_unit(rc);
    }
  }
  if (apply_loss) {
    osm_array_for_each(rc->units, [&](osm_array_elem_t* e) {
      mrl_rctrl_unit_node_t* n = node_at(e);
      if (n->iface.set_loss_rate) n->iface.set_loss_rate(n->owner, st->loss_ratio);
    });
  }
  if (br_ctrl)
    note_declared(rc, now,
                  static_cast<uint32_t>(fixed.media_bps + fixed.red_bps + dynamic.media_bps + dynamic.red_bps));
  const bool all_at_max = fixed.max_units == fixed.units && dynamic.max_units == dynamic.units;
  if (br_ctrl)
    proc_update_probing_status(rc, st, fixed.probe_units + dynamic.probe_units, last_probing, all_at_max);
  if (msg) {
    const uint64_t media = fixed.media_bps + dynamic.media_bps;
    const uint64_t red = fixed.red_bps + dynamic.red_bps;
    osm_log_msg_add(msg, "[SUMMARY] media=%4ukbps + red=%4ukbps = %4ukbps / max=%4ukbps%s... (up=%ukbps, dn=%ukbps)",
                    kbps(media), kbps(red), kbps(media + red), kbps(fixed.max_bps + dynamic.max_bps),
                    all_at_max ? "(MAX)" : "", rc->tx_bps / 1000, rc->rx_bps / 1000);
    if (rc->overhead_bps > 0)
      osm_log_msg_add(msg, "[OVERHEAD] sent beyond the declared rates=%4ukbps, taken from the dynamic units",
                      kbps(rc->overhead_bps));
    osm_log_msg_end(msg, "--", "mrl_rate_control_update_ccfs_status", __LINE__);
  }
}

void mrl_rate_control_update_stat(mrl_rate_control_t* rc) {
  if (!rc || !rc->started.load() || !rc->txer) return;
  agent_ctrl(rc->txer, CIR_AGENT_CCFS_TXER_CTRL_GET_STAT, "ccfs-stat");
}

const char* mrl_rate_control_get_stat_text(mrl_rate_control_t* rc) {
  return rc ? osm_ostr_get_str(rc->stat_text) : nullptr;
}

void mrl_rate_control_wnd_init(mrl_rate_control_t* rc) {
  rc->tx_bps = 0;
  rc->rx_bps = 0;
  rc->tx_wnd = osm_mvwnd_create(rc->zone, "wnd_bytes_txed", kWindowNs);
  rc->rx_wnd = osm_mvwnd_create(rc->zone, "wnd_bytes_rxed", kWindowNs);
  rc->expired = osm_array_create(rc->zone);
  rc->tx_bytes.exchange(0);
  rc->rx_bytes.exchange(0);
}

void mrl_rate_control_wnd_update(mrl_rate_control_t* rc, int64_t now) {
  wnd_take(rc, rc->tx_wnd, &rc->tx_bytes, &rc->tx_bps, now);
  wnd_take(rc, rc->rx_wnd, &rc->rx_bytes, &rc->rx_bps, now);
}

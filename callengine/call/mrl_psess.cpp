#include "callengine/call/mrl_psess.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_psess_int.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_crypto.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_time.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess_ka.h"
#include "signalling/qrn_sess_tap.h"
#include "signalling/qrn_common.h"
#include "signalling/umbel/qrn_umbel.h"

struct mrl_psess {
  osm_obj_t obj;  // label = the given label
  char desc[128];
  void* data;
  osm_workqueue_t* wq;  // retained
  bool stopped;
  int32_t pending;
  qrn_sess_t* active;
  bool active_owned;  // the active session is held through this slot
  int32_t active_kind;
  uint8_t key[MRL_PSESS_KEY_MAX];
  uint64_t key_len;
  char user_id[512];
  mrl_user_proxy_t* main_proxy;       // retained
  mrl_user_proxy_t* backup_proxy;     // retained or null
  mrl_user_proxy_t* main_fallback;    // retained or null
  mrl_user_proxy_t* backup_fallback;  // retained or null
  bool via_fallback;
  int32_t tcp_delay;
  int32_t udp_delay;
  int32_t backup_wait;
  uint32_t ka_timeout_ms;
  uint32_t ka_limit;
  mrl_psess_switch_over_fn on_switch_over;
  qrn_sess_media_fn on_recv_media;
  mrl_psess_sess_init_fn on_sess_init;
  mrl_psess_unavailable_fn on_unavailable;
  mrl_psess_finalized_fn on_finalized;
  mrl_psess_activated_fn on_activated;
  mrl_psess_access_net_fn on_access_net_unavailable;
  mrl_psess_ka_timeout_fn on_ka_timeout;
  mrl_psess_ka_rsp_fn on_ka_rsp;
  mrl_stat_t* stats;  // retained or null
  mrl_psess_info_t conn_info;
  bool conn_info_handed;  // the connection record went to the statistics
  mrl_psess_conn_trial_t* trials[MRL_PSESS_TRIAL_SLOTS];  // owned; a slot is cleared when its trial ends
  mrl_psess_info_t* failures;  // one record per ended trial
  uint32_t failure_cnt;
  uint32_t failure_cap;
  uint32_t failures_handed;  // records already given to the statistics
  // Keep-alive of the active session.
  uint32_t ka_intv_ms;   // last interval given to start
  uint8_t p2p;           // last p2p flag given to start or mark
  bool ka_running;       // this proxy session holds a keep-alive user on the active session
  uint32_t ka_count;     // time-outs since the last response
  int32_t ka_last_fail;  // QRN_ERR_* of the last time-out; 0 after a response
  // Connection test towards the backup proxy.
  mrl_psess_test_trial_t* test_trial;  // owned or null
  bool test_concluded;
  // Health check of the main proxy.
  bool hc_enabled;
  int32_t hc_req_id;        // -1 when no request is outstanding
  qrn_sess_t* hc_sess;      // owned or null
  osm_wqtimer_t* hc_timer;  // pending retry; holds a reference to the proxy session
  mrl_psess_hc_fn hc_cb;
  void* hc_data;
};

namespace {

constexpr const char* kTag = "mCALL_SESS";

void release_proxy(mrl_user_proxy_t** slot) {
  if (*slot) mrl_user_proxy_release(*slot);
  *slot = nullptr;
}

// A retained reference to proxy, or null for none or a failed retain.
mrl_user_proxy_t* retain_proxy(mrl_user_proxy_t* proxy) {
  return proxy && mrl_user_proxy_retain(proxy) ? proxy : nullptr;
}

// Writes "address:udp-port" of a proxy, "null:0" for none.
void proxy_addr_str(mrl_user_proxy_t* proxy, char* buf, size_t size) {
  if (proxy)
    snprintf(buf, size, "%s:%d", proxy->address, proxy->udp_port);
  else
    snprintf(buf, size, "null:0");
}

void end_test_trial(mrl_psess_t* p);
void drop_hc_sess(mrl_psess_t* p);
void stop_active_keepalive(mrl_psess_t* p);
void cancel_hc_timer(mrl_psess_t* p);

void psess_destroy(void* arg) {
  auto* p = static_cast<mrl_psess_t*>(arg);
  stop_active_keepalive(p);
  end_test_trial(p);
  drop_hc_sess(p);
  release_proxy(&p->main_proxy);
  release_proxy(&p->backup_proxy);
  release_proxy(&p->main_fallback);
  release_proxy(&p->backup_fallback);
  if (p->stats) mrl_stat_release(p->stats);
  for (mrl_psess_conn_trial_t*& t : p->trials) {
    if (t) _mrl_psess_conn_trial_release(t);
    t = nullptr;
  }
  if (p->active && p->active_owned) _qrn_sess_release(p->active, "psess_destroy");
  osm_mem_release(p->failures);
  if (p->on_finalized) p->on_finalized(p->data, p);
  OSM_LOG(OSM_LOG_INFO, kTag, "csess is released [%s]", p->desc);
  osm_workqueue_release(p->wq);
  osm_mem_release(p);
}

// Destroy function of a trial, run by its last release.
void _on_release_conn_trial(void* arg) {
  auto* t = static_cast<mrl_psess_conn_trial_t*>(arg);
  mrl_user_proxy_release(t->proxy);
  if (t->fallback) mrl_user_proxy_release(t->fallback);
  if (t->sess) _qrn_sess_release(t->sess, "_on_release_conn_trial");
  osm_mem_release(t);
}

}  // namespace

namespace {

void write_desc(mrl_psess_t* p, const mrl_psess_param_t* param) {
  mrl_user_proxy_t* mp = param->main_proxy;
  snprintf(p->desc, sizeof(p->desc), "(%s,%p),%s:(udp:%d,tcp:%d)", param->label ? param->label : "",
           static_cast<void*>(p), mp->address, mp->udp_port, mp->tcp_port);
}

}  // namespace

mrl_psess_conn_trial_t* _mrl_psess_create_conn_trial(mrl_user_proxy_t* proxy, mrl_user_proxy_t* fallback,
                                                     int32_t tp_kind, bool backup) {
  if (!proxy || (tp_kind != MRL_PSESS_TP_UDP && tp_kind != MRL_PSESS_TP_TCP)) {
    OSM_LOG_ASSERT("invalid connection trial (proxy=%p, tp=%d)", static_cast<void*>(proxy), tp_kind);
    return nullptr;
  }
  auto* t = static_cast<mrl_psess_conn_trial_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_psess_conn_trial_t)));
  if (!t) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate connection trial");
    return nullptr;
  }
  if (!mrl_user_proxy_retain(proxy)) {
    osm_mem_release(t);
    return nullptr;
  }
  if (fallback && !mrl_user_proxy_retain(fallback)) {
    mrl_user_proxy_release(proxy);
    osm_mem_release(t);
    return nullptr;
  }
  t->tp_kind = tp_kind;
  t->proxy = proxy;
  t->fallback = fallback;
  t->backup = backup;
  osm_obj_init(t, "conn-trial", _on_release_conn_trial, t);
  return t;
}

void _mrl_psess_conn_trial_set_sess(mrl_psess_conn_trial_t* trial, qrn_sess_t* sess) {
  if (!trial) return;
  qrn_sess_t* old = trial->sess;
  trial->sess = sess;
  if (old && old != sess) _qrn_sess_release(old, "_mrl_psess_conn_trial_set_sess");
}

bool _mrl_psess_conn_trial_retain(mrl_psess_conn_trial_t* trial) {
  return trial && osm_obj_retain(trial, "conn-trial", __FILE__, __LINE__);
}

void _mrl_psess_conn_trial_release(mrl_psess_conn_trial_t* trial) {
  if (trial) osm_obj_release(trial, "conn-trial", __FILE__, __LINE__);
}

mrl_psess_t* mrl_psess_create(const mrl_psess_param_t* param) {
  if (!param || !param->wq || !param->main_proxy) {
    OSM_LOG_ASSERT("invalid psess creation record");
    return nullptr;
  }
  if (!osm_workqueue_retain(param->wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create psess, workqueue(%p) retain failed", static_cast<void*>(param->wq));
    return nullptr;
  }
  auto* p = static_cast<mrl_psess_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_psess_t)));
  if (!p) {
    osm_workqueue_release(param->wq);
    return nullptr;
  }
  write_desc(p, param);
  osm_obj_init(p, p->desc, psess_destroy, p);  // label: the description's start
  p->wq = param->wq;
  p->hc_req_id = -1;
  if (!_mrl_psess_apply_param(p, param)) {
    mrl_psess_release(p);
    return nullptr;
  }
  return p;
}

void mrl_psess_stop(mrl_psess_t* psess) {
  if (!psess) return;
  psess->stopped = true;
  psess->on_switch_over = nullptr;
  psess->on_unavailable = nullptr;
  psess->on_sess_init = nullptr;
  psess->on_recv_media = nullptr;
  if (psess->active) {
    // A session set without being held (the owner's tests) is not read.
    const qrn_sess_stat_t* st = psess->active_owned ? qrn_sess_get_statistics(psess->active) : nullptr;
    if (st) {
      psess->conn_info.sent_sig_pkts += st->quarn_tx_pkts;
      psess->conn_info.sent_media_pkts += st->media_tx_pkts;
    }
    stop_active_keepalive(psess);
    qrn_sess_t* a = psess->active;
    psess->active = nullptr;
    if (psess->active_owned) _qrn_sess_release(a, "mrl_psess_stop");
    psess->active_owned = false;
    // The record goes once, also when the proxy session is stopped again.
    if (psess->stats && !psess->conn_info_handed) mrl_stat_add_psess_info(psess->stats, &psess->conn_info);
    psess->conn_info_handed = true;
  } else {
    // No keep-alive runs on a trial's session: nothing to stop there.
    for (mrl_psess_conn_trial_t*& t : psess->trials) {
      if (t) _mrl_psess_conn_trial_release(t);
      t = nullptr;
    }
    psess->pending = 0;
    if (psess->stats)
      for (uint32_t i = psess->failures_handed; i < psess->failure_cnt; ++i)
        mrl_stat_add_psess_failed_info(psess->stats, &psess->failures[i]);
    psess->failures_handed = psess->failure_cnt;
  }
  // The connection test ends; a test task still waiting finds it concluded.
  psess->test_concluded = true;
  end_test_trial(psess);
  // The health check ends with its session: after the stop its result would
  // only be logged, and the session holds a reference to the proxy session.
  psess->hc_enabled = false;
  psess->hc_cb = nullptr;
  psess->hc_data = nullptr;
  cancel_hc_timer(psess);
  drop_hc_sess(psess);
  OSM_LOG(OSM_LOG_INFO, kTag, "psess stopped[%s]", psess->desc);
}

bool mrl_psess_is_stopped(mrl_psess_t* psess) { return psess && psess->stopped; }

void mrl_psess_release(mrl_psess_t* psess) { osm_obj_release(psess, "psess", __FILE__, __LINE__); }

namespace {

const char* tp_name(int32_t kind) { return kind == MRL_PSESS_TP_TCP ? "tcp" : "udp"; }

int32_t find_trial(mrl_psess_t* p, qrn_sess_t* sess) {
  for (int32_t i = 0; i < MRL_PSESS_TRIAL_SLOTS; ++i)
    if (p->trials[i] && p->trials[i]->sess == sess) return i;
  return -1;
}

// Describes a session of this proxy session into rec.
void fill_info(mrl_psess_t* p, qrn_sess_t* sess, mrl_psess_info_t* rec) {
  qrn_addr_t* local = qrn_sess_get_local(sess);
  qrn_addr_t* remote = qrn_sess_get_remote(sess);
  const char* la = local ? qrn_addr_get_address(local) : nullptr;
  // The session is bound to the "any" address: the record names the host's
  // own source address of the family chosen as at the session's creation.
  const int family = osm_sockaddr_select_family(la && strchr(la, ':') ? AF_INET6 : AF_INET);
  osm_sockaddr_t own{};
  if (family && osm_sockaddr_get_local(family, &own)) {
    osm_sockaddr_ip_to_str(&own, rec->local_addr, sizeof(rec->local_addr));
    rec->local_af = family;
  }
  const qrn_port_list_t* lp = local ? qrn_addr_get_port(local) : nullptr;
  rec->local_port = lp && lp->count ? lp->entry[0].first : 0;
  const char* ra = remote ? qrn_addr_get_address(remote) : nullptr;
  snprintf(rec->server_addr, sizeof(rec->server_addr), "%s", ra ? ra : "");
  const qrn_port_list_t* rp = remote ? qrn_addr_get_port(remote) : nullptr;
  rec->server_port = rp && rp->count ? rp->entry[0].first : 0;
  rec->tp_kind = static_cast<int32_t>(qrn_sess_get_transport_kind(sess));
  rec->connected_ns = mrl_man_get_elapsed_since_init();
  rec->net_type = mrl_net_type_str(mrl_man_get_access_net_type());
  // The connection record keeps its own name (copying it onto itself would
  // overlap).
  if (rec != &p->conn_info) snprintf(rec->name, sizeof(rec->name), "%s", p->conn_info.name);
}

// Ends the trial of sess: its failure record is kept for the statistics,
// the pending count is lowered and the slot cleared.
void drop_conn_trial(mrl_psess_t* p, qrn_sess_t* sess, int32_t slot) {
  if (slot < 0 && sess) slot = find_trial(p, sess);
  // A session without a trial (its trial ended before, or the winner took
  // them all) is no failed attempt: it gets no record.
  if (slot < 0) return;
  if (sess) {
    if (p->failure_cnt == p->failure_cap) {
      const uint32_t cap = p->failure_cap ? 2 * p->failure_cap : 4;
      void* grown = p->failures;
      const bool ok = grown ? osm_mem_realloc(&grown, cap * sizeof(mrl_psess_info_t))
                            : (grown = osm_mem_calloc(nullptr, 8, cap, sizeof(mrl_psess_info_t))) != nullptr;
      if (ok) {
        p->failures = static_cast<mrl_psess_info_t*>(grown);
        p->failure_cap = cap;
      }
    }
    if (p->failure_cnt < p->failure_cap) {
      mrl_psess_info_t* rec = &p->failures[p->failure_cnt++];
      memset(rec, 0, sizeof(*rec));
      // The filled connected time is the time the trial failed, which the
      // statistics report for it.
      fill_info(p, sess, rec);
      rec->created_ns = p->conn_info.created_ns;
    }
  }
  p->pending--;
  _mrl_psess_conn_trial_release(p->trials[slot]);
  p->trials[slot] = nullptr;
}

// Retries a trial once on its fallback proxy with the same transport. False
// when there is no fallback left; the trial then ends through its caller.
bool try_fallback(mrl_psess_t* p, mrl_psess_conn_trial_t* t) {
  if (!t->fallback || t->fallback_used) return false;
  t->fallback_used = true;
  qrn_sess_t* s = _mrl_psess_create_sess(p, t->fallback, t->tp_kind);
  char addr[600];
  snprintf(addr, sizeof(addr), "%s:%d", t->fallback->address, t->fallback->udp_port);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create sess for fallback proxy (%s) psess=%s", addr, p->desc);
    return false;
  }
  // The session that failed is dropped; a failed creation above leaves it in
  // the trial so that its caller records it.
  _mrl_psess_conn_trial_set_sess(t, s);
  OSM_LOG(OSM_LOG_INFO, kTag, "trying connection to the fallback proxy (%s) psess=%s", addr, p->desc);
  return true;
}

struct UnavailTask {
  mrl_psess_t* psess;
  uint32_t code;
  const char* reason;
};

void task_report_unavailable(void* arg) {
  auto* u = static_cast<UnavailTask*>(arg);
  mrl_psess_t* p = u->psess;
  if (p->on_unavailable) p->on_unavailable(p->data, p, u->code, u->reason);
  mrl_psess_release(p);
  osm_mem_release(u);
}

// Posts the unavailable callback on the queue (the session handler that
// found the failure is still running).
void post_unavailable(mrl_psess_t* p, uint32_t code, const char* reason) {
  auto* u = static_cast<UnavailTask*>(osm_mem_calloc(nullptr, 8, 1, sizeof(UnavailTask)));
  if (!u) return;
  if (!osm_obj_retain(p, "psess-unavail", __FILE__, __LINE__)) {
    osm_mem_release(u);
    return;
  }
  *u = {p, code, reason};
  osm_workqueue_async(p->wq, task_report_unavailable, u);
}

void make_active(mrl_psess_t* p, qrn_sess_t* sess) {
  if (!_qrn_sess_retain(sess, "make_active")) return;
  p->active = sess;
  p->active_owned = true;
  p->active_kind = static_cast<int32_t>(qrn_sess_get_transport_kind(sess));
  bool backup = false;
  // Every running trial ends; trials scheduled but not yet run stay counted
  // (their task finds the active session and does nothing).
  for (mrl_psess_conn_trial_t*& t : p->trials) {
    if (!t) continue;
    if (t->sess == sess) {
      p->via_fallback = t->fallback_used;
      backup = t->backup;
    }
    _mrl_psess_conn_trial_release(t);
    t = nullptr;
    p->pending--;
  }
  fill_info(p, sess, &p->conn_info);
  if (backup) {
    std::swap(p->main_proxy, p->backup_proxy);
    if (p->main_fallback) std::swap(p->main_fallback, p->backup_fallback);
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] switch backup proxy to main", p->desc);
  }
  if (p->on_activated) p->on_activated(p->data, p, backup ? 1 : 0, p->via_fallback ? 1 : 0);
}

}  // namespace

extern "C" qrn_sess_t* mrl_psess_get_active(mrl_psess_t* psess) {
  if (!psess) {
    OSM_LOG_ASSERT("psess get active fail");
    return nullptr;
  }
  return psess->active;
}

int32_t mrl_psess_get_conn_try_cnt(mrl_psess_t* psess) {
  if (!psess) {
    OSM_LOG_ASSERT("psess get conn try cnt fail");
    return 0;
  }
  return psess->pending;
}

const char* mrl_psess_get_desc(mrl_psess_t* psess) {
  if (!psess) {
    OSM_LOG_ASSERT("psess get-desc fail");
    return "(null)";
  }
  return psess->desc;
}

extern "C" int32_t mrl_psess_get_kind(mrl_psess_t* psess) {
  if (!psess) {
    OSM_LOG_ASSERT("psess get kind fail");
    return 0;
  }
  if (!psess->active) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "psess[%s] has no active sess, cannot give transport kind", psess->desc);
    return 0;
  }
  return psess->active_kind;
}

void mrl_psess_update_backup_proxy(mrl_psess_t* psess, mrl_user_proxy_t* backup, mrl_user_proxy_t* backup_fallback) {
  if (!psess) {
    OSM_LOG_ASSERT("psess update backup proxy fail");
    return;
  }
  char before[600];
  char after[600];
  mrl_user_proxy_t* nb = retain_proxy(backup);
  proxy_addr_str(psess->backup_proxy, before, sizeof(before));
  proxy_addr_str(nb, after, sizeof(after));
  OSM_LOG(OSM_LOG_INFO, kTag, "sess[%s] update current backup proxy[%s ==> %s]", psess->desc, before, after);
  release_proxy(&psess->backup_proxy);
  psess->backup_proxy = nb;
  mrl_user_proxy_t* nf = retain_proxy(backup_fallback);
  proxy_addr_str(psess->backup_fallback, before, sizeof(before));
  proxy_addr_str(nf, after, sizeof(after));
  OSM_LOG(OSM_LOG_INFO, kTag, "sess[%s] update current fallback backup proxy[%s ==> %s]", psess->desc, before, after);
  release_proxy(&psess->backup_fallback);
  psess->backup_fallback = nf;
}

bool _mrl_psess_apply_param(mrl_psess_t* psess, const mrl_psess_param_t* param) {
  if (!psess || !param || !param->main_proxy) {
    OSM_LOG_ASSERT("invalid psess creation record");
    return false;
  }
  mrl_user_proxy_t* mp = param->main_proxy;
  write_desc(psess, param);
  if (param->svr_pub_key && *param->svr_pub_key) {
    // Key material is logged by its length only.
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] using session public key (%zu characters)", psess->desc,
            strlen(param->svr_pub_key));
    if (!_mrl_psess_decode_key(param->svr_pub_key, psess->key, sizeof(psess->key), &psess->key_len)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "psess[%s] cannot created. public key decode failure", psess->desc);
      psess->key_len = 0;
      return false;
    }
  }
  psess->main_proxy = retain_proxy(mp);
  if (!psess->main_proxy) return false;
  psess->backup_proxy = retain_proxy(param->backup_proxy);
  psess->main_fallback = retain_proxy(param->main_fallback);
  psess->backup_fallback = retain_proxy(param->backup_fallback);
  const char* uid = param->user ? mrl_user_get_userid(param->user) : nullptr;
  snprintf(psess->user_id, sizeof(psess->user_id), "%s", uid ? uid : "");
  psess->data = param->data;
  psess->on_switch_over = param->on_switch_over;
  psess->on_recv_media = param->on_recv_media;
  psess->on_sess_init = param->on_sess_init;
  psess->on_unavailable = param->on_unavailable;
  psess->on_finalized = param->on_finalized;
  psess->on_activated = param->on_activated;
  psess->on_access_net_unavailable = param->on_access_net_unavailable;
  psess->on_ka_timeout = param->on_ka_timeout;
  psess->on_ka_rsp = param->on_ka_rsp;
  psess->ka_timeout_ms = param->ka_timeout_ms;
  psess->ka_limit = param->ka_timeout_limit;
  psess->udp_delay = _mrl_psess_cap_delay(param->udp_delay_ms);
  psess->tcp_delay = _mrl_psess_cap_delay(param->tcp_delay_ms);
  psess->backup_wait = _mrl_psess_cap_delay(param->backup_wait_ms);
  if (param->stats && mrl_stat_retain(param->stats)) psess->stats = param->stats;
  snprintf(psess->conn_info.name, sizeof(psess->conn_info.name), "%s", param->name ? param->name : "");
  psess->conn_info.created_ns = mrl_man_get_elapsed_since_init();
  OSM_LOG(OSM_LOG_INFO, kTag,
          "quarn session is created. name=%s  tcp_delay=%dmsec  udp_delay=%dmsec  secondary_wait=%dmsec",
          psess->conn_info.name, psess->tcp_delay, psess->udp_delay, psess->backup_wait);
  return true;
}

mrl_user_proxy_t* _mrl_psess_get_proxy(mrl_psess_t* psess, bool backup, bool fallback) {
  if (!psess) return nullptr;
  if (backup) return fallback ? psess->backup_fallback : psess->backup_proxy;
  return fallback ? psess->main_fallback : psess->main_proxy;
}

int32_t _mrl_psess_get_delay(mrl_psess_t* psess, int32_t tp_kind) {
  if (!psess) return -1;
  return tp_kind == MRL_PSESS_TP_UDP ? psess->udp_delay : psess->tcp_delay;
}

int32_t _mrl_psess_get_backup_wait(mrl_psess_t* psess) { return psess ? psess->backup_wait : -1; }

uint64_t _mrl_psess_get_key(mrl_psess_t* psess, const uint8_t** key) {
  if (key) *key = psess ? psess->key : nullptr;
  return psess ? psess->key_len : 0;
}

int32_t _mrl_psess_plan_trials(int32_t udp_delay_ms, int32_t tcp_delay_ms, int32_t backup_wait_ms, bool has_backup,
                               mrl_psess_trial_plan_t out[MRL_PSESS_PLAN_MAX]) {
  const int32_t udp = _mrl_psess_cap_delay(udp_delay_ms);
  const int32_t tcp = _mrl_psess_cap_delay(tcp_delay_ms);
  const int32_t wait = _mrl_psess_cap_delay(backup_wait_ms);
  int32_t n = 0;
  if (udp >= 0) out[n++] = {udp, MRL_PSESS_TP_UDP, false};
  if (tcp >= 0) out[n++] = {tcp, MRL_PSESS_TP_TCP, false};
  if (wait > 0 && has_backup) {
    if (udp >= 0) out[n++] = {udp + wait, MRL_PSESS_TP_UDP, true};
    if (tcp >= 0) out[n++] = {tcp + wait, MRL_PSESS_TP_TCP, true};
  }
  return n;
}

namespace {

void on_sess_finalized(qrn_sess_t* sess, void* data) {
  auto* p = static_cast<mrl_psess_t*>(data);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "session is finalized. sess[%s] csess[%s]", d, p->desc);
  mrl_psess_release(p);
}

void on_sess_state_cb(qrn_sess_t* sess, uint32_t state, void* user) { _mrl_psess_on_sess_state(sess, state, user); }

// Copies an address text without the brackets an IPv6 proxy address keeps.
void strip_brackets(const char* in, char* out, size_t size) {
  size_t n = strlen(in);
  if (n >= 2 && in[0] == '[' && in[n - 1] == ']') {
    snprintf(out, size, "%.*s", static_cast<int>(n - 2), in + 1);
  } else {
    snprintf(out, size, "%s", in);
  }
}

struct TryTask {
  mrl_psess_t* psess;
  int32_t kind;
  mrl_user_proxy_t* proxy;
  mrl_user_proxy_t* fallback;
  bool backup;
};

void task_try_connect(void* arg) {
  auto* t = static_cast<TryTask*>(arg);
  mrl_psess_t* p = t->psess;
  if (p->active) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s psess connection is not necessary. already active. psess[%s]", tp_name(t->kind),
            p->desc);
  } else if (p->stopped) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call session is stopped. stop proceeding %s connection. psess[%s]", tp_name(t->kind),
            p->desc);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "trying to establish %s connection. psess[%s]", tp_name(t->kind), p->desc);
    p->pending--;  // counted at scheduling; the attempt counts it again
    if (!_mrl_psess_try_connect(p, t->proxy, t->fallback, t->kind, t->backup)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s psess creation failed. psess[%s]", tp_name(t->kind), p->desc);
      if (p->pending <= 0 && p->on_unavailable)
        p->on_unavailable(p->data, p, QUARN_REL_CODE_SESSION_FAIL, "all connections failed");
    }
  }
  mrl_user_proxy_release(t->proxy);
  if (t->fallback) mrl_user_proxy_release(t->fallback);
  mrl_psess_release(p);
  osm_mem_release(t);
}

void schedule_conn(mrl_psess_t* p, mrl_user_proxy_t* proxy, mrl_user_proxy_t* fallback, bool backup, int32_t delay,
                   int32_t kind) {
  if (delay < 0 || !proxy) return;
  auto* t = static_cast<TryTask*>(osm_mem_calloc(nullptr, 8, 1, sizeof(TryTask)));
  if (!t) return;
  if (!osm_obj_retain(p, "psess-task", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot schedule connection (%s), psess retain failed", tp_name(kind));
    osm_mem_release(t);
    return;
  }
  if (!mrl_user_proxy_retain(proxy)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot schedule connection (%s), address retain failed", tp_name(kind));
    mrl_psess_release(p);
    osm_mem_release(t);
    return;
  }
  if (fallback && !mrl_user_proxy_retain(fallback)) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            "connection with fallback has failed for transport (%s) fallback proxy retain failed", tp_name(kind));
    fallback = nullptr;
  }
  *t = {p, kind, proxy, fallback, backup};
  p->pending++;
  OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] connect scheduled for [%s]%s:%d fb(%s:%d) ref:%d", p->desc, tp_name(kind),
          proxy->address, proxy->udp_port, fallback ? fallback->address : "null", fallback ? fallback->udp_port : 0,
          osm_obj_get_refcnt(p));
  if (delay == 0)
    osm_workqueue_async(p->wq, task_try_connect, t);
  else
    osm_workqueue_after(p->wq, task_try_connect, t, static_cast<int64_t>(delay) * 1000000);
}

}  // namespace

void mrl_psess_start(mrl_psess_t* psess) {
  if (!psess || !psess->main_proxy) {
    OSM_LOG_ASSERT("psess start fail");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "trying to establish session connections. sess[%s]", psess->desc);
  mrl_psess_trial_plan_t plan[MRL_PSESS_PLAN_MAX];
  const int32_t n = _mrl_psess_plan_trials(psess->udp_delay, psess->tcp_delay, psess->backup_wait,
                                           psess->backup_proxy != nullptr, plan);
  for (int32_t i = 0; i < n; ++i) {
    const bool b = plan[i].backup;
    schedule_conn(psess, b ? psess->backup_proxy : psess->main_proxy, b ? psess->backup_fallback : psess->main_fallback,
                  b, plan[i].delay_ms, plan[i].tp_kind);
  }
}

namespace {

// Which session a proxy session makes: a normal session, or a TAP session of
// the connection test or of the health check.
enum class SessUse { kNormal, kTest, kHealth };

void on_test_sess_state(qrn_sess_t* sess, uint32_t state, void* user);
void on_hc_sess_state(qrn_sess_t* sess, uint32_t state, void* user);

// A session to proxy over the given transport on the proxy session's queue,
// from the "any" local address of the family the runtime selects for the
// proxy's address; it holds a reference to the proxy session until it is
// finalized. Null on failure.
qrn_sess_t* make_sess(mrl_psess_t* psess, mrl_user_proxy_t* proxy, int32_t tp_kind, SessUse use) {
  if (!psess || !proxy) return nullptr;
  OSM_ASSERT_ON_QUEUE(psess->wq);
  if (!osm_obj_retain(psess, "psess-sess", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create quarn-sess, psess retain failed");
    return nullptr;
  }
  // A host without a usable address of either family can still reach a
  // proxy on its own family (one on loopback, for one).
  const int proxy_af = mrl_user_proxy_get_af(proxy);
  const int selected = osm_sockaddr_select_family(proxy_af);
  const int family = selected ? selected : proxy_af;
  osm_sockaddr_t any{};
  osm_sockaddr_set_any(&any, family, 0);
  char host[512];
  strip_brackets(proxy->address, host, sizeof(host));
  const int32_t port = tp_kind == MRL_PSESS_TP_TCP ? proxy->tcp_port : proxy->udp_port;
  qrn_addr_t* local = qrn_addr_create_from_sockaddr(&any);
  qrn_addr_t* remote =
      port > 0 && port <= 65535 ? qrn_addr_create_from_ip_str(host, static_cast<uint16_t>(port)) : nullptr;
  qrn_sess_t* s = nullptr;
  if (local && remote) {
    qrn_sess_tp_param_t tp{};
    tp.kind = static_cast<uint32_t>(tp_kind);
    tp.local = local;
    tp.remote = remote;
    tp.peer_pub_key = psess->key_len ? psess->key : nullptr;
    tp.peer_pub_key_len = psess->key_len;
    qrn_sess_evt_handler_t h{};
    h.user = psess;
    if (use == SessUse::kNormal) {
      h.on_state = on_sess_state_cb;
      h.on_keepalive_ok = _mrl_psess_on_recv_keepalive_rsp;
      h.on_keepalive_timeout = _mrl_psess_on_keepalive_timeout;
      h.on_switch_over = _mrl_psess_on_switch_over;
      s = qrn_sess_create(psess->user_id, &tp, &h, psess->wq);
    } else {
      h.on_state = use == SessUse::kTest ? on_test_sess_state : on_hc_sess_state;
      s = qrn_sess_create_tap(psess->user_id, &tp, &h, psess->wq);
    }
  }
  if (local) qrn_addr_release(local);
  if (remote) qrn_addr_release(remote);
  if (!s) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "sess[%s] create %s sess to [%s:(%d)] failed", psess->desc, tp_name(tp_kind),
            proxy->address, port);
    mrl_psess_release(psess);
    return nullptr;
  }
  if (use == SessUse::kNormal) {
    qrn_umbel_mgr_register_sess(qrn_umbel_mgr_get(), s);
    if (psess->on_recv_media) qrn_sess_set_media_recv_handler(s, 0, psess->on_recv_media, psess->data);
    qrn_sess_add_unavailable_handler(s, _mrl_psess_on_sess_unavailable, psess);
    if (psess->ka_timeout_ms) qrn_sess_set_keepalive_timeout(s, psess->ka_timeout_ms);
  } else {
    qrn_sess_add_unavailable_handler(
        s, use == SessUse::kTest ? _mrl_psess_on_test_sess_unavailable : _mrl_psess_on_hc_sess_unavailable, psess);
  }
  qrn_sess_set_finalizer(s, on_sess_finalized, psess);
  return s;
}

}  // namespace

qrn_sess_t* _mrl_psess_create_sess(mrl_psess_t* psess, mrl_user_proxy_t* proxy, int32_t tp_kind) {
  return make_sess(psess, proxy, tp_kind, SessUse::kNormal);
}

qrn_sess_t* _mrl_psess_try_connect(mrl_psess_t* psess, mrl_user_proxy_t* proxy, mrl_user_proxy_t* fallback,
                                   int32_t tp_kind, bool backup) {
  if (!psess) return nullptr;
  int32_t slot = -1;
  for (int32_t i = 0; i < MRL_PSESS_TRIAL_SLOTS && slot < 0; ++i)
    if (!psess->trials[i]) slot = i;
  mrl_psess_conn_trial_t* t = slot >= 0 ? _mrl_psess_create_conn_trial(proxy, fallback, tp_kind, backup) : nullptr;
  qrn_sess_t* s = t ? _mrl_psess_create_sess(psess, proxy, tp_kind) : nullptr;
  if (!s) {
    _mrl_psess_conn_trial_release(t);
    return nullptr;
  }
  _mrl_psess_conn_trial_set_sess(t, s);
  psess->trials[slot] = t;
  psess->pending++;
  return s;
}

void _mrl_psess_on_sess_state(qrn_sess_t* sess, uint32_t state, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  OSM_ASSERT_ON_QUEUE(p->wq);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "[on_sess_state:%s] sess_st:%u  desc:%s", d, state, p->desc);
  if (p->stopped) {
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] is stopped. skipping sess event", p->desc);
    return;
  }
  const bool winning = state == SESS_PROCEEDING || state == SESS_ESTABLISHED;
  if ((state == SESS_READY && p->active) || state == SESS_ESTABLISHING || winning) {
    if (p->active && sess != p->active) {
      drop_conn_trial(p, sess, -1);
    } else if (winning && !p->active) {
      make_active(p, sess);
      OSM_LOG(OSM_LOG_INFO, kTag, "active session is set. csess[%s] sess[%s]", p->desc, d);
    }
    return;
  }
  if (state == SESS_READY) {
    const int32_t slot = find_trial(p, sess);
    if (!p->on_sess_init) {
      OSM_LOG(OSM_LOG_MIN, kTag, "cannot send session connection message, no callback. sess[%s]", d);
      return;
    }
    if (slot < 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "psess[%s] cannot find connection trial for sess (%s)", p->desc, d);
      return;
    }
    const int32_t ret = p->on_sess_init(p->data, p, sess);
    if (ret >= 0) return;
    // The callback may have stopped the proxy session, which ends every trial.
    mrl_psess_conn_trial_t* t = p->trials[slot];
    if (!t || t->sess != sess || try_fallback(p, t)) return;
    OSM_LOG(OSM_LOG_MAJ, kTag, "sending sess init msg failed. ret=%d. sess[%s]", ret, d);
    drop_conn_trial(p, sess, slot);
    if (p->pending <= 0) post_unavailable(p, _mrl_psess_qrn_err_to_rel_code(ret), "session connection failed");
    return;
  }
  if (state == SESS_TIMEDOUT) {
    const int32_t slot = find_trial(p, sess);
    if (slot < 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot find connection trial for sess. csess[%s] sess[%s]", p->desc, d);
      return;
    }
    if (try_fallback(p, p->trials[slot])) return;
    drop_conn_trial(p, sess, slot);
    if (p->pending <= 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "all session connection trials failed. sess[%s]", p->desc);
      // Nothing is left to connect: the owner must learn it, or a call whose
      // request time-out came before this last trial's would wait forever.
      if (!p->active) post_unavailable(p, QUARN_REL_CODE_SESSION_FAIL, "all connections failed");
    }
  }
}

void _mrl_psess_on_sess_unavailable(qrn_sess_t* sess, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "session is not available. sess[%s] csess[%s]", d, p->desc);
  if (sess == p->active) {
    OSM_LOG(OSM_LOG_INFO, kTag, "current session is not available.. sess[%s]", d);
    if (p->on_unavailable) p->on_unavailable(p->data, p, QUARN_REL_CODE_SESSION_FAIL, "active-sess disconnected");
    return;
  }
  const int32_t slot = find_trial(p, sess);
  if (slot < 0 || try_fallback(p, p->trials[slot])) return;
  drop_conn_trial(p, sess, slot);
  if (p->pending <= 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "no more session to progress.. sess[%s]", d);
    if (p->on_unavailable) p->on_unavailable(p->data, p, QUARN_REL_CODE_SESSION_FAIL, "all connections failed");
  }
}

mrl_psess_conn_trial_t* _mrl_psess_get_trial(mrl_psess_t* psess, int32_t slot) {
  return psess && slot >= 0 && slot < MRL_PSESS_TRIAL_SLOTS ? psess->trials[slot] : nullptr;
}

mrl_psess_conn_trial_t* _mrl_psess_find_trial(mrl_psess_t* psess, qrn_sess_t* sess) {
  const int32_t i = psess ? find_trial(psess, sess) : -1;
  return i >= 0 ? psess->trials[i] : nullptr;
}

const mrl_psess_info_t* _mrl_psess_get_failures(mrl_psess_t* psess, uint32_t* count) {
  if (count) *count = psess ? psess->failure_cnt : 0;
  return psess ? psess->failures : nullptr;
}

bool _mrl_psess_via_fallback(mrl_psess_t* psess) { return psess && psess->via_fallback; }

void _mrl_psess_set_active(mrl_psess_t* psess, qrn_sess_t* sess) {
  if (!psess) return;
  if (psess->active && psess->active_owned) _qrn_sess_release(psess->active, "_mrl_psess_set_active");
  psess->active_owned = false;
  psess->active = sess;
}

uint32_t _mrl_psess_qrn_err_to_rel_code(int32_t err) {
  switch (err) {
    case QRN_ERR_INVALID_MSG:
    case QRN_ERR_AUTH_FAIL:
      return QUARN_REL_CODE_PROTOCOL_ERR;
    case QRN_ERR_BUFF_TOO_SHORT:
    case QRN_ERR_MEM_FAIL:
      return QUARN_REL_CODE_MEM_FAIL;
    case QRN_ERR_NET_IO_FAIL:
      return QUARN_REL_CODE_NETWORK_UNREACHABLE;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "not handled error returned(ret=%s)", qrn_err_get_name(err));
      return QUARN_REL_CODE_UNKNOWN_ERROR;
  }
}

bool _mrl_psess_decode_key(const char* text, uint8_t* out, size_t out_size, uint64_t* len) {
  if (!out || !len) {
    OSM_LOG_ASSERT("invalid key buffer");
    return false;
  }
  *len = 0;
  if (!text || !*text) return true;
  const size_t n = strlen(text);
  if (n > INT32_MAX) return false;
  const ssize_t r = osm_crypto_base64_decode(text, static_cast<int>(n), out, out_size);
  if (r < 1) return false;
  *len = static_cast<uint64_t>(r);
  return true;
}

int32_t _mrl_psess_cap_delay(int32_t delay_ms) {
  // The cap is the fourth default transaction timer: a trial never waits past
  // the time in which its predecessor's first request would time out.
  qrn_tsx_timeout_t t{};
  qrn_get_default_tsx_timeout(&t);
  const int32_t cap = static_cast<int32_t>(t.timer[3]);
  return delay_ms > cap ? cap : delay_ms;
}

// ---- keep-alive, connection test, switch-over and health check --------------

namespace {


const char* result_name(uint32_t result) { return result == 0 ? "RESULT_OK" : "RESULT_NOK"; }

void test_trial_destroy(void* arg) { osm_mem_release(arg); }

// A new test trial towards target, labelled with the start of its text.
mrl_psess_test_trial_t* create_test_trial(mrl_user_proxy_t* target) {
  auto* t = static_cast<mrl_psess_test_trial_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_psess_test_trial_t)));
  if (!t) return nullptr;
  char text[32] = "";
  if (target) mrl_user_proxy_to_str(target, text, sizeof(text));
  osm_obj_init(t, text, test_trial_destroy, t);
  t->req_id = -1;
  return t;
}

// Drops a TAP session of this proxy session; its handlers go first, so that
// nothing it still delivers reaches the proxy session.
void release_tap_sess(mrl_psess_t* p, qrn_sess_t* s, const char* who) {
  qrn_sess_unregister_events(s, p);
  _qrn_sess_release(s, who);
}

void free_test_trial(mrl_psess_t* p, mrl_psess_test_trial_t* t) {
  if (!t) return;
  if (t->sess) release_tap_sess(p, t->sess, "_release_sess");
  t->sess = nullptr;
  osm_obj_release(t, "test-trial", __FILE__, __LINE__);
}

void end_test_trial(mrl_psess_t* p) {
  mrl_psess_test_trial_t* t = p->test_trial;
  p->test_trial = nullptr;
  free_test_trial(p, t);
}

void drop_hc_sess(mrl_psess_t* p) {
  qrn_sess_t* s = p->hc_sess;
  p->hc_sess = nullptr;
  if (s) release_tap_sess(p, s, "hc-sess");
}

// Stops the keep-alive this proxy session started on its active session. A
// session counts its keep-alive users: only a start of ours is stopped.
void stop_active_keepalive(mrl_psess_t* p) {
  if (p->ka_running && p->active) qrn_sess_stop_keepalive(p->active);
  p->ka_running = false;
}

void hc_timer_cancelled(void* ctx) { mrl_psess_release(static_cast<mrl_psess_t*>(ctx)); }

void cancel_hc_timer(mrl_psess_t* p) {
  osm_wqtimer_t* t = p->hc_timer;
  p->hc_timer = nullptr;
  if (!t) return;
  osm_wqtimer_cancel(t);  // its cancel handler gives the timer's reference back
  osm_wqtimer_release(t);
}

struct TestTask {
  mrl_psess_t* psess;
  mrl_user_proxy_t* target;
  int32_t kind;
};

void task_test_conn(void* arg) {
  auto* task = static_cast<TestTask*>(arg);
  mrl_psess_t* p = task->psess;
  end_test_trial(p);
  mrl_psess_test_trial_t* trial = create_test_trial(task->target);
  if (!trial) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "psess[%s] cannot create test session", p->desc);
  } else if (osm_obj_get_refcnt(p) == 1) {
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] test connection is not necessary. psess is released", p->desc);
    free_test_trial(p, trial);
  } else if (p->test_concluded || p->stopped) {
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] test connection is not necessary. already found active conn", p->desc);
    free_test_trial(p, trial);
  } else if (!task->target) {
    OSM_LOG(OSM_LOG_INFO, kTag, "sess[%s] no test proxy is configured", p->desc);
    free_test_trial(p, trial);
  } else {
    trial->sess = make_sess(p, task->target, task->kind, SessUse::kTest);
    if (!trial->sess) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "psess[%s] cannot create test session", p->desc);
      free_test_trial(p, trial);
    } else {
      p->test_trial = trial;
    }
  }
  if (task->target) mrl_user_proxy_release(task->target);
  mrl_psess_release(p);
  osm_mem_release(task);
}

void schedule_test_conn(mrl_psess_t* p, mrl_user_proxy_t* target, int32_t kind) {
  auto* task = static_cast<TestTask*>(osm_mem_calloc(nullptr, 8, 1, sizeof(TestTask)));
  if (!task) return;
  if (!osm_obj_retain(p, "psess-test", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "psess[%s] cannot schedule test connection. psess released", p->desc);
    osm_mem_release(task);
    return;
  }
  if (!mrl_user_proxy_retain(target)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "psess[%s] cannot schedule test connection. svr addr released", p->desc);
    mrl_psess_release(p);
    osm_mem_release(task);
    return;
  }
  *task = {p, target, kind ? kind : MRL_PSESS_TP_UDP};
  OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] test connection scheduled for [%s]%s:%d ref:%d", p->desc,
          tp_name(task->kind), target->address, task->kind == MRL_PSESS_TP_TCP ? target->tcp_port : target->udp_port,
          osm_obj_get_refcnt(p));
  osm_workqueue_after(p->wq, task_test_conn, task, static_cast<int64_t>(MRL_PSESS_TEST_DELAY_MS) * OSM_NS_PER_MS);
}

// A time-out turns the session's keep-alive off; it is started again for as
// long as the connection is not given up, so that the path's return is seen.
void restart_keepalive(mrl_psess_t* p) {
  if (p->stopped || !p->active || p->ka_running || !p->ka_intv_ms) return;
  qrn_sess_start_keepalive(p->active, p->ka_intv_ms, 0, p->p2p);
  p->ka_running = true;
}

// Restarts keep-alive and, with a backup proxy, tests it after a second.
void start_conn_test(mrl_psess_t* p) {
  // A callback may have stopped the proxy session on the way here.
  if (p->stopped) return;
  restart_keepalive(p);
  if (!p->backup_proxy) return;
  // Reached through the main fallback proxy: the backup fallback is the
  // backup proxy's counterpart on that path.
  mrl_user_proxy_t* target = p->via_fallback && p->backup_fallback ? p->backup_fallback : p->backup_proxy;
  p->test_concluded = false;
  schedule_test_conn(p, target, p->active_kind);
}

void proc_test_conn_fail(mrl_psess_t* p) {
  if (p->ka_count > p->ka_limit) {
    const uint32_t code =
        p->ka_last_fail ? _mrl_psess_qrn_err_to_rel_code(p->ka_last_fail) : QUARN_REL_CODE_SESSION_FAIL;
    OSM_LOG(OSM_LOG_INFO, kTag, "session keepalive failed(%s). disconnecting comm.. psess[%s]",
            qrn_err_get_name(p->ka_last_fail), p->desc);
    if (p->on_unavailable) p->on_unavailable(p->data, p, code, "too many keepalive timeout");
    return;
  }
  if (!p->on_access_net_unavailable || p->on_access_net_unavailable(p->data, p)) start_conn_test(p);
}

void send_test_msg(mrl_psess_t* p, mrl_psess_test_trial_t* trial) {
  if (trial->req_id > 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[send tap] already trying tap req [req=%d] trial[%s]", trial->req_id,
            trial->obj.label);
    return;
  }
  if (!trial->sess) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[send tap] cannot send tap req, test sess is null. trial[%s]", trial->obj.label);
    return;
  }
  const int32_t ret = qrn_sess_send_tap(trial->sess, _mrl_psess_on_test_msg_result, p);
  if (ret > 0) {
    trial->req_id = ret;
    OSM_LOG(OSM_LOG_INFO, kTag, "[send tap] success. [req=%d] trial[%s]", ret, trial->obj.label);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "[send tap] failed. [err(%d)=%s] trial[%s]", ret, qrn_err_get_name(ret),
            trial->obj.label);
  }
}

void on_test_sess_state(qrn_sess_t* sess, uint32_t state, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  mrl_psess_test_trial_t* trial = p->test_trial;
  if (!trial || trial->sess != sess) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "strange... no test sess is found. sess[%s]", d);
    return;
  }
  if (state == SESS_READY)
    send_test_msg(p, trial);
  else if (state == SESS_ESTABLISHED)
    OSM_LOG(OSM_LOG_INFO, kTag, "connection test session is established. sess[%s]", d);
}

void try_health_check(mrl_psess_t* p);

void hc_timer_fired(void* ctx) { try_health_check(static_cast<mrl_psess_t*>(ctx)); }

void arm_hc_retry(mrl_psess_t* p, uint32_t delay_ms) {
  cancel_hc_timer(p);
  if (!osm_obj_retain(p, "psess-hc-tmr", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "scheduling health check failed. psess retain failed.");
    return;
  }
  const uint64_t ns = static_cast<uint64_t>(delay_ms) * OSM_NS_PER_MS;
  // One shot: the first run cancels the timer (try_health_check).
  p->hc_timer = osm_wqtimer_run(p->wq, hc_timer_fired, ns, ns, hc_timer_cancelled, nullptr, 0, p);
  if (!p->hc_timer) {
    mrl_psess_release(p);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "scheduling health check after %u msec. psess[%s]", delay_ms, p->desc);
}

void try_health_check(mrl_psess_t* p) {
  cancel_hc_timer(p);
  if (!p->hc_enabled) return;
  if (p->hc_sess) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "psess[%s] already processing health check sess", p->desc);
    return;
  }
  qrn_sess_t* s = make_sess(p, p->main_proxy, p->active_kind ? p->active_kind : MRL_PSESS_TP_UDP, SessUse::kHealth);
  if (!s) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "psess[%s] failed to create a tap sess for health check", p->desc);
    return;
  }
  p->hc_sess = s;
  p->hc_req_id = -1;
  OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] created tap sess for health check", p->desc);
}

int64_t sess_created_ns(qrn_sess_t* sess) {
  const qrn_sess_stat_t* st = sess ? qrn_sess_get_statistics(sess) : nullptr;
  return st ? static_cast<int64_t>(st->create_time) : 0;
}

void on_hc_sess_state(qrn_sess_t* sess, uint32_t state, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "[on_hc_sess_state:%s] sess_st:%u  desc:%s", d, state, p->desc);
  if (state != SESS_READY || sess != p->hc_sess) return;
  _mrl_psess_hc_sent(p, sess, qrn_sess_send_tap(sess, _mrl_psess_on_hc_msg_result, p));
}

}  // namespace

void mrl_psess_start_keepalive(mrl_psess_t* psess, uint32_t intv_ms, uint8_t in_p2p) {
  if (!psess) {
    OSM_LOG_ASSERT("psess start keepalive fail");
    return;
  }
  if (!psess->active) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot start keepalive, no active sess. sess[%s]", psess->desc);
    return;
  }
  psess->ka_intv_ms = intv_ms;
  psess->p2p = in_p2p;
  if (intv_ms == 0) return;  // refused by the session: nothing would run
  // A second start replaces the first: the session counts its users.
  stop_active_keepalive(psess);
  qrn_sess_start_keepalive(psess->active, intv_ms, 0, in_p2p);
  psess->ka_running = true;
}

void mrl_psess_set_keepalive_timeout(mrl_psess_t* psess, uint32_t timeout_ms) {
  if (!psess) {
    OSM_LOG_ASSERT("psess set keepalive timeout fail");
    return;
  }
  if (timeout_ms == psess->ka_timeout_ms) return;
  psess->ka_timeout_ms = timeout_ms;
  // 0 keeps what the sessions have.
  if (timeout_ms && psess->active) qrn_sess_set_keepalive_timeout(psess->active, timeout_ms);
}

void mrl_psess_mark_p2p(mrl_psess_t* psess, uint8_t flag) {
  if (!psess) {
    OSM_LOG_ASSERT("psess mark p2p fail");
    return;
  }
  if (!psess->active) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "sess[%s] cannot mark p2p flag, no active sess", psess->desc);
    return;
  }
  psess->p2p = flag;
  qrn_sess_keepalive_mark_p2p_flag(psess->active, flag);
}

void _mrl_psess_on_keepalive_timeout(qrn_sess_t* sess, int32_t err, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "keepalive timeout. count=%u sess[%s] csess[%s] tx_failure_code[%s]", p->ka_count, d,
          p->desc, qrn_err_get_name(err));
  if (p->stopped) {
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] is stopped, skipping sess evt", p->desc);
    return;
  }
  // A time-out turns the session's keep-alive off and ends our use of it.
  if (sess == p->active) p->ka_running = false;
  if (p->ka_count == 0)
    start_conn_test(p);
  else
    restart_keepalive(p);
  const uint32_t remaining = p->ka_limit > p->ka_count ? p->ka_limit - p->ka_count : 0;
  if (p->on_ka_timeout) p->on_ka_timeout(p->data, p, remaining, p->ka_timeout_ms);
  p->ka_count++;
  p->ka_last_fail = err;
  // Without a backup proxy there is nothing to test the path against: each
  // time-out counts as a failed test, or a dead server would never give the
  // call up nor tell it that its network is unavailable.
  if (!p->backup_proxy && sess == p->active && !p->stopped) proc_test_conn_fail(p);
}

void _mrl_psess_on_recv_keepalive_rsp(qrn_sess_t*, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  if (p->stopped) {
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] is stopped, skipping sess evt", p->desc);
    return;
  }
  if (p->test_trial) {
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] keepalive response received. stopping connection test", p->desc);
    p->test_concluded = true;
  }
  p->ka_count = 0;
  p->ka_last_fail = 0;
  if (p->on_ka_rsp) p->on_ka_rsp(p->data, p);
}

void _mrl_psess_on_switch_over(qrn_sess_t* sess, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "switch-over request from server. sess[%s] csess[%s]", d, p->desc);
  if (p->stopped) {
    OSM_LOG(OSM_LOG_INFO, kTag, "psess[%s] is stopped, skiping sess evt", p->desc);
    return;
  }
  if (p->on_switch_over) p->on_switch_over(p->data, p);
}

void _mrl_psess_on_test_msg_result(qrn_sess_t*, uint32_t req_id, uint32_t result, qrn_addr_t*, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  if (!osm_obj_retain(p, "psess-tap-rsp", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process tap result, psess is being released");
    return;
  }
  mrl_psess_test_trial_t* trial = p->test_trial;
  const char* label = trial ? trial->obj.label : "null";
  if (p->stopped) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[on_test_msg_result:%s] psess is already stopped.", label);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "[on_test_msg_result:%s] desc:%s  req_id:%u  result:%s", label, p->desc, req_id,
            result_name(result));
    if (!trial || static_cast<int64_t>(req_id) != trial->req_id) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "[csess:%s] tap-result req-id(%u) and trial req-id(%d) mismatches. trial=%s",
              p->desc, req_id, trial ? trial->req_id : -1, label);
    } else {
      // The trial ends whatever the outcome; a callback below may stop or
      // release what it belongs to.
      p->test_trial = nullptr;
      if (result != 0) {
        proc_test_conn_fail(p);
      } else if (!p->test_concluded) {
        p->test_concluded = true;
        if (p->on_switch_over)
          p->on_switch_over(p->data, p);
        else
          OSM_LOG(OSM_LOG_CRIT, kTag, "[csess:%s] switch-over condition, but no callback is registered", p->desc);
      }
      free_test_trial(p, trial);
    }
  }
  mrl_psess_release(p);
}

void _mrl_psess_on_test_sess_unavailable(qrn_sess_t* sess, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "connection test session is not available. sess[%s] psess[%s]", d, p->desc);
  mrl_psess_test_trial_t* trial = p->test_trial;
  if (!trial || trial->sess != sess) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "strange... unavailable test sess does not exist. psess[%s]", p->desc);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "test session is not available. psess[%s]", p->desc);
  p->test_concluded = true;
  if (trial->req_id < 0)
    proc_test_conn_fail(p);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "test sesion is not available, but test message(req_id=%d) is sent", trial->req_id);
}

void mrl_psess_start_health_check(mrl_psess_t* psess, mrl_psess_hc_fn cb, void* data) {
  if (!psess) {
    OSM_LOG_ASSERT("psess start health check fail");
    return;
  }
  psess->hc_cb = cb;
  psess->hc_data = data;
  psess->hc_enabled = true;
  try_health_check(psess);
}

void mrl_psess_stop_health_check(mrl_psess_t* psess) {
  if (!psess) {
    OSM_LOG_ASSERT("psess stop health check fail");
    return;
  }
  psess->hc_cb = nullptr;
  psess->hc_data = nullptr;
  psess->hc_enabled = false;
  cancel_hc_timer(psess);
}

void _mrl_psess_hc_sent(mrl_psess_t* psess, qrn_sess_t* sess, int32_t ret) {
  if (ret > 0) {
    psess->hc_req_id = ret;
    return;
  }
  OSM_LOG(OSM_LOG_CRIT, kTag, "[psess:%s, send health check] failed. [err(%d)=%s]", psess->desc, ret,
          qrn_err_get_name(ret));
  // No answer can come: the session goes, so that the next try can make one.
  const int64_t created = sess_created_ns(sess);
  if (sess == psess->hc_sess) drop_hc_sess(psess);
  _mrl_psess_proc_hc_fail(psess, created);
}

void _mrl_psess_on_hc_msg_result(qrn_sess_t* sess, uint32_t req_id, uint32_t result, qrn_addr_t*, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  if (!osm_obj_retain(p, "psess-hc-rsp", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process tap result, psess is being released");
    return;
  }
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "[on_hc_msg_result:%s] desc:%s  req_id:%u  result:%s", d, p->desc, req_id,
          result_name(result));
  const int64_t created = sess_created_ns(sess);
  if (sess == p->hc_sess) drop_hc_sess(p);
  if (p->stopped) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[on_hc_msg_result:%s] psess is already stopped.", d);
  } else if (static_cast<int64_t>(req_id) != p->hc_req_id) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[psess:%s] tap-result req-id(%u) and hc req-id(%d) mismatches.", p->desc, req_id,
            p->hc_req_id);
  } else {
    p->hc_req_id = -1;
    if (result == 0) {
      if (p->hc_cb) p->hc_cb(p->hc_data, p, 1);
    } else {
      _mrl_psess_proc_hc_fail(p, created);
    }
  }
  mrl_psess_release(p);
}

void _mrl_psess_on_hc_sess_unavailable(qrn_sess_t* sess, void* user) {
  auto* p = static_cast<mrl_psess_t*>(user);
  char d[256];
  qrn_sess_describe(sess, d, sizeof(d));
  OSM_LOG(OSM_LOG_INFO, kTag, "health-check session is not available. sess[%s] psess[%s]", d, p->desc);
  if (!p->hc_sess || p->hc_sess != sess) {
    OSM_LOG(OSM_LOG_INFO, kTag, "current health check sess is already released. psess[%s]", p->desc);
    return;
  }
  const int64_t created = sess_created_ns(sess);
  drop_hc_sess(p);
  if (p->hc_req_id < 0)
    _mrl_psess_proc_hc_fail(p, created);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "health check sesion is not available, but message(req_id=%d) is sent",
            p->hc_req_id);
}

void _mrl_psess_proc_hc_fail(mrl_psess_t* psess, int64_t created_ns) {
  if (!psess || !psess->on_access_net_unavailable) return;
  if (psess->hc_cb) psess->hc_cb(psess->hc_data, psess, 0);
  // The callback may have stopped the check (or the proxy session).
  if (!psess->hc_enabled) return;
  const int64_t since_ms = (osm_time_get_mono_ns() - created_ns) / OSM_NS_PER_MS;
  if (created_ns > 0 && since_ms >= 0 && since_ms < MRL_PSESS_HC_RETRY_MS)
    arm_hc_retry(psess, static_cast<uint32_t>(MRL_PSESS_HC_RETRY_MS - since_ms));
  else
    try_health_check(psess);
}

mrl_psess_test_trial_t* _mrl_psess_get_test_trial(mrl_psess_t* psess) { return psess ? psess->test_trial : nullptr; }

bool _mrl_psess_test_concluded(mrl_psess_t* psess) { return psess && psess->test_concluded; }

uint32_t _mrl_psess_get_ka_count(mrl_psess_t* psess) { return psess ? psess->ka_count : 0; }

qrn_sess_t* _mrl_psess_get_hc_sess(mrl_psess_t* psess) { return psess ? psess->hc_sess : nullptr; }

bool _mrl_psess_hc_retry_pending(mrl_psess_t* psess) { return psess && psess->hc_timer; }

// ---- configuration --------------------------------------------------------------

bool mrl_psess_param_from_config(mrl_psess_param_t* param, mrl_config_t* config, char* key_buf,
                                 size_t key_buf_size) {
  if (!param || !config) {
    OSM_LOG_ASSERT("psess param from config fail");
    return false;
  }
  auto int_or = [&](int32_t index, int64_t none) {
    int64_t v = 0;
    return mrl_config_get_int_config(config, index, &v) ? v : none;
  };
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  };
  param->udp_delay_ms = clamp32(int_or(MRL_CFG_CONN_UDP_DELAY_MS, -1));
  param->tcp_delay_ms = clamp32(int_or(MRL_CFG_CONN_TCP_DELAY_MS, -1));
  param->backup_wait_ms = clamp32(int_or(MRL_CFG_CONN_BACKUP_SVR_TRY_WAIT_MS, -1));
  const int64_t to = int_or(MRL_CFG_CONN_KEEPALIVE_TIMEOUT_MS, 0);
  param->ka_timeout_ms = to > 0 ? static_cast<uint32_t>(to > UINT32_MAX ? UINT32_MAX : to) : 0;
  const int64_t cnt = int_or(MRL_CFG_CONN_KEEPALIVE_TIMEOUT_CNT, 0);
  param->ka_timeout_limit = cnt > 0 ? static_cast<uint32_t>(cnt > UINT32_MAX ? UINT32_MAX : cnt) : 0;
  param->svr_pub_key = nullptr;
  osm_ostr_t* key = osm_ostr_create(nullptr);
  const char* text = key && mrl_config_get_str_config(config, MRL_CFG_CONN_SVR_PUB_KEY, key) ? osm_ostr_get_str(key)
                                                                                               : nullptr;
  bool ok = true;
  if (text && *text) {
    // A cut key would decode to a wrong one: a key that does not fit is an error.
    if (key_buf && strlen(text) < key_buf_size) {
      snprintf(key_buf, key_buf_size, "%s", text);
      param->svr_pub_key = key_buf;
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "server public key (%zu characters) does not fit its buffer", strlen(text));
      ok = false;
    }
  }
  osm_ostr_release(key);
  return ok;
}

uint32_t mrl_psess_config_keepalive_intv(mrl_config_t* config) {
  int64_t v = 0;
  if (!config || !mrl_config_get_int_config(config, MRL_CFG_CONN_KEEPALIVE_INTV_MS, &v) || v <= 0) return 0;
  return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v);
}

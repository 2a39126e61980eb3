// The call's proxy session (tag "mCALL_SESS"): it races signalling sessions
// over UDP and TCP to a main and a backup proxy, keeps the winner as its
// active session, keeps it alive, tests the backup proxy when keep-alive
// times out and checks the main proxy's health on request. A proxy session
// is stopped before its last release: its sessions hold references to it
// until they are dropped.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_sess.h"

typedef struct mrl_psess mrl_psess_t;
typedef struct mrl_config mrl_config_t;

// Callbacks of a proxy session; the first argument is the creator's user data.
typedef void (*mrl_psess_switch_over_fn)(void* data, mrl_psess_t* psess);
// Sends the creator's first message on a ready session; negative QRN_ERR_* on failure.
typedef int32_t (*mrl_psess_sess_init_fn)(void* data, mrl_psess_t* psess, qrn_sess_t* sess);
typedef void (*mrl_psess_unavailable_fn)(void* data, mrl_psess_t* psess, uint32_t rel_code, const char* reason);
typedef void (*mrl_psess_finalized_fn)(void* data, mrl_psess_t* psess);
typedef void (*mrl_psess_activated_fn)(void* data, mrl_psess_t* psess, uint8_t is_backup, uint8_t via_fallback);
typedef uint8_t (*mrl_psess_access_net_fn)(void* data, mrl_psess_t* psess);
typedef void (*mrl_psess_ka_timeout_fn)(void* data, mrl_psess_t* psess, uint32_t remaining, uint32_t timeout_ms);
typedef void (*mrl_psess_ka_rsp_fn)(void* data, mrl_psess_t* psess);
// Outcome of a health check of the main proxy: connected 1 or 0.
typedef void (*mrl_psess_hc_fn)(void* data, mrl_psess_t* psess, uint8_t connected);

// Creation record of a proxy session, filled by the call. Proxies, queue,
// user and statistics are borrowed; the session takes its own references.
typedef struct mrl_psess_param {
  void* data;                       // first argument of every callback
  const char* label;                // creator's name, used in the description
  osm_workqueue_t* wq;              // queue of all tasks and timers
  mrl_user_t* user;                 // its user id becomes the sessions' user id
  mrl_user_proxy_t* main_proxy;     // required
  mrl_user_proxy_t* backup_proxy;   // optional
  mrl_user_proxy_t* main_fallback;  // optional; fallback of trials on the main proxy
  mrl_user_proxy_t* backup_fallback;  // optional; fallback of trials on the backup proxy
  const char* svr_pub_key;          // Base64; null or empty: no key
  int32_t udp_delay_ms;             // negative: no UDP trials
  int32_t tcp_delay_ms;             // negative: no TCP trials
  int32_t backup_wait_ms;           // 0 or negative: no backup trials at start
  uint32_t ka_timeout_ms;           // 0 keeps the signalling default
  uint32_t ka_timeout_limit;        // keep-alive time-outs tolerated
  mrl_psess_switch_over_fn on_switch_over;
  qrn_sess_media_fn on_recv_media;  // installed on every normal session
  mrl_psess_sess_init_fn on_sess_init;
  mrl_psess_unavailable_fn on_unavailable;
  mrl_psess_finalized_fn on_finalized;
  mrl_psess_activated_fn on_activated;
  mrl_psess_access_net_fn on_access_net_unavailable;
  mrl_psess_ka_timeout_fn on_ka_timeout;
  mrl_psess_ka_rsp_fn on_ka_rsp;
  const char* name;                 // "make_call", "so" or "ho"; 31 characters kept
  mrl_stat_t* stats;                // call statistics, optional; retained
} mrl_psess_param_t;

// Fills the delays, the keep-alive time-out and limit and the server key of
// a creation record from the configuration (CONN_UDP_DELAY_MS,
// CONN_TCP_DELAY_MS, CONN_BACKUP_SVR_TRY_WAIT_MS: -1 where a key has no value;
// CONN_KEEPALIVE_TIMEOUT_MS: 0 when not above 0; CONN_KEEPALIVE_TIMEOUT_CNT;
// CONN_SVR_PUB_KEY into key_buf, which the record then points at, or null).
// False for no record or configuration.
bool mrl_psess_param_from_config(mrl_psess_param_t* param, mrl_config_t* config, char* key_buf,
                                 size_t key_buf_size);
// The keep-alive interval of the configuration (CONN_KEEPALIVE_INTV_MS), 0
// when it has none.
uint32_t mrl_psess_config_keepalive_intv(mrl_config_t* config);

// mrl_psess_info_t, the record of one signalling session for the statistics:
// callengine/mediaset/mrl_stat.h.

// A new proxy session with one reference from a creation record, or null
// (no queue or main proxy, a queue that cannot be retained, a server key
// that is not Base64). Nothing is scheduled until mrl_psess_start.
mrl_psess_t* mrl_psess_create(const mrl_psess_param_t* param);
// Stops the proxy session for good: drops its active session (its connection
// record goes to the statistics) or else every trial (each failure record
// goes to the statistics), ends the connection test and the health check.
// Records are handed over once, also when stopped again.
void mrl_psess_stop(mrl_psess_t* psess);
bool mrl_psess_is_stopped(mrl_psess_t* psess);
void mrl_psess_release(mrl_psess_t* psess);
// The signalling session that won the connection trials, or none (for no set
// with an assertion line). The set holds the session that won its trials.
extern "C" qrn_sess_t* mrl_psess_get_active(mrl_psess_t* psess);
// Sets the active session without holding it (the owner's tests).
void _mrl_psess_set_active(mrl_psess_t* psess, qrn_sess_t* sess);
// Pending trials (0 for no object).
int32_t mrl_psess_get_conn_try_cnt(mrl_psess_t* psess);
// The description "(label,address),proxy:(udp:port,tcp:port)"; "(null)" for no object.
const char* mrl_psess_get_desc(mrl_psess_t* psess);
// Transport kind of the active session (UDP 1, TCP 2); 0 when none.
extern "C" int32_t mrl_psess_get_kind(mrl_psess_t* psess);
// Replaces both backup proxies; one that is null or cannot be retained becomes null.
void mrl_psess_update_backup_proxy(mrl_psess_t* psess, mrl_user_proxy_t* backup, mrl_user_proxy_t* backup_fallback);

// ---- keep-alive, connection test, switch-over and health check ------------
// (on the proxy session's queue)

// Starts keep-alive on the active session with the interval and p2p flag,
// which are kept for restarts after a time-out. Needs an active session.
void mrl_psess_start_keepalive(mrl_psess_t* psess, uint32_t intv_ms, uint8_t in_p2p);
// Changes the keep-alive transaction time-out of the active session and of
// the sessions made later; 0 keeps the time-out the sessions have.
void mrl_psess_set_keepalive_timeout(mrl_psess_t* psess, uint32_t timeout_ms);
// Marks the keep-alive requests of the active session as sent in p2p.
void mrl_psess_mark_p2p(mrl_psess_t* psess, uint8_t flag);
// Enables the health check of the main proxy and tries it at once: a TAP
// session and one TAP request; a failure is retried no sooner than 10 s
// after the failed session was made, until a try succeeds.
void mrl_psess_start_health_check(mrl_psess_t* psess, mrl_psess_hc_fn cb, void* data);
// Disables the health check and cancels a pending retry.
void mrl_psess_stop_health_check(mrl_psess_t* psess);

// Internals of the proxy session: the connection-trial record that the
// proxy session keeps for each attempt to reach a proxy over one transport.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_psess.h"
#include "callengine/manager/mrl_user.h"

// Transport kinds of a trial (the session transport's own values).
enum { MRL_PSESS_TP_UDP = 1, MRL_PSESS_TP_TCP = 2 };

// One attempt to reach a proxy (label "conn-trial"). The record owns one
// reference to each proxy and, once set, to the session of the attempt.
struct mrl_psess_conn_trial {
  osm_obj_t obj;
  qrn_sess_t* sess;                 // none at creation; owned reference
  int32_t tp_kind;                  // MRL_PSESS_TP_UDP or MRL_PSESS_TP_TCP
  mrl_user_proxy_t* proxy;          // retained
  mrl_user_proxy_t* fallback;       // retained; may be null
  bool fallback_used;               // the attempt moved to the fallback proxy
  bool backup;                      // the attempt targets the backup proxy
};
typedef struct mrl_psess_conn_trial mrl_psess_conn_trial_t;

// A new trial with one reference, owned by the caller; retains the proxy and,
// when given, the fallback proxy. None without a proxy, for a transport kind
// other than UDP or TCP, or when the allocation fails: the attempt is then
// not made.
mrl_psess_conn_trial_t* _mrl_psess_create_conn_trial(mrl_user_proxy_t* proxy, mrl_user_proxy_t* fallback,
                                                     int32_t tp_kind, bool backup);
// Hands the session reference of the attempt to the trial; a session it held
// before is released.
void _mrl_psess_conn_trial_set_sess(mrl_psess_conn_trial_t* trial, qrn_sess_t* sess);
bool _mrl_psess_conn_trial_retain(mrl_psess_conn_trial_t* trial);
// The last release drops both proxies and the session and frees the record.
void _mrl_psess_conn_trial_release(mrl_psess_conn_trial_t* trial);

// Release code of a signalling result (QRN_ERR_*): protocol faults 103,
// memory faults 102, network faults 501, anything else 1000 (logged).
uint32_t _mrl_psess_qrn_err_to_rel_code(int32_t err);

// Largest server public key kept, in bytes.
enum { MRL_PSESS_KEY_MAX = 256 };
// Decodes the server's Base64 public key into out (at most out_size bytes).
// No key (null or empty text) succeeds with length 0; text that decodes to
// nothing fails.
bool _mrl_psess_decode_key(const char* text, uint8_t* out, size_t out_size, uint64_t* len);
// A trial delay capped at the signalling layer's default transaction time-out
// (10000 ms); negative values (no trial) are kept.
int32_t _mrl_psess_cap_delay(int32_t delay_ms);

// One trial that start schedules: its delay from start, transport and target.
typedef struct mrl_psess_trial_plan {
  int32_t delay_ms;
  int32_t tp_kind;
  bool backup;
} mrl_psess_trial_plan_t;
enum { MRL_PSESS_PLAN_MAX = 4 };
// The trials that start schedules, in order: UDP and TCP on the main proxy
// after their (capped) delays, then, with a backup proxy and a backup wait
// above 0, the same transports on the backup proxy after delay + wait. A
// negative delay gives no trial of that transport. Returns the count.
int32_t _mrl_psess_plan_trials(int32_t udp_delay_ms, int32_t tcp_delay_ms, int32_t backup_wait_ms, bool has_backup,
                               mrl_psess_trial_plan_t out[MRL_PSESS_PLAN_MAX]);

// Takes over a creation record into a new proxy session (creation's own
// step): decodes the key, retains proxies, user id and statistics, caps the
// delays and writes the description. False (the session unchanged apart from
// its description) without main proxy or for a key that does not decode.
bool _mrl_psess_apply_param(mrl_psess_t* psess, const mrl_psess_param_t* param);
// The proxies and delays in use (for the owner's tests and the trial tasks).
mrl_user_proxy_t* _mrl_psess_get_proxy(mrl_psess_t* psess, bool backup, bool fallback);
int32_t _mrl_psess_get_delay(mrl_psess_t* psess, int32_t tp_kind);
int32_t _mrl_psess_get_backup_wait(mrl_psess_t* psess);
uint64_t _mrl_psess_get_key(mrl_psess_t* psess, const uint8_t** key);

// Trial slots of a proxy session: start schedules at most four trials and a
// fallback retry reuses its trial's slot.
enum { MRL_PSESS_TRIAL_SLOTS = 8 };

// Starts the trials of a configured proxy session (see _mrl_psess_plan_trials).
void mrl_psess_start(mrl_psess_t* psess);
// A normal session to proxy over the given transport, created on the proxy
// session's queue with the "any" local address; the session holds a
// reference to the proxy session until it is finalized. Null on failure.
qrn_sess_t* _mrl_psess_create_sess(mrl_psess_t* psess, mrl_user_proxy_t* proxy, int32_t tp_kind);
// Creates the trial and its session at once and counts it as pending, as a
// scheduled trial task does. The trial's session (held by the trial), or
// null when trial or session cannot be made.
qrn_sess_t* _mrl_psess_try_connect(mrl_psess_t* psess, mrl_user_proxy_t* proxy, mrl_user_proxy_t* fallback,
                            int32_t tp_kind, bool backup);
// Session handlers (user data: the proxy session); run on the proxy
// session's queue.
void _mrl_psess_on_sess_state(qrn_sess_t* sess, uint32_t state, void* user);
void _mrl_psess_on_sess_unavailable(qrn_sess_t* sess, void* user);
// The trial in a slot (borrowed), or none.
mrl_psess_conn_trial_t* _mrl_psess_get_trial(mrl_psess_t* psess, int32_t slot);
// The trial of a session (borrowed), or none.
mrl_psess_conn_trial_t* _mrl_psess_find_trial(mrl_psess_t* psess, qrn_sess_t* sess);
// Failure records kept so far (borrowed) and their count.
const mrl_psess_info_t* _mrl_psess_get_failures(mrl_psess_t* psess, uint32_t* count);
// Whether the active session was reached through a fallback proxy.
bool _mrl_psess_via_fallback(mrl_psess_t* psess);

// ---- keep-alive, connection test and health check ---------------------------

// The running connection test: a TAP session to the backup proxy and its one
// TAP request. Labelled with the start of the target proxy's text; the
// proxy session ends it (handlers unregistered, session dropped).
struct mrl_psess_test_trial {
  osm_obj_t obj;
  qrn_sess_t* sess;  // owned reference; none until the TAP session exists
  int32_t req_id;    // -1 before the TAP request went out
};
typedef struct mrl_psess_test_trial mrl_psess_test_trial_t;

// The wait between the first keep-alive time-out and the connection test.
enum { MRL_PSESS_TEST_DELAY_MS = 1000 };
// A failed health check is retried no sooner than this after its session was
// made.
enum { MRL_PSESS_HC_RETRY_MS = 10000 };

// Handlers of the normal sessions (user data: the proxy session).
void _mrl_psess_on_keepalive_timeout(qrn_sess_t* sess, int32_t err, void* user);
void _mrl_psess_on_recv_keepalive_rsp(qrn_sess_t* sess, void* user);
void _mrl_psess_on_switch_over(qrn_sess_t* sess, void* user);
// Handlers of the connection test's and the health check's TAP sessions.
void _mrl_psess_on_test_msg_result(qrn_sess_t* sess, uint32_t req_id, uint32_t result, qrn_addr_t* public_addr,
                                   void* user);
void _mrl_psess_on_test_sess_unavailable(qrn_sess_t* sess, void* user);
void _mrl_psess_on_hc_msg_result(qrn_sess_t* sess, uint32_t req_id, uint32_t result, qrn_addr_t* public_addr,
                                 void* user);
void _mrl_psess_on_hc_sess_unavailable(qrn_sess_t* sess, void* user);
// Takes the outcome of sending the health check's TAP request on sess: a
// request id above 0 is waited for; 0 (nothing sent) or a negative code
// runs the health-check failure with the session's creation time.
void _mrl_psess_hc_sent(mrl_psess_t* psess, qrn_sess_t* sess, int32_t ret);
// The health-check failure of a session made at created_ns (monotonic ns).
void _mrl_psess_proc_hc_fail(mrl_psess_t* psess, int64_t created_ns);

// State for the owner's tests.
mrl_psess_test_trial_t* _mrl_psess_get_test_trial(mrl_psess_t* psess);
bool _mrl_psess_test_concluded(mrl_psess_t* psess);
uint32_t _mrl_psess_get_ka_count(mrl_psess_t* psess);
qrn_sess_t* _mrl_psess_get_hc_sess(mrl_psess_t* psess);
bool _mrl_psess_hc_retry_pending(mrl_psess_t* psess);

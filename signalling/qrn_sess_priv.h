// Inner state of a session, shared by the session's own sources (the
// session core, keep-alive and public-address discovery). Included by
// nothing outside them.
#pragma once

#include <atomic>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>

#include "runtime/osm_thread_annotations.h"
#include "signalling/qrn_sess.h"

namespace qrn_sess_detail {

// A request context: one per transaction the session runs or answers.
struct ReqCtx {
  qrn_tsx_t* tsx = nullptr;  // retained
  int32_t req_id = 0;
  uint8_t tap = 0;
  uint32_t state = REQ_TRYING;
  qrn_sess_req_state_fn fn = nullptr;  // guarded by the session's lock
  void* user = nullptr;
  qrn_sess_tap_fn tap_fn = nullptr;  // TAP requests only; guarded by the session's lock
};

struct RecvHandler {
  uint32_t cls = 0;
  uint32_t type = 0;  // QRN_MSG_TYPE_REQ or _RPT
  qrn_sess_new_req_fn req_fn = nullptr;
  qrn_sess_new_report_fn rpt_fn = nullptr;
  void* user = nullptr;
  std::atomic<bool> active{true};  // cleared when unregistered
};

struct UnavailHandler {
  qrn_sess_unavail_fn fn = nullptr;
  void* user = nullptr;
  std::atomic<bool> active{true};
};

}  // namespace qrn_sess_detail

struct qrn_sess {
  osm_obj_t obj;    // user references; its destroy unhooks the transport
  osm_obj_t inner;  // outlives obj until the transport unhookings completed; frees the memory
  osm_workqueue_t* wq = nullptr;
  std::atomic<uint32_t> state{SESS_IDLE};
  std::atomic<uint8_t> sec_spec_sent{0};
  uint8_t tap = 0;
  std::atomic<uint32_t> next_seq{0};
  uint64_t local_nonce = 0;
  std::atomic<uint64_t> remote_nonce{0};
  char user_id[1024] = {};
  qrn_transport_t* transport = nullptr;
  qrn_tsx_timeout_t timers{};
  qrn_sess_evt_handler_t evt{};
  qrn_sess_fin_fn fin_fn = nullptr;
  void* fin_data = nullptr;
  qrn_sess_stat_t stat{};
  char map_key[96] = {};

  // Guards everything below: the lists, the handlers, the session id and
  // the lazily made addresses.
  osm::Mutex mu;
  qrn_id_buf_t sess_id OSM_GUARDED_BY(mu){};
  qrn_addr_t* local_addr OSM_GUARDED_BY(mu) = nullptr;
  qrn_addr_t* remote_addr OSM_GUARDED_BY(mu) = nullptr;
  std::list<std::shared_ptr<qrn_sess_detail::ReqCtx>> ctxs OSM_GUARDED_BY(mu);  // newest first
  std::list<std::shared_ptr<qrn_sess_detail::RecvHandler>> recv OSM_GUARDED_BY(mu);  // newest first
  std::list<std::shared_ptr<qrn_sess_detail::UnavailHandler>> unavail OSM_GUARDED_BY(mu);  // newest first
  osm_workqueue_t* media_wq OSM_GUARDED_BY(mu) = nullptr;
  qrn_sess_media_fn media_fn OSM_GUARDED_BY(mu) = nullptr;
  void* media_user OSM_GUARDED_BY(mu) = nullptr;
  uint32_t media_regs OSM_GUARDED_BY(mu) = 0;  // registrations with the transport
  bool first_media_seen OSM_GUARDED_BY(mu) = false;
  std::atomic<int64_t> last_media_ns{0};

  // Keep-alive. The timer and the current transaction are touched only on
  // the session's queue; the rest are set from callers' threads.
  osm_wqtimer_t* ka_tmr = nullptr;
  qrn_tsx_t* ka_tsx = nullptr;  // retained
  std::atomic<uint32_t> ka_intv{0};
  std::atomic<uint8_t> ka_skip_once{0};
  std::atomic<uint8_t> ka_p2p{0};
  std::atomic<int32_t> ka_users{0};
  std::atomic<uint32_t> ka_tsx_timeout{0};

  // Public-address discovery: the invalidation timer lives on the queue.
  osm_wqtimer_t* tap_inval_tmr = nullptr;
  std::atomic<uint8_t> tap_invalidated{0};
};


// ---- helpers of the session core used by keep-alive and discovery ----------

// Header of an outgoing request, report, keep-alive or TAP.
void qrn_sess_write_req_hdr(qrn_sess_t* s, qrn_msg_t* m, uint32_t msg_id);
// Transaction finaliser: drops the session reference the transaction held.
void qrn_sess_on_tsx_finalized(qrn_tsx_t* tsx, void* ctx);
// Counts retransmitted keep-alive requests.
void qrn_sess_on_tsx_retransmission(qrn_tsx_t* tsx, qrn_msg_t* req, void* ctx);
// Runs each active unavailable handler in a task on the session's queue.
void qrn_sess_notify_unavailable(qrn_sess_t* s);
// Client transaction handlers of requests, reports and TAP requests.
void qrn_sess_tsx_state_handler(void* ctx, qrn_tsx_evt_t* e);
void qrn_sess_tsx_timeout_handler(void* ctx, qrn_tsx_evt_t* e);
std::shared_ptr<qrn_sess_detail::ReqCtx> qrn_sess_add_ctx(qrn_sess_t* s, qrn_tsx_t* tsx, qrn_sess_req_state_fn fn,
                                                          void* user);
std::shared_ptr<qrn_sess_detail::ReqCtx> qrn_sess_find_ctx_by_tsx(qrn_sess_t* s, qrn_tsx_t* tsx);
// Moves the state only from one of the expected ones.
void qrn_sess_set_state_if(qrn_sess_t* s, std::initializer_list<uint32_t> from, uint32_t to);
// Takes a reference on the inner release object (keeps the memory).
bool qrn_sess_inner_retain(qrn_sess_t* s);
void qrn_sess_inner_release(qrn_sess_t* s);

// ---- keep-alive and discovery hooks called by the session core ------------

// Cancels the keep-alive and invalidation timers (on the session's queue)
// once the last user reference is gone.
void qrn_sess_ka_on_destroy(qrn_sess_t* s);
// Reports a TAP request's outcome (REQ_COMPLETED with its response, or
// REQ_TIMEOUT) to its handler in a task on the session's queue.
void qrn_sess_tap_report(qrn_sess_t* s, const std::shared_ptr<qrn_sess_detail::ReqCtx>& c, qrn_msg_t* rsp);
// (Re)starts the TAP invalidation timer; on the session's queue.
void qrn_sess_tap_schedule_invalidation(qrn_sess_t* s);

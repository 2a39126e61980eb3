#include "signalling/qrn_sess_tap.h"

#include <atomic>
#include <mutex>

#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_sess_priv.h"

#define SESS_TAP_TAG "QRN_SESS"

qrn_scmsg_tap_rsp_t* qrn_sess_tap_make_rsp(qrn_msg_t* req, qrn_addr_t* remote) {
  qrn_scmsg_tap_req_t* tap_req = req != nullptr ? qrn_scmsg_tap_req_create_from_msg(req) : nullptr;
  qrn_scmsg_tap_rsp_t* rsp = qrn_scmsg_tap_rsp_create();
  if (rsp == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAP_TAG, "cannot generate tap rsp");
    qrn_scmsg_tap_req_release(tap_req);
    return nullptr;
  }
  if (remote != nullptr) qrn_scmsg_tap_rsp_set_public_addr(rsp, remote);
  if (tap_req != nullptr) {
    int64_t ts = qrn_scmsg_tap_req_get_ts(tap_req);
    if (ts != 0) qrn_scmsg_tap_rsp_set_ts(rsp, ts);
  }
  qrn_scmsg_tap_req_release(tap_req);
  qrn_scmsg_tap_rsp_set_result(rsp, QRN_RESULT_OK);
  return rsp;
}

uint32_t qrn_sess_tap_read_result(qrn_msg_t* rsp, qrn_addr_t** public_addr) {
  if (public_addr != nullptr) *public_addr = nullptr;
  qrn_scmsg_tap_rsp_t* tap_rsp = rsp != nullptr ? qrn_scmsg_tap_rsp_create_from_msg(rsp) : nullptr;
  if (tap_rsp == nullptr) return QRN_RESULT_NOK;
  uint32_t result = qrn_scmsg_tap_rsp_get_result(tap_rsp);
  if (public_addr != nullptr) *public_addr = qrn_scmsg_tap_rsp_get_public_addr(tap_rsp);
  qrn_scmsg_tap_rsp_release(tap_rsp);
  return result;
}

// ---- discovery on a TAP session ------------------------------------------------

namespace {


struct TapTask {
  qrn_sess_t* sess;
  std::shared_ptr<qrn_sess_detail::ReqCtx> ctx;
  qrn_msg_t* rsp;  // retained, or null
  uint32_t state;
};

void tap_report_op(void* arg) {
  auto* t = static_cast<TapTask*>(arg);
  qrn_sess_t* s = t->sess;
  qrn_sess_tap_fn fn;
  void* user;
  {
    osm::MutexLock g(s->mu);
    fn = t->ctx->tap_fn;
    user = t->ctx->user;
  }
  if (fn) {
    qrn_addr_t* addr = nullptr;
    uint32_t result = QRN_RESULT_NOK;
    if (t->state == REQ_COMPLETED) result = qrn_sess_tap_read_result(t->rsp, &addr);
    fn(s, static_cast<uint32_t>(t->ctx->req_id), result, addr, user);
    if (addr) qrn_addr_release(addr);
  }
  if (t->rsp) qrn_msg_release(t->rsp);
  _qrn_sess_release(s, "tap-result");
  delete t;
}

void cancel_inval_timer(qrn_sess_t* s) {
  if (s->tap_inval_tmr == nullptr) return;
  osm_wqtimer_cancel(s->tap_inval_tmr);
  osm_wqtimer_release(s->tap_inval_tmr);
  s->tap_inval_tmr = nullptr;
}

void on_tap_invalidation(void* arg) {
  auto* s = static_cast<qrn_sess_t*>(arg);
  s->tap_invalidated = 1;
  OSM_LOG(OSM_LOG_INFO, SESS_TAP_TAG, "tap sess[%s] is invalidated by timer", s->obj.label);
  cancel_inval_timer(s);
}

void inval_timer_cancelled(void* arg) { _qrn_sess_release(static_cast<qrn_sess_t*>(arg), "tap-inval-tmr"); }

}  // namespace

void qrn_sess_tap_report(qrn_sess_t* s, const std::shared_ptr<qrn_sess_detail::ReqCtx>& c, qrn_msg_t* rsp) {
  if (rsp && !qrn_msg_retain(rsp)) rsp = nullptr;
  if (!_qrn_sess_retain(s, "tap-result")) {
    if (rsp) qrn_msg_release(rsp);
    return;
  }
  osm_workqueue_async(s->wq, tap_report_op, new TapTask{s, c, rsp, c->state});
}

void qrn_sess_tap_schedule_invalidation(qrn_sess_t* s) {
  OSM_ASSERT_ON_QUEUE(s->wq);
  if (s->tap_inval_tmr) {
    cancel_inval_timer(s);
    OSM_LOG(OSM_LOG_INFO, SESS_TAP_TAG, "tap sess[%s] invalidation timer cancelled", s->obj.label);
  }
  if (!_qrn_sess_retain(s, "tap-inval-tmr")) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAP_TAG, "cannot schedule server tap unavail timer. sess releasing. sess=%s",
            s->obj.label);
    return;
  }
  qrn_tsx_timeout_t defaults{};
  qrn_get_default_tsx_timeout(&defaults);
  uint32_t ms = defaults.timer[6];
  const uint64_t ns = ms * static_cast<uint64_t>(OSM_NS_PER_MS);
  s->tap_inval_tmr = osm_wqtimer_run(s->wq, on_tap_invalidation, ns, ns, inval_timer_cancelled, nullptr, 0, s);
  if (s->tap_inval_tmr == nullptr) {
    _qrn_sess_release(s, "tap-inval-tmr");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAP_TAG, "tap sess[%s] will be invalidated in %umsec", s->obj.label, ms);
}

int32_t qrn_sess_send_tap(qrn_sess_t* sess, qrn_sess_tap_fn handler, void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send tap req, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (!sess->tap) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAP_TAG, "cannot send tap req for sess[%s]. non-tap session", sess->obj.label);
    return QRN_ERR_INVALID_STATE;
  }
  if (sess->tap_invalidated.load()) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAP_TAG, "cannot send tap req for sess[%s]. invalidated", sess->obj.label);
    return QRN_ERR_INVALID_STATE;
  }
  if (sess->transport == nullptr) return QRN_ERR_INVALID_STATE;
  qrn_scmsg_tap_req_t* req = qrn_scmsg_tap_req_create();
  if (req == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAP_TAG, "cannot create tap req for sess[%s]", sess->obj.label);
    return 0;
  }
  if (!_qrn_sess_retain(sess, "sctapreq")) {
    OSM_LOG(OSM_LOG_INFO, SESS_TAP_TAG, "session is already releasing.. do nothing");
    qrn_scmsg_tap_req_release(req);
    return 0;
  }
  qrn_scmsg_tap_req_set_ts_now(req);
  qrn_msg_t* m = qrn_scmsg_tap_req_get_msg(req);
  qrn_sess_write_req_hdr(sess, m, QRN_MSGID_SC_TAP_REQ);
  osm_error_t err{};
  qrn_tsx_t* t = qrn_tsx_create(TSX_CLIENT, sess->transport, sess->wq, m, sess->sec_spec_sent.load() == 0, &err);
  sess->sec_spec_sent = 1;
  if (t == nullptr) {
    int32_t code = err.code == 500 ? err.subcode : QRN_ERR_MEM_FAIL;
    OSM_LOG(OSM_LOG_CRIT, SESS_TAP_TAG, "cannot create tsx for tap req in sess[%s] err=%s", sess->obj.label,
            qrn_err_get_name(code));
    _qrn_sess_release(sess, "sctapreq");
    qrn_scmsg_tap_req_release(req);
    return code;
  }
  qrn_tsx_timeout_t timers = sess->timers;
  qrn_tsx_set_state_handler(t, qrn_sess_tsx_state_handler, sess);
  qrn_tsx_set_timeout_handler(t, qrn_sess_tsx_timeout_handler, sess);
  qrn_tsx_set_timeout(t, &timers);
  qrn_tsx_set_retx_notify_handler(t, qrn_sess_on_tsx_retransmission, sess);
  qrn_tsx_set_finalizer(t, qrn_sess_on_tsx_finalized, sess);  // this call's session reference passes here
  OSM_LOG(OSM_LOG_INFO, SESS_TAP_TAG, "sctapreq sess retain[%s]:%d  tsx[%s]", sess->obj.label,
          osm_obj_get_refcnt(&sess->obj), qrn_tsx_get_name(t));
  auto c = qrn_sess_add_ctx(sess, t, nullptr, user);
  int32_t rc = QRN_ERR_MEM_FAIL;
  if (c) {
    {
      osm::MutexLock g(sess->mu);
      c->tap = 1;
      c->tap_fn = handler;
    }
    // Sent on the session's queue, so a quick answer cannot overtake the
    // state change below.
    osm_workqueue_t* q = sess->wq;
    struct Send {
      qrn_sess_t* s;
      qrn_tsx_t* t;
      int32_t rc;
    } job{sess, t, QRN_ERR_MEM_FAIL};
    auto run = [](void* a) {
      auto* j = static_cast<Send*>(a);
      j->rc = qrn_tsx_process(j->t, TSX_EVT_TX);
      if (j->rc == QRN_ERR_OK) qrn_sess_set_state_if(j->s, {SESS_READY}, SESS_ESTABLISHING);
    };
    if (osm_workqueue_get_current() == q)
      run(&job);
    else
      osm_workqueue_sync(q, run, &job);
    rc = job.rc;
  }
  if (rc != QRN_ERR_OK)
    OSM_LOG(OSM_LOG_CRIT, SESS_TAP_TAG, "cannot send the tap requeset. sess:[%s] err=%s", sess->obj.label,
            qrn_err_get_name(rc));
  int32_t id = c ? c->req_id : 0;
  qrn_tsx_release(t);
  qrn_scmsg_tap_req_release(req);
  return rc == QRN_ERR_OK ? id : rc;
}

#include "signalling/qrn_sess_ka.h"

#include <atomic>
#include <mutex>

#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess_priv.h"

#define SESS_KA_TAG "QRN_SESS"

namespace {

constexpr uint64_t kPhraseSize = 256;
constexpr uint32_t kRelCodeNormal = 1;

}  // namespace

void qrn_sess_ka_add_rtt(qrn_sess_stat_t* stat, int64_t rtt_ms) {
  if (stat == nullptr) {
    OSM_LOG_ASSERT("cannot add rtt, stat is null");
    return;
  }
  stat->ka_rtt_last = rtt_ms;
  stat->ka_rtt_count += 1;
  if (stat->ka_rtt_count == 1) {
    stat->ka_rtt_min = rtt_ms;
    stat->ka_rtt_max = rtt_ms;
  } else {
    if (rtt_ms < stat->ka_rtt_min) stat->ka_rtt_min = rtt_ms;
    if (rtt_ms > stat->ka_rtt_max) stat->ka_rtt_max = rtt_ms;
  }
  float sample = static_cast<float>(rtt_ms);
  float delta = sample - stat->ka_rtt_mean;
  stat->ka_rtt_mean += delta / static_cast<float>(stat->ka_rtt_count);
  float dev = (sample - stat->ka_rtt_mean) * delta;
  stat->ka_rtt_m2 += static_cast<double>(dev);
}

qrn_scmsg_ka_rsp_t* qrn_sess_ka_make_rsp(qrn_sess_t* sess, qrn_msg_t* req, const qrn_sess_evt_handler_t* evt) {
  qrn_scmsg_ka_req_t* ka_req = req != nullptr ? qrn_scmsg_ka_req_create_from_msg(req) : nullptr;
  qrn_scmsg_ka_rsp_t* rsp = qrn_scmsg_ka_rsp_create();
  if (rsp == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "cannot generate ka rsp");
    qrn_scmsg_ka_req_release(ka_req);
    return nullptr;
  }
  if (ka_req != nullptr) {
    int64_t ts = qrn_scmsg_ka_req_get_ts(ka_req);
    if (ts != 0) qrn_scmsg_ka_rsp_set_ts(rsp, ts);
  }
  qrn_scmsg_ka_req_release(ka_req);
  if (evt != nullptr && evt->on_keepalive_req != nullptr) {
    uint8_t so = 0;
    uint32_t result = 0;
    uint32_t rel_code = kRelCodeNormal;
    char phrase[kPhraseSize] = {};
    evt->on_keepalive_req(sess, &so, &result, &rel_code, phrase, kPhraseSize, evt->user);
    phrase[kPhraseSize - 1] = '\0';  // whatever the handler wrote, the text ends here
    qrn_scmsg_ka_rsp_set_so(rsp, so);
    qrn_scmsg_ka_rsp_set_result(rsp, result);
    if (result != 0) {
      qrn_scmsg_ka_rsp_set_rel_code(rsp, rel_code);
      if (phrase[0] != '\0') qrn_scmsg_ka_rsp_set_rel_phrase(rsp, phrase);
    }
  } else {
    qrn_scmsg_ka_rsp_set_result(rsp, 0);
  }
  return rsp;
}

int64_t qrn_sess_ka_rtt_ms(int64_t now_ns, int64_t echoed_ts_ns) { return (now_ns - echoed_ts_ns) / 1000000; }

// ---- keep-alive of a session --------------------------------------------------

namespace {

// A timer that must fire only once still needs a period; this one is never reached.
constexpr uint64_t kOnceNs = 24ull * 3600 * 1000 * static_cast<uint64_t>(OSM_NS_PER_MS);
constexpr uint32_t kRelCodeUnreadable = 1000;

// Runs on the session's queue while holding a session reference.
struct KaTask {
  qrn_sess_t* sess;
  uint32_t after_ms;
  uint32_t period_ms;
  uint8_t flag;
  int32_t err;
};

void cancel_ka_timer(qrn_sess_t* s) {
  if (s->ka_tmr == nullptr) return;
  osm_wqtimer_cancel(s->ka_tmr);
  osm_wqtimer_release(s->ka_tmr);
  s->ka_tmr = nullptr;
}

void ka_timer_cancelled(void* arg) { qrn_sess_inner_release(static_cast<qrn_sess_t*>(arg)); }

void send_ka_op(void* arg);

// Arms the keep-alive timer; on the session's queue.
void setup_ka(qrn_sess_t* s, uint32_t after_ms, uint32_t period_ms) {
  OSM_ASSERT_ON_QUEUE(s->wq);
  cancel_ka_timer(s);
  if (!qrn_sess_inner_retain(s)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_KA_TAG, "sess[%s] cannot setup ka, tmr-ref obj retain failed", s->obj.label);
    return;
  }
  uint64_t period_ns = period_ms ? period_ms * static_cast<uint64_t>(OSM_NS_PER_MS) : kOnceNs;
  s->ka_tmr = osm_wqtimer_run(s->wq, send_ka_op, period_ns, after_ms * static_cast<uint64_t>(OSM_NS_PER_MS),
                              ka_timer_cancelled, nullptr, 0, s);
  if (s->ka_tmr == nullptr) {
    qrn_sess_inner_release(s);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "keepalive timer is scheduled after %ums  interval %ums. sess:[%s]", after_ms,
          period_ms, s->obj.label);
}

bool post_task(qrn_sess_t* s, void (*fn)(void*), KaTask t, const char* job) {
  if (!_qrn_sess_retain(s, job)) {
    OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "cannot euqnene async job. %s is releasing. job=%s", "sess", job);
    return false;
  }
  osm_workqueue_async(s->wq, fn, new KaTask(t));
  return true;
}

void arm_op(void* arg) {
  auto* t = static_cast<KaTask*>(arg);
  // Stopped or halted again before this ran: nothing to arm.
  if (t->sess->ka_intv.load() != 0) setup_ka(t->sess, t->after_ms, t->period_ms);
  _qrn_sess_release(t->sess, "ka-arm");
  delete t;
}

void cancel_op(void* arg) {
  auto* t = static_cast<KaTask*>(arg);
  cancel_ka_timer(t->sess);
  _qrn_sess_release(t->sess, "ka-stop");
  delete t;
}

void p2p_flag_op(void* arg) {
  auto* t = static_cast<KaTask*>(arg);
  qrn_sess_t* s = t->sess;
  s->ka_p2p = t->flag != 0 ? 1 : 0;
  uint32_t intv = s->ka_intv.load();
  if (intv != 0) setup_ka(s, 0, intv);
  _qrn_sess_release(s, "p2p-flag");
  delete t;
}

void ka_state_handler(void* ctx, qrn_tsx_evt_t* e);
void ka_timeout_handler(void* ctx, qrn_tsx_evt_t* e);

// The timer job: sends one keep-alive request. The next is armed by its outcome.
void send_ka_op(void* arg) {
  auto* s = static_cast<qrn_sess_t*>(arg);
  qrn_scmsg_ka_req_t* req = qrn_scmsg_ka_req_create();
  if (req == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "cannot create ka req for sess[%s]", s->obj.label);
  } else if (!_qrn_sess_retain(s, nullptr)) {
    OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "session is already releasing.. do nothing");
  } else if (s->ka_skip_once.exchange(0) != 0) {
    _qrn_sess_release(s, nullptr);
  } else {
    qrn_scmsg_ka_req_set_ts_now(req);
    qrn_scmsg_ka_req_set_p2p_flag(req, s->ka_p2p.load());
    qrn_msg_t* m = qrn_scmsg_ka_req_get_msg(req);
    qrn_sess_write_req_hdr(s, m, QRN_MSGID_SC_KEEPALIVE_REQ);
    if (s->ka_tsx) {
      qrn_tsx_unregister_events(s->ka_tsx);
      qrn_tsx_release(s->ka_tsx);
      s->ka_tsx = nullptr;
    }
    osm_error_t err{};
    qrn_tsx_t* t = s->transport
                       ? qrn_tsx_create(TSX_CLIENT, s->transport, s->wq, m, s->sec_spec_sent.load() == 0, &err)
                       : nullptr;
    if (t == nullptr) {
      int32_t code = err.code == 500 ? err.subcode : QRN_ERR_INVALID_STATE;
      OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "cannot create tsx for ka req in sess[%s]  err=%s", s->obj.label,
              qrn_err_get_name(code));
      _qrn_sess_release(s, nullptr);
    } else {
      s->sec_spec_sent = 1;
      s->ka_tsx = t;
      qrn_tsx_timeout_t timers = s->timers;
      uint32_t to = s->ka_tsx_timeout.load();
      if (to != 0) timers.timer[3] = to;
      qrn_tsx_set_state_handler(t, ka_state_handler, s);
      qrn_tsx_set_timeout_handler(t, ka_timeout_handler, s);
      qrn_tsx_set_retx_notify_handler(t, qrn_sess_on_tsx_retransmission, s);
      qrn_tsx_set_timeout(t, &timers);
      qrn_tsx_set_finalizer(t, qrn_sess_on_tsx_finalized, s);  // the reference above passes here
      OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "sess retain[%s]:%d  ka_req", s->obj.label,
              osm_obj_get_refcnt(&s->obj));
      int32_t rc = qrn_tsx_process(t, TSX_EVT_TX);
      if (rc == QRN_ERR_OK)
        s->stat.ka_sent += 1;
      else
        OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "[sess:%s] ka req failed. err=%s", s->obj.label, qrn_err_get_name(rc));
    }
  }
  qrn_scmsg_ka_req_release(req);
  cancel_ka_timer(s);
}

void switch_over_op(void* arg) {
  auto* t = static_cast<KaTask*>(arg);
  qrn_sess_t* s = t->sess;
  void (*fn)(qrn_sess_t*, void*);
  void* user;
  {
    osm::MutexLock g(s->mu);
    fn = s->evt.on_switch_over;
    user = s->evt.user;
  }
  if (fn) fn(s, user);
  _qrn_sess_release(s, "notify_sess_switchover_req");
  delete t;
}

void ka_timeout_op(void* arg) {
  auto* t = static_cast<KaTask*>(arg);
  qrn_sess_t* s = t->sess;
  s->ka_users.fetch_sub(1);
  s->ka_intv = 0;
  void (*fn)(qrn_sess_t*, int32_t, void*);
  void* user;
  {
    osm::MutexLock g(s->mu);
    fn = s->evt.on_keepalive_timeout;
    user = s->evt.user;
  }
  if (fn) fn(s, t->err, user);
  _qrn_sess_release(s, "notify_sess_keepalive_timeout");
  delete t;
}

void on_ka_completed(qrn_sess_t* s, qrn_msg_t* rsp_msg) {
  if (rsp_msg != nullptr) {
    qrn_scmsg_ka_rsp_t* rsp = qrn_scmsg_ka_rsp_create_from_msg(rsp_msg);
    int64_t ts = rsp ? qrn_scmsg_ka_rsp_get_ts(rsp) : 0;
    if (ts != 0) {
      int64_t rtt = qrn_sess_ka_rtt_ms(osm_time_get_ns(), ts);
      OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "keepalive tsx completed. rtt=%lldms", static_cast<long long>(rtt));
      qrn_sess_ka_add_rtt(&s->stat, rtt);
    }
    if (rsp == nullptr || qrn_scmsg_ka_rsp_get_result(rsp) != 0) {
      uint32_t code = rsp ? qrn_scmsg_ka_rsp_get_rel_code(rsp) : kRelCodeUnreadable;
      const char* phrase = rsp ? qrn_scmsg_ka_rsp_get_rel_phrase(rsp) : nullptr;
      OSM_LOG(OSM_LOG_MAJ, SESS_KA_TAG, "sess[%s] ka failed. rel_code=%s(%d) rel_phrase=%s", s->obj.label,
              quarn_rel_code_to_str(code), static_cast<int>(code), phrase ? phrase : "null");
      qrn_scmsg_ka_rsp_release(rsp);
      // Halted: a later start sends again at once.
      s->ka_intv = 0;
      qrn_sess_notify_unavailable(s);
      return;
    }
    if (qrn_scmsg_ka_rsp_get_so(rsp)) {
      OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "sess[%s] ka forced switch-over flagged", s->obj.label);
      post_task(s, switch_over_op, KaTask{s, 0, 0, 0, 0}, "notify_sess_switchover_req");
    }
    qrn_scmsg_ka_rsp_release(rsp);
    s->stat.ka_ok += 1;
    void (*fn)(qrn_sess_t*, void*);
    void* user;
    {
      osm::MutexLock g(s->mu);
      fn = s->evt.on_keepalive_ok;
      user = s->evt.user;
    }
    if (fn) fn(s, user);
  }
  uint32_t intv = s->ka_intv.load();
  if (intv != 0) setup_ka(s, intv, intv);
}

void ka_state_handler(void* ctx, qrn_tsx_evt_t* e) {
  auto* s = static_cast<qrn_sess_t*>(ctx);
  if (!_qrn_sess_retain(s, nullptr)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_KA_TAG, "sess is already being released, cannot process ka tsx state");
    return;
  }
  if (e->tsx != s->ka_tsx) {
    OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "keepalive tsx state event flagged, but tsx does not match. sess:[%s]",
            s->obj.label);
  } else if (e->state == TSX_ST_COMPLETED) {
    on_ka_completed(s, e->rsp);
  } else if (e->state == TSX_ST_TERMINATED) {
    qrn_tsx_t* t = s->ka_tsx;
    s->ka_tsx = nullptr;
    qrn_tsx_unregister_events(t);
    qrn_tsx_release(t);
  }
  _qrn_sess_release(s, nullptr);
}

void ka_timeout_handler(void* ctx, qrn_tsx_evt_t* e) {
  auto* s = static_cast<qrn_sess_t*>(ctx);
  if (!_qrn_sess_retain(s, nullptr)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_KA_TAG, "sess is already being released, cannot process ka timeout");
    return;
  }
  if (e->tsx != s->ka_tsx)
    OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "keepalive tsx timeout event flagged, but tsx does not match. sess:[%s]",
            s->obj.label);
  else
    post_task(s, ka_timeout_op, KaTask{s, 0, 0, 0, e->err}, "notify_sess_keepalive_timeout");
  _qrn_sess_release(s, nullptr);
}

void destroy_op(void* arg) {
  auto* s = static_cast<qrn_sess_t*>(arg);
  cancel_ka_timer(s);
  if (s->ka_tsx) {
    // The transaction holds a session reference only until its finaliser;
    // the session is gone, so it must not call back.
    qrn_tsx_unregister_events(s->ka_tsx);
    qrn_tsx_set_finalizer(s->ka_tsx, nullptr, nullptr);
    qrn_tsx_release(s->ka_tsx);
    s->ka_tsx = nullptr;
  }
  if (s->tap_inval_tmr) {
    osm_wqtimer_cancel(s->tap_inval_tmr);
    osm_wqtimer_release(s->tap_inval_tmr);
    s->tap_inval_tmr = nullptr;
  }
  qrn_sess_inner_release(s);
}

}  // namespace

void qrn_sess_start_keepalive(qrn_sess_t* sess, uint32_t interval_ms, uint32_t timer_period_ms, uint8_t in_p2p) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot start keepalive, sess is null");
    return;
  }
  if (interval_ms == 0) {
    OSM_LOG(OSM_LOG_CRIT, SESS_KA_TAG, "sess[%s] cannot start keepalive. intv(%ums) is too small", sess->obj.label,
            interval_ms);
    return;
  }
  sess->ka_users.fetch_add(1);
  sess->ka_p2p = in_p2p;
  // A new start is never swallowed by the skip left from an earlier stop.
  sess->ka_skip_once = 0;
  uint32_t cur = sess->ka_intv.load();
  while (cur == 0 || interval_ms < cur) {
    if (sess->ka_intv.compare_exchange_weak(cur, interval_ms)) {
      // The timer belongs to the session's queue; it is armed there.
      post_task(sess, arm_op, KaTask{sess, 0, timer_period_ms, 0, 0}, "ka-arm");
      break;
    }
  }
}

void qrn_sess_stop_keepalive(qrn_sess_t* sess) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot stop keepalive, sess is null");
    return;
  }
  if (sess->ka_users.fetch_sub(1) - 1 != 0) return;
  OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "keepalive stopped. sess[%s]", sess->obj.label);
  // Halted: the interval goes so that a later start arms again; a run
  // already due sends nothing.
  sess->ka_intv = 0;
  sess->ka_skip_once = 1;
  post_task(sess, cancel_op, KaTask{sess, 0, 0, 0, 0}, "ka-stop");
}

void qrn_sess_set_keepalive_timeout(qrn_sess_t* sess, uint32_t timeout_ms) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot set keepalive timeout, sess is null");
    return;
  }
  if (timeout_ms == 0) {
    OSM_LOG_ASSERT("cannot set keepalive timeoutt, timeout value is 0");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_KA_TAG, "sess[%s] keepalive timeout is modified (%umsec->%umsec", sess->obj.label,
          sess->ka_tsx_timeout.load(), timeout_ms);
  sess->ka_tsx_timeout = timeout_ms;
}

void qrn_sess_keepalive_mark_p2p_flag(qrn_sess_t* sess, uint8_t flag) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot mark p2p flag on keepalive, sess is null");
    return;
  }
  if (sess->ka_intv.load() == 0) {
    OSM_LOG_ASSERT("cannot mark p2p flag, sess is not active");
    return;
  }
  if (!_qrn_sess_retain(sess, nullptr)) return;
  osm_workqueue_async(sess->wq, p2p_flag_op, new KaTask{sess, 0, 0, flag, 0});
}

void qrn_sess_ka_on_destroy(qrn_sess_t* s) {
  osm_obj_retain_default(&s->inner);
  osm_workqueue_async(s->wq, destroy_op, s);
}

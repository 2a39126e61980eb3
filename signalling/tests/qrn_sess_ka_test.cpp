#include "signalling/qrn_sess_ka.h"

#include <arpa/inet.h>
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess_mgr.h"
#include "signalling/tests/qrn_test_queue_delay.h"
#include "signalling/tests/qrn_test_udp.h"
#include "signalling/qrn_transport.h"

namespace {

qrn_msg_t* KaRequest(int64_t ts) {
  qrn_scmsg_ka_req_t* req = qrn_scmsg_ka_req_create();
  qrn_msg_t* m = qrn_scmsg_ka_req_get_msg(req);
  qrn_msg_set_msg_id(m, QRN_MSGID_SC_KEEPALIVE_REQ);
  if (ts != 0) {
    qrn_scmsg_ka_req_set_ts_now(req);
    qrn_msg_get_msg(m)->sc_msg->ka_req->ts = ts;
  }
  qrn_msg_retain(m);
  qrn_scmsg_ka_req_release(req);
  return m;
}

struct Verdict {
  uint8_t so;
  uint32_t result;
  uint32_t rel_code;
  const char* phrase;
  // What the handler was offered.
  bool offered_defaults = false;
};

void Decide(qrn_sess_t*, uint8_t* so, uint32_t* result, uint32_t* rel_code, char* phrase, uint64_t phrase_size,
            void* user) {
  auto* v = static_cast<Verdict*>(user);
  bool zeroed = true;
  for (uint64_t i = 0; i < phrase_size; ++i) zeroed = zeroed && phrase[i] == '\0';
  v->offered_defaults = *so == 0 && *result == 0 && *rel_code == 1 && phrase_size == 256 && zeroed;
  *so = v->so;
  *result = v->result;
  *rel_code = v->rel_code;
  snprintf(phrase, phrase_size, "%s", v->phrase);
}

}  // namespace

// Round trips of 20, 40 and 60 ms.
TEST(QrnSessKa, RoundTripStatistics) {
  qrn_sess_stat_t st{};
  for (int64_t rtt : {20, 40, 60}) qrn_sess_ka_add_rtt(&st, rtt);
  EXPECT_EQ(st.ka_rtt_count, 3u);
  EXPECT_FLOAT_EQ(st.ka_rtt_mean, 40.0f);
  EXPECT_EQ(st.ka_rtt_min, 20);
  EXPECT_EQ(st.ka_rtt_max, 60);
  EXPECT_EQ(st.ka_rtt_last, 60);
  EXPECT_DOUBLE_EQ(st.ka_rtt_m2, 800.0);  // (20-40)^2 + 0 + (60-40)^2

  qrn_sess_stat_t one{};
  qrn_sess_ka_add_rtt(&one, 7);
  EXPECT_EQ(one.ka_rtt_min, 7);
  EXPECT_EQ(one.ka_rtt_max, 7);
  EXPECT_FLOAT_EQ(one.ka_rtt_mean, 7.0f);
  EXPECT_DOUBLE_EQ(one.ka_rtt_m2, 0.0);

  EXPECT_EQ(qrn_sess_ka_rtt_ms(1'000'000'000, 1'000'000'000 - 20'999'999), 20);
  EXPECT_EQ(qrn_sess_ka_rtt_ms(5, 5), 0);

  LogCapture log;
  qrn_sess_ka_add_rtt(nullptr, 1);
  EXPECT_TRUE(log.HasPart("cannot add rtt, stat is null"));
}

TEST(QrnSessKa, ServingSideVerdicts) {
  struct Case {
    const char* what;
    bool with_handler;
    Verdict verdict;
    int64_t req_ts;
    // Expected response fields.
    uint32_t result;
    bool has_so;
    bool so;
    bool has_rel_code;
    uint32_t rel_code;
    const char* phrase;
  };
  const Case cases[] = {
      {"no handler: OK only", false, {}, 1234, 0, false, false, false, 0, nullptr},
      {"handler OK with switch-over", true, {1, 0, 1, ""}, 1234, 0, true, true, false, 0, nullptr},
      {"NOK, empty phrase", true, {0, 1, 1, ""}, 1234, 1, true, false, true, 1, nullptr},
      {"NOK with code and phrase", true, {0, 1, 218, "path lost"}, 0, 1, true, false, true, 218, "path lost"},
      {"OK ignores code and phrase", true, {0, 0, 218, "ignored"}, 0, 0, true, false, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Verdict v = c.verdict;
    qrn_sess_evt_handler_t evt{};
    if (c.with_handler) {
      evt.on_keepalive_req = Decide;
      evt.user = &v;
    }
    qrn_msg_t* req = KaRequest(c.req_ts);
    qrn_scmsg_ka_rsp_t* rsp = qrn_sess_ka_make_rsp(nullptr, req, &evt);
    ASSERT_NE(rsp, nullptr);
    if (c.with_handler) {
      EXPECT_TRUE(v.offered_defaults);
    }
    MsgScKeepaliveRsp* b = qrn_msg_get_msg(qrn_scmsg_ka_rsp_get_msg(rsp))->sc_msg->ka_rsp;
    EXPECT_TRUE(b->has_result);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_result(rsp), c.result);
    EXPECT_EQ(static_cast<bool>(b->has_ts), c.req_ts != 0);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_ts(rsp), c.req_ts);
    EXPECT_EQ(static_cast<bool>(b->has_so_byforce), c.has_so);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_so(rsp), c.so ? 1 : 0);
    EXPECT_EQ(static_cast<bool>(b->has_rel_code), c.has_rel_code);
    if (c.has_rel_code) {
      EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_code(rsp), c.rel_code);
    }
    if (c.phrase == nullptr) {
      EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_phrase(rsp), nullptr);
    } else {
      EXPECT_STREQ(qrn_scmsg_ka_rsp_get_rel_phrase(rsp), c.phrase);
    }
    qrn_scmsg_ka_rsp_release(rsp);
    qrn_msg_release(req);
  }
}

// An unreadable request is still answered, without ts.
TEST(QrnSessKa, UnreadableRequestIsAnswered) {
  LogCapture log;
  qrn_msg_t* wrong = KaRequest(99);
  qrn_msg_set_msg_id(wrong, QRN_MSGID_SC_TAP_REQ);
  for (qrn_msg_t* req : {wrong, static_cast<qrn_msg_t*>(nullptr)}) {
    qrn_scmsg_ka_rsp_t* rsp = qrn_sess_ka_make_rsp(nullptr, req, nullptr);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_result(rsp), 0u);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_ts(rsp), 0);
    qrn_scmsg_ka_rsp_release(rsp);
  }
  qrn_msg_release(wrong);
}

// ---- keep-alive of sessions ------------------------------------------------------

namespace {

using namespace std::chrono_literals;

void WqNoop(void*) {}

// What the requesting session reported. Lives for the whole program:
// sessions may outlive a test case by their transactions.
struct KaCalls {
  std::mutex mu;
  std::condition_variable cv;
  int ok = 0;
  int timeouts = 0;
  int32_t timeout_err = 0;
  int unavailable = 0;
  int switch_over = 0;
  int stop_after_ok = 0;  // stop keep-alive from the ok notice with this count
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    ok = timeouts = unavailable = switch_over = stop_after_ok = 0;
    timeout_err = 0;
  }
  template <class P>
  bool Wait(P pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 3s, pred);
  }
};
KaCalls g_ka;

void OnKaOk(qrn_sess_t* s, void* user) {
  auto* c = static_cast<KaCalls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->ok++;
  if (c->ok == c->stop_after_ok) qrn_sess_stop_keepalive(s);
  c->cv.notify_all();
}

void OnKaTimeout(qrn_sess_t*, int32_t err, void* user) {
  auto* c = static_cast<KaCalls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->timeouts++;
  c->timeout_err = err;
  c->cv.notify_all();
}

void OnSwitchOver(qrn_sess_t*, void* user) {
  auto* c = static_cast<KaCalls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->switch_over++;
  c->cv.notify_all();
}

void OnUnavailable(qrn_sess_t*, void* user) {
  auto* c = static_cast<KaCalls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->unavailable++;
  c->cv.notify_all();
}

// The serving side: answers each keep-alive after the next delay (ms) with
// the verdict set.
struct Responder {
  std::mutex mu;
  std::deque<int> delays;
  Verdict verdict{0, 0, 1, ""};
  osm_workqueue_t* queue = nullptr;
  std::atomic<qrn_sess_t*> made{nullptr};
};
Responder g_resp;

void RespondKa(qrn_sess_t*, uint8_t* so, uint32_t* result, uint32_t* rel_code, char* phrase, uint64_t size,
               void* user) {
  auto* r = static_cast<Responder*>(user);
  int delay = 0;
  Verdict v;
  {
    std::lock_guard<std::mutex> g(r->mu);
    if (!r->delays.empty()) {
      delay = r->delays.front();
      r->delays.pop_front();
    }
    v = r->verdict;
  }
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  Decide(nullptr, so, result, rel_code, phrase, size, &v);
}

// The serving side answers every ordinary request at once.
void AnswerReq(qrn_sess_t* s, int32_t req_id, uint32_t, uint32_t, qrn_bytes_view_t, void*) {
  const uint8_t ok[] = {'o', 'k'};
  qrn_sess_send_rsp(s, req_id, QRN_MSG_TYPE_FRSP, ok, sizeof ok);
}

qrn_sess_t* OnNewSess(qrn_msg_t* req, qrn_addr_t*, qrn_addr_t*, void* user) {
  auto* r = static_cast<Responder*>(user);
  qrn_sess_evt_handler_t evt{};
  evt.on_keepalive_req = RespondKa;
  evt.user = r;
  qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, r->queue);
  if (s == nullptr) return nullptr;
  qrn_sess_add_new_req_recv_handler(s, QRN_MSG_CLS_CC, AnswerReq, r);
  _qrn_sess_retain(s, "new-sess-mgr");  // the manager's reference
  qrn_sess_t* old = r->made.exchange(s);
  if (old) _qrn_sess_release(old, "test");
  return s;
}

class KaSessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ka.Reset();
    q_ = osm_workqueue_create(nullptr, "ka-test-q", OSM_WQ_PRIO_DEFAULT);
  }
  void TearDown() override {
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    if (HasFailure())
      for (const auto& l : cap_.Lines())
        if (l.tag == "QRN_SESS" || l.tag == "QRN_TSX" || l.tag == "ASSERT") printf("%s\n", l.line.c_str());
    if (listener_) {
      qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), listen_addr_);
      qrn_addr_release(listen_addr_);
      qrn_sess_t* s = g_resp.made.exchange(nullptr);
      if (s) {
        qrn_sess_unregister_events(s, &g_resp);
        _qrn_sess_release(s, "test");
      }
      qrn_transport_release(listener_);
      osm_workqueue_sync(g_resp.queue, WqNoop, nullptr);
      osm_workqueue_release(g_resp.queue);
      g_resp.queue = nullptr;
    }
    Flush();
    osm_workqueue_release(q_);
  }
  // A listening server side in this process; answers its port.
  uint16_t Serve(std::deque<int> delays, Verdict v) {
    {
      std::lock_guard<std::mutex> g(g_resp.mu);
      g_resp.delays = std::move(delays);
      g_resp.verdict = v;
    }
    qrn_transport_param_t lp{};
    lp.kind = QRN_TRANSPORT_KIND_UDP;
    osm_sockaddr_set_any(&lp.local, AF_INET, 0);
    lp.local.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    lp.remote = lp.local;
    lp.remote.addr.sin.sin_port = htons(dummy_.Port());
    listener_ = qrn_transport_create(&lp, nullptr);
    EXPECT_NE(listener_, nullptr);
    uint16_t port = ntohs(qrn_transport_get_local(listener_)->addr.sin.sin_port);
    g_resp.queue = osm_workqueue_create(nullptr, "ka-srv-q", OSM_WQ_PRIO_DEFAULT);
    listen_addr_ = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), listen_addr_, OnNewSess, &g_resp);
    return port;
  }
  qrn_sess_t* Client(uint16_t port) {
    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t evt{};
    evt.on_keepalive_ok = OnKaOk;
    evt.on_keepalive_timeout = OnKaTimeout;
    evt.on_switch_over = OnSwitchOver;
    evt.user = &g_ka;
    qrn_sess_t* s = qrn_sess_create("alice", &tp, &evt, q_);
    qrn_addr_release(tp.remote);
    if (s) qrn_sess_add_unavailable_handler(s, OnUnavailable, &g_ka);
    return s;
  }
  void Done(qrn_sess_t* c) {
    qrn_sess_unregister_events(c, &g_ka);
    _qrn_sess_release(c, "test");
  }
  void Flush() { osm_workqueue_sync(q_, WqNoop, nullptr); }
  void Advance(uint64_t ms) {
    kdispatch_testclock_advance(ms * 1000000);
    Flush();
    Flush();
  }

  LogCapture cap_{5};
  osm_workqueue_t* q_ = nullptr;
  RawUdp dummy_;
  qrn_transport_t* listener_ = nullptr;
  qrn_addr_t* listen_addr_ = nullptr;
};

}  // namespace

TEST_F(KaSessTest, RefusalsAndNullSessions) {
  qrn_sess_start_keepalive(nullptr, 1000, 0, 0);
  qrn_sess_stop_keepalive(nullptr);
  qrn_sess_set_keepalive_timeout(nullptr, 10);
  qrn_sess_keepalive_mark_p2p_flag(nullptr, 1);
  EXPECT_TRUE(HasAssert(cap_, "qrn_sess_start_keepalive", "cannot start keepalive, sess is null"));
  EXPECT_TRUE(HasAssert(cap_, "qrn_sess_stop_keepalive", "cannot stop keepalive, sess is null"));
  EXPECT_TRUE(HasAssert(cap_, "qrn_sess_set_keepalive_timeout", "cannot set keepalive timeout, sess is null"));
  EXPECT_TRUE(
      HasAssert(cap_, "qrn_sess_keepalive_mark_p2p_flag", "cannot mark p2p flag on keepalive, sess is null"));

  RawUdp peer;
  qrn_sess_t* c = Client(peer.Port());
  ASSERT_NE(c, nullptr);
  // Interval 0 adds no user and sends nothing; marking p2p before a start
  // and a zero time-out are refused.
  qrn_sess_start_keepalive(c, 0, 0, 0);
  EXPECT_TRUE(cap_.HasPart("cannot start keepalive. intv(0ms) is too small"));
  qrn_sess_keepalive_mark_p2p_flag(c, 1);
  EXPECT_TRUE(cap_.HasPart("cannot mark p2p flag, sess is not active"));
  qrn_sess_set_keepalive_timeout(c, 0);
  EXPECT_TRUE(cap_.HasPart("cannot set keepalive timeoutt, timeout value is 0"));
  Flush();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(peer.Drain(), 0);
  EXPECT_EQ(qrn_sess_get_statistics(c)->ka_sent, 0u);
  Done(c);
}

// A responder that answers after 20, 40 and 60 ms: three samples whose
// statistics match those round trips. The third OK stops keep-alive.
TEST_F(KaSessTest, RoundTripsThroughAResponder) {
  uint16_t port = Serve({20, 40, 60}, Verdict{0, 0, 1, ""});
  qrn_sess_t* c = Client(port);
  ASSERT_NE(c, nullptr);
  // A first request sets up both sides, so that the samples measure only
  // the responder's delays.
  const uint8_t hi[] = {'h', 'i'};
  ASSERT_GT(qrn_sess_send_req(c, qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_REQ, 'A'), hi, sizeof hi, 0, nullptr,
                              nullptr),
            0);
  for (int i = 0; i < 300 && qrn_sess_get_state(c) != SESS_ESTABLISHED; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(qrn_sess_get_state(c), SESS_ESTABLISHED);
  {
    std::lock_guard<std::mutex> g(g_ka.mu);
    g_ka.stop_after_ok = 3;
  }
  // How late threads wake while the keep-alives run: on the client's queue,
  // where a round trip starts and ends, and on a queue of the probe's own,
  // which stands for the responder's side.
  osm_workqueue_t* probe_q = osm_workqueue_create(nullptr, "ka-probe-q", OSM_WQ_PRIO_DEFAULT);
  QueueDelayProbe client_probe(q_);
  QueueDelayProbe other_probe(probe_q);
  qrn_sess_start_keepalive(c, 5, 0, 0);
  const bool answered = g_ka.Wait([] { return g_ka.ok >= 3; });
  const std::chrono::milliseconds delay = std::max(client_probe.Stop(), other_probe.Stop());
  osm_workqueue_release(probe_q);
  ASSERT_TRUE(answered);
  Flush();
  std::this_thread::sleep_for(30ms);  // nothing further may go out
  Flush();
  const qrn_sess_stat_t* st = qrn_sess_get_statistics(c);
  EXPECT_EQ(st->ka_rtt_count, 3u);
  EXPECT_EQ(st->ka_sent, 3u);
  EXPECT_EQ(st->ka_ok, 3u);
  // Never below the delay; above it by the loopback round trip and five
  // thread wake-ups (the responder's receive, its queue and its sleep, the
  // client's receive and its queue), each late by at most the longest delay
  // the probes measured, twice that since they sample every 5 ms; 40 ms
  // more for the sanitizers' own cost on an idle machine. The exact
  // arithmetic is checked on fixed samples above.
  const int64_t tol = 40 + 2 * 5 * delay.count();
  SCOPED_TRACE("longest queue delay " + std::to_string(delay.count()) + " ms");
  EXPECT_GE(st->ka_rtt_min, 20);
  EXPECT_LE(st->ka_rtt_min, 20 + tol);
  EXPECT_GE(st->ka_rtt_max, 60);
  EXPECT_LE(st->ka_rtt_max, 60 + tol);
  EXPECT_GE(st->ka_rtt_last, 60);
  EXPECT_LE(st->ka_rtt_last, st->ka_rtt_max);
  EXPECT_GE(st->ka_rtt_mean, 40.0f);
  EXPECT_LE(st->ka_rtt_mean, static_cast<float>(40 + tol));
  EXPECT_TRUE(cap_.HasPart("keepalive stopped. sess["));
  Done(c);
}

// A refused keep-alive runs the unavailable handlers and halts keep-alive;
// a later start, even with a longer interval, sends again at once. A forced
// switch-over in an OK answer is passed on.
TEST_F(KaSessTest, NegativeAnswerHaltsAndLaterStartSendsAtOnce) {
  uint16_t port = Serve({}, Verdict{0, 1, 3, "busy"});
  qrn_sess_t* c = Client(port);
  ASSERT_NE(c, nullptr);
  qrn_sess_start_keepalive(c, 50, 0, 0);
  ASSERT_TRUE(g_ka.Wait([] { return g_ka.unavailable == 1; }));
  EXPECT_TRUE(cap_.HasPart("ka failed. rel_code=REJECT(3) rel_phrase=busy"));
  std::this_thread::sleep_for(100ms);  // twice the interval: no further keep-alive
  Flush();
  EXPECT_EQ(qrn_sess_get_statistics(c)->ka_sent, 1u);
  EXPECT_EQ(g_ka.ok, 0);

  {
    std::lock_guard<std::mutex> g(g_resp.mu);
    g_resp.verdict = Verdict{1, 0, 1, ""};
  }
  qrn_sess_start_keepalive(c, 60000, 0, 0);
  ASSERT_TRUE(g_ka.Wait([] { return g_ka.ok == 1 && g_ka.switch_over == 1; }));
  EXPECT_EQ(qrn_sess_get_statistics(c)->ka_sent, 2u);
  EXPECT_EQ(g_ka.unavailable, 1);
  qrn_sess_stop_keepalive(c);
  qrn_sess_stop_keepalive(c);
  Done(c);
}

// A keep-alive without answer times out: on_keepalive_timeout and keep-alive
// is off; a later start sends at once. Two starts need two stops; the p2p
// mark sends at once. Driven by the dispatch test clock.
TEST_F(KaSessTest, TimeoutTurnsKeepaliveOffAndLaterStartSendsAtOnce) {
  RawUdp peer;
  qrn_sess_t* c = Client(peer.Port());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  qrn_sess_set_keepalive_timeout(c, 2000);
  EXPECT_TRUE(cap_.HasPart("keepalive timeout is modified (0msec->2000msec"));
  qrn_sess_start_keepalive(c, 30000, 0, 0);
  Advance(1);
  EXPECT_EQ(peer.Drain(), 1);
  // A longer interval only counts a user; a shorter one sends at once.
  qrn_sess_start_keepalive(c, 60000, 0, 0);
  Advance(1);
  EXPECT_EQ(peer.Drain(), 0);
  qrn_sess_start_keepalive(c, 15000, 0, 0);
  Advance(1);
  EXPECT_EQ(peer.Drain(), 1);
  qrn_sess_keepalive_mark_p2p_flag(c, 1);
  Advance(1);
  EXPECT_EQ(peer.Drain(), 1);
  EXPECT_EQ(qrn_sess_get_statistics(c)->ka_sent, 3u);

  // The last request's retransmissions and then its time-out.
  for (int i = 0; i < 25; ++i) Advance(100);
  ASSERT_TRUE(g_ka.Wait([] { return g_ka.timeouts == 1; }));
  EXPECT_EQ(g_ka.timeout_err, 0);
  EXPECT_GE(qrn_sess_get_statistics(c)->ka_retx, 1u);
  peer.Drain();

  qrn_sess_start_keepalive(c, 30000, 0, 0);
  Advance(1);
  EXPECT_EQ(peer.Drain(), 1);
  // Users now: three starts, one time-out, one more start = three stops.
  qrn_sess_stop_keepalive(c);
  qrn_sess_stop_keepalive(c);
  EXPECT_FALSE(cap_.HasPart("keepalive stopped. sess["));
  qrn_sess_stop_keepalive(c);
  EXPECT_TRUE(cap_.HasPart("keepalive stopped. sess["));
  Done(c);
  for (int i = 0; i < 12; ++i) Advance(1000);
}

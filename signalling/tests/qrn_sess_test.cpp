#include "signalling/qrn_sess.h"

#include <arpa/inet.h>
#include <dispatch/kdispatch_testclock.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess_mgr.h"
#include "signalling/qrn_tsx.h"
#include "signalling/tests/qrn_test_udp.h"

namespace {

using namespace std::chrono_literals;

// Everything a session called its user with. Lives for the whole program:
// sessions may outlive a test case by their transactions.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> states;
  std::vector<std::pair<uint32_t, std::string>> req_states;
  std::vector<std::string> requests;
  int finalized = 0;
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    states.clear();
    req_states.clear();
    requests.clear();
    finalized = 0;
  }
  template <class P>
  bool Wait(P pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 3s, pred);
  }
  size_t Total() {
    std::lock_guard<std::mutex> g(mu);
    return states.size() + req_states.size() + requests.size();
  }
};
Calls g_client;
Calls g_server;

void OnState(qrn_sess_t*, uint32_t state, void* user) {
  auto* c = static_cast<Calls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->states.push_back(state);
  c->cv.notify_all();
}

void OnReqState(qrn_sess_t*, int32_t, uint32_t state, qrn_bytes_view_t body, void* user) {
  auto* c = static_cast<Calls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->req_states.emplace_back(state, std::string(reinterpret_cast<const char*>(body.data ? body.data : nullptr),
                                                body.data ? body.length : 0));
  c->cv.notify_all();
}

void OnFinal(qrn_sess_t*, void* data) {
  auto* c = static_cast<Calls*>(data);
  std::lock_guard<std::mutex> g(c->mu);
  c->finalized++;
  c->cv.notify_all();
}

struct Acceptor {
  osm_workqueue_t* queue = nullptr;
  std::atomic<qrn_sess_t*> made{nullptr};
  std::atomic<int> count{0};
  std::atomic<bool> provisional{false};  // answer with a provisional response first
  std::atomic<bool> second_handler{false};
};
Acceptor g_acceptor;

// The server side answers every participant request with "pong:<body>".
void OnServerReq(qrn_sess_t* s, int32_t req_id, uint32_t, uint32_t, qrn_bytes_view_t body, void* user) {
  auto* c = static_cast<Calls*>(user);
  std::string b(reinterpret_cast<const char*>(body.data), body.length);
  {
    std::lock_guard<std::mutex> g(c->mu);
    c->requests.push_back(b);
    c->cv.notify_all();
  }
  if (g_acceptor.provisional) {
    const char* p = "wait";
    EXPECT_EQ(qrn_sess_send_rsp(s, req_id, QRN_MSG_TYPE_PRSP, reinterpret_cast<const uint8_t*>(p), 4), QRN_ERR_OK);
  }
  {
    std::lock_guard<std::mutex> g(c->mu);
    c->requests.push_back(b + ":" + std::to_string(req_id));
  }
  std::string rsp = "pong:" + b;
  EXPECT_EQ(qrn_sess_send_rsp(s, req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(rsp.data()), rsp.size()),
            QRN_ERR_OK);
}


// A second receiver that only records what it saw.
void OnServerReqWatch(qrn_sess_t*, int32_t req_id, uint32_t, uint32_t, qrn_bytes_view_t body, void* user) {
  auto* c = static_cast<Calls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->requests.push_back("watch:" + std::string(reinterpret_cast<const char*>(body.data), body.length) + ":" +
                        std::to_string(req_id));
  c->cv.notify_all();
}

qrn_sess_t* OnNewSess(qrn_msg_t* req, qrn_addr_t*, qrn_addr_t*, void* user) {
  auto* a = static_cast<Acceptor*>(user);
  qrn_sess_evt_handler_t evt{};
  evt.on_state = OnState;
  evt.user = &g_server;
  qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, a->queue);
  if (s == nullptr) return nullptr;
  qrn_sess_add_new_req_recv_handler(s, QRN_MSG_CLS_CC, OnServerReq, &g_server);
  if (a->second_handler) qrn_sess_add_new_req_recv_handler(s, QRN_MSG_CLS_CC, OnServerReqWatch, &g_server);
  a->made = s;
  a->count++;
  _qrn_sess_retain(s, "new-sess-mgr");  // the manager's reference
  return s;
}

void WqNoop(void*) {}

const uint32_t kSetupReq = qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_REQ, 'A');

class SessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_client.Reset();
    g_server.Reset();
    q_ = osm_workqueue_create(nullptr, "sess-test-q", OSM_WQ_PRIO_DEFAULT);
  }
  void TearDown() override {
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    if (HasFailure())
      for (const auto& l : cap_.Lines())
        if (l.tag == "QRN_SESS" || l.tag == "QRN_TSX" || l.tag == "ASSERT") printf("%s\n", l.line.c_str());
    osm_workqueue_sync(q_, WqNoop, nullptr);
    osm_workqueue_release(q_);
  }
  qrn_sess_t* Client(uint16_t port, bool tap = false) {
    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t evt{};
    evt.on_state = OnState;
    evt.user = &g_client;
    qrn_sess_t* s = tap ? qrn_sess_create_tap("alice", &tp, &evt, q_) : qrn_sess_create("alice", &tp, &evt, q_);
    qrn_addr_release(tp.remote);
    return s;
  }
  int32_t Send(qrn_sess_t* s, const std::string& body, uint32_t timeout_ms = 0) {
    return qrn_sess_send_req(s, kSetupReq, reinterpret_cast<const uint8_t*>(body.data()), body.size(), timeout_ms,
                             OnReqState, &g_client);
  }
  void Flush() { osm_workqueue_sync(q_, WqNoop, nullptr); }

  LogCapture cap_{5};
  osm_workqueue_t* q_ = nullptr;
};

TEST_F(SessTest, CreationRefusesMissingArguments) {
  qrn_sess_evt_handler_t evt{};
  qrn_sess_tp_param_t tp{};
  EXPECT_EQ(qrn_sess_create(nullptr, &tp, &evt, q_), nullptr);
  EXPECT_EQ(qrn_sess_create("u", nullptr, &evt, q_), nullptr);
  EXPECT_EQ(qrn_sess_create("u", &tp, nullptr, q_), nullptr);
  EXPECT_EQ(qrn_sess_create("u", &tp, &evt, nullptr), nullptr);
  // No remote address: refused and nothing is left behind.
  EXPECT_EQ(qrn_sess_create("u", &tp, &evt, q_), nullptr);
  EXPECT_TRUE(cap_.HasPart("remote address is null, cannot process"));
  EXPECT_EQ(qrn_sess_send_req(nullptr, kSetupReq, nullptr, 0, 0, nullptr, nullptr), QRN_ERR_INVALID_PARAM);
}

// A client session reaches ESTABLISHED through a server session that a
// new-session handler made in the same process; the client learns the
// server's session id and nonce, and its next request reaches the same
// server session.
// With the parameter set the server answers with a provisional response
// first (the client passes through PROCEEDING) and a second receiver watches:
// the later-registered one is called first, with the same request id.
class SessPairTest : public SessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessPairTest, ClientAndServerSessionsInOneProcess) {
  // The socket the server side listens on.
  RawUdp dummy;
  qrn_transport_param_t lp{};
  lp.kind = QRN_TRANSPORT_KIND_UDP;
  osm_sockaddr_set_any(&lp.local, AF_INET, 0);
  lp.local.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  lp.remote = lp.local;
  lp.remote.addr.sin.sin_port = htons(dummy.Port());
  qrn_transport_t* listener = qrn_transport_create(&lp, nullptr);
  ASSERT_NE(listener, nullptr);
  uint16_t port = ntohs(qrn_transport_get_local(listener)->addr.sin.sin_port);
  osm_workqueue_t* sq = osm_workqueue_create(nullptr, "srv-sess-q", OSM_WQ_PRIO_DEFAULT);
  g_acceptor.queue = sq;
  g_acceptor.made = nullptr;
  g_acceptor.count = 0;
  g_acceptor.provisional = GetParam();
  g_acceptor.second_handler = GetParam();
  qrn_addr_t* la = qrn_addr_create_from_ip_str("127.0.0.1", port);
  qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), la, OnNewSess, &g_acceptor);

  qrn_sess_t* c = Client(port);
  ASSERT_NE(c, nullptr);
  qrn_sess_set_finalizer(c, OnFinal, &g_client);
  ASSERT_TRUE(g_client.Wait([] { return !g_client.states.empty(); }));
  EXPECT_EQ(g_client.states[0], SESS_READY);

  int32_t id = Send(c, "ping");
  EXPECT_GT(id, 0);
  ASSERT_TRUE(g_client.Wait([] {
    for (auto& r : g_client.req_states)
      if (r.first == REQ_COMPLETED) return true;
    return false;
  }));
  ASSERT_TRUE(g_client.Wait([] { return g_client.states.size() >= (GetParam() ? 4u : 3u); }));
  {
    std::lock_guard<std::mutex> g(g_client.mu);
    if (GetParam()) {
      EXPECT_EQ(g_client.states,
                (std::vector<uint32_t>{SESS_READY, SESS_ESTABLISHING, SESS_PROCEEDING, SESS_ESTABLISHED}));
      ASSERT_GE(g_client.req_states.size(), 3u);
      EXPECT_EQ(g_client.req_states[1], (std::pair<uint32_t, std::string>{REQ_PROCEEDING, "wait"}));
    } else {
      EXPECT_EQ(g_client.states, (std::vector<uint32_t>{SESS_READY, SESS_ESTABLISHING, SESS_ESTABLISHED}));
    }
    EXPECT_EQ(g_client.req_states.front(), (std::pair<uint32_t, std::string>{REQ_TRYING, "ping"}));
    EXPECT_EQ(g_client.req_states.back(), (std::pair<uint32_t, std::string>{REQ_COMPLETED, "pong:ping"}));
  }
  qrn_sess_t* s = g_acceptor.made.load();
  ASSERT_NE(s, nullptr);
  qrn_id_buf_t cid{}, sid{};
  EXPECT_EQ(qrn_sess_get_sess_id(c, &cid), 16u);
  EXPECT_EQ(qrn_sess_get_sess_id(s, &sid), 16u);
  EXPECT_EQ(memcmp(cid.buf, sid.buf, 16), 0);
  EXPECT_EQ(qrn_sess_get_remote_nonce(c), qrn_sess_get_local_nonce(s));
  EXPECT_EQ(qrn_sess_get_remote_nonce(s), qrn_sess_get_local_nonce(c));
  // The server session is established by its successful answer.
  ASSERT_TRUE(g_server.Wait([] { return g_server.states.size() >= 3; }));
  {
    std::lock_guard<std::mutex> g(g_server.mu);
    EXPECT_EQ(g_server.states, (std::vector<uint32_t>{SESS_READY, SESS_ESTABLISHING, SESS_ESTABLISHED}));
  }

  // The next request carries the remote nonce and reaches the same session.
  int32_t id2 = Send(c, "again");
  EXPECT_GT(id2, id);
  ASSERT_TRUE(g_client.Wait([] { return g_client.req_states.back().second == "pong:again"; }));
  EXPECT_EQ(g_acceptor.count.load(), 1);
  {
    std::lock_guard<std::mutex> g(g_server.mu);
    std::vector<std::string> want = {"ping", "again"};
    std::vector<std::string> got;
    for (const auto& r : g_server.requests)
      if (r.rfind("watch:", 0) != 0 && r.find(':') == std::string::npos) got.push_back(r);
    EXPECT_EQ(got, want);
    if (GetParam()) {
      // The watcher, registered later, saw each request first and with the same id.
      ASSERT_EQ(g_server.requests.size(), 6u);
      const std::string& w = g_server.requests[0];
      const std::string& r = g_server.requests[2];
      EXPECT_EQ(w.substr(0, 11), "watch:ping:");
      EXPECT_EQ(w.substr(11), r.substr(5));
    }
  }

  qrn_sess_unregister_events(c, &g_client);
  // Its transactions may keep the session past the end of the test, even of
  // the program and its globals: nothing of the test is called at the end.
  qrn_sess_set_finalizer(c, nullptr, nullptr);
  _qrn_sess_release(c, "test");
  // The server session's answered transactions would hold it for their
  // termination delay (10 s); at the engine's shut-down they end at once,
  // and the session with them.
  qrn_sess_unregister_events(s, &g_server);
  qrn_sess_set_finalizer(s, OnFinal, &g_server);
  _qrn_sess_release(s, "test");
  EXPECT_GE(qrn_tsx_end_lingering(), 2u);  // "ping" and "again"
  EXPECT_TRUE(g_server.Wait([] { return g_server.finalized == 1; }));
  qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), la);
  qrn_addr_release(la);
  qrn_transport_release(listener);
  osm_workqueue_release(sq);
}

INSTANTIATE_TEST_SUITE_P(Answers, SessPairTest, ::testing::Bool());

// A request without answer reports its time-out; an establishing session
// becomes TIMEDOUT. Driven by the dispatch test clock.
TEST_F(SessTest, UnansweredRequestTimesOut) {
  RawUdp peer;
  qrn_sess_t* c = Client(peer.Port());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  int32_t id = Send(c, "hello", 3000);
  EXPECT_GT(id, 0);
  Flush();
  EXPECT_EQ(qrn_sess_get_state(c), SESS_ESTABLISHING);
  kdispatch_testclock_advance(2990ull * 1000000);
  Flush();
  EXPECT_EQ(qrn_sess_get_state(c), SESS_ESTABLISHING);
  kdispatch_testclock_advance(20ull * 1000000);
  Flush();
  Flush();
  EXPECT_EQ(qrn_sess_get_state(c), SESS_TIMEDOUT);
  ASSERT_TRUE(g_client.Wait([] { return !g_client.req_states.empty() && g_client.req_states.back().first == REQ_TIMEOUT; }));
  EXPECT_GE(peer.Drain(), 3);  // 0, 0.5 and 1.5 s
  // A timed-out session still sends.
  EXPECT_GT(Send(c, "later"), id);
  qrn_sess_unregister_events(c, &g_client);
  _qrn_sess_release(c, "test");
  kdispatch_testclock_advance(11000ull * 1000000);
  Flush();
}

// Releasing a session while its request runs: nothing is called after the
// release and everything is freed once the transaction ends.
TEST_F(SessTest, ReleaseMidRequestCallsNothingAndFrees) {
  RawUdp peer;
  qrn_sess_t* c = Client(peer.Port());
  ASSERT_NE(c, nullptr);
  qrn_sess_set_finalizer(c, OnFinal, &g_client);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  EXPECT_GT(Send(c, "bye"), 0);
  Flush();
  qrn_sess_unregister_events(c, &g_client);
  _qrn_sess_release(c, "test");
  Flush();
  size_t before = g_client.Total();
  kdispatch_testclock_advance(10500ull * 1000000);
  Flush();
  Flush();
  EXPECT_EQ(g_client.Total(), before);
  ASSERT_TRUE(g_client.Wait([] { return g_client.finalized == 1; }));
}

TEST_F(SessTest, RefusalsOfTapSessionsAndBadIds) {
  RawUdp peer;
  qrn_sess_t* tap = Client(peer.Port(), true);
  ASSERT_NE(tap, nullptr);
  EXPECT_EQ(Send(tap, "x"), QRN_ERR_INVALID_STATE);
  const uint8_t m[] = {1, 2, 3};
  EXPECT_EQ(qrn_sess_send_media(tap, m, sizeof m), QRN_ERR_INVALID_STATE);
  EXPECT_EQ(qrn_sess_send_report(tap, kSetupReq, nullptr, 0), QRN_ERR_INVALID_MSG);
  // Reports are not refused on a TAP session.
  const uint8_t b[] = {'r'};
  EXPECT_EQ(qrn_sess_send_report(tap, qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_RPT, 'A'), b, 1), QRN_ERR_OK);
  EXPECT_EQ(qrn_sess_send_rsp(tap, -1, QRN_MSG_TYPE_FRSP, nullptr, 0), QRN_ERR_RSC_NOT_FOUND);
  EXPECT_EQ(qrn_sess_send_rsp(tap, 5, QRN_MSG_TYPE_REQ, nullptr, 0), QRN_ERR_INVALID_PARAM);
  EXPECT_EQ(qrn_sess_send_rsp(tap, 5, QRN_MSG_TYPE_FRSP, nullptr, 0), QRN_ERR_RSC_NOT_FOUND);
  qrn_sess_set_req_state_handler(tap, 0, OnReqState, &g_client);
  EXPECT_TRUE(cap_.HasPart("cannot set req state handler, req_id(0) invalid"));
  qrn_sess_add_new_req_recv_handler(tap, 1, OnServerReq, &g_client);
  EXPECT_TRUE(cap_.HasPart("cannot add cls(1) for sess"));
  qrn_sess_unregister_events(tap, &g_client);
  _qrn_sess_release(tap, "test");
  Flush();
}

void OnUnavailable(qrn_sess_t*, void* user) {
  auto* c = static_cast<Calls*>(user);
  std::lock_guard<std::mutex> g(c->mu);
  c->requests.push_back("unavailable");
  c->cv.notify_all();
}

// A TCP session whose connection is refused stays IDLE, refuses requests and
// media, and runs its unavailable handlers.
TEST_F(SessTest, RefusedTcpConnectionLeavesSessionIdle) {
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
  close(lst);  // nothing listens on this port any more
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_TCP;
  tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", ntohs(a.sin_port));
  qrn_sess_evt_handler_t evt{};
  evt.on_state = OnState;
  evt.user = &g_client;
  // The session's queue is held until the handler is registered, so the
  // refusal cannot be reported before (bounded, in case creation waits on it).
  std::atomic<bool> go{false};
  osm_workqueue_async(
      q_,
      [](void* a) {
        for (int i = 0; i < 2000 && !static_cast<std::atomic<bool>*>(a)->load(); ++i)
          std::this_thread::sleep_for(1ms);
      },
      &go);
  qrn_sess_t* c = qrn_sess_create("alice", &tp, &evt, q_);
  qrn_addr_release(tp.remote);
  ASSERT_NE(c, nullptr);
  qrn_sess_add_unavailable_handler(c, OnUnavailable, &g_client);
  go = true;
  ASSERT_TRUE(g_client.Wait([] { return !g_client.requests.empty(); }));
  EXPECT_EQ(qrn_sess_get_state(c), SESS_IDLE);
  EXPECT_EQ(Send(c, "x"), QRN_ERR_INVALID_STATE);
  const uint8_t m[] = {1};
  EXPECT_EQ(qrn_sess_send_media(c, m, 1), QRN_ERR_INVALID_STATE);
  Flush();
  {
    std::lock_guard<std::mutex> g(g_client.mu);
    // One call per DISCONNECTED report of the transport (a refused connect
    // may be reported more than once).
    EXPECT_GE(g_client.requests.size(), 1u);
    EXPECT_TRUE(g_client.states.empty());
  }
  qrn_sess_unregister_events(c, &g_client);
  _qrn_sess_release(c, "test");
  Flush();
}

// A report completes as it is sent, which establishes an establishing session.
TEST_F(SessTest, ReportEstablishesAnEstablishingSession) {
  RawUdp peer;
  qrn_sess_t* c = Client(peer.Port());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  EXPECT_GT(Send(c, "first"), 0);
  Flush();
  EXPECT_EQ(qrn_sess_get_state(c), SESS_ESTABLISHING);
  const uint8_t b[] = {'r'};
  EXPECT_EQ(qrn_sess_send_report(c, qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_RPT, 'B'), b, 1), QRN_ERR_OK);
  Flush();
  Flush();
  EXPECT_EQ(qrn_sess_get_state(c), SESS_ESTABLISHED);
  qrn_sess_unregister_events(c, &g_client);
  _qrn_sess_release(c, "test");
  kdispatch_testclock_advance(10500ull * 1000000);
  Flush();
}

}  // namespace

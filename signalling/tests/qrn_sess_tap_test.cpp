/*
 * Tests TAP discovery, in which a client learns the public address its packets appear to come
 * from. The first tests call the helpers that build and read an answer directly, once across two
 * real loopback sockets. The later ones run whole sessions: the client sends a request, callbacks
 * store the outcome in the global g_tap under its mutex, and the test waits on its condition
 * variable. Time limits are crossed by moving the dispatch test clock, while datagrams still
 * travel in real time. Work queues are drained before state is examined or a queue is released.
 */
#include "signalling/qrn_sess_tap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dispatch/kdispatch_testclock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess_mgr.h"
#include "signalling/qrn_transport.h"

namespace {

std::vector<uint8_t> Pack(qrn_msg_t* m) {
  std::vector<uint8_t> buf(4096);
  buf.resize(qrn_msg_pack(m, buf.data(), buf.size()));
  return buf;
}

// Binds to port 0 so the kernel picks a free port, then reads the real address back into bound.
// Returns -1 on failure without filling bound; otherwise the caller closes the descriptor.
int LoopbackUdp(sockaddr_in* bound) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof *bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(bound), &len);
  return fd;
}

// One datagram within a second, or an empty buffer.
std::vector<uint8_t> Receive(int fd, sockaddr_in* from) {
  pollfd p{fd, POLLIN, 0};
  // A result of 0 is a time-out and -1 an error. Bounding the wait makes a lost datagram fail the
  // test instead of hanging it.
  if (poll(&p, 1, 1000) != 1) return {};
  std::vector<uint8_t> buf(4096);
  socklen_t len = sizeof *from;
  ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(from), &len);
  // An error from recvfrom is -1, which would become an enormous size if it were cast directly.
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// Builds an answer whose single reference belongs to the caller, retaining the envelope before its
// wrapper goes. The id is a parameter so that a TAP body can be put under a foreign id; a null
// addr leaves the address field absent.
qrn_msg_t* TapResponse(uint32_t id, bool nok, qrn_addr_t* addr) {
  qrn_scmsg_tap_rsp_t* rsp = qrn_scmsg_tap_rsp_create();
  qrn_msg_t* m = qrn_scmsg_tap_rsp_get_msg(rsp);
  qrn_msg_set_msg_id(m, id);
  qrn_scmsg_tap_rsp_set_result(rsp, nok ? 1 : 0);
  if (addr != nullptr) qrn_scmsg_tap_rsp_set_public_addr(rsp, addr);
  qrn_msg_retain(m);
  qrn_scmsg_tap_rsp_release(rsp);
  return m;
}

}  // namespace

// A TAP request over loopback is answered with the address it came from:
// 127.0.0.1 and the client's source port, with the request's ts echoed.
TEST(QrnSessTap, ServerAnswersWithTheSourceAddress) {
  sockaddr_in srv_addr{}, cli_addr{};
  int srv = LoopbackUdp(&srv_addr);
  int cli = LoopbackUdp(&cli_addr);
  ASSERT_GE(srv, 0);
  ASSERT_GE(cli, 0);

  qrn_scmsg_tap_req_t* req = qrn_scmsg_tap_req_create();
  qrn_msg_set_msg_id(qrn_scmsg_tap_req_get_msg(req), QRN_MSGID_SC_TAP_REQ);
  qrn_scmsg_tap_req_set_ts_now(req);
  int64_t ts = qrn_scmsg_tap_req_get_ts(req);
  std::vector<uint8_t> out = Pack(qrn_scmsg_tap_req_get_msg(req));
  ASSERT_EQ(sendto(cli, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&srv_addr), sizeof srv_addr),
            static_cast<ssize_t>(out.size()));

  // Server: read the request and answer it with its source address.
  sockaddr_in from{};
  std::vector<uint8_t> in = Receive(srv, &from);
  ASSERT_FALSE(in.empty());
  qrn_msg_t* got = qrn_msg_create_from_packed(in.data(), in.size());
  ASSERT_NE(got, nullptr);
  osm_sockaddr_t sa{};
  // The received IPv4 address is copied into the address union, and its length has to be set along
  // with it.
  memcpy(&sa.addr.sin, &from, sizeof from);
  sa.len = sizeof from;
  qrn_addr_t* remote = qrn_addr_create_from_sockaddr(&sa);
  ASSERT_NE(remote, nullptr);
  // The source address is passed in separately because the request does not contain it; only the
  // receiving socket knows it.
  qrn_scmsg_tap_rsp_t* rsp = qrn_sess_tap_make_rsp(got, remote);
  ASSERT_NE(rsp, nullptr);
  qrn_msg_set_msg_id(qrn_scmsg_tap_rsp_get_msg(rsp), QRN_MSGID_SC_TAP_FRSP);
  std::vector<uint8_t> answer = Pack(qrn_scmsg_tap_rsp_get_msg(rsp));
  ASSERT_EQ(sendto(srv, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from),
            static_cast<ssize_t>(answer.size()));

  // Client: the answer names 127.0.0.1 and its own port.
  sockaddr_in back{};
  std::vector<uint8_t> reply = Receive(cli, &back);
  ASSERT_FALSE(reply.empty());
  qrn_msg_t* rm = qrn_msg_create_from_packed(reply.data(), reply.size());
  ASSERT_NE(rm, nullptr);
  qrn_addr_t* pub = nullptr;
  EXPECT_EQ(qrn_sess_tap_read_result(rm, &pub), 0u);
  ASSERT_NE(pub, nullptr);
  EXPECT_STREQ(qrn_addr_get_address(pub), "127.0.0.1");
  const osm_sockaddr_t* pub_sa = qrn_addr_get_sockaddr(pub);
  ASSERT_NE(pub_sa, nullptr);
  // Both ports are in network order, so they are compared without conversion.
  EXPECT_EQ(pub_sa->addr.sin.sin_port, cli_addr.sin_port);
  // Wrapping the message again shows that the typed reader accepts it. The fields are then read
  // from the message itself, where an absent field is visible as such and not as a getter's
  // default.
  qrn_scmsg_tap_rsp_t* echoed = qrn_scmsg_tap_rsp_create_from_msg(rm);
  ASSERT_NE(echoed, nullptr);
  EXPECT_EQ(qrn_msg_get_msg(rm)->sc_msg->tap_rsp->ts, ts);
  EXPECT_FALSE(qrn_msg_get_msg(rm)->sc_msg->tap_rsp->has_rel_code);
  EXPECT_EQ(qrn_msg_get_msg(rm)->sc_msg->tap_rsp->rel_phrase, nullptr);

  qrn_scmsg_tap_rsp_release(echoed);
  qrn_addr_release(pub);
  qrn_msg_release(rm);
  qrn_scmsg_tap_rsp_release(rsp);
  qrn_addr_release(remote);
  qrn_msg_release(got);
  qrn_scmsg_tap_req_release(req);
  close(cli);
  close(srv);
}

TEST(QrnSessTap, RequestWithoutTsIsAnsweredWithoutTs) {
  qrn_scmsg_tap_req_t* req = qrn_scmsg_tap_req_create();
  qrn_msg_set_msg_id(qrn_scmsg_tap_req_get_msg(req), QRN_MSGID_SC_TAP_REQ);
  // No ts was set on the request and no address is given. The answer must still report OK, and its
  // ts must be absent rather than 0.
  qrn_scmsg_tap_rsp_t* rsp = qrn_sess_tap_make_rsp(qrn_scmsg_tap_req_get_msg(req), nullptr);
  ASSERT_NE(rsp, nullptr);
  MsgScTapRsp* b = qrn_msg_get_msg(qrn_scmsg_tap_rsp_get_msg(rsp))->sc_msg->tap_rsp;
  EXPECT_FALSE(b->has_ts);
  EXPECT_TRUE(b->has_result);
  EXPECT_EQ(b->result, QUARN_RESULT__OK);
  qrn_scmsg_tap_rsp_release(rsp);
  qrn_scmsg_tap_req_release(req);
}

TEST(QrnSessTap, ReadingAnswers) {
  LogCapture log;
  qrn_addr_t* a = qrn_addr_create_from_ip_str("192.0.2.10", 5000);
  ASSERT_NE(a, nullptr);
  struct Case {
    const char* what;
    qrn_msg_t* msg;
    uint32_t result;
    bool has_addr;
  };
  // A refusal that still carries an address: the address is read independently of the result.
  qrn_msg_t* nok = TapResponse(QRN_MSGID_SC_TAP_FRSP, true, a);
  qrn_msg_t* bare = TapResponse(QRN_MSGID_SC_TAP_FRSP, false, nullptr);
  qrn_msg_t* wrong = TapResponse(QRN_MSGID_SC_KEEPALIVE_FRSP, false, a);  // not a TAP answer
  const Case cases[] = {
      {"NOK with an address", nok, 1, true},
      {"OK without an address", bare, 0, false},
      {"unreadable", wrong, 1, false},
      {"no answer", nullptr, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qrn_addr_t* pub = a;  // must be overwritten, never left as it was
    EXPECT_EQ(qrn_sess_tap_read_result(c.msg, &pub), c.result);
    // Must be an ASSERT: if pub still pointed to a, the release below would drop the reference
    // that the later cases and the end of the test rely on.
    ASSERT_NE(pub, a);
    EXPECT_EQ(pub != nullptr, c.has_addr);
    if (pub != nullptr) {
      EXPECT_STREQ(qrn_addr_get_address(pub), "192.0.2.10");
      // The address is handed over with its own reference, so each successful read needs one
      // release.
      qrn_addr_release(pub);
    }
  }
  qrn_msg_release(nok);
  qrn_msg_release(bare);
  qrn_msg_release(wrong);
  qrn_addr_release(a);
}

// ---- discovery on TAP sessions ---------------------------------------------------

namespace {

using namespace std::chrono_literals;

// The empty job given to osm_workqueue_sync when only the waiting matters.
void WqNoop(void*) {}

// TAP outcomes the client saw; lives for the whole program.
struct TapCalls {
  // Guards outcomes, which callbacks write while the test thread reads. The two atomics below are
  // used without it.
  std::mutex mu;
  std::condition_variable cv;
  struct Outcome {
    uint32_t req_id;
    uint32_t result;
    std::string ip;  // empty without address
    uint16_t port;   // network order
  };
  std::vector<Outcome> outcomes;
  std::atomic<int> tap_reqs{0};  // on_tap_req of the serving side
  // Holds the test's reference to the newest serving session; whoever exchanges the pointer out
  // has to release what it gets.
  std::atomic<qrn_sess_t*> server{nullptr};
  osm_workqueue_t* server_queue = nullptr;
  // Waits up to 3 s and returns the last value of pred. pred runs with mu held, so it may read
  // outcomes directly but must not call Count, which would lock the same mutex again.
  template <class P>
  bool Wait(P pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 3s, pred);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return outcomes.size();
  }
};
TapCalls g_tap;

// Copies the address text and port during the callback and keeps no pointer to addr. A null addr
// is recorded as an empty ip and port 0.
void OnTapResult(qrn_sess_t*, uint32_t req_id, uint32_t result, qrn_addr_t* addr, void* user) {
  auto* c = static_cast<TapCalls*>(user);
  TapCalls::Outcome o{req_id, result, "", 0};
  if (addr) {
    o.ip = qrn_addr_get_address(addr);
    o.port = qrn_addr_get_sockaddr(addr)->addr.sin.sin_port;
  }
  std::lock_guard<std::mutex> g(c->mu);
  c->outcomes.push_back(o);
  c->cv.notify_all();
}

// Only counts the request; the answer that the client receives is not built here.
void OnTapReq(qrn_sess_t*, void* user) { static_cast<TapCalls*>(user)->tap_reqs++; }

// Creates the serving session for an incoming request, or returns null if that fails. Two
// references are needed: the one from creation stays in c->server and the retained one goes to the
// manager.
qrn_sess_t* OnNewTapSess(qrn_msg_t* req, qrn_addr_t*, qrn_addr_t*, void* user) {
  auto* c = static_cast<TapCalls*>(user);
  qrn_sess_evt_handler_t evt{};
  evt.on_tap_req = OnTapReq;
  evt.user = c;
  qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, c->server_queue);
  if (s == nullptr) return nullptr;
  _qrn_sess_retain(s, "new-sess-mgr");  // the manager's reference
  // If a session was already stored, its reference is released here so that only the newest is
  // held.
  qrn_sess_t* old = c->server.exchange(s);
  if (old) _qrn_sess_release(old, "test");
  return s;
}

// Gives each test its own client queue and log capture, while g_tap is shared by all of them and
// therefore has to be reset in SetUp.
class TapSessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_tap.mu);
      g_tap.outcomes.clear();
    }
    g_tap.tap_reqs = 0;
    q_ = osm_workqueue_create(nullptr, "tap-test-q", OSM_WQ_PRIO_DEFAULT);
  }
  void TearDown() override {
    // A test that stopped at an early ASSERT may never have enabled the clock, hence the check.
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    // Prints the captured lines of the session, transaction and assert tags only when the test
    // failed.
    if (HasFailure())
      for (const auto& l : cap_.Lines())
        if (l.tag == "QRN_SESS" || l.tag == "QRN_TSX" || l.tag == "ASSERT") printf("%s\n", l.line.c_str());
    Flush();
    osm_workqueue_release(q_);
  }
  // Both kinds of session get the same parameters, so the tests differ only in the create call.
  // The event set has no callbacks, but its user pointer is what qrn_sess_unregister_events is
  // given later. The remote address is released here, and the caller checks for a null session.
  qrn_sess_t* Client(uint16_t port, bool tap) {
    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t evt{};
    evt.user = &g_tap;
    qrn_sess_t* s = tap ? qrn_sess_create_tap("alice", &tp, &evt, q_) : qrn_sess_create("alice", &tp, &evt, q_);
    qrn_addr_release(tp.remote);
    return s;
  }
  void Flush() { osm_workqueue_sync(q_, WqNoop, nullptr); }
  void Advance(uint64_t ms) {
    // The clock takes nanoseconds: 9000 ms becomes 9,000,000,000. The second Flush covers jobs
    // that were queued while the first round ran.
    kdispatch_testclock_advance(ms * 1000000);
    Flush();
    Flush();
  }

  LogCapture cap_{5};
  osm_workqueue_t* q_ = nullptr;
};

}  // namespace

// Discovery against a serving side in this process: the answer names
// 127.0.0.1 and the client's source port. The TAP session takes further
// requests until 10 s after its first answer, then refuses them.
TEST_F(TapSessTest, DiscoversTheSourceAddressUntilInvalidated) {
  sockaddr_in dummy_addr{};
  int dummy = LoopbackUdp(&dummy_addr);
  ASSERT_GE(dummy, 0);
  qrn_transport_param_t lp{};
  lp.kind = QRN_TRANSPORT_KIND_UDP;
  // Port 0 lets the system choose. The real port is read back from the transport below, and both
  // the client and the handler registration use it.
  osm_sockaddr_set_any(&lp.local, AF_INET, 0);
  lp.local.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  lp.remote = lp.local;
  // The remote is a copy of the local address with the port of the dummy socket, which is already
  // in network order.
  lp.remote.addr.sin.sin_port = dummy_addr.sin_port;
  qrn_transport_t* listener = qrn_transport_create(&lp, nullptr);
  ASSERT_NE(listener, nullptr);
  uint16_t port = ntohs(qrn_transport_get_local(listener)->addr.sin.sin_port);
  g_tap.server_queue = osm_workqueue_create(nullptr, "tap-srv-q", OSM_WQ_PRIO_DEFAULT);
  qrn_addr_t* la = qrn_addr_create_from_ip_str("127.0.0.1", port);
  qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), la, OnNewTapSess, &g_tap);

  qrn_sess_t* c = Client(port, true);
  ASSERT_NE(c, nullptr);
  // From here the test moves time itself, so the 10 s limit passes without a real wait of that
  // length.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  int32_t id = qrn_sess_send_tap(c, OnTapResult, &g_tap);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(g_tap.Wait([] { return !g_tap.outcomes.empty(); }));
  uint16_t src_port = qrn_transport_get_local(qrn_sess_get_transport(c))->addr.sin.sin_port;
  {
    std::lock_guard<std::mutex> g(g_tap.mu);
    EXPECT_EQ(g_tap.outcomes[0].req_id, static_cast<uint32_t>(id));
    EXPECT_EQ(g_tap.outcomes[0].result, 0u);
    EXPECT_EQ(g_tap.outcomes[0].ip, "127.0.0.1");
    EXPECT_EQ(g_tap.outcomes[0].port, src_port);
  }
  EXPECT_EQ(g_tap.tap_reqs.load(), 1);
  // Wait can return while the callback is still finishing, so the queue is drained before the
  // session state and the log are examined.
  Flush();
  EXPECT_EQ(qrn_sess_get_state(c), SESS_ESTABLISHED);
  EXPECT_TRUE(cap_.HasPart("will be invalidated in 10000msec"));

  // Still good before the 10 s are over.
  Advance(9000);
  int32_t id2 = qrn_sess_send_tap(c, OnTapResult, &g_tap);
  EXPECT_GT(id2, id);
  ASSERT_TRUE(g_tap.Wait([] { return g_tap.outcomes.size() == 2; }));
  EXPECT_EQ(g_tap.tap_reqs.load(), 2);
  // 9000 + 1001 = 10001 ms, just past the limit. The second request did not restart the period,
  // which counts from the first answer.
  Advance(1001);
  EXPECT_TRUE(cap_.HasPart("is invalidated by timer"));
  EXPECT_EQ(qrn_sess_send_tap(c, OnTapResult, &g_tap), QRN_ERR_INVALID_STATE);

  qrn_sess_unregister_events(c, &g_tap);
  _qrn_sess_release(c, "test");
  qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), la);
  qrn_addr_release(la);
  // Takes the stored reference out, leaving null, so that it is released exactly once.
  qrn_sess_t* s = g_tap.server.exchange(nullptr);
  ASSERT_NE(s, nullptr);
  qrn_sess_unregister_events(s, &g_tap);
  _qrn_sess_release(s, "test");
  // Moves the clock 12 s in steps, so that timers still pending from the released sessions can run
  // before the listener and the queues go away.
  for (int i = 0; i < 12; ++i) Advance(1000);
  qrn_transport_release(listener);
  osm_workqueue_sync(g_tap.server_queue, WqNoop, nullptr);
  osm_workqueue_release(g_tap.server_queue);
  g_tap.server_queue = nullptr;
  close(dummy);
}

// Nobody answers: after the transaction's time-out the handler gets NOK
// without address, the session is TIMEDOUT and refuses further requests.
// An ordinary session refuses TAP requests.
TEST_F(TapSessTest, UnansweredRequestReportsNokAndInvalidates) {
  // The peer is bound but never replies. A closed port could bring back an ICMP error, whereas
  // here the request simply stays unanswered.
  sockaddr_in peer_addr{};
  int peer = LoopbackUdp(&peer_addr);
  ASSERT_GE(peer, 0);
  qrn_sess_t* plain = Client(ntohs(peer_addr.sin_port), false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(qrn_sess_send_tap(plain, OnTapResult, &g_tap), QRN_ERR_INVALID_STATE);
  EXPECT_TRUE(cap_.HasPart("non-tap session"));
  _qrn_sess_release(plain, "test");

  qrn_sess_t* c = Client(ntohs(peer_addr.sin_port), true);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  int32_t id = qrn_sess_send_tap(c, OnTapResult, &g_tap);
  ASSERT_GT(id, 0);
  sockaddr_in from{};
  // Shows that the request really reached the peer, so the NOK that follows comes from the missing
  // answer and not from a failed send.
  EXPECT_FALSE(Receive(peer, &from).empty());
  // Nothing may be reported at 9990 ms. Three steps of 10 ms then reach 10020 ms, which places the
  // time-out between those two points.
  Advance(9990);
  EXPECT_EQ(g_tap.Count(), 0u);
  for (int i = 0; i < 3; ++i) Advance(10);
  ASSERT_TRUE(g_tap.Wait([] { return !g_tap.outcomes.empty(); }));
  {
    std::lock_guard<std::mutex> g(g_tap.mu);
    EXPECT_EQ(g_tap.outcomes[0].req_id, static_cast<uint32_t>(id));
    EXPECT_EQ(g_tap.outcomes[0].result, 1u);
    EXPECT_EQ(g_tap.outcomes[0].ip, "");
  }
  EXPECT_EQ(qrn_sess_get_state(c), SESS_TIMEDOUT);
  EXPECT_TRUE(cap_.HasPart("is invalidated for tsx timeout"));
  // Refused with the same code as after the 10 s timer in the test above, although here a
  // transaction time-out ended the session.
  EXPECT_EQ(qrn_sess_send_tap(c, OnTapResult, &g_tap), QRN_ERR_INVALID_STATE);
  EXPECT_TRUE(cap_.HasPart("invalidated"));
  qrn_sess_unregister_events(c, &g_tap);
  _qrn_sess_release(c, "test");
  for (int i = 0; i < 12; ++i) Advance(1000);
  close(peer);
}

/*
 * Tests how the session manager hands an incoming request to the handler registered for its local
 * address, and when it drops the request instead. Each test opens a listening UDP transport on
 * loopback, sends framed requests from raw sockets, and watches the captured log, a counter of
 * offers and the silence on the peer's socket. The handler used here refuses every offer, so no
 * session is made. Since requests are handled on other threads, the tests poll with a time limit
 * before they check results.
 */
#include "signalling/qrn_sess_mgr.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_transport_packet.h"
#include "signalling/tests/qrn_test_udp.h"

namespace {

using namespace std::chrono_literals;

// Builds a request with a new random transaction id, so two calls never describe the same
// transaction. The caller owns the returned message and must release it. A null rmt_nonce leaves
// the remote nonce unset, which marks a request for a new session; a non-null one names an
// existing session.
qrn_msg_t* Request(uint32_t seq, const uint64_t* rmt_nonce) {
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_REQ, 'A'));
  qrn_id_buf_t id{};
  id.len = 16;
  qrn_uuid_generate(id.buf);
  qrn_msg_set_tsx_id(m, &id);
  qrn_msg_set_tsx_seq(m, seq);
  qrn_msg_set_local_nonce(m, 77);
  if (rmt_nonce) qrn_msg_set_remote_nonce(m, *rmt_nonce);
  const char* body = "hi";
  qrn_msg_set_body(m, reinterpret_cast<const uint8_t*>(body), 2);
  return m;
}

// What the refusing handler saw: how often it was called and the local address of the latest
// offer.
struct Offers {
  std::atomic<int> calls{0};
  std::string local;
};
Offers g_offers;  // lives for the program: handlers run on transport queues

// Counts the offers and refuses them.
qrn_sess_t* Refuse(qrn_msg_t*, qrn_addr_t* local, qrn_addr_t*, void* user) {
  auto* o = static_cast<Offers*>(user);
  char text[128];
  qrn_addr_print(local, text, sizeof text);
  o->local = text;
  // The count goes up after the text is stored. The test waits for the atomic counter before it
  // reads the plain string, so the reverse order would let it read the string while it is being
  // written.
  o->calls++;
  return nullptr;
}

// Empty work item: waiting for it to finish means that work queued before it on a serial queue has
// finished too.
void WqNoop(void*) {}

class SessMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The offers outlive each test, so the count must start again from zero here.
    g_offers.calls = 0;
    mgr_ = qrn_sess_mgr_get();
    ASSERT_NE(mgr_, nullptr);
    qrn_transport_param_t p{};
    p.kind = QRN_TRANSPORT_KIND_UDP;
    // Port 0 lets the system choose a free port, which is read back into port_ once the transport
    // exists.
    p.local = Loopback(0);
    p.remote = Loopback(9);
    listener_ = qrn_transport_create(&p, nullptr);
    ASSERT_NE(listener_, nullptr);
    port_ = ntohs(qrn_transport_get_local(listener_)->addr.sin.sin_port);
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : cap_.Lines()) printf("%s\n", l.line.c_str());
    qrn_transport_release(listener_);
    // The release comes first, so that work it puts on the global queue is finished before the
    // fixture and its log capture go away.
    osm_workqueue_sync(qrn_get_global_queue(), WqNoop, nullptr);
  }
  // Polls up to 1000 times with 2 ms pauses, so a missing line fails after roughly two seconds
  // instead of hanging the test.
  bool WaitLog(const std::string& part) {
    for (int i = 0; i < 1000; ++i) {
      if (cap_.HasPart(part)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  LogCapture cap_{5};
  qrn_sess_mgr_t* mgr_ = nullptr;
  qrn_transport_t* listener_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(SessMgrTest, CountersGrowByOne) {
  uint64_t n1 = qrn_sess_mgr_next_nonce();
  uint64_t n2 = qrn_sess_mgr_next_nonce();
  // Only the low 32 bits are compared, so the check says nothing about the upper half and still
  // holds when the low half wraps from 0xffffffff to 0.
  EXPECT_EQ(static_cast<uint32_t>(n2), static_cast<uint32_t>(n1) + 1);
  int32_t r1 = qrn_sess_mgr_next_req_id();
  int32_t r2 = qrn_sess_mgr_next_req_id();
  EXPECT_GT(r1, 0);
  EXPECT_EQ(r2, r1 + 1);
}

TEST_F(SessMgrTest, RegisterReplaceUnregister) {
  qrn_addr_t* a = qrn_addr_create_from_ip_str("127.0.0.1", 40000);
  qrn_sess_mgr_register_new_sess_handler(mgr_, a, Refuse, &g_offers);
  EXPECT_TRUE(cap_.HasPart("new session handler is registered for [127.0.0.1:40000]"));
  qrn_sess_mgr_register_new_sess_handler(mgr_, a, Refuse, &g_offers);
  EXPECT_TRUE(cap_.HasPart("new session handler is replaced for [127.0.0.1:40000]"));
  qrn_sess_mgr_unregister_new_sess_handler(mgr_, a);
  EXPECT_TRUE(cap_.HasPart("new session handler is unregistered for [127.0.0.1:40000]"));
  // Removing the same address again finds no entry and only logs that, which also shows that the
  // replacement above did not leave a second entry behind.
  qrn_sess_mgr_unregister_new_sess_handler(mgr_, a);
  EXPECT_TRUE(cap_.HasPart("new_sess_handler for [127.0.0.1:40000] cannot be found"));
  qrn_addr_release(a);

  // An address with a port list cannot be registered.
  qrn_port_list_t ports;
  qrn_parse_port(&ports, "5000-5010");
  in_addr ip{htonl(INADDR_LOOPBACK)};
  qrn_addr_t* multi = qrn_addr_create(AF_INET, &ip, sizeof ip, &ports);
  ASSERT_NE(multi, nullptr);
  // Drops the earlier lines so that the next match can come only from the registration with
  // several ports.
  cap_.Clear();
  qrn_sess_mgr_register_new_sess_handler(mgr_, multi, Refuse, &g_offers);
  EXPECT_TRUE(cap_.HasPart("cannot set new sess handler, local address may have multiple ports"));
  qrn_addr_release(multi);
  // Null managers and addresses must be tolerated; the test passes here by returning from both
  // calls.
  qrn_sess_mgr_register_new_sess_handler(nullptr, nullptr, Refuse, nullptr);
  qrn_sess_mgr_unregister_new_sess_handler(mgr_, nullptr);
}

// A handler on the "any" address takes requests to any local address with
// its port; a refusal leaves the request unanswered.
TEST_F(SessMgrTest, AnyAddressHandlerMatchesByPort) {
  qrn_addr_t* any = qrn_addr_create_from_ip_str("0.0.0.0", port_);
  qrn_sess_mgr_register_new_sess_handler(mgr_, any, Refuse, &g_offers);
  RawUdp peer;
  qrn_msg_t* req = Request(1, nullptr);
  peer.SendTo(qrn_transport_get_local(listener_), Frame(req));
  for (int i = 0; i < 1000 && g_offers.calls.load() == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(g_offers.calls.load(), 1);
  EXPECT_NE(g_offers.local.find("127.0.0.1"), std::string::npos) << g_offers.local;
  EXPECT_TRUE(WaitLog("new session cannot be made"));
  EXPECT_TRUE(peer.Quiet(200));
  qrn_sess_mgr_unregister_new_sess_handler(mgr_, any);
  qrn_addr_release(any);

  // Without any handler the request is dropped.
  cap_.Clear();
  qrn_msg_t* req2 = Request(2, nullptr);
  peer.SendTo(qrn_transport_get_local(listener_), Frame(req2));
  EXPECT_TRUE(WaitLog("new session cannot be made, no registered handler"));
  // The count stays at 1 from the first request, so the unregistered handler was not called again.
  EXPECT_EQ(g_offers.calls.load(), 1);
  qrn_msg_release(req);
  qrn_msg_release(req2);
}

// A request naming a remote nonce that no session has is dropped unanswered.
TEST_F(SessMgrTest, UnknownRemoteNonceIsDropped) {
  qrn_addr_t* a = qrn_addr_create_from_ip_str("127.0.0.1", port_);
  qrn_sess_mgr_register_new_sess_handler(mgr_, a, Refuse, &g_offers);
  RawUdp peer;
  uint64_t nonce = 123456789;
  qrn_msg_t* req = Request(3, &nonce);
  // From a peer with a transport on the socket: the manager finds no session.
  qrn_transport_param_t p{};
  p.kind = QRN_TRANSPORT_KIND_UDP;
  // Same local address as the listener but with this peer as remote, so the peer counts as known
  // and its request gets as far as the manager's nonce lookup. Without it, the request would be
  // refused earlier, as in the second half of this test.
  p.local = *qrn_transport_get_local(listener_);
  p.remote = peer.addr;
  qrn_transport_t* known = qrn_transport_create(&p, nullptr);
  ASSERT_NE(known, nullptr);
  peer.SendTo(qrn_transport_get_local(listener_), Frame(req));
  EXPECT_TRUE(WaitLog("req msg contains remote nonce(123456789), but cannot find any sess"));
  EXPECT_EQ(g_offers.calls.load(), 0);
  EXPECT_TRUE(peer.Quiet(100));
  qrn_transport_release(known);
  // From a stranger it cannot name a session of its own: refused at the socket.
  RawUdp stranger;
  // The counter is read before sending, so the check below measures only the growth caused by this
  // one datagram.
  const uint64_t refused = qrn_transport_get_strangers_refused(listener_);
  stranger.SendTo(qrn_transport_get_local(listener_), Frame(req));
  EXPECT_TRUE(WaitLog("not a new request, dropped"));
  EXPECT_EQ(qrn_transport_get_strangers_refused(listener_), refused + 1);
  // Still zero although a handler is registered for this very address: a request with an unknown
  // remote nonce is never offered as a new session, whichever way it is dropped.
  EXPECT_EQ(g_offers.calls.load(), 0);
  EXPECT_TRUE(stranger.Quiet(100));
  qrn_sess_mgr_unregister_new_sess_handler(mgr_, a);
  qrn_addr_release(a);
  qrn_msg_release(req);
}

}  // namespace

#include "signalling/lumo/qrn_lumo_channel_p2p.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "signalling/lumo/tests/qrn_lumo_channel_fixture.h"
#include "signalling/lumo/tests/qrn_lumo_test_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/testing/qrn_loopback_host.h"
#include "signalling/testing/qrn_loopback_server.h"

namespace {

// One endpoint: a P2P channel on a queue of its own.
struct End {
  ChEnv env;
  ChRecorder rec;
  FinalizerProbe fin;
  qrn_lumo_channel_t* ch = nullptr;
  explicit End(const char* name) : env(name) {}
  ~End() { Release(); }
  void Release() {
    if (ch != nullptr) qrn_lumo_channel_release(ch);
    ch = nullptr;
  }
  // A copy of the channel's own connection info, taken on its queue.
  std::vector<qrn_lumo_addr_t> Cands() {
    std::vector<qrn_lumo_addr_t> out;
    RunOn(env.q, [&] {
      const qrn_lumo_conn_info_t* info = qrn_lumo_channel_get_conn_info(ch);
      for (uint32_t i = 0; info != nullptr && i < info->count; ++i) out.push_back(*info->cands[i]);
    });
    return out;
  }
  bool Bridge(End& peer) {
    qrn_lumo_conn_info_t copy;
    qrn_lumo_conn_info_init(&copy);
    RunOn(peer.env.q, [&] {
      const qrn_lumo_conn_info_t* info = qrn_lumo_channel_get_conn_info(peer.ch);
      if (info != nullptr) qrn_lumo_conn_info_copy(info, &copy, nullptr);
    });
    const bool ok = qrn_lumo_channel_bridge(ch, &copy);
    qrn_lumo_conn_info_clear(&copy);
    return ok;
  }
  size_t Candidates() {
    size_t n = 0;
    RunOn(env.q, [&] {
      for (osm_list_t* l = ch->cands.next; l != &ch->cands; l = l->next) ++n;
    });
    return n;
  }
};

class LumoP2p : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stun_.Start("127.0.0.1")); }
  void TearDown() override {
    DumpLogOnFailure(log_);
    a_.Release();
    b_.Release();
    c_.Release();
    RunOutTimers([&] { return a_.fin.calls.load() + b_.fin.calls.load() + c_.fin.calls.load() == finalizers_; });
    kdispatch_testclock_disable();
    stun_.Stop();
  }

  void Make(End& e, const qrn_lumo_channel_config_t& cfg, const char* desc) {
    e.ch = qrn_lumo_channel_create("p2p_chan", e.env.q, e.env.zone, QRN_LUMO_CHANNEL_P2P, &cfg, "call-5", desc,
                                   nullptr);
    ASSERT_NE(e.ch, nullptr);
    e.rec.Attach(e.ch);
    e.fin.Attach(e.ch);
    finalizers_++;
  }
  qrn_lumo_open_req_t OpenArgs(uint32_t tcp = 0) {
    qrn_lumo_open_req_t o{};
    o.desc = "peer-user";
    o.server.type = QRN_LUMO_ADDR_SERVER;
    o.server.is_tcp = tcp;
    o.server.addr = stun_.SockAddr();
    return o;
  }
  // Both ends opened with the host addresses given (null: none).
  void OpenBoth(const qrn_lumo_channel_config_t& cfg, const char* host_a, const char* host_b) {
    if (host_a != nullptr) host_.SetForQueue(a_.env.q, host_a);
    if (host_b != nullptr) host_.SetForQueue(b_.env.q, host_b);
    Make(a_, cfg, "end-a");
    Make(b_, cfg, "end-b");
    qrn_lumo_open_req_t o = OpenArgs();
    // Opened from the channel's own queue, the discovery result cannot
    // arrive before the state is read.
    RunOn(a_.env.q, [&] {
      EXPECT_TRUE(qrn_lumo_channel_open(a_.ch, &o));
      EXPECT_EQ(qrn_lumo_channel_get_state(a_.ch), QRN_LUMO_CHANNEL_OPENING);
    });
    ASSERT_TRUE(qrn_lumo_channel_open(b_.ch, &o));
    ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_OPENED, 1));
    ASSERT_TRUE(b_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_OPENED, 1));
  }
  // Request ids of every byte `a` and `b`: the contest's winner fixed.
  void PinRequestIds(uint8_t a, uint8_t b) {
    RunOn(a_.env.q, [&] { memset(a_.ch->req_id, a, sizeof a_.ch->req_id); });
    RunOn(b_.env.q, [&] { memset(b_.ch->req_id, b, sizeof b_.ch->req_id); });
  }
  static uint16_t PortOf(const osm_sockaddr_t& sa) { return ntohs(sa.addr.sin.sin_port); }
  static std::string Text(const osm_sockaddr_t& sa) {
    char b[64];
    osm_sockaddr_to_str(&sa, b, sizeof b);
    return b;
  }

  LogCapture log_{5};
  qrn_loopback::Server stun_;
  qrn_loopback::HostLookup host_;
  End a_{"p2p-a-q"};
  End b_{"p2p-b-q"};
  End c_{"p2p-c-q"};  // a third end, for the cases that need one
  int finalizers_ = 0;
};

TEST(LumoAddrSet, FillsTheRecordByFamilyChoice) {
  qrn_lumo_addr_t a{};
  EXPECT_TRUE(qrn_lumo_addr_set(&a, QRN_LUMO_ADDR_PEER, 0, 1, "192.0.2.7", 4000));
  EXPECT_EQ(a.type, QRN_LUMO_ADDR_PEER);
  EXPECT_EQ(a.is_tcp, 1u);
  EXPECT_EQ(a.addr.len, 16u);
  const osm_sockaddr_t v4 = Sa("192.0.2.7", 4000);
  EXPECT_TRUE(osm_sockaddr_is_same(&a.addr, &v4));
  EXPECT_TRUE(qrn_lumo_addr_set(&a, QRN_LUMO_ADDR_LOCAL, 1, 0, "2001:db8::5", 5000));
  EXPECT_EQ(a.addr.len, 28u);
  osm_sockaddr_t v6 = Sa("2001:db8::5", 5000);
  EXPECT_TRUE(osm_sockaddr_is_same(&a.addr, &v6));
  // Another choice sets only type and TCP flag.
  EXPECT_TRUE(qrn_lumo_addr_set(&a, QRN_LUMO_ADDR_PUBLIC, 2, 1, "10.0.0.1", 1));
  EXPECT_EQ(a.type, QRN_LUMO_ADDR_PUBLIC);
  EXPECT_TRUE(osm_sockaddr_is_same(&a.addr, &v6));
  // A text of the other family leaves the address zero.
  EXPECT_FALSE(qrn_lumo_addr_set(&a, QRN_LUMO_ADDR_PEER, 1, 0, "127.0.0.1", 9));
  const uint8_t zero[16] = {};
  EXPECT_EQ(memcmp(&a.addr.addr.sin6.sin6_addr, zero, 16), 0);
}

// Discovery gives PUBLIC (as the responder saw it) and LOCAL (the host
// address with the discovery port); after the exchange the side with the
// smaller request id accepts, the other becomes BRIDGED on that answer, the
// first on the first keep-alive, and both use the same session.
// The end that bridges first holds the smaller id: with the larger one the
// OPENED peer would accept its request before bridging itself (the case
// below), and the contest would depend on how fast this thread runs.
TEST_F(LumoP2p, HolePunchingContestBringsUpOneSession) {
  const qrn_lumo_channel_config_t cfg = ChConfig(200, 5000);
  OpenBoth(cfg, "127.0.0.2", "127.0.0.3");
  PinRequestIds(0x11, 0xEE);
  for (End* e : {&a_, &b_}) {
    const char* host = e == &a_ ? "127.0.0.2" : "127.0.0.3";
    std::vector<qrn_lumo_addr_t> c = e->Cands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].type, QRN_LUMO_ADDR_PUBLIC);
    EXPECT_EQ(c[1].type, QRN_LUMO_ADDR_LOCAL);
    EXPECT_EQ(Text(c[1].addr), std::string(host) + ":" + std::to_string(PortOf(c[0].addr)));
    EXPECT_EQ(Text(c[0].addr), "127.0.0.1:" + std::to_string(PortOf(c[0].addr)));
    EXPECT_TRUE(e->ch->has_own_local);
    EXPECT_TRUE(e->ch->has_own_netmask);
  }
  EXPECT_TRUE(log_.HasPart("Get local network info, 127.0.0.2:"));

  ASSERT_TRUE(a_.Bridge(b_));
  // The peer accepts no session before it bridged itself.
  EXPECT_EQ(qrn_lumo_channel_get_state(a_.ch), QRN_LUMO_CHANNEL_BRIDGING);
  ASSERT_TRUE(b_.Bridge(a_));
  ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  ASSERT_TRUE(b_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));

  End& accepter = a_;
  End& requester = b_;
  EXPECT_LE(requester.rec.First(QRN_LUMO_CHANNEL_EVT_BRIDGED).when, accepter.rec.First(QRN_LUMO_CHANNEL_EVT_BRIDGED).when);
  EXPECT_TRUE(log_.HasPart("channel(" + std::string(qrn_lumo_channel_get_desc(accepter.ch)) + ") accepted this sess"));
  EXPECT_FALSE(
      log_.HasPart("channel(" + std::string(qrn_lumo_channel_get_desc(requester.ch)) + ") accepted this sess"));
  qrn_sess_t* sa = qrn_lumo_channel_get_session(a_.ch);
  qrn_sess_t* sb = qrn_lumo_channel_get_session(b_.ch);
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(qrn_sess_get_local_nonce(sa), qrn_sess_get_remote_nonce(sb));
  EXPECT_EQ(qrn_sess_get_remote_nonce(sa), qrn_sess_get_local_nonce(sb));
  // Activation let every other candidate go, the discovery session included;
  // a session that the peer's second hole punching opens after it is let go
  // when its request arrives.
  EXPECT_TRUE(WaitFor([&] { return a_.Candidates() == 0; })) << a_.Candidates();
  EXPECT_TRUE(WaitFor([&] { return b_.Candidates() == 0; })) << b_.Candidates();
  EXPECT_EQ(a_.ch->hdr.dst_chan_id, b_.ch->hdr.src_chan_id);
  EXPECT_EQ(b_.ch->hdr.dst_chan_id, a_.ch->hdr.src_chan_id);
  RunOn(a_.env.q, [&] { EXPECT_EQ(a_.ch->conn_timer, nullptr); });

  // The path carries user messages.
  const qrn_lumo_check_rpt_t probe{1, 9, 0, 0, 1, 0, 0, 0, false};
  ASSERT_TRUE(qrn_lumo_channel_send_check_rpt(a_.ch, &probe));
  ASSERT_TRUE(b_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_RECVED_MSG, 1));
}

// A session that reaches a BRIDGED end (here a third end's hole punching)
// is let go when its request arrives; the channel keeps its one active
// session.
TEST_F(LumoP2p, BridgedEndDropsLateIncomingSessions) {
  const qrn_lumo_channel_config_t cfg = ChConfig(200, 5000);
  OpenBoth(cfg, "127.0.0.2", "127.0.0.3");
  PinRequestIds(0x11, 0xEE);
  ASSERT_TRUE(a_.Bridge(b_));
  ASSERT_TRUE(b_.Bridge(a_));
  ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  ASSERT_TRUE(b_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  qrn_sess_t* active = qrn_lumo_channel_get_session(a_.ch);

  host_.SetForQueue(c_.env.q, "127.0.0.4");
  Make(c_, cfg, "end-c");
  qrn_lumo_open_req_t o = OpenArgs();
  ASSERT_TRUE(qrn_lumo_channel_open(c_.ch, &o));
  ASSERT_TRUE(c_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_OPENED, 1));
  const std::vector<qrn_lumo_addr_t> cc = c_.Cands();
  ASSERT_FALSE(cc.empty());
  ASSERT_TRUE(c_.Bridge(a_));
  const std::string dropped = "channel(end-a) release the session candidate, desc=0.0.0.0:" +
                              std::to_string(PortOf(a_.Cands()[0].addr)) + " --> " + Text(cc[0].addr);
  // The third end punches towards both of this end's addresses: two sessions
  // reach it, and both go.
  auto drops = [&] {
    int n = 0;
    for (const auto& l : log_.Lines()) n += l.text.find(dropped) != std::string::npos;
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return drops() >= 2 && a_.Candidates() == 0; }))
      << dropped << " " << drops() << " " << a_.Candidates();
  EXPECT_EQ(qrn_lumo_channel_get_state(a_.ch), QRN_LUMO_CHANNEL_BRIDGED);
  EXPECT_EQ(qrn_lumo_channel_get_session(a_.ch), active);
  EXPECT_EQ(c_.rec.Count(QRN_LUMO_CHANNEL_EVT_BRIDGED), 0u);
}

// Incoming sessions are taken from OPENED on: a peer that bridges first
// reaches this end before its own bridge, and when this end's request id
// is the smaller it accepts, and the peer's keep-alive makes it BRIDGED
// straight from OPENED.
TEST_F(LumoP2p, PeerBridgingFirstReachesAnOpenedEnd) {
  const qrn_lumo_channel_config_t cfg = ChConfig(200, 5000);
  OpenBoth(cfg, "127.0.0.2", "127.0.0.3");
  PinRequestIds(0xEE, 0x11);
  ASSERT_TRUE(a_.Bridge(b_));
  ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  ASSERT_TRUE(b_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  EXPECT_EQ(qrn_lumo_channel_get_state(b_.ch), QRN_LUMO_CHANNEL_BRIDGED);
  EXPECT_TRUE(log_.HasPart("channel(end-b) accepted this sess"));
  EXPECT_TRUE(log_.HasPart("channel(end-b) state transit, OPENED --> BRIDGED"));
  EXPECT_EQ(qrn_sess_get_local_nonce(qrn_lumo_channel_get_session(a_.ch)),
            qrn_sess_get_remote_nonce(qrn_lumo_channel_get_session(b_.ch)));
  // Bridging the end that is already BRIDGED is refused and changes nothing.
  EXPECT_FALSE(b_.Bridge(a_));
  EXPECT_EQ(b_.rec.Count(QRN_LUMO_CHANNEL_EVT_BRIDGED), 1u);
}

// Periodic discovery keeps running while OPENED, one request every
// keep-alive interval on the test clock; its results change nothing, list no
// address twice and leave no entry behind in the request map.
TEST_F(LumoP2p, PeriodicDiscoveryAddsNothing) {
  const qrn_lumo_channel_config_t cfg = ChConfig(1000, 60000);
  // Manual time from the start: no discovery timer fires by real time.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  OpenBoth(cfg, "127.0.0.2", "127.0.0.1");
  for (int round = 1; round <= 4; ++round) {
    const uint32_t taps = stun_.TapCount();
    kdispatch_testclock_advance(1000ull * 1000000);
    ASSERT_TRUE(WaitFor([&] { return stun_.TapCount() >= taps + 2; })) << round;  // one per end
    stun_.Run([] {});
    EXPECT_EQ(stun_.TapCount(), taps + 2) << round;
    // Each result takes its entry out of the request map again.
    EXPECT_TRUE(WaitFor([&] {
      bool empty = false;
      RunOn(a_.env.q, [&] { empty = a_.ch->reqs->empty(); });
      return empty;
    })) << round;
  }
  EXPECT_EQ(a_.Cands().size(), 2u);
  // The host address equal to the public one is not offered again.
  std::vector<qrn_lumo_addr_t> b = b_.Cands();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].type, QRN_LUMO_ADDR_PUBLIC);
  EXPECT_FALSE(b_.ch->has_own_local);
  EXPECT_EQ(a_.rec.Count(QRN_LUMO_CHANNEL_EVT_OPENED), 1u);
}

// Policy 255: no LOCAL candidate is offered, LOCAL and PEER candidates of the
// peer are skipped, no request is answered: both close after the
// connection timeout with 501. Releasing with incoming sessions leaks nothing.
TEST_F(LumoP2p, RefuseAllPolicyEndsWithConnectionTimeout) {
  const qrn_lumo_channel_config_t cfg = ChConfig(60000, 4000, 0xFF);
  OpenBoth(cfg, "127.0.0.2", "127.0.0.3");
  ASSERT_EQ(a_.Cands().size(), 1u);
  EXPECT_TRUE(log_.HasPart("Skipped to add an address candidate by policy, private_addr=127.0.0.2:"));
  // A LOCAL candidate given by the peer anyway is skipped.
  qrn_lumo_conn_info_t extra;
  qrn_lumo_conn_info_init(&extra);
  RunOn(b_.env.q, [&] { qrn_lumo_conn_info_copy(qrn_lumo_channel_get_conn_info(b_.ch), &extra, nullptr); });
  const qrn_lumo_addr_t local = Addr(QRN_LUMO_ADDR_LOCAL, "127.0.0.3", PortOf(extra.cands[0]->addr));
  qrn_lumo_conn_info_add_cand(&extra, &local, nullptr);
  ASSERT_TRUE(qrn_lumo_channel_bridge(a_.ch, &extra));
  qrn_lumo_conn_info_clear(&extra);
  ASSERT_TRUE(b_.Bridge(a_));
  EXPECT_TRUE(log_.HasPart("Skipped address candidate by policy, type=LOCAL, addr=127.0.0.3:"));
  ASSERT_TRUE(WaitFor([&] { return log_.HasPart("Skipped response by policy, addr=127.0.0.1:"); }));
  ASSERT_TRUE(WaitFor([&] { return log_.HasPart("created a sess by incoming req"); }));

  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  kdispatch_testclock_advance(4000ull * 1000000);
  ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
  ASSERT_TRUE(b_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
  for (End* e : {&a_, &b_}) {
    ChEvent c = e->rec.First(QRN_LUMO_CHANNEL_EVT_CLOSED);
    EXPECT_EQ(c.rel_code, 501u);
    EXPECT_EQ(c.phrase, "channel conn timeout");
    EXPECT_EQ(e->rec.Count(QRN_LUMO_CHANNEL_EVT_BRIDGED), 0u);
  }
}

// Releasing both ends while hole punching, with the peer's incoming sessions
// in their candidate lists: the finalizer runs once and nothing is left.
TEST_F(LumoP2p, ReleaseWithIncomingCandidateSessions) {
  const qrn_lumo_channel_config_t cfg = ChConfig(60000, 60000, 0xFF);
  OpenBoth(cfg, "127.0.0.2", "127.0.0.3");
  ASSERT_TRUE(a_.Bridge(b_));
  ASSERT_TRUE(b_.Bridge(a_));
  // Each end: its discovery session, one hole-punching session and the peer's incoming one.
  ASSERT_TRUE(WaitFor([&] { return a_.Candidates() == 3 && b_.Candidates() == 3; }));
  const size_t seen = a_.rec.Events().size() + b_.rec.Events().size();
  a_.Release();
  b_.Release();
  EXPECT_TRUE(RunOutTimers([&] { return a_.fin.calls.load() == 1 && b_.fin.calls.load() == 1; }));
  EXPECT_EQ(a_.rec.Events().size() + b_.rec.Events().size(), seen);
}

// With the host address equal to the public one there is no own local
// address; a non-zero policy then range-tests only the peer's address and the
// path still comes up.
TEST_F(LumoP2p, NoOwnLocalAddressStillBridgesUnderPolicy) {
  host_.Set("127.0.0.1");
  const qrn_lumo_channel_config_t cfg = ChConfig(200, 5000, 0x10);
  OpenBoth(cfg, nullptr, nullptr);
  EXPECT_EQ(a_.Cands().size(), 1u);
  EXPECT_FALSE(a_.ch->has_own_local);
  ASSERT_TRUE(a_.Bridge(b_));
  ASSERT_TRUE(b_.Bridge(a_));
  ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  ASSERT_TRUE(b_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_BRIDGED, 1));
  EXPECT_FALSE(log_.HasPart("Skipped response by policy"));
}

// A discovery server on TCP is refused at open; the channel stays IDLE. A
// P2P bridge needs OPENED.
TEST_F(LumoP2p, TcpDiscoveryAddressRefused) {
  const qrn_lumo_channel_config_t cfg = ChConfig(200, 5000);
  Make(a_, cfg, "end-a");
  qrn_lumo_open_req_t o = OpenArgs(1);
  EXPECT_FALSE(qrn_lumo_channel_open(a_.ch, &o));
  EXPECT_EQ(qrn_lumo_channel_get_state(a_.ch), QRN_LUMO_CHANNEL_IDLE);
  EXPECT_TRUE(HasAssert(log_, "_lumo_channel_task_handler_P2P_OPEN", "only support UDP transport"));
  qrn_lumo_conn_info_t none{nullptr, nullptr, 0};
  EXPECT_FALSE(qrn_lumo_channel_bridge(a_.ch, &none));
  EXPECT_TRUE(log_.HasPart("channel(end-a), curr=IDLE, state=OPENED"));
}

// A failed discovery closes with 501.
TEST_F(LumoP2p, UnansweredDiscoveryCloses) {
  stun_.SetAccept(false);
  const qrn_lumo_channel_config_t cfg = ChConfig(200, 5000);
  Make(a_, cfg, "end-a");
  qrn_lumo_open_req_t o = OpenArgs();
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  ASSERT_TRUE(qrn_lumo_channel_open(a_.ch, &o));
  // Virtual time runs ahead of the channel's queue when the machine is busy:
  // keep stepping (a time-out armed late needs later steps) and give the
  // last step's close all the real time it needs.
  for (int i = 0; i < 30 && a_.rec.Count(QRN_LUMO_CHANNEL_EVT_CLOSED) == 0; ++i) {
    kdispatch_testclock_advance(1000000000ull);
    a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1, 50);
  }
  ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_CHANNEL_EVT_CLOSED, 1));
  ChEvent c = a_.rec.First(QRN_LUMO_CHANNEL_EVT_CLOSED);
  EXPECT_EQ(c.event, QRN_LUMO_CHANNEL_EVT_CLOSED);
  EXPECT_EQ(c.rel_code, 501u);
  EXPECT_EQ(c.phrase, "tap req is failed");
}

}  // namespace

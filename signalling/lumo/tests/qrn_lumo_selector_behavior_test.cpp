#include "signalling/lumo/qrn_lumo_selector_behavior.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "runtime/osm_ecc.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/lumo/qrn_lumo_selector_int.h"
#include "signalling/lumo/tests/qrn_lumo_channel_fixture.h"
#include "signalling/lumo/tests/qrn_lumo_selector_fixture.h"
#include "signalling/qrn_codes.h"
#include "signalling/testing/qrn_loopback_host.h"
#include "signalling/testing/qrn_loopback_pair.h"
#include "signalling/testing/qrn_loopback_server.h"

namespace {


// One end of the call: a selector on the pair's queue over a multiplex base
// channel on one of the pair's sessions.
struct End {
  qrn_lumo_channel_t* base = nullptr;
  qrn_lumo_selector_t* sel = nullptr;
  SelRecorder rec;
  SelFinalizer fin;
  ChRecorder base_rec;
};

// An ACTIVE and a PASSIVE selector, each on a multiplex base channel, the
// two base channels facing each other over one loopback session pair; a
// public-address responder on 127.0.0.1 and host lookups that answer
// 127.0.0.2, so that each P2P channel offers a PUBLIC and a LOCAL candidate.
class LumoSelectorPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stun_.Start("127.0.0.1"));
    host_.Set("127.0.0.2");
    ASSERT_NE(pair_.client(), nullptr);
    server_ = pair_.OpenServer();
    ASSERT_NE(server_, nullptr);
    zone_ = osm_zone_create("lumo-selpair-test");
    ua_ = TestUserAgent();
    a_.base = qrn_lumo_channel_create("base-a", pair_.queue(), zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "call-77",
                                      nullptr, pair_.client());
    p_.base = qrn_lumo_channel_create("base-p", pair_.queue(), zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "call-77",
                                      nullptr, server_);
    ASSERT_NE(a_.base, nullptr);
    ASSERT_NE(p_.base, nullptr);
    a_.base_rec.Attach(a_.base);
    p_.base_rec.Attach(p_.base);
  }
  void TearDown() override {
    DumpLogOnFailure(log_);
    pair_.Run([&] {
      for (End* e : {&a_, &p_})
        if (e->sel != nullptr) qrn_lumo_selector_stop(e->sel);
    });
    int selectors = 0;
    for (End* e : {&a_, &p_}) {
      if (e->sel == nullptr) continue;
      selectors++;
      qrn_lumo_selector_release(e->sel);
    }
    for (End* e : {&a_, &p_}) {
      e->base_rec.Clear();
      qrn_lumo_channel_release(e->base);
    }
    // Closed channels and their sessions go with their last timers.
    EXPECT_TRUE(RunOutTimers([&] { return a_.fin.calls.load() + p_.fin.calls.load() == selectors; }));
    for (End* e : {&a_, &p_}) {
      if (e->sel == nullptr) continue;
      EXPECT_EQ(e->fin.calls.load(), 1);
      // Nothing reached the notifier after the finalizer.
      EXPECT_EQ(e->fin.events_before.load(), e->rec.Events().size());
    }
    qrn_user_agent_release(ua_);
    pair_.Run([] {});
    osm_obj_release_default(zone_);
    kdispatch_testclock_disable();
    stun_.Stop();
  }

  void Make(End& e, uint32_t role) {
    e.sel = qrn_lumo_selector_create("selector", pair_.queue(), zone_, role);
    ASSERT_NE(e.sel, nullptr);
    e.rec.Attach(e.sel);
    e.fin.Attach(e.sel, &e.rec);
    qrn_lumo_addr_t stun{};
    stun.type = QRN_LUMO_ADDR_SERVER;
    stun.addr = stun_.SockAddr();
    qrn_lumo_selector_set_stun_addr(e.sel, &stun);
  }
  qrn_lumo_selector_start_args_t Args(End& e, const char* user) {
    qrn_lumo_selector_start_args_t a{};
    a.user_id = user;
    a.comm_id = "call-77";
    a.user_agent = ua_;
    a.key_curve_type = curve_;
    a.base_channel = e.base;
    a.estimator_pref[0] = pref_[0];
    a.estimator_pref[1] = pref_[1];
    a.cands = cands_.head();
    a.join_rejection = rejection_;
    return a;
  }
  // Both selectors started (PASSIVE first), then the base channels bridged
  // to each other, all in one task on the queue.
  void StartBoth(bool with_passive = true) {
    if (with_cand_) cands_.Add("p2p-direct", QRN_LUMO_PATH_P2P);
    if (with_passive) Make(p_, QRN_LUMO_SELECTOR_PASSIVE);
    Make(a_, QRN_LUMO_SELECTOR_ACTIVE);
    qrn_lumo_selector_start_args_t ap = Args(p_, "user-p");
    qrn_lumo_selector_start_args_t aa = Args(a_, "user-a");
    pair_.Run([&] {
      if (with_passive) qrn_lumo_selector_start(p_.sel, &ap, &config_);
      qrn_lumo_selector_start(a_.sel, &aa, &config_);
      EXPECT_TRUE(Bridge(a_.base, p_.base));
      EXPECT_TRUE(Bridge(p_.base, a_.base));
    });
  }
  static bool Bridge(qrn_lumo_channel_t* ch, qrn_lumo_channel_t* peer) {
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = peer->hdr.src_chan_id;
    qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    return qrn_lumo_channel_bridge(ch, &info);
  }
  std::string Table(End& e) {
    std::string t;
    pair_.Run([&] { t = qrn_lumo_selector_get_stat_text(e.sel); });
    return t;
  }
  qrn_lumo_channel_t* Current(End& e) {
    qrn_lumo_channel_t* ch = nullptr;
    pair_.Run([&] { ch = e.sel->current != nullptr ? e.sel->current->channel : nullptr; });
    return ch;
  }
  uint32_t State(End& e) {
    uint32_t s = 0;
    pair_.Run([&] { s = qrn_lumo_selector_get_state(e.sel); });
    return s;
  }
  // Waits for the ACTIVE end to have changed to the P2P path and the
  // PASSIVE end to have followed.
  void RunToChange() {
    ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED, 1, 8000));
    ASSERT_TRUE(p_.rec.WaitCount(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED, 1, 8000));
  }

  LogCapture log_{5};
  qrn_loopback::Server stun_;
  qrn_loopback::HostLookup host_;
  qrn_loopback::SessPair pair_;
  qrn_sess_t* server_ = nullptr;
  osm_zone_t* zone_ = nullptr;
  qrn_user_agent_t* ua_ = nullptr;
  End a_;
  End p_;
  CandList cands_;
  bool with_cand_ = true;
  // No key pairs unless a test asks for them: the P2P sessions then run
  // without derived keys. With keys exchanged, a hole-punching datagram that
  // reaches the other end before its own hole-punching transport exists
  // makes a transport there that cannot authenticate the keyed traffic and
  // shadows the keyed one, so the path comes up only when the timing is
  // kind; the exchange itself is checked in JoinExchangesTheKeysOfThePath.
  uint32_t curve_ = 0;
  uint32_t pref_[2] = {QRN_LUMO_ESTIMATOR_DEFAULT, 0};
  qrn_lumo_result_t rejection_{0, 0, nullptr};
  qrn_lumo_selector_config_t config_ = SelConfig(30, 3, 5);
};

// DEFAULT over loopback: both ends report event 2 with the P2P channel,
// both have it as current path, and each table shows one CHANGED row.
TEST_F(LumoSelectorPair, DefaultEstimationMovesBothEndsToP2p) {
  StartBoth();
  RunToChange();
  for (End* e : {&a_, &p_}) {
    const SelEvent ev = e->rec.Last(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED);
    EXPECT_EQ(ev.channel_type, QRN_LUMO_CHANNEL_P2P);
    EXPECT_EQ(ev.channel_desc, "p2p-direct");
    EXPECT_EQ(Current(*e), ev.channel);
    EXPECT_EQ(qrn_lumo_channel_get_state(ev.channel), QRN_LUMO_CHANNEL_BRIDGED);
    EXPECT_EQ(e->rec.Count(QRN_LUMO_SELECTOR_EVT_TEMP_OPENED), 1u);
  }
  ASSERT_TRUE(WaitFor([&] { return State(a_) == QRN_LUMO_SELECTOR_IDLE && State(p_) == QRN_LUMO_SELECTOR_IDLE; }));
  const std::string ta = Table(a_);
  EXPECT_EQ(TableRows(ta), 1u) << ta;
  EXPECT_NE(ta.find("----\r\n          base-a(RELAY)       p2p-direct(  P2P)      0 s"), std::string::npos) << ta;
  EXPECT_NE(ta.find(" s      default    CHANGED(rx=1(w=1.0)<rx=1(w=2.0)) \r\n"), std::string::npos) << ta;
  const std::string tp = Table(p_);
  EXPECT_EQ(TableRows(tp), 1u) << tp;
  EXPECT_NE(tp.find("    undefined    CHANGED() \r\n"), std::string::npos) << tp;
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector adjust the temporary path priorty, weight=2.000000"));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector found better path, will be changed it. base-a --> p2p-direct"));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "PASSIVE selector, the current path changed, base-p --> p2p-direct"));
  // The base channels' BRIDGED events were ignored.
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, channel (base-a) state (BRIDGED) is ignored."));
  // The next round is scheduled with the back-off.
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector wait 60s and start next iteration (2 round)"));
}

// Curve 4: each end makes a key pair for the P2P path; the JOIN request and
// response carry the 33-byte compressed public keys, and each end's P2P
// channel gets its own key pair and the other end's public key with
// key_exchanged 1 before it is bridged. No key byte reaches a log line.
TEST_F(LumoSelectorPair, JoinExchangesTheKeysOfThePath) {
  curve_ = 4;
  StartBoth();
  ASSERT_TRUE(WaitFor([&] { return State(a_) >= QRN_LUMO_SELECTOR_BRIDGING && State(p_) >= QRN_LUMO_SELECTOR_INVITING; }));
  // The PASSIVE end has bridged (100 ms after its answer) once its channel left OPENED.
  ASSERT_TRUE(WaitFor([&] {
    bool bridged = false;
    pair_.Run([&] {
      bridged = p_.sel->temp != nullptr && p_.sel->temp->channel != nullptr &&
                qrn_lumo_channel_get_state(p_.sel->temp->channel) >= QRN_LUMO_CHANNEL_BRIDGING;
    });
    return bridged;
  }));
  std::string pub[2];
  pair_.Run([&] {
    int i = 0;
    for (End* e : {&a_, &p_}) {
      qrn_lumo_path_ctx_t* t = e->sel->temp;
      ASSERT_NE(t, nullptr);
      ASSERT_NE(t->key_pair, nullptr);
      uint8_t buf[128];
      const ssize_t n = osm_crypto_ecc_get_public_key(t->key_pair, buf, sizeof buf);
      ASSERT_EQ(n, 33);
      pub[i++] = std::string(reinterpret_cast<char*>(buf), 33);
      qrn_lumo_channel_t* ch = t->channel;
      ASSERT_NE(ch, nullptr);
      EXPECT_EQ(ch->local_key, t->key_pair);
      EXPECT_EQ(ch->key_exchanged, 1);
    }
    // Each channel holds the other end's public key.
    ASSERT_EQ(a_.sel->temp->channel->peer_key_len, 33u);
    ASSERT_EQ(p_.sel->temp->channel->peer_key_len, 33u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a_.sel->temp->channel->peer_key), 33), pub[1]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p_.sel->temp->channel->peer_key), 33), pub[0]);
    ASSERT_EQ(p_.sel->temp->peer_pub_key_len, 33u);
  });
  EXPECT_NE(pub[0], pub[1]);
  // The JOIN request the PASSIVE end received carried the ACTIVE key.
  bool seen = false;
  for (const auto& e : p_.base_rec.Events()) {
    if (e.event != QRN_LUMO_CHANNEL_EVT_RECVED_MSG || qrn_lumo_msg_get_msg_id(e.msg) != QRN_LUMO_MSGID_JOIN_REQ) continue;
    const auto* req = static_cast<const qrn_lumo_join_req_t*>(qrn_lumo_msg_get_body(e.msg));
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->p2p, 1u);
    EXPECT_STREQ(req->desc, "p2p-direct");
    EXPECT_EQ(req->mq_addr, nullptr);
    EXPECT_GE(req->n_cands, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(req->public_key), req->public_key_len), pub[0]);
    seen = true;
  }
  EXPECT_TRUE(seen);
  for (const auto& l : log_.Lines())
    for (const std::string& k : pub) EXPECT_EQ(l.line.find(k), std::string::npos);
}

// BANDWIDTH first, DEFAULT second: the PASSIVE end's spec 0x7 takes the
// first; the estimators run on both paths until the duration and the
// verdict is recorded. (Over these signalling sessions a probe with 1200
// padding bytes exceeds the transport's payload limit, so the train does
// not arrive and both directions report loss.)
TEST_F(LumoSelectorPair, BandwidthEstimationRunsItsTrainOnBothPaths) {
  pref_[0] = QRN_LUMO_ESTIMATOR_BANDWIDTH;
  pref_[1] = QRN_LUMO_ESTIMATOR_DEFAULT;
  config_.est_duration = 2;
  StartBoth();
  ASSERT_TRUE(WaitFor([&] { return TableRows(Table(a_)) == 1 && Table(a_).find("bandwidth") != std::string::npos; },
                      8000));
  const std::string ta = Table(a_);
  EXPECT_TRUE(ta.find("KEEP(bw=") != std::string::npos || ta.find("CHANGED(bw=") != std::string::npos) << ta;
  EXPECT_TRUE(log_.HasPart("estimator(pbwe) finished estimator="));
  EXPECT_TRUE(log_.HasPart("estimator(psiv) started estimator="));
}

// A join rejection set at the PASSIVE end: the ACTIVE round ends FAILED and
// the next candidate is scheduled.
TEST_F(LumoSelectorPair, JoinRejectionFailsTheRound) {
  rejection_ = qrn_lumo_result_t{1, 486, "busy here"};
  StartBoth();
  ASSERT_TRUE(WaitFor([&] { return log_.HasPart("ACTIVE selector rejected joining request, code=486 (busy here)"); }));
  ASSERT_TRUE(WaitFor([&] { return log_.HasPart("ACTIVE selector wait 60s and start next iteration (2 round)"); }));
  const std::string ta = Table(a_);
  EXPECT_NE(ta.find("p2p-direct(  P2P)      0 s "), std::string::npos) << ta;
  EXPECT_NE(ta.find(" s    undefined    FAILED() \r\n"), std::string::npos) << ta;
  EXPECT_EQ(State(a_), QRN_LUMO_SELECTOR_IDLE);
  EXPECT_EQ(State(p_), QRN_LUMO_SELECTOR_IDLE);
  EXPECT_EQ(TableRows(Table(p_)), 0u);
  EXPECT_EQ(a_.rec.Count(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED), 0u);
}

// A JOIN nobody answers ends the round FAILED after the transaction
// time-out, and the next candidate is scheduled.
TEST_F(LumoSelectorPair, UnansweredJoinFailsAfterTheTimeout) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  StartBoth(false);
  ASSERT_TRUE(WaitFor([&] { return State(a_) == QRN_LUMO_SELECTOR_INVITING; }));
  ASSERT_TRUE(p_.base_rec.WaitCount(QRN_LUMO_CHANNEL_EVT_RECVED_MSG, 1));
  for (int i = 0; i < 30 && State(a_) == QRN_LUMO_SELECTOR_INVITING; ++i) {
    kdispatch_testclock_advance(500000000ull);
    pair_.Run([] {});
  }
  EXPECT_EQ(State(a_), QRN_LUMO_SELECTOR_IDLE);
  const std::string ta = Table(a_);
  EXPECT_NE(ta.find("FAILED(join timeout) \r\n"), std::string::npos) << ta;
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector wait 60s and start next iteration (2 round)"));
}

// CLOSED of the temporary channel while waiting for the JOIN response sends
// the ACTIVE end to IDLE with the round FAILED.
TEST_F(LumoSelectorPair, ClosedTemporaryChannelEndsTheRound) {
  StartBoth(false);
  ASSERT_TRUE(WaitFor([&] { return State(a_) == QRN_LUMO_SELECTOR_INVITING; }));
  pair_.Run([&] {
    const qrn_lumo_close_rpt_t close{0, 9, "gone", "test"};
    EXPECT_TRUE(qrn_lumo_channel_close(a_.sel->temp->channel, &close));
  });
  ASSERT_TRUE(WaitFor([&] { return State(a_) == QRN_LUMO_SELECTOR_IDLE; }));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, the temporary channel was invalidated (closed)"));
  EXPECT_TRUE(log_.HasPart("ACTIVE selector(INVITING), channel p2p-direct was closed, res=(0) (curr_chan=base-a)"));
  EXPECT_NE(Table(a_).find("FAILED() \r\n"), std::string::npos);
}

// After the change, CLOSED of the current (P2P) channel makes the base path
// current again and sends CHANGE towards it; the PASSIVE end follows.
TEST_F(LumoSelectorPair, ClosedCurrentChannelFallsBackToTheBasePath) {
  StartBoth();
  RunToChange();
  ASSERT_TRUE(WaitFor([&] { return State(a_) == QRN_LUMO_SELECTOR_IDLE && State(p_) == QRN_LUMO_SELECTOR_IDLE; }));
  pair_.Run([&] {
    const qrn_lumo_close_rpt_t close{0, 0, nullptr, "test"};
    EXPECT_TRUE(qrn_lumo_channel_close(a_.sel->current->channel, &close));
  });
  ASSERT_TRUE(a_.rec.WaitCount(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED, 2));
  EXPECT_EQ(a_.rec.Last(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED).channel, a_.base);
  ASSERT_TRUE(p_.rec.WaitCount(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED, 2));
  EXPECT_EQ(p_.rec.Last(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED).channel, p_.base);
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, the current channel (p2p-direct) was invalidated (closed)"));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, the current path changed, p2p-direct --> base-a"));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "PASSIVE selector, the current path changed, p2p-direct --> base-p"));
  // The CHANGE request went over the base channel and was answered.
  ASSERT_TRUE(WaitFor([&] { return State(a_) == QRN_LUMO_SELECTOR_IDLE && State(p_) == QRN_LUMO_SELECTOR_IDLE; }));
  EXPECT_TRUE(log_.Has("QLMO_SELT", "ACTIVE selector, ctx (base-a) is already current path"));
  EXPECT_EQ(Current(a_), a_.base);
  EXPECT_EQ(Current(p_), p_.base);
}

// A CHANGE request on a channel that belongs to no path is answered NOK 101
// and the open round is recorded FAILED "change ctx null".
TEST_F(LumoSelectorPair, ChangeRequestOnAnUnknownChannel) {
  with_cand_ = false;
  StartBoth();
  ChRecorder arec;
  qrn_lumo_channel_t* stray = nullptr;
  const qrn_lumo_path_cand_t curr = [] {
    qrn_lumo_path_cand_t c{};
    snprintf(c.desc, sizeof c.desc, "base-p");
    return c;
  }();
  const qrn_lumo_path_cand_t temp = [] {
    qrn_lumo_path_cand_t c{};
    snprintf(c.desc, sizeof c.desc, "p2p-x");
    c.cand_type = QRN_LUMO_PATH_P2P;
    return c;
  }();
  pair_.Run([&] {
    // A channel on the PASSIVE end's session that the selector listens to
    // but has no path for; the ACTIVE base channel is pointed at it.
    stray = qrn_lumo_channel_create("stray", pair_.queue(), zone_, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "call-77",
                                    nullptr, server_);
    qrn_lumo_channel_add_event_notifier(stray, _lumo_selector_channel_event, p_.sel);
    EXPECT_TRUE(Bridge(stray, a_.base));
    a_.base->hdr.dst_chan_id = stray->hdr.src_chan_id;
    qrn_lumo_selector_stat_start(p_.sel->stat, QRN_LUMO_PATH_RELAY, &curr, QRN_LUMO_PATH_P2P, &temp);
    arec.Attach(a_.base);
  });
  qrn_lumo_msg_t* req = qrn_lumo_channel_send_change_req(a_.base);
  ASSERT_NE(req, nullptr);
  auto completed = [&] {
    for (const auto& e : arec.Events())
      if (e.event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST && e.req_state == REQ_COMPLETED) return e;
    return ChEvent{};
  };
  ASSERT_TRUE(WaitFor([&] { return completed().rsp != nullptr; }));
  const auto* rsp = static_cast<const qrn_lumo_result_t*>(qrn_lumo_msg_get_body(completed().rsp));
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(rsp->nok, 1u);
  EXPECT_EQ(rsp->rel_code, 101u);
  EXPECT_STREQ(rsp->rel_phrase, "recved change req, but ctx is not found");
  EXPECT_NE(Table(p_).find("p2p-x(  P2P)      0 s       0 s    undefined    FAILED(change ctx null) \r\n"),
            std::string::npos)
      << Table(p_);
  EXPECT_EQ(p_.rec.Count(QRN_LUMO_SELECTOR_EVT_PATH_CHANGED), 0u);
  qrn_lumo_msg_release(req);
  pair_.Run([&] {
    qrn_lumo_channel_remove_event_notifier(stray, p_.sel);
    qrn_lumo_channel_remove_event_notifier(a_.base, &arec);
  });
  arec.Clear();
  qrn_lumo_channel_release(stray);
}

// Stop and release in every state leave nothing behind: the finalizer runs
// once, after the last event.
struct StopCase {
  uint32_t role;
  uint32_t state;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << qrn_lumo_selector_role_get_name(c.role) << " in " << qrn_lumo_selector_state_get_name(c.state);
}

class LumoSelectorStop : public LumoSelectorPair, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LumoSelectorStop, StopInState) {
  const StopCase c = GetParam();
  End& e = c.role == QRN_LUMO_SELECTOR_ACTIVE ? a_ : p_;
  std::atomic<bool> stopped{false};
  e.rec.hook = [&](qrn_lumo_selector_t* sel, const SelEvent& ev) {
    if (ev.event != QRN_LUMO_SELECTOR_EVT_STATE || stopped || qrn_lumo_selector_get_state(sel) != c.state) return;
    qrn_lumo_selector_stop(sel);
    stopped = true;
  };
  StartBoth();
  ASSERT_TRUE(WaitFor([&] { return stopped.load(); }, 8000)) << qrn_lumo_selector_state_get_name(c.state);
  EXPECT_EQ(State(e), QRN_LUMO_SELECTOR_IDLE);
  EXPECT_TRUE(log_.HasPart(std::string(qrn_lumo_selector_role_get_name(c.role)) + " selector, dump stat: "));
}

INSTANTIATE_TEST_SUITE_P(
    EveryState, LumoSelectorStop,
    ::testing::Values(StopCase{QRN_LUMO_SELECTOR_ACTIVE, QRN_LUMO_SELECTOR_PREPARING},
                      StopCase{QRN_LUMO_SELECTOR_ACTIVE, QRN_LUMO_SELECTOR_INVITING},
                      StopCase{QRN_LUMO_SELECTOR_ACTIVE, QRN_LUMO_SELECTOR_BRIDGING},
                      StopCase{QRN_LUMO_SELECTOR_ACTIVE, QRN_LUMO_SELECTOR_ESTIMATING},
                      StopCase{QRN_LUMO_SELECTOR_ACTIVE, QRN_LUMO_SELECTOR_CHANGING},
                      StopCase{QRN_LUMO_SELECTOR_PASSIVE, QRN_LUMO_SELECTOR_PREPARING},
                      StopCase{QRN_LUMO_SELECTOR_PASSIVE, QRN_LUMO_SELECTOR_INVITING},
                      StopCase{QRN_LUMO_SELECTOR_PASSIVE, QRN_LUMO_SELECTOR_ESTIMATING}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      return std::string(qrn_lumo_selector_role_get_name(info.param.role)) + "_" +
             qrn_lumo_selector_state_get_name(info.param.state);
    });

}  // namespace

// The call's proxy-session handlers and its big-data result handler, driven
// directly on a real call: keep-alive trouble as the application's
// bad-network events, the backup-proxy rotation on activation with event
// 106, the first message by session procedure, a lost session ending the
// call, the proxy session's call reference, the switch-over and
// access-network entry points, and event 102 for FEAT_SET results only.
#include "callengine/call/mrl_call_sess_evt.h"

#include "callengine/call/mrl_call_netloss.h"
#include "callengine/call/mrl_psess_int.h"
#include "callengine/call/tests/mrl_call_rel_fixture.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"

namespace {

using CallSessEvt = CallRelFixture;

std::vector<std::pair<int32_t, uint32_t>> Bad(const std::vector<std::pair<int32_t, uint32_t>>& evts) {
  std::vector<std::pair<int32_t, uint32_t>> out;
  for (const auto& e : evts)
    if (e.first == MRL_CALL_EVT_BAD_NETWORK_DETECTED || e.first == MRL_CALL_EVT_BAD_NETWORK_RESOLVED) out.push_back(e);
  return out;
}

// Two time-outs in a row, a response, a second response: one event per
// change of the bad-network flag, none while the access-network health
// check watches the path instead.
TEST_F(CallSessEvt, KeepaliveTroubleFiresOneEventPerChange) {
  struct Case {
    uint32_t unavail_to_sec;
    uint32_t remaining, timeout_ms;
    std::vector<std::pair<int32_t, uint32_t>> want;
  };
  const Case kCases[] = {
      {0, 3, 10000, {{MRL_CALL_EVT_BAD_NETWORK_DETECTED, 33}, {MRL_CALL_EVT_BAD_NETWORK_RESOLVED, 0}}},
      {0, 1, 500, {{MRL_CALL_EVT_BAD_NETWORK_DETECTED, 1}, {MRL_CALL_EVT_BAD_NETWORK_RESOLVED, 0}}},  // 1.5 s
      {30, 3, 10000, {}},
  };
  for (const Case& c : kCases) {
    {
      std::lock_guard<std::mutex> g(mu_);
      evts_.clear();
    }
    OnCallQueue([&] {
      call_->unavail_to_sec = c.unavail_to_sec;
      call_->is_in_bad_nw = 0;
      mrc_on_psess_ka_timeout(call_, nullptr, c.remaining, c.timeout_ms);
      mrc_on_psess_ka_timeout(call_, nullptr, c.remaining, c.timeout_ms);
      mrc_on_psess_rx_ka_rsp(call_, nullptr);
      mrc_on_psess_rx_ka_rsp(call_, nullptr);
    });
    Drain();
    EXPECT_EQ(Bad(Events()), c.want) << "unavail " << c.unavail_to_sec << " remaining " << c.remaining;
  }
}

// With several proxies, an activation on the backup proxy makes it the one
// in use and offers the one after it (and its fallback) as the next backup;
// every activation raises event 106.
TEST_F(CallSessEvt, ActivationOnTheBackupMovesTheProxyIndex) {
  struct Case {
    int proxies;
    bool with_fallback;
    int32_t idx;
    uint8_t is_backup;
    int32_t want_idx;
    int want_backup;  // index of the offered backup, -1: the session's own stays
  };
  const Case kCases[] = {
      {3, true, 2, 1, 0, 1},
      {3, false, 0, 1, 1, 2},
      {3, true, 1, 0, 1, -1},
      {1, true, 0, 1, 0, -1},
  };
  for (const Case& c : kCases) {
    const std::string what = std::to_string(c.proxies) + " proxies, index " + std::to_string(c.idx) +
                             (c.is_backup ? ", backup" : ", primary");
    mrl_psess_t* psess = NewPsess();
    ASSERT_NE(psess, nullptr);
    std::vector<mrl_user_proxy_t*> px, fb;
    OnCallQueue([&] {
      mrl_user_proxy_t* given = _mrl_psess_get_proxy(psess, true, false);
      call_->proxies.adopt(osm_array_create(nullptr));
      call_->fallback_proxies.adopt(c.with_fallback ? osm_array_create(nullptr) : nullptr);
      for (int i = 0; i < c.proxies; ++i) {
        px.push_back(mrl_user_proxy_create(("10.0.0." + std::to_string(i + 1)).c_str(), 100 + i, 200 + i));
        osm_array_obj_add(call_->proxies, px.back());
        if (!c.with_fallback) continue;
        fb.push_back(mrl_user_proxy_create(("10.0.1." + std::to_string(i + 1)).c_str(), 300 + i, 400 + i));
        osm_array_obj_add(call_->fallback_proxies, fb.back());
      }
      call_->proxy_idx = c.idx;
      mrc_on_sess_activated(call_, psess, c.is_backup, 0);
      EXPECT_EQ(call_->proxy_idx, c.want_idx) << what;
      if (c.want_backup < 0) {
        EXPECT_EQ(_mrl_psess_get_proxy(psess, true, false), given) << what;
      } else {
        EXPECT_EQ(_mrl_psess_get_proxy(psess, true, false), px[static_cast<size_t>(c.want_backup)]) << what;
        EXPECT_EQ(_mrl_psess_get_proxy(psess, true, true),
                  c.with_fallback ? fb[static_cast<size_t>(c.want_backup)] : nullptr)
            << what;
      }
      for (auto* p : px) mrl_user_proxy_release(p);
      for (auto* p : fb) mrl_user_proxy_release(p);
      mrl_psess_stop(psess);
      mrl_psess_release(psess);
    });
    Drain();
  }
  EXPECT_EQ(Internals(106).size(), std::size(kCases));
}

// The first message of a ready session: nothing for a session that is not
// the call's; by the session procedure otherwise. A hand-over during the
// first request drops the old client (a new one is made for the new
// session) and ends the procedure; later ones go to the hand-over and
// switch-over steps.
TEST_F(CallSessEvt, FirstMessageByProcedure) {
  LogCapture cap(5);
  mrl_psess_t* own = NewPsess();
  mrl_psess_t* other = NewPsess("ho");
  ASSERT_TRUE(own && other);
  OnCallQueue([&] {
    EXPECT_EQ(mrc_on_send_sess_init_msg(call_, own, nullptr), -100) << "no session yet";
    call_->psess.adopt(own);
    EXPECT_EQ(mrc_on_send_sess_init_msg(call_, other, nullptr), -100);
  });
  EXPECT_TRUE(cap.HasPart("call->csess[")) << "the mismatch is logged";

  // Which step ran shows in the log: the initial request names itself; the
  // hand-over and switch-over steps are the others.
  struct Case {
    int32_t proc;
    int32_t state;
    bool new_client;
    int32_t proc_after;
    bool initial_req;
  };
  const Case kCases[] = {
      {MRL_CALL_PENDING_PROC_NONE, MRL_CALL_STATE_I_SETUP, false, MRL_CALL_PENDING_PROC_NONE, true},
      {MRL_CALL_PENDING_PROC_HO, MRL_CALL_STATE_I_SETUP, true, MRL_CALL_PENDING_PROC_NONE, true},
      {MRL_CALL_PENDING_PROC_HO, MRL_CALL_STATE_P_SETUP, true, MRL_CALL_PENDING_PROC_NONE, true},
      {MRL_CALL_PENDING_PROC_HO, MRL_CALL_STATE_COMM, false, MRL_CALL_PENDING_PROC_HO, false},
      // The SO goes through a client made for the new session.
      {MRL_CALL_PENDING_PROC_SO, MRL_CALL_STATE_COMM, true, MRL_CALL_PENDING_PROC_SO, false},
  };
  for (const Case& c : kCases) {
    const std::string what = "proc " + std::to_string(c.proc) + " state " + std::to_string(c.state);
    cap.Clear();
    OnCallQueue([&] {
      qrn_umbel_t* before = _mrl_call_get_umbel(call_);
      ASSERT_NE(before, nullptr);
      // Held, so that a new client cannot take its address.
      ASSERT_TRUE(osm_obj_retain(before, "test", __FILE__, __LINE__));
      call_->state = c.state;
      call_->pending_disconn.proc = c.proc;
      mrc_on_send_sess_init_msg(call_, own, nullptr);
      EXPECT_EQ(call_->umbel != before, c.new_client) << what;
      EXPECT_EQ(call_->pending_disconn.proc, c.proc_after) << what;
      osm_obj_release(before, "test", __FILE__, __LINE__);
    });
    EXPECT_EQ(cap.HasPart("mrc_priv_send_initial_req"), c.initial_req) << what;
  }
  OnCallQueue([&] {
    call_->state = MRL_CALL_STATE_IDLE;
    call_->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
    mrl_psess_stop(other);
    mrl_psess_release(other);
  });
}

// A lost session ends the call with what the proxy session reported; a
// stale session's report changes nothing; a failed session change ends the
// procedure first.
TEST_F(CallSessEvt, UnavailableSessionEndsTheCall) {
  LogCapture cap(5);
  mrl_psess_t* own = NewPsess();
  mrl_psess_t* stale = NewPsess("so");
  ASSERT_TRUE(own && stale);
  const std::string role = RoleReleaser();
  OnCallQueue([&] {
    call_->psess.adopt(own);
    call_->state = MRL_CALL_STATE_COMM;
    call_->pending_disconn.proc = MRL_CALL_PENDING_PROC_SO;
    mrc_on_sess_unavailable(call_, stale, QUARN_REL_CODE_TRPT_ERR, "stale");
  });
  Drain();
  EXPECT_EQ(State(), MRL_CALL_STATE_COMM);
  OnCallQueue([&] { mrc_on_sess_unavailable(call_, own, QUARN_REL_CODE_SESSION_FAIL, "all connections failed"); });
  Drain();
  EXPECT_TRUE(cap.HasPart("sess changing failed. st=2"));
  EXPECT_EQ(State(), MRL_CALL_STATE_RELEASED);
  const Released r = LastReleased();
  EXPECT_EQ(r.rel_code, QUARN_REL_CODE_SESSION_FAIL);
  EXPECT_EQ(r.phrase, "all connections failed");
  EXPECT_EQ(r.releaser, role);
  OnCallQueue([&] {
    EXPECT_EQ(call_->pending_disconn.proc, MRL_CALL_PENDING_PROC_NONE);
    EXPECT_EQ(call_->psess, nullptr) << "the lost session went with the release";
    mrl_psess_stop(stale);
    mrl_psess_release(stale);
  });
  Drain();
  EXPECT_EQ(Internals(107).size(), 1u) << "sess-inactivated once";
}

// The proxy session's finaliser gives back the call reference it held: the
// call goes with the test's last reference.
TEST_F(CallSessEvt, FinalisedSessionDropsItsCallReference) {
  mrl_psess_t* psess = NewPsess();
  ASSERT_NE(psess, nullptr);
  const int32_t held = osm_obj_get_refcnt(call_);
  OnCallQueue([&] {
    mrl_psess_stop(psess);
    mrl_psess_release(psess);
  });
  Drain();
  EXPECT_EQ(osm_obj_get_refcnt(call_), held - 1);
  Unsubscribe();
  ReleaseCall();
  EXPECT_TRUE(gone_);
}

// The switch-over report posts its task, which hands its argument record
// back (a call with one proxy stays on its session); a lost access network
// is processed only in COMM with the health check on.
TEST_F(CallSessEvt, SwitchOverAndAccessNetworkEntryPoints) {
  LogCapture cap(5);
  OnCallQueue([&] { mrc_on_sess_switch_over(call_, nullptr); });
  Drain();
  EXPECT_TRUE(cap.HasPart("has only one proxy. cannot switch-over"));
  struct Case {
    int32_t state;
    uint32_t unavail_to_sec;
    bool processed;
  };
  const Case kCases[] = {
      {MRL_CALL_STATE_COMM, 30, true},
      {MRL_CALL_STATE_COMM, 0, false},
      {MRL_CALL_STATE_I_CONNECTED, 30, false},
  };
  for (const Case& c : kCases) {
    cap.Clear();
    OnCallQueue([&] {
      call_->state = c.state;
      call_->unavail_to_sec = c.unavail_to_sec;
      EXPECT_EQ(mrc_on_access_network_unavailable(call_, nullptr), 1);
      // The unavailable timer a processed loss armed holds the call.
      mrc_priv_unpause_streams(call_);
    });
    EXPECT_EQ(cap.HasPart("access network unavailable evt:"), c.processed)
        << "state " << c.state << " unavail " << c.unavail_to_sec;
  }
  OnCallQueue([&] { call_->state = MRL_CALL_STATE_IDLE; });
}

// Only a FEAT_SET transfer's result becomes event 102, with its message id
// and the result object (or none) for the feature shares.
TEST_F(CallSessEvt, BigDataResultOfFeatSetOnly) {
  qrn_result_t* nok = qrn_result_create_nok(QUARN_REL_CODE_REQ_TIMEOUT, "late");
  ASSERT_NE(nok, nullptr);
  OnCallQueue([&] {
    mrc_on_ca_big_data_result(nullptr, 41, QRN_CONTENT_TYPE_FEAT_SET - 1, nok, call_);
    mrc_on_ca_big_data_result(nullptr, 42, QRN_CONTENT_TYPE_FEAT_SET, nok, call_);
    mrc_on_ca_big_data_result(nullptr, 43, QRN_CONTENT_TYPE_FEAT_SET, nullptr, call_);
    mrc_on_ca_big_data_result(nullptr, 44, QRN_CONTENT_TYPE_FEAT_SET + 1, nok, call_);
  });
  qrn_result_release(nok);
  Drain();
  const auto got = Internals(102);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].msg_id, 42u);
  EXPECT_TRUE(got[0].has_result);
  EXPECT_EQ(got[0].result, QRN_RESULT_NOK);
  EXPECT_EQ(got[1].msg_id, 43u);
  EXPECT_FALSE(got[1].has_result);
}

}  // namespace

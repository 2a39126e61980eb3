// The release and disconnect steps on a real call: which states send
// RELEASE (read back at the far end of a loopback signalling pair with the
// participant-protocol messages), the disconnect that waits for a
// switch-over, hand-over or open data transport and runs with what it was
// asked, the server's RELEASE request answered in every state, the failure
// disconnects with their codes and phrases, and a release that leaves
// neither the media channel nor the proxy session holding anything.
#include "callengine/call/mrl_call_release.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "callengine/call/tests/mrl_call_rel_fixture.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_mxtp_trans_int.h"
#include "media/core/cir_inst.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/umbel/tests/qrn_umbel_sess_pair.h"
#include "signalling/umbel/tests/qrn_umbel_test_params.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(qrn_umbel_send_release) __wrap_qrn_umbel_send_release, __real_qrn_umbel_send_release;

// The RELEASE send, seen by the test (the linker wraps it for this
// program): refused while g_refuse_release is set, else the real one.

namespace {
std::atomic<bool> g_refuse_release{false};
}  // namespace

extern "C" int32_t __wrap_qrn_umbel_send_release(qrn_umbel_t* umbel, qrn_sess_t* sess, uint32_t rel_code,
                                                 const char* rel_phrase, const char* releaser,
                                                 uint32_t comm_media_flags, osm_array_t* data_svcs,
                                                 const char* user_rel_code, bool room_destroy, uint32_t timeout) {
  if (g_refuse_release.load()) return QRN_ERR_NET_IO_FAIL;
  return __real_qrn_umbel_send_release(umbel, sess, rel_code, rel_phrase, releaser, comm_media_flags, data_svcs,
                                       user_rel_code, room_destroy, timeout);
}

namespace {

constexpr uint32_t kRelReqId = 0x2145;

// A text object of `s`, or none for null; the caller releases it.
osm_ostr_t* Text(const char* s) { return s ? osm_ostr_create_with_str(nullptr, s) : nullptr; }

// The call's participant-protocol client on the client session of a
// loopback pair (on the call's queue), a server-side instance on the other
// session that sends RELEASE requests and notes how they end, and a proxy
// session of the call whose active session is the pair's client session.
// The client's received requests go straight to the release step, as the
// call's request handler hands a RELEASE on.
class Medium {
 public:
  explicit Medium(mrl_call_t* call) : call_(call) {}
  ~Medium() {
    Run([&] {
      if (call_->psess) _mrl_psess_set_active(call_->psess, nullptr);
    });
    if (server_) {
      Run([&] { qrn_umbel_unregister_events(server_); });
      qrn_umbel_release(server_);
    }
    pair_.reset();
  }

  bool Make(mrl_psess_t* psess) {
    pair_ = std::make_unique<UmbelSessPair>(call_->wq);
    if (!pair_->client()) return false;
    qrn_umbel_t* own = nullptr;
    Run([&] {
      own = _mrl_call_get_umbel(call_);
      if (own) own->handlers.on_rx_req = &Medium::OnRxReq;
    });
    qrn_umbel_comm_param_t comm{};
    qrn_umbel_ue_param_t ue{};
    SetTestComm(&comm);
    SetTestUe(&ue);
    ue.ue_type = QRN_UMBEL_UE_RESPONDER;
    qrn_umbel_handler_t h{};
    h.on_req_state = &Medium::OnServerState;
    h.user_data = this;
    server_ = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, &ue, &h, pair_->queue());
    if (!own || !server_ || !(server_sess_ = pair_->OpenServer())) return false;
    pair_->Establish(own, server_);
    Run([&] {
      call_->psess.adopt(psess);
      _mrl_psess_set_active(psess, pair_->client());
    });
    return true;
  }

  // RELEASE from the server; false when it could not be sent.
  bool SendRelease(const char* releaser, const char* phrase, const char* user_code) {
    int32_t id = -1;
    Run([&] {
      id = qrn_umbel_send_release(server_, server_sess_, QUARN_REL_CODE_REJECT, phrase, releaser, 1, nullptr,
                                  user_code, false, 0);
    });
    return id > 0;
  }
  // The final result of the server's RELEASE, once it came (up to 5 s).
  bool WaitAnswered(uint32_t* result) {
    return UmbelSessPair::Eventually([&] {
      std::lock_guard<std::mutex> g(mu_);
      if (final_results_.empty()) return false;
      *result = final_results_[0];
      return true;
    });
  }
  // The participant requests the call sent to the server.
  std::vector<UmbelCaptured> Requests() { return pair_->ServerRequests(); }

 private:
  template <typename F>
  void Run(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(call_->wq, [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  static void OnRxReq(qrn_umbel_t*, int32_t req_id, uint32_t, qrn_sess*, qrn_umbel_msg_t* msg, void* call) {
    if (qrn_umbel_msg_get_msg_id(msg) == kRelReqId)
      mrc_priv_handle_release(static_cast<mrl_call_t*>(call), msg, req_id);
  }
  static void OnServerState(qrn_umbel_t*, qrn_sess*, int32_t, uint32_t state, qrn_result_t* result, qrn_umbel_msg_t*,
                            qrn_umbel_msg_t*, void* user) {
    auto* self = static_cast<Medium*>(user);
    if (state != REQ_COMPLETED && state != REQ_TIMEOUT) return;
    std::lock_guard<std::mutex> g(self->mu_);
    self->final_results_.push_back(state == REQ_COMPLETED ? qrn_result_get_result(result) : 99u);
  }

  mrl_call_t* call_;
  std::unique_ptr<UmbelSessPair> pair_;
  qrn_umbel_t* server_ = nullptr;
  qrn_sess_t* server_sess_ = nullptr;
  std::mutex mu_;
  std::vector<uint32_t> final_results_;
};

using CallRelease = CallRelFixture;

// With a client and an active session, the state decides: no RELEASE while
// the first request is under way (RELEASED at once with the code and texts
// given), RELEASE with them otherwise (TRY_RELEASE until its answer). A
// disconnect after RELEASED changes nothing.
TEST_F(CallRelease, DisconnectSendsReleaseOnlyPastTheFirstRequest) {
  struct Case {
    int32_t state;
    bool sends;
  };
  const Case kCases[] = {
      {MRL_CALL_STATE_I_SETUP, false},
      {MRL_CALL_STATE_R_VERIFY, false},
      {MRL_CALL_STATE_P_SETUP, false},
      {MRL_CALL_STATE_I_CONNECTED, true},
      {MRL_CALL_STATE_COMM, true},
  };
  for (const Case& c : kCases) {
    Restart();
    const std::string what = mrl_call_state_str(c.state);
    mrl_psess_t* psess = NewPsess();
    ASSERT_NE(psess, nullptr);
    auto medium = std::make_unique<Medium>(call_);
    ASSERT_TRUE(medium->Make(psess)) << what;
    osm_ostr_t* releaser = Text("app");
    osm_ostr_t* phrase = Text("bye now");
    osm_ostr_t* user_code = Text("U-7");
    OnCallQueue([&] {
      call_->state = c.state;
      call_->cur_media = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
      mrc_priv_try_disconnect_call_async(call_, QUARN_REL_CODE_CANCEL, releaser, phrase, user_code, false, __LINE__);
    });
    osm_ostr_release(releaser);
    osm_ostr_release(phrase);
    osm_ostr_release(user_code);
    Drain();
    std::vector<UmbelCaptured> rel;
    if (c.sends) {
      EXPECT_TRUE(UmbelSessPair::Eventually([&] {
        rel.clear();
        for (const auto& r : medium->Requests())
          if (r.msg_id == kRelReqId) rel.push_back(r);
        return !rel.empty();
      })) << what;
    } else {
      for (const auto& r : medium->Requests()) EXPECT_NE(r.msg_id, kRelReqId) << what;
    }
    EXPECT_EQ(State(), c.sends ? MRL_CALL_STATE_TRY_RELEASE : MRL_CALL_STATE_RELEASED) << what;
    if (c.sends) {
      ASSERT_EQ(rel.size(), 1u) << what;
      qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(
          kRelReqId, reinterpret_cast<const uint8_t*>(rel[0].body.data()), rel[0].body.size());
      ASSERT_NE(m, nullptr) << what;
      auto* body = static_cast<qrn_umbel_rel_req_t*>(qrn_umbel_msg_get_submsg(m));
      uint32_t code = 0;
      EXPECT_TRUE(qrn_umbel_rel_req_get_rel_code(body, &code));
      EXPECT_EQ(code, QUARN_REL_CODE_CANCEL);
      EXPECT_STREQ(qrn_umbel_rel_req_get_releaser(body), "app");
      EXPECT_STREQ(qrn_umbel_rel_req_get_rel_phrase(body), "bye now");
      EXPECT_STREQ(qrn_umbel_rel_req_get_user_rel_code(body), "U-7");
      EXPECT_EQ(reinterpret_cast<CcRelReq*>(body->base.body)->comm_media_flags, 3u) << what;
      qrn_umbel_msg_release(m);
      OnCallQueue([&] { EXPECT_EQ(mrl_call_mchan_get_primary(call_->mchan), nullptr) << "closed with the request"; });
    } else {
      const Released r = LastReleased();
      EXPECT_EQ(r.rel_code, QUARN_REL_CODE_CANCEL) << what;
      EXPECT_EQ(r.releaser, "app") << what;
      EXPECT_EQ(r.phrase, "bye now") << what;
      EXPECT_EQ(r.user_rel_code, "U-7") << what;
      OnCallQueue([&] {
        EXPECT_EQ(call_->psess, nullptr) << what;
        EXPECT_EQ(call_->umbel, nullptr) << what;
      });
      // Final: a late disconnect neither reopens the release nor changes it.
      OnCallQueue([&] {
        mrc_priv_try_disconnect_call_with_phrase(call_, QUARN_REL_CODE_NORMAL, "late", "other", __LINE__);
      });
      Drain();
      const auto st = States();
      EXPECT_EQ(std::count(st.begin(), st.end(), MRL_CALL_STATE_RELEASED), 1) << what;
      EXPECT_EQ(std::count(st.begin(), st.end(), MRL_CALL_STATE_TRY_RELEASE), 1) << what;
      EXPECT_EQ(LastReleased().phrase, "bye now") << what;
    }
    medium.reset();
  }
}

// A RELEASE that cannot be sent ends the release at once, as one without a
// request does: RELEASED with the codes given, the proxy session (event
// 107) and the client dropped, the call free to go.
TEST_F(CallRelease, UnsentReleaseEndsAtOnce) {
  mrl_psess_t* psess = NewPsess();
  ASSERT_NE(psess, nullptr);
  auto medium = std::make_unique<Medium>(call_);
  ASSERT_TRUE(medium->Make(psess));
  LogCapture cap(5);
  g_refuse_release.store(true);
  OnCallQueue([&] {
    call_->state = MRL_CALL_STATE_COMM;
    mrc_priv_try_disconnect_call_with_phrase(call_, QUARN_REL_CODE_NORMAL, "bye", "app", __LINE__);
  });
  Drain();
  g_refuse_release.store(false);
  EXPECT_TRUE(cap.HasPart("sending release request failed. err=QRN_ERR_NET_IO_FAIL"));
  EXPECT_EQ(States(), (std::vector<int32_t>{MRL_CALL_STATE_TRY_RELEASE, MRL_CALL_STATE_RELEASED}));
  EXPECT_EQ(LastReleased().rel_code, QUARN_REL_CODE_NORMAL);
  EXPECT_EQ(LastReleased().phrase, "bye");
  EXPECT_EQ(Internals(107).size(), 1u);
  OnCallQueue([&] {
    EXPECT_EQ(call_->psess, nullptr);
    EXPECT_EQ(call_->umbel, nullptr);
  });
  medium.reset();
  Unsubscribe();
  ReleaseCall();
  EXPECT_TRUE(gone_) << "the proxy session's hold on the call went with it";
}

// While a switch-over or hand-over runs, or the data transport is open, the
// disconnect waits (the media are closed meanwhile) and then runs with what
// it was asked, also with the UNDEFINED code; without one waiting, the step
// only logs.
TEST_F(CallRelease, PendingDisconnectRunsWithItsCodes) {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  ASSERT_NE(engine, nullptr);
  struct Case {
    int32_t proc;
    bool open_trans;
    int32_t code;
  };
  const Case kCases[] = {
      {MRL_CALL_PENDING_PROC_SO, false, QUARN_REL_CODE_REJECT},
      {MRL_CALL_PENDING_PROC_HO, false, QUARN_REL_CODE_UNDEFINED},
      {MRL_CALL_PENDING_PROC_NONE, true, QUARN_REL_CODE_NORMAL},
  };
  for (const Case& c : kCases) {
    Restart();
    const std::string what = "proc " + std::to_string(c.proc) + (c.open_trans ? " open transport" : "");
    LogCapture cap(5);
    mrl_mxtp_trans_t* trans = nullptr;
    if (c.open_trans) {
      const mrl_mxtp_trans_cb_t cb{};
      const mrl_mxtp_trans_data_svc_cb_t dcb{};
      trans = mrl_mxtp_trans_create("DATA", nullptr, call_->wq, engine, MRL_MXTP_TRANS_MODE_CALL, 0, &cb, &dcb, nullptr);
      ASSERT_NE(trans, nullptr);
      // As if the engine had opened it; the test keeps a reference of its own.
      trans->status.store(MRL_MXTP_TRANS_OPENED);
      ASSERT_TRUE(mrl_mxtp_trans_retain(trans));
    }
    osm_ostr_t* releaser = Text("app");
    osm_ostr_t* phrase = Text("later");
    OnCallQueue([&] {
      mrc_priv_proc_pending_disconnect(call_);
      call_->state = MRL_CALL_STATE_COMM;
      call_->pending_disconn.proc = c.proc;
      call_->mxtp_trans.adopt(trans);
      mrc_priv_try_disconnect_call(call_, c.code, releaser, phrase, nullptr, false, __LINE__, true);
      EXPECT_TRUE(mrc_priv_has_pending_disconnect(call_)) << what;
      EXPECT_EQ(call_->mxtp_trans, nullptr) << what << ": the media close let the transport go";
    });
    osm_ostr_release(releaser);
    osm_ostr_release(phrase);
    EXPECT_TRUE(cap.HasPart("pending disconnect is not found")) << what;
    EXPECT_TRUE(cap.HasPart("disconnection is pended")) << what;
    Drain();
    EXPECT_EQ(State(), MRL_CALL_STATE_COMM) << what;
    // The procedure or the transport is done.
    OnCallQueue([&] {
      call_->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
      mrc_priv_proc_pending_disconnect(call_);
      EXPECT_FALSE(mrc_priv_has_pending_disconnect(call_)) << what;
    });
    Drain();
    EXPECT_EQ(State(), MRL_CALL_STATE_RELEASED) << what;
    const Released r = LastReleased();
    EXPECT_EQ(r.rel_code, c.code) << what;
    EXPECT_EQ(r.releaser, "app") << what;
    EXPECT_EQ(r.phrase, "later") << what;
    if (trans) {
      trans->status.store(MRL_MXTP_TRANS_CLOSED);
      mrl_mxtp_trans_release(trans);
    }
  }
}

// The server's RELEASE is answered OK in every state: before the call's own
// release its code and texts become the call's; in TRY_RELEASE the call's
// stay. The call ends in RELEASED without client or proxy session.
TEST_F(CallRelease, ServerReleaseIsAnswered) {
  struct Case {
    int32_t state;
    const char* releaser;  // of the request
    int32_t want_code;
    const char* want_releaser;
    const char* want_phrase;
  };
  const Case kCases[] = {
      {MRL_CALL_STATE_COMM, "bob", QUARN_REL_CODE_REJECT, "bob", "busy here"},
      {MRL_CALL_STATE_COMM, nullptr, QUARN_REL_CODE_REJECT, "", "busy here"},
      {MRL_CALL_STATE_TRY_RELEASE, "bob", QUARN_REL_CODE_NORMAL, "initiator", "own"},
  };
  for (const Case& c : kCases) {
    Restart();
    const std::string what = std::string(mrl_call_state_str(c.state)) + (c.releaser ? "" : " without releaser");
    LogCapture cap(5);
    mrl_psess_t* psess = NewPsess();
    ASSERT_NE(psess, nullptr);
    auto medium = std::make_unique<Medium>(call_);
    ASSERT_TRUE(medium->Make(psess)) << what;
    OnCallQueue([&] {
      call_->state = c.state;
      if (c.state == MRL_CALL_STATE_TRY_RELEASE)
        _mrl_call_set_rel_info(call_, QUARN_REL_CODE_NORMAL, "initiator", "own", nullptr);
      else
        _mrl_call_set_rel_info(call_, QUARN_REL_CODE_NORMAL, "someone", "old", nullptr);
    });
    ASSERT_TRUE(medium->SendRelease(c.releaser, "busy here", "U-1")) << what;
    uint32_t result = 99;
    ASSERT_TRUE(medium->WaitAnswered(&result)) << what;
    EXPECT_EQ(result, QRN_RESULT_OK) << what;
    Drain();
    EXPECT_EQ(State(), MRL_CALL_STATE_RELEASED) << what;
    const Released r = LastReleased();
    EXPECT_EQ(r.rel_code, c.want_code) << what;
    EXPECT_EQ(r.releaser, c.want_releaser) << what;
    EXPECT_EQ(r.phrase, c.want_phrase) << what;
    EXPECT_EQ(r.user_rel_code, c.state == MRL_CALL_STATE_COMM ? "U-1" : "") << what;
    EXPECT_EQ(cap.HasPart("Cannot get releaser"), c.releaser == nullptr && c.state == MRL_CALL_STATE_COMM) << what;
    OnCallQueue([&] {
      EXPECT_EQ(call_->umbel, nullptr) << what;
      EXPECT_EQ(call_->psess, nullptr) << what;
    });
    medium.reset();
  }
}

// The failure disconnects: their codes and phrases, and the call itself as
// releaser (its role's name).
TEST_F(CallRelease, FailureDisconnects) {
  qrn_result_t* busy = qrn_result_create_nok(QUARN_REL_CODE_USER_BUSY, "busy");
  ASSERT_NE(busy, nullptr);
  struct Case {
    const char* what;
    std::function<void(mrl_call_t*)> run;
    int32_t code;
    const char* phrase;
  };
  const std::vector<Case> kCases = {
      {"conn send", [](mrl_call_t* c) { mrc_priv_disconnect_conn_send_fail(c, QRN_ERR_NET_IO_FAIL, "accept"); },
       QUARN_REL_CODE_CONN_REQ_FAIL, "CONN_REQ.tx-fail(QRN_ERR_NET_IO_FAIL/-5)"},
      {"conn timeout", [&](mrl_call_t* c) { mrc_priv_disconnect_conn_req_fail(c, REQ_TIMEOUT, busy); },
       QUARN_REL_CODE_CONN_REQ_FAIL, "CONN_REQ_FAIL.timeout"},
      {"conn refused", [&](mrl_call_t* c) { mrc_priv_disconnect_conn_req_fail(c, REQ_COMPLETED, busy); },
       QUARN_REL_CODE_USER_BUSY, "CONN_REQ_FAIL"},
      {"conn no result", [](mrl_call_t* c) { mrc_priv_disconnect_conn_req_fail(c, REQ_COMPLETED, nullptr); },
       QUARN_REL_CODE_CONN_REQ_FAIL, "CONN_REQ_FAIL.no-result"},
      {"session", [](mrl_call_t* c) { mrc_priv_disconnect_sess_est_fail(c); }, QUARN_REL_CODE_SESSION_FAIL, ""},
  };
  for (const Case& c : kCases) {
    Restart();
    const std::string role = RoleReleaser();
    OnCallQueue([&] {
      call_->state = MRL_CALL_STATE_R_TRY_COMM;
      c.run(call_);
    });
    Drain();
    EXPECT_EQ(State(), MRL_CALL_STATE_RELEASED) << c.what;
    const Released r = LastReleased();
    EXPECT_EQ(r.rel_code, c.code) << c.what;
    EXPECT_EQ(r.phrase, c.phrase) << c.what;
    EXPECT_EQ(r.releaser, role) << c.what;
  }
  qrn_result_release(busy);
}

// A release after the primary media channel was made (before COMM too)
// closes it and drops the proxy session with event 107: the call goes with
// the test's last reference and the media channel with the test's own.
TEST_F(CallRelease, ReleaseLeavesNoChannelOrSessionBehind) {
  struct Case {
    int32_t state;
    bool instant;  // a failed session instead of a disconnect
  };
  const Case kCases[] = {
      {MRL_CALL_STATE_I_SETUP, false},
      {MRL_CALL_STATE_R_TRY_COMM, true},
      {MRL_CALL_STATE_COMM, false},
  };
  for (const Case& c : kCases) {
    Restart();
    const std::string what = std::string(mrl_call_state_str(c.state)) + (c.instant ? " session failed" : "");
    mrl_psess_t* psess = NewPsess();
    ASSERT_NE(psess, nullptr);
    mrl_call_mchan_t* mchan = nullptr;
    OnCallQueue([&] {
      call_->psess.adopt(psess);
      call_->state = c.state;
      mchan = call_->mchan;
      ASSERT_TRUE(mrl_call_mchan_retain(mchan));
      ASSERT_TRUE(mrl_call_mchan_create_primary(mchan, nullptr, call_->comm_id));
      if (c.instant)
        mrc_priv_disconnect_sess_est_fail(call_);
      else
        mrc_priv_try_disconnect_call_with_phrase(call_, QUARN_REL_CODE_NORMAL, nullptr, nullptr, __LINE__);
    });
    Drain();
    EXPECT_EQ(State(), MRL_CALL_STATE_RELEASED) << what;
    EXPECT_EQ(Internals(107).size(), 1u) << what;
    Unsubscribe();
    ReleaseCall();
    EXPECT_TRUE(gone_) << what << ": nothing holds the call any more";
    ASSERT_NE(mchan, nullptr);
    EXPECT_EQ(osm_obj_get_refcnt(mchan), 1) << what << ": only the test holds the media channel";
    mrl_call_mchan_release(mchan);
  }
}

}  // namespace

// The public call functions and the call tasks behind them: the argument
// checks in their order with sub-codes and texts, what reaches the call's
// work queue, and the state decisions of the disconnect, media start and
// stop, loudness, accept, no-answer and release tasks.
//
// The set-up task, the release steps, the CONN send and the own exchange
// data belong to other modules; this program links the double of the work
// below the public functions (mrl_call_flow_double.h) and wraps the few
// further steps the accept and the no-answer timer call, so that each check
// here sees what this module hands them.
#include "callengine/call/mrl_call.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_api.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_task.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_call_flow_double.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/proto/sonavi_util.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_psess_get_active) __wrap_mrl_psess_get_active;
// The linker's --wrap option sends calls to a wrapped function to its __wrap_ name, so the call
// tasks run unchanged and reach the bodies below. C linkage keeps these names free of C++
// mangling, which the option needs to match them.
extern "C" decltype(mrl_call_mchan_create_primary) __wrap_mrl_call_mchan_create_primary;
extern "C" decltype(mrc_priv_send_accept) __wrap_mrc_priv_send_accept;
extern "C" decltype(mrc_priv_apply_ue_data) __wrap_mrc_priv_apply_ue_data;
extern "C" decltype(mrc_priv_try_disconnect_call_with_phrase) __wrap_mrc_priv_try_disconnect_call_with_phrase;
extern "C" decltype(mrc_priv_disconnect_conn_send_fail) __wrap_mrc_priv_disconnect_conn_send_fail;

namespace {

// What the wrapped steps answer and what they were asked. The wrappers run in the call's tasks
// while the test body sets and reads the fields from its own thread, so both sides take mu first;
// a test that reads a result drains the queues before it locks.
struct Steps {
  std::mutex mu;
  bool sess_active = false;      // the proxy session's active session, as mrl_psess_get_active gives it
  bool mchan_ok = true;          // mrl_call_mchan_create_primary succeeds
  // Any result that is not a failure code lets the accept go on; AcceptFailuresEndTheCall swaps in
  // -100 to take the failure path.
  int32_t send_accept_result = 41;
  int mchan_creates = 0;
  int conn_sends = 0;
  std::vector<std::string> ue_data;  // exchange data handed to mrc_priv_apply_ue_data
  struct Disc {
    int32_t rel_code;
    std::string phrase;
    // False when the task passed a null releaser, which leaves it to the disconnect step to name
    // the releaser from the call's role.
    bool releaser_given;
  };
  std::vector<Disc> discs;  // mrc_priv_try_disconnect_call_with_phrase
  std::vector<int32_t> conn_send_fails;
};
Steps g_steps;
// Lends its address as a session pointer. Nothing may read through that pointer, since an int lies
// behind it.
int g_fake_sess;

}  // namespace

extern "C" {
// A null result makes the accept pend; a non-null one lets it go on to the media channel and the
// CONN.
qrn_sess_t* __wrap_mrl_psess_get_active(mrl_psess_t*) {
  std::lock_guard<std::mutex> g(g_steps.mu);
  return g_steps.sess_active ? reinterpret_cast<qrn_sess_t*>(&g_fake_sess) : nullptr;
}
bool __wrap_mrl_call_mchan_create_primary(mrl_call_mchan_t*, qrn_sess_t*, const char*) {
  std::lock_guard<std::mutex> g(g_steps.mu);
  ++g_steps.mchan_creates;
  return g_steps.mchan_ok;
}
int32_t __wrap_mrc_priv_send_accept(mrl_call_t*) {
  std::lock_guard<std::mutex> g(g_steps.mu);
  ++g_steps.conn_sends;
  return g_steps.send_accept_result;
}
void __wrap_mrc_priv_apply_ue_data(mrl_call_t*, const mrl_call_xchg_data_t* x) {
  std::lock_guard<std::mutex> g(g_steps.mu);
  // Built from pointer and length, because exchange data is counted bytes and need not end in a
  // zero.
  g_steps.ue_data.emplace_back(reinterpret_cast<const char*>(x->data), x->len);
}
void __wrap_mrc_priv_try_disconnect_call_with_phrase(mrl_call_t*, int32_t rel_code, const char* phrase,
                                                     const char* releaser, int32_t) {
  std::lock_guard<std::mutex> g(g_steps.mu);
  // A null phrase is stored as empty text, so the two look the same to a check. The releaser is
  // kept as a flag, not as a pointer that might outlive its text.
  g_steps.discs.push_back({rel_code, phrase ? phrase : "", releaser != nullptr});
}
void __wrap_mrc_priv_disconnect_conn_send_fail(mrl_call_t*, int32_t err, const char*) {
  std::lock_guard<std::mutex> g(g_steps.mu);
  g_steps.conn_send_fails.push_back(err);
}
}

namespace {

void noop(void*) {}
std::mutex g_cst_mu;
std::string g_released_by;  // the releaser of the last RELEASED record
// Records of other states are passed over, so the releaser noted at a release stays until the next
// release. It is copied as text under the lock, because the test thread reads it after the
// callback has returned.
void on_cst(mrl_call_cst_t* cst) {
  if (cst->state != MRL_CALL_STATE_RELEASED) return;
  std::lock_guard<std::mutex> g(g_cst_mu);
  g_released_by = cst->u.released.releaser;
}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_evt(mrl_call_evt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

// Collects the results given to on_ctrl. It lives on the stack of a test pass, so each request
// that was handed its address must have completed before the pass ends. Keeping a list rather than
// the last value lets a check see a completion that ran twice.
struct Completion {
  std::mutex mu;
  std::vector<int32_t> results;
  bool on_call_queue = false;
};
void on_ctrl(mrl_call_t* call, int32_t result, void* user_data) {
  auto* c = static_cast<Completion*>(user_data);
  std::lock_guard<std::mutex> g(c->mu);
  c->results.push_back(result);
  (void)call;
}

// Gives every test a real call object with its own work queue, a separate callback queue and one
// user. Tests post through the public functions, wait with Drain, then read what the flow double
// and g_steps recorded. The queues run apart from the test thread, so a check made without Drain
// could look too early.
class CallApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_steps.mu);
      g_steps.~Steps();
      new (&g_steps) Steps();
    }
    // Clears the recorded requests, so that checks such as "nothing posted" or "exactly one
    // request" count this test's requests alone.
    mrl_call_flow_reset();
    mrl_call_flow_media_ctrl_reset();
    zone_ = osm_zone_create("call-api-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", 1);
    osm_error_t err{};
    call_ = _mrl_call_create(zone_, cbq_, FakeInst(), &err);
    ASSERT_NE(call_, nullptr) << err.text;
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "%s", "me");
    snprintf(up.zone, sizeof(up.zone), "%s", "kr");
    snprintf(up.ctoken, sizeof(up.ctoken), "%s", "ct-1");
    up.proxies = osm_array_create(nullptr);  // none: only their presence is checked
    user_ = mrl_user_create(&up, nullptr);
    // Gives up the test's own reference to the array; the user has been created by now and the
    // test does not use the array again.
    osm_array_release(up.proxies);
    ASSERT_NE(user_, nullptr);
    // Valid copies user_ into the record, so this has to come after the user was created; earlier
    // it would store null and the parameter check would fail.
    param_ = Valid();
    // The disconnect test reaches RELEASED through SetState without ever starting the call, so no
    // parameters are taken over there. The state callback is therefore put into the call directly.
    _mrl_call_get_call_param(call_)->cb.cst = on_cst;
  }

  // The order matters: posted tasks finish first while the call is still held, then the fake proxy
  // session is detached so that the call does not release the address of an int, and then the call
  // goes. What is queued for callbacks runs before the user and the callback queue are released.
  void TearDown() override {
    Drain();
    SessionUp(false);
    osm_obj_release(call_, "test", __FILE__, __LINE__);
    osm_workqueue_sync(cbq_, noop, nullptr);
    mrl_user_release(user_);
    osm_workqueue_release(cbq_);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
  }

  // A non-null instance pointer with an int behind it: good for passing on and comparing, not for
  // reading through.
  static cir_inst_t* FakeInst() {
    static int inst;
    return reinterpret_cast<cir_inst_t*>(&inst);
  }

  // A creation record that passes the parameter checks. A test that needs a bad one copies it and
  // spoils a single field, so the refusal can be put down to that field. The user pointer is
  // copied without taking a reference; user_ outlives the record because TearDown releases it.
  mrl_call_param_t Valid() {
    mrl_call_param_t p;
    mrl_call_param_init(&p);
    snprintf(p.comm_param, sizeof(p.comm_param), "%s", "CONN_UDP_DELAY_MS=0");
    p.user = user_;
    snprintf(p.svc_key, sizeof(p.svc_key), "%s", "SK-1");
    snprintf(p.svc_ticket, sizeof(p.svc_ticket), "%s", "T-1");
    p.cb.cst = on_cst;
    p.cb.mevt = on_mevt;
    p.cb.evt = on_evt;
    p.media_capa_tx = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;
    p.media_capa_rx = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;
    p.media_init = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;
    p.audio.tx.max_bw = 3;
    p.audio.rx.max_bw = 1;
    p.audio.tx.codec_complexity = 10;
    p.audio.tx.ns_type = 2;
    p.data.cb_event = on_data;
    return p;
  }

  // Runs fn on the call's queue and returns once it has run, which is why lambdas may capture the
  // test's locals by reference and touch the call's fields without racing its tasks. The pointer
  // to fn travels in a small context, as the queue takes a plain function and a void pointer. A
  // failed ASSERT inside fn leaves fn only, not the test.
  template <typename F>
  void OnCallQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(_mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }

  // The call's queue goes first because its tasks post callbacks to the second one; the other way
  // round, a callback posted in between could be missed. It is a single pass: a callback that
  // posts back to the call would need another Drain.
  void Drain() {
    osm_workqueue_sync(_mrl_call_get_wq(call_), noop, nullptr);
    osm_workqueue_sync(cbq_, noop, nullptr);
  }

  // Writes the fields directly, so no transition step runs and no state record reaches on_cst.
  // Doing it on the call's queue keeps it in order with the tasks already posted.
  void SetState(int32_t state, int32_t role) {
    OnCallQueue([&] {
      call_->state = state;
      call_->role = role;
    });
  }

  // Builds a peer with texts of the given lengths: Peer(3, 0) has the id "uuu" and an empty zone.
  // A length that reaches the size of a field fills it completely and leaves no terminating zero,
  // which is how the overlong cases are made.
  static mrl_call_peer_t Peer(size_t id_len, size_t zone_len) {
    mrl_call_peer_t p{};
    memset(p.userid, 'u', std::min(id_len, sizeof(p.userid)));
    if (id_len < sizeof(p.userid)) p.userid[id_len] = 0;
    memset(p.zone, 'z', std::min(zone_len, sizeof(p.zone)));
    if (zone_len < sizeof(p.zone)) p.zone[zone_len] = 0;
    return p;
  }

  // A conference that passes the checks. Its room id has to differ from the user id "me" set in
  // SetUp, since equal ones are refused; port 5000 and count 3 are looked for again in the posted
  // request.
  static mrl_conf_param_t Conf() {
    mrl_conf_param_t c{};
    snprintf(c.room_id, sizeof(c.room_id), "%s", "room-1");
    snprintf(c.room_svr_zone, sizeof(c.room_svr_zone), "%s", "kr");
    snprintf(c.room_svr_hn, sizeof(c.room_svr_hn), "%s", "room.example");
    c.room_svr_port = 5000;
    snprintf(c.mds_hn, sizeof(c.mds_hn), "%s", "mds.example");
    c.acc_net_unavail_cnt = 3;
    return c;
  }

  // Reads 1 when the test is the sole holder. It means something only after Drain, because a
  // request still queued holds a reference of its own.
  int RefCount() { return osm_obj_get_refcnt(call_); }

  // A proxy session with (or without) an active signalling session, as the
  // accept asks for it; the session set itself is a placeholder address.
  void SessionUp(bool up) {
    static int fake_psess;
    {
      std::lock_guard<std::mutex> g(g_steps.mu);
      g_steps.sess_active = up;
    }
    OnCallQueue([&] {
      // Runs on every call, also when a fake session is already set, so that going from up to up,
      // as the rows of AcceptFailuresEndTheCall do, does not release the old pointer either.
      call_->psess.detach();  // the stand-in is not the call's to release
      if (up) call_->psess.adopt(reinterpret_cast<mrl_psess_t*>(&fake_psess));
    });
  }

  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  mrl_user_t* user_ = nullptr;
  mrl_call_param_t param_{};
};

// ---- argument checks ---------------------------------------------------------

TEST_F(CallApiTest, InitiateChecksInOrderAndPostsTheSetUp) {
  struct Case {
    const char* name;
    bool null_call;
    bool null_param;
    mrl_call_peer_t peer;
    const char* text;  // null: accepted
  };
  mrl_call_peer_t no_zone = Peer(3, 0);
  const Case cases[] = {
      {"no call", true, false, Peer(3, 2), "null-call"},
      {"no parameters", false, true, Peer(3, 2), "param check fail"},
      {"empty peer id", false, false, Peer(0, 2), "need responder"},
      {"empty zone", false, false, no_zone, "need responder"},
      {"id of 512", false, false, Peer(512, 2), "too long size responder id"},
      {"zone of 128", false, false, Peer(3, 128), "too long size responder zone"},
      {"id of 511, zone of 127", false, false, Peer(511, 127), nullptr},
  };
  // The accepted row has to stay last: it posts a request and binds the role, after which a
  // further row would no longer find the request list empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    osm_error_t err{};
    const bool ok = mrl_call_initiate_call(c.null_call ? nullptr : call_, c.null_param ? nullptr : &param_, &c.peer,
                                           nullptr, &err);
    // Done for refusals too: without it, a request posted by mistake might still be waiting when
    // the list is checked.
    Drain();
    if (c.text) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(500, err.code);
      EXPECT_EQ(1, err.subcode);
      // Looks for a part of the text, since the message starts with a prefix made of code and
      // sub-code, such as "[E-ERR 500::1] ".
      EXPECT_NE(nullptr, strstr(err.text, c.text)) << err.text;
      EXPECT_TRUE(mrl_call_flow_reqs().empty()) << "nothing posted";
    } else {
      EXPECT_TRUE(ok) << err.text;
      const MrlCallReq r = mrl_call_flow_last_req(call_, "initiate");
      // The longest lengths let through are 511 and 127; one character more in either field, 512
      // or 128, is refused by the rows above it.
      EXPECT_EQ(std::string(511, 'u'), r.peer_userid);
      EXPECT_EQ(std::string(127, 'z'), r.peer_zone);
      EXPECT_EQ(MRL_CALL_ROLE_INITIATOR, mrl_call_get_role(call_));
    }
  }
  EXPECT_EQ(1, RefCount()) << "every record gave its call reference back";
}

TEST_F(CallApiTest, ASecondStartAfterTheRoleIsBoundIsRefused) {
  const mrl_call_peer_t peer = Peer(3, 2);
  ASSERT_TRUE(mrl_call_initiate_call(call_, &param_, &peer, nullptr, nullptr));
  Drain();
  osm_error_t err{};
  EXPECT_FALSE(mrl_call_initiate_call(call_, &param_, &peer, nullptr, &err));
  EXPECT_EQ(1, err.subcode);
  EXPECT_NE(nullptr, strstr(err.text, "invalid role init value"));
  // Cleared before each attempt, so that the text left by the previous refusal, which is the same
  // here, cannot satisfy the next check.
  err = {};
  EXPECT_FALSE(mrl_call_respond_call(call_, &param_, &peer, "cid", &err));
  EXPECT_EQ(2, err.subcode) << "respond reports the role as sub-code 2";
  EXPECT_NE(nullptr, strstr(err.text, "invalid role init value"));
  err = {};
  const mrl_conf_param_t conf = Conf();
  EXPECT_FALSE(mrl_call_participate_conference(call_, &param_, &conf, &err));
  EXPECT_EQ(1, err.subcode);
  EXPECT_NE(nullptr, strstr(err.text, "invalid role init value"));
  Drain();
  EXPECT_EQ(1u, mrl_call_flow_reqs().size()) << "only the first reached the call's work";
}

TEST_F(CallApiTest, RespondCarriesTheCommunicationIdAndItsSubCodes) {
  const mrl_call_peer_t peer = Peer(3, 2);
  osm_error_t err{};
  mrl_call_param_t bad = param_;
  // Without a user the parameter check fails. Respond reports that as sub-code 2 but an overlong
  // peer id as 1, whereas initiate uses 1 for both.
  bad.user = nullptr;
  EXPECT_FALSE(mrl_call_respond_call(call_, &bad, &peer, "cid", &err));
  EXPECT_EQ(2, err.subcode);
  EXPECT_NE(nullptr, strstr(err.text, "param check fail"));
  const mrl_call_peer_t long_id = Peer(512, 2);
  EXPECT_FALSE(mrl_call_respond_call(call_, &param_, &long_id, "cid", &err));
  EXPECT_EQ(1, err.subcode);
  EXPECT_NE(nullptr, strstr(err.text, "too long size initiator id"));
  const std::string too_long(128, 'c');
  EXPECT_FALSE(mrl_call_respond_call(call_, &param_, &peer, too_long.c_str(), &err));
  EXPECT_NE(nullptr, strstr(err.text, "too-short: commid"));
  // Succeeds only if the three refusals above left the role unbound. The temporary string is gone
  // once this statement ends and the task may run later, so the request must carry its own copy of
  // the id; 127 characters is the longest one let through.
  ASSERT_TRUE(mrl_call_respond_call(call_, &param_, &peer, std::string(127, 'c').c_str(), &err));
  Drain();
  EXPECT_EQ(std::string(127, 'c'), mrl_call_flow_last_req(call_, "respond").comm_id);
  EXPECT_EQ(1, RefCount());
}

TEST_F(CallApiTest, ParticipateChecksTheConference) {
  struct Case {
    const char* name;
    // Spoils one field of a valid conference, so a refusal points to that field.
    void (*edit)(mrl_conf_param_t*);
    const char* text;
  };
  const Case cases[] = {
      {"empty room", [](mrl_conf_param_t* c) { c->room_id[0] = 0; }, "conference param is invalid"},
      {"empty host", [](mrl_conf_param_t* c) { c->room_svr_hn[0] = 0; }, "conference param is invalid"},
      {"empty zone", [](mrl_conf_param_t* c) { c->room_svr_zone[0] = 0; }, "conference param is invalid"},
      {"empty mds", [](mrl_conf_param_t* c) { c->mds_hn[0] = 0; }, "conference param is invalid"},
      {"port 0", [](mrl_conf_param_t* c) { c->room_svr_port = 0; }, "conference param is invalid"},
      {"type 2", [](mrl_conf_param_t* c) { c->conf_type = 2; }, "conference type is invalid"},
      {"room is the own user id", [](mrl_conf_param_t* c) { snprintf(c->room_id, sizeof(c->room_id), "me"); },
       "room-id and userid cannot be equal, must use difference room-id"},
      {"unterminated mds", [](mrl_conf_param_t* c) { memset(c->mds_hn, 'm', sizeof(c->mds_hn)); },
       "too-short: conf.mds_hn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row; otherwise the edits would add up and the first one would go on
    // causing the refusals.
    mrl_conf_param_t conf = Conf();
    c.edit(&conf);
    osm_error_t err{};
    EXPECT_FALSE(mrl_call_participate_conference(call_, &param_, &conf, &err));
    EXPECT_EQ(1, err.subcode);
    EXPECT_NE(nullptr, strstr(err.text, c.text)) << err.text;
  }
  osm_error_t err{};
  EXPECT_FALSE(mrl_call_participate_conference(call_, &param_, nullptr, &err));
  Drain();
  EXPECT_TRUE(mrl_call_flow_reqs().empty());
  const mrl_conf_param_t conf = Conf();
  // Accepted on the same call that refused every conference before, which shows that a refusal
  // does not bind the role.
  ASSERT_TRUE(mrl_call_participate_conference(call_, &param_, &conf, &err));
  Drain();
  const MrlCallReq r = mrl_call_flow_last_req(call_, "participate");
  EXPECT_STREQ("room-1", r.conf.room_id);
  EXPECT_EQ(5000, r.conf.room_svr_port);
  EXPECT_EQ(3, r.conf.acc_net_unavail_cnt);
  EXPECT_EQ(1, RefCount());
  // The user reference the refusals took was given back each time.
  EXPECT_EQ(2, osm_obj_get_refcnt(user_)) << "the test's and the call's";
}

TEST_F(CallApiTest, ExchangeDataAboveThreeHundredBytesIsRefused) {
  LogCapture cap(1);
  const mrl_call_peer_t peer = Peer(3, 2);
  mrl_call_xchg_data_t x{};
  memset(x.data, 'x', sizeof(x.data));
  // One byte over the limit; 300, tried further down on the same call, is the largest length
  // accepted.
  x.len = 301;
  osm_error_t err{};
  EXPECT_FALSE(mrl_call_initiate_call(call_, &param_, &peer, &x, &err));
  EXPECT_TRUE(cap.HasPart("too-short: xchg data"));
  // The same length check guards the accept. It refuses before anything is posted, so the state
  // and role of the call play no part.
  EXPECT_FALSE(mrl_call_accept_call(call_, 1, &x, &err));
  Drain();
  EXPECT_TRUE(mrl_call_flow_reqs().empty()) << "nothing posted";
  // Here the count is 1, not 2, because no parameters have been taken over by the call yet.
  EXPECT_EQ(1, osm_obj_get_refcnt(user_)) << "the parameters' references were given back";
  x.len = 300;
  ASSERT_TRUE(mrl_call_initiate_call(call_, &param_, &peer, &x, &err));
  Drain();
  EXPECT_EQ(std::string(300, 'x'), mrl_call_flow_last_req(call_, "initiate").xchg);
  EXPECT_EQ(1, RefCount());
}

TEST_F(CallApiTest, ParameterObjectsThatCannotBeTakenOverAreRefused) {
  mrl_call_flow_refuse_param_take(true);
  const mrl_call_peer_t peer = Peer(3, 2);
  osm_error_t err{};
  EXPECT_FALSE(mrl_call_initiate_call(call_, &param_, &peer, nullptr, &err));
  EXPECT_EQ(1, err.subcode);
  EXPECT_NE(nullptr, strstr(err.text, "assigning call param failed"));
  // Switched off again so that later starts can take over their parameters. The checks above are
  // EXPECTs, so this line is reached even when one of them fails.
  mrl_call_flow_refuse_param_take(false);
  EXPECT_EQ(1, RefCount());
}

TEST_F(CallApiTest, NegotiatedMediaBeforeNegotiationAndAfter) {
  osm_error_t err{};
  EXPECT_EQ(0u, mrl_call_get_negoed_media(nullptr, &err));
  EXPECT_EQ(1, err.subcode);
  err = {};
  const int before = RefCount();
  EXPECT_EQ(0u, mrl_call_get_negoed_media(call_, &err));
  // A null call and a call without negotiated media both return 0; the sub-code tells them apart,
  // 1 for the null call and 3 for "not yet".
  EXPECT_EQ(3, err.subcode);
  EXPECT_NE(nullptr, strstr(err.text, "not-negoed-yet"));
  EXPECT_EQ(before, RefCount()) << "the query's hold was given back";
  mrl_call_flow_set_negoed_media(call_, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO);
  err = {};
  EXPECT_EQ(3u, mrl_call_get_negoed_media(call_, &err));
  EXPECT_EQ(0, err.code) << "untouched on success";
  EXPECT_EQ(before, RefCount());
}

TEST_F(CallApiTest, NullCallsAreRefused) {
  osm_error_t err{};
  EXPECT_FALSE(mrl_call_accept_call(nullptr, 1, nullptr, &err));
  // The whole text is compared once here, which pins the prefix format: error code 500, sub-code
  // 1, then the message.
  EXPECT_STREQ("[E-ERR 500::1] null-call", err.text);
  EXPECT_FALSE(mrl_call_disconnect_with_phrase(nullptr, 1, nullptr, nullptr, &err));
  EXPECT_FALSE(mrl_call_media_start(nullptr, MRL_MEDIA_VIDEO, nullptr, nullptr, &err));
  EXPECT_FALSE(mrl_call_media_stop(nullptr, MRL_MEDIA_VIDEO, 1, nullptr, nullptr, &err));
  EXPECT_FALSE(mrl_call_media_audio_notify_hw_loudness(nullptr, 1, 1, false));
  LogCapture cap(1);
  EXPECT_EQ(nullptr, mrl_call_encode_stat(nullptr, 0));
  EXPECT_TRUE(cap.HasPart("cannot encode statistics, null call"));
  // Statistics can be encoded for a call that was never started. The caller owns the returned text
  // and gives it back with osm_ostr_release.
  osm_ostr_t* stat = mrl_call_encode_stat(call_, 0);
  ASSERT_NE(nullptr, stat);
  EXPECT_EQ('{', osm_ostr_get_str(stat)[0]);
  osm_ostr_release(stat);
}

// ---- tasks -------------------------------------------------------------------

TEST_F(CallApiTest, DisconnectByState) {
  LogCapture cap(3);
  // IDLE: only the log line.
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(call_, QUARN_REL_CODE_NORMAL, "bye", "u-1", nullptr));
  Drain();
  EXPECT_TRUE(cap.HasPart("Unexpected disconnect"));
  EXPECT_TRUE(mrl_call_flow_reqs().empty());
  EXPECT_EQ(MRL_CALL_STATE_IDLE, _mrl_call_get_state(call_));
  // I_SETUP: the release step gets the cause, the role's releaser and the texts.
  SetState(MRL_CALL_STATE_I_SETUP, MRL_CALL_ROLE_INITIATOR);
  // The true result says that the task was posted, not that the call was ended; in IDLE and
  // RELEASED the function returns true as well and the task just logs.
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(call_, QUARN_REL_CODE_REJECT, "busy", nullptr, nullptr));
  Drain();
  const MrlCallReq d = mrl_call_flow_last_req(call_, "disconnect");
  EXPECT_EQ(static_cast<int32_t>(QUARN_REL_CODE_REJECT), d.rel_code);
  EXPECT_EQ("busy", d.phrase);
  // The null passed as the user's release code shows up as "(none)", which keeps it apart from an
  // empty text.
  EXPECT_EQ("(none)", d.user_rel_code);
  EXPECT_EQ(MRL_CALL_STATE_RELEASED, _mrl_call_get_state(call_));
  {
    std::lock_guard<std::mutex> g(g_cst_mu);
    // Nobody named a releaser, so it was derived from the role that SetState wrote, the initiator.
    EXPECT_EQ("initiator", g_released_by);
  }
  // RELEASED: only the log line again.
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(call_, QUARN_REL_CODE_NORMAL, nullptr, nullptr, nullptr));
  Drain();
  // Still the one request from I_SETUP; the disconnect in RELEASED added none.
  EXPECT_EQ(1u, mrl_call_flow_reqs().size());
  EXPECT_EQ(1, RefCount());
}

TEST_F(CallApiTest, MediaStartAndStopCompleteOnTheCallbackQueue) {
  struct Case {
    const char* name;
    int32_t state;
    bool path;
    bool fake_sets;
    bool start;
    bool pending;  // the request waits for the peer's answer
  };
  const Case cases[] = {
      {"start in IDLE", MRL_CALL_STATE_IDLE, false, false, true, false},
      {"start in COMM before the path", MRL_CALL_STATE_COMM, false, false, true, false},
      {"start without a media set", MRL_CALL_STATE_COMM, true, false, true, false},
      {"stop without a media set", MRL_CALL_STATE_COMM, true, false, false, false},
      {"start with a media set", MRL_CALL_STATE_COMM, true, true, true, true},
      {"stop with a media set", MRL_CALL_STATE_COMM, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_call_flow_media_ctrl_reset();
    if (c.fake_sets) mrl_call_flow_fake_media(call_);
    OnCallQueue([&] {
      call_->state = c.state;
      // Set apart from the state because COMM alone is not enough: with the path not yet
      // established, the start in COMM completes with NOK.
      call_->path_established = c.path ? 1 : 0;
    });
    // The callback queue is held: a completion that ran anywhere else would
    // show before it is let go.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // A copy on the heap belongs to the task that holds the queue, which deletes it after the
    // wait. Should the test leave this pass early, the destructor of go makes the shared state
    // ready, so the wait ends and the queue is not stuck.
    auto* held = new std::shared_future<void>(gate);
    osm_workqueue_async(cbq_, [](void* f) {
      auto* g = static_cast<std::shared_future<void>*>(f);
      g->wait();
      delete g;
    }, held);
    Completion done;
    LogCapture cap(1);
    const bool ok = c.start ? mrl_call_media_start(call_, MRL_MEDIA_VIDEO, on_ctrl, &done, nullptr)
                            : mrl_call_media_stop(call_, MRL_MEDIA_VIDEO, 2, on_ctrl, &done, nullptr);
    ASSERT_TRUE(ok);
    // Waits for the call's queue alone. Drain would also wait for the callback queue, which is
    // still held here, and would never return.
    osm_workqueue_sync(_mrl_call_get_wq(call_), noop, nullptr);
    {
      std::lock_guard<std::mutex> g(done.mu);
      EXPECT_TRUE(done.results.empty()) << "never completed in the call";
    }
    go.set_value();
    Drain();
    // The log line is expected just for the two rows in COMM with a path but no media set; the
    // rows before them stop at the state or the missing path.
    if (!c.fake_sets && c.path) {
      EXPECT_TRUE(cap.HasPart("couldn't find media, kind:VIDEO"));
    }
    if (c.pending) {
      const std::vector<MrlMediaCtrl> ctrls = mrl_call_flow_media_ctrls();
      ASSERT_EQ(1u, ctrls.size());
      EXPECT_EQ(c.start, ctrls[0].start);
      // A stop carries the release code given to it, 2 in this test; a start has none and shows 0.
      EXPECT_EQ(c.start ? 0 : 2, ctrls[0].rel_code);
      EXPECT_TRUE(ctrls[0].with_completion);
      {
        std::lock_guard<std::mutex> g(done.mu);
        EXPECT_TRUE(done.results.empty()) << "waits for the peer";
      }
      // Plays the peer's answer. The return value 1 says that one waiting request was completed;
      // its callback then has to pass through the callback queue, hence the Drain before the
      // result is read.
      EXPECT_EQ(1, mrl_call_flow_complete_media_ctrl(MRL_RESULT_OK));
      Drain();
      std::lock_guard<std::mutex> g(done.mu);
      EXPECT_EQ(std::vector<int32_t>{MRL_RESULT_OK}, done.results);
    } else {
      std::lock_guard<std::mutex> g(done.mu);
      // Comparing with a list of one element checks the number as well: a request that cannot be
      // carried out still completes, once, with NOK.
      EXPECT_EQ(std::vector<int32_t>{MRL_RESULT_NOK}, done.results);
    }
  }
  mrl_call_flow_media_ctrl_reset();
  EXPECT_EQ(1, RefCount());
}

TEST_F(CallApiTest, LoudnessReachesTheAudioSetOrIsLogged) {
  LogCapture cap(2);
  // Returns true although the call has no audio set, because the set is looked up later by the
  // task, which then logs.
  ASSERT_TRUE(mrl_call_media_audio_notify_hw_loudness(call_, MRL_AUDIO_HW_TYPE_SPK, MRL_AUDIO_HW_LOUDNESS_LOUD, true));
  Drain();
  EXPECT_TRUE(cap.HasPart("does not have audio"));
  mrl_call_flow_fake_media(call_);
  ASSERT_TRUE(mrl_call_media_audio_notify_hw_loudness(call_, MRL_AUDIO_HW_TYPE_SPK, MRL_AUDIO_HW_LOUDNESS_LOUD, true));
  Drain();
  const MrlCallReq r = mrl_call_flow_last_req(call_, "loudness");
  EXPECT_EQ(MRL_AUDIO_HW_TYPE_SPK, r.hw_type);
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_LOUD, r.loudness);
  EXPECT_TRUE(r.reset);
}

// ---- accept --------------------------------------------------------------------

TEST_F(CallApiTest, AcceptDecidesByRoleSessionAndState) {
  mrl_call_xchg_data_t x{};
  memcpy(x.data, "hi", 2);
  x.len = 2;
  // Reads both counters under one lock: media channels made, then CONN messages sent. It takes
  // g_steps.mu itself, so a caller must not hold that mutex.
  auto steps = [] {
    std::lock_guard<std::mutex> g(g_steps.mu);
    return std::make_pair(g_steps.mchan_creates, g_steps.conn_sends);
  };
  {
    // An initiator's accept only logs.
    LogCapture cap(1);
    SetState(MRL_CALL_STATE_R_NEW_COMM, MRL_CALL_ROLE_INITIATOR);
    // The session is active and the state is one that allows an accept, which leaves the role as
    // the sole reason for the refusal.
    SessionUp(true);
    ASSERT_TRUE(mrl_call_accept_call(call_, MRL_MEDIA_AUDIO, &x, nullptr));
    Drain();
    EXPECT_TRUE(cap.HasPart("only responder can accept. ignore..."));
    EXPECT_EQ(std::make_pair(0, 0), steps());
    EXPECT_EQ(MRL_CALL_STATE_R_NEW_COMM, _mrl_call_get_state(call_));
  }
  {
    // Before the session is active the accept pends, keeping its media and
    // storing its exchange data at once (the replay carries only the media).
    LogCapture cap(4);
    SetState(MRL_CALL_STATE_R_NEW_COMM, MRL_CALL_ROLE_RESPONDER);
    SessionUp(false);
    ASSERT_TRUE(mrl_call_accept_call(call_, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO, &x, nullptr));
    Drain();
    EXPECT_TRUE(cap.HasPart("session is not activated. pend accept."));
    EXPECT_TRUE(cap.HasPart("pended accept"));
    OnCallQueue([&] {
      EXPECT_EQ(1, call_->pended_accept.flag);
      EXPECT_EQ(static_cast<uint32_t>(MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO), call_->pended_accept.media);
    });
    EXPECT_EQ(std::make_pair(0, 0), steps());
    // Locked after steps() has returned, since steps() takes the same mutex, which is not
    // recursive; the other order would deadlock.
    std::lock_guard<std::mutex> g(g_steps.mu);
    EXPECT_EQ(std::vector<std::string>{"hi"}, g_steps.ue_data);
  }
  {
    // The replay once the session is up (posted as the set-up step posts it,
    // with the media only): R_TRY_COMM, one channel, one CONN, and the
    // exchange data is not stored again.
    SessionUp(true);
    ASSERT_TRUE(mrl_call_accept_call(call_, MRL_MEDIA_AUDIO, nullptr, nullptr));
    Drain();
    EXPECT_EQ(MRL_CALL_STATE_R_TRY_COMM, _mrl_call_get_state(call_));
    EXPECT_EQ(std::make_pair(1, 1), steps());
    std::lock_guard<std::mutex> g(g_steps.mu);
    // The one entry is the "hi" stored when the accept was pended; this accept passed no exchange
    // data and added none.
    EXPECT_EQ(1u, g_steps.ue_data.size());
  }
  {
    // A second accept in R_TRY_COMM sends nothing.
    LogCapture cap(3);
    ASSERT_TRUE(mrl_call_accept_call(call_, MRL_MEDIA_AUDIO, &x, nullptr));
    Drain();
    EXPECT_TRUE(cap.HasPart("Unexpected accept call (RESPONDER:R_TRY_COMM)"));
    // Both counters stay at 1, so a repeated accept makes no second channel and sends no second
    // CONN.
    EXPECT_EQ(std::make_pair(1, 1), steps());
  }
  EXPECT_EQ(1, RefCount());
}

TEST_F(CallApiTest, AcceptFailuresEndTheCall) {
  struct Case {
    const char* name;
    bool mchan_ok;
    int32_t send_result;
    // At most one of the two codes is set in a row: without a channel the accept ends before the
    // CONN, and a CONN that fails is reported through its own step.
    int32_t disc_code;     // expected mrc_priv_try_disconnect_call_with_phrase code, 0 for none
    int32_t conn_fail;     // expected conn-send failure, 0 for none
  };
  const Case cases[] = {
      {"no media channel", false, 41, QUARN_REL_CODE_OBJ_CREATE_FAIL, 0},
      {"CONN not sent", true, -100, 0, -100},
      {"CONN sent", true, 41, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionUp(true);
    {
      std::lock_guard<std::mutex> g(g_steps.mu);
      g_steps.mchan_ok = c.mchan_ok;
      g_steps.send_accept_result = c.send_result;
      // The records are cleared for every row, because SetUp runs once for the whole test and the
      // counts below are meant per row.
      g_steps.discs.clear();
      g_steps.conn_send_fails.clear();
      g_steps.conn_sends = 0;
    }
    // The previous row left the call in R_TRY_COMM, where an accept just logs, so the state is put
    // back.
    SetState(MRL_CALL_STATE_R_NEW_COMM, MRL_CALL_ROLE_RESPONDER);
    ASSERT_TRUE(mrl_call_accept_call(call_, MRL_MEDIA_AUDIO, nullptr, nullptr));
    Drain();
    // True for the failing rows too: the state changes before the channel is made, and the wrapped
    // disconnect steps record the failure without moving the call on.
    EXPECT_EQ(MRL_CALL_STATE_R_TRY_COMM, _mrl_call_get_state(call_));
    std::lock_guard<std::mutex> g(g_steps.mu);
    if (c.disc_code) {
      ASSERT_EQ(1u, g_steps.discs.size());
      EXPECT_EQ(c.disc_code, g_steps.discs[0].rel_code);
      EXPECT_EQ("lumo create fail", g_steps.discs[0].phrase);
      EXPECT_FALSE(g_steps.discs[0].releaser_given) << "the role's name";
      EXPECT_EQ(0, g_steps.conn_sends);
    } else {
      EXPECT_TRUE(g_steps.discs.empty());
    }
    EXPECT_EQ(c.conn_fail ? std::vector<int32_t>{c.conn_fail} : std::vector<int32_t>{}, g_steps.conn_send_fails);
  }
}

// ---- no-answer timer and the release task ------------------------------------------

TEST_F(CallApiTest, NoAnswerTimerDisconnectsOnlyInIConnected) {
  // Timers now follow a clock that the test moves by hand, so a wait of 60 seconds takes no real
  // time and fires at a known point.
  ASSERT_EQ(0, kdispatch_testclock_enable());
  const int64_t sec = 60;  // ENV_NO_ANSWER_SEC's default
  for (int32_t state : {MRL_CALL_STATE_I_CONNECTED, MRL_CALL_STATE_COMM, MRL_CALL_STATE_RELEASED}) {
    SCOPED_TRACE(mrl_call_state_str(state));
    {
      std::lock_guard<std::mutex> g(g_steps.mu);
      // Cleared for each state, or the disconnect recorded in I_CONNECTED would count against the
      // two states after it.
      g_steps.discs.clear();
    }
    // Armed as the set-up arms it: the timer holds a call reference that its
    // finaliser, the release task, gives back.
    OnCallQueue([&] {
      call_->state = state;
      call_->role = MRL_CALL_ROLE_INITIATOR;
      ASSERT_TRUE(osm_obj_retain(call_, "no-answer", __FILE__, __LINE__));
      const uint64_t ns = static_cast<uint64_t>(sec) * 1000000000ull;
      // The same 60 s, 60,000,000,000 ns, is passed twice, so the last advance in this loop can
      // show whether the timer would run again after its first firing. The release task gets the
      // call as its argument and gives back the reference taken just above.
      call_->no_answer_timer = osm_wqtimer_run(_mrl_call_get_wq(call_), mrc_task_on_no_answer_tmr, ns, ns, nullptr,
                                               mrc_task_release_call, 0, call_);
      ASSERT_NE(nullptr, call_->no_answer_timer);
    });
    // One reference is the test's, the other the timer's.
    EXPECT_EQ(2, RefCount());
    // Moves to 59 s, one second before the timer is due.
    kdispatch_testclock_advance(static_cast<uint64_t>(sec - 1) * 1000000000ull);
    Drain();
    {
      std::lock_guard<std::mutex> g(g_steps.mu);
      EXPECT_TRUE(g_steps.discs.empty()) << "not yet";
    }
    // Moves to 61 s, just past the 60 s mark, without depending on what happens at the exact
    // moment.
    kdispatch_testclock_advance(2000000000ull);
    Drain();
    // Holds for all three states: in COMM and RELEASED the timer also ends and clears its pointer,
    // it merely does not disconnect.
    OnCallQueue([&] { EXPECT_EQ(nullptr, call_->no_answer_timer) << "the timer went"; });
    EXPECT_EQ(1, RefCount()) << "its call reference went once";
    // Moves to 121 s, beyond a second period. A timer that had gone on repeating would add a
    // second disconnect in I_CONNECTED and fail the check for exactly one.
    kdispatch_testclock_advance(static_cast<uint64_t>(sec) * 1000000000ull);
    Drain();
    std::lock_guard<std::mutex> g(g_steps.mu);
    if (state == MRL_CALL_STATE_I_CONNECTED) {
      ASSERT_EQ(1u, g_steps.discs.size()) << "fired once";
      EXPECT_EQ(static_cast<int32_t>(QUARN_REL_CODE_NO_ANSWER), g_steps.discs[0].rel_code);
      EXPECT_EQ("no-answer timeout", g_steps.discs[0].phrase);
      EXPECT_FALSE(g_steps.discs[0].releaser_given) << "the role's name";
    } else {
      EXPECT_TRUE(g_steps.discs.empty());
    }
  }
  kdispatch_testclock_disable();
}

}  // namespace

// The call object: creation refusals, the state machine and its records,
// call events on the callback queue in firing order, internal events on
// "call-evtq", channel updates, stream-request and media-control results,
// data-session events, channel subscription tasks, media-event records, what
// the call hands its statistics and drops at release (the statistics and the
// conference are stand-ins; the data transport and the rate controller are
// real), the communication id (checked with python3's uuid
// module) and the duration.
#include "callengine/call/mrl_call.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_media_int.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "callengine/stream/mrl_data_sess.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/umbel/qrn_umbel_int.h"

namespace {

// The media engine the real rate controllers and data transports run on.
cir_inst_t* Engine() {
  // The lambda runs once, on the first call, and later callers get the same pointer, so the tests
  // that need a real engine share one. osm_init() has to come before cir_create(). The engine
  // stays for the rest of the process and no test gives it back.
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

// What the callbacks below recorded. They write from the callback queue while the test body reads
// from its own thread, so both sides take mu. A test first calls Drain(), so that the records are
// complete, and then locks. Holding mu across a Drain() would block a callback that is waiting for
// it, and the drain with it.
struct Seen {
  std::mutex mu;
  std::vector<int32_t> states;
  std::vector<int32_t> evts;
  // The first four bytes of each event's data read as an int32_t, or 0 for an event without data;
  // entry i belongs to evts[i].
  std::vector<intptr_t> evt_payloads;
  mrl_call_cst_t last_released{};
  uint32_t comm_feat_cnt = 0;
  std::string comm_xchg;
  std::vector<std::pair<int32_t, uint32_t>> mevts;  // kind, slot2
  void* mevt_user_data = nullptr;
  uint32_t parti_sub = 0, parti_unsub = 0;
  std::string parti_first;
};
Seen g_seen;

// Logs each state in arrival order and keeps details for two of them. The record's u is read by
// state: u.comm is touched for COMM alone, and the RELEASED record is copied whole for the test to
// look at later.
void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  g_seen.states.push_back(cst->state);
  if (cst->state == MRL_CALL_STATE_RELEASED) g_seen.last_released = *cst;
  if (cst->state == MRL_CALL_STATE_COMM) {
    g_seen.comm_feat_cnt = cst->u.comm.feat_cnt;
    // The exchange data is bytes with a length, not a terminated text, so it is copied by length.
    // The copy also frees the test from how long the record lives after the callback.
    g_seen.comm_xchg.assign(reinterpret_cast<const char*>(cst->u.comm.xchg_data), cst->u.comm.xchg_data_len);
  }
}

// Shared by all the tests, whatever payload their events carry. It reads four bytes of any
// non-null data, so an event that reaches it needs at least that much, still alive at callback
// time.
void on_evt(mrl_call_evt_data_t* evt) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  g_seen.evts.push_back(evt->evt);
  int32_t v = 0;
  // memcpy instead of a cast, because the data pointer has no promised alignment or type here.
  if (evt->data) memcpy(&v, evt->data, sizeof(v));
  g_seen.evt_payloads.push_back(v);
}

// Takes plain values and the user pointer out of the record and keeps no pointer to the record
// itself, so the reference counts that the tests check are not disturbed.
void on_mevt(mrl_call_mevt_data_t* m) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  g_seen.mevts.emplace_back(static_cast<int32_t>(m->kind), m->slot2);
  g_seen.mevt_user_data = m->user_data;
}

// An empty work item. Running it with osm_workqueue_sync() returns once the work queued ahead of
// it is done, which is how Drain() waits.
void noop(void*) {}

// Gives each test a fresh IDLE call with its own zone and callback queue, and with the recording
// callbacks already in place. Tests act on the call through OnCallQueue() or Change(), wait with
// Drain() and then read g_seen. A test that releases the call itself must set call_ to null,
// because TearDown() releases whatever is left there.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      g_seen.~Seen();
      new (&g_seen) Seen();
    }
    zone_ = osm_zone_create("call-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", 1);
    osm_error_t err{};
    call_ = _mrl_call_create(zone_, cbq_, FakeInst(), &err);
    // A fatal failure in SetUp() skips the test body but still runs TearDown(), which is why the
    // code there copes with a null call_.
    ASSERT_NE(call_, nullptr) << err.text;
    mrl_call_param_t* p = _mrl_call_get_call_param(call_);
    p->cb.cst = on_cst;
    p->cb.evt = on_evt;
    p->cb.mevt = on_mevt;
    // The address matters, not the value: tests compare it with the user_data that arrives in the
    // state and media records.
    p->cb.user_data = &user_data_;
  }

  // The order matters. Pending work runs first while the call is alive, then the call goes, and
  // the second drain lets callbacks that the release itself posted run before their queue is
  // released. The zone goes last because the call was created in it.
  void TearDown() override {
    Drain();
    if (call_) osm_obj_release(call_, "test", __FILE__, __LINE__);
    call_ = nullptr;
    Drain();
    osm_workqueue_release(cbq_);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
  }

  // Gives a non-null instance pointer with no engine behind it, which is enough for creating a
  // call. Nothing may run media on it; tests that need transports or rate controllers take
  // Engine() for those.
  static cir_inst_t* FakeInst() {
    static int inst;
    return reinterpret_cast<cir_inst_t*>(&inst);
  }

  // Runs `fn` on the call's work queue, as every change of the call does.
  template <typename F>
  void OnCallQueue(F fn) {
    // The queue takes a plain function and a void pointer, so the callable travels by address
    // inside Ctx and a lambda without captures calls it. Both live on this stack frame, which
    // works because the sync call does not return before the work has run. With an async post they
    // would be gone too early.
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(
        _mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }

  // Hands a state change to the call on its own queue. The state callback arrives separately on
  // the callback queue, so a test calls Drain() before it reads g_seen.
  void Change(int32_t state, const mrl_call_oparam_t* oparam = nullptr) {
    OnCallQueue([&] { mrl_call_event_state_change(call_, state, oparam, __LINE__); });
  }

  // Everything posted so far has run.
  void Drain() {
    // The call's queue is drained first because its work posts callbacks to cbq_; the other way
    // round, a callback posted in between would be missed. One pass does not cover work that a
    // callback posts back to the call's queue, so a test that expects such work drains twice.
    if (call_) osm_workqueue_sync(_mrl_call_get_wq(call_), noop, nullptr);
    osm_workqueue_sync(cbq_, noop, nullptr);
  }

  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  int user_data_ = 0;
};

TEST_F(CallTest, CreationRefusals) {
  LogCapture cap(4);
  // Each row leaves out exactly one argument, so the error text shows which check refused. For
  // example {true, false, true} passes the zone and the instance but no callback queue, and
  // expects "cb_q need".
  const struct {
    bool zone, cbq, inst;
    const char* text;
  } cases[] = {{true, false, true, "[E-ERR 500::1] cb_q need"},
               {false, true, true, "[E-ERR 500::1] zone need"},
               {true, true, false, "[E-ERR 500::1] cirra instance need"}};
  for (const auto& c : cases) {
    // A new zeroed record for each row, so a text left by the previous refusal cannot satisfy the
    // next comparison.
    osm_error_t err{};
    EXPECT_EQ(_mrl_call_create(c.zone ? zone_ : nullptr, c.cbq ? cbq_ : nullptr, c.inst ? FakeInst() : nullptr, &err),
              nullptr);
    EXPECT_STREQ(err.text, c.text);
  }
  EXPECT_STREQ(mrl_call_get_name(nullptr), "null-call");
  // rfind with position 0 looks at the start alone, so this is a prefix test: the name must begin
  // with "#mrc", whatever follows.
  EXPECT_EQ(std::string(mrl_call_get_name(call_)).rfind("#mrc", 0), 0u);
  EXPECT_EQ(_mrl_call_get_state(call_), MRL_CALL_STATE_IDLE);
  EXPECT_EQ(_mrl_call_get_peer_userid(call_), nullptr) << "IDLE gives none";
  EXPECT_STREQ(osm_workqueue_get_label(_mrl_call_get_wq(call_)), "mrc-wq");
  EXPECT_NE(_mrl_call_get_mchan(call_), nullptr);
  EXPECT_NE(_mrl_call_get_media_arr(call_), nullptr);
  EXPECT_EQ(_mrl_call_get_sess(call_), nullptr) << "made at set-up";
}

// The first value wins for both the role and the communication type: a second set returns false,
// logs a complaint and leaves the getter's answer as it was.
TEST_F(CallTest, RoleAndTypeAreSetOnce) {
  LogCapture cap(4);
  EXPECT_TRUE(mrl_call_set_role(call_, MRL_CALL_ROLE_INITIATOR));
  EXPECT_FALSE(mrl_call_set_role(call_, MRL_CALL_ROLE_RESPONDER));
  EXPECT_EQ(mrl_call_get_role(call_), MRL_CALL_ROLE_INITIATOR);
  EXPECT_TRUE(cap.Has("mCALL", "CallRole should be idle value(1)"));
  EXPECT_TRUE(mrl_call_set_comm_type(call_, MRL_CALL_COMM_TYPE_CALL));
  EXPECT_FALSE(mrl_call_set_comm_type(call_, MRL_CALL_COMM_TYPE_CONF));
  EXPECT_TRUE(cap.Has("mCALL", "comm has already type(CALL)"));
  EXPECT_EQ(mrl_call_get_comm_type(call_), MRL_CALL_COMM_TYPE_CALL);
}

// Walks the initiator's whole path from IDLE to RELEASED and checks what each step leaves behind.
// Five changes are requested and four state records are expected, because the repeated I_SETUP is
// no transition.
TEST_F(CallTest, StateMachineRecords) {
  LogCapture cap(4);
  osm_evtq_t* evtq = _mrl_call_get_evtq(call_);
  // Static because the handler below is a lambda without captures, converted to a plain function
  // pointer, and can reach only static data. It is cleared here so that a repeated run of the test
  // starts empty.
  static std::vector<int32_t> causes;
  causes.clear();
  // The first int32_t in the event's pack is the release code, as the comparison with NO_ANSWER at
  // the end shows. The handler is registered before the first change, so it sees every one of this
  // event that the test causes.
  osm_evtq_handler_t on_released = [](osm_evtq_event_t* e) {
    auto* ea = static_cast<mrl_call_evt_arg_t*>(e->data);
    causes.push_back(osm_ova_next_as<int32_t>(ea->ova));
  };
  osm_evtq_regist_int(evtq, nullptr, 105, on_released, nullptr, nullptr);

  ASSERT_TRUE(mrl_call_set_role(call_, MRL_CALL_ROLE_INITIATOR));
  Change(MRL_CALL_STATE_I_SETUP);
  Change(MRL_CALL_STATE_I_SETUP);  // the same state fires nothing
  Change(MRL_CALL_STATE_I_CONNECTED);
  // The duration counts from COMM, so it is still 0 in the states before it.
  EXPECT_EQ(mrl_call_get_comm_duration(call_), 0);

  mrl_call_oparam_t o{};
  const char xchg[] = "peer-xchg";
  o.xchg_data = reinterpret_cast<const uint8_t*>(xchg);
  // Leaves out the terminating zero: "peer-xchg" goes over as 9 bytes, and the callback must
  // rebuild the same 9 characters from the length.
  o.xchg_data_len = sizeof(xchg) - 1;
  // Fills the parameter with 32 feature ids, 100 to 131. The COMM record reports 31, so this
  // covers the cut at the record's limit.
  for (uint32_t i = 0; i < 32; ++i) o.feat_ids[i] = 100 + i;
  o.feat_cnt = 32;
  Change(MRL_CALL_STATE_COMM, &o);
  // Let the monotonic clock move on so that a duration shows.
  const int64_t start = osm_time_get_mono_ns();
  while (osm_time_get_mono_ns() - start < 3000000) {
  }
  // The release information has to be in place before the change to RELEASED, because that change
  // builds its record from it. The null releaser is deliberate: the record must carry an empty
  // text, while the log line says "by null".
  OnCallQueue([&] {
    _mrl_call_set_rel_info(call_, QUARN_REL_CODE_NO_ANSWER, nullptr, "no one there", "u-77");
  });
  Change(MRL_CALL_STATE_RELEASED);
  Drain();
  const int64_t duration = mrl_call_get_comm_duration(call_);
  // The duration is in milliseconds. The loop above spins for 3000000 ns, which is 3 ms, so the
  // result is at least 3; a loaded machine may give more, hence no exact value.
  EXPECT_GE(duration, 3);
  Drain();
  EXPECT_EQ(mrl_call_get_comm_duration(call_), duration) << "fixed at RELEASED";

  std::lock_guard<std::mutex> g(g_seen.mu);
  EXPECT_EQ(g_seen.states, (std::vector<int32_t>{MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_I_CONNECTED,
                                                  MRL_CALL_STATE_COMM, MRL_CALL_STATE_RELEASED}));
  EXPECT_EQ(g_seen.comm_feat_cnt, 31u);
  EXPECT_EQ(g_seen.comm_xchg, "peer-xchg");
  const auto& r = g_seen.last_released;
  EXPECT_EQ(r.u.released.rel_code, QUARN_REL_CODE_NO_ANSWER);
  EXPECT_STREQ(r.u.released.releaser, "") << "no releaser gives an empty text";
  EXPECT_STREQ(r.u.released.rel_phrase, "no one there");
  EXPECT_STREQ(r.u.released.user_rel_code, "u-77");
  EXPECT_EQ(r.user_data, &user_data_);
  EXPECT_TRUE(cap.Has("mCALL", "mCall Release: NO_ANSWER by null"));
  EXPECT_TRUE(cap.Has("mCALL", "mCall state will be released but there is no releaser"));
  EXPECT_TRUE(cap.Has("mCALL", "Total Received Media Packets: 0"));
  EXPECT_EQ(causes, std::vector<int32_t>{QUARN_REL_CODE_NO_ANSWER});
  // The media channel exists from creation, as CreationRefusals checks, and the change to RELEASED
  // lets it go while the call object itself lives on. A getter used after release therefore has to
  // expect null here.
  EXPECT_EQ(_mrl_call_get_mchan(call_), nullptr) << "released with RELEASED";
  osm_evtq_unregist_int(evtq, nullptr, 105, on_released);
}

// A change the transition table lacks is refused: the engine's assertion
// line, the state stays, no state event is sent and nothing of the target
// state's work is done (COMM's start time, RELEASED's teardown).
TEST_F(CallTest, RefusedChangeKeepsTheStateAndSendsNothing) {
  LogCapture cap(1);
  ASSERT_TRUE(mrl_call_set_role(call_, MRL_CALL_ROLE_INITIATOR));
  Change(MRL_CALL_STATE_I_SETUP);
  Drain();
  // The rows are grouped by starting state, with the RELEASED ones last: once the call is RELEASED
  // the table offers no way back to I_SETUP except a new set-up change, which would add a state
  // event and spoil the final comparison.
  const struct {
    int32_t from, to;
  } kRefused[] = {
      {MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_COMM},        // skips I_CONNECTED
      {MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_R_NEW_COMM},  // another role's state
      {MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_IDLE},        // back
      {MRL_CALL_STATE_I_SETUP, 10},                         // no state
      {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_COMM},
      {MRL_CALL_STATE_RELEASED, MRL_CALL_STATE_TRY_RELEASE},
  };
  // Announces one refusal per row to the state guard, six in all. A row added to the table is
  // counted by itself, since the number comes from the array's size.
  mrl_call_state_guard_expect(std::size(kRefused));
  for (const auto& c : kRefused) {
    SCOPED_TRACE(::testing::Message() << mrl_call_state_str(c.from) << " -> " << c.to);
    // Runs for the first RELEASED row alone. It makes the one allowed change, I_SETUP to RELEASED,
    // and the last row then finds the call already there.
    if (c.from == MRL_CALL_STATE_RELEASED && _mrl_call_get_state(call_) != MRL_CALL_STATE_RELEASED) {
      Change(MRL_CALL_STATE_RELEASED);
      Drain();
    }
    ASSERT_EQ(_mrl_call_get_state(call_), c.from);
    // The counter covers more than this call, so the test compares the growth over one change and
    // not the absolute value.
    const uint64_t refused = mrl_call_state_refused_count();
    size_t states = 0;
    {
      // The lock ends with this small block, before Change() and Drain(). If a refused change did
      // send a state event, on_cst would need the same mutex, and the drain would hang instead of
      // letting the test fail.
      std::lock_guard<std::mutex> g(g_seen.mu);
      states = g_seen.states.size();
    }
    // Drops earlier lines, so that the assertion line found below can only come from this row's
    // change.
    cap.Clear();
    Change(c.to);
    Drain();
    EXPECT_EQ(_mrl_call_get_state(call_), c.from);
    EXPECT_EQ(mrl_call_state_refused_count(), refused + 1);
    EXPECT_TRUE(cap.HasPart(std::string("state change ") + mrl_call_state_str(c.from))) << "the assertion line";
    EXPECT_EQ(mrl_call_get_comm_duration(call_), 0) << "COMM never began";
    std::lock_guard<std::mutex> g(g_seen.mu);
    EXPECT_EQ(g_seen.states.size(), states) << "no state event";
  }
  std::lock_guard<std::mutex> g(g_seen.mu);
  // Over the whole test just the two allowed changes, to I_SETUP and to RELEASED, may have reached
  // the callback; the six refused ones leave no trace in between.
  EXPECT_EQ(g_seen.states, (std::vector<int32_t>{MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_RELEASED}));
}

TEST_F(CallTest, TextsFillTheirRecordFields) {
  // Each text is longer than its field, so each must be cut and still end in a zero: 200
  // characters become 127, 300 become 255 and 600 become 511. Were a terminator lost, strlen would
  // run on past the field.
  const std::string releaser(200, 'r'), phrase(300, 'p'), user(600, 'u');
  OnCallQueue([&] { _mrl_call_set_rel_info(call_, 1, releaser.c_str(), phrase.c_str(), user.c_str()); });
  Change(MRL_CALL_STATE_RELEASED);
  Drain();
  std::lock_guard<std::mutex> g(g_seen.mu);
  const auto& r = g_seen.last_released.u.released;
  EXPECT_EQ(strlen(r.releaser), 127u);
  EXPECT_EQ(strlen(r.rel_phrase), 255u);
  EXPECT_EQ(strlen(r.user_rel_code), 511u);
}

TEST_F(CallTest, EventsArriveInFiringOrder) {
  LogCapture cap(1);
  constexpr int kEvents = 10000;
  // All the events are fired from one task on the call's queue, with the loop variable as payload.
  // Its address is the same each time and its value changes at once, so the values 0 to 9999 can
  // only arrive if each event copies its payload when it is fired.
  OnCallQueue([&] {
    for (int32_t i = 0; i < kEvents; ++i)
      _mrl_call_event_release_event(call_, MRL_CALL_EVT_BAD_NETWORK_DETECTED, &i, sizeof(i), nullptr, __LINE__);
  });
  Drain();
  std::lock_guard<std::mutex> g(g_seen.mu);
  ASSERT_EQ(g_seen.evt_payloads.size(), static_cast<size_t>(kEvents));
  // ASSERT and not EXPECT, so that one lost or swapped event ends the test at the first mismatch
  // instead of printing thousands of failures.
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(g_seen.evt_payloads[i], i);
}

TEST_F(CallTest, EventFreeFunctionAndObjectForm) {
  static int freed;
  freed = 0;
  // As the access-network events do: a 16-byte record of the firing
  // function holds a text object that the free function releases; the
  // record itself is gone before the event runs.
  struct Unavail {
    uint8_t local;
    osm_ostr_t* text;
  };
  osm_ostr_t* text = osm_ostr_create_with_str(nullptr, "wifi lost");
  {
    auto* rec = new Unavail{1, text};
    _mrl_call_event_release_event(
        call_, MRL_CALL_EVT_ACCESS_NET_UNAVAIL, rec, sizeof(*rec),
        [](void* d) {
          ++freed;
          osm_ostr_release(static_cast<Unavail*>(d)->text);
        },
        1);
    delete rec;
  }
  osm_ostr_t* obj = osm_ostr_create_with_str(nullptr, "big-data");
  // The object is passed twice, once as the data the callback sees and once as the object to keep
  // alive. on_evt reads the first bytes of that data, so the reference must last until the
  // callback has returned, although the test drops its own on the next line.
  _mrl_call_event_release_event_with_obj(call_, MRL_CALL_EVT_RECV_APP_SERVER_DATA, obj, obj, 2);
  osm_ostr_release(obj);  // the event keeps it until the callback has run
  Drain();
  EXPECT_EQ(freed, 1);  // and the text object did not leak
  std::lock_guard<std::mutex> g(g_seen.mu);
  EXPECT_EQ(g_seen.evts, (std::vector<int32_t>{MRL_CALL_EVT_ACCESS_NET_UNAVAIL, MRL_CALL_EVT_RECV_APP_SERVER_DATA}));
}

// Puts 150 peers in each list and expects 100 of each in the callback. The first entry is still
// "s0", so the cut drops the tail and keeps the order.
TEST_F(CallTest, ParticipantsUpdateDeliversAtMost100OfEach) {
  osm_array_t* sub = osm_array_create(nullptr);
  osm_array_t* unsub = osm_array_create(nullptr);
  for (int i = 0; i < 150; ++i) {
    char sid[16], uid[16];
    snprintf(sid, sizeof(sid), "s%d", i);
    snprintf(uid, sizeof(uid), "u%d", i);
    mrl_peer_id_t* a = mrl_peer_id_create_with_str(sid, "svc");
    mrl_peer_id_t* b = mrl_peer_id_create_with_str(uid, nullptr);
    osm_array_obj_add(sub, a);
    osm_array_obj_add(unsub, b);
    // The arrays hold their own references to the peers, so the creator's are dropped straight
    // after the add. The subscribed peers carry a service id and the unsubscribed ones have none.
    mrl_peer_id_release(a);
    mrl_peer_id_release(b);
  }
  _mrl_call_event_release_chan_participants_update(
      call_, "grp-1", sub, unsub,
      [](mrl_call_t*, const mrl_call_chan_participants_t* u, void*) {
        std::lock_guard<std::mutex> g(g_seen.mu);
        g_seen.parti_sub = u->subscribed_cnt;
        g_seen.parti_unsub = u->unsubscribed_cnt;
        // Builds a string of its own inside the callback, because the record's texts are not to be
        // relied on once it returns.
        g_seen.parti_first = std::string(u->chan) + ":" + u->subscribed[0].userid + "@" + u->subscribed[0].svc_id;
      },
      nullptr);
  // Both arrays go before the drain, so the callback may already run without the test's
  // references; what it reads has to be held by the event.
  osm_array_release(sub);
  osm_array_release(unsub);
  Drain();
  std::lock_guard<std::mutex> g(g_seen.mu);
  EXPECT_EQ(g_seen.parti_sub, 100u);
  EXPECT_EQ(g_seen.parti_unsub, 100u);
  EXPECT_EQ(g_seen.parti_first, "grp-1:s0@svc");
}

TEST_F(CallTest, MediaEventRecords) {
  LogCapture cap(4);
  int destroyed = 0;
  // A counted object with the object header as its first member, so that a pointer to it also
  // serves as a pointer to the header. Its finaliser adds to the test's counter, which tells
  // exactly when the last reference went. The media records treat it as a stream to retain and
  // release, not to use.
  struct Stream {
    osm_obj_t obj;
    int* destroyed;
  };
  auto* stream = new Stream{{}, &destroyed};
  osm_obj_init(
      stream, "stream",
      [](void* p) {
        auto* s = static_cast<Stream*>(p);
        ++*s->destroyed;
        delete s;
      },
      stream);
  auto* strm = reinterpret_cast<mrl_stream_t*>(stream);

  mrl_call_mevt_data_t* unsupported = mrl_call_mevt_data_create(call_, MRL_MEDIA_VIDEO, MRL_CALL_MEVT_PEER_MEDIA_UNSUPPORTED);
  ASSERT_NE(unsupported, nullptr);
  mrl_call_mevt_data_set_stream(unsupported, strm);
  // A kind without a stream slot ignores the setter: slot1 stays null and no reference is taken,
  // which the count of destroyed streams at the end confirms too.
  EXPECT_EQ(unsupported->slot1.stream, nullptr);
  EXPECT_TRUE(cap.Has("mCALL_MEVT_DATA", "mevt(PEER_MEDIA_UNSUPPORTED) does not support set-stream"));

  mrl_call_mevt_data_t* created = mrl_call_mevt_data_create(call_, MRL_MEDIA_AUDIO, MRL_CALL_MEVT_STREAM_CREATED);
  mrl_call_mevt_data_set_stream(created, strm);
  mrl_call_mevt_data_set_stream_state(created, 3);
  // A STREAM_CREATED record has no state to carry, so setting 3 leaves slot2 at 0. The same setter
  // on the STREAM_STATE_CHANGED record below does store its value.
  EXPECT_EQ(created->slot2, 0u);

  osm_ostr_t* releaser = osm_ostr_create_with_str(nullptr, "responder");
  mrl_call_mevt_data_t* stopped = mrl_call_mevt_data_create(call_, MRL_MEDIA_AUDIO, MRL_CALL_MEVT_STREAM_STATE_CHANGED);
  mrl_call_mevt_data_set_stream(stopped, strm);
  mrl_call_mevt_data_set_stream_state(stopped, MRL_MEVT_STREAM_STOPPED);
  mrl_call_mevt_data_set_stream_stop(stopped, 4, releaser);
  // One reference is the test's and the other the record's.
  EXPECT_EQ(osm_obj_get_refcnt(releaser), 2);

  for (auto* m : {unsupported, created, stopped}) {
    // Firing keeps the record alive for the callback, so the test can drop its own reference at
    // once. All three records are delivered, including the one whose setter was refused.
    _mrl_call_event_release_mevent(call_, m, __LINE__);
    mrl_call_mevt_data_release(m);
  }
  Drain();
  EXPECT_EQ(osm_obj_get_refcnt(releaser), 1) << "released exactly once with the record";
  osm_ostr_release(releaser);
  // The records are gone by now and the test still holds the stream, so nothing may have been
  // destroyed yet. The release below is then the last one. A record that kept its reference would
  // leave the counter at 0, and one that released twice would have raised it here.
  EXPECT_EQ(destroyed, 0);
  osm_obj_release(stream, "test", __FILE__, __LINE__);
  EXPECT_EQ(destroyed, 1) << "the records dropped their stream references";
  std::lock_guard<std::mutex> g(g_seen.mu);
  ASSERT_EQ(g_seen.mevts.size(), 3u);
  EXPECT_EQ(g_seen.mevts[2], (std::pair<int32_t, uint32_t>{MRL_CALL_MEVT_STREAM_STATE_CHANGED, MRL_MEVT_STREAM_STOPPED}));
  EXPECT_EQ(g_seen.mevt_user_data, &user_data_);
}

TEST_F(CallTest, NothingIsMadeForACallBeingReleased) {
  LogCapture cap(4);
  struct Probe {
    // The starting values are ones that the callback must overwrite: a non-null pointer and the
    // state -1. Null and IDLE found afterwards therefore prove that the callback ran, and not just
    // that nothing happened.
    mrl_call_arg_t* arg = reinterpret_cast<mrl_call_arg_t*>(1);
    mrl_call_mevt_data_t* mevt = reinterpret_cast<mrl_call_mevt_data_t*>(1);
    int32_t state = -1;
  };
  static Probe probe;
  // This callback runs while the last reference is being given up, when the call can no longer be
  // retained. Inside it, allocating an argument, making a media record and changing the state all
  // have to refuse.
  mrl_call_set_evt_cb(
      call_,
      [](mrl_call_t* call, void*) {
        probe.arg = mrl_call_arg_alloc(call);
        probe.mevt = mrl_call_mevt_data_create(call, 1, MRL_CALL_MEVT_STREAM_CREATED);
        mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
        probe.state = _mrl_call_get_state(call);
      },
      nullptr);
  // Gives up the last reference. The probe is read straight afterwards without a drain, since the
  // callback runs within this release. call_ is cleared so that TearDown() does not release the
  // call again.
  osm_obj_release(call_, "test", __FILE__, __LINE__);
  call_ = nullptr;
  EXPECT_EQ(probe.arg, nullptr);
  EXPECT_EQ(probe.mevt, nullptr);
  EXPECT_TRUE(cap.Has("mArgPool", "cannot alloc call arg, call is releasing"));
  EXPECT_EQ(probe.state, MRL_CALL_STATE_IDLE) << "a state change of a call being destroyed changes nothing";
  EXPECT_TRUE(cap.Has("mCALL", "cannot fire call state change event, call retain failed"));
  std::lock_guard<std::mutex> g(g_seen.mu);
  EXPECT_TRUE(g_seen.states.empty());
}

TEST_F(CallTest, ApplicationDataResultsAndReceivedRequests) {
  LogCapture cap(4);
  static std::vector<std::pair<intptr_t, int32_t>> results;  // user data, result
  static std::string details_seen;
  results.clear();
  details_seen.clear();
  // The details may be null, as for a response without a body type, while the result code is still
  // valid; a receiver has to check before reading them.
  mrl_call_app_data_result_fn on_result = [](mrl_call_t*, const mrl_call_app_data_result_t* d, int32_t result,
                                             void* user_data) {
    results.emplace_back(reinterpret_cast<intptr_t>(user_data), result);
    if (d) details_seen += std::string(d->userid) + "|" + std::string(reinterpret_cast<const char*>(d->data), d->len);
  };
  OnCallQueue([&] {
    ASSERT_TRUE(_mrl_call_add_app_data_req(call_, 11, on_result, reinterpret_cast<void*>(1)));
    // A request without a result callback. Clearing must remove it like the others and simply
    // report nothing, so user data 2 never shows up in the results.
    ASSERT_TRUE(_mrl_call_add_app_data_req(call_, 12, nullptr, reinterpret_cast<void*>(2)));
    ASSERT_TRUE(_mrl_call_add_app_data_req(call_, 13, on_result, reinterpret_cast<void*>(3)));
    EXPECT_NE(mrc_priv_get_app_data_req(call_, 12), nullptr);
    // Ends the open requests: those with a callback get MRL_RESULT_NOK, in the order they were
    // added, and a later lookup finds nothing.
    mrc_priv_clear_app_data_reqs(call_);
    EXPECT_EQ(mrc_priv_get_app_data_req(call_, 12), nullptr);
    const uint8_t bytes[] = {'o', 'k'};
    mrl_call_app_data_result_t d{"hank", nullptr, "txt", bytes, sizeof(bytes)};
    mrc_priv_fire_app_data_result(call_, &d, MRL_RESULT_OK, on_result, reinterpret_cast<void*>(4));
    // A response without a body type has no response record.
    mrl_call_app_data_result_t untyped{"hank", nullptr, nullptr, bytes, sizeof(bytes)};
    mrc_priv_fire_app_data_result(call_, &untyped, MRL_RESULT_OK, on_result, reinterpret_cast<void*>(5));
  });
  Drain();
  // Entries 1 and 3 come from the clearing, 4 from the typed response and 5 from the untyped one,
  // which is still a success although it brings no details.
  EXPECT_EQ(results, (std::vector<std::pair<intptr_t, int32_t>>{
                         {1, MRL_RESULT_NOK}, {3, MRL_RESULT_NOK}, {4, MRL_RESULT_OK}, {5, MRL_RESULT_OK}}));
  EXPECT_EQ(details_seen, "hank|ok") << "only the typed response gave details";
  EXPECT_TRUE(cap.HasPart("mrc_task_fire_app_data_result() call[#mrc"));

  mrl_call_app_data_rx_fn on_rx = [](mrl_call_t*, void* req, void* rsp, void*) {
    *static_cast<int*>(rsp) = *static_cast<int*>(req) + 1;
  };
  OnCallQueue([&] {
    ASSERT_TRUE(_mrl_call_add_app_data_cb(call_, nullptr, on_rx, nullptr));
    ASSERT_TRUE(_mrl_call_add_app_data_cb(call_, "chat", on_rx, nullptr));
  });
  // Plain locals are enough because the receive event runs its callback before it returns. The two
  // pointers pass through uninterpreted, so the callback and the caller have to agree on their
  // types.
  int req = 41, rsp = 0;
  EXPECT_TRUE(mrl_call_event_release_rx_app_req_event(call_, nullptr, &req, &rsp));
  EXPECT_EQ(rsp, 42) << "the answer is there on return";
  EXPECT_TRUE(cap.HasPart("- CB-APP-DATA-RX_REQ-/ Event (Call:"));
  EXPECT_TRUE(mrl_call_event_release_rx_app_req_event(call_, "chat", &req, &rsp));
  EXPECT_TRUE(cap.HasPart("- CB-APP-DATA-RX_REQ-chat Event (Call:"));
  // A type nobody registered gives false. The callback registered with a null type is used for
  // requests without a type and does not catch the unknown ones.
  EXPECT_FALSE(mrl_call_event_release_rx_app_req_event(call_, "other", &req, &rsp));
}

TEST_F(CallTest, CommunicationIdsAreVersion4Uuids) {
  constexpr int kIds = 10000;
  // mkstemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/mrl_commid_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* out = fdopen(fd, "w");
  std::set<std::string> seen;
  for (int i = 0; i < kIds; ++i) {
    ASSERT_TRUE(mrl_call_gen_commid(call_));
    const std::string id = mrl_call_get_comm_id(call_);
    seen.insert(id);
    fprintf(out, "%s\n", id.c_str());
  }
  // Closes the descriptor from mkstemp as well, and flushes the buffered ids. Without it the
  // Python check could read a shortened file.
  fclose(out);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kIds));
  // The script first checks that 10000 lines came in and that all differ. Then it parses each id
  // and demands that printing it back gives the same text, which also fixes the lower-case form
  // with hyphens, along with version 4 and the RFC 4122 variant. A failed assert makes Python exit
  // with a non-zero status, so system() does not return 0.
  const std::string cmd = std::string(MRL_TEST_PYTHON) +
                          " -c \"import sys,uuid\n"
                          "ids=[l.strip() for l in open(sys.argv[1])]\n"
                          "assert len(ids)==len(set(ids))==" + std::to_string(kIds) + "\n"
                          "for t in ids:\n"
                          "  u=uuid.UUID(t)\n"
                          "  assert str(u)==t and u.version==4 and u.variant==uuid.RFC_4122, t\n\" " +
                          path;
  EXPECT_EQ(system(cmd.c_str()), 0);
  unlink(path);
}


TEST_F(CallTest, ReleaseReportsToStatisticsAndDropsWhatTheCallHolds) {
  LogCapture cap(4);
  mrl_conf_t* conf = nullptr;
  mrl_stat_t* stat = _mrl_call_get_stat(call_);
  ASSERT_NE(stat, nullptr) << "made with the call";
  // The test takes a reference of its own to each object that it looks at after the release.
  // Without one, the object would go with the call, and reading its fields or its count would
  // touch freed memory.
  ASSERT_TRUE(mrl_stat_retain(stat));  // the test's own
  mrl_strm_spec_t* spec = mrl_strm_spec_create(nullptr);  // the call takes this reference
  ASSERT_NE(spec, nullptr);
  ASSERT_TRUE(mrl_strm_spec_retain(spec));  // the test's own
  const mrl_stat_time_t man_init = stat->timestamps[MRL_STAT_CALL_EVT_DID_MAN_INIT];
  EXPECT_EQ(man_init.sec + man_init.msec, 0u) << "no engine start-up to report";
  // A media set with an event sink, held by the test beyond the call.
  mrl_config_t* mcfg = mrl_config_create("mm-config");
  ASSERT_NE(mcfg, nullptr);
  mrl_media_param_t mp{};
  mp.sess_name = "A";
  mp.kind = MRL_MEDIA_KIND_AUDIO;
  mp.config = mcfg;
  // An empty but non-null sink, so that finding evt_cb null at the end shows that the call
  // detached it.
  mp.evt_cb = [](mrl_media_evt_data_t*) {};
  mrl_media_t* media = nullptr;
  // A real rate controller and data transport, each also held by the test.
  cir_inst_t* engine = Engine();
  ASSERT_NE(engine, nullptr);
  const mrl_mxtp_trans_cb_t trans_cb{};
  const mrl_mxtp_trans_data_svc_cb_t data_cb{};
  mrl_mxtp_trans_t* trans =
      mrl_mxtp_trans_create("DATA", nullptr, _mrl_call_get_wq(call_), engine, 1, 0, &trans_cb, &data_cb, nullptr);
  mrl_rate_control_t* rctrl =
      mrl_rate_control_create("mrl-rctrl", nullptr, _mrl_call_get_wq(call_), engine, 0x11, 0x22, mcfg, 1, 3);
  ASSERT_TRUE(trans && rctrl);
  // After this and the next line the transport and the rate controller have two references each:
  // the creator's, which adopt() hands to the call below, and the test's. The counts checked
  // later, 2 after RELEASED and 1 after the call is gone, follow from that.
  ASSERT_TRUE(mrl_mxtp_trans_retain(trans));
  ASSERT_TRUE(osm_obj_retain(rctrl, "test", __FILE__, __LINE__));
  OnCallQueue([&] {
    ASSERT_TRUE(mrl_media_arr_add_new(_mrl_call_get_media_arr(call_), nullptr, _mrl_call_get_wq(call_), &mp));
    media = mrl_media_arr_find(_mrl_call_get_media_arr(call_), MRL_MEDIA_KIND_AUDIO, 0);
    ASSERT_TRUE(mrl_media_retain(media));
    conf = mrl_conf_create(nullptr, call_, "room", nullptr);
    ASSERT_NE(conf, nullptr);
    ASSERT_TRUE(mrl_conf_retain(conf));  // the test's own
    // adopt() takes over the creator's reference and adds none, so the test must not release that
    // one itself. The conference was retained once more above and is released separately at the
    // end.
    call_->conf.adopt(conf);
    call_->mxtp_trans.adopt(trans);  // the call takes the creators' references
    call_->rctrl.adopt(rctrl);
    call_->strm_spec.adopt(spec);
    // Seven different values, 10 to 16, so that two counters swapped on the way to the statistics
    // would show up.
    for (int i = 0; i < 7; ++i) call_->pkt_cnt[i] = 10 + i;
    _mrl_call_set_rel_info(call_, QUARN_REL_CODE_SESSION_FAIL, "responder", nullptr, nullptr);
  });
  Change(MRL_CALL_STATE_RELEASED);
  Drain();
  EXPECT_EQ(stat->rel_code, QUARN_REL_CODE_SESSION_FAIL);
  EXPECT_STREQ(stat->releaser, "responder");
  // Walks the seven counters as one run that starts at rx_media_pkts. The loop therefore depends
  // on their being adjacent int64_t fields in the same order as the call's pkt_cnt; a field
  // inserted among them changes what it compares.
  const int64_t* got = &stat->counters.rx_media_pkts;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], 10 + i) << "counter " << i << " in the call's order";
  EXPECT_EQ(_mrl_call_get_conf(call_), nullptr);
  Drain();  // the conference's release-event task
  EXPECT_EQ(osm_obj_get_refcnt(conf), 1) << "the call and the conference's own subscriptions let it go with RELEASED";
  mrl_conf_release(conf);
  // RELEASED lets go of the conference but not of the transport and the rate controller: the
  // call's reference and the test's make 2. They fall to 1 once the call object itself is
  // destroyed.
  EXPECT_EQ(osm_obj_get_refcnt(trans), 2) << "the rest stays until the call goes";
  EXPECT_EQ(osm_obj_get_refcnt(rctrl), 2);

  osm_obj_release(call_, "test", __FILE__, __LINE__);
  call_ = nullptr;
  // A failed ASSERT inside the queue lambda leaves only that lambda, not the test, so the pointer
  // is checked here before it is read.
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->evt_cb, nullptr) << "media sets are detached before they go";
  EXPECT_EQ(osm_obj_get_refcnt(media), 1) << "the call dropped its media sets";
  mrl_media_release(media);
  mrl_config_release(mcfg);
  EXPECT_EQ(osm_obj_get_refcnt(stat), 1) << "the call dropped its statistics";
  mrl_stat_release(stat);
  EXPECT_EQ(osm_obj_get_refcnt(trans), 1) << "the call dropped its data transport";
  EXPECT_EQ(osm_obj_get_refcnt(rctrl), 1) << "the call dropped its rate controller";
  mrl_mxtp_trans_release(trans);
  mrl_rate_control_release(rctrl);
  EXPECT_EQ(osm_obj_get_refcnt(spec), 1) << "the call dropped its stream spec";
  mrl_strm_spec_release(spec);
}

TEST_F(CallTest, ConferenceSourceIdAndDebugMonitorGetters) {
  EXPECT_EQ(_mrl_call_get_conf_members(nullptr), nullptr);
  EXPECT_EQ(_mrl_call_get_conf_members(call_), nullptr) << "no conference";
  OnCallQueue([&] { call_->conf.adopt(mrl_conf_create(nullptr, call_, "room", nullptr)); });
  ASSERT_NE(_mrl_call_get_conf(call_), nullptr);
  // The getter gives the conference's own member array and not a copy, so the two pointers must be
  // equal.
  EXPECT_EQ(_mrl_call_get_conf_members(call_), mrl_conf_get_members(_mrl_call_get_conf(call_)));
  EXPECT_EQ(osm_array_get_count(_mrl_call_get_conf_members(call_)), 0u) << "no participants update yet";
  for (int32_t media : {MRL_MEDIA_AUDIO, MRL_MEDIA_VIDEO, MRL_MEDIA_DATA}) {
    EXPECT_EQ(_mrl_call_get_negoed_rx_srcid(nullptr, media), 0u);
    EXPECT_EQ(_mrl_call_get_negoed_rx_srcid(call_, media), 0u) << "nothing negotiated yet";
  }

  mrl_call_dbg_mon_info_t info;
  // Fills the block with a pattern, so that bytes left alone can be told from bytes written: with
  // a null call 0x5a must still be there, and with a real call the whole block must turn to zero.
  memset(&info, 0x5a, sizeof(info));
  mrl_call_get_dbg_mon_info(nullptr, &info);
  EXPECT_EQ(info.net_type[0], 0x5a) << "no call writes nothing";
  mrl_call_get_dbg_mon_info(call_, nullptr);
  mrl_call_get_dbg_mon_info(call_, &info);
  const mrl_call_dbg_mon_info_t zero{};
  EXPECT_EQ(memcmp(&info, &zero, sizeof(info)), 0) << "the block starts zeroed";
  // Written on the call's queue, like other changes of the call. The getter copies the block out,
  // so the new text shows only after info has been fetched again.
  OnCallQueue([&] { snprintf(call_->dbg_mon.rctrl, sizeof(call_->dbg_mon.rctrl), "ccfs:640kbps"); });
  mrl_call_get_dbg_mon_info(call_, &info);
  EXPECT_STREQ(info.rctrl, "ccfs:640kbps");

  EXPECT_FALSE(mrl_call_is_dbg_mon_enabled(nullptr));
  EXPECT_FALSE(mrl_call_is_dbg_mon_enabled(call_)) << "no configuration before set-up";
  OnCallQueue([&] { call_->config.adopt(mrl_config_create("mrc-config")); });
  EXPECT_FALSE(mrl_call_is_dbg_mon_enabled(call_)) << "DBG_MON_INTV_MS defaults to 0";
  Change(MRL_CALL_STATE_RELEASED);  // lets the conference go
}

TEST_F(CallTest, ChannelMediaUpdateDeliversAtMost100) {
  LogCapture cap(4);
  static mrl_call_chan_media_update_t seen;
  static int calls;
  seen = {};
  calls = 0;
  osm_array_t* updates = osm_array_create(nullptr);
  for (int i = 0; i < 120; ++i) {
    char uid[16];
    snprintf(uid, sizeof(uid), "m%d", i);
    // Even entries have no service id and odd ones have "svc", so the first two entries cover both
    // cases: updates[0] must show a null svc_id and updates[1] the text.
    mrl_peer_id_t* peer = mrl_peer_id_create_with_str(uid, i % 2 ? "svc" : nullptr);
    // The second argument is the media the member had before and the third what it has now; the
    // checks on prev_media and media below read them back in that order.
    mrl_conf_member_media_t* m = mrl_conf_member_media_create(peer, MRL_MEDIA_AUDIO, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO);
    osm_array_obj_add(updates, m);
    mrl_conf_member_media_release(m);
    mrl_peer_id_release(peer);
  }
  mrl_call_chan_media_update_fn cb = [](mrl_call_t*, const mrl_call_chan_media_update_t* u, void*) {
    ++calls;
    seen.count = u->count;
    // The texts are valid only during the callback: keep what is checked.
    seen.updates[0] = u->updates[0];
    seen.updates[1] = u->updates[1];
    // Each text is compared while it is valid and then replaced by a literal, which lives as long
    // as the program. The checks after the drain therefore never follow a pointer into the record,
    // and a mismatch shows up as "?".
    seen.updates[0].userid = strcmp(u->updates[0].userid, "m0") == 0 ? "m0" : "?";
    seen.updates[1].svc_id = u->updates[1].svc_id && strcmp(u->updates[1].svc_id, "svc") == 0 ? "svc" : "?";
    seen.chan = strcmp(u->chan, "grp-7") == 0 ? "grp-7" : "?";
  };
  _mrl_call_event_release_chan_media_update(call_, "grp-7", updates, cb, &user_data_);
  _mrl_call_event_release_chan_media_update(call_, "grp-7", updates, nullptr, nullptr);  // nothing posted
  osm_array_release(updates);
  Drain();
  // Two updates were requested and one call arrives, since the one without a callback has nobody
  // to tell.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.count, 100u);
  EXPECT_STREQ(seen.chan, "grp-7");
  EXPECT_STREQ(seen.updates[0].userid, "m0");
  EXPECT_EQ(seen.updates[0].svc_id, nullptr);
  EXPECT_STREQ(seen.updates[1].svc_id, "svc");
  EXPECT_EQ(seen.updates[0].prev_media, static_cast<uint32_t>(MRL_MEDIA_AUDIO));
  EXPECT_EQ(seen.updates[0].media, static_cast<uint32_t>(MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO));
  EXPECT_TRUE(cap.HasPart("chan:grp-7  updates-count:100) ----"));
}

TEST_F(CallTest, StreamRequestAndMediaControlResults) {
  LogCapture cap(4);
  static std::vector<std::string> seen;
  seen.clear();
  osm_array_t* items = osm_array_create(nullptr);
  mrl_call_vid_strm_req_t* req = mrl_call_vid_strm_req_create(nullptr, "ann", nullptr, nullptr, MRL_VIDEO_RES_HD_FHD);
  mrl_call_vid_strm_req_array_add(items, req);
  mrl_call_vid_strm_req_release(req);
  mrl_call_strm_req_result_fn on_streams = [](mrl_call_t*, int32_t result, osm_array_t* a, const char* desc, void* ud) {
    // Puts the result, the item count, the description and the user data into one line, so that a
    // single comparison at the end covers both content and order. A missing description shows as
    // "-".
    seen.push_back("streams " + std::to_string(result) + " " + std::to_string(osm_array_get_count(a)) + " " +
                   (desc ? desc : "-") + " " + std::to_string(*static_cast<int*>(ud)));
  };
  mrl_call_single_vid_req_result_fn on_single = [](mrl_call_t*, int32_t result, uint32_t got, uint32_t asked,
                                                   const char* desc, void*) {
    seen.push_back("single " + std::to_string(result) + " " + std::to_string(got) + "/" + std::to_string(asked) +
                   " " + (desc ? desc : "-"));
  };
  mrl_call_media_ctrl_fn on_media = [](mrl_call_t* call, int32_t result, void* ud) {
    seen.push_back("media " + std::to_string(result) + " " + std::to_string(*static_cast<int*>(ud)) +
                   (call ? "" : " no-call"));
  };
  // Passed by address and read in the callbacks, so it has to outlive them; the drain before the
  // comparison sees to that.
  int ud = 9;
  _mrl_call_release_request_participants_streams_result(call_, MRL_RESULT_NOK, "not-conf-call", items, on_streams, &ud);
  osm_array_release(items);  // the pack keeps the items until the callback ran
  // No items and no description: the callback still comes, with a count of 0 and "-". The next
  // call differs only in its null callback and must add no line.
  _mrl_call_release_request_participants_streams_result(call_, MRL_RESULT_OK, nullptr, nullptr, on_streams, &ud);
  _mrl_call_release_request_participants_streams_result(call_, MRL_RESULT_OK, nullptr, nullptr, nullptr, &ud);
  _mrl_call_release_request_single_vid_stream_result(call_, MRL_RESULT_OK, MRL_VIDEO_RES_VGA, MRL_VIDEO_RES_HD_FHD, "sent",
                                                     on_single, nullptr);
  mrc_media_ctrl_result_t* with_cb = mrc_priv_create_media_ctrl_result(on_media, &ud);
  // A result holder without a callback can be fired like any other and reports nothing, so the
  // caller needs no special case.
  mrc_media_ctrl_result_t* without = mrc_priv_create_media_ctrl_result(nullptr, nullptr);
  ASSERT_NE(with_cb, nullptr);
  EXPECT_EQ(with_cb->req_code, -1);
  mrc_priv_fire_media_ctrl_result(call_, with_cb, MRL_RESULT_NOK);
  mrc_priv_fire_media_ctrl_result(call_, without, MRL_RESULT_OK);
  osm_obj_release(with_cb, "test", __FILE__, __LINE__);  // the pack holds it
  osm_obj_release(without, "test", __FILE__, __LINE__);
  Drain();
  // Six results were fired and four lines are expected: the stream result and the media-control
  // result without a callback leave none. The rest keep their firing order.
  EXPECT_EQ(seen, (std::vector<std::string>{"streams 1 1 not-conf-call 9", "streams 0 0 - 9",
                                            "single 0 " + std::to_string(MRL_VIDEO_RES_VGA) + "/" +
                                                std::to_string(MRL_VIDEO_RES_HD_FHD) + " sent",
                                            "media 1 9"}));
  EXPECT_TRUE(cap.HasPart("result:NOK  desc:not-conf-call) ----"));
  EXPECT_TRUE(cap.HasPart("- CB-STREAM_REQ_RESULT ---------------------------"));
  EXPECT_TRUE(cap.HasPart("- CB-SINGLE-VID-REQ-RESULT (Call:"));
}

TEST_F(CallTest, DataSessionEventsByKind) {
  LogCapture cap(4);
  static std::vector<std::string> seen;
  seen.clear();
  _mrl_call_get_call_param(call_)->data.cb_event = [](mrl_call_t*, mrl_call_data_evt_t* e, void* ud) {
    std::string s = std::to_string(e->evt) + ":" + std::to_string(*static_cast<int*>(ud)) + ":";
    // The event kind selects the member of the union that is valid, so each branch reads its own.
    // Anything that is not INCOMING or STATUS_CHANGED is read as an exception.
    switch (e->evt) {
      case MRL_DATA_SESS_EVT_INCOMING:
        s += std::string(e->u.incoming.svc_id) + "/" + std::to_string(e->u.incoming.stream_id) + "/" +
             std::to_string(e->u.incoming.type);
        break;
      case MRL_DATA_SESS_EVT_STATUS_CHANGED:
        s += std::to_string(e->u.status_changed.status) + "/" + std::to_string(e->u.status_changed.reason) +
             (e->u.status_changed.sess ? "/s" : "/-");
        break;
      default:
        s += std::to_string(e->u.exception.exception) + "/" + (e->u.exception.on ? "on" : "off");
    }
    seen.push_back(s);
  };
  int ud = 4;
  _mrl_call_get_call_param(call_)->data.cb_user_data = &ud;
  // Real sending sessions of a data transport (never opened) ride on the
  // packs; each counts its end with its finaliser.
  cir_inst_t* engine = Engine();
  ASSERT_NE(engine, nullptr);
  const mrl_mxtp_trans_cb_t trans_cb{};
  const mrl_mxtp_trans_data_svc_cb_t data_cb{};
  mrl_mxtp_trans_t* trans =
      mrl_mxtp_trans_create("DATA", nullptr, _mrl_call_get_wq(call_), engine, 1, 0, &trans_cb, &data_cb, nullptr);
  ASSERT_NE(trans, nullptr);
  // Sessions are made on an opened transport: one over a media channel on loopback.
  MrlMchanLoop loop;
  ASSERT_TRUE(loop.ok());
  mrl_config_t* dcfg = mrl_config_create("call-data-evt");
  hld_entity_t* entity = hld_entity_create(nullptr, "e");
  entity->role = 1;
  const int di = hld_entity_add_named_session(entity, "D", 3);
  hld_entity_sess_add_pmap(entity, di, "data");
  hld_entity_set_rtp(entity, di, 101, 0xA1A1, 0xB1B1);
  hld_entity_sess_set_directional_br(entity, di, 1, 20000);
  bool opened = false;
  OnCallQueue([&] { opened = mrl_mxtp_trans_open(trans, loop.mchan(), entity, dcfg); });
  ASSERT_TRUE(opened);
  // Opening finishes in the background, so the status is polled every millisecond for about five
  // seconds at most, and the ASSERT below turns a timeout into a failure.
  for (int i = 0; i < 5000 && mrl_mxtp_trans_get_status(trans) != MRL_MXTP_TRANS_OPENED; ++i) usleep(1000);
  ASSERT_EQ(mrl_mxtp_trans_get_status(trans), static_cast<uint32_t>(MRL_MXTP_TRANS_OPENED));
  // Counts of sessions created and finalised. They are atomic because a session may end on a
  // queue's thread while the test runs on its own; made also serves to give each session a
  // different stream id.
  std::atomic<int32_t> made{0}, gone{0};
  auto new_sess = [&]() -> mrl_data_sess_t* {
    mrl_data_sess_param_t p{};
    p.wq = _mrl_call_get_wq(call_);
    p.cb_wq = _mrl_call_get_cbq(call_);
    p.svc_id = "app";
    p.stream_id = static_cast<uint32_t>(MRL_DATA_SESS_STREAM_ID_MIN + made.load());
    p.on_status = [](const mrl_data_sess_status_evt_t*, void*) {};
    mrl_data_sess_t* s = nullptr;
    // Creation has to run on the call's queue, and the sync call makes it safe to write s from
    // there, as the lambda has finished before s is read.
    OnCallQueue([&] { s = _mrl_data_sess_tx_create(mrl_mxtp_trans_get_cir_mxtp_trans(trans), &p); });
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    ++made;
    mrl_data_sess_set_finalizer(s, [](void* u) { ++*static_cast<std::atomic<int32_t>*>(u); }, &gone);
    return s;
  };

  // Packs as the data-transport and data-session handlers build them.
  auto post = [&](int32_t kind, bool with_sess, auto fill) {
    // The reader takes the values back in the order they were put in, so the order and types here
    // are a contract: kind, line, call, session, then the fields of that kind. The call is
    // retained first because the pack carries a reference of its own until the event has run.
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "data-evt");
    osm_ova_put<int32_t>(ova, kind);
    osm_ova_put<int32_t>(ova, 321);
    ASSERT_TRUE(osm_obj_retain(call_, "test", __FILE__, __LINE__));
    osm_ova_put(ova, call_);
    osm_ova_put(ova, with_sess ? new_sess() : nullptr);
    fill(ova);
    osm_workqueue_async(_mrl_call_get_cbq(call_), mrc_priv_release_data_sess_event, ova);
  };
  post(MRL_DATA_SESS_EVT_INCOMING, false, [](osm_ova_t* ova) {
    osm_ostr_t* svc = osm_ostr_create_with_str(nullptr, "whiteboard");
    osm_ova_put_obj(ova, svc);
    osm_ostr_release(svc);
    osm_ova_put<uint32_t>(ova, 150);
    osm_ova_put<int32_t>(ova, 2);
  });
  // Status 1 with no reason in the pack. The expected "1:4:1/0/s" shows that the callback gets 0
  // as the reason in that case.
  post(MRL_DATA_SESS_EVT_STATUS_CHANGED, true, [](osm_ova_t* ova) { osm_ova_put<int32_t>(ova, 1); });
  post(MRL_DATA_SESS_EVT_STATUS_CHANGED, true, [](osm_ova_t* ova) {
    osm_ova_put<int32_t>(ova, MRL_DATA_SESS_STATUS_CLOSING);
    osm_ova_put<int32_t>(ova, 2);  // the close reason comes only with CLOSING
  });
  post(MRL_DATA_SESS_EVT_EXCEPTION, true, [](osm_ova_t* ova) {
    osm_ova_put<int32_t>(ova, 1);
    // The flag goes in as a single byte, unlike the int32_t before it. The width has to match what
    // the handler takes out.
    osm_ova_put<uint8_t>(ova, 1);
  });
  Drain();
  // Each line is the kind, the user data 4 and the details: "0:4:whiteboard/150/2" is an incoming
  // session with stream id 150 and type 2, and "1:4:3/2/s" a CLOSING status with reason 2 and a
  // session attached.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:4:whiteboard/150/2", "1:4:1/0/s", "1:4:3/2/s", "2:4:1/on"}));
  EXPECT_EQ(made.load(), 3);
  EXPECT_EQ(gone.load(), made.load()) << "each event dropped its session";
  EXPECT_TRUE(cap.Has("mCALL", "- CB-EVT Mrl Data Async Event (INCOMING ln:321) ----"));
  EXPECT_TRUE(cap.Has("mCALL", "- CB-EVT Mrl Data Async Event (EXCEPTION ln:321) ----"));
  // Close, wait, then release, with close and release on the call's queue. This comes before the
  // end of the test, where loop is destroyed together with the media channel that the transport
  // runs on.
  OnCallQueue([&] { mrl_mxtp_trans_close(trans); });
  for (int i = 0; i < 3000 && mrl_mxtp_trans_get_status(trans) == MRL_MXTP_TRANS_OPENED; ++i) usleep(1000);
  OnCallQueue([&] { mrl_mxtp_trans_release(trans); });
  Drain();
  hld_entity_release(entity);
  mrl_config_release(dcfg);
}

TEST_F(CallTest, ChannelSubscriptionTasks) {
  static std::vector<std::pair<int32_t, int32_t>> done;  // result, reason
  done.clear();
  mrl_call_subscribe_fn on_done = [](mrl_call_t*, int32_t result, int32_t reason, void*) {
    done.emplace_back(result, reason);
  };
  auto subscribe = [&](const char* chan) {
    mrl_call_chan_subs_param_t param{};
    snprintf(param.chan_name, sizeof(param.chan_name), "%s", chan);
    param.noti_type = MRL_CALL_CHAN_PARTICIPANT_NOTI_PUBLIC;
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "chan-subscribe");
    // The task gets its own reference to the call through the pack, so the call cannot vanish
    // while the task is queued.
    ASSERT_TRUE(osm_obj_retain(call_, "test", __FILE__, __LINE__));
    osm_ova_put(ova, call_);
    // The parameters are copied into the pack by value, so the local may go out of scope before
    // the task runs.
    osm_ova_put_bytes(ova, &param, sizeof(param));
    osm_ova_put(ova, on_done);
    osm_ova_put<void*>(ova, nullptr);
    osm_workqueue_async(_mrl_call_get_wq(call_), mrc_priv_task_subscribe_channel, ova);
  };
  auto unsubscribe = [&](const char* chan) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "chan-unsubscribe");
    ASSERT_TRUE(osm_obj_retain(call_, "test", __FILE__, __LINE__));
    osm_ova_put(ova, call_);
    osm_ostr_t* name = osm_ostr_create_with_str(nullptr, chan);
    osm_ova_put_obj(ova, name);
    osm_ostr_release(name);
    osm_ova_put(ova, on_done);
    osm_ova_put<void*>(ova, nullptr);
    osm_workqueue_async(_mrl_call_get_wq(call_), mrc_priv_task_unsubscribe_channel, ova);
  };
  // Waits for the tasks and their callbacks, compares the results in order and clears them, so
  // each step below sees only its own. The text names the step that failed.
  auto expect_done = [&](std::vector<std::pair<int32_t, int32_t>> want, const char* what) {
    Drain();
    EXPECT_EQ(done, want) << what;
    done.clear();
  };
  const auto nok = [](int32_t reason) { return std::pair<int32_t, int32_t>{MRL_RESULT_NOK, reason}; };

  {
    LogCapture cap(4);
    subscribe("grp-a");
    unsubscribe("grp-a");
    expect_done({nok(QUARN_REL_CODE_USR_INTERNAL_ERR), nok(QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN)},
                "a 1:1 call has no channels");
    EXPECT_TRUE(cap.HasPart("not channel supported call"));
  }
  mrl_user_proxy_t* proxy = mrl_user_proxy_create("127.0.0.1", 7000, 7001);
  mrl_psess_param_t prm{};
  prm.label = "make_call";
  prm.wq = _mrl_call_get_wq(call_);
  prm.main_proxy = proxy;
  // Made now but given to the call only later. The middle step thus has channel support and a
  // conference but no active session, and reaches the check for an invalid state instead of the
  // first one.
  mrl_psess_t* psess = mrl_psess_create(&prm);
  mrl_user_proxy_release(proxy);
  OnCallQueue([&] {
    call_->chan_supported = 1;
    call_->conf.adopt(mrl_conf_create(nullptr, call_, "room", nullptr));
  });
  {
    LogCapture cap(4);
    subscribe("grp-a");
    unsubscribe("grp-a");
    expect_done({nok(QUARN_REL_CODE_USR_INTERNAL_ERR), nok(QUARN_REL_CODE_USR_INTERNAL_ERR)},
                "no participant client or active session yet");
    EXPECT_TRUE(cap.HasPart("cannot subscribe to the channel (grp-a)  invalid state. conf="));
  }
  // A participant client and an active session for the call's checks. The
  // client was never made: zeroed, its reference count of 0 refuses the
  // send's retain, so the send reads no more than its header fields and never
  // reaches the session, which is not used beyond the check.
  qrn_umbel_t fake_umbel{};
  int fake_sess = 0;
  OnCallQueue([&] {
    call_->umbel.adopt(&fake_umbel);
    call_->psess.adopt(psess);
    _mrl_psess_set_active(psess, reinterpret_cast<qrn_sess_t*>(&fake_sess));
  });
  // The conference itself has no participant-protocol client to send with:
  // it refuses, and the call completes at once with the conference's reason.
  {
    LogCapture cap(4);
    subscribe("grp-b");
    unsubscribe("grp-b");
    // The two reasons differ: the subscription fails for lack of a client to send with, while
    // leaving "grp-b" fails because the refused subscription never put the call in that channel.
    expect_done({nok(QUARN_REL_CODE_USR_INTERNAL_ERR), nok(QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN)},
                "refusals complete at once with the conference's reason");
    EXPECT_TRUE(cap.HasPart("has failed to subscribe to the channel (grp-b)"));
    EXPECT_TRUE(cap.HasPart("has failed to unsubscribe to the channel (grp-b)"));
  }
  // detach() gives up the pointer without releasing it. It must come before the call is released,
  // and before this function returns, because fake_umbel lies on the stack and was never a counted
  // object.
  OnCallQueue([&] { call_->umbel.detach(); });  // not ours to release
  Change(MRL_CALL_STATE_RELEASED);  // lets the conference go
}

}  // namespace

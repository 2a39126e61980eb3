// The call stream base driven through a small test kind over the media
// engine's stream factory double: states and controls, completions on the
// callback queue, subscriptions' references, packet paths and counters, the
// per-stream SRTP key (checked against the openssl command line), the
// no-source check on the dispatch layer's manual clock, channel tasks and
// media-log folders.
#include "callengine/stream/mrl_stream.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

// A flat copy of one stream event, kept after the callback has returned. ctrl and reason are set
// only for MCMMD requests, userid only for state updates that carry one, and paused only for pause
// changes; otherwise they stay 0 or empty.
struct Evt {
  uint32_t evt;
  uint32_t state;
  uint32_t ctrl;
  uint32_t reason;
  std::string userid;
  uint8_t paused;
  // Time on the dispatch layer's clock, not the system clock, so under the manual clock it moves
  // only when a test advances it. The no-source tests subtract two such readings.
  int64_t at_ns;
};

// Make passes the fixture's Recorder as user_data, so events of every stream in one test land in
// one list in arrival order. The mutex is needed because streams report from queue threads while
// the test thread reads.
struct Recorder {
  std::mutex mu;
  std::vector<Evt> evts;
  static void On(mrl_stream_evt_t* e) {
    auto* r = static_cast<Recorder*>(e->user_data);
    Evt x{e->evt, e->state, 0, 0, "", 0, static_cast<int64_t>(kdispatch_now_ns())};
    if (e->evt == MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG) {
      x.ctrl = e->data.mcmmd.ctrl;
      x.reason = e->data.mcmmd.reason;
    } else if (e->evt == MRL_STREAM_EVT_STATE_UPDATE && e->data.state_update.userid) {
      // Copied into a std::string, so the recorded event does not depend on how long the engine
      // keeps its user id buffer.
      x.userid = e->data.state_update.userid;
    } else if (e->evt == MRL_STREAM_EVT_PAUSE_STATE_CHANGED) {
      x.paused = e->data.paused;
    }
    std::lock_guard<std::mutex> g(r->mu);
    r->evts.push_back(x);
  }
  // Returns copies made under the lock, so a test can walk the result while further events arrive.
  // Arrival order is kept, which the no-source tests need when they read e[0] as the earlier
  // report.
  std::vector<Evt> Of(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Evt> out;
    for (const auto& e : evts)
      if (e.evt == id) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    evts.clear();
  }
};

// Completions: result and whether they ran on the engine's callback queue.
struct Completions {
  std::mutex mu;
  std::vector<int32_t> results;
  // Sticky: one completion on another queue sets it, and later ones on the right queue do not
  // clear it.
  bool off_cbq = false;
  static void On(int32_t result, void* ud) {
    auto* c = static_cast<Completions*>(ud);
    std::lock_guard<std::mutex> g(c->mu);
    c->results.push_back(result);
    if (osm_workqueue_get_current() != mrl_man_get_cbq()) c->off_cbq = true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return results.size();
  }
  // -1 stands for no completion yet. It differs from the two results the tests expect, 0 for
  // success and 1 for failure, so a missing completion cannot pass for either.
  int32_t Last() {
    std::lock_guard<std::mutex> g(mu);
    return results.empty() ? -1 : results.back();
  }
};

// The test kind: opens its media-engine stream with the source id, counts
// its channel slots and answers them as told.
struct KindCalls {
  int change = 0;
  int tag = 0;
  bool tag_ok = true;
};
// Global because the kind's slots are plain functions. SetUp resets it, and the channel test
// resets it again before each case so that the counts belong to one case.
KindCalls g_kind;

// Only the source id goes into the source attributes, and the target attributes stay all zero. The
// result is that of the engine stream's open, which makes mrl_stream_open fail when the engine
// stream cannot be opened.
bool KindOpen(mrl_stream_t* s, const mrl_stream_open_param_t* p, const char*) {
  cir_media_attr_t a{};
  a.ssrc = p->srcid;
  cir_media_attr_t b{};
  return _mrl_stream_open_cir_strm(s, &a, &b);
}
// Reports success through the completion itself and leaves the stream's chan_name and chan_id
// alone. A test that needs the stream to be on a sub-group channel therefore has to set both by
// hand.
bool KindChange(mrl_stream_t*, uint32_t, osm_ostr_t*, mrl_stream_completion_cb cb, void* ud) {
  ++g_kind.change;
  mrl_stream_fire_completion(0, cb, ud);
  return true;
}
// Unlike the change slot, this one is given no completion: its answer is the return value, and the
// caller has to complete the task.
bool KindTag(mrl_stream_t*, uint32_t) {
  ++g_kind.tag;
  return g_kind.tag_ok;
}
// Makes an id from the name's length, so "grp-a" and "grp-b" both give 5. Names of equal length
// share an id, so tests can tell such channels apart by name only.
bool ChanIdQuery(mrl_stream_t*, const char* name, uint32_t* id, void*) {
  *id = static_cast<uint32_t>(strlen(name));
  return true;
}

// Slots not named here stay null. The table is handed over when a stream is created, and a test
// can later replace one slot on one stream through s->iface, as the failed-open test does.
mrl_stream_iface_t KindIface() {
  mrl_stream_iface_t i{};
  i.open = KindOpen;
  i.change_dst_chan = KindChange;
  i.tag_src_chan = KindTag;
  return i;
}

cir_inst_t* Engine() { return mrl_cir_double_engine(); }

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Engine());
    mrl_cir_double_reset();
    g_kind = KindCalls{};
    wq_ = osm_workqueue_create(nullptr, "mset-wq", 1);
    config_ = mrl_config_create("strm-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
  }
  // The order matters. Each stream is closed on its work queue, and its reference is given up only
  // once the engine stream is gone or the subscription has ended. The config and the work queue go
  // last, because the streams were created with both.
  void TearDown() override {
    for (mrl_stream_t* s : streams_) {
      Sync([&] { mrl_stream_close(s, 0); });
      EXPECT_TRUE(WaitFor([&] {
        bool done = false;
        // Read on the work queue, which changes these fields. The null test covers streams that
        // were made but never opened: they have no subscription to wait for.
        Sync([&] { done = s->cstrm == nullptr || !s->subscribed; });
        return done;
      }));
      mrl_stream_release(s);
    }
    // An empty task as a barrier: when it returns, the work queued before it has run, including
    // what the closes and releases above left behind.
    Sync([] {});
    EXPECT_TRUE(WaitFor([] { return mrl_cir_double_streams().empty(); }));
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
  }

  // Runs fn on the streams' work queue and returns when it is done. Only a pointer to fn is
  // passed, which is enough because the call blocks. The const_cast merely gets it through the
  // void pointer; the lambda casts it back to const.
  void Sync(const std::function<void()>& fn) {
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                       const_cast<std::function<void()>*>(&fn));
  }
  // The stream's subscription flag, read on its work queue (which changes it).
  bool Subscribed(mrl_stream_t* s) {
    bool on = false;
    Sync([&] { on = s->subscribed != 0; });
    return on;
  }
  // Lets the media-engine stream's events reach the stream.
  void Settle() {
    // One round asks each live engine stream for its status and then empties the work queue. It is
    // repeated because handling one event can lead to another: a close in STARTED, for example,
    // has to see STREAM_STOP before it can finish.
    for (int i = 0; i < 3; ++i) {
      for (cir_stream_t* c : mrl_cir_double_streams()) (void)cir_stream_get_status(c);
      Sync([] {});
    }
  }

  mrl_stream_t* Make(uint32_t kind, uint32_t dir, uint32_t svc = 0, uint32_t no_src_sec = 0,
                     const char* mldir = nullptr) {
    // Source "alice" and destination "bob" are what the tests look for in stream names and state
    // updates. No send callback is set, so a test that sends packets has to install its own.
    mrl_stream_param_t p{};
    p.cir = Engine();
    p.kind = kind;
    p.data_svc_type = svc;
    p.src_userid = "alice";
    p.dst_userid = "bob";
    p.dir = dir;
    p.no_src_timeout_sec = no_src_sec;
    p.config = config_;
    p.medialog_dir = mldir;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    p.evt_cb = Recorder::On;
    p.user_data = &rec_;
    const mrl_stream_iface_t iface = KindIface();
    mrl_stream_t* s = _mrl_stream_create_with_release_func(sizeof(mrl_stream_t), &p, 0, &iface, nullptr, nullptr);
    if (s) {
      // From here TearDown closes and releases the stream, so a test must not release it itself. A
      // failed creation is not recorded, and the caller gets null.
      streams_.push_back(s);
      // With direct_start set, a START control takes the stream straight to STARTED, without the
      // peer request and without a call to mrl_stream_start.
      if (kind == MRL_MEDIA_DATA) s->direct_start = 1;
    }
    return s;
  }
  bool Open(mrl_stream_t* s, uint32_t fec_pt = 0) {
    mrl_stream_open_param_t op{};
    // Source id 1234 is 0x04D2, the SSRC that RtpPacket writes into its last two header bytes, and
    // payload type 100 is the media type the packet tests use. Change them together.
    op.srcid = 1234;
    op.pt = 100;
    op.fec_pt = fec_pt;
    bool ok = false;
    Sync([&] { ok = mrl_stream_open(s, &op, false); });
    Settle();
    return ok;
  }
  void Ctrl(mrl_stream_t* s, uint32_t ctrl, uint32_t reason, Completions* c) {
    const mrl_stream_ctrl_param_t cp{ctrl, reason};
    // The count is taken before the control is sent, so one Completions can serve several controls
    // in a row. A failed ASSERT here leaves only this helper; the calling test goes on.
    const size_t before = c->Count();
    ASSERT_TRUE(mrl_stream_ctrl(s, &cp, Completions::On, c));
    ASSERT_TRUE(WaitFor([&] { return c->Count() > before; }));
    Settle();
  }
  // A stream through START control and mrl_stream_start to STARTED.
  mrl_stream_t* Started(uint32_t kind, uint32_t dir, uint32_t no_src_sec = 0, uint32_t fec_pt = 0) {
    // Audio and video need both steps: the START control leads to STARTING and the peer request,
    // and mrl_stream_start then starts the engine stream. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    mrl_stream_t* s = Make(kind, dir, 0, no_src_sec);
    EXPECT_TRUE(Open(s, fec_pt));
    // A local is enough here, because Ctrl waits for the completion that writes to it before
    // returning.
    Completions c;
    Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
    Sync([&] { mrl_stream_start(s); });
    Settle();
    EXPECT_EQ(MRL_STREAM_STATE_STARTED, s->state);
    return s;
  }
  // Needs a stream whose open got as far as creating the engine stream, since cstrm is passed on
  // unchecked.
  uint32_t CirStatus(mrl_stream_t* s) { return cir_stream_get_status(s->cstrm); }

  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  Recorder rec_;
  std::vector<mrl_stream_t*> streams_;
};

// ---- states and controls ------------------------------------------------------------

struct StateCase {
  // One row of the state table. Each run function makes its own stream through the fixture; the
  // stream argument is passed as null and must not be read.
  const char* name;
  std::function<void(StreamTest*, mrl_stream_t*)> run;
};

// The using-declarations make the fixture's protected members public. The case lambdas reach them
// through a StreamStates pointer, which protected access does not allow from the class GoogleTest
// derives for the test.
class StreamStates : public StreamTest {
 public:
  using StreamTest::CirStatus;
  using StreamTest::Ctrl;
  using StreamTest::Make;
  using StreamTest::Open;
  using StreamTest::rec_;
  using StreamTest::Settle;
  using StreamTest::Sync;
};

// The cases share one fixture, so streams from earlier rows stay open until TearDown, and only the
// recorder is cleared in between. A failed ASSERT leaves its own lambda, and the next case still
// runs.
TEST_F(StreamStates, EachCaseFromAFreshStream) {
  LogCapture cap(4);
  const std::vector<StateCase> cases = {
      {"START on audio enters STARTING, asks the peer, starts the engine only on mrl_stream_start",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
         ASSERT_TRUE(f->Open(s));
         Completions c;
         // The reason is passed through unchanged: the 7 given here has to come out in the request
         // to the peer.
         f->Ctrl(s, MRL_STREAM_CTRL_START, 7, &c);
         EXPECT_EQ(0, c.Last());
         EXPECT_EQ(MRL_STREAM_STATE_STARTING, s->state);
         auto m = f->rec_.Of(MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG);
         ASSERT_EQ(1u, m.size());
         EXPECT_EQ(MRL_STREAM_CTRL_START, m[0].ctrl);
         EXPECT_EQ(7u, m[0].reason);
         EXPECT_EQ(CIR_STREAM_STATUS_STOPPED, f->CirStatus(s));
         f->Sync([&] { EXPECT_TRUE(mrl_stream_start(s)); });
         f->Settle();
         EXPECT_EQ(MRL_STREAM_STATE_STARTED, s->state);
         EXPECT_EQ(CIR_STREAM_STATUS_STARTED, f->CirStatus(s));
       }},
      {"START on a video stream also waits for mrl_stream_start",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_VIDEO, MRL_DIR_RECV);
         ASSERT_TRUE(f->Open(s));
         Completions c;
         f->Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
         EXPECT_EQ(MRL_STREAM_STATE_STARTING, s->state);
         EXPECT_EQ(1u, f->rec_.Of(MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG).size());
         EXPECT_EQ(CIR_STREAM_STATUS_STOPPED, f->CirStatus(s));
       }},
      {"START on a presentation stream starts at once and sends nothing",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_DATA, MRL_DIR_SEND, MRL_DATA_SVC_TYPE_PRESENTATION);
         ASSERT_TRUE(f->Open(s));
         Completions c;
         f->Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
         EXPECT_EQ(0, c.Last());
         EXPECT_EQ(MRL_STREAM_STATE_STARTED, s->state);
         EXPECT_TRUE(f->rec_.Of(MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG).empty());
       }},
      {"START in STARTING, STARTED and STOPPING fails and sends nothing",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
         ASSERT_TRUE(f->Open(s));
         Completions c;
         f->Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
         f->rec_.Clear();
         f->Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);  // STARTING
         EXPECT_EQ(1, c.Last());
         f->Sync([&] { mrl_stream_start(s); });
         f->Settle();
         // Drops what was recorded so far, so the empty check at the end of the case speaks for
         // the START attempts made in STARTED and in STOPPING.
         f->rec_.Clear();
         f->Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);  // STARTED
         EXPECT_EQ(1, c.Last());
         f->Sync([&] {
           // The control task is queued ahead of the engine's STREAM_STOP,
           // so it runs while the stream is STOPPING.
           mrl_stream_ctrl_param_t cp{MRL_STREAM_CTRL_START, 0};
           mrl_stream_ctrl(s, &cp, Completions::On, &c);
           mrl_stream_stop(s, 0, true);
           EXPECT_EQ(MRL_STREAM_STATE_STOPPING, s->state);
         });
         // Four completions in all: the accepted START, the refusals in STARTING and STARTED, and
         // the one queued just above. Waiting for exactly the fourth makes Last() the STOPPING
         // result.
         ASSERT_TRUE(WaitFor([&] { return c.Count() == 4; }));
         EXPECT_EQ(1, c.Last());
         EXPECT_TRUE(f->rec_.Of(MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG).empty());
       }},
      {"a control outside 0-3 fails and asks the peer for nothing",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
         ASSERT_TRUE(f->Open(s));
         Completions c;
         f->Ctrl(s, 4, 0, &c);
         EXPECT_EQ(1, c.Last());
         EXPECT_TRUE(f->rec_.Of(MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG).empty());
       }},
      {"pause in OPEN is pended; mrl_stream_start clears it without an event",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
         ASSERT_TRUE(f->Open(s));
         // False means the pause was not applied to the engine at once. It is still remembered:
         // the paused flag reads 1 and one event goes out.
         f->Sync([&] { EXPECT_FALSE(mrl_stream_pause(s, 3, false)); });
         EXPECT_EQ(1, mrl_stream_get_paused(s));
         auto p = f->rec_.Of(MRL_STREAM_EVT_PAUSE_STATE_CHANGED);
         ASSERT_EQ(1u, p.size());
         EXPECT_EQ(1, p[0].paused);
         f->Sync([&] { EXPECT_TRUE(mrl_stream_start(s)); });
         f->Settle();
         EXPECT_EQ(0, mrl_stream_get_paused(s));
         // Still the one event from the pause itself. A listener that tracks pauses by events
         // alone is not told that the start cleared this one.
         EXPECT_EQ(1u, f->rec_.Of(MRL_STREAM_EVT_PAUSE_STATE_CHANGED).size());
         EXPECT_EQ(CIR_STREAM_STATUS_STARTED, f->CirStatus(s));
       }},
      {"a local pause before the engine started is applied at STREAM_START and asks the peer",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
         ASSERT_TRUE(f->Open(s));
         Completions c;
         f->Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
         f->Sync([&] {
           EXPECT_TRUE(mrl_stream_start(s));
           // Still STARTING here: STREAM_START is queued behind this task.
           EXPECT_FALSE(mrl_stream_pause(s, 9, true));
           EXPECT_EQ(1, mrl_stream_get_local_paused(s));
         });
         // STREAM_START may run as soon as the task above returns, so the
         // request is looked for among every event of the case.
         f->Settle();
         EXPECT_EQ(MRL_STREAM_STATE_STARTED, s->state);
         EXPECT_EQ(CIR_STREAM_STATUS_PAUSED, f->CirStatus(s));
         // The START control sent its own request to the peer earlier in this case, so the PAUSE
         // requests have to be picked out by their control value.
         std::vector<Evt> m;
         for (const auto& e : f->rec_.Of(MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG))
           if (e.ctrl == MRL_STREAM_CTRL_PAUSE) m.push_back(e);
         ASSERT_EQ(1u, m.size());
         EXPECT_EQ(9u, m[0].reason);
       }},
      {"close in STARTED reaches CLOSE only after STREAM_STOP",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         mrl_stream_t* s = f->Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
         ASSERT_TRUE(f->Open(s));
         Completions c;
         f->Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
         f->Sync([&] { mrl_stream_start(s); });
         f->Settle();
         f->Sync([&] {
           // Close returns true while the stream is only STOPPING, so a true result does not mean
           // that CLOSE has been reached.
           EXPECT_TRUE(mrl_stream_close(s, 1));
           EXPECT_EQ(MRL_STREAM_STATE_STOPPING, s->state);
         });
         f->Settle();
         EXPECT_EQ(MRL_STREAM_STATE_CLOSE, s->state);
       }},
      {"STOPPING names the peer after a remote stop and the local user after a local one",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         // Only the last argument of mrl_stream_stop differs between the rounds: false has to name
         // "bob", the destination, and true "alice", the source. The stream goes from OPEN
         // straight to mrl_stream_start, so no START control is involved.
         for (bool local : {false, true}) {
           mrl_stream_t* s = f->Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
           ASSERT_TRUE(f->Open(s));
           f->Sync([&] { mrl_stream_start(s); });
           f->Settle();
           f->rec_.Clear();
           f->Sync([&] { mrl_stream_stop(s, 5, local); });
           f->Settle();
           std::vector<Evt> st;
           for (const auto& e : f->rec_.Of(MRL_STREAM_EVT_STATE_UPDATE))
             if (e.state == MRL_STREAM_STATE_STOPPING) st.push_back(e);
           ASSERT_EQ(1u, st.size());
           EXPECT_EQ(local ? "alice" : "bob", st[0].userid);
         }
       }},
      {"kind 5 fails to open",
       [](StreamTest* t, mrl_stream_t*) {
         auto* f = static_cast<StreamStates*>(t);
         LogCapture cap(4);
         mrl_stream_t* s = f->Make(5, MRL_DIR_SEND);
         EXPECT_FALSE(f->Open(s));
         EXPECT_EQ(MRL_STREAM_STATE_CLOSE, s->state);
         EXPECT_TRUE(cap.HasPart("cannot convert cir values"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_.Clear();
    c.run(this, nullptr);
  }
}

TEST_F(StreamTest, CompletionsRunOnTheCallbackQueue) {
  mrl_stream_t* s = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
  ASSERT_TRUE(Open(s));
  Completions c;
  Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
  // Refused, because the stream is already STARTING. It is here so that a failure completion is
  // checked for its queue as well as the successful one.
  Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
  Ctrl(s, MRL_STREAM_CTRL_PAUSE, 0, &c);
  EXPECT_EQ(3u, c.Count());
  EXPECT_FALSE(c.off_cbq);
}

TEST_F(StreamTest, EngineSubscriptionGivesItsReferenceBack) {
  mrl_stream_t* s = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
  // Taken after creation and before the open, so the difference seen later is what the open and
  // the engine subscription hold.
  const int32_t before = osm_obj_get_refcnt(s);
  ASSERT_TRUE(Open(s));
  EXPECT_GT(osm_obj_get_refcnt(s), before);
  Sync([&] { mrl_stream_close(s, 0); });
  // The subscription ends some time after close returns, once the engine's events have been
  // handled, so the flag is polled and each try pushes the events along.
  ASSERT_TRUE(WaitFor([&] {
    Settle();
    return !Subscribed(s);
  }));
  EXPECT_EQ(before, osm_obj_get_refcnt(s));
}

// A kind whose open fails after its media-engine stream opened: the engine
// stream is closed again and the stream keeps no reference of its own.
bool KindOpenThenFail(mrl_stream_t* s, const mrl_stream_open_param_t* p, const char* dir) {
  // The engine stream really opens before the failure is reported, so the stream base has both a
  // subscription and an open engine stream to undo.
  EXPECT_TRUE(KindOpen(s, p, dir));
  return false;
}

TEST_F(StreamTest, FailedKindOpenGivesReferencesBack) {
  mrl_stream_t* s = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
  const int32_t before = osm_obj_get_refcnt(s);
  s->iface.open = KindOpenThenFail;
  EXPECT_FALSE(Open(s));
  ASSERT_TRUE(WaitFor([&] {
    Settle();
    return !Subscribed(s);
  }));
  EXPECT_EQ(before, osm_obj_get_refcnt(s));
  // The engine stream object is still attached after the failed open, but it has been closed,
  // which shows as IDLE.
  EXPECT_EQ(CIR_STREAM_STATUS_IDLE, CirStatus(s));
}

TEST_F(StreamTest, AudioSendStreamCreatePack) {
  mrl_stream_t* s = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
  ASSERT_TRUE(Open(s));
  const MrlCirStreamInfo info = mrl_cir_double_info(s->cstrm);
  // The name is built from direction, kind and the far user. A send stream is T- with the
  // destination, a receive stream R- with the source, hence "R-VID:alice" for the video stream
  // below.
  EXPECT_EQ("T-AUD:bob", info.name);
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_TYPE_NORMAL_AUDIO), info.type);
  EXPECT_TRUE(info.with_queue_options);
  ASSERT_EQ(2u, info.crte_slots.size());
  EXPECT_EQ(0u, info.crte_slots[0]);  // noise suppressor forced off without the Windows switch
  // The expected value follows what the manager reports for this build or machine, so the test
  // holds with and without AEC3 support.
  EXPECT_EQ(_mrl_man_get_support_aec3() ? 1u : 0u, info.crte_slots[1]);
  mrl_stream_t* v = Make(MRL_MEDIA_VIDEO, MRL_DIR_RECV);
  ASSERT_TRUE(Open(v));
  const MrlCirStreamInfo vi = mrl_cir_double_info(v->cstrm);
  EXPECT_EQ("R-VID:alice", vi.name);
  EXPECT_FALSE(vi.with_queue_options);
}

// ---- packet paths ----------------------------------------------------------------------

std::vector<uint8_t> RtpPacket(uint8_t pt, size_t payload) {
  // A 12-byte RTP header followed by 0xAB payload bytes. 0x80 is version 2 with no padding,
  // extension or CSRCs; the sequence number is 1, the timestamp 0 and the SSRC 0x04D2, that is
  // 1234, the source id used by Open.
  std::vector<uint8_t> p(12 + payload, 0xAB);
  p[0] = 0x80;
  p[1] = pt;
  p[2] = 0;
  p[3] = 1;
  memset(&p[4], 0, 4);
  p[8] = 0;
  p[9] = 0;
  p[10] = 0x04;
  p[11] = 0xD2;
  return p;
}

TEST_F(StreamTest, PutRtpCountsOnlyWhenStarted) {
  LogCapture cap(4);
  mrl_stream_t* s = Make(MRL_MEDIA_AUDIO, MRL_DIR_RECV);
  ASSERT_TRUE(Open(s, 120));
  Completions c;
  Ctrl(s, MRL_STREAM_CTRL_START, 0, &c);
  std::vector<uint8_t> pkt = RtpPacket(100, 40);
  cir_rtp_pkt_info_t info{};
  info.pt = 100;
  info.is_rtp = 1;
  info.payload_len = 40;
  EXPECT_FALSE(mrl_stream_put_rtp(s, &info, pkt.data(), static_cast<uint32_t>(pkt.size())));  // STARTING
  EXPECT_EQ(0u, mrl_stream_get_counters(s).packets);
  Sync([&] { mrl_stream_start(s); });
  Settle();
  // The engine now refuses its input. put_rtp passes the failure on, yet the packet is counted:
  // the counters tell what arrived at a started stream, not what the engine accepted.
  mrl_cir_double_answers()->input_result = -1;
  EXPECT_FALSE(mrl_stream_put_rtp(s, &info, pkt.data(), static_cast<uint32_t>(pkt.size())));
  mrl_stream_counters_t k = mrl_stream_get_counters(s);
  EXPECT_EQ(1u, k.packets);
  EXPECT_EQ(pkt.size(), k.bytes);
  EXPECT_EQ(40u, k.payload_bytes);
  EXPECT_EQ(0u, k.fec_packets);
  mrl_cir_double_answers()->input_result = 0;
  std::vector<uint8_t> fec = RtpPacket(120, 20);
  info.pt = 120;
  info.payload_len = 20;
  EXPECT_TRUE(mrl_stream_put_rtp(s, &info, fec.data(), static_cast<uint32_t>(fec.size())));
  k = mrl_stream_get_counters(s);
  EXPECT_EQ(2u, k.packets);
  // A parity packet is counted twice over, in the total and in fec_packets, so the media packets
  // are the difference: 2 - 1 = 1.
  EXPECT_EQ(1u, k.fec_packets);
  // Both packets offered after the start reached the engine, including the one it refused. The one
  // offered in STARTING was stopped before it got there.
  EXPECT_EQ(2, mrl_cir_double_input_frames(s->cstrm));
}

// What SendCb answers: 0 takes the packet, and 1 is used as a refusal.
int32_t g_send_answer = 0;
int32_t SendCb(mrl_stream_t*, cir_frame_t*, void*, void*) { return g_send_answer; }

TEST_F(StreamTest, DefaultTargetCountsWhatTheSendCallbackTakes) {
  mrl_stream_t* s = Make(MRL_MEDIA_VIDEO, MRL_DIR_SEND);
  ASSERT_TRUE(Open(s, 120));
  ASSERT_NE(nullptr, s->target);
  auto send = [&](uint8_t pt) {
    cir_frame_t* f = cir_frame_create_data(cir_stream_get_frame_zone(s->cstrm), 256, __FILE__, __LINE__);
    EXPECT_NE(nullptr, f);
    // 12 header bytes and 40 payload bytes, 52 in all. The two packets taken below therefore add
    // up to 104 bytes and 80 payload bytes.
    cir_frame_set_pkt_layout(f, 12, 40);
    uint8_t* pkt = cir_frame_get_pkt(f);
    memset(pkt, 0, 12);
    pkt[0] = 0x80;
    pkt[1] = static_cast<uint8_t>(0x80 | pt);  // marker bit set: only the low 7 bits are the type
    const int32_t r = s->target->on_media(s->target->user, nullptr, f);
    cir_frame_release(f, nullptr, "test");
    return r;
  };
  EXPECT_EQ(-100, send(100));  // no send callback: the engine's "no callback"
  s->send_cb = SendCb;
  g_send_answer = 1;
  // The refusal is not handed back to the engine, which still sees 0. Only the unchanged counters
  // show that the packet was not taken.
  EXPECT_EQ(0, send(100));  // refused: counts nothing
  EXPECT_EQ(0u, mrl_stream_get_counters(s).packets);
  g_send_answer = 0;
  EXPECT_EQ(0, send(100));
  EXPECT_EQ(0, send(120));
  const mrl_stream_counters_t k = mrl_stream_get_counters(s);
  EXPECT_EQ(2u, k.packets);
  EXPECT_EQ(104u, k.bytes);
  EXPECT_EQ(80u, k.payload_bytes);
  EXPECT_EQ(1u, k.fec_packets);
}

// ---- SRTP key -------------------------------------------------------------------------------

std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  // Two hex digits and the terminator that snprintf adds. The digits are lowercase, which the
  // comparison with the openssl text relies on.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// The label is the HMAC key and the call key is the message, not the other way round. The message
// goes through a temporary file because it is binary; the result is 64 lowercase hex digits.
std::string OpensslHmac(const std::string& key_text, const std::vector<uint8_t>& msg) {
  char path[] = "/tmp/mrl_callkey_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(msg.size()), write(fd, msg.data(), msg.size()));
  close(fd);
  const std::string cmd = std::string(MRL_TEST_OPENSSL) + " mac -digest SHA256 -macopt key:" + key_text + " -in " +
                          path + " HMAC";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) {
    // A non-zero exit status means openssl itself failed, which would otherwise show up only as a
    // puzzling key mismatch.
    EXPECT_EQ(0, pclose(p));
  }
  // Only after pclose has waited for openssl, which opens the file by its path.
  unlink(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  for (auto& ch : out) ch = static_cast<char>(tolower(ch));
  return out;
}

TEST_F(StreamTest, SrtpKeyMatchesOpenssl) {
  LogCapture cap(5);
  // The two lengths lie on either side of the 32 bytes HMAC-SHA256 gives. At 30 the digest is cut,
  // so 60 hex digits are compared; at 40 it fills the first 32 bytes and the last 8 are zero.
  std::vector<uint8_t> key30(30), key40(40);
  // Bytes that differ from each other (1, 8, 15 and so on), so a shifted or swapped byte in the
  // derivation would change the digest.
  for (size_t i = 0; i < key30.size(); ++i) key30[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < key40.size(); ++i) key40[i] = static_cast<uint8_t>(0xF0 - i);
  mrl_stream_t* a = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
  mrl_stream_t* v = Make(MRL_MEDIA_VIDEO, MRL_DIR_SEND);
  mrl_stream_t* n = Make(MRL_MEDIA_AUDIO, MRL_DIR_RECV);
  mrl_stream_t* l = Make(MRL_MEDIA_AUDIO, MRL_DIR_RECV);
  Sync([&] {
    mrl_stream_set_crypto_key(a, 1, key30.data(), 30);
    mrl_stream_set_crypto_key(v, 1, key30.data(), 30);
    // Crypto type 0 stores no key even though key bytes are given, so the getter has to return
    // null for this stream.
    mrl_stream_set_crypto_key(n, 0, key30.data(), 30);
    mrl_stream_set_crypto_key(l, 1, key40.data(), 40);
  });
  uint32_t len = 0, type = 0;
  const uint8_t* ak = mrl_stream_get_srtp_key(a, &len, &type);
  ASSERT_NE(nullptr, ak);
  EXPECT_EQ(30u, len);
  EXPECT_EQ(1u, type);
  EXPECT_EQ(OpensslHmac("AUDIO", key30).substr(0, 60), Hex(ak, 30));
  const uint8_t* vk = mrl_stream_get_srtp_key(v, &len, &type);
  ASSERT_NE(nullptr, vk);
  // The same call key gives another stream key for video, because the label is "VIDEO". The label
  // depends on the kind of media: the audio receive stream below uses "AUDIO" like the audio send
  // stream.
  EXPECT_EQ(OpensslHmac("VIDEO", key30).substr(0, 60), Hex(vk, 30));
  EXPECT_NE(Hex(ak, 30), Hex(vk, 30));
  EXPECT_EQ(nullptr, mrl_stream_get_srtp_key(n, &len, &type));
  const uint8_t* lk = mrl_stream_get_srtp_key(l, &len, &type);
  ASSERT_NE(nullptr, lk);
  EXPECT_EQ(40u, len);
  EXPECT_EQ(OpensslHmac("AUDIO", key40), Hex(lk, 32));
  EXPECT_EQ(std::string(16, '0'), Hex(lk + 32, 8));
  // No key byte reaches the log, in any common spelling.
  for (const auto& line : cap.Lines()) {
    EXPECT_EQ(std::string::npos, line.text.find(Hex(ak, 8))) << line.text;
    EXPECT_EQ(std::string::npos, line.text.find(Hex(key30.data(), 8))) << line.text;
  }
}

// ---- no-source check on the manual clock --------------------------------------------------

class NoSourceTest : public StreamTest {
 protected:
  void SetUp() override {
    // The manual clock is switched on before the base SetUp creates the work queue and any stream,
    // so the timers of the test start on manual time.
    if (kdispatch_testclock_enable() != 0) GTEST_SKIP() << "no manual time in this dispatch library";
    StreamTest::SetUp();
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too. The base SetUp did not run in that
    // case, so there is no queue or config to tear down.
    if (!kdispatch_testclock_enabled()) return;
    StreamTest::TearDown();
    kdispatch_testclock_disable();
  }
  // Advances one second at a time and empties the work queue after each step. Work that falls due
  // is handled before time moves on, and recorded events carry the second they belong to.
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) {
      kdispatch_testclock_advance(1000000000ull);
      Sync([] {});
    }
  }
};

TEST_F(NoSourceTest, ReportsOncePerTimeoutWhileSilent) {
  mrl_stream_t* s = Started(MRL_MEDIA_AUDIO, MRL_DIR_SEND, 20);
  const int64_t t0 = static_cast<int64_t>(kdispatch_now_ns());
  // With a limit of 20 s, 45 s of silence give reports at about 20 and 40; the third would come at
  // 60. The check allows 1.5 s because the exact tick of the stream's check is not fixed.
  Seconds(45);
  auto e = rec_.Of(MRL_STREAM_EVT_NO_SRC_TIMEOUT);
  ASSERT_EQ(2u, e.size());
  EXPECT_NEAR(20.0, (e[0].at_ns - t0) / 1e9, 1.5);
  EXPECT_NEAR(40.0, (e[1].at_ns - t0) / 1e9, 1.5);
  (void)s;
}

TEST_F(NoSourceTest, PausedStreamIsQuietAndResumeRestarts) {
  mrl_stream_t* s = Started(MRL_MEDIA_AUDIO, MRL_DIR_SEND, 20);
  // 15 s of silence, less than the limit, before the pause. If the resume carried them over, a
  // report would come 5 s later; the 19 quiet seconds after the resume show that counting starts
  // again from zero.
  Seconds(15);
  Sync([&] { EXPECT_TRUE(mrl_stream_pause(s, 0, true)); });
  Settle();
  Seconds(30);
  EXPECT_TRUE(rec_.Of(MRL_STREAM_EVT_NO_SRC_TIMEOUT).empty());
  Sync([&] { EXPECT_TRUE(mrl_stream_resume(s, 0)); });
  Settle();
  const int64_t t0 = static_cast<int64_t>(kdispatch_now_ns());
  Seconds(19);
  EXPECT_TRUE(rec_.Of(MRL_STREAM_EVT_NO_SRC_TIMEOUT).empty());
  Seconds(2);
  auto e = rec_.Of(MRL_STREAM_EVT_NO_SRC_TIMEOUT);
  ASSERT_EQ(1u, e.size());
  EXPECT_NEAR(20.0, (e[0].at_ns - t0) / 1e9, 1.5);
}

// ---- channel tasks ---------------------------------------------------------------------------

TEST_F(StreamTest, ChannelTasksCompleteExactlyOnce) {
  mrl_stream_t* s = Make(MRL_MEDIA_VIDEO, MRL_DIR_SEND);
  // Channel names are turned into ids through this callback, so it is registered before any
  // channel task names a channel.
  mrl_stream_register_chan_id_query_cb(s, ChanIdQuery, nullptr);
  struct Case {
    const char* what;
    std::function<bool(Completions*)> run;
    int32_t result;
    int change_calls;
    int tag_calls;
  };
  // The rows run on one stream and build on each other: the second tag finds "grp-a" still set,
  // and the second untag finds it gone. Those repeats complete with 0 without reaching the kind,
  // so reordering the rows changes the expected counts.
  const std::vector<Case> cases = {
      {"main room to main room", [&](Completions* c) { return mrl_stream_change_sending_chan(s, nullptr, Completions::On, c); }, 0, 0, 0},
      {"tag a channel", [&](Completions* c) { return mrl_stream_tag_curr_chan_in_main_room(s, "grp-a", Completions::On, c); }, 0, 0, 1},
      {"tag the channel already tagged", [&](Completions* c) { return mrl_stream_tag_curr_chan_in_main_room(s, "grp-a", Completions::On, c); }, 0, 0, 0},
      {"untag", [&](Completions* c) { return mrl_stream_tag_curr_chan_in_main_room(s, nullptr, Completions::On, c); }, 0, 0, 1},
      {"untag when nothing is tagged", [&](Completions* c) { return mrl_stream_tag_curr_chan_in_main_room(s, nullptr, Completions::On, c); }, 0, 0, 0},
      {"change to a channel", [&](Completions* c) { return mrl_stream_change_sending_chan(s, "grp-b", Completions::On, c); }, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_kind = KindCalls{};
    Completions comp;
    ASSERT_TRUE(c.run(&comp));
    ASSERT_TRUE(WaitFor([&] { return comp.Count() == 1; }));
    // Empties the work queue before the kind's counters, which have no lock, are read.
    Sync([] {});
    EXPECT_EQ(c.result, comp.Last());
    EXPECT_EQ(c.change_calls, g_kind.change);
    EXPECT_EQ(c.tag_calls, g_kind.tag);
  }
  // The stream now sends to a sub-group channel (as the kind's change
  // request would set it): the same channel needs no request; tagging fails.
  Sync([&] {
    s->chan_name.adopt(osm_ostr_create_with_str(nullptr, "grp-b"));
    // The id ChanIdQuery gives for "grp-b", its length, so name and id agree as they would after a
    // real change.
    s->chan_id = 5;
  });
  g_kind = KindCalls{};
  Completions same, tag;
  ASSERT_TRUE(mrl_stream_change_sending_chan(s, "grp-b", Completions::On, &same));
  ASSERT_TRUE(mrl_stream_tag_curr_chan_in_main_room(s, "grp-c", Completions::On, &tag));
  ASSERT_TRUE(WaitFor([&] { return same.Count() == 1 && tag.Count() == 1; }));
  Sync([] {});
  EXPECT_EQ(0, same.Last());
  EXPECT_EQ(1, tag.Last());
  // Neither request reached the kind: the change because the stream is already on that channel,
  // the tag because tagging is refused on a sub-group channel.
  EXPECT_EQ(0, g_kind.change + g_kind.tag);
  // A receive stream refuses at once, without a completion.
  mrl_stream_t* r = Make(MRL_MEDIA_VIDEO, MRL_DIR_RECV);
  Completions none;
  EXPECT_FALSE(mrl_stream_change_sending_chan(r, "x", Completions::On, &none));
  Sync([] {});
  EXPECT_EQ(0u, none.Count());
}

// ---- media-log folders --------------------------------------------------------------------------

bool LoadSharedFile(const std::string& text) {
  char path[] = "/tmp/mrl_strm_cfg_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // A partly written file is not loaded. The settings are read during the call, so the file can be
  // deleted straight afterwards, and configs created later pick them up.
  const bool ok = wrote && mrl_config_load_shared_file(path);
  unlink(path);
  return ok;
}

TEST_F(StreamTest, MediaLogFolderAndReplacerPath) {
  LogCapture cap(4);
  mrl_stream_t* s = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
  osm_ostr_t* dir = _mrl_stream_medialog_dir(s);
  ASSERT_NE(nullptr, dir);
  if (!mrl_man_get_base_path() || osm_ostr_get_len(mrl_man_get_base_path()) == 0) {
    EXPECT_STREQ(".", osm_ostr_get_str(dir));
  }
  // The folder string comes with a reference that the caller has to give back, here and after each
  // further call.
  osm_ostr_release(dir);

  ASSERT_TRUE(LoadSharedFile("--med-probe-path=/tmp/mrl-probes\n"));
  mrl_config_t* cfg = mrl_config_create("strm-test-2");
  ASSERT_NE(nullptr, cfg);
  // Make takes its config from config_, so the new one is swapped in for a single call. Putting
  // the old one back matters: TearDown releases whatever config_ holds.
  mrl_config_t* saved = config_;
  config_ = cfg;
  mrl_stream_t* p = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND);
  config_ = saved;
  dir = _mrl_stream_medialog_dir(p);
  EXPECT_STREQ("/tmp/mrl-probes", osm_ostr_get_str(dir));
  osm_ostr_release(dir);
  mrl_stream_t* o = Make(MRL_MEDIA_AUDIO, MRL_DIR_SEND, 0, 0, "/tmp/own");
  dir = _mrl_stream_medialog_dir(o);
  EXPECT_STREQ("/tmp/own", osm_ostr_get_str(dir));
  osm_ostr_release(dir);
  // A replacer reads folder + "/" + value (the file does not exist here).
  ASSERT_TRUE(LoadSharedFile("--med-probe-path=/tmp/mrl-probes\n--atx-rpc-input=missing.raw\n"));
  mrl_config_t* cfg2 = mrl_config_create("strm-test-3");
  // adopt hands the test's own reference to the stream, so cfg2 is not released at the end of the
  // test, unlike cfg.
  p->config.adopt(cfg2);
  Sync([&] {
    p->replacers.adopt(osm_array_create(nullptr));
    // False because the file is missing. The log line is what shows that the folder, a slash and
    // the configured value were joined.
    EXPECT_FALSE(_load_replacer_by_str(p, MRL_CFG_ATX_RPC_INPUT, "/tmp/mrl-probes", "input I"));
  });
  EXPECT_TRUE(cap.HasPart("path=/tmp/mrl-probes/missing.raw")) << "value joined behind the folder";
  // The shared settings belong to the process, not to a config, so they are emptied to keep the
  // probe path out of later tests.
  ASSERT_TRUE(LoadSharedFile(""));
  mrl_config_release(cfg);
}

}  // namespace

// Parity is not authenticated: the rate control takes a parity packet only
// near the last authenticated media packet's number (parity shares them),
// across the 16-bit wrap, and none before any media packet was reported.
TEST(MrlStreamRcParity, OnlyParityNearTheAuthenticatedMediaCounts) {
  // mark is the last authenticated media sequence number with the SEEN flag set above its 16 bits.
  // The flag tells number 0 from no media packet yet, which is a mark of 0.
  struct Case {
    uint32_t mark;
    uint16_t seq;
    bool taken;
  };
  const uint32_t seen = MRL_STREAM_RC_SEQ_SEEN;
  // The distance is taken modulo 65536. From 1134, 2134 is 1000 ahead and still taken, while 2135
  // is one too far. From 65530, 3 is 9 ahead across the wrap, and from 5, 65500 is 41 behind.
  const Case cases[] = {
      {seen | 1134, 1135, true},          {seen | 1134, 1100, true},
      {seen | 1134, 1134 + 1000, true},   {seen | 1134, 1134 + 1001, false},
      {seen | 1134, 31134, false},        {seen | 65530, 3, true},
      {seen | 5, 65500, true},            {0, 1135, false},
  };
  for (const Case& c : cases) {
    // The sequence number goes into bytes 2 and 3, high byte first: 1135 becomes 0x04, 0x6F.
    const uint8_t pkt[12] = {0x80, 127, static_cast<uint8_t>(c.seq >> 8), static_cast<uint8_t>(c.seq)};
    EXPECT_EQ(c.taken, mrl_stream_rc_parity_near(c.mark, pkt, sizeof pkt)) << c.mark << " " << c.seq;
  }
  // Three bytes end before the low byte of the sequence number, so the packet has to be refused
  // for its length, although the mark says that media was seen.
  const uint8_t short_pkt[3] = {0x80, 127, 0};
  EXPECT_FALSE(mrl_stream_rc_parity_near(seen | 0, short_pkt, sizeof short_pkt));
}

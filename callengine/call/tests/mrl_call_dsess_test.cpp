// The call's data-session functions over a real data transport (opened over
// a real call media channel on loopback) given to a real call: the
// stream-id range with the transport's own refusal of 1000, the argument
// checks, the rejection texts, and the status events as the application
// receives them with the call's media bits.
#include "callengine/call/mrl_call_dsess.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/tests/mrl_call_rel_fixture.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "media/core/cir_event.h"
#include "media/streams/cir_stat.h"

namespace {

// Builds the engine once, on the first call, and hands the same instance to every later test in
// the process; osm_init() runs before cir_create(). A failed creation would be kept as null as
// well, which is why SetUp asserts on the result.
cir_inst_t* Engine() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

// Polls on the calling thread, so a predicate that reads state shared with a queue has to do its
// own locking. The deadline is looked at only after a failed check, so `pred` runs at least once
// even with `ms` of 0.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Copy of an application event that outlives the callback. `status` and `reason` are -1 unless
// `evt` is STATUS_CHANGED, because only then is that member of the event's union read.
struct DataEvt {
  int32_t evt, status, reason;
};

class CallDataSessTest : public CallRelFixture {
 protected:
  void SetUp() override {
    CallRelFixture::SetUp();
    ASSERT_NE(Engine(), nullptr);
    config_ = mrl_config_create("call-dsess");
    entity_ = hld_entity_create(nullptr, "e");
    entity_->role = 2;
    const int i = hld_entity_add_named_session(entity_, "D", 3);
    hld_entity_sess_add_pmap(entity_, i, "data");
    hld_entity_set_rtp(entity_, i, 101, 0xA1A1, 0xB1B1);
    hld_entity_sess_set_directional_br(entity_, i, 1, 20000);
    // Both callback tables stay zeroed: the fixture learns of the transport's progress by polling
    // its status.
    mrl_mxtp_trans_cb_t cb{};
    mrl_mxtp_trans_data_svc_cb_t dcb{};
    OnCallQueue([&] {
      call_->mxtp_trans.adopt(mrl_mxtp_trans_create("DATA", nullptr, call_->wq, Engine(), 1, 0, &cb, &dcb, nullptr));
      ASSERT_NE(call_->mxtp_trans, nullptr);
      ASSERT_TRUE(mrl_mxtp_trans_open(call_->mxtp_trans, loop_.mchan(), entity_, config_));
      // The lambda captures nothing, so that it can serve as a plain function pointer; the fixture
      // reaches it through cb_user_data.
      call_->param.data.cb_event = [](mrl_call_t*, mrl_call_data_evt_t* e, void* u) {
        auto* self = static_cast<CallDataSessTest*>(u);
        std::lock_guard<std::mutex> g(self->dmu_);
        self->devts_.push_back({e->evt, e->evt == MRL_DATA_SESS_EVT_STATUS_CHANGED ? e->u.status_changed.status : -1,
                                e->evt == MRL_DATA_SESS_EVT_STATUS_CHANGED ? e->u.status_changed.reason : -1});
      };
      call_->param.data.cb_user_data = this;
    });
    // A successful open call does not yet mean OPENED. The tests create sessions straight away, so
    // SetUp holds them back until the status is reached.
    ASSERT_TRUE(WaitFor([&] { return mrl_mxtp_trans_get_status(call_->mxtp_trans) == MRL_MXTP_TRANS_OPENED; }));
  }
  void TearDown() override {
    loop_.OnMedia(nullptr);
    if (call_) {
      // As the call's change to RELEASED does: its data sessions give up
      // their subscriptions.
      osm_ova_t* ova = osm_ova_create(nullptr, 1, "test-rel");
      osm_ova_put<int32_t>(ova, 1);
      osm_evtq_dispatch_int_async_with_obj(call_->evtq, 105, ova);
      // The event above is dispatched asynchronously. These empty round trips through the call's
      // queue give it, and work it queues in turn, time to run before the transport is closed.
      for (int i = 0; i < 3; ++i) OnCallQueue([] {});
      OnCallQueue([&] {
        if (mrl_mxtp_trans_get_status(call_->mxtp_trans) == MRL_MXTP_TRANS_OPENED) mrl_mxtp_trans_close(call_->mxtp_trans);
      });
      // The result is ignored on purpose: a transport that stays open delays the teardown by about
      // 3 s at most.
      WaitFor([&] { return mrl_mxtp_trans_get_status(call_->mxtp_trans) != MRL_MXTP_TRANS_OPENED; }, 3000);
      OnCallQueue([] {});
    }
    CallRelFixture::TearDown();
    // Released after the base teardown, since the call's transport was opened with both the entity
    // and the config.
    hld_entity_release(entity_);
    mrl_config_release(config_);
  }
  // Feeds the session an engine event on the call's queue, then syncs the callback queue, so that
  // the application's callback has run and devts_ is complete when this returns. A `reason`
  // travels as the "close.rs" item with its terminating zero: "UnknownStrmID" goes in as 14 bytes.
  void Event(mrl_data_sess_t* s, uint32_t id, const char* reason = nullptr) {
    OnCallQueue([&] {
      cir_event_t ev{};
      ev.id = id;
      cir_stat_t* st = reason ? cir_stat_create_with_data(nullptr, "close.rs", reason,
                                                          static_cast<uint32_t>(strlen(reason) + 1))
                              : nullptr;
      if (st) {
        ev.param_type = CIR_EVENT_PARAM_DATA;
        // The event only points into `st`, so `st` is released after the dispatch.
        ev.param.data = &st->obj;
      }
      _mrl_data_sess_dispatch_cir_event(s, &ev);
      cir_stat_release(st);
    });
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
  }
  MrlMchanLoop loop_;
  mrl_config_t* config_ = nullptr;
  hld_entity_t* entity_ = nullptr;
  // Guards devts_, which the application callback fills and the test thread reads.
  std::mutex dmu_;
  std::vector<DataEvt> devts_;
};

// Receive callback for sessions whose frames no test here looks at.
void Rx(mrl_data_sess_t*, mrl_data_sess_rcvd_data_t*, void*) {}

TEST_F(CallDataSessTest, TheStreamIdRangeAndTheTransportsOwnLimit) {
  struct Case {
    uint32_t id;
    bool created;
    const char* log;
  };
  // The call's own check accepts 100 to 1000, so 99 and 1001 fail with its "stream id" text, while
  // 1000 gets past it and fails one layer down with a different text.
  const Case kCases[] = {
      {99, false, "Invalid param (stream id: 99)"},
      {100, true, nullptr},
      {1000, false, "stream_id <= kMxtpMaxStreamId is invalid"},  // passes the call's check only
      {1001, false, "Invalid param (stream id: 1001)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    for (bool tx : {true, false}) {
      // A fresh capture for each creation keeps the TX attempt's log lines from satisfying the RX
      // attempt's checks.
      LogCapture cap(4);
      mrl_data_sess_t* s = tx ? mrl_call_data_sess_tx_create(call_, "app", c.id, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE)
                              : mrl_call_data_sess_rx_create(call_, "app", c.id, Rx, nullptr);
      EXPECT_EQ(s != nullptr, c.created);
      if (c.log) { EXPECT_TRUE(cap.HasPart(c.log)) << c.log; }
      if (c.id == 1000) {
        EXPECT_TRUE(cap.Has("mDATASESS", tx ? "[TX1000app] failed to create a TX mxtp session"
                                             : "[RX1000app] failed to create a RX mxtp session"));
      }
      if (s) {
        EXPECT_EQ(mrl_data_sess_get_direction(s), tx ? MRL_DATA_SESS_DIR_TX : MRL_DATA_SESS_DIR_RX);
        mrl_data_sess_release(s);
      }
    }
  }
  // Each call below has one argument under test; the stream id is a valid 100 throughout, so the
  // range check cannot be what refuses it.
  LogCapture cap(2);
  EXPECT_EQ(mrl_call_data_sess_tx_create(nullptr, "app", 100, 0), nullptr);
  EXPECT_EQ(mrl_call_data_sess_rx_create(call_, nullptr, 100, Rx, nullptr), nullptr);
  EXPECT_FALSE(mrl_call_data_sess_rx_reject(call_, "app", 100, 0));
  EXPECT_TRUE(cap.HasPart("Invalid param (call is null)"));
  EXPECT_TRUE(cap.HasPart("Invalid param (service_id is null)"));
  EXPECT_TRUE(cap.HasPart("Invalid param (close_reason is undefined)"));
}

TEST_F(CallDataSessTest, RejectionsGoToTheTransportWithTheirTexts) {
  for (int32_t reason : {2, 3}) {
    LogCapture cap(4);
    // The result is not checked, only the log line: reason 2 has to end in
    // "close_reason=2(UnknownStrmID)".
    mrl_call_data_sess_rx_reject(call_, "app", 150, reason);
    EXPECT_TRUE(cap.Has("mDATASESS", std::string("Reject the incoming session, service_id=app, stream_id=150, "
                                                 "close_reason=") +
                                         std::to_string(reason) + (reason == 2 ? "(UnknownStrmID)" : "(ErrOverRxBytes)")));
  }
}

TEST_F(CallDataSessTest, StatusEventsReachTheApplicationAndOpenedAddsData) {
  mrl_data_sess_t* s = mrl_call_data_sess_tx_create(call_, "app", 120, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  ASSERT_NE(s, nullptr);
  uint32_t before = 0;
  // cur_media is read on the call's queue, in order with the work that changes it.
  OnCallQueue([&] { before = call_->cur_media; });
  EXPECT_EQ(before & MRL_MEDIA_DATA, 0u);
  Event(s, CIR_EVENT_MXTP_SESS_OPENED);
  uint32_t after = 0;
  OnCallQueue([&] { after = call_->cur_media; });
  EXPECT_EQ(after & MRL_MEDIA_DATA, static_cast<uint32_t>(MRL_MEDIA_DATA));
  // The reason text has to come back as the numeric UNKNOWN_STRM_ID in the application's event.
  Event(s, CIR_EVENT_MXTP_SESS_CLOSING, "UnknownStrmID");
  Event(s, CIR_EVENT_MXTP_SESS_CLOSED);
  {
    std::lock_guard<std::mutex> g(dmu_);
    // Stops the test before the indexing below if an event is missing, and also catches a surplus
    // one.
    ASSERT_EQ(devts_.size(), 3u);
    EXPECT_EQ(devts_[0].status, MRL_DATA_SESS_STATUS_OPENED);
    EXPECT_EQ(devts_[1].status, MRL_DATA_SESS_STATUS_CLOSING);
    EXPECT_EQ(devts_[1].reason, MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID);
    EXPECT_EQ(devts_[2].status, MRL_DATA_SESS_STATUS_CLOSED);
    for (const DataEvt& e : devts_) EXPECT_EQ(e.evt, MRL_DATA_SESS_EVT_STATUS_CHANGED);
  }
  mrl_data_sess_release(s);
}

}  // namespace

// A received request's handler runs on the callback queue while the call's
// work queue waits for its answer: a data-session function of that call
// called from the handler is refused at once instead of waiting on the
// waiting queue.
struct NestedDsess {
  // Atomic because the handler writes on the callback queue and the test thread reads. `tx` and
  // `rx` start as null, which is also the refused result, so `rejected` tells the cases apart: -1
  // means the handler never ran, 0 that it ran and was refused.
  std::atomic<mrl_data_sess_t*> tx{nullptr};
  std::atomic<mrl_data_sess_t*> rx{nullptr};
  std::atomic<int> rejected{-1};
};
void nested_dsess_handler(mrl_call_t* call, void*, void*, void* user) {
  auto* n = static_cast<NestedDsess*>(user);
  n->tx = mrl_call_data_sess_tx_create(call, "app", 100, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  n->rx = mrl_call_data_sess_rx_create(call, "app", 101, Rx, nullptr);
  n->rejected = mrl_call_data_sess_rx_reject(call, "app", 102, 2) ? 1 : 0;
}

TEST_F(CallDataSessTest, HandlerOfTheCallsRequestIsRefusedInsteadOfWaiting) {
  NestedDsess n;
  LogCapture cap(1);
  OnCallQueue([&] {
    ASSERT_TRUE(_mrl_call_add_app_data_cb(call_, "t", nested_dsess_handler, &n));
    mrl_call_rx_app_data_t req{};
    mrl_call_app_data_t rsp{};
    // The request itself still succeeds although the functions called inside its handler are
    // refused. It returns after the handler has answered, so `n` is filled in once OnCallQueue is
    // done.
    EXPECT_TRUE(mrl_call_event_release_rx_app_req_event(call_, "t", &req, &rsp));
  });
  EXPECT_EQ(n.tx.load(), nullptr);
  EXPECT_EQ(n.rx.load(), nullptr);
  EXPECT_EQ(n.rejected.load(), 0);
  EXPECT_TRUE(cap.HasPart("data session refused: called from the call's app data handler"));
  // Outside the handler the same call makes the session.
  mrl_data_sess_t* s = mrl_call_data_sess_tx_create(call_, "app", 100, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  // Same service, stream id and type as the handler's refused TX attempt, so that refusal came
  // from where the call was made and not from its arguments.
  EXPECT_NE(s, nullptr);
  if (s) mrl_data_sess_release(s);
}

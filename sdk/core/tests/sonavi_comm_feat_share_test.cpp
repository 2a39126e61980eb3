/*
 * Drives the feature-share part of a comm, either with a real engine call and its registered
 * shares or by calling the receive callbacks directly. What comes out is collected in one global
 * record, and the tests compare it with the exact expected sequence. Work runs on two queues, the
 * call's own and the engine callback queue, so a test drains both before it reads an asynchronous
 * answer. A test that makes a call gets a call param back, registers the shares into it and
 * releases it before the call goes.
 */
#include "sdk/core/sonavi_comm_feat_share.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_evtq.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_feat_share_int.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_error.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_brask.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_owner.h"

namespace {

// What reached the application, in order.
struct Seen {
  // Each entry is the numeric event type plus the fields that on_event picks, for example "17
  // paused=1".
  std::vector<std::string> events;
  std::vector<int32_t> results;
  std::vector<std::string> holds;  // hold handler calls
  std::string last_reason;
  // Starts at -1 because 0 is a real value for an age and for a pause reason, so an event that
  // never came stays visible.
  int32_t last_age = -1;
  int32_t last_pause_reason = -1;
};
// Global because the handlers are registered with a null user pointer. SetUp resets it, and so
// does a test that loops over cases.
Seen g_seen;

// Turns an event into one line of text. Types without a case leave only their number, which is why
// an unhold shows up as plain "23".
void on_event(void*, sonavi_event_t* e) {
  std::string s = std::to_string(e->type);
  switch (e->type) {
    case SONAVI_EVENT_TYPE_PEER_UPDATED:
      s += " paused=" + std::to_string(e->peer_updated.video_paused);
      g_seen.last_pause_reason = e->peer_updated.pause_reason;
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS: s += " muted=" + std::to_string(e->recv_peer_mic_status.muted); break;
    case SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ:
      s += " mute=" + std::to_string(e->recv_audio_send_mute_req.mute);
      break;
    case SONAVI_EVENT_TYPE_RECV_PEER_HOLD:
      s += " psrx=" + std::to_string(e->recv_peer_hold.pause_rx);
      // A null reason is recorded as "(none)", since building a std::string from null is
      // undefined, and the text also differs from the empty initial value.
      g_seen.last_reason = e->recv_peer_hold.reason ? e->recv_peer_hold.reason : "(none)";
      break;
    case SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS:
    case SONAVI_EVENT_TYPE_PEER_SET_ROOM_SHARED_CONTENTS:
      // Built from pointer and length, so the contents need no terminating zero.
      s += " " + std::string(static_cast<const char*>(e->set_shared_contents.data), e->set_shared_contents.len);
      g_seen.last_age = e->set_shared_contents.age_ms;
      break;
    default: break;
  }
  g_seen.events.push_back(s);
}

void on_result(void*, int32_t success) { g_seen.results.push_back(success); }

void on_hold(void*, uint8_t on_hold, const char*, uint8_t psrx) {
  g_seen.holds.push_back(std::to_string(on_hold) + "/" + std::to_string(psrx));
}

// Empty task: running it synchronously on a queue waits for the work queued there before it.
void nothing(void*) {}

// Owns the comm for every test, while call_ and zone_ stay null unless the test runs make_call.
// Teardown and drain therefore check them first.
class SonaviCommFeatShare : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_test_log_start();
    // Tests compare exact counts of log lines, so lines from an earlier test must not remain.
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    ASSERT_TRUE(sonavi_init(&p));
    g_seen = Seen{};
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc";
    a.hold_handler = on_hold;
    comm_ = sonavi_test_owner_create(&a);
    sonavi_comm_set_event_handler(comm_, nullptr, on_event);
  }
  void TearDown() override {
    // The order matters: the shares are released while the call still exists, then the call tells
    // them it is gone, and only then does the owner drop the comm they refer to. The zone goes
    // after the call that was created in it, and the library is shut down last.
    sonavi_comm_release_feat_shares(comm_);
    release_call();
    drain();
    sonavi_test_owner_release(comm_);
    if (zone_) osm_obj_release(zone_, "test", __FILE__, __LINE__);
    sonavi_deinit();
  }
  void drain() {
    // Several rounds, because work on one queue can post to the other; a single pass could return
    // with a posted task still waiting.
    for (int i = 0; i < 3; ++i) {
      if (call_) osm_workqueue_sync(_mrl_call_get_wq(call_), nothing, nullptr);
      osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    }
  }
  // Call control's part of the release: the call tells its shares that it
  // is gone, and they let go of it and of their owners.
  void release_call() {
    if (call_) {
      mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("call-release");
      osm_ova_put<int32_t>(ea->ova, 1);
      osm_evtq_dispatch_int_async_with_obj(_mrl_call_get_evtq(call_), MRL_FEAT_SHARE_EVT_CALL_RELEASED, ea);
      mrl_call_evt_arg_release(ea);
      // The event is dispatched asynchronously, so it has to be handled before the fixture drops
      // its reference to the call.
      drain();
      osm_obj_release(call_, "test", __FILE__, __LINE__);
      // Clearing both pointers makes a second release_call, such as the one in TearDown, do no
      // more than drain.
      call_ = nullptr;
      comm_->call = nullptr;
    }
    drain();
  }
  // A real engine call of the given kind in communication, and its shares.
  mrl_call_param_t* make_call(int32_t comm_type) {
    zone_ = osm_zone_create("fs-test");
    // Only its address is used here, cast to an engine instance pointer. It is static so that the
    // address outlives this function.
    static int inst;
    osm_error_t err{};
    call_ = _mrl_call_create(zone_, mrl_man_get_cbq(), reinterpret_cast<cir_inst_t*>(&inst), &err);
    EXPECT_NE(call_, nullptr);
    mrl_call_set_comm_type(call_, comm_type);
    struct Ctx {
      mrl_call_t* call;
    } ctx{call_};
    // The state is written on the call's own queue, in order with the call's other work. The
    // synchronous run also keeps ctx, which lives on this stack frame, valid until the lambda is
    // done.
    osm_workqueue_sync(
        _mrl_call_get_wq(call_), [](void* c) { static_cast<Ctx*>(c)->call->state = MRL_CALL_STATE_COMM; }, &ctx);
    comm_->call = call_;
    // The caller takes this param over and hands it back through sonavi_comm_release_call_param.
    auto* cp = static_cast<mrl_call_param_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(mrl_call_param_t)));
    mrl_call_param_init(cp);
    return cp;
  }

  sonavi_comm_t* comm_ = nullptr;
  mrl_call_t* call_ = nullptr;
  osm_zone_t* zone_ = nullptr;
};

// The application's list: records the order of its calls.
std::vector<std::string> g_list_calls;
// The user pointer is the entry's name, so the recorded text shows which entry was called as well
// as when.
void list_on_call(void* user, mrl_call_t* call) {
  g_list_calls.push_back(std::string(static_cast<const char*>(user)) + (call ? " call" : " none"));
}
void list_on_capa(void* user, osm_array_t* capa) {
  g_list_calls.push_back(std::string(static_cast<const char*>(user)) + " capa " +
                         std::to_string(osm_array_get_count(capa)));
}
// Runs when the last reference to the list goes, and frees the memory that holds it.
void list_destroy(void* arg) { osm_mem_release(arg); }

TEST_F(SonaviCommFeatShare, SharesByKindCapabilitiesListAndDisconnection) {
  // The CONF kind adds the room share to the five that a CALL gets.
  const struct {
    int32_t comm_type;
    uint32_t shares;
  } cases[] = {{MRL_CALL_COMM_TYPE_CALL, 5}, {MRL_CALL_COMM_TYPE_CONF, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shares);
    g_list_calls.clear();
    auto* list = static_cast<sonavi_fs_list_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(sonavi_fs_list_t)));
    osm_obj_init(list, "fs-list", list_destroy, list);
    // The entries live on the stack and the list merely points at them, so the list must be
    // released before this loop round ends.
    sonavi_fs_list_entry_t entries[2] = {{const_cast<char*>("a"), list_on_call, list_on_capa},
                                         {const_cast<char*>("b"), list_on_call, list_on_capa}};
    list->count = 2;
    list->entries = entries;
    // Takes a second reference, meant for the comm. Registration consumes it, which is why the
    // count is back to 1 and fs_list is null afterwards.
    ASSERT_TRUE(sonavi_fs_list_retain(list));
    comm_->fs_list = list;

    mrl_call_param_t* cp = make_call(c.comm_type);
    sonavi_comm_reg_feat_shares(comm_, cp, call_);
    const uint32_t made = (comm_->fs_mic != nullptr) + (comm_->fs_cam != nullptr) + (comm_->fs_hold != nullptr) +
                          (comm_->fs_cs != nullptr) + (comm_->fs_excl_cs != nullptr) +
                          (comm_->fs_room_cs != nullptr);
    EXPECT_EQ(made, c.shares);
    EXPECT_EQ(comm_->fs_room_cs != nullptr, c.shares == 6);
    EXPECT_EQ(osm_array_get_count(cp->fs_register), c.shares);
    const std::string n = std::to_string(c.shares);
    // Both entries hear of the call before either gets the capabilities, and within each step they
    // are called in list order. For a CALL the last two lines read "a capa 5" and "b capa 5".
    const std::vector<std::string> want = {"a call", "b call", "a capa " + n, "b capa " + n};
    EXPECT_EQ(g_list_calls, want);
    EXPECT_EQ(comm_->fs_list, nullptr);
    EXPECT_EQ(osm_obj_get_refcnt(list), 1);  // the core let go of it
    osm_obj_release(list, "test", __FILE__, __LINE__);
    // Every share holds one reference to the comm on top of the owner's, giving 6 for a CALL and 7
    // for a CONF.
    EXPECT_EQ(osm_obj_get_refcnt(comm_), 1 + static_cast<int>(c.shares));

    // The disconnection releases the shares; their finalisers let go of the
    // comm.
    osm_workqueue_sync(
        mrl_man_get_cbq(),
        [](void* arg) {
          sonavi_event_t evt{};
          evt.type = SONAVI_EVENT_TYPE_DISCONNECTED;
          sonavi_comm_dispatch_evt(static_cast<sonavi_comm_t*>(arg), &evt);
        },
        comm_);
    drain();
    EXPECT_EQ(comm_->fs_mic, nullptr);
    EXPECT_EQ(comm_->fs_cs, nullptr);
    sonavi_comm_release_call_param(comm_, cp);
    // The count is checked only after this, because the shares let go of the comm once they hear
    // that the call is gone.
    release_call();
    EXPECT_EQ(osm_obj_get_refcnt(comm_), 1);
    // The next round creates its own zone, so this one goes now, and the null keeps TearDown from
    // releasing it again.
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
    zone_ = nullptr;
  }
}

TEST_F(SonaviCommFeatShare, UnsetWithNothingStoredCompletesOnceWithSuccess) {
  mrl_call_param_t* cp = make_call(MRL_CALL_COMM_TYPE_CALL);
  sonavi_comm_reg_feat_shares(comm_, cp, call_);
  // Having nothing to remove counts as success: the request is accepted and the handler gets a
  // single 1. Comparing the whole vector would also catch a second answer.
  EXPECT_TRUE(sonavi_comm_unset_shared_contents(comm_, comm_->fs_cs, nullptr, on_result));
  drain();
  EXPECT_EQ(g_seen.results, std::vector<int32_t>{1});
  sonavi_comm_release_call_param(comm_, cp);
}

TEST_F(SonaviCommFeatShare, RequestsWithoutCallOrShareAreRefused) {
  // No call was made, so the comm has none, and the share is null as well.
  EXPECT_FALSE(sonavi_comm_set_shared_contents(comm_, nullptr, "x", 1, nullptr, on_result));
  EXPECT_FALSE(sonavi_comm_unset_shared_contents(comm_, nullptr, nullptr, on_result));
  EXPECT_EQ(sonavi_test_log_count("instance is empty"), 2);
  EXPECT_FALSE(sonavi_comm_share_unhold(comm_, nullptr, on_result));
  drain();
  // A refusal is told by the return value alone; the result handler must stay silent.
  EXPECT_TRUE(g_seen.results.empty());
}

TEST_F(SonaviCommFeatShare, HoldDataOf511BytesIsSharedAnd512Refused) {
  mrl_call_param_t* cp = make_call(MRL_CALL_COMM_TYPE_CALL);
  sonavi_comm_reg_feat_shares(comm_, cp, call_);
  // {"psrx":true,"rsn":"..."} is 22 bytes around the reason.
  const std::string fits(511 - 22, 'r');
  // The limit applies to the whole JSON text: 490 letters plus 22 make 512, which is refused,
  // while 489 plus 22 make 511 and pass.
  const std::string too_long(512 - 22, 'r');
  osm_ostr_t* r1 = osm_ostr_create_with_str(nullptr, fits.c_str());
  osm_ostr_t* r2 = osm_ostr_create_with_str(nullptr, too_long.c_str());
  EXPECT_FALSE(sonavi_comm_share_hold(comm_, 1, r2, nullptr, on_result));
  EXPECT_EQ(sonavi_test_log_count("cannot share hold, reason string is too long. stringfy_sz=512"), 1);
  EXPECT_TRUE(sonavi_comm_share_hold(comm_, 1, r1, nullptr, on_result));
  osm_ostr_release(r1);
  osm_ostr_release(r2);
  sonavi_comm_release_call_param(comm_, cp);
}

TEST_F(SonaviCommFeatShare, ReceivedStatusesBecomeEventsOnce) {
  sonavi_comm_add_peer(comm_, "p", "s", 3);
  // This peer has no video, so a camera status for it is stored but gives no event.
  sonavi_comm_add_peer(comm_, "audio-only", "s", 1);
  void* c = comm_;
  // Microphone: a repeat gives no event; a request to mute me is an event.
  // The peer statuses arrive on the engine callback queue.
  std::function<void()> statuses = [c] {
    _cb_mic_fs_recv_peer_status("p", "s", 1, c);
    _cb_mic_fs_recv_peer_status("p", "s", 1, c);
    // A null user id and a user who is not a peer are dropped, leaving one "20" event from these
    // four calls.
    _cb_mic_fs_recv_peer_status(nullptr, "s", 0, c);
    _cb_mic_fs_recv_peer_status("ghost", "s", 0, c);
  };
  osm_workqueue_sync(mrl_man_get_cbq(), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &statuses);
  _cb_mic_fs_recv_ctrl("p", "s", 1, c);
  // Without a service id the request is dropped, so "21" is expected once.
  _cb_mic_fs_recv_ctrl("p", nullptr, 1, c);
  // Camera: the same status twice gives one event; "HOLD" reads back as 2.
  _cb_cam_fs_recv_peer_status("p", "s", 1, "HOLD", c);
  // Only the reason differs from the call before, and that is not enough for an event. The
  // recorded reason stays 2, where BY_USER would have made it 0.
  _cb_cam_fs_recv_peer_status("p", "s", 1, "BY_USER", c);
  EXPECT_EQ(g_seen.last_pause_reason, 2);
  _cb_cam_fs_recv_peer_status("audio-only", "s", 1, "BY_USER", c);
  uint8_t paused = 0;
  int32_t reason = -1;
  sonavi_peer_info_get_video_pause_status(sonavi_comm_get_peer(comm_, "audio-only", "s"), &paused, &reason);
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(reason, 0);
  // Hold: without "psrx" nothing happens; then hold and unhold.
  _cb_hold_fs_recv_peer_status("p", "s", 1, R"({"rsn":"x"})", c);
  _cb_hold_fs_recv_peer_status("p", "s", 1, nullptr, c);
  // Starts at 9 so that the 0 checked below must have been written by the getter.
  uint8_t on_hold = 9;
  const char* hold_reason = nullptr;
  sonavi_peer_info_get_hold_status(sonavi_comm_get_peer(comm_, "p", "s"), &on_hold, &hold_reason);
  EXPECT_EQ(on_hold, 0);
  _cb_hold_fs_recv_peer_status("p", "s", 1, R"({"psrx":true,"rsn":"lunch"})", c);
  EXPECT_EQ(g_seen.last_reason, "lunch");
  _cb_hold_fs_recv_peer_status("p", "s", 1, R"({"psrx":true,"rsn":"lunch"})", c);
  // An unhold needs no data, unlike a hold, which is ignored without it.
  _cb_hold_fs_recv_peer_status("p", "s", 0, nullptr, c);
  // A reason that is not a string does not spoil the hold: it still takes effect with "psrx"
  // false, and the reason arrives as null.
  _cb_hold_fs_recv_peer_status("p", "s", 1, R"({"psrx":false,"rsn":7})", c);
  EXPECT_EQ(g_seen.last_reason, "(none)");

  const std::vector<std::string> want = {"20 muted=1", "21 mute=1", "17 paused=1", "22 psrx=1", "23", "22 psrx=0"};
  EXPECT_EQ(g_seen.events, want);
  // Written as on_hold/psrx. The hold handler is called along with each hold or unhold event, so
  // the repeated "lunch" hold is missing here too.
  const std::vector<std::string> holds = {"1/1", "0/0", "1/0"};
  EXPECT_EQ(g_seen.holds, holds);
  EXPECT_EQ(sonavi_test_log_count("invalid hold data received. no pause-recv field"), 1);
  EXPECT_EQ(sonavi_test_log_count("invalid hold status is shared. there is no hold-reason field."), 1);
  EXPECT_EQ(sonavi_test_log_count("invalid hold data received. reason type invalid"), 1);
}

TEST_F(SonaviCommFeatShare, ContentsEventsByShareAndType) {
  // For each share the unset event number is the set number plus one, for example 26 and 27.
  const struct {
    void (*recv)(mrl_feat_share_recv_type_t, mrl_feat_share_data_t*, void*);
    int32_t set_evt;
  } cases[] = {{_cb_cs_fs_recv, 26}, {_cb_excl_cs_fs_recv, 28}, {_cb_room_cs_fs_recv, 30}};
  // No peer "p" is added in this test, so contents events are expected for a sender the comm does
  // not know.
  osm_ostr_t* uid = osm_ostr_create_with_str(nullptr, "p");
  osm_ostr_t* sid = osm_ostr_create_with_str(nullptr, "s");
  for (const auto& c : cases) {
    g_seen = Seen{};
    mrl_feat_share_data_t d{};
    d.src_userid = uid;
    d.src_svc_id = sid;
    d.data = reinterpret_cast<const uint8_t*>("value");
    d.len = 5;
    d.age_ms = 1234;
    c.recv(MRL_FEAT_SHARE_RECV_SET, &d, comm_);
    c.recv(MRL_FEAT_SHARE_RECV_UNSET, &d, comm_);
    const std::vector<std::string> want = {std::to_string(c.set_evt) + " value", std::to_string(c.set_evt + 1)};
    EXPECT_EQ(g_seen.events, want);
    // The age comes from the SET event; on_event leaves it alone for UNSET.
    EXPECT_EQ(g_seen.last_age, 1234);
  }
  osm_ostr_release(uid);
  osm_ostr_release(sid);
}

TEST(SonaviCommVidPauseReason, NamesReadBack) {
  // Matching is case-sensitive, and 2 is both the value of "HOLD" and the fallback for null or an
  // unknown name such as "by_user".
  const struct {
    const char* text;
    int32_t reason;
  } cases[] = {{"BY_USER", 0}, {"BY_INTERRUPT", 1}, {"HOLD", 2}, {"INTERNAL", 3}, {"ENABLE_VIDEO_RESPONSE", 4},
               {"CAMERA_INACTIVE", 5}, {nullptr, 2}, {"by_user", 2}, {"", 2}};
  for (const auto& c : cases) EXPECT_EQ(_vid_pause_reason_from_str(c.text), c.reason) << (c.text ? c.text : "null");
}

}  // namespace

// Test fixture of the communication core over real engine objects: a test
// owner in use with an event handler, a real engine call (the media events
// and the media start and stop need one, in COMM with the double's media
// sets), real audio streams on
// the media engine's stream doubles and video and presentation streams of
// the stream-kind stand-ins over the real stream base. Media events are
// built with mrl_call_mevt_data_create and handed to the core on the engine
// callback queue, as the engine call does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_feat_share_int.h"
#include "callengine/mediaset/mrl_media_deps.h"
#include "callengine/stream/tests/mrl_stream_audio_fixture.h"
#include "sdk/core/testing/sonavi_call_ctrl_double.h"
#include "callengine/testing/mrl_call_flow_double.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_error.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_iagc.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_owner.h"

// The answers of result handlers, as "<tag>=<success>" in arrival order. A
// handler's user is its tag (a string literal).
struct CommAnswers {
  static void On(void* user, int32_t success) {
    std::lock_guard<std::mutex> g(Get().mu);
    Get().got.push_back(std::string(static_cast<const char*>(user)) + "=" + std::to_string(success));
  }
  static std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(Get().mu);
    std::vector<std::string> out;
    out.swap(Get().got);
    return out;
  }
  static CommAnswers& Get() {
    static CommAnswers a;
    return a;
  }
  std::mutex mu;
  std::vector<std::string> got;
};

class CommFixture : public AudioFixture {
 protected:
  void SetUp() override {
    AudioFixture::SetUp();
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = ManagerRuns();
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    InitParam(&p);
    ASSERT_TRUE(sonavi_init(&p));
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc";
    a.with_video = 1;
    comm_ = CreateOwner(&a);
    ASSERT_NE(nullptr, comm_);
    comm_->in_use = 1;
    sonavi_comm_set_event_handler(comm_, this, OnEvent);
    zone_ = osm_zone_create("comm-test");
    static int inst;
    osm_error_t err{};
    call_ = _mrl_call_create(zone_, mrl_man_get_cbq(), reinterpret_cast<cir_inst_t*>(&inst), &err);
    ASSERT_NE(nullptr, call_);
    comm_->call = call_;
    mrl_call_flow_media_ready(call_);  // media start and stop reach the call's media sets
    mrl_call_flow_media_ctrl_reset();
    CommAnswers::Take();
  }
  void TearDown() override {
    // The streams' stop events did not come: the record and the peers let
    // go of them here, as the engine's stop events would. A test that let
    // go of the owner itself left comm_ null.
    if (comm_) OnCbq([this] {
      for (int i = 0; i < SONAVI_COMM_STRM_COUNT; ++i) sonavi_comm_set_stream(comm_, i, nullptr);
      _sonavi_comm_iagc_clear(comm_);
      for (mrl_stream_t* s : streams_) {
        if (mrl_stream_get_dir(s) != MRL_DIR_RECV) continue;
        sonavi_peer_info_t* peer =
            sonavi_comm_get_peer(comm_, mrl_stream_get_src_userid(s), mrl_stream_get_src_svc_id(s));
        if (!peer) continue;
        sonavi_peer_info_set_video_stream(peer, nullptr);
        sonavi_peer_info_set_presentation_stream(peer, nullptr);
      }
    });
    DrainAll();
    if (comm_) ReleaseShares();
    mrl_call_flow_media_ctrl_reset();
    sonavi_test_owner_release(comm_);
    comm_ = nullptr;
    DrainAll();
    osm_obj_release(call_, "test", __FILE__, __LINE__);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
    sonavi_deinit();
    AudioFixture::TearDown();
    EXPECT_TRUE(WaitFor([] { return mrl_cir_double_streams().empty(); }));
  }

  // The call's feature shares, made as the owner makes them.
  void MakeShares() {
    cparam_ = static_cast<mrl_call_param_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(mrl_call_param_t)));
    mrl_call_param_init(cparam_);
    sonavi_comm_reg_feat_shares(comm_, cparam_, call_);
  }
  // The disconnection's release of the shares, then call control's word
  // that the call is gone, which lets them go of the comm.
  void ReleaseShares() {
    if (!cparam_) return;
    OnCbq([this] { sonavi_comm_release_feat_shares(comm_); });
    sonavi_comm_release_call_param(comm_, cparam_);
    cparam_ = nullptr;
    mrl_call_standin_app_data_reset();
    mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("call-release");
    osm_ova_put<int32_t>(ea->ova, 1);
    osm_evtq_dispatch_int_async_with_obj(_mrl_call_get_evtq(call_), MRL_FEAT_SHARE_EVT_CALL_RELEASED, ea);
    mrl_call_evt_arg_release(ea);
    for (int i = 0; i < 3; ++i) {
      osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);
      OnCbq([] {});
    }
  }

  // The owner of the record under test (released with one reference drop):
  // a stand-in owner unless a fixture tests a real one.
  virtual sonavi_comm_t* CreateOwner(const sonavi_comm_init_args_t* args) { return sonavi_test_owner_create(args); }

  // Whether sonavi_init starts the real engine manager (the debug monitor
  // holds the call through it), and what else its record carries.
  virtual bool ManagerRuns() const { return false; }
  virtual void InitParam(sonavi_init_param_t*) {}

  // A stream between `src` and `dst` ("user@svc" texts), opened and, unless
  // asked otherwise, started on its work queue. Kind MRL_MEDIA_DATA makes a
  // presentation stream.
  mrl_stream_t* Stream(uint32_t kind, uint32_t dir, const char* src_uid, const char* src_sid, const char* dst_uid,
                       const char* dst_sid, bool start = true) {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = kind;
    p.data_svc_type = kind == MRL_MEDIA_DATA ? MRL_DATA_SVC_TYPE_PRESENTATION : MRL_DATA_SVC_TYPE_UNDEF;
    p.src_userid = src_uid;
    p.src_svc_id = src_sid;
    p.dst_userid = dst_uid;
    p.dst_svc_id = dst_sid;
    p.dir = dir;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    p.evt_cb = AudioEvents::On;
    p.user_data = &events_;
    mrl_stream_t* s = nullptr;
    if (kind == MRL_MEDIA_AUDIO) {
      s = mrl_stream_audio_create(&p, 3, 5, 0, 0);
    } else if (kind == MRL_MEDIA_VIDEO) {
      s = mrl_stream_video_create(&p, 90000, nullptr, nullptr);
    } else {
      s = mrl_stream_presn_create(&p, 90000, nullptr, nullptr);
    }
    if (!s) return nullptr;
    streams_.push_back(s);
    if (!Open(s)) return nullptr;
    if (start && !Start(s)) return nullptr;
    return s;
  }
  // My own send stream of a kind, towards the peer.
  mrl_stream_t* Own(uint32_t kind, bool start = true) {
    return Stream(kind, MRL_DIR_SEND, "me", "svc", "you", "svc", start);
  }
  // A stream the peer `uid`@`sid` sends me.
  mrl_stream_t* From(uint32_t kind, const char* uid, const char* sid = "svc", bool start = true) {
    return Stream(kind, MRL_DIR_RECV, uid, sid, "me", "svc", start);
  }

  // One media event of the engine call, handled on the engine callback
  // queue. For STREAM_STATE_CHANGED `value` is the stop reason, for the
  // remote pause and resume the pause reason, for MEDIA_STOPPED_BY_REMOTE
  // the engine's media release code.
  void Mevt(uint32_t kind, uint32_t media, mrl_stream_t* stream, uint32_t state = 0, uint32_t value = 0) {
    OnCbq([&] {
      mrl_call_mevt_data_t* m = mrl_call_mevt_data_create(call_, media, kind);
      ASSERT_NE(nullptr, m);
      if (stream) mrl_call_mevt_data_set_stream(m, stream);
      mrl_call_mevt_data_set_stream_state(m, state);
      if (kind == MRL_CALL_MEVT_STREAM_STATE_CHANGED) mrl_call_mevt_data_set_stream_stop(m, value, nullptr);
      mrl_call_mevt_data_set_pause_resume_reason(m, value);
      if (kind == MRL_CALL_MEVT_MEDIA_STOPPED_BY_REMOTE) mrl_call_mevt_data_set_media_stopped(m, value);
      sonavi_comm_handler_mevent(comm_, m);
      mrl_call_mevt_data_release(m);
    });
  }
  // A state change of a stream, reported with its own kind as media type.
  void State(mrl_stream_t* stream, uint32_t state, uint32_t reason = 0) {
    Mevt(MRL_CALL_MEVT_STREAM_STATE_CHANGED, mrl_stream_get_kind(stream), stream, state, reason);
  }

  // The owner's disconnection: the flag, then the DISCONNECTED dispatch.
  void Disconnect() {
    OnCbq([this] {
      comm_->disconnected = 1;
      comm_->connected = 0;
      sonavi_event_t evt{};
      evt.type = SONAVI_EVENT_TYPE_DISCONNECTED;
      sonavi_comm_dispatch_evt(comm_, &evt);
    });
  }

  // Runs `fn` on the engine callback queue and waits for it.
  void OnCbq(std::function<void()> fn) {
    osm_workqueue_sync(mrl_man_get_cbq(), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }
  // Whether an IAGC start waits for the send stream, read where the record
  // keeps it: on the engine callback queue.
  bool IagcPending() {
    bool pending = false;
    OnCbq([&] { pending = _sonavi_comm_iagc_is_pending(comm_); });
    return pending;
  }
  // Lets the streams' and the engine callback queue's work run out (work
  // that one posts to the other included).
  void DrainAll() {
    for (int i = 0; i < 4; ++i) {
      Drain();
      OnCbq([] {});
    }
  }

  // Events as "<type> <fields>", in dispatch order.
  static void OnEvent(void* user, sonavi_event_t* e) {
    auto* self = static_cast<CommFixture*>(user);
    std::string s = std::to_string(e->type);
    switch (e->type) {
      case SONAVI_EVENT_TYPE_PEER_UPDATED:
        s += std::string(" ") + e->peer_updated.user_id + "@" + e->peer_updated.service_id +
             " paused=" + std::to_string(e->peer_updated.video_paused) +
             " reason=" + std::to_string(e->peer_updated.pause_reason);
        break;
      case SONAVI_EVENT_TYPE_MEDIA_NO_SRC:
        s += std::string(" ") + e->media_no_src.user_id + "@" + e->media_no_src.service_id +
             " value=" + std::to_string(e->media_no_src.value) + " media=" + std::to_string(e->media_no_src.media_type);
        break;
      case SONAVI_EVENT_TYPE_CALL_PEER_MEDIA_UNSUPPORTED:
        s += " media=" + std::to_string(e->call_peer_media_unsupported.media_type);
        break;
      case SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER:
        e->keep_video_paused = self->keep_video_paused_;
        break;
      case SONAVI_EVENT_TYPE_CALL_VIDEO_DISABLED_BY_PEER:
        s += " reason=" + std::to_string(e->call_video_disabled_by_peer.reason);
        break;
      case SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING:
        s += std::string(" ") + e->peer_started_screen_sharing.user_id + "@" +
             e->peer_started_screen_sharing.service_id;
        break;
      case SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING:
        s += std::string(" ") + e->peer_stopped_screen_sharing.user_id + "@" +
             e->peer_stopped_screen_sharing.service_id +
             " has_reason=" + std::to_string(e->peer_stopped_screen_sharing.has_reason) +
             " reason=" + std::to_string(e->peer_stopped_screen_sharing.reason);
        break;
      default:
        break;
    }
    std::lock_guard<std::mutex> g(self->evt_mu_);
    self->evts_.push_back(s);
  }
  std::vector<std::string> TakeEvents() {
    std::lock_guard<std::mutex> g(evt_mu_);
    std::vector<std::string> out;
    out.swap(evts_);
    return out;
  }

  // Where `text` first occurs in the captured log, npos when it does not.
  static size_t LogPos(const std::string& text) { return sonavi_test_log_lines().find(text); }

  sonavi_comm_t* comm_ = nullptr;
  mrl_call_t* call_ = nullptr;
  osm_zone_t* zone_ = nullptr;
  mrl_call_param_t* cparam_ = nullptr;
  uint8_t keep_video_paused_ = 0;
  std::mutex evt_mu_;
  std::vector<std::string> evts_;
};

#include "sdk/core/sonavi_comm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "callengine/manager/mrl_man.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_iagc.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_scrn_shr.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_mctrl.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_owner.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define SONAVI_TEST_LSAN 1
#endif

namespace {

sonavi_comm_t* make_owner(const char* me, const char* peer) {
  sonavi_comm_init_args_t a{};
  a.my_userid = me;
  a.my_svc_id = "svc";
  a.peer_userid = peer;
  a.peer_svc_id = "svc";
  return sonavi_test_owner_create(&a);
}

void drop(sonavi_comm_t* comm) { sonavi_test_owner_release(comm); }

void nothing(void*) {}

struct Trace {
  std::vector<std::string> steps;
  sonavi_comm_t* comm = nullptr;
};
Trace g_trace;

void on_event(void* user, sonavi_event_t* evt) {
  auto* t = static_cast<Trace*>(user);
  const bool registered = sonavi_comm_is_registered("me", "svc", "you", "svc");
  t->steps.push_back("event " + std::to_string(evt->type) + (registered ? " registered" : " unregistered"));
}

void on_result(void* user, int32_t success) {
  const bool on_cbq = osm_workqueue_get_current() == mrl_man_get_cbq();
  static_cast<Trace*>(user)->steps.push_back(std::string("result ") + std::to_string(success) +
                                             (on_cbq ? " cbq" : " other"));
}

void run_nothing(sonavi_mctrl_t*) {}
bool never_ready(sonavi_comm_t*) { return false; }

class SonaviComm : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    ASSERT_TRUE(sonavi_init(&p));
    g_trace = Trace{};
  }
  void TearDown() override {
    drain();
    sonavi_deinit();
  }
  static void drain() {
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
  }
  static void on_cbq(void (*fn)(void*), void* arg) {
    osm_workqueue_sync(mrl_man_get_cbq(), fn, arg);
    drain();
  }
};

TEST_F(SonaviComm, SecondRegistrationOfTheSameIdsIsRefusedUntilDisconnected) {
  sonavi_comm_t* a = make_owner("me", "you");
  sonavi_comm_t* b = make_owner("me", "you");
  EXPECT_TRUE(sonavi_comm_register(a));
  EXPECT_FALSE(sonavi_comm_register(b));
  EXPECT_EQ(sonavi_test_log_count("comm[me@svc==>you@svc] is already registered"), 1);
  // The refused one's clean-up leaves the running one registered.
  sonavi_comm_unregister(b);
  EXPECT_TRUE(sonavi_comm_is_registered("me", "svc", "you", "svc"));
  on_cbq(
      [](void* arg) {
        sonavi_event_t evt{};
        evt.type = SONAVI_EVENT_TYPE_DISCONNECTED;
        sonavi_comm_dispatch_evt(static_cast<sonavi_comm_t*>(arg), &evt);
      },
      a);
  EXPECT_FALSE(sonavi_comm_is_registered("me", "svc", "you", "svc"));
  EXPECT_TRUE(sonavi_comm_register(b));
  sonavi_comm_unregister(b);
  drop(a);
  drop(b);
}

TEST_F(SonaviComm, RegistrationsFromSeveralThreadsStayConsistent) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  std::vector<sonavi_comm_t*> comms;
  for (int t = 0; t < kThreads; ++t) comms.push_back(make_owner("me", "many"));
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        if (sonavi_comm_register(comms[t])) {
          wins.fetch_add(1);
          // Only the holder of the entry may take it out.
          EXPECT_TRUE(sonavi_comm_is_registered("me", "svc", "many", "svc"));
          sonavi_comm_unregister(comms[t]);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GE(wins.load(), 1);
  EXPECT_FALSE(sonavi_comm_is_registered("me", "svc", "many", "svc"));
  for (auto* c : comms) drop(c);
}

TEST_F(SonaviComm, LongIdsAreDroppedWhole) {
  const std::string long_id(256, 'x');
  const std::string svc_255(255, 's');
  sonavi_comm_init_args_t a{};
  a.my_userid = long_id.c_str();
  a.my_svc_id = svc_255.c_str();
  a.with_video = 1;
  sonavi_comm_t* c = sonavi_test_owner_create(&a);
  EXPECT_STREQ(c->my_userid, "");
  EXPECT_EQ(strlen(c->my_svc_id), 255u);
  EXPECT_EQ(c->media_type, 3);
  drop(c);
}

TEST_F(SonaviComm, DisconnectionOrderAndPendedControlsFailAfterTheHandler) {
  sonavi_comm_t* c = make_owner("me", "you");
  g_trace.comm = c;
  sonavi_comm_set_event_handler(c, &g_trace, on_event);
  ASSERT_TRUE(sonavi_comm_register(c));
  // A mute waiting for the audio send stream.
  osm_ova_t* args = osm_ova_create(sonavi_env_get_ova_pool(), 1, "mute");
  sonavi_mctrl_t* m = sonavi_mctrl_create("mute-audio-send", c, c, args, run_nothing, never_ready, &g_trace,
                                          on_result, 0, nullptr, nullptr);
  osm_ova_release(args);
  ASSERT_TRUE(sonavi_mctrl_run(m, c->pended_atctrl));
  sonavi_mctrl_release(m);
  drain();
  ASSERT_TRUE(g_trace.steps.empty());
  on_cbq(
      [](void* arg) {
        sonavi_event_t evt{};
        evt.type = SONAVI_EVENT_TYPE_DISCONNECTED;
        sonavi_comm_dispatch_evt(static_cast<sonavi_comm_t*>(arg), &evt);
        g_trace.steps.push_back("dispatch returned");
      },
      c);
  const std::vector<std::string> want = {"event 16 unregistered", "dispatch returned", "result 0 cbq"};
  EXPECT_EQ(g_trace.steps, want);
  EXPECT_EQ(c->last_evt.load(), SONAVI_EVENT_TYPE_DISCONNECTED);
  EXPECT_EQ(sonavi_test_log_count("sonavi comm is disconnected. audio-put-cnt:0  dur:0msec"), 1);
  sonavi_comm_reset_event_handler(c);
  drop(c);
}

TEST_F(SonaviComm, AsyncResultsRunOnceOnTheCallbackQueue) {
  sonavi_comm_t* c = make_owner("me", "you");
  sonavi_comm_fire_result_async(c, 1, "with handler", &g_trace, on_result);
  sonavi_comm_fire_result_async(c, 0, nullptr, &g_trace, on_result);
  sonavi_comm_fire_result_async(c, 1, "no handler", &g_trace, nullptr);
  drain();
  const std::vector<std::string> want = {"result 1 cbq", "result 0 cbq"};
  EXPECT_EQ(g_trace.steps, want);
  EXPECT_EQ(sonavi_test_log_count("processing async result for (with handler)"), 1);
  EXPECT_EQ(sonavi_test_log_count("no handler"), 0);
  EXPECT_EQ(osm_obj_get_refcnt(c), 1);  // the tasks' references are gone
  drop(c);
}

TEST_F(SonaviComm, PeersAddUpdateRemoveAndRetain) {
  sonavi_comm_t* c = make_owner("me", "you");
  sonavi_peer_info_t* p = sonavi_comm_add_peer(c, "u1", "s", 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sonavi_comm_add_peer(c, "u1", "s", 3), p);
  EXPECT_EQ(sonavi_peer_info_get_media_type(p), 3);
  EXPECT_EQ(sonavi_test_log_count("peer media is updated (u1@s AUDIO -> AUDIOVIDEO)"), 1);
  sonavi_peer_info_t* held = sonavi_comm_retain_peer(c, "u1", "s");
  EXPECT_EQ(held, p);
  sonavi_comm_remove_peer(c, "u1", "s");
  EXPECT_EQ(sonavi_comm_get_peer(c, "u1", "s"), nullptr);
  EXPECT_STREQ(sonavi_peer_info_get_user_id(held), "u1");  // still alive for its reader
  sonavi_comm_release_peer(held);
  sonavi_comm_remove_peer(c, "u1", "s");
  EXPECT_EQ(sonavi_test_log_count("cannot remove peer(u1@s). peer does not exist."), 1);
  EXPECT_EQ(sonavi_comm_retain_peer(c, "nobody", "s"), nullptr);
  drop(c);
}

// The engine hands ids as string objects; a null object is a null text,
// which keys like an empty one.
TEST_F(SonaviComm, PeersFoundByStringObjects) {
  sonavi_comm_t* c = make_owner("me", "you");
  sonavi_peer_info_t* with_svc = sonavi_comm_add_peer(c, "u1", "s", 1);
  sonavi_peer_info_t* without_svc = sonavi_comm_add_peer(c, "u2", nullptr, 1);
  struct Case {
    const char* userid;  // null: no object
    const char* svc_id;
    sonavi_peer_info_t* expected;
  };
  const Case cases[] = {
      {"u1", "s", with_svc}, {"u1", "t", nullptr},      {"u3", "s", nullptr},
      {"u2", nullptr, without_svc}, {"u2", "", without_svc}, {nullptr, "s", nullptr},
  };
  for (const Case& k : cases) {
    osm_ostr_t* uid = k.userid ? osm_ostr_create_with_str(nullptr, k.userid) : nullptr;
    osm_ostr_t* sid = k.svc_id ? osm_ostr_create_with_str(nullptr, k.svc_id) : nullptr;
    EXPECT_EQ(sonavi_comm_get_peer_by_ostr(c, uid, sid), k.expected)
        << (k.userid ? k.userid : "null") << "@" << (k.svc_id ? k.svc_id : "null");
    EXPECT_EQ(sonavi_comm_get_peer_by_ostr(nullptr, uid, sid), nullptr);
    osm_ostr_release(uid);
    osm_ostr_release(sid);
  }
  drop(c);
}

TEST_F(SonaviComm, ReadyChecksFollowStreamsAndDisconnection) {
  sonavi_comm_t* c = make_owner("me", "you");
  EXPECT_FALSE(sonavi_comm_is_atx_ready(c));
  EXPECT_FALSE(sonavi_comm_is_atx_ready(nullptr));
  // Any runtime object stands for a stream here.
  osm_ostr_t* stream = osm_ostr_create(nullptr);
  auto* s = reinterpret_cast<mrl_stream_t*>(stream);
  sonavi_comm_set_stream(c, SONAVI_COMM_STRM_AUD_TX, s);
  sonavi_comm_set_stream(c, SONAVI_COMM_STRM_VID_TX, s);
  EXPECT_TRUE(sonavi_comm_is_atx_ready(c));
  EXPECT_FALSE(sonavi_comm_is_arx_ready(c));
  EXPECT_TRUE(sonavi_comm_is_vtx_ready(c));
  mrl_stream_t* r = sonavi_comm_retain_stream(c, SONAVI_COMM_STRM_AUD_TX);
  EXPECT_EQ(r, s);
  EXPECT_EQ(sonavi_comm_retain_stream(c, SONAVI_COMM_STRM_COUNT), nullptr);
  sonavi_comm_set_stream(c, SONAVI_COMM_STRM_AUD_TX, nullptr);
  EXPECT_FALSE(sonavi_comm_is_atx_ready(c));
  sonavi_comm_release_stream(r);
  c->disconnected = 1;
  EXPECT_FALSE(sonavi_comm_is_vtx_ready(c));
  drop(c);  // the record lets go of the stream it still holds
  EXPECT_EQ(osm_obj_get_refcnt(stream), 1);
  osm_ostr_release(stream);
}

// A request context as the Windows interface keeps one: freed by its
// answer only, so an answer that never comes is a leak.
struct Pending {
  const char* name;
};
void answer_pending(void* user, int32_t success) {
  auto* p = static_cast<Pending*>(user);
  g_trace.steps.push_back(std::string(p->name) + " " + std::to_string(success));
  delete p;
}
bool no_levels(void*, sonavi_audio_hw_type_e, float) { return true; }

TEST_F(SonaviComm, StartsWaitingForAStreamOrThePathFailOnceAtTheDisconnection) {
  sonavi_comm_t* c = make_owner("me", "you");
  c->in_use = 1;
  ASSERT_EQ(1, sonavi_comm_iagc_start(c, 0.5f, 0.5f, nullptr, no_levels, new Pending{"iagc"}, answer_pending));
  ASSERT_EQ(1, sonavi_comm_start_screen_sharing(c, new Pending{"scrn"}, answer_pending));
  drain();
  ASSERT_TRUE(g_trace.steps.empty()) << "both wait";
  for (int round = 0; round < 2; ++round) {
    on_cbq(
        [](void* arg) {
          auto* comm = static_cast<sonavi_comm_t*>(arg);
          comm->disconnected = 1;
          sonavi_event_t evt{};
          evt.type = SONAVI_EVENT_TYPE_DISCONNECTED;
          sonavi_comm_dispatch_evt(comm, &evt);
        },
        c);
  }
  const std::vector<std::string> want = {"iagc 0", "scrn 0"};
  EXPECT_EQ(g_trace.steps, want);
  EXPECT_EQ(sonavi_test_log_count("processing async result for (iagc-start-cancelled)"), 1);
  EXPECT_EQ(sonavi_test_log_count("processing async result for (scrn-shr-start-cancelled)"), 1);
  struct Probe {
    sonavi_comm_t* comm;
    bool pending;
  } probe{c, true};
  on_cbq([](void* arg) {
    auto* p = static_cast<Probe*>(arg);
    p->pending = _sonavi_comm_iagc_is_pending(p->comm);
  }, &probe);
  EXPECT_FALSE(probe.pending);
  EXPECT_EQ(c->scrn_started, 0);
  EXPECT_EQ(osm_obj_get_refcnt(c), 1);
  drop(c);
#ifdef SONAVI_TEST_LSAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace

// Test fixture of the 1:1 call over the real engine manager, the REST
// client against the Python HTTPS test server (its "acquire" answer), and
// the call's real public functions over the double of the work below them
// (mrl_call_flow_double.h): a made call's engine call is initiated through
// mrl_call_initiate_call, and the test drives its states and events through
// the engine call's real delivery on the engine callback queue. A test may
// give the engine call a real data transport with a far end of its own
// (mrl_dsess_far_end.h).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_feat_share_int.h"
#include "sdk/core/testing/sonavi_call_ctrl_double.h"
#include "callengine/testing/mrl_call_flow_double.h"
#include "callengine/testing/mrl_dsess_far_end.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_wait.h"
#include "sdk/core/sonavi_call_int.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_brask_server.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_run.h"

// The events of one call, as "<type> <fields>" in dispatch order, and
// whatever a test wants to do inside the handler.
struct CallEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  std::function<void(sonavi_event_t*)> on_event;

  static void On(void* user, sonavi_event_t* e) {
    auto* self = static_cast<CallEvents*>(user);
    if (self->on_event) self->on_event(e);
    std::string s = std::to_string(e->type);
    char buf[512];
    switch (e->type) {
      case SONAVI_EVENT_TYPE_CALL_VERIFIED:
        snprintf(buf, sizeof(buf), " prep=%d msg=%s", e->call_verified.peer_resp_prep, e->call_verified.init_data);
        s += buf;
        break;
      case SONAVI_EVENT_TYPE_CALL_CONNECTED:
        snprintf(buf, sizeof(buf), " media=%d hw=%d data=%d prep=%d msg=%s", e->call_connected.media_type,
                 e->call_connected.video_hw_codec, e->call_connected.data_sess_supported,
                 e->call_connected.peer_resp_prep, e->call_connected.peer_init_data);
        s += buf;
        break;
      case SONAVI_EVENT_TYPE_CALL_NET_UNAVAILABLE:
        snprintf(buf, sizeof(buf), " peer=%d after=%u", e->call_net_unavailable.peer_side,
                 e->call_net_unavailable.release_after_sec);
        s += buf;
        break;
      case SONAVI_EVENT_TYPE_CALL_NET_REAVAILABLE:
        s += " peer=" + std::to_string(e->call_net_reavailable.peer_side);
        break;
      case SONAVI_EVENT_TYPE_DISCONNECTED:
        snprintf(buf, sizeof(buf), " remote=%d reason=%d text=%s", e->disconnected.by_remote, e->disconnected.reason,
                 e->disconnected.release_text ? e->disconnected.release_text : "");
        s += buf;
        break;
      case SONAVI_EVENT_TYPE_RECV_SHORT_DATA:
        s.append(" ").append(e->recv_short_data.user_id).append("@").append(e->recv_short_data.service_id);
        s.append(" ").append(e->recv_short_data.type ? e->recv_short_data.type : "(none)").append(":");
        s.append(static_cast<const char*>(e->recv_short_data.data), e->recv_short_data.len);
        break;
      case SONAVI_EVENT_TYPE_DATA_SESS_INCOMING:
        snprintf(buf, sizeof(buf), " %u type=%d", e->data_sess_incoming.stream_id, e->data_sess_incoming.type);
        s += buf;
        break;
      default:
        break;
    }
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back(s);
    self->cv.notify_all();
  }
  // Waits for an event that begins with `prefix`; "" when none came.
  std::string Wait(const std::string& prefix, int timeout_ms = 15000) {
    std::unique_lock<std::mutex> g(mu);
    std::string found;
    cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
      for (const std::string& s : got)
        if (s.rfind(prefix, 0) == 0) {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    out.swap(got);
    return out;
  }
};

// The answers of result pairs, as "<tag>=<success>" in arrival order; a
// pair's context is its tag (a string literal).
struct CallAnswers {
  static void On(void* ctx, int32_t success) {
    std::lock_guard<std::mutex> g(Get().mu);
    Get().got.push_back(std::string(static_cast<const char*>(ctx)) + "=" + std::to_string(success));
  }
  static std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(Get().mu);
    std::vector<std::string> out;
    out.swap(Get().got);
    return out;
  }
  static CallAnswers& Get() {
    static CallAnswers a;
    return a;
  }
  std::mutex mu;
  std::vector<std::string> got;
};

inline void* Tag(const char* tag) { return const_cast<char*>(tag); }

class CallFixture : public ::testing::Test {
 protected:
  static SonaviBraskServer* server_;
  static std::map<std::string, std::string> pushes_;

  static void SetUpTestSuite() {
    server_ = new SonaviBraskServer;
    ASSERT_TRUE(server_->start(BRASK_TEST_DIR)) << "the test server did not start";
    MakePushes();
  }
  static void TearDownTestSuite() {
    server_->stop();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = true;  // calls are made through the real manager
    ca_ = server_->ca_file();
    init_.base_path = "/tmp";
    init_.ca_path = ca_.c_str();
    init_.audio_bw_type = 3;
    ASSERT_TRUE(sonavi_init(&init_));
    sonavi_update_server_url(server_->url("acquire").c_str());
    mrl_call_flow_reset();
    mrl_call_standin_app_data_reset();
    CallAnswers::Take();
  }

  void TearDown() override {
    // Every call ends and lets go of its engine call before the engine goes.
    for (Made& m : made_) {
      if (m.call->comm.in_use && !m.call->comm.disconnected) sonavi_call_end(m.call, SONAVI_END_REASON_NORMAL);
    }
    for (Made& m : made_) {
      if (m.call->comm.in_use) {
        EXPECT_TRUE(WaitFor([&] { return m.call->comm.disconnected.load() != 0; }, 15000));
      }
    }
    // The data transport and its far end go with the ended call.
    far_.reset();
    for (Made& m : made_) {
      EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(m.call) == 1; }, 15000))
          << "the call's extra reference was given back";
      sonavi_call_release(m.call);
      delete m.events;
    }
    made_.clear();
    Drain();
    mrl_call_standin_app_data_reset();
    sonavi_deinit();
  }

  // A valid record from "me"@"svc" to "you"@"svc2" with video; the events
  // go to `events`.
  sonavi_call_param_t Param(CallEvents* events) {
    sonavi_call_param_t p;
    sonavi_call_param_init(&p);
    p.my_id = "me";
    p.my_service_id = "svc";
    p.my_country_code = nullptr;
    p.peer_id = "you";
    p.peer_service_id = "svc2";
    p.peer_country_code = nullptr;
    p.user_call_data = "stid-1";
    p.start_with_video = 1;
    p.init_data = nullptr;
    Common(&p, events);
    return p;
  }
  // What make and verify records share: capabilities the engine accepts,
  // the frame and event handlers, default comm values, no share list.
  template <typename P>
  static void Common(P* p, CallEvents* events) {
    p->vid_tx_cap = {2, 3, 0};
    p->vid_rx_cap = {2, 3, 0};
    p->vid_rx_handler = NoFrame;
    p->vid_rx_user_ptr = nullptr;
    p->scr_rx_cap = {3, 2, 0};
    p->scr_rx_handler = NoFrame;
    p->scr_rx_user_ptr = nullptr;
    sonavi_comm_param_init(&p->comm);
    p->fs_list = nullptr;
    p->arg = events;
    p->handler = CallEvents::On;
  }
  static void NoFrame(void*, sonavi_video_param_t*) {}

  // A new call that the fixture ends and releases, and its events.
  struct Made {
    sonavi_call_t* call;
    CallEvents* events;
  };
  Made New() {
    Made m{sonavi_call_create(), new CallEvents};
    made_.push_back(m);
    return m;
  }

  // A call made with an API key whose engine call was initiated.
  Made Initiated(std::function<void(sonavi_call_param_t*)> change = nullptr) {
    Made m = New();
    sonavi_call_param_t p = Param(m.events);
    if (change) change(&p);
    EXPECT_EQ(0, sonavi_call_make_with_api_key(m.call, "api-key", &p));
    EXPECT_TRUE(WaitFor([&] { return Engine(m.call) != nullptr; }, 15000));
    Drain(m.call);
    return m;
  }

  // Pushes made once with Python's json and base64, by name: "AV", "v" and
  // "a" (the call type; callers "svc2", "svc-a", "svc-b", "svc-c" as
  // "<type>/<caller>"), "-<key>" without that key, "long-caller" with a
  // 256-character caller service id; "array" and "text" are the Base64 of
  // "[1]" and of a text that is not JSON.
  static void MakePushes() {
    const std::string program = R"(import base64, json
def push(call_type, drop=None, caller='svc2'):
    p = {'fromServiceId': caller, 'fromZone': 'jp', 'callType': call_type, 'sid': 'sid-77', 'toZone': 'kr',
         'callToken': 'push-token-SECRET', 'voipAddress': '127.0.0.1', 'voipUdpPort': 9, 'commParam': '{}'}
    p.pop(drop, None)
    return base64.b64encode(json.dumps(p).encode()).decode()
out = {'AV': push('AV'), 'v': push('v'), 'a': push('a'), 'long-caller': push('AV', caller='s' * 256),
       'array': base64.b64encode(b'[1]').decode(), 'text': base64.b64encode(b'not json').decode()}
for t, c in (('AV', 'svc-a'), ('v', 'svc-b'), ('a', 'svc-c')):
    out[t + '/' + c] = push(t, caller=c)
for k in ('fromServiceId', 'fromZone', 'callType', 'sid', 'callToken'):
    out['-' + k] = push('AV', drop=k)
for name, b64 in out.items():
    print(name, b64)
)";
    std::string out = sonavi_test_run_python(SONAVI_TEST_PYTHON, program);
    pushes_.clear();
    for (size_t pos = 0; pos < out.size();) {
      const size_t end = out.find('\n', pos);
      const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) pushes_[line.substr(0, sp)] = line.substr(sp + 1);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  }
  static std::string Push(const std::string& name) {
    auto it = pushes_.find(name);
    EXPECT_NE(pushes_.end(), it) << name;
    return it == pushes_.end() ? "" : it->second;
  }
  sonavi_call_verify_param_t VerifyParam(CallEvents* events, const std::string& b64) {
    push_ = b64;
    sonavi_call_verify_param_t v;
    sonavi_call_verify_param_init(&v);
    v.my_id = "you";
    v.my_service_id = "svc2";
    v.peer_id = "me";
    v.b64_call_param = push_.c_str();
    Common(&v, events);
    return v;
  }
  // A verified call ("you" called by "me").
  Made Verified(const std::string& push = "AV") {
    Made m = New();
    const sonavi_call_verify_param_t v = VerifyParam(m.events, Push(push));
    EXPECT_EQ(0, sonavi_call_verify(m.call, &v));
    Drain(m.call);
    return m;
  }

  static mrl_call_t* Engine(sonavi_call_t* call) { return call->comm.call.load(); }

  // The engine call of `m` gets a real data transport opened over a
  // loopback media channel, whose far end (far_) the test drives.
  bool DataTransport(const Made& m) {
    far_ = std::make_unique<MrlDsessFarEnd>();
    return Engine(m.call) && far_->Attach(Engine(m.call));
  }

  // Lets the engine call's work queue and the engine callback queue run out.
  static void Drain(sonavi_call_t* call = nullptr) {
    for (int i = 0; i < 3; ++i) {
      if (call && Engine(call)) osm_workqueue_sync(_mrl_call_get_wq(Engine(call)), [](void*) {}, nullptr);
      osm_workqueue_sync(mrl_man_get_cbq(), [](void*) {}, nullptr);
    }
  }
  // Changes the REST server's address once the callback queue ran out: an
  // ended call's statistics post reads it there.
  static void ServerUrl(const std::string& url) {
    Drain();
    sonavi_update_server_url(url.c_str());
  }
  // Runs `fn` on the engine callback queue and waits for it.
  static void OnCbq(std::function<void()> fn) {
    osm_workqueue_sync(mrl_man_get_cbq(), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }

  // The engine moves the call to `state` (with the peer's exchange data).
  static void State(sonavi_call_t* call, int32_t state, const std::string* xchg = nullptr) {
    mrl_call_flow_set_state(Engine(call), state, xchg);
    Drain(call);
  }

  // The last request of `op` that reached the engine call's work.
  static MrlCallReq LastReq(mrl_call_t* ec, const std::string& op) {
    // The request's work runs on the engine call's queue.
    if (ec) osm_workqueue_sync(_mrl_call_get_wq(ec), [](void*) {}, nullptr);
    MrlCallReq last{};
    for (const MrlCallReq& r : mrl_call_flow_reqs())
      if (r.call == ec && r.op == op) last = r;
    return last;
  }

  // jq's answer to a JSON text.
  static std::string Jq(const std::string& json, const std::string& filter) {
    char path[] = "/tmp/sonavi_call_jq_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "<no file>";
    if (write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size())) {
      close(fd);
      unlink(path);
      return "<not written>";
    }
    close(fd);
    const std::string out = sonavi_test_run("jq -c -e '" + filter + "' " + path + " 2>&1");
    unlink(path);
    return out;
  }

  // A loopback port nothing listens on.
  static int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }

  // Call control's word that an engine call is gone, which lets its
  // feature shares (and with them the engine call) go; a call that never
  // started gets it from nothing else.
  static void ReleaseShares(mrl_call_t* ec) {
    mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("call-release");
    osm_ova_put<int32_t>(ea->ova, 1);
    osm_evtq_dispatch_int_async_with_obj(_mrl_call_get_evtq(ec), MRL_FEAT_SHARE_EVT_CALL_RELEASED, ea);
    mrl_call_evt_arg_release(ea);
  }

  sonavi_init_param_t init_{};
  std::string ca_;
  std::string push_;
  std::vector<Made> made_;
  std::unique_ptr<MrlDsessFarEnd> far_;
};

inline SonaviBraskServer* CallFixture::server_ = nullptr;
inline std::map<std::string, std::string> CallFixture::pushes_;

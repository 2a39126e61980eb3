// The microphone, camera and hold status shares: the JSON values they
// publish (checked with jq), the size limit, the callbacks of received
// values and the microphone control requests, which go out as INFO
// requests of a real call to the scripted server on loopback.
#include "callengine/mediaset/mrl_feat_share_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/tests/mrl_feat_share_fixture.h"
#include "callengine/testing/mrl_sig_server.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "feature_share.pb.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

// Whether jq's filter holds for `json` (exit status 0 with -e).
bool Jq(const std::string& filter, const std::string& json) {
  char path[] = "/tmp/fs-jq-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  fwrite(json.data(), 1, json.size(), f);
  fclose(f);
  const std::string cmd = std::string(MRL_TEST_JQ) + " -e '" + filter + "' < " + path + " > /dev/null";
  const int rc = system(cmd.c_str());
  remove(path);
  return rc == 0;
}

std::string Pack(uint32_t fid, uint64_t seqno, const char* source, const std::string* data) {
  FeatureInfo fi = FEATURE_INFO__INIT;
  fi.has_op = 1;
  fi.op = data ? FEATURE_INFO__OP_TYPE__SET : FEATURE_INFO__OP_TYPE__UNSET;
  fi.source = const_cast<char*>(source);
  if (data) {
    fi.has_data = 1;
    fi.data.data = reinterpret_cast<uint8_t*>(const_cast<char*>(data->data()));
    fi.data.len = data->size();
  }
  FeatureInfo* p[1] = {&fi};
  FeatureSet fs = FEATURE_SET__INIT;
  fs.has_fid = 1;
  fs.fid = fid;
  fs.has_seqno = 1;
  fs.seqno = seqno;
  fs.n_feat_data = 1;
  fs.feat_data = p;
  std::string out(feature_set__get_packed_size(&fs), '\0');
  feature_set__pack(&fs, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

struct Seen {
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(s);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
};

void OnMic(const char* uid, const char*, uint8_t muted, void* u) {
  static_cast<Seen*>(u)->Add(std::string("mic:") + uid + ":" + std::to_string(muted));
}
void OnMicCtrl(const char* uid, const char*, uint8_t mute, void* u) {
  static_cast<Seen*>(u)->Add(std::string("ctrl:") + uid + ":" + std::to_string(mute));
}
void OnCam(const char* uid, const char*, uint8_t off, const char* reason, void* u) {
  static_cast<Seen*>(u)->Add(std::string("cam:") + uid + ":" + std::to_string(off) + ":" + (reason ? reason : "-"));
}
void OnHold(const char* uid, const char*, uint8_t on, const char* reason, void* u) {
  static_cast<Seen*>(u)->Add(std::string("hold:") + uid + ":" + std::to_string(on) + ":" + (reason ? reason : "-"));
}

// A call of the engine manager initiated to "bob" on the scripted server,
// its session active and moved to COMM, so that its application data goes
// out as INFO requests the server answers by its script.
class ServerCall {
 public:
  ServerCall() {
    osm_sockaddr_set_local_lookup(mrl_call_test_loopback_host);
    if (!mrl_call_test_man_init(dir_) || !srv_.Start()) return;
    man_ = true;
    srv_.ScriptAnswer(mrl_testing::SigServer::kSetup, Encode("hdr { src_chan_id: 77 } body { setup_rsp { result: OK } }"));
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* px = srv_.NewProxy();
    osm_array_obj_add(up.proxies, px);
    mrl_user_proxy_release(px);
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    osm_error_t err{};
    if (!user || !mrl_man_create_call(&call_, &err)) {
      mrl_user_release(user);
      return;
    }
    mrl_call_param_t p;
    mrl_call_param_init(&p);
    snprintf(p.comm_param, sizeof(p.comm_param), "{\"cv6b\":0,\"mpkey\":\"%s\",\"cum\":0}",
             srv_.PubKeyBase64().c_str());
    p.user = user;
    snprintf(p.svc_key, sizeof(p.svc_key), "svc-key");
    snprintf(p.svc_ticket, sizeof(p.svc_ticket), "svc-ticket");
    p.audio.tx.max_bw = 3;
    p.audio.rx.max_bw = 1;
    p.audio.tx.codec_complexity = 5;
    p.cb.cst = [](mrl_call_cst_t* cst) {
      if (cst->state == MRL_CALL_STATE_RELEASED) released_ = true;
    };
    p.cb.mevt = [](mrl_call_mevt_data_t*) {};
    p.cb.evt = [](mrl_call_evt_data_t*) {};
    p.data.cb_event = [](mrl_call_t*, mrl_call_data_evt*, void*) {};
    p.media_capa_tx = p.media_capa_rx = p.media_init = MRL_MEDIA_AUDIO;
    mrl_call_peer_t peer{};
    snprintf(peer.userid, sizeof(peer.userid), "bob");
    snprintf(peer.zone, sizeof(peer.zone), "pz");
    released_ = false;
    const bool started = mrl_call_initiate_call(call_, &p, &peer, nullptr, &err);
    mrl_user_release(user);
    if (!started) return;
    ready_ = WaitFor(
        [&] {
          bool active = false;
          OnCallQueue([&] { active = call_->psess && mrl_psess_get_active(call_->psess); });
          return active;
        },
        5000);
    if (ready_) OnCallQueue([&] { mrl_call_event_state_change(call_, MRL_CALL_STATE_COMM, nullptr, __LINE__); });
  }
  ~ServerCall() {
    if (call_) {
      bool started = false;
      OnCallQueue([&] {
        started = call_->state != MRL_CALL_STATE_IDLE;
        if (started && call_->state != MRL_CALL_STATE_RELEASED) mrc_priv_instant_disconnect(call_);
      });
      if (started) WaitFor([] { return released_.load(); }, 5000);
      osm_error_t err{};
      mrl_man_release_call(call_, &err);
    }
    srv_.Stop();
    if (man_) mrl_man_release();
    osm_sockaddr_set_local_lookup(nullptr);
  }

  bool ready() const { return ready_; }
  mrl_call_t* call() { return call_; }
  mrl_testing::SigServer& server() { return srv_; }
  void OnCallQueue(std::function<void()> fn) {
    osm_workqueue_sync(
        _mrl_call_get_wq(call_), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }

  static std::string Encode(const std::string& text) {
    ToolResult r = RunTool(Protoc("--encode=quarn_cc_msg quarn_cc_msg.proto"), text);
    return r.status == 0 ? r.output : std::string();
  }
  // The INFO request `bytes` in protobuf text form.
  static std::string Decode(const std::string& bytes) {
    ToolResult r = RunTool(Protoc("--decode=quarn_cc_msg quarn_cc_msg.proto"), bytes);
    return r.status == 0 ? r.output : std::string();
  }

 private:
  static std::string Protoc(const std::string& args) {
    return std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES + " " + args;
  }

  crypto_test::ScratchDir dir_;
  mrl_testing::SigServer srv_;
  mrl_call_t* call_ = nullptr;
  bool man_ = false;
  bool ready_ = false;
  static std::atomic<bool> released_;
};
std::atomic<bool> ServerCall::released_{false};

// The value of a text field `key` in protobuf text output (first match),
// with the text format's escapes undone.
std::string TextField(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + ": \"");
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + key.size() + 3; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
    } else if (text[i + 1] >= '0' && text[i + 1] <= '7' && i + 3 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += text[++i];
    }
  }
  return out;
}

// The value of the n-th transfer the server received.
std::string ValueOf(FsFixture& fx, size_t n) {
  const std::string m = fx.ServerRx()[n];
  FeatureSet* s = feature_set__unpack(&qrn_pb_allocator, m.size(), reinterpret_cast<const uint8_t*>(m.data()));
  if (!s) return "";
  std::string v = s->feat_data[0]->has_data
                      ? std::string(reinterpret_cast<char*>(s->feat_data[0]->data.data), s->feat_data[0]->data.len)
                      : "";
  feature_set__free_unpacked(s, &qrn_pb_allocator);
  return v;
}

TEST(FeatShareStatus, PublishedValues) {
  FsFixture fx(MRL_CALL_COMM_TYPE_CONF);
  ASSERT_TRUE(fx.MakeMedium());
  fx.Activate();
  Seen seen;
  mrl_feat_share_t* mic = mrl_feat_share_mic_create(fx.call(), OnMic, OnMicCtrl, &seen);
  mrl_feat_share_t* cam = mrl_feat_share_camera_create(fx.call(), OnCam, &seen);
  mrl_feat_share_t* hold = mrl_feat_share_hold_create(fx.call(), OnHold, &seen);
  ASSERT_TRUE(mic && cam && hold);
  const struct {
    std::function<bool()> set;
    const char* filter;
  } cases[] = {
      {[&] { return mrl_feat_share_mic_set_status(mic, 1, nullptr, nullptr); }, ".\"mic-st\" == true"},
      {[&] { return mrl_feat_share_camera_set_status(cam, 1, nullptr, nullptr, nullptr); }, "keys == [\"cam-off\"]"},
      {[&] { return mrl_feat_share_camera_set_status(cam, 1, "privacy", nullptr, nullptr); },
       ".\"cam-off\" == true and .\"off-reason\" == \"privacy\""},
      {[&] { return mrl_feat_share_hold_set_status(hold, 1, "lunch", nullptr, nullptr); },
       ".is_on_hold == true and .hold_reason == \"lunch\""},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.set()) << c.filter;
    ASSERT_TRUE(fx.WaitServerRx(++n));
    EXPECT_TRUE(Jq(c.filter, ValueOf(fx, n - 1))) << c.filter << " on " << ValueOf(fx, n - 1);
  }
  // A reason whose JSON text exceeds 1024 bytes: false, nothing sent.
  LogCapture cap(2);
  EXPECT_FALSE(mrl_feat_share_hold_set_status(hold, 1, std::string(1020, 'r').c_str(), nullptr, nullptr));
  EXPECT_TRUE(cap.HasPart("cannot share hold status, packing shared data failed"));
  // Unmute withdraws the value.
  ASSERT_TRUE(mrl_feat_share_mic_set_status(mic, 0, nullptr, nullptr));
  ASSERT_TRUE(fx.WaitServerRx(n + 1));
  fx.Drain();
  EXPECT_EQ(fx.ServerRx().size(), n + 1);
  EXPECT_EQ(ValueOf(fx, n), "");
  mrl_feat_share_mic_release(mic);
  mrl_feat_share_camera_release(cam);
  mrl_feat_share_hold_release(hold);
}

TEST(FeatShareStatus, ReceivedValuesBecomeCallbacks) {
  LogCapture cap(3);
  FsFixture fx(MRL_CALL_COMM_TYPE_CALL, "bob");
  Seen seen;
  mrl_feat_share_t* mic = mrl_feat_share_mic_create(fx.call(), OnMic, OnMicCtrl, &seen);
  mrl_feat_share_t* cam = mrl_feat_share_camera_create(fx.call(), OnCam, &seen);
  mrl_feat_share_t* hold = mrl_feat_share_hold_create(fx.call(), OnHold, &seen);
  ASSERT_TRUE(mic && cam && hold);
  const std::string muted = "{\"mic-st\":true}", cam_no_key = "{\"off-reason\":\"x\"}",
                    cam_off = "{\"cam-off\":true}", not_json = "{nope", hold_on = "{\"is_on_hold\":true,\"hold_reason\":\"r\"}";
  int32_t result, code;
  const struct {
    uint32_t fid;
    const std::string* data;
  } msgs[] = {{0, &muted}, {0, nullptr}, {1, &cam_no_key}, {1, &not_json}, {1, &cam_off}, {2, &hold_on}, {2, nullptr}};
  uint64_t seq = 1;
  for (const auto& m : msgs) ASSERT_TRUE(fx.RxFeatSet(Pack(m.fid, seq++, "bob", m.data), &result, &code));
  fx.Drain();
  EXPECT_EQ(seen.Get(), (std::vector<std::string>{"mic:bob:1", "mic:bob:0", "cam:bob:1:-", "hold:bob:1:r",
                                                   "hold:bob:0:-"}));
  EXPECT_TRUE(cap.HasPart("camera off key not found"));
  EXPECT_TRUE(cap.HasPart("camera status, not json format"));
  EXPECT_TRUE(cap.HasPart("there is no deactive reason string from this camera status share from bob"));
  mrl_feat_share_mic_release(mic);
  mrl_feat_share_camera_release(cam);
  mrl_feat_share_hold_release(hold);
}

// Completions of microphone controls: (result, description).
struct CtrlResults {
  std::mutex mu;
  std::vector<FsResult> got;
  static void On(int32_t result, const char* desc, void* user) {
    auto* self = static_cast<CtrlResults*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    self->got.push_back({result, desc ? desc : "(none)"});
  }
  std::vector<FsResult> Get() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
};

// A control sent from the callback of a received control, which runs while
// the call's work queue waits for it: refused at once instead of blocking.
struct NestedCtrl {
  mrl_feat_share_t* mic = nullptr;
  Seen* seen = nullptr;
  std::atomic<int> sent{-1};
};
void OnMicCtrlSending(const char* uid, const char* svc, uint8_t mute, void* u) {
  auto* n = static_cast<NestedCtrl*>(u);
  OnMicCtrl(uid, svc, mute, n->seen);
  if (n->sent.load() < 0) n->sent = mrl_feat_share_mic_ctrl_peer(n->mic, uid, nullptr, mute, nullptr, nullptr);
}

TEST(FeatShareStatus, MicrophoneControl) {
  ServerCall sc;
  ASSERT_TRUE(sc.ready());
  sc.server().ScriptAnswer(mrl_testing::SigServer::kInfo, ServerCall::Encode("hdr { src_chan_id: 77 } body { info_rsp { result: OK } }"));
  Seen seen;
  NestedCtrl nested;
  nested.seen = &seen;
  mrl_feat_share_t* mic = mrl_feat_share_mic_create(sc.call(), OnMic, OnMicCtrlSending, &nested);
  ASSERT_NE(mic, nullptr);
  nested.mic = mic;
  // A second microphone share cannot register the same data type.
  {
    LogCapture cap(1);
    EXPECT_EQ(mrl_feat_share_mic_create(sc.call(), OnMic, OnMicCtrl, &seen), nullptr);
    EXPECT_TRUE(cap.HasPart("registering rx app data failed"));
  }
  CtrlResults results;
  ASSERT_TRUE(mrl_feat_share_mic_ctrl_peer(mic, nullptr, nullptr, 1, CtrlResults::On, &results));
  ASSERT_TRUE(mrl_feat_share_mic_ctrl_peer(mic, "bob", "svc-b", 0, CtrlResults::On, &results));
  ASSERT_TRUE(sc.server().WaitBodies(mrl_testing::SigServer::kInfo, 2));
  const auto sent = sc.server().Bodies(mrl_testing::SigServer::kInfo);
  ASSERT_EQ(sent.size(), 2u);
  const std::string first = ServerCall::Decode(sent[0]);
  const std::string second = ServerCall::Decode(sent[1]);
  EXPECT_EQ(TextField(first, "body_type"), ".mfs-mic-ctrl") << first;
  EXPECT_TRUE(Jq(". == {\"mic-ct\": true}", TextField(first, "body"))) << first;
  EXPECT_EQ(first.find("tgt_ue"), std::string::npos) << first;
  EXPECT_TRUE(Jq(". == {\"mic-ct\": false}", TextField(second, "body"))) << second;
  const size_t tgt = second.find("tgt_ue");
  ASSERT_NE(tgt, std::string::npos) << second;
  EXPECT_EQ(second.find("tgt_ue", tgt + 1), std::string::npos) << "one target\n" << second;
  EXPECT_EQ(TextField(second.substr(tgt), "userid"), "bob") << second;
  EXPECT_EQ(TextField(second.substr(tgt), "svc_id"), "svc-b") << second;
  // The server's answers complete both.
  ASSERT_TRUE(WaitFor([&] { return results.Get().size() == 2; }, 5000));
  EXPECT_EQ(results.Get()[0].result, MRL_RESULT_OK);
  EXPECT_EQ(results.Get()[0].desc, "(none)");
  // Received control requests, good and bad; the first good one's callback
  // tries to send a control on the same call from inside the handler.
  const struct {
    const char* body;
  } rx[] = {{"{\"mic-ct\":true}"}, {"{\"mic-ct\":1}"}, {"nope"}, {"{\"mic-ct\":false}"}};
  for (const auto& r : rx) {
    mrl_call_rx_app_data_t req{".mfs-mic-ctrl", reinterpret_cast<const uint8_t*>(r.body),
                               static_cast<uint32_t>(strlen(r.body)), "carl", nullptr};
    sc.OnCallQueue([&] { mrl_call_event_release_rx_app_req_event(sc.call(), ".mfs-mic-ctrl", &req, nullptr); });
  }
  EXPECT_EQ(seen.Get(), (std::vector<std::string>{"ctrl:carl:1", "ctrl:carl:0"}));
  EXPECT_EQ(nested.sent.load(), 0);
  EXPECT_EQ(sc.server().Bodies(mrl_testing::SigServer::kInfo).size(), 2u);
  mrl_feat_share_mic_release(mic);
}

TEST(FeatShareStatus, NullShareAssertions) {
  LogCapture cap(1);
  EXPECT_EQ(mrl_feat_share_hold_create(nullptr, OnHold, nullptr), nullptr);
  EXPECT_TRUE(cap.HasPart("call is invalid"));
  EXPECT_FALSE(mrl_feat_share_camera_set_status(nullptr, 1, nullptr, nullptr, nullptr));
  EXPECT_TRUE(cap.HasPart("cam_fs is null"));
  EXPECT_FALSE(mrl_feat_share_mic_append_capa(nullptr, nullptr));
  EXPECT_TRUE(cap.HasPart("mic-fs is null"));
  EXPECT_FALSE(mrl_feat_share_hold_query_status(nullptr, nullptr, nullptr));
  EXPECT_TRUE(cap.HasPart("hold_fs is null"));
}

}  // namespace

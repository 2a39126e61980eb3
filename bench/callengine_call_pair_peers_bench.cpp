// A 1:1 call set up between two calls of one process through the scripted
// signalling server in relay mode on loopback (UDP delay 0, protected with
// the server's key), against a bare participant-protocol request/response
// round trip to the same server, measured in the same program, repetition by
// repetition.
//
// Project: the time from mrl_call_initiate_call until both calls reported
// COMM. The responder answers as soon as the relay answered the initiator's
// SETUP (the relay's SETUP hook, where a callee learns of the call) and
// accepts in its R_NEW_COMM callback. Peer: one SETUP sent on an established
// plain signalling session to the same server, from the send until its final
// answer. Each repetition records project / peer; the figures are medians.
// Beside them, fresh_peer_ms: the same SETUP exchange on a plain session
// made for it, timed from the session's creation.
// Targets: project under 100 ms, under 20 times the peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_sig_relay.h"
#include "runtime/osm_array.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_transport.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

// The states the calls reached and when, as their callbacks saw them.
struct Tracker {
  std::mutex mu;
  std::condition_variable cv;
  std::map<mrl_call_t*, std::map<int32_t, Clock::time_point>> at;
  mrl_call_t* responder = nullptr;

  bool Wait(mrl_call_t* call, int32_t state, int timeout_ms) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return at[call].count(state) > 0; });
  }
  Clock::time_point When(mrl_call_t* call, int32_t state) {
    std::lock_guard<std::mutex> g(mu);
    return at[call][state];
  }
};
Tracker g_track;

void on_cst(mrl_call_cst_t* cst) {
  mrl_call_t* accept = nullptr;
  {
    std::lock_guard<std::mutex> g(g_track.mu);
    g_track.at[cst->call].emplace(cst->state, Clock::now());
    if (cst->state == MRL_CALL_STATE_R_NEW_COMM && cst->call == g_track.responder) accept = cst->call;
  }
  g_track.cv.notify_all();
  if (accept) {
    osm_error_t err{};
    mrl_call_accept_call(accept, MRL_MEDIA_AUDIO, nullptr, &err);
  }
}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_evt(mrl_call_evt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

mrl_user_t* UserOf(mrl_testing::SigRelay& relay, const char* id) {
  mrl_user_param_t up{};
  snprintf(up.userid, sizeof(up.userid), "%s", id);
  snprintf(up.ctoken, sizeof(up.ctoken), "%s", "bench-token");
  snprintf(up.zone, sizeof(up.zone), "%s", "kr");
  up.proxies = osm_array_create(nullptr);
  mrl_user_proxy_t* proxy = relay.NewProxy();
  osm_array_obj_add(up.proxies, proxy);
  mrl_user_proxy_release(proxy);
  mrl_user_t* u = mrl_user_create(&up, nullptr);
  osm_array_release(up.proxies);
  return u;
}

mrl_call_param_t Params(mrl_user_t* user, const std::string& key) {
  mrl_call_param_t p;
  mrl_call_param_init(&p);
  snprintf(p.comm_param, sizeof(p.comm_param), "{\"cv6b\":0,\"mpkey\":\"%s\",\"cum\":0}", key.c_str());
  p.user = user;
  snprintf(p.svc_key, sizeof(p.svc_key), "%s", "bench-key");
  snprintf(p.svc_ticket, sizeof(p.svc_ticket), "%s", "bench-ticket");
  p.cb.cst = on_cst;
  p.cb.mevt = on_mevt;
  p.cb.evt = on_evt;
  p.data.cb_event = on_data;
  p.media_capa_tx = p.media_capa_rx = p.media_init = MRL_MEDIA_AUDIO;
  p.audio.tx.max_bw = 3;
  p.audio.rx.max_bw = 3;
  p.audio.tx.codec_complexity = 5;
  return p;
}

// Project: one call set up from initiate until both parties are in COMM,
// then released; 0 when it did not get there.
double ProjectOnce(mrl_testing::SigRelay& relay, mrl_user_t* alice, mrl_user_t* bob, const std::string& key) {
  mrl_call_t* init = nullptr;
  mrl_call_t* resp = nullptr;
  osm_error_t err{};
  if (!mrl_man_create_call(&init, &err)) return 0;
  if (!mrl_man_create_call(&resp, &err)) {
    mrl_man_release_call(init, &err);
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(g_track.mu);
    g_track.responder = resp;
  }
  const mrl_call_param_t pi = Params(alice, key);
  const mrl_call_param_t pr = Params(bob, key);
  relay.SetOnSetup([resp, pr](const std::string& cid) {
    mrl_call_peer_t from{};
    snprintf(from.userid, sizeof(from.userid), "%s", "alice");
    snprintf(from.zone, sizeof(from.zone), "%s", "kr");
    osm_error_t e{};
    mrl_call_respond_call(resp, &pr, &from, cid.c_str(), &e);
  });
  mrl_call_peer_t to{};
  snprintf(to.userid, sizeof(to.userid), "%s", "bob");
  snprintf(to.zone, sizeof(to.zone), "%s", "kr");
  const Clock::time_point t0 = Clock::now();
  double ms = 0;
  if (mrl_call_initiate_call(init, &pi, &to, nullptr, &err) && g_track.Wait(init, MRL_CALL_STATE_COMM, 3000) &&
      g_track.Wait(resp, MRL_CALL_STATE_COMM, 3000)) {
    const Clock::time_point t1 =
        std::max(g_track.When(init, MRL_CALL_STATE_COMM), g_track.When(resp, MRL_CALL_STATE_COMM));
    ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  relay.SetOnSetup(nullptr);
  mrl_call_disconnect_with_phrase(init, 1, "bench", nullptr, nullptr);
  g_track.Wait(init, MRL_CALL_STATE_RELEASED, 3000);
  g_track.Wait(resp, MRL_CALL_STATE_RELEASED, 3000);
  mrl_man_release_call(init, &err);
  mrl_man_release_call(resp, &err);
  std::lock_guard<std::mutex> g(g_track.mu);
  g_track.responder = nullptr;
  g_track.at.erase(init);
  g_track.at.erase(resp);
  return ms;
}

// The bare peer: a plain signalling session to the same server.
struct Peer {
  osm_workqueue_t* queue = nullptr;
  qrn_sess_t* sess = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Clock::time_point end;
  int n = 0;

  static void OnState(qrn_sess_t*, int32_t, uint32_t state, qrn_bytes_view_t, void* user) {
    if (state != REQ_COMPLETED && state != REQ_TIMEOUT) return;
    auto* p = static_cast<Peer*>(user);
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> g(p->mu);
      p->done = state == REQ_COMPLETED;
      p->end = now;
    }
    p->cv.notify_all();
  }
  void Run(const std::function<void()>& fn) {
    osm_workqueue_sync(
        queue, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
        const_cast<std::function<void()>*>(&fn));
  }
  // One SETUP on `on` and its answer, timed from `t0` (now when not given);
  // 0 when no answer came.
  double RoundTrip(qrn_sess_t* on, Clock::time_point t0 = Clock::time_point()) {
    const std::string cid = "bench-peer-" + std::to_string(n++);
    qrn_umbel_msg_t* env = qrn_umbel_setup_req_get_container(qrn_umbel_setup_req_create());
    qrn_umbel_msg_set_cid(env, cid.c_str());
    qrn_umbel_msg_set_src_chan_id(env, 9);
    uint8_t buf[1024];
    const size_t len = qrn_umbel_msg_pack(env, buf, sizeof(buf));
    qrn_umbel_msg_release(env);
    {
      std::lock_guard<std::mutex> g(mu);
      done = false;
    }
    if (t0 == Clock::time_point()) t0 = Clock::now();
    Run([&] { qrn_sess_send_req(on, 0x2141, buf, len, 0, OnState, this); });
    std::unique_lock<std::mutex> lk(mu);
    if (!cv.wait_for(lk, std::chrono::seconds(3), [&] { return done; })) return 0;
    return std::chrono::duration<double, std::milli>(end - t0).count();
  }
  double Once() { return RoundTrip(sess); }
  // The same on a fresh plain session, from its creation: what a new
  // session's first exchange costs without the call around it.
  double FreshOnce(uint16_t port) {
    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t h{};
    h.user = this;
    qrn_sess_t* fresh = nullptr;
    const Clock::time_point t0 = Clock::now();
    Run([&] { fresh = qrn_sess_create("bench-fresh", &tp, &h, queue); });
    qrn_addr_release(tp.remote);
    if (!fresh) return 0;
    const double ms = RoundTrip(fresh, t0);
    Run([&] {
      qrn_sess_unregister_events(fresh, this);
      _qrn_sess_release(fresh, "bench-fresh");
    });
    return ms;
  }
};

void BM_TwoCallSetupThroughRelayAgainstBareRoundTrip(benchmark::State& state) {
  char tmpl[] = "/tmp/mrl-pair-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    state.SkipWithError("no scratch folder");
    return;
  }
  mrl_man_init_param_t mp{};
  snprintf(mp.base_path, sizeof(mp.base_path), "%s/", dir);
  mrl_call_register_man_ops();
  if (!mrl_man_init(&mp)) {
    state.SkipWithError("engine did not start");
    return;
  }
  mrl_testing::SigRelay relay;
  if (!relay.Start()) {
    state.SkipWithError("no loopback server");
    mrl_man_release();
    return;
  }
  mrl_user_t* alice = UserOf(relay, "alice");
  mrl_user_t* bob = UserOf(relay, "bob");
  const std::string key = relay.PubKeyBase64();

  Peer peer;
  peer.queue = osm_workqueue_create(nullptr, "bench-peer-q", OSM_WQ_PRIO_DEFAULT);
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_UDP;
  tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", relay.server().port());
  qrn_sess_evt_handler_t h{};
  h.user = &peer;
  peer.Run([&] { peer.sess = qrn_sess_create("bench-peer", &tp, &h, peer.queue); });
  qrn_addr_release(tp.remote);
  // The first exchange makes the server's session; the repetitions use it.
  if (!peer.sess || peer.Once() <= 0) state.SkipWithError("the bare SETUP was not answered");

  std::vector<double> ratios, project, bare, fresh;
  for (auto _ : state) {
    if (state.error_occurred()) break;
    const bool project_first = (ratios.size() % 2) == 0;
    double a = 0, b = 0;
    if (project_first) {
      a = ProjectOnce(relay, alice, bob, key);
      b = peer.Once();
    } else {
      b = peer.Once();
      a = ProjectOnce(relay, alice, bob, key);
    }
    if (a <= 0 || b <= 0) {
      state.SkipWithError(a <= 0 ? "the calls did not both reach COMM (needs the call's request handlers)"
                                 : "the bare SETUP was not answered");
      break;
    }
    project.push_back(a);
    bare.push_back(b);
    ratios.push_back(a / b);
    const double f = peer.FreshOnce(relay.server().port());
    if (f > 0) fresh.push_back(f);
  }
  if (!ratios.empty()) {
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    state.counters["project_ms"] = median(project);
    state.counters["peer_ms"] = median(bare);
    state.counters["ratio"] = median(ratios);
    if (!fresh.empty()) state.counters["fresh_peer_ms"] = median(fresh);
  }
  if (peer.sess) {
    peer.Run([&] {
      qrn_sess_unregister_events(peer.sess, &peer);
      _qrn_sess_release(peer.sess, "bench-peer");
    });
  }
  osm_workqueue_release(peer.queue);
  mrl_user_release(alice);
  mrl_user_release(bob);
  relay.Stop();
  mrl_man_release();
}
BENCHMARK(BM_TwoCallSetupThroughRelayAgainstBareRoundTrip)->Iterations(31)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

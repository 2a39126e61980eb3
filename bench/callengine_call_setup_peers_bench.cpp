// From mrl_call_initiate_call to the SETUP datagram at the scripted
// signalling server on loopback (UDP delay 0), against a bare
// qrn_umbel_send_setup over a fresh signalling session to the same server,
// measured in the same program, repetition by repetition.
//
// Project: an engine call through the manager, initiated with a user whose
// one proxy is the server; the time runs from the call until the gate of the
// server notes the session's first datagram. Peer: a signalling session
// created to the same gate whose SETUP goes out as soon as the session is
// ready for its first message, the same moment the call's proxy session
// sends it; the time runs from the session's creation to the same noting.
// Each repetition prints project / peer; the figure is their median.
// Targets: project under 5 ms, at most 3 times the peer.
//
// The call's set-up needs the server's public key as CONN_SVR_PUB_KEY: the
// scripted server hands it out as Base64 text (ServerKey below); without it
// the call ends at set-up and the project half reports the skip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_sig_server.h"
#include "runtime/osm_array.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_send.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server's public key as CONN_SVR_PUB_KEY takes it.
std::string ServerKey(mrl_testing::SigServer& srv) { return srv.PubKeyBase64(); }

// Waits (bounded) for the gate to note datagram number `index` and gives
// its arrival, or nothing.
bool ArrivalOf(mrl_testing::SigServer& srv, size_t index, Clock::time_point* at) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < until) {
    const auto d = srv.Datagrams();
    if (d.size() > index) {
      *at = d[index];
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

void on_cst(mrl_call_cst_t*) {}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_evt(mrl_call_evt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

// The bare peer: sends SETUP when the session is ready.
struct Peer {
  qrn_umbel* umbel;
};
void on_peer_state(qrn_sess_t* sess, uint32_t state, void* user) {
  if (state != SESS_READY) return;
  auto* p = static_cast<Peer*>(user);
  qrn_umbel_send_setup(p->umbel, sess, 1, nullptr, false, "bench-key", 5, false, nullptr, nullptr, nullptr, 3000);
}

// Project: one call from initiate to the first datagram; 0 when it did not arrive.
double ProjectOnce(mrl_testing::SigServer& srv, mrl_user_t* user, const std::string& key) {
  mrl_call_t* call = nullptr;
  osm_error_t err{};
  if (!mrl_man_create_call(&call, &err)) return 0;
  mrl_call_param_t p;
  mrl_call_param_init(&p);
  // The server configuration is a JSON object of the short names.
  snprintf(p.comm_param, sizeof(p.comm_param), "{\"cv6b\":0,\"mpkey\":\"%s\",\"cum\":0}", key.c_str());
  p.user = user;
  snprintf(p.svc_key, sizeof(p.svc_key), "%s", "bench-key");
  snprintf(p.svc_ticket, sizeof(p.svc_ticket), "%s", "bench-ticket");
  p.cb.cst = on_cst;
  p.cb.mevt = on_mevt;
  p.cb.evt = on_evt;
  p.data.cb_event = on_data;
  p.media_capa_tx = p.media_capa_rx = p.media_init = 1 | 4;
  p.audio.tx.max_bw = 3;
  p.audio.rx.max_bw = 1;
  p.audio.tx.codec_complexity = 5;
  mrl_call_peer_t peer{};
  snprintf(peer.userid, sizeof(peer.userid), "%s", "bench-peer");
  snprintf(peer.zone, sizeof(peer.zone), "%s", "kr");
  const size_t before = srv.Datagrams().size();
  const Clock::time_point t0 = Clock::now();
  double ms = 0;
  if (mrl_call_initiate_call(call, &p, &peer, nullptr, &err)) {
    Clock::time_point at;
    if (ArrivalOf(srv, before, &at)) ms = std::chrono::duration<double, std::milli>(at - t0).count();
  }
  mrl_call_disconnect_with_phrase(call, 1, "bench", nullptr, nullptr);
  mrl_man_release_call(call, &err);
  return ms;
}

// Peer: a fresh session to the gate, SETUP when ready; 0 when nothing arrived.
double PeerOnce(mrl_testing::SigServer& srv, mrl_call_t* owner) {
  Peer peer{nullptr};
  std::pair<Peer*, mrl_call_t*> ctx(&peer, owner);
  osm_workqueue_sync(_mrl_call_get_wq(owner), [](void* a) {
    auto* pr = static_cast<std::pair<Peer*, mrl_call_t*>*>(a);
    pr->first->umbel = _mrl_call_get_umbel(pr->second);
  }, &ctx);
  if (!peer.umbel) return 0;
  qrn_addr_t* remote = qrn_addr_create_from_ip_str("127.0.0.1", srv.port());
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_UDP;
  tp.remote = remote;
  qrn_sess_evt_handler_t h{};
  h.on_state = on_peer_state;
  h.user = &peer;
  const size_t before = srv.Datagrams().size();
  const Clock::time_point t0 = Clock::now();
  qrn_sess_t* sess = qrn_sess_create("bench-peer", &tp, &h, _mrl_call_get_wq(owner));
  double ms = 0;
  Clock::time_point at;
  if (sess && ArrivalOf(srv, before, &at)) ms = std::chrono::duration<double, std::milli>(at - t0).count();
  if (sess) {
    qrn_sess_unregister_events(sess, &peer);
    _qrn_sess_release(sess, "bench");
  }
  qrn_addr_release(remote);
  return ms;
}

void BM_InitiateToSetupAgainstBareSend(benchmark::State& state) {
  char tmpl[] = "/tmp/mrl-setup-bench-XXXXXX";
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
  mrl_testing::SigServer srv;
  if (!srv.Start()) {
    state.SkipWithError("no loopback server");
    mrl_man_release();
    return;
  }
  mrl_user_param_t up{};
  snprintf(up.userid, sizeof(up.userid), "%s", "bench-me");
  snprintf(up.ctoken, sizeof(up.ctoken), "%s", "bench-token");
  snprintf(up.zone, sizeof(up.zone), "%s", "kr");
  up.proxies = osm_array_create(nullptr);
  mrl_user_proxy_t* proxy = srv.NewProxy();
  osm_array_obj_add(up.proxies, proxy);
  mrl_user_proxy_release(proxy);
  mrl_user_t* user = mrl_user_create(&up, nullptr);
  osm_array_release(up.proxies);
  // The peer's participant client lives on a call of its own.
  mrl_call_t* owner = nullptr;
  osm_error_t err{};
  mrl_man_create_call(&owner, &err);
  osm_workqueue_sync(_mrl_call_get_wq(owner), [](void* c) {
    mrl_call_set_role(static_cast<mrl_call_t*>(c), MRL_CALL_ROLE_INITIATOR);
    mrl_call_set_comm_type(static_cast<mrl_call_t*>(c), MRL_CALL_COMM_TYPE_CALL);
  }, owner);
  const std::string key = ServerKey(srv);
  std::vector<double> ratios, project, bare;
  for (auto _ : state) {
    const bool project_first = (ratios.size() % 2) == 0;
    double a = 0, b = 0;
    if (project_first) {
      a = ProjectOnce(srv, user, key);
      b = PeerOnce(srv, owner);
    } else {
      b = PeerOnce(srv, owner);
      a = ProjectOnce(srv, user, key);
    }
    if (a <= 0 || b <= 0) {
      state.SkipWithError(a <= 0 ? "the call's SETUP did not arrive (needs the set-up and the server's key)"
                                 : "the bare SETUP did not arrive");
      break;
    }
    project.push_back(a);
    bare.push_back(b);
    ratios.push_back(a / b);
  }
  if (!ratios.empty()) {
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    state.counters["project_ms"] = median(project);
    state.counters["peer_ms"] = median(bare);
    state.counters["ratio"] = median(ratios);
  }
  mrl_man_release_call(owner, &err);
  mrl_user_release(user);
  srv.Stop();
  mrl_man_release();
}
BENCHMARK(BM_InitiateToSetupAgainstBareSend)->Iterations(51)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

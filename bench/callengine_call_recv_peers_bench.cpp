// Received media of a call: mrc_on_recv_media demultiplexing one RTP packet
// to the receive stream of its SSRC (call reference, state check, parse,
// counters, the stream lookup over the media sets and the hand-over), with
// the stream's own put excluded (recording streams that record nothing),
// against its floor in the same process: the bare cir_rtp_parse_pkt of the
// packet plus the same SSRC lookup and release. Target: under 500 ns per
// packet.
//
// Project and peer run interleaved, batch by batch, in alternating order;
// the figures are the medians over the rounds of ns per packet and of the
// per-round ratios project / peer. PEER_ROUNDS sets the rounds (default 41),
// PEER_SAMPLES the packets per batch (default 20000).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_media_cb.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/testing/mrl_media_standin.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr uint32_t kSsrc = 0x5eed;

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long env_long(const char* name, long def) {
  const char* v = getenv(name);
  return v && *v ? strtol(v, nullptr, 10) : def;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F>
void on_queue(mrl_call_t* call, F fn) {
  osm_workqueue_sync(_mrl_call_get_wq(call), [](void* c) { (*static_cast<F*>(c))(); }, &fn);
}

std::vector<uint8_t> rtp_packet() {
  std::vector<uint8_t> p(172, 0);  // 20 ms of G.711
  p[0] = 0x80;
  p[1] = 0;
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
  return p;
}

}  // namespace

int main() {
  osm_init();
  mrl_standin_stream_set_recording(false);
  osm_zone_t* zone = osm_zone_create("recv-bench");
  osm_workqueue_t* cbq = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
  static int inst;
  mrl_call_t* call = _mrl_call_create(zone, cbq, reinterpret_cast<cir_inst_t*>(&inst), nullptr);
  if (!call) {
    fprintf(stderr, "call create failed\n");
    return 1;
  }
  mrl_user_param_t up{};
  snprintf(up.userid, sizeof(up.userid), "me");
  snprintf(up.ctoken, sizeof(up.ctoken), "tok");
  snprintf(up.zone, sizeof(up.zone), "z");
  up.proxies = osm_array_create(nullptr);
  mrl_user_proxy_t* px = mrl_user_proxy_create("127.0.0.1", 1, 1);
  osm_array_obj_add(up.proxies, px);
  osm_obj_release(px, "bench", __FILE__, __LINE__);
  mrl_user_t* user = mrl_user_create(&up, nullptr);
  osm_obj_release(up.proxies, "bench", __FILE__, __LINE__);
  bool ok = false;
  on_queue(call, [&] {
    mrl_call_param_init(&call->param);
    call->param.user = user;  // the call's parameters own it
    call->state = MRL_CALL_STATE_I_SETUP;
    if (!call->config) call->config.adopt(mrl_config_create("recv-bench"));
    call->param.media_capa_tx = call->param.media_capa_rx = MRL_MEDIA_AUDIO;
    mrl_call_set_comm_type(call, MRL_CALL_COMM_TYPE_CALL);
    if (!mrc_priv_create_media(call, "A", MRL_MEDIA_KIND_AUDIO)) return;
    // A receive stream of the peer and a few send and receive streams more,
    // so that the lookup walks more than one entry.
    for (uint32_t i = 1; i <= 3; ++i)
      mrl_stream_release(_mrl_call_add_stream(call, MRL_MEDIA_KIND_AUDIO, 0, "me", nullptr, "peer", nullptr, nullptr,
                                              0, kSsrc + i, 0, false));
    mrl_stream_t* rx = _mrl_call_add_stream(call, MRL_MEDIA_KIND_AUDIO, 0, "peer", nullptr, "me", nullptr, nullptr, 0,
                                            kSsrc, 0, false);
    if (!rx) return;
    ok = mrl_stream_get_dir(rx) == 2;
    mrl_stream_release(rx);
    call->state = MRL_CALL_STATE_COMM;
  });
  if (!ok) fprintf(stderr, "set-up failed\n");
  const std::vector<uint8_t> pkt = rtp_packet();
  const long rounds = env_long("PEER_ROUNDS", 41);
  const long n = env_long("PEER_SAMPLES", 20000);
  std::vector<double> proj_ns, peer_ns, ratio;
  uint64_t sink = 0;
  auto run_project = [&] {
    const int64_t t0 = now_ns();
    for (long i = 0; i < n; ++i) mrc_on_recv_media(pkt.data(), pkt.size(), call);
    return static_cast<double>(now_ns() - t0) / static_cast<double>(n);
  };
  auto run_peer = [&] {
    const int64_t t0 = now_ns();
    for (long i = 0; i < n; ++i) {
      cir_rtp_pkt_info_t info;
      if (cir_rtp_parse_pkt(pkt.data(), pkt.size(), &info) == 1) {
        mrl_stream_t* s = mrl_media_arr_find_stream_by_srcid(call->media_arr, info.hdr.rtp.ssrc);
        sink += reinterpret_cast<uintptr_t>(s) & 1;
        mrl_stream_release(s);
      }
    }
    return static_cast<double>(now_ns() - t0) / static_cast<double>(n);
  };
  // The benchmark's thread plays the call's queue: nothing else runs there.
  if (ok) {
    run_project();
    run_peer();
  }
  for (long r = 0; ok && r < rounds; ++r) {
    double a, b;
    if (r & 1) {
      b = run_peer();
      a = run_project();
    } else {
      a = run_project();
      b = run_peer();
    }
    proj_ns.push_back(a);
    peer_ns.push_back(b);
    ratio.push_back(a / b);
  }
  int64_t rx_cnt = 0;
  on_queue(call, [&] { rx_cnt = call->pkt_cnt[MRL_CALL_PKT_RX_MEDIA]; });
  if (!ok) goto done;
  printf("%-44s %12s %12s %10s\n", "received RTP packet (median of rounds)", "project ns", "peer ns", "ratio");
  printf("%-44s %12.1f %12.1f %10.2f\n", "mrc_on_recv_media / parse + SSRC lookup", median(proj_ns), median(peer_ns),
         median(ratio));
  printf("rounds %ld, packets per batch %ld, packets counted %lld, target: project under 500 ns (%s)\n", rounds, n,
         static_cast<long long>(rx_cnt), median(proj_ns) < 500 ? "met" : "missed");
  if (sink == 12345) printf(" ");
done:
  on_queue(call, [&] { mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__); });
  osm_workqueue_sync(cbq, [](void*) {}, nullptr);
  osm_obj_release(call, "bench", __FILE__, __LINE__);
  osm_workqueue_sync(cbq, [](void*) {}, nullptr);
  osm_workqueue_release(cbq);
  osm_obj_release(zone, "bench", __FILE__, __LINE__);
  return ok ? 0 : 1;
}

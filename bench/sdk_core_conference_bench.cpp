// The conference's engine callbacks: a participants update of 100
// connected members (peers found, their media flags, data-session support,
// feature ids and sub-group names set, CONF_UPDATED and the main
// sub-group's update dispatched) run on the engine callback queue, against
// the same peer lookups and setters called directly there; and one received
// video frame through _cb_recv_vfrm (the peer and its current video stream
// looked up and retained under the record's lock, compared, handed on)
// against the same frame handed to sonavi_comm_handler_rx_video_frame
// directly. Targets: the update under 2 ms and at most 3 times its
// baseline; the frame within 200 ns of its baseline with no heap
// allocation ("allocs/frame", counted on the measuring thread where no
// sanitizer owns the allocator).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_malloc_count.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_media_data.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/testing/sonavi_man_double.h"

namespace {

constexpr int kMembers = 100;

std::atomic<uint64_t> g_events{0};
std::atomic<uint64_t> g_frames{0};

void on_event(void*, sonavi_event_t*) { g_events.fetch_add(1, std::memory_order_relaxed); }
void on_frame(void*, sonavi_video_param_t*) { g_frames.fetch_add(1, std::memory_order_relaxed); }
void no_event(mrl_stream_evt_data*) {}

// A joined conference with an event handler, a video handler, a peer whose
// current video stream is `video`, and a participants update of 100
// members, each with two feature ids and one sub-group name.
struct Setup {
  Setup() {
    osm_log_level.store(OSM_LOG_MIN);
    mrl_cir_double_engine();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t ip{};
    ip.base_path = "/tmp";
    sonavi_init(&ip);
    conf = sonavi_conference_create();
    if (!conf) return;
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "room-1";
    a.peer_svc_id = "svc";
    sonavi_comm_init(&conf->comm, &a);
    conf->comm.in_use = 1;
    sonavi_comm_set_event_handler(&conf->comm, nullptr, on_event);
    sonavi_comm_set_vfrm_handler(&conf->comm, nullptr, on_frame);

    wq = osm_workqueue_create(nullptr, "bench-sdk-conf", 1);
    config = mrl_config_create("bench-sdk-conf");
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = "v";
    p.src_svc_id = "svc";
    p.dst_userid = "me";
    p.dst_svc_id = "svc";
    p.dir = MRL_DIR_RECV;
    p.config = config;
    p.comm_type = MRL_CALL_COMM_TYPE_CONF;
    p.wq = wq;
    p.evt_cb = no_event;
    video = mrl_stream_video_create(&p, 90000, nullptr, nullptr);
    on_cbq([this] {
      sonavi_peer_info_t* peer = sonavi_comm_add_peer(&conf->comm, "v", "svc", 3);
      osm_mutex_lock(conf->comm.lock);
      sonavi_peer_info_set_video_stream(peer, video);
      osm_mutex_unlock(conf->comm.lock);
    });

    update.connected = osm_array_create(nullptr);
    update.disconnected = osm_array_create(nullptr);
    update.total = kMembers + 1;
    for (int i = 0; i < kMembers; ++i) {
      char uid[16];
      snprintf(uid, sizeof(uid), "m%03d", i);
      names.emplace_back(uid);
      osm_ostr_t* u = osm_ostr_create_with_str(nullptr, uid);
      osm_ostr_t* s = osm_ostr_create_with_str(nullptr, "svc");
      mrl_call_conf_parti_info_t* m = _mrl_call_conf_parti_info_create(nullptr, u, s);
      osm_ostr_release(u);
      osm_ostr_release(s);
      m->avail_media = 7;
      m->feat_ids[0] = 101;
      m->feat_ids[1] = 102;
      m->feat_cnt = 2;
      snprintf(m->chan_names[0], 16, "%s", "g1");
      m->chan_cnt = 1;
      osm_array_obj_add(update.connected, m);
      _mrl_call_conf_parti_info_release(m);
    }
    memset(pixels, 0x40, sizeof(pixels));
  }
  ~Setup() {
    if (update.connected) osm_array_release(update.connected);
    if (update.disconnected) osm_array_release(update.disconnected);
    if (conf) {
      on_cbq([this] {
        if (sonavi_peer_info_t* peer = sonavi_comm_get_peer(&conf->comm, "v", "svc")) {
          osm_mutex_lock(conf->comm.lock);
          sonavi_peer_info_set_video_stream(peer, nullptr);
          osm_mutex_unlock(conf->comm.lock);
        }
      });
      sonavi_comm_reset_vfrm_handler(&conf->comm);
      sonavi_conference_release(conf);
    }
    if (video) mrl_stream_release(video);
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), [](void*) {}, nullptr);
    if (wq) {
      osm_workqueue_sync(wq, [](void*) {}, nullptr);
      osm_workqueue_release(wq);
    }
    if (config) mrl_config_release(config);
    sonavi_deinit();
  }
  bool ok() const { return conf && video && update.connected; }

  static void on_cbq(std::function<void()> fn) {
    osm_workqueue_sync(mrl_man_get_cbq(), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }

  sonavi_conference_t* conf = nullptr;
  osm_workqueue_t* wq = nullptr;
  mrl_config_t* config = nullptr;
  mrl_stream_t* video = nullptr;
  mrl_conf_participants_update_t update{};
  std::vector<std::string> names;
  uint8_t pixels[64 * 36 * 3 / 2];
};

Setup* g_setup = nullptr;
Setup& setup() { return *g_setup; }

// ---- participants update --------------------------------------------------------------

void run_update(void* arg) {
  Setup* s = static_cast<Setup*>(arg);
  mrl_call_evt_data_t evt{nullptr, MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE, &s->update, s->conf};
  sonavi_conf::_cb_event(&evt);
}

// The same peers found and set as the update sets them, without its lists,
// events or sub-group work.
void run_direct(void* arg) {
  Setup* s = static_cast<Setup*>(arg);
  static const char names[1][SONAVI_PEER_SUBGRP_NAME_SIZE] = {"g1"};
  for (const std::string& n : s->names) {
    sonavi_peer_info_t* peer = sonavi_comm_add_peer(&s->conf->comm, n.c_str(), "svc", 7);
    sonavi_peer_info_set_media_flags(peer, 7);
    sonavi_peer_info_set_data_sess_support(peer, 1);
    if (int32_t* v = sonavi_peer_info_set_value_list(peer, 2)) {
      v[0] = 101;
      v[1] = 102;
    }
    sonavi_peer_info_set_subgrp_names(peer, names, 1);
  }
}

void BM_ParticipantsUpdateDirect(benchmark::State& state) {
  if (!setup().ok()) {
    state.SkipWithError("no conference");
    return;
  }
  for (auto _ : state) osm_workqueue_sync(mrl_man_get_cbq(), run_direct, g_setup);
}
BENCHMARK(BM_ParticipantsUpdateDirect)->Unit(benchmark::kMicrosecond);

void BM_ParticipantsUpdate(benchmark::State& state) {
  if (!setup().ok()) {
    state.SkipWithError("no conference");
    return;
  }
  const uint64_t before = g_events.load();
  for (auto _ : state) osm_workqueue_sync(mrl_man_get_cbq(), run_update, g_setup);
  state.counters["events/update"] =
      static_cast<double>(g_events.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParticipantsUpdate)->Unit(benchmark::kMicrosecond);

// ---- one received video frame ------------------------------------------------------------

mrl_recv_vidfrm_t frame_of(Setup& s) {
  mrl_recv_vidfrm_t f{};
  f.data = s.pixels;
  f.size = sizeof(s.pixels);
  f.width = 64;
  f.height = 36;
  f.src_userid = "v";
  f.src_svcid = "svc";
  f.stream = s.video;
  return f;
}

void measure_frames(benchmark::State& state, const std::function<void()>& one) {
  if (!setup().ok()) {
    state.SkipWithError("no conference");
    return;
  }
  const uint64_t frames = g_frames.load();
  bench_malloc::Count(true);
  const uint64_t before = bench_malloc::Counted();
  for (auto _ : state) one();
  const uint64_t allocs = bench_malloc::Counted() - before;
  bench_malloc::Count(false);
  if (g_frames.load() - frames != static_cast<uint64_t>(state.iterations())) state.SkipWithError("frames were lost");
  if (bench_malloc::Available())
    state.counters["allocs/frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void BM_VideoFrameDirect(benchmark::State& state) {
  Setup& s = setup();
  const mrl_recv_vidfrm_t f = frame_of(s);
  measure_frames(state, [&] { sonavi_comm_handler_rx_video_frame(&s.conf->comm, &f); });
}
BENCHMARK(BM_VideoFrameDirect);

void BM_VideoFrameThroughConference(benchmark::State& state) {
  Setup& s = setup();
  mrl_recv_vidfrm_t f = frame_of(s);
  measure_frames(state, [&] { sonavi_conf::_cb_recv_vfrm(reinterpret_cast<mrl_vfrm*>(&f), s.conf); });
}
BENCHMARK(BM_VideoFrameThroughConference);

}  // namespace

// The conference lives for the whole run and goes before the process ends.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_setup = new Setup;
  benchmark::RunSpecifiedBenchmarks();
  delete g_setup;
  benchmark::Shutdown();
  return 0;
}

// Device, capture and engine threads use the record's streams, peers and
// frame handlers while the engine callback queue starts and stops the
// streams (the call's real audio streams on the media engine's stream
// doubles, and video and presentation stream doubles) and adds and removes
// peers: run under AddressSanitizer (and a ThreadSanitizer build) to find a
// use after release or a race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_int.h"
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "media/core/cir_frame.h"
#include "runtime/osm_ostr.h"
#include "runtime/tests/osm_test_wait.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_data.h"
#include "sdk/core/sonavi_comm_media_deps.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_owner.h"
#include "sdk/core/tests/sonavi_presn_tx.h"

namespace {

constexpr int kPeers = 4;
constexpr int kRounds = 80;

void nothing(void*) {}

// Decoded audio of the receive streams: one constant value.
int32_t fill(cir_frame_t* f) {
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  const uint32_t n = d->u.audio.format.samples_per_ch;
  auto* out = reinterpret_cast<float*>(cir_frame_get_pkt(f));
  for (uint32_t i = 0; i < n; ++i) out[i] = 0.125f;
  d->u.audio.format.sample_rate = 48000;
  d->u.audio.format.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  return 0;
}

bool user_of(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_userid_query_t*>(out);
  if (q->srcid == 0) return false;
  char id[16];
  snprintf(id, sizeof id, "u%u", q->srcid);
  q->peer = mrl_peer_id_create_with_str(id, "svc");
  return q->peer != nullptr;
}

struct Stress {
  sonavi_comm_t* comm = nullptr;
  osm_workqueue_t* wq = nullptr;  // the audio streams' work queue
  mrl_config_t* config = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> taken{0};
  std::atomic<int64_t> results{0};
  std::atomic<int32_t> running{0};  // threads that entered their loop
  int round = 0;
};

void on_frame(void* user, sonavi_video_param_t* p) {
  auto* s = static_cast<Stress*>(user);
  if (p->image && p->width == 4) s->frames.fetch_add(1, std::memory_order_relaxed);
}

void on_result(void* user, int32_t) { static_cast<Stress*>(user)->results.fetch_add(1); }

std::string peer_name(int i) {
  char name[16];
  snprintf(name, sizeof name, "peer%d", i);
  return name;
}

template <typename F>
void on_wq(osm_workqueue_t* wq, F fn) {
  osm_workqueue_sync(wq, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
}

// A started audio stream of the direction (one reference).
mrl_stream_t* make_audio(Stress* s, uint32_t dir) {
  mrl_stream_param_t p{};
  p.cir = mrl_cir_double_engine();
  p.kind = MRL_MEDIA_AUDIO;
  p.src_userid = "room";
  p.dst_userid = "me";
  p.dir = dir;
  p.config = s->config;
  p.comm_type = MRL_CALL_COMM_TYPE_CONF;
  p.wq = s->wq;
  mrl_stream_t* st = mrl_stream_audio_create(&p, 3, 5, 0, dir == MRL_DIR_RECV ? 2 : 0);
  if (!st) return nullptr;
  mrl_stream_open_param_t op{};
  op.codec = 9;
  op.srcid = 4321;
  op.pt = 111;
  op.target_kbps = 32;
  bool ok = false;
  on_wq(s->wq, [&] { ok = mrl_stream_open(st, &op, false); });
  if (ok && dir == MRL_DIR_RECV) {
    mrl_cir_double_set_pull(st->cstrm, fill);
    mrl_stream_register_userid_query_cb(st, user_of, nullptr);
  }
  if (ok) on_wq(s->wq, [&] { mrl_stream_start(st); });
  return st;
}

// A started video send stream at the SDK core's clock rate (one reference).
mrl_stream_t* make_video(Stress* s) {
  mrl_stream_param_t p{};
  p.cir = mrl_cir_double_engine();
  p.kind = MRL_MEDIA_VIDEO;
  p.src_userid = "me";
  p.dst_userid = "room";
  p.dir = MRL_DIR_SEND;
  p.config = s->config;
  p.comm_type = MRL_CALL_COMM_TYPE_CALL;
  p.wq = s->wq;
  mrl_stream_t* st = mrl_stream_video_create(&p, 1000000, nullptr, nullptr);
  if (!st) return nullptr;
  mrl_stream_open_param_t op{};
  op.codec = 3;
  op.srcid = 4322;
  op.pt = 100;
  op.target_kbps = 800;
  op.extra[1] = 30;
  op.extra[2] = 2;
  bool ok = false;
  on_wq(s->wq, [&] { ok = mrl_stream_open(st, &op, false); });
  if (ok) on_wq(s->wq, [&] { mrl_stream_start(st); });
  return st;
}

void close_engine_stream(Stress* s, mrl_stream_t* st) {
  on_wq(s->wq, [&] { mrl_stream_close(st, 0); });
}

// One step of the engine callback queue: even rounds bring streams, peers
// and handlers, odd rounds take them away again.
void churn(void* arg) {
  auto* s = static_cast<Stress*>(arg);
  sonavi_comm_t* comm = s->comm;
  const bool up = s->round % 2 == 0;
  if (up) {
    mrl_stream_t* streams[SONAVI_COMM_STRM_COUNT] = {make_audio(s, MRL_DIR_SEND), make_audio(s, MRL_DIR_RECV),
                                                     make_video(s), sonavi_test_presn_tx(s->wq, s->config)};
    for (int i = 0; i < SONAVI_COMM_STRM_COUNT; ++i) {
      sonavi_comm_set_stream(comm, i, streams[i]);
      if (streams[i]) osm_obj_release(streams[i], "test", __FILE__, __LINE__);
    }
    for (int i = 0; i < kPeers; ++i) sonavi_comm_add_peer(comm, peer_name(i).c_str(), "svc", 3);
    sonavi_comm_set_vfrm_handler(comm, s, on_frame);
    sonavi_comm_set_pfrm_handler(comm, s, on_frame);
  } else {
    // Half of the time the streams go in the other order. The engine streams
    // stop and close after the record let them go; device threads may still
    // hold them for a moment.
    for (int k = 0; k < SONAVI_COMM_STRM_COUNT; ++k) {
      const int i = s->round % 4 == 1 ? k : SONAVI_COMM_STRM_COUNT - 1 - k;
      mrl_stream_t* old = sonavi_comm_retain_stream(comm, i);
      sonavi_comm_set_stream(comm, i, nullptr);
      if (old) close_engine_stream(s, old);
      sonavi_comm_release_stream(old);
    }
    for (int i = 0; i < kPeers; ++i) sonavi_comm_remove_peer(comm, peer_name(i).c_str(), "svc");
    sonavi_comm_reset_vfrm_handler(comm);
    sonavi_comm_reset_pfrm_handler(comm);
  }
}

TEST(MediaStress, DeviceAndEngineThreadsAgainstStreamAndPeerChurn) {
  // Only critical lines: the device threads' refusals while a stream is
  // away would otherwise fill the log queue.
  const osm_log_param_t log{8192, OSM_LOG_CRIT, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
  osm_log_init(&log);
  sonavi_man_double_reset();
  sonavi_man_double().pass_through = false;
  sonavi_init_param_t p{};
  p.base_path = "/tmp";
  ASSERT_TRUE(sonavi_init(&p));
  sonavi_comm_init_args_t a{};
  a.my_userid = "me";
  a.my_svc_id = "svc";
  a.peer_userid = "you";
  a.peer_svc_id = "svc";
  ASSERT_NE(nullptr, mrl_cir_double_engine());
  mrl_cir_double_reset();
  mrl_cir_double_accept_ctrls({0x1001, 0x1002, 0x1003, 0x1009, 0x10001, 0x10004, 0x10006, 0x1000A, 0x1000B,
                               0x1000F, 0x10010, 0x10011});
  Stress s;
  s.wq = osm_workqueue_create(nullptr, "astrm-wq", 1);
  s.config = mrl_config_create("stress");
  ASSERT_NE(nullptr, s.wq);
  ASSERT_NE(nullptr, s.config);
  s.comm = sonavi_test_owner_create(&a);
  ASSERT_NE(nullptr, s.comm);
  s.comm->in_use = 1;
  sonavi_comm_t* comm = s.comm;

  std::vector<std::thread> threads;
  // Capture: 16-bit and float puts and the echo reference, 10 ms of 48 kHz.
  threads.emplace_back([&] {
    std::vector<int16_t> s16(480, 1200);
    std::vector<float> f32(480, 0.1f);
    int8_t level = 0;
    s.running.fetch_add(1);
    while (!s.stop.load(std::memory_order_relaxed)) {
      if (sonavi_comm_put_audio_data(comm, 48000, 1, s16.data(), 960, &level) > 0) s.taken.fetch_add(1);
      sonavi_comm_put_audio_data(comm, 48000, 0, f32.data(), 1920, &level);
      sonavi_comm_put_aec_ref_audio_data(comm, 48000, 0, f32.data(), 1920, &level);
      sonavi_comm_put_aec_ref_audio_data(comm, 48000, 1, s16.data(), 960, nullptr);
    }
  });
  // Playout: pulls with talker levels into 16-bit and float buffers.
  threads.emplace_back([&] {
    auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
    std::vector<int16_t> s16(480);
    std::vector<float> f32(480);
    s.running.fetch_add(1);
    while (!s.stop.load(std::memory_order_relaxed)) {
      sonavi_comm_get_audio_data(comm, 48000, 1, 480, s16.data(), 960, levels.get());
      for (int32_t i = 0; i < levels->count; ++i) {
        // The lent texts stay readable until the next pull.
        if (levels->entries[i].user_id[0] == '\0') ADD_FAILURE();
      }
      sonavi_comm_get_audio_data(comm, 48000, 0, 480, f32.data(), 1920, nullptr);
    }
  });
  // Camera and screen capture.
  threads.emplace_back([&] {
    std::vector<uint8_t> img(sonavi_i420_frame_size(33, 17));
    int64_t tick = 0;
    s.running.fetch_add(1);
    while (!s.stop.load(std::memory_order_relaxed)) {
      tick += 33333;
      sonavi_comm_put_video_data(comm, tick, 33, 17, 1, img.data());
      sonavi_comm_put_screen_sharing_data(comm, tick, 33, 17, 0, img.data());
    }
  });
  // The application starts and stops its echo reference now and then.
  threads.emplace_back([&] {
    uint8_t start = 1;
    s.running.fetch_add(1);
    while (!s.stop.load(std::memory_order_relaxed)) {
      _proc_user_aec_ref(comm, start, &s, on_result);
      start ^= 1;
      std::this_thread::yield();
    }
  });
  // Engine threads: received frames of the peers that are there now.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      uint8_t image[24] = {};
      int i = t;
      s.running.fetch_add(1);
    while (!s.stop.load(std::memory_order_relaxed)) {
        const std::string name = peer_name(i++ % kPeers);
        sonavi_peer_info_t* peer = sonavi_comm_retain_peer(comm, name.c_str(), "svc");
        if (!peer) {
          std::this_thread::yield();
          continue;
        }
        mrl_recv_vidfrm_t vf{};
        vf.data = image;
        vf.width = 4;
        vf.height = 4;
        vf.src_userid = sonavi_peer_info_get_user_id(peer);
        vf.src_svcid = sonavi_peer_info_get_service_id(peer);
        sonavi_comm_handler_rx_video_frame(comm, &vf);
        mrl_recv_presn_frm_t pf{};
        pf.data = image;
        pf.width = 4;
        pf.height = 4;
        pf.src_userid = vf.src_userid;
        pf.src_svcid = vf.src_svcid;
        sonavi_comm_handler_rx_scrn_shr_frame(comm, &pf);
        sonavi_comm_release_peer(peer);
      }
    });
  }

  while (s.running.load() < static_cast<int32_t>(threads.size())) std::this_thread::yield();
  osm_workqueue_t* cbq = mrl_man_get_cbq();
  for (s.round = 0; s.round < kRounds; ++s.round) osm_workqueue_sync(cbq, churn, &s);
  s.stop = true;
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 3; ++i) osm_workqueue_sync(cbq, nothing, nullptr);

  // Every stream is gone with the last round; the record holds none.
  for (int i = 0; i < SONAVI_COMM_STRM_COUNT; ++i) EXPECT_EQ(nullptr, sonavi_comm_retain_stream(comm, i));
  fprintf(stderr, "frames %lld, audio puts taken %lld, echo-reference results %lld\n",
          static_cast<long long>(s.frames.load()), static_cast<long long>(s.taken.load()),
          static_cast<long long>(s.results.load()));
  sonavi_test_owner_release(comm);
  // The echo-reference completions still in flight hold the owner: let them
  // finish before the SDK goes.
  // The echo-reference completions come from the streams' queue.
  osm_workqueue_sync(s.wq, nothing, nullptr);
  for (int i = 0; i < 3; ++i) osm_workqueue_sync(cbq, nothing, nullptr);
  sonavi_deinit();
  EXPECT_TRUE(WaitFor([] { return mrl_cir_double_streams().empty(); }));
  mrl_config_release(s.config);
  osm_workqueue_release(s.wq);
}

}  // namespace

// The presentation send stream's per-picture cost on the capture thread:
// mrl_stream_presn_send with one 1280x720 I420 screen picture on a STARTED
// "T-PSN" stream over the real media-engine presentation send stream
// (project), against cir_source_send_video_data with the same picture and
// scaling mode on a media-engine presentation send stream of the same kind
// fed through a source of its own (peer). Both run in this program and are
// measured as the calling thread's CPU time, so the encoder's threads stay
// out of the figure; pictures are 66,667 us apart (15 fps). Target: project
// at most 1.05 x peer.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_presn.h"
#include "callengine/stream/mrl_stream_presn_int.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_presentation.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr uint32_t kW = 1280, kH = 720;
constexpr size_t kPic = kW * kH * 3 / 2;
constexpr int64_t kStepUs = 66667;

cir_inst_t* Engine() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Sync(osm_workqueue_t* wq, const std::function<void()>& fn) {
  osm_workqueue_sync(wq, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                     const_cast<std::function<void()>*>(&fn));
}

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> pic(kPic);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
  return pic;
}

int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

void BM_PresnSend720p(benchmark::State& state) {
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "bench-ptx", 1);
  mrl_config_t* config = mrl_config_create("bench-ptx");
  mrl_stream_param_t p{};
  p.cir = Engine();
  p.kind = MRL_MEDIA_DATA;
  p.data_svc_type = MRL_DATA_SVC_TYPE_PRESENTATION;
  p.src_userid = "sharer";
  p.dst_userid = "viewer";
  p.dir = MRL_DIR_SEND;
  p.config = config;
  p.comm_type = MRL_CALL_COMM_TYPE_CALL;
  p.wq = wq;
  mrl_stream_t* s = mrl_stream_presn_create(&p, 1000000, nullptr, nullptr);
  mrl_stream_open_param_t op{};
  op.codec = 15;
  op.extra[0] = CIR_RESOLUTION_TYPE_HD;
  op.srcid = 0x7E57;
  op.pt = 108;
  bool ok = false;
  Sync(wq, [&] { ok = mrl_stream_open(s, &op, true); });
  // MXTP session 4 is open (no transport here: its frames go nowhere).
  osm_ova_t* opened = osm_ova_create(nullptr, 1, "bench-sess-evt");
  osm_ova_put<uint32_t>(opened, MRL_PRESN_SESS_EVT_STATUS);
  osm_ova_put<uint32_t>(opened, CIR_MXTP_SESS_OPENED);
  osm_ova_put<void*>(opened, nullptr);
  Sync(wq, [&] { mrl_stream_mxtp_put_sess_event(s, MRL_PRESN_SESS_VIDEO, opened); });
  osm_ova_release(opened);
  for (int i = 0; ok && i < 5000 && mrl_stream_get_state(s) != MRL_STREAM_STATE_STARTED; ++i)
    usleep(1000);
  if (!ok || mrl_stream_get_state(s) != MRL_STREAM_STATE_STARTED) {
    state.SkipWithError("the presentation stream did not start");
  } else {
    const std::vector<uint8_t> pic = Picture();
    mrl_presn_frm_t f{};
    f.data = pic.data();
    f.size = static_cast<uint32_t>(kPic);
    f.width = kW;
    f.height = kH;
    int64_t ts = osm_time_get_mono_ns() / 1000;
    for (auto _ : state) {
      f.timestamp = ts += kStepUs;
      const double t0 = ThreadCpuSeconds();
      const bool sent = mrl_stream_presn_send(s, &f);
      state.SetIterationTime(ThreadCpuSeconds() - t0);
      if (!sent) {
        state.SkipWithError("a picture was refused");
        break;
      }
    }
    state.counters["puts"] = static_cast<double>(s->put_cnt.load());
  }
  Sync(wq, [&] { mrl_stream_close(s, 0); });
  mrl_stream_release(s);
  Sync(wq, [] {});
  mrl_config_release(config);
  osm_workqueue_release(wq);
}

void BM_PeerSourceToPresentationStream720p(benchmark::State& state) {
  Engine();
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "bench-pt-q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  cir_stream_t* tx = q ? cir_stream_presentation_tx_create(nullptr, "bench_pt_tx", nullptr, q, nullptr) : nullptr;
  if (!tx) {
    state.SkipWithError("no media-engine presentation stream");
    if (q) osm_taskqueue_release(q);
    return;
  }
  cir_target_t* out = cir_target_create("drop", nullptr, Drop, nullptr);
  cir_stream_attach_target(tx, out);
  cir_target_release(out);
  cir_media_attr_t src{}, tgt{};
  const bool ok = cir_stream_presentation_tx_make_attr(tx, 0x7E57, CIR_VIDEO_CODEC_TYPE_RAW_I420,
                                                       CIR_VIDEO_CODEC_TYPE_RVK3, 1440, 15, CIR_RESOLUTION_TYPE_HD,
                                                       108, 0, 0, nullptr, 0, &src, &tgt) &&
                  cir_stream_open(tx, &src, &tgt) && cir_stream_start_with_completion(tx);
  cir_source_t* source =
      cir_source_create(nullptr, "bench-screen", CIR_MEDIA_TYPE_VIDEO, nullptr, nullptr, cir_stream_get_frame_zone(tx));
  cir_source_set_ssrc(source, 0x7E57);
  cir_source_attach_target(source, &tx->unit.iface);
  if (!ok) {
    state.SkipWithError("the media-engine presentation stream did not start");
  } else {
    const std::vector<uint8_t> pic = Picture();
    int64_t ts = osm_time_get_mono_ns() / 1000;
    for (auto _ : state) {
      ts += kStepUs;
      const double t0 = ThreadCpuSeconds();
      const int32_t r = cir_source_send_video_data(source, pic.data(), static_cast<uint32_t>(kPic), kW, kH,
                                                   CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 1, nullptr, 0, ts * 1000);
      state.SetIterationTime(ThreadCpuSeconds() - t0);
      if (r < 0 && r != CIR_ERROR_DROP_BY_OVERLOAD) {
        state.SkipWithError("a picture was refused");
        break;
      }
    }
  }
  cir_source_detach_target(source);
  cir_source_release(source);
  cir_stream_stop(tx, nullptr);
  cir_stream_close_with_completion(tx);
  cir_stream_release(tx);
  osm_taskqueue_release(q);
}

}  // namespace

BENCHMARK(BM_PresnSend720p)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSourceToPresentationStream720p)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

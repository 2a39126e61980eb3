// The stream factory: creating and releasing one stream of each type through
// the factory, beside the same stream made by its own creator on a zone and
// task queue the benchmark makes with the same options. Target: the factory
// adds at most 10 % over that baseline.
#include <benchmark/benchmark.h>

#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_create_by_dir.h"
#include "media/streams/cir_stream_factory.h"
#include "media/streams/cir_stream_gw_audio.h"
#include "media/streams/cir_stream_gw_video.h"
#include "media/streams/cir_stream_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_workqueue.h"

namespace {

// Runs two benchmarks over one table of stream kinds. The argument of a run is a row index, so
// BM_Factory and BM_OwnCreator with the same argument make the same kind of stream and form a
// pair. Both fetch the frame zone from Setup before the timed loop, which keeps engine start-up
// out of the figures. The baseline makes a zone and a queue per round, lets Direct pick the
// creator, and drops its own references; both loops also time the stream's release.
struct Kind {
  uint32_t type;
  uint32_t dir;
  // Queue type and priority reach just the baseline. The factory call does not take them, so a row
  // that departs from the factory's own choice skews the comparison without an error.
  int32_t qtype;
  int32_t qprio;
};

// One (type, direction) per creator, with the factory table's queue options.
const Kind kKinds[] = {
    {CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH},
    {CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH},
    {CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_TX, OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_RTP, CIR_DIRECTION_TX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_RTP, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_W2Q_AUDIO, CIR_DIRECTION_ALL, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_Q2W_AUDIO, CIR_DIRECTION_ALL, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_W2Q_VIDEO, CIR_DIRECTION_ALL, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_Q2W_VIDEO, CIR_DIRECTION_ALL, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH},
    {CIR_STREAM_TYPE_PRESENTATION_VIDEO, CIR_DIRECTION_TX, OSM_TASKQUEUE_TYPE_WORKQUEUE,
     OSM_TASKQUEUE_PRIO_DEFAULT},
    {CIR_STREAM_TYPE_PRESENTATION_VIDEO, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_WORKQUEUE,
     OSM_TASKQUEUE_PRIO_DEFAULT},
};

// The engine (kept for the process) and one frame zone for every stream.
cir_frame_zone_t* Setup() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  // Initialised after engine, in the order of the statics: a null engine gives a null zone and no
  // zone call is made.
  static cir_frame_zone_t* fz = engine ? cir_frame_zone_create(nullptr, "bench_fz", 6, 0, 4) : nullptr;
  return fz;
}

// The type's own creator on the caller's zone and queue.
cir_stream_t* Direct(const Kind& k, osm_zone_t* zone, osm_taskqueue_t* q, cir_frame_zone_t* fz) {
  switch (k.type) {
    case CIR_STREAM_TYPE_NORMAL_AUDIO:
      return cir_stream_audio_create(nullptr, "bench", zone, q, k.dir, fz, nullptr);
    case CIR_STREAM_TYPE_NORMAL_VIDEO:
      return cir_stream_video_create(nullptr, "bench", zone, q, k.dir, fz);
    case CIR_STREAM_TYPE_RTP:
      // RTP has one creator per direction, so the row's direction picks the function here instead
      // of being passed on.
      return k.dir == CIR_DIRECTION_TX ? cir_stream_rtp_tx_create(nullptr, "bench", zone, q, fz, nullptr)
                                       : cir_stream_rtp_rx_create(nullptr, "bench", zone, q, fz, nullptr);
    case CIR_STREAM_TYPE_W2Q_AUDIO:
      // The gateway creators take the frame zone before the queue and have no direction argument.
      return cir_stream_w2q_audio_create("bench", zone, fz, q, nullptr);
    case CIR_STREAM_TYPE_Q2W_AUDIO:
      return cir_stream_q2w_audio_create("bench", zone, fz, q, nullptr);
    case CIR_STREAM_TYPE_W2Q_VIDEO:
      return cir_stream_w2q_video_create("bench", zone, fz, q, nullptr);
    case CIR_STREAM_TYPE_Q2W_VIDEO:
      return cir_stream_q2w_video_create("bench", zone, fz, q, nullptr);
    case CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX:
      return cir_stream_audio_rx_mix_create(nullptr, "bench", zone, q, fz);
    // Both presentation rows land here. A new type in kKinds needs a case of its own above, or the
    // baseline would time a presentation stream under the new label.
    default:
      return cir_stream_presentation_create(nullptr, "bench", zone, q, k.dir, fz);
  }
}

void Label(benchmark::State& state, const Kind& k) {
  state.SetLabel(std::string(cir_stream_type_name(k.type)) + (k.dir == CIR_DIRECTION_TX   ? ".TX"
                                                             : k.dir == CIR_DIRECTION_RX ? ".RX"
                                                                                         : ""));
}

void BM_Factory(benchmark::State& state) {
  cir_frame_zone_t* fz = Setup();
  const Kind& k = kKinds[state.range(0)];
  for (auto _ : state) {
    cir_stream_t* s = cir_stream_factory_create_stream(nullptr, "bench", k.dir, k.type, fz, nullptr);
    if (!s) {
      state.SkipWithError("the factory made no stream");
      return;
    }
    cir_stream_release(s);
  }
  Label(state, k);
}

void BM_OwnCreator(benchmark::State& state) {
  cir_frame_zone_t* fz = Setup();
  const Kind& k = kKinds[state.range(0)];
  for (auto _ : state) {
    // Zone and queue are made inside the timed loop because the factory is handed neither, and its
    // time covers whatever it makes instead.
    osm_zone_t* zone = osm_zone_create("bench");
    osm_taskqueue_t* q = cir_taskqueue_create(zone, "bench", k.qtype, k.qprio);
    cir_stream_t* s = Direct(k, zone, q, fz);
    // Both references go before the null check, so the error path has neither left to release.
    osm_taskqueue_release(q);
    osm_obj_release_default(zone);
    if (!s) {
      state.SkipWithError("the creator made no stream");
      return;
    }
    cir_stream_release(s);
  }
  Label(state, k);
}

constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

}  // namespace

// DenseRange includes its upper end: 13 rows give the arguments 0 to 12. Wall time is used because
// work done on queue threads would not show in the calling thread's CPU time.
BENCHMARK(BM_Factory)->DenseRange(0, kKindCount - 1)->UseRealTime();
BENCHMARK(BM_OwnCreator)->DenseRange(0, kKindCount - 1)->UseRealTime();

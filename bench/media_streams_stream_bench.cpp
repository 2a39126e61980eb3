// Stream base costs. Targets: asynchronous admission of media frames from a
// foreign thread at 200,000 frames per second or more per stream (the
// frames carry pool buffers, so admission retains them and takes one task
// record; the counter "heap_bytes_per_frame" shows what the sender's side
// takes from the C heap while the stream's queue is held, which is the task
// pool's chunk growth only); a mode-1 control round trip from a foreign
// thread (posted to the stream's queue, waited for).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_workqueue.h"

namespace {

std::atomic<uint64_t> g_seen{0};

int32_t Count(cir_stream_t*, void*, cir_frame_t*) {
  g_seen.fetch_add(1, std::memory_order_relaxed);
  return CIR_OK;
}

int32_t Nop(cir_stream_t*, uint32_t, osm_ova_t*) { return CIR_OK; }

const cir_stream_ctrl_entry_t kMap[] = {{0x7001, Nop, 1}};

struct Fixture {
  Fixture() {
    // The runtime, the frame pools and the module registries; no default
    // module types are needed.
    static const bool ready = [] {
      osm_init();
      cir_frame_pool_init();
      cir_mod_factory_init();
      return true;
    }();
    (void)ready;
    q = cir_taskqueue_create(nullptr, "bench_strm", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    cir_stream_init_with_taskqueue("bench", nullptr, nullptr, CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, 1,
                                   nullptr, q, nullptr, nullptr, nullptr, 8, nullptr, sizeof(cir_stream_t), &s);
    s->ops.on_media = Count;
    s->ctrl_map = kMap;
    s->ctrl_count = 1;
    cir_media_attr_t a{};
    cir_stream_open(s, &a, &a);
    cir_stream_start_with_completion(s);
    frame = cir_frame_create(cir_stream_get_frame_zone(s), CIR_MEDIA_TYPE_AUDIO, 160, "bench");
    cir_frame_set_payload_len(frame, 160);
  }
  ~Fixture() {
    cir_frame_release(frame, nullptr, "bench");
    cir_stream_stop(s, nullptr);
    cir_stream_release(s);
    osm_taskqueue_release(q);
  }
  osm_taskqueue_t* q = nullptr;
  cir_stream_t* s = nullptr;
  cir_frame_t* frame = nullptr;
};

// Holds the stream's queue while the sender admits a batch.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool in = false;
  static void Task(void* arg) {
    auto* h = static_cast<Hold*>(arg);
    std::unique_lock<std::mutex> l(h->mu);
    h->in = true;
    h->cv.notify_all();
    h->cv.wait(l, [&] { return h->open; });
  }
};

void BM_StreamAdmitForeignThread(benchmark::State& state) {
  Fixture fx;
  const int batch = 1000;
  uint64_t sent = 0;
  size_t heap = 0;
  for (auto _ : state) {
    Hold hold;
    osm_taskqueue_async(fx.q, Hold::Task, &hold);
    {
      std::unique_lock<std::mutex> l(hold.mu);
      hold.cv.wait(l, [&] { return hold.in; });
    }
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(cir_stream_put_frame(fx.s, fx.frame));
    heap += mallinfo2().uordblks - before;
    {
      std::lock_guard<std::mutex> l(hold.mu);
      hold.open = true;
      hold.cv.notify_all();
    }
    sent += batch;
    while (g_seen.load(std::memory_order_relaxed) < sent) {
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.counters["heap_bytes_per_frame"] = static_cast<double>(heap) / static_cast<double>(sent ? sent : 1);
  g_seen = 0;
}
BENCHMARK(BM_StreamAdmitForeignThread)->UseRealTime();

void BM_StreamCtrlMode1RoundTrip(benchmark::State& state) {
  Fixture fx;
  for (auto _ : state) benchmark::DoNotOptimize(cir_stream_ctrl(fx.s, 0x7001, nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamCtrlMode1RoundTrip)->UseRealTime();

}  // namespace

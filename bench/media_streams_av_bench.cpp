// The concrete streams' own costs.
//
// Audio send stream: one 20 ms 48 kHz mono frame from a foreign thread
// through the stream (admission and its task, then on the stream's queue the
// invalid-sample scan, the media line and the level target) and out as an
// RTP packet, with pass-through
// voice-quality and codec modules (the codec hands out one prepared Opus
// packet), against the same eleven modules on a bare media line fed the same
// way in the same run. Targets: under 20 us per frame through the stream,
// and at most 1.5 times the bare line ("stream_over_line").
//
// Video receive stream: one completed-media step (the class of the picture,
// the RTST update, the summary check, the hand-over to the output). Target:
// under 2 us.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "media/streams/cir_stream_video_rx.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_time.h"

namespace {

const uint32_t kSsrc = 0x4321;
const uint32_t kRate = 48000;
const uint32_t kSpc = 960;

// ---- pass-through voice quality and codec ----------------------------------------------

std::vector<uint8_t> g_opus;  // one 20 ms Opus packet of a tone

int32_t PassOn(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) { return cir_unit_send_frame(&m->unit, f); }

// The codec's work without the coding: the prepared packet and the fields
// the pack node reads.
int32_t FixedPacket(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) {
  memcpy(cir_frame_get_payload(f), g_opus.data(), g_opus.size());
  cir_frame_set_payload_len(f, static_cast<uint32_t>(g_opus.size()));
  cir_audio_frame_set_signal_type(f, CIR_AUDIO_SIGNAL_TYPE_VOICED);
  cir_audio_frame_set_no_data(f, 0);
  cir_audio_frame_set_silence_indication(f, 0);
  cir_audio_frame_set_audio_processed_level(f, -20.f);
  return cir_unit_send_frame(&m->unit, f);
}

bool TakeSignals(cir_module_t* m, const char*, void*) {
  m->unit.iface.accept_signal = 1;
  return true;
}

void RegisterPassThrough(const char* name, int32_t (*on_media)(cir_module_t*, const cir_origin_t*, cir_frame_t*)) {
  auto* def = new cir_module_def_t{};
  def->name = name;
  def->class_word = "bmod";
  def->priority = 60;
  def->flags = CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO;
  def->ops.init = TakeSignals;
  def->ops.on_media = on_media;
  cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, name, "bmod", static_cast<int32_t>(sizeof(cir_module_t)),
                                  def);
}

// The module types these benchmarks make; the rest of the engine's types are
// not needed.
void Init() {
  static const bool ready = [] {
    osm_init();
    cir_frame_pool_init();
    cir_mod_factory_init();
    for (auto reg : {cir_node_resampler_register, cir_node_audio_payload_queue_register, cir_node_mixer_register,
                     cir_node_vol_register, cir_node_pack_register, cir_node_rtp_encoder_register,
                     cir_node_rtp_decoder_register, cir_node_srtp_register, cir_node_retx_res_register,
                     cir_flow_rtp_sender_register, cir_flow_fec_sender_register, cir_node_net_analyzer_rx_register,
                     cir_flow_fec_receiver_register, cir_flow_rtp_receiver_register, cir_node_rvk_decoder_register,
                     cir_flow_video_decoder_register, cir_node_vid_fsb_register})
      reg();
    RegisterPassThrough("vqe", PassOn);
    RegisterPassThrough("audio_encoder", FixedPacket);
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    std::vector<float> tone(kSpc);
    for (uint32_t i = 0; i < kSpc; ++i) tone[i] = 0.1f * std::sin(2 * M_PI * 1000.0 * i / kRate);
    uint8_t pkt[1276];
    const int n = opus_encode_float(enc, tone.data(), kSpc, pkt, sizeof pkt);
    opus_encoder_destroy(enc);
    g_opus.assign(pkt, pkt + (n > 0 ? n : 0));
    return true;
  }();
  (void)ready;
}

std::atomic<uint64_t> g_out{0};

int32_t CountOut(void*, const cir_origin_t*, cir_frame_t* f) {
  if (f->desc.media_type != CIR_MEDIA_TYPE_SIGNAL) g_out.fetch_add(1, std::memory_order_relaxed);
  return CIR_OK;
}

cir_media_attr_t OutAttr() {
  cir_media_attr_t a{};
  a.ssrc = kSsrc;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio = {CIR_AUDIO_CODEC_TYPE_TQA2, 32000, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
  a.rtp.enabled = 1;
  a.rtp.pt = 103;
  a.rtp.audio_tx_ptime = 20;
  a.rtp.clock_rate = kRate;
  return a;
}

cir_frame_t* ToneFrame(cir_frame_zone_t* zone) {
  cir_frame_t* f = cir_audio_frame_create(zone, kSpc * 4, kRate, 1, kSpc, CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", 0);
  auto* s = reinterpret_cast<float*>(cir_frame_get_payload(f));
  for (uint32_t i = 0; i < kSpc; ++i) s[i] = 0.1f * std::sin(2 * M_PI * 1000.0 * i / kRate);
  cir_frame_set_payload_len(f, kSpc * 4);
  f->desc.ssrc = kSsrc;
  return f;
}

// Holds a queue while frames pile up behind it.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool in = false;
  bool open = false;
  static void Task(void* arg) {
    auto* h = static_cast<Hold*>(arg);
    std::unique_lock<std::mutex> l(h->mu);
    h->in = true;
    h->cv.notify_all();
    h->cv.wait(l, [&] { return h->open; });
  }
};

// Queues `batch` frames with `send` from this thread while `q` is held (the
// sender's side: admission and the task), then lets the queue run them to
// their packets (the queue's side); the time per frame of both.
template <typename Send>
double PerFrameNs(osm_taskqueue_t* q, Send send, int batch) {
  const uint64_t want = g_out.load() + static_cast<uint64_t>(batch);
  Hold hold;
  osm_taskqueue_async(q, Hold::Task, &hold);
  {
    std::unique_lock<std::mutex> l(hold.mu);
    hold.cv.wait(l, [&] { return hold.in; });
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < batch; ++i) send();
  const auto t1 = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> l(hold.mu);
    hold.open = true;
    hold.cv.notify_all();
  }
  const auto t2 = std::chrono::steady_clock::now();
  while (g_out.load(std::memory_order_relaxed) < want) std::this_thread::yield();
  const auto t3 = std::chrono::steady_clock::now();
  return (std::chrono::duration<double, std::nano>(t1 - t0).count() +
          std::chrono::duration<double, std::nano>(t3 - t2).count()) /
         batch;
}

struct AudioTx {
  AudioTx() {
    Init();
    q = cir_taskqueue_create(nullptr, "bench_atx", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
    s = cir_stream_audio_tx_create(nullptr, "bench_atx", nullptr, q, nullptr, nullptr);
    cir_target_t* t = cir_target_create("count", nullptr, CountOut, nullptr);
    cir_stream_attach_target(s, t);
    cir_target_release(t);
    cir_media_attr_t in{};
    cir_media_attr_t out{};
    cir_stream_audio_tx_make_attr(s, kSsrc, CIR_AUDIO_CODEC_TYPE_TQA2, 32000, CIR_AUDIO_BW_TYPE_FB,
                                  CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, 103, 0, 20, 0, nullptr, 0, &in, &out);
    cir_stream_open(s, &in, &out);
    cir_stream_start_with_completion(s);
    frame = ToneFrame(cir_stream_get_frame_zone(s));
  }
  ~AudioTx() {
    cir_frame_release(frame, nullptr, "bench");
    cir_stream_stop(s, nullptr);
    cir_stream_close_with_completion(s);
    cir_stream_release(s);
    osm_taskqueue_release(q);
  }
  osm_taskqueue_t* q = nullptr;
  cir_stream_t* s = nullptr;
  cir_frame_t* frame = nullptr;
};

// The same modules in the same order on a bare media line of their own.
struct BareLine {
  BareLine() {
    Init();
    q = cir_taskqueue_create(nullptr, "bench_line", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
    evtq = osm_evtq_create_with_taskq(nullptr, "bench_line", q);
    zone = cir_frame_zone_create(nullptr, "bench_line", 3, 0, 3);
    pool = osm_ova_pool_create(nullptr, "bench_line");
    line = cir_media_line_create("bench", q, zone, pool);
    uint32_t pack_option = 3;
    struct Spec {
      int32_t kind;
      const char* name;
      const char* suffix;
      void* arg;
    } specs[] = {{CIR_MOD_KIND_NODE, "resampler", nullptr, nullptr},
                 {CIR_MOD_KIND_NODE, "audio_payload_queue", nullptr, nullptr},
                 {CIR_MOD_KIND_FLOW, "vqe", nullptr, nullptr},
                 {CIR_MOD_KIND_NODE, "mixer", nullptr, nullptr},
                 {CIR_MOD_KIND_NODE, "vol", "usr", nullptr},
                 {CIR_MOD_KIND_NODE, "vol", "sys", nullptr},
                 {CIR_MOD_KIND_FLOW, "audio_encoder", nullptr, nullptr},
                 {CIR_MOD_KIND_NODE, "pack", nullptr, &pack_option},
                 {CIR_MOD_KIND_FLOW, "rtp_sender", nullptr, nullptr},
                 {CIR_MOD_KIND_NODE, "retx_res", nullptr, nullptr},
                 {CIR_MOD_KIND_FLOW, "fec_sender", nullptr, nullptr}};
    for (size_t i = 0; i < 11; ++i) {
      const Spec& sp = specs[i];
      m[i] = sp.kind == CIR_MOD_KIND_FLOW
                 ? cir_mod_factory_create_flow(nullptr, sp.name, nullptr, true, q, evtq, sp.arg, sp.suffix)
                 : cir_mod_factory_create_node(nullptr, sp.name, nullptr, true, q, evtq, sp.arg, sp.suffix);
    }
    cir_media_line_build(line, 0, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                         CIR_MODULE_LIST_END);
    cir_media_line_attach_target_callback(line, nullptr, CountOut);
    attr = OutAttr();
    auto open_start = [](cir_task_ctx_t* ctx) {
      auto* self = static_cast<BareLine*>(ctx->obj);
      cir_module_list_open(self->line, &self->attr);
      cir_module_list_start(self->line);
      cir_media_line_start(self->line);
    };
    cir_taskqueue_run(q, open_start, this, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    frame = ToneFrame(zone);
  }
  ~BareLine() {
    cir_frame_release(frame, nullptr, "bench");
    auto stop = [](cir_task_ctx_t* ctx) {
      auto* self = static_cast<BareLine*>(ctx->obj);
      cir_media_line_stop(self->line);
      cir_module_list_close(self->line);
      cir_module_release_target_stops(self->line);
      cir_media_line_release(self->line);
    };
    cir_taskqueue_run(q, stop, this, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    osm_mempool_release(pool);
    osm_obj_release_default(zone);
    osm_evtq_release(evtq);
    osm_taskqueue_release(q);
  }
  osm_taskqueue_t* q = nullptr;
  osm_evtq_t* evtq = nullptr;
  cir_frame_zone_t* zone = nullptr;
  osm_mempool_t* pool = nullptr;
  cir_media_line_t* line = nullptr;
  cir_module_t* m[11] = {};
  cir_media_attr_t attr{};
  cir_frame_t* frame = nullptr;
};

void BM_AudioTxStreamPerFrame(benchmark::State& state) {
  AudioTx stream;
  BareLine bare;
  const int batch = 200;
  double stream_ns = 0;
  double line_ns = 0;
  for (auto _ : state) {
    stream_ns += PerFrameNs(stream.q, [&] { cir_stream_put_frame(stream.s, stream.frame); }, batch);
    line_ns += PerFrameNs(bare.q, [&] { cir_media_line_run(bare.line, bare.frame); }, batch);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stream_us_per_frame"] = stream_ns / n / 1000;
  state.counters["line_us_per_frame"] = line_ns / n / 1000;
  state.counters["stream_over_line"] = stream_ns / line_ns;
}
BENCHMARK(BM_AudioTxStreamPerFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VideoRxCompletedMediaStep(benchmark::State& state) {
  Init();
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "bench_vrx", OSM_TASKQUEUE_TYPE_WORKQUEUE,
                                            OSM_TASKQUEUE_PRIO_DEFAULT);
  cir_stream_t* s = cir_stream_video_rx_create(nullptr, "bench_vrx", nullptr, q, nullptr);
  cir_media_attr_t rx{};
  cir_media_attr_t out{};
  cir_stream_video_rx_make_attr(s, kSsrc, CIR_VIDEO_CODEC_TYPE_RVK3, 0, 108, 0, 0, nullptr, 0, &rx, &out);
  cir_stream_open(s, &rx, &out);
  cir_stream_start_with_completion(s);
  cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(s), CIR_MEDIA_TYPE_VIDEO, 64, "image");
  f->desc.format |= CIR_FRAME_FMT_VIDEO;
  f->desc.u.video.width = 640;
  f->desc.u.video.height = 480;
  cir_frame_set_payload_len(f, 64);
  int64_t ts = 0;
  uint32_t pid = 0;
  // The stream's queue is idle meanwhile: the step runs here as it would there.
  for (auto _ : state) {
    ts += 3000;
    pid = (pid + 1) & 0xFFFF;
    f->desc.u.video.pic_ts = ts;
    f->desc.u.video.pic_id = pid;
    benchmark::DoNotOptimize(_cir_stream_video_rx_on_completed_media(s, nullptr, f));
  }
  state.SetItemsProcessed(state.iterations());
  cir_frame_release(f, nullptr, "bench");
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  cir_stream_release(s);
  osm_taskqueue_release(q);
}
BENCHMARK(BM_VideoRxCompletedMediaStep);

}  // namespace

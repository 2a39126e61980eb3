// The RTP streams' own costs, each as thread CPU time of the thread that
// does the work (the stream's or the node's queue), per packet:
//
// - the RTP send stream with the video filter on (class VGA, every packet a
//   VGA-layer packet of a three-layer source) against the "rtp_sender" flow
//   alone on the same 1200-byte packets, both run on their own queue.
//   Target: at most 1.5 times the flow ("tx_over_flow").
// - the RTP receive stream (analyzer, FEC receiver, RTP receiver, request
//   node) against the "rtp_receiver" flow alone on the same RTP packets.
//   Target: at most 2 times the flow ("rx_over_flow").
// - the video filter node per packet. Target: under 1 us.
// - the presentation send stream per 1280x720 picture (below).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cstring>
#include <vector>

#include "codecs/rvk_codec.h"
#include "codecs/rvk_pd.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_vid_fltr.h"
#include "media/nodes/cir_rvk_frag.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_presentation.h"
#include "media/streams/cir_stream_rtp.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_workqueue.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"

namespace {

// Measures streams, flows and a node by the CPU time they use and reports it as manual time. For
// the RTP cases, TimeBatches makes a batch of frames on the benchmark's thread, runs it as one
// task on the Engine's queue with the CPU clock read at both ends, and frees the frames
// afterwards; each case supplies a function that makes a frame and one that runs it. The receive
// cases reuse packets that a send stream produced once. The presentation cases feed pictures
// through a source and count what comes out, since their work crosses threads.
constexpr uint32_t kSsrc = 0x5151;
constexpr int kBatch = 256;  // packets per timed batch

// Counts the calling thread alone, so both readings of a span must be taken on the same thread.
// Time spent blocked or descheduled does not count.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Each benchmark makes its own queue, frame zone and extension context, and the destructor frees
// them in reverse order. Anything built on the queue or the zone has to be released before the
// Engine goes out of scope.
struct Engine {
  Engine() {
    // The engine instance lives for the program.
    static cir_inst_t* inst = [] {
      osm_init();
      return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    }();
    (void)inst;
    q = cir_taskqueue_create(nullptr, "rtp_bench_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    zone = cir_frame_zone_create(nullptr, "rtp_bench", 6, 0, 8);
    ctx = cir_rvk_rtp_xtn_ctx_create();
  }
  ~Engine() {
    cir_rvk_rtp_xtn_ctx_release(ctx);
    osm_obj_release_default(zone);
    osm_taskqueue_release(q);
  }
  // A VGA-layer packet of a three-layer source (entries VGA and HD), key,
  // 1200 payload bytes behind its RVK3 descriptor.
  cir_frame_t* VideoPacket(int64_t n) {
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, 1200, "bench");
    rvk3_pd_info_t pd{};
    pd.flags = RVK3_PD_R | RVK3_PD_F | RVK3_PD_L;
    // The picture id is n cut to 16 bits, so it wraps to 0 at n = 65536.
    pd.pid = static_cast<uint16_t>(n);
    // The filler goes in first and the descriptor is written over its start; the other order would
    // wipe the descriptor. The 1200 bytes therefore include it.
    memset(cir_frame_get_payload(f), 0x55, 1200);
    rvk3_pd_make(cir_frame_get_payload(f), &pd, nullptr, 0);
    cir_frame_set_payload_len(f, 1200);
    f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_VIDEO;
    f->desc.ssrc = kSsrc;
    f->desc.media_time = osm_time_get_mono_ns();
    cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
    r.ssrc = kSsrc;
    r.pt = 100;
    r.marker = 1;
    // Extended numbers start at 1, not 0. Each packet gets its own timestamp, 3000 ticks apart,
    // which is 1/30 s at the 90000 Hz clock: n = 2 gives sequence 3 and timestamp 9000.
    r.xseq = n + 1;
    r.xts = (n + 1) * 3000;
    uint8_t elem[64];
    const int32_t len = cir_rvk_rtp_xtn_ctx_build_elem(ctx, SVC_SW, 2, 1, 1, nullptr, true, false, 3, nullptr, elem,
                                                       sizeof elem);
    cir_rtp_extension_add_elem(&r.ext, elem, static_cast<uint32_t>(len), CIR_RTP_EXTENSION_TYPE_QUARN);
    // The flag has to go with the element just added. MakeRtpPackets clears both again for packets
    // without an extension.
    r.x = 1;
    return f;
  }
  // Waits until fn has run, so arg may point at the caller's stack; the batch, the bare line and
  // the set-up structures all depend on this.
  void On(void (*fn)(void*), void* arg) { osm_taskqueue_sync(q, fn, arg); }

  osm_taskqueue_t* q = nullptr;
  cir_frame_zone_t* zone = nullptr;
  cir_rvk_rtp_xtn_ctx_t* ctx = nullptr;
};

cir_media_attr_t VideoAttr() {
  cir_media_attr_t a{};
  a.ssrc = kSsrc;
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_SVC_SW;
  a.rtp.enabled = 1;
  a.rtp.pt = 100;
  a.rtp.clock_rate = 90000;
  // Sets the FEC payload type while fec.enabled stays 0 from the zero initialisation. The receive
  // stream benchmark switches FEC on in its own copy.
  a.fec.pt = 120;
  return a;
}

// Ends the chain at no cost: it accepts each frame and takes no reference.
int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

// Runs `batch` of frames through `run` on the queue; the queue thread's CPU
// seconds per frame.
struct Batch {
  // Made and released by TimeBatches; RunBatch just walks over them.
  std::vector<cir_frame_t*> frames;
  int32_t (*run)(void* target, cir_frame_t* f);
  void* target;
  // CPU seconds of the whole batch, written by RunBatch. TimeBatches divides by kBatch to get the
  // time per packet.
  double seconds;
};

void RunBatch(void* arg) {
  auto* b = static_cast<Batch*>(arg);
  // Read here, inside the task, because the clock belongs to the queue's thread; a reading in
  // TimeBatches would measure the wrong thread.
  const double t0 = ThreadCpuSeconds();
  for (cir_frame_t* f : b->frames) b->run(b->target, f);
  b->seconds = ThreadCpuSeconds() - t0;
}

void TimeBatches(benchmark::State& state, Engine& e, int32_t (*run)(void*, cir_frame_t*), void* target,
                 cir_frame_t* (*make)(Engine&, int64_t)) {
  // Counts on across iterations, so packet numbers never restart: the second batch begins at n =
  // 256.
  int64_t n = 0;
  for (auto _ : state) {
    Batch b{{}, run, target, 0};
    // Frames are made before the task and released after it, which keeps allocation, filling and
    // freeing out of the measured time.
    for (int i = 0; i < kBatch; ++i) b.frames.push_back(make(e, n++));
    e.On(RunBatch, &b);
    for (cir_frame_t* f : b.frames) cir_frame_release(f, nullptr, "bench");
    // The library expects seconds per iteration, and here one iteration reports one packet:
    // 0.000512 s for a batch of 256 is shown as 2 us.
    state.SetIterationTime(b.seconds / kBatch);
  }
}

cir_frame_t* MakeVideo(Engine& e, int64_t n) { return e.VideoPacket(n); }

// ---- send side ---------------------------------------------------------------------------

int32_t RunStream(void* s, cir_frame_t* f) { return cir_stream_put_frame(static_cast<cir_stream_t*>(s), f); }
// Like RunStream, gives the call the void* signature that TimeBatches takes, so a stream and a
// bare line go through the same timing code.
int32_t RunLine(void* line, cir_frame_t* f) { return cir_media_line_run(static_cast<cir_media_line_t*>(line), f); }

void BM_RtpTxStreamWithFilter(benchmark::State& state) {
  Engine e;
  cir_stream_t* s = cir_stream_rtp_tx_create(nullptr, "bench_tx", nullptr, e.q, e.zone, nullptr);
  cir_target_t* sink = cir_target_create("sink", nullptr, Drop, nullptr);
  cir_stream_attach_target(s, sink);
  const cir_media_attr_t a = VideoAttr();
  cir_stream_open(s, &a, &a);
  cir_stream_start_with_completion(s);
  // The control takes its argument as a one-slot list holding the resolution class. The filter is
  // switched on after the start and before the first packet, so every timed packet meets it.
  osm_ova_t* p = osm_ova_create(nullptr, 1, "ctrl");
  osm_ova_put(p, static_cast<uint64_t>(CIR_RESOLUTION_TYPE_VGA));
  cir_stream_ctrl(s, CIR_STREAM_RTP_TX_CTRL_ENABLE_VID_FLTR, p);
  osm_ova_release(p);
  TimeBatches(state, e, RunStream, s, MakeVideo);
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  cir_stream_release(s);
  cir_target_release(sink);
}

// A bare line of one module made by type name, opened and started. The
// module needs an event queue: without one the factory makes nothing and the
// line would time an empty pass.
struct BareLine {
  cir_media_line_t* line = nullptr;
  // Null marks a failed build. FreeBareLine then skips the line's teardown, as no line was made
  // either.
  cir_module_t* m = nullptr;
  cir_target_t* sink = nullptr;
  osm_evtq_t* evtq = nullptr;
};

bool MakeBareLine(Engine& e, BareLine* b, const char* flow, void* init, const cir_media_attr_t* a) {
  b->evtq = osm_evtq_create(nullptr, "bench_line_evtq");
  // The lambda below must be a plain function pointer and cannot capture, so everything it needs
  // travels through this struct.
  struct Arg {
    Engine* e;
    BareLine* b;
    const char* flow;
    void* init;
    const cir_media_attr_t* a;
  } arg{&e, b, flow, init, a};
  e.On(
      [](void* v) {
        auto* x = static_cast<Arg*>(v);
        x->b->m = cir_mod_factory_create_flow(nullptr, x->flow, nullptr, true, x->e->q, x->b->evtq, x->init, "bench");
        // Leaves the task before a line exists; the caller sees the null module as a false result.
        // The event queue has already been made by then and still needs FreeBareLine.
        if (!x->b->m) return;
        x->b->line = cir_media_line_create("bench", x->e->q, x->e->zone, nullptr);
        cir_media_line_build(x->b->line, kSsrc, x->b->m, CIR_MODULE_LIST_END);
        x->b->sink = cir_target_create("sink", nullptr, Drop, nullptr);
        cir_media_line_attach_target_callback(x->b->line, nullptr, Drop);
        // Modules are opened and started before the line itself, and FreeBareLine undoes this in
        // reverse. It all happens on the queue that will run the line.
        cir_module_list_open(x->b->line, const_cast<cir_media_attr_t*>(x->a));
        cir_module_list_start(x->b->line);
        cir_media_line_start(x->b->line);
      },
      &arg);
  return b->m != nullptr;
}

void FreeBareLine(Engine& e, BareLine* b) {
  e.On(
      [](void* v) {
        auto* x = static_cast<BareLine*>(v);
        // Makes the call valid after a failed MakeBareLine.
        if (!x->m) return;
        cir_media_line_stop(x->line);
        cir_module_list_stop(x->line);
        cir_module_list_close(x->line);
        cir_module_release(x->m);
        cir_media_line_release(x->line);
        cir_target_release(x->sink);
      },
      b);
  // Released on both paths, and after the task, because the module was created with this event
  // queue.
  osm_evtq_release(b->evtq);
}

void BM_RtpSenderFlowAlone(benchmark::State& state) {
  Engine e;
  BareLine b;
  const cir_media_attr_t a = VideoAttr();
  // FreeBareLine follows whichever branch is taken, so the error path needs no cleanup of its own.
  if (MakeBareLine(e, &b, "rtp_sender", nullptr, &a))
    TimeBatches(state, e, RunLine, b.line, MakeVideo);
  else
    state.SkipWithError("no rtp_sender flow");
  FreeBareLine(e, &b);
}

// ---- receive side ----------------------------------------------------------------------------

// RTP packets of the send side, made once: the receive side reads bytes.
std::vector<std::vector<uint8_t>>& RtpPackets() {
  // Kept for the process, so the second receive benchmark finds the packets ready. Collect fills
  // it on the queue's thread; the benchmark's thread reads it after MakeRtpPackets has drained
  // that queue.
  static std::vector<std::vector<uint8_t>> pkts;
  return pkts;
}

struct Collect {
  static int32_t On(void*, const cir_origin_t*, cir_frame_t* f) {
    // The target is also handed signal frames, which must not end up among the stored packets.
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    // Takes the whole packet with its RTP header, which MakeReceived relies on when it patches
    // header bytes by position.
    const uint8_t* p = cir_frame_get_pkt(f);
    RtpPackets().emplace_back(p, p + cir_frame_get_pkt_len(f));
    return CIR_OK;
  }
};

void MakeRtpPackets(Engine& e, size_t count) {
  if (RtpPackets().size() >= count) return;
  cir_stream_t* s = cir_stream_rtp_tx_create(nullptr, "bench_mk", nullptr, e.q, e.zone, nullptr);
  cir_target_t* sink = cir_target_create("sink", nullptr, Collect::On, nullptr);
  cir_stream_attach_target(s, sink);
  const cir_media_attr_t a = VideoAttr();
  cir_stream_open(s, &a, &a);
  cir_stream_start_with_completion(s);
  for (size_t i = 0; i < count; ++i) {
    cir_frame_t* f = e.VideoPacket(static_cast<int64_t>(i));
    // Removes the extension VideoPacket added, flag and contents alike, so the receive side gets
    // packets without the layer element.
    f->desc.rtp_desc.x = 0;
    f->desc.rtp_desc.ext = cir_rtp_extension_t{};
    cir_stream_put_frame(s, f);
    cir_frame_release(f, nullptr, "bench");
  }
  // An empty synchronous task acts as a barrier: it runs after the work already queued, so Collect
  // has seen the packets before the stream is stopped.
  osm_taskqueue_sync(e.q, [](void*) {}, nullptr);
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  cir_stream_release(s);
  cir_target_release(sink);
}

// A received packet: the bytes of a sent one, renumbered (sequence number
// and timestamp follow n, so that no packet is a duplicate), in a frame with
// its arrival time, as a source hands it over.
cir_frame_t* MakeReceived(Engine& e, int64_t n) {
  // The list must not be empty, or the modulo would divide by zero; both receive benchmarks call
  // MakeRtpPackets first. With 16 packets, n = 17 takes the bytes of packet 1.
  const auto& pk = RtpPackets()[static_cast<size_t>(n) % RtpPackets().size()];
  cir_frame_t* f = cir_frame_create(e.zone, CIR_MEDIA_TYPE_VIDEO, static_cast<uint32_t>(pk.size()), "bench");
  uint8_t* p = cir_frame_get_payload(f);
  memcpy(p, pk.data(), pk.size());
  // Cut to 16 bits. A run of 200 iterations with 256 packets ends at n = 51199, short of the wrap
  // at 65536; more iterations would bring the wrap into the measurement.
  const auto seq = static_cast<uint16_t>(n);
  const auto ts = static_cast<uint32_t>(n * 3000);
  // Patches the frame's copy, not the stored packet. Both fields are big-endian: n = 17 writes 00
  // 11 as the sequence number and 51000 as the timestamp.
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  cir_frame_set_payload_len(f, static_cast<uint32_t>(pk.size()));
  f->desc.format |= CIR_FRAME_FMT_RTP;
  f->desc.media_time = osm_time_get_mono_ns();
  return f;
}

void BM_RtpRxStreamWithFecAndRequester(benchmark::State& state) {
  Engine e;
  MakeRtpPackets(e, 16);
  cir_stream_t* s = cir_stream_rtp_rx_create(nullptr, "bench_rx", nullptr, e.q, e.zone, nullptr);
  cir_target_t* sink = cir_target_create("sink", nullptr, Drop, nullptr);
  cir_stream_attach_target(s, sink);
  cir_media_attr_t a = VideoAttr();
  // Enables FEC for the stream variant, so that the figure includes the FEC receiver's work on top
  // of the receiver flow.
  a.fec.enabled = 1;
  a.fec.width = 3;
  a.fec.height = 3;
  cir_stream_open(s, &a, &a);
  cir_stream_start_with_completion(s);
  TimeBatches(state, e, RunStream, s, MakeReceived);
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  cir_stream_release(s);
  cir_target_release(sink);
}

void BM_RtpReceiverFlowAlone(benchmark::State& state) {
  Engine e;
  MakeRtpPackets(e, 16);
  BareLine b;
  const cir_media_attr_t a = VideoAttr();
  cir_flow_rtp_receiver_init_t init{nullptr, 1};
  if (MakeBareLine(e, &b, "rtp_receiver", &init, &a))
    TimeBatches(state, e, RunLine, b.line, MakeReceived);
  else
    state.SkipWithError("no rtp_receiver flow");
  FreeBareLine(e, &b);
}

// ---- the filter alone ---------------------------------------------------------------------

void BM_VidFltrPerPacket(benchmark::State& state) {
  Engine e;
  struct Node {
    Engine* e;
    cir_module_t* m;
    osm_evtq_t* evtq;
  } node{&e, nullptr, osm_evtq_create(nullptr, "bench_evtq")};
  e.On(
      [](void* v) {
        auto* n = static_cast<Node*>(v);
        // Created, opened and started on the queue that later runs it, like the modules of a bare
        // line.
        n->m = cir_mod_factory_create_node(nullptr, "vid_fltr", "bmod", true, n->e->q, n->evtq, nullptr, "bench");
        const cir_media_attr_t a = VideoAttr();
        cir_module_open(n->m, const_cast<cir_media_attr_t*>(&a));
        cir_module_start(n->m);
      },
      &node);
  TimeBatches(
      state, e,
      [](void* m, cir_frame_t* f) {
        // Calls the node's media handler directly, with no line around it and no target attached
        // here, so the figure holds the node's own work.
        auto* mod = static_cast<cir_module_t*>(m);
        return mod->def.ops.on_media(mod, nullptr, f);
      },
      node.m, MakeVideo);
  // Teardown goes back to the node's queue, and the event queue is released once the node is gone.
  e.On(
      [](void* v) {
        auto* n = static_cast<Node*>(v);
        cir_module_stop(n->m);
        cir_module_close(n->m);
        cir_module_release(n->m);
      },
      &node);
  osm_evtq_release(node.evtq);
}

}  // namespace

// The iteration count is fixed because manual time leaves out the making of packets; a count
// chosen from the small measured time could make the run very long. Each run covers 200 * 256 =
// 51200 packets.
BENCHMARK(BM_RtpTxStreamWithFilter)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpSenderFlowAlone)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpRxStreamWithFecAndRequester)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtpReceiverFlowAlone)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VidFltrPerPacket)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// ---- presentation send stream ----------------------------------------------------------------
//
// The presentation send stream per 1280x720 picture against the
// "presentation_encoder" flow alone on a bare line, the same pictures fed
// through a source into each. The coding runs on the encoder's own queue,
// so the figure is the process CPU time per picture (both variants wait for
// every picture's fragments). Target: at most 1.1 times the flow
// ("pt_over_flow").
namespace {

constexpr int kPtW = 1280;
constexpr int kPtH = 720;
// One second of pictures at the 15 per second set in PtTarget.
constexpr int kPtBatch = 15;

// Sums all threads of the process, so it catches coding on the encoder's own queue, and also
// whatever else runs meanwhile, the feeding thread included.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Screen-like pictures: flat areas, text-like stripes and a moving box.
std::vector<uint8_t> ScreenPicture(int n) {
  // I420 size: 1280 * 720 * 3 / 2 = 1382400 bytes. The 128 stays in the two chroma planes, which
  // makes the picture grey; the loops below write luma alone.
  std::vector<uint8_t> img(static_cast<size_t>(kPtW * kPtH * 3 / 2), 128);
  // In one 16-row band out of three, four of every five 4-pixel columns are dark (30). The rest is
  // a slow ramp from 220 at the left to 220 - 1279 / 40 = 189 at the right.
  for (int y = 0; y < kPtH; ++y)
    for (int x = 0; x < kPtW; ++x)
      img[static_cast<size_t>(y * kPtW + x)] =
          static_cast<uint8_t>((y / 16) % 3 == 0 && (x / 4) % 5 != 0 ? 30 : 220 - (x / 40));
  // The box moves 17 pixels per picture. The modulo keeps its left edge below 1080, so its 200
  // pixels never run past the end of a row.
  const int bx = (n * 17) % (kPtW - 200);
  for (int y = 100; y < 300; ++y) memset(img.data() + y * kPtW + bx, 90, 200);
  return img;
}

// Counts pictures, not fragments, by watching the media time change. The fields are atomic because
// the benchmark's thread polls the count while frames arrive on another thread.
struct PtOut {
  std::atomic<int64_t> last_time{0};
  std::atomic<int> pictures{0};
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* o = static_cast<PtOut*>(user);
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    // Fragments of one picture share a media time, so the first one counts and the others do not:
    // times 1.000, 1.000 and 1.066 s count as two pictures. The start value 0 is never sent, as
    // TimePictures begins at 1 s.
    if (f->desc.media_time != o->last_time.exchange(f->desc.media_time)) ++o->pictures;
    return CIR_OK;
  }
};

cir_media_attr_t PtTarget() {
  cir_media_attr_t a{};
  a.ssrc = kSsrc;
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
  a.u.video.target_kbps = 800;
  a.u.video.exist_detail = 1;
  a.u.video.width = kPtW;
  a.u.video.height = kPtH;
  a.u.video.resolution_type = CIR_RESOLUTION_TYPE_HD;
  a.u.video.target_frm_rate = 15;
  a.rtp.enabled = 1;
  a.rtp.pt = 108;
  a.rtp.clock_rate = 90000;
  return a;
}

// Feeds batches of pictures through `src` and times the process CPU until
// every picture has left.
void TimePictures(benchmark::State& state, cir_source_t* src, PtOut* out) {
  // Built once, ahead of the first timed span, and shared by both variants, so they code the same
  // pictures.
  static const std::vector<std::vector<uint8_t>> pics = [] {
    std::vector<std::vector<uint8_t>> v;
    for (int i = 0; i < kPtBatch; ++i) v.push_back(ScreenPicture(i));
    return v;
  }();
  int64_t n = 0;
  for (auto _ : state) {
    // Taken relative to the current count, since out keeps counting across iterations.
    const int want = out->pictures.load() + kPtBatch;
    const double t0 = ProcessCpuSeconds();
    // i picks the picture and n the time stamp. n runs on across batches, so times keep rising by
    // 1/15 s, from 1000000000 ns to 1066666666 ns and onward, as PtOut needs to tell pictures
    // apart.
    for (int i = 0; i < kPtBatch; ++i, ++n)
      cir_source_send_video_data(src, pics[static_cast<size_t>(i)].data(), static_cast<uint32_t>(pics[0].size()), kPtW,
                                 kPtH, CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 0, nullptr, 0,
                                 1000000000LL + n * 1000000000LL / 15);
    // Gives up after 20 s, so a picture that never comes out cannot hang the benchmark. The
    // waiting thread sleeps between looks, which keeps its share of the process CPU time small.
    const int64_t deadline = osm_time_get_mono_ns() + 20000000000LL;
    while (out->pictures.load() < want - 1 && osm_time_get_mono_ns() < deadline) usleep(200);
    state.SetIterationTime((ProcessCpuSeconds() - t0) / kPtBatch);
  }
}

void BM_PresentationTxStream(benchmark::State& state) {
  Engine e;
  PtOut out;
  cir_stream_t* s = cir_stream_presentation_tx_create(nullptr, "bench_pt", nullptr, e.q, nullptr);
  cir_target_t* sink = cir_target_create("sink", &out, PtOut::On, nullptr);
  cir_stream_attach_target(s, sink);
  // The source side is the target description with two changes: raw I420 instead of the coded
  // format, and no RTP.
  cir_media_attr_t src = PtTarget();
  src.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RAW_I420;
  src.rtp.enabled = 0;
  const cir_media_attr_t tgt = PtTarget();
  cir_stream_open(s, &src, &tgt);
  cir_stream_start_with_completion(s);
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_screen", 7, 0, 3);
  cir_source_t* screen = cir_source_create(nullptr, "screen", CIR_MEDIA_TYPE_VIDEO, nullptr, nullptr, zone);
  // Attached after the stream has started, so no picture reaches it earlier.
  cir_source_attach_target(screen, &s->unit.iface);
  TimePictures(state, screen, &out);
  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  cir_source_release(screen);
  cir_stream_release(s);
  cir_target_release(sink);
  // The zone outlives the source and the stream that handled its frames.
  osm_obj_release_default(zone);
}

// Lets the encoder push its output down the line from its own position, with no input frame
// passed, because the coded fragments appear later than the call that brought the picture in.
int32_t RunLineBySelf(void* line, cir_module_t* m) {
  return cir_media_line_run_by_self(static_cast<cir_media_line_t*>(line), m, nullptr, nullptr);
}

void BM_PresentationEncoderFlowAlone(benchmark::State& state) {
  Engine e;
  PtOut out;
  struct Arg {
    Engine* e;
    PtOut* out;
    cir_media_line_t* line;
    cir_module_t* m;
    osm_evtq_t* evtq;
  } a{&e, &out, nullptr, nullptr, osm_evtq_create(nullptr, "bench_pt_evtq")};
  e.On(
      [](void* v) {
        auto* x = static_cast<Arg*>(v);
        uint32_t init_value = 0;
        x->m = cir_mod_factory_create_flow(nullptr, "presentation_encoder", "bmod", true, x->e->q, x->evtq, &init_value,
                                           "bench");
        x->line = cir_media_line_create("bench_pt", x->e->q, x->e->zone, nullptr);
        cir_media_line_build(x->line, kSsrc, x->m, CIR_MODULE_LIST_END);
        const cir_module_user_cbs_t cbs = {RunLineBySelf};
        // Set before the open, with the line as user pointer, so that RunLineBySelf is in place
        // before the encoder can have output.
        cir_module_set_user_cbs(x->m, &cbs, x->line);
        cir_media_line_attach_target_callback(x->line, x->out, PtOut::On);
        cir_media_attr_t tgt = PtTarget();
        cir_module_list_open(x->line, &tgt);
        cir_module_list_start(x->line);
        cir_media_line_start(x->line);
      },
      &a);
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_screen", 7, 0, 3);
  cir_source_t* screen = cir_source_create(nullptr, "screen", CIR_MEDIA_TYPE_VIDEO, nullptr, nullptr, zone);
  // The source feeds the line's entry just as it feeds the stream's interface in the other
  // variant, so both pay the same cost for delivery.
  cir_source_attach_target(screen, cir_media_line_get_iface(a.line));
  TimePictures(state, screen, &out);
  e.On(
      [](void* v) {
        auto* x = static_cast<Arg*>(v);
        cir_media_line_stop(x->line);
        cir_module_list_stop(x->line);
        cir_module_list_close(x->line);
        cir_module_release(x->m);
        cir_media_line_release(x->line);
      },
      &a);
  cir_source_release(screen);
  osm_obj_release_default(zone);
  // The encoder was created with this event queue, so it goes after the task that released the
  // module.
  osm_evtq_release(a.evtq);
}

}  // namespace

// Four iterations of 15 pictures give 60 coded pictures per variant.
BENCHMARK(BM_PresentationTxStream)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationEncoderFlowAlone)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

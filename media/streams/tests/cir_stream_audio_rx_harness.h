// Test and benchmark support of the audio receive stream: an engine queue
// with a real receive stream on it, a seeded talker (20 ms Opus frames in
// talk spurts and silences, with the marks a sender gives them: marker,
// chunk id, signal type, SID and discontinuous transmission), its packets
// through the media link simulator, a device thread that pulls, and
// snapshots of the playout read on the stream's queue.
#pragma once

#include <dispatch/kdispatch_testclock.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_aud_fsb.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_rx_int.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_adio_tqa2.h"
#include "media/transport/cir_xod.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace rxtest {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrameTs = 960;  // one 20 ms frame at 48 kHz
constexpr uint32_t kSsrc = 0x5a5a0001;
constexpr uint32_t kPt = 111;
constexpr uint32_t kTs0 = 480000;  // far from 0 (nothing played) and from the 32-bit wrap

// The engine's once-initialiser.
inline cir_inst_t* Engine() {
  static cir_inst_t* inst = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return inst;
}

// Runs fn on the queue and waits.
inline void RunOn(osm_taskqueue_t* q, const std::function<void()>& fn) {
  auto handler = [](cir_task_ctx_t* ctx) { (*static_cast<const std::function<void()>*>(ctx->data))(); };
  cir_taskqueue_run(q, handler, nullptr, nullptr, const_cast<std::function<void()>*>(&fn), nullptr, nullptr, nullptr,
                    nullptr);
}

// ---- the talker ------------------------------------------------------------------

// One 20 ms frame of the talker, sent or not (discontinuous transmission).
struct SrcFrame {
  int64_t send_ns;
  uint32_t ts;
  uint16_t seq;   // meaningful when sent
  bool sent;
  bool talk;      // a speech frame of a talk spurt
  uint8_t marker;
  uint8_t sid;
  uint32_t sig;   // signal type: VOICED in talk, SILENCE otherwise
  uint32_t chunk; // 4-bit chunk id of the talk spurt (kept through its silence)
  int payload;    // index into the talker's Opus frames
};

// Opus frames for the talker: voiced frames of a tone with a little noise,
// and quiet frames.
class OpusPool {
 public:
  OpusPool() {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.f, 1.f);
    std::vector<float> pcm(kFrameTs);
    uint8_t out[1500];
    for (int i = 0; i < kVoiced + kQuiet; ++i) {
      const bool voiced = i < kVoiced;
      for (uint32_t n = 0; n < kFrameTs; ++n) {
        const double t = static_cast<double>(i * kFrameTs + n) / kRate;
        pcm[n] = voiced ? static_cast<float>(0.2 * std::sin(2 * M_PI * (300 + 40 * (i % 5)) * t)) + 0.01f * noise(rng)
                        : 0.0005f * noise(rng);
      }
      const int len = opus_encode_float(enc, pcm.data(), kFrameTs, out, sizeof out);
      frames_.emplace_back(out, out + (len > 0 ? len : 0));
    }
    opus_encoder_destroy(enc);
  }
  static constexpr int kVoiced = 50;
  static constexpr int kQuiet = 10;
  const std::vector<uint8_t>& Frame(int i) const { return frames_[static_cast<size_t>(i)]; }

 private:
  std::vector<std::vector<uint8_t>> frames_;
};

inline const OpusPool& Pool() {
  static const OpusPool pool;
  return pool;
}

// A seeded talker over `frames` frames from `start_ns`: spurts of 40-150
// frames, pauses of 5-100 frames. In a pause the first nine frames are sent
// as quiet frames, the tenth with SID, then one SID every 21 frames (the
// rest is not sent). The first frame of a spurt carries the marker and a
// new chunk id.
inline std::vector<SrcFrame> Talker(uint64_t seed, int frames, int64_t start_ns) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> talk_len(40, 150);
  std::uniform_int_distribution<int> pause_len(5, 100);
  std::vector<SrcFrame> out;
  out.reserve(static_cast<size_t>(frames));
  uint16_t seq = 1000;
  uint32_t chunk = 0;
  bool talking = false;
  int left = 25;  // starts in a pause
  int in_pause = 0;
  for (int i = 0; i < frames; ++i) {
    if (left == 0) {
      talking = !talking;
      left = talking ? talk_len(rng) : pause_len(rng);
      in_pause = 0;
      if (talking) chunk = (chunk + 1) & 0xF;
    }
    SrcFrame f{};
    f.send_ns = start_ns + i * 20 * kMs;
    f.ts = kTs0 + static_cast<uint32_t>(i) * kFrameTs;
    f.chunk = chunk;
    f.talk = talking;
    if (talking) {
      f.sent = true;
      f.sig = CIR_AUDIO_SIGNAL_TYPE_VOICED;
      f.marker = out.empty() || !out.back().talk ? 1 : 0;
      f.payload = i % OpusPool::kVoiced;
    } else {
      f.sig = CIR_AUDIO_SIGNAL_TYPE_SILENCE;
      f.payload = OpusPool::kVoiced + i % OpusPool::kQuiet;
      f.sent = in_pause < 9 || (in_pause - 9) % 21 == 0;
      f.sid = in_pause >= 9 && (in_pause - 9) % 21 == 0 ? 1 : 0;
      ++in_pause;
    }
    if (f.sent) f.seq = seq++;
    out.push_back(f);
    --left;
  }
  return out;
}

// The RTP packet of a frame: header, TQA2 header byte, TQA2 payload.
inline std::vector<uint8_t> Packet(const SrcFrame& f, const std::vector<uint8_t>& opus, cir_frame_zone_t* zone) {
  struct Out {
    std::vector<uint8_t> payload;
  } got;
  cir_adio_packetizer_t* pk = cir_adio_packetizer_tqa2_create(
      zone, kRate, 20,
      [](void* user, cir_frame_t* packed, cir_frame_t**, uint32_t) {
        static_cast<Out*>(user)->payload.assign(cir_frame_get_payload(packed),
                                                cir_frame_get_payload(packed) + cir_frame_get_payload_len(packed));
      },
      &got);
  cir_frame_t* c = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(opus.size() + 16), "coded");
  memcpy(cir_frame_get_payload(c), opus.data(), opus.size());
  cir_frame_set_payload_len(c, static_cast<uint32_t>(opus.size()));
  cir_audio_frame_set_signal_type(c, f.sig);
  cir_audio_frame_set_silence_indication(c, f.sid);
  cir_audio_frame_set_no_data(c, 0);
  cir_audio_frame_set_chunk_id(c, f.chunk);
  cir_audio_frame_set_audio_processed_level(c, -20.f);
  cir_audio_frame_set_high_prio(c, 0);
  cir_adio_packetizer_add_frame(pk, c);
  cir_frame_release(c, nullptr, "coded");
  cir_adio_packetizer_release(pk);
  std::vector<uint8_t> pkt(12 + 1 + got.payload.size());
  osm_byte_writer_t w;
  osm_byte_writer_init(&w, pkt.data(), pkt.size());
  osm_byte_writer_write_u8(&w, 0x80);
  osm_byte_writer_write_u8(&w, static_cast<uint8_t>((f.marker ? 0x80 : 0) | kPt));
  osm_byte_writer_write_u16(&w, f.seq);
  osm_byte_writer_write_u32(&w, f.ts);
  osm_byte_writer_write_u32(&w, kSsrc);
  cir_adio_tqa2_make_hdr(f.chunk, f.sid, pkt.data() + 12);
  if (!got.payload.empty()) memcpy(pkt.data() + 13, got.payload.data(), got.payload.size());
  return pkt;
}

// One talk spurt of `frames` frames of a 1 kHz tone at -20 dBFS (a sine of
// peak 0.1) from `start_ns`, every frame sent, coded by one Opus encoder.
struct Tone {
  std::vector<SrcFrame> src;
  std::vector<std::vector<uint8_t>> opus;
};

inline Tone ToneTalk(int frames, int64_t start_ns, int bitrate) {
  Tone t;
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err);
  if (!enc) return t;
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
  std::vector<float> pcm(kFrameTs);
  uint8_t out[1500];
  for (int i = 0; i < frames; ++i) {
    SrcFrame f{};
    f.send_ns = start_ns + i * 20 * kMs;
    f.ts = kTs0 + static_cast<uint32_t>(i) * kFrameTs;
    f.seq = static_cast<uint16_t>(1000 + i);
    f.sent = f.talk = true;
    f.marker = i == 0;
    f.sig = CIR_AUDIO_SIGNAL_TYPE_VOICED;
    f.chunk = 1;
    for (uint32_t n = 0; n < kFrameTs; ++n)
      pcm[n] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000.0 * (i * kFrameTs + n) / kRate));
    const int len = opus_encode_float(enc, pcm.data(), static_cast<int>(kFrameTs), out, sizeof out);
    t.opus.emplace_back(out, out + (len > 0 ? len : 0));
    t.src.push_back(f);
  }
  opus_encoder_destroy(enc);
  return t;
}

// A delivered packet: its arrival and the frame it carries.
struct Arrival {
  int64_t at_ns;
  size_t frame;  // index into the talker's frames
  std::vector<uint8_t> bytes;
  uint32_t xod;  // what the receiver's one-way-delay tracker gives it
};

// A change of the forward link's parameters at a time.
struct LinkChange {
  int64_t at_ns;
  cir_link_sim_params_t params;
};

// Sends every sent frame through the link at its send time; the arrivals
// in order, each with the extra one-way delay the receiver computes
// (reference step 800 ms, five points) from its arrival and timestamp.
inline std::vector<Arrival> Deliver(const std::vector<SrcFrame>& src, const cir_link_sim_params_t& link,
                                    const std::vector<LinkChange>& changes, uint64_t seed, cir_frame_zone_t* zone,
                                    const std::function<std::vector<uint8_t>(size_t)>& payload_of = nullptr) {
  cir_link_sim_t* sim = cir_link_sim_create(&link, nullptr, seed);
  for (const LinkChange& c : changes) cir_link_sim_change_at(sim, CIR_LINK_SIM_FWD, c.at_ns, &c.params);
  std::map<uint16_t, size_t> by_seq;
  std::map<size_t, std::vector<uint8_t>> cache;
  for (size_t i = 0; i < src.size(); ++i) {
    if (!src[i].sent) continue;
    by_seq[src[i].seq] = i;
    const std::vector<uint8_t> opus = payload_of ? payload_of(i) : Pool().Frame(src[i].payload);
    const std::vector<uint8_t> pkt = Packet(src[i], opus, zone);
    cir_link_sim_put(sim, CIR_LINK_SIM_FWD, pkt.data(), pkt.size(), src[i].send_ns);
  }
  struct Sink {
    std::vector<Arrival>* out;
    std::map<uint16_t, size_t>* by_seq;
  };
  std::vector<Arrival> out;
  Sink sink{&out, &by_seq};
  cir_link_sim_deliver(
      sim, INT64_MAX,
      [](void* user, int32_t, const uint8_t* pkt, size_t len, int64_t at) {
        auto* s = static_cast<Sink*>(user);
        const auto seq = static_cast<uint16_t>(pkt[2] << 8 | pkt[3]);
        s->out->push_back({at, s->by_seq->at(seq), std::vector<uint8_t>(pkt, pkt + len), 0});
      },
      &sink);
  cir_link_sim_release(sim);
  cir_xod_t* xod = cir_xod_create(CIR_FLOW_RTP_XOD_INCREASE_MS, CIR_FLOW_RTP_XOD_MAX_COUNT);
  for (Arrival& a : out) {
    const int64_t xts = src[a.frame].ts;
    a.xod = cir_xod_incoming_pkt(xod, a.at_ns, static_cast<uint32_t>(xts * 1000 / kRate));
  }
  cir_xod_release(xod);
  return out;
}

// ---- the device ---------------------------------------------------------------------

// A thread that runs what it is handed and waits for nothing else.
class DeviceThread {
 public:
  DeviceThread() : thread_([this] { Loop(); }) {}
  ~DeviceThread() {
    {
      std::lock_guard<std::mutex> g(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Run(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> l(mu_);
    job_ = &fn;
    cv_.notify_all();
    cv_.wait(l, [&] { return job_ == nullptr; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      cv_.wait(l, [&] { return quit_ || job_ != nullptr; });
      if (quit_) return;
      const std::function<void()>* job = job_;
      l.unlock();
      (*job)();
      l.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  bool quit_ = false;
  std::thread thread_;
};

// ---- the stream ------------------------------------------------------------------------

// Receive attributes of the talker's packets and 48 kHz mono FLOAT output.
inline void Attrs(cir_media_attr_t* rx, cir_media_attr_t* out) {
  *rx = cir_media_attr_t{};
  rx->ssrc = kSsrc;
  rx->media_type = CIR_MEDIA_TYPE_AUDIO;
  rx->u.audio = {CIR_AUDIO_CODEC_TYPE_TQA2, 0, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
  rx->rtp.enabled = 1;
  rx->rtp.pt = kPt;
  rx->rtp.clock_rate = kRate;
  *out = *rx;
  out->u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
  out->rtp = cir_rtp_attr_t{};
}

// What the playout looks like after an event.
struct Snapshot {
  int32_t state;
  uint32_t target;
  int64_t ticks, ondemand, played, pplc, gplc, enough, init_plc, removed, rx_pkts, late;
  uint32_t asb;       // samples held
  uint32_t fsb_ms;    // FSB length as the playout counts it
  std::string kind;   // last playout kind
  int64_t last_ts;
  std::vector<int64_t> fsb;  // timestamps in the FSB, head first
  std::string rtst;
};

// One receive stream on its own queue, fed through a source of the test.
class Rx {
 public:
  explicit Rx(const char* name = "arx") {
    Engine();
    q_ = cir_taskqueue_create(nullptr, name, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
    s_ = cir_stream_audio_rx_create(nullptr, name, nullptr, q_, nullptr);
    if (!s_) return;
    src_ = cir_source_create(nullptr, "net", CIR_MEDIA_TYPE_AUDIO, this, nullptr, cir_stream_get_frame_zone(s_));
    cir_source_attach_target(src_, &s_->unit.iface);
  }
  ~Rx() {
    if (s_) {
      const uint32_t st = cir_stream_get_status(s_);
      if (st == CIR_STREAM_STATUS_STARTED || st == CIR_STREAM_STATUS_PAUSED) cir_stream_stop(s_, nullptr);
      cir_stream_close_with_completion(s_);
      cir_source_release(src_);
      cir_stream_release(s_);
    }
    osm_taskqueue_release(q_);
  }
  Rx(const Rx&) = delete;
  Rx& operator=(const Rx&) = delete;

  bool Open() {
    cir_media_attr_t rx, out;
    Attrs(&rx, &out);
    return cir_stream_open(s_, &rx, &out);
  }
  bool Start() { return cir_stream_start_with_completion(s_); }
  // The packet as the network hands it over, arriving at `at_ns`.
  int32_t Put(const std::vector<uint8_t>& pkt, int64_t at_ns) {
    std::vector<uint8_t> copy = pkt;
    return cir_source_send_rtp_data(src_, copy.data(), static_cast<uint32_t>(copy.size()), at_ns);
  }
  // A pull of `samples` per channel; the samples land in `out` (bytes).
  int32_t Pull(uint32_t samples, std::vector<uint8_t>* out = nullptr, uint32_t rate = kRate, uint32_t channels = 1,
               uint32_t type = CIR_AUDIO_SAMPLE_TYPE_FLOAT, uint32_t room = 0) {
    const uint32_t bytes = room ? room : samples * channels * cir_audio_sample_type_get_size(type);
    // A given room is exact (the zone's blocks may be larger than asked):
    // a frame without a block over memory of that size.
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(s_), CIR_MEDIA_TYPE_AUDIO, room ? 0 : bytes, "pull");
    if (!f) return -1000;
    std::vector<uint8_t> own(room);
    if (room && !cir_frame_set_buf_with_offset(f, own.data(), room)) {
      cir_frame_release(f, nullptr, "pull");
      return -1001;
    }
    memset(cir_frame_get_payload(f), 0x5c, cir_frame_get_payload_bufsize(f));
    f->desc.format |= CIR_FRAME_FMT_AUDIO;
    f->desc.u.audio.format = {rate, samples, channels, type};
    const int32_t r = cir_unit_pull_frame(&s_->unit, f);
    if (out) out->assign(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f));
    cir_frame_release(f, nullptr, "pull");
    return r;
  }
  void Sync() { RunOn(q_, [] {}); }
  // The play timer off: the caller ticks by hand.
  void StopPlayTimer() {
    On([&] {
      cir_stream_audio_rx_t* r = rec();
      osm_tasktimer_cancel(r->play_timer);
      osm_tasktimer_release(r->play_timer);
      r->play_timer = nullptr;
    });
  }
  // Empties the sample buffer, so that the next step must play.
  void Drain() {
    On([&] {
      cir_audio_sample_buff_t* a = rec()->asb;
      cir_audio_sample_buff_reset(a, cir_audio_sample_buff_get_channel_count(a),
                                  cir_audio_sample_buff_get_sample_type(a), cir_audio_sample_buff_get_sample_rate(a));
    });
  }
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }
  cir_stream_audio_rx_t* rec() { return cir_audio_rx_of(s_); }

  Snapshot Snap(bool with_fsb = true) {
    Snapshot n{};
    On([&] {
      cir_stream_audio_rx_t* r = rec();
      const cir_audio_rx_stats_t& st = r->st;
      n.state = r->state;
      n.target = r->target_fsd;
      n.ticks = st.ticks;
      n.ondemand = st.ondemand;
      n.played = st.played;
      n.pplc = st.pplc;
      n.gplc = st.gplc;
      n.enough = st.enough;
      n.init_plc = st.init_plc;
      n.removed = st.removed;
      n.rx_pkts = st.rx_pkts;
      n.late = r->fsb_node ? cir_node_aud_fsb_get_discard_count(r->fsb_node) : 0;
      n.asb = r->asb ? cir_audio_sample_buff_get_sample_count(r->asb) : 0;
      n.fsb_ms = _rx_fsb_length_ms(r);
      n.kind = r->last_kind ? r->last_kind : "";
      n.last_ts = r->last_ts;
      n.rtst = _rx_rtst_text(r);
      if (with_fsb) {
        osm_list_t* head = cir_frame_stream_buff_get_slot_list(r->fsb);
        for (osm_list_t* p = head->next; p != head; p = p->next)
          n.fsb.push_back(static_cast<cir_fsb_slot_t*>(p->owner)->rtpts);
      }
    });
    return n;
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_stream_t* s_ = nullptr;
  cir_source_t* src_ = nullptr;
};

// With the play timer stopped: the first five packets arrive now and three
// hand-made ticks on an empty sample buffer take the stream through
// BUFFERING into RUN. The index of the next packet.
inline int PrimeRun(Rx& rx, const std::vector<std::vector<uint8_t>>& packets) {
  int next = 0;
  for (; next < 5 && next < static_cast<int>(packets.size()); ++next)
    rx.Put(packets[static_cast<size_t>(next)], static_cast<int64_t>(osm_time_get_mono_ns()));
  for (int k = 0; k < 3; ++k) {
    rx.Drain();
    rx.On([&] { _rx_play_timer_on_schedule(rx.rec()); });
  }
  return next;
}

// ---- playing a trace on the test clock --------------------------------------------

enum EventKind { kTick = 0, kArrival = 1, kPull = 2 };  // their order at one instant

struct Event {
  int64_t at;  // when the test hands it over (the clock then)
  int kind;
  size_t index;  // the arrival's
};

// Ticks every 10 ms from `start` (`ticks` of them), pulls at 5 ms past each
// tick time, and the arrivals up to the last tick, in time order. The
// stream's queue runs a timer that is due within half a millisecond at once:
// a packet arriving that close before a tick is handed over just after it,
// as a busy queue would take it.
inline std::vector<Event> Schedule(int64_t start, int ticks, const std::vector<Arrival>& arrivals) {
  const int64_t period = 10 * kMs;
  std::vector<Event> events;
  for (int k = 1; k <= ticks; ++k) events.push_back({start + k * period, kTick, 0});
  for (int k = 0; k < ticks; ++k) events.push_back({start + k * period + 5 * kMs, kPull, 0});
  for (size_t i = 0; i < arrivals.size(); ++i) {
    int64_t at = arrivals[i].at_ns;
    if (at > start + ticks * period) continue;
    const int64_t next_tick = start + (at - start + period - 1) / period * period;
    if (next_tick - at < kMs / 2) at = next_tick;
    events.push_back({at, kArrival, i});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.kind < b.kind; });
  return events;
}

// Runs the events on the test clock: the clock is moved to each event (the
// queue's next task runs the tick that fell due), packets are handed over,
// the device thread pulls `pull` samples. `done` runs after each event with
// what the pull read (empty for the others) and must run a task on the
// stream's queue (Sync, Snap) after a tick or an arrival, so that the tick or
// the hand-over happens at that clock. A pull that fails stops the run with
// false.
inline bool Play(Rx& rx, DeviceThread& device, const std::vector<Event>& events, const std::vector<Arrival>& arrivals,
                 uint32_t pull, const std::function<void(const Event&, const std::vector<uint8_t>&)>& done) {
  std::vector<uint8_t> pcm;
  const std::vector<uint8_t> none;
  for (const Event& e : events) {
    const auto now = static_cast<int64_t>(kdispatch_now_ns());
    if (e.at > now) {
      kdispatch_testclock_advance(static_cast<uint64_t>(e.at - now));
      // The queue's loop also wakes by real time; a pass that read the clock
      // before the move would take what is posted next ahead of a timer that
      // is due now. A round trip first: every pass after it reads the new time.
      rx.Sync();
    }
    if (e.kind == kArrival) {
      rx.Put(arrivals[e.index].bytes, arrivals[e.index].at_ns);
    } else if (e.kind == kPull) {
      int32_t r = 0;
      device.Run([&] { r = rx.Pull(pull, &pcm); });
      if (r != 0) return false;
    }
    done(e, e.kind == kPull ? pcm : none);
  }
  return true;
}

}  // namespace rxtest

// The audio receive mixer stream. Targets: one mixing pass of 14 active
// tracks at most 1.5 times 14 direct opus_decode_float calls and a plain
// float sum of the same frames (BM_DirectDecodeAndSum, same run), with the
// heap allocations of a pass; a device pull that finds enough samples under
// 50 us, against a bare locked sample buffer read of the same count
// (BM_SampleBufferReadAlone); the heap in use
// with 124 talking tracks bounded over a minute of simulated talk
// (BM_Heap124TracksOneMinute, below: the heap in use at 10 and 35 s, its
// growth from 35 to 60 s, and the allocations per 20 ms of the stream's
// queue thread over those 25 s).
//
// Time runs on the dispatch layer's test clock; the play timer is stopped
// and the pulls mix on demand, as a device that pulls 20 ms at a time.
#include <benchmark/benchmark.h>
#include <dispatch/kdispatch_testclock.h>
#include <malloc.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_malloc_count.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_rx_mix_int.h"
#include "media/transport/cir_adio_tqa2.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSpc = 960;
constexpr uint8_t kInnerPt = 111;
constexpr uint8_t kOuterPt = 100;
constexpr uint32_t kOuterSsrc = 0x0b0b0b0b;
constexpr int64_t kMs = OSM_NS_PER_MS;

void Init() {
  static const bool ready = [] {
    osm_init();
    osm_log_param_t p{8192, OSM_LOG_MAJ, OSM_LOG_OPT_QUEUE};
    osm_log_init(&p);
    cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    return true;
  }();
  (void)ready;
}

void RunOn(osm_taskqueue_t* q, const std::function<void()>& fn) {
  auto handler = [](cir_task_ctx_t* ctx) { (*static_cast<const std::function<void()>*>(ctx->data))(); };
  cir_taskqueue_run(q, handler, nullptr, nullptr, const_cast<std::function<void()>*>(&fn), nullptr, nullptr, nullptr,
                    nullptr);
}

Bytes Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const Bytes& payload,
          const cir_rtp_extension_t* ext) {
  const uint32_t ext_len = ext ? 4 + 4 * ((static_cast<uint32_t>(ext->buf[2]) << 8) | ext->buf[3]) : 0;
  Bytes pkt(12 + ext_len + payload.size());
  const int n = cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), pt, 0, seq, ts, ssrc, 0,
                                        nullptr, ext ? 1 : 0, ext ? ext->buf : nullptr, ext_len);
  if (!payload.empty()) memcpy(pkt.data() + n, payload.data(), payload.size());
  return pkt;
}

// A talker of a tone, 20 ms per inner packet (transport method 0: main channel).
class Talker {
 public:
  Talker(uint32_t ssrc, double freq, int bitrate) : ssrc_(ssrc), freq_(freq) {
    int err = 0;
    enc_ = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate));
  }
  ~Talker() { opus_encoder_destroy(enc_); }
  Talker(const Talker&) = delete;
  Talker& operator=(const Talker&) = delete;

  Bytes NextOpus() {
    std::vector<float> pcm(kSpc);
    for (uint32_t i = 0; i < kSpc; ++i)
      pcm[i] = static_cast<float>(0.05 * std::sin(2 * M_PI * freq_ * static_cast<double>(n_ + i) / kRate));
    n_ += kSpc;
    uint8_t out[1500];
    const int len = opus_encode_float(enc_, pcm.data(), static_cast<int>(kSpc), out, sizeof out);
    return Bytes(out, out + (len > 0 ? len : 0));
  }
  Bytes Next(cir_frame_zone_t* zone, Bytes* opus_out = nullptr) {
    const Bytes opus = NextOpus();
    if (opus_out) *opus_out = opus;
    Bytes payload;
    cir_adio_packetizer_t* pk = cir_adio_packetizer_tqa2_create(
        zone, kRate, 20,
        [](void* user, cir_frame_t* packed, cir_frame_t**, uint32_t) {
          static_cast<Bytes*>(user)->assign(cir_frame_get_payload(packed),
                                            cir_frame_get_payload(packed) + cir_frame_get_payload_len(packed));
        },
        &payload);
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(opus.size() + 1), "coded");
    memcpy(cir_frame_get_payload(f), opus.data(), opus.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(opus.size()));
    cir_audio_frame_set_signal_type(f, CIR_AUDIO_SIGNAL_TYPE_VOICED);
    cir_audio_frame_set_silence_indication(f, 0);
    cir_audio_frame_set_no_data(f, 0);
    cir_audio_frame_set_chunk_id(f, 1);
    cir_audio_frame_set_audio_processed_level(f, -26.f);
    cir_audio_frame_set_high_prio(f, 0);
    cir_adio_packetizer_add_frame(pk, f);
    cir_frame_release(f, nullptr, "coded");
    cir_adio_packetizer_release(pk);
    Bytes tqa2(1);
    cir_adio_tqa2_make_hdr(1, 0, tqa2.data());
    tqa2.insert(tqa2.end(), payload.begin(), payload.end());
    cir_rtp_extension_t ext{};
    cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
    cir_rtp_trans_method_t tm{};
    cir_rtp_extension_set_trans_method(&ext, &tm);
    const Bytes pkt = Rtp(kInnerPt, seq_++, ts_, ssrc_, tqa2, &ext);
    ts_ += kSpc;
    return pkt;
  }

 private:
  uint32_t ssrc_;
  double freq_;
  OpusEncoder* enc_ = nullptr;
  uint64_t n_ = 0;
  uint16_t seq_ = 10;
  uint32_t ts_ = 96000;
};

// An XRTP packet of the inner packets.
Bytes Xrtp(uint16_t seq, uint32_t ts, const std::vector<Bytes>& inner) {
  Bytes elem = {CIR_RTP_XTN_ID_PLD, static_cast<uint8_t>(inner.size())};
  Bytes payload;
  for (const Bytes& p : inner) {
    elem.push_back(static_cast<uint8_t>(0x40 | (p.size() >> 8)));
    elem.push_back(static_cast<uint8_t>(p.size()));
    payload.insert(payload.end(), p.begin(), p.end());
  }
  cir_rtp_extension_t ext{};
  cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
  cir_rtp_extension_add_elem(&ext, elem.data(), static_cast<uint32_t>(elem.size()), CIR_RTP_EXTENSION_TYPE_QUARN);
  return Rtp(kOuterPt, seq, ts, kOuterSsrc, payload, &ext);
}

// A started stream on the test clock with `talkers` talkers (at most 10
// per XRTP packet), the play timer stopped.
class Mix {
 public:
  Mix(int talkers, int bitrate) {
    Init();
    kdispatch_testclock_enable();
    q_ = cir_taskqueue_create(nullptr, "bench_armix", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
    s_ = cir_stream_audio_rx_mix_create(nullptr, "bench_armix", nullptr, q_, nullptr);
    src_ = cir_source_create(nullptr, "net", CIR_MEDIA_TYPE_AUDIO, this, nullptr, cir_stream_get_frame_zone(s_));
    cir_source_attach_target(src_, &s_->unit.iface);
    cir_media_attr_t a{};
    a.ssrc = kOuterSsrc;
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.u.audio = {CIR_AUDIO_CODEC_TYPE_TQA2, 0, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
    a.rtp.enabled = 1;
    a.rtp.pt = kOuterPt;
    a.rtp.clock_rate = kRate;
    a.fec.pt = 127;
    cir_media_attr_t t = a;
    t.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
    t.rtp = cir_rtp_attr_t{};
    cir_stream_open(s_, &a, &t);
    cir_stream_start_with_completion(s_);
    RunOn(q_, [&] {
      cir_stream_audio_rx_mix_t* r = cir_arm_of(s_);
      osm_tasktimer_cancel(r->play_timer);
      osm_tasktimer_release(r->play_timer);
      r->play_timer = nullptr;
    });
    for (int i = 0; i < talkers; ++i)
      talkers_.push_back(std::make_unique<Talker>(0x100 + static_cast<uint32_t>(i), 300 + 40 * i, bitrate));
    pull_ = cir_frame_create(cir_stream_get_frame_zone(s_), CIR_MEDIA_TYPE_AUDIO, kSpc * 4, "pull");
  }
  ~Mix() {
    cir_frame_release(pull_, nullptr, "pull");
    cir_stream_stop(s_, nullptr);
    cir_stream_close_with_completion(s_);
    cir_source_release(src_);
    cir_stream_release(s_);
    osm_taskqueue_release(q_);
    kdispatch_testclock_disable();
  }
  // 20 ms of every talker, arriving now; the Opus frames in opus (if given).
  void Feed(std::vector<Bytes>* opus = nullptr) {
    cir_frame_zone_t* z = cir_stream_get_frame_zone(s_);
    if (opus) opus->clear();
    for (size_t i = 0; i < talkers_.size(); i += 10) {
      std::vector<Bytes> inner;
      for (size_t k = i; k < i + 10 && k < talkers_.size(); ++k) {
        Bytes o;
        inner.push_back(talkers_[k]->Next(z, &o));
        if (opus) opus->push_back(o);
      }
      Bytes pkt = Xrtp(seq_++, ts_, inner);
      cir_source_send_rtp_data(src_, pkt.data(), static_cast<uint32_t>(pkt.size()), osm_time_get_mono_ns());
    }
    ts_ += kSpc;
    RunOn(q_, [] {});
  }
  void Advance() {
    kdispatch_testclock_advance(20 * kMs);
    RunOn(q_, [] {});
  }
  int32_t Pull() {
    pull_->desc.format |= CIR_FRAME_FMT_AUDIO;
    pull_->desc.u.audio.format = {kRate, kSpc, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
    return cir_unit_pull_frame(&s_->unit, pull_);
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_stream_t* s_ = nullptr;
  cir_source_t* src_ = nullptr;
  cir_frame_t* pull_ = nullptr;
  std::vector<std::unique_ptr<Talker>> talkers_;
  uint16_t seq_ = 1;
  uint32_t ts_ = 480000;
};

// One pass timed inside its task on the stream's queue (the hop to the
// queue stays out of the figure); the feeding and the draining pull are not timed.
void MixingPass(benchmark::State& state, int tracks) {
  Mix m(tracks, 32000);
  for (int k = 0; k < 10; ++k) {
    m.Feed();
    m.Advance();
    m.Pull();
  }
  cir_stream_audio_rx_mix_t* r = cir_arm_of(m.s_);
  uint64_t allocs = 0;
  for (auto _ : state) {
    m.Feed();
    m.Advance();
    double secs = 0;
    RunOn(m.q_, [&] {
      const uint64_t before = bench_malloc::Counted();
      bench_malloc::Count(true);
      const auto t0 = std::chrono::steady_clock::now();
      _rx_mix_play_audio_track_list_and_mixing(r, osm_time_get_mono_ns());
      secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      bench_malloc::Count(false);
      allocs += bench_malloc::Counted() - before;
    });
    state.SetIterationTime(secs);
    m.Pull();  // drains what the pass wrote
  }
  state.counters["allocs_per_pass"] =
      bench_malloc::Available() ? static_cast<double>(allocs) / static_cast<double>(state.iterations()) : -1;
}

void BM_MixingPass14Tracks(benchmark::State& state) { MixingPass(state, 14); }
BENCHMARK(BM_MixingPass14Tracks)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The pass's fixed part: the output line with no track.
void BM_MixingPassNoTrack(benchmark::State& state) { MixingPass(state, 0); }
BENCHMARK(BM_MixingPassNoTrack)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DirectDecodeAndSum(benchmark::State& state) {
  Init();
  std::vector<std::unique_ptr<Talker>> talkers;
  std::vector<OpusDecoder*> decs;
  for (int i = 0; i < 14; ++i) {
    talkers.push_back(std::make_unique<Talker>(0x100 + static_cast<uint32_t>(i), 300 + 40 * i, 32000));
    int err = 0;
    decs.push_back(opus_decoder_create(kRate, 1, &err));
  }
  std::vector<float> pcm(kSpc), sum(kSpc);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Bytes> frames;
    for (auto& t : talkers) frames.push_back(t->NextOpus());
    state.ResumeTiming();
    std::fill(sum.begin(), sum.end(), 0.f);
    for (size_t i = 0; i < frames.size(); ++i) {
      benchmark::DoNotOptimize(opus_decode_float(decs[i], frames[i].data(),
                                                 static_cast<opus_int32>(frames[i].size()), pcm.data(),
                                                 static_cast<int>(kSpc), 0));
      for (uint32_t n = 0; n < kSpc; ++n) sum[n] += pcm[n];
    }
    benchmark::DoNotOptimize(sum.data());
  }
  for (OpusDecoder* d : decs) opus_decoder_destroy(d);
}
BENCHMARK(BM_DirectDecodeAndSum)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Ten seconds of samples in the buffer, refilled (timing paused) every 250
// pulls of 20 ms, when half is gone.
void Refill(Mix& m) {
  RunOn(m.q_, [&] {
    cir_audio_sample_buff_t* a = cir_arm_of(m.s_)->asb;
    std::vector<float> v(kRate, 0.01f);
    while (cir_audio_sample_buff_get_sample_count(a) < 10 * kRate) cir_audio_sample_buff_write(a, kRate, v.data());
  });
}

void BM_GetFrameSufficient(benchmark::State& state) {
  Mix m(0, 32000);
  m.Pull();  // the device's format is set
  Refill(m);
  uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Pull());
    if (++n % 250 == 0) {
      state.PauseTiming();
      Refill(m);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_GetFrameSufficient)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SampleBufferReadAlone(benchmark::State& state) {
  Init();
  cir_audio_sample_buff_t* a =
      cir_audio_sample_buff_create_with_lock(nullptr, nullptr, "bench", 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, kRate, nullptr);
  std::vector<float> v(kRate, 0.01f), out(kSpc);
  uint64_t n = 0;
  auto fill = [&] {
    while (cir_audio_sample_buff_get_sample_count(a) < 10 * kRate) cir_audio_sample_buff_write(a, kRate, v.data());
  };
  fill();
  for (auto _ : state) {
    cir_audio_contributors_t* c = nullptr;
    benchmark::DoNotOptimize(cir_audio_sample_buff_read_with_contributors(a, kSpc, kSpc * 4, out.data(), &c));
    if (++n % 250 == 0) {
      state.PauseTiming();
      fill();
      state.ResumeTiming();
    }
  }
  cir_audio_sample_buff_release(a);
}
BENCHMARK(BM_SampleBufferReadAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each track's required-delay window keeps the arrivals of the last 30 s
// (and the RTP statistics windows theirs), so the heap grows while those
// windows fill and must stay flat once they are full: the bound is the
// growth from 35 s (windows full, with a margin) to 60 s. The growth from
// 10 to 35 s is the filling, reported beside it.
void BM_Heap124TracksOneMinute(benchmark::State& state) {
  for (auto _ : state) {
    Mix m(124, 6000);
    auto steps = [&](int n) {
      for (int k = 0; k < n; ++k) {
        m.Feed();
        m.Advance();
        m.Pull();
      }
    };
    steps(500);  // to 10 s
    const size_t heap10 = mallinfo2().uordblks;
    steps(1250);  // to 35 s
    RunOn(m.q_, [] { bench_malloc::Count(true); });
    const uint64_t allocs0 = bench_malloc::Counted();
    const size_t heap35 = mallinfo2().uordblks;
    steps(1250);  // to 60 s
    const size_t heap60 = mallinfo2().uordblks;
    RunOn(m.q_, [] { bench_malloc::Count(false); });
    const uint64_t allocs1 = bench_malloc::Counted();
    uint32_t tracks = 0;
    RunOn(m.q_, [&] { tracks = cir_arm_of(m.s_)->track_count; });
    const auto kb = [](size_t from, size_t to) { return (static_cast<double>(to) - static_cast<double>(from)) / 1024.0; };
    state.counters["tracks"] = tracks;
    state.counters["heap_in_use_MB_at_10s"] = static_cast<double>(heap10) / 1048576.0;
    state.counters["heap_in_use_MB_at_35s"] = static_cast<double>(heap35) / 1048576.0;
    state.counters["heap_growth_KB_10s_to_35s"] = kb(heap10, heap35);
    state.counters["heap_growth_KB_35s_to_60s"] = kb(heap35, heap60);
    state.counters["queue_allocs_per_20ms"] =
        bench_malloc::Available() ? static_cast<double>(allocs1 - allocs0) / 1250 : -1;
  }
}
BENCHMARK(BM_Heap124TracksOneMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The receive mixer's jitter buffer. Targets: run-decode-line of one track
// for one 20 ms Opus frame, decoding included, at most 1.5 times a direct
// opus_decode_float of the same frame (BM_DirectOpusDecode, same run); and
// one region run splitting an XRTP packet of eight inner packets.
//
// Everything runs inside one task on the objects' queue, as the stream runs
// them. The track's buffer is refilled with timing paused every 100 frames
// (the refill's cost stays out of the figure).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stream_audio_rx_mix_region.h"
#include "media/streams/cir_stream_audio_rx_mix_track.h"
#include "media/transport/cir_adio_tqa2.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Times a mixer track and a mixer region on packets built in memory, with a plain libopus decode
// as the yardstick. Init encodes the shared Opus packets once; Inner wraps one of them in TQA2 and
// RTP, and RxFrame turns packet bytes into a frame as if just received. The track benchmark feeds
// such frames in and decodes them one per iteration, while the region benchmark renumbers a single
// prepared packet in place. Both run on a made-up clock that starts at 1000 ms and moves 20 ms per
// iteration, whatever the real speed. Env calls Init before it makes its objects.
const uint32_t kRate = 48000;
// Samples in one 20 ms mono frame: 48000 * 0.020 = 960.
const uint32_t kSpc = 960;
const uint8_t kPt = 111;
const int64_t kMs = OSM_NS_PER_MS;
// Serves as the number of prepared Opus packets and as the refill size of the track benchmark; 100
// frames are 2 s of audio.
const int kBatch = 100;

std::vector<Bytes> g_opus;  // 100 frames of a tone

void Init() {
  // The static's initialiser runs once per process, so each benchmark can call Init and later
  // calls cost next to nothing.
  static const bool ready = [] {
    osm_init();
    osm_log_param_t p{8192, OSM_LOG_MAJ, OSM_LOG_OPT_QUEUE};
    osm_log_init(&p);
    cir_frame_pool_init();
    cir_mod_factory_init();
    for (auto reg : {cir_node_mprobe_register, cir_node_rtp_decoder_register, cir_node_net_analyzer_rx_register,
                     cir_node_opus_decoder_register, cir_node_pcm_decoder_register, cir_node_vol_register,
                     cir_node_depack_register, cir_node_retx_req_register, cir_node_reqd_buf_delay_register,
                     cir_node_srtp_register, cir_flow_rtp_receiver_register, cir_flow_fec_receiver_register,
                     cir_flow_audio_decoder_register})
      reg();
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err);
    std::vector<float> tone(kSpc);
    uint8_t pkt[1276];
    for (int k = 0; k < kBatch; ++k) {
      // The phase runs on across frames: frame 1 starts at sample 960, not at 0, so the tone has
      // no jump at frame borders that the codec would have to code.
      for (uint32_t i = 0; i < kSpc; ++i) tone[i] = 0.3f * std::sin(2 * M_PI * 440.0 * (k * kSpc + i) / kRate);
      const int n = opus_encode_float(enc, tone.data(), kSpc, pkt, sizeof pkt);
      // A failed encode adds an empty packet, which keeps g_opus at kBatch entries and the index k
      // % kBatch in range.
      g_opus.emplace_back(pkt, pkt + (n > 0 ? n : 0));
    }
    opus_encoder_destroy(enc);
    return true;
  }();
  (void)ready;
}

// The task gets a pointer to the caller's fn, mostly a temporary, so this rests on
// cir_taskqueue_run finishing the handler before it returns. The handler captures nothing, as it
// must to become a plain function pointer.
void RunOn(osm_taskqueue_t* q, const std::function<void()>& fn) {
  auto handler = [](cir_task_ctx_t* ctx) { (*static_cast<const std::function<void()>*>(ctx->data))(); };
  cir_taskqueue_run(q, handler, nullptr, nullptr, const_cast<std::function<void()>*>(&fn), nullptr, nullptr, nullptr,
                    nullptr);
}

cir_media_attr_t Attr(uint32_t ssrc) {
  cir_media_attr_t a{};
  a.ssrc = ssrc;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio = {CIR_AUDIO_CODEC_TYPE_TQA2, 32000, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
  a.rtp.enabled = 1;
  a.rtp.pt = kPt;
  a.rtp.clock_rate = kRate;
  a.fec.pt = 127;
  return a;
}

Bytes Rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, const Bytes& payload, const cir_rtp_extension_t* ext = nullptr) {
  // Bytes 2 and 3 of an RTP extension hold its length in 32-bit words, big-endian, without its own
  // 4-byte header. A length of 5 gives 4 + 4 * 5 = 24 bytes.
  const uint32_t ext_len = ext ? 4 + 4 * ((static_cast<uint32_t>(ext->buf[2]) << 8) | ext->buf[3]) : 0;
  Bytes pkt(12 + ext_len + payload.size());
  const int n = cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), kPt, 0, seq, ts, ssrc, 0,
                                        nullptr, ext ? 1 : 0, ext ? ext->buf : nullptr, ext_len);
  // The payload starts where the written header ends. There are no CSRC entries, so that is 12 +
  // ext_len, matching the size reserved above.
  memcpy(pkt.data() + n, payload.data(), payload.size());
  return pkt;
}

// The TQA2 inner packet of Opus frame k (voiced, chunk 1).
Bytes Inner(cir_frame_zone_t* zone, uint32_t k, uint32_t ssrc) {
  Bytes payload;
  // The callback copies the packed bytes into payload, which therefore has to outlive the
  // packetizer. With a packet time of 20 ms, the one frame added below is expected to complete a
  // packet.
  cir_adio_packetizer_t* pk = cir_adio_packetizer_tqa2_create(
      zone, kRate, 20,
      [](void* user, cir_frame_t* packed, cir_frame_t**, uint32_t) {
        static_cast<Bytes*>(user)->assign(cir_frame_get_payload(packed),
                                          cir_frame_get_payload(packed) + cir_frame_get_payload_len(packed));
      },
      &payload);
  const Bytes& coded = g_opus[k % kBatch];
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(coded.size()), "coded");
  memcpy(cir_frame_get_payload(f), coded.data(), coded.size());
  cir_frame_set_payload_len(f, static_cast<uint32_t>(coded.size()));
  cir_audio_frame_set_signal_type(f, CIR_AUDIO_SIGNAL_TYPE_VOICED);
  cir_audio_frame_set_silence_indication(f, 0);
  cir_audio_frame_set_no_data(f, 0);
  cir_audio_frame_set_chunk_id(f, 1);
  cir_audio_frame_set_audio_processed_level(f, -20.f);
  cir_audio_frame_set_high_prio(f, 0);
  cir_adio_packetizer_add_frame(pk, f);
  cir_frame_release(f, nullptr, "bench");
  cir_adio_packetizer_release(pk);
  // The one-byte TQA2 header goes in front of the packed bytes, and both together form the RTP
  // payload.
  Bytes tqa2(1);
  cir_adio_tqa2_make_hdr(1, 0, tqa2.data());
  tqa2.insert(tqa2.end(), payload.begin(), payload.end());
  // Numbers follow k while the audio repeats: k = 103 carries Opus packet 3 with sequence number
  // 103 and timestamp 96000 + 960 * 103 = 194880. The sequence number wraps after 65535.
  return Rtp(static_cast<uint16_t>(k), 96000 + 960 * k, ssrc, tqa2);
}

cir_frame_t* RxFrame(cir_frame_zone_t* zone, const Bytes& pkt, int64_t rx_ns) {
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(pkt.size()), "bench");
  memcpy(cir_frame_get_payload(f), pkt.data(), pkt.size());
  cir_frame_set_payload_len(f, static_cast<uint32_t>(pkt.size()));
  // The arrival time is the caller's made-up clock. The caller owns the frame and releases it.
  f->desc.media_time = rx_ns;
  cir_rtp_frame_make_desc_from_pkt_ecn(f, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
  return f;
}

// Owns what both mixer objects run on. The factory is made last, from the zone and the pool, and
// goes first; the queue goes last.
struct Env {
  Env() {
    Init();
    q = cir_taskqueue_create(nullptr, "bench_mix", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    zone = cir_frame_zone_create(nullptr, "bench_mix", 5, 0, 2);
    pool = osm_ova_pool_create(nullptr, "bench_mix");
    factory = cir_mod_factory_create("bench_mix", 1, zone, pool);
  }
  ~Env() {
    cir_mod_factory_release(factory);
    osm_obj_release_default(pool);
    osm_obj_release_default(zone);
    osm_taskqueue_release(q);
  }
  osm_taskqueue_t* q;
  cir_frame_zone_t* zone;
  osm_mempool_t* pool;
  cir_mod_factory_t* factory;
};

void BM_TrackRunDecodeLine(benchmark::State& state) {
  Env env;
  // The whole timing loop sits inside one task, so the timer starts and stops on the queue's
  // thread and no iteration pays for a task switch.
  RunOn(env.q, [&] {
    cir_stream_audio_rx_mix_track_t* t = cir_stream_audio_rx_mix_track_create("Track.bench", env.q, env.factory);
    const cir_media_attr_t a = Attr(0);
    cir_stream_audio_rx_mix_track_open(t, &a, 40, 1000, 40, 0.95f, 5000, 100, 10, 0);
    cir_stream_audio_rx_mix_track_start(t);
    cir_stream_audio_rx_mix_track_activate(t, 0xa11ce, 0, 0, 40, 0);
    std::vector<float> out(kSpc);
    uint32_t k = 0;
    int64_t now = 1000 * kMs;
    int64_t decoded = 0;
    for (auto _ : state) {
      // True at k = 0, 100, 200 and so on, just when the previous 100 packets have had their runs.
      // All packets of a refill share one arrival time.
      if (k % kBatch == 0) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; ++i) {
          cir_frame_t* f = RxFrame(env.zone, Inner(env.zone, k + i, 0xa11ce), now);
          cir_stream_audio_rx_mix_track_run_rx_line(t, f);
          cir_frame_release(f, nullptr, "bench");
        }
        state.ResumeTiming();
      }
      // Adds 1 when the run returns a full 960 samples. The decoded_share counter then shows
      // whether the figure stands for real output: 1.0 means every run gave a whole frame.
      decoded += cir_stream_audio_rx_mix_track_run_dx_line(t, now, 40, out.data(),
                                                          static_cast<uint32_t>(out.size() * sizeof(float)), 0) ==
                 kSpc;
      now += 20 * kMs;
      ++k;
    }
    state.counters["decoded_share"] = static_cast<double>(decoded) / static_cast<double>(k ? k : 1);
    cir_stream_audio_rx_mix_track_stop(t);
    cir_stream_audio_rx_mix_track_close(t);
    cir_stream_audio_rx_mix_track_release(t);
  });
}
BENCHMARK(BM_TrackRunDecodeLine);

// The peer: the same frames straight through libopus.
void BM_DirectOpusDecode(benchmark::State& state) {
  // There is no Env here, so the packets have to be prepared by a direct call.
  Init();
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  std::vector<float> out(kSpc);
  uint32_t k = 0;
  for (auto _ : state) {
    const Bytes& f = g_opus[k++ % kBatch];
    benchmark::DoNotOptimize(opus_decode_float(dec, f.data(), static_cast<int>(f.size()), out.data(), kSpc, 0));
  }
  opus_decoder_destroy(dec);
}
BENCHMARK(BM_DirectOpusDecode);

void BM_RegionSplitEightInner(benchmark::State& state) {
  Env env;
  RunOn(env.q, [&] {
    // Passed to the region as its owner pointer; the output callback adds one per inner packet.
    // The loop and the callback share the task's thread, so a plain integer is enough.
    int64_t inner = 0;
    cir_stream_audio_rx_mix_region_t* r = cir_stream_audio_rx_mix_region_create(
        "Region.dflt", env.q, env.factory, &inner,
        [](void* owner, int32_t, cir_frame_t*) {
          ++*static_cast<int64_t*>(owner);
          return 0;
        },
        nullptr);
    const cir_media_attr_t a = Attr(0x5eed);
    cir_stream_audio_rx_mix_region_open(r, &a, 120, 40, 1000, 0.95);
    cir_stream_audio_rx_mix_region_start(r);
    // Eight inner packets of 100 bytes behind a PLD element.
    Bytes elem = {CIR_RTP_XTN_ID_PLD, 8};
    Bytes payload;
    for (int i = 0; i < 8; ++i) {
      elem.insert(elem.end(), {0x40, 100});
      // A 12-byte header plus 88 bytes of payload makes 100, the value put into the element for
      // this packet. The two must change together. Each inner packet has its own SSRC, 0x100 to
      // 0x107.
      const Bytes p = Rtp(static_cast<uint16_t>(i), 0, 0x100 + i, Bytes(88, static_cast<uint8_t>(i)));
      payload.insert(payload.end(), p.begin(), p.end());
    }
    cir_rtp_extension_t ext;
    cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
    cir_rtp_extension_add_elem(&ext, elem.data(), static_cast<uint32_t>(elem.size()), CIR_RTP_EXTENSION_TYPE_QUARN);
    Bytes pkt = Rtp(0, 0, 0x5eed, payload, &ext);
    uint32_t k = 0;
    int64_t now = 1000 * kMs;
    for (auto _ : state) {
      // Sequence number and timestamp are patched big-endian into the finished packet, which
      // avoids rebuilding it in the timed loop. For k = 300 the bytes are 01 2C, then 00 04 65 00
      // for 288000.
      pkt[2] = static_cast<uint8_t>(k >> 8);
      pkt[3] = static_cast<uint8_t>(k);
      const uint32_t ts = 960 * k;
      pkt[4] = static_cast<uint8_t>(ts >> 24);
      pkt[5] = static_cast<uint8_t>(ts >> 16);
      pkt[6] = static_cast<uint8_t>(ts >> 8);
      pkt[7] = static_cast<uint8_t>(ts);
      // Making and releasing the frame is part of this figure; timing is not paused here.
      cir_frame_t* f = RxFrame(env.zone, pkt, now);
      cir_stream_audio_rx_mix_region_run(r, f);
      cir_frame_release(f, nullptr, "bench");
      now += 20 * kMs;
      ++k;
    }
    // Reads 8 when each run hands over all of its inner packets; a lower value means the time
    // covers less than the full split.
    state.counters["inner_per_run"] = static_cast<double>(inner) / static_cast<double>(k ? k : 1);
    cir_stream_audio_rx_mix_region_stop(r);
    cir_stream_audio_rx_mix_region_close(r);
    cir_stream_audio_rx_mix_region_release(r);
  });
}
BENCHMARK(BM_RegionSplitEightInner);

}  // namespace

// The audio send stream's send path: each captured buffer goes into the
// media engine's audio source (or a zero block of its length in hard-network
// mode), gaps in the capture are reported, and the sent audio is counted per
// sample rate (all, muted, unmuted; total and silent) for the send-duration
// statistics at stop. The capture thread only takes pooled records and posts
// the counting to the stream's work queue.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/stream/mrl_audio_vqe.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_source.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "mSTREAM_A";

// Bytes of one sample of the only frame format (0: 32-bit float).
constexpr uint64_t kFloatSampleBytes = 4;

// One frame's count, from the capture thread to the work queue.
struct smpl_cnt_rec {
  osm_hashmap_t* map;    // retained for the task
  osm_mempool_t* pool;   // retained: the record goes back to it
  uint8_t silent;
  uint32_t samples;
  uint32_t sample_rate;
};

// The counts of one sample rate in a map (a runtime object held by the map).
struct smpl_cnt_entry {
  osm_obj_t obj;
  int32_t sample_rate;
  uint64_t total;
  uint64_t silent;
};

void entry_destroy(void* p) { osm_mem_release(p); }

bool is_audio_send(mrl_stream_t* s) {
  return s->kind == static_cast<uint32_t>(MRL_MEDIA_AUDIO) && s->dir == static_cast<uint32_t>(MRL_DIR_SEND);
}

// A buffer counts as silent when every byte is 0 (an empty one too).
bool all_zero(const void* data, uint32_t n) {
  if (n == 0) return true;
  const auto* b = static_cast<const uint8_t*>(data);
  return b[0] == 0 && memcmp(b, b + 1, n - 1) == 0;
}

void task_count(void* arg) {
  auto* r = static_cast<smpl_cnt_rec*>(arg);
  const int32_t rate = static_cast<int32_t>(r->sample_rate);
  void* obj = nullptr;
  smpl_cnt_entry* e = nullptr;
  if (osm_hashmap_get_objpt(r->map, &rate, sizeof rate, &obj)) {
    e = static_cast<smpl_cnt_entry*>(obj);
  } else {
    e = static_cast<smpl_cnt_entry*>(osm_mem_calloc(nullptr, 8, 1, sizeof(smpl_cnt_entry)));
    if (e) {
      char label[32];
      snprintf(label, sizeof label, "smpl-map-%dHz", static_cast<int>(rate));
      osm_obj_init(e, label, entry_destroy, e);
      e->sample_rate = rate;
      osm_hashmap_set_objpt(r->map, &rate, sizeof rate, e);
      osm_obj_release(e, "smpl-cnt", __FILE__, __LINE__);  // the map holds it now
    }
  }
  if (e) {
    if (r->silent) e->silent += r->samples;
    e->total += r->samples;
  }
  osm_hashmap_release(r->map);
  osm_mempool_t* pool = r->pool;
  osm_mempool_free(r);
  osm_mempool_release(pool);
}

// Takes a record from the pool and posts the count of one frame.
void record_send_smpl_cnt(mrl_stream_t* s, osm_hashmap_t* map, const mrl_audio_frame_t* frame, bool silent) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  if (!osm_hashmap_retain(map)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot record smpl-cnt, map retain failed", s->label);
    return;
  }
  auto* r = static_cast<smpl_cnt_rec*>(_osm_mempool_malloc(a->rec_pool));
  if (!r || !osm_mempool_retain(a->rec_pool)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot record smpl-cnt, no record", s->label);
    osm_mempool_free(r);
    osm_hashmap_release(map);
    return;
  }
  r->map = map;
  r->pool = a->rec_pool;
  r->silent = silent ? 1 : 0;
  r->samples = static_cast<uint32_t>(frame->size / kFloatSampleBytes);
  r->sample_rate = static_cast<uint32_t>(frame->sample_rate);
  osm_workqueue_async(s->wq, task_count, r);
}

void task_fire_no_send_duration_evt(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_stream_t*>(pack);
  const int64_t gap = osm_ova_next_as<int64_t>(pack);
  // Only streams with an event callback report the gap (read here, on the
  // queue that links and unlinks it).
  if (s->evt_cb) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] user did not send audio for %lld msec", s->label,
            static_cast<long long>(gap));
    mrl_stream_evt_t e{};
    e.evt = MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION;
    e.data.gap_ms = gap;
    _mrl_stream_fire_evt(s, &e);
  }
  mrl_stream_release(s);
  osm_ova_release(pack);
}

void post_no_send_duration(mrl_stream_t* s, int64_t gap_ms) {
  if (!mrl_stream_retain(s)) return;
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "no-send");
  if (!pack) {
    mrl_stream_release(s);
    return;
  }
  osm_ova_put<mrl_stream_t*>(pack, s);
  osm_ova_put<int64_t>(pack, gap_ms);
  osm_workqueue_async(s->wq, task_fire_no_send_duration_evt, pack);
}

struct dur_sum {
  uint64_t total_ms;
  uint64_t silent_ms;
};

void add_entry_ms(void* ctx, const void*, size_t, void* obj) {
  auto* sum = static_cast<dur_sum*>(ctx);
  const auto* e = static_cast<const smpl_cnt_entry*>(obj);
  if (e->sample_rate <= 0) return;
  const auto rate = static_cast<uint64_t>(e->sample_rate);
  sum->total_ms += e->total * 1000 / rate;
  sum->silent_ms += e->silent * 1000 / rate;
}

}  // namespace

bool _audio_tx_create(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  a->rec_pool = _osm_mempool_pool_create("send-record-param-pool", s->zone, 4, sizeof(smpl_cnt_rec));
  if (!a->rec_pool) return false;
  if (s->dir != static_cast<uint32_t>(MRL_DIR_SEND)) return true;
  for (osm_hashmap_t*& m : a->smpl_maps) {
    m = osm_hashmap_create_with_zone(s->zone, "smpl-cnt-map", 4);
    if (!m) return false;
  }
  return true;
}

void _audio_tx_release(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  for (osm_hashmap_t*& m : a->smpl_maps) {
    osm_hashmap_release(m);
    m = nullptr;
  }
  if (a->rec_pool) osm_mempool_release(a->rec_pool);
  a->rec_pool = nullptr;
}

void _audio_tx_clear_smpl_maps(mrl_stream_t* s) {
  for (osm_hashmap_t* m : _mrl_audio(s)->smpl_maps)
    if (m) osm_hashmap_clear(m);
}

// The six durations (ms) of the three maps; the durations of every sample
// rate counted in a map are added up.
void _audio_tx_fire_send_dur_stat(mrl_stream_t* s) {
  if (!s->evt_cb) return;
  mrl_stream_evt_t e{};
  e.evt = MRL_STREAM_EVT_AUDIO_SEND_DUR_STAT;
  mrl_stream_audio_t* a = _mrl_audio(s);
  for (int32_t i = 0; i < kMrlAudioSmplMaps; ++i) {
    dur_sum sum{0, 0};
    if (a->smpl_maps[i]) osm_hashmap_foreach_obj(a->smpl_maps[i], add_entry_ms, &sum);
    e.data.send_dur[2 * i] = static_cast<uint32_t>(sum.total_ms);
    e.data.send_dur[2 * i + 1] = static_cast<uint32_t>(sum.silent_ms);
  }
  _mrl_stream_fire_evt(s, &e);
}

bool mrl_stream_audio_send(mrl_stream_t* stream, const mrl_audio_frame_t* frame) {
  const int64_t now = osm_time_get_mono_ns();
  if (!stream || !frame) {
    OSM_LOG_ASSERT("cannot send audio. stream=%p frm=%p", static_cast<void*>(stream),
                   static_cast<const void*>(frame));
    return false;
  }
  OSM_OBJ_HOLD(hold, stream, "audio-send");
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot send audio, stream is releasing");
    return false;
  }
  if (!is_audio_send(stream)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send audio. invalid stream", stream->label);
    return false;
  }
  // Only float samples have a meaning here; a rate of 0 or below would divide
  // the statistics by zero; samples must be there when a size is given, and
  // the media engine takes at most 32 bits of length.
  if (frame->format != 0 || frame->sample_rate <= 0 || (!frame->data && frame->size != 0) ||
      frame->size > UINT32_MAX) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send audio, invalid frame. fmt=%u rate=%d data=%p size=%llu",
            stream->label, frame->format, static_cast<int>(frame->sample_rate), frame->data,
            static_cast<unsigned long long>(frame->size));
    return false;
  }
  const uint32_t state = _mrl_stream_state_relaxed(stream);
  if (state != MRL_STREAM_STATE_STARTED) {
    OSM_LOG(OSM_LOG_DBG, kTag, "stream[%s] cannot send audio, stream is not active. state=%s", stream->label,
            mrl_stream_state_str(state));
    return false;
  }
  if (stream->paused.load(std::memory_order_relaxed)) return true;
  mrl_stream_audio_t* a = _mrl_audio(stream);

  const int64_t last = a->last_io_ns.load(std::memory_order_relaxed);
  if (last > 0) {
    const int64_t gap_ms = (now - last) / 1000000;
    if (gap_ms > 1000) post_no_send_duration(stream, gap_ms);
  }
  a->last_io_ns.store(now, std::memory_order_relaxed);

  const bool silent = all_zero(frame->data, static_cast<uint32_t>(frame->size));
  record_send_smpl_cnt(stream, a->smpl_maps[kMrlAudioSmplAll], frame, silent);
  float mic_level = 0.0f;
  bool muted = false;
  if (mrl_audio_vqe_t* v = _audio_get_vqe(a)) {
    mic_level = mrl_audio_vqe_get_mic_level(v);
    muted = mrl_audio_vqe_is_muted(v) != 0;
    mrl_audio_vqe_release(v);
  }
  if (mic_level > 0.0f)
    record_send_smpl_cnt(stream, a->smpl_maps[muted ? kMrlAudioSmplMuted : kMrlAudioSmplUnmuted], frame, silent);

  const void* data = frame->data;
  uint64_t length = frame->size;
  // Switched on the rate control's queue while this runs on the capture
  // thread.
  if (std::atomic_ref<uint8_t>(stream->hard_net).load(std::memory_order_relaxed)) {
    data = a->silence_buf;
    if (length > kMrlAudioSilenceBufSize) {
      OSM_LOG(OSM_LOG_MAJ, kTag,
              "stream[%s] is in hardnet, but pre-allocated buffer size(%zu) is smaller than input sz(%zu)",
              stream->label, kMrlAudioSilenceBufSize, static_cast<size_t>(length));
      length = kMrlAudioSilenceBufSize;
    }
  }
  stream->put_cnt.fetch_add(1, std::memory_order_relaxed);
  // The sample count follows the bytes actually handed over (a cut length
  // gives fewer samples).
  const auto samples = static_cast<uint32_t>(length / kFloatSampleBytes);
  const auto rate = static_cast<uint32_t>(frame->sample_rate);
  if (stream->source)
    cir_source_send_audio_data(stream->source, data, static_cast<uint32_t>(length), rate, samples, 1,
                               CIR_AUDIO_SAMPLE_TYPE_FLOAT, now);
  const float periods = static_cast<float>(samples) / static_cast<float>(rate) * 1000.0f / 20.0f;
  _audio_io_stat_add(a, periods, now);
  return true;
}

void _audio_io_stat_lock(mrl_stream_audio_t* a) { osm_spin_lock(&a->io_lock); }

void _audio_io_stat_unlock(mrl_stream_audio_t* a) { osm_spin_unlock(&a->io_lock); }

void _audio_io_stat_add(mrl_stream_audio_t* a, float periods, int64_t now_ns) {
  _audio_io_stat_lock(a);
  mrl_audio_io_stat_update(&a->io_stat, periods, now_ns);
  _audio_io_stat_unlock(a);
}

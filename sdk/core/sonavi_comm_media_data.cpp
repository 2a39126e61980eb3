/*
 * Moves samples and frames between buffers the application owns and the engine streams held by a
 * sonavi_comm record. Outgoing data is checked, put into an engine frame record and handed over,
 * and the result is the accepted byte count or 0. Playout runs the other way: the engine fills a
 * float buffer, which is converted to 16-bit if asked for, and the talker table is copied out
 * beside it. Received frames are wrapped in one parameter record and passed to the handler
 * registered for their kind. Put counters and first-frame times live in atomics on the record,
 * since several threads touch them.
 */
#include "sdk/core/sonavi_comm_media_data.h"

#include <cstring>

#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_man_util.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_deps.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"

namespace {

constexpr const char* kTag = "Sonavi";

using StreamRef = sonavi_comm_stream_ref;

// The runtime's buffer for the 16-bit paths, freed on every exit.
class TempBuf {
 public:
  // A size of 0 allocates nothing, so get() returns null both for "not needed" and for "allocation
  // failed"; callers check the sample count or format to tell the two apart.
  explicit TempBuf(size_t size) : p_(size ? osm_mem_malloc(nullptr, 0, size) : nullptr) {}
  ~TempBuf() { osm_mem_release(p_); }
  TempBuf(const TempBuf&) = delete;
  TempBuf& operator=(const TempBuf&) = delete;
  float* get() const { return static_cast<float*>(p_); }

 private:
  void* p_;
};

uint64_t now_ns() { return static_cast<uint64_t>(osm_time_get_mono_ns()); }

// The first value of a time base, set once by whichever thread gets there
// first; later callers read the winner's value.
uint64_t first_of(std::atomic<uint64_t>& field, uint64_t value) {
  // 0 means unset. When the exchange fails it writes the stored value into cur, so the loser
  // returns the winner's time: with 100 and 105 racing, if 100 is stored first both callers get
  // 100.
  uint64_t cur = field.load(std::memory_order_acquire);
  if (cur != 0) return cur;
  if (field.compare_exchange_strong(cur, value, std::memory_order_acq_rel)) return value;
  return cur;
}

enum class AudioPut { kSend, kAecRef };

// Shared body of the two audio puts. The result counts the caller's bytes, not the engine's: 960
// bytes of 16-bit audio become 480 floats (1920 bytes) for the stream, and 960 is returned. A 0
// may mean no stream, a bad argument, a failed allocation or a stream that declined.
int32_t put_audio(sonavi_comm_t* comm, AudioPut kind, uint32_t rate, int32_t format, const void* samples,
                  uint32_t size, int8_t* out_level) {
  if (out_level) *out_level = static_cast<int8_t>(SONAVI_COMM_NO_LEVEL);
  StreamRef tx(comm, SONAVI_COMM_STRM_AUD_TX);
  if (!tx.get()) {
    OSM_LOG(OSM_LOG_MIN, kTag, "audio tx stream is NULL");
    return 0;
  }
  if (format != SONAVI_SAMPLE_FORMAT_FLOAT && format != SONAVI_SAMPLE_FORMAT_S16) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not support sample format %d", format);
    return 0;
  }
  // The result is the size as a signed 32-bit count: larger buffers are
  // refused rather than reported as a negative size.
  if ((!samples && size > 0) || size > INT32_MAX) {
    OSM_LOG_ASSERT("invalid parameter. samples=%p size=%u", samples, size);
    return 0;
  }
  // The engine format stays 0 for both input formats, because 16-bit input has been turned into
  // float by the time the frame is handed over.
  mrl_audio_frame_t frm{};
  frm.format = 0;
  frm.sample_rate = static_cast<int32_t>(rate);
  // Declared at function scope so that the converted samples outlive the engine call that reads
  // them through frm.data.
  TempBuf conv(format == SONAVI_SAMPLE_FORMAT_S16 ? static_cast<size_t>(size / 2) * sizeof(float) : 0);
  if (format == SONAVI_SAMPLE_FORMAT_S16) {
    const uint32_t count = size / 2;
    // An empty 16-bit buffer has no conversion buffer by design; without this test its null
    // pointer would be taken for a failed allocation.
    if (count > 0) {
      if (!conv.get()) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate sample buffer (%u samples)", count);
        return 0;
      }
      mrl_man_util_cnvt_push_samples(count, static_cast<const int16_t*>(samples), conv.get());
    }
    frm.data = conv.get();
    frm.size = static_cast<uint64_t>(count) * sizeof(float);
  } else {
    frm.data = samples;
    frm.size = size;
  }
  const bool taken = kind == AudioPut::kSend ? mrl_stream_audio_send(tx.get(), &frm)
                                             : mrl_stream_audio_aec_ref_write(tx.get(), &frm);
  if (!taken) return 0;
  // The level is read only after the stream took the buffer. If the stream has none to give, the
  // caller keeps the SONAVI_COMM_NO_LEVEL set on entry.
  if (out_level) {
    int8_t lv = static_cast<int8_t>(SONAVI_COMM_NO_LEVEL);
    if (mrl_stream_audio_get_latest_vqe_proc_lv(tx.get(), &lv, nullptr)) *out_level = lv;
  }
  return static_cast<int32_t>(size);
}

// The completion of an echo-reference start or stop; the handler runs on
// the engine callback queue as every result of the core does.
void finish_user_aec_ref(sonavi_result_ctx_t* ctx, int32_t result) {
  OSM_ASSERT_ON_QUEUE(mrl_man_get_cbq());
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() %s  result=%s", "_cb_user_aec_ref_result", sonavi_result_ctx_get_desc(ctx),
          result == 0 ? "OK" : "NOK");
  sonavi_result_ctx_complete(ctx, result);
}

// Values come out in the order they were put in, the context first and then the result, with the
// same types. The pack is released before completion, as both values are local by then.
void task_user_aec_ref_result(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* ctx = osm_ova_next_as<sonavi_result_ctx_t*>(pack);
  const int32_t result = osm_ova_next_as<int32_t>(pack);
  osm_ova_release(pack);
  finish_user_aec_ref(ctx, result);
}

void _cb_user_aec_ref_result(int32_t result, void* user) {
  auto* ctx = static_cast<sonavi_result_ctx_t*>(user);
  osm_workqueue_t* cbq = mrl_man_get_cbq();
  // Already on the callback queue, or with no queue to post to, the result is completed in place;
  // from other threads it is packed and posted.
  if (!cbq || osm_workqueue_get_current() == cbq) {
    finish_user_aec_ref(ctx, result);
    return;
  }
  osm_ova_t* pack = osm_ova_create(sonavi_env_get_ova_pool(), 1, "user-aec-ref-result");
  if (!pack) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot post %s result", sonavi_result_ctx_get_desc(ctx));
    finish_user_aec_ref(ctx, result);
    return;
  }
  // This order and these types must match the reads in task_user_aec_ref_result.
  osm_ova_put(pack, ctx);
  osm_ova_put(pack, result);
  osm_workqueue_async(cbq, task_user_aec_ref_result, pack);
}

const char* rotation_name(uint32_t rotation) {
  static const char* const kNames[] = {"0", "90", "180", "270"};
  return rotation < 4 ? kNames[rotation] : "?";
}

// Passing a null pointer to %s is undefined, so log arguments that may be null go through here.
const char* or_null(const char* s) { return s ? s : "(null)"; }

// Microseconds at millisecond resolution since the first frame, on a base
// below 4096 that the first frame sets.
uint64_t frame_timestamp(std::atomic<uint64_t>& first_ns, std::atomic<uint64_t>& ts_base) {
  // Example: a first frame at 5000000 ns gives base 5000000 & 0xFFF = 2880 and returns 2880. A
  // frame at 38400000 ns is 33400000 ns later, which is 33 whole milliseconds, so it returns 33 *
  // 1000 + 2880 = 35880.
  uint64_t now = now_ns();
  if (now == 0) now = 1;  // 0 marks "no frame yet"
  const uint64_t first = first_of(first_ns, now);
  const uint64_t base = first & 0xFFF;
  ts_base.store(base, std::memory_order_relaxed);
  // A thread that lost the race for the first frame can hold a clock value older than the stored
  // one; the unsigned subtraction below would then wrap to a huge timestamp.
  if (now <= first) return base;
  return ((now - first) / 1000000) * 1000 + base;
}

// Holds a frame handler pair's gate for one frame: the pair read under it
// is called before a setter can change it.
class frame_gate {
 public:
  // A null mutex is accepted and leaves the frame ungated; the destructor makes the same test, so
  // lock and unlock stay paired.
  explicit frame_gate(osm_mutex_t* m) : m_(m) {
    if (m_) osm_mutex_lock(m_);
  }
  ~frame_gate() {
    if (m_) osm_mutex_unlock(m_);
  }
  frame_gate(const frame_gate&) = delete;
  frame_gate& operator=(const frame_gate&) = delete;

 private:
  osm_mutex_t* m_;
};

}  // namespace

int32_t sonavi_comm_put_audio_data(sonavi_comm_t* comm, uint32_t sample_rate, int32_t sample_format,
                                   const void* samples, uint32_t size, int8_t* out_level) {
  // The level is set before anything else, so that no refusal leaves the
  // caller's meter with a stale value.
  if (out_level) *out_level = static_cast<int8_t>(SONAVI_COMM_NO_LEVEL);
  if (!sonavi_comm_check_in_use(comm)) return 0;
  // Counting comes before the stream and argument checks in put_audio, so refused buffers count as
  // well; only calls on a record that is not in use are left out.
  comm->aput_total.fetch_add(1, std::memory_order_relaxed);
  const uint64_t now = now_ns();
  comm->aput_last_ns.store(now, std::memory_order_relaxed);
  first_of(comm->aput_first_ns, now);
  comm->aput_cnt.fetch_add(1, std::memory_order_relaxed);
  return put_audio(comm, AudioPut::kSend, sample_rate, sample_format, samples, size, out_level);
}

int32_t sonavi_comm_put_aec_ref_audio_data(sonavi_comm_t* comm, uint32_t sample_rate, int32_t sample_format,
                                           const void* samples, uint32_t size, int8_t* out_level) {
  if (out_level) *out_level = static_cast<int8_t>(SONAVI_COMM_NO_LEVEL);
  if (!sonavi_comm_check_in_use(comm)) return 0;
  return put_audio(comm, AudioPut::kAecRef, sample_rate, sample_format, samples, size, out_level);
}

// Float output is pulled straight into the caller's buffer, while 16-bit output is pulled into a
// float buffer and converted at the end. The engine therefore sees float in both cases.
int32_t sonavi_comm_get_audio_data(sonavi_comm_t* comm, uint32_t sample_rate, int32_t sample_format,
                                   uint32_t count, void* buffer, uint32_t size, sonavi_rx_audio_level_info_t* levels) {
  // As with the puts' level: no refusal leaves the caller's levels stale.
  if (levels) {
    levels->count = 0;
    levels->level = static_cast<int8_t>(SONAVI_COMM_NO_LEVEL);
  }
  if (!sonavi_comm_check_in_use(comm)) return 0;
  if (!buffer) {
    OSM_LOG_ASSERT("invalid parameter. buffer=%p size=%u", buffer, size);
    return 0;
  }
  if (sample_format != SONAVI_SAMPLE_FORMAT_FLOAT && sample_format != SONAVI_SAMPLE_FORMAT_S16) {
    // The sample size is unknown: the whole buffer plays silence.
    OSM_LOG(OSM_LOG_MIN, kTag, "Not support sample format %d", sample_format);
    memset(buffer, 0, size);
    return 0;
  }
  // Computed in 64 bits: a count of 1073741825 float samples needs 4294967300 bytes, which would
  // wrap to 4 in 32 bits and let a tiny buffer pass the check.
  const uint64_t need = static_cast<uint64_t>(count) * (sample_format == SONAVI_SAMPLE_FORMAT_FLOAT ? 4 : 2);
  if (size < need) {
    OSM_LOG_ASSERT("Invalid buf size (%d) (sample_cnt:%d, sample_format:%d)", static_cast<int32_t>(size),
                   static_cast<int32_t>(count), sample_format);
    return 0;
  }
  StreamRef rx(comm, SONAVI_COMM_STRM_AUD_RX);
  if (!rx.get()) {
    OSM_LOG(OSM_LOG_MIN, kTag, "audio rx stream is NULL(fill zero %d, %zu)", static_cast<int32_t>(size),
            static_cast<size_t>(need));
    memset(buffer, 0, size);
    return 0;
  }
  const uint64_t fbytes = static_cast<uint64_t>(count) * sizeof(float);
  TempBuf conv(sample_format == SONAVI_SAMPLE_FORMAT_S16 ? static_cast<size_t>(fbytes) : 0);
  float* target = sample_format == SONAVI_SAMPLE_FORMAT_S16 ? conv.get() : static_cast<float*>(buffer);
  // A null target means the conversion buffer could not be allocated, or was not requested because
  // count is 0. A count of 0 ends here without asking the engine.
  if (!target || count == 0) {
    if (count > 0) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot allocate sample buffer (%u samples)", count);
    memset(buffer, 0, size);
    return 0;
  }
  // The talker table of one pull is large; the playout thread's stack holds
  // it, so that the float path allocates nothing.
  mrl_audio_pull_buf_t pull;
  // The record is not zero-initialised, so each scalar field the engine or the code below may read
  // is set by hand. The talker table stays unset and is read only up to talker_cnt.
  pull.format = 0;
  pull.sample_rate = sample_rate;
  pull.samples = target;
  pull.size = fbytes;
  pull.talker_cnt = 0;
  pull.src_userid = nullptr;
  pull.src_svcid = nullptr;
  pull.playback_level = static_cast<int8_t>(SONAVI_COMM_NO_LEVEL);
  pull.avg_playback_level = static_cast<int8_t>(SONAVI_COMM_NO_LEVEL);
  int32_t result = 0;
  // pull.size carries the capacity in and the delivered bytes out. If 1920 bytes are asked for and
  // 1600 arrive, the last 320 are zeroed and the result is still the full sample count.
  if (mrl_stream_audio_pull(rx.get(), &pull)) {
    // A short delivery leaves the rest silent rather than stale.
    if (pull.size < fbytes) memset(reinterpret_cast<uint8_t*>(target) + pull.size, 0, fbytes - pull.size);
    if (levels) {
      levels->level = pull.playback_level;
      // Two limits apply: this one keeps reads inside the engine's table, and the loop's test on
      // out keeps writes inside the caller's entries.
      const uint32_t n = pull.talker_cnt < MRL_AUDIO_PULL_MAX_TALKERS ? pull.talker_cnt : MRL_AUDIO_PULL_MAX_TALKERS;
      int32_t out = 0;
      for (uint32_t i = 0; i < n && out < SONAVI_COMM_MAX_TALKERS; ++i) {
        const mrl_audio_talker_info_t& t = pull.talkers[i];
        if (!t.userid || !t.svcid) {
          OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fill received audio level info. %s@%s - lv:%d,%d", or_null(t.userid),
                  or_null(t.svcid), t.level, t.avg_level);
          continue;
        }
        // out advances only for usable talkers, so the entries have no gaps: if the second of
        // three lacks an id, entries 0 and 1 are filled and count is 2.
        sonavi_rx_audio_level_entry_t& e = levels->entries[out++];
        e.user_id = t.userid;
        e.service_id = t.svcid;
        e.value1 = reinterpret_cast<uintptr_t>(t.chan_name1);
        e.value2 = reinterpret_cast<uintptr_t>(t.chan_name2);
        e.level = t.level;
      }
      levels->count = out;
    }
    result = static_cast<int32_t>(count);
  } else {
    memset(target, 0, fbytes);
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to pull audio");
  }
  // Runs after a failed pull too: target was zeroed then, and converting it is what puts silence
  // into the caller's 16-bit buffer.
  if (sample_format == SONAVI_SAMPLE_FORMAT_S16) {
    mrl_man_util_cnvt_pull_samples(count, target, static_cast<int16_t*>(buffer));
  }
  return result;
}

uint8_t _proc_user_aec_ref(sonavi_comm_t* comm, uint8_t start, void* user, sonavi_result_cb handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  StreamRef tx(comm, SONAVI_COMM_STRM_AUD_TX);
  if (!tx.get()) {
    OSM_LOG(OSM_LOG_MIN, kTag, "audio tx stream is NULL");
    return 0;
  }
  sonavi_result_ctx_t* ctx =
      sonavi_result_ctx_create_with_desc(start ? "start_user_aec_ref" : "stop_user_aec_ref", comm, handler, user);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create result context");
    return 0;
  }
  // The context goes along as the callback's user pointer. Once the request is accepted it belongs
  // to the callback, which completes it, so it must not be touched here again.
  const bool accepted = start ? mrl_stream_audio_aec_ref_start(tx.get(), _cb_user_aec_ref_result, ctx)
                              : mrl_stream_audio_aec_ref_stop(tx.get(), _cb_user_aec_ref_result, ctx);
  // After a refusal no completion is expected, so the context is released here and the 0 result is
  // the caller's only answer.
  if (!accepted) {
    sonavi_result_ctx_release(ctx);
    return 0;
  }
  return 1;
}

// Example: 641x481 has 308321 luma bytes and two chroma planes of 321x241 = 77361 bytes, 463043 in
// total. The sides are widened to 64 bits first, so even the largest int32 sides do not overflow.
uint64_t sonavi_i420_frame_size(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

uint32_t sonavi_video_rotation_from_mrl(int64_t rotation) {
  return rotation >= 0 && rotation <= 3 ? static_cast<uint32_t>(rotation) : 0;
}

uint32_t sonavi_video_rotation_to_mrl(int64_t rotation) { return sonavi_video_rotation_from_mrl(rotation); }

int32_t sonavi_comm_put_video_data(sonavi_comm_t* comm, int64_t tick, int32_t width, int32_t height,
                                   int32_t rotation, const uint8_t* data) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  comm->vput_cnt.fetch_add(1, std::memory_order_relaxed);
  first_of(comm->vput_first_tick, static_cast<uint64_t>(tick));
  comm->vput_last_tick.store(static_cast<uint64_t>(tick), std::memory_order_relaxed);
  StreamRef tx(comm, SONAVI_COMM_STRM_VID_TX);
  if (!tx.get()) return 0;
  const uint64_t size = sonavi_i420_frame_size(width, height);
  // A size of 0 covers non-positive sides. The upper limit exists because the size is returned as
  // a signed 32-bit number.
  if (size == 0 || size > INT32_MAX || !data) {
    OSM_LOG_ASSERT("invalid video frame. wxh=%dx%d data=%p", width, height, static_cast<const void*>(data));
    return 0;
  }
  // Pacing is asked only after the frame has proved valid. A frame it turns down is dropped
  // without a log line, and the caller sees the same 0 as for an error.
  if (!mrl_stream_video_get_send_available(tx.get(), tick)) return 0;
  mrl_vidfrm_t frm{};
  frm.format = 0;
  frm.data = data;
  frm.size = size;
  frm.width = static_cast<uint32_t>(width);
  frm.height = static_cast<uint32_t>(height);
  frm.rotation = sonavi_video_rotation_to_mrl(rotation);
  frm.timestamp = tick;
  return mrl_stream_video_send(tx.get(), &frm) ? static_cast<int32_t>(size) : 0;
}

int32_t sonavi_comm_put_screen_sharing_data(sonavi_comm_t* comm, int64_t tick, int32_t width, int32_t height,
                                            int32_t rotation, const uint8_t* data) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_LOG(OSM_LOG_DBG, kTag, "%s() tick:%lld width:%d height:%d", __func__, static_cast<long long>(tick), width,
          height);
  StreamRef tx(comm, SONAVI_COMM_STRM_PRESN_TX);
  if (!tx.get()) return 0;
  const uint64_t size = sonavi_i420_frame_size(width, height);
  if (size == 0 || size > INT32_MAX || !data) {
    OSM_LOG_ASSERT("invalid screen frame. wxh=%dx%d data=%p", width, height, static_cast<const void*>(data));
    return 0;
  }
  if (!mrl_stream_presn_get_send_available(tx.get(), tick)) return 0;
  mrl_presn_frm_t frm{};
  frm.format = 0;
  frm.data = data;
  // The presentation record holds a 32-bit size; the INT32_MAX check above makes this narrowing
  // lossless.
  frm.size = static_cast<uint32_t>(size);
  frm.width = static_cast<uint32_t>(width);
  frm.height = static_cast<uint32_t>(height);
  frm.rotation = sonavi_video_rotation_to_mrl(rotation);
  frm.timestamp = tick;
  return mrl_stream_presn_send(tx.get(), &frm) ? static_cast<int32_t>(size) : 0;
}

namespace {

// The record handed to a frame handler from the fields that received video
// and screen-share frames share; the source's channel names stay null.
template <typename Frame>
sonavi_video_param_t frame_param(const Frame* frame, std::atomic<uint64_t>& first_ns,
                                 std::atomic<uint64_t>& ts_base) {
  sonavi_video_param_t p{};
  p.width = frame->width;
  p.height = frame->height;
  // The ids and the image are borrowed from the engine's frame, not copied, so they are good only
  // while that frame is.
  p.user_id = frame->src_userid;
  p.service_id = frame->src_svcid;
  p.rotation = sonavi_video_rotation_from_mrl(frame->rotation);
  p.image = static_cast<const uint8_t*>(frame->data);
  // Derived from the local clock when the frame is handled; the timestamp carried by the engine's
  // frame is not used.
  p.timestamp = frame_timestamp(first_ns, ts_base);
  p.clock_rate = SONAVI_COMM_FRAME_TIMESCALE;
  return p;
}

}  // namespace

void sonavi_comm_handler_rx_video_frame(sonavi_comm_t* comm, const mrl_recv_vidfrm_t* frame) {
  if (!comm || !frame) {
    OSM_LOG_ASSERT("invalid parameter. comm=%p frame=%p", static_cast<void*>(comm),
                   static_cast<const void*>(frame));
    return;
  }
  const frame_gate gate(comm->vfrm_gate);
  sonavi_video_rx_cb handler = comm->vfrm_handler;
  void* user = comm->vfrm_user;
  // Leaving before frame_param means that frames arriving without a handler do not start the time
  // base; the first frame actually delivered does.
  if (!handler) return;
  sonavi_video_param_t p = frame_param(frame, comm->vfrm_first_ns, comm->vfrm_ts_base);
  p.subgrp_name = frame->chan_name;
  p.tagged_subgrp_name = frame->tagged_chan_name;
  OSM_LOG(OSM_LOG_DBG, kTag, "calling user video receive handler. src=%s@%s/%s  wxh=%dx%d  rot=%s",
          or_null(p.user_id), or_null(p.service_id), or_null(p.subgrp_name), static_cast<int32_t>(p.width),
          static_cast<int32_t>(p.height), rotation_name(p.rotation));
  handler(user, &p);
}

void sonavi_comm_handler_rx_scrn_shr_frame(sonavi_comm_t* comm, const mrl_recv_presn_frm_t* frame) {
  if (!comm || !frame) {
    OSM_LOG_ASSERT("invalid parameter. comm=%p frame=%p", static_cast<void*>(comm),
                   static_cast<const void*>(frame));
    return;
  }
  // Screen frames have their own gate, handler and time base, so a slow video handler does not
  // hold them up, and their timestamps count from a different first frame than the video's.
  const frame_gate gate(comm->pfrm_gate);
  sonavi_video_rx_cb handler = comm->pfrm_handler;
  void* user = comm->pfrm_user;
  if (!handler) return;
  sonavi_video_param_t p = frame_param(frame, comm->pfrm_first_ns, comm->pfrm_ts_base);
  OSM_LOG(OSM_LOG_DBG, kTag, "calling user screen sharing receive handler. src=%s@%s  wxh=%dx%d  rot=%s",
          or_null(p.user_id), or_null(p.service_id), static_cast<int32_t>(p.width), static_cast<int32_t>(p.height),
          rotation_name(p.rotation));
  handler(user, &p);
}

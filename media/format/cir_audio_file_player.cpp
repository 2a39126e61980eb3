#include "media/format/cir_audio_file_player.h"

#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/format/cir_audio_file_player_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "VAFPLY";
const char kOwner[] = "afp";

const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

// An EVENT signal frame whose pack holds the event id.
cir_frame_t* make_event_frame(cir_frame_zone_t* zone, uint32_t event_id) {
  cir_frame_t* f = cir_frame_create_signal(zone, CIR_SIGNAL_TYPE_EVENT, "--", __LINE__);
  if (f) osm_ova_put<uint64_t>(f->desc.signal_pack, event_id);
  return f;
}

// The timer is let go by the last tick or by a stop, whichever comes first.
osm_tasktimer_t* take_timer(cir_audio_file_player_t* p) {
  return p->timer.exchange(nullptr, std::memory_order_seq_cst);
}

void on_player_read(void* arg) {
  auto* p = static_cast<cir_audio_file_player_t*>(arg);
  OSM_OBJ_HOLD(hold, p, kOwner);
  if (!hold) return;
  const uint32_t bytes = cir_audio_sample_type_get_size(p->sample_type);
  const uint32_t size = bytes * p->channels * p->samples_per_tick;
  cir_frame_t* f = cir_audio_frame_create(p->frame_zone, size, p->sample_rate, p->channels, p->samples_per_tick,
                                          p->sample_type, "--", __LINE__);
  if (!f) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create cir_frame for audio file player");
    return;
  }
  f->desc.ssrc = p->ssrc;
  f->desc.media_time = osm_time_get_mono_ns();
  const int32_t n = cir_fmt_wav_read(p->wav, f, p->samples_per_tick);
  if (n < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot read frame from the player(%s)", p->name);
    cir_frame_release(f, p, kOwner);
    return;
  }
  // The WAV read leaves the descriptor alone at the end of the data.
  f->desc.u.audio.format.sample_rate = p->sample_rate;
  f->desc.u.audio.format.samples_per_ch = p->samples_per_tick;
  f->desc.u.audio.format.channels = p->channels;
  f->desc.u.audio.format.sample_type = p->sample_type;
  f->desc.format |= CIR_FRAME_FMT_AUDIO;
  cir_iface_t* target = p->target;
  if (target) {
    const cir_origin_t origin{CIR_ORIGIN_NONE, p};
    cir_iface_on_media(target, &origin, f);
  }
  cir_frame_release(f, p, kOwner);
  if (static_cast<uint32_t>(n) >= size) return;

  ++p->curr_repeat;
  OSM_LOG(OSM_LOG_INFO, kTag, "audio fileplayer(%s) eof. curr_repeat=%d  repeat_cnt=%d", p->name, p->curr_repeat,
          p->repeat_count);
  uint32_t event;
  if (p->repeat_count < 1 || p->curr_repeat < p->repeat_count) {
    cir_fmt_wav_seek(p->wav, 0);
    event = CIR_EVENT_SOURCE_EOF;
  } else {
    if (p->on_end) p->on_end(p->on_end_data);
    osm_tasktimer_t* timer = take_timer(p);
    if (!timer) {
      // The first tick can come before start has stored the timer: start
      // sees this flag, or this tick sees the timer on its second look.
      p->ended_early.store(true, std::memory_order_seq_cst);
      timer = take_timer(p);
    }
    osm_tasktimer_cancel(timer);
    osm_tasktimer_release(timer);
    event = CIR_EVENT_SOURCE_END_OF_PLAYING;
  }
  if (!target) return;
  cir_frame_t* ev = make_event_frame(p->frame_zone, event);
  if (!ev) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    return;
  }
  const cir_origin_t origin{CIR_ORIGIN_NONE, p};
  cir_iface_on_media(target, &origin, ev);
  cir_frame_release(ev, p, kOwner);
}

// The timer's reference on the player goes with the timer.
void on_timer_final(void* arg) { osm_obj_release(arg, kOwner, "--", __LINE__); }

// The end of a stop, on the player's queue: nothing of a tick is half done.
void stop_on_queue(cir_task_ctx_t* ctx) {
  auto* p = static_cast<cir_audio_file_player_t*>(ctx->obj);
  if (p->task_queue) OSM_ASSERT_ON_QUEUE(p->task_queue);
  cir_iface_t* target = p->target;
  p->target = nullptr;
  osm_obj_release(target, kOwner, "--", __LINE__);
  p->repeat_count = 0;
  p->period_ms = 0;
  p->samples_per_tick = 0;
}

}  // namespace

cir_audio_file_player_t* cir_audio_file_player_create(const char* path, cir_frame_zone_t* zone) {
  if (!path) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  if (!zone || !osm_obj_retain(zone, kOwner, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "audio file player(%s) cannot be opened. frame_zone invalid", path);
    return nullptr;
  }
  cir_wav_t* wav = cir_fmt_wav_create(path, CIR_WAV_MODE_READ);
  if (!wav) {
    OSM_LOG(OSM_LOG_INFO, kTag, "audio file player(%s) open failed.", path);
    osm_obj_release(zone, kOwner, "--", __LINE__);
    return nullptr;
  }
  auto* p = static_cast<cir_audio_file_player_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_audio_file_player_t)));
  if (!p) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    cir_fmt_wav_release(wav);
    osm_obj_release(zone, kOwner, "--", __LINE__);
    return nullptr;
  }
  osm_snprintf(p->name, sizeof(p->name), "aud_fply.%s.%p", base_name(path), static_cast<void*>(p));
  osm_obj_init(p, p->name, cir_audio_file_player_obj_release, p);
  p->wav = wav;
  p->frame_zone = zone;
  const cir_audio_format_t* fmt = cir_fmt_wav_get_desc(wav);
  p->sample_rate = fmt->sample_rate;
  p->channels = fmt->channels;
  p->sample_type = fmt->sample_type;
  return p;
}

const cir_audio_format_t* cir_audio_file_player_get_format(cir_audio_file_player_t* player) {
  return player ? cir_fmt_wav_get_desc(player->wav) : nullptr;
}

void cir_audio_file_player_obj_release(void* arg) {
  auto* p = static_cast<cir_audio_file_player_t*>(arg);
  cir_fmt_wav_release(p->wav);
  osm_obj_release(p->target, kOwner, "--", __LINE__);
  if (p->task_queue) osm_taskqueue_release(p->task_queue);
  osm_obj_release(p->frame_zone, kOwner, "--", __LINE__);
  osm_mem_release(p);
}

bool cir_audio_file_player_read(cir_audio_file_player_t* player, cir_frame_t* frame, bool* eof) {
  if (eof) *eof = false;
  if (!player || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  const uint32_t samples = frame->desc.u.audio.format.samples_per_ch;
  const int32_t n = cir_fmt_wav_read(player->wav, frame, samples);
  if (n < 0) return false;
  const uint64_t want =
      static_cast<uint64_t>(samples) * cir_audio_sample_type_get_size(player->sample_type) * player->channels;
  if (eof) *eof = static_cast<uint64_t>(n) < want;
  return true;
}

bool cir_audio_file_player_retain(cir_audio_file_player_t* player) { return osm_obj_retain_default(player); }

void cir_audio_file_player_release(cir_audio_file_player_t* player) {
  if (player) osm_obj_release_default(player);
}

void cir_audio_file_player_seek(cir_audio_file_player_t* player, int64_t time_ns) {
  if (!player) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  const int64_t per_sec = static_cast<int64_t>(cir_audio_sample_type_get_size(player->sample_type)) *
                          player->channels * player->sample_rate;
  // Split so that long times do not overflow 64 bits.
  const int64_t offset = time_ns / 1000000000 * per_sec + time_ns % 1000000000 * per_sec / 1000000000;
  cir_fmt_wav_seek(player->wav, offset);
}

void cir_audio_file_player_set_ssrc(cir_audio_file_player_t* player, uint32_t ssrc) {
  if (!player) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  player->ssrc = ssrc;
  OSM_LOG(OSM_LOG_INFO, kTag, "audio file player[%s] is set ssrc[%d]", player->name, static_cast<int>(ssrc));
}

bool cir_audio_file_player_start_on_sched_with_target(cir_audio_file_player_t* player, int32_t period_ms,
                                                      cir_iface_t* target, osm_taskqueue_t* queue,
                                                      int32_t repeat_count, cir_audio_file_player_end_fn on_end,
                                                      void* on_end_data) {
  if (!player || !target || period_ms <= 0) {
    OSM_LOG_ASSERT("Invalid argument");
    return false;
  }
  if (player->timer.load(std::memory_order_acquire)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "audio file player[%s] is already running.", player->name);
    return false;
  }
  if (!osm_obj_retain(target, kOwner, "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid target");
    return false;
  }
  osm_taskqueue_t* q = nullptr;
  if (queue) {
    if (osm_taskqueue_retain(queue)) q = queue;
  } else {
    q = cir_taskqueue_create(nullptr, "afp-sched", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  }
  if (!q) {
    OSM_LOG(OSM_LOG_MIN, kTag, "audio file player[%s] has no task queue", player->name);
    osm_obj_release(target, kOwner, "--", __LINE__);
    return false;
  }
  osm_obj_release(player->target, kOwner, "--", __LINE__);
  player->target = target;
  if (player->task_queue) osm_taskqueue_release(player->task_queue);
  player->task_queue = q;
  player->period_ms = period_ms;
  player->samples_per_tick = static_cast<uint32_t>(static_cast<uint64_t>(period_ms) * player->sample_rate / 1000);
  player->on_end = on_end;
  player->on_end_data = on_end_data;
  player->repeat_count = repeat_count;
  player->curr_repeat = 0;
  player->ended_early.store(false, std::memory_order_seq_cst);
  osm_obj_retain(player, kOwner, "--", __LINE__);
  const int64_t interval = static_cast<int64_t>(period_ms) * 1000000;
  osm_tasktimer_t* timer = osm_tasktimer_run(q, on_player_read, interval, 0, -1, nullptr, on_timer_final, player);
  if (!timer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "audio file player[%s] cannot start its timer", player->name);
    osm_obj_release(player, kOwner, "--", __LINE__);
    return false;
  }
  player->timer.store(timer, std::memory_order_seq_cst);
  // A file without data may have ended in the first tick already.
  if (player->ended_early.exchange(false, std::memory_order_seq_cst)) {
    osm_tasktimer_t* t = take_timer(player);
    osm_tasktimer_cancel(t);
    osm_tasktimer_release(t);
  }
  return true;
}

void cir_audio_file_player_stop(cir_audio_file_player_t* player) {
  if (!player) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  osm_tasktimer_t* timer = take_timer(player);
  osm_tasktimer_cancel(timer);
  osm_tasktimer_release(timer);
  osm_taskqueue_t* q = player->task_queue;
  // The target goes on the queue, after any tick in progress there.
  if (!q || !cir_taskqueue_run(q, stop_on_queue, player, nullptr, nullptr, nullptr, player, nullptr, nullptr)) {
    cir_task_ctx_t ctx{};
    ctx.obj = player;
    stop_on_queue(&ctx);
  }
  player->task_queue = nullptr;
  if (q) osm_taskqueue_release(q);
}

/*
 * Shared helpers for a stream that fills a sample buffer and another thread that drains it. The
 * spin lock guards just the slot's pointer, while reference counts keep the buffer and the timed
 * stream alive across threads. On output, the enter step must return CIR_OK before the level step
 * runs, since that one uses the buffer unchecked.
 */
#include "media/streams/cir_stream_audio_rx_common.h"

#include "media/core/cir_mediaprobe.h"
#include "media/streams/cir_source.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"
#include "runtime/osm_spin.h"

// The retain happens under the lock, so a concurrent swap cannot drop the slot's reference between
// the read and the retain. The caller must release a non-null result.
cir_audio_sample_buff_t* cir_audio_rx_asb_take(int32_t* lock, cir_audio_sample_buff_t* const* slot) {
  osm_spin_guard g(lock);
  return *slot && cir_audio_sample_buff_retain(*slot) ? *slot : nullptr;
}

// Takes no reference of its own: the slot inherits the caller's. A null `asb` empties the slot.
void cir_audio_rx_asb_swap(int32_t* lock, cir_audio_sample_buff_t** slot, cir_audio_sample_buff_t* asb) {
  cir_audio_sample_buff_t* old;
  {
    osm_spin_guard g(lock);
    old = *slot;
    *slot = asb;
  }
  if (old) cir_audio_sample_buff_release(old);
}

void cir_audio_rx_asb_reset(cir_audio_sample_buff_t* asb) {
  if (asb)
    cir_audio_sample_buff_reset(asb, cir_audio_sample_buff_get_channel_count(asb),
                                cir_audio_sample_buff_get_sample_type(asb), cir_audio_sample_buff_get_sample_rate(asb));
}

namespace {
void play_timer_finalize(void* arg) { osm_obj_release(arg, "play_timer", "--", __LINE__); }
}  // namespace

void cir_audio_rx_play_timer_stop(osm_tasktimer_t** timer) {
  if (!*timer) return;
  osm_tasktimer_cancel(*timer);
  osm_tasktimer_release(*timer);
  *timer = nullptr;
}

void cir_audio_rx_play_timer_start(cir_stream_t* b, osm_tasktimer_t** timer, osm_taskqueue_fn cb, int64_t period_ns) {
  cir_audio_rx_play_timer_stop(timer);
  // Retained before the timer exists, because the callback may run at once; play_timer_finalize
  // gives this reference back.
  if (osm_obj_retain(b, "play_timer", "--", __LINE__)) {
    *timer = osm_tasktimer_run(b->taskq, cb, period_ns, period_ns, -1, nullptr, play_timer_finalize, b);
    if (!*timer) osm_obj_release(b, "play_timer", "--", __LINE__);
  }
}

cir_module_t* cir_audio_rx_made(cir_module_t* m) {
  if (m && m->status == CIR_MOD_STATUS_INITED) return m;
  cir_module_release(m);
  return nullptr;
}

int32_t cir_audio_rx_completed_enter(cir_stream_t* b, const cir_audio_sample_buff_t* asb, cir_frame_t* frame,
                                     const char* tag, const char* name) {
  // Tested before the buffer, so signal frames reach the probe even when no buffer is present.
  if (frame->desc.format == CIR_FRAME_FMT_SIGNAL) {
    cir_mediaprobe_t* probe = cir_source_get_mediaprobe(cir_unit_get_source(&b->unit));
    if (probe && cir_mediaprobe_has_targets(probe)) cir_mediaprobe_notify_targets(probe, frame);
    return CIR_OK_NO_OUTPUT;
  }
  if (!asb) {
    OSM_LOG(OSM_LOG_MIN, tag, "[%s] audio buffer is null", name);
    return CIR_ERROR_INVALID_STATUS;
  }
  return CIR_OK;
}

void cir_audio_rx_completed_level(cir_audio_sample_buff_t* asb, cir_frame_t* frame) {
  const cir_audio_format_t& f = frame->desc.u.audio.format;
  // Counts samples across channels: 960 per channel in stereo gives 1920.
  const double power =
      cir_audio_util_power_calc(cir_frame_get_payload(frame), f.samples_per_ch * f.channels, f.sample_type);
  cir_audio_sample_buff_set_last_audio_level(asb, cir_audio_util_power_to_db(power, f.sample_type));
}

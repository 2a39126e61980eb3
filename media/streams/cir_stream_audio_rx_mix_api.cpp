// The receive mixer stream's public channel functions: on the caller's
// thread they check the arguments and the stream's status, pack the
// arguments and post the channel task to the stream's queue.
//
// A source file of their own: the call engine's unit tests link a recording
// double of these five functions beside the stream library, and a program
// that makes the stream (its constructor) must not pull them in with it.
#include <cstdint>

#include "media/core/cir_task.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_rx_mix_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"

namespace {

const char* const kTag = kCirArmTag;
constexpr char kUser[] = "dflt-user";
constexpr uint32_t kFocusListMax = 32;  // a list of this many or more is refused

uint32_t status_of(const cir_stream_t* s) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(s->status)).load(std::memory_order_acquire);
}

struct Posted {
  int32_t result;
  cir_stream_t* b;
  osm_ova_t* pack;
};

// The common checks of a public function: a live stream that is STARTED or
// PAUSED; on success a pack named after the task, else the result.
Posted begin_public(cir_stream_t* b, const char* task) {
  if (!b) {
    OSM_LOG_ASSERT("Invalid Null");
    return {CIR_ERROR, nullptr, nullptr};
  }
  const uint32_t st = status_of(b);
  if (st != CIR_STREAM_STATUS_STARTED && st != CIR_STREAM_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid stream status %d", cir_unit_get_name(&b->unit), static_cast<int>(st));
    return {CIR_ERROR_INVALID_STATUS, nullptr, nullptr};
  }
  osm_ova_t* pack = osm_ova_create(b->ova_pool, 1, task);
  if (!pack) return {CIR_ERROR, nullptr, nullptr};
  return {CIR_QUEUED_TASK, b, pack};
}

int32_t post(const Posted& p, cir_task_handler_t handler) {
  const bool ok = cir_taskqueue_async(p.b->taskq, handler, p.b, p.pack, nullptr, p.b, nullptr, nullptr);
  osm_ova_release(p.pack);
  return ok ? CIR_QUEUED_TASK : CIR_ERROR;
}

void task_add_channel(cir_task_ctx_t* ctx) {
  _cir_stream_audio_rx_mix_add_channel(cir_arm_of(static_cast<cir_stream_t*>(ctx->obj)),
                                       osm_ova_next_as<uint32_t>(ctx->args));
}
void task_del_channel(cir_task_ctx_t* ctx) {
  _cir_stream_audio_rx_mix_del_channel(cir_arm_of(static_cast<cir_stream_t*>(ctx->obj)),
                                       osm_ova_next_as<uint32_t>(ctx->args));
}
void task_set_focus(cir_task_ctx_t* ctx) {
  const auto count = osm_ova_next_as<uint32_t>(ctx->args);
  const auto* ids = osm_ova_next_as<const uint32_t*>(ctx->args);
  _cir_stream_audio_rx_mix_set_focus_channel(cir_arm_of(static_cast<cir_stream_t*>(ctx->obj)), count, ids);
}
void task_set_mute(cir_task_ctx_t* ctx) {
  const auto id = osm_ova_next_as<uint32_t>(ctx->args);
  const auto mute = osm_ova_next_as<uint32_t>(ctx->args);
  _cir_stream_audio_rx_mix_set_mute_channel(cir_arm_of(static_cast<cir_stream_t*>(ctx->obj)), id,
                                            static_cast<uint8_t>(mute));
}
void task_set_source_vol(cir_task_ctx_t* ctx) {
  const auto ssrc = osm_ova_next_as<uint32_t>(ctx->args);
  const auto db = osm_ova_next_as<double>(ctx->args);
  const auto all = osm_ova_next_as<uint32_t>(ctx->args);
  const auto id = osm_ova_next_as<uint32_t>(ctx->args);
  _cir_stream_audio_rx_mix_set_source_volume(cir_arm_of(static_cast<cir_stream_t*>(ctx->obj)), ssrc,
                                             static_cast<float>(db), static_cast<uint8_t>(all), id);
}


// Add and delete: channel 0, the main channel, is refused with `zero_line`.
int32_t post_channel_id(cir_stream_t* b, uint32_t chan_id, const char* zero_line, const char* task,
                        cir_task_handler_t handler) {
  if (chan_id == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "%s", zero_line);
    return CIR_ERROR_INVALID_VALUE;
  }
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) return CIR_ERROR;
  Posted p = begin_public(b, task);
  if (p.result != CIR_QUEUED_TASK) return p.result;
  osm_ova_put<uint32_t>(p.pack, chan_id);
  return post(p, handler);
}

}  // namespace

// ---- public functions ------------------------------------------------------------------

int32_t cir_stream_audio_rx_mix_add_channel(cir_stream_t* b, uint32_t chan_id) {
  return post_channel_id(b, chan_id, "Failed to add channel. The channel id 0 is already used for main channel",
                         "add_channel", task_add_channel);
}

int32_t cir_stream_audio_rx_mix_del_channel(cir_stream_t* b, uint32_t chan_id) {
  return post_channel_id(b, chan_id, "Failed to delete channel. The channel id 0 is for main channel", "del_channel",
                         task_del_channel);
}

int32_t cir_stream_audio_rx_mix_set_focus_channel_list(cir_stream_t* b, uint32_t count, const uint32_t* ids) {
  if (count >= kFocusListMax) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set focus channel. Too many channels requested:%u.", count);
    return CIR_ERROR_INVALID_VALUE;
  }
  if (count != 0 && !ids) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set focus channel. focus_ch_list is null");
    return CIR_ERROR_INVALID_VALUE;
  }
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) return CIR_ERROR;
  Posted p = begin_public(b, "set_focus_ch");
  if (p.result != CIR_QUEUED_TASK) return p.result;
  osm_ova_put<uint32_t>(p.pack, count);
  if (count)
    osm_ova_put_bytes(p.pack, ids, static_cast<int32_t>(count * sizeof(uint32_t)));
  else
    osm_ova_put<const uint32_t*>(p.pack, nullptr);
  return post(p, task_set_focus);
}

int32_t cir_stream_audio_rx_mix_set_mute_channel(cir_stream_t* b, uint32_t chan_id, uint8_t mute) {
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) return CIR_ERROR;
  Posted p = begin_public(b, "set_channel_mute");
  if (p.result != CIR_QUEUED_TASK) return p.result;
  osm_ova_put<uint32_t>(p.pack, chan_id);
  osm_ova_put<uint32_t>(p.pack, mute);
  return post(p, task_set_mute);
}

int32_t cir_stream_audio_rx_mix_set_source_volume(cir_stream_t* b, uint32_t ssrc, float vol_db, uint8_t all_chans,
                                                  uint32_t chan_id) {
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) return CIR_ERROR;
  Posted p = begin_public(b, "set_source_vol");
  if (p.result != CIR_QUEUED_TASK) return p.result;
  osm_ova_put<uint32_t>(p.pack, ssrc);
  osm_ova_put<double>(p.pack, static_cast<double>(static_cast<float>(cir_arm_clamp_volume(vol_db))));
  osm_ova_put<uint32_t>(p.pack, all_chans);
  osm_ova_put<uint32_t>(p.pack, chan_id);
  return post(p, task_set_source_vol);
}


// The interactive gain control. The start is posted to the engine callback
// queue, where it runs, waits for the audio send stream or is refused; the
// engine's completion and recommendations come back there. The running
// record ("iagc-callback-ctx") holds the comm and the application's two
// handler pairs; it is replaced under the record's lock so that a level
// report on the application's thread takes it with a reference.
#include "sdk/core/sonavi_comm_iagc.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mutex.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_send_ctrl.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"

struct sonavi_comm_iagc_ctx {
  osm_obj_t obj;        // label "iagc-callback-ctx"
  sonavi_comm_t* comm;  // retained
  sonavi_result_cb result_handler;
  void* result_user;
  sonavi_iagc_level_cb lv_handler;
  void* lv_user;
  uint8_t answered;  // the engine's start completion came
};

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "iagc";

void ctx_destroy(void* arg) {
  auto* ctx = static_cast<sonavi_comm_iagc_ctx_t*>(arg);
  osm_obj_release(ctx->comm, kOwner, __FILE__, __LINE__);
  osm_mem_release(ctx);
}

sonavi_comm_iagc_ctx_t* ctx_create(sonavi_comm_t* comm, void* result_user, sonavi_result_cb result_handler,
                                   void* lv_user, sonavi_iagc_level_cb lv_handler) {
  if (!osm_obj_retain(comm, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create iagc callback ctx");
    return nullptr;
  }
  auto* ctx = static_cast<sonavi_comm_iagc_ctx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(sonavi_comm_iagc_ctx_t)));
  if (!ctx) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create iagc callback ctx");
    osm_obj_release(comm, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  osm_obj_init(ctx, "iagc-callback-ctx", ctx_destroy, ctx);
  ctx->comm = comm;
  ctx->result_handler = result_handler;
  ctx->result_user = result_user;
  ctx->lv_handler = lv_handler;
  ctx->lv_user = lv_user;
  return ctx;
}

// Replaces the running record, taking over the caller's reference to the
// new one; the old one's reference goes after the lock is dropped.
void set_iagc(sonavi_comm_t* comm, sonavi_comm_iagc_ctx_t* ctx) {
  osm_mutex_lock(comm->lock);
  sonavi_comm_iagc_ctx_t* old = comm->iagc;
  comm->iagc = ctx;
  osm_mutex_unlock(comm->lock);
  if (old) osm_obj_release(old, kOwner, __FILE__, __LINE__);
}

sonavi_comm_iagc_ctx_t* retain_iagc(sonavi_comm_t* comm) {
  osm_mutex_lock(comm->lock);
  sonavi_comm_iagc_ctx_t* ctx = comm->iagc;
  if (ctx && !osm_obj_retain(ctx, kOwner, __FILE__, __LINE__)) ctx = nullptr;
  osm_mutex_unlock(comm->lock);
  return ctx;
}

struct start_args {
  sonavi_comm_t* comm;
  float mic_level;
  float spk_level;
  void* lv_user;
  sonavi_iagc_level_cb lv_handler;
  void* result_user;
  sonavi_result_cb result_handler;
};

void start_now(const start_args& a, mrl_stream_t* tx) {
  sonavi_comm_t* comm = a.comm;
  sonavi_comm_iagc_ctx_t* ctx = ctx_create(comm, a.result_user, a.result_handler, a.lv_user, a.lv_handler);
  if (!ctx) {
    OSM_LOG(OSM_LOG_INFO, kTag, "failed to create iagc ctx");
    sonavi_comm_fire_result_async(comm, 0, "create-iagc-ctx-failed", a.result_user, a.result_handler);
    return;
  }
  set_iagc(comm, ctx);
  // The completion's reference: the engine answers an accepted start once.
  osm_obj_retain(comm, kOwner, __FILE__, __LINE__);
  if (!mrl_stream_audio_iagc_start(tx, a.mic_level, a.spk_level, _cb_iagc_recommend_lv, _cb_iagc_start_completion,
                                   comm)) {
    osm_obj_release(comm, kOwner, __FILE__, __LINE__);
    set_iagc(comm, nullptr);
    OSM_LOG(OSM_LOG_INFO, kTag, "iagc start failed");
    sonavi_comm_fire_result_async(comm, 0, "iagc-start", a.result_user, a.result_handler);
  }
}

void _proc_iagc_start(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  start_args a{};
  a.comm = osm_ova_next_as<sonavi_comm_t*>(pack);
  a.mic_level = osm_ova_next_as<float>(pack);
  a.spk_level = osm_ova_next_as<float>(pack);
  a.lv_user = osm_ova_next_as<void*>(pack);
  a.lv_handler = osm_ova_next_as<sonavi_iagc_level_cb>(pack);
  a.result_user = osm_ova_next_as<void*>(pack);
  a.result_handler = osm_ova_next_as<sonavi_result_cb>(pack);
  sonavi_comm_t* comm = a.comm;
  mrl_stream_t* tx = comm->mstrm[SONAVI_COMM_STRM_AUD_TX];  // this queue alone changes it
  if (tx && !comm->iagc) {
    start_now(a, tx);
  } else if (tx) {
    OSM_LOG(OSM_LOG_INFO, kTag, "not valid state. mstrm_aud_tx=%p iagc=%p", static_cast<void*>(tx),
            static_cast<void*>(comm->iagc));
    sonavi_comm_fire_result_async(comm, 0, "iagc-start-not-valid-state", a.result_user, a.result_handler);
  } else {
    if (_sonavi_comm_iagc_is_pending(comm)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "iagc start is already pended. clearing previous control");
      _sonavi_comm_iagc_fail_pending(comm, "duplicated iagc-start");
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "pending iagc start");
    comm->iagc_pend_mic_lv = a.mic_level;
    comm->iagc_pend_spk_lv = a.spk_level;
    comm->iagc_pend_lv_handler = a.lv_handler;
    comm->iagc_pend_lv_user = a.lv_user;
    comm->iagc_pend_result_handler = a.result_handler;
    comm->iagc_pend_result_user = a.result_user;
  }
  osm_ova_release(pack);
}

}  // namespace

void _cb_iagc_recommend_lv(mrl_stream_t*, int32_t hw_type, float level, void* user) {
  auto* comm = static_cast<sonavi_comm_t*>(user);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() hw-type:%s  recommended-lv:%f", __func__, mrl_audio_hw_type_str(hw_type),
          static_cast<double>(level));
  if (comm->disconnected) return;
  sonavi_comm_iagc_ctx_t* ctx = comm->iagc;  // changed on this queue only
  if (!ctx || !ctx->lv_handler) return;
  ctx->lv_handler(ctx->lv_user, static_cast<sonavi_audio_hw_type_e>(sonavi_audio_hw_type_from_mrl_type(hw_type)),
                  level);
}

void _cb_iagc_start_completion(uint8_t failed, void* user) {
  auto* comm = static_cast<sonavi_comm_t*>(user);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() result=%s", __func__, mrl_result_str(failed ? MRL_RESULT_NOK : MRL_RESULT_OK));
  sonavi_comm_iagc_ctx_t* ctx = comm->iagc;
  if (ctx && !ctx->answered) {
    ctx->answered = 1;
    if (ctx->result_handler) ctx->result_handler(ctx->result_user, failed ? 0 : 1);
    // A failed start leaves room for a new one; a successful one runs on.
    if (failed) set_iagc(comm, nullptr);
  }
  osm_obj_release(comm, kOwner, __FILE__, __LINE__);
}

uint8_t sonavi_comm_iagc_start(sonavi_comm_t* comm, float mic_level, float spk_level, void* lv_user,
                               sonavi_iagc_level_cb lv_handler, void* result_user, sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() curr-mic-lv=%f curr-spk-lv=%f  lv-handler=%p  lv-handler-user=%p", __func__,
          static_cast<double>(mic_level), static_cast<double>(spk_level), reinterpret_cast<void*>(lv_handler),
          lv_user);
  osm_workqueue_t* cbq = mrl_man_get_cbq();
  osm_ova_t* pack = cbq ? osm_ova_create(sonavi_env_get_ova_pool(), 1, "iagc-start") : nullptr;
  if (!pack) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot post iagc start");
    return 0;
  }
  osm_ova_put_obj(pack, comm);
  osm_ova_put(pack, mic_level);
  osm_ova_put(pack, spk_level);
  osm_ova_put(pack, lv_user);
  osm_ova_put(pack, lv_handler);
  osm_ova_put(pack, result_user);
  osm_ova_put(pack, result_handler);
  osm_workqueue_async(cbq, _proc_iagc_start, pack);
  return 1;
}

uint8_t sonavi_comm_iagc_inform_hw_level(sonavi_comm_t* comm, int32_t hw_type, float level, void* result_user,
                                         sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() hw_type=%d  lv=%f", __func__, hw_type, static_cast<double>(level));
  sonavi_comm_iagc_ctx_t* iagc = retain_iagc(comm);
  if (!iagc) {
    OSM_TRACF_END_FMT("(not valid state)");
    return 0;
  }
  uint8_t ok = 0;
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create_with_desc("iagc-inform-hw-lv", comm, result_handler,
                                                                result_user);
  if (!ctx) {
    OSM_TRACF_END_FMT("(failed to create result ctx)");
  } else {
    sonavi_comm_stream_ref tx(comm, SONAVI_COMM_STRM_AUD_TX);
    if (tx.get() && mrl_stream_audio_iagc_inform_hw_level(tx.get(), static_cast<uint32_t>(sonavi_hw_type_to_mrl_type(
                                                                        hw_type)),
                                                          level, _cb_vqe_completion, ctx)) {
      ok = 1;
      OSM_TRACF_END();
    } else {
      sonavi_result_ctx_release(ctx);
      OSM_TRACF_END_FMT("(inform hw lv failed)");
    }
  }
  osm_obj_release(iagc, kOwner, __FILE__, __LINE__);
  return ok;
}

void _sonavi_comm_iagc_replay_pending(sonavi_comm_t* comm) {
  const start_args a{comm,
                     comm->iagc_pend_mic_lv,
                     comm->iagc_pend_spk_lv,
                     comm->iagc_pend_lv_user,
                     comm->iagc_pend_lv_handler,
                     comm->iagc_pend_result_user,
                     comm->iagc_pend_result_handler};
  _sonavi_comm_iagc_clear_pending(comm);
  if (!sonavi_comm_iagc_start(comm, a.mic_level, a.spk_level, a.lv_user, a.lv_handler, a.result_user,
                              a.result_handler)) {
    sonavi_comm_fire_result_async(comm, 0, "iagc-start", a.result_user, a.result_handler);
  }
}

void _sonavi_comm_iagc_clear(sonavi_comm_t* comm) {
  sonavi_comm_iagc_ctx_t* ctx = comm->iagc;
  // A start whose completion has not come yet would otherwise never be
  // answered: its completion finds no record.
  if (ctx && !ctx->answered) {
    ctx->answered = 1;
    sonavi_comm_fire_result_async(comm, 0, "iagc-start", ctx->result_user, ctx->result_handler);
  }
  set_iagc(comm, nullptr);
}

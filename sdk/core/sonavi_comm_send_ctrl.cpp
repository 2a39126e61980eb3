// Controls of the local media. The entries pack a media-control request on
// the caller's thread; its processing step runs on the engine callback
// queue once its stream runs, asks the engine stream, and (for mute and the
// video pause) shares the new state with the peers. Completions run on the
// engine callback queue; the muted flags follow successful completions only.
#include "sdk/core/sonavi_comm_send_ctrl.h"

#include <new>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/mediaset/mrl_feat_share_status.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_helper.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_mctrl_int.h"

namespace {

constexpr const char* kTag = "Sonavi";

const char* on_off(uint8_t v) { return v ? "on" : "off"; }
const char* yes_no(uint8_t v) { return v ? "TRUE" : "FALSE"; }
const char* or_null(const char* s) { return s ? s : "(null)"; }

// The record's stream on the engine callback queue, which alone changes it.
mrl_stream_t* own_stream(sonavi_comm_t* comm, int32_t which) { return comm->mstrm[which]; }

// Gives null when the pack cannot be created. The entries guard just their puts against that and
// pass the null on to submit(), which logs it and returns 0.
osm_ova_t* new_pack(const char* label) { return osm_ova_create(sonavi_env_get_ova_pool(), 1, label); }

// Creates the request and runs it with its pended map; 1 when it was posted.
uint8_t submit(sonavi_comm_t* comm, const char* name, osm_ova_t* args, sonavi_mctrl_run_fn run,
               sonavi_mctrl_is_ready_fn ready, osm_hashmap_t* pended, void* result_user, sonavi_result_cb result_handler,
               uint8_t share, void* share_result_user, sonavi_result_cb share_result_handler,
               const char* create_failed) {
  // A null pack means that the entry could not create its arguments. Catching it here, once for
  // the entries that come through submit(), keeps the processing steps from reading a missing
  // flag.
  if (!args) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s", create_failed);
    return 0;
  }
  sonavi_mctrl_t* m = sonavi_mctrl_create(name, comm, comm, args, run, ready, result_user, result_handler, share,
                                          share_result_user, share_result_handler);
  // The entry handed its pack reference over, so it is dropped here whether or not the request was
  // created. From here on args must not be touched, as the request reads them through m->args.
  osm_ova_release(args);
  if (!m) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s", create_failed);
    return 0;
  }
  // `pended` has to match `ready`: mute and noise suppression pair sonavi_comm_is_atx_ready with
  // pended_atctrl, playout silence sonavi_comm_is_arx_ready with pended_arctrl, video pause and
  // resume sonavi_comm_is_vtx_ready with pended_vctrl. A mismatched pair would leave a request
  // waiting in the map of another stream.
  const bool ok = sonavi_mctrl_run(m, pended);
  // Drops the creator's reference on both outcomes. The 1 returned below means that the request
  // was taken, not that the media changed; that is told later through the result pair.
  sonavi_mctrl_release(m);
  return ok ? 1 : 0;
}

// The reply pack of a stream request: the comm (retained), a value, the
// request's result pair.
osm_ova_t* reply_pack(const char* label, sonavi_comm_t* comm, uint8_t value, const sonavi_mctrl_t* m) {
  osm_ova_t* pack = new_pack(label);
  if (!pack) return nullptr;
  // The comm goes in as an object, so the pack keeps it alive until the completion has run,
  // however late the engine calls back.
  osm_ova_put_obj(pack, comm);
  // The order and the types of these puts are a contract with read_reply(): comm, uint8_t value,
  // handler, user. A change on one side needs the same change on the other.
  osm_ova_put(pack, value);
  osm_ova_put(pack, m->result_handler);
  osm_ova_put(pack, m->result_user);
  return pack;
}

// Holds the entries of a reply_pack() in the order they were put. The comm pointer is borrowed
// from the pack, so it may be used until the pack is released and no longer.
struct Reply {
  sonavi_comm_t* comm;
  uint8_t value;
  sonavi_result_cb handler;
  void* user;
};

// Each read moves the pack on to its next entry, so a reply pack can be read this way once, and
// from its start.
Reply read_reply(osm_ova_t* pack) {
  Reply r{};
  r.comm = osm_ova_next_as<sonavi_comm_t*>(pack);
  r.value = osm_ova_next_as<uint8_t>(pack);
  r.handler = osm_ova_next_as<sonavi_result_cb>(pack);
  r.user = osm_ova_next_as<void*>(pack);
  return r;
}

// The engine reports `failed`, while the application's handler expects success, so the flag is
// turned round: failed 0 gives handler(user, 1). The value that was asked for travels in the pack,
// because the request itself may be gone by now.
void _cb_mrl_stream_audio_send_mute_completion(uint8_t failed, void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const Reply r = read_reply(pack);
  if (!failed) {
    // The flag is atomic because other threads may read it; relaxed order is enough as no other
    // data is published through it. On failure it keeps its former value, which is still what the
    // stream does.
    r.comm->aud_tx_muted.store(r.value, std::memory_order_relaxed);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "mute audio send failed");
  }
  if (r.handler) r.handler(r.user, failed ? 0 : 1);
  // Released last, since the pack is what holds the comm used above.
  osm_ova_release(pack);
}

// The receive twin of the send completion: same pack layout and same turned flag, but it records
// the playout silence in aud_rx_muted.
void _cb_mrl_stream_audio_recv_mute_completion(uint8_t failed, void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const Reply r = read_reply(pack);
  if (!failed) {
    r.comm->aud_rx_muted.store(r.value, std::memory_order_relaxed);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "mute audio recv failed");
  }
  if (r.handler) r.handler(r.user, failed ? 0 : 1);
  osm_ova_release(pack);
}

// Completion for pause and resume alike. It gets a result code instead of a failed flag, and its
// pack has no value entry, so read_reply() would misread it.
void _cb_video_send_ctrl_completion(int32_t result, void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  // The comm is not needed here, but it is the first entry and has to be read past for the next
  // two reads to hit the handler and the user.
  osm_ova_next_as<sonavi_comm_t*>(pack);
  auto handler = osm_ova_next_as<sonavi_result_cb>(pack);
  void* user = osm_ova_next_as<void*>(pack);
  if (handler) handler(user, result == MRL_RESULT_OK ? 1 : 0);
  osm_ova_release(pack);
}

// The video media change in flight with a result handler.
struct media_change_ctx {
  sonavi_comm_t* comm;  // retained
  // Set in each context, because sonavi_comm_video_change() creates one only when a handler was
  // given.
  sonavi_result_cb handler;
  void* user;
  // What comm->media_type becomes if the engine confirms the change: SONAVI_COMM_MEDIA_AUDIOVIDEO
  // when enabling video, SONAVI_COMM_MEDIA_AUDIO when disabling it.
  int32_t new_media_type;
};

// Ends what sonavi_comm_video_change() began: it takes over the context and the comm reference
// held under "video-change" and gives both back, on success and on failure.
void _cb_media_ctrl_result(mrl_call_t*, int32_t result, void* arg) {
  auto* ctx = static_cast<media_change_ctx*>(arg);
  sonavi_comm_t* comm = ctx->comm;
  if (result == MRL_RESULT_OK) {
    OSM_LOG(OSM_LOG_INFO, kTag, "comm succeeded to update media type %d -> %d", comm->media_type,
            ctx->new_media_type);
    // Stored before the handler is called, so a handler that looks at the record already finds the
    // new type. The log line above comes first because it prints the old one.
    comm->media_type = ctx->new_media_type;
  }
  if (ctx->handler) ctx->handler(ctx->user, result == MRL_RESULT_OK ? 1 : 0);
  osm_obj_release(comm, "video-change", __FILE__, __LINE__);
  osm_mem_release(ctx);
}

// Shares a new mic or camera state; the share pair hears the outcome.
// `publish` asks the feature share with the completion and a result
// context; it is not called without a share.
template <typename Publish>
void share_state(sonavi_comm_t* comm, const sonavi_mctrl_t* m, mrl_feat_share_t* fs, const char* missing,
                 const char* not_sharing, Publish publish) {
  // Two cases end here. Without a wish to share, nobody is told; with share set but no feature
  // share, the share pair hears 0 with the `missing` text. The media request itself has already
  // been accepted by the engine and is not affected.
  if (!m->share || !fs) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s", not_sharing);
    if (m->share && m->share_result_handler)
      sonavi_comm_fire_result_async(comm, 0, missing, m->share_result_user, m->share_result_handler);
    return;
  }
  // The context carries the share pair to the feature share's completion. It is separate from the
  // request's own result pair, so the application can hear that the mute worked while sharing it
  // failed.
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create(comm, m->share_result_handler, m->share_result_user);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create result context");
    return;
  }
  if (!publish(ctx)) {
    // A false from `publish` means that its completion will not run, so the context is given up
    // here and the share pair is answered directly, with the request's name as description. After
    // a true the context belongs to the completion and must not be touched.
    sonavi_result_ctx_release(ctx);
    sonavi_comm_fire_result_async(comm, 0, m->name, m->share_result_user, m->share_result_handler);
  }
}

}  // namespace

// Adapts the audio stream's failed flag to the result codes that a result context expects: 0
// becomes MRL_RESULT_OK, anything else MRL_RESULT_NOK. The pair stored in the context is answered
// through it.
void _cb_vqe_completion(uint8_t failed, void* arg) {
  auto* ctx = static_cast<sonavi_result_ctx_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() %s  result=%s", __func__, or_null(sonavi_result_ctx_get_desc(ctx)),
          failed ? "NOK" : "OK");
  sonavi_result_ctx_complete(ctx, failed ? MRL_RESULT_NOK : MRL_RESULT_OK);
}

// Asks the engine first and shares second, so peers are not told of a mute that the engine refused
// outright. Muting with sharing on runs like this: the pack carries 1, the engine accepts, the
// peers are told, and the completion later stores 1 in aud_tx_muted. Sharing does not wait for
// that completion.
void _proc_mute_audio_send(sonavi_mctrl_t* m) {
  sonavi_comm_t* comm = m->comm;
  const uint8_t mute = osm_ova_next_as<uint8_t>(m->args);
  osm_ova_t* pack = reply_pack(m->name, comm, mute, m);
  // The null test comes first so that the engine is not asked without a pack. Once the engine
  // accepts, the pack belongs to the completion; on refusal the completion does not run, so it is
  // released here and the request is answered with 0.
  if (!pack ||
      !mrl_stream_audio_set_mute(own_stream(comm, SONAVI_COMM_STRM_AUD_TX), mute,
                                 _cb_mrl_stream_audio_send_mute_completion, pack)) {
    osm_ova_release(pack);
    sonavi_mctrl_fire_result(m, 0);
    return;
  }
  share_state(comm, m, comm->fs_mic, "fs-mic is null", "not sharing mic mute status", [&](sonavi_result_ctx_t* ctx) {
    if (mrl_feat_share_mic_set_status(comm->fs_mic, mute, _cb_mic_fs_result, ctx)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "mic status sharing succeed");
      return true;
    }
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot share mic mute status");
    return false;
  });
}

// Serves both pause and resume; the first argument decides. A pause packed as {1, 5} gives the
// control {PAUSE, 5} and shares the text for reason 5. A resume packed as {0} gives {RESUME, 2}
// and shares no reason text.
void _proc_pause_resume_video_send(sonavi_mctrl_t* m) {
  sonavi_comm_t* comm = m->comm;
  const uint8_t pause = osm_ova_next_as<uint8_t>(m->args);
  // The reason is read for a pause alone, because sonavi_comm_resume_video_send() packs none;
  // reading it anyway would run past the end of the arguments.
  const int32_t reason = pause ? osm_ova_next_as<int32_t>(m->args) : SONAVI_VIDEO_PAUSE_REASON_UNDEFINED;
  const mrl_stream_ctrl_param_t param{pause ? MRL_STREAM_CTRL_PAUSE : MRL_STREAM_CTRL_RESUME,
                                      static_cast<uint32_t>(reason)};
  // Built by hand instead of with reply_pack(), since there is no value to record on completion.
  // The three puts must stay in step with the reads in _cb_video_send_ctrl_completion().
  osm_ova_t* pack = new_pack("pr-vid-send");
  if (pack) {
    osm_ova_put_obj(pack, comm);
    osm_ova_put(pack, m->result_handler);
    osm_ova_put(pack, m->result_user);
  }
  if (!pack ||
      !mrl_stream_ctrl(own_stream(comm, SONAVI_COMM_STRM_VID_TX), &param, _cb_video_send_ctrl_completion, pack)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed to set video pause");
    sonavi_mctrl_fire_result(m, 0);
    osm_ova_release(pack);
    return;
  }
  const char* word = pause ? "pause" : "resume";
  OSM_LOG(OSM_LOG_INFO, kTag, "%s video send (reason=%d)", pause ? "Pause" : "Resume", reason);
  share_state(comm, m, comm->fs_cam, "fs-cam is null", "not sharing camera pause status",
              [&](sonavi_result_ctx_t* ctx) {
                // The text is null for a resume, so a peer gets a reason with a pause and none
                // with a resume.
                const char* why = pause ? sonavi_video_pause_reason_str(reason) : nullptr;
                if (mrl_feat_share_camera_set_status(comm->fs_cam, pause, why, _cb_cam_fs_result, ctx)) {
                  OSM_LOG(OSM_LOG_INFO, kTag, "camera %s status sharing succeed", word);
                  return true;
                }
                OSM_LOG(OSM_LOG_MAJ, kTag, "cannot share camera %s status", word);
                return false;
              });
}

// Uses a result context where the mute steps use a reply pack: no flag on the record follows noise
// suppression, so the result pair is all that the completion needs.
void _proc_set_send_ns(sonavi_mctrl_t* m) {
  sonavi_comm_t* comm = m->comm;
  const uint8_t enable = osm_ova_next_as<uint8_t>(m->args);
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create_with_desc("set-ns", comm, m->result_handler, m->result_user);
  if (!ctx) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to create result context, failed to set ns");
    sonavi_mctrl_fire_result(m, 0);
    return;
  }
  if (!mrl_stream_audio_set_ns(own_stream(comm, SONAVI_COMM_STRM_AUD_TX), enable, _cb_vqe_completion, ctx)) {
    // The engine refused, so _cb_vqe_completion() will not run. The context is released without
    // being completed, and the pair is answered by the next call instead, which keeps it to one
    // answer.
    sonavi_result_ctx_release(ctx);
    sonavi_comm_fire_result_async(comm, 0, "sec-ns-failed", m->result_user, m->result_handler);
  }
}

// Silences the single audio receive stream of the record, and so all peers at once. It is a local
// matter: the entry submits it with share 0, and nothing is told to the peers.
void _proc_silence_all_peers_audio_playout(sonavi_mctrl_t* m) {
  sonavi_comm_t* comm = m->comm;
  const uint8_t silence = osm_ova_next_as<uint8_t>(m->args);
  osm_ova_t* pack = reply_pack("mute-audio-recv", comm, silence, m);
  if (!pack ||
      !mrl_stream_audio_set_mute(own_stream(comm, SONAVI_COMM_STRM_AUD_RX), silence,
                                 _cb_mrl_stream_audio_recv_mute_completion, pack)) {
    osm_ova_release(pack);
    sonavi_mctrl_fire_result(m, 0);
  }
}

// A return of 1 says that the request was accepted. The mute may still wait for the audio send
// stream, and its outcome reaches result_handler, while share_result_handler hears of the sharing
// separately.
uint8_t sonavi_comm_mute_audio_send(sonavi_comm_t* comm, uint8_t mute, uint8_t share_mute, void* result_user,
                                    sonavi_result_cb result_handler, void* share_result_user,
                                    sonavi_result_cb share_result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "%s() mute(%s) share_mute(%s) result_user(%p) result_handler(%p) share_result_user(%p) "
          "share_result_handler(%p)",
          __func__, yes_no(mute), yes_no(share_mute), result_user, reinterpret_cast<void*>(result_handler),
          share_result_user, reinterpret_cast<void*>(share_result_handler));
  osm_ova_t* args = new_pack("mute-audio-send-args");
  // Put as uint8_t because _proc_mute_audio_send() reads it back as one. A null pack is skipped
  // here and reported by submit().
  if (args) osm_ova_put(args, mute);
  const uint8_t ok = submit(comm, "mute-audio-send", args, _proc_mute_audio_send, sonavi_comm_is_atx_ready,
                            comm->pended_atctrl, result_user, result_handler, share_mute, share_result_user,
                            share_result_handler, "mctrl create failed");
  // This runs on the caller's thread, where the stream may change meanwhile, so a scoped reference
  // is taken for the log instead of using own_stream().
  sonavi_comm_stream_ref tx(comm, SONAVI_COMM_STRM_AUD_TX);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s  mute(%s) audio (%d/%p)", ok ? "Completed to request " : "Failed to ", on_off(mute),
          comm->disconnected, static_cast<void*>(tx.get()));
  return ok;
}

uint8_t sonavi_comm_pause_video_send(sonavi_comm_t* comm, int32_t reason, uint8_t share_pause, void* result_user,
                                     sonavi_result_cb result_handler, void* share_result_user,
                                     sonavi_result_cb share_result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "%s() reason(%s) share_pause(%s) result_user(%p) result_handler(%p) share_result_user(%p) "
          "share_result_handler(%p)",
          __func__, sonavi_video_pause_reason_str(reason), yes_no(share_pause), result_user,
          reinterpret_cast<void*>(result_handler), share_result_user, reinterpret_cast<void*>(share_result_handler));
  osm_ova_t* args = new_pack("pause-video-send-args");
  if (args) {
    // The type is spelled out because a bare 1 would be put as an int, while the processing step
    // reads a uint8_t. The flag goes first, as it tells that step whether a reason follows.
    osm_ova_put<uint8_t>(args, 1);
    osm_ova_put(args, reason);
  }
  return submit(comm, "pause-resume-video-send", args, _proc_pause_resume_video_send, sonavi_comm_is_vtx_ready,
                comm->pended_vctrl, result_user, result_handler, share_pause, share_result_user, share_result_handler,
                "mctrl create failed");
}

// Submits under the same name, processing step and pended map as the pause; the flag 0 in the
// arguments is what makes it a resume.
uint8_t sonavi_comm_resume_video_send(sonavi_comm_t* comm, uint8_t share_resume, void* result_user,
                                      sonavi_result_cb result_handler, void* share_result_user,
                                      sonavi_result_cb share_result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "%s() share_resume(%s) result_user(%p) result_handler(%p) share_result_user(%p) share_result_handler(%p)",
          __func__, yes_no(share_resume), result_user, reinterpret_cast<void*>(result_handler), share_result_user,
          reinterpret_cast<void*>(share_result_handler));
  osm_ova_t* args = new_pack("resume-video-send-args");
  if (args) osm_ova_put<uint8_t>(args, 0);
  return submit(comm, "pause-resume-video-send", args, _proc_pause_resume_video_send, sonavi_comm_is_vtx_ready,
                comm->pended_vctrl, result_user, result_handler, share_resume, share_result_user,
                share_result_handler, "mctrl create failed");
}

// Waits in the same map as the send mute, since both need the running audio send stream. There is
// nothing to share, hence the 0 and the null share pair.
uint8_t sonavi_comm_set_send_ns(sonavi_comm_t* comm, uint8_t enable, void* result_user,
                                sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() enable(%s) result_user(%p) result_handler(%p)", __func__, yes_no(enable),
          result_user, reinterpret_cast<void*>(result_handler));
  osm_ova_t* args = new_pack("set-ns");
  if (args) osm_ova_put(args, enable);
  return submit(comm, "set-ns", args, _proc_set_send_ns, sonavi_comm_is_atx_ready, comm->pended_atctrl, result_user,
                result_handler, 0, nullptr, nullptr, "cannot set ns, mctrl create failed");
}

// Depends on the audio receive stream, not the send stream, so it can be carried out while the own
// microphone stream is not running.
uint8_t sonavi_comm_silence_all_peers_audio_playout(sonavi_comm_t* comm, uint8_t silence, void* result_user,
                                                    sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() silence(%s) result_user(%p) result_handler(%p)", __func__, yes_no(silence),
          result_user, reinterpret_cast<void*>(result_handler));
  osm_ova_t* args = new_pack("mute-audio-recv-args");
  if (args) osm_ova_put(args, silence);
  const uint8_t ok =
      submit(comm, "mute-audio-recv", args, _proc_silence_all_peers_audio_playout, sonavi_comm_is_arx_ready,
             comm->pended_arctrl, result_user, result_handler, 0, nullptr, nullptr, "mctrl create failed");
  OSM_TRACF_END_FMT("(ret(%s))", ok ? "success" : "failed");
  return ok;
}

// Unlike the controls above, this one makes no request object and takes no result pair. A return
// of 1 means either that the engine accepted the pause or that the reason was stored for later.
uint8_t sonavi_comm_pause_audio_send(sonavi_comm_t* comm, int32_t reason) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  mrl_stream_t* tx = own_stream(comm, SONAVI_COMM_STRM_AUD_TX);
  if (comm->disconnected || !tx) {
    // With no stream to control, the reason is remembered on the record. A second pause overwrites
    // the first, so the latest reason counts.
    comm->pended_aud_pause_reason = reason;
    return 1;
  }
  // Passed without a completion below, so the return value reports whether the engine took the
  // control, and a later failure is not reported through this function.
  const mrl_stream_ctrl_param_t param{MRL_STREAM_CTRL_PAUSE, static_cast<uint32_t>(reason)};
  if (!mrl_stream_ctrl(tx, &param, nullptr, nullptr)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed to set audio pause");
    return 0;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Pause audio send (reason=%d)", reason);
  return 1;
}

uint8_t sonavi_comm_resume_audio_send(sonavi_comm_t* comm) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  mrl_stream_t* tx = own_stream(comm, SONAVI_COMM_STRM_AUD_TX);
  if (comm->disconnected || !tx) {
    // Withdraws a pause that still waits for the stream. For example, pausing with reason 3 and
    // resuming before the stream exists takes the field from 3 back to 0.
    comm->pended_aud_pause_reason = 0;
    return 1;
  }
  const mrl_stream_ctrl_param_t param{MRL_STREAM_CTRL_RESUME, 0};
  if (!mrl_stream_ctrl(tx, &param, nullptr, nullptr)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed to set audio pause");
    return 0;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Resume audio send");
  return 1;
}

// Asks peers to change their own microphone state through the feature share; the local streams and
// muted flags stay as they are. The call is made directly, with no pended map, so it fails at once
// when there is no feature share.
uint8_t sonavi_comm_req_mute_peer_audio_send(sonavi_comm_t* comm, uint8_t mute, const char* peer_userid,
                                             const char* peer_svc_id, void* result_user,
                                             sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  if (comm->disconnected || !comm->fs_mic) return 0;
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create(comm, result_handler, result_user);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create result context");
    return 0;
  }
  // For the log alone. A null peer_userid is handed to the feature share as it is.
  const char* shown_uid = peer_userid ? peer_userid : "to-all";
  if (!mrl_feat_share_mic_ctrl_peer(comm->fs_mic, peer_userid, peer_svc_id, mute, _cb_mic_fs_result, ctx)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot request peer(%s@%s) mic mute", shown_uid, or_null(peer_svc_id));
    // The completion will not run after a refusal, so the context is released here. The caller
    // learns of the failure from the 0 returned.
    sonavi_result_ctx_release(ctx);
    return 0;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "succeed to request peer(%s@%s) mic status(%d)", shown_uid, or_null(peer_svc_id), mute);
  return 1;
}

// Works on the call's video media as a whole, where pause and resume control the send stream
// within it. With a handler, 1 means that the engine took the change; comm->media_type follows in
// _cb_media_ctrl_result().
uint8_t sonavi_comm_video_change(sonavi_comm_t* comm, uint8_t enable, int32_t disable_reason, mrl_call_t* call,
                                 void* result_user, sonavi_result_cb result_handler) {
  if (!sonavi_comm_check_in_use(comm)) return 0;
  if (!result_handler) {
    const bool ok = enable ? mrl_call_media_start(call, MRL_MEDIA_VIDEO, nullptr, nullptr, nullptr)
                           : mrl_call_media_stop(call, MRL_MEDIA_VIDEO, MRL_CALL_REL_CODE_USER, nullptr, nullptr,
                                                 nullptr);
    return ok ? 1 : 0;
  }
  // Holds the comm for the completion, which may come after the application has released its own
  // reference. Each way out below that returns 0 has to give this reference back.
  if (!osm_obj_retain(comm, "video-change", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot change video media, comm is already released");
    return 0;
  }
  auto* ctx = static_cast<media_change_ctx*>(osm_mem_calloc(nullptr, 8, 1, sizeof(media_change_ctx)));
  if (!ctx) {
    OSM_LOG_ASSERT("cannot allocate the video change context");
    osm_obj_release(comm, "video-change", __FILE__, __LINE__);
    return 0;
  }
  *ctx = {comm, result_handler, result_user, enable ? SONAVI_COMM_MEDIA_AUDIOVIDEO : SONAVI_COMM_MEDIA_AUDIO};
  // disable_reason matters just for the stop, where it is translated to an engine release code;
  // starting video ignores it.
  const bool ok =
      enable ? mrl_call_media_start(call, MRL_MEDIA_VIDEO, _cb_media_ctrl_result, ctx, nullptr)
             : mrl_call_media_stop(call, MRL_MEDIA_VIDEO, sonavi_comm_helper_to_mrl_media_rel_code(disable_reason),
                                   _cb_media_ctrl_result, ctx, nullptr);
  // Nothing will call _cb_media_ctrl_result() after a refusal, so the reference and the context
  // that it would have given back are given back here.
  if (!ok) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot change video media. mrl api failed");
    osm_obj_release(comm, "video-change", __FILE__, __LINE__);
    osm_mem_release(ctx);
    return 0;
  }
  return 1;
}

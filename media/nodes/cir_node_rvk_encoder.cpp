/*
 * Takes raw video frames on the module's queue, decides which are worth coding, and posts them to
 * a separate coding queue. Key and loss requests from controls and signals collect in a pending
 * word that travels to the coder on the next media frame. Coded pictures come back as
 * reference-counted lists of frames, which are posted to the module's queue and sent downstream,
 * either at once or in timed parts. Open creates the coding queue and close drops it; the queue
 * holds a reference on the node, so encoder state outlives tasks still using it.
 */
#include "media/nodes/cir_node_rvk_encoder.h"

#include <algorithm>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/nodes/cir_node_rvk_encoder_int.h"
#include "media/nodes/cir_rvk_enc_task.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.RVKCX";
constexpr char kPackLabel[] = "node_rvk";

// The cast is valid because the module record is the first thing in the node's instance record; it
// must stay there.
cir_node_rvk_encoder_t* enc_of(cir_module_t* m) { return reinterpret_cast<cir_node_rvk_encoder_t*>(m); }

bool IsSvc(uint32_t type) {
  return type == CIR_VIDEO_CODEC_TYPE_SVC_SW || type == CIR_VIDEO_CODEC_TYPE_SVC_HW || type == CIR_VIDEO_CODEC_TYPE_SVC;
}

// Runs when the last reference to a list goes. Owner pointer and label must match the retain in
// cir_rvk_enc_result_list_append, which took one reference per stored frame.
void ResultListDestroy(void* arg) {
  auto* l = static_cast<cir_rvk_enc_result_list_t*>(arg);
  for (int32_t i = 0; i < l->count; ++i) cir_frame_release(l->frames[i], l, "encoder_result");
  osm_mem_release(l->frames);
  osm_mem_release(l);
}

// ---- delivery ---------------------------------------------------------------

void _node_rvk_encoder_task_deliver(cir_task_ctx_t* ctx) {
  auto* n = static_cast<cir_node_rvk_encoder_t*>(ctx->obj);
  auto* list = osm_ova_next_as<cir_rvk_enc_result_list_t*>(ctx->args);
  if (!n || !list) return;
  cir_module_t* m = &n->mod;
  // Kept apart because a list of signals alone still announces output below but must not count as
  // a coded picture.
  bool sent = false;
  bool sent_media = false;
  for (int32_t i = 0; i < list->count; ++i) {
    cir_frame_t* f = list->frames[i];
    const bool signal_only = f->desc.format == CIR_FRAME_FMT_SIGNAL;
    // The status is tested at delivery, not at posting, since a paced part can come due after a
    // pause or stop. Its media frames are then not sent; while paused, pure signals still pass.
    if (m->status == CIR_MOD_STATUS_STARTED || (m->status == CIR_MOD_STATUS_PAUSED && signal_only)) {
      cir_unit_send_frame(&m->unit, f);
      sent = true;
      if (!signal_only) sent_media = true;
    }
  }
  // A signal delivered while a paced picture is still going out must not end
  // the pacing: a picture coded then would overtake the paced chunks.
  if (list->ends_pacing) n->pacing_busy.store(false, std::memory_order_release);
  // A paced picture arrives here as several lists, so it is counted once, with its last part. The
  // time is the one stored in the list, not the time of delivery.
  if (sent_media && list->last_chunk) cir_rvk_fps_stat_add_time(n->fps, list->time_ns);
  if (sent) cir_module_uc_newframe_arrived(m);
}

// A camera key picture is coded at up to ten frame shares, far above what a
// narrow link's queue holds when it leaves as one burst: its tail would be
// dropped and the receiver would ask for the next key picture, again and
// again. Above what the target carries in CIR_RVK_ENC_KEY_BURST_MS it leaves
// paced at the target rate; answers that rate in bit/s, or 0 to send at once.
int64_t KeyPaceRate(const cir_node_rvk_encoder_t* n, const cir_rvk_enc_result_list_t* list) {
  // At 800 kbps the rate is 800000 bit/s, so each millisecond of CIR_RVK_ENC_KEY_BURST_MS allows
  // 800 bits. A picture of exactly the allowance still leaves at once. Screen content gives 0 here
  // because it has its own chunk pacing.
  if (n->is_screen || !list->key || n->target_kbps <= 0) return 0;
  const int64_t rate = static_cast<int64_t>(n->target_kbps) * 1000;
  int64_t bits = 0;
  for (int32_t i = 0; i < list->count; ++i) bits += static_cast<int64_t>(cir_frame_get_payload_len(list->frames[i])) * 8;
  return bits > rate * CIR_RVK_ENC_KEY_BURST_MS / 1000 ? rate : 0;
}

// Callers drop their own list reference right after this call, so the pack must keep the list
// alive until the task has run. A delay of 0 takes the plain queue; anything above it is a timed
// post.
bool PostDelivery(cir_node_rvk_encoder_t* n, cir_rvk_enc_result_list_t* list, int64_t delay_ns) {
  osm_ova_t* pack = osm_ova_create(n->mod.pack_pool, 1, kPackLabel);
  if (!pack) return false;
  osm_ova_put_obj(pack, list);
  const bool ok = delay_ns > 0 ? cir_taskqueue_after(n->mod.taskq, _node_rvk_encoder_task_deliver, n, pack, nullptr,
                                                     delay_ns, n, nullptr, nullptr)
                               : cir_taskqueue_async(n->mod.taskq, _node_rvk_encoder_task_deliver, n, pack, nullptr, n,
                                                     nullptr, nullptr);
  osm_ova_release(pack);
  return ok;
}

// ---- controls ---------------------------------------------------------------

int32_t _node_rvk_encoder_ctrl_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &enc_of(m)->probe, nullptr);
}

// The feedback control's arguments: parsed header, message, length.
int32_t _node_rvk_encoder_ctrl_fbm(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  // The parsed header is not used, but it has to be read so that the next two reads line up with
  // the caller's arguments.
  va_arg(*args, const void*);
  const auto* msg = va_arg(*args, const uint8_t*);
  // The caller must pass a true size_t: an int in this position would be read with the wrong width
  // on 64-bit platforms.
  const auto len = va_arg(*args, size_t);
  // Only PEI (PSFB, format 16) is handled.
  if (!msg || len < 4 || msg[1] != CIR_RTCP_PT_PSFB || (msg[0] & 0x1f) != CIR_PSFB_FMT_PEI) return CIR_OK;
  cir_fci_pei_t pei{};
  if (!_fci_parse_scp_hdr(msg, len, &pei)) return CIR_OK;
  // The request waits here until on_media moves it to a frame. A second PEI before that replaces
  // the stored one, so the coder sees the latest report.
  n->pending |= CIR_RVK_ENC_REQ_PEI;
  n->pei = pei;
  OSM_LOG(OSM_LOG_INFO, kTag, "Received PEI pid[%d,%d], layerid[t:%d,s:%d]", pei.last_pid, pei.error_count, pei.t,
          pei.s);
  return CIR_OK;
}

// Accepts the control without reading its arguments or changing anything; settings go through the
// modify control.
int32_t _node_rvk_encoder_ctrl_set_param(cir_module_t*, uint32_t, va_list*) { return CIR_OK; }

int32_t _node_rvk_encoder_ctrl_modify_param(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  const auto* p = va_arg(*args, const cir_rvk_enc_param_t*);
  if (!p) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  // The accepted keys form one range, so a new key must lie between its two ends.
  // CIR_RVK_ENC_KEY_GET_BITRATE_1 falls inside it but is a read key, answered by the get control.
  if (p->key < CIR_RVK_ENC_KEY_TARGET_BITRATE || p->key > CIR_RVK_ENC_KEY_SET_RES_TARGET_BR ||
      p->key == CIR_RVK_ENC_KEY_GET_BITRATE_1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not supported key %d", p->key);
    return CIR_ERROR_NOT_SUPPORTED;
  }
  osm_ova_t* pack = osm_ova_create(m->pack_pool, 1, kTag);
  if (!pack) return CIR_ERROR;
  // The key goes first and its values follow in a layout that depends on it; the modify task has
  // to read them back in the same order and as 64-bit integers.
  osm_ova_put(pack, static_cast<int64_t>(p->key));
  if (p->key == CIR_RVK_ENC_KEY_RECONSTRUCT_LAYER) {
    // Copied: the caller's pack need not outlive a posted task.
    auto* src = static_cast<osm_ova_t*>(p->value.ptr);
    // A missing source gives a count of 0, so the copy loop below never touches the null pointer.
    // The clamp bounds how many values are read from the caller's pack.
    int64_t cnt = src ? osm_ova_next_as<int64_t>(src) : 0;
    if (cnt < 0) cnt = 0;
    if (cnt > CIR_RVK_ENC_MAX_LAYERS) cnt = CIR_RVK_ENC_MAX_LAYERS;
    osm_ova_put(pack, cnt);
    // Each layer has two values: a count of 2 yields the key, the 2 and then four integers.
    for (int64_t i = 0; i < cnt * 2; ++i) osm_ova_put(pack, osm_ova_next_as<int64_t>(src));
  } else if (p->key == CIR_RVK_ENC_KEY_SET_RES_TARGET_BR) {
    // The number of values is fixed here, so no count is stored. The caller's array must hold
    // CIR_RVK_ENC_MAX_LAYERS entries; without an array, zeros are sent.
    auto* src = static_cast<osm_ova_t*>(p->value.ptr);
    const auto* kbps = src ? osm_ova_next_as<const int32_t*>(src) : nullptr;
    for (int32_t i = 0; i < CIR_RVK_ENC_MAX_LAYERS; ++i) osm_ova_put(pack, static_cast<int64_t>(kbps ? kbps[i] : 0));
  } else {
    osm_ova_put(pack, p->value.i);
  }
  bool ok;
  // While started, the encoders are in use on the coding queue, so the change is posted there and
  // takes its place among the pictures. In other states it is run without a queue.
  if (m->status == CIR_MOD_STATUS_STARTED && n->coding_q)
    ok = cir_taskqueue_async(n->coding_q, _node_rvk_encoder_task_modify_encoder, n, pack, nullptr, n, nullptr, nullptr);
  else
    ok = cir_taskqueue_run(nullptr, _node_rvk_encoder_task_modify_encoder, n, pack, nullptr, nullptr, n, nullptr,
                           nullptr);
  osm_ova_release(pack);
  // For a started node, success means the change was posted, not that it has been applied.
  return ok ? CIR_OK : CIR_ERROR;
}

int32_t _node_rvk_encoder_ctrl_get_param(cir_module_t* m, uint32_t id, va_list* args) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  const auto* p = va_arg(*args, const cir_rvk_enc_get_param_t*);
  OSM_LOG(OSM_LOG_DUMP, kTag, "get param (ctrl_type=%d)", static_cast<int>(id));
  if (!p || !p->result) return CIR_ERROR_INCORRECT_TYPE;
  if (p->key == CIR_RVK_ENC_KEY_GET_BITRATE_1) {
    *p->result = n->readback_kbps[0];
    return CIR_OK;
  }
  if (p->key == CIR_RVK_ENC_KEY_GET_BITRATE_2) {
    *p->result = n->readback_kbps[1];
    return CIR_OK;
  }
  return CIR_ERROR_INCORRECT_TYPE;
}

// ---- operations -------------------------------------------------------------

bool _node_rvk_encoder_init(cir_module_t* m, const char*, void* arg) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  // The bitrate and frame rate here hold until open, which takes both from the media attributes.
  n->target_kbps = 800;
  n->readback_kbps[0] = n->readback_kbps[1] = 800;
  n->max_payload = 900;
  n->target_fps = 15;
  n->thumb_fps = 10;
  n->thumb_kbps = 150;
  n->screen_key_intv_ms = 2000;
  n->key_intv_ms = 0;
  // The init argument points at the temporal-layer mode.
  n->tl_mode = arg ? *static_cast<const int32_t*>(arg) : 0;
  n->last_key_pid = -1;
  n->last_pei_pid = -1;
  n->encode_flags = 0xE20000;
  m->unit.iface.accept_signal = 1;
  cir_rvk_enc_stat_init(&n->stat);
  // Later operations pass this object on without checking it, so init fails when it cannot be
  // created.
  n->fps = cir_rvk_fps_stat_create(CIR_RVK_FPS_WINDOW_MS);
  if (!n->fps) return false;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "defaults: target_br(%d) max_payload(%d) target_fps(%d) thumb_fps(%d) thumb_br(%d) screen_key_intv(%lld) "
          "tlmode(%d)",
          n->target_kbps, n->max_payload, n->target_fps, n->thumb_fps, n->thumb_kbps,
          static_cast<long long>(n->screen_key_intv_ms), n->tl_mode);
  return true;
}

// Gives back the module reference that open took for the queue. That release comes last because it
// may free the node, and every line before it still uses the node.
void _node_rvk_encoder_wq_finalzier(void* arg) {
  auto* n = static_cast<cir_node_rvk_encoder_t*>(arg);
  cir_node_rvk_encoder_teardown(n);
  cir_rvk_rtp_xtn_ctx_release(n->xtn);
  n->xtn = nullptr;
  if (n->probe) {
    OSM_LOG(OSM_LOG_INFO, kTag, "will be released %p", static_cast<void*>(n->probe));
    cir_mediaprobe_release(n->probe);
    n->probe = nullptr;
    OSM_LOG(OSM_LOG_INFO, kTag, "will be released OK");
  }
  cir_module_release(&n->mod);
}

bool _node_rvk_encoder_open(cir_module_t* m, void* arg) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid NULL");
    return false;
  }
  const cir_video_attr_t* v = &attr->u.video;
  n->target_kbps = static_cast<int32_t>(v->target_kbps);
  n->codec_type = v->codec_type;
  n->profile_word = v->codec_opt;
  // The attribute's frame rate counts only when its detail part is marked present; otherwise 15 is
  // used.
  n->target_fps = v->exist_detail == 1 ? static_cast<int32_t>(v->target_frm_rate) : 15;
  OSM_LOG(OSM_LOG_INFO, kTag, "target_br(%d), target_fps(%d)", n->target_kbps, n->target_fps);
  if (n->xtn) {
    OSM_LOG(OSM_LOG_MIN, kTag, "RTP Extention context is not released.");
    cir_rvk_rtp_xtn_ctx_release(n->xtn);
    n->xtn = nullptr;
  }
  // For other codec types the context stays null. A failure to create it is logged and open
  // carries on without it.
  if (IsSvc(n->codec_type)) {
    n->xtn = cir_rvk_rtp_xtn_ctx_create();
    if (!n->xtn) OSM_LOG_ASSERT("Failed to create RTP extension context. codec_type: %d", static_cast<int>(n->codec_type));
  }
  n->ssrc = attr->ssrc;
  cir_rvk_enc_stat_set_codec(&n->stat, n->codec_type);
  // One coding queue per open: a second open without a close in between is refused here, as
  // replacing the pointer would lose the first queue.
  if (n->coding_q) {
    OSM_LOG_ASSERT("The coding taskqueue is already exist");
    return false;
  }
  n->coding_q = cir_taskqueue_create(nullptr, "rvk_coding_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
  if (!n->coding_q) return false;
  // The reference is taken before the finaliser is set. If the retain fails, the queue is released
  // with no finaliser, so no reference is given back that was never taken.
  if (!cir_module_retain(m)) {
    osm_taskqueue_release(n->coding_q);
    n->coding_q = nullptr;
    return false;
  }
  osm_taskqueue_set_context(n->coding_q, n);
  osm_taskqueue_set_finalizer(n->coding_q, _node_rvk_encoder_wq_finalzier);
  // A new queue has no waiting pictures, so the count and any drop period from an earlier opening
  // must not carry over.
  n->queued.store(0, std::memory_order_relaxed);
  n->drop_start_ns = 0;
  cir_rvk_fps_stat_reset(n->fps);
  return true;
}

bool _node_rvk_encoder_start(cir_module_t* m) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  const int64_t now = osm_time_get_mono_ns();
  cir_rvk_enc_stat_start(&n->stat, now);
  n->last_print_ns = 0;
  // 0 switches off the minimum interval between coded frames, so a restart does not inherit
  // earlier throttling.
  n->encodable_ms = 0;
  cir_rvk_rtp_xtn_ctx_reset(n->xtn);
  cir_rvk_fps_stat_reset(n->fps);
  return true;
}

bool _node_rvk_encoder_stop(cir_module_t* m) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  const int64_t now = osm_time_get_mono_ns();
  char name[48];
  snprintf(name, sizeof(name), "StopLog ssrc(%u)", n->ssrc);
  cir_rvk_enc_stat_stop(&n->stat, now, name);
  OSM_LOG(OSM_LOG_INFO, "CIR_STAT", "Encoding fps : %f", static_cast<double>(cir_rvk_fps_stat_get_fps(n->fps, now)));
  // Ends an open drop period; if it stayed open, the stopped time would be added to the drop time
  // after the next start.
  _node_rvk_encoder_turn_drop_status(n, now);
  // Posted rather than called, because the encoders belong to tasks on the coding queue and
  // pictures may still be waiting there. The queue itself survives a stop, so the node can start
  // again.
  if (n->coding_q)
    cir_taskqueue_async(n->coding_q, _node_rvk_encoder_task_teardown, n, nullptr, nullptr, n, nullptr, nullptr);
  return true;
}

bool _node_rvk_encoder_pause(cir_module_t* m) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  const int64_t now = osm_time_get_mono_ns();
  // Empties the frame rate window, so the gap of the pause does not pull down the rate measured
  // after it.
  cir_rvk_fps_stat_reset(n->fps);
  cir_rvk_enc_stat_pause(&n->stat, now);
  _node_rvk_encoder_turn_drop_status(n, now);
  return true;
}

bool _node_rvk_encoder_resume(cir_module_t* m) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  // The first frame after a pause is requested as a key picture. The flag also carries that frame
  // past both overload checks in on_media.
  n->pending |= CIR_RVK_ENC_REQ_KEY;
  cir_rvk_enc_stat_resume(&n->stat);
  return true;
}

bool _node_rvk_encoder_close(cir_module_t* m) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  osm_taskqueue_t* q = n->coding_q;
  // Cleared before the release, so on_media refuses frames and modify_param stops posting to a
  // queue that is going away.
  n->coding_q = nullptr;
  // The queue's finaliser tears the encoders down and releases the node.
  osm_taskqueue_release(q);
  return true;
}

bool _node_rvk_encoder_uninit(cir_module_t* m) {
  // Repeats the finaliser's releases, since that one runs only if open got far enough to set it.
  // Pointers are nulled after release in both places, so neither frees what the other already did.
  cir_node_rvk_encoder_t* n = enc_of(m);
  cir_rvk_fps_stat_release(n->fps);
  n->fps = nullptr;
  cir_node_rvk_encoder_teardown(n);
  cir_rvk_rtp_xtn_ctx_release(n->xtn);
  n->xtn = nullptr;
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  return true;
}

bool _node_rvk_encoder_getstat(cir_module_t* m, void* stat) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  auto* out = static_cast<cir_node_vid_encoder_stat_t*>(stat);
  // The caller must set the kind beforehand; it confirms that the buffer really is an encoder
  // record before anything is written.
  if (!out || out->kind != CIR_NODE_STAT_KIND_VID_ENCODER) return false;
  cir_rvk_enc_stat_fill(&n->stat, &out->rec);
  out->fps = cir_rvk_fps_stat_get_fps(n->fps, osm_time_get_mono_ns());
  return true;
}

bool PostDroppedEvent(cir_node_rvk_encoder_t* n, int64_t frame_ns, int32_t queued, int32_t mean_ms) {
  if (!n->mod.evtq) return false;
  osm_ova_t* pack = osm_ova_create(n->mod.pack_pool, 1, "EVT_NODE");
  if (!pack) return false;
  // Listeners receive three integers in this order: the frame's media time in ns, the queued
  // picture count and the mean input interval in ms.
  osm_ova_put(pack, frame_ns);
  osm_ova_put(pack, static_cast<int64_t>(queued));
  osm_ova_put(pack, static_cast<int64_t>(mean_ms));
  const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, n};
  const bool ok = cir_event_dispatch_async_with_ova_param(n->mod.evtq, CIR_EVENT_DROPPED_FRAME, n, &src, pack);
  osm_ova_release(pack);
  return ok;
}

// Does not touch the queued count. Signals come through here too and are not counted, so the media
// path does its own counting around the call.
bool PostCoding(cir_node_rvk_encoder_t* n, cir_frame_t* frame) {
  osm_ova_t* pack = osm_ova_create(n->mod.pack_pool, 1, kPackLabel);
  if (!pack) return false;
  osm_ova_put_obj(pack, frame);
  const bool ok =
      cir_taskqueue_async(n->coding_q, _node_rvk_encoder_task_on_media, n, pack, nullptr, n, nullptr, nullptr);
  osm_ova_release(pack);
  return ok;
}

int32_t _node_rvk_encoder_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_rvk_encoder_t* n = enc_of(m);
  // A call from the wrong queue is logged and still processed. The pending word and throttling
  // fields are plain members with no lock, so they depend on calls staying on this queue.
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq)) OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  if (!frame) return CIR_ERROR;
  // The bit test also matches a media frame that carries a signal; the equality test further down
  // picks out pure signals. A restart signal attached to a picture therefore makes that same
  // picture a key request.
  if (frame->desc.format & CIR_FRAME_FMT_SIGNAL) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Try rvk_encoder[%s] to encode next frame as keyframe by signal[%s]",
              cir_module_get_name(m), cir_signal_type_to_str(frame->desc.signal_type));
      n->pending |= CIR_RVK_ENC_REQ_KEY;
    }
    if (frame->desc.format == CIR_FRAME_FMT_SIGNAL) {
      // Pure signals take the coding queue as well, to keep their place among the pictures. The
      // module status is not tested, so they pass while paused.
      if (!n->coding_q) return CIR_ERROR_INVALID_STATUS;
      return PostCoding(n, frame) ? CIR_OK_NO_OUTPUT : CIR_ERROR;
    }
  }
  // Counted before the status check, so frames refused for a wrong status are part of the received
  // figure.
  cir_rvk_enc_stat_count_received(&n->stat);
  if (m->status != CIR_MOD_STATUS_STARTED || !n->coding_q) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status[%s] of module[%s] for on_media", cir_module_status_to_str(m->status),
            cir_module_get_name(m));
    return CIR_ERROR_INVALID_STATUS;
  }
  auto* veo = static_cast<cir_veo_ext_t*>(
      cir_frame_make_extension(frame, CIR_FRAME_EXT_ID_VEO, sizeof(cir_veo_ext_t), false));
  if (!veo) {
    OSM_LOG_ASSERT("Failed to make veo extension");
    return CIR_ERROR;
  }
  // Flags already on the frame are kept. Any flag exempts the frame from both overload checks
  // below, so throttling cannot swallow a key or loss request.
  veo->flags |= n->pending;
  if (n->pending & CIR_RVK_ENC_REQ_PEI) {
    veo->pei_pid = n->pei.last_pid;
    veo->pei_err_cnt = n->pei.error_count;
    veo->tid = n->pei.t;
    veo->sid = n->pei.s;
  }
  n->pending = 0;

  const int32_t queued = n->queued.load(std::memory_order_acquire);
  const int32_t mean_ms = n->mean_input_ms.load(std::memory_order_relaxed);
  if (queued != 0) {
    // Every frame that finds pictures waiting widens the minimum interval. With a mean input
    // interval of 33 ms it goes from 0 to 65 ms, then to 130 ms, up to
    // CIR_RVK_ENC_MAX_INTERVAL_MS.
    int64_t iv = n->encodable_ms + mean_ms + 32;
    if (iv > CIR_RVK_ENC_MAX_INTERVAL_MS) iv = CIR_RVK_ENC_MAX_INTERVAL_MS;
    n->encodable_ms = iv;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Increase encoding interval because of queued frame count = %d, "
            "encodable_interval=%lldms/mean_frame_input_interval=%dms",
            queued, static_cast<long long>(n->encodable_ms), mean_ms);
  }
  if (n->encodable_ms != 0 && veo->flags == 0) {
    // Measured in media time against the last coded frame, so the result does not depend on when
    // this call happens to run.
    const int64_t elapsed = (frame->desc.media_time - n->last_encd_ns.load(std::memory_order_acquire)) / 1000000;
    if (elapsed < n->encodable_ms) {
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Drop frame because encoding intv (%lld ms) is less than encodable_interval(%lld ms), frame timestamp = "
              "%lld",
              static_cast<long long>(elapsed), static_cast<long long>(n->encodable_ms),
              static_cast<long long>(frame->desc.media_time));
      cir_rvk_enc_stat_count_dropped(&n->stat);
      PostDroppedEvent(n, frame->desc.media_time, queued, mean_ms);
      return CIR_ERROR_DROP_BY_OVERLOAD;
    }
    // The interval shrinks only when a frame passes. At 65 ms, a frame 33 ms after the last coded
    // one is dropped; the next, at 66 ms with an empty queue, passes and leaves 32 ms, and another
    // at 33 ms passes and leaves 0.
    n->encodable_ms = n->encodable_ms > 33 ? n->encodable_ms - 33 : 0;
  }
  const int64_t now = osm_time_get_mono_ns();
  // Two thresholds keep dropping from flickering: it begins at the upper one and lasts until the
  // queue has drained to the lower one. drop_start_ns is both the flag and the start time, so it
  // is set once per period.
  if (queued >= CIR_RVK_ENC_QUEUE_DROP_START) {
    if (!n->drop_start_ns) n->drop_start_ns = now;
  } else if (queued <= CIR_RVK_ENC_QUEUE_DROP_END && n->drop_start_ns) {
    _node_rvk_encoder_turn_drop_status(n, now);
  }
  if (n->drop_start_ns && veo->flags == 0) {
    cir_rvk_enc_stat_count_dropped(&n->stat);
    return CIR_ERROR_DROP_BY_OVERLOAD;
  }
  // Counted before posting, because the coding task may run before the post returns and must find
  // its picture in the count. A failed post takes it back.
  n->queued.fetch_add(1, std::memory_order_acq_rel);
  if (!PostCoding(n, frame)) {
    n->queued.fetch_sub(1, std::memory_order_acq_rel);
    return CIR_ERROR;
  }
  return CIR_OK_NO_OUTPUT;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_rvk_encoder_ctrl_mediaprobe, nullptr},
    {CIR_MOD_CTRL_FEEDBACK, _node_rvk_encoder_ctrl_fbm, nullptr},
    {CIR_MOD_CTRL_SET, _node_rvk_encoder_ctrl_set_param, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_rvk_encoder_ctrl_modify_param, nullptr},
    {CIR_MOD_CTRL_GET, _node_rvk_encoder_ctrl_get_param, nullptr},
};

// The operations are matched by position, and the order is not the order of a node's life: pause
// and resume come after uninit, and one slot is empty.
const cir_module_def_t kDef = {
    "rvk_encoder",
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    4,
    5,
    {_node_rvk_encoder_init, _node_rvk_encoder_open, _node_rvk_encoder_start, _node_rvk_encoder_stop,
     _node_rvk_encoder_close, _node_rvk_encoder_uninit, _node_rvk_encoder_pause, _node_rvk_encoder_resume, nullptr,
     _node_rvk_encoder_getstat, _node_rvk_encoder_on_media},
    kCtrlMap,
    5,
};

}  // namespace

// The caller gets the first reference. The zeroed record is a valid empty list: no array and a
// capacity of 0, which makes the first append allocate.
cir_rvk_enc_result_list_t* cir_rvk_enc_result_list_create(void) {
  auto* l = static_cast<cir_rvk_enc_result_list_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(cir_rvk_enc_result_list_t)));
  if (!l) return nullptr;
  osm_obj_init(l, "encoder_result", ResultListDestroy, l);
  return l;
}

bool cir_rvk_enc_result_list_append(cir_rvk_enc_result_list_t* l, cir_frame_t* frame) {
  if (!l || !frame) return false;
  if (l->count == l->capacity) {
    // Room grows by 20 slots at a time, so the 21st frame raises the capacity to 40. Array and
    // capacity are stored after the allocation has succeeded, so a failure leaves the list as it
    // was.
    const int32_t cap = l->capacity + 20;
    void* p = l->frames;
    if (!p) {
      p = osm_mem_calloc(nullptr, 0, static_cast<size_t>(cap), sizeof(cir_frame_t*));
      if (!p) return false;
    } else if (!osm_mem_realloc(&p, static_cast<size_t>(cap) * sizeof(cir_frame_t*))) {
      return false;
    }
    l->frames = static_cast<cir_frame_t**>(p);
    l->capacity = cap;
  }
  // The list holds its own reference; the caller keeps its one. If the retain fails, the count is
  // unchanged and no slot is left half filled.
  if (!cir_frame_retain(frame, l, "encoder_result")) return false;
  l->frames[l->count++] = frame;
  return true;
}

// Releases frames from the tail, which can undo the appends made since a remembered count. A null
// list or a count not below the current one changes nothing; the capacity stays.
void cir_rvk_enc_result_list_truncate(cir_rvk_enc_result_list_t* l, int32_t count) {
  while (l && l->count > count && l->count > 0) {
    --l->count;
    cir_frame_release(l->frames[l->count], l, "encoder_result");
    l->frames[l->count] = nullptr;
  }
}

void cir_rvk_enc_result_list_release(cir_rvk_enc_result_list_t* l) {
  if (l) osm_obj_release_default(l);
}

// Takes over the caller's reference to the list: each path that has a list releases it, so the
// caller must not use it afterwards.
void cir_node_rvk_fire_newframe_arrived(cir_node_rvk_encoder_t* n, cir_rvk_enc_result_list_t* list) {
  if (!list) return;
  const int32_t chunk = CIR_RVK_ENC_PACING_CHUNK;
  const bool screen_paced = n->is_screen && n->screen_pacing && list->count > chunk;
  const int64_t key_rate = KeyPaceRate(n, list);
  if (!screen_paced && key_rate == 0) {
    list->last_chunk = true;
    PostDelivery(n, list, 0);
    cir_rvk_enc_result_list_release(list);
    return;
  }
  // Set before the first part is posted. The last part clears the flag in the delivery task, and a
  // store made after that would leave it set with nothing left to clear it.
  n->pacing_busy.store(true, std::memory_order_release);
  // When frame `i` leaves, in ns after now: screen chunks of 40 frames 40 ms
  // apart; a camera key picture's burst allowance at once and the rest at
  // the target rate, rounded down to its slots.
  const int64_t burst = key_rate * CIR_RVK_ENC_KEY_BURST_MS / 1000;
  const int64_t slot = static_cast<int64_t>(CIR_RVK_ENC_KEY_SLOT_MS) * OSM_NS_PER_MS;
  int64_t bits_before = 0;
  // Valid only for the current index, because bits_before must be the total of the frames before
  // it. At 800000 bit/s, a frame with 40000 bits ahead of it beyond the burst is due at 50 ms,
  // before rounding to a slot. The early return above ensures that key_rate is not 0 when it
  // divides.
  auto due = [&](int32_t i) -> int64_t {
    if (screen_paced) return static_cast<int64_t>(i / chunk) * 40 * OSM_NS_PER_MS;
    const int64_t ns = std::max<int64_t>(0, bits_before - burst) * 1000000000LL / key_rate;
    return ns / slot * slot;
  };
  int32_t idx = 0;
  int64_t at = 0;
  while (idx < list->count) {
    cir_rvk_enc_result_list_t* part = cir_rvk_enc_result_list_create();
    if (!part) break;
    part->time_ns = list->time_ns;
    part->key = list->key;
    at = due(idx);
    // The due time is worked out again after each frame, so a part ends at the first frame
    // belonging to a later slot. The first pass matches by definition, so each part gets a turn of
    // at least one frame. A hundred screen frames with chunks of 40 make parts of 40, 40 and 20,
    // at 0, 40 and 80 ms.
    while (idx < list->count && due(idx) == at) {
      cir_rvk_enc_result_list_append(part, list->frames[idx]);
      bits_before += static_cast<int64_t>(cir_frame_get_payload_len(list->frames[idx])) * 8;
      ++idx;
    }
    // Marks the final part alone; delivery then counts the picture and ends the pacing.
    part->last_chunk = idx >= list->count;
    part->ends_pacing = part->last_chunk;
    PostDelivery(n, part, at);
    cir_rvk_enc_result_list_release(part);
  }
  if (key_rate > 0)
    OSM_LOG(OSM_LOG_INFO, kTag, "Key picture of %lld bits paced at %lld kbps over %lld ms",
            static_cast<long long>(bits_before), static_cast<long long>(key_rate / 1000),
            static_cast<long long>(at / OSM_NS_PER_MS));
  // Reached when a part could not be created. No final part was posted to clear the busy flag, so
  // it is cleared here.
  if (idx != list->count) {
    OSM_LOG_ASSERT("Packet sent count not match!!! packet_idx: %u, frame_cnt: %d", static_cast<unsigned>(idx),
                   list->count);
    n->pacing_busy.store(false, std::memory_order_release);
  }
  cir_rvk_enc_result_list_release(list);
}

void _node_rvk_encoder_turn_drop_status(cir_node_rvk_encoder_t* n, int64_t now_ns) {
  // Does nothing outside a drop period, so stop and pause can call it without checking first.
  if (!n->drop_start_ns) return;
  const auto ms = static_cast<uint32_t>((now_ns - n->drop_start_ns) / 1000000);
  n->drop_start_ns = 0;
  osm_math_stu32_update(&n->stat.rec.cpu_drop_time, ms);
  OSM_LOG(OSM_LOG_INFO, kTag, "Stop drop status time duration %u ms", ms);
}

bool cir_node_rvk_encoder_register(void) {
  // The instance size covers the whole encoder record, not just the module at its start; enc_of
  // relies on that.
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "rvk_encoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_rvk_encoder_t)), &kDef);
}

// The RTP send and receive streams. Operations, controls of modes 1 and 2,
// media, feedback and the event handlers run on the stream's task queue;
// only the remote-restart control (mode 0) runs on the caller's thread.
#include "media/streams/cir_stream_rtp.h"

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_types.h"
#include "media/flows/cir_flow_fec_receiver.h"
#include "media/flows/cir_flow_fec_sender.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_pack.h"
#include "media/nodes/cir_node_retx_req.h"
#include "media/nodes/cir_node_retx_res.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/nodes/cir_node_vid_fltr.h"
#include "media/streams/cir_stream_gw.h"
#include "media/streams/cir_stream_rtp_int.h"
#include "media/streams/cir_stream_util.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "S.RTP";
// Includes the CIR_STREAM_FLAG_LARGE_FRAMES bit (3 & 2 = 2). The frame zone still has to come from
// the caller, because init_base refuses a null one.
constexpr uint32_t kStreamFlags = 3;
constexpr uint32_t kPackVsdOptions = CIR_NODE_PACK_VSD_CONTRIBUTORS;  // 4

using Tx = cir_stream_rtp_tx_t;
using Rx = cir_stream_rtp_rx_t;

// The cast holds only while the base record is the first member of the concrete one.
// cir_stream_init_as checks that at compile time for both records, so a member put in front of the
// base stops the build.
Tx* tx_of(cir_stream_t* s) { return reinterpret_cast<Tx*>(s); }
Rx* rx_of(cir_stream_t* s) { return reinterpret_cast<Rx*>(s); }
const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }


// Makes *slot when it is still missing; false when that fails.
bool ensure(cir_stream_t* s, cir_module_t** slot, int32_t kind, const char* name, void* arg) {
  // A module is made once and then stays in its slot across close and a later open, so `arg` only
  // counts on the call that really makes it. The references in the slots are given back in the
  // release hooks, not in close.
  if (!*slot) *slot = cir_stream_util_make_module(s, kind, name, arg);
  return *slot != nullptr;
}

// Registers (or removes) the handler for one engine event on the stream's
// internal event queue, delivered on its task queue. The stream is the
// handler's user data and not the subscriber's owner: an owner is retained
// by the event queue, and the stream would then keep itself alive until it
// is closed. The internal event queue cannot outlive the stream.
void subscribe(cir_stream_t* s, uint32_t id, osm_evtq_handler_t handler, bool on, bool* flag) {
  // The flag makes repeated calls harmless: registering twice or removing twice does nothing. That
  // is why both close and the release hook may remove the same handler, and why an open that
  // follows a failed one does not register it again.
  if (!s->internal_evtq || *flag == on) return;
  if (on)
    osm_evtq_regist_int_with_taskq(s->internal_evtq, nullptr, id, handler, s, s->taskq);
  else
    osm_evtq_unregist_int(s->internal_evtq, nullptr, id, handler);
  *flag = on;
}

// Used at creation and at close. It also clears the media type and the FEC setting, so code that
// still needs them has to run before this call, as the audio test in the send stream's close does.
void clear_attrs(cir_stream_t* s, uint32_t direction) {
  s->attr.direction = direction;
  s->attr.word = 0;
  s->attr.src_attr = cir_media_attr_t{};
  s->attr.tgt_attr = cir_media_attr_t{};
}

// A null pointer leaves the stored attribute as it is, which is all zeros after creation or close.
void copy_attrs(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  if (src) s->attr.src_attr = *src;
  if (tgt) s->attr.tgt_attr = *tgt;
}

// Modules start before the base, so the stream is not marked as started over a line that cannot
// run. When the list fails to start, it is stopped again, so that modules which had already
// started do not stay running.
bool start_modules(cir_stream_t* s) {
  if (!cir_module_list_start(s->line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to start modules");
    cir_module_list_stop(s->line);
    return false;
  }
  return cir_stream_super_start(s);
}

// The reverse order of start_modules: the base stops first, then the modules. The modules are
// stopped even when the base refuses, and the result is the base's alone.
bool stop_modules(cir_stream_t* s) {
  const bool ok = cir_stream_super_stop(s);
  cir_module_list_stop(s->line);
  return ok;
}


// When the module list refuses, the base is not paused and false comes back. Only the receive
// stream installs this pair; the send stream uses the base operations directly and leaves its
// modules alone.
bool pause_modules(cir_stream_t* s) { return cir_module_list_pause(s->line) && cir_stream_super_pause(s); }
bool resume_modules(cir_stream_t* s) { return cir_module_list_resume(s->line) && cir_stream_super_resume(s); }

// The feedback packet of an SCP data object with its parsed header; false
// when it is no RTPFB message of `fmt`.
bool feedback_of(const cir_stat_t* scp, uint8_t fmt, cir_rtcp_fb_hdr_t* hdr) {
  // A packet without data or with a header that does not parse (result 0 or below) counts as not
  // matching, so callers can hand over any feedback object.
  if (!scp || !scp->data) return false;
  if (cir_rtcp_fb_parse_hdr(static_cast<const uint8_t*>(scp->data), scp->size, hdr) <= 0) return false;
  // Both fields have to match, since RTCP numbers the feedback formats separately for each payload
  // type: the same format number under another type is a different message.
  return hdr->pt == CIR_RTCP_PT_RTPFB && hdr->fmt == fmt;
}

// =============================== send stream ===================================

// The module a control addresses, or null when it is not in the line.
cir_module_t* live(cir_module_t* m, bool in_line) { return in_line ? m : nullptr; }

// Runs on the stream's task queue for events that the stream's own nodes put on the internal event
// queue. What the responder wants sent is passed on through the delegate queue, as the stream has
// no way of its own here to send feedback.
void _stream_rtp_tx_on_event(osm_evtq_event_t* e) {
  auto* s = static_cast<cir_stream_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!s || !ev) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] received event id[%s]", name_of(s), cir_event_id_name(ev->id));
  Tx* t = tx_of(s);
  // The source is only taken as a module when the event says that it is one; otherwise it stays
  // null and the test below fails.
  const void* src = ev->src.kind == CIR_EVENT_SRC_MODULE ? ev->src.obj : nullptr;
  // The separate test of `src` matters: live() gives null when the responder is not in the line,
  // and a null source would then compare equal to it.
  if (ev->id == CIR_EVENT_FBM_PRETXR && src && src == live(t->retx_res, t->in_line.retx_res) &&
      ev->param_type == CIR_EVENT_PARAM_DATA)
    cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, ev->param.data);
}

// Builds the line for the media type, opens its modules and sets the defaults that controls change
// later. The responder goes right after the RTP sender, and the FEC sender after the responder, so
// for video with FEC the tail of the line is rtp_sender, retx_res, fec_sender. Modules made by an
// earlier open are used again.
bool _stream_rtp_tx_open(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  Tx* t = tx_of(s);
  if (!cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  copy_attrs(s, src, tgt);
  // Read after copy_attrs, so they see the attributes of this open. The media type comes from the
  // source side but FEC from the target side, because a send stream protects what it puts out; the
  // receive stream reads FEC from its source side.
  const uint32_t media = s->attr.src_attr.media_type;
  const bool fec = s->attr.tgt_attr.fec.enabled != 0;
  // The slots keep their modules from an earlier open, so a non-null slot does not prove that the
  // module is in use. A stream opened first for video and then for audio still has vid_fltr set,
  // but its flag is false and live() gives null for it.
  t->in_line = {};
  bool ok = cir_media_line_build(s->line, 0, t->rtp_sender, CIR_MODULE_LIST_END) == 1;
  cir_media_line_t* line = s->line;
  if (ok && media == CIR_MEDIA_TYPE_VIDEO) {
    // The chain stops at the first step that fails. Modules made by then stay in their slots for
    // the release hook or the next open, and the in_line flags stay false, so no control reaches a
    // line that is only partly built.
    ok = ensure(s, &t->vid_fltr, CIR_MOD_KIND_NODE, "vid_fltr", nullptr) &&
         ensure(s, &t->retx_res, CIR_MOD_KIND_NODE, "retx_res", nullptr) &&
         cir_media_line_insert_before(line, nullptr, t->vid_fltr) == 1 &&
         cir_media_line_insert_after(line, t->rtp_sender, t->retx_res) == 1;
    if (ok) {
      // For video the filter starts switched off and waits for its enable control, while the
      // responder works from the start.
      cir_media_line_enable_module(line, t->vid_fltr, false);
      cir_media_line_enable_module(line, t->retx_res, true);
      t->in_line.vid_fltr = t->in_line.retx_res = true;
    }
  } else if (ok && media == CIR_MEDIA_TYPE_AUDIO) {
    uint32_t vsd = kPackVsdOptions;
    ok = ensure(s, &t->pack, CIR_MOD_KIND_NODE, "pack", &vsd) &&
         ensure(s, &t->fdtx, CIR_MOD_KIND_NODE, "fdtx", nullptr) &&
         ensure(s, &t->retx_res, CIR_MOD_KIND_NODE, "retx_res", nullptr) &&
         cir_media_line_insert_before(line, nullptr, t->pack) == 1 &&
         cir_media_line_insert_before(line, nullptr, t->fdtx) == 1 &&
         cir_media_line_insert_after(line, t->rtp_sender, t->retx_res) == 1;
    if (ok) {
      // For audio all three optional modules start switched off. They are in the line already, so
      // the enable controls only have to switch them and never rebuild the line.
      cir_media_line_enable_module(line, t->pack, false);
      cir_media_line_enable_module(line, t->fdtx, false);
      cir_media_line_enable_module(line, t->retx_res, false);
      t->in_line.pack = t->in_line.fdtx = t->in_line.retx_res = true;
      // Only an audio stream listens for this event, and close removes the handler under the same
      // condition.
      subscribe(s, CIR_EVENT_FBM_PRETXR, _stream_rtp_tx_on_event, true, &t->pretxr_on);
    }
  }
  if (ok && t->in_line.retx_res) {
    // The responder sends answers and periodic repeats on its own (from a
    // feedback control or its timer): they run down the line at once, not
    // with the next packet.
    const cir_module_user_cbs_t cbs = {cir_stream_run_on_line};
    cir_module_set_user_cbs(t->retx_res, &cbs, s);
  }
  if (ok && fec) {
    // Without a responder in the line, which is the case for media that is neither audio nor
    // video, the FEC sender follows the RTP sender directly. Testing the flag and not the slot
    // matters here, since the slot may hold a responder from an earlier open that is not in this
    // line.
    ok = ensure(s, &t->fec_sender, CIR_MOD_KIND_FLOW, "fec_sender", nullptr) &&
         cir_media_line_insert_after(line, t->in_line.retx_res ? t->retx_res : t->rtp_sender, t->fec_sender) == 1;
    if (ok) {
      // As with the responder, frames that the FEC sender makes by itself run on from its own
      // position in the line.
      const cir_module_user_cbs_t cbs = {cir_stream_run_on_line};
      cir_module_set_user_cbs(t->fec_sender, &cbs, s);
      t->in_line.fec_sender = true;
    }
  }
  // The module list has not been opened at this point, so this path has nothing to close, unlike
  // the two failure paths below.
  if (!ok) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open modules");
    return false;
  }
  cir_media_line_attach_target_callback(line, s, cir_stream_super_on_completed_media);
  // A send stream opens its modules with the target attributes, the side it produces; the receive
  // stream uses its source attributes.
  if (!cir_module_list_open(line, &s->attr.tgt_attr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open modules");
    cir_module_list_close(line);
    return false;
  }
  // Sent after the list is open. t->pack cannot be null here for audio, because a failed ensure()
  // has already ended the open. A refusal closes the list again, so the open fails as a whole.
  if (media == CIR_MEDIA_TYPE_AUDIO && cir_module_ctrl(t->pack, CIR_NODE_PACK_CTRL_ENABLE_VSD, 1u) != CIR_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control modules");
    cir_module_list_close(line);
    return false;
  }
  return true;
}

// The base closes first, then the modules. The modules are not released, so the stream can be
// opened again, also for another media type. The result is true whatever the base returned.
bool _stream_rtp_tx_close(cir_stream_t* s) {
  Tx* t = tx_of(s);
  // Has to come before clear_attrs, which zeroes the media type that this test reads.
  if (s->attr.src_attr.media_type == CIR_MEDIA_TYPE_AUDIO)
    subscribe(s, CIR_EVENT_FBM_PRETXR, _stream_rtp_tx_on_event, false, &t->pretxr_on);
  cir_stream_super_close(s);
  cir_module_list_close(s->line);
  clear_attrs(s, CIR_DIRECTION_TX);
  return true;
}

// Release hook: the one reference of each module the stream made.
void _stream_rtp_tx_uninit(cir_stream_t* s) {
  Tx* t = tx_of(s);
  // The subscription of a stream released without close.
  subscribe(s, CIR_EVENT_FBM_PRETXR, _stream_rtp_tx_on_event, false, &t->pretxr_on);
  // The list names every slot the send stream can fill, including those never filled for the media
  // type it was opened with. A module added to the record has to be added here too, or its
  // reference is never given back.
  for (cir_module_t** m : {&t->vid_fltr, &t->fdtx, &t->pack, &t->rtp_sender, &t->retx_res, &t->fec_sender})
    cir_stream_util_release_module(m);
}

// One buffer for both module queries of getstat, as large as the larger record. The second query
// overwrites the first, so each result is copied out before the next one is asked for.
union tx_module_stat {
  int32_t kind;
  cir_node_rtp_tx_stat_t rtp;
  cir_flow_fec_sender_stat_rec_t fec;
};

// The record is filled in parts. A module that gives no statistics costs a log line and leaves its
// part as cir_stream_util_stat_record prepared it; the call still returns true. False means that
// the caller's buffer was not usable.
bool _stream_rtp_tx_getstat(cir_stream_t* s, cir_stat_t* stat) {
  auto* rec = static_cast<cir_stream_rtp_tx_stat_t*>(
      cir_stream_util_stat_record(s, stat, sizeof(cir_stream_rtp_tx_stat_t), "Invalid buffer size"));
  if (!rec) return false;
  Tx* t = tx_of(s);
  tx_module_stat u;
  if (cir_stream_util_module_stat(t->rtp_sender, CIR_NODE_STAT_KIND_RTP_TX, &u, sizeof u))
    rec->rtp = u.rtp.rec;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "rtp_tx");
  // live() keeps an FEC sender left over from an earlier open out of the report when this open did
  // not ask for FEC.
  if (cir_stream_util_module_stat(live(t->fec_sender, t->in_line.fec_sender), CIR_FEC_SENDER_STAT_KIND, &u,
                                  sizeof u))
    rec->fec = u.fec.stat;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "fec_tx");
  return true;
}

void _stream_rtp_tx_logstat(cir_stream_t*, cir_stat_t* stat, const char* title) {
  const auto* rec = stat ? static_cast<const cir_stream_rtp_tx_stat_t*>(stat->data) : nullptr;
  // `sizeof *rec` is not evaluated, so it is valid although rec is null here. The helper gets no
  // parts to print in this case.
  if (!rec) return cir_stream_util_log_stat(stat, sizeof *rec, "", title, nullptr, 0);
  const cir_stream_util_stat_part_t parts[] = {
      {"Common statistics for stream(cir_stream_stat_t)",
       cir_stream_util_print<cir_stream_stat_t, cir_stream_stat_print>, &rec->common},
      {"Rtp statistics(cir_stat_rtp_tx_t)", cir_stream_util_print<cir_stat_rtp_tx_t, cir_stat_rtp_tx_print>,
       &rec->rtp},
      {"Fec statistics(cir_stat_fec_tx_t)", cir_stream_util_print<cir_stat_fec_tx_t, cir_stat_fec_tx_print>,
       &rec->fec},
  };
  cir_stream_util_log_stat(stat, sizeof *rec, "cir_stream_rtp_tx_stat_t", title, parts,
                           sizeof parts / sizeof parts[0]);
}

// Takes the requests that a receive stream sends out for its CIR_EVENT_FBM_RRR events and hands
// them to the responder; anything else is answered with CIR_PASS.
int32_t _stream_rtp_tx_on_scp(cir_stream_t* s, void*, cir_stat_t* scp) {
  Tx* t = tx_of(s);
  cir_rtcp_fb_hdr_t hdr{};
  if (!feedback_of(scp, CIR_RTPFB_FMT_RRR, &hdr)) return CIR_PASS;
  // cir_module_ctrl is called with a different argument list for each control, so the casts fix
  // the type and width of what is passed. The packet goes along whole beside the parsed header,
  // and its data still belongs to the feedback object.
  return cir_module_ctrl(live(t->retx_res, t->in_line.retx_res), CIR_MOD_CTRL_FEEDBACK,
                         static_cast<const cir_rtcp_fb_hdr_t*>(&hdr), static_cast<const uint8_t*>(scp->data),
                         static_cast<size_t>(scp->size));
}

const cir_stream_gw_fec_style_t kFecStyle = {kTag, "", CIR_STREAM_GW_FEC_SOURCE_BPS, OSM_LOG_CRIT, OSM_LOG_INFO};

// The pack's first value without consuming it.
uint32_t peek_key(osm_ova_t* pack) {
  // Reading moves the pack's position, so both pointers are saved and put back. The key has to
  // stay in the pack because cir_stream_gw_fec_param gets it unread, while the other keys are
  // skipped explicitly later.
  uint8_t* rpos = pack->rpos;
  uint8_t* start = pack->start;
  const uint32_t key = osm_ova_next_as<uint32_t>(pack);
  pack->rpos = rpos;
  pack->start = start;
  return key;
}

// Serves set, get and modify: the control id picks the module operation, the first value of the
// pack picks the module and its parameter. CIR_ERROR means an unknown id, a null pack or an audio
// key on another stream; an unknown key gives CIR_ERROR_NOT_SUPPORTED, and a key whose module is
// not in the line gives CIR_PASS.
int32_t _stream_rtp_tx_on_ctrl_id_common_key(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  Tx* t = tx_of(s);
  uint32_t mod_ctrl = 0;
  switch (id) {
    case CIR_STREAM_CTRL_SET_PARAM:
      mod_ctrl = CIR_MOD_CTRL_SET;
      break;
    case CIR_STREAM_CTRL_GET_PARAM:
      mod_ctrl = CIR_MOD_CTRL_GET;
      break;
    case CIR_STREAM_CTRL_MODIFY_PARAM:
      mod_ctrl = CIR_MOD_CTRL_MODIFY;
      break;
    default:
      OSM_LOG(OSM_LOG_CRIT, kTag, "Not registered stream control id(%u) here", id);
      return CIR_ERROR;
  }
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  const uint32_t key = peek_key(pack);
  // The keys are sorted by range, so their numeric order matters: a new key that falls between
  // these bounds is accepted here and needs its own case in the switch below.
  const bool fec_key = key >= CIR_STREAM_GW_FEC_LOSS_RT && key <= CIR_STREAM_RTP_TX_KEY_FEC_AUDIO_SIGNAL;
  const bool res_key = key >= CIR_STREAM_RTP_TX_KEY_RETRANS_DIRECT && key <= CIR_STREAM_RTP_TX_KEY_MAX_PKT_KEEP_CNT;
  if (!fec_key && !res_key) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not implemented for the stream control key(%d)", static_cast<int>(key));
    return CIR_ERROR_NOT_SUPPORTED;
  }
  // The audio signal is refused on any other stream, FEC sender or not.
  if (key == CIR_STREAM_RTP_TX_KEY_FEC_AUDIO_SIGNAL && s->attr.src_attr.media_type != CIR_MEDIA_TYPE_AUDIO) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Ignored control key %d because stream is not audio", static_cast<int>(key));
    return CIR_ERROR;
  }
  // On a stream opened with FEC off, an FEC key finds null here and returns CIR_PASS, so a caller
  // may send the same settings to streams with and without FEC and not get an error.
  cir_module_t* m = fec_key ? live(t->fec_sender, t->in_line.fec_sender) : live(t->retx_res, t->in_line.retx_res);
  if (!m) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Ignored control key %d because of related mod is disabled", static_cast<int>(key));
    return CIR_PASS;
  }
  // These keys go to the helper with the stream's own control id, not mod_ctrl, and with the key
  // still in the pack. Only keys above this bound reach the code below.
  if (key <= CIR_STREAM_GW_FEC_SOURCE_BPS) return cir_stream_gw_fec_param(s, m, id, pack, &kFecStyle);
  osm_ova_next(pack);  // the key
  switch (key) {
    case CIR_STREAM_RTP_TX_KEY_FEC_AUDIO_SIGNAL:
      return cir_module_ctrl(m, mod_ctrl, static_cast<int32_t>(CIR_FEC_CTRL_KEY_NO_AUDIO_SIGNAL));
    case CIR_STREAM_RTP_TX_KEY_RETRANS_DIRECT: {
      // The value is turned round on its way to the node: 0 or a negative number becomes 1, a
      // positive one becomes 0. So -1 and 0 both give 1, and 5 gives 0.
      const int32_t v = osm_ova_next_as<int32_t>(pack);
      return cir_module_ctrl(m, mod_ctrl, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_RETRANS_DIRECT),
                             v <= 0 ? 1u : 0u);
    }
    case CIR_STREAM_RTP_TX_KEY_MAX_PKT_KEEP_DUR_MS:
      return cir_module_ctrl(m, mod_ctrl, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_KEEP_DUR_MS),
                             osm_ova_next_as<uint32_t>(pack));
    // Stands for the keep count, the one remaining key. Any other key let through by the range
    // tests without a case of its own would also be written as a keep count.
    default:
      return cir_module_ctrl(m, mod_ctrl, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_KEEP_CNT),
                             osm_ova_next_as<uint32_t>(pack));
  }
}

// The size has to be that of the send record, because the stream's getstat operation fills a
// cir_stream_rtp_tx_stat_t in the buffer made from it.
int32_t _stream_rtp_tx_ctrl_getstat(cir_stream_t* s, uint32_t, osm_ova_t*) {
  return cir_stream_getstat_z(s, static_cast<int32_t>(sizeof(cir_stream_rtp_tx_stat_t)));
}

// Each call takes the next value from the pack, so handlers with several arguments have to call it
// in the order in which the sender wrote them. Without a pack each value reads as 0.
uint32_t arg_u32(osm_ova_t* pack) { return pack ? osm_ova_next_as<uint32_t>(pack) : 0u; }

// The filter's modify control: 0, or 1 with the failure line.
int32_t modify_filter(Tx* t, int32_t key, uint32_t value) {
  // Any result other than CIR_OK is logged and turned into 1, so callers of the control do not see
  // the module's own code. The key only selects the text of the log line.
  const int32_t r = cir_module_ctrl(live(t->vid_fltr, t->in_line.vid_fltr), CIR_MOD_CTRL_MODIFY, key, value);
  if (r == CIR_OK) return CIR_OK;
  if (key == CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION)
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to configure target resolution. result: %d, target_resolution: %d",
            static_cast<int>(r), static_cast<int>(value));
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to configure vid-fltr mode. result: %d, vid_fltr_mode: %d",
            static_cast<int>(r), static_cast<int>(value));
  return 1;
}

int32_t _stream_rtp_tx_on_ctrl_id_enable_vid_fltr(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Tx* t = tx_of(s);
  const uint32_t res = arg_u32(pack);
  // The filter is switched on in the line before its resolution is set. On a stream without the
  // filter only the switch is skipped; the setting is still tried and its result decides the
  // answer.
  if (t->in_line.vid_fltr) cir_media_line_enable_module(s->line, t->vid_fltr, true);
  OSM_LOG(OSM_LOG_INFO, kTag, "Enable vid filter target resolution = %s", cir_video_resolution_type_to_str(res));
  return modify_filter(t, CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION, res);
}

int32_t _stream_rtp_tx_on_ctrl_id_disable_vid_fltr(cir_stream_t* s, uint32_t, osm_ova_t*) {
  Tx* t = tx_of(s);
  if (t->in_line.vid_fltr) cir_media_line_enable_module(s->line, t->vid_fltr, false);
  OSM_LOG(OSM_LOG_INFO, kTag, "Disable vid filter");
  return CIR_ERROR_NOT_SUPPORTED;
}

int32_t _stream_rtp_tx_on_ctrl_id_modify_target_res(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  return modify_filter(tx_of(s), CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION, arg_u32(pack));
}

int32_t _stream_rtp_tx_on_ctrl_id_modify_vid_fltr_bypass_mode(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  return modify_filter(tx_of(s), CIR_NODE_VID_FLTR_KEY_MODE, arg_u32(pack));
}

// Enables or disables an optional module of the line: 0 with the log line,
// -99 when the module is not in the line or the line refuses.
int32_t switch_module(cir_stream_t* s, cir_module_t* m, bool in_line, bool on, const char* text) {
  // Shared by the send switches and the receive stream's depack control. The flag is tested as
  // well as the pointer, so a module from an earlier open that is not in this line is refused.
  if (!in_line || !m || cir_media_line_enable_module(s->line, m, on) != 1) return CIR_ERROR_NOT_SUPPORTED;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s", text);
  return CIR_OK;
}

// Makes one control handler for each module and direction. `field` names both the slot in the
// record and its in_line flag, so the two members must have the same name.
#define RTP_TX_SWITCH(fn, field, on, text)                                 \
  int32_t fn(cir_stream_t* s, uint32_t, osm_ova_t*) {                      \
    Tx* t = tx_of(s);                                                      \
    return switch_module(s, t->field, t->in_line.field, on, text);         \
  }
RTP_TX_SWITCH(_stream_rtp_tx_on_ctrl_id_enable_aud_fdtx, fdtx, true, "Enable aud fdtx")
RTP_TX_SWITCH(_stream_rtp_tx_on_ctrl_id_disable_aud_fdtx, fdtx, false, "Disable aud fdtx")
RTP_TX_SWITCH(_stream_rtp_tx_on_ctrl_id_enable_aud_pack, pack, true, "Enable aud pack")
RTP_TX_SWITCH(_stream_rtp_tx_on_ctrl_id_disable_aud_pack, pack, false, "Disable aud pack")
RTP_TX_SWITCH(_stream_rtp_tx_on_ctrl_id_enable_retx_res, retx_res, true, "Enable retx_res")
RTP_TX_SWITCH(_stream_rtp_tx_on_ctrl_id_disable_retx_res, retx_res, false, "Disable retx_res")
#undef RTP_TX_SWITCH

int32_t _stream_rtp_tx_on_ctrl_id_change_aud_ptime(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Tx* t = tx_of(s);
  cir_module_t* p = live(t->pack, t->in_line.pack);
  // The pack node is in the line of audio streams only, so a stream opened for video refuses the
  // change.
  if (!p) return CIR_ERROR_NOT_SUPPORTED;
  return cir_module_ctrl(p, CIR_NODE_PACK_CTRL_CHANGE_PTIME, arg_u32(pack));
}

int32_t _stream_rtp_tx_on_ctrl_id_enable_periodic_retx(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Tx* t = tx_of(s);
  cir_module_t* r = live(t->retx_res, t->in_line.retx_res);
  if (!r) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Node retx res not ready");
    return CIR_ERROR_NOT_SUPPORTED;
  }
  // The interval comes first in the pack and the count second; swapping these two lines would swap
  // the values.
  const uint32_t interval = arg_u32(pack);
  const uint32_t count = arg_u32(pack);
  // An audio stream opens with the responder switched off, so it has to be switched on in the line
  // before periodic repeats can be of use.
  cir_media_line_enable_module(s->line, r, true);
  return cir_module_ctrl(r, CIR_NODE_RETX_RES_CTRL_ENABLE_PERIODIC, interval, count);
}

int32_t _stream_rtp_tx_on_ctrl_id_disable_periodic_retx(cir_stream_t* s, uint32_t, osm_ova_t*) {
  Tx* t = tx_of(s);
  cir_module_t* r = live(t->retx_res, t->in_line.retx_res);
  if (!r) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Node retx res not ready");
    return CIR_ERROR_NOT_SUPPORTED;
  }
  // This switches the responder itself off in the line, not just its repeats. On a video stream,
  // where open had switched it on, it stays off until a control or the next open switches it on
  // again.
  cir_media_line_enable_module(s->line, r, false);
  return cir_module_ctrl(r, CIR_NODE_RETX_RES_CTRL_DISABLE_PERIODIC);
}

// 0x1001 and 0x1002 run on the stream's queue like 0x1003: the FEC sender
// and the responder belong to that queue.
const cir_stream_ctrl_entry_t kTxCtrls[] = {
    {CIR_STREAM_CTRL_SET_PARAM, _stream_rtp_tx_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_GET_PARAM, _stream_rtp_tx_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_MODIFY_PARAM, _stream_rtp_tx_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REPORT_STAT, _stream_rtp_tx_ctrl_getstat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_TX_CTRL_ENABLE_VID_FLTR, _stream_rtp_tx_on_ctrl_id_enable_vid_fltr, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_RTP_TX_CTRL_DISABLE_VID_FLTR, _stream_rtp_tx_on_ctrl_id_disable_vid_fltr, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_RTP_TX_CTRL_MODIFY_TARGET_RES, _stream_rtp_tx_on_ctrl_id_modify_target_res,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_TX_CTRL_VID_FLTR_BYPASS, _stream_rtp_tx_on_ctrl_id_modify_vid_fltr_bypass_mode,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_TX_CTRL_ENABLE_AUD_FDTX, _stream_rtp_tx_on_ctrl_id_enable_aud_fdtx, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_RTP_TX_CTRL_DISABLE_AUD_FDTX, _stream_rtp_tx_on_ctrl_id_disable_aud_fdtx, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_RTP_TX_CTRL_ENABLE_AUD_PACK, _stream_rtp_tx_on_ctrl_id_enable_aud_pack, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_RTP_TX_CTRL_DISABLE_AUD_PACK, _stream_rtp_tx_on_ctrl_id_disable_aud_pack, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_RTP_TX_CTRL_CHANGE_AUD_PTIME, _stream_rtp_tx_on_ctrl_id_change_aud_ptime, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_TX_CTRL_ENABLE_RETX_RES, _stream_rtp_tx_on_ctrl_id_enable_retx_res, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_RTP_TX_CTRL_DISABLE_RETX_RES, _stream_rtp_tx_on_ctrl_id_disable_retx_res, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_RTP_TX_CTRL_ENABLE_PERIODIC_RETX, _stream_rtp_tx_on_ctrl_id_enable_periodic_retx,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_TX_CTRL_DISABLE_PERIODIC_RETX, _stream_rtp_tx_on_ctrl_id_disable_periodic_retx,
     CIR_STREAM_CTRL_MODE_ASYNC},
};

// ============================== receive stream ===================================

void _stream_rtp_rx_on_event(osm_evtq_event_t* e) {
  auto* s = static_cast<cir_stream_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!s || !ev) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] received event id[%s]", name_of(s), cir_event_id_name(ev->id));
  Rx* r = rx_of(s);
  const void* src = ev->src.kind == CIR_EVENT_SRC_MODULE ? ev->src.obj : nullptr;
  // The counterpart of the send stream's handler: the request node's packets go out as
  // CIR_EVENT_FBM_RRR and come in at the other end through _stream_rtp_tx_on_scp. The node needs
  // no in_line test, as each successful open puts it in the line.
  if (ev->id == CIR_EVENT_FBM_RRR && src && src == r->retx_req && ev->param_type == CIR_EVENT_PARAM_DATA)
    cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, ev->param.data);
}

// Builds the line from fixed points, so the order of the steps decides the result. With audio and
// FEC it grows from net_rx, rtp_rx to net_rx, rtp_rx, depack, then retx_req goes in right after
// rtp_rx and pushes depack back, and fec_rx goes in after net_rx: net_rx, fec_rx, rtp_rx,
// retx_req, depack. Moving the depack step below the retx_req step would swap those two.
bool _stream_rtp_rx_open(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  Rx* r = rx_of(s);
  if (!cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  copy_attrs(s, src, tgt);
  cir_media_line_t* line = s->line;
  r->in_line = {};
  bool ok = cir_media_line_build(line, 0, r->net_rx, r->rtp_rx, CIR_MODULE_LIST_END) == 1;
  if (ok && s->attr.src_attr.media_type == CIR_MEDIA_TYPE_AUDIO) {
    ok = ensure(s, &r->depack, CIR_MOD_KIND_NODE, "depack", nullptr) &&
         cir_media_line_insert_after(line, r->rtp_rx, r->depack) == 1;
    if (ok) {
      // Depacking waits for its enable control, while the request node below works from the start
      // for every media type.
      cir_media_line_enable_module(line, r->depack, false);
      r->in_line.depack = true;
    }
  }
  if (ok) {
    ok = ensure(s, &r->retx_req, CIR_MOD_KIND_NODE, "retx_req", nullptr) &&
         cir_media_line_insert_after(line, r->rtp_rx, r->retx_req) == 1;
    if (ok) {
      cir_media_line_enable_module(line, r->retx_req, true);
      r->in_line.retx_req = true;
      subscribe(s, CIR_EVENT_FBM_RRR, _stream_rtp_rx_on_event, true, &r->rrr_on);
    }
  }
  if (ok && s->attr.src_attr.fec.enabled) {
    // The node gets the address of this local, so the value only has to live through the call that
    // makes the module.
    uint8_t keep_stat = 1;
    ok = ensure(s, &r->fec_rx, CIR_MOD_KIND_FLOW, "fec_receiver", &keep_stat) &&
         cir_media_line_insert_after(line, r->net_rx, r->fec_rx) == 1;
    r->in_line.fec_rx = ok;
  }
  // The test stops at `!ok`, so an incomplete line is never opened. Both failures share one path,
  // which closes the list even when it was not opened.
  if (!ok || !cir_module_list_open(line, &s->attr.src_attr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open modules");
    cir_module_list_close(line);
    return false;
  }
  cir_media_line_attach_target_callback(line, s, cir_stream_super_on_completed_media);
  return true;
}

bool _stream_rtp_rx_close(cir_stream_t* s) {
  Rx* r = rx_of(s);
  cir_stream_super_close(s);
  cir_module_list_close(s->line);
  clear_attrs(s, CIR_DIRECTION_RX);
  // Unlike the send side this does not depend on the media type, so it can run after clear_attrs.
  // The slot is null when no open got as far as making the node.
  if (r->retx_req) subscribe(s, CIR_EVENT_FBM_RRR, _stream_rtp_rx_on_event, false, &r->rrr_on);
  return true;
}

void _stream_rtp_rx_uninit(cir_stream_t* s) {
  Rx* r = rx_of(s);
  subscribe(s, CIR_EVENT_FBM_RRR, _stream_rtp_rx_on_event, false, &r->rrr_on);
  for (cir_module_t** m : {&r->net_rx, &r->fec_rx, &r->rtp_rx, &r->retx_req, &r->depack})
    cir_stream_util_release_module(m);
  // Comes after the modules, because the net_rx node was made with a pointer to this analyzer.
  r->analyzer.release();
}

union rx_module_stat {
  int32_t kind;
  cir_node_rtp_rx_stat_t rtp;
  cir_flow_fec_receiver_stat_rec_t fec;
};

// Works like the send stream's getstat. rtp_rx needs no in_line test, since creation fails without
// it and each open builds the line around it; the FEC receiver is optional and does.
bool _stream_rtp_rx_getstat(cir_stream_t* s, cir_stat_t* stat) {
  auto* rec = static_cast<cir_stream_rtp_rx_stat_t*>(
      cir_stream_util_stat_record(s, stat, sizeof(cir_stream_rtp_rx_stat_t), "Invalid buffer size"));
  if (!rec) return false;
  Rx* r = rx_of(s);
  rx_module_stat u;
  if (cir_stream_util_module_stat(r->rtp_rx, CIR_NODE_STAT_KIND_RTP_RX, &u, sizeof u))
    rec->rtp = u.rtp.rec;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "rtp_rx");
  if (cir_stream_util_module_stat(live(r->fec_rx, r->in_line.fec_rx), CIR_FEC_RECEIVER_STAT_KIND, &u, sizeof u))
    rec->fec = u.fec.stat;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "fec_rx");
  return true;
}

void _stream_rtp_rx_logstat(cir_stream_t*, cir_stat_t* stat, const char* title) {
  const auto* rec = stat ? static_cast<const cir_stream_rtp_rx_stat_t*>(stat->data) : nullptr;
  if (!rec) return cir_stream_util_log_stat(stat, sizeof *rec, "", title, nullptr, 0);
  const cir_stream_util_stat_part_t parts[] = {
      {"Common statistics for stream(cir_stream_stat_t)",
       cir_stream_util_print<cir_stream_stat_t, cir_stream_stat_print>, &rec->common},
      {"Rtp statistics(cir_stat_rtp_rx_t)", cir_stream_util_print<cir_stat_rtp_rx_t, cir_stat_rtp_rx_print>,
       &rec->rtp},
      {"Fec statistics(cir_stat_fec_rx_t)", cir_stream_util_print<cir_stat_fec_rx_t, cir_stat_fec_rx_print>,
       &rec->fec},
  };
  cir_stream_util_log_stat(stat, sizeof *rec, "cir_stream_rtp_rx_stat_t", title, parts,
                           sizeof parts / sizeof parts[0]);
}

int32_t _stream_rtp_rx_on_scp(cir_stream_t* s, void*, cir_stat_t* scp) {
  Rx* r = rx_of(s);
  cir_rtcp_fb_hdr_t hdr{};
  // Takes the packets that an audio send stream gives out for CIR_EVENT_FBM_PRETXR; other feedback
  // is answered with CIR_PASS and does not reach the node.
  if (!feedback_of(scp, CIR_RTPFB_FMT_PRETXR, &hdr)) return CIR_PASS;
  return cir_module_ctrl(r->retx_req, CIR_MOD_CTRL_FEEDBACK, static_cast<const cir_rtcp_fb_hdr_t*>(&hdr),
                         static_cast<const uint8_t*>(scp->data), static_cast<size_t>(scp->size));
}

int32_t _stream_rtp_rx_ctrl_set_param(cir_stream_t*, uint32_t, osm_ova_t*) {
  OSM_LOG_ASSERT("Not implemented yet");
  return CIR_ERROR;
}

int32_t _stream_rtp_rx_ctrl_getstat(cir_stream_t* s, uint32_t, osm_ova_t*) {
  return cir_stream_getstat_z(s, static_cast<int32_t>(sizeof(cir_stream_rtp_rx_stat_t)));
}

int32_t switch_depack(cir_stream_t* s, bool on) {
  Rx* r = rx_of(s);
  // The depack node is in the line for audio only, so a stream opened for video gets
  // CIR_ERROR_NOT_SUPPORTED for both directions.
  return switch_module(s, r->depack, r->in_line.depack, on, on ? "Enable aud depack" : "Disable aud depack");
}
int32_t _stream_rtp_rx_ctrl_enable_aud_depack(cir_stream_t* s, uint32_t, osm_ova_t*) { return switch_depack(s, true); }
int32_t _stream_rtp_rx_ctrl_disable_aud_depack(cir_stream_t* s, uint32_t, osm_ova_t*) {
  return switch_depack(s, false);
}

int32_t switch_retx_req(cir_stream_t* s, bool on, osm_ova_t* pack) {
  Rx* r = rx_of(s);
  const char* verb = on ? "enable" : "disable";
  // The node is made by the first open, so this control fails on a stream that has not been opened
  // yet.
  if (!r->retx_req) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to %s retransmission request (Node retransmission request is null)", verb);
    return CIR_ERROR_INVALID_STATUS;
  }
  // The node is told first and the line is switched only when it agrees, so a refusal leaves both
  // as they were. The pack goes to the node unread, and results above 0 count as success.
  const int32_t res =
      cir_module_ctrl(r->retx_req, on ? CIR_NODE_RETX_REQ_CTRL_ENABLE : CIR_NODE_RETX_REQ_CTRL_DISABLE, pack);
  if (res < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to %s retransmission request (Node retransmission request error)", verb);
    return res;
  }
  if (r->in_line.retx_req) cir_media_line_enable_module(s->line, r->retx_req, on);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s", on ? "Enable retx_req" : "Disable retx_req");
  return CIR_OK;
}
int32_t _stream_rtp_rx_ctrl_enable_retx_req(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  return switch_retx_req(s, true, pack);
}
int32_t _stream_rtp_rx_ctrl_disable_retx_req(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  return switch_retx_req(s, false, pack);
}

// The entries that work on modules are asynchronous, so they run on the stream's queue where the
// modules live. The two direct entries run on the caller's thread, so a handler that touches a
// module must not be given that mode.
const cir_stream_ctrl_entry_t kRxCtrls[] = {
    {CIR_STREAM_CTRL_SET_PARAM, _stream_rtp_rx_ctrl_set_param, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_RTP_RX_CTRL_ENABLE_AUD_DEPACK, _stream_rtp_rx_ctrl_enable_aud_depack, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_RX_CTRL_DISABLE_AUD_DEPACK, _stream_rtp_rx_ctrl_disable_aud_depack, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_RX_CTRL_ENABLE_RETX_REQ, _stream_rtp_rx_ctrl_enable_retx_req, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_RTP_RX_CTRL_DISABLE_RETX_REQ, _stream_rtp_rx_ctrl_disable_retx_req, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REPORT_STAT, _stream_rtp_rx_ctrl_getstat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
};

// ================================ creation =========================================

cir_stream_t* init_base(const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone,
                        osm_ova_t* crte_pack, bool tx) {
  // Checked before anything is made, so there is nothing to release on this path.
  if (!frame_zone) {
    OSM_LOG_ASSERT("This stream should be set frame_zone by user");
    return nullptr;
  }
  cir_stream_t* s = nullptr;
  // The branch picks the record type, and with it the block size and the destructor. The two null
  // entries take the base defaults for feedback and for pulls, while media is admitted through the
  // conditional entry.
  if (tx)
    cir_stream_init_as<Tx>(name, zone, _stream_rtp_tx_uninit, CIR_STREAM_TYPE_RTP, CIR_DIRECTION_TX, kStreamFlags,
                           frame_zone, taskq, cir_stream_impl_on_media_cond, nullptr, nullptr, crte_pack, &s);
  else
    cir_stream_init_as<Rx>(name, zone, _stream_rtp_rx_uninit, CIR_STREAM_TYPE_RTP, CIR_DIRECTION_RX, kStreamFlags,
                           frame_zone, taskq, cir_stream_impl_on_media_cond, nullptr, nullptr, crte_pack, &s);
  // The init functions leave `s` untouched when they fail, so null here means that no stream was
  // made.
  if (!s) OSM_LOG_ASSERT("Failed to create stream");
  return s;
}

// Runs `fn` on the stream's queue (modules are made where they work).
template <typename F>
bool on_queue(cir_stream_t* s, F fn) {
  // Carries the callable and its result through the queue's single void pointer. It lives on this
  // stack frame, and so do the variables that `fn` captures by reference; that works because the
  // call waits until the function has run.
  struct Call {
    F* fn;
    bool ok;
  } call = {&fn, false};
  osm_taskqueue_sync(
      s->taskq, [](void* arg) {
        auto* c = static_cast<Call*>(arg);
        c->ok = (*c->fn)();
      },
      &call);
  return call.ok;
}

}  // namespace

// Installs the operations and the control table before any module is made, then makes the RTP
// sender on the stream's queue. The other modules wait for open, since they depend on the media
// type and on FEC.
cir_stream_t* cir_stream_rtp_tx_create(void*, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                       cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack) {
  cir_stream_t* s = init_base(name, zone, taskq, frame_zone, crte_pack, true);
  if (!s) return nullptr;
  Tx* t = tx_of(s);
  s->ops.open = _stream_rtp_tx_open;
  s->ops.start = start_modules;
  // The base operation alone: pausing a send stream does not pause its modules.
  s->ops.pause = cir_stream_super_pause;
  s->ops.resume = cir_stream_super_resume;
  s->ops.stop = stop_modules;
  s->ops.close = _stream_rtp_tx_close;
  s->ops.getstat = _stream_rtp_tx_getstat;
  s->ops.logstat = _stream_rtp_tx_logstat;
  s->ops.on_scp = _stream_rtp_tx_on_scp;
  s->ctrl_map = kTxCtrls;
  s->ctrl_count = sizeof kTxCtrls / sizeof kTxCtrls[0];
  clear_attrs(s, CIR_DIRECTION_TX);
  const bool ok = on_queue(s, [&] {
    t->rtp_sender = cir_stream_util_make_module(s, CIR_MOD_KIND_FLOW, "rtp_sender", nullptr);
    return t->rtp_sender && cir_media_line_build(s->line, 0, t->rtp_sender, CIR_MODULE_LIST_END) == 1;
  });
  if (!ok) {
    // Dropping the only reference also runs the release hook, which gives back a sender that was
    // made before the line could be built.
    cir_stream_release(s);
    return nullptr;
  }
  return s;
}

cir_stream_t* cir_stream_rtp_rx_create(void*, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                       cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack) {
  cir_stream_t* s = init_base(name, zone, taskq, frame_zone, crte_pack, false);
  if (!s) return nullptr;
  Rx* r = rx_of(s);
  s->ops.open = _stream_rtp_rx_open;
  s->ops.start = start_modules;
  s->ops.pause = pause_modules;
  s->ops.resume = resume_modules;
  s->ops.stop = stop_modules;
  s->ops.close = _stream_rtp_rx_close;
  s->ops.getstat = _stream_rtp_rx_getstat;
  s->ops.logstat = _stream_rtp_rx_logstat;
  s->ops.on_scp = _stream_rtp_rx_on_scp;
  s->ctrl_map = kRxCtrls;
  s->ctrl_count = sizeof kRxCtrls / sizeof kRxCtrls[0];
  clear_attrs(s, CIR_DIRECTION_RX);
  // The record takes over the reference from creation and drops it in the release hook. A null
  // result is caught by the next test, before any module is made.
  r->analyzer.adopt(cir_rtp_net_analyze_rx_create());
  const bool ok = r->analyzer && on_queue(s, [&] {
    cir_flow_rtp_receiver_init_t rtp_init{nullptr, 1};
    r->net_rx = cir_stream_util_make_module(s, CIR_MOD_KIND_NODE, "net_analyzer_rx", r->analyzer);
    // Made only when net_rx exists, so the single test of rtp_rx on the next line covers both
    // modules.
    if (r->net_rx) r->rtp_rx = cir_stream_util_make_module(s, CIR_MOD_KIND_FLOW, "rtp_receiver", &rtp_init);
    return r->rtp_rx && cir_media_line_build(s->line, 0, r->net_rx, r->rtp_rx, CIR_MODULE_LIST_END) == 1;
  });
  if (!ok) {
    cir_stream_release(s);
    return nullptr;
  }
  return s;
}

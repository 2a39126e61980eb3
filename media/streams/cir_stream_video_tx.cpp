// The video send stream. Its operations, apply (0x1004), modify (0x1003),
// its other controls of modes 1 and 2 and its event handler run on the
// stream's task queue (the shared worker pool); set (0x1001) and get
// (0x1002) run on the caller's thread. Set writes only the pending record,
// under `enc_lock`; apply takes a snapshot of it under the same lock,
// so a set that overlaps an apply lands whole in this apply or the next.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "media/streams/cir_stream_video_tx.h"

#include <atomic>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_task.h"
#include "media/flows/cir_flow_fec_sender.h"
#include "media/flows/cir_flow_video_encoder.h"
#include "media/nodes/cir_node_retx_res.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/nodes/cir_node_rvk_encoder.h"
#include "media/streams/cir_resolution.h"
#include "media/streams/cir_stream_mprobe_ctrl.h"
#include "media/streams/cir_stream_util.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_spin.h"

namespace {

const char kTag[] = "S.V.TX";

// These indices address `mods`, `kModSpecs` and the `args` array of create alike, so the three
// must keep one order. It is not the order of the line, which create states on its own when it
// builds it.
enum mod_idx : int {
  kFecSender,
  kRtpSender,
  kEncoder,
  kRetxRes,
  kModCount,
};

// One entry per index of `mod_idx`, in the same order. The array size checks only that there are
// not too many: a swapped pair would compile and put a module in the wrong slot.
const cir_stream_util_mod_spec_t kModSpecs[kModCount] = {
    {CIR_MOD_KIND_FLOW, "fec_sender", nullptr},
    {CIR_MOD_KIND_FLOW, "rtp_sender", nullptr},
    {CIR_MOD_KIND_FLOW, "video_encoder", nullptr},
    {CIR_MOD_KIND_NODE, "retx_res", nullptr},
};

// Both ids are subscribed with one handler, which tells them apart by id and by the module that
// sent them.
const uint32_t kEvents[] = {CIR_EVENT_FBM_MDRN, CIR_EVENT_DROPPED_FRAME};

}  // namespace

struct cir_stream_video_tx {
  // Must stay the first member: `vtx_of` casts a stream pointer straight to this type, and the
  // stream is allocated with the size of this whole struct.
  cir_stream_t base;
  cir_module_t* mods[kModCount];  // creator's references, released through the line's stops
  int32_t enc_lock;               // osm_spin over `pending` and `applied`
  // What the callers have asked for so far. A bit in its `mask` marks a single value as set since
  // it was last applied; a value without its bit is ignored by apply. Layers and class bitrates
  // are compared by content instead.
  cir_stream_video_tx_enc_t pending;
  // Written under the lock by apply, open and make_attr; the encoder flow
  // reads its temporal-layer mode at creation.
  cir_stream_video_tx_enc_t applied;
};

namespace {

typedef cir_stream_video_tx cir_stream_video_tx_t;

// Valid only for streams made by this file's create, as nothing here checks the type.
cir_stream_video_tx_t* vtx_of(cir_stream_t* s) { return reinterpret_cast<cir_stream_video_tx_t*>(s); }

const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

const char* res_name(int32_t t) { return cir_video_resolution_type_to_str(static_cast<uint32_t>(t)); }

// Only the low five bits of a key pick its mask bit: a key that ends in 5 gives 0x20. Two keys
// that are a multiple of 32 apart would share a bit, so new keys must differ in those bits.
bool bit(uint32_t mask, uint32_t key) { return (mask & (1u << (key & 31))) != 0; }

// Used at creation and again on close, so a reopened stream does not inherit the attributes of its
// last session. Both records start from zero and are assigned whole, which also clears the fields
// not named here, such as the SSRC and the FEC part.
void set_default_attrs(cir_stream_t* s) {
  cir_media_attr_t out{};
  out.media_type = CIR_MEDIA_TYPE_VIDEO;
  out.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK2;
  out.u.video.target_kbps = 800;
  out.u.video.exist_detail = 1;
  out.u.video.resolution_type = CIR_RESOLUTION_TYPE_HD;
  out.u.video.target_frm_rate = 15;
  out.rtp.enabled = 1;
  out.rtp.pt = 108;
  // 90 kHz is the usual RTP clock for video: at 15 frames per second the timestamp moves on by
  // 6000 per frame.
  out.rtp.clock_rate = 90000;
  cir_media_attr_t in{};
  in.media_type = CIR_MEDIA_TYPE_VIDEO;
  in.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RAW_I420;
  in.u.video.target_kbps = 800;
  in.u.video.exist_detail = 1;
  in.u.video.resolution_type = CIR_RESOLUTION_TYPE_HD;
  in.u.video.target_frm_rate = 15;
  s->attr.tgt_attr = out;
  s->attr.src_attr = in;
}


// ---- events ----------------------------------------------------------------------

void on_tx_event(osm_evtq_event_t* e) {
  // Passes module events on as stream events: a dropped frame of the encoder becomes a report to
  // the stream's listeners, and the RTP sender's data becomes a request to send a control packet.
  auto* vtx = static_cast<cir_stream_video_tx_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!vtx || !ev) return;
  cir_stream_t* s = &vtx->base;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] received event id[%s]", name_of(s), cir_event_id_name(ev->id));
  // An event that did not come from a module gets a null source. The source is then compared with
  // this stream's own modules, so the same event id from another stream's encoder or RTP sender is
  // ignored.
  const void* src = ev->src.kind == CIR_EVENT_SRC_MODULE ? ev->src.obj : nullptr;
  if (ev->id == CIR_EVENT_DROPPED_FRAME && src == vtx->mods[kEncoder]) {
    // The parameter is a union, so its type is checked before the member is read; a wrong type
    // drops the event.
    if (ev->param_type != CIR_EVENT_PARAM_OVA) {
      OSM_LOG_ASSERT("Invalid event parameter type[%d](expected %d)", ev->param_type, CIR_EVENT_PARAM_OVA);
      return;
    }
    cir_stream_fire_event_with_ova_param(s, CIR_EVENT_STREAM_REPORT_DROPPED_FRAME, ev->param.ova);
  } else if (ev->id == CIR_EVENT_FBM_MDRN && src == vtx->mods[kRtpSender]) {
    if (ev->param_type != CIR_EVENT_PARAM_DATA) {
      OSM_LOG_ASSERT("Invalid event parameter type[%d](expected %d)", ev->param_type, CIR_EVENT_PARAM_DATA);
      return;
    }
    cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, ev->param.data);
  }
}

// The same list and handler serve both directions, so a close takes back exactly what the open
// subscribed.
void subscribe_events(cir_stream_t* s, bool on) {
  cir_stream_util_subscribe(s, kEvents, sizeof kEvents / sizeof kEvents[0], on_tx_event, on, false);
}

// ---- operations ---------------------------------------------------------------------

bool iface_open(cir_stream_t* s, const cir_media_attr_t* in_attr, const cir_media_attr_t* out_attr) {
  cir_stream_video_tx_t* vtx = vtx_of(s);
  if (!cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  // A null attribute record leaves the stream's own record in force, which after creation or a
  // close means the defaults of 800 kbps, HD and 15 frames per second.
  if (out_attr) {
    {
      osm_spin_guard g(&vtx->enc_lock);
      // Keeps the applied record in step with the rate the modules are about to open with. Without
      // it an apply that does not set the bitrate would send the encoder and the FEC sender the
      // old rate.
      vtx->applied.target_kbps = static_cast<int32_t>(out_attr->u.video.target_kbps);
    }
    cir_stream_util_store_video_attr(&s->attr.tgt_attr, out_attr);
  }
  if (in_attr) {
    cir_stream_util_store_video_attr(&s->attr.src_attr, in_attr);
  }
  // Every module opens with the target attributes as stored in the stream, not with the caller's
  // record, so the storing above has to come first. On failure the list is closed, which covers
  // modules that had already opened.
  if (!cir_module_list_open(s->line, &s->attr.tgt_attr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to open modules in LINE[%s]", cir_media_line_get_name(s->line));
    cir_module_list_close(s->line);
    return false;
  }
  // Comes last, so a failed open leaves no subscription behind.
  subscribe_events(s, true);
  return true;
}

bool iface_start(cir_stream_t* s) {
  // The modules start before the base stream does; if one of them fails, the whole list is stopped
  // and the base start is not reached.
  if (!cir_module_list_start(s->line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to start modules");
    cir_module_list_stop(s->line);
    return false;
  }
  return cir_stream_super_start(s);
}

bool iface_stop(cir_stream_t* s) {
  // The reverse of start: the base stream stops first, then the modules.
  cir_stream_super_stop(s);
  cir_module_list_stop(s->line);
  return true;
}

// The modules go first. If they refuse, the base stream is not paused and its state stays as it
// was; resume follows the same pattern.
bool iface_pause(cir_stream_t* s) { return cir_module_list_pause(s->line) && cir_stream_super_pause(s); }

bool iface_resume(cir_stream_t* s) { return cir_module_list_resume(s->line) && cir_stream_super_resume(s); }

bool iface_close(cir_stream_t* s) {
  cir_stream_super_close(s);
  cir_module_list_close(s->line);
  // Resets the attributes only. The pending and applied encoder values live on, apart from the
  // target bitrate that a later open with output attributes overwrites.
  set_default_attrs(s);
  subscribe_events(s, false);
  return true;
}

// Hands received RTCP feedback to the module that can act on it and returns that module's result.
// Empty or unparsable packets and other feedback kinds return CIR_PASS.
int32_t iface_on_scp(cir_stream_t* s, void* /*ignored*/, cir_stat_t* scp) {
  if (!scp || !scp->data) return CIR_PASS;
  const auto* pkt = static_cast<const uint8_t*>(scp->data);
  cir_rtcp_fb_hdr_t hdr{};
  if (!cir_rtcp_fb_parse_hdr(pkt, scp->size, &hdr)) return CIR_PASS;
  cir_stream_video_tx_t* vtx = vtx_of(s);
  const auto len = static_cast<size_t>(scp->size);
  // Both the packet type and the format must match, since format numbers are reused between the
  // two feedback types. The parsed header is a local, so its address is good only while the
  // control call runs.
  if (hdr.pt == CIR_RTCP_PT_PSFB && hdr.fmt == CIR_PSFB_FMT_PEI)
    return cir_module_ctrl(vtx->mods[kEncoder], CIR_MOD_CTRL_FEEDBACK, reinterpret_cast<int64_t>(&hdr),
                           reinterpret_cast<int64_t>(pkt), static_cast<int64_t>(len));
  // Goes to the module that answers retransmission requests, not to the encoder.
  if (hdr.pt == CIR_RTCP_PT_RTPFB && hdr.fmt == CIR_RTPFB_FMT_RRR)
    return cir_module_ctrl(vtx->mods[kRetxRes], CIR_MOD_CTRL_FEEDBACK, &hdr, pkt, len);
  return CIR_PASS;
}

// ---- statistics ----------------------------------------------------------------------

union module_stat {
  // The union is one scratch buffer that is large enough for the record of whichever module is
  // asked. Its content is valid only until the next request, so getstat copies each part out
  // before it asks again.
  int32_t kind;
  cir_node_rtp_tx_stat_t rtp;
  cir_flow_fec_sender_stat_rec_t fec;
  cir_node_vid_encoder_stat_t vid;
};

// Builds the stream's record from three modules. A module that gives no statistics is only logged,
// its part is not written here, and the result is still true; false comes only when the record
// itself could not be had.
bool iface_getstat(cir_stream_t* s, cir_stat_t* stat) {
  auto* rec = static_cast<cir_stream_video_tx_stat_t*>(
      cir_stream_util_stat_record(s, stat, sizeof(cir_stream_video_tx_stat_t), "Invalid buffer size"));
  if (!rec) return false;
  cir_stream_video_tx_t* vtx = vtx_of(s);
  module_stat u;
  if (cir_stream_util_module_stat(vtx->mods[kRtpSender], CIR_NODE_STAT_KIND_RTP_TX, &u, sizeof u))
    rec->rtp = u.rtp.rec;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "rtp_tx");
  if (cir_stream_util_module_stat(vtx->mods[kFecSender], CIR_FEC_SENDER_STAT_KIND, &u, sizeof u))
    rec->fec = u.fec.stat;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "fec_tx");
  if (cir_stream_util_module_stat(vtx->mods[kEncoder], CIR_NODE_STAT_KIND_VID_ENCODER, &u, sizeof u)) {
    // The encoder's record and its current frame rate come from the same answer, so they belong to
    // the same moment.
    rec->vid.encoder = u.vid.rec;
    rec->vid.cur_fps = u.vid.fps;
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "vid_tx");
  }
  return true;
}

// The parts are printed in the order of the table below. Without data the call still goes through,
// with an empty type name and no parts, so the handling of that case stays in the shared helper.
void iface_logstat(cir_stream_t* /*s*/, cir_stat_t* stat, const char* title) {
  const auto* rec = stat ? static_cast<const cir_stream_video_tx_stat_t*>(stat->data) : nullptr;
  if (!rec) return cir_stream_util_log_stat(stat, sizeof *rec, "", title, nullptr, 0);
  const cir_stream_util_stat_part_t parts[] = {
      {"Common statistics for stream(cir_stream_stat_t)",
       cir_stream_util_print<cir_stream_stat_t, cir_stream_stat_print>, &rec->common},
      {"Rtp statistics(cir_stat_rtp_tx_t)", cir_stream_util_print<cir_stat_rtp_tx_t, cir_stat_rtp_tx_print>,
       &rec->rtp},
      {"Fec statistics(cir_stat_fec_tx_t)", cir_stream_util_print<cir_stat_fec_tx_t, cir_stat_fec_tx_print>,
       &rec->fec},
      {"Vid statistics(cir_stat_vid_tx_t)", cir_stream_util_print<cir_stat_vid_tx_t, cir_stat_vid_tx_print>,
       &rec->vid},
  };
  cir_stream_util_log_stat(stat, sizeof *rec, "cir_stream_video_tx_stat_t", title, parts,
                           sizeof parts / sizeof parts[0]);
}

// ---- controls ----------------------------------------------------------------------------

int32_t ctrl_set_param(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  // Stores one value in the pending record; nothing reaches the encoder until an apply. The pack
  // is read in order, the key first and then its values. Bad input is logged and still returns
  // CIR_OK, so a caller cannot tell from the result that it was refused.
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_OK;
  }
  cir_stream_video_tx_t* vtx = vtx_of(s);
  const auto key = static_cast<uint32_t>(osm_ova_next(pack));
  // Values are read before the lock is taken: the pack is the caller's.
  cir_stream_video_tx_enc_t v{};
  // Points at the pending field that the key selects. Taking the address needs no lock; the write
  // through it below is made under the lock.
  int32_t* field = nullptr;
  switch (key) {
    case CIR_STREAM_VIDEO_TX_KEY_LAYERS: {
      const auto count = static_cast<int32_t>(osm_ova_next(pack));
      // Checked before any pair is read, because the count bounds the writes into the fixed array.
      // A count of 0 is valid and empties the layer list.
      if (count < 0 || count > CIR_STREAM_VIDEO_TX_MAX_LAYERS) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Invalid requested layer count [%d] (maximum %d)", count,
                static_cast<int>(CIR_STREAM_VIDEO_TX_MAX_LAYERS));
        return CIR_OK;
      }
      v.layer_count = count;
      for (int32_t i = 0; i < count; ++i) {
        v.layers[i][0] = static_cast<int32_t>(osm_ova_next(pack));
        v.layers[i][1] = static_cast<int32_t>(osm_ova_next(pack));
      }
      osm_spin_guard g(&vtx->enc_lock);
      vtx->pending.layer_count = v.layer_count;
      // The whole array is copied, so slots past the count become zero and do not keep entries of
      // a longer, earlier list.
      memcpy(vtx->pending.layers, v.layers, sizeof v.layers);
      vtx->pending.mask |= 1u << (key & 31);
      return CIR_OK;
    }
    case CIR_STREAM_VIDEO_TX_KEY_CLASS_BITRATES: {
      const auto* kbps = osm_ova_next_as<const int32_t*>(pack);
      // A null table is not an error: the zeroed local is stored, so all class bitrates become 0.
      // The caller's table is read here and not kept.
      if (kbps) memcpy(v.class_kbps, kbps, sizeof v.class_kbps);
      osm_spin_guard g(&vtx->enc_lock);
      memcpy(vtx->pending.class_kbps, v.class_kbps, sizeof v.class_kbps);
      vtx->pending.mask |= 1u << (key & 31);
      return CIR_OK;
    }
    case CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE: field = &vtx->pending.target_kbps; break;
    case CIR_STREAM_VIDEO_TX_KEY_MAX_FRAMERATE: field = &vtx->pending.max_fps; break;
    case CIR_STREAM_VIDEO_TX_KEY_MAX_RESOLUTION_TYPE: field = &vtx->pending.max_resolution_type; break;
    case CIR_STREAM_VIDEO_TX_KEY_MAX_LAYER_NUM: field = &vtx->pending.max_layers; break;
    case CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL: field = &vtx->pending.tl_mode; break;
    case CIR_STREAM_VIDEO_TX_KEY_QA_TOOLS: field = &vtx->pending.qa_tools; break;
    case CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MAX_INTV: field = &vtx->pending.keyframe_max_intv_ms; break;
    case CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MIN_INTV: field = &vtx->pending.keyframe_min_intv_ms; break;
    case CIR_STREAM_VIDEO_TX_KEY_ENABLE_THUMB: field = &vtx->pending.enable_thumb; break;
    case CIR_STREAM_VIDEO_TX_KEY_ENABLE_SCENE_AFPS: field = &vtx->pending.enable_scene_afps; break;
    case CIR_STREAM_VIDEO_TX_KEY_ENABLE_SIMULCAST: field = &vtx->pending.enable_simulcast; break;
    case CIR_STREAM_VIDEO_TX_KEY_DISABLE_ADAPTIVE_RES: field = &vtx->pending.disable_adaptive_res; break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid key [%d]", static_cast<int>(key));
      return CIR_OK;
  }
  auto value = static_cast<int32_t>(osm_ova_next(pack));
  // The switch is stored as a mode: 1, or any other value that is not zero, becomes 3, and 0 stays
  // 0. The logs and the encoder therefore see 3 and not the caller's number.
  if (key == CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL) value = value != 0 ? 3 : 0;
  osm_spin_guard g(&vtx->enc_lock);
  *field = value;
  // Set in the same lock section as the value, so apply cannot see the bit without the value it
  // stands for.
  vtx->pending.mask |= 1u << (key & 31);
  return CIR_OK;
}

// Forwards a query to the encoder or the FEC sender, which get the caller's output pointers from
// the pack. An unknown key or a null pack returns CIR_OK with nothing written, so the caller
// should preset its outputs.
int32_t ctrl_get_param(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  if (!pack) return CIR_OK;
  cir_stream_video_tx_t* vtx = vtx_of(s);
  const auto key = static_cast<uint32_t>(osm_ova_next(pack));
  switch (key) {
    case CIR_STREAM_VIDEO_TX_KEY_GET_REQUIRED_BITRATE:
      return cir_module_ctrl(vtx->mods[kEncoder], CIR_MOD_CTRL_GET, static_cast<int>(CIR_FLOW_VENC_KEY_GET_1004),
                             osm_ova_next_as<void*>(pack));
    case CIR_STREAM_VIDEO_TX_KEY_GET_ENCODER_BITRATE:
      return cir_module_ctrl(vtx->mods[kEncoder], CIR_MOD_CTRL_GET, static_cast<int>(CIR_FLOW_VENC_KEY_GET_1006),
                             osm_ova_next_as<void*>(pack));
    case CIR_STREAM_VIDEO_TX_KEY_GET_FEC_STATE: {
      // The two pointers are taken in separate statements because the order in which C++ evaluates
      // call arguments is not fixed; read inside the call they could be swapped.
      void* protecting = osm_ova_next_as<void*>(pack);
      void* ratio = osm_ova_next_as<void*>(pack);
      return cir_module_ctrl(vtx->mods[kFecSender], CIR_MOD_CTRL_GET, static_cast<int>(CIR_FEC_GET_PROTECTING),
                             protecting, ratio);
    }
    default:
      return CIR_OK;
  }
}

// Logs the changes that a snapshot of the pending record brings, in the
// order the call engine reads them.
void log_changes(const cir_stream_video_tx_enc_t& from, const cir_stream_video_tx_enc_t& p) {
  // A line is written for each set bit, even if the value is the same: setting 800 over 800 logs
  // "from 800 to 800".
  const uint32_t m = p.mask;
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed TARGET_BITRATE from %d to %d", from.target_kbps, p.target_kbps);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_MAX_RESOLUTION_TYPE))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed MAX_RESOLUTION_TYPE from %s to %s", res_name(from.max_resolution_type),
            res_name(p.max_resolution_type));
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_MAX_FRAMERATE))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed MAX_FRAMERATE from %d to %d", from.max_fps, p.max_fps);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_MAX_LAYER_NUM))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed MAX_LAYER_NUM from %d to %d", from.max_layers, p.max_layers);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed ENABLE_TL from %d to %d", from.tl_mode, p.tl_mode);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_QA_TOOLS))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed QA_TOOLS from %u to %u", static_cast<uint32_t>(from.qa_tools),
            static_cast<uint32_t>(p.qa_tools));
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MAX_INTV))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed KEYFRAME_MAX_INTV from %d msec to %d msec", from.keyframe_max_intv_ms,
            p.keyframe_max_intv_ms);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MIN_INTV))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed KEYFRAME_MIN_INTV from %d msec to %d msec", from.keyframe_min_intv_ms,
            p.keyframe_min_intv_ms);
}

// Split from `log_changes` so that the note about the key-frame intervals lands between the two
// groups.
void log_late_changes(const cir_stream_video_tx_enc_t& from, const cir_stream_video_tx_enc_t& p) {
  const uint32_t m = p.mask;
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_ENABLE_THUMB))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed ENABLE_THUMB from %d to %d", from.enable_thumb, p.enable_thumb);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_ENABLE_SCENE_AFPS))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed ENABLE_SCENE_AFPS from %d to %d", from.enable_scene_afps,
            p.enable_scene_afps);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_ENABLE_SIMULCAST))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed ENABLE_SIMULCAST from %d to %d", from.enable_simulcast, p.enable_simulcast);
  if (bit(m, CIR_STREAM_VIDEO_TX_KEY_DISABLE_ADAPTIVE_RES))
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed DISABLE_ADAPTIVE_RES from %d to %d", from.disable_adaptive_res,
            p.disable_adaptive_res);
}

// The values of the pending snapshot whose bits are set, into `a`.
void copy_set_values(const cir_stream_video_tx_enc_t& p, cir_stream_video_tx_enc_t* a) {
  // Pairs a key with the member it controls, so the copy is one loop. A new single-value key needs
  // an entry here as well as its case in `ctrl_set_param`; without the entry its bit would be set
  // but its value would not reach the applied record.
  struct field {
    uint32_t key;
    int32_t cir_stream_video_tx_enc_t::*member;
  };
  static const field kFields[] = {
      {CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE, &cir_stream_video_tx_enc_t::target_kbps},
      {CIR_STREAM_VIDEO_TX_KEY_MAX_RESOLUTION_TYPE, &cir_stream_video_tx_enc_t::max_resolution_type},
      {CIR_STREAM_VIDEO_TX_KEY_MAX_FRAMERATE, &cir_stream_video_tx_enc_t::max_fps},
      {CIR_STREAM_VIDEO_TX_KEY_MAX_LAYER_NUM, &cir_stream_video_tx_enc_t::max_layers},
      {CIR_STREAM_VIDEO_TX_KEY_ENABLE_TL, &cir_stream_video_tx_enc_t::tl_mode},
      {CIR_STREAM_VIDEO_TX_KEY_QA_TOOLS, &cir_stream_video_tx_enc_t::qa_tools},
      {CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MAX_INTV, &cir_stream_video_tx_enc_t::keyframe_max_intv_ms},
      {CIR_STREAM_VIDEO_TX_KEY_KEYFRAME_MIN_INTV, &cir_stream_video_tx_enc_t::keyframe_min_intv_ms},
      {CIR_STREAM_VIDEO_TX_KEY_ENABLE_THUMB, &cir_stream_video_tx_enc_t::enable_thumb},
      {CIR_STREAM_VIDEO_TX_KEY_ENABLE_SCENE_AFPS, &cir_stream_video_tx_enc_t::enable_scene_afps},
      {CIR_STREAM_VIDEO_TX_KEY_ENABLE_SIMULCAST, &cir_stream_video_tx_enc_t::enable_simulcast},
      {CIR_STREAM_VIDEO_TX_KEY_DISABLE_ADAPTIVE_RES, &cir_stream_video_tx_enc_t::disable_adaptive_res},
  };
  // Values without a bit keep what is applied: with only the bitrate bit set, a pending 1200
  // replaces 800 while the frame rate stays as it is. Layers and class bitrates are left out,
  // because apply compares them itself.
  for (const field& f : kFields)
    if (bit(p.mask, f.key)) a->*f.member = p.*f.member;
}

// Order matters, and only the first `layer_count` pairs are compared: {1,2},{3,4} against
// {3,4},{1,2} counts as a change, while leftovers past the count do not.
bool same_layers(const cir_stream_video_tx_enc_t& p, const cir_stream_video_tx_enc_t& a) {
  if (p.layer_count != a.layer_count) return false;
  for (int32_t i = 0; i < p.layer_count; ++i)
    if (p.layers[i][0] != a.layers[i][0] || p.layers[i][1] != a.layers[i][1]) return false;
  return true;
}

// Merges the pending values into the applied record and sends the outcome to the encoder and the
// FEC sender. The lock is held only for copying; logging and module controls run on local copies,
// so a caller of set does not spin while a module works.
int32_t ctrl_apply(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* /*pack*/) {
  cir_stream_video_tx_t* vtx = vtx_of(s);
  cir_module_t* enc = vtx->mods[kEncoder];
  cir_stream_video_tx_enc_t p;
  cir_stream_video_tx_enc_t from;
  cir_stream_video_tx_enc_t a;
  {
    // One lock section gives three matching copies: `p` is what was asked, `from` the values
    // before the merge, for the logs, and `a` the values after it, for the modules. If 1200 kbps
    // is pending over 800, `from` holds 800 and `a` holds 1200.
    osm_spin_guard g(&vtx->enc_lock);
    p = vtx->pending;
    from = vtx->applied;
    copy_set_values(p, &vtx->applied);
    a = vtx->applied;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Apply set values [%08x]", p.mask);
  log_changes(from, p);
  // Compares the merged values, so the message comes back on every apply while the two differ,
  // even if neither was changed this time. Only the minimum is passed to the encoder below.
  if (a.keyframe_min_intv_ms != a.keyframe_max_intv_ms)
    OSM_LOG(OSM_LOG_MIN, kTag,
            "key-frame MAX and MIN interval is not same. This version follow minimum value. max: %u ms, min: %u ms",
            static_cast<uint32_t>(a.keyframe_max_intv_ms), static_cast<uint32_t>(a.keyframe_min_intv_ms));
  log_late_changes(from, p);
  // The full option set goes out on every apply, whatever bits were set, so the encoder gets a
  // complete state and not a difference. A failure is logged only: the applied record keeps the
  // new values and the remaining steps still run.
  if (cir_module_ctrl(enc, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VENC_KEY_OPTIONS),
                      static_cast<int64_t>(a.target_kbps), static_cast<int64_t>(a.max_fps),
                      static_cast<int64_t>(a.max_resolution_type), static_cast<int64_t>(a.tl_mode),
                      static_cast<int64_t>(a.keyframe_min_intv_ms), static_cast<int64_t>(a.enable_thumb),
                      static_cast<int64_t>(a.enable_scene_afps), static_cast<int64_t>(a.enable_simulcast),
                      static_cast<int64_t>(a.disable_adaptive_res)) != CIR_OK)
    OSM_LOG(OSM_LOG_MAJ, kTag, "cir_module_ctrl returned fail");
  // The FEC sender works in bits per second: 800 kbps becomes 800000. The product is 32 bits wide
  // and wraps above 4294967 kbps.
  if (vtx->mods[kFecSender])
    cir_module_ctrl(vtx->mods[kFecSender], CIR_MOD_CTRL_MODIFY, static_cast<uint32_t>(CIR_FEC_CTRL_KEY_SOURCE_BPS),
                    static_cast<uint32_t>(a.target_kbps) * 1000u);
  // Unlike the options above, this goes out only when it was set since the last apply.
  if (bit(p.mask, CIR_STREAM_VIDEO_TX_KEY_QA_TOOLS))
    cir_module_ctrl(enc, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VENC_KEY_1002), a.qa_tools);
  int32_t result = CIR_OK;
  // `a` still holds the layers of the last apply, since the merge does not touch them. An
  // unchanged list is thus not sent again, even if a caller has set it once more.
  if (!same_layers(p, a)) {
    osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "mod_ctrl");
    // The applied layers have not been changed at this point, so the next apply finds the same
    // difference and tries again.
    if (!pack) {
      OSM_LOG_ASSERT("cannot create ova for module control");
      return CIR_ERROR;
    }
    // The count comes first, then two values per layer, so two layers make a pack of five values.
    osm_ova_put<int64_t>(pack, p.layer_count);
    for (int32_t i = 0; i < p.layer_count; ++i) {
      osm_ova_put<int64_t>(pack, p.layers[i][0]);
      osm_ova_put<int64_t>(pack, p.layers[i][1]);
    }
    {
      osm_spin_guard g(&vtx->enc_lock);
      vtx->applied.layer_count = p.layer_count;
      memcpy(vtx->applied.layers, p.layers, sizeof p.layers);
    }
    // The pack's address is passed as an integer. It is released right after the call, whatever
    // the result.
    result = cir_module_ctrl(enc, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VENC_KEY_1003),
                             reinterpret_cast<int64_t>(pack));
    osm_ova_release(pack);
  }
  // The same scheme for the class bitrates: a content comparison, then a pack. When this step
  // runs, its result replaces that of the layer step.
  if (memcmp(p.class_kbps, a.class_kbps, sizeof p.class_kbps) != 0) {
    osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "mod_ctrl");
    if (!pack) {
      OSM_LOG_ASSERT("cannot create ova for module control");
      return CIR_ERROR;
    }
    // The encoder copies the table while the control runs.
    int32_t table[CIR_STREAM_VIDEO_TX_CLASSES];
    {
      // The local table lets the encoder read without the lock while the applied record remains
      // free for other threads.
      osm_spin_guard g(&vtx->enc_lock);
      memcpy(vtx->applied.class_kbps, p.class_kbps, sizeof p.class_kbps);
      memcpy(table, vtx->applied.class_kbps, sizeof table);
    }
    // Only the pointer goes into the pack, and it points into this stack frame, so the control has
    // to finish before the function returns.
    osm_ova_put<const int32_t*>(pack, table);
    result = cir_module_ctrl(enc, CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VENC_KEY_1005),
                             reinterpret_cast<int64_t>(pack));
    osm_ova_release(pack);
  }
  osm_spin_guard g(&vtx->enc_lock);
  vtx->pending.mask &= ~p.mask;
  return result;
}

// Passes one setting straight to the FEC sender or the retransmission module, with no pending or
// applied copy. Results of the module controls are dropped and the answer is CIR_OK, also for an
// unknown key, which is logged.
int32_t ctrl_modi_param(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  if (!pack) return CIR_OK;
  cir_stream_video_tx_t* vtx = vtx_of(s);
  cir_module_t* fec = vtx->mods[kFecSender];
  cir_module_t* retx = vtx->mods[kRetxRes];
  const auto key = static_cast<uint32_t>(osm_ova_next(pack));
  const auto fec_key = [](cir_fec_ctrl_key_e k) { return static_cast<uint32_t>(k); };
  switch (key) {
    case CIR_STREAM_VIDEO_TX_KEY_FEC_LOSS_RT:
      // The loss rate and its two thresholds travel as doubles, the other keys as 32-bit integers.
      // Whoever fills the pack has to use the matching type.
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_STREAM_LOSS_RT), osm_ova_next_as<double>(pack));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_FEC_LOSSRT_TH_HI:
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_LOSSRT_TH_HI), osm_ova_next_as<double>(pack));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_FEC_LOSSRT_TH_LO:
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_LOSSRT_TH_LO), osm_ova_next_as<double>(pack));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_BPS:
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_PROBING_BPS),
                      static_cast<uint32_t>(osm_ova_next(pack)));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_FEC_PROBING_END:
      // Takes no value: the key alone is the message.
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_PROBING_END));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_FEC_SB_LATENCY_HI:
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_SB_LATENCY_HI),
                      static_cast<uint32_t>(osm_ova_next(pack)));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_FEC_SB_LATENCY_LO:
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_SB_LATENCY_LO),
                      static_cast<uint32_t>(osm_ova_next(pack)));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_FEC_BYPASS:
      cir_module_ctrl(fec, CIR_MOD_CTRL_MODIFY, fec_key(CIR_FEC_CTRL_KEY_BYPASS),
                      static_cast<uint32_t>(osm_ova_next(pack)));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_RETX_DIRECT:
      // The sense is turned round on the way: 0 or a negative value sends 1, a positive value
      // sends 0.
      cir_module_ctrl(retx, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_RETRANS_DIRECT),
                      static_cast<int32_t>(osm_ova_next(pack)) <= 0 ? 1u : 0u);
      break;
    case CIR_STREAM_VIDEO_TX_KEY_RETX_KEEP_DUR_MS:
      cir_module_ctrl(retx, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_KEEP_DUR_MS),
                      static_cast<uint32_t>(osm_ova_next(pack)));
      break;
    case CIR_STREAM_VIDEO_TX_KEY_RETX_KEEP_CNT:
      cir_module_ctrl(retx, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_KEEP_CNT),
                      static_cast<uint32_t>(osm_ova_next(pack)));
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Unknown MODIFY: key=%d", static_cast<int>(key));
      break;
  }
  return CIR_OK;
}

// Asks for a record of the same size that `iface_getstat` fills; the two must stay in step.
int32_t ctrl_report_stat(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* /*pack*/) {
  return cir_stream_getstat_z(s, static_cast<int32_t>(sizeof(cir_stream_video_tx_stat_t)));
}

// The mode decides the thread. Set and get are direct, which is why the pending record needs a
// lock at all. Apply updates the applied record in several lock sections and relies on the task
// queue to keep two applies from mixing.
const cir_stream_ctrl_entry_t kCtrlMap[] = {
    {CIR_STREAM_CTRL_SET_PARAM, ctrl_set_param, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_GET_PARAM, ctrl_get_param, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_APPLY, ctrl_apply, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_MODIFY_PARAM, ctrl_modi_param, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_MPROBE_SUBSCRIBE, cir_stream_mprobe_ctrl_subscribe, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_REPORT_STAT, ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_OVERLOAD, cir_stream_ctrl_enable_oc, CIR_STREAM_CTRL_MODE_ASYNC},
};

// ---- teardown -------------------------------------------------------------------------------

void stream_uninit(cir_stream_t* s) { cir_stream_util_release_modules(s, vtx_of(s)->mods, kModCount); }

void task_read_applied(cir_task_ctx_t* ctx) {
  auto* vtx = vtx_of(static_cast<cir_stream_t*>(ctx->obj));
  // The lock is still needed on the task queue, because `cir_stream_video_tx_make_attr` writes the
  // applied record on its caller's thread.
  osm_spin_guard g(&vtx->enc_lock);
  *static_cast<cir_stream_video_tx_enc_t*>(ctx->data) = vtx->applied;
}

}  // namespace

// ---- public functions ---------------------------------------------------------------------

cir_stream_t* cir_stream_video_tx_create(void* /*ignored*/, const char* name, osm_zone_t* zone,
                                         osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone) {
  cir_stream_t* s = nullptr;
  // The size passed is that of the whole derived struct, which leaves room for the modules, the
  // lock and the two records behind the base stream.
  cir_stream_init_with_taskqueue(name, zone, stream_uninit, CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_TX,
                                 CIR_MEDIA_TYPE_VIDEO, frame_zone, taskq, cir_stream_impl_on_media_async,
                                 cir_stream_impl_on_scp_async, nullptr, 0, nullptr, sizeof(cir_stream_video_tx_t),
                                 &s);
  if (!s) {
    OSM_LOG_ASSERT("Failed to create stream");
    return nullptr;
  }
  cir_stream_video_tx_t* vtx = vtx_of(s);
  s->ops.open = iface_open;
  s->ops.start = iface_start;
  s->ops.pause = iface_pause;
  s->ops.resume = iface_resume;
  s->ops.stop = iface_stop;
  s->ops.close = iface_close;
  s->ops.getstat = iface_getstat;
  s->ops.logstat = iface_logstat;
  s->ops.on_scp = iface_on_scp;
  s->ctrl_map = kCtrlMap;
  s->ctrl_count = sizeof(kCtrlMap) / sizeof(kCtrlMap[0]);
  // Has to precede the creation of the modules, which reads the applied record. The numbers match
  // the default attributes.
  vtx->applied.target_kbps = 800;
  vtx->applied.max_fps = 15;
  vtx->applied.max_resolution_type = CIR_RESOLUTION_TYPE_HD;
  // Starting with equal records means that a first apply with no layers or class bitrates set
  // finds no difference and sends neither.
  vtx->pending = vtx->applied;
  vtx->pending.mask = 0;
  void* args[kModCount] = {};
  // The encoder is the only module with a creation argument. It is an address inside the stream,
  // so it stays valid as long as the stream does.
  args[kEncoder] = &vtx->applied.tl_mode;
  bool ok = cir_stream_util_make_modules(s, kModSpecs, kModCount, args, vtx->mods);
  if (ok) {
    const cir_module_user_cbs_t cbs{cir_stream_run_on_line};
    // The RTP sender is left out: only these three get the callback that runs work on the line,
    // with the stream as its user pointer.
    for (int i : {kEncoder, kFecSender, kRetxRes}) cir_module_set_user_cbs(vtx->mods[i], &cbs, s);
    set_default_attrs(s);
    cir_module_t** m = vtx->mods;
    // The order of the arguments is the order of the line: encoded frames become RTP packets,
    // which pass the retransmission store and then the FEC sender. The list needs its end marker.
    // What leaves the line goes to the stream's completed-media handler.
    ok = cir_media_line_build(s->line, 0, m[kEncoder], m[kRtpSender], m[kRetxRes], m[kFecSender],
                              CIR_MODULE_LIST_END) == 1 &&
         cir_media_line_attach_target_callback(s->line, s, cir_stream_super_on_completed_media) == 1;
  }
  if (!ok) {
    OSM_LOG_ASSERT("Failed to create stream");
    // The stream already exists here, so a release is what cleans it up, with any modules that
    // were made.
    cir_stream_release(s);
    return nullptr;
  }
  return s;
}

// Either output may be null. The pending record is copied at once, on the caller's thread.
bool cir_stream_video_tx_get_enc_values(cir_stream_t* stream, cir_stream_video_tx_enc_t* pending,
                                        cir_stream_video_tx_enc_t* applied) {
  if (!stream) return false;
  cir_stream_video_tx_t* vtx = vtx_of(stream);
  if (pending) {
    osm_spin_guard g(&vtx->enc_lock);
    *pending = vtx->pending;
  }
  // Read by a task on the stream's queue, so the copy cannot fall between the lock sections of a
  // running apply and show new options beside old layers.
  if (applied)
    cir_taskqueue_run(stream->taskq, task_read_applied, stream, nullptr, applied, nullptr, stream, nullptr, nullptr);
  return true;
}

// Changes nothing but the record passed in, so it belongs between `cir_stream_video_tx_make_attr`,
// which fills in a 3x3 block, and the open that uses the record. Disabled FEC or a zero side
// leaves the record as it is.
void cir_stream_video_tx_make_fec_sbsize(cir_fec_attr_t* fec, uint32_t width, uint32_t height) {
  if (!fec || !fec->enabled) {
    OSM_LOG(OSM_LOG_MIN, kTag, "The fec is not enabled. Ignore this.");
    return;
  }
  if (width == 0 || height == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Source block's width/height should not be ZERO");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Change fec source block size: %ux%u --> %ux%u", fec->width, fec->height, width, height);
  fec->width = width;
  fec->height = height;
}

bool cir_stream_video_tx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t in_codec, uint32_t out_codec,
                                   uint32_t codec_opt, uint32_t target_kbps, uint32_t max_fps,
                                   uint32_t max_resolution_type, uint32_t pt, uint32_t fec_pt, uint32_t crypto_type,
                                   const uint8_t* key, uint32_t key_len, cir_media_attr_t* in_attr,
                                   cir_media_attr_t* out_attr) {
  if (!stream) {
    OSM_LOG_ASSERT("Invalid stream");
    return false;
  }
  // Starts from the stream's own record, so fields not named below keep their stored values. The
  // input is raw video that does not come by RTP, hence no RTP part.
  if (in_attr) {
    *in_attr = stream->attr.src_attr;
    in_attr->ssrc = ssrc;
    in_attr->u.video.codec_type = in_codec;
    in_attr->u.video.codec_opt = codec_opt;
    in_attr->u.video.target_kbps = target_kbps;
    in_attr->u.video.exist_detail = 0;
    in_attr->rtp.enabled = 0;
  }
  if (out_attr) {
    *out_attr = stream->attr.tgt_attr;
    cir_video_attr_t& v = out_attr->u.video;
    v.codec_opt = codec_opt;
    out_attr->ssrc = ssrc;
    v.codec_type = out_codec;
    v.exist_detail = 1;
    v.target_kbps = target_kbps;
    v.target_frm_rate = max_fps;
    // The resolution is chosen from the bitrate and frame rate, with the caller's maximum as a
    // further input. The applied record below keeps that maximum and not the choice made here.
    v.resolution_type = static_cast<uint32_t>(cir_find_optimal_resolution_type(
        target_kbps, static_cast<int32_t>(max_fps), static_cast<int32_t>(max_resolution_type)));
    out_attr->rtp.enabled = 1;
    out_attr->rtp.pt = pt;
    out_attr->rtp.clock_rate = 90000;
    // A FEC payload type of 0 means no FEC. That branch clears only the flag, so the other FEC
    // fields keep what the stream's record held.
    if (fec_pt != 0)
      out_attr->fec = {1, fec_pt, 3, 3};
    else
      out_attr->fec.enabled = 0;
    // On a bad key the function ends here: both attribute records may be written by then, but the
    // applied values are still the old ones.
    if (!cir_stream_util_set_crypto(&out_attr->rtp, crypto_type, key, key_len)) return false;
  }
  cir_stream_video_tx_t* vtx = vtx_of(stream);
  cir_stream_video_tx_enc_t from;
  {
    osm_spin_guard g(&vtx->enc_lock);
    // Old values are taken and new ones written in one lock section, so the log lines below show a
    // true before and after. This runs even when both output records are null, and it leaves the
    // pending record alone.
    from = vtx->applied;
    vtx->applied.max_resolution_type = static_cast<int32_t>(max_resolution_type);
    vtx->applied.max_fps = static_cast<int32_t>(max_fps);
    vtx->applied.target_kbps = static_cast<int32_t>(target_kbps);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Changed MAX_RESOLUTION_TYPE from %s to %s", res_name(from.max_resolution_type),
          res_name(static_cast<int32_t>(max_resolution_type)));
  OSM_LOG(OSM_LOG_INFO, kTag, "Changed MAX_FRAMERATE from %d to %d", from.max_fps, static_cast<int>(max_fps));
  OSM_LOG(OSM_LOG_INFO, kTag, "Changed TARGET_BITRATE from %d kbps to %d kbps", from.target_kbps,
          static_cast<int>(target_kbps));
  return true;
}

bool cir_stream_video_tx_set_ch_info(cir_stream_t* stream, uint32_t tagged_chan_id, bool has_chan_id,
                                     uint32_t chan_id) {
  // The null check comes first, so `vtx_of` is not used on a null stream, and the result is then
  // false. The channel data goes to the RTP sender, the module that writes the packet headers.
  return stream && cir_stream_util_set_ch_info(stream, vtx_of(stream)->mods[kRtpSender], 0, tagged_chan_id,
                                               has_chan_id, chan_id);
}

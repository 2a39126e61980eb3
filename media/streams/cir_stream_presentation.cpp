// The presentation streams. Operations, controls of modes 1 and 2 and the
// make-attribute tasks run on the stream's task queue; the remote-restart
// control runs on the caller's thread.
#include "media/streams/cir_stream_presentation.h"

#include <cstring>

#include "media/core/cir_media_line.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_pt_fsb.h"
#include "media/nodes/cir_node_rvk_decoder.h"
#include "media/nodes/cir_node_rvk_encoder.h"
#include "media/streams/cir_resolution.h"
#include "media/streams/cir_stream_mprobe_ctrl.h"
#include "media/streams/cir_stream_presentation_int.h"
#include "media/streams/cir_stream_util.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "S.PT";
constexpr uint32_t kClockRate = 90000;
constexpr uint32_t kFecSize = 3;
constexpr uint32_t kRxWidth = 640;
constexpr uint32_t kRxHeight = 480;
constexpr int32_t kEncKeyRate = 0x1001;  // target kbps and key-frame interval (two int64_t)
constexpr int32_t kEncKeyQaTools = 0x1002;

using Tx = cir_stream_presentation_tx_t;
using Rx = cir_stream_presentation_rx_t;

Tx* tx_of(cir_stream_t* s) { return reinterpret_cast<Tx*>(s); }
Rx* rx_of(cir_stream_t* s) { return reinterpret_cast<Rx*>(s); }
const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

void video_default(cir_media_attr_t* a, uint32_t codec, uint32_t w, uint32_t h, uint32_t res) {
  *a = cir_media_attr_t{};
  a->media_type = CIR_MEDIA_TYPE_VIDEO;
  a->u.video.codec_type = codec;
  a->u.video.target_kbps = CIR_STREAM_PT_DEFAULT_KBPS;
  a->u.video.exist_detail = 1;
  a->u.video.width = w;
  a->u.video.height = h;
  a->u.video.resolution_type = res;
  a->u.video.target_frm_rate = CIR_STREAM_PT_DEFAULT_FPS;
}

void write_tx_defaults(cir_stream_t* s) {
  s->attr.direction = CIR_DIRECTION_TX;
  video_default(&s->attr.src_attr, CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 0, CIR_RESOLUTION_TYPE_HD);
  video_default(&s->attr.tgt_attr, CIR_VIDEO_CODEC_TYPE_RVK3, 0, 0, CIR_RESOLUTION_TYPE_HD);
  s->attr.tgt_attr.rtp.enabled = 1;
  s->attr.tgt_attr.rtp.pt = CIR_STREAM_PT_DEFAULT_PT;
  s->attr.tgt_attr.rtp.clock_rate = kClockRate;
}

void write_rx_defaults(cir_stream_t* s) {
  s->attr.direction = CIR_DIRECTION_RX;
  const auto res = static_cast<uint32_t>(cir_get_resolution_class_from_wxh(kRxWidth, kRxHeight));
  video_default(&s->attr.src_attr, CIR_VIDEO_CODEC_TYPE_COMPRESSED, kRxWidth, kRxHeight, res);
  video_default(&s->attr.tgt_attr, CIR_VIDEO_CODEC_TYPE_RAW_I420, kRxWidth, kRxHeight, res);
}

// Runs `fn` on the stream's queue while the caller waits, inline when the
// caller already runs there.
template <typename F>
void on_queue(cir_stream_t* s, F fn) {
  if (osm_taskqueue_compare_current(s->taskq)) {
    fn();
    return;
  }
  osm_taskqueue_sync(s->taskq, [](void* arg) { (*static_cast<F*>(arg))(); }, &fn);
}

bool key_fits(uint32_t crypto_type, uint32_t key_len) {
  if (crypto_type == CIR_SRTP_CRYPTO_TYPE_NULL || key_len < sizeof(cir_rtp_attr_t{}.key)) return true;
  OSM_LOG_ASSERT("Invalid key size");
  return false;
}

bool start_line(cir_stream_t* s, const char* failure) {
  if (!cir_module_list_start(s->line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "%s", failure);
    cir_module_list_stop(s->line);
    return false;
  }
  return cir_stream_super_start(s);
}

bool _stream_presentation_pause(cir_stream_t* s) {
  return cir_module_list_pause(s->line) && cir_stream_super_pause(s);
}
bool _stream_presentation_resume(cir_stream_t* s) {
  return cir_module_list_resume(s->line) && cir_stream_super_resume(s);
}
bool _stream_presentation_stop(cir_stream_t* s) {
  const bool ok = cir_stream_super_stop(s);
  cir_module_list_stop(s->line);
  return ok;
}


// ================================ send stream ====================================

bool cir_stream_presentation_tx_iface_open(cir_stream_t* s, const cir_media_attr_t* src,
                                           const cir_media_attr_t* tgt) {
  Tx* t = tx_of(s);
  if (!cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  if (tgt) {
    t->bitrate_kbps = static_cast<int32_t>(tgt->u.video.target_kbps);
    cir_stream_util_store_video_attr(&s->attr.tgt_attr, tgt);
  }
  if (src) cir_stream_util_store_video_attr(&s->attr.src_attr, src);
  if (!cir_module_list_open(s->line, &s->attr.tgt_attr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to open modules in LINE[%s]", cir_media_line_get_name(s->line));
    cir_module_list_close(s->line);
    return false;
  }
  return true;
}

bool cir_stream_presentation_tx_iface_start(cir_stream_t* s) { return start_line(s, "Failed to start modules"); }

bool cir_stream_presentation_tx_iface_close(cir_stream_t* s) {
  cir_stream_super_close(s);
  cir_module_list_close(s->line);
  write_tx_defaults(s);
  return true;
}

void _stream_presentation_tx_uninit(cir_stream_t* s) { cir_stream_util_release_module(&tx_of(s)->encoder); }

bool cir_stream_presentation_tx_iface_getstat(cir_stream_t* s, cir_stat_t* stat) {
  auto* rec = static_cast<cir_stream_presentation_tx_stat_t*>(
      cir_stream_util_stat_record(s, stat, sizeof(cir_stream_presentation_tx_stat_t), "Invalid buffer size"));
  if (!rec) return false;
  cir_node_vid_encoder_stat_t u;
  if (cir_stream_util_module_stat(tx_of(s)->encoder, CIR_NODE_STAT_KIND_VID_ENCODER, &u, sizeof u)) {
    rec->vid.encoder = u.rec;
    rec->vid.cur_fps = u.fps;
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "vid_tx");
  }
  return true;
}

void cir_stream_presentation_tx_iface_logstat(cir_stream_t*, cir_stat_t* stat, const char* title) {
  const auto* rec = stat ? static_cast<const cir_stream_presentation_tx_stat_t*>(stat->data) : nullptr;
  if (!rec) return cir_stream_util_log_stat(stat, sizeof *rec, "", title, nullptr, 0);
  const cir_stream_util_stat_part_t parts[] = {
      {"Common statistics for stream(cir_stream_stat_t)",
       cir_stream_util_print<cir_stream_stat_t, cir_stream_stat_print>, &rec->common},
      {"Vid statistics(cir_stat_vid_tx_t)", cir_stream_util_print<cir_stat_vid_tx_t, cir_stat_vid_tx_print>,
       &rec->vid},
  };
  cir_stream_util_log_stat(stat, sizeof *rec, "cir_stream_presentation_tx_stat_t", title, parts,
                           sizeof parts / sizeof parts[0]);
}

int32_t cir_stream_presentation_tx_ctrl_set_param(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Tx* t = tx_of(s);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_OK;
  }
  const uint32_t key = osm_ova_next_as<uint32_t>(pack);
  const uint32_t value = osm_ova_next_as<uint32_t>(pack);
  switch (key) {
    case CIR_STREAM_PT_TX_KEY_TARGET_BITRATE:
      t->pending_bitrate_kbps = static_cast<int32_t>(value);
      break;
    case CIR_STREAM_PT_TX_KEY_QA_TOOLS:
      t->pending_qa_tools = value;
      break;
    case CIR_STREAM_PT_TX_KEY_KFRAME_INTV_MS:
      t->pending_kframe_intv_ms = static_cast<int32_t>(value);
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid key [%d]", static_cast<int>(key));
      return CIR_OK;
  }
  t->pending_mask |= 1u << (key & 31);
  return CIR_OK;
}

int32_t cir_stream_presentation_tx_ctrl_apply(cir_stream_t* s, uint32_t, osm_ova_t*) {
  Tx* t = tx_of(s);
  const uint32_t mask = t->pending_mask;
  OSM_LOG(OSM_LOG_INFO, kTag, "Apply set values [%08x]", mask);
  if (mask & (1u << 1)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed TARGET_BITRATE from %d to %d", t->bitrate_kbps, t->pending_bitrate_kbps);
    t->bitrate_kbps = t->pending_bitrate_kbps;
  }
  if (mask & (1u << 2)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed QA_TOOLS from %u to %u", t->qa_tools, t->pending_qa_tools);
    t->qa_tools = t->pending_qa_tools;
  }
  if (mask & (1u << 3)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed KFRAME_INTV_MS from %d to %d", t->kframe_intv_ms, t->pending_kframe_intv_ms);
    t->kframe_intv_ms = t->pending_kframe_intv_ms;
  }
  const int32_t r = cir_module_ctrl(t->encoder, CIR_MOD_CTRL_MODIFY, kEncKeyRate,
                                    static_cast<int64_t>(t->bitrate_kbps), static_cast<int64_t>(t->kframe_intv_ms));
  if (r != CIR_OK) OSM_LOG(OSM_LOG_MAJ, kTag, "cir_module_ctrl returned fail");
  if (mask & (1u << 2))
    cir_module_ctrl(t->encoder, CIR_MOD_CTRL_MODIFY, kEncKeyQaTools, static_cast<int32_t>(t->qa_tools));
  t->pending_mask = 0;
  return r;
}

int32_t _stream_presentation_tx_ctrl_getstat(cir_stream_t* s, uint32_t, osm_ova_t*) {
  return cir_stream_getstat_z(s, static_cast<int32_t>(sizeof(cir_stream_presentation_tx_stat_t)));
}

// Set-parameter runs on the stream's queue, where apply reads the pending
// values.
const cir_stream_ctrl_entry_t kTxCtrls[] = {
    {CIR_STREAM_CTRL_SET_PARAM, cir_stream_presentation_tx_ctrl_set_param, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_APPLY, cir_stream_presentation_tx_ctrl_apply, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_MPROBE_SUBSCRIBE, cir_stream_mprobe_ctrl_subscribe, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_REPORT_STAT, _stream_presentation_tx_ctrl_getstat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
};

// =============================== receive stream ===================================

bool cir_stream_presentation_rx_iface_open(cir_stream_t* s, const cir_media_attr_t* src,
                                           const cir_media_attr_t* tgt) {
  if (src) cir_stream_util_store_video_attr(&s->attr.src_attr, src);
  if (tgt) cir_stream_util_store_video_attr(&s->attr.tgt_attr, tgt);
  if (!cir_module_list_open(s->line, &s->attr.src_attr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open module");
    cir_module_list_close(s->line);
    return false;
  }
  if (!cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  return true;
}

bool cir_stream_presentation_rx_iface_start(cir_stream_t* s) { return start_line(s, "Failed to start module"); }

bool cir_stream_presentation_rx_iface_close(cir_stream_t* s) {
  cir_stream_super_close(s);
  cir_module_list_close(s->line);
  write_rx_defaults(s);
  return true;
}

void _stream_presentation_rx_uninit(cir_stream_t* s) {
  Rx* r = rx_of(s);
  cir_stream_util_release_module(&r->fsb);
  cir_stream_util_release_module(&r->decoder);
}

bool cir_stream_presentation_rx_iface_getstat(cir_stream_t* s, cir_stat_t* stat) {
  if (!stat || !stat->data || stat->capacity < sizeof(cir_stream_presentation_rx_stat_t)) {
    OSM_LOG_ASSERT("Invalid buffer size");
    return false;
  }
  // The RTP and FEC parts stay as the object was made: only the common,
  // decoder and frame-sync parts are filled.
  auto* rec = static_cast<cir_stream_presentation_rx_stat_t*>(stat->data);
  cir_stream_fill_stat(s, &rec->common);
  Rx* r = rx_of(s);
  union {
    cir_node_vid_decoder_stat_t vid;
    cir_node_pt_fsb_stat_t fsb;
  } u;
  if (cir_stream_util_module_stat(r->decoder, CIR_NODE_STAT_KIND_VID_DECODER, &u, sizeof u)) {
    rec->vid = cir_stat_vid_rx_t{};
    rec->vid.duration_ms = u.vid.duration_ms;
    rec->vid.decoder = u.vid.rec;
    rec->vid.cur_fps = u.vid.fps;
    static_assert(sizeof rec->vid.res == sizeof u.vid.res, "one resolution slot per class");
    memcpy(rec->vid.res, u.vid.res, sizeof rec->vid.res);
  } else {
    rec->vid = cir_stat_vid_rx_t{};
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "vid_rx");
  }
  if (cir_stream_util_module_stat(r->fsb, CIR_NODE_STAT_KIND_PT_FSB, &u, sizeof u)) {
    rec->fsb = u.fsb.rec;
  } else {
    rec->fsb = cir_stat_pt_fsb_t{};
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", "pt_fsb");
  }
  stat->size = sizeof(cir_stream_presentation_rx_stat_t);
  return true;
}

void cir_stream_presentation_rx_iface_logstat(cir_stream_t*, cir_stat_t* stat, const char* title) {
  const auto* rec = stat ? static_cast<const cir_stream_presentation_rx_stat_t*>(stat->data) : nullptr;
  if (!rec) return cir_stream_util_log_stat(stat, sizeof *rec, "", title, nullptr, 0);
  const cir_stream_util_stat_part_t parts[] = {
      {"Common statistics for stream(cir_stream_stat_t)",
       cir_stream_util_print<cir_stream_stat_t, cir_stream_stat_print>, &rec->common},
      {"Rtp statistics(cir_stat_rtp_rx_t)", cir_stream_util_print<cir_stat_rtp_rx_t, cir_stat_rtp_rx_print>,
       &rec->rtp},
      {"Fec statistics(cir_stat_fec_rx_t)", cir_stream_util_print<cir_stat_fec_rx_t, cir_stat_fec_rx_print>,
       &rec->fec},
      {"Vid statistics(cir_stat_vid_rx_t)", cir_stream_util_print<cir_stat_vid_rx_t, cir_stat_vid_rx_print>,
       &rec->vid},
      {"Fsb statistics(cir_stat_pt_fsb_t)", cir_stream_util_print<cir_stat_pt_fsb_t, cir_stat_pt_fsb_print>,
       &rec->fsb},
  };
  cir_stream_util_log_stat(stat, sizeof *rec, "cir_stream_presentation_rx_stat_t", title, parts,
                           sizeof parts / sizeof parts[0]);
}

int32_t _stream_presentation_rx_ctrl_change_buff_time(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Rx* r = rx_of(s);
  if (!r->fsb) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status(PtFsb is NULL)");
    return CIR_ERROR_INVALID_STATUS;
  }
  return cir_module_ctrl(r->fsb, CIR_NODE_PT_FSB_CTRL_CHANGE_ATTR, pack ? osm_ova_next_as<uint32_t>(pack) : 0u);
}

int32_t _stream_presentation_rx_ctrl_getstat(cir_stream_t* s, uint32_t, osm_ova_t*) {
  return cir_stream_getstat_z(s, static_cast<int32_t>(sizeof(cir_stream_presentation_rx_stat_t)));
}

const cir_stream_ctrl_entry_t kRxCtrls[] = {
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_REPORT_STAT, _stream_presentation_rx_ctrl_getstat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_OVERLOAD, cir_stream_ctrl_enable_oc, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_PT_RX_CTRL_CHANGE_BUFF_TIME, _stream_presentation_rx_ctrl_change_buff_time,
     CIR_STREAM_CTRL_MODE_ASYNC},
};

// ================================= creation =========================================

cir_stream_t* init_base(const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone,
                        bool tx) {
  cir_stream_t* s = nullptr;
  cir_stream_init_with_taskqueue(name, zone, tx ? _stream_presentation_tx_uninit : _stream_presentation_rx_uninit,
                                 CIR_STREAM_TYPE_PRESENTATION_VIDEO, tx ? CIR_DIRECTION_TX : CIR_DIRECTION_RX,
                                 CIR_STREAM_FLAG_LARGE_FRAMES, frame_zone, taskq,
                                 tx ? nullptr : cir_stream_impl_on_media_cond, nullptr, nullptr, 0, nullptr,
                                 tx ? sizeof(Tx) : sizeof(Rx), &s);
  if (!s) OSM_LOG_ASSERT("Failed to create stream");
  return s;
}


}  // namespace

cir_stream_t* cir_stream_presentation_tx_create(void*, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                                cir_frame_zone_t* frame_zone) {
  cir_stream_t* s = init_base(name, zone, taskq, frame_zone, true);
  if (!s) return nullptr;
  Tx* t = tx_of(s);
  t->bitrate_kbps = CIR_STREAM_PT_DEFAULT_KBPS;
  t->qa_tools = 0;
  t->kframe_intv_ms = CIR_STREAM_PT_DEFAULT_KFRAME_INTV_MS;
  s->ops.open = cir_stream_presentation_tx_iface_open;
  s->ops.start = cir_stream_presentation_tx_iface_start;
  s->ops.pause = _stream_presentation_pause;
  s->ops.resume = _stream_presentation_resume;
  s->ops.stop = _stream_presentation_stop;
  s->ops.close = cir_stream_presentation_tx_iface_close;
  s->ops.getstat = cir_stream_presentation_tx_iface_getstat;
  s->ops.logstat = cir_stream_presentation_tx_iface_logstat;
  s->ctrl_map = kTxCtrls;
  s->ctrl_count = sizeof kTxCtrls / sizeof kTxCtrls[0];
  write_tx_defaults(s);
  bool ok = false;
  on_queue(s, [&] {
    uint32_t init_value = 0;
    t->encoder = cir_stream_util_make_module(s, CIR_MOD_KIND_FLOW, "presentation_encoder", &init_value);
    if (!t->encoder) return;
    const cir_module_user_cbs_t cbs = {cir_stream_run_on_line};
    cir_module_set_user_cbs(t->encoder, &cbs, s);
    ok = cir_media_line_build(s->line, 0, t->encoder, CIR_MODULE_LIST_END) == 1 &&
         cir_media_line_attach_target_callback(s->line, s, cir_stream_super_on_completed_media) == 1;
  });
  if (!ok) {
    cir_stream_release(s);
    return nullptr;
  }
  return s;
}

cir_stream_t* cir_stream_presentation_rx_create(void*, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                                cir_frame_zone_t* frame_zone) {
  cir_stream_t* s = init_base(name, zone, taskq, frame_zone, false);
  if (!s) return nullptr;
  Rx* r = rx_of(s);
  s->ops.open = cir_stream_presentation_rx_iface_open;
  s->ops.start = cir_stream_presentation_rx_iface_start;
  s->ops.pause = _stream_presentation_pause;
  s->ops.resume = _stream_presentation_resume;
  s->ops.stop = _stream_presentation_stop;
  s->ops.close = cir_stream_presentation_rx_iface_close;
  s->ops.getstat = cir_stream_presentation_rx_iface_getstat;
  s->ops.logstat = cir_stream_presentation_rx_iface_logstat;
  s->ctrl_map = kRxCtrls;
  s->ctrl_count = sizeof kRxCtrls / sizeof kRxCtrls[0];
  write_rx_defaults(s);
  bool ok = false;
  on_queue(s, [&] {
    r->fsb = cir_stream_util_make_module(s, CIR_MOD_KIND_NODE, "nd_pt_fsb", nullptr);
    r->decoder = r->fsb ? cir_stream_util_make_module(s, CIR_MOD_KIND_FLOW, "presentation_decoder", nullptr) : nullptr;
    if (!r->decoder) return;
    const cir_module_user_cbs_t cbs = {cir_stream_run_on_line};
    cir_module_set_user_cbs(r->fsb, &cbs, s);
    ok = cir_media_line_build(s->line, 0, r->fsb, r->decoder, CIR_MODULE_LIST_END) == 1 &&
         cir_media_line_attach_target_callback(s->line, s, cir_stream_super_on_completed_media) == 1;
  });
  if (!ok) {
    cir_stream_release(s);
    return nullptr;
  }
  return s;
}

bool cir_stream_presentation_tx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t src_codec, uint32_t tgt_codec,
                                          uint32_t target_kbps, uint32_t fps, uint32_t max_resolution_type,
                                          uint8_t pt, uint8_t fec_pt, uint32_t crypto_type, const uint8_t* key,
                                          uint32_t key_len, cir_media_attr_t* src_attr, cir_media_attr_t* tgt_attr) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid stream");
    return false;
  }
  // Checked before anything is written, so that a refused key leaves both
  // records and the applied bit rate as they were.
  if (!key_fits(crypto_type, key_len)) return false;
  on_queue(s, [&] {
    Tx* t = tx_of(s);
    if (src_attr) {
      *src_attr = s->attr.src_attr;
      src_attr->ssrc = ssrc;
      src_attr->u.video.codec_type = src_codec;
      src_attr->u.video.target_kbps = target_kbps;
      src_attr->u.video.exist_detail = 0;
      src_attr->rtp.enabled = 0;
    }
    if (tgt_attr) {
      cir_media_attr_t a = s->attr.tgt_attr;
      a.ssrc = ssrc;
      a.u.video.codec_type = tgt_codec;
      a.u.video.target_kbps = target_kbps;
      a.u.video.target_frm_rate = fps;
      a.u.video.exist_detail = 1;
      a.u.video.resolution_type = static_cast<uint32_t>(cir_find_optimal_resolution_type(
          target_kbps, static_cast<int32_t>(fps), static_cast<int32_t>(max_resolution_type)));
      a.rtp.enabled = 1;
      a.rtp.pt = pt;
      a.rtp.clock_rate = kClockRate;
      a.fec.enabled = fec_pt != 0 ? 1 : 0;
      if (fec_pt != 0) {
        a.fec.pt = fec_pt;
        a.fec.width = kFecSize;
        a.fec.height = kFecSize;
      }
      cir_stream_util_set_crypto(&a.rtp, crypto_type, key, key_len);
      *tgt_attr = a;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed TARGET_BITRATE from %d kbps to %d kbps", t->bitrate_kbps,
            static_cast<int32_t>(target_kbps));
    t->bitrate_kbps = static_cast<int32_t>(target_kbps);
  });
  return true;
}

bool cir_stream_presentation_rx_make_attr(cir_stream_t* s, uint32_t ssrc, uint32_t src_codec, uint8_t pt,
                                          uint8_t fec_pt, uint32_t crypto_type, const uint8_t* key,
                                          uint32_t key_len, cir_media_attr_t* src_attr, cir_media_attr_t* tgt_attr) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid stream");
    return false;
  }
  if (!key_fits(crypto_type, key_len)) return false;
  on_queue(s, [&] {
    if (tgt_attr) {
      *tgt_attr = s->attr.tgt_attr;
      tgt_attr->ssrc = ssrc;
      tgt_attr->u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RAW_I420;
      tgt_attr->rtp.enabled = 0;
    }
    if (src_attr) {
      cir_media_attr_t a = s->attr.src_attr;
      a.rtp.pt = pt;
      a.fec.pt = fec_pt;
      a.ssrc = ssrc;
      a.u.video.codec_type = src_codec;
      a.rtp.enabled = 1;
      a.rtp.clock_rate = kClockRate;
      cir_stream_util_set_crypto(&a.rtp, crypto_type, key, key_len);
      *src_attr = a;
    }
  });
  return true;
}

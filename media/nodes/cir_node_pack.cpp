// The TQA2 pack node. Controls, transitions and frames run on the stream's
// task queue; the packetizer calls back from within the frame that completes
// a packet, so a packet leaves before that frame's own signal frame does.
#include "media/nodes/cir_node_pack.h"

#include <cstdarg>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_audio.h"
#include "media/nodes/cir_node_pack_int.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "N.PACK";
constexpr uint32_t kPeriodMs = 20;
constexpr uint32_t kMaxPtimeMs = 120;
constexpr float kLowestLevelDb = -127.f;
constexpr uint32_t kVsdBufSize = 1024;

cir_node_pack_t* pack_of(cir_module_t* m) { return reinterpret_cast<cir_node_pack_t*>(m); }

const char* not_if(bool set) { return set ? "" : " not"; }
const char* on_off(bool on) { return on ? "enabled" : "disabled"; }

bool valid_ptime(uint32_t ptime) { return ptime >= kPeriodMs && ptime <= kMaxPtimeMs && ptime % kPeriodMs == 0; }

// A level as the element carries it: whole dB below full scale within the
// 7-bit field (a level above 0 dB is 0, one below -127 dB is 127).
uint8_t element_level(float below_full_scale) {
  if (!(below_full_scale > 0.f)) return 0;  // NaN counts as full scale too
  return below_full_scale >= 127.f ? 127 : static_cast<uint8_t>(below_full_scale);
}

void send_signal(cir_module_t* m, uint32_t type) {
  cir_frame_t* sig = cir_frame_create_signal(m->zone, type, "--", __LINE__);
  if (!sig) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create signal frame");
    return;
  }
  cir_unit_send_frame(&m->unit, sig);
  cir_frame_release(sig, nullptr, "frame");
}

void add_vsd(cir_node_pack_t* n, cir_frame_t* packed, cir_frame_t** frames, uint32_t count) {
  uint32_t described = count;
  if (described > CIR_RTP_XTN_VSD_MAX_ST) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "The frame_array_cnt(%u) exceeded the maximum count of signal_type. The frame_array_cnt changed to %u.",
            count, static_cast<uint32_t>(CIR_RTP_XTN_VSD_MAX_ST));
    described = CIR_RTP_XTN_VSD_MAX_ST;
  }
  cir_rtp_xtn_elem_vsd_t vsd{};
  cir_frame_t* loudest = nullptr;
  float highest = kLowestLevelDb;
  for (uint32_t i = 0; i < described; ++i) {
    uint32_t sig = 0;
    float level = kLowestLevelDb;
    cir_audio_frame_get_signal_type(frames[i], &sig);
    cir_audio_frame_get_audio_processed_level(frames[i], &level);
    vsd.st[i] = static_cast<uint8_t>(sig);
    if (level >= highest) {
      highest = level;
      loudest = frames[i];
    }
  }
  if (!loudest) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add VSD to frame. The frame which has the maximum audio level is NULL");
    return;
  }
  if (n->vsd_options & CIR_NODE_PACK_VSD_SIGNAL_TYPES) vsd.st_cnt = described;
  if (n->vsd_options & CIR_NODE_PACK_VSD_LEVEL) {
    vsd.has_max_level = 1;
    vsd.max_level = element_level(0.5f - highest);
  }
  cir_audio_contributors_t* list = nullptr;
  if ((n->vsd_options & CIR_NODE_PACK_VSD_CONTRIBUTORS) &&
      cir_audio_frame_get_contributors(loudest, &list) == CIR_OK && list) {
    uint32_t k = list->count;
    if (k > CIR_RTP_XTN_VSD_MAX_CSRC) {
      OSM_LOG(OSM_LOG_MIN, kTag, "The csrc count:%u is too big to include in rtp_desc. So only include the top 15.", k);
      k = CIR_RTP_XTN_VSD_MAX_CSRC;
    }
    cir_frame_rtp_desc_t& r = packed->desc.rtp_desc;
    vsd.cnt_al_csrc = static_cast<uint8_t>(k);
    for (uint32_t i = 0; i < k; ++i) {
      vsd.al_csrc[i] = element_level(-list->entries[i].audio_level);
      r.csrc[i] = list->entries[i].ssrc;
    }
    r.cc = k;
  }
  uint8_t prio = 0;
  cir_audio_frame_get_high_prio(packed, &prio);
  vsd.high_prio = prio ? 1 : 0;
  if (vsd.st_cnt == 0 && !vsd.has_max_level && vsd.cnt_al_csrc == 0 && !vsd.high_prio) return;
  uint8_t buf[kVsdBufSize];
  const int len = cir_rtp_xtn_elem_vsd_encode(&vsd, buf, sizeof buf);
  if (len <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add VSD");
    return;
  }
  if (cir_rtp_extension_add_elem(&packed->desc.rtp_desc.ext, buf, static_cast<uint32_t>(len),
                                 CIR_RTP_EXTENSION_TYPE_QUARN))
    packed->desc.rtp_desc.x = 1;
}

void _node_pack_packed_frame_callback(void* user, cir_frame_t* packed, cir_frame_t** frames, uint32_t count) {
  auto* m = static_cast<cir_module_t*>(user);
  cir_node_pack_t* n = pack_of(m);
  uint32_t cid = 0;
  uint8_t sid = 0;
  const bool has_sid = cir_audio_frame_get_silence_indication(packed, &sid) == CIR_OK;
  const bool has_cid = cir_audio_frame_get_chunk_id(packed, &cid) == CIR_OK;
  if (!has_sid || !has_cid) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Required information was not set in audio extra description, sid was%s set, cid was%s set",
            not_if(has_sid), not_if(has_cid));
    if (!has_sid) sid = 0;
    if (!has_cid) cid = 0;
  }
  uint8_t hdr = 0;
  const int hdr_len = cir_adio_tqa2_make_hdr(cid, sid, &hdr);
  const uint32_t moved = cir_frame_move_pkt_head_left(packed, static_cast<uint32_t>(hdr_len));
  if (moved != static_cast<uint32_t>(hdr_len)) {
    OSM_LOG_ASSERT("Failed to pack frame, moving packet head is failed. moved_offset(%d), vaph_len(%u)",
                   static_cast<int>(moved), static_cast<uint32_t>(hdr_len));
    return;
  }
  cir_frame_get_payload(packed)[0] = hdr;
  cir_frame_set_payload_len(packed, cir_frame_get_payload_len(packed) + moved);
  cir_frame_desc_t& d = packed->desc;
  if (n->mark_next) {
    d.rtp_desc.marker = 1;
    n->mark_next = false;
  }
  if (n->vsd_enabled && count > 0) add_vsd(n, packed, frames, count);
  d.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_AUDIO;
  d.rtp_desc.xseq = -1;
  cir_unit_send_frame(&m->unit, packed);
}

bool _node_pack_init(cir_module_t* m, const char*, void* arg) {
  cir_node_pack_t* n = pack_of(m);
  n->vsd_options = arg ? *static_cast<const uint32_t*>(arg) : 0;
  n->high_prio = false;
  OSM_LOG(OSM_LOG_INFO, kTag, "pack init vsd option signal_types:%d level:%d contributors:%d high_prio:%d",
          (n->vsd_options & CIR_NODE_PACK_VSD_SIGNAL_TYPES) ? 1 : 0, (n->vsd_options & CIR_NODE_PACK_VSD_LEVEL) ? 1 : 0,
          (n->vsd_options & CIR_NODE_PACK_VSD_CONTRIBUTORS) ? 1 : 0, n->high_prio ? 1 : 0);
  return true;
}

bool _node_pack_ok(cir_module_t*) { return true; }

bool _node_pack_close(cir_module_t* m) {
  cir_node_pack_t* n = pack_of(m);
  cir_adio_packetizer_release(n->packetizer);
  n->packetizer = nullptr;
  return true;
}

bool _node_pack_open(cir_module_t* m, void* arg) {
  cir_node_pack_t* n = pack_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!cir_node_audio_check_open(attr, false, CIR_AUDIO_SAMPLE_TYPE_UNKNOWN, nullptr, __func__)) return false;
  const uint32_t ptime = attr->rtp.audio_tx_ptime;
  if (ptime < kPeriodMs) {
    OSM_LOG_ASSERT("ptime(%d) is smaller than kCirAudioProcPeriodMs(%d)", static_cast<int>(ptime),
                   static_cast<int>(kPeriodMs));
    return false;
  }
  if (ptime > kMaxPtimeMs) {
    OSM_LOG_ASSERT("ptime(%d) is larger than cir_max_ptime(%d)", static_cast<int>(ptime),
                   static_cast<int>(kMaxPtimeMs));
    return false;
  }
  if (ptime % kPeriodMs != 0) {
    OSM_LOG_ASSERT("ptime(%d) is must be a multiple of kCirAudioProcPeriodMs(%d)", static_cast<int>(ptime),
                   static_cast<int>(kPeriodMs));
    return false;
  }
  _node_pack_close(m);
  if (attr->u.audio.codec_type == CIR_AUDIO_CODEC_TYPE_TQA2)
    n->packetizer = cir_adio_packetizer_tqa2_create(m->zone, attr->rtp.clock_rate, ptime,
                                                    _node_pack_packed_frame_callback, m);
  if (!n->packetizer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create packetizer, ptime:%d, format:%s", static_cast<int>(ptime),
            cir_audio_codec_type_to_str(attr->u.audio.codec_type));
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create packetizer");
    return false;
  }
  n->vsd_enabled = false;
  n->in_dtx = true;
  n->chunk_id = 0;
  n->mark_next = false;
  OSM_LOG(OSM_LOG_INFO, kTag, "pack opened codec=%s ptime=%d clock_rate=%d",
          cir_audio_codec_type_to_str(attr->u.audio.codec_type), static_cast<int>(ptime),
          static_cast<int>(attr->rtp.clock_rate));
  return true;
}

int32_t _node_pack_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_pack_t* n = pack_of(m);
  uint32_t sig = 0;
  uint8_t sid = 0, nodata = 0;
  const bool has_sig = cir_audio_frame_get_signal_type(frame, &sig) == CIR_OK;
  const bool has_sid = cir_audio_frame_get_silence_indication(frame, &sid) == CIR_OK;
  const bool has_nodata = cir_audio_frame_get_no_data(frame, &nodata) == CIR_OK;
  if (!has_sig || !has_sid || !has_nodata) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Required information was not set in audio extra description, sad was%s set, sid was%s set, nodata was%s "
            "set",
            not_if(has_sig), not_if(has_sid), not_if(has_nodata));
    return CIR_ERROR_INVALID_VALUE;
  }
  // Speech resumes with a frame that carries some; a no-data frame (the
  // audio bridge marks its gap steps voiced) opens no chunk.
  if (n->in_dtx && sig != CIR_AUDIO_SIGNAL_TYPE_SILENCE && !nodata) {
    ++n->chunk_id;
    n->in_dtx = false;
    n->mark_next = true;
    send_signal(m, CIR_SIGNAL_TYPE_START_AUDIO_CHUNK);
  }
  cir_audio_frame_set_chunk_id(frame, n->chunk_id);
  cir_audio_frame_set_high_prio(frame, n->high_prio ? 1 : 0);
  if (!n->packetizer || !cir_adio_packetizer_add_frame(n->packetizer, frame)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to Adding a frame for packetization");
    return CIR_ERROR;
  }
  if (!n->in_dtx && (nodata || sid)) {
    n->in_dtx = true;
    send_signal(m, CIR_SIGNAL_TYPE_START_DTX);
  }
  return CIR_OK;
}

// ---- controls ------------------------------------------------------------------

void log_vsd_state(const cir_node_pack_t* n) {
  OSM_LOG(OSM_LOG_INFO, kTag, "Packing VSD is %s (signal_types:%d, level:%d, contributors:%d, high_prio:%d)",
          on_off(n->vsd_enabled), (n->vsd_options & CIR_NODE_PACK_VSD_SIGNAL_TYPES) ? 1 : 0,
          (n->vsd_options & CIR_NODE_PACK_VSD_LEVEL) ? 1 : 0, (n->vsd_options & CIR_NODE_PACK_VSD_CONTRIBUTORS) ? 1 : 0,
          n->high_prio ? 1 : 0);
}

int32_t _node_pack_ctrl_enable_vsd(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_pack_t* n = pack_of(m);
  const bool on = va_arg(*args, uint32_t) != 0;
  if (on == n->vsd_enabled) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Packing VSD is already %s", on_off(on));
    return CIR_OK;
  }
  n->vsd_enabled = on;
  log_vsd_state(n);
  return CIR_OK;
}

int32_t _node_pack_ctrl_change_ptime(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_pack_t* n = pack_of(m);
  const auto ptime = va_arg(*args, uint32_t);
  if (!n->packetizer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to change ptime - Invalid status (packetizer is null)");
    return CIR_ERROR_INVALID_STATUS;
  }
  if (!valid_ptime(ptime)) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Failed to change ptime. Invalid ptime(%u), Ptime must be a multiple of %u and valid range(%u ~ %u)", ptime,
            kPeriodMs, kPeriodMs, kMaxPtimeMs);
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!cir_adio_packetizer_change_ptime(n->packetizer, ptime)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to change ptime(%u)", ptime);
    return CIR_ERROR;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Ptime has been changed to %u", ptime);
  return CIR_OK;
}

int32_t _node_pack_ctrl_set_vsd_high_prio(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_pack_t* n = pack_of(m);
  n->high_prio = va_arg(*args, uint32_t) != 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s high priority flag in VSD. enable_pack_vsd(%s)", n->high_prio ? "Set" : "Unset",
          on_off(n->vsd_enabled));
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_PACK_CTRL_ENABLE_VSD, _node_pack_ctrl_enable_vsd, nullptr},
    {CIR_NODE_PACK_CTRL_CHANGE_PTIME, _node_pack_ctrl_change_ptime, nullptr},
    {CIR_NODE_PACK_CTRL_SET_HIGH_PRIO, _node_pack_ctrl_set_vsd_high_prio, nullptr},
};

const cir_module_def_t kDef = {
    "pack",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    3,
    {_node_pack_init, _node_pack_open, nullptr, nullptr, _node_pack_close, _node_pack_ok, nullptr, nullptr, nullptr,
     nullptr, _node_pack_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof kCtrlMap / sizeof kCtrlMap[0]),
};

}  // namespace

bool cir_node_pack_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "pack", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_pack_t)), &kDef);
}

// The video pack node. Controls, transitions and fragments run on the
// stream's task queue; each fragment is written and sent within its own
// call (an H.264 fragment of whole NAL units is rebuilt in a copy, which is
// released once sent).
#include "media/nodes/cir_node_vid_pack.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "codecs/rvk_pd.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_vid_pack_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/cir_vid_depack.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "N.VPACK";
constexpr char kName[] = "vid_pack";
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint32_t kCvoBufSize = 8;
constexpr uint32_t kMaxOneByteId = 14;
constexpr uint8_t kVfdCodecId = 3;
constexpr int32_t kRvk3PropType = 2;
constexpr uint32_t kHeadMax = 32;  // descriptor, layer header and lengths

using Pack = cir_node_vid_pack_t;

Pack* pack_of(cir_module_t* m) { return reinterpret_cast<Pack*>(m); }

const char* mode_name(bool own) { return own ? "Quarn" : "NonQuarn"; }

bool dbg_on() { return osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_DBG; }

// Puts n bytes in front of the payload; false when the head room is short.
bool prepend(cir_frame_t* f, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return true;
  if (cir_frame_move_pkt_head_left(f, n) != n) return false;
  memcpy(cir_frame_get_payload(f), bytes, n);
  cir_frame_set_payload_len(f, cir_frame_get_payload_len(f) + n);
  return true;
}

bool add_cvo(Pack* n, cir_frame_t* f) {
  cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  uint8_t elem[kCvoBufSize];
  int len;
  int kind;
  if (n->cvo_id <= kMaxOneByteId) {
    len = cir_rtp_xtn_elem_cvo_encode(static_cast<uint8_t>(n->rotation), static_cast<uint8_t>(n->cvo_id), elem,
                                      sizeof elem);
    kind = CIR_RTP_EXTENSION_TYPE_1BYTE;
  } else {
    // Ids above 14 do not fit a one-byte element header (RFC 8285 4.2).
    elem[0] = static_cast<uint8_t>(n->cvo_id);
    elem[1] = 1;
    elem[2] = static_cast<uint8_t>(n->rotation & 3);
    len = 3;
    kind = CIR_RTP_EXTENSION_TYPE_2BYTE;
  }
  if (len <= 0 || !cir_rtp_extension_add_elem(&r.ext, elem, static_cast<uint32_t>(len), kind)) return false;
  r.x = 1;
  return true;
}

int32_t _node_vid_pack_send_frame(Pack* n, cir_frame_t* f) {
  cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  // Numbers of 0 or less are the RTP encoder's to assign; it counts every
  // packet it writes, the extra ones included.
  if (n->extra_pkts != 0 && r.xseq > 0) r.xseq += n->extra_pkts;
  if (n->cvo_id != 0 && r.marker) {
    if (add_cvo(n, f))
      OSM_LOG(OSM_LOG_DBG, kTag, "Added CVO %d", static_cast<int>(n->rotation));
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add CVO %d", static_cast<int>(n->rotation));
  }
  return cir_unit_send_frame(&n->mod.unit, f);
}

// ---- VP8 (RFC 7741) -------------------------------------------------------------

int32_t _node_vid_pack_on_vp8(Pack* n, cir_frame_t* f) {
  const cir_frame_video_desc_t& v = f->desc.u.video;
  const bool first = v.frag_flags & CIR_VID_FRAG_START;
  rvk1_pd_info_t info{};
  info.desc = static_cast<uint8_t>(RVK1_PD_X | (first ? RVK1_PD_S : 0));
  info.xdesc = RVK1_PD_I;
  info.pid = static_cast<uint16_t>(v.pic_id & 0x7FFF);
  uint8_t pd[8];
  const uint32_t pd_len = rvk1_pd_make(pd, sizeof pd, &info);
  if (pd_len == 0 || !prepend(f, pd, pd_len)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to write VP8 payload descriptor");
    return CIR_ERROR;
  }
  if (f->desc.media_type == CIR_MEDIA_TYPE_MXTP) f->desc.media_type = CIR_MEDIA_TYPE_VIDEO;
  if (dbg_on()) {
    const cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
    const uint8_t* p = cir_frame_get_payload(f);
    const uint32_t len = cir_frame_get_payload_len(f);
    const char* kind = "";
    if (first) kind = len > pd_len && (p[pd_len] & 1) == 0 ? "keyframe" : "pframe";
    OSM_LOG(OSM_LOG_DBG, kTag,
            "Send VP8 packet rtp(xseq:%lld, xts:%lld, marker:%d, pt:%d, len:%d) pd(len:%d)[S:%d,X:%d,N:%d],[I:%d,L:%d,"
            "K:%d,T:%d],[PID:%d] %s",
            static_cast<long long>(r.xseq), static_cast<long long>(r.xts), r.marker, r.pt, static_cast<int>(len),
            static_cast<int>(pd_len), first ? 1 : 0, 1, 0, 1, 0, 0, 0, static_cast<int>(info.pid), kind);
  }
  return _node_vid_pack_send_frame(n, f);
}

// ---- H.264 (RFC 6184, non-interleaved) ----------------------------------------------

int32_t too_long(uint32_t len, uint32_t pos, uint32_t size) {
  OSM_LOG_ASSERT("Too long length(%u, wd_pos=%d/wd_buf_size=%u) nal unit", len, static_cast<int>(pos), size);
  return CIR_ERROR;
}

// The FU-A start packet of a unit that runs on past the fragment: its header
// byte and the `avail` bytes of it present at `unit`.
int32_t send_fu_start(Pack* n, cir_frame_t* frame, const uint8_t* unit, uint32_t avail) {
  cir_frame_t* fu = cir_frame_dup(n->mod.zone, frame);
  if (!fu) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to copy frame");
    return CIR_ERROR;
  }
  const uint32_t room = cir_frame_get_payload_bufsize(fu);
  if (avail + 1 > room) {
    cir_frame_release(fu, nullptr, kName);
    return too_long(avail, 0, room);
  }
  uint8_t* out = cir_frame_get_payload(fu);
  n->nal_hdr = unit[0];
  out[0] = static_cast<uint8_t>((unit[0] & 0x60) | kFuA);
  out[1] = static_cast<uint8_t>(0x80 | (unit[0] & 0x1F));
  memcpy(out + 2, unit + 1, avail - 1);
  cir_frame_set_payload_len(fu, avail + 1);
  OSM_LOG(OSM_LOG_DBG, kTag, "Send FU-A packet");
  _node_vid_pack_send_frame(n, fu);
  cir_frame_release(fu, nullptr, kName);
  return CIR_OK;
}

// A fragment of whole 4-byte-length-prefixed NAL units: one STAP-A packet,
// written into a copy; a last unit that runs on past the fragment ends it and
// opens an FU-A.
int32_t _node_vid_pack_on_avc_stap(Pack* n, cir_frame_t* frame) {
  const uint8_t* src = cir_frame_get_payload(frame);
  const uint32_t len = cir_frame_get_payload_len(frame);
  cir_frame_t* stap = cir_frame_dup(n->mod.zone, frame);
  if (!stap) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to copy frame");
    return CIR_ERROR;
  }
  uint8_t* out = cir_frame_get_payload(stap);
  const uint32_t room = cir_frame_get_payload_bufsize(stap);
  uint32_t wpos = 0;
  uint32_t units = 0;
  out[wpos++] = kStapA;
  osm_byte_reader_t rd;
  osm_byte_reader_init(&rd, src, len);
  int32_t result = CIR_OK;
  while (osm_byte_reader_remaining(&rd) >= 4) {
    uint32_t size = 0;
    osm_byte_reader_read_u32(&rd, &size);
    const uint32_t avail = static_cast<uint32_t>(osm_byte_reader_remaining(&rd));
    if (size > avail) {
      if (avail == 0) {
        result = too_long(size, static_cast<int>(wpos), room);
        break;
      }
      // A STAP-A carries at least one unit: with none gathered, only the FU-A leaves.
      if (units > 0) {
        cir_frame_set_payload_len(stap, wpos);
        OSM_LOG(OSM_LOG_DBG, kTag, "Send STAP-A packet");
        _node_vid_pack_send_frame(n, stap);
        n->extra_pkts++;
      }
      result = send_fu_start(n, frame, src + rd.pos, avail);
      cir_frame_release(stap, nullptr, kName);
      return result;
    }
    if (size > 0xFFFF || wpos + 2 + size > room) {
      result = too_long(size, static_cast<int>(wpos), room);
      break;
    }
    const uint8_t* unit = nullptr;
    osm_byte_reader_read_bytes(&rd, size, &unit);
    osm_be_write16(out, wpos, static_cast<uint16_t>(size));
    if (size) memcpy(out + wpos + 2, unit, size);
    wpos += 2 + size;
    units++;
  }
  if (result == CIR_OK) {
    cir_frame_set_payload_len(stap, wpos);
    OSM_LOG(OSM_LOG_DBG, kTag, "Send STAP-A packet");
    _node_vid_pack_send_frame(n, stap);
  }
  cir_frame_release(stap, nullptr, kName);
  return result;
}

int32_t _node_vid_pack_on_avc(Pack* n, cir_frame_t* f) {
  const uint32_t ff = f->desc.u.video.frag_flags;
  if (ff & CIR_VID_FRAG_MULTI_UNIT) return _node_vid_pack_on_avc_stap(n, f);
  const bool first = ff & CIR_VID_FRAG_START;
  const bool last = ff & CIR_VID_FRAG_END;
  if (first && last) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Send SINGLE NALU packet");
    return _node_vid_pack_send_frame(n, f);
  }
  const uint32_t len = cir_frame_get_payload_len(f);
  if (first && len < 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid packet (no NAL unit header)");
    return CIR_ERROR_INVALID_VALUE;
  }
  // The FU indicator and header go in front of the unit's bytes; on the
  // first piece the unit's own header byte gives way to them.
  if (first) n->nal_hdr = cir_frame_get_payload(f)[0];
  const uint32_t grow = first ? 1 : 2;
  if (cir_frame_move_pkt_head_left(f, grow) != grow) return too_long(len, 0, cir_frame_get_payload_bufsize(f));
  uint8_t* out = cir_frame_get_payload(f);
  out[0] = static_cast<uint8_t>((n->nal_hdr & 0x60) | kFuA);
  out[1] = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (n->nal_hdr & 0x1F));
  cir_frame_set_payload_len(f, len + grow);
  OSM_LOG(OSM_LOG_DBG, kTag, "Send FU-A packet");
  return _node_vid_pack_send_frame(n, f);
}

// ---- own flavour (RVK3 descriptor) ------------------------------------------------------

uint32_t make_rvk3_pd(Pack* n, const cir_frame_video_desc_t& v, uint8_t* out, rvk3_pd_info_t* pd) {
  const bool first = v.frag_flags & CIR_VID_FRAG_START;
  *pd = rvk3_pd_info_t{};
  memset(pd->refs, RVK3_PD_NO_REF, sizeof pd->refs);
  pd->flags = RVK3_PD_R;
  pd->pid = static_cast<uint16_t>(v.pic_id);
  if (first) pd->flags |= RVK3_PD_F;
  if (v.frag_flags & CIR_VID_FRAG_END) pd->flags |= RVK3_PD_L;
  if (first) {
    pd->flags |= RVK3_PD_E | RVK3_PD_B | RVK3_PD_P;
    if (!v.key_frame) {
      pd->flags |= RVK3_PD_V;
      pd->refs[0] = 1;
      pd->refs[1] = 0;
      pd->refs[2] = 0;
    }
    pd->rotation = static_cast<int32_t>(n->rotation & 3);
    pd->key = v.key_frame ? 1 : 0;
    pd->res_class = kRvk3PropType;
  }
  return rvk3_pd_make(out, pd, nullptr, 0);
}

void log_rvk3(const char* what, const cir_frame_t* f, const rvk3_pd_info_t& pd, uint32_t pd_len, uint32_t total,
              bool with_layer) {
  const cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  const cir_frame_video_desc_t& v = f->desc.u.video;
  const uint8_t fl = pd.flags;
  const char* kind = (fl & RVK3_PD_P) ? (pd.key ? " keyframe" : "pframe") : "";
  if (with_layer) {
    OSM_LOG(OSM_LOG_DBG, kTag,
            "Send RVK3 packet %s(xseq:%lld, xts:%lld, marker:%dm pt:%d, len:%d) sid:%u, tid:%u, "
            "pd(len:%d)[B:%d,E:%d,V:%d,P:%d,I:%d,F:%d],[PID:%d] eop=%d %s total len=%d",
            what, static_cast<long long>(r.xseq), static_cast<long long>(r.xts), r.marker, r.pt,
            static_cast<int>(cir_frame_get_payload_len(const_cast<cir_frame_t*>(f))), static_cast<unsigned>(v.sid),
            static_cast<unsigned>(v.tid), static_cast<int>(pd_len), !!(fl & RVK3_PD_F), !!(fl & RVK3_PD_L),
            !!(fl & RVK3_PD_P), !!(fl & RVK3_PD_V), !!(fl & RVK3_PD_R), !!(fl & RVK3_PD_B), pd.pid, v.end_of_pic, kind,
            static_cast<int>(total));
  } else {
    OSM_LOG(OSM_LOG_DBG, kTag,
            "Send Quarn-AVC packet rtp(xseq:%lld, xts:%lld, marker:%dm pt:%d, len:%d) "
            "pd(len:%d)[B:%d,E:%d,V:%d,P:%d,I:%d,F:%d],[PID:%d] eop=%d %s",
            static_cast<long long>(r.xseq), static_cast<long long>(r.xts), r.marker, r.pt,
            static_cast<int>(cir_frame_get_payload_len(const_cast<cir_frame_t*>(f))), static_cast<int>(pd_len),
            !!(fl & RVK3_PD_F), !!(fl & RVK3_PD_L), !!(fl & RVK3_PD_P), !!(fl & RVK3_PD_V), !!(fl & RVK3_PD_R),
            !!(fl & RVK3_PD_B), pd.pid, v.end_of_pic, kind);
  }
}

void add_vfd(cir_frame_t* f) {
  const cir_frame_video_desc_t& v = f->desc.u.video;
  cir_rtp_xtn_elem_vfd_t vfd{};
  vfd.cnt = 1;
  cir_rtp_xtn_vfd_entry_t& e = vfd.entry[0];
  e.s = 1;
  e.b = v.first_layer ? 1 : 0;
  e.e = v.last_layer ? 1 : 0;
  e.sid = static_cast<uint8_t>(v.sid);
  e.tid = static_cast<uint8_t>(v.tid);
  e.res_x = static_cast<uint8_t>(v.resolution_type);
  e.p = 1;
  e.key = v.key_frame ? 1 : 0;
  e.codec_id = kVfdCodecId;
  e.target_br = static_cast<uint8_t>(v.rx_bitrate_kbps / 8);  // bits per second / 8192
  e.seq_num = static_cast<uint16_t>(v.layer_seq);
  uint8_t elem[30];
  const int len = cir_rtp_xtn_elem_vfd_encode(&vfd, elem, sizeof elem);
  cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  if (len > 0 && cir_rtp_extension_add_elem(&r.ext, elem, static_cast<uint32_t>(len), CIR_RTP_EXTENSION_TYPE_QUARN))
    r.x = 1;
  else
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add RTP extension!");
  OSM_LOG(OSM_LOG_DBG, kTag, "Build VFD RTP extension. sid:%u, tid:%u, res_x:%u, target_br:%u, codec_id:%u lseqno=%u",
          e.sid, e.tid, e.res_x, e.target_br, e.codec_id, e.seq_num);
  OSM_LOG(OSM_LOG_DBG, kTag, "frame(%p) rtp extension len = %d/%d", static_cast<void*>(f),
          static_cast<int>(4 + 4 * osm_be_read16(r.ext.buf, 2)), static_cast<int>(CIR_RTP_EXTENSION_MAX_LEN));
}

int32_t _node_vid_pack_on_rvk3(Pack* n, cir_frame_t* f) {
  cir_frame_video_desc_t& v = f->desc.u.video;
  const bool first = v.frag_flags & CIR_VID_FRAG_START;
  const bool mxtp = n->media_type == CIR_MEDIA_TYPE_MXTP;
  uint8_t head[kHeadMax];
  rvk3_pd_info_t pd;
  const uint32_t pd_len = make_rvk3_pd(n, v, head, &pd);
  if (pd_len == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to write RVK3 payload descriptor");
    return CIR_ERROR;
  }
  uint32_t len = pd_len;
  const uint32_t frag_len = static_cast<uint32_t>(v.pic_size);
  if (n->codec == CIR_VIDEO_CODEC_TYPE_RVK3) {
    if (n->layer_mode) {
      add_vfd(f);
      if (first) {
        head[len++] = 0x03;
        head[len++] = static_cast<uint8_t>(((v.tid & 7) << 5) | ((v.key_frame ? 1 : 0) << 4) | ((v.sid & 7) << 1));
        if (v.resolution_type != 0) {
          osm_be_write32(head, len, frag_len + 3);
          len += 4;
        }
      }
    }
    if (first && !mxtp) {
      const uint32_t l = frag_len + 3;
      head[len++] = static_cast<uint8_t>(l & 3);
      head[len++] = static_cast<uint8_t>((l >> 2) & 0xFF);
      head[len++] = static_cast<uint8_t>((l >> 10) & 0xFF);
    }
  } else if (first && !(v.frag_flags & CIR_VID_FRAG_MULTI_UNIT)) {
    osm_be_write32(head, len, frag_len);
    len += 4;
    OSM_LOG(OSM_LOG_INFO, kTag, "Add AVCC header length = %d", static_cast<int>(frag_len));
  }
  if (!prepend(f, head, len)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to write RVK3 payload descriptor");
    return CIR_ERROR;
  }
  if (n->codec == CIR_VIDEO_CODEC_TYPE_RVK3) {
    if (dbg_on())
      log_rvk3(f->desc.media_type == CIR_MEDIA_TYPE_VIDEO ? "rtp(video)" : "mxpt(video)", f, pd, pd_len,
               cir_frame_get_payload_len(f), true);
    if (mxtp) {
      const int64_t xts = f->desc.rtp_desc.xts;
      f->desc.format = (f->desc.format & ~CIR_FRAME_FMT_VIDEO) | CIR_FRAME_FMT_DATA;
      memset(&f->desc.u.data, 0, sizeof f->desc.u.data);
      f->desc.u.data.media_time = xts / 90 * 1000000;
    }
  } else if (dbg_on()) {
    log_rvk3("", f, pd, pd_len, cir_frame_get_payload_len(f), false);
  }
  return _node_vid_pack_send_frame(n, f);
}

// ---- module operations ---------------------------------------------------------------------

bool _node_vid_pack_ok(cir_module_t*) { return true; }

bool _node_vid_pack_init(cir_module_t* m, const char*, void* arg) {
  Pack* n = pack_of(m);
  n->own = arg ? (osm_ova_next_as<int32_t>(static_cast<osm_ova_t*>(arg)) != 0 ? 1 : 0) : 1;
  n->last_xts = INT64_MAX;
  OSM_LOG(OSM_LOG_INFO, kTag, "Initialized by %s mode", mode_name(n->own));
  return true;
}

bool _node_vid_pack_open(cir_module_t* m, void* arg) {
  Pack* n = pack_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("med_attr is null");
    return false;
  }
  n->codec = attr->u.video.codec_type;
  n->media_type = attr->media_type;
  n->layer_mode = 0;
  if (n->codec == CIR_VIDEO_CODEC_TYPE_SVC_SW) {
    n->codec = CIR_VIDEO_CODEC_TYPE_RVK3;
    n->layer_mode = 1;
  }
  n->extra_pkts = 0;
  n->last_xts = INT64_MAX;
  n->nal_hdr = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Opened %s:%s", cir_video_codec_type_to_str(n->codec),
          cir_media_type_to_str(n->media_type));
  return true;
}

int32_t _node_vid_pack_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_vqe_check_queue(m);
  Pack* n = pack_of(m);
  if (cir_frame_get_pkt(frame) != cir_frame_get_payload(frame)) {
    OSM_LOG_ASSERT("The frame has pkt header");
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_video_desc_t& v = frame->desc.u.video;
  if (!(v.flags & CIR_VID_DESC_ENTERED)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not assigned codec type in video description");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (v.frag_flags & CIR_VID_FRAG_LAYER) n->rotation = v.rotation & 3;
  if (frame->desc.format & CIR_FRAME_FMT_RTP) {
    const int64_t xts = frame->desc.rtp_desc.xts;
    if (n->last_xts != INT64_MAX && xts < n->last_xts) {
      OSM_LOG_ASSERT("Order is broken(Old frame (%lld/%lld) has received)", static_cast<long long>(xts),
                     static_cast<long long>(n->last_xts));
      return CIR_ERROR_INVALID_VALUE;
    }
    n->last_xts = xts;
  }
  switch (n->codec) {
    case CIR_VIDEO_CODEC_TYPE_VP8:
      return _node_vid_pack_on_vp8(n, frame);
    case CIR_VIDEO_CODEC_TYPE_RVK3:
      return _node_vid_pack_on_rvk3(n, frame);
    case CIR_VIDEO_CODEC_TYPE_AVC:
      return n->own ? _node_vid_pack_on_rvk3(n, frame) : _node_vid_pack_on_avc(n, frame);
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Not supported codec type (%d)", static_cast<int>(n->codec));
      return CIR_ERROR;
  }
}

int32_t _node_vid_pack_on_enable_cvo(cir_module_t* m, uint32_t, va_list* args) {
  const uint32_t id = va_arg(*args, uint32_t);
  if (id < 1 || id > 255) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid elem id %u for Rtp Extension (CVO) ", id);
    return CIR_ERROR_INVALID_VALUE;
  }
  pack_of(m)->cvo_id = id;
  OSM_LOG(OSM_LOG_INFO, kTag, "Enable rtp extension cvo id=%u", id);
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_VID_CTRL_ENABLE_CVO, _node_vid_pack_on_enable_cvo, nullptr},
};

const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    1,
    5,
    {_node_vid_pack_init, _node_vid_pack_open, nullptr, nullptr, _node_vid_pack_ok, _node_vid_pack_ok, nullptr,
     nullptr, nullptr, nullptr, _node_vid_pack_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof kCtrlMap / sizeof kCtrlMap[0]),
};

}  // namespace

bool cir_node_vid_pack_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, kName, "bmod", static_cast<int32_t>(sizeof(Pack)),
                                         &kDef);
}

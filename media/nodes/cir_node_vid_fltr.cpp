// The video filter node. Every operation and every packet runs on the node's
// work queue; there are no locks.
#include "media/nodes/cir_node_vid_fltr.h"

#include "codecs/rvk_pd.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_vid_fltr_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"

namespace {

// Takes relayed packets through on_media, which reads the VFD element, picks the first listed
// entry that suits the class in force, checks key state and codec, renumbers the packet and sends
// it on. The modify control writes only attr; on_media notices that it differs from
// applied_resolution and starts the switch there, so a change takes effect with the next packet
// that carries a VFD element. The numbering rests on last_xseq and lyr_seq moving together: a
// packet dropped by choice still stores its counters, so only a jump in a layer's counter, a real
// loss, leaves a gap in the new numbers.
constexpr char kTag[] = "N.VFLTR";
constexpr uint8_t kFallbackRes = CIR_RESOLUTION_TYPE_HD;
// A 90 kHz timestamp advances 90 ticks in a millisecond.
constexpr int64_t kTicksPerMs = 90;
constexpr int64_t kTopLayerPeriodMs = 1000;
// VFD codec ids.
constexpr uint32_t kCodecIdVp8Lo = 1;
// Upper end of a range: _vid_fltr_is_decodable takes ids 1 to 3 as VP8.
constexpr uint32_t kCodecIdVp8 = 3;
constexpr uint32_t kCodecIdAvc = 16;
// Tested against codec_version_flag, which open copies from the attribute's codec_opt. It matters
// only for codec type SVC.
constexpr uint32_t kAvcAllowedBit = 0x100;
// Halves of the 16-bit counter space.
constexpr int32_t kHalf = 32768;
constexpr int32_t kWrap = 65536;

// The cast holds because mod is the first member of the record; it has to stay there.
cir_node_vid_fltr_t* fltr_of(cir_module_t* m) { return reinterpret_cast<cir_node_vid_fltr_t*>(m); }

// The selection state that init and start reset. All eight per-layer entries
// go back to unset: a counter of a layer with spatial id 5-7 left from before
// a restart would otherwise be taken as the last one seen, and the next
// passed packet numbered as if packets had been lost.
void reset_selection(cir_node_vid_fltr_t* n) {
  n->applied_xts = -1;
  // Without this the first passed packet could belong to a picture that refers to earlier ones the
  // receiver never got.
  n->wait_key = true;
  n->max_xts = -1;
  // An unset last_xseq makes on_media take the next packet's own extended number as the start of
  // the run.
  n->last_xseq = -1;
  for (int32_t& s : n->lyr_seq) s = -1;
  n->fallback_res = kFallbackRes;
  n->candidate_last_lyr_res = 0;
  n->last_lyr_ts = -1;
}

// The difference of two 16-bit counters, taken the short way round.
int32_t seq_diff(const cir_frame_t* f, uint32_t sid, int32_t w, int32_t s) {
  // For example, w = 2 after s = 65534: s - w = 65532 exceeds 32768, so d = 2 - 65534 + 65536 = 4.
  // The other way, w = 65534 after s = 2, gives -(2 - 65534 + 65536) = -4, a late packet. A
  // distance of exactly 32768 is not wrapped and keeps its sign.
  int32_t d = 0;
  bool rolled = false;
  if (w > s) {
    d = w - s;
    if (d > kHalf) {
      d = -(s - w + kWrap);
      rolled = true;
    }
  } else {
    d = w - s;
    if (s - w > kHalf) {
      d = w - s + kWrap;
      rolled = true;
    }
  }
  if (rolled)
    OSM_LOG(OSM_LOG_INFO, kTag,
            "seqno roll-over. [ssrc:%u] [sid:%u] [curr_recv_lyr_seqno:%u] [last_recv_lyr_seqno:%u]",
            f->desc.rtp_desc.ssrc, sid, static_cast<uint32_t>(w), static_cast<uint32_t>(s));
  return d;
}

// Stores each entry's counter in its per-layer entry; -100 for an invalid
// layer id, else `result`.
int32_t store_counters(cir_node_vid_fltr_t* n, const cir_frame_t* f, const cir_rtp_xtn_elem_vfd_t& vfd,
                       int32_t result) {
  // Entries before an invalid one are already stored when the loop gives up. on_media runs the
  // same index check over all entries before it calls this, directly or through drop.
  for (uint32_t i = 0; i < vfd.cnt; ++i) {
    const cir_rtp_xtn_vfd_entry_t& e = vfd.entry[i];
    const int32_t idx = _vid_flter_get_idx_from_lyr_id(e.sid, e.tid);
    if (idx < 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid layer ID. [ssrc:%u] [sid:%d] [tid:%d]", f->desc.rtp_desc.ssrc, e.sid,
              e.tid);
      return CIR_ERROR;
    }
    n->lyr_seq[idx] = e.seq_num;
  }
  return result;
}

// Storing the counters of a dropped packet keeps it from looking like a loss. If counter 10 passed
// and 11 is dropped, lyr_seq becomes 11, and counter 12 then gives a difference of 1. Had 11 never
// arrived, the difference would be 2 and the new numbers would show a gap.
int32_t drop(cir_node_vid_fltr_t* n, const cir_frame_t* f, const cir_rtp_xtn_elem_vfd_t& vfd) {
  const cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  OSM_LOG(OSM_LOG_DBG, kTag,
          "Discard this frame. [req_res:%d] [ssrc:%u] [xts:%lld] [xseq:%lld] [lyr_cnt:%u, res_x(0):%u]",
          static_cast<int>(n->applied_resolution), r.ssrc, static_cast<long long>(r.xts),
          static_cast<long long>(r.xseq), vfd.cnt, static_cast<uint32_t>(vfd.entry[0].res_x));
  return store_counters(n, f, vfd, 1);
}

// Top-layer test of an entry, with the one-second bookkeeping of the largest
// top-layer class.
bool top_layer(cir_node_vid_fltr_t* n, const cir_frame_t* f, const cir_rtp_xtn_vfd_entry_t& e) {
  // An entry without the e bit is not a top layer. With it, every class above 0 counts as one,
  // while class 0 with codec_version_flag 0 counts only if the last finished period saw nothing
  // larger.
  if (!e.e) return false;
  const uint32_t ssrc = f->desc.rtp_desc.ssrc;
  const int64_t xts = f->desc.rtp_desc.xts;
  bool t = true;
  if (e.res_x == 0 && n->codec_version_flag == 0) {
    // The first class-0 entry after a reset opens the period rather than ending one.
    if (n->last_lyr_ts < 0) n->last_lyr_ts = xts;
    // The division drops fractions: 90000 ticks give 1000 and do not end the period, 90090 give
    // 1001 and do. The candidate then starts again from 0 and collects the largest class of the
    // new period.
    if ((xts - n->last_lyr_ts) / kTicksPerMs > kTopLayerPeriodMs) {
      n->last_lyr_res = n->candidate_last_lyr_res;
      n->candidate_last_lyr_res = 0;
      n->last_lyr_ts = xts;
      OSM_LOG(OSM_LOG_INFO, kTag, "Applied last_lyr. [ssrc:%u] [last_lyr_res:%d]", ssrc,
              static_cast<int>(n->last_lyr_res));
    }
    t = n->last_lyr_res == 0;
    OSM_LOG(OSM_LOG_INFO, kTag, "Applied last_lyr. [ssrc:%u] [last_lyr_res:%d]", ssrc,
            static_cast<int>(n->last_lyr_res));
  }
  if (t && e.res_x > n->candidate_last_lyr_res) {
    n->candidate_last_lyr_res = e.res_x;
    OSM_LOG(OSM_LOG_DBG, kTag, "candidate_last_lyr_res. [ssrc:%u] [candidate_last_lyr_res:%d]", ssrc,
            static_cast<int>(n->candidate_last_lyr_res));
  }
  return t;
}

// Decodes the frame's VFD element; false (the frame then passes unchanged)
// when there is none or it does not decode.
bool read_vfd(const cir_frame_t* f, cir_rtp_xtn_elem_vfd_t* vfd) {
  const cir_rtp_extension_t& ext = f->desc.rtp_desc.ext;
  cir_rtp_xtn_elem_hdr_t hdr{};
  const uint8_t* elem = f->desc.rtp_desc.x ? cir_rtp_extension_get_elem(&ext, CIR_RTP_XTN_ID_VFD, &hdr) : nullptr;
  if (!elem) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Received frame has NO RTP extension VFD.");
    return false;
  }
  // The RTP extension header counts its length in 32-bit words without its own four bytes: a
  // length field of 3 gives 4 + 12 = 16 bytes.
  const uint32_t blk_len = 4u + 4u * ((static_cast<uint32_t>(ext.buf[2]) << 8) | ext.buf[3]);
  const uint32_t off = static_cast<uint32_t>(elem - ext.buf);
  // Bytes the decoder may read from the element on. A length field that claims more than the
  // buffer holds is cut to the buffer size, and an element at or past the end of the block gets 0,
  // which skips the decoding.
  const uint32_t avail = blk_len > CIR_RTP_EXTENSION_MAX_LEN ? CIR_RTP_EXTENSION_MAX_LEN - off
                         : blk_len > off                   ? blk_len - off
                                                           : 0;
  // Cleared first so that a decoder that fills in nothing leaves a count of 0, which is refused
  // below. on_media hands the record in uninitialised and relies on a true result to use it.
  vfd->cnt = 0;
  const int len = avail ? cir_rtp_xtn_elem_vfd_decode(elem, avail, vfd) : 0;
  if (len <= 0 || vfd->cnt == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode RTP extention for VFD. rtp_xtn_len: %u, vfd_info.layer_cnt: %u", avail,
            len > 0 ? vfd->cnt : 0u);
    return false;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "The length of decoded RTP extention for VFD: %u", static_cast<uint32_t>(len));
  return true;
}

// The applied class starts equal to the requested one, so the first packet is not taken for a
// class change.
bool _vid_fltr_init(cir_module_t* m, const char*, void*) {
  cir_node_vid_fltr_t* n = fltr_of(m);
  n->attr.mode = CIR_NODE_VID_FLTR_MODE_FILTER;
  n->attr.target_resolution = CIR_RESOLUTION_TYPE_VGA;
  n->codec_type = CIR_VIDEO_CODEC_TYPE_UNKNOWN;
  n->codec_version_flag = 0;
  n->applied_resolution = CIR_RESOLUTION_TYPE_VGA;
  reset_selection(n);
  n->last_lyr_res = 0;
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    osm_log_mmsg_t msg{};
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_node_vid_fltr_attr_t", "Default Attribute");
    osm_log_msg_add(&msg, "Requested MAX resolution [HD, VGA, QVGA](cir_resolution_type_e): %u",
                    n->attr.target_resolution);
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
  return true;
}

// Without an argument the codec type and flag stay as they were. While the type is UNKNOWN,
// _vid_fltr_is_decodable refuses each packet that gets as far as the codec test.
bool _vid_fltr_open(cir_module_t* m, void* arg) {
  cir_node_vid_fltr_t* n = fltr_of(m);
  if (arg) {
    const auto* a = static_cast<const cir_media_attr_t*>(arg);
    n->codec_type = a->u.video.codec_type;
    n->codec_version_flag = a->u.video.codec_opt;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "OPEN [codec_type:%d] [codec_version_flag:%d]", static_cast<int>(n->codec_type),
          static_cast<int>(n->codec_version_flag));
  return true;
}

// attr and the applied class survive a restart, only the selection state begins anew. last_lyr_res
// is set apart from the reset because top_layer reads it before the first period has ended: a
// class-0 entry counts as top only while it is 0.
bool _vid_fltr_start(cir_module_t* m) {
  cir_node_vid_fltr_t* n = fltr_of(m);
  reset_selection(n);
  n->last_lyr_res = kFallbackRes;
  return true;
}

bool _vid_fltr_close(cir_module_t* m) {
  fltr_of(m)->codec_type = CIR_VIDEO_CODEC_TYPE_UNKNOWN;
  return true;
}

// The order of the steps matters. A class change is applied before the age test that uses
// applied_xts, counters are seeded before any drop stores them, and the new number is worked out
// from the old counters before store_counters overwrites them.
int32_t _vid_fltr_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) {
  cir_node_vid_fltr_t* n = fltr_of(m);
  if (m->status != CIR_MOD_STATUS_STARTED) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid status: %d", static_cast<int>(m->status));
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  if (n->attr.mode == CIR_NODE_VID_FLTR_MODE_BYPASS) {
    if (r.marker) f->desc.u.video.end_of_pic = 1;
    cir_unit_send_frame(&m->unit, f);
    return CIR_OK;
  }
  cir_rtp_xtn_elem_vfd_t vfd;
  // A packet without a usable VFD element keeps its own xseq and touches neither last_xseq nor the
  // layer counters.
  if (!read_vfd(f, &vfd)) {
    cir_unit_send_frame(&m->unit, f);
    return CIR_OK;
  }
  if (n->attr.target_resolution != n->applied_resolution) {
    n->applied_resolution = n->attr.target_resolution;
    OSM_LOG(OSM_LOG_INFO, kTag, "Applied attribute. [req_resolution:%d] [ssrc:%u]",
            static_cast<int>(n->applied_resolution), r.ssrc);
    // Pictures up to the newest timestamp passed so far belong to the old class and are dropped
    // below. If nothing has passed yet this is -1 and the age test is off.
    n->applied_xts = n->max_xts;
    n->wait_key = true;
  }
  if (n->last_xseq < 0) {
    // The first packet passed gets one more than this: with xseq 500 and counter 40 the layer
    // entry is seeded with 39, the difference is 1 and the packet leaves as 501.
    n->last_xseq = r.xseq;
    OSM_LOG(OSM_LOG_INFO, kTag, "This is the first packet. [ssrc:%u] [xseq:%lld]", r.ssrc,
            static_cast<long long>(r.xseq));
  }
  for (uint32_t i = 0; i < vfd.cnt; ++i) {
    const cir_rtp_xtn_vfd_entry_t& e = vfd.entry[i];
    const int32_t idx = _vid_flter_get_idx_from_lyr_id(e.sid, e.tid);
    if (idx < 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid layer ID. [sid:%d] [tid:%d]", e.sid, e.tid);
      return CIR_ERROR;
    }
    if (n->lyr_seq[idx] < 0) {
      // One below the counter, so that this packet counts as the next in its layer. Counter 0
      // gives -1, the same as unset, which still yields the right difference, 0 - (-1) = 1.
      n->lyr_seq[idx] = static_cast<int32_t>(e.seq_num) - 1;
      OSM_LOG(OSM_LOG_INFO, kTag, "This is the first packet of sid-%d. [ssrc:%u] [seq_num:%d]", e.sid, r.ssrc,
              static_cast<int>(e.seq_num));
    }
  }
  if (n->applied_xts != -1 && r.xts <= n->applied_xts) {
    OSM_LOG(OSM_LOG_DBG, kTag, "This is a old packet. [ssrc:%u] [xts:%lld] [applied xts:%lld]", r.ssrc,
            static_cast<long long>(r.xts), static_cast<long long>(n->applied_xts));
    return drop(n, f, vfd);
  }
  uint32_t c = n->applied_resolution;
  if (c > CIR_RESOLUTION_TYPE_HD) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Received invalid res_x: %u", c);
    // Only the local copy is limited. Limiting applied_resolution itself would make it differ from
    // the requested class again on the next packet, and each packet would restart the wait for a
    // key picture.
    c = CIR_RESOLUTION_TYPE_HD;
  }
  const cir_rtp_xtn_vfd_entry_t* sel = nullptr;
  for (uint32_t i = 0; i < vfd.cnt && !sel; ++i) {
    const cir_rtp_xtn_vfd_entry_t& e = vfd.entry[i];
    const bool t = top_layer(n, f, e);
    // An entry fits if it has the wanted class, if it is of a lower class and is the top layer or
    // the fallback class, or if it is of a higher class with the b bit. The first fit wins, so the
    // order of entries in the element counts, and top_layer does its bookkeeping only up to that
    // entry.
    if (e.res_x == c || (e.res_x < c && (t || e.res_x == n->fallback_res)) || (e.b && e.res_x > c)) sel = &e;
  }
  const cir_rtp_xtn_vfd_entry_t& first = vfd.entry[0];
  if (!sel) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Discard this frame. [req_res:%d] [ssrc:%u] [pkt lyr_cnt:%u, res_x(0):%u]",
            static_cast<int>(c), r.ssrc, vfd.cnt, static_cast<uint32_t>(first.res_x));
    return drop(n, f, vfd);
  }
  uint32_t mark = first.res_x == c ? 1 : 0;
  if (n->wait_key) {
    if (!sel->key) return drop(n, f, vfd);
    n->wait_key = false;
  }
  const bool avc_allowed = (n->codec_version_flag & kAvcAllowedBit) != 0;
  // A class-0 layer is taken as VP8 whatever codec id its entry carries.
  const uint32_t codec_id = first.res_x == 0 ? kCodecIdVp8 : first.codec_id;
  if (!_vid_fltr_is_decodable(n->codec_type, codec_id, avc_allowed)) {
    OSM_LOG(OSM_LOG_DBG, kTag,
            "Discard this frame which unsupported codec. [ssrc:%u] [current codec_type:%d] [codec ID:%d] [sid:%u] "
            "[tid:%u]",
            r.ssrc, static_cast<int>(n->codec_type), static_cast<int>(codec_id), static_cast<uint32_t>(first.sid),
            static_cast<uint32_t>(first.tid));
    // Lets the class just below the undecodable one through the selection from now on: after class
    // 3 is refused, an entry of class 2 fits a request for 3 without being the top layer.
    n->fallback_res = static_cast<uint8_t>(first.res_x - 1);
    return drop(n, f, vfd);
  }
  switch (n->codec_type) {
    case CIR_VIDEO_CODEC_TYPE_SVC_SW:
    case CIR_VIDEO_CODEC_TYPE_SVC_HW:
    case CIR_VIDEO_CODEC_TYPE_SVC:
      // The layer after the first one cannot be decoded here, so the picture ends with the first
      // layer even when that is below the wanted class.
      if (vfd.cnt >= 2 && !_vid_fltr_is_decodable(n->codec_type, vfd.entry[1].codec_id, avc_allowed)) mark = 1;
      break;
    default:
      // The other codec types take single layers, so a packet whose first entry lacks the s bit is
      // dropped, and each layer that passes ends its own picture.
      if (!first.s) {
        OSM_LOG(OSM_LOG_DBG, kTag,
                "Discard this frame which dependent layer. [ssrc:%u] [current codec_type:%d] [codec ID:%d] [sid:%u] "
                "[tid:%u]",
                r.ssrc, static_cast<int>(n->codec_type), static_cast<int>(codec_id),
                static_cast<uint32_t>(first.sid), static_cast<uint32_t>(first.tid));
        return drop(n, f, vfd);
      }
      mark = 1;
      break;
  }
  const uint32_t end = r.marker ? 1 : mark;
  const int32_t idx = _vid_flter_get_idx_from_lyr_id(sel->sid, sel->tid);
  const int32_t d = seq_diff(f, sel->sid, sel->seq_num, n->lyr_seq[idx]);
  // A late packet gets a number below the last one. Since last_xseq and the counter both step back
  // with it, the next packet lands right: last 100 at counter 12, a late 11 gets 99, then 13 gets
  // 99 + 2 = 101.
  const int64_t xseq = n->last_xseq + d;
  if (xseq <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[ssrc:%u] [curr_recv_lyr_seqno:%u] [last_recv_lyr_seqno: %u]", r.ssrc,
            static_cast<uint32_t>(sel->seq_num), static_cast<uint32_t>(n->lyr_seq[idx]));
    // The counters are stored although last_xseq stays, so the next packet is measured from this
    // one.
    return store_counters(n, f, vfd, CIR_NODE_VID_FLTR_SEQ_NOT_POSITIVE);
  }
  // Counters are stored before the frame leaves: the next module may run
  // the rest of the line inline.
  const int32_t stored = store_counters(n, f, vfd, CIR_OK);
  if (stored != CIR_OK) return stored;
  // Moves forward only; a late packet must not lower the limit that the next class change takes
  // over into applied_xts.
  if (r.xts > n->max_xts) n->max_xts = r.xts;
  n->last_xseq = xseq;
  r.xseq = xseq;
  const uint32_t type = rvk3_util_frag_get_type(
      cir_frame_get_payload(f), cir_frame_get_payload_len(f),
      static_cast<int32_t>(cir_video_codec_type_to_rvk_version(n->codec_type)),
      static_cast<int32_t>(cir_video_codec_type_to_layer_codec(n->codec_type)), nullptr);
  // Both are needed: the packet must hold the last fragment of its layer frame, and that layer
  // must be the last one sent of the picture.
  if ((type & RVK3_FRAG_LAST) && end == 1) f->desc.u.video.end_of_pic = 1;
  OSM_LOG(OSM_LOG_DBG, kTag, "Send this frame. [ssrc:%u] [xts:%lld] [xseq:%lld] [is_key:%d] [pd_rdesc:%02X] [res_x:%d]",
          r.ssrc, static_cast<long long>(r.xts), static_cast<long long>(xseq), static_cast<int>(sel->key), type,
          static_cast<int>(sel->res_x));
  cir_unit_send_frame(&m->unit, f);
  return CIR_OK;
}

// The caller has to pass the int32_t key first and the uint32_t value second, as they are read
// from the argument list in that order.
int32_t _vid_fltr_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_vid_fltr_t* n = fltr_of(m);
  const int32_t key = va_arg(*args, int32_t);
  const uint32_t v = va_arg(*args, uint32_t);
  switch (key) {
    case CIR_NODE_VID_FLTR_KEY_TARGET_RESOLUTION:
      // A value above INT32_MAX is cut to it before the cast, so it is refused as too large and
      // cannot turn negative.
      if (!cir_node_vqe_in_range_int(kTag, key, static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v), 0,
                                     CIR_RESOLUTION_TYPE_4K))
        return CIR_ERROR_INVALID_VALUE;
      n->attr.target_resolution = v;
      OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. target_resolution: %d", static_cast<int>(v));
      return CIR_OK;
    case CIR_NODE_VID_FLTR_KEY_MODE:
      n->attr.mode = v != 0 ? CIR_NODE_VID_FLTR_MODE_BYPASS : CIR_NODE_VID_FLTR_MODE_FILTER;
      OSM_LOG(OSM_LOG_INFO, kTag, "Changed mode. mode: %d", static_cast<int>(n->attr.mode));
      return CIR_OK;
    default:
      return CIR_ERROR_INCORRECT_TYPE;
  }
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MODIFY, _vid_fltr_ctrl_on_modify, nullptr},
};

// Operations go by position; the empty places after start and close mean that this node has no
// stop, uninit, pause or resume step.
const cir_module_def_t kDef = {
    "vid_fltr",
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {_vid_fltr_init, _vid_fltr_open, _vid_fltr_start, nullptr, _vid_fltr_close, nullptr, nullptr, nullptr, nullptr,
     nullptr, _vid_fltr_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

// Temporal layers of one spatial id share an index and so a counter: (3, 0) and (3, 2) both give
// 3. Only spatial id 7 is split, (7, 0) to 0 and (7, 1) to 7. Spatial id 0 is refused and so never
// collides with index 0.
int32_t _vid_flter_get_idx_from_lyr_id(uint32_t sid, uint32_t tid) {
  if (sid == 0) {
    OSM_LOG_ASSERT("Invalid SID");
    return -1;
  }
  if (sid >= CIR_NODE_VID_FLTR_LAYERS) {
    OSM_LOG_ASSERT("Invalid sid exceed limit. [sid:%u]", sid);
    return -1;
  }
  if (sid == CIR_NODE_VID_FLTR_LAYERS - 1 && tid == 0) return 0;
  return static_cast<int32_t>(sid);
}

// An id outside 1 to 3 and 16 is refused before the codec type is looked at. SVC_HW takes both
// kinds, while SVC takes AVC only with avc_allowed.
bool _vid_fltr_is_decodable(uint32_t codec_type, uint32_t codec_id, bool avc_allowed) {
  bool vp8 = false;
  if (codec_id >= kCodecIdVp8Lo && codec_id <= kCodecIdVp8) {
    vp8 = true;
  } else if (codec_id != kCodecIdAvc) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid codec id: %d", static_cast<int>(codec_id));
    return false;
  }
  switch (codec_type) {
    case CIR_VIDEO_CODEC_TYPE_VP8:
    case CIR_VIDEO_CODEC_TYPE_SVC_SW:
    case CIR_VIDEO_CODEC_TYPE_RVK3:
      return vp8;
    case CIR_VIDEO_CODEC_TYPE_AVC:
      return !vp8;
    case CIR_VIDEO_CODEC_TYPE_SVC_HW:
      return true;
    case CIR_VIDEO_CODEC_TYPE_SVC:
      return vp8 || avc_allowed;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid codec type for Video Filter: %d", static_cast<int>(codec_type));
      return false;
  }
}

bool cir_node_vid_fltr_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "vid_fltr", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_vid_fltr_t)), &kDef);
}

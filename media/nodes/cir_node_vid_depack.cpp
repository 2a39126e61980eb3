// The video depack node. Controls, transitions and packets run on the
// stream's task queue; each packet is parsed and passed on within its own
// call.
#include "media/nodes/cir_node_vid_depack.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_vid_depack_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/cir_vid_depack.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "N.VDEPACK";
constexpr char kName[] = "vid_depack";
constexpr int kNoMarker = -1;  // the descriptor's end flag decides

using Depack = cir_node_vid_depack_t;

Depack* depack_of(cir_module_t* m) { return reinterpret_cast<Depack*>(m); }

const char* mode_name(bool own) { return own ? "Quarn" : "NonQuarn"; }
const char* mode_letter(bool own) { return own ? "Q" : "S"; }

// Builds the name used in the log lines: own mode with "M" gives "QM", then the media type's name
// and the node's address. It has to be rebuilt when the mode or media type changes; snprintf cuts
// it to the size of the field.
void make_label(Depack* n, const char* second) {
  snprintf(n->label, sizeof n->label, "%s%s%s<%p>", mode_letter(n->own), second,
           cir_media_type_to_str(n->media_type), static_cast<void*>(n));
}

// Serves as both close and uninit: the node's handlers store plain values and take no buffer or
// reference that would have to be given back.
bool _node_vid_depack_ok(cir_module_t*) { return true; }

bool _node_vid_depack_init(cir_module_t* m, const char*, void* arg) {
  Depack* n = depack_of(m);
  n->own = 1;
  if (arg) {
    // The pack is read in sequence, so its maker must put in the own-mode flag, the layer id and
    // the resolution class in this order. Without a pack the node stays in own mode.
    auto* pack = static_cast<osm_ova_t*>(arg);
    n->own = osm_ova_next_as<int32_t>(pack) != 0 ? 1 : 0;
    n->layer_id = osm_ova_next_as<uint32_t>(pack);
    n->res_class = osm_ova_next_as<uint32_t>(pack);
  }
  make_label(n, "Z");
  // The layer id holds two halves, the spatial id above the temporal one: 0x00020001 is printed as
  // 2/1.
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Initialized by %s mode(layer_id=%d/%d)", n->label, mode_name(n->own),
          static_cast<int>(n->layer_id >> 16), static_cast<int>(n->layer_id & 0xFFFF));
  return true;
}

bool _node_vid_depack_open(cir_module_t* m, void* arg) {
  Depack* n = depack_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("med_attr is null");
    return false;
  }
  n->codec = attr->u.video.codec_type;
  // Open takes the media type from the attribute, so a switch to MXTP made by control before this
  // point is overwritten.
  n->media_type = attr->media_type;
  n->layered = 0;
  // SVC_SW is not a format the packet handler can parse, so it is resolved here: own mode becomes
  // RVK3 with layered set, the other mode becomes VP8 without it. Layered is cleared first so that
  // a reopen with another codec does not inherit it.
  if (n->codec == CIR_VIDEO_CODEC_TYPE_SVC_SW) {
    n->codec = n->own ? CIR_VIDEO_CODEC_TYPE_RVK3 : CIR_VIDEO_CODEC_TYPE_VP8;
    n->layered = n->own;
  }
  make_label(n, n->layered ? "M" : "S");
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Completed to open", n->label);
  return true;
}

// The packet's CVO element into the node and the frame: 0 when there is
// none or it is read, -1 when it cannot be decoded.
int read_cvo(Depack* n, cir_frame_t* f, bool* found) {
  const cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  *found = false;
  // Id 0 means that CVO is off; the enable control refuses 0, so the two cannot be confused.
  if (!r.x || n->cvo_id == 0) return 0;
  cir_rtp_xtn_elem_hdr_t hdr{};
  const uint8_t* elem = cir_rtp_extension_get_elem(&r.ext, static_cast<uint8_t>(n->cvo_id), &hdr);
  if (!elem) return 0;
  // Bytes behind the block's own length are zero: the rest of the area reads safely.
  const auto left = static_cast<uint32_t>(CIR_RTP_EXTENSION_MAX_LEN - (elem - r.ext.buf));
  uint8_t rot = 0;
  if (cir_rtp_xtn_elem_cvo_decode(elem, left, &rot, r.ext.type) <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode cvo");
    return -1;
  }
  // The mask keeps the stored rotation within 0 to 3.
  n->rotation = rot & 3u;
  *found = true;
  OSM_LOG(OSM_LOG_INFO, kTag, "Update rotation type : %s", cir_video_rotation_type_to_str(n->rotation));
  return 0;
}

// Takes the time stamp and marker from the RTP or MXTP descriptor, turns the descriptor into a
// video one, lets the codec's parser fill it, adds the node's own values, strips the parsed header
// and sends the frame on. A packet that fails on the way is not sent.
int32_t _node_vid_depack_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_vqe_check_queue(m);
  Depack* n = depack_of(m);
  cir_frame_desc_t& d = frame->desc;
  const bool mxtp = n->media_type == CIR_MEDIA_TYPE_MXTP;
  uint32_t ssrc = 0;
  int64_t ts = 0;
  int marker = kNoMarker;
  bool cvo = false;
  if (d.format & CIR_FRAME_FMT_RTP) {
    ssrc = d.rtp_desc.ssrc;
    ts = d.rtp_desc.xts;
    marker = d.rtp_desc.marker ? 1 : 0;
    if (read_cvo(n, frame, &cvo) < 0) return CIR_ERROR;
  } else if (mxtp) {
    // The MXTP part shares the descriptor's union with the video part: read
    // it before the video part is filled.
    ssrc = d.ssrc;
    // Converts nanoseconds to 90 kHz ticks by way of whole milliseconds: 40000000 gives 40, then
    // 3600. Dividing first drops the part below a millisecond, so 33366667 gives 33, then 2970.
    ts = d.u.data.media_time / 1000000 * 90;
    OSM_LOG(OSM_LOG_DBG, kTag, "MXTP timestamp : %lld/%lld", static_cast<long long>(ts),
            static_cast<long long>(d.u.data.media_time));
    // The data flag goes together with the data part: the same bytes are cleared next and hold
    // video fields from here on.
    d.format &= ~static_cast<uint32_t>(CIR_FRAME_FMT_DATA);
    memset(&d.u.video, 0, sizeof d.u.video);
  }
  // Kept for the failure log, as the frame's type is overwritten on the next line.
  const uint32_t former_type = d.media_type;
  d.media_type = CIR_MEDIA_TYPE_VIDEO;
  d.format |= CIR_FRAME_FMT_VIDEO;
  d.u.video.tid = 0;
  d.u.video.sid = 0;
  int hdr;
  // Own mode picks the RVK3 parser whatever the codec field says; the codec chooses the parser in
  // the other mode alone.
  if (n->own) {
    hdr = cir_vid_depack_on_rvk3(frame, n->codec, marker, n->simulcast || n->layered, mxtp);
  } else if (n->codec == CIR_VIDEO_CODEC_TYPE_VP8) {
    // This parser takes 0 or 1, so a missing marker (-1) is passed as 0, as in the AVC branch.
    hdr = cir_vid_depack_on_vp8(frame, n->codec, marker == 1 ? 1 : 0);
  } else if (n->codec == CIR_VIDEO_CODEC_TYPE_AVC) {
    hdr = cir_vid_depack_on_avc(frame, n->codec, marker == 1 ? 1 : 0);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid case codec:%s", cir_video_codec_type_to_str(n->codec));
    return CIR_ERROR_NOT_SUPPORTED;
  }
  // The result is the header's length in bytes. Zero is valid and means that there is nothing to
  // strip.
  if (hdr < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to parse packet (codec:%s(%s/%s), ssrc:%u, xts:%lld, media_type:%s)",
            cir_video_codec_type_to_str(n->codec), n->own ? "quarn" : "standard", n->simulcast ? "simulcast" : "normal",
            ssrc, static_cast<long long>(ts), cir_media_type_to_str(former_type));
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_video_desc_t& v = d.u.video;
  // The parsers rewrite the packet flags: the rotation of this packet's CVO
  // element goes in behind them.
  if (cvo) {
    v.rotation = n->rotation;
    v.frag_flags |= CIR_VID_FRAG_LAYER;
  }
  // The node's layer replaces any ids the parser wrote: layer id 0x00020001 gives tid 1 and sid 2.
  v.tid = static_cast<int16_t>(n->layer_id & 0xFFFF);
  v.sid = static_cast<int16_t>(n->layer_id >> 16);
  v.resolution_type = n->res_class;
  v.pic_ts = ts;
  v.frag_flags |= CIR_VID_FRAG_DESCRIBED;
  // The rate is kept in bits per second and divided by 1024 here: 2048000 becomes 2000.
  v.rx_bitrate_kbps = n->rate_bps / 1024;
  // The header is removed after parsing, so the next unit finds the codec data at the front. A
  // move by fewer bytes than asked counts as a failure.
  if (hdr > 0 && cir_frame_move_pkt_head_right(frame, static_cast<uint32_t>(hdr)) != static_cast<uint32_t>(hdr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to strip %d header bytes", hdr);
    return CIR_ERROR_INVALID_VALUE;
  }
  return cir_unit_send_frame(&m->unit, frame);
}

// Returns the id even when it is refused, so callers must look at ok. The upper limit matters
// because read_cvo narrows the id to eight bits: 256 would turn into 0.
uint32_t checked_elem_id(va_list* args, bool* ok) {
  const uint32_t id = va_arg(*args, uint32_t);
  *ok = id >= 1 && id <= 255;
  if (!*ok) OSM_LOG(OSM_LOG_MIN, kTag, "Invalid elem id %u for Rtp Extension (CVO) ", id);
  return id;
}

int32_t _node_vid_depack_on_enable_cvo(cir_module_t* m, uint32_t, va_list* args) {
  bool ok = false;
  const uint32_t id = checked_elem_id(args, &ok);
  if (!ok) return CIR_ERROR_INVALID_VALUE;
  depack_of(m)->cvo_id = id;
  OSM_LOG(OSM_LOG_INFO, kTag, "Enable rtp extension cvo id=%u", id);
  return CIR_OK;
}

// Takes three values, of which the second is read and dropped to keep the argument list in step.
// Open does not clear the simulcast flag, so it stays set through a reopen.
int32_t _node_vid_depack_enable_simulcast(cir_module_t* m, uint32_t, va_list* args) {
  Depack* n = depack_of(m);
  n->layer_id = va_arg(*args, uint32_t);
  (void)va_arg(*args, uint32_t);
  n->res_class = va_arg(*args, uint32_t);
  n->simulcast = 1;
  OSM_LOG(OSM_LOG_INFO, kTag, "Enable simulcast (layer:%d-%d, res:%s)", static_cast<int>(n->layer_id >> 16),
          static_cast<int>(n->layer_id & 0xFFFF), cir_video_resolution_type_to_str(n->res_class));
  return CIR_OK;
}

int32_t _node_vid_depack_ctrlon_mxtp_in(cir_module_t* m, uint32_t, va_list*) {
  Depack* n = depack_of(m);
  n->media_type = CIR_MEDIA_TYPE_MXTP;
  make_label(n, n->simulcast ? "M" : "S");
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Completed to modify to mxtp in mode", n->label);
  return CIR_OK;
}

// The argument is in bits per second despite the handler's name; packets handled from now on carry
// the new rate.
int32_t _node_vid_depack_ctrlon_rtp_kbps(cir_module_t* m, uint32_t, va_list* args) {
  Depack* n = depack_of(m);
  n->rate_bps = va_arg(*args, uint32_t);
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Completed to modify rtp kbps (%d)", n->label, static_cast<int>(n->rate_bps / 1024));
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_VID_CTRL_ENABLE_CVO, _node_vid_depack_on_enable_cvo, nullptr},
    {CIR_NODE_VID_CTRL_ENABLE_SIMULCAST, _node_vid_depack_enable_simulcast, nullptr},
    {CIR_NODE_VID_CTRL_MXTP_IN, _node_vid_depack_ctrlon_mxtp_in, nullptr},
    {CIR_NODE_VID_CTRL_RTP_BPS, _node_vid_depack_ctrlon_rtp_kbps, nullptr},
};

const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    1,
    5,
    {_node_vid_depack_init, _node_vid_depack_open, nullptr, nullptr, _node_vid_depack_ok, _node_vid_depack_ok,
     nullptr, nullptr, nullptr, nullptr, _node_vid_depack_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof kCtrlMap / sizeof kCtrlMap[0]),
};

}  // namespace

bool cir_node_vid_depack_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, kName, "bmod",
                                         static_cast<int32_t>(sizeof(Depack)), &kDef);
}

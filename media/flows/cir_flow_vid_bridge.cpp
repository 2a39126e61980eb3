#include "media/flows/cir_flow_vid_bridge.h"

#include <climits>
#include <cstring>
#include <vector>

#include "media/core/cir_bfw.h"
#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/flows/cir_flow_util.h"
#include "media/flows/cir_flow_vid_bridge_int.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_random.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "F.VIDBG";
constexpr char kName[] = "vid_bridge";
constexpr uint32_t kPackCtrlEnableCvo = 0x31001;
constexpr uint32_t kPeiDataSize = 1600;
constexpr uint16_t kNoPid = 0xFFFF;
constexpr int32_t kDefaultClockRate = 90000;

using Bridge = cir_flow_vid_bridge_t;
using Layer = cir_vid_bridge_layer_ctx_t;

const char* domain(bool quarn) { return quarn ? "Quarn" : "NonQuarn"; }

int16_t sid_of(int32_t layer_id) { return static_cast<int16_t>(static_cast<uint32_t>(layer_id) >> 16); }
int16_t tid_of(int32_t layer_id) { return static_cast<int16_t>(static_cast<uint32_t>(layer_id) & 0xFFFF); }
int32_t layer_id_of(const cir_frame_t* f) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(f->desc.u.video.sid)) << 16) |
                              static_cast<uint16_t>(f->desc.u.video.tid));
}
// Orders layers by spatial id, then temporal id.
bool layer_less(int32_t a, int32_t b) {
  if (sid_of(a) != sid_of(b)) return sid_of(a) < sid_of(b);
  return tid_of(a) < tid_of(b);
}

void release_nodes(Bridge* b) {
  if (cir_media_line_is_built(b->mod.line)) {
    cir_module_list_release(b->mod.line);
  } else {
    cir_module_release(b->mprobe);
    cir_module_release(b->vid_pack);
  }
  b->mprobe = b->vid_pack = nullptr;
}

void release_out_frames(Bridge* b) {
  osm_array_release(b->out_frames);
  b->out_frames = nullptr;
}

// ---- layers -----------------------------------------------------------------

void layer_destroy(void* arg) {
  auto* l = static_cast<Layer*>(arg);
  cir_frame_stream_buff_release(l->fsb);
  osm_mem_release(l);
}

void layer_clear(Layer* l) {
  l->played_xts = 0;
  l->last_insert = 0;
  l->played_pid = kNoPid;
  l->wait_key = true;
  l->out_seq = INT64_MAX;
  l->fsb_ms = CIR_VID_BRIDGE_FSB_MS;
  l->pei_time = 0;
  cir_frame_stream_buff_reset(l->fsb);
  OSM_LOG(OSM_LOG_INFO, kTag, "Clear layer[%d:%d] ssrc:%d/0x%08x", sid_of(l->layer_id), tid_of(l->layer_id),
          static_cast<int>(l->ssrc), l->ssrc);
}

Layer* layer_create(Bridge* b, int32_t layer_id, uint32_t ssrc) {
  auto* l = static_cast<Layer*>(osm_mem_calloc(nullptr, 0, 1, sizeof(Layer)));
  if (!l) return nullptr;
  l->fsb = cir_frame_stream_buff_create(nullptr, "vid_layer");
  if (!l->fsb) {
    osm_mem_release(l);
    return nullptr;
  }
  osm_obj_init(l, "layer_ctx", layer_destroy, l);
  cir_frame_stream_buff_set_rtpts_resolution(l->fsb, b->clock_rate);
  l->fsb_ms = CIR_VID_BRIDGE_FSB_MS;
  l->layer_id = layer_id;
  l->ssrc = ssrc;
  l->played_pid = kNoPid;
  l->out_seq = INT64_MAX;
  l->wait_key = true;
  l->owner = b;
  OSM_LOG(OSM_LOG_INFO, kTag, "Created layer[%d:%d] ssrc:%d/0x%08x", sid_of(layer_id), tid_of(layer_id),
          static_cast<int>(ssrc), ssrc);
  return l;
}

void release_layers(Bridge* b) {
  for (int32_t i = 0; i < b->layer_count; ++i) osm_obj_release_default(b->layers[i]);
  memset(b->layers, 0, sizeof b->layers);
  b->layer_count = 0;
}

Layer* find_layer(Bridge* b, int32_t layer_id) {
  for (int32_t i = 0; i < b->layer_count; ++i)
    if (b->layers[i]->layer_id == layer_id) return b->layers[i];
  return nullptr;
}

Layer* add_layer(Bridge* b, int32_t layer_id, uint32_t ssrc) {
  if (b->layer_count >= CIR_VID_BRIDGE_MAX_LAYERS) {
    OSM_LOG_ASSERT("Already added as many as maximum layer");
    return nullptr;
  }
  int32_t at = 0;
  while (at < b->layer_count && !layer_less(layer_id, b->layers[at]->layer_id)) {
    if (b->layers[at]->layer_id == layer_id) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid layer id array status");
      return nullptr;
    }
    ++at;
  }
  Layer* l = layer_create(b, layer_id, ssrc);
  if (!l) return nullptr;
  for (int32_t i = b->layer_count; i > at; --i) b->layers[i] = b->layers[i - 1];
  b->layers[at] = l;
  b->layer_count++;
  return l;
}

// The frames of a slot, in sequence order (borrowed).
void slot_frames(cir_fsb_slot_t* slot, std::vector<cir_frame_t*>* out) {
  out->clear();
  osm_array_for_each(slot->frames, [out](osm_array_elem_t* e) { out->push_back(static_cast<cir_frame_t*>(e->u.obj)); });
}

// Whether the picture of these frames is a key picture. The flag of its
// first frame is not enough: an H.264 access unit may open with parameter
// sets, an access-unit delimiter or SEI in packets of their own, and only
// its slices say whether it is an IDR picture. Any fragment marked key
// decides (the depacketizers mark IDR slices, and parameter sets bundled
// with them).
bool picture_is_key(const std::vector<cir_frame_t*>& frames) {
  for (const cir_frame_t* f : frames)
    if (f->desc.u.video.key_frame) return true;
  return false;
}

void send_pei(Bridge* b, Layer* l) {
  uint8_t pei[32];
  const int len = cir_fci_make_scp_hdr(pei, 0, l->ssrc, l->played_pid, 1, static_cast<uint32_t>(l->layer_id));
  if (len <= 0) return;
  cir_stat_t* data = cir_stat_create(nullptr, "rvk", kPeiDataSize);
  if (!data) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create PEI data");
    return;
  }
  memcpy(data->data, pei, static_cast<size_t>(len));
  data->size = static_cast<uint32_t>(len);
  const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, b};
  cir_event_dispatch_sync_with_data_param(b->mod.evtq, CIR_EVENT_FBM_PEI, &src, data);
  cir_stat_release(data);
}

void layer_update(Bridge* b, Layer* l, int64_t now, std::vector<cir_frame_t*>* scratch) {
  l->ready = false;
  if (l->last_insert != 0 && now - l->last_insert < CIR_VID_BRIDGE_ACTIVE_MS * OSM_NS_PER_MS) {
    l->active = true;
  } else {
    if (l->active) {
      l->active = false;
      layer_clear(l);
    }
    return;
  }
  while (cir_frame_stream_buff_get_slot_count(l->fsb) > 0) {
    cir_fsb_slot_t* slot = cir_frame_stream_buff_get_head_slot(l->fsb);
    if (!slot) break;
    slot_frames(slot, scratch);
    if (scratch->empty()) {
      cir_frame_stream_buff_pop_slot(l->fsb);
      continue;
    }
    cir_frame_t* first = scratch->front();
    cir_frame_t* last = scratch->back();
    const cir_frame_video_desc_t& fv = first->desc.u.video;
    uint16_t pid = kNoPid;
    if (fv.frag_flags & CIR_VID_FRAG_PIC_START) {
      const bool complete = last->desc.rtp_desc.marker &&
                            last->desc.rtp_desc.xseq - first->desc.rtp_desc.xseq + 1 ==
                                static_cast<int64_t>(scratch->size());
      if (fv.frag_flags & CIR_VID_FRAG_PID_PRESENT) pid = static_cast<uint16_t>(fv.pic_id);
      if (complete && (picture_is_key(*scratch) || !l->wait_key)) {
        l->ready = true;
        l->wait_key = false;
        break;
      }
    }
    const int64_t length_ms = cir_frame_stream_buff_get_length_ms(l->fsb);
    if (length_ms <= l->fsb_ms) break;
    OSM_LOG(OSM_LOG_INFO, kTag, "head slot is not assembled for long time (fsb_ms : %d) %lld ~%lld ",
            static_cast<int>(length_ms), static_cast<long long>(first->desc.rtp_desc.xseq),
            static_cast<long long>(last->desc.rtp_desc.xseq));
    if (l->pei_time == 0 || now - l->pei_time >= CIR_VID_BRIDGE_PEI_INTERVAL_MS * OSM_NS_PER_MS) {
      OSM_LOG(OSM_LOG_INFO, kTag, "PEI (played_pid=%d, error_count = %d)", l->played_pid, 1);
      send_pei(b, l);
      l->pei_time = now;
      b->pei_sent++;
    } else {
      b->pei_held++;
      OSM_LOG(OSM_LOG_DBG, kTag, "PEI held (played_pid=%d, %lld ms after the last, %lld held)", l->played_pid,
              static_cast<long long>((now - l->pei_time) / OSM_NS_PER_MS), static_cast<long long>(b->pei_held));
    }
    l->wait_key = true;
    l->played_xts = last->desc.rtp_desc.xts;
    l->played_xseq = last->desc.rtp_desc.xseq;
    l->played_pid = pid;
    cir_frame_stream_buff_pop_slot(l->fsb);
  }
  l->over = cir_frame_stream_buff_get_length_ms(l->fsb) > l->fsb_ms;
}

// Moves the head picture of a ready layer into the batch.
void take_head_slot(Bridge* b, Layer* l, bool is_first, bool is_last, std::vector<cir_frame_t*>* scratch) {
  cir_fsb_slot_t* slot = cir_frame_stream_buff_get_head_slot(l->fsb);
  if (!slot) return;
  slot_frames(slot, scratch);
  if (scratch->empty()) return;
  int32_t sum = 0;
  uint16_t pid = kNoPid;
  // Every fragment of a key picture leaves marked key, so that the
  // packetizer's first fragment of it says so as well.
  const uint8_t key = picture_is_key(*scratch) ? 1 : 0;
  for (auto it = scratch->rbegin(); it != scratch->rend(); ++it) {
    cir_frame_video_desc_t& v = (*it)->desc.u.video;
    sum += static_cast<int32_t>(cir_frame_get_payload_len(*it));
    if (v.frag_flags & CIR_VID_FRAG_PIC_START) {
      v.frag_flags |= CIR_VID_FRAG_SIZED;
      v.pic_size = sum;
      sum = 0;
      pid = static_cast<uint16_t>(v.pic_id);
    }
  }
  for (cir_frame_t* f : *scratch) {
    cir_frame_video_desc_t& v = f->desc.u.video;
    v.pic_id = pid;
    v.key_frame = key;
    v.first_layer = is_first ? 1 : 0;
    v.last_layer = is_last ? 1 : 0;
    l->out_seq = l->out_seq == INT64_MAX ? f->desc.rtp_desc.xseq : l->out_seq + 1;
    v.layer_seq = l->out_seq;
    v.frag_flags |= CIR_VID_FRAG_RENUMBERED;
    osm_array_obj_add(b->out_frames, f);
  }
  l->played_xts = scratch->back()->desc.rtp_desc.xts;
  l->played_xseq = scratch->back()->desc.rtp_desc.xseq;
  l->played_pid = pid;
  cir_frame_stream_buff_pop_slot(l->fsb);
}

// ---- module operations ------------------------------------------------------

bool vb_init(cir_module_t* m, const char*, void* arg) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  if (!arg) {
    OSM_LOG_ASSERT("Required Init Parameter is NULL");
    return false;
  }
  auto* pack = static_cast<osm_ova_t*>(arg);
  b->src_quarn = osm_ova_next_as<int32_t>(pack) != 0;
  b->dst_quarn = osm_ova_next_as<int32_t>(pack) != 0;
  b->seed_ts_xts = osm_ova_next_as<int64_t>(pack);
  if (b->src_quarn == b->dst_quarn) {
    OSM_LOG_ASSERT("Not supported bridging same domain yet");
    return false;
  }
  b->src_codec = b->dst_codec = CIR_VIDEO_CODEC_TYPE_UNKNOWN;
  OSM_LOG(OSM_LOG_INFO, kTag, "Completed to initialize flow (%s --> %s)", domain(b->src_quarn), domain(b->dst_quarn));
  return true;
}

void determine_codec(Bridge* b, uint32_t codec) {
  switch (codec) {
    case CIR_VIDEO_CODEC_TYPE_VP8:
      if (b->src_quarn && !b->dst_quarn) {
        b->src_codec = CIR_VIDEO_CODEC_TYPE_RVK3;
        b->dst_codec = CIR_VIDEO_CODEC_TYPE_VP8;
      } else {
        OSM_LOG_ASSERT("VP8 is only bridged from Quarn to NonQuarn");
      }
      break;
    case CIR_VIDEO_CODEC_TYPE_RVK3:
      if (!b->src_quarn && b->dst_quarn) {
        b->src_codec = CIR_VIDEO_CODEC_TYPE_VP8;
        b->dst_codec = CIR_VIDEO_CODEC_TYPE_RVK3;
      } else {
        OSM_LOG_ASSERT("RVK3 is only bridged from NonQuarn to Quarn");
      }
      break;
    case CIR_VIDEO_CODEC_TYPE_AVC:
      b->src_codec = b->dst_codec = CIR_VIDEO_CODEC_TYPE_AVC;
      break;
    case CIR_VIDEO_CODEC_TYPE_SVC_SW:
      b->src_codec = b->src_quarn ? CIR_VIDEO_CODEC_TYPE_SVC_SW : CIR_VIDEO_CODEC_TYPE_VP8;
      b->dst_codec = b->dst_quarn ? CIR_VIDEO_CODEC_TYPE_SVC_SW : CIR_VIDEO_CODEC_TYPE_VP8;
      break;
    default:
      break;
  }
}

bool vb_open(cir_module_t* m, void* arg) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("med_attr is null");
    return false;
  }
  if (attr->media_type == CIR_MEDIA_TYPE_VIDEO) determine_codec(b, attr->u.video.codec_type);
  b->rx_ssrc = 0;
  b->rx_pt = 0;
  b->played_xts = 0;
  b->pei_sent = b->pei_held = 0;
  // A video attribute without a clock rate takes the video clock: the
  // buffers divide by it.
  b->clock_rate = attr->media_type == CIR_MEDIA_TYPE_VIDEO && attr->rtp.clock_rate != 0
                      ? static_cast<int32_t>(attr->rtp.clock_rate)
                      : kDefaultClockRate;
  b->tx_ssrc = attr->ssrc;
  b->tx_pt = static_cast<uint8_t>(attr->rtp.pt);
  b->media_type = attr->media_type;
  release_out_frames(b);
  b->out_frames = osm_array_create(nullptr);
  b->in_xseq = -1;
  if (!b->out_frames) {
    OSM_LOG_ASSERT("Failed to create out frames");
    return false;
  }

  if (!b->mprobe) {
    osm_ova_t* pack = osm_ova_create(m->pack_pool, 1, "bridge_init_param");
    if (!pack) {
      OSM_LOG_ASSERT("Failed to create ova");
      return false;
    }
    osm_ova_put(pack, static_cast<void*>(b));
    osm_ova_put(pack, &_flow_vid_bridge_nd_bridge_on_media);
    osm_ova_put(pack, static_cast<int32_t>(0));
    b->mprobe = cir_flow_util_make_node(m, "mprobe", pack, true, nullptr);
    osm_ova_release(pack);
    osm_ova_t* ppack = osm_ova_create(m->pack_pool, 1, "pack_init_param");
    if (ppack) {
      osm_ova_put(ppack, static_cast<int32_t>(b->dst_quarn ? 1 : 0));
      b->vid_pack = cir_flow_util_make_node(m, "vid_pack", ppack, true, nullptr);
      osm_ova_release(ppack);
    }
    if (!b->mprobe || !b->vid_pack ||
        cir_media_line_build(m->line, 0, b->mprobe, b->vid_pack, CIR_MODULE_LIST_END) != 1 ||
        cir_media_line_attach_target_callback(m->line, m, cir_bfw_on_line_completed) != 1) {
      OSM_LOG_ASSERT("Failed to create modules");
      release_nodes(b);
      return false;
    }
  }
  cir_media_attr_t copy = *attr;
  copy.u.video.codec_type = b->dst_codec;
  cir_module_open(b->mprobe, &copy);
  cir_module_open(b->vid_pack, &copy);
  OSM_LOG(OSM_LOG_INFO, kTag, "Set Video Bridge %s/%u/%u --> %s/%u/%u, seed_ts_xts = %lld",
          cir_video_codec_type_to_str(b->src_codec), b->rx_ssrc, b->rx_pt, cir_video_codec_type_to_str(b->dst_codec),
          b->tx_ssrc, b->tx_pt, static_cast<long long>(b->seed_ts_xts));
  return true;
}

void stop_timer(Bridge* b) {
  if (!b->timer) return;
  osm_tasktimer_cancel(b->timer);
  osm_tasktimer_release(b->timer);
  b->timer = nullptr;
}

bool vb_start(cir_module_t* m) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  cir_module_list_start(m->line);
  cir_bfw_start_line(m);
  stop_timer(b);
  release_layers(b);
  b->timer = osm_tasktimer_run(m->taskq, _vid_bridge_on_schedule, CIR_VID_BRIDGE_SCHEDULE_MS * OSM_NS_PER_MS, 0, -1,
                               nullptr, nullptr, b);
  if (!b->timer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to start the scheduler");
    return false;
  }
  return true;
}

bool vb_stop(cir_module_t* m) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  cir_module_list_stop(m->line);
  cir_bfw_stop_line(m);
  stop_timer(b);
  release_layers(b);
  return true;
}

bool vb_close(cir_module_t* m) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  cir_module_list_close(m->line);
  b->src_codec = b->dst_codec = CIR_VIDEO_CODEC_TYPE_UNKNOWN;
  b->rx_ssrc = 0;
  b->rx_pt = 0;
  b->tx_ssrc = 0;
  b->tx_pt = 0;
  release_out_frames(b);
  return true;
}

bool vb_uninit(cir_module_t* m) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  stop_timer(b);
  release_layers(b);
  release_out_frames(b);
  release_nodes(b);
  return true;
}

bool vb_pause(cir_module_t* m) { return cir_module_list_pause(m->line); }
bool vb_resume(cir_module_t* m) { return cir_module_list_resume(m->line); }

int32_t vb_on_media(cir_module_t* m, const cir_origin_t* sender, cir_frame_t* frame) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  if (!frame) return CIR_ERROR_INVALID_VALUE;
  if (frame->desc.format & CIR_FRAME_FMT_SIGNAL) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      const int32_t id = layer_id_of(frame);
      OSM_LOG(OSM_LOG_INFO, kTag, "Reset video bridge (layer_id:%u/%u) by signal[%s]",
              static_cast<unsigned>(static_cast<uint16_t>(sid_of(id))),
              static_cast<unsigned>(static_cast<uint16_t>(tid_of(id))), cir_signal_type_to_str(frame->desc.signal_type));
      Layer* l = find_layer(b, id);
      if (l)
        layer_clear(l);
      else
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to find layer ctx for layer_id:%u/%u",
                static_cast<unsigned>(static_cast<uint16_t>(sid_of(id))),
                static_cast<unsigned>(static_cast<uint16_t>(tid_of(id))));
    }
    if (frame->desc.format != CIR_FRAME_FMT_SIGNAL) return cir_bfw_run_line(m, sender, frame);
  }
  if (!b->simulcast) {
    if (b->rx_ssrc == 0 && frame->desc.ssrc != 0) {
      b->rx_ssrc = frame->desc.ssrc;
      OSM_LOG(OSM_LOG_INFO, kTag, "Updated rx ssrc to %x)", b->rx_ssrc);
    } else if (b->rx_ssrc != frame->desc.ssrc) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to bridge frame (SSRC is not correct(expected:%x, received:%x)", b->rx_ssrc,
              frame->desc.ssrc);
      return CIR_ERROR_INVALID_VALUE;
    }
  }
  return cir_bfw_run_line(m, sender, frame);
}

int32_t vb_ctrl_req_keyframe(cir_module_t* m, uint32_t, va_list*) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  OSM_LOG(OSM_LOG_INFO, kTag, "User requested a KeyFrame");
  for (int32_t i = 0; i < b->layer_count; ++i) b->layers[i]->wait_key = true;
  return CIR_OK;
}

int32_t vb_ctrl_enable_cvo(cir_module_t* m, uint32_t, va_list* args) {
  Bridge* b = cir_flow_vid_bridge_of(m);
  const uint32_t elem = va_arg(*args, uint32_t);
  if (elem < 1 || elem > 255) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid elem id %u for Rtp Extension (CVO) ", elem);
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!b->dst_quarn && b->vid_pack) cir_module_ctrl(b->vid_pack, kPackCtrlEnableCvo, elem);
  return CIR_OK;
}

int32_t vb_ctrl_enable_simulcast(cir_module_t* m, uint32_t, va_list*) {
  cir_flow_vid_bridge_of(m)->simulcast = true;
  OSM_LOG(OSM_LOG_MIN, kTag, "Enabled simulcast for bridge flow");
  return CIR_ERROR_NOT_SUPPORTED;
}

const cir_ctrl_map_entry_t kCtrls[] = {
    {CIR_VID_BRIDGE_CTRL_REQ_KEYFRAME, vb_ctrl_req_keyframe, nullptr},
    {CIR_VID_BRIDGE_CTRL_ENABLE_CVO, vb_ctrl_enable_cvo, nullptr},
    {CIR_VID_BRIDGE_CTRL_ENABLE_SIMULCAST, vb_ctrl_enable_simulcast, nullptr},
};

const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_VIDEO,
    1,
    5,
    {vb_init, vb_open, vb_start, vb_stop, vb_close, vb_uninit, vb_pause, vb_resume, nullptr, nullptr, vb_on_media},
    kCtrls,
    static_cast<int32_t>(sizeof kCtrls / sizeof kCtrls[0]),
};

}  // namespace

int32_t _flow_vid_bridge_nd_bridge_on_media(void* flow, cir_unit_t*, cir_frame_t* frame) {
  Bridge* b = static_cast<Bridge*>(flow);
  if (!b || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_video_desc_t& v = frame->desc.u.video;
  if (!(v.flags & 1u)) {
    OSM_LOG_ASSERT("Not enabled fragment information");
    return CIR_ERROR_INVALID_VALUE;
  }
  cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  memset(&r.ext, 0, sizeof r.ext);
  const bool mxtp = !(frame->desc.format & CIR_FRAME_FMT_RTP);
  if (mxtp) {
    frame->desc.format |= CIR_FRAME_FMT_RTP;
    r.x = 0;
    r.cc = 0;
    if (b->in_xseq < 0) b->in_xseq = static_cast<int64_t>((osm_random_u32() % 8191) & osm_random_u32());
    r.xseq = b->in_xseq++;
    r.xts = v.pic_ts;
    r.marker = (v.frag_flags & CIR_VID_FRAG_PIC_END) ? 1 : 0;
  }
  const uint32_t len = cir_frame_get_pkt_len(frame);
  const uint32_t payload = cir_frame_get_payload_len(frame);
  OSM_LOG(OSM_LOG_DBG, kTag, "rtp[ssrc:%x, seq:%lld, x:%d, marker:%d, ts:%lld ] len:%d=%d+%d layer_id(%d:%d) %s",
          frame->desc.ssrc, static_cast<long long>(r.xseq), r.x, r.marker, static_cast<long long>(r.xts),
          static_cast<int>(len), static_cast<int>(len - payload), static_cast<int>(payload), v.sid, v.tid,
          mxtp ? "mxtp" : "rtp");
  const int32_t id = layer_id_of(frame);
  Layer* l = find_layer(b, id);
  if (!l) l = add_layer(b, id, frame->desc.ssrc);
  if (!l) {
    OSM_LOG_ASSERT("Failed to handle layer_id(s=%d,t=%d) ", v.sid, v.tid);
    return CIR_ERROR;
  }
  if (l->played_xts != 0 && l->played_xts >= r.xts) {
    l->discard_count++;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%d:%d] Discarded Late frame(%lld)(played: %lld, %lld, rcvd:%lld, %lld)", v.sid,
            v.tid, static_cast<long long>(l->discard_count), static_cast<long long>(l->played_xseq),
            static_cast<long long>(l->played_xts), static_cast<long long>(r.xseq), static_cast<long long>(r.xts));
    return CIR_OK_NO_OUTPUT;
  }
  const int ins = cir_frame_stream_buff_insert(l->fsb, frame);
  if (ins != CIR_FSB_INSERT_OK)
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to insert frame[xts=%lld,xseq=%lld,m=%d] error=%d",
            static_cast<long long>(r.xts), static_cast<long long>(r.xseq), r.marker, ins);
  l->last_insert = osm_time_get_mono_ns();
  return CIR_OK_NO_OUTPUT;
}

void _vid_bridge_on_schedule(void* flow) {
  Bridge* b = static_cast<Bridge*>(flow);
  if (!b || !b->out_frames) return;
  const int64_t now = osm_time_get_mono_ns();
  std::vector<cir_frame_t*> scratch;
  bool all_ready = true;
  Layer* first_active = nullptr;
  Layer* last_active = nullptr;
  for (int32_t i = 0; i < b->layer_count; ++i) {
    Layer* l = b->layers[i];
    layer_update(b, l, now, &scratch);
    all_ready = all_ready && l->ready;
    if (l->active) {
      if (!first_active) first_active = l;
      last_active = l;
    }
  }
  if (!first_active) return;
  for (int32_t i = 0; i < b->layer_count; ++i) {
    Layer* l = b->layers[i];
    if (!l->ready || !(all_ready || l->over)) continue;
    take_head_slot(b, l, l == first_active, l == last_active, &scratch);
  }
  const int64_t count = static_cast<int64_t>(osm_array_get_count(b->out_frames));
  if (count == 0) return;
  const int64_t elapsed_ms = b->start_time == 0 ? 0 : (now - b->start_time) / OSM_NS_PER_MS;
  const int64_t increase = elapsed_ms * (b->clock_rate / 1000);
  auto* head = static_cast<cir_frame_t*>(osm_array_obj_get(b->out_frames, 0));
  OSM_LOG(OSM_LOG_DBG, kTag, "xts_increase = %lld (first_xts=%lld/%lld, played_xts=%lld/%lld) %lld ms, %d",
          static_cast<long long>(increase), static_cast<long long>(b->first_xts),
          static_cast<long long>(head->desc.u.video.pic_ts), static_cast<long long>(b->played_xts),
          static_cast<long long>(b->first_xts + increase), static_cast<long long>(elapsed_ms), static_cast<int>(count));
  int64_t n = 0;
  osm_array_for_each(b->out_frames, [&](osm_array_elem_t* e) {
    auto* f = static_cast<cir_frame_t*>(e->u.obj);
    const bool last = ++n == count;
    if (b->first_xts == 0) b->first_xts = f->desc.u.video.pic_ts;
    cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
    f->desc.u.video.end_of_pic = last ? 1 : 0;
    f->desc.u.video.pic_ts = b->first_xts + increase;
    r.xts = b->first_xts + increase;
    f->desc.format |= CIR_FRAME_FMT_RTP;
    if (b->seed_ts_xts >= 0) {
      r.xseq = b->seed_ts_xts++;
    } else {
      r.xseq = 0;
    }
    r.marker = last ? 1 : 0;
    f->desc.ssrc = b->tx_ssrc;
    r.ssrc = b->tx_ssrc;
    memset(&r.ext, 0, sizeof r.ext);
    r.x = 0;
    cir_unit_send_frame(&b->mprobe->unit, f);
  });
  b->played_time = now;
  b->played_xts = b->first_xts + increase;
  if (b->start_time == 0) b->start_time = now;
  osm_array_clear(b->out_frames);
  // The batch waits in the probe's stop: run the line from there and let the
  // flow's owner know, so that the frames also climb an enclosing line.
  cir_bfw_run_line_by_self(&b->mod, b->mprobe);
}

bool cir_flow_vid_bridge_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, kName, "bmod", static_cast<int32_t>(sizeof(Bridge)),
                                         &kDef);
}

#include "media/flows/cir_flow_aud_bridge.h"

#include <cstring>

#include "media/core/cir_bfw.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/flows/cir_flow_aud_bridge_int.h"
#include "media/flows/cir_flow_util.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "F.AUDBG";
constexpr char kName[] = "aud_bridge";
constexpr uint32_t kPackCtrlEnableVsd = 0x30001;
constexpr uint32_t kPackOption = 3;
constexpr float kNoDataLevelDb = -127.f;

using Bridge = cir_flow_aud_bridge_t;

const char* domain(bool quarn) { return quarn ? "Quarn" : "NonQuarn"; }

void release_nodes(Bridge* b) {
  if (cir_media_line_is_built(b->mod.line)) {
    // The line's stops hold the creator's references.
    cir_module_list_release(b->mod.line);
  } else {
    cir_module_release(b->depack);
    cir_module_release(b->mprobe);
    cir_module_release(b->pack);
  }
  b->depack = b->mprobe = b->pack = nullptr;
}

// Writes the outgoing SSRC and payload type, drops the header-extension block
// and sends the frame on from the probe (to the packetizer).
void stamp_and_send(Bridge* b, cir_unit_t* unit, cir_frame_t* frame) {
  frame->desc.ssrc = b->tx_ssrc;
  frame->desc.rtp_desc.ssrc = b->tx_ssrc;
  frame->desc.rtp_desc.pt = b->tx_pt;
  memset(&frame->desc.rtp_desc.ext, 0, sizeof frame->desc.rtp_desc.ext);
  frame->desc.rtp_desc.x = 0;
  const int64_t xseq = frame->desc.rtp_desc.xseq;
  const int64_t xts = frame->desc.rtp_desc.xts;
  cir_unit_send_frame(unit, frame);
  b->played_xseq = xseq;
  b->played_xts = xts;
}

// Steps over the gap to t: toward the own flavour a no-data frame carrying the
// last real sequence number; toward a standard peer only the timing moves.
// Whether a frame was sent.
bool send_nodata(Bridge* b, cir_unit_t* unit, int64_t t) {
  if (!b->dst_quarn) {
    b->played_xts = t;
    return false;
  }
  cir_frame_t* nd = cir_frame_create(b->mod.zone, CIR_MEDIA_TYPE_AUDIO, 0, "frame");
  if (!nd) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create nodata frame");
    b->played_xts = t;
    return false;
  }
  nd->desc.ssrc = b->tx_ssrc;
  nd->desc.format |= CIR_FRAME_FMT_AUDIO;
  cir_audio_frame_set_no_data(nd, 1);
  cir_audio_frame_set_silence_indication(nd, 0);
  cir_audio_frame_set_signal_type(nd, 2);
  cir_audio_frame_set_audio_processed_level(nd, kNoDataLevelDb);
  nd->desc.rtp_desc.xseq = b->played_xseq;
  nd->desc.rtp_desc.xts = t;
  stamp_and_send(b, unit, nd);
  cir_frame_release(nd, nullptr, kName);
  return true;
}

bool ab_init(cir_module_t* m, const char*, void* arg) {
  Bridge* b = cir_flow_aud_bridge_of(m);
  if (!arg) {
    OSM_LOG_ASSERT("Required Init Parameter is NULL");
    return false;
  }
  auto* pack = static_cast<osm_ova_t*>(arg);
  b->src_quarn = osm_ova_next_as<int32_t>(pack) != 0;
  b->dst_quarn = osm_ova_next_as<int32_t>(pack) != 0;
  if (b->src_quarn == b->dst_quarn) {
    OSM_LOG_ASSERT("Not supported bridging same domain yet");
    return false;
  }
  b->src_codec = b->attr_codec = CIR_AUDIO_CODEC_TYPE_UNKNOWN;
  OSM_LOG(OSM_LOG_INFO, kTag, "Completed to initialize flow (%s --> %s)", domain(b->src_quarn), domain(b->dst_quarn));
  return true;
}

bool ab_open(cir_module_t* m, void* arg) {
  Bridge* b = cir_flow_aud_bridge_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr || attr->media_type != CIR_MEDIA_TYPE_AUDIO ||
      (attr->u.audio.codec_type != CIR_AUDIO_CODEC_TYPE_OPUS && attr->u.audio.codec_type != CIR_AUDIO_CODEC_TYPE_TQA2)) {
    OSM_LOG_ASSERT("med_attr is null");
    return false;
  }
  if (!attr->rtp.enabled) {
    OSM_LOG_ASSERT("Rtp attribute is disabled");
    return false;
  }
  if (attr->rtp.clock_rate == 0) {
    OSM_LOG_ASSERT("Invalid clock rate(%u)", attr->rtp.clock_rate);
    return false;
  }
  b->rx_ssrc = 0;
  b->src_codec = b->src_quarn ? CIR_AUDIO_CODEC_TYPE_TQA2 : CIR_AUDIO_CODEC_TYPE_OPUS;
  b->attr_codec = attr->u.audio.codec_type;
  b->tx_ssrc = attr->ssrc;
  b->tx_pt = static_cast<uint8_t>(attr->rtp.pt);

  // A re-open after close keeps the line built by the first open.
  if (!b->mprobe) {
    b->depack = cir_flow_util_make_node(m, b->src_quarn ? "depack" : "w2q_aud_depack", nullptr, true, nullptr);
    osm_ova_t* pack = osm_ova_create(m->pack_pool, 1, "bridge_init_param");
    if (!pack) {
      OSM_LOG_ASSERT("Failed to create ova");
      release_nodes(b);
      return false;
    }
    osm_ova_put(pack, static_cast<void*>(b));
    osm_ova_put(pack, &_flow_aud_bridge_nd_bridge_on_media);
    osm_ova_put(pack, static_cast<int32_t>(0));
    b->mprobe = cir_flow_util_make_node(m, "mprobe", pack, true, nullptr);
    osm_ova_release(pack);
    if (b->dst_quarn) {
      // The packetizer reads its option word during creation.
      uint32_t option = kPackOption;
      b->pack = cir_flow_util_make_node(m, "pack", &option, true, nullptr);
    } else {
      b->pack = cir_flow_util_make_node(m, "q2w_aud_pack", nullptr, true, nullptr);
    }
    if (!b->depack || !b->mprobe || !b->pack ||
        cir_media_line_build(m->line, 0, b->depack, b->mprobe, b->pack, CIR_MODULE_LIST_END) != 1 ||
        cir_media_line_attach_target_callback(m->line, m, cir_bfw_on_line_completed) != 1) {
      OSM_LOG_ASSERT("Failed to create modules");
      release_nodes(b);
      return false;
    }
  }

  cir_media_attr_t src{};
  src.ssrc = 0;
  src.media_type = CIR_MEDIA_TYPE_AUDIO;
  src.u.audio.codec_type = b->src_codec;
  src.rtp.enabled = 1;
  src.rtp.clock_rate = 48000;
  cir_module_open(b->depack, &src);
  cir_media_attr_t copy = *attr;
  cir_module_open(b->mprobe, &copy);
  cir_module_open(b->pack, &copy);

  b->played_xts = b->played_xseq = b->discard_count = 0;
  cir_frame_stream_buff_release(b->fsb);
  b->fsb = cir_frame_stream_buff_create(nullptr, kName);
  if (!b->fsb) {
    OSM_LOG_ASSERT("Failed to create fsb");
    return false;
  }
  b->clock_rate = static_cast<int32_t>(attr->rtp.clock_rate);
  b->max_wait = static_cast<int64_t>(b->clock_rate) * 240 / 1000;
  b->frame_step = static_cast<int64_t>(b->clock_rate) * 20 / 1000;
  cir_frame_stream_buff_set_rtpts_resolution(b->fsb, b->clock_rate);
  return true;
}

bool ab_start(cir_module_t* m) {
  cir_module_list_start(m->line);
  return cir_bfw_start_line(m);
}

bool ab_stop(cir_module_t* m) {
  cir_module_list_stop(m->line);
  return cir_bfw_stop_line(m);
}

bool ab_close(cir_module_t* m) {
  Bridge* b = cir_flow_aud_bridge_of(m);
  cir_module_list_close(m->line);
  cir_frame_stream_buff_release(b->fsb);
  b->fsb = nullptr;
  b->src_codec = b->attr_codec = CIR_AUDIO_CODEC_TYPE_UNKNOWN;
  b->tx_ssrc = 0;
  b->tx_pt = 0;
  return true;
}

bool ab_uninit(cir_module_t* m) {
  Bridge* b = cir_flow_aud_bridge_of(m);
  cir_frame_stream_buff_release(b->fsb);
  b->fsb = nullptr;
  release_nodes(b);
  return true;
}

bool ab_pause(cir_module_t* m) { return cir_module_list_pause(m->line); }
bool ab_resume(cir_module_t* m) { return cir_module_list_resume(m->line); }

int32_t ab_on_media(cir_module_t* m, const cir_origin_t* sender, cir_frame_t* frame) {
  Bridge* b = cir_flow_aud_bridge_of(m);
  if (!frame) return CIR_ERROR_INVALID_VALUE;
  if (frame->desc.format & CIR_FRAME_FMT_SIGNAL) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Reset audio bridge by signal[%s]", cir_signal_type_to_str(frame->desc.signal_type));
      b->played_xts = b->played_xseq = 0;
      cir_frame_stream_buff_reset(b->fsb);
    }
    if (frame->desc.format != CIR_FRAME_FMT_SIGNAL) return cir_bfw_run_line(m, sender, frame);
  }
  if (b->rx_ssrc == 0) {
    b->rx_ssrc = frame->desc.ssrc;
    OSM_LOG(OSM_LOG_INFO, kTag, "Updated rx ssrc to %x)", b->rx_ssrc);
  } else if (b->rx_ssrc != frame->desc.ssrc) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to bridge frame (SSRC is not correct(expected:%x, received:%x)", b->rx_ssrc,
            frame->desc.ssrc);
    return CIR_ERROR_INVALID_VALUE;
  }
  return cir_bfw_run_line(m, sender, frame);
}

int32_t ab_ctrl_enable_ali(cir_module_t* m, uint32_t id, va_list* args) {
  Bridge* b = cir_flow_aud_bridge_of(m);
  const uint32_t elem = va_arg(*args, uint32_t);
  if (elem < 1 || elem > 255) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid elem id %u for Rtp Extension (ALI) ", elem);
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!b->src_quarn && b->depack) cir_module_ctrl(b->depack, id, elem);
  if (!b->dst_quarn && b->pack) cir_module_ctrl(b->pack, id, elem);
  return CIR_OK;
}

int32_t ab_ctrl_enable_vsd(cir_module_t* m, uint32_t, va_list* args) {
  Bridge* b = cir_flow_aud_bridge_of(m);
  const uint32_t flag = va_arg(*args, uint32_t);
  if (b->dst_quarn && b->pack) return cir_module_ctrl(b->pack, kPackCtrlEnableVsd, flag);
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrls[] = {
    {CIR_AUD_BRIDGE_CTRL_ENABLE_ALI, ab_ctrl_enable_ali, nullptr},
    {CIR_AUD_BRIDGE_CTRL_ENABLE_VSD, ab_ctrl_enable_vsd, nullptr},
};

const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {ab_init, ab_open, ab_start, ab_stop, ab_close, ab_uninit, ab_pause, ab_resume, nullptr, nullptr, ab_on_media},
    kCtrls,
    static_cast<int32_t>(sizeof kCtrls / sizeof kCtrls[0]),
};

}  // namespace

int32_t _flow_aud_bridge_nd_bridge_on_media(void* flow, cir_unit_t* unit, cir_frame_t* frame) {
  Bridge* b = static_cast<Bridge*>(flow);
  if (!b || !unit || !frame || !b->fsb) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  const int64_t xts = frame->desc.rtp_desc.xts;
  if (b->played_xts == 0) {
    stamp_and_send(b, unit, frame);
    return CIR_OK;
  }
  if (xts <= b->played_xts) {
    b->discard_count++;
    OSM_LOG(OSM_LOG_INFO, kTag, "Discarded Late frame(%lld)(played: %lld, %lld, rcvd:%lld, %lld)",
            static_cast<long long>(b->discard_count), static_cast<long long>(b->played_xseq),
            static_cast<long long>(b->played_xts), static_cast<long long>(frame->desc.rtp_desc.xseq),
            static_cast<long long>(xts));
    return CIR_OK_NO_OUTPUT;
  }
  const int ins = cir_frame_stream_buff_insert(b->fsb, frame);
  if (ins != CIR_FSB_INSERT_OK)
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to insert frame[xts=%lld] error=%d", static_cast<long long>(xts), ins);
  const int64_t tail = cir_frame_stream_buff_get_tail_rtpts(b->fsb);
  // One call steps over at most max_wait of gap; a longer jump moves the
  // timing to just before the head frame instead of flooding no-data frames.
  const int64_t nodata_limit = b->frame_step > 0 ? b->max_wait / b->frame_step : 0;
  int64_t nodata_sent = 0;
  bool sent = false;
  while (!cir_frame_stream_buff_is_empty(b->fsb)) {
    cir_frame_t* head = cir_frame_stream_buff_get_head_frame(b->fsb);
    if (!head) break;
    const int64_t next = b->played_xts + b->frame_step;
    if (head->desc.rtp_desc.xts <= next) {
      cir_frame_retain(head, nullptr, kName);
      cir_frame_stream_buff_pop_frame(b->fsb);
      stamp_and_send(b, unit, head);
      cir_frame_release(head, nullptr, kName);
      sent = true;
    } else if (tail - b->played_xts > b->max_wait) {
      if (nodata_sent >= nodata_limit) {
        b->played_xts = head->desc.rtp_desc.xts - b->frame_step;
        continue;
      }
      OSM_LOG(OSM_LOG_INFO, kTag, "Try to send nodata xts:%lld, buffer_length:%dms", static_cast<long long>(next),
              static_cast<int>(cir_frame_stream_buff_get_length_ms(b->fsb)));
      if (send_nodata(b, unit, next)) sent = true;
      nodata_sent++;
    } else {
      break;
    }
  }
  return sent ? CIR_OK : CIR_OK_NO_OUTPUT;
}

bool cir_flow_aud_bridge_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, kName, "bmod", static_cast<int32_t>(sizeof(Bridge)),
                                         &kDef);
}

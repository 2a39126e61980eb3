#include "media/flows/cir_flow_rtp_receiver.h"

#include "media/core/cir_bfw.h"
#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_rtp_receiver_int.h"
#include "media/flows/cir_flow_util.h"
#include "runtime/osm_log.h"
#include "runtime/osm_taskqueue.h"

namespace {

constexpr char kTag[] = "F.RTPRECV";

cir_bfw_rtp_receiver_t* of(cir_module_t* m) { return reinterpret_cast<cir_bfw_rtp_receiver_t*>(m); }

void renew_xod(cir_bfw_rtp_receiver_t* f) {
  cir_xod_release(f->xod);
  f->xod = cir_xod_create(CIR_FLOW_RTP_XOD_INCREASE_MS, CIR_FLOW_RTP_XOD_MAX_COUNT);
}

void _bfw_rtp_receiver_on_event(osm_evtq_event_t* e) {
  auto* m = static_cast<cir_module_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!m || !ev || ev->id != CIR_EVENT_RECEIVED_FIRST_PACKET) return;
  if (!cir_flow_util_event_from(ev, of(m)->decoder)) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Relay CirraEvent %s(%d) dispatch evtq=%p", cir_event_id_name(ev->id),
          static_cast<int>(ev->id), static_cast<void*>(m->evtq));
  cir_flow_util_relay_event(m, ev);
}

bool _bfw_rtp_receiver_init(cir_module_t* m, const char*, void* arg) {
  cir_bfw_rtp_receiver_t* f = of(m);
  if (arg) {
    const auto* init = static_cast<const cir_flow_rtp_receiver_init_t*>(arg);
    f->capture = init->capture && osm_array_retain(init->capture) ? init->capture : nullptr;
    f->decoder_option = init->decoder_option;
  }
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _bfw_rtp_receiver_open(cir_module_t* m, void* arg) {
  cir_bfw_rtp_receiver_t* f = of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("attr is null");
    return false;
  }
  if (cir_media_line_is_built(m->line)) {
    // Opened before and closed since: the inner nodes are kept and opened
    // again with the new attribute.
    if (f->decoder && f->decoder->status != CIR_MOD_STATUS_INITED) {
      OSM_LOG_ASSERT("rtp receiver is already opened");
      return false;
    }
    renew_xod(f);
    f->clock_rate = attr->rtp.clock_rate;
    f->zero_rate_logged = false;
    cir_media_line_set_ssrc(m->line, attr->ssrc);
    if (!cir_module_list_open(m->line, const_cast<cir_media_attr_t*>(attr))) return false;
    osm_evtq_regist_int_with_taskq(m->evtq, m, CIR_EVENT_RECEIVED_FIRST_PACKET, _bfw_rtp_receiver_on_event, m,
                                   m->taskq);
    return true;
  }
  if (f->xod) OSM_LOG(OSM_LOG_MIN, kTag, "xod is not null in init(%p)", static_cast<void*>(f->xod));
  renew_xod(f);
  f->srtp = cir_flow_util_make_node(m, "node_srtp_rx", nullptr, true, "nd_srtp_rx");
  uint8_t option = f->decoder_option;
  f->decoder = cir_flow_util_make_node(m, "rtp_decoder", &option, true, "nd_rtp_decoder");
  if (!f->decoder || !f->srtp) {
    cir_module_release(f->srtp);
    cir_module_release(f->decoder);
    f->srtp = nullptr;
    f->decoder = nullptr;
    cir_xod_release(f->xod);
    f->xod = nullptr;
    return false;
  }
  f->clock_rate = attr->rtp.clock_rate;
  f->zero_rate_logged = false;
  cir_media_line_build(m->line, attr->ssrc, f->srtp, f->decoder, CIR_MODULE_LIST_END);
  cir_media_line_attach_target_callback(m->line, m, cir_bfw_on_line_completed);
  cir_module_list_open(m->line, const_cast<cir_media_attr_t*>(attr));
  osm_evtq_regist_int_with_taskq(m->evtq, m, CIR_EVENT_RECEIVED_FIRST_PACKET, _bfw_rtp_receiver_on_event, m,
                                 m->taskq);
  return true;
}

bool _bfw_rtp_receiver_start(cir_module_t* m) {
  cir_module_list_start(m->line);
  cir_bfw_start_line(m);
  return true;
}

bool _bfw_rtp_receiver_stop(cir_module_t* m) {
  cir_module_list_stop(m->line);
  cir_bfw_stop_line(m);
  return true;
}

bool _bfw_rtp_receiver_close(cir_module_t* m) {
  cir_bfw_rtp_receiver_t* f = of(m);
  osm_evtq_unregist_int(m->evtq, m, CIR_EVENT_RECEIVED_FIRST_PACKET, _bfw_rtp_receiver_on_event);
  cir_module_list_stop(m->line);
  cir_module_list_close(m->line);
  cir_xod_release(f->xod);
  f->xod = nullptr;
  return true;
}

bool _bfw_rtp_receiver_uninit(cir_module_t* m) {
  cir_bfw_rtp_receiver_t* f = of(m);
  osm_array_release(f->capture);
  f->capture = nullptr;
  if (cir_media_line_is_built(m->line)) cir_module_list_release(m->line);
  f->srtp = nullptr;
  f->decoder = nullptr;
  cir_xod_release(f->xod);
  f->xod = nullptr;
  return true;
}

bool _bfw_rtp_receiver_pause(cir_module_t* m) { return cir_module_list_pause(m->line); }
bool _bfw_rtp_receiver_resume(cir_module_t* m) { return cir_module_list_resume(m->line); }

bool _bfw_rtp_receiver_reset(cir_module_t* m, bool) {
  cir_bfw_rtp_receiver_t* f = of(m);
  if (!osm_taskqueue_compare_current(m->taskq)) OSM_LOG(OSM_LOG_MIN, kTag, "called difference workqueue");
  renew_xod(f);
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset rtp receiver");
  return cir_module_list_reset(m->line);
}

bool _bfw_rtp_receiver_getstat(cir_module_t* m, void* stat) {
  cir_module_t* d = of(m)->decoder;
  if (!d || !d->def.ops.getstat) return false;
  return d->def.ops.getstat(d, stat);
}

const cir_module_def_t kDef = {
    "rtp_receiver",
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    1,
    {_bfw_rtp_receiver_init, _bfw_rtp_receiver_open, _bfw_rtp_receiver_start, _bfw_rtp_receiver_stop,
     _bfw_rtp_receiver_close, _bfw_rtp_receiver_uninit, _bfw_rtp_receiver_pause, _bfw_rtp_receiver_resume,
     _bfw_rtp_receiver_reset, _bfw_rtp_receiver_getstat, _bfw_rtp_on_media_callback_t},
    nullptr,
    0,
};

}  // namespace

int32_t _bfw_rtp_on_media_callback_t(cir_module_t* m, const cir_origin_t* sender, cir_frame_t* frame) {
  cir_bfw_rtp_receiver_t* f = of(m);
  if (!frame) {
    OSM_LOG_ASSERT("frame is null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (frame->desc.format & CIR_FRAME_FMT_SIGNAL) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Reset xod session by signal[%s]", cir_signal_type_to_str(frame->desc.signal_type));
      renew_xod(f);
    }
    if (frame->desc.format == CIR_FRAME_FMT_SIGNAL) return cir_bfw_run_line(m, sender, frame);
  }
  if (frame->desc.media_time == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Frame creation time was not set(RTP recieved time).");
    return CIR_ERROR;
  }
  if (f->capture) osm_array_obj_add(f->capture, frame);
  // Without a clock rate the RTP timestamp has no time scale: no delay is
  // measured rather than dividing by zero.
  if (f->clock_rate <= 0) {
    if (!f->zero_rate_logged) {
      f->zero_rate_logged = true;
      OSM_LOG(OSM_LOG_MIN, kTag, "Clock rate is 0, one-way delay is not measured");
    }
    return cir_bfw_run_line(m, sender, frame);
  }
  // The delay is measured for the frame on its way down the line, and the
  // packet enters the tracker only once the SRTP node at the line's head
  // has accepted it (the line runs to its end on this queue): a forged
  // packet far ahead in time would otherwise make every genuine one look
  // late.
  const int64_t rx_ns = frame->desc.media_time;
  const auto tx_ms = static_cast<uint32_t>(frame->desc.rtp_desc.xts * 1000 / f->clock_rate);
  frame->desc.rtp_desc.media_xod_ms = cir_xod_peek_pkt(f->xod, rx_ns, tx_ms);
  const int32_t r = cir_bfw_run_line(m, sender, frame);
  if (f->xod && frame->desc.rtp_desc.auth == CIR_RTP_AUTH_ACCEPTED) cir_xod_incoming_pkt(f->xod, rx_ns, tx_ms);
  return r;
}

bool cir_flow_rtp_receiver_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "rtp_receiver", "bmod",
                                         static_cast<int32_t>(sizeof(cir_bfw_rtp_receiver_t)), &kDef);
}

#include "media/flows/cir_flow_rtp_sender.h"

#include <cstdarg>

#include "media/core/cir_bfw.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_rtp_sender_int.h"
#include "media/flows/cir_flow_util.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "F.RTPSEND";

cir_bfw_rtp_sender_t* of(cir_module_t* m) { return reinterpret_cast<cir_bfw_rtp_sender_t*>(m); }

// The nodes not yet owned by the line.
void drop_loose_nodes(cir_bfw_rtp_sender_t* f) {
  cir_module_release(f->encoder);
  cir_module_release(f->srtp);
  f->encoder = nullptr;
  f->srtp = nullptr;
}

bool _bfw_rtp_sender_init(cir_module_t* m, const char*, void*) {
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _bfw_rtp_sender_open(cir_module_t* m, void* arg) {
  cir_bfw_rtp_sender_t* f = of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("attr is null");
    return false;
  }
  if (cir_media_line_is_built(m->line)) {
    // Opened before and closed since: the inner nodes are kept and opened
    // again with the new attribute.
    if (f->encoder && f->encoder->status != CIR_MOD_STATUS_INITED) {
      OSM_LOG_ASSERT("rtp sender is already opened");
      return false;
    }
    cir_media_line_set_ssrc(m->line, attr->ssrc);
    return cir_module_list_open(m->line, const_cast<cir_media_attr_t*>(attr));
  }
  f->encoder = cir_flow_util_make_node(m, "rtp_encoder", nullptr, true, "nd_rtp_encoder");
  f->srtp = cir_flow_util_make_node(m, "node_srtp_tx", nullptr, true, "nd_srtp_tx");
  if (!f->encoder || !f->srtp) {
    drop_loose_nodes(f);
    return false;
  }
  if (cir_media_line_build(m->line, attr->ssrc, f->encoder, f->srtp, CIR_MODULE_LIST_END) != 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to build media line");
    drop_loose_nodes(f);
    return false;
  }
  // The line's stops now hold the creator's references.
  cir_media_line_attach_target_callback(m->line, m, _bfw_rtp_sender_on_media_line_completed);
  cir_module_list_open(m->line, const_cast<cir_media_attr_t*>(attr));
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _bfw_rtp_sender_start(cir_module_t* m) {
  cir_module_list_start(m->line);
  cir_bfw_start_line(m);
  return true;
}

bool _bfw_rtp_sender_stop(cir_module_t* m) {
  cir_module_list_stop(m->line);
  cir_bfw_stop_line(m);
  return true;
}

bool _bfw_rtp_sender_close(cir_module_t* m) {
  cir_module_list_stop(m->line);
  cir_module_list_close(m->line);
  return true;
}

bool _bfw_rtp_sender_uninit(cir_module_t* m) {
  cir_bfw_rtp_sender_t* f = of(m);
  if (cir_media_line_is_built(m->line)) cir_module_list_release(m->line);
  f->encoder = nullptr;
  f->srtp = nullptr;
  return true;
}

bool _bfw_rtp_sender_pause(cir_module_t* m) { return cir_module_list_pause(m->line); }
bool _bfw_rtp_sender_resume(cir_module_t* m) { return cir_module_list_resume(m->line); }

bool _bfw_rtp_sender_getstat(cir_module_t* m, void* stat) {
  cir_bfw_rtp_sender_t* f = of(m);
  if (!f->encoder || !f->encoder->def.ops.getstat) return false;
  return f->encoder->def.ops.getstat(f->encoder, stat);
}

int32_t _bfw_rtp_sender_ctrl_transport_method(cir_module_t* m, uint32_t id, va_list* args) {
  const int enable = va_arg(*args, int);
  void* settings = va_arg(*args, void*);
  return cir_module_ctrl(of(m)->encoder, id, enable, settings);
}

int32_t _bfw_rtp_sender_ctrl_reset_session(cir_module_t* m, uint32_t id, va_list* args) {
  const uint32_t ssrc = va_arg(*args, uint32_t);
  const uint32_t pt = va_arg(*args, uint32_t);
  return cir_module_ctrl(of(m)->encoder, id, ssrc, pt);
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_FLOW_RTP_CTRL_TRANSPORT_METHOD, _bfw_rtp_sender_ctrl_transport_method, nullptr},
    {CIR_FLOW_RTP_CTRL_RESET_SESSION, _bfw_rtp_sender_ctrl_reset_session, nullptr},
};

const cir_module_def_t kDef = {
    "rtp_sender",
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    1,
    {_bfw_rtp_sender_init, _bfw_rtp_sender_open, _bfw_rtp_sender_start, _bfw_rtp_sender_stop, _bfw_rtp_sender_close,
     _bfw_rtp_sender_uninit, _bfw_rtp_sender_pause, _bfw_rtp_sender_resume, nullptr, _bfw_rtp_sender_getstat,
     cir_bfw_run_line},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

int32_t _bfw_rtp_sender_on_media_line_completed(void* flow, const cir_origin_t* sender, cir_frame_t* frame) {
  if (!flow) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to process rtp sender media line completed, flow is null");
    return CIR_ERROR;
  }
  return cir_bfw_on_line_completed(flow, sender, frame);
}

bool cir_flow_rtp_sender_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "rtp_sender", "bmod",
                                         static_cast<int32_t>(sizeof(cir_bfw_rtp_sender_t)), &kDef);
}

#include "media/transport/cir_node_srtp.h"

#include <cstring>

#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_node_srtp_int.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

constexpr char kTagTx[] = "N.SRTP_TX";
constexpr char kTagRx[] = "N.SRTP_RX";

cir_node_srtp_t* srtp_of(cir_module_t* m) { return reinterpret_cast<cir_node_srtp_t*>(m); }

const char* tag_of(int32_t direction) { return direction == CIR_SRTP_DIR_SEND ? kTagTx : kTagRx; }

void drop_ctx(cir_node_srtp_t* n) {
  cir_srtp_release(n->srtp);
  n->srtp = nullptr;
}

void drop_key(cir_node_srtp_t* n) {
  if (n->key) {
    // The copy held secret material: clear it before it goes back to the heap.
    memset(n->key, 0, osm_mem_get_size(n->key));
    osm_mem_release(n->key);
  }
  n->key = nullptr;
}

cir_srtp_t* make_ctx(cir_node_srtp_t* n, int32_t direction) {
  return cir_srtp_create(nullptr, direction == CIR_SRTP_DIR_SEND ? "srtp_tx" : "srtp_rx", direction, n->crypto_type,
                         n->key, n->wnd_size);
}

bool _node_srtp_init(cir_module_t* m, const char*, void*) {
  cir_node_srtp_t* n = srtp_of(m);
  n->srtp = nullptr;
  n->key = nullptr;
  n->wnd_size = 0;
  return true;
}

bool node_srtp_open(cir_module_t* m, void* arg, int32_t direction) {
  cir_node_srtp_t* n = srtp_of(m);
  const char* tag = tag_of(direction);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  drop_ctx(n);
  drop_key(n);
  const cir_rtp_attr_t* rtp = &attr->rtp;
  // A length beyond the field, or shorter than the suite reads, would hand
  // libsrtp bytes that are not key material.
  if (rtp->key_len > sizeof(rtp->key) ||
      (rtp->crypto_type == CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80 && rtp->key_len < CIR_SRTP_MASTER_KEY_LEN)) {
    OSM_LOG(OSM_LOG_MAJ, tag, "Invalid srtp key length for %s", cir_srtp_crypto_type_to_str(rtp->crypto_type));
    OSM_LOG(OSM_LOG_MAJ, tag, "Failed to create srtp[%s]", cir_module_get_name(m));
    return false;
  }
  if (rtp->key_len != 0) {
    n->key = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, rtp->key_len));
    if (!n->key) {
      OSM_LOG(OSM_LOG_MAJ, tag, "Failed to create srtp[%s]", cir_module_get_name(m));
      return false;
    }
    memcpy(n->key, rtp->key, rtp->key_len);
  }
  n->crypto_type = rtp->crypto_type;
  n->wnd_size = rtp->srtp_wnd_size;
  n->srtp = make_ctx(n, direction);
  if (!n->srtp) {
    OSM_LOG(OSM_LOG_MAJ, tag, "Failed to create srtp[%s]", cir_module_get_name(m));
    drop_key(n);
    return false;
  }
  return true;
}

bool _node_srtp_tx_open(cir_module_t* m, void* arg) { return node_srtp_open(m, arg, CIR_SRTP_DIR_SEND); }
bool _node_srtp_rx_open(cir_module_t* m, void* arg) { return node_srtp_open(m, arg, CIR_SRTP_DIR_RECV); }

bool _node_srtp_start_stop(cir_module_t*) { return true; }

bool _node_srtp_close(cir_module_t* m) {
  cir_node_srtp_t* n = srtp_of(m);
  drop_ctx(n);
  drop_key(n);
  return true;
}

bool is_signal(const cir_frame_t* f) { return (f->desc.format & CIR_FRAME_FMT_SIGNAL) != 0; }

// A frame holding a packet of at least the two bytes the RTP check reads.
bool carries_rtp(cir_frame_t* f) {
  if (f->desc.format == CIR_FRAME_FMT_SIGNAL) return false;
  const uint8_t* pkt = cir_frame_get_pkt(f);
  return pkt && cir_frame_get_pkt_len(f) >= 2 && cir_rtp_is_rtp_pkt(pkt);
}

int32_t _node_srtp_tx_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_srtp_t* n = srtp_of(m);
  if (!frame) return CIR_ERROR;
  if (is_signal(frame)) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      const char* sig = cir_signal_type_to_str(frame->desc.signal_type);
      OSM_LOG(OSM_LOG_INFO, kTagTx, "Try reset srtp  by signal[%s]", sig);
      if (!n->srtp) {
        OSM_LOG(OSM_LOG_INFO, kTagTx, "Srtp is not created[%s]", sig);
        cir_unit_send_frame(&m->unit, frame);
        return CIR_OK;
      }
      drop_ctx(n);
      n->srtp = make_ctx(n, CIR_SRTP_DIR_SEND);
      if (!n->srtp) {
        OSM_LOG(OSM_LOG_MAJ, kTagTx, "Failed to reset srtp[%s]", sig);
        cir_unit_send_frame(&m->unit, frame);
        return CIR_ERROR;
      }
      OSM_LOG(OSM_LOG_INFO, kTagTx, "Succ to reset srtp[%s]", sig);
    }
    cir_unit_send_frame(&m->unit, frame);
    return CIR_OK;
  }
  if (carries_rtp(frame) && n->srtp) {
    if (cir_srtp_protect(n->srtp, frame) == 0) {
      cir_unit_send_frame(&m->unit, frame);
      return CIR_OK;
    }
    OSM_LOG(OSM_LOG_MIN, kTagTx, "Failed to protect srtp %s", cir_module_get_name(m));
  }
  return CIR_ERROR;
}

int32_t _node_srtp_rx_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_srtp_t* n = srtp_of(m);
  if (!frame) return CIR_ERROR;
  if (is_signal(frame)) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      const char* sig = cir_signal_type_to_str(frame->desc.signal_type);
      OSM_LOG(OSM_LOG_INFO, kTagRx, "Reset rtp session by signal[%s]", sig);
      if (!n->srtp) {
        OSM_LOG(OSM_LOG_INFO, kTagRx, "Srtp is not created[%s]", sig);
      } else {
        drop_ctx(n);
        n->srtp = make_ctx(n, CIR_SRTP_DIR_RECV);
        if (n->srtp)
          OSM_LOG(OSM_LOG_INFO, kTagRx, "Succ to restart srtp[%s]", sig);
        else
          OSM_LOG(OSM_LOG_MAJ, kTagRx, "Failed to restart srtp[%s]", sig);
      }
    }
    cir_unit_send_frame(&m->unit, frame);
    return CIR_OK;
  }
  if (carries_rtp(frame)) {
    if (n->srtp && cir_srtp_unprotect(n->srtp, frame) == 0) {
      frame->desc.rtp_desc.auth = CIR_RTP_AUTH_ACCEPTED;
      cir_unit_send_frame(&m->unit, frame);
      return CIR_OK;
    }
    uint64_t held = 0;
    if (osm_ratelog_due(&n->refuse_log, &held))
      OSM_LOG(OSM_LOG_MIN, kTagRx, "Failed to unprotect srtp %s (%llu more since the last line)", cir_module_get_name(m),
              static_cast<unsigned long long>(held));
  }
  // The verdict stays on the frame for the modules in front of this node
  // that wait for it before they take the packet into their state.
  frame->desc.rtp_desc.auth = CIR_RTP_AUTH_REFUSED;
  return CIR_ERROR;
}

const cir_module_def_t kDefTx = {
    "node_srtp_tx",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {_node_srtp_init, _node_srtp_tx_open, _node_srtp_start_stop, _node_srtp_start_stop, _node_srtp_close,
     _node_srtp_close, nullptr, nullptr, nullptr, nullptr, _node_srtp_tx_on_media},
    nullptr,
    0,
};

const cir_module_def_t kDefRx = {
    "node_srtp_rx",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {_node_srtp_init, _node_srtp_rx_open, _node_srtp_start_stop, _node_srtp_start_stop, _node_srtp_close,
     _node_srtp_close, nullptr, nullptr, nullptr, nullptr, _node_srtp_rx_on_media},
    nullptr,
    0,
};

}  // namespace

bool cir_node_srtp_tx_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "node_srtp_tx", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_srtp_t)), &kDefTx);
}

bool cir_node_srtp_rx_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "node_srtp_rx", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_srtp_t)), &kDefRx);
}

// The default registrations' entry: both types, receive side first.
bool cir_node_srtp_register(void) {
  const bool rx = cir_node_srtp_rx_register();
  const bool tx = cir_node_srtp_tx_register();
  return rx && tx;
}

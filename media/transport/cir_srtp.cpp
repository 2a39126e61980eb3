#include "media/transport/cir_srtp.h"

#include <cstring>

#include "media/transport/cir_srtp_int.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr char kTag[] = "SRTP";
constexpr char kOwner[] = "SRTP";

osm_once_t g_srtp_once;
int g_srtp_init_err;

// libsrtp's state is process-wide and the host may use libsrtp too, so this
// library never shuts it down: not one the host initialised, and not its own,
// which the host may have come to share.
void _cir_srtp_global_init(void*) {
  const srtp_err_status_t err = srtp_init();
  if (err == srtp_err_status_ok) return;
  // A second srtp_init finds its own debug module already loaded and answers
  // bad_param: the host initialised libsrtp first, and it is ready for use.
  if (err == srtp_err_status_bad_param) {
    OSM_LOG(OSM_LOG_INFO, kTag, "srtp was already initialised by the host");
    return;
  }
  g_srtp_init_err = static_cast<int>(err);
}

void _cir_srtp_destroy(void* arg) {
  auto* ctx = static_cast<cir_srtp_t*>(arg);
  if (ctx->created && ctx->session) srtp_dealloc(ctx->session);
  ctx->session = nullptr;
  if (ctx->key) osm_mem_release(ctx->key);
  osm_obj_t* parent = ctx->parent;
  osm_mem_release(ctx);
  if (parent) osm_obj_release(parent, kOwner, __FILE__, __LINE__);
}

// The packet's 16-bit sequence number for log lines (0 for a packet too short).
int packet_seq(const uint8_t* pkt, uint32_t len) { return len >= 4 ? osm_be_read16(pkt, 2) : 0; }

}  // namespace

cir_srtp_t* cir_srtp_create(void* parent, const char* name, int32_t direction, uint32_t suite, uint8_t* key,
                            uint32_t wnd_size) {
  osm_once(&g_srtp_once, _cir_srtp_global_init, nullptr);
  if (g_srtp_init_err != 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "srtp init failed. err=%d", g_srtp_init_err);
    return nullptr;
  }
  if (direction != CIR_SRTP_DIR_SEND && direction != CIR_SRTP_DIR_RECV) {
    OSM_LOG_ASSERT("Invalid direction(%d)", static_cast<int>(direction));
    return nullptr;
  }
  if (suite > CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80) {
    OSM_LOG_ASSERT("Invalid crypto type(%u)", static_cast<unsigned>(suite));
    return nullptr;
  }
  if (suite != CIR_SRTP_CRYPTO_TYPE_NULL && (!key || osm_mem_get_size(key) < CIR_SRTP_MASTER_KEY_LEN)) {
    OSM_LOG_ASSERT("Invalid srtp key block");
    return nullptr;
  }
  auto* ctx = static_cast<cir_srtp_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(cir_srtp_t)));
  if (!ctx) {
    OSM_LOG_ASSERT("srtp malloc fail");
    return nullptr;
  }
  osm_obj_init(ctx, name ? name : "srtp", _cir_srtp_destroy, ctx);
  if (parent && osm_obj_retain(parent, kOwner, __FILE__, __LINE__)) ctx->parent = static_cast<osm_obj_t*>(parent);

  if (suite == CIR_SRTP_CRYPTO_TYPE_NULL) {
    ctx->pass_through = true;
  } else {
    srtp_policy_t* p = &ctx->policy;
    p->ssrc.type = direction == CIR_SRTP_DIR_SEND ? ssrc_any_outbound : ssrc_any_inbound;
    p->ssrc.value = 0;
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtcp);
    osm_mem_retain(key);
    ctx->key = key;
    p->key = key;
    p->window_size = wnd_size;
    p->next = nullptr;
    const srtp_err_status_t err = srtp_create(&ctx->session, p);
    if (err != srtp_err_status_ok) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "srtp create failed. err=%d", static_cast<int>(err));
      ctx->session = nullptr;
      osm_obj_release(ctx, "creator", __FILE__, __LINE__);
      return nullptr;
    }
    ctx->created = true;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed");
  return ctx;
}

int32_t cir_srtp_protect(cir_srtp_t* ctx, cir_frame_t* frame) {
  if (!ctx || !frame) {
    OSM_LOG_ASSERT("Invalid parameter. ctx(%p), frame(%p)", static_cast<void*>(ctx), static_cast<void*>(frame));
    return -100;
  }
  if (ctx->pass_through) return 0;
  uint8_t* pkt = cir_frame_get_pkt(frame);
  const uint32_t len = cir_frame_get_pkt_len(frame);
  const uint32_t room = cir_frame_get_pkt_bufsize(frame);
  if (!pkt || len < 12 || room < len || room - len < CIR_SRTP_TAG_LEN) {
    OSM_LOG(OSM_LOG_MIN, kTag, "No room for the srtp tag. len=%u, buf=%u", static_cast<unsigned>(len),
            static_cast<unsigned>(room));
    return -100;
  }
  int out_len = static_cast<int>(len);
  const srtp_err_status_t err = srtp_protect(ctx->session, pkt, &out_len);
  if (err != srtp_err_status_ok) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to srtp_protect(err=%d), seq=%d", static_cast<int>(err),
            packet_seq(pkt, len));
    return -100;
  }
  cir_frame_set_payload_len(frame, static_cast<uint32_t>(out_len) - frame->pkt_head_len);
  return 0;
}

int32_t cir_srtp_unprotect(cir_srtp_t* ctx, cir_frame_t* frame) {
  if (!ctx || !frame) {
    OSM_LOG_ASSERT("Invalid parameter. ctx(%p), frame(%p)", static_cast<void*>(ctx), static_cast<void*>(frame));
    return -100;
  }
  if (ctx->pass_through) return 0;
  uint8_t* pkt = cir_frame_get_pkt(frame);
  const uint32_t len = cir_frame_get_pkt_len(frame);
  int out_len = static_cast<int>(len);
  srtp_err_status_t err = srtp_err_status_bad_param;
  // libsrtp reads the fixed header before checking the length.
  if (pkt && len >= 12) err = srtp_unprotect(ctx->session, pkt, &out_len);
  if (err != srtp_err_status_ok || static_cast<uint32_t>(out_len) < frame->pkt_head_len) {
    const bool hdr = pkt && len >= 12;
    uint64_t held = 0;
    if (osm_ratelog_due(&ctx->unprotect_log, &held))
      OSM_LOG(OSM_LOG_MIN, kTag, "srtp unprotect fail: ret=%d, ssrc[%x], pt[%d], seq[%d], ts[%u] (%llu more since the last line)",
              static_cast<int>(err), hdr ? static_cast<unsigned>(osm_be_read32(pkt, 8)) : 0u, hdr ? (pkt[1] & 0x7F) : 0,
              packet_seq(pkt, len), hdr ? static_cast<unsigned>(osm_be_read32(pkt, 4)) : 0u,
              static_cast<unsigned long long>(held));
    return -100;
  }
  cir_frame_set_payload_len(frame, static_cast<uint32_t>(out_len) - frame->pkt_head_len);
  return 0;
}

void cir_srtp_release(cir_srtp_t* ctx) {
  if (ctx) osm_obj_release(ctx, "creator", __FILE__, __LINE__);
}

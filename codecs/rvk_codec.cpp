/*
 * Routes encoder and decoder calls through a table of function pointers chosen by codec type and
 * profile. An open call checks the table's ABI version and capability bits, then open_ctx runs the
 * table's init, which leaves its private data in the context. Later calls test that the context is
 * open and hand that private data to the matching table entry, until rvk_codec_destroy releases it
 * and clears the pointers. Results stored in the context's err field decide what
 * rvk_codec_error_detail reports afterwards. The ring-list functions at the end work on their own
 * structure and touch no context.
 */
#include "codecs/rvk_codec.h"

#include <cstring>

#include "codecs/rvk1.h"
#include "codecs/rvk2_dec.h"
#include "codecs/rvk2_enc.h"
#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_avc_enc.h"
#include "codecs/rvk3_dec.h"
#include "codecs/rvk3_enc.h"
#include "codecs/rvk3_svc_dec.h"
#include "codecs/rvk3_svc_enc.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

static const char kTag[] = "RVK";

namespace {

// Encoders run with the x87 precision control at double precision (53 bits),
// so that their floating-point results do not depend on the caller's setting;
// the caller's control word comes back when the scope ends.
class X87DoublePrecision {
 public:
#if defined(__i386__) || defined(__x86_64__)
  X87DoublePrecision() {
    _FPU_GETCW(saved_);
    // Both precision bits must be cleared before the double setting goes in, since the extended
    // setting has both set and a plain OR would leave it unchanged. With glibc's values, 0x037F &
    // ~0x0300 gives 0x007F, and OR 0x0200 gives 0x027F; rounding mode and exception masks stay as
    // the caller had them.
    fpu_control_t cw = static_cast<fpu_control_t>((saved_ & ~_FPU_EXTENDED) | _FPU_DOUBLE);
    _FPU_SETCW(cw);
  }
  ~X87DoublePrecision() { _FPU_SETCW(saved_); }

 private:
  fpu_control_t saved_;
#endif
};

}  // namespace

// Both pointers count: an open that failed without private data leaves iface set and priv null, so
// iface alone does not prove an open context. The caller must have ruled out a null ctx.
static bool ctx_is_open(const rvk_codec_ctx_t* ctx) { return ctx->vpx.iface && ctx->vpx.priv; }

// The table's default configuration for `usage`, or null.
static const rvk_codec_enc_cfg_t* find_default_cfg(const rvk_codec_iface_t* iface, int32_t usage) {
  // The first entry with a matching usage wins. The result points into the constant table, so
  // callers copy from it and never edit it.
  for (int32_t i = 0; i < iface->enc.cfg_map_count; ++i)
    if (iface->enc.cfg_maps && iface->enc.cfg_maps[i].usage == usage) return &iface->enc.cfg_maps[i].cfg;
  return nullptr;
}

// Calls the table's init with the context filled. A failure keeps the private
// data's detail text in the context, then drops the private data; a failure
// that left none keeps interface and name (the context is closed either way).
static vpx_codec_err_t open_ctx(rvk_codec_ctx_t* ctx, const rvk_codec_iface_t* iface, const void* cfg,
                                vpx_codec_flags_t flags) {
  rvk_vpx_ctx_t* v = &ctx->vpx;
  v->iface = iface;
  v->name = iface->name;
  // The old pointer is overwritten, not released, so a context that is still open has to go
  // through rvk_codec_destroy before it is opened again. Null here also lets the failure path tell
  // whether init got as far as storing private data.
  v->priv = nullptr;
  v->init_flags = flags;
  v->config.raw = cfg;
  v->err_detail[0] = '\0';
  vpx_codec_err_t res = iface->init ? iface->init(v) : VPX_CODEC_INCAPABLE;
  if (res != VPX_CODEC_OK) {
    if (v->priv) {
      // The text may live inside the private data, so it has to be copied before destroy runs.
      if (v->priv->err_detail) osm_strlcpy(v->err_detail, sizeof(v->err_detail), v->priv->err_detail);
      if (iface->destroy) iface->destroy(v->priv);
      v->iface = nullptr;
      v->name = nullptr;
      v->priv = nullptr;
    }
  }
  v->err = res;
  return res;
}

vpx_codec_err_t rvk_codec_control(rvk_codec_ctx_t* ctx, int32_t ctrl_id, ...) {
  if (!ctx) return VPX_CODEC_INVALID_PARAM;
  vpx_codec_err_t res;
  if (ctrl_id == 0) {
    res = VPX_CODEC_INVALID_PARAM;
  } else if (!ctx_is_open(ctx) || !ctx->vpx.iface->ctrl_maps) {
    res = VPX_CODEC_ERROR;
  } else {
    res = VPX_CODEC_INCAPABLE;
    // The map has no length; the walk ends at id -1 or at an entry without a handler, so entries
    // behind such a one are not reached. If no id matches, the result stays VPX_CODEC_INCAPABLE.
    for (const rvk_codec_ctrl_fn_map_t* e = ctx->vpx.iface->ctrl_maps; e->ctrl_id != -1 && e->fn; ++e) {
      if (e->ctrl_id != ctrl_id) continue;
      va_list args;
      va_start(args, ctrl_id);
      // The handler pulls its own arguments from the list, so the caller must pass exactly the
      // types that this control id's handler reads; nothing here can check them.
      res = e->fn(ctx->vpx.priv, args);
      va_end(args);
      break;
    }
  }
  ctx->vpx.err = res;
  return res;
}

bool rvk_codec_cx_is_supported(int32_t type, int32_t profile) {
  // The profile matters for RVK3 only. There VP8 is accepted outright, AVC depends on a query made
  // at call time, and other profiles, the SVC ones included, give false.
  if (type == RVK1 || type == RVK2) return true;
  if (type != RVK3) return false;
  if (profile == VP8) return true;
  if (profile == AVC) return avc_codec_rvk3_cx_support();
  return false;
}

vpx_codec_err_t rvk_codec_dec_init(rvk_codec_ctx_t* ctx, const rvk_codec_iface_t* iface,
                                   const rvk_codec_dec_cfg_t* cfg, vpx_codec_flags_t flags) {
  if (!ctx || !iface) return VPX_CODEC_INVALID_PARAM;
  vpx_codec_err_t res = VPX_CODEC_OK;
  // Flag bits and capability bits are numbered separately, so each pair needs its own test:
  // 0x40000 asks for input fragments as a flag but means postprocessing as a capability. A
  // rejected call changes only err, because the context is wiped after these tests.
  if (iface->abi_version != RVK_CODEC_ABI_VERSION)
    res = VPX_CODEC_ABI_MISMATCH;
  else if ((flags & RVK_CODEC_USE_POSTPROC) && !(iface->caps & RVK_CODEC_CAP_POSTPROC))
    res = VPX_CODEC_INCAPABLE;
  else if ((flags & RVK_CODEC_USE_ERROR_CONCEALMENT) && !(iface->caps & RVK_CODEC_CAP_ERROR_CONCEALMENT))
    res = VPX_CODEC_INCAPABLE;
  else if ((flags & RVK_CODEC_USE_INPUT_FRAGMENTS) && !(iface->caps & RVK_CODEC_CAP_INPUT_FRAGMENTS))
    res = VPX_CODEC_INCAPABLE;
  else if (!(iface->caps & RVK_CODEC_CAP_DECODER))
    res = VPX_CODEC_INCAPABLE;
  if (res != VPX_CODEC_OK) {
    ctx->vpx.err = res;
    return res;
  }
  std::memset(&ctx->vpx, 0, sizeof(ctx->vpx));
  return open_ctx(ctx, iface, cfg, flags);
}

vpx_codec_err_t rvk_codec_decode(rvk_codec_ctx_t* ctx, const uint8_t* data, uint32_t size) {
  if (!ctx) return VPX_CODEC_INVALID_PARAM;
  vpx_codec_err_t res;
  // Pointer and size must agree: null with 0 passes on to the decoder, while null with 5 or a real
  // pointer with 0 is refused.
  if ((data == nullptr) != (size == 0))
    res = VPX_CODEC_INVALID_PARAM;
  else if (!ctx_is_open(ctx))
    res = VPX_CODEC_ERROR;
  else if (!ctx->vpx.iface->dec.decode)
    res = VPX_CODEC_INCAPABLE;
  else
    res = ctx->vpx.iface->dec.decode(ctx->vpx.priv, data, size, nullptr, 0);
  ctx->vpx.err = res;
  return res;
}

vpx_codec_err_t rvk_codec_destroy(rvk_codec_ctx_t* ctx) {
  if (!ctx) return VPX_CODEC_INVALID_PARAM;
  if (!ctx_is_open(ctx)) return VPX_CODEC_ERROR;
  // The entry's own result is dropped; the context is closed and reported as OK in any case. A
  // second call finds it not open and returns VPX_CODEC_ERROR.
  if (ctx->vpx.iface->destroy) ctx->vpx.iface->destroy(ctx->vpx.priv);
  ctx->vpx.iface = nullptr;
  ctx->vpx.name = nullptr;
  ctx->vpx.priv = nullptr;
  ctx->vpx.err = VPX_CODEC_OK;
  return VPX_CODEC_OK;
}

bool rvk_codec_dx_is_supported(int32_t type, int32_t profile) {
  if (type == RVK1 || type == RVK2) return true;
  if (type != RVK3) return false;
  if (profile == VP8) return true;
  if (profile == AVC) return avc_codec_rvk3_dx_support();
  return false;
}

vpx_codec_err_t rvk_codec_enc_config_default(int32_t type, int32_t profile, int32_t temporal_layering_mode,
                                             uint32_t spatial_layering_mode, rvk_codec_enc_cfg_t* cfg) {
  if (type != RVK1 && type != RVK2 && type != RVK3) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid codec type[%d]", type);
    return VPX_CODEC_INVALID_PARAM;
  }
  // Cannot be null, because the type test above admits just the three types that have a table.
  const rvk_codec_iface_t* iface = rvk_codec_get_cx_iface(type, profile);
  if (!cfg) return VPX_CODEC_INVALID_PARAM;
  vpx_codec_err_t res = VPX_CODEC_OK;
  const rvk_codec_enc_cfg_t* def = nullptr;
  if (!(iface->caps & RVK_CODEC_CAP_ENCODER))
    res = VPX_CODEC_INCAPABLE;
  else if (!(def = find_default_cfg(iface, 0)))
    res = VPX_CODEC_INVALID_PARAM;
  if (res != VPX_CODEC_OK) {
    // Marks the configuration as unusable: rvk_codec_enc_init finds no table for UNKNOWN and so
    // refuses it.
    cfg->codec = UNKNOWN;
    return res;
  }
  // The libvpx part and the six own fields; codec type and profile are the caller's.
  static_cast<vpx_codec_enc_cfg_t&>(*cfg) = *def;
  cfg->spatial_layering_mode = def->spatial_layering_mode;
  cfg->frame_skip_enable = def->frame_skip_enable;
  cfg->gf_noboost_onepass_cbr = def->gf_noboost_onepass_cbr;
  cfg->fixed_q = def->fixed_q;
  cfg->layer_header = def->layer_header;
  cfg->reserved = def->reserved;
  cfg->g_usage = 0;
  cfg->codec = static_cast<rvk_codec_e>(type);
  // Must follow the copy above, which would otherwise overwrite both layering modes with the
  // table's values. For RVK1 and RVK2 the profile field is left as the caller had it, which does
  // no harm since table lookup ignores it for them.
  if (type == RVK3) {
    cfg->profile = static_cast<rvk_profile_e>(profile);
    cfg->temporal_layering_mode = temporal_layering_mode;
    cfg->spatial_layering_mode = spatial_layering_mode;
  }
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk_codec_enc_config_set(rvk_codec_ctx_t* ctx, const rvk_codec_enc_cfg_t* cfg) {
  if (!ctx) return VPX_CODEC_INVALID_PARAM;
  vpx_codec_err_t res;
  if (!cfg)
    res = VPX_CODEC_INVALID_PARAM;
  else if (!ctx_is_open(ctx))
    res = VPX_CODEC_ERROR;
  else if (!(ctx->vpx.iface->caps & RVK_CODEC_CAP_ENCODER) || !ctx->vpx.iface->enc.cfg_set)
    res = VPX_CODEC_INCAPABLE;
  else
    res = ctx->vpx.iface->enc.cfg_set(ctx->vpx.priv, cfg);
  ctx->vpx.err = res;
  return res;
}

vpx_codec_err_t rvk_codec_enc_init(rvk_codec_ctx_t* ctx, const rvk_codec_iface_t* iface,
                                   const rvk_codec_enc_cfg_t* cfg, vpx_codec_flags_t flags) {
  if (!ctx || !iface || !cfg) return VPX_CODEC_INVALID_PARAM;
  // Compares table addresses, so a configuration for another codec is caught before init reads it.
  // SVC_SW and SVC_HW share one table and therefore pass for each other. On a mismatch the context
  // is left untouched.
  if (iface != rvk_codec_get_cx_iface(cfg->codec, cfg->profile)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid parameter[mismatch iface[%s] and codec_e[%s])", iface->name,
            rvk_codec_to_str(cfg->codec));
    return VPX_CODEC_INVALID_PARAM;
  }
  vpx_codec_err_t res = VPX_CODEC_OK;
  if (iface->abi_version != RVK_CODEC_ABI_VERSION)
    res = VPX_CODEC_ABI_MISMATCH;
  else if (!(iface->caps & RVK_CODEC_CAP_ENCODER))
    res = VPX_CODEC_INCAPABLE;
  else if ((flags & RVK_CODEC_USE_PSNR) && !(iface->caps & RVK_CODEC_CAP_PSNR))
    res = VPX_CODEC_INCAPABLE;
  else if ((flags & RVK_CODEC_USE_OUTPUT_PARTITION) && !(iface->caps & RVK_CODEC_CAP_OUTPUT_PARTITION))
    res = VPX_CODEC_INCAPABLE;
  if (res != VPX_CODEC_OK) {
    ctx->vpx.err = res;
    return res;
  }
  return open_ctx(ctx, iface, cfg, flags);
}

vpx_codec_err_t rvk_codec_encode(rvk_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts,
                                 uint32_t duration, vpx_enc_frame_flags_t flags) {
  if (!ctx || !ctx_is_open(ctx)) {
    OSM_LOG_ASSERT("Codec context is invalid.");
    return VPX_CODEC_INVALID_PARAM;
  }
  // A decoder context has no encode entry (libvpx answers "incapable").
  if (!ctx->vpx.iface->enc.encode) return VPX_CODEC_INCAPABLE;
  // Has to be a named object: it then lives until the encode entry has returned, whereas an
  // unnamed temporary would restore the control word at the end of its own statement.
  X87DoublePrecision precision;
  return ctx->vpx.iface->enc.encode(ctx->vpx.priv, img, pts, duration, flags, VPX_DL_REALTIME);
}

const char* rvk_codec_err_to_string(vpx_codec_err_t err) {
  // This value lies outside libvpx's own result range, so it is answered before libvpx is asked.
  if (err == RVK_CODEC_NO_OUTPUT) return "No output this time";
  return vpx_codec_err_to_string(err);
}

const char* rvk_codec_error_detail(const rvk_codec_ctx_t* ctx) {
  if (!ctx || ctx->vpx.err == VPX_CODEC_OK) return nullptr;
  // An open context reports the live text, which may be null; after a failed open the copy saved
  // by open_ctx serves instead. The text belongs to the context or its private data, so it must
  // not be used after either is gone.
  if (ctx->vpx.priv) return ctx->vpx.priv->err_detail;
  return ctx->vpx.err_detail[0] ? ctx->vpx.err_detail : nullptr;
}

const rvk_codec_cx_pkt_t* rvk_codec_get_cx_data(rvk_codec_ctx_t* ctx, vpx_codec_iter_t* iter) {
  if (!ctx) return nullptr;
  const rvk_codec_cx_pkt_t* pkt = nullptr;
  if (!iter)
    ctx->vpx.err = VPX_CODEC_INVALID_PARAM;
  else if (!ctx_is_open(ctx))
    ctx->vpx.err = VPX_CODEC_ERROR;
  else if (!(ctx->vpx.iface->caps & RVK_CODEC_CAP_ENCODER) || !ctx->vpx.iface->enc.get_cx_data)
    ctx->vpx.err = VPX_CODEC_INCAPABLE;
  else
    pkt = ctx->vpx.iface->enc.get_cx_data(ctx->vpx.priv, iter);
  return pkt;
}

const rvk_codec_iface_t* rvk_codec_get_cx_iface(int32_t type, int32_t profile) {
  switch (type) {
    case RVK1: return &rvk1_cx_iface;
    case RVK2: return &rvk2_cx_iface;
    case RVK3:
      if (profile == AVC) return &rvk3_avc_cx_iface;
      if (profile == SVC_SW || profile == SVC_HW) return &rvk3_svc_cx_iface;
      // Any other RVK3 profile value, such as 7, lands here too, not just VP8. Only an unknown
      // type yields null.
      return &rvk3_cx_iface;
    default: return nullptr;
  }
}

const rvk_codec_iface_t* rvk_codec_get_dx_iface(int32_t type, int32_t profile) {
  switch (type) {
    case RVK1: return &rvk1_dx_iface;
    case RVK2: return &rvk2_dx_iface;
    case RVK3:
      if (profile == AVC) return &rvk3_avc_dx_iface;
      if (profile == SVC_SW || profile == SVC_HW) return &rvk3_svc_dx_iface;
      return &rvk3_dx_iface;
    default: return nullptr;
  }
}

vpx_image_t* rvk_codec_get_frame(rvk_codec_ctx_t* ctx, vpx_codec_iter_t* iter) {
  // Failures look the same as having no more pictures, and err is not changed.
  if (!ctx || !iter || !ctx_is_open(ctx) || !ctx->vpx.iface->dec.get_frame) return nullptr;
  return ctx->vpx.iface->dec.get_frame(ctx->vpx.priv, iter);
}

bool rvk_codec_pei_needs_keyframe(int32_t type, int32_t profile, int32_t tid, int32_t sid) {
  if (type == RVK3 && (profile == SVC_SW || profile == SVC_HW))
    return rvk3_svc_is_base_layer(profile, tid, sid);
  // The cast turns negative ids into huge numbers, so -1 fails the test. Ids 0, 1 and 6 give true,
  // 2 to 5 give false; sid plays no part here.
  return static_cast<uint32_t>(tid) <= 1 || tid == 6;
}

const char* rvk_codec_to_str(int32_t type) {
  switch (type) {
    case RAW_I420: return "RAW_I420";
    case RVK1: return "RVK1";
    case RVK2: return "RVK2";
    case RVK3: return "RVK3";
    case UNKNOWN: return "UNKNOWN";
    // Unknown values still get a text, so the result can go straight into a log format.
    default: return "undef-rvk-codec";
  }
}

void* rvk_cxdata_list_pop_back(rvk_cxdata_list_t* list) {
  if (!list || list->cnt <= 0) return nullptr;
  void* item = list->items[list->tail];
  // Adding the size before subtracting keeps the remainder from going negative: from slot 0, (0 +
  // 10 - 1) % 10 gives 9.
  list->tail = (list->tail + RVK_CXDATA_LIST_SIZE - 1) % RVK_CXDATA_LIST_SIZE;
  list->cnt--;
  return item;
}

void* rvk_cxdata_list_pop_front(rvk_cxdata_list_t* list) {
  if (!list || list->cnt <= 0) return nullptr;
  void* item = list->items[list->head];
  list->head = (list->head + 1) % RVK_CXDATA_LIST_SIZE;
  list->cnt--;
  return item;
}

void* rvk_cxdata_list_push_back(rvk_cxdata_list_t* list, void* item) {
  if (!list) return nullptr;
  // Fullness is judged by cnt, since the indices cannot tell: head 3 with tail 2 fits both a full
  // ring and an emptied one.
  if (list->cnt >= RVK_CXDATA_LIST_SIZE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "This list is full. cnt: %u", static_cast<unsigned>(list->cnt));
    return nullptr;
  }
  if (list->cnt <= 0) {
    list->cnt = 0;
    // The first item must sit where head and tail both point, so an empty list restarts at slot 0
    // without a step. Stepping tail would store the item in slot 1 while head still named slot 0.
    list->head = list->tail = 0;
  } else {
    list->tail = (list->tail + 1) % RVK_CXDATA_LIST_SIZE;
  }
  list->items[list->tail] = item;
  list->cnt++;
  return item;
}

void* rvk_cxdata_list_push_front(rvk_cxdata_list_t* list, void* item) {
  // Unlike rvk_cxdata_list_push_back, a full list is refused without a log line.
  if (!list || list->cnt >= RVK_CXDATA_LIST_SIZE) return nullptr;
  if (list->cnt <= 0) {
    list->cnt = 0;
    list->head = list->tail = 0;
  } else {
    // Steps backwards with wrap-around: with one item in slot 0, the new one goes to slot 9 and
    // becomes the next that rvk_cxdata_list_pop_front returns.
    list->head = (list->head + RVK_CXDATA_LIST_SIZE - 1) % RVK_CXDATA_LIST_SIZE;
  }
  list->items[list->head] = item;
  list->cnt++;
  return item;
}

const char* rvk_profile_to_str(int32_t profile) {
  switch (profile) {
    case VP8: return "VP8";
    case AVC: return "AVC";
    case SVC_SW: return "SVC_SW";
    case SVC_HW: return "SVC_HW";
    default: return "undef-rvk-profile";
  }
}

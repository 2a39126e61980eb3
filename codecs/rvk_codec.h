// The RVK codec front end: one set of plain functions through which the media
// engine reaches every in-house video codec.
//
// A caller picks an interface table by codec type and profile, fills a default
// encoder configuration, opens a context, drives it (encode/decode, controls,
// coded data, pictures) and closes it. The interface mechanism is our own and
// mirrors libvpx's: a table of entry points, a control map closed by id -1 and
// a default-configuration map; pictures stay libvpx `vpx_image_t`.
//
// Ownership: a context is embedded in its owner and used by one thread at a
// time. The configuration handed to an open call is kept by pointer; the caller
// keeps it alive while the context is open. Interface tables and default
// configurations are constant and may be read from any thread.
#pragma once

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

#include <cstdarg>
#include <cstdint>
#include <initializer_list>

// ---- codec types, profiles, results -------------------------------------

enum rvk_codec_e : int32_t {
  RAW_I420 = 0,
  RVK1 = 1,
  RVK2 = 2,
  RVK3 = 3,
  UNKNOWN = 4,
};

// Selects among the RVK3 interfaces; ignored for the other types.
enum rvk_profile_e : int32_t {
  VP8 = 0,
  AVC = 1,
  SVC_SW = 2,
  SVC_HW = 3,
};

// Results are libvpx's vpx_codec_err_t values 0..9, plus this one: the call
// worked but produced no packet or picture this time (nothing to fetch).
#define RVK_CODEC_NO_OUTPUT (static_cast<vpx_codec_err_t>(10))

// The ABI version every interface table carries.
#define RVK_CODEC_ABI_VERSION 5

// Capability bits of an interface table.
#define RVK_CODEC_CAP_DECODER 0x1
#define RVK_CODEC_CAP_ENCODER 0x2
#define RVK_CODEC_CAP_POSTPROC 0x40000
#define RVK_CODEC_CAP_ERROR_CONCEALMENT 0x80000
#define RVK_CODEC_CAP_PSNR 0x10000
#define RVK_CODEC_CAP_OUTPUT_PARTITION 0x20000
#define RVK_CODEC_CAP_INPUT_FRAGMENTS 0x100000

// Init flags (libvpx's values).
#define RVK_CODEC_USE_PSNR 0x10000              // encoder: PSNR packets
#define RVK_CODEC_USE_OUTPUT_PARTITION 0x20000  // encoder: one packet per partition
#define RVK_CODEC_USE_POSTPROC 0x10000          // decoder
#define RVK_CODEC_USE_ERROR_CONCEALMENT 0x20000 // decoder
#define RVK_CODEC_USE_INPUT_FRAGMENTS 0x40000   // decoder

// The own control ids: 0x400 both directions, 0x800 encoders, 0x1000 decoders.
enum rvk_codec_control_id_e : int32_t {
  RVK_SET_REFERENCE = 0x401,
  RVK_COPY_REFERENCE = 0x402,
  RVK_GET_LAYER_FRAME = 0x403,
  RVK_GET_LAST_ERROR = 0x404,
  RVK_FLUSH = 0x405,
  RVKE_SET_QTOOLS = 0x801,
  RVKE_SET_TARGET_BITRATE = 0x802,
  RVKE_GET_LAYER_TARGET_BITRATES = 0x803,
  RVKE_SET_LAYER_TARGET_BITRATE = 0x804,
  RVKE_GET_LAYER_TARGET_BITRATE = 0x805,
  RVKE_RESET_BRCTRL = 0x806,
  RVKE_RECONSTRUCT_LAYERS = 0x807,
  RVKE_GET_REQUIRED_BITRATE = 0x808,
  RVKE_GET_ENCODING_BITRATE = 0x809,
  RVKE_SET_SVC_TARGET_BITRATE = 0x80b,
  RVKD_GET_LAST_REF_UPDATES = 0x1001,
  RVKD_GET_FRAME_CORRUPTED = 0x1002,
  RVKD_GET_LAST_REF_USED = 0x1003,
  RVKD_GET_LAST_QUANTIZER = 0x1004,
  RVKD_GET_RESOLUTION = 0x1005,
};

// ---- configurations ---------------------------------------------------

// libvpx's whole public encoder configuration, then the six own fields, then
// the codec type and profile. Default maps and the encoders' copies hold all
// but the last two.
struct rvk_codec_enc_cfg : vpx_codec_enc_cfg_t {
  uint32_t spatial_layering_mode;   // SVC layer arrangement 2..5; 0 for the others
  uint32_t frame_skip_enable;       // RVK3/SVC may skip frames at low bitrates
  uint32_t gf_noboost_onepass_cbr;  // RVK3: no golden-frame boost in one-pass CBR
  int32_t fixed_q;                  // RVK3: fixed quantizer, -1 none
  uint32_t layer_header;            // RVK3: write per-layer headers
  uint32_t reserved;
  rvk_codec_e codec;
  rvk_profile_e profile;
};
typedef struct rvk_codec_enc_cfg rvk_codec_enc_cfg_t;

// libvpx's decoder configuration, then three own fields.
struct rvk_codec_dec_cfg : vpx_codec_dec_cfg_t {
  uint32_t svc_profile;   // 2 or 3 for the SVC decoder, else 0
  uint32_t layer_header;  // RVK3 decoder expects per-layer headers
  uint32_t ec_enabled;    // RVK3 decoder's concealment switch
};
typedef struct rvk_codec_dec_cfg rvk_codec_dec_cfg_t;

// ---- output packets -----------------------------------------------------

// One layer of a frame packet (32 bytes).
typedef struct rvk_codec_frame_layer {
  uint32_t spatial_id;
  uint32_t temporal_id;
  uint64_t size;        // bytes of this layer's part of the data
  uint8_t independent;  // coded from the source picture, not from a lower layer
  uint8_t encoded;
  uint32_t width;
  uint32_t height;
  uint32_t profile;  // rvk_profile_e of the layer codec
} rvk_codec_frame_layer_t;

// Frame-packet flag bits.
#define RVK_FRAME_KEY 0x1             // key frame
#define RVK_FRAME_NO_REF_UPDATE 0x2   // updates no reference (RVK3)
#define RVK_FRAME_PARTITIONS 0x8      // the codec runs with output partitions (RVK3)
#define RVK_FRAME_PKT_MARK 0x20000    // always set on a frame packet, with RVK_FRAME_REF_LAST
#define RVK_FRAME_REF_LAST 0x200000   // references the last reference (always set)
#define RVK_FRAME_UPD_LAST 0x40000    // may update the last reference
#define RVK_FRAME_UPD_GOLDEN 0x80000  // may update the golden reference (RVK3)
#define RVK_FRAME_UPD_ALTREF 0x100000 // may update the alternate reference (RVK3)
#define RVK_FRAME_REF_GOLDEN 0x410000 // both bits: references the golden reference (RVK3)
#define RVK_FRAME_REF_ALTREF 0x800000 // references the alternate reference (RVK3)
#define RVK_FRAME_SKIP 0x1000000      // the encoder dropped the input: no other bit, no data

// The per-frame output record of the layered encoders, carried in a packet of
// kind VPX_CODEC_CUSTOM_PKT. Valid until the next encode or get-coded-data call.
typedef struct rvk_codec_frame_pkt {
  uint32_t layer_cnt;  // 1..3
  rvk_codec_frame_layer_t layers[3];
  uint32_t res_class;  // resolution class of the source picture
  void* buf;
  uint64_t sz;
  int64_t pts;  // in the configuration's time base
  uint64_t duration;
  uint32_t flags;  // RVK_FRAME_*
  int32_t partition_id;  // always -1
} rvk_codec_frame_pkt_t;

// libvpx's frame and PSNR packet members, named so that our packet can hold them.
using rvk_vpx_pkt_data_t = decltype(vpx_codec_cx_pkt_t::data);
using rvk_vpx_frame_pkt_t = decltype(rvk_vpx_pkt_data_t::frame);
using rvk_vpx_psnr_pkt_t = decltype(rvk_vpx_pkt_data_t::psnr);

// Validity bits of a quality packet.
#define RVK_QUALITY_PSNR 0x1
#define RVK_QUALITY_SSIM 0x2

// libvpx's PSNR packet followed by an SSIM value and the validity bits.
struct rvk_codec_psnr_pkt : rvk_vpx_psnr_pkt_t {
  double ssim;
  uint32_t valid;  // RVK_QUALITY_* bits
};
typedef struct rvk_codec_psnr_pkt rvk_codec_psnr_pkt_t;

#define RVK_CODEC_PKT_DATA_SIZE 256

// A coded-data packet: kind VPX_CODEC_CX_FRAME_PKT (frame), VPX_CODEC_PSNR_PKT
// (psnr) or VPX_CODEC_CUSTOM_PKT (rvk), in a 256-byte data area.
typedef struct rvk_codec_cx_pkt {
  enum vpx_codec_cx_pkt_kind kind;
  union {
    rvk_vpx_frame_pkt_t frame;
    rvk_codec_psnr_pkt_t psnr;
    rvk_codec_frame_pkt_t rvk;
    char pad[RVK_CODEC_PKT_DATA_SIZE - sizeof(enum vpx_codec_cx_pkt_kind)];
  } data;
} rvk_codec_cx_pkt_t;

static_assert(sizeof(rvk_codec_frame_layer_t) == 32, "layer record is 32 bytes");
static_assert(sizeof(rvk_codec_frame_pkt_t) <= RVK_CODEC_PKT_DATA_SIZE - sizeof(enum vpx_codec_cx_pkt_kind),
              "the frame record must fit the packet's data area");
static_assert(sizeof(rvk_codec_psnr_pkt_t) <= RVK_CODEC_PKT_DATA_SIZE - sizeof(enum vpx_codec_cx_pkt_kind),
              "the quality record must fit the packet's data area");

// ---- the interface mechanism -------------------------------------------

// Head of every interface's private data. `err_detail` points into the private
// data (or to a constant) and is read through rvk_codec_error_detail.
typedef struct rvk_codec_priv {
  const char* err_detail;
} rvk_codec_priv_t;

typedef struct rvk_codec_iface rvk_codec_iface_t;

#define RVK_CODEC_ERR_DETAIL_SIZE 128

// Our own context record in place of libvpx's codec context.
typedef struct rvk_vpx_ctx {
  const char* name;                // the interface's name text
  const rvk_codec_iface_t* iface;  // the interface table
  vpx_codec_err_t err;             // last result
  char err_detail[RVK_CODEC_ERR_DETAIL_SIZE];  // detail of a failed open; "" none
  vpx_codec_flags_t init_flags;
  union {
    const rvk_codec_dec_cfg_t* dec;
    const rvk_codec_enc_cfg_t* enc;
    const void* raw;
  } config;
  rvk_codec_priv_t* priv;  // the interface's private data
} rvk_vpx_ctx_t;

// A codec context, embedded in its owner; "open" while vpx.iface and vpx.priv are both set.
typedef struct rvk_codec_ctx {
  rvk_vpx_ctx_t vpx;
} rvk_codec_ctx_t;

// Entry points of an interface table. Every entry gets the private data that
// the init stored in ctx->priv.
typedef vpx_codec_err_t (*rvk_codec_init_fn_t)(rvk_vpx_ctx_t* ctx);
typedef vpx_codec_err_t (*rvk_codec_destroy_fn_t)(rvk_codec_priv_t* priv);
typedef vpx_codec_err_t (*rvk_codec_control_fn_t)(rvk_codec_priv_t* priv, va_list args);
typedef vpx_codec_err_t (*rvk_codec_peek_si_fn_t)(const uint8_t* data, unsigned int size, vpx_codec_stream_info_t* si);
typedef vpx_codec_err_t (*rvk_codec_get_si_fn_t)(rvk_codec_priv_t* priv, vpx_codec_stream_info_t* si);
typedef vpx_codec_err_t (*rvk_codec_decode_fn_t)(rvk_codec_priv_t* priv, const uint8_t* data, unsigned int size,
                                                 void* user_priv, long deadline);
typedef vpx_image_t* (*rvk_codec_get_frame_fn_t)(rvk_codec_priv_t* priv, vpx_codec_iter_t* iter);
typedef vpx_codec_err_t (*rvk_codec_set_fb_fn_t)(rvk_codec_priv_t* priv, vpx_get_frame_buffer_cb_fn_t get,
                                                 vpx_release_frame_buffer_cb_fn_t release, void* cb_priv);
typedef vpx_codec_err_t (*rvk_codec_encode_fn_t)(rvk_codec_priv_t* priv, const vpx_image_t* img, vpx_codec_pts_t pts,
                                                 unsigned long duration, vpx_enc_frame_flags_t flags,
                                                 unsigned long deadline);
typedef const rvk_codec_cx_pkt_t* (*rvk_codec_get_cx_data_fn_t)(rvk_codec_priv_t* priv, vpx_codec_iter_t* iter);
typedef vpx_codec_err_t (*rvk_codec_enc_config_set_fn_t)(rvk_codec_priv_t* priv, const rvk_codec_enc_cfg_t* cfg);
typedef vpx_fixed_buf_t* (*rvk_codec_get_global_headers_fn_t)(rvk_codec_priv_t* priv);
typedef const vpx_image_t* (*rvk_codec_get_preview_frame_fn_t)(rvk_codec_priv_t* priv);
typedef vpx_codec_err_t (*rvk_codec_enc_mr_get_mem_loc_fn_t)(const rvk_codec_enc_cfg_t* cfg, void** mem_loc);

// One control: id and handler. A map ends with {-1, nullptr}.
typedef struct rvk_codec_ctrl_fn_map {
  int32_t ctrl_id;
  rvk_codec_control_fn_t fn;
} rvk_codec_ctrl_fn_map_t;

// One default configuration and the usage it serves.
typedef struct rvk_codec_enc_cfg_map {
  int32_t usage;
  rvk_codec_enc_cfg_t cfg;
} rvk_codec_enc_cfg_map_t;

struct rvk_codec_iface {
  const char* name;
  int32_t abi_version;  // RVK_CODEC_ABI_VERSION
  vpx_codec_caps_t caps;
  rvk_codec_init_fn_t init;
  rvk_codec_destroy_fn_t destroy;
  const rvk_codec_ctrl_fn_map_t* ctrl_maps;  // null: no controls
  struct {
    rvk_codec_peek_si_fn_t peek_si;
    rvk_codec_get_si_fn_t get_si;
    rvk_codec_decode_fn_t decode;
    rvk_codec_get_frame_fn_t get_frame;
    rvk_codec_set_fb_fn_t set_fb_fn;
  } dec;
  struct {
    int32_t cfg_map_count;
    const rvk_codec_enc_cfg_map_t* cfg_maps;
    rvk_codec_encode_fn_t encode;
    rvk_codec_get_cx_data_fn_t get_cx_data;
    rvk_codec_enc_config_set_fn_t cfg_set;
    rvk_codec_get_global_headers_fn_t get_glob_hdrs;
    rvk_codec_get_preview_frame_fn_t get_preview;
    rvk_codec_enc_mr_get_mem_loc_fn_t mr_get_mem_loc;
  } enc;
};

// The shared VP8 default configuration (usage 0) with the given size, number
// of spatial layers and rate-control mode; own fields, codec and profile 0.
constexpr rvk_codec_enc_cfg_t rvk_codec_vp8_default_cfg(unsigned int w, unsigned int h, unsigned int ss_layers,
                                                        vpx_rc_mode end_usage) {
  rvk_codec_enc_cfg_t c{};
  c.g_usage = 0;
  c.g_threads = 0;
  c.g_profile = 0;
  c.g_w = w;
  c.g_h = h;
  c.g_bit_depth = VPX_BITS_8;
  c.g_input_bit_depth = 8;
  c.g_timebase = {1, 30};
  c.g_error_resilient = 0;
  c.g_pass = VPX_RC_ONE_PASS;
  c.g_lag_in_frames = 0;
  c.rc_dropframe_thresh = 0;
  c.rc_resize_allowed = 0;
  c.rc_scaled_width = 1;
  c.rc_scaled_height = 1;
  c.rc_resize_up_thresh = 60;
  c.rc_resize_down_thresh = 30;
  c.rc_end_usage = end_usage;
  c.rc_target_bitrate = 256;
  c.rc_min_quantizer = 4;
  c.rc_max_quantizer = 63;
  c.rc_undershoot_pct = 100;
  c.rc_overshoot_pct = 100;
  c.rc_buf_sz = 6000;
  c.rc_buf_initial_sz = 4000;
  c.rc_buf_optimal_sz = 5000;
  c.rc_2pass_vbr_bias_pct = 50;
  c.rc_2pass_vbr_minsection_pct = 0;
  c.rc_2pass_vbr_maxsection_pct = 400;
  c.kf_mode = VPX_KF_AUTO;
  c.kf_min_dist = 0;
  c.kf_max_dist = 128;
  c.ss_number_layers = ss_layers;
  c.ts_number_layers = 1;
  c.temporal_layering_mode = 0;
  // Rationals that libvpx 1.12 added; neutral (1/1) as libvpx's own defaults.
  for (vpx_rational_t* r : {&c.active_wq_factor, &c.err_per_mb_factor, &c.sr_default_decay_limit, &c.sr_diff_factor,
                            &c.kf_err_per_mb_factor, &c.kf_frame_min_boost_factor,
                            &c.kf_frame_max_boost_first_factor, &c.kf_frame_max_boost_subs_factor,
                            &c.kf_max_total_boost_factor, &c.gf_max_total_boost_factor,
                            &c.gf_frame_max_boost_factor, &c.zm_factor, &c.rd_mult_inter_qp_fac,
                            &c.rd_mult_arf_qp_fac, &c.rd_mult_key_qp_fac})
    *r = {1, 1};
  return c;
}

// ---- the front end ------------------------------------------------------

// Name texts: "RAW_I420" .. "UNKNOWN", "undef-rvk-codec" for other values.
const char* rvk_codec_to_str(int32_t type);
// "VP8", "AVC", "SVC_SW", "SVC_HW", "undef-rvk-profile" for other values.
const char* rvk_profile_to_str(int32_t profile);

// The encoder or decoder table for a type and profile, or null.
const rvk_codec_iface_t* rvk_codec_get_cx_iface(int32_t type, int32_t profile);
const rvk_codec_iface_t* rvk_codec_get_dx_iface(int32_t type, int32_t profile);

// Fills `cfg` from the default configuration of the type's encoder; the two
// mode arguments are used for RVK3 only.
vpx_codec_err_t rvk_codec_enc_config_default(int32_t type, int32_t profile, int32_t temporal_layering_mode,
                                             uint32_t spatial_layering_mode, rvk_codec_enc_cfg_t* cfg);

// Opens an encoder; `cfg` must be made for `iface` (its codec type and profile).
vpx_codec_err_t rvk_codec_enc_init(rvk_codec_ctx_t* ctx, const rvk_codec_iface_t* iface,
                                   const rvk_codec_enc_cfg_t* cfg, vpx_codec_flags_t flags);
// Encodes one picture with the real-time deadline; fetch the coded data with
// rvk_codec_get_cx_data until it returns null (RVK2: exactly one packet).
vpx_codec_err_t rvk_codec_encode(rvk_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts,
                                 uint32_t duration, vpx_enc_frame_flags_t flags);
vpx_codec_err_t rvk_codec_dec_init(rvk_codec_ctx_t* ctx, const rvk_codec_iface_t* iface,
                                   const rvk_codec_dec_cfg_t* cfg, vpx_codec_flags_t flags);
// Decodes one compressed unit; fetch pictures with rvk_codec_get_frame until null.
vpx_codec_err_t rvk_codec_decode(rvk_codec_ctx_t* ctx, const uint8_t* data, uint32_t size);
vpx_codec_err_t rvk_codec_destroy(rvk_codec_ctx_t* ctx);

// Generic calls on an open context (libvpx's behaviour and result codes).
vpx_codec_err_t rvk_codec_control(rvk_codec_ctx_t* ctx, int32_t ctrl_id, ...);
// Offers an open encoder a new configuration (8 for a null context or
// configuration, 1 when not open, 4 without the encoder's entry for it).
vpx_codec_err_t rvk_codec_enc_config_set(rvk_codec_ctx_t* ctx, const rvk_codec_enc_cfg_t* cfg);
const rvk_codec_cx_pkt_t* rvk_codec_get_cx_data(rvk_codec_ctx_t* ctx, vpx_codec_iter_t* iter);
vpx_image_t* rvk_codec_get_frame(rvk_codec_ctx_t* ctx, vpx_codec_iter_t* iter);
// Detail text of the last failure, or null.
const char* rvk_codec_error_detail(const rvk_codec_ctx_t* ctx);
const char* rvk_codec_err_to_string(vpx_codec_err_t err);

// Whether an encoder or decoder of that type and profile can run here.
bool rvk_codec_cx_is_supported(int32_t type, int32_t profile);
bool rvk_codec_dx_is_supported(int32_t type, int32_t profile);

// Whether a picture-error report naming these layer ids must be answered with a key frame.
bool rvk_codec_pei_needs_keyframe(int32_t type, int32_t profile, int32_t tid, int32_t sid);

// ---- coded-data list ----------------------------------------------------

#define RVK_CXDATA_LIST_SIZE 10

// A ring of entry pointers; head is the oldest, tail the newest. Starts all
// zero; the list does not own its entries.
typedef struct rvk_cxdata_list {
  void* items[RVK_CXDATA_LIST_SIZE];
  int32_t head;
  int32_t tail;
  int32_t cnt;
} rvk_cxdata_list_t;

// Return the item, or null when the list is full.
void* rvk_cxdata_list_push_back(rvk_cxdata_list_t* list, void* item);
void* rvk_cxdata_list_push_front(rvk_cxdata_list_t* list, void* item);
// Return the oldest / newest entry, or null when the list is empty.
void* rvk_cxdata_list_pop_front(rvk_cxdata_list_t* list);
void* rvk_cxdata_list_pop_back(rvk_cxdata_list_t* list);

/*
 * Turns raw I420 pictures into lists of coded frames on the node's task, with a main encoder and a
 * smaller thumbnail encoder that share one picture id counter. A picture entering
 * _node_rvk_encoder_task_on_media first passes drop rules for frame rate, pacing, sameness and bit
 * budget. The survivors may cause a codec reset, then go through Reconfigure and
 * cir_node_rvk_encoder_encode, which cuts the output into frames and delivers the list.
 * _node_rvk_encoder_task_modify_encoder writes settings into the node and calls no codec itself,
 * so a change takes effect with a later picture. That order matters: a reset leaves work for
 * Reconfigure, and Reconfigure decides which encoders the encode step uses.
 */
#include "media/nodes/cir_rvk_enc_task.h"

#include <cstring>

#include "codecs/rvk3_svc_enc.h"
#include "codecs/rvk_pd.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_resolution.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.RVKCX";
// Once this much time has passed since the last coded picture, the sameness and bit budget rules
// stop dropping screen pictures, so a still screen is coded again now and then.
constexpr int64_t kScreenSkipLimitMs = 3000;
constexpr uint32_t kEncodeFlags = 0xE20000;  // only the last reference is used and updated
// Caps a key picture at a percentage of the average per-picture budget, so 1000 allows ten
// pictures' worth: at 1000 kbps and 20 pictures a second the share is 50 kbit and the cap 500
// kbit.
constexpr int32_t kIntraBrPct = 1000;
// libvpx VP8 encoder control ids: token partitions, maximum intra bitrate percent.
constexpr int32_t kCtrlTokenPartitions = 18;
constexpr int32_t kCtrlMaxIntraBitratePct = 26;
constexpr int32_t kCtrlCqLevel = 25;
// Sent after every coded picture: the picture is done. The front end answers
// an id it does not know with an error, which is ignored.
constexpr int32_t kCtrlPictureDone = 0x80A;

bool IsSvcType(uint32_t t) {
  return t == CIR_VIDEO_CODEC_TYPE_SVC_SW || t == CIR_VIDEO_CODEC_TYPE_SVC_HW || t == CIR_VIDEO_CODEC_TYPE_SVC;
}

// Tests the profile chosen by the last reset, whereas IsSvcType tests the configured codec type.
// Packet handling depends on this one because it follows the encoder that was set up.
bool IsLayeredProfile(int32_t p) { return p == SVC_SW || p == SVC_HW; }

const char* Bool(bool v) { return v ? "true" : "false"; }

// Wraps an I420 payload of width x height (chroma planes of ceil(w/2) x
// ceil(h/2), V right after U).
void WrapI420(vpx_image_t* img, uint8_t* data, int32_t w, int32_t h) {
  // No samples are copied: the planes point into data, which must outlive the image. For 5x3 the
  // luma takes 15 bytes and each chroma plane 3x2, so U starts at 15, V at 21 and the payload ends
  // at 27.
  memset(img, 0, sizeof(*img));
  const auto cw = static_cast<uint32_t>((w + 1) / 2);
  const auto ch = static_cast<uint32_t>((h + 1) / 2);
  img->fmt = VPX_IMG_FMT_I420;
  img->cs = VPX_CS_UNKNOWN;
  img->w = img->d_w = static_cast<unsigned>(w);
  img->h = img->d_h = static_cast<unsigned>(h);
  img->r_w = img->r_h = 0;
  img->bit_depth = 8;
  img->x_chroma_shift = 1;
  img->y_chroma_shift = 1;
  img->bps = 12;
  img->planes[VPX_PLANE_Y] = data;
  img->planes[VPX_PLANE_U] = data + static_cast<size_t>(w) * static_cast<size_t>(h);
  img->planes[VPX_PLANE_V] = img->planes[VPX_PLANE_U] + static_cast<size_t>(cw) * ch;
  // Strides equal the plane widths, so the payload must have no padding at the end of its rows.
  img->stride[VPX_PLANE_Y] = w;
  img->stride[VPX_PLANE_U] = img->stride[VPX_PLANE_V] = static_cast<int>(cw);
}

void AdvancePid(cir_node_rvk_encoder_t* n) {
  const uint16_t old = n->pid;
  n->pid = static_cast<uint16_t>(rvk3_pd_next_pid(n->pid));
  // A next id below the old one means the counter wrapped. The stored key id must drop with it: a
  // key at 30000 would lie above the small ids that follow, and KeyFramePolicy would turn down
  // their PEIs.
  if (n->pid < old) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Rollover pid(node->pid=%u, pid=%u), reset last keyframe pid to 0", old, n->pid);
    n->last_key_pid = 0;
  }
}

// The last frame of a picture's list carries the RTP marker and is flagged
// the last packet of its picture: the RTP packetizer takes a video packet's
// marker bit from that flag, so without it no picture would be marked on
// the wire and a receiver could only close a picture when the next one
// begins without a gap.
void MarkLast(cir_rvk_enc_result_list_t* list) {
  // A picture whose frames were all withdrawn can leave the list empty, and then there is nothing
  // to mark.
  if (list->count == 0) return;
  cir_frame_t* last = list->frames[list->count - 1];
  last->desc.rtp_desc.marker = 1;
  last->desc.u.video.end_of_pic = 1;
}

// Hands the list over for good: the callers neither touch nor release it afterwards. The list may
// be empty, for example when the codec skipped the picture and no thumbnail was made.
void Deliver(cir_node_rvk_encoder_t* n, cir_rvk_enc_result_list_t* list, int64_t deliver_ns) {
  list->time_ns = deliver_ns;
  cir_node_rvk_fire_newframe_arrived(n, list);
}

void ReadBack(cir_node_rvk_encoder_t* n) {
  int v1 = 0;
  int v2 = 0;
  if (rvk_codec_control(&n->ctx, RVKE_GET_REQUIRED_BITRATE, &v1) == VPX_CODEC_OK) n->readback_kbps[0] = v1;
  if (rvk_codec_control(&n->ctx, RVKE_GET_ENCODING_BITRATE, &v2) == VPX_CODEC_OK) n->readback_kbps[1] = v2;
  // The thumbnail comes from its own encoder context, so a fixed allowance for it is added to both
  // figures.
  if (n->has_thumb_layer || n->thumb_on) {
    n->readback_kbps[0] += CIR_RVK_ENC_THUMB_EXTRA_KBPS;
    n->readback_kbps[1] += CIR_RVK_ENC_THUMB_EXTRA_KBPS;
  }
}

// Reconfiguration before an encode: layers, thumbnail bitrate, per-layer
// bitrates, target bitrate, thumbnail on or off.
void Reconfigure(cir_node_rvk_encoder_t* n, int32_t w, int32_t h) {
  const bool svc = IsSvcType(n->codec_type);
  // Set when the layers or a layer's rate changed. It forces the total to be sent again even if
  // the target itself is the same.
  bool br_update = false;
  if (n->reconstruct_layers) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Reconstruct layer: [layer_cnt:%d]", n->layer_cnt);
    int classes[CIR_RVK_ENC_MAX_LAYERS] = {};
    int profiles[CIR_RVK_ENC_MAX_LAYERS] = {};
    // Both values are counted afresh from the layer list. Thumbnail entries are left out of
    // enabled_layers, which lets the test further down tell whether there are main layers that
    // could be active.
    n->has_thumb_layer = false;
    n->enabled_layers = 0;
    for (int32_t i = 0; i < n->layer_cnt; ++i) {
      const cir_rvk_enc_layer_entry_t& e = n->layers[i];
      if (e.res_class == CIR_RESOLUTION_TYPE_THUMBNAIL)
        n->has_thumb_layer = true;
      else
        ++n->enabled_layers;
      classes[i] = e.res_class;
      profiles[i] = static_cast<int>(cir_video_codec_type_to_layer_codec(static_cast<uint32_t>(e.codec_type)));
      OSM_LOG(OSM_LOG_INFO, kTag, "Layer-%d [resolution:%s] [codec:%s]", i,
              cir_video_resolution_type_to_str(static_cast<uint32_t>(e.res_class)),
              cir_video_codec_type_to_str(static_cast<uint32_t>(e.codec_type)));
    }
    rvk_codec_control(&n->ctx, RVKE_RECONSTRUCT_LAYERS, static_cast<int>(n->layer_cnt), classes, profiles);
    n->reconstruct_layers = false;
    ReadBack(n);
    br_update = true;
  }
  // The rate last sent is remembered, so the control goes out once per change and not once per
  // picture.
  if (n->thumb_on && n->thumb_initialized && n->thumb_kbps != n->thumb_kbps_applied) {
    rvk_codec_control(&n->thumb_ctx, RVKE_SET_TARGET_BITRATE, static_cast<unsigned>(n->thumb_kbps));
    n->thumb_kbps_applied = n->thumb_kbps;
  }
  if (svc) {
    // Starts at 1 because slot 0 holds the thumbnail's rate, which the modify task moves into
    // thumb_kbps.
    for (int32_t i = 1; i < CIR_RVK_ENC_MAX_LAYERS; ++i) {
      if (n->res_target_kbps[i] <= 0) continue;
      int cur = 0;
      rvk_codec_control(&n->ctx, RVKE_GET_LAYER_TARGET_BITRATE, static_cast<int>(i), &cur);
      if (cur == n->res_target_kbps[i]) continue;
      rvk_codec_control(&n->ctx, RVKE_SET_LAYER_TARGET_BITRATE, static_cast<int>(i),
                        static_cast<uint32_t>(n->res_target_kbps[i]));
      // The encoder may settle on another rate than the one asked for, so the accepted value
      // replaces the request. If 500 was asked and 480 accepted, 480 is stored and the next
      // picture finds both equal; with 500 kept, the control would be sent again for each picture.
      int accepted = 0;
      if (rvk_codec_control(&n->ctx, RVKE_GET_LAYER_TARGET_BITRATE, static_cast<int>(i), &accepted) == VPX_CODEC_OK)
        n->res_target_kbps[i] = accepted;
      br_update = true;
    }
  }
  // Nothing below runs while the target and layers stay as they are, including the thumbnail
  // switching and the layer rate read-back. A fresh SVC encoder does get past this point because
  // reset raises reconstruct_layers; the other types were given their target in reset.
  if (!br_update && static_cast<uint32_t>(n->target_kbps) == n->cfg.rc_target_bitrate) return;
  n->cfg.rc_target_bitrate = static_cast<unsigned>(n->target_kbps);
  if (!svc) {
    rvk_codec_control(&n->ctx, RVKE_SET_TARGET_BITRATE, static_cast<unsigned>(n->target_kbps));
    n->active_layers = 1;
    return;
  }
  int32_t total = n->target_kbps;
  // The thumbnail's share comes off the total that the main layers divide: 600 with a thumbnail of
  // 150 leaves 450. A target of 100 gives 0, since a negative value would become huge in the
  // unsigned argument below.
  if (n->has_thumb_layer) total = total > n->thumb_kbps ? total - n->thumb_kbps : 0;
  int active = 0;
  rvk_codec_control(&n->ctx, RVKE_SET_SVC_TARGET_BITRATE, static_cast<uint32_t>(total), &active);
  n->active_layers = active;
  // The codec reports how many layers the total can feed. If that is none although main layers
  // exist, the thumbnail has to carry the stream alone, and encode then leaves the main encoder
  // out.
  const bool need_thumb = active == 0 && n->enabled_layers > 0;
  if (!n->thumb_on && (n->has_thumb_layer || need_thumb)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Enable thumbnail. [has_thumb:%d] [need_thumbnail:%d]", n->has_thumb_layer, need_thumb);
    if (cir_node_rvk_thumb_encoder_reset(n, w, h))
      n->thumb_on = true;
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to reset thumbnail encoder.");
  } else if (n->thumb_on && !n->has_thumb_layer && !need_thumb) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Disable thumbnail. [has_thumb:%d] [need_thumbnail:%d]", n->has_thumb_layer, need_thumb);
    if (n->thumb_initialized) rvk_codec_destroy(&n->thumb_ctx);
    n->thumb_initialized = false;
    n->thumb_on = false;
  }
  // These rates are cumulative, each including the layers below it; encode takes differences to
  // get a single layer's own rate.
  rvk_codec_control(&n->ctx, RVKE_GET_LAYER_TARGET_BITRATES, n->layer_br_kbps,
                    static_cast<uint32_t>(CIR_RVK_ENC_MAX_LAYERS));
  ReadBack(n);
}

// The picture id a PEI names as the last one decoded; a decoder that has
// decoded nothing yet names 0xFFFF, which counts as -1: otherwise every such
// PEI would lie after any key picture, and while the first key pictures are
// lost on a narrow link each PEI would force one more, each too large for
// the link.
int32_t PeiDecodedPid(const cir_veo_ext_t* veo) {
  return veo->pei_pid == 0xFFFF ? -1 : static_cast<int32_t>(veo->pei_pid);
}

// Decides whether a key picture is requested, testing in turn an explicit request, a decoder's
// loss report, the periodic interval and the screen content rules. The first match wins. It
// changes no state; encode records the key once it is coded.
bool KeyFramePolicy(cir_node_rvk_encoder_t* n, const cir_veo_ext_t* veo, int64_t t_ns) {
  if (veo->flags & CIR_VEO_FLAG_FORCE_KEY) return true;
  // A loss report earns a key only if the last key is not newer than the damage. With 100 decoded
  // last and 5 errors the damage reaches 105: a key at 103 lies inside it and a new one is forced,
  // while a key at 110 already comes after it and the report is ignored. A negative last_key_pid
  // means no key since the reset, so the report is granted.
  if ((veo->flags & CIR_VEO_FLAG_PEI) &&
      rvk_codec_pei_needs_keyframe(n->rvk_type, n->rvk_profile, veo->tid, veo->sid) &&
      (n->last_key_pid < 0 ||
       n->last_key_pid <= PeiDecodedPid(veo) + static_cast<int32_t>(veo->pei_err_cnt) + n->pei_wrap)) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "FORCED KEY-FRAME, decoder-status(tlid:%d, last decoded pid:%d, error_cnt=%d), encoder-status(last encoded "
            "pid:%d)",
            veo->tid, veo->pei_pid, veo->pei_err_cnt, n->last_key_pid);
    return true;
  }
  // No interval is measured until a first key time exists, and an interval of zero or less
  // switches periodic keys off.
  if (n->key_intv_ms > 0 && n->last_key_ns && (t_ns - n->last_key_ns) / OSM_NS_PER_MS >= n->key_intv_ms) {
    OSM_LOG(OSM_LOG_INFO, kTag, "FORCED KEYFRAME last_key_time[%lld], curr_time[%lld], elapsed[%lldms]",
            static_cast<long long>(n->last_key_ns), static_cast<long long>(t_ns),
            static_cast<long long>((t_ns - n->last_key_ns) / OSM_NS_PER_MS));
    return true;
  }
  // With packet pacing on, each screen picture is requested as a key. Without it, screen content
  // follows its own interval.
  if (n->is_screen &&
      (n->screen_pacing || (n->last_key_ns && (t_ns - n->last_key_ns) / OSM_NS_PER_MS >= n->screen_key_intv_ms)))
    return true;
  return false;
}

void FeedProbe(cir_node_rvk_encoder_t* n, cir_frame_t* src, int32_t w, int32_t h) {
  if (!n->probe) return;
  const uint32_t size = static_cast<uint32_t>(w * h * 3 / 2);
  cir_frame_t* f = cir_frame_create(n->mod.zone, CIR_MEDIA_TYPE_VIDEO, size, "frame");
  if (!f) return;
  vpx_image_t img;
  WrapI420(&img, cir_frame_get_payload(f), w, h);
  // The payload length and timestamp are set only after the codec has filled the buffer. If it
  // could not, the frame is released unsent and the encode goes on, so the probe never decides the
  // outcome of a picture.
  if (rvk_codec_control(&n->ctx, RVK_GET_LAYER_FRAME, &img, 0) == VPX_CODEC_OK) {
    cir_frame_set_payload_len(f, size);
    cir_frame_update_timestamp(f, src);
    cir_mediaprobe_notify_targets(n->probe, f);
  }
  cir_frame_release(f, nullptr, "frame");
}

// Scales the picture down, codes it and appends the fragments to list under the current pid, which
// the caller advances. True means no step failed, not that a frame was added, since skipped
// packets are passed over. False covers a missing encoder, no memory, no output, a codec error and
// a failed fragment. beside_main says whether the main encoder also coded this picture.
bool cir_node_rvk_encoder_thumb_encode(cir_node_rvk_encoder_t* n, cir_frame_t* frame, const vpx_image_t* img,
                                       bool key, bool beside_main, int64_t t_ns, cir_rvk_enc_result_list_t* list) {
  if (!n->thumb_initialized) return false;
  const auto tw = static_cast<int32_t>(n->thumb_cfg.g_w);
  const auto th = static_cast<int32_t>(n->thumb_cfg.g_h);
  // The thumbnail takes the picture scaled down by whole steps (nearest sample).
  const size_t ysz = static_cast<size_t>(tw) * static_cast<size_t>(th);
  const size_t csz = static_cast<size_t>((tw + 1) / 2) * static_cast<size_t>((th + 1) / 2);
  // This scratch picture is released at the single exit at the end, so code added in between must
  // not return early.
  uint8_t* buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, ysz + 2 * csz));
  if (!buf) return false;
  vpx_image_t timg;
  WrapI420(&timg, buf, tw, th);
  // Chroma planes use sizes rounded up on both sides, which keeps the last column and row of odd
  // sizes.
  for (int p = 0; p < 3; ++p) {
    const int32_t pw = p ? (tw + 1) / 2 : tw;
    const int32_t ph = p ? (th + 1) / 2 : th;
    const int32_t sw = p ? static_cast<int32_t>((img->d_w + 1) / 2) : static_cast<int32_t>(img->d_w);
    const int32_t sh = p ? static_cast<int32_t>((img->d_h + 1) / 2) : static_cast<int32_t>(img->d_h);
    for (int32_t y = 0; y < ph; ++y) {
      // Maps the row by proportion: from 720 rows to 180, row 3 reads source row 12. As y stays
      // below ph the result stays below sh, so no bounds check is needed, and the 64-bit product
      // cannot overflow.
      const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * sh / ph);
      for (int32_t x = 0; x < pw; ++x) {
        const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * sw / pw);
        timg.planes[p][y * timg.stride[p] + x] = img->planes[p][sy * img->stride[p] + sx];
      }
    }
  }
  // Milliseconds since the last thumbnail, or 100 for the first one. The call below raises
  // anything under 1 to 1.
  const int64_t dur = n->last_thumb_ns ? (t_ns - n->last_thumb_ns) / OSM_NS_PER_MS : 100;
  const vpx_codec_err_t r =
      rvk_codec_encode(&n->thumb_ctx, &timg, t_ns / OSM_NS_PER_MS, static_cast<uint32_t>(dur > 0 ? dur : 1),
                       key ? 1 : 0);
  bool ok = r == VPX_CODEC_OK;
  // No output is not an error, so it is not logged, yet ok stays false and the caller does not
  // count a thumbnail.
  if (r != VPX_CODEC_OK && r != RVK_CODEC_NO_OUTPUT) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to encode thumbnail [%s]", rvk_codec_err_to_string(r));
    // Beside a main picture the loss of a thumbnail does not make the picture count as failed; on
    // its own the thumbnail is the picture.
    if (!beside_main) {
      cir_rvk_enc_stat_set_error(&n->stat, "thumb_encode", r);
      cir_rvk_enc_stat_count_failed(&n->stat);
    }
  }
  vpx_codec_iter_t iter = nullptr;
  const rvk_codec_cx_pkt_t* pkt;
  while (ok && (pkt = rvk_codec_get_cx_data(&n->thumb_ctx, &iter)) != nullptr) {
    const uint8_t* data;
    uint64_t size;
    uint32_t flags;
    if (pkt->kind == VPX_CODEC_PSNR_PKT) continue;
    if (pkt->kind == VPX_CODEC_CUSTOM_PKT) {
      // A skipped picture has no data to send, and the thumbnail clock stays where it was.
      if (pkt->data.rvk.flags & RVK_FRAME_SKIP) continue;
      data = static_cast<const uint8_t*>(pkt->data.rvk.buf);
      size = pkt->data.rvk.sz;
      flags = pkt->data.rvk.flags;
    } else {
      data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      size = pkt->data.frame.sz;
      flags = pkt->data.frame.flags;
      // A plain packet's non-key picture is given last-reference flags, the same ones the main
      // path in encode gives.
      if (!(flags & RVK_FRAME_KEY)) flags |= RVK_FRAME_REF_LAST | RVK_FRAME_UPD_LAST;
    }
    const bool k = flags & RVK_FRAME_KEY;
    n->last_thumb_ns = t_ns;
    if (k) n->last_thumb_key_ns = t_ns;
    // A failed fragment clears ok, which also ends the loop, so later packets of this call are not
    // read.
    ok = cir_node_rvk_encoder_thumb_fragment(n, data, static_cast<uint32_t>(size), flags, k, beside_main, frame,
                                             n->pid, list);
  }
  osm_mem_release(buf);
  return ok;
}

}  // namespace

// Checks that a payload can hold the planes WrapI420 will point at: 1280x720 needs 921600 plus
// twice 230400, in all 1382400 bytes. Longer payloads pass. The sums are 64-bit, so large sizes do
// not wrap to a small need.
bool cir_rvk_i420_size_ok(uint32_t payload_len, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) +
                        2ull * static_cast<uint64_t>((width + 1) / 2) * static_cast<uint64_t>((height + 1) / 2);
  return payload_len >= need;
}

// Byte-for-byte comparison, with the cheap size and length tests first. A null frame counts as
// different, so a picture with nothing to compare against is not dropped.
bool cir_rvk_frame_same_picture(cir_frame_t* a, cir_frame_t* b) {
  if (!a || !b) return false;
  if (a->desc.u.video.width != b->desc.u.video.width || a->desc.u.video.height != b->desc.u.video.height) return false;
  const uint32_t la = cir_frame_get_payload_len(a);
  if (la != cir_frame_get_payload_len(b)) return false;
  return memcmp(cir_frame_get_payload(a), cir_frame_get_payload(b), la) == 0;
}

// Flags and pointer are cleared after each release, so calling this twice frees nothing twice. The
// kept frame is given back with the same owner and tag it was retained with.
void cir_node_rvk_encoder_teardown(cir_node_rvk_encoder_t* n) {
  if (n->initialized) rvk_codec_destroy(&n->ctx);
  n->initialized = false;
  if (n->thumb_initialized) rvk_codec_destroy(&n->thumb_ctx);
  n->thumb_initialized = false;
  if (n->kept) cir_frame_release(n->kept, n, "kept");
  n->kept = nullptr;
}

void _node_rvk_encoder_task_teardown(cir_task_ctx_t* ctx) {
  cir_node_rvk_encoder_teardown(static_cast<cir_node_rvk_encoder_t*>(ctx->obj));
}

bool cir_node_rvk_thumb_encoder_reset(cir_node_rvk_encoder_t* n, int32_t w, int32_t h) {
  // The old context goes first. If a later step fails, thumb_initialized stays false and thumbnail
  // encoding returns at once instead of using a half-built context.
  if (n->thumb_initialized) rvk_codec_destroy(&n->thumb_ctx);
  n->thumb_initialized = false;
  const rvk_codec_iface_t* iface = rvk_codec_get_cx_iface(RVK3, VP8);
  if (!iface) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get thumbnail codec interface. codec type: %d, profile: %d", RVK3, VP8);
    return false;
  }
  // The resolution class is used as a number of halvings: a class of 2 turns 1280x720 into
  // 320x180. A negative class means no scaling, and the floor of 2 keeps tiny pictures from
  // shrinking to nothing.
  int32_t cls = cir_get_resolution_class_from_wxh(w, h);
  if (cls < 0) cls = 0;
  int32_t tw = w >> cls;
  int32_t th = h >> cls;
  if (tw < 2) tw = 2;
  if (th < 2) th = 2;
  rvk_codec_enc_cfg_t* c = &n->thumb_cfg;
  if (rvk_codec_enc_config_default(RVK3, VP8, 0, 0, c) != VPX_CODEC_OK) return false;
  c->g_w = static_cast<unsigned>(tw);
  c->g_h = static_cast<unsigned>(th);
  c->g_threads = 0;
  // One tick is a millisecond, which is why times in nanoseconds are divided before they reach the
  // encoder.
  c->g_timebase = {1, 1000};
  c->g_pass = VPX_RC_ONE_PASS;
  c->rc_dropframe_thresh = 0;
  c->rc_end_usage = VPX_VBR;
  c->rc_target_bitrate = static_cast<unsigned>(n->thumb_kbps);
  c->rc_min_quantizer = 10;
  c->rc_max_quantizer = 20;
  c->rc_undershoot_pct = 95;
  c->rc_buf_sz = 2000;
  c->rc_buf_initial_sz = 800;
  c->rc_buf_optimal_sz = 1000;
  // The codec places no key pictures by interval; they are asked for with the force flag on an
  // encode call.
  c->kf_mode = VPX_KF_DISABLED;
  c->kf_max_dist = 0;
  c->frame_skip_enable = 1;
  c->gf_noboost_onepass_cbr = n->key_intv_ms > 0 ? 1 : 0;
  c->fixed_q = -1;
  c->layer_header = 1;
  if (rvk_codec_enc_init(&n->thumb_ctx, iface, c, 0) != VPX_CODEC_OK) return false;
  n->thumb_initialized = true;
  // The new encoder already has this rate from its configuration, so Reconfigure need not send it
  // again.
  n->thumb_kbps_applied = n->thumb_kbps;
  // Zero makes a thumbnail due with the next picture, whatever the frame rate limit.
  n->last_thumb_ns = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "initialized thumbnail encoder bitrate = %d[%dx%d]", n->thumb_kbps, tw, th);
  return true;
}

// Builds the main encoder for one size and content kind from the node's settings. Any failure of
// it returns false with initialized still unset, so the next picture to get that far tries again.
// The picture id is left alone, so ids run on across a reset.
bool cir_node_rvk_encoder_reset(cir_node_rvk_encoder_t* n, int32_t w, int32_t h, int64_t, bool is_screen) {
  if (n->initialized) rvk_codec_destroy(&n->ctx);
  n->initialized = false;
  // The new encoder's clock starts at zero. If pictures were coded before, encode counts on from
  // here by their spans.
  n->pts_ms = 0;
  vpx_codec_flags_t init_flags = 0;
  bool thumb_reset = false;
  switch (n->codec_type) {
    case CIR_VIDEO_CODEC_TYPE_VP8:
    case CIR_VIDEO_CODEC_TYPE_RVK1:
      n->rvk_type = RVK1;
      n->rvk_profile = VP8;
      n->svc_structure = 0;
      break;
    case CIR_VIDEO_CODEC_TYPE_AVC:
      n->rvk_type = RVK3;
      n->rvk_profile = AVC;
      n->svc_structure = 0;
      break;
    case CIR_VIDEO_CODEC_TYPE_SVC_SW:
      n->rvk_type = RVK3;
      n->rvk_profile = SVC_SW;
      // The structure also records whether simulcast was on: 4 and 5 stand for on, 2 and 3 for
      // off. The media task compares that with the current setting to see if a reset is due.
      n->svc_structure = n->simulcast ? 4 : 2;
      thumb_reset = true;
      break;
    case CIR_VIDEO_CODEC_TYPE_SVC_HW:
      n->rvk_type = RVK3;
      n->rvk_profile = SVC_HW;
      n->svc_structure = n->simulcast ? 5 : 3;
      thumb_reset = true;
      break;
    case CIR_VIDEO_CODEC_TYPE_SVC:
      n->rvk_type = RVK3;
      n->rvk_profile = (n->profile_word & 0x100) ? SVC_HW : SVC_SW;
      n->svc_structure = n->simulcast ? 4 : 2;
      thumb_reset = true;
      break;
    case CIR_VIDEO_CODEC_TYPE_RVK3:
      n->rvk_type = RVK3;
      n->rvk_profile = VP8;
      n->svc_structure = 0;
      // Makes the codec emit the quality packets that encode logs and passes over.
      if (n->qa_tools) init_flags = RVK_CODEC_USE_PSNR;
      break;
    default:
      OSM_LOG_ASSERT("Invalid codec type [%d]", static_cast<int>(n->codec_type));
      return false;
  }
  // A missing thumbnail encoder is only logged; the main encoder is still built.
  if (thumb_reset && !cir_node_rvk_thumb_encoder_reset(n, w, h)) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to reset thumbnail codec.");
  const auto version = static_cast<int32_t>(cir_video_codec_type_to_rvk_version(n->codec_type));
  const rvk_codec_iface_t* iface = rvk_codec_get_cx_iface(version, n->rvk_profile);
  if (!iface) {
    OSM_LOG_ASSERT("Invalid codec type [%d]", static_cast<int>(n->codec_type));
    return false;
  }
  // Only the local copy changes, so the node keeps the mode it was given.
  int32_t tl = n->tl_mode;
  if (tl == 1) {
    OSM_LOG(OSM_LOG_INFO, kTag, "In this version auto mode is same to NOLAYERING");
    tl = 0;
  }
  rvk_codec_enc_cfg_t* c = &n->cfg;
  // The defaults depend on version, profile, layering mode and structure, so these must be settled
  // first. The call also fills the whole configuration, so the overrides have to come after it.
  if (rvk_codec_enc_config_default(version, n->rvk_profile, tl, n->svc_structure, c) != VPX_CODEC_OK) {
    OSM_LOG_ASSERT("Invalid codec type [%d]", static_cast<int>(n->codec_type));
    return false;
  }
  if (n->codec_type == CIR_VIDEO_CODEC_TYPE_AVC || n->codec_type == CIR_VIDEO_CODEC_TYPE_SVC_HW) c->g_profile = 2;
  c->g_w = static_cast<unsigned>(w);
  c->g_h = static_cast<unsigned>(h);
  c->g_threads = 0;
  c->g_timebase = {1, 1000};
  c->g_pass = VPX_RC_ONE_PASS;
  c->rc_dropframe_thresh = 0;
  c->rc_target_bitrate = static_cast<unsigned>(n->target_kbps);
  c->rc_min_quantizer = 10;
  c->rc_undershoot_pct = 95;
  c->rc_buf_sz = 2000;
  c->rc_buf_initial_sz = 800;
  c->rc_buf_optimal_sz = 1000;
  c->kf_mode = VPX_KF_DISABLED;
  c->kf_max_dist = 0;
  // 1920x1080 has 2073600 samples and counts as large; 1280x720 has 921600 and does not.
  const bool large = static_cast<int64_t>(w) * h > 1500000;
  int32_t word3;
  // Camera content runs at a variable bitrate with no fixed quantizer. Screen content runs at
  // constant quality, with a coarser level for large pictures to hold their size down; SVC types
  // keep the default upper quantizer.
  if (!is_screen) {
    c->rc_end_usage = VPX_VBR;
    c->rc_max_quantizer = 63;
    word3 = -1;
  } else {
    c->rc_end_usage = VPX_Q;
    if (IsSvcType(n->codec_type)) {
      word3 = large ? 12 : 10;
    } else {
      c->rc_max_quantizer = 45;
      word3 = large ? 35 : 20;
    }
  }
  c->frame_skip_enable = 1;
  c->gf_noboost_onepass_cbr = n->key_intv_ms > 0 ? 1 : 0;
  c->fixed_q = word3;
  // Off for AVC, on for camera content, and for screen content on only with packet pacing. Since
  // this is fixed at initialization, a change of pacing reaches it at the next reset.
  c->layer_header = n->codec_type == CIR_VIDEO_CODEC_TYPE_AVC ? 0 : (is_screen ? (n->screen_pacing ? 1 : 0) : 1);
  const vpx_codec_err_t r = rvk_codec_enc_init(&n->ctx, iface, c, init_flags);
  if (r != VPX_CODEC_OK) {
    const char* detail = rvk_codec_error_detail(&n->ctx);
    OSM_LOG_ASSERT("Failed to initialize encoder (%s-%s)", rvk_codec_err_to_string(r), detail ? detail : "");
    return false;
  }
  rvk_codec_control(&n->ctx, kCtrlTokenPartitions, 0);
  rvk_codec_control(&n->ctx, kCtrlMaxIntraBitratePct, static_cast<unsigned>(kIntraBrPct));
  rvk_codec_control(&n->ctx, RVKE_SET_QTOOLS, static_cast<int>(n->qa_tools));
  // Constant quality (screen content) codes at the level the fixed quantizer
  // names; the encoder refuses a level outside its quantizer range.
  if (is_screen && word3 >= 0) rvk_codec_control(&n->ctx, kCtrlCqLevel, static_cast<unsigned>(word3));
  if (IsSvcType(n->codec_type)) {
    // A new SVC encoder does not know its layers yet. This flag makes Reconfigure, which the media
    // task calls right after a reset, send them along with the target bitrate.
    n->reconstruct_layers = true;
    if (n->rvk_profile == SVC_SW || n->rvk_profile == SVC_HW) {
      n->layer_cnt = 3;
      n->layers[0] = {CIR_RESOLUTION_TYPE_QVGA, CIR_VIDEO_CODEC_TYPE_VP8};
      n->layers[1] = {CIR_RESOLUTION_TYPE_VGA, CIR_VIDEO_CODEC_TYPE_VP8};
      n->layers[2] = {CIR_RESOLUTION_TYPE_HD,
                      static_cast<int32_t>(n->rvk_profile == SVC_SW ? CIR_VIDEO_CODEC_TYPE_VP8 : CIR_VIDEO_CODEC_TYPE_AVC)};
    }
  } else {
    rvk_codec_control(&n->ctx, RVKE_SET_TARGET_BITRATE, static_cast<unsigned>(n->target_kbps));
    // A single-stream encoder counts as one active layer, so encode does not take it for starved
    // and fall back to the thumbnail.
    n->active_layers = 1;
  }
  n->encode_flags = kEncodeFlags;
  n->initialized = true;
  // The key and loss history belongs to the old encoder. With no key id, a PEI that calls for a
  // key is granted, and -1 can match no real picture id in the wrap check.
  n->last_key_pid = -1;
  n->pei_wrap = 0;
  n->last_pei_pid = -1;
  n->last_pei_err = 0;
  // Cleared only on success, so a failed reset stays pending.
  n->reset_needed = false;
  OSM_LOG(OSM_LOG_INFO, kTag, "initialized encoder codec_type=%s bitrate=%d[%dx%d], intra_br_pct=%d, tlmode=%d, scene_type=%d",
          cir_video_codec_type_to_str(n->codec_type), n->target_kbps, w, h, kIntraBrPct, tl, is_screen ? 1 : 0);
  return true;
}

// Codes one picture and delivers its frames. Returns 0 when done, which includes a picture the
// codec skipped, and CIR_ERROR when a fragment failed but the list still went out. From -1 to -5
// nothing is delivered: not initialized, no output, codec error, no list, bad layer count.
int32_t cir_node_rvk_encoder_encode(cir_node_rvk_encoder_t* n, cir_frame_t* frame, const cir_veo_ext_t* veo,
                                    int64_t deliver_ns) {
  if (!n->initialized) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to start encoding process becuase the status is invalid");
    return -1;
  }
  const int32_t w = frame->desc.u.video.width;
  const int32_t h = frame->desc.u.video.height;
  const int64_t t = frame->desc.media_time;
  const bool key_req = KeyFramePolicy(n, veo, t);
  // Bit 0 is libvpx's flag to force a key picture.
  const uint32_t flags = n->encode_flags | (key_req ? 1u : 0u);
  vpx_image_t img;
  WrapI420(&img, cir_frame_get_payload(frame), w, h);
  int64_t dur;
  // A picture spans the time since the last coded one and starts where that
  // one ended: the codec's clock moves on once per coded picture, by its
  // span, and each picture's end is its own time. A picture the codec skips
  // leaves the clock where it was; the next one spans the skipped time too.
  // (Moved on at every call, the clock ran fast whenever the codec skipped:
  // each call added the span of the last coded picture, two or three
  // intervals, and the codec, seeing fewer pictures a second than it coded,
  // gave each a multiple of its share of the target.)
  if (const int64_t last = n->last_encd_ns.load(std::memory_order_relaxed)) {
    dur = (t - last) / OSM_NS_PER_MS;
  } else {
    // The first picture is taken to last 50 ms and to end at its own time: at 1000 ms it starts at
    // 950, so the next one, at 1033, starts at 1000 and spans 33.
    dur = 50;
    n->pts_ms = t / OSM_NS_PER_MS - 50;
  }
  // Equal or backward timestamps would give a span of zero or less, so at least one tick is
  // passed.
  if (dur <= 0) dur = 1;
  const int64_t pts = n->pts_ms;
  // The main encoder is left out when the picture is too small for the first main class or when
  // the bitrate feeds no main layer. This needs the thumbnail on, otherwise nothing would be
  // coded.
  bool thumb_only = n->thumb_on && (cir_get_resolution_class_from_wxh(w, h) < 1 || n->active_layers < 1);
  if (!thumb_only) {
    const vpx_codec_err_t r = rvk_codec_encode(&n->ctx, &img, pts, static_cast<uint32_t>(dur), flags);
    // Without a thumbnail the picture ends here. A requested key still sets the key time, or the
    // interval rules would ask again with each picture until it comes out. With a thumbnail on,
    // the picture goes out as a thumbnail alone.
    if (r == RVK_CODEC_NO_OUTPUT) {
      if (!n->thumb_on) {
        OSM_LOG(OSM_LOG_DUMP, kTag, "RVK encoder returns NO-OUTPUT.");
        if (key_req) {
          n->last_key_ns = t;
          OSM_LOG(OSM_LOG_INFO, kTag, "KEYFRAME will be encoded picture_time=%lld", static_cast<long long>(t));
        }
        return -2;
      }
      thumb_only = true;
    } else if (r != VPX_CODEC_OK) {
      char place[32] = {};
      int64_t code = r;
      // Prefers the place and code the encoder reports. If it gives none, its detail text or the
      // error's name is used, cut to fit the buffer.
      if (rvk_codec_control(&n->ctx, RVK_GET_LAST_ERROR, place, sizeof(place), &code) != VPX_CODEC_OK) {
        const char* d = rvk_codec_error_detail(&n->ctx);
        snprintf(place, sizeof(place), "%s", d ? d : rvk_codec_err_to_string(r));
        code = r;
      }
      cir_rvk_enc_stat_set_error(&n->stat, place, code);
      cir_rvk_enc_stat_count_failed(&n->stat);
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to encode frame [%s]", rvk_codec_err_to_string(r));
      return -3;
    } else {
      FeedProbe(n, frame, w, h);
    }
  }
  cir_rvk_enc_result_list_t* list = cir_rvk_enc_result_list_create();
  if (!list) return -4;
  // Thumbnail.
  if (n->thumb_on) {
    // At least 1, because the next line divides by it. At 10 a second a thumbnail is due when 100
    // ms have passed.
    const int32_t tfps = n->thumb_fps > 0 ? n->thumb_fps : 1;
    if (!n->last_thumb_ns || (t - n->last_thumb_ns) / OSM_NS_PER_MS >= 1000 / tfps) {
      // A key is asked for once the last one is 500 ms old, or when a loss report names the
      // thumbnail's own layer. Before the first thumbnail key the time rule asks for nothing.
      const bool tkey = (n->last_thumb_key_ns && (t - n->last_thumb_key_ns) / OSM_NS_PER_MS > 499) ||
                        ((veo->flags & CIR_VEO_FLAG_PEI) && veo->tid == 0 && veo->sid == CIR_RVK_THUMB_SID);
      if (cir_node_rvk_encoder_thumb_encode(n, frame, &img, tkey, !thumb_only, t, list)) {
        n->last_thumb_ns = t;
        // Beside a main picture both share one id, which moves on when the main packet is handled.
        // Advancing here too would split them.
        if (thumb_only) AdvancePid(n);
      }
    } else if (thumb_only) {
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Drop frame because of thumbnail video fps(%u) and input frame resolution, frame timestamp = %lld",
              static_cast<unsigned>(n->thumb_fps), static_cast<long long>(t));
      cir_rvk_enc_stat_count_dropped(&n->stat);
      // The id moves on although this picture yields no frame, and the list goes out empty.
      AdvancePid(n);
    }
  }
  int32_t result = 0;
  if (!thumb_only) {
    vpx_codec_iter_t iter = nullptr;
    const rvk_codec_cx_pkt_t* pkt;
    while ((pkt = rvk_codec_get_cx_data(&n->ctx, &iter)) != nullptr) {
      if (pkt->kind == VPX_CODEC_PSNR_PKT) {
        const rvk_codec_psnr_pkt_t& q = pkt->data.psnr;
        if (q.valid & RVK_QUALITY_PSNR)
          OSM_LOG(OSM_LOG_DBG, kTag, "PSNR(Total/Y/U/V): %2.3f  %2.3f  %2.3f  %2.3f", q.psnr[0], q.psnr[1], q.psnr[2],
                  q.psnr[3]);
        continue;
      }
      const uint8_t* data;
      uint64_t size;
      uint32_t pflags;
      uint32_t lcnt = 1;
      rvk_codec_frame_layer_t layers[3] = {};
      if (pkt->kind == VPX_CODEC_CUSTOM_PKT) {
        const rvk_codec_frame_pkt_t& f = pkt->data.rvk;
        if (f.flags & RVK_FRAME_SKIP) {
          cir_rvk_enc_stat_count_skipped(&n->stat);
          // Nothing of the main picture goes out. If a thumbnail already used this id, the id is
          // spent and the thumbnail closes the picture; otherwise the id stays for the next
          // picture and leaves no gap.
          if (list->count > 0) {
            AdvancePid(n);
            MarkLast(list);
          }
          Deliver(n, list, deliver_ns);
          return result;
        }
        // The arrays below have three entries and are indexed up to this count. The list has not
        // been delivered yet, so it is released here.
        if (f.layer_cnt < 1 || f.layer_cnt > 3) {
          OSM_LOG_ASSERT("Invalid layer count. layer_cnt [%u] MAX [%d]", f.layer_cnt, 3);
          cir_rvk_enc_result_list_release(list);
          return -5;
        }
        data = static_cast<const uint8_t*>(f.buf);
        size = f.sz;
        pflags = f.flags;
        lcnt = f.layer_cnt;
        memcpy(layers, f.layers, sizeof(layers));
      } else {
        data = static_cast<const uint8_t*>(pkt->data.frame.buf);
        size = pkt->data.frame.sz;
        pflags = pkt->data.frame.flags & RVK_FRAME_KEY;
        // A plain picture names no references; the encode flags make it use
        // and update the last one only.
        if (!(pflags & RVK_FRAME_KEY)) pflags |= RVK_FRAME_REF_LAST | RVK_FRAME_UPD_LAST;
        // Presents a plain packet as one independent layer, so the code below handles both kinds
        // alike.
        layers[0].size = size;
        layers[0].independent = 1;
        layers[0].encoded = 1;
        layers[0].profile = VP8;
      }
      if (!data || !size) continue;
      const bool key = pflags & RVK_FRAME_KEY;
      // Set by the first coded picture and kept across resets. The base is the low 16 bits of its
      // media time: 70000 gives 4464.
      if (!n->first_pic_ns) {
        n->first_pic_ns = t;
        n->rtp_ts_base = static_cast<uint16_t>(t & 0xFFFF);
      }
      // Read before the store below, because the rate window needs the time of the previous coded
      // picture.
      const int64_t prev_encd = n->last_encd_ns.load(std::memory_order_relaxed);
      n->last_encd_ns.store(t, std::memory_order_release);
      n->last_duration_ms = dur;
      // Counted from the start time passed to the encoder, so a second packet from the same call
      // does not move the clock twice.
      n->pts_ms = pts + dur;
      // Statistics: SVC pictures count with the size of their last present layer.
      int32_t sw = w;
      int32_t sh = h;
      int32_t top_sid = 0;
      for (uint32_t i = 0; i < lcnt; ++i)
        if (layers[i].encoded) {
          top_sid = static_cast<int32_t>(layers[i].spatial_id);
          if (IsSvcType(n->codec_type) && layers[i].width && layers[i].height) {
            sw = static_cast<int32_t>(layers[i].width);
            sh = static_cast<int32_t>(layers[i].height);
          }
        }
      cir_rvk_enc_stat_update_encd_pic(&n->stat, static_cast<uint32_t>(size), t, sw, sh,
                                       static_cast<int64_t>(n->cfg.rc_target_bitrate));
      n->mean_input_ms.store(static_cast<int32_t>(n->stat.rec.encode_interval.mean), std::memory_order_relaxed);
      // Halving all three sums keeps the average rate while older pictures lose weight: 1500000
      // bytes over 12100 ms become 750000 over 6050, about 991 kbps either way. The media task
      // uses this window for its budget check.
      if (n->win_ms > 12000) {
        n->win_bytes /= 2;
        n->win_ms /= 2;
        n->win_count /= 2;
      }
      n->win_bytes += static_cast<int64_t>(size);
      n->win_ms += prev_encd ? (t - prev_encd) / OSM_NS_PER_MS : 0;
      n->win_count += 1;
      if (key) list->key = true;
      // A requested key counts as coded even if the packet carries no key flag, so the same
      // request is not raised again by the next picture.
      if (key || key_req) {
        n->last_key_pid = n->pid;
        n->last_key_ns = t;
        if (key)
          OSM_LOG(OSM_LOG_INFO, kTag, "KEYFRAME encoded pid[%d] picture_time=%lld", n->pid, static_cast<long long>(t));
      }
      bool ok = true;
      // Thumbnail frames may already be in the list. Remembering where this picture begins lets a
      // failure withdraw its own frames only.
      const int32_t pic_start = list->count;
      if (IsLayeredProfile(n->rvk_profile)) {
        // Layers lie back to back in one buffer: sizes 1000, 3000 and 8000 start at 0, 1000 and
        // 4000.
        uint64_t offs[3];
        uint64_t acc = 0;
        for (uint32_t i = 0; i < lcnt; ++i) {
          offs[i] = acc;
          acc += layers[i].size;
        }
        int32_t kbps[3];
        // Cumulative rates become each layer's own share: 200, 700 and 1700 give 200, 500 and
        // 1000.
        for (uint32_t i = 0; i < lcnt; ++i)
          kbps[i] = i == 0 ? n->layer_br_kbps[0] : n->layer_br_kbps[i] - n->layer_br_kbps[i - 1];
        for (uint32_t i = 0; ok && i < lcnt; ++i) {
          if (!layers[i].encoded || !layers[i].size) continue;
          // An independent layer can be decoded alone, so it gets its own fragment call, marked as
          // independent.
          if (layers[i].independent) {
            ok = cir_node_rvk_encoder_fragment(n, data + offs[i], static_cast<uint32_t>(layers[i].size), 1, &layers[i],
                                               &kbps[i], top_sid, pflags, false, 0, false, 0, key, true, frame, dur,
                                               n->pid, list);
            continue;
          }
          // The first dependent layer takes all later ones with it in a single call. With the
          // sizes above and only layer 0 independent, that call covers 11000 bytes and two layers,
          // and the loop then ends.
          uint64_t rest = 0;
          for (uint32_t j = i; j < lcnt; ++j) rest += layers[j].size;
          ok = cir_node_rvk_encoder_fragment(n, data + offs[i], static_cast<uint32_t>(rest), lcnt - i, &layers[i],
                                             &kbps[i], top_sid, pflags, false, 0, false, 0, key, false, frame, dur,
                                             n->pid, list);
          // An independent layer above a dependent one breaks that grouping. The frames are
          // already in the list by now, but clearing ok has them withdrawn below.
          for (uint32_t j = i + 1; ok && j < lcnt; ++j)
            if (layers[j].independent) {
              OSM_LOG_ASSERT("Only low layer is allowed to be independent. [layer_idx:%u]", j);
              ok = false;
            }
          break;
        }
      } else {
        // Without layering the whole packet is sent as one piece at the full target rate.
        rvk_codec_frame_layer_t whole = layers[0];
        whole.size = size;
        const int32_t kbps = n->target_kbps;
        ok = cir_node_rvk_encoder_fragment(n, data, static_cast<uint32_t>(size), 1, &whole, &kbps, top_sid, pflags,
                                           false, 0, false, 0, key, true, frame, dur, n->pid, list);
      }
      if (!ok) {
        // None of an abandoned picture's frames goes out.
        cir_rvk_enc_result_list_truncate(list, pic_start);
        // The loop goes on: an abandoned picture still uses up its id and updates the references.
        result = CIR_ERROR;
      }
      // Records which picture each reference buffer now holds. It runs for an abandoned picture
      // too, because the codec has already stored it; a key refreshes all three.
      if (key || (pflags & RVK_FRAME_UPD_LAST)) n->ref_last_pid = n->pid;
      if (key || (pflags & RVK_FRAME_UPD_GOLDEN)) n->ref_golden_pid = n->pid;
      if (key || (pflags & RVK_FRAME_UPD_ALTREF)) n->ref_altref_pid = n->pid;
      AdvancePid(n);
      MarkLast(list);
      rvk_codec_control(&n->ctx, kCtrlPictureDone, 0);
    }
  }
  Deliver(n, list, deliver_ns);
  return result;
}

// Entry point for each frame. The checks run in order, and a frame that one of them drops goes no
// further. The node's state is updated along the way, so moving a check changes what dropped
// frames leave behind.
void _node_rvk_encoder_task_on_media(cir_task_ctx_t* ctx) {
  auto* n = static_cast<cir_node_rvk_encoder_t*>(ctx->obj);
  auto* frame = osm_ova_next_as<cir_frame_t*>(ctx->args);
  if (!n || !frame) return;
  const int64_t now = osm_time_get_mono_ns();
  // Signal frames carry no picture: they pass straight through to the listeners and leave the
  // queue count as it is.
  if (frame->desc.format == CIR_FRAME_FMT_SIGNAL) {
    cir_rvk_enc_result_list_t* list = cir_rvk_enc_result_list_create();
    if (!list) return;
    cir_rvk_enc_result_list_append(list, frame);
    Deliver(n, list, now);
    return;
  }
  // Counted off before the checks below, so a dropped picture leaves the queue count just as a
  // coded one does.
  n->queued.fetch_sub(1, std::memory_order_acq_rel);
  if (n->mod.status != CIR_MOD_STATUS_STARTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Skip encoding frame because of Invalid status %s",
            cir_module_status_to_str(n->mod.status));
    return;
  }
  const cir_frame_video_desc_t* v = &frame->desc.u.video;
  const bool is_screen = v->fit_mode == 1;
  // The two content kinds use different rate control, so a switch needs a new encoder. It also
  // sets scene_afps anew, on for screen content except with AVC, replacing a value the modify task
  // stored.
  if (is_screen != n->is_screen) {
    n->is_screen = is_screen;
    n->scene_afps = is_screen && n->codec_type != CIR_VIDEO_CODEC_TYPE_AVC;
    n->reset_needed = true;
    OSM_LOG(OSM_LOG_INFO, kTag, "Scene is changed. Need to reset codec. is_screen:%s", Bool(is_screen));
  }
  // The simulcast setting is merely stored when it changes. A structure of 2 with simulcast now on
  // shows here that the running encoder was built without it.
  if (n->initialized && IsLayeredProfile(n->rvk_profile)) {
    const bool with_simulcast = n->svc_structure == 4 || n->svc_structure == 5;
    if (with_simulcast != n->simulcast) n->reset_needed = true;
  }
  const int64_t t = frame->desc.media_time;
  const int64_t last = n->last_encd_ns.load(std::memory_order_acquire);
  const int64_t elapsed = (t - last) / OSM_NS_PER_MS;
  uint32_t tfps = 0;
  // Zero means no limit, which is the camera case. A limit of 10 drops pictures closer than 100 ms
  // to the last coded one, a limit of 2 those closer than 500.
  if (is_screen) tfps = (n->screen_pacing && n->codec_type == CIR_VIDEO_CODEC_TYPE_AVC) ? 2 : 10;
  if (tfps && last && elapsed < 1000 / tfps) {
    OSM_LOG(OSM_LOG_DUMP, kTag, "Drop this frame to regulate framerate. target_fps: %u, elapsed_time: %lldms", tfps,
            static_cast<long long>(elapsed));
    return;
  }
  // Packets of an earlier picture are still waiting to be sent, so coding another would add to the
  // queue. Screen content is held to this only with pacing on.
  if ((!is_screen || n->screen_pacing) && n->pacing_busy.load(std::memory_order_acquire)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Drop this frame pacing packet to send is in queue.");
    // A key request this picture carried is answered by the next one coded.
    const auto* dv = static_cast<const cir_veo_ext_t*>(cir_frame_get_extension(frame, CIR_FRAME_EXT_ID_VEO));
    if (dv && (dv->flags & CIR_VEO_FLAG_FORCE_KEY)) n->key_owed = true;
    if (elapsed > kScreenSkipLimitMs)
      OSM_LOG(OSM_LOG_MIN, kTag, "Dropping frame state over the limit: %lld, limit: %lld",
              static_cast<long long>(elapsed), static_cast<long long>(kScreenSkipLimitMs));
    return;
  }
  // The screen has not changed since the last picture that encode accepted, so coding it again
  // would cost bits and show nothing new.
  if (n->scene_afps && n->kept && last && elapsed < kScreenSkipLimitMs && cir_rvk_frame_same_picture(n->kept, frame))
    return;
  // Estimates the rate if one more average picture were sent now. With 1000000 bytes in 10
  // pictures over 8000 ms and a gap of 800, it is 1100000 * 8 / 8800 = 1000 kbps, so a target of
  // 900 drops the picture. Bits per millisecond equal kbps, so no further scaling is needed.
  if (is_screen && n->win_ms != 0 && last && elapsed < kScreenSkipLimitMs && n->win_count > 0) {
    const int64_t gap = elapsed;
    if (n->target_kbps < ((n->win_bytes + n->win_bytes / n->win_count) * 8) / (n->win_ms + gap)) return;
  }
  // Must come before the encode, which reads the planes by width and height without looking at the
  // payload length.
  if (!cir_rvk_i420_size_ok(cir_frame_get_payload_len(frame), v->width, v->height)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Drop frame: payload %u bytes is short of an I420 picture of %dx%d",
            cir_frame_get_payload_len(frame), v->width, v->height);
    cir_rvk_enc_stat_set_error(&n->stat, "short payload", CIR_ERROR_INVALID_VALUE);
    cir_rvk_enc_stat_count_failed(&n->stat);
    return;
  }
  if (!n->initialized || n->reset_needed || n->cfg.g_w != v->width || n->cfg.g_h != v->height) {
    if (!cir_node_rvk_encoder_reset(n, v->width, v->height, t, is_screen)) return;
  }
  // Has to follow the reset, which leaves the layer setup to it, and precede the encode, which
  // relies on its active layer count and thumbnail state.
  Reconfigure(n, v->width, v->height);
  auto* veo = static_cast<cir_veo_ext_t*>(cir_frame_get_extension(frame, CIR_FRAME_EXT_ID_VEO));
  if (!veo) {
    OSM_LOG_ASSERT("Failed to get veo extension from frame");
    return;
  }
  // Passes on the key request of a picture dropped earlier by the pacing check, as if this picture
  // had made it.
  if (n->key_owed) {
    veo->flags |= CIR_VEO_FLAG_FORCE_KEY;
    n->key_owed = false;
  }
  if (veo->flags & CIR_VEO_FLAG_PEI) {
    // An error count that falls while the decoded id stays the same is taken as wrapped. For id
    // 100, a count of 250 followed by 3 is read as 258, so the damage still reaches past the last
    // key.
    if (static_cast<int32_t>(veo->pei_pid) == n->last_pei_pid && veo->pei_err_cnt < n->last_pei_err) {
      n->pei_wrap += 255;
    } else {
      n->pei_wrap = 0;
      n->last_pei_pid = veo->pei_pid;
    }
    n->last_pei_err = veo->pei_err_cnt;
  }
  // Only an accepted picture becomes the reference for the sameness check. The old one is released
  // first, and without scene_afps or a successful retain none is held.
  if (cir_node_rvk_encoder_encode(n, frame, veo, now) == 0) {
    if (n->kept) cir_frame_release(n->kept, n, "kept");
    n->kept = nullptr;
    if (n->scene_afps && cir_frame_retain(frame, n, "kept")) n->kept = frame;
  }
  cir_rvk_enc_stat_update_duration(&n->stat, now);
  if ((now - n->last_print_ns) / OSM_NS_PER_MS >= 2000) {
    char name[48];
    snprintf(name, sizeof(name), "StatLog ssrc(%u)", n->ssrc);
    cir_rvk_enc_stat_print_log(&n->stat, name);
    n->last_print_ns = now;
  }
}

// Reads the key and then its values from the argument list, where each read moves on, so the order
// of reads must match the sender's. An unknown key changes nothing.
void _node_rvk_encoder_task_modify_encoder(cir_task_ctx_t* ctx) {
  auto* n = static_cast<cir_node_rvk_encoder_t*>(ctx->obj);
  osm_ova_t* a = ctx->args;
  const auto key = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
  const bool started = n->mod.status == CIR_MOD_STATUS_STARTED;
  // Keeps the thumbnail rate between 100 and 200 kbps: 50 becomes 100 and 350 becomes 200.
  auto clamp_thumb = [](int64_t v) { return static_cast<int32_t>(v < 100 ? 100 : (v > 200 ? 200 : v)); };
  switch (key) {
    case CIR_RVK_ENC_KEY_TARGET_BITRATE: {
      const auto v = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
      OSM_LOG(OSM_LOG_INFO, kTag, "TARGET_BITRATE is changed %d to %d", n->target_kbps, v);
      // Reconfigure notices the change by comparing this with the rate in the encoder
      // configuration.
      n->target_kbps = v;
      break;
    }
    case CIR_RVK_ENC_KEY_TLMODE: {
      const auto v = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
      OSM_LOG(OSM_LOG_INFO, kTag, "TLMODE is changed %d to %d (It will be applied when next start)", n->tl_mode, v);
      n->tl_mode = v;
      // The layering mode is read only when an encoder is built, so a running node needs a reset.
      // A stopped one just keeps the value.
      if (started) n->reset_needed = true;
      break;
    }
    case CIR_RVK_ENC_KEY_QA_TOOLS: {
      const auto v = static_cast<uint32_t>(osm_ova_next_as<int64_t>(a));
      OSM_LOG(OSM_LOG_INFO, kTag, "MODIFIED QA_TOOLS : 0x%08x (It will be applied when next start)", v);
      n->qa_tools = v;
      if (started) n->reset_needed = true;
      break;
    }
    case CIR_RVK_ENC_KEY_KEYFRAME_INTV: {
      const int64_t v = osm_ova_next_as<int64_t>(a);
      OSM_LOG(OSM_LOG_INFO, kTag, "KEYFRAME_INTV is changed %lld ms to %lld ms", static_cast<long long>(n->key_intv_ms),
              static_cast<long long>(v));
      n->key_intv_ms = v;
      break;
    }
    case CIR_RVK_ENC_KEY_ENABLE_THUMB: {
      const bool v = osm_ova_next_as<int64_t>(a) != 0;
      OSM_LOG(OSM_LOG_INFO, kTag, "ENABLE_THUMB is '%s' to '%s'", Bool(n->thumb_on), Bool(v));
      n->thumb_on = v;
      break;
    }
    case CIR_RVK_ENC_KEY_THUMB_FRAMERATE: {
      const auto v = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
      OSM_LOG(OSM_LOG_INFO, kTag, "THUMB_FRAMERATE is %d fps to %d fps", n->thumb_fps, v);
      n->thumb_fps = v;
      break;
    }
    case CIR_RVK_ENC_KEY_THUMB_BITRATE: {
      const int32_t v = clamp_thumb(osm_ova_next_as<int64_t>(a));
      OSM_LOG(OSM_LOG_INFO, kTag, "THUMB_BITRATE is %d kbps to %d kbps", n->thumb_kbps, v);
      n->thumb_kbps = v;
      break;
    }
    case CIR_RVK_ENC_KEY_ENABLE_SCENE_AFPS: {
      const bool v = osm_ova_next_as<int64_t>(a) != 0;
      OSM_LOG(OSM_LOG_INFO, kTag, "ENABLE_SCENE_AFPS is '%s' to '%s'", Bool(n->scene_afps), Bool(v));
      n->scene_afps = v;
      break;
    }
    case CIR_RVK_ENC_KEY_ENABLE_SIMULCAST: {
      const bool v = osm_ova_next_as<int64_t>(a) != 0;
      OSM_LOG(OSM_LOG_INFO, kTag, "ENABLE_SIMULCAST is '%s' to '%s'", Bool(n->simulcast), Bool(v));
      n->simulcast = v;
      break;
    }
    case CIR_RVK_ENC_KEY_ENABLE_SCREEN_PKT_PACING: {
      const bool v = osm_ova_next_as<int64_t>(a) != 0;
      OSM_LOG(OSM_LOG_INFO, kTag, "ENABLE_SCREEN_PKT_PACING is '%s' to '%s'", Bool(n->screen_pacing), Bool(v));
      n->screen_pacing = v;
      break;
    }
    case CIR_RVK_ENC_KEY_SCREEN_KEYFRAME_INTV_MS: {
      const int64_t v = osm_ova_next_as<int64_t>(a);
      OSM_LOG(OSM_LOG_INFO, kTag, "SCREEN_KEYFRAME_INTV_MS is '%d ms' to '%d ms'", static_cast<int>(n->screen_key_intv_ms),
              static_cast<int>(v));
      n->screen_key_intv_ms = v;
      break;
    }
    case CIR_RVK_ENC_KEY_RECONSTRUCT_LAYER: {
      const auto cnt = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
      // The new entries are compared with the old list before that is overwritten, so sending the
      // same list again does not rebuild the layers.
      bool differs = cnt != n->layer_cnt;
      cir_rvk_enc_layer_entry_t l[CIR_RVK_ENC_MAX_LAYERS] = {};
      for (int32_t i = 0; i < cnt; ++i) {
        l[i].res_class = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
        l[i].codec_type = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
        if (i >= n->layer_cnt || l[i].res_class != n->layers[i].res_class || l[i].codec_type != n->layers[i].codec_type)
          differs = true;
      }
      memcpy(n->layers, l, sizeof(l));
      n->layer_cnt = cnt;
      if (differs) n->reconstruct_layers = true;
      OSM_LOG(OSM_LOG_INFO, kTag, "RECONSTRUCT_LAYER layer_cnt:%d", cnt);
      break;
    }
    case CIR_RVK_ENC_KEY_SET_RES_TARGET_BR: {
      for (int32_t i = 0; i < CIR_RVK_ENC_MAX_LAYERS; ++i) {
        const auto v = static_cast<int32_t>(osm_ova_next_as<int64_t>(a));
        // The value is read before this test, so later slots stay aligned. Zero or less clears the
        // slot, and Reconfigure then leaves that layer's rate alone; for slot 0 the thumbnail
        // keeps its present rate.
        if (v <= 0) {
          n->res_target_kbps[i] = 0;
          continue;
        }
        n->res_target_kbps[i] = v;
        if (i == 0) {
          const int32_t tv = clamp_thumb(v);
          if (tv != n->thumb_kbps) {
            OSM_LOG(OSM_LOG_INFO, kTag, "SET_RES_TARGET_BR Thumbnail: %d (%d)", tv, n->thumb_kbps);
            n->thumb_kbps = tv;
          }
        } else {
          OSM_LOG(OSM_LOG_INFO, kTag, "SET_RES_TARGET_BR layer-%d: %d", i, v);
        }
      }
      break;
    }
    default:
      break;
  }
}

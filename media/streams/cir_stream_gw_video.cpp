// The video gateway streams. Operations, controls of modes 1 and 2, media,
// feedback, events and the monitor run on the stream's task queue; 0x100A
// runs on the caller's thread.
#include "media/streams/cir_stream_gw_video.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_types.h"
#include "media/flows/cir_flow_vid_bridge.h"
#include "media/nodes/cir_node_retx_res.h"
#include "media/nodes/cir_node_rtp_int.h"
#include "media/nodes/cir_node_vid_depack.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream_gw_video_int.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTagW[] = "S.W2QV";
constexpr char kTagQ[] = "S.Q2WV";
constexpr uint32_t kPt = 108;
constexpr uint32_t kClock = 90000;
constexpr uint32_t kSrtpWnd = 1024;
// Media time that must pass before _stream_w2q_video_rstrm_ctx_run gives a depacketizer a newly
// measured bitrate.
constexpr int64_t kRateHintNs = 5000 * OSM_NS_PER_MS;
// Indexed by resolution value, like kRatesKbps. The upper 16 bits are the sid and the lower 16 the
// tid: 0x20001 is sid 2, tid 1, and 0x70000 is sid 7, tid 0.
constexpr uint32_t kLayerIds[CIR_STREAM_GW_VIDEO_MAX_LAYERS] = {0x70000, 0x10001, 0x20001, 0x30001, 0x40001};
// First bitrate hint of a layer, used until its real rate has been measured. The hint is this
// value times 1024, so index 2 gives 800 * 1024 = 819200 bps.
constexpr uint32_t kRatesKbps[CIR_STREAM_GW_VIDEO_MAX_LAYERS] = {0, 150, 800, 1500, 3000};
// Capacity in bytes of the message that _stream_q2w_video_ctrl_req_retx builds.
constexpr uint32_t kRrrSize = 1600;

using W2q = cir_stream_w2q_video_t;
using Q2w = cir_stream_q2w_video_t;
using Ctx = cir_stream_gw_rstrm_ctx_t;

W2q* w2q_of(cir_stream_t* s) { return reinterpret_cast<W2q*>(s); }
Q2w* q2w_of(cir_stream_t* s) { return reinterpret_cast<Q2w*>(s); }
const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

void default_attr(cir_media_attr_t* a, uint32_t codec) {
  *a = cir_media_attr_t{};
  a->media_type = CIR_MEDIA_TYPE_VIDEO;
  a->u.video.codec_type = codec;
  a->rtp.enabled = 1;
  a->rtp.pt = kPt;
  a->rtp.clock_rate = kClock;
  a->rtp.srtp_wnd_size = kSrtpWnd;
}

// A null attribute leaves the stream's current one in place, so a later open can reuse the
// attributes of the one before.
void copy_attrs(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  if (src) s->attr.src_attr = *src;
  if (tgt) s->attr.tgt_attr = *tgt;
}

// Skips null entries and modules that are not open, so callers can list every module they hold,
// whether or not the last open used it.
void close_modules(std::initializer_list<cir_module_t*> mods) {
  for (cir_module_t* m : mods)
    if (m && m->status >= CIR_MOD_STATUS_OPENED) cir_module_close(m);
}

int32_t ctx_map_count(osm_hashmap_t* map) { return map ? static_cast<int32_t>(map->count) : 0; }

// ---- W2Q receive contexts ---------------------------------------------------------

void ctx_destroy(void* arg) {
  auto* c = static_cast<Ctx*>(arg);
  cir_media_line_release(c->line);
  cir_module_release(c->dec);
  cir_module_release(c->depack);
  osm_mem_release(c);
}

void ctx_release(Ctx* c) {
  if (c) osm_obj_release_default(c);
}

// End of a receive context's line: hands the finished frame to the stream's own line, which starts
// at the bridge. While sending is paused the frame is dropped here and 1 is returned, so the
// decoder and depacketizer before it keep running and follow the incoming packets.
int32_t _stream_w2q_video_rstrm_on_completed(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_t*>(user);
  if (w2q_of(s)->tx_paused) return 1;
  return cir_stream_super_on_media(s, nullptr, frame);
}

// Makes one receive context: a line of its own with "rtp_decoder" and "vid_depack", opened and
// started, whose output goes to _stream_w2q_video_rstrm_on_completed. The caller gets the one
// reference. On failure the partly built context is released and null is returned. route calls
// this on the first packet of a source, so it runs in the middle of media handling.
Ctx* _stream_w2q_video_rstrm_ctx_create(cir_stream_t* s, const cir_media_attr_t* attr, const char* name,
                                        uint32_t layer_id, uint32_t res) {
  W2q* w = w2q_of(s);
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Try to create rstrm ctx for %s/%u[sid:%d,tid:%d]", w->label, name, attr->ssrc,
          static_cast<int>(layer_id >> 16), static_cast<int>(layer_id & 0xFFFF));
  auto* c = static_cast<Ctx*>(osm_mem_calloc(s->zone, 0, 1, sizeof(Ctx)));
  if (!c) return nullptr;
  osm_obj_init(c, name, ctx_destroy, c);
  c->ssrc = attr->ssrc;
  snprintf(c->name, sizeof c->name, "%s", name);
  // Asks the decoder for receive statistics; ctx_rx_bps reads them and can only report 0 without
  // them.
  const uint8_t with_stat = 1;
  c->dec = cir_stream_gw_make_node(s, "rtp_decoder", const_cast<uint8_t*>(&with_stat));
  if (!c->dec) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to create nd_rtp_rxer for %s", w->label, name);
    ctx_release(c);
    return nullptr;
  }
  osm_ova_t* p = osm_ova_create(s->ova_pool, 1, "depack_init_param");
  if (!p) {
    OSM_LOG_ASSERT("Failed to create ova");
    ctx_release(c);
    return nullptr;
  }
  // The three values keep this order and these widths: side flag, layer id, resolution. The flag
  // is 0 here and 1 for the depacketizer of the Q2W stream.
  osm_ova_put(p, int32_t{0});
  osm_ova_put(p, layer_id);
  osm_ova_put(p, res);
  c->depack = cir_stream_gw_make_node(s, "vid_depack", p);
  osm_ova_release(p);
  if (!c->depack) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to create nd_vid_depack %s", w->label, name);
    ctx_release(c);
    return nullptr;
  }
  c->line = cir_media_line_create(name, s->taskq, s->frame_zone, s->ova_pool);
  cir_media_attr_t a = *attr;
  if (!c->line || cir_media_line_build(c->line, attr->ssrc, c->dec, c->depack, CIR_MODULE_LIST_END) != 1 ||
      cir_media_line_attach_target_callback(c->line, s, _stream_w2q_video_rstrm_on_completed) != 1 ||
      !cir_module_list_open(c->line, &a)) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to open rstrm ctx for %s", w->label, name);
    // The open may have stopped after the first module, so the list is closed before the context
    // lets go of it.
    if (c->line) cir_module_list_close(c->line);
    ctx_release(c);
    return nullptr;
  }
  // A cvo_id of 0 means that no control has set one. This is where the stored id reaches a
  // depacketizer, after the line is open and before it starts.
  if (w->cvo_id) cir_module_ctrl(c->depack, CIR_NODE_VID_CTRL_ENABLE_CVO, w->cvo_id);
  // res is used as an index, so it is checked first; a value out of range gives the hint 0. With a
  // rate of 1500 the hint is 1500 * 1024 = 1536000 bps.
  const uint32_t rate = res < CIR_STREAM_GW_VIDEO_MAX_LAYERS ? w->rates_kbps[res] * 1024 : 0;
  cir_module_ctrl(c->depack, CIR_NODE_VID_CTRL_RTP_BPS, rate);
  if (!cir_module_list_start(c->line) || !cir_media_line_start(c->line)) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to start rstrm ctx for %s", w->label, name);
    cir_module_list_close(c->line);
    ctx_release(c);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s [rstrm_ctx:%s/%p] started", w->label, name, static_cast<void*>(c));
  return c;
}

// Recent receive bitrate from the statistics of the context's decoder. 0 stands for no decoder, no
// statistics or a failed read as well as for no traffic, so callers must treat 0 as unknown.
uint32_t ctx_rx_bps(const Ctx* c) {
  const auto* n = reinterpret_cast<const cir_node_rtp_t*>(c->dec);
  if (!n || !n->stat) return 0;
  cir_stat_rtp_rx_t rec;
  cir_stat_rtp_rx_init(&rec);
  if (!cir_rtp_stat_fill_stat(n->stat, &rec, osm_time_get_mono_ns())) return 0;
  return rec.bitrate_recent;
}

// Runs one packet through the context's line and from time to time gives the depacketizer the
// measured bitrate in place of the configured one. Gives 1 if the line's run returned nonzero,
// else 0.
int32_t _stream_w2q_video_rstrm_ctx_run(Ctx* c, cir_frame_t* frame) {
  if (!c->line) {
    OSM_LOG(OSM_LOG_INFO, kTagW, "Invalid status for rstrm ctx");
    return 0;
  }
  const int64_t t = frame->desc.media_time;
  // A reference of 0 means not set yet: the first packet starts the interval, so the first
  // measured hint can come only once more than 5000 ms of media time have gone by.
  if (c->rate_ref_ns == 0) c->rate_ref_ns = t;
  if (t - c->rate_ref_ns > kRateHintNs) {
    const uint32_t bps = ctx_rx_bps(c);
    // The reference moves only when a hint was sent. If the rate is still unknown, the next packet
    // tries again and does not wait for another whole interval.
    if (bps) {
      cir_module_ctrl(c->depack, CIR_NODE_VID_CTRL_RTP_BPS, bps);
      c->rate_ref_ns = t;
    }
  }
  return cir_media_line_run_z(c->line, frame) != 0 ? 1 : 0;
}

// Calls fn for the default context and then for those in the map; either may be absent. The map's
// callback has a single user pointer, so fn itself travels through it and is cast back inside. fn
// must not add or remove contexts, as the map is being walked.
void ctx_each(W2q* w, void (*fn)(Ctx* c)) {
  if (w->dflt) fn(w->dflt);
  if (w->ctx_map)
    osm_hashmap_foreach_obj(
        w->ctx_map, [](void* f, const void*, size_t, void* obj) { reinterpret_cast<void (*)(Ctx*)>(f)(static_cast<Ctx*>(obj)); },
        reinterpret_cast<void*>(fn));
}

// Gives up the stream's references to its contexts. It neither stops nor closes their lines, which
// is why _stream_w2q_video_close closes each line before calling it.
void drop_contexts(W2q* w) {
  w->dflt.release();
  w->ctx_map.release();
}

// Finds or makes the context of a packet; null (with the reason logged) when
// the packet cannot be routed.
Ctx* route(cir_stream_t* s, cir_frame_t* frame) {
  W2q* w = w2q_of(s);
  // Without simulcast, packets of any SSRC share one context, made on the first packet and named
  // "single". If making it fails, dflt stays empty and the next packet tries again.
  if (!w->simulcast) {
    if (!w->dflt) {
      cir_media_attr_t a = s->attr.src_attr;
      w->dflt.adopt(_stream_w2q_video_rstrm_ctx_create(s, &a, "single", 0, CIR_RESOLUTION_TYPE_HD));
    }
    return w->dflt;
  }
  const uint32_t ssrc = frame->desc.rtp_desc.ssrc;
  void* found = nullptr;
  // Usual path: the SSRC is already known. The RID is needed only for the first packet of an SSRC,
  // so later packets may come without it.
  if (w->ctx_map && osm_hashmap_get_objpt(w->ctx_map, &ssrc, sizeof ssrc, &found)) return static_cast<Ctx*>(found);
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s New ssrc:%x", w->label, ssrc);
  // Checked before the RID is read: with a layer_count of 3 and three SSRCs in the map, a fourth
  // gets no context whatever its RID. Entries leave the map only when drop_contexts releases it.
  if (ctx_map_count(w->ctx_map) >= w->layer_count) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s The count of rstrm is over (max=%d)", w->label, w->layer_count);
    return nullptr;
  }
  if (w->rid_id < 1) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Not enabled rtpext_rid", w->label);
    return nullptr;
  }
  const cir_rtp_extension_t& ext = frame->desc.rtp_desc.ext;
  cir_rtp_xtn_elem_hdr_t hdr{};
  const uint8_t* elem = frame->desc.rtp_desc.x ? cir_rtp_extension_get_elem(&ext, static_cast<uint8_t>(w->rid_id), &hdr)
                                               : nullptr;
  if (!elem) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s failed to get rid for ssrc=%u", w->label, ssrc);
    // A packet without a RID falls back to the default context. That one exists only if packets
    // arrived before simulcast was enabled; otherwise this is null and the packet is refused like
    // any other that has no route.
    return w->dflt;
  }
  cir_rtp_xtn_elem_sdes_t rid{};
  // Bytes from the element to the end of the extension buffer, the bound for the decoder: an
  // element 12 bytes into the buffer leaves CIR_RTP_EXTENSION_MAX_LEN - 12.
  const auto left = static_cast<uint32_t>(CIR_RTP_EXTENSION_MAX_LEN - (elem - ext.buf));
  if (cir_rtp_xtn_elem_sdes_decode(elem, left, &rid, ext.type) <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to decode rid", w->label);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s try to create context for rid=%s", w->label, rid.text);
  for (uint32_t i = 0; i < CIR_STREAM_GW_VIDEO_MAX_LAYERS; ++i) {
    // Slots without a registered RID have length 0 and are passed over. The comparison ignores
    // case, so "HI" finds a layer registered as "hi".
    if (w->rid_lens[i] == 0 || strcasecmp(w->rids[i], rid.text) != 0) continue;
    cir_media_attr_t a = s->attr.src_attr;
    // The attribute copy gets the packet's SSRC, because the source attribute holds one SSRC for
    // the whole stream while each layer arrives under its own.
    a.ssrc = ssrc;
    Ctx* c = _stream_w2q_video_rstrm_ctx_create(s, &a, rid.text, w->layer_ids[i], w->res[i]);
    if (!c) return nullptr;
    // The open normally makes the map; this covers the case where it is not there.
    if (!w->ctx_map) w->ctx_map.adopt(osm_hashmap_create_with_zone(s->zone, "rstrm_hashmap", 2));
    if (w->ctx_map) osm_hashmap_set_objpt(w->ctx_map, &ssrc, sizeof ssrc, c);
    // Drops the creator's reference once the map has the context. The pointer returned below is
    // borrowed from the map and holds until drop_contexts.
    ctx_release(c);
    return w->ctx_map ? c : nullptr;
  }
  OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to find rid %s", w->label, rid.text);
  return nullptr;
}

// Media entry of the W2Q stream, in place of the base's: finds or makes the packet's receive
// context and runs it there. The frame comes back to the stream's own line through
// _stream_w2q_video_rstrm_on_completed. An unreadable packet or one without a route gives
// CIR_ERROR.
int32_t _stream_w2q_video_on_media(cir_stream_t* s, void*, cir_frame_t* frame) {
  const cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  OSM_LOG(OSM_LOG_DBG, kTagW, "rtp[ssrc:%x, seq:%lld, x:%d, marker:%d, ts:%lld ] len:%d", r.ssrc,
          static_cast<long long>(r.xseq), r.x, r.marker, static_cast<long long>(r.xts),
          static_cast<int>(cir_frame_get_pkt_len(frame)));
  // The context's RTP decoder reads the header; the route needs the SSRC
  // and the RID element before it.
  if (!(frame->desc.format & CIR_FRAME_FMT_RTP)) {
    cir_rtp_pkt_info_t info{};
    if (cir_rtp_parse_pkt(cir_frame_get_pkt(frame), cir_frame_get_pkt_len(frame), &info) <= 0 || !info.is_rtp) {
      OSM_LOG(OSM_LOG_MIN, kTagW, "%s Invalid rtp packet", w2q_of(s)->label);
      return CIR_ERROR;
    }
    // Only what route needs is filled in, and the frame's format is left alone, so the context's
    // decoder still does the full parse. x becomes 1 only if the extension could be read;
    // otherwise route treats the packet as having no RID.
    frame->desc.rtp_desc.ssrc = info.hdr.rtp.ssrc;
    frame->desc.rtp_desc.x = 0;
    if (info.hdr.rtp.x && info.hdr.rtp.ext)
      frame->desc.rtp_desc.x = cir_rtp_extension_init_with_ptr(&frame->desc.rtp_desc.ext, info.hdr.rtp.ext) ? 1 : 0;
  }
  Ctx* c = route(s, frame);
  if (!c) return CIR_ERROR;
  return _stream_w2q_video_rstrm_ctx_run(c, frame);
}

// ---- W2Q controls ---------------------------------------------------------------

const cir_stream_gw_fec_style_t* w2q_fec_style(W2q* w) {
  static thread_local cir_stream_gw_fec_style_t st;
  st = {kTagW, w->label, CIR_STREAM_GW_FEC_SOURCE_BPS, OSM_LOG_MIN, OSM_LOG_MIN};
  return &st;
}

// The id selects set, get or modify inside cir_stream_gw_fec_param. With FEC off in the target
// attribute, null is passed, even if fec_tx is still held from an earlier open.
int32_t _stream_w2q_video_on_ctrl_id_common_key(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  W2q* w = w2q_of(s);
  // The FEC sender works only while it is in the line.
  cir_module_t* fec = s->attr.tgt_attr.fec.enabled ? w->fec_tx.get() : nullptr;
  return cir_stream_gw_fec_param(s, fec, id, pack, w2q_fec_style(w));
}

// Keeps the id for later: contexts take it when they are made, and those that already exist are
// not changed. A missing pack reads as id 0 and is refused like any other value outside 1 to 255.
int32_t _stream_w2q_video_on_ctrl_id_enable_cvo(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  W2q* w = w2q_of(s);
  const uint32_t id = pack ? osm_ova_next_as<uint32_t>(pack) : 0;
  if (id < 1 || id > 255) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Invalid elem id %u for Rtp Extension (CVO) ", w->label, id);
    return CIR_ERROR_INVALID_VALUE;
  }
  w->cvo_id = id;
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Assigned cvo extension id(%u)", w->label, id);
  return CIR_OK;
}

// Turns on routing by RID. The pack holds the RID element id, a word that is only logged, the
// layer count, and then a resolution and a RID string per layer. Nothing in the stream changes
// until the whole pack has been checked. Contexts that already exist stay as they are.
int32_t _stream_w2q_video_ctrl_id_simulcast(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  W2q* w = w2q_of(s);
  if (!s->attr.tgt_attr.rtp.enabled) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to enable simulcast (not activated rtp sender)", w->label);
    return CIR_ERROR_INVALID_STATUS;
  }
  if (!pack) return CIR_ERROR;
  const uint32_t rid_id = osm_ova_next_as<uint32_t>(pack);
  const uint32_t word = osm_ova_next_as<uint32_t>(pack);
  OSM_LOG(OSM_LOG_INFO, kTagW, "Set simiulcast mode rid=%u, ast=%u", rid_id, word);
  if (rid_id < 1 || rid_id > 255) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Invalid elem id %u for Rtp Extension (RID) ", w->label, rid_id);
    return CIR_ERROR_INVALID_VALUE;
  }
  // Checked before it is kept: a refused count leaves the previous one.
  const auto count = osm_ova_next_as<int32_t>(pack);
  // 0 is accepted and then lets no SSRC through, since route compares the size of the map with
  // this count. The largest accepted count is one less than the number of slots.
  if (count < 0 || count >= static_cast<int32_t>(CIR_STREAM_GW_VIDEO_MAX_LAYERS)) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Invalid layer count %d", w->label, count);
    return CIR_ERROR_INVALID_VALUE;
  }
  // Collected in locals so that a bad resolution further on in the pack leaves the layers
  // registered earlier untouched.
  char rids[CIR_STREAM_GW_VIDEO_MAX_LAYERS][72] = {};
  uint32_t lens[CIR_STREAM_GW_VIDEO_MAX_LAYERS] = {};
  for (int32_t i = 0; i < count; ++i) {
    const auto res = osm_ova_next_as<uint32_t>(pack);
    const char* rid = osm_ova_next_as<const char*>(pack);
    if (res >= CIR_STREAM_GW_VIDEO_MAX_LAYERS) {
      OSM_LOG_ASSERT("Invalid layer resolution %d", static_cast<int>(res));
      return CIR_ERROR_INVALID_VALUE;
    }
    const size_t n = rid ? strlen(rid) : sizeof rids[0];
    // A null RID gets a length that fails this test, so one check covers both cases. The buffer
    // has 72 bytes with the terminator: 71 characters fit, 72 are skipped. A skipped layer does
    // not fail the control.
    if (n + 1 > sizeof rids[0]) continue;
    // Stored by resolution and not by position in the pack, so if a resolution appears twice the
    // later RID replaces the earlier one.
    memcpy(rids[res], rid, n + 1);
    lens[res] = static_cast<uint32_t>(n);
    OSM_LOG(OSM_LOG_INFO, kTagW, "%s Registered res(%d), str(%s)", w->label, static_cast<int>(res), rid);
  }
  // This is the number in the pack, including entries skipped above. It limits how many SSRCs
  // route accepts, not which RIDs it knows.
  w->layer_count = count;
  memcpy(w->rids, rids, sizeof rids);
  memcpy(w->rid_lens, lens, sizeof lens);
  for (uint32_t i = 0; i < CIR_STREAM_GW_VIDEO_MAX_LAYERS; ++i) {
    w->layer_ids[i] = kLayerIds[i];
    w->res[i] = i;
    w->rates_kbps[i] = kRatesKbps[i];
  }
  // From here on route works by RID. The new mode is kept even if the bridge is missing or refuses
  // it below; the result then only reports that.
  w->rid_id = static_cast<int32_t>(rid_id);
  w->simulcast = 1;
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Enabled simulcast", w->label);
  if (!w->bridge) return CIR_ERROR_INVALID_STATUS;
  return cir_module_ctrl(w->bridge, CIR_VID_BRIDGE_CTRL_ENABLE_SIMULCAST);
}

// One handler for both controls, told apart by the id. It sets just a flag, which
// _stream_w2q_video_rstrm_on_completed checks for each finished frame; no module is paused.
int32_t _stream_w2q_video_ctrl_tx(cir_stream_t* s, uint32_t id, osm_ova_t*) {
  W2q* w = w2q_of(s);
  w->tx_paused = id == CIR_STREAM_W2QV_CTRL_TX_PAUSE;
  OSM_LOG(OSM_LOG_INFO, kTagW, w->tx_paused ? "%s Tx Paused..." : "%s Tx Resumed...", w->label);
  return CIR_OK;
}

// ---- W2Q lifecycle ---------------------------------------------------------------

void w2q_label(cir_stream_t* s) {
  W2q* w = w2q_of(s);
  snprintf(w->label, sizeof w->label, "W2QS.%s:%u->%u<%p>", cir_media_type_to_str(s->attr.tgt_attr.media_type),
           s->attr.src_attr.ssrc, s->attr.tgt_attr.ssrc, static_cast<void*>(s));
}

// Handles a PEI event that the bridge raised. The standard peer is to send a new key frame, so the
// stream fires a key frame request for its owner to pass on; the parsed PEI is used for the log
// line only.
void w2q_on_rx_event(osm_evtq_event_t* e) {
  auto* s = static_cast<cir_stream_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  // The reference keeps the stream alive while the handler runs and fires events from it; it is
  // given back at the end.
  if (!s || !ev || !cir_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTagW, "Failed to retain stream");
    return;
  }
  W2q* w = w2q_of(s);
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s [%s] received event id[%s]", w->label, name_of(s), cir_event_id_name(ev->id));
  // Events of the same id from other sources, and those without data, are ignored.
  if (ev->src.obj == w->bridge && ev->param_type == CIR_EVENT_PARAM_DATA && ev->param.data) {
    auto* msg = reinterpret_cast<cir_stat_t*>(ev->param.data);
    cir_fci_pei_t pei{};
    _fci_parse_scp_hdr(static_cast<const uint8_t*>(msg->data), msg->size, &pei);
    OSM_LOG(OSM_LOG_INFO, kTagW, "%s Will Fire Request Keyframe event (received PEI:last_pid:%d, error_count:%d",
            w->label, pei.last_pid, pei.error_count);
    cir_stream_fire_event_with_void_param(s, CIR_EVENT_STREAM_REQUEST_KEYFRAME, nullptr);
  }
  cir_stream_release(s);
}

// Feedback from the receiving side. A PEI means that it lacks a picture, so a key frame is
// requested from the sending side. The answer is CIR_PASS in all cases, also for feedback that
// cannot be parsed.
int32_t _stream_w2q_video_on_scp(cir_stream_t* s, void*, cir_stat_t* scp) {
  W2q* w = w2q_of(s);
  cir_rtcp_fb_hdr_t hdr{};
  if (scp && cir_rtcp_fb_parse_hdr(static_cast<const uint8_t*>(scp->data), scp->size, &hdr)) {
    OSM_LOG(OSM_LOG_INFO, kTagW, "%s Received SCP:%s", w->label, cir_fci_fmt_to_str(hdr.pt, hdr.fmt));
    if (hdr.pt == CIR_RTCP_PT_PSFB && hdr.fmt == CIR_PSFB_FMT_PEI)
      cir_stream_fire_event_with_void_param(s, CIR_EVENT_STREAM_REQUEST_KEYFRAME, nullptr);
  }
  return CIR_PASS;
}

// Builds the stream's own line as bridge, then "rtp_sender" and "fec_sender" as the target
// attribute asks. Depacketizing is not part of this line; it happens in the receive contexts,
// which packets create later. On failure everything that was opened is closed and false is
// returned.
bool _stream_w2q_video_open(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  W2q* w = w2q_of(s);
  copy_attrs(s, src, tgt);
  const cir_media_attr_t* ta = &s->attr.tgt_attr;
  w2q_label(s);
  bool ok = cir_media_line_build(s->line, 0, w->bridge.get(), CIR_MODULE_LIST_END) == 1;
  cir_media_line_attach_target_callback(s->line, s, cir_stream_super_on_completed_media);
  if (ok && ta->rtp.enabled) {
    if (!w->rtp_tx) w->rtp_tx.adopt(cir_stream_gw_make_flow(s, "rtp_sender", nullptr));
    // A null anchor appends at the end, so the RTP sender must go in before the FEC sender to give
    // bridge, rtp_tx, fec_tx.
    ok = w->rtp_tx && cir_media_line_insert_after(s->line, nullptr, w->rtp_tx) == 1;
  }
  if (ok && ta->fec.enabled) {
    if (!w->fec_tx) w->fec_tx.adopt(cir_stream_gw_make_flow(s, "fec_sender", nullptr));
    ok = w->fec_tx && cir_media_line_insert_after(s->line, nullptr, w->fec_tx) == 1;
  }
  // Made modules are kept across opens, so the attribute decides and not the pointer: a sender
  // left over from an earlier open goes in as null and stays closed.
  const cir_stream_gw_open_item_t items[] = {{w->bridge, ta},
                                             {ta->rtp.enabled ? w->rtp_tx.get() : nullptr, ta},
                                             {ta->fec.enabled ? w->fec_tx.get() : nullptr, ta}};
  if (!ok || !cir_stream_gw_open_modules(kTagW, items, 3) || !cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTagW, "%s Failed to open stream[%s]", w->label, name_of(s));
    close_modules({w->bridge, w->rtp_tx, w->fec_tx});
    return false;
  }
  // Registered after the last step that can fail, so the error path above has nothing to
  // unregister. The close removes it with the same arguments.
  osm_evtq_regist_int_with_taskq(s->internal_evtq, s, CIR_EVENT_FBM_PEI, w2q_on_rx_event, s, s->taskq);
  // Starts the new session without contexts of an earlier one, whose lines were set up from the
  // previous attributes.
  drop_contexts(w);
  w->ctx_map.adopt(osm_hashmap_create_with_zone(s->zone, "rstrm_hashmap", 2));
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Opened..", w->label);
  return true;
}

bool _stream_mon_on_timer(void* ctx, int64_t now);

// Common start of both video streams: modules first, then the base, then the monitor. A module
// failure stops the list again and gives false. A monitor that cannot be added is only logged,
// since media does not depend on it.
bool gw_video_start(cir_stream_t* s, const char* tag, const char* label) {
  if (!cir_module_list_start(s->line)) {
    OSM_LOG(OSM_LOG_MIN, tag, "%s Failed to start modules", label);
    cir_module_list_stop(s->line);
    return false;
  }
  cir_stream_super_start(s);
  if (!cir_stream_timer_add_observer(s, s, _stream_mon_on_timer, 2, -1))
    OSM_LOG(OSM_LOG_MIN, tag, "%s Failed to add observer for monitoring", label);
  OSM_LOG(OSM_LOG_INFO, tag, "%s Started...", label);
  return true;
}

bool _stream_w2q_video_start(cir_stream_t* s) { return gw_video_start(s, kTagW, w2q_of(s)->label); }

// Contexts first, then the stream's own modules, then the base, which is reached only if the
// modules agreed. The result covers the last two steps; what a context's line answers is not
// looked at.
bool w2q_pause_resume(cir_stream_t* s, bool pause) {
  W2q* w = w2q_of(s);
  ctx_each(w, pause ? [](Ctx* c) { cir_module_list_pause(c->line); } : [](Ctx* c) { cir_module_list_resume(c->line); });
  bool r = pause ? cir_module_list_pause(s->line) : cir_module_list_resume(s->line);
  if (r) r = pause ? cir_stream_super_pause(s) : cir_stream_super_resume(s);
  OSM_LOG(OSM_LOG_INFO, kTagW, pause ? "%s Paused...(%s)" : "%s Resumed...(%s)", w->label, r ? "true" : "false");
  return r;
}

bool _stream_w2q_video_pause(cir_stream_t* s) { return w2q_pause_resume(s, true); }
bool _stream_w2q_video_resume(cir_stream_t* s) { return w2q_pause_resume(s, false); }

// Works from the source towards the output: receive contexts, the stream's modules, the base, then
// the monitor. Contexts are stopped but kept, as the close still has to close their lines.
bool _stream_w2q_video_stop(cir_stream_t* s) {
  W2q* w = w2q_of(s);
  ctx_each(w, [](Ctx* c) {
    cir_module_list_stop(c->line);
    cir_media_line_stop(c->line);
    OSM_LOG(OSM_LOG_INFO, kTagW, "[rstrm_ctx:%s/%p] stopped", c->name, static_cast<void*>(c));
  });
  cir_module_list_stop(s->line);
  const bool r = cir_stream_super_stop(s);
  cir_stream_timer_remove_observer(s, s, _stream_mon_on_timer);
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Stopped..", w->label);
  return r;
}

// Each context's line is closed before drop_contexts lets go of it, because destroying a context
// does not close anything. The event handler is removed here so that no PEI reaches a closed
// stream.
bool _stream_w2q_video_close(cir_stream_t* s) {
  W2q* w = w2q_of(s);
  ctx_each(w, [](Ctx* c) {
    cir_module_list_close(c->line);
    OSM_LOG(OSM_LOG_INFO, kTagW, "[rstrm_ctx:%s/%p] closed", c->name, static_cast<void*>(c));
  });
  close_modules({w->bridge, w->rtp_tx, w->fec_tx});
  const bool r = cir_stream_super_close(s);
  osm_evtq_unregist_int(s->internal_evtq, s, CIR_EVENT_FBM_PEI, w2q_on_rx_event);
  drop_contexts(w);
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Closed...", w->label);
  return r;
}

// Release hook. It also runs for a stream whose creation failed, so the module references may be
// empty here.
void _stream_w2q_video_uninit(cir_stream_t* s) {
  W2q* w = w2q_of(s);
  drop_contexts(w);
  for (cir_stream_gw_module_ref* m : {&w->bridge, &w->rtp_tx, &w->fec_tx}) m->release();
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Released...", w->label);
}

// ---- monitor --------------------------------------------------------------------------

bool _stream_mon_on_timer(void* ctx, int64_t now) {
  auto* s = static_cast<cir_stream_t*>(ctx);
  const bool w2q = s->attr.type == CIR_STREAM_TYPE_W2Q_VIDEO;
  const char* tag = w2q ? kTagW : kTagQ;
  const char* label = w2q ? w2q_of(s)->label : q2w_of(s)->label;
  cir_stream_stat_t st{};
  cir_stream_fill_stat(s, &st);
  char rx[32], tx[32];
  OSM_LOG(OSM_LOG_INFO, tag, "%s [MON] rx[%s], tx[%s] duration=%lld ms", label,
          cir_util_bitrate_to_str(st.input_frames, st.input_bytes, rx, sizeof rx),
          cir_util_bitrate_to_str(st.output_frames, st.output_bytes, tx, sizeof tx),
          static_cast<long long>((now - s->start_time) / OSM_NS_PER_MS));
  if (w2q) {
    osm_ostr_t* text = osm_ostr_create(nullptr);
    if (text) {
      osm_ostr_add_format(text, -1, "%s", "[");
      // Written with the signature of the map's callback so that the same code prints the default
      // context, called directly, and those in the map. The rate is divided by 1024: 153600 bps
      // shows as 150 kbps.
      auto add = [](void* t, const void*, size_t, void* obj) {
        auto* c = static_cast<Ctx*>(obj);
        auto* out = static_cast<osm_ostr_t*>(t);
        if (!c)
          osm_ostr_add_format(out, -1, "%s", "(invalid object)");
        else
          osm_ostr_add_format(out, -1, "(ssrc:%u/rid:%s/br:%u kbps)", c->ssrc, c->name, ctx_rx_bps(c) / 1024);
      };
      W2q* w = w2q_of(s);
      if (w->dflt) add(text, nullptr, 0, w->dflt);
      if (w->ctx_map) osm_hashmap_foreach_obj(w->ctx_map, add, text);
      osm_ostr_add_format(text, -1, "%s", "]");
      OSM_LOG(OSM_LOG_INFO, tag, "%s [MON] * LAYER INFO : %s", label, osm_ostr_get_str(text));
      osm_ostr_release(text);
    }
  }
  return true;
}

// ---- Q2W --------------------------------------------------------------------------------

void q2w_label(cir_stream_t* s) {
  Q2w* q = q2w_of(s);
  snprintf(q->label, sizeof q->label, "Q2WS.%s:%u->%u<%p>", cir_media_type_to_str(s->attr.src_attr.media_type),
           s->attr.src_attr.ssrc, s->attr.tgt_attr.ssrc, static_cast<void*>(s));
}

// Counterpart of w2q_on_rx_event with another outcome: the source speaks the own flavour and
// understands the PEI itself, so the bridge's message is passed on whole for the owner to send.
void q2w_on_rx_event(osm_evtq_event_t* e) {
  auto* s = static_cast<cir_stream_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!s || !ev || !cir_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTagQ, "Failed to retain stream");
    return;
  }
  Q2w* q = q2w_of(s);
  if (ev->src.obj == q->bridge && ev->param_type == CIR_EVENT_PARAM_DATA && ev->param.data) {
    auto* msg = reinterpret_cast<cir_stat_t*>(ev->param.data);
    cir_fci_pei_t pei{};
    _fci_parse_scp_hdr(static_cast<const uint8_t*>(msg->data), msg->size, &pei);
    OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Will Fire Send SCP event (received PEI:last_pid:%d, error_count:%d", q->label,
            pei.last_pid, pei.error_count);
    cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, msg);
  }
  cir_stream_release(s);
}

// Feedback is only logged here, and CIR_PASS lets the caller go on with it.
int32_t _stream_q2w_video_on_scp(cir_stream_t* s, void*, cir_stat_t* scp) {
  cir_rtcp_fb_hdr_t hdr{};
  if (scp && cir_rtcp_fb_parse_hdr(static_cast<const uint8_t*>(scp->data), scp->size, &hdr))
    OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Received SCP:%s", q2w_of(s)->label, cir_fci_fmt_to_str(hdr.pt, hdr.fmt));
  return CIR_PASS;
}

// This direction has no FEC sender, so the three parameter controls end in CIR_ERROR. Neither the
// stream nor the pack is touched, so the handler needs no particular thread.
int32_t _stream_q2w_video_on_ctrl_id_common_key(cir_stream_t*, uint32_t id, osm_ova_t*) {
  if (id < CIR_STREAM_CTRL_SET_PARAM || id > CIR_STREAM_CTRL_MODIFY_PARAM)
    OSM_LOG(OSM_LOG_CRIT, kTagQ, "Not registered stream control id(%u) here", id);
  return CIR_ERROR;
}

// The pack goes on to the bridge unread, so its layout is a matter between the caller and the
// bridge.
int32_t _stream_q2w_video_ctrl_keyframe(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Q2w* q = q2w_of(s);
  if (!q->bridge) return CIR_ERROR_INVALID_STATUS;
  return cir_module_ctrl(q->bridge, CIR_VID_BRIDGE_CTRL_REQ_KEYFRAME, pack);
}

// Unlike the W2Q control, this one takes effect at once, because the bridge writes the outgoing
// packets' extension and exists from creation on. A missing pack passes id 0.
int32_t _stream_q2w_video_ctrl_cvo(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Q2w* q = q2w_of(s);
  if (!q->bridge) return CIR_ERROR_INVALID_STATUS;
  return cir_module_ctrl(q->bridge, CIR_VID_BRIDGE_CTRL_ENABLE_CVO, pack ? osm_ova_next_as<uint32_t>(pack) : 0u);
}

// The one value is the time in milliseconds that sent packets are kept. It is also the switch: 500
// puts the node to work in the line with that time, 0 or a missing pack takes it out of use. An
// open switches the node off again, so this control has to follow it.
int32_t _stream_q2w_video_ctrl_enable_retx(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Q2w* q = q2w_of(s);
  if (!q->retx) {
    OSM_LOG(OSM_LOG_MIN, kTagQ, "%s Failed to enable retransmission (retx node is null)", q->label);
    return CIR_ERROR_INVALID_STATUS;
  }
  const uint32_t ms = pack ? osm_ova_next_as<uint32_t>(pack) : 0;
  cir_media_line_enable_module(s->line, q->retx, ms != 0);
  const int32_t r = cir_module_ctrl(q->retx, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_KEEP_DUR_MS), ms);
  OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Changed retx pkt lifetime %u ms(ret=%s)", q->label, ms, cir_result_name(r));
  return r;
}

// Serves a retransmission request given as a plain list of sequence numbers. It writes the list
// into a feedback message like one a peer would send and gives that to the retransmission node, so
// the node needs only one way in. The pack holds the count and then one uint32 per number.
int32_t _stream_q2w_video_ctrl_req_retx(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Q2w* q = q2w_of(s);
  if (!q->retx) {
    OSM_LOG(OSM_LOG_MIN, kTagQ, "%s There is no module to handle the request retranmission", q->label);
    return CIR_ERROR_INVALID_STATUS;
  }
  const uint32_t count = pack ? osm_ova_next_as<uint32_t>(pack) : 0;
  // Checked before the loop below, which writes one array element per number.
  if (count > CIR_STREAM_Q2WV_MAX_RETX) {
    OSM_LOG(OSM_LOG_MIN, kTagQ, "%s Too many seq_no (%u/max=%u)", q->label, count,
            static_cast<uint32_t>(CIR_STREAM_Q2WV_MAX_RETX));
    return CIR_ERROR_INVALID_VALUE;
  }
  uint16_t seqs[CIR_STREAM_Q2WV_MAX_RETX];
  // RTP sequence numbers have 16 bits, so higher bits are cut off: 65537 becomes 1.
  for (uint32_t i = 0; i < count; ++i) seqs[i] = static_cast<uint16_t>(osm_ova_next_as<uint32_t>(pack));
  cir_stat_t* msg = cir_stat_create(s->zone, "req_retx", kRrrSize);
  const int n = msg ? cir_fci_make_rrr(static_cast<uint8_t*>(msg->data), kRrrSize, 0, s->attr.tgt_attr.ssrc, seqs, count)
                    : 0;
  cir_rtcp_fb_hdr_t hdr{};
  // The message is parsed back to get the header the node expects beside the bytes. A failed
  // allocation has left n at 0 and ends here too.
  if (n <= 0 || !cir_rtcp_fb_parse_hdr(static_cast<const uint8_t*>(msg->data), static_cast<size_t>(n), &hdr)) {
    OSM_LOG(OSM_LOG_MIN, kTagQ, "%s Failed to make rrr", q->label);
    if (msg) osm_obj_release_default(msg);
    return CIR_ERROR;
  }
  msg->size = static_cast<uint32_t>(n);
  // The length goes in as size_t, and the bytes as a const pointer, to give the variable arguments
  // exact types. The message is released once the node has answered.
  const int32_t r = cir_module_ctrl(q->retx, CIR_MOD_CTRL_FEEDBACK, &hdr, static_cast<const uint8_t*>(msg->data),
                                    static_cast<size_t>(n));
  osm_obj_release_default(msg);
  return r;
}

// Replaces the live picture with a recording. The new reader is opened before the old one is given
// up, so a bad path leaves everything as it was.
int32_t _stream_q2w_video_ctrl_replace_video(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Q2w* q = q2w_of(s);
  const char* path = pack ? osm_ova_next_as<const char*>(pack) : nullptr;
  cir_fmt_t* reader = path ? cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, path, s->frame_zone) : nullptr;
  if (!reader) {
    OSM_LOG(OSM_LOG_MIN, kTagQ, "Failed to replace video by %s", path ? path : "(null)");
    return CIR_ERROR;
  }
  q->reader.release();
  q->reader.adopt(reader);
  // Cuts the line's output off from the stream, so that live pictures do not mix with the
  // recording. The reader is attached in _stream_q2w_video_start, and _stream_q2w_video_open
  // attaches the line again.
  cir_media_line_detach_target(s->line);
  // Recorded packets have to leave under the stream's own target SSRC.
  cir_fmt_reader_set_ssrc(reader, s->attr.tgt_attr.ssrc);
  OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Replace video for ssrc %d/0x%08x by %s", q->label,
          static_cast<int>(s->attr.tgt_attr.ssrc), s->attr.tgt_attr.ssrc, path);
  return CIR_OK;
}

// The fixed part of the line is depack, bridge, enc, retx; the source attribute decides about the
// receivers in front. The full line is fec_rx, rtp_rx, depack, bridge, enc, retx. On failure
// everything that was opened is closed.
bool _stream_q2w_video_open(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  Q2w* q = q2w_of(s);
  copy_attrs(s, src, tgt);
  const cir_media_attr_t* sa = &s->attr.src_attr;
  const cir_media_attr_t* ta = &s->attr.tgt_attr;
  q2w_label(s);
  bool ok = cir_media_line_build(s->line, 0, q->depack.get(), q->bridge.get(), q->enc.get(), q->retx.get(),
                                 CIR_MODULE_LIST_END) == 1;
  if (ok && sa->rtp.enabled) {
    if (!q->rtp_rx) q->rtp_rx.adopt(cir_stream_gw_make_flow(s, "rtp_receiver", nullptr));
    // A null anchor inserts at the head, so the later insertion ends up first: the RTP receiver
    // goes in before the FEC receiver, which then stands in front of it.
    ok = q->rtp_rx && cir_media_line_insert_before(s->line, nullptr, q->rtp_rx) == 1;
  }
  if (ok && sa->fec.enabled) {
    if (!q->fec_rx) q->fec_rx.adopt(cir_stream_gw_make_flow(s, "fec_receiver", nullptr));
    ok = q->fec_rx && cir_media_line_insert_before(s->line, nullptr, q->fec_rx) == 1;
  }
  cir_media_line_attach_target_callback(s->line, s, cir_stream_super_on_completed_media);
  // Receiving modules open with the source attribute, those from the bridge on with the target's.
  // Receivers that this open does not use are null and skipped, even if an earlier open made them.
  const cir_stream_gw_open_item_t items[] = {{q->depack, sa},
                                             {sa->rtp.enabled ? q->rtp_rx.get() : nullptr, sa},
                                             {sa->fec.enabled ? q->fec_rx.get() : nullptr, sa},
                                             {q->bridge, ta},
                                             {q->enc, ta},
                                             {q->retx, ta}};
  if (!ok || !cir_stream_gw_open_modules(kTagQ, items, 6) || !cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTagQ, "%s Failed to open stream[%s]", q->label, name_of(s));
    close_modules({q->fec_rx, q->rtp_rx, q->depack, q->bridge, q->enc, q->retx});
    return false;
  }
  osm_evtq_regist_int_with_taskq(s->internal_evtq, s, CIR_EVENT_FBM_PEI, q2w_on_rx_event, s, s->taskq);
  OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Opened...", q->label);
  cir_module_ctrl(q->retx, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RETX_RES_KEY_RETRANS_DIRECT), 1u);
  // The node is open and in the line but switched off until CIR_STREAM_Q2WV_CTRL_ENABLE_RETX gives
  // it a nonzero keeping time.
  cir_media_line_enable_module(s->line, q->retx, false);
  return true;
}

// The common start, then the recording, if one is set. The reader hands its frames to the same
// completion handler as the line and runs on the stream's queue. If it cannot be attached, this is
// logged and the stream still counts as started.
bool _stream_q2w_video_start(cir_stream_t* s) {
  Q2w* q = q2w_of(s);
  if (!gw_video_start(s, kTagQ, q->label)) return false;
  if (q->reader) {
    cir_fmt_reader_set_sched(q->reader, 50, false);
    if (!cir_fmt_reader_attach_target(q->reader, s, cir_stream_super_on_completed_media, s->taskq, 1000))
      OSM_LOG(OSM_LOG_MIN, kTagQ, "%s Failed to start replace video", q->label);
  }
  return true;
}

// The base follows only when the modules agreed, and the result covers both. A reader that is
// attached is not touched.
bool q2w_pause_resume(cir_stream_t* s, bool pause) {
  bool r = pause ? cir_module_list_pause(s->line) : cir_module_list_resume(s->line);
  if (r) r = pause ? cir_stream_super_pause(s) : cir_stream_super_resume(s);
  OSM_LOG(OSM_LOG_INFO, kTagQ, pause ? "%s Paused...(%s)" : "%s Resumed...(%s)", q2w_of(s)->label, r ? "true" : "false");
  return r;
}

bool _stream_q2w_video_pause(cir_stream_t* s) { return q2w_pause_resume(s, true); }
bool _stream_q2w_video_resume(cir_stream_t* s) { return q2w_pause_resume(s, false); }

// The reader works beside the line and is not in the module list, so it needs its own stop. It is
// kept for the next start.
bool _stream_q2w_video_stop(cir_stream_t* s) {
  Q2w* q = q2w_of(s);
  cir_module_list_stop(s->line);
  const bool r = cir_stream_super_stop(s);
  if (q->reader) cir_fmt_reader_stop(q->reader);
  cir_stream_timer_remove_observer(s, s, _stream_mon_on_timer);
  OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Stopped...", q->label);
  return r;
}

bool _stream_q2w_video_close(cir_stream_t* s) {
  Q2w* q = q2w_of(s);
  close_modules({q->fec_rx, q->rtp_rx, q->depack, q->bridge, q->enc, q->retx});
  const bool r = cir_stream_super_close(s);
  osm_evtq_unregist_int(s->internal_evtq, s, CIR_EVENT_FBM_PEI, q2w_on_rx_event);
  OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Closed...", q->label);
  return r;
}

// The reader is held across stop and close and is given up here or when another one replaces it.
void _stream_q2w_video_uninit(cir_stream_t* s) {
  Q2w* q = q2w_of(s);
  for (cir_stream_gw_module_ref* m : {&q->fec_rx, &q->rtp_rx, &q->depack, &q->bridge, &q->enc, &q->retx})
    m->release();
  q->reader.release();
  OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Released...", q->label);
}

// ---- construction ------------------------------------------------------------------------

const cir_stream_ctrl_entry_t kW2qCtrls[] = {
    {CIR_STREAM_CTRL_REPORT_STAT, cir_stream_gw_ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_SET_PARAM, _stream_w2q_video_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_GET_PARAM, _stream_w2q_video_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_MODIFY_PARAM, _stream_w2q_video_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_W2QV_CTRL_CVO, _stream_w2q_video_on_ctrl_id_enable_cvo, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_W2QV_CTRL_SIMULCAST, _stream_w2q_video_ctrl_id_simulcast, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_W2QV_CTRL_TX_PAUSE, _stream_w2q_video_ctrl_tx, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_W2QV_CTRL_TX_RESUME, _stream_w2q_video_ctrl_tx, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
};

// SET and GET are DIRECT here and SYNC in the W2Q table: their handler only returns an error, so
// nothing is gained by going through the queue.
const cir_stream_ctrl_entry_t kQ2wCtrls[] = {
    {CIR_STREAM_CTRL_REPORT_STAT, cir_stream_gw_ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_SET_PARAM, _stream_q2w_video_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_GET_PARAM, _stream_q2w_video_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_MODIFY_PARAM, _stream_q2w_video_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_Q2WV_CTRL_REQ_KEYFRAME, _stream_q2w_video_ctrl_keyframe, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_Q2WV_CTRL_CVO, _stream_q2w_video_ctrl_cvo, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_Q2WV_CTRL_ENABLE_RETX, _stream_q2w_video_ctrl_enable_retx, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_Q2WV_CTRL_REQ_RETX, _stream_q2w_video_ctrl_req_retx, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_Q2WV_CTRL_REPLACE, _stream_q2w_video_ctrl_replace_video, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
};

// The bridge sends the pictures its 10 ms scheduler takes out on its own,
// outside a run of the stream's line: they wait behind it until the stream
// runs its line from there, which the bridge asks for through its user
// callback. Without it a released picture would leave only with the next
// received packet, and the last pictures before a pause not at all.
void run_bridge_output_on_line(cir_stream_t* s, cir_module_t* bridge) {
  const cir_module_user_cbs_t cbs = {cir_stream_run_on_line};
  cir_module_set_user_cbs(bridge, &cbs, s);
}

// Arguments and result of the module making that runs on the stream's queue. It lives on the
// creator's stack, which waits for the queue. depack_pack is null for W2Q, whose depacketizers
// belong to the receive contexts.
struct Make {
  cir_stream_t* s;
  osm_ova_t* bridge_pack;
  osm_ova_t* depack_pack;
  bool ok;
};

// Creates the base with the record type and uninit hook of the direction. The type given here is
// what _stream_mon_on_timer later uses to choose the cast, so the two must agree. Null when it
// fails.
cir_stream_t* init(bool w2q, const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone, osm_taskqueue_t* taskq,
                   osm_ova_t* crte_pack) {
  cir_stream_t* s = nullptr;
  if (w2q)
    cir_stream_init_as<W2q>(name, zone, _stream_w2q_video_uninit, CIR_STREAM_TYPE_W2Q_VIDEO, CIR_DIRECTION_ALL,
                            CIR_STREAM_FLAG_LARGE_FRAMES, frame_zone, taskq, cir_stream_impl_on_media_async,
                            cir_stream_impl_on_scp_async, nullptr, crte_pack, &s);
  else
    cir_stream_init_as<Q2w>(name, zone, _stream_q2w_video_uninit, CIR_STREAM_TYPE_Q2W_VIDEO, CIR_DIRECTION_ALL,
                            CIR_STREAM_FLAG_LARGE_FRAMES, frame_zone, taskq, cir_stream_impl_on_media_async,
                            cir_stream_impl_on_scp_async, nullptr, crte_pack, &s);
  if (!s) OSM_LOG_ASSERT("Failed to create stream");
  return s;
}

void set_ops(cir_stream_t* s, bool w2q) {
  s->ops.open = w2q ? _stream_w2q_video_open : _stream_q2w_video_open;
  s->ops.start = w2q ? _stream_w2q_video_start : _stream_q2w_video_start;
  s->ops.pause = w2q ? _stream_w2q_video_pause : _stream_q2w_video_pause;
  s->ops.resume = w2q ? _stream_w2q_video_resume : _stream_q2w_video_resume;
  s->ops.stop = w2q ? _stream_w2q_video_stop : _stream_q2w_video_stop;
  s->ops.close = w2q ? _stream_w2q_video_close : _stream_q2w_video_close;
  s->ops.getstat = cir_stream_gw_getstat;
  s->ops.logstat = cir_stream_gw_logstat;
  s->ops.on_scp = w2q ? _stream_w2q_video_on_scp : _stream_q2w_video_on_scp;
  // Only W2Q takes over the media entry, because it has to route packets to contexts first. Q2W
  // keeps the entry that the base set up and feeds its line directly.
  if (w2q) s->ops.on_media = _stream_w2q_video_on_media;
  s->ctrl_map = w2q ? kW2qCtrls : kQ2wCtrls;
  s->ctrl_count = w2q ? sizeof kW2qCtrls / sizeof kW2qCtrls[0] : sizeof kQ2wCtrls / sizeof kQ2wCtrls[0];
}

}  // namespace

// Makes just the bridge. The senders wait for an open that needs them, and the depacketizers for
// the first packets.
cir_stream_t* cir_stream_w2q_video_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack) {
  cir_stream_t* s = init(true, name, zone, frame_zone, taskq, crte_pack);
  if (!s) return nullptr;
  W2q* w = w2q_of(s);
  default_attr(&s->attr.tgt_attr, 0);
  default_attr(&s->attr.src_attr, CIR_VIDEO_CODEC_TYPE_VP8);
  for (uint32_t i = 0; i < CIR_STREAM_GW_VIDEO_MAX_LAYERS; ++i) w->res[i] = i;
  set_ops(s, true);
  osm_ova_t* p = osm_ova_create(s->ova_pool, 1, "bridge_init_param");
  if (!p) {
    OSM_LOG_ASSERT("Failed to create ova");
    cir_stream_release(s);
    return nullptr;
  }
  // Source flag 0, target flag 1, then the seed, which is fixed to -1 here. The explicit types
  // keep the 64-bit seed apart from the 32-bit flags.
  osm_ova_put(p, int32_t{0});
  osm_ova_put(p, int32_t{1});
  osm_ova_put(p, int64_t{-1});
  Make mk{s, p, nullptr, false};
  // Waits for the queue, so mk and the pack stay valid while the lambda uses them. The pack can be
  // released right after.
  osm_taskqueue_sync(
      taskq,
      [](void* arg) {
        auto* m = static_cast<Make*>(arg);
        W2q* ww = w2q_of(m->s);
        ww->bridge.adopt(cir_stream_gw_make_flow(m->s, "vid_bridge", m->bridge_pack));
        m->ok = ww->bridge != nullptr;
        if (m->ok) run_bridge_output_on_line(m->s, ww->bridge);
      },
      &mk);
  osm_ova_release(p);
  if (!mk.ok) {
    OSM_LOG_ASSERT("Failed to create modules");
    // Releasing the stream runs its uninit hook, which gives up whatever was made.
    cir_stream_release(s);
    return nullptr;
  }
  w2q_label(s);
  OSM_LOG(OSM_LOG_INFO, kTagW, "%s Created", w->label);
  return s;
}

// Makes the four modules that stand in the line at each open; the receivers in front of them wait
// for an open that needs them.
cir_stream_t* cir_stream_q2w_video_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack) {
  cir_stream_t* s = init(false, name, zone, frame_zone, taskq, crte_pack);
  if (!s) return nullptr;
  Q2w* q = q2w_of(s);
  // Taken from the creation pack after the base has been given the same pack. Without a pack the
  // seed is -1, the value that W2Q passes to its bridge.
  q->seed = crte_pack ? osm_ova_next_as<int64_t>(crte_pack) : -1;
  default_attr(&s->attr.tgt_attr, CIR_VIDEO_CODEC_TYPE_VP8);
  default_attr(&s->attr.src_attr, CIR_VIDEO_CODEC_TYPE_RVK3);
  set_ops(s, false);
  osm_ova_t* dp = osm_ova_create(s->ova_pool, 1, "depack_init_param");
  osm_ova_t* bp = osm_ova_create(s->ova_pool, 1, "bridge_init_param");
  if (!dp || !bp) {
    OSM_LOG_ASSERT("Failed to create ova");
    osm_ova_release(dp);
    osm_ova_release(bp);
    cir_stream_release(s);
    return nullptr;
  }
  // Mirror of the W2Q values: the depacketizer's flag is 1, and the bridge gets source flag 1 and
  // target flag 0, followed by the seed.
  osm_ova_put(dp, int32_t{1});
  osm_ova_put(dp, uint32_t{0});
  osm_ova_put(dp, uint32_t{CIR_RESOLUTION_TYPE_HD});
  osm_ova_put(bp, int32_t{1});
  osm_ova_put(bp, int32_t{0});
  osm_ova_put(bp, q->seed);
  Make mk{s, bp, dp, false};
  osm_taskqueue_sync(
      taskq,
      [](void* arg) {
        auto* m = static_cast<Make*>(arg);
        Q2w* qq = q2w_of(m->s);
        qq->depack.adopt(cir_stream_gw_make_node(m->s, "vid_depack", m->depack_pack));
        qq->bridge.adopt(cir_stream_gw_make_flow(m->s, "vid_bridge", m->bridge_pack));
        qq->enc.adopt(cir_stream_gw_make_node(m->s, "rtp_encoder", nullptr));
        qq->retx.adopt(cir_stream_gw_make_node(m->s, "retx_res", nullptr));
        // The bridge's callback is set only when all four modules exist, as the stream is released
        // otherwise.
        m->ok = qq->depack && qq->bridge && qq->enc && qq->retx;
        if (m->ok) run_bridge_output_on_line(m->s, qq->bridge);
      },
      &mk);
  osm_ova_release(dp);
  osm_ova_release(bp);
  if (!mk.ok) {
    OSM_LOG_ASSERT("Failed to create modules");
    cir_stream_release(s);
    return nullptr;
  }
  q2w_label(s);
  OSM_LOG(OSM_LOG_INFO, kTagQ, "%s Created", q->label);
  return s;
}

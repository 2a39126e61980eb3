// The audio gateway streams. Operations, controls of modes 1 and 2 and media
// run on the stream's task queue; 0x100A runs on the caller's thread.
#include "media/streams/cir_stream_gw_audio.h"

#include <initializer_list>

#include "media/core/cir_types.h"
#include "media/flows/cir_flow_aud_bridge.h"
#include "media/streams/cir_stream_gw_audio_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "S.W2QA";
constexpr uint32_t kPt = 103;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kBps = 32000;
constexpr uint32_t kPtime = 20;
constexpr uint32_t kVsdElement = 1;

using Gw = cir_stream_gw_audio_t;

Gw* of(cir_stream_t* s) { return reinterpret_cast<Gw*>(s); }
const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

// The last key is the bypass key, so the video-only keys from CIR_STREAM_GW_FEC_PROBING_BPS upward
// fall outside this style's range and are answered -99.
const cir_stream_gw_fec_style_t kFecStyle = {kTag, "", CIR_STREAM_GW_FEC_BYPASS, OSM_LOG_CRIT, OSM_LOG_INFO};

// Resets the whole attribute before filling it, so fields not named here, SSRC and FEC among them,
// hold their value-initialised state until an open copies in other attributes. The creator passes
// a ptime of 20 for the target and 0 for the source.
void default_attr(cir_media_attr_t* a, uint32_t codec, uint32_t ptime) {
  *a = cir_media_attr_t{};
  a->media_type = CIR_MEDIA_TYPE_AUDIO;
  a->u.audio.codec_type = codec;
  a->u.audio.bps = kBps;
  a->u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  a->u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  a->u.audio.channels = 1;
  a->rtp.enabled = 1;
  a->rtp.pt = kPt;
  a->rtp.audio_tx_ptime = ptime;
  a->rtp.clock_rate = kRate;
}

// Closes every module the stream holds that is open (the W2Q FEC sender is
// opened even while it is not in the line).
void close_modules(Gw* g) {
  // The status test lets this run after an open that failed part-way: modules not made yet are
  // null, and those below OPENED are skipped.
  for (cir_module_t* m : std::initializer_list<cir_module_t*>{g->fec_rx, g->rx, g->bridge, g->tx, g->fec_tx})
    if (m && m->status >= CIR_MOD_STATUS_OPENED) cir_module_close(m);
}

// Second half of both opens, called once the line is built. The modules open before the stream
// base. If only the base refuses, the modules are already open and close_modules has to undo them;
// after a module failure cir_stream_gw_open_modules has already closed what it opened.
bool finish_open(cir_stream_t* s, const cir_stream_gw_open_item_t* items, int count) {
  Gw* g = of(s);
  cir_media_line_attach_target_callback(s->line, s, cir_stream_super_on_completed_media);
  if (!cir_stream_gw_open_modules(kTag, items, count) || !cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    close_modules(g);
    return false;
  }
  return true;
}

// A null attribute keeps what the stream already holds: the defaults from create on a first open,
// the attributes of the previous open on a later one. The opens then work from the stream's
// copies, not from their arguments.
void copy_attrs(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  if (src) s->attr.src_attr = *src;
  if (tgt) s->attr.tgt_attr = *tgt;
}

bool _stream_w2q_audio_open(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  Gw* g = of(s);
  copy_attrs(s, src, tgt);
  const cir_media_attr_t* sa = &s->attr.src_attr;
  const cir_media_attr_t* ta = &s->attr.tgt_attr;
  const int32_t built = ta->fec.enabled
                            ? cir_media_line_build(s->line, 0, g->rx.get(), g->bridge.get(), g->tx.get(),
                                                   g->fec_tx.get(), CIR_MODULE_LIST_END)
                            : cir_media_line_build(s->line, 0, g->rx.get(), g->bridge.get(), g->tx.get(),
                                                   CIR_MODULE_LIST_END);
  if (built != 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  // The decoder opens with the source attribute, the bridge and what follows it with the target's.
  // fec_tx is in this list with FEC off too, so the opened modules and the line built above differ
  // in that case.
  const cir_stream_gw_open_item_t items[] = {{g->rx, sa}, {g->bridge, ta}, {g->tx, ta}, {g->fec_tx, ta}};
  return finish_open(s, items, 4);
}

bool _stream_q2w_audio_open(cir_stream_t* s, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  Gw* g = of(s);
  copy_attrs(s, src, tgt);
  const cir_media_attr_t* sa = &s->attr.src_attr;
  const cir_media_attr_t* ta = &s->attr.tgt_attr;
  if (cir_media_line_build(s->line, 0, g->rx.get(), g->bridge.get(), g->tx.get(), CIR_MODULE_LIST_END) != 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  cir_module_t* fec = nullptr;
  if (sa->fec.enabled) {
    // Made once; a later open puts the same receiver in front again.
    if (!g->fec_rx) g->fec_rx.adopt(cir_stream_gw_make_flow(s, "fec_receiver", nullptr));
    fec = g->fec_rx;
    // The null anchor puts the receiver at the head, which gives fec_rx, rx, bridge, tx: the FEC
    // stage has to see the packets before "rtp_receiver" does.
    if (!fec || cir_media_line_insert_before(s->line, nullptr, fec) != 1) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
      return false;
    }
  }
  // With FEC off, fec is null and its entry is skipped, even if g->fec_rx is still held from an
  // earlier open.
  const cir_stream_gw_open_item_t items[] = {{fec, sa}, {g->rx, sa}, {g->bridge, ta}, {g->tx, ta}};
  return finish_open(s, items, 4);
}

// The modules start before the stream base. If one fails, the whole list is stopped again to undo
// a partial start, and the base is not started.
bool _stream_gw_audio_start(cir_stream_t* s) {
  if (!cir_module_list_start(s->line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to start modules");
    cir_module_list_stop(s->line);
    return false;
  }
  cir_stream_super_start(s);
  return true;
}

// The base follows only if the modules' step succeeded; otherwise its state stays as it was and
// the caller gets false. Resume works the same way.
bool _stream_gw_audio_pause(cir_stream_t* s) { return cir_module_list_pause(s->line) && cir_stream_super_pause(s); }
bool _stream_gw_audio_resume(cir_stream_t* s) {
  return cir_module_list_resume(s->line) && cir_stream_super_resume(s);
}

// Unlike pause, stop goes on to the base whatever the modules did, so the result is the base's
// alone.
bool _stream_gw_audio_stop(cir_stream_t* s) {
  cir_module_list_stop(s->line);
  return cir_stream_super_stop(s);
}

// Closes from the stream's record and not from its line, so a FEC sender that was opened but left
// out of the line is closed as well.
bool _stream_gw_audio_close(cir_stream_t* s) {
  close_modules(of(s));
  return cir_stream_super_close(s);
}

// Release hook: the stream holds the one reference of each module.
void _stream_gw_audio_uninit(cir_stream_t* s) {
  Gw* g = of(s);
  for (cir_stream_gw_module_ref* m : {&g->fec_rx, &g->rx, &g->bridge, &g->tx, &g->fec_tx}) m->release();
}

// Serves all three FEC parameter controls; id tells cir_stream_gw_fec_param which one it is. With
// FEC off in the target attribute it passes null, which is answered 3 although fec_tx exists.
int32_t _stream_w2q_audio_on_ctrl_id_common_key(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  Gw* g = of(s);
  // The FEC sender works only while it is in the line.
  cir_module_t* fec = s->attr.tgt_attr.fec.enabled ? g->fec_tx.get() : nullptr;
  return cir_stream_gw_fec_param(s, fec, id, pack, &kFecStyle);
}

// Shared by both directions. The bridge receives the element id and its answer becomes the
// control's result; without a bridge the pack is left unread.
int32_t _stream_gw_audio_ctrl_ali(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Gw* g = of(s);
  if (!g->bridge) return CIR_ERROR_INVALID_STATUS;
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  return cir_module_ctrl(g->bridge, CIR_AUD_BRIDGE_CTRL_ENABLE_ALI, osm_ova_next_as<uint32_t>(pack));
}

int32_t _stream_w2q_audio_ctrl_enable_rtp_extension(cir_stream_t* s, uint32_t, osm_ova_t* pack) {
  Gw* g = of(s);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  // The pack holds the element id first and the on/off value second, so these two reads must keep
  // their order.
  const uint32_t elem = osm_ova_next_as<uint32_t>(pack);
  const uint32_t on = osm_ova_next_as<uint32_t>(pack);
  if (elem != kVsdElement || !g->bridge) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Not supported Quarn RTP extension element id:%u", elem);
    return CIR_ERROR_NOT_SUPPORTED;
  }
  return cir_module_ctrl(g->bridge, CIR_AUD_BRIDGE_CTRL_ENABLE_VSD, on);
}

// GET can answer through pointers in the pack, as CIR_STREAM_GW_FEC_PROTECTING does, so it is
// SYNC: the caller's variables must still exist when the handler writes to them.
const cir_stream_ctrl_entry_t kW2qCtrls[] = {
    {CIR_STREAM_CTRL_REPORT_STAT, cir_stream_gw_ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_SET_PARAM, _stream_w2q_audio_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_GET_PARAM, _stream_w2q_audio_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_CTRL_MODIFY_PARAM, _stream_w2q_audio_on_ctrl_id_common_key, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_GW_AUDIO_CTRL_ALI, _stream_gw_audio_ctrl_ali, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_HDREXT_ELEM, _stream_w2q_audio_ctrl_enable_rtp_extension, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
};

const cir_stream_ctrl_entry_t kQ2wCtrls[] = {
    {CIR_STREAM_CTRL_REPORT_STAT, cir_stream_gw_ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_GW_AUDIO_CTRL_ALI, _stream_gw_audio_ctrl_ali, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
};

// Builds the init values of "aud_bridge", one flag for the source side and one for the target
// side: W2Q passes 0 and 1, Q2W passes 1 and 0. The caller owns the pack and releases it after the
// bridge is made. Gives null when no pack can be created.
osm_ova_t* bridge_pack(cir_stream_t* s, int32_t src_own, int32_t dst_own) {
  osm_ova_t* p = osm_ova_create(s->ova_pool, 1, "bridge_init_param");
  if (!p) return nullptr;
  osm_ova_put(p, src_own);
  osm_ova_put(p, dst_own);
  return p;
}

// Builds either direction in one order: base, default attributes, operation and control tables,
// then modules. Once the base exists, a failure releases the stream, and its uninit hook gives up
// the modules made so far.
cir_stream_t* create(bool w2q, const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                     osm_taskqueue_t* taskq, osm_ova_t* crte_pack) {
  cir_stream_t* s = nullptr;
  cir_stream_init_as<Gw>(name, zone, _stream_gw_audio_uninit,
                         w2q ? CIR_STREAM_TYPE_W2Q_AUDIO : CIR_STREAM_TYPE_Q2W_AUDIO, CIR_DIRECTION_ALL, 1,
                         frame_zone, taskq, cir_stream_impl_on_media_async, cir_stream_impl_on_scp_async, nullptr,
                         w2q ? nullptr : crte_pack, &s);
  if (!s) {
    OSM_LOG_ASSERT("Failed to create stream");
    return nullptr;
  }
  Gw* g = of(s);
  g->w2q = w2q;
  default_attr(&s->attr.tgt_attr, w2q ? CIR_AUDIO_CODEC_TYPE_TQA2 : CIR_AUDIO_CODEC_TYPE_OPUS, kPtime);
  default_attr(&s->attr.src_attr, w2q ? CIR_AUDIO_CODEC_TYPE_OPUS : CIR_AUDIO_CODEC_TYPE_TQA2, 0);
  s->ops.open = w2q ? _stream_w2q_audio_open : _stream_q2w_audio_open;
  s->ops.start = _stream_gw_audio_start;
  s->ops.pause = _stream_gw_audio_pause;
  s->ops.resume = _stream_gw_audio_resume;
  s->ops.stop = _stream_gw_audio_stop;
  s->ops.close = _stream_gw_audio_close;
  s->ops.getstat = cir_stream_gw_getstat;
  s->ops.logstat = cir_stream_gw_logstat;
  s->ctrl_map = w2q ? kW2qCtrls : kQ2wCtrls;
  s->ctrl_count = w2q ? sizeof kW2qCtrls / sizeof kW2qCtrls[0] : sizeof kQ2wCtrls / sizeof kQ2wCtrls[0];
  osm_ova_t* pack = bridge_pack(s, w2q ? 0 : 1, w2q ? 1 : 0);
  if (!pack) {
    OSM_LOG_ASSERT("Failed to create ova");
    cir_stream_release(s);
    return nullptr;
  }
  // Modules are made on the stream's queue, where they work.
  struct Make {
    Gw* g;
    osm_ova_t* pack;
    bool ok;
  } mk = {g, pack, false};
  // The call waits until the queue has run the lambda. That is why the lambda can work on mk,
  // which lives on this stack, and why mk.ok is settled afterwards.
  osm_taskqueue_sync(
      taskq,
      [](void* arg) {
        auto* m = static_cast<Make*>(arg);
        Gw* gw = m->g;
        cir_stream_t* st = &gw->base;
        if (gw->w2q) {
          gw->rx.adopt(cir_stream_gw_make_node(st, "rtp_decoder", nullptr));
          gw->bridge.adopt(cir_stream_gw_make_flow(st, "aud_bridge", m->pack));
          gw->tx.adopt(cir_stream_gw_make_flow(st, "rtp_sender", nullptr));
          gw->fec_tx.adopt(cir_stream_gw_make_flow(st, "fec_sender", nullptr));
          // Each maker may give null. They are all tried first and then checked together, so a
          // failure leaves the made ones in the record for the release below.
          m->ok = gw->rx && gw->bridge && gw->tx && gw->fec_tx;
        } else {
          gw->rx.adopt(cir_stream_gw_make_flow(st, "rtp_receiver", nullptr));
          gw->bridge.adopt(cir_stream_gw_make_flow(st, "aud_bridge", m->pack));
          gw->tx.adopt(cir_stream_gw_make_node(st, "rtp_encoder", nullptr));
          m->ok = gw->rx && gw->bridge && gw->tx;
        }
      },
      &mk);
  const bool ok = mk.ok;
  // Released after the sync call because the bridge's maker takes it there, and before the check
  // so that success and failure share one release.
  osm_ova_release(pack);
  if (!ok) {
    OSM_LOG_ASSERT(w2q ? "Failed to create Module" : "Failed to create Modules");
    cir_stream_release(s);
    return nullptr;
  }
  return s;
}

}  // namespace

cir_stream_t* cir_stream_w2q_audio_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack) {
  return create(true, name, zone, frame_zone, taskq, crte_pack);
}

cir_stream_t* cir_stream_q2w_audio_create(const char* name, osm_zone_t* zone, cir_frame_zone_t* frame_zone,
                                          osm_taskqueue_t* taskq, osm_ova_t* crte_pack) {
  return create(false, name, zone, frame_zone, taskq, crte_pack);
}

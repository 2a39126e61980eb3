// The audio receive stream: creation with its module chain, the life cycle,
// the device pull, the media line's completion, module events and the
// control table. The playout itself is cir_stream_audio_rx_playout.cpp.
//
// Threads: every operation, control of mode 1 or 2, the play timer, the
// pull statistics task and the on-demand playout run on the stream's task
// queue. The pull enters on the device's thread: it takes the sample buffer
// under `asb_lock` and reads it under the buffer's own lock, and hands the
// format change and the on-demand playout to the queue, waiting for them.
// Controls of mode 0 answer on the caller's thread; the two that reach a
// module (set and get) run the module's control on the queue.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "media/streams/cir_stream_audio_rx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_aud_fsb.h"
#include "media/nodes/cir_node_resampler.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_stream_audio_rx_common.h"
#include "media/streams/cir_stream_audio_rx_int.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"

const char kCirAudioRxTag[] = "S.A.RX";

namespace {

const char* const kTag = kCirAudioRxTag;
constexpr char kUser[] = "dflt-user";
constexpr double kMinVolumeDb = -90.30899810791016;  // -20 log10(32768) in single precision
constexpr double kMaxVolumeDb = 9.0;
constexpr uint32_t kMinClockRate = 1000;  // below it one frame's timestamp step is 0

// Module control ids (the module framework's and the modules' own).
constexpr uint32_t kModApply = 0x101;
constexpr uint32_t kModSet = 0x102;
constexpr uint32_t kModGet = 0x103;
constexpr uint32_t kModModify = 0x104;
constexpr uint32_t kModFeedback = 0x107;
constexpr uint32_t kRetxEnable = 0x1101;
constexpr uint32_t kRetxDisable = 0x1102;
constexpr uint32_t kMixerTrack = 0x30003;
constexpr int32_t kVolKeyVolume = 0x5000;
constexpr int32_t kVolKeyMute = 0x5001;
constexpr int32_t kVolKeyFadeIn = 0x5002;
constexpr int32_t kVolKeyFadeOut = 0x5003;

const char* name_of(const cir_stream_audio_rx_t* s) { return cir_unit_get_name(&s->base.unit); }

uint32_t status_of(const cir_stream_t* s) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(s->status)).load(std::memory_order_acquire);
}

void set_default_attrs(cir_stream_audio_rx_t* s) {
  s->rx_attr = cir_media_attr_t{};
  s->rx_attr.media_type = CIR_MEDIA_TYPE_AUDIO;
  s->rx_attr.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_TQA2;
  s->rx_attr.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  s->rx_attr.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  s->rx_attr.u.audio.channels = 1;
  s->out_attr = s->rx_attr;
  s->out_attr.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
}

void set_default_params(cir_audio_rx_param_t* p) {
  p->rt_reqd_cover = 0.97;
  p->ms_init_tfsbd = 2 * kCirAudioRxFrameMs;
  p->ms_fsbuff_mn = 40;
  p->ms_fsbuff_mx = 1160;
  p->ms_fsbuff_gd = 60;
  p->ms_fsbuff_staytime_thre = 15000;
  p->ms_heavy_fsb_len_thre = 1000;
  p->ms_dscd_intv_thre = 200;
  p->ms_normal_dscd_distance = 4 * kCirAudioRxFrameMs;
  p->ms_aggressive_dscd_distance = 760;
  p->ms_fsb_len_thre_srun = 40;
}

void log_default_config(const cir_audio_rx_param_t& p) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "Default Configuration\n");
  osm_log_msg_add(&msg, "Ratio for covering required delay: %f\n", p.rt_reqd_cover);
  osm_log_msg_add(&msg, "Initial Target FSB Length(msec): %d\n", p.ms_init_tfsbd);
  osm_log_msg_add(&msg, "Minimum Target FSB Length(msec): %d\n", p.ms_fsbuff_mn);
  osm_log_msg_add(&msg, "Maximum Target FSB Length(msec): %d\n", p.ms_fsbuff_mx);
  osm_log_msg_add(&msg, "Guard Target Frame Stream Buffer Length(msec): %d\n", p.ms_fsbuff_gd);
  osm_log_msg_add(&msg, "FSB length threshold for heavy discard in run state(msec): %d\n", p.ms_heavy_fsb_len_thre);
  osm_log_msg_add(&msg, "Distance threshold for aggressive discard in run state(msec): %d\n",
                  p.ms_aggressive_dscd_distance);
  osm_log_msg_add(&msg, "Distance threshold for normal discard in run state(msec): %d\n", p.ms_normal_dscd_distance);
  osm_log_msg_add(&msg, "Discard interval threshold in run state(msec): %d\n", p.ms_dscd_intv_thre);
  osm_log_msg_add(&msg, "FSB length threshold for discard in silence run state(msec): %d\n", p.ms_fsb_len_thre_srun);
  osm_log_msg_add(&msg, "FSB stayed time threshold to discard(msec): %d", p.ms_fsbuff_staytime_thre);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// ---- the sample buffer shared with the pulling thread ----------------------

// The buffer with a reference for the caller, or null.
cir_audio_sample_buff_t* take_asb(cir_stream_audio_rx_t* s) { return cir_audio_rx_asb_take(&s->asb_lock, &s->asb); }

// Replaces the buffer (on the queue); the old one is released outside the lock.
void swap_asb(cir_stream_audio_rx_t* s, cir_audio_sample_buff_t* asb) { cir_audio_rx_asb_swap(&s->asb_lock, &s->asb, asb); }

void store_out_format(cir_stream_audio_rx_t* s, uint32_t rate, uint32_t channels, uint32_t type) {
  cir_audio_rx_store(s->out_rate, rate);
  cir_audio_rx_store(s->out_channels, channels);
  cir_audio_rx_store(s->out_sample_type, type);
}

// ---- modules ---------------------------------------------------------------

cir_module_t* made(cir_module_t* m) { return cir_audio_rx_made(m); }

cir_module_t* make_node(cir_stream_audio_rx_t* s, const char* type, void* arg, const char* suffix) {
  cir_stream_t* b = &s->base;
  return made(cir_mod_factory_create_node(b->mod_factory, type, "bmod", true, b->taskq, b->internal_evtq, arg, suffix));
}

cir_module_t* make_flow(cir_stream_audio_rx_t* s, const char* type, void* arg) {
  cir_stream_t* b = &s->base;
  return made(cir_mod_factory_create_flow(b->mod_factory, type, "bmod", true, b->taskq, b->internal_evtq, arg, nullptr));
}

// Creates the twelve modules; the first failure stops with its line.
void _rx_create_modules(cir_stream_audio_rx_t* s) {
  static uint8_t fec_config = 1;
  cir_flow_rtp_receiver_init_t rtp_config{s->pkt_frames, 1};
  if (!(s->net_rx = make_node(s, "net_analyzer_rx", s->analyzer, nullptr))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node net analyzer factory create fail");
    return;
  }
  if (!(s->fec_rx = make_flow(s, "fec_receiver", &fec_config))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Flow fec receiver factory create fail");
    return;
  }
  if (!(s->rtp_rx = make_flow(s, "rtp_receiver", &rtp_config))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Flow receiver factory create fail");
    return;
  }
  if (!(s->retx_req = make_node(s, "retx_req", nullptr, nullptr))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node retransmission request factory create fail");
    return;
  }
  if (!(s->decoder = make_flow(s, "audio_decoder", nullptr))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Flow decoder factory create fail");
    return;
  }
  if (!(s->vqe = make_flow(s, "vqe", nullptr))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Flow vqe factory create fail");
    return;
  }
  if (!(s->mixer = make_node(s, "mixer", nullptr, nullptr))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node mixer factory create fail");
    return;
  }
  if (!(s->usr_vol = make_node(s, "vol", nullptr, "usr"))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node user volume factory create fail");
    return;
  }
  if (!(s->sys_vol = make_node(s, "vol", nullptr, "sys"))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node system volume factory create fail");
    return;
  }
  if (!(s->resampler = make_node(s, "resampler", nullptr, nullptr))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node resampler factory create fail");
    return;
  }
  if (!(s->depack = make_node(s, "depack", nullptr, nullptr))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node depack factory create fail");
    return;
  }
  if (!(s->fsb_node = cir_node_aud_fsb_create(s->base.taskq, s->base.internal_evtq, s->fsb))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Node nd_fsbuff create fail");
    return;
  }
}

// The modules in the media line's order.
void line_modules(cir_stream_audio_rx_t* s, cir_module_t* out[12]) {
  cir_module_t* const m[12] = {s->net_rx, s->fec_rx,  s->rtp_rx, s->retx_req, s->depack,  s->fsb_node,
                               s->decoder, s->vqe,    s->mixer,  s->usr_vol,  s->sys_vol, s->resampler};
  std::copy(m, m + 12, out);
}

bool reset_module(cir_module_t* m) {
  if (!m || (m->status != CIR_MOD_STATUS_OPENED && m->status != CIR_MOD_STATUS_STARTED) || !m->def.ops.reset)
    return false;
  return m->def.ops.reset(m, false);
}

bool _rx_open_modules(cir_stream_audio_rx_t* s) {
  static const struct {
    int32_t key;
    int32_t value;
  } kVqe[] = {{0x2701, 3}, {0x2702, 0}, {0x2800, 0}, {0x2900, 0}, {0x2003, 0},
              {0x2300, 0}, {0x2100, 0}, {0x2400, 0}, {0x2500, 0}};
  if (s->vqe)
    for (const auto& v : kVqe) cir_module_ctrl(s->vqe, kModSet, v.key, v.value);
  cir_module_t* mods[12];
  line_modules(s, mods);
  for (int i = 0; i < 12; ++i) {
    cir_media_attr_t attr = i == 11 ? s->out_attr : s->rx_attr;
    if (!mods[i] || !cir_module_open(mods[i], &attr)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open-module %s", cir_module_get_name(mods[i]));
      if (s->line_built) cir_module_list_close(s->base.line);
      return false;
    }
  }
  // The output starts silent and fades in over a second.
  cir_module_ctrl(s->sys_vol, kModModify, kVolKeyFadeOut, 0);
  cir_module_ctrl(s->sys_vol, kModModify, kVolKeyMute, 1);
  cir_module_ctrl(s->sys_vol, kModModify, kVolKeyFadeOut, 500);
  cir_module_ctrl(s->sys_vol, kModModify, kVolKeyFadeIn, 1000);
  cir_module_ctrl(s->sys_vol, kModModify, kVolKeyMute, 0);
  return true;
}

const uint32_t kSubscribed[] = {CIR_EVENT_RECEIVED_FIRST_PACKET, CIR_EVENT_AUDIO_PLAY_FINSHED,
                                CIR_EVENT_AUDIO_BW_CHANGED, CIR_EVENT_FBM_RRR};

void subscribe_events(cir_stream_audio_rx_t* s, bool on) {
  for (uint32_t id : kSubscribed) {
    if (on)
      osm_evtq_regist_int(s->base.internal_evtq, nullptr, id, cir_stream_audio_rx_event_handler, s, nullptr);
    else
      osm_evtq_unregist_int(s->base.internal_evtq, nullptr, id, cir_stream_audio_rx_event_handler);
  }
}

void stop_play_timer(cir_stream_audio_rx_t* s) { cir_audio_rx_play_timer_stop(&s->play_timer); }

// The timer holds the stream until it ends.
void _stream_rx_task_stop(cir_stream_audio_rx_t* s) {
  cir_stream_super_stop(&s->base);
  stop_play_timer(s);
  _rx_rtst_finish(s);
  if (s->sub_ml) cir_stream_audio_sub_ml_stop(s->sub_ml);
  if (s->line_built) cir_module_list_stop(s->base.line);
  _rx_print_info(s);
  _rx_stat_stop_log(s);
}

// The delayed stop after a fade-out; a stream stopped or closed meanwhile
// is left as it is.
void task_delayed_stop(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(ctx->obj);
  const uint32_t status = s->base.status;
  if (status != CIR_STREAM_STATUS_STARTED && status != CIR_STREAM_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "The stream(%p) is no longer running(%s), skip the stop after fadeout",
            static_cast<void*>(s), cir_stream_status_name(status));
    return;
  }
  _stream_rx_task_stop(s);
}

void _stream_audio_rx_uninit(cir_stream_t* b) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_TRACF_BEGIN();
  s->pull_wnd.release();
  s->latency.release();
  s->sch_err.release();
  s->pkt_frames.release();
  s->fsb.release();
  stop_play_timer(s);
  swap_asb(s, nullptr);
  s->sub_ml.release();
  _rx_stat_release(s);
  _rx_rtst_release(s);
  s->analyzer.release();
  if (s->line_built) {
    cir_module_list_release(b->line);
  } else {
    cir_module_t* mods[12];
    line_modules(s, mods);
    for (cir_module_t* m : mods) cir_module_release(m);
  }
  OSM_TRACF_END();
}

// ---- controls ----------------------------------------------------------------

double clamp_volume(double db) {
  if (db > kMaxVolumeDb || db < kMinVolumeDb) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Volume dB(%f) is out of range. This value will be saturated in %.1f~%.1f.", db,
            kMinVolumeDb, kMaxVolumeDb);
    return db > kMaxVolumeDb ? kMaxVolumeDb : kMinVolumeDb;
  }
  return db;
}

int32_t module_ctrl_by_key(cir_stream_audio_rx_t* s, uint32_t id, osm_ova_t* pack) {
  const auto key = osm_ova_next_as<int32_t>(pack);
  const cir_audio_rx_key_map_t* k = cir_audio_rx_find_module_key(key);
  if (!k) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid control key(%d) for id(0x%x)", key, id);
    return CIR_ERROR_INCORRECT_TYPE;
  }
  cir_module_t* m = k->vqe ? s->vqe : s->usr_vol;
  const uint32_t mod_id = id == CIR_STREAM_AUDIO_RX_CTRL_SET ? kModSet
                          : id == CIR_STREAM_AUDIO_RX_CTRL_GET ? kModGet
                                                               : kModModify;
  if (mod_id == kModGet) return cir_module_ctrl(m, mod_id, k->module_key, osm_ova_next_as<void*>(pack));
  if (k->is_double) {
    double v = osm_ova_next_as<double>(pack);
    if (key == CIR_STREAM_AUDIO_RX_KEY_USR_VOLUME) v = clamp_volume(v);
    return cir_module_ctrl(m, mod_id, k->module_key, v);
  }
  return cir_module_ctrl(m, mod_id, k->module_key, osm_ova_next_as<int32_t>(pack));
}

void task_module_ctrl(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(ctx->obj);
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx->data));
  const int32_t r = module_ctrl_by_key(s, id, ctx->args);
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = r;
  ctx->result = static_cast<uint32_t>(r);
}

int32_t _cir_stream_audio_rx_on_ctrl_id(cir_stream_t* b, uint32_t id, osm_ova_t* pack) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  cir_module_t* target = nullptr;
  switch (id) {
    case CIR_STREAM_AUDIO_RX_CTRL_APPLY_VQE:
      target = s->vqe;
      break;
    case CIR_STREAM_AUDIO_RX_CTRL_APPLY_DECODER:
      target = s->decoder;
      break;
    case CIR_STREAM_AUDIO_RX_CTRL_APPLY_USR_VOL:
      target = s->usr_vol;
      break;
    default:
      break;
  }
  if (target) return cir_module_ctrl(target, kModApply);
  if (!pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  // Set and get answer on the caller's thread, but the modules belong to
  // the stream's queue: their control runs there while the caller waits.
  if (!osm_taskqueue_compare_current(b->taskq)) {
    int32_t r = CIR_ERROR;
    if (!cir_taskqueue_run(b->taskq, task_module_ctrl, s, pack, reinterpret_cast<void*>(static_cast<uintptr_t>(id)),
                           &r, s, nullptr, nullptr))
      return CIR_ERROR_INVALID_STATUS;
    return r;
  }
  return module_ctrl_by_key(s, id, pack);
}

int32_t _cir_stream_audio_rx_on_ctrl_reset_vqe(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  cir_module_t* vqe = cir_audio_rx_of(b)->vqe;
  if (!vqe || (vqe->status != CIR_MOD_STATUS_OPENED && vqe->status != CIR_MOD_STATUS_STARTED)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to reset vqe (status:%s)", vqe ? cir_module_status_to_str(vqe->status) : "null");
    return CIR_ERROR;
  }
  (void)pack;
  if (!vqe->def.ops.reset) return CIR_OK;
  return vqe->def.ops.reset(vqe, false) ? CIR_OK : CIR_ERROR;
}

int32_t _cir_stream_audio_rx_on_ctrl_mixer(cir_stream_t* b, uint32_t id, osm_ova_t* pack) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  cir_source_t* source = pack ? osm_ova_next_as<cir_source_t*>(pack) : nullptr;
  if (!source) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL. source info is needed to mix");
    return CIR_ERROR;
  }
  const uint32_t ssrc = cir_source_get_ssrc(source);
  switch (id) {
    case CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGIN: {
      const auto mute = osm_ova_next_as<uint32_t>(pack);
      const auto solo = osm_ova_next_as<uint32_t>(pack);
      return cir_stream_audio_sub_ml_plugin_source(b, s->sub_ml, source, static_cast<uint8_t>(mute),
                                                   static_cast<uint8_t>(solo));
    }
    case CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGOUT:
      return cir_stream_audio_sub_ml_plugout_source(b, s->sub_ml, source, osm_ova_next_as<uint32_t>(pack));
    case CIR_STREAM_AUDIO_RX_CTRL_MIXER_TRACK: {
      const auto key = osm_ova_next_as<int32_t>(pack);
      switch (key) {
        case CIR_STREAM_AUDIO_RX_KEY_MIX_SOLO:
        case CIR_STREAM_AUDIO_RX_KEY_MIX_MUTE:
        case CIR_STREAM_AUDIO_RX_KEY_MIX_FADE:
          return cir_module_ctrl(s->mixer, kMixerTrack, ssrc,
                                 static_cast<uint32_t>(key - CIR_STREAM_AUDIO_RX_KEY_MIX_SOLO),
                                 osm_ova_next_as<uint32_t>(pack));
        case CIR_STREAM_AUDIO_RX_KEY_MIX_VOLUME:
          return cir_module_ctrl(s->mixer, kMixerTrack, ssrc, 3u, clamp_volume(osm_ova_next_as<double>(pack)));
        default:
          OSM_LOG(OSM_LOG_MIN, kTag, "Failed to ctrl mixer, invalid ctrl key:%d, ssrc:%d", key,
                  static_cast<int>(ssrc));
          return CIR_ERROR;
      }
    }
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to ctrl mixer, invalid ctrl id:%d, ssrc:%d", static_cast<int>(id),
              static_cast<int>(ssrc));
      return CIR_ERROR;
  }
}

int32_t _cir_stream_audio_rx_on_ctrl_fadeout_time(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to control fadeout time. ova is NULL. fadeout time is needed");
    return CIR_ERROR;
  }
  const auto ms = osm_ova_next_as<uint32_t>(pack);
  if (ms > CIR_STREAM_AUDIO_RX_MAX_FADEOUT_MS) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to control fadeout time. %u is exceed the maximum(%u)", ms,
            static_cast<uint32_t>(CIR_STREAM_AUDIO_RX_MAX_FADEOUT_MS));
    return CIR_ERROR;
  }
  cir_audio_rx_of(b)->fadeout_ms = ms;
  OSM_LOG(OSM_LOG_INFO, kTag, "The fadeout time of stream(%p) has been set. It will take %u(ms) to close this stream",
          static_cast<void*>(b), ms);
  return CIR_OK;
}

// The player parameters by key: name, field, whether 0 is accepted.
struct ParamDef {
  int32_t key;
  const char* name;
  int32_t cir_audio_rx_param_t::*field;
  bool zero_ok;
};

const ParamDef kParams[] = {
    {CIR_STREAM_AUDIO_RX_KEY_INIT_TFSBD, "ms_init_tfsbd", &cir_audio_rx_param_t::ms_init_tfsbd, false},
    {CIR_STREAM_AUDIO_RX_KEY_FSBUFF_MN, "ms_fsbuff_mn", &cir_audio_rx_param_t::ms_fsbuff_mn, false},
    {CIR_STREAM_AUDIO_RX_KEY_FSBUFF_MX, "ms_fsbuff_mx", &cir_audio_rx_param_t::ms_fsbuff_mx, false},
    {CIR_STREAM_AUDIO_RX_KEY_FSBUFF_GD, "ms_fsbuff_gd", &cir_audio_rx_param_t::ms_fsbuff_gd, true},
    {CIR_STREAM_AUDIO_RX_KEY_FSBUFF_STAYTIME_THRE, "ms_fsbuff_staytime_thre",
     &cir_audio_rx_param_t::ms_fsbuff_staytime_thre, true},
    {CIR_STREAM_AUDIO_RX_KEY_HEAVY_FSB_LEN_THRE, "ms_heavy_fsb_len_thre", &cir_audio_rx_param_t::ms_heavy_fsb_len_thre,
     false},
    {CIR_STREAM_AUDIO_RX_KEY_DSCD_INTV_THRE, "ms_dscd_intv_thre", &cir_audio_rx_param_t::ms_dscd_intv_thre, false},
    {CIR_STREAM_AUDIO_RX_KEY_NORMAL_DSCD_DISTANCE, "ms_normal_dscd_distance",
     &cir_audio_rx_param_t::ms_normal_dscd_distance, false},
    {CIR_STREAM_AUDIO_RX_KEY_AGGRESSIVE_DSCD_DISTANCE, "ms_aggressive_dscd_distance",
     &cir_audio_rx_param_t::ms_aggressive_dscd_distance, false},
    {CIR_STREAM_AUDIO_RX_KEY_FSB_LEN_THRE_SRUN, "ms_fsb_len_thre_srun", &cir_audio_rx_param_t::ms_fsb_len_thre_srun,
     false},
};

const ParamDef* find_param(int32_t key) {
  for (const ParamDef& p : kParams)
    if (p.key == key) return &p;
  return nullptr;
}

int32_t _cir_stream_audio_rx_on_ctrl_to_modify_rx_player_param(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  cir_audio_rx_param_t& prm = cir_audio_rx_of(b)->param;
  if (!pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  const auto key = osm_ova_next_as<int32_t>(pack);
  if (key == CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER) {
    const auto v = osm_ova_next_as<double>(pack);
    if (v > 0) {
      cir_audio_rx_store(prm.rt_reqd_cover, v);
      OSM_LOG(OSM_LOG_INFO, kTag, "Audio rx config value is modified(rt_reqd_cover = %f).", v);
    } else {
      OSM_LOG(OSM_LOG_MIN, kTag, "Wrong control value(rt_reqd_cover = %f). Ignore this", v);
    }
    return CIR_OK;
  }
  const ParamDef* p = find_param(key);
  if (!p) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to modify audio rx player param, undefined control key(%u)",
            static_cast<uint32_t>(key));
    return CIR_ERROR;
  }
  const auto v = osm_ova_next_as<int32_t>(pack);
  if (v > 0 || (v == 0 && p->zero_ok)) {
    cir_audio_rx_store(prm.*(p->field), v);
    OSM_LOG(OSM_LOG_INFO, kTag, "Audio rx config value is modified(%s = %d).", p->name, v);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Wrong control value(%s = %d). Ignore this", p->name, v);
  }
  return CIR_OK;
}

int32_t _cir_stream_audio_rx_on_ctrl_to_get_rx_player_param(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  const cir_audio_rx_param_t& prm = cir_audio_rx_of(b)->param;
  if (!pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  const auto key = osm_ova_next_as<int32_t>(pack);
  void* out = osm_ova_next_as<void*>(pack);
  const ParamDef* p = find_param(key);
  if (key != CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER && !p) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get audio rx player param, undefined control key(%u)",
            static_cast<uint32_t>(key));
    return CIR_ERROR;
  }
  if (!out) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  if (!p)
    *static_cast<double*>(out) = cir_audio_rx_load(prm.rt_reqd_cover);
  else
    *static_cast<int32_t*>(out) = cir_audio_rx_load(prm.*(p->field));
  return CIR_OK;
}

int32_t _cir_stream_audio_rx_on_ctrl_report_stat(cir_stream_t* b, uint32_t, osm_ova_t*) {
  return cir_stream_getstat_z(b, static_cast<int32_t>(sizeof(cir_stream_audio_rx_stat_t)));
}

int32_t retx_req_ctrl(cir_stream_audio_rx_t* s, bool enable, osm_ova_t* pack) {
  const char* what = enable ? "enable" : "disable";
  if (!s->retx_req) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to %s retransmission request (Node retransmission request is null)", what);
    return CIR_ERROR_INVALID_STATUS;
  }
  const int32_t r = cir_module_ctrl(s->retx_req, enable ? kRetxEnable : kRetxDisable, pack);
  if (r != CIR_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to %s retransmission request (Node retransmission request error)", what);
    return r;
  }
  if (s->line_built) cir_media_line_enable_module(s->base.line, s->retx_req, enable);
  return CIR_OK;
}

int32_t _cir_stream_audio_rx_on_ctrl_enable_retx_req(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  return retx_req_ctrl(cir_audio_rx_of(b), true, pack);
}

int32_t _cir_stream_audio_rx_on_ctrl_disable_retx_req(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  return retx_req_ctrl(cir_audio_rx_of(b), false, pack);
}

const cir_stream_ctrl_entry_t kCtrlMap[] = {
    {CIR_STREAM_AUDIO_RX_CTRL_SET, _cir_stream_audio_rx_on_ctrl_id, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_AUDIO_RX_CTRL_GET, _cir_stream_audio_rx_on_ctrl_id, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_AUDIO_RX_CTRL_MODIFY, _cir_stream_audio_rx_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_APPLY_VQE, _cir_stream_audio_rx_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_APPLY_DECODER, _cir_stream_audio_rx_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_APPLY_USR_VOL, _cir_stream_audio_rx_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_RESET_VQE, _cir_stream_audio_rx_on_ctrl_reset_vqe, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGIN, _cir_stream_audio_rx_on_ctrl_mixer, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGOUT, _cir_stream_audio_rx_on_ctrl_mixer, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_MIXER_TRACK, _cir_stream_audio_rx_on_ctrl_mixer, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_FADEOUT_TIME, _cir_stream_audio_rx_on_ctrl_fadeout_time, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, _cir_stream_audio_rx_on_ctrl_to_modify_rx_player_param,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER, _cir_stream_audio_rx_on_ctrl_to_get_rx_player_param,
     CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_AUDIO_RX_CTRL_REPORT_STAT, _cir_stream_audio_rx_on_ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_OVERLOAD, cir_stream_ctrl_enable_oc, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_ENABLE_RETX_REQ, _cir_stream_audio_rx_on_ctrl_enable_retx_req,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_CTRL_DISABLE_RETX_REQ, _cir_stream_audio_rx_on_ctrl_disable_retx_req,
     CIR_STREAM_CTRL_MODE_ASYNC},
};
static_assert(sizeof kCtrlMap / sizeof kCtrlMap[0] == 18, "the control table has 18 entries");

// ---- the pull's tasks ------------------------------------------------------------

// On the queue: the sample buffer and the resampler take the pulled format.
void task_change_format(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(ctx->obj);
  OSM_ASSERT_ON_QUEUE(s->base.taskq);
  const auto* f = static_cast<const cir_audio_format_t*>(ctx->data);
  if (cir_node_resampler_get_out_sampling_rate(s->resampler) == f->sample_rate &&
      cir_node_resampler_get_out_channel(s->resampler) == f->channels &&
      cir_node_resampler_get_out_sample_type(s->resampler) == f->sample_type)
    return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] output format changes to %uHz %uch %s", name_of(s), f->sample_rate, f->channels,
          cir_audio_sample_type_to_str(f->sample_type));
  if (s->asb) cir_audio_sample_buff_reset(s->asb, f->channels, f->sample_type, f->sample_rate);
  cir_node_resampler_reset(s->resampler, CIR_NODE_RESAMPLER_QUALITY, f->sample_rate, f->channels, f->sample_type);
  store_out_format(s, cir_node_resampler_get_out_sampling_rate(s->resampler),
                   cir_node_resampler_get_out_channel(s->resampler),
                   cir_node_resampler_get_out_sample_type(s->resampler));
}

void task_make_attr(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(ctx->obj);
  auto* out = static_cast<cir_media_attr_t*>(ctx->out);
  out[0] = s->rx_attr;
  out[1] = s->out_attr;
}

}  // namespace

// The stream keys of the module controls: the voice-quality flow's keys and
// the user volume's (shared with the receive mixer stream).
const cir_audio_rx_key_map_t* cir_audio_rx_find_module_key(int32_t stream_key) {
  static const cir_audio_rx_key_map_t kKeyMap[] = {
      {65637, true, 0x2003, false}, {65837, true, 0x2300, false}, {65838, true, 0x2301, true},
      {66037, true, 0x2500, false}, {66038, true, 0x2501, false}, {66137, true, 0x2600, false},
      {66138, true, 0x2601, true},  {66237, true, 0x2700, false}, {66238, true, 0x2701, false},
      {66239, true, 0x2702, false}, {66337, true, 0x2800, false}, {66338, true, 0x2801, false},
      {66437, true, 0x2900, false}, {66438, true, 0x2901, false}, {66537, false, kVolKeyVolume, true},
      {66538, false, kVolKeyMute, false}, {66539, false, kVolKeyFadeIn, false}, {66540, false, kVolKeyFadeOut, false},
  };
  for (const cir_audio_rx_key_map_t& e : kKeyMap)
    if (e.stream_key == stream_key) return &e;
  return nullptr;
}

// ---- creation ---------------------------------------------------------------------

cir_stream_t* cir_stream_audio_rx_create(void* /*ctx*/, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                         cir_frame_zone_t* frame_zone) {
  OSM_TRACF_BEGIN();
  cir_stream_t* b = nullptr;
  cir_stream_init_as<cir_stream_audio_rx_t>(name, zone, _stream_audio_rx_uninit, CIR_STREAM_TYPE_NORMAL_AUDIO,
                                            CIR_DIRECTION_RX, CIR_MEDIA_TYPE_AUDIO, frame_zone, taskq, nullptr,
                                            nullptr, nullptr, nullptr, &b);
  if (!b) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create stream");
    OSM_TRACF_END();
    return nullptr;
  }
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  b->ops.open = cir_stream_audio_rx_iface_open;
  b->ops.start = cir_stream_audio_rx_iface_start;
  b->ops.pause = cir_stream_audio_rx_iface_pause;
  b->ops.stop = cir_stream_audio_rx_iface_stop;
  b->ops.close = cir_stream_audio_rx_iface_close;
  b->ops.getstat = cir_stream_audio_rx_iface_getstat;
  b->ops.logstat = cir_stream_audio_rx_iface_logstat;
  b->ops.on_scp = cir_stream_audio_rx_iface_on_scp;
  b->ops.get_frame = cir_stream_audio_rx_iface_get_frame;
  b->ctrl_map = kCtrlMap;
  b->ctrl_count = sizeof kCtrlMap / sizeof kCtrlMap[0];
  s->state = CIR_AUDIO_RX_ST_INIT;

  const char* failure = nullptr;
  if (!s->fsb.adopt(cir_frame_stream_buff_create(b->zone, "aud-fsb")))
    failure = "aud-fsb create failure";
  else if (!s->pkt_frames.adopt(osm_array_create(b->zone)))
    failure = "pktframe_array create failure";
  set_default_params(&s->param);
  if (!failure) {
    // [0, 1360) ms in steps of half a frame over 30 s of arrivals, outliers counted.
    if (!s->latency.adopt(
            osm_mvhist_create(b->zone, "aud-latency", 0, 1360, kCirAudioRxTimerMs, 1, 30000 * OSM_NS_PER_MS)))
      failure = "XodWnd creation fail";
  }
  if (!failure && !s->sch_err.adopt(osm_mvwnd_create(b->zone, "sch-err", 2000 * OSM_NS_PER_MS)))
    failure = "ScherrWnd creation fail";
  if (!failure && !s->pull_wnd.adopt(osm_mvwnd_create(b->zone, "aud-pull-xsmplcnt", 1000 * OSM_NS_PER_MS)))
    failure = "PullXSmplCntWnd creation fail";
  s->sch_err_max = cir_audio_rx_wnd_max_t{};
  s->pull_wnd_max = cir_audio_rx_wnd_max_t{};
  if (failure) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "%s", failure);
    cir_stream_release(b);
    OSM_TRACF_END();
    return nullptr;
  }
  set_default_attrs(s);
  s->analyzer.adopt(cir_rtp_net_analyze_rx_create());
  _rx_create_modules(s);
  if (s->net_rx && s->fec_rx && s->rtp_rx && s->retx_req && s->depack && s->fsb_node && s->decoder && s->vqe &&
      s->mixer && s->usr_vol && s->sys_vol && s->resampler) {
    s->line_built = cir_media_line_build(b->line, 0, s->net_rx, s->fec_rx, s->rtp_rx, s->retx_req, s->depack,
                                         s->fsb_node, s->decoder, s->vqe, s->mixer, s->usr_vol, s->sys_vol,
                                         s->resampler, CIR_MODULE_LIST_END) == 1;
    if (s->line_built) cir_media_line_attach_target_callback(b->line, b, cir_stream_audio_rx_media_completed_handler);
  }
  s->sch_err_avg = 0;
  s->last_tick_ns = 0;
  s->target_fsd = static_cast<uint32_t>(s->param.ms_init_tfsbd);
  s->last_kind = "init";
  s->talk_id = -1;
  if (!_rx_stat_create(s)) {
    cir_stream_release(b);
    OSM_TRACF_END();
    return nullptr;
  }
  log_default_config(s->param);
  OSM_TRACF_END();
  return b;
}

bool cir_stream_audio_rx_make_attr(cir_stream_t* b, uint32_t ssrc, uint32_t codec, uint32_t bw, uint32_t sample_type,
                                   uint32_t channels, uint32_t pt, uint32_t fec_pt, uint32_t crypto_type,
                                   const uint8_t* key, uint32_t key_len, cir_media_attr_t* rx, cir_media_attr_t* out) {
  if (!b) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid stream");
    return false;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "%s", __func__);
  // The stream's records belong to its queue.
  cir_media_attr_t records[2];
  if (!cir_taskqueue_run(b->taskq, task_make_attr, b, nullptr, nullptr, records, b, nullptr, nullptr)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid stream");
    return false;
  }
  if (rx) {
    *rx = records[0];
    rx->ssrc = ssrc;
    rx->u.audio.codec_type = codec;
    rx->u.audio.bw_type = bw;
    rx->u.audio.sample_type = sample_type;
    rx->u.audio.channels = channels;
    rx->rtp.enabled = 1;
    rx->rtp.pt = pt;
    rx->rtp.clock_rate = 48000;
    rx->rtp.crypto_type = crypto_type;
    rx->fec.pt = fec_pt;
    if (crypto_type != 0) {
      if (key_len > sizeof rx->rtp.key - 1) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid key size");
        return false;
      }
      if (key && key_len) memcpy(rx->rtp.key, key, key_len);
      rx->rtp.key_len = key_len;
    }
  }
  if (out) {
    *out = records[1];
    out->ssrc = ssrc;
    out->u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
    out->u.audio.bw_type = bw;
    out->u.audio.sample_type = sample_type;
    out->u.audio.channels = channels;
    out->rtp.enabled = 0;
  }
  return true;
}

// ---- life cycle ----------------------------------------------------------------------

bool cir_stream_audio_rx_iface_open(cir_stream_t* b, const cir_media_attr_t* rx, const cir_media_attr_t* out) {
  OSM_ASSERT_ON_QUEUE(b->taskq);
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  // Below 1000 Hz one frame's timestamp step would be 0 (and divide by zero).
  if (!rx || rx->rtp.clock_rate < kMinClockRate) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open stream [%s]", name_of(s));
    OSM_TRACF_END();
    return false;
  }
  s->rx_attr = *rx;
  if (out) {
    cir_media_attr_t o = *out;
    if (o.u.audio.bw_type == CIR_AUDIO_BW_TYPE_SWB) {
      OSM_LOG(OSM_LOG_MIN, kTag, "%s is not supported yet. Bandwidth will be changed to %s",
              cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_SWB), cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_FB));
      o.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    }
    s->out_attr = o;
  }
  b->attr.src_attr = s->rx_attr;
  b->attr.tgt_attr = s->out_attr;
  if (s->asb) {
    swap_asb(s, nullptr);
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] asbuff is not null in open time!", name_of(s));
  }
  const cir_audio_attr_t& oa = s->out_attr.u.audio;
  const uint32_t rate = cir_audio_bw_type_get_sample_rate(oa.bw_type);
  cir_audio_sample_buff_t* asb =
      cir_audio_sample_buff_create_with_lock(b->zone, b->ova_pool, name_of(s), oa.channels, oa.sample_type, rate, nullptr);
  if (!asb) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open stream [%s]", name_of(s));
    OSM_TRACF_END();
    return false;
  }
  swap_asb(s, asb);
  _rx_stat_reset_counters(s);
  if (!_rx_open_modules(s)) {
    OSM_TRACF_END();
    return false;
  }
  store_out_format(s, cir_node_resampler_get_out_sampling_rate(s->resampler),
                   cir_node_resampler_get_out_channel(s->resampler),
                   cir_node_resampler_get_out_sample_type(s->resampler));
  s->sub_ml.release();
  s->sub_ml.adopt(cir_stream_audio_sub_ml_create(b, &s->rx_attr, CIR_STREAM_AUDIO_SUB_ML_MAX, s->mixer));
  _rx_rtst_init(s);
  s->pending_cnt = 0;
  s->pending_start_ts = 0;
  s->fadeout_ms = 0;
  subscribe_events(s, true);
  if (!cir_stream_super_open(b)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open stream [%s]", name_of(s));
    OSM_TRACF_END();
    return false;
  }
  OSM_TRACF_END();
  return true;
}

bool cir_stream_audio_rx_iface_start(cir_stream_t* b) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  if (!s->line_built || !cir_module_list_start(b->line)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to start modules");
    if (s->line_built) cir_module_list_stop(b->line);
    OSM_TRACF_END();
    return false;
  }
  if (s->sub_ml) cir_stream_audio_sub_ml_start(s->sub_ml);
  s->ts_incr = static_cast<int64_t>(s->rx_attr.rtp.clock_rate) * kCirAudioRxFrameMs / 1000;
  cir_audio_rx_play_timer_start(b, &s->play_timer, _rx_play_timer_on_schedule, kCirAudioRxTimerMs * OSM_NS_PER_MS);
  if (!s->play_timer) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "play_timer is null");
    OSM_TRACF_END();
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Start player_tinmer scheduled period = %dms incr_rtpts = %lld", kCirAudioRxFrameMs,
          static_cast<long long>(s->ts_incr));
  const bool ok = cir_stream_super_start(b);
  OSM_TRACF_END();
  return ok;
}

bool cir_stream_audio_rx_iface_pause(cir_stream_t* b) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  cir_stream_super_pause(b);
  cir_audio_rx_asb_reset(s->asb);
  reset_module(s->fsb_node);
  reset_module(s->decoder);
  OSM_TRACF_END();
  return true;
}

bool cir_stream_audio_rx_iface_stop(cir_stream_t* b) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) return false;
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  if (s->fadeout_ms > 0) {
    cir_module_ctrl(s->sys_vol, kModModify, kVolKeyFadeOut, static_cast<int32_t>(s->fadeout_ms));
    cir_module_ctrl(s->sys_vol, kModModify, kVolKeyMute, 1);
    // The task holds the stream until it has run.
    cir_taskqueue_after(b->taskq, task_delayed_stop, s, nullptr, nullptr,
                        static_cast<int64_t>(s->fadeout_ms) * OSM_NS_PER_MS, b, nullptr, nullptr);
    OSM_LOG(OSM_LOG_INFO, kTag, "The stream(%p) will be stop after %u ms for fadeout", static_cast<void*>(b),
            s->fadeout_ms);
  } else {
    _stream_rx_task_stop(s);
  }
  OSM_TRACF_END();
  return true;
}

bool cir_stream_audio_rx_iface_close(cir_stream_t* b) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  cir_stream_super_close(b);
  if (s->line_built) cir_module_list_close(b->line);
  set_default_attrs(s);
  if (s->fsb_node) s->st.late = cir_node_aud_fsb_get_discard_count(s->fsb_node);
  subscribe_events(s, false);
  _rx_rtst_release(s);
  const cir_audio_rx_stats_t& st = s->st;
  if (st.enough + st.played + st.gplc + st.pplc != st.ondemand + st.ticks)
    OSM_LOG(OSM_LOG_MIN, kTag, "NOTE: The play stat count summation is not matched.");
  swap_asb(s, nullptr);
  OSM_TRACF_END();
  return true;
}

int32_t cir_stream_audio_rx_iface_on_scp(cir_stream_t* b, void*, cir_stat_t* scp) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  if (!scp || !scp->data) return CIR_PASS;
  const auto* pkt = static_cast<const uint8_t*>(scp->data);
  cir_rtcp_fb_hdr_t hdr{};
  if (!cir_rtcp_fb_parse_hdr(pkt, scp->size, &hdr)) return CIR_PASS;
  if (hdr.pt != CIR_RTCP_PT_RTPFB || hdr.fmt != CIR_RTPFB_FMT_PRETXR) return CIR_PASS;
  return cir_module_ctrl(s->retx_req, kModFeedback, &hdr, pkt, scp->size);
}

// ---- the device pull ---------------------------------------------------------------

int32_t cir_stream_audio_rx_iface_get_frame(cir_stream_t* b, uint32_t, cir_frame_t* frame, uint32_t) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already released stream");
    return CIR_ERROR;
  }
  if (!frame || status_of(b) != CIR_STREAM_STATUS_STARTED) return CIR_ERROR;
  cir_audio_sample_buff_t* asb = take_asb(s);
  if (!asb) return CIR_ERROR;
  const cir_audio_format_t fmt = frame->desc.u.audio.format;
  const uint32_t bps = fmt.sample_type == CIR_AUDIO_SAMPLE_TYPE_SHORT || fmt.sample_type == CIR_AUDIO_SAMPLE_TYPE_FLOAT
                           ? cir_audio_sample_type_get_size(fmt.sample_type)
                           : 0;
  const uint64_t need = static_cast<uint64_t>(bps) * fmt.channels * fmt.samples_per_ch;
  // A frame that cannot hold what it asks for is refused before anything is read.
  if (bps == 0 || fmt.channels == 0 || fmt.sample_rate == 0 || need > cir_frame_get_payload_bufsize(frame)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid pull: %uHz %uch type %u x %u samples into %u bytes", fmt.sample_rate,
            fmt.channels, fmt.sample_type, fmt.samples_per_ch, cir_frame_get_payload_bufsize(frame));
    cir_audio_sample_buff_release(asb);
    return CIR_ERROR_INVALID_VALUE;
  }
  const int64_t now = osm_time_get_mono_ns();
  if (cir_audio_rx_load(s->out_rate) != fmt.sample_rate || cir_audio_rx_load(s->out_channels) != fmt.channels ||
      cir_audio_rx_load(s->out_sample_type) != fmt.sample_type)
    cir_taskqueue_run(b->taskq, task_change_format, s, nullptr, const_cast<cir_audio_format_t*>(&fmt), nullptr, s,
                      nullptr, nullptr);
  const uint32_t requested = fmt.samples_per_ch;
  const uint32_t held = cir_audio_sample_buff_get_sample_count(asb);
  if (osm_ova_t* pack = osm_ova_create(b->ova_pool, 1, "update_smplcnt_wnd")) {
    osm_ova_put<int64_t>(pack, now);
    osm_ova_put<uint32_t>(pack, requested);
    osm_ova_put<uint32_t>(pack, fmt.sample_rate);
    osm_ova_put<uint32_t>(pack, held);
    cir_taskqueue_async(b->taskq, _rx_task_update_smplcnt_wnd, s, pack, nullptr, s, nullptr, nullptr);
    osm_ova_release(pack);
  }
  if (held < requested) {
    if (osm_ova_t* pack = osm_ova_create(b->ova_pool, 1, "get_frame")) {
      osm_ova_put<int64_t>(pack, now);
      osm_ova_put<uint32_t>(pack, requested);
      cir_taskqueue_run(b->taskq, _stream_rx_task_get_frame, s, pack, frame, nullptr, s, nullptr, nullptr);
      osm_ova_release(pack);
    }
  }
  uint8_t* dst = cir_frame_get_payload(frame);
  const uint32_t dst_size = static_cast<uint32_t>(need);
  cir_audio_contributors_t* contributors = nullptr;
  uint32_t got = cir_audio_sample_buff_read_with_contributors(asb, requested, dst_size, dst, &contributors);
  if (got < requested) {
    // Whatever the buffer holds, then silence: the tail never plays old memory.
    const uint32_t have = std::min(cir_audio_sample_buff_get_sample_count(asb), requested);
    got = have ? cir_audio_sample_buff_read_with_contributors(asb, have, dst_size, dst, &contributors) : 0;
    const uint32_t bytes_read = got * bps * fmt.channels;
    memset(dst + bytes_read, 0, dst_size - bytes_read);
    const int64_t last = cir_audio_rx_load(s->short_pull_log_ns);
    if (last == 0 || now - last >= 1000 * OSM_NS_PER_MS) {
      cir_audio_rx_store(s->short_pull_log_ns, now);
      OSM_LOG(OSM_LOG_MIN, kTag, "Un-expected case. read_sample=%u samples_to_read=%u", got, requested);
    }
  }
  if (contributors) cir_audio_frame_set_contributors(frame, contributors);
  cir_audio_frame_set_audio_processed_level(frame, cir_audio_sample_buff_get_last_audio_level(asb));
  cir_frame_set_payload_len(frame, dst_size);
  cir_audio_sample_buff_release(asb);
  return CIR_OK;
}

// ---- media completion and events -------------------------------------------------------

int32_t cir_stream_audio_rx_media_completed_handler(void* stream, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(stream);
  if (!s || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  const int32_t entered = cir_audio_rx_completed_enter(&s->base, s->asb, frame, kTag, name_of(s));
  if (entered != CIR_OK) return entered;
  const cir_audio_format_t& f = frame->desc.u.audio.format;
  const void* samples = cir_frame_get_payload(frame);
  cir_audio_contributors_t* contributors = nullptr;
  cir_audio_frame_get_contributors(frame, &contributors);
  cir_audio_sample_buff_write_with_contributors(s->asb, f.samples_per_ch, samples, contributors);
  cir_audio_rx_completed_level(s->asb, frame);
  return CIR_OK;
}

void cir_stream_audio_rx_event_handler(osm_evtq_event_t* ev) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(ev->user_data);
  const cir_event_t* e = cir_event_from_evtq(ev);
  if (!s || !e) return;
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] event %s(%u) from %p", name_of(s), cir_event_id_name(e->id), e->id, e->src.obj);
  cir_stream_t* b = &s->base;
  switch (e->id) {
    case CIR_EVENT_RECEIVED_FIRST_PACKET:
      if (e->src.obj == s->rtp_rx) cir_stream_fire_event_with_void_param(b, CIR_EVENT_STREAM_RECEIVED_FIRST_PACKET, nullptr);
      break;
    case CIR_EVENT_AUDIO_PLAY_FINSHED:
      if (e->src.obj == s->mixer)
        cir_stream_fire_event_with_uint32_param(b, CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED, e->param.u32);
      break;
    case CIR_EVENT_AUDIO_BW_CHANGED:
      if (e->src.obj == s->decoder)
        cir_stream_fire_event_with_uint32_param(b, CIR_EVENT_STREAM_AUDIO_BW_CHANGED, e->param.u32);
      break;
    case CIR_EVENT_FBM_RRR:
      if (e->src.obj == s->retx_req)
        cir_stream_fire_event_with_data_param(b, CIR_EVENT_STREAM_REQUEST_SEND_SCP, e->param.data);
      break;
    default:
      break;
  }
  OSM_TRACF_END();
}

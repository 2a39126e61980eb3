// The audio receive mixer stream's controls and channels: the control map
// (module parameters, mixer sources, the stop fade-out, the player
// parameters, remote restart, retransmission requests, statistics) and the
// channel list with its source volumes that the mixing pass applies.
//
// Threads: controls of mode 0 answer on the caller's thread; those that
// touch a module or the region run their work on the stream's queue. Every
// channel task runs on the stream's queue.
#include <cmath>
#include <cstring>
#include <string>

#include "media/core/cir_module.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_stream_audio_rx_int.h"
#include "media/streams/cir_stream_audio_rx_mix_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

const char* const kTag = kCirArmTag;
// Commands sent through cir_module_ctrl to the vqe and usr_vol modules. module_ctrl_by_key turns
// the stream's set, get and modify ids into the last three; apply goes out separately with a 0
// argument.
constexpr uint32_t kModApply = 0x101;
constexpr uint32_t kModSet = 0x102;
constexpr uint32_t kModGet = 0x103;
constexpr uint32_t kModModify = 0x104;
// This mixer command is followed by an ssrc, a selector and one value, in that order.
constexpr uint32_t kMixerTrack = 0x30003;
// Serves as the floor of fsbuff_staytime_thre_ms and also as the mark by which the modify handler
// picks the log text that names the minimum. Another kParams row with the same floor would get
// that text too.
constexpr uint32_t kMinStaytimeMs = 1160;

// ---- lists -------------------------------------------------------------------------

ch_info_node_t* make_channel(osm_zone_t* zone, uint32_t id) {
  auto* c = static_cast<ch_info_node_t*>(osm_mem_calloc(zone, 8, 1, sizeof(ch_info_node_t)));
  if (!c) return nullptr;
  // The owner is the node itself, which is how a list walk gets from a link back to its channel.
  // The volume head below has a null owner because walks stop at the head without reading it.
  osm_list_init(&c->link, c);
  c->ch_id = id;
  osm_list_init(&c->vols, nullptr);
  return c;
}

// The new entry is in no list yet. Until the caller links it, the returned pointer is the one way
// to reach it.
cir_arm_vol_node_t* make_vol(osm_zone_t* zone, uint32_t ssrc, float db) {
  auto* v = static_cast<cir_arm_vol_node_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_arm_vol_node_t)));
  if (!v) return nullptr;
  osm_list_init(&v->link, v);
  v->ssrc = ssrc;
  v->vol_db = db;
  return v;
}

// The channel must already be unlinked. Its volumes go first because their list head lies inside
// the memory released next.
void free_channel(ch_info_node_t* c) {
  _cir_arm_empty_vols(&c->vols);
  osm_mem_release(c);
}

// The update rule of one list: set, add, or (at exactly 0 dB) remove.
// Returns 1 changed, 2 added, 3 removed, 0 nothing.
int set_vol_in_list(osm_zone_t* zone, osm_list_t* head, uint32_t ssrc, float db) {
  // Looking up before inserting keeps at most one entry per ssrc in a list.
  cir_arm_vol_node_t* v = _cir_arm_find_vol(head, ssrc);
  if (v) {
    // A volume of exactly 0 dB is kept as no entry, so the lists hold non-zero volumes only. For
    // ssrc 7, -6 adds an entry (2), -3 changes it (1), 0 removes it (3) and a second 0 returns 0.
    // A value of 0.04 is not equal to 0 and stays.
    if (db == 0.f) {
      osm_list_unlink(&v->link);
      osm_mem_release(v);
      return 3;
    }
    v->vol_db = db;
    return 1;
  }
  if (db == 0.f) return 0;
  v = make_vol(zone, ssrc, db);
  if (!v) return 0;
  // The list is circular, so inserting before the head appends at the tail and keeps the order of
  // arrival.
  osm_list_insert_before(head, &v->link);
  return 2;
}

// ---- module parameters -----------------------------------------------------------------

int32_t module_ctrl_by_key(cir_stream_audio_rx_mix_t* s, uint32_t id, osm_ova_t* pack) {
  // Each read moves the pack on, so the key has to be taken before the value. With an unknown key
  // the value stays unread, since its type is not known.
  const auto key = osm_ova_next_as<int32_t>(pack);
  const cir_audio_rx_key_map_t* k = cir_audio_rx_find_module_key(key);
  if (!k) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid control key(%d) for id(0x%x)", key, id);
    return CIR_ERROR_INCORRECT_TYPE;
  }
  // The key map row picks the module, the module's own key and the type of the value.
  cir_module_t* m = k->vqe ? s->vqe : s->usr_vol;
  // The control handler serves the apply ids itself, so the ids left for this choice are set, get
  // and modify.
  const uint32_t mod_id = id == CIR_STREAM_AUDIO_RX_MIX_CTRL_SET   ? kModSet
                          : id == CIR_STREAM_AUDIO_RX_MIX_CTRL_GET ? kModGet
                                                                   : kModModify;
  // For a get, the next argument is a pointer for the result whatever type the key has, so this
  // must come before the split on is_double.
  if (mod_id == kModGet) return cir_module_ctrl(m, mod_id, k->module_key, osm_ova_next_as<void*>(pack));
  // The value must be read as the type the caller packed. Among the double keys, the user volume
  // alone is clamped; the others pass unchanged.
  if (k->is_double) {
    double v = osm_ova_next_as<double>(pack);
    if (key == CIR_STREAM_AUDIO_RX_MIX_KEY_USR_VOLUME) v = cir_arm_clamp_volume(v);
    return cir_module_ctrl(m, mod_id, k->module_key, v);
  }
  return cir_module_ctrl(m, mod_id, k->module_key, osm_ova_next_as<int32_t>(pack));
}

void task_module_ctrl(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ctx->obj);
  // The id travels in the data pointer's own bits, so it is converted back and must not be
  // dereferenced.
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx->data));
  const int32_t r = module_ctrl_by_key(s, id, ctx->args);
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = r;
}

int32_t _cir_stream_audio_rx_mix_on_ctrl_id(cir_stream_t* b, uint32_t id, osm_ova_t* pack) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  // The apply ids carry no arguments and are served before the pack is tested. Set, get and modify
  // need at least a key and go on below.
  switch (id) {
    case CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_VQE:
      return cir_module_ctrl(s->vqe, kModApply, 0);
    case CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_USR_VOL:
      return cir_module_ctrl(s->usr_vol, kModApply, 0);
    case CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_NONE:
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control. The control id(0x%x) reaches no module", id);
      return CIR_ERROR;
    default:
      break;
  }
  if (!pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  // Set and get answer on the caller's thread; the modules belong to the queue.
  if (!osm_taskqueue_compare_current(b->taskq)) {
    // The task writes r and reads the pack while this call waits, so the run must finish before
    // returning; a plain asynchronous post would leave it a pointer to a dead stack variable.
    // CIR_ERROR remains the answer if the task never writes a result.
    int32_t r = CIR_ERROR;
    if (!cir_taskqueue_run(b->taskq, task_module_ctrl, s, pack, reinterpret_cast<void*>(static_cast<uintptr_t>(id)),
                           &r, s, nullptr, nullptr))
      return CIR_ERROR_INVALID_STATUS;
    return r;
  }
  return module_ctrl_by_key(s, id, pack);
}

int32_t _cir_stream_audio_rx_mix_on_ctrl_vqe_stat(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  cir_module_t* vqe = cir_arm_of(b)->vqe;
  // Statistics are read from an opened or started module only; in other states the record is left
  // untouched.
  if (!vqe || (vqe->status != CIR_MOD_STATUS_OPENED && vqe->status != CIR_MOD_STATUS_STARTED)) return CIR_ERROR;
  // A module without a getstat operation counts as success and writes nothing. This is decided
  // before the output pointer is looked at, so CIR_OK alone does not mean the record was filled.
  if (!vqe->def.ops.getstat) return CIR_OK;
  void* out = pack ? osm_ova_next_as<void*>(pack) : nullptr;
  if (!out) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get vqe statistics. No record is given");
    return CIR_ERROR;
  }
  return vqe->def.ops.getstat(vqe, out) ? CIR_OK : CIR_ERROR;
}

// ---- mixer sources ---------------------------------------------------------------------

int32_t _cir_stream_audio_rx_mix_on_ctrl_mixer(cir_stream_t* b, uint32_t id, osm_ova_t* pack) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  // All mixer controls carry the source first; what follows it depends on the id.
  cir_source_t* source = pack ? osm_ova_next_as<cir_source_t*>(pack) : nullptr;
  if (!source) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL. source info is needed to mix");
    return CIR_ERROR;
  }
  const uint32_t ssrc = cir_source_get_ssrc(source);
  switch (id) {
    case CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_PLUGIN: {
      // Two separate statements fix the order, mute and then solo. As arguments of one call the
      // two reads could run in either order and swap the values.
      const auto mute = osm_ova_next_as<uint32_t>(pack);
      const auto solo = osm_ova_next_as<uint32_t>(pack);
      return cir_stream_audio_sub_ml_plugin_source(b, s->sub_ml, source, static_cast<uint8_t>(mute),
                                                   static_cast<uint8_t>(solo));
    }
    case CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_PLUGOUT:
      return cir_stream_audio_sub_ml_plugout_source(b, s->sub_ml, source, osm_ova_next_as<uint32_t>(pack));
    case CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_TRACK: {
      const auto key = osm_ova_next_as<int32_t>(pack);
      switch (key) {
        case CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_SOLO:
        case CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_MUTE:
        case CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_FADE:
          // The selector is the key's distance from MIX_SOLO, so solo itself gives 0. Renumbering
          // these keys would change what the mixer receives.
          return cir_module_ctrl(s->mixer, kMixerTrack, ssrc,
                                 static_cast<uint32_t>(key - CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_SOLO),
                                 osm_ova_next_as<uint32_t>(pack));
        // Volume has the fixed selector 3 and carries a clamped double, where the other keys carry
        // a uint32_t.
        case CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_VOLUME:
          return cir_module_ctrl(s->mixer, kMixerTrack, ssrc, 3u,
                                 cir_arm_clamp_volume(osm_ova_next_as<double>(pack)));
        default:
          OSM_LOG(OSM_LOG_MIN, kTag, "Failed to ctrl mixer, invalid ctrl key:%d, ssrc:%x(%u)", key, ssrc, ssrc);
          return CIR_ERROR;
      }
    }
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to ctrl mixer, invalid ctrl id:%d, ssrc:%x(%u)", static_cast<int>(id), ssrc,
              ssrc);
      return CIR_ERROR;
  }
}

int32_t _cir_stream_audio_rx_mix_on_ctrl_fadeout_time(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to control fadeout time. ova is NULL. fadeout time is needed");
    return CIR_ERROR;
  }
  const auto ms = osm_ova_next_as<uint32_t>(pack);
  // The maximum itself is accepted. A larger value is refused and the earlier fade-out time stays
  // in force.
  if (ms > CIR_STREAM_AUDIO_RX_MIX_MAX_FADEOUT_MS) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to control fadeout time. %u is exceed the maximum(%u)", ms,
            static_cast<uint32_t>(CIR_STREAM_AUDIO_RX_MIX_MAX_FADEOUT_MS));
    return CIR_ERROR;
  }
  cir_arm_of(b)->fadeout_ms = ms;
  OSM_LOG(OSM_LOG_INFO, kTag, "The fadeout time of stream(%p) has been set. It will take %u(ms) to close this stream",
          static_cast<void*>(b), ms);
  return CIR_OK;
}

// ---- player parameters ---------------------------------------------------------------------

struct ParamDef {
  int32_t key;
  const char* name;
  // A pointer to member lets one row serve both the modify and the get handler, through
  // prm.*(p->field).
  uint32_t cir_arm_param_t::*field;
  uint32_t min;  // the smallest accepted value
};

// Holds the uint32_t parameters. rt_reqd_cover has no row because it is a double with its own
// range, and both handlers treat it by key. dscd_intv_thre_ms has no row either, so these two
// controls cannot reach it.
const ParamDef kParams[] = {
    {CIR_STREAM_AUDIO_RX_MIX_KEY_INIT_TFSBD, "init_tfsbd_ms", &cir_arm_param_t::init_tfsbd_ms, 1},
    {CIR_STREAM_AUDIO_RX_MIX_KEY_TFSBUFF_MN, "tfsbuff_mn_ms", &cir_arm_param_t::tfsbuff_mn_ms, 1},
    {CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_MX, "fsbuff_mx_ms", &cir_arm_param_t::fsbuff_mx_ms, 1},
    {CIR_STREAM_AUDIO_RX_MIX_KEY_TFSBUFF_GD, "tfsbuff_gd_ms", &cir_arm_param_t::tfsbuff_gd_ms, 0},
    {CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_DSCD_THRE, "fsbuff_dscd_thre_ms", &cir_arm_param_t::fsbuff_dscd_thre_ms, 1},
    {CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_DSCD_CNT, "fsbuff_dscd_cnt_at_once", &cir_arm_param_t::fsbuff_dscd_cnt_at_once,
     1},
    {CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_STAYTIME_THRE, "fsbuff_staytime_thre_ms",
     &cir_arm_param_t::fsbuff_staytime_thre_ms, kMinStaytimeMs},
};

// Null means that no row has the key. The get handler also gets null for rt_reqd_cover, so there
// null alone is not yet an error.
const ParamDef* find_param(int32_t key) {
  for (const ParamDef& p : kParams)
    if (p.key == key) return &p;
  return nullptr;
}

int32_t _cir_stream_audio_rx_mix_on_ctrl_to_modify_rx_player_param(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  cir_arm_param_t& prm = cir_arm_of(b)->param;
  if (!pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  const auto key = osm_ova_next_as<int32_t>(pack);
  // Tested before the table lookup, because the value must be read as a double and not as the
  // int32_t of the table keys.
  if (key == CIR_STREAM_AUDIO_RX_MIX_KEY_RT_REQD_COVER) {
    const auto v = osm_ova_next_as<double>(pack);
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well. 1
    // is accepted and 0 is not.
    if (!(v > 0 && v <= 1)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Wrong control value(rt_reqd_cover = %f). Ignore this", v);
      return CIR_ERROR;
    }
    cir_arm_store(prm.rt_reqd_cover, v);
    OSM_LOG(OSM_LOG_INFO, kTag, "Audio rx mix attr value is modified(rt_reqd_cover = %f).", v);
    return CIR_OK;
  }
  const ParamDef* p = find_param(key);
  if (!p) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to modify audio rx mix player param, undefined control key(%u)",
            static_cast<uint32_t>(key));
    return CIR_ERROR;
  }
  const auto v = osm_ova_next_as<int32_t>(pack);
  // The sign is tested before the cast, since -1 would become 4294967295 and pass any minimum. A
  // stay time of 1159 is refused and 1160 taken; 0 is fine for tfsbuff_gd_ms but not for
  // init_tfsbd_ms.
  if (v < 0 || static_cast<uint32_t>(v) < p->min) {
    if (p->min == kMinStaytimeMs)
      OSM_LOG(OSM_LOG_MIN, kTag, "Wrong control value(%s = %d). Ignore this.  The min val:%d ", p->name, v,
              static_cast<int>(kMinStaytimeMs));
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Wrong control value(%s = %d). Ignore this", p->name, v);
    return CIR_ERROR;
  }
  // Written with cir_arm_store and read with cir_arm_load, because the get control is in direct
  // mode and may run on a different thread from this one.
  cir_arm_store(prm.*(p->field), static_cast<uint32_t>(v));
  OSM_LOG(OSM_LOG_INFO, kTag, "Audio rx mix attr value is modified(%s = %d).", p->name, v);
  return CIR_OK;
}

int32_t _cir_stream_audio_rx_mix_on_ctrl_to_get_rx_player_param(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  const cir_arm_param_t& prm = cir_arm_of(b)->param;
  if (!pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  const auto key = osm_ova_next_as<int32_t>(pack);
  void* out = osm_ova_next_as<void*>(pack);
  const ParamDef* p = find_param(key);
  // The cover key is let through without a row; any other key needs one.
  if (key != CIR_STREAM_AUDIO_RX_MIX_KEY_RT_REQD_COVER && !p) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to get audio rx player param, undefined control key(%u)",
            static_cast<uint32_t>(key));
    return CIR_ERROR;
  }
  if (!out) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  // After the check above, a missing row can only mean the cover key. The caller must supply a
  // double for it and a uint32_t for the table keys, as the pointer itself carries no type.
  if (!p)
    *static_cast<double*>(out) = cir_arm_load(prm.rt_reqd_cover);
  else
    *static_cast<uint32_t*>(out) = cir_arm_load(prm.*(p->field));
  return CIR_OK;
}

// ---- statistics, restart, retransmission requests ---------------------------------------------

int32_t _cir_stream_audio_rx_mix_on_ctrl_report_stat(cir_stream_t* b, uint32_t, osm_ova_t*) {
  // The size is taken from this stream type's own record, so it follows the struct when fields are
  // added.
  return cir_stream_getstat_z(b, static_cast<int32_t>(sizeof(cir_stream_audio_rx_mix_stat_t)));
}

void task_run_region(cir_task_ctx_t* ctx) {
  // The object was queued as the mixer stream pointer from cir_arm_of, so it must be cast back to
  // that same type.
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ctx->obj);
  auto* frame = static_cast<cir_frame_t*>(ctx->data);
  cir_stream_audio_rx_mix_region_run(s->region, frame);
  // Once queued, the frame belongs to this task, which releases it after the region has run it.
  cir_frame_release(frame, nullptr, "remote_restarted");
}

// The region belongs to the stream's queue: the signal frame runs there.
int32_t _cir_stream_audio_rx_mix_ctrl_on_remote_restarted(cir_stream_t* b, uint32_t, osm_ova_t*) {
  // This control is in direct mode and can meet a stream that is being released. The reference
  // keeps the stream alive while its frame zone and queue are used below.
  OSM_OBJ_HOLD(hold, b, "dflt-user");
  if (!hold) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already release stream[%p]", static_cast<void*>(b));
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_frame_t* frame = cir_frame_create_signal(b->frame_zone, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
  if (!frame) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    return CIR_ERROR;
  }
  // The frame changes hands only if queuing succeeds. On failure it is released here, so exactly
  // one side releases it. CIR_QUEUED_TASK tells the caller that the work is waiting, not that the
  // region has seen the signal.
  if (!cir_taskqueue_async(b->taskq, task_run_region, cir_arm_of(b), nullptr, frame, b, nullptr, nullptr)) {
    cir_frame_release(frame, nullptr, "remote_restarted");
    return CIR_ERROR;
  }
  return CIR_QUEUED_TASK;
}

// Without a pack the value is 0, so a request with no arguments reaches the region as 0, 0.
uint32_t next_u32(osm_ova_t* pack) { return pack ? osm_ova_next_as<uint32_t>(pack) : 0; }

int32_t _cir_stream_audio_rx_mix_on_ctrl_enable_retx_req(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  // Read in separate statements so that the first packed value is a1 and the second a2.
  const uint32_t a1 = next_u32(pack);
  const uint32_t a2 = next_u32(pack);
  return cir_stream_audio_rx_mix_region_enable_retx_req(cir_arm_of(b)->region, a1, a2);
}

int32_t _cir_stream_audio_rx_mix_on_ctrl_disable_retx_req(cir_stream_t* b, uint32_t, osm_ova_t* pack) {
  const uint32_t a1 = next_u32(pack);
  const uint32_t a2 = next_u32(pack);
  return cir_stream_audio_rx_mix_region_disable_retx_req(cir_arm_of(b)->region, a1, a2);
}

}  // namespace

// Ties each control id to its handler and the mode it runs in. SET and GET are direct, so their
// handler moves to the queue by itself. Several ids share a handler that branches on the id: a new
// id given to the module handler without its own case would be taken as a modify.
const cir_stream_ctrl_entry_t kCirArmCtrlMap[] = {
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_SET, _cir_stream_audio_rx_mix_on_ctrl_id, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_GET, _cir_stream_audio_rx_mix_on_ctrl_id, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_MODIFY, _cir_stream_audio_rx_mix_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_VQE, _cir_stream_audio_rx_mix_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_NONE, _cir_stream_audio_rx_mix_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_USR_VOL, _cir_stream_audio_rx_mix_on_ctrl_id, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_VQE_STAT, _cir_stream_audio_rx_mix_on_ctrl_vqe_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_PLUGIN, _cir_stream_audio_rx_mix_on_ctrl_mixer, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_PLUGOUT, _cir_stream_audio_rx_mix_on_ctrl_mixer, CIR_STREAM_CTRL_MODE_SYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_TRACK, _cir_stream_audio_rx_mix_on_ctrl_mixer, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_FADEOUT_TIME, _cir_stream_audio_rx_mix_on_ctrl_fadeout_time,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_REPORT_STAT, _cir_stream_audio_rx_mix_on_ctrl_report_stat,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_REMOTE_RESTARTED, _cir_stream_audio_rx_mix_ctrl_on_remote_restarted,
     CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_MODIFY_PLAYER, _cir_stream_audio_rx_mix_on_ctrl_to_modify_rx_player_param,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_GET_PLAYER, _cir_stream_audio_rx_mix_on_ctrl_to_get_rx_player_param,
     CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_ENABLE_RETX_REQ, _cir_stream_audio_rx_mix_on_ctrl_enable_retx_req,
     CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_AUDIO_RX_MIX_CTRL_DISABLE_RETX_REQ, _cir_stream_audio_rx_mix_on_ctrl_disable_retx_req,
     CIR_STREAM_CTRL_MODE_ASYNC},
};
const uint32_t kCirArmCtrlCount = sizeof kCirArmCtrlMap / sizeof kCirArmCtrlMap[0];
// Adding or removing a row stops the build until this number is changed too.
static_assert(sizeof kCirArmCtrlMap / sizeof kCirArmCtrlMap[0] == 17, "the control map has 17 entries");

// ---- lists ------------------------------------------------------------------------------------------

void _cir_arm_set_default_params(cir_stream_audio_rx_mix_t* s) {
  cir_arm_param_t& p = s->param;
  // The float is widened, giving about 0.9900000095 and not the double 0.99, so an exact
  // comparison with 0.99 would fail.
  p.rt_reqd_cover = static_cast<double>(0.99f);
  p.init_tfsbd_ms = 120;
  p.tfsbuff_mn_ms = 40;
  p.fsbuff_mx_ms = 1160;
  p.tfsbuff_gd_ms = 60;
  p.fsbuff_dscd_thre_ms = 600;
  p.dscd_intv_thre_ms = 120;
  p.fsbuff_dscd_cnt_at_once = 10;
  // Like the other defaults that have a row in kParams, this one meets its minimum there: 15000
  // against 1160.
  p.fsbuff_staytime_thre_ms = 15000;
}

// Must run before any find or add, since walks start at the head's next link and end when they are
// back at the head. Running it on filled lists would drop their entries without releasing them.
void _cir_arm_list_init(cir_stream_audio_rx_mix_t* s) {
  osm_list_init(&s->channels, nullptr);
  osm_list_init(&s->global_vols, nullptr);
  s->channel_count = 0;
}

// A linear search; add_channel refuses duplicate ids, so the first match is the only one.
ch_info_node_t* _cir_arm_find_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id) {
  for (osm_list_t* n = s->channels.next; n != &s->channels; n = n->next) {
    auto* c = static_cast<ch_info_node_t*>(n->owner);
    if (c->ch_id == ch_id) return c;
  }
  return nullptr;
}

// Works on a channel's own list and on the global list alike, as both hold the same node type.
cir_arm_vol_node_t* _cir_arm_find_vol(osm_list_t* head, uint32_t ssrc) {
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    auto* v = static_cast<cir_arm_vol_node_t*>(n->owner);
    if (v->ssrc == ssrc) return v;
  }
  return nullptr;
}

void _cir_arm_empty_vols(osm_list_t* head) {
  // A null next link means the head was never initialised. The loop below would follow that null,
  // so there is nothing to empty.
  if (!head->next) return;
  while (head->next != head) {
    osm_list_t* n = head->next;
    // The link lies inside the block that its owner points to, so it has to leave the list before
    // that block is released.
    osm_list_unlink(n);
    osm_mem_release(n->owner);
  }
}

void _cir_arm_empty_channels(cir_stream_audio_rx_mix_t* s) {
  // Accepts a stream whose lists were never set up, and a second call finds an empty list and does
  // nothing more.
  if (!s->channels.next) return;
  while (s->channels.next != &s->channels) {
    osm_list_t* n = s->channels.next;
    osm_list_unlink(n);
    free_channel(static_cast<ch_info_node_t*>(n->owner));
  }
  s->channel_count = 0;
}

// ---- channel tasks -------------------------------------------------------------------------------------

bool _cir_stream_audio_rx_mix_add_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id) {
  if (_cir_arm_find_channel(s, ch_id)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add a channel. Already exist channel. chid:%u", ch_id);
    return false;
  }
  // The check relies on channel_count matching the list, so every link or unlink of a channel must
  // adjust the count with it.
  if (s->channel_count >= CIR_STREAM_AUDIO_RX_MIX_MAX_CHANNELS) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add a channel(%u). Number of channels exceed the maximum(%u)", ch_id,
            static_cast<uint32_t>(CIR_STREAM_AUDIO_RX_MIX_MAX_CHANNELS));
    return false;
  }
  ch_info_node_t* c = make_channel(s->base.zone, ch_id);
  if (!c) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to add a channel. ch_info_node for chid:%u alloc failed", ch_id);
    return false;
  }
  // A channel that joins late takes over the volumes set earlier for all channels. It gets copies:
  // if ssrc 7 is at -6 globally, the new channel starts with -6, and changing it there later
  // leaves the global entry alone.
  for (osm_list_t* n = s->global_vols.next; n != &s->global_vols; n = n->next) {
    const auto* g = static_cast<const cir_arm_vol_node_t*>(n->owner);
    if (set_vol_in_list(s->base.zone, &c->vols, g->ssrc, g->vol_db) != 0)
      OSM_LOG(OSM_LOG_INFO, kTag, "Channel info added member volume. chid:%u, ssrc=%x(%u), volume_dB=%.1f", ch_id,
              g->ssrc, g->ssrc, static_cast<double>(g->vol_db));
  }
  // The channel is linked and counted only after its volumes are in place, so the early returns
  // above leave the list and the count as they were.
  osm_list_insert_before(&s->channels, &c->link);
  ++s->channel_count;
  OSM_LOG(OSM_LOG_INFO, kTag, "Channel info Added. chid:%u. total ch count:%u", ch_id, s->channel_count);
  return true;
}

bool _cir_stream_audio_rx_mix_del_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id) {
  ch_info_node_t* c = _cir_arm_find_channel(s, ch_id);
  if (!c) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to delete a channel. There is no information related to chid:%u", ch_id);
    return false;
  }
  // Unlinking comes first because freeing releases the link as well. The log line below uses the
  // ch_id argument, as the node no longer exists by then.
  osm_list_unlink(&c->link);
  free_channel(c);
  --s->channel_count;
  OSM_LOG(OSM_LOG_INFO, kTag, "Channel info deleted. chid:%u. total channel count:%u", ch_id, s->channel_count);
  return true;
}

bool _cir_stream_audio_rx_mix_set_focus_channel(cir_stream_audio_rx_mix_t* s, uint32_t count, const uint32_t* ids) {
  // Every id is checked before any flag changes. With ids 5 and 9 and no channel 9, the call fails
  // and the old focus stays whole.
  for (uint32_t i = 0; i < count; ++i)
    if (!_cir_arm_find_channel(s, ids[i])) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to find ch vol node for channel_id:%u", ids[i]);
      return false;
    }
  // The new list replaces the old focus instead of adding to it, so a count of 0 takes the focus
  // from every channel.
  for (osm_list_t* n = s->channels.next; n != &s->channels; n = n->next) static_cast<ch_info_node_t*>(n->owner)->focus = 0;
  std::string list;
  for (uint32_t i = 0; i < count; ++i) {
    // The lookup cannot return null here, since the first loop found every id and nothing has been
    // removed since. For ids 5 and 9 the logged list reads "5|9|".
    _cir_arm_find_channel(s, ids[i])->focus = 1;
    list += std::to_string(ids[i]) + "|";
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "The focus channel list has been changed. focus_ch_count:%u, focus_ch_list:%s", count,
          list.c_str());
  return true;
}

bool _cir_stream_audio_rx_mix_set_mute_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id, uint8_t mute) {
  ch_info_node_t* c = _cir_arm_find_channel(s, ch_id);
  if (!c) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to find ch_info_node for channel_id:%u", ch_id);
    return false;
  }
  // Any non-zero argument is stored as 1. Focus is a separate flag and is logged but not changed.
  c->mute = mute ? 1 : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "The mute value of channel has been changed. chid:%u, mute:%s focus:%s", ch_id,
          c->mute ? "on" : "off", c->focus ? "on" : "off");
  return true;
}

// Sets one source's volume either in the channel ch_id or, when all_chans is non-zero, in each
// present channel and in the global list. In the second case ch_id is ignored.
bool _cir_stream_audio_rx_mix_set_source_volume(cir_stream_audio_rx_mix_t* s, uint32_t ssrc, float db,
                                                uint8_t all_chans, uint32_t ch_id) {
  osm_zone_t* zone = s->base.zone;
  const double d = static_cast<double>(db);
  if (!all_chans) {
    ch_info_node_t* c = _cir_arm_find_channel(s, ch_id);
    if (!c) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Channel not found, cannot set member volume for channel. ssrc:%x(%u), chid:%u, vol:%.1f",
              ssrc, ssrc, ch_id, d);
      return false;
    }
    // The global list is not touched here, so channels added later still start from the global
    // volume. A removal (3) is logged as a change to 0.0, and a result of 0 logs nothing.
    const int r = set_vol_in_list(zone, &c->vols, ssrc, db);
    if (r == 1 || r == 3)
      OSM_LOG(OSM_LOG_INFO, kTag, "The source volume has been changed. ssrc:%x(%u), chid:%u, vol:%.1f", ssrc, ssrc,
              ch_id, d);
    else if (r == 2)
      OSM_LOG(OSM_LOG_INFO, kTag, "The source volume has been added. ssrc:%x(%u), chid:%u, vol:%.1f", ssrc, ssrc, ch_id,
              d);
    return true;
  }
  // Each channel owns its entries, so the value is written to each in turn and replaces one set
  // earlier for a single channel. With 0 dB the source's entry disappears from every channel that
  // has one.
  for (osm_list_t* n = s->channels.next; n != &s->channels; n = n->next) {
    auto* c = static_cast<ch_info_node_t*>(n->owner);
    const int r = set_vol_in_list(zone, &c->vols, ssrc, db);
    if (r == 1 || r == 3)
      OSM_LOG(OSM_LOG_INFO, kTag, "The source volume has been changed. ssrc:%x(%u), chid:%u, vol:%.1f", ssrc, ssrc,
              c->ch_id, d);
    else if (r == 2)
      OSM_LOG(OSM_LOG_INFO, kTag, "The source volume has been added. ssrc:%x(%u), chid:%u, vol:%.1f", ssrc, ssrc,
              c->ch_id, d);
  }
  // Kept for channels that do not exist yet: add_channel copies this list. With no channels at
  // all, this is the only place where the volume is stored.
  const int r = set_vol_in_list(zone, &s->global_vols, ssrc, db);
  if (r == 1 || r == 3)
    OSM_LOG(OSM_LOG_INFO, kTag, "The global source volume has been changed. ssrc:%x(%u), vol:%.1f", ssrc, ssrc, d);
  else if (r == 2)
    OSM_LOG(OSM_LOG_INFO, kTag, "The global source volume has been added. ssrc:%x(%u), vol:%.1f", ssrc, ssrc, d);
  return true;
}

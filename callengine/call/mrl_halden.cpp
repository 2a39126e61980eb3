// The call's offer/answer builder. Everything runs on the call's work queue:
// the local entity is filled once in the start-up task, the peer's offer or
// answer is applied by the participant-protocol steps, and the keys are
// computed when the media are secured. Random nonces, keys and iteration
// counts come from the runtime's generator; key blocks are handed to the
// entities by reference and never logged.
#include "callengine/call/mrl_halden.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_perm_config.h"
#include "callengine/call/mrl_halden_int.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_man_util.h"
#include "callengine/stream/mrl_video_spec.h"
#include "runtime/osm_crypto.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_random.h"
#include "signalling/halden/hld_binary.h"
#include "signalling/halden/hld_nego.h"
#include "signalling/halden/hld_text.h"
#include "signalling/proto/mrl_util.h"

namespace {

const char kTag[] = "mHALDEN";

const char kAudio[] = "A";
const char kVideo[] = "V";
const char kData[] = "D";

enum : uint32_t {
  // A session's payload number is this base plus its idx, so idx 0 gives 96 and idx 2 gives 98. An
  // idx of 31 would land on kFecPayload.
  kPayloadBase = 96,
  kFecPayload = 127,
  kCcfsSrcType = 67,  // extra source of congestion-control feedback
  // Session source ids are role + 10 * idx + base: with role 1, the session at idx 2 gets local id
  // 121 and remote id 221. Within one role the two ranges stay apart while idx is below 10; a
  // local id at idx 10 would equal the remote id at idx 0.
  kLocalSrcBase = 100,
  kRemoteSrcBase = 200,
  kCcfsSenderBase = 6800,
  kCcfsReceiverBase = 13600,
  // One feature id serves two places. At entity level (index -1) it carries the CCFS version, and
  // inside a video session the VP8 version, so its meaning depends on the index it was read with.
  kXfeatCcfsOrVp8 = 0,
  kXfeatAvc = 1,
  kHwCodecType = 3,
  kMaxSecret = 128,
};
enum : int32_t { kFpsMin = 5, kFpsMax = 100 };

const char kLine[] = "---------------------------------";

// Everything one named session gets, as the audio and video steps fill it.
struct sess_spec {
  int32_t media_type;
  uint32_t role;
  uint32_t direction;
  bool initial_state;
  const char* name;
  const char* const* pmaps;
  size_t pmap_cnt;
  // A 0 here leaves that limit out of the session. The audio step relies on this: it fills the two
  // bitrates and leaves frame rates and resolutions at 0.
  int32_t tx_kbps, rx_kbps, tx_fps, rx_fps, tx_vres, rx_vres;
  bool tx_fec, rx_fec, ccfs_txer, ccfs_rxer;
  // Borrowed, like pmaps: the arrays belong to the step that fills the spec and must stay alive
  // through the _add_named_session call.
  const hld_xfeat_data_t* xfeats;
  size_t xfeat_cnt;
};

// A missing value reads as 0, which the session builders take as no bitrate limit to set.
int64_t net_int(mrl_config_t* config, int32_t index) {
  int64_t v = 0;
  return mrl_config_get_net_int_config(config, index, &v) ? v : 0;
}

bool cfg_bool(mrl_config_t* config, int32_t index) {
  uint8_t v = 0;
  return mrl_config_get_bool_config(config, index, &v) && v;
}

bool perm_bool(mrl_config_t* config, mrl_config_db_t* cdb, int32_t index) {
  uint8_t v = 0;
  return mrl_call_load_perm_config_bool(config, cdb, index, &v) && v;
}

// Takes its own default, unlike net_int, so a caller can tell a missing value from a configured 0.
int64_t perm_int(mrl_config_t* config, mrl_config_db_t* cdb, int32_t index, int64_t dflt) {
  int64_t v = dflt;
  return mrl_call_load_perm_config_int(config, cdb, index, &v) ? v : dflt;
}

// The clamp runs on 64 bits before the narrowing, so an oversized configured value cannot wrap. 0
// becomes 5 and 240 becomes 100; as the result is not 0, a video session gets a frame-rate limit
// for each direction it has.
int32_t clamp_fps(int64_t fps) { return static_cast<int32_t>(std::clamp<int64_t>(fps, kFpsMin, kFpsMax)); }

// Name of a media-engine resolution class (0 THUMBNAIL .. 4 UHD).
const char* res_class_str(int32_t res_class) { return mrl_video_res_str(res_class + 1); }

// Returns null when the allocation fails; otherwise the caller owns the block and has to release
// it.
osm_bytes_t* random_block(osm_zone_t* zone, size_t len) {
  auto* b = static_cast<osm_bytes_t*>(osm_mem_malloc(zone, 1, len));
  if (b) osm_random_buf(b, len);
  return b;
}

// Gives the caller a block of its own, so wiping that block later leaves the source bytes intact.
osm_bytes_t* copy_block(osm_zone_t* zone, const uint8_t* data, size_t len) {
  auto* b = static_cast<osm_bytes_t*>(osm_mem_malloc(zone, 1, len));
  if (b) memcpy(b, data, len);
  return b;
}

// Releases a key block after wiping it: its bytes may stay in the allocator.
void wipe_release(osm_bytes_t** block) {
  if (!*block) return;
  // The writes go through a volatile pointer so that the compiler cannot drop them as dead stores
  // ahead of the release. Anyone else holding the same block would see zeros too, so pass in just
  // the blocks the builder owns alone.
  volatile uint8_t* p = *block;
  for (size_t i = 0, n = osm_mem_get_size(*block); i < n; ++i) p[i] = 0;
  osm_mem_release(*block);
  *block = nullptr;
}

void release_entity(hld_entity_t** e) {
  if (*e) hld_entity_release(*e);
  *e = nullptr;
}

// Logs an entity's text form (keys and nonces by length only) between `head`
// and `tail`.
void log_entity(osm_zone_t* zone, const char* head, hld_entity_t* e, const char* tail) {
  // The level is tested first because building the text form of an entity costs work that a quiet
  // log would throw away.
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_ostr_t* text = osm_ostr_create(zone);
  if (!text) return;
  hld_entity_encode_string(e, text);
  // The text is fetched as a possibly null pointer, and std::string must not be given null, so an
  // empty literal stands in.
  const std::string lines = std::string(head) + (osm_ostr_get_str(text) ? osm_ostr_get_str(text) : "") + tail;
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, lines.c_str(), "%s", "");
  osm_ostr_release(text);
}

// Registered by mrl_halden_create as the object's destructor, so it runs through the object's
// release and is not called directly. Create also gets here when the local entity cannot be made;
// the other pointers are then still null from the calloc.
void _mrl_halden_destroy(void* arg) {
  auto* h = static_cast<mrl_halden_t*>(arg);
  wipe_release(&h->enc_key);
  wipe_release(&h->dec_key);
  osm_crypto_ecc_release(h->ecc);
  // The pair holds a private key, so the whole struct is zeroed before its memory goes back. It is
  // a plain struct and not a byte block, hence the loop of its own next to wipe_release.
  if (h->given_pair) {
    volatile uint8_t* p = reinterpret_cast<uint8_t*>(h->given_pair);
    for (size_t i = 0; i < sizeof(*h->given_pair); ++i) p[i] = 0;
    osm_mem_release(h->given_pair);
  }
  release_entity(&h->local);
  release_entity(&h->nego);
  release_entity(&h->remote);
  osm_mem_release(h);
}

const char* media_sess_name(int32_t media_type) {
  switch (media_type) {
    case MRL_MEDIA_AUDIO: return kAudio;
    case MRL_MEDIA_VIDEO: return kVideo;
    case MRL_MEDIA_DATA: return kData;
    default: return nullptr;
  }
}

// The result is negative both for a media type without a session name and for an entity without
// such a session; callers test for idx < 0 and need not tell the two apart.
int _get_media_sess_id(hld_entity_t* e, int32_t media_type) {
  const char* name = media_sess_name(media_type);
  if (!name) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Not support stream(%s)", mrl_media_type_str(media_type));
    return -1;
  }
  return hld_entity_get_named_session_idx(e, name, 0);
}

// ---- the local offer ---------------------------------------------------------

void _add_named_session(mrl_halden_t* h, mrl_config_t* config, const sess_spec& s) {
  hld_entity_t* e = h->local;
  // The session has to be added first, because every later call addresses it by the returned idx.
  // When the add fails, nothing else is written for this spec.
  const int idx = hld_entity_add_named_session(e, s.name, s.direction);
  if (idx < 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot add named session(%s) returned %d", s.name, idx);
    return;
  }
  hld_entity_sess_set_initial_state(e, idx, s.initial_state);
  if (!s.pmaps) {
    OSM_LOG_ASSERT("pmap_arr is NULL.");
    return;
  }
  for (size_t i = 0; i < s.pmap_cnt; ++i) hld_entity_sess_add_pmap(e, idx, s.pmaps[i]);

  // These two flags decide which half of the spec counts. A receive-only session ignores the tx
  // limits even when the spec carries them, which lets the video step reuse one spec for several
  // directions.
  const bool tx = s.direction & HLD_SEND;
  const bool rx = s.direction & HLD_RECV;
  struct {
    bool on;
    int32_t value;
    bool (*set)(hld_entity_t*, int, uint32_t, int32_t);
    uint32_t dir;
    const char* fmt;
  } const limits[] = {
      {tx, s.tx_kbps, hld_entity_sess_set_directional_br, HLD_SEND, "Set TX bitrate(pmap=%s, %d)"},
      {rx, s.rx_kbps, hld_entity_sess_set_directional_br, HLD_RECV, "Set RX bitrate(pmap=%s, %d)"},
      {tx, s.tx_fps, hld_entity_sess_set_directional_fps, HLD_SEND, "Set TX FPS(pmap=%s, %d)"},
      {rx, s.rx_fps, hld_entity_sess_set_directional_fps, HLD_RECV, "Set RX FPS(pmap=%s, %d)"},
      {tx, s.tx_vres, hld_entity_sess_set_directional_vres, HLD_SEND, "Set TX VRES(pmap=%s, %d)"},
      {rx, s.rx_vres, hld_entity_sess_set_directional_vres, HLD_RECV, "Set RX VRES(pmap=%s, %d)"},
  };
  // Each row pairs a value with its setter and direction. A row is skipped when the session lacks
  // the direction or the value is 0, so the entity keeps its own default there.
  for (const auto& l : limits) {
    if (!l.on || l.value == 0) continue;
    l.set(e, idx, l.dir, l.value);
    OSM_LOG(OSM_LOG_INFO, kTag, l.fmt, s.name, static_cast<int>(l.value));
  }

  uint32_t lsrcid = s.role + 10u * static_cast<uint32_t>(idx) + kLocalSrcBase;
  const uint32_t rsrcid_base = s.role + 10u * static_cast<uint32_t>(idx) + kRemoteSrcBase;
  const int32_t override_key = s.media_type == MRL_MEDIA_AUDIO   ? MRL_CFG_HLD_LOC_AUD_SRCID
                               : s.media_type == MRL_MEDIA_VIDEO ? MRL_CFG_HLD_LOC_VID_SRCID
                                                                 : -1;
  int64_t configured = 0;
  // Configuration can replace the local id of audio and video; the remote id stays computed. Data
  // has no such key, and the -1 keeps it from being looked up.
  if (override_key >= 0 && mrl_config_get_int_config(config, override_key, &configured))
    lsrcid = static_cast<uint32_t>(configured);
  // This has to follow the override: otherwise a configured id would give a sending source to a
  // receive-only session. 0 stands for no source in that direction.
  if (!tx) lsrcid = 0;
  const uint32_t rsrcid = rx ? rsrcid_base : 0;
  hld_entity_set_rtp(e, idx, kPayloadBase + static_cast<uint32_t>(idx), lsrcid, rsrcid);

  if (s.ccfs_txer || s.ccfs_rxer) {
    // These ids depend on the role but not on idx. With role 1 they are 6801 for the sender and
    // 13601 for the receiver, the same in each session that turns them on.
    const uint32_t snd = s.ccfs_txer ? s.role + kCcfsSenderBase : 0;
    const uint32_t rcv = s.ccfs_rxer ? s.role + kCcfsReceiverBase : 0;
    hld_entity_add_rtp_xsrcid(e, idx, static_cast<char>(kCcfsSrcType), snd, rcv);
    OSM_LOG(OSM_LOG_INFO, kTag, "Set CCFS(plsrcid=%u  rsrcid=%u)", snd, rcv);
  }
  if (s.tx_fec || s.rx_fec) {
    // FEC reuses the session's media ids after override and zeroing. With tx_fec on in a
    // receive-only session, lsrcid is already 0, so fl is 0 as well.
    const uint32_t fl = s.tx_fec ? lsrcid : 0;
    const uint32_t fr = s.rx_fec ? rsrcid : 0;
    hld_entity_set_fec(e, idx, kFecPayload, HLD_TRANSPORT_RTP, fl, fr);
    OSM_LOG(OSM_LOG_INFO, kTag, "Set FEC(payload=%d  proto=%s  lsrcid=%u  rsrcid=%u)", static_cast<int>(kFecPayload),
            "RTP", fl, fr);
  }
  for (size_t i = 0; i < s.xfeat_cnt; ++i) hld_entity_add_xfeat(e, idx, &s.xfeats[i]);
}

void _add_audio_session(mrl_halden_t* h, mrl_config_t* config, const mrl_call_param_t* arg, uint32_t role) {
  // With neither direction in the capabilities no audio session is added, and the sessions that
  // follow take lower idx values, which changes their payload numbers and source ids.
  const int32_t dir = mrl_man_util_get_media_dir(arg->media_capa_tx, arg->media_capa_rx, MRL_MEDIA_AUDIO);
  if (dir == 0) return;
  static const char* const kPmaps[] = {"normal-audio"};
  sess_spec s{};
  s.media_type = MRL_MEDIA_AUDIO;
  s.role = role;
  s.direction = static_cast<uint32_t>(dir);
  // The masked bits turn into a bool, so the session starts active when the audio bit is set in
  // media_init.
  s.initial_state = arg->media_init & MRL_MEDIA_AUDIO;
  s.name = kAudio;
  s.pmaps = kPmaps;
  s.pmap_cnt = 1;
  // Network-dependent values, so the limits follow whatever network the configuration reports when
  // the offer is built.
  s.tx_kbps = static_cast<int32_t>(net_int(config, MRL_NCFG_AUD_BR_TX_KBPS));
  s.rx_kbps = static_cast<int32_t>(net_int(config, MRL_NCFG_AUD_BR_RX_KBPS));
  s.tx_fec = cfg_bool(config, MRL_CFG_ATX_FEC_ENABLE);
  s.rx_fec = cfg_bool(config, MRL_CFG_ARX_FEC_ENABLE);
  s.ccfs_txer = cfg_bool(config, MRL_CFG_RCT_CCFS_TXER);
  s.ccfs_rxer = cfg_bool(config, MRL_CFG_RCT_CCFS_RXER);
  _add_named_session(h, config, s);
}

// Frame rates and resolution values of both directions.
struct video_attrs {
  int32_t tx_fps, rx_fps, tx_vres, rx_vres;
};

video_attrs video_attrs_by_dev_spec(mrl_config_t* config, mrl_config_db_t* cdb, const mrl_call_param_t* param,
                                    int32_t comm_type, bool hw_both) {
  const int32_t src = comm_type == MRL_CALL_COMM_TYPE_CALL ? MRL_VIDEO_SRC_TYPE_CALL_CAMERA
                                                           : MRL_VIDEO_SRC_TYPE_CONFERENCE_CAMERA;
  // The caller's resolution is converted to the scale the spec functions work in, adjusted there,
  // converted back at the end and then reduced to the class that the entity stores. Mixing the
  // scales would compare unrelated numbers.
  int32_t rx_res = mrl_video_res_to_spec_res(static_cast<int32_t>(param->video.rx.max_res));
  int32_t rx_fps = static_cast<int32_t>(param->video.rx.max_fps);
  int32_t tx_res = mrl_video_res_to_spec_res(static_cast<int32_t>(param->video.tx.max_res));
  int32_t tx_fps = static_cast<int32_t>(param->video.tx.max_fps);
  // The current values go in by value and the results come back through the pointers to the same
  // variables, so the requested limits are replaced here. The hw_both flag must therefore be
  // settled before this function is called.
  mrl_video_spec_determine_video_attribute(config, cdb, src, MRL_DIR_RECV, hw_both, rx_res, rx_fps, &rx_res, &rx_fps);
  mrl_video_spec_determine_video_attribute(config, cdb, src, MRL_DIR_SEND, hw_both, tx_res, tx_fps, &tx_res, &tx_fps);
  const int32_t rx_class = mrl_video_spec_res_to_res(rx_res);
  const int32_t tx_class = mrl_video_spec_res_to_res(tx_res);
  OSM_LOG(OSM_LOG_INFO, kTag, "Rx(%s@%d) Tx(%s@%d)", mrl_video_res_str(rx_class), static_cast<int>(rx_fps),
          mrl_video_res_str(tx_class), static_cast<int>(tx_fps));
  video_attrs a{};
  a.rx_vres = static_cast<int32_t>(mrl_util_res_class_of(static_cast<uint32_t>(rx_class)));
  a.tx_vres = static_cast<int32_t>(mrl_util_res_class_of(static_cast<uint32_t>(tx_class)));
  // The log line above shows the rates before this clamp, so the rate in the entity can differ
  // from the logged one.
  a.rx_fps = clamp_fps(rx_fps);
  a.tx_fps = clamp_fps(tx_fps);
  return a;
}

video_attrs video_attrs_deprecated(mrl_config_t* config, mrl_config_db_t* cdb, const mrl_call_param_t* param,
                                   int32_t comm_type) {
  // Values are settled in three layers, each overriding the one before: the caller's request, then
  // a configured complexity, then the single resolution and frame-rate keys. The order of the
  // blocks is the precedence.
  int32_t tx_vres = static_cast<int32_t>(mrl_util_res_class_of(param->video.tx.max_res));
  int32_t rx_vres = static_cast<int32_t>(mrl_util_res_class_of(param->video.rx.max_res));
  int64_t tx_fps = param->video.tx.max_fps;
  int64_t rx_fps = param->video.rx.max_fps;
  const int32_t svc = comm_type == MRL_CALL_COMM_TYPE_CONF ? 1 : 0;
  struct {
    int32_t key;
    int32_t* res;
    int64_t* fps;
    const char* fmt;
  } const complexities[] = {
      {MRL_CFG_VTX_COMPLEXITY, &tx_vres, &tx_fps,
       "Has VTX complexity configuration (%d), overwriting res(%s)/fps(%d) -> res(%s)/fps(%d)"},
      {MRL_CFG_VRX_COMPLEXITY, &rx_vres, &rx_fps,
       "Has VRX complexity configuration (%d), overwriting res(%s)/fps(%d) -> res(%s)/fps(%d)"},
  };
  for (const auto& c : complexities) {
    // The default of -1 marks a missing key, and a negative configured value is skipped the same
    // way. A complexity of 0 is a real setting and is applied.
    const int64_t complexity = perm_int(config, cdb, c.key, -1);
    if (complexity < 0) continue;
    // The lookup works on copies, so when it fails the requested values stay as they were, and the
    // log can show both old and new.
    int32_t res = *c.res;
    int32_t fps = static_cast<int32_t>(*c.fps);
    if (!mrl_video_spec_get_parameters_by_complexity(static_cast<int32_t>(complexity), &res, &fps, svc)) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, c.fmt, static_cast<int>(complexity), res_class_str(*c.res), static_cast<int>(*c.fps),
            res_class_str(res), static_cast<int>(fps));
    *c.res = res;
    *c.fps = fps;
  }
  int64_t v = 0;
  // The single keys have the last word. A request for 30 fps that a complexity turned into 15 ends
  // as 24 when MRL_CFG_VTX_CAP_FPS is 24, and stays 15 without that key.
  if (mrl_call_load_perm_config_int(config, cdb, MRL_CFG_VTX_CAP_RESID, &v)) tx_vres = static_cast<int32_t>(v);
  if (mrl_call_load_perm_config_int(config, cdb, MRL_CFG_VRX_CAP_RESID, &v)) rx_vres = static_cast<int32_t>(v);
  if (mrl_call_load_perm_config_int(config, cdb, MRL_CFG_VTX_CAP_FPS, &v)) tx_fps = v;
  if (mrl_call_load_perm_config_int(config, cdb, MRL_CFG_VRX_CAP_FPS, &v)) rx_fps = v;
  // The braces fill video_attrs in field order, both frame rates before both resolutions;
  // reordering the struct would swap values without a compile error.
  return {clamp_fps(tx_fps), clamp_fps(rx_fps), tx_vres, rx_vres};
}

// Both variants of the video step: they differ only in where resolutions and
// frame rates come from.
void add_video_sessions(mrl_halden_t* h, mrl_config_t* config, mrl_config_db_t* cdb, const mrl_call_param_t* param,
                        int32_t comm_type, bool high_video, const mrl_call_param_t* arg, uint32_t role,
                        bool by_dev_spec) {
  // Two parameter blocks are in use: arg gives the capabilities and initial state, while param
  // gives resolution, frame rate and hardware preference. Swapping them would compile.
  const int32_t dir = mrl_man_util_get_media_dir(arg->media_capa_tx, arg->media_capa_rx, MRL_MEDIA_VIDEO);
  if (dir == 0) return;
  sess_spec s{};
  s.media_type = MRL_MEDIA_VIDEO;
  s.role = role;
  s.initial_state = arg->media_init & MRL_MEDIA_VIDEO;
  s.name = kVideo;
  // high_video picks one of two bitrate sets; resolution and frame rate do not depend on it here.
  s.tx_kbps = static_cast<int32_t>(
      net_int(config, high_video ? MRL_NCFG_VID_HI_BR_TX_KBPS : MRL_NCFG_VID_LO_BR_TX_KBPS));
  s.rx_kbps = static_cast<int32_t>(
      net_int(config, high_video ? MRL_NCFG_VID_HI_BR_RX_KBPS : MRL_NCFG_VID_LO_BR_RX_KBPS));
  s.tx_fec = cfg_bool(config, MRL_CFG_VTX_FEC_ENABLE);
  s.rx_fec = cfg_bool(config, MRL_CFG_VRX_FEC_ENABLE);
  s.ccfs_txer = cfg_bool(config, MRL_CFG_RCT_CCFS_TXER);
  s.ccfs_rxer = cfg_bool(config, MRL_CFG_RCT_CCFS_RXER);

  bool hw_enc = false;
  bool hw_dec = false;
  if (!cfg_bool(config, MRL_CFG_VID_HW_CODEC_DISABLE)) {
    // Hardware counts for a direction when the call uses that direction, the codec is enabled, the
    // caller prefers hardware and the device supports it. The device query comes last and is
    // reached when the other tests hold.
    hw_enc = (dir & MRL_DIR_SEND) && perm_bool(config, cdb, MRL_CFG_VTX_AVC_CODEC_ENABLE) &&
             param->video.tx.prefer_hw_codec == 1 && mrl_video_spec_is_hw_enc_supported(kHwCodecType);
    hw_dec = (dir & MRL_DIR_RECV) && perm_bool(config, cdb, MRL_CFG_VRX_AVC_CODEC_ENABLE) &&
             param->video.rx.prefer_hw_codec == 1 && mrl_video_spec_is_hw_dec_supported(kHwCodecType);
  }
  // hw_enc needs the send bit and hw_dec the receive bit, so hw_both implies two-way video.
  // One-way video is thus offered without the hardware maps, even on a device that supports them.
  const bool hw_both = hw_enc && hw_dec;

  // Payload maps by direction: [0] send only, [1] receive only, [2] both.
  const char* lists[3][3] = {};
  // Three places per list are exactly enough: a two-way conference with hardware puts svc-video,
  // rvk3-svc-hw-video and rvk3-svc-sw-video into lists[2]. Since put does not check the bound,
  // another map there needs a larger array.
  size_t counts[3] = {};
  auto put = [&](int32_t list_dir, const char* pmap) {
    const int k = list_dir == MRL_DIR_SEND ? 0 : list_dir == MRL_DIR_RECV ? 1 : 2;
    lists[k][counts[k]++] = pmap;
  };
  hld_xfeat_data_t xfeats[2] = {};
  size_t xfeat_cnt = 0;
  int64_t ver = 0;
  if (comm_type == MRL_CALL_COMM_TYPE_CONF) {
    // This map goes into the two-way list whatever dir is. For a send-only conference lists[0]
    // then holds rvk3-svc-sw-video and lists[2] holds svc-video, which gives two video sessions,
    // the send-only one first.
    put(MRL_DIR_DUPLEX, "svc-video");
    // Without a configured version the feature is left out altogether, so no entry with a made-up
    // version reaches the peer.
    if (mrl_config_get_int_config(config, MRL_CFG_VID_VP8_VER, &ver))
      xfeats[xfeat_cnt++] = {kXfeatCcfsOrVp8, static_cast<uint32_t>(ver)};
    // The AVC version travels just with the hardware map. At most two features are added on this
    // path, which is what xfeats has room for.
    if (hw_both) {
      put(MRL_DIR_DUPLEX, "rvk3-svc-hw-video");
      if (mrl_config_get_int_config(config, MRL_CFG_VID_AVC_VER, &ver))
        xfeats[xfeat_cnt++] = {kXfeatAvc, static_cast<uint32_t>(ver)};
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag, "asymmetric svc-hw nego is not supported yet");
    }
    put(dir, "rvk3-svc-sw-video");
  } else {
    // The hardware map goes in ahead of normal-video. mrl_halden_is_avc_negotiated looks at the
    // first map of the negotiated session, so the order within a list matters.
    if (hw_both) put(MRL_DIR_DUPLEX, "avc-video");
    put(dir, "normal-video");
  }

  const video_attrs a = by_dev_spec ? video_attrs_by_dev_spec(config, cdb, param, comm_type, hw_both)
                                    : video_attrs_deprecated(config, cdb, param, comm_type);
  s.tx_fps = a.tx_fps;
  s.rx_fps = a.rx_fps;
  s.tx_vres = a.tx_vres;
  s.rx_vres = a.rx_vres;
  s.xfeats = xfeats;
  s.xfeat_cnt = xfeat_cnt;
  static const uint32_t kListDirs[3] = {HLD_SEND, HLD_RECV, HLD_SEND_RECV};
  // Each non-empty list becomes a session of its own. They share bitrates, features and limits
  // from one spec, and _add_named_session picks the half that fits each direction. The arrays s
  // points to are locals, so the sessions must be added before this function returns.
  for (int k = 0; k < 3; ++k) {
    if (counts[k] == 0) continue;
    s.direction = kListDirs[k];
    s.pmaps = lists[k];
    s.pmap_cnt = counts[k];
    _add_named_session(h, config, s);
  }
}

void _add_video_session(mrl_halden_t* h, mrl_config_t* config, mrl_config_db_t* cdb, const mrl_call_param_t* param,
                        int32_t comm_type, bool high_video, const mrl_call_param_t* arg, uint32_t role) {
  add_video_sessions(h, config, cdb, param, comm_type, high_video, arg, role, true);
}

void _add_video_session_deprecated(mrl_halden_t* h, mrl_config_t* config, mrl_config_db_t* cdb,
                                   const mrl_call_param_t* param, int32_t comm_type, bool high_video,
                                   const mrl_call_param_t* arg, uint32_t role) {
  add_video_sessions(h, config, cdb, param, comm_type, high_video, arg, role, false);
}

void _add_data_session_to_halden(mrl_halden_t* h, int32_t tx_kbps, int32_t rx_kbps, bool ccfs_txer, bool ccfs_rxer,
                                 uint32_t role) {
  hld_entity_t* e = h->local;
  const int idx = hld_entity_add_named_session(e, kData, HLD_SEND_RECV);
  if (idx < 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot add named session(%s) returned %d", kData, idx);
    return;
  }
  // Data starts active without looking at media_init, unlike audio and video.
  hld_entity_sess_set_initial_state(e, idx, true);
  hld_entity_sess_add_pmap(e, idx, "data");
  if (tx_kbps != 0) {
    hld_entity_sess_set_directional_br(e, idx, HLD_SEND, tx_kbps);
    OSM_LOG(OSM_LOG_INFO, kTag, "Set data session TX bitrate (%dkbps)", static_cast<int>(tx_kbps));
  }
  if (rx_kbps != 0) {
    hld_entity_sess_set_directional_br(e, idx, HLD_RECV, rx_kbps);
    OSM_LOG(OSM_LOG_INFO, kTag, "Set data session RX bitrate (%dkbps)", static_cast<int>(rx_kbps));
  }
  // The numbering matches _add_named_session, so data ids line up with the other sessions: role 1
  // at idx 2 gives payload 98, local id 121 and remote id 221. The session has both directions, so
  // neither id is zeroed.
  const uint32_t base = role + 10u * static_cast<uint32_t>(idx);
  hld_entity_set_rtp(e, idx, kPayloadBase + static_cast<uint32_t>(idx), base + kLocalSrcBase, base + kRemoteSrcBase);
  if (ccfs_txer || ccfs_rxer) {
    const uint32_t snd = ccfs_txer ? role + kCcfsSenderBase : 0;
    const uint32_t rcv = ccfs_rxer ? role + kCcfsReceiverBase : 0;
    hld_entity_add_rtp_xsrcid(e, idx, static_cast<char>(kCcfsSrcType), snd, rcv);
    OSM_LOG(OSM_LOG_INFO, kTag, "Set data session CCFS(plsrcid=%u  rsrcid=%u)", snd, rcv);
  }
}

void _add_data_session(mrl_halden_t* h, mrl_config_t* config, const mrl_call_param_t* arg, uint32_t role) {
  // Data needs the capability in both directions, because the session is added as two-way; with
  // one of them missing there is no data session at all.
  if (!(arg->media_capa_tx & MRL_MEDIA_DATA) || !(arg->media_capa_rx & MRL_MEDIA_DATA)) return;
  _add_data_session_to_halden(h, static_cast<int32_t>(net_int(config, MRL_NCFG_DAT_CHAN_TX_MAX_KBPS)),
                              static_cast<int32_t>(net_int(config, MRL_NCFG_DAT_CHAN_RX_MAX_KBPS)),
                              cfg_bool(config, MRL_CFG_RCT_CCFS_TXER), cfg_bool(config, MRL_CFG_RCT_CCFS_RXER), role);
}

// The compressed public key of the builder's pair, made on first use.
osm_bytes_t* e2ee_public_key(mrl_halden_t* h) {
  uint8_t pub[MRL_HALDEN_E2EE_PUBKEY_LEN];
  // A pair set from outside comes before the generated one. e2ee_shared_secret makes the same
  // choice in the same order; if the two differed, the offered public key and the private key in
  // use would belong to different pairs.
  if (h->given_pair) {
    osm_ecc_compress(h->given_pair->point, pub, osm_ecc_curve_secp256r1());
    return copy_block(h->zone, pub, sizeof(pub));
  }
  // The pair is created once and kept in the builder, because its private half is needed again
  // when the peer's key has arrived.
  if (!h->ecc) h->ecc = osm_crypto_ecc_create(hld_crypto_get_ecc_type(HLD_CRYPTO_SUITE_E2EE));
  if (!h->ecc) return nullptr;
  const ssize_t n = osm_crypto_ecc_get_public_key(h->ecc, pub, sizeof(pub));
  if (n <= 0) return nullptr;
  return copy_block(h->zone, pub, static_cast<size_t>(n));
}

void _add_local_crypto_spec(mrl_halden_t* h, mrl_config_t* config, const mrl_call_param_t* param) {
  uint8_t disable = 0;
  // The configuration key is a disable flag and outranks the caller: set to 1 it turns E2EE off
  // even with media_e2ee_enable at 1, set to 0 it turns E2EE on, and when it is missing the
  // caller's flag decides.
  const bool e2ee = mrl_config_get_bool_config(config, MRL_CFG_CONN_DISABLE_MEDIA_E2EE, &disable)
                        ? !disable
                        : param->media_e2ee_enable == 1;
  if (e2ee) {
    hld_crypto_data_t d{};
    d.suite = HLD_CRYPTO_SUITE_E2EE;
    // The entity refuses a count of 0 for this suite: draw again.
    uint32_t iter = 0;
    while (iter == 0) iter = osm_random_u32();
    d.kdf_iter = iter;
    // The nonce and the count travel in the entity, since the peer needs both to derive the key
    // for what this side sends.
    d.nonce = random_block(h->zone, MRL_HALDEN_E2EE_NONCE_LEN);
    d.key = e2ee_public_key(h);
    if (!d.key) OSM_LOG(OSM_LOG_CRIT, kTag, "Obtaining media public key failed");
    if (hld_entity_add_crypto(h->local, -1, &d) < 0)
      OSM_LOG(OSM_LOG_CRIT, kTag, "Adding E2EE crypto suite to halden failed!!");
    // These drop the builder's own references; the entity was handed the blocks by reference, so
    // they must not be wiped here.
    osm_mem_release(d.nonce);
    osm_mem_release(d.key);
  }
  // The plain SRTP record is added whether or not the E2EE one was, and after it, which leaves a
  // suite to agree on when E2EE is off. Its key is fresh random data, and this side encrypts with
  // it.
  hld_crypto_data_t d{};
  d.suite = HLD_CRYPTO_SUITE_SRTP;
  d.key = random_block(h->zone, MRL_HALDEN_SRTP_KEY_LEN);
  if (hld_entity_add_crypto(h->local, -1, &d) < 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "Adding default simple crypto suite to halden failed!");
  osm_mem_release(d.key);
}

void _add_ccfs_xfeat(mrl_halden_t* h, mrl_config_t* config) {
  int64_t ver = 0;
  // A version of 0 or below is not sent, which keeps 0 free to mean no CCFS in
  // mrl_halden_get_ccfs_ver.
  if (!mrl_config_get_int_config(config, MRL_CFG_RCT_CCFS_VER, &ver) || ver <= 0) return;
  const hld_xfeat_data_t f{kXfeatCcfsOrVp8, static_cast<uint32_t>(ver)};
  hld_entity_add_xfeat(h->local, -1, &f);
}

// ---- negotiation -------------------------------------------------------------

bool check_buff(mrl_halden_t* h, const mrl_str_view_t* buff) {
  // Checks just the shape of the view: an object, a pointer and a length above 0. Whether the
  // bytes form an entity is decided when hld_entity_create_by_bin parses them.
  if (!h) {
    OSM_LOG_ASSERT("halden is null");
    return false;
  }
  if (!buff) {
    OSM_LOG_ASSERT("buff is null");
    return false;
  }
  if (!buff->data || buff->len == 0) {
    OSM_LOG_ASSERT("buffer is not alloc, buff=%p, size=%zu", static_cast<const void*>(buff->data), buff->len);
    return false;
  }
  return true;
}

uint8_t negoed_payload_of(hld_entity_t* e, const char* name) {
  const int idx = hld_entity_get_named_session_idx(e, name, 0);
  if (idx < 0) return 0;
  const int32_t pt = hld_entity_rtp_get_payload(e, idx);
  // The cached fields are 8 bits wide, so a value outside 1..255 becomes 0 instead of being cut:
  // 96 stays 96, while 300 gives 0 and not 44.
  return pt > 0 && pt <= 0xff ? static_cast<uint8_t>(pt) : 0;
}

// Has to run each time nego is replaced, because mrl_halden_get_negoed_payload answers from these
// fields and does not look at the entity.
void cache_negoed_payloads(mrl_halden_t* h) {
  h->negoed_aud_payload = negoed_payload_of(h->nego, kAudio);
  h->negoed_vid_payload = negoed_payload_of(h->nego, kVideo);
  h->negoed_dat_payload = negoed_payload_of(h->nego, kData);
}

size_t encode(hld_entity_t* e, uint8_t* buffer, size_t size, const char* fail_fmt) {
  const int n = hld_entity_encode_binary(e, buffer, size);
  // An encoder result of 0 counts as a failure as well, so callers get either a positive length or
  // 0.
  if (n <= 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, fail_fmt, static_cast<size_t>(n < 0 ? 0 : n));
    return 0;
  }
  return static_cast<size_t>(n);
}

// The first entity-level record of `e` with this suite name.
bool find_crypto(hld_entity_t* e, const char* suite, hld_crypto_data_t* out) {
  if (!e) return false;
  const size_t n = hld_entity_get_crypto_count(e, -1);
  for (size_t i = 0; i < n; ++i) {
    if (hld_entity_get_crypto_data(e, -1, static_cast<int>(i), out) && out->suite && strcmp(out->suite, suite) == 0)
      return true;
  }
  return false;
}

// A null block counts as length 0, so a missing salt, info or nonce can be passed on together with
// a matching length.
size_t block_len(const osm_bytes_t* b) { return b ? osm_mem_get_size(b) : 0; }

// Returns the number of secret bytes written to out, or a negative value on failure. The caller
// treats 0 as a failure too.
ssize_t e2ee_shared_secret(mrl_halden_t* h, const osm_bytes_t* peer, uint8_t* out, size_t out_size) {
  const size_t peer_len = block_len(peer);
  if (!peer || peer_len == 0) return -1;
  if (h->given_pair) {
    const osm_ecc_curve_t* curve = osm_ecc_curve_secp256r1();
    // The length and the 0x02 or 0x03 prefix of a compressed point are checked first, because the
    // decompression takes a bare pointer and cannot see how long the peer's block is.
    if (peer_len != MRL_HALDEN_E2EE_PUBKEY_LEN || (peer[0] != 0x02 && peer[0] != 0x03) ||
        out_size < MRL_HALDEN_E2EE_PRIVKEY_LEN)
      return -1;
    uint8_t point[2 * MRL_HALDEN_E2EE_PRIVKEY_LEN];
    osm_ecc_decompress(peer, point, curve);
    // Decompression computes a point from whatever x the peer sent, so the result has to be
    // checked against the curve before the private key is used on it.
    if (!osm_ecc_valid_public_key(point, curve)) return -1;
    if (!osm_ecc_shared_secret(point, h->given_pair->priv, out, curve)) return -1;
    return MRL_HALDEN_E2EE_PRIVKEY_LEN;
  }
  // Without this object no public key was generated here. Creating one now would give a secret
  // that the peer cannot reach, since it never saw the matching public key.
  if (!h->ecc) return -1;
  return osm_crypto_ecc_calc_shared_secret(h->ecc, peer, peer_len, out, out_size);
}

}  // namespace

// ---- key derivation ------------------------------------------------------------

osm_bytes_t* _mrl_halden_derive_e2ee_key(osm_zone_t* zone, int32_t kdf_type, int32_t hash_type,
                                         const uint8_t* secret, size_t secret_len, const osm_bytes_t* nonce,
                                         uint32_t count, const osm_bytes_t* salt, const osm_bytes_t* info) {
  // Mixes secret, both public keys, nonce and count into one key for one direction. The caller
  // passes the keys as salt and info and swaps them between directions. The result is a new block
  // the caller owns, or null on failure.
  const size_t hsize = osm_crypto_get_hash_size(hash_type);
  uint8_t out[64] = {};
  bool ok = false;
  if (kdf_type == MRL_HALDEN_KDF_HKDF) {
    uint8_t k1[64] = {};
    // The count goes in as four big-endian bytes followed by four zeros: 0x01020304 becomes 01 02
    // 03 04 00 00 00 00. Both ends must build the same bytes, so this layout is part of the
    // protocol between them.
    const uint8_t count_info[8] = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                                   static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 0, 0, 0};
    // The first pass binds the secret to the two public keys, the second binds that result to the
    // nonce and count. A hash shorter than the SRTP key is refused, as the copied key would
    // otherwise end in the zeros out starts with. The casts to ssize_t keep a negative result from
    // comparing as a huge number.
    if (hsize < MRL_HALDEN_SRTP_KEY_LEN ||
        osm_crypto_hkdf(hash_type, secret, secret_len, salt, block_len(salt), info, block_len(info), hsize, k1,
                        sizeof(k1)) < static_cast<ssize_t>(hsize)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "running first hkdf phase failed.");
    } else if (osm_crypto_hkdf(hash_type, k1, hsize, nonce, block_len(nonce), count_info, sizeof(count_info), hsize,
                               out, sizeof(out)) < static_cast<ssize_t>(hsize)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "running second hkdf phase failed.");
    } else {
      ok = true;
    }
    volatile uint8_t* p = k1;
    for (size_t i = 0; i < sizeof(k1); ++i) p[i] = 0;
  } else if (kdf_type == MRL_HALDEN_KDF_PBKDF2) {
    // The password is the hash of secret, salt and info in that order, and the nonce serves as the
    // PBKDF2 salt. Changing the order on one side would give the two ends different keys.
    uint8_t password[64] = {};
    osm_crypto_hash_t* hash = hsize >= MRL_HALDEN_SRTP_KEY_LEN ? osm_crypto_hash_create(hash_type) : nullptr;
    const bool hashed = hash && osm_crypto_hash_process(hash, secret, static_cast<uint32_t>(secret_len)) &&
                        osm_crypto_hash_process(hash, salt, static_cast<uint32_t>(block_len(salt))) &&
                        osm_crypto_hash_process(hash, info, static_cast<uint32_t>(block_len(info))) &&
                        osm_crypto_hash_done(hash, password, sizeof(password)) == static_cast<ssize_t>(hsize);
    osm_crypto_hash_release(hash);
    if (!hashed) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot process hash for pbkdf2");
    } else if (count == 0 || count > MRL_HALDEN_PBKDF2_MAX_ITER ||
               osm_crypto_pbkdf2(hash_type, password, hsize, nonce, block_len(nonce), static_cast<int>(count), hsize,
                                 out, sizeof(out)) != static_cast<ssize_t>(hsize)) {
      // The count is the peer's: one far above what a key needs is refused
      // before it can hold the call's queue.
      OSM_LOG(OSM_LOG_CRIT, kTag, "running pbkdf2 process failed");
    } else {
      ok = true;
    }
    volatile uint8_t* p = password;
    for (size_t i = 0; i < sizeof(password); ++i) p[i] = 0;
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "unsupported KDF type, stop deriving E2EE key.");
  }
  // Just the leading MRL_HALDEN_SRTP_KEY_LEN bytes are kept; the hash may produce more. The local
  // buffer is wiped on success and failure alike.
  osm_bytes_t* key = ok ? copy_block(zone, out, MRL_HALDEN_SRTP_KEY_LEN) : nullptr;
  volatile uint8_t* p = out;
  for (size_t i = 0; i < sizeof(out); ++i) p[i] = 0;
  return key;
}

// Call this before mrl_halden_build_local. The public key is put into the local entity there, and
// a pair set later would make e2ee_shared_secret use a private key that does not belong to the
// offered public key.
bool _mrl_halden_set_e2ee_key_pair(mrl_halden_t* halden, const uint8_t* point, size_t point_len, const uint8_t* priv,
                                   size_t priv_len) {
  if (!halden || !point || !priv) {
    OSM_LOG_ASSERT("halden, point or priv is null");
    return false;
  }
  // The point is the uncompressed form, x followed by y, hence twice the private key's length. It
  // is checked before anything is stored, so a refused call leaves an earlier pair unchanged.
  if (point_len != 2 * MRL_HALDEN_E2EE_PRIVKEY_LEN || priv_len != MRL_HALDEN_E2EE_PRIVKEY_LEN ||
      !osm_ecc_valid_public_key(point, osm_ecc_curve_secp256r1()))
    return false;
  // A second call reuses the block and overwrites the pair, so nothing is allocated twice.
  if (!halden->given_pair) {
    halden->given_pair = static_cast<mrl_halden_key_pair_t*>(
        osm_mem_calloc(halden->zone, alignof(mrl_halden_key_pair_t), 1, sizeof(mrl_halden_key_pair_t)));
    if (!halden->given_pair) return false;
  }
  memcpy(halden->given_pair->priv, priv, priv_len);
  memcpy(halden->given_pair->point, point, point_len);
  return true;
}

// ---- public functions ------------------------------------------------------------

void mrl_halden_build_local(mrl_halden_t* halden, mrl_config_t* config, mrl_config_db_t* cdb,
                            const mrl_call_param_t* param, int32_t comm_type, bool high_video,
                            const mrl_call_param_t* argparam, int32_t role) {
  if (!halden) {
    OSM_LOG_ASSERT("halden is null");
    return;
  }
  if (!config) {
    OSM_LOG_ASSERT("config is null");
    return;
  }
  if (!param) {
    OSM_LOG_ASSERT("param is null");
    return;
  }
  if (!argparam) {
    OSM_LOG_ASSERT("argparam is null");
    return;
  }
  // The sessions are added to the existing local entity and nothing is cleared first, so a second
  // call on the same builder would add them again.
  const auto r = static_cast<uint32_t>(role);
  // The order audio, video, data fixes the session indexes, and with them payload numbers and
  // source ids. If the entity counts from 0, role 1 with one video session gives audio 96 and 101,
  // video 97 and 111, data 98 and 121.
  _add_audio_session(halden, config, argparam, r);
  if (mrl_man_get_use_dev_spec())
    _add_video_session(halden, config, cdb, param, comm_type, high_video, argparam, r);
  else
    _add_video_session_deprecated(halden, config, cdb, param, comm_type, high_video, argparam, r);
  _add_data_session(halden, config, argparam, r);
  _add_local_crypto_spec(halden, config, param);
  _add_ccfs_xfeat(halden, config);
  char head[96];
  snprintf(head, sizeof(head), "[Halden] Local-Initial media attribute\n%s\n", kLine);
  char tail[64];
  snprintf(tail, sizeof(tail), "\n%s\n", kLine);
  log_entity(halden->zone, head, halden->local, tail);
}

bool mrl_halden_calc_crypto_key(mrl_halden_t* halden, int32_t* crypto_type, osm_bytes_t** enc_key,
                                osm_bytes_t** dec_key) {
  if (!halden) {
    OSM_LOG_ASSERT("halden is null");
    return false;
  }
  if (!crypto_type) {
    OSM_LOG_ASSERT("crypto_type is null");
    return false;
  }
  if (!enc_key) {
    OSM_LOG_ASSERT("enc_key is null");
    return false;
  }
  if (!dec_key) {
    OSM_LOG_ASSERT("dec_key is null");
    return false;
  }
  const char* label = halden->obj.label;
  // The old keys go first, so pointers handed out by an earlier successful call are no longer
  // valid, even when this call fails further down.
  wipe_release(&halden->enc_key);
  wipe_release(&halden->dec_key);

  hld_crypto_data_t n{};
  // The first negotiated record supplies just the suite name. The key material is looked up under
  // that name in the local and remote entities, so all three must be present.
  if (!halden->nego || !hld_entity_get_crypto_data(halden->nego, -1, 0, &n) || !n.suite) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot obtain negotiated media crypto suite. call[%s]", label);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] crypto suite=%s", label, n.suite);
  hld_crypto_data_t l{};
  if (!find_crypto(halden->local, n.suite, &l)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot find matching crypto suite spec from local spec. nego=%s, call[%s]", n.suite,
            label);
    return false;
  }
  hld_crypto_data_t r{};
  if (!find_crypto(halden->remote, n.suite, &r)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot find matching crypto suite spec from remote spec. nego=%s, call[%s]",
            n.suite, label);
    return false;
  }

  osm_bytes_t* enc = nullptr;
  osm_bytes_t* dec = nullptr;
  // With this suite each side sends its own key in its record. This end encrypts with the local
  // key and decrypts with the remote one, and the peer does the reverse.
  if (strcmp(n.suite, HLD_CRYPTO_SUITE_SRTP) == 0) {
    // The builder's own copies: the entities' blocks are shared, and the
    // builder wipes its keys when it lets them go. A peer key shorter than a
    // master key and salt gives no key at all.
    if (block_len(l.key) >= MRL_HALDEN_SRTP_KEY_LEN) enc = copy_block(halden->zone, l.key, MRL_HALDEN_SRTP_KEY_LEN);
    if (block_len(r.key) >= MRL_HALDEN_SRTP_KEY_LEN) dec = copy_block(halden->zone, r.key, MRL_HALDEN_SRTP_KEY_LEN);
  } else if (strcmp(n.suite, HLD_CRYPTO_SUITE_E2EE) == 0) {
    uint8_t secret[kMaxSecret];
    // Both directions start from this one secret; the nonce, the count and the order of the public
    // keys are what make the two keys differ.
    const ssize_t slen = e2ee_shared_secret(halden, r.key, secret, sizeof(secret));
    if (slen <= 0) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot calculate shared secret for srtp key. call[%s]", label);
      return false;
    }
    const int32_t kdf = hld_crypto_get_kdf_type(n.suite);
    const int32_t hash = hld_crypto_get_hash_type(n.suite);
    const auto s = static_cast<size_t>(slen);
    // The salt is the receiver's public key and the info the sender's, with the sender's nonce and
    // count. When A sends to B, A's enc uses A's nonce, salt B, info A; B's dec uses its remote
    // nonce, which is A's, with salt B and info A, so the keys match.
    dec = _mrl_halden_derive_e2ee_key(halden->zone, kdf, hash, secret, s, r.nonce, static_cast<uint32_t>(r.kdf_iter),
                                      l.key, r.key);
    if (dec)
      enc = _mrl_halden_derive_e2ee_key(halden->zone, kdf, hash, secret, s, l.nonce,
                                        static_cast<uint32_t>(l.kdf_iter), r.key, l.key);
    volatile uint8_t* p = secret;
    for (size_t i = 0; i < sizeof(secret); ++i) p[i] = 0;
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Unsupported crypto suite. suite=%s, call[%s]", n.suite, label);
    return false;
  }
  // Keys are handed out as a pair or not at all: if one direction failed, the other is wiped as
  // well, so media cannot end up protected one way.
  if (!enc || !dec || osm_mem_get_size(enc) < MRL_HALDEN_SRTP_KEY_LEN ||
      osm_mem_get_size(dec) < MRL_HALDEN_SRTP_KEY_LEN) {
    wipe_release(&enc);
    wipe_release(&dec);
    return false;
  }
  // The builder keeps ownership and the caller gets borrowed pointers, valid until the next call
  // of this function or the builder's destruction. The outputs are first written here, so a failed
  // call leaves them untouched.
  halden->enc_key = enc;
  halden->dec_key = dec;
  *crypto_type = 1;
  *enc_key = enc;
  *dec_key = dec;
  return true;
}

mrl_halden_t* mrl_halden_create(osm_zone_t* zone, const char* name) {
  // The zeroed memory matters: the null entity and key pointers and zero payloads are how the
  // other functions recognise what has not been set.
  auto* h = static_cast<mrl_halden_t*>(osm_mem_calloc(zone, alignof(mrl_halden_t), 1, sizeof(mrl_halden_t)));
  if (!h) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Memory allocation failed");
    return nullptr;
  }
  if (zone) {
    // The object is not set up when this fails, so the raw memory is released directly. Past this
    // point a failure has to go through mrl_halden_release, as the local entity's failure does
    // below.
    if (!osm_obj_init_with_zone(h, zone, name ? name : "halden", _mrl_halden_destroy, h)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Zone retain failed");
      osm_mem_release(h);
      return nullptr;
    }
  } else {
    osm_obj_init(h, name ? name : "halden", _mrl_halden_destroy, h);
  }
  h->zone = zone;
  h->local = hld_entity_create(zone, "hld-local");
  if (!h->local) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Memory allocation failed");
    mrl_halden_release(h);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed");
  return h;
}

size_t mrl_halden_encode_local(mrl_halden_t* halden, uint8_t* buffer, size_t size) {
  if (!halden) {
    OSM_LOG_ASSERT("halden is null");
    return 0;
  }
  if (!buffer || size == 0) {
    OSM_LOG_ASSERT("buff is null or zero size, buff=%p, size=%zu", static_cast<void*>(buffer), size);
    return 0;
  }
  // Returns the number of bytes written, or 0 on failure. Build the local entity first, since what
  // is encoded is its current content.
  return encode(halden->local, buffer, size, "Generate local binary fail (size=%zu)");
}

size_t mrl_halden_encode_nego(mrl_halden_t* halden, uint8_t* buffer, size_t size) {
  if (!halden) {
    OSM_LOG_ASSERT("halden is null");
    return 0;
  }
  if (!buffer || size == 0) {
    OSM_LOG_ASSERT("buff is null or zero size, buff=%p, size=%zu", static_cast<void*>(buffer), size);
    return 0;
  }
  // There is nothing to send before an offer or answer has been negotiated; that case is logged
  // and reported as 0, like an encoder failure.
  if (!halden->nego) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Generate nego binary fail (size=%zu)", static_cast<size_t>(0));
    return 0;
  }
  return encode(halden->nego, buffer, size, "Generate nego binary fail (size=%zu)");
}

uint32_t mrl_halden_get_ccfs_ver(mrl_halden_t* halden) {
  if (!halden || !halden->nego) return 0;
  // Index -1 selects the entity-level features. The same id inside a video session means the VP8
  // version, so a session index here would return the wrong number.
  const size_t n = hld_entity_get_xfeat_count(halden->nego, -1);
  for (size_t i = 0; i < n; ++i) {
    hld_xfeat_data_t d{};
    if (hld_entity_get_xfeat_data(halden->nego, -1, static_cast<int>(i), &d) && d.id == kXfeatCcfsOrVp8)
      return d.version;
  }
  return 0;
}

// Answers from the local entity, so it reports what was offered and does not see changes made by
// mrl_halden_update_negoed_init_state.
bool mrl_halden_get_local_init_state(mrl_halden_t* halden, int32_t media_type) {
  if (!halden) return false;
  const int idx = _get_media_sess_id(halden->local, media_type);
  return idx >= 0 && hld_entity_sess_get_initial_state(halden->local, idx);
}

// The pointer is borrowed. It is released when a new offer or answer replaces the negotiated
// entity or the builder is destroyed, so do not keep it.
hld_entity_t* mrl_halden_get_nego_entity(mrl_halden_t* halden) { return halden ? halden->nego : nullptr; }

uint8_t mrl_halden_get_negoed_payload(mrl_halden_t* halden, int32_t media_type) {
  OSM_OBJ_HOLD(hold, halden, "halden");
  if (!hold) return 0;
  // Answers from the cached fields. 0 covers a type without a negotiated session, a payload out of
  // range and an unknown type.
  switch (media_type) {
    case MRL_MEDIA_AUDIO: return halden->negoed_aud_payload;
    case MRL_MEDIA_VIDEO: return halden->negoed_vid_payload;
    case MRL_MEDIA_DATA: return halden->negoed_dat_payload;
    default: return 0;
  }
}

uint32_t mrl_halden_get_negoed_rx_srcid(mrl_halden_t* halden, int32_t media_type) {
  if (!halden || !halden->nego) return 0;
  const int idx = _get_media_sess_id(halden->nego, media_type);
  if (idx < 0) return 0;
  // Which of the two ids is received on depends on the role stored in the negotiated entity: role
  // 1 takes the local id, role 2 the remote one. Any other role gives 0, the same as a missing
  // session.
  switch (halden->nego->role) {
    case 1: return hld_entity_rtp_get_lsrcid(halden->nego, idx);
    case 2: return hld_entity_rtp_get_rsrcid(halden->nego, idx);
    default: return 0;
  }
}

// Folds a session's features into a bit mask: VP8 version 1 sets 0x1, VP8 version 2 sets 0x2 and
// AVC version 1 sets 0x100. A session with VP8 version 2 and AVC version 1 gives 0x102. Pass a
// session index: at -1 the id for VP8 carries the CCFS version.
uint32_t mrl_halden_get_vid_codec_ver(hld_entity_t* entity, int index) {
  if (!entity) return 0;
  uint32_t ver = 0;
  const size_t n = hld_entity_get_xfeat_count(entity, index);
  for (size_t i = 0; i < n; ++i) {
    hld_xfeat_data_t d{};
    if (!hld_entity_get_xfeat_data(entity, index, static_cast<int>(i), &d)) continue;
    if (d.id != kXfeatCcfsOrVp8 && d.id != kXfeatAvc) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Not supported xfeat id: %d", static_cast<int>(d.id));
    } else if (d.version == 0) {
      // A version of 0 means the codec is not there, so it is skipped without a log line.
      continue;
    } else if (d.id == kXfeatCcfsOrVp8 && d.version == 1) {
      ver |= 0x1;
    } else if (d.id == kXfeatCcfsOrVp8 && d.version == 2) {
      ver |= 0x2;
    } else if (d.id == kXfeatAvc && d.version == 1) {
      ver |= 0x100;
    } else {
      OSM_LOG(OSM_LOG_MIN, kTag, "Unsupported version: [id:%d] [version:%d]", static_cast<int>(d.id),
              static_cast<int>(d.version));
    }
  }
  return ver;
}

bool mrl_halden_is_avc_negotiated(mrl_halden_t* halden) {
  if (!halden || !halden->nego) return false;
  const int idx = hld_entity_get_named_session_idx(halden->nego, kVideo, 0);
  if (idx < 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "negotiated halden does not have video session");
    return false;
  }
  hld_sess_t* s = hld_entity_get_sess(halden->nego, idx);
  auto* first = s && s->pmaps ? static_cast<hld_pmap_entry_t*>(osm_array_obj_get(s->pmaps, 0)) : nullptr;
  if (!first || !first->name) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "video halden(%d) does not have pmap", idx);
    return false;
  }
  // Just the first map decides, so these names must match the hardware maps put in by
  // add_video_sessions; a hardware map further down the list does not count.
  return strcmp(first->name, "avc-video") == 0 || strcmp(first->name, "rvk3-svc-hw-video") == 0;
}

bool mrl_halden_is_data_sess_negoed(mrl_halden_t* halden) {
  if (!halden || !halden->nego) return false;
  uint32_t dirs = 0;
  const int n = hld_entity_get_named_session_count(halden->nego);
  // Directions are collected over all data sessions, so one send-only and one receive-only session
  // together count as negotiated, while a single one-way session does not.
  for (int i = 0; i < n; ++i) {
    const char* name = hld_entity_sess_get_name(halden->nego, i);
    if (!name || strcmp(name, kData) != 0) continue;
    hld_sess_t* s = hld_entity_get_sess(halden->nego, i);
    if (!s || !s->pmaps || osm_array_get_count(s->pmaps) == 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] cannot process pmap, no pmap exists", halden->obj.label);
      break;
    }
    dirs |= hld_entity_sess_get_direction(halden->nego, i);
  }
  return (dirs & HLD_SEND_RECV) == HLD_SEND_RECV;
}

bool mrl_halden_is_e2ee_enabled(mrl_halden_t* halden) {
  if (!halden || !halden->nego) return false;
  hld_crypto_data_t d{};
  // Reads record 0, the same one mrl_halden_calc_crypto_key takes its suite from, so the two agree
  // on which suite is in use.
  return hld_entity_get_crypto_data(halden->nego, -1, 0, &d) && d.suite &&
         strcmp(d.suite, HLD_CRYPTO_SUITE_E2EE) == 0;
}

bool mrl_halden_nego_by_answer(mrl_halden_t* halden, const mrl_str_view_t* buff) {
  if (!check_buff(halden, buff)) return false;
  // An offerer is expected to apply one answer. If a result already exists it is dropped along
  // with the cached payloads, so a failure below cannot leave numbers from the old negotiation
  // behind.
  if (halden->nego) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s] This is strange. hld_nego is not null(%p)", halden->obj.label,
            static_cast<void*>(halden->nego));
    release_entity(&halden->nego);
    halden->negoed_aud_payload = halden->negoed_vid_payload = halden->negoed_dat_payload = 0;
  }
  release_entity(&halden->remote);
  halden->remote = hld_entity_create_by_bin(halden->zone, "answer-remote", buff->data, buff->len);
  if (!halden->remote) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s] Cannot Cannot create hld_answer_remote instance", halden->obj.label);
    return false;
  }
  log_entity(halden->zone, "Remote-Answer\n", halden->remote, "");
  // Works from the local offer and the parsed answer, so mrl_halden_build_local must have run. On
  // failure nego is null and the getters report nothing negotiated, though the parsed remote
  // entity is kept.
  halden->nego = hld_entity_modify_negotiated_for_offerer(halden->local, halden->remote, "nego-off");
  if (!halden->nego) return false;
  cache_negoed_payloads(halden);
  char head[80];
  snprintf(head, sizeof(head), "[Halden] Negotiated On OFFERER\n%s\n", kLine);
  char tail[64];
  snprintf(tail, sizeof(tail), "\n%s\n", kLine);
  log_entity(halden->zone, head, halden->nego, tail);
  return true;
}

void mrl_halden_release(mrl_halden_t* halden) {
  // Gives up one reference; the wiping in _mrl_halden_destroy happens when the object itself is
  // destroyed.
  if (halden) osm_obj_release(halden, "halden", __FILE__, __LINE__);
}

bool mrl_halden_set_by_offer(mrl_halden_t* halden, const mrl_str_view_t* buff) {
  if (!check_buff(halden, buff)) return false;
  release_entity(&halden->remote);
  halden->remote = hld_entity_create_by_bin(halden->zone, "offer-remote", buff->data, buff->len);
  if (!halden->remote) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot parse remote offer");
    return false;
  }
  log_entity(halden->zone, "Remote-Offer\n", halden->remote, "");
  // The answerer computes the result itself from both entities. It goes into a local variable
  // first, so when negotiation fails the earlier nego and its cached payloads stay in place;
  // remote has been replaced by then.
  hld_entity_t* nego = hld_entity_negotiate(halden->local, "nego-ans", halden->remote, HLD_NEGO_LOCAL_FIRST);
  if (!nego) return false;
  release_entity(&halden->nego);
  halden->nego = nego;
  // Runs after the swap, because it reads halden->nego.
  cache_negoed_payloads(halden);
  char head[80];
  snprintf(head, sizeof(head), "[Halden] Negotiated On ANSWERER \n%s\n", kLine);
  char tail[64];
  snprintf(tail, sizeof(tail), "\n%s\n", kLine);
  log_entity(halden->zone, head, halden->nego, tail);
  return true;
}

void mrl_halden_update_negoed_init_state(mrl_halden_t* halden, uint32_t media_bits) {
  if (!halden) {
    OSM_LOG_ASSERT("halden is null");
    return;
  }
  if (!halden->nego) return;
  static const int32_t kKinds[] = {MRL_MEDIA_AUDIO, MRL_MEDIA_VIDEO, MRL_MEDIA_DATA};
  for (int32_t kind : kKinds) {
    if (!(media_bits & static_cast<uint32_t>(kind))) continue;
    const int idx = _get_media_sess_id(halden->nego, kind);
    // This function can just turn media off. Kinds without a session or already inactive are
    // passed over, so repeating a call changes nothing and logs nothing.
    if (idx < 0 || !hld_entity_sess_get_initial_state(halden->nego, idx)) continue;
    hld_entity_sess_set_initial_state(halden->nego, idx, false);
    OSM_LOG(OSM_LOG_INFO, kTag, "Inactivate media, kind:%s, sess_id:%d", mrl_media_type_str(kind), idx);
  }
}

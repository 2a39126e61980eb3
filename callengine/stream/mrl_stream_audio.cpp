/*
 * Supplies the audio side of a call stream: two callback tables, one for sending and one for
 * receiving, which the base calls as the stream opens, starts, pauses, stops and closes.
 * mrl_stream_audio_create picks the table by direction and builds an object whose head is the base
 * stream, so the callbacks reach the audio state through _mrl_audio. At open the mixer, the
 * voice-quality control and the taps come first; configuration is then pushed partly before and
 * partly after the media-engine stream opens. Times noted at open, start and pause later feed the
 * gap event at stop and the activity figures of _audio_get_stat.
 */
#include "callengine/stream/mrl_stream_audio.h"

#include <cassert>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/stream/mrl_audio_mixer.h"
#include "callengine/stream/mrl_audio_vqe.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "media/core/cir_event.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_tx.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "mSTREAM_A";

// One step of the level scale. Both searches below walk the table upwards and stop at the first
// match, so the rows must stay ascending in power and in level alike, and their bound of 80 must
// stay one less than the row count because they look at row i + 1.
struct level_row {
  float power;
  int8_t level;
};

// Power of each level step; the level average works in power and maps back.
constexpr level_row kLevelTable[81] = {
    {0.0f, -127},         {1e-9f, -90},         {4e-9f, -84},         {8e-9f, -80},         {1.5e-8f, -78},
    {2.3e-8f, -76},       {3.4e-8f, -74},       {4.6e-8f, -73},       {6e-8f, -72},         {7.5e-8f, -71},
    {9.3e-8f, -70},       {1.13e-7f, -69},      {1.34e-7f, -68},      {1.83e-7f, -67},      {2.1e-7f, -66},
    {2.69e-7f, -65},      {3.36e-7f, -64},      {4.11e-7f, -63},      {5.36e-7f, -62},      {6.79e-7f, -61},
    {8.38e-7f, -60},      {1.014e-6f, -59},     {1.275e-6f, -58},     {1.643e-6f, -57},     {2.057e-6f, -56},
    {2.518e-6f, -55},     {3.242e-6f, -54},     {4.057e-6f, -53},     {5.1e-6f, -52},       {6.416e-6f, -51},
    {8.055e-6f, -50},     {1.0073e-5f, -49},    {1.2749e-5f, -48},    {1.5982e-5f, -47},    {2.0125e-5f, -46},
    {2.5355e-5f, -45},    {3.1875e-5f, -44},    {3.9906e-5f, -43},    {5.0128e-5f, -42},    {6.3443e-5f, -41},
    {7.9953e-5f, -40},    {1.00195e-4f, -39},   {1.26123e-4f, -38},   {1.58855e-4f, -37},   {1.99647e-4f, -36},
    {2.5183e-4f, -35},    {3.16546e-4f, -34},   {3.98342e-4f, -33},   {5.01756e-4f, -32},   {6.32346e-4f, -31},
    {7.95141e-4f, -30},   {1.001515e-3f, -29},  {1.259678e-3f, -28},  {1.586066e-3f, -27},  {1.9961e-3f, -26},
    {2.514058e-3f, -25},  {3.163376e-3f, -24},  {3.982916e-3f, -23},  {5.012751e-3f, -22},  {6.310278e-3f, -21},
    {7.946269e-3f, -20},  {1.000122e-2f, -19},  {1.259179e-2f, -18},  {1.585472e-2f, -17},  {1.995604e-2f, -16},
    {2.512488e-2f, -15},  {3.162206e-2f, -14},  {3.98098e-2f, -13},   {5.012089e-2f, -12},  {6.309651e-2f, -11},
    {7.942805e-2f, -10},  {9.999707e-2f, -9},   {0.1259028f, -8},     {0.1584851f, -7},     {0.1995282f, -6},
    {0.2511916f, -5},     {0.3162346f, -4},     {0.3980991f, -3},     {0.5011886f, -2},     {0.6309308f, -1},
    {0.7943004f, 0},
};

// Finds the first row whose level reaches the input and returns the power of the row before it, so
// the result sits one step low: -60 gives 6.79e-7, the power of the -61 row. The silence level
// -127 stops at once on row 0 and gives power 0.
float level_to_power(int8_t level) {
  for (int i = 0; i < 80; ++i)
    if (kLevelTable[i + 1].level >= level) return kLevelTable[i].power;
  return 0.0f;
}

// The reverse search, again answering with the row before the first one that reaches the input.
// Power 0 gives -127, and 0.0315 is first reached by the -14 row and so gives -15.
int8_t power_to_level(float v) {
  for (int i = 0; i < 80; ++i)
    if (kLevelTable[i + 1].power >= v) return kLevelTable[i].level;
  // Reached only by a power above the last row. The level average can't get here, since
  // level_to_power returns at most 0.6309.
  return -127;
}

bool is_audio(mrl_stream_t* s) { return s->kind == static_cast<uint32_t>(MRL_MEDIA_AUDIO); }

// Notes when the pause began. audio_resumed turns it into a duration, and _audio_get_stat reads it
// while the pause still lasts, so it must be set before either counts the pause.
void audio_paused(mrl_stream_t* s) { _mrl_audio(s)->pause_start_ns = osm_time_get_mono_ns(); }

// Adds the finished pause to the running total in whole milliseconds, dropping the rest: a pause
// of 2.7 ms adds 2. The total is what _audio_get_stat takes off the time since open.
void audio_resumed(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  a->paused_total_ms += static_cast<int32_t>((osm_time_get_mono_ns() - a->pause_start_ns) / 1000000);
}

// Room for the media engine's audio statistics records handed back at stop:
// a whole record of the send stream, of the receive stream or of the
// receive mix stream, so that no report is cut off.
constexpr uint32_t kTxStatCapacity = sizeof(cir_stream_audio_tx_stat_t);
// The receive side makes one statistics object whatever its variant, so the capacity is the larger
// of the plain and the mixing record.
constexpr uint32_t kRxStatCapacity = sizeof(cir_stream_audio_rx_stat_t) > sizeof(cir_stream_audio_rx_mix_stat_t)
                                         ? sizeof(cir_stream_audio_rx_stat_t)
                                         : sizeof(cir_stream_audio_rx_mix_stat_t);

bool is_send(mrl_stream_t* s) { return s->dir == static_cast<uint32_t>(MRL_DIR_SEND); }

void audio_start(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  // Counting starts here, so a stream that never sends or pulls still reports a gap at stop,
  // measured from its start and not from an old or zero time.
  a->last_io_ns = osm_time_get_mono_ns();
  if (is_send(s)) _audio_tx_clear_smpl_maps(s);
  if (!is_send(s)) {
    // A restarted receive stream begins with both flags cleared, and this happens before
    // _audio_ctrl_on_start so that whatever the controls do at start comes after the reset.
    a->reqd_retx_active = 0;
    a->reqd_retx_paused = 0;
  }
  _audio_ctrl_on_start(s);
}

// Sends one of the two duration events. The record is a local handed over by address, so a
// receiver must take the value out during the call.
void fire_gap(mrl_stream_t* s, uint32_t evt, int64_t gap_ms) {
  mrl_stream_evt_t e{};
  e.evt = evt;
  e.data.gap_ms = gap_ms;
  _mrl_stream_fire_evt(s, &e);
}

// Stop: the statistics object for the base, and a gap event when the last
// send or pull is more than a second old (paused or not).
cir_stat_t* audio_stop(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  const bool send = is_send(s);
  // The new object is returned with its reference, so the caller of the stop slot has to release
  // it. Nothing here depends on it, and the events below fire even if the creation gave null.
  cir_stat_t* stat = cir_stat_create(s->zone, send ? "audio_tx_stat" : "audio_rx_stat",
                                     send ? kTxStatCapacity : kRxStatCapacity);
  if (send) _audio_send_request_vqe_stat(s);
  // Whole milliseconds since the last send or pull, compared strictly: 1000.9 ms is cut to 1000
  // and stays silent, while 1001 ms fires the event.
  const int64_t gap = (osm_time_get_mono_ns() - a->last_io_ns) / 1000000;
  if (gap > 1000) {
    if (send)
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] firing no send duration (%lld msec)", s->label,
              static_cast<long long>(gap));
    else
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] firing no pull duration (%lld msec)", s->label,
              static_cast<long long>(gap));
    fire_gap(s, send ? MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION : MRL_STREAM_EVT_AUDIO_NO_PULL_DURATION, gap);
  }
  if (send) _audio_tx_fire_send_dur_stat(s);
  return stat;
}

// Answers true for the two events it consumes, even when there was nothing to report, and false
// for the rest so that the caller knows they were not handled here.
bool audio_on_cir_event(mrl_stream_t* s, const cir_event_t* e) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  switch (e->id) {
    case CIR_EVENT_STREAM_AUDIO_BW_CHANGED: {
      const uint32_t bw = e->param.u32;
      // A bandwidth of 0 or one equal to the last is dropped, so the owner hears of real changes
      // only. The event still counts as handled.
      if (bw != 0 && bw != a->recv_bw) {
        OSM_LOG(OSM_LOG_INFO, kTag, "Received audio BW has been changed %s -> %s", cir_audio_bw_type_to_str(a->recv_bw),
                cir_audio_bw_type_to_str(bw));
        a->recv_bw = bw;
        mrl_stream_evt_t ev{};
        ev.evt = MRL_STREAM_EVT_AUDIO_MAX_BAND_CHANGED;
        ev.data.band = bw;
        _mrl_stream_fire_evt(s, &ev);
      }
      return true;
    }
    case CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT: {
      // The pack holds the statistics object, then the loudness the request
      // carried.
      osm_ova_t* pack = e->param.ova;
      if (!pack) return true;
      // The pack is read by position, so the two reads must keep this order and these types.
      // Swapping them would take the loudness for a pointer.
      cir_stat_t* stat = osm_ova_next_as<cir_stat_t*>(pack);
      const uint32_t loudness = osm_ova_next_as<uint32_t>(pack);
      if (stat) {
        // The record is a local and the event carries only its address. A receiver that needs the
        // values after the callback returns must copy them.
        mrl_audio_vqe_stat_param_t block{s->dir, loudness, s->ns_type, s->aec_type, stat};
        mrl_stream_evt_t ev{};
        ev.evt = MRL_STREAM_EVT_AUDIO_VQE_STAT;
        ev.data.block = &block;
        _mrl_stream_fire_evt(s, &ev);
      }
      return true;
    }
    default:
      return false;
  }
}

// Receive-player control of the media engine's audio receive stream and its
// jitter-buffer keys (ms).
constexpr uint32_t kCtrlRxPlayer = 0x1000B;
constexpr int32_t kKeyInitTarget = 0x1044E;
constexpr int32_t kKeyMinBuf = 0x1044F;
constexpr int32_t kKeyMaxBuf = 0x10450;
constexpr int32_t kKeyGuardBuf = 0x10451;

// The four jitter-buffer parameters of the call kind, the conference mix or
// the plain conference receive stream, each only when its key has a value.
void load_arx_net_config(mrl_stream_t* s) {
  // One jitter-buffer setting: the player key and the three configuration indexes that can supply
  // it, of which a given stream uses one.
  struct item {
    int32_t key;
    int32_t call, conf, conf_mix;
  };
  const item items[] = {
      {kKeyInitTarget, MRL_NCFG_CALL_ARX_INIT_TFSB_MS, MRL_NCFG_CNF_ARX_INIT_TFSB_MS, MRL_NCFG_CNF_ARXM_INIT_TFSB_MS},
      {kKeyMinBuf, MRL_NCFG_CALL_ARX_MIN_FSBUFF_MS, MRL_NCFG_CNF_ARX_MIN_FSBUFF_MS, MRL_NCFG_CNF_ARXM_MIN_FSBUFF_MS},
      {kKeyMaxBuf, MRL_NCFG_CALL_ARX_MAX_FSBUFF_MS, MRL_NCFG_CNF_ARX_MAX_FSBUFF_MS, MRL_NCFG_CNF_ARXM_MAX_FSBUFF_MS},
      {kKeyGuardBuf, MRL_NCFG_CALL_ARX_GUARD_FSBUFF_MS, MRL_NCFG_CNF_ARX_GUARD_FSBUFF_MS,
       MRL_NCFG_CNF_ARXM_GUARD_FSBUFF_MS},
  };
  const bool conf = s->comm_type == static_cast<uint32_t>(MRL_CALL_COMM_TYPE_CONF);
  for (const item& it : items) {
    // The communication type decides first and the variant only matters for a conference. A call
    // with variant 2 still reads the call key; a conference reads the mixing key for variant 2 and
    // the plain conference key for any other.
    const int32_t index = !conf ? it.call : s->variant == 2 ? it.conf_mix : it.conf;
    int64_t v = 0;
    // A key without a value sends nothing. As audio_local_net_changed runs this again on an open
    // stream, a setting missing for the new network leaves the earlier one in force.
    if (mrl_config_get_net_int_config(s->config, index, &v))
      mrl_stream_ctrl_cir_strm_sint_with_key(s->cstrm, kCtrlRxPlayer, it.key, static_cast<int32_t>(v));
  }
}

// Started (send): the media engine learns the destination channel and the
// tagged source channel the stream starts with.
void audio_started_tx(mrl_stream_t* s) {
  // A destination channel doubles as the tag and hides a separately tagged one. With chan_id 7 and
  // tagged_chan_id 3 the media engine gets destination 7 and tag 7; with chan_id 0 it gets
  // destination 0 and tag 3; with both 0 the tag is switched off.
  const uint32_t tagged = s->chan_id != 0 ? s->chan_id : s->tagged_chan_id;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] setting channel info with initial value (tagged_ch_id:%u  ch_id:%u)",
          s->label, tagged, s->chan_id);
  cir_stream_audio_tx_set_ch_info(s->cstrm, s->chan_id, tagged != 0, tagged);
  _process_pended_audio_ctrls(s);
}

// Started (receive): the controls that waited for STARTED run now.
void audio_started_rx(mrl_stream_t* s) { _process_pended_audio_ctrls(s); }

// Change of the destination channel (0: the main room).
bool audio_change_dst_chan(mrl_stream_t* s, uint32_t chan_id, osm_ostr_t* chan_name, mrl_stream_completion_cb cb,
                           void* user_data) {
  // The media engine is asked first. If it refuses, the completion gets 1 and the stored channel
  // and tag stay as they were, so the fields keep describing what is really being sent.
  if (!cir_stream_audio_tx_set_ch_info(s->cstrm, chan_id, chan_id != 0, chan_id)) {
    mrl_stream_fire_completion(1, cb, user_data);
    return false;
  }
  mrl_stream_fire_completion(0, cb, user_data);
  // adopt takes over a reference, hence the retain beforehand; the caller keeps its own. A null
  // name, or one that can't be retained, leaves the field empty, which audio_tag_src_chan reads as
  // the main room.
  s->chan_name.adopt(chan_name && osm_ostr_retain(chan_name) ? chan_name : nullptr);
  s->chan_id = chan_id;
  // The call above already made the new channel its own tag, or cleared the tag for channel 0, so
  // a tag left from before would be wrong at the next start.
  s->tagged_chan_name.release();
  s->tagged_chan_id = 0;
  return true;
}

// Tagging the source channel only applies while sending to the main room.
bool audio_tag_src_chan(mrl_stream_t* s, uint32_t tagged_id) {
  // An empty channel name stands for the main room. Tag 0 clears the tag. On any other channel the
  // call changes nothing yet returns true, because the channel itself is the tag there. The stored
  // tagged_chan_id is not written here in either case.
  if (!s->chan_name) return cir_stream_audio_tx_set_ch_info(s->cstrm, 0, tagged_id != 0, tagged_id);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] is curretly not sending to main-room (%s/%u), not modifying tagged chann info to %u",
          s->label, osm_ostr_get_str(s->chan_name), s->chan_id, tagged_id);
  return true;
}

// Local network changed: the receive stream takes the new network's buffer
// settings; the send stream has nothing to change.
void audio_local_net_changed(mrl_stream_t* s) {
  if (!is_send(s)) load_arx_net_config(s);
}

// Media-engine controls of the audio streams used at open.
constexpr int32_t kKeyTxComplexity = 0x10C27;
constexpr uint32_t kCtrlRxCloseFadeout = 0x1000A;
constexpr int32_t kKeyCoverage = 0x1044D;
constexpr int32_t kKeyStayThre = 0x10452;
constexpr int32_t kKeyHeavyDscd = 0x10455;
constexpr int32_t kKeyMaxDscdAtOnce = 0x10456;
constexpr int32_t kKeyMinDscdIntv = 0x1045B;
constexpr int32_t kKeyNmlDistDscd = 0x1045C;
constexpr int32_t kKeyAgrDistDscd = 0x1045D;

// Media-log file types.
constexpr uint32_t kFmtRaw = 0;
constexpr uint32_t kFmtWav = 2;
constexpr uint32_t kFmtCir = 4;

// One point in the media-engine stream that can be logged and, if it has a replacer key, fed from
// elsewhere. Every row of the two tables has a media-log key, and create_mediaprobe tests only
// rpc_key for -1.
struct tap_row {
  int32_t ml_key;   // media-log key, -1 for none
  int32_t rpc_key;  // replacer key at the same point, -1 for none
  const char* place;
  uint32_t fmt;
};

const tap_row kTxTaps[] = {
    {MRL_CFG_ATX_ML_INPUT, MRL_CFG_ATX_RPC_INPUT, "S.NORMAL_AUDIO.TX I", kFmtWav},
    {MRL_CFG_ATX_ML_PRE_VQE, MRL_CFG_ATX_RPC_PRE_VQE, "S.NORMAL_AUDIO.TX:F.vqe I", kFmtWav},
    {MRL_CFG_ATX_ML_PRE_MIXER, MRL_CFG_ATX_RPC_PRE_MIXER, "S.NORMAL_AUDIO.TX:N.mixer I", kFmtWav},
    {MRL_CFG_ATX_ML_PRE_CODEC, MRL_CFG_ATX_RPC_PRE_CODEC, "S.NORMAL_AUDIO.TX:F.audio_encoder I", kFmtWav},
    {MRL_CFG_ATX_ML_PST_CODEC, MRL_CFG_ATX_RPC_PST_CODEC, "S.NORMAL_AUDIO.TX:F.audio_encoder O", kFmtCir},
    {MRL_CFG_ATX_ML_PST_PACK, MRL_CFG_ATX_RPC_PST_PACK, "S.NORMAL_AUDIO.TX:N.pack O", kFmtCir},
    {MRL_CFG_ATX_ML_PST_RTP, -1, "S.NORMAL_AUDIO.TX:F.rtp_sender:N.rtp_encoder O", kFmtCir},
    {MRL_CFG_ATX_ML_OUTPUT, MRL_CFG_ATX_RPC_OUTPUT, "S.NORMAL_AUDIO.TX O", kFmtCir},
};

// Rows marked plain apply to receive streams other than the mixing one,
// mix ones only to the mixing stream; replacers of the plain rows only in
// variant 1.
struct rx_tap_row {
  tap_row tap;
  int8_t only;  // 0 every variant, 1 not the mixing stream, 2 the mixing stream
};

const rx_tap_row kRxTaps[] = {
    {{MRL_CFG_ARX_ML_INPUT, MRL_CFG_ARX_RPC_INPUT, "S.NORMAL_AUDIO.RX I", kFmtCir}, 0},
    {{MRL_CFG_ARX_ML_PRE_RTP, MRL_CFG_ARX_RPC_PRE_RTP, "S.NORMAL_AUDIO.RX:F.rtp_receiver:N.rtp_decoder I", kFmtCir}, 1},
    {{MRL_CFG_ARX_ML_PRE_DEPACK, MRL_CFG_ARX_RPC_PRE_DEPACK, "S.NORMAL_AUDIO.RX:N.depack I", kFmtCir}, 1},
    {{MRL_CFG_ARX_ML_PRE_CODEC, MRL_CFG_ARX_RPC_PRE_CODEC, "S.NORMAL_AUDIO.RX:F.audio_decoder I", kFmtCir}, 1},
    {{MRL_CFG_ARX_ML_PST_CODEC, MRL_CFG_ARX_RPC_PST_CODEC, "S.NORMAL_AUDIO.RX:F.audio_decoder O", kFmtWav}, 1},
    {{MRL_CFG_ARXM_ML_PRE_RTP, -1, "S.NORMAL_AUDIO.RX N<region:F.rtp_receiver:N.rtp_decoder I>", kFmtCir}, 2},
    {{MRL_CFG_ARX_ML_PST_VQE, MRL_CFG_ARX_RPC_PST_VQE, "S.NORMAL_AUDIO.RX:F.vqe O", kFmtWav}, 0},
    {{MRL_CFG_ARX_ML_PST_MIXER, MRL_CFG_ARX_RPC_PST_MIXER, "S.NORMAL_AUDIO.RX:N.mixer O", kFmtWav}, 0},
    {{MRL_CFG_ARX_ML_PST_RESMPL, MRL_CFG_ARX_RPC_PST_RESMPL, "S.NORMAL_AUDIO.RX:N.resampler O", kFmtWav}, 0},
    {{MRL_CFG_ARX_ML_OUTPUT, MRL_CFG_ARX_RPC_OUTPUT, "S.NORMAL_AUDIO.RX O", kFmtWav}, 0},
};

// Media logs and replacers of the stream's configuration, added through the
// stream base, which attaches them when the media-engine stream opens.
void create_mediaprobe(mrl_stream_t* s, const char* dir) {
  // The first matching branch ends the function, so a direction that is neither send nor receive
  // adds no taps and only logs. The directory is passed on unchecked and may be null, as the
  // create record allows.
  if (is_send(s)) {
    for (const tap_row& t : kTxTaps) {
      _enable_medialog_by_bool(s, t.ml_key, dir, t.fmt, t.place, "ATX");
      if (t.rpc_key >= 0) _load_replacer_by_str(s, t.rpc_key, dir, t.place);
    }
    // These keys go without a tap point from the table; the three calls differ only in the key and
    // the file type.
    _enable_medialog_by_str(s, MRL_CFG_ATX_ML_ADDR_RAW, dir, kFmtRaw, "ATX");
    _enable_medialog_by_str(s, MRL_CFG_ATX_ML_ADDR_WAV, dir, kFmtWav, "ATX");
    _enable_medialog_by_str(s, MRL_CFG_ATX_ML_ADDR_CIR, dir, kFmtCir, "ATX");
    return;
  }
  if (s->dir != static_cast<uint32_t>(MRL_DIR_RECV)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Undefined stream dir(%s/%d) - Audio", mrl_dir_str(static_cast<int32_t>(s->dir)),
            static_cast<int>(s->dir));
    return;
  }
  const bool mix = s->variant == 2;
  for (const rx_tap_row& r : kRxTaps) {
    if ((r.only == 1 && mix) || (r.only == 2 && !mix)) continue;
    _enable_medialog_by_bool(s, r.tap.ml_key, dir, r.tap.fmt, r.tap.place, "ARX");
    // Rows for every variant always load their replacer, the plain rows only in variant 1. A plain
    // receive stream of variant 0 therefore gets the logs of the decoder rows but not their
    // replacers.
    if (r.tap.rpc_key >= 0 && (r.only == 0 || s->variant == 1)) _load_replacer_by_str(s, r.tap.rpc_key, dir, r.tap.place);
  }
  _enable_medialog_by_str(s, MRL_CFG_ARX_ML_ADDR_RAW, dir, kFmtRaw, "ARX");
  _enable_medialog_by_str(s, MRL_CFG_ARX_ML_ADDR_WAV, dir, kFmtWav, "ARX");
  _enable_medialog_by_str(s, MRL_CFG_ARX_ML_ADDR_CIR, dir, kFmtCir, "ARX");
}

bool is_conf(mrl_stream_t* s) { return s->comm_type == static_cast<uint32_t>(MRL_CALL_COMM_TYPE_CONF); }

// Tells whether the key has a value. Callers use v only after true, or preset it as load_ovld does
// with its zero thresholds.
bool cfg_int(mrl_stream_t* s, int32_t key, int64_t* v) { return mrl_config_get_int_config(s->config, key, v); }

// A missing key and a key set to false look the same to the caller: both give false.
bool cfg_bool(mrl_stream_t* s, int32_t key) {
  uint8_t on = 0;
  return mrl_config_get_bool_config(s->config, key, &on) && on;
}

bool net_bool(mrl_stream_t* s, int32_t key) {
  uint8_t on = 0;
  return mrl_config_get_net_bool_config(s->config, key, &on) && on;
}

// Overload control of the media-engine stream when the key switches it on
// (thresholds 0 when unset).
void load_ovld(mrl_stream_t* s, int32_t enable_key, int32_t on_key, int32_t off_key) {
  if (!cfg_bool(s, enable_key)) return;
  int64_t on = 0, off = 0;
  cfg_int(s, on_key, &on);
  cfg_int(s, off_key, &off);
  if (!mrl_stream_ctrl_cir_strm_ovld_enable(s->cstrm, static_cast<uint32_t>(on), static_cast<uint32_t>(off)))
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to set ovld enable");
}

bool open_send_audio(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  int64_t v = 0;
  // Without a configured packet time, 0 is handed to the attribute builder.
  const uint32_t ptime = mrl_config_get_net_int_config(s->config, MRL_NCFG_AUD_RTP_PTIME_MS, &v)
                             ? static_cast<uint32_t>(v)
                             : 0;
  // Configuration wins over the value given at creation. It has to be applied before the
  // attributes are built, since they are filled from a->max_bw.
  if (cfg_int(s, MRL_CFG_ATX_MAX_BANDWIDTH, &v)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "audio tx max_bandwidth has been changed by configuration: param(%d) -> (%lld)",
            a->max_bw, static_cast<long long>(v));
    a->max_bw = static_cast<int32_t>(v);
  }
  cir_media_attr_t in{};
  cir_media_attr_t out{};
  // The kbps target becomes bps here, so 32 turns into 32000. The SRTP key and its type are taken
  // as they stand now, so they must be set before open to be part of these attributes.
  if (!cir_stream_audio_tx_make_attr(s->cstrm, s->srcid, a->codec, s->target_kbps * 1000,
                                     static_cast<uint32_t>(a->max_bw), CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, s->pt,
                                     s->fec_pt, ptime, s->crypto_type, s->srtp_key, s->srtp_key_len, &in, &out)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] audio tx open failed", s->label);
    return false;
  }
  // The FEC source block of the communication type's network keys.
  const bool conf = is_conf(s);
  // The FEC block size is patched between building the attributes and opening the stream: earlier
  // the builder's output isn't there yet, later the open has already used it. Unset keys keep the
  // builder's values.
  if (mrl_config_get_net_int_config(s->config, conf ? MRL_NCFG_CNF_ATX_FEC_SB_WIDTH : MRL_NCFG_CALL_ATX_FEC_SB_WIDTH,
                                    &v)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "audio tx fec sb width has been changed by configuration: param(%d) -> (%lld)",
            static_cast<int>(out.fec.width), static_cast<long long>(v));
    out.fec.width = static_cast<uint32_t>(v);
  }
  if (mrl_config_get_net_int_config(s->config,
                                    conf ? MRL_NCFG_CNF_ATX_FEC_SB_HEIGHT : MRL_NCFG_CALL_ATX_FEC_SB_HEIGHT, &v)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "audio tx fec sb height has been changed by configuration: param(%d) -> (%lld)",
            static_cast<int>(out.fec.height), static_cast<long long>(v));
    out.fec.height = static_cast<uint32_t>(v);
  }
  if (!_mrl_stream_open_cir_strm(s, &in, &out)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] audio tx open failed", s->label);
    return false;
  }
  // The probe is attached only once the stream has opened, and audio_close detaches it. The steps
  // from here on act on the open stream and are skipped when the open failed.
  _audio_attach_post_vqe_probe(s);
  _load_atx_fec_losskr(s);
  if (cfg_int(s, MRL_CFG_AUD_ENC_COMPLEXITY, &v)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "audio encoder complexity has been changed by configuration: param(%d) -> (%lld)",
            static_cast<int>(a->complexity), static_cast<long long>(v));
    a->complexity = static_cast<uint32_t>(v);
  }
  // Sent whether or not configuration changed it, since the value clamped at creation has not
  // reached the media engine before this point.
  mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyTxComplexity, a->complexity);
  // Either key is enough to switch DTX off. When neither is set nothing is called, so DTX keeps
  // whatever state it had.
  if (net_bool(s, MRL_NCFG_ATX_DISABLE_DTX) || net_bool(s, MRL_NCFG_AUD_DUPLEX_DISABLE_DTX))
    _set_dtx_internal(s, false);
  load_ovld(s, MRL_CFG_ATX_OC_ENABLE, MRL_CFG_ATX_OC_DROP_THRE_TOON, MRL_CFG_ATX_OC_DROP_THRE_TOOFF);
  // Zero point of the active time and coverage in _audio_get_stat.
  a->open_time_ns = osm_time_get_mono_ns();
  return true;
}

// Receive-player discard and coverage settings and the receive stream's
// own settings kept by the call engine.
void load_arx_config(mrl_stream_t* s) {
  // Runs before the media-engine stream opens. Keys without a value are skipped and leave the
  // player's own settings alone.
  mrl_stream_audio_t* a = _mrl_audio(s);
  struct item {
    int32_t cfg;
    int32_t key;
  };
  const item items[] = {
      {MRL_CFG_ARX_MIN_DSCD_INTV_MS, kKeyMinDscdIntv}, {MRL_CFG_ARX_FSB_HEAVY_DSCD_MS, kKeyHeavyDscd},
      {MRL_CFG_ARX_NML_DIST_DSCD_MS, kKeyNmlDistDscd}, {MRL_CFG_ARX_AGR_DIST_DSCD_MS, kKeyAgrDistDscd},
      {MRL_CFG_ARX_FSB_STAY_THRE_MS, kKeyStayThre},
  };
  int64_t v = 0;
  for (const item& it : items)
    if (cfg_int(s, it.cfg, &v))
      mrl_stream_ctrl_cir_strm_sint_with_key(s->cstrm, kCtrlRxPlayer, it.key, static_cast<int32_t>(v));
  const bool mix = s->variant == 2;
  if (mix) {
    if (cfg_int(s, MRL_CFG_ARXM_MAX_DSCD_CNT_AT_ONCE, &v))
      mrl_stream_ctrl_cir_strm_sint_with_key(s->cstrm, kCtrlRxPlayer, kKeyMaxDscdAtOnce, static_cast<int32_t>(v));
    // Writes the same player key as MRL_CFG_ARX_FSB_HEAVY_DSCD_MS in the loop above. Coming later,
    // the mixing stream's value wins when both are set, so this block must stay after the loop.
    if (cfg_int(s, MRL_CFG_ARXM_FSB_DSCD_MS, &v))
      mrl_stream_ctrl_cir_strm_sint_with_key(s->cstrm, kCtrlRxPlayer, kKeyHeavyDscd, static_cast<int32_t>(v));
  }
  // The configuration holds whole numbers scaled by 1000: 1500 reaches the player as 1.5.
  if (cfg_int(s, mix ? MRL_CFG_ARXM_RT_XOD_COVER_MUL_1000 : MRL_CFG_ARX_RT_XOD_COVER_MUL_1000, &v))
    mrl_stream_ctrl_cir_strm_real_with_key(s->cstrm, kCtrlRxPlayer, kKeyCoverage, static_cast<double>(v) / 1000.0);
  // 0 means no talker logging, and an unset key gives 0 as well, so a value from an earlier open
  // doesn't linger.
  a->tlog_intv_ms = cfg_int(s, MRL_CFG_ARX_DBG_LOG_TALKERS_INTV_MS, &v) ? static_cast<uint32_t>(v) : 0;
  if (a->tlog_intv_ms != 0)
    OSM_LOG(OSM_LOG_INFO, kTag, "audio-stream[%s] enabled logging talkers every %u msec", s->label, a->tlog_intv_ms);
  const bool reqd = net_bool(s, MRL_NCFG_AUD_REQD_RETX_ENABLE);
  a->reqd_retx_active.store(reqd ? 1 : 0, std::memory_order_relaxed);
  _set_requested_retx_req(s, reqd);
}

void load_arx_post_open_config(mrl_stream_t* s) {
  int64_t v = 0;
  // A fade-out of 0 is treated like an unset key and no control is sent.
  if (cfg_int(s, MRL_CFG_ARX_STOP_FADEOUT_MS, &v) && v != 0) {
    const uint32_t ms = static_cast<uint32_t>(v);
    osm_ova_t* p = osm_ova_create(cir_stream_get_ova_pool(s->cstrm), 1, "aud_rx_strm_cfg");
    if (p) {
      osm_ova_put<uint32_t>(p, ms);
      const int32_t r = cir_stream_ctrl(s->cstrm, kCtrlRxCloseFadeout, p);
      // The pack is released as soon as the control returns, on success and on failure alike, so
      // this function holds no reference when it logs the result.
      osm_ova_release(p);
      if (r < 0)
        OSM_LOG(OSM_LOG_INFO, kTag, "Fail to set audio rx close fadeout time (%u msec) err:%s(%d)", ms,
                cir_result_name(r), static_cast<int>(r));
    }
  }
  load_ovld(s, MRL_CFG_ARX_OC_ENABLE, MRL_CFG_ARX_OC_DROP_THRE_TOON, MRL_CFG_ARX_OC_DROP_THRE_TOOFF);
}

// Player settings go in before the open; the close fade-out and the overload control follow only
// after it succeeded. Either failure below ends in the same log line, because the open is tried
// only if the attributes could be built.
bool open_recv_audio(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  load_arx_config(s);
  load_arx_net_config(s);
  int64_t v = 0;
  if (cfg_int(s, MRL_CFG_ARX_MAX_BANDWIDTH, &v)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "audio rx max_bandwidth has been changed by configuration: param(%d) -> (%lld)",
            a->max_bw, static_cast<long long>(v));
    a->max_bw = static_cast<int32_t>(v);
  }
  cir_media_attr_t rx{};
  cir_media_attr_t out{};
  if (!cir_stream_audio_rx_make_attr(s->cstrm, s->srcid, a->codec, static_cast<uint32_t>(a->max_bw),
                                     CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, s->pt, s->fec_pt, s->crypto_type, s->srtp_key,
                                     s->srtp_key_len, &rx, &out) ||
      !_mrl_stream_open_cir_strm(s, &rx, &out)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] audio recv open failed", s->label);
    return false;
  }
  load_arx_post_open_config(s);
  a->open_time_ns = osm_time_get_mono_ns();
  return true;
}

// Open: mixer and voice-quality control first, then the taps and the
// media-engine stream of the direction. The voice-quality control is set up
// for the call kind whatever the open's result.
bool audio_open(mrl_stream_t* s, const mrl_stream_open_param_t* param, const char* medialog_dir) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  a->codec = param->codec;
  // The mixer outlives a close, which only removes its sources, so a reopened stream finds it here
  // and keeps it. The voice-quality control is dropped at close and is therefore made anew below.
  if (!a->mixer) a->mixer = mrl_audio_mixer_create(s->zone, s->cstrm, static_cast<int32_t>(s->dir), s->wq);
  if (!a->vqe)
    _audio_set_vqe(a, mrl_audio_vqe_create(s->label, static_cast<int32_t>(s->dir), s->zone, s->wq, s->cstrm, s->config));
  // Must come before the direction's open: the base attaches the taps while the media-engine
  // stream opens, so taps added later would miss it.
  create_mediaprobe(s, medialog_dir);
  const bool ok = is_send(s) ? open_send_audio(s) : open_recv_audio(s);
  if (a->vqe) mrl_audio_vqe_init(a->vqe, static_cast<int32_t>(s->comm_type));
  // Held-back state and controls are worked off last, when the mixer and voice-quality control
  // they may need exist. This too happens even if the open failed.
  _proc_pended_state(s);
  _process_pended_audio_ctrls(s);
  return ok;
}

// Close: the voice-quality control goes, the mixer drops its sources.
void audio_close(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  _audio_set_vqe(a, nullptr);
  if (a->mixer) mrl_audio_mixer_remove_all_sources(a->mixer);
  if (is_send(s)) _audio_detach_post_vqe_probe(s);
}

// Also reached through mrl_stream_release when mrl_stream_audio_create gives up halfway, so the
// mixer, the silence buffer or the send state may not exist yet. Any resource added to the audio
// object has to be released here in a way that copes with that.
void audio_release(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  _audio_ctrl_release(s);
  _audio_rx_release(s);
  mrl_audio_mixer_release(a->mixer);
  a->mixer = nullptr;
  _audio_set_vqe(a, nullptr);
  osm_mem_release(a->silence_buf);
  a->silence_buf = nullptr;
  _audio_tx_release(s);
}

// The table starts zeroed and a slot not assigned stays empty, which the base accepts. Channel
// changes, tagging, bitrate and FEC exist only for sending; round-trip time and receive channel
// info only for receiving.
mrl_stream_iface_t make_iface(bool send) {
  mrl_stream_iface_t t{};
  if (send) {
    t.started = audio_started_tx;
    t.change_dst_chan = audio_change_dst_chan;
    t.tag_src_chan = audio_tag_src_chan;
    t.set_target_bitrate = _audio_iface_set_target_bitrate;
    t.set_fec_bypass = _audio_iface_set_fec_bypass;
  } else {
    t.started = audio_started_rx;
    t.measure_rtt = _audio_iface_measure_rtt;
    t.update_rtt = _audio_iface_update_rtt;
    t.add_recv_chan_info = _audio_iface_add_recv_chan_info;
    t.remove_recv_chan_info = _audio_iface_del_recv_chan_info;
  }
  t.open = audio_open;
  t.close = audio_close;
  t.start = audio_start;
  t.stop = audio_stop;
  t.on_cir_event = audio_on_cir_event;
  t.local_net_changed = audio_local_net_changed;
  t.paused = audio_paused;
  t.resumed = audio_resumed;
  return t;
}

// The base is given the address of one of these tables, shared by all audio streams of that
// direction, so they live as long as the program and are constant.
const mrl_stream_iface_t kTxIface = make_iface(true);
const mrl_stream_iface_t kRxIface = make_iface(false);

void lock_mon(mrl_stream_audio_t* a) { osm_spin_lock(&a->mon_lock); }

void unlock_mon(mrl_stream_audio_t* a) { osm_spin_unlock(&a->mon_lock); }

}  // namespace

// Smooths a level by mixing powers, 95 parts old to 5 parts new, because levels are logarithmic
// and can't be averaged directly. From silence, one level of 0 gives 0.05 * 0.6309 = 0.0315 and so
// an average of -15.
int8_t mrl_stream_audio_level_avg(int8_t prev_avg, int8_t level) {
  const float w = 0.95f;
  const float v = w * level_to_power(prev_avg) + (1.0f - w) * level_to_power(level);
  return power_to_level(v);
}

// Keeps running minimum, maximum, mean and sum of squared deviations of the periods per call and
// of the time between calls, without storing samples. The record must start zeroed. No lock is
// taken here, while _audio_get_stat copies the record under the I/O statistics lock.
void mrl_audio_io_stat_update(mrl_audio_io_stat_t* st, float periods, int64_t now_ns) {
  st->last_periods = periods;
  // Counted before use, so the division by calls further down can't be by zero, and the first call
  // can be told apart to seed the minimum and maximum.
  st->calls += 1;
  if (st->calls == 1) {
    st->min_periods = periods;
    st->max_periods = periods;
  } else {
    if (periods < st->min_periods) st->min_periods = periods;
    if (periods > st->max_periods) st->max_periods = periods;
  }
  const float old_mean = st->mean_periods;
  st->mean_periods += (periods - old_mean) / static_cast<float>(st->calls);
  // Multiplies the distance to the new mean by the distance to the old one, so the mean must be
  // updated in between. Periods 1 and then 3 move the mean from 1 to 2 and add (3 - 2) * (3 - 1) =
  // 2. Dividing the sum by the count gives the variance.
  st->periods_m2 += static_cast<double>(periods - st->mean_periods) * static_cast<double>(periods - old_mean);
  // The first call has no predecessor, marked by 0, so there is one interval fewer than calls.
  // Calls at 100, 120 and 145 ms give the intervals 20 and 25 with mean 22.5.
  if (st->prev_call_ns != 0) {
    const int64_t d = (now_ns - st->prev_call_ns) / 1000000;
    // A time earlier than the previous call counts as an interval of 0; cast directly it would
    // become a huge unsigned number and spoil the maximum and the mean.
    const uint32_t intv = d < 0 ? 0 : static_cast<uint32_t>(d);
    st->last_intv = intv;
    st->intvs += 1;
    if (st->intvs == 1) {
      st->min_intv = intv;
      st->max_intv = intv;
    } else {
      if (intv < st->min_intv) st->min_intv = intv;
      if (intv > st->max_intv) st->max_intv = intv;
    }
    const float x = static_cast<float>(intv);
    const float old_imean = st->mean_intv;
    st->mean_intv += (x - old_imean) / static_cast<float>(st->intvs);
    st->intv_m2 += static_cast<double>(x - st->mean_intv) * static_cast<double>(x - old_imean);
  }
  st->prev_call_ns = now_ns;
}

mrl_stream_t* mrl_stream_audio_create(mrl_stream_param_t* param, uint32_t max_bw_arg, int32_t complexity,
                                      uint32_t ns_type, uint32_t variant) {
  // Read as signed so that the clamp below also catches huge arguments: 0xFFFFFFFF becomes -1 and
  // ends up as 1.
  const int32_t max_bw = static_cast<int32_t>(max_bw_arg);
  if (!param) {
    OSM_LOG_ASSERT("Invalid arg, param=%p", static_cast<void*>(param));
    return nullptr;
  }
  const uint32_t dir = param->dir;
  if (dir != static_cast<uint32_t>(MRL_DIR_SEND) && dir != static_cast<uint32_t>(MRL_DIR_RECV)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create stream, invalid direction, dir=%u", dir);
    return nullptr;
  }
  const bool send = dir == static_cast<uint32_t>(MRL_DIR_SEND);
  // Room for the whole audio object is requested, with the base at its head. A send stream always
  // gets variant 0, whatever was passed, and only a send stream has rate-control entries.
  mrl_stream_t* s = _mrl_stream_create_with_release_func(sizeof(mrl_stream_audio_t), param, send ? 0 : variant,
                                                         send ? &kTxIface : &kRxIface,
                                                         send ? &kMrlAudioRcIface : nullptr, audio_release);
  if (!s) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create base stream");
    return nullptr;
  }
  mrl_stream_audio_t* a = _mrl_audio(s);
  // Forces the bandwidth into 1 to 3: 0 becomes 1 and 7 becomes 3. The complexity below is held to
  // 0 to 10 in the same way. Both are corrected with a log line, not refused.
  int32_t bw = max_bw;
  if (bw <= 0) bw = 1;
  if (bw >= 4) bw = 3;
  if (bw != max_bw)
    OSM_LOG(OSM_LOG_INFO, kTag, "param.max_bw(%d, dir:%d) is out of range(%d ~ %d) max_bw has been changed to (%d).",
            max_bw, dir, 1, 3, bw);
  a->max_bw = bw;
  int32_t cx = complexity < 0 ? 0 : complexity > 10 ? 10 : complexity;
  if (cx != complexity)
    OSM_LOG(OSM_LOG_INFO, kTag,
            "param.complexity(%d, dir:%d) is out of range(%d ~ %d) complexity has been changed to (%d).", complexity,
            dir, 0, 10, cx);
  a->complexity = static_cast<uint32_t>(cx);
  s->ns_type = ns_type;
  s->aec_type = 0;
  // A configured timeout replaces the one the base was created with, so this must follow the base
  // creation. Seconds become milliseconds, 15 turning into 15000.
  int64_t sec = 0;
  if (mrl_config_get_int_config(s->config, send ? MRL_CFG_ATX_NO_SRC_PUT_SEC : MRL_CFG_ARX_NO_SRC_PUT_SEC, &sec))
    s->no_src_timeout_ms = static_cast<uint32_t>(sec * 1000);
  // The receive state is created only for receive streams, and only if the control state
  // succeeded. On failure the release of the stream also runs audio_release, so nothing is freed
  // by hand here.
  if (!_audio_ctrl_create_state(s) || (!send && !_audio_rx_create(s))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create base stream");
    mrl_stream_release(s);
    return nullptr;
  }
  // -127 is the silence row of the level table. Zero would not do as a start value, since level 0
  // is the loudest step and would hold the average up.
  a->vqe_level = -127;
  a->vqe_level_avg = -127;
  a->avg_play_level = -127;
  // Marks that no ring entry has been used yet, as 0 would be a valid index.
  a->latest_ring_idx = -1;
  a->silence_buf = static_cast<uint8_t*>(osm_mem_calloc(nullptr, 16, 1, kMrlAudioSilenceBufSize));
  if (!a->silence_buf || !_audio_tx_create(s)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create base stream");
    mrl_stream_release(s);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "strm[%s] no-src-timeout=%umsec", s->label, s->no_src_timeout_ms);
  return s;
}

// Copies the monitor record under its spin lock so that the fields belong together. For a send
// stream only three fields are written and the rest of the caller's record stays untouched, so the
// caller should not read the others without presetting them.
bool mrl_stream_audio_get_mon_info(mrl_stream_t* stream, mrl_audio_mon_info_t* out) {
  if (!stream) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(stream));
    return false;
  }
  // The kind is checked before _mrl_audio because that view is only valid for a stream allocated
  // as an audio object.
  if (!is_audio(stream)) {
    OSM_LOG_ASSERT("Invalid arg, stream=%s", mrl_media_type_str(static_cast<int32_t>(stream->kind)));
    return false;
  }
  if (!out) return false;
  mrl_stream_audio_t* a = _mrl_audio(stream);
  lock_mon(a);
  if (stream->dir == static_cast<uint32_t>(MRL_DIR_SEND)) {
    out->value1 = a->mon_info.value1;
    out->fec_packets = a->mon_info.fec_packets;
    out->value2 = a->mon_info.value2;
  } else {
    *out = a->mon_info;
  }
  unlock_mon(a);
  return true;
}

// Takes a snapshot under the lock and does the arithmetic outside it, keeping the lock short for
// the path that updates the counters.
bool _audio_get_stat(mrl_stream_t* stream, mrl_audio_stat_t* out) {
  if (!stream || !out) {
    OSM_LOG_ASSERT("cannot get audio stat. stream=%p stat=%p", static_cast<void*>(stream), static_cast<void*>(out));
    return false;
  }
  mrl_stream_audio_t* a = _mrl_audio(stream);
  _audio_io_stat_lock(a);
  const mrl_audio_io_stat_t st = a->io_stat;
  _audio_io_stat_unlock(a);
  out->mean_periods = st.mean_periods;
  out->calls = st.calls;
  out->periods_m2 = st.periods_m2;
  out->min_periods = st.min_periods;
  out->max_periods = st.max_periods;
  out->last_periods = st.last_periods;
  out->mean_intv = st.mean_intv;
  out->intvs = st.intvs;
  out->intv_m2 = st.intv_m2;
  out->min_intv = st.min_intv;
  out->max_intv = st.max_intv;
  out->last_intv = st.last_intv;
  const int64_t now = osm_time_get_mono_ns();
  int64_t paused = a->paused_total_ms;
  // A pause still running isn't in the total yet, so its time so far is added. Opened 60 s ago,
  // with 5000 ms of finished pauses and 3 s into another, the stream counts as active for 52000
  // ms.
  if (stream->paused.load(std::memory_order_relaxed)) paused += (now - a->pause_start_ns) / 1000000;
  const int64_t active = (now - a->open_time_ns) / 1000000 - paused;
  // Share of the active time covered by the audio handled, in percent, each period counting as 20
  // ms. 500 calls with a mean of 1 period in 10000 active ms give 500 * 1 * 20 * 100 / 10000 =
  // 100. No active time gives 0 and avoids the division.
  out->coverage = active == 0 ? 0.0f
                              : static_cast<float>(st.calls) * st.mean_periods * 20.0f * 100.0f /
                                    static_cast<float>(active);
  // Scaled back up from whole milliseconds, so the value is always a multiple of 1000000.
  out->active_ns = static_cast<uint64_t>(active) * 1000000u;
  return true;
}

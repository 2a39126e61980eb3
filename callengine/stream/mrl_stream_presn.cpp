// The presentation call streams (tag "mSTREAM_P"): open, start and stop over
// the stream base, the commands of MXTP session 3, the frames of session 4,
// the data transport's session events and the rate-control interface.
//
// Where each part runs: the interface slots, the data transport's data and
// session events and the rate control's operations on the stream's (the
// call's) work queue; mrl_stream_presn_send and _get_send_available on the
// application's capture thread, which reads only the state, the paused and
// hard-network flags and the two session flags (relaxed atomics written on
// the work queue); the send target on the media engine's thread, where it
// only copies the encoded frame and posts it to the data transport.
#include "callengine/stream/mrl_stream_presn.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/stream/mrl_stream_presn_int.h"
#include "callengine/stream/mrl_stream_video_int.h"
#include "media/core/cir_event.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_presentation.h"
#include "media/streams/cir_stream_video_tx.h"
#include "media/streams/cir_target.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "runtime/osm_varint.h"

// The shared target clamp stages the video send stream's target key, which
// the presentation send stream reads under the same number.
static_assert(static_cast<uint32_t>(CIR_STREAM_PT_TX_KEY_TARGET_BITRATE) ==
              static_cast<uint32_t>(CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE));

namespace {

const char kTag[] = "mSTREAM_P";
const char kUser[] = "dflt-user";

constexpr uint32_t kCodec = CIR_VIDEO_CODEC_TYPE_RVK3;  // always 10
// The source side of the send stream is opened as raw I420. mrl_stream_presn_send still names the
// codec again with each frame it pushes.
constexpr uint32_t kSrcCodec = CIR_VIDEO_CODEC_TYPE_RAW_I420;
// Fallback for the start, minimum and maximum rate alike: with none of the three keys configured,
// a send stream opens with 1200 kbps for all of them.
constexpr uint32_t kDefaultKbps = 1200;
constexpr uint32_t kScalingMode = 1;
// What the send target returns to the media engine when no data frame could be created and the
// encoded frame is dropped.
constexpr int32_t kNoFrame = -100;
// The largest side that fits in 16 bits. A width of 65536 masked with 0xFFFF would come out as 0,
// so mrl_stream_presn_send rejects it first.
constexpr uint32_t kMaxSide = 65535;
// Room for the longest command, a STOP: one byte of command, one byte of media type and up to
// eight bytes of release code. A command value that needs a longer varint, or a further field, has
// to raise this.
constexpr size_t kCmmdMax = 1 + 1 + 8;
// Close reason that sess_status compares as a whole string. It alone turns a session close into
// the "not support" release code; other reasons, or none, close the stream with 0.
const char kUnknownStrmId[] = "UnknownStrmID";

bool is_send(const mrl_stream_t* s) { return s->dir == static_cast<uint32_t>(MRL_DIR_SEND); }

// Both tests are needed, because the data kind by itself does not say which data service the
// stream carries. The public send functions rely on this before they treat the stream as a
// mrl_stream_presn_t.
bool is_presn(const mrl_stream_t* s) {
  return s->kind == static_cast<uint32_t>(MRL_MEDIA_DATA) &&
         s->data_svc_type == static_cast<uint32_t>(MRL_DATA_SVC_TYPE_PRESENTATION);
}

const char* paused_str(uint8_t paused) { return paused ? "paused" : "resumed"; }

// The fallback applies just when the key has no value. A configured 0 is returned as 0, unlike in
// net_kbps.
int64_t cfg_int(mrl_stream_t* s, int32_t key, int64_t fallback) {
  int64_t v = 0;
  return mrl_config_get_int_config(s->config, key, &v) ? v : fallback;
}

// An unset key reads as false, so the overload controls stay off unless they are switched on
// explicitly.
bool cfg_bool(mrl_stream_t* s, int32_t key) {
  uint8_t on = 0;
  return mrl_config_get_bool_config(s->config, key, &on) && on;
}

// A per-network kbps key; 0 or unset gives the presentation default.
uint32_t net_kbps(mrl_stream_t* s, int32_t key) {
  int64_t v = 0;
  // Negative values take the default too. Cast to unsigned, a -1 would otherwise become a rate of
  // 4294967295 kbps.
  if (!mrl_config_get_net_int_config(s->config, key, &v) || v <= 0) return kDefaultKbps;
  return static_cast<uint32_t>(v);
}

mrl_mxtp_trans_t* trans_of(mrl_stream_t* s) { return s->mxtp_trans; }

// ---- taps -------------------------------------------------------------------------------

constexpr uint32_t kFmtRaw = 0;
constexpr uint32_t kFmtCir = 4;

// One point on the media path where frames can be logged or replaced. ml_key is a boolean key that
// switches the log on, rpc_key a string key that names the replacement, place the point in the
// media engine's own notation and fmt the form the logged frames have there.
struct tap_row {
  int32_t ml_key;
  int32_t rpc_key;
  const char* place;
  uint32_t fmt;
};

// Listed in the order a frame passes them: raw up to the encoder's input, encoded from its output
// on. The fmt column has to follow that change.
constexpr tap_row kTxTaps[] = {
    {MRL_CFG_PTX_ML_INPUT, MRL_CFG_PTX_RPC_INPUT, "S.PRESENTATION_VIDEO.TX I", kFmtRaw},
    {MRL_CFG_PTX_ML_PRE_CODEC, MRL_CFG_PTX_RPC_PRE_CODEC, "S.PRESENTATION_VIDEO.TX:F.presentation_encoder I", kFmtRaw},
    {MRL_CFG_PTX_ML_PST_CODEC, MRL_CFG_PTX_RPC_PST_CODEC, "S.PRESENTATION_VIDEO.TX:F.presentation_encoder O", kFmtCir},
    {MRL_CFG_PTX_ML_OUTPUT, MRL_CFG_PTX_RPC_OUTPUT, "S.PRESENTATION_VIDEO.TX O", kFmtCir},
};

// The mirror of the send table: encoded up to the decoder's input, raw from its output on.
constexpr tap_row kRxTaps[] = {
    {MRL_CFG_PRX_ML_INPUT, MRL_CFG_PRX_RPC_INPUT, "S.PRESENTATION_VIDEO.RX I", kFmtCir},
    {MRL_CFG_PRX_ML_PRE_CODEC, MRL_CFG_PRX_RPC_PRE_CODEC, "S.PRESENTATION_VIDEO.RX:F.presentation_decoder I", kFmtCir},
    {MRL_CFG_PRX_ML_PST_CODEC, MRL_CFG_PRX_RPC_PST_CODEC, "S.PRESENTATION_VIDEO.RX:F.presentation_decoder O", kFmtRaw},
    {MRL_CFG_PRX_ML_OUTPUT, MRL_CFG_PRX_RPC_OUTPUT, "S.PRESENTATION_VIDEO.RX O", kFmtRaw},
};

// Media logs and replacers of the stream's configuration, added through the
// stream base, which attaches them when the media-engine stream opens.
void create_mediaprobe(mrl_stream_t* s, const char* dir) {
  const bool send = is_send(s);
  // Checked first because everything below treats "not send" as receive. An undefined direction
  // would otherwise get the receive taps.
  if (!send && s->dir != static_cast<uint32_t>(MRL_DIR_RECV)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Undefined cstrm_dir(%s/%d) - Presentation", mrl_dir_str(static_cast<int32_t>(s->dir)),
            static_cast<int>(s->dir));
    return;
  }
  const char* name = send ? "PTX" : "PRX";
  // The conditional picks between two arrays, which works just as long as both have the same
  // number of rows. A row added to one table alone no longer compiles.
  for (const tap_row& t : send ? kTxTaps : kRxTaps) {
    _enable_medialog_by_bool(s, t.ml_key, dir, t.fmt, t.place, name);
    _load_replacer_by_str(s, t.rpc_key, dir, t.place);
  }
  _enable_medialog_by_str(s, send ? MRL_CFG_PTX_ML_ADDR_RAW : MRL_CFG_PRX_ML_ADDR_RAW, dir, kFmtRaw, name);
  _enable_medialog_by_str(s, send ? MRL_CFG_PTX_ML_ADDR_CIR : MRL_CFG_PRX_ML_ADDR_CIR, dir, kFmtCir, name);
}

// ---- configuration ----------------------------------------------------------------------

void load_ptx_config(mrl_stream_t* s) {
  // The parameters are first staged on the media-engine stream and then take effect together
  // through one apply at the end. The staged flag skips that apply when neither key is configured.
  // The overload control in between is a call of its own and does not count as staged.
  int64_t v = 0;
  bool staged = false;
  if (mrl_config_get_int_config(s->config, MRL_CFG_PTX_QA_TOOLS, &v)) {
    mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_SET_PARAM,
                                           static_cast<int32_t>(CIR_STREAM_PT_TX_KEY_QA_TOOLS),
                                           static_cast<uint32_t>(v));
    staged = true;
  }
  // Unset thresholds are passed as 0. A refusal is logged and nothing more: the stream stays open
  // without the overload control.
  if (cfg_bool(s, MRL_CFG_PTX_OC_ENABLE) &&
      !mrl_stream_ctrl_cir_strm_ovld_enable(s->cstrm, static_cast<uint32_t>(cfg_int(s, MRL_CFG_PTX_OC_DROP_THRE_TOON, 0)),
                                            static_cast<uint32_t>(cfg_int(s, MRL_CFG_PTX_OC_DROP_THRE_TOOFF, 0))))
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set ovld enable");
  if (mrl_config_get_int_config(s->config, MRL_CFG_PTX_KFRAME_INTV_MS, &v)) {
    mrl_stream_ctrl_cir_strm_uint_with_key(s->cstrm, CIR_STREAM_CTRL_SET_PARAM,
                                           static_cast<int32_t>(CIR_STREAM_PT_TX_KEY_KFRAME_INTV_MS),
                                           static_cast<uint32_t>(v));
    staged = true;
  }
  if (staged) mrl_stream_ctrl_cir_strm_apply(s->cstrm);
}

// Runs at open and again when the local network changes, since the value depends on the network.
// If the current network has no value, no control is sent and the buffer time stays as it was.
void load_prx_fsbuff(mrl_stream_t* s) {
  int64_t ms = 0;
  if (mrl_config_get_net_int_config(s->config, MRL_NCFG_PRX_FSBUFF_MS, &ms))
    mrl_stream_ctrl_cir_strm_uint(s->cstrm, CIR_STREAM_PT_RX_CTRL_CHANGE_BUFF_TIME, static_cast<uint32_t>(ms));
}

void load_prx_config(mrl_stream_t* s) {
  if (cfg_bool(s, MRL_CFG_PRX_OC_ENABLE) &&
      !mrl_stream_ctrl_cir_strm_ovld_enable(s->cstrm, static_cast<uint32_t>(cfg_int(s, MRL_CFG_PRX_OC_DROP_THRE_TOON, 0)),
                                            static_cast<uint32_t>(cfg_int(s, MRL_CFG_PRX_OC_DROP_THRE_TOOFF, 0))))
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set ovld enable");
  load_prx_fsbuff(s);
}

// ---- commands ---------------------------------------------------------------------------

void send_cmmd_data(mrl_stream_t* s, const uint8_t* data, size_t len) {
  // The payload is copied into a fresh frame, so the caller's buffer may live on the stack, as it
  // does in send_cmmd. The reference taken here is dropped right after the post, and the frame
  // must not be touched after that. If no frame can be created the command is lost with a log
  // line; there is no retry.
  cir_frame_t* f = cir_frame_create_data(s->frame_zone, static_cast<uint32_t>(len), "--", __LINE__);
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send cmmd, failed to create a frame", s->label);
    return;
  }
  memcpy(cir_frame_get_pkt(f), data, len);
  cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(len));
  f->desc.u.data.media_time = osm_time_get_mono_ns();
  mrl_mxtp_trans_send_data(trans_of(s), MRL_PRESN_SESS_CMMD, f);
  cir_frame_release(f, nullptr, kUser);
}

// The release code reaches the wire for STOP only. A START passes 0, which the writer leaves out.
void send_cmmd(mrl_stream_t* s, uint64_t cmmd, uint64_t rel_code) {
  uint8_t buf[kCmmdMax];
  const size_t n = _mrl_presn_cmmd_write(cmmd, rel_code, buf, sizeof buf);
  assert(n > 0);
  send_cmmd_data(s, buf, n);
}

// The parse result is checked in the order of the fields. A bad command leaves nothing to act on;
// a bad media type matters for START and STOP; a bad release code can occur for STOP alone, so
// START is handled before that test. The media type is logged but not compared with the video
// type.
void rcvd_cmmd_data(mrl_stream_t* s, const uint8_t* data, size_t len) {
  mrl_presn_cmmd_t c{};
  const mrl_presn_cmmd_result_t r = _mrl_presn_cmmd_parse(data, len, &c);
  if (r == MRL_PRESN_CMMD_BAD_CMMD) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] received invalid message: failed to parse cmmd", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] received presentation command, cmmd=%llu", s->label,
          static_cast<unsigned long long>(c.cmmd));
  // The parser reports an unknown command as OK with the other fields zero. It is logged above and
  // dropped here without changing the stream.
  if (c.cmmd != MRL_PRESN_CMMD_START && c.cmmd != MRL_PRESN_CMMD_STOP) return;
  if (r == MRL_PRESN_CMMD_BAD_MEDIA) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] received invalid message: failed to parse media type", s->label);
    return;
  }
  if (c.cmmd == MRL_PRESN_CMMD_START) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] received PRESN_CMMD_START, media=%llu", s->label,
            static_cast<unsigned long long>(c.media));
    mrl_stream_start(s);
    return;
  }
  if (r == MRL_PRESN_CMMD_BAD_REL_CODE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] received invalid message: failed to parse rel_code", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] received PRESN_CMMD_STOP, media=%llu, rel_code=%llu", s->label,
          static_cast<unsigned long long>(c.media), static_cast<unsigned long long>(c.rel_code));
  // Release codes are 32-bit in the stream base; a larger one is kept as its
  // low bits, as any value the peer chose.
  mrl_stream_stop(s, static_cast<uint32_t>(c.rel_code), false);
}

// ---- MXTP session 4 of a receive stream ----------------------------------------------------

void mxtp_rx_video_stream_pause(mrl_stream_t* s) {
  // The flag changes only if the transport accepts the request. After a failure it keeps its old
  // value, and the next status event of the session sets it from the real state. The log prints
  // the value from before the request.
  mrl_stream_presn_t* p = _mrl_presn(s);
  const uint8_t curr = p->vsess_paused.load(std::memory_order_relaxed);
  if (mrl_mxtp_trans_pause_sess(trans_of(s), MRL_PRESN_SESS_VIDEO, MRL_DIR_RECV, s->srcid, p->last_src_offset, 0)) {
    p->vsess_paused.store(1, std::memory_order_relaxed);
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] requested to pause mxtp rx video stream (curr:%s)", s->label,
            paused_str(curr));
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] failed to pause mxtp rx video stream (curr:%s)", s->label,
            paused_str(curr));
  }
}

void mxtp_rx_video_stream_resume(mrl_stream_t* s) {
  // Counterpart of the pause, with the same rule for the flag. Both requests pass last_src_offset,
  // the source offset that presn_mxtp_put_data stored from the last video frame it accepted.
  mrl_stream_presn_t* p = _mrl_presn(s);
  const uint8_t curr = p->vsess_paused.load(std::memory_order_relaxed);
  if (mrl_mxtp_trans_resume_sess(trans_of(s), MRL_PRESN_SESS_VIDEO, MRL_DIR_RECV, s->srcid, p->last_src_offset)) {
    p->vsess_paused.store(0, std::memory_order_relaxed);
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] requested to resume mxtp rx video stream (curr:%s)", s->label,
            paused_str(curr));
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] failed to resume mxtp rx video stream (curr:%s)", s->label,
            paused_str(curr));
  }
}

// ---- interface slots ----------------------------------------------------------------------

bool presn_open(mrl_stream_t* s, const mrl_stream_open_param_t* param, const char* medialog_dir) {
  mrl_stream_presn_t* p = _mrl_presn(s);
  p->codec = kCodec;
  _mrl_stream_vrecv_reset(&p->vrecv);
  // The media set hands the maximum frame rate in the first word and the
  // maximum resolution class in the first kind word.
  p->max_fps = static_cast<int32_t>(param->codec);
  p->max_res_class = static_cast<int32_t>(param->extra[0]);
  // Has to come before _mrl_stream_open_cir_strm below: the base attaches the logs and replacers
  // while it opens the media-engine stream, so taps added later would miss that moment.
  create_mediaprobe(s, medialog_dir);
  uint32_t key_len = 0, crypto = 0;
  const uint8_t* key = mrl_stream_get_srtp_key(s, &key_len, &crypto);
  cir_media_attr_t src{}, tgt{};
  if (!is_send(s)) {
    const bool ok = cir_stream_presentation_rx_make_attr(s->cstrm, s->srcid, p->codec, static_cast<uint8_t>(s->pt),
                                                         static_cast<uint8_t>(s->fec_pt), crypto, key, key_len, &src,
                                                         &tgt) &&
                    _mrl_stream_open_cir_strm(s, &src, &tgt);
    if (!ok) {
      OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] presn recv open failed", s->label);
      return false;
    }
    load_prx_config(s);
    return true;
  }
  // Created once and kept when the stream is opened again, because the capture thread may be using
  // the pointer. The release store pairs with the acquire loads there, so a thread that sees the
  // pointer also sees a finished regulator. Without a positive maximum frame rate none is created,
  // and both public send functions then return false.
  if (p->max_fps > 0 && !p->fps_reg.load(std::memory_order_acquire)) {
    mrl_fps_regulator_param_t rp{};
    rp.clock_rate = p->clock_rate;
    rp.fps = p->max_fps;
    rp.min_fps = cfg_int(s, MRL_CFG_PTX_MIN_FPS, 1);
    rp.max_drop_fps = cfg_int(s, MRL_CFG_PTX_AFPS_MAX_DROP, 3);
    rp.mon_intv_sec = cfg_int(s, MRL_CFG_PTX_AFPS_MON_SEC, 5);
    rp.stable_sec = cfg_int(s, MRL_CFG_PTX_AFPS_STABLE_SEC, 10);
    rp.measure_start_cnt = static_cast<int32_t>(cfg_int(s, MRL_CFG_PTX_AFPS_MEASURE_START_CNT, 1));
    p->fps_reg.store(mrl_fps_regulator_create(s->zone, s->label, s->wq, &rp), std::memory_order_release);
  }
  // The rates are set before the attributes are made, because the attributes take s->target_kbps
  // as the encoder's rate.
  mrl_stream_set_bitrate(s, net_kbps(s, MRL_NCFG_PSN_BR_TX_KBPS), net_kbps(s, MRL_NCFG_PSN_BR_TX_MIN_KBPS),
                         net_kbps(s, MRL_NCFG_PSN_BR_TX_MAX_KBPS));
  const bool ok =
      cir_stream_presentation_tx_make_attr(s->cstrm, s->srcid, kSrcCodec, p->codec, s->target_kbps,
                                           static_cast<uint32_t>(p->max_fps > 0 ? p->max_fps : 0),
                                           static_cast<uint32_t>(p->max_res_class), static_cast<uint8_t>(s->pt),
                                           static_cast<uint8_t>(s->fec_pt), crypto, key, key_len, &src, &tgt) &&
      _mrl_stream_open_cir_strm(s, &src, &tgt);
  if (!ok) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] presn send open failed", s->label);
    return false;
  }
  // Follows the successful open because it sends controls and parameters to the media-engine
  // stream. load_prx_config has the same place on the receive side.
  load_ptx_config(s);
  return true;
}

void presn_start(mrl_stream_t* s) {
  mrl_stream_presn_t* p = _mrl_presn(s);
  mrl_mxtp_trans_t* t = trans_of(s);
  if (!is_send(s)) {
    // The flag is read from the session itself instead of being assumed, since the session may
    // have opened before or may still open after this stream starts. If the stream is marked
    // paused, the session is then asked to resume.
    p->vsess_paused.store(mrl_mxtp_trans_sess_is_opened(t, MRL_PRESN_SESS_VIDEO, MRL_DIR_RECV) ? 0 : 1,
                          std::memory_order_relaxed);
    if (s->paused.load(std::memory_order_relaxed)) mxtp_rx_video_stream_resume(s);
    return;
  }
  // Clears the timing of an earlier run, so the pause between two sharings does not count as a
  // drop in frame rate.
  if (mrl_fps_regulator_t* reg = p->fps_reg.load(std::memory_order_acquire)) mrl_fps_regulator_reset(reg);
  // Both sessions are opened before anything is sent: START itself travels on the command session.
  // The video session is opened with a queue time, 1000 ms unless configured, while the command
  // session passes 0.
  mrl_mxtp_trans_open_send_sess(t, MRL_PRESN_SESS_CMMD, CIR_MXTP_SESS_RELIABLE_MESSAGE, 0);
  mrl_mxtp_trans_open_send_sess(t, MRL_PRESN_SESS_VIDEO, CIR_MXTP_SESS_RELIABLE_MESSAGE,
                                static_cast<uint32_t>(cfg_int(s, MRL_CFG_PTX_LONG_QUEUE_MS, 1000)));
  // Pictures still queued from an earlier run are dropped before START goes out, so the receiver
  // does not begin with old content.
  mrl_mxtp_trans_sess_discard_queueing_frame(t, MRL_PRESN_SESS_VIDEO, MRL_DIR_SEND);
  // Until the video session is open the flag stays 1 and mrl_stream_presn_send drops its frames.
  // The OPENED event in sess_status clears it.
  p->vsess_paused.store(mrl_mxtp_trans_sess_is_opened(t, MRL_PRESN_SESS_VIDEO, MRL_DIR_SEND) ? 0 : 1,
                        std::memory_order_relaxed);
  send_cmmd(s, MRL_PRESN_CMMD_START, 0);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] sent PRESN_CMMD_START, media=%u", s->label,
          static_cast<uint32_t>(MRL_PRESN_MEDIA_VIDEO));
}

void presn_paused(mrl_stream_t* s) {
  if (!is_send(s)) mxtp_rx_video_stream_pause(s);
}

void presn_resumed(mrl_stream_t* s) {
  if (!is_send(s)) mxtp_rx_video_stream_resume(s);
}

cir_stat_t* presn_stop(mrl_stream_t* s) {
  // The statistics object is sized for the direction with the same structures that
  // update_monitoring_info expects. A receive stream sends no command when it stops.
  if (!is_send(s))
    return cir_stat_create(s->zone, "presn_rx_stat", sizeof(cir_stream_presentation_rx_stat_t));
  cir_stat_t* stat = cir_stat_create(s->zone, "presn_tx_stat", sizeof(cir_stream_presentation_tx_stat_t));
  // STOP carries the release code from s->rel_code, so that field has to be set before this slot
  // runs.
  send_cmmd(s, MRL_PRESN_CMMD_STOP, s->rel_code);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] sent PRESN_CMMD_STOP, media_type=%u, rel_code=%u", s->label,
          static_cast<uint32_t>(MRL_PRESN_MEDIA_VIDEO), s->rel_code);
  return stat;
}

// The regulator stays until the last reference goes: the capture thread may
// be inside mrl_stream_presn_send, past its state check, while this runs.
void presn_close(mrl_stream_t* s) {
  mrl_stream_presn_t* p = _mrl_presn(s);
  _mrl_stream_vrecv_clear_cb(&p->vrecv);
  // A receive stream that closes while its session is paused asks for a resume, so its pause does
  // not stay behind on the session.
  if (!is_send(s) && p->vsess_paused.load(std::memory_order_relaxed)) mxtp_rx_video_stream_resume(s);
}

// The send target (media engine's thread): each encoded frame is copied into
// a data frame of the stream's frame zone and posted on MXTP session 4.
int32_t on_cir_send_video(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  // Signal frames carry no picture. They are accepted with CIR_OK, so the engine sees no error,
  // and nothing is posted.
  if (!frame || frame->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
  const uint32_t len = cir_frame_get_payload_len(frame);
  cir_frame_t* f = cir_frame_create_data(s->frame_zone, len, "--", __LINE__);
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send video, failed to create a frame", s->label);
    return kNoFrame;
  }
  // Only the encoded payload is copied, to the start of the new frame. The engine's frame is left
  // unchanged and is not needed once this function returns.
  memcpy(cir_frame_get_pkt(f), cir_frame_get_payload(frame), len);
  cir_frame_set_pkt_layout(f, 0, len);
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  d->format |= CIR_FRAME_FMT_DATA;
  d->media_time = osm_time_get_mono_ns();  // when it was handed on
  // The data part is cleared before its time is set; the other way round the picture's time would
  // be wiped. On the receiving side presn_mxtp_put_data moves this time back into the frame's
  // media_time.
  d->u.data = cir_frame_data_desc_t{};
  d->u.data.media_time = frame->desc.media_time;  // the picture's time travels with the data
  mrl_mxtp_trans_send_data(trans_of(s), MRL_PRESN_SESS_VIDEO, f);
  cir_frame_release(f, nullptr, kUser);
  return CIR_OK;
}

// The receive target (media engine's thread): decoded pictures go to the
// shared delivery, which fills the record through fill_recv_presn.
int32_t on_cir_recv_video(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  if (!frame || frame->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
  return _mrl_stream_vrecv_on_media(s, &_mrl_presn(s)->vrecv, frame);
}

void fill_recv_presn(mrl_stream_t* s, cir_frame_t* frame, mrl_stream_recv_frame_cb cb) {
  const cir_frame_desc_t* d = cir_frame_get_desc(frame);
  // The record lives on the stack and points into the frame and into the stream's strings. Its
  // pointers hold only while the callback runs, so a receiver that wants to keep the picture has
  // to copy it.
  mrl_recv_presn_frm_t rec{};
  rec.format = 0;
  rec.data = cir_frame_get_payload(frame);
  rec.size = cir_frame_get_payload_len(frame);
  rec.width = d->u.video.width;
  rec.height = d->u.video.height;
  // Rotation is passed on as a code from 0 to 3. Another value, such as 90, is reported as 0.
  rec.rotation = d->u.video.rotation <= 3 ? d->u.video.rotation : 0;
  rec.timestamp = _mrl_presn_ns_to_ticks(d->media_time, _mrl_presn(s)->clock_rate);
  rec.src_userid = s->src_userid ? osm_ostr_get_str(s->src_userid) : nullptr;
  rec.src_svcid = s->src_svc_id ? osm_ostr_get_str(s->src_svc_id) : nullptr;
  rec.stream = s;
  cb(&rec, s->user_data);
}

const mrl_stream_vrecv_texts_t kRecvTexts = {
    kTag,
    "cannot process presn recv, stream is released",
    "recv presn param alloc failed",
    "[%s] presn recv async tasks are enqueued too many(%d)",
};

cir_target_t* presn_create_target(mrl_stream_t* s, const char* label) {
  return cir_target_create(label, s, is_send(s) ? on_cir_send_video : on_cir_recv_video, nullptr);
}

void update_monitoring_info(mrl_stream_t* s, const cir_stat_t* stat) {
  mrl_stream_presn_t* p = _mrl_presn(s);
  // The report arrives as an untyped block. A block smaller than the direction's structure is
  // ignored, since reading it would run past its end; a larger one is accepted.
  if (!stat || !stat->data) return;
  const bool send = is_send(s);
  const size_t need = send ? sizeof(cir_stream_presentation_tx_stat_t) : sizeof(cir_stream_presentation_rx_stat_t);
  if (stat->size < need) return;
  const cir_stat_vid_resolution_t* res = nullptr;
  int32_t idx = 0;
  if (send) {
    const auto* st = static_cast<const cir_stream_presentation_tx_stat_t*>(stat->data);
    idx = st->vid.cur_resolution_type;
    // The index comes out of the report and selects an entry of res, so it is checked against the
    // array's bounds first. Out of range, res stays null and the monitoring values keep their
    // previous contents.
    if (idx >= 0 && idx < static_cast<int32_t>(CIR_RESOLUTION_TYPE_COUNT)) {
      res = &st->vid.res[idx];
      p->mon.frames = st->vid.encoder.encoded_frames;
      p->mon.target_kbps = st->vid.encoder.target_rate;
      p->mon.fps = st->vid.cur_fps;
    }
  } else {
    const auto* st = static_cast<const cir_stream_presentation_rx_stat_t*>(stat->data);
    idx = st->vid.cur_resolution_type;
    if (idx >= 0 && idx < static_cast<int32_t>(CIR_RESOLUTION_TYPE_COUNT)) {
      res = &st->vid.res[idx];
      // Partly decoded pictures count as received: 100 whole and 3 partial ones are reported as
      // 103 frames.
      p->mon.frames = st->vid.decoder.decoded_whole + st->vid.decoder.decoded_partial;
      p->mon.fps = st->vid.cur_fps;
    }
  }
  if (!res) {
    OSM_LOG_ASSERT("Invalid Idx");
    return;
  }
  p->mon.width = res->width;
  p->mon.height = res->height;
  p->mon.res_type = res->resolution_type;
}

bool presn_on_cir_event(mrl_stream_t* s, const cir_event_t* e) {
  // The event's data is a cir_stat_t only for this event id, so the cast below depends on this
  // check.
  if (e->id != CIR_EVENT_STREAM_REPORT_STAT) return false;
  update_monitoring_info(s, reinterpret_cast<const cir_stat_t*>(e->param.data));
  return false;  // the base still reports the statistics
}

void presn_local_net_changed(mrl_stream_t* s) {
  if (!is_send(s)) load_prx_fsbuff(s);
}

void presn_hard_net_switched(mrl_stream_t* s, bool on) {
  mrl_stream_presn_t* p = _mrl_presn(s);
  mrl_fps_regulator_t* reg = p->fps_reg.load(std::memory_order_acquire);
  // During a hard-network phase mrl_stream_presn_send still records frames in the regulator but
  // sends none. When the phase ends, the reset discards what was measured meanwhile.
  if (is_send(s) && !on && reg) mrl_fps_regulator_reset(reg);
}

void presn_set_target_bitrate(mrl_stream_t* s, uint32_t kbps) {
  // A tenth of the target is held back: 1200 kbps become 1080. The interface slot and the rate
  // control's rc_update both pass through here, so a caller must not apply the reduction itself.
  const auto reduced = static_cast<uint32_t>(0.9f * static_cast<float>(kbps));
  _mrl_stream_apply_target_bitrate(s, reduced, kTag);
}

void presn_mxtp_put_data(mrl_stream_t* s, uint32_t stream_id, void* data) {
  if (is_send(s) || !data) return;
  auto* f = static_cast<cir_frame_t*>(data);
  // Commands are handled in every state of the stream, because a START has to get through while
  // the stream is not yet started. Video below requires the started state.
  if (stream_id == MRL_PRESN_SESS_CMMD) {
    rcvd_cmmd_data(s, cir_frame_get_pkt(f), cir_frame_get_pkt_len(f));
    return;
  }
  if (stream_id != MRL_PRESN_SESS_VIDEO) return;
  if (s->state != MRL_STREAM_STATE_STARTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] received video frame, but not started state", s->label);
    return;
  }
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  // The offset is stored before the frame goes to the source, so a later pause or resume request
  // names the last picture that was accepted. Frames refused above leave it unchanged.
  _mrl_presn(s)->last_src_offset = static_cast<uint32_t>(d->u.data.src_offset);
  // Restores the picture's own time, which the sender stored in the data part. fill_recv_presn
  // later converts this value into the application's timestamp.
  d->media_time = d->u.data.media_time;
  cir_source_send_frame(s->source, f);
}

void sess_status(mrl_stream_t* s, uint32_t stream_id, uint32_t status, osm_ostr_t* reason) {
  mrl_stream_presn_t* p = _mrl_presn(s);
  const char* why = reason ? osm_ostr_get_str(reason) : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] stream(%u) received status changed %s (cr:%s)", s->label, stream_id,
          cir_mxtp_sess_status_to_str(status), why ? why : "");
  const bool video = stream_id == MRL_PRESN_SESS_VIDEO;
  if (!is_send(s) && video && (status == CIR_MXTP_SESS_OPENED || status == CIR_MXTP_SESS_PAUSED)) {
    // What the session now is against what the application wants: a session
    // that (re)opened while the stream is paused is asked to pause again.
    const uint8_t sess_paused = status == CIR_MXTP_SESS_PAUSED ? 1 : 0;
    p->vsess_paused.store(sess_paused, std::memory_order_relaxed);
    const uint8_t want = s->paused.load(std::memory_order_relaxed);
    // Example: the application paused the stream (want 1) and the session reports OPENED (0), so a
    // pause is requested. If it reports PAUSED while want is 0, a resume is requested. When both
    // agree nothing is sent, which ends the exchange.
    if (sess_paused != want) {
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] mxtp rx video stream is mismatch of pause status (curr:%s)", s->label,
              paused_str(sess_paused));
      if (want)
        mxtp_rx_video_stream_pause(s);
      else
        mxtp_rx_video_stream_resume(s);
    }
    return;
  }
  // Losing either the command or the video session ends the stream, in both directions. Other
  // session numbers are ignored.
  if (status == CIR_MXTP_SESS_CLOSING && (video || stream_id == MRL_PRESN_SESS_CMMD)) {
    mrl_stream_close(s, why && strcmp(why, kUnknownStrmId) == 0 ? MRL_CALL_REL_CODE_NOT_SUPPORT : 0);
    return;
  }
  if (is_send(s) && video)
    p->vsess_paused.store(status == CIR_MXTP_SESS_OPENED ? 0 : 1, std::memory_order_relaxed);
}

void presn_mxtp_sess_event(mrl_stream_t* s, uint32_t stream_id, osm_ova_t* evt) {
  if (!evt) return;
  // The transport hands one pack to every stream of the direction: each
  // reads a duplicate with its own read position.
  osm_ova_t* pack = osm_ova_dup(nullptr, evt);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot read mxtp sess event", s->label);
    return;
  }
  // The pack has no field names: values must be read in the order and with the types they were
  // written. The first word tells the kind; a status is followed by a number and a reason string,
  // an exception by a number and a flag.
  const auto kind = osm_ova_next_as<uint32_t>(pack);
  switch (kind) {
    case MRL_PRESN_SESS_EVT_STATUS: {
      const auto status = osm_ova_next_as<uint32_t>(pack);
      // The reason is read out of the pack and is used only inside sess_status, before the pack is
      // released at the end.
      auto* reason = osm_ova_next_as<osm_ostr_t*>(pack);
      sess_status(s, stream_id, status, reason);
      break;
    }
    case MRL_PRESN_SESS_EVT_EXCEPTION: {
      const auto ex = osm_ova_next_as<uint32_t>(pack);
      const bool on = osm_ova_next_as<bool>(pack);
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] received exception %s (%s)", s->label,
              cir_mxtp_sess_exception_to_str(ex), on ? "on" : "off");
      if (is_send(s) && stream_id == MRL_PRESN_SESS_VIDEO && ex == CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA)
        _mrl_presn(s)->send_congested.store(on ? 1 : 0, std::memory_order_relaxed);
      break;
    }
    case MRL_PRESN_SESS_EVT_PAUSE_REQUESTED:
      // Requests from the other side concern the sender. A receive stream ignores them, as its
      // pause state follows the application and the session status.
      if (is_send(s)) mrl_stream_pause(s, 0, false);
      break;
    case MRL_PRESN_SESS_EVT_RESUME_REQUESTED:
      if (is_send(s)) mrl_stream_resume(s, 0);
      break;
    default:
      break;
  }
  osm_ova_release(pack);
}

// ---- rate control -------------------------------------------------------------------------------

uint32_t rc_caps(mrl_stream_t*) { return 0; }

// Applies the new target at once with the reduction of presn_set_target_bitrate. The out record is
// cleared when given, so the caller does not read old values from it.
uint32_t rc_update(mrl_stream_t* s, uint32_t, uint32_t target_kbps, mrl_stream_rc_target_update_t* out) {
  presn_set_target_bitrate(s, target_kbps);
  if (out) *out = mrl_stream_rc_target_update_t{};
  return 0;
}

// The operations are stored by position and as untyped pointers, so the compiler checks neither
// their slot nor their signature. Moving an entry or changing the parameters of rc_caps or
// rc_update needs the same change where the table is called.
const mrl_stream_rc_iface_t kRcIface = {{reinterpret_cast<void*>(&rc_caps), nullptr, nullptr, nullptr,
                                         reinterpret_cast<void*>(&rc_update)}};

// Slots not set here stay null. Two depend on the direction: just a receive stream reloads its
// buffer time when the local network changes, and just a send stream takes a target bitrate.
mrl_stream_iface_t make_iface(bool send) {
  mrl_stream_iface_t i{};
  i.open = presn_open;
  i.start = presn_start;
  i.paused = presn_paused;
  i.resumed = presn_resumed;
  i.stop = presn_stop;
  i.close = presn_close;
  i.create_target = presn_create_target;
  i.on_cir_event = presn_on_cir_event;
  if (!send) i.local_net_changed = presn_local_net_changed;
  i.hard_net_switched = presn_hard_net_switched;
  if (send) i.set_target_bitrate = presn_set_target_bitrate;
  i.mxtp_put_data = presn_mxtp_put_data;
  i.mxtp_put_sess_event = presn_mxtp_sess_event;
  return i;
}

// Streams are created with a pointer to one of these tables, so the tables have static lifetime
// and are shared by all presentation streams of a direction.
const mrl_stream_iface_t kTxIface = make_iface(true);
const mrl_stream_iface_t kRxIface = make_iface(false);

// Runs when the last reference to the stream goes. The public send functions hold a reference
// while they use the regulator, so none of them can be inside it at this point.
void presn_release(mrl_stream_t* s) {
  mrl_stream_presn_t* p = _mrl_presn(s);
  mrl_fps_regulator_release(p->fps_reg.exchange(nullptr, std::memory_order_acq_rel));
  _mrl_stream_vrecv_release(&p->vrecv);
}

bool is_presn_send(mrl_stream_t* s) { return is_presn(s) && is_send(s); }

// A send timestamp in nanoseconds: ticks x (1e9 / rate) in double precision,
// truncated; a result outside 64 bits is held at the nearest end rather than
// converted (which would be undefined).
int64_t ticks_to_ns(int64_t ticks, int64_t clock_rate) {
  // Example: 2500 ticks at a clock rate of 1000 give 2500 x 1000000 = 2500000000 ns. The rate is
  // not 0, because mrl_stream_presn_create refuses that.
  const double ns = static_cast<double>(ticks) * (static_cast<double>(OSM_NS_PER_S) / static_cast<double>(clock_rate));
  // The limit is 2 to the power of 63, one above INT64_MAX, which a double cannot hold exactly.
  // Hence the test includes equality.
  if (ns >= 9.2233720368547758e18) return INT64_MAX;
  if (ns <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(ns);
}

}  // namespace

// ---- commands -------------------------------------------------------------------------------------

mrl_presn_cmmd_result_t _mrl_presn_cmmd_parse(const uint8_t* data, size_t len, mrl_presn_cmmd_t* out) {
  *out = mrl_presn_cmmd_t{};
  size_t pos = 0;
  // Missing data counts as a bad command. The output was cleared above, so fields that are not
  // reached read as 0, and bytes after the last expected field are ignored.
  size_t n = data ? osm_varint_decode(data, len, &out->cmmd) : 0;
  if (n == 0) return MRL_PRESN_CMMD_BAD_CMMD;
  pos += n;
  // An unknown command ends the parse successfully, since the layout of what follows it is not
  // known here. Callers have to look at cmmd before they use media or rel_code.
  if (out->cmmd != MRL_PRESN_CMMD_START && out->cmmd != MRL_PRESN_CMMD_STOP) return MRL_PRESN_CMMD_OK;
  n = osm_varint_decode(data + pos, len - pos, &out->media);
  if (n == 0) return MRL_PRESN_CMMD_BAD_MEDIA;
  pos += n;
  if (out->cmmd == MRL_PRESN_CMMD_START) return MRL_PRESN_CMMD_OK;
  n = osm_varint_decode(data + pos, len - pos, &out->rel_code);
  return n == 0 ? MRL_PRESN_CMMD_BAD_REL_CODE : MRL_PRESN_CMMD_OK;
}

// Writes the layout that _mrl_presn_cmmd_parse reads: command, media type and, for STOP, the
// release code. It returns the total length, or 0 as soon as one part does not fit; the buffer may
// then hold a partial command and must not be sent.
size_t _mrl_presn_cmmd_write(uint64_t cmmd, uint64_t rel_code, uint8_t* out, size_t cap) {
  size_t pos = osm_varint_encode(cmmd, out, cap);
  if (pos == 0) return 0;
  // The media type is forced into one byte, which the size of kCmmdMax counts on.
  const size_t m = osm_varint_encode_with_len(MRL_PRESN_MEDIA_VIDEO, out + pos, cap - pos, 1);
  if (m == 0) return 0;
  pos += m;
  if (cmmd != MRL_PRESN_CMMD_STOP) return pos;
  const size_t r = osm_varint_encode(rel_code, out + pos, cap - pos);
  return r == 0 ? 0 : pos + r;
}

int64_t _mrl_presn_ns_to_ticks(int64_t ns, int64_t clock_rate) {
  // The product needs 128 bits: at a clock rate of 90000 a 64-bit one would overflow after about
  // 28 hours of nanoseconds. Example: 1500000000 ns x 90000 / 1000000000 = 135000 ticks. The
  // division truncates toward zero, and results beyond 64 bits are held at the nearest end.
  const __int128 wide = static_cast<__int128>(ns) * clock_rate / OSM_NS_PER_S;
  if (wide > INT64_MAX) return INT64_MAX;
  if (wide < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(wide);
}

// ---- public functions ---------------------------------------------------------------------------------

mrl_stream_t* mrl_stream_presn_create(mrl_stream_param_t* param, uint32_t clock_rate, mrl_stream_recv_frame_cb cb,
                                      osm_workqueue_t* wq) {
  // Timestamps are converted with the clock rate: 0 would divide by zero.
  if (!param || clock_rate == 0) {
    OSM_LOG_ASSERT("Invalid arg, param=%p, clock_rate=%u", static_cast<void*>(param), clock_rate);
    return nullptr;
  }
  const uint32_t dir = param->dir;
  // The direction selects the interface table below, where anything but send would be taken as
  // receive, so other values are refused here.
  if (dir != static_cast<uint32_t>(MRL_DIR_SEND) && dir != static_cast<uint32_t>(MRL_DIR_RECV)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create stream, invalid direction, dir=%u", dir);
    return nullptr;
  }
  const bool send = dir == static_cast<uint32_t>(MRL_DIR_SEND);
  // The base allocates the larger presentation structure, which is what lets _mrl_presn reach the
  // extra fields. Only send streams get the rate-control interface.
  mrl_stream_t* s = _mrl_stream_create_with_release_func(sizeof(mrl_stream_presn_t), param, 0,
                                                         send ? &kTxIface : &kRxIface, send ? &kRcIface : nullptr,
                                                         presn_release);
  if (!s) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create base stream");
    return nullptr;
  }
  mrl_stream_presn_t* p = _mrl_presn(s);
  p->clock_rate = clock_rate;
  if (!_mrl_stream_vrecv_init(&p->vrecv, s, "mrl-stream-recv-psn", cb, wq, &kRecvTexts, fill_recv_presn, nullptr)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create base stream");
    // The base stream already exists at this point, so it is given back through its reference
    // count instead of being freed directly.
    mrl_stream_release(s);
    return nullptr;
  }
  // START needs no STARTING wait for the peer: the commands of session 3
  // start the receiver. Frames come when the sharer has them, so no
  // no-source check runs.
  s->direct_start = 1;
  s->no_src_check_disabled = 1;
  return s;
}

bool mrl_stream_presn_get_send_available(mrl_stream_t* stream, int64_t timestamp) {
  if (!stream) {
    OSM_LOG_ASSERT("cannot check presentation send availability, stream is null");
    return false;
  }
  // Keeps the stream alive until the function returns. The hold fails once the stream is being
  // released, and then its fields must not be read.
  OSM_OBJ_HOLD(hold, stream, kUser);
  if (!hold) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot check presentation send availability, stream is releasing");
    return false;
  }
  if (!is_presn_send(stream)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot check presentation send availability. stream=[%s]", stream->label);
    return false;
  }
  if (_mrl_stream_state_relaxed(stream) != MRL_STREAM_STATE_STARTED) return false;
  mrl_fps_regulator_t* reg = _mrl_presn(stream)->fps_reg.load(std::memory_order_acquire);
  if (!reg) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot check presentation send availability, fps regulator is null",
            stream->label);
    return false;
  }
  // This only asks whether a picture with this timestamp is due. The frame is recorded later, in
  // mrl_stream_presn_send, so an application that asks and then sends nothing does not count as
  // having sent.
  return mrl_fps_regulator_get_timing(reg, timestamp);
}

bool mrl_stream_presn_send(mrl_stream_t* stream, const mrl_presn_frm_t* frame) {
  if (!stream || !frame) {
    OSM_LOG_ASSERT("cannot send presentation. stream=%p, presn_frm=%p", static_cast<void*>(stream),
                   static_cast<const void*>(frame));
    return false;
  }
  OSM_OBJ_HOLD(hold, stream, kUser);
  if (!hold) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot send presentation, stream is releasing");
    return false;
  }
  if (!is_presn_send(stream)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot send presentation, invalid stream[%s]", stream->label);
    return false;
  }
  const uint32_t state = _mrl_stream_state_relaxed(stream);
  if (state != MRL_STREAM_STATE_STARTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] cannot send presentation. stream is not active (%s)", stream->label,
            mrl_stream_state_str(state));
    return false;
  }
  // The media engine reads a whole I420 picture (format 0) and keeps 16 bits
  // of each side: a shorter buffer would be read past its end, a wider side
  // sent wrapped.
  const uint64_t w = frame->width, h = frame->height;
  // The chroma sides are rounded up for odd sizes: 1280x720 needs 921600 + 2 x 640 x 360 = 1382400
  // bytes, and 3x3 needs 9 + 2 x 2 x 2 = 17. The sum is made in 64 bits, since the largest
  // permitted picture exceeds 32. Other formats have no size known from the sides, so they only
  // have to be non-empty.
  const uint64_t need = frame->format == 0 ? w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2) : 1;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || !frame->data || frame->size < need) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send presentation, invalid frame (%ux%u, %u bytes of %llu)",
            stream->label, frame->width, frame->height, frame->size, static_cast<unsigned long long>(need));
    return false;
  }
  mrl_stream_presn_t* p = _mrl_presn(stream);
  mrl_fps_regulator_t* reg = p->fps_reg.load(std::memory_order_acquire);
  if (!reg) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot send presentation frame, fps regulator is null", stream->label);
    return false;
  }
  // Recorded before the checks for paused, hard network and congestion, so the regulator measures
  // what the application delivers and not what gets through.
  mrl_fps_regulator_record_tx_op(reg, frame->timestamp);
  // The field is a plain byte in the stream base, so the atomic view is made here for a read that
  // runs beside the work queue's writes.
  const bool hard_net = std::atomic_ref<uint8_t>(stream->hard_net).load(std::memory_order_relaxed) != 0;
  // Each of the four conditions drops the picture but returns true: for the caller this is no
  // error, and it can go on capturing. They are read separately and without ordering, so a picture
  // around a change may still pass or be dropped.
  if (stream->paused.load(std::memory_order_relaxed) || hard_net ||
      p->send_congested.load(std::memory_order_relaxed) || p->vsess_paused.load(std::memory_order_relaxed))
    return true;
  // Counts pictures handed to the media engine, including one the engine then refuses below.
  // Pictures dropped above are not counted.
  stream->put_cnt.fetch_add(1, std::memory_order_relaxed);
  const int64_t ns = ticks_to_ns(frame->timestamp, p->clock_rate);
  const uint32_t codec = frame->format == 1 ? CIR_VIDEO_CODEC_TYPE_MJPEG : CIR_VIDEO_CODEC_TYPE_RAW_I420;
  // The masks change nothing here, since both sides were checked against kMaxSide above. The
  // capture time is passed in nanoseconds, the unit the receiver converts back to ticks with its
  // own clock rate.
  const int32_t r = cir_source_send_video_data(stream->source, static_cast<const uint8_t*>(frame->data), frame->size,
                                               static_cast<int32_t>(frame->width & 0xFFFF),
                                               static_cast<int32_t>(frame->height & 0xFFFF), codec, frame->rotation,
                                               kScalingMode, nullptr, 0, ns);
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot send presentation data. cirra error=%s(%d)", stream->label,
            cir_result_name(r), static_cast<int>(r));
    return false;
  }
  return true;
}

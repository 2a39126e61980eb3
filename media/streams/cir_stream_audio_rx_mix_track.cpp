// The receive-mix track. Everything runs on the owning stream's task queue:
// the public functions, the probe handler (inside a run of the receive line)
// and the decode line's output handler (inside a run of the decode line).
// The jitter buffer is the track's frame stream buffer: the receive line's
// frame-sync buffer node fills it and run-decode-line empties it, both on
// that queue, so nothing here takes a lock.
#include "media/streams/cir_stream_audio_rx_mix_track.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory_int.h"
#include "media/core/cir_module.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_aud_fsb.h"
#include "media/nodes/cir_node_mprobe.h"
#include "media/nodes/cir_node_rbd.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/nodes/cir_node_vol.h"
#include "media/streams/cir_stream_audio_rx_mix_track_int.h"
#include "media/streams/cir_stream_util.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "S.ARM.TRK";
const char kStatTag[] = "CIR_STAT";
const char kOwner[] = "dflt-user";
// One play step covers this much audio, and timestamps, sample counts and buffer lengths are
// derived from it.
const uint32_t kFrameMs = 20;
// Size of the zero area in decode and of the drain area in run_dx_line. A larger frame is passed
// through in pieces.
const size_t kScratchBytes = 23040;
// The level used for generated silence and for frames that carry no level.
const float kLevelFloor = -127.0f;

// The array is sized by CIR_ARM_TRK_EDF_BINS, so the two must change together: too many entries do
// not compile, and too few leave bins with a null label.
const cir_stat_uhist_def_t kEdfBins[CIR_ARM_TRK_EDF_BINS] = {
    {"U", 0},     {"0", 0},     {"20", 20},   {"40", 40},   {"60", 60},   {"80", 80},   {"100", 100}, {"120", 120},
    {"140", 140}, {"160", 160}, {"180", 180}, {"200", 200}, {"240", 240}, {"280", 280}, {"320", 320}, {"360", 360},
    {"400", 400}, {"480", 480}, {"560", 560}, {"640", 640}, {"720", 720}, {"800", 800}, {"900", 900}, {"O", 1000},
};

typedef cir_stream_audio_rx_mix_track_t track_t;

// The reference lasts for the caller's scope and keeps the track from being destroyed in the
// middle of a call. Callers must test it before touching the track.
osm_obj_ref<track_t> hold(track_t* t) { return cir_arm_hold(t, kTag, "track"); }

// A held reference on an active track; empty (and logged) otherwise.
osm_obj_ref<track_t> hold_active(track_t* t) {
  auto ref = hold(t);
  if (ref && !t->active) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not activated track[%s:%p]", t->name, static_cast<void*>(t));
    ref.release();
  }
  return ref;
}

// Counts in RTP clock units, which need not match the sample rate. A 48000 Hz clock gives 960 per
// frame.
uint32_t ts_per_frame(const track_t* t) { return t->src_attr.rtp.clock_rate * kFrameMs / 1000; }
uint32_t sample_rate(const track_t* t) { return cir_audio_bw_type_get_sample_rate(t->src_attr.u.audio.bw_type); }
uint32_t samples_per_frame(const track_t* t) { return sample_rate(t) * kFrameMs / 1000; }
// Covers all channels: 960 samples, 2 channels and 2 bytes per sample make 3840 bytes.
uint32_t frame_bytes(const track_t* t) {
  return samples_per_frame(t) * t->src_attr.u.audio.channels *
         cir_audio_sample_type_get_size(t->src_attr.u.audio.sample_type);
}

uint32_t buff_length_ms(track_t* t) {
  // Without a buffer, as before open, the length is 0. One frame counts as 20 ms; from two on, 20
  // ms is added to the length the buffer reports, so a reported 40 becomes 60.
  const int32_t n = t->fsb ? cir_frame_stream_buff_get_frame_count(t->fsb) : 0;
  if (n <= 0) return 0;
  if (n == 1) return kFrameMs;
  return static_cast<uint32_t>(cir_frame_stream_buff_get_length_ms(t->fsb)) + kFrameMs;
}

// Both times must be nanoseconds of the same clock. The result is negative if the frame's time
// lies after now.
int64_t stay_ms(const cir_frame_t* f, int64_t now) { return (now - f->desc.media_time) / OSM_NS_PER_MS; }

// A frame whose indication cannot be read counts as not SID.
bool is_sid(cir_frame_t* f) {
  uint8_t sid = 0;
  return cir_audio_frame_get_silence_indication(f, &sid) >= 0 && sid;
}

// The frame's signal type, or -1 when it cannot be read.
int64_t signal_type(cir_frame_t* f) {
  uint32_t st = 0;
  return cir_audio_frame_get_signal_type(f, &st) >= 0 ? static_cast<int64_t>(st) : -1;
}

// Passes the play position on to the frame-sync buffer node. It has to follow each change of
// last_ts and last_seq during play, or the node would go on working with an old position.
void tell_fsb_node(track_t* t, int64_t now) {
  if (t->mods[CIR_ARM_TRK_FSB]) cir_node_aud_fsb_set_last_played(t->mods[CIR_ARM_TRK_FSB], t->last_ts, t->last_seq, &now);
}

void release_modules(track_t* t) {
  // Once a line is built, its modules are released through the line's list. Modules of a line that
  // was not built are released one by one in the loop.
  if (t->rx_built) cir_module_release_target_stops(t->rx_line);
  if (t->dx_built) cir_module_release_target_stops(t->dx_line);
  for (int i = 0; i < CIR_ARM_TRK_MOD_COUNT; ++i) {
    // Depends on the order of the module indexes: those up to CIR_ARM_TRK_FSB belong to the
    // receive line, the rest to the decode line. A new module must be placed on the right side, or
    // it is released twice or not at all.
    const bool in_rx = i <= CIR_ARM_TRK_FSB;
    if (!(in_rx ? t->rx_built : t->dx_built)) cir_module_release(t->mods[i]);
    t->mods[i] = nullptr;
  }
  // With the flags down, a later open can build the lines again after a failed attempt.
  t->rx_built = t->dx_built = false;
}

// Runs when the last reference goes, also for a track whose creation failed halfway, so members
// may still be unset here.
void _track_destroy(void* arg) {
  auto* t = static_cast<track_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "Begin release procedure for %s:%p ", t->name, arg);
  // The modules go first: the frame-sync buffer node works on t->fsb, and the lines' lists are
  // needed to release what was built.
  release_modules(t);
  cir_media_line_release(t->rx_line);
  cir_media_line_release(t->dx_line);
  cir_frame_stream_buff_release(t->fsb);
  cir_audio_sample_buff_release(t->asb);
  cir_arm_res_release(&t->res);
  cir_stat_uhist_release(t->edf_hist);
  _track_rtst_uninit(&t->rtst);
  delete t;
}

// ---- decoding -------------------------------------------------------------------------

void update_talking(track_t* t, cir_frame_t* f) {
  // While muted the score restarts from 0 on each frame, so it never gets past 0.1 and talking
  // stays off. The flag is cleared here directly, without the "Stopped to talk" log.
  if (t->mute) {
    t->talking_score = 0;
    t->talking = 0;
  }
  // The score rises fast and falls slowly: about six voiced frames (120 ms) take it from 0 past
  // 0.5, while about 200 other frames (4 s) are needed from 1.0 to below 0.2. Short pauses between
  // words therefore do not end the talking state.
  if (signal_type(f) == CIR_AUDIO_SIGNAL_TYPE_VOICED)
    t->talking_score = std::min(1.0f, t->talking_score + 0.1f);
  else
    t->talking_score = std::max(0.0f, t->talking_score - 0.004f);
  // Start and stop use different limits, so a score hovering around one of them does not toggle
  // the flag.
  if (t->talking_score > 0.5f && !t->talking) {
    t->talking = 1;
    OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] for ssrc:%x(%u). Started to talk. The talking score is %.1f.", t->name,
            t->ssrc, t->ssrc, static_cast<double>(t->talking_score));
  } else if (t->talking_score < 0.2f && t->talking) {
    t->talking = 0;
    OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] for ssrc:%x(%u). Stopped to talk. The talking score is %.1f.", t->name,
            t->ssrc, t->ssrc, static_cast<double>(t->talking_score));
  }
}

float level_of(cir_frame_t* f) {
  float lv = kLevelFloor;
  // An unreadable level gives the floor, even if the call had written something to lv.
  return cir_audio_frame_get_audio_processed_level(f, &lv) >= 0 ? lv : kLevelFloor;
}

// Turns one frame into samples in t->asb. When decoding is skipped, zeros are written here
// directly; otherwise the decode line runs and its output handler _track_on_decoded writes them.
void decode(track_t* t, cir_frame_t* f) {
  update_talking(t, f);
  if (t->dec_skip) {
    const float lv = level_of(f);
    const uint32_t bytes = frame_bytes(t);
    static const uint8_t kZeros[kScratchBytes] = {};
    // Zero samples in pieces of at most the zero area, channel frames whole.
    const uint32_t per = std::max<uint32_t>(1, frame_bytes(t) / std::max<uint32_t>(1, samples_per_frame(t)));
    uint32_t left = samples_per_frame(t);
    while (left > 0 && bytes > 0) {
      // With 4 bytes per sample over all channels, one piece holds up to 5760 samples, so a
      // 960-sample frame goes in one write. Dividing by the whole channel frame keeps a piece from
      // ending between channels.
      const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(kScratchBytes / per));
      cir_audio_sample_buff_write(t->asb, n, kZeros);
      left -= n;
    }
    // The level comes from the incoming frame although zeros were written, so a track that is not
    // decoded still reports how loud its source is.
    cir_audio_sample_buff_set_last_audio_level(t->asb, lv);
    t->last_level = lv;
    return;
  }
  // Counts only frames that are really decoded while muted; run_dx_line begins to skip once the
  // fade-out time is reached. With a 50 ms fade-out three frames (60 ms) are still decoded and the
  // fourth is skipped.
  if (t->mute) t->mute_fadeout_elapsed_ms += kFrameMs;
  cir_media_line_run_z(t->dx_line, f);
}

// Called inside cir_media_line_run_z, so the samples are in the buffer before decode returns. The
// count comes from the decoded frame and not from the track's attributes.
int32_t _track_on_decoded(void* user, const cir_origin_t*, cir_frame_t* f) {
  auto* t = static_cast<track_t*>(user);
  cir_audio_sample_buff_write(t->asb, f->desc.u.audio.format.samples_per_ch, cir_frame_get_payload(f));
  const float lv = level_of(f);
  cir_audio_sample_buff_set_last_audio_level(t->asb, lv);
  t->last_level = lv;
  return CIR_OK;
}

// ---- playing -------------------------------------------------------------------------

void update_ext_info(track_t* t) {
  // Starts from the stored values, so whatever the head frame does not tell stays as it was.
  uint32_t src = t->src_ch_id;
  uint32_t dst = t->dst_ch_id;
  uint8_t hp = t->high_prio;
  // Reads the oldest frame still in the buffer, so it must be called before that frame is popped.
  // With an empty buffer nothing changes.
  cir_frame_t* head = cir_frame_stream_buff_get_head_frame(t->fsb);
  if (!head) return;
  cir_rtp_trans_method_t tm{};
  // An extension that is present but lacks an id sets that id to 0; a missing extension keeps the
  // old ids.
  if (cir_rtp_extension_get_trans_method(&head->desc.rtp_desc.ext, &tm)) {
    src = tm.has_src_channel_id ? tm.src_channel_id : 0;
    dst = tm.has_dst_channel_id ? tm.dst_channel_id : 0;
  } else {
    OSM_LOG(OSM_LOG_DBG, kTag, "Track[%s] Failed to get trans_method", t->name);
  }
  uint8_t v = 0;
  if (cir_audio_frame_get_high_prio(head, &v) >= 0) hp = v;
  // A new destination starts a new talking measurement, so speech sent to the previous one does
  // not mark the track as talking here.
  if (dst != t->dst_ch_id) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Track[%s] for ssrc:%x(%u). The dst_ch_id has been changed. dst_cid:%u->%u. The talking score has been "
            "reset.",
            t->name, t->ssrc, t->ssrc, t->dst_ch_id, dst);
    t->talking_score = 0;
    t->talking = 0;
  }
  if (src != t->src_ch_id)
    OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] for ssrc:%x(%u). The src_ch_id has been changed. src_cid:%u->%u.",
            t->name, t->ssrc, t->ssrc, t->src_ch_id, src);
  if (hp != t->high_prio)
    OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] for ssrc:%x(%u). The high_prio flag has been changed. high_prio:%u->%u.",
            t->name, t->ssrc, t->ssrc, t->high_prio, hp);
  t->src_ch_id = src;
  t->dst_ch_id = dst;
  t->high_prio = hp;
}

// Plays the buffer's head frame and removes it. The frame is still read after the pop, which is
// valid only because play_one holds its own reference for the whole step.
void play_normally(track_t* t, cir_frame_t* f, int64_t now) {
  uint32_t chunk = 0;
  // The id of the last played spurt is kept so that play_buffering can tell an interruption within
  // a spurt from a pause between two.
  if (cir_audio_frame_get_chunk_id(f, &chunk) >= 0 && static_cast<int64_t>(chunk) != t->last_talk_id) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Track[%s] Update talk id(chunk id) %d->%u", t->name, t->last_talk_id, chunk);
    t->last_talk_id = static_cast<int32_t>(chunk);
  }
  // Has to come before the pop below, since it looks at the buffer's head, which is still this
  // frame.
  update_ext_info(t);
  decode(t, f);
  t->last_ts = f->desc.rtp_desc.xts;
  t->last_seq = f->desc.rtp_desc.xseq;
  t->last_decode_ns = now;
  tell_fsb_node(t, now);
  cir_frame_stream_buff_pop_frame(t->fsb);
  // The time from the frame's media time to its decoding. A media time ahead of now is clamped to
  // 0, because the value goes into unsigned statistics.
  const int64_t edf = std::max<int64_t>(0, (now - f->desc.media_time) / OSM_NS_PER_MS);
  t->last_edf = static_cast<uint32_t>(edf);
  osm_math_stu32_update(&t->edf_recent, t->last_edf);
  osm_math_stu32_update(&t->edf_total, t->last_edf);
  cir_stat_uhist_add(t->edf_hist, static_cast<double>(edf));
  ++t->dj.playout_received;
}

// Plays a generated silence frame through the same decode path as a received one, so the samples
// of the step come from there. It fails only when the frame cannot be created, and then no counter
// or position has changed.
bool play_silence(track_t* t, int64_t now, bool conceal) {
  const cir_audio_format_t fmt{sample_rate(t), 0, t->src_attr.u.audio.channels, t->src_attr.u.audio.sample_type};
  cir_frame_t* f = cir_audio_frame_create(t->res.factory->zone, 0, fmt.sample_rate, fmt.channels, 0, fmt.sample_type,
                                          __FILE__, __LINE__);
  if (!f) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Track[%s] Failed to create audio frame", t->name);
    return false;
  }
  cir_audio_frame_set_signal_type(f, CIR_AUDIO_SIGNAL_TYPE_SILENCE);
  cir_audio_frame_set_audio_processed_level(f, kLevelFloor);
  cir_audio_frame_set_silence_indication(f, 0);
  cir_audio_frame_set_no_data(f, 0);
  f->desc.rtp_desc.ssrc = t->ssrc;
  f->desc.media_time = now;
  // Concealing moves the play position on by one frame; plain waiting leaves it. With a 48000 Hz
  // clock, last_ts 9600 becomes 10560, and a frame stamped 11520 is then the expected one. The
  // sequence number is set to -1 because no real packet stands behind this position.
  if (conceal) {
    t->last_ts += ts_per_frame(t);
    t->last_seq = -1;
    tell_fsb_node(t, now);
  }
  decode(t, f);
  ++t->dj.playout_generated;
  cir_frame_release(f, nullptr, kOwner);
  return true;
}

// Steps whose audio is muted or not decoded are noted as S, whatever happened to the frames, so
// they do not show up as talk or loss.
int32_t quiet_or(track_t* t, int32_t letter) { return t->mute || t->dec_skip ? 'S' : letter; }

// Waits until enough audio is held. A SID frame ends the wait at once, a filled buffer or an old
// enough head frame starts normal play, and otherwise one frame of silence is played with the head
// left in place.
bool play_buffering(track_t* t, cir_frame_t* head, int64_t now) {
  if (head && is_sid(head)) {
    t->state = CIR_ARM_TRK_STATE_SILENCE_RUN;
    OSM_LOG(OSM_LOG_INFO, kTag, "DX_BUFF_ST[%s,ssrc:%x(%u)] SRUN from BUFFERING by SID frame", t->name, t->ssrc,
            t->ssrc);
    _track_rtst_wait_end_with_silence(&t->rtst);
    _track_rtst_add_with_type(&t->rtst, 'S');
    play_normally(t, head, now);
    return true;
  }
  const uint32_t len = buff_length_ms(t);
  const int64_t stayed = head ? stay_ms(head, now) : 0;
  // The second condition keeps a short remainder from being held forever: with a target of 60 ms,
  // a lone 20 ms frame is played once it has stayed 60 ms.
  if (head && (len >= t->target_ms || static_cast<uint64_t>(std::max<int64_t>(0, stayed)) >= t->target_ms)) {
    t->state = CIR_ARM_TRK_STATE_RUN;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "DX_BUFF_ST[%s,ssrc:%x(%u)] RUN from BUFFERING: fsb_ms:%u, stayed_duration_in_fsb_ms=%d, "
            "(target_fsb_ms=%u)",
            t->name, t->ssrc, t->ssrc, len, static_cast<int>(stayed), t->target_ms);
    uint32_t chunk = 0;
    // The wait counts as a spike only if the head continues the spurt last played and the text is
    // in its W state, which play_run enters when the buffer runs dry in audible play. Other waits
    // are ordinary silence.
    const bool same_spurt = cir_audio_frame_get_chunk_id(head, &chunk) >= 0 &&
                            static_cast<int64_t>(chunk) == t->last_talk_id && t->rtst.type == 'W' && !t->dec_skip &&
                            !t->mute;
    if (same_spurt) {
      ++t->dj.talk_spikes;
      // The start count is taken before the first waiting step is counted: a start at 100 and a
      // total of 105 now mean five frames were waited.
      const int64_t frames = t->dj.playout_total - t->wait_start_count;
      t->dj.frames_in_spikes += frames;
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Track[%s] Spike occurred: spike count:%lld, current spike frame count:%lld, total spike frame "
              "count:%lld, ssrc:%x(%u)",
              t->name, static_cast<long long>(t->dj.talk_spikes), static_cast<long long>(frames),
              static_cast<long long>(t->dj.frames_in_spikes), t->ssrc, t->ssrc);
      // The wait is settled as a spike or as silence before the letter of the new frame is added
      // below.
      _track_rtst_wait_end_with_spike(&t->rtst);
    } else {
      _track_rtst_wait_end_with_silence(&t->rtst);
    }
    _track_rtst_add_with_type(&t->rtst, quiet_or(t, 'T'));
    play_normally(t, head, now);
    return true;
  }
  _track_rtst_extend(&t->rtst);
  // The play position is not moved, since no frame is being replaced while waiting.
  return play_silence(t, now, false);
}

// Compares the head's timestamp with the one due next. A later one is concealed, an earlier or
// matching one is played, and an empty buffer leads back to BUFFERING.
bool play_run(track_t* t, cir_frame_t* head, int64_t now) {
  if (!head) {
    t->state = CIR_ARM_TRK_STATE_BUFFERING;
    OSM_LOG(OSM_LOG_INFO, kTag, "DX_BUFF_ST[%s,ssrc:%x(%u)] BUFFERING from RUN by empty fsb", t->name, t->ssrc,
            t->ssrc);
    // A muted or skipped track opens no wait in its text, so the gap is not counted as a spike
    // when frames come back.
    if (t->mute || t->dec_skip) {
      _track_rtst_add_with_type(&t->rtst, 'S');
    } else {
      t->wait_start_count = t->dj.playout_total;
      _track_rtst_wait_begin(&t->rtst);
    }
    return play_silence(t, now, false);
  }
  // One frame beyond the last position, whether that position was played, concealed or discarded.
  const int64_t exp_ts = t->last_ts + ts_per_frame(t);
  const int64_t xts = head->desc.rtp_desc.xts;
  // The head stays in the buffer and only one frame is concealed per call. A gap of three frames
  // thus takes three steps, after which the head is the expected frame.
  if (xts > exp_ts) {
    _track_rtst_add_with_type(&t->rtst, quiet_or(t, 'L'));
    if (!play_silence(t, now, true)) return false;
    ++t->dj.plc_in_talk;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Track[%s] ssrc:%x(%u) loss or late frame. lost_frame_count:%lld Do PLC, oldest_frame_ts:%lld, "
            "exp_ts:%lld",
            t->name, t->ssrc, t->ssrc, static_cast<long long>(t->dj.plc_in_talk), static_cast<long long>(xts),
            static_cast<long long>(exp_ts));
    return true;
  }
  if (xts < exp_ts) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Track[%s] Unexpected timestamp: xts:%lld is lower than exp_ts:%lld, seq:%lld, last_plo_ts:%lld, "
            "last_plo_seq:%lld, ssrc:%x(%u)",
            t->name, static_cast<long long>(xts), static_cast<long long>(exp_ts),
            static_cast<long long>(head->desc.rtp_desc.xseq), static_cast<long long>(t->last_ts),
            static_cast<long long>(t->last_seq), t->ssrc, t->ssrc);
    // The frame is played in spite of its old timestamp, and last_ts goes back to it, so the next
    // expected timestamp is counted from there.
    _track_rtst_add_with_type(&t->rtst, quiet_or(t, 'T'));
    play_normally(t, head, now);
    return true;
  }
  // SID switches to the silence state, where timestamps are no longer checked for gaps.
  if (is_sid(head)) {
    t->state = CIR_ARM_TRK_STATE_SILENCE_RUN;
    OSM_LOG(OSM_LOG_INFO, kTag, "DX_BUFF_ST[%s,ssrc:%x(%u)] SRUN from RUN by SID", t->name, t->ssrc, t->ssrc);
    _track_rtst_add_with_type(&t->rtst, 'S');
  } else {
    _track_rtst_add_with_type(&t->rtst, quiet_or(t, 'T'));
  }
  play_normally(t, head, now);
  return true;
}

// Plays silence frames as they come, without concealing jumps in the timestamp, until a frame with
// another signal type is at the head.
bool play_silence_run(track_t* t, cir_frame_t* head, int64_t now) {
  _track_rtst_add_with_type(&t->rtst, 'S');
  if (!head) return play_silence(t, now, false);
  const int64_t st = signal_type(head);
  // The active frame is not taken out. This step plays generated silence, and the new spurt is
  // first buffered up to the target. An unreadable type (-1) does not end the silence run.
  if (st >= 0 && st != CIR_AUDIO_SIGNAL_TYPE_SILENCE) {
    t->state = CIR_ARM_TRK_STATE_BUFFERING;
    OSM_LOG(OSM_LOG_INFO, kTag, "DX_BUFF_ST[%s,ssrc:%x(%u)] BUFFERING from SRUN by active frame", t->name, t->ssrc,
            t->ssrc);
    return play_silence(t, now, false);
  }
  play_normally(t, head, now);
  return true;
}

bool play_one(track_t* t, int64_t now) {
  cir_frame_t* head = cir_frame_stream_buff_get_head_frame(t->fsb);
  // The handlers pop the head while still using it, so it needs a reference of its own here; it is
  // given back at the end of the step.
  if (head && !cir_frame_retain(head, nullptr, kOwner)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Track[%s] Failed to retain head frame from frame stream buffer[ssrc:%x(%u)]", t->name,
            t->ssrc, t->ssrc);
    return false;
  }
  bool ok = false;
  switch (t->state) {
    case CIR_ARM_TRK_STATE_BUFFERING:
      ok = play_buffering(t, head, now);
      break;
    case CIR_ARM_TRK_STATE_RUN:
      ok = play_run(t, head, now);
      break;
    case CIR_ARM_TRK_STATE_SILENCE_RUN:
      ok = play_silence_run(t, head, now);
      break;
    // An unknown state plays nothing and reports failure, so the step is not counted.
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "Track[%s] Invalid buff status(%d) fsbcount = %d, ssrc:%x(%u)", t->name, t->state,
              cir_frame_stream_buff_get_frame_count(t->fsb), t->ssrc, t->ssrc);
      break;
  }
  if (ok) ++t->dj.playout_total;
  if (head) cir_frame_release(head, nullptr, kOwner);
  return ok;
}

// Drops the head frame as played (its position told to the frame-sync
// buffer node).
void discard_head(track_t* t, cir_frame_t* head, int64_t now) {
  // The position is copied before the pop, because no reference is held here and the pop may free
  // the frame.
  t->last_ts = head->desc.rtp_desc.xts;
  t->last_seq = head->desc.rtp_desc.xseq;
  tell_fsb_node(t, now);
  cir_frame_stream_buff_pop_frame(t->fsb);
}

// Lowers the delay by dropping silence at the head of the buffer, never below the larger of the
// target and the configured threshold, and at most once per interval.
void shrink_silence(track_t* t, int64_t now) {
  const uint32_t h = std::max(t->target_ms, t->dscd_thre_ms);
  if (buff_length_ms(t) <= h) return;
  // A last_dscd_ns of 0 means no pass has been made yet, so the first one does not wait for the
  // interval.
  const int64_t interval = t->last_dscd_ns ? (now - t->last_dscd_ns) / OSM_NS_PER_MS : 0;
  if (t->last_dscd_ns && interval < static_cast<int64_t>(t->dscd_intv_ms)) return;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Track[%s] Shrink silence started. fsb_len(%u) exceed fsb's shrink thresh(max(target_fsb_ms:%u, "
          "shrink_silence_fsb_thre_ms:%u)). interval:%lld(ms), ssrc:%x(%u)",
          t->name, buff_length_ms(t), t->target_ms, t->dscd_thre_ms, static_cast<long long>(interval), t->ssrc, t->ssrc);
  // Set before it is known whether anything can be dropped, so a pass that finds no silence also
  // starts the interval.
  t->last_dscd_ns = now;
  uint32_t n = 0;
  while (buff_length_ms(t) > h) {
    // Limits the jump in one pass: at 200 ms of 20 ms frames, a threshold of 100 and a limit of 3,
    // the pass ends at 140 ms.
    if (n >= t->dscd_cnt_at_once) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] Stop shrink silence by the max_shrink_count_at_once:%u. ssrc:%x(%u)",
              t->name, t->dscd_cnt_at_once, t->ssrc, t->ssrc);
      break;
    }
    cir_frame_t* head = cir_frame_stream_buff_get_head_frame(t->fsb);
    if (!head) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Track[%s] Failed to get head frame from frame stream buffer[ssrc:%x(%u)]", t->name,
              t->ssrc, t->ssrc);
      break;
    }
    const int64_t st = signal_type(head);
    // Stops at the first SID or non-silence frame, so only leading silence is dropped and frames
    // behind speech are not reached. A frame whose type cannot be read does not stop the loop.
    if (is_sid(head) || (st >= 0 && st != CIR_AUDIO_SIGNAL_TYPE_SILENCE)) break;
    discard_head(t, head, now);
    ++t->dj.shrunk_silence;
    ++n;
  }
  if (n)
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Track[%s] Shrink silence stopped : %u frames are shrinked at once. total_shrink_frame_count:%lld, current "
            "fsb_len:%d, ssrc:%x(%u)",
            t->name, n, static_cast<long long>(t->dj.shrunk_silence), static_cast<int>(buff_length_ms(t)), t->ssrc,
            t->ssrc);
  else
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Track[%s] Shrink silence stopped : There is no silence frame in fsb, current fsb_len:%d, ssrc:%x(%u)",
            t->name, static_cast<int>(buff_length_ms(t)), t->ssrc, t->ssrc);
}

// Sits ahead of the depacketizer and the frame-sync buffer node in the receive line, so the length
// measured here does not yet include this packet.
int32_t _track_on_probe(void* ctx, cir_unit_t* unit, cir_frame_t* f) {
  auto* t = static_cast<track_t*>(ctx);
  const uint32_t xod = f->desc.rtp_desc.media_xod_ms;
  osm_math_stu32_update(&t->xod_recent, xod);
  osm_math_stu32_update(&t->xod_total, xod);
  const uint32_t len = buff_length_ms(t);
  osm_math_stu32_update(&t->fsb_recent, len);
  osm_math_stu32_update(&t->fsb_total, len);
  ++t->rx_packets;
  // The handler has to forward the frame itself; without this call nothing would reach the modules
  // behind the probe.
  return cir_unit_send_frame(unit, f);
}

// Sets the fade times used by the mute or volume change that follows, so it must be called before
// that change. If the fade-out cannot be set, the fade-in is not tried.
bool set_vol_keys(track_t* t, uint32_t fadein, uint32_t fadeout) {
  cir_module_t* vol = t->mods[CIR_ARM_TRK_VOL];
  return cir_module_ctrl(vol, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_FADEOUT_MS), fadeout) >= 0 &&
         cir_module_ctrl(vol, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_FADEIN_MS), fadein) >= 0;
}

// Brings playing back to its state before the first frame. target_ms is deliberately not touched:
// deactivation hands it to the caller after this.
void reset_playout(track_t* t) {
  t->last_decode_ns = 0;
  t->state = CIR_ARM_TRK_STATE_BUFFERING;
  // -1 stands for no position, so nothing of the previous source's timestamps or spurt ids is
  // carried over.
  t->last_seq = t->last_ts = -1;
  t->last_talk_id = -1;
  t->wait_start_count = 0;
  t->last_dscd_ns = 0;
  t->activation_ns = 0;
  osm_math_stu32_reset(&t->xod_total);
  osm_math_stu32_reset(&t->target_total);
  osm_math_stu32_reset(&t->edf_total);
  osm_math_stu32_reset(&t->fsb_total);
  cir_stat_aud_dejitter_init(&t->dj);
  cir_stat_uhist_reset(t->edf_hist);
  t->rx_packets = 0;
  t->print_count = 0;
  // The snapshot must be cleared together with the counters. The printed differences are counter
  // minus snapshot and would turn negative otherwise.
  memset(&t->snap, 0, sizeof t->snap);
}

void log_deactivation_stats(track_t* t) {
  // The records are zeroed first, so a module that cannot report leads to zeros in the log and not
  // to stray memory.
  cir_node_rtp_rx_stat_t rtp{};
  cir_stream_util_module_stat(t->mods[CIR_ARM_TRK_RTP_RECEIVER], CIR_NODE_STAT_KIND_RTP_RX, &rtp, sizeof rtp);
  cir_node_aud_fsb_stat_t fsb{};
  cir_stream_util_module_stat(t->mods[CIR_ARM_TRK_FSB], CIR_NODE_STAT_KIND_AUD_FSB, &fsb, sizeof fsb);
  osm_ostr_t* text = osm_ostr_create(nullptr);
  if (!text) return;
  cir_stat_rtp_rx_print(&rtp.rec, "%s", text, 0);
  OSM_LOG_LINES(OSM_LOG_INFO, kStatTag, osm_ostr_get_str(text), "[DESCRIPTION %s] %s", "cir_stat_rtp_rx_t",
                "Track RTP decoder");
  // The text is reused for each section and emptied in between, so one section does not show up
  // again in the next.
  osm_ostr_set(text, "");
  cir_stat_aud_fsb_print(&fsb.rec, "%s", text, 0);
  OSM_LOG_LINES(OSM_LOG_INFO, kStatTag, osm_ostr_get_str(text), "[DESCRIPTION %s] %s", "cir_stat_aud_fsb_t",
                "Track aud_fsb");
  char tgt[96];
  osm_math_stu32_print(&t->dj.target_fsb_delay, tgt, sizeof tgt);
  OSM_LOG(OSM_LOG_INFO, kStatTag,
          "[DESCRIPTION %s] %s\n  Target frame stream buffer delay(msec)(osm_math_stu32_t): %s\n  Total playout frame "
          "count(osm_int64_t): %lld\n  Count of playout received frames(osm_int64_t): %lld\n  Count of playout "
          "generated frames(osm_int64_t): %lld\n  Count of PLC frame in talk period(osm_int64_t): %lld\n  Count of "
          "talk spike(osm_int64_t): %lld\n  Count of frame during talk spike(osm_int64_t): %lld\n  Count of shrinked "
          "silence frame(osm_int64_t): %lld\n  Count of shrinked ancient frame(osm_int64_t): %lld",
          "cir_stat_aud_dejitter_t", "Track dj stat", tgt, static_cast<long long>(t->dj.playout_total),
          static_cast<long long>(t->dj.playout_received), static_cast<long long>(t->dj.playout_generated),
          static_cast<long long>(t->dj.plc_in_talk), static_cast<long long>(t->dj.talk_spikes),
          static_cast<long long>(t->dj.frames_in_spikes), static_cast<long long>(t->dj.shrunk_silence),
          static_cast<long long>(t->dj.shrunk_ancient));
  cir_stat_hist_bin_t bins[CIR_ARM_TRK_EDF_BINS];
  cir_stat_uhist_get_bins(t->edf_hist, bins, CIR_ARM_TRK_EDF_BINS);
  osm_ostr_set(text, "");
  cir_stat_hist_bin_print(bins, CIR_ARM_TRK_EDF_BINS, "%s", text, 0);
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, osm_ostr_get_str(text),
                "Histogram of EDF(Elapsed time from stream input to Decode Frame) ms");
  osm_ostr_release(text);
}

}  // namespace

// ---- public functions ------------------------------------------------------------------

bool cir_stream_audio_rx_mix_track_activate(track_t* t, uint32_t ssrc, uint32_t src_ch_id, uint32_t dst_ch_id,
                                            uint32_t init_target_ms, int64_t stream_frame_count) {
  auto ref = hold(t);
  if (!ref) return false;
  // An active track must be deactivated first. Silently switching to another SSRC would mix the
  // counters and the play position of two sources.
  if (t->active) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already activated track[%s] for ssrc:%x(%u)", t->name, t->ssrc, t->ssrc);
    return false;
  }
  t->active = 1;
  t->ssrc = ssrc;
  t->last_level = kLevelFloor;
  // A stream count behind what the text covers pads nothing.
  _track_rtst_add_unknown(&t->rtst, std::max<int64_t>(0, stream_frame_count - t->rtst.total));
  // The delay module and target_ms start from the same value, so the first steps buffer sensibly
  // before any delay has been measured.
  cir_module_ctrl(t->mods[CIR_ARM_TRK_RBD], CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RBD_KEY_INIT_RD_MS),
                  init_target_ms);
  t->target_ms = init_target_ms;
  t->mute_fadeout_elapsed_ms = t->mute_fadeout_ms = 0;
  t->vol_db = 0;
  // Talking, mute, volume and skip state belong to one source and must not pass to the next one
  // using this track.
  t->talking = 0;
  t->talking_score = 0;
  t->high_prio = t->mute = t->dec_skip = 0;
  t->src_ch_id = src_ch_id;
  t->dst_ch_id = dst_ch_id;
  // Only used to report the total active time at deactivation.
  t->activation_ns = osm_time_get_mono_ns();
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Track[%s] is activated with ssrc:%x(%u), last_src_cid:%u, last_dst_cid:%u, last_high_prio:%u, "
          "initial_tfsb_ms:%u cur_frame_count:%u",
          t->name, ssrc, ssrc, src_ch_id, dst_ch_id, t->high_prio, init_target_ms,
          static_cast<uint32_t>(stream_frame_count));
  return true;
}

bool cir_stream_audio_rx_mix_track_close(track_t* t) {
  auto ref = hold(t);
  if (!ref) return false;
  // The call stands before "&& ok" so that the decode line is closed even if closing the receive
  // line failed.
  bool ok = true;
  if (t->rx_built) ok = cir_module_list_close(t->rx_line) && ok;
  if (t->dx_built) ok = cir_module_list_close(t->dx_line) && ok;
  return ok;
}

cir_stream_audio_rx_mix_track_t* cir_stream_audio_rx_mix_track_create(const char* name, osm_taskqueue_t* taskq,
                                                                      cir_mod_factory_t* factory) {
  // Checked before anything is allocated, so this failure needs no cleanup.
  if (!cir_arm_res_check(taskq, factory)) return nullptr;
  auto* t = new (std::nothrow) track_t();
  if (!t) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create audio track");
    return nullptr;
  }
  // From here on a failure must release the object instead of deleting it: the release runs
  // _track_destroy, which frees whatever has been created so far.
  osm_obj_init(t, "arm_track", _track_destroy, t);
  snprintf(t->name, sizeof t->name, "%s", name ? name : "");
  // The node carries the track pointer, which lets the stream get from a list entry back to its
  // track.
  osm_list_init(&t->node, t);
  t->last_seq = t->last_ts = -1;
  t->last_talk_id = -1;
  t->last_level = kLevelFloor;
  if (!_track_rtst_init(&t->rtst)) {
    osm_obj_release(t, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  if (!cir_arm_res_take(&t->res, taskq, factory, "track-evtq", kTag)) {
    osm_obj_release(t, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  // Only the empty lines are created here. Their modules depend on the media attributes and are
  // made in open.
  t->rx_line = cir_media_line_create("rx.line", taskq, factory->zone, factory->pack_pool);
  if (!t->rx_line) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create rx_line");
    osm_obj_release(t, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  t->dx_line = cir_media_line_create("dx.line", taskq, factory->zone, factory->pack_pool);
  if (!t->dx_line) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create dx_line");
    osm_obj_release(t, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "AudioTrack[%s:%p] Created ostr:%p", t->name, static_cast<void*>(t),
          static_cast<void*>(t->rtst.text));
  return t;
}

// Ends the use of the track by one SSRC but keeps its modules, lines and buffers, so it can be
// activated again for another.
bool cir_stream_audio_rx_mix_track_deactivate(track_t* t, uint32_t* last_target_ms) {
  auto ref = hold(t);
  if (!ref) return false;
  if (!t->active) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already deactivated track[%s]", t->name);
    return false;
  }
  // Cleared first: functions that need an active track refuse to work from here on.
  t->active = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Track statistics. name:%s, ssrc:%x(%u). Total active time:%lld ms", t->name, t->ssrc,
          t->ssrc, static_cast<long long>((osm_time_get_mono_ns() - t->activation_ns) / OSM_NS_PER_MS));
  // Must come before the resets below, which clear the module statistics and counters it prints.
  log_deactivation_stats(t);
  if (t->rx_built) cir_module_list_reset(t->rx_line);
  if (t->dx_built) cir_module_list_reset(t->dx_line);
  if (t->fsb) cir_frame_stream_buff_reset(t->fsb);
  reset_playout(t);
  // Still the last target in use, since reset_playout leaves it alone.
  if (last_target_ms) *last_target_ms = t->target_ms;
  _track_rtst_finish(&t->rtst);
  OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] for ssrc:%x(%u) is deactivated. reset target_fsb_ms:%u", t->name, t->ssrc,
          t->ssrc, t->target_ms);
  // Cleared last, as the messages above still name the SSRC.
  t->ssrc = 0;
  return true;
}

int32_t cir_stream_audio_rx_mix_track_get_buff_length_ms(track_t* t) {
  auto ref = hold_active(t);
  // Errors are returned in the same value as the length, so callers have to check for the error
  // code before using it.
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  return static_cast<int32_t>(buff_length_ms(t));
}

// Each getter writes *out only when the track is active and out is given. On false the caller's
// variable keeps its old value.
#define TRACK_GETTER(fn, type, field)                \
  bool fn(track_t* t, type* out) {                   \
    auto ref = hold_active(t);                       \
    if (!ref || !out) return false;                  \
    *out = t->field;                                 \
    return true;                                     \
  }
TRACK_GETTER(cir_stream_audio_rx_mix_track_get_ssrc, uint32_t, ssrc)
TRACK_GETTER(cir_stream_audio_rx_mix_track_is_mute, uint8_t, mute)
TRACK_GETTER(cir_stream_audio_rx_mix_track_is_talking, uint8_t, talking)
TRACK_GETTER(cir_stream_audio_rx_mix_track_get_vol_dB, float, vol_db)
TRACK_GETTER(cir_stream_audio_rx_mix_track_get_last_aud_lv, float, last_level)
TRACK_GETTER(cir_stream_audio_rx_mix_track_get_last_decode_time, int64_t, last_decode_ns)
#undef TRACK_GETTER

int32_t cir_stream_audio_rx_mix_track_get_last_rtst_type(track_t* t) {
  // Unlike the getters above, this works on an inactive track too.
  auto ref = hold(t);
  return ref ? t->rtst.type : CIR_ERROR_INVALID_STATUS;
}

osm_list_t* cir_stream_audio_rx_mix_track_get_node(track_t* t) { return t ? &t->node : nullptr; }

bool cir_stream_audio_rx_mix_track_get_oldest_frm_ext_info(track_t* t, uint32_t* src_ch_id, uint32_t* dst_ch_id,
                                                           uint8_t* high_prio) {
  auto ref = hold_active(t);
  if (!ref) return false;
  // Not a pure read: it updates the stored ids from the head frame and can reset the talking state
  // if the destination changed. With an empty buffer the last known values are returned.
  update_ext_info(t);
  if (src_ch_id) *src_ch_id = t->src_ch_id;
  if (dst_ch_id) *dst_ch_id = t->dst_ch_id;
  if (high_prio) *high_prio = t->high_prio;
  return true;
}

osm_ostr_t* cir_stream_audio_rx_mix_track_get_rtst(track_t* t) {
  // The returned text still belongs to the track, and the reference taken here ends on return, so
  // the caller must keep the track alive while using it.
  auto ref = hold(t);
  return ref ? t->rtst.text : nullptr;
}

uint8_t cir_stream_audio_rx_mix_track_is_active(track_t* t) {
  // A null track, or one on which no reference can be taken, reads as inactive, so list walks can
  // call this without checks.
  auto ref = t ? osm_obj_ref<track_t>::take(t, kOwner, __FILE__, __LINE__) : osm_obj_ref<track_t>();
  return ref ? t->active : 0;
}

uint32_t cir_stream_audio_rx_mix_track_next_target(uint32_t current, uint32_t desired, uint32_t min_target) {
  // A higher demand is taken over at once, since a buffer that is too short is audible. A lower
  // one is approached by 5 percent per step: 200 towards 100 gives 195. Cutting off the fraction
  // lets it arrive, as 101 towards 100 gives 100.95 and so 100. The minimum wins over both.
  uint32_t next = desired;
  if (current > desired)
    next = static_cast<uint32_t>(static_cast<float>(current) * 0.95f + static_cast<float>(desired) * 0.050000012f);
  return std::max(next, min_target);
}

// Creates the modules, builds them into the two lines and opens both. A failure while creating or
// building undoes the modules and permits another try.
bool cir_stream_audio_rx_mix_track_open(track_t* t, const cir_media_attr_t* src_attr, uint32_t min_delay_ms,
                                        uint32_t max_delay_ms, uint32_t guard_delay_ms, float coverage_ratio,
                                        uint32_t shrink_silence_thre_ms, uint32_t discard_interval_ms,
                                        uint32_t max_discard_at_once, uint32_t staytime_thre_ms) {
  auto ref = hold(t);
  if (!ref) return false;
  if (!src_attr) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  // A second open would overwrite the module pointers the built lines still use.
  if (t->rx_built) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Track[%s] already opened", t->name);
    return false;
  }
  t->src_attr = *src_attr;
  // The region has already removed the outer packet's protection: the
  // inner packets arrive in clear, and they carry many SSRCs.
  t->src_attr.ssrc = 0;
  t->src_attr.rtp.crypto_type = CIR_SRTP_CRYPTO_TYPE_NULL;
  cir_flow_rtp_receiver_init_t rtp_init{nullptr, 1};
  cir_node_rbd_init_t rbd_init{30000, 5, 5000, min_delay_ms, max_delay_ms};
  // Releases modules only. The two buffers stay with the track and are reused by the next open,
  // which is why their creation is guarded by a null check.
  auto fail = [t](const char* what) {
    OSM_LOG(OSM_LOG_MIN, kTag, "%s", what);
    release_modules(t);
    return false;
  };
  auto make = [t](int idx, int32_t kind, const char* name, void* arg) {
    t->mods[idx] = cir_arm_make_module(&t->res, kind, name, arg);
    return t->mods[idx] != nullptr;
  };
  if (!make(CIR_ARM_TRK_RTP_RECEIVER, CIR_MOD_KIND_FLOW, "rtp_receiver", &rtp_init))
    return fail("Failed create rtp module");
  if (!make(CIR_ARM_TRK_RBD, CIR_MOD_KIND_NODE, "reqd_buf_delay", &rbd_init)) return fail("Failed create rbd module");
  osm_ova_t* pack = osm_ova_create(t->res.factory->pack_pool, 1, "mprobe_init_param");
  if (!pack) {
    OSM_LOG_ASSERT("Failed to create ova");
    release_modules(t);
    return false;
  }
  // The receiving node takes the arguments by position, so track, handler and number must stay in
  // this order.
  osm_ova_put(pack, static_cast<void*>(t));
  osm_ova_put(pack, &_track_on_probe);
  osm_ova_put(pack, static_cast<int32_t>(0));
  const bool probe_ok = make(CIR_ARM_TRK_MPROBE, CIR_MOD_KIND_NODE, "mprobe", pack);
  // Released whether or not the module was made, before the result is looked at, so neither path
  // leaks the pack.
  osm_ova_release(pack);
  if (!probe_ok) return fail("Failed create mprobe module");
  if (!make(CIR_ARM_TRK_DEPACK, CIR_MOD_KIND_NODE, "depack", nullptr)) return fail("Failed create depack module");
  if (!t->fsb) t->fsb = cir_frame_stream_buff_create(nullptr, "track-fsb");
  if (!t->fsb) return fail("Failed create fsb");
  // Set at each open, because a reused buffer may have served a stream with another clock rate.
  cir_frame_stream_buff_set_rtpts_resolution(t->fsb, static_cast<int32_t>(t->src_attr.rtp.clock_rate));
  // Made directly and not through make, since this node has to be given the buffer that the play
  // side empties.
  t->mods[CIR_ARM_TRK_FSB] = cir_node_aud_fsb_create(t->res.taskq, t->res.evtq, t->fsb);
  if (!t->mods[CIR_ARM_TRK_FSB]) return fail("Failed create fsb module");
  if (!make(CIR_ARM_TRK_DECODER, CIR_MOD_KIND_FLOW, "audio_decoder", nullptr))
    return fail("Failed create decoder module");
  if (!make(CIR_ARM_TRK_VOL, CIR_MOD_KIND_NODE, "vol", nullptr)) return fail("Failed create volume module");
  // Without a queue of its own: writes and reads both happen inside this
  // track's calls on the stream's queue, and a read must see the write of
  // the same step.
  if (!t->asb)
    t->asb = cir_audio_sample_buff_create(nullptr, t->res.factory->pack_pool, "dxline", t->src_attr.u.audio.channels,
                                          t->src_attr.u.audio.sample_type, sample_rate(t), nullptr);
  if (!t->asb) return fail("Failed create asb");
  cir_module_t** m = t->mods;
  if (cir_media_line_build(t->rx_line, 0, m[CIR_ARM_TRK_RTP_RECEIVER], m[CIR_ARM_TRK_RBD], m[CIR_ARM_TRK_MPROBE],
                           m[CIR_ARM_TRK_DEPACK], m[CIR_ARM_TRK_FSB], CIR_MODULE_LIST_END) != 1)
    return fail("Failed to build rx_line");
  // Set right after the build, not at the end: if the decode line fails next, release_modules must
  // free the receive modules through their line and the others one by one.
  t->rx_built = true;
  if (cir_media_line_build(t->dx_line, 0, m[CIR_ARM_TRK_DECODER], m[CIR_ARM_TRK_VOL], CIR_MODULE_LIST_END) != 1)
    return fail("Failed to build dx_line");
  t->dx_built = true;
  // Needed before any decoding: this handler is what moves decoded samples into the sample buffer.
  cir_media_line_attach_target_callback(t->dx_line, t, _track_on_decoded);
  // The decode line is not opened if the receive line fails. A false result from here leaves both
  // lines built, so they are freed with the track and not by this call.
  const bool opened = cir_module_list_open(t->rx_line, &t->src_attr) && cir_module_list_open(t->dx_line, &t->src_attr);
  cir_module_ctrl(m[CIR_ARM_TRK_RBD], CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_RBD_KEY_COVERAGE_RATIO),
                  static_cast<double>(coverage_ratio));
  t->dscd_thre_ms = shrink_silence_thre_ms;
  t->staytime_thre_ms = staytime_thre_ms;
  t->dscd_intv_ms = discard_interval_ms;
  t->guard_ms = guard_delay_ms;
  t->dscd_cnt_at_once = max_discard_at_once;
  cir_stat_aud_dejitter_init(&t->dj);
  t->last_talk_id = -1;
  t->wait_start_count = 0;
  t->last_dscd_ns = 0;
  osm_math_stu32_reset(&t->xod_recent);
  osm_math_stu32_reset(&t->target_recent);
  osm_math_stu32_reset(&t->edf_recent);
  osm_math_stu32_reset(&t->fsb_recent);
  // Kept over a repeated open; reset_playout empties it between sources.
  if (!t->edf_hist) t->edf_hist = cir_stat_uhist_create(kEdfBins, CIR_ARM_TRK_EDF_BINS);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Track[%s] opened for ssrc=%x(%u), coverage:%f, guard_delay_ms:%u, shrink_silence_fsb_thre_ms:%u, "
          "dscd_intv_thre_ms:%u, staytime_fsb_thre_ms:%u",
          t->name, t->ssrc, t->ssrc, static_cast<double>(coverage_ratio), guard_delay_ms, shrink_silence_thre_ms,
          discard_interval_ms, staytime_thre_ms);
  return opened;
}

void cir_stream_audio_rx_mix_track_print_info(track_t* t) {
  auto ref = hold_active(t);
  if (!ref) return;
  ++t->print_count;
  // One text per statistic, because all eight are used in the same log call and cannot share a
  // buffer.
  char s[8][96];
  osm_math_stu32_print(&t->xod_recent, s[0], sizeof s[0]);
  osm_math_stu32_print(&t->xod_total, s[1], sizeof s[1]);
  osm_math_stu32_print(&t->target_recent, s[2], sizeof s[2]);
  osm_math_stu32_print(&t->target_total, s[3], sizeof s[3]);
  osm_math_stu32_print(&t->edf_recent, s[4], sizeof s[4]);
  osm_math_stu32_print(&t->edf_total, s[5], sizeof s[5]);
  osm_math_stu32_print(&t->fsb_recent, s[6], sizeof s[6]);
  osm_math_stu32_print(&t->fsb_total, s[7], sizeof s[7]);
  // The differences printed are those since the last reset_stat. Printing does not move the
  // snapshot, so without that call the intervals keep growing.
  const auto ll = [](int64_t v) { return static_cast<long long>(v); };
  OSM_LOG(OSM_LOG_INFO, kTag,
          "\n[%04d] AudRxMixTrk describe : name:%s, ssrc:%x(%u), state(%s) Last rxed=%lldpkts\n%5s mute=%d, "
          "vol_dB=%.1f src_ch=%u, dst_ch=%u high_prio=%u\n%5s PlayedFrame=%lld(%lld) PlayedRcvdFrame=%lld(%lld)\n%5s "
          "LossConcealedFrame=%lld(%lld) SpikeFrame=%lld(%lld)\n%5s Last EDF = %ums target_fsd=%dms \n%5s Last "
          "buffered delay = %ums\n%5s Required  delay ms = %s/%s\n%5s TargetFSB delay ms = %s/%s\n%5s EDF(Elapsed "
          "time from stream input to Decode Frame) ms = %s/%s\n%5s FSB delay ms = %s/%s\n",
          t->print_count, t->name, t->ssrc, t->ssrc, cir_stream_audio_rx_mix_track_state_name(t->state),
          ll(t->rx_packets - t->snap.rx_packets), " ", t->mute, static_cast<double>(t->vol_db), t->src_ch_id,
          t->dst_ch_id, t->high_prio, " ", ll(t->dj.playout_total - t->snap.played), ll(t->dj.playout_total),
          ll(t->dj.playout_received - t->snap.played_received), ll(t->dj.playout_received), " ",
          ll(t->dj.plc_in_talk - t->snap.concealed), ll(t->dj.plc_in_talk), ll(t->dj.frames_in_spikes - t->snap.spike),
          ll(t->dj.frames_in_spikes), " ", t->last_edf, static_cast<int>(t->target_ms), " ", t->fsb_recent.last, " ",
          s[0], s[1], " ", s[2], s[3], " ", s[4], s[5], " ", s[6], s[7]);
}

void cir_stream_audio_rx_mix_track_release(track_t* t) {
  // Gives back the reference from creation. The track is destroyed only when no call holds another
  // one.
  if (t) osm_obj_release(t, kOwner, __FILE__, __LINE__);
}

int32_t cir_stream_audio_rx_mix_track_reset_rtst(track_t* t) {
  auto ref = hold(t);
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  // The restart is told whether the track is active.
  _track_rtst_restart(&t->rtst, t->active != 0);
  return CIR_OK;
}

void cir_stream_audio_rx_mix_track_reset_stat(track_t* t) {
  if (!t) return;
  // Remembers the counters instead of clearing them, so that totals go on while intervals restart:
  // a snapshot at 500 packets and a count of 550 later print as 50.
  t->snap.rx_packets = t->rx_packets;
  t->snap.played = t->dj.playout_total;
  t->snap.played_received = t->dj.playout_received;
  t->snap.concealed = t->dj.plc_in_talk;
  t->snap.spike = t->dj.frames_in_spikes;
  osm_math_stu32_reset(&t->xod_recent);
  osm_math_stu32_reset(&t->target_recent);
  osm_math_stu32_reset(&t->edf_recent);
  osm_math_stu32_reset(&t->fsb_recent);
}

// Performs one 20 ms play step: decides on skipping, sets the target delay, plays one frame, trims
// silence and reads the samples out. The result is what the sample buffer read returned, or 0 if
// nothing was handed out.
uint32_t cir_stream_audio_rx_mix_track_run_dx_line(track_t* t, int64_t now, uint32_t min_target_ms, void* out,
                                                   uint32_t out_capacity, uint8_t skip_decoding) {
  auto ref = hold_active(t);
  if (!ref) return 0;
  // A muted track goes on decoding until its fade-out has run, so the volume module can fade real
  // audio. A fade-out time of 0 skips from the next step.
  const uint8_t skip =
      skip_decoding || (t->mute && t->mute_fadeout_elapsed_ms >= t->mute_fadeout_ms) ? uint8_t{1} : uint8_t{0};
  // The decoder has missed the frames played while skipping, so its state does not fit the next
  // one and is reset before decoding resumes. Only an opened or started decoder that offers a
  // reset is touched.
  if (t->dec_skip && !skip) {
    cir_module_t* dec = t->mods[CIR_ARM_TRK_DECODER];
    if (dec && (dec->status == CIR_MOD_STATUS_OPENED || dec->status == CIR_MOD_STATUS_STARTED) && dec->def.ops.reset)
      dec->def.ops.reset(dec, false);
    OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] ssrc:%x(%u). Reset decoder by dec_skip off", t->name, t->ssrc, t->ssrc);
  } else if (!t->dec_skip && skip) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Track[%s] ssrc:%x(%u). dec_skip started. dec_skip:%u mute_flag:%u, _mute_fadeout_elapsed_time_ms:%u "
            "_mute_fadeout_time_ms:%u",
            t->name, t->ssrc, t->ssrc, skip, t->mute, t->mute_fadeout_elapsed_ms, t->mute_fadeout_ms);
  }
  t->dec_skip = skip;
  // The guard time is added on top of the delay the measurement asks for.
  const uint32_t desired = cir_node_rbd_get_required_delay(t->mods[CIR_ARM_TRK_RBD]) + t->guard_ms;
  const uint32_t next = cir_stream_audio_rx_mix_track_next_target(t->target_ms, desired, min_target_ms);
  if (next != t->target_ms)
    OSM_LOG(OSM_LOG_INFO, kTag, "Track[%s] Change target fsd %u->%u. desired tfsd:%u. tfsb_boundary_min:%u  ssrc:%x(%u)",
            t->name, t->target_ms, next, desired, min_target_ms, t->ssrc, t->ssrc);
  // Set before playing, because play_buffering compares the buffer against it in this same step.
  t->target_ms = next;
  osm_math_stu32_update(&t->target_recent, next);
  osm_math_stu32_update(&t->target_total, next);
  osm_math_stu32_update(&t->dj.target_fsb_delay, next);
  if (!play_one(t, now)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Track[%s] Failed to play frame", t->name);
    return 0;
  }
  // Done after playing, so the frame due in this step is heard and only those behind it can be
  // dropped.
  shrink_silence(t, now);
  const uint32_t count = samples_per_frame(t);
  // A missing or too small output area does not stop the play step, only the handing over of its
  // samples.
  if (out && out_capacity >= frame_bytes(t)) return cir_audio_sample_buff_read(t->asb, count, out_capacity, out);
  // No room given: the 20 ms are drained through the scratch area in pieces
  // that fit it, whatever the channel count and sample size.
  static thread_local uint8_t scratch[kScratchBytes];
  const uint32_t per_sample = std::max<uint32_t>(1, frame_bytes(t) / std::max<uint32_t>(1, count));
  const uint32_t piece = std::max<uint32_t>(1, static_cast<uint32_t>(kScratchBytes / per_sample));
  // The samples must still be taken out. Left in the buffer, they would come before those of the
  // next step and delay the track by 20 ms each time. A read that gives nothing ends the loop,
  // which would otherwise not finish.
  for (uint32_t left = count; left > 0;) {
    const uint32_t n = std::min(left, piece);
    if (cir_audio_sample_buff_read(t->asb, n, sizeof scratch, scratch) == 0) break;
    left -= n;
  }
  return 0;
}

int32_t cir_stream_audio_rx_mix_track_run_rx_line(track_t* t, cir_frame_t* frame) {
  auto ref = hold_active(t);
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  // Runs the frame through to the frame-sync buffer node, which stores it for the play steps.
  // Playing is not triggered here.
  return cir_media_line_run(t->rx_line, frame);
}

bool cir_stream_audio_rx_mix_track_set_mute(track_t* t, uint8_t mute, uint32_t fadein_ms, uint32_t fadeout_ms) {
  auto ref = hold_active(t);
  if (!ref) return false;
  t->mute = mute;
  t->mute_fadeout_ms = fadeout_ms;
  // Restarted at each call, so a repeated mute gets its full fade-out again before decoding is
  // skipped.
  t->mute_fadeout_elapsed_ms = 0;
  // The fade times have to be in place before the mute key below starts the change.
  set_vol_keys(t, fadein_ms, fadeout_ms);
  cir_module_ctrl(t->mods[CIR_ARM_TRK_VOL], CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_MUTE),
                  static_cast<int32_t>(mute));
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Set mute to Track[%s] for ssrc:%x(%u). mute:%u, fadein_time:%u(ms), fdeout_time:%u(ms)", t->name, t->ssrc,
          t->ssrc, mute, fadein_ms, fadeout_ms);
  return true;
}

bool cir_stream_audio_rx_mix_track_set_volume(track_t* t, float vol_db, uint32_t fadein_ms, uint32_t fadeout_ms) {
  auto ref = hold_active(t);
  if (!ref) return false;
  t->vol_db = vol_db;
  set_vol_keys(t, fadein_ms, fadeout_ms);
  // Passed as double: a float in a variable argument list is promoted to it anyway, and the cast
  // makes this visible.
  cir_module_ctrl(t->mods[CIR_ARM_TRK_VOL], CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_VOLUME),
                  static_cast<double>(vol_db));
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Set volume to Track[%s] for ssrc:%x(%u). vol_dB:%.1f, fadein_time:%u(ms), fdeout_time:%u(ms)", t->name,
          t->ssrc, t->ssrc, static_cast<double>(vol_db), fadein_ms, fadeout_ms);
  return true;
}

void cir_stream_audio_rx_mix_track_shrink_by_staytime(track_t* t, int64_t now) {
  // A threshold of 0 switches this trimming off.
  if (!t || !t->active || !t->fsb || t->staytime_thre_ms == 0) return;
  uint32_t n = 0;
  int64_t stayed = 0;
  // Drops speech as well as silence, unlike shrink_silence, and knows no limit per call. A frame
  // that has stayed exactly the threshold is kept. The head is fetched anew each round because
  // discard_head has removed the previous one.
  for (cir_frame_t* head = cir_frame_stream_buff_get_head_frame(t->fsb);
       head && (stayed = stay_ms(head, now)) > static_cast<int64_t>(t->staytime_thre_ms);
       head = cir_frame_stream_buff_get_head_frame(t->fsb)) {
    discard_head(t, head, now);
    ++t->dj.shrunk_ancient;
    ++n;
  }
  if (n)
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Track[%s] Shrink by staytime thresh. %u frames are shrinked at once. total "
            "shrink_ancient_frame_count:%lld, stayed_duration_in_fsb_ms:%lld, current fsb_len:%d, ssrc:%x(%u)",
            t->name, n, static_cast<long long>(t->dj.shrunk_ancient), static_cast<long long>(stayed),
            static_cast<int>(buff_length_ms(t)), t->ssrc, t->ssrc);
}

bool cir_stream_audio_rx_mix_track_start(track_t* t) {
  auto ref = hold(t);
  if (!ref || !t->rx_built || !t->dx_built) return false;
  // In each line the modules are started before the line itself. A failure does not stop the
  // remaining starts; it only makes the result false, so the caller should stop the track then.
  bool ok = cir_module_list_start(t->rx_line);
  ok = cir_media_line_start(t->rx_line) && ok;
  ok = cir_module_list_start(t->dx_line) && ok;
  return cir_media_line_start(t->dx_line) && ok;
}

const char* cir_stream_audio_rx_mix_track_state_name(int32_t state) {
  switch (state) {
    case CIR_ARM_TRK_STATE_BUFFERING:
      return "BUFFERING";
    case CIR_ARM_TRK_STATE_RUN:
      return "RUN";
    case CIR_ARM_TRK_STATE_SILENCE_RUN:
      return "SILENCE_RUN";
    default:
      return "undef-arm-trk-state";
  }
}

bool cir_stream_audio_rx_mix_track_stop(track_t* t) {
  auto ref = hold(t);
  if (!ref || !t->rx_built || !t->dx_built) return false;
  // All four stops are carried out even if one fails, so an error in the receive line does not
  // leave the decode line running.
  bool ok = cir_module_list_stop(t->rx_line);
  ok = cir_media_line_stop(t->rx_line) && ok;
  ok = cir_module_list_stop(t->dx_line) && ok;
  return cir_media_line_stop(t->dx_line) && ok;
}

int32_t cir_stream_audio_rx_mix_track_wrapup_rtst(track_t* t) {
  auto ref = hold(t);
  if (!ref) return CIR_ERROR_INVALID_STATUS;
  // Finishes the talk-spurt text without deactivating the track, so the last run can be read while
  // the track is still in use.
  _track_rtst_finish(&t->rtst);
  return CIR_OK;
}

// The audio receive mixer stream: creation with its output modules, the
// life cycle, packet intake into tracks, the
// play timer, the mixing pass with ducking, the device pull and the output
// line's completion. Controls and the channel lists are
// cir_stream_audio_rx_mix_ctrl.cpp, statistics and the talk-spurt text
// cir_stream_audio_rx_mix_stat.cpp, the public channel functions
// cir_stream_audio_rx_mix_api.cpp.
//
// Threads: the public functions run on the caller's thread and only post
// tasks. The pull enters on the device's thread: it takes the sample buffer
// under `asb_lock`, reads it under the buffer's own lock (and `contrib_lock`,
// so that the contributors it reads outlive the read), and runs the format
// change and the on-demand mixing on the stream's queue, waiting for them.
// Everything else runs on the stream's task queue.
#include "media/streams/cir_stream_audio_rx_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_resampler.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_stream_audio_rx_common.h"
#include "media/streams/cir_stream_audio_rx_mix_int.h"
#include "media/streams/cir_stream_audio_rx_mix_track_int.h"  // the track's name for the log lines
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"

const char kCirArmTag[] = "S.A.RX_MIX";

namespace {

const char* const kTag = kCirArmTag;
constexpr char kUser[] = "dflt-user";
// Command codes for cir_module_ctrl: this one carries the vqe settings in _rx_mix_open_modules,
// kModModify the mute and fade-out keys sent to the system volume by start and stop.
constexpr uint32_t kModSet = 0x102;
constexpr uint32_t kModModify = 0x104;
constexpr int32_t kVolKeyMute = 0x5001;
constexpr int32_t kVolKeyFadeOut = 0x5003;
// A track is dropped as quiet when its last decode is at least this old and its buffer is empty;
// both conditions are tested in _rx_mix_deactivate_quite_track_list.
constexpr int64_t kQuietMs = 1000;
// Fade used when a mixing pass finds that a channel's mute or volume has changed, so the change
// doesn't click. The first packet of a track uses 0 instead, so that it starts at the right level.
constexpr uint32_t kRefreshFadeMs = 200;
// Counted in play timer ticks, so the period of the report is this number times kCirArmTimerMs.
constexpr int32_t kReportTicks = 200;
// Tracks made and opened ahead in open, so the first four SSRCs find an idle track and the packet
// intake need not create one.
constexpr uint32_t kInitialTracks = 4;

const char* name_of(const cir_stream_audio_rx_mix_t* s) { return cir_unit_get_name(&s->base.unit); }

// Reads the status from a thread other than the stream's queue, as the device pull does.
// atomic_ref needs a non-const object, hence the cast; nothing is written through it. Code on the
// queue reads the field directly.
uint32_t status_of(const cir_stream_t* s) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(s->status)).load(std::memory_order_acquire);
}

// Full band, float, mono for both sides. Create sets these and close puts them back, so an open
// with a null src or tgt after either of them works with these values.
void set_default_attrs(cir_stream_audio_rx_mix_t* s) {
  s->src_attr = cir_media_attr_t{};
  s->src_attr.media_type = CIR_MEDIA_TYPE_AUDIO;
  s->src_attr.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  s->src_attr.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  s->src_attr.u.audio.channels = 1;
  s->tgt_attr = s->src_attr;
}

// The format of the mixed frames and of the modules before the resampler:
// the target's rate and channels in float samples (the mixer node mixes float).
cir_media_attr_t mix_attr(const cir_stream_audio_rx_mix_t* s) {
  cir_media_attr_t a = s->tgt_attr;
  a.ssrc = 0;  // every frame is the mixer's main track
  a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  if (a.u.audio.channels == 0) a.u.audio.channels = 1;
  return a;
}

// Can be 0 for a bandwidth without a sample rate as far as the callers are concerned: the mixing
// pass tests for it before it creates a frame and falls back to the mix rate for the tracks.
uint32_t rate_of(const cir_media_attr_t& a) { return cir_audio_bw_type_get_sample_rate(a.u.audio.bw_type); }

// The level is tested first so that the long message isn't built when nobody will see it. The
// values are those of create time; later parameter changes don't show here.
void log_default_attrs(const cir_stream_audio_rx_mix_t* s) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  const cir_arm_param_t& p = s->param;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "Default attributes\n");
  osm_log_msg_add(&msg, "Ratio for covering required delay: %f\n", p.rt_reqd_cover);
  osm_log_msg_add(&msg, "Initial Target FSB Length(msec): %d\n", p.init_tfsbd_ms);
  osm_log_msg_add(&msg, "Minimum Target FSB Length(msec): %d\n", p.tfsbuff_mn_ms);
  osm_log_msg_add(&msg, "Maximum Target FSB Length(msec): %d\n", p.fsbuff_mx_ms);
  osm_log_msg_add(&msg, "Guard Target FSB Length(msec): %d\n", p.tfsbuff_gd_ms);
  osm_log_msg_add(&msg, "FSB length threshold for discard silence(msec): %d\n", p.fsbuff_dscd_thre_ms);
  osm_log_msg_add(&msg, "Interval of discard silence(msec): %d\n", p.dscd_intv_thre_ms);
  osm_log_msg_add(&msg, "The maximum number of silence frame to discard FSB at one time: %d\n",
                  p.fsbuff_dscd_cnt_at_once);
  osm_log_msg_add(&msg, "Stay time threshold in FSB(msec): %d\n", p.fsbuff_staytime_thre_ms);
  osm_log_msg_add(&msg, "The fadeout time for stream stop(msec): %d\n", s->fadeout_ms);
  osm_log_msg_add(&msg, "Ducking volume dB: %f\n", s->duck_vol_db);
  osm_log_msg_add(&msg, "The fadein time of ducking(msec): %d\n", s->duck_fadein_ms);
  osm_log_msg_add(&msg, "The fadeout time of ducking(msec): %d", s->duck_fadeout_ms);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// ---- the sample buffer shared with the pulling thread ----------------------

cir_audio_sample_buff_t* take_asb(cir_stream_audio_rx_mix_t* s) { return cir_audio_rx_asb_take(&s->asb_lock, &s->asb); }

// The pointer changes under the same lock that take_asb uses, so a pull gets either the old or the
// new buffer. A pull that already took the old one goes on with it until it releases its own
// reference.
void swap_asb(cir_stream_audio_rx_mix_t* s, cir_audio_sample_buff_t* asb) { cir_audio_rx_asb_swap(&s->asb_lock, &s->asb, asb); }

// ---- modules ---------------------------------------------------------------

cir_module_t* made(cir_module_t* m) { return cir_audio_rx_made(m); }

// Goes through the same check as the vqe flow, made(). The suffix tells apart two nodes of one
// type, as with the user and the system volume, which are both "vol".
cir_module_t* make_node(cir_stream_audio_rx_mix_t* s, const char* type, const char* suffix) {
  cir_stream_t* b = &s->base;
  return made(cir_mod_factory_create_node(b->mod_factory, type, "bmod", true, b->taskq, b->internal_evtq, nullptr,
                                          suffix));
}

// Lists the modules in the order in which create builds the line. _rx_mix_open_modules relies on
// the resampler being at index 4, so a new module must be added in both places and that index
// adjusted.
cir_module_t* const* out_modules(cir_stream_audio_rx_mix_t* s, cir_module_t* out[5]) {
  out[0] = s->vqe;
  out[1] = s->mixer;
  out[2] = s->usr_vol;
  out[3] = s->sys_vol;
  out[4] = s->resampler;
  return out;
}

// One list serves both registering and unregistering, so the two can't drift apart. An id added
// here also needs a case in _rx_mix_event_handler, else it ends in the "Unexpected event" log.
const uint32_t kSubscribed[] = {CIR_EVENT_RECEIVED_FIRST_PACKET, CIR_EVENT_AUDIO_PLAY_FINSHED};

void subscribe_events(cir_stream_audio_rx_mix_t* s, bool on) {
  for (uint32_t id : kSubscribed) {
    if (on)
      osm_evtq_regist_int(s->base.internal_evtq, nullptr, id, _rx_mix_event_handler, s, nullptr);
    else
      osm_evtq_unregist_int(s->base.internal_evtq, nullptr, id, _rx_mix_event_handler);
  }
}

// The region's request to send feedback becomes a stream event.
int32_t region_on_fb(void* owner, int32_t, osm_obj_t* packet) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(owner);
  return cir_stream_fire_event_with_data_param(&s->base, CIR_EVENT_STREAM_REQUEST_SEND_SCP, packet) ? CIR_OK
                                                                                                   : CIR_ERROR;
}

// ---- tracks ---------------------------------------------------------------------

template <typename F>
void for_each_track(cir_stream_audio_rx_mix_t* s, F&& fn) {
  // The successor is read before fn runs, because fn may unlink and release the current track, as
  // release_tracks does. fn must not remove the following track, which is already held in next.
  for (osm_list_t* n = s->tracks.next; n != &s->tracks;) {
    osm_list_t* next = n->next;
    fn(cir_arm_track_of(n));
    n = next;
  }
}

// Used by open and by the packet intake, so tracks made ahead and tracks made on demand get the
// same buffer limits. The parameters are read at this moment; a track already open isn't touched
// by later changes to s->param.
bool open_track(cir_stream_audio_rx_mix_t* s, cir_stream_audio_rx_mix_track_t* t) {
  const cir_arm_param_t& p = s->param;
  return cir_stream_audio_rx_mix_track_open(t, &s->src_attr, p.tfsbuff_mn_ms, p.fsbuff_mx_ms, p.tfsbuff_gd_ms,
                                            static_cast<float>(p.rt_reqd_cover), p.fsbuff_dscd_thre_ms,
                                            p.dscd_intv_thre_ms, p.fsbuff_dscd_cnt_at_once, p.fsbuff_staytime_thre_ms);
}

// Inserting before the list head puts the track at the tail. track_count is kept in step with the
// list here and in release_tracks; the intake compares it with the track limit and builds names
// from it.
void append_track(cir_stream_audio_rx_mix_t* s, cir_stream_audio_rx_mix_track_t* t) {
  osm_list_insert_before(&s->tracks, cir_stream_audio_rx_mix_track_get_node(t));
  ++s->track_count;
}

// Each track leaves the list before it is stopped, closed and released, so the list never holds a
// dead entry. Targets aren't remembered here: a caller that wants them back for the same SSRC must
// deactivate the active tracks first, as the stop does.
void release_tracks(cir_stream_audio_rx_mix_t* s) {
  for_each_track(s, [&](cir_stream_audio_rx_mix_track_t* t) {
    osm_list_unlink(cir_stream_audio_rx_mix_track_get_node(t));
    cir_stream_audio_rx_mix_track_stop(t);
    cir_stream_audio_rx_mix_track_close(t);
    cir_stream_audio_rx_mix_track_release(t);
  });
  osm_list_init(&s->tracks, nullptr);
  s->track_count = 0;
}

// Deactivates a track and remembers its target for its SSRC; `why` names
// the cause in the log ("stream pause", "quite_time_ms(...)").
void deactivate_and_remember(cir_stream_audio_rx_mix_t* s, cir_stream_audio_rx_mix_track_t* t, int64_t now,
                             const char* why) {
  uint32_t ssrc = 0;
  cir_stream_audio_rx_mix_track_get_ssrc(t, &ssrc);
  // Starts at the configured initial target and is passed by address, so the deactivation can put
  // the track's own target there. When the deactivation fails nothing is remembered, and an older
  // entry for the SSRC stays as it was.
  uint32_t target = s->param.init_tfsbd_ms;
  if (!cir_stream_audio_rx_mix_track_deactivate(t, &target)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to deactivate audio track[%s, ssrc:%x(%u)]", t->name, ssrc, ssrc);
    return;
  }
  _rx_mix_restore_tfsb(s, ssrc, target, now);
  OSM_LOG(OSM_LOG_INFO, kTag, "Audio track[%s, ssrc:%x(%u)] deactivated by %s", t->name, ssrc, ssrc, why);
}

// ---- timer and stop ---------------------------------------------------------------

void stop_play_timer(cir_stream_audio_rx_mix_t* s) { cir_audio_rx_play_timer_stop(&s->play_timer); }

// The late task of a faded stop: runs the stop only while it is still the
// pending one (an open, start or close meanwhile ran it already).
void task_faded_stop(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ctx->obj);
  const auto gen = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx->data));
  // Two tests are needed. Suppose stop number 1 is pending, a start finishes it early, and stop
  // number 2 is then requested: when the task of stop 1 fires, a stop is pending again, but the
  // generation is 2 and not 1, so it leaves the second fade to run its full time.
  if (!s->fade_stop_pending || s->fade_stop_gen != gen) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The stop after fadeout of stream(%p) was already done", static_cast<void*>(s));
    return;
  }
  _stream_rx_mix_task_stop(s);
}

// Open, start and close first finish a faded stop still waiting.
void finish_pending_stop(cir_stream_audio_rx_mix_t* s) {
  // Without this, the delayed stop could fire after the new open or start and tear down a stream
  // that has just begun to play. The stop clears the pending flag, which turns the late task into
  // a no-op.
  if (!s->fade_stop_pending) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "The pending stop of stream(%p) runs now", static_cast<void*>(s));
  _stream_rx_mix_task_stop(s);
}

// ---- the pull's tasks ---------------------------------------------------------------

void task_change_format(cir_task_ctx_t* ctx) {
  // Runs on the queue while the pulling thread waits, so the format may live on that thread's
  // stack. The comparison is repeated here because the pull made its own before this task got its
  // turn, and the format may have been changed in between.
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ctx->obj);
  const auto* f = static_cast<const cir_audio_format_t*>(ctx->data);
  if (cir_arm_load(s->out_rate) == f->sample_rate && cir_arm_load(s->out_channels) == f->channels &&
      cir_arm_load(s->out_sample_type) == f->sample_type)
    return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] output format changes to %uHz %uch %s", name_of(s), f->sample_rate, f->channels,
          cir_audio_sample_type_to_str(f->sample_type));
  // The buffer and the resampler must change together: the completion handler refuses frames whose
  // sample type differs from the buffer's.
  if (s->asb) cir_audio_sample_buff_reset(s->asb, f->channels, f->sample_type, f->sample_rate);
  // The resampler's frames are bounded: a device of more channels than fit
  // gets the mix's channels, spread over its own by the completion handler.
  uint32_t channels = f->channels;
  // Bytes of one frame at the device's format. For example 48000 Hz, 20 ms, 2 channels of 4-byte
  // float give 960 * 2 * 4 = 7680. The 64-bit product keeps a large rate or channel count from
  // wrapping below the limit.
  const uint64_t bytes = static_cast<uint64_t>(f->sample_rate) * kCirArmFrameMs / 1000 * channels *
                         cir_audio_sample_type_get_size(f->sample_type);
  if (bytes > CIR_NODE_RESAMPLER_MAX_BYTES) channels = mix_attr(s).u.audio.channels;
  cir_node_resampler_reset(s->resampler, CIR_NODE_RESAMPLER_QUALITY, f->sample_rate, channels, f->sample_type);
  cir_arm_store(s->out_rate, f->sample_rate);
  // The device's own channel count is stored, even when the resampler was given fewer. Storing the
  // reduced count would make the next pull see a difference and reset the buffer and the resampler
  // each time.
  cir_arm_store(s->out_channels, f->channels);
  cir_arm_store(s->out_sample_type, f->sample_type);
}

// Repeats the frame's channels over the buffer's (a device of more channels
// than the output line carries).
std::vector<uint8_t> spread_channels(const uint8_t* in, uint32_t n, uint32_t in_ch, uint32_t out_ch, uint32_t bps) {
  // Output channel c takes input channel c % in_ch. With 2 channels in and 6 out, each sample
  // instant a b becomes a b a b a b. With fewer channels out than in, the surplus input channels
  // are left out. in_ch must not be 0; the completion handler rejects such frames first.
  std::vector<uint8_t> out(static_cast<size_t>(n) * out_ch * bps);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < out_ch; ++c)
      memcpy(&out[(static_cast<size_t>(i) * out_ch + c) * bps], in + (static_cast<size_t>(i) * in_ch + c % in_ch) * bps,
             bps);
  return out;
}

// ---- mixing ---------------------------------------------------------------------------

struct GroupEntry {
  cir_stream_audio_rx_mix_track_t* track;
  uint32_t dst_ch;
  uint32_t src_ch;
  // Set when the track's destination or source channel has focus and the track isn't muted. Only a
  // marked track that is talking can start the ducking.
  uint8_t focus_mark;
};

// An id that isn't in the channel list counts as not focused, so a source channel unknown to this
// stream is simply an ordinary one.
bool channel_focused(cir_stream_audio_rx_mix_t* s, uint32_t id) {
  const ch_info_node_t* c = _cir_arm_find_channel(s, id);
  return c && c->focus;
}

// Reads sample `i` of a track rendering as a float.
float track_sample(const uint8_t* buf, uint32_t type, uint32_t idx) {
  // The bytes are copied out rather than read through a cast pointer, which avoids alignment and
  // aliasing trouble. A 16-bit value of 16384 becomes 0.5 and -32768 becomes -1.0. Any type other
  // than short is read as a 4-byte float, so callers must pass one of these two.
  if (type == CIR_AUDIO_SAMPLE_TYPE_SHORT) {
    int16_t v;
    memcpy(&v, buf + 2 * idx, 2);
    return static_cast<float>(v) / 32768.f;
  }
  float v;
  memcpy(&v, buf + 4 * idx, 4);
  return v;
}

// Adds a track's 20 ms (its own format) into a float bus of the mix format:
// a track of fewer channels repeats its channels, a track of another rate is
// taken at the nearest earlier instant.
void add_into(float* bus, uint32_t n, uint32_t ch, const uint8_t* trk, uint32_t tn, uint32_t tch, uint32_t ttype) {
  // An empty rendering adds nothing, and the test also keeps c % tch from dividing by zero.
  if (tn == 0 || tch == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    // Maps an output instant to the track's sample at or before it. With 320 track samples for 960
    // of the mix, i = 5 gives 1 and i = 959 gives 319, so the index stays below tn. The 64-bit
    // product avoids overflow. The sums aren't limited here; cir_arm_mix_buses does that at the
    // end.
    const uint32_t ti = static_cast<uint32_t>(static_cast<uint64_t>(i) * tn / n);
    for (uint32_t c = 0; c < ch; ++c) bus[i * ch + c] += track_sample(trk, ttype, ti * tch + c % tch);
  }
}

}  // namespace

// ---- creation ---------------------------------------------------------------------------

double cir_arm_clamp_volume(double db) {
  // Both limits are themselves valid values. Anything beyond them is logged and pulled to the
  // nearer one, so a caller gets a usable volume instead of an error.
  if (db > kCirArmMaxVolumeDb || db < kCirArmMinVolumeDb) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Volume dB(%f) is out of range. This value will be saturated in %.1f~%.1f.", db,
            kCirArmMinVolumeDb, kCirArmMaxVolumeDb);
    return db > kCirArmMaxVolumeDb ? kCirArmMaxVolumeDb : kCirArmMinVolumeDb;
  }
  return db;
}

// Adds the side bus into the main bus and limits the result to full scale, so 0.8 + 0.5 comes out
// as 1.0. Both arrays must hold count floats, which is samples times channels and not samples per
// channel.
void cir_arm_mix_buses(float* main_bus, const float* side, size_t count) {
  for (size_t i = 0; i < count; ++i) main_bus[i] = std::clamp(main_bus[i] + side[i], -1.f, 1.f);
}

// Stops at the first module that can't be made and keeps those already made in their members. As
// the line isn't built then, the uninit releases the modules one by one.
bool _rx_mix_create_modules(cir_stream_audio_rx_mix_t* s) {
  cir_stream_t* b = &s->base;
  if (!(s->vqe = made(cir_mod_factory_create_flow(b->mod_factory, "vqe", "bmod", true, b->taskq, b->internal_evtq,
                                                  nullptr, nullptr)))) {
    OSM_LOG_ASSERT("Flow vqe factory create fail");
    return false;
  }
  if (!(s->mixer = make_node(s, "mixer", nullptr))) {
    OSM_LOG_ASSERT("Node mixer factory create fail");
    return false;
  }
  if (!(s->usr_vol = make_node(s, "vol", "usr"))) {
    OSM_LOG_ASSERT("Node user volume factory create fail");
    return false;
  }
  if (!(s->sys_vol = make_node(s, "vol", "sys"))) {
    OSM_LOG_ASSERT("Node system volume factory create fail");
    return false;
  }
  if (!(s->resampler = make_node(s, "resampler", nullptr))) {
    OSM_LOG_ASSERT("Node resampler factory create fail");
    return false;
  }
  return true;
}

// Fails at once when create couldn't build the line; this is where a stream with missing modules
// is turned down. The vqe gets its settings before any module is opened.
bool _rx_mix_open_modules(cir_stream_audio_rx_mix_t* s) {
  static const struct {
    int32_t key;
    int32_t value;
  } kVqe[] = {{0x2701, 3}, {0x2702, 0}, {0x2003, 0}, {0x2800, 0}, {0x2900, 0},
              {0x2300, 0}, {0x2100, 0}, {0x2400, 0}, {0x2500, 0}};
  if (!s->line_built) return false;
  for (const auto& v : kVqe) cir_module_ctrl(s->vqe, kModSet, v.key, v.value);
  cir_module_t* mods[5];
  out_modules(s, mods);
  const cir_media_attr_t mix = mix_attr(s);
  for (int i = 0; i < 5; ++i) {
    // Modules before the resampler work in the float mix format; the resampler is opened with the
    // target format, which is what the sample buffer expects.
    cir_media_attr_t attr = i == 4 ? s->tgt_attr : mix;
    if (!cir_module_open(mods[i], &attr)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open-module %s", cir_module_get_name(mods[i]));
      // Closes the whole line, not just the modules opened so far, so a failed open doesn't leave
      // the line half open.
      cir_module_list_close(s->base.line);
      return false;
    }
  }
  return true;
}

// Undoes create in an order that matters. The timer goes first, since its callback walks the
// tracks and the buffer. The sub lines go before the line that owns the mixer they feed, and the
// contributor pool goes last, because buffered samples and frames may still carry lists allocated
// from it.
void _cir_stream_audio_rx_mix_uninit(cir_stream_t* b) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  OSM_TRACF_BEGIN();
  stop_play_timer(s);
  release_tracks(s);
  _cir_arm_empty_channels(s);
  _cir_arm_empty_vols(&s->global_vols);
  // Create may give up before the region exists, so it is tested before the close.
  if (s->region) {
    cir_stream_audio_rx_mix_region_close(s->region);
    s->region.release();
  }
  s->sch_err.release();
  s->pull_wnd.release();
  swap_asb(s, nullptr);
  s->sub_ml.release();
  _rx_mix_rtst_release(s);
  // A built line owns its modules and releasing it is enough; releasing them here as well would
  // drop them twice. Without a line they are still held one by one.
  if (s->line_built) {
    cir_module_list_release(b->line);
  } else {
    cir_module_t* mods[5];
    out_modules(s, mods);
    for (cir_module_t* m : mods) cir_module_release(m);
  }
  s->contrib_pool.release();
  OSM_TRACF_END();
}

// Builds the stream with its windows, pool, region and output line, but no sample buffer and no
// tracks; these come with open. Returns null when the stream itself, a window, the pool or the
// region can't be made. A failure of the modules doesn't fail the create: line_built stays unset
// and open and start return false.
cir_stream_t* cir_stream_audio_rx_mix_create(void* /*ctx*/, const char* name, osm_zone_t* zone,
                                             osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone) {
  OSM_TRACF_BEGIN();
  cir_stream_t* b = nullptr;
  cir_stream_init_as<cir_stream_audio_rx_mix_t>(name, zone, _cir_stream_audio_rx_mix_uninit,
                                                CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX, CIR_DIRECTION_RX,
                                                CIR_MEDIA_TYPE_AUDIO, frame_zone, taskq, nullptr, nullptr, nullptr,
                                                nullptr, &b);
  if (!b) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create stream");
    OSM_TRACF_END();
    return nullptr;
  }
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  // The generic stream code reaches this stream through these entries, and the controls through
  // the map below.
  b->ops.open = cir_stream_audio_rx_mix_iface_open;
  b->ops.start = cir_stream_audio_rx_mix_iface_start;
  b->ops.pause = cir_stream_audio_rx_mix_iface_pause;
  b->ops.stop = cir_stream_audio_rx_mix_iface_stop;
  b->ops.close = cir_stream_audio_rx_mix_iface_close;
  b->ops.getstat = cir_stream_audio_rx_mix_iface_getstat;
  b->ops.logstat = cir_stream_audio_rx_mix_iface_logstat;
  b->ops.on_scp = cir_stream_audio_rx_mix_iface_on_scp;
  b->ops.on_media = cir_stream_audio_rx_mix_iface_on_media;
  b->ops.get_frame = cir_stream_audio_rx_mix_iface_get_frame;
  b->ops.add_mprobe_target = cir_stream_audio_rx_mix_iface_add_mprobe_target;
  b->ops.remove_mprobe_target = cir_stream_audio_rx_mix_iface_remove_mprobe_target;
  b->ctrl_map = kCirArmCtrlMap;
  b->ctrl_count = kCirArmCtrlCount;
  _cir_arm_set_default_params(s);
  set_default_attrs(s);
  s->fadeout_ms = 0;
  // Ducking lowers the unfocused tracks by 25 dB, a gain of about 0.056: a sample of 0.5 comes out
  // near 0.028. The fades of half a second each are handed to the volume state in open.
  s->duck_vol_db = -25.0;
  s->duck_fadein_ms = 500;
  s->duck_fadeout_ms = 500;
  _cir_arm_list_init(s);
  osm_list_init(&s->tracks, nullptr);
  s->rtst.type = '*';

  const char* failure = nullptr;
  // The chain stops at the first member that can't be created and keeps the reason for the log.
  // The two windows cover 2 s of timer scheduling error and 1 s of pulled sample counts;
  // _rx_mix_target_samples takes its maxima from them.
  if (!s->sch_err.adopt(osm_mvwnd_create(b->zone, "sch-err", 2000 * OSM_NS_PER_MS)))
    failure = "ScherrWnd creation fail";
  else if (!s->pull_wnd.adopt(osm_mvwnd_create(b->zone, "aud-pull-xsmplcnt", 1000 * OSM_NS_PER_MS)))
    failure = "PullXSmplCntWnd creation fail";
  else if (!s->contrib_pool.adopt(_osm_mempool_pool_create("dp.pl.contributors", b->zone, 10, 2048)))
    failure = "Failed to create pool for contributors";
  else if (!s->region.adopt(cir_stream_audio_rx_mix_region_create("Region.dflt", b->taskq, b->mod_factory, s,
                                                                   _rx_mix_on_region_media_complete, region_on_fb)))
    failure = "Default audio region creation fail";
  if (failure) {
    OSM_LOG_ASSERT("%s", failure);
    cir_stream_release(b);
    OSM_TRACF_END();
    return nullptr;
  }
  osm_math_sti64_reset(&s->abnormal_sched);
  osm_math_stflt_reset(&s->get_frame_ms);
  _rx_mix_stat_reset(s);
  if (_rx_mix_create_modules(s)) {
    // The order given here is the path of a mixed frame: vqe, mixer, user volume, system volume,
    // resampler. The callback attached below then receives the result and writes it to the sample
    // buffer.
    s->line_built = cir_media_line_build(b->line, 0, s->vqe, s->mixer, s->usr_vol, s->sys_vol, s->resampler,
                                         CIR_MODULE_LIST_END) == 1;
    if (s->line_built) cir_media_line_attach_target_callback(b->line, b, cir_stream_audio_rx_mix_media_completed_handler);
  }
  // Channel 0 is there from the start because a packet without a destination channel id is taken
  // as meant for it, and packets for a channel not in the list are refused.
  _cir_stream_audio_rx_mix_add_channel(s, 0);
  log_default_attrs(s);
  OSM_TRACF_END();
  return b;
}

// ---- life cycle -------------------------------------------------------------------------

bool cir_stream_audio_rx_mix_iface_open(cir_stream_t* b, const cir_media_attr_t* src, const cir_media_attr_t* tgt) {
  OSM_ASSERT_ON_QUEUE(b->taskq);
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  finish_pending_stop(s);
  // A null attribute keeps the one already set, which is the default after create or close.
  if (src) s->src_attr = *src;
  if (tgt) {
    cir_media_attr_t t = *tgt;
    if (t.u.audio.bw_type == CIR_AUDIO_BW_TYPE_SWB) {
      OSM_LOG(OSM_LOG_MIN, kTag, "%s is not supported yet. Bandwidth will be changed to %s",
              cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_SWB), cir_audio_bw_type_to_str(CIR_AUDIO_BW_TYPE_FB));
      t.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    }
    s->tgt_attr = t;
  }
  b->attr.src_attr = s->src_attr;
  b->attr.tgt_attr = s->tgt_attr;
  if (s->asb) {
    // A second open without a close finds the old buffer. It is detached first, so a pull arriving
    // now gets no buffer and returns an error rather than samples of the previous session.
    swap_asb(s, nullptr);
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] asbuff is not null in open time!", name_of(s));
  }
  const cir_audio_attr_t& ta = s->tgt_attr.u.audio;
  // The buffer starts in the target's format, the same one stored in out_rate, out_channels and
  // out_sample_type further down. A device that pulls in that format therefore needs no format
  // change.
  cir_audio_sample_buff_t* asb = cir_audio_sample_buff_create_with_lock(b->zone, b->ova_pool, name_of(s), ta.channels,
                                                                        ta.sample_type, rate_of(s->tgt_attr), nullptr);
  if (!asb) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open stream [%s]", name_of(s));
    OSM_TRACF_END();
    return false;
  }
  swap_asb(s, asb);
  _rx_mix_stat_reset(s);
  snprintf(s->rtst_print, sizeof s->rtst_print, "%s", "--------------------------------");
  s->sub_ml.release();
  // The lines feed the mixer, which mixes its own (the mix) format.
  const cir_media_attr_t mix = mix_attr(s);
  s->sub_ml.adopt(cir_stream_audio_sub_ml_create(b, &mix, CIR_STREAM_AUDIO_SUB_ML_MAX, s->mixer));
  _rx_mix_rtst_init(s);
  if (!_rx_mix_open_modules(s)) {
    OSM_TRACF_END();
    return false;
  }
  cir_arm_store(s->out_rate, rate_of(s->tgt_attr));
  cir_arm_store(s->out_channels, s->tgt_attr.u.audio.channels);
  cir_arm_store(s->out_sample_type, s->tgt_attr.u.audio.sample_type);
  const cir_arm_param_t& p = s->param;
  if (!cir_stream_audio_rx_mix_region_open(s->region, &s->src_attr, p.init_tfsbd_ms, p.tfsbuff_mn_ms, p.fsbuff_mx_ms,
                                           p.rt_reqd_cover)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open stream [%s]", name_of(s));
    OSM_TRACF_END();
    return false;
  }
  // Drops tracks left by an earlier open, which may have other source attributes or limits, before
  // the new set is made.
  release_tracks(s);
  for (uint32_t i = 0; i < kInitialTracks; ++i) {
    char tname[16];
    snprintf(tname, sizeof tname, "Track.%04u", i);
    cir_stream_audio_rx_mix_track_t* t = cir_stream_audio_rx_mix_track_create(tname, b->taskq, b->mod_factory);
    if (!t) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create track[%u]", i);
      OSM_TRACF_END();
      return false;
    }
    // The track joins the list before it is opened, so on a failed open it is still released by
    // the next release_tracks.
    append_track(s, t);
    if (!open_track(s, t)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open audio track");
      OSM_TRACF_END();
      return false;
    }
  }
  // Ducking works on the side bus and therefore needs the mix format, not the target's. It starts
  // switched off at 0 dB, which leaves samples unchanged.
  if (!cir_audio_util_vol_init(&s->duck, mix.u.audio.channels, rate_of(mix), CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to init volume for ducking[%s]", name_of(s));
    OSM_TRACF_END();
    return false;
  }
  s->duck_on = 0;
  cir_audio_util_vol_set_volume(&s->duck, 0.f);
  cir_audio_util_vol_set_fadein_time_ms(&s->duck, s->duck_fadein_ms);
  cir_audio_util_vol_set_fadeout_time_ms(&s->duck, s->duck_fadeout_ms);
  // Unregisters first, so that opening twice doesn't leave the handler registered twice and each
  // event fired twice.
  subscribe_events(s, false);
  subscribe_events(s, true);
  // Comes last, so the base stream is opened only after every step above has succeeded.
  if (!cir_stream_super_open(b)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open stream [%s]", name_of(s));
    OSM_TRACF_END();
    return false;
  }
  OSM_TRACF_END();
  return true;
}

// Starts the output line, sub lines, region, tracks and finally the play timer. After a stop the
// track list is empty, so a restart without a new open begins with no tracks, and the packet
// intake creates them as SSRCs arrive.
bool cir_stream_audio_rx_mix_iface_start(cir_stream_t* b) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  finish_pending_stop(s);
  if (!s->line_built || !cir_module_list_start(b->line)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to start modules");
    // Some modules may have started before the failing one, so the whole line is stopped again.
    if (s->line_built) cir_module_list_stop(b->line);
    OSM_TRACF_END();
    return false;
  }
  // A faded stop muted the system volume; a new start plays again.
  if (s->fade_muted) {
    cir_module_ctrl(s->sys_vol, kModModify, kVolKeyMute, 0);
    s->fade_muted = false;
  }
  if (s->sub_ml) cir_stream_audio_sub_ml_start(s->sub_ml);
  cir_stream_audio_rx_mix_region_start(s->region);
  for_each_track(s, [](cir_stream_audio_rx_mix_track_t* t) { cir_stream_audio_rx_mix_track_start(t); });
  cir_audio_rx_play_timer_start(b, &s->play_timer, _rx_mix_on_play_timer, kCirArmTimerMs * OSM_NS_PER_MS);
  if (!s->play_timer) {
    OSM_LOG_ASSERT("play_timer is null");
    OSM_TRACF_END();
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Start player_timer scheduled period = %dms", kCirArmTimerMs);
  const bool ok = cir_stream_super_start(b);
  OSM_TRACF_END();
  return ok;
}

// Empties the sample buffer and deactivates the active tracks, keeping their targets for when the
// SSRCs return. The play timer isn't stopped: its callback goes on with the housekeeping in the
// paused state but mixes nothing.
bool cir_stream_audio_rx_mix_iface_pause(cir_stream_t* b) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  cir_stream_super_pause(b);
  cir_audio_rx_asb_reset(s->asb);
  const int64_t now = osm_time_get_mono_ns();
  for_each_track(s, [&](cir_stream_audio_rx_mix_track_t* t) {
    if (cir_stream_audio_rx_mix_track_is_active(t)) deactivate_and_remember(s, t, now, "stream pause");
  });
  _rx_mix_update_rtst(s);
  OSM_TRACF_END();
  return true;
}

// The real stop, called directly, after the fade-out, or early by finish_pending_stop. Tracks are
// deactivated before they are released, because the deactivation is what saves their targets; the
// saved table survives the stop, so a restart can use it.
void _stream_rx_mix_task_stop(cir_stream_audio_rx_mix_t* s) {
  cir_stream_t* b = &s->base;
  // Cleared first, so that a delayed task still on the queue finds nothing pending when it runs.
  s->fade_stop_pending = false;
  cir_stream_super_stop(b);
  stop_play_timer(s);
  if (s->region) cir_stream_audio_rx_mix_region_stop(s->region);
  const int64_t now = osm_time_get_mono_ns();
  for_each_track(s, [&](cir_stream_audio_rx_mix_track_t* t) {
    if (cir_stream_audio_rx_mix_track_is_active(t)) deactivate_and_remember(s, t, now, "stream stop");
  });
  _rx_mix_update_rtst(s);
  _rx_mix_rtst_flush(s);
  release_tracks(s);
  // Channels and volumes set by the user don't survive a stop and must be added again after it,
  // apart from the main channel restored below.
  _cir_arm_empty_channels(s);
  _cir_arm_empty_vols(&s->global_vols);
  // The main channel is the stream's own: it stays for a restart.
  _cir_stream_audio_rx_mix_add_channel(s, 0);
  if (s->sub_ml) cir_stream_audio_sub_ml_stop(s->sub_ml);
  if (s->line_built) cir_module_list_stop(b->line);
  _rx_mix_print_info(s);
  _rx_mix_stop_log(s);
}

// Stops at once, or fades the system volume out first when fadeout_ms is set. In the second case
// it returns true while the stream is still playing; the tear-down follows in task_faded_stop.
bool cir_stream_audio_rx_mix_iface_stop(cir_stream_t* b) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) return false;
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  // A second stop during the fade changes nothing. Posting another one would raise the generation
  // and start the waiting time anew.
  if (s->fade_stop_pending) {
    OSM_TRACF_END();
    return true;
  }
  if (s->fadeout_ms > 0) {
    cir_module_ctrl(s->sys_vol, kModModify, kVolKeyFadeOut, static_cast<int32_t>(s->fadeout_ms));
    cir_module_ctrl(s->sys_vol, kModModify, kVolKeyMute, 1);
    // Remembered so that the next start lifts the mute; without it a restarted stream would play
    // silence.
    s->fade_muted = true;
    s->fade_stop_pending = true;
    // The number travels as the task's data pointer and lets the task recognise whether it still
    // belongs to the stop that is pending.
    const uint64_t gen = ++s->fade_stop_gen;
    // The task holds the stream until it has run.
    if (!cir_taskqueue_after(b->taskq, task_faded_stop, s, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(gen)),
                             static_cast<int64_t>(s->fadeout_ms) * OSM_NS_PER_MS, b, nullptr, nullptr))
      _stream_rx_mix_task_stop(s);
    else
      OSM_LOG(OSM_LOG_INFO, kTag, "The stream(%p) will be stop after %u ms for fadeout", static_cast<void*>(b),
              s->fadeout_ms);
  } else {
    _stream_rx_mix_task_stop(s);
  }
  OSM_TRACF_END();
  return true;
}

// The counterpart of open: the buffer, tracks, event handlers and attributes go back to what
// create left, while modules, region and pool stay allocated for another open. A faded stop still
// waiting is carried out first.
bool cir_stream_audio_rx_mix_iface_close(cir_stream_t* b) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  OSM_TRACF_BEGIN();
  OSM_LOG(OSM_LOG_INFO, kTag, "%s [%s]", __func__, name_of(s));
  finish_pending_stop(s);
  cir_stream_super_close(b);
  cir_stream_audio_rx_mix_region_close(s->region);
  if (s->line_built) cir_module_list_close(b->line);
  // Forgets the formats of this session, so the next open with null attributes doesn't inherit
  // them.
  set_default_attrs(s);
  subscribe_events(s, false);
  _rx_mix_rtst_release(s);
  s->rtst.type = '*';
  s->rtst.run = 0;
  s->rtst.cnt_t = s->rtst.cnt_s = s->rtst.cnt_l = s->rtst.cnt_k = s->rtst.cnt_n = s->rtst.cnt_r = 0;
  release_tracks(s);
  // From here on a pull finds no buffer and returns an error. One that is already reading keeps
  // the buffer alive through its own reference.
  swap_asb(s, nullptr);
  OSM_TRACF_END();
  return true;
}

// ---- media and feedback ------------------------------------------------------------------

int32_t cir_stream_audio_rx_mix_iface_on_media(cir_stream_t* b, void*, cir_frame_t* frame) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  if (!frame) return CIR_ERROR;
  // A frame marked as RTP carries its SSRC in the RTP description, others in the general one. Only
  // frames of the stream's own source SSRC reach the region; the SSRC compared with the tracks is
  // read later, from the packet the region delivers.
  const uint32_t ssrc = (frame->desc.format & CIR_FRAME_FMT_RTP) ? frame->desc.rtp_desc.ssrc : frame->desc.ssrc;
  if (ssrc != s->src_attr.ssrc) return CIR_ERROR;
  return cir_stream_audio_rx_mix_region_run(s->region, frame);
}

int32_t cir_stream_audio_rx_mix_iface_on_scp(cir_stream_t* b, void*, cir_stat_t* scp) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  // Anything this stream doesn't handle returns CIR_PASS rather than an error: missing data, a
  // header that can't be parsed, another media source, or another feedback format.
  if (!scp || !scp->data) return CIR_PASS;
  const auto* pkt = static_cast<const uint8_t*>(scp->data);
  cir_rtcp_fb_hdr_t hdr{};
  if (!cir_rtcp_fb_parse_hdr(pkt, scp->size, &hdr)) return CIR_PASS;
  if (hdr.mediasource_ssrc != s->src_attr.ssrc || hdr.pt != CIR_RTCP_PT_RTPFB || hdr.fmt != CIR_RTPFB_FMT_PRETXR)
    return CIR_PASS;
  return cir_stream_audio_rx_mix_region_put_scp(s->region, &hdr, pkt, scp->size);
}

bool cir_stream_audio_rx_mix_iface_add_mprobe_target(cir_stream_t* b, const char* address, const char* key,
                                                     cir_iface_t* target) {
  char tag[1024];
  // The address must yield a non-empty internal tag, since the region knows its probe points by
  // tag and not by the full address.
  if (!address || cir_mediaprobe_get_internal_tag(address, tag, sizeof tag) == 0 || tag[0] == '\0') {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add media probe target");
    return false;
  }
  return cir_stream_audio_rx_mix_region_add_mprobe_target(cir_arm_of(b)->region, tag, key, target) > 0;
}

bool cir_stream_audio_rx_mix_iface_remove_mprobe_target(cir_stream_t* b, const char* address, cir_iface_t* target) {
  char tag[1024];
  if (!address || cir_mediaprobe_get_internal_tag(address, tag, sizeof tag) == 0 || tag[0] == '\0') {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to remove media probe target");
    return false;
  }
  return cir_stream_audio_rx_mix_region_remove_mprobe_target(cir_arm_of(b)->region, tag, target) > 0;
}

// ---- packet intake --------------------------------------------------------------------------

int32_t _rx_mix_on_region_media_complete(void* stream, int32_t, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(stream);
  if (!s || !frame) return CIR_ERROR;
  const uint8_t* pkt = cir_frame_get_payload(frame);
  const uint32_t len = cir_frame_get_payload_len(frame);
  // The payload delivered by the region is itself an RTP packet. Its header is parsed into the
  // frame's description here, and the SSRC and extension reads below depend on that.
  if (!cir_rtp_frame_make_desc_from_pkt(frame, pkt, len)) return CIR_ERROR;
  const uint32_t ssrc = frame->desc.rtp_desc.ssrc;
  cir_rtp_trans_method_t tm{};
  if (!cir_rtp_extension_get_trans_method(&frame->desc.rtp_desc.ext, &tm)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put a packet to track for ssrc:%x(%u). Failed to get trans_method", ssrc,
            ssrc);
    return CIR_ERROR;
  }
  if (tm.tm == 3) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put a packet to track for ssrc:%x(%u). channel_xcast(%u) is not for audio channel",
            ssrc, ssrc, tm.tm);
    return CIR_ERROR;
  }
  if (tm.tm > 3) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put a packet to track for ssrc:%x(%u). invalid transport method(%u)", ssrc,
            ssrc, tm.tm);
    return CIR_ERROR;
  }
  // A missing id means channel 0, the main channel that create and stop put in the list.
  const uint32_t dst_ch = tm.has_dst_channel_id ? tm.dst_channel_id : 0;
  const uint32_t src_ch = tm.has_src_channel_id ? tm.src_channel_id : 0;
  if (!_cir_arm_find_channel(s, dst_ch)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put a packet. Not added channel id:%u, ssrc:%x(%u)", dst_ch, ssrc, ssrc);
    return CIR_ERROR;
  }
  cir_stream_audio_rx_mix_track_t* idle = nullptr;
  // One walk does two jobs: it looks for the active track of this SSRC and notes the first idle
  // one in passing. Inactive tracks aren't compared, as the SSRC of their last use no longer
  // counts.
  for (osm_list_t* n = s->tracks.next; n != &s->tracks; n = n->next) {
    cir_stream_audio_rx_mix_track_t* t = cir_arm_track_of(n);
    if (!cir_stream_audio_rx_mix_track_is_active(t)) {
      if (!idle) idle = t;
      continue;
    }
    uint32_t tssrc = 0;
    if (cir_stream_audio_rx_mix_track_get_ssrc(t, &tssrc) && tssrc == ssrc)
      return cir_stream_audio_rx_mix_track_run_rx_line(t, frame);
  }
  // A returning SSRC resumes with the buffer target it had when it was last deactivated, so the
  // delay it had settled on isn't learned again from the initial value.
  uint32_t init = s->param.init_tfsbd_ms;
  uint32_t restored = 0;
  if (_rx_mix_find_restored_tfsb(s, ssrc, &restored)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The init_tfsb(%u->%u) for ssrc:%x(%u) will be replaced with the last tfsb.", init,
            restored, ssrc, ssrc);
    init = restored;
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "Not found the restored tfsb. The init_tfsb(%u) for ssrc:%x(%u) will be used.", init,
            ssrc, ssrc);
  }
  if (!idle) {
    if (s->track_count >= CIR_STREAM_AUDIO_RX_MIX_MAX_TRACKS) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create track for ssrc:%x(%u). The number(%u) of tracks is the maximum.",
              ssrc, ssrc, s->track_count);
      return CIR_ERROR;
    }
    char tname[16];
    snprintf(tname, sizeof tname, "Track.%04x", s->track_count);
    idle = cir_stream_audio_rx_mix_track_create(tname, s->base.taskq, s->base.mod_factory);
    if (!idle) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create track[%u]", s->track_count);
      return CIR_ERROR;
    }
    // Tracks made in open are started by the stream's start; one made here comes after that and
    // must be started on the spot. It joins the list only after both calls succeed, so on failure
    // it is just closed and released.
    if (!open_track(s, idle) || !cir_stream_audio_rx_mix_track_start(idle)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to open audio track");
      cir_stream_audio_rx_mix_track_close(idle);
      cir_stream_audio_rx_mix_track_release(idle);
      return CIR_ERROR;
    }
    append_track(s, idle);
    OSM_LOG(OSM_LOG_INFO, kTag, "Audio track[ssrc:%x(%u)] created, total track num:%u.", ssrc, ssrc, s->track_count);
  }
  if (!cir_stream_audio_rx_mix_track_activate(idle, ssrc, src_ch, dst_ch, init, s->st.mixed)) return CIR_ERROR;
  const int32_t r = cir_stream_audio_rx_mix_track_run_rx_line(idle, frame);
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run rx line of track for ssrc:%x(%u)", ssrc, ssrc);
    return CIR_ERROR;
  }
  // Both updates find the destination channel through the track's oldest frame, so they come after
  // the packet has gone in. The fade times of 0 make a muted channel or a set volume count from
  // the first sample instead of fading in over audible sound.
  _cir_stream_audio_rx_mix_update_track_mute(s, idle, 0, 0);
  _cir_stream_audio_rx_mix_update_track_volume(s, idle, 0, 0);
  return r;
}

// ---- restored targets and quiet tracks -----------------------------------------------------------

void _rx_mix_restore_tfsb(cir_stream_audio_rx_mix_t* s, uint32_t ssrc, uint32_t target_ms, int64_t now) {
  uint32_t idx = 0;
  bool found = false;
  for (uint32_t i = 0; i < CIR_STREAM_AUDIO_RX_MIX_RESTORED; ++i)
    if (s->restored[i].time_ns != 0 && s->restored[i].ssrc == ssrc) {
      idx = i;
      found = true;
      break;
    }
  // Without a match the slot with the smallest time is used. Empty slots have time 0 and so are
  // filled before any entry is replaced: with times 5, 0, 9 slot 1 is taken, with 5, 7, 9 the
  // oldest, slot 0.
  if (!found)
    for (uint32_t i = 1; i < CIR_STREAM_AUDIO_RX_MIX_RESTORED; ++i)
      if (s->restored[i].time_ns < s->restored[idx].time_ns) idx = i;
  // A time of 0 marks an empty entry: a stored time is never 0.
  s->restored[idx] = {ssrc, now != 0 ? now : 1, target_ms};
  OSM_LOG(OSM_LOG_INFO, kTag, "Update the restored tfsb(%u) for ssrc:%x(%u). idx:%u", target_ms, ssrc, ssrc, idx);
}

// A slot with time 0 is skipped even if its ssrc matches, since an unused slot would otherwise
// answer for SSRC 0. The entry isn't removed when it is used; the next deactivation overwrites it.
bool _rx_mix_find_restored_tfsb(cir_stream_audio_rx_mix_t* s, uint32_t ssrc, uint32_t* target_ms) {
  for (uint32_t i = 0; i < CIR_STREAM_AUDIO_RX_MIX_RESTORED; ++i)
    if (s->restored[i].time_ns != 0 && s->restored[i].ssrc == ssrc) {
      *target_ms = s->restored[i].target_ms;
      OSM_LOG(OSM_LOG_INFO, kTag, "The restored tfsb(%u ms) of ssrc:%x(%u) was found. idx(%u)", *target_ms, ssrc, ssrc,
              i);
      return true;
    }
  return false;
}

void _rx_mix_deactivate_quite_track_list(cir_stream_audio_rx_mix_t* s, int64_t now) {
  for_each_track(s, [&](cir_stream_audio_rx_mix_track_t* t) {
    if (!cir_stream_audio_rx_mix_track_is_active(t)) return;
    int64_t last = 0;
    // A track that can't report a last decode time is left alone, so one that was just activated
    // isn't dropped before it has played.
    if (!cir_stream_audio_rx_mix_track_get_last_decode_time(t, &last)) return;
    const int64_t quiet_ms = (now - last) / OSM_NS_PER_MS;
    // Age alone isn't enough: a track with media still buffered is waiting to be played and stays
    // active. With an empty buffer it goes at exactly 1000 ms, not at 999.
    if (quiet_ms < kQuietMs || cir_stream_audio_rx_mix_track_get_buff_length_ms(t) != 0) return;
    cir_stream_audio_rx_mix_track_print_info(t);
    char why[48];
    snprintf(why, sizeof why, "quite_time_ms(%lld)", static_cast<long long>(quiet_ms));
    deactivate_and_remember(s, t, now, why);
  });
}

// ---- channel state on tracks -------------------------------------------------------------------

void _cir_stream_audio_rx_mix_update_track_mute(cir_stream_audio_rx_mix_t* s, cir_stream_audio_rx_mix_track_t* t,
                                                uint32_t fadein_ms, uint32_t fadeout_ms) {
  uint32_t src = 0, dst = 0, ssrc = 0;
  uint8_t hp = 0, cur = 0;
  if (!cir_stream_audio_rx_mix_track_get_oldest_frm_ext_info(t, &src, &dst, &hp)) return;
  cir_stream_audio_rx_mix_track_get_ssrc(t, &ssrc);
  cir_stream_audio_rx_mix_track_is_mute(t, &cur);
  const ch_info_node_t* c = _cir_arm_find_channel(s, dst);
  // A channel that has been deleted counts as muted, so its remaining tracks fall silent instead
  // of playing on without a channel to control them.
  const uint8_t want = c ? c->mute : 1;
  if (want == cur) return;
  if (c)
    OSM_LOG(OSM_LOG_INFO, kTag, "Set track mute %s for ssrc:%x(%u). by dst_ch_id:%u", want ? "on" : "off", ssrc, ssrc,
            dst);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "Set track mute %s for ssrc:%x(%u) by deleted dst_ch_id:%u", want ? "on" : "off", ssrc,
            ssrc, dst);
  cir_stream_audio_rx_mix_track_set_mute(t, want, fadein_ms, fadeout_ms);
}

// The volume is looked up per SSRC within the destination channel, and no entry means 0 dB. For a
// deleted channel nothing is done, as the mute update already silences the track.
void _cir_stream_audio_rx_mix_update_track_volume(cir_stream_audio_rx_mix_t* s, cir_stream_audio_rx_mix_track_t* t,
                                                  uint32_t fadein_ms, uint32_t fadeout_ms) {
  uint32_t src = 0, dst = 0, ssrc = 0;
  uint8_t hp = 0;
  if (!cir_stream_audio_rx_mix_track_get_oldest_frm_ext_info(t, &src, &dst, &hp)) return;
  cir_stream_audio_rx_mix_track_get_ssrc(t, &ssrc);
  ch_info_node_t* c = _cir_arm_find_channel(s, dst);
  if (!c) return;
  const cir_arm_vol_node_t* v = _cir_arm_find_vol(&c->vols, ssrc);
  const float want = v ? v->vol_db : 0.f;
  float cur = 0.f;
  cir_stream_audio_rx_mix_track_get_vol_dB(t, &cur);
  // The volumes are floats, so they are compared with a tolerance. Without it a rounding
  // difference could restart the fade and write a log line in each mixing pass.
  if (std::fabs(want - cur) < 0.001f) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Set track volume of ssrc:%x(%u) dst_ch_id:%u, volume(%.1f), fadeinms(%u), fadeoutms(%u",
          ssrc, ssrc, dst, static_cast<double>(want), fadein_ms, fadeout_ms);
  cir_stream_audio_rx_mix_track_set_volume(t, want, fadein_ms, fadeout_ms);
}

// ---- the play timer ------------------------------------------------------------------------------

uint32_t _rx_mix_target_samples(cir_stream_audio_rx_mix_t* s, uint32_t rate) {
  auto max_of = [](osm_mvwnd_t* w) {
    int64_t most = 0;
    for (osm_list_t* n = osm_mvwnd_head(w)->next; n != osm_mvwnd_head(w); n = n->next) {
      const auto* el = static_cast<const osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
      most = std::max(most, el->u.val);
    }
    return most;
  };
  int64_t e = 0;
  // The lateness is in milliseconds and is turned into samples. It counts only once its window
  // spans a full second; until then too few values exist and the other two candidates decide.
  if (osm_mvwnd_get_duration(s->sch_err) >= 1000 * OSM_NS_PER_MS) e = max_of(s->sch_err) * rate / 1000;
  const int64_t p = max_of(s->pull_wnd);
  const int64_t floor_samples = static_cast<int64_t>(rate) * 40 / 1000;
  return static_cast<uint32_t>(std::min<int64_t>(std::max({e, p, floor_samples}), rate));
}

// One tick on the stream's queue: statistics, track housekeeping, then at most one mixing pass.
// Since a pass adds a single frame, a buffer far below its target fills over several ticks; a
// device that can't wait is served by the on-demand task.
void _rx_mix_on_play_timer(void* stream) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(stream);
  if (s->base.status != CIR_STREAM_STATUS_STARTED && s->base.status != CIR_STREAM_STATUS_PAUSED) return;
  const int64_t now = osm_time_get_mono_ns();
  ++s->st.ticks;
  _rx_mix_update_schedule_error(s, now);
  // Shrinking comes before the quiet test, so that test sees the buffer lengths left after it.
  for_each_track(s, [&](cir_stream_audio_rx_mix_track_t* t) {
    if (cir_stream_audio_rx_mix_track_is_active(t)) cir_stream_audio_rx_mix_track_shrink_by_staytime(t, now);
  });
  _rx_mix_deactivate_quite_track_list(s, now);
  if (s->asb && s->base.status == CIR_STREAM_STATUS_STARTED) {
    const uint32_t rate = cir_audio_sample_buff_get_sample_rate(s->asb);
    if (cir_audio_sample_buff_get_sample_count(s->asb) < _rx_mix_target_samples(s, rate))
      _rx_mix_play_audio_track_list_and_mixing(s, now);
    else
      ++s->st.enough;
  }
  if (s->st.ticks % kReportTicks == 0) _rx_mix_print_info(s);
}

// ---- one mixing pass -------------------------------------------------------------------------------

bool _rx_mix_play_audio_track_list_and_mixing(cir_stream_audio_rx_mix_t* s, int64_t now) {
  cir_stream_t* b = &s->base;
  const cir_media_attr_t mix = mix_attr(s);
  const uint32_t rate = rate_of(mix);
  const uint32_t ch = mix.u.audio.channels;
  // Samples per channel of the frame: 48000 Hz and 20 ms give 960. In mono that is 960 * 4 = 3840
  // bytes.
  const uint32_t n = rate * kCirArmFrameMs / 1000;
  const uint32_t bytes = n * ch * static_cast<uint32_t>(sizeof(float));
  cir_frame_t* frame = rate ? cir_frame_create(b->frame_zone, CIR_MEDIA_TYPE_AUDIO, bytes, "frame") : nullptr;
  if (!frame) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to mixing. Failed to create mixed_frame");
    return false;
  }
  // Channel state refreshed with short fades, then the five groups.
  std::vector<GroupEntry> groups[5];
  for (osm_list_t* node = s->tracks.next; node != &s->tracks; node = node->next) {
    cir_stream_audio_rx_mix_track_t* t = cir_arm_track_of(node);
    if (!cir_stream_audio_rx_mix_track_is_active(t)) continue;
    // Done before the muted flag is read below, so a channel muted since the last pass already
    // moves its tracks to the last group in this one.
    _cir_stream_audio_rx_mix_update_track_mute(s, t, kRefreshFadeMs, kRefreshFadeMs);
    _cir_stream_audio_rx_mix_update_track_volume(s, t, kRefreshFadeMs, kRefreshFadeMs);
    uint32_t src = 0, dst = 0;
    uint8_t hp = 0, muted = 0;
    cir_stream_audio_rx_mix_track_get_oldest_frm_ext_info(t, &src, &dst, &hp);
    cir_stream_audio_rx_mix_track_is_mute(t, &muted);
    const bool dst_focus = channel_focused(s, dst), src_focus = channel_focused(s, src);
    // The tests are in order of precedence, and the group index is the order of rendering. Mute
    // wins over everything. Groups 0 to 2 (hp, focused destination, focused source) go to the main
    // bus and are never ducked; group 3 goes to the side bus. An hp track starts ducking only if
    // one of its channels has focus.
    if (muted)
      groups[4].push_back({t, dst, src, 0});
    else if (hp)
      groups[0].push_back({t, dst, src, static_cast<uint8_t>(dst_focus || src_focus)});
    else if (dst_focus)
      groups[1].push_back({t, dst, src, 1});
    else if (src_focus)
      groups[2].push_back({t, dst, src, 1});
    else
      groups[3].push_back({t, dst, src, 0});
  }
  s->active_groups = 0;
  for (const auto& g : groups) s->active_groups += static_cast<uint32_t>(g.size());

  cir_frame_desc_t* d = &frame->desc;
  d->media_time = now;
  d->u.audio.format = {rate, n, ch, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
  d->format |= CIR_FRAME_FMT_AUDIO;
  auto* main_bus = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  memset(main_bus, 0, bytes);
  cir_frame_set_payload_len(frame, bytes);
  std::vector<float> side(static_cast<size_t>(n) * ch, 0.f);
  // Tracks render in the source format, not the mix format, so the scratch buffer is sized from
  // these values and add_into converts. Channels of 0 count as 1, and an unknown rate falls back
  // to the mix rate, which keeps the buffer from being empty.
  const uint32_t tch = std::max<uint32_t>(s->src_attr.u.audio.channels, 1);
  const uint32_t ttype = s->src_attr.u.audio.sample_type == CIR_AUDIO_SAMPLE_TYPE_SHORT ? CIR_AUDIO_SAMPLE_TYPE_SHORT
                                                                                        : CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  const uint32_t trate = rate_of(s->src_attr) ? rate_of(s->src_attr) : rate;
  const uint32_t tn = trate * kCirArmFrameMs / 1000;
  std::vector<uint8_t> scratch(static_cast<size_t>(tn) * tch * cir_audio_sample_type_get_size(ttype));
  const uint32_t min_target = cir_stream_audio_rx_mix_region_get_required_delay(s->region);
  std::vector<cir_audio_contributor_t> contributors;
  // Counts unmuted tracks in group order, so when there are more than
  // CIR_STREAM_AUDIO_RX_MIX_MAX_HEARD, those of the later groups are the ones left out. Muted
  // tracks don't use up a place.
  uint32_t counted = 0;
  bool trigger = false, suppress = false;
  for (int gi = 0; gi < 5; ++gi) {
    for (const GroupEntry& e : groups[gi]) {
      if (gi != 4) ++counted;
      const bool full = counted > CIR_STREAM_AUDIO_RX_MIX_MAX_HEARD;
      // A track over the limit is run as well, with the last argument telling it so, and only its
      // samples are kept out of the buses. Skipping the call would leave it out of the pass
      // altogether.
      const uint32_t got = cir_stream_audio_rx_mix_track_run_dx_line(
          e.track, now, min_target, scratch.data(), static_cast<uint32_t>(scratch.size()), full ? 1 : 0);
      if (!full && got > 0) {
        // Only the side bus passes through the ducking, so choosing the bus decides whether a
        // track can be lowered.
        float* bus = gi <= 2 ? main_bus : side.data();
        add_into(bus, n, ch, scratch.data(), std::min(got, tn), tch, ttype);
      }
      uint8_t talking = 0;
      // One talking track with a focus mark is enough to duck the side bus for the whole pass,
      // even if that track is over the limit and not heard.
      if (e.focus_mark && cir_stream_audio_rx_mix_track_is_talking(e.track, &talking) && talking) trigger = true;
      cir_audio_contributor_t c{};
      cir_stream_audio_rx_mix_track_get_ssrc(e.track, &c.ssrc);
      // Without a known level the contributor is reported at -127, the quiet end, so it isn't
      // taken for a loud one.
      if (!cir_stream_audio_rx_mix_track_get_last_aud_lv(e.track, &c.audio_level)) c.audio_level = -127.f;
      c.dst_ch_id = e.dst_ch;
      c.src_ch_id = e.src_ch;
      // The list has a fixed limit and is filled in group order, so the entries dropped from a
      // long list are those of the later groups, muted ones last of all.
      if (contributors.size() < CIR_AUDIO_CONTRIBUTORS_MAX) contributors.push_back(c);
      // A single track whose last type is 'W' holds back the wrap-up of all tracks for this pass,
      // so their state is carried into the next one.
      if (cir_stream_audio_rx_mix_track_get_last_rtst_type(e.track) == 'W') suppress = true;
    }
  }
  // The target volume is set only when the state changes. Between changes the running fade is left
  // to finish, and the log gets one line per switch.
  if (trigger && !s->duck_on) {
    cir_audio_util_vol_set_volume(&s->duck, static_cast<float>(s->duck_vol_db));
    OSM_LOG(OSM_LOG_INFO, kTag, "Ducking started. ducking on vol_dB:%.1f, fadeinms:%u, fadeoutms:%u", s->duck_vol_db,
            s->duck_fadein_ms, s->duck_fadeout_ms);
  } else if (!trigger && s->duck_on) {
    cir_audio_util_vol_set_volume(&s->duck, 0.f);
    OSM_LOG(OSM_LOG_INFO, kTag, "Ducking stopped. ducking off vol_dB:%.1f, fadeinms:%u, fadeoutms:%u", 0.0,
            s->duck_fadein_ms, s->duck_fadeout_ms);
  }
  s->duck_on = trigger ? 1 : 0;
  // Runs in every pass, also with ducking off, because the return to 0 dB is a fade that spans
  // many frames: 500 ms are 25 frames of 20 ms.
  cir_audio_util_vol_process(&s->duck, side.data(), n);
  cir_arm_mix_buses(main_bus, side.data(), side.size());
  cir_audio_contributors_t* list = contributors.empty()
                                       ? nullptr
                                       : cir_audio_contributors_create(s->contrib_pool,
                                                                       static_cast<uint32_t>(contributors.size()),
                                                                       contributors.data());
  // The list travels with the frame through the line, so that the completion handler can store it
  // beside the samples and a pull can report who was heard.
  if (list) cir_audio_frame_set_contributors(frame, list);
  cir_media_line_run(b->line, frame);
  // Counts passes. The packet intake hands the current value to a track when it activates it.
  ++s->st.mixed;
  if (!suppress) {
    for_each_track(s, [](cir_stream_audio_rx_mix_track_t* t) {
      if (cir_stream_audio_rx_mix_track_is_active(t)) cir_stream_audio_rx_mix_track_wrapup_rtst(t);
    });
    _rx_mix_update_rtst(s);
  }
  // Drops this function's own reference, after the line has finished with the frame.
  if (list) osm_obj_release(list, kUser, "--", __LINE__);
  cir_frame_release(frame, nullptr, "frame");
  return true;
}

// ---- on-demand mixing ------------------------------------------------------------------------------

void _stream_rx_mix_task_get_frame(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ctx->obj);
  // The arguments must be read in the order in which the pull put them in: first the time, then
  // the sample count.
  const auto time = osm_ova_next_as<int64_t>(ctx->args);
  const auto requested = osm_ova_next_as<uint32_t>(ctx->args);
  if (!s->asb || s->base.status != CIR_STREAM_STATUS_STARTED) return;
  // Each pass adds 20 ms; a pass whose output never reaches the buffer must
  // not keep the device waiting: at most the pull's length in frames plus two.
  const uint32_t rate = cir_audio_sample_buff_get_sample_rate(s->asb);
  // A pull of 960 samples at 48000 Hz is 20 ms, one frame, so at most 1 + 2 = 3 passes run. A rate
  // of 0 gives no passes instead of a division by zero.
  const int64_t bound = rate ? static_cast<int64_t>(requested) * 1000 / rate / kCirArmFrameMs + 2 : 0;
  for (int64_t i = 0; i < bound && cir_audio_sample_buff_get_sample_count(s->asb) < requested; ++i) {
    // Stored atomically because the pull compares this counter from the device's thread to learn
    // whether mixing on demand took place.
    cir_arm_store(s->st.ondemand, s->st.ondemand + 1);
    OSM_LOG(OSM_LOG_INFO, kTag, "[OnDemand Play Frame(%lld)] asbuff has %d samples < requested %d samples. ",
            static_cast<long long>(s->st.ondemand), static_cast<int>(cir_audio_sample_buff_get_sample_count(s->asb)),
            static_cast<int>(requested));
    if (!_rx_mix_play_audio_track_list_and_mixing(s, time)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to play and mixing of track list");
      break;
    }
  }
}

// ---- the device pull ----------------------------------------------------------------------------------

int32_t cir_stream_audio_rx_mix_iface_get_frame(cir_stream_t* b, uint32_t, cir_frame_t* frame, uint32_t) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  OSM_OBJ_HOLD(hold, b, kUser);
  if (!hold) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already released stream");
    return CIR_ERROR;
  }
  if (!frame || status_of(b) != CIR_STREAM_STATUS_STARTED) return CIR_ERROR;
  cir_audio_sample_buff_t* asb = take_asb(s);
  if (!asb) return CIR_ERROR;
  const cir_audio_format_t fmt = frame->desc.u.audio.format;
  const uint32_t bps = cir_audio_sample_type_get_size(fmt.sample_type);
  // Computed in 64 bits, so an absurd format can't wrap to a small size and pass the check below.
  // That check also makes the later cast to 32 bits lossless.
  const uint64_t need = static_cast<uint64_t>(bps) * fmt.channels * fmt.samples_per_ch;
  // A frame that cannot hold what it asks for gets nothing.
  if (bps == 0 || fmt.channels == 0 || fmt.sample_rate == 0 || need > cir_frame_get_payload_bufsize(frame)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid pull: %uHz %uch type %u x %u samples into %u bytes", fmt.sample_rate,
            fmt.channels, fmt.sample_type, fmt.samples_per_ch, cir_frame_get_payload_bufsize(frame));
    cir_audio_sample_buff_release(asb);
    return CIR_ERROR;
  }
  // Taken before the format change and the mixing, so the time reported at the end covers the
  // whole wait of the device.
  const int64_t entry = osm_time_get_mono_ns();
  if (cir_arm_load(s->out_rate) != fmt.sample_rate || cir_arm_load(s->out_channels) != fmt.channels ||
      cir_arm_load(s->out_sample_type) != fmt.sample_type)
    cir_taskqueue_run(b->taskq, task_change_format, s, nullptr, const_cast<cir_audio_format_t*>(&fmt), nullptr, s,
                      nullptr, nullptr);
  const uint32_t wanted = fmt.samples_per_ch;
  if (osm_ova_t* pack = osm_ova_create(b->ova_pool, 1, "update_smplcnt")) {
    osm_ova_put<int64_t>(pack, entry);
    osm_ova_put<uint32_t>(pack, wanted);
    osm_ova_put<uint32_t>(pack, fmt.sample_rate);
    osm_ova_put<uint32_t>(pack, cir_audio_sample_buff_get_sample_count(asb));
    cir_taskqueue_async(b->taskq, _rx_mix_task_update_smplcnt, s, pack, nullptr, s, nullptr, nullptr);
    osm_ova_release(pack);
  }
  // If the counter differs after the read, mixing on demand ran during this pull, and the time it
  // took is sent to the statistics.
  const int64_t ondemand_before = cir_arm_load(s->st.ondemand);
  if (cir_audio_sample_buff_get_sample_count(asb) < wanted) {
    if (osm_ova_t* pack = osm_ova_create(b->ova_pool, 1, "get_frame")) {
      osm_ova_put<int64_t>(pack, entry);
      osm_ova_put<uint32_t>(pack, wanted);
      cir_taskqueue_run(b->taskq, _stream_rx_mix_task_get_frame, s, pack, frame, nullptr, s, nullptr, nullptr);
      osm_ova_release(pack);
    }
  }
  uint8_t* dst = cir_frame_get_payload(frame);
  const auto dst_size = static_cast<uint32_t>(need);
  uint32_t got;
  {
    // The list read stays alive until the frame holds its own reference.
    osm_spin_guard g(&s->contrib_lock);
    cir_audio_contributors_t* contributors = nullptr;
    got = cir_audio_sample_buff_read_with_contributors(asb, wanted, dst_size, dst, &contributors);
    // When the full amount can't be read, a second read takes what is there, limited to the
    // request because more may have been written since the first attempt.
    if (got < wanted) {
      const uint32_t have = std::min(cir_audio_sample_buff_get_sample_count(asb), wanted);
      got = have ? cir_audio_sample_buff_read_with_contributors(asb, have, dst_size, dst, &contributors) : 0;
    }
    if (contributors) cir_audio_frame_set_contributors(frame, contributors);
  }
  if (got < wanted) {
    // Silence behind what was read: the tail never plays old samples.
    const uint32_t read_bytes = got * bps * fmt.channels;
    memset(dst + read_bytes, 0, dst_size - read_bytes);
    OSM_LOG(OSM_LOG_MIN, kTag, "Un-expected case. read_sample=%u samples_to_read=%u", got, wanted);
  }
  cir_audio_frame_set_audio_processed_level(frame, cir_audio_sample_buff_get_last_audio_level(asb));
  cir_frame_set_payload_len(frame, dst_size);
  cir_audio_sample_buff_release(asb);
  if (cir_arm_load(s->st.ondemand) != ondemand_before) {
    if (osm_ova_t* pack = osm_ova_create(b->ova_pool, 1, "update_dec_time")) {
      osm_ova_put<int64_t>(pack, (osm_time_get_mono_ns() - entry) / OSM_NS_PER_MS);
      cir_taskqueue_async(b->taskq, _rx_mix_task_update_dec_time, s, pack, nullptr, s, nullptr, nullptr);
      osm_ova_release(pack);
    }
  }
  return CIR_OK;
}

// ---- output completion and events ------------------------------------------------------------------------

int32_t cir_stream_audio_rx_mix_media_completed_handler(void* stream, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(stream);
  if (!s || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  const int32_t entered = cir_audio_rx_completed_enter(&s->base, s->asb, frame, kTag, name_of(s));
  if (entered != CIR_OK) return entered;
  const cir_audio_format_t& f = frame->desc.u.audio.format;
  const void* samples = cir_frame_get_payload(frame);
  const uint32_t asb_ch = cir_audio_sample_buff_get_channel_count(s->asb);
  const uint32_t bps = cir_audio_sample_type_get_size(f.sample_type);
  // The write takes its size from the sample count, so the payload must really hold that many
  // samples. A differing sample type can't be written and the frame is dropped; a differing
  // channel count is handled below.
  if (f.channels == 0 || bps == 0 || cir_frame_get_payload_len(frame) < f.samples_per_ch * f.channels * bps ||
      f.sample_type != cir_audio_sample_buff_get_sample_type(s->asb)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] output frame does not match the sample buffer", name_of(s));
    return CIR_ERROR_INVALID_VALUE;
  }
  std::vector<uint8_t> spread;
  // The counts differ when the device asked for more channels than a resampler frame can hold;
  // task_change_format then keeps the mix's channels and the buffer keeps the device's.
  if (asb_ch != f.channels) spread = spread_channels(static_cast<const uint8_t*>(samples), f.samples_per_ch, f.channels,
                                                     asb_ch, bps);
  cir_audio_contributors_t* contributors = nullptr;
  cir_audio_frame_get_contributors(frame, &contributors);
  {
    // The same lock is held by the pull from its read until its frame has taken over the
    // contributors, so this write can't replace the list in between.
    osm_spin_guard g(&s->contrib_lock);
    cir_audio_sample_buff_write_with_contributors(s->asb, f.samples_per_ch, spread.empty() ? samples : spread.data(),
                                                  contributors);
  }
  cir_audio_rx_completed_level(s->asb, frame);
  return CIR_OK;
}

// Translates internal events of the modules and tracks into the stream's public ones; the
// play-finished event passes its 32-bit value on. open registers it and close removes it.
void _rx_mix_event_handler(osm_evtq_event_t* ev) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ev->user_data);
  const cir_event_t* e = cir_event_from_evtq(ev);
  if (!s || !e) return;
  cir_stream_t* b = &s->base;
  switch (e->id) {
    case CIR_EVENT_RECEIVED_FIRST_PACKET:
      cir_stream_fire_event_with_void_param(b, CIR_EVENT_STREAM_RECEIVED_FIRST_PACKET, nullptr);
      break;
    case CIR_EVENT_AUDIO_PLAY_FINSHED:
      cir_stream_fire_event_with_uint32_param(b, CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED, e->param.u32);
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Unexpected event:(%s/%d)", cir_event_id_name(e->id), static_cast<int>(e->id));
      break;
  }
}

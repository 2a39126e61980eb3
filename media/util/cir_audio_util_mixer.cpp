/*
 * Mixes buffered sub-tracks into main-track frames. A frame is routed by its SSRC: sub-track
 * frames go into that track's buffer, while a main frame gets the main volume, then one block from
 * each active sub-track, and is clamped at the end. Setters change flags on a track, and one
 * shared step turns the flags of all tracks into volume settings, because a solo on one track
 * mutes the others. Tracks leave by request or, after a disconnect condition was set, during the
 * mixing of a main frame. Create must come before init, and init before tracks are plugged in,
 * since it builds the buffers and volumes from the audio format.
 */
#include "media/util/cir_audio_util_mixer.h"

#include <algorithm>
#include <cstring>

#include "media/util/cir_audio_util_mixer_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

namespace {

const char kTag[] = "mixer_impl";

constexpr uint32_t kFadeInMs = 1000;
constexpr uint32_t kFadeOutMs = 500;
// A track with a fade-out condition leaves once its gain is at or below this.
constexpr float kFadedOutGain = 0.001f;

// The rate follows from the bandwidth type. Volumes and track buffers both take it from here, so
// fade lengths and buffered audio use the same rate.
uint32_t mixer_rate(const cir_audio_util_mixer_t* m) { return cir_audio_bw_type_get_sample_rate(m->attr.bw_type); }

void vol_init(cir_audio_util_mixer_t* m, cir_audio_util_mixer_track_t* t) {
  cir_audio_util_vol_init(&t->vol, m->attr.channels, mixer_rate(m), m->attr.sample_type, 1);
}

// Plugs a track in. A muted track starts silent at once: its fade-out time
// is 0 while the mute is set.
void track_init(cir_audio_util_mixer_track_t* t, uint32_t ssrc, uint8_t mute, uint8_t solo) {
  // Expects a volume fresh from vol_init, with current and target gain at 1. An unmuted track
  // therefore starts at full level without a fade-in.
  t->in_use = 1;
  t->disconn_cond = CIR_AUDIO_UTIL_MIXER_DISCONN_NONE;
  t->solo = solo;
  t->mute = mute;
  t->fade = 1;
  cir_audio_util_vol_set_fadein_time_ms(&t->vol, kFadeInMs);
  cir_audio_util_vol_set_mute(&t->vol, mute);
  // The mute above has only set the target gain to 0. Setting a fade-out time of 0 pulls the
  // current gain down to that target at once; the next line then restores the normal time for
  // later fades. Without this step a track plugged in muted would be heard for up to 500 ms.
  if (mute == 1) cir_audio_util_vol_set_fadeout_time_ms(&t->vol, 0);
  cir_audio_util_vol_set_fadeout_time_ms(&t->vol, kFadeOutMs);
  t->ssrc = ssrc;
}

// Frees a sub-track: its buffered samples are dropped and its volume starts afresh.
void track_reset(cir_audio_util_mixer_t* m, cir_audio_util_mixer_track_t* t) {
  if (t->asb) cir_audio_sample_buff_reset(t->asb, m->attr.channels, m->attr.sample_type, mixer_rate(m));
  vol_init(m, t);
  t->disconn_cond = CIR_AUDIO_UTIL_MIXER_DISCONN_NONE;
  t->solo = 0;
  t->mute = 0;
  t->ssrc = 0;
  t->in_use = 0;
  t->fade = 1;
}

// Brings every track's volume in line with the mute, solo and fade flags.
void apply_state(cir_audio_util_mixer_t* m) {
  // A single solo anywhere, the main track included, is enough to silence every track without one.
  bool soloing = false;
  for (auto& t : m->tracks) soloing = soloing || t.solo == 1;
  for (auto& t : m->tracks) {
    // Works on a copy, so the track's own mute flag survives a solo and applies again when the
    // solo ends. A track that has both solo and mute set stays muted.
    uint8_t mute = t.mute;
    if (soloing && t.solo != 1) mute = 1;
    if (mute != cir_audio_util_vol_get_mute(&t.vol)) cir_audio_util_vol_set_mute(&t.vol, mute);
    // The times are set after the mute on purpose: a time of 0 makes the volume jump to the target
    // just chosen. With fade 0 a mute or unmute thus takes effect at once, and a ramp already
    // under way is cut short.
    cir_audio_util_vol_set_fadein_time_ms(&t.vol, t.fade == 1 ? kFadeInMs : 0);
    cir_audio_util_vol_set_fadeout_time_ms(&t.vol, t.fade == 1 ? kFadeOutMs : 0);
  }
  _cir_audio_util_mixer_print_state(m);
}

void unplug(cir_audio_util_mixer_t* m, cir_audio_util_mixer_track_t* t) {
  // The reset clears the SSRC, so it is saved for the log line.
  const uint32_t ssrc = t->ssrc;
  track_reset(m, t);
  // The track that left may have held the last solo, in which case the others must become audible
  // again.
  apply_state(m);
  OSM_LOG(OSM_LOG_INFO, kTag, "sub track is plugged out, ssrc(%d)", static_cast<int>(ssrc));
}

cir_audio_util_mixer_track_t* sub_track(cir_audio_util_mixer_t* m, uint32_t ssrc) {
  cir_audio_util_mixer_track_t* t = _cir_audio_util_mixer_get_track(m, ssrc);
  // The lookup tries the main track first, so its SSRC ends here too: the main track can neither
  // be unplugged nor get a disconnect condition.
  if (!t || t == m->main) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to plugout sub-track, ssrc(%d) is not registered", static_cast<int>(ssrc));
    return nullptr;
  }
  return t;
}

// Appends a sub-track frame to the track's buffer.
int32_t buffer_sub_frame(cir_audio_util_mixer_track_t* t, cir_frame_t* frame) {
  // A track without a buffer drops the frame, with the same result as if it had been stored.
  if (!t->asb) return CIR_OK_NO_OUTPUT;
  const uint32_t n = frame->desc.u.audio.format.samples_per_ch;
  // The size comes from the buffer's format, not from the frame's channel field. For 480 samples
  // in 2 channels of FLOAT it is 480 x 2 x 4 = 3840 bytes.
  const uint64_t bytes = static_cast<uint64_t>(n) * cir_audio_sample_buff_get_channel_count(t->asb) *
                         cir_audio_sample_type_get_size(cir_audio_sample_buff_get_sample_type(t->asb));
  const uint8_t* payload = cir_frame_get_payload(frame);
  if ((bytes && !payload) || cir_frame_get_payload_bufsize(frame) < bytes) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to process mixing, ssrc(%u) frame holds less than %llu bytes",
            frame->desc.ssrc, static_cast<unsigned long long>(bytes));
    return CIR_ERROR;
  }
  cir_audio_sample_buff_write(t->asb, n, payload);
  return CIR_OK_NO_OUTPUT;
}

int32_t mix(cir_audio_util_mixer_t* m, cir_frame_t* frame) {
  const uint32_t n = frame->desc.u.audio.format.samples_per_ch;
  const uint32_t ch = frame->desc.u.audio.format.channels;
  // The volumes work in the mixer's channel count, the sums in the frame's:
  // the wider of the two must fit the block and the frame.
  const uint64_t total = static_cast<uint64_t>(n) * std::max(ch, m->attr.channels);
  if (total > CIR_AUDIO_UTIL_MIXER_BLOCK_SAMPLES) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to process mixing, frame of %llu samples exceeds the mixing block(%u)",
            static_cast<unsigned long long>(total), static_cast<uint32_t>(CIR_AUDIO_UTIL_MIXER_BLOCK_SAMPLES));
    return CIR_ERROR;
  }
  auto* out = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  if ((total && !out) || cir_frame_get_payload_bufsize(frame) < total * sizeof(float)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to process mixing, ssrc(%u) frame holds less than %llu bytes",
            frame->desc.ssrc, static_cast<unsigned long long>(total * sizeof(float)));
    return CIR_ERROR;
  }
  // An empty frame succeeds without moving any gain, reading any buffer or testing any disconnect
  // condition.
  if (total == 0) return CIR_OK;
  const size_t mixed = static_cast<size_t>(n) * ch;
  // Applied before anything is added, so muting or fading the main track leaves the sub-tracks as
  // they are.
  cir_audio_util_vol_process(&m->main->vol, out, n);
  float block[CIR_AUDIO_UTIL_MIXER_BLOCK_SAMPLES];
  for (uint32_t i = 0; i < CIR_AUDIO_UTIL_MIXER_SUB_TRACKS; ++i) {
    cir_audio_util_mixer_track_t* t = &m->subs[i];
    if (!t->asb || t->in_use != 1) continue;
    // Cleared for each track, because a short buffer writes nothing and the previous track's
    // samples would otherwise be added a second time.
    memset(block, 0, total * sizeof(float));
    // A buffer holding fewer than n samples delivers nothing and keeps them.
    const uint32_t got = cir_audio_sample_buff_read(t->asb, n, sizeof(block), block);
    // Runs on a silent block as well, so a fade keeps advancing by n sample instants even while
    // the track has no data.
    cir_audio_util_vol_process(&t->vol, block, n);
    for (size_t k = 0; k < mixed; ++k) out[k] += block[k];
    // Looks at the gain reached at the end of this block. The condition starts no fade itself; the
    // gain has to fall through a mute, another track's solo or a lower volume.
    const bool faded = t->disconn_cond == CIR_AUDIO_UTIL_MIXER_DISCONN_ON_FADEOUT &&
                       cir_audio_util_vol_get_cur_gain(&t->vol) <= kFadedOutGain;
    // Fewer than n samples count as empty. With 300 left and n at 480 nothing is read, and the
    // unplug below discards those 300.
    const bool empty = got < n && (t->disconn_cond == CIR_AUDIO_UTIL_MIXER_DISCONN_ON_EMPTY ||
                                   t->disconn_cond == CIR_AUDIO_UTIL_MIXER_DISCONN_ON_FADEOUT);
    if (faded || empty) {
      // Kept for the callback, as unplugging sets the track's SSRC to 0. When the callback runs,
      // the slot is already free, but later sub-tracks are not yet added and the frame is not yet
      // clamped.
      const uint32_t ssrc = t->ssrc;
      unplug(m, t);
      if (m->on_disconnect) m->on_disconnect(m->user_data, ssrc);
    }
  }
  // Clamping once, after all additions, lets tracks cancel each other: 0.8 + 0.7 - 0.6 gives 0.9,
  // whereas a clamp after each step would give 0.4.
  for (size_t k = 0; k < mixed; ++k) out[k] = std::min(std::max(out[k], -1.f), 1.f);
  return CIR_OK;
}

}  // namespace

cir_audio_util_mixer_track_t* _cir_audio_util_mixer_get_track(cir_audio_util_mixer_t* mixer, uint32_t ssrc) {
  for (auto& t : mixer->tracks)
    if (t.ssrc == ssrc && t.in_use == 1) return &t;
  return nullptr;
}

void _cir_audio_util_mixer_print_state(cir_audio_util_mixer_t* mixer) {
  // Every state change ends up here, so the table is not even built when its level is switched
  // off.
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_ostr_t* s = osm_ostr_create(nullptr);
  if (!s) return;
  const char dashes[] = "\t--------------------------------\n";
  osm_ostr_add(s, -1, "\n\tMixer State\n");
  osm_ostr_add(s, -1, dashes);
  osm_ostr_add(s, -1, "\tCH|Solo|Mute|Vol_dB|Fade|SSRC\n");
  osm_ostr_add(s, -1, dashes);
  cir_audio_util_mixer_track_t* m = mixer->main;
  osm_ostr_add_format(s, -1, "\t%2s|%4d|%4d|%6.1f|%4d|%u\n", "M", m->solo, m->mute,
                      static_cast<double>(cir_audio_util_vol_get_volume(&m->vol)), m->fade, m->ssrc);
  for (uint32_t i = 0; i < CIR_AUDIO_UTIL_MIXER_SUB_TRACKS; ++i) {
    cir_audio_util_mixer_track_t* t = &mixer->subs[i];
    if (t->in_use != 1) continue;
    osm_ostr_add_format(s, -1, "\t%2d|%4d|%4d|%6.1f|%4d|%u\n", static_cast<int>(i), t->solo, t->mute,
                        static_cast<double>(cir_audio_util_vol_get_volume(&t->vol)), t->fade, t->ssrc);
  }
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, osm_ostr_get_str(s), "%s", "");
  osm_ostr_release(s);
}

cir_audio_util_mixer_t* cir_audio_util_mixer_create(osm_mempool_t* pool, cir_audio_util_mixer_disconn_cb on_disconnect,
                                                    void* user_data) {
  // In zeroed memory no track is in use, so lookups find nothing until init has run.
  auto* m = static_cast<cir_audio_util_mixer_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_audio_util_mixer_t)));
  if (!m) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create mixer, alloc fail");
    return nullptr;
  }
  // The pool is stored only if it could be retained; otherwise the field stays null, and null is
  // what the track buffers are given.
  if (pool && osm_mempool_retain(pool)) m->ova_pool = pool;
  m->on_disconnect = on_disconnect;
  m->user_data = user_data;
  // Both pointers lead into this same record, so it must not be copied or moved byte by byte.
  m->main = &m->tracks[0];
  m->subs = &m->tracks[1];
  return m;
}

bool cir_audio_util_mixer_init(cir_audio_util_mixer_t* mixer, const cir_audio_attr_t* attr, uint32_t main_ssrc) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to init mixer, inst is null");
    return false;
  }
  if (!attr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to init mixer, attr is null");
    return false;
  }
  // Must come first: the volume and buffer setup below reads channels, type and rate from this
  // copy.
  mixer->attr = *attr;
  vol_init(mixer, mixer->main);
  track_init(mixer->main, main_ssrc, 0, 0);
  for (uint32_t i = 0; i < CIR_AUDIO_UTIL_MIXER_SUB_TRACKS; ++i) {
    cir_audio_util_mixer_track_t* t = &mixer->subs[i];
    vol_init(mixer, t);
    // Buffers are bound to a format, so a repeated init replaces them. Audio still waiting is
    // lost, and no disconnect callback is made for tracks that were plugged in.
    cir_audio_sample_buff_release(t->asb);
    t->asb = cir_audio_sample_buff_create(nullptr, mixer->ova_pool, "mixer_impl", attr->channels, attr->sample_type,
                                          mixer_rate(mixer), nullptr);
    t->in_use = 0;
    t->disconn_cond = CIR_AUDIO_UTIL_MIXER_DISCONN_NONE;
    t->solo = 0;
    t->mute = 0;
    t->fade = 1;
    t->ssrc = 0;
  }
  return true;
}

bool cir_audio_util_mixer_plugin_sub_track(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t mute, uint8_t solo) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to plugin sub-track, inst is null");
    return false;
  }
  // Free tracks carry SSRC 0, and a main track with SSRC 0 accepts frames of other SSRCs, so the
  // value cannot name a sub-track.
  if (ssrc == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to plugin sub-track, sub-track cannot use ssrc as 0");
    return false;
  }
  if (_cir_audio_util_mixer_get_track(mixer, ssrc)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to plugin sub-track, ssrc(%d) already registered", static_cast<int>(ssrc));
    return false;
  }
  cir_audio_util_mixer_track_t* free_track = nullptr;
  // Takes the lowest free slot. With 16 sub-tracks plugged in, the next one is refused.
  for (uint32_t i = 0; i < CIR_AUDIO_UTIL_MIXER_SUB_TRACKS && !free_track; ++i)
    if (mixer->subs[i].in_use != 1) free_track = &mixer->subs[i];
  if (!free_track) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to plugin sub_track ssrc(%d) There is no empty track", static_cast<int>(ssrc));
    return false;
  }
  track_init(free_track, ssrc, mute, solo);
  OSM_LOG(OSM_LOG_INFO, kTag, "sub track is plugged in, ssrc(%d)", static_cast<int>(ssrc));
  // Has to follow track_init, so that a solo on the new track mutes the others.
  apply_state(mixer);
  return true;
}

bool cir_audio_util_mixer_plugout_sub_track(cir_audio_util_mixer_t* mixer, uint32_t ssrc) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to plugout sub-track, inst is null");
    return false;
  }
  cir_audio_util_mixer_track_t* t = sub_track(mixer, ssrc);
  if (!t) return false;
  // Leaves at once, without a fade and without the disconnect callback; buffered audio is dropped.
  unplug(mixer, t);
  return true;
}

int32_t cir_audio_util_mixer_process(cir_audio_util_mixer_t* mixer, cir_frame_t* frame) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to process mixing, inst is null");
    return CIR_ERROR;
  }
  if (!frame) {
    OSM_LOG_ASSERT("frame is null");
    return CIR_ERROR;
  }
  const uint32_t ssrc = frame->desc.ssrc;
  cir_audio_util_mixer_track_t* t = _cir_audio_util_mixer_get_track(mixer, ssrc);
  // Once a disconnect condition is set, the track's frames are no longer buffered and go on to the
  // main-track test below.
  if (t && t != mixer->main && t->disconn_cond == CIR_AUDIO_UTIL_MIXER_DISCONN_NONE) return buffer_sub_frame(t, frame);
  // A main track with SSRC 0 takes every frame that was not buffered above. Any other main SSRC
  // must match exactly.
  if (mixer->main->ssrc != 0 && mixer->main->ssrc != ssrc) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to process mixing, ssrc(%d) isn't registered", static_cast<int>(ssrc));
    return CIR_ERROR;
  }
  return mix(mixer, frame);
}

bool cir_audio_util_mixer_set_volume(cir_audio_util_mixer_t* mixer, uint32_t ssrc, float db) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set volume, inst is null");
    return false;
  }
  cir_audio_util_mixer_track_t* t = _cir_audio_util_mixer_get_track(mixer, ssrc);
  if (!t) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set volume, get track fail, ssrc:%u", ssrc);
    return false;
  }
  // Mute and solo do not depend on the volume, so the other tracks need no update. On a muted
  // track the value is stored and used at the unmute.
  return cir_audio_util_vol_set_volume(&t->vol, db);
}

bool cir_audio_util_mixer_set_mute(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t mute) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set mute info, inst is null");
    return false;
  }
  cir_audio_util_mixer_track_t* t = _cir_audio_util_mixer_get_track(mixer, ssrc);
  if (!t) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set mute info, get track fail, ssrc:%u", ssrc);
    return false;
  }
  // Unchanged values skip the update and its log table. Only the value 1 mutes; any other value
  // acts as unmuted.
  if (t->mute != mute) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The mute info of track(%u) has been changed(%d -> %d)", ssrc, t->mute, mute);
    t->mute = mute;
    apply_state(mixer);
  }
  return true;
}

bool cir_audio_util_mixer_set_solo(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t solo) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set solo info, inst is null");
    return false;
  }
  cir_audio_util_mixer_track_t* t = _cir_audio_util_mixer_get_track(mixer, ssrc);
  if (!t) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set solo , get track fail, ssrc:%u", ssrc);
    return false;
  }
  // With main, 5 and 7 plugged in, a solo on 7 fades out main and 5. Clearing it brings back
  // whichever of them is not muted itself.
  if (t->solo != solo) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The solo info of track(%u) has been changed(%d -> %d)", ssrc, t->solo, solo);
    t->solo = solo;
    apply_state(mixer);
  }
  return true;
}

bool cir_audio_util_mixer_set_fade(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t fade) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set fade info, inst is null");
    return false;
  }
  cir_audio_util_mixer_track_t* t = _cir_audio_util_mixer_get_track(mixer, ssrc);
  if (!t) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set fade info, get track fail, ssrc:%u", ssrc);
    return false;
  }
  if (t->fade != fade) {
    OSM_LOG(OSM_LOG_INFO, kTag, "The fade info of track(%u) has been changed(%d -> %d)", ssrc, t->fade, fade);
    t->fade = fade;
    apply_state(mixer);
  }
  return true;
}

bool audio_util_mixer_set_disconn_condition(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint32_t condition) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set disconnect condition, inst is null");
    return false;
  }
  cir_audio_util_mixer_track_t* t = sub_track(mixer, ssrc);
  if (!t) return false;
  // Takes effect with the next mixed main frame. Setting the condition back to NONE lets the track
  // buffer frames again.
  t->disconn_cond = condition;
  return true;
}

bool cir_audio_util_mixer_set_disconn_on_empty(cir_audio_util_mixer_t* mixer, uint32_t ssrc) {
  // Full blocks still play out first: with 1000 samples buffered and 480 per frame, two blocks are
  // mixed and the third frame unplugs the track.
  return audio_util_mixer_set_disconn_condition(mixer, ssrc, CIR_AUDIO_UTIL_MIXER_DISCONN_ON_EMPTY);
}

bool cir_audio_util_mixer_set_disconn_on_fadeout(cir_audio_util_mixer_t* mixer, uint32_t ssrc) {
  return audio_util_mixer_set_disconn_condition(mixer, ssrc, CIR_AUDIO_UTIL_MIXER_DISCONN_ON_FADEOUT);
}

void cir_audio_util_mixer_release(cir_audio_util_mixer_t* mixer) {
  if (!mixer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to release mixer, inst is null");
    return;
  }
  // Buffers go before the pool they were created with. Tracks still plugged in get no disconnect
  // callback.
  for (uint32_t i = 0; i < CIR_AUDIO_UTIL_MIXER_SUB_TRACKS; ++i) cir_audio_sample_buff_release(mixer->subs[i].asb);
  osm_mempool_release(mixer->ova_pool);
  osm_mem_release(mixer);
  OSM_LOG(OSM_LOG_INFO, kTag, "Release mixer succeeded");
}

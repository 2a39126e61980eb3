// The audio receive path: the pull of the render thread with its playback
// level, the talker list kept by the level task on the work queue and
// published as snapshots in a ring of ten, the no-pull event and the channel
// operations of the conference mixing receive stream.
//
// Snapshots are pinned while a pull copies one: a pin counter per snapshot
// (-1 while the level task rewrites it). The level task refills a ring slot in
// place only when it can claim it unpinned; otherwise it fills a spare and
// swaps it into the ring, and the pinned one becomes a spare. Snapshots are
// freed only at the stream's release, so a pull that reads a ring entry
// always touches live memory; a spare keeps its texts for ten further level
// tasks, as long as a ring slot would.
// The call paths through this file: docs/ARCHITECTURE.md.
#include <atomic>
#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man_util.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "media/streams/cir_unit.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "mSTREAM_A";
const char kOwner[] = "audio-rx";

constexpr int32_t kRingSize = 10;
constexpr uint32_t kSnapSlots = MRL_AUDIO_PULL_MAX_TALKERS;
constexpr uint32_t kSnapMax = kSnapSlots - 1;  // a snapshot holds at most 599 talkers
// The counter is raised before it is compared with this, so the talker list is pruned on the 51st
// level task after the last prune, not the 50th.
constexpr uint8_t kPrunePasses = 50;

// One talker kept from one level task to the next. The level is reset for each frame while the
// average carries over, and the entry owns one reference to each object it points to.
struct talker_entry {
  mrl_peer_id_t* peer;  // retained
  osm_ostr_t* name1;    // retained, or null
  osm_ostr_t* name2;    // retained, or null
  int8_t level;
  int8_t avg;
};

// The published copy of a talker. It holds references of its own, so the texts given to a pull
// outlive the talker entry when that is pruned or gets new channel names.
struct snap_slot {
  mrl_peer_id_t* peer;  // retained
  osm_ostr_t* name1;    // retained, or null
  osm_ostr_t* name2;    // retained, or null
  int8_t level;
  int8_t avg;
};

// Stored-talker snapshot.
struct talker_snap {
  std::atomic<int32_t> pins;  // pulls copying it; -1 while the level task writes it
  // Set to the index of the snapshot that took its place. claim_slot measures the spare's age from
  // it.
  int32_t retired_at;         // ring index when it left the ring (spares)
  uint32_t count;
  snap_slot slots[kSnapSlots];
};

}  // namespace

// The ring is atomic because the pulling thread reads it while the level task replaces entries.
// The talkers and spares have no lock and must stay on the work queue.
struct mrl_audio_rx_path {
  std::vector<talker_entry> talkers;  // work queue only
  std::atomic<talker_snap*> ring[kRingSize]{};
  std::vector<talker_snap*> spares;  // work queue only
  uint8_t passes = 0;                // work queue only
  int64_t last_tlog_ns = 0;          // pull thread only
};

namespace {

bool is_audio_recv(mrl_stream_t* s) {
  return s->kind == static_cast<uint32_t>(MRL_MEDIA_AUDIO) && s->dir == static_cast<uint32_t>(MRL_DIR_RECV);
}

void peer_release(mrl_peer_id_t* p) {
  if (p) mrl_peer_id_release(p);
}

// False for a null peer or a failed retain. The caller must then leave the peer out, as there is
// no reference to give back later.
bool peer_retain(mrl_peer_id_t* p) { return p && osm_obj_retain(p, kOwner, "--", __LINE__); }

const char* str_of(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }

// Returns null when the retain fails, so a slot never stores a text it holds no reference to.
osm_ostr_t* str_hold(osm_ostr_t* s) { return s && osm_ostr_retain(s) ? s : nullptr; }

// Releases only the first count slots, the ones that were filled. The snapshot must be claimed or
// out of reach of pulls, since a pull could otherwise copy pointers that are being released.
void snap_empty(talker_snap* sn) {
  for (uint32_t i = 0; i < sn->count; ++i) {
    peer_release(sn->slots[i].peer);
    osm_ostr_release(sn->slots[i].name1);
    osm_ostr_release(sn->slots[i].name2);
  }
  sn->count = 0;
}

talker_snap* snap_new(mrl_stream_t* s) {
  void* mem = osm_mem_calloc(s->zone, 8, 1, sizeof(talker_snap));
  if (!mem) return nullptr;
  auto* sn = new (mem) talker_snap();
  // Relaxed is enough here, as no other thread can see the snapshot until the level task stores 0
  // with release order and puts it into the ring.
  sn->pins.store(-1, std::memory_order_relaxed);  // created claimed
  return sn;
}

// Undoes snap_new in reverse: the slot references, the destructor that placement new requires,
// then the memory. The pin counter is not looked at, so the caller must know that no pull holds
// the snapshot.
void snap_free(talker_snap* sn) {
  if (!sn) return;
  snap_empty(sn);
  sn->~talker_snap();
  osm_mem_release(sn);
}

// A snapshot the level task may write: the ring slot's own when no pull holds
// it, else a spare that left the ring ten level tasks ago and is unpinned,
// else a new one. Returned claimed (pins -1) and empty.
talker_snap* claim_slot(mrl_stream_t* s, mrl_audio_rx_path* rx, int32_t slot, int32_t next_idx) {
  // Ring entries are replaced only by the level task and cleared at release, so this task needs no
  // ordering to read back its own store.
  talker_snap* cur = rx->ring[slot].load(std::memory_order_relaxed);
  int32_t zero = 0;
  // Succeeds only at exactly 0 pins. From then on pin_latest sees a negative counter and refuses,
  // and the acquire pairs with the release in unpin, so the last copy is finished before the slots
  // are emptied.
  if (cur && cur->pins.compare_exchange_strong(zero, -1, std::memory_order_acquire)) {
    snap_empty(cur);
    return cur;
  }
  for (size_t i = 0; i < rx->spares.size(); ++i) {
    talker_snap* sp = rx->spares[i];
    // A failed exchange writes the counter it saw into this variable. Without the reset, the next
    // spare would be compared with that value, for example 2, and a pinned one could be claimed.
    zero = 0;
    // Pulls hand out bare text pointers that outlive the pin, so a spare has to age first. One
    // retired at index 12 can be reused from index 22, the same distance at which a ring slot
    // written at 12 comes round again.
    if (next_idx - sp->retired_at >= kRingSize &&
        sp->pins.compare_exchange_strong(zero, -1, std::memory_order_acquire)) {
      // The snapshot leaves the spares before it goes back into the ring, so it is never in both
      // and release frees it once. Returning at once also means the shifted indexes are not used.
      rx->spares.erase(rx->spares.begin() + static_cast<std::ptrdiff_t>(i));
      snap_empty(sp);
      return sp;
    }
  }
  // Reached when the slot is still empty, as in the first ten passes, or when it is pinned and no
  // spare is old enough. A null result makes the caller skip this pass.
  return snap_new(s);
}

// A missing peer on either side is logged and counts as no match, so two absent identities are
// never merged into one talker.
bool is_user_match(const mrl_peer_id_t* peer, const talker_entry* e) {
  if (peer && e && e->peer) return mrl_peer_id_is_same(peer, e->peer);
  OSM_LOG(OSM_LOG_MAJ, kTag,
          "cannot compare user info. invalid input. uinfo=%p entry=%p uinfo->userid=%p entry->userid=%p",
          static_cast<const void*>(peer), static_cast<const void*>(e),
          static_cast<const void*>(peer ? peer->userid : nullptr),
          static_cast<const void*>(e ? e->peer : nullptr));
  return false;
}

// The returned name carries a reference that the caller must release or store. If the callback
// refuses but has still set a name, that name is released here and null is returned.
osm_ostr_t* query_chan_name(mrl_stream_t* s, uint32_t chan_id) {
  if (!s->chan_name_query_cb) return nullptr;
  mrl_stream_chan_name_query_t q{chan_id, nullptr};
  if (!s->chan_name_query_cb(s, &q, s->chan_name_query_ud)) {
    osm_ostr_release(q.name);
    return nullptr;
  }
  return q.name;
}

// Maps this frame's contributors onto the talker list.
void fill_talkers(mrl_stream_t* s, mrl_audio_rx_path* rx, cir_frame_t* frame) {
  cir_audio_contributors_t* list = nullptr;
  // A missing frame is turned into an error and ends like a frame without contributors. The list
  // then keeps the -127 levels the caller has just set.
  const int32_t r = frame ? cir_audio_frame_get_contributors(frame, &list) : CIR_ERROR;
  if (r < 0 || !list) {
    OSM_LOG(OSM_LOG_DBG, kTag, "stream[%s] cannot get audio source contributors. result(%d)", s->label,
            static_cast<int>(r));
    return;
  }
  if (!s->userid_query_cb) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] does not have userid_query callback. cannot fill contributors",
            s->label);
    return;
  }
  // The count comes from the frame, so it is limited to the size of the entries array before it is
  // used as a loop bound.
  const uint32_t n = list->count < CIR_AUDIO_CONTRIBUTORS_MAX ? list->count : CIR_AUDIO_CONTRIBUTORS_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const cir_audio_contributor_t& c = list->entries[i];
    mrl_stream_userid_query_t q{c.ssrc, nullptr};
    const bool answered = s->userid_query_cb(s, &q, s->userid_query_ud);
    mrl_peer_id_t* peer = answered ? q.peer : nullptr;
    // The callback may set a peer and still report failure. That reference is dropped here, and
    // the contributor is skipped below.
    if (!answered) peer_release(q.peer);
    if (!peer) continue;
    osm_ostr_t* name2 = query_chan_name(s, c.dst_ch_id);
    osm_ostr_t* name1 = query_chan_name(s, c.src_ch_id);
    float lv = c.audio_level;
    // Written as a negated comparison so that NaN also becomes -127. With the upper limit below,
    // the value fits int8_t before the cast: -23.7 becomes -23, 3.0 becomes 0 and -200.0 becomes
    // -127.
    if (!(lv >= -127.0f)) lv = -127.0f;
    if (lv > 0.0f) lv = 0.0f;
    const int8_t level = static_cast<int8_t>(lv);
    talker_entry* found = nullptr;
    for (talker_entry& e : rx->talkers)
      if (is_user_match(peer, &e)) {
        found = &e;
        break;
      }
    if (found) {
      // The average is left alone, since the level task updates it once for each talker after this
      // function. The entry already owns a peer reference, so the one from the query is surplus,
      // while the new names replace the old ones.
      found->level = level;
      osm_ostr_release(found->name1);
      osm_ostr_release(found->name2);
      found->name1 = name1;
      found->name2 = name2;
      peer_release(peer);
    } else {
      // The query's reference becomes the entry's.
      rx->talkers.push_back(talker_entry{peer, name1, name2, level, -127});
    }
  }
}

// Runs on the work queue, once for each successful pull that had a user id query and could queue
// it. It updates the talker list from the pulled frame and publishes the result as the next
// snapshot. The pack is released last on each path, because the stream and frame come from it.
void task_calc_recv_audio_lv(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_stream_t*>(pack);
  auto* frame = osm_ova_next_as<cir_frame_t*>(pack);
  mrl_stream_audio_t* a = _mrl_audio(s);
  mrl_audio_rx_path* rx = a->rx;
  // The state is checked again because the stream may have stopped between the pull and this task.
  // The pull still returns the last published snapshot in that case.
  if (s->state != MRL_STREAM_STATE_STARTED || !rx) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] skipping calculating recv audio level since it's not started", s->label);
    osm_ova_release(pack);
    return;
  }
  const int32_t latest = a->latest_ring_idx.load(std::memory_order_relaxed);
  // The index only grows and the slot is its remainder: from -1 the first snapshot has index 0 and
  // slot 0, and index 23 goes to slot 3.
  const int32_t next = latest + 1;
  const int32_t slot = next % kRingSize;
  // Claimed before the list is touched. If this fails, the levels, averages, pass counter and
  // published index are unchanged, and pulls go on reading the previous snapshot.
  talker_snap* sn = claim_slot(s, rx, slot, next);
  if (!sn) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot allocate a talker snapshot", s->label);
    osm_ova_release(pack);
    return;
  }
  rx->passes = static_cast<uint8_t>(rx->passes + 1);
  // Talkers missing from this frame must count as silent. Resetting the levels first lets
  // fill_talkers raise only those present, and the rest feed -127 into their average below.
  for (talker_entry& e : rx->talkers) e.level = -127;
  fill_talkers(s, rx, frame);
  if (rx->passes > kPrunePasses) {
    std::vector<talker_entry> kept;
    kept.reserve(rx->talkers.size());
    // Silent talkers go; one that starts talking in this very pass (its
    // average still at the start value) stays.
    for (talker_entry& e : rx->talkers) {
      // Pruning comes before the averages are updated, so this average is the one from the
      // previous pass. A talker goes only if it had already sunk to the floor and is silent in
      // this frame too.
      if (e.avg == -127 && e.level == -127) {
        peer_release(e.peer);
        osm_ostr_release(e.name1);
        osm_ostr_release(e.name2);
      } else {
        kept.push_back(e);
      }
    }
    // The kept entries were copied as plain pointers, so their references move with them. The old
    // vector is dropped without releasing anything more.
    rx->talkers.swap(kept);
    rx->passes = 0;
  }
  for (talker_entry& e : rx->talkers) {
    // Done before the size check, so talkers beyond the 599 that fit still have a correct average
    // when they get into a later snapshot.
    e.avg = mrl_stream_audio_level_avg(e.avg, e.level);
    if (sn->count >= kSnapMax) continue;
    // Retained before the count goes up. A failure then leaves no slot with a null peer, which
    // copy_pinned relies on when it reads the peer's texts.
    if (!peer_retain(e.peer)) continue;
    snap_slot& d = sn->slots[sn->count++];
    d.peer = e.peer;
    d.name1 = str_hold(e.name1);
    d.name2 = str_hold(e.name2);
    d.level = e.level;
    d.avg = e.avg;
  }
  sn->retired_at = 0;
  // The steps from here are ordered: the filled snapshot becomes pinnable, then enters the ring,
  // and only then does the index move. A pull that reads the new index therefore finds a complete
  // snapshot behind it.
  sn->pins.store(0, std::memory_order_release);
  talker_snap* old = rx->ring[slot].exchange(sn, std::memory_order_acq_rel);
  // When the slot was refilled in place, the exchange returns the same snapshot and nothing is
  // retired. Otherwise the old one may still be pinned, so it is kept as a spare and not freed.
  if (old && old != sn) {
    old->retired_at = next;
    rx->spares.push_back(old);
  }
  a->latest_ring_idx.fetch_add(1, std::memory_order_release);
  osm_ova_release(pack);
}

// The gap was measured by the pull and travels in the pack, so time spent waiting in the queue
// does not add to the reported value.
void task_fire_no_pull_duration_evt(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_stream_t*>(pack);
  const int64_t gap = osm_ova_next_as<int64_t>(pack);
  if (!s->evt_cb) {
    osm_ova_release(pack);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] user did not pull audio for %lld msec", s->label,
          static_cast<long long>(gap));
  mrl_stream_evt_t e{};
  e.evt = MRL_STREAM_EVT_AUDIO_NO_PULL_DURATION;
  e.data.gap_ms = gap;
  _mrl_stream_fire_evt(s, &e);
  osm_ova_release(pack);
}

// Lock-free, and gives up after four attempts so that the playout thread never waits for the level
// task. A snapshot that leaves the ring between the load and the pin can still be pinned, because
// spares stay allocated.
talker_snap* pin_latest(mrl_stream_audio_t* a) {
  mrl_audio_rx_path* rx = a->rx;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int32_t idx = a->latest_ring_idx.load(std::memory_order_acquire);
    if (idx < 0) return nullptr;
    talker_snap* sn = rx->ring[idx % kRingSize].load(std::memory_order_acquire);
    if (!sn) return nullptr;
    int32_t p = sn->pins.load(std::memory_order_relaxed);
    // A failed exchange reloads the counter, so a claim by the level task shows up as -1 and ends
    // this loop. The next attempt reads the index again, which may have moved on by then.
    while (p >= 0) {
      if (sn->pins.compare_exchange_weak(p, p + 1, std::memory_order_acquire, std::memory_order_relaxed)) return sn;
    }
  }
  return nullptr;
}

// Copies text pointers, not the texts. The caller must have the snapshot pinned and room for up to
// 599 talkers, and should use or copy the texts soon, since they last only until the snapshot is
// refilled.
uint32_t copy_pinned(const talker_snap* sn, mrl_audio_pull_buf_t* buf) {
  const uint32_t n = sn->count;
  for (uint32_t i = 0; i < n; ++i) {
    const snap_slot& e = sn->slots[i];
    mrl_audio_talker_info_t& t = buf->talkers[i];
    t.userid = str_of(e.peer->userid);
    t.svcid = str_of(e.peer->svc_id);
    t.chan_name1 = str_of(e.name1);
    t.chan_name2 = str_of(e.name2);
    t.level = e.level;
    t.avg_level = e.avg;
  }
  return n;
}

// The release order makes the finished copy visible to the claim in claim_slot. Call it once for
// each successful pin, as one call too many would bring the counter to -1 and look like a claim.
void unpin(talker_snap* sn) { sn->pins.fetch_sub(1, std::memory_order_release); }

// Copies the latest published snapshot into the caller's talkers, pinned
// for the copy; 0 talkers before the first one or when the level task keeps
// winning the slot.
uint32_t copy_latest_talkers(mrl_stream_audio_t* a, mrl_audio_pull_buf_t* buf) {
  talker_snap* sn = pin_latest(a);
  if (!sn) return 0;
  const uint32_t n = copy_pinned(sn, buf);
  unpin(sn);
  return n;
}

// Reads what the pull has already put into the buffer, so it must come after the talker copy and
// both playback levels. Each part is cut at 255 characters, while the joined line can grow with
// the number of talkers.
void log_talkers(const mrl_audio_pull_buf_t* buf) {
  std::string line;
  char part[256];
  snprintf(part, sizeof part, "playback lv: (%d,avg:%d)  talkers=%u", buf->playback_level, buf->avg_playback_level,
           buf->talker_cnt);
  line += part;
  for (uint32_t i = 0; i < buf->talker_cnt; ++i) {
    const mrl_audio_talker_info_t& t = buf->talkers[i];
    snprintf(part, sizeof part, "%s%s%s lv: (%d,avg:%d)", t.userid ? t.userid : "", t.svcid ? "@" : "",
             t.svcid ? t.svcid : "", t.level, t.avg_level);
    line += " ";
    line += part;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s", line.c_str());
}

}  // namespace

void* _audio_rx_pin_latest(mrl_stream_t* s) { return _mrl_audio(s)->rx ? pin_latest(_mrl_audio(s)) : nullptr; }

uint32_t _audio_rx_copy_pinned(void* snap, mrl_audio_pull_buf_t* buf) {
  return snap && buf ? copy_pinned(static_cast<talker_snap*>(snap), buf) : 0;
}

void _audio_rx_unpin(void* snap) {
  if (snap) unpin(static_cast<talker_snap*>(snap));
}

// Adds the filled ring slots and the spares. For example, ten full slots and two displaced
// snapshots give 12.
uint32_t _audio_rx_snapshot_count(mrl_stream_t* s) {
  mrl_audio_rx_path* rx = _mrl_audio(s)->rx;
  if (!rx) return 0;
  uint32_t n = static_cast<uint32_t>(rx->spares.size());
  for (std::atomic<talker_snap*>& r : rx->ring) n += r.load() ? 1 : 0;
  return n;
}

// Calling it again keeps the existing path with its snapshots. False means the allocation failed
// and the stream has no receive path.
bool _audio_rx_create(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  if (!a->rx) a->rx = new (std::nothrow) mrl_audio_rx_path();
  return a->rx != nullptr;
}

// Frees the snapshots whatever their pin counters say, so no pull or level task may still be
// running. The pointer is cleared at the end, which makes a second call do nothing.
void _audio_rx_release(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  mrl_audio_rx_path* rx = a->rx;
  if (!rx) return;
  for (talker_entry& e : rx->talkers) {
    peer_release(e.peer);
    osm_ostr_release(e.name1);
    osm_ostr_release(e.name2);
  }
  rx->talkers.clear();
  for (std::atomic<talker_snap*>& r : rx->ring) snap_free(r.exchange(nullptr));
  for (talker_snap* sp : rx->spares) snap_free(sp);
  delete rx;
  a->rx = nullptr;
}

// Fills the caller's buffer on the calling thread and leaves the talker work to the work queue.
// The size is the capacity in bytes on entry and the delivered bytes on success. On failure the
// size, sample rate and talker count keep the values they came with.
bool mrl_stream_audio_pull(mrl_stream_t* stream, mrl_audio_pull_buf_t* buf) {
  const int64_t now = osm_time_get_mono_ns();
  if (!stream || !buf || buf->size == 0) {
    OSM_LOG_ASSERT("cannot pull audio. stream=%p audbuf=%p", static_cast<void*>(stream), static_cast<void*>(buf));
    return false;
  }
  // Keeps the stream alive for the whole pull, and fails once its release has begun. From here
  // each exit has to reach the matching release at the bottom, which is why the block below leaves
  // with break and not return.
  if (!mrl_stream_retain(stream)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "audio rx stream is already being released");
    return false;
  }
  mrl_stream_t* s = stream;
  mrl_stream_audio_t* a = _mrl_audio(s);
  bool ok = false;
  cir_frame_t* frame = nullptr;
  do {
    if (!is_audio_recv(s) || !a->rx) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot pull audio. invalid stream", s->label);
      break;
    }
    if (s->paused.load(std::memory_order_relaxed)) break;
    const uint32_t state = _mrl_stream_state_relaxed(s);
    if (state != MRL_STREAM_STATE_STARTED) {
      int64_t fade = 0;
      // With a fade-out time set, pulls go on in STOPPING so the tail can still be played. With
      // 200 ms a STOPPING stream passes and a closed one is refused; with 0 or no value only
      // STARTED passes.
      if (mrl_config_get_int_config(s->config, MRL_CFG_ARX_STOP_FADEOUT_MS, &fade) && fade != 0) {
        if (state != MRL_STREAM_STATE_STOPPING) {
          OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] enabled fadeout but not valid state to pull. state=%s", s->label,
                  mrl_stream_state_str(state));
          break;
        }
      } else {
        OSM_LOG(OSM_LOG_DBG, kTag, "stream[%s] is not active. state=%s", s->label, mrl_stream_state_str(state));
        break;
      }
    }
    // Zero means there was no earlier pull to measure from. The division drops fractions, so a gap
    // of 1000.9 ms counts as 1000 and stays silent, while 1001 ms queues the event.
    if (a->last_io_ns > 0) {
      const int64_t gap = (now - a->last_io_ns) / 1000000;
      // The event callback belongs to the work queue (close unlinks it
      // there): the task looks at it, not the playout thread.
      if (gap > 1000) {
        if (osm_ova_t* p = osm_ova_create(nullptr, 1, "no-pull")) {
          osm_ova_put_obj(p, s);
          osm_ova_put<int64_t>(p, gap);
          osm_workqueue_async(s->wq, task_fire_no_pull_duration_evt, p);
        }
      }
    }
    a->last_io_ns = now;
    cir_stream_t* c = s->cstrm;
    if (!c) {
      OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cir get frame failed.", s->label);
      break;
    }
    frame = cir_frame_create(cir_stream_get_frame_zone(c), CIR_MEDIA_TYPE_AUDIO, 0, "frame");
    if (!frame) {
      OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cir get frame failed.", s->label);
      break;
    }
    // The request is for mono float samples of 4 bytes each, so a buffer of 3840 bytes asks for
    // 960 samples.
    const uint32_t cap = static_cast<uint32_t>(buf->size);
    cir_frame_desc_t* d = cir_frame_get_desc(frame);
    d->media_time = now;
    d->format |= CIR_FRAME_FMT_AUDIO;
    d->u.audio.format.sample_rate = buf->sample_rate;
    d->u.audio.format.samples_per_ch = cap / 4;
    d->u.audio.format.channels = 1;
    d->u.audio.format.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    // The frame uses the caller's own sample buffer, so the audio arrives there without another
    // copy. The frame also goes to the level task, which may run after this call has returned and
    // the buffer was reused, so that task must read only the contributors and not the samples.
    cir_frame_set_buf_with_offset(frame, reinterpret_cast<uint8_t*>(buf->samples), cap);
    cir_frame_set_payload_len(frame, cap);
    if (cir_unit_pull_frame(&c->unit, frame) != 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cir get frame failed.", s->label);
      break;
    }
    // A reference to the descriptor, not a copy of the request: after the pull it shows the format
    // that was delivered, which is why the type is checked again and the rate is copied back.
    const cir_audio_format_t& f = d->u.audio.format;
    if (f.sample_type != CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
      OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] audio pull failed. not support audio sample type(%d)", s->label,
              static_cast<int>(f.sample_type));
      break;
    }
    // The media engine never delivers more than the buffer holds; a record
    // saying otherwise is cut to the capacity.
    const uint32_t samples = f.samples_per_ch <= cap / 4 ? f.samples_per_ch : cap / 4;
    buf->size = static_cast<uint64_t>(samples) * 4;
    buf->format = 0;
    buf->sample_rate = f.sample_rate;
    // The length in units of 20 ms: 960 samples at 48000 Hz give 1.0 and 480 give 0.5. A rate of 0
    // counts as no time, which avoids a division by zero.
    const float periods =
        f.sample_rate == 0 ? 0.0f
                           : static_cast<float>(samples) / static_cast<float>(f.sample_rate) * 1000.0f / 20.0f;
    _audio_io_stat_add(a, periods, now);
    ok = true;
    // Cleared first, so that a stream without a user id query reports no talkers and not the count
    // of the caller's previous pull.
    buf->talker_cnt = 0;
    // Close unlinks the query on the work queue, where the talker task calls
    // it: this thread only asks whether one is linked, with an atomic load.
    const bool talker_query =
        std::atomic_ref<mrl_stream_query_cb>(s->userid_query_cb).load(std::memory_order_relaxed) != nullptr;
    if (talker_query) {
      if (osm_ova_t* p = osm_ova_create(nullptr, 1, "async-talker-query")) {
        osm_ova_put_obj(p, s);
        osm_ova_put_obj(p, frame);
        // The pull does not wait for this task, so the talkers copied below usually belong to an
        // earlier frame. If the pack could not be made, the last snapshot is still copied.
        osm_workqueue_async(s->wq, task_calc_recv_audio_lv, p);
      }
      buf->talker_cnt = copy_latest_talkers(a, buf);
    }
    buf->src_userid = str_of(s->src_userid);
    buf->src_svcid = str_of(s->src_svc_id);
    buf->playback_level = mrl_man_util_calc_audio_level(buf->samples, samples);
    a->avg_play_level = mrl_stream_audio_level_avg(a->avg_play_level, buf->playback_level);
    buf->avg_playback_level = a->avg_play_level;
    mrl_audio_rx_path* rx = a->rx;
    // The first pull with logging on is logged at once. The interval is widened before the
    // multiplication, because 5000 ms is already 5000000000 ns and does not fit 32 bits.
    if (talker_query && a->tlog_intv_ms != 0 &&
        (rx->last_tlog_ns == 0 || now - rx->last_tlog_ns > static_cast<int64_t>(a->tlog_intv_ms) * 1000000)) {
      log_talkers(buf);
      rx->last_tlog_ns = now;
    }
  } while (false);
  // Reached on success and on failure. The frame goes before the stream, as it was created in a
  // zone that belongs to the stream's media stream.
  if (frame) cir_frame_release(frame, nullptr, "frame");
  mrl_stream_release(s);
  return ok;
}

// ---- channel operations of the mixing receive stream ---------------------------------

namespace {

// The common checks of the four channel functions: a receive stream of kind
// audio; its own argument check comes after.
bool check_recv_stream(mrl_stream_t* s) {
  // Null is handled apart from the kind check, because the second message reads the stream's
  // label.
  if (!s) {
    OSM_LOG_ASSERT("invalid arg, recv_stream=%p", static_cast<void*>(s));
    return false;
  }
  if (!is_audio_recv(s)) {
    OSM_LOG_ASSERT("invalid arg, recv_stream=%s", s->label);
    return false;
  }
  return true;
}

bool is_mix(mrl_stream_t* s) { return s->cstrm_type == static_cast<uint32_t>(CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX); }

// Null while there is no media stream. The pack is then created without a pool, as the pull does
// for its own packs.
osm_mempool_t* pack_pool(mrl_stream_t* s) { return s->cstrm ? cir_stream_get_ova_pool(s->cstrm) : nullptr; }

// Puts a copy of the text (or a null pointer) into the pack.
void put_text(osm_ova_t* p, const char* text) {
  // The copy includes the terminator, so the caller's text may go away before the operation runs.
  // A null pointer stays null, which lets the operations tell an absent text from an empty one.
  if (text)
    osm_ova_put_bytes(p, text, static_cast<int32_t>(strlen(text) + 1));
  else
    osm_ova_put<const char*>(p, nullptr);
}

// Queues the operation as an audio control that waits for STARTED.
bool queue_chan_op(mrl_stream_t* s, const char* name, osm_ova_t* pack, mrl_audio_ctrl_op op,
                   mrl_stream_completion_cb cb, void* user_data) {
  mrl_audio_ctrl_t* c = _create_audio_ctrl(name, s, pack, op, MRL_STREAM_STATE_STARTED, cb, user_data);
  // Posting takes over the control's reference, also when it fails, so nothing is released here. A
  // caller that made a pack still releases its own reference to it, whatever this returns.
  return c && _post_audio_ctrl(s, c);
}

// Turns the channel names into ids on the work queue and sets them as the focus list. Like the
// other operations here, it returns 0 for success and 1 for failure, which goes to the completion.
int32_t op_enable_chann_auto_volume_ctrl(mrl_stream_t* s, osm_ova_t* pack) {
  auto* list = osm_ova_next_as<osm_array_t*>(pack);
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s]", s->label);
  if (!s->cstrm) {
    OSM_TRACF_END_FMT("(no cir stream)");
    return 1;
  }
  if (!s->chan_id_query_cb) {
    OSM_TRACF_END_FMT("(no channel id cb)");
    return 1;
  }
  uint32_t ids[MRL_AUDIO_MAX_FOCUS_CHANS];
  size_t cnt = 0;
  const uint64_t n = list ? osm_array_get_count(list) : 0;
  for (uint64_t i = 0; i < n && cnt < MRL_AUDIO_MAX_FOCUS_CHANS; ++i) {
    const char* name = str_of(static_cast<osm_ostr_t*>(osm_array_obj_get(list, static_cast<int32_t>(i))));
    uint32_t id = 0;
    // A null or empty name skips the query and is added as id 0. A name whose query fails is left
    // out and the others still count: "A", "" and an unknown "B" give two ids, that of "A" and 0.
    if (name && name[0] != '\0' && !s->chan_id_query_cb(s, name, &id, s->chan_id_query_ud)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "chan_id[%s] query failed", name);
      continue;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "focus-chan-name:%s", name ? name : "");
    ids[cnt++] = id;
  }
  // Has to stop here, because a list with no channels is what the disable operation sends to
  // switch the focus off.
  if (cnt == 0) {
    OSM_TRACF_END_FMT("(no focus channel)");
    return 1;
  }
  // This result means the media engine has queued the change, not that it is already in effect.
  // Anything else is reported as failed.
  if (cir_stream_audio_rx_mix_set_focus_channel_list(s->cstrm, static_cast<uint32_t>(cnt), ids) == CIR_QUEUED_TASK) {
    OSM_TRACF_END_FMT("(success. cnt=%zu)", cnt);
    return 0;
  }
  OSM_TRACF_END_FMT("(failed. cnt=%zu)", cnt);
  return 1;
}

// Clears the focus list by setting one with no entries. It needs no arguments, so its pack is null
// and must not be read.
int32_t op_disable_chann_auto_volume_ctrl(mrl_stream_t* s, osm_ova_t*) {
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s]", s->label);
  if (!s->cstrm) {
    OSM_TRACF_END_FMT("(no cir stream)");
    return 1;
  }
  const bool ok = cir_stream_audio_rx_mix_set_focus_channel_list(s->cstrm, 0, nullptr) == CIR_QUEUED_TASK;
  OSM_TRACF_END_FMT("(%s)", ok ? "success" : "failed");
  return ok ? 0 : 1;
}

// The values must be read in the order and with the types mrl_stream_audio_mute_chan put them: the
// name, then the flag as one byte.
int32_t op_mute_chan(mrl_stream_t* s, osm_ova_t* pack) {
  auto* name = osm_ova_next_as<const char*>(pack);
  const uint8_t mute = osm_ova_next_as<uint8_t>(pack);
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s] chan[%s] mute:%d", s->label, name ? name : "", mute);
  if (!s->cstrm) {
    OSM_TRACF_END_FMT("(no cir stream)");
    return 1;
  }
  if (!s->chan_id_query_cb) {
    OSM_TRACF_END_FMT("(no channel id query cb)");
    return 1;
  }
  uint32_t id = 0;
  // A null name skips the query and leaves the id at 0. Unlike in the focus list, an empty name is
  // sent to the query.
  if (name && !s->chan_id_query_cb(s, name, &id, s->chan_id_query_ud)) {
    OSM_TRACF_END_FMT("(channel id query failed(%s))", name);
    return 1;
  }
  const bool ok = cir_stream_audio_rx_mix_set_mute_channel(s->cstrm, id, mute != 0 ? 1 : 0) == CIR_QUEUED_TASK;
  OSM_TRACF_END_FMT("(%s)", ok ? "success" : "failed");
  return ok ? 0 : 1;
}

// Sets one talker's volume in one of three scopes: all channels, the main room or a named channel.
// The talker is first resolved to a source id, and the five values are read in the order
// mrl_stream_audio_set_talker_level put them.
int32_t op_set_talker_level(mrl_stream_t* s, osm_ova_t* pack) {
  auto* userid = osm_ova_next_as<const char*>(pack);
  auto* svcid = osm_ova_next_as<const char*>(pack);
  const uint8_t all = osm_ova_next_as<uint8_t>(pack);
  auto* chan = osm_ova_next_as<const char*>(pack);
  const double level = osm_ova_next_as<double>(pack);
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s] talker(%s@%s) all:%d chan[%s] level:%f", s->label, userid ? userid : "",
                      svcid ? svcid : "", all, chan ? chan : "", level);
  if (!s->cstrm) {
    OSM_TRACF_END_FMT("(no cir stream)");
    return 1;
  }
  if (!s->srcid_query_cb) {
    OSM_TRACF_END_FMT("(cannot set talker level, srcid query cb is null)");
    return 1;
  }
  osm_ostr_t* uid = osm_ostr_create_with_str(s->zone, userid ? userid : "");
  osm_ostr_t* sid = svcid ? osm_ostr_create_with_str(s->zone, svcid) : nullptr;
  mrl_stream_srcid_query_t q{uid, sid, static_cast<uint32_t>(MRL_MEDIA_AUDIO), 0};
  const bool answered = uid && s->srcid_query_cb(s, &q, s->srcid_query_ud);
  // The texts are needed only during the callback. The query still points to them afterwards, so
  // from here only its source id may be read.
  osm_ostr_release(uid);
  osm_ostr_release(sid);
  // A source id of 0 counts as not found, even if the callback reported success.
  if (!answered || q.srcid == 0) {
    OSM_TRACF_END_FMT("(talker(%s@%s) srcid query failed)", userid ? userid : "", svcid ? svcid : "");
    return 1;
  }
  const float lv = static_cast<float>(level);
  // The flag wins over the channel: if both are given, the name is never looked up.
  if (all) {
    const bool ok = cir_stream_audio_rx_mix_set_source_volume(s->cstrm, q.srcid, lv, 1, 0) == CIR_QUEUED_TASK;
    if (ok)
      OSM_TRACF_END_FMT("(success to set for all channels)");
    else
      OSM_TRACF_END_FMT("(failed to set for all channels)");
    return ok ? 0 : 1;
  }
  if (!chan) {
    const bool ok = cir_stream_audio_rx_mix_set_source_volume(s->cstrm, q.srcid, lv, 0, 0) == CIR_QUEUED_TASK;
    if (ok)
      OSM_TRACF_END_FMT("(success to set in main-room)");
    else
      OSM_TRACF_END_FMT("(failed to set in main-room)");
    return ok ? 0 : 1;
  }
  uint32_t id = 0;
  if (!s->chan_id_query_cb || !s->chan_id_query_cb(s, chan, &id, s->chan_id_query_ud)) {
    OSM_TRACF_END_FMT("(no channel id query cb)");
    return 1;
  }
  // Id 0 must not go on to the call below, since the same arguments with 0 set the level in the
  // main room and not in the requested channel.
  if (id == 0) {
    OSM_TRACF_END_FMT("(channel id query failed (%s))", chan);
    return 1;
  }
  const bool ok = cir_stream_audio_rx_mix_set_source_volume(s->cstrm, q.srcid, lv, 0, id) == CIR_QUEUED_TASK;
  if (ok)
    OSM_TRACF_END_FMT("(success to set chan(%s))", chan);
  else
    OSM_TRACF_END_FMT("(failed to set chan(%s))", chan);
  return ok ? 0 : 1;
}

}  // namespace

// Checks the arguments on the caller's thread and queues the rest. True means only that the
// operation was queued; its result comes through the completion once the stream is STARTED and the
// operation has run.
bool mrl_stream_audio_enable_chan_auto_volume_ctrl(mrl_stream_t* s, osm_array_t* focus_chans,
                                                   mrl_stream_completion_cb cb, void* user_data) {
  if (!check_recv_stream(s)) return false;
  const uint64_t n = focus_chans ? osm_array_get_count(focus_chans) : 0;
  if (n == 0) {
    OSM_LOG_ASSERT("invalid arg. no focus channel");
    return false;
  }
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s] focus_chans:%llu", s->label, static_cast<unsigned long long>(n));
  bool ok = false;
  // Too many channels refuse the whole request, so the caller never gets a focus on just part of
  // the list.
  if (n > MRL_AUDIO_MAX_FOCUS_CHANS) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            "recv_stream[%s] cannot enable channel auto vol ctrl. too many focus channels (%llu > %d)", s->label,
            static_cast<unsigned long long>(n), MRL_AUDIO_MAX_FOCUS_CHANS);
  } else if (!is_mix(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "recv_stream[%s] cannot enable channel auto vol ctrl. not mix stream", s->label);
  } else {
    if (osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "enable-ch-auto-vol")) {
      osm_ova_put_obj(p, focus_chans);
      ok = queue_chan_op(s, "enable-chan-auto-vol", p, op_enable_chann_auto_volume_ctrl, cb, user_data);
      osm_ova_release(p);
    }
    if (!ok) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process enable-chan-auto-vol op");
  }
  OSM_TRACF_END_FMT("(%s)", ok ? "queued" : "refused");
  return ok;
}

// Only a mixing stream takes channels: the media engine's channel tasks
// would read any other stream as one.
int64_t _audio_iface_add_recv_chan_info(mrl_stream_t* s, void* info) {
  // The argument points to a 32-bit channel id, and a null pointer is read as id 0.
  const uint32_t id = info ? *static_cast<const uint32_t*>(info) : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() recv_stream[%s] chan_id[%u]", __func__, s->label, id);
  // Goes straight to the media engine without an audio control, so it does not wait for STARTED
  // and has no completion. Returns 0 when there is no media stream or it does not mix.
  return s->cstrm && is_mix(s) ? cir_stream_audio_rx_mix_add_channel(s->cstrm, id) : 0;
}

void _audio_iface_del_recv_chan_info(mrl_stream_t* s, void* info) {
  const uint32_t id = info ? *static_cast<const uint32_t*>(info) : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() recv_stream[%s] chan_id[%u]", __func__, s->label, id);
  // The same condition as for adding, so a channel that was never passed on is not removed either.
  if (s->cstrm && is_mix(s)) cir_stream_audio_rx_mix_del_channel(s->cstrm, id);
}

bool mrl_stream_audio_disable_chan_auto_volume_ctrl(mrl_stream_t* s, mrl_stream_completion_cb cb, void* user_data) {
  if (!check_recv_stream(s)) return false;
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s]", s->label);
  bool ok = false;
  if (!is_mix(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "recv_stream[%s] cannot disable channel auto vol ctrl. not mix stream", s->label);
  } else {
    // There is nothing to carry, so the pack is null and no reference has to be released
    // afterwards.
    ok = queue_chan_op(s, "disable-chan-auto-vol", nullptr, op_disable_chann_auto_volume_ctrl, cb, user_data);
    if (!ok) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process disable-chan-auto-vol op");
  }
  OSM_TRACF_END_FMT("(%s)", ok ? "queued" : "refused");
  return ok;
}

bool mrl_stream_audio_mute_chan(mrl_stream_t* s, const char* chan_name, bool mute, mrl_stream_completion_cb cb,
                                void* user_data) {
  if (!check_recv_stream(s)) return false;
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s] chan[%s] mute:%d", s->label, chan_name ? chan_name : "", mute ? 1 : 0);
  bool ok = false;
  if (!is_mix(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "recv_stream[%s] cannot mute channel. not mix stream", s->label);
  } else {
    if (osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "mute-chan")) {
      // The null or the copied name comes first and the flag second, matching op_mute_chan. A null
      // name is accepted here and ends up as channel id 0.
      put_text(p, chan_name);
      osm_ova_put<uint8_t>(p, mute ? 1 : 0);
      ok = queue_chan_op(s, "mute-chan", p, op_mute_chan, cb, user_data);
      osm_ova_release(p);
    }
    if (!ok) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process mute-chan op");
  }
  OSM_TRACF_END_FMT("(%s)", ok ? "queued" : "refused");
  return ok;
}

// Only the user id is required. A null service id is passed on as absent, and a null channel
// without the all-channels flag selects the main room.
extern "C" bool mrl_stream_audio_set_talker_level(mrl_stream_t* s, const char* talker_userid, const char* talker_svcid,
                                                  bool all_chans, const char* talker_chan, float level,
                                                  mrl_stream_completion_cb cb, void* user_data) {
  if (!check_recv_stream(s)) return false;
  if (!talker_userid) {
    OSM_LOG_ASSERT("invalid arg, talker_userid=NULL");
    return false;
  }
  OSM_TRACF_BEGIN_FMT(" recv_stream[%s] talker(%s@%s) all:%d chan[%s] level:%f", s->label, talker_userid,
                      talker_svcid ? talker_svcid : "", all_chans ? 1 : 0, talker_chan ? talker_chan : "",
                      static_cast<double>(level));
  bool ok = false;
  if (!is_mix(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "recv_stream[%s] cannot set talker level. not mix stream", s->label);
  } else {
    if (osm_ova_t* p = osm_ova_create(pack_pool(s), 1, "set-talker-lv")) {
      // The pack has no field names, so this order and these types are the contract with
      // op_set_talker_level. The level travels as a double and is narrowed to float again there.
      put_text(p, talker_userid);
      put_text(p, talker_svcid);
      osm_ova_put<uint8_t>(p, all_chans ? 1 : 0);
      put_text(p, talker_chan);
      osm_ova_put<double>(p, static_cast<double>(level));
      ok = queue_chan_op(s, "set-talker-level", p, op_set_talker_level, cb, user_data);
      osm_ova_release(p);
    }
    if (!ok) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process set-talker-level op");
  }
  OSM_TRACF_END_FMT("(%s)", ok ? "queued" : "refused");
  return ok;
}

// The video frame-sync buffer node. The media path, the controls, the
// UPDATE_RTT and FBM_PEI handlers and the 20 ms schedule timer all run on
// the module's work queue; the node takes no lock.
#include "media/nodes/cir_node_vid_fsb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/rvk_pd.h"
#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_vid_fsb_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"

namespace {

// Collects received packets in slots, one per timestamp, and plays them out from a timer. on_media
// only keeps the time base and inserts; the tick plays each head slot once base_rcvd_time +
// curr_buff_time + its media time has come, stretching the buffering time when a frame is
// incomplete and shrinking it when frames have long been early. After playing, the tick asks for
// packets still missing. Events feed in the round trip time and the decoder's need for a key
// frame, which makes the tick skip ahead. Open creates the buffers, start or resume runs the
// timer, and the timer must stop before the buffers go.
constexpr char kTag[] = "N.VFSB";
// RTP clock of video, in ticks per second.
constexpr uint32_t kTsRes = 90000;
// Size in bytes of the record in which a retransmission request message is built.
constexpr uint32_t kFbmCapacity = 1600;
// Expiry given to the retransmitter at creation, and the upper limit in bound_expiry_without_rtt.
constexpr uint32_t kRetxerExpireMs = 1000;
// A tick that comes more than two periods after the one before is counted as late.
constexpr int64_t kAbnormalGapMs = 2 * CIR_VID_FSB_TIMER_MS;
// Counted in ticks: at 20 ms a tick, the state is logged about every two seconds.
constexpr uint64_t kDumpEvery = 100;
// Added on each stretch, so that the wait goes on beyond the lateness already seen.
constexpr int64_t kStretchMarginNs = 20 * OSM_NS_PER_MS;

// Valid because mod is the first member of the record.
cir_node_vid_fsb_t* fsb_of(cir_module_t* m) { return reinterpret_cast<cir_node_vid_fsb_t*>(m); }

// The code below takes the first and last element as the lowest and highest sequence number of the
// slot. An empty slot gives null, which the tick tests before it uses the slot.
cir_frame_t* slot_first(cir_fsb_slot_t* s) { return static_cast<cir_frame_t*>(osm_array_obj_get(s->frames, 0)); }
cir_frame_t* slot_last(cir_fsb_slot_t* s) { return static_cast<cir_frame_t*>(osm_array_obj_get_last(s->frames)); }
int64_t slot_count(cir_fsb_slot_t* s) { return static_cast<int64_t>(osm_array_get_count(s->frames)); }

// The list is circular with the head as its end mark, so reaching the head means that there is no
// later slot.
cir_fsb_slot_t* slot_after(cir_frame_stream_buff_t* fsb, cir_fsb_slot_t* s) {
  osm_list_t* head = cir_frame_stream_buff_get_slot_list(fsb);
  return s->link.next != head ? static_cast<cir_fsb_slot_t*>(s->link.next->owner) : nullptr;
}

int64_t ms_of(int64_t ns) { return ns / OSM_NS_PER_MS; }

// Rounds up to whole 10 ms: 21 ms becomes 30 ms, 30 ms stays. Zero and negative input give 0.
int64_t ceil10ms(int64_t ns) {
  const int64_t step = 10 * OSM_NS_PER_MS;
  return ns <= 0 ? 0 : (ns + step - 1) / step * step;
}

// Media time of an extended timestamp since the base.
int64_t elapsed_ns(const cir_node_vid_fsb_t* n, int64_t xts) {
  // With 90 ticks per millisecond, a timestamp 9000 above the base gives 100 ms, or 100,000,000
  // ns. A timestamp below the base gives a negative time, which the callers add as it is.
  return static_cast<int64_t>(static_cast<double>(xts - n->base_rtp_ts) / (static_cast<double>(n->ts_res) / 1000.0) *
                              1000000.0);
}

// Whole milliseconds of the timestamp itself, not counted from the base; used for log text.
int64_t ts_ms(const cir_node_vid_fsb_t* n, int64_t xts) { return xts / static_cast<int64_t>(n->ts_res / 1000); }

void set_state(cir_node_vid_fsb_t* n, int32_t to) {
  if (n->state == to) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "State transition, %s --> %s", cir_vid_fsb_state_to_str(n->state),
          cir_vid_fsb_state_to_str(to));
  n->state = to;
}

std::string StatText(const osm_math_sti64_t* st) {
  char b[160];
  return osm_math_sti64_print(st, b, sizeof(b));
}

// ---- buffer -------------------------------------------------------------------

// Removes every arrival entry at or below `xts`: the played timestamp's and
// those of packets that were discarded on the way (late or past ones), so
// that the map stays as small as the buffer.
void forget_arrivals_upto(cir_node_vid_fsb_t* n, int64_t xts) {
  struct Ctx {
    int64_t upto;
    std::vector<int64_t> keys;
  } ctx{xts, {}};
  // Keys are gathered first and removed after the walk, so that the map does not change while it
  // is being walked.
  osm_hashmap_foreach_val(
      n->map_frm_rcvd_time,
      [](void* p, const void* key, size_t keylen, int64_t) {
        auto* c = static_cast<Ctx*>(p);
        int64_t k = 0;
        if (keylen != sizeof(k)) return;
        // Copied out byte by byte, as the key pointer need not be aligned for an int64_t.
        memcpy(&k, key, sizeof(k));
        if (k <= c->upto) c->keys.push_back(k);
      },
      &ctx);
  for (int64_t k : ctx.keys) osm_hashmap_remove(n->map_frm_rcvd_time, &k, sizeof(k));
}

// Drops all that belongs to the frames held, but not the time base: pause relies on that, while
// stop and a remote restart call reset_base afterwards. Each pointer is tested because
// release_owned also calls this after an open that failed half way.
void _vid_fsb_clean_strm_buff(cir_node_vid_fsb_t* n) {
  OSM_LOG(OSM_LOG_INFO, kTag, "clean all, fsb=%d, map_frm_rcvd_time=%zu",
          n->fsb ? cir_frame_stream_buff_get_frame_count(n->fsb) : 0,
          static_cast<size_t>(n->map_frm_rcvd_time ? n->map_frm_rcvd_time->count : 0));
  if (n->fsb) cir_frame_stream_buff_reset(n->fsb);
  if (n->map_frm_rcvd_time) osm_hashmap_clear(n->map_frm_rcvd_time);
  // Gives back the reference that _vid_fsb_play_frame took.
  if (n->last_played) cir_frame_release(n->last_played, n, "last_played");
  n->last_played = nullptr;
  // A key-frame request concerns the frames just dropped; the stream that
  // follows asks again if it needs to.
  n->need_key = false;
  n->base_lost = false;
  n->last_key_pid = -1;
}

// The next packet with an RTP description becomes the new base. The buffering times are left as
// they are, so a restarted stream begins with the delay learned before.
void reset_base(cir_node_vid_fsb_t* n) {
  n->base_set = false;
  n->base_rcvd_time = 0;
  n->base_rtp_ts = 0;
  n->last_rtp_ts = 0;
  // With 0 each lost packet passes the round trip test in _vid_fsb_pick_lost_packets until a new
  // value arrives.
  n->rtt_ns = 0;
  set_state(n, CIR_VID_FSB_ST_INIT);
  n->max_xod_ms = 100;
}

// Ties the sender's timestamps to the local clock. base_rcvd_time is the assumed arrival time of
// the base timestamp, and all due times are counted from it, so a shift here moves every frame
// still waiting.
void _vid_fsb_update_base_time(cir_node_vid_fsb_t* n, cir_frame_t* frame, int64_t now) {
  const int64_t ts = frame->desc.rtp_desc.xts;
  if (!n->base_set) {
    set_state(n, CIR_VID_FSB_ST_STABLE);
    n->base_rtp_ts = n->last_rtp_ts = ts;
    n->base_rcvd_time = now;
    n->base_set = true;
    OSM_LOG(OSM_LOG_INFO, kTag, "Received a first packet, seq=%lld, base_rtp_ts=%lld, base_rcvd_time=%lld",
            static_cast<long long>(frame->desc.rtp_desc.xseq), static_cast<long long>(ts), static_cast<long long>(now));
  }
  // Each packet of a frame overwrites the entry, so it ends up with the arrival of the last one,
  // which _vid_fsb_update_rcvd_time needs.
  osm_hashmap_set_value(n->map_frm_rcvd_time, &ts, sizeof(ts), now);
  // Only the first packet of a newer timestamp moves the base; the following packets of the same
  // frame arrive later by nature and would push it back.
  if (ts > n->last_rtp_ts) {
    // The arrival time the base would have had, judged by this packet. A fifth of the difference
    // is taken over: a frame 100 ms after the base that arrives after 130 ms implies 30 ms and
    // moves the base by 6 ms, one that arrives after 90 ms moves it back by 2 ms. Single late
    // frames so have a limited effect.
    const int64_t implied = now - elapsed_ns(n, ts);
    const int64_t step = 2 * (implied - n->base_rcvd_time) / 10;
    if (step != 0) {
      const int64_t old = n->base_rcvd_time;
      n->base_rcvd_time += step;
      OSM_LOG(OSM_LOG_DBG, kTag, "base_rcvd_time is newly assumed (frm_ts=%lld ms), curr=%lld, old=%lld, new=%lld (%lld ms)",
              static_cast<long long>(ts_ms(n, ts)), static_cast<long long>(now), static_cast<long long>(old),
              static_cast<long long>(n->base_rcvd_time), static_cast<long long>(ms_of(step)));
    }
  }
  n->last_rtp_ts = ts;
}

// Inserts the packet first and only then asks whether it had been requested, since the insert
// result decides which retransmission counter goes up.
void _vid_fsb_put_frame_into_buffer(cir_node_vid_fsb_t* n, cir_frame_t* frame) {
  const cir_frame_rtp_desc_t* r = &frame->desc.rtp_desc;
  // Equal timestamps are refused too: the rest of a frame that was played incomplete is of no use
  // once the frame has gone out.
  if (n->last_played && n->last_played->desc.rtp_desc.xts >= r->xts) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Discard an old frame, last_played_xts=%lld, frame_xts=%lld (seq=%lld)",
            static_cast<long long>(n->last_played->desc.rtp_desc.xts), static_cast<long long>(r->xts),
            static_cast<long long>(r->xseq));
    ++n->stat.discarded;
    return;
  }
  const int res = cir_frame_stream_buff_insert(n->fsb, frame);
  if (res == CIR_FSB_INSERT_OK)
    ++n->stat.put_packets;
  else if (res == CIR_FSB_INSERT_DUPLICATE)
    ++n->stat.duplicated;
  else
    ++n->stat.discarded;
  if (!n->retxer || !cir_rtp_retxer_remove_requested(n->retxer, r->xseq)) return;
  const char* what = "DISCARDED";
  if (res == CIR_FSB_INSERT_OK) {
    ++n->stat.retrans_restored;
    what = "PUT";
  } else if (res == CIR_FSB_INSERT_DUPLICATE) {
    ++n->stat.retrans_duplicated;
    what = "DUPLICATED";
  } else {
    ++n->stat.retrans_discarded;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "A frame(xts=%lld)'s fragment is %s by retransmission, seq=%lld",
          static_cast<long long>(r->xts), what, static_cast<long long>(r->xseq));
}

// ---- playing ------------------------------------------------------------------

// The slot's frame on its own is whole: its start fragment, its end (the
// marker, or the next slot starting right after it) and every packet between.
bool slot_whole(cir_node_vid_fsb_t* n, cir_fsb_slot_t* h, cir_fsb_slot_t* next) {
  // Callers make sure that the slot is not empty, as both frames are used without a test.
  cir_frame_t* f = slot_first(h);
  cir_frame_t* l = slot_last(h);
  const uint32_t type = rvk3_util_frag_get_type(
      cir_frame_get_payload(f), cir_frame_get_payload_len(f), static_cast<int32_t>(cir_video_codec_type_to_rvk_version(n->codec)),
      static_cast<int32_t>(cir_video_codec_type_to_layer_codec(n->codec)), nullptr);
  if (!(type & RVK3_FRAG_FIRST)) return false;
  // Without a marker the end is known only from the next slot. If this slot ends at 105 and the
  // next starts at 106, nothing lies between and the frame is complete; if it starts at 107,
  // packet 106 is missing and might belong here.
  if (!l->desc.rtp_desc.marker) {
    if (!next) return false;
    if (slot_first(next)->desc.rtp_desc.xseq > l->desc.rtp_desc.xseq + 1) return false;
    OSM_LOG(OSM_LOG_INFO, kTag, "Timestamp is changed without maker and no-loss");
  }
  // From 100 to 105 takes six packets. The count can stand for completeness because the buffer
  // reports duplicates apart and does not add them.
  return slot_count(h) >= l->desc.rtp_desc.xseq - f->desc.rtp_desc.xseq + 1;
}

// A whole frame is not enough: it must also follow the last played packet directly, or a frame in
// between is missing entirely. After packet 105 a frame that starts at 106 passes, one that starts
// at 108 does not. With no last played frame, at the beginning or after a skip, this test falls
// away.
bool _vid_fsb_is_frame_all_assembled(cir_node_vid_fsb_t* n, cir_fsb_slot_t* h, cir_fsb_slot_t* next) {
  cir_frame_t* f = slot_first(h);
  if (!f || !slot_whole(n, h, next)) return false;
  return !n->last_played || f->desc.rtp_desc.xseq <= n->last_played->desc.rtp_desc.xseq + 1;
}

// The RVK3 descriptor of the slot's first packet when that packet starts
// its frame: false when the frame's start is missing or not RVK3.
bool slot_start(cir_fsb_slot_t* h, rvk3_pd_info_t* pd) {
  cir_frame_t* f = slot_first(h);
  if (!f) return false;
  *pd = rvk3_pd_info_t{};
  // A parse result of 0 means that the payload holds no RVK3 descriptor.
  if (rvk3_pd_parse(cir_frame_get_payload(f), cir_frame_get_payload_len(f), pd) == 0) return false;
  return (pd->flags & RVK3_PD_F) != 0;
}

// False here does not mean a delta frame: with the start missing, both this and slot_is_delta are
// false.
bool slot_is_key(cir_fsb_slot_t* h) {
  rvk3_pd_info_t pd;
  return slot_start(h, &pd) && pd.key != 0;
}

// Known to be a delta frame: its start is here and is not a key frame's.
bool slot_is_delta(cir_fsb_slot_t* h) {
  rvk3_pd_info_t pd;
  return slot_start(h, &pd) && pd.key == 0;
}

// The first whole key frame behind the head slot, or null.
cir_fsb_slot_t* key_slot_behind(cir_node_vid_fsb_t* n, cir_fsb_slot_t* h) {
  // The head itself is left out, as a key frame there takes the normal path. A key frame with
  // missing packets is passed over, because skipping to it would not help the decoder.
  for (cir_fsb_slot_t* s = slot_after(n->fsb, h); s; s = slot_after(n->fsb, s))
    if (slot_is_key(s) && slot_whole(n, s, slot_after(n->fsb, s))) return s;
  return nullptr;
}

// Called for an incomplete frame that has come due. As it is due, its lateness is at least the
// time in force, so each call adds 20 ms or more until the maximum is reached; from then on the
// tick plays the frame as it is, so the wait ends.
void _vid_fsb_stretch_buffering_time(cir_node_vid_fsb_t* n, cir_fsb_slot_t* h, int64_t now) {
  set_state(n, CIR_VID_FSB_ST_STRETCH);
  const int64_t xts = slot_first(h)->desc.rtp_desc.xts;
  const int64_t lateness = ceil10ms(now - elapsed_ns(n, xts) - n->base_rcvd_time);
  const int64_t lo = static_cast<int64_t>(n->min_buff_time_ms) * OSM_NS_PER_MS;
  const int64_t hi = static_cast<int64_t>(n->max_buff_time_ms) * OSM_NS_PER_MS;
  // With bounds of 20 and 400 ms, a lateness of 93 ms rounds to 100 and gives 120 ms; 390 ms would
  // give 410 and is cut to 400.
  const int64_t value = std::min(std::max(lo, std::min(lateness, hi)) + kStretchMarginNs, hi);
  // A stretch must not shorten the wait.
  if (value < n->curr_buff_time) return;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Waiting unassembled frame(frm_ts=%lld ms), updated the buffering time (stretch), %lld ms --> %lld ms",
          static_cast<long long>(ts_ms(n, xts)), static_cast<long long>(ms_of(n->curr_buff_time)),
          static_cast<long long>(ms_of(value)));
  // Both are set, or the next shrink would head for an outdated target.
  n->curr_buff_time = n->tar_buff_time = value;
}

// The buffering time the slot needed: the time it waited after its last
// packet arrived taken off the buffering time in force.
void _vid_fsb_update_rcvd_time(cir_node_vid_fsb_t* n, cir_fsb_slot_t* h, bool assembled, int64_t now) {
  // An incomplete frame counts with the full time in force, which keeps the window from suggesting
  // a shrink while packets are missing.
  int64_t value = n->curr_buff_time;
  if (assembled) {
    const int64_t xts = slot_first(h)->desc.rtp_desc.xts;
    int64_t arrival = 0;
    if (osm_hashmap_get_value(n->map_frm_rcvd_time, &xts, sizeof(xts), &arrival)) {
      // With 120 ms in force and the last packet in 70 ms ago, 50 ms would have been enough. The
      // inner minimum keeps the result from going below zero when the frame waited longer than the
      // buffering time.
      value = n->curr_buff_time - std::min(now - arrival, n->curr_buff_time);
      value = std::max(value, static_cast<int64_t>(n->min_buff_time_ms) * OSM_NS_PER_MS);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Not found value(rcvd_time), ts=%llums", static_cast<unsigned long long>(ts_ms(n, xts)));
    }
  }
  // Feeds the window whose largest value _vid_fsb_shrink_buffering_time reads next.
  osm_mvwnd_val_update(n->wnd_buff_dur, &now, value, nullptr);
}

// Sets only a new target; the tick lowers the time in force step by step, so that playing does not
// jump. Nothing happens while a stretch is on.
void _vid_fsb_shrink_buffering_time(cir_node_vid_fsb_t* n) {
  if (n->state == CIR_VID_FSB_ST_STRETCH) return;
  // For 10 seconds of monitoring this asks for at least 50 samples, and the next test for samples
  // that span at least 5 seconds. A short burst of good frames so cannot cut the delay.
  if (osm_mvwnd_get_count(n->wnd_buff_dur) < n->shrink_mon_sec * 10 / 2) return;
  if (osm_mvwnd_get_duration(n->wnd_buff_dur) < static_cast<int64_t>(n->shrink_mon_sec / 2) * 1000 * OSM_NS_PER_MS)
    return;
  const int64_t lo = static_cast<int64_t>(n->min_buff_time_ms) * OSM_NS_PER_MS;
  const int64_t hi = static_cast<int64_t>(n->max_buff_time_ms) * OSM_NS_PER_MS;
  int64_t m = lo;
  osm_list_t* head = osm_mvwnd_head(n->wnd_buff_dur);
  // The largest need in the window decides, so that the slowest recent frame would still have made
  // it in time.
  for (osm_list_t* p = head->next; p != head; p = p->next) {
    const auto* ae = static_cast<osm_array_elem_t*>(p->owner);
    m = std::max(m, static_cast<const osm_mvwnd_elem_t*>(ae->u.obj)->u.val);
  }
  const int64_t target = std::max(lo, std::min(ceil10ms(m), hi));
  // Growing is left to the stretch. A target already set is not announced again.
  if (target >= n->curr_buff_time || target == n->tar_buff_time) return;
  set_state(n, CIR_VID_FSB_ST_SHRINK);
  OSM_LOG(OSM_LOG_INFO, kTag, "Updated the target buffering time (shrink), %lld ms --> %lld ms",
          static_cast<long long>(ms_of(n->curr_buff_time)), static_cast<long long>(ms_of(target)));
  n->tar_buff_time = target;
}

// Sends the slot's packets in order, whether or not the frame is complete; assembled only changes
// the log. The caller pops the slot afterwards.
void _vid_fsb_play_frame(cir_node_vid_fsb_t* n, cir_fsb_slot_t* h, bool assembled) {
  cir_frame_t* f = slot_first(h);
  cir_frame_t* l = slot_last(h);
  if (n->last_played && n->last_played->desc.rtp_desc.xts >= f->desc.rtp_desc.xts) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Discard an old video frame (frm_ts=%lld), last_ts=%lld, frm_cnt=%zu",
            static_cast<long long>(f->desc.rtp_desc.xts), static_cast<long long>(n->last_played->desc.rtp_desc.xts),
            static_cast<size_t>(slot_count(h)));
    ++n->istat.discarded_at_play;
  } else {
    if (!assembled)
      OSM_LOG(OSM_LOG_INFO, kTag, "A frame is added to the stop (frm_ts=%lld), frm_seq=%lld~%lld (frm_cnt:%zu/%zu)",
              static_cast<long long>(f->desc.rtp_desc.xts), static_cast<long long>(f->desc.rtp_desc.xseq),
              static_cast<long long>(l->desc.rtp_desc.xseq), static_cast<size_t>(slot_count(h)),
              static_cast<size_t>(l->desc.rtp_desc.xseq - f->desc.rtp_desc.xseq + 1));
    rvk3_pd_info_t pd;
    // A key frame going out answers the decoder's request and ends the ban on resends. Its picture
    // id lets on_pei recognise later reports about older pictures.
    if (slot_start(h, &pd) && pd.key) {
      n->need_key = n->base_lost = false;
      n->last_key_pid = pd.pid;
    }
    const int64_t cnt = slot_count(h);
    for (int32_t i = 0; i < cnt; ++i)
      cir_unit_send_frame(&n->mod.unit, static_cast<cir_frame_t*>(osm_array_obj_get(h->frames, i)));
    ++n->stat.played_frames;
  }
  // The new frame is retained before the old one is released, and if that fails the old one stays.
  // The reference keeps its sequence number and timestamp readable after the slot has been popped;
  // both are compared with later packets.
  if (cir_frame_retain(l, n, "last_played")) {
    if (n->last_played) cir_frame_release(n->last_played, n, "last_played");
    n->last_played = l;
  }
  // Comes last, with last_played and the counters already up to date.
  cir_module_uc_newframe_arrived(&n->mod);
}

// ---- retransmission requests ---------------------------------------------------

void _vid_fsb_send_retrans_request(cir_node_vid_fsb_t* n, cir_frame_t* f, const uint16_t* seqs, uint32_t count) {
  // Each number takes at most six characters, five digits and a space, so eight per entry hold the
  // full list.
  char text[8 * CIR_VID_FSB_MAX_REQ_LIST + 8];
  int used = snprintf(text, sizeof(text), "seq=");
  for (uint32_t i = 0; i < count && used > 0 && static_cast<size_t>(used) < sizeof(text); ++i)
    used += snprintf(text + used, sizeof(text) - static_cast<size_t>(used), "%u ", seqs[i]);
  const uint32_t ssrc = f->desc.rtp_desc.ssrc;
  OSM_LOG(OSM_LOG_INFO, kTag, "Request the loss fragment retransmission in frame(ssrc=%u, ts=%lld ms), %s", ssrc,
          static_cast<long long>(ts_ms(n, f->desc.rtp_desc.xts)), text);
  cir_stat_t* obj = cir_stat_create(n->zone, "vfsb", kFbmCapacity);
  if (!obj) return;
  const int len = cir_fci_make_rrr(static_cast<uint8_t*>(obj->data), obj->capacity, 0, ssrc, seqs, count);
  // Only a message that could be built is counted and sent.
  if (len > 0) {
    obj->size = static_cast<uint32_t>(len);
    n->stat.retrans_requests += count;
    const cir_event_src_t src{CIR_EVENT_SRC_MODULE, &n->mod};
    cir_event_dispatch_async_with_data_param(n->mod.evtq, CIR_EVENT_FBM_RRR, &n->mod, &src, obj);
  }
  // Drops the reference from the creation, whether or not an event went out.
  cir_stat_release(obj);
}

// Works out the range of sequence numbers this slot should cover and lets the retransmitter pick
// the missing ones. If the slot before ends at 105, this one holds 108 and 110 and the next starts
// at 112, the range is 106 to 111 and 106, 107, 109 and 111 are missing. A gap between two slots
// falls into the ranges of both.
void request_slot(cir_node_vid_fsb_t* n, cir_fsb_slot_t* s, cir_fsb_slot_t* prev, cir_fsb_slot_t* next, int64_t now) {
  // A limit of 0 turns the requests off.
  if (!n->retxer || n->max_req_con_retrans_cnt == 0) return;
  cir_frame_t* f = slot_first(s);
  int64_t first;
  if (prev) {
    first = slot_last(prev)->desc.rtp_desc.xseq + 1;
  } else if (n->last_played) {
    first = n->last_played->desc.rtp_desc.xseq + 1;
  } else {
    const uint32_t type = rvk3_util_frag_get_type(
        cir_frame_get_payload(f), cir_frame_get_payload_len(f),
        static_cast<int32_t>(cir_video_codec_type_to_rvk_version(n->codec)),
        static_cast<int32_t>(cir_video_codec_type_to_layer_codec(n->codec)), nullptr);
    // With nothing before it to count from, a slot without its start fragment misses at least one
    // packet. How many more is not known, so just the one before is asked for.
    first = f->desc.rtp_desc.xseq - ((type & RVK3_FRAG_FIRST) ? 0 : 1);
  }
  // The newest slot has no upper neighbour, so only gaps up to its last received packet can be
  // seen.
  const int64_t last = next ? slot_first(next)->desc.rtp_desc.xseq - 1 : slot_last(s)->desc.rtp_desc.xseq;
  uint16_t seqs[CIR_VID_FSB_MAX_REQ_LIST];
  // The setting is capped by the array size, so that the list cannot overrun seqs.
  const uint32_t cap = std::min<uint32_t>(n->max_req_con_retrans_cnt, CIR_VID_FSB_MAX_REQ_LIST);
  const uint32_t count = cir_rtp_retxer_gather_loss_packet(n->retxer, first, last, s->frames, now, seqs, cap);
  if (count > 0) _vid_fsb_send_retrans_request(n, f, seqs, count);
}

// Runs at the end of a tick over all slots still waiting, oldest first, so that requests go out
// long before a frame comes due.
void _vid_fsb_pick_lost_packets(cir_node_vid_fsb_t* n, int64_t now) {
  if (cir_frame_stream_buff_is_empty(n->fsb)) return;
  if (n->nanlz) {
    osm_math_stu32_t st{};
    cir_rtp_net_analyze_rx_get_short_term_xod_stat(n->nanlz, &st);
    // Delay variation lately measured, capped at 100 ms; it decides how long the newest slot is
    // left alone.
    n->max_xod_ms = std::min<uint32_t>(st.max, 100);
    if (n->retxer && st.count > 0) cir_rtp_retxer_update_queue_delay(n->retxer, st.last);
  }
  cir_fsb_slot_t* prev = nullptr;
  for (cir_fsb_slot_t* s = cir_frame_stream_buff_get_head_slot(n->fsb); s; prev = s, s = slot_after(n->fsb, s)) {
    cir_fsb_slot_t* next = slot_after(n->fsb, s);
    const int64_t el = elapsed_ns(n, slot_first(s)->desc.rtp_desc.xts);
    // Packets of the newest frame may simply still be on their way, so it is examined only after
    // its expected arrival plus the measured variation.
    if (!next && now < n->base_rcvd_time + static_cast<int64_t>(n->max_xod_ms) * OSM_NS_PER_MS + el) return;
    // Time left until the frame is played at the latest. With the base at 0, a maximum of 400 ms,
    // a frame 100 ms in and now at 350 ms, 150 ms remain: with a round trip of 100 ms a request is
    // worth sending, with 200 ms the resend would come too late.
    const int64_t remaining =
        std::max<int64_t>(0, n->base_rcvd_time + static_cast<int64_t>(n->max_buff_time_ms) * OSM_NS_PER_MS + el - now);
    // Delta frames are useless to the decoder until a key frame comes. A slot whose start is
    // missing may be a key frame and is still asked for. The slot passed over still becomes prev,
    // so the next range begins behind it.
    if (n->base_lost && slot_is_delta(s)) continue;
    if (remaining >= n->rtt_ns) request_slot(n, s, prev, next, now);
  }
}

// ---- timer ----------------------------------------------------------------------

void _vid_fsb_dump_curr_stat(cir_node_vid_fsb_t* n) {
  // Logs the running totals; the short-term lateness figure is cleared at the end and so covers
  // only the time since the last dump.
  ++n->istat.dumps;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "[%03u] VidFsb describe state(%s)\n%5s , Played frames=%u, Discarded frames=%u\n%5s , Curr bufftime=%llums, "
          "Target bufftime=%llums (avg=%fms, std=%fms),\n%5s , Packets: put=%u, dup=%u, dis=%u\n%5s , Retrans: req=%u, "
          "res=%u, dup=%u, dis=%u, wait_ms=%u\n%5s , Abnormal timer scheduling: %s/%s",
          n->istat.dumps, cir_vid_fsb_state_to_str(n->state), "", n->stat.played_frames, n->istat.discarded_at_play, "",
          static_cast<unsigned long long>(ms_of(n->curr_buff_time)),
          static_cast<unsigned long long>(ms_of(n->tar_buff_time)), static_cast<double>(n->stat.jitter_ms.mean),
          osm_math_stflt_get_std(&n->stat.jitter_ms), "", n->stat.put_packets, n->stat.duplicated, n->stat.discarded,
          "", n->stat.retrans_requests, n->stat.retrans_restored, n->stat.retrans_duplicated, n->stat.retrans_discarded,
          n->max_xod_ms, "", StatText(&n->istat.late_wakeup_short).c_str(), StatText(&n->stat.late_wakeup_ms).c_str());
  osm_math_sti64_reset(&n->istat.late_wakeup_short);
}

void _vid_fsb_schedule_timer_on_fired(void* arg) {
  auto* n = static_cast<cir_node_vid_fsb_t*>(arg);
  // The clock is read once, so that all decisions of a tick rest on the same time.
  _vid_fsb_schedule_timer_on_fired_at(n, osm_time_get_mono_ns());
}

// Gives back the module reference the timer held, taken in _vid_fsb_begin_schedule_timer.
void _vid_fsb_timer_finalized(void* arg) { cir_module_release(static_cast<cir_module_t*>(arg)); }

bool _vid_fsb_begin_schedule_timer(cir_node_vid_fsb_t* n) {
  // A second start, or a resume while running, keeps the timer there is.
  if (n->timer) return true;
  // 0 tells the first tick that there is no earlier one, so the pause before is not counted as a
  // late wakeup.
  n->last_fire_time = 0;
  // The timer's argument is the node, so the module must live until the finalizer has run. If no
  // timer could be made, the reference is given back below.
  if (!cir_module_retain(&n->mod)) return false;
  n->timer = osm_tasktimer_run(n->mod.taskq, _vid_fsb_schedule_timer_on_fired, CIR_VID_FSB_TIMER_MS * OSM_NS_PER_MS, 0,
                               -1, nullptr, _vid_fsb_timer_finalized, n);
  if (!n->timer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to create a schedule timer");
    cir_module_release(&n->mod);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Begin schedule timer, timer_period = %ums", CIR_VID_FSB_TIMER_MS);
  return true;
}

// May be called at any time and more than once: the cleared pointer makes the next call do
// nothing.
void stop_timer(cir_node_vid_fsb_t* n) {
  if (!n->timer) return;
  osm_tasktimer_cancel(n->timer);
  osm_tasktimer_release(n->timer);
  n->timer = nullptr;
}

// Until a round trip is measured, the retransmitter's expiry is kept within
// half the longest time a frame may wait here. A longer one outlives the
// frame: a request that went unanswered (the request or its resend lost)
// would then never be asked for again before the frame is played
// incomplete, and every later picture would wait for the next key frame.
// Half the maximum leaves room for the repeated request's round trip. The
// first UPDATE_RTT replaces the bound with 1.5 x RTT.
void bound_expiry_without_rtt(cir_node_vid_fsb_t* n) {
  // A maximum of 400 ms gives 200 ms; a maximum of 60 ms would give 30 and is raised to 40, two
  // timer periods. Called from open and whenever the maximum changes.
  if (!n->retxer || n->rtt_ns != 0) return;
  const uint32_t floor_ms = 2 * CIR_VID_FSB_TIMER_MS;
  const uint32_t bound = std::min(kRetxerExpireMs, std::max(n->max_buff_time_ms / 2, floor_ms));
  if (bound == cir_rtp_retxer_get_expire_ms(n->retxer)) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Retransmission requests expire after %u ms until a round trip is measured", bound);
  cir_rtp_retxer_set_expire_ms(n->retxer, bound);
}

// The PEI message an FBM_PEI event carries: the picture id the error lies
// at (the last decoded one plus the error count) and whether it lies in the
// base layer (temporal and spatial layer 0). False when the event carries
// no PEI message.
bool pei_of(const cir_event_t* e, int32_t* err_pid, bool* base) {
  if (e->param_type != CIR_EVENT_PARAM_DATA || !e->param.data) return false;
  const auto* obj = reinterpret_cast<const cir_stat_t*>(e->param.data);
  const auto* p = static_cast<const uint8_t*>(obj->data);
  // The length field of an RTCP packet counts 32-bit words less one: a value of 3 stands for 16
  // bytes. A record whose size does not match exactly is refused before it is parsed.
  if (!p || obj->size < 4 || obj->size != (static_cast<uint32_t>(p[2] << 8 | p[3]) + 1) * 4) return false;
  cir_fci_pei_t pei{};
  if (!_fci_parse_scp_hdr(p, obj->size, &pei)) return false;
  *err_pid = (pei.last_pid + pei.error_count) & 0xffff;
  *base = pei.t == 0 && pei.s == 0;
  return true;
}

void on_pei(cir_node_vid_fsb_t* n, const cir_event_t* e) {
  // Picture ids are compared as a signed 16-bit difference, so the order holds across the wrap: an
  // error at 5 after key frame 65530 gives 11 and counts, an error at 65530 after key frame 5
  // gives -11 and is ignored.
  int32_t err_pid = 0;
  bool base = false;
  const bool parsed = pei_of(e, &err_pid, &base);
  // The decoder works behind this buffer: a request about a picture before
  // the key frame played last is answered already.
  if (parsed && n->last_key_pid >= 0 && static_cast<int16_t>(err_pid - n->last_key_pid) < 0) return;
  if (!n->base_lost && parsed && base)
    OSM_LOG(OSM_LOG_INFO, kTag, "The decoder lost the base layer at pid %d: no resends of delta frames until a key frame",
            static_cast<int>(err_pid));
  // Set even if the message could not be read; only the finer knowledge about the base layer needs
  // a parsed one.
  n->need_key = true;
  // Once set it stays, also when a later report concerns another layer, until a key frame is
  // played or the buffer is cleaned.
  n->base_lost = n->base_lost || (parsed && base);
}

// Both subscriptions end up here, on the module's task queue, so the fields shared with the tick
// need no lock.
void _vid_fsb_on_rx_event(osm_evtq_event_t* ev) {
  auto* n = static_cast<cir_node_vid_fsb_t*>(ev->user_data);
  cir_event_t* e = cir_event_from_evtq(ev);
  if (!e) return;
  if (e->id == CIR_EVENT_FBM_PEI) {
    on_pei(n, e);
    return;
  }
  if (e->id != CIR_EVENT_UPDATE_RTT) return;
  // The event carries milliseconds. A value other than 0 also ends the provisional expiry, as
  // bound_expiry_without_rtt then returns at once.
  n->rtt_ns = static_cast<int64_t>(e->param.u32) * OSM_NS_PER_MS;
  OSM_LOG(OSM_LOG_INFO, kTag, "Updated current RTT, rtt=%u ms", e->param.u32);
  if (n->retxer) cir_rtp_retxer_update_rtt(n->retxer, e->param.u32);
}

// ---- operations -----------------------------------------------------------------

bool _vid_fsb_init(cir_module_t* m, const char*, void* arg) {
  // Sets the defaults that controls may change before open. Buffers are not made here but in open.
  cir_node_vid_fsb_t* n = fsb_of(m);
  n->max_buff_time_ms = 400;
  n->min_buff_time_ms = 20;
  n->shrink_mon_sec = 10;
  n->buf_shrink_unit_ms = 100;
  n->enable_retrans = true;
  n->max_req_con_retrans_cnt = 5;
  n->ts_res = kTsRes;
  n->state = CIR_VID_FSB_ST_INIT;
  n->curr_buff_time = n->tar_buff_time = 20 * OSM_NS_PER_MS;
  n->max_xod_ms = 100;
  // -1 means that no key frame has been played, in which case on_pei accepts each report.
  n->last_key_pid = -1;
  cir_internal_stat_vid_fsb_init(&n->stat);
  memset(&n->istat, 0, sizeof(n->istat));
  // The analyzer is optional. It is kept only with a reference of its own, which release_owned
  // gives back.
  if (arg && cir_rtp_net_analyze_rx_retain(static_cast<cir_rtp_net_analyze_rx_t*>(arg)))
    n->nanlz = static_cast<cir_rtp_net_analyze_rx_t*>(arg);
  m->unit.iface.accept_signal = 1;
  OSM_LOG(OSM_LOG_INFO, kTag, "_node_vid_fsb_init, curr_buff_time=%lld", static_cast<long long>(n->curr_buff_time));
  return true;
}

// The timer goes first, so that no tick meets released buffers, then the frames while buffer and
// map still exist, and the zone last, as the others were created with it. Clearing each pointer
// lets close, uninit and a failed open all call this without releasing anything twice.
void release_owned(cir_node_vid_fsb_t* n) {
  stop_timer(n);
  _vid_fsb_clean_strm_buff(n);
  if (n->fsb) cir_frame_stream_buff_release(n->fsb);
  n->fsb = nullptr;
  osm_hashmap_release(n->map_frm_rcvd_time);
  n->map_frm_rcvd_time = nullptr;
  osm_mvwnd_release(n->wnd_buff_dur);
  n->wnd_buff_dur = nullptr;
  cir_rtp_retxer_release(n->retxer);
  n->retxer = nullptr;
  cir_rtp_net_analyze_rx_release(n->nanlz);
  n->nanlz = nullptr;
  osm_obj_release_default(n->zone);
  n->zone = nullptr;
}

// Creates only what is not there yet, so a repeated open keeps the existing buffers.
bool _vid_fsb_open(cir_module_t* m, void* arg) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid NULL");
    return false;
  }
  n->codec = attr->u.video.codec_type;
  n->ts_res = kTsRes;
  if (!n->zone) n->zone = osm_zone_create("node_vid_fsb");
  if (!n->zone) {
    OSM_LOG_ASSERT("mzone creation failure");
    return false;
  }
  if (!n->fsb) n->fsb = cir_frame_stream_buff_create_with_allow_past_frame(n->zone, "vid-fsb", false);
  if (!n->fsb) {
    OSM_LOG(OSM_LOG_MIN, kTag, "fsb creation failure");
    osm_obj_release_default(n->zone);
    n->zone = nullptr;
    return false;
  }
  cir_frame_stream_buff_set_rtpts_resolution(n->fsb, static_cast<int32_t>(kTsRes));
  if (!n->map_frm_rcvd_time) n->map_frm_rcvd_time = osm_hashmap_create_with_zone(n->zone, "map_frm_rcvd_time", 5);
  if (!n->wnd_buff_dur)
    n->wnd_buff_dur =
        osm_mvwnd_create(n->zone, "wnd_buff_dur", static_cast<int64_t>(n->shrink_mon_sec) * 1000 * OSM_NS_PER_MS);
  if (!n->map_frm_rcvd_time || !n->wnd_buff_dur) {
    OSM_LOG_ASSERT("Failed to allocate memory.");
    release_owned(n);
    return false;
  }
  if (n->enable_retrans && !n->retxer) {
    n->retxer = cir_rtp_retxer_create("vid_rtp_retxer", n->zone, n->max_req_con_retrans_cnt, kRetxerExpireMs);
    // Not fatal: the node then plays without asking for lost packets, as each use of the
    // retransmitter tests for null.
    if (!n->retxer) OSM_LOG(OSM_LOG_MIN, kTag, "failed to create rtp_retxer");
  }
  // Must follow the creation, since without a retransmitter it does nothing.
  bound_expiry_without_rtt(n);
  // The flag keeps a repeated open from subscribing twice, and close undoes both subscriptions.
  if (m->evtq && !n->subscribed) {
    osm_evtq_regist_int_with_taskq(m->evtq, n, CIR_EVENT_UPDATE_RTT, _vid_fsb_on_rx_event, n, m->taskq);
    osm_evtq_regist_int_with_taskq(m->evtq, n, CIR_EVENT_FBM_PEI, _vid_fsb_on_rx_event, n, m->taskq);
    n->subscribed = true;
  }
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    osm_log_mmsg_t msg{};
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_node_vid_fsb_attr_t", "Default Attributes");
    osm_log_msg_add(&msg, "Maximum frame stream buffer length (msec)(osm_uint_t): %u", n->max_buff_time_ms);
    osm_log_msg_add(&msg, "Minimum frame stream buffer length (msec)(osm_uint_t): %u", n->min_buff_time_ms);
    osm_log_msg_add(&msg, "Monitoring duration of shrinking buffer length (sec)(osm_uint_t): %u", n->shrink_mon_sec);
    osm_log_msg_add(&msg, "Reducing unit per sec of buffer length in shrinking (msec)(osm_uint_t): %u",
                    n->buf_shrink_unit_ms);
    osm_log_msg_add(&msg, "Enable/Disable loss pkt retransmission(osm_bool_t): %u", n->enable_retrans ? 1u : 0u);
    osm_log_msg_add(&msg, "Maximum the count of concurrent retrans. request(osm_uint_t): %u", n->max_req_con_retrans_cnt);
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "_node_vid_fsb_open, codec=%s, ts_res=%lld", cir_video_codec_type_to_short_str(n->codec),
          static_cast<long long>(n->ts_res));
  return true;
}

bool _vid_fsb_start(cir_module_t* m) { return _vid_fsb_begin_schedule_timer(fsb_of(m)); }
bool _vid_fsb_resume(cir_module_t* m) { return _vid_fsb_begin_schedule_timer(fsb_of(m)); }

// Unlike pause this also forgets the time base, so the next start ties timestamps and clock
// together anew. The statistics are kept and logged as totals.
bool _vid_fsb_stop(cir_module_t* m) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  stop_timer(n);
  _vid_fsb_clean_strm_buff(n);
  reset_base(n);
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return true;
  osm_ostr_t* text = osm_ostr_create(nullptr);
  if (text) cir_stat_vid_fsb_print(&n->stat, "%s", text, 0);
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_internal_stat_vid_fsb_t", "VidFsb Stat");
  osm_log_msg_add_lines(&msg, text ? osm_ostr_get_str(text) : "", "Base statistics(cir_stat_vid_fsb_t): ");
  osm_log_msg_add(&msg, "Count of play timer schedule(osm_uint64_t): %llu",
                  static_cast<unsigned long long>(n->istat.expiries));
  osm_log_msg_add(&msg, "Count of printing describe(osm_uint_t): %u", n->istat.dumps);
  osm_log_msg_add(&msg, "Count of discarded frames(osm_uint_t): %u", n->istat.discarded_at_play);
  osm_log_msg_add(&msg, "Abnormal vFSB scheduling(SHORT TERM), wakeup is too late (msec)(osm_math_sti64_t): %s",
                  StatText(&n->istat.late_wakeup_short).c_str());
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
  osm_ostr_release(text);
  return true;
}

// The time base stays, so after resume new packets continue on the same time line.
bool _vid_fsb_pause(cir_module_t* m) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  stop_timer(n);
  _vid_fsb_clean_strm_buff(n);
  return true;
}

bool _vid_fsb_close(cir_module_t* m) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  // Unsubscribed first, because the event handler uses the retransmitter that is released right
  // after.
  if (n->subscribed) {
    osm_evtq_unregist_int(m->evtq, n, CIR_EVENT_UPDATE_RTT, _vid_fsb_on_rx_event);
    osm_evtq_unregist_int(m->evtq, n, CIR_EVENT_FBM_PEI, _vid_fsb_on_rx_event);
    n->subscribed = false;
  }
  release_owned(n);
  return true;
}

bool _vid_fsb_uninit(cir_module_t* m) {
  // Covers a module that is torn down without close; after a close there is nothing left to
  // release.
  release_owned(fsb_of(m));
  return true;
}

bool _vid_fsb_getstat(cir_module_t* m, void* stat) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  auto* out = static_cast<cir_node_vid_fsb_stat_t*>(stat);
  if (!out) return false;
  out->kind = CIR_NODE_STAT_KIND_VID_FSB;
  // The record is copied first, as the state text and the target time are filled in only in the
  // copy and would otherwise be overwritten.
  out->rec = n->stat;
  snprintf(out->rec.status, sizeof(out->rec.status), "%s", cir_vid_fsb_state_to_str(n->state));
  out->rec.target_jitter_ms = static_cast<uint32_t>(ms_of(n->tar_buff_time));
  return true;
}

// Stores the packet and returns without output; frames leave later from the timer. The base is
// updated before the insert, so that the arrival time is known when the slot comes due.
int32_t _vid_fsb_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq)) OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  if (!frame) return CIR_ERROR;
  const uint32_t fmt = frame->desc.format;
  if (fmt & CIR_FRAME_FMT_SIGNAL) {
    // The sender's timestamps and sequence numbers begin anew, so old frames and the old base must
    // go before a packet of the new stream is placed.
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      _vid_fsb_clean_strm_buff(n);
      reset_base(n);
    }
    // A pure signal is passed on at once, ahead of waiting frames. A frame that also carries other
    // format bits goes on into the buffer.
    if (fmt == CIR_FRAME_FMT_SIGNAL) {
      cir_unit_send_frame(&m->unit, frame);
      return CIR_OK;
    }
  }
  // There is no buffer before open or after close.
  if (!n->fsb) return CIR_ERROR_INVALID_STATUS;
  // A frame without RTP description has no timestamp to place it by: the
  // buffer refuses it, and it moves no base.
  if (fmt & CIR_FRAME_FMT_RTP) _vid_fsb_update_base_time(n, frame, osm_time_get_mono_ns());
  _vid_fsb_put_frame_into_buffer(n, frame);
  return CIR_OK_NO_OUTPUT;
}

int32_t _vid_fsb_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  const int32_t key = va_arg(*args, int32_t);
  const uint32_t v = va_arg(*args, uint32_t);
  // Cut to INT32_MAX, so that a huge value fails the range test and does not turn negative.
  const auto iv = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
  // Both times must keep to a lowered maximum at once: with 300 ms in force, a new maximum of 200
  // ms brings it to 200.
  auto lower_to = [n](int64_t cap) {
    if (n->curr_buff_time > cap) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Update curr_buff_time=%llu->%u", static_cast<unsigned long long>(ms_of(n->curr_buff_time)),
              static_cast<unsigned>(ms_of(cap)));
      n->curr_buff_time = cap;
    }
    if (n->tar_buff_time > cap) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Update tar_buff_time=%llu->%u", static_cast<unsigned long long>(ms_of(n->tar_buff_time)),
              static_cast<unsigned>(ms_of(cap)));
      n->tar_buff_time = cap;
    }
  };
  // The counterpart for a raised minimum; times already above it stay.
  auto raise_to = [n](int64_t floor) {
    if (n->curr_buff_time < floor) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Update curr_buff_time=%llu->%u", static_cast<unsigned long long>(ms_of(n->curr_buff_time)),
              static_cast<unsigned>(ms_of(floor)));
      n->curr_buff_time = floor;
    }
    if (n->tar_buff_time < floor) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Update tar_buff_time=%llu->%u", static_cast<unsigned long long>(ms_of(n->tar_buff_time)),
              static_cast<unsigned>(ms_of(floor)));
      n->tar_buff_time = floor;
    }
  };
  switch (key) {
    case CIR_NODE_VID_FSB_KEY_MAX_REQ_CON_RETRANS_CNT:
      if (!cir_node_vqe_in_range_int(kTag, key, iv, 0, CIR_VID_FSB_MAX_REQ_LIST)) return CIR_ERROR_INVALID_VALUE;
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify max_req_con_retrans_cnt=%u->%u", n->max_req_con_retrans_cnt, v);
      n->max_req_con_retrans_cnt = v;
      return CIR_OK;
    case CIR_NODE_VID_FSB_KEY_MAX_BUFF_TIME_MS:
      if (!cir_node_vqe_in_range_int(kTag, key, iv, 0, 1000)) return CIR_ERROR_INVALID_VALUE;
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify max_buff_time_ms=%u->%u", n->max_buff_time_ms, v);
      n->max_buff_time_ms = v;
      lower_to(static_cast<int64_t>(v) * OSM_NS_PER_MS);
      // The provisional expiry is half the maximum and has to follow it.
      bound_expiry_without_rtt(n);
      return CIR_OK;
    case CIR_NODE_VID_FSB_KEY_MIN_BUFF_TIME_MS:
      if (!cir_node_vqe_in_range_int(kTag, key, iv, 0, 500)) return CIR_ERROR_INVALID_VALUE;
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify min_buff_time_ms=%u->%u", n->min_buff_time_ms, v);
      n->min_buff_time_ms = v;
      raise_to(static_cast<int64_t>(v) * OSM_NS_PER_MS);
      return CIR_OK;
    case CIR_NODE_VID_FSB_KEY_BUF_SHRINK_UNIT_MS:
      if (!cir_node_vqe_in_range_int(kTag, key, iv, 1, 1000)) return CIR_ERROR_INVALID_VALUE;
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify buf_shrink_unit_ms=%u->%u", n->buf_shrink_unit_ms, v);
      n->buf_shrink_unit_ms = v;
      return CIR_OK;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control. The control key(%d) does not supported", key);
      return CIR_ERROR_NOT_SUPPORTED;
  }
}

// The flag decides in open whether a retransmitter is made and on each tick whether losses are
// looked for.
int32_t _vid_fsb_ctrl_enable_retrans(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_vid_fsb_t* n = fsb_of(m);
  const bool on = va_arg(*args, uint32_t) != 0;
  if (on != n->enable_retrans) OSM_LOG(OSM_LOG_INFO, kTag, "Packet retransmission is %s", on ? "enabled" : "disabled");
  n->enable_retrans = on;
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MODIFY, _vid_fsb_ctrl_on_modify, nullptr},
    {CIR_NODE_VID_FSB_CTRL_ENABLE_RETRANS, _vid_fsb_ctrl_enable_retrans, nullptr},
};

const cir_module_def_t kDef = {
    "nd_vid_fsb",
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {_vid_fsb_init, _vid_fsb_open, _vid_fsb_start, _vid_fsb_stop, _vid_fsb_close, _vid_fsb_uninit, _vid_fsb_pause,
     _vid_fsb_resume, nullptr, _vid_fsb_getstat, _vid_fsb_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

// The decoder waits for a key frame and a whole one is behind the head: the
// frames before it cannot be decoded, so waiting for them (up to the
// maximum buffering time after a loss) only holds the picture back. They
// are dropped, and the buffering time becomes the key frame's own lateness
// (whole 10 ms, within the bounds), so that it is due now; the frames after
// it keep their pace from there.
void jump_to_key(cir_node_vid_fsb_t* n, cir_fsb_slot_t* k, int64_t now) {
  // k must lie behind the head in this buffer: the loop pops slots until k is the head.
  uint32_t dropped = 0;
  for (cir_fsb_slot_t* h = cir_frame_stream_buff_get_head_slot(n->fsb); h && h != k;
       h = cir_frame_stream_buff_get_head_slot(n->fsb)) {
    if (cir_frame_t* f = slot_first(h)) forget_arrivals_upto(n, f->desc.rtp_desc.xts);
    cir_frame_stream_buff_pop_slot(n->fsb);
    ++dropped;
  }
  // Counts slots, that is frames, not packets.
  n->istat.discarded_at_play += dropped;
  const int64_t xts = slot_first(k)->desc.rtp_desc.xts;
  const int64_t late = now - elapsed_ns(n, xts) - n->base_rcvd_time;
  // Rounded down, unlike in the stretch: 57 ms late gives 50 ms, so the due time lies 7 ms back
  // and the frame can go out in this tick. Rounded up to 60 it would still wait. A lateness below
  // the minimum is raised to it.
  const int64_t lateness = late - late % (10 * OSM_NS_PER_MS);
  const int64_t lo = static_cast<int64_t>(n->min_buff_time_ms) * OSM_NS_PER_MS;
  const int64_t hi = static_cast<int64_t>(n->max_buff_time_ms) * OSM_NS_PER_MS;
  const int64_t value = std::max(lo, std::min(lateness, hi));
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Skipped %u frames the decoder cannot use to the key frame (frm_ts=%lld ms), buffering time %lld ms --> %lld ms",
          dropped, static_cast<long long>(ts_ms(n, xts)), static_cast<long long>(ms_of(n->curr_buff_time)),
          static_cast<long long>(ms_of(value)));
  n->curr_buff_time = n->tar_buff_time = value;
  if (n->state == CIR_VID_FSB_ST_STRETCH) set_state(n, CIR_VID_FSB_ST_STABLE);
  // Played as it comes due; the continuity with the last played frame no
  // longer applies across the skip.
  if (n->last_played) cir_frame_release(n->last_played, n, "last_played");
  n->last_played = nullptr;
}

}  // namespace

void _vid_fsb_schedule_timer_on_fired_at(cir_node_vid_fsb_t* n, int64_t now) {
  // Has to run on the module's queue, as it changes the same fields as on_media and the controls.
  OSM_ASSERT_ON_QUEUE(n->mod.taskq);
  if (n->last_fire_time) {
    const int64_t gap = ms_of(now - n->last_fire_time);
    if (gap > kAbnormalGapMs) {
      osm_math_sti64_update(&n->stat.late_wakeup_ms, gap);
      osm_math_sti64_update(&n->istat.late_wakeup_short, gap);
      OSM_LOG(OSM_LOG_MIN, kTag, "Abnormal timer elapased %lld msec", static_cast<long long>(gap));
    }
  }
  n->last_fire_time = now;
  // At the default unit of 100 ms a tick takes off 100 / 50 = 2 ms, about 100 ms in a second.
  // Going from 120 to 50 ms so needs 35 ticks. The last step is cut to land on the target, and the
  // tick after it returns to STABLE.
  if (n->state == CIR_VID_FSB_ST_SHRINK) {
    if (n->tar_buff_time < n->curr_buff_time)
      n->curr_buff_time -= std::min(static_cast<int64_t>(n->buf_shrink_unit_ms / 50) * OSM_NS_PER_MS,
                                    n->curr_buff_time - n->tar_buff_time);
    else
      set_state(n, CIR_VID_FSB_ST_STABLE);
  }
  ++n->istat.expiries;
  osm_math_stflt_update(&n->stat.jitter_ms, static_cast<float>(ms_of(n->curr_buff_time)));
  if (n->istat.expiries % kDumpEvery == 0) _vid_fsb_dump_curr_stat(n);
  // Without a base no due time can be worked out.
  if (!n->base_set || !n->fsb) return;

  // The head is fetched anew in each round because the body pops slots. One tick may play several
  // frames if they have all come due.
  for (cir_fsb_slot_t* h = cir_frame_stream_buff_get_head_slot(n->fsb); h; h = cir_frame_stream_buff_get_head_slot(n->fsb)) {
    cir_frame_t* f = slot_first(h);
    if (!f) {
      cir_frame_stream_buff_pop_slot(n->fsb);
      continue;
    }
    // After a jump the loop looks again, so with several whole key frames waiting it moves on to
    // the last of them. It ends because each jump removes at least one slot; the request itself is
    // cleared when the key frame is played.
    if (n->need_key) {
      cir_fsb_slot_t* k = key_slot_behind(n, h);
      if (k) {
        jump_to_key(n, k, now);
        continue;
      }
    }
    // With the base received at 1000 ms, 120 ms of buffering and a frame 300 ms in, the frame is
    // due at 1420 ms. Later slots have later timestamps, so the loop can stop at the first one not
    // due.
    if (now < n->base_rcvd_time + n->curr_buff_time + elapsed_ns(n, f->desc.rtp_desc.xts)) break;
    const bool assembled = _vid_fsb_is_frame_all_assembled(n, h, slot_after(n->fsb, h));
    if (assembled) {
      if (n->state == CIR_VID_FSB_ST_STRETCH) set_state(n, CIR_VID_FSB_ST_STABLE);
    } else if (n->curr_buff_time < static_cast<int64_t>(n->max_buff_time_ms) * OSM_NS_PER_MS) {
      _vid_fsb_stretch_buffering_time(n, h, now);
      break;
    }
    // Measured before playing, while the slot and its arrival entry are still there.
    _vid_fsb_update_rcvd_time(n, h, assembled, now);
    _vid_fsb_shrink_buffering_time(n);
    // Copied now, because the frame may be gone once playing has returned.
    const int64_t xts = f->desc.rtp_desc.xts;
    _vid_fsb_play_frame(n, h, assembled);
    // Playing may have called out: the node may have been stopped meanwhile.
    if (!n->fsb || cir_frame_stream_buff_get_head_slot(n->fsb) != h) break;
    forget_arrivals_upto(n, xts);
    cir_frame_stream_buff_pop_slot(n->fsb);
  }
  // Comes after playing, so that only frames still waiting are considered. The buffer is tested
  // again because playing may have led to a close.
  if (n->enable_retrans && n->fsb) _vid_fsb_pick_lost_packets(n, now);
}

const char* cir_vid_fsb_state_to_str(int32_t state) {
  switch (state) {
    case CIR_VID_FSB_ST_INIT: return "INIT";
    case CIR_VID_FSB_ST_STABLE: return "STABLE";
    case CIR_VID_FSB_ST_SHRINK: return "SHRINK";
    case CIR_VID_FSB_ST_STRETCH: return "STRETCH";
    default: return "undefined-fsb-st";
  }
}

// The record size goes along with the definition, since the module's record is the whole
// cir_node_vid_fsb_t and not just its mod part.
bool cir_node_vid_fsb_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "nd_vid_fsb", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_vid_fsb_t)), &kDef);
}

// The call stream base: creation, states, controls, media-engine context and
// events, getters, media-engine control wrappers, packet paths, the
// per-stream SRTP key, bitrates, sub-group channels, media logs and the
// no-source check.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "callengine/stream/mrl_stream.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "callengine/stream/mrl_stream_int.h"
#include "media/core/cir_mediaprobe.h"
#include "media/format/cir_medialog.h"
#include "media/format/cir_replacer.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "mSTREAM";
const char kOwner[] = "strm";
// Returned to the media engine when the creator has registered no callback for the frame, or has
// lost it through unlink_all_cb.
constexpr int32_t kCirNoCallback = -100;
// The crypto type without encryption: mrl_stream_set_crypto_key refuses it, and attach_rc_taps
// leaves the reporting at the input while the stream has it.
constexpr uint32_t kSrtpNull = 0;

const char* str_of(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }
const char* or_nil(const char* s) { return s ? s : "(null)"; }

osm_ostr_t* dup_str(osm_zone_t* zone, const char* text) {
  return text ? osm_ostr_create_with_str(zone, text) : nullptr;
}

void release_str(mrl_stream_ostr_ref* s) { s->release(); }

bool is_send(const mrl_stream_t* s) { return s->dir == MRL_DIR_SEND; }

// Who the peer is depends on the direction: the destination of a send stream, the source of a
// receive stream. Stop events and the media-engine stream's name take their user id from here.
const char* peer_userid(mrl_stream_t* s) { return str_of(is_send(s) ? s->dst_userid : s->src_userid); }
const char* local_userid(mrl_stream_t* s) { return str_of(is_send(s) ? s->src_userid : s->dst_userid); }

// ---- events --------------------------------------------------------------------

void fire(mrl_stream_t* s, mrl_stream_evt_t* evt) {
  // Events go to the creator on the calling thread. They sit on the sender's stack, and so can the
  // records they point to, such as the counters in fire_stat: the callback must copy what it wants
  // to keep.
  if (!s->evt_cb) return;
  evt->stream = s;
  evt->state = evt->evt == MRL_STREAM_EVT_STATE_UPDATE ? evt->state : s->state;
  evt->user_data = s->user_data;
  s->evt_cb(evt);
}

void fire_simple(mrl_stream_t* s, uint32_t id) {
  mrl_stream_evt_t evt{};
  evt.evt = id;
  fire(s, &evt);
}

void fire_mcmmd(mrl_stream_t* s, uint32_t ctrl, uint32_t reason) {
  mrl_stream_evt_t evt{};
  evt.evt = MRL_STREAM_EVT_REQ_SEND_MCMMD_MSG;
  evt.data.mcmmd.ctrl = ctrl;
  evt.data.mcmmd.reason = reason;
  fire(s, &evt);
}

// Milliseconds since the STREAM_START event; 0 before it and again after a stop. The 32-bit value
// wraps after about 49 days.
uint32_t duration_ms(mrl_stream_t* s) {
  if (!s->start_time) return 0;
  return static_cast<uint32_t>((osm_time_get_mono_ns() - s->start_time) / 1000000);
}

// Serves the periodic reports of the media engine and the last report of mrl_stream_stop, which
// passes the kind's statistics. The variant goes out with the final report alone. The duration is
// worked out here, so a stop must keep start_time until this has run.
void fire_stat(mrl_stream_t* s, cir_stat_t* stat, bool final_report) {
  if (!s->evt_cb) return;
  mrl_stream_counters_t counters = mrl_stream_get_counters(s);
  mrl_stream_evt_t evt{};
  evt.evt = MRL_STREAM_EVT_PERIODIC_STAT_REPORT;
  evt.data.stat.stat = stat;
  evt.data.stat.counters = &counters;
  evt.data.stat.final_report = final_report ? 1 : 0;
  evt.data.stat.variant = final_report ? s->variant : 0;
  evt.data.stat.duration_ms = duration_ms(s);
  fire(s, &evt);
}

// Stores the state before the event goes out, so a callback that asks for the state sees the new
// one. Moving to the present state raises no event.
void transit_state(mrl_stream_t* s, uint32_t state) {
  if (s->state == state) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] state(%s) need no transition", s->label, mrl_stream_state_str(state));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] stream state transition: %s ==> %s", s->label,
          mrl_stream_state_str(s->state), mrl_stream_state_str(state));
  std::atomic_ref<uint32_t>(s->state).store(state, std::memory_order_relaxed);  // read by device threads
  mrl_stream_evt_t evt{};
  evt.evt = MRL_STREAM_EVT_STATE_UPDATE;
  evt.state = state;
  // Stops also say why and by whom, so rel_code and local_stop must be set before the transition,
  // as mrl_stream_stop does. A local stop names this side's user, a remote one the peer.
  if (state == MRL_STREAM_STATE_STOPPING || state == MRL_STREAM_STATE_STOPPED) {
    evt.data.state_update.rel_code = s->rel_code;
    evt.data.state_update.userid = s->local_stop ? local_userid(s) : peer_userid(s);
  }
  fire(s, &evt);
}

// Reports a change of the paused flag once. Resuming also clears local_pause, so a later pause by
// the peer is not taken for a local one.
void transit_paused(mrl_stream_t* s, uint8_t paused) {
  if (s->paused.load(std::memory_order_relaxed) == paused) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] paused state transition: %s ==> %s", s->label,
          s->paused.load(std::memory_order_relaxed) ? "pause" : "resume", paused ? "pause" : "resume");
  s->paused.store(paused, std::memory_order_relaxed);
  if (!paused) s->local_pause.store(0, std::memory_order_relaxed);
  mrl_stream_evt_t evt{};
  evt.evt = MRL_STREAM_EVT_PAUSE_STATE_CHANGED;
  evt.data.paused = paused;
  fire(s, &evt);
}

// ---- no-source check -------------------------------------------------------------

void stop_no_src_timer(mrl_stream_t* s) {
  // The stream reference that the timer holds comes back through on_timer_finalized, not here.
  // Without a timer the call does nothing.
  if (!s->no_src_timer) return;
  osm_wqtimer_cancel(s->no_src_timer);
  osm_wqtimer_release(s->no_src_timer);
  s->no_src_timer = nullptr;
}

// Runs once a second. Packets seen since the previous check move last_check_time to now; without
// any it stays, and the silence adds up. With a limit of 10000 ms the event comes at the first
// check where at least 10000 ms have passed.
void on_timer_media_check(void* arg) {
  auto* s = static_cast<mrl_stream_t*>(arg);
  if (s->state != MRL_STREAM_STATE_STARTED || s->paused.load(std::memory_order_relaxed)) return;
  const int64_t now = osm_time_get_mono_ns();
  if (s->put_cnt.load(std::memory_order_relaxed) > 0) {
    s->put_cnt.store(0, std::memory_order_relaxed);
    s->last_check_time = now;
    return;
  }
  const int64_t elapsed = (now - s->last_check_time) / 1000000;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream [%s] hasn't put any frame into source for %llu ms", s->label,
          static_cast<unsigned long long>(elapsed));
  // A limit of 0 keeps the check running for the log but raises no event.
  if (s->no_src_timeout_ms == 0 || elapsed < static_cast<int64_t>(s->no_src_timeout_ms)) return;
  OSM_LOG(OSM_LOG_MIN, kTag, "stream [%s] exceeded no source put timeout for %ums(<%llums)", s->label,
          s->no_src_timeout_ms, static_cast<unsigned long long>(elapsed));
  fire_simple(s, MRL_STREAM_EVT_NO_SRC_TIMEOUT);
  // Starts the silence anew, so a source that stays quiet raises the event again after another
  // full limit and not at the next check.
  s->put_cnt.store(0, std::memory_order_relaxed);
  s->last_check_time = now;
}

void on_timer_finalized(void* arg) { mrl_stream_release(static_cast<mrl_stream_t*>(arg)); }

// Sets the silence clock to now, also when a timer already runs, so time before a start or resume
// does not count. The timer owns one stream reference, returned by its finalizer, or here when no
// timer could be made.
void start_no_src_check(mrl_stream_t* s) {
  if (s->no_src_check_disabled) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] disabled no source media check", s->label);
    return;
  }
  s->last_check_time = osm_time_get_mono_ns();
  s->put_cnt.store(0, std::memory_order_relaxed);
  if (s->no_src_timer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] already has media timer", s->label);
    return;
  }
  if (!mrl_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream is releasing, cannot start no source timer");
    return;
  }
  s->no_src_timer = osm_wqtimer_run(s->wq, on_timer_media_check, static_cast<uint64_t>(OSM_NS_PER_S),
                                    static_cast<uint64_t>(OSM_NS_PER_S), nullptr, on_timer_finalized, 0, s);
  if (!s->no_src_timer) {
    OSM_LOG_ASSERT("cannot create no source timer");
    mrl_stream_release(s);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] start a media chk timer running, intv=%dms", s->label, 1000);
}

// ---- media logs and replacers ------------------------------------------------------

struct media_log_data {
  osm_obj_t obj;
  // Where in the media-engine stream the log is attached. The address is kept beside the log
  // because removing the tap needs the same pair again.
  osm_ostr_t* address;
  cir_medialog_t* log;
};

struct rpc_data {
  osm_obj_t obj;
  osm_ostr_t* address;
  cir_replacer_t* rpc;
};

void media_log_data_destroy(void* p) {
  auto* d = static_cast<media_log_data*>(p);
  cir_medialog_release(d->log);
  osm_ostr_release(d->address);
  osm_mem_release(d);
}

void rpc_data_destroy(void* p) {
  auto* d = static_cast<rpc_data*>(p);
  cir_replacer_release(d->rpc);
  osm_ostr_release(d->address);
  osm_mem_release(d);
}

const char* medialog_fmt_str(uint32_t fmt) {
  switch (fmt) {
    case 0: return "RAW";
    case 2: return "WAV";
    case 4: return "CIR1";
    default: return "undef-fmt";
  }
}

// Taps take frames from the media-engine stream's own zone, or from the zone made in
// create_cir_context while there is no such stream.
cir_frame_zone_t* tap_zone(mrl_stream_t* s) { return s->cstrm ? cir_stream_get_frame_zone(s->cstrm) : s->frame_zone; }

// Builds a log and puts it in the stream's list; nothing is tapped until attach_taps walks that
// list. True means the record was made, even if the log itself could not be created.
bool media_log_data_create(mrl_stream_t* s, const char* place, const char* dir, uint32_t fmt,
                           const char* log_name) {
  auto* d = static_cast<media_log_data*>(osm_mem_calloc(nullptr, 8, 1, sizeof(media_log_data)));
  if (!d) return false;
  osm_obj_init(d, "mldata", media_log_data_destroy, d);
  d->address = osm_ostr_create_with_str(s->zone, place);
  char name[64];
  snprintf(name, sizeof name, "mwt.%s", log_name);
  d->log = cir_medialog_create(name, dir, log_name, true, fmt, tap_zone(s));
  OSM_LOG(OSM_LOG_INFO, kTag, "MediaLog Created: address=%s, path=%s, fmt=%s(%d)", place, dir,
          medialog_fmt_str(fmt), static_cast<int>(fmt));
  // A failed log still keeps its record; attaching it then fails and is logged.
  osm_array_obj_add(s->medialogs, d);
  osm_obj_release(d, kOwner, __FILE__, __LINE__);
  return true;
}

void detach_rc_taps(mrl_stream_t* s);

// Removes the taps with the address and interface they were added with, before the media-engine
// stream closes. Giving up both lists afterwards makes the next open start with new ones.
void detach_taps(mrl_stream_t* s) {
  detach_rc_taps(s);
  const char* dir = mrl_dir_str(static_cast<int32_t>(s->dir));
  osm_array_for_each(s->medialogs, [&](osm_array_elem_t* e) {
    auto* d = static_cast<media_log_data*>(e->u.obj);
    if (!s->cstrm || !d->log ||
        !cir_stream_mprobe_remove_target(s->cstrm, str_of(d->address), cir_medialog_get_iface(d->log)))
      OSM_LOG(OSM_LOG_INFO, kTag, "Fail to Remove MediaLog into cstrm(%s) dir=%s", s->label, dir);
  });
  osm_array_for_each(s->replacers, [&](osm_array_elem_t* e) {
    auto* d = static_cast<rpc_data*>(e->u.obj);
    if (!s->cstrm || !cir_stream_mprobe_remove_target(s->cstrm, str_of(d->address), cir_replacer_get_iface(d->rpc)))
      OSM_LOG(OSM_LOG_INFO, kTag, "Fail to Remove Replacer in cstrm(%s) dir=%s", s->label, dir);
  });
  s->medialogs.release();
  s->replacers.release();
}

// Attaches what the two lists hold at this moment. A tap that fails is logged and passed over, so
// a wrong address in the configuration costs that tap and not the open.
void attach_taps(mrl_stream_t* s) {
  const char* name = cir_unit_get_name(reinterpret_cast<cir_unit_t*>(s->cstrm));
  const char* dir = mrl_dir_str(static_cast<int32_t>(s->dir));
  osm_array_for_each(s->medialogs, [&](osm_array_elem_t* e) {
    auto* d = static_cast<media_log_data*>(e->u.obj);
    const bool ok =
        d->log && cir_stream_mprobe_add_target_with_key(s->cstrm, str_of(d->address), nullptr,
                                                        cir_medialog_get_iface(d->log));
    OSM_LOG(OSM_LOG_INFO, kTag, ok ? "MediaLog into cstrm(%s) dir=%s %s" : "Fail to add MediaLog into cstrm(%s) dir=%s %s",
            name, dir, str_of(d->address));
  });
  osm_array_for_each(s->replacers, [&](osm_array_elem_t* e) {
    auto* d = static_cast<rpc_data*>(e->u.obj);
    const bool ok = cir_stream_mprobe_add_target_with_key(s->cstrm, str_of(d->address), nullptr,
                                                          cir_replacer_get_iface(d->rpc));
    OSM_LOG(OSM_LOG_INFO, kTag, ok ? "Replacer into cstrm(%s) dir=%s %s" : "Fail to add Replacer into cstrm(%s) dir=%s %s",
            name, dir, str_of(d->address));
  });
}

// ---- media-engine context -------------------------------------------------------

struct cir_values {
  // Prefix of the media-engine stream's name. The first letter tells the direction, as in T-AUD
  // for sending and R-AUD for receiving; the peer's user id follows after a colon.
  const char* label;
  uint32_t cir_dir;
  uint32_t cir_type;
};

// False for a kind it does not know, which makes the open fail. Variant 2 of a receiving audio
// stream selects the mixing type, and a data stream becomes a video type when its service is a
// presentation. Other data and combined kinds go in as UNKNOWN and still succeed.
bool convert_cir_values(const mrl_stream_t* s, cir_values* out) {
  const bool send = s->dir == MRL_DIR_SEND;
  const bool psn = s->data_svc_type == MRL_DATA_SVC_TYPE_PRESENTATION;
  out->cir_dir = send ? CIR_DIRECTION_TX : CIR_DIRECTION_RX;
  switch (s->kind) {
    case MRL_MEDIA_UNDEF:
      *out = {send ? "T-UNDF" : "R-UNDF", out->cir_dir, CIR_STREAM_TYPE_UNKNOWN};
      return true;
    case MRL_MEDIA_AUDIO:
      if (send) *out = {"T-AUD", out->cir_dir, CIR_STREAM_TYPE_NORMAL_AUDIO};
      else if (s->variant == 2) *out = {"XR-AUD", out->cir_dir, CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX};
      else *out = {"R-AUD", out->cir_dir, CIR_STREAM_TYPE_NORMAL_AUDIO};
      return true;
    case MRL_MEDIA_VIDEO:
      *out = {send ? "T-VID" : "R-VID", out->cir_dir, CIR_STREAM_TYPE_NORMAL_VIDEO};
      return true;
    case MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO:
      *out = {send ? "T-AV" : "R-AV", out->cir_dir, CIR_STREAM_TYPE_UNKNOWN};
      return true;
    case MRL_MEDIA_DATA:
      if (psn) *out = {send ? "T-PSN" : "R-PSN", out->cir_dir, CIR_STREAM_TYPE_PRESENTATION_VIDEO};
      else *out = {send ? "T-DAT" : "R-DAT", out->cir_dir, CIR_STREAM_TYPE_UNKNOWN};
      return true;
    default:
      return false;
  }
}

int32_t on_cir_tx_media(void* user, const cir_origin_t* extra, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  if (!s->send_cb) return kCirNoCallback;
  // A nonzero result from the creator counts as not sent: the packet is left out of the counters,
  // yet the media engine gets 0.
  if (s->send_cb(s, frame, s->user_data, const_cast<cir_origin_t*>(extra)) != 0) return 0;
  const uint32_t pkt_len = cir_frame_get_pkt_len(frame);
  s->packets.fetch_add(1, std::memory_order_relaxed);
  s->bytes.fetch_add(pkt_len, std::memory_order_relaxed);
  s->payload_bytes.fetch_add(cir_frame_get_payload_len(frame), std::memory_order_relaxed);
  const uint8_t* pkt = cir_frame_get_pkt(frame);
  // RTP keeps the payload type in the low 7 bits of the second byte; the top bit is the marker. A
  // byte of 0xE1 gives 0x61, payload type 97.
  if (pkt && pkt_len >= 2 && (pkt[1] & 0x7F) == s->fec_pt) s->fec_packets.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Sits at the source, ahead of SRTP, and reports received packets to the rate control. Once the
// taps behind SRTP are attached it stays silent, or the rate control would get a packet twice.
int32_t on_cir_media_probe(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  if (!s->probe_cb) return kCirNoCallback;
  // Behind SRTP the taps in the stream's line report instead.
  if (s->rc_tapped.load(std::memory_order_acquire)) return 0;
  s->probe_cb(s, frame, s->user_data, frame);
  return 0;
}

// A datagram the receive stream counts as received from its peer: in its
// counters and as a sign that the source is alive.
void count_received(mrl_stream_t* s, uint32_t len, uint64_t payload_len, bool parity) {
  // This is the count the no-source check looks at. The counters do not depend on each other, so
  // relaxed additions are enough.
  s->put_cnt.fetch_add(1, std::memory_order_relaxed);
  s->packets.fetch_add(1, std::memory_order_relaxed);
  s->bytes.fetch_add(len, std::memory_order_relaxed);
  s->payload_bytes.fetch_add(payload_len, std::memory_order_relaxed);
  if (parity) s->fec_packets.fetch_add(1, std::memory_order_relaxed);
}

// A packet that the SRTP receive node accepted; what the FEC receiver
// rebuilt was not received and is not reported.
int32_t on_rc_tap_media(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  if (!frame || frame->desc.rtp_desc.restored) return 0;
  count_received(s, cir_frame_get_pkt_len(frame), cir_frame_get_payload_len(frame), false);
  // The mark stored below holds the SEEN flag beside the low 16 bits of the sequence number, so
  // number 0 differs from no packet yet. on_rc_tap_fec compares parity packets with it.
  if (!s->probe_cb) return 0;
  // The number the rate control itself takes from the frame.
  if (frame->desc.rtp_desc.xseq >= 0)
    s->rc_media_seq.store(MRL_STREAM_RC_SEQ_SEEN | static_cast<uint16_t>(frame->desc.rtp_desc.xseq),
                          std::memory_order_relaxed);
  s->probe_cb(s, frame, s->user_data, frame);
  return 0;
}

// A parity packet entering the FEC receiver (media packets are reported
// behind SRTP).
int32_t on_rc_tap_fec(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  const uint8_t* pkt = frame ? cir_frame_get_pkt(frame) : nullptr;
  // Twelve bytes are the fixed RTP header. A fec_pt of 0 means the stream has no parity, and media
  // packets that pass here are left to the tap behind SRTP.
  if (!pkt || cir_frame_get_pkt_len(frame) < 12 || s->fec_pt == 0 || (pkt[1] & 0x7F) != s->fec_pt) return 0;
  // Nothing has authenticated the parity at this point, so it counts only when it lies near the
  // last media packet that did pass SRTP.
  if (!mrl_stream_rc_parity_near(s->rc_media_seq.load(std::memory_order_relaxed), pkt, cir_frame_get_pkt_len(frame)))
    return 0;
  count_received(s, cir_frame_get_pkt_len(frame), cir_frame_get_payload_len(frame), true);
  if (!s->probe_cb) return 0;
  s->probe_cb(s, frame, s->user_data, frame);
  return 0;
}

// Addresses of the two rate-control taps in the stream's receive line.
void rc_tap_address(const mrl_stream_t* s, bool media, char* buf, size_t size) {
  // Names the output of the RTP receiver or the input of the FEC receiver. Attaching and detaching
  // both build the address here, as removing a tap needs the text used for adding it. The stream's
  // cstrm_type must already be set.
  snprintf(buf, size, "S.%s.%s:%s", cir_stream_type_name(s->cstrm_type), cir_direction_to_str(CIR_DIRECTION_RX),
           media ? "F.rtp_receiver O" : "F.fec_receiver I");
}

// Moves the rate-control reports behind SRTP. This needs both targets, which receive streams
// without a data service get, and a crypto type. The one call comes from
// _mrl_stream_open_cir_strm, so the key has to be set before the open.
void attach_rc_taps(mrl_stream_t* s) {
  if (!s->rc_tap_media || !s->rc_tap_fec || s->crypto_type == kSrtpNull || s->rc_tapped.load()) return;
  char media[96];
  char fec[96];
  rc_tap_address(s, true, media, sizeof media);
  rc_tap_address(s, false, fec, sizeof fec);
  const bool ok = cir_stream_mprobe_add_target_with_key(s->cstrm, media, "rctrl", s->rc_tap_media) &&
                  cir_stream_mprobe_add_target_with_key(s->cstrm, fec, "rctrl", s->rc_tap_fec);
  // Set once both taps are in, so the input probe keeps reporting until they can take over.
  if (ok) s->rc_tapped.store(1, std::memory_order_release);
  OSM_LOG(ok ? OSM_LOG_INFO : OSM_LOG_MAJ, kTag, "stream[%s] rate-control taps behind SRTP %s", s->label,
          ok ? "attached" : "not attached, packets are reported at the input");
  if (!ok) {
    // Both or none: a single tap left in place would report alongside the input probe.
    cir_stream_mprobe_remove_target(s->cstrm, media, s->rc_tap_media);
    cir_stream_mprobe_remove_target(s->cstrm, fec, s->rc_tap_fec);
  }
}

// Clearing the flag last hands the reporting back to the input probe after both taps are gone. It
// has to run while the media-engine stream still exists.
void detach_rc_taps(mrl_stream_t* s) {
  if (!s->rc_tapped.load() || !s->cstrm) return;
  char buf[96];
  rc_tap_address(s, true, buf, sizeof buf);
  cir_stream_mprobe_remove_target(s->cstrm, buf, s->rc_tap_media);
  rc_tap_address(s, false, buf, sizeof buf);
  cir_stream_mprobe_remove_target(s->cstrm, buf, s->rc_tap_fec);
  s->rc_tapped.store(0, std::memory_order_release);
}

void on_cir_stream_event(osm_evtq_event_t* ev);

// Ends the subscription and its stream reference. That may be the last one, so a caller that uses
// the stream afterwards must hold another. A second call finds the flag cleared and does nothing.
void unsubscribe_cir_events(mrl_stream_t* s) {
  if (!s->subscribed) return;
  cir_stream_unsubscribe_event(s->cstrm, CIR_EVENT_STREAM_CLASS, s, on_cir_stream_event);
  s->subscribed = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] UN-Subscribe cir event stream->obj.refcount=%d", s->label,
          osm_obj_get_refcnt(s));
  mrl_stream_release(s);  // the subscription's own reference
}

cir_stream_t* create_cir_stream(mrl_stream_t* s, const char* name, const cir_values& v) {
  if (v.cir_type != CIR_STREAM_TYPE_NORMAL_AUDIO)
    return cir_stream_factory_create_stream(s->cir, name, v.cir_dir, v.cir_type, s->frame_zone, nullptr);
  const bool send = is_send(s);
  // Normal audio is created with a chosen task queue, unlike the types handled above. The
  // manager's defaults for the direction come first; a configured thread setting replaces the type
  // (0 thread, 1 work queue), and a configured priority from 0 to 2 replaces the priority.
  mrl_man_taskq_param_t tq = mrl_man_get_audio_taskq_param(send ? MRL_MAN_TASKQ_DIR_TX : MRL_MAN_TASKQ_DIR_RX);
  uint8_t thread = 0;
  if (mrl_config_get_bool_config(s->config, send ? MRL_CFG_ATX_TASKQ_THREAD : MRL_CFG_ARX_TASKQ_THREAD, &thread))
    tq.type = thread ? 0 : 1;
  int64_t prio = 0;
  if (mrl_config_get_int_config(s->config, send ? MRL_CFG_ATX_TASKQ_PRIO : MRL_CFG_ARX_TASKQ_PRIO, &prio)) {
    if (prio >= 0 && prio <= 2) tq.priority = static_cast<int32_t>(prio);
    else OSM_LOG(OSM_LOG_MIN, kTag, "Invalid priority %lld", static_cast<long long>(prio));
  }
  static const char* const kPrio[] = {"LOW", "DEFAULT", "HIGH"};
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] create cir stream %s (queue=%s::%s)", s->label, send ? "TX" : "RX",
          tq.type == 0 ? "THREAD" : "WORKQUEUE", tq.priority >= 0 && tq.priority <= 2 ? kPrio[tq.priority] : "undef");
  osm_ova_t* pack = nullptr;
  if (send) {
    uint8_t lmlns = 0;
    const bool has_lmlns = mrl_config_get_bool_config(s->config, MRL_CFG_ATX_VQE_WIN_LMLNS_ENABLE, &lmlns);
    // The stream's ns_type takes effect when the configuration key is present and true. A missing
    // key, a false one or a type above 2 gives 0: type 2 with the key on passes 2, type 3 passes
    // 0.
    uint32_t ns = s->ns_type <= 2 ? s->ns_type : 0;
    if (!(has_lmlns && lmlns)) ns = 0;
    if (has_lmlns)
      OSM_LOG(OSM_LOG_INFO, kTag, "Windows MLNS enabled by configuration: ns_type(%d) enable(%s)",
              static_cast<int>(s->ns_type), lmlns ? "true" : "false");
    int64_t aec = 1;  // the key table's value when ATX_VQE_AEC_TYPE is unset
    mrl_config_get_int_config(s->config, MRL_CFG_ATX_VQE_AEC_TYPE, &aec);
    // Without AEC3 support the type is 0 whatever the configuration says. The stream keeps the
    // value that was passed on.
    s->aec_type = _mrl_man_get_support_aec3() ? static_cast<uint32_t>(aec) : 0;
    pack = osm_ova_create(nullptr, 1, "tx_create_param");
    if (pack) {
      // The values have no names in the pack, so their order matters: ns first, aec_type second.
      osm_ova_put<uint32_t>(pack, ns);
      osm_ova_put<uint32_t>(pack, s->aec_type);
    }
  }
  cir_stream_t* c = cir_stream_factory_create_stream_with_queue_options(s->cir, name, v.cir_dir, v.cir_type,
                                                                       s->frame_zone, tq.type, tq.priority, pack);
  osm_ova_release(pack);
  return c;
}

// Builds the media-engine side of an open: event queue, frame zone, stream, subscription, source
// and target. On failure it takes nothing down; what exists goes with the stream record, and
// mrl_stream_open ends the subscription.
bool create_cir_context(mrl_stream_t* s) {
  cir_values v{};
  if (!convert_cir_values(s, &v)) {
    OSM_LOG_ASSERT("cannot convert cir values");
    return false;
  }
  char name[64];
  snprintf(name, sizeof name, "%s:%s", v.label, or_nil(peer_userid(s)));
  s->evtq = osm_evtq_create_with_wq(s->zone, s->wq);
  const int32_t largest = v.cir_type == CIR_STREAM_TYPE_PRESENTATION_VIDEO ? 7
                          : v.cir_type == CIR_STREAM_TYPE_NORMAL_VIDEO     ? 5
                                                                           : 3;
  s->frame_zone = cir_frame_zone_create(s->zone, s->label, largest, 0, 1);
  if (!s->evtq || !s->frame_zone) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot create event queue or frame zone", s->label);
    return false;
  }
  s->cstrm_type = v.cir_type;
  s->cstrm = create_cir_stream(s, name, v);
  if (!s->cstrm) {
    OSM_LOG_ASSERT("cirra stream creation failed");
    return false;
  }
  // The delegate queue was created on the stream's work queue, and the subscription below names
  // that queue too, so state changes caused by media-engine events happen there.
  cir_stream_set_delegate_evtqueue_with_completion(s->cstrm, s->evtq);
  // The media-engine stream holds no reference on its subscriber: the
  // subscription keeps one of its own, given back when it unsubscribes.
  if (mrl_stream_retain(s)) {
    if (cir_stream_subscribe_event(s->cstrm, CIR_EVENT_STREAM_CLASS, s, on_cir_stream_event, s->wq))
      s->subscribed = 1;
    else
      mrl_stream_release(s);
  }
  cir_frame_zone_t* fz = cir_stream_get_frame_zone(s->cstrm);
  cir_iface_t* input = reinterpret_cast<cir_iface_t*>(s->cstrm);  // the unit's input heads the stream
  if (is_send(s)) {
    s->source = cir_source_create(s->zone, s->label, v.cir_type == CIR_STREAM_TYPE_NORMAL_AUDIO ? 1 : 2, s, nullptr, fz);
    if (s->source) cir_source_attach_target(s->source, input);
    // A kind may bring its own target. A send stream without one gets the default, which leads to
    // on_cir_tx_media and from there to send_cb. Sending cannot do without a target; a receive
    // stream may have none.
    if (s->iface.create_target) s->target = s->iface.create_target(s, s->label);
    if (!s->target) s->target = cir_target_create(s->label, s, on_cir_tx_media, nullptr);
    if (!s->target) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Stream [%s] hasn't any target, failed to create default target", s->label);
      return false;
    }
    cir_stream_attach_target(s->cstrm, s->target);
  } else {
    s->source = cir_source_create(s->zone, s->label, 0, s, nullptr, fz);
    if (s->source) cir_source_attach_target(s->source, input);
    if (s->iface.create_target) s->target = s->iface.create_target(s, s->label);
    if (s->target) cir_stream_attach_target(s->cstrm, s->target);
    // Streams with a data service get no rate-control reports. For the others the probe at the
    // source is attached now, while the two targets behind SRTP are just made here and attached
    // after the open if a key is set.
    if (s->data_svc_type == 0 && s->source) {
      cir_target_t* probe_target = cir_target_create(s->label, s, on_cir_media_probe, nullptr);
      cir_mediaprobe_t* probe = cir_mediaprobe_create("source", 2, "rctrl", nullptr);
      if (probe && probe_target) {
        cir_mediaprobe_add_target(probe, probe_target, nullptr);
        cir_source_attach_mediaprobe(s->source, probe);
      }
      cir_mediaprobe_release(probe);
      cir_target_release(probe_target);
      s->rc_tap_media = cir_target_create(s->label, s, on_rc_tap_media, nullptr);
      s->rc_tap_fec = cir_target_create(s->label, s, on_rc_tap_fec, nullptr);
    }
  }
  return true;
}

// Cuts the stream off from its creator: events, sent packets and probe reports all stop at their
// null checks. close_stream does this last, so that the CLOSE event still gets through.
void unlink_all_cb(mrl_stream_t* s) {
  s->evt_cb = nullptr;
  s->send_cb = nullptr;
  s->probe_cb = nullptr;
  s->user_data = nullptr;
  // The playout thread checks for the query with an atomic load.
  std::atomic_ref<mrl_stream_query_cb>(s->userid_query_cb).store(nullptr, std::memory_order_relaxed);
  s->userid_query_ud = nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] unlink cb", s->label);
}

// Does the closing of a stream that is OPEN or STOPPED; a running one is stopped first by
// mrl_stream_close. Taps go before the media-engine stream closes, and the kind's closed hook runs
// after the CLOSE event. In the CLOSE state there are just the transport reference and the
// callbacks to drop.
void close_stream(mrl_stream_t* s) {
  if (s->state == MRL_STREAM_STATE_STOPPED || s->state == MRL_STREAM_STATE_OPEN) {
    const mrl_stream_counters_t c = mrl_stream_get_counters(s);
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Stream-Stat %s\n Sent or Received Packets: %lld\n Sent or Received Payload Bytes: %lld\n"
            " Sent or Received Bytes: %lld\n Sent or Received Fec Packets: %lld",
            s->label, static_cast<long long>(c.packets), static_cast<long long>(c.payload_bytes),
            static_cast<long long>(c.bytes), static_cast<long long>(c.fec_packets));
    detach_taps(s);
    if (s->iface.close) s->iface.close(s);
    if (s->cstrm) {
      // The STREAM_CLOSE event that follows gives back the references of the subscription and of
      // the media engine.
      if (!cir_stream_close_with_completion(s->cstrm))
        OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cirra stream close failed", s->label);
      cir_stream_detach_target_with_completion(s->cstrm);
    }
    if (s->source) cir_source_detach_target(s->source);
    transit_state(s, MRL_STREAM_STATE_CLOSE);
    if (s->iface.closed) s->iface.closed(s);
  }
  if (s->mxtp_trans) {
    mrl_mxtp_trans_release(s->mxtp_trans);
    s->mxtp_trans = nullptr;
  }
  unlink_all_cb(s);
}

// Pauses the media-engine stream and then reports it. With send set, the creator is also asked to
// tell the peer: the STREAM_START event uses that for a local pause made earlier, while
// mrl_stream_pause passes false because task_stream_ctrl sends the request itself.
bool proc_pause_stream(mrl_stream_t* s, bool send) {
  const uint32_t status = cir_stream_get_status(s->cstrm);
  // The media is not running yet, so the flag alone is set and the STREAM_START event applies the
  // pause.
  if (status != CIR_STREAM_STATUS_STARTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] cir stream is not started(%s) pend pause", s->label,
            cir_stream_status_name(status));
    transit_paused(s, 1);
    return true;
  }
  if (!cir_stream_pause_with_completion(s->cstrm)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] failed to pause cir stream", s->label);
    return false;
  }
  if (s->iface.paused) s->iface.paused(s);
  transit_paused(s, 1);
  // Silence is expected during a pause, so the check ends here and mrl_stream_resume starts it
  // again.
  stop_no_src_timer(s);
  if (send && s->evt_cb) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] has pended pause. requesting send MCMMD", s->label);
    fire_mcmmd(s, MRL_STREAM_CTRL_PAUSE, s->pause_reason);
  }
  return true;
}

// Media-engine events complete the state changes: START turns STARTING into STARTED, and STOP
// turns STOPPING into STOPPED. The kind's hook sees an event first, and when it returns true
// nothing below happens. Statistics reports are kept out of the log.
void on_cir_stream_event(osm_evtq_event_t* ev) {
  auto* s = static_cast<mrl_stream_t*>(ev->user_data);
  const cir_event_t* e = cir_event_from_evtq(ev);
  if (!s || !e) return;
  const bool log = e->id != CIR_EVENT_STREAM_REPORT_STAT;
  if (log) OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] cir event %s(%u) BEGIN", s->label, cir_event_id_name(e->id), e->id);
  if (s->iface.on_cir_event && s->iface.on_cir_event(s, e)) {
    if (log) OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] cir event %s(%u) END", s->label, cir_event_id_name(e->id), e->id);
    return;
  }
  switch (e->id) {
    case CIR_EVENT_STREAM_OPEN:
    case CIR_EVENT_STREAM_RECEIVED_FIRST_PACKET:
      break;
    case CIR_EVENT_STREAM_CLOSE:
      // Two references can end here: the subscription's and, after a successful open, the media
      // engine's. Without the hold the second step could touch a stream that is already gone.
      if (s->subscribed) {
        OSM_OBJ_HOLD(hold, s, kOwner);  // the last subscription reference may go here
        unsubscribe_cir_events(s);
        if (s->cir_opened) {
          s->cir_opened = 0;
          mrl_stream_release(s);  // the media engine's reference taken at open
        }
      } else {
        OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cstrm is already closed", s->label);
      }
      break;
    case CIR_EVENT_STREAM_START:
      // A stop may have come between the start and this event. The state is then STOPPING and must
      // not go back to STARTED.
      if (s->state == MRL_STREAM_STATE_STARTING) {
        transit_state(s, MRL_STREAM_STATE_STARTED);
        s->start_time = osm_time_get_mono_ns();
        if (s->iface.started) s->iface.started(s);
      }
      // A pause that arrived while STARTING is applied now, and local_pause decides whether the
      // peer still has to be told. The no-source check is then left to the resume.
      if (s->paused.load(std::memory_order_relaxed)) {
        OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] is scheduled to be paused. applying..", s->label);
        proc_pause_stream(s, s->local_pause.load(std::memory_order_relaxed) != 0);
      } else {
        start_no_src_check(s);
      }
      break;
    case CIR_EVENT_STREAM_STOP:
      if (s->state == MRL_STREAM_STATE_STOPPING) transit_state(s, MRL_STREAM_STATE_STOPPED);
      // A close asked for while the stream ran is finished now. The state has to be STOPPED first,
      // as close_stream does its full work from STOPPED or OPEN.
      if (s->pending_close) {
        s->pending_close = 0;
        close_stream(s);
      }
      break;
    case CIR_EVENT_STREAM_REQUEST_SEND_SCP:
      if (s->evt_cb) {
        mrl_stream_evt_t evt{};
        evt.evt = MRL_STREAM_EVT_REQ_SEND_SCP;
        evt.data.scp = e->param.ptr;
        fire(s, &evt);
      }
      break;
    case CIR_EVENT_STREAM_REPORT_STAT:
      fire_stat(s, reinterpret_cast<cir_stat_t*>(e->param.data), false);
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "unsupported evt type");
      break;
  }
  if (log) OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] cir event %s(%u) END", s->label, cir_event_id_name(e->id), e->id);
}

// Runs when the last reference goes. The kind's release comes first, while the base record is
// still whole. The zone pointer is saved on the way, because the record's memory comes from that
// zone and the zone's reference must go last.
void stream_obj_release(void* p) {
  auto* s = static_cast<mrl_stream_t*>(p);
  if (s->release) s->release(s);
  // The media objects in this order; the record's destructor below releases
  // the texts, lists, configuration and queue.
  if (s->mxtp_trans) mrl_mxtp_trans_release(s->mxtp_trans);
  stop_no_src_timer(s);
  cir_stream_release(s->cstrm);
  if (s->evtq) osm_evtq_release(s->evtq);
  if (s->frame_zone) osm_obj_release(s->frame_zone, kOwner, __FILE__, __LINE__);
  cir_source_release(s->source);
  cir_target_release(s->rc_tap_media);
  cir_target_release(s->rc_tap_fec);
  if (s->target) osm_obj_release(s->target, "dflt-user", __FILE__, __LINE__);
  if (s->srtp_key) {
    memset(s->srtp_key, 0, s->srtp_key_len);
    osm_mem_release(s->srtp_key);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "mrl_stream_t is released %p[%s]", p, s->label);
  osm_zone_t* zone = s->zone;
  // The record was built with placement new, so its destructor is called by hand before the memory
  // goes.
  s->~mrl_stream();
  osm_mem_release(s);
  if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
}

// ---- completions and tasks ------------------------------------------------------------

struct completion_task {
  int32_t result;
  mrl_stream_completion_cb cb;
  void* user_data;
};

void run_completion(void* arg) {
  auto* t = static_cast<completion_task*>(arg);
  t->cb(t->result, t->user_data);
  osm_mem_release(t);
}

struct ctrl_task {
  mrl_stream_t* stream;  // retained
  uint32_t ctrl;
  uint32_t reason;
  mrl_stream_completion_cb cb;
  void* user_data;
};

// Carries out a control on the work queue. Without direct_start a START just moves to STARTING and
// asks the peer; the next mrl_stream_start finds pending_start and starts the media. With
// direct_start the media starts at once and no request goes out.
void task_stream_ctrl(void* arg) {
  auto* t = static_cast<ctrl_task*>(arg);
  mrl_stream_t* s = t->stream;
  bool ok = false;
  // Without an event callback there is nobody to pass the request to the peer, so the control is
  // refused as a whole.
  if (!s->evt_cb) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] event callback is not registered, cannot send request msg", s->label);
  } else {
    switch (t->ctrl) {
      case MRL_STREAM_CTRL_START:
        if (s->state != MRL_STREAM_STATE_STOPPED && s->state != MRL_STREAM_STATE_OPEN) {
          OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] only start from OPEN state. state=%s", s->label,
                  mrl_stream_state_str(s->state));
        } else if (s->direct_start) {
          ok = mrl_stream_start(s);
          if (!ok) OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] start failed", s->label);
        } else {
          transit_state(s, MRL_STREAM_STATE_STARTING);
          s->pending_start = 1;
          ok = true;
        }
        break;
      case MRL_STREAM_CTRL_STOP:
        // This succeeds also when there was nothing to stop, so the peer is still asked.
        ok = mrl_stream_stop(s, t->reason, true);
        if (!ok) OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] stop failed", s->label);
        break;
      case MRL_STREAM_CTRL_PAUSE:
        ok = mrl_stream_pause(s, t->reason, true);
        if (!ok) OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] pause failed", s->label);
        break;
      case MRL_STREAM_CTRL_RESUME:
        ok = mrl_stream_resume(s, t->reason);
        if (!ok) OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] resume failed", s->label);
        break;
      default:
        // Refused here, so the peer is never asked for it either.
        OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] unknown control %u", s->label, t->ctrl);
        break;
    }
    // The peer is asked after the local step has worked. A pause set before the media runs returns
    // false and sends nothing here; proc_pause_stream asks the peer when it applies such a pause
    // at STREAM_START.
    if (ok && !s->direct_start) fire_mcmmd(s, t->ctrl, t->reason);
  }
  mrl_stream_fire_completion(ok ? 0 : 1, t->cb, t->user_data);
  mrl_stream_release(s);
  osm_mem_release(t);
}

// One channel change or tag on its way to the work queue. A null chan_name means back to the main
// room, or no tag.
struct chan_task {
  mrl_stream_t* stream;  // retained
  osm_ostr_t* chan_name;  // retained, or null
  mrl_stream_completion_cb cb;
  void* user_data;
};

void chan_task_free(chan_task* t) {
  osm_ostr_release(t->chan_name);
  mrl_stream_release(t->stream);
  osm_mem_release(t);
}

// Asks the creator for the channel's id and leaves the change to the kind. The completion is fired
// here when the channel is the current one or has no id. Once change_dst_chan has been called,
// with either result, firing it is the kind's job.
void task_change_dst_chan(void* arg) {
  auto* t = static_cast<chan_task*>(arg);
  mrl_stream_t* s = t->stream;
  const char* name = str_of(t->chan_name);
  if (mrl_stream_check_same_dst_chan(s, name)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] already sending dst-ch[%s]", s->label, or_nil(name));
    mrl_stream_fire_completion(0, t->cb, t->user_data);
  } else if (name) {
    uint32_t id = 0;
    if (!s->chan_id_query_cb || !s->chan_id_query_cb(s, name, &id, s->chan_id_query_ud)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot get dst-ch info (%s)", s->label, name);
      mrl_stream_fire_completion(1, t->cb, t->user_data);
    } else if (s->iface.change_dst_chan(s, id, t->chan_name, t->cb, t->user_data)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] setting dst channel[%s/%u]", s->label, name, id);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] failed to set dst channel[%s]", s->label, name);
    }
  } else if (s->iface.change_dst_chan(s, 0, nullptr, t->cb, t->user_data)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] unset dst channel", s->label);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot unset dst channel", s->label);
  }
  // This ends the task's reference on the name, so a kind that keeps the name needs one of its
  // own.
  chan_task_free(t);
}

// Sets or removes the channel tag of a stream that sends to the main room, which is chan_id 0.
// Unlike the destination change, the completion is fired here in every case. Setting the present
// tag again, or removing one that is not there, counts as success.
void task_change_src_chan(void* arg) {
  auto* t = static_cast<chan_task*>(arg);
  mrl_stream_t* s = t->stream;
  const char* name = str_of(t->chan_name);
  int32_t result = 1;
  if (name) {
    uint32_t id = 0;
    if (s->tagged_chan_name && strcmp(str_of(s->tagged_chan_name), name) == 0) {
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] already tagging src-ch[%s]", s->label, name);
      result = 0;
    } else if (s->chan_id != 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not sending to main-room (%s/%u), cannot set tagged channel", s->label,
              or_nil(str_of(s->chan_name)), s->chan_id);
    } else if (!s->chan_id_query_cb || !s->chan_id_query_cb(s, name, &id, s->chan_id_query_ud)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot get tagged-ch info (%s)", s->label, name);
    } else {
      s->tagged_chan_id = id;
      if (s->iface.tag_src_chan(s, id)) {
        OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] set tagged channel[%s/%u]", s->label, name, id);
        s->tagged_chan_name.adopt(osm_ostr_retain(t->chan_name) ? t->chan_name : nullptr);
        result = 0;
      }
    }
  } else if (s->tagged_chan_name) {
    if (s->iface.tag_src_chan(s, 0)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] unset tagged channel", s->label);
      s->tagged_chan_id = 0;
      release_str(&s->tagged_chan_name);
      result = 0;
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot unset tagged channel", s->label);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] is already not tagged channel", s->label);
    result = 0;
  }
  mrl_stream_fire_completion(result, t->cb, t->user_data);
  chan_task_free(t);
}

// Front half of both channel calls. The stream reference taken here moves to the task, and a
// refusal after it falls through to the release at the end. False means nothing was posted and the
// completion will not come.
bool post_chan_task(mrl_stream_t* s, const char* name, mrl_stream_completion_cb cb, void* user_data, bool change) {
  if (!s) {
    OSM_LOG_ASSERT("send_stream=%p", static_cast<void*>(s));
    return false;
  }
  if (!mrl_stream_retain(s)) {
    OSM_LOG_ASSERT("send_stream retain failed");
    return false;
  }
  if (!is_send(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            change ? "stream[%s] cannot change destination channel(%s), not send stream"
                   : "stream[%s] cannot tag source channel(%s), not send stream",
            s->label, or_nil(name));
  } else if (change ? !s->iface.change_dst_chan : !s->iface.tag_src_chan) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            change ? "stream[%s] does not support change destination channel (%s)"
                   : "stream[%s] does not support tagging source channel (%s)",
            s->label, or_nil(name));
  } else if (auto* t = static_cast<chan_task*>(osm_mem_calloc(nullptr, 8, 1, sizeof(chan_task)))) {
    t->stream = s;
    t->chan_name = dup_str(s->zone, name);
    t->cb = cb;
    t->user_data = user_data;
    osm_workqueue_async(s->wq, change ? task_change_dst_chan : task_change_src_chan, t);
    return true;  // the task holds the reference
  }
  mrl_stream_release(s);
  return false;
}

bool check_stream(mrl_stream_t* s, const char* text) {
  if (s) return true;
  OSM_LOG_ASSERT("%s", text);
  return false;
}

bool cir_ctrl_result(int32_t r) { return r >= 0; }

// Parameters of a control come from the media-engine stream's own pool. The pack goes on to
// run_ctrl, which releases it.
osm_ova_t* ctrl_pack(cir_stream_t* c, const char* label) {
  osm_ova_t* p = osm_ova_create(cir_stream_get_ova_pool(c), 1, label);
  if (!p) OSM_LOG_ASSERT("cannot create ova for stream control");
  return p;
}

}  // namespace

// ---- names ------------------------------------------------------------------------------------

const char* mrl_stream_state_str(uint32_t state) {
  static const char* const kNames[] = {"CLOSE", "STOPPING", "STOPPED", "OPEN", "STARTING", "STARTED"};
  return state < 6 ? kNames[state] : "undefined-strm-state";
}

const char* mrl_stream_ctrl_str(uint32_t ctrl) {
  static const char* const kNames[] = {"START", "STOP", "PAUSE", "RESUME"};
  return ctrl < 4 ? kNames[ctrl] : "undefined-strm-ctrl";
}

const char* mrl_stream_evt_str(uint32_t evt) {
  // Index 13 has no name; its null entry keeps the later names at their numbers and is answered as
  // undefined.
  static const char* const kNames[] = {"STATE_UPDATE",
                                       "NO_SRC_TIMEOUT",
                                       "AUDIO_MAX_BAND_CHANGED",
                                       "REQ_SEND_MCMMD_MSG",
                                       "REQ_SEND_SCP",
                                       "PERIODIC_STAT_REPORT",
                                       "AUDIO_LOUDNESS_CHANGED",
                                       "AUDIO_LOUDNESS_STAT",
                                       "AUDIO_VQE_STAT",
                                       "AUDIO_MUTE",
                                       "PAUSE_STATE_CHANGED",
                                       "REQ_RX_BITRATE_UPDATE",
                                       "VIDEO_RECV_DROP",
                                       nullptr,
                                       "AUDIO_NO_SEND_DURATION",
                                       "AUDIO_NO_PULL_DURATION",
                                       "AUDIO_SEND_DUR_STAT"};
  if (evt >= sizeof kNames / sizeof kNames[0] || !kNames[evt]) return "undefined-strm-evt";
  return kNames[evt];
}

// ---- creation and references ----------------------------------------------------------

void _mrl_stream_fire_evt(mrl_stream_t* s, mrl_stream_evt_t* evt) { fire(s, evt); }

// Creates the base record in size bytes, so that a kind can put its own fields behind it. The
// queue, the configuration and the zone are retained for the stream; cir is stored without a
// reference and must outlive it. The new stream is in CLOSE, and the caller has the first
// reference.
mrl_stream_t* _mrl_stream_create_with_release_func(size_t size, mrl_stream_param_t* param, uint32_t variant,
                                                   const mrl_stream_iface_t* iface,
                                                   const mrl_stream_rc_iface_t* rc_iface,
                                                   mrl_stream_release_fn release) {
  if (!param) {
    OSM_LOG_ASSERT("cannot create stream, param is null");
    return nullptr;
  }
  if (!iface) {
    OSM_LOG_ASSERT("cannot create stream, iface is null");
    return nullptr;
  }
  if (!param->cir) {
    OSM_LOG_ASSERT("cannot create stream, cir is null");
    return nullptr;
  }
  if (!param->src_userid || !param->dst_userid) {
    OSM_LOG_ASSERT("cannot create stream. src=%p dst=%p", static_cast<const void*>(param->src_userid),
                   static_cast<const void*>(param->dst_userid));
    return nullptr;
  }
  if (!param->wq || !osm_workqueue_retain(param->wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create stream, wq retain failed, ptr=%p", static_cast<void*>(param->wq));
    return nullptr;
  }
  const char* fail = nullptr;
  bool zone_held = false;
  if (!param->config || !mrl_config_retain(param->config)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create stream, config retain failed, cfg=%p", static_cast<void*>(param->config));
    fail = "config";
  } else if (param->zone && !(zone_held = osm_obj_retain(param->zone, kOwner, __FILE__, __LINE__))) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create stream, zone is not valid");
    fail = "zone";
  }
  void* mem = nullptr;
  if (!fail) {
    // A size below the base record is raised to it. The memory starts as zeros, and that is the
    // first value of the kind's own fields, since placement new below constructs the base alone.
    mem = osm_mem_calloc(param->zone, 8, 1, size < sizeof(mrl_stream_t) ? sizeof(mrl_stream_t) : size);
    if (!mem) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create stream, alloc failed");
      fail = "alloc";
    }
  }
  if (fail) {
    // Gives back what was taken so far: the queue in each case, the configuration unless that was
    // the one that failed, the zone if it was held. The pointers in param are cleared along with
    // the references.
    osm_workqueue_release(param->wq);
    param->wq = nullptr;
    if (strcmp(fail, "config") != 0) {
      mrl_config_release(param->config);
      param->config = nullptr;
    }
    if (zone_held) {
      osm_obj_release(param->zone, kOwner, __FILE__, __LINE__);
      param->zone = nullptr;
    }
    return nullptr;
  }
  auto* s = new (mem) mrl_stream();
  s->zone = param->zone;
  s->cir = param->cir;
  s->wq.adopt(param->wq);
  s->config.adopt(param->config);
  s->state = MRL_STREAM_STATE_CLOSE;
  s->evt_cb = param->evt_cb;
  s->send_cb = param->send_cb;
  s->probe_cb = param->probe_cb;
  s->user_data = param->user_data;
  s->kind = param->kind;
  s->data_svc_type = param->data_svc_type;
  s->src_userid.adopt(dup_str(s->zone, param->src_userid));
  s->src_svc_id.adopt(dup_str(s->zone, param->src_svc_id));
  s->dst_userid.adopt(dup_str(s->zone, param->dst_userid));
  s->dst_svc_id.adopt(dup_str(s->zone, param->dst_svc_id));
  if (param->chan_name && osm_ostr_retain(param->chan_name)) s->chan_name.adopt(param->chan_name);
  s->chan_id = param->chan_id;
  s->dir = param->dir;
  s->comm_type = param->comm_type;
  // The table of hooks is copied, so the caller's need not last. A null hook stands for something
  // the kind does not do, which is why the calls through it test it first.
  s->iface = *iface;
  s->release = release;
  s->no_src_timeout_ms = param->no_src_timeout_sec * 1000;
  if (rc_iface) s->rc_iface = *rc_iface;
  s->medialog_dir.adopt(dup_str(s->zone, param->medialog_dir));
  s->variant = variant;
  const char* kind_name =
      s->data_svc_type ? mrl_data_svc_type_str(static_cast<int32_t>(s->data_svc_type))
                       : mrl_media_type_str(static_cast<int32_t>(s->kind));
  snprintf(s->label, sizeof s->label, "%.2s:%.2s-%u/peer:%s", kind_name, mrl_dir_str(static_cast<int32_t>(s->dir)),
           s->chan_id, or_nil(is_send(s) ? param->dst_userid : param->src_userid));
  char obj_label[16];
  snprintf(obj_label, sizeof obj_label, "%.15s", s->label);
  osm_obj_init(s, obj_label, stream_obj_release, s);
  OSM_LOG(OSM_LOG_INFO, kTag, "mrl_stream_t is created %p[%s]", static_cast<void*>(s), s->label);
  return s;
}

bool mrl_stream_retain(mrl_stream_t* s) { return s && osm_obj_retain(s, kOwner, __FILE__, __LINE__); }

void mrl_stream_release(mrl_stream_t* s) {
  if (s) osm_obj_release(s, kOwner, __FILE__, __LINE__);
}

osm_obj_t* mrl_stream_get_obj(mrl_stream_t* s) {
  if (!check_stream(s, "cannot get objpt, stream is null")) return nullptr;
  return &s->obj;
}

// ---- life cycle -------------------------------------------------------------------------------

osm_ostr_t* _mrl_stream_medialog_dir(mrl_stream_t* s) {
  // Looks for the folder of the media logs in this order: the one given at creation, the
  // configured probe path, the manager's base path, then the current folder. The caller releases
  // the result, which is null when no string could be made.
  if (s->medialog_dir) return osm_ostr_create_with_str(s->zone, str_of(s->medialog_dir));
  osm_ostr_t* dir = osm_ostr_create(s->zone);
  if (!dir) return nullptr;
  if (mrl_config_get_str_config(s->config, MRL_CFG_MED_PROBE_PATH, dir) && osm_ostr_get_len(dir) > 0) return dir;
  osm_ostr_t* base = mrl_man_get_base_path();
  if (base && osm_ostr_get_len(base) > 0) {
    osm_ostr_set(dir, osm_ostr_get_str(base));
    return dir;
  }
  osm_ostr_set(dir, ".");
  return dir;
}

// Must run on the stream's work queue. For a stream that is not in CLOSE it returns true and
// ignores the new parameters. With start_now, a failed start closes the stream again and returns
// false, after the OPEN event has already gone out.
bool mrl_stream_open(mrl_stream_t* s, const mrl_stream_open_param_t* param, bool start_now) {
  if (!s || !param) {
    OSM_LOG_ASSERT("cannot open stream. stream=%p param=%p", static_cast<void*>(s), static_cast<const void*>(param));
    return false;
  }
  OSM_ASSERT_ON_QUEUE(s->wq);
  OSM_TRACF_BEGIN();
  if (s->state != MRL_STREAM_STATE_CLOSE) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is already opened", s->label);
    OSM_TRACF_END();
    return true;
  }
  s->srcid.store(param->srcid, std::memory_order_relaxed);
  s->pt = param->pt;
  s->fec_pt = param->fec_pt;
  s->fec_srcid = param->fec_srcid;
  s->target_kbps = param->target_kbps;
  // The lists must exist before the kind's open hook, which may fill them with logs and replacers
  // for _mrl_stream_open_cir_strm to attach.
  if (!s->medialogs) s->medialogs.adopt(osm_array_create(s->zone));
  if (!s->replacers) s->replacers.adopt(osm_array_create(s->zone));
  bool ok = create_cir_context(s);
  if (ok) {
    osm_ostr_t* dir = _mrl_stream_medialog_dir(s);
    ok = !s->iface.open || s->iface.open(s, param, dir ? osm_ostr_get_str(dir) : ".");
    osm_ostr_release(dir);
  }
  if (!ok) {
    // The subscription's reference would keep the stream alive for ever: an
    // opened media-engine stream is closed (its STREAM_CLOSE ends the
    // subscription), otherwise the subscription ends here.
    if (s->cir_opened)
      cir_stream_close_with_completion(s->cstrm);
    else
      unsubscribe_cir_events(s);
    OSM_TRACF_END();
    return false;
  }
  transit_state(s, MRL_STREAM_STATE_OPEN);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] is opened. srcid=%u pt=%d", s->label,
          s->srcid.load(std::memory_order_relaxed), static_cast<int>(s->pt));
  if (start_now) {
    if (!mrl_stream_start(s)) {
      mrl_stream_close(s, MRL_CALL_REL_CODE_OP_FAIL);
      OSM_TRACF_END();
      return false;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] is started", s->label);
  }
  OSM_TRACF_END();
  return true;
}

// Opens the media-engine stream with the kind's attributes. Logs and replacers listed after this
// call stay unattached, since attach_taps runs here and nowhere else; the same goes for the
// rate-control taps when the key comes later.
bool _mrl_stream_open_cir_strm(mrl_stream_t* s, const cir_media_attr_t* attr, const cir_media_attr_t* attr2) {
  if (!s || !attr || !s->cstrm) return false;
  if (s->source) cir_source_set_ssrc(s->source, attr->ssrc);
  if (!cir_stream_open(s->cstrm, attr, attr2)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] cir stream open failed. srcid(%u)", s->label, attr->ssrc);
    return false;
  }
  if (mrl_stream_retain(s)) s->cir_opened = 1;  // for the media engine, dropped at STREAM_CLOSE
  attach_taps(s);
  attach_rc_taps(s);
  return true;
}

// Starts the media; STARTED follows with the STREAM_START event. A call in STARTING acts just when
// task_stream_ctrl has left pending_start behind. In the remaining states it changes nothing and
// returns true.
bool mrl_stream_start(mrl_stream_t* s) {
  if (!check_stream(s, "cannot start stream, stream is null")) return false;
  OSM_TRACF_BEGIN();
  const bool acts = s->state == MRL_STREAM_STATE_STOPPED || s->state == MRL_STREAM_STATE_OPEN ||
                    (s->state == MRL_STREAM_STATE_STARTING && s->pending_start);
  if (!acts) {
    OSM_TRACF_END();
    return true;
  }
  if (s->iface.start) s->iface.start(s);
  s->local_pause.store(0, std::memory_order_relaxed);
  s->paused.store(0, std::memory_order_relaxed);
  if (!s->cstrm || !cir_stream_start_with_completion(s->cstrm)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] failed to start cirra stream(srcid=%u)", s->label,
            s->srcid.load(std::memory_order_relaxed));
    s->pending_start = 0;
    transit_state(s, MRL_STREAM_STATE_STOPPED);
    OSM_TRACF_END();
    return false;
  }
  if (!s->pending_start) transit_state(s, MRL_STREAM_STATE_STARTING);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] starting cir stream", s->label);
  s->pending_start = 0;
  OSM_TRACF_END();
  return true;
}

// Begins a stop; STOPPED follows with the STREAM_STOP event, which also finishes a pending close.
// A stream that is neither STARTING nor STARTED is left as it is, with true. A failure of the
// media engine is logged and the result stays true.
bool mrl_stream_stop(mrl_stream_t* s, uint32_t rel_code, bool local) {
  if (!check_stream(s, "cannot stop stream, stream is null")) return false;
  OSM_TRACF_BEGIN();
  if (s->state != MRL_STREAM_STATE_STARTING && s->state != MRL_STREAM_STATE_STARTED) {
    OSM_TRACF_END();
    return true;
  }
  s->rel_code = rel_code;
  s->local_stop = local ? 1 : 0;
  transit_state(s, MRL_STREAM_STATE_STOPPING);
  stop_no_src_timer(s);
  s->pending_start = 0;
  // Channels belong to one run of the stream: the next start is in the main room and without a tag
  // until a channel is set again.
  release_str(&s->chan_name);
  release_str(&s->tagged_chan_name);
  s->chan_id = 0;
  s->tagged_chan_id = 0;
  cir_stat_t* stat = s->iface.stop ? s->iface.stop(s) : nullptr;
  if (!cir_stream_stop(s->cstrm, stat))
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] stop failed. srcid=%u", s->label,
            s->srcid.load(std::memory_order_relaxed));
  // The duration in the final report needs start_time, so it is cleared afterwards. The statistics
  // are released after the event too, because the event points to them.
  fire_stat(s, stat, true);
  s->start_time = 0;
  cir_stat_release(stat);
  OSM_TRACF_END();
  return true;
}

// Pauses a STARTED stream now. In the states before that it sets the flags and returns false,
// which makes task_stream_ctrl complete with 1 and ask nothing of the peer at this point. While
// stopping or stopped, nothing changes and the answer is true.
bool mrl_stream_pause(mrl_stream_t* s, uint32_t reason, bool local) {
  if (!check_stream(s, "cannot pause stream, stream is null")) return false;
  switch (s->state) {
    case MRL_STREAM_STATE_STARTED:
      if (s->paused.load(std::memory_order_relaxed)) {
        OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] is already paused", s->label);
        return true;
      }
      s->pause_reason = reason;
      s->local_pause.store(local ? 1 : 0, std::memory_order_relaxed);
      return proc_pause_stream(s, false);
    case MRL_STREAM_STATE_CLOSE:
    case MRL_STREAM_STATE_OPEN:
    case MRL_STREAM_STATE_STARTING:
      transit_paused(s, 1);
      s->pause_reason = reason;
      s->local_pause.store(local ? 1 : 0, std::memory_order_relaxed);
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] is scheduled to be paused on start", s->label);
      return false;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] invalid state to process pause", s->label);
      return true;
  }
}

// A stream that is not STARTED just loses the flag. Otherwise the media resumes first, then the
// kind's hook and the event follow, and the no-source check starts with a fresh clock, so the
// pause does not count as silence.
bool mrl_stream_resume(mrl_stream_t* s, uint32_t reason) {
  if (!check_stream(s, "cannot resume stream, stream is null")) return false;
  if (!s->paused.load(std::memory_order_relaxed)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not paused, cannot resume", s->label);
    return true;
  }
  if (s->state != MRL_STREAM_STATE_STARTED) {
    transit_paused(s, 0);
    s->pause_reason = reason;
    return true;
  }
  if (cir_stream_get_status(s->cstrm) != CIR_STREAM_STATUS_PAUSED) {
    s->pause_reason = reason;
    return true;
  }
  if (!cir_stream_resume_with_completion(s->cstrm)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] failed to resume cir stream", s->label);
    return false;
  }
  s->pause_reason = reason;
  if (s->iface.resumed) s->iface.resumed(s);
  transit_paused(s, 0);
  start_no_src_check(s);
  return true;
}

// Closes at once or after a stop. A running stream is stopped first, and the STREAM_STOP event
// finds pending_close and calls close_stream, so true does not mean that the stream is closed yet.
// The release code is used for the stop alone.
bool mrl_stream_close(mrl_stream_t* s, uint32_t rel_code) {
  if (!check_stream(s, "cannot close stream, stream is null")) return false;
  OSM_TRACF_BEGIN();
  if (s->state == MRL_STREAM_STATE_STARTING || s->state == MRL_STREAM_STATE_STARTED) {
    s->pending_close = 1;
    mrl_stream_stop(s, rel_code, true);
  } else if (s->state == MRL_STREAM_STATE_STOPPING) {
    s->pending_close = 1;
  } else {
    close_stream(s);
  }
  OSM_TRACF_END();
  return true;
}

// ---- controls -------------------------------------------------------------------------------

extern "C" bool mrl_stream_ctrl(mrl_stream_t* s, const mrl_stream_ctrl_param_t* param, mrl_stream_completion_cb cb,
                                void* user_data) {
  // Checks, retains and posts; task_stream_ctrl does the rest on the work queue. True means the
  // task is on its way, and the outcome itself reaches cb as 0 or 1.
  if (!s || !param) {
    OSM_LOG_ASSERT("cannot control stream. stream=%p param=%p", static_cast<void*>(s), static_cast<const void*>(param));
    return false;
  }
  if (!mrl_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot control stream, stream is releasing");
    return false;
  }
  auto* t = static_cast<ctrl_task*>(osm_mem_calloc(nullptr, 8, 1, sizeof(ctrl_task)));
  if (!t) {
    mrl_stream_release(s);
    return false;
  }
  *t = {s, param->ctrl, param->reason, cb, user_data};
  osm_workqueue_async(s->wq, task_stream_ctrl, t);
  return true;
}

// Completions run on the manager's callback queue, so the creator's code does not hold up the
// stream's queue. Without a callback, or without memory for the task, none runs.
void mrl_stream_fire_completion(int32_t result, mrl_stream_completion_cb cb, void* user_data) {
  if (!cb) return;
  auto* t = static_cast<completion_task*>(osm_mem_calloc(nullptr, 8, 1, sizeof(completion_task)));
  if (!t) return;
  *t = {result, cb, user_data};
  osm_workqueue_async(mrl_man_get_cbq(), run_completion, t);
}

// ---- notifications ----------------------------------------------------------------------------

void mrl_stream_notify_remote_restart(mrl_stream_t* s) {
  if (!check_stream(s, "cannot notify remote restart, null stream")) return;
  if (!s->cstrm) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot notify remote restart, no cstrm", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] notify remote restart", s->label);
  cir_stream_ctrl(s->cstrm, CIR_STREAM_CTRL_REMOTE_RESTARTED, nullptr);
}

static bool is_active(const mrl_stream_t* s) {
  return s->state == MRL_STREAM_STATE_OPEN || s->state == MRL_STREAM_STATE_STARTING ||
         s->state == MRL_STREAM_STATE_STARTED;
}

void mrl_stream_update_by_local_net_changed(mrl_stream_t* s) {
  if (s && is_active(s) && s->iface.local_net_changed) s->iface.local_net_changed(s);
}

// The kind's hook runs before the flag changes, and for an active stream alone; an idle one just
// remembers the setting. Repeating the present setting does nothing.
void mrl_stream_switch_hard_net(mrl_stream_t* s, bool on) {
  if (!s || s->hard_net == (on ? 1 : 0)) return;
  if (is_active(s) && s->iface.hard_net_switched) s->iface.hard_net_switched(s, on);
  // Read by the video send path on the capture thread.
  std::atomic_ref<uint8_t>(s->hard_net).store(on ? 1 : 0, std::memory_order_relaxed);
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] hard network is %s", s->label, on ? "enabled" : "disabled");
}

void mrl_stream_measure_rtt(mrl_stream_t* s, bool enable) {
  if (!s || !s->iface.measure_rtt) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] measure rtt, enabled=%s", s->label, enable ? "TRUE" : "FALSE");
  s->iface.measure_rtt(s, enable);
}

void mrl_stream_update_rtt(mrl_stream_t* s, uint32_t rtt_ms) {
  if (!s || !s->iface.update_rtt) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] update rtt, rtt=%ums", s->label, rtt_ms);
  s->iface.update_rtt(s, rtt_ms);
}

// Asks the media engine for statistics while the stream is active. Reports that arrive as
// STREAM_REPORT_STAT events go out through fire_stat as periodic ones.
void mrl_stream_update_stat(mrl_stream_t* s) {
  if (s && s->cstrm && is_active(s)) cir_stream_ctrl(s->cstrm, CIR_STREAM_CTRL_REPORT_STAT, nullptr);
}

static bool recv_only(mrl_stream_t* s, const char* what) {
  if (!s) return false;
  if (!is_send(s)) return true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] %s query callback is only for recv streams", s->label, what);
  return false;
}

void mrl_stream_register_userid_query_cb(mrl_stream_t* s, mrl_stream_query_cb cb, void* ud) {
  if (!recv_only(s, "userid")) return;
  // The user data is stored before the function, and the function with release order, so a thread
  // that loads the function with acquire order also sees the data that belongs to it.
  s->userid_query_ud = ud;
  std::atomic_ref<mrl_stream_query_cb>(s->userid_query_cb).store(cb, std::memory_order_release);
}

void mrl_stream_register_srcid_query_cb(mrl_stream_t* s, mrl_stream_query_cb cb, void* ud) {
  if (!recv_only(s, "srcid")) return;
  s->srcid_query_cb = cb;
  s->srcid_query_ud = ud;
}

void mrl_stream_register_chann_name_query_cb(mrl_stream_t* s, mrl_stream_query_cb cb, void* ud) {
  if (!recv_only(s, "chan name")) return;
  s->chan_name_query_cb = cb;
  s->chan_name_query_ud = ud;
}

// Open to both directions. The channel tasks use this query to turn a name into an id, and setting
// a channel or a tag fails without it.
void mrl_stream_register_chan_id_query_cb(mrl_stream_t* s, mrl_stream_chan_id_query_cb cb, void* ud) {
  if (!s) return;
  s->chan_id_query_cb = cb;
  s->chan_id_query_ud = ud;
}

// ---- getters --------------------------------------------------------------------------------

#define MRL_STREAM_GETTER(type, fn, expr, text) \
  type fn(mrl_stream_t* s) {                    \
    if (!check_stream(s, text)) return {};      \
    return expr;                                \
  }

// The getters made by the macro assert on a null stream and return a zero value, so its state
// reads as CLOSE. Texts and objects come without a new reference: they last no longer than the
// stream, and the channel name can go earlier, at a stop.
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_kind, s->kind, "cannot get kind, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_dir, s->dir, "cannot get dir, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_data_svc_type, s->data_svc_type, "cannot get data svc type, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_state, _mrl_stream_state_relaxed(s), "cannot get stream state, stream is null")
MRL_STREAM_GETTER(uint8_t, mrl_stream_get_paused, s->paused.load(std::memory_order_relaxed), "cannot get stream paused")
MRL_STREAM_GETTER(uint8_t, mrl_stream_get_local_paused, s->local_pause.load(std::memory_order_relaxed),
                  "cannot get stream local paused")
MRL_STREAM_GETTER(const char*, mrl_stream_get_src_userid, str_of(s->src_userid), "cannot get src userid, stream is null")
MRL_STREAM_GETTER(const char*, mrl_stream_get_src_svc_id, str_of(s->src_svc_id), "cannot get src svc_id, stream is null")
MRL_STREAM_GETTER(const char*, mrl_stream_get_dst_userid, str_of(s->dst_userid), "cannot get dst userid, stream is null")
MRL_STREAM_GETTER(const char*, mrl_stream_get_dst_svc_id, str_of(s->dst_svc_id), "cannot get dst svc-id, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_srcid, s->srcid.load(std::memory_order_relaxed),
                  "cannot get srcid, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_pt, s->pt, "cannot get pt, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_fec_srcid, s->fec_srcid, "cannot get fec srcid, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_fec_pt, s->fec_pt, "cannot get fec pt, stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_chan_id, s->chan_id, "stream is null")
MRL_STREAM_GETTER(osm_ostr_t*, mrl_stream_get_chan_name, s->chan_name, "stream is null")
MRL_STREAM_GETTER(osm_ostr_t*, mrl_stream_get_sgrp_chan_name, s->chan_name, "stream is null")
MRL_STREAM_GETTER(uint8_t, mrl_stream_get_hq_mode, s->hq_mode, "stream is null")
MRL_STREAM_GETTER(uint32_t, mrl_stream_get_pause_reason, s->pause_reason, "stream is null")
MRL_STREAM_GETTER(const char*, mrl_stream_get_label, s->label, "stream is null")
MRL_STREAM_GETTER(cir_stream_t*, mrl_stream_get_cir_stream, s->cstrm, "stream is null")

mrl_stream_rc_iface_t* mrl_stream_get_rc_iface(mrl_stream_t* s) { return s ? &s->rc_iface : nullptr; }

// Four separate loads: a packet counted in between can show in one value and not yet in another. A
// null stream gives zeros.
mrl_stream_counters_t mrl_stream_get_counters(mrl_stream_t* s) {
  mrl_stream_counters_t c{};
  if (!s) return c;
  c.packets = s->packets.load(std::memory_order_relaxed);
  c.payload_bytes = s->payload_bytes.load(std::memory_order_relaxed);
  c.bytes = s->bytes.load(std::memory_order_relaxed);
  c.fec_packets = s->fec_packets.load(std::memory_order_relaxed);
  return c;
}

const uint8_t* mrl_stream_get_srtp_key(mrl_stream_t* s, uint32_t* len, uint32_t* crypto_type) {
  if (len) *len = s ? s->srtp_key_len : 0;
  if (crypto_type) *crypto_type = s ? s->crypto_type : 0;
  return s ? s->srtp_key : nullptr;
}

// ---- media-engine stream controls --------------------------------------------------------------

static bool run_ctrl(cir_stream_t* c, uint32_t id, osm_ova_t* pack, int32_t* r) {
  *r = cir_stream_ctrl(c, id, pack);
  // The pack is released whatever the result, so callers must not touch it afterwards. A result
  // below 0 counts as failure, and r carries it back for the log.
  osm_ova_release(pack);
  return cir_ctrl_result(*r);
}

bool mrl_stream_ctrl_cir_strm_apply(cir_stream_t* c) {
  if (!c) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream is null, cannot ctrl stream. ctrl=%u", CIR_STREAM_CTRL_APPLY);
    return false;
  }
  osm_ova_t* p = ctrl_pack(c, "strm_ctrl");
  if (!p) return false;
  int32_t r = 0;
  if (run_ctrl(c, CIR_STREAM_CTRL_APPLY, p, &r)) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to apply configure (err=%s)", cir_result_name(r));
  return false;
}

// The order of the two values is part of the control: first the threshold that switches overload
// control on, then the one that switches it off.
bool mrl_stream_ctrl_cir_strm_ovld_enable(cir_stream_t* c, uint32_t on_threshold, uint32_t off_threshold) {
  if (!c) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream is null, cannot ctrl stream. ctrl=%u", CIR_STREAM_CTRL_OVERLOAD);
    return false;
  }
  osm_ova_t* p = ctrl_pack(c, "oc_enable");
  if (!p) return false;
  osm_ova_put<uint32_t>(p, on_threshold);
  osm_ova_put<uint32_t>(p, off_threshold);
  int32_t r = 0;
  if (run_ctrl(c, CIR_STREAM_CTRL_OVERLOAD, p, &r)) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to enable ovld control (err=%s)", cir_result_name(r));
  return false;
}

bool mrl_stream_ctrl_cir_strm_uint(cir_stream_t* c, uint32_t ctrl, uint32_t value) {
  if (!c) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream is null, cannot ctrl stream. ctrl=%u", ctrl);
    return false;
  }
  osm_ova_t* p = ctrl_pack(c, "strm_ctrl");
  if (!p) return false;
  osm_ova_put<uint32_t>(p, value);
  int32_t r = 0;
  if (run_ctrl(c, ctrl, p, &r)) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "stream(%p) ctrl(%u) err(%d) ", static_cast<void*>(c), ctrl, r);
  return false;
}

// The variable arguments are read as 32-bit signed integers, count of them. Passing fewer, or a
// wider type such as int64_t, is undefined behaviour. A count of 0 sends an empty pack.
bool mrl_stream_ctrl_cir_strm_sint_va(cir_stream_t* c, uint32_t ctrl, int32_t count, ...) {
  if (!c) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream is null, cannot ctrl stream. ctrl=%u", ctrl);
    return false;
  }
  osm_ova_t* p = ctrl_pack(c, "strm_ctrl");
  if (!p) return false;
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) osm_ova_put<int32_t>(p, va_arg(ap, int32_t));
  va_end(ap);
  int32_t r = 0;
  if (run_ctrl(c, ctrl, p, &r)) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "stream(%p) ctrl(%u) err(%d) ", static_cast<void*>(c), ctrl, r);
  return false;
}

// Puts the key first and then the value as T. The three public forms below fix T, because the pack
// is typed and the value must be stored in the type the control reads.
template <typename T>
static bool ctrl_with_key(cir_stream_t* c, uint32_t ctrl, int32_t key, T value) {
  if (!c) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream is null, cannot ctrl stream. key=%d", key);
    return false;
  }
  osm_ova_t* p = ctrl_pack(c, "strm_ctrl");
  if (!p) return false;
  osm_ova_put<int32_t>(p, key);
  osm_ova_put<T>(p, value);
  int32_t r = 0;
  if (run_ctrl(c, ctrl, p, &r)) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "stream(%p) ctrl err(%d) key=%d", static_cast<void*>(c), r, key);
  return false;
}

bool mrl_stream_ctrl_cir_strm_uint_with_key(cir_stream_t* c, uint32_t ctrl, int32_t key, uint32_t value) {
  return ctrl_with_key<uint32_t>(c, ctrl, key, value);
}
bool mrl_stream_ctrl_cir_strm_sint_with_key(cir_stream_t* c, uint32_t ctrl, int32_t key, int32_t value) {
  return ctrl_with_key<int32_t>(c, ctrl, key, value);
}
bool mrl_stream_ctrl_cir_strm_real_with_key(cir_stream_t* c, uint32_t ctrl, int32_t key, double value) {
  return ctrl_with_key<double>(c, ctrl, key, value);
}

// ---- media paths ---------------------------------------------------------------------------------

bool mrl_stream_put_rtp(mrl_stream_t* s, const cir_rtp_pkt_info_t* info, uint8_t* pkt, uint32_t len) {
  // Feeds a received datagram into the source, which heads the media-engine stream. It is refused
  // unless the stream is STARTED, so packets that arrive early or during a stop are dropped.
  if (!s || !info || !pkt) {
    OSM_LOG_ASSERT("cannot put rtp. stream=%p info=%p pkt=%p", static_cast<void*>(s), static_cast<const void*>(info),
                   static_cast<void*>(pkt));
    return false;
  }
  // The media paths run on the transport's threads while the call's queue moves the state.
  const uint32_t state = _mrl_stream_state_relaxed(s);
  if (state != MRL_STREAM_STATE_STARTED) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot put rtp, not active state(%s)", s->label,
            mrl_stream_state_str(state));
    return false;
  }
  // Behind SRTP the rate-control taps count what authenticated, and the
  // parity near it: a forged or replayed datagram is none of the peer's
  // media, neither in the counters nor as a sign of a live source.
  const bool tapped = s->rc_tapped.load(std::memory_order_acquire);
  const int32_t r = cir_source_send_rtp_data(s->source, pkt, len, osm_time_get_mono_ns());
  // Without the taps a datagram counts as received even when the source refuses it below, since it
  // did arrive. The payload type decides whether it also counts as parity.
  if (!tapped) count_received(s, len, static_cast<uint64_t>(info->payload_len), info->pt == s->fec_pt);
  if (r != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] put RX RTP failed into source (%d/%s)", s->label, r, cir_result_name(r));
    return false;
  }
  return true;
}

// Control packets skip the source and go straight to the media-engine stream, but need STARTED as
// well. A negative result is logged with a dump of at most the first 1024 bytes.
bool mrl_stream_put_scp(mrl_stream_t* s, const cir_rtp_pkt_info_t* info, const uint8_t* data, uint32_t len) {
  if (!s || !info || !data) {
    OSM_LOG_ASSERT("cannot put scp. stream=%p", static_cast<void*>(s));
    return false;
  }
  const uint32_t state = _mrl_stream_state_relaxed(s);
  if (state != MRL_STREAM_STATE_STARTED) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot put scp, not active state(%s)", s->label,
            mrl_stream_state_str(state));
    return false;
  }
  if (cir_stream_put_scp(s->cstrm, info, data, len) >= 0) return true;
  std::string dump(8192, '\0');
  osm_hexdump(dump.data(), dump.size(), data, len < 1024 ? len : 1024);
  OSM_LOG_LINES(OSM_LOG_MIN, kTag, dump.c_str(),
                "stream[%s] failed to dispatch scp message (pt=%u fmt=%u ssrc=%u) size=%d \n", s->label, info->pt,
                info->hdr.rtcp.fmt, info->hdr.rtcp.packetsender_ssrc, static_cast<int>(len));
  return false;
}

void mrl_stream_set_mxtp_trans(mrl_stream_t* s, mrl_mxtp_trans_t* trans) {
  if (!check_stream(s, "cannot set mxtp trans, stream is null")) return;
  if (!mrl_mxtp_trans_retain(trans)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot set mxtp trans, mxtp_trans is releasing");
    return;
  }
  // The new transport was retained before the old one is released, so setting the same transport
  // again cannot destroy it in between.
  if (s->mxtp_trans) mrl_mxtp_trans_release(s->mxtp_trans);
  s->mxtp_trans = trans;
}

// Accepted in any state but CLOSE, unlike RTP, which needs STARTED. True means the state allowed
// it, even for a kind that has no hook for the data.
bool mrl_stream_mxtp_put_data(mrl_stream_t* s, uint32_t stream_id, void* data) {
  if (!check_stream(s, "cannot put mxtp data, stream is null")) return false;
  const uint32_t state = _mrl_stream_state_relaxed(s);
  if (state == MRL_STREAM_STATE_CLOSE) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot put data, close state(%s)", s->label, mrl_stream_state_str(state));
    return false;
  }
  if (s->iface.mxtp_put_data) s->iface.mxtp_put_data(s, stream_id, data);
  return true;
}

bool mrl_stream_mxtp_put_sess_event(mrl_stream_t* s, uint32_t stream_id, osm_ova_t* evt) {
  if (!check_stream(s, "cannot put mxtp sess event, stream is null")) return false;
  const uint32_t state = _mrl_stream_state_relaxed(s);
  if (state == MRL_STREAM_STATE_CLOSE) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot mxtp sess event, close state(%s)", s->label,
            mrl_stream_state_str(state));
    return false;
  }
  if (s->iface.mxtp_put_sess_event) s->iface.mxtp_put_sess_event(s, stream_id, evt);
  return true;
}

// ---- send-stream settings --------------------------------------------------------------------------

void mrl_stream_set_crypto_key(mrl_stream_t* s, uint32_t crypto_type, const uint8_t* key, uint32_t len) {
  // The stream does not use the given key itself but one derived from it and the name of the media
  // kind. The key in use is replaced after the derivation has succeeded; on a failure it stays.
  // For the taps behind SRTP the call has to come before the open.
  if (!check_stream(s, "cannot set crypto key, stream is null")) return;
  if (crypto_type == kSrtpNull || !key || len == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] cannot set crypto key. type=%s key=%p", s->label,
            crypto_type == kSrtpNull ? "NULL" : crypto_type == 1 ? "AES_CM_128_HMAC_SHA1_80" : "undef-srtp-crtypto-type",
            static_cast<const void*>(key));
    return;
  }
  auto* out = static_cast<uint8_t*>(osm_mem_calloc(s->zone, 8, 1, len));
  if (!out) return;
  const char* name = mrl_media_type_str(static_cast<int32_t>(s->kind));
  if (!mrl_stream_derive_media_key(name, key, len, out)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "stream[%s] cannot apply encrypt key. HMAC scramble failed", s->label);
    osm_mem_release(out);
    return;
  }
  if (s->srtp_key) {
    // The old key is overwritten before its memory is released. Crypto type, key and length then
    // change together.
    memset(s->srtp_key, 0, s->srtp_key_len);
    osm_mem_release(s->srtp_key);
  }
  s->crypto_type = crypto_type;
  s->srtp_key = out;
  s->srtp_key_len = len;
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] uses an SRTP key (%u bytes)", s->label, len);
}

void mrl_stream_set_fec_bypass(mrl_stream_t* s, bool on) {
  if (!check_stream(s, "stream is null")) return;
  if (!is_send(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot set FEC, only for TX stream", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] modify FEC bypass(%s)", s->label, on ? "true" : "false");
  if (s->iface.set_fec_bypass) s->iface.set_fec_bypass(s, on);
}

void mrl_stream_set_bitrate(mrl_stream_t* s, uint32_t target, uint32_t min, uint32_t max) {
  if (!check_stream(s, "stream is null")) return;
  if (!is_send(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot modify TX bitrate, only for TX stream", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] modify TX bitrate (target:%ukbps min:%ukbps max:%ukbps)", s->label, target,
          min, max);
  // The limits are stored before the hook runs, so a kind that fits the target to them can read
  // the new ones. The target itself is not stored here.
  s->min_kbps = min;
  s->max_kbps = max;
  if (s->iface.set_target_bitrate) s->iface.set_target_bitrate(s, target);
}

void mrl_stream_set_non_hq_tx_bitrate(mrl_stream_t* s, uint32_t min, uint32_t max) {
  if (!check_stream(s, "stream is null")) return;
  if (!is_send(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot set bitrate for non-HQ mode, only for TX stream", s->label);
    return;
  }
  if (!s->hq_mode) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] is not currently in HQ mode, cannot set non-HQ bitrate.", s->label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] set bitrate for non-HQ mode (min=%ukbps,max=%ukbps)->(min=%ukbps,max=%ukbps)",
          s->label, s->non_hq_min_kbps, s->non_hq_max_kbps, min, max);
  s->non_hq_min_kbps = min;
  s->non_hq_max_kbps = max;
}

// ---- channels ------------------------------------------------------------------------------------------

bool mrl_stream_change_sending_chan(mrl_stream_t* s, const char* chan_name, mrl_stream_completion_cb cb,
                                    void* user_data) {
  // A null name sends to the main room again; task_change_dst_chan does the work.
  return post_chan_task(s, chan_name, cb, user_data, true);
}

bool mrl_stream_tag_curr_chan_in_main_room(mrl_stream_t* s, const char* chan_name, mrl_stream_completion_cb cb,
                                           void* user_data) {
  return post_chan_task(s, chan_name, cb, user_data, false);
}

void mrl_stream_notify_chann_chg_result(mrl_stream_t* s, uint32_t req_id, int32_t result) {
  if (!s) {
    OSM_LOG_ASSERT("send_stream=%p", static_cast<void*>(s));
    return;
  }
  if (s->iface.chan_chg_result) s->iface.chan_chg_result(s, req_id, result);
}

int64_t mrl_stream_add_recv_chan_info(mrl_stream_t* s, void* info) {
  if (!s) {
    OSM_LOG_ASSERT("recv_stream=%p", static_cast<void*>(s));
    return 0;
  }
  return s->iface.add_recv_chan_info ? s->iface.add_recv_chan_info(s, info) : 0;
}

void mrl_stream_remove_recv_chan_info(mrl_stream_t* s, void* info) {
  if (!s) {
    OSM_LOG_ASSERT("recv_stream=%p", static_cast<void*>(s));
    return;
  }
  if (s->iface.remove_recv_chan_info) s->iface.remove_recv_chan_info(s, info);
}

// Null and empty names both mean the main room and are equal, so a stream without a channel that
// is asked for an empty name needs no change. Other names must match exactly, case included.
bool mrl_stream_check_same_dst_chan(mrl_stream_t* s, const char* chan_name) {
  if (!s) return false;
  const char* cur = str_of(s->chan_name);
  const bool cur_empty = !cur || !*cur;
  const bool new_empty = !chan_name || !*chan_name;
  if (cur_empty && new_empty) return true;
  if (cur_empty != new_empty) return false;
  return strcmp(cur, chan_name) == 0;
}

// ---- media logs for the kinds ------------------------------------------------------------------------------

bool _enable_medialog_by_bool(mrl_stream_t* s, int32_t key, const char* dir, uint32_t fmt, const char* place,
                              const char* log_name) {
  uint8_t on = 0;
  // False when the key is missing or off, or when no record could be made. The caller fixes the
  // place; the configuration just switches the log.
  if (!s || !mrl_config_get_bool_config(s->config, key, &on) || !on) return false;
  return media_log_data_create(s, place, dir, fmt, log_name);
}

bool _enable_medialog_by_str(mrl_stream_t* s, int32_t key, const char* dir, uint32_t fmt, const char* log_name) {
  // Here the configured text is the place itself, so setting the key both switches the log on and
  // says where it taps. An empty text means off.
  if (!s) return false;
  osm_ostr_t* v = osm_ostr_create(s->zone);
  bool ok = false;
  if (v && mrl_config_get_str_config(s->config, key, v) && osm_ostr_get_len(v) > 0)
    ok = media_log_data_create(s, osm_ostr_get_str(v), dir, fmt, log_name);
  osm_ostr_release(v);
  return ok;
}

// The configuration gives the file name, the caller the folder and the place. False covers a
// missing or empty key, a replacer that could not be created and a lack of memory. The record
// waits in the list for attach_taps.
bool _load_replacer_by_str(mrl_stream_t* s, int32_t key, const char* dir, const char* place) {
  if (!s) return false;
  osm_ostr_t* v = osm_ostr_create(s->zone);
  bool ok = false;
  if (v && mrl_config_get_str_config(s->config, key, v) && osm_ostr_get_len(v) > 0) {
    // The folder and the file name are joined with this platform's separator.
    std::string path = dir ? dir : ".";
    path += static_cast<char>(std::filesystem::path::preferred_separator);
    path += osm_ostr_get_str(v);
    cir_replacer_t* rpc = cir_replacer_create("mrpc", path.c_str(), tap_zone(s));
    if (!rpc) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Replacer cannot be created, address=%s, path=%s", place, path.c_str());
    } else if (auto* d = static_cast<rpc_data*>(osm_mem_calloc(nullptr, 8, 1, sizeof(rpc_data)))) {
      osm_obj_init(d, "rpcdata", rpc_data_destroy, d);
      d->address = osm_ostr_create_with_str(s->zone, place);
      // From here the record owns the replacer. Without memory for a record it is released
      // directly below.
      d->rpc = rpc;
      OSM_LOG(OSM_LOG_INFO, kTag, "Replacer Created: address=%s, path=%s", place, path.c_str());
      osm_array_obj_add(s->replacers, d);
      osm_obj_release(d, kOwner, __FILE__, __LINE__);
      ok = true;
    } else {
      cir_replacer_release(rpc);
    }
  }
  osm_ostr_release(v);
  return ok;
}

bool mrl_stream_rc_parity_near(uint32_t media_mark, const uint8_t* pkt, size_t len) {
  // Bytes 2 and 3 of the RTP header hold the sequence number, high byte first: 0x12 0x34 gives
  // 4660. Until a media packet has set the SEEN flag there is nothing to compare with, and the
  // answer is false.
  if (!(media_mark & MRL_STREAM_RC_SEQ_SEEN) || !pkt || len < 4) return false;
  const uint32_t seq = static_cast<uint32_t>(pkt[2] << 8 | pkt[3]);
  // A distance equal to the window still counts, on either side of the mark.
  return static_cast<uint32_t>(std::abs(cir_util_seq16_diff(media_mark, seq))) <= MRL_STREAM_RC_PARITY_WINDOW;
}

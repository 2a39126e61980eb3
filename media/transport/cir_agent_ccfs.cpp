/*
 * Implements both ends of a CCFS feedback loop as agents: the sender end records outgoing frames
 * and turns feedback into status and RTT events, and the receiver end records incoming frames and
 * reports on them. Media callbacks only park frames in a frame buffer; a timer on the agent's task
 * queue drains it into the sender base or the feedback generator. Messages for the peer leave as
 * send-request events, and messages from the peer enter through the scp callbacks, which check
 * both ids before acting. The peer id and version arrive through control handlers, and the create
 * functions set defaults and install the callbacks last.
 */
#include "media/transport/cir_agent_ccfs.h"

#include <algorithm>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_agent_ccfs_int.h"
#include "media/transport/cir_agent_int.h"
#include "media/transport/cir_ccfs.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rc_fb_gen.h"
#include "media/transport/cir_rc_frame_buff.h"
#include "media/transport/cir_rc_sender_base.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_tasktimer.h"
#include "runtime/osm_time.h"

namespace {

const char kTxTag[] = "A.C.TX";
const char kRxTag[] = "A.C.RX";
// Capacity of each feedback or control message built here. The receiver's default feedback limit
// of 1200 bytes stays below it.
constexpr uint32_t kMsgSize = 1600;

// Keeps the low 32 bits of the millisecond clock, so the value wraps after about 49.7 days.
// Differences must therefore be taken in uint32_t arithmetic, which stays right across the wrap.
uint32_t now_ms(int64_t now) { return static_cast<uint32_t>(static_cast<uint64_t>(now) / OSM_NS_PER_MS); }

using txer = cir_agent_ccfs_txer_t;
using rxer = cir_agent_ccfs_rxer_t;
// These casts hold only while the agent base is the first member of both records, since
// alloc_agent hands out the start of the allocation as a cir_agent_t.
txer* tx_of(cir_agent_t* a) { return reinterpret_cast<txer*>(a); }
rxer* rx_of(cir_agent_t* a) { return reinterpret_cast<rxer*>(a); }

// A timer holds a reference to its agent, given back when the timer goes.
void timer_release(void* arg) { osm_obj_release(arg, "agent_timer", "--", __LINE__); }

// Takes the agent reference before the timer exists, so the callback can't run against an agent
// that is already gone. Both times are in milliseconds and are scaled to nanoseconds here;
// first_ms is the delay to the first tick and may be 0.
osm_tasktimer_t* start_timer(cir_agent_t* agent, osm_taskqueue_fn fn, int64_t interval_ms, int64_t first_ms) {
  if (!osm_obj_retain(agent, "agent_timer", "--", __LINE__)) return nullptr;
  osm_tasktimer_t* t = osm_tasktimer_run(agent->taskq, fn, interval_ms * OSM_NS_PER_MS, first_ms * OSM_NS_PER_MS, -1,
                                         nullptr, timer_release, agent);
  // With no timer there is nobody to call timer_release later, so the reference is given back at
  // once.
  if (!t) osm_obj_release(agent, "agent_timer", "--", __LINE__);
  return t;
}

// Does nothing on an empty slot and empties the slot afterwards, so the start, stop and reschedule
// paths can call it without knowing whether a timer is running.
void stop_timer(osm_tasktimer_t** t) {
  if (!*t) return;
  osm_tasktimer_cancel(*t);
  osm_tasktimer_release(*t);
  *t = nullptr;
}

// The caller keeps its own reference to msg and releases it after this returns.
void fire_scp(cir_agent_t* agent, cir_stat_t* msg) {
  cir_agent_fire_event_with_data_param(agent, CIR_EVENT_AGENT_REQUEST_SEND_SCP, msg);
}

// One CCFS_CTRL command in a fresh message object.
cir_stat_t* make_ctrl(const char* label, uint32_t sender, uint32_t media, uint32_t cmd, const uint8_t* data,
                      uint16_t len) {
  // The caller owns the returned object and must release it, also when its size is 0.
  cir_stat_t* s = cir_stat_create(nullptr, label, kMsgSize);
  if (!s) {
    OSM_LOG_ASSERT("Failed to allocate data");
    return nullptr;
  }
  // Command header, from the top: 10 bits of length, 5 bits of command, and a low bit that says
  // another command follows. The low bit stays 0 because a message made here carries one command.
  // With len 8 and cmd 1 the header is 512 | 2 = 514.
  cir_fci_ccfs_ctrl_msg_t m{static_cast<uint16_t>(len << 6 | (cmd & 0x1F) << 1), data};
  const int n = cir_fci_make_ccfs_ctrl(static_cast<uint8_t*>(s->data), s->capacity, sender, media, &m, 1);
  // A failed build leaves size 0, which callers test before they fire the message.
  s->size = n > 0 ? static_cast<uint32_t>(n) : 0;
  return s;
}

// Walks the commands of a CCFS_CTRL message; fn(cmd, data, len) -> false stops with false.
template <typename Fn>
bool walk_ctrl(const char* tag, uint32_t id, const cir_stat_t* msg, Fn&& fn) {
  const auto* p = static_cast<const uint8_t*>(msg->data);
  cir_fci_ccfs_ctrl_msg_t m{};
  // The first parse covers the message header together with the first command; off then points
  // just past that command, where the loop goes on.
  int off = cir_fci_parse_ccfs_ctrl(p, msg->size, &m);
  if (off <= 0) {
    OSM_LOG(OSM_LOG_MAJ, tag, "[%u] Failed to parse %s, len=%u", id,
            cir_fci_fmt_to_str(CIR_RTCP_PT_RTPFB, CIR_RTPFB_FMT_CCFS_CTRL), msg->size);
    return false;
  }
  for (;;) {
    // Undoes the packing of make_ctrl: 514 gives command 1 and length 8.
    if (!fn((m.hdr >> 1) & 0x1F, m.data, static_cast<uint32_t>(m.hdr >> 6))) return false;
    if (!(m.hdr & 1)) return true;
    // A set follow-on bit with no bytes left ends the walk as a success, not as a parse error.
    if (static_cast<uint32_t>(off) >= msg->size) return true;
    const int n = cir_fci_parse_ccfs_ctrl_msg(p + off, msg->size - static_cast<uint32_t>(off), &m);
    // Commands ahead of the broken one have already been handed to fn by now, so a false result
    // doesn't mean that nothing was applied.
    if (n <= 0) {
      OSM_LOG(OSM_LOG_MAJ, tag, "[%u] Failed to parse %s, len=%u", id,
              cir_fci_fmt_to_str(CIR_RTCP_PT_RTPFB, CIR_RTPFB_FMT_CCFS_CTRL), msg->size);
      return false;
    }
    off += n;
  }
}

// Seen from the agent, the packet sender must be the peer and the media source must be the agent
// itself. Both the sender and the receiver end call this with their own ids in those roles.
bool ids_match(const char* tag, uint32_t self, const cir_rtcp_fb_hdr_t& h, uint32_t want_sender, uint32_t want_media,
               uint32_t txer_id, uint32_t rxer_id) {
  (void)self;
  if (h.packetsender_ssrc == want_sender && h.mediasource_ssrc == want_media) return true;
  // The log shows the received ids in txer/rxer order. Which header field holds which id depends
  // on the calling end, so it is worked out from want_sender.
  OSM_LOG(OSM_LOG_MAJ, tag, "ID mismatch, txer:%u/%u, rxer:%u/%u", txer_id,
          want_sender == txer_id ? h.packetsender_ssrc : h.mediasource_ssrc, rxer_id,
          want_sender == rxer_id ? h.packetsender_ssrc : h.mediasource_ssrc);
  return false;
}

// ---------------------------------------------------------------- sender

void tx_feed_frames(txer* t) {
  if (!t->running) return;
  osm_list_t list;
  osm_list_init(&list, nullptr);
  cir_rc_frame_buff_fetch_frame_list(t->frame_buf, &list);
  // The list is circular with the local head as its end mark, so an empty list ends the loop at
  // once.
  for (osm_list_t* n = list.next; n != &list; n = n->next) {
    auto* e = static_cast<cir_rc_frame_buff_entry_t*>(n->owner);
    cir_rc_sender_base_on_tx_frame(t->sender_base, e->frame, e->value);
  }
  // The entries belong to the frame buffer and must go back to it after the walk; e->frame is not
  // used beyond this point.
  cir_rc_frame_buff_release_frame_list(t->frame_buf, &list);
}

// Asks the receiver for a new feedback interval, where 0 turns its feedback timer off. Version 0
// uses a message of its own, versions 2 and 3 use a control command with a 16-bit big-endian
// value, and for other versions nothing is sent and a line is logged.
void tx_request_update_fb_intv(txer* t, uint16_t intv) {
  OSM_LOG(OSM_LOG_INFO, kTxTag, "[%u] Send update to feedback interval, fb_intv=%ums", t->txer_id, intv);
  cir_stat_t* s = nullptr;
  if (t->version == 0) {
    s = cir_stat_create(nullptr, "upfi", kMsgSize);
    if (!s) {
      OSM_LOG_ASSERT("Failed to allocate data");
      return;
    }
    s->size = static_cast<uint32_t>(cir_fci_make_ccfs_fbi(static_cast<uint8_t*>(s->data), t->txer_id, t->rxer_id, intv));
  } else if (t->version == 2 || t->version == 3) {
    uint8_t v[2];
    osm_be_write16(v, 0, intv);
    s = make_ctrl("upfi", t->txer_id, t->rxer_id, CIR_CCFS_CMD_FB_INTV, v, 2);
    if (!s) return;
  }
  if (s && s->size > 0)
    fire_scp(&t->agent, s);
  else
    OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] Failed to make a message, data_len:%d, ver=%u", t->txer_id,
            s ? static_cast<int>(s->size) : 0, t->version);
  cir_stat_release(s);
}

// Sends an RTT request when one is due. It needs a version above 2, a running agent and a non-zero
// interval, so an interval of 0 switches the requests off.
void tx_request_rttr(txer* t, int64_t now) {
  if (t->version <= 2 || !t->running || t->rtt_req_intv_s == 0) return;
  // Whole seconds are compared, and only on timer ticks. With an interval of 5, a request goes out
  // on the first tick at least 5 s after the last one.
  if ((now - t->last_rttq_time) / 1000000000 < static_cast<int64_t>(t->rtt_req_intv_s)) return;
  // Stamped before the message is built, so a failed attempt also waits a full interval instead of
  // retrying on every tick.
  t->last_rttq_time = now;
  uint8_t v[4];
  osm_be_write32(v, 0, now_ms(now));
  cir_stat_t* s = make_ctrl("rttq", t->txer_id, t->rxer_id, CIR_CCFS_CMD_RTT_REQUEST, v, 4);
  if (!s) return;
  if (s->size > 0) {
    // The request is noted as open before it is sent, under the same millisecond stamp that the
    // message carries. tx_rcvd_rtts accepts a response only if it finds that stamp here.
    cir_rtt_pending_add(&t->rtt_pending, now_ms(now), now);
    fire_scp(&t->agent, s);
  } else
    OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] Failed to make a message, data_len:%d, ver=%u", t->txer_id, 0, t->version);
  cir_stat_release(s);
}

// Periodic work of the sender: feed parked frames first, then drop records past the purge age,
// then see whether an RTT request is due.
void tx_on_timer(void* arg) {
  txer* t = tx_of(static_cast<cir_agent_t*>(arg));
  tx_feed_frames(t);
  if (!t->running) return;
  const int64_t now = osm_time_get_mono_ns();
  cir_rc_sender_base_purge(t->sender_base, t->purge_age_ms, now);
  tx_request_rttr(t, now);
}

uint8_t tx_start(cir_agent_t* a) {
  txer* t = tx_of(a);
  if (!_agent_set_started(a)) return 0;
  const int64_t now = osm_time_get_mono_ns();
  // The sender base has to be started before running is set, because running opens the media,
  // timer and feedback paths that use it.
  cir_rc_sender_base_start(t->sender_base, t->txer_id, now, &t->params);
  // Counting from the start puts the first RTT request one full interval later. Requests left open
  // by an earlier run are forgotten next, so late answers to them are ignored.
  t->last_rttq_time = now;
  cir_rtt_pending_clear(&t->rtt_pending);
  t->running = 1;
  cir_agent_fire_event_with_void_param(a, CIR_EVENT_AGENT_START, nullptr);
  // Clears a timer that may be left in the slot, so that a start never leaves two ticking.
  stop_timer(&t->tick_timer);
  t->tick_timer = start_timer(a, tx_on_timer, t->tick_ms, t->tick_ms);
  if (!t->tick_timer) {
    OSM_LOG(OSM_LOG_MAJ, kTxTag, "Failed to create timer");
    return 0;
  }
  // Mode 0 works without feedback, so the receiver is told to switch its timer off.
  if (t->op_mode == 0) tx_request_update_fb_intv(t, 0);
  OSM_LOG(OSM_LOG_INFO, kTxTag, "Start CCFS TXER, txer_id:%u --> rxer_id:%u, ver:%u, op_mode:%u", t->txer_id, t->rxer_id,
          t->version, t->op_mode);
  return 1;
}

uint8_t tx_stop(cir_agent_t* a) {
  txer* t = tx_of(a);
  // Cleared first, so that media, timer and feedback calls turn away before the sender base is
  // stopped and the buffered frames are dropped.
  t->running = 0;
  cir_rc_sender_base_stop(t->sender_base);
  cir_rc_frame_buff_clear_frames(t->frame_buf);
  stop_timer(&t->tick_timer);
  _agent_set_stopped(a);
  cir_agent_fire_event_with_void_param(a, CIR_EVENT_AGENT_STOP, nullptr);
  return 1;
}

// Only stores the frame with the current time; the work on it happens later in tx_feed_frames.
// While the agent is stopped the frame is passed on untouched.
int32_t tx_on_media(cir_agent_t* a, cir_frame_t* frame) {
  txer* t = tx_of(a);
  if (!t->running) return CIR_PASS;
  cir_rc_frame_buff_put_frame(t->frame_buf, frame, osm_time_get_mono_ns());
  return CIR_OK_NO_OUTPUT;
}

bool tx_on_fb(txer* t, const cir_rtcp_fb_hdr_t& h, cir_stat_t* msg) {
  if (!ids_match(kTxTag, t->txer_id, h, t->rxer_id, t->txer_id, t->txer_id, t->rxer_id)) return false;
  // Feedback that arrives while stopped is dropped without counting as an error.
  if (!t->running || !t->sender_base) return true;
  // Feedback in mode 0 shows that the receiver is still reporting, so the turn-off request is
  // repeated. This also covers a first request that got lost.
  if (t->op_mode == 0) {
    tx_request_update_fb_intv(t, 0);
    return true;
  }
  // Frames still parked since the last tick must reach the sender base first, or the feedback
  // could report on packets it doesn't know yet.
  tx_feed_frames(t);
  const int64_t now = osm_time_get_mono_ns();
  cir_ccfs_fb_result_t res{};
  // A status event goes out only when the sender base reports a result for this feedback; the
  // purge below runs either way.
  if (cir_rc_sender_base_on_feedback(t->sender_base, static_cast<const uint8_t*>(msg->data), msg->size, h.fmt, now,
                                     &res)) {
    cir_ccfs_status_t st{res.state, res.changed, res.target_bps, res.est_bps, res.qdelay_ms, res.loss_ratio};
    cir_stat_t* s = cir_stat_create_with_data(nullptr, "ccfs_st", &st, sizeof(st));
    if (!s) {
      OSM_LOG_ASSERT("Failed to alloc ccfs_st");
      return false;
    }
    cir_agent_fire_event_with_data_param(&t->agent, CIR_EVENT_AGENT_UPDATED_CCFS_STATUS, s);
    cir_stat_release(s);
  }
  cir_rc_sender_base_purge(t->sender_base, t->purge_age_ms, now);
  return true;
}

// Turns an RTT response into a sample. t1 is our own request time echoed back, arrival is when the
// response came in, and dslrq is how long the peer held the request, in milliseconds.
void tx_rcvd_rtts(txer* t, int64_t arrival, uint32_t t1, uint32_t dslrq) {
  const uint32_t t2 = now_ms(arrival);
  // Feedback is not authenticated: a response that answers no open request
  // of ours (forged, replayed or repeated) measures nothing.
  if (!cir_rtt_pending_take(&t->rtt_pending, t1, arrival)) {
    // The line is rate limited; held receives the number of lines suppressed since the last one
    // printed.
    uint64_t held = 0;
    if (osm_ratelog_due(&t->rtt_ignored_log, &held))
      OSM_LOG(OSM_LOG_MIN, kTxTag,
              "[%u] Ignored RTT response to no open request (t1:%u, t2:%u, dslrq:%u) (%llu more since the last line)",
              t->txer_id, t1, t2, dslrq, static_cast<unsigned long long>(held));
    return;
  }
  // Unsigned arithmetic carries this over a clock wrap. With t1 1000, t2 1120 and dslrq 20 the
  // result is 100 ms; with t1 4294967290, t2 50 and dslrq 6 it is 50 ms. A dslrq larger than the
  // elapsed time gives a value that is negative when read as signed.
  const uint32_t rtt = t2 - dslrq - t1;
  OSM_LOG(OSM_LOG_INFO, kTxTag, "[%u] Measured RTT : %d ms (t1:%d, t2:%d, dslrq:%d)", t->txer_id, static_cast<int>(rtt),
          static_cast<int>(t1), static_cast<int>(t2), static_cast<int>(dslrq));
  // A peer's delay longer than the elapsed time (or a sample beyond the
  // bound) is no round trip: publishing it would push every RTT-based
  // threshold to its cap.
  if (static_cast<int32_t>(rtt) < 0 || rtt > CIR_FCI_RTT_MAX_MS) {
    OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] Dropped RTT sample out of range : %d ms (t1:%u, t2:%u, dslrq:%u)", t->txer_id,
            static_cast<int>(rtt), t1, t2, dslrq);
    return;
  }
  cir_agent_fire_event_with_uint32_param(&t->agent, CIR_EVENT_AGENT_UPDATED_RTT, rtt);
}

bool tx_on_ctrl(txer* t, const cir_rtcp_fb_hdr_t& h, cir_stat_t* msg) {
  if (!ids_match(kTxTag, t->txer_id, h, t->rxer_id, t->txer_id, t->txer_id, t->rxer_id)) return false;
  return walk_ctrl(kTxTag, t->txer_id, msg, [&](uint32_t cmd, const uint8_t* data, uint32_t len) {
    if (cmd == CIR_CCFS_CMD_RTT_RESPONSE) {
      // The value is two 32-bit words, the echoed t1 and then the hold time. Any other length
      // stops the walk and makes the whole message an error.
      if (len != 8) {
        OSM_LOG_ASSERT("Invalid value lengnth, cmd=%u, len=%u", cmd, len);
        return false;
      }
      // Uses the message's receive time rather than the current time, so waiting in the task queue
      // doesn't add to the RTT.
      tx_rcvd_rtts(t, msg->rx_time, osm_be_read32(data, 0), osm_be_read32(data, 4));
    } else {
      // An unknown command is logged and skipped, and the walk goes on with the next one.
      OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] Unknown CTRLCMD received, cmd: %u", t->txer_id, cmd);
    }
    return true;
  });
}

// Sorts incoming messages by type. Unparsable headers, wrong ids and broken contents give
// CIR_ERROR, while types this end doesn't handle give CIR_PASS.
int32_t tx_on_scp(cir_agent_t* a, cir_stat_t* msg) {
  txer* t = tx_of(a);
  cir_rtcp_fb_hdr_t h{};
  if (!cir_rtcp_fb_parse_hdr(static_cast<const uint8_t*>(msg->data), msg->size, &h)) {
    OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] Failed to parse scp, len=%u", t->txer_id, msg->size);
    return CIR_ERROR;
  }
  if (h.pt != CIR_RTCP_PT_RTPFB) {
    OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] Unknown pt received, pt:%u", t->txer_id, h.pt);
    return CIR_PASS;
  }
  if (h.fmt == CIR_RTPFB_FMT_CCFS_FB || h.fmt == CIR_RTPFB_FMT_CCFS_FB2) return tx_on_fb(t, h, msg) ? CIR_OK : CIR_ERROR;
  if (h.fmt == CIR_RTPFB_FMT_CCFS_CTRL) return tx_on_ctrl(t, h, msg) ? CIR_OK : CIR_ERROR;
  OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] Unknown fmt received, fmt: %u", t->txer_id, h.fmt);
  return CIR_PASS;
}

// Writes a 4-byte kind followed by a cir_ccfs_stat_t. Without a sender base only the kind is
// written, and size is then 4.
int32_t tx_get_stat(cir_agent_t* a, cir_stat_t* out) {
  txer* t = tx_of(a);
  if (out->capacity < 4) return CIR_ERROR;
  const uint32_t kind = 1;
  memcpy(out->data, &kind, 4);
  out->size = 4;
  if (!t->sender_base) return CIR_OK;
  // The sender base fills a message from its beginning, so the statistics go to a temporary one
  // and are then copied in behind the kind.
  cir_stat_t* s = cir_stat_create(nullptr, "ctxer_gstat", sizeof(cir_ccfs_stat_t));
  if (!s) return CIR_ERROR;
  cir_rc_sender_base_get_stat(t->sender_base, s);
  int32_t r = CIR_OK;
  if (s->size > sizeof(cir_ccfs_stat_t) || out->capacity < 4 + sizeof(cir_ccfs_stat_t)) {
    OSM_LOG_ASSERT("mismatched stat type");
    r = CIR_ERROR;
  } else {
    memcpy(static_cast<uint8_t*>(out->data) + 4, s->data, sizeof(cir_ccfs_stat_t));
    out->size = 4 + sizeof(cir_ccfs_stat_t);
  }
  cir_stat_release(s);
  return r;
}

// Control handlers pull their arguments from args in sequence, so the order of the reads is part
// of each control's contract. This id is the one ids_match expects as the packet sender.
int32_t tx_set_rxer_id(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  tx_of(a)->rxer_id = osm_ova_next_as<uint32_t>(args);
  return CIR_OK;
}

// The version picks the form of the interval request and decides whether RTT requests are
// possible, so it should be in place before the agent starts.
int32_t tx_set_version(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  tx_of(a)->version = osm_ova_next_as<uint32_t>(args);
  return CIR_OK;
}

// The parameter field (1-based, as numbered in cir_ccfs_param_t) of a key, or 0.
uint32_t param_field_of_key(uint32_t key) {
  // The 47 keys run without gaps, but the fields do not: 16, 17 and 24 have no key. Offsets 0 to
  // 14 give fields 1 to 15, offsets 15 to 20 give 18 to 23, and offsets 21 to 46 give 25 to 50.
  // Key 0x10010 has offset 15 and so maps to field 18.
  if (key < 0x10001 || key > 0x1002F) return 0;
  const uint32_t n = key - 0x10001;
  if (n <= 14) return n + 1;
  if (n <= 20) return n + 3;
  return n + 4;
}

// Must agree with the member types of cir_ccfs_param_t. The answer decides how the argument is
// read and which bit pattern is stored; fields not listed are taken as uint32_t.
bool param_field_is_float(uint32_t f) {
  return f == 5 || f == 13 || f == 20 || (f >= 22 && f <= 32) || (f >= 37 && f <= 42) || (f >= 45 && f <= 50);
}

int32_t tx_assign_param(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  txer* t = tx_of(a);
  const auto key = osm_ova_next_as<uint32_t>(args);
  const uint32_t field = param_field_of_key(key);
  if (field == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTxTag, "[%u] Unknown key param requested, key=%u", t->txer_id, key);
    return CIR_ERROR_INCORRECT_TYPE;
  }
  // Treats the parameter struct as an array of 4-byte slots, so each member must be 4 bytes wide
  // and in numbered order. Field 18 sits at byte offset 68.
  auto* slot = reinterpret_cast<uint8_t*>(&t->params) + (field - 1) * 4;
  if (param_field_is_float(field)) {
    // Float parameters are passed as double and have to be read as such before narrowing.
    float v = static_cast<float>(osm_ova_next_as<double>(args));
    // This one key is limited to 0 to 0.02, so a request for 0.05 stores 0.02.
    if (key == 0x10025) v = std::clamp(v, 0.0f, 0.02f);
    memcpy(slot, &v, 4);
  } else {
    const auto v = osm_ova_next_as<uint32_t>(args);
    memcpy(slot, &v, 4);
  }
  return CIR_OK;
}

int32_t tx_change_op_mode(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  txer* t = tx_of(a);
  const auto mode = osm_ova_next_as<uint32_t>(args);
  if (mode != t->op_mode) {
    OSM_LOG(OSM_LOG_INFO, kTxTag, "[%u] Changed operation mode=%u->%u", t->txer_id, t->op_mode, mode);
    t->op_mode = mode;
    // Only a switch to mode 0 sends a message. If the agent isn't running yet, tx_start sends it.
    if (t->running && mode == 0) tx_request_update_fb_intv(t, 0);
  }
  return CIR_OK;
}

// The SSRC comes first and the payload type second; the latter is cut to 8 bits.
int32_t tx_register(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  const auto ssrc = osm_ova_next_as<uint32_t>(args);
  const auto pt = osm_ova_next_as<uint32_t>(args);
  cir_rc_sender_base_register_stream(tx_of(a)->sender_base, ssrc, static_cast<uint8_t>(pt));
  return CIR_OK;
}

int32_t tx_unregister(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  const auto ssrc = osm_ova_next_as<uint32_t>(args);
  const auto pt = osm_ova_next_as<uint32_t>(args);
  cir_rc_sender_base_unregister_stream(tx_of(a)->sender_base, ssrc, static_cast<uint8_t>(pt));
  return CIR_OK;
}

// Drops the parked frames along with the sender base's state, so that nothing sent before the
// peer's restart is fed into the fresh state.
int32_t tx_remote_restarted(cir_agent_t* a, uint32_t, osm_ova_t*) {
  txer* t = tx_of(a);
  OSM_LOG(OSM_LOG_INFO, kTxTag, "[%u] CCFS TXER remote restarted", t->txer_id);
  cir_rc_sender_base_reset(t->sender_base);
  cir_rc_frame_buff_clear_frames(t->frame_buf);
  return CIR_OK;
}

// Restarts just the sender base with a new initial bandwidth. The timer, the running flag and the
// buffered frames stay as they are, and no start or stop event is fired.
int32_t tx_restart(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  txer* t = tx_of(a);
  const auto kbps = osm_ova_next_as<uint32_t>(args);
  if (!t->running) {
    OSM_LOG(OSM_LOG_INFO, kTxTag, "[%u] CCFS TXER is not started, don't restart, init_bw=%ukbps", t->txer_id, kbps);
    return CIR_OK;
  }
  OSM_LOG(OSM_LOG_INFO, kTxTag, "[%u] CCFS TXER restart, init_bw=%ukbps", t->txer_id, kbps);
  cir_rc_sender_base_stop(t->sender_base);
  // The argument is in kbit/s and the parameter in bit/s: 300 becomes 300000.
  t->params.kCcfsInitBwBitPerSec = kbps * 1000;
  cir_rc_sender_base_start(t->sender_base, t->txer_id, osm_time_get_mono_ns(), &t->params);
  return CIR_OK;
}

int32_t tx_set_rtt_intv(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  txer* t = tx_of(a);
  const auto s = osm_ova_next_as<uint32_t>(args);
  // The version must be set above 2 before this control is used; otherwise the value is logged and
  // not stored, though the call still returns CIR_OK.
  if (t->version > 2) {
    OSM_LOG(OSM_LOG_INFO, kTxTag, "[%u] CCFS TXER updated RTT request intv %u --> %u", t->txer_id, t->rtt_req_intv_s, s);
    t->rtt_req_intv_s = s;
  } else {
    OSM_LOG(OSM_LOG_MIN, kTxTag, "[%u] CCFS TXER failed set RTT request intv, ver=%u", t->txer_id, t->version);
  }
  return CIR_OK;
}

int32_t tx_get_stat_ctrl(cir_agent_t* a, uint32_t, osm_ova_t*) {
  cir_agent_get_stat(a, 64);
  return CIR_OK;
}

// Maps control ids to handlers. The create function takes the entry count from the array size, so
// a new row needs no change elsewhere.
const cir_agent_ctrl_entry_t kTxCtrls[] = {
    {CIR_AGENT_CCFS_CTRL_SET_PEER_ID, tx_set_rxer_id, 0},
    {CIR_AGENT_CCFS_CTRL_SET_VERSION, tx_set_version, 0},
    {CIR_AGENT_CCFS_TXER_CTRL_ASSIGN_PARAM, tx_assign_param, 0},
    {CIR_AGENT_CCFS_TXER_CTRL_OP_MODE, tx_change_op_mode, 1},
    {CIR_AGENT_CCFS_TXER_CTRL_REGISTER, tx_register, 1},
    {CIR_AGENT_CCFS_TXER_CTRL_UNREGISTER, tx_unregister, 1},
    {CIR_AGENT_CCFS_TXER_CTRL_REMOTE_RESTARTED, tx_remote_restarted, 2},
    {CIR_AGENT_CCFS_TXER_CTRL_RESTART, tx_restart, 2},
    {CIR_AGENT_CCFS_TXER_CTRL_RTT_INTV, tx_set_rtt_intv, 2},
    {CIR_AGENT_CCFS_TXER_CTRL_GET_STAT, tx_get_stat_ctrl, 2},
};

// Handed to the base as its uninit callback. The sender base pointer is emptied because tx_on_fb
// and tx_get_stat test it before use.
void tx_uninit(cir_agent_t* a) {
  txer* t = tx_of(a);
  cir_rc_sender_base_release(t->sender_base);
  t->sender_base = nullptr;
  cir_rc_frame_buff_release(t->frame_buf);
  t->frame_buf = nullptr;
}

// ---------------------------------------------------------------- receiver

void rx_drain(rxer* r) {
  osm_list_t list;
  osm_list_init(&list, nullptr);
  cir_rc_frame_buff_fetch_frame_list(r->frame_buf, &list);
  for (osm_list_t* n = list.next; n != &list; n = n->next) {
    auto* e = static_cast<cir_rc_frame_buff_entry_t*>(n->owner);
    cir_rc_fb_gen_put_frame(r->fb_gen, e->frame, e->value);
  }
  cir_rc_frame_buff_release_frame_list(r->frame_buf, &list);
}

void rx_on_timer(void* arg) {
  rxer* r = rx_of(static_cast<cir_agent_t*>(arg));
  // Drained first, so the feedback covers the frames that arrived since the last tick.
  rx_drain(r);
  cir_stat_t* s = cir_stat_create(nullptr, "fb", kMsgSize);
  if (!s) return;
  const int64_t now = osm_time_get_mono_ns();
  uint32_t cnt = 0;
  // When the generator has nothing to report, no message is sent and last_fb_time keeps its old
  // value.
  if (cir_rc_fb_gen_make_feedback(r->fb_gen, r->rxer_id, r->txer_id, now, r->fb_size_limit, &cnt, s)) {
    OSM_LOG(OSM_LOG_DBG, kRxTag, "[%u] Make a feedback, pkt_pb=%u, len=%u", r->rxer_id, cnt, s->size);
    fire_scp(&r->agent, s);
    r->last_fb_time = now;
  }
  cir_stat_release(s);
}

// Replaces the feedback timer with one of the given interval, or leaves it off for 0. Used at
// start, on a peer's interval request and after the peer restarts.
void rx_reschedule_timer(rxer* r, uint16_t intv, int64_t now) {
  OSM_LOG(OSM_LOG_INFO, kRxTag, "Reschedule the timer, intv=%u->%ums", r->fb_intv_ms, intv);
  r->fb_intv_ms = intv;
  // Collecting stops while there is no timer to drain the buffer. With an interval of 0 it stays
  // off, and rx_on_media then passes frames by.
  r->collecting.store(0);
  stop_timer(&r->fb_timer);
  if (intv == 0) {
    OSM_LOG(OSM_LOG_INFO, kRxTag, "[%u] Turn-off feedback timer, fb_intv_ms=%ums", r->rxer_id, intv);
    return;
  }
  // Time already waited counts towards the new interval. With 200 ms and the last feedback 150 ms
  // ago, the first tick comes after 50 ms; at 300 ms ago it is due at once. A last_fb_time of 0
  // means none was sent yet, so the full interval applies.
  const int64_t elapsed = r->last_fb_time ? (now - r->last_fb_time) / OSM_NS_PER_MS : 0;
  const int64_t first = std::max<int64_t>(intv - elapsed, 0);
  r->fb_timer = start_timer(&r->agent, rx_on_timer, intv, first);
  if (!r->fb_timer) {
    OSM_LOG_ASSERT("Failed to create timer");
    return;
  }
  // Set only once the timer exists, since frames collected without one would pile up undrained.
  r->collecting.store(1);
}

uint8_t rx_start(cir_agent_t* a) {
  rxer* r = rx_of(a);
  if (!_agent_set_started(a)) return 0;
  // Forgets the feedback time of an earlier run, so the first feedback comes one full interval
  // after the start.
  r->last_fb_time = 0;
  const int64_t now = osm_time_get_mono_ns();
  // Version 0 uses the older-numbered feedback format, any other version uses FB2. The choice is
  // made here, so a version set later counts from the next start.
  cir_rc_fb_gen_init(r->fb_gen, now, r->version ? CIR_RTPFB_FMT_CCFS_FB2 : CIR_RTPFB_FMT_CCFS_FB);
  rx_reschedule_timer(r, r->fb_intv_ms, now);
  OSM_LOG(OSM_LOG_INFO, kRxTag, "Start CCFS RXER, rxer_id:%u --> txer_id:%u, ver:%u, fb_intv_ms:%u", r->rxer_id,
          r->txer_id, r->version, r->fb_intv_ms);
  cir_agent_fire_event_with_void_param(a, CIR_EVENT_AGENT_START, nullptr);
  return 1;
}

uint8_t rx_stop(cir_agent_t* a) {
  rxer* r = rx_of(a);
  // Turned off before the buffer is cleared, so new media calls no longer add frames to it.
  r->collecting.store(0);
  cir_rc_frame_buff_clear_frames(r->frame_buf);
  cir_rc_fb_gen_clear(r->fb_gen);
  stop_timer(&r->fb_timer);
  _agent_set_stopped(a);
  cir_agent_fire_event_with_void_param(a, CIR_EVENT_AGENT_STOP, nullptr);
  return 1;
}

int32_t rx_on_media(cir_agent_t* a, cir_frame_t* frame) {
  rxer* r = rx_of(a);
  // The flag is atomic because media calls may come from another thread than the one that
  // reschedules the timer. A frame is passed on untouched when nothing is being collected.
  if (!r->frame_buf || !r->collecting.load(std::memory_order_acquire)) return CIR_PASS;
  const cir_frame_desc_t* d = cir_frame_get_desc(frame);
  if (!d) return CIR_PASS;
  cir_rc_frame_buff_put_frame(r->frame_buf, frame, d->media_time);
  return CIR_OK_NO_OUTPUT;
}

// Answers an RTT request by echoing t1 unchanged, since the sender looks up its open request by
// that value, and adding the time the request was held here.
void rx_rcvd_rttr(rxer* r, int64_t arrival, uint32_t t1) {
  const int64_t now = osm_time_get_mono_ns();
  // A request that arrived at 5000 ms and is handled at 5020 ms gives 20, which the sender
  // subtracts from its measured time.
  const uint32_t dslrq = static_cast<uint32_t>((now - arrival) / OSM_NS_PER_MS);
  OSM_LOG(OSM_LOG_INFO, kRxTag, "[%u] Requested RTT : T1: %u ms, dslrq: %u ms", r->rxer_id, t1, dslrq);
  uint8_t v[8];
  osm_be_write32(v, 0, t1);
  osm_be_write32(v, 4, dslrq);
  cir_stat_t* s = make_ctrl("rtts", r->rxer_id, r->txer_id, CIR_CCFS_CMD_RTT_RESPONSE, v, 8);
  if (!s) return;
  s->rx_time = now;
  if (s->size > 0)
    fire_scp(&r->agent, s);
  else
    OSM_LOG(OSM_LOG_MIN, kRxTag, "[%u] Failed to make a message, data_len:%d, ver=%u", r->rxer_id, 0, r->version);
  cir_stat_release(s);
}

// The interval can arrive as a message of its own or as a control command; both lead to
// rx_reschedule_timer. Results follow the same scheme as in tx_on_scp.
int32_t rx_on_scp(cir_agent_t* a, cir_stat_t* msg) {
  rxer* r = rx_of(a);
  cir_rtcp_fb_hdr_t h{};
  const auto* p = static_cast<const uint8_t*>(msg->data);
  if (!cir_rtcp_fb_parse_hdr(p, msg->size, &h)) {
    OSM_LOG(OSM_LOG_MIN, kRxTag, "[%u] Failed to parse scp, len=%u", r->rxer_id, msg->size);
    return CIR_ERROR;
  }
  if (h.pt != CIR_RTCP_PT_RTPFB) {
    OSM_LOG(OSM_LOG_MIN, kRxTag, "[%u] Unknown pt received, pt: %u", r->rxer_id, h.pt);
    return CIR_PASS;
  }
  if (h.fmt == CIR_RTPFB_FMT_CCFS_FBI) {
    if (!ids_match(kRxTag, r->rxer_id, h, r->txer_id, r->rxer_id, r->txer_id, r->rxer_id)) return CIR_ERROR;
    uint16_t intv = 0;
    if (!cir_fci_parse_ccfs_fbi(p, msg->size, &intv)) {
      OSM_LOG(OSM_LOG_MAJ, kRxTag, "[%u] Failed to parse %s, len=%u", r->rxer_id,
              cir_fci_fmt_to_str(CIR_RTCP_PT_RTPFB, CIR_RTPFB_FMT_CCFS_FBI), msg->size);
      return CIR_ERROR;
    }
    OSM_LOG(OSM_LOG_INFO, kRxTag, "[%u] Received FB_INTV, intv:%u", r->rxer_id, intv);
    // Takes effect right away, replacing the current timer.
    rx_reschedule_timer(r, intv, osm_time_get_mono_ns());
    return CIR_OK;
  }
  if (h.fmt == CIR_RTPFB_FMT_CCFS_CTRL) {
    if (!ids_match(kRxTag, r->rxer_id, h, r->txer_id, r->rxer_id, r->txer_id, r->rxer_id)) return CIR_ERROR;
    const bool ok = walk_ctrl(kRxTag, r->rxer_id, msg, [&](uint32_t cmd, const uint8_t* data, uint32_t len) {
      // An RTT request carries a 32-bit time; the other commands in the checked range carry 16
      // bits. The check must come before the reads below, which rely on that many bytes. Commands
      // outside the range skip it.
      const uint32_t need = cmd == CIR_CCFS_CMD_RTT_REQUEST ? 4 : 2;
      if (cmd >= CIR_CCFS_CMD_FB_INTV && cmd <= CIR_CCFS_CMD_RTT_REQUEST && len != need) {
        OSM_LOG_ASSERT("Invalid value lengnth, cmd=%u, len=%u", cmd, len);
        return false;
      }
      if (cmd == CIR_CCFS_CMD_FB_INTV) {
        const uint16_t intv = osm_be_read16(data, 0);
        OSM_LOG(OSM_LOG_INFO, kRxTag, "[%u] Received CTRL (%u), intv=%u", r->rxer_id, cmd, intv);
        rx_reschedule_timer(r, intv, osm_time_get_mono_ns());
      } else if (cmd == CIR_CCFS_CMD_UNSUPPORTED) {
        OSM_LOG(OSM_LOG_INFO, kRxTag, "[%u] Received CTRL (%u), not supported", r->rxer_id, cmd);
      } else if (cmd == CIR_CCFS_CMD_RTT_REQUEST) {
        // Passes the receive time of the message, so time spent waiting in the queue counts as
        // hold time.
        rx_rcvd_rttr(r, msg->rx_time, osm_be_read32(data, 0));
      } else {
        OSM_LOG(OSM_LOG_MIN, kRxTag, "[%u] Unknown CTRLCMD received, cmd: %u", r->rxer_id, cmd);
      }
      return true;
    });
    return ok ? CIR_OK : CIR_ERROR;
  }
  OSM_LOG(OSM_LOG_MIN, kRxTag, "[%u] Unknown fmt received, fmt: %u", r->rxer_id, h.fmt);
  return CIR_PASS;
}

int32_t rx_set_txer_id(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  rx_of(a)->txer_id = osm_ova_next_as<uint32_t>(args);
  return CIR_OK;
}

int32_t rx_set_version(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  rx_of(a)->version = osm_ova_next_as<uint32_t>(args);
  return CIR_OK;
}

// Only stores the value, cut to 16 bits. A timer that is already running keeps its period until
// rx_start or rx_remote_restarted uses the new one, unlike an interval sent by the peer.
int32_t rx_change_fb_intv(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  rxer* r = rx_of(a);
  const auto v = static_cast<uint16_t>(osm_ova_next_as<uint32_t>(args));
  if (v != r->fb_intv_ms) {
    OSM_LOG(OSM_LOG_INFO, kRxTag, "[%u] Changed feedback interval=%u", r->rxer_id, v);
    r->fb_intv_ms = v;
  }
  return CIR_OK;
}

int32_t rx_register(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  const auto ssrc = osm_ova_next_as<uint32_t>(args);
  const auto pt = osm_ova_next_as<uint32_t>(args);
  cir_rc_fb_gen_register_stream(rx_of(a)->fb_gen, ssrc, static_cast<uint8_t>(pt));
  return CIR_OK;
}

int32_t rx_unregister(cir_agent_t* a, uint32_t, osm_ova_t* args) {
  const auto ssrc = osm_ova_next_as<uint32_t>(args);
  const auto pt = osm_ova_next_as<uint32_t>(args);
  cir_rc_fb_gen_unregister_stream(rx_of(a)->fb_gen, ssrc, static_cast<uint8_t>(pt));
  return CIR_OK;
}

// Clears frames and generator state from before the peer's restart. With last_fb_time back at 0,
// the new timer waits a full interval first.
int32_t rx_remote_restarted(cir_agent_t* a, uint32_t, osm_ova_t*) {
  rxer* r = rx_of(a);
  OSM_LOG(OSM_LOG_INFO, kRxTag, "[%u] CCFS RXER remote restarted", r->rxer_id);
  cir_rc_frame_buff_clear_frames(r->frame_buf);
  const int64_t now = osm_time_get_mono_ns();
  cir_rc_fb_gen_reset(r->fb_gen, now);
  r->last_fb_time = 0;
  rx_reschedule_timer(r, r->fb_intv_ms, now);
  return CIR_OK;
}

const cir_agent_ctrl_entry_t kRxCtrls[] = {
    {CIR_AGENT_CCFS_CTRL_SET_PEER_ID, rx_set_txer_id, 0},
    {CIR_AGENT_CCFS_CTRL_SET_VERSION, rx_set_version, 0},
    {CIR_AGENT_CCFS_RXER_CTRL_FB_INTV, rx_change_fb_intv, 1},
    {CIR_AGENT_CCFS_RXER_CTRL_REGISTER, rx_register, 1},
    {CIR_AGENT_CCFS_RXER_CTRL_UNREGISTER, rx_unregister, 1},
    {CIR_AGENT_CCFS_RXER_CTRL_REMOTE_RESTARTED, rx_remote_restarted, 2},
};

// Counterpart of tx_uninit, run by the base for the receiver record.
void rx_uninit(cir_agent_t* a) {
  rxer* r = rx_of(a);
  cir_rc_fb_gen_release(r->fb_gen);
  r->fb_gen = nullptr;
  cir_rc_frame_buff_release(r->frame_buf);
  r->frame_buf = nullptr;
}

// Allocates the agent record and initialises its base with a task queue of
// its own when none is given.
cir_agent_t* alloc_agent(size_t size, const char* name, uint32_t id, uint32_t type, osm_taskqueue_t* taskq,
                         osm_ova_t* params, void (*uninit)(cir_agent_t*), const char* tag) {
  // Zeroed memory is relied on: timers, flags and the peer id that the create functions don't set
  // start out as null or 0.
  auto* a = static_cast<cir_agent_t*>(osm_mem_calloc(nullptr, 8, 1, size));
  if (!a) {
    OSM_LOG_ASSERT("Failed to create agent");
    return nullptr;
  }
  osm_taskqueue_t* own = nullptr;
  if (!taskq) {
    own = cir_taskqueue_create(nullptr, name ? name : "agent", OSM_TASKQUEUE_TYPE_THREAD, 1);
    if (!own) {
      OSM_LOG(OSM_LOG_MAJ, tag, "[%u] Failed to create taskqueue", id);
      // The base isn't initialised yet, so the raw memory is freed here instead of releasing an
      // object.
      osm_mem_release(a);
      return nullptr;
    }
    taskq = own;
  }
  const bool ok = cir_agent_super_init(a, name, type, uninit, taskq, params);
  // Drops the creation reference to the agent's own queue in both outcomes, so that after a
  // successful init only the agent keeps it alive.
  if (own) osm_obj_release(own, "dflt-user", "--", __LINE__);
  if (!ok) {
    OSM_LOG(OSM_LOG_MAJ, tag, "[%u] Failed to init agent", id);
    // Keeps the release below from running the sender or receiver uninit on a record whose members
    // were never created.
    a->op_uninit = nullptr;
    osm_obj_release(a, "dflt-user", "--", __LINE__);
    return nullptr;
  }
  return a;
}

}  // namespace

cir_agent_t* cir_agent_ccfs_txer_create(void*, const char* name, uint32_t id, osm_taskqueue_t* taskq,
                                        osm_ova_t* params) {
  cir_agent_t* a = alloc_agent(sizeof(txer), name, id, CIR_AGENT_TYPE_CCFS_TXER, taskq, params, tx_uninit, kTxTag);
  if (!a) return nullptr;
  txer* t = tx_of(a);
  t->txer_id = id;
  t->op_mode = 1;
  // RTT requests need a version above 2 and a non-zero interval, so they stay off until both have
  // been set by controls.
  t->version = 2;
  t->fb_intv_ms = 200;
  t->purge_age_ms = 5000;
  t->tick_ms = 50;
  t->fbuff_buckets = 8;
  cir_ccfs_param_set_default(&t->params);
  // Keeps the parameter set in step with the agent's own 200 ms default.
  t->params.kCcfsDfltFbIntvMs = t->fb_intv_ms;
  // The last argument follows from the tick: 50 * 200 / 1000 = 10.
  t->frame_buf = cir_rc_frame_buff_create(a->zone, "txer.fbuff", t->fbuff_buckets, t->tick_ms * 200 / 1000);
  if (!t->frame_buf) {
    OSM_LOG_ASSERT("failed to create frame buffer");
    // From here on a failure releases the agent as an object, which also gives up what has been
    // created so far.
    cir_agent_release(a);
    return nullptr;
  }
  t->sender_base = cir_rc_sender_base_create(a->zone, CIR_RC_SENDER_BASE_TYPE_CCFS, "ccfs");
  if (!t->sender_base) {
    OSM_LOG_ASSERT("failed to create fb sender");
    cir_agent_release(a);
    return nullptr;
  }
  // Callbacks are installed after the buffer and the sender base exist, since they use both.
  a->op_start = tx_start;
  a->op_stop = tx_stop;
  a->ctrl_map = kTxCtrls;
  a->ctrl_count = static_cast<int32_t>(sizeof(kTxCtrls) / sizeof(kTxCtrls[0]));
  a->op_on_media = tx_on_media;
  a->op_on_scp = tx_on_scp;
  a->op_get_stat = tx_get_stat;
  return a;
}

cir_agent_t* cir_agent_ccfs_rxer_create(void*, const char* name, uint32_t id, osm_taskqueue_t* taskq,
                                        osm_ova_t* params) {
  cir_agent_t* a = alloc_agent(sizeof(rxer), name, id, CIR_AGENT_TYPE_CCFS_RXER, taskq, params, rx_uninit, kRxTag);
  if (!a) return nullptr;
  rxer* r = rx_of(a);
  r->rxer_id = id;
  // Any version other than 0 makes rx_start choose the FB2 format.
  r->version = 3;
  // Upper limit in bytes handed to the feedback generator; it has to stay within kMsgSize, the
  // capacity of the message being filled.
  r->fb_size_limit = 1200;
  r->fbuff_buckets = 8;
  r->fb_intv_ms = 200;
  r->fb_gen = cir_rc_fb_gen_create(a->zone, "rxer.fbgen", 40, osm_time_get_mono_ns());
  if (!r->fb_gen) {
    OSM_LOG_ASSERT("failed to create fb generator");
    cir_agent_release(a);
    return nullptr;
  }
  r->frame_buf = cir_rc_frame_buff_create(a->zone, "rxer.fbuff", r->fbuff_buckets, 40);
  if (!r->frame_buf) {
    OSM_LOG_ASSERT("failed to create frame buffer");
    cir_agent_release(a);
    return nullptr;
  }
  // Installed last, as in the sender, once the generator and the buffer are in place. No
  // op_get_stat is set for this agent.
  a->op_start = rx_start;
  a->op_stop = rx_stop;
  a->ctrl_map = kRxCtrls;
  a->ctrl_count = static_cast<int32_t>(sizeof(kRxCtrls) / sizeof(kRxCtrls[0]));
  a->op_on_media = rx_on_media;
  a->op_on_scp = rx_on_scp;
  return a;
}

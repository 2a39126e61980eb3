// The moving half of the MXTP transport: the 10 ms scheduler tick (send
// budget, packets filled by the sessions into ten slots, registration with the
// reliability objects, sending), single elements sent at once, the
// operations the retransmission sender calls back, and the receive path from
// an RTP frame to the elements handed to the sessions or parked on their
// stream, with the incoming-session notice.
//
// Everything here runs on the transport's task queue, except the first
// checks of cir_mxtp_trans_put_rcvd_rtp, which run on the caller's thread and
// then post the frame (or run it at once when the caller is on the queue).
#include <cstring>

#include "media/core/cir_task.h"
#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "media/transport/cir_mxtp_rw.h"
#include "media/transport/cir_mxtp_stream_int.h"
#include "media/transport/cir_mxtp_trans_int.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "MXTP.T";

typedef unsigned long long ull;

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }
uint32_t state_of(const cir_mxtp_trans_t* t) { return t->state.load(std::memory_order_relaxed); }
osm_zone_t* zone_of(cir_mxtp_trans_t* t) { return cir_mxtp_base_inst_get_zone(t->base); }
cir_frame_zone_t* fzone_of(cir_mxtp_trans_t* t) { return cir_mxtp_base_inst_get_frame_zone(t->base); }
// Each direction has its own clock rate. Times for the retransmission sender and the send sessions
// go through tx_ticks, those for the ACK receiver and the receive sessions through rx_ticks;
// mixing them gives wrong intervals as soon as the two rates differ.
uint64_t tx_ticks(cir_mxtp_trans_t* t, int64_t ns) { return _cir_mxtp_trans_ticks(ns, t->tx.attr.rtp.clock_rate); }
uint64_t rx_ticks(cir_mxtp_trans_t* t, int64_t ns) { return _cir_mxtp_trans_ticks(ns, t->rx.attr.rtp.clock_rate); }

// Within a tick its own time; between ticks the clock's.
int64_t send_time(cir_mxtp_trans_t* t) { return t->tick_now != 0 ? t->tick_now : osm_time_get_mono_ns(); }

// Works only on a node of an array that stores sessions: the node's owner is the array element,
// and its object is the session, returned without a new reference.
cir_mxtp_sess_t* sess_at(osm_list_t* n) {
  return static_cast<cir_mxtp_sess_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

// ---- the sent-bits window ----------------------------------------------------------

void take_expired(cir_mxtp_trans_t* t) {
  osm_list_t* head = osm_array_head(t->send.expired);
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    const auto bits = static_cast<uint32_t>(static_cast<osm_array_elem_t*>(n->owner)->u.val);
    // The subtraction stops at zero because bits_in_wnd is unsigned: a wrap would read as a huge
    // amount sent and shut the send budget.
    t->send.bits_in_wnd -= bits <= t->send.bits_in_wnd ? bits : t->send.bits_in_wnd;
  }
  // Cleared so that the next call does not subtract the same values again.
  osm_array_clear(t->send.expired);
}

// Bits are added only when the window took the value, because take_expired later subtracts what
// the window drops. The update can itself push old values out, so they are settled here at once.
void count_sent(cir_mxtp_trans_t* t, int64_t now, uint32_t bits) {
  if (osm_mvwnd_val_update(t->send.wnd, &now, bits, t->send.expired)) t->send.bits_in_wnd += bits;
  take_expired(t);
}

// ---- filling the packets of one tick ----------------------------------------------

struct Filling {
  // The slot array is shared by all services of the tick; packet i of this service is slots[first
  // + i]. The slots hold the references, and `current` only points at one of them.
  cir_mxtp_packet_t** slots;
  uint32_t first;  // slot of this service's first packet
  uint32_t room;   // packets this service may make
  uint32_t made;
  cir_mxtp_packet_t* current;  // the packet sessions are filling, or none
};

// Lets every session of the list add to the current packet, starting a new
// one (numbered on from the largest packet number) when there is none and
// room is left. False when a packet could not be made.
bool generate_packet_for_session(cir_mxtp_trans_t* t, osm_array_t* sessions, uint64_t now, bool may_send,
                                 Filling* f) {
  osm_list_t* head = osm_array_head(sessions);
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    if (!f->current) {
      // With no open packet and no room left, the remaining sessions are passed over without being
      // asked.
      if (f->made >= f->room) continue;
      // largest_pkt_num does not move while a service is being filled, so `made` supplies the
      // offset: with 100 as the largest, the first packet gets 101 and the third 103.
      cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_of(t), t->send.largest_pkt_num + f->made + 1);
      if (!p) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create a packet");
        return false;
      }
      f->slots[f->first + f->made] = p;
      f->made++;
      f->current = p;
    }
    // A packet that is not full stays current, so the following sessions share it. The session
    // that filled it is not asked again in this pass; it gets its next turn when build_packets
    // goes round once more.
    if (_cir_mxtp_sess_on_send_pkt(sess_at(n), now, may_send, f->current) == CIR_MXTP_SESS_PKT_FULL)
      f->current = nullptr;
  }
  return true;
}

// Steps 5 to 6 of the tick: the packets of this tick, in slot order; their count.
uint32_t build_packets(cir_mxtp_trans_t* t, int64_t now, cir_mxtp_packet_t** slots) {
  uint32_t rate = 0;
  const uint32_t budget = _cir_mxtp_trans_send_budget(t, &rate);
  // A spent budget gives no packets at all. Otherwise the burst limit, checked at open to be 1 to
  // 10, keeps the writes within the ten slots of the tick.
  const uint32_t n_max = budget > 0 ? t->attr.max_burst_pkt_cnt : 0;
  const bool may_send = _cir_mxtp_trans_may_send_data(t);
  const uint64_t rx_now = rx_ticks(t, now);
  const uint64_t tx_now = tx_ticks(t, now);
  uint32_t count = 0;
  uint64_t sum = 0;
  bool failed = false;
  // The budget is compared between passes, not between packets, so one pass can go beyond it. With
  // 2000 bytes left, a pass that makes three packets of 800 is kept whole and the loop ends at
  // 2400; the excess counts in the window when sent and shrinks the budget of later ticks.
  while (count < n_max && sum < budget && !failed) {
    uint32_t made_in_pass = 0;
    osm_list_t* head = osm_array_head(t->service_order);
    for (osm_list_t* n = head->next; n != head && count < n_max; n = n->next) {
      auto* svc = static_cast<cir_mxtp_trans_service_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
      // A fresh Filling per service means that a packet never mixes elements filled in by sessions
      // of two services.
      Filling f{slots, count, n_max - count, 0, nullptr};
      // The receive sessions fill first. The send sessions get the same Filling, so they can go on
      // in a packet that the receive sessions left open.
      failed = !generate_packet_for_session(t, svc->rx_sessions, rx_now, may_send, &f);
      if (!failed && count + f.made < n_max) failed = !generate_packet_for_session(t, svc->tx_sessions, tx_now, may_send, &f);
      // The last packet may have been started for sessions that had nothing to add. It is taken
      // back before largest_pkt_num moves, so its number is used again: with 100 as the largest
      // and 102 left empty, the largest becomes 101 and the next packet is 102.
      if (f.made > 0 && !cir_mxtp_packet_has_element(slots[count + f.made - 1], 0)) {
        cir_mxtp_packet_release(slots[count + f.made - 1]);
        slots[count + f.made - 1] = nullptr;
        f.made--;
      }
      for (uint32_t i = 0; i < f.made; ++i) sum += cir_mxtp_packet_get_building_size(slots[count + i]);
      count += f.made;
      t->send.largest_pkt_num += f.made;
      made_in_pass += f.made;
      // After a failure the packets already made are still counted, and the tick sends them.
      if (failed) break;
    }
    // A pass that made nothing moves neither count nor sum, so without this exit the loop would
    // not end.
    if (made_in_pass == 0) break;
  }
  return count;
}

void log_status(cir_mxtp_trans_t* t) {
  osm_log_mmsg_t msg;
  memset(&msg, 0, sizeof(msg));
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg,
                  "(%llu)TRANS STATUS[%s] Status:%s, Sess(TX=%zu/RX=%zu), RTT(%ums), "
                  "SendRate(%ukbps/%ukbps/%ukbps), PktNum:%llu, Retrans(%llu,%lluKB)",
                  static_cast<ull>(t->tick_count), t->name, cir_mxtp_trans_status_to_str(state_of(t)),
                  static_cast<size_t>(t->tx.sessions->count), static_cast<size_t>(t->rx.sessions->count), t->srtt_ms,
                  t->send.target_kbps, t->send.bits_in_wnd / 1024, t->send.ewma_bits / 1024,
                  static_cast<ull>(t->send.largest_pkt_num), static_cast<ull>(t->stat.retx_pkt_count),
                  static_cast<ull>(t->stat.retx_pkt_bytes / 1024));
  // Both reliability objects append to the same message, so they have to be called before it is
  // ended.
  cir_mxtp_txer_rt_log(t->txer, &msg);
  cir_mxtp_rxer_rt_log(t->rxer, &msg);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// ---- the receive path ---------------------------------------------------------------

// The memory a parked element keeps: the element and its data frame.
uint64_t parked_size(cir_mxtp_pkt_elem_t* e) {
  uint64_t n = sizeof(cir_mxtp_pkt_elem_t);
  if (e->type == CIR_MXTP_PKT_ELEM_X_STRM_DATA && e->u.data.frame)
    n += sizeof(cir_frame_t) + cir_frame_get_buffer_size(e->u.data.frame);
  return n;
}

// Session kind announced for a stream from its first stream data's flags.
uint32_t kind_of_flags(uint32_t flags) {
  const bool msg = (flags & CIR_MXTP_STRMDATA_FLAG_MESSAGE) != 0;
  if (flags & CIR_MXTP_STRMDATA_FLAG_RELIABLE) return msg ? CIR_MXTP_SESS_RELIABLE_MESSAGE : CIR_MXTP_SESS_RELIABLE_BYTE;
  return msg ? CIR_MXTP_SESS_UNRELIABLE_MESSAGE : CIR_MXTP_SESS_UNRELIABLE_BYTE;
}

// Runs as a task posted by post_notice and owns the stream reference taken there, which it gives
// back at the end on both branches. The session kind can be read only from stream data, so it
// looks for the first such element; without one the stream waits in AWAITING_DATA, and
// dispatch_stream_element posts a new notice when data is parked.
void notify_incoming_session(cir_task_ctx_t* c) {
  auto* t = static_cast<cir_mxtp_trans_t*>(c->obj);
  auto* stream = static_cast<cir_mxtp_stream_t*>(c->data);
  cir_mxtp_pkt_elem_t* data = nullptr;
  osm_list_t* head = osm_array_head(stream->parked);
  for (osm_list_t* n = head->next; n != head && !data; n = n->next) {
    auto* e = static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    if (cir_mxtp_pkt_elem_get_type(e) == CIR_MXTP_PKT_ELEM_X_STRM_DATA) data = e;
  }
  if (!data) {
    stream->announce = CIR_MXTP_STREAM_AWAITING_DATA;
  } else {
    stream->announce = CIR_MXTP_STREAM_ANNOUNCED;
    osm_ova_t* ova = osm_ova_create(cir_mxtp_base_inst_get_ova_pool(t->base), 1, "mxtp.t.newstrm");
    if (!ova) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] Failed to create ova", t->name);
    } else {
      const char* svc = osm_ostr_get_str(stream->service_id);
      if (!svc) svc = "";
      // Subscribers read the values in this order: stream id, service id, session kind. The
      // service id is stored with its terminating zero so that it can be read as a C string.
      osm_ova_put(ova, stream->stream_id);
      osm_ova_put_bytes(ova, svc, static_cast<int32_t>(strlen(svc) + 1));
      osm_ova_put(ova, kind_of_flags(cir_mxtp_pkt_strmdata_get_flags(data)));
      _cir_mxtp_base_inst_fire_event_with_ova_param(t->base, t, CIR_EVENT_MXTP_TRANS_SESS_INCOMING, ova);
      osm_ova_release(ova);
    }
  }
  _cir_mxtp_stream_release(stream);
}

// Posting, rather than firing at once, lets the rest of the packet be parked first, so stream data
// that follows another element is already there when the notice runs. The reference keeps the
// stream alive until then.
void post_notice(cir_mxtp_trans_t* t, cir_mxtp_stream_t* stream) {
  if (!_cir_mxtp_stream_retain(stream)) return;
  // Set before posting, so that further elements of the stream do not post a second notice.
  stream->announce = CIR_MXTP_STREAM_NOTICE_POSTED;
  if (!cir_taskqueue_async(cir_mxtp_base_inst_get_taskqueue(t->base), notify_incoming_session, t, nullptr, stream, t,
                           nullptr, nullptr)) {
    // Back to the start state, so the next element parked on this stream tries again.
    stream->announce = CIR_MXTP_STREAM_NOT_ANNOUNCED;
    _cir_mxtp_stream_release(stream);
  }
}

// A peer can make the receive path drop elements at its own pace: the drop
// lines are written for the 1st, 2nd, 4th, 8th ... drop, with the count.
bool drop_logged(cir_mxtp_trans_t* t) {
  // A power of two has a single bit set, so n & (n - 1) is zero for it: 8 & 7 is 0 and is logged,
  // 9 & 8 is 8 and is not. The call also does the counting, so it has to be made exactly once per
  // dropped element.
  const uint64_t n = ++t->dropped_elems;
  return (n & (n - 1)) == 0;
}

// Hands a per-stream element to its session, or parks it on its stream.
// False when no stream entry could be made (the caller stops the packet).
bool dispatch_stream_element(cir_mxtp_trans_t* t, cir_mxtp_pkt_elem_t* e, int64_t now) {
  const uint32_t id = cir_mxtp_pkt_elem_get_stream_id(e);
  const char* svc = cir_mxtp_pkt_elem_get_service_id(e);
  if (!svc) svc = "";
  char key[CIR_MXTP_TRANS_KEY_MAX + 1];
  // The send side never makes such streams: a peer's element for one is dropped.
  if (id > CIR_MXTP_TRANS_MAX_STREAM_ID || !_cir_mxtp_trans_make_key(key, sizeof(key), id, svc)) {
    if (drop_logged(t))
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Dropped element of an invalid stream, stream_id:%u, service_id:%.64s (dropped=%llu)",
              t->name, id, svc, static_cast<ull>(t->dropped_elems));
    // A drop is not a failure: true lets the caller go on with the other elements of the packet.
    return true;
  }
  // Looked up first without creating, so that the limit below is tested before a peer's element
  // can add an entry. Streams that already exist are not affected by the limit.
  cir_mxtp_stream_t* stream = _cir_mxtp_trans_get_stream(t, id, svc, false);
  if (!stream) {
    if (t->unaccepted_streams >= CIR_MXTP_TRANS_MAX_UNACCEPTED) {
      if (drop_logged(t))
        OSM_LOG(OSM_LOG_MIN, kTag,
                "[%s] Dropped element of a new stream, %u streams wait for acceptance, stream_id:%u, service_id:%s "
                "(dropped=%llu)",
                t->name, t->unaccepted_streams, id, svc, static_cast<ull>(t->dropped_elems));
      return true;
    }
    stream = _cir_mxtp_trans_get_stream(t, id, svc, true);
    if (!stream) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to get stream, stream_id:%u, service_id:%s", t->name, id, svc);
      return false;
    }
    // The flag marks this stream as one of those counted in unaccepted_streams. Flag and counter
    // have to change together, or the limit of 64 drifts.
    stream->unaccepted = true;
    t->unaccepted_streams++;
  }
  // The originator is the side of the stream that sent the element. What comes from the stream's
  // sending side belongs to the receive session here, and the rest to the send session; the same
  // key may exist in both maps.
  const bool to_rx = cir_mxtp_pkt_elem_get_originator(e) == CIR_DIRECTION_TX;
  cir_mxtp_trans_dir_ctx_t* d = to_rx ? &t->rx : &t->tx;
  void* obj = nullptr;
  // The key length includes the terminating zero, so any other access to this map has to count it
  // as well.
  if (osm_hashmap_get_objpt(d->sessions, key, strlen(key) + 1, &obj)) {
    _cir_mxtp_sess_on_rcvd_elem(static_cast<cir_mxtp_sess_t*>(obj), _cir_mxtp_trans_ticks(now, d->attr.rtp.clock_rate),
                                e);
    return true;
  }
  const uint64_t size = parked_size(e);
  // The limit covers all streams together and may be reached but not passed. With 4194000 bytes
  // held, an element of 304 still fits (4194304), while one of 305 is dropped.
  if (t->parked_bytes + size > CIR_MXTP_TRANS_MAX_PARKED_BYTES) {
    if (drop_logged(t))
      OSM_LOG(OSM_LOG_MIN, kTag,
              "[%s] Dropped element, parked bytes would pass %u (held %llu), stream_id:%u, service_id:%s (dropped=%llu)",
              t->name, static_cast<unsigned>(CIR_MXTP_TRANS_MAX_PARKED_BYTES), static_cast<ull>(t->parked_bytes), id,
              svc, static_cast<ull>(t->dropped_elems));
    return true;
  }
  _cir_mxtp_stream_add_pending_element(stream, e);
  // The total and the stream's own share grow by the same size, which keeps the total equal to the
  // sum of the shares.
  t->parked_bytes += size;
  stream->parked_bytes += size;
  // A stream whose notice found no stream data is announced by its first.
  if (stream->announce == CIR_MXTP_STREAM_NOT_ANNOUNCED ||
      (stream->announce == CIR_MXTP_STREAM_AWAITING_DATA &&
       cir_mxtp_pkt_elem_get_type(e) == CIR_MXTP_PKT_ELEM_X_STRM_DATA))
    post_notice(t, stream);
  return true;
}

void rcvd_task(cir_task_ctx_t* c) {
  auto* t = static_cast<cir_mxtp_trans_t*>(c->obj);
  // The pack still holds the frame's reference, so the frame is not released here.
  _cir_mxtp_trans_put_rcvd_frame_z(t, osm_ova_next_as<cir_frame_t*>(c->args));
}

}  // namespace

// ---- the scheduler -----------------------------------------------------------------------

uint32_t _cir_mxtp_trans_send_budget(cir_mxtp_trans_t* t, uint32_t* rate_kbps) {
  // While a queue-stage limit is set and the transport is OPENED, half of that limit caps the
  // target: with a target of 2000 and a limit of 800 the rate is 400, while a limit of 5000 gives
  // 2500 and leaves 2000. A target of 0 stays without limit, since the half is never below it.
  uint32_t rate = t->send.target_kbps;
  if (t->send.qstage_limit_kbps != 0 && state_of(t) == CIR_MXTP_TRANS_OPENED) {
    const auto half = static_cast<uint32_t>(static_cast<float>(t->send.qstage_limit_kbps) * 0.5f);
    if (half < rate) rate = half;
  }
  if (rate_kbps) *rate_kbps = rate;
  if (rate == 0) return kCirMxtpTransUnlimitedBudget;
  const uint32_t cap = rate * 1024u;
  // The bits still in the window are taken off the cap, and the rest is turned into bytes: at 1000
  // kbps the cap is 1024000 bits, and with 824000 in the window 25000 bytes remain. A full window
  // gives 0, not a negative number.
  return cap > t->send.bits_in_wnd ? (cap - t->send.bits_in_wnd) / 8 : 0;
}

bool _cir_mxtp_trans_may_send_data(cir_mxtp_trans_t* t) {
  // Data is held back only in OPENED while the queue stage is EMPTY_QUEUE. In CLOSING the answer
  // is true whatever the stage, so the stage does not hold up draining.
  return !(state_of(t) == CIR_MXTP_TRANS_OPENED &&
           cir_mxtp_txer_rt_get_qstage(t->txer) == CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE);
}

void _cir_mxtp_trans_process_by_scheduled(void* arg) {
  auto* t = static_cast<cir_mxtp_trans_t*>(arg);
  const uint32_t st = state_of(t);
  if (st == CIR_MXTP_TRANS_IDLE) return;
  const int64_t now = osm_time_get_mono_ns();
  // Set before the reliability objects run, because what they resend during this tick takes its
  // time from send_time.
  t->tick_now = now;
  t->tick_count++;
  if (st == CIR_MXTP_TRANS_CLOSING) _cir_mxtp_trans_post_closing_check(t);

  // Old bits leave the window before anything is sent, since both the retransmissions and the new
  // packets of this tick draw their budget from it.
  osm_mvwnd_update(t->send.wnd, &now, t->send.expired);
  take_expired(t);
  // Each tick moves the average by one hundredth of the distance: from 1000000 towards a window of
  // 2000000 it goes to 1010000. At 10 ms per tick, about 63 percent of a step is reached after one
  // second.
  t->send.ewma_bits =
      static_cast<uint32_t>(0.99f * static_cast<float>(t->send.ewma_bits) + 0.01f * static_cast<float>(t->send.bits_in_wnd));
  osm_math_stu32_update(&t->stat.ewma_send_rate, t->send.ewma_bits / 1024);

  cir_mxtp_rxer_rt_proc_scheduled(t->rxer, rx_ticks(t, now));
  // Runs before build_packets, so packets resent here use up budget and packet numbers ahead of
  // new ones.
  cir_mxtp_txer_rt_proc_scheduled(t->txer, tx_ticks(t, now));

  osm_list_t* head = osm_array_head(t->service_order);
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    auto* svc = static_cast<cir_mxtp_trans_service_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    osm_list_t* rh = osm_array_head(svc->rx_sessions);
    for (osm_list_t* s = rh->next; s != rh; s = s->next) _cir_mxtp_sess_on_scheduled(sess_at(s), rx_ticks(t, now));
    osm_list_t* th = osm_array_head(svc->tx_sessions);
    for (osm_list_t* s = th->next; s != th; s = s->next) _cir_mxtp_sess_on_scheduled(sess_at(s), tx_ticks(t, now));
  }

  cir_mxtp_packet_t* slots[CIR_MXTP_TRANS_MAX_BURST] = {};
  const uint32_t count = build_packets(t, now, slots);
  // All packets of the burst are registered, with the tick's time, before the first one is sent,
  // so the retransmission sender already knows a packet when on_tx_frame receives it.
  for (uint32_t i = 0; i < count; ++i) {
    cir_mxtp_rxer_rt_proc_send_packet(t->rxer, slots[i], rx_ticks(t, now));
    cir_mxtp_txer_rt_proc_send_packet(t->txer, slots[i], tx_ticks(t, now));
  }
  for (uint32_t i = 0; i < count; ++i) {
    // The sending time is read anew for each packet, as the burst itself takes time. The marker
    // goes on the last packet: with three packets, the one at index 2.
    _cir_mxtp_trans_packetize_and_send_pkt(t, slots[i], osm_time_get_mono_ns(), i + 1 == count);
    cir_mxtp_packet_release(slots[i]);
  }
  // Back to 0, or elements sent between ticks would be stamped with the time of this tick.
  t->tick_now = 0;

  // The modulo relies on open having refused an interval of 0. An interval of 100 gives one status
  // line per second.
  if (t->tick_count % t->attr.interval_log_tick == 0 && log_on(OSM_LOG_INFO)) log_status(t);
}

// ---- sending ----------------------------------------------------------------------------------

void _cir_mxtp_trans_packetize_and_send_pkt(cir_mxtp_trans_t* t, cir_mxtp_packet_t* pkt, int64_t now_ns,
                                            bool last_of_burst) {
  // The callers have already registered the packet and used up its number. Nothing is returned, so
  // a failure here or below shows only in the log.
  cir_frame_t* f = cir_frame_create(fzone_of(t), CIR_MEDIA_TYPE_MXTP, CIR_MXTP_TRANS_FRAME_SIZE, "frame");
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create a rtp frame");
    return;
  }
  if (t->attr.enable_pkt_log) cir_mxtp_packet_log(pkt, t->name, "SEND");
  if (!cir_mxtp_packet_build(pkt, f)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to build a packet");
    cir_frame_release(f, nullptr, kTag);
    return;
  }
  // Read before the line runs, as the line turns the frame into a protected RTP packet. The send
  // window and the retransmission statistics therefore count MXTP payload only.
  const uint32_t payload_len = cir_frame_get_payload_len(f);
  if (cir_mxtp_packet_get_retrans_count(pkt) != 0) {
    t->stat.retx_pkt_count++;
    t->stat.retx_pkt_bytes += payload_len;
  }
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  cir_frame_rtp_desc_t* r = &d->rtp_desc;
  // The packet number travels as the extended RTP sequence number. A retransmission comes here
  // with a new number, so it does not repeat a sequence number.
  r->xseq = static_cast<int64_t>(cir_mxtp_packet_get_packet_num(pkt));
  d->ssrc = t->tx.attr.ssrc;
  r->marker = last_of_burst ? 1 : 0;
  const uint32_t csrc = cir_mxtp_packet_get_csrc(pkt);
  if (csrc != 0) {
    r->cc = 1;
    r->csrc[0] = csrc;
  }
  if (t->xcast) {
    cir_rtp_trans_method_t tm{};
    tm.tm = 2;  // on_demand
    const uint32_t dst = cir_mxtp_packet_get_dest_src(pkt);
    if (dst != 0) {
      tm.has_dst_src_id = true;
      tm.dst_src_id = dst;
    }
    // The header's extension bit is set only when both steps succeeded; otherwise the packet still
    // goes out, without the extension.
    if (cir_rtp_extension_init(&r->ext, CIR_RTP_EXTENSION_TYPE_QUARN) && cir_rtp_extension_set_trans_method(&r->ext, &tm))
      r->x = 1;
  }
  r->sender_ssrc = t->tx.attr.ssrc;
  d->media_time = now_ns;
  const int32_t res = cir_media_line_run_z(t->tx.line, f);
  // Only a packet that the line took is charged to the window, so a failed one does not reduce the
  // budget.
  if (res < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run line for sending tx rtp: res=%s", cir_result_name(res));
  else
    count_sent(t, now_ns, payload_len * 8);
  cir_frame_release(f, nullptr, kTag);
}

void _cir_mxtp_trans_send_element_immediately(cir_mxtp_pkt_elem_t* elem, void* arg) {
  auto* t = static_cast<cir_mxtp_trans_t*>(arg);
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_of(t), t->send.largest_pkt_num + 1);
  if (!p) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create a packet");
    return;
  }
  cir_mxtp_packet_attach_element(p, elem);
  // Raised only once the packet exists, so a failed creation leaves no gap in the numbers. No
  // budget is asked here, yet the bits enter the window on sending and reduce what later ticks may
  // send.
  t->send.largest_pkt_num++;
  const int64_t now = send_time(t);
  cir_mxtp_txer_rt_proc_send_packet(t->txer, p, tx_ticks(t, now));
  _cir_mxtp_trans_packetize_and_send_pkt(t, p, now, true);
  cir_mxtp_packet_release(p);
}

int32_t _cir_mxtp_trans_on_retx_pkt(cir_mxtp_packet_t* pkt, void* arg) {
  auto* t = static_cast<cir_mxtp_trans_t*>(arg);
  const uint64_t num = cir_mxtp_packet_get_packet_num(pkt);
  uint32_t rate = 0;
  // Tested before cir_mxtp_packet_update_retrans, which renumbers the packet: a cancelled one must
  // keep its old number.
  if (_cir_mxtp_trans_send_budget(t, &rate) == 0 && rate != 0) {
    OSM_LOG(OSM_LOG_DBG, kTag, "[%s] lost packet %llu cancel retransmission, spent all sendable bytes", t->name,
            static_cast<ull>(num));
    return CIR_MXTP_TXER_RETX_CANCELLED;
  }
  // The resent packet takes the next free number: if 50 is lost and 120 is the largest, it leaves
  // as 121. When the packet refuses, largest_pkt_num stays as it is and the number remains free.
  if (!cir_mxtp_packet_update_retrans(pkt, t->send.largest_pkt_num + 1)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "[%s] lost packet %llu doesn't resend", t->name, static_cast<ull>(num));
    return CIR_MXTP_TXER_RETX_NOT_RESENDABLE;
  }
  t->send.largest_pkt_num++;
  const int64_t now = send_time(t);
  // Registered again, because acknowledgements will now name the new number.
  cir_mxtp_txer_rt_proc_send_packet(t->txer, pkt, tx_ticks(t, now));
  _cir_mxtp_trans_packetize_and_send_pkt(t, pkt, now, true);
  return CIR_MXTP_TXER_RETX_SENT;
}

void _cir_mxtp_trans_on_qstage(uint32_t qstage, void* arg) {
  auto* t = static_cast<cir_mxtp_trans_t*>(arg);
  // On EMPTY_QUEUE the average of this moment is frozen as the limit and does not follow ewma_bits
  // until the next stage change; other stages lift it. An average of 819200 bits gives 800, of
  // which _cir_mxtp_trans_send_budget then allows 400 kbps.
  t->send.qstage_limit_kbps = qstage == CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE ? t->send.ewma_bits / 1024 : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] qstage is changed to %s, ewma_sent_kbps=%u", t->name,
          cir_mxtp_txer_qstage_to_str(qstage), t->send.qstage_limit_kbps);
}

void _cir_mxtp_trans_on_acked_data(cir_mxtp_pkt_elem_t* elem, void* arg) {
  auto* t = static_cast<cir_mxtp_trans_t*>(arg);
  const uint32_t id = cir_mxtp_pkt_elem_get_stream_id(elem);
  const char* svc = cir_mxtp_pkt_elem_get_service_id(elem);
  const uint64_t off = cir_mxtp_pkt_strmdata_get_offset(elem);
  // Looked up without creating: an acknowledgement must not bring a stream into being.
  cir_mxtp_stream_t* s = _cir_mxtp_trans_get_stream(t, id, svc ? svc : "", false);
  if (!s) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] couldn't find stream context, stream_id=%u, service_id=%s, offset=%llu", t->name,
            id, svc ? svc : "", static_cast<ull>(off));
    return;
  }
  // The stream is given the end of the acknowledged range: offset 3000 with 500 bytes of data
  // gives 3500.
  _cir_mxtp_stream_update_acked_offset(s, off + cir_mxtp_pkt_strmdata_get_media_data_len(elem));
}

int32_t _cir_mxtp_trans_on_rtp_tx_completed_media(void* arg, const cir_origin_t*, cir_frame_t* frame) {
  auto* t = static_cast<cir_mxtp_trans_t*>(arg);
  // Signal frames pass along the line too but are not RTP packets, so the owner does not get them.
  if (cir_frame_get_desc(frame)->format == CIR_FRAME_FMT_SIGNAL) return CIR_OK;
  const cir_event_src_t src{CIR_EVENT_SRC_MXTP, t};
  t->on_tx_frame(t->on_tx_user, &src, frame);
  return CIR_OK;
}

// ---- receiving -------------------------------------------------------------------------------

int32_t _cir_mxtp_trans_put_rcvd_frame_z(cir_mxtp_trans_t* t, cir_frame_t* frame) {
  // Checked again here although the public call has done so: a posted frame may run only after the
  // transport went back to IDLE. The frame's reference stays with the caller.
  if (state_of(t) == CIR_MXTP_TRANS_IDLE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put rcvd, invalid status: curr=%s", cir_mxtp_trans_status_to_str(state_of(t)));
    return CIR_ERROR_INVALID_STATUS;
  }
  const int32_t r = cir_media_line_run_z(t->rx.line, frame);
  if (r < 0) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run line for sending rx rtp: res=%s", cir_result_name(r));
  return r;
}

int32_t _cir_mxtp_trans_on_rtp_rx_completed_media(void* arg, const cir_origin_t*, cir_frame_t* frame) {
  auto* t = static_cast<cir_mxtp_trans_t*>(arg);
  const cir_frame_desc_t* d = cir_frame_get_desc(frame);
  if (d->format == CIR_FRAME_FMT_SIGNAL) return CIR_OK;
  cir_mxtp_packet_t* pkt = cir_mxtp_packet_create_with_rtp_frame(zone_of(t), fzone_of(t), frame);
  if (!pkt) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to parse the received frame, ssrc:%u, xseq:%llu, xts:%llu, pkt_len:%u",
            t->name, d->ssrc, static_cast<ull>(d->rtp_desc.xseq), static_cast<ull>(d->rtp_desc.xts),
            cir_frame_get_pkt_len(frame));
    return CIR_ERROR;
  }
  if (t->attr.enable_pkt_log) cir_mxtp_packet_log(pkt, t->name, "RCVD");
  // Refused before the reliability objects see it, so a packet without elements is not recorded as
  // received.
  if (!cir_mxtp_packet_has_element(pkt, 0)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Any element is not found, ssrc:%u, xseq:%llu, xts:%llu, pkt_len:%u", t->name,
            d->ssrc, static_cast<ull>(d->rtp_desc.xseq), static_cast<ull>(d->rtp_desc.xts),
            cir_frame_get_pkt_len(frame));
    cir_mxtp_packet_release(pkt);
    return CIR_ERROR;
  }
  // One reading serves the whole packet, so the times given to the reliability objects and
  // sessions differ only by clock rate.
  const int64_t now = osm_time_get_mono_ns();
  cir_mxtp_packet_set_timestamp(pkt, rx_ticks(t, now));
  bool duplicated = false;
  cir_mxtp_rxer_rt_proc_rcvd_packet(t->rxer, pkt, rx_ticks(t, now), &duplicated);
  // Called before the duplicate test, so the retransmission sender sees repeated packets as well.
  cir_mxtp_txer_rt_proc_rcvd_packet(t->txer, pkt, tx_ticks(t, now));
  // The elements were handled when the packet first came; passing them on again would deliver or
  // park them twice. A repeat is normal on a network, hence CIR_OK.
  if (duplicated) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Skipped, because already processed packet, packet_num=%llu", t->name,
            static_cast<ull>(cir_mxtp_packet_get_packet_num(pkt)));
    cir_mxtp_packet_release(pkt);
    return CIR_OK;
  }
  const uint64_t ori = cir_mxtp_packet_get_ori_packet_num(pkt);
  for (cir_mxtp_pkt_elem_t* e = cir_mxtp_packet_detach_element(pkt, 0); e; e = cir_mxtp_packet_detach_element(pkt, 0)) {
    // Written into the element because it may be parked and outlive the packet that carries the
    // number.
    cir_mxtp_pkt_elem_set_ori_packet_num(e, ori);
    // Elements that belong to no stream are not dispatched; the two reliability objects above have
    // already been given the whole packet.
    const bool go_on = !cir_mxtp_pkt_elem_is_stream_type(cir_mxtp_pkt_elem_get_type(e)) ||
                       dispatch_stream_element(t, e, now);
    // The loop owns what it detached and releases it whether it was delivered, parked or dropped.
    cir_mxtp_pkt_elem_release(e);
    // The elements left in the packet are logged below and go with its release.
    if (!go_on) break;
  }
  if (cir_mxtp_packet_has_element(pkt, 0)) OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Element doesn't be processed", t->name);
  cir_mxtp_packet_release(pkt);
  return CIR_OK;
}

int32_t cir_mxtp_trans_put_rcvd_rtp(cir_mxtp_trans_t* trans, cir_frame_t* frame) {
  // A frame that is not taken must not be reported as taken.
  if (!trans) {
    OSM_LOG_ASSERT("mxtp_trans is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!frame) {
    OSM_LOG_ASSERT("frame is invalid");
    return CIR_ERROR_INVALID_VALUE;
  }
  // Keeps the transport alive for the rest of this call, as the caller's thread may race with its
  // last release.
  OSM_OBJ_HOLD(hold, trans, kTag);
  if (!hold) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to handle the frame [mxtp transport is already released]");
    return CIR_ERROR;
  }
  // An early refusal on the caller's thread; the check that counts is made again on the queue.
  if (state_of(trans) == CIR_MXTP_TRANS_IDLE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to %s, invalid status, curr=%s", trans->name, "put_rcvd_rtp",
            cir_mxtp_trans_status_to_str(state_of(trans)));
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_frame_t* f = frame;
  // A frame with a pool buffer is shared by taking a reference. Any other is copied, because the
  // posted task may run after this call has returned to the frame's owner. Either way `f` carries
  // one reference that the paths below give back.
  if (cir_frame_has_pool_buffer(frame)) {
    if (!cir_frame_retain(frame, nullptr, kTag)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Input frame is already released", trans->name);
      return CIR_ERROR;
    }
  } else {
    f = cir_frame_dup(fzone_of(trans), frame);
    if (!f) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] Failed to duplicate frame size:%d", trans->name,
              static_cast<int>(cir_frame_get_pkt_len(frame)));
      return CIR_ERROR;
    }
  }
  osm_taskqueue_t* q = cir_mxtp_base_inst_get_taskqueue(trans->base);
  // On the queue the caller gets the receive line's own result. From another thread CIR_OK means
  // only that the frame was queued, and later errors appear in the log.
  if (osm_taskqueue_compare_current(q)) {
    const int32_t r = _cir_mxtp_trans_put_rcvd_frame_z(trans, f);
    cir_frame_release(f, nullptr, kTag);
    return r;
  }
  osm_ova_t* ova = osm_ova_create(cir_mxtp_base_inst_get_ova_pool(trans->base), 1, "mxtp.t.rcvd");
  if (!ova) {
    cir_frame_release(f, nullptr, kTag);
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] Failed to create ova", trans->name);
    return CIR_ERROR;
  }
  // The pack owns the frame from here on.
  osm_ova_put_obj(ova, f);
  cir_frame_release(f, nullptr, kTag);
  const bool posted = cir_taskqueue_async(q, rcvd_task, trans, ova, nullptr, trans, nullptr, nullptr);
  // Drops this function's own reference to the pack, which is due whether or not the task was
  // posted.
  osm_ova_release(ova);
  return posted ? CIR_OK : CIR_ERROR;
}

/*
 * Runs the peer-to-peer side of a media channel, from address discovery to one chosen direct
 * session. Opening starts a discovery session to a server; its first answer supplies the channel's
 * own address candidates, moves the channel to OPENED and starts a timer that repeats the
 * discovery. Bridging queues a hole-punching task per acceptable peer address, while sessions that
 * the peer opens come in through the session manager. Both kinds wait in the candidate list until
 * a comparison of request ids marks one as accepted, and a response or keep-alive on it moves the
 * channel to BRIDGED. Queued tasks carry their own references and test the channel again when they
 * run.
 */
#include "signalling/lumo/qrn_lumo_channel_p2p.h"

#include <arpa/inet.h>

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_time.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/qrn_sess_mgr.h"
#include "signalling/qrn_sess_tap.h"

namespace {

const char kTag[] = QRN_LUMO_CHANNEL_TAG;
constexpr size_t kTextSize = 128;

// Null once the users' last reference is gone. Session handlers can still be called after that,
// and the null makes them return before they touch sessions or state.
qrn_lumo_channel_t* channel_of(void* user) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(user);
  return ch->released ? nullptr : ch;
}

// The port in host byte order, or 0 for a family other than IPv4 and IPv6.
uint16_t port_of(const osm_sockaddr_t* sa) {
  if (sa->addr.sa.sa_family == AF_INET) return ntohs(sa->addr.sin.sin_port);
  if (sa->addr.sa.sa_family == AF_INET6) return ntohs(sa->addr.sin6.sin6_port);
  return 0;
}

// Takes the port in host byte order; an address of another family is left as it is.
void set_port(osm_sockaddr_t* sa, uint16_t port) {
  if (sa->addr.sa.sa_family == AF_INET) sa->addr.sin.sin_port = htons(port);
  if (sa->addr.sa.sa_family == AF_INET6) sa->addr.sin6.sin6_port = htons(port);
}

// The private-address filter for a peer's address. Without an own local
// address the own-address steps are skipped and only the peer's address is
// range-tested (the filter then sees it as the address argument).
bool peer_passes(qrn_lumo_channel_t* ch, const osm_sockaddr_t* peer) {
  if (!ch->has_own_local) return qrn_lumo_private_ip_filter(peer, ch->policy, nullptr, nullptr);
  return qrn_lumo_private_ip_filter(&ch->own_local, ch->policy, ch->has_own_netmask ? &ch->own_netmask : nullptr,
                                    peer);
}

// The own netmask as an address text ("" without one).
void mask_text(qrn_lumo_channel_t* ch, char* text, size_t size) {
  text[0] = '\0';
  if (ch->has_own_netmask) osm_sockaddr_ip_to_str(&ch->own_netmask, text, size);
}

// ---- the discovery task record ---------------------------------------------------------------

void _lumo_channel_p2ptap_release(void* arg) {
  // The channel pointer is read out before the record is freed. The channel's reference goes last
  // because the record's memory came from the channel's zone.
  auto* rec = static_cast<_lumo_channel_p2ptap_t*>(arg);
  qrn_lumo_channel_t* ch = rec->ch;
  osm_mem_release(rec);
  _lumo_channel_inner_release(ch);
}

// One run of the discovery task, with its own references.
struct TapRun {
  // Each member is a reference owned by the run, so the candidate and session outlast their
  // removal from the list while the run is still queued. The discovery task gives all of them
  // back.
  _lumo_channel_p2ptap_t* rec;
  _lumo_channel_sess_ctx_t* cand;
  qrn_sess_t* sess;
};

void _lumo_channel_sess_tap_res(qrn_sess_t* sess, uint32_t req_id, uint32_t result, qrn_addr_t* public_addr,
                                void* user);
bool accept_incoming(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* disc);

void _lumo_channel_session_tap_proc_task(void* arg) {
  auto* run = static_cast<TapRun*>(arg);
  qrn_lumo_channel_t* ch = run->rec->ch;
  // The candidate can be cleaned up between posting and running. The run's own reference keeps its
  // memory alive, so the cleared pointer in the record is the sign that discovery is over.
  if (!ch->released && run->rec->cand != nullptr) {
    if (ch->reqs == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "channel(%s) reqmsg map is already destroyed", _lumo_channel_desc(ch));
    } else {
      const uint32_t st = qrn_sess_get_state(run->sess);
      if (st == SESS_READY || st == SESS_ESTABLISHING || st == SESS_ESTABLISHED) {
        // The record is the handler's user value, and the cleanup unregisters by that same
        // pointer; the two must stay equal. A result of 0 or less files nothing.
        const int32_t id = qrn_sess_send_tap(run->sess, _lumo_channel_sess_tap_res, run->rec);
        if (id > 0) {
          // A placeholder without a body: the map needs a message to file, and the result handler
          // reads only its message id to recognise a discovery transaction. The map retains it, so
          // the creating reference is dropped right after filing.
          qrn_lumo_msg_t* dummy = qrn_lumo_msg_create_with_null("dummy_tap", ch->zone, QRN_LUMO_MSGID_SC_TAP_REQ);
          if (dummy != nullptr) {
            _lumo_channel_file_req_msg(ch, static_cast<uint32_t>(id), dummy);
            qrn_lumo_msg_release(dummy);
          }
        }
      }
    }
  }
  // Pairs with the retains in tap_run_take and is reached on every path, also when the run sent
  // nothing.
  _qrn_sess_release(run->sess, nullptr);
  osm_obj_release_default(run->cand);
  osm_obj_release_default(run->rec);
  osm_mem_release(run);
}

// The references for one run; null (logged) when they cannot be had.
TapRun* tap_run_take(_lumo_channel_p2ptap_t* rec) {
  qrn_lumo_channel_t* ch = rec->ch;
  _lumo_channel_sess_ctx_t* cand = rec->cand;
  if (cand == nullptr || cand->sess == nullptr) return nullptr;
  // The steps whose failure is handled come first, so a failure has at most the allocation to
  // undo. The candidate and its session are retained only after the record is secured.
  auto* run = static_cast<TapRun*>(osm_mem_calloc(ch->zone, 8, 1, sizeof(TapRun)));
  if (run == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "task_arg");
    return nullptr;
  }
  if (!osm_obj_retain_default(rec)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "channel");
    osm_mem_release(run);
    return nullptr;
  }
  osm_obj_retain_default(cand);
  _qrn_sess_retain(cand->sess, nullptr);
  *run = TapRun{rec, cand, cand->sess};
  return run;
}

// The timer was created on the channel's queue, so the run is executed directly instead of being
// posted. The task frees the run.
void _lumo_channel_on_timer_tap_schedule(void* arg) {
  auto* rec = static_cast<_lumo_channel_p2ptap_t*>(arg);
  if (rec->ch->released) return;
  TapRun* run = tap_run_take(rec);
  if (run != nullptr) _lumo_channel_session_tap_proc_task(run);
}

// Gives back the record reference that start_tap_timer took on behalf of the timer.
void tap_timer_cancelled(void* arg) { osm_obj_release_default(static_cast<_lumo_channel_p2ptap_t*>(arg)); }

void start_tap_timer(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* cand) {
  // An earlier timer is cancelled first, so a candidate has at most one discovery timer.
  if (cand->tap_timer != nullptr) {
    osm_wqtimer_cancel(cand->tap_timer);
    osm_wqtimer_release(cand->tap_timer);
    cand->tap_timer = nullptr;
  }
  // This reference belongs to the timer, which gets the record as its argument. It keeps the
  // record valid for a firing even after the candidate has let the record go.
  if (!osm_obj_retain_default(cand->tap)) return;
  // Both factors are widened before multiplying: an interval of 20000 ms gives 20,000,000,000 ns,
  // which does not fit in 32 bits. The same value serves as first delay and period, so the first
  // repeat comes one full interval after the start.
  const uint64_t ns = static_cast<uint64_t>(ch->ka_interval) * static_cast<uint64_t>(OSM_NS_PER_MS);
  cand->tap_timer =
      osm_wqtimer_run(ch->wq, _lumo_channel_on_timer_tap_schedule, ns, ns, tap_timer_cancelled, nullptr, 0, cand->tap);
  // Without a timer nothing will call the cancel function, so the timer's reference is returned
  // here.
  if (cand->tap_timer == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to schedule timer");
    osm_obj_release_default(cand->tap);
  }
}

// A LOCAL record: the host's own address of the discovery session's family
// with the discovery session's local port.
bool _lumo_channel_get_local_network_info(qrn_sess_t* sess, qrn_lumo_addr_t* out) {
  qrn_addr_t* la = qrn_sess_get_local(sess);
  const osm_sockaddr_t* lsa = la != nullptr ? qrn_addr_get_sockaddr(la) : nullptr;
  if (lsa == nullptr) return false;
  osm_sockaddr_t host;
  if (!osm_sockaddr_get_local(lsa->addr.sa.sa_family, &host)) return false;
  // The port has to be the discovery session's, because the hole-punching sessions are created
  // from that session's local address and incoming ones are accepted there.
  set_port(&host, port_of(lsa));
  *out = qrn_lumo_addr_t{QRN_LUMO_ADDR_LOCAL, 0, host};
  return true;
}

void _lumo_channel_sess_tap_res(qrn_sess_t* sess, uint32_t req_id, uint32_t result, qrn_addr_t* public_addr,
                                void* user) {
  // Turns a discovery result into the channel's own candidates. The first result, which finds the
  // channel OPENING, opens or closes it; later ones only clear their entry from the map.
  auto* rec = static_cast<_lumo_channel_p2ptap_t*>(user);
  qrn_lumo_channel_t* ch = channel_of(rec->ch);
  if (ch == nullptr || ch->reqs == nullptr) return;
  // The entry goes whatever the state: the periodic discovery would
  // otherwise add one every keep-alive interval.
  qrn_lumo_msg_t* req = _lumo_channel_take_req_msg(ch, req_id);
  const uint16_t id = qrn_lumo_msg_get_msg_id(req);
  qrn_lumo_msg_release(req);
  // The timer starts only after OPENED, so results of the periodic discovery stop here and add no
  // duplicate candidates.
  if (id != QRN_LUMO_MSGID_SC_TAP_REQ || ch->state != QRN_LUMO_CHANNEL_OPENING) return;
  const osm_sockaddr_t* pub = public_addr != nullptr ? qrn_addr_get_sockaddr(public_addr) : nullptr;
  if (result != 0 || pub == nullptr) {
    // Closing releases all the channel's sessions, the discovery one included, so the handler
    // returns without touching them again.
    _lumo_channel_transit_closed(ch, 1, 501, "tap req is failed");
    return;
  }
  const qrn_lumo_addr_t pub_cand{QRN_LUMO_ADDR_PUBLIC, 0, *pub};
  qrn_lumo_conn_info_add_cand(&ch->conn_info, &pub_cand, ch->zone);

  qrn_lumo_addr_t local{};
  // When the host's address equals the public one, a LOCAL candidate would only repeat the PUBLIC
  // one. The own address then stays unset, and peer_passes falls back to testing the peer's
  // address alone.
  if (_lumo_channel_get_local_network_info(sess, &local) && !osm_sockaddr_is_same(&local.addr, pub)) {
    ch->own_local = local.addr;
    ch->has_own_local = true;
    ch->has_own_netmask = osm_sockaddr_get_netmask(&ch->own_local, &ch->own_netmask);
    char ltext[kTextSize];
    char mtext[kTextSize];
    _lumo_channel_sockaddr_text(&ch->own_local, ltext, sizeof ltext);
    mask_text(ch, mtext, sizeof mtext);
    OSM_LOG(OSM_LOG_INFO, kTag, "Get local network info, %s (%s)", ltext, mtext);
    // The policy decides only whether the address is offered to the peer. The own address and
    // netmask remain set even when it is skipped, since peer_passes compares peers against them
    // later.
    if (qrn_lumo_private_ip_filter(&ch->own_local, ch->policy, nullptr, nullptr)) {
      qrn_lumo_conn_info_add_cand(&ch->conn_info, &local, ch->zone);
    } else {
      char ptext[kTextSize];
      _lumo_channel_sockaddr_text(pub, ptext, sizeof ptext);
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Skipped to add an address candidate by policy, private_addr=%s, public_addr=%s, policy=%x", ltext,
              ptext, ch->policy);
    }
  }
  // Incoming sessions are accepted from now on: the peer can only learn
  // these candidates after OPENED, so its first request always finds the
  // registration (a request that finds none would be absorbed by its server
  // transaction, retransmissions included, for the transaction's lifetime).
  if (rec->cand != nullptr) accept_incoming(ch, rec->cand);
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_OPENED);
  _lumo_channel_create_async_event_with_ptr(ch, QRN_LUMO_CHANNEL_EVT_OPENED);
  // Started last, and only while the discovery candidate still exists; from here the discovery
  // repeats every keep-alive interval.
  if (rec->cand != nullptr) start_tap_timer(ch, rec->cand);
}

// ---- hole punching ------------------------------------------------------------------------------

void _lumo_channel_p2phpc_release(void* arg) {
  // Undoes what the bridge step took for this task: the local address, the record's memory, then
  // the channel's internal reference, with the channel pointer saved before the free.
  auto* hpc = static_cast<_lumo_channel_p2phpc_t*>(arg);
  qrn_lumo_channel_t* ch = hpc->ch;
  qrn_addr_release(hpc->local);
  osm_mem_release(hpc);
  _lumo_channel_inner_release(ch);
}

void _lumo_channel_req_handler_P2P_P2PREQ(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                          void* user);

void _lumo_channel_create_start_holepunching(void* arg) {
  auto* hpc = static_cast<_lumo_channel_p2phpc_t*>(arg);
  qrn_lumo_channel_t* ch = hpc->ch;
  // An incoming session may have won while this step was queued. The channel is then no longer
  // BRIDGING, and the step does nothing but release itself.
  if (!ch->released && ch->state == QRN_LUMO_CHANNEL_BRIDGING) {
    qrn_addr_t* remote = _lumo_channel_create_qrn_addr(&hpc->cand);
    // The session leaves from the discovery session's local address, the one whose public mapping
    // was offered as a candidate. From another local port a NAT would generally use a different
    // mapping.
    qrn_sess_t* s = remote != nullptr ? _lumo_channel_create_sess(ch, false, hpc->local, remote) : nullptr;
    _lumo_channel_sess_ctx_t* cand =
        s != nullptr ? _lumo_channel_create_sess_cand(ch, s, qrn_sess_get_local(s), qrn_sess_get_remote(s)) : nullptr;
    if (cand != nullptr) {
      char text[kTextSize];
      _lumo_channel_sockaddr_text(&hpc->cand.addr, text, sizeof text);
      OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) start holepunching to, addr=%s (%s)", _lumo_channel_desc(ch), text,
              qrn_lumo_addr_type_get_name(hpc->cand.type));
      qrn_lumo_p2p_req_t body{};
      // The peer compares this id with its own to settle which end's session is kept.
      memcpy(body.req_id, ch->req_id, sizeof body.req_id);
      body.dst = hpc->cand;
      qrn_lumo_msg_t* msg = qrn_lumo_msg_create(nullptr, ch->zone, QRN_LUMO_MSGID_P2P_REQ, &ch->hdr, &body);
      if (msg == nullptr) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "req_msg");
        // The candidate has not joined the list yet, so it is dropped directly; a release by
        // session would not find it there.
        _lumo_channel_drop_sess_cand(ch, cand);
      } else {
        // Nothing is sent here. The request waits on the candidate until the session is
        // SESS_READY, and the candidate takes over the message reference.
        _lumo_channel_sess_cand_set_pending(cand, msg, _lumo_channel_req_handler_P2P_P2PREQ);
        _lumo_channel_append_sess_cand(ch, cand);
      }
    }
    if (remote != nullptr) qrn_addr_release(remote);
  }
  osm_obj_release_default(hpc);
}

// ---- incoming sessions ------------------------------------------------------------------------------

struct AddTask {
  qrn_lumo_channel_t* ch;  // one internal reference
  _lumo_channel_sess_ctx_t* cand;
};

void _lumo_channel_add_sess_cand_task(void* arg) {
  auto* t = static_cast<AddTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  // The channel may have closed after the session manager's thread posted this task. Closing has
  // already released the listed sessions, so a candidate appended now would miss that release.
  if (ch->released || ch->state == QRN_LUMO_CHANNEL_CLOSED)
    _lumo_channel_drop_sess_cand(ch, t->cand);
  else
    _lumo_channel_append_sess_cand(ch, t->cand);
  osm_mem_release(t);
  _lumo_channel_inner_release(ch);
}

// Called by the session manager on its own thread: only immutable members
// of the channel are read here; the candidate joins the list on the
// channel's queue.
qrn_sess_t* _lumo_channel_sess_new_callback(qrn_msg_t* req, qrn_addr_t* local, qrn_addr_t* remote, void* user) {
  // The user value is the registration key, not a pointer to the channel. A successful lookup
  // yields an internal reference, which each failure path below must give back and the success
  // path hands to the task.
  qrn_lumo_channel_t* ch = _lumo_channel_registry_find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)));
  if (ch == nullptr) return nullptr;
  if (ch->released) {
    _lumo_channel_inner_release(ch);
    return nullptr;
  }
  const qrn_sess_evt_handler_t evt = _lumo_channel_sess_evt_handler(ch);
  qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, ch->wq);
  if (s == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fail to create session at channel(%s)", _lumo_channel_desc(ch));
    _lumo_channel_inner_release(ch);
    return nullptr;
  }
  // Takes over the session reference even when it fails, so the null case below must not release
  // the session again.
  _lumo_channel_sess_ctx_t* cand = _lumo_channel_create_sess_cand(ch, s, local, remote);
  auto* t = cand != nullptr ? static_cast<AddTask*>(osm_mem_calloc(ch->zone, 8, 1, sizeof(AddTask))) : nullptr;
  if (t == nullptr) {
    if (cand != nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "task_arg");
      // Not on the channel's queue: only the session's own reference goes.
      qrn_sess_unregister_events(cand->sess, ch);
      _qrn_sess_release(cand->sess, nullptr);
      cand->sess = nullptr;
      osm_obj_release_default(cand);
    }
    _lumo_channel_inner_release(ch);
    return nullptr;
  }
  // The manager's reference, taken before the task can drop the candidate's
  // (it cannot fail: the candidate holds the new session's count at 1).
  _qrn_sess_retain(s, "new-sess-mgr");
  *t = AddTask{ch, cand};  // the internal reference passes to the task
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) created a sess by incoming req, sess=%p", _lumo_channel_desc(ch),
          static_cast<void*>(s));
  // From here the task owns the channel reference and the candidate, and it may already be running
  // on another thread. Only the session is used afterwards, covered by the reference retained for
  // the manager.
  osm_workqueue_async(ch->wq, _lumo_channel_add_sess_cand_task, t);
  return s;
}

// Registers the channel with the session manager for sessions that the peer
// opens towards the discovery session's local address (once).
bool accept_incoming(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* disc) {
  // The stored address doubles as the mark that registration is done. The bridge step can
  // therefore call this again after the discovery result has already registered the channel.
  if (ch->disc_local != nullptr) return true;
  qrn_addr_t* local = disc->sess != nullptr ? qrn_sess_get_local(disc->sess) : nullptr;
  if (local == nullptr || !qrn_addr_retain(local)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fail to get addr at channel(%s), sess=%p", _lumo_channel_desc(ch),
            static_cast<void*>(disc->sess));
    return false;
  }
  // The table entry and the key must exist before the manager is given the handler: a request can
  // arrive on its thread at once, and the callback finds the channel only through the key.
  if (ch->reg_key == 0) ch->reg_key = _lumo_channel_registry_add(ch);
  ch->disc_local = local;
  qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), local, _lumo_channel_sess_new_callback,
                                         reinterpret_cast<void*>(static_cast<uintptr_t>(ch->reg_key)));
  return true;
}

// ---- the contest ----------------------------------------------------------------------------------

bool activate_and_bridge(qrn_lumo_channel_t* ch, qrn_sess_t* sess) {
  // Activation also releases every other candidate, the discovery session among them. If it leaves
  // no active session, the state stays as it was and no event is posted.
  if (!_lumo_channel_activate_sess_cand(ch, sess)) return false;
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_BRIDGED);
  _lumo_channel_create_async_event_with_ptr(ch, QRN_LUMO_CHANNEL_EVT_BRIDGED);
  return true;
}

void _lumo_channel_req_handler_P2P_P2PREQ(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                          void* user) {
  qrn_lumo_channel_t* ch = channel_of(user);
  // TRYING and PROCEEDING are interim states; the entry stays filed until a final state arrives.
  if (ch == nullptr || state == REQ_TRYING || state == REQ_PROCEEDING) return;
  if (state != REQ_COMPLETED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) p2p request is failed by timeout, sess=%p", _lumo_channel_desc(ch),
            static_cast<void*>(sess));
    // The entry may already have been removed, so it is looked up before it is taken and released.
    if (ch->reqs != nullptr && ch->reqs->count(static_cast<uint32_t>(req_id)) != 0)
      qrn_lumo_msg_release(_lumo_channel_take_req_msg(ch, static_cast<uint32_t>(req_id)));
    // One unreachable address ends only its own candidate; the other sessions stay in the contest.
    _lumo_channel_release_sess_cand(ch, sess);
    return;
  }
  // This lookup also removes the entry from the map, so the paths below have no request left to
  // clear.
  if (_lumo_channel_get_req_msg_id(ch, static_cast<uint32_t>(req_id)) != QRN_LUMO_MSGID_P2P_REQ) return;
  _lumo_channel_sess_ctx_t* cand = _lumo_channel_find_sess_cand(ch, sess);
  if (cand == nullptr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) not found sess context, sess=%p", _lumo_channel_desc(ch),
            static_cast<void*>(sess));
    return;
  }
  qrn_lumo_msg_t* rsp = _lumo_channel_decode_msg(ch, QRN_LUMO_MSGID_P2P_FRSP, body);
  const auto* r = static_cast<const qrn_lumo_p2p_rsp_t*>(qrn_lumo_msg_get_body(rsp));
  if (r == nullptr) {
    qrn_lumo_msg_release(rsp);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) p2p request has completed, desc=%s (sess=%p) accepted=%d",
          _lumo_channel_desc(ch), cand->desc, static_cast<void*>(sess), r->accepted ? 1 : 0);
  // A nonzero nok ends this candidate. It differs from accepted being 0, where the exchange worked
  // but the peer did not pick this session; such a candidate stays listed.
  if (r->nok != 0) {
    _lumo_channel_release_sess_cand(ch, sess);
  } else {
    _lumo_channel_assign_channel_id_from_msg(ch, rsp);
    cand->accepted = r->accepted ? 1 : 0;
    // The state is tested because the response may arrive after another session has already
    // bridged the channel; it must not replace the active session.
    if (ch->state == QRN_LUMO_CHANNEL_BRIDGING && cand->accepted) activate_and_bridge(ch, sess);
  }
  qrn_lumo_msg_release(rsp);
}

}  // namespace

bool qrn_lumo_addr_set(qrn_lumo_addr_t* addr, uint32_t type, uint32_t ipv6, uint32_t is_tcp, const char* ip,
                       uint16_t port) {
  if (addr == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "addr");
    return false;
  }
  addr->type = type;
  addr->is_tcp = is_tcp;
  // For a value above 1 only the type and transport are stored: the socket address keeps its
  // earlier contents and the call still succeeds.
  if (ipv6 > 1) return true;
  memset(&addr->addr, 0, sizeof addr->addr);
  if (ipv6 == 0) {
    addr->addr.addr.sin.sin_family = AF_INET;
    addr->addr.addr.sin.sin_port = htons(port);
    addr->addr.len = sizeof(sockaddr_in);
    return ip != nullptr && inet_pton(AF_INET, ip, &addr->addr.addr.sin.sin_addr) == 1;
  }
  addr->addr.addr.sin6.sin6_family = AF_INET6;
  addr->addr.addr.sin6.sin6_port = htons(port);
  addr->addr.len = sizeof(sockaddr_in6);
  return ip != nullptr && inet_pton(AF_INET6, ip, &addr->addr.addr.sin6.sin6_addr) == 1;
}

void _lumo_channel_sess_cand_tap_cleanup(qrn_lumo_channel_t* /*ch*/, _lumo_channel_sess_ctx_t* cand) {
  // Hole-punching and incoming candidates have no record, and a second cleanup finds none either;
  // both return here.
  if (cand->tap == nullptr) return;
  // The TAP result handler is registered with the record as its user.
  if (cand->sess != nullptr) qrn_sess_unregister_events(cand->sess, cand->tap);
  if (cand->tap_timer != nullptr) {
    osm_wqtimer_cancel(cand->tap_timer);
    osm_wqtimer_release(cand->tap_timer);
    cand->tap_timer = nullptr;
  }
  // A run still queued holds the record and tests this pointer, so it must be cleared before the
  // candidate's reference is dropped.
  cand->tap->cand = nullptr;
  osm_obj_release_default(cand->tap);
  cand->tap = nullptr;
}

bool _lumo_channel_task_handler_P2P_OPEN(qrn_lumo_channel_t* ch, const qrn_lumo_open_req_t* arg) {
  // Refused before anything on the channel has changed.
  if (arg->server.is_tcp != 0) {
    OSM_LOG_ASSERT("only support UDP transport");
    return false;
  }
  ch->is_tcp = 0;
  if (arg->desc != nullptr) osm_ostr_set(ch->user_id, arg->desc);
  qrn_addr_t* server = _lumo_channel_create_qrn_addr(&arg->server);
  qrn_sess_t* s = server != nullptr ? _lumo_channel_create_sess(ch, true, nullptr, server) : nullptr;
  _lumo_channel_sess_ctx_t* cand =
      s != nullptr ? _lumo_channel_create_sess_cand(ch, s, qrn_sess_get_local(s), qrn_sess_get_remote(s)) : nullptr;
  if (server != nullptr) qrn_addr_release(server);
  if (cand == nullptr) return false;
  // Added before any other session, so the discovery candidate is the first in the list; the
  // bridge step relies on that place to find it.
  _lumo_channel_append_sess_cand(ch, cand);
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_OPENING);

  auto* rec = static_cast<_lumo_channel_p2ptap_t*>(osm_mem_calloc(ch->zone, 8, 1, sizeof(_lumo_channel_p2ptap_t)));
  if (rec == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "task_arg");
    return false;
  }
  if (!_lumo_channel_inner_retain(ch)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "channel");
    // Until osm_obj_init has run the record has no release function, so its memory is freed by
    // hand. Afterwards the release function also returns the internal reference taken above.
    osm_mem_release(rec);
    return false;
  }
  osm_obj_init(rec, "p2ptap", _lumo_channel_p2ptap_release, rec);
  rec->ch = ch;
  rec->cand = cand;
  // The candidate keeps the record's creating reference, which the cleanup drops. The run below
  // takes a further one.
  cand->tap = rec;
  TapRun* run = tap_run_take(rec);
  if (run == nullptr) return false;
  osm_workqueue_async(ch->wq, _lumo_channel_session_tap_proc_task, run);
  return true;
}

bool _lumo_channel_task_handler_P2P_BRIDGE(qrn_lumo_channel_t* ch, const qrn_lumo_conn_info_t* arg) {
  if (ch->state != QRN_LUMO_CHANNEL_OPENED) {
    _lumo_channel_log_invalid_state(ch, "OPENED");
    return false;
  }
  // The list is circular: when it is empty, the head's next points back to the head itself.
  if (ch->cands.next == &ch->cands) {
    OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) STUN sess is required. maybe removed already", _lumo_channel_desc(ch));
    return false;
  }
  auto* disc = static_cast<_lumo_channel_sess_ctx_t*>(ch->cands.next->owner);
  // Usually registered already by the discovery result, in which case this changes nothing; if
  // not, it is made up for here, since the loop needs the stored local address.
  if (!accept_incoming(ch, disc)) return false;
  qrn_addr_t* local = ch->disc_local;

  // A null, barred or unallocatable entry is skipped without failing the call. Even if none
  // remains the channel goes to BRIDGING, where a session opened by the peer can still win.
  for (uint32_t i = 0; i < arg->count; ++i) {
    const qrn_lumo_addr_t* c = arg->cands[i];
    if (c == nullptr) continue;
    // Only LOCAL and PEER addresses go through the policy filter; a PUBLIC candidate, for example,
    // is tried without it.
    if ((c->type == QRN_LUMO_ADDR_LOCAL || c->type == QRN_LUMO_ADDR_PEER) && !peer_passes(ch, &c->addr)) {
      char atext[kTextSize];
      char mtext[kTextSize];
      _lumo_channel_sockaddr_text(&c->addr, atext, sizeof atext);
      mask_text(ch, mtext, sizeof mtext);
      OSM_LOG(OSM_LOG_INFO, kTag, "Skipped address candidate by policy, type=%s, addr=%s (mask:%s), policy=%x",
              qrn_lumo_addr_type_get_name(c->type), atext, mtext, ch->policy);
      continue;
    }
    auto* hpc = static_cast<_lumo_channel_p2phpc_t*>(osm_mem_calloc(ch->zone, 8, 1, sizeof(_lumo_channel_p2phpc_t)));
    if (hpc == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "task_arg");
      continue;
    }
    if (!_lumo_channel_inner_retain(ch)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "channel");
      osm_mem_release(hpc);
      continue;
    }
    qrn_addr_retain(local);
    osm_obj_init(hpc, "p2phpc", _lumo_channel_p2phpc_release, hpc);
    hpc->ch = ch;
    hpc->local = local;
    // Copied by value because the task runs after this call has returned.
    hpc->cand = *c;
    osm_workqueue_async(ch->wq, _lumo_channel_create_start_holepunching, hpc);
  }
  // Tasks run in posting order: the hole-punching sessions exist by then.
  _lumo_channel_post_send_pending(ch);
  // The tasks posted above need BRIDGING when they run. Setting it after posting is in time
  // because this handler itself occupies the channel's queue, so none of them can start before it
  // returns.
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_BRIDGING);
  return true;
}

void _lumo_channel_msg_recv_handler_P2P_P2PREQ(qrn_lumo_channel_t* ch, qrn_sess_t* sess, qrn_lumo_msg_t* msg) {
  // OPENED is allowed as well as BRIDGING, since the peer may start punching before this end has
  // been told to bridge.
  if (ch->state != QRN_LUMO_CHANNEL_OPENED && ch->state != QRN_LUMO_CHANNEL_BRIDGING) {
    OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) this request is ignored on the current, state=%s", _lumo_channel_desc(ch),
            qrn_lumo_channel_state_get_name(ch->state));
    // A session that the peer's late hole punching (or a third party) opened
    // once this end is BRIDGED can serve nothing: its requests are ignored
    // and its keep-alives change nothing. It is let go here rather than held
    // until the channel closes. (The session manager still holds the session
    // for the request being processed, so releasing the candidate is safe.)
    if (ch->state == QRN_LUMO_CHANNEL_BRIDGED && sess != ch->active && _lumo_channel_find_sess_cand(ch, sess) != nullptr)
      _lumo_channel_release_sess_cand(ch, sess);
    return;
  }
  const auto* req = static_cast<const qrn_lumo_p2p_req_t*>(qrn_lumo_msg_get_body(msg));
  if (req == nullptr) return;
  _lumo_channel_assign_channel_id_from_msg(ch, msg);
  _lumo_channel_sess_ctx_t* cand = _lumo_channel_find_sess_cand(ch, sess);
  if (cand == nullptr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) sess not found. request will be ignored, sess=%p", _lumo_channel_desc(ch),
            static_cast<void*>(sess));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) p2p request has incomed, sess=%p, desc=%s", _lumo_channel_desc(ch),
          static_cast<void*>(sess), cand->desc);
  // The ids are compared as 16 unsigned bytes, the first difference deciding. If the peer's id
  // starts with 0x9a and this one with 0x31, the result is positive and the peer's session is
  // accepted; at the other end the same test is negative, so both ends favour sessions opened by
  // the same side. Equal ids are accepted by neither.
  if (memcmp(req->req_id, ch->req_id, sizeof ch->req_id) > 0) {
    cand->accepted = 1;
    OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) accepted this sess, sess=%p, desc=%s", _lumo_channel_desc(ch),
            static_cast<void*>(sess), cand->desc);
  }
  // Zero initialisation leaves nok at 0, so a session that lost the contest still gets a
  // successful response, with accepted false.
  qrn_lumo_p2p_rsp_t rsp{};
  rsp.accepted = cand->accepted != 0;
  rsp.dst.type = QRN_LUMO_ADDR_SERVER;
  rsp.dst.is_tcp = req->dst.is_tcp;
  rsp.dst.addr = req->dst.addr;
  qrn_addr_t* remote = qrn_sess_get_remote(sess);
  const osm_sockaddr_t* rsa = remote != nullptr ? qrn_addr_get_sockaddr(remote) : nullptr;
  if (rsa == nullptr) return;
  // Tells the sender which address its request was seen to come from: the text and port are those
  // of the session's remote end, not of anything in the message.
  qrn_lumo_addr_set(&rsp.peer, QRN_LUMO_ADDR_PEER, req->dst.addr.addr.sa.sa_family == AF_INET ? 0 : 1,
                    req->dst.is_tcp, qrn_addr_get_address(remote), port_of(rsa));
  const osm_sockaddr_t remote_sa = *rsa;
  // A sender whose address the policy bars gets no response at all, rather than a refusal.
  if (peer_passes(ch, &remote_sa)) {
    _lumo_channel_send_rsp_msg(ch, sess, qrn_lumo_msg_get_req_id(msg), QRN_LUMO_MSGID_P2P_FRSP, &rsp);
  } else {
    char atext[kTextSize];
    char mtext[kTextSize];
    _lumo_channel_sockaddr_text(&remote_sa, atext, sizeof atext);
    mask_text(ch, mtext, sizeof mtext);
    OSM_LOG(OSM_LOG_INFO, kTag, "Skipped response by policy, addr=%s (mask:%s), policy=%x", atext, mtext, ch->policy);
  }
}

// Bridges the end that accepted a session. The opening end activates it on the response and starts
// keep-alive, so a keep-alive arriving here shows that the peer has made the session active.
void _lumo_channel_sess_recv_keepalive_callback(qrn_sess_t* sess, uint8_t* /*so*/, uint32_t* /*result*/,
                                                uint32_t* /*rel_code*/, char* /*phrase*/, uint64_t /*phrase_size*/,
                                                void* user) {
  qrn_lumo_channel_t* ch = channel_of(user);
  if (ch == nullptr || ch->type != QRN_LUMO_CHANNEL_P2P) return;
  if (ch->state != QRN_LUMO_CHANNEL_OPENED && ch->state != QRN_LUMO_CHANNEL_BRIDGING) return;
  _lumo_channel_sess_ctx_t* cand = _lumo_channel_find_sess_cand(ch, sess);
  // Several of the peer's sessions can carry the accepted mark, one per address that got through.
  // The first with a keep-alive wins; after that the state test above ignores the rest.
  if (cand != nullptr && cand->accepted) activate_and_bridge(ch, sess);
}

/*
 * Carries a call's LUMO traffic over two channel slots: a primary channel made on a given session,
 * and a current channel that starts as the primary and moves when the selector reports a changed
 * path. Data messages go out on the current channel, while stream and channel-change requests go
 * out on the primary. Sent requests wait in one map until answered, timed out or aborted; received
 * data requests wait in a second map until the user answers. The needed order is create,
 * set_config, create_primary, init, then start once candidates arrive on the ACTIVE side. Close
 * must come before the owner's last release, because the primary channel and this object hold each
 * other.
 */
#include "callengine/call/mrl_call_mchan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mchan_int.h"
#include "callengine/manager/mrl_config_list.h"
#include "runtime/osm_array.h"
#include "runtime/osm_json.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/lumo/qrn_lumo_type.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_addr.h"

namespace {

const char kTag[] = "mCALL_MCHAN";
const char kOwner[] = "mchan";
const char kMapName[] = "mrl_call_mchan_req";
constexpr int kMapExponent = 6;
constexpr uint32_t kKeyCurveSecp256r1 = 4;
// Values for the two estimator preference slots. 0 is not a type: it marks an empty slot, and
// _mrl_call_mchan_apply_estm_types uses it to detect a name it does not know.
constexpr uint32_t kEstmPsiv = 1;
constexpr uint32_t kEstmDflt = 2;

const char* trans_name(qrn_lumo_channel_t* ch) { return qrn_lumo_channel_is_tcp(ch) ? "TCP" : "UDP"; }

const char* chan_desc(qrn_lumo_channel_t* ch) { return ch ? qrn_lumo_channel_get_desc(ch) : "null"; }

const char* history_text(mrl_call_mchan_t* m) { return m->history ? osm_ostr_get_str(m->history) : ""; }

// A channel, selector or timer that carries this object as its raw user pointer is paired with one
// such reference, which its finalizer gives back. The object therefore outlives a late event from
// them, but it also cannot be destroyed while one of them is still referenced.
void retain_self(mrl_call_mchan_t* m) { osm_obj_retain(m, kOwner, __FILE__, __LINE__); }
void release_self(mrl_call_mchan_t* m) { osm_obj_release(m, kOwner, __FILE__, __LINE__); }

// ---- request maps ---------------------------------------------------------------------

void map_put(osm_hashmap_t* map, uint32_t id, qrn_lumo_msg_t* msg) { osm_hashmap_set_objpt(map, &id, sizeof id, msg); }

// Returns a borrowed pointer: the reference stays with the map. A caller that removes the entry
// and goes on using the message has to hold it first, as on_req_state and
// mrl_call_mchan_send_data_rsp do.
qrn_lumo_msg_t* map_get(osm_hashmap_t* map, uint32_t id) {
  void* obj = nullptr;
  if (!map || !osm_hashmap_get_objpt(map, &id, sizeof id, &obj)) return nullptr;
  return static_cast<qrn_lumo_msg_t*>(obj);
}

void map_remove(osm_hashmap_t* map, uint32_t id) {
  if (map) osm_hashmap_remove(map, &id, sizeof id);
}

// ---- history and statistics -------------------------------------------------------------

void add_stat_history(mrl_call_mchan_t* m, qrn_lumo_channel_t* ch) {
  if (!m->stat || !ch) return;
  // The address stays an empty string when the channel has no session or the session has no
  // remote, so the channel is still entered in the statistics by its description.
  char addr[128] = "";
  qrn_sess_t* sess = qrn_lumo_channel_get_session(ch);
  qrn_addr_t* remote = sess ? qrn_sess_get_remote(sess) : nullptr;
  if (remote) qrn_addr_print(remote, addr, sizeof addr);
  mrl_stat_add_media_channel_histroy(m->stat, qrn_lumo_channel_get_desc(ch), addr);
}

// Unregisters the handler from a channel that is not the primary one, closes
// it with `phrase` and drops the current reference.
void drop_channel(mrl_call_mchan_t* m, qrn_lumo_channel_t* ch, const char* phrase) {
  // The handler goes before the close, so that this deliberate close does not come back through
  // _mrl_call_mchan_on_lumo_channel_event and get reported as a lost P2P path. The caller must
  // have taken the pointer out of its slot already, since the reference ends here.
  qrn_lumo_channel_remove_event_notifier(ch, m);
  const qrn_lumo_close_rpt_t rpt{0, 0, phrase, nullptr};
  qrn_lumo_channel_close(ch, &rpt);
  qrn_lumo_channel_release(ch);
}

// The current channel is written on the queue only; the media sets read it
// from their own threads (mrl_call_mchan_get_lumo_channel), so the pointer
// itself is stored and loaded atomically.
void store_current(mrl_call_mchan_t* m, qrn_lumo_channel_t* ch) { m->current.store(ch, std::memory_order_release); }

// The slot owns a reference of its own, separate from the one in primary. The new channel is
// retained before the old one is released, so setting the same channel again cannot free it in
// between. If the retain fails, the slot becomes null rather than keeping the old channel.
void set_current(mrl_call_mchan_t* m, qrn_lumo_channel_t* ch) {
  if (ch && !qrn_lumo_channel_retain(ch)) ch = nullptr;
  qrn_lumo_channel_t* old = m->current;
  store_current(m, ch);
  if (old) qrn_lumo_channel_release(old);
}

// ---- finalizers and the MCP timer -------------------------------------------------------

void on_channel_finalized(qrn_lumo_channel_t*, void* user) { release_self(static_cast<mrl_call_mchan_t*>(user)); }

void on_selector_finalized(qrn_lumo_selector_t*, void* user) { release_self(static_cast<mrl_call_mchan_t*>(user)); }

// Clears the field before cancelling, because on_mcp_timer takes a null field as the sign that a
// fire already under way is stale. Calling it without a timer does nothing, so the teardown paths
// call it freely.
void cancel_mcp_timer(mrl_call_mchan_t* m) {
  osm_wqtimer_t* t = m->mcp_timer;
  m->mcp_timer = nullptr;
  if (!t) return;
  osm_wqtimer_cancel(t);
  osm_wqtimer_release(t);
}

void on_mcp_timer(void* arg) {
  auto* m = static_cast<mrl_call_mchan_t*>(arg);
  if (!m->mcp_timer) return;  // cancelled while this fire was on its way
  OSM_OBJ_HOLD(hold, m, kOwner);  // the timer's own reference goes with it
  if (!hold) return;
  cancel_mcp_timer(m);  // fires once
  if (m->cb.on_mcp_req) m->cb.on_mcp_req(m->user_data);
}

void on_mcp_timer_finalized(void* arg) { release_self(static_cast<mrl_call_mchan_t*>(arg)); }

// Starts the candidate-request timer of an ACTIVE selector, unless the
// transport or the configuration switch it off.
void schedule_mcp(mrl_call_mchan_t* m) {
  if (m->mcp_timer) {
    OSM_LOG_ASSERT("MCP request start timer isn't released yet");
    return;
  }
  // The two conditions checked here, a TCP primary and selection switched off, are the same ones
  // that make start_selector refuse to run. Asking for candidates that could not be used would be
  // pointless.
  if (qrn_lumo_channel_is_tcp(m->primary)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "mcp request will be not performed (by trans)");
    return;
  }
  uint8_t off = 0;
  if (m->config && mrl_config_get_bool_config(m->config, MRL_CFG_MPD_PATH_SELECT_OFF, &off) && off) {
    OSM_LOG(OSM_LOG_INFO, kTag, "mcp request will be not performed (by config)");
    return;
  }
  int64_t sec = 0;
  if (m->config) mrl_config_get_int_config(m->config, MRL_CFG_MPD_PATH_REQ_MCP_SEC, &sec);
  if (sec > 0) {
    // The cap keeps the product within 64 bits: 4294967295 seconds give about 4.29e18 ns, below
    // the limit of about 1.84e19. An ordinary setting of 30 becomes 30000000000 ns. With 0 or a
    // negative value no timer is started, and candidates are then not requested from here.
    const uint64_t ns = static_cast<uint64_t>(sec > UINT32_MAX ? UINT32_MAX : sec) * 1000000000ull;
    // Taken before the timer exists, since the timer's finalizer will release it. When the timer
    // cannot be made that finalizer has nothing to run for, so the failure branch gives the
    // reference back by hand.
    retain_self(m);
    m->mcp_timer = osm_wqtimer_run(m->wq, on_mcp_timer, ns, ns, nullptr, on_mcp_timer_finalized, 0, m);
    if (!m->mcp_timer) {
      release_self(m);
      OSM_LOG(OSM_LOG_CRIT, kTag, "failed to start the mcp request timer");
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "scheduled req mcp timer, after=%lld sec", static_cast<long long>(sec));
}

// ---- configuration of a start ----------------------------------------------------------

uint32_t clamp_u32(int64_t v) {
  // Saturates instead of wrapping: -1 becomes 0 and 5000000000 becomes 4294967295. A plain cast
  // would turn -1 into the largest duration or count.
  if (v < 0) return 0;
  return v > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Lays the configuration over the values start_selector has already filled in. A key whose getter
// reports failure leaves its field as it was, so the selector's defaults and the arguments of
// mrl_call_mchan_set_config remain in force for it.
void apply_start_config(mrl_call_mchan_t* m, qrn_lumo_selector_config_t* cfg, uint32_t slots[2]) {
  mrl_config_t* c = m->config;
  if (!c) return;
  int64_t v = 0;
  if (mrl_config_get_int_config(c, MRL_CFG_MPD_ESTM_MAX_DUR_SEC, &v)) cfg->est_duration = clamp_u32(v);
  if (mrl_config_get_int_config(c, MRL_CFG_MPD_ESTM_IDLE_SEC, &v)) cfg->iter_wait = clamp_u32(v);
  if (mrl_config_get_int_config(c, MRL_CFG_MPD_ESTM_ITER_CNT, &v)) cfg->max_iter_count = clamp_u32(v);
  uint8_t b = 0;
  // This key can only add the restriction. A false value does not clear a skip_p2p that came from
  // the p2p_disable argument.
  if (mrl_config_get_bool_config(c, MRL_CFG_MPD_PATH_P2P_OFF, &b) && b) {
    cfg->skip_p2p = 1;
    OSM_LOG(OSM_LOG_INFO, kTag, "p2p path selection is de-activated (by config)");
  }
  if (mrl_config_get_bool_config(c, MRL_CFG_ENV_TRACE_FROM_SVR, &b)) cfg->enable_crt = b ? 1 : 0;
  // Unlike the P2P switch above, a policy found here replaces the one given to
  // mrl_call_mchan_set_config, whichever of the two is stricter.
  if (mrl_config_get_net_int_config(c, MRL_NCFG_MPD_PATH_P2P_LOCAL_NET_POLICY, &v))
    cfg->channel.private_policy = clamp_u32(v);
  osm_ostr_t* types = osm_ostr_create(m->zone);
  if (types && mrl_config_get_str_config(c, MRL_CFG_MPD_ESTM_TYPE, types))
    _mrl_call_mchan_apply_estm_types(m->zone, types, slots);
  osm_ostr_release(types);
}

// Starts the selector with the candidate block (null for none).
void start_selector(mrl_call_mchan_t* m, const char* cands, size_t cands_len) {
  // Gathers identity, relay key, base channel and candidates for one run. The two roles treat a
  // refusal differently: a PASSIVE selector is still started, carrying the rejection in its
  // arguments, while an ACTIVE one is not started at all.
  qrn_lumo_selector_start_args_t args{};
  args.user_id = m->user_id ? osm_ostr_get_str(m->user_id) : "";
  args.comm_id = m->comm_id ? osm_ostr_get_str(m->comm_id) : "";
  args.user_agent = m->user_agent;
  args.key_curve_type = kKeyCurveSecp256r1;
  args.secure_key = m->relay_key ? osm_ostr_get_str(m->relay_key) : nullptr;
  args.secure_key_len = m->relay_key ? osm_ostr_get_len(m->relay_key) : 0;
  args.base_channel = m->primary;
  // The fallback when the configuration names no known estimator: the first slot holds the default
  // type and the second stays empty.
  args.estimator_pref[0] = kEstmDflt;
  args.estimator_pref[1] = 0;
  // The list head lives on this stack frame and has no owner, while each candidate's link names
  // its block as owner. The nodes are freed before the function returns, after the start call has
  // been given them.
  osm_list_t head;
  osm_list_init(&head, nullptr);
  args.cands = &head;

  qrn_lumo_selector_config_t cfg;
  qrn_lumo_selector_config_init(&cfg);
  cfg.skip_p2p = m->p2p_disable;
  cfg.channel.private_policy = m->p2p_local_net_policy;

  uint32_t stop_code = 0;
  uint8_t off = 0;
  // Selection is refused either by configuration or because the primary runs over TCP. Both cases
  // use the same code, and the configuration is looked at first, so its log line wins when both
  // apply.
  if (m->config && mrl_config_get_bool_config(m->config, MRL_CFG_MPD_PATH_SELECT_OFF, &off) && off) {
    stop_code = MRL_CALL_MCHAN_STOP_REJECT;
    OSM_LOG(OSM_LOG_INFO, kTag, "path selection will be not activated (by config), code=%u", stop_code);
  } else if (qrn_lumo_channel_is_tcp(m->primary)) {
    stop_code = MRL_CALL_MCHAN_STOP_REJECT;
    OSM_LOG(OSM_LOG_INFO, kTag, "path selection will be not activated (by trans), code=%u", stop_code);
  }

  const bool active = qrn_lumo_selector_get_role(m->selector) == QRN_LUMO_SELECTOR_ACTIVE;
  if (!active && stop_code) {
    args.join_rejection.nok = 1;
    args.join_rejection.rel_code = stop_code;
    args.join_rejection.rel_phrase = quarn_rel_code_to_str(stop_code);
  }
  if (active) {
    // An ACTIVE selector needs candidates, so a null block ends the attempt without touching the
    // selector. A later mrl_call_mchan_start with a usable block can still start it.
    if (stop_code || !cands) return;
    // A false result means that no candidate was inserted, so the list is empty and there is
    // nothing to free on this early return.
    if (!_mrl_call_mchan_lumo_parse_path_cands(m->zone, cands, cands_len, &head)) return;
  }
  apply_start_config(m, &cfg, args.estimator_pref);
  // The remote address of the primary channel is given to the selector before it starts.
  // mrl_call_mchan_update repeats this when the session changes under a running selector.
  qrn_lumo_selector_set_stun_addr(m->selector, &m->primary_addr.addr);
  qrn_lumo_selector_start(m->selector, &args, &cfg);
  _mrl_call_mchan_free_path_cands(&head);
}

// A PASSIVE selector starts at once; an ACTIVE one waits for candidates.
void begin_selection(mrl_call_mchan_t* m) {
  // The selector is missing when its creation failed. Selection is then skipped and the call stays
  // on its primary channel.
  if (!m->selector) return;
  if (qrn_lumo_selector_get_role(m->selector) == QRN_LUMO_SELECTOR_PASSIVE)
    start_selector(m, nullptr, 0);
  else
    schedule_mcp(m);
}

// ---- channel events ---------------------------------------------------------------------

void on_req_state(mrl_call_mchan_t* m, qrn_lumo_channel_t* ch, const qrn_lumo_channel_reqst_t* st) {
  // Intermediate states are ignored. Only a completed or timed-out request leaves the map and is
  // reported, and after a timeout the response may be null.
  if (!st || !st->req || (st->state != REQ_COMPLETED && st->state != REQ_TIMEOUT)) return;
  const uint32_t id = qrn_lumo_msg_get_req_id(st->req);
  // The id alone is not proof, so the message pointer is compared too: a request sent by someone
  // else on the same channel may have an id that is absent here or belongs to a different message.
  qrn_lumo_msg_t* req = map_get(m->req_map, id);
  if (req != st->req) return;  // not a request of this media channel
  // The map's reference goes with the removal below, so the message is held for the callbacks and
  // decoding that follow.
  OSM_OBJ_HOLD(hold, req, kOwner);
  if (!hold) return;
  // Out of the map before any callback: a callback that disables the
  // channel must not report this request a second time. Channel-change
  // requests go as well: kept, they would pile up over the call and be
  // reported again, as unanswered, by a later disable.
  map_remove(m->req_map, id);
  if (m->cb.on_req_finished) m->cb.on_req_finished(ch, id, req, st->rsp, m->user_data);
  const uint16_t msg_id = qrn_lumo_msg_get_msg_id(req);
  if (msg_id == QRN_LUMO_MSGID_DATA_REQ) {
    if (m->cb.on_data_msg) {
      // The own request holds its packed form; decode it back into a record.
      const auto* packed = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(req));
      qrn_lumo_msg_t* copy =
          packed ? qrn_lumo_msg_create_with_packed(nullptr, m->zone, QRN_LUMO_MSGID_DATA_REQ, packed) : nullptr;
      const auto* body = static_cast<const qrn_lumo_data_t*>(qrn_lumo_msg_get_body(copy));
      // The body is read as a data response only if the message id says that it is one. For a
      // timeout or another kind of response the callback gets null, and the user must allow for
      // that.
      const auto* rsp = st->rsp && qrn_lumo_msg_get_msg_id(st->rsp) == QRN_LUMO_MSGID_DATA_FRSP
                            ? static_cast<const qrn_lumo_data_rsp_t*>(qrn_lumo_msg_get_body(st->rsp))
                            : nullptr;
      m->cb.on_data_msg(ch, MRL_CALL_MCHAN_DATA_REQ_FINISHED, id, body, rsp, m->user_data);
      qrn_lumo_msg_release(copy);
    }
  } else if (msg_id == QRN_LUMO_MSGID_STRM_REQ) {
    const auto* rsp = st->rsp && qrn_lumo_msg_get_msg_id(st->rsp) == QRN_LUMO_MSGID_STRM_FRSP
                          ? static_cast<const qrn_lumo_strm_rsp_t*>(qrn_lumo_msg_get_body(st->rsp))
                          : nullptr;
    // Stream information goes on only from an accepted response with at least one entry. Refusals
    // and empty answers are visible through on_req_finished alone.
    if (rsp && rsp->nok == 0 && rsp->count > 0 && m->cb.on_strm_info)
      m->cb.on_strm_info(ch, rsp->infos, rsp->count, m->user_data);
  }
}

// Keeps the entries whose source has no newer accepted sequence and records
// the request's sequence for them.
std::vector<qrn_lumo_strm_req_t> filter_strm_req(mrl_call_mchan_t* m, const qrn_lumo_strm_req_list_t* list) {
  // Sequences are tracked per source id, so one request can be kept for some of its sources and
  // dropped for others. The returned entries are shallow copies of those in the message and are
  // meant for use while the message lives.
  std::vector<qrn_lumo_strm_req_t> kept;
  for (uint32_t i = 0; i < list->count; ++i) {
    const qrn_lumo_strm_req_t& e = list->reqs[i];
    int64_t latest = 0;
    // Only a strictly newer stored sequence rejects an entry. With 7 stored for a source, a
    // request numbered 5 is discarded, another numbered 7 is kept again, and 8 is kept and becomes
    // the stored value.
    if (osm_hashmap_get_value(m->latest_seq_map, &e.srcid, sizeof e.srcid, &latest) &&
        static_cast<uint32_t>(latest) > list->seq) {
      OSM_LOG(OSM_LOG_MIN, kTag, "discarding STRM_REQ for too old seq. latest_seq:%u  received_seq:%u",
              static_cast<uint32_t>(latest), list->seq);
      continue;
    }
    osm_hashmap_set_value(m->latest_seq_map, &e.srcid, sizeof e.srcid, list->seq);
    kept.push_back(e);
  }
  return kept;
}

void on_recved_msg(mrl_call_mchan_t* m, qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg) {
  const qrn_lumo_result_t ok{0, 0, nullptr};
  // Data requests are the one kind not answered here: their response comes from the user through
  // mrl_call_mchan_send_data_rsp. Stream, reset and notification requests are answered as soon as
  // their callback returns.
  switch (qrn_lumo_msg_get_msg_id(msg)) {
    case QRN_LUMO_MSGID_DATA_REQ: {
      const uint32_t id = qrn_lumo_msg_get_req_id(msg);
      // Stored before the callback, so that the user may answer from inside it. The reverse order
      // would make mrl_call_mchan_send_data_rsp fail to find the id.
      map_put(m->rx_req_map, id, msg);
      if (m->cb.on_data_msg)
        m->cb.on_data_msg(ch, MRL_CALL_MCHAN_DATA_REQ_RECEIVED, id,
                          static_cast<const qrn_lumo_data_t*>(qrn_lumo_msg_get_body(msg)), nullptr, m->user_data);
      return;
    }
    case QRN_LUMO_MSGID_STRM_REQ: {
      const auto* list = static_cast<const qrn_lumo_strm_req_list_t*>(qrn_lumo_msg_get_body(msg));
      osm_ostr_t* text = osm_ostr_create(m->zone);
      if (list && text) qrn_lumo_msg_print_strm_req(text, list);
      OSM_LOG_LINES(OSM_LOG_INFO, kTag, text ? osm_ostr_get_str(text) : "", "LUMO RX STRM_REQ:\n");
      osm_ostr_release(text);
      // Filtering also records sequences, so it is done only when a callback will see the result.
      // Without one, no source is marked as having received this request.
      if (list && m->cb.on_strm_req) {
        const std::vector<qrn_lumo_strm_req_t> kept = filter_strm_req(m, list);
        if (!kept.empty())
          m->cb.on_strm_req(ch, kept.data(), static_cast<uint32_t>(kept.size()), m->user_data);
      }
      // The sender gets a success answer even when every entry was discarded as too old, because
      // an outdated request is not treated as an error.
      const qrn_lumo_strm_rsp_t rsp{0, 0, nullptr, nullptr, 0};
      qrn_lumo_channel_send_strm_rsp(ch, msg, &rsp);
      return;
    }
    case QRN_LUMO_MSGID_RESET_REQ: {
      const auto* r = static_cast<const qrn_lumo_reset_req_t*>(qrn_lumo_msg_get_body(msg));
      // A request without a body is passed on as no general reset and no sources, and is still
      // acknowledged afterwards.
      if (m->cb.on_reset)
        m->cb.on_reset(ch, r && r->reset_all ? 1 : 0, r ? r->srcs : nullptr, r ? r->count : 0, m->user_data);
      qrn_lumo_channel_send_reset_rsp(ch, msg, &ok);
      return;
    }
    case QRN_LUMO_MSGID_NOTIFY_STRM_REQ: {
      const auto* list = static_cast<const qrn_lumo_strm_info_list_t*>(qrn_lumo_msg_get_body(msg));
      osm_ostr_t* text = osm_ostr_create(m->zone);
      if (list && text) qrn_lumo_msg_print_strm_info(text, list->infos, list->count);
      OSM_LOG_LINES(OSM_LOG_INFO, kTag, text ? osm_ostr_get_str(text) : "", "LUMO RX NOTIFY_STRM_REQ:\n");
      osm_ostr_release(text);
      if (list && m->cb.on_strm_info) m->cb.on_strm_info(ch, list->infos, list->count, m->user_data);
      qrn_lumo_channel_send_notify_strm_rsp(ch, msg, &ok);
      return;
    }
    default:
      return;
  }
}

// ---- selector ---------------------------------------------------------------------------

void on_path_changed(mrl_call_mchan_t* m, qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch) {
  // Moves the call to the channel the selector has chosen. The history line is written first,
  // because it needs the description of the old current channel, which the steps below may
  // release.
  if (!ch) return;
  osm_ostr_format(m->history, "Changed path: %s --> %s", chan_desc(m->current), chan_desc(ch));
  OSM_LOG(OSM_LOG_INFO, kTag, "%s", history_text(m));
  add_stat_history(m, ch);
  // The primary is spared because it must stay open as the fallback for mrl_call_mchan_reset and
  // as the carrier of stream requests. The last test covers a report naming the channel already in
  // use, which must not be closed.
  if (m->current && m->current != m->primary && m->current != ch) {
    qrn_lumo_channel_t* old = m->current;
    store_current(m, nullptr);
    drop_channel(m, old, qrn_lumo_selector_role_get_name(qrn_lumo_selector_get_role(sel)));
  }
  qrn_lumo_channel_add_event_notifier(ch, _mrl_call_mchan_on_lumo_channel_event, m);
  qrn_sess_t* sess = qrn_lumo_channel_get_session(ch);
  // Media can arrive on the new session as soon as the path is in use, so the receive handler is
  // attached before the channel becomes current.
  if (sess && m->cb.on_media_recv) qrn_sess_set_media_recv_handler(sess, 0, m->cb.on_media_recv, m->user_data);
  set_current(m, ch);
  // Reported last, so a callback that asks for the current channel already gets the new one. A
  // change to a relay path is not announced by a callback, only by the history and log.
  if (qrn_lumo_channel_get_type(ch) == QRN_LUMO_CHANNEL_P2P && m->cb.on_p2p_connected)
    m->cb.on_p2p_connected(ch, m->user_data);
}

// ---- object -----------------------------------------------------------------------------

void mchan_destroy(void* arg) {
  // Runs when the last reference ends. Since a live channel, selector or timer each keeps a
  // reference, an object that has a primary channel gets here only after mrl_call_mchan_close has
  // dropped it.
  auto* m = static_cast<mrl_call_mchan_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "call-mchan is being released");
  _mrl_call_mchan_destroy_selector(m);
  cancel_mcp_timer(m);
  if (m->current) {
    qrn_lumo_channel_remove_event_notifier(m->current, m);
    qrn_lumo_channel_release(m->current);
  }
  if (m->primary) {
    qrn_lumo_channel_remove_event_notifier(m->primary, m);
    qrn_lumo_channel_release(m->primary);
  }
  // Copied out because the record's destructor runs before they are used. The release callback
  // gets the address while the memory is still allocated, but the members are already destroyed,
  // so it may serve as an identity and must not be read through. The zone goes last, as the block
  // was allocated from it.
  mrl_call_mchan_release_fn fn = m->release_fn;
  void* data = m->release_data;
  osm_zone_t* zone = m->zone;
  // The record's destructor releases its other references, in an order that
  // changes nothing.
  std::destroy_at(m);
  if (fn) fn(m, data);
  osm_mem_release(m);
  if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
}

void copy_text(osm_zone_t* zone, mchan_ostr_ref* slot, const char* text) {
  slot->adopt(osm_ostr_create_with_str(zone, text));
}

}  // namespace

// ---- candidates ---------------------------------------------------------------------------

bool _mrl_call_mchan_parse_addr(const char* text, osm_sockaddr_t* out) {
  // Accepts an address and port joined by a colon, with optional brackets round the address. Until
  // the address text itself is converted, a refusal leaves the output untouched; after that it may
  // be zeroed, so callers should use it only on true.
  if (!text || !out) return false;
  // The last colon separates the port, so the colons inside a bracketed IPv6 address stay with the
  // address. A text that starts with its only colon has no address and is refused.
  const char* colon = strrchr(text, ':');
  if (!colon || colon == text) return false;
  const char* port_text = colon + 1;
  // strtoul would accept leading blanks and a sign, so the first character must be a digit.
  // Together with the end and range checks this takes "5000" and refuses "+80", "80x", "0" and
  // "65536".
  if (*port_text < '0' || *port_text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long port = strtoul(port_text, &end, 10);
  if (errno != 0 || *end != '\0' || port < 1 || port > 65535) return false;
  size_t alen = static_cast<size_t>(colon - text);
  const char* abeg = text;
  if (alen >= 2 && abeg[0] == '[' && abeg[alen - 1] == ']') {
    ++abeg;
    alen -= 2;
  }
  // INET6_ADDRSTRLEN already counts the terminator, so this leaves one spare byte. Longer text is
  // refused rather than cut, since a shortened address could still parse as a different one.
  char ip[INET6_ADDRSTRLEN + 1];
  if (alen == 0 || alen >= sizeof ip) return false;
  memcpy(ip, abeg, alen);
  ip[alen] = '\0';
  memset(out, 0, sizeof *out);
  // Text with dots and no colon is taken as IPv4. An IPv6 form that ends in dotted IPv4 has both,
  // so it goes to the other branch, where inet_pton understands it.
  if (memchr(ip, '.', alen) && !memchr(ip, ':', alen)) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip, &sin.sin_addr) != 1) return false;
    memcpy(&out->addr, &sin, sizeof sin);
    out->len = sizeof sin;
  } else {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, ip, &sin6.sin6_addr) != 1) return false;
    memcpy(&out->addr, &sin6, sizeof sin6);
    out->len = sizeof sin6;
  }
  return true;
}

namespace {

// A string member of an object, or null.
const char* json_str(osm_json_t* obj, const char* key) {
  // Gives null for a missing key and for a value of another type alike. The text belongs to the
  // JSON tree and is valid only until the tree is released.
  osm_json_value_t* v = osm_json_get_value(obj, key);
  return v && v->type == OSM_JSON_STRING && v->u.str ? osm_ostr_get_str(v->u.str) : nullptr;
}

// One candidate from an element object; false (logged) when it is unusable.
bool parse_cand(osm_json_t* obj, qrn_lumo_path_cand_t* cand) {
  const char* rte = json_str(obj, "rte");
  snprintf(cand->desc, sizeof cand->desc, "%s", rte ? rte : "");
  // The weight defaults to 1 and is replaced only by a JSON integer: 3 gives 3.0, while the string
  // "3" leaves 1.0.
  cand->weight = 1.0f;
  osm_json_value_t* wgt = osm_json_get_value(obj, "wgt");
  if (wgt && wgt->type == OSM_JSON_INTEGER) cand->weight = static_cast<float>(wgt->u.i);
  const char* typ = json_str(obj, "typ");
  // Only "p2p", in upper or lower case, selects a direct path. A missing or unknown type counts as
  // a relay path.
  cand->cand_type = typ && strcasecmp(typ, "p2p") == 0 ? QRN_LUMO_PATH_P2P : QRN_LUMO_PATH_RELAY;
  const char* loc = json_str(obj, "loc");
  const char* rem = json_str(obj, "rem");
  // Both ends are required. A missing member arrives here as null, which the address parser
  // refuses, so it is handled like a malformed one.
  if (!_mrl_call_mchan_parse_addr(loc, &cand->local_addr.addr) ||
      !_mrl_call_mchan_parse_addr(rem, &cand->remote_addr.addr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "skipping path candidate(%s), bad address loc=%s rem=%s", cand->desc,
            loc ? loc : "(none)", rem ? rem : "(none)");
    return false;
  }
  return true;
}

}  // namespace

// Appends the usable elements of the "path" array to the list and returns true if there was at
// least one. Bad elements are skipped one by one: of three candidates with one bad address, two
// are inserted and the result is true. On success the caller frees the nodes with
// _mrl_call_mchan_free_path_cands.
bool _mrl_call_mchan_lumo_parse_path_cands(osm_zone_t* zone, const char* text, size_t len, osm_list_t* head) {
  if (!text || !head) return false;
  osm_json_t* root = osm_json_create_from_str(nullptr, text, len);
  if (!root) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fail to parse the path candidates information");
    return false;
  }
  uint32_t added = 0;
  osm_json_value_t* path = osm_json_get_value(root, "path");
  if (!path || path->type != OSM_JSON_ARRAY || !path->u.arr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "couldn't find root node at path candidates");
  } else {
    const uint32_t n = osm_json_array_get_size(path->u.arr);
    if (n == 0) OSM_LOG(OSM_LOG_INFO, kTag, "path candidate is empty");
    for (uint32_t i = 0; i < n; ++i) {
      osm_json_value_t* e = osm_json_array_get(path->u.arr, i);
      if (!e || e->type != OSM_JSON_OBJECT || !e->u.obj) continue;
      auto* cand = static_cast<qrn_lumo_path_cand_t*>(osm_mem_calloc(zone, 8, 1, sizeof(qrn_lumo_path_cand_t)));
      if (!cand) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "path candidate alloc failed");
        // Running out of memory ends the loop but keeps the candidates already inserted, and these
        // are enough for a true result.
        break;
      }
      if (!parse_cand(e->u.obj, cand)) {
        osm_mem_release(cand);
        continue;
      }
      // The link's owner is set to the block itself, which is how the freeing function finds what
      // to release. Inserting before the head of the circular list adds at the tail, so the
      // candidates keep their order in the text.
      osm_list_init(&cand->link, cand);
      osm_list_insert_before(head, &cand->link);
      ++added;
    }
  }
  osm_json_release(root);
  if (added == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "any path candidate wasn't inserted. candidate list is empty");
    return false;
  }
  return true;
}

void _mrl_call_mchan_free_path_cands(osm_list_t* head) {
  // Takes the first node again after each unlink, so no pointer into a freed node is followed. The
  // loop ends when the head points to itself, which makes a second call or an empty list harmless.
  if (!head) return;
  while (head->next && head->next != head) {
    osm_list_t* n = head->next;
    osm_list_unlink(n);
    osm_mem_release(n->owner);
  }
}

// Fills the slots in the order of the names, and unknown names use up no slot: "foo", "psiv",
// "dflt" gives 1 and 2. A single "psiv" replaces the first slot and leaves the second alone. If no
// name is known, the caller's defaults stay; names beyond the second known one are ignored.
void _mrl_call_mchan_apply_estm_types(osm_zone_t* zone, osm_ostr_t* text, uint32_t slots[2]) {
  osm_array_t* names = osm_array_create(zone);
  if (!names) return;
  if (mrl_config_util_parse_config_value(text, names, MRL_CONFIG_TYPE_STR)) {
    uint32_t filled = 0;
    const uint64_t n = osm_array_get_count(names);
    for (uint64_t i = 0; i < n; ++i) {
      auto* name = static_cast<osm_ostr_t*>(osm_array_obj_get(names, static_cast<int32_t>(i)));
      if (!name) continue;
      uint32_t type = 0;
      if (osm_ostr_is_same_case_insens(name, "psiv"))
        type = kEstmPsiv;
      else if (osm_ostr_is_same_case_insens(name, "dflt"))
        type = kEstmDflt;
      if (!type) {
        OSM_LOG(OSM_LOG_MIN, kTag, "unknown estimator's type, name=%s", osm_ostr_get_str(name));
        continue;
      }
      if (filled < 2) slots[filled++] = type;
    }
  }
  osm_array_release(names);
}

// ---- event handlers -------------------------------------------------------------------------

void _mrl_call_mchan_on_lumo_channel_event(qrn_lumo_channel_t* channel, uint32_t event, void* data, void* user) {
  auto* m = static_cast<mrl_call_mchan_t*>(user);
  if (!m) return;
  // A user callback below may drop the last outside reference to this object, so it is held until
  // the handler returns.
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (!hold) return;
  switch (event) {
    case QRN_LUMO_CHANNEL_EVT_CLOSED:
      // Only the loss of a P2P channel is reported to the user. Closing by this object itself does
      // not arrive here, since drop_channel removes the handler first.
      if (qrn_lumo_channel_get_type(channel) == QRN_LUMO_CHANNEL_P2P && m->cb.on_p2p_disconnected) {
        const auto* r = static_cast<const qrn_lumo_result_t*>(data);
        m->cb.on_p2p_disconnected(channel, r ? r->rel_code : 0, r, m->user_data);
      }
      return;
    case QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST:
      on_req_state(m, channel, static_cast<const qrn_lumo_channel_reqst_t*>(data));
      return;
    case QRN_LUMO_CHANNEL_EVT_RECVED_MSG:
      if (data) on_recved_msg(m, channel, static_cast<qrn_lumo_msg_t*>(data));
      return;
    default:
      return;
  }
}

void _mrl_call_mchan_on_lumo_selector_event(qrn_lumo_selector_t* selector, uint32_t event, void* param, void* user) {
  auto* m = static_cast<mrl_call_mchan_t*>(user);
  if (!m) return;
  OSM_OBJ_HOLD(hold, m, kOwner);
  if (!hold) return;
  if (event == QRN_LUMO_SELECTOR_EVT_STATE) {
    const qrn_lumo_selector_stat_round_t* round = qrn_lumo_selector_get_desc(selector);
    const char* curr = round && round->curr && round->curr->desc ? osm_ostr_get_str(round->curr->desc) : "null";
    const char* temp = round && round->temp && round->temp->desc ? osm_ostr_get_str(round->temp->desc) : "null";
    // The history text is replaced, not extended, so mrl_call_mchan_get_history gives the latest
    // event only.
    osm_ostr_format(m->history, "%s: %s vs %s", qrn_lumo_selector_state_get_name(qrn_lumo_selector_get_state(selector)),
                    curr, temp);
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector state changed, %s",
            qrn_lumo_selector_role_get_name(qrn_lumo_selector_get_role(selector)), history_text(m));
  } else if (event == QRN_LUMO_SELECTOR_EVT_PATH_CHANGED) {
    on_path_changed(m, selector, static_cast<qrn_lumo_channel_t*>(param));
  }
}

// There is at most one selector at a time, so an existing one has to be destroyed before a new one
// is made. The event handler is attached before the selector is started by begin_selection, so no
// state change is missed.
bool _mrl_call_mchan_create_selector(mrl_call_mchan_t* m) {
  if (m->selector) {
    OSM_LOG_ASSERT("the LUMO selector is already created");
    return false;
  }
  // The responder gets the ACTIVE role and waits for candidates. Every other call role gets the
  // PASSIVE one, whose selector is started without them.
  const uint32_t role = m->role == MRL_CALL_ROLE_RESPONDER ? QRN_LUMO_SELECTOR_ACTIVE : QRN_LUMO_SELECTOR_PASSIVE;
  m->selector = qrn_lumo_selector_create("selector", m->wq, m->zone, role);
  if (!m->selector) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed to create a LUMO selector");
    return false;
  }
  qrn_lumo_selector_set_event_notifier(m->selector, _mrl_call_mchan_on_lumo_selector_event, m);
  retain_self(m);
  qrn_lumo_selector_set_finalizer(m->selector, on_selector_finalized, m);
  return true;
}

// Detaches the selector from the object before stopping it: with the field cleared and the
// notifier removed, events raised by the stop do not reach the handler. The reference taken in
// _mrl_call_mchan_create_selector returns through the finalizer, so this object may lose a
// reference here.
void _mrl_call_mchan_destroy_selector(mrl_call_mchan_t* m) {
  cancel_mcp_timer(m);
  qrn_lumo_selector_t* sel = m->selector;
  if (!sel) return;
  m->selector = nullptr;
  qrn_lumo_selector_set_event_notifier(sel, nullptr, nullptr);
  qrn_lumo_selector_stop(sel);
  qrn_lumo_selector_release(sel);
}

void _mrl_call_mchan_abort_requests(mrl_call_mchan_t* m) {
  if (!m->req_map) {
    OSM_LOG_ASSERT("request map is already released");
    return;
  }
  struct Pending {
    uint32_t id;
    qrn_lumo_msg_t* msg;
  };
  // The requests are copied into a list first, because a callback may send a new request or end up
  // in this function again, and either would change the map during the walk. Each is retained,
  // since clearing the map drops the map's references.
  std::vector<Pending> pending;
  osm_hashmap_foreach_obj(
      m->req_map,
      [](void* ctx, const void* key, size_t keylen, void* obj) {
        uint32_t id = 0;
        if (keylen == sizeof id) memcpy(&id, key, sizeof id);
        auto* msg = static_cast<qrn_lumo_msg_t*>(obj);
        if (qrn_lumo_msg_retain(msg)) static_cast<std::vector<Pending>*>(ctx)->push_back({id, msg});
      },
      &pending);
  osm_hashmap_clear(m->req_map);
  // Received requests can no longer be answered on the channel they came
  // in on; they go too, unreported (they are not this side's requests).
  if (m->rx_req_map) osm_hashmap_clear(m->rx_req_map);
  for (const Pending& p : pending) {
    // A null response tells the user that the request went unanswered. The current channel is
    // passed along, which is why mrl_call_mchan_disable_current aborts requests before it clears
    // that slot.
    if (m->cb.on_req_finished) m->cb.on_req_finished(m->current, p.id, p.msg, nullptr, m->user_data);
    qrn_lumo_msg_release(p.msg);
  }
}

// ---- public -----------------------------------------------------------------------------------

mrl_call_mchan_t* mrl_call_mchan_create(osm_zone_t* zone, const char* name, osm_workqueue_t* wq) {
  // The work queue is required and the zone is optional; both are retained for the life of the
  // object. Channels, selector and timer made later all run on this queue.
  if (!wq || !osm_workqueue_retain(wq)) return nullptr;
  if (zone && !osm_obj_retain(zone, kOwner, __FILE__, __LINE__)) {
    osm_workqueue_release(wq);
    return nullptr;
  }
  // Built in place: the reference holders are members with a destructor.
  void* block = osm_mem_calloc(zone, 8, 1, sizeof(mrl_call_mchan_t));
  auto* m = block ? new (block) mrl_call_mchan_t() : nullptr;
  if (m) {
    m->req_map.adopt(osm_hashmap_create_with_zone(zone, kMapName, kMapExponent));
    m->rx_req_map.adopt(osm_hashmap_create_with_zone(zone, kMapName, kMapExponent));
    m->latest_seq_map.adopt(osm_hashmap_create_with_zone(zone, kMapName, kMapExponent));
    m->history.adopt(osm_ostr_create(zone));
  }
  // The maps and the text are released by the record's destructor. The queue and the zone have not
  // been stored in the record yet, so they are given back by hand here.
  if (!m || !m->req_map || !m->rx_req_map || !m->latest_seq_map || !m->history) {
    if (m) {
      std::destroy_at(m);
      osm_mem_release(m);
    }
    if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
    osm_workqueue_release(wq);
    return nullptr;
  }
  char label[16];
  snprintf(label, sizeof label, "%s", name ? name : "mrl-mchan");
  // The finalizer is installed only once all parts exist, so mchan_destroy does not have to deal
  // with a half-built record.
  osm_obj_init(m, label, mchan_destroy, m);
  m->zone = zone;
  m->wq.adopt(wq);
  OSM_LOG(OSM_LOG_INFO, kTag, "mrl_call_mchan is created (%p)", static_cast<void*>(m));
  return m;
}

bool mrl_call_mchan_retain(mrl_call_mchan_t* mchan) {
  return mchan && osm_obj_retain(mchan, "dflt-user", __FILE__, __LINE__);
}

void mrl_call_mchan_release(mrl_call_mchan_t* mchan) {
  if (mchan) osm_obj_release(mchan, "dflt-user", __FILE__, __LINE__);
}

void mrl_call_mchan_set_config(mrl_call_mchan_t* mchan, mrl_config_t* config, mrl_stat_t* stat, const char* user_id,
                               const char* comm_id, const char* relay_key, qrn_user_agent_t* user_agent,
                               uint8_t p2p_disable, uint32_t p2p_local_net_policy) {
  // Checks every argument before storing anything, so a refused call leaves the earlier settings
  // whole. Only the first fault is logged.
  const char* fault = !mchan        ? "call_mchan is null"
                      : !config     ? "config is null"
                      : !stat       ? "stat is null"
                      : !user_id    ? "user_id is null"
                      : !comm_id    ? "comm_id is null"
                      : !relay_key  ? "fald_key is null"
                      : !user_agent ? "user_agent is null"
                                    : nullptr;
  if (fault) {
    OSM_LOG_ASSERT("%s", fault);
    return;
  }
  // A reference is taken first and then handed to the member, which will release it. These
  // settings must be in place before mrl_call_mchan_init, because a PASSIVE selector starts inside
  // that call and reads them there.
  if (mrl_config_retain(config)) mchan->config.adopt(config);
  if (mrl_stat_retain(stat)) mchan->stat.adopt(stat);
  if (qrn_user_agent_retain(user_agent)) mchan->user_agent.adopt(user_agent);
  copy_text(mchan->zone, &mchan->user_id, user_id);
  copy_text(mchan->zone, &mchan->comm_id, comm_id);
  copy_text(mchan->zone, &mchan->relay_key, relay_key);
  mchan->p2p_disable = p2p_disable;
  mchan->p2p_local_net_policy = p2p_local_net_policy;
}

void mrl_call_mchan_set_release_notify(mrl_call_mchan_t* mchan, mrl_call_mchan_release_fn fn, void* data) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  mchan->release_fn = fn;
  mchan->release_data = data;
}

// The channel may be made without a session; its address is then filled in by a later
// mrl_call_mchan_update. A second primary is refused until mrl_call_mchan_close has cleared the
// first.
extern "C" bool mrl_call_mchan_create_primary(mrl_call_mchan_t* mchan, qrn_sess_t* sess, const char* comm_id) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return false;
  }
  if (mchan->primary) {
    OSM_LOG_ASSERT("the primary LUMO channel was already created");
    return false;
  }
  qrn_lumo_channel_t* ch = qrn_lumo_channel_create("primary_chan", mchan->wq, mchan->zone, QRN_LUMO_CHANNEL_MULTIPLEX,
                                                   nullptr, comm_id ? comm_id : "", nullptr, sess);
  if (!ch) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed to create a primary LUMO");
    return false;
  }
  // The slot takes over the creation reference, and set_current below adds a second one for the
  // current slot. Each slot is released separately, even while both name the same channel.
  mchan->primary = ch;
  qrn_lumo_channel_add_event_notifier(ch, _mrl_call_mchan_on_lumo_channel_event, mchan);
  retain_self(mchan);
  qrn_lumo_channel_set_finalizer(ch, on_channel_finalized, mchan);
  set_current(mchan, ch);
  if (sess) mrl_call_mchan_update_primary_addr(mchan, sess);
  return true;
}

void mrl_call_mchan_init(mrl_call_mchan_t* mchan, uint32_t role, uint64_t chan_id, const mrl_call_mchan_cb_t* cb,
                         void* user_data) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  if (!mchan->primary) {
    OSM_LOG_ASSERT("the primary LUMO channel is already released");
    return;
  }
  mchan->primary_addr.chan_id = chan_id;
  // Points at the stored address, so the remote address recorded by mrl_call_mchan_create_primary
  // or an update is combined with the channel id set just above.
  const qrn_lumo_conn_info_t info{&mchan->primary_addr, nullptr, 0};
  if (qrn_lumo_channel_bridge(mchan->primary, &info)) {
    osm_ostr_format(mchan->history, "Init by primary channel (%s)", trans_name(mchan->primary));
    OSM_LOG(OSM_LOG_INFO, kTag, "%s", history_text(mchan));
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed to bridge at the primary channel");
  }
  // Role, callbacks and user data come before the selector: its creation reads the role, and a
  // PASSIVE one is started further down and may raise events. A null callback table becomes an
  // empty one, and each callback is tested before it is called.
  mchan->role = role;
  mchan->cb = cb ? *cb : mrl_call_mchan_cb_t{};
  mchan->user_data = user_data;
  _mrl_call_mchan_create_selector(mchan);
  mchan->initialized = true;
  begin_selection(mchan);
}

// Brings the candidates to a waiting ACTIVE selector, typically after on_mcp_req asked for them.
// It fails if the selector has been stopped, reset or disabled in the meantime, and without usable
// candidates it leaves the selector unstarted.
void mrl_call_mchan_start(mrl_call_mchan_t* mchan, const char* cands, size_t cands_len) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  if (!mchan->selector) {
    OSM_LOG_ASSERT("the LUMO selector is already released");
    return;
  }
  if (!mchan->initialized) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "mchan is not initialized. cannot start");
    return;
  }
  start_selector(mchan, cands, cands_len);
}

void mrl_call_mchan_stop(mrl_call_mchan_t* mchan) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  // Ends path selection only. Both channel slots stay as they are, so a path already chosen
  // remains in use.
  _mrl_call_mchan_destroy_selector(mchan);
}

void mrl_call_mchan_close(mrl_call_mchan_t* mchan) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  _mrl_call_mchan_destroy_selector(mchan);
  qrn_lumo_channel_t* cur = mchan->current;
  qrn_lumo_channel_t* pri = mchan->primary;
  // Both slots are emptied before a channel is closed, so code reached from the close finds no
  // channel to use. This also breaks the mutual hold between the primary channel and this object.
  store_current(mchan, nullptr);
  mchan->primary = nullptr;
  // When both slots name one channel, the current slot's reference is simply released and the
  // primary branch closes it, so the channel is closed once.
  if (cur && cur != pri) drop_channel(mchan, cur, "close");
  else if (cur) qrn_lumo_channel_release(cur);
  if (pri) drop_channel(mchan, pri, "close");
  mchan->path_established = false;
}

void mrl_call_mchan_reset(mrl_call_mchan_t* mchan, const char* reason) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  osm_ostr_format(mchan->history, "Reset(%s): %s --> %s", reason ? reason : "", chan_desc(mchan->current),
                  chan_desc(mchan->primary));
  OSM_LOG(OSM_LOG_INFO, kTag, "the current channel is changed by %s", reason ? reason : "");
  // Selection ends even if the primary is already in use, as a selector left running could move
  // the call away again. mrl_call_mchan_update with restart set makes a new one.
  _mrl_call_mchan_destroy_selector(mchan);
  if (mchan->current == mchan->primary) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already using primary channel");
    return;
  }
  qrn_lumo_channel_t* cur = mchan->current;
  store_current(mchan, nullptr);
  if (cur) drop_channel(mchan, cur, reason ? reason : "reset");
  add_stat_history(mchan, mchan->primary);
  // This also works from an empty slot, so a reset brings the primary back into use after
  // mrl_call_mchan_disable_current.
  set_current(mchan, mchan->primary);
}

void mrl_call_mchan_disable_current(mrl_call_mchan_t* mchan, const char* reason) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  osm_ostr_format(mchan->history, "Disable(%s): %s --> null", reason ? reason : "", chan_desc(mchan->current));
  OSM_LOG(OSM_LOG_INFO, kTag, "the current channel is released by %s", reason ? reason : "");
  // Must come first: the unanswered requests are reported with the channel that is about to be
  // given up. Stream and channel-change requests sent on the primary share the same map and are
  // aborted too.
  _mrl_call_mchan_abort_requests(mchan);
  _mrl_call_mchan_destroy_selector(mchan);
  qrn_lumo_channel_t* cur = mchan->current;
  store_current(mchan, nullptr);
  if (!cur) return;
  // The primary is not closed and keeps its handler; only the current slot lets go of it. Data
  // requests then return -3 until a reset or a changed path fills the slot, while stream requests
  // can still be sent.
  if (cur == mchan->primary) {
    qrn_lumo_channel_release(cur);
    return;
  }
  add_stat_history(mchan, mchan->primary);
  drop_channel(mchan, cur, reason ? reason : "disable");
}

void mrl_call_mchan_update(mrl_call_mchan_t* mchan, qrn_sess_t* sess, uint64_t chan_id, bool restart) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  if (!sess) {
    // Reopening on no session would leave the primary channel without one.
    OSM_LOG_ASSERT("sess is null");
    return;
  }
  // An id of 0 means unchanged and keeps the one from mrl_call_mchan_init or an earlier update.
  if (chan_id) mchan->primary_addr.chan_id = chan_id;
  // Done before the check for initialisation, so a session given early is not lost: its address is
  // kept for the bridge in mrl_call_mchan_init.
  mrl_call_mchan_update_primary_addr(mchan, sess);
  if (!mchan->initialized || !mchan->primary) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot reopen mchan, not initialized");
    return;
  }
  const qrn_lumo_channel_reopen_arg_t arg{sess, &mchan->primary_addr};
  qrn_lumo_channel_reopen(mchan->primary, &arg);
  osm_ostr_format(mchan->history, "Updated primary channel (%s)", trans_name(mchan->primary));
  OSM_LOG(OSM_LOG_INFO, kTag, "%s", history_text(mchan));
  if (restart) {
    // A restart expects the previous selector to be gone, through a stop, reset or disable. If one
    // still exists, creation refuses and no new selection begins.
    if (_mrl_call_mchan_create_selector(mchan)) begin_selection(mchan);
  } else if (mchan->selector) {
    qrn_lumo_selector_set_stun_addr(mchan->selector, &mchan->primary_addr.addr);
  }
}

void mrl_call_mchan_update_primary_addr(mrl_call_mchan_t* mchan, qrn_sess_t* sess) {
  if (!mchan || !sess) return;
  qrn_addr_t* remote = qrn_sess_get_remote(sess);
  const osm_sockaddr_t* sa = remote ? qrn_addr_get_sockaddr(remote) : nullptr;
  // Without a usable remote address the last known one is kept, so the bridge, the reopen and the
  // selector do not receive a blank one.
  if (!sa) return;
  mchan->primary_addr.addr.addr = *sa;
  char text[128] = "";
  osm_sockaddr_to_str(sa, text, sizeof text);
  OSM_LOG(OSM_LOG_INFO, kTag, "updated primary address, %s", text);
}

void mrl_call_mchan_set_path_established(mrl_call_mchan_t* mchan) {
  if (!mchan) {
    OSM_LOG_ASSERT("mchan is null");
    return;
  }
  // Opens the gate for data requests and responses, which are refused before it. It stays open
  // across resets and path changes until mrl_call_mchan_close shuts it.
  if (mchan->path_established) return;
  mchan->path_established = true;
  OSM_LOG(OSM_LOG_INFO, kTag, "Path established");
}

// Returns the request id, which on_req_finished and on_data_msg report later. The result is 0 if
// an argument is null or the channel did not take the message, and -3 if there is no current
// channel or the path is not established. It must be called on the object's work queue.
int32_t mrl_call_mchan_send_data_req(mrl_call_mchan_t* mchan, const mrl_call_mchan_data_req_t* req) {
  if (!mchan || !req) {
    OSM_LOG_ASSERT("%s", !mchan ? "mchan is null" : "arg is null");
    return 0;
  }
  OSM_ASSERT_ON_QUEUE(mchan->wq);
  if (!mchan->current) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot send data req, current channel is null");
    return -3;
  }
  if (!mchan->path_established) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot send data req, path isn't established yet");
    return -3;
  }
  const qrn_lumo_data_t data{false, false, req->kind, req->data, req->len};
  qrn_lumo_msg_t* msg = qrn_lumo_channel_send_data_req(mchan->current, &data);
  if (!msg) return 0;
  const uint32_t id = qrn_lumo_msg_get_req_id(msg);
  // The map takes its own reference, so the release on the next line ends only the one returned by
  // the send. The entry stays until on_req_state or an abort removes it.
  map_put(mchan->req_map, id, msg);
  qrn_lumo_msg_release(msg);
  return static_cast<int32_t>(id);
}

bool mrl_call_mchan_send_data_rsp(mrl_call_mchan_t* mchan, uint32_t req_id, const qrn_lumo_data_rsp_t* rsp) {
  if (!mchan || !rsp) {
    OSM_LOG_ASSERT("%s", !mchan ? "mchan is null" : "arg is null");
    return false;
  }
  if (!mchan->current) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot send data rsp, current channel is null");
    return false;
  }
  if (!mchan->path_established) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot send data req, path isn't established yet");
    return false;
  }
  // Only requests that arrived through on_recved_msg and are still unanswered can be found.
  // Disabling the current channel clears them, so a late answer is refused here.
  qrn_lumo_msg_t* req = map_get(mchan->rx_req_map, req_id);
  if (!req) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "not found matched req id, req_id=%d", static_cast<int>(req_id));
    return false;
  }
  OSM_OBJ_HOLD(hold, req, kOwner);
  if (!hold) return false;
  const bool sent = qrn_lumo_channel_send_data_rsp(mchan->current, req, rsp);
  // Removed whether or not the send succeeded: a request can be answered once, and a second try
  // with the same id is reported as not found.
  map_remove(mchan->rx_req_map, req_id);
  return sent;
}

int32_t mrl_call_mchan_send_stream_req(mrl_call_mchan_t* mchan, qrn_lumo_strm_req_list_t* req) {
  if (!mchan || !req) {
    OSM_LOG_ASSERT("%s", !mchan ? "mchan is null" : "arg is null");
    return -1;
  }
  if (!mchan->primary) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send stream req, primary channel is null");
    return -2;
  }
  // Overwrites the sequence in the caller's list. The number grows with each request, so a
  // receiver that checks as filter_strm_req does can drop a request overtaken by a newer one.
  req->seq = ++mchan->strm_req_seq;
  osm_ostr_t* text = osm_ostr_create(mchan->zone);
  if (text) qrn_lumo_msg_print_strm_req(text, req);
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, text ? osm_ostr_get_str(text) : "", "LUMO TX STRM_REQ:\n");
  osm_ostr_release(text);
  qrn_lumo_msg_t* msg = qrn_lumo_channel_send_strm_req(mchan->primary, req);
  // The result 0 means that nothing was sent and nothing will be reported. The negative codes are
  // for a null argument (-1) and a missing primary channel (-2).
  if (!msg) return 0;
  const uint32_t id = qrn_lumo_msg_get_req_id(msg);
  map_put(mchan->req_map, id, msg);
  qrn_lumo_msg_release(msg);
  return static_cast<int32_t>(id);
}

int32_t mrl_call_mchan_send_ch_chg_req(mrl_call_mchan_t* mchan, const mrl_call_mchan_ch_chg_req_t* req) {
  if (!mchan || !req) {
    OSM_LOG_ASSERT("%s", !mchan ? "mchan is null" : "arg is null");
    return -1;
  }
  if (!mchan->primary) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send stream req, primary channel is null");
    return -2;
  }
  // The media sets name the channel to drop (op 2) and the one to take (op 1).
  qrn_lumo_chan_state_t states[2];
  uint32_t n = 0;
  for (const mrl_call_mchan_ch_chg_ent_t& e : req->ent) {
    // Entries with another op are left out without an error. For the rest the number is mapped,
    // not copied: op 1, the channel to take, goes out as state 2, and op 2, the channel to drop,
    // as state 1.
    if (e.op != 1 && e.op != 2) continue;
    states[n++] = {e.srcid, e.chan, e.op == 1 ? 2u : 1u};
  }
  const qrn_lumo_ch_chg_req_t body{states, n};
  osm_ostr_t* text = osm_ostr_create(mchan->zone);
  if (text) qrn_lumo_msg_print_chan_state(text, &body);
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, text ? osm_ostr_get_str(text) : "", "LUMO TX CH_CHG_REQ:\n");
  osm_ostr_release(text);
  qrn_lumo_msg_t* msg = qrn_lumo_channel_send_ch_chg_req(mchan->primary, &body);
  // Here a failed send gives -100, unlike the 0 of the data and stream requests, so callers cannot
  // share one test for equality with 0.
  if (!msg) return -100;
  const uint32_t id = qrn_lumo_msg_get_req_id(msg);
  map_put(mchan->req_map, id, msg);
  qrn_lumo_msg_release(msg);
  return static_cast<int32_t>(id);
}

bool mrl_call_mchan_get_initialized(mrl_call_mchan_t* mchan) {
  if (!mchan) {
    OSM_LOG_ASSERT("cannot get initialized state of mchan, mchan is null");
    return false;
  }
  return mchan->initialized;
}

qrn_lumo_channel_t* mrl_call_mchan_get_current(mrl_call_mchan_t* mchan) {
  // The acquire load pairs with the release store in store_current, so a media thread sees a fully
  // set up channel. No reference is taken for the caller; the pointer is borrowed from the slot.
  return mchan ? mchan->current.load(std::memory_order_acquire) : nullptr;
}

qrn_lumo_channel_t* mrl_call_mchan_get_lumo_channel(mrl_call_mchan_t* mchan) {
  return mrl_call_mchan_get_current(mchan);
}

qrn_lumo_channel_t* mrl_call_mchan_get_primary(mrl_call_mchan_t* mchan) { return mchan ? mchan->primary : nullptr; }

const char* mrl_call_mchan_get_history(mrl_call_mchan_t* mchan) {
  return mchan && mchan->history ? osm_ostr_get_str(mchan->history) : nullptr;
}

uint64_t mrl_call_mchan_get_chan_id(mrl_call_mchan_t* mchan) {
  // Gives the source channel id from the primary channel's header, which is this side's id and not
  // the chan_id passed to mrl_call_mchan_init. 0 stands for no primary channel.
  return mchan && mchan->primary ? mchan->primary->hdr.src_chan_id : 0;
}

#include "signalling/lumo/qrn_lumo_selector_behavior.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/lumo/qrn_lumo_priv.h"
#include "signalling/lumo/qrn_lumo_selector_int.h"
#include "signalling/qrn_codes.h"

namespace {

const char kTag[] = QRN_LUMO_SELECTOR_TAG;

constexpr int64_t kBridgeDelayNs = 100 * 1000000ll;

// The code byte of a media-channel message id.
enum : uint32_t { kCodeJoin = 0x85, kCodeChange = 0x86, kCodeCheck = 0x87 };

// Reason texts of the rounds that a time-out or a failed channel ends.
const char kReasonJoinTimeout[] = "join timeout";
const char kReasonChangeTimeout[] = "change timeout";
const char kReasonChannelFailed[] = "channel failed";

const char* role_name(qrn_lumo_selector_t* sel) { return _lumo_selector_role_name(sel); }
const char* state_name(uint32_t state) { return qrn_lumo_selector_state_get_name(state); }
bool is_active(qrn_lumo_selector_t* sel) { return sel->role == QRN_LUMO_SELECTOR_ACTIVE; }
bool is_p2p(const qrn_lumo_path_ctx_t* ctx) { return ctx != nullptr && ctx->cand->cand_type == QRN_LUMO_PATH_P2P; }
qrn_lumo_channel_t* channel_of(const qrn_lumo_path_ctx_t* ctx) { return ctx != nullptr ? ctx->channel : nullptr; }

bool null_arg(const void* arg) {
  if (arg != nullptr) return false;
  OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "arg");
  return true;
}

void log_state_required(const char* state) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "this state isn't on the current selector, state=%s", state);
}

void log_role_required(const char* role) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "this role isn't on the current selector, role=%s", role);
}

void log_unknown_channel(const char* what, qrn_lumo_channel_t* ch) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "received %s message from unknown channel, channel=%p", what, static_cast<void*>(ch));
}

void log_channel_failure(qrn_lumo_channel_t* ch) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "failed at channel, channel=%p, state=%s", static_cast<void*>(ch),
          qrn_lumo_channel_state_get_name(qrn_lumo_channel_get_state(ch)));
}

void stat_end(qrn_lumo_selector_t* sel, uint32_t result, uint32_t estm_type, const char* reason) {
  qrn_lumo_selector_stat_end(sel->stat, result, estm_type, reason);
}

const char* result_text(qrn_lumo_selector_t* sel) {
  return sel->result_text != nullptr ? osm_ostr_get_str(sel->result_text) : nullptr;
}

void enter_idle(qrn_lumo_selector_t* sel) { _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_IDLE, nullptr); }

// The attempt cannot go on: the ACTIVE end records why before its IDLE
// handler closes the round.
void give_up(qrn_lumo_selector_t* sel, const char* reason) {
  if (is_active(sel)) stat_end(sel, QRN_LUMO_STAT_FAILED, QRN_LUMO_ESTIMATOR_UNDEFINED, reason);
  enter_idle(sel);
}

// Stores the state and posts event 0 when it changes.
void transit(qrn_lumo_selector_t* sel, uint32_t target) {
  if (sel->state == target) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector state transit, %s --> %s", role_name(sel), state_name(sel->state),
          state_name(target));
  sel->state = target;
  _lumo_selector_create_async_event(sel, QRN_LUMO_SELECTOR_EVT_STATE, nullptr);
}

// A transition the handler refuses: the ACTIVE end falls back to IDLE.
void invalid(qrn_lumo_selector_t* sel, uint32_t target) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "invalid state transition, curr=%s, to=%s", state_name(sel->state), state_name(target));
  if (is_active(sel)) enter_idle(sel);
}

void replace_msg(qrn_lumo_msg_t** slot, qrn_lumo_msg_t* msg) {
  qrn_lumo_msg_t* old = *slot;
  *slot = msg;
  qrn_lumo_msg_release(old);
}

// This end's public key of the path into a new 128-byte block; null without one.
uint8_t* public_key_of(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx, size_t* len) {
  *len = 0;
  if (ctx->key_pair == nullptr) return nullptr;
  auto* buf = static_cast<uint8_t*>(osm_mem_malloc(sel->zone, 1, QRN_LUMO_SELECTOR_PUBKEY_SIZE));
  if (buf == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "public_key");
    return nullptr;
  }
  const ssize_t n = osm_crypto_ecc_get_public_key(ctx->key_pair, buf, QRN_LUMO_SELECTOR_PUBKEY_SIZE);
  if (n <= 0) {
    osm_mem_release(buf);
    return nullptr;
  }
  *len = static_cast<size_t>(n);
  return buf;
}

// The temporary channel's connection info, when it has any.
const qrn_lumo_conn_info_t* temp_conn_info(qrn_lumo_path_ctx_t* ctx) {
  qrn_lumo_channel_t* ch = ctx->channel;
  if (ch == nullptr) return nullptr;
  const uint32_t s = qrn_lumo_channel_get_state(ch);
  if (s != QRN_LUMO_CHANNEL_OPENED && s != QRN_LUMO_CHANNEL_BRIDGING && s != QRN_LUMO_CHANNEL_BRIDGED) return nullptr;
  return qrn_lumo_channel_get_conn_info(ch);
}

qrn_lumo_msg_t* _lumo_selector_send_join_req(qrn_lumo_selector_t* sel) {
  qrn_lumo_path_ctx_t* temp = sel->temp;
  qrn_lumo_join_req_t req{};
  req.p2p = temp->cand->cand_type;
  req.desc = temp->cand->desc;
  req.mq_addr = is_p2p(temp) ? nullptr : &temp->cand->local_addr;
  if (const qrn_lumo_conn_info_t* info = temp_conn_info(temp)) {
    req.bridge = info->bridge;
    req.cands = info->cands;
    req.n_cands = info->count;
  }
  size_t key_len = 0;
  uint8_t* key = public_key_of(sel, temp, &key_len);
  req.public_key = key;
  req.public_key_len = key_len;
  qrn_lumo_msg_t* msg = qrn_lumo_channel_send_join_req(channel_of(sel->current), &req);
  osm_mem_release(key);
  return msg;
}

bool _lumo_selector_send_join_rsp(qrn_lumo_selector_t* sel) {
  qrn_lumo_path_ctx_t* temp = sel->temp;
  qrn_lumo_join_rsp_t rsp{};
  rsp.cmmd_spec = qrn_lumo_estimator_get_cmmd_spec(temp->estimator);
  if (const qrn_lumo_conn_info_t* info = temp_conn_info(temp)) {
    rsp.bridge = info->bridge;
    rsp.cands = info->cands;
    rsp.n_cands = info->count;
  }
  size_t key_len = 0;
  uint8_t* key = public_key_of(sel, temp, &key_len);
  rsp.public_key = key;
  rsp.public_key_len = key_len;
  const bool sent = qrn_lumo_channel_send_join_rsp(channel_of(sel->current), sel->pending_join, &rsp);
  osm_mem_release(key);
  return sent;
}

void set_path_keys(qrn_lumo_path_ctx_t* ctx, const uint8_t* peer_key, size_t peer_key_len) {
  const qrn_lumo_channel_key_t key{peer_key, peer_key_len};
  qrn_lumo_channel_set_secure_key(ctx->channel, ctx->key_pair, peer_key != nullptr ? &key : nullptr, 1);
}

// Creates estimators of the preferred types for the temporary path until
// one uses only commands the peer supports, and one of that type for the
// current path. The last type tried.
uint32_t _lumo_selector_create_estimators(qrn_lumo_selector_t* sel, uint32_t peer_spec) {
  qrn_lumo_path_ctx_t* temp = sel->temp;
  qrn_lumo_path_ctx_t* curr = sel->current;
  uint32_t type = QRN_LUMO_ESTIMATOR_UNDEFINED;
  for (uint32_t pref : sel->estimator_pref) {
    type = pref;
    qrn_lumo_estimator_t* e = qrn_lumo_estimator_create(temp->cand->desc, sel->wq, sel->zone, pref, 0,
                                                        sel->config.est_duration, &temp->estm_cb);
    if (e == nullptr) continue;
    const uint32_t bits = qrn_lumo_estimator_get_cmmd_spec(e);
    if ((bits & ~peer_spec) == 0) {
      qrn_lumo_estimator_release(temp->estimator);
      temp->estimator = e;
      qrn_lumo_estimator_release(curr->estimator);
      curr->estimator = qrn_lumo_estimator_create(curr->cand->desc, sel->wq, sel->zone, pref, 0,
                                                  sel->config.est_duration, &curr->estm_cb);
      return type;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, probe command is not supported, estm=%x, res=%x", role_name(sel), bits,
            peer_spec);
    qrn_lumo_estimator_release(e);
  }
  return type;
}

void begin_estimators(qrn_lumo_selector_t* sel) {
  for (qrn_lumo_path_ctx_t* ctx : {sel->current, sel->temp}) {
    if (ctx == nullptr) continue;
    qrn_lumo_estimator_begin(ctx->estimator);
    ctx->estimation_finished = 0;
  }
}

// ---- ACTIVE handlers ------------------------------------------------------------------

void _lumo_selector_state_ACTIVE_IDLE(qrn_lumo_selector_t* sel, uint32_t target, void*) {
  if (sel->state != QRN_LUMO_SELECTOR_IDLE) {
    stat_end(sel, QRN_LUMO_STAT_FAILED, QRN_LUMO_ESTIMATOR_UNDEFINED, nullptr);
    _lumo_selector_stop_estimation(sel);
    transit(sel, target);
  }
  _lumo_selector_schedule_next_estimation(sel);
}

void _lumo_selector_state_ACTIVE_PREPARING(qrn_lumo_selector_t* sel, uint32_t target, void*) {
  if (sel->state != QRN_LUMO_SELECTOR_IDLE) {
    invalid(sel, target);
    return;
  }
  qrn_lumo_path_ctx_t* temp = sel->temp;
  if (temp == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "couldn't find path context");
    return;
  }
  transit(sel, target);
  qrn_lumo_selector_stat_start(sel->stat, sel->current->cand->cand_type, sel->current->cand, temp->cand->cand_type,
                               temp->cand);
  _lumo_selector_reset_result_text(sel);
  if (!is_p2p(temp) || sel->config.skip_p2p != 0) {
    stat_end(sel, QRN_LUMO_STAT_SKIP, QRN_LUMO_ESTIMATOR_UNDEFINED,
             sel->config.skip_p2p != 0 ? "disable_p2p" : "only_allow_p2p");
    enter_idle(sel);
    return;
  }
  if (temp->channel != nullptr) {
    _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_INVITING, temp->channel);
    return;
  }
  // A channel that cannot be opened never reports OPENED: no waiting for it.
  if (!_lumo_selector_create_new_channel(sel, temp)) give_up(sel, kReasonChannelFailed);
}

void _lumo_selector_state_ACTIVE_INVITING(qrn_lumo_selector_t* sel, uint32_t target, void* arg) {
  if (null_arg(arg)) return;
  if (sel->state != QRN_LUMO_SELECTOR_PREPARING) {
    invalid(sel, target);
    return;
  }
  if (is_p2p(sel->temp)) _lumo_selector_path_ctx_make_key(sel->temp);
  qrn_lumo_msg_t* req = _lumo_selector_send_join_req(sel);
  replace_msg(&sel->pending_join, req);
  if (req == nullptr) {
    log_channel_failure(channel_of(sel->current));
    enter_idle(sel);
    return;
  }
  transit(sel, target);
}

void _lumo_selector_state_ACTIVE_BRIDGING(qrn_lumo_selector_t* sel, uint32_t target, void* arg) {
  if (null_arg(arg)) return;
  replace_msg(&sel->pending_join, nullptr);
  if (sel->state != QRN_LUMO_SELECTOR_INVITING) {
    invalid(sel, target);
    return;
  }
  const auto* rsp = static_cast<const qrn_lumo_join_rsp_t*>(arg);
  if (rsp->nok != 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector rejected joining request, code=%u (%s)", role_name(sel), rsp->rel_code,
            rsp->rel_phrase != nullptr ? rsp->rel_phrase : "");
    enter_idle(sel);
    return;
  }
  const uint32_t type = _lumo_selector_create_estimators(sel, rsp->cmmd_spec);
  if (sel->current->estimator == nullptr || sel->temp->estimator == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "passive estimator has unsupported cmmd, couldn't create an estimator, res=%x",
            rsp->cmmd_spec);
    enter_idle(sel);
    return;
  }
  if (type == QRN_LUMO_ESTIMATOR_DEFAULT && !is_p2p(sel->temp)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "only allow p2p direct path");
    enter_idle(sel);
    return;
  }
  sel->estm_type = type;
  qrn_lumo_path_ctx_t* temp = sel->temp;
  if (is_p2p(temp)) set_path_keys(temp, rsp->public_key, rsp->public_key_len);
  const qrn_lumo_conn_info_t peer{rsp->bridge, rsp->cands, static_cast<uint32_t>(rsp->n_cands)};
  if (!qrn_lumo_channel_bridge(temp->channel, &peer)) {
    log_channel_failure(temp->channel);
    enter_idle(sel);
    return;
  }
  transit(sel, target);
}

void _lumo_selector_state_ACTIVE_ESTIMATING(qrn_lumo_selector_t* sel, uint32_t target, void*) {
  if (sel->state != QRN_LUMO_SELECTOR_BRIDGING) {
    invalid(sel, target);
    return;
  }
  begin_estimators(sel);
  transit(sel, target);
}

// Both roles: a CHANGE request towards the path.
void _lumo_selector_state_COMMON_CHANGING(qrn_lumo_selector_t* sel, uint32_t target, void* arg) {
  if (null_arg(arg)) return;
  auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(arg);
  qrn_lumo_msg_t* req = qrn_lumo_channel_send_change_req(ctx->channel);
  replace_msg(&sel->pending_change, req);
  if (req == nullptr) {
    log_channel_failure(ctx->channel);
    enter_idle(sel);
    return;
  }
  transit(sel, target);
}

void _lumo_selector_state_ACTIVE_CHANGING(qrn_lumo_selector_t* sel, uint32_t target, void* arg) {
  _lumo_selector_state_COMMON_CHANGING(sel, target, arg);
}

// ---- PASSIVE handlers -----------------------------------------------------------------

void _lumo_selector_state_PASSIVE_IDLE(qrn_lumo_selector_t* sel, uint32_t target, void*) {
  if (sel->state == QRN_LUMO_SELECTOR_IDLE) return;
  _lumo_selector_stop_estimation(sel);
  transit(sel, target);
}

// The rejection that applies to a JOIN request, if any.
bool join_rejection(qrn_lumo_selector_t* sel, const qrn_lumo_join_req_t* req, qrn_lumo_result_t* out) {
  if (sel->rej_nok != 0) {
    *out = qrn_lumo_result_t{sel->rej_nok, sel->rej_code,
                             sel->rej_phrase != nullptr ? osm_ostr_get_str(sel->rej_phrase) : nullptr};
    return true;
  }
  if (req->p2p != QRN_LUMO_PATH_P2P) {
    *out = qrn_lumo_result_t{1, 3, "this version only allow p2p direct session"};
    return true;
  }
  if (sel->config.skip_p2p != 0) {
    *out = qrn_lumo_result_t{1, 3, "p2p disabled by config"};
    return true;
  }
  return false;
}

// The path named by the request (the name cut as records keep it), or a new one.
qrn_lumo_path_ctx_t* path_for_join(qrn_lumo_selector_t* sel, const char* desc) {
  char name[sizeof(qrn_lumo_path_cand_t::desc)] = {};
  if (desc != nullptr) snprintf(name, sizeof name, "%s", desc);
  for (osm_list_t* n = sel->cands.next; n != &sel->cands; n = n->next) {
    auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(n->owner);
    if (strcmp(ctx->cand->desc, name) == 0) return ctx;
  }
  auto* cand = static_cast<qrn_lumo_path_cand_t*>(osm_mem_calloc(sel->zone, 8, 1, sizeof(qrn_lumo_path_cand_t)));
  if (cand == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "path_cand");
    return nullptr;
  }
  osm_list_init(&cand->link, cand);
  memcpy(cand->desc, name, sizeof name);
  qrn_lumo_path_ctx_t* ctx = _lumo_selector_create_candctx(sel, cand, 0);
  if (ctx == nullptr) return nullptr;
  _lumo_selector_insert_cand_list(sel, ctx);
  osm_obj_release_default(ctx);  // the list holds it
  return ctx;
}

void _lumo_selector_state_PASSIVE_PREPARING(qrn_lumo_selector_t* sel, uint32_t target, void* arg) {
  if (null_arg(arg)) return;
  auto* msg = static_cast<qrn_lumo_msg_t*>(arg);
  if (!qrn_lumo_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "join_req_msg");
    return;
  }
  replace_msg(&sel->pending_join, msg);
  const auto* req = static_cast<const qrn_lumo_join_req_t*>(qrn_lumo_msg_get_body(msg));
  if (null_arg(req)) return;
  qrn_lumo_result_t rej{};
  if (join_rejection(sel, req, &rej)) {
    const qrn_lumo_join_rsp_t rsp{rej.nok, rej.rel_code, rej.rel_phrase, 0, nullptr, nullptr, 0, nullptr, 0};
    if (!qrn_lumo_channel_send_join_rsp(channel_of(sel->current), msg, &rsp)) log_channel_failure(channel_of(sel->current));
    return;
  }
  transit(sel, target);
  stat_end(sel, QRN_LUMO_STAT_KEEP, QRN_LUMO_ESTIMATOR_UNDEFINED, nullptr);
  _lumo_selector_stop_estimation(sel);

  qrn_lumo_path_ctx_t* ctx = path_for_join(sel, req->desc);
  if (ctx == nullptr) {
    enter_idle(sel);
    return;
  }
  _lumo_selector_set_temp(sel, ctx);
  if (req->public_key != nullptr && req->public_key_len > 0) {
    auto* copy = static_cast<uint8_t*>(osm_mem_malloc(sel->zone, 1, req->public_key_len));
    if (copy == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "peer_pub_key");
    } else {
      memcpy(copy, req->public_key, req->public_key_len);
      if (ctx->peer_pub_key != nullptr) {
        memset(ctx->peer_pub_key, 0, ctx->peer_pub_key_len);
        osm_mem_release(ctx->peer_pub_key);
      }
      ctx->peer_pub_key = copy;
      ctx->peer_pub_key_len = req->public_key_len;
    }
  }
  ctx->cand->cand_type = req->p2p;
  if (req->mq_addr != nullptr) {
    ctx->cand->local_addr.is_tcp = req->mq_addr->is_tcp;
    ctx->cand->local_addr.addr = req->mq_addr->addr;
  }
  const qrn_lumo_conn_info_t peer{req->bridge, req->cands, req->n_cands};
  qrn_lumo_conn_info_copy(&peer, &ctx->peer_conn_info, sel->zone);

  qrn_lumo_selector_stat_start(sel->stat, sel->current->cand->cand_type, sel->current->cand, ctx->cand->cand_type,
                               ctx->cand);
  _lumo_selector_reset_result_text(sel);
  if (ctx->channel != nullptr) {
    _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_INVITING, ctx->channel);
    return;
  }
  if (is_p2p(ctx)) _lumo_selector_path_ctx_make_key(ctx);
  if (!_lumo_selector_create_new_channel(sel, ctx)) give_up(sel, kReasonChannelFailed);
}

void _lumo_selector_bridge_temp_channel(void* arg) {
  auto* sel = static_cast<qrn_lumo_selector_t*>(arg);
  if (sel->state == QRN_LUMO_SELECTOR_INVITING && sel->temp != nullptr) {
    if (!qrn_lumo_channel_bridge(sel->temp->channel, &sel->temp->peer_conn_info)) log_channel_failure(sel->temp->channel);
  } else {
    log_state_required("INVITING");
  }
  qrn_lumo_selector_release(sel);
}

void _lumo_selector_state_PASSIVE_INVITING(qrn_lumo_selector_t* sel, uint32_t target, void* arg) {
  if (null_arg(arg)) return;
  if (sel->state != QRN_LUMO_SELECTOR_PREPARING) {
    invalid(sel, target);
    return;
  }
  auto* ch = static_cast<qrn_lumo_channel_t*>(arg);
  qrn_lumo_path_ctx_t* temp = sel->temp;
  if (temp == nullptr || ch != temp->channel) {
    log_unknown_channel("OPENED", ch);
    return;
  }
  for (qrn_lumo_path_ctx_t* ctx : {sel->current, temp}) {
    qrn_lumo_estimator_release(ctx->estimator);
    ctx->estimator = qrn_lumo_estimator_create(ctx->cand->desc, sel->wq, sel->zone, QRN_LUMO_ESTIMATOR_PASSIVE, 0, 0,
                                               &ctx->estm_cb);
  }
  if (_lumo_selector_send_join_rsp(sel))
    transit(sel, target);
  else
    log_channel_failure(channel_of(sel->current));
  if (!is_p2p(temp)) return;
  set_path_keys(temp, temp->peer_pub_key, temp->peer_pub_key_len);
  if (!qrn_lumo_selector_retain(sel)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "selector");
    return;
  }
  osm_workqueue_after(sel->wq, _lumo_selector_bridge_temp_channel, sel, kBridgeDelayNs);
}

void _lumo_selector_state_PASSIVE_BRIDGING(qrn_lumo_selector_t* sel, uint32_t target, void*) { invalid(sel, target); }

void _lumo_selector_state_PASSIVE_ESTIMATING(qrn_lumo_selector_t* sel, uint32_t target, void*) {
  if (sel->state != QRN_LUMO_SELECTOR_INVITING) {
    invalid(sel, target);
    return;
  }
  begin_estimators(sel);
  transit(sel, target);
}

void _lumo_selector_state_PASSIVE_CHANGING(qrn_lumo_selector_t* sel, uint32_t target, void* arg) {
  _lumo_selector_state_COMMON_CHANGING(sel, target, arg);
}

// ---- messages ---------------------------------------------------------------------------

void _lumo_selector_recv_join_req(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg) {
  if (is_active(sel)) {
    log_role_required("PASSIVE");
    return;
  }
  if (ch != channel_of(sel->current)) {
    log_unknown_channel("JOIN_REQ", ch);
    return;
  }
  replace_msg(&sel->pending_join, nullptr);
  if (!qrn_lumo_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "tsx_join_req");
    return;
  }
  sel->pending_join = msg;
  _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_PREPARING, msg);
}

void _lumo_selector_recv_join_rsp(qrn_lumo_selector_t* sel, void* body) {
  if (!is_active(sel)) {
    log_role_required("ACTIVE");
    return;
  }
  _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_BRIDGING, body);
}

void _lumo_selector_recv_change_req(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg) {
  if (!qrn_lumo_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "change_req_msg");
    return;
  }
  replace_msg(&sel->pending_change, msg);
  qrn_lumo_path_ctx_t* ctx = _lumo_selector_find_path_ctx(sel, ch);
  qrn_lumo_result_t answer{0, 0, nullptr};
  if (ctx != nullptr) {
    stat_end(sel, QRN_LUMO_STAT_CHANGED, QRN_LUMO_ESTIMATOR_UNDEFINED, nullptr);
    _lumo_selector_change_current(sel, ctx);
  } else {
    stat_end(sel, QRN_LUMO_STAT_FAILED, QRN_LUMO_ESTIMATOR_UNDEFINED, "change ctx null");
    answer = qrn_lumo_result_t{1, 101, "recved change req, but ctx is not found"};
  }
  if (!qrn_lumo_channel_send_change_rsp(ch, msg, &answer)) log_channel_failure(ch);
  replace_msg(&sel->pending_change, nullptr);
  enter_idle(sel);
}

void _lumo_selector_recv_change_rsp(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void* body) {
  if (sel->state != QRN_LUMO_SELECTOR_CHANGING) {
    log_state_required("CHANGING");
    return;
  }
  const auto* rsp = static_cast<const qrn_lumo_result_t*>(body);
  if (rsp == nullptr || rsp->nok != 0) {
    stat_end(sel, QRN_LUMO_STAT_FAILED, QRN_LUMO_ESTIMATOR_UNDEFINED, "change nok");
    if (rsp != nullptr)
      OSM_LOG(OSM_LOG_CRIT, kTag, "%s selector rejected the change request, code=%u (%s)", role_name(sel),
              rsp->rel_code, rsp->rel_phrase != nullptr ? rsp->rel_phrase : "");
  } else if (qrn_lumo_path_ctx_t* ctx = _lumo_selector_find_path_ctx(sel, ch)) {
    stat_end(sel, QRN_LUMO_STAT_CHANGED, sel->estm_type, result_text(sel));
    _lumo_selector_change_current(sel, ctx);
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "couldn't find path context");
  }
  replace_msg(&sel->pending_change, nullptr);
  enter_idle(sel);
}

void _lumo_selector_recv_check_rpt(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg) {
  if (sel->state != QRN_LUMO_SELECTOR_ESTIMATING) {
    log_state_required("ESTIMATING");
    return;
  }
  const auto* probe = static_cast<const qrn_lumo_check_rpt_t*>(qrn_lumo_msg_get_body(msg));
  if (probe == nullptr) return;
  if (ch == channel_of(sel->current))
    qrn_lumo_estimator_receive(sel->current->estimator, probe);
  else if (ch == channel_of(sel->temp))
    qrn_lumo_estimator_receive(sel->temp->estimator, probe);
  else
    log_unknown_channel("CHECK", ch);
}

// A request of this end ended without a final response.
void _lumo_selector_req_timeout(qrn_lumo_selector_t* sel, qrn_lumo_msg_t* req) {
  const uint32_t code = qrn_lumo_msg_get_msg_id(req) & 0xff;
  if (code == kCodeJoin && req == sel->pending_join && sel->state == QRN_LUMO_SELECTOR_INVITING) {
    replace_msg(&sel->pending_join, nullptr);
    give_up(sel, kReasonJoinTimeout);
  } else if (code == kCodeChange && req == sel->pending_change && sel->state == QRN_LUMO_SELECTOR_CHANGING) {
    replace_msg(&sel->pending_change, nullptr);
    give_up(sel, kReasonChangeTimeout);
  }
}

// ---- channel events ----------------------------------------------------------------------

const char* current_channel_desc(qrn_lumo_selector_t* sel) {
  return sel->current != nullptr ? qrn_lumo_channel_get_desc(sel->current->channel) : "null";
}

void _lumo_selector_channel_invalidated(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, const char* reason) {
  if (ch != nullptr && ch == channel_of(sel->current)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, the current channel (%s) was invalidated (%s)", role_name(sel),
            qrn_lumo_channel_get_desc(ch), reason);
    _lumo_selector_stop_estimation(sel);
    stat_end(sel, QRN_LUMO_STAT_FAILED, QRN_LUMO_ESTIMATOR_UNDEFINED, reason);
    qrn_lumo_path_ctx_t* base = _lumo_selector_find_path_ctx(sel, nullptr);
    if (base == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "couldn't find path context");
      return;
    }
    if (base != sel->current) {
      _lumo_selector_change_current(sel, base);
      // The former current path goes as a temporary path goes: its lost
      // channel with it, so that a later round opens a new one.
      _lumo_selector_stop_estimation(sel);
    }
    _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_CHANGING, base);
  } else if (ch != nullptr && ch == channel_of(sel->temp)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "%s selector, the temporary channel was invalidated (%s)", role_name(sel), reason);
    if (is_active(sel)) enter_idle(sel);
  }
}

void _lumo_selector_channel_state__OPENED(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void*) {
  if (sel->state != QRN_LUMO_SELECTOR_PREPARING) {
    log_state_required("PREPARING");
    return;
  }
  _lumo_selector_create_async_event(sel, QRN_LUMO_SELECTOR_EVT_TEMP_OPENED, channel_of(sel->temp));
  _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_INVITING, ch);
}

void _lumo_selector_channel_state__CLOSED(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void* data) {
  const auto* r = static_cast<const qrn_lumo_result_t*>(data);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector(%s), channel %s was closed, res=%s(%u) (curr_chan=%s)", role_name(sel),
          state_name(sel->state), qrn_lumo_channel_get_desc(ch),
          r != nullptr && r->rel_phrase != nullptr ? r->rel_phrase : "", r != nullptr ? r->rel_code : 0,
          current_channel_desc(sel));
  _lumo_selector_channel_invalidated(sel, ch, "closed");
}

void _lumo_selector_channel_state__BRIDGED(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void*) {
  if (qrn_lumo_channel_get_type(ch) == QRN_LUMO_CHANNEL_MULTIPLEX) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, channel (%s) state (%s) is ignored.", role_name(sel),
            qrn_lumo_channel_get_desc(ch), qrn_lumo_channel_state_get_name(qrn_lumo_channel_get_state(ch)));
    return;
  }
  _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_ESTIMATING, nullptr);
}

void _lumo_selector_channel_state__REOPENED(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void*) {
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector(%s), channel %s was updated (curr_chan=%s)", role_name(sel),
          state_name(sel->state), qrn_lumo_channel_get_desc(ch), current_channel_desc(sel));
  _lumo_selector_channel_invalidated(sel, ch, "updated");
}

void _lumo_selector_channel_state__UPDATED_REQ_ST(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void* data) {
  const auto* st = static_cast<const qrn_lumo_channel_reqst_t*>(data);
  if (st == nullptr) return;
  if (st->state == REQ_TIMEOUT) {
    _lumo_selector_req_timeout(sel, st->req);
    return;
  }
  if (st->state != REQ_COMPLETED) return;
  switch (qrn_lumo_msg_get_msg_id(st->req) & 0xff) {
    case kCodeJoin:
      _lumo_selector_recv_join_rsp(sel, qrn_lumo_msg_get_body(st->rsp));
      break;
    case kCodeChange:
      _lumo_selector_recv_change_rsp(sel, ch, qrn_lumo_msg_get_body(st->rsp));
      break;
    default:
      break;
  }
}

void _lumo_selector_channel_state__RECVED_MSG(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void* data) {
  auto* msg = static_cast<qrn_lumo_msg_t*>(data);
  switch (qrn_lumo_msg_get_msg_id(msg) & 0xff) {
    case kCodeJoin:
      _lumo_selector_recv_join_req(sel, ch, msg);
      break;
    case kCodeChange:
      _lumo_selector_recv_change_req(sel, ch, msg);
      break;
    case kCodeCheck:
      _lumo_selector_recv_check_rpt(sel, ch, msg);
      break;
    default:
      break;
  }
}

void _lumo_selector_finish_estimation(void* arg) {
  auto* sel = static_cast<qrn_lumo_selector_t*>(arg);
  qrn_lumo_path_ctx_t* curr = sel->current;
  qrn_lumo_path_ctx_t* temp = sel->temp;
  if (curr == nullptr || temp == nullptr || !curr->estimation_finished || !temp->estimation_finished ||
      curr->estimator == nullptr || temp->estimator == nullptr) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector's all estimation are already finished", role_name(sel));
    qrn_lumo_selector_release(sel);
    return;
  }
  qrn_lumo_estimator_end(curr->estimator);
  qrn_lumo_estimator_end(temp->estimator);
  const float wc = curr->cand->weight;
  float wt = temp->cand->weight;
  if (sel->estm_type == QRN_LUMO_ESTIMATOR_DEFAULT && is_p2p(temp)) {
    wt = wc * 2.0f;
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector adjust the temporary path priorty, weight=%f", role_name(sel),
            static_cast<double>(wt));
  }
  const uint32_t verdict = qrn_lumo_estimator_compare(curr->estimator, wc, temp->estimator, wt, sel->result_text);
  // The paths stay alive for the rest of the task whatever the handlers drop.
  osm_obj_retain_default(curr);
  osm_obj_retain_default(temp);
  if (verdict == QRN_LUMO_ESTIMATOR_B_BETTER) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector found better path, will be changed it. %s --> %s", role_name(sel),
            curr->cand->desc, temp->cand->desc);
    _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_CHANGING, temp);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector throw out this temporary path, keep the current. %s (temp: %s)",
            role_name(sel), curr->cand->desc, temp->cand->desc);
    stat_end(sel, QRN_LUMO_STAT_KEEP, sel->estm_type, result_text(sel));
    enter_idle(sel);
  }
  for (qrn_lumo_path_ctx_t* ctx : {curr, temp}) {
    qrn_lumo_estimator_end(ctx->estimator);
    qrn_lumo_estimator_release(ctx->estimator);
    ctx->estimator = nullptr;
    osm_obj_release_default(ctx);
  }
  qrn_lumo_selector_release(sel);
}

}  // namespace

const _lumo_selector_state_fn _lumo_selector_active_handlers[QRN_LUMO_SELECTOR_STATES] = {
    _lumo_selector_state_ACTIVE_IDLE,     _lumo_selector_state_ACTIVE_PREPARING,  _lumo_selector_state_ACTIVE_INVITING,
    _lumo_selector_state_ACTIVE_BRIDGING, _lumo_selector_state_ACTIVE_ESTIMATING, _lumo_selector_state_ACTIVE_CHANGING,
};

const _lumo_selector_state_fn _lumo_selector_passive_handlers[QRN_LUMO_SELECTOR_STATES] = {
    _lumo_selector_state_PASSIVE_IDLE,     _lumo_selector_state_PASSIVE_PREPARING,
    _lumo_selector_state_PASSIVE_INVITING, _lumo_selector_state_PASSIVE_BRIDGING,
    _lumo_selector_state_PASSIVE_ESTIMATING, _lumo_selector_state_PASSIVE_CHANGING,
};

const _lumo_selector_chevt_fn _lumo_selector_channel_event_table[QRN_LUMO_SELECTOR_CHANNEL_EVENTS] = {
    _lumo_selector_channel_state__OPENED,   _lumo_selector_channel_state__CLOSED,
    _lumo_selector_channel_state__BRIDGED,  _lumo_selector_channel_state__REOPENED,
    _lumo_selector_channel_state__UPDATED_REQ_ST, _lumo_selector_channel_state__RECVED_MSG,
};

void _lumo_selector_enter(qrn_lumo_selector_t* sel, uint32_t state, void* arg) {
  if (sel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "selector");
    return;
  }
  if (state >= QRN_LUMO_SELECTOR_STATES) return;
  sel->handlers[state](sel, state, arg);
}

void _lumo_selector_channel_event(qrn_lumo_channel_t* channel, uint32_t event, void* data, void* user) {
  auto* sel = static_cast<qrn_lumo_selector_t*>(user);
  if (sel == nullptr || event >= QRN_LUMO_SELECTOR_CHANNEL_EVENTS) return;
  sel->chevt[event](sel, channel, data);
}

void _lumo_selector_channel_finalizer(qrn_lumo_channel_t*, void* user) {
  qrn_lumo_selector_release(static_cast<qrn_lumo_selector_t*>(user));
}

void _lumo_selector_path_send_probe(const qrn_lumo_check_rpt_t* probe, void* user) {
  auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(user);
  if (ctx->channel != nullptr) qrn_lumo_channel_send_check_rpt(ctx->channel, probe);
}

void _lumo_selector_behavior_on_finish(void* user) {
  auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(user);
  if (ctx->estimator == nullptr || ctx->estimation_finished) return;
  ctx->estimation_finished = 1;
  qrn_lumo_selector_t* sel = ctx->selector;
  if (!qrn_lumo_selector_retain(sel)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "\"selector\"");
    return;
  }
  osm_workqueue_async(sel->wq, _lumo_selector_finish_estimation, sel);
}

void _lumo_selector_on_timer_schedule(void* arg) {
  auto* sel = static_cast<qrn_lumo_selector_t*>(arg);
  _qrn_lumo_timer_release(sel->round_timer);
  sel->round_timer = nullptr;
  if (sel->state == QRN_LUMO_SELECTOR_IDLE) _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_PREPARING, nullptr);
}

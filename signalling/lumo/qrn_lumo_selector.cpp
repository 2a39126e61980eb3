#include "signalling/lumo/qrn_lumo_selector.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "runtime/osm_crypto.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/lumo/qrn_lumo_priv.h"
#include "signalling/lumo/qrn_lumo_selector_int.h"

namespace {

const char kTag[] = QRN_LUMO_SELECTOR_TAG;

constexpr uint32_t kDefaultDuration = 30;
constexpr uint32_t kDefaultWait = 5;
constexpr uint32_t kDefaultMaxIter = 3;
// Rounds back off by 2^(rounds so far) x wait, the exponent capped here.
constexpr uint32_t kMaxBackoffShift = 10;

void log_null(const char* name) { OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", name); }

const char* ctx_desc(const qrn_lumo_path_ctx_t* ctx) { return ctx != nullptr ? ctx->cand->desc : "null"; }

// Copies at most 31 characters of text into a record's desc.
void set_desc(qrn_lumo_path_cand_t* cand, const char* text) {
  memset(cand->desc, 0, sizeof cand->desc);
  if (text != nullptr) snprintf(cand->desc, sizeof cand->desc, "%s", text);
}

// ---- events ---------------------------------------------------------------------------

struct SelectorEvent {
  qrn_lumo_selector_t* sel;     // one reference
  uint32_t event;
  qrn_lumo_channel_t* channel;  // one reference, or null
};

void _lumo_selector_fire_async_event(void* arg) {
  auto* e = static_cast<SelectorEvent*>(arg);
  qrn_lumo_selector_t* sel = e->sel;
  if (sel->notifier != nullptr) sel->notifier(sel, e->event, e->channel, sel->notifier_user);
  qrn_lumo_channel_release(e->channel);
  osm_mem_release(e);
  qrn_lumo_selector_release(sel);
}

// ---- path contexts ------------------------------------------------------------------------

void _lumo_selector_path_ctx_obj_release(void* arg) {
  auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(arg);
  qrn_lumo_selector_t* sel = ctx->selector;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector is releasing the channel context, desc=%s", _lumo_selector_role_name(sel),
          ctx->cand->desc);
  qrn_lumo_estimator_end(ctx->estimator);
  qrn_lumo_estimator_release(ctx->estimator);
  ctx->estimator = nullptr;
  _lumo_selector_path_drop_channel(sel, ctx);
  osm_crypto_ecc_release(ctx->key_pair);
  if (ctx->peer_pub_key != nullptr) {
    memset(ctx->peer_pub_key, 0, ctx->peer_pub_key_len);
    osm_mem_release(ctx->peer_pub_key);
  }
  osm_mem_release(ctx->cand);
  qrn_lumo_conn_info_clear(&ctx->peer_conn_info);
  osm_mem_release(ctx);
}

void release_ctx(qrn_lumo_path_ctx_t* ctx) {
  if (ctx != nullptr) osm_obj_release_default(ctx);
}

// ---- the round timer --------------------------------------------------------------------

void cancel_round_timer(qrn_lumo_selector_t* sel) {
  _qrn_lumo_timer_release(sel->round_timer);
  sel->round_timer = nullptr;
}

// ---- destruction --------------------------------------------------------------------------

void _lumo_selector_obj_release(void* arg) {
  auto* sel = static_cast<qrn_lumo_selector_t*>(arg);
  _lumo_selector_release_context(sel);
  osm_workqueue_release(sel->wq);
  qrn_lumo_selector_finalizer_fn fin = sel->finalizer;
  void* fin_user = sel->finalizer_user;
  osm_zone_t* zone = sel->zone;
  osm_mem_release(sel);
  osm_obj_release_default(zone);
  if (fin != nullptr) fin(sel, fin_user);
}

void log_config(const qrn_lumo_selector_config_t* c, osm_zone_t* zone) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_ostr_t* ch = osm_ostr_create(zone);
  if (ch != nullptr) qrn_lumo_channel_config_describe(&c->channel, "channel", ch, 2);
  osm_log_mmsg_t mm{};
  osm_log_msg_begin(&mm, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&mm, "[DESCRIPTION %s] %s", "qrn_lumo_selector_config_t", "selector initialized");
  osm_log_msg_add(&mm, "Duration of the network performance estimation(osm_uint32_t): %u", c->est_duration);
  osm_log_msg_add(&mm, "Duration of waiting between iterations(osm_uint32_t): %u", c->iter_wait);
  osm_log_msg_add(&mm, "Maximum iteration count of the estimation(osm_uint32_t): %u", c->max_iter_count);
  osm_log_msg_add(&mm, "Whether skip the p2p path or not(osm_bool_t): %u", c->skip_p2p);
  osm_log_msg_add(&mm, "Whether enable crt or disable(osm_bool_t): %u", c->enable_crt);
  const char* text = ch != nullptr ? osm_ostr_get_str(ch) : nullptr;
  osm_log_msg_add_lines(&mm, text != nullptr ? text : "", "Configurations of channel(qrn_lumo_channel_config_t): ");
  osm_log_msg_end(&mm, "--", __func__, __LINE__);
  osm_ostr_release(ch);
}

// Decodes the base64 secure key into the selector (kept only when it gives bytes).
void decode_secure_key(qrn_lumo_selector_t* sel, const char* text, size_t len) {
  if (text == nullptr || len == 0) return;
  if (len > static_cast<size_t>(INT_MAX) / 2) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s is too long", "secure_key");
    return;
  }
  auto* buf = static_cast<uint8_t*>(osm_mem_malloc(sel->zone, 1, len * 2));
  if (buf == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "secure_key");
    return;
  }
  const ssize_t n = osm_crypto_base64_decode(text, static_cast<int>(len), buf, len * 2);
  if (n <= 0) {
    memset(buf, 0, len * 2);
    osm_mem_release(buf);
    return;
  }
  sel->secure_key = buf;
  sel->secure_key_len = static_cast<size_t>(n);
}

void drop_secure_key(qrn_lumo_selector_t* sel) {
  if (sel->secure_key != nullptr) {
    memset(sel->secure_key, 0, sel->secure_key_len);
    osm_mem_release(sel->secure_key);
  }
  sel->secure_key = nullptr;
  sel->secure_key_len = 0;
}

}  // namespace

// ---- names and configuration -------------------------------------------------------------

const char* qrn_lumo_selector_role_get_name(uint32_t role) {
  switch (role) {
    case QRN_LUMO_SELECTOR_ACTIVE:
      return "ACTIVE";
    case QRN_LUMO_SELECTOR_PASSIVE:
      return "PASSIVE";
    default:
      return "unknown-role";
  }
}

const char* qrn_lumo_selector_state_get_name(uint32_t state) {
  static const char* const kNames[] = {"IDLE", "PREPARING", "INVITING", "BRIDGING", "ESTIMATING", "CHANGING"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "unknown-state";
}

const char* qrn_lumo_path_cand_type_get_name(uint32_t type) {
  switch (type) {
    case QRN_LUMO_PATH_RELAY:
      return "RELAY";
    case QRN_LUMO_PATH_P2P:
      return "P2P";
    default:
      return "undefined-cand-type";
  }
}

void qrn_lumo_selector_config_init(qrn_lumo_selector_config_t* config) {
  if (config == nullptr) {
    log_null("config");
    return;
  }
  config->est_duration = kDefaultDuration;
  config->iter_wait = kDefaultWait;
  config->max_iter_count = kDefaultMaxIter;
  config->skip_p2p = 0;
  config->enable_crt = 0;
  qrn_lumo_channel_config_init(&config->channel);
}

// ---- internals shared with the state machine ---------------------------------------------

const char* _lumo_selector_role_name(qrn_lumo_selector_t* sel) { return qrn_lumo_selector_role_get_name(sel->role); }

void _lumo_selector_create_async_event(qrn_lumo_selector_t* sel, uint32_t event, qrn_lumo_channel_t* channel) {
  auto* e = static_cast<SelectorEvent*>(osm_mem_calloc(sel->zone, 8, 1, sizeof(SelectorEvent)));
  if (e == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "param");
    return;
  }
  if (!qrn_lumo_selector_retain(sel)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "selector");
    osm_mem_release(e);
    return;
  }
  e->sel = sel;
  e->event = event;
  // The channel must outlive the notifier call even when the path that
  // holds it goes before the event is delivered.
  if (channel != nullptr && qrn_lumo_channel_retain(channel)) e->channel = channel;
  osm_workqueue_async(sel->wq, _lumo_selector_fire_async_event, e);
}

qrn_lumo_path_ctx_t* _lumo_selector_get_next_cand(qrn_lumo_selector_t* sel) {
  if (sel->cursor == nullptr || sel->cursor == &sel->cands) {
    OSM_LOG(OSM_LOG_MIN, kTag, "%s selector has not est_path_ctx_node", _lumo_selector_role_name(sel));
    return nullptr;
  }
  const char* curr = sel->current != nullptr ? sel->current->cand->desc : nullptr;
  for (osm_list_t* n = sel->cursor; n != &sel->cands; n = n->next) {
    auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(n->owner);
    if (curr == nullptr || strncmp(ctx->cand->desc, curr, sizeof ctx->cand->desc) != 0) return ctx;
  }
  return nullptr;
}

void _lumo_selector_schedule_next_estimation(qrn_lumo_selector_t* sel) {
  uint64_t delay = sel->config.iter_wait;
  qrn_lumo_path_ctx_t* next = sel->cursor != nullptr ? _lumo_selector_get_next_cand(sel) : nullptr;
  if (next == nullptr) {
    const uint32_t max = sel->config.max_iter_count;
    if (max != 0 && sel->round_count >= max) {
      OSM_LOG(OSM_LOG_INFO, kTag, "%s selector completed all iteration (%d round)", _lumo_selector_role_name(sel),
              static_cast<int>(sel->round_count));
      _lumo_selector_create_async_event(sel, QRN_LUMO_SELECTOR_EVT_COMPLETED, nullptr);
      return;
    }
    if (sel->round_count == 0) {
      delay = 0;
    } else {
      const uint32_t shift = sel->round_count < kMaxBackoffShift ? sel->round_count : kMaxBackoffShift;
      delay = (1ull << shift) * sel->config.iter_wait;
    }
    sel->round_count++;
    sel->cursor = sel->cands.next;
    next = _lumo_selector_get_next_cand(sel);
    if (next == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "%s selector couldn't find any candidates, maybe path candidates are empty",
              _lumo_selector_role_name(sel));
      _lumo_selector_create_async_event(sel, QRN_LUMO_SELECTOR_EVT_COMPLETED, nullptr);
      return;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector wait %ds and start next iteration (%d round)",
            _lumo_selector_role_name(sel), static_cast<int>(delay > INT_MAX ? INT_MAX : delay),
            static_cast<int>(sel->round_count));
  }
  sel->cursor = next->link.next;
  _lumo_selector_set_temp(sel, next);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, the next estimation (%s) is scheduled %ds after",
          _lumo_selector_role_name(sel), next->cand->desc, static_cast<int>(delay > INT_MAX ? INT_MAX : delay));
  cancel_round_timer(sel);
  const auto ns_per_s = static_cast<uint64_t>(OSM_NS_PER_S);
  const uint64_t ns = delay > UINT64_MAX / ns_per_s ? UINT64_MAX / ns_per_s * ns_per_s : delay * ns_per_s;
  sel->round_timer = _qrn_lumo_timer_schedule(sel->wq, ns, _lumo_selector_on_timer_schedule, sel);
  if (sel->round_timer == nullptr) OSM_LOG(OSM_LOG_MAJ, kTag, "failed to schedule timer");
}

qrn_lumo_path_ctx_t* _lumo_selector_create_candctx(qrn_lumo_selector_t* sel, qrn_lumo_path_cand_t* cand,
                                                   uint8_t is_base) {
  auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(osm_mem_calloc(sel->zone, 8, 1, sizeof(qrn_lumo_path_ctx_t)));
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "path_ctx");
    osm_mem_release(cand);
    return nullptr;
  }
  osm_obj_init(&ctx->obj, "path_ctx", _lumo_selector_path_ctx_obj_release, ctx);
  ctx->selector = sel;
  ctx->cand = cand;
  ctx->is_base = is_base;
  ctx->estm_cb = qrn_lumo_estimator_cb_t{ctx, _lumo_selector_path_send_probe, _lumo_selector_behavior_on_finish};
  qrn_lumo_conn_info_init(&ctx->peer_conn_info);
  osm_list_init(&ctx->link, ctx);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector has created a new channel context, desc=%s", _lumo_selector_role_name(sel),
          cand->desc);
  return ctx;
}

void _lumo_selector_insert_cand_list(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx) {
  osm_obj_retain_default(ctx);
  osm_list_insert_before(&sel->cands, &ctx->link);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, added a new candctx : (%s) %s , wg=%f", _lumo_selector_role_name(sel),
          qrn_lumo_path_cand_type_get_name(ctx->cand->cand_type), ctx->cand->desc,
          static_cast<double>(ctx->cand->weight));
}

qrn_lumo_path_ctx_t* _lumo_selector_find_path_ctx(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* channel) {
  for (osm_list_t* n = sel->cands.next; n != &sel->cands; n = n->next) {
    auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(n->owner);
    if (channel != nullptr ? ctx->channel == channel : ctx->is_base != 0) return ctx;
  }
  return nullptr;
}

bool _lumo_selector_path_ctx_make_key(qrn_lumo_path_ctx_t* ctx) {
  osm_crypto_ecc_release(ctx->key_pair);
  ctx->key_pair = osm_crypto_ecc_create(static_cast<int>(ctx->selector->key_curve_type));
  if (ctx->key_pair == nullptr) OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "key_pair");
  return ctx->key_pair != nullptr;
}

bool _lumo_selector_create_new_channel(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx) {
  const bool p2p = ctx->cand->cand_type == QRN_LUMO_PATH_P2P;
  const char* comm_id = osm_ostr_get_str(sel->comm_id);
  qrn_lumo_channel_t* ch =
      qrn_lumo_channel_create(ctx->cand->desc, sel->wq, sel->zone, p2p ? QRN_LUMO_CHANNEL_P2P : QRN_LUMO_CHANNEL_RELAY,
                              &sel->config.channel, comm_id != nullptr ? comm_id : "", nullptr, nullptr);
  if (ch == nullptr) return false;
  ctx->channel = ch;
  const qrn_lumo_channel_key_t key{sel->secure_key, sel->secure_key_len};
  qrn_lumo_channel_set_secure_key(ch, nullptr, sel->secure_key != nullptr ? &key : nullptr, 0);
  if (!qrn_lumo_selector_retain(sel)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "selector");
    ctx->channel = nullptr;
    qrn_lumo_channel_release(ch);
    return false;
  }
  qrn_lumo_channel_add_event_notifier(ch, _lumo_selector_channel_event, sel);
  qrn_lumo_channel_set_finalizer(ch, _lumo_selector_channel_finalizer, sel);

  qrn_user_agent_t* ua = sel->user_agent;
  qrn_lumo_open_req_t open{};
  open.desc = osm_ostr_get_str(sel->user_id);
  open.server = p2p ? sel->stun_addr : ctx->cand->local_addr;
  open.os_name = qrn_user_agent_get_os_name(ua);
  open.os_ver = qrn_user_agent_get_os_ver(ua);
  open.dev_name = qrn_user_agent_get_dev_name(ua);
  open.mcc_mnc = qrn_user_agent_get_mcc_mnc(ua);
  open.app_ver = qrn_user_agent_get_kit_ver(ua);
  open.engine_ver = qrn_user_agent_get_engine_ver(ua);
  open.app_release_info = qrn_user_agent_get_app_ver(ua);
  open.manufacturer = qrn_user_agent_get_manufacturer(ua);
  open.svc_param = sel->svc_param;
  open.crt = sel->config.enable_crt != 0;
  const bool opened = qrn_lumo_channel_open(ch, &open);
  if (!opened)
    OSM_LOG(OSM_LOG_CRIT, kTag, "failed at channel, channel=%p, state=%s", static_cast<void*>(ch),
            qrn_lumo_channel_state_get_name(qrn_lumo_channel_get_state(ch)));
  return opened;
}

void _lumo_selector_path_drop_channel(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx) {
  qrn_lumo_channel_t* ch = ctx->channel;
  if (ch == nullptr) return;
  ctx->channel = nullptr;
  qrn_lumo_channel_remove_event_notifier(ch, sel);
  if (!ctx->is_base) {
    const qrn_lumo_close_rpt_t close{0, 0, nullptr, _lumo_selector_role_name(sel)};
    qrn_lumo_channel_close(ch, &close);
  }
  qrn_lumo_channel_release(ch);
}

void _lumo_selector_set_temp(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx) {
  if (ctx != nullptr) osm_obj_retain_default(ctx);
  qrn_lumo_path_ctx_t* old = sel->temp;
  sel->temp = ctx;
  release_ctx(old);
}

void _lumo_selector_reset_result_text(qrn_lumo_selector_t* sel) {
  osm_ostr_release(sel->result_text);
  sel->result_text = osm_ostr_create(sel->zone);
}

void _lumo_selector_change_current(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx) {
  if (ctx == sel->current) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, ctx (%s) is already current path", _lumo_selector_role_name(sel),
            ctx_desc(ctx));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, the current path changed, %s --> %s", _lumo_selector_role_name(sel),
          ctx_desc(sel->current), ctx_desc(ctx));
  if (ctx != sel->temp) _lumo_selector_stop_estimation(sel);
  osm_obj_retain_default(ctx);
  qrn_lumo_path_ctx_t* former = sel->current;
  sel->current = ctx;
  release_ctx(sel->temp);
  sel->temp = former;  // its reference moves here
  _lumo_selector_create_async_event(sel, QRN_LUMO_SELECTOR_EVT_PATH_CHANGED, ctx->channel);
}

void _lumo_selector_stop_estimation(qrn_lumo_selector_t* sel) {
  for (qrn_lumo_path_ctx_t* ctx : {sel->current, sel->temp}) {
    if (ctx == nullptr || ctx->estimator == nullptr) continue;
    qrn_lumo_estimator_end(ctx->estimator);
    qrn_lumo_estimator_release(ctx->estimator);
    ctx->estimator = nullptr;
  }
  qrn_lumo_path_ctx_t* temp = sel->temp;
  if (temp != nullptr && !temp->is_base) _lumo_selector_path_drop_channel(sel, temp);
  _lumo_selector_set_temp(sel, nullptr);
  osm_ostr_release(sel->result_text);
  sel->result_text = nullptr;
}

void _lumo_selector_release_context(qrn_lumo_selector_t* sel) {
  cancel_round_timer(sel);
  while (!osm_list_is_empty(&sel->cands)) {
    auto* ctx = static_cast<qrn_lumo_path_ctx_t*>(sel->cands.next->owner);
    osm_list_unlink(&ctx->link);
    release_ctx(ctx);
  }
  // The list the cursor pointed into is gone.
  sel->cursor = nullptr;
  qrn_lumo_path_ctx_t* current = sel->current;
  qrn_lumo_path_ctx_t* temp = sel->temp;
  sel->current = nullptr;
  sel->temp = nullptr;
  release_ctx(current);
  release_ctx(temp);
  qrn_lumo_msg_release(sel->pending_join);
  qrn_lumo_msg_release(sel->pending_change);
  sel->pending_join = nullptr;
  sel->pending_change = nullptr;
  if (sel->stat != nullptr) {
    qrn_lumo_selector_stat_end(sel->stat, QRN_LUMO_STAT_CANCELED, QRN_LUMO_ESTIMATOR_UNDEFINED, nullptr);
    OSM_LOG_LINES(OSM_LOG_INFO, kTag, qrn_lumo_selector_stat_get_text(sel->stat),
                  "%s selector, dump stat: ", _lumo_selector_role_name(sel));
    qrn_lumo_selector_stat_release(sel->stat);
    sel->stat = nullptr;
  }
  osm_ostr_release(sel->comm_id);
  osm_ostr_release(sel->user_id);
  osm_ostr_release(sel->result_text);
  osm_ostr_release(sel->rej_phrase);
  sel->comm_id = nullptr;
  sel->user_id = nullptr;
  sel->result_text = nullptr;
  sel->rej_phrase = nullptr;
  // Stop and then destruction both come here: the second finds none.
  if (sel->user_agent != nullptr) qrn_user_agent_release(sel->user_agent);
  sel->user_agent = nullptr;
  drop_secure_key(sel);
  memset(&sel->config, 0, sizeof sel->config);
  sel->state = QRN_LUMO_SELECTOR_IDLE;
}

// ---- public operations -----------------------------------------------------------------------

qrn_lumo_selector_t* qrn_lumo_selector_create(const char* label, osm_workqueue_t* workqueue, osm_zone_t* zone,
                                              uint32_t role) {
  const char* missing = label == nullptr ? "label" : zone == nullptr ? "zone" : workqueue == nullptr ? "workqueue" : nullptr;
  if (missing != nullptr) {
    log_null(missing);
    return nullptr;
  }
  if (role != QRN_LUMO_SELECTOR_ACTIVE && role != QRN_LUMO_SELECTOR_PASSIVE) {
    OSM_LOG_ASSERT("no handler table for the role %u", role);
    return nullptr;
  }
  if (!osm_obj_retain_default(zone)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "zone");
    return nullptr;
  }
  if (!osm_workqueue_retain(workqueue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "workqueue");
    osm_obj_release_default(zone);
    return nullptr;
  }
  auto* sel = static_cast<qrn_lumo_selector_t*>(osm_mem_calloc(zone, 8, 1, sizeof(qrn_lumo_selector_t)));
  if (sel == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "selector");
    osm_workqueue_release(workqueue);
    osm_obj_release_default(zone);
    return nullptr;
  }
  osm_obj_init(&sel->obj, label, _lumo_selector_obj_release, sel);
  sel->wq = workqueue;
  sel->zone = zone;
  sel->role = role;
  sel->state = QRN_LUMO_SELECTOR_IDLE;
  osm_list_init(&sel->cands, nullptr);
  sel->handlers = role == QRN_LUMO_SELECTOR_ACTIVE ? _lumo_selector_active_handlers : _lumo_selector_passive_handlers;
  sel->chevt = _lumo_selector_channel_event_table;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector created completed", _lumo_selector_role_name(sel));
  return sel;
}

bool qrn_lumo_selector_retain(qrn_lumo_selector_t* selector) {
  return selector != nullptr && osm_obj_retain_default(selector);
}

void qrn_lumo_selector_release(qrn_lumo_selector_t* selector) {
  if (selector != nullptr) osm_obj_release_default(selector);
}

void qrn_lumo_selector_set_event_notifier(qrn_lumo_selector_t* selector, qrn_lumo_selector_event_fn fn, void* user) {
  if (selector == nullptr) {
    log_null("selector");
    return;
  }
  selector->notifier = fn;
  selector->notifier_user = user;
}

void qrn_lumo_selector_set_finalizer(qrn_lumo_selector_t* selector, qrn_lumo_selector_finalizer_fn fn, void* user) {
  if (selector == nullptr) {
    log_null("selector");
    return;
  }
  selector->finalizer = fn;
  selector->finalizer_user = user;
}

void qrn_lumo_selector_set_stun_addr(qrn_lumo_selector_t* selector, const qrn_lumo_addr_t* stun_serv_addr) {
  if (selector == nullptr) {
    log_null("selector");
    return;
  }
  if (stun_serv_addr == nullptr) {
    log_null("stun_serv_addr");
    return;
  }
  selector->stun_addr = *stun_serv_addr;
  char text[64] = {};
  osm_sockaddr_to_str(&selector->stun_addr.addr, text, sizeof text);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, stun addr is updated to %s", _lumo_selector_role_name(selector), text);
}

void qrn_lumo_selector_start(qrn_lumo_selector_t* selector, const qrn_lumo_selector_start_args_t* args,
                             const qrn_lumo_selector_config_t* config) {
  const char* missing = selector == nullptr               ? "selector"
                        : args == nullptr                 ? "args"
                        : args->user_id == nullptr        ? "args->user_id"
                        : args->comm_id == nullptr        ? "args->comm_id"
                        : args->user_agent == nullptr     ? "args->user_agent"
                        : args->base_channel == nullptr   ? "args->base_channel"
                                                          : nullptr;
  if (missing != nullptr) {
    log_null(missing);
    return;
  }
  qrn_lumo_selector_t* sel = selector;
  if (sel->state != QRN_LUMO_SELECTOR_IDLE) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "this state isn't on the current selector, state=%s", "IDLE");
    return;
  }
  // A started ACTIVE selector waits in IDLE too; starting it twice would
  // lose what the first start set up.
  if (sel->current != nullptr) {
    OSM_LOG_ASSERT("the selector is already started");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s selector, start path selection", _lumo_selector_role_name(sel));
  if (!qrn_lumo_channel_retain(args->base_channel)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "args->base_channel");
    return;
  }
  if (!qrn_user_agent_retain(args->user_agent)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "args->user_agent");
    qrn_lumo_channel_release(args->base_channel);
    return;
  }
  auto fail = [&] {
    qrn_lumo_channel_release(args->base_channel);
    qrn_user_agent_release(args->user_agent);
  };

  qrn_lumo_selector_config_init(&sel->config);
  if (config != nullptr) sel->config = *config;
  log_config(&sel->config, sel->zone);

  sel->key_curve_type = args->key_curve_type;
  drop_secure_key(sel);
  decode_secure_key(sel, args->secure_key, args->secure_key_len);

  osm_ostr_release(sel->comm_id);
  osm_ostr_release(sel->user_id);
  sel->comm_id = osm_ostr_create_with_str(sel->zone, args->comm_id);
  sel->user_id = osm_ostr_create_with_str(sel->zone, args->user_id);
  sel->stat = qrn_lumo_selector_stat_create("sel_stat", sel->zone);
  if (sel->stat == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "selector->stat");
    fail();
    return;
  }

  auto* base = static_cast<qrn_lumo_path_cand_t*>(osm_mem_calloc(sel->zone, 8, 1, sizeof(qrn_lumo_path_cand_t)));
  if (base == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "base_path_cand");
    fail();
    return;
  }
  base->cand_type = QRN_LUMO_PATH_RELAY;
  base->weight = 1.0f;
  set_desc(base, qrn_lumo_channel_get_desc(args->base_channel));
  osm_list_init(&base->link, base);
  qrn_lumo_path_ctx_t* base_ctx = _lumo_selector_create_candctx(sel, base, 1);
  if (base_ctx == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "base_path_ctx");
    fail();
    return;
  }
  base_ctx->channel = args->base_channel;  // takes over the reference taken above
  qrn_lumo_channel_add_event_notifier(args->base_channel, _lumo_selector_channel_event, sel);
  sel->svc_param = args->svc_param;
  sel->estimator_pref[0] = args->estimator_pref[0];
  sel->estimator_pref[1] = args->estimator_pref[1];
  sel->rej_nok = args->join_rejection.nok;
  sel->rej_code = args->join_rejection.rel_code;
  osm_ostr_release(sel->rej_phrase);
  sel->rej_phrase = args->join_rejection.rel_phrase != nullptr
                        ? osm_ostr_create_with_str(sel->zone, args->join_rejection.rel_phrase)
                        : nullptr;
  sel->user_agent = args->user_agent;
  _lumo_selector_insert_cand_list(sel, base_ctx);
  sel->current = base_ctx;  // the creation reference moves here

  if (sel->role == QRN_LUMO_SELECTOR_ACTIVE && args->cands != nullptr) {
    for (osm_list_t* n = args->cands->next; n != nullptr && n != args->cands; n = n->next) {
      const auto* src = reinterpret_cast<const qrn_lumo_path_cand_t*>(reinterpret_cast<const char*>(n) -
                                                                      offsetof(qrn_lumo_path_cand_t, link));
      auto* copy = static_cast<qrn_lumo_path_cand_t*>(osm_mem_calloc(sel->zone, 8, 1, sizeof(qrn_lumo_path_cand_t)));
      if (copy == nullptr) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "path_cand");
        continue;
      }
      *copy = *src;
      copy->desc[sizeof copy->desc - 1] = '\0';
      osm_list_init(&copy->link, copy);
      qrn_lumo_path_ctx_t* ctx = _lumo_selector_create_candctx(sel, copy, 0);
      if (ctx == nullptr) continue;
      _lumo_selector_insert_cand_list(sel, ctx);
      release_ctx(ctx);  // the list holds it
    }
    sel->cursor = nullptr;
  }
  _lumo_selector_enter(sel, QRN_LUMO_SELECTOR_IDLE, nullptr);
}

void qrn_lumo_selector_stop(qrn_lumo_selector_t* selector) {
  if (selector == nullptr) {
    log_null("selector");
    return;
  }
  _lumo_selector_release_context(selector);
}

uint32_t qrn_lumo_selector_get_role(qrn_lumo_selector_t* selector) {
  return selector != nullptr ? selector->role : QRN_LUMO_SELECTOR_PASSIVE;
}

uint32_t qrn_lumo_selector_get_state(qrn_lumo_selector_t* selector) {
  return selector != nullptr ? selector->state : QRN_LUMO_SELECTOR_IDLE;
}

const qrn_lumo_selector_stat_round_t* qrn_lumo_selector_get_desc(qrn_lumo_selector_t* selector) {
  return selector != nullptr ? qrn_lumo_selector_stat_get_open(selector->stat) : nullptr;
}

const char* qrn_lumo_selector_get_stat_text(qrn_lumo_selector_t* selector) {
  return selector != nullptr ? qrn_lumo_selector_stat_get_text(selector->stat) : "";
}

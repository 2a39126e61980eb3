// Data sessions. The make entries post a task to the engine callback queue,
// which creates and opens the engine session and registers the SDK session
// at the open's completion; the engine's data-session events arrive there
// too. The maps change only on that queue and only under the record's
// lock; sending (caller's thread) and receiving (engine threads) look their
// session up with a reference under the lock and call out without it.
#include "sdk/core/sonavi_data_sess.h"

#include <vector>

#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mutex.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "data-sess";

// What sending and receiving sessions share: the head, then the
// application's exception pair.
struct ds_base {
  sonavi_data_sess_head_t head;
  void* exception_ctx;
  sonavi_data_sess_exception_cb exception_cb;
};

}  // namespace

struct sonavi_data_sess_tx {
  ds_base b;
  sonavi_result_cb result_cb;  // until the result is reported
  void* result_ctx;
};

struct sonavi_data_sess_rx {
  ds_base b;
  void* recv_ctx;
  sonavi_data_sess_recv_cb recv_cb;
};

namespace {

bool stream_id_ok(uint32_t id) { return id >= MRL_DATA_SESS_STREAM_ID_MIN && id <= MRL_DATA_SESS_STREAM_ID_MAX; }

void report(sonavi_result_cb cb, void* ctx, bool success) {
  if (cb) cb(ctx, success ? 1 : 0);
}

// Hands a context the core took back to the application.
void finalize_ctx(sonavi_comm_t* owner, void* ctx) {
  sonavi_data_sess_ctx_finalizer_cb fin = owner->ds_ctx_finalizer.load();
  if (fin && ctx) fin(ctx);
}

void _sonavi_data_sess_tx_destroy(void* arg) {
  auto* s = static_cast<sonavi_data_sess_tx_t*>(arg);
  sonavi_comm_t* owner = s->b.head.owner;
  finalize_ctx(owner, s->b.exception_ctx);
  osm_obj_release(owner, kOwner, __FILE__, __LINE__);
  osm_mem_release(s);
}

void _sonavi_data_sess_rx_destroy(void* arg) {
  auto* s = static_cast<sonavi_data_sess_rx_t*>(arg);
  sonavi_comm_t* owner = s->b.head.owner;
  finalize_ctx(owner, s->b.exception_ctx);
  finalize_ctx(owner, s->recv_ctx);
  osm_obj_release(owner, kOwner, __FILE__, __LINE__);
  osm_mem_release(s);
}

// The engine session's finaliser drops the reference it held.
void _sonavi_data_sess_tx_finalize(void* sess) { osm_obj_release(sess, kOwner, __FILE__, __LINE__); }
void _sonavi_data_sess_rx_finalize(void* sess) { osm_obj_release(sess, kOwner, __FILE__, __LINE__); }

template <typename T>
T* create(bool tx, mrl_data_sess_t* sess, void* exception_ctx, sonavi_data_sess_exception_cb exception_cb,
          sonavi_comm_t* owner) {
  if (!osm_obj_retain(owner, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain owner, %s sonavi data sess create failed", tx ? "tx" : "rx");
    return nullptr;
  }
  if (!mrl_data_sess_retain(sess)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain %s marlo data sess", tx ? "tx" : "rx");
    osm_obj_release(owner, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  auto* s = static_cast<T*>(osm_mem_calloc(nullptr, 8, 1, sizeof(T)));
  if (!s) {
    mrl_data_sess_release(sess);
    osm_obj_release(owner, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  osm_obj_init(s, mrl_data_sess_get_desc(sess), tx ? _sonavi_data_sess_tx_destroy : _sonavi_data_sess_rx_destroy, s);
  s->b.head.sess = sess;
  s->b.head.owner = owner;
  s->b.head.stream_id = mrl_data_sess_get_stream_id(sess);
  s->b.exception_ctx = exception_ctx;
  s->b.exception_cb = exception_cb;
  osm_obj_retain(s, kOwner, __FILE__, __LINE__);  // the finaliser's
  mrl_data_sess_set_finalizer(sess, tx ? _sonavi_data_sess_tx_finalize : _sonavi_data_sess_rx_finalize, s);
  return s;
}

// Drops the session's engine session (and with it, at the engine session's
// end, the finaliser's reference); with a map, also its entry there. The
// map's reference and the engine's go after the lock is dropped.
void drop(sonavi_data_sess_head_t* head, osm_hashmap_t* map) {
  sonavi_comm_t* owner = head->owner;
  osm_obj_retain(head, kOwner, __FILE__, __LINE__);
  osm_mutex_lock(owner->lock);
  void* found = nullptr;
  if (map && osm_hashmap_get_objpt(map, &head->stream_id, sizeof(head->stream_id), &found) && found == head) {
    osm_hashmap_remove(map, &head->stream_id, sizeof(head->stream_id));
  }
  mrl_data_sess_t* engine = head->sess;
  head->sess = nullptr;
  osm_mutex_unlock(owner->lock);
  if (engine) mrl_data_sess_release(engine);
  osm_obj_release(head, kOwner, __FILE__, __LINE__);
}

void release_head(sonavi_data_sess_head_t* head) { osm_obj_release(head, kOwner, __FILE__, __LINE__); }

template <typename T>
sonavi_data_sess_head_t* head_of(T* sess) {
  return sess ? &sess->b.head : nullptr;
}

// The registered SDK session of this engine session (borrowed), or none.
sonavi_data_sess_head_t* find_own(osm_hashmap_t* map, mrl_data_sess_t* sess) {
  sonavi_data_sess_head_t* head = sonavi_data_sess_find(map, mrl_data_sess_get_stream_id(sess));
  return head && head->sess == sess ? head : nullptr;
}

const char* desc_of(mrl_data_sess_t* sess) {
  const char* d = mrl_data_sess_get_desc(sess);
  return d ? d : "";
}

void put_obj_or_null(osm_ova_t* pack, void* obj) {
  if (obj) {
    osm_ova_put_obj(pack, obj);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
}

// ---- making sessions -------------------------------------------------------------

// A session that did not start: its result is false, its engine session
// goes (so that the two do not keep each other) and so does its creation
// reference; its contexts come back once the engine session is gone.
void fail_start(sonavi_data_sess_head_t* head, bool tx, void* result_ctx, sonavi_result_cb result_cb) {
  if (tx) {
    sonavi_data_sess_tx_notify_result(reinterpret_cast<sonavi_data_sess_tx_t*>(head), false);
  } else {
    report(result_cb, result_ctx, false);
  }
  drop(head, nullptr);
  release_head(head);
}

// The open's pack: the comm and the session (both retained), and for a
// receiving session the result pair (a sending one keeps its own).
void open_complete(int32_t failed, osm_ova_t* pack, bool tx) {
  auto* comm = osm_ova_next_as<sonavi_comm_t*>(pack);
  auto* head = osm_ova_next_as<sonavi_data_sess_head_t*>(pack);
  void* result_ctx = osm_ova_next_as<void*>(pack);
  auto result_cb = osm_ova_next_as<sonavi_result_cb>(pack);
  osm_hashmap_t* map = tx ? comm->ds_tx_map : comm->ds_rx_map;
  const char* d = tx ? "tx" : "rx";
  const uint32_t id = head->stream_id;
  if (failed) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s data sess open failed (%u)", d, id);
  } else if (comm->disconnected) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s data sess open failed (%u), comm is disconnected", d, id);
  } else if (sonavi_data_sess_find(map, id)) {
    if (tx) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot make tx data sess (%u) already exists", id);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot make rx data sess (%u), already exists", id);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s data sess is registered (%u)", d, id);
    sonavi_data_sess_register(head, map);
    // A sending session's result waits for the engine session's OPENED.
    if (!tx) report(result_cb, result_ctx, true);
    osm_ova_release(pack);
    return;
  }
  fail_start(head, tx, result_ctx, result_cb);
  osm_ova_release(pack);
}

void _on_mds_tx_open_complete(int32_t failed, void* pack) { open_complete(failed, static_cast<osm_ova_t*>(pack), true); }
void _on_mds_rx_open_complete(int32_t failed, void* pack) { open_complete(failed, static_cast<osm_ova_t*>(pack), false); }

// What the make tasks read from their packs.
struct make_req {
  sonavi_comm_t* comm;
  mrl_call_t* call;
  uint32_t stream_id;
  int32_t type;
  void* exception_ctx;
  sonavi_data_sess_exception_cb exception_cb;
  void* recv_ctx;
  sonavi_data_sess_recv_cb recv_cb;
  void* result_ctx;
  sonavi_result_cb result_cb;
};

osm_ova_t* pack_make(const char* label, const make_req& r) {
  osm_ova_t* pack = sonavi_env_new_pack(label);
  if (!pack) return nullptr;
  osm_ova_put_obj(pack, r.comm);
  put_obj_or_null(pack, r.call);
  osm_ova_put(pack, r.stream_id);
  osm_ova_put(pack, r.type);
  osm_ova_put(pack, r.exception_ctx);
  osm_ova_put(pack, r.exception_cb);
  osm_ova_put(pack, r.recv_ctx);
  osm_ova_put(pack, r.recv_cb);
  osm_ova_put(pack, r.result_ctx);
  osm_ova_put(pack, r.result_cb);
  return pack;
}

make_req read_make(osm_ova_t* pack) {
  make_req r{};
  r.comm = osm_ova_next_as<sonavi_comm_t*>(pack);
  r.call = osm_ova_next_as<mrl_call_t*>(pack);
  r.stream_id = osm_ova_next_as<uint32_t>(pack);
  r.type = osm_ova_next_as<int32_t>(pack);
  r.exception_ctx = osm_ova_next_as<void*>(pack);
  r.exception_cb = osm_ova_next_as<sonavi_data_sess_exception_cb>(pack);
  r.recv_ctx = osm_ova_next_as<void*>(pack);
  r.recv_cb = osm_ova_next_as<sonavi_data_sess_recv_cb>(pack);
  r.result_ctx = osm_ova_next_as<void*>(pack);
  r.result_cb = osm_ova_next_as<sonavi_result_cb>(pack);
  return r;
}

// A request that ends before its SDK session exists: the result, and the
// contexts go back to the application.
void refuse_made(const make_req& r) {
  report(r.result_cb, r.result_ctx, false);
  finalize_ctx(r.comm, r.exception_ctx);
  finalize_ctx(r.comm, r.recv_ctx);
}

void make_task(osm_ova_t* pack, bool tx) {
  const make_req r = read_make(pack);
  sonavi_comm_t* comm = r.comm;
  osm_hashmap_t* map = tx ? comm->ds_tx_map : comm->ds_rx_map;
  const char* d = tx ? "tx" : "rx";
  OSM_TRACF_BEGIN_FMT("(stream_id=%u)", r.stream_id);
  mrl_data_sess_t* sess = nullptr;
  sonavi_data_sess_head_t* head = nullptr;
  if (comm->disconnected) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot make %s data sess (%u), comm is disconnected", d, r.stream_id);
    refuse_made(r);
  } else if (sonavi_data_sess_find(map, r.stream_id)) {
    if (tx) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot make tx data sess (%u) already exists", r.stream_id);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot make rx data sess (%u), already exists", r.stream_id);
    }
    refuse_made(r);
  } else if (!(sess = tx ? mrl_call_data_sess_tx_create(r.call, comm->my_svc_id, r.stream_id, r.type)
                         : mrl_call_data_sess_rx_create(r.call, comm->my_svc_id, r.stream_id, comm->ds_rx_handler,
                                                        comm->ds_rx_user))) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot make %s data sess (%u)", d, r.stream_id);
    refuse_made(r);
  } else if (!(head = tx ? head_of(sonavi_data_sess_tx_create(sess, r.exception_ctx, r.exception_cb, r.result_ctx,
                                                              r.result_cb, comm))
                         : head_of(sonavi_data_sess_rx_create(sess, r.exception_ctx, r.exception_cb, r.recv_ctx,
                                                              r.recv_cb, comm)))) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot make sonavi %s data sess obj (%u)", d, r.stream_id);
    refuse_made(r);
  } else {
    osm_ova_t* open = sonavi_env_new_pack(tx ? "mds-tx-open" : "mds-rx-open");
    if (open) {
      osm_ova_put_obj(open, comm);
      osm_ova_put_obj(open, head);
      osm_ova_put(open, tx ? nullptr : r.result_ctx);
      osm_ova_put(open, tx ? nullptr : r.result_cb);
    }
    if (!open || !mrl_data_sess_open(sess, tx ? _on_mds_tx_open_complete : _on_mds_rx_open_complete, open)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot open %s data sess (%u)", d, r.stream_id);
      osm_ova_release(open);
      fail_start(head, tx, r.result_ctx, r.result_cb);
    }
  }
  if (sess) mrl_data_sess_release(sess);
  OSM_TRACF_END();
  osm_ova_release(pack);
}

void _task_make_tx_data_sess(void* pack) { make_task(static_cast<osm_ova_t*>(pack), true); }
void _task_make_rx_data_sess(void* pack) { make_task(static_cast<osm_ova_t*>(pack), false); }

bool post_make(const char* label, const char* what, osm_workqueue_fn task, const make_req& r) {
  if (!sonavi_comm_check_in_use(r.comm)) return false;
  if (!stream_id_ok(r.stream_id)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "invalid stream id (%u) cannot make %s data sess", r.stream_id, what);
    return false;
  }
  osm_ova_t* pack = pack_make(label, r);
  if (!pack) return false;
  osm_workqueue_async(mrl_man_get_cbq(), task, pack);
  return true;
}

// ---- engine events -----------------------------------------------------------------

// The application's exception for an engine exception, or -1 (logged) for
// one it is not told of.
int32_t _get_sonavi_data_sess_exception(int32_t exception) {
  if (exception == MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA) return SONAVI_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA;
  OSM_LOG(OSM_LOG_MAJ, kTag, "unsupported marlo data sess exception type : %d / %s", exception,
          mrl_data_sess_exception_str(exception));
  return -1;
}

void on_tx_status(sonavi_comm_t* comm, mrl_data_sess_t* sess, int32_t status, int32_t reason) {
  sonavi_data_sess_head_t* head = find_own(comm->ds_tx_map, sess);
  const uint32_t id = mrl_data_sess_get_stream_id(sess);
  if (!head) {
    OSM_LOG(OSM_LOG_INFO, kTag, "cannot process tx data sess, quarn context not found (%u/%s)", id, desc_of(sess));
    return;
  }
  auto* tx = reinterpret_cast<sonavi_data_sess_tx_t*>(head);
  if (status == MRL_DATA_SESS_STATUS_OPENED) {
    sonavi_data_sess_tx_notify_result(tx, true);
  } else if (status == MRL_DATA_SESS_STATUS_CLOSING) {
    osm_obj_retain(head, kOwner, __FILE__, __LINE__);
    if (tx->result_cb) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot open tx data sess (%u/%s)", id, desc_of(sess));
      sonavi_data_sess_tx_notify_result(tx, false);
    }
    if (reason == MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "tx data session is rejected by remote (%u/%s)", id, desc_of(sess));
      if (tx->b.exception_cb)
        tx->b.exception_cb(tx->b.exception_ctx, SONAVI_DATA_SESS_EXCEPTION_REJECTED_BY_REMOTE, true);
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "unregister tx data sess (%u/%s)", id, desc_of(sess));
    sonavi_data_sess_unregister(head, comm->ds_tx_map);
    sonavi_data_sess_tx_release(tx);
    release_head(head);
  }
}

void on_rx_status(sonavi_comm_t* comm, mrl_data_sess_t* sess, int32_t status) {
  sonavi_data_sess_head_t* head = find_own(comm->ds_rx_map, sess);
  if (!head || status != MRL_DATA_SESS_STATUS_CLOSING) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "unregister rx data sess (%u/%s)", head->stream_id, desc_of(sess));
  sonavi_data_sess_unregister(head, comm->ds_rx_map);
  sonavi_data_sess_rx_release(reinterpret_cast<sonavi_data_sess_rx_t*>(head));
}

void on_exception(sonavi_comm_t* comm, mrl_data_sess_t* sess, int32_t exception, bool on) {
  OSM_LOG(OSM_LOG_INFO, kTag, "marlo data session exception : %s / triggered : %s",
          mrl_data_sess_exception_str(exception), on ? "true" : "false");
  const bool tx = mrl_data_sess_get_direction(sess) == MRL_DATA_SESS_DIR_TX;
  sonavi_data_sess_head_t* head = find_own(tx ? comm->ds_tx_map : comm->ds_rx_map, sess);
  if (!head) return;
  auto* b = reinterpret_cast<ds_base*>(head);
  if (!b->exception_cb) return;
  const int32_t e = _get_sonavi_data_sess_exception(exception);
  if (e < 0) return;
  b->exception_cb(b->exception_ctx, e, on);
}

// ---- the destination of a conference's sending session ----------------------------------

void _on_data_sess_change_dest_result(int32_t result, void* ctx) {
  OSM_TRACF_BEGIN_FMT("(result=%s)", mrl_result_str(result));
  sonavi_result_ctx_complete(static_cast<sonavi_result_ctx_t*>(ctx), result);
  OSM_TRACF_END();
}

void _task_change_data_sess_dst(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* comm = osm_ova_next_as<sonavi_comm_t*>(pack);
  const auto id = osm_ova_next_as<uint32_t>(pack);
  auto* user = osm_ova_next_as<osm_ostr_t*>(pack);
  auto* svc = osm_ova_next_as<osm_ostr_t*>(pack);
  void* ctx = osm_ova_next_as<void*>(pack);
  auto cb = osm_ova_next_as<sonavi_result_cb>(pack);
  const char* uid = user ? osm_ostr_get_str(user) : nullptr;
  const char* sid = svc ? osm_ostr_get_str(svc) : nullptr;
  sonavi_data_sess_head_t* head = sonavi_data_sess_find(comm->ds_tx_map, id);
  if (!head || !head->sess) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot change destination of data stream(%u) to %s@%s, tx data session not found", id,
            uid ? uid : "(null)", sid ? sid : "(null)");
    report(cb, ctx, false);
  } else {
    sonavi_result_ctx_t* rctx = cb ? sonavi_result_ctx_create(comm, cb, ctx) : nullptr;
    if (!mrl_data_sess_set_dest_user(head->sess, uid, sid, rctx ? _on_data_sess_change_dest_result : nullptr, rctx)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot change destination of data stream(%u) to %s@%s, operation failed", id,
              uid ? uid : "(null)", sid ? sid : "(null)");
      if (rctx) sonavi_result_ctx_release(rctx);
      report(cb, ctx, false);
    }
  }
  osm_ova_release(pack);
}

}  // namespace

// ---- core operations -----------------------------------------------------------------------

bool sonavi_comm_make_send_data_sess(sonavi_comm_t* comm, mrl_call_t* call, uint32_t stream_id, int32_t type,
                                     void* exception_ctx, sonavi_data_sess_exception_cb exception_cb, void* result_ctx,
                                     sonavi_result_cb result_cb) {
  OSM_TRACF_BEGIN_FMT("(stream_id=%u)", stream_id);
  bool ok = false;
  if (type < MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE || type > MRL_DATA_SESS_TYPE_UNRELIABLE_MESSAGE) {
    // The engine knows only these four types.
    OSM_LOG(OSM_LOG_MAJ, kTag, "invalid data sess type (%d) cannot make send data sess", type);
  } else {
    ok = post_make("make-tx-ds", "send", _task_make_tx_data_sess,
                   make_req{comm, call, stream_id, type, exception_ctx, exception_cb, nullptr, nullptr, result_ctx,
                            result_cb});
  }
  OSM_TRACF_END();
  return ok;
}

bool sonavi_comm_make_recv_data_sess(sonavi_comm_t* comm, mrl_call_t* call, uint32_t stream_id, void* exception_ctx,
                                     sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                                     sonavi_data_sess_recv_cb recv_cb, void* result_ctx, sonavi_result_cb result_cb) {
  OSM_TRACF_BEGIN_FMT("(stream_id=%u)", stream_id);
  const bool ok = post_make(
      "make-rx-ds", "recv", _task_make_rx_data_sess,
      make_req{comm, call, stream_id, 0, exception_ctx, exception_cb, recv_ctx, recv_cb, result_ctx, result_cb});
  OSM_TRACF_END();
  return ok;
}

bool sonavi_comm_data_sess_send(sonavi_comm_t* comm, uint32_t stream_id, const void* data, uint32_t size,
                                uint64_t timestamp) {
  if (!sonavi_comm_check_in_use(comm)) return false;
  if (!osm_obj_retain(comm, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot send through data sess, comm retain failed");
    return false;
  }
  mrl_data_sess_t* engine = nullptr;
  sonavi_data_sess_head_t* head = sonavi_comm_retain_data_sess(comm, true, stream_id, &engine);
  bool ok = false;
  if (head && engine) {
    OSM_LOG(OSM_LOG_INFO, kTag, "sending data frame through stream-id:%u  (%u bytes, ts:%llu)", stream_id, size,
            static_cast<unsigned long long>(timestamp));
    const mrl_data_sess_send_frm_t frame{data, size, timestamp, 0};
    ok = mrl_data_sess_send_frame(engine, &frame);
  }
  sonavi_comm_release_data_sess(head, engine);
  osm_obj_release(comm, kOwner, __FILE__, __LINE__);
  return ok;
}

bool sonavi_comm_unsupport_recv_data_sess(sonavi_comm_t* comm, mrl_call_t* call, uint32_t stream_id) {
  if (!sonavi_comm_check_in_use(comm)) return false;
  OSM_TRACF_BEGIN_FMT("(stream_id=%u)", stream_id);
  const bool ok =
      mrl_call_data_sess_rx_reject(call, comm->my_svc_id, stream_id, MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID);
  if (!ok) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot send reject for incoming rx data sess");
  OSM_TRACF_END();
  return ok;
}

sonavi_data_sess_tx_t* sonavi_data_sess_tx_create(mrl_data_sess_t* sess, void* exception_ctx,
                                                  sonavi_data_sess_exception_cb exception_cb, void* result_ctx,
                                                  sonavi_result_cb result_cb, sonavi_comm_t* owner) {
  auto* tx = create<sonavi_data_sess_tx_t>(true, sess, exception_ctx, exception_cb, owner);
  if (tx) {
    tx->result_cb = result_cb;
    tx->result_ctx = result_ctx;
  }
  return tx;
}

sonavi_data_sess_rx_t* sonavi_data_sess_rx_create(mrl_data_sess_t* sess, void* exception_ctx,
                                                  sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                                                  sonavi_data_sess_recv_cb recv_cb, sonavi_comm_t* owner) {
  auto* rx = create<sonavi_data_sess_rx_t>(false, sess, exception_ctx, exception_cb, owner);
  if (rx) {
    rx->recv_ctx = recv_ctx;
    rx->recv_cb = recv_cb;
  }
  return rx;
}

sonavi_data_sess_head_t* sonavi_data_sess_find(osm_hashmap_t* map, uint32_t stream_id) {
  void* found = nullptr;
  if (!map || !osm_hashmap_get_objpt(map, &stream_id, sizeof(stream_id), &found)) return nullptr;
  return static_cast<sonavi_data_sess_head_t*>(found);
}

void sonavi_data_sess_register(sonavi_data_sess_head_t* sess, osm_hashmap_t* map) {
  if (!sess || !map) return;
  osm_mutex_lock(sess->owner->lock);
  osm_hashmap_set_objpt(map, &sess->stream_id, sizeof(sess->stream_id), sess);
  osm_mutex_unlock(sess->owner->lock);
}

void sonavi_data_sess_unregister(sonavi_data_sess_head_t* sess, osm_hashmap_t* map) {
  if (sess) drop(sess, map);
}

void sonavi_data_sess_tx_notify_result(sonavi_data_sess_tx_t* sess, bool success) {
  if (!sess || !sess->result_cb) return;
  sonavi_result_cb cb = sess->result_cb;
  sess->result_cb = nullptr;
  cb(sess->result_ctx, success ? 1 : 0);
}

void sonavi_data_sess_tx_release(sonavi_data_sess_tx_t* sess) {
  if (sess) osm_obj_release(sess, kOwner, __FILE__, __LINE__);
}

void sonavi_data_sess_rx_release(sonavi_data_sess_rx_t* sess) {
  if (sess) osm_obj_release(sess, kOwner, __FILE__, __LINE__);
}

void sonavi_comm_release_data_sesses(sonavi_comm_t* comm) {
  if (!comm || !comm->lock) return;
  struct walk {
    std::vector<sonavi_data_sess_head_t*> found;
    static void add(void* w, const void*, size_t, void* obj) {
      if (osm_obj_retain(obj, kOwner, __FILE__, __LINE__))
        static_cast<walk*>(w)->found.push_back(static_cast<sonavi_data_sess_head_t*>(obj));
    }
  } tx, rx;
  osm_mutex_lock(comm->lock);
  if (comm->ds_tx_map) osm_hashmap_foreach_obj(comm->ds_tx_map, walk::add, &tx);
  if (comm->ds_rx_map) osm_hashmap_foreach_obj(comm->ds_rx_map, walk::add, &rx);
  osm_mutex_unlock(comm->lock);
  for (sonavi_data_sess_head_t* head : tx.found) {
    sonavi_data_sess_tx_notify_result(reinterpret_cast<sonavi_data_sess_tx_t*>(head), false);
    sonavi_data_sess_unregister(head, comm->ds_tx_map);
    sonavi_data_sess_tx_release(reinterpret_cast<sonavi_data_sess_tx_t*>(head));
    release_head(head);
  }
  for (sonavi_data_sess_head_t* head : rx.found) {
    sonavi_data_sess_unregister(head, comm->ds_rx_map);
    sonavi_data_sess_rx_release(reinterpret_cast<sonavi_data_sess_rx_t*>(head));
    release_head(head);
  }
}

sonavi_data_sess_recv_cb sonavi_data_sess_rx_get_handler(sonavi_data_sess_head_t* head, void** user) {
  auto* rx = reinterpret_cast<sonavi_data_sess_rx_t*>(head);
  if (user) *user = rx ? rx->recv_ctx : nullptr;
  return rx ? rx->recv_cb : nullptr;
}

void _cb_data_sess_evt(void* user, void* arg) {
  OSM_ASSERT_ON_QUEUE(mrl_man_get_cbq());
  auto* comm = static_cast<sonavi_comm_t*>(user);
  auto* evt = static_cast<mrl_call_data_evt_t*>(arg);
  if (!comm || !evt) return;
  OSM_TRACF_BEGIN_FMT("(evt=%s)", mrl_data_sess_evt_str(evt->evt));
  switch (evt->evt) {
    case MRL_DATA_SESS_EVT_INCOMING: {
      sonavi_event_t out{};
      out.type = SONAVI_EVENT_TYPE_DATA_SESS_INCOMING;
      out.data_sess_incoming.stream_id = evt->u.incoming.stream_id;
      out.data_sess_incoming.type = evt->u.incoming.type;
      sonavi_comm_dispatch_evt(comm, &out);
      break;
    }
    case MRL_DATA_SESS_EVT_STATUS_CHANGED: {
      mrl_data_sess_t* sess = evt->u.status_changed.sess;
      if (mrl_data_sess_get_direction(sess) == MRL_DATA_SESS_DIR_TX) {
        on_tx_status(comm, sess, evt->u.status_changed.status, evt->u.status_changed.reason);
      } else {
        on_rx_status(comm, sess, evt->u.status_changed.status);
      }
      break;
    }
    case MRL_DATA_SESS_EVT_EXCEPTION:
      on_exception(comm, evt->u.exception.sess, evt->u.exception.exception, evt->u.exception.on);
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "not supported data session event type");
      break;
  }
  OSM_TRACF_END();
}

void _cb_data_sess_recv(mrl_data_sess_t* sess, struct mrl_data_sess_rcvd_data* data, void* user) {
  auto* comm = static_cast<sonavi_comm_t*>(user);
  if (!comm || !sess || !data) return;
  const uint32_t id = mrl_data_sess_get_stream_id(sess);
  sonavi_data_sess_head_t* head = sonavi_comm_retain_data_sess(comm, false, id, nullptr);
  if (!head) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process data sess recv in call, stream-id(%u) not found from %s", id,
            desc_of(sess));
    return;
  }
  auto* rx = reinterpret_cast<sonavi_data_sess_rx_t*>(head);
  if (rx->recv_cb) {
    rx->recv_cb(rx->recv_ctx, data->data, static_cast<uint32_t>(data->len), data->timestamp, data->offset,
                comm->peer_userid, comm->peer_svc_id);
  }
  sonavi_comm_release_data_sess(head, nullptr);
}

// ---- the application's entries ------------------------------------------------------------

bool sonavi_data_sess_set_ctx_finalizer(void* obj, sonavi_data_sess_ctx_finalizer_cb finalizer) {
  auto* comm = static_cast<sonavi_comm_t*>(obj);
  if (!sonavi_comm_check_in_use(comm)) return false;
  comm->ds_ctx_finalizer.store(finalizer);
  return true;
}

bool sonavi_make_send_data_sess(void* obj, uint32_t stream_id, int32_t type, void* exception_ctx,
                                sonavi_data_sess_exception_cb exception_cb, void* ctx, sonavi_result_cb cb) {
  auto* comm = static_cast<sonavi_comm_t*>(obj);
  mrl_call_t* call = sonavi_comm_retain_call(comm);
  const bool ok = sonavi_comm_make_send_data_sess(comm, call, stream_id, type, exception_ctx, exception_cb, ctx, cb);
  sonavi_comm_release_call(call);
  return ok;
}

bool sonavi_make_recv_data_sess(void* obj, uint32_t stream_id, void* exception_ctx,
                                sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                                sonavi_data_sess_recv_cb recv_cb, void* ctx, sonavi_result_cb cb) {
  auto* comm = static_cast<sonavi_comm_t*>(obj);
  mrl_call_t* call = sonavi_comm_retain_call(comm);
  const bool ok = sonavi_comm_make_recv_data_sess(comm, call, stream_id, exception_ctx, exception_cb, recv_ctx,
                                                  recv_cb, ctx, cb);
  sonavi_comm_release_call(call);
  return ok;
}

bool sonavi_data_sess_send(void* obj, int32_t stream_id, const void* data, uint32_t size, uint64_t timestamp) {
  return sonavi_comm_data_sess_send(static_cast<sonavi_comm_t*>(obj), static_cast<uint32_t>(stream_id), data, size,
                                    timestamp);
}

bool sonavi_unsupport_recv_data_sess(void* obj, uint32_t stream_id) {
  auto* comm = static_cast<sonavi_comm_t*>(obj);
  mrl_call_t* call = sonavi_comm_retain_call(comm);
  const bool ok = sonavi_comm_unsupport_recv_data_sess(comm, call, stream_id);
  sonavi_comm_release_call(call);
  return ok;
}

bool sonavi_call_get_data_sess_capability(sonavi_call_t* call) {
  auto* comm = reinterpret_cast<sonavi_comm_t*>(call);
  if (!comm || !comm->in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call instance is empty");
    return false;
  }
  mrl_call_t* ec = sonavi_comm_retain_call(comm);
  if (!ec) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot get negotiated media type, mrl_call does not exist");
    return false;
  }
  osm_error_t err{};
  const uint32_t media = mrl_call_get_negoed_media(ec, &err);
  sonavi_comm_release_call(ec);
  if (err.code != 0 || err.subcode != 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot get negotiated media type. err=%s", err.text);
    return false;
  }
  return (media & MRL_MEDIA_DATA) != 0;
}

bool sonavi_conference_data_sess_change_dest(sonavi_conference_t* conference, uint32_t stream_id, const char* user_id,
                                             const char* service_id, void* ctx, sonavi_result_cb cb) {
  auto* comm = reinterpret_cast<sonavi_comm_t*>(conference);
  if (!comm || !comm->in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "conf instance is empty");
    return false;
  }
  OSM_TRACF_BEGIN_FMT("(stream-id:%u  to:%s@%s)", stream_id, user_id ? user_id : "(null)",
                      service_id ? service_id : "(null)");
  osm_ova_t* pack = sonavi_env_new_pack("ds-change-dst");
  if (pack) {
    osm_ova_put_obj(pack, comm);
    osm_ova_put(pack, stream_id);
    osm_ostr_t* uid = user_id ? osm_ostr_create_with_str(nullptr, user_id) : nullptr;
    osm_ostr_t* sid = user_id && service_id ? osm_ostr_create_with_str(nullptr, service_id) : nullptr;
    put_obj_or_null(pack, uid);
    put_obj_or_null(pack, sid);
    osm_ostr_release(uid);
    osm_ostr_release(sid);
    osm_ova_put(pack, ctx);
    osm_ova_put(pack, cb);
    osm_workqueue_async(mrl_man_get_cbq(), _task_change_data_sess_dst, pack);
  }
  OSM_TRACF_END();
  return pack != nullptr;
}

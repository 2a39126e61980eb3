// Feature sharing, sending half: creation and life of a share, set, unset
// and query with their pending and retry rules, the multi-setter versions,
// the server's answers and the completions.
#include "callengine/mediaset/mrl_feat_share.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/mediaset/mrl_feat_share_int.h"
#include "feature_share.pb.h"
#include "runtime/osm_compress.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/qrn_result.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/umbel/qrn_umbel_bd.h"
#include "signalling/umbel/qrn_umbel_send.h"

// Sends the local value of a shared feature to the other side of a call, withdraws it, asks for
// remote values, and reports each outcome to the caller's callback. The public calls only take
// references and post a task to the call's workqueue; the task applies the mode's rules, then
// sends or parks the message in a one-place pending slot. Sent messages that await an answer stay
// in a request list until a result event matches them by id. Session activation empties the
// pending slots, and call release ends everything still open. Requests, pending slots and the own
// value have no lock, so new code should reach them from that workqueue.
const char* const kMrlFeatShareTag = "mFEAT_SHARE";

namespace {

const char* const kTag = kMrlFeatShareTag;
constexpr uint32_t kReqIntvMs = 100;
constexpr int kCompBest = 2;  // the compressor's level code of zlib's best level

// Parallel to kHandlers: the entry at index i here is registered with the handler at index i
// there. A new event needs its handler at the same position in the other table.
const uint32_t kEvents[] = {MRL_FEAT_SHARE_EVT_RX_FEAT_SET,        MRL_FEAT_SHARE_EVT_FEAT_SET_RESULT,
                            MRL_FEAT_SHARE_EVT_FEAT_QUERY_RESULT, MRL_FEAT_SHARE_EVT_FEAT_QUERY_RECV,
                            MRL_FEAT_SHARE_EVT_CALL_RELEASED,     MRL_FEAT_SHARE_EVT_PARTICIPANTS_UPDATED,
                            MRL_FEAT_SHARE_EVT_SESS_ACTIVATED};

// Can fail, and callers must check it: a failure is treated here as the share already being
// released, so no task or request may be started on it.
bool fs_retain(mrl_feat_share_t* fs, const char* owner) { return osm_obj_retain(fs, owner, __FILE__, __LINE__); }
void fs_release(mrl_feat_share_t* fs, const char* owner) { osm_obj_release(fs, owner, __FILE__, __LINE__); }

bool is_multi(const mrl_feat_share_t* fs) { return fs->mode == MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER; }
// Only one side of a 1:1 call may hold a value in single-setter mode. The set and query tasks use
// this test to refuse what the other side's or the own value rules out.
bool is_exclusive_1to1(mrl_feat_share_t* fs) {
  return fs->mode == MRL_FEAT_SHARE_MODE_SHARED_BY_SINGLE_SETTER &&
         mrl_call_get_comm_type(fs->call) == MRL_CALL_COMM_TYPE_CALL;
}

// Hands out the next multi-setter version; the other modes get -1, meaning no version. The counter
// starts at -1, so the first call returns 0 and the second 1. It is atomic because public calls
// draw versions on the caller's thread while the timeout handler draws them too.
int64_t take_version(mrl_feat_share_t* fs) {
  if (!is_multi(fs)) return -1;
  return fs->last_sent_ver.fetch_add(1, std::memory_order_seq_cst) + 1;
}

// Whole milliseconds since a monotonic time stamp, rounded down: 2,999,999 ns gives 2. A stamp
// that is not in the past gives 0 instead of wrapping to a huge unsigned age.
uint32_t ms_since(int64_t ns) {
  const int64_t d = osm_time_get_mono_ns() - ns;
  return d > 0 ? static_cast<uint32_t>(d / 1000000) : 0;
}

// The participant-protocol client and the active proxy session, or false.
bool active_medium(mrl_feat_share_t* fs, qrn_umbel_t** umbel, qrn_sess_t** sess, mrl_psess_t** psess) {
  *umbel = _mrl_call_get_umbel(fs->call);
  *psess = _mrl_call_get_sess(fs->call);
  *sess = *psess ? mrl_psess_get_active(*psess) : nullptr;
  // All three outputs are written even when the answer is false; the query task logs them in that
  // case.
  return *umbel && *sess;
}

// ---- completions -----------------------------------------------------------

void task_fire_result(void* arg) {
  // The reads must follow the order in which _mrl_fs_fire_result puts the values: result, text,
  // callback, user data.
  auto* ova = static_cast<osm_ova_t*>(arg);
  const int32_t result = osm_ova_next_as<int32_t>(ova);
  const char* desc = osm_ova_next_as<const char*>(ova);
  auto cb = osm_ova_next_as<mrl_feat_share_result_fn>(ova);
  void* user = osm_ova_next_as<void*>(ova);
  if (cb) cb(result, desc, user);
  // Released only after the callback has returned, since the text was read out of this pack. A
  // callback that wants to keep the text must copy it.
  osm_ova_release(ova);
}

// Maps a server result to the two public codes. Anything but QRN_RESULT_OK becomes NOK with the
// server's phrase as the text; success carries no text.
void fire_qrn_result(mrl_feat_share_t* fs, qrn_result_t* r, mrl_feat_share_result_fn cb, void* user) {
  if (qrn_result_get_result(r) != QRN_RESULT_OK)
    _mrl_fs_fire_result(fs, MRL_RESULT_NOK, qrn_result_get_phrase(r), cb, user);
  else
    _mrl_fs_fire_result(fs, MRL_RESULT_OK, nullptr, cb, user);
}

// ---- request list ---------------------------------------------------------

void add_req(mrl_feat_share_t* fs, uint8_t retry, int32_t kind, int32_t req_id, int64_t ver,
             mrl_feat_share_result_fn cb, void* user) {
  // The entry holds a reference on the share for as long as it is listed, so the share outlives
  // every answer it waits for. The list must therefore be emptied for the share to be freed at
  // all.
  auto* r = static_cast<mrl_feat_share_req_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_feat_share_req_t)));
  if (!r || !fs_retain(fs, "fs-req")) {
    // Nothing can wait for the answer: report now rather than never.
    osm_mem_release(r);
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot keep request %d", fs->name, req_id);
    _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "feat-share is releasing", cb, user);
    return;
  }
  osm_list_init(&r->link, r);
  r->retry = retry;
  r->kind = kind;
  r->req_id = req_id;
  r->ver = ver;
  r->cb = cb;
  r->user_data = user;
  // Inserting before the head of the circular list appends at the tail, so entries stay in sending
  // order and clear_req_list completes the oldest first.
  osm_list_insert_before(&fs->reqs, &r->link);
}

// Compares the kind as well as the id, so a set and a query that happen to carry the same number
// are not taken for each other.
mrl_feat_share_req_t* find_req(mrl_feat_share_t* fs, int32_t kind, int32_t req_id) {
  for (osm_list_t* n = fs->reqs.next; n != &fs->reqs; n = n->next) {
    auto* r = static_cast<mrl_feat_share_req_t*>(n->owner);
    if (r->kind == kind && r->req_id == req_id) return r;
  }
  return nullptr;
}

// Unlinks and frees the entry and drops its reference on the share (the
// caller holds another).
void drop_req(mrl_feat_share_t* fs, mrl_feat_share_req_t* r) {
  osm_list_unlink(&r->link);
  osm_mem_release(r);
  fs_release(fs, "fs-req");
}

// Completes and drops every open request. The caller must hold its own reference on the share,
// because the loop reads the list head again after each drop. Retry entries go silently: they are
// the module's own unsets and have no caller to tell.
void clear_req_list(mrl_feat_share_t* fs, const char* desc) {
  while (!osm_list_is_empty(&fs->reqs)) {
    auto* r = static_cast<mrl_feat_share_req_t*>(fs->reqs.next->owner);
    if (!r->retry) _mrl_fs_fire_result(fs, MRL_RESULT_NOK, desc, r->cb, r->user_data);
    drop_req(fs, r);
  }
}

// ---- messages -----------------------------------------------------------------

// The packed feature_set of one entry; false when it cannot be built.
bool build_feat_set(mrl_feat_share_t* fs, uint32_t age_ms, uint8_t compressed, const uint8_t* data, size_t len,
                    int64_t ver, uint8_t** out, size_t* out_len) {
  FeatureInfo info = FEATURE_INFO__INIT;
  info.has_op = 1;
  // The operation follows from the data pointer alone: null builds an UNSET, which carries neither
  // age nor data nor a compression type.
  info.op = data ? FEATURE_INFO__OP_TYPE__SET : FEATURE_INFO__OP_TYPE__UNSET;
  info.source = const_cast<char*>(_mrl_call_get_my_userid(fs->call));
  const char* svc = _mrl_call_get_my_svc_id(fs->call);
  if (svc && svc[0]) info.source_svc_id = const_cast<char*>(svc);
  if (data) {
    info.has_elapse = 1;
    info.elapse = age_ms;
    info.has_data = 1;
    info.data.data = const_cast<uint8_t*>(data);
    info.data.len = len;
    if (compressed) {
      info.has_comp_type = 1;
      info.comp_type = QUARN_COMP_TYPE__ZLIB;
    }
  }
  FeatureInfo* infos[1] = {&info};
  FeatureSet msg = FEATURE_SET__INIT;
  msg.has_fid = 1;
  msg.fid = fs->fid;
  msg.has_seqno = 1;
  // The number is used up at build time, so a message whose sending then fails leaves a gap in the
  // sequence.
  msg.seqno = fs->seqno++;
  msg.n_feat_data = 1;
  msg.feat_data = infos;
  // Version -1 stands for no version and must not reach the cast below, which would turn it into
  // 4294967295.
  if (is_multi(fs) && ver >= 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] building feat_set with ver (%lld)", fs->name, static_cast<long long>(ver));
    msg.has_ver = 1;
    msg.ver = static_cast<uint32_t>(ver);
  }
  const size_t n = feature_set__get_packed_size(&msg);
  auto* buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, n ? n : 1));
  if (!buf) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot build feature set, bytes retain failed");
    return false;
  }
  *out_len = feature_set__pack(&msg, buf);
  *out = buf;
  return true;
}

// Sends a built message as one big-data transfer; false after completing
// the request with NOK "send-set failed".
bool send_big_data_msg(mrl_feat_share_t* fs, qrn_umbel_t* umbel, qrn_sess_t* sess, uint8_t retry, int64_t ver,
                       const uint8_t* msg, size_t len, mrl_feat_share_result_fn cb, void* user) {
  qrn_bytes_view_t view{msg, len};
  const int32_t id = qrn_umbel_send_big_data(umbel, sess, QRN_CONTENT_TYPE_FEAT_SET, &view, kReqIntvMs);
  if (id <= 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] send set failed. err=%s(%d)", fs->name, qrn_err_get_name(id), id);
    _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "send-set failed", cb, user);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] send set succeed. msg_id(%d)", fs->name, id);
  // An entry is kept only if someone needs the answer: a caller with a callback, or the retry
  // rule. Otherwise the result handler finds no entry for this id and just logs the event.
  if (cb || retry) add_req(fs, retry, MRL_FEAT_SHARE_REQ_SET, id, ver, cb, user);
  return true;
}

// Builds, sends and frees the packed message. When it returns false the callback has already been
// posted with NOK, so callers must not complete the request a second time.
bool build_and_send(mrl_feat_share_t* fs, qrn_umbel_t* umbel, qrn_sess_t* sess, uint8_t retry, uint32_t age_ms,
                    uint8_t compressed, const uint8_t* data, size_t len, int64_t ver, mrl_feat_share_result_fn cb,
                    void* user) {
  uint8_t* msg = nullptr;
  size_t msg_len = 0;
  if (!build_feat_set(fs, age_ms, compressed, data, len, ver, &msg, &msg_len)) {
    _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "send-set failed", cb, user);
    return false;
  }
  const bool ok = send_big_data_msg(fs, umbel, sess, retry, ver, msg, msg_len, cb, user);
  osm_mem_release(msg);
  return ok;
}

// Completes and clears the pending transmission.
void clear_pend_tx(mrl_feat_share_t* fs, int32_t result, const char* desc) {
  if (!fs->pend_tx.present) return;
  _mrl_fs_fire_result(fs, result, desc, fs->pend_tx.cb, fs->pend_tx.user_data);
  osm_mem_release(fs->pend_tx.data);
  memset(&fs->pend_tx, 0, sizeof(fs->pend_tx));
  // The zeroed slot would otherwise hold version 0, which is a real version, the first one handed
  // out.
  fs->pend_tx.ver = -1;
}

// Parks one message until a session becomes active. The slot must be empty on entry, because its
// fields are simply overwritten; send_set and send_unset call clear_pend_tx first, or the old data
// reference and callback would be lost. The slot takes its own reference on the data, since the
// task drops its one when it ends.
void pend_tx(mrl_feat_share_t* fs, uint8_t retry, uint32_t age_ms, uint8_t compressed, uint8_t* data, size_t len,
             int64_t ver, mrl_feat_share_result_fn cb, void* user) {
  if (data) osm_mem_retain(data);
  fs->pend_tx.present = 1;
  fs->pend_tx.data = data;
  fs->pend_tx.len = len;
  fs->pend_tx.compressed = compressed;
  fs->pend_tx.age_ms = age_ms;
  // The waiting time counts toward the age of the value, so the moment of parking is kept and
  // on_sess_activated adds the difference.
  fs->pend_tx.pended_ns = osm_time_get_mono_ns();
  fs->pend_tx.retry = retry;
  fs->pend_tx.ver = ver;
  fs->pend_tx.cb = cb;
  fs->pend_tx.user_data = user;
}

// Sends a value or parks it. Returns true in both cases, so the task stores the value as its own
// even while it still waits for a session.
bool send_set(mrl_feat_share_t* fs, uint32_t age_ms, uint8_t* data, size_t len, uint8_t compressed, int64_t ver,
              mrl_feat_share_result_fn cb, void* user) {
  clear_pend_tx(fs, MRL_RESULT_OK, "clear-pended-tx");
  qrn_umbel_t* umbel;
  qrn_sess_t* sess;
  mrl_psess_t* psess;
  if (active_medium(fs, &umbel, &sess, &psess)) {
    // A new value overrules an unset that is still being retried. If the entry stayed, a late
    // timeout for it would make on_feat_set_result send another unset and withdraw the value sent
    // here.
    _mrl_fs_clear_retry_reqs(fs);
    return build_and_send(fs, umbel, sess, 0, age_ms, compressed, data, len, ver, cb, user);
  }
  OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] has no active medium to send feat-set, pending..", fs->name);
  pend_tx(fs, 0, age_ms, compressed, data, len, ver, cb, user);
  return true;
}

// The withdrawing counterpart of send_set, with the same replacement of a parked message. With
// retry set, the request is listed even without a callback, so that its own timeout can start the
// next attempt.
bool send_unset(mrl_feat_share_t* fs, uint8_t retry, int64_t ver, mrl_feat_share_result_fn cb, void* user) {
  clear_pend_tx(fs, MRL_RESULT_OK, "clear-pended-tx");
  qrn_umbel_t* umbel;
  qrn_sess_t* sess;
  mrl_psess_t* psess;
  if (active_medium(fs, &umbel, &sess, &psess)) {
    if (retry) OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] sending feature unset for retry", fs->name);
    _mrl_fs_clear_retry_reqs(fs);
    return build_and_send(fs, umbel, sess, retry, 0, 0, nullptr, 0, ver, cb, user);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] tried to send feature unset but there is no active medium. pending..",
          fs->name);
  pend_tx(fs, retry, 0, 0, nullptr, 0, ver, cb, user);
  return true;
}

void fs_send_query(mrl_feat_share_t* fs, qrn_umbel_t* umbel, qrn_sess_t* sess, uint8_t request_age,
                   mrl_feat_share_result_fn cb, void* user) {
  FeatureQuery q = FEATURE_QUERY__INIT;
  q.has_fid = 1;
  q.fid = fs->fid;
  q.has_tdlt = 1;
  q.tdlt = request_age ? 1 : 0;
  // The generated pack function does not check the size of the buffer. The two small scalar fields
  // set above fit; further fields in the query need a new look at this bound.
  uint8_t buf[32];
  const size_t n = feature_query__pack(&q, buf);
  qrn_bytes_view_t view{buf, n};
  const int32_t id = qrn_umbel_send_pull(umbel, sess, QRN_CONTENT_TYPE_FEAT_QUERY, &view, 0);
  if (id > 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] query succeed. req_id(%d)", fs->name, id);
    // Unlike a set, a query is listed even without a callback.
    add_req(fs, 0, MRL_FEAT_SHARE_REQ_QUERY, id, -1, cb, user);
    return;
  }
  OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] query failed. err=%s(%d)", fs->name, qrn_err_get_name(id), id);
  _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "sending-query-failed", cb, user);
}

void clear_pend_query(mrl_feat_share_t* fs, int32_t result, const char* desc) {
  if (!fs->pend_query.present) return;
  _mrl_fs_fire_result(fs, result, desc, fs->pend_query.cb, fs->pend_query.user_data);
  memset(&fs->pend_query, 0, sizeof(fs->pend_query));
}

// ---- tasks ---------------------------------------------------------------------

// Pack "feat-shr": share, age, compressed flag, data, length, version,
// completion, user data, answer flag (a query answer: the bytes are a
// snapshot of the stored value, which stays as it is).
void fs_set_task(void* arg) {
  // The reads must match the order and types of the puts in queue_set_task. The pack can go early
  // because the task holds references of its own on the share and the data, and it drops both at
  // the end.
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* fs = osm_ova_next_as<mrl_feat_share_t*>(ova);
  const uint32_t age_ms = osm_ova_next_as<uint32_t>(ova);
  const uint8_t compressed = osm_ova_next_as<uint8_t>(ova);
  auto* data = osm_ova_next_as<uint8_t*>(ova);
  const size_t len = osm_ova_next_as<size_t>(ova);
  const int64_t ver = osm_ova_next_as<int64_t>(ova);
  auto cb = osm_ova_next_as<mrl_feat_share_result_fn>(ova);
  void* user = osm_ova_next_as<void*>(ova);
  const uint8_t answer = osm_ova_next_as<uint8_t>(ova);
  osm_ova_release(ova);

  bool done = false;
  // In a 1:1 call with a single setter, a value set by the peer blocks this side. The test comes
  // before the kind of task is known, so unsets and query answers are refused as well.
  if (is_exclusive_1to1(fs) && _mrl_fs_peer_last_recv_type(fs, _mrl_call_get_peer_userid(fs->call),
                                                           _mrl_call_get_peer_svc_id(fs->call)) ==
                                   MRL_FEAT_SHARE_RECV_SET) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] already set data from remote. cannot share", fs->name);
    _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "exclusive-fail", cb, user);
    done = true;
  }
  if (!done && is_multi(fs)) {
    // Each multi-setter task that runs while the count is above zero uses up one and is refused.
    // With a count of 2 and three tasks queued, the first two end with NOK and the third goes on
    // to the version check.
    if (fs->discard_cnt > 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] discard queued mulit-own queued tx (tx-ver:%lld  sync-ver:%lld  dscd_cnt:%d)",
              fs->name, static_cast<long long>(ver), static_cast<long long>(fs->sync_ver), fs->discard_cnt);
      _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "received-data-before-sending", cb, user);
      fs->discard_cnt--;
      done = true;
    } else if (ver <= fs->sync_ver) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] sending %s failed, multi-own ver err (tx-ver:%lld  sync-ver:%lld)", fs->name,
              data ? "SET" : "UNSET", static_cast<long long>(ver), static_cast<long long>(fs->sync_ver));
      _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "received-data-before-sending", cb, user);
      done = true;
    }
  }
  if (!done && answer) {
    qrn_umbel_t* umbel;
    qrn_sess_t* sess;
    mrl_psess_t* psess;
    // An answer never waits in place of an own transmission.
    if (active_medium(fs, &umbel, &sess, &psess)) {
      // An answer also replaces an unset under retry, for the same reason as in send_set. The
      // stored own value is left alone.
      _mrl_fs_clear_retry_reqs(fs);
      build_and_send(fs, umbel, sess, 0, age_ms, compressed, data, len, ver, cb, user);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] has no active medium to answer the query, dropped", fs->name);
    }
  } else if (!done && data && len) {
    if (send_set(fs, age_ms, data, len, compressed, ver, cb, user)) {
      // The own buffer only grows: with a capacity of 100, a 40-byte value reuses it and a
      // 150-byte value enlarges it. The capacity is updated only after the allocation has
      // succeeded, so the check further down can tell whether the copy fits.
      if (fs->own.cap < len) {
        void* p = fs->own.buf;
        if (p ? osm_mem_realloc(&p, len) : (p = osm_mem_malloc(nullptr, 8, len)) != nullptr) {
          fs->own.buf = static_cast<uint8_t*>(p);
          fs->own.cap = len;
        }
      }
      if (fs->own.cap >= len) {
        // A copy is needed because the task gives up its reference on the data when it ends.
        memcpy(fs->own.buf, data, len);
        fs->own.len = len;
        fs->own.stored_ns = osm_time_get_mono_ns();
        fs->own.compressed = compressed;
        // is_set and stored part ways later. A failed result clears is_set, which lets queries
        // through again in exclusive mode, while stored remains so that a later unset is still
        // sent.
        fs->own.is_set = 1;
        fs->own.stored = 1;
      } else {
        OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot keep the own value (%zu bytes)", fs->name, len);
      }
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] sending set failed", fs->name);
    }
  } else if (!done) {
    // Tests stored and not is_set, so a value whose set was reported as failed can still be
    // withdrawn.
    if (fs->own.stored) {
      send_unset(fs, 0, ver, cb, user);
      osm_mem_release(fs->own.buf);
      fs->own.buf = nullptr;
      fs->own.cap = 0;
      fs->own.len = 0;
      fs->own.stored_ns = 0;
      fs->own.compressed = 0;
      fs->own.is_set = 0;
      fs->own.stored = 0;
      OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] cleaned stored data", fs->name);
    } else {
      // Nothing to withdraw: nothing is sent, yet the caller learns it.
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] cannot unset data, no local data is stored", fs->name);
      _mrl_fs_fire_result(fs, MRL_RESULT_OK, "nothing-stored", cb, user);
    }
  }
  // fetch_sub returns the count before the subtraction, so 1 means this was the last queued task.
  // A discard count left over must end here, or it would refuse tasks queued later that have
  // nothing to do with it.
  if (is_multi(fs) && fs->queued_cnt.fetch_sub(1, std::memory_order_seq_cst) == 1) {
    OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] multi-own tx queue is cleared", fs->name);
    fs->discard_cnt = 0;
  } else if (!is_multi(fs)) {
    fs->queued_cnt.fetch_sub(1, std::memory_order_seq_cst);
  }
  osm_mem_release(data);
  // Must stay last: this may be the final reference, and the share may be gone afterwards.
  fs_release(fs, "fs-set-task");
}

// Pack "fs-query": share, request-age flag, completion, user data.
void fs_query_task(void* arg) {
  // Read in the order in which mrl_feat_share_query puts the values.
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* fs = osm_ova_next_as<mrl_feat_share_t*>(ova);
  const uint8_t request_age = osm_ova_next_as<uint8_t>(ova);
  auto cb = osm_ova_next_as<mrl_feat_share_result_fn>(ova);
  void* user = osm_ova_next_as<void*>(ova);
  osm_ova_release(ova);
  qrn_umbel_t* umbel;
  qrn_sess_t* sess;
  mrl_psess_t* psess;
  // While the own value is in force here, the other side cannot hold one, so a query is refused
  // without sending.
  if (is_exclusive_1to1(fs) && fs->own.is_set) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] skipping query operation since remote cannot perform set for exclusive mode",
            fs->name);
    _mrl_fs_fire_result(fs, MRL_RESULT_NOK, "invalid-op, in exclusive mode, remote cannot do set", cb, user);
  } else if (active_medium(fs, &umbel, &sess, &psess)) {
    fs_send_query(fs, umbel, sess, request_age, cb, user);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] pending query, no active medium. umbel(%p) psess(%p) sess(%p)", fs->name,
            static_cast<void*>(umbel), static_cast<void*>(psess), static_cast<void*>(sess));
    // The replaced query is answered once, so its caller is not left waiting.
    clear_pend_query(fs, MRL_RESULT_OK, "clear-pended-query");
    // Only one query waits at a time; on_sess_activated sends it once a session is active.
    fs->pend_query.present = 1;
    fs->pend_query.request_age = request_age;
    fs->pend_query.cb = cb;
    fs->pend_query.user_data = user;
  }
  fs_release(fs, "fs-query-task");
}

// ---- event handlers ------------------------------------------------------------

// A reading copy of the event's pack (own read position), or none.
osm_ova_t* event_pack(osm_evtq_event_t* event) {
  auto* ea = static_cast<mrl_call_evt_arg_t*>(event->data);
  return ea && ea->ova ? osm_ova_dup(nullptr, ea->ova) : nullptr;
}

// Matches the server's answer to a sent set or unset, updates the share's state, completes the
// caller, and starts a retry after a timeout. The entry is used up by the first answer.
void on_feat_set_result(osm_evtq_event_t* event) {
  auto* fs = static_cast<mrl_feat_share_t*>(event->user_data);
  osm_ova_t* ova = event_pack(event);
  if (!ova) return;
  const uint32_t msg_id = osm_ova_next_as<uint32_t>(ova);
  auto* result = osm_ova_next_as<qrn_result_t*>(ova);
  mrl_feat_share_req_t* r = find_req(fs, MRL_FEAT_SHARE_REQ_SET, static_cast<int32_t>(msg_id));
  if (!r) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] feature-set big-data is processed, but cannot find feature id (msg_id=%u)",
            fs->name, msg_id);
    osm_ova_release(ova);
    return;
  }
  const uint32_t res = qrn_result_get_result(result);
  const int32_t code = qrn_result_get_code(result);
  const char* phrase = qrn_result_get_phrase(result);
  OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] received result for %u (ver=%lld). result(%s/%s/%s)", fs->name, msg_id,
          static_cast<long long>(r->ver), qrn_result_type_get_name(res),
          quarn_rel_code_to_str(static_cast<uint32_t>(code)), phrase ? phrase : "(null)");
  if (res != QRN_RESULT_OK) {
    fs->own.is_set = 0;
  } else if (r->ver >= 0 && r->ver > fs->sync_ver) {
    OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] updating multi-own sync ver for req succeed. %lld -> %lld", fs->name,
            static_cast<long long>(fs->sync_ver), static_cast<long long>(r->ver));
    fs->sync_ver = r->ver;
  }
  // The callback is read from the entry, so this has to come before drop_req frees it.
  if (!r->retry) fire_qrn_result(fs, result, r->cb, r->user_data);
  drop_req(fs, r);
  // A timeout does not tell whether the message arrived, so the value is withdrawn by an unset
  // with a fresh version. That unset is a retry entry itself: if it times out too, this line sends
  // the next one, until another answer arrives or a newer send clears the entry.
  if (res != QRN_RESULT_OK && code == static_cast<int32_t>(QUARN_REL_CODE_REQ_TIMEOUT))
    send_unset(fs, 1, take_version(fs), nullptr, nullptr);
  osm_ova_release(ova);
}

void on_feat_query_result(osm_evtq_event_t* event) {
  auto* fs = static_cast<mrl_feat_share_t*>(event->user_data);
  osm_ova_t* ova = event_pack(event);
  if (!ova) return;
  const int32_t req_id = osm_ova_next_as<int32_t>(ova);
  auto* result = osm_ova_next_as<qrn_result_t*>(ova);
  mrl_feat_share_req_t* r = find_req(fs, MRL_FEAT_SHARE_REQ_QUERY, req_id);
  if (!r) {
    // Not an error: the answer may belong to a query of some other feature, hence only a debug
    // message.
    OSM_LOG(OSM_LOG_DBG, kTag, "fs[%s] pull rsp is not for this feature (req_id=%d)", fs->name, req_id);
  } else {
    const char* phrase = qrn_result_get_phrase(result);
    OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] process query response. req_id=%d, result=%s/%s/%s", fs->name, req_id,
            qrn_result_type_get_name(qrn_result_get_result(result)),
            quarn_rel_code_to_str(static_cast<uint32_t>(qrn_result_get_code(result))), phrase ? phrase : "(null)");
    fire_qrn_result(fs, result, r->cb, r->user_data);
    drop_req(fs, r);
  }
  osm_ova_release(ova);
}

// Sends what was parked while there was no session, the set or unset first and then the query. If
// there is still no usable medium, both slots stay filled for the next activation.
void on_sess_activated(osm_evtq_event_t* event) {
  auto* fs = static_cast<mrl_feat_share_t*>(event->user_data);
  qrn_umbel_t* umbel;
  qrn_sess_t* sess;
  mrl_psess_t* psess;
  if (!active_medium(fs, &umbel, &sess, &psess)) return;
  if (fs->pend_tx.present) {
    // A value parked with age 0 and sent 2500 ms later goes out with age 2500. An unset has no
    // data and keeps 0.
    const uint32_t age = fs->pend_tx.data ? fs->pend_tx.age_ms + ms_since(fs->pend_tx.pended_ns) : 0;
    build_and_send(fs, umbel, sess, fs->pend_tx.retry, age, fs->pend_tx.compressed, fs->pend_tx.data,
                   fs->pend_tx.len, fs->pend_tx.ver, fs->pend_tx.cb, fs->pend_tx.user_data);
    // The slot is emptied by hand and not with clear_pend_tx: build_and_send has taken over the
    // callback, and completing it here would answer the caller twice.
    osm_mem_release(fs->pend_tx.data);
    memset(&fs->pend_tx, 0, sizeof(fs->pend_tx));
    fs->pend_tx.ver = -1;
  }
  if (fs->pend_query.present) {
    // The slot is copied and emptied before sending, so the request lives in one place only and is
    // completed once.
    const auto q = fs->pend_query;
    memset(&fs->pend_query, 0, sizeof(fs->pend_query));
    fs_send_query(fs, umbel, sess, q.request_age, q.cb, q.user_data);
  }
}

// Declared ahead because of a cycle: unsubscribe needs kHandlers, the table names
// on_call_released, and that handler's task calls unsubscribe.
void unsubscribe(mrl_feat_share_t* fs);

// Ends all open work once the call is gone. Emptying the request list also drops the references
// its entries hold, without which the share could not be freed. The reference taken by
// on_call_released keeps the share alive until the last line.
void task_on_call_released(void* arg) {
  auto* fs = static_cast<mrl_feat_share_t*>(arg);
  unsubscribe(fs);
  clear_req_list(fs, "feat-share is releasing");
  // Never sent: the value or query did not leave the device.
  clear_pend_tx(fs, MRL_RESULT_NOK, "feat-share is releasing");
  clear_pend_query(fs, MRL_RESULT_NOK, "feat-share is releasing");
  fs_release(fs, "fs-call-released");
}

void on_call_released(osm_evtq_event_t* event) {
  auto* fs = static_cast<mrl_feat_share_t*>(event->user_data);
  if (!fs_retain(fs, "fs-call-released")) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot process call release, fs is already released");
    return;
  }
  osm_workqueue_async(fs->wq, task_on_call_released, fs);
}

// The order must match kEvents; both registering and unregistering pair the two tables by index.
const osm_evtq_handler_t kHandlers[] = {_mrl_fs_on_rx_feat_set,     on_feat_set_result,
                                        on_feat_query_result,       _mrl_fs_on_feat_query_recv,
                                        on_call_released,           _mrl_fs_on_participants_updated,
                                        on_sess_activated};

void unsubscribe(mrl_feat_share_t* fs) {
  // The flag makes a second call harmless, so handlers are unregistered only once.
  if (!fs->subscribed) return;
  fs->subscribed = 0;
  osm_evtq_t* evtq = _mrl_call_get_evtq(fs->call);
  for (size_t i = 0; i < sizeof(kEvents) / sizeof(kEvents[0]); ++i)
    osm_evtq_unregist_int(evtq, fs, kEvents[i], kHandlers[i]);
}

// Runs when the last reference is dropped. Open slots are completed first, while the call whose
// callback queue they use is still held. The release_fn runs before the receiving half and the
// buffers are torn down, so an extended share can still use them.
void on_fs_release(void* arg) {
  auto* fs = static_cast<mrl_feat_share_t*>(arg);
  clear_pend_tx(fs, MRL_RESULT_NOK, "feat-share is releasing");
  clear_pend_query(fs, MRL_RESULT_NOK, "feat-share is releasing");
  // Entries hold references on the share, so none is left here.
  assert(osm_list_is_empty(&fs->reqs));
  if (fs->release_fn) fs->release_fn(fs);
  _mrl_fs_rx_fini(fs);
  osm_obj_release(fs->call, "feat-share", __FILE__, __LINE__);
  osm_mem_release(fs->own.buf);
  // Copied out because the finalizer runs after the memory is freed. It gets only its user data
  // and must not touch the share.
  mrl_feat_share_finalizer_fn fin = fs->finalizer;
  void* fin_user = fs->finalizer_user_data;
  osm_mem_release(fs);
  if (fin) fin(fin_user);
}

// Queues the set task; takes over nothing on failure (the caller keeps data).
bool queue_set_task(mrl_feat_share_t* fs, uint32_t age_ms, uint8_t compressed, uint8_t* data, size_t len,
                    int64_t ver, mrl_feat_share_result_fn cb, void* user, uint8_t answer) {
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "feat-shr");
  if (!ova) return false;
  osm_ova_put(ova, fs);
  osm_ova_put(ova, age_ms);
  osm_ova_put(ova, compressed);
  osm_ova_put(ova, data);
  osm_ova_put(ova, len);
  osm_ova_put(ova, ver);
  osm_ova_put(ova, cb);
  osm_ova_put(ova, user);
  osm_ova_put(ova, answer);
  // Counted before the task is posted: the task may run at once, and its decrement would otherwise
  // come before this increment.
  fs->queued_cnt.fetch_add(1, std::memory_order_seq_cst);
  osm_workqueue_async(fs->wq, fs_set_task, ova);
  return true;
}

}  // namespace

// ---- internals shared with the receiving half -------------------------------------

void _mrl_fs_src_key(char* out, size_t size, const char* userid, const char* svc_id) {
  // A missing and an empty service id give the same key: user "u1" without a service becomes
  // "u1@(null)". Longer keys are cut to the given size, terminator included.
  snprintf(out, size, "%s@%s", userid ? userid : "(null)", svc_id && svc_id[0] ? svc_id : "(null)");
}

// Posts the completion to the callback queue instead of calling it here, so callers may go on
// changing the share's state without the user's code running in between. Without a callback it
// does nothing.
void _mrl_fs_fire_result(mrl_feat_share_t* fs, int32_t result, const char* desc, mrl_feat_share_result_fn cb,
                         void* user_data) {
  if (!cb) return;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "fs-result");
  if (!ova) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot post result %d", fs->name, result);
    return;
  }
  osm_ova_put(ova, result);
  // The length includes the terminating zero, because task_fire_result reads the bytes back as a C
  // string. A missing text is put as a null pointer so that the number of values stays the same.
  if (desc)
    osm_ova_put_bytes(ova, desc, static_cast<int32_t>(strlen(desc) + 1));
  else
    osm_ova_put<const char*>(ova, nullptr);
  osm_ova_put(ova, cb);
  osm_ova_put(ova, user_data);
  osm_workqueue_async(fs->cbq, task_fire_result, ova);
}

// Common entry for set, unset and query answers. It takes one reference on the share and one on
// the data for the task, which drops both; on failure they are given back here. The caller keeps
// its own data reference. False means that nothing was queued and the callback will not be called.
bool _mrl_fs_send_fs_data_with_comp_type(mrl_feat_share_t* fs, uint32_t age_ms, uint8_t compressed, uint8_t* data,
                                         size_t len, mrl_feat_share_result_fn cb, void* user_data, uint8_t answer) {
  if (!fs_retain(fs, "fs-set-task")) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send fs-data. fs-ctx retain failed");
    return false;
  }
  if (data && !osm_mem_retain(data)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send fs-data. data retain failed");
    fs_release(fs, "fs-set-task");
    return false;
  }
  if (!queue_set_task(fs, age_ms, compressed, data, len, take_version(fs), cb, user_data, answer)) {
    osm_mem_release(data);
    fs_release(fs, "fs-set-task");
    return false;
  }
  return true;
}

void _mrl_fs_clear_retry_reqs(mrl_feat_share_t* fs) {
  for (osm_list_t* n = fs->reqs.next; n != &fs->reqs;) {
    auto* r = static_cast<mrl_feat_share_req_t*>(n->owner);
    // The next node is taken before drop_req frees the current one.
    n = n->next;
    if (r->retry) drop_req(fs, r);
  }
}

// ---- interface -----------------------------------------------------------------

const char* mrl_feat_share_mode_str(mrl_feat_share_mode_t mode) {
  switch (mode) {
    case MRL_FEAT_SHARE_MODE_INDIVIDUAL:
      return "FEAT_SHARE_MODE_INDIVIDUAL";
    case MRL_FEAT_SHARE_MODE_SHARED_BY_SINGLE_SETTER:
      return "FEAT_SHARE_MODE_SHARED_BY_SINGLE_SETTER";
    case MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER:
      return "FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER";
    default:
      return "undef-feat-share-mode";
  }
}

const char* mrl_feat_share_recv_type_str(mrl_feat_share_recv_type_t type) {
  switch (type) {
    case MRL_FEAT_SHARE_RECV_SET:
      return "FEAT_SHARE_RECV_SET";
    case MRL_FEAT_SHARE_RECV_UNSET:
      return "FEAT_SHARE_RECV_UNSET";
    default:
      return "unknown-feat-share-recv-type";
  }
}

// Creates a share, optionally as the first part of a larger structure: alloc_size is that
// structure's size, and the bytes beyond the base are zeroed. Arguments are checked before the
// call is retained, so those early returns have nothing to undo. The reference on the call lasts
// until on_fs_release.
mrl_feat_share_t* mrl_feat_share_create_with_release_func(size_t alloc_size, mrl_call_t* call,
                                                          const mrl_feat_share_param_t* param,
                                                          mrl_feat_share_release_fn release_fn) {
  if (!param) {
    OSM_LOG_ASSERT("no create param");
    return nullptr;
  }
  if (param->fid >= MRL_FEAT_SHARE_MAX_FID) {
    OSM_LOG_ASSERT("fid is too big (%d)", static_cast<int>(param->fid));
    return nullptr;
  }
  if (param->mode > MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER) {
    OSM_LOG_ASSERT("undef-feat-share-mode (%u)", param->mode);
    return nullptr;
  }
  if (!call || !osm_obj_retain(call, "feat-share", __FILE__, __LINE__)) {
    OSM_LOG_ASSERT("call is not available");
    return nullptr;
  }
  // Decided after the retain because it has to ask the call; each failure from here on must give
  // that reference back.
  if (mrl_call_get_comm_type(call) == MRL_CALL_COMM_TYPE_CALL &&
      param->mode == MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create fs[%d]  multi-setter mode is not supported for 1:1 call",
            static_cast<int>(param->fid));
    osm_obj_release(call, "feat-share", __FILE__, __LINE__);
    return nullptr;
  }
  if (alloc_size < sizeof(mrl_feat_share_t)) alloc_size = sizeof(mrl_feat_share_t);
  auto* fs = static_cast<mrl_feat_share_t*>(osm_mem_calloc(nullptr, 8, 1, alloc_size));
  if (!fs) {
    OSM_LOG_ASSERT("cannot allocate feat_share, not enough memory");
    osm_obj_release(call, "feat-share", __FILE__, __LINE__);
    return nullptr;
  }
  snprintf(fs->name, sizeof(fs->name), "fs(%d):%p,%s", static_cast<int>(param->fid), static_cast<void*>(call),
           mrl_feat_share_mode_str(param->mode));
  // From here on the share is counted and must be ended with fs_release, which also releases the
  // call, and no longer by freeing the memory.
  osm_obj_init(fs, fs->name, on_fs_release, fs);
  fs->call = call;
  fs->fid = param->fid;
  fs->mode = param->mode;
  fs->wq = _mrl_call_get_wq(call);
  fs->cbq = _mrl_call_get_cbq(call);
  osm_list_init(&fs->reqs, nullptr);
  fs->recv_cb = param->recv_cb;
  fs->recv_user_data = param->user_data;
  fs->release_fn = release_fn;
  // Minus one means nothing synchronised yet. It lies below the first version, 0, so the first
  // multi-setter task passes the check in fs_set_task.
  fs->sync_ver = -1;
  fs->last_sent_ver.store(-1, std::memory_order_relaxed);
  fs->pend_tx.ver = -1;
  if (!_mrl_fs_rx_init(fs)) {
    OSM_LOG_ASSERT("cannot allocate feat_share, not enough memory");
    // Creation has failed before the creator of a larger structure could fill in its part, so its
    // release function must not run on it.
    fs->release_fn = nullptr;
    fs_release(fs, "create");
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "feature-share is created [%p:%s]", static_cast<void*>(fs), fs->name);
  // Subscribing comes last: events may arrive as soon as a handler is registered, and the handlers
  // rely on all the fields set above.
  osm_evtq_t* evtq = _mrl_call_get_evtq(call);
  for (size_t i = 0; i < sizeof(kEvents) / sizeof(kEvents[0]); ++i)
    osm_evtq_regist_int(evtq, fs, kEvents[i], kHandlers[i], fs, fs->wq);
  fs->subscribed = 1;
  return fs;
}

mrl_feat_share_t* mrl_feat_share_create_generic(mrl_call_t* call, const mrl_feat_share_param_t* param) {
  return mrl_feat_share_create_with_release_func(sizeof(mrl_feat_share_t), call, param, nullptr);
}

bool mrl_feat_share_retain(mrl_feat_share_t* fs) { return fs_retain(fs, "fs-owner"); }
void mrl_feat_share_release(mrl_feat_share_t* fs) { fs_release(fs, "fs-owner"); }

// For a null share this returns the limit itself, which creation refuses as an id, so it cannot be
// mistaken for a real one.
uint32_t mrl_feat_share_get_fid(mrl_feat_share_t* fs) { return fs ? fs->fid : MRL_FEAT_SHARE_MAX_FID; }
mrl_call_t* mrl_feat_share_get_call(mrl_feat_share_t* fs) { return fs ? fs->call : nullptr; }

// There is one finalizer per share: a new one replaces the old, which is then not called, and null
// removes it.
void mrl_feat_share_set_finalizer(mrl_feat_share_t* fs, mrl_feat_share_finalizer_fn finalizer, void* user_data) {
  if (!fs) {
    OSM_LOG_ASSERT("fs is null");
    return;
  }
  if (fs->finalizer)
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] already has finalizer(%p,user:%p)", fs->name,
            reinterpret_cast<void*>(fs->finalizer), fs->finalizer_user_data);
  if (!finalizer) OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] removing finalizer", fs->name);
  fs->finalizer = finalizer;
  fs->finalizer_user_data = user_data;
}

void mrl_feat_share_append_capa(mrl_feat_share_t* fs, osm_array_t* capa) {
  if (!fs) {
    OSM_LOG_ASSERT("feat-share context is not available");
    return;
  }
  if (!capa) {
    OSM_LOG_ASSERT("reg-param is null");
    return;
  }
  // The two flags describe the mode: individual gives false and false, single setter true and
  // false, multi setter true and true.
  qrn_feat_register_t* reg = qrn_feat_register_create(fs->fid, fs->mode != MRL_FEAT_SHARE_MODE_INDIVIDUAL,
                                                       fs->mode == MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER);
  if (!reg) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot create feature registration", fs->name);
    return;
  }
  osm_array_obj_add(capa, qrn_feat_register_get_obj(reg));
  qrn_feat_register_release(reg);
}

// Copies the value, compressed if that saves space, and queues it. The caller may reuse its data
// on return. False means it was refused here and the callback will not come; true only means
// queued, and the outcome follows through the callback.
bool mrl_feat_share_set(mrl_feat_share_t* fs, const void* data, size_t len, mrl_feat_share_result_fn cb,
                        void* user_data) {
  if (!data || len == 0) {
    OSM_LOG_ASSERT("data is not valid");
    return false;
  }
  if (!fs) {
    OSM_LOG_ASSERT("feat-share context is not available");
    return false;
  }
  if (len > MRL_FEAT_SHARE_MAX_DATA) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "too big data size(%zu) cannot exceed %d", len,
            static_cast<int>(MRL_FEAT_SHARE_MAX_DATA));
    return false;
  }
  auto* buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, len));
  if (!buf) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot copy %zu bytes", fs->name, len);
    return false;
  }
  // The output may take at most len bytes, the size of the raw value, so one buffer serves both
  // the compressed and the plain form.
  const int clen = osm_compress_compress(OSM_COMPRESS_KIND_ZLIB, kCompBest, data, len, buf, len);
  uint8_t compressed = 1;
  size_t n = static_cast<size_t>(clen);
  // 1000 bytes that shrink to 300 are sent as 300 with the flag set; an error or a result of 1000
  // falls back to the plain copy. The sign is tested first, since a negative length turns into a
  // huge size_t.
  if (clen <= 0 || n >= len) {
    memcpy(buf, data, len);
    compressed = 0;
    n = len;
  }
  const bool ok = _mrl_fs_send_fs_data_with_comp_type(fs, 0, compressed, buf, n, cb, user_data, 0);
  // Gives up only this function's reference; a queued task holds its own.
  osm_mem_release(buf);
  return ok;
}

// The null data pointer is what makes the task take its unset branch. If nothing is stored by
// then, the callback still gets OK, with the text "nothing-stored".
bool mrl_feat_share_unset(mrl_feat_share_t* fs, mrl_feat_share_result_fn cb, void* user_data) {
  if (!fs) {
    OSM_LOG_ASSERT("feat-share context is not available");
    return false;
  }
  return _mrl_fs_send_fs_data_with_comp_type(fs, 0, 0, nullptr, 0, cb, user_data, 0);
}

// Queues a query; the callback tells how the request went. The reference taken here belongs to the
// task, and is given back at once if the pack cannot be created.
bool mrl_feat_share_query(mrl_feat_share_t* fs, uint8_t request_age, mrl_feat_share_result_fn cb, void* user_data) {
  if (!fs || !fs_retain(fs, "fs-query-task")) {
    OSM_LOG_ASSERT("feat-share context is not available");
    return false;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "fs-query");
  if (!ova) {
    fs_release(fs, "fs-query-task");
    return false;
  }
  osm_ova_put(ova, fs);
  osm_ova_put(ova, request_age);
  osm_ova_put(ova, cb);
  osm_ova_put(ova, user_data);
  osm_workqueue_async(fs->wq, fs_query_task, ova);
  return true;
}

// The 1:1 call. The entries check, register and post on the application's
// thread; the REST answer comes on the SDK task queue and is posted to the
// engine callback queue, where the engine call is made, initiated and
// released and where every engine callback turns into the application's
// events. Received frames pass through on engine media threads.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "sdk/core/sonavi_call.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_json.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_brask.h"
#include "sdk/core/sonavi_call_int.h"
#include "sdk/core/sonavi_comm_call_param.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_helper.h"
#include "sdk/core/sonavi_comm_iagc.h"
#include "sdk/core/sonavi_comm_media_data.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_comm_scrn_shr.h"
#include "sdk/core/sonavi_comm_send_ctrl.h"
#include "sdk/core/sonavi_comm_stream_ctrl.h"
#include "sdk/core/sonavi_data_sess.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_peer_info.h"
#include "signalling/proto/sonavi_util.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "call";
// Both init functions stamp this value and both validators demand it first, so a record that
// skipped its init function is refused before its other fields are looked at.
constexpr int32_t kInitMarker = 511;
// Size of the stack buffer in which make and verify build their parameter log line; text_buf cuts
// a longer text rather than failing.
constexpr size_t kParamTextSize = 2048;
constexpr const char* kSvcKeyBase = "freecall";

// The unset mark of pointer fields and of the 32-bit values.
template <typename T>
bool unset(T* p) {
  // The mark is an all-ones pointer, not null, because null is a legitimate choice for optional
  // fields such as user_call_data or init_data. Validation can thus tell "deliberately none" from
  // "not filled in".
  return reinterpret_cast<intptr_t>(p) == -1;
}
// Writes the mark that unset() looks for; the two must agree on the value.
template <typename T>
T* unset_ptr() {
  return reinterpret_cast<T*>(static_cast<intptr_t>(-1));
}

// This helper and the next keep a null pointer out of a %s conversion, where it would be undefined
// behaviour.
const char* or_empty(const char* s) { return s ? s : ""; }
const char* or_null(const char* s) { return s ? s : "(null)"; }

sonavi_comm_t* comm_of(sonavi_call_t* call) { return call ? &call->comm : nullptr; }

// A CRIT line under the checking function's own name.
void fail_line(const char* func, const char* text) {
  // The checker's name comes in as an argument because __func__ here would name this helper. The
  // line number printed is still this helper's, so search the log by function name and text.
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_CRIT)
    osm_log_print(OSM_LOG_CRIT, kTag, "--", func, __LINE__, "%s", text);
}

// "call instance is empty" unless the call was made or verified.
bool check_in_use(const char* func, sonavi_call_t* call) {
  // make() and sonavi_call_verify set in_use once the record is initialised and registered, so
  // passing this test means the identities are filled in. It does not mean an engine call exists:
  // between make() and the REST answer there is none.
  if (call && call->comm.in_use) return true;
  fail_line(func, "call instance is empty");
  return false;
}

// The conversion to signed matters for fields left untouched: the UINT32_MAX written by the init
// functions arrives at the validity check as -1.
sonavi_video_capa_t capa_of(const sonavi_video_cap_t& c) {
  return {static_cast<int32_t>(c.resolution), static_cast<int32_t>(c.fps), static_cast<int32_t>(c.hw_codec)};
}

bool cap_is_valid(const sonavi_video_cap_t& c) {
  const sonavi_video_capa_t capa = capa_of(c);
  return sonavi_video_capa_is_valid(&capa);
}

// The checks both records share: the video and screen sub-records and the
// comm values, each failure with its text.
template <typename P>
bool sub_records_valid(const char* func, const P* p) {
  // A handler is mandatory, while its user pointer may be null but must not still carry the unset
  // mark. Checking stops at the first bad sub-record, so one log line is written even when several
  // are wrong.
  if (!cap_is_valid(p->vid_tx_cap) || !cap_is_valid(p->vid_rx_cap) || !p->vid_rx_handler ||
      unset(p->vid_rx_user_ptr)) {
    fail_line(func, "sub-struct:call_video_param contains uninitialized value");
    return false;
  }
  if (!cap_is_valid(p->scr_rx_cap) || !p->scr_rx_handler || unset(p->scr_rx_user_ptr)) {
    fail_line(func, "sub-struct:call_scrn_shr_param contains uninitialized value");
    return false;
  }
  if (!sonavi_comm_param_is_valid(&p->comm)) {
    fail_line(func, "sub-struct:comm_param contains uninitialized value");
    return false;
  }
  return true;
}

// An identity that does not fit its field of the communication record
// would be dropped there: calls between different long ids would share one
// registration key, and the engine would get an empty id.
bool fits(const char* func, const char* name, const char* text, size_t max_len) {
  // Null counts as length 0 and passes, which lets the optional country codes and user_call_data
  // go through the same test as the mandatory ids.
  const size_t n = text ? strlen(text) : 0;
  if (n <= max_len) return true;
  char line[128];
  snprintf(line, sizeof(line), "identity does not fit: %s is %zu characters long (at most %zu)", name, n, max_len);
  fail_line(func, line);
  return false;
}

// The limits leave one byte of the record's field for the terminating NUL: an id of
// SONAVI_COMM_ID_SIZE - 1 characters is accepted, one of SONAVI_COMM_ID_SIZE is refused.
constexpr size_t kIdMax = SONAVI_COMM_ID_SIZE - 1;
constexpr size_t kCcMax = SONAVI_COMM_CC_SIZE - 1;
constexpr size_t kStidMax = SONAVI_COMM_STID_SIZE - 1;

// Appends formatted pieces while room remains.
class text_buf {
 public:
  text_buf(char* buf, size_t size) : buf_(buf), size_(size) {
    // A zero-sized buffer is not touched at all; str() then hands back a literal empty string
    // instead of buf_.
    if (size_) buf_[0] = '\0';
  }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Once just the NUL's byte is left, further pieces are dropped without a sign, so the text
    // ends early but stays terminated.
    if (len_ + 1 >= size_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote, so the sum is clamped. With size_
    // 16, len_ 10 and a 20-character piece, 30 is past the end and len_ becomes 15; the next add()
    // sees 15 + 1 >= 16 and returns. Without the clamp, size_ - len_ would wrap to a huge size.
    if (n > 0) len_ = len_ + static_cast<size_t>(n) < size_ ? len_ + static_cast<size_t>(n) : size_ - 1;
  }
  void add_capa(const sonavi_video_cap_t& c) {
    char t[96];
    const sonavi_video_capa_t capa = capa_of(c);
    add("%s", sonavi_video_capa_to_str(&capa, t, sizeof(t)));
  }
  const char* str() const { return size_ ? buf_ : ""; }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

// A template because the two parameter records are separate types that share these field names; a
// field renamed in one of them must be renamed in the other too.
template <typename P>
void add_sub_records(text_buf& t, const P* p) {
  t.add("\n[vid_param]");
  t.add("[rx_capa]");
  t.add_capa(p->vid_rx_cap);
  t.add("[tx_capa]");
  t.add_capa(p->vid_tx_cap);
  t.add("[user_ptr=%p][rx_handler=%p]", p->vid_rx_user_ptr, reinterpret_cast<void*>(p->vid_rx_handler));
  t.add("\n[scrn_shr_param]");
  t.add("[tx_capa]");
  t.add_capa(p->scr_rx_cap);
  t.add("[user_ptr=%p][rx_handler=%p]", p->scr_rx_user_ptr, reinterpret_cast<void*>(p->scr_rx_handler));
  char c[192];
  t.add("\n[comm_param]%s", sonavi_comm_param_to_str(&p->comm, c, sizeof(c)));
}

// A text field of the log: "(unset)" for the unset mark.
const char* shown(const char* text) { return unset(text) ? "(unset)" : or_null(text); }

// ---- argument packs ----------------------------------------------------------

void post(osm_workqueue_fn task, osm_ova_t* pack) { osm_workqueue_async(mrl_man_get_cbq(), task, pack); }

// Decides between running a step in place and handing it over: _set_call_disconnected uses it to
// finish before it returns, and the pause query uses it to avoid waiting for its own queue.
bool on_cbq() { return osm_workqueue_get_current() == mrl_man_get_cbq(); }

// ---- init data ----------------------------------------------------------------

// {"srps": flag, "usrm": message when not empty} in at most 300 bytes; a
// message that cannot fit beside the flag is left out rather than cut.
void init_data_json(const sonavi_call_init_data_t& d, mrl_call_xchg_data_t* out) {
  // Cleared first so that each way out without a usable text, including a failed allocation,
  // leaves empty exchange data instead of a stale length.
  out->len = 0;
  // At most two tries: flag and message, then the flag alone. With an empty message the loop
  // starts at 0 and makes a single try. A result of 0 or one above the buffer size counts as not
  // fitting, and len is set just for a text that fits.
  for (int with_msg = d.msg[0] ? 1 : 0; with_msg >= 0; --with_msg) {
    osm_json_t* j = osm_json_create(nullptr);
    if (!j) return;
    osm_json_add_key_value_bool(j, "srps", d.rsp_prep ? 1 : 0);
    if (with_msg) osm_json_add_key_value_str(j, "usrm", d.msg);
    const size_t n = osm_json_stringfy2(j, 0, reinterpret_cast<char*>(out->data), sizeof(out->data));
    osm_json_release(j);
    if (n > 0 && n <= sizeof(out->data)) {
      out->len = n;
      return;
    }
    OSM_LOG(OSM_LOG_MAJ, kTag, "init data does not fit %zu bytes (%zu). the message is left out", sizeof(out->data),
            n);
  }
}

void copy_init_data(sonavi_call_init_data_t* dst, const void* src) {
  // Copies a whole sonavi_call_init_data_t whatever the caller passes, so the untyped init_data
  // pointer must point to a complete record of that type. The next two lines then normalise it: a
  // flag of 5 becomes 1, and a message that fills its array without a NUL loses its last byte to
  // one.
  memcpy(dst, src, sizeof(*dst));
  dst->rsp_prep = dst->rsp_prep ? 1 : 0;
  dst->msg[sizeof(dst->msg) - 1] = '\0';
}

// The peer's init data from the exchange data of its set-up or connect.
void read_peer_init_data(sonavi_call_t* call, const uint8_t* data, uint64_t len) {
  // Having no exchange data is not an error. The fields keep the zeros from sonavi_call_create,
  // which reads as an empty message and a peer without preparation support.
  if (!data || len == 0) return;
  osm_json_t* j = osm_json_create_from_str(nullptr, reinterpret_cast<const char*>(data), len);
  if (!j) {
    OSM_LOG(OSM_LOG_MIN, kTag, "xchange data is not parsable");
    return;
  }
  sonavi_call_init_data_t& p = call->peer_init_data;
  osm_json_value_t* m = osm_json_get_value(j, "usrm");
  // The text comes from the other side, so the type tag is tested before the union is read: a
  // number under "usrm" would otherwise be used as a string pointer. A member that is missing or
  // of another type leaves its field as it was.
  if (m && m->type == OSM_JSON_STRING && m->u.str) {
    sonavi_strlcpy(p.msg, sizeof(p.msg), osm_ostr_get_str(m->u.str), strlen(osm_ostr_get_str(m->u.str)));
    OSM_LOG(OSM_LOG_INFO, kTag, "peer init msg:[%s]", p.msg);
  }
  osm_json_value_t* f = osm_json_get_value(j, "srps");
  if (f && f->type == OSM_JSON_BOOLEAN) {
    p.rsp_prep = f->u.b ? 1 : 0;
    OSM_LOG(OSM_LOG_INFO, kTag, "peer rsp-prep capa:%d", p.rsp_prep);
  }
  osm_json_release(j);
}

// Preparation takes place when both sides asked for it: 1 and 1 turn it on, 1 and 0 do not. The
// answer is meaningful once the peer's data has been read, at R_NEW_COMM for the responder and at
// COMM for the initiator.
bool rsp_prep_on(sonavi_call_t* call) { return call->init_data.rsp_prep && call->peer_init_data.rsp_prep; }

const char* role_text(int32_t role) {
  switch (role) {
    case MRL_CALL_ROLE_INITIATOR: return "initiator";
    case MRL_CALL_ROLE_RESPONDER: return "responder";
    case MRL_CALL_ROLE_PARTICIPANT: return "participant";
    // on_released relies on this null: with no name for its own role it cannot claim the release
    // and attributes it to the peer.
    default: return nullptr;
  }
}

void dispatch(sonavi_call_t* call, sonavi_event_t* evt) { sonavi_comm_dispatch_evt(&call->comm, evt); }

// ---- the comm record's initialisation ------------------------------------------

template <typename P>
sonavi_comm_init_args_t init_args(sonavi_call_t* call, const P* p) {
  // Zeroed first, because the callers fill in the identities themselves and not the same ones:
  // sonavi_call_verify sets neither stid nor my_country_code, and both must then be null.
  sonavi_comm_init_args_t a{};
  a.vid_tx_capa = capa_of(p->vid_tx_cap);
  a.vid_rx_capa = capa_of(p->vid_rx_cap);
  a.scrn_tx_capa = capa_of(p->scr_rx_cap);
  a.comm_param = p->comm;
  a.fs_list = p->fs_list;
  // The hold handler is given the call, the data-session handlers the communication record inside
  // it. A callback and its user pointer have to be changed together, since the type is lost on the
  // way.
  a.hold_handler = _on_peer_hold_status;
  a.hold_user = call;
  a.ds_handler = _cb_data_sess_evt;
  a.ds_user = &call->comm;
  a.ds_rx_handler = _cb_data_sess_recv;
  a.ds_rx_user = &call->comm;
  return a;
}

template <typename P>
void set_handlers(sonavi_call_t* call, const P* p) {
  // Both starters call this after sonavi_comm_init and before sonavi_comm_register, so the
  // handlers are in place by the time the call can be found in the registration map.
  sonavi_comm_set_event_handler(&call->comm, p->arg, p->handler);
  sonavi_comm_set_vfrm_handler(&call->comm, p->vid_rx_user_ptr, p->vid_rx_handler);
  sonavi_comm_set_pfrm_handler(&call->comm, p->scr_rx_user_ptr, p->scr_rx_handler);
}

// The extra reference a started call holds until its engine call is gone.
void take_extra_ref(sonavi_call_t* call) {
  // The flag is stored only when the retain worked, so that give_back_extra_ref never releases a
  // reference that was not taken.
  if (osm_obj_retain(call, kOwner, __FILE__, __LINE__)) call->extra_ref.store(1);
}

void give_back_extra_ref(sonavi_call_t* call) {
  // The atomic exchange makes the give-back happen once: the engine call's finaliser and the
  // disconnect task can both get here, and the second one reads 0 and does nothing.
  if (call->extra_ref.exchange(0)) osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// A new engine call with the call's finaliser, published in the record.
mrl_call_t* create_engine_call(sonavi_call_t* call) {
  mrl_call_t* ec = nullptr;
  osm_error_t err{};
  if (!mrl_man_create_call(&ec, &err) || !ec) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot create engine call. %s", err.text);
    return nullptr;
  }
  // Stays set after the engine call is gone. The disconnect task reads it to learn whether a
  // finaliser will return the extra reference; clearing it at release would make that task give
  // the reference back too early.
  call->had_engine_call.store(1);
  mrl_call_set_evt_cb(ec, _mrl_call_finalizer, call);
  // From here the record holds the engine call, and the disconnect task takes it out with the same
  // exchange and releases it. The pointer returned to the caller is therefore borrowed. The
  // previous value can be ignored because in_use stops a second start of the same object.
  sonavi_comm_exchange_call(&call->comm, ec);
  return ec;
}

// ---- engine callbacks --------------------------------------------------------------

void _cb_recv_short_data(mrl_call_t*, void* req, void*, void* user) {
  auto* call = static_cast<sonavi_call_t*>(user);
  auto* r = static_cast<const mrl_call_rx_app_data_t*>(req);
  // The event below takes the engine record's pointers as they are, without copying. A handler
  // that wants the ids or the data later has to copy them before it returns.
  if (!call || !r) return;
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_RECV_SHORT_DATA;
  evt.recv_short_data.user_id = r->userid;
  evt.recv_short_data.service_id = r->svc_id;
  evt.recv_short_data.type = r->data_type;
  evt.recv_short_data.data = r->data;
  evt.recv_short_data.len = r->len;
  dispatch(call, &evt);
}

// Both sides leave responder preparation: the event, then the video and
// audio sends run again.
void finish_preparation(sonavi_call_t* call) {
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CALL_PREPARATION_FINISHED;
  dispatch(call, &evt);
  // These two undo the pauses that on_comm set when both sides had asked for preparation.
  sonavi_comm_resume_video_send(&call->comm, 0, nullptr, nullptr, nullptr, nullptr);
  sonavi_comm_resume_audio_send(&call->comm);
}

void _cb_rsp_prep_fin_rx(mrl_call_t*, void*, void*, void* user) {
  auto* call = static_cast<sonavi_call_t*>(user);
  // The peer's message can still arrive after a local end, and no further event may follow
  // DISCONNECTED.
  if (!call || call->comm.disconnected) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "responder prepare status is finished by peer");
  finish_preparation(call);
}

void _cb_rsp_prep_fin_result(mrl_call_t*, const mrl_call_app_data_result_t*, int32_t result, void* user) {
  auto* call = static_cast<sonavi_call_t*>(user);
  if (result == MRL_RESULT_OK) {
    if (!call->comm.disconnected) finish_preparation(call);
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "responder prepare status finish failed");
    _call_end(call, SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL, "rsp-prep-fin-fail");
  }
  // Pairs with the retain that sonavi_call_finish_preparation took for this completion. It comes
  // last, after _call_end, because the call may be destroyed once this reference is gone.
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void on_comm(sonavi_call_t* call, mrl_call_cst_t* cst) {
  sonavi_comm_t* comm = &call->comm;
  mrl_call_t* ec = cst->call;
  osm_error_t err{};
  const uint32_t media = mrl_call_get_negoed_media(ec, &err);
  sonavi_peer_info_t* peer = sonavi_comm_add_peer(comm, comm->peer_userid, comm->peer_svc_id, static_cast<int32_t>(media));
  sonavi_peer_info_set_data_sess_support(peer, (media & MRL_MEDIA_DATA) ? 1 : 0);
  const bool initiator = mrl_call_get_role(ec) == MRL_CALL_ROLE_INITIATOR;
  // The initiator first sees the responder's init data here. The responder has already read the
  // initiator's at R_NEW_COMM, so it must not look for it again. This has to come before
  // rsp_prep_on(), which depends on it.
  if (initiator) read_peer_init_data(call, cst->u.comm.xchg_data, cst->u.comm.xchg_data_len);
  if (rsp_prep_on(call)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "connecting call with responder prepare status");
    // Both sends are paused before the CONNECTED event goes out, so the application's handler
    // already finds the call in its preparation state.
    sonavi_comm_pause_audio_send(comm, 2);
    sonavi_comm_pause_video_send(comm, SONAVI_VIDEO_PAUSE_REASON_INTERNAL, 0, nullptr, nullptr, nullptr, nullptr);
    // Just the initiator listens, since sonavi_call_finish_preparation lets only the responder
    // send this message.
    if (initiator) mrl_call_set_rx_app_data_req_cb(ec, SONAVI_CALL_RSP_PREP_FIN_TYPE, _cb_rsp_prep_fin_rx, call);
  }
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CALL_CONNECTED;
  // The data bit is masked out of the reported media type and reported in data_sess_supported
  // instead. For example, audio plus data shows up as audio with the flag set to 1.
  evt.call_connected.media_type = static_cast<int32_t>(media & (MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO));
  evt.call_connected.video_hw_codec = cst->u.comm.avc_negoed;
  evt.call_connected.data_sess_supported = (media & MRL_MEDIA_DATA) ? 1 : 0;
  evt.call_connected.peer_resp_prep = call->peer_init_data.rsp_prep;
  // The length is that of the event's array, so that array must not grow beyond msg, or this would
  // read past the end of it. The CALL_VERIFIED event is filled in the same way.
  memcpy(evt.call_connected.peer_init_data, call->peer_init_data.msg, sizeof(evt.call_connected.peer_init_data));
  OSM_LOG(OSM_LOG_INFO, kTag, "call is connected. media=%s vid_hw_codec=%d data_sess=%d",
          mrl_media_type_str(evt.call_connected.media_type), evt.call_connected.video_hw_codec,
          evt.call_connected.data_sess_supported);
  dispatch(call, &evt);
}

void on_released(sonavi_call_t* call, mrl_call_cst_t* cst) {
  const auto& r = cst->u.released;
  const int32_t role = mrl_call_get_role(cst->call);
  OSM_LOG(OSM_LOG_INFO, kTag, "Released call, role=%d, releaser=%s, term=%s/%s/%s", role, r.releaser,
          quarn_rel_code_to_str(static_cast<uint32_t>(r.rel_code)), r.rel_phrase, r.user_rel_code);
  const char* own = role_text(role);
  // The engine names the releasing side by role, so it is compared with our own role's name. For
  // an initiator, "responder" gives by_peer true and "initiator" gives false.
  const bool by_peer = !own || strcmp(r.releaser, own) != 0;
  const int32_t reason =
      sonavi_comm_helper_get_end_reason_from_rel_code(static_cast<uint32_t>(r.rel_code), r.rel_phrase, by_peer);
  // An empty user release code is turned into null, so the event says "no text" in the same way as
  // a local end without a phrase.
  _set_call_disconnected(call, reason, by_peer, r.user_rel_code[0] ? r.user_rel_code : nullptr);
}

// ---- tasks -------------------------------------------------------------------------

void _callback_acquire_call(void* ctx, osm_json_t* response, int32_t http_status, int32_t result);

void _task_make_call(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  // The reads must follow the order in which _callback_acquire_call filled the pack: call,
  // response, HTTP status, result. The slots are told apart by position alone.
  auto* call = osm_ova_next_as<sonavi_call_t*>(pack);
  auto* response = osm_ova_next_as<osm_json_t*>(pack);
  const auto http_status = osm_ova_next_as<int32_t>(pack);
  const auto result = osm_ova_next_as<int32_t>(pack);
  sonavi_comm_t* comm = &call->comm;
  // The application may have ended the call while the REST request was under way. DISCONNECTED has
  // then been delivered, and starting an engine call now would leave one running that nobody ends.
  if (comm->disconnected) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already disconnected call[%p]", static_cast<void*>(call));
  } else if (http_status != 200) {
    // Both values are needed to choose the reason: a transfer without an answer has status 0 and
    // tells its story in the result code (1 for a timeout), while a refusal by the server has
    // result 0 and a status such as 403.
    _set_call_disconnected(call, sonavi_comm_helper_get_end_reason_from_http_result(result, http_status), false,
                           nullptr);
  } else if (mrl_call_param_t* cparam = sonavi_comm_create_call_param_from_acquire_call_data(
                 comm, response, kSvcKeyBase, call, _cb_call_state, _cb_mevent, _cb_event, _cb_recv_vfrm,
                 _cb_recv_pfrm)) {
    mrl_call_t* ec = create_engine_call(call);
    bool started = false;
    if (ec) {
      mrl_call_xchg_data_t xchg{};
      init_data_json(call->init_data, &xchg);
      sonavi_comm_reg_feat_shares(comm, cparam, ec);
      osm_error_t err{};
      started = mrl_call_initiate_call(ec, cparam, &comm->target, &xchg, &err);
      if (started) {
        mrl_call_set_rx_app_data_req_cb(ec, nullptr, _cb_recv_short_data, call);
      } else {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to initiate call[peer:(%s/%s)] %s", comm->peer_userid, comm->peer_svc_id,
                err.text);
      }
    }
    sonavi_comm_release_call_param(comm, cparam);
    // Covers both failures above, an engine call that could not be made and one that refused to
    // start. The parameters have been released by now, so the disconnection has just the engine
    // call, if there is one, to clean up.
    if (!started) _set_call_disconnected(call, SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL, false, nullptr);
  } else {
    // No reason is chosen here: the one reported is whatever rel_code the record holds after the
    // failed parameter creation.
    _set_call_disconnected(call, comm->rel_code, false, nullptr);
  }
  osm_ova_release(pack);
}

void _callback_acquire_call(void* ctx, osm_json_t* response, int32_t http_status, int32_t result) {
  auto* call = static_cast<sonavi_call_t*>(ctx);
  // Runs on the SDK task queue, where the engine call must not be handled; the answer is packed
  // and everything else is left to _task_make_call on the engine callback queue.
  osm_ova_t* pack = sonavi_env_new_pack("makecall");
  if (!pack) return;
  osm_ova_put_obj(pack, call);
  if (response) {
    // The REST client lets go of the document when this callback returns, so it goes in as an
    // object whose reference the pack keeps until the task has run.
    osm_ova_put_obj(pack, response);
  } else {
    // A null still takes up its slot. Without it the task would read the HTTP status as the
    // response pointer.
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
  osm_ova_put(pack, http_status);
  osm_ova_put(pack, result);
  post(_task_make_call, pack);
}

void _task_set_call_disconnected(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<sonavi_call_t*>(pack);
  const auto reason = osm_ova_next_as<int32_t>(pack);
  const auto by_peer = osm_ova_next_as<uint8_t>(pack);
  const char* phrase = sonavi_env_pack_next_text(pack);
  sonavi_comm_t* comm = &call->comm;
  // Several paths can report the same end, for instance a local failure followed by the engine's
  // RELEASED. This task runs on the engine callback queue only, and the first run sets the flag
  // that stops the later ones.
  if (comm->disconnected) {
    // DISCONNECTED reaches the application once.
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%p] is already disconnected", static_cast<void*>(call));
    osm_ova_release(pack);
    return;
  }
  // The state is changed before anything is dispatched, so whatever the handler calls from inside
  // the DISCONNECTED event already sees an ended call.
  comm->disconnected = 1;
  comm->connected = 0;
  comm->rel_code = reason;
  _sonavi_call_fail_pended_hold(call);
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_DISCONNECTED;
  evt.disconnected.by_remote = by_peer;
  evt.disconnected.reason = reason;
  evt.disconnected.release_text = phrase;
  OSM_LOG(OSM_LOG_INFO, kTag, "Call[%p] disconnected reason[%s:%s] by_%s ", static_cast<void*>(call),
          sonavi_end_reason_str(reason), or_empty(phrase), by_peer ? "remote" : "local");
  // No frame reaches the application once it has its DISCONNECTED (the
  // resets wait for a frame in flight): it may let go of the user pointer
  // in that event's handler.
  sonavi_comm_reset_vfrm_handler(comm);
  sonavi_comm_reset_pfrm_handler(comm);
  // Dispatched whether or not a handler is set: the dispatch also takes the
  // call out of the registration map and lets go of its shares.
  dispatch(call, &evt);
  sonavi_comm_reset_event_handler(comm);
  sonavi_comm_release_data_sesses(comm);
  // Taking the pointer out of the record leaves exactly one owner to release it, and other threads
  // that ask for the engine call from now on find none.
  if (mrl_call_t* ec = sonavi_comm_exchange_call(comm, nullptr)) {
    // The statistics are read from the engine call, so they must be encoded and sent before it is
    // released below. A failure to encode or parse them costs the statistics, not the release.
    if (osm_ostr_t* text = mrl_call_encode_stat(ec, 0)) {
      const char* s = osm_ostr_get_str(text);
      if (osm_json_t* stat = osm_json_create_from_str(nullptr, s, strlen(s))) {
        sonavi_comm_send_stat(comm, stat);
        osm_json_release(stat);
      }
      osm_ostr_release(text);
    }
    osm_error_t err{};
    if (!mrl_man_release_call(ec, &err)) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot release engine call. %s", err.text);
  } else if (!call->had_engine_call.load()) {
    // No engine call, and so no finaliser, will ever give it back.
    give_back_extra_ref(call);
  }
  // The pack goes last: the phrase in the event was read from it, and it may hold the last
  // reference to the call.
  osm_ova_release(pack);
}

void _task_call_end(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<sonavi_call_t*>(pack);
  const auto reason = osm_ova_next_as<int32_t>(pack);
  const char* phrase = sonavi_env_pack_next_text(pack);
  mrl_call_t* ec = call->comm.call;
  // No engine call exists while the REST answer is outstanding, so there is nothing to disconnect
  // and the call ends locally with the reason unchanged. When the answer comes, _task_make_call
  // finds the flag set and stops.
  if (!ec) {
    _set_call_disconnected(call, reason, false, phrase);
    osm_ova_release(pack);
    return;
  }
  const int32_t state = _mrl_call_get_state(ec);
  int32_t changed = reason;
  // The application may say NORMAL at any stage, and the peer should hear what really happened.
  // NORMAL on the calling side up to I_CONNECTED becomes CANCEL, NORMAL between R_VERIFY and
  // R_TRY_COMM becomes DECLINE, and CANCEL in an established call becomes NORMAL. The tests
  // compare state numbers, so they depend on the order of the engine's state enum.
  if (reason == SONAVI_END_REASON_NORMAL && state <= MRL_CALL_STATE_I_CONNECTED) {
    changed = SONAVI_END_REASON_CANCEL;
  } else if (reason == SONAVI_END_REASON_NORMAL && state >= MRL_CALL_STATE_R_VERIFY &&
             state <= MRL_CALL_STATE_R_TRY_COMM) {
    changed = SONAVI_END_REASON_DECLINE;
  } else if (reason == SONAVI_END_REASON_CANCEL && state == MRL_CALL_STATE_COMM) {
    changed = SONAVI_END_REASON_NORMAL;
  }
  const uint32_t rel_code = sonavi_comm_helper_get_rel_code_from_end_reason(changed);
  const char* rel_phrase = sonavi_comm_helper_get_rel_desc_from_end_reason(changed);
  OSM_LOG(OSM_LOG_INFO, kTag, "EndReason is changed %s to %s (userRelCode:%s, relCode:%s, relPhrase:%s)",
          sonavi_end_reason_str(reason), sonavi_end_reason_str(changed), or_null(phrase),
          quarn_rel_code_to_str(rel_code), or_null(rel_phrase));
  osm_error_t err{};
  // On success no event is sent here: the engine answers with its RELEASED state, and on_released
  // turns that into DISCONNECTED.
  if (!mrl_call_disconnect_with_phrase(ec, static_cast<int32_t>(rel_code), rel_phrase, phrase, &err)) {
    // The engine will not release the call: end it here.
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot disconnect engine call. %s", err.text);
    _set_call_disconnected(call, changed, false, phrase);
  }
  osm_ova_release(pack);
}

// The two result pointers are the caller's own. That works because the query either runs in place
// or is waited for, so it has finished before the caller goes on.
struct peer_vid_pause_query {
  sonavi_call_t* call;
  bool* paused;
  int32_t* reason;
};

void _task_get_peer_video_pause_state(void* arg) {
  auto* q = static_cast<peer_vid_pause_query*>(arg);
  sonavi_comm_t* comm = &q->call->comm;
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, comm->peer_userid, comm->peer_svc_id);
  // These values are what the caller gets when the peer is not known, as before COMM, where
  // on_comm adds it. The outputs are written either way, so the caller need not preset them.
  uint8_t paused = 0;
  int32_t reason = SONAVI_VIDEO_PAUSE_REASON_UNDEFINED;
  if (peer) {
    sonavi_peer_info_get_video_pause_status(peer, &paused, &reason);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "cannot find peer context of call");
  }
  *q->paused = paused != 0;
  *q->reason = reason;
}

void call_destroy(void* arg) {
  auto* call = static_cast<sonavi_call_t*>(arg);
  // The record's contents are taken down before the memory that holds them, and the log line after
  // that no longer uses the pointer.
  sonavi_comm_deinit(&call->comm);
  osm_mem_release(call);
  OSM_LOG(OSM_LOG_INFO, kTag, "CallObject Released");
}

int32_t make(sonavi_call_t* call, const char* credential, bool access_token, const sonavi_call_param_t* param) {
  char text[kParamTextSize];
  OSM_LOG(OSM_LOG_INFO, kTag, "call_param:%s", sonavi_call_param_to_str(param, text, sizeof(text)));
  char cred[48];
  // The credential itself stays out of the log; its length is enough to tell a missing one from a
  // present one.
  snprintf(cred, sizeof(cred), "(%zu chars)", credential ? strlen(credential) : static_cast<size_t>(0));
  OSM_LOG(OSM_LOG_INFO, kTag, "call %s:%s", access_token ? "access-token" : "api-key", cred);
  if (!call || !sonavi_call_param_is_valid(param)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call param is invalid");
    return SONAVI_CALL_START_INVALID_PARAM;
  }
  sonavi_comm_t* comm = &call->comm;
  if (comm->in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call instance cannot be reused");
    return SONAVI_CALL_START_REUSED;
  }
  // An early test that saves setting up the record for a duplicate. It does not settle the matter,
  // since another thread may register the same pair before sonavi_comm_register below, whose
  // result decides.
  if (sonavi_comm_is_registered(param->my_id, param->my_service_id, param->peer_id, param->peer_service_id)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call(%s@%s -> %s@%s) already exists. preventing make call", param->my_id,
            param->my_service_id, param->peer_id, param->peer_service_id);
    return SONAVI_CALL_START_ALREADY_EXISTS;
  }
  sonavi_comm_init_args_t a = init_args(call, param);
  a.my_userid = param->my_id;
  a.my_svc_id = param->my_service_id;
  a.my_country_code = param->my_country_code;
  a.peer_userid = param->peer_id;
  a.peer_svc_id = param->peer_service_id;
  a.peer_country_code = param->peer_country_code;
  a.stid = param->user_call_data;
  a.with_video = param->start_with_video != 0 ? 1 : 0;
  sonavi_comm_init(comm, &a);
  if (param->init_data) {
    copy_init_data(&call->init_data, param->init_data);
    OSM_LOG(OSM_LOG_INFO, kTag, "caller init data: msg[%s] rsp-prep[%d]", call->init_data.msg,
            call->init_data.rsp_prep);
  }
  set_handlers(call, param);
  if (!sonavi_comm_register(comm)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot register call. make-call failed");
    sonavi_comm_deinit(comm);  // the object stays unused and may be made again
    return SONAVI_CALL_START_ALREADY_EXISTS;
  }
  // Taken from the initialised record rather than from the parameter, so the request and the log
  // agree with the media type the call will use. Types 2 and 3 count as video.
  const bool video = comm->media_type == 2 || comm->media_type == 3;
  OSM_LOG(OSM_LOG_INFO, kTag, "Try to make call from %s/%s to %s/%s, video(%s)", comm->my_userid, comm->my_svc_id,
          comm->peer_userid, comm->peer_svc_id, video ? "ON" : "OFF");
  // Before the request goes out: a refused request gives it back through
  // the disconnection.
  take_extra_ref(call);
  // Set before the request is queued, because the answer can be handled on another thread before
  // this function returns, and ending the call requires in_use.
  comm->in_use = 1;
  const char* stid = comm->stid[0] ? comm->stid : nullptr;
  // A private copy of the server address, so the request works on one consistent text. The
  // identities are likewise taken from the record, not from the caller's parameter.
  char url[SONAVI_ENV_SERVER_URL_SIZE];
  sonavi_env_copy_server_url(url, sizeof(url));
  const bool queued =
      access_token
          ? sonavi_brask_request_acquire_call_with_token(
                sonavi_env_get_taskqueue(), call, url, comm->my_userid, comm->my_svc_id,
                comm->my_country_code, comm->peer_userid, comm->peer_svc_id, comm->peer_country_code, credential,
                video ? 1 : 0, stid, _callback_acquire_call)
          : sonavi_brask_request_acquire_call_with_api_key(
                sonavi_env_get_taskqueue(), call, url, comm->my_userid, comm->my_svc_id,
                comm->my_country_code, comm->peer_userid, comm->peer_svc_id, comm->peer_country_code, credential,
                video ? 1 : 0, stid, _callback_acquire_call);
  if (!queued) {
    // Nothing was queued, so no answer will come.
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot request call acquisition. call[%p] ends", static_cast<void*>(call));
    // The disconnection also returns the extra reference taken above: had_engine_call is still 0,
    // so no finaliser will do it.
    _set_call_disconnected(call, SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL, false, nullptr);
  }
  // OK is returned even when nothing was queued. From the moment in_use is set, the outcome is
  // reported through events, so the application gets a DISCONNECTED rather than an error code as
  // well.
  return SONAVI_CALL_START_OK;
}

}  // namespace

void _cb_short_data_result(mrl_call_t*, const mrl_call_app_data_result_t*, int32_t result, void* user) {
  sonavi_result_ctx_complete(static_cast<sonavi_result_ctx_t*>(user), result);
}

// ---- parameter records ---------------------------------------------------------------

void sonavi_comm_param_init(sonavi_comm_param_t* param) {
  if (!param) return;
  *param = sonavi_comm_param_t{5, 0, 0, 0, 0};
}

void sonavi_call_param_init(sonavi_call_param_t* p) {
  if (!p) return;
  // The zeros are meant to remain in the mandatory pointers (ids, handlers, arg), which validation
  // refuses as null. Fields where null is a valid choice get the unset mark below instead, so a
  // forgotten one is noticed too.
  memset(p, 0, sizeof(*p));
  p->init_marker = kInitMarker;
  p->my_country_code = unset_ptr<const char>();
  p->peer_country_code = unset_ptr<const char>();
  p->user_call_data = unset_ptr<const char>();
  // Zero already means "without video", so a value outside yes and no has to stand for "not set".
  p->start_with_video = UINT32_MAX;
  p->init_data = unset_ptr<void>();
  p->fs_list = unset_ptr<sonavi_fs_list_t>();
  p->vid_tx_cap = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->vid_rx_cap = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->vid_rx_user_ptr = unset_ptr<void>();
  p->scr_rx_cap = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->scr_rx_user_ptr = unset_ptr<void>();
  sonavi_comm_param_init_unset(&p->comm);
}

void sonavi_call_verify_param_init(sonavi_call_verify_param_t* p) {
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->init_marker = kInitMarker;
  p->fs_list = unset_ptr<sonavi_fs_list_t>();
  p->vid_tx_cap = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->vid_rx_cap = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->vid_rx_user_ptr = unset_ptr<void>();
  p->scr_rx_cap = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->scr_rx_user_ptr = unset_ptr<void>();
  sonavi_comm_param_init_unset(&p->comm);
}

bool sonavi_call_param_is_valid(const sonavi_call_param_t* p) {
  if (!p || p->init_marker != kInitMarker) {
    fail_line(__func__, "Use call param without \"sonavi_call_param_init()\"");
    return false;
  }
  // The unset marks are tested before the lengths: fits() runs strlen on the country codes and
  // user_call_data, and an all-ones pointer there would crash.
  if (p->start_with_video == UINT32_MAX || unset(p->my_country_code) || unset(p->peer_country_code) ||
      unset(p->user_call_data) || unset(p->init_data) || unset(p->fs_list)) {
    fail_line(__func__, "call param contains uninitialized value");
    return false;
  }
  // These fields start out as null from the init function, so null covers both a forgotten value
  // and one passed as null.
  if (!p->my_id || !p->my_service_id || !p->peer_id || !p->peer_service_id || !p->arg || !p->handler) {
    fail_line(__func__, "NONNULL value contains NULL");
    return false;
  }
  if (!sub_records_valid(__func__, p)) return false;
  return fits(__func__, "my_id", p->my_id, kIdMax) && fits(__func__, "my_service_id", p->my_service_id, kIdMax) &&
         fits(__func__, "peer_id", p->peer_id, kIdMax) &&
         fits(__func__, "peer_service_id", p->peer_service_id, kIdMax) &&
         fits(__func__, "my_country_code", p->my_country_code, kCcMax) &&
         fits(__func__, "peer_country_code", p->peer_country_code, kCcMax) &&
         fits(__func__, "user_call_data", p->user_call_data, kStidMax);
}

bool sonavi_call_verify_param_is_valid(const sonavi_call_verify_param_t* p) {
  if (!p || p->init_marker != kInitMarker) {
    fail_line(__func__, "Used verify param without \"sonavi_call_verify_param_init()\"");
    return false;
  }
  if (unset(p->fs_list)) {
    fail_line(__func__, "verify param contains uninitialized value");
    return false;
  }
  if (!p->my_id || !p->my_service_id || !p->peer_id || !p->b64_call_param || !p->arg || !p->handler) {
    fail_line(__func__, "NONNULL value contains NULL");
    return false;
  }
  if (!sub_records_valid(__func__, p)) return false;
  return fits(__func__, "my_id", p->my_id, kIdMax) && fits(__func__, "my_service_id", p->my_service_id, kIdMax) &&
         fits(__func__, "peer_id", p->peer_id, kIdMax);
}

const char* sonavi_call_param_to_str(const sonavi_call_param_t* p, char* buf, size_t size) {
  text_buf t(buf, size);
  if (!p) return t.str();
  // make() logs the record before it validates it, so the texts may still carry the unset mark or
  // be null. shown() turns both into words instead of letting printf follow them.
  t.add("[my_id=%s][my_service_id=%s][my_country_code=%s][peer_id=%s][peer_service_id=%s][peer_country_code=%s]"
        "[user_call_data=%s][start_with_video=%d][init_data=%p][fs_list=%p][arg=%p][handler=%p]",
        shown(p->my_id), shown(p->my_service_id), shown(p->my_country_code), shown(p->peer_id),
        shown(p->peer_service_id), shown(p->peer_country_code), shown(p->user_call_data),
        static_cast<int32_t>(p->start_with_video), p->init_data, static_cast<void*>(p->fs_list), p->arg,
        reinterpret_cast<void*>(p->handler));
  add_sub_records(t, p);
  return t.str();
}

const char* sonavi_call_verify_param_to_str(const sonavi_call_verify_param_t* p, char* buf, size_t size) {
  text_buf t(buf, size);
  if (!p) return t.str();
  char b64[48];
  // The push payload is represented by its length alone, in the same way as the credential in
  // make().
  snprintf(b64, sizeof(b64), "(%zu chars)", p->b64_call_param ? strlen(p->b64_call_param) : static_cast<size_t>(0));
  t.add("[my_id=%s][my_service_id=%s][peer_id=%s][b64_call_param=%s][fs_list=%p][arg=%p][handler=%p]",
        shown(p->my_id), shown(p->my_service_id), shown(p->peer_id), b64, static_cast<void*>(p->fs_list), p->arg,
        reinterpret_cast<void*>(p->handler));
  add_sub_records(t, p);
  return t.str();
}

// ---- life ------------------------------------------------------------------------------

sonavi_call_t* sonavi_call_create() {
  // The zeroed memory is the call's starting state: not in use, not disconnected, no extra
  // reference, no engine call, and a peer without preparation support.
  auto* call = static_cast<sonavi_call_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(sonavi_call_t)));
  if (!call) return nullptr;
  // Ties the last release to call_destroy; the object must not be freed in another way, or the
  // communication record would not be taken down.
  osm_obj_init(call, "call", call_destroy, call);
  return call;
}

bool sonavi_call_retain(sonavi_call_t* call) { return call && osm_obj_retain(call, kOwner, __FILE__, __LINE__); }

void sonavi_call_release(sonavi_call_t* call) {
  if (call) osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// The engine's callbacks get the call as a bare user pointer. The extra reference keeps that
// pointer valid until this point, even when the application has released its own reference long
// before.
void _mrl_call_finalizer(mrl_call_t*, void* user) {
  auto* call = static_cast<sonavi_call_t*>(user);
  if (call) give_back_extra_ref(call);
}

// ---- make, verify, accept, preparation, end -----------------------------------------------

int32_t sonavi_call_make(sonavi_call_t* call, const char* access_token, const sonavi_call_param_t* param) {
  return make(call, access_token, true, param);
}

int32_t sonavi_call_make_with_api_key(sonavi_call_t* call, const char* api_key, const sonavi_call_param_t* param) {
  return make(call, api_key, false, param);
}

int32_t sonavi_call_verify(sonavi_call_t* call, const sonavi_call_verify_param_t* param) {
  char text[kParamTextSize];
  OSM_LOG(OSM_LOG_INFO, kTag, "verify_param:%s", sonavi_call_verify_param_to_str(param, text, sizeof(text)));
  if (!call || !sonavi_call_verify_param_is_valid(param)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "verify param is invalid");
    return SONAVI_CALL_START_INVALID_PARAM;
  }
  sonavi_comm_t* comm = &call->comm;
  if (comm->in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call instance cannot be reused");
    return SONAVI_CALL_START_REUSED;
  }
  osm_json_t* push = nullptr;
  const int32_t read = sonavi_comm_read_push_data(param->b64_call_param, &push);
  // On failure the reader's own code is passed on to the application; the record has not been
  // touched yet, so the object can be used for another attempt.
  if (read != SONAVI_CALL_START_OK) return read;
  auto text_of = [push](const char* key) { return osm_ostr_get_str(osm_json_get_value(push, key)->u.str); };
  // These texts belong to the push document, and sid is still needed when the engine call
  // responds. The document therefore stays alive until after that, and each return from here on
  // has to release it.
  const char* from_svc = text_of("fromServiceId");
  const char* from_zone = text_of("fromZone");
  const char* call_type = text_of("callType");
  const char* sid = text_of("sid");
  if (sonavi_comm_is_registered(param->my_id, param->my_service_id, param->peer_id, from_svc)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call(%s@%s -> %s@%s) already exists. preventing verify call", param->my_id,
            param->my_service_id, param->peer_id, from_svc);
    osm_json_release(push);
    return SONAVI_CALL_START_ALREADY_EXISTS;
  }
  // The comparison ignores case: "v", "AV" and "av" mean video, while "a" does not.
  const bool video = strcasecmp(call_type, "v") == 0 || strcasecmp(call_type, "av") == 0;
  if (video) OSM_LOG(OSM_LOG_INFO, kTag, "push has video");
  sonavi_comm_init_args_t a = init_args(call, param);
  a.my_userid = param->my_id;
  a.my_svc_id = param->my_service_id;
  a.peer_userid = param->peer_id;
  a.peer_svc_id = from_svc;
  a.peer_country_code = from_zone;
  a.with_video = video ? 1 : 0;
  sonavi_comm_init(comm, &a);
  set_handlers(call, param);
  if (!sonavi_comm_register(comm)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot register call. verify-call failed");
    sonavi_comm_deinit(comm);
    osm_json_release(push);
    return SONAVI_CALL_START_ALREADY_EXISTS;
  }
  mrl_call_param_t* cparam = sonavi_comm_create_call_param_from_push_data(
      comm, push, kSvcKeyBase, call, _cb_call_state, _cb_mevent, _cb_event, _cb_recv_vfrm, _cb_recv_pfrm);
  if (!cparam) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create call param from %s", "push data");
    // Undoes the registration first and the initialisation second, the reverse of the set-up.
    // in_use is still 0 and no extra reference was taken, so the return code is the only sign the
    // application gets and the object can be used again.
    sonavi_comm_unregister(comm);
    sonavi_comm_deinit(comm);
    osm_json_release(push);
    return SONAVI_CALL_START_NO_CALL_PARAM;
  }
  // Before the engine call exists: its finaliser gives the reference back.
  take_extra_ref(call);
  comm->in_use = 1;
  bool responded = false;
  if (mrl_call_t* ec = create_engine_call(call)) {
    sonavi_comm_reg_feat_shares(comm, cparam, ec);
    osm_error_t err{};
    // The call joins the session named by the push's sid, which is why the responder needs no REST
    // request of its own.
    responded = mrl_call_respond_call(ec, cparam, &comm->target, sid, &err);
    if (responded) {
      mrl_call_set_rx_app_data_req_cb(ec, nullptr, _cb_recv_short_data, call);
    } else {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to respond call[peer:(%s/%s)] %s", comm->peer_userid, comm->peer_svc_id,
              err.text);
    }
  }
  sonavi_comm_release_call_param(comm, cparam);
  osm_json_release(push);
  // An engine call that cannot be made or refuses to respond ends the call
  // here: the application hears DISCONNECTED and the map lets go of it.
  if (!responded) _set_call_disconnected(call, SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL, false, nullptr);
  return SONAVI_CALL_START_OK;
}

bool sonavi_call_accept(sonavi_call_t* call, int32_t media, const void* init_data) {
  if (!check_in_use(__func__, call)) return false;
  // The engine is given the complement of the low two bits of media: 3 becomes 0, 1 becomes 2, 2
  // becomes 1 and 0 becomes 3. The higher bits of media have no effect.
  uint32_t m = ~static_cast<uint32_t>(media) & 3u;
  if (m < 1 || m > 3) m = 0;
  mrl_call_xchg_data_t xchg{};
  if (init_data) {
    copy_init_data(&call->init_data, init_data);
    // The peer's flag was read at R_NEW_COMM, just before CALL_VERIFIED was dispatched, so this
    // comparison is meaningful once that event has been seen. Clearing our own flag keeps the
    // answer sent to the peer in line with what rsp_prep_on() will say here.
    if (call->init_data.rsp_prep && !call->peer_init_data.rsp_prep) {
      OSM_LOG(OSM_LOG_INFO, kTag, "responder prepare status cannot be activated due to peer capability");
      call->init_data.rsp_prep = 0;
    }
    init_data_json(call->init_data, &xchg);
  }
  // The reference keeps the engine call alive until the accept has returned, even if the
  // disconnect task takes it out of the record in the meantime.
  mrl_call_t* ec = sonavi_comm_retain_call(&call->comm);
  osm_error_t err{};
  const bool ok = mrl_call_accept_call(ec, m, init_data ? &xchg : nullptr, &err);
  if (!ok) OSM_LOG(OSM_LOG_MIN, kTag, "cannot accept call. %s", err.text);
  sonavi_comm_release_call(ec);
  return ok;
}

bool sonavi_call_finish_preparation(sonavi_call_t* call) {
  if (!check_in_use(__func__, call)) return false;
  mrl_call_t* ec = sonavi_comm_retain_call(&call->comm);
  const int32_t role = mrl_call_get_role(ec);
  bool sent = false;
  // All four conditions are needed: an engine call, the responder's side, preparation agreed by
  // both, and an established call. An initiator calling this gets false and a log line, and the
  // call goes on.
  if (ec && role == MRL_CALL_ROLE_RESPONDER && rsp_prep_on(call) && _mrl_call_get_state(ec) == MRL_CALL_STATE_COMM) {
    static const char kFin[] = "{}";
    // sizeof includes the terminating NUL, so three bytes are sent for the two-character text.
    const mrl_call_app_data_t data{SONAVI_CALL_RSP_PREP_FIN_TYPE, reinterpret_cast<const uint8_t*>(kFin),
                                   sizeof(kFin)};
    osm_obj_retain(call, kOwner, __FILE__, __LINE__);  // for the completion
    osm_error_t err{};
    sent = mrl_call_send_app_data(ec, &data, nullptr, _cb_rsp_prep_fin_result, call, &err);
    if (!sent) {
      // A refused send brings no completion, so the reference taken for it is returned here; on
      // success _cb_rsp_prep_fin_result does that.
      osm_obj_release(call, kOwner, __FILE__, __LINE__);
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send rsp-prep fin msg");
      _call_end(call, SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL, "rsp-prep-fin-send-fail");
    }
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            "not valid state for sending call-prepared-msg. role=%s, proc-rsp-prep=%d, support-rsp-prep=%d, "
            "last-evt=%d",
            mrl_call_role_str(role), call->peer_init_data.rsp_prep, call->init_data.rsp_prep, call->comm.last_evt.load());
  }
  sonavi_comm_release_call(ec);
  return sent;
}

bool _call_end(sonavi_call_t* call, int32_t end_reason, const char* phrase) {
  if (!check_in_use(__func__, call)) return false;
  osm_ova_t* pack = sonavi_env_new_pack("endcall");
  if (!pack) return false;
  osm_ova_put_obj(pack, call);
  osm_ova_put(pack, end_reason);
  sonavi_env_pack_put_text(pack, phrase);
  post(_task_call_end, pack);
  // True means that the end has been queued, not that the call is over; that is told by the
  // DISCONNECTED event. Unlike _set_call_disconnected this posts even from the engine callback
  // queue, so a handler that ends the call returns before the end is carried out.
  return true;
}

bool sonavi_call_end(sonavi_call_t* call, int32_t end_reason) { return _call_end(call, end_reason, nullptr); }

void _set_call_disconnected(sonavi_call_t* call, int32_t end_reason, bool by_peer, const char* phrase) {
  // Callers may hold no reference of their own, so one is taken while the pack is being filled.
  // The retain fails on a call that is already being destroyed, and there is then nobody left to
  // tell.
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set disconnected, [already released call]");
    return;
  }
  osm_ova_t* pack = sonavi_env_new_pack("disconnect");
  if (pack) {
    osm_ova_put_obj(pack, call);
    osm_ova_put(pack, end_reason);
    osm_ova_put<uint8_t>(pack, by_peer ? 1 : 0);
    sonavi_env_pack_put_text(pack, phrase);
  }
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
  if (!pack) return;
  // Running in place means that comm->disconnected is set by the time this returns, so the rest of
  // an engine callback or task already sees the call as ended. From other threads the task waits
  // its turn behind what is queued there.
  if (on_cbq()) {
    _task_set_call_disconnected(pack);
  } else {
    post(_task_set_call_disconnected, pack);
  }
}

// ---- engine callbacks ----------------------------------------------------------------------

void _cb_call_state(mrl_call_cst_t* cst) {
  if (!on_cbq()) OSM_LOG_ASSERT("Not called on marlo api queue");
  auto* call = static_cast<sonavi_call_t*>(cst ? cst->user_data : nullptr);
  if (!call) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%p] state : %s", static_cast<void*>(call), mrl_call_state_str(cst->state));
  // After a local end the engine still reports its own RELEASED. The statistics and the event have
  // been dealt with by then, so the late state is just logged.
  if (call->comm.disconnected) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%p] is already disconnected. state ignored", static_cast<void*>(call));
    return;
  }
  sonavi_event_t evt{};
  switch (cst->state) {
    case MRL_CALL_STATE_I_CONNECTED:
      evt.type = SONAVI_EVENT_TYPE_CALL_WAITANSWER;
      evt.call_waitanswer.user_config = sonavi_comm_get_user_config(&call->comm);
      dispatch(call, &evt);
      break;
    case MRL_CALL_STATE_R_NEW_COMM:
      // The responder learns the caller's message and preparation flag here, in time for the
      // CALL_VERIFIED event and for the comparison in sonavi_call_accept.
      read_peer_init_data(call, cst->u.r_new_comm.xchg_data, cst->u.r_new_comm.xchg_data_len);
      evt.type = SONAVI_EVENT_TYPE_CALL_VERIFIED;
      evt.call_verified.peer_resp_prep = call->peer_init_data.rsp_prep;
      memcpy(evt.call_verified.init_data, call->peer_init_data.msg, sizeof(evt.call_verified.init_data));
      evt.call_verified.user_config = sonavi_comm_get_user_config(&call->comm);
      dispatch(call, &evt);
      break;
    case MRL_CALL_STATE_COMM:
      on_comm(call, cst);
      break;
    case MRL_CALL_STATE_RELEASED:
      on_released(call, cst);
      break;
    default:
      break;
  }
}

void _cb_event(mrl_call_evt_data_t* evt) {
  auto* call = static_cast<sonavi_call_t*>(evt ? evt->user_data : nullptr);
  if (!call) return;
  sonavi_comm_t* comm = &call->comm;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%p] evt: %s", static_cast<void*>(call), mrl_call_evt_str(evt->evt));
  sonavi_event_t out{};
  switch (evt->evt) {
    case MRL_CALL_EVT_PATH_ESTABLISHED: {
      // The engine may report a path more than once. The work that waited for it, a pending hold
      // and a pending screen-share start, is run for the first report only.
      const bool was_connected = comm->connected != 0;
      comm->connected = 1;
      if (was_connected) break;
      _sonavi_call_run_pended_hold(call);
      if (comm->scrn_started) {
        // The screen-share start that waited for the path starts now.
        sonavi_result_cb handler = comm->scrn_result_handler;
        void* user = comm->scrn_result_user;
        // The pending start is cleared before it is carried out, with its handler and user pointer
        // saved in locals. Otherwise sonavi_comm_start_screen_sharing would find the old request
        // still marked.
        comm->scrn_started = 0;
        comm->scrn_result_handler = nullptr;
        comm->scrn_result_user = nullptr;
        sonavi_comm_start_screen_sharing(comm, user, handler);
      }
      break;
    }
    case MRL_CALL_EVT_ACCESS_NET_UNAVAIL: {
      const auto* d = static_cast<const mrl_call_acc_net_unavail_t*>(evt->data);
      if (!d || !comm->evt_handler || comm->disconnected) break;
      out.type = SONAVI_EVENT_TYPE_CALL_NET_UNAVAILABLE;
      // The engine says whether the local side lost its network, the event whether the peer's did,
      // hence the inversion.
      out.call_net_unavailable.peer_side = d->local ? 0 : 1;
      out.call_net_unavailable.release_after_sec = d->release_after_sec;
      dispatch(call, &out);
      break;
    }
    case MRL_CALL_EVT_ACCESS_NET_RECONNECTED: {
      const auto* d = static_cast<const mrl_call_acc_net_reconn_t*>(evt->data);
      // A reconnection is announced only when its reason includes the detected-available bit;
      // others pass without an event, so the application may not see a REAVAILABLE for each
      // reconnection.
      if (!d || !comm->evt_handler || comm->disconnected || !(d->reason & MRL_CALL_NET_RECONN_DETECT_AVAIL)) break;
      out.type = SONAVI_EVENT_TYPE_CALL_NET_REAVAILABLE;
      out.call_net_reavailable.peer_side = d->local ? 0 : 1;
      dispatch(call, &out);
      break;
    }
    default:
      break;
  }
}

void _cb_mevent(mrl_call_mevt_data_t* mevt) {
  auto* call = static_cast<sonavi_call_t*>(mevt ? mevt->user_data : nullptr);
  if (!call) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%p] media kind[%s] mevt: %s", static_cast<void*>(call),
          mrl_media_type_str(static_cast<int32_t>(mevt->media_type)),
          mrl_call_mevt_str(static_cast<int32_t>(mevt->kind)));
  sonavi_comm_handler_mevent(&call->comm, mevt);
}

// The engine's frame records behind the callbacks' opaque frame types are
// the received video and presentation frames of sonavi_comm_media_deps.h.
// A frame passes on with its call and its sender's service id.
namespace {
template <typename Frame>
const Frame* passable(void* call, void* frame, const char* kind, const char* no_svc_id) {
  // The cast is unchecked, so Frame must match the callback it is used from. The incoming pointer
  // types are opaque and the compiler cannot spot a mix-up.
  const auto* f = static_cast<const Frame*>(frame);
  if (!call || !f) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot process received %s. call=%p %s=%p", kind, call, kind, frame);
    return nullptr;
  }
  // The sender is identified by service id as well, so a frame without one cannot be attributed
  // and is dropped; the call itself is not affected.
  if (!f->src_svcid) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "%s", no_svc_id);
    return nullptr;
  }
  return f;
}
}  // namespace

void _cb_recv_vfrm(struct mrl_vfrm* frame, void* user) {
  // There is no test of the disconnected flag here: frames stop because the disconnect task resets
  // the frame handler before it dispatches DISCONNECTED.
  if (const auto* f = passable<mrl_recv_vidfrm_t>(user, frame, "vfrm", "Received video frame without service-id."))
    sonavi_comm_handler_rx_video_frame(&static_cast<sonavi_call_t*>(user)->comm, f);
}

void _cb_recv_pfrm(struct mrl_pfrm* frame, void* user) {
  if (const auto* f =
          passable<mrl_recv_presn_frm_t>(user, frame, "pfrm", "Received presentation frame without service-id"))
    sonavi_comm_handler_rx_scrn_shr_frame(&static_cast<sonavi_call_t*>(user)->comm, f);
}

// ---- call operations ----------------------------------------------------------------------------

bool sonavi_call_send_short_data_to_peer(sonavi_call_t* call, const char* type, const void* data, int32_t size,
                                         void* ctx, sonavi_result_cb cb) {
  if (!check_in_use(__func__, call)) return false;
  // Tested before the conversion to an unsigned length below, where -1 would turn into
  // 18446744073709551615.
  if (size < 0) {
    OSM_LOG_ASSERT("invalid short data size (%d)", size);
    return false;
  }
  sonavi_result_ctx_t* rctx = sonavi_result_ctx_create(call, cb, ctx);
  if (!rctx) {
    OSM_LOG_ASSERT("cannot create short-data-req-ctx");
    return false;
  }
  mrl_call_t* ec = sonavi_comm_retain_call(&call->comm);
  const mrl_call_app_data_t app{type, static_cast<const uint8_t*>(data), static_cast<uint64_t>(size)};
  osm_error_t err{};
  const bool ok = mrl_call_send_app_data(ec, &app, nullptr, _cb_short_data_result, rctx, &err);
  sonavi_comm_release_call(ec);
  if (!ok) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "sending application data failed");
    // A refused send will not reach _cb_short_data_result, so the context is released here and the
    // application's callback is not run; the false return value is its answer.
    sonavi_result_ctx_release(rctx);
  }
  return ok;
}

bool sonavi_call_set_audio_route(sonavi_call_t* call, int32_t route, bool flag) {
  if (!check_in_use(__func__, call)) return false;
  if (call->comm.disconnected) return false;
  mrl_call_t* ec = sonavi_comm_retain_call(&call->comm);
  // The engine's last argument is the opposite of flag: true goes in as false.
  const bool ok =
      mrl_call_media_audio_notify_hw_loudness(ec, MRL_AUDIO_HW_TYPE_ALL, sonavi_audio_route_to_mrl(route), !flag);
  sonavi_comm_release_call(ec);
  return ok;
}

bool sonavi_call_get_peer_video_pause_state(sonavi_call_t* call, bool* paused, int32_t* reason) {
  if (!check_in_use(__func__, call)) return false;
  if (!paused || !reason) {
    OSM_LOG_ASSERT("invalid parameter. paused=%p reason=%p", static_cast<void*>(paused), static_cast<void*>(reason));
    return false;
  }
  // The query lives on this stack frame, which is sound because both branches below finish the
  // task before the function returns.
  peer_vid_pause_query q{call, paused, reason};
  // On the engine callback queue itself the query runs in place: waiting
  // for the queue it runs on would stop it for good.
  if (on_cbq()) {
    _task_get_peer_video_pause_state(&q);
  } else {
    osm_workqueue_sync(mrl_man_get_cbq(), _task_get_peer_video_pause_state, &q);
  }
  return true;
}

namespace {

// The shared or exclusively shared contents of the call: set with data, or
// unset without.
bool call_contents(const char* func, sonavi_call_t* call, bool exclusive, bool set, const void* data, int32_t size,
                   void* ctx, sonavi_result_cb cb) {
  // The entry's name comes in as an argument so that the log names the function the application
  // called, not this shared helper.
  if (!check_in_use(func, call)) return false;
  mrl_feat_share_t* fs = exclusive ? call->comm.fs_excl_cs : call->comm.fs_cs;
  if (!set) {
    OSM_LOG(OSM_LOG_INFO, kTag, "%s()", func);
    return sonavi_comm_unset_shared_contents(&call->comm, fs, ctx, cb);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() shared-contents-size=%d", func, size);
  return sonavi_comm_set_shared_contents(&call->comm, fs, data, size, ctx, cb);
}

}  // namespace

bool sonavi_call_set_shared_contents(sonavi_call_t* call, const void* data, int32_t size, void* ctx,
                                     sonavi_result_cb cb) {
  return call_contents(__func__, call, false, true, data, size, ctx, cb);
}

bool sonavi_call_unset_shared_contents(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  return call_contents(__func__, call, false, false, nullptr, 0, ctx, cb);
}

bool sonavi_call_set_exclusively_shared_contents(sonavi_call_t* call, const void* data, int32_t size, void* ctx,
                                                 sonavi_result_cb cb) {
  return call_contents(__func__, call, true, true, data, size, ctx, cb);
}

bool sonavi_call_unset_exclusively_shared_contents(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  return call_contents(__func__, call, true, false, nullptr, 0, ctx, cb);
}

// ---- forwarding entries (a call or a conference) --------------------------------------------------

namespace {

// A plain reinterpretation without any offset: the object passed in must have its communication
// record at its very start, which is what lets one set of entries serve both kinds.
sonavi_comm_t* as_comm(void* obj) { return static_cast<sonavi_comm_t*>(obj); }

int32_t sample_format(bool pcm16) { return pcm16 ? SONAVI_SAMPLE_FORMAT_S16 : SONAVI_SAMPLE_FORMAT_FLOAT; }

// The engine call of `obj` held for the length of a scope.
class engine_call_ref {
 public:
  explicit engine_call_ref(sonavi_comm_t* comm) : call_(sonavi_comm_retain_call(comm)) {}
  ~engine_call_ref() { sonavi_comm_release_call(call_); }
  // A copy would release the same reference a second time in its destructor.
  engine_call_ref(const engine_call_ref&) = delete;
  engine_call_ref& operator=(const engine_call_ref&) = delete;
  // Null when the record has no engine call, as before the REST answer or after the disconnection.
  // Users that need one test for it; the others pass it on.
  mrl_call_t* get() const { return call_; }

 private:
  mrl_call_t* call_;
};

}  // namespace

bool sonavi_call_enable_video(void* obj, void* ctx, sonavi_result_cb cb) {
  engine_call_ref ec(as_comm(obj));
  // The reference is dropped after the return value has been computed, so the engine call outlives
  // the whole change request.
  return sonavi_comm_video_change(as_comm(obj), 1, 0, ec.get(), ctx, cb) != 0;
}

bool sonavi_call_disable_video(sonavi_call_t* call, int32_t reason, void* ctx, sonavi_result_cb cb) {
  engine_call_ref ec(comm_of(call));
  return sonavi_comm_video_change(comm_of(call), 0, reason, ec.get(), ctx, cb) != 0;
}

bool sonavi_call_pause_video_send(sonavi_call_t* call, int32_t reason, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_pause_video_send(comm_of(call), reason, 0, ctx, cb, nullptr, nullptr) != 0;
}

bool sonavi_call_resume_video_send(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_resume_video_send(comm_of(call), 0, ctx, cb, nullptr, nullptr) != 0;
}

bool sonavi_call_req_mute_peer_audio_send(sonavi_call_t* call, bool mute, void* ctx, sonavi_result_cb cb) {
  if (!check_in_use(__func__, call)) return false;
  return sonavi_comm_req_mute_peer_audio_send(&call->comm, mute ? 1 : 0, call->comm.peer_userid,
                                              call->comm.peer_svc_id, ctx, cb) != 0;
}

bool sonavi_mute_audio_send(void* obj, bool mute, bool share, void* ctx, sonavi_result_cb cb, void* share_ctx,
                            sonavi_result_cb share_cb) {
  return sonavi_comm_mute_audio_send(as_comm(obj), mute ? 1 : 0, share ? 1 : 0, ctx, cb, share_ctx, share_cb) != 0;
}

bool sonavi_silence_all_peers_audio_playout(void* obj, bool silence, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_silence_all_peers_audio_playout(as_comm(obj), silence ? 1 : 0, ctx, cb) != 0;
}

bool sonavi_set_send_ns(void* obj, bool enable, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_set_send_ns(as_comm(obj), enable ? 1 : 0, ctx, cb) != 0;
}

// Null is answered with false before the atomic flag is read, so asking without a call means "not
// muted".
bool sonavi_is_audio_send_muted(void* obj) { return obj && as_comm(obj)->aud_tx_muted.load() != 0; }

bool sonavi_is_peer_audio_silenced(void* obj) { return obj && as_comm(obj)->aud_rx_muted.load() != 0; }

bool sonavi_is_video_send_paused(void* obj) { return sonavi_comm_get_video_send_paused(as_comm(obj)) != 0; }

int32_t sonavi_get_duration(void* obj) {
  engine_call_ref ec(as_comm(obj));
  // -1 sets "no engine call" apart from a call whose duration is still 0.
  if (!ec.get()) return -1;
  return static_cast<int32_t>(mrl_call_get_comm_duration(ec.get()));
}

sonavi_dbg_mon_info_t* sonavi_get_dbg_mon_info(void* obj) {
  // Tested before the reference is taken, since the helper further down needs a record as well as
  // an engine call.
  if (!obj) return nullptr;
  engine_call_ref ec(as_comm(obj));
  if (!ec.get()) return nullptr;
  return sonavi_comm_get_dbg_mon_info(as_comm(obj), ec.get());
}

int32_t sonavi_get_audio_data(void* obj, uint32_t sample_rate, bool pcm16, uint32_t count, void* buffer,
                              uint32_t buffer_size, sonavi_rx_audio_level_info_t* levels) {
  return sonavi_comm_get_audio_data(as_comm(obj), sample_rate, sample_format(pcm16), count, buffer, buffer_size,
                                    levels);
}

int32_t sonavi_put_audio_data(void* obj, uint32_t sample_rate, bool pcm16, const void* samples, uint32_t size,
                              int8_t* level) {
  return sonavi_comm_put_audio_data(as_comm(obj), sample_rate, sample_format(pcm16), samples, size, level);
}

int32_t sonavi_put_video_data(void* obj, uint64_t tick, uint32_t width, uint32_t height, uint32_t rotation,
                              const uint8_t* image) {
  // The sizes and the rotation change from unsigned to signed here, so a value above 2147483647
  // would arrive as negative.
  return sonavi_comm_put_video_data(as_comm(obj), static_cast<int64_t>(tick), static_cast<int32_t>(width),
                                    static_cast<int32_t>(height), static_cast<int32_t>(rotation), image);
}

int32_t sonavi_put_screen_sharing_data(void* obj, uint64_t tick, uint32_t width, uint32_t height, uint32_t rotation,
                                       const uint8_t* image) {
  return sonavi_comm_put_screen_sharing_data(as_comm(obj), static_cast<int64_t>(tick), static_cast<int32_t>(width),
                                             static_cast<int32_t>(height), static_cast<int32_t>(rotation), image);
}

int32_t sonavi_put_aec_ref_audio_data(void* obj, uint32_t sample_rate, bool pcm16, const void* samples, uint32_t size,
                                      uint8_t* status) {
  return sonavi_comm_put_aec_ref_audio_data(as_comm(obj), sample_rate, sample_format(pcm16), samples, size,
                                            reinterpret_cast<int8_t*>(status));
}

bool sonavi_start_user_aec_ref(void* obj, void* ctx, sonavi_result_cb cb) {
  return _proc_user_aec_ref(as_comm(obj), 1, ctx, cb) != 0;
}

bool sonavi_stop_user_aec_ref(void* obj, void* ctx, sonavi_result_cb cb) {
  return _proc_user_aec_ref(as_comm(obj), 0, ctx, cb) != 0;
}

bool sonavi_iagc_start(void* obj, float mic_level, float spk_level, void* level_user_ptr,
                       sonavi_iagc_level_cb level_cb, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_iagc_start(as_comm(obj), mic_level, spk_level, level_user_ptr, level_cb, ctx, cb) != 0;
}

bool sonavi_iagc_inform_hw_level(void* obj, sonavi_audio_hw_type_e type, float level, void* user_ptr,
                                 sonavi_result_cb cb) {
  return sonavi_comm_iagc_inform_hw_level(as_comm(obj), type, level, user_ptr, cb) != 0;
}

bool sonavi_start_screen_sharing(void* obj, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_start_screen_sharing(as_comm(obj), ctx, cb) != 0;
}

bool sonavi_stop_screen_sharing(void* obj, void* ctx, sonavi_result_cb cb) {
  // Without a reason from the application the stop is reported as the user's own; the variant
  // below translates a given reason into the engine's code first.
  return sonavi_comm_stop_screen_sharing(as_comm(obj), MRL_CALL_REL_CODE_USER, ctx, cb) != 0;
}

bool sonavi_stop_screen_sharing_with_reason(void* obj, int32_t reason, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_stop_screen_sharing(as_comm(obj), sonavi_screen_sharing_stop_reason_to_mrl_code(reason), ctx,
                                         cb) != 0;
}

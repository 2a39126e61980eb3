/*
 * Builds, reads and prints the session-control bodies carried in a signalling message: keep-alive
 * and TAP, each as request and response. A body object holds a reference on a session message,
 * which in turn holds one on the qrn_msg_t that owns the protobuf tree, so releasing the body
 * object unwinds the whole chain. The create functions start an empty message to be filled by the
 * setters, while the create_from_msg functions check a received message and then share its body.
 * Templates hold the common code, and the family traits supply what differs between the bodies.
 */
#include "signalling/qrn_sess_msg.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_time.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_sess_msg_int.h"

#define SESS_MSG_TAG "QRN_SESS_MSG"

// The four body families share their code; these log under the public
// function's name, which the callers pass in.
#define SC_LOG(func, lvl, fmt, ...)                                                                  \
  do {                                                                                               \
    if (osm_log_level.load(std::memory_order_relaxed) >= (lvl))                                      \
      osm_log_print((lvl), SESS_MSG_TAG, "--", (func), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
// The line number logged is that of the shared template, as only the function name comes from the
// caller.
#define SC_ASSERT(func, fmt, ...) osm_log_assert((func), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// Holds one reference on smsg. The body pointer is borrowed from the message below it and is valid
// only as long as that reference is held.
struct qrn_scmsg_ka_req {
  osm_obj_t obj;  // "ka_req-msg"
  qrn_sess_msg_t* smsg;
  MsgScKeepaliveReq* body;  // inside smsg's quarn_sc_msg
};
struct qrn_scmsg_ka_rsp {
  osm_obj_t obj;  // "ka_rsp-msg"
  qrn_sess_msg_t* smsg;
  MsgScKeepaliveRsp* body;
};
struct qrn_scmsg_tap_req {
  osm_obj_t obj;  // "tap_req-msg"
  qrn_sess_msg_t* smsg;
  MsgScTapReq* body;
};
struct qrn_scmsg_tap_rsp {
  osm_obj_t obj;  // "tap_rsp-msg"
  qrn_sess_msg_t* smsg;
  MsgScTapRsp* body;
};

namespace {

constexpr size_t kAddrPackMax = 1024;
constexpr size_t kAddrPrintMax = 128;
// Returned for a response that carries no release code, so absence reads as a normal release.
constexpr uint32_t kRelCodeAbsent = 1;     // NORMAL
// Returned when the response object itself is null, which keeps that case apart from an absent
// code.
constexpr uint32_t kRelCodeNullObj = 1000;  // UNKNOWN_ERROR

// What tells one body family from another.
template <typename Obj>
struct family;

// A request and its response share the same code; the message type and the sc_case tell them
// apart. All of these must agree before a received message is accepted.
template <>
struct family<qrn_scmsg_ka_req_t> {
  using body_t = MsgScKeepaliveReq;
  static constexpr const char* label = "ka_req-msg";
  static constexpr const char* name = "ka_req";
  static constexpr uint32_t type = QRN_MSG_TYPE_REQ;
  static constexpr uint32_t code = QRN_SCMSG_CODE_KEEPALIVE;
  static constexpr QuarnScMsg__ScCase sc_case = QUARN_SC_MSG__SC_KA_REQ;
  static constexpr const char* fail_obj = "cannot allocate sess_ka msg";
  static constexpr const char* fail_smsg = "cannot allocate sess_msg in ka";
  static constexpr const char* fail_body = "cannot allocate memory for ka_req";
  static void init(body_t* b) { msg_sc_keepalive_req__init(b); }
  // Returns a reference so that the same accessor serves to attach a new body and to read a
  // received one. In protobuf-c the members of a oneof share storage, so the pointer means
  // something only when sc_case names this member.
  static body_t*& slot(QuarnScMsg* sc) { return sc->ka_req; }
};
template <>
struct family<qrn_scmsg_ka_rsp_t> {
  using body_t = MsgScKeepaliveRsp;
  static constexpr const char* label = "ka_rsp-msg";
  static constexpr const char* name = "ka_rsp";
  static constexpr uint32_t type = QRN_MSG_TYPE_FRSP;
  static constexpr uint32_t code = QRN_SCMSG_CODE_KEEPALIVE;
  static constexpr QuarnScMsg__ScCase sc_case = QUARN_SC_MSG__SC_KA_RSP;
  static constexpr const char* fail_obj = "cannot allocate sess_ka msg";
  static constexpr const char* fail_smsg = "cannot allocate sess_msg in ka";
  static constexpr const char* fail_body = "cannot allocate memory for ka_rsp";
  static void init(body_t* b) { msg_sc_keepalive_rsp__init(b); }
  static body_t*& slot(QuarnScMsg* sc) { return sc->ka_rsp; }
};
template <>
struct family<qrn_scmsg_tap_req_t> {
  using body_t = MsgScTapReq;
  static constexpr const char* label = "tap_req-msg";
  static constexpr const char* name = "tap_req";
  static constexpr uint32_t type = QRN_MSG_TYPE_REQ;
  static constexpr uint32_t code = QRN_SCMSG_CODE_TAP;
  static constexpr QuarnScMsg__ScCase sc_case = QUARN_SC_MSG__SC_TAP_REQ;
  static constexpr const char* fail_obj = "cannot allocate tap_req msg";
  static constexpr const char* fail_smsg = "cannot allocate tap_req in tap";
  static constexpr const char* fail_body = "cannot allocate memory for tap_req";
  static void init(body_t* b) { msg_sc_tap_req__init(b); }
  static body_t*& slot(QuarnScMsg* sc) { return sc->tap_req; }
};
template <>
struct family<qrn_scmsg_tap_rsp_t> {
  using body_t = MsgScTapRsp;
  static constexpr const char* label = "tap_rsp-msg";
  static constexpr const char* name = "tap_rsp";
  static constexpr uint32_t type = QRN_MSG_TYPE_FRSP;
  static constexpr uint32_t code = QRN_SCMSG_CODE_TAP;
  static constexpr QuarnScMsg__ScCase sc_case = QUARN_SC_MSG__SC_TAP_RSP;
  static constexpr const char* fail_obj = "cannot allocate tap_rsp msg";
  static constexpr const char* fail_smsg = "cannot allocate tap_rsp in tap";
  static constexpr const char* fail_body = "cannot allocate memory for tap_rsp";
  static void init(body_t* b) { msg_sc_tap_rsp__init(b); }
  static body_t*& slot(QuarnScMsg* sc) { return sc->tap_rsp; }
};

// Runs when the last reference goes. The sc pointer is not freed separately, because it belongs to
// the message being released.
void sess_msg_destroy(void* arg) {
  auto* smsg = static_cast<qrn_sess_msg_t*>(arg);
  qrn_msg_release(smsg->msg);
  osm_mem_release(smsg);
}

template <typename Obj>
void body_obj_destroy(void* arg) {
  // The body is left alone here: it goes with the message, once no one else holds that.
  auto* o = static_cast<Obj*>(arg);
  qrn_sess_msg_release(o->smsg);
  osm_mem_release(o);
}

// Takes over the caller's reference on smsg.
template <typename Obj>
Obj* body_obj_wrap(qrn_sess_msg_t* smsg, typename family<Obj>::body_t* body) {
  // On failure the reference on smsg stays with the caller, who must release it; ownership moves
  // only when an object is returned.
  auto* o = static_cast<Obj*>(osm_mem_calloc(nullptr, 8, 1, sizeof(Obj)));
  if (o == nullptr) return nullptr;
  o->smsg = smsg;
  o->body = body;
  osm_obj_init(o, family<Obj>::label, body_obj_destroy<Obj>, o);
  return o;
}

template <typename Obj>
Obj* body_create(const char* func) {
  using F = family<Obj>;
  qrn_sess_msg_t* smsg = qrn_sess_msg_create();
  if (smsg == nullptr) {
    SC_LOG(func, OSM_LOG_CRIT, "%s", F::fail_smsg);
    return nullptr;
  }
  // Taken from the protobuf allocator because the body is later freed as part of the message tree.
  auto* body = static_cast<typename F::body_t*>(qrn_pb_allocator.alloc(nullptr, sizeof(typename F::body_t)));
  if (body == nullptr) {
    SC_LOG(func, OSM_LOG_CRIT, "%s", F::fail_body);
    qrn_sess_msg_release(smsg);
    return nullptr;
  }
  // Sets the protobuf-c descriptor and the defaults; without it the has_ flags and pointers would
  // hold no defined values.
  F::init(body);
  // From here the body belongs to the message and is freed with it.
  F::slot(smsg->sc) = body;
  // Must go with the slot: protobuf-c uses the case to decide which oneof member to pack and to
  // free, so a body attached without it would be neither sent nor released.
  smsg->sc->sc_case = F::sc_case;
  Obj* o = body_obj_wrap<Obj>(smsg, body);
  if (o == nullptr) {
    SC_LOG(func, OSM_LOG_CRIT, "%s", F::fail_obj);
    // The body is already attached, so this one release frees the body along with the message.
    qrn_sess_msg_release(smsg);
  }
  return o;
}

template <typename Obj>
Obj* body_create_from_msg(const char* func, qrn_msg_t* msg) {
  using F = family<Obj>;
  // The checks run from the header fields to the body, since the header and the oneof are set
  // independently and may disagree in a received message. The result is a view on the received
  // message and not a copy: a setter called on it changes that message.
  if (msg == nullptr) {
    SC_ASSERT(func, "cannot create %s from msg, msg is null", F::name);
    return nullptr;
  }
  uint32_t type = qrn_msg_get_msg_type(msg);
  if (type != F::type) {
    SC_LOG(func, OSM_LOG_CRIT, "cannot create %s from msg, msg type invalid. (%u)", F::name, type);
    return nullptr;
  }
  uint32_t cls = qrn_msg_get_msg_cls(msg);
  if (cls != QRN_MSG_CLS_SC) {
    SC_LOG(func, OSM_LOG_CRIT, "cannot create %s from msg, msg cls invalid. (%u)", F::name, cls);
    return nullptr;
  }
  uint32_t code = qrn_msg_get_msg_name(msg);
  if (code != F::code) {
    SC_LOG(func, OSM_LOG_CRIT, "cannot create %s from msg, msg name invalid. (%u)", F::name, code);
    return nullptr;
  }
  QuarnMsg* m = qrn_msg_get_msg(msg);
  if (m->body_case != QUARN_MSG__BODY_SC_MSG) {
    SC_LOG(func, OSM_LOG_CRIT, "cannot create %s from msg, msg body invalid. (%d)", F::name,
           static_cast<int>(m->body_case));
    return nullptr;
  }
  // A missing sc_msg becomes -1, which equals no oneof case, so the condition below stops before
  // slot would dereference the null pointer.
  int sc_case = m->sc_msg != nullptr ? static_cast<int>(m->sc_msg->sc_case) : -1;
  if (sc_case != static_cast<int>(F::sc_case) || F::slot(m->sc_msg) == nullptr) {
    SC_LOG(func, OSM_LOG_CRIT, "cannot create %s from msg, sc_case invalid. (%d)", F::name, sc_case);
    return nullptr;
  }
  // Takes its own reference on msg, so the caller may release theirs while the body object lives
  // on.
  qrn_sess_msg_t* smsg = qrn_sess_msg_create_from_msg(msg);
  if (smsg == nullptr) {
    SC_LOG(func, OSM_LOG_CRIT, "cannot make sess_msg to create %s", F::name);
    return nullptr;
  }
  Obj* o = body_obj_wrap<Obj>(smsg, F::slot(smsg->sc));
  if (o == nullptr) {
    SC_LOG(func, OSM_LOG_CRIT, "%s", F::fail_obj);
    qrn_sess_msg_release(smsg);
  }
  return o;
}

template <typename Obj>
qrn_msg_t* body_get_msg(const char* func, Obj* o) {
  // The message is returned without a new reference; a caller that needs it beyond the life of the
  // body object must retain it first.
  if (o == nullptr) {
    SC_ASSERT(func, "cannot get msg, %s is null", family<Obj>::name);
    return nullptr;
  }
  return o->smsg->msg;
}

template <typename Obj>
void body_release(Obj* o) {
  if (o != nullptr) osm_obj_release_default(o);
}

// Result fields: anything but OK reads as NOK, so an unknown value never
// passes for success.
template <typename Body>
void set_result(Body* b, uint32_t r) {
  // The has_ flag makes an explicit OK differ from an absent result on the wire. Any non-zero r is
  // stored as NOK, so 7 and 1 give the same message.
  b->has_result = 1;
  b->result = r != 0 ? QUARN_RESULT__NOK : QUARN_RESULT__OK;
}
template <typename Body>
uint32_t get_result(const Body* b) {
  // A response that leaves the result out counts as OK; only a result that is present can refuse.
  if (!b->has_result) return QRN_RESULT_OK;
  return qrn_pb_enum_value(b->result) == QUARN_RESULT__OK ? QRN_RESULT_OK : QRN_RESULT_NOK;
}

// Bounded appender for the printer: stops for good once the buffer is full.
class line_writer {
 public:
  // Needs a size of at least 1, because the terminator is written at once.
  line_writer(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  // The format attribute counts the hidden this as argument 1, hence 2 and 3.
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (full_) return;
    va_list ap;
    va_start(ap, fmt);
    // Returns the length the whole text would have needed, without the terminator, and that is how
    // a cut is noticed below.
    int n = vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
    va_end(ap);
    if (n < 0) {
      full_ = true;
      return;
    }
    // Equal counts as cut too, since the terminator needs a byte. With size 10 and 6 bytes used, 4
    // are left: adding "abcd" gives n = 4, only "abc" is stored, and the length becomes 9.
    if (static_cast<size_t>(n) >= size_ - len_) {
      len_ = size_ - 1;
      full_ = true;
      return;
    }
    len_ += static_cast<size_t>(n);
  }
  // A return value equal to the buffer size means that the text was cut or formatting failed;
  // complete text gives at most size - 1.
  int result() const { return full_ ? static_cast<int>(size_) : static_cast<int>(len_); }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
  bool full_ = false;
};

// Shows an absent time as no-data, which the getters cannot do as they return 0 for it.
void print_ts(line_writer& w, protobuf_c_boolean has, int64_t ts) {
  if (has)
    w.add("ts:[%lld]\n", static_cast<long long>(ts));
  else
    w.add("ts:[no-data]\n");
}

void print_bool(line_writer& w, const char* name, protobuf_c_boolean has, protobuf_c_boolean v) {
  if (has)
    w.add("%s:[%s]\n", name, v ? "true" : "false");
  else
    w.add("%s:[no-data]\n", name);
}

template <typename Body>
void print_result_value(line_writer& w, const Body* b) {
  // Prints the raw number next to the name, so a value other than the two known ones shows as NOK
  // but can still be told apart.
  if (b->has_result)
    w.add("result:[%s(%d)]\n", qrn_pb_enum_value(b->result) == QUARN_RESULT__OK ? "OK" : "NOK",
          static_cast<int>(qrn_pb_enum_value(b->result)));
  else
    w.add("result:[no-data]\n");
}

template <typename Body>
void print_release(line_writer& w, const Body* b) {
  // The code is printed both as a name and as a number, and the code and the phrase are
  // independent: either may be absent without the other.
  if (b->has_rel_code)
    w.add("rel_code:[%s(%u)]\n", quarn_rel_code_to_str(b->rel_code), b->rel_code);
  else
    w.add("rel_code:[no-data]\n");
  if (b->rel_phrase != nullptr)
    w.add("rel_phrase:[%s]\n", b->rel_phrase);
  else
    w.add("rel_phrase:[no-data]\n");
}

}  // namespace

// ---- keep-alive request ------------------------------------------------------

qrn_scmsg_ka_req_t* qrn_scmsg_ka_req_create(void) { return body_create<qrn_scmsg_ka_req_t>(__func__); }

qrn_scmsg_ka_req_t* qrn_scmsg_ka_req_create_from_msg(qrn_msg_t* msg) {
  return body_create_from_msg<qrn_scmsg_ka_req_t>(__func__, msg);
}

qrn_msg_t* qrn_scmsg_ka_req_get_msg(qrn_scmsg_ka_req_t* o) { return body_get_msg(__func__, o); }

// An absent time and a time of 0 both give 0, so callers must take 0 to mean that there is nothing
// to echo.
int64_t qrn_scmsg_ka_req_get_ts(qrn_scmsg_ka_req_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get ts, ka_req is null");
    return 0;
  }
  return o->body->has_ts ? o->body->ts : 0;
}

void qrn_scmsg_ka_req_release(qrn_scmsg_ka_req_t* o) { body_release(o); }

void qrn_scmsg_ka_req_set_p2p_flag(qrn_scmsg_ka_req_t* o, uint8_t flag) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set p2p flag, ka_req is null");
    return;
  }
  // protobuf-c packs an optional field only when its has_ flag is set; the value alone would not
  // be sent.
  o->body->has_is_p2p = 1;
  o->body->is_p2p = flag != 0;
}

// The clock is read at this call, so time spent between it and the sending counts towards the
// round trip measured from the echo.
void qrn_scmsg_ka_req_set_ts_now(qrn_scmsg_ka_req_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set ts, ka_req is null");
    return;
  }
  o->body->has_ts = 1;
  o->body->ts = osm_time_get_ns();
}

// ---- keep-alive response -----------------------------------------------------

qrn_scmsg_ka_rsp_t* qrn_scmsg_ka_rsp_create(void) { return body_create<qrn_scmsg_ka_rsp_t>(__func__); }

qrn_scmsg_ka_rsp_t* qrn_scmsg_ka_rsp_create_from_msg(qrn_msg_t* msg) {
  return body_create_from_msg<qrn_scmsg_ka_rsp_t>(__func__, msg);
}

qrn_msg_t* qrn_scmsg_ka_rsp_get_msg(qrn_scmsg_ka_rsp_t* o) { return body_get_msg(__func__, o); }

uint32_t qrn_scmsg_ka_rsp_get_rel_code(qrn_scmsg_ka_rsp_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get rel code, ka_rsp is null");
    return kRelCodeNullObj;
  }
  // The raw code is handed out unchecked, so a received value may be one that this side has no
  // name for.
  return o->body->has_rel_code ? o->body->rel_code : kRelCodeAbsent;
}

// The text belongs to the body: it is valid until the object's message is freed or the phrase is
// set again. Null also stands for a response without a phrase.
const char* qrn_scmsg_ka_rsp_get_rel_phrase(qrn_scmsg_ka_rsp_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get rel phrase, ka_rsp is null");
    return nullptr;
  }
  return o->body->rel_phrase;
}

uint32_t qrn_scmsg_ka_rsp_get_result(qrn_scmsg_ka_rsp_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get result, ka_rsp is null");
    // A null object reads as NOK, while a response without a result reads as OK.
    return QRN_RESULT_NOK;
  }
  return get_result(o->body);
}

uint8_t qrn_scmsg_ka_rsp_get_so(qrn_scmsg_ka_rsp_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get so, ka_rsp is null");
    return 0;
  }
  // Absent and false both read as 0.
  return o->body->has_so_byforce && o->body->so_byforce ? 1 : 0;
}

int64_t qrn_scmsg_ka_rsp_get_ts(qrn_scmsg_ka_rsp_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get ts, ka_rsp is null");
    return 0;
  }
  return o->body->has_ts ? o->body->ts : 0;
}

void qrn_scmsg_ka_rsp_release(qrn_scmsg_ka_rsp_t* o) { body_release(o); }

void qrn_scmsg_ka_rsp_set_rel_code(qrn_scmsg_ka_rsp_t* o, uint32_t code) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set rel code, ka_rsp is null");
    return;
  }
  o->body->has_rel_code = 1;
  o->body->rel_code = code;
}

void qrn_scmsg_ka_rsp_set_rel_phrase(qrn_scmsg_ka_rsp_t* o, const char* text) {
  if (o == nullptr || text == nullptr) {
    OSM_LOG_ASSERT("cannot set rel phrase. ka_rsp=%p, rel_phrase=%p", static_cast<void*>(o),
                   static_cast<const void*>(text));
    return;
  }
  // The copy is made before the old phrase is freed, so a failed allocation leaves the old phrase
  // in place, and passing the current phrase back in works. It comes from the protobuf allocator
  // because the message frees it that way.
  char* copy = qrn_pb_strdup(text);
  if (copy == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot allocate rel phrase");
    return;
  }
  qrn_pb_allocator.free(nullptr, o->body->rel_phrase);
  o->body->rel_phrase = copy;
}

void qrn_scmsg_ka_rsp_set_result(qrn_scmsg_ka_rsp_t* o, uint32_t r) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set result, ka_rsp is null");
    return;
  }
  set_result(o->body, r);
}

void qrn_scmsg_ka_rsp_set_so(qrn_scmsg_ka_rsp_t* o, uint8_t so) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set so, ka_rsp is null");
    return;
  }
  o->body->has_so_byforce = 1;
  o->body->so_byforce = so != 0;
}

// Stores the time exactly as given, so an answer can echo the sender's own clock value and the two
// clocks need not agree.
void qrn_scmsg_ka_rsp_set_ts(qrn_scmsg_ka_rsp_t* o, int64_t ts) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set ts, ka_rsp is null");
    return;
  }
  o->body->has_ts = 1;
  o->body->ts = ts;
}

// ---- printer -----------------------------------------------------------------

int qrn_scmsg_print(qrn_msg_t* msg, char* buf, size_t size) {
  // Has to come before the writer is made, as the writer stores a terminator in buf at once and
  // computes with size.
  if (msg == nullptr || buf == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot print scmsg, invalid param");
    return 0;
  }
  QuarnMsg* m = qrn_msg_get_msg(msg);
  if (m->body_case != QUARN_MSG__BODY_SC_MSG) {
    OSM_LOG_ASSERT("cannot print scmsg, msg is not scmsg");
    return 0;
  }
  // Empties the buffer, so a return of 0 from here on leaves an empty string. The returns above
  // leave the buffer untouched.
  line_writer w(buf, size);
  const QuarnScMsg* sc = m->sc_msg;
  if (sc == nullptr) return 0;
  // Only the member named by sc_case may be read, and each case also checks it for null because
  // the tag can be set without a body.
  switch (sc->sc_case) {
    case QUARN_SC_MSG__SC_KA_REQ: {
      if (sc->ka_req == nullptr) return 0;
      const MsgScKeepaliveReq* b = sc->ka_req;
      print_ts(w, b->has_ts, b->ts);
      print_bool(w, "is_p2p", b->has_is_p2p, b->is_p2p);
      break;
    }
    case QUARN_SC_MSG__SC_KA_RSP: {
      if (sc->ka_rsp == nullptr) return 0;
      const MsgScKeepaliveRsp* b = sc->ka_rsp;
      print_ts(w, b->has_ts, b->ts);
      print_bool(w, "so", b->has_so_byforce, b->so_byforce);
      print_result_value(w, b);
      print_release(w, b);
      break;
    }
    case QUARN_SC_MSG__SC_TAP_REQ: {
      if (sc->tap_req == nullptr) return 0;
      print_ts(w, sc->tap_req->has_ts, sc->tap_req->ts);
      break;
    }
    case QUARN_SC_MSG__SC_TAP_RSP: {
      if (sc->tap_rsp == nullptr) return 0;
      const MsgScTapRsp* b = sc->tap_rsp;
      if (b->has_result)
        w.add("result:[%s]\n", qrn_result_type_get_name(qrn_pb_enum_value(b->result)));
      else
        w.add("result:[no-data]\n");
      print_ts(w, b->has_ts, b->ts);
      // The address is decoded into a temporary object just for printing. An address that cannot
      // be decoded is shown as no-data, like an absent one.
      qrn_addr_t* addr = b->public_addr != nullptr ? qrn_addr_create_from_protobuf(b->public_addr) : nullptr;
      if (addr != nullptr) {
        char text[kAddrPrintMax];
        // Keeps the text a valid empty string in case the address printer writes nothing.
        text[0] = '\0';
        qrn_addr_print(addr, text, sizeof text);
        qrn_addr_release(addr);
        w.add("my-pub-addr:[%s]\n", text);
      } else {
        w.add("my-pub-addr:[no-data]\n");
      }
      print_result_value(w, b);
      print_release(w, b);
      break;
    }
    default:
      return 0;
  }
  w.add("%s\n", "================================================================");
  return w.result();
}

// ---- session message ---------------------------------------------------------

qrn_sess_msg_t* qrn_sess_msg_create(void) {
  // Until osm_obj_init below, smsg has no reference count or destroy function, so each failure
  // path frees the parts by hand instead of calling qrn_sess_msg_release.
  auto* smsg = static_cast<qrn_sess_msg_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_sess_msg_t)));
  if (smsg == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot allocate sess_msg");
    return nullptr;
  }
  qrn_msg_t* msg = qrn_msg_create();
  if (msg == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot allocate quarn message");
    osm_mem_release(smsg);
    return nullptr;
  }
  auto* sc = static_cast<QuarnScMsg*>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnScMsg)));
  if (sc == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot allocate sess_msg body");
    // The body is not attached yet, so this releases a message without one.
    qrn_msg_release(msg);
    osm_mem_release(smsg);
    return nullptr;
  }
  quarn_sc_msg__init(sc);
  QuarnMsg* m = qrn_msg_get_msg(msg);
  // From here the message owns sc. The pointer kept in smsg is only a shortcut to the same
  // structure.
  m->sc_msg = sc;
  m->body_case = QUARN_MSG__BODY_SC_MSG;
  smsg->msg = msg;
  smsg->sc = sc;
  osm_obj_init(smsg, "sess-msg", sess_msg_destroy, smsg);
  return smsg;
}

qrn_sess_msg_t* qrn_sess_msg_create_from_msg(qrn_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot create sess_msg from msg, msg is null");
    return nullptr;
  }
  QuarnMsg* m = qrn_msg_get_msg(msg);
  // Checked before the retain, so a message of another kind is turned down without touching its
  // reference count.
  if (m->body_case != QUARN_MSG__BODY_SC_MSG) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot create sess_msg from msg, body_case invalid(%d)",
            static_cast<int>(m->body_case));
    return nullptr;
  }
  // Fails for a message whose last reference is already going. The reference is given back below
  // if the allocation fails, and by sess_msg_destroy otherwise.
  if (!qrn_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot create sess msg, msg retain failed");
    return nullptr;
  }
  auto* smsg = static_cast<qrn_sess_msg_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_sess_msg_t)));
  if (smsg == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot allocate sess_msg");
    qrn_msg_release(msg);
    return nullptr;
  }
  smsg->msg = msg;
  // This may be null, as only the case was checked; body_create_from_msg rules that out before it
  // calls here.
  smsg->sc = m->sc_msg;
  osm_obj_init(smsg, "sess-msg", sess_msg_destroy, smsg);
  return smsg;
}

void qrn_sess_msg_release(qrn_sess_msg_t* smsg) {
  // Null is accepted, so clean-up code need not test for it.
  if (smsg != nullptr) osm_obj_release_default(smsg);
}

// ---- TAP request -------------------------------------------------------------

qrn_scmsg_tap_req_t* qrn_scmsg_tap_req_create(void) { return body_create<qrn_scmsg_tap_req_t>(__func__); }

qrn_scmsg_tap_req_t* qrn_scmsg_tap_req_create_from_msg(qrn_msg_t* msg) {
  return body_create_from_msg<qrn_scmsg_tap_req_t>(__func__, msg);
}

qrn_msg_t* qrn_scmsg_tap_req_get_msg(qrn_scmsg_tap_req_t* o) { return body_get_msg(__func__, o); }

int64_t qrn_scmsg_tap_req_get_ts(qrn_scmsg_tap_req_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get ts, tap_req is null");
    return 0;
  }
  // As with keep-alive, 0 stands for an absent time.
  return o->body->has_ts ? o->body->ts : 0;
}

void qrn_scmsg_tap_req_release(qrn_scmsg_tap_req_t* o) { body_release(o); }

// Stamps the moment of the call in nanoseconds, so it belongs right before the request is sent.
void qrn_scmsg_tap_req_set_ts_now(qrn_scmsg_tap_req_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set ts, tap_req is null");
    return;
  }
  o->body->has_ts = 1;
  o->body->ts = osm_time_get_ns();
}

// ---- TAP response ------------------------------------------------------------

qrn_scmsg_tap_rsp_t* qrn_scmsg_tap_rsp_create(void) { return body_create<qrn_scmsg_tap_rsp_t>(__func__); }

qrn_scmsg_tap_rsp_t* qrn_scmsg_tap_rsp_create_from_msg(qrn_msg_t* msg) {
  return body_create_from_msg<qrn_scmsg_tap_rsp_t>(__func__, msg);
}

qrn_msg_t* qrn_scmsg_tap_rsp_get_msg(qrn_scmsg_tap_rsp_t* o) { return body_get_msg(__func__, o); }

// Returns a new address object made from the body, which the caller must release. Null means a
// null object, no address in the response, or an address that could not be converted.
qrn_addr_t* qrn_scmsg_tap_rsp_get_public_addr(qrn_scmsg_tap_rsp_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get public address, tap_rsp is null");
    return nullptr;
  }
  if (o->body->public_addr == nullptr) return nullptr;
  return qrn_addr_create_from_protobuf(o->body->public_addr);
}

uint32_t qrn_scmsg_tap_rsp_get_result(qrn_scmsg_tap_rsp_t* o) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot get result, tap_rsp is null");
    return QRN_RESULT_NOK;
  }
  // Shares the rule of the keep-alive response: absent counts as OK, an unknown value as NOK.
  return get_result(o->body);
}

void qrn_scmsg_tap_rsp_release(qrn_scmsg_tap_rsp_t* o) { body_release(o); }

void qrn_scmsg_tap_rsp_set_public_addr(qrn_scmsg_tap_rsp_t* o, qrn_addr_t* addr) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set public address, tap_rsp is null");
    return;
  }
  if (addr == nullptr) {
    OSM_LOG_ASSERT("cannot set public address, addr is null");
    return;
  }
  // Packing and unpacking makes a deep copy in protobuf form, allocated the way the message will
  // free it. The caller keeps its own addr.
  uint8_t packed[kAddrPackMax];
  size_t n = qrn_addr_pack(addr, packed, sizeof packed);
  // Zero packed bytes are treated as a failure and not unpacked, since empty input would decode to
  // an address with nothing set.
  QuarnAddr* pb = n > 0 ? quarn_addr__unpack(&qrn_pb_allocator, n, packed) : nullptr;
  if (pb == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_MSG_TAG, "cannot set public address, conversion failed(%zu bytes)", n);
    return;
  }
  // The old address is freed only after the new one exists, so a failed conversion leaves the
  // response as it was.
  if (o->body->public_addr != nullptr) quarn_addr__free_unpacked(o->body->public_addr, &qrn_pb_allocator);
  o->body->public_addr = pb;
}

void qrn_scmsg_tap_rsp_set_result(qrn_scmsg_tap_rsp_t* o, uint32_t r) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set result, tap_rsp is null");
    return;
  }
  // Only OK or NOK survives: the particular non-zero value of r is lost, and details have to
  // travel in the release code and phrase.
  set_result(o->body, r);
}

// Takes the time from the caller instead of reading the clock, so the requester's own time can be
// sent back to it.
void qrn_scmsg_tap_rsp_set_ts(qrn_scmsg_tap_rsp_t* o, int64_t ts) {
  if (o == nullptr) {
    OSM_LOG_ASSERT("cannot set ts, tap_rsp is null");
    return;
  }
  o->body->has_ts = 1;
  o->body->ts = ts;
}

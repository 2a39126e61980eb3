#include "signalling/qrn_msg.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/osm_hexdump.h"
#include "signalling/qrn_msg_int.h"
#include "signalling/qrn_sess_msg.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_random.h"
#include "runtime/osm_str.h"

#define QRN_MSG_TAG "QRN_MSG"

namespace {

constexpr size_t kIdBufMax = sizeof(qrn_id_buf_t::buf);
constexpr size_t kBodyShallowMax = 2047;

struct code_word {
  uint32_t code;
  const char* word;
};
constexpr code_word kScCodes[] = {{0x01, "KEEPALIVE"}, {0x02, "TAP"}};
constexpr code_word kCcCodes[] = {
    {0x41, "SETUP"}, {0x42, "VERIFY"}, {0x43, "CPG"},      {0x44, "CONN"},        {0x45, "REL"},   {0x46, "UPD"},
    {0x47, "INFO"},  {0x48, "SO"},     {0x49, "HO"},       {0x4a, "MCP"},         {0x4b, "CREL"},  {0x4c, "ALIVE"},
    {0x4d, "SOMSD"}, {0x4e, "PARTICIPATE"}, {0x4f, "PULL"}, {0x50, "PUSH"},       {0x51, "CONRX"}, {0x52, "CSO"},
    {0x53, "MSCHG"}, {0x54, "UNAVAIL"}, {0x55, "BIG_DATA"}, {0x56, "DTASS"},      {0x57, "SUBSCRIBE"},
    {0x58, "SUBPUSH"}};
constexpr code_word kMcCodes[] = {
    {0x81, "OPEN"},  {0x82, "CLOSE"},  {0x83, "BRIDGE"}, {0x84, "REOPEN"}, {0x85, "JOIN"},        {0x86, "CHANGE"},
    {0x87, "CHECK"}, {0x88, "P2P"},    {0x89, "DATA"},   {0x8a, "SOPEN"},  {0x8b, "MOPEN"},       {0x8c, "MCLOSE"},
    {0x8d, "STRM"},  {0x8e, "RESET"},  {0x8f, "NOTIFY_STRM"}, {0x90, "CH_CHG"}, {0x91, "OTO_STRM"}};
constexpr const char* kKindWords[] = {"REQ", "FRSP", "PRSP", "RPT"};

// The 172 names, made once: the first code of each class sits at a fixed
// distance from the class's first code.
class msg_id_names {
 public:
  msg_id_names() {
    add("SC", kScCodes);
    add("CC", kCcCodes);
    add("MC", kMcCodes);
  }
  const char* find(uint32_t id) const {
    uint32_t cls = (id >> 12) & 0xf, kind = (id >> 8) & 0xf, code = id & 0xff;
    if (kind < 1 || kind > 4) return nullptr;
    for (const auto& e : entries_)
      if (e.cls == cls && e.code == code) return e.names[kind - 1].c_str();
    return nullptr;
  }

 private:
  struct entry {
    uint32_t cls;
    uint32_t code;
    std::array<std::string, 4> names;
  };
  template <size_t N>
  void add(const char* cls_word, const code_word (&codes)[N]) {
    uint32_t cls = cls_word[0] == 'S' ? QRN_MSG_CLS_SC : cls_word[0] == 'C' ? QRN_MSG_CLS_CC : QRN_MSG_CLS_MC;
    for (const auto& c : codes) {
      entry e{cls, c.code, {}};
      for (size_t k = 0; k < 4; ++k)
        e.names[k] = std::string("MSGID_") + cls_word + "_" + c.word + "_" + kKindWords[k];
      entries_.push_back(std::move(e));
    }
  }
  std::vector<entry> entries_;
};

// The body case that carries a message of this class.
QuarnMsg__BodyCase body_case_for_class(uint32_t cls) {
  switch (cls) {
    case QRN_MSG_CLS_SC:
      return QUARN_MSG__BODY_SC_MSG;
    case QRN_MSG_CLS_CC:
      return QUARN_MSG__BODY_CC_MSG;
    case QRN_MSG_CLS_MC:
      return QUARN_MSG__BODY_MC_MSG;
    default:
      return QUARN_MSG__BODY__NOT_SET;
  }
}

ProtobufCBinaryData* bytes_body(QuarnMsg* m) {
  if (m->body_case == QUARN_MSG__BODY_CC_MSG) return &m->cc_msg;
  if (m->body_case == QUARN_MSG__BODY_MC_MSG) return &m->mc_msg;
  return nullptr;
}

// Frees whatever body the message holds and leaves none. The members share
// storage, so a body is always released by the case that stored it.
void clear_body(QuarnMsg* m) {
  if (m->body_case == QUARN_MSG__BODY_SC_MSG) {
    if (m->sc_msg != nullptr) quarn_sc_msg__free_unpacked(m->sc_msg, &qrn_pb_allocator);
  } else if (ProtobufCBinaryData* b = bytes_body(m)) {
    qrn_pb_allocator.free(nullptr, b->data);
  }
  m->body_case = QUARN_MSG__BODY__NOT_SET;
  m->cc_msg.len = 0;
  m->cc_msg.data = nullptr;
}

void msg_destroy(void* arg) {
  auto* msg = static_cast<qrn_msg_t*>(arg);
  if (msg->msg != nullptr) quarn_msg__free_unpacked(msg->msg, &qrn_pb_allocator);
  osm_mem_release(msg);
}

qrn_msg_t* msg_wrap(QuarnMsg* m, const char* label) {
  auto* msg = static_cast<qrn_msg_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_msg_t)));
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot allocate msg");
    return nullptr;
  }
  msg->msg = m;
  osm_obj_init(msg, label, msg_destroy, msg);
  return msg;
}

// Replaces an optional bytes field with a copy of id (at most 512 bytes).
void set_id_field(protobuf_c_boolean* has, ProtobufCBinaryData* field, const qrn_id_buf_t* id) {
  size_t len = id->len > kIdBufMax ? kIdBufMax : static_cast<size_t>(id->len);
  uint8_t* copy = nullptr;
  if (len > 0) {
    copy = qrn_pb_memdup(id->buf, len);
    if (copy == nullptr) {
      OSM_LOG_ASSERT("cannot set id, allocation failed");
      return;
    }
  }
  qrn_pb_allocator.free(nullptr, field->data);
  field->data = copy;
  field->len = len;
  *has = len > 0;
}

size_t get_id_field(protobuf_c_boolean has, const ProtobufCBinaryData* field, qrn_id_buf_t* id) {
  if (!has || field->data == nullptr) {
    id->len = 0;
    return 0;
  }
  size_t len = field->len > kIdBufMax ? kIdBufMax : field->len;
  memcpy(id->buf, field->data, len);
  id->len = len;
  return len;
}

// Characters written by a bounded print: the would-be length when it fit,
// else `size`.
int written(int n, size_t size) {
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size);
}

// UUID text of `id` into a 37-byte area, or "no-data".
void id_text(char out[40], protobuf_c_boolean has, const ProtobufCBinaryData& f) {
  if (!has || f.data == nullptr || f.len == 0)
    osm_strlcpy(out, 40, "no-data");
  else
    qrn_tsx_id_print(out, 40, f.data, f.len);
}

}  // namespace

qrn_msg_t* qrn_msg_create(void) {
  auto* m = static_cast<QuarnMsg*>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnMsg)));
  auto* h = static_cast<QuarnMsgHdr*>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnMsgHdr)));
  if (m == nullptr || h == nullptr) {
    OSM_LOG_ASSERT("cannot allocate msg");
    qrn_pb_allocator.free(nullptr, m);
    qrn_pb_allocator.free(nullptr, h);
    return nullptr;
  }
  quarn_msg__init(m);
  quarn_msg_hdr__init(h);
  m->hdr = h;
  qrn_msg_t* msg = msg_wrap(m, "qrn-tx-msg");
  if (msg == nullptr) quarn_msg__free_unpacked(m, &qrn_pb_allocator);
  return msg;
}

qrn_msg_t* qrn_msg_create_from_packed(const uint8_t* data, size_t len) {
  if (data == nullptr && len > 0) {
    OSM_LOG_ASSERT("cannot create msg from packed, data is null");
    return nullptr;
  }
  QuarnMsg* m = quarn_msg__unpack(&qrn_pb_allocator, len, data);
  if (m == nullptr || m->hdr == nullptr) {
    char dump[8192];
    osm_hexdump(dump, sizeof dump, data, len);
    OSM_LOG_LINES(OSM_LOG_INFO, QRN_MSG_TAG, dump, "%s\n",
                  m == nullptr ? "cannot unpack message" : "msg does not contain hdr");
    if (m != nullptr) quarn_msg__free_unpacked(m, &qrn_pb_allocator);
    return nullptr;
  }
  qrn_msg_t* msg = msg_wrap(m, "qrn-rx-msg");
  if (msg == nullptr) quarn_msg__free_unpacked(m, &qrn_pb_allocator);
  return msg;
}

const uint8_t* qrn_msg_get_body_shallow(qrn_msg_t* msg, qrn_bytes_view_t* out) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get body, msg is null");
    return nullptr;
  }
  if (out == nullptr) {
    OSM_LOG_ASSERT("cannot get body, out is null");
    return nullptr;
  }
  QuarnMsg* m = msg->msg;
  if (m->body_case == QUARN_MSG__BODY__NOT_SET) return nullptr;
  uint32_t id = m->hdr->has_msg_id ? m->hdr->msg_id : 0;
  uint32_t cls = (id >> 12) & 0xf;
  if (m->body_case != body_case_for_class(cls)) {
    char text[2048];
    qrn_msg_print(text, sizeof text, msg);
    OSM_LOG_LINES(OSM_LOG_CRIT, QRN_MSG_TAG, text, "msg body type mismatch!! msg:\n");
    return nullptr;
  }
  if (cls == QRN_MSG_CLS_SC) {
    OSM_LOG(OSM_LOG_MIN, QRN_MSG_TAG, "cannot get session msg type body. use qrn_sess_msg");
    return nullptr;
  }
  const ProtobufCBinaryData* b = bytes_body(m);
  size_t blen = b ? b->len : 0;
  if (b == nullptr || b->data == nullptr || blen == 0 || blen > kBodyShallowMax) {
    OSM_LOG(OSM_LOG_CRIT, QRN_MSG_TAG, "cannot get body, unknown body type. msg_id=[%u] body_len=%zu", id, blen);
    return nullptr;
  }
  out->data = b->data;
  out->length = blen;
  return b->data;
}

bool qrn_msg_get_local_nonce(qrn_msg_t* msg, uint64_t* nonce) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get local_nonce, msg is null");
    return false;
  }
  if (nonce == nullptr) {
    OSM_LOG_ASSERT("cannot get local_nonce, buffer is null");
    return false;
  }
  if (!msg->msg->hdr->has_loc_nonce) return false;
  *nonce = msg->msg->hdr->loc_nonce;
  return true;
}

QuarnMsg* qrn_msg_get_msg(qrn_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get msg, msg is null");
    return nullptr;
  }
  return msg->msg;
}

uint32_t qrn_msg_get_msg_cls(qrn_msg_t* msg) {
  uint32_t id;
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get msg_cls, msg is null");
    return 0;
  }
  return qrn_msg_get_msg_id(msg, &id) ? (id >> 12) & 0xf : 0;
}

bool qrn_msg_get_msg_id(qrn_msg_t* msg, uint32_t* id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get msg_id, msg is null");
    return false;
  }
  if (id == nullptr) {
    OSM_LOG_ASSERT("cannot get msg_id, buffer is null");
    return false;
  }
  if (!msg->msg->hdr->has_msg_id) return false;
  *id = msg->msg->hdr->msg_id;
  return true;
}

uint32_t qrn_msg_get_msg_name(qrn_msg_t* msg) {
  uint32_t id;
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get msg_name, msg is null");
    return 0;
  }
  return qrn_msg_get_msg_id(msg, &id) ? id & 0xff : 0;
}

uint32_t qrn_msg_get_msg_type(qrn_msg_t* msg) {
  uint32_t id;
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get msg_type, msg is null");
    return 0;
  }
  return qrn_msg_get_msg_id(msg, &id) ? (id >> 8) & 0xf : 0;
}

bool qrn_msg_get_remote_nonce(qrn_msg_t* msg, uint64_t* nonce) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get remote_nonce, msg is null");
    return false;
  }
  if (nonce == nullptr) {
    OSM_LOG_ASSERT("cannot get remote_nonce, buffer is null");
    return false;
  }
  if (!msg->msg->hdr->has_rmt_nonce) return false;
  *nonce = msg->msg->hdr->rmt_nonce;
  return true;
}

size_t qrn_msg_get_sess_id(qrn_msg_t* msg, qrn_id_buf_t* id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get sess_id, msg is null");
    return 0;
  }
  if (id == nullptr) {
    OSM_LOG_ASSERT("cannot get sess_id, buffer is null");
    return 0;
  }
  return get_id_field(msg->msg->hdr->has_sess_id, &msg->msg->hdr->sess_id, id);
}

size_t qrn_msg_get_tsx_id(qrn_msg_t* msg, qrn_id_buf_t* id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get tsx_id, msg is null");
    return 0;
  }
  if (id == nullptr) {
    OSM_LOG_ASSERT("cannot get tsx_id, buffer is null");
    return 0;
  }
  return get_id_field(msg->msg->hdr->has_tran_id, &msg->msg->hdr->tran_id, id);
}

bool qrn_msg_get_tsx_seq(qrn_msg_t* msg, uint32_t* seq) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get tsx_seq, msg is null");
    return false;
  }
  if (seq == nullptr) {
    OSM_LOG_ASSERT("cannot get tsx_seq, buffer is null");
    return false;
  }
  if (!msg->msg->hdr->has_tran_seq) return false;
  *seq = msg->msg->hdr->tran_seq;
  return true;
}

size_t qrn_msg_get_user_id(qrn_msg_t* msg, char* out, size_t size) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get user_id, msg is null");
    return 0;
  }
  if (out == nullptr) {
    OSM_LOG_ASSERT("cannot get user_id, buffer is null");
    return 0;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot get user_id, buffer is is too short(%zu)", size);
    return 0;
  }
  out[0] = '\0';
  if (msg->msg->hdr->user_id == nullptr) return 0;
  osm_strlcpy(out, size, msg->msg->hdr->user_id);
  return strlen(out);
}

const char* qrn_msg_id_get_name(uint32_t id) {
  // Never destroyed: transport and transaction threads may still name
  // messages in their log lines while the process exits.
  static const msg_id_names& names = *new msg_id_names();
  const char* name = names.find(id & 0xffff);
  return name ? name : "Unknown_MSG_ID";
}

int qrn_msg_id_print(char* text, size_t size, uint32_t id) {
  if (text == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot print msg_id, buffer is null");
    return 0;
  }
  return written(osm_snprintf(text, size, " %s ", qrn_msg_id_get_name(id)), size);
}

size_t qrn_msg_pack(qrn_msg_t* msg, uint8_t* out, size_t size) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot pack msg, msg is null");
    return 0;
  }
  if (out == nullptr) {
    OSM_LOG_ASSERT("cannot pack msg, buffer is null");
    return 0;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot pack msg, buffer size is too small");
    return 0;
  }
  size_t packed = quarn_msg__get_packed_size(msg->msg);
  if (packed > size) {
    char text[2048];
    qrn_msg_print(text, sizeof text, msg);
    OSM_LOG_LINES(OSM_LOG_CRIT, QRN_MSG_TAG, text, "cannot pack msg. buffer is too small. (packed=%zu, buffer=%zu)\n",
                  packed, size);
    return 0;
  }
  return quarn_msg__pack(msg->msg, out);
}

int qrn_msg_print(char* text, size_t size, qrn_msg_t* msg) {
  if (text == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot print msg, buffer is null");
    return 0;
  }
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot print msg, msg is null");
    text[0] = '\0';
    return 0;
  }
  const QuarnMsgHdr* h = msg->msg->hdr;
  char id[64], seq[16], loc[24], rmt[24], sess[40], tsx[40];
  if (h->has_msg_id)
    qrn_msg_id_print(id, sizeof id, h->msg_id);
  else
    osm_strlcpy(id, sizeof id, "no-msg-id");
  id_text(sess, h->has_sess_id, h->sess_id);
  id_text(tsx, h->has_tran_id, h->tran_id);
  if (h->has_tran_seq)
    osm_snprintf(seq, sizeof seq, "%u", h->tran_seq);
  else
    osm_strlcpy(seq, sizeof seq, "no-data");
  if (h->has_loc_nonce)
    osm_snprintf(loc, sizeof loc, "%llu", static_cast<unsigned long long>(h->loc_nonce));
  else
    osm_strlcpy(loc, sizeof loc, "no-data");
  if (h->has_rmt_nonce)
    osm_snprintf(rmt, sizeof rmt, "%llu", static_cast<unsigned long long>(h->rmt_nonce));
  else
    osm_strlcpy(rmt, sizeof rmt, "no-data");
  // A session-control body prints its fields after the header; the other
  // classes print no body.
  char body[1024] = "";
  if (msg->msg->body_case == QUARN_MSG__BODY_SC_MSG) qrn_scmsg_print(msg, body, sizeof body);
  return written(osm_snprintf(text, size,
                              "MSG[%s]\n================================================================\n"
                              "user:[%s]\nsess_id:[%s]\ntsx_id:[%s]  tsx_seq:[%s]\nlocal_nonce:[%s]  "
                              "remote_nonce:[%s]\n================================================================\n%s",
                              id, h->user_id ? h->user_id : "no-data", sess, tsx, seq, loc, rmt, body),
                 size);
}

void qrn_msg_release(qrn_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot release msg, msg is null");
    return;
  }
  osm_obj_release_default(msg);
}

bool qrn_msg_retain(qrn_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot retain msg, msg is null");
    return false;
  }
  return osm_obj_retain_default(msg);
}

void qrn_msg_set_body(qrn_msg_t* msg, const uint8_t* body, size_t len) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set body, msg is null");
    return;
  }
  if (body == nullptr) {
    OSM_LOG_ASSERT("cannot set body, body is null");
    return;
  }
  if (len == 0) {
    OSM_LOG_ASSERT("cannot set body, too short");
    return;
  }
  QuarnMsg* m = msg->msg;
  uint32_t id = m->hdr->has_msg_id ? m->hdr->msg_id : 0;
  uint32_t cls = (id >> 12) & 0xf;
  QuarnMsg__BodyCase want = body_case_for_class(cls);
  // A body of another case is released first: its storage overlaps the new one.
  if (m->body_case != want) {
    clear_body(m);
    m->body_case = want;
  }
  if (cls == QRN_MSG_CLS_SC) {
    OSM_LOG(OSM_LOG_MIN, QRN_MSG_TAG, "cannot set session msg type body. use qrn_sess_msg");
    return;
  }
  ProtobufCBinaryData* b = bytes_body(m);
  if (b == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_MSG_TAG, "cannot set body, unknown body type. msg_id=[%u]", id);
    return;
  }
  if (b->data != nullptr && len <= b->len) {
    memmove(b->data, body, len);
    b->len = len;
    return;
  }
  uint8_t* copy = qrn_pb_memdup(body, len);
  if (copy == nullptr) {
    OSM_LOG_ASSERT("cannot set body, allocation failed");
    return;
  }
  qrn_pb_allocator.free(nullptr, b->data);
  b->data = copy;
  b->len = len;
}

void qrn_msg_set_local_nonce(qrn_msg_t* msg, uint64_t nonce) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set local_nonce, msg is null");
    return;
  }
  msg->msg->hdr->has_loc_nonce = 1;
  msg->msg->hdr->loc_nonce = nonce;
}

void qrn_msg_set_msg_id(qrn_msg_t* msg, uint32_t id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set msg_id, msg is null");
    return;
  }
  msg->msg->hdr->has_msg_id = 1;
  msg->msg->hdr->msg_id = id;
}

void qrn_msg_set_remote_nonce(qrn_msg_t* msg, uint64_t nonce) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set remote_nonce, msg is null");
    return;
  }
  msg->msg->hdr->has_rmt_nonce = 1;
  msg->msg->hdr->rmt_nonce = nonce;
}

void qrn_msg_set_sess_id(qrn_msg_t* msg, const qrn_id_buf_t* id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set sess_id, msg is null");
    return;
  }
  if (id == nullptr) {
    OSM_LOG_ASSERT("cannot set sess_id, id is null");
    return;
  }
  set_id_field(&msg->msg->hdr->has_sess_id, &msg->msg->hdr->sess_id, id);
}

void qrn_msg_set_tsx_id(qrn_msg_t* msg, const qrn_id_buf_t* id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set tsx_id, msg is null");
    return;
  }
  if (id == nullptr) {
    OSM_LOG_ASSERT("cannot set tsx_id, id is null");
    return;
  }
  set_id_field(&msg->msg->hdr->has_tran_id, &msg->msg->hdr->tran_id, id);
}

void qrn_msg_set_tsx_seq(qrn_msg_t* msg, uint32_t seq) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set tsx_seq, msg is null");
    return;
  }
  msg->msg->hdr->has_tran_seq = 1;
  msg->msg->hdr->tran_seq = seq;
}

void qrn_msg_set_user_id(qrn_msg_t* msg, const char* user_id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set user_id, msg is null");
    return;
  }
  if (user_id == nullptr) {
    OSM_LOG_ASSERT("cannot set user_id, user_id is null");
    return;
  }
  QuarnMsgHdr* h = msg->msg->hdr;
  size_t len = strlen(user_id);
  if (len == 0) {
    qrn_pb_allocator.free(nullptr, h->user_id);
    h->user_id = nullptr;
    return;
  }
  if (h->user_id != nullptr && strlen(h->user_id) >= len) {
    memmove(h->user_id, user_id, len + 1);
    return;
  }
  char* copy = qrn_pb_strdup(user_id);
  if (copy == nullptr) {
    OSM_LOG_ASSERT("cannot set user_id, allocation failed");
    return;
  }
  if (h->user_id != nullptr) {
    OSM_LOG(OSM_LOG_INFO, QRN_MSG_TAG, "releasing user id data");
    qrn_pb_allocator.free(nullptr, h->user_id);
  }
  h->user_id = copy;
}

int qrn_tsx_id_print(char* text, size_t size, const uint8_t* id, size_t len) {
  if (text == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot print tsx_id, buffer is null");
    return 0;
  }
  uint8_t b[16] = {0};
  if (id != nullptr) memcpy(b, id, len < 16 ? len : 16);
  return written(osm_snprintf(text, size,
                              "%.2x%.2x%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x", b[0], b[1],
                              b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                              b[15]),
                 size);
}

void qrn_uuid_generate(uint8_t out[16]) {
  if (out == nullptr) {
    OSM_LOG_ASSERT("cannot generate uuid, out is null");
    return;
  }
  // A random UUID laid out in RFC 4122 field order: version 4 in the high
  // nibble of byte 6, variant 10 in the top bits of byte 8.
  uint8_t b[16];
  osm_random_buf(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  memcpy(out, b, sizeof b);
}

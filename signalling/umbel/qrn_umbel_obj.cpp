/*
 * Implements the operations shared by the body modules, driven by a module record instead of code
 * for each message. Creating a body object either builds a new envelope and hangs an empty body in
 * its tree, or wraps the member that a decoded envelope already carries. Result handling finds its
 * fields by name through the protobuf descriptor, so it works on differing response layouts. The
 * store helpers replace a field with a copy from qrn_pb_allocator, which is freed with the tree. A
 * built body object holds a reference to its envelope; a received one only points back.
 */
#include "signalling/umbel/qrn_umbel_obj.h"

#include <cstring>
#include <vector>

#include "cc_msg.pb.h"
#include "runtime/osm_mem.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"

namespace {

// Descriptor offsets count bytes from the start of the message struct. The concrete struct type is
// unknown here, so callers move values with memcpy.
uint8_t* field_at(ProtobufCMessage* m, unsigned offset) { return reinterpret_cast<uint8_t*>(m) + offset; }

// Null when the module's body message has no field of that name, so callers have to check.
const ProtobufCFieldDescriptor* field(const qrn_umbel_body_t* b, const char* name) {
  return protobuf_c_message_descriptor_get_field_by_name(b->module->descriptor, name);
}

// The result of a response body as it stands: NOK with rel_code and
// rel_phrase when the result field is present and not OK, else OK.
qrn_result_t* result_of(qrn_umbel_body_t* b) {
  const ProtobufCFieldDescriptor* fr = field(b, "result");
  const ProtobufCFieldDescriptor* fc = field(b, "rel_code");
  const ProtobufCFieldDescriptor* fp = field(b, "rel_phrase");
  if (fr == nullptr || fc == nullptr || fp == nullptr) return nullptr;
  protobuf_c_boolean has = 0;
  int32_t value = 0;
  uint32_t code = 0;
  const char* phrase = nullptr;
  // For an optional scalar, quantifier_offset locates its has_ flag.
  memcpy(&has, field_at(b->body, fr->quantifier_offset), sizeof has);
  memcpy(&value, field_at(b->body, fr->offset), sizeof value);
  memcpy(&code, field_at(b->body, fc->offset), sizeof code);
  memcpy(&phrase, field_at(b->body, fp->offset), sizeof phrase);
  // An absent result counts as OK, and so does a present 0. For example, a present result of 1
  // with rel_code 7 gives a NOK result carrying 7 and the phrase.
  if (has && value != 0) return qrn_result_create_nok(static_cast<int32_t>(code), phrase);
  return qrn_result_create_ok();
}

// The envelope needs the default release here: qrn_umbel_msg_release would send the call back to
// this body object, because submsg is still set. Releasing a built envelope frees the tree, so
// b->body must not be touched afterwards.
void body_destroy(void* arg) {
  auto* b = static_cast<qrn_umbel_body_t*>(arg);
  // A built message is owned by its body object; a received one owns it.
  if (b->container != nullptr && !b->container->is_rx) osm_obj_release_default(b->container);
  b->container = nullptr;
  if (b->result != nullptr) qrn_result_release(b->result);
  osm_mem_release(b);
}

// Requests ignore is_final; for responses it selects the final or provisional kind.
uint32_t id_of(const qrn_umbel_module_t* mod, bool is_final) {
  uint32_t kind = !mod->is_rsp ? QRN_MSG_TYPE_REQ : is_final ? QRN_MSG_TYPE_FRSP : QRN_MSG_TYPE_PRSP;
  return qrn_umbel_msg_id(kind, mod->code);
}

// The body members form a oneof and share one pointer slot in CcMsg. A non-null slot therefore
// does not tell which member is there; only body_case does. Null when member is not a field number
// of cc_msg.
ProtobufCMessage** member_slot(CcMsg* cc, uint32_t member) {
  const ProtobufCFieldDescriptor* f = protobuf_c_message_descriptor_get_field(&cc_msg__descriptor, member);
  if (f == nullptr) return nullptr;
  return reinterpret_cast<ProtobufCMessage**>(field_at(&cc->base, f->offset));
}

}  // namespace

// Only the early and connected states pass through; a value such as 3 becomes undefined instead of
// reaching the wire.
uint32_t qrn_umbel_conv_comm_state_to_pb(uint32_t value) {
  return value == QRN_COMM_STATE_EARLY || value == QRN_COMM_STATE_CONNECTED ? value : QRN_COMM_STATE_UNDEFINED;
}

uint32_t qrn_umbel_conv_comp_type_from_pb(uint32_t wire) {
  return static_cast<uint32_t>(qrn_convert_bool_to_pb(wire));
}

uint32_t qrn_umbel_conv_comp_type_to_pb(uint32_t value) {
  return static_cast<uint32_t>(qrn_convert_comp_type_to_pb(value));
}

uint32_t qrn_umbel_conv_data_svc_to_pb(uint32_t value) {
  return value == QRN_DATA_SVC_TYPE_PRESENTATION ? value : QRN_DATA_SVC_TYPE_NONE;
}

uint32_t qrn_umbel_conv_ue_capa_to_pb(uint32_t value) { return static_cast<uint32_t>(sonavi_ue_capa_to_pb(value)); }

uint32_t qrn_umbel_conv_user_type_to_pb(uint32_t value) {
  return static_cast<uint32_t>(sonavi_user_type_to_pb(value));
}

ProtobufCMessage* qrn_umbel_obj_copy_message(const ProtobufCMessage* src) {
  if (src == nullptr) return nullptr;
  // A message larger than the scratch area gets an area of its own size
  // rather than being sent as an empty message.
  uint8_t scratch[4096];
  std::vector<uint8_t> large;
  // A packed size of 4096 still fits the scratch area, while 4097 goes to the vector. The decoded
  // copy shares no memory with src or the buffer, and is freed through qrn_pb_allocator.
  size_t need = protobuf_c_message_get_packed_size(src);
  uint8_t* buf = scratch;
  if (need > sizeof scratch) {
    large.resize(need);
    buf = large.data();
  }
  size_t n = protobuf_c_message_pack(src, buf);
  return protobuf_c_message_unpack(src->descriptor, &qrn_pb_allocator, n, buf);
}

qrn_umbel_body_t* qrn_umbel_obj_create(const qrn_umbel_module_t* mod, bool is_final, const char* func, int line) {
  auto* b = static_cast<qrn_umbel_body_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_body_t)));
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot allocate %s", mod->name);
    return nullptr;
  }
  qrn_umbel_msg_t* msg = qrn_umbel_msg_create(id_of(mod, is_final));
  if (msg == nullptr) {
    osm_log_assert(func, line, "cannot allocate umbel msg in %s", mod->name);
    osm_mem_release(b);
    return nullptr;
  }
  ProtobufCMessage** slot = member_slot(msg->body, mod->member);
  auto* body = static_cast<ProtobufCMessage*>(qrn_pb_allocator.alloc(nullptr, mod->descriptor->sizeof_message));
  // The body is not linked into the tree yet, so it is freed separately. submsg is still null too,
  // so releasing the envelope frees just the envelope and its tree.
  if (body == nullptr || slot == nullptr) {
    osm_log_assert(func, line, "cannot allocate %s", mod->descriptor->c_name);
    qrn_pb_allocator.free(nullptr, body);
    osm_obj_release_default(msg);
    osm_mem_release(b);
    return nullptr;
  }
  protobuf_c_message_init(mod->descriptor, body);
  *slot = body;
  // Must match the pointer just stored: packing and freeing the tree look at the case to decide
  // whether this member is present.
  msg->body->body_case = static_cast<CcMsg__BodyCase>(mod->member);
  msg->print = qrn_umbel_obj_print;
  msg->submsg = b;
  // No retain here: the envelope's initial count of 1 passes to the body object, which gives it up
  // in body_destroy.
  b->container = msg;
  b->body = body;
  b->module = mod;
  osm_obj_init(b, mod->label, body_destroy, b);
  return b;
}

qrn_umbel_body_t* qrn_umbel_obj_create_from_cmsg(const qrn_umbel_module_t* mod, qrn_umbel_msg_t* msg,
                                                 bool is_final, const char* func, int line) {
  if (msg == nullptr) {
    osm_log_assert(func, line, "cannot create %s, cmsg is null", mod->name);
    return nullptr;
  }
  // Reading another member as this module's body would misread its memory.
  ProtobufCMessage** slot = msg->body != nullptr ? member_slot(msg->body, mod->member) : nullptr;
  if (slot == nullptr || *slot == nullptr || static_cast<uint32_t>(msg->body->body_case) != mod->member) {
    osm_log_assert(func, line, "cannot create %s, cmsg does not carry %s", mod->name, mod->name);
    return nullptr;
  }
  auto* b = static_cast<qrn_umbel_body_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_body_t)));
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot allocate %s", mod->name);
    return nullptr;
  }
  // The envelope is not retained. It owns this object, and counts in both directions would keep
  // the two alive for ever.
  b->container = msg;
  b->body = *slot;
  b->module = mod;
  // With the cache filled now, later result queries on a shared received message only read it,
  // provided the result could be made.
  if (mod->is_rsp) b->result = result_of(b);
  osm_obj_init(b, mod->label, body_destroy, b);
  msg->print = qrn_umbel_obj_print;
  msg->submsg = b;
  // Replaces the envelope's id with the one derived from the module and is_final.
  msg->msg_id = id_of(mod, is_final);
  return b;
}

qrn_umbel_msg_t* qrn_umbel_obj_get_container(qrn_umbel_body_t* b, const char* func, int line) {
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot get container, msg is null");
    return nullptr;
  }
  // A borrowed pointer: the caller gets no reference of its own.
  return b->container;
}

void qrn_umbel_obj_print(void* body_obj, char* text, size_t size) {
  auto* b = static_cast<qrn_umbel_body_t*>(body_obj);
  if (b == nullptr) {
    if (text != nullptr && size > 0) text[0] = '\0';
    return;
  }
  qrn_umbel_print_fields(b->body, b->module->fields, b->module->field_count, text, size);
}

void qrn_umbel_obj_release(qrn_umbel_body_t* b, const char* name, const char* func, int line) {
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot release %s, msg is null", name);
    return;
  }
  // For a built message the last release also frees the envelope and its tree, along with strings
  // and bytes read from it.
  osm_obj_release_default(b);
}

qrn_result_t* qrn_umbel_obj_result(qrn_umbel_body_t* b, const char* func, int line) {
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot get result, msg is null");
    return nullptr;
  }
  // Made on the first successful call and then kept, so for a built response it reflects the
  // fields as they stood at that call. A null is not remembered; the next call tries again.
  if (b->result == nullptr) b->result = result_of(b);
  return b->result;
}

bool qrn_umbel_obj_retain(qrn_umbel_body_t* b, const char* name, const char* func, int line) {
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot retain %s, msg is null", name);
    return false;
  }
  return osm_obj_retain_default(b);
}

void qrn_umbel_obj_set_result(qrn_umbel_body_t* b, uint32_t code, const char* func, int line) {
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot set result, msg is null");
    return;
  }
  const ProtobufCFieldDescriptor* fr = field(b, "result");
  if (fr == nullptr) return;
  // The wire holds 0 for OK and 1 for everything else; the cause travels separately in rel_code.
  int32_t value = code == QRN_RESULT_OK ? 0 : 1;
  protobuf_c_boolean has = 1;
  memcpy(field_at(b->body, fr->offset), &value, sizeof value);
  // The flag makes an OK result travel explicitly; without it the field would be left out.
  memcpy(field_at(b->body, fr->quantifier_offset), &has, sizeof has);
}

void qrn_umbel_obj_set_result_t(qrn_umbel_body_t* b, qrn_result_t* r, const char* func, int line) {
  if (b == nullptr) {
    osm_log_assert(func, line, "cannot set result, msg is null");
    return;
  }
  if (r == nullptr) {
    osm_log_assert(func, line, "cannot set result, result is null");
    return;
  }
  bool nok = qrn_result_get_result(r) != QRN_RESULT_OK;
  qrn_umbel_obj_set_result(b, nok ? QRN_RESULT_NOK : QRN_RESULT_OK, func, line);
  // An OK result stops here, leaving rel_code and rel_phrase as they were.
  if (!nok) return;
  const ProtobufCFieldDescriptor* fc = field(b, "rel_code");
  const ProtobufCFieldDescriptor* fp = field(b, "rel_phrase");
  if (fc == nullptr || fp == nullptr) return;
  // The signed code is stored as unsigned, and result_of casts it back: -1 travels as 0xFFFFFFFF
  // and reads as -1 again.
  uint32_t code = static_cast<uint32_t>(qrn_result_get_code(r));
  protobuf_c_boolean has = 1;
  memcpy(field_at(b->body, fc->offset), &code, sizeof code);
  memcpy(field_at(b->body, fc->quantifier_offset), &has, sizeof has);
  // A result may have no phrase. Testing first avoids the log line that qrn_umbel_obj_store_string
  // writes for a null or empty value.
  if (const char* phrase = qrn_result_get_phrase(r); phrase != nullptr && phrase[0] != '\0')
    qrn_umbel_obj_store_string(reinterpret_cast<char**>(field_at(b->body, fp->offset)), phrase, "rel_phrase", func,
                               line);
}

void qrn_umbel_obj_store_bytes(protobuf_c_boolean* has, ProtobufCBinaryData* field, const qrn_bytes_view_t* view,
                               const char* field_name, const char* func, int line) {
  if (view == nullptr || view->length == 0) {
    qrn_pb_allocator.free(nullptr, field->data);
    field->data = nullptr;
    field->len = 0;
    *has = 0;
    return;
  }
  // A length without data is refused and the old field stays, unlike an empty view, which removes
  // it.
  if (view->data == nullptr) {
    osm_log_assert(func, line, "cannot set %s, data is null", field_name);
    return;
  }
  // The current length stands in for the capacity. Storing 4 bytes over 10 reuses the block and
  // sets len to 4, so storing 8 next allocates a new block.
  if (field->data == nullptr || field->len < view->length) {
    // Allocated before the old block is freed, so a failure leaves the field intact.
    auto* data = static_cast<uint8_t*>(qrn_pb_allocator.alloc(nullptr, view->length));
    if (data == nullptr) {
      osm_log_assert(func, line, "cannot set %s, allocation failed", field_name);
      return;
    }
    qrn_pb_allocator.free(nullptr, field->data);
    field->data = data;
  }
  // memmove allows the view to overlap the block being reused.
  memmove(field->data, view->data, view->length);
  field->len = view->length;
  *has = 1;
}

void qrn_umbel_obj_store_string(char** field, const char* value, const char* field_name, const char* func, int line) {
  if (value == nullptr) {
    osm_log_assert(func, line, "cannot set %s, %s is null", field_name, field_name);
    return;
  }
  if (value[0] == '\0') {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG, "cannot set %s, strlen is 0", field_name);
    return;
  }
  // Copied before the old text is freed, so a failed allocation keeps the old value, and value may
  // even point at the text being replaced.
  char* copy = qrn_pb_strdup(value);
  if (copy == nullptr) {
    osm_log_assert(func, line, "cannot set %s, allocation failed", field_name);
    return;
  }
  qrn_pb_allocator.free(nullptr, *field);
  *field = copy;
}

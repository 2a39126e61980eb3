// The message-object pattern shared by every participant body module.
//
// A body object is a runtime object over one body member of an envelope's
// tree: qrn_umbel_<module>_t wraps qrn_umbel_body_t, and a module record
// (name, label, code, request or response, cc_msg member, protobuf
// descriptor, printer table) tells the generic operations what differs.
// A module's .cpp writes its functions with the QRN_UMBEL_* macros below,
// one line per operation; the macros forward to the templates here with the
// calling function's name, so assertion lines name the module operation.
//
// Ownership: see qrn_umbel_msg.h. The object never frees the protobuf body;
// strings, bytes, arrays and sub-messages that setters store come from
// qrn_pb_allocator and are freed with the tree.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn_types.pb.h"
#include "runtime/osm_log.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_user_agent.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_print.h"

typedef struct qrn_umbel_module {
  const char* name;   // "conn_req": the body's name in log texts
  const char* label;  // "conn-req-msg" (cut to 15 characters in the object)
  uint32_t code;      // the code letter, 'A' .. 'X'
  bool is_rsp;        // response module (final and provisional ids), else request
  uint32_t member;    // cc_msg member number, equal to the oneof case
  const ProtobufCMessageDescriptor* descriptor;  // the body message
  const qrn_umbel_print_field_t* fields;         // the printer, in print order
  size_t field_count;
} qrn_umbel_module_t;

typedef struct qrn_umbel_body {
  osm_obj_t obj;                      // label of the module, count 1 at creation
  qrn_umbel_msg_t* container;         // the envelope; owned only for a TX message
  ProtobufCMessage* body;             // the member inside the envelope's tree
  qrn_result_t* result;               // responses: the cached result, made once
  const qrn_umbel_module_t* module;
} qrn_umbel_body_t;

// Declares the object type of a module: qrn_umbel_<mod>_t over body type Pb.
#define QRN_UMBEL_BODY_TYPE(mod, Pb) \
  typedef struct qrn_umbel_##mod {   \
    qrn_umbel_body_t base;           \
    using pb_type = Pb;              \
  } qrn_umbel_##mod##_t

// ---- generic operations (the calling operation's name for assertions) ----

// A new TX message: envelope with the module's id and member, body object
// over it. Null after the assertion when something cannot be allocated.
qrn_umbel_body_t* qrn_umbel_obj_create(const qrn_umbel_module_t* mod, bool is_final, const char* func, int line);
// The body object of a decoded envelope whose member is the module's.
qrn_umbel_body_t* qrn_umbel_obj_create_from_cmsg(const qrn_umbel_module_t* mod, qrn_umbel_msg_t* msg,
                                                 bool is_final, const char* func, int line);
bool qrn_umbel_obj_retain(qrn_umbel_body_t* b, const char* name, const char* func, int line);
void qrn_umbel_obj_release(qrn_umbel_body_t* b, const char* name, const char* func, int line);
qrn_umbel_msg_t* qrn_umbel_obj_get_container(qrn_umbel_body_t* b, const char* func, int line);
qrn_result_t* qrn_umbel_obj_result(qrn_umbel_body_t* b, const char* func, int line);
void qrn_umbel_obj_set_result(qrn_umbel_body_t* b, uint32_t code, const char* func, int line);
void qrn_umbel_obj_set_result_t(qrn_umbel_body_t* b, qrn_result_t* r, const char* func, int line);
// The module's printer over a body object; the envelope's print function.
void qrn_umbel_obj_print(void* body_obj, char* text, size_t size);

// Field helpers without type: a text copy into *field (old one freed); bytes
// copy (a null or empty view removes the field); a sub-message deep copy
// through its packed form. All log their own assertion texts.
void qrn_umbel_obj_store_string(char** field, const char* value, const char* field_name, const char* func, int line);
void qrn_umbel_obj_store_bytes(protobuf_c_boolean* has, ProtobufCBinaryData* field, const qrn_bytes_view_t* view,
                               const char* field_name, const char* func, int line);
// A copy of `src` made by packing it (into a 4096-byte scratch area, or one
// sized from its packed size when larger) and decoding it again; null on
// failure.
ProtobufCMessage* qrn_umbel_obj_copy_message(const ProtobufCMessage* src);

// Value conversions between the caller's values and the wire, for setters
// and getters: capability (1..3 kept, else 0), compression to the wire (1
// kept, else 0) and from it (non-zero is ZLIB), user role (1..3 kept, else
// 0), call state (1..2 kept, else 0), data service (1 kept, else 0).
uint32_t qrn_umbel_conv_ue_capa_to_pb(uint32_t value);
uint32_t qrn_umbel_conv_comp_type_to_pb(uint32_t value);
uint32_t qrn_umbel_conv_comp_type_from_pb(uint32_t wire);
uint32_t qrn_umbel_conv_user_type_to_pb(uint32_t value);
uint32_t qrn_umbel_conv_comm_state_to_pb(uint32_t value);
uint32_t qrn_umbel_conv_data_svc_to_pb(uint32_t value);

// ---- typed helpers used by the macros -------------------------------------
namespace qrn_umbel_ops {

template <class Obj>
typename Obj::pb_type* pb(Obj* m) {
  return reinterpret_cast<typename Obj::pb_type*>(m->base.body);
}

template <class Obj>
qrn_umbel_body_t* base(Obj* m) {
  return m != nullptr ? &m->base : nullptr;
}

inline bool msg_ok(const void* m, const char* verb, const char* field, const char* func, int line) {
  if (m != nullptr) return true;
  osm_log_assert(func, line, "cannot %s %s, msg is null", verb, field);
  return false;
}

template <class Obj>
void set_string(Obj* m, char* Obj::pb_type::*field, const char* value, const char* name, const char* func,
                int line) {
  if (!msg_ok(m, "set", name, func, line)) return;
  qrn_umbel_obj_store_string(&(pb(m)->*field), value, name, func, line);
}

template <class Obj, class T, class V>
void set_value(Obj* m, protobuf_c_boolean Obj::pb_type::*has, T Obj::pb_type::*field, V value, const char* name,
               const char* func, int line) {
  if (!msg_ok(m, "set", name, func, line)) return;
  pb(m)->*field = static_cast<T>(value);
  pb(m)->*has = 1;
}

template <class Obj>
void set_bytes(Obj* m, protobuf_c_boolean Obj::pb_type::*has, ProtobufCBinaryData Obj::pb_type::*field,
               const qrn_bytes_view_t* view, const char* name, const char* func, int line) {
  if (!msg_ok(m, "set", name, func, line)) return;
  qrn_umbel_obj_store_bytes(&(pb(m)->*has), &(pb(m)->*field), view, name, func, line);
}

// Repeated enum: count 0 leaves the field; else a new array of converted values.
template <class Obj, class T>
void set_enums(Obj* m, size_t Obj::pb_type::*n, T* Obj::pb_type::*field, const uint32_t* values, size_t count,
               uint32_t (*conv)(uint32_t), const char* name, const char* func, int line) {
  if (!msg_ok(m, "set", name, func, line)) return;
  if (values == nullptr) {
    osm_log_assert(func, line, "cannot set %s, %s is null", name, name);
    return;
  }
  if (count == 0) return;
  T* arr = static_cast<T*>(qrn_pb_allocator.alloc(nullptr, count * sizeof(T)));
  if (arr == nullptr) {
    osm_log_assert(func, line, "cannot set %s, allocation failed", name);
    return;
  }
  for (size_t i = 0; i < count; ++i) arr[i] = static_cast<T>(conv(values[i]));
  qrn_pb_allocator.free(nullptr, pb(m)->*field);
  pb(m)->*field = arr;
  pb(m)->*n = count;
}

template <class Obj, class Pb>
void set_message(Obj* m, Pb* Obj::pb_type::*field, const Pb* src, const char* name, const char* func, int line) {
  if (!msg_ok(m, "set", name, func, line)) return;
  if (src == nullptr) {
    osm_log_assert(func, line, "cannot set %s, %s is null", name, name);
    return;
  }
  ProtobufCMessage* copy = qrn_umbel_obj_copy_message(&src->base);
  if (copy == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG, "cannot set %s, copy failed", name);
    return;
  }
  if (pb(m)->*field != nullptr) protobuf_c_message_free_unpacked(&(pb(m)->*field)->base, &qrn_pb_allocator);
  pb(m)->*field = reinterpret_cast<Pb*>(copy);
}

// A list of deep copies; an entry that cannot be copied ends the list there
// (logged), so the field never holds an empty slot.
template <class Obj, class Pb>
void set_messages(Obj* m, size_t Obj::pb_type::*n, Pb** Obj::pb_type::*field, const Pb* const* src, size_t count,
                  const char* name, const char* func, int line) {
  if (!msg_ok(m, "set", name, func, line)) return;
  if (src == nullptr && count > 0) {
    osm_log_assert(func, line, "cannot set %s, %s is null", name, name);
    return;
  }
  Pb** arr = nullptr;
  size_t made = 0;
  if (count > 0) {
    arr = static_cast<Pb**>(qrn_pb_allocator.alloc(nullptr, count * sizeof(Pb*)));
    if (arr == nullptr) {
      osm_log_assert(func, line, "cannot set %s, allocation failed", name);
      return;
    }
    for (; made < count; ++made) {
      ProtobufCMessage* copy = src[made] != nullptr ? qrn_umbel_obj_copy_message(&src[made]->base) : nullptr;
      if (copy == nullptr) {
        OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG, "cannot set %s, entry %zu cannot be copied; %zu kept", name, made,
                made);
        break;
      }
      arr[made] = reinterpret_cast<Pb*>(copy);
    }
  }
  for (size_t i = 0; i < pb(m)->*n; ++i) protobuf_c_message_free_unpacked(&(pb(m)->*field)[i]->base, &qrn_pb_allocator);
  qrn_pb_allocator.free(nullptr, pb(m)->*field);
  pb(m)->*field = arr;
  pb(m)->*n = made;
}

template <class Obj>
void set_features(Obj* m, size_t Obj::pb_type::*n, QuarnFeatRegister** Obj::pb_type::*field,
                  qrn_feat_register_t* const* list, size_t count, const char* name, const char* func, int line) {
  if (!msg_ok(m, "set", name, func, line)) return;
  if (list == nullptr) {
    osm_log_assert(func, line, "cannot set %s, %s is null", name, name);
    return;
  }
  std::vector<const QuarnFeatRegister*> pbs(count);
  for (size_t i = 0; i < count; ++i) pbs[i] = list[i] != nullptr ? list[i]->pb : nullptr;
  set_messages(m, n, field, pbs.data(), count, name, func, line);
}

template <class Obj, class T, class Out>
bool get_value(Obj* m, protobuf_c_boolean Obj::pb_type::*has, T Obj::pb_type::*field, Out* out,
               uint32_t (*conv)(uint32_t), const char* name, const char* func, int line) {
  if (!msg_ok(m, "get", name, func, line)) return false;
  if (out == nullptr) {
    osm_log_assert(func, line, "cannot get %s, buffer is null", name);
    return false;
  }
  if (!(pb(m)->*has)) return false;
  T v = pb(m)->*field;
  *out = conv != nullptr ? static_cast<Out>(conv(static_cast<uint32_t>(v))) : static_cast<Out>(v);
  return true;
}

template <class Obj>
const char* get_string(Obj* m, char* Obj::pb_type::*field, const char* name, const char* func, int line) {
  if (!msg_ok(m, "get", name, func, line)) return nullptr;
  return pb(m)->*field;
}

template <class Obj>
qrn_bytes_view_t get_bytes(Obj* m, protobuf_c_boolean Obj::pb_type::*has, ProtobufCBinaryData Obj::pb_type::*field,
                           const char* name, const char* func, int line) {
  if (!msg_ok(m, "get", name, func, line) || !(pb(m)->*has)) return {nullptr, 0};
  return {(pb(m)->*field).data, (pb(m)->*field).len};
}

// New feature-registration objects for the first min(stored, *cnt) entries;
// they belong to the caller.
template <class Obj>
bool get_features(Obj* m, size_t Obj::pb_type::*n, QuarnFeatRegister** Obj::pb_type::*field,
                  qrn_feat_register_t** out, size_t* cnt, const char* name, const char* func, int line) {
  if (!msg_ok(m, "get", name, func, line)) return false;
  if (out == nullptr) {
    osm_log_assert(func, line, "cannot get %s, buffer is null", name);
    return false;
  }
  if (cnt == nullptr) {
    osm_log_assert(func, line, "cannot get %s, cnt is null", name);
    return false;
  }
  size_t count = pb(m)->*n < *cnt ? pb(m)->*n : *cnt;
  for (size_t i = 0; i < count; ++i) {
    out[i] = qrn_feat_register_create_from_protobuf((pb(m)->*field)[i]);
    if (out[i] == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG, "cannot get %s, allocation failed", name);
      while (i > 0) qrn_feat_register_release(out[--i]);
      *cnt = 0;
      return false;
    }
  }
  *cnt = count;
  return true;
}

}  // namespace qrn_umbel_ops

// ---- one line per module operation ----------------------------------------
// Module records are named qrn_umbel_<mod>_module.

#define QRN_UMBEL_OBJ_T(mod) qrn_umbel_##mod##_t
#define QRN_UMBEL_PB_T(mod) qrn_umbel_##mod##_t::pb_type

#define QRN_UMBEL_OP_CREATE_REQ(mod)                                                                   \
  QRN_UMBEL_OBJ_T(mod) * qrn_umbel_##mod##_create(void) {                                              \
    return reinterpret_cast<QRN_UMBEL_OBJ_T(mod)*>(                                                    \
        qrn_umbel_obj_create(&qrn_umbel_##mod##_module, true, __func__, __LINE__));                    \
  }
#define QRN_UMBEL_OP_CREATE_RSP(mod)                                                                   \
  QRN_UMBEL_OBJ_T(mod) * qrn_umbel_##mod##_create(bool is_final) {                                     \
    return reinterpret_cast<QRN_UMBEL_OBJ_T(mod)*>(                                                    \
        qrn_umbel_obj_create(&qrn_umbel_##mod##_module, is_final, __func__, __LINE__));                \
  }
#define QRN_UMBEL_OP_FROM_CMSG_REQ(mod)                                                                \
  QRN_UMBEL_OBJ_T(mod) * qrn_umbel_##mod##_create_from_cmsg(qrn_umbel_msg_t* msg) {                   \
    return reinterpret_cast<QRN_UMBEL_OBJ_T(mod)*>(                                                    \
        qrn_umbel_obj_create_from_cmsg(&qrn_umbel_##mod##_module, msg, true, __func__, __LINE__));     \
  }
#define QRN_UMBEL_OP_FROM_CMSG_RSP(mod)                                                                \
  QRN_UMBEL_OBJ_T(mod) * qrn_umbel_##mod##_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final) {    \
    return reinterpret_cast<QRN_UMBEL_OBJ_T(mod)*>(                                                    \
        qrn_umbel_obj_create_from_cmsg(&qrn_umbel_##mod##_module, msg, is_final, __func__, __LINE__)); \
  }
#define QRN_UMBEL_OP_REFS(mod)                                                                         \
  bool qrn_umbel_##mod##_retain(QRN_UMBEL_OBJ_T(mod) * m) {                                            \
    return qrn_umbel_obj_retain(qrn_umbel_ops::base(m), #mod, __func__, __LINE__);                     \
  }                                                                                                    \
  void qrn_umbel_##mod##_release(QRN_UMBEL_OBJ_T(mod) * m) {                                           \
    qrn_umbel_obj_release(qrn_umbel_ops::base(m), #mod, __func__, __LINE__);                           \
  }
#define QRN_UMBEL_OP_CONTAINER(mod)                                                                    \
  qrn_umbel_msg_t* qrn_umbel_##mod##_get_container(QRN_UMBEL_OBJ_T(mod) * m) {                         \
    return qrn_umbel_obj_get_container(qrn_umbel_ops::base(m), __func__, __LINE__);                    \
  }
// _result, _set_result, _set_result_t, _set_rel_code, _set_rel_phrase.
#define QRN_UMBEL_OP_RESULT(mod)                                                                       \
  qrn_result_t* qrn_umbel_##mod##_result(QRN_UMBEL_OBJ_T(mod) * m) {                                   \
    return qrn_umbel_obj_result(qrn_umbel_ops::base(m), __func__, __LINE__);                           \
  }                                                                                                    \
  void qrn_umbel_##mod##_set_result(QRN_UMBEL_OBJ_T(mod) * m, uint32_t code) {                         \
    qrn_umbel_obj_set_result(qrn_umbel_ops::base(m), code, __func__, __LINE__);                        \
  }                                                                                                    \
  void qrn_umbel_##mod##_set_result_t(QRN_UMBEL_OBJ_T(mod) * m, qrn_result_t* r) {                     \
    qrn_umbel_obj_set_result_t(qrn_umbel_ops::base(m), r, __func__, __LINE__);                         \
  }                                                                                                    \
  QRN_UMBEL_SET_VALUE(mod, rel_code, uint32_t, nullptr)                                                \
  QRN_UMBEL_SET_STRING(mod, rel_phrase)

// Setters. `conv` maps the caller's value to the wire value (nullptr: as is).
#define QRN_UMBEL_SET_STRING(mod, field)                                                               \
  void qrn_umbel_##mod##_set_##field(QRN_UMBEL_OBJ_T(mod) * m, const char* value) {                    \
    qrn_umbel_ops::set_string(m, &QRN_UMBEL_PB_T(mod)::field, value, #field, __func__, __LINE__);      \
  }
#define QRN_UMBEL_SET_VALUE(mod, field, Arg, conv)                                                     \
  void qrn_umbel_##mod##_set_##field(QRN_UMBEL_OBJ_T(mod) * m, Arg value) {                            \
    uint32_t (*c_)(uint32_t) = conv;                                                                   \
    qrn_umbel_ops::set_value(m, &QRN_UMBEL_PB_T(mod)::has_##field, &QRN_UMBEL_PB_T(mod)::field,        \
                             c_ != nullptr ? static_cast<Arg>(c_(static_cast<uint32_t>(value))) : value, \
                             #field, __func__, __LINE__);                                             \
  }
// Booleans take the low byte of the argument.
#define QRN_UMBEL_SET_BOOL(mod, field)                                                                 \
  void qrn_umbel_##mod##_set_##field(QRN_UMBEL_OBJ_T(mod) * m, uint32_t value) {                       \
    qrn_umbel_ops::set_value(m, &QRN_UMBEL_PB_T(mod)::has_##field, &QRN_UMBEL_PB_T(mod)::field,        \
                             (value & 0xffu) != 0, #field, __func__, __LINE__);                       \
  }
#define QRN_UMBEL_SET_BYTES(mod, field)                                                                \
  void qrn_umbel_##mod##_set_##field(QRN_UMBEL_OBJ_T(mod) * m, const qrn_bytes_view_t* view) {         \
    qrn_umbel_ops::set_bytes(m, &QRN_UMBEL_PB_T(mod)::has_##field, &QRN_UMBEL_PB_T(mod)::field, view,  \
                             #field, __func__, __LINE__);                                             \
  }
#define QRN_UMBEL_SET_ENUMS(mod, field, conv)                                                          \
  void qrn_umbel_##mod##_set_##field(QRN_UMBEL_OBJ_T(mod) * m, const uint32_t* values, size_t count) { \
    qrn_umbel_ops::set_enums(m, &QRN_UMBEL_PB_T(mod)::n_##field, &QRN_UMBEL_PB_T(mod)::field, values,  \
                             count, conv, #field, __func__, __LINE__);                                \
  }
#define QRN_UMBEL_SET_UA(mod)                                                                          \
  void qrn_umbel_##mod##_set_ua(QRN_UMBEL_OBJ_T(mod) * m, qrn_user_agent_t* ua) {                      \
    qrn_umbel_ops::set_message(m, &QRN_UMBEL_PB_T(mod)::ua, ua != nullptr ? ua->pb : nullptr, "ua",    \
                               __func__, __LINE__);                                                   \
  }
#define QRN_UMBEL_SET_FEATURES(mod, field)                                                             \
  void qrn_umbel_##mod##_set_##field(QRN_UMBEL_OBJ_T(mod) * m, qrn_feat_register_t* const* list,       \
                                     size_t count) {                                                   \
    qrn_umbel_ops::set_features(m, &QRN_UMBEL_PB_T(mod)::n_##field, &QRN_UMBEL_PB_T(mod)::field, list, \
                                count, #field, __func__, __LINE__);                                   \
  }

// Getters. `conv` maps the wire value to the caller's value (nullptr: as is).
#define QRN_UMBEL_GET_VALUE(mod, field, Out, conv)                                                     \
  bool qrn_umbel_##mod##_get_##field(QRN_UMBEL_OBJ_T(mod) * m, Out* out) {                             \
    return qrn_umbel_ops::get_value(m, &QRN_UMBEL_PB_T(mod)::has_##field, &QRN_UMBEL_PB_T(mod)::field, \
                                    out, conv, #field, __func__, __LINE__);                           \
  }
#define QRN_UMBEL_GET_STRING(mod, field)                                                               \
  const char* qrn_umbel_##mod##_get_##field(QRN_UMBEL_OBJ_T(mod) * m) {                                \
    return qrn_umbel_ops::get_string(m, &QRN_UMBEL_PB_T(mod)::field, #field, __func__, __LINE__);      \
  }
#define QRN_UMBEL_GET_BYTES(mod, field)                                                                \
  qrn_bytes_view_t qrn_umbel_##mod##_get_##field(QRN_UMBEL_OBJ_T(mod) * m) {                           \
    return qrn_umbel_ops::get_bytes(m, &QRN_UMBEL_PB_T(mod)::has_##field, &QRN_UMBEL_PB_T(mod)::field, \
                                    #field, __func__, __LINE__);                                      \
  }
#define QRN_UMBEL_GET_FEATURES(mod, field)                                                             \
  bool qrn_umbel_##mod##_get_##field(QRN_UMBEL_OBJ_T(mod) * m, qrn_feat_register_t** out, size_t* cnt) { \
    return qrn_umbel_ops::get_features(m, &QRN_UMBEL_PB_T(mod)::n_##field, &QRN_UMBEL_PB_T(mod)::field, \
                                       out, cnt, #field, __func__, __LINE__);                         \
  }

// The module record: QRN_UMBEL_MODULE(conn_req, "conn-req-msg", 'D', false, 5, cc_conn_req, kFields).
#define QRN_UMBEL_MODULE(mod, label, code, is_rsp, member, pbname, fields)                            \
  extern const qrn_umbel_module_t qrn_umbel_##mod##_module;                                            \
  const qrn_umbel_module_t qrn_umbel_##mod##_module = {#mod, label, code, is_rsp, member,              \
                                                       &pbname##__descriptor, fields,                  \
                                                       sizeof(fields) / sizeof((fields)[0])}

#include "signalling/umbel/qrn_umbel_print.h"

#include <cassert>
#include <cstdarg>
#include <cstring>
#include <string>

#include "signalling/proto/mrl_util.h"
#include "runtime/osm_str.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/qrn_user_agent.h"

namespace {

// Appends lines to a bounded text; once a line does not fit, the text is
// cut at the buffer's end and nothing more is written.
struct line_out {
  char* text;
  size_t size;
  size_t len = 0;
  bool full = false;

  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (full) return;
    size_t room = size - len;
    va_list ap;
    va_start(ap, fmt);
    int n = osm_vsnprintf(text + len, room, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= room) {
      full = true;
      len = size - 1;
      return;
    }
    len += static_cast<size_t>(n);
  }
};

const uint8_t* at(const ProtobufCMessage* m, unsigned offset) {
  return reinterpret_cast<const uint8_t*>(m) + offset;
}

template <class T>
T read(const ProtobufCMessage* m, unsigned offset) {
  T v;
  memcpy(&v, at(m, offset), sizeof v);
  return v;
}

// Presence of an optional field: the has_ flag of scalars, enums and bytes,
// the pointer of texts and sub-messages.
bool present(const ProtobufCMessage* m, const ProtobufCFieldDescriptor* f) {
  if (f->type == PROTOBUF_C_TYPE_STRING || f->type == PROTOBUF_C_TYPE_MESSAGE)
    return read<const void*>(m, f->offset) != nullptr;
  return read<protobuf_c_boolean>(m, f->quantifier_offset) != 0;
}

const char* enum_name(const qrn_umbel_print_field_t& pf, int32_t wire) {
  uint32_t v = static_cast<uint32_t>(wire);
  if (pf.convert != nullptr) v = pf.convert(v);
  return pf.name_of(v);
}

std::string object_text(const qrn_umbel_print_field_t& pf, const ProtobufCMessage* item) {
  char text[512];
  text[0] = '\0';
  if (item != nullptr) pf.print_obj(item, text, sizeof text);
  return text;
}

void print_list(line_out& out, const ProtobufCMessage* m, const ProtobufCFieldDescriptor* f,
                const qrn_umbel_print_field_t& pf) {
  size_t n = read<size_t>(m, f->quantifier_offset);
  if (n == 0) return;
  const void* items = read<const void*>(m, f->offset);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += ",";
    if (f->type == PROTOBUF_C_TYPE_ENUM) {
      s += enum_name(pf, static_cast<const int32_t*>(items)[i]);
    } else if (f->type == PROTOBUF_C_TYPE_MESSAGE) {
      // Appended piece by piece: no temporary, and no bogus -Wrestrict from
      // GCC 12 for "literal" + std::string&& (GCC bug 105329).
      s += '[';
      s += object_text(pf, static_cast<const ProtobufCMessage* const*>(items)[i]);
      s += ']';
    } else if (f->type == PROTOBUF_C_TYPE_STRING) {
      const char* item = static_cast<const char* const*>(items)[i];
      s += item != nullptr ? item : "no-str";
    }
  }
  out.line("%s:[%s]\n", pf.name, s.c_str());
}

void print_one(line_out& out, const ProtobufCMessage* m, const ProtobufCFieldDescriptor* f,
               const qrn_umbel_print_field_t& pf) {
  if (f->label == PROTOBUF_C_LABEL_REPEATED) {
    print_list(out, m, f, pf);
    return;
  }
  if (pf.style == QRN_UMBEL_PRINT_REL_CODE) {
    if (present(m, f)) {
      uint32_t code = read<uint32_t>(m, f->offset);
      out.line("%s:[%s(%d)]\n", pf.name, quarn_rel_code_to_str(code), static_cast<int>(code));
    }
    return;
  }
  if (pf.style == QRN_UMBEL_PRINT_LENGTH) {
    // Secrets: never the characters, only how many there are.
    if (present(m, f)) {
      size_t len = f->type == PROTOBUF_C_TYPE_BYTES ? read<ProtobufCBinaryData>(m, f->offset).len
                                                    : strlen(read<const char*>(m, f->offset));
      out.line("%s:[%zubytes]\n", pf.name, len);
    }
    return;
  }
  switch (f->type) {
    case PROTOBUF_C_TYPE_UINT32:
      out.line("%s:[%u]\n", pf.name, read<uint32_t>(m, f->offset));
      break;
    case PROTOBUF_C_TYPE_UINT64:
      out.line("%s:[%llu]\n", pf.name, static_cast<unsigned long long>(read<uint64_t>(m, f->offset)));
      break;
    case PROTOBUF_C_TYPE_SFIXED64:
      out.line("%s:[%lld]\n", pf.name, static_cast<long long>(read<int64_t>(m, f->offset)));
      break;
    case PROTOBUF_C_TYPE_BOOL:
      out.line("%s:[%s]\n", pf.name, read<protobuf_c_boolean>(m, f->offset) ? "true" : "false");
      break;
    case PROTOBUF_C_TYPE_STRING: {
      const char* s = read<const char*>(m, f->offset);
      out.line("%s:[%s]\n", pf.name, s != nullptr ? s : "no-str");
      break;
    }
    case PROTOBUF_C_TYPE_BYTES:
      if (present(m, f)) out.line("%s:[%zubytes]\n", pf.name, read<ProtobufCBinaryData>(m, f->offset).len);
      break;
    case PROTOBUF_C_TYPE_ENUM:
      if (present(m, f)) out.line("%s:[%s]\n", pf.name, enum_name(pf, read<int32_t>(m, f->offset)));
      break;
    case PROTOBUF_C_TYPE_MESSAGE:
      if (present(m, f))
        out.line("%s:[%s]\n", pf.name, object_text(pf, read<const ProtobufCMessage*>(m, f->offset)).c_str());
      break;
    default:
      assert(!"field type without a printed form");
      break;
  }
}

}  // namespace

uint32_t qrn_umbel_print_conv_media_mask(uint32_t wire) { return mrl_util_media_type_mask(wire); }

uint32_t qrn_umbel_print_conv_net_type(uint32_t wire) { return qrn_convert_net_type_from_pb(wire); }

uint32_t qrn_umbel_print_conv_ue_capa(uint32_t wire) { return static_cast<uint32_t>(sonavi_ue_capa_to_pb(wire)); }

void qrn_umbel_print_feat_register(const ProtobufCMessage* item, char* text, size_t size) {
  qrn_feat_register_t* fr = qrn_feat_register_create_from_protobuf(reinterpret_cast<const QuarnFeatRegister*>(item));
  if (fr == nullptr) return;
  qrn_feat_register_print(fr, text, size);
  qrn_feat_register_release(fr);
}

void qrn_umbel_print_fields(const ProtobufCMessage* body, const qrn_umbel_print_field_t* fields, size_t count,
                            char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  text[0] = '\0';
  if (body == nullptr) return;
  line_out out{text, size};
  for (size_t i = 0; i < count && !out.full; ++i) {
    const ProtobufCFieldDescriptor* f =
        protobuf_c_message_descriptor_get_field_by_name(body->descriptor, fields[i].name);
    assert(f != nullptr && "printer names a field the body does not have");
    if (f == nullptr) continue;
    assert((f->type != PROTOBUF_C_TYPE_ENUM || fields[i].name_of != nullptr) && "enum field without names");
    assert((f->type != PROTOBUF_C_TYPE_MESSAGE || fields[i].print_obj != nullptr) && "message field without printer");
    print_one(out, body, f, fields[i]);
  }
}

void qrn_umbel_print_user_agent(const ProtobufCMessage* item, char* text, size_t size) {
  qrn_user_agent_t* ua = qrn_user_agent_create_from_protobuf(reinterpret_cast<const QuarnUserAgent*>(item));
  if (ua == nullptr) return;
  qrn_user_agent_print(ua, text, size);
  qrn_user_agent_release(ua);
}

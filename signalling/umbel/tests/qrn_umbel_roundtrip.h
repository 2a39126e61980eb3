// Test helper: fills every field of a body (repeated fields with two
// entries, sub-messages recursively) through the protobuf descriptor, sends
// it through the envelope with its module's id and checks that the decoded
// body has every field and packs to the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "signalling/umbel/qrn_umbel_obj.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace umbel_roundtrip {

inline size_t ElemSize(const ProtobufCFieldDescriptor* f) {
  switch (f->type) {
    case PROTOBUF_C_TYPE_STRING:
    case PROTOBUF_C_TYPE_MESSAGE: return sizeof(void*);
    case PROTOBUF_C_TYPE_BYTES: return sizeof(ProtobufCBinaryData);
    case PROTOBUF_C_TYPE_UINT64:
    case PROTOBUF_C_TYPE_SFIXED64: return 8;
    case PROTOBUF_C_TYPE_BOOL: return sizeof(protobuf_c_boolean);
    default: return 4;
  }
}

inline void FillEveryField(ProtobufCMessage* m, int depth = 0) {
  const ProtobufCMessageDescriptor* d = m->descriptor;
  auto* base = reinterpret_cast<uint8_t*>(m);
  for (unsigned i = 0; i < d->n_fields; ++i) {
    const ProtobufCFieldDescriptor* f = &d->fields[i];
    bool repeated = f->label == PROTOBUF_C_LABEL_REPEATED;
    size_t n = repeated ? 2 : 1;
    uint8_t* slot = base + f->offset;
    if (repeated) {
      void* arr = qrn_pb_allocator.alloc(nullptr, n * ElemSize(f));
      memset(arr, 0, n * ElemSize(f));
      memcpy(slot, &arr, sizeof arr);
      memcpy(base + f->quantifier_offset, &n, sizeof n);
      slot = static_cast<uint8_t*>(arr);
    } else if (f->type != PROTOBUF_C_TYPE_STRING && f->type != PROTOBUF_C_TYPE_MESSAGE) {
      protobuf_c_boolean has = 1;
      memcpy(base + f->quantifier_offset, &has, sizeof has);
    }
    for (size_t k = 0; k < n; ++k, slot += ElemSize(f)) {
      std::string text = std::string(f->name) + "-" + std::to_string(k);
      switch (f->type) {
        case PROTOBUF_C_TYPE_STRING: {
          char* s = qrn_pb_strdup(text.c_str());
          memcpy(slot, &s, sizeof s);
          break;
        }
        case PROTOBUF_C_TYPE_BYTES: {
          ProtobufCBinaryData b{text.size(), static_cast<uint8_t*>(qrn_pb_memdup(text.data(), text.size()))};
          memcpy(slot, &b, sizeof b);
          break;
        }
        case PROTOBUF_C_TYPE_UINT32: {
          uint32_t v = 1000 + f->id + static_cast<uint32_t>(k);
          memcpy(slot, &v, sizeof v);
          break;
        }
        case PROTOBUF_C_TYPE_UINT64: {
          uint64_t v = (1ull << 40) + f->id + k;
          memcpy(slot, &v, sizeof v);
          break;
        }
        case PROTOBUF_C_TYPE_SFIXED64: {
          int64_t v = -static_cast<int64_t>(f->id + k);
          memcpy(slot, &v, sizeof v);
          break;
        }
        case PROTOBUF_C_TYPE_BOOL: {
          protobuf_c_boolean v = 1;
          memcpy(slot, &v, sizeof v);
          break;
        }
        case PROTOBUF_C_TYPE_ENUM: {
          auto* ed = static_cast<const ProtobufCEnumDescriptor*>(f->descriptor);
          int v = ed->values[ed->n_values - 1].value;  // the last, non-zero value
          memcpy(slot, &v, sizeof v);
          break;
        }
        case PROTOBUF_C_TYPE_MESSAGE: {
          auto* md = static_cast<const ProtobufCMessageDescriptor*>(f->descriptor);
          auto* sub = static_cast<ProtobufCMessage*>(qrn_pb_allocator.alloc(nullptr, md->sizeof_message));
          protobuf_c_message_init(md, sub);
          if (depth < 2) FillEveryField(sub, depth + 1);
          memcpy(slot, &sub, sizeof sub);
          break;
        }
        default:
          ADD_FAILURE() << "field type without a filler: " << f->name;
      }
    }
  }
}

// Names of the fields absent from a decoded body; empty when all are there.
inline std::string MissingFields(const ProtobufCMessage* m) {
  std::string missing;
  const ProtobufCMessageDescriptor* d = m->descriptor;
  auto* base = reinterpret_cast<const uint8_t*>(m);
  for (unsigned i = 0; i < d->n_fields; ++i) {
    const ProtobufCFieldDescriptor* f = &d->fields[i];
    bool there;
    if (f->label == PROTOBUF_C_LABEL_REPEATED) {
      size_t n;
      memcpy(&n, base + f->quantifier_offset, sizeof n);
      there = n == 2;
    } else if (f->type == PROTOBUF_C_TYPE_STRING || f->type == PROTOBUF_C_TYPE_MESSAGE) {
      const void* p;
      memcpy(&p, base + f->offset, sizeof p);
      there = p != nullptr;
    } else {
      protobuf_c_boolean has;
      memcpy(&has, base + f->quantifier_offset, sizeof has);
      there = has != 0;
    }
    if (!there) missing += std::string(f->name) + " ";
  }
  return missing;
}

}  // namespace umbel_roundtrip

// Builds the module's body with every field, packs it, decodes it with the
// module's id: the body object exists, the oneof case is the member, no
// field is lost and the decoded message packs to the same bytes.
inline void UmbelRoundTripEveryField(const qrn_umbel_module_t* mod) {
  SCOPED_TRACE(mod->name);
  qrn_umbel_body_t* b = qrn_umbel_obj_create(mod, true, __func__, __LINE__);
  ASSERT_NE(b, nullptr);
  umbel_roundtrip::FillEveryField(b->body);
  qrn_umbel_msg_set_cid(b->container, "cid-rt");
  std::string packed = UmbelPack(b->container);
  uint32_t id = b->container->msg_id;
  qrn_umbel_obj_release(b, mod->name, __func__, __LINE__);
  ASSERT_FALSE(packed.empty());
  qrn_umbel_msg_t* rx = UmbelUnpack(id, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(rx->body->body_case), mod->member);
  auto* obj = static_cast<qrn_umbel_body_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->module, mod);
  EXPECT_EQ(umbel_roundtrip::MissingFields(obj->body), "");
  EXPECT_EQ(UmbelPack(rx), packed);
  std::string text = ProtocDecode(packed);
  for (unsigned i = 0; i < mod->descriptor->n_fields; ++i) {
    std::string name = std::string("\n    ") + mod->descriptor->fields[i].name;
    EXPECT_TRUE(text.find(name + ":") != std::string::npos || text.find(name + " {") != std::string::npos)
        << name << "\n" << text;
  }
  qrn_umbel_msg_release(rx);
}

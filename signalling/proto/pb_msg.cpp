#include "signalling/proto/pb_msg.h"

#include <cstring>

#include "signalling/proto/qrn_pb_allocator.h"

ProtobufCAllocator qrn_pb_allocator = {qrn_pb_allocator_alloc, qrn_pb_allocator_free, nullptr};

void pb_msg__free_unpacked(ProtobufCMessage* message, ProtobufCAllocator* allocator) {
  protobuf_c_message_free_unpacked(message, allocator);
}

size_t pb_msg__get_packed_size(const ProtobufCMessage* message) {
  return protobuf_c_message_get_packed_size(message);
}

size_t pb_msg__pack(const ProtobufCMessage* message, uint8_t* out) { return protobuf_c_message_pack(message, out); }

size_t pb_msg__pack_to_buffer(const ProtobufCMessage* message, ProtobufCBuffer* buffer) {
  return protobuf_c_message_pack_to_buffer(message, buffer);
}

uint8_t* qrn_pb_memdup(const void* data, size_t len) {
  auto* copy = static_cast<uint8_t*>(qrn_pb_allocator_alloc(nullptr, len == 0 ? 1 : len));
  if (copy != nullptr && len > 0) memcpy(copy, data, len);
  return copy;
}

char* qrn_pb_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t len = strlen(text);
  auto* copy = static_cast<char*>(qrn_pb_allocator_alloc(nullptr, len + 1));
  if (copy != nullptr) memcpy(copy, text, len + 1);
  return copy;
}

// The generic bodies behind every message's size, pack, pack-to-buffer and
// free operations (the per-message names in the generated <file>.pb.h
// forward here), and the allocator record with which the signalling layers
// unpack messages.
//
// A message unpacked with qrn_pb_allocator, or built by hand with every
// string, bytes field and sub-message taken from qrn_pb_allocator_alloc, is
// freed whole with its __free_unpacked operation and the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <protobuf-c/protobuf-c.h>

// Forwarders to the library's generic operations; no descriptor check, so one
// body serves every message.
size_t pb_msg__get_packed_size(const ProtobufCMessage* message);
size_t pb_msg__pack(const ProtobufCMessage* message, uint8_t* out);
size_t pb_msg__pack_to_buffer(const ProtobufCMessage* message, ProtobufCBuffer* buffer);
void pb_msg__free_unpacked(ProtobufCMessage* message, ProtobufCAllocator* allocator);

// {qrn_pb_allocator_alloc, qrn_pb_allocator_free, data null}: runtime blocks
// of alignment 8 in no zone.
extern ProtobufCAllocator qrn_pb_allocator;

// Copies of a text / of bytes in blocks from qrn_pb_allocator, for fields of
// messages built by hand and freed with __free_unpacked. Null on allocation
// failure (or a null text).
char* qrn_pb_strdup(const char* text);
uint8_t* qrn_pb_memdup(const void* data, size_t len);

// An enum field as the integer it carries. protobuf-c keeps any received
// value, also one outside the enumeration, so the field is read as raw
// storage and never loaded as the enum type (that load is undefined).
template <class E>
inline uint32_t qrn_pb_enum_value(const E& field) {
  static_assert(sizeof(E) == sizeof(uint32_t), "protobuf-c enums are int sized");
  uint32_t v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

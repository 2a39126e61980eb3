// The allocate and free functions of the protobuf allocator record with which
// the signalling layers unpack messages (qrn_pb_allocator, signalling/proto/pb_msg.h).
// Blocks are runtime memory blocks of alignment 8 in no zone.
#pragma once

#include <cstddef>

// A new block of `size` bytes; null when the allocation fails. `data` is not read.
void* qrn_pb_allocator_alloc(void* data, size_t size);
// Releases a block from qrn_pb_allocator_alloc; a null block is ignored.
void qrn_pb_allocator_free(void* data, void* block);

#include "signalling/proto/qrn_pb_allocator.h"

#include "runtime/osm_mem.h"

void* qrn_pb_allocator_alloc(void* /*data*/, size_t size) { return osm_mem_malloc(nullptr, 8, size); }

void qrn_pb_allocator_free(void* /*data*/, void* block) {
  if (block == nullptr) return;
  osm_mem_release(block);
}

// Stream buffers: a first-in first-out byte queue of fixed-size entries taken
// from pools, for bytes that arrive in arbitrary pieces and are read back in
// the sizes the reader asks for. Every write starts new entries (it never
// fills the free room of an earlier one). Not locked: a stream buffer belongs
// to the queue of its owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

typedef struct osm_stream_buffer {
  osm_obj_t obj;               // label = the given name
  osm_zone_t* zone;            // retained with owner "STREAM_BUFFER", may be null
  size_t entry_size;           // bytes per entry
  osm_list_t entries;          // oldest first
  size_t total;                // bytes held
  osm_mempool_t* buf_pool;     // "pool-buff[<name>]": entry buffers, 10 per chunk
  osm_mempool_t* entry_pool;   // "pool-list[<name>]": entry nodes, 10 per chunk
} osm_stream_buffer_t;

// Null on failure; an entry size of 0 is refused.
extern "C" osm_stream_buffer_t* osm_stream_buffer_create(osm_zone_t* zone, const char* name, size_t entry_size);
// Bytes queued: size, 0 when the total would overflow, fewer when entries ran out midway.
size_t osm_stream_buffer_write(osm_stream_buffer_t* sb, const void* data, size_t size);
// Copies and consumes min(wanted, total) bytes.
size_t osm_stream_buffer_read(osm_stream_buffer_t* sb, void* out, size_t wanted);
// Copies min(wanted, total) bytes without consuming them.
size_t osm_stream_buffer_peek(osm_stream_buffer_t* sb, void* out, size_t wanted);

bool osm_stream_buffer_retain(osm_stream_buffer_t* sb);
extern "C" void osm_stream_buffer_release(osm_stream_buffer_t* sb);  // null is ignored

void osm_stream_buffer_obj_release(void* sb);

#include "runtime/osm_stream_buffer.h"

#include <cstdio>
#include <cstring>

#include "runtime/osm_log.h"

constexpr char kTag[] = "STREAM_BUFFER";

namespace {

constexpr uint64_t kBlocksPerChunk = 10;

struct sbuf_entry {
  osm_list_t link;  // owner = this entry
  uint8_t* buf;     // block of the buffer pool
  size_t len;       // valid bytes at the start of buf
};

}  // namespace

// A node from the entry pool with a buffer from the buffer pool; null (after
// the assertion) when either pool is exhausted.
static sbuf_entry* _alloc_new_entry(osm_stream_buffer_t* sb) {
  sbuf_entry* e = static_cast<sbuf_entry*>(_osm_mempool_malloc(sb->entry_pool));
  if (!e) {
    OSM_LOG_ASSERT("cannot allocate new entry");
    return nullptr;
  }
  e->buf = static_cast<uint8_t*>(_osm_mempool_malloc(sb->buf_pool));
  if (!e->buf) {
    OSM_LOG_ASSERT("cannot allocate new entry(sbuffer)");
    osm_mempool_free(e);
    return nullptr;
  }
  e->len = 0;
  osm_list_init(&e->link, e);
  return e;
}

static void entry_free(sbuf_entry* e) {
  osm_list_unlink(&e->link);
  osm_mempool_free(e->buf);
  osm_mempool_free(e);
}

extern "C" osm_stream_buffer_t* osm_stream_buffer_create(osm_zone_t* zone, const char* name, size_t entry_size) {
  if (entry_size == 0) {
    // Writes are cut into pieces of at most the entry size; 0 would never end.
    OSM_LOG_ASSERT("stream_buffer entry size is zero");
    return nullptr;
  }
  if (zone && !osm_obj_retain(zone, "STREAM_BUFFER", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  const char* label = name ? name : "";
  osm_stream_buffer_t* sb =
      static_cast<osm_stream_buffer_t*>(osm_mem_calloc(zone, 8, 1, sizeof(osm_stream_buffer_t)));
  if (!sb) {
    OSM_LOG_ASSERT("stream_buffer malloc fail");
    osm_obj_release(zone, "STREAM_BUFFER", "--", __LINE__);
    return nullptr;
  }
  char pool_name[64];
  snprintf(pool_name, sizeof(pool_name), "pool-buff[%s]", label);
  sb->buf_pool = _osm_mempool_pool_create(pool_name, nullptr, kBlocksPerChunk, entry_size);
  snprintf(pool_name, sizeof(pool_name), "pool-list[%s]", label);
  sb->entry_pool = _osm_mempool_pool_create(pool_name, nullptr, kBlocksPerChunk, sizeof(sbuf_entry));
  if (!sb->buf_pool || !sb->entry_pool) {
    OSM_LOG_ASSERT("stream_buffer pool alloc fail");
    osm_mempool_release(sb->buf_pool);
    osm_mempool_release(sb->entry_pool);
    osm_mem_release(sb);
    osm_obj_release(zone, "STREAM_BUFFER", "--", __LINE__);
    return nullptr;
  }
  sb->zone = zone;
  sb->entry_size = entry_size;
  sb->total = 0;
  osm_list_init(&sb->entries, nullptr);
  osm_obj_init(sb, label, osm_stream_buffer_obj_release, sb);
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed(%s:%p) zone(%s)", sb->obj.label, static_cast<void*>(sb),
          osm_zone_get_label(zone));
  return sb;
}

void osm_stream_buffer_obj_release(void* p) {
  osm_stream_buffer_t* sb = static_cast<osm_stream_buffer_t*>(p);
  while (sb->entries.next != &sb->entries) entry_free(static_cast<sbuf_entry*>(sb->entries.next->owner));
  osm_zone_t* zone = sb->zone;
  osm_mempool_release(sb->buf_pool);
  osm_mempool_release(sb->entry_pool);
  osm_mem_release(sb);
  osm_obj_release(zone, "STREAM_BUFFER", "--", __LINE__);
}

size_t osm_stream_buffer_peek(osm_stream_buffer_t* sb, void* out, size_t wanted) {
  if (!sb || (!out && wanted > 0)) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  const size_t result = wanted < sb->total ? wanted : sb->total;
  uint8_t* dst = static_cast<uint8_t*>(out);
  size_t copied = 0;
  for (osm_list_t* n = sb->entries.next; copied < result; n = n->next) {
    if (n == &sb->entries) {
      OSM_LOG_ASSERT("osm_stream_buffer_t.buffers node is corrupted.(entry is null)");
      return copied;
    }
    const sbuf_entry* e = static_cast<const sbuf_entry*>(n->owner);
    const size_t take = e->len < result - copied ? e->len : result - copied;
    memcpy(dst + copied, e->buf, take);
    copied += take;
  }
  return copied;
}

size_t osm_stream_buffer_read(osm_stream_buffer_t* sb, void* out, size_t wanted) {
  if (!sb || (!out && wanted > 0)) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  const size_t result = wanted < sb->total ? wanted : sb->total;
  uint8_t* dst = static_cast<uint8_t*>(out);
  size_t copied = 0;
  while (copied < result) {
    if (sb->entries.next == &sb->entries) {
      OSM_LOG_ASSERT("osm_stream_buffer_t.buffers node is corrupted.(entry is null)");
      break;
    }
    sbuf_entry* e = static_cast<sbuf_entry*>(sb->entries.next->owner);
    const size_t take = e->len < result - copied ? e->len : result - copied;
    memcpy(dst + copied, e->buf, take);
    copied += take;
    if (take < e->len) {
      // The rest moves to the front of its own buffer; memmove handles the
      // overlap without a temporary block.
      memmove(e->buf, e->buf + take, e->len - take);
      e->len -= take;
    } else {
      entry_free(e);
    }
  }
  sb->total -= copied;
  return copied;
}

extern "C" void osm_stream_buffer_release(osm_stream_buffer_t* sb) { osm_obj_release(sb, "dflt-user", "--", __LINE__); }

bool osm_stream_buffer_retain(osm_stream_buffer_t* sb) { return osm_obj_retain(sb, "dflt-user", "--", __LINE__); }

size_t osm_stream_buffer_write(osm_stream_buffer_t* sb, const void* data, size_t size) {
  if (!sb || (!data && size > 0)) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  if (size > SIZE_MAX - sb->total) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "stream buffer[%s] total size(%zu) will exceed size of size_t for size(%zu)",
            sb->obj.label, sb->total, size);
    return 0;
  }
  const uint8_t* src = static_cast<const uint8_t*>(data);
  size_t queued = 0;
  while (queued < size) {
    sbuf_entry* e = _alloc_new_entry(sb);
    // The pieces already queued stay; the total counts only them.
    if (!e) break;
    const size_t piece = size - queued < sb->entry_size ? size - queued : sb->entry_size;
    memcpy(e->buf, src + queued, piece);
    e->len = piece;
    osm_list_insert_before(&sb->entries, &e->link);
    queued += piece;
  }
  sb->total += queued;
  return queued;
}

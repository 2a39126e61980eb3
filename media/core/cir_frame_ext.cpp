#include "media/core/cir_frame_ext.h"

#include <algorithm>
#include <cstring>

#include "runtime/osm_hashmap.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "FRMEXT";
const uint32_t kHdr = 8;

struct ext_item {
  osm_obj_t obj;  // "extitem"
  uint32_t id;
  uint32_t size;
};

osm_once_t g_ext_once;
osm_hashmap_t* g_registry;

void ext_item_release(void* p) { osm_mem_release(p); }

uint32_t word_at(const cir_frame_t* f, uint64_t off) {
  uint32_t v;
  memcpy(&v, f->ext + off, sizeof(v));
  return v;
}

void put_word(cir_frame_t* f, uint64_t off, uint32_t v) { memcpy(f->ext + off, &v, sizeof(v)); }

// Offset of the data of the entry with this id, or -1.
int64_t ext_find(const cir_frame_t* f, uint32_t id) {
  uint64_t off = 0;
  while (off + kHdr < CIR_FRAME_EXT_AREA_SIZE) {
    const uint32_t eid = word_at(f, off);
    if (eid == 0) break;
    if (eid == id) return static_cast<int64_t>(off + kHdr);
    off += kHdr + word_at(f, off + 4);
  }
  return -1;
}

bool ext_args_ok(cir_frame_t* f, uint32_t id) {
  if (!f) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  // Ids beyond 32 would alias the flag bits of lower ids.
  if (id < 1 || id > 32) {
    OSM_LOG_ASSERT("Invalid extension id[%u]", id);
    return false;
  }
  return true;
}

void ext_init_once(void*) {
  g_registry = osm_hashmap_create("frame_ext_array", 5);
  if (!g_registry) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return;
  }
  cir_frame_ext_register(CIR_FRAME_EXT_ID_VEO, 20);
  cir_frame_ext_register(CIR_FRAME_EXT_ID_VQE, 104);
}

}  // namespace

// Claims a free entry for the id; the data offset, or -1 when the area is full.
static int64_t cir_frame_ext_claim(cir_frame_t* f, uint32_t id, uint32_t size) {
  uint64_t off = 0;
  while (off + kHdr + size < CIR_FRAME_EXT_AREA_SIZE) {
    if (word_at(f, off) == 0) {
      put_word(f, off, id);
      put_word(f, off + 4, size);
      const uint64_t end = off + kHdr + size;
      if (end + 12 < CIR_FRAME_EXT_AREA_SIZE) {
        put_word(f, end, 0);
        put_word(f, end + 4, 0);
      }
      return static_cast<int64_t>(off + kHdr);
    }
    off += kHdr + word_at(f, off + 4);
  }
  return -1;
}

void* cir_frame_get_extension(cir_frame_t* frame, uint32_t id) {
  if (!ext_args_ok(frame, id)) return nullptr;
  const uint32_t bit = 1u << (id - 1);
  if (!(frame->x_flags & bit)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Not set extention id[%d]", static_cast<int>(id));
    return nullptr;
  }
  const int64_t at = ext_find(frame, id);
  if (at < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Clear frame->x_flags[%x] for ext_id[%d], because of Invalid Null", frame->x_flags,
            static_cast<int>(id));
    frame->x_flags &= ~bit;
    return nullptr;
  }
  return frame->ext + at;
}

void cir_frame_ext_init(void) { osm_once(&g_ext_once, ext_init_once, nullptr); }

bool cir_frame_ext_register(uint32_t id, uint32_t size) {
  if (!g_registry) return false;
  auto* item = static_cast<ext_item*>(osm_mem_calloc(nullptr, 8, 1, sizeof(ext_item)));
  if (!item) return false;
  osm_obj_init(item, "extitem", ext_item_release, item);
  item->id = id;
  item->size = size;
  osm_hashmap_set_objpt(g_registry, &id, sizeof(id), item);
  osm_obj_release_default(item);
  return true;
}

void* cir_frame_make_extension(cir_frame_t* frame, uint32_t id, uint32_t size, bool new_only) {
  if (!ext_args_ok(frame, id)) return nullptr;
  // The data begins with two words; a smaller entry would let them run past it.
  if (size < 8) {
    OSM_LOG_ASSERT("Invalid extension size[%u] for extension_id[%u]", size, id);
    return nullptr;
  }
  const uint32_t bit = 1u << (id - 1);
  if (frame->x_flags & bit) {
    if (new_only) return nullptr;
    const int64_t at = ext_find(frame, id);
    if (at < 0) {
      OSM_LOG_ASSERT("The flags contain extension_id[%u], but can't find the location in this frame", id);
      return nullptr;
    }
    return frame->ext + at;
  }
  const int64_t at = cir_frame_ext_claim(frame, id, size);
  if (at < 0) {
    OSM_LOG_ASSERT("Can't make extension (extension data are full)");
    return nullptr;
  }
  // A frame's area is cleared entry by entry as entries are made, not at
  // create: the new entry's data, and the header place behind it (which the
  // claim leaves alone near the area's end), may still hold an earlier
  // frame's bytes.
  const uint64_t area = CIR_FRAME_EXT_AREA_SIZE;
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(at) + size + kHdr, area);
  memset(frame->ext + at, 0, end - static_cast<uint64_t>(at));
  put_word(frame, static_cast<uint64_t>(at), id);
  put_word(frame, static_cast<uint64_t>(at) + 4, 1);
  frame->x_flags |= bit;
  return frame->ext + at;
}

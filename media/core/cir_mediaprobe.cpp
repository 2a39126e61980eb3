#include "media/core/cir_mediaprobe.h"

#include <cstring>

#include "media/core/cir_mediaprobe_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

namespace {

const char kTag[] = "MEDIAPROBE";

// Length of the address's first word (the path).
size_t path_len(const char* spec) {
  const char* sp = strchr(spec, ' ');
  return sp ? static_cast<size_t>(sp - spec) : strlen(spec);
}

cir_mprobe_target_t* entry_of(osm_list_t* link) { return static_cast<cir_mprobe_target_t*>(link->owner); }

}  // namespace

bool cir_mediaprobe_add_target(cir_mediaprobe_t* probe, cir_iface_t* target, const char* key) {
  if (!probe || !target) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid Null place[%p], mediaprobe[%p]", static_cast<void*>(target),
            static_cast<void*>(probe));
    return false;
  }
  auto* e = static_cast<cir_mprobe_target_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_mprobe_target_t)));
  if (!e) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return false;
  }
  if (!osm_obj_retain(target, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid Null place[%p], mediaprobe[%p]", static_cast<void*>(target),
            static_cast<void*>(probe));
    osm_mem_release(e);
    return false;
  }
  e->target = target;
  osm_strlcpy(e->key, sizeof(e->key), key ? key : probe->tag);
  osm_list_init(&e->link, e);
  osm_list_insert_before(&probe->targets, &e->link);
  ++probe->target_count;
  OSM_LOG(OSM_LOG_INFO, kTag, "Add target[%s:%p] to mediaprobe[key:%s,%s]", cir_iface_get_name(target),
          static_cast<void*>(target), e->key, probe->tag);
  return true;
}

cir_mediaprobe_t* cir_mediaprobe_create(const char* spec, int32_t place, const char* owner, const char* sub_name) {
  if (!spec) spec = "";
  if (!owner) owner = "";
  auto* probe = static_cast<cir_mediaprobe_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_mediaprobe_t)));
  if (!probe) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  const size_t plen = path_len(spec);
  probe->spec_path = static_cast<char*>(osm_mem_malloc(nullptr, 1, plen + 1));
  if (!probe->spec_path) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    osm_mem_release(probe);
    return nullptr;
  }
  memcpy(probe->spec_path, spec, plen);
  probe->spec_path[plen] = '\0';
  osm_obj_init(probe, "mediaprobe_place", cir_mediaprobe_obj_release, probe);
  char letter = cir_mediaprobe_place_char(place);
  if (letter == 'X') letter = ' ';
  if (sub_name)
    osm_snprintf(probe->tag, sizeof(probe->tag), "%s.%c_%s_@%s", owner, letter, sub_name, spec);
  else
    osm_snprintf(probe->tag, sizeof(probe->tag), "%s.%c@%s", owner, letter, spec);
  probe->place = place;
  osm_list_init(&probe->targets, nullptr);
  return probe;
}

const char* cir_mediaprobe_find_arg(const char* spec, const char* name) {
  if (!spec || !name || !*name) return nullptr;
  const char* p = strstr(spec, name);
  if (!p) return nullptr;
  p += strlen(name);
  if (*p == ':') ++p;
  return p;
}

size_t cir_mediaprobe_get_internal_tag(const char* spec, char* out, size_t size) {
  if (out && size > 0) out[0] = '\0';
  if (!spec || !out || size == 0) return 0;
  const char* rest = strchr(spec, ' ');
  const char* lt = rest ? strchr(rest + 1, '<') : nullptr;
  const char* gt = lt ? strrchr(lt, '>') : nullptr;
  if (!rest || rest[1] != 'N' || !lt || !gt) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid format %s", spec);
    return 0;
  }
  const size_t n = static_cast<size_t>(gt - lt - 1);
  if (n >= size) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid format %s", spec);
    return 0;
  }
  memcpy(out, lt + 1, n);
  out[n] = '\0';
  return n;
}

int32_t cir_mediaprobe_get_place(const cir_mediaprobe_t* probe) { return probe ? probe->place : 0; }

const char* cir_mediaprobe_get_spec_path(const cir_mediaprobe_t* probe) { return probe ? probe->spec_path : ""; }

const char* cir_mediaprobe_get_tag(const cir_mediaprobe_t* probe) { return probe ? probe->tag : "nil"; }

int32_t cir_mediaprobe_get_target_count(const cir_mediaprobe_t* probe) { return probe ? probe->target_count : 0; }

char* cir_mediaprobe_get_target_name(const char* tag, char* out, size_t size) {
  if (!out || size == 0) return out;
  out[0] = '\0';
  if (!tag) return out;
  const char* at = strchr(tag, '@');
  if (!at) return out;
  size_t n = static_cast<size_t>(at - tag);
  if (n >= size) n = size - 1;
  memcpy(out, tag, n);
  out[n] = '\0';
  return out;
}

bool cir_mediaprobe_has_targets(const cir_mediaprobe_t* probe) { return probe && probe->target_count > 0; }

bool cir_mediaprobe_match_name(const char* spec, const char* name, int32_t rule) {
  if (!spec || !name) return false;
  const size_t plen = path_len(spec);
  const size_t nlen = strlen(name);
  if (rule == CIR_MPROBE_MATCH_EXACT) return plen == nlen && memcmp(spec, name, nlen) == 0;
  if (rule != CIR_MPROBE_MATCH_FIRST && rule != CIR_MPROBE_MATCH_LAST && rule != CIR_MPROBE_MATCH_ANY) return false;
  int pos = -1;
  int count = 0;
  size_t start = 0;
  while (start <= plen) {
    const char* colon = static_cast<const char*>(memchr(spec + start, ':', plen - start));
    const size_t end = colon ? static_cast<size_t>(colon - spec) : plen;
    if (end - start == nlen && memcmp(spec + start, name, nlen) == 0) pos = count;
    ++count;
    start = end + 1;
  }
  if (pos < 0) return false;
  if (rule == CIR_MPROBE_MATCH_FIRST) return pos == 0;
  if (rule == CIR_MPROBE_MATCH_LAST) return pos == count - 1;
  return true;
}

bool cir_mediaprobe_notify_targets(cir_mediaprobe_t* probe, cir_frame_t* frame) {
  if (!probe) return false;
  // A target may remove itself while it is being served: read the next
  // entry before the call.
  for (osm_list_t* p = probe->targets.next; p != &probe->targets;) {
    osm_list_t* next = p->next;
    cir_mprobe_target_t* e = entry_of(p);
    const cir_origin_t origin{CIR_ORIGIN_PROBE, e->key};
    cir_iface_on_media(e->target, &origin, frame);
    p = next;
  }
  return true;
}

void cir_mediaprobe_obj_release(void* p) {
  auto* probe = static_cast<cir_mediaprobe_t*>(p);
  while (!osm_list_is_empty(&probe->targets)) {
    cir_mprobe_target_t* e = entry_of(probe->targets.next);
    osm_list_unlink(&e->link);
    osm_obj_release(e->target, "dflt-user", "--", __LINE__);
    osm_mem_release(e);
  }
  probe->target_count = 0;
  osm_mem_release(probe->spec_path);
  probe->spec_path = nullptr;
  osm_mem_release(probe);
}

int32_t cir_mediaprobe_parse_flags(const char* spec) {
  if (!spec) return 0;
  const char* sp = strchr(spec, ' ');
  if (!sp) return CIR_MPROBE_PLACE_INPUT | CIR_MPROBE_PLACE_OUTPUT;
  int32_t flags = 0;
  int depth = 0;
  for (const char* p = sp + 1; *p; ++p) {
    if (*p == '<') {
      ++depth;
      continue;
    }
    if (*p == '>') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    if (*p == ' ') break;
    if (*p == 'I') flags |= CIR_MPROBE_PLACE_INPUT;
    if (*p == 'O') flags |= CIR_MPROBE_PLACE_OUTPUT;
    if (*p == 'N') flags |= CIR_MPROBE_PLACE_NODE;
  }
  return flags;
}

char cir_mediaprobe_place_char(int32_t place) {
  switch (place) {
    case CIR_MPROBE_PLACE_INPUT:
      return 'I';
    case CIR_MPROBE_PLACE_OUTPUT:
      return 'O';
    case CIR_MPROBE_PLACE_NODE:
      return 'N';
    default:
      return 'X';
  }
}

void cir_mediaprobe_release(cir_mediaprobe_t* probe) {
  if (probe) osm_obj_release(probe, "dflt-user", "--", __LINE__);
}

bool cir_mediaprobe_remove_target(cir_mediaprobe_t* probe, cir_iface_t* target) {
  if (!probe || !target) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to remove target[%s:%p] from mediaprobe[key:%s]", cir_iface_get_name(target),
            static_cast<void*>(target), cir_mediaprobe_get_tag(probe));
    return false;
  }
  for (osm_list_t* p = probe->targets.next; p != &probe->targets; p = p->next) {
    cir_mprobe_target_t* e = entry_of(p);
    if (e->target != target) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "Remove target[%s:%p] from mediaprobe[key:%s]", cir_iface_get_name(target),
            static_cast<void*>(target), e->key);
    osm_list_unlink(&e->link);
    --probe->target_count;
    osm_obj_release(e->target, "dflt-user", "--", __LINE__);
    osm_mem_release(e);
    return true;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to remove target[%s:%p] from mediaprobe[key:%s]", cir_iface_get_name(target),
          static_cast<void*>(target), probe->tag);
  return false;
}

bool cir_mediaprobe_retain(cir_mediaprobe_t* probe) { return osm_obj_retain(probe, "dflt-user", "--", __LINE__); }

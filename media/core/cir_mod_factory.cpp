#include "media/core/cir_mod_factory.h"

#include <strings.h>

#include <new>

#include "media/core/cir_mod_factory_int.h"
#include "media/core/cir_module_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_str.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "mod_fac";

// The default registries and what they share; made once, kept for the process.
osm_once_t g_once;
osm_zone_t* g_zone;                  // "cirana_factory_load_mem_zone"
cir_frame_zone_t* g_frame_zone;      // "default_mod_factory"
osm_mempool_t* g_pack_pool;          // "default_mod_factory_ova_pool"
cir_mod_factory_t* g_node_registry;  // "s_default_nod_factory"
cir_mod_factory_t* g_flow_registry;  // "s_default_flow_factory"

int32_t def_kind(const cir_module_def_t* def) {
  return (def->flags & CIR_MOD_FLAG_FLOW) ? CIR_MOD_KIND_FLOW : CIR_MOD_KIND_NODE;
}

cir_mod_factory_t* registry_make(const char* label, cir_frame_zone_t* zone, osm_mempool_t* pack_pool) {
  auto* f = static_cast<cir_mod_factory_t*>(osm_mem_calloc(g_zone, 8, 1, sizeof(cir_mod_factory_t)));
  if (!f) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  f->map = new (std::nothrow) cir_mod_map_t();
  if (!f->map) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    osm_mem_release(f);
    return nullptr;
  }
  osm_obj_init(f, label ? label : "", cir_mod_registry_obj_release, f);
  f->zone = zone && osm_obj_retain(zone, "dflt-user", "--", __LINE__) ? zone : nullptr;
  f->pack_pool = pack_pool && osm_mempool_retain(pack_pool) ? pack_pool : nullptr;
  return f;
}

cir_mod_entry_t* entry_make(const char* name, const char* class_word, int32_t size, const cir_module_def_t* def) {
  auto* e = static_cast<cir_mod_entry_t*>(osm_mem_calloc(g_zone, 8, 1, sizeof(cir_mod_entry_t)));
  if (!e) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  osm_strlcpy(e->name, sizeof(e->name), name);
  osm_strlcpy(e->class_word, sizeof(e->class_word), class_word ? class_word : "");
  e->size = size;
  e->def = def;
  return e;
}

void defaults_init(void*) {
  g_zone = osm_zone_create("cirana_factory_load_mem_zone");
  if (!g_zone) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return;
  }
  g_frame_zone = cir_frame_zone_create(g_zone, "default_mod_factory", 5, 0, 10);
  g_pack_pool = osm_ova_pool_create(g_zone, "default_mod_factory_ova_pool");
  g_flow_registry = registry_make("s_default_flow_factory", g_frame_zone, g_pack_pool);
  g_node_registry = registry_make("s_default_nod_factory", g_frame_zone, g_pack_pool);
}

// Node and flow creation share everything but the kind's words.
cir_module_t* create_module(int32_t kind, cir_mod_factory_t* factory, const char* name, const char* class_word,
                            bool fallback, osm_taskqueue_t* taskq, osm_evtq_t* evtq, void* init_arg,
                            const char* suffix) {
  const bool flow = kind == CIR_MOD_KIND_FLOW;
  cir_mod_factory_t* registry = factory ? factory : _cir_mod_factory_default(kind);
  if (!registry || !name) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  cir_mod_entry_t* entry = cir_mod_registry_find(registry, name, class_word, fallback, kind);
  if (!evtq) {
    OSM_LOG_ASSERT("evtq is null");
    return nullptr;
  }
  if (!entry) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            flow ? "failed to find flow module name[%s:%s]" : "failed to find node module name[%s:%s]", name,
            class_word ? class_word : "null");
    return nullptr;
  }
  char label[64];
  cir_module_t* m =
      _cir_module_instantiate(kind, nullptr, entry->name, entry->size, entry->def, taskq, evtq, suffix, registry->zone,
                              registry->pack_pool, flow ? factory : nullptr, label, sizeof(label));
  if (!m) return nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag,
          flow ? "Flow Created(%s:%s:%p) wq=%s:%p evtq=%p" : "Node Created(%s:%s:%p) wq=%s:%p evtq=%p", entry->name,
          entry->class_word, static_cast<void*>(m), osm_taskqueue_get_label(taskq), static_cast<void*>(taskq),
          static_cast<void*>(evtq));
  _cir_module_transit(m, CIR_MOD_OP_INIT, label, init_arg);
  return m;
}

}  // namespace

cir_mod_factory_t* _cir_mod_factory_default(int32_t kind) {
  if (kind == CIR_MOD_KIND_NODE) return g_node_registry;
  if (kind == CIR_MOD_KIND_FLOW) return g_flow_registry;
  return nullptr;
}

cir_mod_factory_t* cir_mod_factory_create(const char* label, uint32_t mask, cir_frame_zone_t* zone,
                                          osm_mempool_t* pack_pool) {
  if (!g_node_registry || !g_flow_registry) {
    OSM_LOG_ASSERT("Not initialized module factory");
    return nullptr;
  }
  cir_mod_factory_t* f = registry_make(label, zone, pack_pool);
  if (!f) return nullptr;
  for (cir_mod_factory_t* registry : {g_node_registry, g_flow_registry}) {
    for (const auto& [name, entry] : *registry->map) {
      const uint32_t flags = entry->def ? entry->def->flags : 0;
      if (!((flags & CIR_MOD_FLAG_AUDIO) && (mask & CIR_MOD_MASK_AUDIO)) &&
          !((flags & CIR_MOD_FLAG_VIDEO) && (mask & CIR_MOD_MASK_VIDEO)))
        continue;
      cir_mod_entry_t* copy = entry_make(entry->name, entry->class_word, entry->size, entry->def);
      if (!copy) continue;
      f->map->emplace(name, copy);
      if (registry == g_flow_registry) OSM_LOG(OSM_LOG_INFO, kTag, "Inserted FLOW %s", entry->name);
    }
  }
  return f;
}

cir_module_t* cir_mod_factory_create_custom_node(cir_mod_factory_t* factory, const char* name, int32_t size,
                                                 const cir_module_def_t* def, osm_taskqueue_t* taskq, osm_evtq_t* evtq,
                                                 void* init_arg, const char* suffix) {
  if (!evtq) {
    OSM_LOG_ASSERT("evtq is null");
    return nullptr;
  }
  cir_mod_factory_init();
  cir_frame_zone_t* zone = factory ? factory->zone : g_frame_zone;
  osm_mempool_t* pool = factory ? factory->pack_pool : g_pack_pool;
  char label[64];
  cir_module_t* m = _cir_module_instantiate(CIR_MOD_KIND_NODE, g_zone, name ? name : "", size, def, taskq, evtq, suffix,
                                            zone, pool, nullptr, label, sizeof(label));
  if (!m) return nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "Custom Node Created(%s:%p) wq=%s:%p evtq=%p", name ? name : "", static_cast<void*>(m),
          osm_taskqueue_get_label(taskq), static_cast<void*>(taskq), static_cast<void*>(evtq));
  _cir_module_transit(m, CIR_MOD_OP_INIT, label, init_arg);
  return m;
}

cir_module_t* cir_mod_factory_create_flow(cir_mod_factory_t* factory, const char* name, const char* class_word,
                                          bool fallback, osm_taskqueue_t* taskq, osm_evtq_t* evtq, void* init_arg,
                                          const char* suffix) {
  return create_module(CIR_MOD_KIND_FLOW, factory, name, class_word, fallback, taskq, evtq, init_arg, suffix);
}

cir_module_t* cir_mod_factory_create_node(cir_mod_factory_t* factory, const char* name, const char* class_word,
                                          bool fallback, osm_taskqueue_t* taskq, osm_evtq_t* evtq, void* init_arg,
                                          const char* suffix) {
  return create_module(CIR_MOD_KIND_NODE, factory, name, class_word, fallback, taskq, evtq, init_arg, suffix);
}

void cir_mod_factory_init(void) { osm_once(&g_once, defaults_init, nullptr); }

bool cir_mod_factory_register_module(cir_mod_factory_t* /*factory*/, int32_t kind, const char* name,
                                     const char* class_word, int32_t size, const cir_module_def_t* def) {
  if (kind != CIR_MOD_KIND_NODE && kind != CIR_MOD_KIND_FLOW) {
    OSM_LOG_ASSERT("not support module type %d, mod[%s,%d]", static_cast<int>(kind), name ? name : "",
                   static_cast<int>(size));
    return false;
  }
  if (def && def->ctrl_map && def->ctrl_count == 0) {
    OSM_LOG_ASSERT("Invalid ctrl map count(%d),  mod[%s,%d]", 0, name ? name : "", static_cast<int>(size));
    return false;
  }
  cir_mod_factory_t* registry = _cir_mod_factory_default(kind);
  if (!registry || !name) {
    OSM_LOG_ASSERT("Not initialized module factory");
    return false;
  }
  cir_mod_entry_t* e = entry_make(name, class_word, size, def);
  if (!e) return false;
  registry->map->emplace(e->name, e);
  OSM_LOG(OSM_LOG_INFO, kTag, "register module[%d] %s,%d", static_cast<int>(kind), e->name, static_cast<int>(size));
  return true;
}

void cir_mod_factory_release(cir_mod_factory_t* factory) {
  if (factory) osm_obj_release(factory, "dflt-user", "--", __LINE__);
}

cir_mod_entry_t* cir_mod_registry_find(cir_mod_factory_t* registry, const char* name, const char* class_word,
                                       bool fallback, int32_t kind) {
  if (!registry || !registry->map || !name) return nullptr;
  const auto range = registry->map->equal_range(name);
  const char* wanted = class_word ? class_word : "bmod";
  cir_mod_entry_t* candidate = nullptr;
  for (auto it = range.first; it != range.second; ++it) {
    cir_mod_entry_t* e = it->second;
    if (e->def && def_kind(e->def) == kind && strcasecmp(e->class_word, wanted) == 0) {
      candidate = e;
      break;
    }
  }
  if (!fallback || (class_word && candidate)) return candidate;
  cir_mod_entry_t* kept = candidate;
  for (auto it = range.first; it != range.second; ++it) {
    cir_mod_entry_t* e = it->second;
    if (!e->def || def_kind(e->def) != kind) continue;
    if (!kept || e->def->priority > kept->def->priority) kept = e;
  }
  return kept;
}

void cir_mod_registry_obj_release(void* p) {
  auto* f = static_cast<cir_mod_factory_t*>(p);
  if (f->map) {
    for (auto& [name, entry] : *f->map) osm_mem_release(entry);
    delete f->map;
    f->map = nullptr;
  }
  cir_frame_zone_t* zone = f->zone;
  f->zone = nullptr;
  if (zone) osm_obj_release(zone, "dflt-user", "--", __LINE__);
  osm_mempool_t* pool = f->pack_pool;
  f->pack_pool = nullptr;
  if (pool) osm_mempool_release(pool);
  osm_mem_release(f);
}

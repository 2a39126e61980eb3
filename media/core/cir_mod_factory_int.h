// Inside the module factory: the registry record, its entries and the
// lookup. Only the factory module (and its tests) include this header.
#pragma once

#include <map>
#include <string>

#include "media/core/cir_mod_factory.h"

enum : size_t { CIR_MOD_ENTRY_TEXT_SIZE = 128 };

typedef struct cir_mod_entry {
  char name[CIR_MOD_ENTRY_TEXT_SIZE];        // up to 127 characters
  char class_word[CIR_MOD_ENTRY_TEXT_SIZE];  // empty when none was registered
  int32_t size;                              // instance size in bytes
  const cir_module_def_t* def;
} cir_mod_entry_t;

// Type name -> entry; std::string compares byte-wise, and equal names keep
// their insertion order.
typedef std::multimap<std::string, cir_mod_entry_t*> cir_mod_map_t;

struct cir_mod_factory {
  osm_obj_t obj;             // label cut to 15; destroy cir_mod_registry_obj_release
  cir_mod_map_t* map;        // owned, with its entries
  cir_frame_zone_t* zone;    // retained
  osm_mempool_t* pack_pool;  // retained
};

// The default registry of a kind (1 nodes, 2 flows); null before cir_mod_factory_init.
cir_mod_factory_t* _cir_mod_factory_default(int32_t kind);
// The entry a lookup chooses, or null.
cir_mod_entry_t* cir_mod_registry_find(cir_mod_factory_t* registry, const char* name, const char* class_word,
                                       bool fallback, int32_t kind);
// Destroy function of registries and factories; not called directly.
void cir_mod_registry_obj_release(void* factory);

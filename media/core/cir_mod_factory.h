// Module factory: registration of module types by name and creation of
// nodes, flows and custom nodes.
//
// Two default registries (nodes and flows), made once by
// cir_mod_factory_init, hold every registered definition: ordered multimaps
// by type name (byte-wise ascending), equal names in insertion order. A
// factory made with cir_mod_factory_create holds copies of the default
// entries whose media flags match its mask, with the frame zone and pack
// pool that the modules it creates use. A lookup takes the entries of the
// name and kind and prefers the highest priority.
//
// The registries are written only by the engine initialiser, before any
// stream exists, and read afterwards; a factory's map is written only while
// it is created. Log tag "mod_fac".
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_taskqueue.h"

// Media mask bits of cir_mod_factory_create.
enum : uint32_t {
  CIR_MOD_MASK_AUDIO = 0x1,
  CIR_MOD_MASK_VIDEO = 0x2,
};

// Makes the factory memory zone, the default frame zone and pack pool of the
// factories, and the two default registries (once; they live for the process).
void cir_mod_factory_init(void);
// Registers a module type with the default registries (the factory argument
// is ignored); kind 1 node, 2 flow; class word null = empty. True when
// registered.
bool cir_mod_factory_register_module(cir_mod_factory_t* factory, int32_t kind, const char* name, const char* class_word,
                                     int32_t size, const cir_module_def_t* def);
// A new factory (count 1) with the default entries flagged audio (mask bit
// 0) or video (mask bit 1); it retains the frame zone and pack pool.
cir_mod_factory_t* cir_mod_factory_create(const char* label, uint32_t mask, cir_frame_zone_t* zone,
                                          osm_mempool_t* pack_pool);
void cir_mod_factory_release(cir_mod_factory_t* factory);  // null is ignored

// A new node (flow) of a registered type from the factory (null: the default
// registry), found by name and kind (and class word unless it is null;
// fallback prefers the highest priority), or null. The label suffix makes the
// instance label "N.%s<%s>" ("F.%s<%s>"). The node is returned even when its
// init failed (status NONE); the caller releases it.
cir_module_t* cir_mod_factory_create_node(cir_mod_factory_t* factory, const char* name, const char* class_word,
                                          bool fallback, osm_taskqueue_t* taskq, osm_evtq_t* evtq, void* init_arg,
                                          const char* suffix);
cir_module_t* cir_mod_factory_create_flow(cir_mod_factory_t* factory, const char* name, const char* class_word,
                                          bool fallback, osm_taskqueue_t* taskq, osm_evtq_t* evtq, void* init_arg,
                                          const char* suffix);
// A node of a type that is not registered, from the caller's definition and
// instance size, with the factory's frame zone and pack pool (those of the
// default registries without a factory).
cir_module_t* cir_mod_factory_create_custom_node(cir_mod_factory_t* factory, const char* name, int32_t size,
                                                 const cir_module_def_t* def, osm_taskqueue_t* taskq, osm_evtq_t* evtq,
                                                 void* init_arg, const char* suffix);

// Stand-ins for the register functions of node and flow types whose
// modules are not in the tree yet: each registers a definition under the
// type's name with the kind, flags and format codes of the default table,
// class word "bmod", priority 50, no operations and no controls. Linked by
// test programs only; a module type that arrives deletes its stand-in here.
// Tests that need a type's behaviour register a test double under the same
// name with a higher priority, which the lookup prefers.
#include <cstring>

#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"

namespace {

cir_module_def_t g_defs[CIR_MOD_DEFAULT_TYPE_COUNT];

bool standin_register(const char* name) {
  for (int i = 0; i < CIR_MOD_DEFAULT_TYPE_COUNT; ++i) {
    const cir_mod_default_type_t& t = cir_mod_default_types[i];
    if (strcmp(t.name, name) != 0) continue;
    cir_module_def_t* def = &g_defs[i];
    def->name = t.name;
    def->class_word = "bmod";
    def->priority = 50;
    def->flags = t.flags;
    def->in_format = t.in_format;
    def->out_format = t.out_format;
    return cir_mod_factory_register_module(nullptr, t.kind, t.name, "bmod", static_cast<int32_t>(sizeof(cir_module_t)),
                                           def);
  }
  return false;
}

}  // namespace

bool cir_node_vid_fltr_register(void) { return standin_register("vid_fltr"); }
bool cir_node_q2w_aud_pack_register(void) { return standin_register("q2w_aud_pack"); }
bool cir_node_w2q_aud_depack_register(void) { return standin_register("w2q_aud_depack"); }
bool cir_node_vid_pack_register(void) { return standin_register("vid_pack"); }
bool cir_node_vid_depack_register(void) { return standin_register("vid_depack"); }

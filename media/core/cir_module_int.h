// Inside the module framework: the transition table, the single-module
// transition step and the instance set-up the factory uses. Only the
// framework's modules (and their tests) include this header.
#pragma once

#include "media/core/cir_module.h"

// Rows of the transition table, in table order.
enum cir_mod_op_e : int32_t {
  CIR_MOD_OP_INIT = 0,
  CIR_MOD_OP_OPEN = 1,
  CIR_MOD_OP_START = 2,
  CIR_MOD_OP_STOP = 3,
  CIR_MOD_OP_CLOSE = 4,
  CIR_MOD_OP_PAUSE = 5,
  CIR_MOD_OP_RESUME = 6,
  CIR_MOD_OP_UNINIT = 7,
  CIR_MOD_OP_COUNT = 8,
};

// Resulting status of each operation from each status; an operation is
// allowed exactly when the cell differs from the current status and equals
// the operation's target.
extern const int32_t cir_module_transition_table[CIR_MOD_OP_COUNT][CIR_MOD_STATUS_COUNT];

// One transition with its log lines. `label` and `arg` go to init (label and
// init argument) and open (arg); the other operations take neither.
bool _cir_module_transit(cir_module_t* module, int32_t op, const char* label, void* arg);

// Allocates and sets up a node or flow instance of `size` bytes (at least
// the size of cir_module_t) from `zone` (null: the default memory zone) for
// the definition, with the instance label made from the name and suffix.
// Node and flow set-up follow their own steps; creation logs and the init
// transition stay with the caller. Null when memory runs out or the set-up
// is refused; `label_out` receives the label.
cir_module_t* _cir_module_instantiate(int32_t kind, osm_zone_t* zone, const char* name, int32_t size,
                                      const cir_module_def_t* def, osm_taskqueue_t* taskq, osm_evtq_t* evtq,
                                      const char* suffix, cir_frame_zone_t* frame_zone, osm_mempool_t* pack_pool,
                                      cir_mod_factory_t* factory, char* label_out, size_t label_size);

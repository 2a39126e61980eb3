// Module framework: media modules (nodes and flows), their definitions, the
// transition table every module follows, control dispatch, user callbacks,
// and the media-probe requests that find a module by name.
//
// A node is a processing building block; a flow is a composite module that
// owns an inner media line of nodes. Both are described by a static
// definition (name, class word, priority, flags, two format codes, eleven
// operations, control map), registered with the module factory
// (cir_mod_factory.h) and created from it by name. An instance begins with
// cir_module_t; the module type's own state follows it, up to the instance
// size registered for the type.
//
// Status: NONE -> INITED (creation) -> OPENED -> STARTED <-> PAUSED; stop
// goes back to OPENED, close to INITED, uninit to NONE. A module belongs to
// its task queue: transitions, controls and media callbacks run there. Log
// tag "MOD".
#pragma once

#include <cstdarg>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_unit.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_taskqueue.h"

enum cir_mod_kind_e : int32_t {
  CIR_MOD_KIND_NODE = 1,
  CIR_MOD_KIND_FLOW = 2,
};

enum cir_mod_status_e : int32_t {
  CIR_MOD_STATUS_NONE = 0,
  CIR_MOD_STATUS_INITED = 1,
  CIR_MOD_STATUS_OPENED = 2,
  CIR_MOD_STATUS_STARTED = 3,
  CIR_MOD_STATUS_PAUSED = 4,
  CIR_MOD_STATUS_COUNT = 5,
};

// Definition flags.
enum : uint32_t {
  CIR_MOD_FLAG_FLOW = 0x2,  // clear: node
  CIR_MOD_FLAG_TEST = 0x4,
  CIR_MOD_FLAG_AUDIO = 0x8,
  CIR_MOD_FLAG_VIDEO = 0x10,
};

// Common control ids; other ids are a module's own vocabulary.
enum : uint32_t {
  CIR_MOD_CTRL_MEDIAPROBE = 0x100,
  CIR_MOD_CTRL_APPLY = 0x101,
  CIR_MOD_CTRL_SET = 0x102,
  CIR_MOD_CTRL_GET = 0x103,
  CIR_MOD_CTRL_MODIFY = 0x104,
  CIR_MOD_CTRL_FEEDBACK = 0x107,
};

typedef struct cir_module cir_module_t;
typedef struct cir_media_line cir_media_line_t;
typedef struct cir_mod_factory cir_mod_factory_t;

// The eleven operations, any of which may be null. Each returns true for
// success except on_media, which returns an engine result.
typedef struct cir_module_ops {
  bool (*init)(cir_module_t* module, const char* label, void* arg);
  bool (*open)(cir_module_t* module, void* arg);
  bool (*start)(cir_module_t* module);
  bool (*stop)(cir_module_t* module);
  bool (*close)(cir_module_t* module);
  bool (*uninit)(cir_module_t* module);
  bool (*pause)(cir_module_t* module);
  bool (*resume)(cir_module_t* module);
  bool (*reset)(cir_module_t* module, bool flag);     // the list reset passes false
  bool (*getstat)(cir_module_t* module, void* stat);  // the record's first int32 names its kind
  int32_t (*on_media)(cir_module_t* module, const cir_origin_t* sender, cir_frame_t* frame);
} cir_module_ops_t;

// A control handler gets the module, the id and the remaining arguments of
// cir_module_ctrl.
typedef int32_t (*cir_ctrl_handler_t)(cir_module_t* module, uint32_t id, va_list* args);

typedef struct cir_ctrl_map_entry {
  uint32_t id;
  cir_ctrl_handler_t handler;
  void* spare;  // null in every map
} cir_ctrl_map_entry_t;

// A static module definition (one per module type, never freed).
typedef struct cir_module_def {
  const char* name;        // type name; the transition log tag when an operation has no callback
  const char* class_word;  // "bmod" throughout the system
  uint32_t priority;       // preferred when several definitions share a name and kind; 50 throughout
  uint32_t flags;          // CIR_MOD_FLAG_*
  uint32_t in_format;      // carried, not interpreted
  uint32_t out_format;
  cir_module_ops_t ops;
  const cir_ctrl_map_entry_t* ctrl_map;  // null when the module has no controls
  int32_t ctrl_count;
} cir_module_def_t;

// New-frame callback: (user data, reporting module). Flows give their nodes
// cir_bfw_run_line_by_self (cir_bfw.h).
typedef int32_t (*cir_module_newframe_fn)(void* user, cir_module_t* module);

typedef struct cir_module_user_cbs {
  cir_module_newframe_fn on_newframe;
} cir_module_user_cbs_t;

struct cir_module {
  cir_unit_t unit;       // interface (label "N.%s" / "F.%s[<%s>]") and output source
  int32_t kind;          // cir_mod_kind_e
  int32_t status;        // cir_mod_status_e
  cir_module_def_t def;  // copied at creation: the module carries its operations
  cir_module_newframe_fn user_cb;
  void* user_data;
  osm_taskqueue_t* taskq;      // retained; the only queue the module works on
  osm_evtq_t* evtq;            // retained; where the module's events go
  cir_frame_zone_t* zone;      // retained; frames the module creates
  osm_mempool_t* pack_pool;    // retained; argument packs of the module's tasks
  cir_media_line_t* line;      // flows: the inner line (owned)
  cir_mod_factory_t* factory;  // flows: where the line's nodes come from (retained), or null
};

const char* cir_module_status_to_str(int32_t status);         // "undef-mod-status" for others
const char* cir_module_get_name(const cir_module_t* module);  // the instance label; "nil" for null

bool cir_module_retain(cir_module_t* module);
void cir_module_release(cir_module_t* module);  // null is ignored

// Transitions of one module; true when the transition happened. Close stops
// a STARTED module first.
bool cir_module_open(cir_module_t* module, void* arg);
bool cir_module_start(cir_module_t* module);
bool cir_module_stop(cir_module_t* module);
bool cir_module_close(cir_module_t* module);
bool cir_module_uninit(cir_module_t* module);

// Transitions of every module of a media line, in line order (stops without
// a module are skipped). True only when every module's transition happened;
// a failure does not stop the walk.
bool cir_module_list_open(cir_media_line_t* line, void* arg);
bool cir_module_list_start(cir_media_line_t* line);
bool cir_module_list_stop(cir_media_line_t* line);
bool cir_module_list_pause(cir_media_line_t* line);
bool cir_module_list_resume(cir_media_line_t* line);
bool cir_module_list_close(cir_media_line_t* line);
// reset(module, false) on every OPENED or STARTED module that has one.
bool cir_module_list_reset(cir_media_line_t* line);
// Releases each stop's module once (the creator's reference).
void cir_module_list_release(cir_media_line_t* line);
// The name other modules use for cir_module_list_release: the same function.
inline constexpr auto& cir_module_release_target_stops = cir_module_list_release;

// The handler of the control id in the module's map, called with the
// remaining arguments; -100 for a null module, id 0 or an id not in the map.
int32_t cir_module_ctrl(cir_module_t* module, uint32_t id, ...);

// Stores the new-frame callback and its user data.
void cir_module_set_user_cbs(cir_module_t* module, const cir_module_user_cbs_t* cbs, void* user);
// Reports a frame the module sent on its own (outside a run of its line) to
// the owner registered with cir_module_set_user_cbs.
void cir_module_uc_newframe_arrived(cir_module_t* module);

// Media-probe requests (queue-bound). Match the module name exactly against
// the module's own name; on a match add (remove) the target at the places of
// the flags: input (the interface's probe, made on first use), output (the
// source's probe), node (control 0x100). A flow that does not match passes
// the request into its line with the part of the address after its
// own name; a node answers "[%s] not flow". True when a target was added
// (removed) somewhere.
bool cir_module_mprobe_add_target_by_name_z(cir_module_t* module, const char* module_name, int32_t place,
                                            cir_iface_t* target, const char* spec, const char* key);
bool cir_module_mprobe_remove_target_by_name_z(cir_module_t* module, const char* module_name, int32_t place,
                                               cir_iface_t* target, const char* spec);
// Handler body for control id 0x100 of nodes that tap frames internally: takes
// the six control arguments (module name, place flags, target, address,
// add flag, key) and runs the probe request for the node-place probe slot on
// the module's queue (with `handler`, or the default one, which creates the
// probe in the slot on first use). Returns the task's result, -100 when it
// set none.
int32_t cir_module_ctrl_handler_id_mediaprobe(cir_module_t* module, va_list* args, cir_mediaprobe_t** slot,
                                              cir_task_handler_t handler);

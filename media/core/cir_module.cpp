#include "media/core/cir_module.h"

#include <cassert>
#include <cstring>

#include "media/core/cir_bfw.h"
#include "media/core/cir_media_line_int.h"
#include "media/core/cir_module_int.h"
#include "media/streams/cir_source.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_str.h"

// Rows: init, open, start, stop, close, pause, resume, uninit; columns: the
// current status NONE, INITED, OPENED, STARTED, PAUSED.
const int32_t cir_module_transition_table[CIR_MOD_OP_COUNT][CIR_MOD_STATUS_COUNT] = {
    {CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_STARTED,
     CIR_MOD_STATUS_PAUSED},
    {CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_STARTED, CIR_MOD_STATUS_PAUSED},
    {CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_STARTED, CIR_MOD_STATUS_STARTED, CIR_MOD_STATUS_PAUSED},
    {CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_OPENED},
    {CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_STARTED, CIR_MOD_STATUS_PAUSED},
    {CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_PAUSED, CIR_MOD_STATUS_PAUSED},
    {CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_INITED, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_STARTED, CIR_MOD_STATUS_STARTED},
    {CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_NONE, CIR_MOD_STATUS_OPENED, CIR_MOD_STATUS_STARTED, CIR_MOD_STATUS_PAUSED},
};

namespace {

const char kTag[] = "MOD";

struct OpInfo {
  const char* word;
  const char* func;  // the function name the transition lines carry
  int32_t target;
};

const OpInfo kOps[CIR_MOD_OP_COUNT] = {
    {"init", "cir_module_init", CIR_MOD_STATUS_INITED},      {"open", "cir_module_open", CIR_MOD_STATUS_OPENED},
    {"start", "cir_module_start", CIR_MOD_STATUS_STARTED},   {"stop", "cir_module_stop", CIR_MOD_STATUS_OPENED},
    {"close", "cir_module_close", CIR_MOD_STATUS_INITED},    {"pause", "cir_module_pause", CIR_MOD_STATUS_PAUSED},
    {"resume", "cir_module_resume", CIR_MOD_STATUS_STARTED}, {"uninit", "cir_module_uninit", CIR_MOD_STATUS_NONE},
};

// One log line under a given function name (the transition lines name the
// transition, not the helper that writes them).
#define MOD_LOG_AS(lvl, tag, func, fmt, ...)                                               \
  do {                                                                                     \
    if (osm_log_level.load(std::memory_order_relaxed) >= (lvl))                            \
      osm_log_print((lvl), (tag), "--", (func), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// The operation's callback, when the definition has one; the result is the
// callback's, or true without one (reported through `ran`).
bool run_op(cir_module_t* m, int32_t op, const char* label, void* arg, bool* ran) {
  const cir_module_ops_t& ops = m->def.ops;
  *ran = true;
  switch (op) {
    case CIR_MOD_OP_INIT:
      if (ops.init) return ops.init(m, label, arg);
      break;
    case CIR_MOD_OP_OPEN:
      if (ops.open) return ops.open(m, arg);
      break;
    case CIR_MOD_OP_START:
      if (ops.start) return ops.start(m);
      break;
    case CIR_MOD_OP_STOP:
      if (ops.stop) return ops.stop(m);
      break;
    case CIR_MOD_OP_CLOSE:
      if (ops.close) return ops.close(m);
      break;
    case CIR_MOD_OP_PAUSE:
      if (ops.pause) return ops.pause(m);
      break;
    case CIR_MOD_OP_RESUME:
      if (ops.resume) return ops.resume(m);
      break;
    case CIR_MOD_OP_UNINIT:
      if (ops.uninit) return ops.uninit(m);
      break;
    default:
      break;
  }
  *ran = false;
  return true;
}

// The interface's media callback: the module's own on_media operation.
int32_t module_on_media(void* user, const cir_origin_t* sender, cir_frame_t* frame) {
  auto* m = static_cast<cir_module_t*>(user);
  return m->def.ops.on_media(m, sender, frame);
}

void release_common(cir_module_t* m) {
  osm_evtq_t* evtq = m->evtq;
  m->evtq = nullptr;
  osm_evtq_release(evtq);
  osm_taskqueue_t* taskq = m->taskq;
  m->taskq = nullptr;
  if (taskq) osm_taskqueue_release(taskq);
  osm_mempool_t* pool = m->pack_pool;
  m->pack_pool = nullptr;
  if (pool) osm_mempool_release(pool);
  cir_frame_zone_t* zone = m->zone;
  m->zone = nullptr;
  if (zone) osm_obj_release(zone, "dflt-user", "--", __LINE__);
}

// Owner release step of a node (its unit then detaches the source and frees
// the memory). A node released while OPENED or STARTED is freed without its
// close and stop: its owner closes it first.
void cir_node_obj_release(cir_unit_t* unit) {
  auto* m = reinterpret_cast<cir_module_t*>(unit);
  _cir_module_transit(m, CIR_MOD_OP_UNINIT, nullptr, nullptr);
  release_common(m);
}

void cir_flow_obj_release(cir_unit_t* unit) {
  auto* m = reinterpret_cast<cir_module_t*>(unit);
  _cir_module_transit(m, CIR_MOD_OP_UNINIT, nullptr, nullptr);
  cir_media_line_t* line = m->line;
  m->line = nullptr;
  cir_media_line_release(line);
  cir_mod_factory_t* factory = m->factory;
  m->factory = nullptr;
  release_common(m);
  if (factory) osm_obj_release(factory, "dflt-user", "--", __LINE__);
}

// Output source (media type ALL, the frame zone) and event queue, shared by
// node and flow set-up.
void attach_source_and_evtq(cir_module_t* m, const char* label, osm_evtq_t* evtq) {
  cir_source_t* source = cir_source_create(nullptr, label, CIR_MEDIA_TYPE_ALL, m, nullptr, m->zone);
  if (source) {
    cir_source_set_origin(source, CIR_ORIGIN_MODULE, m);
    cir_unit_attach_source(&m->unit, source);
    cir_source_release(source);
  }
  if (evtq) {
    m->evtq = osm_evtq_retain(evtq) ? evtq : nullptr;
  } else if (m->taskq) {
    m->evtq = osm_evtq_create_with_taskq(nullptr, label, m->taskq);
  } else {
    char name[64];
    osm_snprintf(name, sizeof(name), "evtq.%s", label);
    m->evtq = osm_evtq_create(nullptr, name);
  }
}

bool cir_node_initialize(cir_module_t* m, const char* label, const cir_module_def_t* def, osm_evtq_t* evtq,
                         osm_taskqueue_t* taskq, cir_frame_zone_t* zone, osm_mempool_t* pool) {
  if (!def) {
    OSM_LOG_ASSERT("iface MUST be set");
    return false;
  }
  m->taskq = taskq && osm_taskqueue_retain(taskq) ? taskq : nullptr;
  m->def = *def;
  m->user_cb = nullptr;
  m->user_data = nullptr;
  m->zone = zone && osm_obj_retain(zone, "dflt-user", "--", __LINE__) ? zone : nullptr;
  m->pack_pool = pool && osm_mempool_retain(pool) ? pool : nullptr;
  cir_unit_init(&m->unit, nullptr, label, cir_node_obj_release, m, def->ops.on_media ? module_on_media : nullptr,
                nullptr);
  attach_source_and_evtq(m, label, evtq);
  return true;
}

bool cir_flow_initialize(cir_module_t* m, const char* label, const cir_module_def_t* def, osm_evtq_t* evtq,
                         cir_mod_factory_t* factory, cir_frame_zone_t* zone, osm_mempool_t* pool) {
  if (!m->taskq) {
    OSM_LOG_ASSERT("TaskQueue is not assigned");
    return false;
  }
  if (!def) {
    OSM_LOG_ASSERT("iface MUST be set");
    return false;
  }
  if (!osm_taskqueue_retain(m->taskq)) {
    OSM_LOG_ASSERT("TaskQueue is not assigned");
    return false;
  }
  m->def = *def;
  if (!m->def.ops.on_media) m->def.ops.on_media = cir_bfw_run_line;
  m->user_cb = nullptr;
  m->user_data = nullptr;
  m->zone = zone && osm_obj_retain(zone, "dflt-user", "--", __LINE__) ? zone : nullptr;
  m->pack_pool = pool && osm_mempool_retain(pool) ? pool : nullptr;
  m->factory = factory && osm_obj_retain(factory, "dflt-user", "--", __LINE__) ? factory : nullptr;
  cir_unit_init(&m->unit, nullptr, label, cir_flow_obj_release, m, module_on_media, nullptr);
  attach_source_and_evtq(m, label, evtq);
  m->line = cir_media_line_create(label, m->taskq, m->zone, m->pack_pool);
  return true;
}

// The list transitions share one walk.
bool list_transit(cir_media_line_t* line, int32_t op, void* arg) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  bool ok = true;
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_module_t* m = cir_media_line_stop_of(p)->module;
    if (!m) continue;
    if (op == CIR_MOD_OP_CLOSE && m->status == CIR_MOD_STATUS_STARTED)
      _cir_module_transit(m, CIR_MOD_OP_STOP, nullptr, nullptr);
    if (!_cir_module_transit(m, op, nullptr, arg)) ok = false;
  }
  return ok;
}

// Default node-place task: create the probe in the slot on first use, then
// add or remove the target.
void _mod_task_handler_mediaprobe(cir_task_ctx_t* ctx) {
  auto* m = static_cast<cir_module_t*>(ctx->obj);
  osm_ova_t* pack = ctx->args;
  osm_ova_next(pack);  // module name
  const auto place = osm_ova_next_as<int32_t>(pack);
  auto* target = osm_ova_next_as<cir_iface_t*>(pack);
  const auto* spec = osm_ova_next_as<const char*>(pack);
  const auto add = osm_ova_next_as<int32_t>(pack);
  auto** slot = osm_ova_next_as<cir_mediaprobe_t**>(pack);
  const auto* key = osm_ova_next_as<const char*>(pack);
  auto* result = static_cast<int32_t*>(ctx->out);
  if (!slot) {
    OSM_LOG_ASSERT("Invalid NULL");
    return;
  }
  if (add) {
    if (!*slot) *slot = cir_mediaprobe_create(spec, place, cir_module_get_name(m), "probe");
    if (*slot) cir_mediaprobe_add_target(*slot, target, key);
  } else if (*slot) {
    cir_mediaprobe_remove_target(*slot, target);
  }
  if (result) *result = 0;
}

// The probe of a place, made and attached on first use.
cir_mediaprobe_t* input_probe(cir_module_t* m, const char* spec) {
  if (!m->unit.iface.probe) {
    cir_mediaprobe_t* probe = cir_mediaprobe_create(spec, CIR_MPROBE_PLACE_INPUT, cir_module_get_name(m), nullptr);
    if (probe) {
      cir_iface_attach_mediaprobe(&m->unit.iface, probe);
      cir_mediaprobe_release(probe);
    }
  }
  return m->unit.iface.probe;
}

cir_mediaprobe_t* output_probe(cir_module_t* m, const char* spec) {
  cir_source_t* source = m->unit.source;
  if (!source) return nullptr;
  if (!cir_source_get_mediaprobe(source)) {
    cir_mediaprobe_t* probe = cir_mediaprobe_create(spec, CIR_MPROBE_PLACE_OUTPUT, cir_module_get_name(m), nullptr);
    if (probe) {
      cir_source_attach_mediaprobe(source, probe);
      cir_mediaprobe_release(probe);
    }
  }
  return cir_source_get_mediaprobe(source);
}

}  // namespace

cir_module_t* _cir_module_instantiate(int32_t kind, osm_zone_t* zone, const char* name, int32_t size,
                                      const cir_module_def_t* def, osm_taskqueue_t* taskq, osm_evtq_t* evtq,
                                      const char* suffix, cir_frame_zone_t* frame_zone, osm_mempool_t* pack_pool,
                                      cir_mod_factory_t* factory, char* label_out, size_t label_size) {
  const char* kind_word = kind == CIR_MOD_KIND_FLOW ? "F" : "N";
  if (suffix)
    osm_snprintf(label_out, label_size, "%s.%s<%s>", kind_word, name, suffix);
  else
    osm_snprintf(label_out, label_size, "%s.%s", kind_word, name);
  // A registered size below the instance header would let the set-up write
  // past the block.
  size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
  if (bytes < sizeof(cir_module_t)) bytes = sizeof(cir_module_t);
  auto* m = static_cast<cir_module_t*>(osm_mem_calloc(zone, 8, 1, bytes));
  if (!m) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  m->taskq = taskq;
  m->kind = kind;
  m->status = CIR_MOD_STATUS_NONE;
  const bool ok = kind == CIR_MOD_KIND_FLOW
                      ? cir_flow_initialize(m, label_out, def, evtq, factory, frame_zone, pack_pool)
                      : cir_node_initialize(m, label_out, def, evtq, taskq, frame_zone, pack_pool);
  if (!ok) {
    // Nothing was set up: the block is not an object yet.
    osm_mem_release(m);
    return nullptr;
  }
  return m;
}

bool _cir_module_transit(cir_module_t* m, int32_t op, const char* label, void* arg) {
  assert(op >= 0 && op < CIR_MOD_OP_COUNT);
  const OpInfo& info = kOps[op];
  if (!m) {
    MOD_LOG_AS(OSM_LOG_MIN, kTag, info.func, "module is null %s failed", info.word);
    return false;
  }
  const int32_t cur = m->status;
  if (cur == info.target) {
    MOD_LOG_AS(OSM_LOG_MIN, kTag, info.func, "%s failed target status (%s) is identical to current status", info.word,
               cir_module_status_to_str(info.target));
    return false;
  }
  if (cur < 0 || cur >= CIR_MOD_STATUS_COUNT || cir_module_transition_table[op][cur] != info.target) {
    MOD_LOG_AS(OSM_LOG_MIN, kTag, info.func, "%s failed, invalid module status(%s)", info.word,
               cir_module_status_to_str(cur));
    return false;
  }
  bool ran = false;
  if (!run_op(m, op, label, arg, &ran)) {
    MOD_LOG_AS(OSM_LOG_INFO, kTag, info.func, "%s failed", info.word);
    return false;
  }
  m->status = info.target;
  MOD_LOG_AS(OSM_LOG_INFO, ran ? kTag : (m->def.name ? m->def.name : kTag), info.func,
             "%s succeed, module status is changed from %s to %s", info.word, cir_module_status_to_str(cur),
             cir_module_status_to_str(info.target));
  return true;
}

bool cir_module_close(cir_module_t* module) {
  if (module && module->status == CIR_MOD_STATUS_STARTED)
    _cir_module_transit(module, CIR_MOD_OP_STOP, nullptr, nullptr);
  return _cir_module_transit(module, CIR_MOD_OP_CLOSE, nullptr, nullptr);
}

int32_t cir_module_ctrl(cir_module_t* module, uint32_t id, ...) {
  if (!module || id == 0) return CIR_ERROR;
  const cir_ctrl_map_entry_t* map = module->def.ctrl_map;
  for (int32_t i = 0; map && i < module->def.ctrl_count && map[i].handler; ++i) {
    if (map[i].id != id) continue;
    va_list ap;
    va_start(ap, id);
    const int32_t result = map[i].handler(module, id, &ap);
    va_end(ap);
    return result;
  }
  return CIR_ERROR;
}

int32_t cir_module_ctrl_handler_id_mediaprobe(cir_module_t* module, va_list* args, cir_mediaprobe_t** slot,
                                              cir_task_handler_t handler) {
  int32_t result = CIR_ERROR;
  if (!module || !args) {
    OSM_LOG_ASSERT("Invalid NULL");
    return result;
  }
  const char* name = va_arg(*args, const char*);
  const int32_t place = va_arg(*args, int);
  cir_iface_t* target = va_arg(*args, cir_iface_t*);
  const char* spec = va_arg(*args, const char*);
  const int32_t add = va_arg(*args, int) ? 1 : 0;
  const char* key = va_arg(*args, const char*);
  osm_ova_t* pack = osm_ova_create(module->pack_pool, 1, "id_mediaprobe");
  if (!pack) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return result;
  }
  osm_ova_put(pack, name);
  osm_ova_put(pack, place);
  osm_ova_put(pack, target);
  osm_ova_put(pack, spec);
  osm_ova_put(pack, add);
  osm_ova_put(pack, slot);
  osm_ova_put(pack, key);
  _cir_taskqueue_run(module->taskq, handler ? handler : _mod_task_handler_mediaprobe, module, pack, nullptr, &result,
                     module, nullptr, nullptr, "--", __func__, __LINE__);
  osm_ova_release(pack);
  return result;
}

const char* cir_module_get_name(const cir_module_t* module) {
  return module ? cir_iface_get_name(&module->unit.iface) : "nil";
}

bool cir_module_list_close(cir_media_line_t* line) { return list_transit(line, CIR_MOD_OP_CLOSE, nullptr); }

bool cir_module_list_open(cir_media_line_t* line, void* arg) { return list_transit(line, CIR_MOD_OP_OPEN, arg); }

bool cir_module_list_pause(cir_media_line_t* line) { return list_transit(line, CIR_MOD_OP_PAUSE, nullptr); }

void cir_module_list_release(cir_media_line_t* line) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_module_t* m = cir_media_line_stop_of(p)->module;
    if (m) cir_module_release(m);
  }
}

bool cir_module_list_reset(cir_media_line_t* line) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  bool ok = true;
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_module_t* m = cir_media_line_stop_of(p)->module;
    if (!m) continue;
    if (m->status != CIR_MOD_STATUS_OPENED && m->status != CIR_MOD_STATUS_STARTED) {
      ok = false;
      continue;
    }
    if (m->def.ops.reset && !m->def.ops.reset(m, false)) ok = false;
  }
  return ok;
}

bool cir_module_list_resume(cir_media_line_t* line) { return list_transit(line, CIR_MOD_OP_RESUME, nullptr); }

bool cir_module_list_start(cir_media_line_t* line) { return list_transit(line, CIR_MOD_OP_START, nullptr); }

bool cir_module_list_stop(cir_media_line_t* line) { return list_transit(line, CIR_MOD_OP_STOP, nullptr); }

bool cir_module_mprobe_add_target_by_name_z(cir_module_t* module, const char* module_name, int32_t place,
                                            cir_iface_t* target, const char* spec, const char* key) {
  if (!module || !module_name || !spec) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  const char* own = cir_module_get_name(module);
  if (!cir_mediaprobe_match_name(module_name, own, CIR_MPROBE_MATCH_EXACT)) {
    if (module->kind != CIR_MOD_KIND_FLOW) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] not flow", own);
      return false;
    }
    const char* rest = cir_mediaprobe_find_arg(spec, own);
    if (!rest) return false;
    return cir_media_line_mprobe_add_target_by_name_z(module->line, rest, cir_mediaprobe_parse_flags(spec), target,
                                                      spec, key);
  }
  bool result = false;
  if (place & CIR_MPROBE_PLACE_INPUT) result = cir_mediaprobe_add_target(input_probe(module, spec), target, key);
  if (place & CIR_MPROBE_PLACE_OUTPUT) result = cir_mediaprobe_add_target(output_probe(module, spec), target, key);
  if ((place & CIR_MPROBE_PLACE_NODE) &&
      cir_module_ctrl(module, CIR_MOD_CTRL_MEDIAPROBE, module_name, static_cast<int>(place), target, spec, 1, key) >= 0)
    result = true;
  return result;
}

bool cir_module_mprobe_remove_target_by_name_z(cir_module_t* module, const char* module_name, int32_t place,
                                               cir_iface_t* target, const char* spec) {
  if (!module || !module_name || !spec) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  const char* own = cir_module_get_name(module);
  if (!cir_mediaprobe_match_name(module_name, own, CIR_MPROBE_MATCH_EXACT)) {
    if (module->kind != CIR_MOD_KIND_FLOW) {
      OSM_LOG(OSM_LOG_MIN, kTag, "[%s] not flow", own);
      return false;
    }
    const char* rest = cir_mediaprobe_find_arg(spec, own);
    if (!rest) return false;
    return cir_media_line_mprobe_remove_target_by_name_z(module->line, rest, cir_mediaprobe_parse_flags(spec), target,
                                                         spec);
  }
  bool result = false;
  if ((place & CIR_MPROBE_PLACE_INPUT) && module->unit.iface.probe)
    result = cir_mediaprobe_remove_target(module->unit.iface.probe, target);
  cir_mediaprobe_t* out = cir_source_get_mediaprobe(module->unit.source);
  if ((place & CIR_MPROBE_PLACE_OUTPUT) && out) result = cir_mediaprobe_remove_target(out, target);
  if ((place & CIR_MPROBE_PLACE_NODE) &&
      cir_module_ctrl(module, CIR_MOD_CTRL_MEDIAPROBE, module_name, static_cast<int>(place), target, spec, 0,
                      static_cast<const char*>(nullptr)) >= 0)
    result = true;
  return result;
}

bool cir_module_open(cir_module_t* module, void* arg) {
  return _cir_module_transit(module, CIR_MOD_OP_OPEN, nullptr, arg);
}

void cir_module_release(cir_module_t* module) {
  if (module) osm_obj_release(module, "dflt-user", "--", __LINE__);
}

bool cir_module_retain(cir_module_t* module) { return osm_obj_retain(module, "dflt-user", "--", __LINE__); }

void cir_module_set_user_cbs(cir_module_t* module, const cir_module_user_cbs_t* cbs, void* user) {
  if (!module) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  module->user_cb = cbs ? cbs->on_newframe : nullptr;
  module->user_data = user;
  OSM_LOG(OSM_LOG_INFO, kTag, "Set module user callbacks module=%s:%p, user=%p", cir_module_get_name(module),
          static_cast<void*>(module), user);
}

bool cir_module_start(cir_module_t* module) { return _cir_module_transit(module, CIR_MOD_OP_START, nullptr, nullptr); }

const char* cir_module_status_to_str(int32_t status) {
  switch (status) {
    case CIR_MOD_STATUS_NONE:
      return "NONE";
    case CIR_MOD_STATUS_INITED:
      return "INITED";
    case CIR_MOD_STATUS_OPENED:
      return "OPENED";
    case CIR_MOD_STATUS_STARTED:
      return "STARTED";
    case CIR_MOD_STATUS_PAUSED:
      return "PAUSED";
    case CIR_MOD_STATUS_COUNT:
      return "COUNT";
    default:
      return "undef-mod-status";
  }
}

bool cir_module_stop(cir_module_t* module) { return _cir_module_transit(module, CIR_MOD_OP_STOP, nullptr, nullptr); }

void cir_module_uc_newframe_arrived(cir_module_t* module) {
  if (!module || !module->user_cb) return;
  OSM_LOG(OSM_LOG_DBG, kTag, "Arrived new frame in target_stop: current module = %s user = %p",
          cir_module_get_name(module), module->user_data);
  module->user_cb(module->user_data, module);
}

bool cir_module_uninit(cir_module_t* module) {
  return _cir_module_transit(module, CIR_MOD_OP_UNINIT, nullptr, nullptr);
}

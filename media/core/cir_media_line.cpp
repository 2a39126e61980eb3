#include "media/core/cir_media_line.h"

#include <atomic>
#include <cstdarg>

#include "media/core/cir_media_line_int.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_module.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"

namespace {

const char kTag[] = "MLINE";

bool is_started(cir_media_line_t* line) {
  return std::atomic_ref<uint8_t>(line->started).load(std::memory_order_acquire) != 0;
}

cir_media_stop_t* first_stop(cir_media_line_t* line) {
  return osm_list_is_empty(&line->stops) ? nullptr : cir_media_line_stop_of(line->stops.next);
}

// The stop behind `stop` in the list, or null at the end.
cir_media_stop_t* following_stop(cir_media_line_t* line, cir_media_stop_t* stop) {
  osm_list_t* next = stop->link.next;
  return next == &line->stops ? nullptr : cir_media_line_stop_of(next);
}

cir_media_stop_t* preceding_stop(cir_media_line_t* line, cir_media_stop_t* stop) {
  osm_list_t* prev = stop->link.prev;
  return prev == &line->stops ? nullptr : cir_media_line_stop_of(prev);
}

// The first stop (from the head) that feeds the module.
cir_media_stop_t* stop_of_module(cir_media_line_t* line, cir_module_t* module) {
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_media_stop_t* s = cir_media_line_stop_of(p);
    if (s->module == module) return s;
  }
  return nullptr;
}

// The stop nearest the tail that feeds a module.
cir_media_stop_t* last_module_stop(cir_media_line_t* line) {
  for (osm_list_t* p = line->stops.prev; p != &line->stops; p = p->prev) {
    cir_media_stop_t* s = cir_media_line_stop_of(p);
    if (s->module) return s;
  }
  return nullptr;
}

// Target callback behind the last stop: the frame leaves through the line's source.
int32_t line_output(void* user, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  return cir_unit_send_frame(&static_cast<cir_media_line_t*>(user)->unit, frame);
}

// The line's own interface runs the line.
int32_t line_on_media(void* user, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  return cir_media_line_run(static_cast<cir_media_line_t*>(user), frame);
}

void _media_line_print(cir_media_line_t* line, const char* heading) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_ostr_t* text = osm_ostr_create(nullptr);
  if (!text) return;
  const char* kRow = "  [%20s] -- [%16s] --> [%3s%17s] -- [%16s] --> [%20s]\n";
  char in[32];
  char out[32];
  uint32_t pkts = 0;
  uint32_t bytes = 0;
  osm_ostr_add(text, -1, heading);
  osm_ostr_add_format(text, -1, "[%s] \n\n", cir_media_line_get_name(line));
  osm_ostr_add_format(text, -1, "# [%20s] -- [%16s] --> [%3s%17s] -- [%16s] --> [%20s]\n", "IN STOP      ",
                      "PKTS/BYTES   ", "", "NODE OR FLOW    ", "PKTS/BYTES   ", "OUT STOP      ");
  cir_media_stop_t* head = first_stop(line);
  cir_media_stop_get_rx_stat(head, &pkts, &bytes);
  osm_ostr_add_format(text, -1, kRow, "", cir_util_pkts_bytes_to_str(0, 0, in, sizeof(in)), "", "",
                      cir_util_pkts_bytes_to_str(pkts, bytes, out, sizeof(out)), cir_media_stop_get_name(head));
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_media_stop_t* q = cir_media_line_stop_of(p);
    cir_media_stop_t* next = following_stop(line, q);
    cir_media_stop_get_tx_stat(q, &pkts, &bytes);
    cir_util_pkts_bytes_to_str(pkts, bytes, in, sizeof(in));
    cir_media_stop_get_rx_stat(next, &pkts, &bytes);
    cir_util_pkts_bytes_to_str(pkts, bytes, out, sizeof(out));
    osm_ostr_add_format(text, -1, kRow, cir_media_stop_get_name(q), in, q->bypass ? "(D)" : "(E)",
                        q->module ? cir_module_get_name(q->module) : "target of line", out,
                        cir_media_stop_get_name(next));
  }
  osm_ostr_add_format(text, -1, "MEDIA LINE %s\n", cir_media_line_get_name(line));
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, osm_ostr_get_str(text), "%s", "");
  osm_ostr_release(text);
}

// Unbinds every module of the list from the stop that follows it, so that
// the stops can go without taking their modules' outputs with them (and so
// that releasing a long line never recurses module after module).
void unbind_modules(osm_list_t* stops) {
  for (osm_list_t* p = stops->next; p != stops; p = p->next) {
    cir_media_stop_t* s = cir_media_line_stop_of(p);
    if (!s->module || p->next == stops) continue;
    cir_media_stop_t* next = cir_media_line_stop_of(p->next);
    if (cir_unit_get_target(&s->module->unit) == &next->unit.iface) cir_unit_detach_target(&s->module->unit);
  }
}

void release_stops(osm_list_t* stops) {
  while (!osm_list_is_empty(stops)) {
    cir_media_stop_t* s = cir_media_line_stop_of(stops->next);
    osm_list_unlink(&s->link);
    cir_media_stop_release(s);
  }
}

// Owner release step of the line (last release).
void line_uninit(cir_unit_t* unit) {
  auto* line = reinterpret_cast<cir_media_line_t*>(unit);
  osm_mempool_t* pool = line->pack_pool;
  line->pack_pool = nullptr;
  if (pool) osm_mempool_release(pool);
  cir_frame_zone_t* zone = line->zone;
  line->zone = nullptr;
  if (zone) osm_obj_release(zone, "dflt-user", "--", __LINE__);
  osm_taskqueue_t* taskq = line->taskq;
  line->taskq = nullptr;
  if (taskq) osm_taskqueue_release(taskq);
  unbind_modules(&line->stops);
  release_stops(&line->stops);
}

cir_media_stop_t* make_module_stop(cir_media_line_t* line, cir_module_t* module) {
  cir_media_stop_t* stop =
      cir_media_stop_create(cir_module_get_name(module), line->taskq, line->zone, line->pack_pool, module, nullptr);
  if (stop) cir_media_stop_attach_target(stop, &module->unit.iface);
  return stop;
}

// Places a new stop for the module in front of `place`; the module's output
// goes to `place`, and whatever fed `place` from the preceding stop's module
// now feeds the new stop, so that no frame bypasses the new module.
bool insert_before_stop(cir_media_line_t* line, cir_media_stop_t* place, cir_module_t* module) {
  cir_media_stop_t* stop = make_module_stop(line, module);
  if (!stop) return false;
  cir_media_stop_t* prev = preceding_stop(line, place);
  osm_list_insert_before(&place->link, &stop->link);
  cir_unit_attach_target(&module->unit, &place->unit.iface);
  stop->next = place;
  if (prev) {
    if (prev->module && cir_unit_get_target(&prev->module->unit) == &place->unit.iface) {
      cir_unit_detach_target(&prev->module->unit);
      cir_unit_attach_target(&prev->module->unit, &stop->unit.iface);
    }
    if (prev->next == place) prev->next = stop;
  }
  return true;
}

// ---- tasks on the line's queue ---------------------------------------------

void _media_line_task_build(cir_task_ctx_t* ctx) {
  OSM_TRACF_BEGIN();
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  const auto ssrc = osm_ova_next_as<uint32_t>(ctx->args);
  auto* modules = osm_ova_next_as<osm_list_t*>(ctx->args);
  // The stops of an earlier build go once the new ones hold the modules.
  osm_list_t old;
  osm_list_init(&old, nullptr);
  osm_list_move_all(&line->stops, &old);
  unbind_modules(&old);
  cir_module_t* prev_module = nullptr;
  cir_media_stop_t* prev_stop = nullptr;
  bool ok = true;
  for (osm_list_t* p = modules->next; p != modules; p = p->next) {
    auto* module = static_cast<cir_module_t*>(p->owner);
    cir_media_stop_t* stop = cir_media_stop_create(module ? cir_module_get_name(module) : cir_media_line_get_name(line),
                                                   line->taskq, line->zone, line->pack_pool, module, nullptr);
    if (!stop) {
      ok = false;
      break;
    }
    if (module)
      cir_media_stop_attach_target(stop, &module->unit.iface);
    else
      cir_media_stop_attach_callback(stop, line, line_output, true);
    osm_list_insert_before(&line->stops, &stop->link);
    if (prev_module) cir_unit_attach_target(&prev_module->unit, &stop->unit.iface);
    if (prev_stop) prev_stop->next = stop;
    prev_module = module;
    prev_stop = stop;
  }
  release_stops(&old);
  line->ssrc = ssrc;
  line->built = 1;
  if (ok) *static_cast<int32_t*>(ctx->out) = 1;
  OSM_TRACF_END();
}

void _media_line_task_insert_after_mod(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  auto* ref = osm_ova_next_as<cir_module_t*>(ctx->args);
  auto* module = osm_ova_next_as<cir_module_t*>(ctx->args);
  _media_line_print(line, "TRY TO INSERT AFTER MOD");
  cir_media_stop_t* ref_stop = ref ? stop_of_module(line, ref) : last_module_stop(line);
  if (ref && !ref_stop) {
    OSM_LOG_ASSERT("Invalid insert request");
    return;
  }
  if (!ref_stop) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Insert mod(%s) to empty list", cir_module_get_name(module));
    cir_media_stop_t* head = first_stop(line);
    if (!head || head->module) {
      OSM_LOG_ASSERT("Invalid status");
      return;
    }
    if (!insert_before_stop(line, head, module)) return;
  } else {
    cir_media_stop_t* stop = make_module_stop(line, module);
    if (!stop) return;
    cir_module_t* r = ref_stop->module;
    osm_list_insert_after(&ref_stop->link, &stop->link);
    // The new module takes over the reference module's output target.
    OSM_OBJ_HOLD(target, cir_unit_get_target(&r->unit), "dflt-user");
    cir_unit_detach_target(&r->unit);
    if (target) cir_unit_attach_target(&module->unit, target.get());
    cir_unit_attach_target(&r->unit, &stop->unit.iface);
    stop->next = ref_stop->next;
    ref_stop->next = stop;
  }
  *static_cast<int32_t*>(ctx->out) = 1;
  _media_line_print(line, "INSERTED MOD");
}

void _media_line_task_insert_before_mod(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  auto* ref = osm_ova_next_as<cir_module_t*>(ctx->args);
  auto* module = osm_ova_next_as<cir_module_t*>(ctx->args);
  _media_line_print(line, "TRY TO INSERT BEFORE MOD");
  cir_media_stop_t* place = ref ? stop_of_module(line, ref) : first_stop(line);
  if (!place) {
    OSM_LOG_ASSERT("Invalid insert request");
    return;
  }
  if (!insert_before_stop(line, place, module)) return;
  *static_cast<int32_t*>(ctx->out) = 1;
  _media_line_print(line, "INSERTED MOD");
}

void _media_line_task_run(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  auto* frame = osm_ova_next_as<cir_frame_t*>(ctx->args);
  OSM_LOG(OSM_LOG_DBG, kTag, "RUN-LINE [%s] RUN TASK frame[%p]", cir_media_line_get_name(line),
          static_cast<void*>(frame));
  cir_media_line_run_z(line, frame);
  cir_frame_release(frame, nullptr, "media_line");
}

void _media_line_task_run_by_self(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  void* user = osm_ova_next_as<void*>(ctx->args);
  auto completion = osm_ova_next_as<cir_media_line_completion_fn>(ctx->args);
  auto* module = osm_ova_next_as<cir_module_t*>(ctx->args);
  if (cir_media_line_run_by_self_z(line, module) == CIR_OK && completion) completion(user);
}

void task_enable(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  auto* module = osm_ova_next_as<cir_module_t*>(ctx->args);
  const auto enable = osm_ova_next_as<int32_t>(ctx->args);
  cir_media_stop_t* stop = stop_of_module(line, module);
  if (!stop) return;
  *static_cast<int32_t*>(ctx->out) = cir_media_stop_set_bypass(stop, !enable) ? 1 : 0;
  _media_line_print(line, "UPDATED LINE");
}

void task_get_enable(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  auto* module = osm_ova_next_as<cir_module_t*>(ctx->args);
  cir_media_stop_t* stop = stop_of_module(line, module);
  *static_cast<int32_t*>(ctx->out) = stop && !stop->bypass ? 1 : 0;
}

void task_attach_callback(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  void* user = osm_ova_next_as<void*>(ctx->args);
  auto callback = osm_ova_next_as<cir_iface_media_fn>(ctx->args);
  cir_target_t* target = cir_target_create(cir_media_line_get_name(line), user, callback, nullptr);
  if (!target) return;
  *static_cast<int32_t*>(ctx->out) = cir_unit_attach_target(&line->unit, target) ? 1 : 0;
  cir_target_release(target);
}

void task_detach_target(cir_task_ctx_t* ctx) {
  cir_unit_detach_target(&static_cast<cir_media_line_t*>(ctx->obj)->unit);
}

void task_set_started(cir_task_ctx_t* ctx) {
  auto* line = static_cast<cir_media_line_t*>(ctx->obj);
  const bool start = ctx->data != nullptr;
  std::atomic_ref<uint8_t>(line->started).store(start ? 1 : 0, std::memory_order_release);
  _media_line_print(line, start ? "MEDIA LINE STARTED" : "MEDIA LINE STOPPED");
}

// A management call: the pack's task runs on the line's queue (inline when
// already there) and its int32 result comes back; 0 when it set none.
int32_t run_managed(cir_media_line_t* line, cir_task_handler_t handler, osm_ova_t* pack) {
  int32_t result = 0;
  _cir_taskqueue_run(line->taskq, handler, line, pack, nullptr, &result, line, nullptr, nullptr, "--", __func__,
                     __LINE__);
  osm_ova_release(pack);
  return result;
}

}  // namespace

int32_t cir_media_line_attach_target_callback(cir_media_line_t* line, void* user, cir_iface_media_fn callback) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return 0;
  }
  osm_ova_t* pack = osm_ova_create(line->pack_pool, 1, "line_attach_callback");
  if (!pack) return 0;
  osm_ova_put(pack, user);
  osm_ova_put(pack, callback);
  return run_managed(line, task_attach_callback, pack);
}

int32_t cir_media_line_build(cir_media_line_t* line, uint32_t ssrc, ...) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return 0;
  }
  // The module list, ending with one null entry, in list nodes of 24 bytes.
  osm_mempool_t* pool = _osm_mempool_pool_create("build_line", nullptr, 10, sizeof(osm_list_t));
  if (!pool) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return 0;
  }
  osm_list_t modules;
  osm_list_init(&modules, nullptr);
  bool ok = true;
  va_list ap;
  va_start(ap, ssrc);
  for (;;) {
    auto* module = va_arg(ap, cir_module_t*);
    auto* node = static_cast<osm_list_t*>(_osm_mempool_calloc(pool));
    if (!node) {
      ok = false;
      break;
    }
    osm_list_init(node, module);
    osm_list_insert_before(&modules, node);
    if (!module) break;
  }
  va_end(ap);
  int32_t result = 0;
  osm_ova_t* pack = ok ? osm_ova_create(line->pack_pool, 1, "line_build") : nullptr;
  if (pack) {
    osm_ova_put(pack, ssrc);
    osm_ova_put(pack, &modules);
    result = run_managed(line, _media_line_task_build, pack);
  }
  while (!osm_list_is_empty(&modules)) {
    osm_list_t* node = modules.next;
    osm_list_unlink(node);
    osm_mempool_free(node);
  }
  osm_mempool_release(pool);
  return result;
}

cir_media_line_t* cir_media_line_create(const char* name, osm_taskqueue_t* taskq, cir_frame_zone_t* zone,
                                        osm_mempool_t* pack_pool) {
  if (!taskq) {
    OSM_LOG_ASSERT("Invalid parameter (workqueue is null)");
    return nullptr;
  }
  auto* line = static_cast<cir_media_line_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_media_line_t)));
  if (!line) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  cir_unit_init(&line->unit, "LN", name, line_uninit, line, line_on_media, nullptr);
  line->taskq = osm_taskqueue_retain(taskq) ? taskq : nullptr;
  line->zone = zone && osm_obj_retain(zone, "dflt-user", "--", __LINE__) ? zone : nullptr;
  line->pack_pool = pack_pool && osm_mempool_retain(pack_pool) ? pack_pool : nullptr;
  osm_list_init(&line->stops, nullptr);
  cir_source_t* source =
      cir_source_create(nullptr, cir_media_line_get_name(line), CIR_MEDIA_TYPE_ALL, line, nullptr, zone);
  if (source) {
    cir_unit_attach_source(&line->unit, source);
    cir_source_release(source);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Line Created(%s:%p)", cir_media_line_get_name(line), static_cast<void*>(line));
  return line;
}

bool cir_media_line_detach_target(cir_media_line_t* line) {
  if (!line) return false;
  return _cir_taskqueue_run(line->taskq, task_detach_target, line, nullptr, nullptr, nullptr, line, nullptr, nullptr,
                            "--", __func__, __LINE__);
}

int32_t cir_media_line_enable_module(cir_media_line_t* line, cir_module_t* module, bool enable) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return 0;
  }
  osm_ova_t* pack = osm_ova_create(line->pack_pool, 1, "enable_mod");
  if (!pack) return 0;
  osm_ova_put(pack, module);
  osm_ova_put(pack, static_cast<int32_t>(enable ? 1 : 0));
  return run_managed(line, task_enable, pack);
}

int32_t cir_media_line_get_module_enable(cir_media_line_t* line, cir_module_t* module) {
  if (!line) return 0;
  osm_ova_t* pack = osm_ova_create(line->pack_pool, 1, "get_mod_enable");
  if (!pack) return 0;
  osm_ova_put(pack, module);
  return run_managed(line, task_get_enable, pack);
}

cir_iface_t* cir_media_line_get_iface(cir_media_line_t* line) { return line ? &line->unit.iface : nullptr; }

const char* cir_media_line_get_name(const cir_media_line_t* line) {
  return line ? cir_iface_get_name(&line->unit.iface) : "nil";
}

uint32_t cir_media_line_get_ssrc(const cir_media_line_t* line) { return line ? line->ssrc : 0; }

int32_t cir_media_line_insert_after(cir_media_line_t* line, cir_module_t* ref, cir_module_t* module) {
  if (!line || !module) {
    OSM_LOG_ASSERT("Invalid Null");
    return 0;
  }
  osm_ova_t* pack = osm_ova_create(line->pack_pool, 1, "ML_insert_after");
  if (!pack) return 0;
  osm_ova_put(pack, ref);
  osm_ova_put(pack, module);
  return run_managed(line, _media_line_task_insert_after_mod, pack);
}

int32_t cir_media_line_insert_before(cir_media_line_t* line, cir_module_t* ref, cir_module_t* module) {
  if (!line || !module) {
    OSM_LOG_ASSERT("Invalid Null");
    return 0;
  }
  osm_ova_t* pack = osm_ova_create(line->pack_pool, 1, "ML_insert_before");
  if (!pack) return 0;
  osm_ova_put(pack, ref);
  osm_ova_put(pack, module);
  return run_managed(line, _media_line_task_insert_before_mod, pack);
}

bool cir_media_line_is_built(cir_media_line_t* line) { return line && line->built; }

bool cir_media_line_is_started(cir_media_line_t* line) { return line && is_started(line); }

bool cir_media_line_mprobe_add_target_by_name_z(cir_media_line_t* line, const char* path, int32_t place,
                                                cir_iface_t* target, const char* spec, const char* key) {
  if (!line || !line->built) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "The line must be built.");
    return false;
  }
  if (!path) return false;
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_module_t* m = cir_media_line_stop_of(p)->module;
    if (!m) continue;
    const char* name = cir_module_get_name(m);
    if (cir_mediaprobe_match_name(path, name, CIR_MPROBE_MATCH_EXACT)) {
      cir_module_mprobe_add_target_by_name_z(m, path, place, target, spec, key);
      return true;
    }
    if (cir_mediaprobe_match_name(path, name, CIR_MPROBE_MATCH_FIRST))
      return cir_module_mprobe_add_target_by_name_z(m, path, place, target, spec, key);
  }
  return false;
}

bool cir_media_line_mprobe_remove_target_by_name_z(cir_media_line_t* line, const char* path, int32_t place,
                                                   cir_iface_t* target, const char* spec) {
  if (!line) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid media line could be already released");
    return false;
  }
  if (!path) return false;
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_module_t* m = cir_media_line_stop_of(p)->module;
    if (!m) continue;
    const char* name = cir_module_get_name(m);
    if (cir_mediaprobe_match_name(path, name, CIR_MPROBE_MATCH_EXACT)) {
      cir_module_mprobe_remove_target_by_name_z(m, path, place, target, spec);
      return true;
    }
    if (cir_mediaprobe_match_name(path, name, CIR_MPROBE_MATCH_FIRST))
      return cir_module_mprobe_remove_target_by_name_z(m, path, place, target, spec);
  }
  return false;
}

void cir_media_line_release(cir_media_line_t* line) {
  if (line) osm_obj_release(line, "dflt-user", "--", __LINE__);
}

bool cir_media_line_retain(cir_media_line_t* line) { return osm_obj_retain(line, "dflt-user", "--", __LINE__); }

int32_t cir_media_line_run(cir_media_line_t* line, cir_frame_t* frame) {
  if (!line || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!is_started(line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid status ", cir_media_line_get_name(line));
    return CIR_ERROR_INVALID_STATUS;
  }
  if (osm_taskqueue_compare_current(line->taskq)) return cir_media_line_run_z(line, frame);
  // Off the queue the frame must outlive the call: a frame over the
  // caller's bytes is copied, any other is shared.
  cir_frame_t* kept = nullptr;
  if (cir_frame_has_pool_buffer(frame))
    kept = cir_frame_retain(frame, nullptr, "media_line") ? frame : nullptr;
  else
    kept = cir_frame_dup(line->zone, frame);
  if (!kept) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] failed to duplicate frame type:%s/size:%d", cir_media_line_get_name(line),
            cir_media_type_to_str(frame->desc.media_type), static_cast<int>(cir_frame_get_pkt_len(frame)));
    return CIR_ERROR;
  }
  osm_ova_t* pack = osm_ova_create(line->pack_pool, 1, "media_line");
  if (!pack) {
    cir_frame_release(kept, nullptr, "media_line");
    return CIR_ERROR;
  }
  osm_ova_put(pack, kept);
  const bool posted = _cir_taskqueue_async(line->taskq, _media_line_task_run, line, pack, nullptr, line, nullptr,
                                           nullptr, "--", __func__, __LINE__);
  osm_ova_release(pack);
  if (!posted) {
    cir_frame_release(kept, nullptr, "media_line");
    return CIR_ERROR;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "RUN-LINE [%s] QUEUED TASK function[%p], frame[%p]", cir_media_line_get_name(line),
          reinterpret_cast<void*>(_media_line_task_run), static_cast<void*>(kept));
  return CIR_OK;
}

int32_t cir_media_line_run_by_self(cir_media_line_t* line, cir_module_t* module, void* user,
                                   cir_media_line_completion_fn completion) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!is_started(line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid status ", cir_media_line_get_name(line));
    return CIR_ERROR_INVALID_STATUS;
  }
  if (osm_taskqueue_compare_current(line->taskq)) {
    const int32_t result = cir_media_line_run_by_self_z(line, module);
    if (result == CIR_OK && completion) completion(user);
    return result;
  }
  osm_ova_t* pack = osm_ova_create(line->pack_pool, 1, "media_line");
  if (!pack) return CIR_ERROR;
  osm_ova_put(pack, user);
  osm_ova_put(pack, completion);
  osm_ova_put(pack, module);
  // The module stays alive with the pack until the task has run.
  if (module) _osm_ova_add_obj_safety(pack, module);
  const bool posted = _cir_taskqueue_async(line->taskq, _media_line_task_run_by_self, line, pack, nullptr, line,
                                           nullptr, nullptr, "--", __func__, __LINE__);
  osm_ova_release(pack);
  return posted ? CIR_QUEUED_TASK : CIR_ERROR;
}

int32_t cir_media_line_run_by_self_z(cir_media_line_t* line, cir_module_t* module) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "RUN-LINE [%s] RUN by self from mod[%s]", cir_media_line_get_name(line),
          cir_module_get_name(module));
  cir_media_stop_t* stop = module ? stop_of_module(line, module) : nullptr;
  return cir_media_line_run_from_stop_z(line, stop ? following_stop(line, stop) : nullptr);
}

int32_t cir_media_line_run_from_stop_z(cir_media_line_t* line, cir_media_stop_t* stop) {
  if (!line) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!stop || stop->link.next == &stop->link) {
    OSM_LOG_ASSERT("Start position is NULL");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!is_started(line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid status ", cir_media_line_get_name(line));
    return CIR_ERROR_INVALID_STATUS;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "RUN-LINE [%s] from [%s]", cir_media_line_get_name(line), cir_media_stop_get_name(stop));
  // Passes from the start stop towards the end, one frame per stop; the
  // first stop that still holds frames is where the next pass begins. No
  // pass calls back into another, so the stack stays flat however long the
  // line or however many frames a module emits.
  cir_media_stop_t* start = stop;
  while (start) {
    cir_media_stop_t* restart = nullptr;
    for (osm_list_t* p = &start->link; p != &line->stops; p = p->next) {
      cir_media_stop_t* s = cir_media_line_stop_of(p);
      const int32_t left = cir_media_stop_run_z(s);
      if (left < 0) break;
      if (left > 0 && !restart) restart = s;
    }
    start = restart;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "RUN-LINE [%s] terminated", cir_media_line_get_name(line));
  return CIR_OK;
}

int32_t cir_media_line_run_z(cir_media_line_t* line, cir_frame_t* frame) {
  if (!line || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!is_started(line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid status ", cir_media_line_get_name(line));
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_media_stop_t* head = first_stop(line);
  if (head) cir_media_stop_add_frame(head, frame);
  return cir_media_line_run_from_stop_z(line, head);
}

void cir_media_line_set_ssrc(cir_media_line_t* line, uint32_t ssrc) {
  if (line) line->ssrc = ssrc;
}

bool cir_media_line_start(cir_media_line_t* line) {
  if (!line) return false;
  return _cir_taskqueue_run(line->taskq, task_set_started, line, nullptr, line, nullptr, line, nullptr, nullptr, "--",
                            __func__, __LINE__);
}

bool cir_media_line_stop(cir_media_line_t* line) {
  if (!line) return false;
  return _cir_taskqueue_run(line->taskq, task_set_started, line, nullptr, nullptr, nullptr, line, nullptr, nullptr,
                            "--", __func__, __LINE__);
}

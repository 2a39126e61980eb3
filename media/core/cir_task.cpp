#include "media/core/cir_task.h"

#include <cstring>

#include "media/core/cir_task_int.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "cirtask";
const char kOwnerLabel[] = "cirtask";

void task_finish_ctx(cir_task_ctx_t* ctx) {
  if (ctx->completion) ctx->completion(ctx->user_data, ctx->result, ctx->result_pack);
  osm_ova_t* pack = ctx->result_pack;
  ctx->result_pack = nullptr;
  osm_ova_release(pack);
  void* owner = ctx->owner;
  ctx->owner = nullptr;
  if (owner) osm_obj_release(owner, kOwnerLabel, "--", __LINE__);
}

void _cir_task_run(void* arg) {
  auto* task = static_cast<cir_task_t*>(arg);
  if (task->handler) task->handler(&task->ctx);
  task_finish_ctx(&task->ctx);
  osm_obj_release(task, "dflt-user", "--", __LINE__);
}

// The queue let go of the task's node: the node's reference goes.
void task_node_done(void* arg) { osm_obj_release(arg, "dflt-user", "--", __LINE__); }

// The posting path shared by async (delay < 0) and after.
bool task_post(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
               int64_t delay_ns, void* owner, void* user_data, cir_task_completion_t completion,
               const char* label) {
  const bool after = delay_ns >= 0;
  if (!q || !handler) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  auto* pool = static_cast<osm_mempool_t*>(osm_taskqueue_get_user_data(q));
  if (!pool) {
    OSM_LOG_ASSERT("Not initialized TaskQueue(Not set memory pool)");
    return false;
  }
  if (owner && !osm_obj_retain(owner, kOwnerLabel, "--", __LINE__)) {
    if (after)
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run task after [reason: already released obj:%p]", owner);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run task asynchronously [reason: already released obj:%p]", owner);
    return false;
  }
  // Every field is written below (the node by the queue when it takes it),
  // so the block needs no clearing beyond the context.
  auto* task = static_cast<cir_task_t*>(_osm_mempool_malloc(pool));
  if (!task) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    if (owner) osm_obj_release(owner, kOwnerLabel, "--", __LINE__);
    return false;
  }
  if (args && !osm_ova_retain(args)) args = nullptr;
  osm_obj_init(task, label, cir_task_obj_release, task);
  memset(&task->ctx, 0, sizeof(task->ctx));
  task->ctx.taskq = q;
  task->ctx.obj = obj;
  task->ctx.args = args;
  task->ctx.data = data;
  task->ctx.owner = owner;
  task->ctx.user_data = user_data;
  task->ctx.completion = completion;
  task->handler = handler;
  bool ok;
  if (after) {
    ok = osm_taskqueue_after(q, _cir_task_run, task, delay_ns);
  } else {
    // The node's reference on the task; the queue gives it back through
    // task_node_done once it no longer needs the node.
    osm_obj_retain(task, "dflt-user", "--", __LINE__);
    ok = osm_taskqueue_async_node(q, &task->node, _cir_task_run, task, task_node_done);
    if (!ok) osm_obj_release(task, "dflt-user", "--", __LINE__);
  }
  if (!ok) {
    if (after)
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run task after [reason: not running taskqueue:%p)",
              static_cast<void*>(q));
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run task asynchronously [reason: not running taskqueue:%p)",
              static_cast<void*>(q));
    osm_ova_release(task->ctx.result_pack);
    if (owner) osm_obj_release(owner, kOwnerLabel, "--", __LINE__);
    osm_obj_release(task, "dflt-user", "--", __LINE__);
    return false;
  }
  return true;
}

struct sync_call {
  cir_task_handler_t handler;
  cir_task_ctx_t* ctx;
};

void sync_trampoline(void* arg) {
  auto* call = static_cast<sync_call*>(arg);
  call->handler(call->ctx);
}

cir_task_ctx_t make_ctx(osm_taskqueue_t* q, void* obj, osm_ova_t* args, void* data, void* out, void* owner,
                        void* user_data, cir_task_completion_t completion) {
  cir_task_ctx_t ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.taskq = q;
  ctx.obj = obj;
  ctx.args = args;
  ctx.data = data;
  ctx.out = out;
  ctx.owner = owner;
  ctx.user_data = user_data;
  ctx.completion = completion;
  return ctx;
}

}  // namespace

bool _cir_taskqueue_after(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                          int64_t delay_ns, void* owner, void* user_data, cir_task_completion_t completion,
                          const char* /*file*/, const char* /*func*/, int /*line*/) {
  if (delay_ns < 0) delay_ns = 0;
  return task_post(q, handler, obj, args, data, delay_ns, owner, user_data, completion, "cir_taskqueue_after");
}

bool _cir_taskqueue_async(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                          void* owner, void* user_data, cir_task_completion_t completion, const char* /*file*/,
                          const char* /*func*/, int /*line*/) {
  return task_post(q, handler, obj, args, data, -1, owner, user_data, completion, "cir_taskqueue_async");
}

bool _cir_taskqueue_run(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                        void* out, void* owner, void* user_data, cir_task_completion_t completion, const char* file,
                        const char* func, int line) {
  if (!handler) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  if (q && !osm_taskqueue_compare_current(q))
    return _cir_taskqueue_sync(q, handler, obj, args, data, out, owner, user_data, completion, file, func, line);
  if (owner && !osm_obj_retain(owner, kOwnerLabel, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run task [reason: already released obj:%p]", owner);
    return false;
  }
  cir_task_ctx_t ctx = make_ctx(q, obj, args, data, out, owner, user_data, completion);
  handler(&ctx);
  task_finish_ctx(&ctx);
  return true;
}

bool _cir_taskqueue_sync(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                         void* out, void* owner, void* user_data, cir_task_completion_t completion,
                         const char* /*file*/, const char* /*func*/, int /*line*/) {
  if (!q || !handler) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  if (owner && !osm_obj_retain(owner, kOwnerLabel, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run task synchronously [reason: already released obj:%p]", owner);
    return false;
  }
  cir_task_ctx_t ctx = make_ctx(q, obj, args, data, out, owner, user_data, completion);
  sync_call call{handler, &ctx};
  if (!osm_taskqueue_sync(q, sync_trampoline, &call)) {
    // The queue is not running: the handler never ran, so neither does the completion.
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to run task synchronously [reason: not running taskqueue:%p)",
            static_cast<void*>(q));
    if (owner) osm_obj_release(owner, kOwnerLabel, "--", __LINE__);
    return false;
  }
  task_finish_ctx(&ctx);
  return true;
}

void _cir_task_pool_release(void* pool) { osm_mempool_release(static_cast<osm_mempool_t*>(pool)); }

void cir_task_obj_release(void* p) {
  auto* task = static_cast<cir_task_t*>(p);
  osm_ova_t* args = task->ctx.args;
  task->ctx.args = nullptr;
  osm_ova_release(args);
  osm_mempool_free(task);
}

osm_taskqueue_t* cir_taskqueue_create(osm_zone_t* zone, const char* name, int32_t type, int32_t prio) {
  osm_taskqueue_t* q = osm_taskqueue_create(zone, name, type, prio);
  if (!q) return nullptr;
  if (!osm_taskqueue_get_user_data(q)) {
    osm_mempool_t* pool = _osm_mempool_pool_create("cir_task_pool", nullptr, 100, sizeof(cir_task_t));
    if (pool && !osm_taskqueue_set_user_data(q, pool, _cir_task_pool_release)) osm_mempool_release(pool);
  }
  return q;
}

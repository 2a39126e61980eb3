// Engine task queues and the four task functions.
//
// An engine task queue is a runtime task queue whose user data is a pool of
// task records ("cir_task_pool", 100 per chunk). A task carries a handler, its
// context (object, argument pack, data, out pointer), an owner that stays
// retained until the task has finished, and an optional completion called
// after the handler with the handler's result code and result pack (released
// after the completion). Posted tasks retain their argument pack; inline and
// synchronous runs borrow the caller's. A task whose owner is already
// released is not run and its completion is not called. Log tag "cirtask".
#pragma once

#include <cstdint>

#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"

typedef void (*cir_task_completion_t)(void* user_data, uint32_t result, osm_ova_t* result_pack);

typedef struct cir_task_ctx {
  osm_taskqueue_t* taskq;  // null when run inline without a queue
  void* obj;               // first argument
  osm_ova_t* args;
  void* data;              // second argument
  uint8_t flag;            // false when made; not read by the task functions
  uint64_t word;           // zero when made; not read by the task functions
  void* out;               // third argument (run and sync only)
  void* owner;             // runtime object retained until the task has finished
  void* user_data;         // first argument of the completion
  cir_task_completion_t completion;
  uint32_t result;         // set by the handler
  osm_ova_t* result_pack;  // set by the handler; released after the completion
} cir_task_ctx_t;

typedef void (*cir_task_handler_t)(cir_task_ctx_t* ctx);

// A runtime task queue with the engine's task pool as its user data.
osm_taskqueue_t* cir_taskqueue_create(osm_zone_t* zone, const char* name, int32_t type, int32_t prio);

bool _cir_taskqueue_async(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                          void* owner, void* user_data, cir_task_completion_t completion, const char* file,
                          const char* func, int line);
bool _cir_taskqueue_after(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                          int64_t delay_ns, void* owner, void* user_data, cir_task_completion_t completion,
                          const char* file, const char* func, int line);
// Inline when q is null or the caller runs on q, else as _cir_taskqueue_sync.
bool _cir_taskqueue_run(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                        void* out, void* owner, void* user_data, cir_task_completion_t completion, const char* file,
                        const char* func, int line);
// Runs on q and waits; the caller must hold no lock that q's tasks take.
bool _cir_taskqueue_sync(osm_taskqueue_t* q, cir_task_handler_t handler, void* obj, osm_ova_t* args, void* data,
                         void* out, void* owner, void* user_data, cir_task_completion_t completion, const char* file,
                         const char* func, int line);

#define cir_taskqueue_async(q, h, obj, args, data, owner, ud, cb) \
  _cir_taskqueue_async((q), (h), (obj), (args), (data), (owner), (ud), (cb), "--", __func__, __LINE__)
#define cir_taskqueue_after(q, h, obj, args, data, delay, owner, ud, cb) \
  _cir_taskqueue_after((q), (h), (obj), (args), (data), (delay), (owner), (ud), (cb), "--", __func__, __LINE__)
#define cir_taskqueue_run(q, h, obj, args, data, out, owner, ud, cb) \
  _cir_taskqueue_run((q), (h), (obj), (args), (data), (out), (owner), (ud), (cb), "--", __func__, __LINE__)
#define cir_taskqueue_sync(q, h, obj, args, data, out, owner, ud, cb) \
  _cir_taskqueue_sync((q), (h), (obj), (args), (data), (out), (owner), (ud), (cb), "--", __func__, __LINE__)

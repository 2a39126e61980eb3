// Inside the engine task queues: the pooled task record around a task's
// context, and the destroy functions of tasks and of the task pool. Only the
// task module (and its tests) include this header.
#pragma once

#include "media/core/cir_task.h"

typedef struct cir_task {
  osm_obj_t obj;  // label = posting function's name cut to 15; destroy cir_task_obj_release
  cir_task_ctx_t ctx;
  cir_task_handler_t handler;
  // The runtime queue's node of an asynchronous post, kept in the task's own
  // block so that a post takes one block, not two; it holds a reference on
  // the task until the queue has let go of it.
  osm_tasknode_t node;
} cir_task_t;

// Destroy function of a task and finaliser of the task pool; not called directly.
void cir_task_obj_release(void* task);
void _cir_task_pool_release(void* pool);

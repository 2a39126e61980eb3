// Inside the task queues: the queue record, the node list step and the
// destroy functions. Callers hold queue pointers only; the module (and its
// tests) include this header.
#pragma once

#include "runtime/osm_taskqueue.h"

struct osm_taskqueue {
  osm_obj_t obj;                 // label = the queue's name; destroy osm_taskqueue_obj_release
  osm_zone_t* zone;              // retained with owner "TASK_QUEUE", or null
  osm_mempool_t* task_pool;      // named like the queue, 20 nodes per chunk
  osm_mempool_t* ova_pool;       // argument packs for tasks of this queue
  uint8_t running;               // 1 from creation until destruction begins
  int32_t type;                  // OSM_TASKQUEUE_TYPE_*
  union {
    osm_thread_t* thread;
    osm_workqueue_t* wq;
  } runner;
  uint32_t tid;                  // THREAD: the loop thread's id
  osm_condition_variable_t* cv;  // THREAD: the loop sleeps on it
  int32_t prio;                  // OSM_TASKQUEUE_PRIO_*
  int32_t lock;                  // spin lock guarding the two lists
  osm_list_t timer_tasks;
  osm_list_t posted_tasks;       // nodes linked in by hand (the loop takes them with the inbox)
  // Posted tasks: a lock-free stack of the nodes' links (through next, newest
  // first) that posters push onto and the loop takes whole.
  osm_list_t* inbox;             // atomic
  int32_t pending;               // atomic: tasks listed or being posted, not yet run or removed
  int32_t wake;                  // atomic: 1 asks the loop not to sleep
  int32_t sleeping;              // atomic: 1 while the loop is about to sleep or sleeps on cv
  void* context;
  osm_taskqueue_fn finalizer;    // called with the context when the queue is finalised
  void* user_data;
  osm_taskqueue_fn user_finalizer;
  int32_t user_data_set;
  // Monitoring (THREAD), monotonic ns; written by the loop thread only.
  int64_t mon_last_report;
  int32_t mon_max_per_iter;      // all-time records
  int64_t mon_max_per_iter_at;
  int32_t mon_max_per_sec;
  int64_t mon_max_per_sec_at;
  int64_t mon_win_start;         // the last 10-second window
  int64_t mon_win_end;
  int32_t mon_win_max_per_iter;
  int64_t mon_win_max_per_iter_at;
  int32_t mon_win_max_per_sec;
  int64_t mon_win_max_per_sec_at;
};

// Retains the node and links it at the end of the list (nothing on a failed retain).
void _osm_tasknode_append_node(osm_tasknode_t* node, osm_list_t* head);

// Destroy functions and work-queue handlers; not called directly.
void osm_taskqueue_obj_release(void* q);
void _tasknode_obj_release(void* node);
void osm_taskqueue_wq_finalize(void* q);
void osm_taskqueue_timer_fire(void* node);
void osm_taskqueue_timer_cancel(void* node);
void osm_taskqueue_timer_finalize(void* node);

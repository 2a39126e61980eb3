// Media lines: the engine's pipelines. A line is an ordered chain of modules
// on one engine task queue with a media stop in front of every module and
// one at the end, whose output goes to a line-output target that sends the
// frame out through the line's own source. A frame enters at the head stop
// and is drained through the stops in passes, so a module may emit zero, one
// or several frames per input and a module may inject frames later from its
// own position; a run never recurses (the stack depth does not grow with the
// line's length or with the number of frames a module emits).
//
// Structure changes and frame movement happen on the line's task queue only,
// without locks. Management calls from other threads wait for their task;
// frame calls from other threads post and return. Functions ending in "_z"
// must be called on the line's queue. Log tag "MLINE".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_media_stop.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_media_line cir_media_line_t;
typedef struct cir_module cir_module_t;

// Completion of a run by self, called with the user pointer on the line's queue.
typedef void (*cir_media_line_completion_fn)(void* user);

// A new line "LN.%s" (not built, stopped); null without a task queue.
cir_media_line_t* cir_media_line_create(const char* name, osm_taskqueue_t* taskq, cir_frame_zone_t* zone,
                                        osm_mempool_t* pack_pool);
// The end of a module list given as variable arguments.
#define CIR_MODULE_LIST_END static_cast<cir_module_t*>(nullptr)

// Builds the line from the modules given, terminated by CIR_MODULE_LIST_END;
// 1 when built. Building again first releases the stops of the earlier
// build.
int32_t cir_media_line_build(cir_media_line_t* line, uint32_t ssrc, ...);
bool cir_media_line_start(cir_media_line_t* line);
bool cir_media_line_stop(cir_media_line_t* line);
bool cir_media_line_is_started(cir_media_line_t* line);
bool cir_media_line_is_built(cir_media_line_t* line);
// Insert a module after (before) the reference module, or after the last
// (before the first) module when the reference is null; 1 when inserted.
int32_t cir_media_line_insert_after(cir_media_line_t* line, cir_module_t* ref, cir_module_t* module);
int32_t cir_media_line_insert_before(cir_media_line_t* line, cir_module_t* ref, cir_module_t* module);
// A disabled module is bypassed: its stop hands frames to the next stop.
int32_t cir_media_line_enable_module(cir_media_line_t* line, cir_module_t* module, bool enable);
int32_t cir_media_line_get_module_enable(cir_media_line_t* line, cir_module_t* module);
// Attaches a new target with the callback to the line's output; 1 when attached.
int32_t cir_media_line_attach_target_callback(cir_media_line_t* line, void* user, cir_iface_media_fn callback);
bool cir_media_line_detach_target(cir_media_line_t* line);
uint32_t cir_media_line_get_ssrc(const cir_media_line_t* line);
void cir_media_line_set_ssrc(cir_media_line_t* line, uint32_t ssrc);
const char* cir_media_line_get_name(const cir_media_line_t* line);  // "nil" for null
// The line's own interface (a target that runs the line); no new reference.
cir_iface_t* cir_media_line_get_iface(cir_media_line_t* line);
bool cir_media_line_retain(cir_media_line_t* line);
void cir_media_line_release(cir_media_line_t* line);  // null is ignored

// Frame entry from any thread: on the line's queue the frame runs at once;
// elsewhere a frame with a pool buffer is retained (any other is duplicated
// into the line's zone, the caller's frame untouched) and a task is posted.
// OK, ERROR_INVALID_STATUS when not started, ERROR when duplication fails.
int32_t cir_media_line_run(cir_media_line_t* line, cir_frame_t* frame);
// Queues the frame on the head stop and runs the line (queue-bound).
int32_t cir_media_line_run_z(cir_media_line_t* line, cir_frame_t* frame);
// Runs the line from the stop after `module` (which has already sent its
// frame into that stop). On the line's queue it runs at once and calls the
// completion with `user` when the run returned OK; elsewhere it posts a task
// that does the same and returns QUEUED_TASK.
int32_t cir_media_line_run_by_self(cir_media_line_t* line, cir_module_t* module, void* user,
                                   cir_media_line_completion_fn completion);
int32_t cir_media_line_run_by_self_z(cir_media_line_t* line, cir_module_t* module);
int32_t cir_media_line_run_from_stop_z(cir_media_line_t* line, cir_media_stop_t* stop);

// Media-probe routing (queue-bound): hands the request to the module the
// probe path names, descending into flows; true when a module took it.
bool cir_media_line_mprobe_add_target_by_name_z(cir_media_line_t* line, const char* path, int32_t place,
                                                cir_iface_t* target, const char* spec, const char* key);
bool cir_media_line_mprobe_remove_target_by_name_z(cir_media_line_t* line, const char* path, int32_t place,
                                                   cir_iface_t* target, const char* spec);

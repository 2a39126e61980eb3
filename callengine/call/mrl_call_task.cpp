// Placeholders of the call tasks until they are filled: each logs; the
// accept returns its argument record.
#include "callengine/call/mrl_call_task.h"

#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_log.h"

namespace {
constexpr const char* kTag = "mrc-task";
}  // namespace

void mrc_task_accept_call(void* arg) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
  mrl_call_arg_free(static_cast<mrl_call_arg_t*>(arg));
}
void mrc_task_on_no_answer_tmr(void*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
void mrc_task_release_call(void*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }

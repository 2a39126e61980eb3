// Placeholder of the initial-response task until it is filled: it logs and
// returns the argument record.
#include "callengine/call/mrl_call_initresp.h"

#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_log.h"

void mrc_task_initresp_call(void* arg) {
  OSM_LOG(OSM_LOG_MAJ, "mrc-initresp", "%s() is not built yet", __func__);
  mrl_call_arg_free(static_cast<mrl_call_arg_t*>(arg));
}

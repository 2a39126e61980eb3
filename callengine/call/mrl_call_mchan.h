// The call's media channel (tag "mCALL_MCHAN"): created with the call as
// "mrl-mchan" on the call's work queue, released when the call reaches
// RELEASED or is destroyed. Its LUMO channels arrive with the media steps.
#pragma once

#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_call_mchan mrl_call_mchan_t;

// Null on exhaustion or without a work queue.
mrl_call_mchan_t* mrl_call_mchan_create(osm_zone_t* zone, const char* name, osm_workqueue_t* wq);
void mrl_call_mchan_release(mrl_call_mchan_t* mchan);

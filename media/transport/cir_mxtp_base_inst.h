// The MXTP base instance: what one transport shares with its sessions (the
// task queue they run on, an argument-pack pool, the frame zone, the memory
// zone and the delegate event queue), and the posting of their events to that
// queue with the MXTP source kind. Log tag "MXTP".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_mxtp_base_inst cir_mxtp_base_inst_t;

// Without a task queue a THREAD queue of default priority is made, without a
// frame zone one of its own; both named after the instance.
cir_mxtp_base_inst_t* cir_mxtp_base_inst_create(const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                                cir_frame_zone_t* fzone);
void cir_mxtp_base_inst_release(cir_mxtp_base_inst_t* inst);
bool cir_mxtp_base_inst_retain(cir_mxtp_base_inst_t* inst);
void cir_mxtp_base_inst_set_delegate_evtqueue(cir_mxtp_base_inst_t* inst, osm_evtq_t* evtq);

osm_taskqueue_t* cir_mxtp_base_inst_get_taskqueue(cir_mxtp_base_inst_t* inst);
osm_mempool_t* cir_mxtp_base_inst_get_ova_pool(cir_mxtp_base_inst_t* inst);
osm_evtq_t* cir_mxtp_base_inst_get_delegate_evtqueue(cir_mxtp_base_inst_t* inst);
cir_frame_zone_t* cir_mxtp_base_inst_get_frame_zone(cir_mxtp_base_inst_t* inst);
osm_zone_t* cir_mxtp_base_inst_get_zone(cir_mxtp_base_inst_t* inst);

// Posts the event to the delegate event queue (the data object or the pack is
// held until delivery); without one the event is logged and dropped.
void _cir_mxtp_base_inst_fire_event_with_data_param(cir_mxtp_base_inst_t* inst, void* src_obj, uint32_t event_id,
                                                    void* data);
void _cir_mxtp_base_inst_fire_event_with_ova_param(cir_mxtp_base_inst_t* inst, void* src_obj, uint32_t event_id,
                                                   osm_ova_t* ova);
void _cir_mxtp_base_inst_fire_event_with_void_param(cir_mxtp_base_inst_t* inst, void* src_obj, uint32_t event_id,
                                                    void* param);

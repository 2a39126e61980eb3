// Agents: media-engine objects that run a control protocol with a peer agent
// on the other side of a call. An agent sees the RTP packets the streams send
// or receive, exchanges RTCP feedback messages ("scp") with its peer, owns a
// task queue and reports through events on a delegate event queue: 2049
// AGENT_START, 2050 AGENT_STOP, 2051 AGENT_REQUEST_SEND_SCP (data: the
// message bytes), 2052 AGENT_REPORT_STAT, 2053 AGENT_UPDATED_CCFS_STATUS,
// 2054 AGENT_UPDATED_RTT; subscribing to 2048 AGENT_CLASS subscribes to 2049
// to 2052. Type 1 is the CCFS sender agent, type 2 the CCFS receiver agent.
//
// Controls go through a control map whose entries run in the caller's
// thread (mode 0), synchronously on the agent's queue (mode 1) or posted to
// it (mode 2, result QUEUED_TASK). A creation argument pack that holds the
// keyed value CIR_AGENT_KEY_ASYNC_CTRL ("agent.async_ctrl", 4 bytes, any
// value) posts every control of modes 1 and 2, start, stop, subscription and
// delegate change; mode-0 controls always run in the caller's thread.
//
// Lifetime: cir_agent_release by the owner of the last outside reference
// stops a running agent first, so that its timers give back their
// references and nothing runs for it afterwards. Log tags "A.AGENT", "A.PRIV".
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_agent cir_agent_t;

enum : int32_t {
  CIR_AGENT_TYPE_CCFS_TXER = 1,
  CIR_AGENT_TYPE_CCFS_RXER = 2,
};

// The key of the keyed creation value that switches an agent to posted controls.
#define CIR_AGENT_KEY_ASYNC_CTRL "agent.async_ctrl"

typedef void (*cir_agent_completion_t)(void* user_data, int32_t result);

cir_agent_t* cir_create_agent_with_params(void* ctx, const char* name, int32_t type, uint32_t id,
                                          osm_taskqueue_t* taskq, osm_ova_t* params);
int32_t cir_agent_ctrl_with_completion(cir_agent_t* agent, uint32_t ctrl_id, osm_ova_t* args, void* user_data,
                                       cir_agent_completion_t completion);
extern "C" int32_t cir_agent_ctrl(cir_agent_t* agent, uint32_t ctrl_id, osm_ova_t* args);
uint8_t cir_agent_subscribe_event_with_completion(cir_agent_t* agent, uint32_t event_id, void* subscriber,
                                                  osm_evtq_handler_t callback, void* cb_user, void* user_data,
                                                  cir_agent_completion_t completion);
uint8_t cir_agent_subscribe_event(cir_agent_t* agent, uint32_t event_id, void* subscriber, osm_evtq_handler_t callback,
                                  void* cb_user);
uint8_t cir_agent_unsubscribe_event_with_completion(cir_agent_t* agent, uint32_t event_id, void* subscriber,
                                                    osm_evtq_handler_t callback, void* user_data,
                                                    cir_agent_completion_t completion);
uint8_t cir_agent_unsubscribe_event(cir_agent_t* agent, uint32_t event_id, void* subscriber,
                                    osm_evtq_handler_t callback);
uint8_t cir_agent_start_with_completion(cir_agent_t* agent, void* user_data, cir_agent_completion_t completion);
uint8_t cir_agent_start(cir_agent_t* agent);
uint8_t cir_agent_stop_with_completion(cir_agent_t* agent, void* user_data, cir_agent_completion_t completion);
uint8_t cir_agent_stop(cir_agent_t* agent);
void cir_agent_set_delegate_evtqueue_with_completion(cir_agent_t* agent, osm_evtq_t* evtq, void* user_data,
                                                     cir_agent_completion_t completion);
void cir_agent_set_delegate_evtqueue(cir_agent_t* agent, osm_evtq_t* evtq);
// A sent or received RTP packet, from any thread.
int32_t cir_agent_on_media(cir_agent_t* agent, cir_frame_t* frame);
// A control message from the peer (copied); handled on the agent's queue.
int32_t cir_agent_on_scp(cir_agent_t* agent, const uint8_t* msg, size_t len);
int32_t cir_agent_get_stat(cir_agent_t* agent, uint32_t size);
int32_t cir_agent_fire_event_with_data_param(cir_agent_t* agent, uint32_t event_id, void* data);
int32_t cir_agent_fire_event_with_uint32_param(cir_agent_t* agent, uint32_t event_id, uint32_t value);
int32_t cir_agent_fire_event_with_void_param(cir_agent_t* agent, uint32_t event_id, void* value);
const char* cir_agent_get_name(cir_agent_t* agent);
osm_obj_t* cir_agent_get_obj(cir_agent_t* agent);
osm_mempool_t* cir_agent_get_ova_pool_z(cir_agent_t* agent);
osm_taskqueue_t* cir_agent_get_taskq(cir_agent_t* agent);
bool cir_agent_retain(cir_agent_t* agent);
void cir_agent_release(cir_agent_t* agent);

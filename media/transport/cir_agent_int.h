// Internals of the agents: the agent record that the concrete agents extend.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/core/cir_iface.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_agent.h"
#include "runtime/osm_list.h"

typedef int32_t (*cir_agent_ctrl_fn)(cir_agent_t* agent, uint32_t ctrl_id, osm_ova_t* args);

// One control-map entry; mode 0 caller's thread, 1 synchronous on the
// agent's queue, 2 posted.
typedef struct cir_agent_ctrl_entry {
  uint32_t id;
  cir_agent_ctrl_fn handler;
  int32_t mode;
} cir_agent_ctrl_entry_t;

enum : uint32_t {
  CIR_AGENT_STATE_IDLE = 0,
  CIR_AGENT_STATE_STARTED = 1,
  CIR_AGENT_STATE_STOPPED = 2,
};

struct cir_agent {
  cir_iface_t iface;  // the runtime object, named after the agent
  char name[32];
  uint32_t type;
  osm_taskqueue_t* taskq;  // retained
  osm_zone_t* zone;
  osm_mempool_t* ova_pool;
  osm_evtq_t* delegate_evtq;  // retained, may be null
  uint8_t (*op_start)(cir_agent_t* agent);
  uint8_t (*op_stop)(cir_agent_t* agent);
  const cir_agent_ctrl_entry_t* ctrl_map;
  int32_t ctrl_count;
  int32_t (*op_get_stat)(cir_agent_t* agent, cir_stat_t* stat);
  int32_t (*op_on_scp)(cir_agent_t* agent, cir_stat_t* msg);
  int32_t (*op_on_media)(cir_agent_t* agent, cir_frame_t* frame);
  void (*op_uninit)(cir_agent_t* agent);
  osm_list_t subscribers;
  uint8_t async_media;
  std::atomic<uint32_t> state;
  uint32_t async_ctrl;
  std::atomic<int32_t> outside_refs;  // references held through cir_agent_retain / the creator
};

bool cir_agent_super_init(cir_agent_t* agent, const char* name, uint32_t type, void (*uninit)(cir_agent_t* agent),
                          osm_taskqueue_t* taskq, osm_ova_t* params);
void cir_agent_super_uninit(cir_agent_t* agent);
bool _agent_set_started(cir_agent_t* agent);
bool _agent_set_stopped(cir_agent_t* agent);
void cir_agent_set_delegate_evtqueue_z(cir_agent_t* agent, osm_evtq_t* evtq);

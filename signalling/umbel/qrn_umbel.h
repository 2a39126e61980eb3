// The participant protocol engine: one process-wide manager that owns the
// list of live instances and the id counters, and the instance of one call or
// conference participation with its identity, credential and channel ends.
//
// Concurrency. The manager's instance list is touched only on its queue
// "umbel-gq"; callers wait for each list operation. An instance takes no lock:
// its channel fields are changed only on the owner's serial context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_workqueue.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_user_agent.h"
#include "signalling/umbel/qrn_umbel_msg.h"

struct qrn_sess;
// The manager and the instances are opaque: callers hold pointers only.
typedef struct qrn_umbel_mgr qrn_umbel_mgr_t;
typedef struct qrn_umbel qrn_umbel_t;

// Role of the local user.
enum {
  QRN_UMBEL_UE_INITIATOR = 0,
  QRN_UMBEL_UE_RESPONDER = 1,
  QRN_UMBEL_UE_CONF = 2,
};

constexpr size_t QRN_UMBEL_MAX_ATTRS = 32;

typedef void (*qrn_umbel_on_req_state_fn)(qrn_umbel_t* umbel, struct qrn_sess* sess, int32_t req_id, uint32_t state,
                                          qrn_result_t* result, qrn_umbel_msg_t* req, qrn_umbel_msg_t* rsp,
                                          void* user_data);
typedef void (*qrn_umbel_on_rx_req_fn)(qrn_umbel_t* umbel, int32_t req_id, uint32_t tsx_seq, struct qrn_sess* sess,
                                       qrn_umbel_msg_t* msg, void* user_data);
// A big-data message arrived whole; `data` is valid during the call only. The
// handler may set *failed = 1 and *rel_code to refuse it: the answer to the
// fragment that completed it is then a NOK with that code.
typedef void (*qrn_umbel_on_rx_big_data_fn)(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type,
                                            const qrn_bytes_view_t* data, int* failed, int* rel_code,
                                            void* user_data);
// Once per big-data message sent: OK when every fragment was answered OK, else
// the first failure. `result` is valid during the call only.
typedef void (*qrn_umbel_on_big_data_result_fn)(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type,
                                                qrn_result_t* result, void* user_data);

// The owner's handlers; every function may be none.
typedef struct qrn_umbel_handler {
  qrn_umbel_on_req_state_fn on_req_state;
  qrn_umbel_on_rx_req_fn on_rx_req;
  qrn_umbel_on_rx_big_data_fn on_rx_big_data;
  qrn_umbel_on_big_data_result_fn on_big_data_result;
  void* user_data;
} qrn_umbel_handler_t;

// Creation parameters; read only during creation. Texts may be none.
typedef struct qrn_umbel_comm_param {
  const char* cid;
  const char* initiator;
  const char* responder;
  const char* i_zone;
  const char* r_zone;
  qrn_bytes_view_t ctoken;  // the user's client token, input to the credential only
  const char* stid;
  const char* svc_id;
  const char* tgt_svc_id;
} qrn_umbel_comm_param_t;

typedef struct qrn_umbel_conf_param {
  const char* cid;
  const char* participant;
  const char* room_id;
  const char* p_zone;
  const char* x_zone;
  const char* dorak_ip;
  const char* mix_ip;
  uint32_t mix_port;
  uint32_t room_attrs[QRN_UMBEL_MAX_ATTRS];
  uint32_t room_attr_cnt;
  qrn_bytes_view_t ctoken;
  const char* stid;
  const char* svc_id;
  const char* tgt_svc_id;
} qrn_umbel_conf_param_t;

typedef struct qrn_umbel_ue_param {
  uint32_t ue_type;
  const char* dev_id;
  uint32_t capas[QRN_UMBEL_MAX_ATTRS];
  uint32_t capa_cnt;
  // The user-agent texts, in the order qrn_user_agent_create takes them.
  const char* os_name;
  const char* os_ver;
  const char* dev_name;
  const char* mcc_mnc;
  const char* app_ver;
  const char* engine_ver;
  const char* app_release_info;
  const char* manufacturer;
} qrn_umbel_ue_param_t;

// The manager, made once per process on the first call (safe against
// concurrent first calls); never destroyed.
qrn_umbel_mgr_t* qrn_umbel_mgr_get(void);

qrn_umbel_t* qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_t* mgr, const qrn_umbel_comm_param_t* comm,
                                           const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* handler,
                                           osm_workqueue_t* queue);
qrn_umbel_t* qrn_umbel_mgr_create_for_conf(qrn_umbel_mgr_t* mgr, const qrn_umbel_conf_param_t* conf,
                                           const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* handler,
                                           osm_workqueue_t* queue);

// Makes the manager the receiver of the session's new participant requests.
// The owner of sessions registers every signalling session it creates.
void qrn_umbel_mgr_register_sess(qrn_umbel_mgr_t* mgr, struct qrn_sess* sess);

// Drops the owner's reference; the last one destroys the instance.
void qrn_umbel_release(qrn_umbel_t* umbel);
// Clears the whole handler record; later events find no handler.
void qrn_umbel_unregister_events(qrn_umbel_t* umbel);
// Conference instances only: the instance's own texts (not copies) and mix_port.
bool qrn_umbel_get_conf_param(qrn_umbel_t* umbel, qrn_umbel_conf_param_t* out);
qrn_user_agent_t* qrn_umbel_get_user_agent(qrn_umbel_t* umbel);  // not retained
// Cancels a request this instance sent: no handler is called for it and a
// later response finds no context.
void qrn_umbel_cancel_req(qrn_umbel_t* umbel, int32_t req_id);

// The socket implementations under a signalling transport: one table of
// operations that the UDP and the TCP implementation both offer, their
// creation parameters, their states and the handle through which the
// transport holds one.
//
// The implementations never look into the bytes: framing, protection and
// parsing belong to the transport above. Socket completions and the receive
// handler run on the implementation's handler work queue; state handlers run
// on the queue that changes the state (the caller of start and stop, or the
// handler queue for connect completions and lost connections).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/osm_error.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_thread_annotations.h"

struct osm_workqueue;

enum qrn_transport_state : uint32_t {
  QRN_TRANSPORT_STATE_IDLE = 0,
  QRN_TRANSPORT_STATE_CONNECTING = 1,
  QRN_TRANSPORT_STATE_CONNECTED = 2,
  QRN_TRANSPORT_STATE_DISCONNETED = 3,
};

// "IDLE", "CONNECTING", "CONNECTED", "DISCONNETED", else "unknown".
const char* qrn_transport_state_get_name(uint32_t state);

// Called on the handler work queue with each received chunk (UDP: one
// datagram; TCP: what one receive returned, the stream is not cut here).
typedef void (*qrn_transport_imple_recv_fn)(const osm_sockaddr_t* from, const uint8_t* data, size_t length,
                                            void* context);
// Called with the new state after every change, in registration order.
typedef void (*qrn_transport_imple_state_fn)(uint32_t state, void* context);

// Copied whole into the implementation.
typedef struct qrn_transport_imple_param {
  struct osm_workqueue* queue;              // handler queue (retained), or null: the implementation makes one
  qrn_transport_imple_recv_fn recv_handler;
  osm_sockaddr_t local;                     // bound at creation; its family picks IPv4 or IPv6
  void* context;                            // handed to the receive handler
} qrn_transport_imple_param_t;

// The handle: a runtime object labelled with the implementation's name. Its
// last release stops a running implementation and releases it.
typedef struct qrn_transport_imple {
  osm_obj_t obj;
  void* imple;  // the UDP or TCP implementation object
} qrn_transport_imple_t;

typedef struct qrn_transport_imple_ops {
  qrn_transport_imple_t* (*create)(const qrn_transport_imple_param_t* param, osm_error_t* err);
  // Only the low byte of connect_now counts. A QRN_ERR_* code.
  int32_t (*start)(qrn_transport_imple_t* handle, const osm_sockaddr_t* remote, uint64_t connect_now);
  void (*stop)(qrn_transport_imple_t* handle);
  int32_t (*reserved)(qrn_transport_imple_t* handle);  // no caller
  int32_t (*get_addr)(qrn_transport_imple_t* handle, osm_sockaddr_t* out);
  size_t (*get_max_pkt_size)(void);
  int32_t (*send)(qrn_transport_imple_t* handle, const osm_sockaddr_t* to, const uint8_t* data, size_t length);
  void (*release)(qrn_transport_imple_t* handle);
  bool (*retain)(qrn_transport_imple_t* handle);
  uint32_t (*get_state)(qrn_transport_imple_t* handle);
  void (*add_state_handler)(qrn_transport_imple_t* handle, qrn_transport_imple_state_fn fn, void* context);
  // Removes every entry with this function and context.
  void (*unregister_state_handler)(qrn_transport_imple_t* handle, qrn_transport_imple_state_fn fn, void* context);
  void (*set_recv_handler)(qrn_transport_imple_t* handle, qrn_transport_imple_recv_fn fn, void* context);
  struct osm_workqueue* (*get_workqueue)(qrn_transport_imple_t* handle);
} qrn_transport_imple_ops_t;

// Handle retain and release (owner "dflt-user"); null gives false / is ignored.
bool qrn_transport_imple_retain(qrn_transport_imple_t* handle);
void qrn_transport_imple_release(qrn_transport_imple_t* handle);

// ---- shared by the implementations ---------------------------------------

// The state-handler list of one implementation. Handlers are called outside
// the list's lock, so they may add or remove entries.
class qrn_transport_state_handlers {
 public:
  // False when the entry could not be stored.
  bool add(qrn_transport_imple_state_fn fn, void* context);
  void remove(qrn_transport_imple_state_fn fn, void* context);
  void notify(uint32_t state);
  void clear();

 private:
  struct entry {
    qrn_transport_imple_state_fn fn;
    void* context;
  };
  osm::Mutex lock_;
  std::vector<entry> entries_ OSM_GUARDED_BY(lock_);
};

// The receive handler and its context, replaced as one.
class qrn_transport_recv_target {
 public:
  void set(qrn_transport_imple_recv_fn fn, void* context);
  void deliver(const osm_sockaddr_t* from, const uint8_t* data, size_t length);

 private:
  osm::Mutex lock_;
  qrn_transport_imple_recv_fn fn_ OSM_GUARDED_BY(lock_) = nullptr;
  void* context_ OSM_GUARDED_BY(lock_) = nullptr;
};

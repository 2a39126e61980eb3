// The TCP implementation under a signalling transport: one stream socket
// bound to the local address and connected to one server. Every chunk one
// receive returns goes to the receive handler unchanged (the transport above
// cuts the stream into packets). Sends are queued and leave one at a time,
// in order, on the implementation's send queue, as blocking sends bounded by
// a 10 s send time-out.
//
// States: IDLE (created) -> CONNECTING (start) -> CONNECTED or DISCONNETED
// (connect failed); CONNECTING or CONNECTED -> DISCONNETED (stop, the server
// closing the connection, or a hard receive error); DISCONNETED -> CONNECTING
// (start again, with a new socket). The implementation never reconnects by
// itself.
#pragma once

#include "signalling/qrn_transport_imple.h"

enum : uint32_t {
  QRN_TRANSPORT_TCP_MAX_PKT_SIZE = 1500,  // also the receive size and the largest send
  QRN_TRANSPORT_TCP_SEND_TIMEOUT_MS = 10000,
};

// The operation table of the TCP implementation.
const qrn_transport_imple_ops_t* qrn_transport_tcp_get_imple(void);

qrn_transport_imple_t* qrn_transport_tcp_create(const qrn_transport_imple_param_t* param, osm_error_t* err);
// Connects to `server`: overlapped when the low byte of connect_now is 0,
// else a blocking connect on the caller's thread. QRN_ERR_OK also when
// already connecting or connected (nothing changes then).
int32_t qrn_transport_tcp_start(qrn_transport_imple_t* handle, const osm_sockaddr_t* server, uint64_t connect_now);
void qrn_transport_tcp_stop(qrn_transport_imple_t* handle);
int32_t qrn_transport_tcp_get_addr(qrn_transport_imple_t* handle, osm_sockaddr_t* out);
// Queues up to 1500 bytes for the server given at start (`to` is not used);
// QRN_ERR_OK once queued. The outcome of the send itself is only logged.
int32_t qrn_transport_tcp_send(qrn_transport_imple_t* handle, const osm_sockaddr_t* to, const uint8_t* data,
                               size_t length);
void qrn_transport_tcp_add_state_handler(qrn_transport_imple_t* handle, qrn_transport_imple_state_fn fn,
                                         void* context);
void qrn_transport_tcp_obj_release(void* tcp);

// The UDP implementation under a signalling transport: one datagram socket
// bound to the local address, receiving from any peer into one 256 KiB
// buffer, sending synchronously on the caller's thread.
//
// States: IDLE (created) -> CONNECTING (start, while the first receive is
// posted) -> CONNECTED (receiving) -> IDLE (stop).
#pragma once

#include "signalling/qrn_transport_imple.h"

enum : uint32_t {
  QRN_TRANSPORT_UDP_RECV_BUF_SIZE = 262144,  // receive buffer and both socket buffers
  QRN_TRANSPORT_UDP_MAX_PKT_SIZE = 1300,
  // Datagrams one receive completion hands over before the next receive is
  // posted: what waits is read straight away, up to this many, and then the
  // socket's queue runs its other work.
  QRN_TRANSPORT_UDP_RECV_BATCH = 32,
};

// The operation table of the UDP implementation.
const qrn_transport_imple_ops_t* qrn_transport_udp_get_imple(void);

qrn_transport_imple_t* qrn_transport_udp_create(const qrn_transport_imple_param_t* param, osm_error_t* err);
// Posts the first receive; the address and the flag are not used.
int32_t qrn_transport_udp_start(qrn_transport_imple_t* handle, const osm_sockaddr_t* remote, uint64_t connect_now);
void qrn_transport_udp_stop(qrn_transport_imple_t* handle);
int32_t qrn_transport_udp_get_addr(qrn_transport_imple_t* handle, osm_sockaddr_t* out);
// QRN_ERR_OK when every byte left; QRN_ERR_BUFF_TOO_SHORT when the platform
// ran out of buffers (ENOBUFS); QRN_ERR_NET_IO_FAIL for other failures.
int32_t qrn_transport_udp_send(qrn_transport_imple_t* handle, const osm_sockaddr_t* to, const uint8_t* data,
                               size_t length);
void qrn_transport_udp_add_state_handler(qrn_transport_imple_t* handle, qrn_transport_imple_state_fn fn,
                                         void* context);

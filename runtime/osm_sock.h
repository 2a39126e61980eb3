// Overlapped sockets.
//
// A socket with a completion queue completes its connects and receives
// asynchronously: the connect and receive handlers run on that queue, one at
// a time. Sends are blocking calls on the caller's thread (they never raise
// SIGPIPE). A socket without a completion queue is a plain blocking socket.
//
// References: the socket is created with one I/O reference, its owner's; each
// posted connect or receive holds one more until its completion has run.
// osm_sock_release clears the handlers, cancels what is pending, closes the
// descriptor and drops the owner's reference; cancelled operations call no
// handler. The finaliser runs once, with the context, when the last reference
// goes (possibly on the completion port's thread), and the record is freed
// right after. At most one receive is pending at a time.
//
// Errors: kind 1 (OSM_SYS_ERR_SYSTEM) and this platform's errno value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_file.h"
#include "runtime/osm_sockaddr.h"

struct osm_workqueue;

typedef struct osm_sock osm_sock_t;

// bytes: the count received, -1 on failure; err: {0, 0} on success.
typedef void (*osm_sock_recv_handler_fn)(int64_t bytes, osm_sys_err_t err, void* context);
typedef void (*osm_sock_connect_handler_fn)(osm_sys_err_t err, void* context);
typedef void (*osm_sock_finalizer_fn)(void* context);

osm_sock_t* osm_sock_create(const char* label, struct osm_workqueue* queue, int family, int type, int protocol,
                            osm_sys_err_t* err);
// Wraps a descriptor the caller owned; the socket owns it from now on.
osm_sock_t* osm_sock_create_from_descriptor(int descriptor, const char* label, struct osm_workqueue* queue,
                                            osm_sys_err_t* err);

bool osm_sock_bind(osm_sock_t* sock, const osm_sockaddr_t* addr, osm_sys_err_t* err);
// Blocking connect.
bool osm_sock_connect_sync(osm_sock_t* sock, const osm_sockaddr_t* addr, osm_sys_err_t* err);
// Overlapped connect: true when started (the connect handler follows on the
// completion queue), false when it failed at once. Needs a completion queue.
bool osm_sock_connect_async(osm_sock_t* sock, const osm_sockaddr_t* addr, osm_sys_err_t* err);

// Posts a receive into the caller's vector (the buffers must stay valid until
// the completion); `from` (or null) receives the source address and must stay
// valid as well. 0 when posted; -1 with code EAGAIN when a receive is already
// pending, or with an assertion for a missing queue, handler or vector.
// Failures after posting reach the receive handler on the queue.
int32_t osm_sock_recv_async(osm_sock_t* sock, osm_iov_t* iov, osm_sockaddr_t* from, osm_sys_err_t* err);
int32_t osm_sock_recv_buff_async(osm_sock_t* sock, void* buf, size_t length, osm_sockaddr_t* from,
                                 osm_sys_err_t* err);

// One blocking send of all entries, to `to` or (null) the connected peer.
// Bytes sent or -1.
int64_t osm_sock_send_sync(osm_sock_t* sock, osm_iov_t* iov, const osm_sockaddr_t* to, osm_sys_err_t* err);
int64_t osm_sock_send_buff_sync(osm_sock_t* sock, const void* buf, size_t length, const osm_sockaddr_t* to,
                                osm_sys_err_t* err);

bool osm_sock_get_local_addr(osm_sock_t* sock, osm_sockaddr_t* addr, osm_sys_err_t* err);
bool osm_sock_set_nonblock(osm_sock_t* sock, int32_t flag, osm_sys_err_t* err);
// Buffer sizes in bytes. Where the platform caps a size below the request
// and the process may lift the cap, the exact size is forced.
bool osm_sock_set_rcvbuf(osm_sock_t* sock, int32_t bytes, osm_sys_err_t* err);
bool osm_sock_set_sndbuf(osm_sock_t* sock, int32_t bytes, osm_sys_err_t* err);
bool osm_sock_set_sndtimeo(osm_sock_t* sock, int32_t milliseconds, osm_sys_err_t* err);
// No-delay on only when the flag is exactly 1.
bool osm_sock_set_tcp_nodelay(osm_sock_t* sock, int32_t flag, osm_sys_err_t* err);
// how: 0 receive, 1 send, 2 both.
bool osm_sock_shutdown(osm_sock_t* sock, int32_t how, osm_sys_err_t* err);

void osm_sock_set_recv_handler(osm_sock_t* sock, osm_sock_recv_handler_fn handler);
void osm_sock_set_connect_handler(osm_sock_t* sock, osm_sock_connect_handler_fn handler);
void osm_sock_set_context(osm_sock_t* sock, void* context);
void osm_sock_set_finalizer(osm_sock_t* sock, osm_sock_finalizer_fn finalizer);

// The label, "_nolabel" when empty, null for a null socket.
const char* osm_sock_get_label(osm_sock_t* sock);
// The descriptor, -1 once released or for a null socket.
int osm_sock_get_descriptor(osm_sock_t* sock);

// Null is ignored. The owner must not use the socket afterwards.
void osm_sock_release(osm_sock_t* sock);

// The runtime's errno value of a platform socket error. The socket errors of
// this platform are errno values already, so each maps to itself.
int32_t osm_sock_errno_from_wsa(int32_t error);

// Completion handlers of the posted operations; run with their record.
void osm_sock_connect_completed(void* record);
void osm_sock_recv_completed(void* record);

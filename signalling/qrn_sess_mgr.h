// The session manager: one per process. It gives sessions their local nonces
// and request ids, keeps the map from (local nonce, transport) to session,
// keeps the handlers that accept new sessions on a local address, and routes
// every new server transaction to its session or to a newly accepted one.
//
// The manager is made on first use and lives for the process. The map runs
// on its own queue "sess-map-q"; a lookup retains the session it finds on that
// queue, so it never hands out a session that is being freed. The handler list
// is guarded by a lock and may be changed from any thread.
#pragma once

#include <cstdint>

#include "signalling/qrn_addr.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_tsx.h"

typedef struct qrn_sess_mgr qrn_sess_mgr_t;

// Accepts a new session by returning qrn_sess_create_from_req(request, ...),
// refuses with null. The returned session carries one reference for the
// manager, besides any the handler keeps: a handler that hands the session
// to another thread could otherwise see it freed there while the manager
// still binds it. The addresses live for the call only.
typedef qrn_sess_t* (*qrn_sess_new_sess_fn)(qrn_msg_t* request, qrn_addr_t* local, qrn_addr_t* remote, void* user);

qrn_sess_mgr_t* qrn_sess_mgr_get(void);
// A handler on the "any" address matches every local address with its port.
void qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_t* mgr, qrn_addr_t* local_addr, qrn_sess_new_sess_fn handler,
                                            void* user);
void qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_t* mgr, qrn_addr_t* local_addr);

// ---- for sessions -----------------------------------------------------------

uint64_t qrn_sess_mgr_next_nonce(void);
int32_t qrn_sess_mgr_next_req_id(void);
// Adds the session under (local nonce, transport); the key is kept in `key`
// (at least 64 bytes) for the removal.
void qrn_sess_mgr_map_add(qrn_sess_t* sess, uint64_t nonce, qrn_transport_t* transport, char* key, size_t key_size);
// The session with one more reference, or null.
qrn_sess_t* qrn_sess_mgr_map_find(uint64_t nonce, qrn_transport_t* transport);
// Removes the key when it still names this session.
void qrn_sess_mgr_map_remove(qrn_sess_t* sess, const char* key);

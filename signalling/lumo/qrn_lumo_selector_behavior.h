// The path selector's state machine: six state handlers per role, the
// reactions to the events of the channels the selector listens to, the
// JOIN, CHANGE and CHECK exchanges between the ACTIVE and the PASSIVE end,
// and the verdict at the end of an estimation.
//
// One estimation, as the two ends see it:
//  1. ACTIVE, IDLE: the round timer fires; PREPARING creates and opens the
//     temporary path's (P2P) channel.
//  2. ACTIVE: the channel OPENED; INVITING: a JOIN request on the current
//     path's channel with the path, the channel's connection info and this
//     end's public key.
//  3. PASSIVE: the JOIN request arrives on its current path's channel;
//     PREPARING: the path of that name, the peer's key and connection info,
//     its own P2P channel opened.
//  4. PASSIVE: OPENED; INVITING: passive estimators, the JOIN response in
//     the request's transaction, and 100 ms later its channel is bridged
//     towards the ACTIVE end's candidates.
//  5. ACTIVE: the JOIN response; BRIDGING: the estimator type both ends
//     support, the keys, the bridge towards the PASSIVE end's candidates.
//  6. Both: BRIDGED; ESTIMATING: the ACTIVE end's estimators probe both
//     paths with CHECK reports, the PASSIVE end's echo them.
//  7. ACTIVE: both estimators finished; better: CHANGING, a CHANGE request
//     on the temporary channel; not better: IDLE (KEEP).
//  8. PASSIVE: the CHANGE request; that path becomes current (event 2), a
//     CHANGE response OK, IDLE.
//  9. ACTIVE: the CHANGE response OK; the temporary path becomes current
//     (event 2), IDLE, the next candidate is scheduled.
// A JOIN or CHANGE request that times out, and a temporary channel that
// cannot be created or opened, end the attempt in IDLE.
//
// The handlers, the channel event table and the callbacks the selector
// hands out are declared in qrn_lumo_selector_int.h; everything runs on the
// selector's work queue.
#pragma once

#include "signalling/lumo/qrn_lumo_selector.h"

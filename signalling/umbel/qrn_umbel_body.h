// The kind table of the participant protocol: which module owns the body of
// a message id, and the four operations the envelope calls by id. Only
// request (0x21cc), final (0x22cc) and provisional (0x23cc) response ids of
// codes with a module have one; reports and other codes have none.
#pragma once

#include <cstdint>

#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_obj.h"

// The module whose body a message of this id carries, or none.
const qrn_umbel_module_t* qrn_umbel_body_module(uint32_t msg_id);

// The module's body object over a decoded envelope, or none for an id
// without module (or when it cannot be made).
void* qrn_umbel_body_create_from_cmsg(qrn_umbel_msg_t* msg, uint32_t msg_id);
// A final response's cached result; none for every other id. Not retained.
qrn_result_t* qrn_umbel_body_get_result(qrn_umbel_msg_t* msg);
// Retain / release of a body object by the id's module; ids without module
// give false / do nothing.
bool qrn_umbel_body_retain(void* body, uint32_t msg_id);
void qrn_umbel_body_release(void* body, uint32_t msg_id);

// User-agent object: owns one quarn_user_agent whose eight texts are copies
// of the texts given, or absent. Shared by reference counting; the texts the
// getters return stay owned by the object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_types.pb.h"
#include "runtime/osm_obj.h"

typedef struct qrn_user_agent {
  osm_obj_t obj;  // label "qrn-user-agent" (cut to 15 characters)
  QuarnUserAgent* pb;
} qrn_user_agent_t;

// Eight texts or nulls, in field order.
qrn_user_agent_t* qrn_user_agent_create(const char* os_name, const char* os_ver, const char* dev_name,
                                        const char* mcc_mnc, const char* app_ver, const char* engine_ver,
                                        const char* app_release_info, const char* manufacturer);
qrn_user_agent_t* qrn_user_agent_create_from_protobuf(const QuarnUserAgent* pb);

const char* qrn_user_agent_get_os_name(qrn_user_agent_t* ua);
const char* qrn_user_agent_get_os_ver(qrn_user_agent_t* ua);
const char* qrn_user_agent_get_dev_name(qrn_user_agent_t* ua);
const char* qrn_user_agent_get_mcc_mnc(qrn_user_agent_t* ua);
const char* qrn_user_agent_get_kit_ver(qrn_user_agent_t* ua);  // the app_ver field
const char* qrn_user_agent_get_engine_ver(qrn_user_agent_t* ua);
const char* qrn_user_agent_get_app_ver(qrn_user_agent_t* ua);  // the app_release_info field
const char* qrn_user_agent_get_manufacturer(qrn_user_agent_t* ua);

// The packed size, or 0 when it does not fit `size`.
size_t qrn_user_agent_pack(qrn_user_agent_t* ua, uint8_t* out, size_t size);
// The eight fields labelled, "(null)" for an absent one.
void qrn_user_agent_print(qrn_user_agent_t* ua, char* text, size_t size);

bool qrn_user_agent_retain(qrn_user_agent_t* ua);
void qrn_user_agent_release(qrn_user_agent_t* ua);

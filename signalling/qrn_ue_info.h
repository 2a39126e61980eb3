// UE identity object: owns one quarn_ue_info with `userid` always present
// and `svc_id` when given (both copied). Released by its last owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_types.pb.h"
#include "runtime/osm_obj.h"

typedef struct qrn_ue_info {
  osm_obj_t obj;  // label "ue-info"
  QuarnUeInfo* pb;
} qrn_ue_info_t;

// userid is required; svc_id may be null.
qrn_ue_info_t* qrn_ue_info_create(const char* userid, const char* svc_id);
qrn_ue_info_t* qrn_ue_info_create_from_protobuf(const QuarnUeInfo* pb);
osm_obj_t* qrn_ue_info_get_obj(qrn_ue_info_t* ui);
// The packed size, or 0 when it does not fit `size`.
size_t qrn_ue_info_pack(qrn_ue_info_t* ui, uint8_t* out, size_t size);
// userid, or userid "@" svc_id when svc_id is present.
void qrn_ue_info_print(qrn_ue_info_t* ui, char* text, size_t size);
void qrn_ue_info_release(qrn_ue_info_t* ui);

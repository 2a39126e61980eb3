// Feature registration object: owns one quarn_feat_register with all three
// fields present. Shared by reference counting; released by its last owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_types.pb.h"
#include "runtime/osm_obj.h"

typedef struct qrn_feat_register {
  osm_obj_t obj;  // label "feat-regi"
  QuarnFeatRegister* pb;
} qrn_feat_register_t;

qrn_feat_register_t* qrn_feat_register_create(uint32_t fid, bool exclusive, bool multiown);
// Takes fid, exclusive and multiown as they are, presence flags not looked at.
qrn_feat_register_t* qrn_feat_register_create_from_protobuf(const QuarnFeatRegister* pb);
uint32_t qrn_feat_register_get_fid(qrn_feat_register_t* fr);  // 0 for null
osm_obj_t* qrn_feat_register_get_obj(qrn_feat_register_t* fr);
// The packed size, or 0 when it does not fit `size`.
size_t qrn_feat_register_pack(qrn_feat_register_t* fr, uint8_t* out, size_t size);
// "fid:[%u],exclusive:[true|false],multiown:[true|false]", "no-data" for an absent field.
void qrn_feat_register_print(qrn_feat_register_t* fr, char* text, size_t size);
void qrn_feat_register_release(qrn_feat_register_t* fr);

#include "signalling/qrn_feat_register.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

constexpr char kTag[] = "QRN_MSG_TYPE";

namespace {

void feat_register_destroy(void* arg) {
  auto* fr = static_cast<qrn_feat_register_t*>(arg);
  if (fr->pb != nullptr) quarn_feat_register__free_unpacked(fr->pb, &qrn_pb_allocator);
  osm_mem_release(fr);
}

const char* bool_text(bool v) { return v ? "true" : "false"; }

}  // namespace

qrn_feat_register_t* qrn_feat_register_create(uint32_t fid, bool exclusive, bool multiown) {
  auto* fr = static_cast<qrn_feat_register_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_feat_register_t)));
  if (fr == nullptr) {
    OSM_LOG_ASSERT("cannot allocate feat-register");
    return nullptr;
  }
  fr->pb = static_cast<QuarnFeatRegister*>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnFeatRegister)));
  if (fr->pb == nullptr) {
    OSM_LOG_ASSERT("cannot allocate protobuf feat-register");
    osm_mem_release(fr);
    return nullptr;
  }
  quarn_feat_register__init(fr->pb);
  fr->pb->has_fid = 1;
  fr->pb->fid = fid;
  fr->pb->has_exclusive = 1;
  fr->pb->exclusive = exclusive;
  fr->pb->has_multiown = 1;
  fr->pb->multiown = multiown;
  osm_obj_init(fr, "feat-regi", feat_register_destroy, fr);
  return fr;
}

qrn_feat_register_t* qrn_feat_register_create_from_protobuf(const QuarnFeatRegister* pb) {
  if (pb == nullptr) {
    OSM_LOG_ASSERT("invalid param, null proto");
    return nullptr;
  }
  return qrn_feat_register_create(pb->fid, pb->exclusive, pb->multiown);
}

uint32_t qrn_feat_register_get_fid(qrn_feat_register_t* fr) {
  if (fr == nullptr) {
    OSM_LOG_ASSERT("invalid param");
    return 0;
  }
  return fr->pb->fid;
}

osm_obj_t* qrn_feat_register_get_obj(qrn_feat_register_t* fr) {
  if (fr == nullptr) {
    OSM_LOG_ASSERT("invalid param");
    return nullptr;
  }
  return &fr->obj;
}

size_t qrn_feat_register_pack(qrn_feat_register_t* fr, uint8_t* out, size_t size) {
  if (fr == nullptr || out == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot pack feat-regi, fr=%p,buffer=%p,buffer_sz=%zu", static_cast<void*>(fr),
                   static_cast<void*>(out), size);
    return 0;
  }
  size_t need = quarn_feat_register__get_packed_size(fr->pb);
  if (need > size) {
    OSM_LOG(OSM_LOG_CRIT, kTag,
            "qrn-feat-register[%p] cannot be packed. buffer is too small (required=%zu,buff=%zu)",
            static_cast<void*>(fr), need, size);
    return 0;
  }
  return quarn_feat_register__pack(fr->pb, out);
}

void qrn_feat_register_print(qrn_feat_register_t* fr, char* text, size_t size) {
  if (fr == nullptr || text == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot print feat-regi, fr=%p,buffer=%p,buffer_sz=%zu", static_cast<void*>(fr),
                   static_cast<void*>(text), size);
    return;
  }
  const QuarnFeatRegister* pb = fr->pb;
  char fid[16];
  if (pb->has_fid)
    osm_snprintf(fid, sizeof fid, "%u", pb->fid);
  else
    osm_strlcpy(fid, sizeof fid, "no-data");
  osm_snprintf(text, size, "fid:[%s],exclusive:[%s],multiown:[%s]", fid,
               pb->has_exclusive ? bool_text(pb->exclusive) : "no-data",
               pb->has_multiown ? bool_text(pb->multiown) : "no-data");
}

void qrn_feat_register_release(qrn_feat_register_t* fr) {
  if (fr == nullptr) {
    OSM_LOG_ASSERT("invalid param");
    return;
  }
  osm_obj_release_default(fr);
}

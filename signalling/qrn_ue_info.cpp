/*
 * Wraps one protobuf message, holding a userid and an optional svc_id, in a reference-counted
 * object that can be packed to wire bytes or printed as text. Both ways of creating it end in the
 * same code, which copies the strings, so the caller's input may go afterwards. The message is
 * allocated from qrn_pb_allocator and freed through it, strings included, when the object is
 * destroyed.
 */
#include "signalling/qrn_ue_info.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

constexpr char kTag[] = "QRN_MSG_TYPE";

namespace {

// pb is still null if its allocation failed during creation, since the wrapper starts zeroed; then
// only the wrapper is freed.
void ue_info_destroy(void* arg) {
  auto* ui = static_cast<qrn_ue_info_t*>(arg);
  if (ui->pb != nullptr) quarn_ue_info__free_unpacked(ui->pb, &qrn_pb_allocator);
  osm_mem_release(ui);
}

}  // namespace

qrn_ue_info_t* qrn_ue_info_create(const char* userid, const char* svc_id) {
  if (userid == nullptr) {
    OSM_LOG_ASSERT("userid cannot be null");
    return nullptr;
  }
  auto* ui = static_cast<qrn_ue_info_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_ue_info_t)));
  if (ui == nullptr) {
    OSM_LOG_ASSERT("cannot allocate ue-info");
    return nullptr;
  }
  osm_obj_init(ui, "ue-info", ue_info_destroy, ui);
  ui->pb = static_cast<QuarnUeInfo*>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnUeInfo)));
  if (ui->pb == nullptr) {
    OSM_LOG_ASSERT("cannot allocate protobuf ue-info");
    osm_obj_release_default(ui);
    return nullptr;
  }
  // Must come before the copies: it resets every field and would wipe strings already stored.
  quarn_ue_info__init(ui->pb);
  ui->pb->userid = qrn_pb_strdup(userid);
  if (svc_id != nullptr) ui->pb->svc_id = qrn_pb_strdup(svc_id);
  // A null copy of svc_id is a failure only if a svc_id was given.
  if (ui->pb->userid == nullptr || (svc_id != nullptr && ui->pb->svc_id == nullptr)) {
    OSM_LOG_ASSERT("cannot allocate protobuf ue-info");
    osm_obj_release_default(ui);
    return nullptr;
  }
  return ui;
}

// A message without a userid yields null, because the call below refuses it.
qrn_ue_info_t* qrn_ue_info_create_from_protobuf(const QuarnUeInfo* pb) {
  if (pb == nullptr) {
    OSM_LOG_ASSERT("invalid param, null proto");
    return nullptr;
  }
  return qrn_ue_info_create(pb->userid, pb->svc_id);
}

osm_obj_t* qrn_ue_info_get_obj(qrn_ue_info_t* ui) {
  if (ui == nullptr) {
    OSM_LOG_ASSERT("ui-info is null");
    return nullptr;
  }
  return &ui->obj;
}

size_t qrn_ue_info_pack(qrn_ue_info_t* ui, uint8_t* out, size_t size) {
  if (ui == nullptr || out == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot pack ue_info, ue_info=%p,buffer=%p,buffer_sz=%zu", static_cast<void*>(ui),
                   static_cast<void*>(out), size);
    return 0;
  }
  size_t need = quarn_ue_info__get_packed_size(ui->pb);
  // The generated pack function takes no buffer size, so this check alone bounds the write. With
  // size 32, a need of 32 passes and 33 returns 0 with nothing written.
  if (need > size) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "qrn-ue-info[%p] cannot be packed. buffer is too small (required=%zu,buff=%zu)",
            static_cast<void*>(ui), need, size);
    return 0;
  }
  return quarn_ue_info__pack(ui->pb, out);
}

void qrn_ue_info_print(qrn_ue_info_t* ui, char* text, size_t size) {
  if (ui == nullptr || text == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot print ue_info, ue_info=%p,buffer=%p,buffer_sz=%zu", static_cast<void*>(ui),
                   static_cast<void*>(text), size);
    return;
  }
  const char* svc = ui->pb->svc_id;
  // "alice" with "chat" prints "alice@chat"; a null svc_id gives "alice", an empty one "alice@".
  osm_snprintf(text, size, "%s%s%s", ui->pb->userid ? ui->pb->userid : "", svc ? "@" : "", svc ? svc : "");
}

void qrn_ue_info_release(qrn_ue_info_t* ui) {
  if (ui == nullptr) {
    OSM_LOG_ASSERT("ue-info is null");
    return;
  }
  osm_obj_release_default(ui);
}

/*
 * Builds, decodes, packs and prints a participant message envelope around one quarn_cc_msg tree.
 * There are two ways in: qrn_umbel_msg_create makes an empty tree for a body module to fill and
 * qrn_umbel_msg_pack to encode, while qrn_umbel_msg_create_from_packed decodes bytes, checks them
 * and has the body layer attach a body object. The hdr and body pointers are shortcuts into the
 * tree and live only as long as it does. The is_rx flag decides which of envelope and body object
 * owns the other, so retain, release and destruction branch on it.
 */
#include "signalling/umbel/qrn_umbel_msg.h"

#include <string>

#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"
#include "signalling/umbel/qrn_umbel_body.h"

namespace {

constexpr size_t kBodyTextSize = 4096;
constexpr size_t kDumpTextSize = 4096;

// Runs when the envelope's own count is used up. The body object goes first because its body
// pointer leads into the tree freed after it. For a built message this is reached from the body
// object's destructor, so releasing submsg here would release an object already being destroyed.
void msg_destroy(void* arg) {
  auto* msg = static_cast<qrn_umbel_msg_t*>(arg);
  // A received message owns its body object; a built one is owned by it.
  if (msg->is_rx && msg->submsg != nullptr) qrn_umbel_body_release(msg->submsg, msg->msg_id);
  msg->submsg = nullptr;
  // hdr and body are parts of this tree, so this one call frees them too.
  if (msg->root != nullptr) quarn_cc_msg__free_unpacked(msg->root, &qrn_pb_allocator);
  msg->root = nullptr;
  msg->hdr = nullptr;
  msg->body = nullptr;
  osm_mem_release(msg);
}

// A header or body member freshly allocated and initialised, or null.
template <class T>
T* new_message(void (*init)(T*)) {
  // The memory has to come from qrn_pb_allocator because the tree is later freed through it. init
  // sets the descriptor and field defaults that packing and freeing depend on.
  T* m = static_cast<T*>(qrn_pb_allocator.alloc(nullptr, sizeof(T)));
  if (m != nullptr) init(m);
  return m;
}

void log_refused(uint32_t msg_id, const QuarnCcMsg* root, const uint8_t* data, size_t len) {
  OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG, "unpack umbel msg failed. msg=%s  ccmsg=%p  ccmsg->body=%p  ccmsg->hdr=%p",
          qrn_msg_id_get_name(msg_id), static_cast<const void*>(root),
          static_cast<const void*>(root != nullptr ? root->body : nullptr),
          static_cast<const void*>(root != nullptr ? root->hdr : nullptr));
  // Below the info level the dump would not be printed, so the work of building it is skipped.
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  char dump[kDumpTextSize];
  // With null data the dump stays an empty string and the text is just the two rules.
  dump[0] = '\0';
  if (data != nullptr) osm_hexdump(dump, sizeof dump, data, len);
  const std::string rule(73, '-');
  const std::string text = rule + "\n" + dump + rule;
  OSM_LOG_LINES(OSM_LOG_INFO, QRN_UMBEL_MSG_TAG, text.c_str(), "%s\n", "cannot unpack umbel");
}

}  // namespace

qrn_umbel_msg_t* qrn_umbel_msg_create(uint32_t msg_id) {
  // Relies on zeroed memory: print and submsg are not set in this function and must read as null
  // until a module attaches.
  auto* msg = static_cast<qrn_umbel_msg_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_msg_t)));
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot allocate umbel msg");
    return nullptr;
  }
  QuarnCcMsg* root = new_message(quarn_cc_msg__init);
  if (root != nullptr) {
    root->hdr = new_message(quarn_cc_hdr__init);
    root->body = new_message(cc_msg__init);
  }
  // An initialised root holds null for a part that could not be made, so freeing root also frees
  // whichever part was.
  if (root == nullptr || root->hdr == nullptr || root->body == nullptr) {
    OSM_LOG_ASSERT("cannot allocate umbel msg");
    if (root != nullptr) quarn_cc_msg__free_unpacked(root, &qrn_pb_allocator);
    osm_mem_release(msg);
    return nullptr;
  }
  msg->root = root;
  msg->hdr = root->hdr;
  msg->body = root->body;
  msg->msg_id = msg_id;
  msg->is_rx = false;
  osm_obj_init(msg, "umbel-tx-msg", msg_destroy, msg);
  return msg;
}

qrn_umbel_msg_t* qrn_umbel_msg_create_from_packed(uint32_t msg_id, const uint8_t* data, size_t len) {
  auto* msg = static_cast<qrn_umbel_msg_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_msg_t)));
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot allocate umbel msg");
    return nullptr;
  }
  // Null data with a length above 0 never reaches the decoder. Null data with length 0 counts as
  // an empty message, which is then refused for want of header and body.
  QuarnCcMsg* root = data != nullptr || len == 0 ? quarn_cc_msg__unpack(&qrn_pb_allocator, len, data) : nullptr;
  bool ok = root != nullptr && root->hdr != nullptr && root->body != nullptr;
  if (ok) {
    // A body member other than the id's module expects is refused like a missing body.
    const qrn_umbel_module_t* mod = qrn_umbel_body_module(msg_id);
    if (mod != nullptr && static_cast<uint32_t>(root->body->body_case) != mod->member) ok = false;
  }
  if (!ok) {
    // Must come before the tree is freed, since it reads the root's pointers.
    log_refused(msg_id, root, data, len);
    if (root != nullptr) quarn_cc_msg__free_unpacked(root, &qrn_pb_allocator);
    osm_mem_release(msg);
    return nullptr;
  }
  msg->root = root;
  msg->hdr = root->hdr;
  msg->body = root->body;
  // Has to be set before the body object exists, since the body object's destructor reads it to
  // decide whether to release the envelope.
  msg->is_rx = true;
  msg->msg_id = msg_id;
  osm_obj_init(msg, "umbel-rx-msg", msg_destroy, msg);
  // A null result does not fail the call: the envelope is still returned, and qrn_umbel_msg_print
  // then shows "no-msg-detail".
  msg->submsg = qrn_umbel_body_create_from_cmsg(msg, msg_id);
  return msg;
}

uint64_t qrn_umbel_msg_get_dst_chan_id(qrn_umbel_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get destination channel id, msg is null");
    return 0;
  }
  // A stored id of 0 and an absent one look the same to the caller.
  return msg->hdr->has_dst_chan_id ? msg->hdr->dst_chan_id : 0;
}

uint32_t qrn_umbel_msg_get_msg_id(qrn_umbel_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get msgid, msg is null");
    return 0;
  }
  return msg->msg_id;
}

qrn_result_t* qrn_umbel_msg_get_result(qrn_umbel_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get result, msg is null");
    return nullptr;
  }
  return qrn_umbel_body_get_result(msg);
}

uint64_t qrn_umbel_msg_get_src_chan_id(qrn_umbel_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get source channel id, msg is null");
    return 0;
  }
  return msg->hdr->has_src_chan_id ? msg->hdr->src_chan_id : 0;
}

void* qrn_umbel_msg_get_submsg(qrn_umbel_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot get submsg, msg is null");
    return nullptr;
  }
  return msg->submsg;
}

size_t qrn_umbel_msg_pack(qrn_umbel_msg_t* msg, uint8_t* buffer, size_t size) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot pack umbel, msg is null");
    return 0;
  }
  if (buffer == nullptr) {
    OSM_LOG_ASSERT("cannot pack umbel, buffer is null");
    return 0;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot pack umbel, buffer size is too small");
    return 0;
  }
  // protobuf-c packs without knowing the buffer's size, so the length is checked first. An exact
  // fit passes: 256 bytes go into a 256-byte buffer, 257 are refused.
  size_t packed = quarn_cc_msg__get_packed_size(msg->root);
  if (packed > size) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG, "cannot pack msg, buffer is too small. (packed=%zu, buffer=%zu)", packed,
            size);
    return 0;
  }
  return quarn_cc_msg__pack(msg->root, buffer);
}

void qrn_umbel_msg_print(qrn_umbel_msg_t* msg, char* text, size_t size) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot print umbel msg, msg is null");
    return;
  }
  if (text == nullptr) {
    OSM_LOG_ASSERT("cannot print umbel msg, buffer is null");
    return;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot print umbel msg, buffer is too short");
    return;
  }
  char name[128];
  qrn_msg_id_print(name, sizeof name, msg->msg_id);
  // The largest 64-bit id has 20 digits, so 24 bytes hold it with its terminator.
  char src[24] = "no-data", dst[24] = "no-data";
  if (msg->hdr->has_src_chan_id)
    osm_snprintf(src, sizeof src, "%llu", static_cast<unsigned long long>(msg->hdr->src_chan_id));
  if (msg->hdr->has_dst_chan_id)
    osm_snprintf(dst, sizeof dst, "%llu", static_cast<unsigned long long>(msg->hdr->dst_chan_id));
  std::string body;
  if (msg->print != nullptr && msg->submsg != nullptr) {
    // The body text is limited to this buffer, even when the caller's buffer is larger.
    char body_text[kBodyTextSize];
    body_text[0] = '\0';
    msg->print(msg->submsg, body_text, sizeof body_text);
    body = body_text;
  } else {
    body = "no-msg-detail";
  }
  // The closing rule must start on its own line. The empty test also keeps back() off an empty
  // string.
  if (body.empty() || body.back() != '\n') body += '\n';
  const std::string equals(64, '='), dashes(25, '-');
  std::string out = "MSG[" + std::string(name) + "]\n" + equals + "\n";
  out += "cid:[" + std::string(msg->hdr->cid != nullptr ? msg->hdr->cid : "no-data") + "]\n";
  out += "src_chan_id:[" + std::string(src) + "]    dst_chan_id:[" + dst + "]\n";
  out += dashes + " msg details " + dashes + "\n" + body + equals + "\n";
  osm_strlcpy(text, size, out.c_str());
}

void qrn_umbel_msg_release(qrn_umbel_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot release umbel msg, msg is null");
    return;
  }
  // An envelope counted on itself is released directly. Otherwise the call drops the body object's
  // count, whose last release destroys the envelope as well.
  if (msg->is_rx || msg->submsg == nullptr) {
    osm_obj_release_default(msg);
    return;
  }
  qrn_umbel_body_release(msg->submsg, msg->msg_id);
}

bool qrn_umbel_msg_retain(qrn_umbel_msg_t* msg) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot retain umbel msg, msg is null");
    return false;
  }
  // A built envelope without body object has no owner but itself.
  if (msg->is_rx || msg->submsg == nullptr) return osm_obj_retain_default(msg);
  // Has to pick the same count as qrn_umbel_msg_release, or a retain and its release would not
  // cancel out.
  return qrn_umbel_body_retain(msg->submsg, msg->msg_id);
}

void qrn_umbel_msg_set_cid(qrn_umbel_msg_t* msg, const char* cid) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set cid, msg is null");
    return;
  }
  // A null cid is refused as well, and the header keeps the previous one.
  qrn_umbel_obj_store_string(&msg->hdr->cid, cid, "cid", __func__, __LINE__);
}

void qrn_umbel_msg_set_dst_chan_id(qrn_umbel_msg_t* msg, uint64_t id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set destination channel id, msg is null");
    return;
  }
  msg->hdr->dst_chan_id = id;
  // Packing leaves out an optional number whose presence flag is 0. With the flag set, even an id
  // of 0 is sent.
  msg->hdr->has_dst_chan_id = 1;
}

void qrn_umbel_msg_set_src_chan_id(qrn_umbel_msg_t* msg, uint64_t id) {
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot set source channel id, msg is null");
    return;
  }
  msg->hdr->src_chan_id = id;
  msg->hdr->has_src_chan_id = 1;
}

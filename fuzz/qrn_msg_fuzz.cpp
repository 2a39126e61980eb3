// Received signalling bytes through the envelope reader and, as a transport
// address, through the address object: every input is refused or read into
// a message that prints, lends its body within itself and packs again in
// full. (Re-reading the packed bytes is tried but not required: the library
// keeps unknown fields it would itself refuse in canonical form, such as
// field number 0 behind an over-long key.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/osm_sockaddr.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_msg.h"

namespace {

// A host with IPv4 only: no NAT64 lookup, no platform query.
bool ipv4_host(int family, osm_sockaddr_t* out) {
  if (family != AF_INET) return false;
  memset(out, 0, sizeof *out);
  out->addr.sin.sin_family = AF_INET;
  out->addr.sin.sin_addr.s_addr = htonl(0xc000020a);
  out->len = sizeof(sockaddr_in);
  return true;
}

void check_msg(const uint8_t* data, size_t size) {
  qrn_msg_t* m = qrn_msg_create_from_packed(data, size);
  if (m == nullptr) return;
  char text[4096];
  if (qrn_msg_print(text, sizeof text, m) > static_cast<int>(sizeof text)) abort();
  qrn_bytes_view_t view{};
  if (const uint8_t* body = qrn_msg_get_body_shallow(m, &view)) {
    if (body != view.data || view.length == 0 || view.length > 2047) abort();
  }
  qrn_id_buf_t id;
  if (qrn_msg_get_tsx_id(m, &id) > sizeof id.buf) abort();
  // Re-encoding may differ in length (merged fields, canonical varints).
  std::vector<uint8_t> out(quarn_msg__get_packed_size(qrn_msg_get_msg(m)) + 1);
  size_t n = qrn_msg_pack(m, out.data(), out.size());
  if (n == 0 || n != out.size() - 1) abort();
  if (qrn_msg_t* again = qrn_msg_create_from_packed(out.data(), n)) qrn_msg_release(again);
  qrn_msg_release(m);
}

void check_addr(const uint8_t* data, size_t size) {
  QuarnAddr* pb = quarn_addr__unpack(&qrn_pb_allocator, size, data);
  if (pb == nullptr) return;
  qrn_addr_t* a = qrn_addr_create_from_protobuf(pb);
  quarn_addr__free_unpacked(pb, &qrn_pb_allocator);
  if (a == nullptr) return;
  qrn_addr_get_sockaddr(a);
  char text[512];
  qrn_addr_print(a, text, sizeof text);
  uint8_t out[1024];
  qrn_addr_pack(a, out, sizeof out);
  qrn_addr_release(a);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osm_sockaddr_set_local_lookup(ipv4_host);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_msg(data, size);
  check_addr(data, size);
  return 0;
}

// Received signalling bytes through the session-control readers: every
// envelope that unpacks is offered to the four body readers, whatever a
// reader accepts is read field by field, and the body prints within its
// buffer, whole or cut short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/osm_sockaddr.h"
#include "signalling/qrn_sess_msg.h"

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

void check_print(qrn_msg_t* m, size_t size) {
  char text[2048];
  memset(text, 'x', sizeof text);
  int n = qrn_scmsg_print(m, text, size);
  if (n < 0 || static_cast<size_t>(n) > size) abort();
  // Only session-control bodies are written, and those always terminated.
  bool sc = qrn_msg_get_msg(m)->body_case == QUARN_MSG__BODY_SC_MSG;
  if (sc && memchr(text, '\0', size) == nullptr) abort();
  if (!sc && n != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osm_sockaddr_set_local_lookup(ipv4_host);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qrn_msg_t* m = qrn_msg_create_from_packed(data, size);
  if (m == nullptr) return 0;
  if (qrn_scmsg_ka_req_t* o = qrn_scmsg_ka_req_create_from_msg(m)) {
    qrn_scmsg_ka_req_get_ts(o);
    qrn_scmsg_ka_req_release(o);
  }
  if (qrn_scmsg_ka_rsp_t* o = qrn_scmsg_ka_rsp_create_from_msg(m)) {
    if (qrn_scmsg_ka_rsp_get_result(o) > 1) abort();
    qrn_scmsg_ka_rsp_get_ts(o);
    qrn_scmsg_ka_rsp_get_so(o);
    qrn_scmsg_ka_rsp_get_rel_code(o);
    if (const char* p = qrn_scmsg_ka_rsp_get_rel_phrase(o)) (void)strlen(p);
    qrn_scmsg_ka_rsp_release(o);
  }
  if (qrn_scmsg_tap_req_t* o = qrn_scmsg_tap_req_create_from_msg(m)) {
    qrn_scmsg_tap_req_get_ts(o);
    qrn_scmsg_tap_req_release(o);
  }
  if (qrn_scmsg_tap_rsp_t* o = qrn_scmsg_tap_rsp_create_from_msg(m)) {
    if (qrn_scmsg_tap_rsp_get_result(o) > 1) abort();
    if (qrn_addr_t* a = qrn_scmsg_tap_rsp_get_public_addr(o)) qrn_addr_release(a);
    qrn_scmsg_tap_rsp_release(o);
  }
  check_print(m, 2048);
  check_print(m, 1 + size % 64);
  qrn_msg_release(m);
  return 0;
}

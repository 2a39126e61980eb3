// Datagrams from sources without a transport through the UDP receive path of
// one signalling socket (a transport towards a peer on 127.0.0.1 that never
// sends; the bytes go in through the receive path's entry, not the socket).
// Each input is one datagram from a new stranger address.
//
// Checked: a datagram makes a transport exactly when the screen admits it,
// and is counted as refused exactly when it does not; a message delivered
// from a stranger is, as the message reader sees it, a request or a report
// without a remote nonce; every transport made is gone again after the input
// (nobody keeps it), so the socket's on-the-fly count stays 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/osm_sockaddr.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_transport.h"
#include "signalling/qrn_transport_int.h"

namespace {

uint32_t g_messages = 0;

void OnMessage(qrn_transport_t*, qrn_msg_t* msg, void*) {
  if (!msg) abort();
  const uint32_t kind = qrn_msg_get_msg_type(msg);
  uint64_t nonce = 0;
  if ((kind != QRN_MSG_TYPE_REQ && kind != QRN_MSG_TYPE_RPT) || qrn_msg_get_remote_nonce(msg, &nonce)) abort();
  ++g_messages;
}

osm_sockaddr_t Loopback(uint32_t host, uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, AF_INET, port);
  a.addr.sin.sin_addr.s_addr = htonl(host);
  return a;
}

struct State {
  State() {
    peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    osm_sockaddr_t remote = Loopback(INADDR_LOOPBACK, 0);
    socklen_t len = sizeof(remote.addr);
    if (peer < 0 || bind(peer, &remote.addr.sa, remote.len) != 0 || getsockname(peer, &remote.addr.sa, &len) != 0)
      abort();
    qrn_transport_set_recv_handler(OnMessage, nullptr);
    qrn_transport_param_t p{};
    p.kind = QRN_TRANSPORT_KIND_UDP;
    p.local = Loopback(INADDR_LOOPBACK, 0);
    p.remote = remote;
    osm_error_t err{};
    tp = qrn_transport_create(&p, &err);
    if (!tp) abort();
  }
  ~State() { close(peer); }
  int peer = -1;
  qrn_transport_t* tp = nullptr;
  uint16_t next_port = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size == 0 || size > 2100) return 0;
  // Strangers on 127.0.0.2, each input from a port of its own.
  const osm_sockaddr_t from = Loopback(0x7f000002, st.next_port);
  st.next_port = static_cast<uint16_t>(st.next_port % 65535 + 1);
  const bool admitted = qrn_transport_screen_stranger(data, size) == QRN_STRANGER_OK;
  const uint64_t refused = qrn_transport_get_strangers_refused(st.tp);
  const uint32_t messages = g_messages;
  if (!_qrn_transport_receive_datagram(st.tp, &from, data, size)) abort();
  if (qrn_transport_get_strangers_refused(st.tp) != refused + (admitted ? 0 : 1)) abort();
  if (!admitted && g_messages != messages) abort();
  if (qrn_transport_get_implicit_count(st.tp) != 0) abort();
  return 0;
}

// The signalling TCP transport's stream reader: every input is a new byte
// stream from the server, cut into receives as the input says, through the
// reader of one TCP transport (connected once to a listener on 127.0.0.1 that
// never sends; the bytes go in through the reader's entry, not the socket).
//
// A plain model of the framing (a 4-byte header: signature 3, version 1,
// spec flag, 11-bit length, media flag; a packet longer than 2047 bytes or a
// bad header ends the stream) says which packets are taken: media packets
// reach the media handler with exactly their bytes and in order, signalling
// packets are counted, and the transport is reported unavailable exactly when
// the stream breaks. After a packet with a security spec the model stops
// predicting; the reader must still stay safe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/osm_sockaddr.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_transport.h"
#include "signalling/qrn_transport_int.h"

namespace {

struct Seen {
  std::vector<std::string> media;
  uint32_t messages = 0;
  uint32_t unavailable = 0;
};

// The current input's record; the socket's own thread may report a state
// change (the listener going away at exit) when there is none.
std::atomic<Seen*> g_seen{nullptr};

void OnMedia(qrn_transport_t*, const uint8_t* data, size_t len, void*) {
  if (Seen* s = g_seen.load()) s->media.emplace_back(reinterpret_cast<const char*>(data), len);
}

void OnMessage(qrn_transport_t*, qrn_msg_t* msg, void*) {
  if (!msg) abort();
  if (Seen* s = g_seen.load()) ++s->messages;
}

void OnState(qrn_transport_t*, uint32_t state, void*) {
  Seen* s = g_seen.load();
  if (s && state == QRN_TRANSPORT_STATE_DISCONNETED) ++s->unavailable;
}

osm_sockaddr_t Loopback(uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, AF_INET, port);
  a.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

struct State {
  State() {
    // The kernel completes the connection into the listener's backlog; it is
    // never accepted and nothing is ever sent on it.
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    osm_sockaddr_t server = Loopback(0);
    socklen_t len = sizeof(server.addr);
    if (listener < 0 || bind(listener, &server.addr.sa, server.len) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, &server.addr.sa, &len) != 0)
      abort();
    qrn_transport_set_recv_handler(OnMessage, nullptr);
    qrn_transport_param_t p{};
    p.kind = QRN_TRANSPORT_KIND_TCP;
    p.local = Loopback(0);
    p.remote = server;
    p.key_exchanged = 1;
    p.connect_option = 1;  // a blocking connect, done when create returns
    osm_error_t err{};
    tp = qrn_transport_create(&p, &err);
    if (!tp) abort();
    qrn_transport_add_media_recv_handler(tp, OnMedia, nullptr, nullptr);
    qrn_transport_add_state_handler(tp, OnState, nullptr);
  }
  ~State() { close(listener); }
  int listener = -1;
  qrn_transport_t* tp = nullptr;
};

struct Expect {
  std::vector<std::string> media;
  uint64_t signalling = 0;
  bool broken = false;
  bool unknown = false;  // a spec packet was taken: no more predictions
};

// The model: takes whole packets from the front of `buf` as the framing says.
void Cut(std::string& buf, Expect& e) {
  while (!e.broken && !e.unknown && buf.size() > 6) {
    const auto* b = reinterpret_cast<const uint8_t*>(buf.data());
    const uint32_t word = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    const uint32_t signature = word >> 30, version = (word >> 28) & 3, spec = (word >> 27) & 1;
    const size_t length = (word >> 16) & 0x7FF;
    const bool media = (word >> 15) & 1;
    if (signature != 3 || version != 1 || length + 4 > 2047) {
      e.broken = true;
      break;
    }
    if (buf.size() < length + 4) break;
    if (spec) {
      e.unknown = true;
      break;
    }
    if (media)
      e.media.push_back(buf.substr(4, length));
    else
      ++e.signalling;
    buf.erase(0, length + 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size > 16384) return 0;
  Seen seen;
  g_seen = &seen;
  Expect expect;
  std::string buffered;
  const uint64_t quarn_before = qrn_transport_get_stat(st.tp)->quarn_rx_pkts;
  size_t i = 0;
  bool first = true;
  do {
    // A receive: up to 239 bytes, or a multiple of 128 bytes up to 1500.
    size_t n = i < size ? data[i++] : 0;
    if (n >= 0xF0) n = std::min<size_t>((n - 0xEF) * 128, 1500);
    n = std::min(n, size - i);
    if (!_qrn_transport_receive_stream(st.tp, data + i, n, first)) abort();
    first = false;
    const bool was_broken = expect.broken;
    if (!expect.broken) {
      buffered.append(reinterpret_cast<const char*>(data + i), n);
      Cut(buffered, expect);
    }
    i += n;
    if (expect.unknown) continue;
    if (seen.media != expect.media) abort();
    if (qrn_transport_get_stat(st.tp)->quarn_rx_pkts - quarn_before != expect.signalling) abort();
    if (seen.unavailable != (expect.broken ? 1u : 0u)) abort();
    if (was_broken && seen.media.size() != expect.media.size()) abort();
  } while (i < size);
  g_seen = nullptr;
  return 0;
}

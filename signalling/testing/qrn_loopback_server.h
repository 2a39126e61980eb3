// Test harness: a signalling server on a loopback address, in the test's own
// process. It listens on one UDP port; every first request from an unknown
// remote makes a server session through the session manager, which answers
// keep-alive and TAP (public-address discovery) requests by itself with the
// address the request came from, so a bare server is a public-address
// responder. Participant and media-channel requests and reports reaching
// its sessions are recorded and handed to a script, which may answer them.
//
// Scripting: SetAccept(false) turns first contacts away (no session, no
// answer), DropSession forgets a session so that its remote's further
// requests go unanswered, the request hook answers or stays silent.
//
// Threads: the sessions run on one work queue (the server's own, or one the
// caller gives); hooks and answers run there. Everything else may be called
// from any thread. Test-only: never linked into a product library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/osm_ecc.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_transport.h"

namespace qrn_loopback {

// A request or report as a server session received it.
struct Request {
  qrn_sess_t* sess;  // borrowed: valid while the server keeps the session
  int32_t req_id;    // transaction to answer in; -1 for a report
  uint32_t msg_id;
  std::string body;
};

class Server {
 public:
  // The raw request (participant class) that SessPair sends so that a server
  // session exists; the server answers it by itself and records nothing.
  static constexpr uint32_t kPingId = 0x214F;

  // Sessions run on `queue` when given (kept by the server), else on a queue
  // of its own.
  explicit Server(osm_workqueue_t* queue = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on ip:port (port 0: a free port). False when nothing could be bound.
  bool Start(const char* ip = "127.0.0.1", uint16_t port = 0);
  // Drops every session and stops listening.
  void Stop();

  osm_workqueue_t* queue() const { return queue_; }
  uint16_t port() const { return port_; }
  const std::string& ip() const { return ip_; }
  // The listening address; a new object the caller releases.
  qrn_addr_t* NewAddr() const;
  osm_sockaddr_t SockAddr() const;

  // The listener's key pair (retained), for a server whose public key the
  // clients are given; set before Start. Without one the listener makes a
  // throw-away pair.
  void SetLocalKey(osm_crypto_ecc_t* key);
  // Makes the listener's transport to `remote` ahead of its first packet,
  // with `peer_pub` (a compressed public key) as the peer's key and the
  // listener's key pair as its own, as a server does that takes a client's
  // key from the client's first security spec. The transport stays until
  // Stop. False when it could not be made or no listener runs.
  bool AddPeerKey(const osm_sockaddr_t& remote, const uint8_t* peer_pub, size_t peer_pub_len);
  // While false, first requests from unknown remotes get no session.
  void SetAccept(bool accept);
  // Called on the queue for every participant or media-channel request and
  // report, after it was recorded.
  void SetOnRequest(std::function<void(const Request&)> fn);
  // Called on the queue for each new session.
  void SetOnSession(std::function<void(qrn_sess_t*)> fn);
  // Called on the queue for every keep-alive request a session answers; it
  // may set *so, the server's switch-over request in the (OK) answer. Only
  // sessions made after the hook was set call it.
  void SetOnKeepalive(std::function<void(qrn_sess_t*, uint8_t* so)> fn);

  // The final response `body` to a recorded request; a QRN_ERR_* code, 0 when sent.
  int32_t Answer(const Request& req, const std::string& body);
  // A request from a server session; done(state, final body) runs on the
  // queue. The request's id (above 0) when sent, else at most 0.
  int32_t SendReq(qrn_sess_t* sess, uint32_t msg_id, const std::string& body,
                  std::function<void(uint32_t state, const std::string& body)> done = nullptr);
  int32_t SendReport(qrn_sess_t* sess, uint32_t msg_id, const std::string& body);

  // The sessions that have served a first request (their transport is
  // bound then), in the order they did.
  std::vector<qrn_sess_t*> Sessions();
  bool WaitSessions(size_t n, int timeout_ms = 5000);
  void DropSession(qrn_sess_t* sess);
  void DropAll();

  std::vector<Request> Requests();
  // Polls pred over the recorded requests until it holds (false after the wait).
  bool WaitRequests(const std::function<bool(const std::vector<Request>&)>& pred, int timeout_ms = 5000);
  // TAP requests answered so far.
  uint32_t TapCount();

  // Runs fn on the queue and waits.
  void Run(const std::function<void()>& fn);

 private:
  static qrn_sess_t* OnNewSess(qrn_msg_t* req, qrn_addr_t* local, qrn_addr_t* remote, void* user);
  static void OnReq(qrn_sess_t* s, int32_t req_id, uint32_t msg_id, uint32_t seq, qrn_bytes_view_t body, void* user);
  static void OnReport(qrn_sess_t* s, uint32_t msg_id, uint32_t seq, qrn_bytes_view_t body, void* user);
  static void OnTap(qrn_sess_t* s, void* user);
  static void OnKeepalive(qrn_sess_t* s, uint8_t* so, uint32_t* result, uint32_t* rel_code, char* phrase,
                          uint64_t phrase_size, void* user);
  static void OnReqState(qrn_sess_t* s, int32_t req_id, uint32_t state, qrn_bytes_view_t body, void* user);
  void Record(const Request& r);
  void MarkReady(qrn_sess_t* s);

  osm_workqueue_t* queue_ = nullptr;
  qrn_transport_t* listener_ = nullptr;
  std::vector<qrn_transport_t*> keyed_;  // one reference each; guarded by mu_
  osm_crypto_ecc_t* local_key_ = nullptr;
  qrn_addr_t* local_ = nullptr;
  std::string ip_;
  uint16_t port_ = 0;

  std::mutex mu_;
  bool accept_ = true;
  std::function<void(const Request&)> on_request_;
  std::function<void(qrn_sess_t*)> on_session_;
  std::function<void(qrn_sess_t*, uint8_t*)> on_keepalive_;
  std::vector<qrn_sess_t*> sessions_;  // one reference each
  std::vector<qrn_sess_t*> ready_;     // borrowed from sessions_
  std::vector<Request> requests_;
  std::map<int32_t, std::function<void(uint32_t, const std::string&)>> pending_;
  uint32_t taps_ = 0;
};

}  // namespace qrn_loopback

// Test support of the call engine: scripted signalling servers on 127.0.0.1,
// in the test's own process. Test-only: never linked into a product library.
//
// SigServer is the project's loopback signalling server with a script on
// top: it answers the first message of a session (a participant request)
// with "ok" or leaves it unanswered, answers keep-alive and TAP requests,
// puts the server's switch-over request into keep-alive answers on cue,
// drops its sessions, or stays silent. Clients reach it through a datagram
// gate of its own, which notes the arrival time of each datagram at its
// socket and, while the server is silent, passes nothing either way. A
// client that sends its public key in its first packet's security spec
// (one given the server's key, PubKeyBase64) has the gate hand that key to
// the server before the packet passes, so that its protected session is
// served as a production server serves it. A TCP
// listener beside it accepts connections and notes their arrival, but
// serves nothing on them (the signalling core has no serving TCP side).
//
// SilentProxy plays a proxy that never answers: a UDP socket and a TCP
// listener on loopback ports that only note what arrives, with the time of
// arrival taken at its own sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/manager/mrl_user.h"
#include "runtime/osm_workqueue.h"
#include "signalling/testing/qrn_loopback_server.h"

namespace mrl_testing {

class SigServer {
 public:
  // The participant request a test sends as a session's first message.
  static constexpr uint32_t kFirstMsgId = 0x2101;

  // Sessions run on `queue` when given, else on a queue of the server's own.
  explicit SigServer(osm_workqueue_t* queue = nullptr);
  ~SigServer();
  SigServer(const SigServer&) = delete;
  SigServer& operator=(const SigServer&) = delete;

  // Listens on 127.0.0.1 (free UDP ports). False when nothing could be bound.
  bool Start();
  void Stop();
  // The port clients send to (the gate's), and the TCP listener's.
  uint16_t port() const { return gate_port_; }
  uint16_t tcp_port() const { return tcp_port_; }
  // A proxy record naming this server (the gate's port as UDP port, the
  // listener's as TCP port); the caller releases it.
  mrl_user_proxy_t* NewProxy() const;

  // Whether first messages are answered (default true).
  void SetAnswerFirst(bool answer);

  // The participant-protocol script: how requests of a kind (kSetup,
  // kVerify, kParticipate, kConn, kRel, kInfo) are answered. Without a
  // script entry a kind is left unanswered.
  static constexpr uint32_t kSetup = 0x2141, kVerify = 0x2142, kConn = 0x2144, kParticipate = 0x214E,
                            kRel = 0x2145, kInfo = 0x2147;
  enum class Reply { kSilent, kBody, kNok };
  // Answers with `body`: a packed final response the test built with the
  // message objects.
  void ScriptAnswer(uint32_t kind, const std::string& body);
  // Answers with a final response of the kind whose result is NOK.
  void ScriptNok(uint32_t kind);
  void ScriptSilent(uint32_t kind);
  // Recorded participant requests of a kind (their packed bodies), in order.
  std::vector<std::string> Bodies(uint32_t kind);
  bool WaitBodies(uint32_t kind, size_t n, int timeout_ms = 5000);
  // The listener's public key as the Base64 text CONN_SVR_PUB_KEY takes.
  const std::string& PubKeyBase64() const { return pub_key_b64_; }
  // Replaces the listener's key pair (before Start) with `key`, e.g. one
  // read from a file; false when its public key cannot be taken.
  bool UseKey(osm_crypto_ecc_t* key);
  // The next keep-alive answer carries the server's switch-over request.
  void SwitchOverOnNextKeepalive();
  // Silent: nothing passes the gate, either way; the sessions stay. Not
  // silent: traffic passes again.
  void SetSilent(bool silent);
  // Drops every session; a later first request makes a new one.
  void DropAll();

  // Called on the server's queue with the session of every keep-alive it
  // answers (set before Start).
  void SetOnKeepaliveFrom(std::function<void(qrn_sess_t*)> fn);

  uint32_t Keepalives() const { return keepalives_.load(); }
  uint32_t Taps() { return srv_.TapCount(); }
  uint32_t FirstMessages() const { return firsts_.load(); }
  // Arrival times of the datagrams at the gate (at most 1024 are noted) and
  // of the accepted TCP connections (at most 256, kept open).
  std::vector<std::chrono::steady_clock::time_point> Datagrams();
  std::vector<std::chrono::steady_clock::time_point> Connections();
  // Bounded polls until a count is reached.
  bool WaitKeepalives(uint32_t n, int timeout_ms = 5000);
  bool WaitTaps(uint32_t n, int timeout_ms = 5000);
  bool WaitFirstMessages(uint32_t n, int timeout_ms = 5000);

  qrn_loopback::Server& base() { return srv_; }

 private:
  void GateLoop();

  qrn_loopback::Server srv_;
  int gate_fd_ = -1;
  uint16_t gate_port_ = 0;
  int tcp_fd_ = -1;
  uint16_t tcp_port_ = 0;
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::thread gate_;
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> datagrams_;
  std::vector<std::chrono::steady_clock::time_point> connections_;
  std::vector<int> accepted_;  // kept open, never served
  std::atomic<bool> answer_first_{true};
  std::atomic<uint32_t> so_pending_{0};
  std::atomic<uint32_t> keepalives_{0};
  std::atomic<uint32_t> firsts_{0};
  std::map<uint32_t, std::pair<Reply, std::string>> script_;  // guarded by mu_
  std::function<void(qrn_sess_t*)> on_keepalive_from_;         // guarded by mu_
  std::string pub_key_b64_;
};

class SilentProxy {
 public:
  using Clock = std::chrono::steady_clock;

  SilentProxy() = default;
  ~SilentProxy();
  SilentProxy(const SilentProxy&) = delete;
  SilentProxy& operator=(const SilentProxy&) = delete;

  // Binds a UDP socket and a TCP listener on 127.0.0.1 and starts noting.
  bool Start();
  void Stop();
  uint16_t udp_port() const { return udp_port_; }
  uint16_t tcp_port() const { return tcp_port_; }
  // A proxy record naming both ports; the caller releases it.
  mrl_user_proxy_t* NewProxy() const;

  // Arrival times of the datagrams and accepted connections (at most 256
  // of each are noted).
  std::vector<Clock::time_point> Datagrams();
  std::vector<Clock::time_point> Connections();
  bool WaitDatagrams(size_t n, int timeout_ms = 5000);
  bool WaitConnections(size_t n, int timeout_ms = 5000);

 private:
  void Loop();

  int udp_fd_ = -1;
  int tcp_fd_ = -1;
  uint16_t udp_port_ = 0;
  uint16_t tcp_port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Clock::time_point> datagrams_;
  std::vector<Clock::time_point> connections_;
  std::vector<int> accepted_;  // kept open, never answered
};

}  // namespace mrl_testing

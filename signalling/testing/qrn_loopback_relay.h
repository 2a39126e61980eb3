// Test harness: a media relay on a loopback address, built on the loopback
// server. It answers the media-channel OPEN, BRIDGE and REOPEN requests of
// RELAY channels with the protocol's messages: an OPEN gets the relay's
// bridge info (its address and the channel id it assigns), BRIDGE and
// REOPEN an OK result; each answer can be scripted (a NOK result, silence, a
// wrong destination channel id, bytes that do not decode). Every other
// request and report is recorded and left unanswered. The relay can also
// send a BRIDGE request of its own to a channel that opened through it.
//
// Threads as the loopback server's. Test-only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "signalling/lumo/qrn_lumo_msg.h"
#include "signalling/testing/qrn_loopback_server.h"

namespace qrn_loopback {

class Relay {
 public:
  enum class Reply { kOk, kNok, kSilent, kWrongDst, kUndecodable };
  struct Script {
    Reply reply = Reply::kOk;
    uint32_t rel_code = 0;
    std::string phrase;
  };
  // A media-channel request or report the relay received, with its header.
  struct Seen {
    qrn_sess_t* sess;
    int32_t req_id;  // -1 for a report
    uint16_t msg_id;
    uint64_t src_chan_id;
    uint64_t dst_chan_id;
    std::string body;  // the packed media-channel message
  };

  // Channel ids the relay assigns start here.
  static constexpr uint64_t kFirstRelayId = 70001;

  explicit Relay(osm_workqueue_t* queue = nullptr);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  bool Start(const char* ip = "127.0.0.1", uint16_t port = 0);
  void Stop();
  Server& server() { return server_; }
  // The relay address record for the open parameters (UDP).
  qrn_lumo_addr_t Addr() const;

  // The answer to OPEN, BRIDGE or REOPEN requests from now on.
  void SetScript(uint16_t req_msg_id, const Script& script);

  std::vector<Seen> Received();
  size_t Count(uint16_t msg_id);
  bool WaitCount(uint16_t msg_id, size_t n, int timeout_ms = 5000);
  // The id the relay assigned to the channel with this src_chan_id (0: none yet).
  uint64_t RelayId(uint64_t client_chan_id);

  // A BRIDGE request on `sess` with header ids (src, dst); done gets the
  // request state and the decoded result (null unless completed and readable).
  int32_t SendBridge(qrn_sess_t* sess, uint64_t src_chan_id, uint64_t dst_chan_id,
                     std::function<void(uint32_t state, const qrn_lumo_result_t* result)> done = nullptr);

 private:
  void OnRequest(const Request& r);
  std::string Build(uint16_t msg_id, const qrn_lumo_msg_hdr_t& hdr, const void* body);

  Server server_;
  osm_zone_t* zone_ = nullptr;
  std::mutex mu_;
  std::map<uint16_t, Script> scripts_;
  std::vector<Seen> seen_;
  std::map<uint64_t, uint64_t> ids_;  // client src_chan_id -> relay id
  uint64_t next_id_ = kFirstRelayId;
};

}  // namespace qrn_loopback

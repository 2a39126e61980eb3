// Test harness: a real call media channel over a loopback signalling pair.
// The media channel's primary MULTIPLEX channel rides on the pair's client
// session and is bridged with a far-end MULTIPLEX channel on the server
// session, which records the data and channel-change requests it receives
// and leaves them unanswered (so that no response reaches the media channel
// while a test thread sends through it), and hands the media packets it
// receives to the test. Stream requests are recorded and held until the
// test answers them (OK or NOK) or leaves them unanswered; the media
// channel's callbacks can be given at construction, as the call registers
// them. Everything runs on the pair's
// queue; the path is established, the selector PASSIVE (initiator role).
//
// Test-only: never linked into a product library.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "callengine/call/mrl_call_mchan.h"
#include "signalling/testing/qrn_loopback_pair.h"

class MrlMchanLoop {
 public:
  struct ChChg {
    uint32_t srcid;
    uint32_t chan_id;
    uint32_t state;  // 1 OFF, 2 ON
  };

  // One stream request as the far end received it.
  struct StrmReq {
    uint32_t req_id;
    uint32_t seq;
    std::vector<qrn_lumo_strm_req_t> entries;
  };

  // `cb` (may be null) and `user` become the media channel's callbacks.
  explicit MrlMchanLoop(const mrl_call_mchan_cb_t* cb = nullptr, void* user = nullptr);
  ~MrlMchanLoop();
  MrlMchanLoop(const MrlMchanLoop&) = delete;
  MrlMchanLoop& operator=(const MrlMchanLoop&) = delete;

  // False when the pair, the channels or the media channel could not be made.
  bool ok() const { return mchan_ != nullptr; }
  mrl_call_mchan_t* mchan() { return mchan_; }
  osm_workqueue_t* queue() { return pair_.queue(); }
  void Run(const std::function<void()>& fn) { pair_.Run(fn); }

  // The payloads of the data requests the far end received since the last
  // Forget, each request once; waits up to 5 s until every data request the
  // media channel holds as sent (and unanswered) since then has arrived.
  std::vector<std::vector<uint8_t>> DataReqs();
  // The entries of every channel-change request received; waits for `n` requests.
  std::vector<std::vector<ChChg>> ChChgs(size_t n = 0);
  void Forget();
  // The stream requests received so far; waits up to 5 s for `n`.
  std::vector<StrmReq> StrmReqs(size_t n = 0);
  // Answers a held stream request with OK or NOK and the stream states;
  // false when it is not held (or the answer could not be sent).
  bool AnswerStrmReq(uint32_t req_id, bool ok, const std::vector<qrn_lumo_strm_info_t>& infos = {});
  // Every media packet the far end receives from now on goes to fn, on the
  // pair's queue; null stops it. Once it returns, the handler it replaced
  // neither runs nor will run. Handlers run under the loop's lock, so one
  // must not call OnMedia itself.
  void OnMedia(std::function<void(const uint8_t* pkt, size_t len)> fn);

 private:
  static void OnServerMedia(qrn_sess_t* sess, const uint8_t* data, size_t size, void* user);
  static void OnPeerEvent(qrn_lumo_channel_t* ch, uint32_t event, void* data, void* user);
  bool Wait(const std::function<bool()>& pred);
  // Own requests the media channel holds as sent and not finished.
  size_t Pending();

  qrn_loopback::SessPair pair_;
  osm_zone_t* zone_ = nullptr;
  mrl_config_t* config_ = nullptr;
  mrl_stat_t* stat_ = nullptr;
  qrn_user_agent_t* ua_ = nullptr;
  qrn_lumo_channel_t* peer_ = nullptr;
  qrn_sess_t* server_ = nullptr;
  // Set on the pair's queue, read where the session delivers media (the
  // socket's completion thread may run it inline): under media_mu_.
  std::mutex media_mu_;
  std::function<void(const uint8_t*, size_t)> media_;
  mrl_call_mchan_t* mchan_ = nullptr;

  std::mutex mu_;
  size_t base_ = 0;  // pending requests at the last Forget
  std::vector<uint32_t> seen_;  // request ids already recorded
  std::vector<std::vector<uint8_t>> data_;
  std::vector<std::vector<ChChg>> ch_chg_;
  std::vector<StrmReq> strm_reqs_;
  std::vector<std::pair<uint32_t, qrn_lumo_msg_t*>> held_;  // unanswered stream requests (retained)
};

// Test harness: a call's data transport and the far end it talks to.
//
// Attach gives a real call its default data transport (the call keeps it,
// as in a connected call), opened over a real call media channel on a
// loopback signalling pair, and opens a second data transport on the far
// end's own work queue over its own loopback media channel. A pump thread
// carries every media packet either channel sends into the other
// transport. The far end makes real data sessions of its own: it sends
// frames on the streams the call receives, accepts the streams the call
// sends (recording their frames), refuses them with a close reason, and
// records what its sessions report. The far end is one peer: both
// transports run in the 1:1 mode, also for a conference's call.
//
// Test-only: never linked into a product library.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/stream/mrl_data_sess.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "signalling/halden/hld_entity.h"

struct mrl_call;

class MrlDsessFarEnd {
 public:
  MrlDsessFarEnd();
  ~MrlDsessFarEnd();
  MrlDsessFarEnd(const MrlDsessFarEnd&) = delete;
  MrlDsessFarEnd& operator=(const MrlDsessFarEnd&) = delete;

  // Gives `call` its data transport and opens both ends (runs on the call's
  // queue, so not from it); true once both transports are OPENED.
  bool Attach(struct mrl_call* call);
  // Ends the far end's sessions and closes both transports; the call's
  // transport is closed on the call's queue while the call still keeps it.
  // Idempotent; the destructor runs it.
  void Detach();
  // The call's transport (the far end holds a reference while attached).
  mrl_mxtp_trans_t* near_trans() { return near_; }

  // The far end opens a sending session on `stream_id` (service `svc`) and
  // sends `body` on it (with the in-band header the data sessions use);
  // the stream reaches the call with its first frame. False when a session
  // could not be made or opened, or the frame was not taken.
  bool Send(uint32_t stream_id, const std::string& body, uint64_t timestamp = 0, const char* svc = "svc",
            int32_t type = MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  // Send, and waits up to 5 s until the call's transport reported the
  // stream as incoming (the call then makes its receive session on it).
  bool Offer(uint32_t stream_id, const std::string& body = "offer");
  // Called by the call's transport handler of the harness.
  void NoteNearIncoming(uint32_t stream_id);
  // Every packet sent so far has reached its transport and the call's
  // queue ran what that posted.
  void Flush();
  // The far end accepts the stream the call offers on `stream_id` (waits
  // up to 5 s for the offer); its frames are recorded.
  bool Accept(uint32_t stream_id);
  // The far end refuses the stream the call offers on `stream_id` (waits
  // for the offer) with a close reason of mrl_data_sess_close_reason.
  bool Refuse(uint32_t stream_id, int32_t close_reason);
  // The streams the call offered, as (service id, stream id).
  std::vector<std::pair<std::string, uint32_t>> Offers();
  bool WaitOffer(uint32_t stream_id, int ms = 5000);
  // The bodies the far end received on `stream_id`; waits up to `ms` for
  // at least `n`.
  std::vector<std::string> Frames(uint32_t stream_id, size_t n = 0, int ms = 5000);
  // What the far end's session of `stream_id` reported: "status:N:reason".
  std::vector<std::string> Reports(uint32_t stream_id);

 private:
  struct Sess;
  struct Pkt {
    bool to_far;
    std::vector<uint8_t> bytes;
  };
  void OnFar(const std::function<void()>& fn);
  void OnNear(const std::function<void()>& fn);
  void Pump();
  void Put(bool to_far, const uint8_t* pkt, size_t n);
  Sess* Find(uint32_t stream_id);
  mrl_data_sess_param_t Param(Sess* s, const char* svc);

  struct mrl_call* call_ = nullptr;
  osm_workqueue_t* wq_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  hld_entity_t* near_entity_ = nullptr;
  hld_entity_t* far_entity_ = nullptr;
  MrlMchanLoop near_loop_;
  MrlMchanLoop far_loop_;
  mrl_mxtp_trans_t* near_ = nullptr;  // retained
  mrl_mxtp_trans_t* far_ = nullptr;

  std::mutex mu_;  // offers, sessions' records
  std::vector<std::pair<std::string, uint32_t>> offers_;
  std::vector<uint32_t> near_incoming_;  // streams the call's transport reported
  std::map<uint32_t, std::unique_ptr<Sess>> sess_;

  std::mutex pkt_mu_;
  std::deque<Pkt> pkts_;
  bool pumping_ = false;  // a batch is on its way into a transport
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

// Test support of the call engine: the scripted signalling server in relay
// mode, which joins two calls of the test's own process into one 1:1 call on
// 127.0.0.1. Test-only: never linked into a product library.
//
// What it does, on top of SigServer (same gate, key and keep-alive answers):
// - SETUP: answered OK with the server configuration; the initiator's offer
//   is kept for its communication id (the header's cid).
// - VERIFY: paired with the SETUP of the same communication id (the
//   responder is answering that call), answered OK with the configuration
//   and the initiator's offer; one without such a SETUP is answered NOK.
// - The responder's CONN: a far-end MULTIPLEX channel is made for each call
//   on its server session (the responder's bridged to the channel id its
//   CONN names), and the initiator is sent the peer's CONN request with the
//   answer and its far-end channel's id. The initiator's answer (its
//   channel id) bridges its far-end channel; the responder's CONN is then
//   answered with the result and its far-end channel's id. A CONN sent
//   again once both channels stand (an accept resent after a hand-over) is
//   answered the same way at once, without troubling the initiator.
// - RELEASE: answered OK, and the other party is sent a RELEASE with the
//   same code, phrase, releaser and user code.
// - HO (a party's access network changed; it comes on the party's new
//   session): as the proxy does, the party's media and far-end channel move
//   to that session, the request is answered OK, and the other party is
//   sent the same HO on its channel ends (its answer is not waited for).
// - Media-channel requests that a far-end channel receives (DATA, STRM,
//   CH_CHG) are sent on the other call's far-end channel, which gives them
//   that channel's ids; the final answer goes back the same way. Media
//   packets received on one call's server session are sent on the other's.
// - Any other participant request (INFO, UNAVAIL, ...) goes to the test's hook
//   (SetOnOther), which may answer it through server().base(); without a
//   hook it stays unanswered.
//
// The server's own channel ids on each session start at kFirstChanId.
// Every forwarded item is recorded (Forwarded), and a cue (Cue) can drop,
// delay or duplicate the next items of a kind. A seeded media loss
// (SetMediaLoss) drops media packets between the sessions at random, and
// the media packets are counted (MediaCounts). Path selection to a P2P path
// is off in the configuration ("mppof") unless a test turns it on (SetP2p).
//
// Threads: the sessions and far-end channels run on the server's queue,
// delayed items on a timer thread of the relay's own; everything here may
// be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "callengine/testing/mrl_sig_server.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/umbel/qrn_umbel_msg.h"

namespace mrl_testing {

class SigRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // Pseudo message id under which media packets are recorded and cued.
  static constexpr uint32_t kMedia = 0;
  static constexpr uint64_t kFirstChanId = 5001;

  enum class Side { kInitiator, kResponder };  // the party an item goes to
  struct Item {
    uint32_t msg_id;  // participant (0x21xx request, 0x22xx answer), media channel (0x3xxx) or kMedia
    Side to;
    std::string body;  // packed message or media packet
    Clock::time_point at;  // arrival of what was forwarded
    bool dropped;
  };
  enum class Action { kPass, kDrop, kDelay, kDuplicate };

  explicit SigRelay(osm_workqueue_t* queue = nullptr);
  ~SigRelay();
  SigRelay(const SigRelay&) = delete;
  SigRelay& operator=(const SigRelay&) = delete;

  bool Start();
  // Closes the far-end channels, then stops the server.
  void Stop();
  SigServer& server() { return srv_; }
  mrl_user_proxy_t* NewProxy() const { return srv_.NewProxy(); }
  const std::string& PubKeyBase64() const { return srv_.PubKeyBase64(); }

  // Members added to the configuration of SETUP and VERIFY answers (JSON
  // members without braces, e.g. "\"noansw\":5").
  void SetConfigMembers(const std::string& members);
  void SetP2p(bool on);
  std::string Config();

  // Called on the server's queue with the communication id of each SETUP,
  // once it was answered (a test's callee learns of the call there).
  void SetOnSetup(std::function<void(const std::string& cid)> fn);
  // Called on the server's queue with every participant request the relay
  // does not serve itself.
  void SetOnOther(std::function<void(const qrn_loopback::Request&)> fn);
  // The communication ids of the SETUPs received, in order; waits for `n`.
  std::vector<std::string> Setups(size_t n = 0, int timeout_ms = 5000);
  // Whether both far-end channels of the call `cid` are bridged; waits.
  bool WaitBridged(const std::string& cid, int timeout_ms = 5000);

  // The next `count` items of `msg_id` are dropped, delayed by `delay_ms`
  // or sent twice.
  void Cue(uint32_t msg_id, Action action, int count = 1, int delay_ms = 0);
  // Each media packet received on one call's session and not cued is then
  // dropped with probability `rate` (0 ends the loss), drawn from a
  // generator seeded with `seed`: the same packets go for the same seed.
  void SetMediaLoss(double rate, uint32_t seed);
  // The media packets the relay received for the other session, and those
  // of them it dropped (cued or lost), beyond the recorded ones too.
  struct MediaCount {
    uint64_t received;
    uint64_t dropped;
  };
  MediaCount MediaCounts();
  std::vector<Item> Forwarded();
  std::vector<Item> Forwarded(uint32_t msg_id);
  bool WaitForwarded(uint32_t msg_id, size_t n, int timeout_ms = 5000);

  // Called on the server's queue with every media packet the relay sends
  // on, just before it is sent (a dropped one is not): a program that
  // records the call's media as it crosses the server.
  using MediaTap = std::function<void(Side to, const uint8_t* data, size_t size)>;
  void SetMediaTap(MediaTap tap);
  // Called on the server's queue with every media packet the relay receives
  // for the other session, as it arrives and before any cue or loss decides
  // its fate: with the tap above, a recording of both sides of the server.
  void SetMediaInTap(MediaTap tap);

  // Called on the server's queue with each offer/answer entity the relay
  // passes on, as it came (packed): the initiator's offer of its SETUP and
  // the responder's answer of its CONN. A program that must know the call's
  // key blocks (to look for them in logs) reads them here.
  using EntityTap = std::function<void(Side from, const std::string& entity)>;
  void SetEntityTap(EntityTap tap);

 private:
  struct Pair;
  struct Far {
    SigRelay* relay;
    Pair* pair;
    Side side;
    qrn_lumo_channel_t* ch = nullptr;
  };
  struct Pair {
    std::string cid;
    std::string offer;
    qrn_sess_t* sess[2] = {nullptr, nullptr};  // by Side
    uint64_t client_chan[2] = {0, 0};          // the clients' participant channel ids
    uint64_t server_chan[2] = {0, 0};          // the server's, in its answers
    Far far[2];
    bool bridged[2] = {false, false};
  };
  // A forwarded media-channel request waiting for the other side's answer.
  struct Held {
    qrn_lumo_msg_t* orig;  // retained: the request to answer
    Far* from;
  };

  void OnRequest(const qrn_loopback::Request& r);
  void OnSetup(const qrn_loopback::Request& r);
  void OnVerify(const qrn_loopback::Request& r);
  void OnConn(const qrn_loopback::Request& r);
  void OnRel(const qrn_loopback::Request& r);
  void OnHo(const qrn_loopback::Request& r);
  // Sends the request `env` (released here) to the party `to` on its own
  // channel ends, as a forwarded item.
  void PassOn(Pair* p, Side to, uint32_t msg_id, qrn_umbel_msg_t* env);
  Pair* FindBySess(qrn_sess_t* sess, Side* side);
  bool MakeFar(Pair* p, Side side);
  static void OnFarEvent(qrn_lumo_channel_t* ch, uint32_t event, void* data, void* user);
  void FarRecv(Far* from, qrn_lumo_msg_t* msg);
  void FarReqState(Far* on, const qrn_lumo_channel_reqst_t* st);
  static void OnMediaIn(qrn_sess_t* sess, const uint8_t* data, size_t size, void* user);
  // Runs one of the media taps (a copy, taken under the lock).
  void TapMedia(MediaTap SigRelay::*which, Side to, const std::string& pkt);
  void TapEntity(Side from, const std::string& entity);
  // Records the item and runs `send` (on the server's queue) as the cue says.
  void Forward(uint32_t msg_id, Side to, const std::string& body, Clock::time_point at,
               const std::function<void()>& send);
  void TimerLoop();

  SigServer srv_;
  osm_zone_t* zone_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::vector<std::string> setups_;
  std::map<qrn_lumo_msg_t*, Held> held_;  // keyed by the forwarded request (retained)
  std::vector<Item> items_;
  struct CueRec {
    Action action;
    int count;
    int delay_ms;
  };
  std::map<uint32_t, CueRec> cues_;
  double loss_rate_ = 0;
  std::mt19937 loss_rng_;
  MediaCount media_{0, 0};
  std::function<void(const std::string&)> on_setup_;
  std::function<void(const qrn_loopback::Request&)> on_other_;
  MediaTap media_tap_;
  MediaTap media_in_tap_;
  EntityTap entity_tap_;
  std::string members_;
  bool p2p_ = false;
  uint64_t next_chan_ = kFirstChanId;
  // Delayed sends, by due time.
  std::multimap<Clock::time_point, std::function<void()>> timers_;
  bool stop_ = false;
  std::thread timer_;
};

}  // namespace mrl_testing

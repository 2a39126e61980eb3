// The conference server's media relay: every leg ends here. What a member
// sends is unprotected with that member's keys, routed by the room, and
// what goes to each receiver is protected with the receiver's keys, under
// the receiver's own sequence numbers and timestamps. Test-only: never
// installed, never linked into a product library.
//
// Keys. The stream key of a medium is HMAC-SHA256 keyed with the medium's
// name ("AUDIO", "VIDEO", "DATA") over the negotiated key block, its first
// block-length bytes (zero behind 32), as the members' streams derive
// theirs. A member encrypts with the block it offered and decrypts with the
// block of the server's answer; each leg and medium gets a libsrtp2 session
// (AES_CM_128_HMAC_SHA1_80 for RTP, any SSRC) per direction. A packet that
// fails to unprotect is counted and goes nowhere.
//
// Routing, by the medium of the sender's SSRC (its room source ids):
// - Audio of a sub-group room: forwarded. Each talker's packet goes to every
//   member that hears it (ConfServer::View, after ConfRoom::MixFor: held,
//   muted and paused talkers are heard by no one) as the one inner packet
//   of an outer XRTP packet: the inner packet is the talker's RTP header
//   (its payload type, marker, sequence number and timestamp, the talker's
//   source id as SSRC, no CSRCs) with a QUARN header-extension block whose
//   transport method names the channel the receiver hears the talker in
//   (method 1 with that channel as destination, or method 0 for the main
//   room; the talker's own QUARN elements kept), then the talker's payload.
//   Whom a talker is heard by, and in which channel, follows where its
//   audio goes, and that is what its own packets say: transport method 1
//   (or 3) with a destination channel sends into that channel, anything
//   else into the main room. A packet saying something else than the room
//   holds is handed to the host first (Host::set_audio_dest); one the room
//   refuses (a channel the talker has not subscribed) goes nowhere,
//   counted as not relayed. A host without set_audio_dest leaves the room
//   as it is.
//   The outer packet carries the receiver's audio source id (the answer's
//   own audio source), the inner payload type, the receiver's own sequence
//   numbers and a 48 kHz timestamp of the relay's clock, and a QUARN block
//   with the PLD element listing the inner packet's length.
// - Audio of a default room: mixed. Every talker's TQA2 payload is decoded
//   by libopus into a queue of 20 ms frames (at most kMaxQueuedFrames, the
//   oldest dropped); every 20 ms of the relay's own clock each talker gives
//   one frame, and each receiver gets the sum of the talkers it hears, its
//   own voice never among them, encoded by an Opus encoder of its own
//   (48 kHz mono, 20 ms, kMixBitrate) as a single-frame TQA2 payload under
//   its audio source id. The rate is set for a mix of many talkers: at
//   libopus's own choice for one voice (about 51 kbit/s) the coding noise
//   of fourteen tones read up to -62 dBFS within 3 Hz of a frequency none
//   of them has; at 128 kbit/s it stays below the talkers' own coding
//   noise. At most kMaxHeard talkers are summed, as the client's own
//   mixer hears at most 14: those that have a frame this period, in the
//   room's order (members in joining order, then synthetic talkers). A
//   receiver that hears no one this period gets no packet, and a talker
//   without a frame this period is left out of it (no concealment). Only the
//   single-frame TQA2 form (20 ms per packet, what the members send) is
//   decoded; other payloads are counted as undecodable.
// - Video: forwarded per stream request (ConfRoom::forwards, paused sources
//   left out) to the requester under the source's own id (the id its
//   request named), each packet as it came but for its protection: the
//   source's own sequence numbers stay, so that its FEC still covers them,
//   and a requester that stops and starts again sees a jump. A request of
//   the room's own video stream gets nothing: the relay makes no composite
//   picture.
// - Data (MXTP), RTCP, audio of another payload type than the member's
//   negotiated one (its FEC) and packets of unknown SSRCs are counted and
//   dropped: the relay answers no feedback and adds no FEC, and every leg's
//   feedback and repair end here. Video goes with its FEC, as requested.
//
// Synthetic talkers: AddSynthTalker takes a room id for one and replays the
// given one-frame Opus packets, one every 20 ms and round again, as if a
// member had sent them (already in the clear), so they are forwarded or
// mixed like a member's voice.
//
// The pcap (lc_pcap.h) holds both sides: what came in as received (still
// protected) from the member's port to the server's (kServerPort), what went
// out as sent from the server's port to the receiver's. Members get ports
// kFirstMemberPort, +2, ... in the order the relay first meets them.
//
// Threads: the relay works on a thread of its own. Input only queues the
// packet, so it may be called from the server's media hook; the host's
// functions are called from the relay's thread, and from the caller's in
// Tick and AddSynthTalker (the server's public functions, which may be, but
// never from its hook). Stop the relay before
// the server it is attached to. A full inbox (kMaxInbox packets) drops
// what comes, counted as received and not relayed.
#pragma once

#include <opus/opus.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_conf_server.h"
#include "platforms/win32/tests/loopback_call/server/lc_pcap.h"

namespace lcall {

// The stream key of `medium` ("AUDIO", "VIDEO", "DATA") from a negotiated
// key block; empty for an empty block or when HMAC fails.
std::string DeriveStreamKey(const std::string& block, const char* medium);

// A libsrtp2 session of the members' suite (AES-128-CM, HMAC-SHA1-80) over
// the 30-byte master key and salt `key` (copied in), for either direction
// of any SSRC, with a replay window of `window` packets; null when libsrtp2
// refuses it. The caller deallocates it.
srtp_t NewSrtpSession(const std::string& key, bool inbound, uint16_t window);

// A single-frame TQA2 payload (header byte, then the frame) of a one-frame
// Opus packet; empty when the packet is not one 20 ms-or-shorter frame
// (TOC code 0).
std::vector<uint8_t> Tqa2FromOpus(const uint8_t* opus, size_t len, bool voice);
// The one-frame Opus packet of a single-frame TQA2 payload; empty for
// another form.
std::vector<uint8_t> OpusFromTqa2(const uint8_t* payload, size_t len);

struct RelayCounters {
  uint64_t in_packets = 0;
  uint64_t auth_failures = 0;   // unprotect refused
  uint64_t unknown_source = 0;  // an SSRC that is no source of its sender
  uint64_t not_relayed = 0;     // RTCP, data and bad packets
  uint64_t undecodable = 0;     // audio the mixer could not decode
  uint64_t xrtp_out = 0;
  uint64_t video_out = 0;
  uint64_t mixed_out = 0;
  uint64_t synth_frames = 0;
  uint64_t send_failures = 0;  // protect or send refused
};

class ConfRelay {
 public:
  static constexpr uint16_t kServerPort = 5004;
  static constexpr uint16_t kFirstMemberPort = 30000;
  static constexpr size_t kMaxQueuedFrames = 6;
  static constexpr size_t kMaxHeard = 14;
  static constexpr int kFrameSamples = 960;  // 20 ms at 48 kHz
  static constexpr opus_int32 kMixBitrate = 128000;  // bit/s of each receiver's mix
  static constexpr auto kPeriod = std::chrono::milliseconds(20);
  static constexpr size_t kMaxInbox = 4096;  // beyond: dropped as not relayed

  // What the relay needs of the server: the room now, a send on a member's
  // session, a synthetic talker's id, a talker's change of audio
  // destination.
  struct Host {
    std::function<ConfServer::MediaView()> view;
    std::function<bool(const std::string& uid, const uint8_t* data, size_t size)> send;
    std::function<uint32_t()> add_synth;
    std::function<bool(const std::string& uid, uint32_t chan_id)> set_audio_dest;
  };
  struct Options {
    bool mix = false;       // default rooms: mix; sub-group rooms: forward
    bool own_timer = true;  // false: the 20 ms steps come from Tick()
    std::string pcap_path;  // empty: no pcap
  };

  ConfRelay(Host host, Options opt);
  // The host of a server; Attach feeds the relay from its media hook.
  static Host HostOf(ConfServer* srv);
  ~ConfRelay();
  ConfRelay(const ConfRelay&) = delete;
  ConfRelay& operator=(const ConfRelay&) = delete;

  // False when the pcap cannot be written or the relay already runs.
  bool Start();
  // Ends the thread after what is queued; detaches from the server. Safe
  // twice.
  void Stop();
  // Sets the server's media hook to Input; Stop takes it away again.
  void Attach(ConfServer* srv);

  void Input(const std::string& uid, const uint8_t* data, size_t size);
  // Bounded wait until every packet queued so far has been handled.
  bool Flush(int timeout_ms = 5000);
  // One 20 ms step (synthetic talkers, mixing); for relays without their
  // own timer.
  void Tick();

  // A synthetic talker replaying `opus` (one-frame Opus packets); its
  // source id, 0 when the room has none left or no packet is given.
  uint32_t AddSynthTalker(std::vector<std::vector<uint8_t>> opus);

  RelayCounters Counters();

 private:
  struct SrtpSession;
  struct OutStream {
    uint16_t seq = 0;
    uint32_t ts0 = 0;
    std::chrono::steady_clock::time_point t0;
    bool started = false;
  };
  struct Talker {
    OpusDecoder* dec = nullptr;
    std::deque<std::vector<float>> frames;
  };
  struct Receiver {
    OpusEncoder* enc = nullptr;
    OutStream out;
  };
  struct Synth {
    uint32_t srcid = 0;
    std::vector<std::vector<uint8_t>> opus;
    size_t next = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
  };
  struct Packet {
    std::string uid;
    std::vector<uint8_t> bytes;
  };

  void Loop();
  void Handle(const Packet& p);
  void Step();
  // Routes one clear audio packet of `srcid`.
  void RouteAudio(const ConfServer::MediaView& v, const std::string& from, uint32_t srcid, const uint8_t* pkt,
                  size_t len);
  void ForwardXrtp(const ConfServer::MediaView& v, const std::string& from, uint32_t srcid, const uint8_t* pkt,
                   size_t len);
  void ForwardVideo(const ConfServer::MediaView& v, uint32_t srcid, const uint8_t* pkt, size_t len);
  void PushToMixer(uint32_t srcid, const uint8_t* payload, size_t len);
  void Mix(const ConfServer::MediaView& v);
  // Protects `pkt` for `to` in `medium` and sends it; false when either
  // fails.
  bool SendTo(const ConfServer::MemberInfo& to, const char* medium, std::vector<uint8_t> pkt);
  SrtpSession* Session(const std::string& uid, const char* medium, bool inbound, const std::string& block);
  uint16_t PortOf(const std::string& uid);
  void Pcap(bool in, const std::string& uid, const uint8_t* data, size_t len);

  const Host host_;
  const Options opt_;
  ConfServer* attached_ = nullptr;

  std::mutex inbox_mu_;  // guards inbox_, queued_, done_, stop_
  std::condition_variable inbox_cv_;
  std::deque<Packet> inbox_;
  uint64_t queued_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread thread_;

  // The relay's state: its thread's, and Tick's and the getters' under mu_.
  std::mutex mu_;
  RelayCounters counters_;
  std::map<std::string, std::unique_ptr<SrtpSession>> sessions_;  // by direction, uid, medium
  std::map<std::string, OutStream> out_streams_;                  // by receiver and SSRC
  std::map<uint32_t, Talker> talkers_;
  std::map<std::string, Receiver> receivers_;
  std::vector<Synth> synths_;
  uint64_t ticks_ = 0;  // 20 ms steps so far
  std::atomic<uint64_t> inbox_dropped_{0};
  std::map<std::string, uint16_t> ports_;
  PcapWriter pcap_;
  bool pcap_open_ = false;
};

}  // namespace lcall

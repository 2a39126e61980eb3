// The conference server's signalling: one room (lcall::ConfRoom) served to
// the call engines of its members over the scripted server
// (mrl_testing::SigServer: its gate, key and keep-alive answers) on
// 127.0.0.1. Test-only: never installed, never linked into a product
// library.
//
// What it serves, per request kind:
// - PARTICIPATE: the offer is answered by the product's offer/answer
//   builder in the answering role, with the source ids the room gives the
//   member put in as the ids the member sends under (the answer's remote
//   source of each session the member sends on, and of its FEC), and the
//   room's own streams as the ids the server sends under (kRoomAudioSrcid
//   and kRoomVideoSrcid as the local source of the audio and video
//   sessions the member receives on). A far-end
//   MULTIPLEX media channel is made on the member's session and bridged to
//   the member's channel. The answer carries the server configuration, the
//   far-end channel's id and the room's FULL document; every other member
//   gets the PARTIAL of the join as a PUSH.
// - RELEASE: answered OK (also for a session that is no member: the client
//   ends its call either way); the member leaves and the others get the
//   PARTIAL of the leave (connect false, the release phrase) and the channel
//   deltas. The last leave ends the room.
// - A member whose session goes silent (no keep-alive, no request) for
//   longer than the program's limit leaves as after a RELEASE with the
//   phrase "timeout", recorded as TIMEOUT (DropSilent); its session is
//   dropped, so a member that comes back must join again.
// - PULL: CONFMM_INFO_REQ answered with the confmm_info of the asked ids;
//   FEAT_QUERY answered OK, then the kept values of the others are sent to
//   the asker as feature sets. Other contents types are refused.
// - Feature sets: they come as big-data transfers (contents FEAT_SET); the
//   fragments are joined per member and transfer id and each is answered;
//   the complete set is answered OK and relayed, as a big-data transfer of
//   the server's own, to every other member with the sender stamped as its
//   source, or answered NOK when the room refuses it.
// - SUBSCRIBE / UNSUBSCRIBE (one message kind, subs_state telling which):
//   answered with the channel id, a subscription with the channel_info of
//   the other subscribers; the room PARTIAL goes to the others as a PUSH,
//   the channel delta to the other subscribers as a SUBPUSH.
//   The channel id in the answer is what members need to send into the
//   channel and to play what is heard in it.
// - Audio destination: members send no request for it. A member that moves
//   its audio into a channel marks its audio packets with the QUARN
//   transport method 1 and that channel as destination (method 2 or none:
//   the main room). The relay reads it off each packet and hands a change
//   to SetAudioDest, which applies it to the room (ConfRoom::SetAudioDest)
//   and records it as "AUDIO_DEST <id>" (ok, or nok with the reason: a
//   channel the member has not subscribed).
// - On a member's media channel: STRM requests are answered OK and
//   recorded for the requester (ConfRoom::RequestStreams), or refused whole
//   with NOK; DATA, CH_CHG and RESET requests are answered OK.
// - INFO (application data, e.g. a microphone control): answered OK, then
//   sent as an INFO of the server's own to each target it names (every
//   other member when it names none), with the sender as its source; a
//   target not in the room refuses the whole request (ConfRoom's
//   MicControlTargets), and so does an INFO from a session with no member.
// - Pause and Resume of a source (from the driver) send NOTIFY_STRM with
//   PAUSE or RESUME to every member receiving it.
//
// Choices where the members leave the server free:
// - One room per server, named by the first join; a join naming another
//   room while members are in is refused. The room is gone with its last
//   member, and the next join names a new one.
// - The room type is fixed at construction. A default room has no channels:
//   SUBSCRIBE is refused, stream requests name room-level sources. A
//   sub-group room has channels, and a START of another member's source
//   must name a channel both are in (the room's own mixed streams excepted).
// - A member's media are the sessions of the negotiated answer the member
//   sends on (audio always); each gets a room-unique source id.
// - A second PARTICIPATE on a session that already holds a member is
//   refused; a join the room refuses (a user id already in, a full room)
//   is answered NOK and the far-end channel made for it is closed.
// - At most kMaxOpenTransfers feature-set transfers per member are being
//   joined at a time; a fragment of a further one is refused. An unfinished
//   transfer is dropped with its member.
// - Requests of kinds the server does not serve are recorded and left
//   unanswered (the client's own time-out ends them).
//
// Records: every request received and every document or request sent is a
// record (direction, kind, member, time, room version, result), kept in
// memory and, when a file is open, written there as one JSON line each.
//
// The media seam: each member keeps its session and both ends of its
// participant and media channels; media packets arriving on a member's
// session go to the media-in hook (none: dropped and counted), and
// SendMedia sends on a member's session; View gives what a relay needs of
// the room (members with their negotiated keys and ids, who hears whom in
// which channel, the forwarded streams). Forwarding, per-leg SRTP and
// mixing belong to a relay on top of this seam.
//
// Threads: the sessions, far-end channels and room run on the server's
// queue; every public function may be called from any other thread (not
// from a hook, which runs on the queue).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/testing/mrl_sig_server.h"
#include "platforms/win32/tests/loopback_call/server/lc_conf_room.h"
#include "signalling/lumo/qrn_lumo_channel.h"

namespace lcall {

enum class RoomType { kDefault, kSubGroup };

// One record: a request received ("in") or a document or request sent
// ("out"). version is the room version after the event (-1: none);
// result "ok", "nok: <reason>" or, for a request sent, its answer.
struct ConfRecord {
  double t_ms = 0;  // since the server was made
  std::string dir;
  std::string kind;
  std::string member;
  int64_t version = -1;
  std::string result;
};
// The record as one JSON line (without the newline).
std::string ConfRecordJson(const ConfRecord& r);

class ConfServer {
 public:
  static constexpr uint64_t kFirstServerChan = 7001;
  static constexpr size_t kMaxOpenTransfers = 16;
  static constexpr size_t kMaxRecords = 65536;  // beyond: written to the file, not kept

  // A member as the server keeps it, for drivers and a media relay.
  struct MemberInfo {
    std::string uid;
    std::string svc_id;
    std::string cid;
    uint32_t audio_srcid = 0, video_srcid = 0, data_srcid = 0;
    uint64_t client_chan = 0, server_chan = 0;  // participant channel ends
    uint64_t client_mchan = 0, server_mchan = 0;  // media channel ends
    // The member's negotiated media as a relay needs them: the Normal_SRTP
    // key blocks of the negotiation (the one the member encrypts with and
    // the one it decrypts with; empty without SRTP), the ids the server
    // sends under to it (the answer's own sources) and its audio payload
    // type.
    std::string key_from_member, key_to_member;
    uint32_t audio_rx_srcid = 0, video_rx_srcid = 0;
    uint32_t audio_pt = 0;
  };
  // An audio source a member hears and the channel it hears it in: the
  // channel its talker's audio goes to (0: the main room).
  struct Heard {
    uint32_t srcid = 0;
    uint32_t chan_id = 0;
  };
  // The room as a media relay sees it at one moment.
  struct MediaView {
    std::vector<MemberInfo> members;
    std::map<std::string, std::vector<Heard>> hears;  // by receiver: ConfRoom::MixFor in its order
    std::vector<Forward> forwards;                    // paused sources left out
    std::map<std::string, uint32_t> audio_dest;       // by member: where its audio goes (0: main room)
  };
  using MediaIn = std::function<void(const std::string& uid, const uint8_t* data, size_t size)>;

  explicit ConfServer(RoomType type = RoomType::kDefault, osm_workqueue_t* queue = nullptr);
  ~ConfServer();
  ConfServer(const ConfServer&) = delete;
  ConfServer& operator=(const ConfServer&) = delete;

  bool Start();
  // Closes the far-end channels, then stops the server; the room is dropped.
  void Stop();
  mrl_testing::SigServer& server() { return srv_; }
  mrl_user_proxy_t* NewProxy() const { return srv_.NewProxy(); }
  const std::string& PubKeyBase64() const { return srv_.PubKeyBase64(); }
  RoomType room_type() const { return type_; }
  // t_ms 0 of the records.
  std::chrono::steady_clock::time_point start() const { return start_; }

  // Members added to the configuration PARTICIPATE answers carry (JSON
  // members without braces).
  void SetConfigMembers(const std::string& members);
  std::string Config();

  // Writes every record from now on to `path` too; false when it cannot be
  // opened.
  bool OpenRecords(const std::string& path);
  void CloseRecords();
  std::vector<ConfRecord> Records();
  // Bounded poll over the records.
  bool WaitRecords(const std::function<bool(const std::vector<ConfRecord>&)>& pred, int timeout_ms = 5000);

  // Members whose sessions sent neither a keep-alive nor a request for
  // longer than `limit` leave as lost, with the phrase "timeout", as a
  // RELEASE would have them leave; the names of those dropped.
  std::vector<std::string> DropSilent(std::chrono::milliseconds limit);

  // The driver's pause and resume of a source; the number of members told.
  size_t Pause(uint32_t srcid);
  size_t Resume(uint32_t srcid);

  std::vector<MemberInfo> Members();
  std::string RoomName();
  uint32_t RoomVersion();
  std::vector<Forward> Forwards();
  // The room's media at this moment. A heard source's channel is the
  // channel its owner's audio goes to (0, the main room, for synthetic
  // talkers and main-room talkers).
  MediaView View();
  // The same of a room and its members' infos, as View makes it.
  static MediaView ViewOf(const ConfRoom& room, std::vector<MemberInfo> members);
  // Sends `uid`'s audio into channel `chan_id` (0: the main room), as its
  // packets said; recorded. False when the room refuses it.
  bool SetAudioDest(const std::string& uid, uint32_t chan_id);
  // A synthetic talker of the room (ConfRoom::AddSynthTalker); 0 when none
  // is left.
  uint32_t AddSynthTalker();

  // Called on the server's queue with each member's packed offer (true)
  // and the answer made for it (false), as the answer goes out.
  using EntityTap = std::function<void(const std::string& uid, bool offer, const std::string& entity)>;
  void SetEntityTap(EntityTap fn);

  void SetMediaIn(MediaIn fn);
  bool SendMedia(const std::string& uid, const uint8_t* data, size_t size);
  uint64_t MediaDropped() const { return media_dropped_; }

 private:
  struct Member;
  struct Transfer {
    uint32_t frg_cnt = 0;
    uint32_t content_type = 0;
    std::vector<std::string> frags;
    uint32_t filled = 0;
  };
  struct Member {
    ConfServer* self = nullptr;
    MemberInfo info;
    qrn_sess_t* sess = nullptr;
    qrn_lumo_channel_t* far = nullptr;
    std::map<uint32_t, Transfer> transfers;  // by the sender's transfer id
    // The member's latest keep-alive or request (the server's queue only).
    std::chrono::steady_clock::time_point last_seen{};
  };

  void Touch(qrn_sess_t* sess);
  void OnRequest(const qrn_loopback::Request& r);
  void OnParticipate(const qrn_loopback::Request& r);
  void OnRelease(const qrn_loopback::Request& r);
  void OnPull(const qrn_loopback::Request& r);
  void OnInfo(const qrn_loopback::Request& r);
  void OnSubscribe(const qrn_loopback::Request& r);
  void OnBigData(const qrn_loopback::Request& r);
  void OnFeatureSet(Member* m, const std::string& bytes, const qrn_loopback::Request& r);

  static void OnFarEvent(qrn_lumo_channel_t* ch, uint32_t event, void* data, void* user);
  void FarRecv(Member* m, qrn_lumo_msg_t* msg);
  void OnStreamRequest(Member* m, qrn_lumo_msg_t* msg);
  static void OnMediaIn(qrn_sess_t* sess, const uint8_t* data, size_t size, void* user);

  // Sends what an event owes the members other than its reply.
  void Deliver(const std::vector<RoomDoc>& docs);
  void SendPush(Member* to, uint32_t content_type, const std::vector<uint8_t>& bytes);
  void SendSubpush(Member* to, int64_t chan_id, uint32_t content_type, const std::vector<uint8_t>& bytes);
  void SendBigData(Member* to, uint32_t content_type, const std::vector<uint8_t>& bytes);
  void SendNotices(const std::vector<StreamNotice>& notices);
  // A participant request to a member on its channel ends; the answer is
  // recorded under `kind`.
  void SendToMember(Member* to, uint32_t msg_id, const std::string& body, const std::string& kind,
                    int64_t version);
  void CloseFar(Member* m);
  Member* BySess(qrn_sess_t* sess);
  Member* ByUid(const std::string& uid);
  void Drop(Member* m);

  void Record(const std::string& dir, const std::string& kind, const std::string& member, int64_t version,
              const std::string& result);

  mrl_testing::SigServer srv_;
  const RoomType type_;
  osm_zone_t* zone_ = nullptr;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  // The room and its members are the queue's; mu_ guards what other
  // threads read (members_ as a list, the records, the hooks, the config).
  ConfRoom room_;
  std::string room_name_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Member>> members_;
  std::vector<ConfRecord> records_;
  std::FILE* records_file_ = nullptr;
  MediaIn media_in_;
  EntityTap entity_tap_;  // guarded by mu_
  std::string config_members_;
  uint64_t next_chan_ = kFirstServerChan;
  uint32_t next_transfer_ = 1;
  std::atomic<uint64_t> media_dropped_{0};
};

}  // namespace lcall

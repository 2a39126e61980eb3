// The conference server's room: who is in it, the source ids each member
// sends under, the channels (sub-groups) and their subscribers, the streams
// each member asked for, the feature values members published (hold and
// microphone among them), and the documents every change owes each member.
//
// A pure model: no I/O, no clock, no threads. The server drives it from its
// one signalling thread and sends what each call returns, in order. A
// refused event returns its reason and changes nothing.
//
// What this room does where members leave the server free:
// - Source ids are unique in the room's life: a member's k-th join gives
//   audio 1000+k, video 2000+k, data 3000+k (k from 0, at most kMaxJoins
//   joins), synthetic talkers 1100, 1101 ...; the room's own streams (the
//   mixed audio and the outer video stream every member receives) are
//   kRoomAudioSrcid and kRoomVideoSrcid. A member that leaves and comes
//   back is a new member with new ids.
// - Every member has audio; video and data as its join asked.
// - One membership per user id: a second join of a connected user id is
//   refused (the server sends the leave first when it replaces a leg).
// - Documents list the other members only, never the receiver itself;
//   member_count.whole is everyone, receiver included. One room version
//   counts every change (from 1): the joiner gets FULL, the others the
//   PARTIAL of the change, both under that version. A leave is a PARTIAL
//   with connect false and the phrase ("normal" when none is given).
// - The last leave ends the room: the next join starts a fresh one
//   (versions, ids, channels and values all start over).
// - Channels get ids from kFirstChanId in order of first subscription and
//   keep them for the room's life. A channel's version counts its changes
//   from 0. The subscriber's reply lists the other subscribers; the others
//   get the change as a delta. Subscriptions also change the member's
//   chan_names, so the room PARTIAL goes out before the channel delta.
//   Every subscriber gets the deltas whatever its peer-update type: members
//   filter the reports themselves.
// - A member's channel sources are its room sources.
// - Stream requests are taken whole or refused whole. A START names a
//   connected other member's source (in a channel both are in, when it
//   names one) or one of the room's own streams; a STOP is always taken, as
//   members retry timed-out STOPs without limit.
// - Pause and resume act on a source for every member receiving it.
// - Feature values: a SET is kept per member and fid (the room shared
//   contents, fid 5, keep one value for the room), an UNSET drops it; both
//   are relayed to every other member with the sender's identity stamped as
//   the source. The exclusively shared contents (fid 4) refuse a SET while
//   another member holds a value. A feature query is answered with the kept
//   values of the others, ages unchanged. A member is on hold while its
//   hold share (fid 2) holds a value and muted while its microphone share
//   (fid 0) does: the shares publish a set for "on" and an unset for "off".
// - A member-information query answers the members that own the asked ids;
//   synthetic talkers and unknown ids answer nothing.
// - Audio destination: a member's audio goes to the main room until it
//   sends into a channel (SetAudioDest with that channel's id), which it
//   must have subscribed; 0 brings it back to the main room. A main-room
//   talker is heard by every other member as main-room audio; a talker
//   sending into channel C only by C's other subscribers, in C. Members
//   change their destination in their media packets (the transport method
//   of each audio packet), not by a request, so the destination is what
//   the member's latest audio said.
// - Unsubscribing the channel one's audio goes to is taken and brings the
//   audio back to the main room. Members refuse such an unsubscription
//   themselves before sending it (active audio, release code
//   CHAN_UNSUBS_FAIL_ACTIVE_AUDIO) and take any answer to an UNSUBSCRIBE
//   but a time-out as done, so one that arrives has already moved its
//   audio back: the main-room packets saying so may simply still be on
//   their way (or not come at all while it is silent). A refusal here
//   would leave the room holding a subscription the member has dropped.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_conf_docs.h"

namespace lcall {

inline constexpr uint32_t kRoomAudioSrcid = 100;
inline constexpr uint32_t kRoomVideoSrcid = 200;
inline constexpr uint32_t kMemberAudioBase = 1000;
inline constexpr uint32_t kMemberVideoBase = 2000;
inline constexpr uint32_t kMemberDataBase = 3000;
inline constexpr uint32_t kSynthAudioBase = 1100;
inline constexpr uint32_t kMaxJoins = 100;  // keeps 1000+k below the synthetic range
inline constexpr uint32_t kMaxSynth = 900;  // keeps 1100+n below the video range
inline constexpr int64_t kFirstChanId = 11;
inline constexpr size_t kMaxChanName = 15;

inline constexpr uint32_t kMediaAudio = 1;
inline constexpr uint32_t kMediaVideo = 2;
inline constexpr uint32_t kMediaData = 4;

inline constexpr uint32_t kFidMic = 0;
inline constexpr uint32_t kFidHold = 2;
inline constexpr uint32_t kFidExclusive = 4;
inline constexpr uint32_t kFidRoomShared = 5;

// How a document travels: in the response to the member's own request, as
// a PUSH (room documents) or as a SUBPUSH of a channel.
enum class DocVia { kReply, kPush, kSubpush };

struct RoomDoc {
  std::string to;  // user id
  DocVia via = DocVia::kPush;
  uint32_t content_type = 0;  // qrn_content_type
  int64_t chan_id = 0;        // channel documents
  std::vector<uint8_t> bytes;
};

// What an event owes the members: the reply first, then PUSHes, then
// SUBPUSHes. A non-empty error is a refusal and comes with no documents.
struct RoomResult {
  std::string error;
  std::vector<RoomDoc> docs;
  bool ok() const { return error.empty(); }
};

struct RoomMember {
  std::string uid;
  std::string svc_id;
  uint32_t ordinal = 0;  // k of the source ids
  uint32_t media = kMediaAudio;
  std::vector<uint32_t> fids;
  std::vector<std::string> chans;  // in order of subscription
  int64_t audio_chan = 0;          // the channel its audio goes to, 0: the main room
  bool room_audio = true;          // receives the room's mixed audio
  bool room_video = true;          // receives the room's outer video stream

  uint32_t srcid(uint32_t media_bit) const;  // 0 when the member lacks the medium
  std::vector<ConfSource> Sources() const;
};

enum class StreamReqType : uint32_t { kStart = 0, kStop = 1 };

// One entry of a member's stream request.
struct StreamReqEntry {
  StreamReqType type = StreamReqType::kStart;
  uint32_t srcid = 0;
  uint32_t chan_id = 0;  // 0: room level
  uint32_t resolution = 0;
};

// A member's stream the room forwards to another member.
struct Forward {
  std::string to;
  uint32_t srcid = 0;
  uint32_t chan_id = 0;
  uint32_t resolution = 0;
  bool operator==(const Forward&) const = default;
};

enum class StreamState : uint32_t { kStop = 0, kPause = 1, kResume = 2 };

struct StreamNotice {
  std::string to;
  StreamState state = StreamState::kStop;
  uint32_t srcid = 0;
  uint32_t chan_id = 0;
  bool operator==(const StreamNotice&) const = default;
};

// A feature set to relay: the bytes with the sender stamped, and to whom.
struct FeatureRelay {
  std::string error;
  std::vector<std::string> to;
  std::vector<uint8_t> bytes;
  bool ok() const { return error.empty(); }
};

class ConfRoom {
 public:
  RoomResult Join(const std::string& uid, const std::string& svc_id, uint32_t media, std::vector<uint32_t> fids);
  RoomResult Leave(const std::string& uid, const std::string& phrase);
  RoomResult Subscribe(const std::string& uid, const std::string& chan);
  RoomResult Unsubscribe(const std::string& uid, const std::string& chan);
  // Sends `uid`'s audio into the channel of id `chan_id` (0: the main
  // room); empty when taken, else the reason (not in the room, an unknown
  // channel, one the member has not subscribed).
  std::string SetAudioDest(const std::string& uid, int64_t chan_id);
  // The channel `uid`'s audio goes to; 0 for the main room and for
  // anyone not in the room.
  int64_t AudioDest(const std::string& uid) const;
  // The reply to a member-information query (CONFMM_INFO).
  RoomResult MemberInfo(const std::string& uid, const std::vector<uint32_t>& srcids);

  // Empty when taken, else the reason.
  std::string RequestStreams(const std::string& uid, const std::vector<StreamReqEntry>& entries);
  // The notices owed to the members receiving `srcid`; none when nothing
  // changes.
  std::vector<StreamNotice> Pause(uint32_t srcid);
  std::vector<StreamNotice> Resume(uint32_t srcid);

  FeatureRelay SetFeature(const std::string& uid, FeatureSetDoc doc);
  // The kept values of fid other members hold, to send to the asker as
  // feature sets; *why tells a refusal.
  std::vector<std::vector<uint8_t>> QueryFeature(const std::string& uid, uint32_t fid, std::string* why);
  // Whom a microphone control of `uid` goes to: `target`, or every other
  // member when it is empty; *why tells a refusal.
  std::vector<std::string> MicControlTargets(const std::string& uid, const std::string& target, std::string* why);

  // The next synthetic talker's source id, or 0 when none is left.
  uint32_t AddSynthTalker();

  const RoomMember* Find(const std::string& uid) const;
  const std::vector<RoomMember>& members() const { return members_; }
  // The member that sends under `srcid`, or none.
  const RoomMember* OwnerOf(uint32_t srcid) const;
  int64_t ChanId(const std::string& chan) const;  // -1 when unknown
  std::vector<std::string> Subscribers(const std::string& chan) const;
  // Every forwarded stream, in order of request; paused ones included.
  const std::vector<Forward>& forwards() const { return forwards_; }
  bool Paused(uint32_t srcid) const { return paused_.count(srcid) != 0; }
  bool Held(const std::string& uid) const;
  bool Muted(const std::string& uid) const;
  // The audio sources `uid` hears: every other member's audio that goes to
  // the main room or to a channel `uid` subscribed, and the synthetic
  // talkers (main-room talkers), less held, muted and paused ones; none
  // while the member has stopped the room audio.
  std::vector<uint32_t> MixFor(const std::string& uid) const;
  uint32_t version() const { return version_; }

 private:
  struct Channel {
    std::string name;
    int64_t id = 0;
    int64_t last_ver = -1;
    std::vector<std::string> subscribers;  // in order of subscription
  };

  RoomMember* FindMutable(const std::string& uid);
  Channel* FindChan(const std::string& chan);
  const Channel* FindChanById(int64_t id) const;
  ConfMember DocMember(const RoomMember& m) const;
  ChanMember ChanEntry(const RoomMember& m, ChanMemberState state) const;
  // A PARTIAL of `changed` under a new version to every member but `skip`.
  void PushPartial(const std::vector<ConfMember>& changed, const std::string& skip, std::vector<RoomDoc>* docs);
  // A channel delta under the channel's next version to every subscriber
  // but `skip`.
  void PushChanDelta(Channel* ch, const ChanMember& entry, const std::string& skip, std::vector<RoomDoc>* docs);
  void DropForwards(const std::string& uid, int64_t chan_id);
  std::vector<StreamNotice> SetPaused(uint32_t srcid, bool pause);
  void Reset();

  std::vector<RoomMember> members_;  // in order of joining
  std::vector<Channel> channels_;    // in order of creation
  std::vector<Forward> forwards_;
  std::set<uint32_t> paused_;
  std::set<uint32_t> synth_;
  // Kept feature sets as relayed, by (user id, fid); the room's shared
  // value is kept under the empty user id.
  std::map<std::pair<std::string, uint32_t>, std::vector<uint8_t>> features_;
  uint32_t version_ = 0;
  uint32_t joins_ = 0;
  int64_t next_chan_id_ = kFirstChanId;
};

}  // namespace lcall

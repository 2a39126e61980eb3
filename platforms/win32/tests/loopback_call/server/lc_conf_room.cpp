// The conference server's room (see lc_conf_room.h for what it decides).
//
// Every event checks everything first and changes state only once it is
// sure to be taken, so a refusal leaves the room as it was. The room and
// its tables are touched only by the thread that drives it.
#include "platforms/win32/tests/loopback_call/server/lc_conf_room.h"

#include <algorithm>

#include "signalling/qrn_codes.h"

namespace lcall {
namespace {

template <class V, class T>
bool Contains(const V& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Removes every element equal to `x` and keeps the order of the rest; a missing value changes
// nothing. `x` must not refer to an element of `*v`, since the shifting could overwrite it midway.
template <class V, class T>
void Erase(V* v, const T& x) {
  v->erase(std::remove(v->begin(), v->end(), x), v->end());
}

bool IsRoomStream(uint32_t srcid) { return srcid == kRoomAudioSrcid || srcid == kRoomVideoSrcid; }

}  // namespace

// Derives the id from the member's ordinal, so ids need no table: ordinal 2 sends audio as
// kMemberAudioBase + 2. Gives 0 for a medium the member does not have, and for anything but
// exactly one of the three media bits, so callers must read 0 as "no source".
uint32_t RoomMember::srcid(uint32_t media_bit) const {
  if (!(media & media_bit)) return 0;
  switch (media_bit) {
    case kMediaAudio:
      return kMemberAudioBase + ordinal;
    case kMediaVideo:
      return kMemberVideoBase + ordinal;
    case kMediaData:
      return kMemberDataBase + ordinal;
    default:
      return 0;
  }
}

std::vector<ConfSource> RoomMember::Sources() const {
  std::vector<ConfSource> out;
  const struct {
    uint32_t bit;
    const char* name;
  } kinds[] = {{kMediaAudio, "A"}, {kMediaVideo, "V"}, {kMediaData, "D"}};
  for (const auto& k : kinds)
    if (media & k.bit) out.push_back({k.name, srcid(k.bit)});
  return out;
}

// Uids are unique because Join refuses a second one, so the first match is the only one. The
// pointer holds only until members_ grows or shrinks.
RoomMember* ConfRoom::FindMutable(const std::string& uid) {
  for (RoomMember& m : members_)
    if (m.uid == uid) return &m;
  return nullptr;
}

const RoomMember* ConfRoom::Find(const std::string& uid) const {
  return const_cast<ConfRoom*>(this)->FindMutable(uid);
}

// Finds members only: a synthetic talker's id or a room stream has no owner here. Without the test
// for 0, an id of 0 would match the first member that lacks some medium, as srcid gives 0 for that
// too.
const RoomMember* ConfRoom::OwnerOf(uint32_t srcid) const {
  for (const RoomMember& m : members_)
    for (uint32_t bit : {kMediaAudio, kMediaVideo, kMediaData})
      if (srcid != 0 && m.srcid(bit) == srcid) return &m;
  return nullptr;
}

ConfRoom::Channel* ConfRoom::FindChan(const std::string& chan) {
  for (Channel& c : channels_)
    if (c.name == chan) return &c;
  return nullptr;
}

const ConfRoom::Channel* ConfRoom::FindChanById(int64_t id) const {
  for (const Channel& c : channels_)
    if (c.id == id) return &c;
  return nullptr;
}

// -1 stands for an unknown channel because 0 already means the main room.
int64_t ConfRoom::ChanId(const std::string& chan) const {
  const Channel* c = const_cast<ConfRoom*>(this)->FindChan(chan);
  return c ? c->id : -1;
}

std::vector<std::string> ConfRoom::Subscribers(const std::string& chan) const {
  const Channel* c = const_cast<ConfRoom*>(this)->FindChan(chan);
  return c ? c->subscribers : std::vector<std::string>{};
}

ConfMember ConfRoom::DocMember(const RoomMember& m) const {
  ConfMember d;
  d.uid = m.uid;
  d.svc_id = m.svc_id;
  d.comm_type_flags = m.media;
  d.fids = m.fids;
  d.sources = m.Sources();
  d.chan_names = m.chans;
  return d;
}

// An unsubscribing member is listed without sources; for any other state the entry carries all it
// has.
ChanMember ConfRoom::ChanEntry(const RoomMember& m, ChanMemberState state) const {
  ChanMember c;
  c.uid = m.uid;
  c.svc_id = m.svc_id;
  c.state = state;
  if (state != ChanMemberState::kUnsubs) c.sources = m.Sources();
  return c;
}

// Takes one new version of the conference document per call, even when there is nobody to send to,
// and gives all receivers the same bytes. Change members_ before calling: both the member count
// and the receivers are read from it here.
void ConfRoom::PushPartial(const std::vector<ConfMember>& changed, const std::string& skip,
                           std::vector<RoomDoc>* docs) {
  ++version_;
  const auto bytes = EncodeConferenceInfo(ConfDocType::kPartial, version_, static_cast<uint32_t>(members_.size()),
                                          changed);
  for (const RoomMember& m : members_)
    if (m.uid != skip) docs->push_back({m.uid, DocVia::kPush, QRN_CONTENT_TYPE_CONFERENCE_INFO, 0, bytes});
}

// The channel's counterpart of PushPartial, counting in the channel's own version.
// `ch->subscribers` must already show the change, as it decides who is told.
void ConfRoom::PushChanDelta(Channel* ch, const ChanMember& entry, const std::string& skip,
                             std::vector<RoomDoc>* docs) {
  ++ch->last_ver;
  const auto bytes = EncodeChannelInfo(static_cast<uint32_t>(ch->last_ver), {entry});
  for (const std::string& s : ch->subscribers)
    if (s != skip) docs->push_back({s, DocVia::kSubpush, QRN_CONTENT_TYPE_CHANNEL_INFO, ch->id, bytes});
}

// Drops what `uid` receives and what others receive from it. A negative `chan_id` means in every
// channel and the main room, otherwise only forwards requested in that channel go. The sender side
// is found through OwnerOf, so call this while the member is still in members_.
void ConfRoom::DropForwards(const std::string& uid, int64_t chan_id) {
  const RoomMember* m = Find(uid);
  forwards_.erase(std::remove_if(forwards_.begin(), forwards_.end(),
                                 [&](const Forward& f) {
                                   if (chan_id >= 0 && f.chan_id != chan_id) return false;
                                   return f.to == uid || (m && OwnerOf(f.srcid) == m);
                                 }),
                  forwards_.end());
}

// Starts afresh with everything: channels and their ids, features, pauses, synthetic talkers,
// versions and the join count.
void ConfRoom::Reset() { *this = ConfRoom(); }

RoomResult ConfRoom::Join(const std::string& uid, const std::string& svc_id, uint32_t media,
                          std::vector<uint32_t> fids) {
  if (uid.empty()) return {"join without a user id", {}};
  if (Find(uid)) return {"user " + uid + " is already in the room", {}};
  // joins_ counts joins, not present members, and Leave does not lower it. An ordinal is therefore
  // not handed out twice before a Reset, and a newcomer can't inherit the source ids of someone
  // who left.
  if (joins_ >= kMaxJoins) return {"the room is full", {}};
  RoomMember m;
  m.uid = uid;
  m.svc_id = svc_id;
  m.ordinal = joins_++;
  // Every member gets audio, asked for or not; bits other than video and data are dropped.
  m.media = kMediaAudio | (media & (kMediaVideo | kMediaData));
  m.fids = std::move(fids);
  // Gathered before the newcomer is added, so its full document lists only the others, while the
  // member count in it includes the newcomer: the third to join reads two entries and a count of
  // 3.
  std::vector<ConfMember> others;
  for (const RoomMember& o : members_) others.push_back(DocMember(o));
  members_.push_back(m);

  RoomResult r;
  std::vector<RoomDoc> pushes;
  // Must run before the reply is encoded: it raises version_, and the full document then carries
  // the same version as the partial the others get. The newcomer's next partial is thus exactly
  // one higher.
  PushPartial({DocMember(m)}, uid, &pushes);
  r.docs.push_back({uid, DocVia::kReply, QRN_CONTENT_TYPE_CONFERENCE_INFO, 0,
                    EncodeConferenceInfo(ConfDocType::kFull, version_, static_cast<uint32_t>(members_.size()),
                                         others)});
  r.docs.insert(r.docs.end(), pushes.begin(), pushes.end());
  return r;
}

RoomResult ConfRoom::Leave(const std::string& uid, const std::string& phrase) {
  const RoomMember* m = Find(uid);
  if (!m) return {"user " + uid + " is not in the room", {}};
  // With the last member gone there is nobody to inform, so the room is reset and no document
  // results.
  if (members_.size() == 1) {
    Reset();
    return {};
  }
  // Copied now because erasing the member below destroys its channel list and sources, which the
  // channel deltas still need.
  const ChanMember gone = ChanEntry(*m, ChanMemberState::kUnsubs);
  const std::vector<std::string> chans = m->chans;
  ConfMember left;
  left.uid = m->uid;
  left.svc_id = m->svc_id;
  left.connect = false;
  left.dis_phrase = phrase.empty() ? "normal" : phrase;
  DropForwards(uid, -1);
  // Forwards and pauses are keyed by source id, so they must go while the member can still be
  // asked for its ids.
  for (const ConfSource& s : m->Sources()) paused_.erase(s.srcid);
  // Only entries under the member's own uid go; a room-shared feature is stored under an empty uid
  // and outlives whoever set it.
  for (auto it = features_.begin(); it != features_.end();)
    it = it->first.first == uid ? features_.erase(it) : std::next(it);
  members_.erase(std::remove_if(members_.begin(), members_.end(), [&](const RoomMember& o) { return o.uid == uid; }),
                 members_.end());
  m = nullptr;

  RoomResult r;
  PushPartial({left}, uid, &r.docs);
  // A channel stays in channels_ with its id and version even when its last subscriber goes, so
  // subscribing to that name again continues the count.
  for (const std::string& name : chans) {
    Channel* ch = FindChan(name);
    Erase(&ch->subscribers, uid);
    PushChanDelta(ch, gone, uid, &r.docs);
  }
  return r;
}

RoomResult ConfRoom::Subscribe(const std::string& uid, const std::string& chan) {
  RoomMember* m = FindMutable(uid);
  if (!m) return {"user " + uid + " is not in the room", {}};
  if (chan.empty() || chan.size() > kMaxChanName) return {"channel name must have 1 to 15 characters", {}};
  if (Contains(m->chans, chan)) return {"user " + uid + " already subscribed channel " + chan, {}};
  Channel* ch = FindChan(chan);
  if (!ch) {
    // The version starts at -1 so that the first delta, which counts up before encoding, is
    // version 0.
    channels_.push_back({chan, next_chan_id_++, -1, {}});
    ch = &channels_.back();
  }
  // Taken before the subscriber is added, so its reply names only those already there.
  // Dereferencing Find relies on every subscriber being a member, which Leave upholds by removing
  // the uid from all its channels.
  std::vector<ChanMember> current;
  for (const std::string& s : ch->subscribers) current.push_back(ChanEntry(*Find(s), ChanMemberState::kSubs));
  m->chans.push_back(chan);
  ch->subscribers.push_back(uid);

  RoomResult r;
  // The delta and the reply share the channel's next version: the
  // subscriber's channel record is new and takes any.
  std::vector<RoomDoc> deltas;
  PushChanDelta(ch, ChanEntry(*m, ChanMemberState::kSubs), uid, &deltas);
  r.docs.push_back({uid, DocVia::kReply, QRN_CONTENT_TYPE_CHANNEL_INFO, ch->id,
                    EncodeChannelInfo(static_cast<uint32_t>(ch->last_ver), current)});
  PushPartial({DocMember(*m)}, uid, &r.docs);
  r.docs.insert(r.docs.end(), deltas.begin(), deltas.end());
  return r;
}

RoomResult ConfRoom::Unsubscribe(const std::string& uid, const std::string& chan) {
  RoomMember* m = FindMutable(uid);
  if (!m) return {"user " + uid + " is not in the room", {}};
  if (!Contains(m->chans, chan)) return {"user " + uid + " has not subscribed channel " + chan, {}};
  Channel* ch = FindChan(chan);
  // Forwards requested in this channel need both ends subscribed, so they end in both directions;
  // those of the main room and other channels go on.
  DropForwards(uid, ch->id);
  // A member may only talk into a channel it has subscribed, so its audio falls back to the main
  // room.
  if (m->audio_chan == ch->id) m->audio_chan = 0;
  Erase(&m->chans, chan);
  Erase(&ch->subscribers, uid);

  RoomResult r;
  PushPartial({DocMember(*m)}, uid, &r.docs);
  PushChanDelta(ch, ChanEntry(*m, ChanMemberState::kUnsubs), uid, &r.docs);
  return r;
}

// Returns an empty string when taken, else the reason. 0, the main room, is always allowed to a
// member; a channel must exist and be subscribed by the talker. MixFor reads the result to decide
// who hears it.
std::string ConfRoom::SetAudioDest(const std::string& uid, int64_t chan_id) {
  RoomMember* m = FindMutable(uid);
  if (!m) return "user " + uid + " is not in the room";
  if (chan_id == 0) {
    m->audio_chan = 0;
    return {};
  }
  const Channel* ch = FindChanById(chan_id);
  if (!ch) return "no channel of id " + std::to_string(chan_id);
  if (!Contains(m->chans, ch->name)) return "user " + uid + " has not subscribed channel " + ch->name;
  m->audio_chan = chan_id;
  return {};
}

int64_t ConfRoom::AudioDest(const std::string& uid) const {
  const RoomMember* m = Find(uid);
  return m ? m->audio_chan : 0;
}

// Unknown ids and the asker's own are skipped, and an owner is listed once however many of its
// sources are named. The reply goes out even when nothing is left to list.
RoomResult ConfRoom::MemberInfo(const std::string& uid, const std::vector<uint32_t>& srcids) {
  if (!Find(uid)) return {"user " + uid + " is not in the room", {}};
  std::vector<const RoomMember*> owners;
  for (uint32_t id : srcids) {
    const RoomMember* o = OwnerOf(id);
    if (o && o->uid != uid && !Contains(owners, o)) owners.push_back(o);
  }
  std::vector<ConfMember> answer;
  for (const RoomMember* o : owners) answer.push_back(DocMember(*o));
  RoomResult r;
  r.docs.push_back({uid, DocVia::kReply, QRN_CONTENT_TYPE_MEMBER_INFO, 0, EncodeConfmmInfo(answer)});
  return r;
}

// Works in two passes: the first checks every entry, the second applies them, so one bad entry
// among five leaves all five without effect. Entries apply in list order, hence a start followed
// by a stop of the same stream ends stopped.
std::string ConfRoom::RequestStreams(const std::string& uid, const std::vector<StreamReqEntry>& entries) {
  RoomMember* m = FindMutable(uid);
  if (!m) return "user " + uid + " is not in the room";
  if (entries.empty()) return "stream request without entries";
  for (const StreamReqEntry& e : entries) {
    const std::string what = " for source " + std::to_string(e.srcid);
    if (e.type != StreamReqType::kStart && e.type != StreamReqType::kStop)
      return "unknown request type " + std::to_string(static_cast<uint32_t>(e.type)) + what;
    // A stop is taken without looking up its source, as stopping what does not run is harmless;
    // the sender may have left meanwhile.
    if (e.type == StreamReqType::kStop) continue;
    if (IsRoomStream(e.srcid)) {
      if (e.chan_id != 0) return "the room's streams are not in a channel" + what;
      continue;
    }
    const RoomMember* owner = OwnerOf(e.srcid);
    if (!owner) return "no member sends" + what;
    if (owner == m) return "a member does not receive its own stream" + what;
    if (e.chan_id != 0) {
      const Channel* ch = FindChanById(e.chan_id);
      if (!ch) return "no channel " + std::to_string(e.chan_id) + what;
      if (!Contains(ch->subscribers, uid) || !Contains(ch->subscribers, owner->uid))
        return "sender and receiver are not both in channel " + ch->name + what;
    }
  }
  for (const StreamReqEntry& e : entries) {
    const bool start = e.type == StreamReqType::kStart;
    if (e.srcid == kRoomAudioSrcid) {
      m->room_audio = start;
      continue;
    }
    if (e.srcid == kRoomVideoSrcid) {
      m->room_video = start;
      continue;
    }
    // A forward is identified by receiver, source and channel together. The same source may run to
    // one receiver both in the main room and in a channel, and each is stopped on its own; a
    // repeated start only updates the resolution.
    auto it = std::find_if(forwards_.begin(), forwards_.end(), [&](const Forward& f) {
      return f.to == uid && f.srcid == e.srcid && f.chan_id == e.chan_id;
    });
    if (!start) {
      if (it != forwards_.end()) forwards_.erase(it);
    } else if (it != forwards_.end()) {
      it->resolution = e.resolution;
    } else {
      forwards_.push_back({uid, e.srcid, e.chan_id, e.resolution});
    }
  }
  return {};
}

// Returns one notice per forward of the source, so a receiver with two gets two. Pausing what is
// already paused, or an id that is neither a member's nor a synthetic talker's, changes nothing
// and notifies no one.
std::vector<StreamNotice> ConfRoom::SetPaused(uint32_t srcid, bool pause) {
  if ((!OwnerOf(srcid) && !synth_.count(srcid)) || Paused(srcid) == pause) return {};
  if (pause)
    paused_.insert(srcid);
  else
    paused_.erase(srcid);
  std::vector<StreamNotice> out;
  for (const Forward& f : forwards_)
    if (f.srcid == srcid) out.push_back({f.to, pause ? StreamState::kPause : StreamState::kResume, srcid, f.chan_id});
  return out;
}

std::vector<StreamNotice> ConfRoom::Pause(uint32_t srcid) { return SetPaused(srcid, true); }

std::vector<StreamNotice> ConfRoom::Resume(uint32_t srcid) { return SetPaused(srcid, false); }

FeatureRelay ConfRoom::SetFeature(const std::string& uid, FeatureSetDoc doc) {
  const RoomMember* m = Find(uid);
  if (!m) return {"user " + uid + " is not in the room", {}, {}};
  // Only setting is refused while another member holds the feature; the holder may set it again
  // with new content.
  if (doc.fid == kFidExclusive && doc.entry.set) {
    for (const auto& [key, bytes] : features_)
      if (key.second == kFidExclusive && key.first != uid)
        return {"feature " + std::to_string(kFidExclusive) + " is held by " + key.first, {}, {}};
  }
  // The sender is stamped from the room's own record, replacing whatever the document named,
  // before the bytes are encoded for relaying and storing.
  doc.entry.source = m->uid;
  doc.entry.source_svc_id = m->svc_id;
  FeatureRelay r;
  r.bytes = EncodeFeatureSet(doc);
  // A room-shared feature has a single slot under the empty uid, which Join allows no member to
  // have: the last setter wins, and any member can clear it. Others have a slot per member.
  const std::pair<std::string, uint32_t> key{doc.fid == kFidRoomShared ? std::string() : uid, doc.fid};
  if (doc.entry.set)
    features_[key] = r.bytes;
  else
    features_.erase(key);
  for (const RoomMember& o : members_)
    if (o.uid != uid) r.to.push_back(o.uid);
  return r;
}

std::vector<std::vector<uint8_t>> ConfRoom::QueryFeature(const std::string& uid, uint32_t fid, std::string* why) {
  if (!Find(uid)) {
    if (why) *why = "user " + uid + " is not in the room";
    return {};
  }
  if (fid >= kFeatureIdLimit) {
    if (why) *why = "no feature " + std::to_string(fid);
    return {};
  }
  // Clearing `why` lets the caller tell an empty answer (nobody else has set it) from a refusal.
  if (why) why->clear();
  std::vector<std::vector<uint8_t>> out;
  for (const auto& [key, bytes] : features_)
    if (key.second == fid && key.first != uid) out.push_back(bytes);
  return out;
}

// An empty `target` means everyone but the sender. For a member alone in the room that gives an
// empty list too, so only `why` separates it from a refusal.
std::vector<std::string> ConfRoom::MicControlTargets(const std::string& uid, const std::string& target,
                                                     std::string* why) {
  std::string fault;
  if (!Find(uid))
    fault = "user " + uid + " is not in the room";
  else if (target == uid)
    fault = "a member controls its own microphone itself";
  else if (!target.empty() && !Find(target))
    fault = "target " + target + " is not in the room";
  if (why) *why = fault;
  if (!fault.empty()) return {};
  if (!target.empty()) return {target};
  std::vector<std::string> out;
  for (const RoomMember& o : members_)
    if (o.uid != uid) out.push_back(o.uid);
  return out;
}

uint32_t ConfRoom::AddSynthTalker() {
  if (synth_.size() >= kMaxSynth) return 0;
  // Numbering by the set's size gives unique ids only as long as single talkers are not removed
  // from synth_.
  const uint32_t id = kSynthAudioBase + static_cast<uint32_t>(synth_.size());
  synth_.insert(id);
  return id;
}

// The presence of the entry is the state: SetFeature stores it on set and erases it on clear.
bool ConfRoom::Held(const std::string& uid) const { return features_.count({uid, kFidHold}) != 0; }

bool ConfRoom::Muted(const std::string& uid) const { return features_.count({uid, kFidMic}) != 0; }

// The sources `uid` hears now, members before synthetic talkers; empty unless it has the room's
// audio stream started. With A talking into channel 5 and B into the main room, a listener outside
// channel 5 gets only B, a subscriber of it both.
std::vector<uint32_t> ConfRoom::MixFor(const std::string& uid) const {
  const RoomMember* me = Find(uid);
  if (!me || !me->room_audio) return {};
  std::vector<uint32_t> out;
  for (const RoomMember& o : members_) {
    const uint32_t id = o.srcid(kMediaAudio);
    if (o.uid == uid || Held(o.uid) || Muted(o.uid) || Paused(id)) continue;
    if (o.audio_chan != 0) {
      const Channel* ch = FindChanById(o.audio_chan);
      if (!ch || !Contains(me->chans, ch->name)) continue;
    }
    out.push_back(id);
  }
  // Synthetic talkers have no channel or features, so everyone with room audio hears them unless
  // they are paused.
  for (uint32_t id : synth_)
    if (!Paused(id)) out.push_back(id);
  return out;
}

}  // namespace lcall

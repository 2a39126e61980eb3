// The conference server's room against what its header promises: the
// documents each event owes whom, in which order and under which versions,
// the source ids and channel ids it hands out, the stream requests it takes
// or refuses whole, the feature values it keeps and relays, and the mix each
// member hears. Last, every member's client as the call engine keeps it,
// fed exactly the documents the room addressed to it, has to end up with
// the room's own picture of the others.
#include "platforms/win32/tests/loopback_call/server/lc_conf_room.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "callengine/mediaset/mrl_conf_chan_info.h"
#include "callengine/mediaset/mrl_conf_room_info.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/tests/mrl_conf_call_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "conference_info.pb.h"
#include "runtime/osm_ostr.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/qrn_codes.h"

namespace lcall {

// Readable failures of the room's records.
inline void PrintTo(const Forward& f, std::ostream* os) {
  *os << f.srcid << "->" << f.to << " chan " << f.chan_id << " res " << f.resolution;
}
// googletest finds these printers by argument-dependent lookup, so they have to live in lcall
// beside the record types; in the unnamed namespace below, a failed comparison of two vectors
// would not use them. The state prints as its number.
inline void PrintTo(const StreamNotice& n, std::ostream* os) {
  *os << n.to << " state " << static_cast<uint32_t>(n.state) << " src " << n.srcid << " chan " << n.chan_id;
}

}  // namespace lcall

namespace {

using namespace lcall;

// The separator goes in front of a part once the output holds some text, so an empty list gives ""
// and no separator trails. {"A=1001", "V=2001"} with "," gives "A=1001,V=2001". An empty first
// part leaves no mark: {"", "x"} gives "x".
std::string JoinText(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// A null and an empty service id both give the bare user id, so "bob" with "s2" is "bob@s2" and
// "carol" with "" is "carol". The client checks further down compare this text with the engine's
// display form of a peer id, so the two forms have to stay alike.
std::string Who(const char* uid, const char* svc) {
  return std::string(uid) + (svc && svc[0] ? "@" + std::string(svc) : "");
}

// Sources print in the order of the document, not sorted, so the expected texts also pin the order
// in which the room lists a member's streams.
std::string SourcesText(MemberSrcid* const* list, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(std::string(list[i]->m_name) + "=" + std::to_string(list[i]->src_id));
  return JoinText(out, ",");
}

// "bob@s2 con m3 A=1001,V=2001 ch[g1] f0,2" or "bob@s2 dis:normal".
std::string MemberText(const MemberInfo* m) {
  // Any change to this format has to be made in the expected strings of the tests as well, since
  // they are compared whole.
  std::string s = Who(m->uid, m->svc_id);
  // A disconnected member ends here with its phrase: media, sources and channels are not printed
  // even if the document carries them. A missing phrase prints as nothing after the colon.
  if (!m->connect) return s + " dis:" + (m->dis_phrase ? m->dis_phrase : "");
  s += " con m" + std::to_string(m->comm_type_flags) + " " + SourcesText(m->src_list, m->n_src_list) + " ch[";
  for (size_t i = 0; i < m->n_chan_names; ++i) s += (i ? "," : "") + std::string(m->chan_names[i]);
  s += "]";
  // The first id brings the " f" and later ones a comma, so ids 0 and 2 give " f0,2" and a member
  // without feature ids gets no suffix at all.
  for (size_t i = 0; i < m->n_fids; ++i) s += (i ? "," : " f") + std::to_string(m->fids[i]);
  return s;
}

// The brackets stay for an empty list, so a document that names no members reads "[]" and can be
// told from one that was not sent.
std::string MembersText(MemberInfo* const* list, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(MemberText(list[i]));
  return "[" + JoinText(out, " | ") + "]";
}

// One document as "to via what":
//   "bob reply FULL v2 n2 [...]", "alice push PARTIAL v2 n2 [...]",
//   "alice reply mm [...]", "alice subpush chan11 v1 [bob@s2 SUBS A=1001]".
std::string DocLine(const RoomDoc& d) {
  // Indexed by the numeric value of DocVia, so the three words have to keep the order of that
  // enumeration.
  static const char* const kVia[] = {"reply", "push", "subpush"};
  std::string s = d.to + " " + kVia[static_cast<int>(d.via)] + " ";
  switch (d.content_type) {
    case QRN_CONTENT_TYPE_CONFERENCE_INFO: {
      // The unpacked message belongs to this function and has to go back through the same
      // allocator. The text is built as owned strings first, so nothing points into the message
      // once it is freed.
      ConferenceInfo* m = conference_info__unpack(&qrn_pb_allocator, d.bytes.size(), d.bytes.data());
      if (!m) return s + "bad conference_info";
      // Anything but FULL prints as PARTIAL. A missing count prints as "n-", which keeps it apart
      // from a count of zero.
      s += std::string(qrn_pb_enum_value(m->state_type) == CONFERENCE_INFO__TYPE__FULL ? "FULL" : "PARTIAL") + " v" +
           std::to_string(m->ver) + " n" + (m->count ? std::to_string(m->count->whole) : "-") + " " +
           MembersText(m->members, m->n_members);
      conference_info__free_unpacked(m, &qrn_pb_allocator);
      return s;
    }
    case QRN_CONTENT_TYPE_MEMBER_INFO: {
      // This document has neither a version nor a member count, so its line has just "mm" and the
      // members.
      ConfmmInfo* m = confmm_info__unpack(&qrn_pb_allocator, d.bytes.size(), d.bytes.data());
      if (!m) return s + "bad confmm_info";
      s += "mm " + MembersText(m->members, m->n_members);
      confmm_info__free_unpacked(m, &qrn_pb_allocator);
      return s;
    }
    case QRN_CONTENT_TYPE_CHANNEL_INFO: {
      ChannelInfo* m = channel_info__unpack(&qrn_pb_allocator, d.bytes.size(), d.bytes.data());
      if (!m) return s + "bad channel_info";
      // Indexed by the member state of the document; the modulo below keeps an unexpected value
      // inside the three names instead of reading past the table.
      static const char* const kState[] = {"UNSUBS", "SUBS", "MSCHG"};
      std::vector<std::string> members;
      for (size_t i = 0; i < m->n_members; ++i) {
        const ChanmmInfo* c = m->members[i];
        std::string t = Who(c->uid, c->svc_id) + " " + kState[qrn_pb_enum_value(c->member_state) % 3];
        // The sources are optional: a subscriber reads "bob@s2 SUBS A=1001,V=2001", while an entry
        // without sources stops after the state, as in "bob@s2 UNSUBS".
        if (c->n_src_list) t += " " + SourcesText(c->src_list, c->n_src_list);
        members.push_back(t);
      }
      // The channel id comes from the room's record around the document and the version from the
      // document itself, so the line shows both the addressing and the content.
      s += "chan" + std::to_string(d.chan_id) + " v" + std::to_string(m->ver) + " [" + JoinText(members, " | ") + "]";
      channel_info__free_unpacked(m, &qrn_pb_allocator);
      return s;
    }
    default:
      // A content type without a case above still gives a line, so an unexpected document shows up
      // as a mismatch rather than vanishing from the comparison.
      return s + "content type " + std::to_string(d.content_type);
  }
}

// A refusal becomes a single "error: ..." line, which lets a test compare taken and refused events
// with the same kind of vector. The order of the documents is kept and therefore checked.
std::vector<std::string> Lines(const RoomResult& r) {
  if (!r.ok()) return {"error: " + r.error};
  std::vector<std::string> out;
  for (const RoomDoc& d : r.docs) out.push_back(DocLine(d));
  return out;
}

// Decodes the relayed bytes again instead of looking at the room's own state, so the tests see
// what a receiver would see. An absent version or age prints as "-" and differs from a 0 that was
// sent. The data is printed as characters and is expected to be text.
std::string FeatureText(const std::vector<uint8_t>& bytes) {
  std::string why;
  const auto d = DecodeFeatureSet(bytes, &why);
  if (!d) return "undecodable: " + why;
  return "fid=" + std::to_string(d->fid) + " seqno=" + std::to_string(d->seqno) +
         " ver=" + (d->ver ? std::to_string(*d->ver) : "-") + (d->entry.set ? " SET" : " UNSET") +
         " source=" + d->entry.source + " svc=" + d->entry.source_svc_id +
         " elapse=" + (d->entry.elapse_ms ? std::to_string(*d->entry.elapse_ms) : "-") +
         " data=" + std::string(d->entry.data.begin(), d->entry.data.end());
}

// Source, age and version are left unset; tests that need them fill them in on the returned
// document. The sequence number is 1 unless given.
FeatureSetDoc Feature(uint32_t fid, bool set, const std::string& data = "", uint64_t seqno = 1) {
  FeatureSetDoc d;
  d.fid = fid;
  d.seqno = seqno;
  d.entry.set = set;
  d.entry.data.assign(data.begin(), data.end());
  return d;
}

// Channel 0 asks for the stream at room level; any other value names a channel by its id. The
// resolution is carried into the resulting Forward as it stands.
StreamReqEntry Start(uint32_t srcid, uint32_t chan = 0, uint32_t res = 0) {
  return {StreamReqType::kStart, srcid, chan, res};
}
// The resolution is 0 because a STOP is matched by receiver, source and channel: in the forwarding
// test a STOP without one ends a stream that was running at 720.
StreamReqEntry Stop(uint32_t srcid, uint32_t chan = 0) { return {StreamReqType::kStop, srcid, chan, 0}; }

class LcConfRoom : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper and not from the test that called it. A failed join is
  // recorded, but the test runs on with the member missing, so later failures may just be its
  // consequences.
  void In(const std::string& uid, uint32_t media = kMediaAudio, const std::string& svc = "") {
    const RoomResult r = room.Join(uid, svc, media, {});
    ASSERT_TRUE(r.ok()) << r.error;
  }
  void Sub(const std::string& uid, const std::string& chan) {
    const RoomResult r = room.Subscribe(uid, chan);
    ASSERT_TRUE(r.ok()) << r.error;
  }
  void Set(const std::string& uid, uint32_t fid, bool set, const std::string& data = "") {
    const FeatureRelay r = room.SetFeature(uid, Feature(fid, set, data));
    ASSERT_TRUE(r.ok()) << r.error;
  }
  // alice (audio), bob (s2, audio and video) and carol (audio); alice and
  // bob in channel g1 (11); one synthetic talker (1100).
  void ThreeMembers() {
    // The join order decides the source ids: alice gets 1000, bob 1001 and 2001, carol 1002. Tests
    // use these numbers directly, so reordering the joins breaks them.
    In("alice");
    In("bob", kMediaVideo, "s2");
    In("carol");
    // g1 is the first channel named in the room and so gets id 11, which the tests using this
    // setup write out as a number.
    Sub("alice", "g1");
    Sub("bob", "g1");
    ASSERT_EQ(room.AddSynthTalker(), kSynthAudioBase);
  }
  // Everything a refused event must leave alone.
  std::string State() const {
    // A snapshot in one string: room version, members with their channels and audio destination,
    // the ids and subscribers of some channels, and the number of forwards. Two equal strings
    // around an event mean that none of these moved. Forwards are only counted, so swapping one
    // for another would not show.
    std::string s = "v" + std::to_string(room.version());
    for (const RoomMember& m : room.members())
      s += " " + m.uid + "@" + m.svc_id + "#" + std::to_string(m.ordinal) + "m" + std::to_string(m.media) + "[" +
           JoinText(m.chans, ",") + "]>" + std::to_string(m.audio_chan);
    // The names here include ones a refused subscription may have tried: the empty one and sixteen
    // times x. An unknown channel has id -1, so a refusal that still created its channel would
    // change the text.
    for (const char* c : {"", "g1", "g2", "xxxxxxxxxxxxxxxx"})
      s += std::string(" ") + c + "=" + std::to_string(room.ChanId(c)) + "(" + JoinText(room.Subscribers(c), ",") + ")";
    return s + " fw" + std::to_string(room.forwards().size());
  }

  // googletest builds a new fixture for each test, so every test begins with an empty room.
  ConfRoom room;
};

// One event and the complete list of documents it must produce, in order. An empty list would mean
// that nobody is told.
struct DocStep {
  const char* what;
  std::function<RoomResult(ConfRoom&)> act;
  std::vector<std::string> docs;
};

// The steps run on one room and build on each other, so versions and ids expected in a step depend
// on those before it. EXPECT_EQ lets the remaining steps run after a mismatch.
void RunSteps(ConfRoom& room, const std::vector<DocStep>& steps) {
  for (const DocStep& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Lines(s.act(room)), s.docs);
  }
}

// A joiner gets the FULL list of the others, and those already present get a PARTIAL with just the
// newcomer; both carry the same new version. The count includes the receiver, which its own list
// leaves out: the second join gives n2 with alice alone in bob's list.
TEST_F(LcConfRoom, JoinsAndLeavesUnderOneVersionPerChange) {
  // Bob is the second to join, so his ids are the audio and video bases plus 1: 1001 and 2001.
  const std::string bob = "bob@s2 con m3 A=1001,V=2001 ch[] f0,2";
  const std::string carol = "carol con m7 A=1002,V=2002,D=3002 ch[]";
  RunSteps(
      room,
      {
          {"the first member", [](ConfRoom& r) { return r.Join("alice", "", 0, {}); }, {"alice reply FULL v1 n1 []"}},
          {"with video and feature ids",
           [](ConfRoom& r) {
             // Only video is asked for, yet the expected text has m3 and an audio id: the room
             // adds audio to whatever a member brings. The first join, with media 0, shows the
             // same as m1.
             return r.Join("bob", "s2", kMediaVideo, {0, 2});
           },
           {"bob reply FULL v2 n2 [alice con m1 A=1000 ch[]]", "alice push PARTIAL v2 n2 [" + bob + "]"}},
          {"with every medium",
           [](ConfRoom& r) { return r.Join("carol", "", 7, {}); },
           {"carol reply FULL v3 n3 [alice con m1 A=1000 ch[] | " + bob + "]",
            "alice push PARTIAL v3 n3 [" + carol + "]", "bob push PARTIAL v3 n3 [" + carol + "]"}},
          {"a leave without phrase",
           [](ConfRoom& r) { return r.Leave("bob", ""); },
           {"alice push PARTIAL v4 n2 [bob@s2 dis:normal]", "carol push PARTIAL v4 n2 [bob@s2 dis:normal]"}},
          {"a leave with phrase",
           [](ConfRoom& r) { return r.Leave("carol", "network"); },
           {"alice push PARTIAL v5 n1 [carol dis:network]"}},
          {"back again: a new member with new ids; unknown media bits ignored",
           [](ConfRoom& r) { return r.Join("bob", "s2", 8, {}); },
           {"bob reply FULL v6 n2 [alice con m1 A=1000 ch[]]", "alice push PARTIAL v6 n2 [bob@s2 con m1 A=1003 ch[]]"}},
      });
  // Ids follow the number of joins so far and not free slots. Alice, bob and carol took offsets 0,
  // 1 and 2, so the returning bob gets offset 3, audio 1003, and 1001 stays without an owner.
  EXPECT_EQ(room.OwnerOf(1001), nullptr) << "the ids of a gone member are not handed out again";
  ASSERT_NE(room.OwnerOf(1003), nullptr);
  EXPECT_EQ(room.OwnerOf(1003)->uid, "bob");
}

// Alice has a service id here so that the first case can try the same user under another one:
// membership goes by the user id alone, and "alice" with "other" is refused too.
TEST_F(LcConfRoom, RefusedEventsChangeNothing) {
  In("alice", kMediaAudio, "sa");
  In("bob");
  Sub("alice", "g1");
  // Taken once for all cases. They can share the room, in any order, exactly because none of them
  // may change it.
  const std::string before = State();
  struct Case {
    const char* what;
    std::function<RoomResult(ConfRoom&)> act;
    const char* error;
  };
  const Case cases[] = {
      {"second join of a connected user id", [](ConfRoom& r) { return r.Join("alice", "other", 1, {}); },
       "user alice is already in the room"},
      {"join without user id", [](ConfRoom& r) { return r.Join("", "", 1, {}); }, "join without a user id"},
      {"leave of a stranger", [](ConfRoom& r) { return r.Leave("zed", ""); }, "user zed is not in the room"},
      {"subscription of a stranger", [](ConfRoom& r) { return r.Subscribe("zed", "g1"); },
       "user zed is not in the room"},
      {"empty channel name", [](ConfRoom& r) { return r.Subscribe("bob", ""); },
       "channel name must have 1 to 15 characters"},
      {"channel name of 16", [](ConfRoom& r) { return r.Subscribe("bob", std::string(16, 'x')); },
       "channel name must have 1 to 15 characters"},
      {"subscribed twice", [](ConfRoom& r) { return r.Subscribe("alice", "g1"); },
       "user alice already subscribed channel g1"},
      {"unsubscription without subscription", [](ConfRoom& r) { return r.Unsubscribe("bob", "g1"); },
       "user bob has not subscribed channel g1"},
      {"unsubscription of a stranger", [](ConfRoom& r) { return r.Unsubscribe("zed", "g1"); },
       "user zed is not in the room"},
      {"member information for a stranger", [](ConfRoom& r) { return r.MemberInfo("zed", {1000}); },
       "user zed is not in the room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lines(c.act(room)), std::vector<std::string>{std::string("error: ") + c.error});
    EXPECT_EQ(State(), before);
  }
}

// The limit is on joins and not on members present: the room refuses a newcomer here although only
// alice is in it.
TEST_F(LcConfRoom, JoinsAreCountedOverTheRoomsLife) {
  // Alice uses the first join and stays. Without her the room would end at each leave of "u" and
  // the count would start again.
  In("alice");
  // Starts at 1 because alice holds offset 0. The last pass uses offset kMaxJoins - 1, and with it
  // the last join the room grants.
  for (uint32_t k = 1; k < kMaxJoins; ++k) {
    In("u");
    ASSERT_EQ(room.Find("u")->srcid(kMediaAudio), kMemberAudioBase + k);
    ASSERT_TRUE(room.Leave("u", "").ok());
  }
  // Audio ids of members and of synthetic talkers share one number space. If the limit grew past
  // the gap, a late member would get the id of a talker.
  EXPECT_LT(kMemberAudioBase + kMaxJoins - 1, kSynthAudioBase) << "member ids stay below the synthetic range";
  const std::string before = State();
  EXPECT_EQ(Lines(room.Join("v", "", 1, {})), std::vector<std::string>{"error: the room is full"});
  EXPECT_EQ(State(), before);
  // The room ends with its last member and counts afresh.
  ASSERT_TRUE(room.Leave("alice", "").ok());
  // The same user was refused above; after alice's leave the join count is back at zero, so v gets
  // the first audio id.
  In("v");
  EXPECT_EQ(room.Find("v")->srcid(kMediaAudio), kMemberAudioBase);
}

// Puts something into each kind of state the room keeps, such as channels, feature values, a
// talker, a forward and a paused source, and then looks for leftovers after the last leave.
TEST_F(LcConfRoom, LastLeaveStartsAFreshRoom) {
  In("alice", kMediaVideo);
  In("bob");
  // These two calls give g1 id 11 and g2 id 12. Further down g2 is subscribed first and has to get
  // 11, which shows that the old channel table is gone.
  Sub("alice", "g1");
  Sub("bob", "g2");
  Set("bob", kFidHold, true, "on");
  Set("bob", kFidRoomShared, true, "room");
  room.AddSynthTalker();
  ASSERT_EQ(room.RequestStreams("alice", {Start(1001)}), "");
  room.Pause(1001);
  ASSERT_TRUE(room.Leave("bob", "").ok());
  const RoomResult last = room.Leave("alice", "");
  EXPECT_TRUE(last.ok());
  EXPECT_TRUE(last.docs.empty()) << "nobody is left to tell";

  // The version is back at 1, although the members before carol had already moved it on with two
  // joins, two subscriptions and two leaves.
  EXPECT_EQ(Lines(room.Join("carol", "", 1, {})), std::vector<std::string>{"carol reply FULL v1 n1 []"});
  EXPECT_EQ(room.Find("carol")->srcid(kMediaAudio), kMemberAudioBase);
  EXPECT_EQ(Lines(room.Subscribe("carol", "g2")), std::vector<std::string>{"carol reply chan11 v0 []"});
  EXPECT_EQ(room.ChanId("g1"), -1);
  EXPECT_TRUE(room.forwards().empty());
  // Ids are handed out again in the fresh room, so a pause mark left on 1001 would silence the
  // next member to get that id.
  EXPECT_FALSE(room.Paused(1001));
  std::string why;
  EXPECT_TRUE(room.QueryFeature("carol", kFidRoomShared, &why).empty());
  EXPECT_TRUE(room.MixFor("carol").empty()) << "no synthetic talker either";
  EXPECT_EQ(room.AddSynthTalker(), kSynthAudioBase);
}

// A channel's version starts at 0 with its first subscriber and grows by one per change, heard or
// not. For g1: alice 0, bob 1, carol 2, bob's unsubscription 3, carol's leave 4, alice's
// unsubscription 5 with nobody to tell, bob again 6. The room version moves on with the same
// events, starting at 4 because three joins came first.
TEST_F(LcConfRoom, ChannelIdsVersionsAndDeltas) {
  In("alice");
  In("bob", kMediaVideo, "s2");
  In("carol");
  const std::string bob = "bob@s2 con m3 A=1001,V=2001";
  // The same member as a channel document shows it. The room document lists bob's channels, the
  // channel document his state and sources, so a subscription needs both texts.
  const std::string bob_subs = "bob@s2 SUBS A=1001,V=2001";
  RunSteps(room,
           {
               {"first subscriber of g1",
                [](ConfRoom& r) { return r.Subscribe("alice", "g1"); },
                {"alice reply chan11 v0 []", "bob push PARTIAL v4 n3 [alice con m1 A=1000 ch[g1]]",
                 "carol push PARTIAL v4 n3 [alice con m1 A=1000 ch[g1]]"}},
               {"first subscriber of g2",
                [](ConfRoom& r) { return r.Subscribe("bob", "g2"); },
                {"bob reply chan12 v0 []", "alice push PARTIAL v5 n3 [" + bob + " ch[g2]]",
                 "carol push PARTIAL v5 n3 [" + bob + " ch[g2]]"}},
               {"second subscriber: the room document before the delta",
                [](ConfRoom& r) { return r.Subscribe("bob", "g1"); },
                {"bob reply chan11 v1 [alice SUBS A=1000]", "alice push PARTIAL v6 n3 [" + bob + " ch[g2,g1]]",
                 "carol push PARTIAL v6 n3 [" + bob + " ch[g2,g1]]", "alice subpush chan11 v1 [" + bob_subs + "]"}},
               {"third subscriber",
                [](ConfRoom& r) { return r.Subscribe("carol", "g1"); },
                {"carol reply chan11 v2 [alice SUBS A=1000 | " + bob_subs + "]",
                 "alice push PARTIAL v7 n3 [carol con m1 A=1002 ch[g1]]",
                 "bob push PARTIAL v7 n3 [carol con m1 A=1002 ch[g1]]", "alice subpush chan11 v2 [carol SUBS A=1002]",
                 "bob subpush chan11 v2 [carol SUBS A=1002]"}},
               {"unsubscription",
                [](ConfRoom& r) { return r.Unsubscribe("bob", "g1"); },
                {"alice push PARTIAL v8 n3 [" + bob + " ch[g2]]", "carol push PARTIAL v8 n3 [" + bob + " ch[g2]]",
                 "alice subpush chan11 v3 [bob@s2 UNSUBS]", "carol subpush chan11 v3 [bob@s2 UNSUBS]"}},
               {"a leave unsubscribes",
                [](ConfRoom& r) { return r.Leave("carol", ""); },
                {"alice push PARTIAL v9 n2 [carol dis:normal]", "bob push PARTIAL v9 n2 [carol dis:normal]",
                 "alice subpush chan11 v4 [carol UNSUBS]"}},
               {"the last subscriber goes: a change nobody hears",
                [](ConfRoom& r) { return r.Unsubscribe("alice", "g1"); },
                {"bob push PARTIAL v10 n2 [alice con m1 A=1000 ch[]]"}},
               {"an empty channel keeps its id and counts on",
                [](ConfRoom& r) { return r.Subscribe("bob", "g1"); },
                {"bob reply chan11 v6 []", "alice push PARTIAL v11 n2 [" + bob + " ch[g2,g1]]"}},
               {"a name of 15 characters",
                [](ConfRoom& r) { return r.Subscribe("alice", "abcdefghijklmno"); },
                {"alice reply chan13 v0 []", "bob push PARTIAL v12 n2 [alice con m1 A=1000 ch[abcdefghijklmno]]"}},
           });
  // Alice and carol have gone from g1 by an unsubscription and by a leave; bob left it once as
  // well and is listed a single time after his return.
  EXPECT_EQ(room.Subscribers("g1"), std::vector<std::string>{"bob"});
}

// RequestStreams answers with an empty string when it takes the request and with a reason
// otherwise. The reason names the first entry that fails, and no entry of a refused request may
// leave a forward, not even those before the bad one.
TEST_F(LcConfRoom, StreamRequestsTakenOrRefusedWhole) {
  struct Case {
    const char* what;
    const char* uid;
    std::vector<StreamReqEntry> entries;
    const char* error;  // "" when taken
    std::vector<Forward> forwards;
  };
  // STOP entries pass without any check of source or channel: 4242 and channel 99 do not exist and
  // are still taken. Requests for the room's own streams are taken too, but add no forward. Source
  // 2002 fails because carol, at offset 2, sends audio only and owns 1002 alone.
  const Case cases[] = {
      {"another member's audio", "alice", {Start(1001)}, "", {{"alice", 1001, 0, 0}}},
      {"video in a channel both are in", "alice", {Start(2001, 11, 720)}, "", {{"alice", 2001, 11, 720}}},
      {"the room's own streams", "carol", {Start(kRoomAudioSrcid), Start(kRoomVideoSrcid)}, "", {}},
      {"every STOP", "alice", {Stop(4242, 99), Stop(1000), Stop(kRoomVideoSrcid, 11)}, "", {}},
      {"own stream", "alice", {Start(1000)}, "a member does not receive its own stream for source 1000", {}},
      {"nobody sends it", "alice", {Start(4242)}, "no member sends for source 4242", {}},
      {"a synthetic talker", "alice", {Start(kSynthAudioBase)}, "no member sends for source 1100", {}},
      {"a medium the sender lacks", "alice", {Start(2002)}, "no member sends for source 2002", {}},
      {"receiver not in the channel",
       "carol",
       {Start(2001, 11)},
       "sender and receiver are not both in channel g1 for source 2001",
       {}},
      {"sender not in the channel",
       "alice",
       {Start(1002, 11)},
       "sender and receiver are not both in channel g1 for source 1002",
       {}},
      {"unknown channel", "alice", {Start(1001, 99)}, "no channel 99 for source 1001", {}},
      {"a room stream in a channel",
       "alice",
       {Start(kRoomAudioSrcid, 11)},
       "the room's streams are not in a channel for source 100",
       {}},
      {"one bad entry refuses the good ones",
       "alice",
       {Start(1001), Start(2001, 11), Start(4242)},
       "no member sends for source 4242",
       {}},
      {"unknown request type",
       "alice",
       {{static_cast<StreamReqType>(5), 1001, 0, 0}},
       "unknown request type 5 for source 1001",
       {}},
      {"no entries", "alice", {}, "stream request without entries", {}},
      {"a stranger", "zed", {Stop(1001)}, "user zed is not in the room", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A taken case leaves forwards behind, so each case gets a new room. The setup is repeated in
    // the same order and gives the same ids, which lets the table use plain numbers.
    room = ConfRoom();
    ThreeMembers();
    EXPECT_EQ(room.RequestStreams(c.uid, c.entries), c.error);
    EXPECT_EQ(room.forwards(), c.forwards);
  }
}

TEST_F(LcConfRoom, ForwardsFollowRequestsChannelsAndLeaves) {
  ThreeMembers();
  struct Step {
    const char* what;
    std::function<void(ConfRoom&)> act;
    std::vector<Forward> forwards;
  };
  // The entries are copied into the returned function because it runs after the table has been
  // built; a reference to the parameter would dangle by then.
  auto req = [](const char* uid, std::vector<StreamReqEntry> e) {
    return [uid, e](ConfRoom& r) { EXPECT_EQ(r.RequestStreams(uid, e), ""); };
  };
  // A forward is told apart by receiver, source and channel. The first two here differ in channel
  // and resolution only and still are two streams that start and stop on their own.
  const Forward a_room{"alice", 1001, 0, 720}, a_chan{"alice", 1001, 11, 180}, b_chan{"bob", 1000, 11, 0},
      c_room{"carol", 2001, 0, 0};
  // The expected lists keep the order in which the streams were first asked for, and the
  // comparison depends on it. When bob leaves g1, both channel streams end, since he sends one and
  // receives the other; carol's room-level stream of his video survives until he leaves the room.
  const Step steps[] = {
      {"start", req("alice", {Start(1001, 0, 360)}), {{"alice", 1001, 0, 360}}},
      {"a second START changes the resolution only", req("alice", {Start(1001, 0, 720)}), {a_room}},
      {"the same source in a channel is another stream", req("alice", {Start(1001, 11, 180)}), {a_room, a_chan}},
      {"more receivers", req("bob", {Start(1000, 11)}), {a_room, a_chan, b_chan}},
      {"", req("carol", {Start(2001)}), {a_room, a_chan, b_chan, c_room}},
      {"STOP ends the room-level stream only", req("alice", {Stop(1001)}), {a_chan, b_chan, c_room}},
      {"a repeated STOP is taken", req("alice", {Stop(1001)}), {a_chan, b_chan, c_room}},
      {"unsubscription ends the channel's streams to and from the member",
       [](ConfRoom& r) { EXPECT_TRUE(r.Unsubscribe("bob", "g1").ok()); },
       {c_room}},
      {"a leave ends the streams from the member", [](ConfRoom& r) { EXPECT_TRUE(r.Leave("bob", "").ok()); }, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act(room);
    EXPECT_EQ(room.forwards(), s.forwards);
  }
}

// Only a change of state gives notices, one per forward of the source and with the channel of that
// forward. Pausing 2001 tells alice alone, under channel 11, because she is its only receiver.
TEST_F(LcConfRoom, PauseAndResumeTellEveryReceiver) {
  ThreeMembers();
  ASSERT_EQ(room.RequestStreams("alice", {Start(1001), Start(2001, 11)}), "");
  ASSERT_EQ(room.RequestStreams("carol", {Start(1001)}), "");
  using S = StreamState;
  struct Step {
    const char* what;
    bool pause;
    uint32_t srcid;
    std::vector<StreamNotice> notices;
    bool paused;
  };
  // A source need not be received to be paused: 1002 has no forwards and the talker 1100 cannot
  // have one, yet both are marked. Ids that nobody sends, and the room's own streams, stay
  // unmarked. The steps share the room, so these marks are still set for the mix check at the end.
  const Step steps[] = {
      {"pause", true, 1001, {{"alice", S::kPause, 1001, 0}, {"carol", S::kPause, 1001, 0}}, true},
      {"paused already", true, 1001, {}, true},
      {"resume", false, 1001, {{"alice", S::kResume, 1001, 0}, {"carol", S::kResume, 1001, 0}}, false},
      {"running already", false, 1001, {}, false},
      {"in a channel", true, 2001, {{"alice", S::kPause, 2001, 11}}, true},
      {"a source nobody receives", true, 1002, {}, true},
      {"a synthetic talker", true, kSynthAudioBase, {}, true},
      {"unknown source", true, 4242, {}, false},
      {"the room's stream", true, kRoomAudioSrcid, {}, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.pause ? room.Pause(s.srcid) : room.Resume(s.srcid), s.notices);
    EXPECT_EQ(room.Paused(s.srcid), s.paused);
  }
  // 1001 was resumed in the third step, while 1002 and 1100 are still paused, so bob's audio is
  // all that remains for alice.
  EXPECT_EQ(room.MixFor("alice"), (std::vector<uint32_t>{1001})) << "paused: carol's audio and the talker";
}

TEST_F(LcConfRoom, FeatureSetsRelayedWithTheSenderStamped) {
  In("alice", kMediaAudio, "sa");
  In("bob");
  In("carol");
  FeatureSetDoc forged = Feature(kFidHold, true, "on", 9);
  // The sender's claim about itself must not reach the others: the relay carries alice and her
  // service id in place of these two values. Sequence number, age and data pass through as they
  // were sent.
  forged.entry.source = "mallory";
  forged.entry.source_svc_id = "x";
  forged.entry.elapse_ms = 1500;
  const FeatureRelay set = room.SetFeature("alice", forged);
  ASSERT_TRUE(set.ok()) << set.error;
  EXPECT_EQ(set.to, (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(FeatureText(set.bytes), "fid=2 seqno=9 ver=- SET source=alice svc=sa elapse=1500 data=on");

  // Bob has set no value here, and his UNSET is still relayed. It names alice as its source but
  // goes out under bob, with an empty service id because he joined without one.
  FeatureSetDoc unset = Feature(kFidHold, false, "", 4);
  unset.entry.source = "alice";
  const FeatureRelay un = room.SetFeature("bob", unset);
  ASSERT_TRUE(un.ok()) << un.error;
  EXPECT_EQ(un.to, (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(FeatureText(un.bytes), "fid=2 seqno=4 ver=- UNSET source=bob svc= elapse=- data=");

  const FeatureRelay stranger = room.SetFeature("zed", Feature(kFidHold, true, "on"));
  EXPECT_EQ(stranger.error, "user zed is not in the room");
  // A refused set has no receivers and no bytes, so a caller that ignored the error would have
  // nothing to send.
  EXPECT_TRUE(stranger.to.empty());
  EXPECT_TRUE(stranger.bytes.empty());
}

TEST_F(LcConfRoom, ExclusiveAndRoomSharedValues) {
  In("alice");
  In("bob");
  In("carol");
  struct Step {
    const char* uid;
    uint32_t fid;
    bool set;
    const char* data;
    const char* error;
  };
  // The steps build on each other. Alice's a1 blocks bob's b1, her own a2 does not collide with
  // a1, and bob's b2 is taken after she has unset. An UNSET by someone who is not the holder is
  // accepted without error.
  const Step steps[] = {
      {"alice", kFidExclusive, true, "a1", ""}, {"bob", kFidExclusive, true, "b1", "feature 4 is held by alice"},
      {"alice", kFidExclusive, true, "a2", ""},  // the holder replaces its value
      {"bob", kFidExclusive, false, "", ""},     // an UNSET is never refused
      {"alice", kFidExclusive, false, "", ""},  {"bob", kFidExclusive, true, "b2", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.uid) + (s.set ? " SET " : " UNSET ") + s.data);
    const FeatureRelay r = room.SetFeature(s.uid, Feature(s.fid, s.set, s.data));
    EXPECT_EQ(r.error, s.error);
    // With three members in the room a relay goes to the two others; a refusal goes to nobody.
    EXPECT_EQ(r.to.size(), r.ok() ? 2u : 0u);
  }
  std::string why;
  auto values = room.QueryFeature("carol", kFidExclusive, &why);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(FeatureText(values[0]), "fid=4 seqno=1 ver=- SET source=bob svc= elapse=- data=b2");
  // The holder's value goes with it.
  ASSERT_TRUE(room.Leave("bob", "").ok());
  // If bob's value outlived him, alice would be refused here with an error naming a holder who is
  // gone.
  EXPECT_TRUE(room.SetFeature("alice", Feature(kFidExclusive, true, "a3")).ok());

  // The room shared contents keep one value, whoever set it last.
  FeatureSetDoc one = Feature(kFidRoomShared, true, "one");
  // Distinct versions make the two values tell themselves apart in the answer, and show that the
  // sender's version is kept with the value.
  one.ver = 1;
  FeatureSetDoc two = Feature(kFidRoomShared, true, "two");
  two.ver = 2;
  ASSERT_TRUE(room.SetFeature("alice", one).ok());
  ASSERT_TRUE(room.SetFeature("carol", two).ok());
  // Dave joins after both values were set, so he can learn of the contents only by asking; the
  // answer has to come from what the room kept.
  In("dave");
  values = room.QueryFeature("dave", kFidRoomShared, &why);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(FeatureText(values[0]), "fid=5 seqno=1 ver=2 SET source=carol svc= elapse=- data=two");
  // Alice set a value herself and is given carol's: with one value for the whole room, hers no
  // longer exists beside it.
  values = room.QueryFeature("alice", kFidRoomShared, &why);
  ASSERT_EQ(values.size(), 1u) << "alice's value was overwritten";
  EXPECT_EQ(FeatureText(values[0]), "fid=5 seqno=1 ver=2 SET source=carol svc= elapse=- data=two");
  // Alice's UNSET removes a value that carol set. That differs from features such as hold, where
  // each member has a value of its own.
  Set("alice", kFidRoomShared, false);
  EXPECT_TRUE(room.QueryFeature("dave", kFidRoomShared, &why).empty()) << "anyone's UNSET drops the room's value";
}

// The answers are compared byte for byte with what SetFeature relayed, so a value has to be kept
// as encoded, with the sender stamped and its age of 700 left as it was at the time of the relay.
TEST_F(LcConfRoom, FeatureQueriesAnswerTheOthersKeptValues) {
  In("alice");
  In("bob");
  In("carol");
  FeatureSetDoc aged = Feature(kFidHold, true, "h", 3);
  aged.entry.elapse_ms = 700;
  const FeatureRelay a = room.SetFeature("alice", aged);
  const FeatureRelay b = room.SetFeature("bob", Feature(kFidHold, true, "h2"));
  ASSERT_TRUE(a.ok() && b.ok());
  struct Case {
    const char* what;
    const char* uid;
    uint32_t fid;
    std::vector<std::vector<uint8_t>> values;
    const char* why;
  };
  // The answers follow the order of the holders, alice before bob. No value and no right to ask
  // both give an empty list; the reason alone tells them apart, and it stays empty when there is
  // simply nothing to report.
  const Case cases[] = {
      {"every holder's value as relayed, ages unchanged", "carol", kFidHold, {a.bytes, b.bytes}, ""},
      {"never the asker's own", "alice", kFidHold, {b.bytes}, ""},
      {"nobody holds one", "carol", 3, {}, ""},
      {"fid out of range", "carol", kFeatureIdLimit, {}, "no feature 32"},
      {"a stranger", "zed", kFidHold, {}, "user zed is not in the room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled beforehand so that the check below also shows that a successful query clears the
    // reason instead of leaving an old one in place.
    std::string why = "stale";
    EXPECT_EQ(room.QueryFeature(c.uid, c.fid, &why), c.values);
    EXPECT_EQ(why, c.why);
  }
  Set("bob", kFidHold, false);
  std::string why;
  EXPECT_EQ(room.QueryFeature("carol", kFidHold, &why), std::vector<std::vector<uint8_t>>{a.bytes});
  ASSERT_TRUE(room.Leave("alice", "").ok());
  EXPECT_TRUE(room.QueryFeature("carol", kFidHold, &why).empty()) << "a leave drops the member's values";
}

// Hold and microphone are two separate marks, and either one keeps a member out of the mixes of
// the others. Bob sets both, and clearing the microphone mark leaves him out until the hold ends
// as well.
TEST_F(LcConfRoom, HoldAndMuteLeaveTheMix) {
  ThreeMembers();
  EXPECT_EQ(room.MixFor("alice"), (std::vector<uint32_t>{1001, 1002, 1100}));
  struct Step {
    const char* what;
    const char* uid;
    uint32_t fid;
    bool set;
    bool bob_held, bob_muted;
    std::vector<uint32_t> mix;  // alice's
  };
  // Setting the microphone feature means muted and unsetting it means open. Each step starts from
  // the state the one before it left, so the order of the table matters.
  const Step steps[] = {
      {"bob mutes", "bob", kFidMic, true, false, true, {1002, 1100}},
      {"bob holds too", "bob", kFidHold, true, true, true, {1002, 1100}},
      {"bob unmutes while held", "bob", kFidMic, false, true, false, {1002, 1100}},
      {"bob resumes", "bob", kFidHold, false, false, false, {1001, 1002, 1100}},
      {"another feature of bob", "bob", 3, true, false, false, {1001, 1002, 1100}},
      {"carol holds", "carol", kFidHold, true, false, false, {1001, 1100}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Set(s.uid, s.fid, s.set, s.set ? "on" : "");
    EXPECT_EQ(room.Held("bob"), s.bob_held);
    EXPECT_EQ(room.Muted("bob"), s.bob_muted);
    EXPECT_EQ(room.MixFor("alice"), s.mix);
  }
  // Carol still holds from the last step, so bob hears alice's 1000 and the talker but not 1002.
  EXPECT_EQ(room.MixFor("bob"), (std::vector<uint32_t>{1000, 1100})) << "never the member's own audio";
  // The mix travels as the room's audio stream, so stopping that one source empties it whole,
  // synthetic talker included. Starting it again brings back the current mix, with carol still
  // missing because of her hold.
  ASSERT_EQ(room.RequestStreams("alice", {Stop(kRoomAudioSrcid)}), "");
  EXPECT_TRUE(room.MixFor("alice").empty()) << "the room audio stopped";
  ASSERT_EQ(room.RequestStreams("alice", {Start(kRoomAudioSrcid)}), "");
  EXPECT_EQ(room.MixFor("alice"), (std::vector<uint32_t>{1001, 1100}));
  EXPECT_TRUE(room.MixFor("zed").empty());
}

TEST_F(LcConfRoom, MemberInformationAnswersTheOwnersOfAskedIds) {
  In("alice");
  In("bob", kMediaVideo, "s2");
  // Video and data are asked for and audio is added by the room, which makes m7 and the three ids
  // 1002, 2002 and 3002.
  In("carol", kMediaVideo | kMediaData);
  room.AddSynthTalker();
  const std::string bob = "bob@s2 con m3 A=1001,V=2001 ch[]", carol = "carol con m7 A=1002,V=2002,D=3002 ch[]";
  struct Case {
    const char* what;
    std::vector<uint32_t> ids;
    std::string answer;
  };
  // Ids that lead to no other member are dropped without an error. 3001 would be bob's data id,
  // but he has no data stream; alice's own id and the talker are left out as well. The answer is
  // sent even when it is empty.
  const Case cases[] = {
      {"a member's audio", {1001}, "[" + bob + "]"},
      {"two ids of one member answer it once", {2001, 1001}, "[" + bob + "]"},
      {"in the order asked", {3002, 1001}, "[" + carol + " | " + bob + "]"},
      {"own id", {1000}, "[]"},
      {"synthetic talker", {kSynthAudioBase}, "[]"},
      {"ids nobody sends", {9999, 3001}, "[]"},
      {"the room's streams", {kRoomAudioSrcid, kRoomVideoSrcid}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lines(room.MemberInfo("alice", c.ids)), std::vector<std::string>{"alice reply mm " + c.answer});
  }
}

TEST_F(LcConfRoom, SyntheticTalkers) {
  In("alice");
  // Talkers take consecutive ids from the base. Unlike members they cannot leave, so the numbering
  // simply runs until the limit.
  for (uint32_t n = 0; n < kMaxSynth; ++n) ASSERT_EQ(room.AddSynthTalker(), kSynthAudioBase + n);
  // Zero stands for "no id left" and is no source id, so callers can test the result directly.
  EXPECT_EQ(room.AddSynthTalker(), 0u) << "none left";
  // The last talker has to stay below the first video id, or one number could mean a talker and a
  // member's video.
  EXPECT_LT(kSynthAudioBase + kMaxSynth - 1, kMemberVideoBase);
  // A talker belongs to no member, so code that looks up the owner of an id out of the mix has to
  // expect null.
  EXPECT_EQ(room.OwnerOf(kSynthAudioBase), nullptr);
  const auto mix = room.MixFor("alice");
  ASSERT_EQ(mix.size(), kMaxSynth);
  EXPECT_EQ(mix.front(), kSynthAudioBase);
  EXPECT_EQ(mix.back(), kSynthAudioBase + kMaxSynth - 1);
}

TEST_F(LcConfRoom, MicrophoneControlTargets) {
  In("alice");
  In("bob");
  In("carol");
  struct Case {
    const char* uid;
    const char* target;
    std::vector<std::string> to;
    const char* why;
  };
  // An empty target means everyone but the sender, in the order they joined. An empty result alone
  // does not say why, so refusals also fill in the reason.
  const Case cases[] = {
      {"alice", "bob", {"bob"}, ""},
      {"alice", "", {"bob", "carol"}, ""},
      {"alice", "alice", {}, "a member controls its own microphone itself"},
      {"alice", "zed", {}, "target zed is not in the room"},
      {"zed", "bob", {}, "user zed is not in the room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uid) + " -> " + c.target);
    std::string why = "stale";
    EXPECT_EQ(room.MicControlTargets(c.uid, c.target, &why), c.to);
    EXPECT_EQ(why, c.why);
  }
}

// A member hears the others whose audio goes to the main room or to a channel it has subscribed,
// whatever its own destination. With alice sending into g1, bob still hears her, carol does not,
// and alice goes on hearing carol from the main room.
TEST_F(LcConfRoom, AudioGoesToTheMainRoomOrASubscribedChannel) {
  ThreeMembers();  // alice 1000, bob 1001, carol 1002; alice and bob in g1 (11)
  Sub("carol", "g2");
  // Carol is the first subscriber of g2 and so creates it. The id is read before the table is
  // built, because the expected destinations use its value.
  const int64_t g2 = room.ChanId("g2");
  using Ids = std::vector<uint32_t>;
  struct Step {
    const char* what;
    std::function<std::string()> act;
    std::string why;  // empty: taken
    int64_t alice_dest, bob_dest, carol_dest;
    Ids alice, bob, carol;  // what each hears
  };
  // Destination 0 is the main room. In step "carol talks into g2" she drops out of both other
  // mixes, as neither has g2, while she hears only the talker because alice and bob are in g1.
  // Unsubscribing the channel a member sends into puts it back to 0; alice, already at 0, can drop
  // g1 without any effect on her audio.
  const Step steps[] = {
      {"everyone starts in the main room", [] { return std::string(); }, "", 0, 0, 0,
       {1001, 1002, 1100}, {1000, 1002, 1100}, {1000, 1001, 1100}},
      {"alice sends into g1: carol loses her", [&] { return room.SetAudioDest("alice", 11); }, "", 11, 0, 0,
       {1001, 1002, 1100}, {1000, 1002, 1100}, {1001, 1100}},
      {"carol cannot send into g1 unsubscribed", [&] { return room.SetAudioDest("carol", 11); },
       "user carol has not subscribed channel g1", 11, 0, 0, {1001, 1002, 1100}, {1000, 1002, 1100}, {1001, 1100}},
      {"an unknown channel", [&] { return room.SetAudioDest("bob", 99); }, "no channel of id 99", 11, 0, 0,
       {1001, 1002, 1100}, {1000, 1002, 1100}, {1001, 1100}},
      {"someone not in the room", [&] { return room.SetAudioDest("zed", 0); }, "user zed is not in the room", 11, 0,
       0, {1001, 1002, 1100}, {1000, 1002, 1100}, {1001, 1100}},
      {"bob follows alice into g1", [&] { return room.SetAudioDest("bob", 11); }, "", 11, 11, 0,
       {1001, 1002, 1100}, {1000, 1002, 1100}, {1100}},
      {"carol talks into g2, where no one else is", [&] { return room.SetAudioDest("carol", g2); }, "", 11, 11, g2,
       {1001, 1100}, {1000, 1100}, {1100}},
      {"alice back in the main room", [&] { return room.SetAudioDest("alice", 0); }, "", 0, 11, g2,
       {1001, 1100}, {1000, 1100}, {1000, 1100}},
      {"bob unsubscribes g1 while talking in it: back in the main room",
       [&] { return room.Unsubscribe("bob", "g1").error; }, "", 0, 0, g2, {1001, 1100}, {1000, 1100},
       {1000, 1001, 1100}},
      {"unsubscribing another channel keeps the destination", [&] { return room.Unsubscribe("alice", "g1").error; },
       "", 0, 0, g2, {1001, 1100}, {1000, 1100}, {1000, 1001, 1100}},
      {"carol leaves g2: back in the main room", [&] { return room.Unsubscribe("carol", "g2").error; }, "", 0, 0, 0,
       {1001, 1002, 1100}, {1000, 1002, 1100}, {1000, 1001, 1100}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Taken before each step, since the taken ones change it. The snapshot contains the audio
    // destination, so a refused call that still moved it would be caught.
    const std::string before = State();
    EXPECT_EQ(s.act(), s.why);
    if (!s.why.empty()) { EXPECT_EQ(State(), before); }
    EXPECT_EQ(room.AudioDest("alice"), s.alice_dest);
    EXPECT_EQ(room.AudioDest("bob"), s.bob_dest);
    EXPECT_EQ(room.AudioDest("carol"), s.carol_dest);
    EXPECT_EQ(room.MixFor("alice"), s.alice);
    EXPECT_EQ(room.MixFor("bob"), s.bob);
    EXPECT_EQ(room.MixFor("carol"), s.carol);
  }
  // A leave takes the destination with the member: back, it is a new
  // member in the main room.
  Sub("bob", "g1");
  ASSERT_EQ(room.SetAudioDest("bob", 11), "");
  ASSERT_TRUE(room.Leave("bob", "").ok());
  // Someone who is not in the room reads as destination 0, the same as a member in the main room,
  // so this value alone does not prove membership.
  EXPECT_EQ(room.AudioDest("bob"), 0);
  In("bob");
  EXPECT_EQ(room.AudioDest("bob"), 0);
  // Bob's return is the fourth join, so he is heard as 1003 and no longer as 1001. Carol hears him
  // because he is back in the main room, which she would not if his old destination 11 had stuck.
  EXPECT_EQ(room.MixFor("carol"), (Ids{1000, 1003, 1100}));
}

// ---- the members' clients -------------------------------------------------

// Every member's client as the call engine keeps it: a room info and one
// channel info per subscribed channel on a real call, fed exactly the
// documents the room addressed to that member, with the glue the engine's
// conference puts between them (room changes move channel members, a
// changed room drops its disconnected members and re-offers the channels'
// pending ones, a subscription's answer adds the room's members of the
// channel).
class LcConfRoomClients : public ::testing::Test, public ConfCallFixture {
 protected:
  // Its address is handed to the engine as callback context, so the object must not move; that is
  // why clients are held by pointer. Channel documents are addressed by id while the engine's
  // objects are looked up by name, hence the second map.
  struct Client {
    mrl_conf_room_info_t* room = nullptr;
    std::map<std::string, mrl_conf_chan_info_t*> chans;  // by name
    std::map<int64_t, std::string> chan_names;           // by channel id
  };

  // The engine's objects are released on the call queue like every other use of them here, and
  // before the map of clients goes, since their callbacks still point at these clients.
  ~LcConfRoomClients() override {
    OnCallQueue([&] {
      for (auto& [uid, c] : clients_) Drop(c.get());
    });
  }

  void Join(const std::string& uid, uint32_t media, const std::string& svc = "") {
    const RoomResult r = conf_.Join(uid, svc, media, {});
    ASSERT_TRUE(r.ok()) << r.error;
    auto c = std::make_unique<Client>();
    Client* raw = c.get();
    OnCallQueue([&] {
      // The user id tells the engine which member this client is. The raw pointer comes back to
      // the channel callback as its context.
      raw->room = mrl_conf_room_info_create(nullptr, uid.c_str(), _mrl_call_get_wq(call_), nullptr, nullptr,
                                            OnRoomChanUpdate, raw);
    });
    ASSERT_NE(raw->room, nullptr);
    // The client has to be registered before the documents are handed out, because the first of
    // them is the reply to this very member.
    clients_[uid] = std::move(c);
    Deliver(r);
  }
  void Leave(const std::string& uid) {
    const RoomResult r = conf_.Leave(uid, "");
    ASSERT_TRUE(r.ok()) << r.error;
    // The client goes before the documents are delivered. The room must not address the one who
    // left any more, and if it does, the delivery finds no client and fails the test.
    OnCallQueue([&] { Drop(clients_.at(uid).get()); });
    clients_.erase(uid);
    Deliver(r);
  }
  void Subscribe(const std::string& uid, const std::string& chan) {
    const RoomResult r = conf_.Subscribe(uid, chan);
    ASSERT_TRUE(r.ok()) << r.error;
    // The reply to the subscriber has to come first, because the channel's id is taken from it
    // below.
    ASSERT_FALSE(r.docs.empty());
    ASSERT_EQ(r.docs[0].to, uid);
    ASSERT_EQ(r.docs[0].via, DocVia::kReply);
    Client* c = clients_.at(uid).get();
    OnCallQueue([&] {
      // The channel object exists before any document is delivered, so the reply finds it, and so
      // does the room's membership callback if a document triggers it.
      c->chans[chan] =
          mrl_conf_chan_info_create(call_, chan.c_str(), nullptr, nullptr, nullptr, nullptr, OnChanLookup, c);
      c->chan_names[r.docs[0].chan_id] = chan;
    });
    Deliver(r);
  }
  void Unsubscribe(const std::string& uid, const std::string& chan) {
    const RoomResult r = conf_.Unsubscribe(uid, chan);
    ASSERT_TRUE(r.ok()) << r.error;
    Client* c = clients_.at(uid).get();
    OnCallQueue([&] {
      mrl_conf_chan_info_release(c->chans.at(chan));
      c->chans.erase(chan);
      // The room still knows the id after the unsubscription, since a channel keeps it even when
      // empty. With the entry gone, a channel document that still came for this member would be
      // reported as a failure.
      c->chan_names.erase(conf_.ChanId(chan));
    });
    Deliver(r);
  }

  // Every client's picture of the others against the room's.
  void Check(const char* when) {
    SCOPED_TRACE(when);
    for (auto& [member, client] : clients_) {
      // Structured bindings cannot be captured by a lambda in C++17, so the name and the pointer
      // get ordinary variables for the tasks below.
      const std::string& uid = member;
      Client* c = client.get();
      SCOPED_TRACE("client " + uid);
      // Keyed by the displayed peer, so the order in which the two sides list members does not
      // matter. The order of sources and channels inside an entry does, as they are joined into
      // one text.
      std::map<std::string, std::string> want, got;
      for (const RoomMember& m : conf_.members()) {
        // A client's list holds the others and not itself, as the room's documents leave out the
        // receiver.
        if (m.uid == uid) continue;
        std::vector<std::string> srcs;
        for (const ConfSource& s : m.Sources()) srcs.push_back(s.name + "=" + std::to_string(s.srcid));
        want[Who(m.uid.c_str(), m.svc_id.c_str())] = JoinText(srcs, ",") + " ch[" + JoinText(m.chans, ",") + "]";
      }
      uint32_t total = 0;
      // Engine objects are read on their own queue, and the results are copied into locals of this
      // function. The code after the call uses them at once, so it depends on the task having
      // finished by then.
      OnCallQueue([&] {
        total = mrl_conf_room_info_get_total(c->room);
        mrl_conf_each_obj(mrl_conf_room_info_get_members(c->room), [&](void* o) {
          auto* m = static_cast<mrl_conf_member_t*>(o);
          // Members that are marked as gone but still listed do not count as part of the picture.
          if (!m->connected) return;
          std::vector<std::string> srcs, chans;
          for (uint32_t i = 0; i < m->media_cnt; ++i)
            srcs.push_back(std::string(osm_ostr_get_str(m->media[i].name)) + "=" + std::to_string(m->media[i].srcid));
          mrl_conf_each_obj(m->chan_names,
                            [&](void* s) { chans.push_back(osm_ostr_get_str(static_cast<osm_ostr_t*>(s))); });
          got[m->id->display] = JoinText(srcs, ",") + " ch[" + JoinText(chans, ",") + "]";
        });
      });
      EXPECT_EQ(got, want);
      // Unlike the member list, the total includes the client's own user, so it is compared with
      // the full size of the room.
      EXPECT_EQ(total, conf_.members().size());

      for (auto& [chan_name, chan_info] : c->chans) {
        const std::string& name = chan_name;
        mrl_conf_chan_info_t* chan = chan_info;
        SCOPED_TRACE("channel " + name);
        std::map<std::string, uint32_t> want_ch, got_ch;
        for (const std::string& s : conf_.Subscribers(name)) {
          const RoomMember* m = conf_.Find(s);
          // Compares the media of a channel member and not just its presence, which shows that the
          // client connected the channel's entry with the right streams.
          if (s != uid) want_ch[Who(s.c_str(), m->svc_id.c_str())] = m->media;
        }
        size_t pending = 0;
        OnCallQueue([&] {
          mrl_conf_each_obj(mrl_conf_chan_info_get_members(chan), [&](void* o) {
            auto* m = static_cast<mrl_conf_chan_member_t*>(o);
            got_ch[mrl_conf_chan_member_get_id(m)->display] = mrl_conf_chan_member_get_media(m);
          });
          pending = osm_array_get_count(mrl_conf_chan_info_get_pending(chan));
        });
        EXPECT_EQ(got_ch, want_ch);
        // A pending entry is a channel member the client could not yet match with the room. After
        // all documents of an event have arrived none may be left, or that member would stay
        // invisible in the channel.
        EXPECT_EQ(pending, 0u);
      }
    }
  }

 private:
  // Work queue only.
  static void Drop(Client* c) {
    // Channels go first, because their lookup callback reaches into the room info of the same
    // client.
    for (auto& [name, chan] : c->chans) mrl_conf_chan_info_release(chan);
    c->chans.clear();
    mrl_conf_room_info_release(c->room);
    c->room = nullptr;
  }
  static void OnRoomChanUpdate(mrl_conf_room_info_t*, const char* chan, osm_array_t* joined, osm_array_t* left,
                               void* ctx) {
    auto* c = static_cast<Client*>(ctx);
    // Room documents name the channels of other members, and this client may have subscribed none
    // of them. A change in such a channel is ignored.
    auto it = c->chans.find(chan);
    if (it != c->chans.end()) mrl_conf_chan_info_update_members(it->second, joined, left);
  }
  // Lets a channel find the room's member behind a peer id. An absent service id is passed on as
  // null, so a user without one is looked up as such.
  static void* OnChanLookup(mrl_conf_chan_info_t*, mrl_peer_id_t* id, void* ctx) {
    auto* c = static_cast<Client*>(ctx);
    return mrl_conf_room_info_find_member(c->room, osm_ostr_get_str(id->userid),
                                          id->svc_id ? osm_ostr_get_str(id->svc_id) : nullptr);
  }

  // Hands each document to its member's client, one task each, letting the
  // notices a document posts run before the next one arrives.
  void Deliver(const RoomResult& r) {
    // Documents go out in the room's order, one after another. For a subscription, the room
    // document reaches the others before the channel delta, and the client has to cope with
    // exactly that sequence.
    for (const RoomDoc& d : r.docs) {
      SCOPED_TRACE(DocLine(d));
      auto it = clients_.find(d.to);
      if (it == clients_.end()) {
        ADD_FAILURE() << "a document for " << d.to << ", who is not in the room";
        continue;
      }
      Client* c = it->second.get();
      // Stays null for room documents; the task below uses it to tell the two kinds apart.
      mrl_conf_chan_info_t* chan = nullptr;
      if (d.content_type == QRN_CONTENT_TYPE_CHANNEL_INFO) {
        auto name = c->chan_names.find(d.chan_id);
        if (name == c->chan_names.end()) {
          ADD_FAILURE() << "a channel document for " << d.to << ", who has not subscribed channel " << d.chan_id;
          continue;
        }
        chan = c->chans.at(name->second);
      }
      OnCallQueue([&] {
        if (chan) {
          mrl_conf_chan_info_set_contents(chan, d.content_type, QRN_COMP_TYPE_NONE, d.bytes.data(), d.bytes.size());
          // A pushed delta ends here, since it names just the members that changed. The reply to a
          // new subscription goes on, because the room may already know members of that channel
          // whom the fresh channel object has not been told about.
          if (d.via != DocVia::kReply) return;
          // Collects the members the room info already lists with this channel and reports them as
          // joined, without any that left. The array is only needed for this call and is released
          // right after it.
          osm_array_t* joined = osm_array_create(nullptr);
          mrl_conf_each_obj(mrl_conf_room_info_get_members(c->room), [&](void* o) {
            auto* m = static_cast<mrl_conf_member_t*>(o);
            if (mrl_conf_member_has_chan(m, mrl_conf_chan_info_get_name(chan))) osm_array_obj_add(joined, m->id);
          });
          mrl_conf_chan_info_update_members(chan, joined, nullptr);
          osm_array_release(joined);
          return;
        }
        // A document that changes nothing ends here. Otherwise the order matters: the update
        // first, then the removal of members it marked as gone, and last the channels, which retry
        // their pending members against the cleaned list.
        if (!mrl_conf_room_info_update(c->room, d.content_type, d.bytes.data(), d.bytes.size())) return;
        mrl_conf_room_info_remove_disconnected(c->room);
        for (auto& [name, ch] : c->chans) mrl_conf_chan_info_notify_room_member_update(ch);
      });
      // Runs outside the task above, so work the document posted to the queue is finished before
      // the next document arrives and before a check reads the result.
      Drain();
    }
  }

  // The room under test; it decides who gets which document, and its members and subscribers are
  // the reference for the checks.
  ConfRoom conf_;
  std::map<std::string, std::unique_ptr<Client>> clients_;
};

// Compares all clients with the room after each group of events, so a failure points to the last
// few calls.
TEST_F(LcConfRoomClients, EngineClientsFollowTheRoom) {
  Join("alice", kMediaAudio);
  Check("alice joined");
  Join("bob", kMediaVideo, "s2");
  Check("bob joined");
  Subscribe("alice", "g1");
  Subscribe("bob", "g1");
  Check("both in g1");
  // Carol joins when g1 already has two members. She learns their channels from her first full
  // list, before she has a channel object, and her subscription then has to pick them up from
  // there.
  Join("carol", kMediaVideo | kMediaData);
  Subscribe("carol", "g1");
  Subscribe("carol", "g2");
  Subscribe("bob", "g2");
  Check("carol joined and subscribed");
  Unsubscribe("bob", "g1");
  Check("bob left g1");
  // Alice leaves while still subscribed to g1, so carol gets the departure twice, as a room
  // document and as a channel document, and both have to end in the same picture.
  Leave("alice");
  Check("alice left");
  // Bob leaves while in g2 and returns as the fourth to join, with 1003 and 2003. Carol's client
  // must replace the old entry under the same name and service id and not keep his former ids or
  // channels.
  Leave("bob");
  Join("bob", kMediaVideo, "s2");
  Subscribe("bob", "g1");
  Check("bob came back with new ids");
  // Bob is the only one left, so his client has to end up with no others, a total of one and an
  // empty g1.
  Leave("carol");
  Check("carol left");
}

}  // namespace

// The conference server's documents read back by the call engine's own
// readers (room info, channel info and the feature-set intake of the call),
// which is what the clients run; the fields a value does not carry left out
// of the wire; and the server's decoders over requests written byte by
// byte, the ones they must refuse among them.
#include "platforms/win32/tests/loopback_call/server/lc_conf_docs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_util.h"
#include "callengine/mediaset/mrl_conf_chan_info.h"
#include "callengine/mediaset/mrl_conf_room_info.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/tests/mrl_conf_call_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "conference_info.pb.h"
#include "feature_share.pb.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/qrn_codes.h"

namespace {

using namespace lcall;
using Bytes = std::vector<uint8_t>;

// ---- protobuf wire bytes by hand ------------------------------------------

Bytes operator+(Bytes a, const Bytes& b) {
  // The left operand is taken by value, so the bytes are appended to a copy. That lets a table
  // reuse named pieces, as head + set_entry + set_entry does, without changing them.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Base-128 encoding, lowest seven bits first, with the top bit set on each byte that has another
// after it. 1001 goes out as E9 07: 0x69 is 105, and 7 * 128 adds 896. Zero never enters the loop
// and still gives one byte, 00.
Bytes Varint(uint64_t v) {
  Bytes out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
  return out;
}
// The tag is the field number shifted by three with wire type 0 in the low bits. VarintField(1,
// 1001) is 08 E9 07. The value is written even when it is 0, which is how the cases below put an
// explicit zero on the wire.
Bytes VarintField(uint32_t field, uint64_t v) { return Varint(field << 3) + Varint(v); }
// Wire type 2 puts the body's length between tag and body, so strings, nested messages and packed
// numbers are all built with it. LenField(2, Str("alice")) is 12 05 and the five letters.
Bytes LenField(uint32_t field, const Bytes& body) { return Varint(field << 3 | 2) + Varint(body.size()) + body; }
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  // The separator depends on the text so far being empty, not on the position, so empty leading
  // parts leave no separator behind. An empty list gives an empty string.
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// ---- the engine's room info -----------------------------------------------

// A room info on a work queue of its own, as a client's conference keeps it.
class EngineRoom {
 public:
  // The queue has to exist before the room, which is created with it. From then on the class
  // touches the room only through OnQueue.
  EngineRoom() {
    osm_init();
    wq_ = osm_workqueue_create(nullptr, "lc-docs-wq", OSM_WQ_PRIO_DEFAULT);
    room_ = mrl_conf_room_info_create(nullptr, "lc-docs", wq_, nullptr, nullptr, nullptr, nullptr);
  }
  ~EngineRoom() {
    // The room goes first and on its own queue; the queue can be released only after that, since
    // this very step runs on it.
    OnQueue([&] { mrl_conf_room_info_release(room_); });
    osm_workqueue_release(wq_);
  }
  EngineRoom(const EngineRoom&) = delete;
  EngineRoom& operator=(const EngineRoom&) = delete;

  template <typename F>
  void OnQueue(F fn) {
    // The C callback takes a single pointer, so the callable's address travels in a struct on this
    // stack frame and the captureless lambda casts it back. This relies on the sync call having
    // run the callback before it returns. The callers rely on it too: they capture locals by
    // reference and read the results straight afterwards.
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(
        wq_, [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }

  // Returns the engine's own answer to whether the document was taken, which is how the tests tell
  // an applied version from a dropped one.
  bool Apply(uint32_t content_type, const Bytes& doc) {
    bool changed = false;
    OnQueue([&] { changed = mrl_conf_room_info_update(room_, content_type, doc.data(), doc.size()); });
    return changed;
  }

  // Every member as "uid[@svc] con|dis:phrase A=1,V=2 ch[a,b] f[0,2]".
  std::string Summary() {
    std::vector<std::string> out;
    // The whole text is built on the queue. Names are copied into std::string there, so no pointer
    // into the engine's members is used after the closure ends.
    OnQueue([&] {
      mrl_conf_each_obj(mrl_conf_room_info_get_members(room_), [&](void* o) {
        auto* m = static_cast<mrl_conf_member_t*>(o);
        std::vector<std::string> media, chans, fids;
        for (uint32_t i = 0; i < m->media_cnt; ++i)
          media.push_back(std::string(osm_ostr_get_str(m->media[i].name)) + "=" + std::to_string(m->media[i].srcid));
        mrl_conf_each_obj(m->chan_names,
                          [&](void* c) { chans.push_back(osm_ostr_get_str(static_cast<osm_ostr_t*>(c))); });
        for (uint32_t i = 0; i < m->fid_cnt; ++i) fids.push_back(std::to_string(m->fids[i]));
        // A member who left without a phrase reads "dis:" with nothing behind it, so a missing
        // phrase still differs from a connected member.
        std::string state = m->connected ? "con" : "dis:";
        if (!m->connected && m->dis_phrase) state += osm_ostr_get_str(m->dis_phrase);
        out.push_back(std::string(m->id->display) + " " + state + " " + (media.empty() ? "-" : Join(media, ",")) +
                      " ch[" + Join(chans, ",") + "] f[" + Join(fids, ",") + "]");
      });
    });
    return Join(out, " | ");
  }
  uint32_t Total() {
    uint32_t n = 0;
    OnQueue([&] { n = mrl_conf_room_info_get_total(room_); });
    return n;
  }
  // The user id the source-id map gives `srcid`, or "-".
  std::string OwnerOf(uint32_t srcid) {
    // The member pointer is used only inside the closure, and its name is copied out before the
    // queue moves on. A source id that maps to nobody leaves the dash in place.
    std::string uid = "-";
    OnQueue([&] {
      if (mrl_conf_member_t* m = mrl_conf_room_info_find_member_by_srcid(room_, srcid)) uid = m->id->display;
    });
    return uid;
  }

 private:
  osm_workqueue_t* wq_ = nullptr;
  mrl_conf_room_info_t* room_ = nullptr;
};

// Two tests compare this member's summary word for word, so a change here has to be carried into
// their expected strings. Feature id 0 is in the list because zero is a valid id that must survive
// the encoding.
ConfMember Alice() {
  ConfMember a;
  a.uid = "alice";
  a.svc_id = "svc1";
  a.comm_type_flags = 3;
  a.fids = {0, 2};
  a.sources = {{"A", 1000}, {"V", 2000}};
  a.chan_names = {"g1", "g2"};
  return a;
}

TEST(LcConfDocs, ConferenceInfoReadByEngineRoom) {
  ConfMember bob;
  bob.uid = "bob";
  bob.comm_type_flags = 1;
  bob.sources = {{"A", 1001}};
  EngineRoom r;
  ASSERT_TRUE(
      r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, EncodeConferenceInfo(ConfDocType::kFull, 1, 3, {Alice(), bob})));
  EXPECT_EQ(r.Summary(), "alice@svc1 con A=1000,V=2000 ch[g1,g2] f[0,2] | bob con A=1001 ch[] f[]");
  // Three is given although only two members are listed, which shows that the total comes from the
  // document's count and not from the length of the list.
  EXPECT_EQ(r.Total(), 3u);
  EXPECT_EQ(r.OwnerOf(2000), "alice@svc1");

  // A leave without the total: the engine keeps the total it had.
  ConfMember gone;
  gone.uid = "bob";
  gone.connect = false;
  gone.dis_phrase = "network";
  ASSERT_TRUE(
      r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, EncodeConferenceInfo(ConfDocType::kPartial, 2, std::nullopt, {gone})));
  // A partial document touches only the members it names: alice is unchanged. Bob stays in the
  // list as disconnected, with the media he had gone, and so his source id no longer finds him
  // below.
  EXPECT_EQ(r.Summary(), "alice@svc1 con A=1000,V=2000 ch[g1,g2] f[0,2] | bob dis:network - ch[] f[]");
  EXPECT_EQ(r.Total(), 3u);
  EXPECT_EQ(r.OwnerOf(1001), "-");

  // The version travels as given: the engine takes a later one and drops an
  // equal one, FULL or not.
  EXPECT_FALSE(r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, EncodeConferenceInfo(ConfDocType::kFull, 2, 1, {})));
  // Versions need not be consecutive, as 2 to 7 is taken. A full document replaces the list, so
  // with no members it empties the room, while the total still follows the count it carries.
  ASSERT_TRUE(r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, EncodeConferenceInfo(ConfDocType::kFull, 7, 1, {})));
  EXPECT_EQ(r.Summary(), "");
  EXPECT_EQ(r.Total(), 1u);
}

TEST(LcConfDocs, ConfmmInfoReadByEngineRoom) {
  EngineRoom r;
  // This document is encoded without a version or a total, and the room accepts it as its first
  // one. Its members enter the source-id map as they do from a conference document.
  ASSERT_TRUE(r.Apply(QRN_CONTENT_TYPE_MEMBER_INFO, EncodeConfmmInfo({Alice()})));
  EXPECT_EQ(r.Summary(), "alice@svc1 con A=1000,V=2000 ch[g1,g2] f[0,2]");
  EXPECT_EQ(r.OwnerOf(1000), "alice@svc1");
}

// The presence of each optional field on the wire, through protobuf-c.
TEST(LcConfDocs, OptionalFieldsLeftOutWhenAbsent) {
  struct MemberCase {
    const char* what;
    std::string svc_id;
    bool connect;
    std::string phrase;
    const char* want_svc;     // null: absent
    const char* want_phrase;  // null: absent
  };
  const MemberCase cases[] = {
      {"connected, no service id", "", true, "", nullptr, nullptr},
      {"connected with a stray phrase", "s", true, "stray", "s", nullptr},
      {"left without phrase", "", false, "", nullptr, nullptr},
      {"left with phrase", "s", false, "bye", "s", "bye"},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.what);
    ConfMember m;
    m.uid = "u";
    m.svc_id = c.svc_id;
    m.connect = c.connect;
    m.dis_phrase = c.phrase;
    // Each member case runs with no total and with a total of 0. The two must differ on the wire:
    // zero is a count that was given, and only the empty optional leaves the count message out.
    for (std::optional<uint32_t> total : {std::optional<uint32_t>{}, std::optional<uint32_t>{0}}) {
      const Bytes b = EncodeConferenceInfo(ConfDocType::kPartial, 0, total, {m});
      ConferenceInfo* doc = conference_info__unpack(&qrn_pb_allocator, b.size(), b.data());
      ASSERT_NE(doc, nullptr);
      EXPECT_TRUE(doc->has_state_type && doc->has_ver) << "PARTIAL and version 0 are values, not absences";
      EXPECT_EQ(doc->count != nullptr, total.has_value());
      if (doc->count) { EXPECT_TRUE(doc->count->has_whole); }
      ASSERT_EQ(doc->n_members, 1u);
      const MemberInfo* mi = doc->members[0];
      EXPECT_TRUE(mi->has_connect);
      EXPECT_EQ(mi->connect, c.connect);
      // protobuf-c has no presence flag for strings; a null pointer means absent. Substituting a
      // marker text keeps an absent field apart from one sent as an empty string.
      EXPECT_EQ(mi->svc_id ? std::string(mi->svc_id) : "(absent)", c.want_svc ? c.want_svc : "(absent)");
      EXPECT_EQ(mi->dis_phrase ? std::string(mi->dis_phrase) : "(absent)", c.want_phrase ? c.want_phrase : "(absent)");
      // The unpacked tree has to be freed with the allocator that built it.
      conference_info__free_unpacked(doc, &qrn_pb_allocator);
    }
  }

  // A channel member: no service id when empty; UNSUBS (0) is written out.
  const Bytes b = EncodeChannelInfo(0, {{"u", "", ChanMemberState::kUnsubs, {}}});
  ChannelInfo* ch = channel_info__unpack(&qrn_pb_allocator, b.size(), b.data());
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(ch->has_ver);
  ASSERT_EQ(ch->n_members, 1u);
  EXPECT_EQ(ch->members[0]->svc_id, nullptr);
  // An absent enum would also read as 0, so the value alone proves nothing here; only the flag
  // shows that the state was really sent.
  EXPECT_TRUE(ch->members[0]->has_member_state);
  EXPECT_EQ(qrn_pb_enum_value(ch->members[0]->member_state), static_cast<uint32_t>(CHANMM_INFO__STATE__UNSUBS));
  channel_info__free_unpacked(ch, &qrn_pb_allocator);
}

// ---- the engine's channel info ----------------------------------------------

// A channel on a real call whose room knows every member.
class EngineChan : public ConfCallFixture {
 public:
  EngineChan() {
    OnCallQueue([&] {
      // The last callback ignores the peer id it is asked about and returns its context, this
      // object. Every lookup therefore gets a non-null answer, and no member is missing for want
      // of a room entry.
      chan_ = mrl_conf_chan_info_create(
          call_, "g1", OnParticipants, OnMedia, this, nullptr,
          [](mrl_conf_chan_info_t*, mrl_peer_id_t*, void* ctx) { return ctx; }, this);
    });
  }
  ~EngineChan() override {
    // This body runs before the base fixture is torn down, so the call and its queue are still
    // there for the release.
    OnCallQueue([&] { mrl_conf_chan_info_release(chan_); });
  }
  void Apply(const Bytes& doc) {
    OnCallQueue([&] {
      mrl_conf_chan_info_set_contents(chan_, QRN_CONTENT_TYPE_CHANNEL_INFO, QRN_COMP_TYPE_NONE, doc.data(), doc.size());
    });
  }
  // Every member as "uid[@svc]:media A=1,V=2".
  std::string Members() {
    std::vector<std::string> out;
    OnCallQueue([&] {
      mrl_conf_each_obj(mrl_conf_chan_info_get_members(chan_), [&](void* o) {
        auto* m = static_cast<mrl_conf_chan_member_t*>(o);
        std::string s = std::string(mrl_conf_chan_member_get_id(m)->display) + ":" +
                        std::to_string(mrl_conf_chan_member_get_media(m));
        // Each media bit is asked for separately, and a source id of 0 counts as none and is left
        // out. Alice with audio and video reads "alice@svc1:3 A=1000 V=2000", where 3 is bits 1
        // and 2 together.
        for (const auto& [bit, name] : {std::pair{1u, "A"}, std::pair{2u, "V"}, std::pair{4u, "D"}})
          if (uint32_t id = mrl_conf_chan_member_get_srcid(m, bit))
            s += std::string(" ") + name + "=" + std::to_string(id);
        out.push_back(s);
      });
    });
    return Join(out, " | ");
  }
  mrl_conf_chan_info_t* chan_ = nullptr;
};

TEST(LcConfDocs, ChannelInfoReadByEngineChannel) {
  EngineChan c;
  c.Apply(EncodeChannelInfo(0, {{"alice", "svc1", ChanMemberState::kSubs, {{"A", 1000}, {"V", 2000}}},
                                {"bob", "", ChanMemberState::kSubs, {{"A", 1001}}},
                                {"carol", "", ChanMemberState::kUnsubs, {}}}));
  EXPECT_EQ(c.Members(), "alice@svc1:3 A=1000 V=2000 | bob:1 A=1001");
  // Carol is unsubscribed in the first document, so she is neither a member nor an event. A new
  // member counts from audio alone: alice's added video shows as 1>3, while bob, with audio only,
  // causes no media line.
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"parti g1 +alice +bob", "media g1 alice 1>3"}));
  c.Forget();
  c.Apply(EncodeChannelInfo(
      1, {{"alice", "svc1", ChanMemberState::kMediaChange, {{"A", 1000}}}, {"bob", "", ChanMemberState::kUnsubs, {}}}));
  // A media change replaces the member's sources rather than adding to them. Listing only audio
  // takes alice's video away, hence 3>1 in the events.
  EXPECT_EQ(c.Members(), "alice@svc1:1 A=1000");
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"parti g1 -bob", "media g1 alice 3>1"}));
  c.Forget();
  // The version travels as given: an equal one is skipped.
  c.Apply(EncodeChannelInfo(1, {{"dave", "", ChanMemberState::kSubs, {{"A", 1003}}}}));
  EXPECT_EQ(c.Members(), "alice@svc1:1 A=1000");
  EXPECT_TRUE(c.Seen().empty());
}

// ---- feature sets -----------------------------------------------------------

std::string Opt(bool has, uint64_t v) { return has ? std::to_string(v) : "-"; }

// A feature set as the engine's intake unpacked it.
std::string EngineText(const FeatureSet* m) {
  // A dash stands for an absent field, so a sequence number written as 0 prints "seqno=0" and one
  // never sent prints "seqno=-".
  std::string s = "fid=" + Opt(m->has_fid, m->fid) + " seqno=" + Opt(m->has_seqno, m->seqno) +
                  " ver=" + Opt(m->has_ver, m->ver) + " entries=" + std::to_string(m->n_feat_data);
  for (size_t i = 0; i < m->n_feat_data; ++i) {
    const FeatureInfo* e = m->feat_data[i];
    // The value is a counted byte range, not a terminated string, so it is copied by pointer and
    // length.
    s += " | op=" + Opt(e->has_op, qrn_pb_enum_value(e->op)) + " source=" + (e->source ? e->source : "-") +
         " svc=" + (e->source_svc_id ? e->source_svc_id : "-") + " elapse=" + Opt(e->has_elapse, e->elapse) +
         " data=" + (e->has_data ? std::string(e->data.data, e->data.data + e->data.len) : "-") +
         " comp=" + Opt(e->has_comp_type, qrn_pb_enum_value(e->comp_type));
  }
  return s;
}

// A decoded feature set as one line.
std::string DocText(const FeatureSetDoc& d) {
  // Source and service id are plain strings in the decoded form, so an absent one prints as
  // nothing here, where the engine's text shows a dash.
  return "fid=" + std::to_string(d.fid) + " seqno=" + std::to_string(d.seqno) +
         " ver=" + (d.ver ? std::to_string(*d.ver) : "-") + (d.entry.set ? " SET" : " UNSET") +
         " source=" + d.entry.source + " svc=" + d.entry.source_svc_id +
         " elapse=" + (d.entry.elapse_ms ? std::to_string(*d.entry.elapse_ms) : "-") +
         " data=" + std::string(d.entry.data.begin(), d.entry.data.end()) + " zlib=" + (d.entry.zlib ? "1" : "0");
}

FeatureSetDoc Fs(uint32_t fid, uint64_t seqno, std::optional<uint32_t> ver, bool set, const char* source,
                 const char* svc, std::optional<uint64_t> elapse, const char* data, bool zlib) {
  FeatureSetDoc d;
  d.fid = fid;
  d.seqno = seqno;
  d.ver = ver;
  d.entry.set = set;
  d.entry.source = source;
  d.entry.source_svc_id = svc;
  d.entry.elapse_ms = elapse;
  d.entry.data = Str(data);
  d.entry.zlib = zlib;
  return d;
}

TEST(LcConfDocs, FeatureSetReadByEngineIntakeAndDecoder) {
  struct Case {
    const char* what;
    FeatureSetDoc doc;
    const char* engine;   // as the engine's intake sees it
    const char* decoded;  // as the server's decoder reads it back
  };
  // Each document is checked through two readers, so an error shared by the server's encoder and
  // decoder would still show in the engine's text. The UNSET case is given an age of 9, the value
  // "stale" and the compression flag, and both readers must find none of the three.
  const Case cases[] = {
      {"SET with everything", Fs(2, 7, std::nullopt, true, "alice", "svc1", 1500, "on", true),
       "fid=2 seqno=7 ver=- entries=1 | op=1 source=alice svc=svc1 elapse=1500 data=on comp=1",
       "fid=2 seqno=7 ver=- SET source=alice svc=svc1 elapse=1500 data=on zlib=1"},
      {"multi-setter SET, no age, no service id", Fs(5, 0, 4, true, "bob", "", std::nullopt, "{}", false),
       "fid=5 seqno=0 ver=4 entries=1 | op=1 source=bob svc=- elapse=- data={} comp=-",
       "fid=5 seqno=0 ver=4 SET source=bob svc= elapse=- data={} zlib=0"},
      {"UNSET carries no value", Fs(0, 3, std::nullopt, false, "bob", "", 9, "stale", true),
       "fid=0 seqno=3 ver=- entries=1 | op=0 source=bob svc=- elapse=- data=- comp=-",
       "fid=0 seqno=3 ver=- UNSET source=bob svc= elapse=- data= zlib=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = EncodeFeatureSet(c.doc);
    mrl_feat_set_msg_container_t* con = mrl_feat_set_msg_container_create(b.data(), b.size());
    ASSERT_NE(con, nullptr);
    // The message belongs to the container, so its text is taken before the container is released.
    EXPECT_EQ(EngineText(con->msg), c.engine);
    mrl_feat_set_msg_container_release(con);
    std::string why;
    const auto back = DecodeFeatureSet(b, &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(DocText(*back), c.decoded);
    EXPECT_EQ(why, "");
  }
}

// ---- decoders ---------------------------------------------------------------

const Bytes kCut = {0x10, 0x80};  // a varint that never ends

TEST(LcConfDocs, FeatureSetDecoderRefusals) {
  // Inside the entry, field 1 is the op, 2 the source and 4 the value. They take 2, 7 and 4 bytes,
  // so the entry starts with 1A 0D.
  const Bytes set_entry = LenField(3, VarintField(1, 1) + LenField(2, Str("alice")) + LenField(4, Str("on")));
  const Bytes head = VarintField(1, 2) + VarintField(2, 5);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* want;  // the decoded set, or the refusal's reason
    bool taken;
  };
  // Fid 31 is taken and kFeatureIdLimit itself is refused, so the limit is exclusive. The row of
  // written-out zeros shows that presence decides, not a non-zero value, and that an UNSET needs
  // no source. The refused rows match the exact reason, so each proves which check stopped it.
  const Case cases[] = {
      {"highest fid", VarintField(1, 31) + VarintField(2, 5) + set_entry,
       "fid=31 seqno=5 ver=- SET source=alice svc= elapse=- data=on zlib=0", true},
      {"fid 0, seqno 0 and an UNSET, all written out",
       VarintField(1, 0) + VarintField(2, 0) + LenField(3, VarintField(1, 0)),
       "fid=0 seqno=0 ver=- UNSET source= svc= elapse=- data= zlib=0", true},
      {"bytes cut short", kCut, "feature set does not unpack", false},
      {"no fid", VarintField(2, 5) + set_entry, "feature set without a valid fid", false},
      {"fid out of range", VarintField(1, kFeatureIdLimit) + VarintField(2, 5) + set_entry,
       "feature set without a valid fid", false},
      {"no seqno", VarintField(1, 2) + set_entry, "feature set without seqno", false},
      {"no entry", head, "feature set without exactly one entry", false},
      {"two entries", head + set_entry + set_entry, "feature set without exactly one entry", false},
      {"entry without op", head + LenField(3, LenField(2, Str("alice"))), "feature entry without a valid op", false},
      {"entry with an unknown op", head + LenField(3, VarintField(1, 2)), "feature entry without a valid op", false},
      {"entry with an unknown compression", head + LenField(3, VarintField(1, 1) + VarintField(5, 2)),
       "feature entry with an unknown compression", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const auto d = DecodeFeatureSet(c.bytes, &why);
    EXPECT_EQ(d.has_value(), c.taken);
    // One column serves both outcomes: the decoded text when the set was taken, otherwise the
    // reason.
    EXPECT_EQ(d ? DocText(*d) : why, c.want);
    if (c.taken) { EXPECT_EQ(why, ""); }
    EXPECT_EQ(DecodeFeatureSet(c.bytes, nullptr).has_value(), c.taken) << "without a place for the reason";
  }
}

TEST(LcConfDocs, MemberInfoReqDecoder) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<uint32_t> ids;
    const char* why;  // null: taken
  };
  // The packed row is 0A 06 D0 0F E8 07 D0 0F, one field holding three numbers, and the decoder
  // must accept it as well as the repeated form. Empty input is a valid protobuf message, so it
  // fails for having no ids and not for being unreadable. The cut request ends on a byte whose top
  // bit promises another.
  const Case cases[] = {
      {"one field per id", VarintField(1, 1001) + VarintField(1, 2002), {1001, 2002}, nullptr},
      {"packed ids keep order and repeats",
       LenField(1, Varint(2000) + Varint(1000) + Varint(2000)),
       {2000, 1000, 2000},
       nullptr},
      {"no ids", {}, {}, "member-info-req without source ids"},
      {"an unknown field only", VarintField(2, 7), {}, "member-info-req without source ids"},
      {"bytes cut short", {0x08, 0x80}, {}, "member-info-req does not unpack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const auto ids = DecodeConfmmInfoReq(c.bytes, &why);
    EXPECT_EQ(ids.has_value(), c.why == nullptr);
    if (ids) { EXPECT_EQ(*ids, c.ids); }
    EXPECT_EQ(why, c.why ? c.why : "");
    EXPECT_EQ(DecodeConfmmInfoReq(c.bytes, nullptr).has_value(), c.why == nullptr);
  }
}

TEST(LcConfDocs, FeatureQueryDecoder) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t fid;
    bool with_age;
    const char* why;  // null: taken
  };
  // An age flag written as false must give the same result as one left out, and a written fid of 0
  // is a valid query.
  const Case cases[] = {
      {"fid only", VarintField(1, 2), 2, false, nullptr},
      {"fid and age asked", VarintField(1, 2) + VarintField(2, 1), 2, true, nullptr},
      {"age written as false", VarintField(1, 0) + VarintField(2, 0), 0, false, nullptr},
      {"highest fid", VarintField(1, 31), 31, false, nullptr},
      {"fid out of range", VarintField(1, kFeatureIdLimit), 0, false, "feature query without a valid fid"},
      {"no fid", VarintField(2, 1), 0, false, "feature query without a valid fid"},
      {"bytes cut short", kCut, 0, false, "feature query does not unpack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const auto q = DecodeFeatureQuery(c.bytes, &why);
    EXPECT_EQ(q.has_value(), c.why == nullptr);
    // Refused rows have no query to compare, so the fid and age in their table entries are only
    // fillers.
    if (q) {
      EXPECT_EQ(q->fid, c.fid);
      EXPECT_EQ(q->with_age, c.with_age);
    }
    EXPECT_EQ(why, c.why ? c.why : "");
    EXPECT_EQ(DecodeFeatureQuery(c.bytes, nullptr).has_value(), c.why == nullptr);
  }
}

}  // namespace

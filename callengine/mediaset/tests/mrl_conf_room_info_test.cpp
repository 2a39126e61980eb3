// Room info: member documents packed by protoc from text fixtures and
// applied in turn; the apply rules against an independent Python model over
// random documents; the source-id queries from other threads while the work
// queue applies documents.
#include "callengine/mediaset/mrl_conf_room_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/tests/mrl_conf_test_util.h"
#include "conference_info.pb.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"

namespace {

using mrl_conf_test::Encode;

// A room on a work queue of its own, recording what its callbacks report.
class Room {
 public:
  // The queue must exist before the room, which is given it at creation and delivers its channel
  // notices there.
  Room() {
    osm_init();
    wq_ = osm_workqueue_create(nullptr, "mrc-wq", OSM_WQ_PRIO_DEFAULT);
    room_ = mrl_conf_room_info_create(nullptr, "room-1", wq_, OnStrmDeleted, OnDataSvcDeleted, OnChanUpdate, this);
  }
  ~Room() {
    // Notices still queued run before the room is released. The second sync then lets work queued
    // by the release finish before the queue goes. The recording vectors outlive this body, so
    // late callbacks can still write to them.
    Sync();
    mrl_conf_room_info_release(room_);
    osm_workqueue_sync(wq_, [](void*) {}, nullptr);
    osm_workqueue_release(wq_);
  }

  // The queue takes a plain function pointer and a context, so the lambda travels as a pointer in
  // a struct on the stack. That is valid because the sync call returns only after the block has
  // run.
  template <typename F>
  void OnQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(wq_, [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  void Sync() { osm_workqueue_sync(wq_, [](void*) {}, nullptr); }

  // Channel updates arrive in blocks queued behind the document itself. The second sync waits for
  // them, so a test can read chan_updates as soon as this returns.
  bool Apply(uint32_t type, const std::vector<uint8_t>& doc) {
    bool changed = false;
    OnQueue([&] { changed = mrl_conf_room_info_update(room_, type, doc.data(), doc.size()); });
    Sync();  // the channel notices
    return changed;
  }
  bool ApplyText(const std::string& text) { return Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, Encode("conference_info", text)); }

  // Every member as "uid[@svc] con|dis[:phrase] [rec] A=1,V=2 ch[a,b] f=N".
  std::string Summary() {
    std::string out;
    OnQueue([&] {
      mrl_conf_each_obj(mrl_conf_room_info_get_members(room_), [&](void* o) {
        auto* m = static_cast<mrl_conf_member_t*>(o);
        if (!out.empty()) out += " | ";
        out += m->id->display;
        // A disconnected member without media prints two blanks in a row, one after the phrase and
        // one before "ch[", as in "b dis:bye  ch[g3] f=0".
        out += m->connected ? " con" : " dis:" + std::string(m->dis_phrase ? osm_ostr_get_str(m->dis_phrase) : "");
        if (m->reconnected) out += " rec";
        out += " ";
        for (uint32_t i = 0; i < m->media_cnt; ++i)
          out += (i ? "," : "") + std::string(osm_ostr_get_str(m->media[i].name)) + "=" +
                 std::to_string(m->media[i].srcid);
        out += " ch[";
        bool first = true;
        mrl_conf_each_obj(m->chan_names, [&](void* c) {
          out += (first ? "" : ",") + std::string(osm_ostr_get_str(static_cast<osm_ostr_t*>(c)));
          first = false;
        });
        out += "] f=" + std::to_string(m->fid_cnt);
      });
    });
    return out;
  }

  mrl_conf_room_info_t* room() { return room_; }
  // Both records grow over the whole life of the room and are not cleared between documents. Tests
  // compare the full history or look at the last entry.
  std::vector<uint32_t> deleted;
  std::vector<std::string> chan_updates;  // "chan +a +b -c"

 private:
  static void OnStrmDeleted(mrl_conf_room_info_t*, uint32_t srcid, void* ctx) {
    static_cast<Room*>(ctx)->deleted.push_back(srcid);
  }
  // The room is given this callback, but no expectation here rests on it, so it records nothing.
  static void OnDataSvcDeleted(mrl_conf_room_info_t*, mrl_conf_member_t*, uint32_t, void*) {}
  // Joined users are written before those who left. A member that moves from one channel to
  // another gives two calls, one for each channel.
  static void OnChanUpdate(mrl_conf_room_info_t*, const char* chan, osm_array_t* joined, osm_array_t* left,
                           void* ctx) {
    std::string s = chan;
    mrl_conf_each_obj(joined, [&](void* o) { s += " +" + std::string(static_cast<mrl_peer_id_t*>(o)->display); });
    mrl_conf_each_obj(left, [&](void* o) { s += " -" + std::string(static_cast<mrl_peer_id_t*>(o)->display); });
    static_cast<Room*>(ctx)->chan_updates.push_back(s);
  }

  osm_workqueue_t* wq_ = nullptr;
  mrl_conf_room_info_t* room_ = nullptr;
};

// The extra text goes inside the member's braces and carries the optional fields, such as
// dis_phrase, chan_names or fids.
std::string Member(const char* uid, bool connect, const std::string& srcs, const std::string& extra = "") {
  return std::string("members { uid: \"") + uid + "\" connect: " + (connect ? "true" : "false") + " " + srcs + " " +
         extra + " } ";
}
std::string Src(const char* name, uint32_t id) {
  return std::string("src_list { m_name: \"") + name + "\" src_id: " + std::to_string(id) + " } ";
}
std::string Doc(bool full, uint32_t ver, const std::string& members) {
  return std::string("state_type: ") + (full ? "FULL" : "PARTIAL") + " ver: " + std::to_string(ver) + " " + members;
}

// One document, whether applying it must report a change, and the full Summary text expected
// afterwards. The steps of a case share one room, so each builds on the one before.
struct Step {
  std::string doc;
  bool changed;
  std::string members;
};
struct DocCase {
  const char* name;
  std::vector<Step> steps;
};

std::string ManySources(int n) {
  std::string s;
  // The temporary behind c_str() lives until the end of the full expression, by which time Src has
  // copied the name. Source 1 is "A" with id 1001 and source 2 is "X2" with id 1002.
  for (int i = 1; i <= n; ++i) s += Src(i == 1 ? "A" : ("X" + std::to_string(i)).c_str(), 1000 + i);
  return s;
}
std::string ManyFids(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "fids: " + std::to_string(i) + " ";
  return s;
}
// The Summary expected when only the first n of those sources are kept. For n = 32 the last one is
// X32=1032, and X33 to X40 are missing.
std::string FirstSources(int n) {
  std::string s = "a con A=1001";
  for (int i = 2; i <= n; ++i) s += ",X" + std::to_string(i) + "=" + std::to_string(1000 + i);
  return s + " ch[] f=0";
}

// A document must be newer than the last one applied, FULL or not: after version 5, another 5 and
// a 4 are refused and 6 is taken. The very first passes even with version 0. A disconnect without
// a phrase is recorded as "normal".
const DocCase kDocCases[] = {
    {"version gate",
     {{Doc(true, 5, Member("a", true, Src("A", 11))), true, "a con A=11 ch[] f=0"},
      {Doc(true, 5, Member("b", true, Src("A", 21))), false, "a con A=11 ch[] f=0"},
      {Doc(false, 4, Member("b", true, Src("A", 21))), false, "a con A=11 ch[] f=0"},
      {Doc(false, 6, Member("b", true, Src("A", 21))), true, "a con A=11 ch[] f=0 | b con A=21 ch[] f=0"}}},
    {"first document of version 0 is applied",
     {{Doc(false, 0, Member("a", true, Src("A", 11))), true, "a con A=11 ch[] f=0"}}},
    {"FULL replaces the member list",
     {{Doc(false, 1, Member("a", true, Src("A", 11)) + Member("b", true, Src("A", 21))), true,
       "a con A=11 ch[] f=0 | b con A=21 ch[] f=0"},
      {Doc(true, 2, Member("b", true, Src("A", 21))), true, "b con A=21 ch[] f=0"}}},
    {"a new member announced disconnected is not added but counts",
     {{Doc(false, 1, Member("a", true, Src("A", 11))), true, "a con A=11 ch[] f=0"},
      {Doc(false, 2, Member("c", false, "", "dis_phrase: \"gone\"")), true, "a con A=11 ch[] f=0"}}},
    {"changed source ids under the same names set the reconnected flag",
     {{Doc(false, 1, Member("a", true, Src("A", 11) + Src("V", 12))), true, "a con A=11,V=12 ch[] f=0"},
      {Doc(false, 2, Member("a", true, Src("A", 11) + Src("V", 12))), false, "a con A=11,V=12 ch[] f=0"},
      {Doc(false, 3, Member("a", true, Src("A", 31) + Src("V", 32))), true, "a con rec A=31,V=32 ch[] f=0"}}},
    {"a disconnected member keeps its place until removed",
     {{Doc(false, 1, Member("a", true, Src("A", 11))), true, "a con A=11 ch[] f=0"},
      {Doc(false, 2, Member("a", false, "")), true, "a dis:normal  ch[] f=0"}}},
    {"more than 32 sources keep the first 32", {{Doc(false, 1, Member("a", true, ManySources(40))), true, FirstSources(32)}}},
    {"more than 256 feature ids keep the first 256",
     {{Doc(false, 1, Member("a", true, Src("A", 11), ManyFids(300))), true, "a con A=11 ch[] f=256"}}},
    {"channel names are kept", {{Doc(false, 1, Member("a", true, Src("A", 11), "chan_names: \"g1\" chan_names: \"g2\"")),
                                 true, "a con A=11 ch[g1,g2] f=0"}}},
};

TEST(ConfRoomInfo, DocumentsAppliedInTurn) {
  for (const auto& c : kDocCases) {
    SCOPED_TRACE(c.name);
    // Each case needs a room of its own, since the version reached in one case would make the room
    // refuse the low versions of the next.
    Room r;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const auto doc = Encode("conference_info", c.steps[i].doc);
      // An encoding failure stops the test here, or an empty document would look like one that the
      // room refused.
      ASSERT_FALSE(doc.empty()) << c.steps[i].doc;
      EXPECT_EQ(r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, doc), c.steps[i].changed);
      EXPECT_EQ(r.Summary(), c.steps[i].members);
    }
  }
}

TEST(ConfRoomInfo, StreamsChannelsAndSourceMap) {
  Room r;
  ASSERT_TRUE(r.ApplyText(Doc(false, 1, Member("a", true, Src("A", 11) + Src("V", 12), "chan_names: \"g1\""))));
  EXPECT_EQ(r.chan_updates, (std::vector<std::string>{"g1 +a"}));
  ASSERT_TRUE(r.ApplyText(Doc(false, 2, Member("a", true, Src("A", 11), "chan_names: \"g2\""))));
  EXPECT_EQ(r.deleted, (std::vector<uint32_t>{12})) << "the video stream left the document";
  // The second document swaps g1 for g2. The room reports the departure from the old channel
  // before the arrival in the new one.
  EXPECT_EQ(r.chan_updates, (std::vector<std::string>{"g1 +a", "g1 -a", "g2 +a"}));
  // Member pointers from the room are borrowed, not owned, so they are used inside one block on
  // the queue, where no document can be applied in between.
  r.OnQueue([&] {
    EXPECT_EQ(mrl_conf_room_info_find_member_by_srcid(r.room(), 12), nullptr);
    mrl_conf_member_t* m = mrl_conf_room_info_find_member_by_srcid(r.room(), 11);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mrl_conf_room_info_remove_srcid(r.room(), 11), m);
    // The video entry went with the second document, so removing audio source 11 leaves the member
    // with no media at all.
    EXPECT_EQ(m->media_cnt, 0u);
    EXPECT_EQ(mrl_conf_room_info_find_member_by_srcid(r.room(), 11), m) << "the map keeps the key";
  });
  // A FULL document drops the member from the list; the map keeps its key.
  ASSERT_TRUE(r.ApplyText(Doc(true, 3, Member("b", true, Src("A", 21)))));
  // This lookup runs off the queue and returns a peer id that the caller must release. Source 11
  // still leads to a, although a is no longer in the member list.
  mrl_peer_id_t* p = mrl_conf_room_info_copy_peer_by_srcid(r.room(), 11);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->display, "a");
  mrl_peer_id_release(p);
  // A disconnect leaves every joined channel and is removed on request.
  ASSERT_TRUE(r.ApplyText(Doc(false, 4, Member("b", true, Src("A", 21), "chan_names: \"g3\""))));
  ASSERT_TRUE(r.ApplyText(Doc(false, 5, Member("b", false, "", "dis_phrase: \"bye\""))));
  // The channel name stays on the disconnected member even though the room reports below that b
  // left g3. The entry is kept until it is removed on request.
  EXPECT_EQ(r.Summary(), "b dis:bye  ch[g3] f=0");
  EXPECT_EQ(r.chan_updates.back(), "g3 -b");
  // The disconnect listed no sources, so b's remaining stream 21 is reported as deleted as well.
  EXPECT_EQ(r.deleted.back(), 21u);
  r.OnQueue([&] { mrl_conf_room_info_remove_disconnected(r.room()); });
  EXPECT_EQ(r.Summary(), "");
}

TEST(ConfRoomInfo, QueuedChannelNoticesOutliveTheirOwner) {
  Room r;
  const auto doc = Encode("conference_info", Doc(false, 1, Member("a", true, Src("A", 11), "chan_names: \"g1\"")));
  // Update and clearing share one block, so the queued notice cannot run between them. Apply would
  // not do here, because its own sync would deliver the notice first.
  r.OnQueue([&] {
    mrl_conf_room_info_update(r.room(), QRN_CONTENT_TYPE_CONFERENCE_INFO, doc.data(), doc.size());
    // The owner goes before the notice runs.
    mrl_conf_room_info_clear_callbacks(r.room());
  });
  // The notice runs now, finds the callbacks cleared and must record nothing.
  r.Sync();
  EXPECT_TRUE(r.chan_updates.empty());
}

TEST(ConfRoomInfo, RefusedDocumentsChangeNothing) {
  Room r;
  ASSERT_TRUE(r.ApplyText(Doc(false, 1, Member("a", true, Src("A", 11)) + "count { whole: 7 }")));
  const std::string before = r.Summary();
  // Each byte has its continuation bit set, so the first field tag never ends and the document
  // cannot be parsed.
  const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff};
  EXPECT_FALSE(r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, garbage));
  EXPECT_FALSE(r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, Encode("conference_info", "ver: 9")))
      << "no state type";
  // The bytes are a valid conference document with a newer version. Only the content type is
  // wrong, and that alone must be enough to refuse it.
  EXPECT_FALSE(r.Apply(QRN_CONTENT_TYPE_CHANNEL_INFO, Encode("conference_info", Doc(true, 9, ""))));
  EXPECT_FALSE(r.Apply(QRN_CONTENT_TYPE_MEMBER_INFO, garbage));
  EXPECT_FALSE(r.ApplyText(Doc(false, 9, "members { connect: true }")))
      << "a member without identity is skipped";
  EXPECT_EQ(r.Summary(), before);
  uint32_t total = 0;
  r.OnQueue([&] { total = mrl_conf_room_info_get_total(r.room()); });
  // The total from the first document must survive as well, since Summary does not show it.
  EXPECT_EQ(total, 7u);
  // Member answers carry no version.
  EXPECT_TRUE(r.Apply(QRN_CONTENT_TYPE_MEMBER_INFO, Encode("confmm_info", Member("z", true, Src("A", 91)))));
  // The same user comes back with source 92 in place of 91 under the same name, which counts as a
  // change and sets the reconnected flag.
  EXPECT_TRUE(r.Apply(QRN_CONTENT_TYPE_MEMBER_INFO, Encode("confmm_info", Member("z", true, Src("A", 92)))));
  EXPECT_EQ(r.Summary(), "a con A=11 ch[] f=0 | z con rec A=92 ch[] f=0");
}

// ---- the Python model ------------------------------------------------------

// A random document over a small set of users, names and source ids, so
// that versions repeat, members come and go and source ids move.
ConferenceInfo* RandomDoc(std::mt19937& rng, std::vector<void*>& owned) {
  // Gives 0 to n-1. The C++ standard fixes the mt19937 sequence, so the documents are the same on
  // every run. Adding, removing or reordering a draw changes all documents after it.
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto* doc = new ConferenceInfo;
  // The generated init must come before any field is set. It fills in the defaults, among them the
  // null count that FreeDoc relies on when no count was drawn.
  conference_info__init(doc);
  // One document in eight lacks the state type. The value is still assigned below, but packing
  // skips it while the flag is false.
  doc->has_state_type = pick(8) != 0;
  doc->state_type = pick(4) == 0 ? CONFERENCE_INFO__TYPE__FULL : CONFERENCE_INFO__TYPE__PARTIAL;
  doc->has_ver = pick(16) != 0;
  doc->ver = pick(40);
  const uint32_t n = pick(5);
  doc->n_members = n;
  doc->members = new MemberInfo*[n];
  static const char* kUsers[] = {"u0", "u1", "u2", "u3", "u4", "u5"};
  static const char* kSvcs[] = {"s1", "s2"};
  static const char* kNames[] = {"A", "V", "D", "X"};
  static const char* kChans[] = {"c0", "c1", "c2"};
  for (uint32_t i = 0; i < n; ++i) {
    auto* m = new MemberInfo;
    member_info__init(m);
    // The strings are literals that packing only reads. They must not be freed, and FreeDoc leaves
    // them alone.
    m->uid = pick(20) ? const_cast<char*>(kUsers[pick(6)]) : nullptr;
    m->svc_id = pick(4) == 0 ? const_cast<char*>(kSvcs[pick(2)]) : nullptr;
    m->has_connect = pick(20) != 0;
    m->connect = pick(5) != 0;
    m->dis_phrase = pick(2) ? const_cast<char*>("left") : nullptr;
    // One member in ten gets 30 to 39 sources, on both sides of the limit of 32. The others get 0
    // to 3.
    const uint32_t ns = pick(10) == 0 ? 30 + pick(10) : pick(4);
    m->n_src_list = ns;
    m->src_list = new MemberSrcid*[ns];
    for (uint32_t k = 0; k < ns; ++k) {
      auto* s = new MemberSrcid;
      member_srcid__init(s);
      s->m_name = pick(12) ? const_cast<char*>(kNames[pick(4)]) : nullptr;
      s->has_src_id = pick(12) != 0;
      s->src_id = 1 + pick(12);
      m->src_list[k] = s;
      // FreeDoc deletes the sources through this list, so one left out of it would leak.
      owned.push_back(s);
    }
    // One member in eight gets 250 to 269 feature ids, which straddles the limit of 256.
    const uint32_t nf = pick(8) == 0 ? 250 + pick(20) : pick(3);
    m->n_fids = nf;
    m->fids = new uint32_t[nf];
    for (uint32_t k = 0; k < nf; ++k) m->fids[k] = k;
    const uint32_t nc = pick(3);
    m->n_chan_names = nc;
    m->chan_names = new char*[nc];
    // Names are drawn independently, so a member may list the same channel twice.
    for (uint32_t k = 0; k < nc; ++k) m->chan_names[k] = const_cast<char*>(kChans[pick(3)]);
    doc->members[i] = m;
  }
  if (pick(3) == 0) {
    auto* c = new MemberCount;
    member_count__init(c);
    c->has_whole = true;
    c->whole = pick(100);
    doc->count = c;
  }
  return doc;
}

// The document was built with new, so it is taken apart by hand and not by the generated free
// function, which expects the protobuf-c allocator. It must be packed before this call.
void FreeDoc(ConferenceInfo* doc, std::vector<void*>& owned) {
  for (size_t i = 0; i < doc->n_members; ++i) {
    delete[] doc->members[i]->src_list;
    delete[] doc->members[i]->fids;
    delete[] doc->members[i]->chan_names;
    delete doc->members[i];
  }
  // The cast back is needed because deleting through a void pointer is undefined.
  for (void* p : owned) delete static_cast<MemberSrcid*>(p);
  owned.clear();
  delete[] doc->members;
  delete doc->count;
  delete doc;
}

// The room as the model prints it: "changed;uid/svc,c|d,r,A:1.V:2,c0.c1,fids|...".
std::string ModelLine(Room& r, bool changed) {
  std::string out = changed ? "1;" : "0;";
  r.OnQueue([&] {
    bool first = true;
    mrl_conf_each_obj(mrl_conf_room_info_get_members(r.room()), [&](void* o) {
      auto* m = static_cast<mrl_conf_member_t*>(o);
      if (!first) out += "|";
      first = false;
      out += osm_ostr_get_str(m->id->userid);
      out += "/";
      out += m->id->svc_id ? osm_ostr_get_str(m->id->svc_id) : "";
      out += m->connected ? ",c," : ",d,";
      out += m->reconnected ? "r," : "-,";
      for (uint32_t i = 0; i < m->media_cnt; ++i)
        out += (i ? "." : "") + std::string(osm_ostr_get_str(m->media[i].name)) + ":" + std::to_string(m->media[i].srcid);
      out += ",";
      bool fc = true;
      mrl_conf_each_obj(m->chan_names, [&](void* c) {
        out += (fc ? "" : ".") + std::string(osm_ostr_get_str(static_cast<osm_ostr_t*>(c)));
        fc = false;
      });
      out += "," + std::to_string(m->fid_cnt);
    });
    // The caller adds the last field. A whole line may read "1;u0/,c,-,A:3,c1,2;57;" for one
    // connected member with one source, one channel, two feature ids and a total of 57.
    out += ";" + std::to_string(mrl_conf_room_info_get_total(r.room()));
  });
  return out;
}

TEST(ConfRoomInfo, AgreesWithPythonModelOverRandomDocuments) {
  std::mt19937 rng(20261219);
  const std::string docs_path = mrl_conf_test::TempPath("docs"), out_path = mrl_conf_test::TempPath("out");
  std::vector<uint8_t> stream;  // 4-byte big-endian length, then the packed document
  std::vector<std::string> ours;
  // One room takes all 500 documents, so each line depends on the whole history and not on a
  // single document.
  Room r;
  for (int i = 0; i < 500; ++i) {
    std::vector<void*> owned;
    ConferenceInfo* doc = RandomDoc(rng, owned);
    std::vector<uint8_t> packed(conference_info__get_packed_size(doc));
    conference_info__pack(doc, packed.data());
    FreeDoc(doc, owned);
    const uint32_t n = static_cast<uint32_t>(packed.size());
    // Writes the highest byte first: a length of 300 becomes 0, 0, 1, 44.
    for (int s = 24; s >= 0; s -= 8) stream.push_back(static_cast<uint8_t>(n >> s));
    stream.insert(stream.end(), packed.begin(), packed.end());
    const bool changed = r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, packed);
    // The line is taken before the removal below, so members that have just disconnected still
    // show in it.
    ours.push_back(ModelLine(r, changed));
    // Disconnected members leave as the conference's participants update
    // removes them, one document in three.
    if (i % 3 == 2) r.OnQueue([&] { mrl_conf_room_info_remove_disconnected(r.room()); });
    // The stream holds only lengths and documents, so the model has to follow the same
    // one-in-three rule by itself. The marker makes the two sides compare that as well.
    ours.back() += i % 3 == 2 ? ";rm" : ";";
  }
  ASSERT_TRUE(mrl_conf_test::WriteFile(docs_path, stream));
  ASSERT_EQ(mrl_conf_test::Run(std::string(MRL_TEST_PYTHON) + " " + MRL_CONF_ROOM_MODEL + " " + docs_path + " > " +
                               out_path),
            0);
  const auto text = mrl_conf_test::ReadFile(out_path);
  // Both files go before the comparisons, so a mismatch leaves none behind.
  unlink(docs_path.c_str());
  unlink(out_path.c_str());
  std::vector<std::string> model;
  std::string line;
  // Only text ended by a newline becomes a line. An unfinished last line is dropped and then shows
  // up as a wrong count.
  for (uint8_t ch : text) {
    if (ch == '\n') {
      model.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(ch);
    }
  }
  // Equal sizes keep the loop below within both lists. It stops at the first difference, since
  // later lines build on the same state.
  ASSERT_EQ(model.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(model[i], ours[i]) << "document " << i;
}

// ---- queries from other threads -----------------------------------------------

TEST(ConfRoomInfo, QueriesFromOtherThreadsWhileDocumentsApply) {
  Room r;
  std::vector<std::vector<uint8_t>> docs;
  for (uint32_t v = 1; v <= 60; ++v) {
    std::string members;
    for (uint32_t u = 0; u < 8; ++u) {
      // Ids move through three sets while each one stays with the same user: version 4 and user 2
      // give base 120, so A is 121 and V is 122.
      const uint32_t base = (v % 3) * 100 + u * 10;
      members += Member(("u" + std::to_string(u)).c_str(), true, Src("A", base + 1) + Src("V", base + 2));
    }
    docs.push_back(Encode("conference_info", Doc(true, v, members)));
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> answers{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([&, t] {
      // Each thread starts at a different number, so the threads do not all ask for the same user
      // at once.
      uint32_t i = static_cast<uint32_t>(t);
      while (!stop.load()) {
        ++i;
        // The formula matches the A ids above: i = 10 asks for 121, which belongs to u2. Null is a
        // normal answer while no document has announced that id yet.
        if (mrl_peer_id_t* p = mrl_conf_room_info_copy_peer_by_srcid(r.room(), (i % 3) * 100 + (i % 8) * 10 + 1)) {
          // Reading the name after the lookup shows that the returned peer id stays valid while
          // the queue changes the room.
          if (p->display[0] == 'u') answers.fetch_add(1);
          mrl_peer_id_release(p);
        }
        bool found = false;
        // This asks by user name for the current "V" source. The second round of documents lists
        // only "A", so the answers then come from the query above.
        if (mrl_conf_room_info_get_member_srcid(r.room(), ("u" + std::to_string(i % 8)).c_str(), nullptr, "V", &found))
          answers.fetch_add(1);
      }
    });
  }
  for (const auto& d : docs) {
    r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, d);
    r.OnQueue([&] { mrl_conf_room_info_remove_disconnected(r.room()); });
  }
  // Members announced disconnected leave the list while the queries run.
  for (uint32_t v = 61; v <= 120; ++v) {
    std::string members;
    for (uint32_t u = 0; u < 8; ++u)
      members += Member(("u" + std::to_string(u)).c_str(), (u + v) % 2 == 0, Src("A", (v % 3) * 100 + u * 10 + 1));
    r.Apply(QRN_CONTENT_TYPE_CONFERENCE_INFO, Encode("conference_info", Doc(false, v, members)));
    // Users swap from one version to the next: at 61 the even ones are announced disconnected and
    // removed here, and at 62 they come back while the odd ones go.
    r.OnQueue([&] { mrl_conf_room_info_remove_disconnected(r.room()); });
  }
  stop.store(true);
  // The threads use the room and the counters on this stack frame, so they must have ended before
  // the test returns.
  for (auto& t : askers) t.join();
  // How many queries succeed depends on timing. The check only proves that the threads did get
  // answers while documents were applied.
  EXPECT_GT(answers.load(), 0u);
}

}  // namespace

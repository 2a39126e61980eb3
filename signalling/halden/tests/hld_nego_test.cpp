/*
 * Runs offer/answer negotiation between two entities and compares the outcome, largely as encoded
 * text. AddSess and AddCrypto fill a local and a remote entity, hld_entity_negotiate derives the
 * answerer's result (role 2), and Text renders that result for comparison. The last two tests take
 * the offerer's side, where hld_entity_modify_negotiated_for_offerer applies an answer to the
 * local entity (role 1). Objects are released by hand, so a helper that hands something over also
 * gives up its own reference. A LogCapture has to exist before the calls whose log lines it
 * checks.
 */
#include "signalling/halden/hld_nego.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/halden/hld_text.h"
#include "signalling/halden/tests/hld_test_util.h"

using hldtest::Block;
using hldtest::BytesOf;

namespace {

// A session with RTP (payload 111, ids 1 and 2 unless given) and the profiles listed.
int AddSess(hld_entity_t* e, const char* name, uint32_t dir, std::vector<const char*> pmaps, uint32_t payload = 111,
            uint32_t lsrc = 1, uint32_t rsrc = 2) {
  int id = hld_entity_add_named_session(e, name, dir);
  // The order of pmaps matters when the entity plays the remote: the negotiation picks the first
  // common profile in the remote's order.
  for (const char* p : pmaps) hld_entity_sess_add_pmap(e, id, p);
  hld_entity_set_rtp(e, id, payload, lsrc, rsrc);
  return id;
}

// The encoded form of an entity as a std::string. The characters belong to the osm_ostr_t, so they
// are copied out before the release.
std::string Text(hld_entity_t* e) {
  osm_ostr_t* s = osm_ostr_create(nullptr);
  hld_entity_encode_string(e, s);
  // The null check comes first because building a std::string from a null pointer is undefined; an
  // entity that encodes to nothing compares equal to "".
  std::string out = osm_ostr_get_str(s) != nullptr ? osm_ostr_get_str(s) : "";
  osm_ostr_release(s);
  return out;
}

// Adds one crypto entry to session id, or to the entity's own list when id is -1. An empty nonce
// is passed as a null block. The helper drops its own references to the blocks after the add, so
// the entry must hold its own by then. ASSERT_GE leaves this helper alone on failure, and the
// calling test runs on.
void AddCrypto(hld_entity_t* e, int id, const char* suite, int64_t kdf, const std::string& key,
               const std::string& nonce) {
  osm_bytes_t* k = Block(key);
  osm_bytes_t* n = nonce.empty() ? nullptr : Block(nonce);
  hld_crypto_data_t d{suite, kdf, n, k};
  ASSERT_GE(hld_entity_add_crypto(e, id, &d), 0);
  osm_mem_release(k);
  osm_mem_release(n);
}

// Local L and remote R, released after each case.
struct Pair {
  hld_entity_t* l = hld_entity_create(nullptr, "local");
  hld_entity_t* r = hld_entity_create(nullptr, "remote");
  // Stays null until Answer runs, which is why the destructor tests it.
  hld_entity_t* res = nullptr;
  ~Pair() {
    if (res != nullptr) hld_entity_release(res);
    hld_entity_release(l);
    hld_entity_release(r);
  }
  // Stores the result in res for the destructor to release. Call it once per Pair: a second call
  // would overwrite the first result without releasing it.
  hld_entity_t* Answer(int policy = HLD_NEGO_LOCAL_FIRST) { return res = hld_entity_negotiate(l, "nego-ans", r, policy); }
};

}  // namespace

// Which sessions come out of which pairs, as the answer's text form.
TEST(HldNego, SessionPairing) {
  struct Case {
    const char* what;
    std::function<void(hld_entity_t* l, hld_entity_t* r)> build;
    const char* text;  // the answer's sessions, RTP lines dropped from the check
    const char* log;   // an HLDETT line expected, or null
  };
  const Case cases[] = {
      {"the first common profile in the remote's order",
       [](hld_entity_t* l, hld_entity_t* r) {
         // The two sides list the same profiles in opposite order. The local side would prefer
         // avc-video, yet normal-video wins because the remote names it first.
         AddSess(l, "V", 3, {"avc-video", "normal-video"});
         AddSess(r, "V", 3, {"normal-video", "avc-video"});
       },
       "V=b1:normal-video\n", nullptr},
      {"no common profile",
       [](hld_entity_t* l, hld_entity_t* r) {
         AddSess(l, "V", 3, {"avc-video"});
         AddSess(r, "V", 3, {"normal-video"});
       },
       "", "V has same named session but cannot nego because pmap-list is not matched"},
      {"send meets send",
       [](hld_entity_t* l, hld_entity_t* r) {
         // Directions are bits: 1 is send, 2 is receive, 3 is both. A remote that sends (1)
         // mirrors to receive (2) on this side, which shares no bit with a local 1.
         AddSess(l, "A", 1, {"normal-audio"});
         AddSess(r, "A", 1, {"normal-audio"});
       },
       "", "A has same named session but cannot nego because each direction is not matched"},
      {"remote send against local both gives receive",
       [](hld_entity_t* l, hld_entity_t* r) {
         // The remote's 1 mirrors to 2, and 2 within the local 3 leaves 2, printed as "r".
         AddSess(l, "A", 3, {"normal-audio"});
         AddSess(r, "A", 1, {"normal-audio"});
       },
       "A=r1:normal-audio\n", nullptr},
      {"remote direction 0 mirrors to both",
       [](hld_entity_t* l, hld_entity_t* r) {
         AddSess(l, "A", 3, {"normal-audio"});
         AddSess(r, "A", 0, {"normal-audio"});
       },
       "A=b1:normal-audio\n", nullptr},
      {"two local directions against one remote session",
       [](hld_entity_t* l, hld_entity_t* r) {
         // The remote's 3 mirrors to 3, so the local 1 and 2 each find their bit in it and the
         // single remote session yields two results, "t" and "r".
         AddSess(l, "A", 1, {"normal-audio"});
         AddSess(l, "A", 2, {"normal-audio"});
         AddSess(r, "A", 3, {"normal-audio"});
       },
       "A=t1:normal-audio\nA=r1:normal-audio\n", nullptr},
      {"a second remote session superseded by the first",
       [](hld_entity_t* l, hld_entity_t* r) {
         AddSess(l, "A", 3, {"normal-audio"});
         AddSess(r, "A", 3, {"normal-audio"});
         // An entity cannot hold "A"/3 twice; a second "A" whose direction the first already covers.
         AddSess(r, "A", 2, {"normal-audio"});
       },
       "A=b1:normal-audio\n", "A/normal-audio already has sessions with directions that supersede current one"},
      {"sessions pair by exact name",
       [](hld_entity_t* l, hld_entity_t* r) {
         // The D pair shows that an unmatched name does not stop the sessions after it from
         // pairing.
         AddSess(l, "A", 3, {"normal-audio"});
         AddSess(r, "a", 3, {"normal-audio"});
         AddSess(l, "D", 3, {"data"});
         AddSess(r, "D", 3, {"data"});
       },
       "D=b1:data\n", nullptr},
      {"RTP on one side only gives nothing",
       [](hld_entity_t* l, hld_entity_t* r) {
         AddSess(l, "A", 3, {"normal-audio"});
         // Built by hand instead of with AddSess, because AddSess sets RTP on each session it
         // makes.
         int id = hld_entity_add_named_session(r, "A", 3);
         hld_entity_sess_add_pmap(r, id, "normal-audio");
       },
       "", nullptr},
      {"a zero payload gives nothing",
       [](hld_entity_t* l, hld_entity_t* r) {
         // The source ids are present on both sides here, so the zero payload alone rejects the
         // pair.
         AddSess(l, "A", 3, {"normal-audio"}, 0);
         AddSess(r, "A", 3, {"normal-audio"}, 100);
       },
       "", "A has same named session but cannot nego because payload value is not set(local=0, remote=100)"},
      {"no source ids at all gives nothing",
       [](hld_entity_t* l, hld_entity_t* r) {
         // The payloads are valid here and the ids are not. The logged triples read payload/local
         // id/remote id.
         AddSess(l, "A", 3, {"normal-audio"}, 111, 0, 0);
         AddSess(r, "A", 3, {"normal-audio"}, 100, 0, 0);
       },
       "", "A has same named session but cannot nego because rtp parameters are not set(local=111/0/0, remote=100/0/0)"},
      {"initial state false on the local side wins",
       [](hld_entity_t* l, hld_entity_t* r) {
         // The digit after the direction letter is the initial state. A is switched off locally
         // and V remotely, and both come out as 0, so false on either side is enough.
         int a = AddSess(l, "A", 3, {"normal-audio"});
         hld_entity_sess_set_initial_state(l, a, false);
         AddSess(r, "A", 3, {"normal-audio"});
         AddSess(l, "V", 3, {"normal-video"});
         int v = AddSess(r, "V", 3, {"normal-video"});
         hld_entity_sess_set_initial_state(r, v, false);
       },
       "A=b0:normal-audio\nV=b0:normal-video\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture cap(4);
    Pair p;
    c.build(p.l, p.r);
    // A pair that cannot be negotiated drops a session, not the whole result: even the cases with
    // empty text expect an entity here.
    ASSERT_NE(p.Answer(), nullptr);
    EXPECT_EQ(p.res->role, 2u);
    std::string text, t = Text(p.res);
    // Copies the text line by line, leaving out those that start with "RTP=". For
    // "A=b1:normal-audio\nRTP=...\n" the first pass keeps characters 0 to 17 and the second starts
    // at 18 and is dropped. It relies on a newline ending the last line: otherwise find returns
    // npos, end wraps to 0 and the loop starts over.
    for (size_t pos = 0; pos < t.size();) {
      size_t end = t.find('\n', pos) + 1;
      if (t.compare(pos, 4, "RTP=") != 0) text += t.substr(pos, end - pos);
      pos = end;
    }
    EXPECT_EQ(text, c.text);
    // A null log means that nothing is checked, not that the log must stay empty.
    if (c.log != nullptr) {
      EXPECT_TRUE(cap.Has("HLDETT", c.log));
    }
  }
}

// Send limits from the remote's wishes, the local limit and the profile's default (normal-video: 1600 kbit/s).
TEST(HldNego, SendLimits) {
  struct Case {
    int32_t local_tx, remote_rx, want;
  };
  // 0 means unset. With a local limit, the result is the smaller of it and the remote's wish, the
  // default 1600 standing in for an unset wish: 2000 with 0 gives 1600, 300 with 0 gives 300, 1000
  // with 1500 gives 1000. Without a local limit, a wish of 500 passes through, while a wish equal
  // to the default comes out as 0.
  const Case cases[] = {{0, 0, 0}, {0, 500, 500}, {2000, 0, 1600}, {1000, 1500, 1000}, {0, 1600, 0}, {300, 0, 300}};
  for (const auto& c : cases) {
    Pair p;
    int l = AddSess(p.l, "V", 3, {"normal-video"});
    hld_entity_sess_set_directional_br(p.l, l, HLD_SEND, c.local_tx);
    // The receive values 700 and 0 are set so that the checks below can tell a plain copy from a
    // value filled in from the profile: the frame rate must stay 0 and not become the default 20.
    hld_entity_sess_set_directional_br(p.l, l, HLD_RECV, 700);
    hld_entity_sess_set_directional_fps(p.l, l, HLD_RECV, 0);
    int r = AddSess(p.r, "V", 3, {"normal-video"});
    hld_entity_sess_set_directional_br(p.r, r, HLD_RECV, c.remote_rx);
    // 30 lies above the profile's default of 20 and still has to arrive as the send rate, so the
    // default does not cap a frame rate the remote asks for.
    hld_entity_sess_set_directional_fps(p.r, r, HLD_RECV, 30);
    ASSERT_NE(p.Answer(), nullptr);
    ASSERT_EQ(hld_entity_get_named_session_count(p.res), 1);
    EXPECT_EQ(hld_entity_sess_get_directional_br(p.res, 0, HLD_SEND), c.want) << c.local_tx << "/" << c.remote_rx;
    EXPECT_EQ(hld_entity_sess_get_directional_fps(p.res, 0, HLD_SEND), 30);
    EXPECT_EQ(hld_entity_sess_get_directional_vres(p.res, 0, HLD_SEND), 0);
    // The receive side takes the local wishes as they are.
    EXPECT_EQ(hld_entity_sess_get_directional_br(p.res, 0, HLD_RECV), 700);
    EXPECT_EQ(hld_entity_sess_get_directional_fps(p.res, 0, HLD_RECV), 0);
  }
  // Receive-only: no send limits at all.
  Pair p;
  // A local 2 against a remote 3 leaves receive only. The send limit of 2000 set below must then
  // have no effect, although the same value gives 1600 in the loop above.
  int l = AddSess(p.l, "V", 2, {"normal-video"});
  hld_entity_sess_set_directional_br(p.l, l, HLD_SEND, 2000);
  AddSess(p.r, "V", 3, {"normal-video"});
  ASSERT_NE(p.Answer(), nullptr);
  EXPECT_EQ(hld_entity_get_sess(p.res, 0)->tx_kbps, 0);
}

TEST(HldNego, RtpByPolicy) {
  struct Case {
    int policy;
    // The remote's ids are seen from its own end, so they cross over: its rr is this side's local
    // id and its rl is this side's remote id.
    uint32_t lp, ll, lr, rp, rl, rr;  // local and remote payload, local id, remote id
    uint32_t payload, local, remote;  // negotiated; payload 0 = no session
  };
  // The payload comes from the side the policy names. REMOTE and LOCAL take the ids from that side
  // alone and give no session when both are 0. The _FIRST policies fill each id that is 0 from the
  // other side: LOCAL_FIRST with local 1/0 and remote 7/9 keeps local 1 and borrows 7 as the
  // remote id, and REMOTE_FIRST with remote 7/0 keeps 7 and borrows local 1.
  const Case cases[] = {
      {HLD_NEGO_REMOTE, 111, 1, 2, 100, 7, 9, 100, 9, 7},
      {HLD_NEGO_LOCAL, 111, 1, 2, 100, 7, 9, 111, 1, 2},
      {HLD_NEGO_LOCAL_FIRST, 111, 0, 0, 100, 7, 9, 111, 9, 7},
      {HLD_NEGO_LOCAL_FIRST, 111, 1, 0, 100, 7, 9, 111, 1, 7},
      {HLD_NEGO_REMOTE_FIRST, 111, 1, 2, 100, 0, 0, 100, 1, 2},
      {HLD_NEGO_REMOTE_FIRST, 111, 1, 2, 100, 7, 0, 100, 1, 7},
      {HLD_NEGO_REMOTE, 111, 1, 2, 100, 0, 0, 0, 0, 0},  // the remote's ids are all 0
      {HLD_NEGO_LOCAL, 111, 0, 0, 100, 7, 9, 0, 0, 0},
      {5, 111, 1, 2, 100, 7, 9, 0, 0, 0},  // no such policy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.policy) + " local " + std::to_string(c.ll) + "/" + std::to_string(c.lr));
    Pair p;
    AddSess(p.l, "A", 3, {"normal-audio"}, c.lp, c.ll, c.lr);
    AddSess(p.r, "A", 3, {"normal-audio"}, c.rp, c.rl, c.rr);
    ASSERT_NE(p.Answer(c.policy), nullptr);
    // A policy that finds no usable parameters, or an unknown policy number, still returns an
    // entity, just one without sessions.
    if (c.payload == 0) {
      EXPECT_EQ(hld_entity_get_named_session_count(p.res), 0);
      continue;
    }
    ASSERT_EQ(hld_entity_get_named_session_count(p.res), 1);
    EXPECT_EQ(hld_entity_rtp_get_payload(p.res, 0), static_cast<int32_t>(c.payload));
    EXPECT_EQ(hld_entity_rtp_get_lsrcid(p.res, 0), c.local);
    EXPECT_EQ(hld_entity_rtp_get_rsrcid(p.res, 0), c.remote);
  }
}

// Extra sources pair by letter: local list with the remote's remote list, and the other way round.
TEST(HldNego, ExtraSourcesByPolicy) {
  struct Case {
    int policy;
    const char* text;
  };
  // Each letter needs an entry on both sides. The local list {a5, c8} meets the remote's remote
  // list {a50}, so a stays and c goes; the own remote list {a6, b6} meets the remote's local list
  // {b0}, so b stays and a goes. The policy then picks the id: REMOTE takes a50 and b0, LOCAL
  // takes a5 and b6. REMOTE_FIRST takes a50 but falls back to b6, since b0 counts as unset.
  const Case cases[] = {
      {HLD_NEGO_REMOTE, "RTP=pl:100;local:9,a50 remote:7,b0\n"},
      {HLD_NEGO_LOCAL, "RTP=pl:111;local:1,a5 remote:2,b6\n"},
      {HLD_NEGO_LOCAL_FIRST, "RTP=pl:111;local:1,a5 remote:2,b6\n"},
      {HLD_NEGO_REMOTE_FIRST, "RTP=pl:100;local:9,a50 remote:7,b6\n"},
  };
  for (const auto& c : cases) {
    Pair p;
    int l = AddSess(p.l, "V", 3, {"normal-video"}, 111, 1, 2);
    hld_entity_add_rtp_xsrcid(p.l, l, 'a', 5, 6);   // local a5, remote a6
    hld_entity_add_rtp_xsrcid(p.l, l, 'b', 0, 6);   // remote b6
    hld_entity_add_rtp_xsrcid(p.l, l, 'c', 8, 0);   // local c8: the remote has no remote c
    int r = AddSess(p.r, "V", 3, {"normal-video"}, 100, 7, 9);
    hld_entity_add_rtp_xsrcid(p.r, r, 'a', 0, 50);  // remote a50
    hld_sess_t* rs = hld_entity_get_sess(p.r, r);
    // The calls above use 0 for a side without an entry, so an entry whose id really is 0 has to
    // come in through a prebuilt list. The a50 set before must survive this call, as the REMOTE
    // row expects it.
    osm_array_t* rl = osm_array_create(nullptr);     // local b0: an id of 0 on the wire
    hld_xsrc_t* x = hld_xsrc_create(nullptr, 'b', 0);
    osm_array_obj_add(rl, x);
    osm_obj_release_default(x);
    hld_entity_add_xsrc_array(p.r, r, rl, nullptr);
    osm_array_release(rl);
    // Checked after the test has released x and rl: the list now lives through the session alone.
    ASSERT_NE(rs->rtp.local_xsrcs, nullptr);
    ASSERT_NE(p.Answer(c.policy), nullptr);
    EXPECT_EQ(Text(p.res), std::string("V=b1:normal-video\n") + c.text) << "policy " << c.policy;
  }
  // Nothing in common: no lists.
  Pair p;
  int l = AddSess(p.l, "V", 3, {"normal-video"});
  hld_entity_add_rtp_xsrcid(p.l, l, 'a', 5, 6);
  AddSess(p.r, "V", 3, {"normal-video"});
  ASSERT_NE(p.Answer(), nullptr);
  // With extra sources on one side only, the result has null lists, not empty ones, so code
  // reading them has to allow for null.
  EXPECT_EQ(hld_entity_get_sess(p.res, 0)->rtp.local_xsrcs, nullptr);
  EXPECT_EQ(hld_entity_get_sess(p.res, 0)->rtp.remote_xsrcs, nullptr);
}

TEST(HldNego, Fec) {
  struct Case {
    int policy;
    uint32_t lp, rp;        // FEC payloads
    uint32_t ll, lr, rl, rr;  // FEC ids
    const char* line;       // the negotiated FEC line, or "" for none
  };
  // Both payloads must lie in 96 to 127, whichever side leads: LOCAL_FIRST with 120 and 95 gives
  // no FEC although 120 would be the one used. An id is kept only when its counterpart on the
  // other side is set too. So LOCAL with a remote rr of 0 turns local 11 into 0, and REMOTE_FIRST
  // with a local ll of 0 turns 22 into 0. Unlike the RTP ids, a 0 is not filled from the other
  // side.
  const Case cases[] = {
      {HLD_NEGO_LOCAL_FIRST, 120, 121, 11, 12, 21, 22, "FEC=pl:120;tr=RTP;local:11 remote:12\n"},
      {HLD_NEGO_LOCAL, 120, 121, 11, 12, 21, 0, "FEC=pl:120;tr=RTP;local:0 remote:12\n"},
      {HLD_NEGO_REMOTE, 120, 121, 11, 12, 21, 22, "FEC=pl:121;tr=RTP;local:22 remote:21\n"},
      {HLD_NEGO_REMOTE_FIRST, 120, 121, 0, 12, 21, 22, "FEC=pl:121;tr=RTP;local:0 remote:21\n"},
      {HLD_NEGO_LOCAL_FIRST, 96, 127, 1, 2, 3, 4, "FEC=pl:96;tr=RTP;local:1 remote:2\n"},
      {HLD_NEGO_LOCAL_FIRST, 95, 120, 1, 2, 3, 4, ""},
      {HLD_NEGO_LOCAL_FIRST, 120, 95, 1, 2, 3, 4, ""},
      {HLD_NEGO_LOCAL_FIRST, 128, 120, 1, 2, 3, 4, ""},
      {HLD_NEGO_REMOTE, 120, 128, 1, 2, 3, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.policy) + " payloads " + std::to_string(c.lp) + "/" +
                 std::to_string(c.rp));
    LogCapture cap(4);
    Pair p;
    int l = AddSess(p.l, "V", 3, {"normal-video"});
    hld_entity_set_fec(p.l, l, c.lp, HLD_TRANSPORT_RTP, c.ll, c.lr);
    int r = AddSess(p.r, "V", 3, {"normal-video"});
    hld_entity_set_fec(p.r, r, c.rp, HLD_TRANSPORT_RTP, c.rl, c.rr);
    ASSERT_NE(p.Answer(c.policy), nullptr);
    // The session is negotiated with or without FEC.
    ASSERT_EQ(hld_entity_get_named_session_count(p.res), 1);
    std::string t = Text(p.res);
    size_t at = t.find("FEC=");
    // Compares from "FEC=" to the end of the text, which works because the FEC line comes last for
    // a single session without crypto or features.
    EXPECT_EQ(at == std::string::npos ? std::string() : t.substr(at), c.line);
    if (*c.line == '\0') {
      EXPECT_TRUE(cap.Has("HLDETT", "V(remote) or V(local) does not have FEC"));
    }
  }
}

TEST(HldNego, CryptoAndFeatures) {
  const std::string lkey(16, 'L'), lnonce(16, 'l'), rkey(16, 'R'), rnonce(16, 'r');
  Pair p;
  int l = AddSess(p.l, "A", 3, {"normal-audio"});
  // The two sides list the suites in opposite order. The remote's order decides the suite, so E2EE
  // wins, while its key, nonce and iteration count (1000, not 2000) come from the local entry.
  AddCrypto(p.l, l, HLD_CRYPTO_SUITE_SRTP, 0, lkey, "");
  AddCrypto(p.l, l, HLD_CRYPTO_SUITE_E2EE, 1000, lkey, lnonce);
  int r = AddSess(p.r, "A", 3, {"normal-audio"});
  AddCrypto(p.r, r, HLD_CRYPTO_SUITE_E2EE, 2000, rkey, rnonce);
  AddCrypto(p.r, r, HLD_CRYPTO_SUITE_SRTP, 0, rkey, "");
  // Feature 2 is on both sides with versions 3 and 1 and comes out as version 1. Features 4 and 5
  // are on one side each and drop out.
  hld_xfeat_data_t f{2, 3};
  hld_entity_add_xfeat(p.l, l, &f);
  f = {4, 1};
  hld_entity_add_xfeat(p.l, l, &f);
  f = {2, 1};
  hld_entity_add_xfeat(p.r, r, &f);
  f = {5, 1};
  hld_entity_add_xfeat(p.r, r, &f);
  // The entity's own lists: no common suite; features at the smaller version, every matching pair.
  AddCrypto(p.l, -1, "Local_only", 0, lkey, "");
  AddCrypto(p.r, -1, "Remote_only", 0, rkey, "");
  // One local 7 at version 4 meets two remote entries at version 6, and the result holds two
  // entries at version 4: duplicates are not merged.
  f = {7, 4};
  hld_entity_add_xfeat(p.l, -1, &f);
  f = {7, 6};
  hld_entity_add_xfeat(p.r, -1, &f);
  hld_entity_add_xfeat(p.r, -1, &f);

  ASSERT_NE(p.Answer(), nullptr);
  ASSERT_EQ(hld_entity_get_crypto_count(p.res, 0), 1u);
  hld_crypto_data_t c{};
  ASSERT_TRUE(hld_entity_get_crypto_data(p.res, 0, 0, &c));
  EXPECT_STREQ(c.suite, HLD_CRYPTO_SUITE_E2EE);
  EXPECT_EQ(c.kdf_iter, 1000);
  hld_crypto_data_t local_e2ee{};
  // Index 1 is the local E2EE entry, added second. The comparisons below are of pointers, so they
  // fail if the result holds an equal copy.
  ASSERT_TRUE(hld_entity_get_crypto_data(p.l, l, 1, &local_e2ee));
  EXPECT_EQ(c.key, local_e2ee.key);  // shared, not copied
  EXPECT_EQ(c.nonce, local_e2ee.nonce);
  EXPECT_EQ(BytesOf(c.key), lkey);
  ASSERT_EQ(hld_entity_get_xfeat_count(p.res, 0), 1u);
  hld_xfeat_data_t out{};
  ASSERT_TRUE(hld_entity_get_xfeat_data(p.res, 0, 0, &out));
  EXPECT_EQ(out.id, 2u);
  EXPECT_EQ(out.version, 1u);
  EXPECT_EQ(hld_entity_get_crypto_count(p.res, -1), 0u);
  ASSERT_EQ(hld_entity_get_xfeat_count(p.res, -1), 2u);
  ASSERT_TRUE(hld_entity_get_xfeat_data(p.res, -1, 1, &out));
  EXPECT_EQ(out.id, 7u);
  EXPECT_EQ(out.version, 4u);
}

TEST(HldNego, MissingInputs) {
  LogCapture cap(4);
  hld_entity_t* e = hld_entity_create(nullptr, "e");
  EXPECT_EQ(hld_entity_negotiate(nullptr, "x", e, 2), nullptr);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_negotiate", "local halden instance need"));
  EXPECT_EQ(hld_entity_negotiate(e, "x", nullptr, 2), nullptr);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_negotiate", "remote halden instance need"));
  EXPECT_EQ(hld_entity_modify_negotiated_for_offerer(nullptr, e, "x"), nullptr);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_modify_negotiated_for_offerer", "local halden instance need"));
  EXPECT_EQ(hld_entity_modify_negotiated_for_offerer(e, nullptr, "x"), nullptr);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_modify_negotiated_for_offerer", "remote halden instance need"));
  // Two empty entities: an empty result, not a failure.
  hld_entity_t* res = hld_entity_negotiate(e, "x", e, 2);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(hld_entity_get_named_session_count(res), 0);
  hld_entity_release(res);
  hld_entity_release(e);
}

TEST(HldNego, ResultLivesInTheLocalZone) {
  osm_zone_t* zone = osm_zone_create("call-zone");
  hld_entity_t* l = hld_entity_create(zone, "local");
  AddSess(l, "A", 3, {"normal-audio"});
  // The remote is created outside the zone, so the zone found in the result can only come from the
  // local entity.
  hld_entity_t* r = hld_entity_create(nullptr, "remote");
  AddSess(r, "A", 3, {"normal-audio"});
  hld_entity_t* res = hld_entity_negotiate(l, "nego-ans", r, HLD_NEGO_LOCAL_FIRST);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->zone, zone);
  EXPECT_STREQ(res->obj.label, "nego-ans");
  hld_entity_release(l);
  hld_entity_release(r);
  // The result keeps the zone alive on its own.
  EXPECT_EQ(hld_entity_get_named_session_count(res), 1);
  hld_entity_release(res);
  // One reference is left, the one from osm_zone_create: neither l nor res may still hold the
  // zone.
  EXPECT_EQ(osm_obj_get_refcnt(zone), 1);
  osm_obj_release_default(zone);
}

// The offerer applies the answer as it stands: no mirroring, its lists shared,
// its FEC whatever the transport, its crypto only when it holds exactly one entry.
TEST(HldNego, OffererAppliesTheAnswer) {
  LogCapture cap(4);
  hld_entity_t* l = hld_entity_create(nullptr, "local");
  int la = AddSess(l, "A", 3, {"normal-audio"});
  // This receive limit must not show up in the result: the answer's direction 2 mirrors to send
  // only, and the expected line is "A=t0" with no rate.
  hld_entity_sess_set_directional_br(l, la, HLD_RECV, 40);
  AddSess(l, "V", 3, {"avc-video", "normal-video"});
  AddSess(l, "D", 1, {"data"});

  hld_entity_t* a = hld_entity_create(nullptr, "answer");
  // The ids 9 and 7 are expected back as local:9 remote:7, not swapped as hld_entity_negotiate
  // would do.
  int aa = AddSess(a, "A", 2, {"normal-audio"}, 100, 9, 7);
  hld_entity_add_rtp_xsrcid(a, aa, 'x', 3, 4);
  hld_entity_set_fec(a, aa, 50, 0, 5, 6);  // out of the FEC range and no transport: copied all the same
  hld_entity_sess_set_initial_state(a, aa, false);
  AddCrypto(a, aa, HLD_CRYPTO_SUITE_SRTP, 0, "k1", "");
  hld_xfeat_data_t f{2, 1};
  hld_entity_add_xfeat(a, aa, &f);
  int av = AddSess(a, "V", 3, {"normal-video", "avc-video"});
  // Two entries leave it open which one was chosen, so V ends up without crypto, while A with its
  // single entry gets one.
  AddCrypto(a, av, HLD_CRYPTO_SUITE_SRTP, 0, "k1", "");
  AddCrypto(a, av, HLD_CRYPTO_SUITE_SRTP, 0, "k2", "");
  AddSess(a, "D", 1, {"data"});  // send meets send
  AddCrypto(a, -1, HLD_CRYPTO_SUITE_SRTP, 0, "kd", "");
  f = {9, 2};
  hld_entity_add_xfeat(a, -1, &f);
  // The role is read before and after because the call also writes to the answer, turning its role
  // from 0 to 2.
  EXPECT_EQ(a->role, 0u);

  hld_entity_t* res = hld_entity_modify_negotiated_for_offerer(l, a, "nego-off");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->role, 1u);
  EXPECT_EQ(a->role, 2u);
  ASSERT_EQ(hld_entity_get_named_session_count(res), 2);
  // SCrypto and SxFeat lines belong to a session, DCrypto and DxFeat to the entity itself. No FEC
  // line is expected for A since its transport is 0, so the copied FEC values are read through the
  // getters below.
  EXPECT_EQ(Text(res),
            "A=t0:normal-audio\nRTP=pl:100;local:9,x3 remote:7,x4\n"
            "SCrypto=Normal_SRTP key:2\nSxFeat=2,1 \n"
            "V=b1:normal-video\nRTP=pl:111;local:1 remote:2\n"
            "DCrypto=Normal_SRTP key:2\nDxFeat=9,2 \n");
  EXPECT_EQ(hld_entity_get_sess(res, 0)->rtp.local_xsrcs, hld_entity_get_sess(a, aa)->rtp.local_xsrcs);
  EXPECT_EQ(hld_entity_get_sess(res, 0)->fec.transport, 0u);
  EXPECT_EQ(hld_entity_fec_get_payload(res, 0), 50u);
  EXPECT_EQ(hld_entity_fec_get_lsrcid(res, 0), 5u);
  EXPECT_EQ(hld_entity_fec_get_rsrcid(res, 0), 6u);
  EXPECT_TRUE(cap.Has("HLDETT", "negotiated scrypto count is not ONE(2) Skip adding session crypto"));
  EXPECT_TRUE(cap.Has("HLDETT", "D has same named session but cannot nego because each direction is not matched"));
  hld_entity_release(res);
  hld_entity_release(a);
  hld_entity_release(l);
}

// Offer, answer and application through the binary form, as the two call ends run them.
TEST(HldNego, RoundTripThroughTheWire) {
  hld_entity_t* off_local = hld_entity_create(nullptr, "offerer");
  // The remote id is 0 because the offerer does not know the other end's ids yet. The answerer's
  // LOCAL_FIRST fills its own unset remote id from the offer: local 3333, remote 1111.
  int a = AddSess(off_local, "A", 3, {"normal-audio"}, 111, 1111, 0);
  AddCrypto(off_local, a, HLD_CRYPTO_SUITE_E2EE, 1000, std::string(16, 'o'), std::string(16, 'p'));
  int v = AddSess(off_local, "V", 3, {"normal-video", "avc-video"}, 96, 2222, 0);
  hld_entity_set_fec(off_local, v, 120, HLD_TRANSPORT_RTP, 2223, 1);
  hld_entity_sess_set_directional_br(off_local, v, HLD_RECV, 1200);

  hld_entity_t* ans_local = hld_entity_create(nullptr, "answerer");
  a = AddSess(ans_local, "A", 3, {"normal-audio"}, 111, 3333, 0);
  AddCrypto(ans_local, a, HLD_CRYPTO_SUITE_E2EE, 500, std::string(16, 'a'), std::string(16, 'b'));
  v = AddSess(ans_local, "V", 3, {"avc-video"}, 97, 4444, 0);
  hld_entity_set_fec(ans_local, v, 121, HLD_TRANSPORT_RTP, 4445, 0);
  hld_entity_sess_set_directional_br(ans_local, v, HLD_SEND, 2000);

  // The offer is encoded and decoded again, so the answerer works with what the binary form
  // carries and not with the offerer's objects.
  hld_entity_t* offer = hldtest::Decode(hldtest::Encode(off_local), "offer");
  ASSERT_NE(offer, nullptr);
  hld_entity_t* answer = hld_entity_negotiate(ans_local, "nego-ans", offer, HLD_NEGO_LOCAL_FIRST);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Text(answer),
            "A=b1:normal-audio\nRTP=pl:111;local:3333 remote:1111\n"
            "SCrypto=E2EE_basic_crypto key:16 kdf_iter:500 nonce:16\n"
            "V=b1:avc-video\nRTP=pl:97;local:4444 remote:2222\nFEC=pl:121;tr=RTP;local:4445 remote:0\n");
  // Sending is capped by the offerer's receive wish; FEC ids are the answerer's own where the offer names a
  // counterpart (the offer's remote FEC id 1 admits local 4445; the answerer has no remote FEC id).
  EXPECT_EQ(hld_entity_sess_get_directional_br(answer, 1, HLD_SEND), 1200);

  hld_entity_t* received = hldtest::Decode(hldtest::Encode(answer), "answer");
  ASSERT_NE(received, nullptr);
  // Applied to the offerer's own entity, not to the decoded offer, which adds its receive limit: V
  // gains "br1200" here, absent from the answer's text.
  hld_entity_t* applied = hld_entity_modify_negotiated_for_offerer(off_local, received, "nego-off");
  ASSERT_NE(applied, nullptr);
  // The offerer keeps the answerer's point of view: it receives on local_srcid.
  EXPECT_EQ(Text(applied),
            "A=b1:normal-audio\nRTP=pl:111;local:3333 remote:1111\n"
            "SCrypto=E2EE_basic_crypto key:16 kdf_iter:500 nonce:16\n"
            "V=b1 br1200:avc-video\nRTP=pl:97;local:4444 remote:2222\nFEC=pl:121;tr=RTP;local:4445 remote:0\n");
  hld_crypto_data_t c{};
  ASSERT_TRUE(hld_entity_get_crypto_data(applied, 0, 0, &c));
  // The key is the answerer's, so both ends now hold the same one. It is compared by bytes because
  // decoding made a new block.
  EXPECT_EQ(BytesOf(c.key), std::string(16, 'a'));
  for (hld_entity_t* e : {applied, received, answer, offer, ans_local, off_local}) hld_entity_release(e);
}

#include "signalling/halden/hld_entity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/tests/osm_test_log.h"

namespace {

osm_bytes_t* Block(const std::string& bytes) {
  auto* b = static_cast<osm_bytes_t*>(osm_mem_malloc(nullptr, 1, bytes.size()));
  memcpy(b, bytes.data(), bytes.size());
  return b;
}

class HldEntity : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("hld-test");
    ASSERT_NE(zone_, nullptr);
    e_ = hld_entity_create(zone_, "local-entity-long-name");
    ASSERT_NE(e_, nullptr);
  }
  void TearDown() override {
    if (e_ != nullptr) hld_entity_release(e_);
    // Every record retained the zone; all of them are gone now.
    EXPECT_EQ(osm_obj_get_refcnt(zone_), 1);
    osm_obj_release_default(zone_);
  }
  osm_zone_t* zone_ = nullptr;
  hld_entity_t* e_ = nullptr;
};

}  // namespace

TEST_F(HldEntity, CreateAndRelease) {
  EXPECT_STREQ(e_->obj.label, "local-entity-lo");
  EXPECT_EQ(e_->role, 0u);
  EXPECT_EQ(e_->zone, zone_);
  EXPECT_EQ(osm_obj_get_refcnt(e_), 1);
  EXPECT_GT(osm_obj_get_refcnt(zone_), 1);
  EXPECT_EQ(hld_entity_get_named_session_count(e_), 0);
  EXPECT_EQ(hld_entity_get_crypto_count(e_, -1), 0u);
  EXPECT_EQ(hld_entity_get_xfeat_count(e_, -1), 0u);

  LogCapture cap(4);
  hld_entity_t* plain = hld_entity_create(nullptr, "x");
  ASSERT_NE(plain, nullptr);
  char expect[64];
  snprintf(expect, sizeof expect, "Halden entity created(x:%p)", static_cast<void*>(plain));
  EXPECT_TRUE(cap.Has("HLDETT", expect));
  hld_entity_release(plain);
}

TEST_F(HldEntity, NamedSessionsByNameAndDirection) {
  LogCapture cap(4);
  EXPECT_EQ(hld_entity_add_named_session(e_, "A", HLD_SEND_RECV), 0);
  EXPECT_EQ(hld_entity_add_named_session(e_, "A", HLD_SEND_RECV), -1);
  EXPECT_TRUE(cap.Has("HLDETT", "The name/dir pair is already used(A/3)"));
  EXPECT_EQ(hld_entity_add_named_session(e_, "A", HLD_SEND), 1);
  EXPECT_EQ(hld_entity_add_named_session(e_, "V", HLD_SEND), 2);
  EXPECT_EQ(hld_entity_get_named_session_count(e_), 3);
  EXPECT_STREQ(hld_entity_sess_get_name(e_, 2), "V");
  EXPECT_EQ(hld_entity_sess_get_direction(e_, 1), HLD_SEND);

  struct Case {
    const char* name;
    uint32_t bits;
    int id;
  };
  const Case cases[] = {
      {"A", 0, 0},  // any direction: the first of the name
      {"A", HLD_SEND, 0},
      {"A", HLD_RECV, 0},
      {"A", HLD_SEND_RECV, 0},
      {"V", HLD_SEND, 2},
      {"V", HLD_SEND_RECV, -1},  // direction 1 lacks the receive bit
      {"V", HLD_RECV, -1},
      {"D", 0, -1},
      {"a", 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hld_entity_get_named_session_idx(e_, c.name, c.bits), c.id) << c.name << "/" << c.bits;
  }
}

TEST_F(HldEntity, NewSessionStartsEmpty) {
  LogCapture cap(4);
  int id = hld_entity_add_named_session(e_, "V", HLD_RECV);
  ASSERT_EQ(id, 0);
  hld_sess_t* s = hld_entity_get_sess(e_, id);
  ASSERT_NE(s, nullptr);
  char expect[96];
  snprintf(expect, sizeof expect, "Halden named-session created(V:%p), dir=2", static_cast<void*>(s));
  EXPECT_TRUE(cap.Has("HLDETT", expect));
  EXPECT_STREQ(s->obj.label, "hld-sess");
  EXPECT_STREQ(osm_darray_get_label(s->scrypto), "SCrypto");
  EXPECT_STREQ(osm_darray_get_label(s->sfeat), "SxFeat");
  EXPECT_TRUE(s->initial_state);
  EXPECT_TRUE(hld_entity_sess_get_initial_state(e_, id));
  for (int32_t v : {s->tx_kbps, s->tx_fps, s->tx_vres, s->rx_kbps, s->rx_fps, s->rx_vres}) EXPECT_EQ(v, 0);
  EXPECT_EQ(s->transport, HLD_TRANSPORT_NONE);
  EXPECT_EQ(s->rtp.payload, 0u);
  EXPECT_EQ(s->rtp.local_srcid, 0u);
  EXPECT_EQ(s->rtp.remote_srcid, 0u);
  EXPECT_EQ(s->rtp.local_xsrcs, nullptr);
  EXPECT_EQ(s->rtp.remote_xsrcs, nullptr);
  EXPECT_EQ(s->fec.payload, 0u);
  EXPECT_EQ(s->fec.transport, 0u);
  EXPECT_EQ(osm_array_get_count(s->pmaps), 0u);
  EXPECT_EQ(hld_entity_get_crypto_count(e_, id), 0u);
  EXPECT_EQ(hld_entity_get_xfeat_count(e_, id), 0u);

  cap.Clear();
  EXPECT_TRUE(hld_entity_sess_set_initial_state(e_, id, false));
  EXPECT_TRUE(cap.Has("HLDETT", "Modify named session(V) initial state 1 -> 0"));
  EXPECT_FALSE(hld_entity_sess_get_initial_state(e_, id));
}

TEST_F(HldEntity, DirectionalLimits) {
  LogCapture cap(4);
  int id = hld_entity_add_named_session(e_, "V", HLD_SEND_RECV);
  ASSERT_TRUE(hld_entity_sess_set_directional_br(e_, id, HLD_SEND, 900));
  ASSERT_TRUE(hld_entity_sess_set_directional_br(e_, id, HLD_RECV, 1500));
  EXPECT_TRUE(cap.Has("HLDETT", "Modify session directional TX-Bitrate(0->900)"));
  EXPECT_TRUE(cap.Has("HLDETT", "Modify session directional RX-Bitrate(0->1500)"));
  ASSERT_TRUE(hld_entity_sess_set_directional_fps(e_, id, HLD_SEND_RECV, 25));
  EXPECT_TRUE(cap.Has("HLDETT", "Modify session directional TX-CapFPS(0->25)"));
  EXPECT_TRUE(cap.Has("HLDETT", "Modify session directional RX-CapFPS(0->25)"));
  ASSERT_TRUE(hld_entity_sess_set_directional_vres(e_, id, HLD_RECV, 4));
  EXPECT_TRUE(cap.Has("HLDETT", "Modify session directional RX-CapVideoResolutionID(0->4)"));
  ASSERT_TRUE(hld_entity_sess_set_directional_vres(e_, id, 0, 9));  // no bit: nothing set

  using Getter = int32_t (*)(hld_entity_t*, int, uint32_t);
  struct Case {
    const char* what;
    Getter get;
    uint32_t direction;
    int32_t want;
  };
  const Case cases[] = {
      {"br", hld_entity_sess_get_directional_br, HLD_SEND, 900},
      {"br", hld_entity_sess_get_directional_br, HLD_RECV, 1500},
      {"br", hld_entity_sess_get_directional_br, 0, 1500},  // anything but send reads rx
      {"br", hld_entity_sess_get_directional_br, HLD_SEND_RECV, -1},
      {"fps", hld_entity_sess_get_directional_fps, HLD_SEND, 25},
      {"fps", hld_entity_sess_get_directional_fps, HLD_RECV, 25},
      {"fps", hld_entity_sess_get_directional_fps, HLD_SEND_RECV, -1},
      {"vres", hld_entity_sess_get_directional_vres, HLD_SEND, 0},
      {"vres", hld_entity_sess_get_directional_vres, HLD_RECV, 4},
      {"vres", hld_entity_sess_get_directional_vres, HLD_SEND_RECV, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.get(e_, id, c.direction), c.want) << c.what << " dir " << c.direction;
  for (const char* word : {"bitrate", "capfps", "capvres"}) {
    EXPECT_TRUE(cap.Has("HLDETT", std::string("HLD_SEND_RECV's directional ") + word +
                                      " is ambiguous. You can query directional bitrate with SEND or RECV"));
  }
}

TEST_F(HldEntity, PayloadMaps) {
  LogCapture cap(4);
  int a = hld_entity_add_named_session(e_, "A", HLD_SEND_RECV);
  int v = hld_entity_add_named_session(e_, "V", HLD_SEND_RECV);
  EXPECT_TRUE(hld_entity_sess_add_pmap(e_, a, "normal-audio"));
  EXPECT_TRUE(hld_entity_sess_add_pmap(e_, a, "opus-custom"));
  EXPECT_TRUE(hld_entity_sess_add_pmap(e_, a, "normal-audio"));
  EXPECT_TRUE(cap.Has("HLDETT", "The pmap-name(normal-audio) is already added in the session(A)"));
  hld_sess_t* s = hld_entity_get_sess(e_, a);
  ASSERT_EQ(osm_array_get_count(s->pmaps), 2u);
  auto* first = static_cast<hld_pmap_entry_t*>(osm_array_obj_get(s->pmaps, 0));
  auto* second = static_cast<hld_pmap_entry_t*>(osm_array_obj_get(s->pmaps, 1));
  EXPECT_STREQ(first->obj.label, "pmap-name");
  EXPECT_STREQ(first->name, "normal-audio");
  EXPECT_EQ(first->number, 1);
  EXPECT_STREQ(second->name, "opus-custom");
  EXPECT_EQ(second->number, 0);

  osm_array_t* list = osm_array_create(nullptr);
  osm_ostr_t* stale = osm_ostr_create_with_str(nullptr, "stale");
  osm_array_obj_add(list, stale);
  osm_ostr_release(stale);
  ASSERT_TRUE(hld_entity_sess_get_pmap_list(e_, a, list));
  ASSERT_EQ(osm_array_get_count(list), 2u);
  EXPECT_STREQ(osm_ostr_get_str(static_cast<osm_ostr_t*>(osm_array_obj_get(list, 0))), "normal-audio");
  EXPECT_STREQ(osm_ostr_get_str(static_cast<osm_ostr_t*>(osm_array_obj_get(list, 1))), "opus-custom");
  // A session without profiles gives an empty list, not a failure.
  ASSERT_TRUE(hld_entity_sess_get_pmap_list(e_, v, list));
  EXPECT_EQ(osm_array_get_count(list), 0u);
  osm_array_release(list);

  cap.Clear();
  EXPECT_FALSE(hld_entity_sess_get_pmap_list(e_, a, nullptr));
  EXPECT_TRUE(cap.Has("HLDETT", "pmaplist(osm_array_t) is null"));
}

TEST_F(HldEntity, RtpAndExtraSources) {
  LogCapture cap(4);
  int id = hld_entity_add_named_session(e_, "V", HLD_SEND_RECV);
  // Extra sources need an RTP transport.
  EXPECT_FALSE(hld_entity_add_rtp_xsrcid(e_, id, 'a', 5, 6));
  EXPECT_TRUE(HasAssert(cap, "hld_entity_add_rtp_xsrcid", "Invalid protocol type(0)"));

  ASSERT_TRUE(hld_entity_set_rtp(e_, id, 111, 1000, 2000));
  EXPECT_TRUE(cap.Has("HLDETT", "NamedSession(V) set rtp(pyld=111 local=1000 remote=2000)"));
  EXPECT_EQ(hld_entity_rtp_get_payload(e_, id), 111);
  EXPECT_EQ(hld_entity_rtp_get_lsrcid(e_, id), 1000u);
  EXPECT_EQ(hld_entity_rtp_get_rsrcid(e_, id), 2000u);
  // No list yet: 0 without an assert.
  cap.Clear();
  EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e_, id, 'a'), 0u);
  EXPECT_EQ(cap.Count("ASSERT"), 0);

  ASSERT_TRUE(hld_entity_add_rtp_xsrcid(e_, id, 'a', 5, 0));
  ASSERT_TRUE(hld_entity_add_rtp_xsrcid(e_, id, 'b', 6, 16));
  ASSERT_TRUE(hld_entity_add_rtp_xsrcid(e_, id, 'a', 7, 17));  // same letter appended all the same
  hld_sess_t* s = hld_entity_get_sess(e_, id);
  EXPECT_EQ(osm_array_get_count(s->rtp.local_xsrcs), 3u);
  EXPECT_EQ(osm_array_get_count(s->rtp.remote_xsrcs), 2u);
  EXPECT_STREQ(static_cast<hld_xsrc_t*>(osm_array_obj_get(s->rtp.local_xsrcs, 0))->obj.label, "xsrc(a,5)");
  struct Case {
    char letter;
    uint32_t local, remote;
  };
  for (const Case& c : {Case{'a', 5, 17}, Case{'b', 6, 16}}) {
    EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e_, id, c.letter), c.local) << c.letter;
    EXPECT_EQ(hld_entity_rtp_get_xrsrcid(e_, id, c.letter), c.remote) << c.letter;
  }
  cap.Clear();
  EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e_, id, 'z'), 0u);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_rtp_get_xlsrcid", "Finding xsrcid for feature(z) failed"));

  // A given list replaces the session's; an absent one keeps it.
  osm_array_t* mine = osm_array_create(nullptr);
  hld_xsrc_t* x = hld_xsrc_create(nullptr, 'c', 9);
  osm_array_obj_add(mine, x);
  osm_obj_release_default(x);
  osm_array_t* old_remote = s->rtp.remote_xsrcs;
  ASSERT_TRUE(hld_entity_add_xsrc_array(e_, id, mine, nullptr));
  EXPECT_EQ(s->rtp.local_xsrcs, mine);
  EXPECT_EQ(s->rtp.remote_xsrcs, old_remote);
  EXPECT_EQ(osm_obj_get_refcnt(mine), 2);
  EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e_, id, 'c'), 9u);

  // Setting RTP again drops both lists; looking up a letter then is quiet.
  ASSERT_TRUE(hld_entity_set_rtp(e_, id, 96, 1, 2));
  EXPECT_EQ(osm_obj_get_refcnt(mine), 1);
  osm_array_release(mine);
  cap.Clear();
  EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e_, id, 'a'), 0u);
  EXPECT_EQ(hld_entity_rtp_get_xrsrcid(e_, id, 'a'), 0u);
  EXPECT_EQ(cap.Count("ASSERT"), 0);

  int plain = hld_entity_add_named_session(e_, "D", HLD_SEND_RECV);
  EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e_, plain, 'a'), 0u);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_rtp_get_xlsrcid", "Invalid transport, not rtp"));

  ASSERT_TRUE(hld_entity_set_fec(e_, id, 120, HLD_TRANSPORT_RTP, 11, 12));
  EXPECT_EQ(hld_entity_fec_get_payload(e_, id), 120u);
  EXPECT_EQ(hld_entity_fec_get_lsrcid(e_, id), 11u);
  EXPECT_EQ(hld_entity_fec_get_rsrcid(e_, id), 12u);
  EXPECT_EQ(s->fec.transport, HLD_TRANSPORT_RTP);
}

TEST_F(HldEntity, CryptoChecks) {
  int id = hld_entity_add_named_session(e_, "A", HLD_SEND_RECV);
  osm_bytes_t* key = Block(std::string(16, 'k'));
  osm_bytes_t* nonce = Block(std::string(12, 'n'));
  struct Case {
    const char* what;
    hld_crypto_data_t data;
    int want;  // -1 refused, else accepted
    const char* line;  // the HLDETT line of a refusal, or null
  };
  const Case cases[] = {
      {"e2ee without kdf_iter", {HLD_CRYPTO_SUITE_E2EE, 0, nonce, key}, -1,
       "If want to use E2EE_basic_crypto, need kdf_iter value"},
      {"e2ee without nonce", {HLD_CRYPTO_SUITE_E2EE, 1000, nullptr, key}, -1,
       "If want to use E2EE_basic_crypto, need nonce value"},
      {"e2ee without key", {HLD_CRYPTO_SUITE_E2EE, 1000, nonce, nullptr}, -1,
       "If want to use E2EE_basic_crypto, need key value"},
      {"srtp without key", {HLD_CRYPTO_SUITE_SRTP, 0, nonce, nullptr}, -1,
       "If want to use Normal_SRTP, need key value"},
      {"unknown suite, nothing set", {"AES_future", 0, nullptr, nullptr}, 0, nullptr},
      {"srtp with key", {HLD_CRYPTO_SUITE_SRTP, 0, nullptr, key}, 1, nullptr},
      {"e2ee complete", {HLD_CRYPTO_SUITE_E2EE, 1000, nonce, key}, 2, nullptr},
  };
  for (const auto& c : cases) {
    LogCapture cap(4);
    EXPECT_EQ(hld_entity_add_crypto(e_, id, &c.data), c.want) << c.what;
    if (c.line != nullptr) {
      EXPECT_TRUE(cap.Has("HLDETT", c.line)) << c.what;
      for (const auto& l : cap.Lines()) {
        if (l.text == c.line) {
          EXPECT_EQ(l.level, 1) << c.what;
        }
      }
    }
  }
  LogCapture cap(4);
  EXPECT_EQ(hld_entity_add_crypto(e_, id, nullptr), -1);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_add_crypto", "Need crypto data"));
  ASSERT_EQ(hld_entity_get_crypto_count(e_, id), 3u);
  EXPECT_EQ(hld_entity_get_crypto_count(e_, -1), 0u);

  // Key and nonce are shared, not copied: the two accepted entries that name them hold references.
  EXPECT_EQ(osm_obj_get_refcnt(osm_mem_get_obj(key)), 3);
  EXPECT_EQ(osm_obj_get_refcnt(osm_mem_get_obj(nonce)), 2);
  hld_crypto_data_t out{};
  ASSERT_TRUE(hld_entity_get_crypto_data(e_, id, 2, &out));
  EXPECT_STREQ(out.suite, HLD_CRYPTO_SUITE_E2EE);
  EXPECT_EQ(out.kdf_iter, 1000);
  EXPECT_EQ(out.key, key);
  EXPECT_EQ(out.nonce, nonce);
  ASSERT_TRUE(hld_entity_get_crypto_data(e_, id, 0, &out));
  EXPECT_STREQ(out.suite, "AES_future");
  EXPECT_EQ(out.key, nullptr);

  cap.Clear();
  EXPECT_FALSE(hld_entity_get_crypto_data(e_, id, 3, &out));  // index = count: quietly false
  EXPECT_TRUE(cap.Lines().empty());
  EXPECT_FALSE(hld_entity_get_crypto_data(e_, id, -1, &out));
  EXPECT_TRUE(HasAssert(cap, "hld_entity_get_crypto_data", "Invalid Crypto id"));
  EXPECT_FALSE(hld_entity_get_crypto_data(e_, id, 0, nullptr));
  EXPECT_TRUE(HasAssert(cap, "hld_entity_get_crypto_data", "data_buffer cannot be null"));

  // The entity's own list.
  hld_crypto_data_t d{HLD_CRYPTO_SUITE_SRTP, 0, nullptr, key};
  EXPECT_EQ(hld_entity_add_crypto(e_, -1, &d), 0);
  EXPECT_EQ(hld_entity_get_crypto_count(e_, -1), 1u);

  hld_entity_release(e_);
  e_ = nullptr;
  EXPECT_EQ(osm_obj_get_refcnt(osm_mem_get_obj(key)), 1);
  EXPECT_EQ(osm_obj_get_refcnt(osm_mem_get_obj(nonce)), 1);
  osm_mem_release(key);
  osm_mem_release(nonce);
}

TEST_F(HldEntity, Features) {
  LogCapture cap(4);
  int id = hld_entity_add_named_session(e_, "A", HLD_SEND_RECV);
  hld_xfeat_data_t f{3, 1};
  EXPECT_EQ(hld_entity_add_xfeat(e_, id, &f), 0);
  f = {4, 2};
  EXPECT_EQ(hld_entity_add_xfeat(e_, id, &f), 1);
  f = {5, 0};
  EXPECT_EQ(hld_entity_add_xfeat(e_, id, &f), -1);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_add_xfeat", "xFeature version must be bigger than zero"));
  EXPECT_EQ(hld_entity_add_xfeat(e_, id, nullptr), -1);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_add_xfeat", "Need xFeature data"));
  f = {9, 9};
  EXPECT_EQ(hld_entity_add_xfeat(e_, -1, &f), 0);
  EXPECT_EQ(hld_entity_get_xfeat_count(e_, id), 2u);
  EXPECT_EQ(hld_entity_get_xfeat_count(e_, -1), 1u);
  hld_xfeat_data_t out{};
  ASSERT_TRUE(hld_entity_get_xfeat_data(e_, id, 1, &out));
  EXPECT_EQ(out.id, 4u);
  EXPECT_EQ(out.version, 2u);
  auto* entry = static_cast<hld_xfeat_t*>(osm_darray_obj_get(hld_entity_get_sess(e_, id)->sfeat, 0));
  EXPECT_STREQ(entry->obj.label, "hld-xfeat");
  cap.Clear();
  EXPECT_FALSE(hld_entity_get_xfeat_data(e_, id, 2, &out));
  EXPECT_TRUE(cap.Lines().empty());
  EXPECT_FALSE(hld_entity_get_xfeat_data(e_, id, -1, &out));
  EXPECT_TRUE(HasAssert(cap, "hld_entity_get_xfeat_data", "Invalid xfeat idx"));
}

// Every per-session operation refuses a negative id and an id past the end
// with its own error value and leaves the entity unchanged.
TEST_F(HldEntity, BadSessionIds) {
  ASSERT_EQ(hld_entity_add_named_session(e_, "A", HLD_SEND_RECV), 0);
  hld_crypto_data_t crypto{"any", 0, nullptr, nullptr};
  hld_xfeat_data_t feat{1, 1};
  hld_crypto_data_t crypto_out{};
  hld_xfeat_data_t feat_out{};
  osm_array_t* list = osm_array_create(nullptr);
  struct Case {
    const char* func;
    std::function<bool(int)> fails;  // true when the call returned its error value
  };
  hld_entity_t* e = e_;
  const Case cases[] = {
      {"hld_entity_sess_get_name", [&](int id) { return hld_entity_sess_get_name(e, id) == nullptr; }},
      {"hld_entity_sess_get_direction", [&](int id) { return hld_entity_sess_get_direction(e, id) == 0; }},
      {"hld_entity_sess_get_initial_state", [&](int id) { return !hld_entity_sess_get_initial_state(e, id); }},
      {"hld_entity_sess_set_initial_state", [&](int id) { return !hld_entity_sess_set_initial_state(e, id, false); }},
      {"hld_entity_sess_get_directional_br", [&](int id) { return hld_entity_sess_get_directional_br(e, id, 1) == -1; }},
      {"hld_entity_sess_set_directional_fps", [&](int id) { return !hld_entity_sess_set_directional_fps(e, id, 3, 5); }},
      {"hld_entity_sess_add_pmap", [&](int id) { return !hld_entity_sess_add_pmap(e, id, "data"); }},
      {"hld_entity_sess_get_pmap_list", [&](int id) { return !hld_entity_sess_get_pmap_list(e, id, list); }},
      {"hld_entity_set_rtp", [&](int id) { return !hld_entity_set_rtp(e, id, 1, 2, 3); }},
      {"hld_entity_add_rtp_xsrcid", [&](int id) { return !hld_entity_add_rtp_xsrcid(e, id, 'a', 1, 1); }},
      {"hld_entity_add_xsrc_array", [&](int id) { return !hld_entity_add_xsrc_array(e, id, list, list); }},
      {"hld_entity_rtp_get_payload", [&](int id) { return hld_entity_rtp_get_payload(e, id) == -1; }},
      {"hld_entity_rtp_get_lsrcid", [&](int id) { return hld_entity_rtp_get_lsrcid(e, id) == 0; }},
      {"hld_entity_rtp_get_xrsrcid", [&](int id) { return hld_entity_rtp_get_xrsrcid(e, id, 'a') == 0; }},
      {"hld_entity_set_fec", [&](int id) { return !hld_entity_set_fec(e, id, 1, 1, 1, 1); }},
      {"hld_entity_fec_get_rsrcid", [&](int id) { return hld_entity_fec_get_rsrcid(e, id) == 0; }},
      {"hld_entity_get_sess", [&](int id) { return hld_entity_get_sess(e, id) == nullptr; }},
  };
  // Crypto and features treat a negative id as the entity itself; only ids past the end fail.
  const Case past_end_only[] = {
      {"hld_entity_add_crypto", [&](int id) { return hld_entity_add_crypto(e, id, &crypto) == -1; }},
      {"hld_entity_get_crypto_count", [&](int id) { return hld_entity_get_crypto_count(e, id) == 0; }},
      {"hld_entity_get_crypto_data", [&](int id) { return !hld_entity_get_crypto_data(e, id, 0, &crypto_out); }},
      {"hld_entity_add_xfeat", [&](int id) { return hld_entity_add_xfeat(e, id, &feat) == -1; }},
      {"hld_entity_get_xfeat_count", [&](int id) { return hld_entity_get_xfeat_count(e, id) == 0; }},
      {"hld_entity_get_xfeat_data", [&](int id) { return !hld_entity_get_xfeat_data(e, id, 0, &feat_out); }},
  };
  for (const auto& c : cases) {
    LogCapture cap(4);
    EXPECT_TRUE(c.fails(-1)) << c.func;
    EXPECT_TRUE(HasAssert(cap, c.func, "Negative session id")) << c.func;
    EXPECT_TRUE(c.fails(1)) << c.func;
    EXPECT_TRUE(HasAssert(cap, c.func, "Invalid sess id(1), sess is not found")) << c.func;
  }
  for (const auto& c : past_end_only) {
    LogCapture cap(4);
    EXPECT_TRUE(c.fails(7)) << c.func;
    EXPECT_TRUE(HasAssert(cap, c.func, "Invalid sess id(7), sess is not found")) << c.func;
  }
  hld_sess_t* s = hld_entity_get_sess(e_, 0);
  EXPECT_TRUE(s->initial_state);
  EXPECT_EQ(s->transport, HLD_TRANSPORT_NONE);
  EXPECT_EQ(osm_array_get_count(s->pmaps), 0u);
  osm_array_release(list);

  LogCapture cap(4);
  EXPECT_EQ(hld_entity_get_named_session_count(nullptr), 0);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_get_named_session_count", "argument entity is null"));
  EXPECT_EQ(hld_entity_add_named_session(nullptr, "A", 3), -1);
  EXPECT_EQ(hld_entity_add_named_session(e_, nullptr, 3), -1);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_add_named_session", "argument name is null"));
}

TEST(HldCryptoSuite, Parameters) {
  struct Case {
    const char* suite;
    int32_t ecc, hash, kdf;
  };
  const Case cases[] = {
      {"E2EE_basic_crypto", 4, 2, 1},
      {"Normal_SRTP", 0, 0, 0},
      {"e2ee_basic_crypto", 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hld_crypto_get_ecc_type(c.suite), c.ecc);
    EXPECT_EQ(hld_crypto_get_hash_type(c.suite), c.hash);
    EXPECT_EQ(hld_crypto_get_kdf_type(c.suite), c.kdf);
  }
}

#include "callengine/call/mrl_halden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_halden_int.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_crypto.h"
#include "runtime/osm_db.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/halden/hld_text.h"

namespace {

using crypto_test::Hex;
using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::Unhex;
using crypto_test::WriteFile;

enum : int32_t {
  A = MRL_MEDIA_AUDIO,
  V = MRL_MEDIA_VIDEO,
  D = MRL_MEDIA_DATA,
  CALL = MRL_CALL_COMM_TYPE_CALL,
  CONF = MRL_CALL_COMM_TYPE_CONF,
  INIT = MRL_CALL_ROLE_INITIATOR,
  RESP = MRL_CALL_ROLE_RESPONDER,
  PARTI = MRL_CALL_ROLE_PARTICIPANT,
};

mrl_call_param_t Param(uint32_t tx, uint32_t rx, bool e2ee = false, bool prefer_hw = false) {
  mrl_call_param_t p;
  mrl_call_param_init(&p);
  p.media_capa_tx = tx;
  p.media_capa_rx = rx;
  p.media_init = tx | rx;
  p.media_e2ee_enable = e2ee ? 1 : 0;
  p.video.tx.max_res = p.video.rx.max_res = 3;
  p.video.tx.max_fps = p.video.rx.max_fps = 30;
  p.video.tx.prefer_hw_codec = p.video.rx.prefer_hw_codec = prefer_hw ? 1 : 0;
  return p;
}

std::vector<std::string> Pmaps(hld_entity_t* e, int idx) {
  std::vector<std::string> out;
  hld_sess_t* s = hld_entity_get_sess(e, idx);
  for (uint64_t i = 0; s && i < osm_array_get_count(s->pmaps); ++i)
    out.push_back(static_cast<hld_pmap_entry_t*>(osm_array_obj_get(s->pmaps, static_cast<int32_t>(i)))->name);
  return out;
}

std::string Text(hld_entity_t* e) {
  osm_ostr_t* s = osm_ostr_create(nullptr);
  hld_entity_encode_string(e, s);
  std::string t = osm_ostr_get_str(s) ? osm_ostr_get_str(s) : "";
  osm_ostr_release(s);
  return t;
}

std::vector<uint8_t> Bytes(const osm_bytes_t* b) {
  return b ? std::vector<uint8_t>(b, b + osm_mem_get_size(b)) : std::vector<uint8_t>();
}

// A builder with its configuration, optionally over a persisted store.
class Halden : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    zone_ = osm_zone_create("halden-test");
    cir_test_set_hw_video_support(false, false);
  }
  void TearDown() override {
    for (mrl_halden_t* h : haldens_) mrl_halden_release(h);
    for (mrl_config_t* c : configs_) mrl_config_release(c);
    if (cdb_) mrl_config_db_release(cdb_);
    if (db_) osm_db_release(db_);
    cir_test_set_hw_video_support(false, false);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
  }
  mrl_config_t* Config(const std::string& json = "{}") {
    mrl_config_t* c = mrl_config_create("halden-test");
    EXPECT_TRUE(mrl_config_apply_server_config(c, json.data(), json.size()));
    configs_.push_back(c);
    return c;
  }
  mrl_config_db_t* Db() {
    if (cdb_) return cdb_;
    db_ = osm_db_create(nullptr);
    EXPECT_TRUE(_osm_db_open(db_, dir_.file("cfg.db").c_str(), dir_.path().c_str(), nullptr, 0, 0));
    EXPECT_TRUE(osm_db_set_info(db_, "mrl-db", "1.0"));
    cdb_ = mrl_config_db_create(nullptr, db_);
    return cdb_;
  }
  // A persisted integer as the configuration store writes it, whatever its range.
  void PutInt(int32_t index, int64_t value) {
    Db();
    const std::string k = "intconfig::" + std::to_string(index);
    uint8_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    ASSERT_TRUE(osm_db_set(db_, {reinterpret_cast<const uint8_t*>(k.data()), k.size()}, v, sizeof(v)));
  }
  mrl_halden_t* New(const char* name = "call-under-test") {
    mrl_halden_t* h = mrl_halden_create(zone_, name);
    EXPECT_NE(h, nullptr);
    haldens_.push_back(h);
    return h;
  }
  mrl_halden_t* Build(mrl_config_t* cfg, const mrl_call_param_t& p, int32_t comm, int32_t role,
                      mrl_config_db_t* cdb = nullptr) {
    mrl_halden_t* h = New();
    mrl_halden_build_local(h, cfg, cdb, &p, comm, false, &p, role);
    return h;
  }
  std::vector<uint8_t> EncodeLocal(mrl_halden_t* h) {
    std::vector<uint8_t> b(8192);
    b.resize(mrl_halden_encode_local(h, b.data(), b.size()));
    return b;
  }
  std::vector<uint8_t> EncodeNego(mrl_halden_t* h) {
    std::vector<uint8_t> b(8192);
    b.resize(mrl_halden_encode_nego(h, b.data(), b.size()));
    return b;
  }
  // The message as protoc reads it from the schema.
  std::string Protoc(const std::vector<uint8_t>& bin) {
    const std::string f = dir_.file("offer.bin");
    WriteFile(f, bin);
    int st = -1;
    const std::string out = RunTool(std::string("protoc --decode=halden_message -I") + MRL_SOURCE_DIR +
                                        "/signalling/proto -I/usr/include " + MRL_SOURCE_DIR +
                                        "/signalling/proto/halden_message.proto < " + f,
                                    &st);
    EXPECT_EQ(st, 0) << out;
    return out;
  }
  // Initiator offers, responder answers; both end negotiated.
  void Negotiate(mrl_halden_t* init, mrl_halden_t* resp) {
    const std::vector<uint8_t> offer = EncodeLocal(init);
    ASSERT_GT(offer.size(), 0u);
    const mrl_str_view_t ov{offer.data(), offer.size()};
    ASSERT_TRUE(mrl_halden_set_by_offer(resp, &ov));
    const std::vector<uint8_t> answer = EncodeNego(resp);
    ASSERT_GT(answer.size(), 0u);
    const mrl_str_view_t av{answer.data(), answer.size()};
    ASSERT_TRUE(mrl_halden_nego_by_answer(init, &av));
  }

  ScratchDir dir_;
  osm_zone_t* zone_ = nullptr;
  std::vector<mrl_halden_t*> haldens_;
  std::vector<mrl_config_t*> configs_;
  osm_db_t* db_ = nullptr;
  mrl_config_db_t* cdb_ = nullptr;
};

// ---- offers ------------------------------------------------------------------

TEST_F(Halden, FirstVideoSessionWithoutAudioTakesIndexZeroWithFecFromTheRtpIds) {
  LogCapture cap(4);
  mrl_halden_t* h = Build(Config(), Param(V, V), CALL, INIT);
  hld_entity_t* e = h->local;
  ASSERT_EQ(hld_entity_get_named_session_idx(e, "A", 0), -1);
  ASSERT_EQ(hld_entity_get_named_session_idx(e, "V", 0), 0);
  EXPECT_EQ(hld_entity_rtp_get_payload(e, 0), 96);
  EXPECT_EQ(hld_entity_rtp_get_lsrcid(e, 0), INIT + 100u);
  EXPECT_EQ(hld_entity_rtp_get_rsrcid(e, 0), INIT + 200u);
  EXPECT_EQ(hld_entity_fec_get_payload(e, 0), 127u);
  EXPECT_EQ(hld_entity_fec_get_lsrcid(e, 0), INIT + 100u);
  EXPECT_EQ(hld_entity_fec_get_rsrcid(e, 0), INIT + 200u);
  const std::string text = Text(e);
  EXPECT_NE(text.find("RTP=pl:96;local:101"), std::string::npos) << text;
  EXPECT_NE(text.find("FEC=pl:127;tr=RTP;local:101 remote:201"), std::string::npos) << text;
  EXPECT_TRUE(cap.HasPart("[Halden] Local-Initial media attribute\n---------------------------------\n"));

  const std::string dec = Protoc(EncodeLocal(h));
  const size_t first = dec.find("session {");
  ASSERT_NE(first, std::string::npos) << dec;
  const std::string s0 = dec.substr(first, dec.find("session {", first + 1) - first);
  EXPECT_NE(s0.find("name: \"V\""), std::string::npos) << dec;
  EXPECT_NE(s0.find("payload: 96"), std::string::npos) << dec;
  EXPECT_NE(s0.find("local_srcid: 101"), std::string::npos) << dec;
  EXPECT_NE(s0.find("remote_srcid: 201"), std::string::npos) << dec;
  EXPECT_NE(s0.find("fec {\n    payload: 127\n    rtp {"), std::string::npos) << dec;
}

TEST_F(Halden, EverySessionWithTheCcfsFlagCarriesTheSameSenderId) {
  for (int32_t role : {INIT, RESP, PARTI}) {
    mrl_halden_t* h = Build(Config(), Param(A | V | D, A | V | D), CALL, role);
    hld_entity_t* e = h->local;
    ASSERT_EQ(hld_entity_get_named_session_count(e), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(hld_entity_rtp_get_payload(e, i), 96 + i);
      EXPECT_EQ(hld_entity_rtp_get_lsrcid(e, i), role + 10u * i + 100u);
      EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e, i, 'C'), role + 6800u) << i;
      EXPECT_EQ(hld_entity_rtp_get_xrsrcid(e, i, 'C'), role + 13600u) << i;
    }
    const std::string dec = Protoc(EncodeLocal(h));
    size_t n = 0;
    const std::string want = "type: 67\n      srcid: " + std::to_string(role + 6800);
    for (size_t at = dec.find(want); at != std::string::npos; at = dec.find(want, at + 1)) ++n;
    EXPECT_EQ(n, 3u) << dec;
  }
}

TEST_F(Halden, ConfiguredLocalSourceIdsReplaceAudioAndVideoOnly) {
  const std::string f = dir_.file("engine.cfg");
  WriteFile(f, std::string("--aloc-srcid=5555\n--vloc-srcid=7777\n"));
  ASSERT_TRUE(mrl_config_load_shared_file(f.c_str()));
  mrl_halden_t* h = Build(Config(), Param(A | V | D, A | V | D), CALL, INIT);
  WriteFile(f, std::string(""));
  ASSERT_TRUE(mrl_config_load_shared_file(f.c_str()));
  EXPECT_EQ(hld_entity_rtp_get_lsrcid(h->local, 0), 5555u);
  EXPECT_EQ(hld_entity_rtp_get_lsrcid(h->local, 1), 7777u);
  EXPECT_EQ(hld_entity_rtp_get_lsrcid(h->local, 2), INIT + 20u + 100u);
  EXPECT_EQ(hld_entity_rtp_get_rsrcid(h->local, 1), INIT + 10u + 200u);
}

struct HwCase {
  int32_t comm;
  uint32_t tx, rx;
  bool enc, dec, disabled;
  std::vector<std::pair<uint32_t, std::vector<std::string>>> sessions;  // direction, profiles
  bool avc_feature;
};

TEST_F(Halden, VideoPayloadMapsFollowCommunicationTypeAndHardwareCodecs) {
  const HwCase kCases[] = {
      {CALL, V, V, true, true, false, {{3, {"avc-video", "normal-video"}}}, false},
      {CALL, V, V, true, false, false, {{3, {"normal-video"}}}, false},
      {CALL, V, V, false, true, false, {{3, {"normal-video"}}}, false},
      {CALL, V, V, true, true, true, {{3, {"normal-video"}}}, false},
      {CONF, V, 0, false, false, false, {{1, {"rvk3-svc-sw-video"}}, {3, {"svc-video"}}}, false},
      {CONF, 0, V, false, false, false, {{2, {"rvk3-svc-sw-video"}}, {3, {"svc-video"}}}, false},
      {CONF, V, V, true, true, false, {{3, {"svc-video", "rvk3-svc-hw-video", "rvk3-svc-sw-video"}}}, true},
      {CONF, V, V, true, true, true, {{3, {"svc-video", "rvk3-svc-sw-video"}}}, false},
  };
  for (const HwCase& c : kCases) {
    cir_test_set_hw_video_support(c.enc, c.dec);
    mrl_config_t* cfg =
        Config(std::string(R"({"vtavc": true, "vravc": true, "vhoff": )") + (c.disabled ? "true" : "false") + "}");
    mrl_halden_t* h = Build(cfg, Param(c.tx, c.rx, false, true), c.comm, c.comm == CONF ? PARTI : INIT);
    hld_entity_t* e = h->local;
    const std::string ctx = Text(e);
    ASSERT_EQ(hld_entity_get_named_session_count(e), static_cast<int>(c.sessions.size())) << ctx;
    for (size_t i = 0; i < c.sessions.size(); ++i) {
      const int idx = static_cast<int>(i);
      EXPECT_STREQ(hld_entity_sess_get_name(e, idx), "V");
      EXPECT_EQ(hld_entity_sess_get_direction(e, idx), c.sessions[i].first) << ctx;
      EXPECT_EQ(Pmaps(e, idx), c.sessions[i].second) << ctx;
      const uint32_t ver = mrl_halden_get_vid_codec_ver(e, idx);
      EXPECT_EQ((ver & 0x100) != 0, c.avc_feature) << ctx;
      EXPECT_EQ((ver & 0x1) != 0, c.comm == CONF) << ctx;  // VP8 version 1 by default
    }
  }
}

TEST_F(Halden, FrameRatesAreOfferedWithinFiveToHundred) {
  struct {
    int64_t cap;
    int32_t offered;
  } const kCases[] = {{200, 100}, {2, 5}, {30, 30}};
  for (const auto& c : kCases) {
    PutInt(MRL_CFG_VTX_CAP_FPS, c.cap);
    PutInt(MRL_CFG_VRX_CAP_FPS, c.cap);
    mrl_halden_t* h = Build(Config(), Param(V, V), CALL, INIT, Db());
    EXPECT_EQ(hld_entity_sess_get_directional_fps(h->local, 0, HLD_SEND), c.offered) << c.cap;
    EXPECT_EQ(hld_entity_sess_get_directional_fps(h->local, 0, HLD_RECV), c.offered) << c.cap;
  }
  // Without a cap the parameters' own rate is clamped the same way.
  mrl_call_param_t p = Param(V, V);
  p.video.tx.max_fps = 200;
  p.video.rx.max_fps = 2;
  mrl_halden_t* h = Build(Config(), p, CALL, INIT);
  EXPECT_EQ(hld_entity_sess_get_directional_fps(h->local, 0, HLD_SEND), 100);
  EXPECT_EQ(hld_entity_sess_get_directional_fps(h->local, 0, HLD_RECV), 5);
}

// With the manager's device profile in use the video attribute tables decide: a weak
// device's 1:1 camera gives at most VGA at 30 frames a second; without it the
// parameters do.
TEST_F(Halden, DeviceSpecVariantTakesTheVideoSpecTables) {
  LogCapture cap(4);
  mrl_call_param_t p = Param(V, V);
  p.video.tx.max_res = p.video.rx.max_res = 5;
  p.video.tx.max_fps = 60;
  p.video.rx.max_fps = 2;
  mrl_halden_t* old = Build(Config(), p, CALL, INIT);
  EXPECT_EQ(hld_entity_sess_get_directional_vres(old->local, 0, HLD_SEND), 4);
  EXPECT_EQ(hld_entity_sess_get_directional_fps(old->local, 0, HLD_SEND), 60);

  const std::string cfg = dir_.file("engine.cfg");
  std::ofstream(cfg) << "";
  mrl_man_init_param_t mp{};
  snprintf(mp.full_path_of_config, sizeof(mp.full_path_of_config), "%s", cfg.c_str());
  snprintf(mp.base_path, sizeof(mp.base_path), "%s/", dir_.path().c_str());
  mp.audio_tq_rx_param = {0, 1};
  mp.mlog_result = MRL_MAN_MLOG_INITIALIZED;
  mp.os_name = "linux";
  mp.os_ver = "6";
  mp.dev_name = "test";
  mp.kit_ver = "1.0";
  mp.use_dev_spec = true;
  mp.dev_spec.cpu_info[mp.dev_spec.cpu_cnt++] = {1.4f, 4};
  mrl_call_register_man_ops();
  mrl_man_init(&mp);
  ASSERT_TRUE(mrl_man_get_use_dev_spec());
  mrl_halden_t* h = Build(Config(), p, CALL, INIT);
  mrl_man_release();
  EXPECT_EQ(hld_entity_sess_get_directional_vres(h->local, 0, HLD_SEND), 2);  // VGA
  EXPECT_EQ(hld_entity_sess_get_directional_fps(h->local, 0, HLD_SEND), 30);
  EXPECT_EQ(hld_entity_sess_get_directional_vres(h->local, 0, HLD_RECV), 2);
  EXPECT_EQ(hld_entity_sess_get_directional_fps(h->local, 0, HLD_RECV), 5);  // 2 raised to the floor
  EXPECT_TRUE(cap.HasPart("Rx(")) << "the variant's result line";
}

TEST_F(Halden, CryptoSuitesFollowTheDisableKeyBeforeTheParameters) {
  struct {
    const char* json;
    bool param_e2ee;
    bool e2ee;
  } const kCases[] = {
      {R"({"c2se": false})", false, true},
      {R"({"c2se": true})", true, false},
      {"{}", true, true},
      {"{}", false, false},
  };
  for (const auto& c : kCases) {
    mrl_halden_t* h = Build(Config(c.json), Param(A, A, c.param_e2ee), CALL, INIT);
    hld_entity_t* e = h->local;
    const size_t n = hld_entity_get_crypto_count(e, -1);
    ASSERT_EQ(n, c.e2ee ? 2u : 1u) << c.json;
    hld_crypto_data_t d{};
    if (c.e2ee) {
      ASSERT_TRUE(hld_entity_get_crypto_data(e, -1, 0, &d));
      EXPECT_STREQ(d.suite, "E2EE_basic_crypto");
      EXPECT_EQ(Bytes(d.key).size(), 33u);
      EXPECT_TRUE(d.key[0] == 2 || d.key[0] == 3);
      EXPECT_EQ(Bytes(d.nonce).size(), 16u);
      EXPECT_NE(d.kdf_iter, 0);
    }
    ASSERT_TRUE(hld_entity_get_crypto_data(e, -1, static_cast<int>(n - 1), &d));
    EXPECT_STREQ(d.suite, "Normal_SRTP");
    EXPECT_EQ(Bytes(d.key).size(), 30u);
    EXPECT_EQ(d.nonce, nullptr);
    // The entity-level CCFS feature of the default version.
    hld_xfeat_data_t f{};
    ASSERT_TRUE(hld_entity_get_xfeat_data(e, -1, 0, &f));
    EXPECT_EQ(f.id, 0u);
    EXPECT_EQ(f.version, 3u);
  }
}

TEST_F(Halden, ArgumentFaultsAssertAndChangeNothing) {
  LogCapture cap(4);
  mrl_halden_t* h = New();
  mrl_config_t* cfg = Config();
  const mrl_call_param_t p = Param(A, A);
  mrl_halden_build_local(nullptr, cfg, nullptr, &p, CALL, false, &p, INIT);
  mrl_halden_build_local(h, nullptr, nullptr, &p, CALL, false, &p, INIT);
  mrl_halden_build_local(h, cfg, nullptr, nullptr, CALL, false, &p, INIT);
  mrl_halden_build_local(h, cfg, nullptr, &p, CALL, false, nullptr, INIT);
  for (const char* m : {"halden is null", "config is null", "param is null", "argparam is null"})
    EXPECT_TRUE(cap.HasPart(m)) << m;
  EXPECT_EQ(hld_entity_get_named_session_count(h->local), 0);
  uint8_t buf[4];
  EXPECT_EQ(mrl_halden_encode_local(h, nullptr, 10), 0u);
  EXPECT_TRUE(cap.HasPart("buff is null or zero size"));
  mrl_halden_build_local(h, cfg, nullptr, &p, CALL, false, &p, INIT);
  EXPECT_EQ(mrl_halden_encode_local(h, buf, sizeof(buf)), 0u);  // too short
  EXPECT_TRUE(cap.HasPart("Generate local binary fail (size="));
  EXPECT_EQ(mrl_halden_encode_nego(h, buf, sizeof(buf)), 0u);  // not negotiated
  EXPECT_FALSE(mrl_halden_set_by_offer(h, nullptr));
  const mrl_str_view_t empty{nullptr, 0};
  EXPECT_FALSE(mrl_halden_nego_by_answer(h, &empty));
  EXPECT_TRUE(cap.HasPart("buffer is not alloc, buff="));
  int32_t type = 0;
  osm_bytes_t* enc = nullptr;
  osm_bytes_t* dec = nullptr;
  EXPECT_FALSE(mrl_halden_calc_crypto_key(h, &type, &enc, &dec));
  EXPECT_TRUE(cap.HasPart("Cannot obtain negotiated media crypto suite. call[call-under-test]"));
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(mrl_halden_get_negoed_rx_srcid(h, A), 0u);
  EXPECT_EQ(mrl_halden_get_negoed_payload(h, A), 0);
  EXPECT_EQ(mrl_halden_get_vid_codec_ver(nullptr, -1), 0u);
  EXPECT_EQ(mrl_halden_get_negoed_payload(nullptr, A), 0);
  EXPECT_FALSE(mrl_halden_is_e2ee_enabled(nullptr));
}

// ---- negotiation and keys ------------------------------------------------------

TEST_F(Halden, NegotiatedQueriesOnBothSides) {
  LogCapture cap(4);
  mrl_config_t* cfg = Config();
  mrl_halden_t* init = Build(cfg, Param(A | V | D, A | V | D), CALL, INIT);
  mrl_halden_t* resp = Build(cfg, Param(A | V | D, A | V | D), CALL, RESP);
  Negotiate(init, resp);
  // Each side's header is whole: its rule line and the line end after it.
  EXPECT_TRUE(cap.HasPart("[Halden] Negotiated On ANSWERER \n---------------------------------\n"));
  EXPECT_TRUE(cap.HasPart("[Halden] Negotiated On OFFERER\n---------------------------------\n"));
  EXPECT_TRUE(cap.HasPart("Remote-Offer\n"));
  EXPECT_TRUE(cap.HasPart("Remote-Answer\n"));
  for (mrl_halden_t* h : {init, resp}) {
    ASSERT_NE(mrl_halden_get_nego_entity(h), nullptr);
    EXPECT_EQ(mrl_halden_get_negoed_payload(h, A), 96);
    EXPECT_EQ(mrl_halden_get_negoed_payload(h, V), 97);
    EXPECT_EQ(mrl_halden_get_negoed_payload(h, D), 98);
    EXPECT_EQ(mrl_halden_get_negoed_payload(h, 3), 0);
    EXPECT_TRUE(mrl_halden_is_data_sess_negoed(h));
    EXPECT_FALSE(mrl_halden_is_avc_negotiated(h));
    EXPECT_FALSE(mrl_halden_is_e2ee_enabled(h));
    EXPECT_EQ(mrl_halden_get_ccfs_ver(h), 3u);
    EXPECT_TRUE(mrl_halden_get_local_init_state(h, V));
  }
  // Ids keep the answerer's view: the initiator receives what the responder
  // sends and the other way round.
  for (int i = 0; i < 3; ++i) {
    const int32_t media = 1 << i;
    EXPECT_EQ(mrl_halden_get_negoed_rx_srcid(init, media), RESP + 10u * i + 100u) << media;
    EXPECT_EQ(mrl_halden_get_negoed_rx_srcid(resp, media), RESP + 10u * i + 200u) << media;
  }
  mrl_halden_update_negoed_init_state(resp, A | D);
  hld_entity_t* n = mrl_halden_get_nego_entity(resp);
  EXPECT_FALSE(hld_entity_sess_get_initial_state(n, 0));
  EXPECT_TRUE(hld_entity_sess_get_initial_state(n, 1));
  EXPECT_FALSE(hld_entity_sess_get_initial_state(n, 2));
  EXPECT_TRUE(cap.HasPart("Inactivate media, kind:"));
  EXPECT_EQ(mrl_halden_get_negoed_payload(resp, A), 96);  // the cache stays
}

// Offer and answer without a common medium: a negotiated entity without
// sessions, on which every query gives its neutral answer.
TEST_F(Halden, ANegotiationWithoutCommonMediaAnswersNeutrally) {
  mrl_config_t* cfg = Config();
  mrl_halden_t* init = Build(cfg, Param(A, A), CALL, INIT);
  mrl_halden_t* resp = Build(cfg, Param(V, V), CALL, RESP);
  Negotiate(init, resp);
  for (mrl_halden_t* h : {init, resp}) {
    ASSERT_NE(mrl_halden_get_nego_entity(h), nullptr);
    EXPECT_EQ(hld_entity_get_named_session_count(mrl_halden_get_nego_entity(h)), 0);
    for (int32_t m : {A, V, D}) {
      EXPECT_EQ(mrl_halden_get_negoed_payload(h, m), 0);
      EXPECT_EQ(mrl_halden_get_negoed_rx_srcid(h, m), 0u);
    }
    EXPECT_FALSE(mrl_halden_is_avc_negotiated(h));
    EXPECT_FALSE(mrl_halden_is_data_sess_negoed(h));
    mrl_halden_update_negoed_init_state(h, A | V | D);
  }
}

TEST_F(Halden, AvcNegotiatedWhenBothEndsUseHardwareCodecs) {
  cir_test_set_hw_video_support(true, true);
  mrl_config_t* cfg = Config(R"({"vtavc": true, "vravc": true})");
  mrl_halden_t* init = Build(cfg, Param(V, V, false, true), CALL, INIT);
  mrl_halden_t* resp = Build(cfg, Param(V, V, false, true), CALL, RESP);
  Negotiate(init, resp);
  EXPECT_TRUE(mrl_halden_is_avc_negotiated(init));
  EXPECT_TRUE(mrl_halden_is_avc_negotiated(resp));
  EXPECT_FALSE(mrl_halden_is_data_sess_negoed(init));
}

// Initiator and responder keys mirror each other for both suites.
TEST_F(Halden, KeysOfTheTwoEndsMirrorEachOther) {
  for (bool e2ee : {false, true}) {
    mrl_config_t* cfg = Config();
    mrl_halden_t* init = Build(cfg, Param(A, A, e2ee), CALL, INIT);
    mrl_halden_t* resp = Build(cfg, Param(A, A, e2ee), CALL, RESP);
    Negotiate(init, resp);
    EXPECT_EQ(mrl_halden_is_e2ee_enabled(init), e2ee);
    EXPECT_EQ(mrl_halden_is_e2ee_enabled(resp), e2ee);
    int32_t ti = 0, tr = 0;
    osm_bytes_t *ie = nullptr, *id = nullptr, *re = nullptr, *rd = nullptr;
    ASSERT_TRUE(mrl_halden_calc_crypto_key(init, &ti, &ie, &id));
    ASSERT_TRUE(mrl_halden_calc_crypto_key(resp, &tr, &re, &rd));
    EXPECT_EQ(ti, 1);
    EXPECT_EQ(tr, 1);
    EXPECT_EQ(Bytes(ie).size(), 30u);
    EXPECT_EQ(Bytes(ie), Bytes(rd)) << e2ee;
    EXPECT_EQ(Bytes(id), Bytes(re)) << e2ee;
    EXPECT_NE(Bytes(ie), Bytes(id)) << e2ee;
    // A second computation replaces the blocks with equal keys.
    osm_bytes_t *ie2 = nullptr, *id2 = nullptr;
    ASSERT_TRUE(mrl_halden_calc_crypto_key(init, &ti, &ie2, &id2));
    EXPECT_EQ(Bytes(ie2), Bytes(rd));
  }
}

// A peer's SRTP key shorter than master key and salt gives no keys.
TEST_F(Halden, AShortPeerSrtpKeyGivesNoKeys) {
  mrl_config_t* cfg = Config();
  mrl_halden_t* init = Build(cfg, Param(A, A), CALL, INIT);
  mrl_halden_t* resp = Build(cfg, Param(A, A), CALL, RESP);
  Negotiate(init, resp);
  hld_entity_t* peer = hld_entity_create(nullptr, "short-peer");
  osm_bytes_t* key = static_cast<osm_bytes_t*>(osm_mem_calloc(nullptr, 1, 1, 10));
  const hld_crypto_data_t d{"Normal_SRTP", 0, nullptr, key};
  ASSERT_GE(hld_entity_add_crypto(peer, -1, &d), 0);
  osm_mem_release(key);
  hld_entity_release(init->remote);
  init->remote = peer;
  int32_t t = 0;
  osm_bytes_t *e = nullptr, *k = nullptr;
  EXPECT_FALSE(mrl_halden_calc_crypto_key(init, &t, &e, &k));
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(k, nullptr);
}

// The runtime's HKDF: RFC 5869's extract, one expand block HMAC(PRK, info | BE32(0)).
const char kKeyScript[] = R"PY(
import sys, hmac, hashlib
from cryptography.hazmat.primitives.asymmetric import ec
def hkdf(ikm, salt, info):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    return hmac.new(prk, info + b'\0\0\0\0', hashlib.sha256).digest()
def derive(secret, nonce, count, salt, info):
    k1 = hkdf(secret, salt, info)
    return hkdf(k1, nonce, count.to_bytes(4, 'big') + b'\0\0\0\0')[:30]
priv, own_key, own_nonce, own_iter, peer_key, peer_nonce, peer_iter = sys.argv[1:8]
own_key, own_nonce, peer_key, peer_nonce = (bytes.fromhex(x) for x in (own_key, own_nonce, peer_key, peer_nonce))
d = ec.derive_private_key(int(priv, 16), ec.SECP256R1())
peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), peer_key)
secret = d.exchange(ec.ECDH(), peer)
enc = derive(secret, own_nonce, int(own_iter), peer_key, own_key)
dec = derive(secret, peer_nonce, int(peer_iter), own_key, peer_key)
print(enc.hex(), dec.hex())
)PY";

std::string Base64(const std::vector<uint8_t>& v) {
  std::string out(4 * ((v.size() + 2) / 3) + 1, '\0');
  const ssize_t n = osm_crypto_base64_encode(v.data(), static_cast<int>(v.size()), out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(Halden, EndToEndKeysMatchAnOutsideAgreementAndNeverReachTheLog) {
  LogCapture cap(7);
  const osm_ecc_curve_t* curve = osm_ecc_curve_secp256r1();
  uint8_t pt[2][64], priv[2][32];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(osm_ecc_make_key(pt[i], priv[i], curve), 1);
  mrl_config_t* cfg = Config();
  mrl_halden_t* init = New();
  mrl_halden_t* resp = New();
  EXPECT_FALSE(_mrl_halden_set_e2ee_key_pair(init, pt[0], 63, priv[0], 32));
  ASSERT_TRUE(_mrl_halden_set_e2ee_key_pair(init, pt[0], 64, priv[0], 32));
  ASSERT_TRUE(_mrl_halden_set_e2ee_key_pair(resp, pt[1], 64, priv[1], 32));
  const mrl_call_param_t p = Param(A | V, A | V, true);
  mrl_halden_build_local(init, cfg, nullptr, &p, CALL, false, &p, INIT);
  mrl_halden_build_local(resp, cfg, nullptr, &p, CALL, false, &p, RESP);
  Negotiate(init, resp);
  int32_t t = 0;
  osm_bytes_t *ie = nullptr, *id = nullptr, *re = nullptr, *rd = nullptr;
  ASSERT_TRUE(mrl_halden_calc_crypto_key(init, &t, &ie, &id));
  ASSERT_TRUE(mrl_halden_calc_crypto_key(resp, &t, &re, &rd));

  hld_crypto_data_t li{}, lr{};
  ASSERT_TRUE(hld_entity_get_crypto_data(init->local, -1, 0, &li));
  ASSERT_TRUE(hld_entity_get_crypto_data(resp->local, -1, 0, &lr));
  ASSERT_STREQ(li.suite, "E2EE_basic_crypto");
  uint8_t comp[33];
  osm_ecc_compress(pt[0], comp, curve);
  EXPECT_EQ(Bytes(li.key), std::vector<uint8_t>(comp, comp + 33));

  const std::string script = dir_.file("keys.py");
  WriteFile(script, std::string(kKeyScript));
  struct {
    const uint8_t* priv;
    const hld_crypto_data_t* own;
    const hld_crypto_data_t* peer;
    osm_bytes_t* enc;
    osm_bytes_t* dec;
  } const sides[] = {{priv[0], &li, &lr, ie, id}, {priv[1], &lr, &li, re, rd}};
  for (const auto& s : sides) {
    int st = -1;
    const std::string out =
        RunTool(std::string(MRL_TEST_PYTHON) + " " + script + " " + Hex(s.priv, 32) + " " + Hex(Bytes(s.own->key)) +
                    " " + Hex(Bytes(s.own->nonce)) + " " + std::to_string(s.own->kdf_iter) + " " +
                    Hex(Bytes(s.peer->key)) + " " + Hex(Bytes(s.peer->nonce)) + " " +
                    std::to_string(s.peer->kdf_iter),
                &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_EQ(out.substr(0, out.find_last_not_of("\n") + 1), Hex(Bytes(s.enc)) + " " + Hex(Bytes(s.dec)));
  }

  // Nothing secret in any form: keys, nonces, the SRTP suites' keys.
  std::vector<std::vector<uint8_t>> secrets = {Bytes(ie), Bytes(id), Bytes(li.key), Bytes(lr.key),
                                               Bytes(li.nonce), Bytes(lr.nonce)};
  for (mrl_halden_t* h : {init, resp}) {
    hld_crypto_data_t d{};
    ASSERT_TRUE(hld_entity_get_crypto_data(h->local, -1, 1, &d));
    secrets.push_back(Bytes(d.key));
  }
  const std::vector<CapturedLine> lines = cap.Lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& sec : secrets) {
    // A run of 8 bytes is enough to recognise a leak in any of the forms.
    const std::vector<uint8_t> part(sec.begin(), sec.begin() + 8);
    const std::string raw(part.begin(), part.end());
    std::string spaced;
    for (uint8_t b : part) spaced += Hex(&b, 1) + " ";
    spaced.pop_back();
    const std::vector<std::string> forms = {raw, Hex(part), Upper(Hex(part)), spaced, Upper(spaced),
                                            Base64(sec).substr(0, 12)};
    for (const auto& l : lines)
      for (const auto& f : forms) EXPECT_EQ(l.line.find(f), std::string::npos) << l.line;
  }
}

TEST_F(Halden, Pbkdf2RefusesAPeerCountAboveAMillion) {
  LogCapture cap(4);
  const uint8_t secret[32] = {1, 2, 3};
  osm_bytes_t* nonce = static_cast<osm_bytes_t*>(osm_mem_calloc(nullptr, 1, 1, 16));
  osm_bytes_t* salt = static_cast<osm_bytes_t*>(osm_mem_calloc(nullptr, 1, 1, 33));
  osm_bytes_t* info = static_cast<osm_bytes_t*>(osm_mem_calloc(nullptr, 1, 1, 33));
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 33; ++i) salt[i] = static_cast<uint8_t>(0x40 + i), info[i] = static_cast<uint8_t>(0x80 + i);

  EXPECT_EQ(_mrl_halden_derive_e2ee_key(nullptr, 2, 2, secret, 32, nonce, 1000001, salt, info), nullptr);
  EXPECT_TRUE(cap.Has("mHALDEN", "running pbkdf2 process failed"));
  EXPECT_EQ(_mrl_halden_derive_e2ee_key(nullptr, 2, 2, secret, 32, nonce, 0xffffffffu, salt, info), nullptr);
  EXPECT_EQ(_mrl_halden_derive_e2ee_key(nullptr, 3, 2, secret, 32, nonce, 1, salt, info), nullptr);
  EXPECT_TRUE(cap.Has("mHALDEN", "unsupported KDF type, stop deriving E2EE key."));

  // A count within the bound gives RFC 8018's PBKDF2-HMAC-SHA-256 over the hashed secret.
  osm_bytes_t* k = _mrl_halden_derive_e2ee_key(nullptr, 2, 2, secret, 32, nonce, 1000, salt, info);
  ASSERT_NE(k, nullptr);
  const std::string py = "import hashlib; s=bytes.fromhex('" + Hex(secret, 32) + "'); n=bytes.fromhex('" +
                         Hex(nonce, 16) + "'); a=bytes.fromhex('" + Hex(salt, 33) + "'); b=bytes.fromhex('" +
                         Hex(info, 33) +
                         "'); print(hashlib.pbkdf2_hmac('sha256', hashlib.sha256(s+a+b).digest(), n, 1000)[:30].hex())";
  int st = -1;
  const std::string out = RunTool(std::string(MRL_TEST_PYTHON) + " -c \"" + py + "\"", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(out.substr(0, 60), Hex(Bytes(k)));
  osm_mem_release(k);
  osm_mem_release(nonce);
  osm_mem_release(salt);
  osm_mem_release(info);
}

TEST_F(Halden, AnAnswerAppliedTwiceReplacesTheNegotiatedEntity) {
  LogCapture cap(4);
  mrl_config_t* cfg = Config();
  mrl_halden_t* init = Build(cfg, Param(A | V, A | V), CALL, INIT);
  mrl_halden_t* resp = Build(cfg, Param(A | V, A | V), CALL, RESP);
  Negotiate(init, resp);
  const std::vector<uint8_t> answer = EncodeNego(resp);
  const mrl_str_view_t av{answer.data(), answer.size()};
  ASSERT_TRUE(mrl_halden_nego_by_answer(init, &av));
  EXPECT_TRUE(cap.HasPart("[call-under-test] This is strange. hld_nego is not null(0x"));
  EXPECT_EQ(mrl_halden_get_negoed_payload(init, V), 97);

  // An answer that does not decode leaves nothing negotiated behind.
  const std::vector<uint8_t> junk(40, 0xff);
  const mrl_str_view_t jv{junk.data(), junk.size()};
  EXPECT_FALSE(mrl_halden_nego_by_answer(init, &jv));
  EXPECT_TRUE(cap.HasPart("[call-under-test] Cannot Cannot create hld_answer_remote instance"));
  EXPECT_EQ(mrl_halden_get_nego_entity(init), nullptr);
  EXPECT_EQ(mrl_halden_get_negoed_payload(init, V), 0);
  EXPECT_EQ(mrl_halden_get_negoed_rx_srcid(init, V), 0u);
  int32_t t = 0;
  osm_bytes_t *e = nullptr, *d = nullptr;
  EXPECT_FALSE(mrl_halden_calc_crypto_key(init, &t, &e, &d));
  // And it can still be negotiated afresh.
  ASSERT_TRUE(mrl_halden_nego_by_answer(init, &av));
  EXPECT_EQ(mrl_halden_get_negoed_rx_srcid(init, V), RESP + 10u + 100u);
}

struct CommSeen {
  bool seen, e2ee, avc;
};
CommSeen g_comm;

// The call answers receive source ids and the COMM record from its builder.
TEST_F(Halden, TheCallAnswersFromItsNegotiatedBuilder) {
  osm_workqueue_t* cbq = osm_workqueue_create(nullptr, "halden-cbq", 1);
  osm_error_t err{};
  static int inst;
  mrl_call_t* call = _mrl_call_create(zone_, cbq, reinterpret_cast<cir_inst_t*>(&inst), &err);
  ASSERT_NE(call, nullptr) << err.text;
  EXPECT_EQ(_mrl_call_get_negoed_rx_srcid(call, V), 0u);
  mrl_config_t* cfg = Config();
  const mrl_call_param_t p = Param(A | V | D, A | V | D, true);
  mrl_halden_build_local(call->halden, cfg, nullptr, &p, CALL, false, &p, INIT);
  mrl_halden_t* resp = Build(cfg, p, CALL, RESP);
  Negotiate(call->halden, resp);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(_mrl_call_get_negoed_rx_srcid(call, 1 << i), RESP + 10u * i + 100u) << i;
  // The COMM record reports what the builder negotiated.
  _mrl_call_get_call_param(call)->cb.cst = [](mrl_call_cst_t* cst) {
    if (cst->state == MRL_CALL_STATE_COMM) g_comm = {true, cst->u.comm.e2ee_negoed != 0, cst->u.comm.avc_negoed != 0};
  };
  g_comm = {};
  osm_workqueue_sync(
      _mrl_call_get_wq(call),
      [](void* c) {
        auto* call = static_cast<mrl_call_t*>(c);
        call->state = MRL_CALL_STATE_I_CONNECTED;  // as the SETUP's OK leaves it
        mrl_call_event_state_change(call, MRL_CALL_STATE_COMM, nullptr, __LINE__);
      },
      call);
  osm_workqueue_sync(cbq, [](void*) {}, nullptr);
  EXPECT_TRUE(g_comm.seen);
  EXPECT_TRUE(g_comm.e2ee);
  EXPECT_FALSE(g_comm.avc);
  osm_obj_release(call, "test", __FILE__, __LINE__);
  osm_workqueue_sync(cbq, [](void*) {}, nullptr);
  osm_workqueue_release(cbq);
}

}  // namespace

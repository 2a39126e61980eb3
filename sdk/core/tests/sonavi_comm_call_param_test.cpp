/*
 * Checks how server answers in JSON become engine call parameters, and covers the status check and
 * code conversions separately from a Base64 decoder. The fixture tests share one record and one
 * set of arguments: they initialise the record, hand parsed JSON to a builder, inspect the
 * parameter or the end reason, and release the parameter before the record is deinitialised. Some
 * tests also read a captured log, which they clear first so that earlier lines don't count. The
 * decoder is tried on a fixed table and then against output from a Python child process.
 */
#include "sdk/core/sonavi_comm_call_param.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/testing/sonavi_test_log.h"

namespace {

// The length is passed explicitly, so the parser needn't rely on a terminator. The caller owns the
// result and gives it back with osm_json_release.
osm_json_t* parse(const std::string& text) { return osm_json_create_from_str(nullptr, text.data(), text.size()); }

// For accepted answers the reason column isn't used: the test then expects the output variable to
// keep its starting value.
struct CheckCase {
  const char* answer;
  bool ok;
  int32_t reason;  // expected when refused
};

TEST(SonaviCommCheckCallData, StatusAndCodeTable) {
  sonavi_test_log_start();
  // The status must match as a whole word in either case, so "succ" and "successful" are both
  // refused. The code counts only as a string and only beside a failing status: "462" gives 1511,
  // while the number 462, or "462" with no status at all, falls back to 1505.
  const CheckCase cases[] = {
      {R"({"status":"SUCCESS"})", true, 0},
      {R"({"status":"success"})", true, 0},
      {R"({"status":""})", false, 1505},
      {R"({"status":"succ"})", false, 1505},
      {R"({"status":"successful"})", false, 1505},
      {R"({"status":"fail","code":"401"})", false, 1501},
      {R"({"status":"fail","code":"434"})", false, 1403},
      {R"({"status":"fail","code":"461"})", false, 1502},
      {R"({"status":"fail","code":"462"})", false, 1511},
      {R"({"status":"fail","code":"463"})", false, 1505},
      {R"({"status":"fail","code":"520"})", false, 1503},
      {R"({"status":"fail","code":"531"})", false, 1504},
      {R"({"status":"fail","code":"abc"})", false, 1505},
      {R"({"status":"fail","code":462})", false, 1505},
      {R"({"status":"fail"})", false, 1505},
      {R"({"code":"462"})", false, 1505},
      {R"({"status":7})", false, 1505},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    osm_json_t* j = parse(c.answer);
    ASSERT_NE(j, nullptr);
    // No row expects -7, so finding it afterwards proves that a successful check left the output
    // alone.
    int32_t reason = -7;
    EXPECT_EQ(_check_call_data(j, &reason), c.ok);
    EXPECT_EQ(reason, c.ok ? -7 : c.reason);
    osm_json_release(j);
  }
  // The table above already contains the same "abc" answer. Clearing here makes the count of one
  // below belong to the next call alone.
  sonavi_test_log_clear();
  osm_json_t* j = parse(R"({"status":"fail","code":"abc"})");
  // The reason pointer is optional: with null the answer is still refused and still logged. The
  // non-numeric code "abc" shows up in the message as 0.
  EXPECT_FALSE(_check_call_data(j, nullptr));
  EXPECT_EQ(sonavi_test_log_count("Unknown error code (0)"), 1);
  osm_json_release(j);
}

// A zeroed record behind an object header, as the owners allocate it.
class SonaviCommCallParam : public ::testing::Test {
 protected:
  // Prepares the record and default arguments but doesn't call init(), so that a test can change
  // args_ before they are taken over.
  void SetUp() override {
    sonavi_test_log_start();
    sonavi_test_log_clear();
    comm_ = static_cast<sonavi_comm_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(sonavi_comm_t)));
    osm_obj_init(comm_, "call", nullptr, nullptr);
    args_.my_userid = "me";
    args_.my_svc_id = "svc";
    args_.peer_userid = "you";
    args_.peer_svc_id = "svc";
    args_.stid = "ticket-text";
    args_.with_video = 1;
    // The order is resolution code, frame-rate code, hardware preference. For example {4, 4, 1}
    // reaches the engine as resolution 5, 24 frames per second and hardware codec preferred, and
    // {2, 5, 0} gives 30 frames per second.
    args_.vid_tx_capa = {4, 4, 1};
    args_.vid_rx_capa = {2, 5, 0};
    args_.scrn_tx_capa = {3, 2, 0};
    // The third and fourth values are the send and receive bandwidth limits, which arrive
    // unchanged as 900 and 800. The last is a noise suppression code, where 1 becomes engine type
    // 2.
    args_.comm_param = {5, 7, 900, 800, 1};
  }
  void TearDown() override {
    // Tests that loop have already deinitialised the record after their last row, so
    // sonavi_comm_deinit has to tolerate a second call on it.
    sonavi_comm_deinit(comm_);
    osm_mem_release(comm_);
  }
  void init() { sonavi_comm_init(comm_, &args_); }

  sonavi_comm_t* comm_ = nullptr;
  sonavi_comm_init_args_t args_{};
};

// Only a UDP port is given and the address field lists three hosts, which exercises the port
// fallback and the splitting. Both confidential values contain the word SECRET so that the log
// test can search for it.
const char* kAcquire =
    R"({"status":"Success","data":{"fromZone":"kr","fromToken":"TOKEN-SECRET-1","toZone":"jp",)"
    R"("voipAddress":"a,b,c","voipUdpPort":5000,"commParam":"COMM-SECRET-2"}})";

TEST_F(SonaviCommCallParam, AcquireAnswerFillsTheRecordAndTheTarget) {
  init();
  int user = 0;
  osm_json_t* j = parse(kAcquire);
  mrl_call_param_t* p = sonavi_comm_create_call_param_from_acquire_call_data(
      comm_, j, "freecall", &user, [](mrl_call_cst_t*) {}, [](mrl_call_mevt_data_t*) {},
      [](mrl_call_evt_data_t*) {}, [](mrl_vfrm*, void*) {}, [](mrl_pfrm*, void*) {});
  // The document goes before the checks, so the strings read below must stay valid through the
  // parameter and the record without it.
  osm_json_release(j);
  ASSERT_NE(p, nullptr);
  // The suffix follows with_video: ".video" when it is set, ".audio" when it is not.
  EXPECT_STREQ(p->svc_key, "freecall.video");
  EXPECT_STREQ(p->comm_param, "COMM-SECRET-2");
  EXPECT_STREQ(p->svc_ticket, "ticket-text");
  EXPECT_EQ(p->media_init, 7u);
  EXPECT_EQ(p->media_capa_tx, 7u);
  EXPECT_EQ(p->media_e2ee_enable, 1);
  EXPECT_EQ(p->video.tx.max_fps, 24u);  // frame-rate code 4
  EXPECT_EQ(p->video.tx.max_res, 5u);   // resolution code 4: UHD
  EXPECT_EQ(p->video.tx.clock_rate, 1000000u);
  EXPECT_EQ(p->video.tx.prefer_hw_codec, 1);
  EXPECT_EQ(p->video.rx.max_fps, 30u);
  EXPECT_EQ(p->presn.tx.max_res, 4u);
  EXPECT_EQ(p->presn.tx.max_fps, 10u);
  EXPECT_EQ(p->max_link_bw_tx, 900u);
  EXPECT_EQ(p->max_link_bw_rx, 800u);
  EXPECT_EQ(p->audio.tx.ns_type, 2u);
  EXPECT_EQ(p->cb.user_data, &user);
  EXPECT_EQ(p->config, comm_->config);
  ASSERT_NE(p->user, nullptr);
  EXPECT_STREQ(mrl_user_get_userid(p->user), "me");
  EXPECT_STREQ(mrl_user_get_zone(p->user), "kr");
  EXPECT_STREQ(mrl_user_get_ctoken(p->user), "TOKEN-SECRET-1");
  osm_array_t* proxies = mrl_user_get_proxies(p->user);
  // The address "a,b,c" is split at the commas into three proxies that keep their order.
  ASSERT_EQ(osm_array_get_count(proxies), 3u);
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    auto* px = static_cast<mrl_user_proxy_t*>(osm_array_obj_get(proxies, i));
    EXPECT_STREQ(px->address, names[i]);
    EXPECT_EQ(mrl_user_proxy_get_udp_port(px), 5000);
    // The answer has no voipTcpPort, so the TCP port takes the UDP value 5000.
    EXPECT_EQ(mrl_user_proxy_get_tcp_port(px), 5000);
  }
  // The target mixes two sources: user and service ids come from the peer fields of args_, the
  // zone from the answer.
  EXPECT_STREQ(comm_->target.userid, "you");
  EXPECT_STREQ(comm_->target.zone, "jp");
  EXPECT_STREQ(comm_->target.svc_id, "svc");
  sonavi_comm_release_call_param(comm_, p);
}

TEST_F(SonaviCommCallParam, ServiceKeyAndMediaByBaseAndBuilder) {
  struct Case {
    const char* base;
    uint8_t video;
    int builder;  // 0 acquire, 1 join, 2 push
    const char* json;
    const char* key;
    // The peer's zone sits under a different key for each builder: toZone for acquire, krestoZone
    // for join, fromZone for push. A push describes the call from the caller's side, so its
    // fromZone "us" is the peer and its toZone "kr" is the local user.
    const char* target_zone;
  } cases[] = {
      {"freecall", 1, 0, kAcquire, "freecall.video", "jp"},
      {"groupcall.subgroup", 1, 1,
       R"({"status":"success","data":{"fromZone":"kr","token":"T","krestoZone":"room-z","voipAddress":"x",)"
       R"("voipUdpPort":1,"voipTcpPort":2,"commParam":"c"}})",
       "groupcall.subgroup.video", "room-z"},
      {"groupcall", 0, 1,
       R"({"status":"success","data":{"fromZone":"kr","token":"T","krestoZone":"rz","voipAddress":"x",)"
       R"("commParam":"c"}})",
       "groupcall.audio", "rz"},
      {"freecall", 0, 2, R"({"toZone":"kr","callToken":"T","fromZone":"us","voipAddress":"x","commParam":"c"})",
       "freecall.audio", "us"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // This has to be set before init(), which is what passes args_ to the record.
    args_.with_video = c.video;
    init();
    osm_json_t* j = parse(c.json);
    // Starting from null makes a row with an unhandled builder number fail the assertion below.
    mrl_call_param_t* p = nullptr;
    if (c.builder == 0)
      p = sonavi_comm_create_call_param_from_acquire_call_data(comm_, j, c.base, comm_, nullptr, nullptr, nullptr,
                                                                nullptr, nullptr);
    if (c.builder == 1)
      p = sonavi_comm_create_call_param_from_join_conference(comm_, j, c.base, comm_, nullptr, nullptr, nullptr,
                                                              nullptr, nullptr);
    if (c.builder == 2)
      p = sonavi_comm_create_call_param_from_push_data(comm_, j, c.base, comm_, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr);
    osm_json_release(j);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->svc_key, c.key);
    // Video is the bit worth 2: 7 with it, 5 without.
    EXPECT_EQ(p->media_init, c.video ? 7u : 5u);
    EXPECT_STREQ(comm_->target.zone, c.target_zone);
    // The parameter is released while the record is still initialised, then the record is torn
    // down so the next row's init() starts afresh.
    sonavi_comm_release_call_param(comm_, p);
    sonavi_comm_deinit(comm_);
  }
}

// A direction without a usable video capability carries no video, where the
// engine's check would refuse the whole call for its range.
TEST_F(SonaviCommCallParam, VideoGoesOnlyWhereItsCapabilityIsUsable) {
  struct Case {
    const char* name;
    sonavi_video_capa_t tx, rx;
    // The masks are 7 with video and 5 without. In the zeroed row, resolution code 0 still
    // converts to 1, but frame-rate code 0 converts to 0. In the out-of-range row the frame rate
    // is fine and the resolution code 9 is what fails.
    uint32_t capa_tx, capa_rx;
  } cases[] = {
      {"both usable", {4, 4, 1}, {2, 5, 0}, 7u, 7u},
      {"no send capability (zeroed)", {0, 0, 0}, {4, 5, 0}, 5u, 7u},
      {"send resolution out of range", {9, 4, 0}, {4, 5, 0}, 5u, 7u},
      {"no receive capability", {4, 4, 0}, {0, 0, 0}, 7u, 5u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call starts as audio only, yet the capability masks can still be 7: what a side can
    // carry doesn't depend on the media it starts with.
    args_.with_video = 0;
    args_.vid_tx_capa = c.tx;
    args_.vid_rx_capa = c.rx;
    init();
    osm_json_t* j = parse(
        R"({"status":"success","data":{"fromZone":"kr","token":"T","krestoZone":"rz","voipAddress":"x",)"
        R"("commParam":"c"}})");
    mrl_call_param_t* p = sonavi_comm_create_call_param_from_join_conference(
        comm_, j, "groupcall", comm_, [](mrl_call_cst_t*) {}, [](mrl_call_mevt_data_t*) {},
        [](mrl_call_evt_data_t*) {}, [](mrl_vfrm*, void*) {}, [](mrl_pfrm*, void*) {});
    osm_json_release(j);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->media_capa_tx, c.capa_tx);
    EXPECT_EQ(p->media_capa_rx, c.capa_rx);
    sonavi_comm_release_call_param(comm_, p);
    sonavi_comm_deinit(comm_);
  }
}

TEST_F(SonaviCommCallParam, RefusedAndIncompleteAnswersGiveNullAndAnEndReason) {
  // The first row shows that a refusal's own code decides the reason even when data is present.
  // The second has no data, and the last four leave out fromToken, toZone, voipAddress and
  // commParam in turn; these all end in 1505.
  const struct {
    const char* json;
    int32_t reason;
  } cases[] = {
      {R"({"status":"fail","code":"462","data":{"fromToken":"TOKEN-SECRET-3","commParam":"COMM-SECRET-4"}})", 1511},
      {R"({"status":"success"})", 1505},
      {R"({"status":"success","data":{"fromZone":"kr","toZone":"jp","voipAddress":"a","commParam":"c"}})", 1505},
      {R"({"status":"success","data":{"fromZone":"kr","fromToken":"t","voipAddress":"a","commParam":"c"}})", 1505},
      {R"({"status":"success","data":{"fromZone":"kr","fromToken":"t","toZone":"jp","commParam":"c"}})", 1505},
      {R"({"status":"success","data":{"fromZone":"kr","fromToken":"t","toZone":"jp","voipAddress":"a"}})", 1505},
  };
  init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The record is initialised once for all rows, so the reason is reset to keep a previous row's
    // 1505 from satisfying the check.
    comm_->rel_code = 0;
    osm_json_t* j = parse(c.json);
    EXPECT_EQ(sonavi_comm_create_call_param_from_acquire_call_data(comm_, j, "freecall", comm_, nullptr, nullptr,
                                                                   nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(comm_->rel_code, c.reason);
    osm_json_release(j);
  }
}

TEST_F(SonaviCommCallParam, LoggedAnswersShowSecretsByLengthOnly) {
  init();
  sonavi_test_log_clear();
  // One refused answer, one without a status and one accepted, so that both failure messages and
  // the successful path contribute to the log.
  const char* answers[] = {
      R"({"status":"fail","code":"401","data":{"fromToken":"TOKEN-SECRET-3","commParam":"COMM-SECRET-4"}})",
      R"({"data":{"token":"TOKEN-SECRET-5","callToken":"TOKEN-SECRET-6"}})",
      kAcquire,
  };
  for (const char* a : answers) {
    osm_json_t* j = parse(a);
    mrl_call_param_t* p = sonavi_comm_create_call_param_from_acquire_call_data(comm_, j, "freecall", comm_, nullptr,
                                                                               nullptr, nullptr, nullptr, nullptr);
    // For the two refused answers p is null, so the release function must accept null.
    sonavi_comm_release_call_param(comm_, p);
    osm_json_release(j);
  }
  const std::string log = sonavi_test_log_lines();
  EXPECT_NE(log.find("Failed to parse call data"), std::string::npos);
  EXPECT_NE(log.find("Invalid response"), std::string::npos);
  // "TOKEN-SECRET-1" is 14 characters long, so this shows that a token's length was logged in
  // place of its text.
  EXPECT_NE(log.find("(14 chars)"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST(SonaviCommConversions, CodesAndSubRecords) {
  // Resolution codes run from 0 to 4 and become code plus one; anything outside gives 0.
  const uint32_t res[] = {1, 2, 3, 4, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sonavi_video_max_res_to_mrl(i), res[i]);
  EXPECT_EQ(sonavi_video_max_res_to_mrl(5), 0u);
  EXPECT_EQ(sonavi_video_max_res_to_mrl(-1), 0u);
  // Frame-rate codes start at 1, unlike resolution codes: 0 and 6 are both outside the range and
  // give 0.
  const uint32_t fps[] = {0, 5, 10, 15, 24, 30, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sonavi_video_max_fps_to_mrl(i), fps[i]);

  sonavi_comm_param_t cp;
  // Unset must differ from valid, so that a record nobody filled in can be told from real
  // settings.
  sonavi_comm_param_init_unset(&cp);
  EXPECT_FALSE(sonavi_comm_param_is_valid(&cp));
  cp = {1, 2, 3, 4, 0};
  EXPECT_TRUE(sonavi_comm_param_is_valid(&cp));
  char buf[256];
  EXPECT_STREQ(sonavi_comm_param_to_str(&cp, buf, sizeof(buf)),
               "[aud_tx_no_src_sec=1][vid_tx_no_src_sec=2][max_tx_link_bw_kbps=3][max_rx_link_bw_kbps=4]"
               "[aud_tx_ns_type=0]");
  sonavi_video_capa_t vc;
  sonavi_video_capa_init_unset(&vc);
  EXPECT_FALSE(sonavi_video_capa_is_valid(&vc));
  // The text prints the frame rate first although the struct holds the resolution first, so {4, 3,
  // 0} reads max_fps=3, max_res=4.
  vc = {4, 3, 0};
  EXPECT_TRUE(sonavi_video_capa_is_valid(&vc));
  EXPECT_STREQ(sonavi_video_capa_to_str(&vc, buf, sizeof(buf)), "[max_fps=3][max_res=4][prefer_hw_codec=0]");
}

// Vectors of RFC 4648 section 10, with output sizes around the rule that the
// buffer holds the terminator too.
TEST(SonaviB64Decode, Rfc4648VectorsAndSizeRule) {
  // A null out means the buffer was too small: "Zm9v" decodes to 3 bytes, so size 4 works and size
  // 3 is refused. Padding is optional, as "Zm8" shows. A lone "Z" carries only 6 bits, too few for
  // a byte, and yields an empty but terminated result.
  const struct {
    const char* in;
    const char* out;
    size_t size;
    size_t ret;
  } cases[] = {
      {"", "", 1, 0},
      {"Zg==", "f", 4, 1},
      {"Zm8=", "fo", 4, 2},
      {"Zm9v", "foo", 4, 3},
      {"Zm9v", nullptr, 3, 0},
      {"Zm9vYg==", "foob", 7, 4},
      {"Zm9vYmE=", "fooba", 7, 5},
      {"Zm9vYmFy", "foobar", 7, 6},
      {"Zm9vYmFy", nullptr, 6, 0},
      {"Zm9v YmFy", "foo", 16, 3},  // the input ends at the first outside character
      {"Zm8", "fo", 4, 2},
      {"Zg", "f", 4, 1},
      {"Z", "", 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " size " + std::to_string(c.size));
    uint8_t buf[32];
    // The filler makes both outcomes visible: a written terminator replaces 0xAB, while a refused
    // call must leave all 32 bytes as they were.
    memset(buf, 0xAB, sizeof(buf));
    EXPECT_EQ(sonavi_b64_decode(c.in, buf, c.size), c.ret);
    if (c.out) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.ret), c.out);
      EXPECT_EQ(buf[c.ret], 0);
    } else {
      for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);
    }
  }
}

// Random blocks of every length up to 64 bytes, encoded by Python's base64
// module, decode back to the same bytes.
TEST(SonaviB64Decode, AgreesWithPythonBase64) {
  // The newlines inside the literal reach Python as real line breaks, which its loop needs. The
  // script uses single quotes because the shell argument is enclosed in double quotes. The fixed
  // seed repeats the same blocks on each run with the same generator, and "-" stands for the
  // zero-length block, since fscanf would skip an empty field and pair the wrong columns.
  const std::string cmd = std::string(SONAVI_TEST_PYTHON) +
                          " -c \"import base64,random\n"
                          "random.seed(7)\n"
                          "for n in range(65):\n"
                          "  b=bytes(random.randrange(256) for _ in range(n))\n"
                          "  print(b.hex() or '-', base64.b64encode(b).decode() or '-')\"";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // The longest block, 64 bytes, takes 128 hex digits and 88 Base64 characters, well within the
  // 255 that fscanf may store before the terminator.
  char hex[256];
  char b64[256];
  int lines = 0;
  while (fscanf(f, "%255s %255s", hex, b64) == 2) {
    ++lines;
    const std::string in = strcmp(b64, "-") == 0 ? "" : b64;
    const std::string h = strcmp(hex, "-") == 0 ? "" : hex;
    uint8_t out[128];
    const size_t n = sonavi_b64_decode(in.c_str(), out, sizeof(out));
    std::string got;
    // The loop goes by the returned length because random blocks may contain zero bytes, which
    // would cut a string comparison short.
    for (size_t i = 0; i < n; ++i) {
      char two[3];
      snprintf(two, sizeof(two), "%02x", out[i]);
      got += two;
    }
    EXPECT_EQ(got, h) << in;
  }
  pclose(f);
  // Lengths 0 to 64 make 65 lines. The count also catches an interpreter that doesn't start: popen
  // can still return a stream then, and the loop would end without checking anything.
  EXPECT_EQ(lines, 65);
}

}  // namespace

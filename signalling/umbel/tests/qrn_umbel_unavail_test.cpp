#include "signalling/umbel/qrn_umbel_unavail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/tests/qrn_umbel_mutate.h"
#include "signalling/umbel/tests/qrn_umbel_roundtrip.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

template <class Obj>
Obj* Sub(qrn_umbel_msg_t* m) {
  return static_cast<Obj*>(qrn_umbel_msg_get_submsg(m));
}

std::string PackUpdReq(const std::string& offer) {
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(0x2146);
  auto* b = static_cast<CcUpdReq*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcUpdReq)));
  cc_upd_req__init(b);
  b->has_offer = 1;
  b->offer.data = qrn_pb_memdup(offer.data(), offer.size());
  b->offer.len = offer.size();
  b->svc_id = qrn_pb_strdup("svc-u");
  m->body->body_case = CC_MSG__BODY_UPD_REQ;
  m->body->upd_req = b;
  std::string packed = UmbelPack(m);
  qrn_umbel_msg_release(m);
  return packed;
}

}  // namespace

// The notice round-trips; a time before 1970 travels as eight bytes of two's
// complement and comes back unchanged.
TEST(UmbelUnavailReq, RoundTripWithTimesBothSidesOfTheEpoch) {
  LogCapture log;
  const struct {
    int64_t ts;
    const char* raw_ts;
  } cases[] = {{1700000000000000000ll, "0x17979cfe362a0000"}, {-5, "0xfffffffffffffffb"}, {0, "0x0000000000000000"}};
  for (const auto& c : cases) {
    qrn_umbel_unavail_req_t* r = qrn_umbel_unavail_req_create();
    qrn_umbel_unavail_req_set_src(r, "alice");
    qrn_umbel_unavail_req_set_ts(r, c.ts);
    qrn_umbel_unavail_req_set_will_release_after_sec(r, 30);
    std::string packed = UmbelPack(qrn_umbel_unavail_req_get_container(r));
    EXPECT_EQ(ProtocDecodeRaw(packed), std::string("1: \"\"\n2 {\n  25 {\n    1: \"alice\"\n    2: ") + c.raw_ts +
                                           "\n    3: 30\n  }\n}\n");
    EXPECT_NE(Print(qrn_umbel_unavail_req_get_container(r))
                  .find("src:[alice]\nts:[" + std::to_string(c.ts) + "]\nwill_release_after_sec:[30]\n"),
              std::string::npos);
    qrn_umbel_unavail_req_release(r);
    qrn_umbel_msg_t* rx = UmbelUnpack(0x2154, packed);
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(rx->body->body_case, 25);
    auto* o = Sub<qrn_umbel_unavail_req_t>(rx);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->base.obj.label, "unavail-req-msg");
    EXPECT_STREQ(qrn_umbel_unavail_req_get_src(o), "alice");
    uint32_t sec = 0;
    EXPECT_TRUE(qrn_umbel_unavail_req_get_will_release_after_sec(o, &sec));
    EXPECT_EQ(sec, 30u);
    EXPECT_EQ(rx->body->unavail_req->ts, c.ts);
    qrn_umbel_msg_release(rx);
  }
}

TEST(UmbelUnavailReq, AbsentSecondsLeaveOutputUntouched) {
  LogCapture log;
  qrn_umbel_unavail_req_t* r = qrn_umbel_unavail_req_create();
  qrn_umbel_unavail_req_set_src(r, "alice");
  std::string packed = UmbelPack(qrn_umbel_unavail_req_get_container(r));
  qrn_umbel_unavail_req_set_src(r, "");
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set src, strlen is 0"));
  qrn_umbel_unavail_req_release(r);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2154, packed);
  ASSERT_NE(rx, nullptr);
  uint32_t sec = 42;
  EXPECT_FALSE(qrn_umbel_unavail_req_get_will_release_after_sec(Sub<qrn_umbel_unavail_req_t>(rx), &sec));
  EXPECT_EQ(sec, 42u);
  EXPECT_FALSE(qrn_umbel_unavail_req_get_will_release_after_sec(Sub<qrn_umbel_unavail_req_t>(rx), nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_unavail_req_get_will_release_after_sec",
                        "cannot get will_release_after_sec, buffer is null"));
  qrn_umbel_msg_release(rx);
  qrn_umbel_unavail_req_set_ts(nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_unavail_req_set_ts", "cannot set ts, msg is null"));
}

// A positive answer carries the result only; a negative one code and phrase.
TEST(UmbelUnavailRsp, PositiveAndNegativeAnswers) {
  LogCapture log;
  qrn_umbel_unavail_rsp_t* s = qrn_umbel_unavail_rsp_create(true);
  qrn_umbel_unavail_rsp_set_result(s, 0);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_unavail_rsp_get_container(s))),
            "1: \"\"\n2 {\n  26 {\n    1: 0\n  }\n}\n");
  qrn_umbel_unavail_rsp_release(s);

  s = qrn_umbel_unavail_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(101, "CONNECTING");
  qrn_umbel_unavail_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  std::string packed = UmbelPack(qrn_umbel_unavail_rsp_get_container(s));
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  26 {\n    1: 1\n    2: 101\n    3: \"CONNECTING\"\n  }\n}\n");
  qrn_umbel_unavail_rsp_release(s);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2254, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(qrn_result_get_code(qrn_umbel_msg_get_result(rx)), 101);
  EXPECT_NE(Print(rx).find("result:[RESULT_NOK]\nrel_code:[INVALID_STATE(101)]\nrel_phrase:[CONNECTING]\n"),
            std::string::npos);
  qrn_umbel_msg_release(rx);
}

// A received update is only wrapped (and printed by the offer's size); the
// answer is NOK 112 with its phrase and no answer field.
TEST(UmbelUpd, WrappedAndRefused) {
  LogCapture log;
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2146, PackUpdReq("new-offer"));
  ASSERT_NE(rx, nullptr);
  auto* o = Sub<qrn_umbel_upd_req_t>(rx);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->base.obj.label, "upd-req-msg");
  EXPECT_NE(Print(rx).find(" msg details -------------------------\noffer:[9bytes]\n===="), std::string::npos)
      << Print(rx);
  qrn_umbel_msg_release(rx);

  qrn_umbel_upd_rsp_t* s = qrn_umbel_upd_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(112, "UPDATE request is not supported");
  qrn_umbel_upd_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_upd_rsp_get_container(s))),
            "1: \"\"\n2 {\n  16 {\n    1: 1\n    2: 112\n    3: \"UPDATE request is not supported\"\n  }\n}\n");
  qrn_umbel_upd_rsp_release(s);

  s = qrn_umbel_upd_rsp_create(false);
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(qrn_umbel_upd_rsp_get_container(s)), 0x2346u);
  qrn_umbel_upd_rsp_set_rel_code(s, 1);
  qrn_umbel_upd_rsp_set_rel_phrase(s, "x");
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_upd_rsp_get_container(s))),
            "1: \"\"\n2 {\n  16 {\n    2: 1\n    3: \"x\"\n  }\n}\n");
  qrn_umbel_upd_rsp_release(s);
  EXPECT_FALSE(qrn_umbel_upd_rsp_retain(nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_upd_rsp_retain", "cannot retain upd_rsp, msg is null"));
  EXPECT_EQ(qrn_umbel_upd_req_create_from_cmsg(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_upd_req_create_from_cmsg", "cannot create upd_req, cmsg is null"));
}

TEST(UmbelUnavail, MutatedMessagesNeverCrash) {
  LogCapture log(0);
  qrn_umbel_unavail_req_t* r = qrn_umbel_unavail_req_create();
  qrn_umbel_unavail_req_set_src(r, "alice");
  qrn_umbel_unavail_req_set_ts(r, -5);
  qrn_umbel_unavail_req_set_will_release_after_sec(r, 30);
  std::vector<std::string> t = {UmbelPack(qrn_umbel_unavail_req_get_container(r))};
  qrn_umbel_unavail_req_release(r);
  UmbelMutationStats st = UmbelMutateAndDecode('T', t, 600, [](qrn_umbel_msg_t* m) {
    if (((m->msg_id >> 8) & 0xf) != 1) return;
    auto* o = Sub<qrn_umbel_unavail_req_t>(m);
    uint32_t v = 0;
    qrn_umbel_unavail_req_get_will_release_after_sec(o, &v);
    qrn_umbel_unavail_req_get_src(o);
  });
  EXPECT_GT(st.decoded, 5);
  st = UmbelMutateAndDecode('F', {PackUpdReq("new-offer")}, 600, [](qrn_umbel_msg_t*) {});
  EXPECT_GT(st.decoded, 5);
}

// Every field of every body of the family survives packing and decoding,
// and protoc reads each one by its schema name.
TEST(UmbelUnavail, EveryBodyRoundTripsEveryField) {
  LogCapture log;
  UmbelRoundTripEveryField(&qrn_umbel_unavail_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_unavail_rsp_module);
  UmbelRoundTripEveryField(&qrn_umbel_upd_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_upd_rsp_module);
}

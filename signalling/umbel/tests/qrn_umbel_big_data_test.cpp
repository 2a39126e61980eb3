#include "signalling/umbel/qrn_umbel_big_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_body.h"
#include "signalling/umbel/tests/qrn_umbel_mutate.h"
#include "signalling/umbel/tests/qrn_umbel_roundtrip.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

template <class Obj>
Obj* Sub(qrn_umbel_msg_t* m) {
  return static_cast<Obj*>(qrn_umbel_msg_get_submsg(m));
}

qrn_umbel_big_data_req_t* MakeReq(uint32_t content_type, const std::string& contents) {
  qrn_umbel_big_data_req_t* r = qrn_umbel_big_data_req_create();
  qrn_umbel_big_data_req_set_msg_id(r, 300);
  qrn_umbel_big_data_req_set_frg_no(r, 2);
  qrn_umbel_big_data_req_set_frg_cnt(r, 5);
  qrn_umbel_big_data_req_set_req_intv(r, 100);
  qrn_umbel_big_data_req_set_contents_type(r, content_type);
  qrn_bytes_view_t v = View(contents);
  qrn_umbel_big_data_req_set_contents(r, &v);
  return r;
}

// Internal content type <-> wire value.
const struct {
  uint32_t internal;
  int wire;
} kContentTypes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 11}, {9, 21}};

}  // namespace

// A fragment carries its fields under the numbers 1..6 of member 27, the
// content type as its wire value; decoded, every getter gives back what was
// set, the content type as the internal value.
TEST(UmbelBigDataReq, FieldNumbersAndRoundTrip) {
  LogCapture log;
  for (const auto& t : kContentTypes) {
    SCOPED_TRACE(t.internal);
    qrn_umbel_big_data_req_t* r = MakeReq(t.internal, "frag");
    qrn_umbel_msg_t* c = qrn_umbel_big_data_req_get_container(r);
    EXPECT_EQ(qrn_umbel_msg_get_msg_id(c), 0x2155u);
    std::string packed = UmbelPack(c);
    EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  27 {\n    1: 300\n    2: 2\n    3: 5\n    4: 100\n    5: " +
                                           std::to_string(t.wire) + "\n    6: \"frag\"\n  }\n}\n");
    qrn_umbel_big_data_req_release(r);

    qrn_umbel_msg_t* rx = UmbelUnpack(0x2155, packed);
    ASSERT_NE(rx, nullptr);
    auto* o = Sub<qrn_umbel_big_data_req_t>(rx);
    ASSERT_NE(o, nullptr);
    uint32_t v = 99;
    EXPECT_TRUE(qrn_umbel_big_data_req_get_msg_id(o, &v));
    EXPECT_EQ(v, 300u);
    EXPECT_TRUE(qrn_umbel_big_data_req_get_frg_no(o, &v));
    EXPECT_EQ(v, 2u);
    EXPECT_TRUE(qrn_umbel_big_data_req_get_frg_cnt(o, &v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(qrn_umbel_big_data_req_get_req_intv(o, &v));
    EXPECT_EQ(v, 100u);
    EXPECT_TRUE(qrn_umbel_big_data_req_get_contents_type(o, &v));
    EXPECT_EQ(v, t.internal);
    EXPECT_EQ(Str(qrn_umbel_big_data_req_get_contents(o)), "frag");
    qrn_umbel_msg_release(rx);
  }
}

// Absent fields: every getter gives false and leaves the out value as it was;
// the contents view is empty.
TEST(UmbelBigDataReq, AbsentFieldsLeaveOutputUntouched) {
  LogCapture log;
  qrn_umbel_big_data_req_t* r = qrn_umbel_big_data_req_create();
  std::string packed = UmbelPack(qrn_umbel_big_data_req_get_container(r));
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  27: \"\"\n}\n");
  qrn_umbel_big_data_req_release(r);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2155, packed);
  ASSERT_NE(rx, nullptr);
  auto* o = Sub<qrn_umbel_big_data_req_t>(rx);
  bool (*getters[])(qrn_umbel_big_data_req_t*, uint32_t*) = {
      qrn_umbel_big_data_req_get_msg_id, qrn_umbel_big_data_req_get_frg_no, qrn_umbel_big_data_req_get_frg_cnt,
      qrn_umbel_big_data_req_get_req_intv, qrn_umbel_big_data_req_get_contents_type};
  for (auto get : getters) {
    uint32_t v = 77;
    EXPECT_FALSE(get(o, &v));
    EXPECT_EQ(v, 77u);
  }
  qrn_bytes_view_t c = qrn_umbel_big_data_req_get_contents(o);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.length, 0u);
  qrn_umbel_msg_release(rx);

  uint32_t v = 0;
  EXPECT_FALSE(qrn_umbel_big_data_req_get_frg_no(nullptr, &v));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_big_data_req_get_frg_no", "cannot get frg_no, msg is null"));
  qrn_umbel_big_data_req_set_req_intv(nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_big_data_req_set_req_intv", "cannot set req_intv, msg is null"));
}

// The request's own printer lists the six fields in order, the content by its
// length; the object label is cut to 15 characters.
TEST(UmbelBigDataReq, Printer) {
  LogCapture log;
  qrn_umbel_big_data_req_t* r = MakeReq(QRN_CONTENT_TYPE_FEAT_SET, std::string(700, 'x'));
  EXPECT_STREQ(r->base.obj.label, "big_data-req-ms");
  std::string text = Print(qrn_umbel_big_data_req_get_container(r));
  EXPECT_NE(text.find(std::string("msg_id:[300]\nfrg_no:[2]\nfrg_cnt:[5]\nreq_intv:[100]\ncontents_type:[") +
                      qrn_content_type_get_name(QRN_CONTENT_TYPE_FEAT_SET) + "]\ncontents:[700bytes]\n"),
            std::string::npos)
      << text;
  qrn_umbel_big_data_req_release(r);
}

// Answers: OK is the result alone; NOK carries code and phrase and prints
// through the shared result printer; a decoded final answer gives its result.
TEST(UmbelBigDataRsp, PositiveAndNegativeAnswers) {
  LogCapture log;
  qrn_umbel_big_data_rsp_t* s = qrn_umbel_big_data_rsp_create(true);
  EXPECT_STREQ(s->base.obj.label, "big_data-rsp-ms");
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(qrn_umbel_big_data_rsp_get_container(s)), 0x2255u);
  qrn_umbel_big_data_rsp_set_result(s, QRN_RESULT_OK);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_big_data_rsp_get_container(s))),
            "1: \"\"\n2 {\n  28 {\n    1: 0\n  }\n}\n");
  qrn_umbel_big_data_rsp_release(s);

  s = qrn_umbel_big_data_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(112, "big-data-req-invalid");
  qrn_umbel_big_data_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  std::string packed = UmbelPack(qrn_umbel_big_data_rsp_get_container(s));
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1: \"\"\n2 {\n  28 {\n    1: 1\n    2: 112\n    3: \"big-data-req-invalid\"\n  }\n}\n");
  qrn_umbel_big_data_rsp_release(s);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2255, packed);
  ASSERT_NE(rx, nullptr);
  qrn_result_t* res = qrn_umbel_big_data_rsp_result(Sub<qrn_umbel_big_data_rsp_t>(rx));
  EXPECT_EQ(qrn_result_get_result(res), QRN_RESULT_NOK);
  EXPECT_EQ(qrn_result_get_code(res), 112);
  EXPECT_STREQ(qrn_result_get_phrase(res), "big-data-req-invalid");
  EXPECT_NE(Print(rx).find("result:[RESULT_NOK]\nrel_code:[INVALID_MSG(112)]\nrel_phrase:[big-data-req-invalid]\n"),
            std::string::npos)
      << Print(rx);
  qrn_umbel_msg_release(rx);

  s = qrn_umbel_big_data_rsp_create(true);
  qrn_umbel_big_data_rsp_set_result(s, QRN_RESULT_NOK);
  qrn_umbel_big_data_rsp_set_rel_code(s, 216);
  qrn_umbel_big_data_rsp_set_rel_phrase(s, "busy");
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_big_data_rsp_get_container(s))),
            "1: \"\"\n2 {\n  28 {\n    1: 1\n    2: 216\n    3: \"busy\"\n  }\n}\n");
  qrn_umbel_big_data_rsp_release(s);
}

// The kind table knows code U: request and both response kinds decode to
// their body objects.
TEST(UmbelBigData, KindTableRow) {
  EXPECT_EQ(qrn_umbel_body_module(0x2155), &qrn_umbel_big_data_req_module);
  EXPECT_EQ(qrn_umbel_body_module(0x2255), &qrn_umbel_big_data_rsp_module);
  EXPECT_EQ(qrn_umbel_body_module(0x2355), &qrn_umbel_big_data_rsp_module);
  EXPECT_EQ(qrn_umbel_body_module(0x2455), nullptr);
}

TEST(UmbelBigData, MutatedMessagesNeverCrash) {
  LogCapture log(0);
  qrn_umbel_big_data_req_t* r = MakeReq(QRN_CONTENT_TYPE_USER_DATA, "some fragment bytes");
  std::vector<std::string> seeds = {UmbelPack(qrn_umbel_big_data_req_get_container(r))};
  qrn_umbel_big_data_req_release(r);
  UmbelMutationStats st = UmbelMutateAndDecode('U', seeds, 600, [](qrn_umbel_msg_t* m) {
    if (((m->msg_id >> 8) & 0xf) != 1) return;
    auto* o = Sub<qrn_umbel_big_data_req_t>(m);
    uint32_t v = 0;
    qrn_umbel_big_data_req_get_msg_id(o, &v);
    qrn_umbel_big_data_req_get_frg_no(o, &v);
    qrn_umbel_big_data_req_get_contents_type(o, &v);
    qrn_umbel_big_data_req_get_contents(o);
  });
  EXPECT_GT(st.decoded, 5);
}

// Every field of both bodies survives packing and decoding, and protoc reads
// each one by its schema name.
TEST(UmbelBigData, EveryBodyRoundTripsEveryField) {
  LogCapture log;
  UmbelRoundTripEveryField(&qrn_umbel_big_data_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_big_data_rsp_module);
}

#include "signalling/umbel/qrn_umbel_rel.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

TEST(UmbelRelReq, RoundTripAndProtocNumbers) {
  LogCapture log;
  qrn_umbel_rel_req_t* r = qrn_umbel_rel_req_create();
  qrn_umbel_rel_req_set_rel_code(r, 115);
  qrn_umbel_rel_req_set_rel_phrase(r, "timeout");
  qrn_umbel_rel_req_set_releaser(r, "callee");
  qrn_umbel_rel_req_set_comm_media_flags(r, 7);
  const uint32_t svcs[] = {1, 2, 0};
  qrn_umbel_rel_req_set_data_svcs(r, svcs, 3);
  qrn_umbel_rel_req_set_user_rel_code(r, "app-9");
  qrn_umbel_rel_req_set_room_destroy(r, 1);
  std::string packed = UmbelPack(qrn_umbel_rel_req_get_container(r));
  qrn_umbel_rel_req_release(r);
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1: \"\"\n2 {\n  7 {\n    1: 115\n    2: \"timeout\"\n    3: \"callee\"\n    4: 7\n"
            "    5: \"app-9\"\n    6: 1\n    6: 0\n    6: 0\n    51: 1\n  }\n}\n");
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2145, packed);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_rel_req_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  uint32_t code = 0;
  EXPECT_TRUE(qrn_umbel_rel_req_get_rel_code(obj, &code));
  EXPECT_EQ(code, 115u);
  EXPECT_STREQ(qrn_umbel_rel_req_get_rel_phrase(obj), "timeout");
  EXPECT_STREQ(qrn_umbel_rel_req_get_releaser(obj), "callee");
  EXPECT_STREQ(qrn_umbel_rel_req_get_user_rel_code(obj), "app-9");
  EXPECT_EQ(rx->body->rel_req->comm_media_flags, 7);
  EXPECT_TRUE(rx->body->rel_req->room_destroy);
  qrn_umbel_msg_release(rx);
}

// The media-flags mask keeps only bits 1, 2 and 4.
TEST(UmbelRelReq, MediaFlagsMask) {
  LogCapture log;
  struct Case {
    uint32_t in, wire;
  };
  const Case cases[] = {{7, 7}, {9, 1}, {8, 0}, {0xfffffffe, 6}, {4, 4}};
  for (const Case& c : cases) {
    qrn_umbel_rel_req_t* r = qrn_umbel_rel_req_create();
    qrn_umbel_rel_req_set_comm_media_flags(r, c.in);
    std::string packed = UmbelPack(qrn_umbel_rel_req_get_container(r));
    qrn_umbel_rel_req_release(r);
    EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  7 {\n    4: " + std::to_string(c.wire) + "\n  }\n}\n") << c.in;
  }
}

// Empty texts are not sent and log once each; a request carrying only the
// fields the engine never reads still decodes.
TEST(UmbelRelReq, EmptyTextsAndUnreadFields) {
  LogCapture log;
  qrn_umbel_rel_req_t* r = qrn_umbel_rel_req_create();
  qrn_umbel_rel_req_set_rel_phrase(r, "");
  qrn_umbel_rel_req_set_releaser(r, "");
  qrn_umbel_rel_req_set_user_rel_code(r, "");
  CcRelReq* b = reinterpret_cast<CcRelReq*>(r->base.body);
  b->dev_id = qrn_pb_strdup("dev");
  std::string packed = UmbelPack(qrn_umbel_rel_req_get_container(r));
  qrn_umbel_rel_req_release(r);
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  7 {\n    101: \"dev\"\n  }\n}\n");
  for (const char* f : {"rel_phrase", "releaser", "user_rel_code"})
    EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", std::string("cannot set ") + f + ", strlen is 0")) << f;
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2145, packed);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_rel_req_t*>(qrn_umbel_msg_get_submsg(rx));
  uint32_t code = 3;
  EXPECT_FALSE(qrn_umbel_rel_req_get_rel_code(obj, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(qrn_umbel_rel_req_get_releaser(obj), nullptr);
  qrn_umbel_msg_release(rx);
  qrn_umbel_rel_req_set_data_svcs(nullptr, nullptr, 0);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_rel_req_set_data_svcs", "cannot set data_svcs, msg is null"));
}

TEST(UmbelRelRsp, ResultForms) {
  LogCapture log;
  qrn_umbel_rel_rsp_t* s = qrn_umbel_rel_rsp_create(true);
  std::string no_result = UmbelPack(qrn_umbel_rel_rsp_get_container(s));
  qrn_result_t* nok = qrn_result_create_nok(101, nullptr);
  qrn_umbel_rel_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  std::string packed = UmbelPack(qrn_umbel_rel_rsp_get_container(s));
  // The result of a built response is made once, from the fields as they stand.
  qrn_result_t* first = qrn_umbel_rel_rsp_result(s);
  qrn_umbel_rel_rsp_set_result(s, 0);
  EXPECT_EQ(qrn_umbel_rel_rsp_result(s), first);
  EXPECT_EQ(qrn_result_get_code(first), 101);
  qrn_umbel_rel_rsp_release(s);
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  8 {\n    1: 1\n    2: 101\n  }\n}\n");

  qrn_umbel_msg_t* rx = UmbelUnpack(0x2245, no_result);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(qrn_result_get_result(qrn_umbel_msg_get_result(rx)), QRN_RESULT_OK);
  qrn_umbel_msg_release(rx);
}

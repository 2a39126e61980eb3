#include "signalling/umbel/qrn_umbel_so.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

void CommonFields(qrn_umbel_so_req_t* r) {
  qrn_user_agent_t* ua = qrn_user_agent_create("os", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  qrn_umbel_so_req_set_ua(r, ua);
  qrn_user_agent_release(ua);
  qrn_umbel_so_req_set_dev_id(r, "dev");
  std::string cred = "so-credential";
  qrn_bytes_view_t v = View(cred);
  qrn_umbel_so_req_set_credential(r, &v);
  qrn_umbel_so_req_set_svc_key(r, "key");
  qrn_umbel_so_req_set_m_chan_id(r, UINT64_MAX);
  qrn_umbel_so_req_set_crt(r, 1);
  qrn_umbel_so_req_set_net_type(r, QRN_NET_5G);
  qrn_umbel_so_req_set_unavail_to_sec(r, 45);
  qrn_umbel_so_req_set_stid(r, "stid-2");
  qrn_umbel_so_req_set_svc_id(r, "s1");
  qrn_umbel_so_req_set_tgt_svc_id(r, "s2");
}

}  // namespace

// By role: the responder of a 1:1 call sends fields 1 to 4, a group
// participant fields 31 to 34; the largest channel id survives.
TEST(UmbelSoReq, IdentityByRoleForProtoc) {
  LogCapture log;
  qrn_umbel_so_req_t* r = qrn_umbel_so_req_create();
  qrn_umbel_so_req_set_initiator(r, "alice");
  qrn_umbel_so_req_set_responder(r, "bob");
  qrn_umbel_so_req_set_i_zone(r, "zi");
  qrn_umbel_so_req_set_r_zone(r, "zr");
  qrn_umbel_so_req_set_user_type(r, 2);
  qrn_umbel_so_req_set_state(r, QRN_COMM_STATE_CONNECTED);
  CommonFields(r);
  std::string packed = UmbelPack(qrn_umbel_so_req_get_container(r));
  qrn_umbel_so_req_release(r);
  const std::string common =
      "    5 {\n      1: \"os\"\n    }\n    6: \"dev\"\n    7: \"so-credential\"\n    8: \"key\"\n";
  const std::string tail =
      "    11: 18446744073709551615\n    12: 1\n    13: 6\n    14: 45\n    21: \"stid-2\"\n";
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  11 {\n    1: \"alice\"\n    2: \"bob\"\n    3: \"zi\"\n    4: \"zr\"\n" +
                                         common + "    9: 2\n    10: 2\n" + tail +
                                         "    51: \"s1\"\n    52: \"s2\"\n  }\n}\n");
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2148, packed);
  ASSERT_NE(rx, nullptr);
  ASSERT_NE(qrn_umbel_msg_get_submsg(rx), nullptr);
  EXPECT_EQ(rx->body->so_req->m_chan_id, UINT64_MAX);
  qrn_umbel_msg_release(rx);

  r = qrn_umbel_so_req_create();
  qrn_umbel_so_req_set_participant(r, "carol");
  qrn_umbel_so_req_set_room_id(r, "room-1");
  qrn_umbel_so_req_set_p_zone(r, "zp");
  qrn_umbel_so_req_set_x_zone(r, "zx");
  qrn_umbel_so_req_set_user_type(r, 3);
  qrn_umbel_so_req_set_state(r, QRN_COMM_STATE_EARLY);
  CommonFields(r);
  packed = UmbelPack(qrn_umbel_so_req_get_container(r));
  qrn_umbel_so_req_release(r);
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  11 {\n" + common + "    9: 3\n    10: 1\n" + tail +
                                         "    31: \"carol\"\n    32: \"room-1\"\n    33: \"zp\"\n    34: \"zx\"\n"
                                         "    51: \"s1\"\n    52: \"s2\"\n  }\n}\n");
}

// Values outside the roles and states go on the wire as 0.
TEST(UmbelSoReq, UnknownRoleAndStateAreZero) {
  LogCapture log;
  qrn_umbel_so_req_t* r = qrn_umbel_so_req_create();
  qrn_umbel_so_req_set_user_type(r, 7);
  qrn_umbel_so_req_set_state(r, 3);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_so_req_get_container(r))),
            "1: \"\"\n2 {\n  11 {\n    9: 0\n    10: 0\n  }\n}\n");
  qrn_umbel_so_req_set_m_chan_id(nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_so_req_set_m_chan_id", "cannot set m_chan_id, msg is null"));
  qrn_umbel_so_req_set_unavail_to_sec(nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_so_req_set_unavail_to_sec", "cannot set unavail_to_sec, msg is null"));
  qrn_umbel_so_req_release(r);
}

TEST(UmbelSoRsp, DecodedAnswers) {
  LogCapture log;
  qrn_umbel_so_rsp_t* s = qrn_umbel_so_rsp_create(true);
  CcSoRsp* b = reinterpret_cast<CcSoRsp*>(s->base.body);
  b->m_chan_id = UINT64_MAX;
  b->has_m_chan_id = 1;
  std::string ok = UmbelPack(qrn_umbel_so_rsp_get_container(s));
  qrn_umbel_so_rsp_set_result(s, 1);
  qrn_umbel_so_rsp_set_rel_code(s, 222);
  b->has_m_chan_id = 0;
  b->releaser = qrn_pb_strdup("server");
  std::string nok = UmbelPack(qrn_umbel_so_rsp_get_container(s));
  qrn_umbel_so_rsp_release(s);

  qrn_umbel_msg_t* rx = UmbelUnpack(0x2248, ok);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_so_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
  uint64_t id = 0;
  EXPECT_TRUE(qrn_umbel_so_rsp_get_m_chan_id(obj, &id));
  EXPECT_EQ(id, UINT64_MAX);
  EXPECT_EQ(qrn_umbel_so_rsp_get_releaser(obj), nullptr);
  EXPECT_EQ(qrn_result_get_result(qrn_umbel_so_rsp_result(obj)), QRN_RESULT_OK);
  qrn_umbel_msg_release(rx);

  rx = UmbelUnpack(0x2248, nok);
  ASSERT_NE(rx, nullptr);
  obj = static_cast<qrn_umbel_so_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
  id = 5;
  EXPECT_FALSE(qrn_umbel_so_rsp_get_m_chan_id(obj, &id));
  EXPECT_EQ(id, 5u);
  EXPECT_STREQ(qrn_umbel_so_rsp_get_releaser(obj), "server");
  EXPECT_EQ(qrn_result_get_code(qrn_umbel_msg_get_result(rx)), 222);
  EXPECT_FALSE(qrn_umbel_so_rsp_get_m_chan_id(obj, nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_so_rsp_get_m_chan_id", "cannot get m_chan_id, buffer is null"));
  qrn_umbel_msg_release(rx);
}

#include "signalling/umbel/qrn_umbel_verify.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

// The verification request's numbers differ from the set-up request's:
// credential 9, svc_key 10, crt 11, net_type 12.
TEST(UmbelVerifyReq, EveryFieldAtItsNumberForProtoc) {
  LogCapture log;
  qrn_umbel_verify_req_t* r = qrn_umbel_verify_req_create();
  qrn_umbel_msg_set_cid(qrn_umbel_verify_req_get_container(r), "call-2");
  qrn_umbel_verify_req_set_initiator(r, "alice");
  qrn_umbel_verify_req_set_responder(r, "bob");
  qrn_umbel_verify_req_set_i_zone(r, "zi");
  qrn_umbel_verify_req_set_r_zone(r, "zr");
  qrn_user_agent_t* ua = qrn_user_agent_create("os", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  qrn_umbel_verify_req_set_ua(r, ua);
  qrn_user_agent_release(ua);
  qrn_umbel_verify_req_set_dev_id(r, "dev");
  qrn_umbel_verify_req_set_comm_type_flags(r, 3 | 8);
  const uint32_t capas[] = {3, 4};
  qrn_umbel_verify_req_set_capas(r, capas, 2);
  std::string cred = "verify-credential";
  qrn_bytes_view_t v = View(cred);
  qrn_umbel_verify_req_set_credential(r, &v);
  qrn_umbel_verify_req_set_svc_key(r, "key");
  qrn_umbel_verify_req_set_crt(r, 1);
  qrn_umbel_verify_req_set_net_type(r, QRN_NET_ETH);
  qrn_umbel_verify_req_set_stid(r, "stid-1");
  qrn_umbel_verify_req_set_svc_id(r, "s1");
  qrn_umbel_verify_req_set_tgt_svc_id(r, "s2");
  qrn_umbel_verify_req_set_path_check(r, 0);
  std::string packed = UmbelPack(qrn_umbel_verify_req_get_container(r));
  qrn_umbel_verify_req_release(r);
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1 {\n  1: \"call-2\"\n}\n2 {\n  3 {\n"
            "    1: \"alice\"\n    2: \"bob\"\n    3: \"zi\"\n    4: \"zr\"\n"
            "    5 {\n      1: \"os\"\n    }\n    6: \"dev\"\n    7: 3\n    8: 3\n    8: 0\n"
            "    9: \"verify-credential\"\n    10: \"key\"\n    11: 1\n    12: 2\n"
            "    21: \"stid-1\"\n    51: \"s1\"\n    52: \"s2\"\n    105: 0\n  }\n}\n");

  qrn_umbel_msg_t* rx = UmbelUnpack(0x2142, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(rx->body->body_case, 3);
  auto* obj = static_cast<qrn_umbel_verify_req_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(obj->base.obj.label, "verify-req-msg");
  EXPECT_EQ(Str({rx->body->verify_req->credential.data, rx->body->verify_req->credential.len}), cred);
  qrn_umbel_msg_release(rx);
}

namespace {

// A verification response as the server sends it, with `n` feature registrations.
std::string ServerResponse(size_t n, bool with_offer) {
  qrn_umbel_verify_rsp_t* s = qrn_umbel_verify_rsp_create(true);
  CcVerifyRsp* b = reinterpret_cast<CcVerifyRsp*>(s->base.body);
  qrn_umbel_verify_rsp_set_result(s, 1);
  qrn_umbel_verify_rsp_set_rel_code(s, 403);
  b->releaser = qrn_pb_strdup("callee");
  b->cfgs = qrn_pb_strdup("k=v");
  if (with_offer) {
    b->offer = {5, qrn_pb_memdup("offer", 5)};
    b->has_offer = 1;
  }
  b->comp_cfgs = {3, qrn_pb_memdup("abc", 3)};
  b->has_comp_cfgs = 1;
  b->comp_cfgs_type = QUARN_COMP_TYPE__COMP_TYPE_UNDEFINED;
  b->has_comp_cfgs_type = 1;
  b->o_ue_data = {2, qrn_pb_memdup("ue", 2)};
  b->has_o_ue_data = 1;
  b->o_ue_data_comp_type = QUARN_COMP_TYPE__ZLIB;
  b->has_o_ue_data_comp_type = 1;
  std::vector<qrn_feat_register_t*> feats;
  for (size_t i = 0; i < n; ++i) feats.push_back(qrn_feat_register_create(static_cast<uint32_t>(100 + i), i % 2, false));
  std::vector<const QuarnFeatRegister*> pbs;
  for (auto* f : feats) pbs.push_back(f->pb);
  qrn_umbel_ops::set_messages(reinterpret_cast<qrn_umbel_verify_rsp_t*>(s), &CcVerifyRsp::n_o_features,
                              &CcVerifyRsp::o_features, pbs.data(), n, "o_features", __func__, __LINE__);
  for (auto* f : feats) qrn_feat_register_release(f);
  std::string packed = UmbelPack(qrn_umbel_verify_rsp_get_container(s));
  qrn_umbel_verify_rsp_release(s);
  return packed;
}

}  // namespace

TEST(UmbelVerifyRsp, DecodedResponseGetters) {
  LogCapture log;
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2242, ServerResponse(3, true));
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_verify_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  qrn_result_t* res = qrn_umbel_verify_rsp_result(obj);
  EXPECT_EQ(qrn_result_get_result(res), QRN_RESULT_NOK);
  EXPECT_EQ(qrn_result_get_code(res), 403);
  EXPECT_STREQ(qrn_umbel_verify_rsp_get_releaser(obj), "callee");
  EXPECT_STREQ(qrn_umbel_verify_rsp_get_cfgs(obj), "k=v");
  EXPECT_EQ(Str(qrn_umbel_verify_rsp_get_offer(obj)), "offer");
  EXPECT_EQ(Str(qrn_umbel_verify_rsp_get_comp_cfgs(obj)), "abc");
  EXPECT_EQ(Str(qrn_umbel_verify_rsp_get_o_ue_data(obj)), "ue");
  uint32_t t = 9;
  EXPECT_TRUE(qrn_umbel_verify_rsp_get_comp_cfgs_type(obj, &t));
  EXPECT_EQ(t, 0u);
  EXPECT_TRUE(qrn_umbel_verify_rsp_get_o_ue_data_comp_type(obj, &t));
  EXPECT_EQ(t, 1u);
  qrn_feat_register_t* feats[32];
  size_t cnt = 32;
  ASSERT_TRUE(qrn_umbel_verify_rsp_get_o_features(obj, feats, &cnt));
  ASSERT_EQ(cnt, 3u);
  for (size_t i = 0; i < cnt; ++i) {
    EXPECT_EQ(qrn_feat_register_get_fid(feats[i]), 100 + i);
    qrn_feat_register_release(feats[i]);
  }
  qrn_umbel_msg_release(rx);

  rx = UmbelUnpack(0x2242, ServerResponse(0, false));
  ASSERT_NE(rx, nullptr);
  obj = static_cast<qrn_umbel_verify_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
  qrn_bytes_view_t none = qrn_umbel_verify_rsp_get_offer(obj);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.length, 0u);
  qrn_umbel_msg_release(rx);
}

// Slots filled = min(stored, capacity), in stored order.
TEST(UmbelVerifyRsp, FeatureCapacity) {
  LogCapture log;
  struct Case {
    size_t stored, capacity, want;
  };
  const Case cases[] = {{40, 32, 32}, {3, 32, 3}, {40, 0, 0}, {0, 32, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    qrn_umbel_msg_t* rx = UmbelUnpack(0x2242, ServerResponse(c.stored, true));
    ASSERT_NE(rx, nullptr);
    auto* obj = static_cast<qrn_umbel_verify_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
    qrn_feat_register_t* feats[40] = {};
    size_t cnt = c.capacity;
    EXPECT_TRUE(qrn_umbel_verify_rsp_get_o_features(obj, feats, &cnt));
    EXPECT_EQ(cnt, c.want);
    for (size_t i = 0; i < cnt; ++i) {
      EXPECT_EQ(qrn_feat_register_get_fid(feats[i]), 100 + i);
      qrn_feat_register_release(feats[i]);
    }
    size_t keep = 5;
    EXPECT_FALSE(qrn_umbel_verify_rsp_get_o_features(obj, nullptr, &keep));
    EXPECT_EQ(keep, 5u);
    EXPECT_FALSE(qrn_umbel_verify_rsp_get_o_features(obj, feats, nullptr));
    qrn_umbel_msg_release(rx);
  }
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_verify_rsp_get_o_features", "cannot get o_features, buffer is null"));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_verify_rsp_get_o_features", "cannot get o_features, cnt is null"));
}

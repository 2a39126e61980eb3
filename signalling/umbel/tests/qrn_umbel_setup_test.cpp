#include "signalling/umbel/qrn_umbel_setup.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

const std::string kCredential = "CRED-\x01\x02-secret-bytes";
const std::string kSvcKey = "svc-KEY-7f3a9";

// A set-up request with every field the system sets.
qrn_umbel_setup_req_t* FullRequest() {
  qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
  qrn_umbel_msg_t* env = qrn_umbel_setup_req_get_container(r);
  qrn_umbel_msg_set_cid(env, "call-1");
  qrn_umbel_msg_set_src_chan_id(env, 11);
  qrn_umbel_setup_req_set_initiator(r, "alice");
  qrn_umbel_setup_req_set_responder(r, "bob");
  qrn_umbel_setup_req_set_i_zone(r, "zone-i");
  qrn_umbel_setup_req_set_r_zone(r, "zone-r");
  qrn_user_agent_t* ua = qrn_user_agent_create("linux", "6.1", "box", "00101", "1.0", "2.0", "rel", "acme");
  qrn_umbel_setup_req_set_ua(r, ua);
  qrn_user_agent_release(ua);
  qrn_umbel_setup_req_set_dev_id(r, "dev-9");
  qrn_umbel_setup_req_set_comm_type_flags(r, 0xff);
  const uint32_t capas[] = {1, 2, 3, 9};
  qrn_umbel_setup_req_set_capas(r, capas, 4);
  std::string offer = "offer-doc";
  qrn_bytes_view_t v = View(offer);
  qrn_umbel_setup_req_set_offer(r, &v);
  v = View(kCredential);
  qrn_umbel_setup_req_set_credential(r, &v);
  qrn_umbel_setup_req_set_fake_call(r, 0x100);  // low byte 0: false
  qrn_umbel_setup_req_set_svc_key(r, kSvcKey.c_str());
  qrn_umbel_setup_req_set_crt(r, 1);
  qrn_umbel_setup_req_set_net_type(r, QRN_NET_WIFI);
  qrn_umbel_setup_req_set_stid(r, "stid-3");
  qrn_umbel_setup_req_set_ccp(r, "ccp=1");
  std::string ue = "ue-data";
  v = View(ue);
  qrn_umbel_setup_req_set_ue_data(r, &v);
  qrn_umbel_setup_req_set_ue_data_comp_type(r, 1);
  qrn_feat_register_t* f[2] = {qrn_feat_register_create(5, true, false), qrn_feat_register_create(9, false, true)};
  qrn_umbel_setup_req_set_features(r, f, 2);
  qrn_feat_register_release(f[0]);
  qrn_feat_register_release(f[1]);
  qrn_umbel_setup_req_set_path_check(r, 0);
  qrn_umbel_setup_req_set_svc_id(r, "svc-a");
  qrn_umbel_setup_req_set_tgt_svc_id(r, "svc-b");
  return r;
}

}  // namespace

// protoc reads every field at the number the wire format gives it: the
// credential at 10, the service key at 12, crt 13, net_type 14, and the
// capability 9 as 0, the flags 0xff as 7.
TEST(UmbelSetupReq, EveryFieldAtItsNumberForProtoc) {
  LogCapture log;
  qrn_umbel_setup_req_t* r = FullRequest();
  std::string packed = UmbelPack(qrn_umbel_setup_req_get_container(r));
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1 {\n  1: \"call-1\"\n  2: 11\n}\n"
            "2 {\n  1 {\n"
            "    1: \"alice\"\n    2: \"bob\"\n    3: \"zone-i\"\n    4: \"zone-r\"\n"
            "    5 {\n      1: \"linux\"\n      2: \"6.1\"\n      3: \"box\"\n      4: \"00101\"\n"
            "      5: \"1.0\"\n      6: \"2.0\"\n      7: \"rel\"\n      8: \"acme\"\n    }\n"
            "    6: \"dev-9\"\n    7: 7\n    8: 1\n    8: 2\n    8: 3\n    8: 0\n"
            "    9: \"offer-doc\"\n"
            "    10: \"CRED-\\001\\002-secret-bytes\"\n"
            "    11: 0\n    12: \"svc-KEY-7f3a9\"\n    13: 1\n    14: 1\n"
            "    21: \"stid-3\"\n    22: \"ccp=1\"\n    23: \"ue-data\"\n    24: 1\n"
            "    25 {\n      1: 5\n      2: 1\n      3: 0\n    }\n"
            "    25 {\n      1: 9\n      2: 0\n      3: 1\n    }\n"
            "    51: \"svc-a\"\n    52: \"svc-b\"\n    105: 0\n"
            "  }\n}\n");
  qrn_umbel_setup_req_release(r);
}

// Built, packed and decoded again: every field comes back and the body
// object of the decoded message is a set-up request.
TEST(UmbelSetupReq, RoundTripKeepsEveryField) {
  LogCapture log;
  qrn_umbel_setup_req_t* r = FullRequest();
  std::string packed = UmbelPack(qrn_umbel_setup_req_get_container(r));
  qrn_umbel_setup_req_release(r);

  qrn_umbel_msg_t* rx = UmbelUnpack(0x2141, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(rx->body->body_case, 1);
  auto* obj = static_cast<qrn_umbel_setup_req_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(obj->base.obj.label, "setup-req-msg");
  EXPECT_EQ(qrn_umbel_setup_req_get_container(obj), rx);
  const CcSetupReq* b = rx->body->setup_req;
  EXPECT_STREQ(b->initiator, "alice");
  EXPECT_STREQ(b->responder, "bob");
  EXPECT_STREQ(b->i_zone, "zone-i");
  EXPECT_STREQ(b->r_zone, "zone-r");
  ASSERT_NE(b->ua, nullptr);
  EXPECT_STREQ(b->ua->manufacturer, "acme");
  EXPECT_STREQ(b->dev_id, "dev-9");
  EXPECT_TRUE(b->has_comm_type_flags);
  EXPECT_EQ(b->comm_type_flags, 7);
  ASSERT_EQ(b->n_capas, 4u);
  EXPECT_EQ(b->capas[3], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->credential.data), b->credential.len), kCredential);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->offer.data), b->offer.len), "offer-doc");
  EXPECT_TRUE(b->has_fake_call);
  EXPECT_FALSE(b->fake_call);
  EXPECT_STREQ(b->svc_key, kSvcKey.c_str());
  EXPECT_TRUE(b->has_crt && b->crt);
  EXPECT_EQ(b->net_type, QUARN_NET_TYPE__WIFI);
  EXPECT_STREQ(b->stid, "stid-3");
  EXPECT_STREQ(b->ccp, "ccp=1");
  EXPECT_EQ(b->ue_data_comp_type, QUARN_COMP_TYPE__ZLIB);
  ASSERT_EQ(b->n_features, 2u);
  EXPECT_EQ(b->features[1]->fid, 9u);
  EXPECT_TRUE(b->has_path_check);
  EXPECT_FALSE(b->path_check);
  EXPECT_STREQ(b->svc_id, "svc-a");
  EXPECT_STREQ(b->tgt_svc_id, "svc-b");
  EXPECT_EQ(b->ue_public_addr, nullptr);
  EXPECT_FALSE(b->has_inter_domain);
  qrn_umbel_msg_release(rx);
}

// What the sender leaves out stays off the wire: no service key, ccp, stid
// or service ids; crt absent rather than false; fake_call and path_check
// present even when false.
TEST(UmbelSetupReq, OptionalFieldsStayAbsent) {
  LogCapture log;
  qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
  qrn_umbel_setup_req_set_initiator(r, "alice");
  qrn_umbel_setup_req_set_stid(r, "");  // refused, logged once
  qrn_umbel_setup_req_set_svc_id(r, "");
  qrn_umbel_setup_req_set_fake_call(r, 0);
  qrn_umbel_setup_req_set_path_check(r, 0);
  const uint32_t none[] = {0};
  qrn_umbel_setup_req_set_capas(r, none, 0);
  std::string packed = UmbelPack(qrn_umbel_setup_req_get_container(r));
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  1 {\n    1: \"alice\"\n    11: 0\n    105: 0\n  }\n}\n");
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set stid, strlen is 0"));
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set svc_id, strlen is 0"));
  qrn_umbel_setup_req_release(r);
}

// A zero-length view after a non-empty one removes the field; a shorter one
// replaces the bytes.
TEST(UmbelSetupReq, BytesSetterReplacesAndRemoves) {
  LogCapture log;
  qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
  std::string a = "a-long-offer", b = "short";
  qrn_bytes_view_t v = View(a);
  qrn_umbel_setup_req_set_offer(r, &v);
  v = View(b);
  qrn_umbel_setup_req_set_offer(r, &v);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_setup_req_get_container(r))),
            "1: \"\"\n2 {\n  1 {\n    9: \"short\"\n  }\n}\n");
  qrn_bytes_view_t empty{reinterpret_cast<const uint8_t*>(a.data()), 0};
  qrn_umbel_setup_req_set_offer(r, &empty);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_setup_req_get_container(r))), "1: \"\"\n2 {\n  1: \"\"\n}\n");
  qrn_umbel_setup_req_set_credential(r, &v);
  qrn_umbel_setup_req_set_credential(r, nullptr);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_setup_req_get_container(r))), "1: \"\"\n2 {\n  1: \"\"\n}\n");
  qrn_umbel_setup_req_release(r);
}

// A user agent whose packed form exceeds the 4096-byte scratch area is
// copied whole, not sent as an empty message.
TEST(UmbelSetupReq, LargeUserAgentIsCopiedWhole) {
  LogCapture log;
  std::string big(6000, 'x');
  qrn_user_agent_t* ua = qrn_user_agent_create(big.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "m");
  qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
  qrn_umbel_setup_req_set_ua(r, ua);
  qrn_user_agent_release(ua);
  std::string packed = UmbelPack(qrn_umbel_setup_req_get_container(r));
  qrn_umbel_setup_req_release(r);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2141, packed);
  ASSERT_NE(rx, nullptr);
  ASSERT_NE(rx->body->setup_req->ua, nullptr);
  EXPECT_EQ(std::string(rx->body->setup_req->ua->os_name), big);
  EXPECT_STREQ(rx->body->setup_req->ua->manufacturer, "m");
  qrn_umbel_msg_release(rx);
}

TEST(UmbelSetupReq, NullArgumentsAreRefused) {
  LogCapture log;
  qrn_umbel_setup_req_set_dev_id(nullptr, "x");
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_req_set_dev_id", "cannot set dev_id, msg is null"));
  qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
  qrn_umbel_setup_req_set_dev_id(r, nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_req_set_dev_id", "cannot set dev_id, dev_id is null"));
  qrn_umbel_setup_req_set_capas(r, nullptr, 3);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_req_set_capas", "cannot set capas, capas is null"));
  qrn_umbel_setup_req_set_features(r, nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_req_set_features", "cannot set features, features is null"));
  EXPECT_FALSE(qrn_umbel_setup_req_retain(nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_req_retain", "cannot retain setup_req, msg is null"));
  qrn_umbel_setup_rsp_release(nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_rsp_release", "cannot release setup_rsp, msg is null"));
  EXPECT_EQ(qrn_umbel_setup_req_create_from_cmsg(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_req_create_from_cmsg", "cannot create setup_req, cmsg is null"));
  EXPECT_EQ(qrn_umbel_setup_rsp_get_cfgs(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_rsp_get_cfgs", "cannot get cfgs, msg is null"));
  qrn_umbel_setup_rsp_t* s = qrn_umbel_setup_rsp_create(true);
  EXPECT_FALSE(qrn_umbel_setup_rsp_get_comp_cfgs_type(s, nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_rsp_get_comp_cfgs_type", "cannot get comp_cfgs_type, buffer is null"));
  qrn_umbel_setup_rsp_set_result_t(s, nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_setup_rsp_set_result_t", "cannot set result, result is null"));
  qrn_umbel_setup_rsp_release(s);
  qrn_umbel_setup_req_release(r);
}

// Responses as the server sends them, decoded: result, code, phrase and the
// configuration fields.
TEST(UmbelSetupRsp, DecodedResponses) {
  LogCapture log;
  struct Case {
    const char* name;
    bool set_result;
    uint32_t result;
    uint32_t rel_code;
    const char* phrase;
    uint32_t want_result;
    int32_t want_code;
  };
  const Case cases[] = {
      {"no result field", false, 0, 0, nullptr, QRN_RESULT_OK, 0},
      {"OK", true, 0, 0, nullptr, QRN_RESULT_OK, 0},
      {"NOK without phrase", true, 1, 503, nullptr, QRN_RESULT_NOK, 503},
      {"NOK with phrase", true, 1, 486, "busy", QRN_RESULT_NOK, 486},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qrn_umbel_setup_rsp_t* s = qrn_umbel_setup_rsp_create(true);
    if (c.set_result) qrn_umbel_setup_rsp_set_result(s, c.result);
    if (c.rel_code != 0) qrn_umbel_setup_rsp_set_rel_code(s, c.rel_code);
    if (c.phrase != nullptr) qrn_umbel_setup_rsp_set_rel_phrase(s, c.phrase);
    CcSetupRsp* b = reinterpret_cast<CcSetupRsp*>(s->base.body);
    b->cfgs = qrn_pb_strdup("a=1");
    b->releaser = qrn_pb_strdup("server");
    b->comp_cfgs.data = qrn_pb_memdup("zz", 2);
    b->comp_cfgs.len = 2;
    b->has_comp_cfgs = 1;
    b->comp_cfgs_type = static_cast<QuarnCompType>(7);  // unknown value reads as ZLIB
    b->has_comp_cfgs_type = 1;
    std::string packed = UmbelPack(qrn_umbel_setup_rsp_get_container(s));
    qrn_umbel_setup_rsp_release(s);

    qrn_umbel_msg_t* rx = UmbelUnpack(0x2241, packed);
    ASSERT_NE(rx, nullptr);
    auto* obj = static_cast<qrn_umbel_setup_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
    ASSERT_NE(obj, nullptr);
    qrn_result_t* res = qrn_umbel_msg_get_result(rx);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res, qrn_umbel_setup_rsp_result(obj));
    EXPECT_EQ(qrn_result_get_result(res), c.want_result);
    EXPECT_EQ(qrn_result_get_code(res), c.want_code);
    if (c.phrase != nullptr && c.want_result == QRN_RESULT_NOK)
      EXPECT_STREQ(qrn_result_get_phrase(res), c.phrase);
    else
      EXPECT_EQ(qrn_result_get_phrase(res), nullptr);
    EXPECT_STREQ(qrn_umbel_setup_rsp_get_cfgs(obj), "a=1");
    EXPECT_STREQ(qrn_umbel_setup_rsp_get_releaser(obj), "server");
    EXPECT_EQ(Str(qrn_umbel_setup_rsp_get_comp_cfgs(obj)), "zz");
    uint32_t type = 99;
    EXPECT_TRUE(qrn_umbel_setup_rsp_get_comp_cfgs_type(obj, &type));
    EXPECT_EQ(type, 1u);
    qrn_umbel_msg_release(rx);
  }
}

TEST(UmbelSetupRsp, AbsentFieldsReadAsAbsent) {
  LogCapture log;
  qrn_umbel_setup_rsp_t* s = qrn_umbel_setup_rsp_create(false);
  std::string packed = UmbelPack(qrn_umbel_setup_rsp_get_container(s));
  qrn_umbel_setup_rsp_release(s);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2341, packed);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_setup_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_result(rx), nullptr);  // provisional
  EXPECT_EQ(qrn_umbel_setup_rsp_get_cfgs(obj), nullptr);
  qrn_bytes_view_t v = qrn_umbel_setup_rsp_get_comp_cfgs(obj);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.length, 0u);
  uint32_t type = 42;
  EXPECT_FALSE(qrn_umbel_setup_rsp_get_comp_cfgs_type(obj, &type));
  EXPECT_EQ(type, 42u);
  qrn_umbel_msg_release(rx);
}

// A NOK answer built from a result object carries result, code and phrase.
TEST(UmbelSetupRsp, NegativeAnswerFromResultObject) {
  LogCapture log;
  qrn_umbel_setup_rsp_t* s = qrn_umbel_setup_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(403, "forbidden");
  qrn_umbel_setup_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_setup_rsp_get_container(s))),
            "1: \"\"\n2 {\n  2 {\n    1: 1\n    2: 403\n    3: \"forbidden\"\n  }\n}\n");
  qrn_result_t* res = qrn_umbel_setup_rsp_result(s);
  EXPECT_EQ(qrn_result_get_code(res), 403);
  qrn_umbel_setup_rsp_release(s);
}

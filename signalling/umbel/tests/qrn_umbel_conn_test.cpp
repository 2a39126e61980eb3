/*
 * Checks the connection request and response and the conrx pair on the wire and after decoding.
 * Messages are filled through setters, packed, compared with protoc's raw field dump and then
 * decoded under an id, so a wrong field number and a wrong getter fail at different points. Other
 * cases cover absent fields, an out-of-range value, short output arrays and a body that does not
 * belong to the id.
 */
#include "signalling/umbel/qrn_umbel_conn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

// Builds a request whose single reference passes to the caller. Feature ids run from 1 to
// n_features, so a reader can check order as well as count. An empty ue_data leaves both the data
// and its compression type unset.
qrn_umbel_conn_req_t* Request(size_t n_features, const std::string& ue_data) {
  qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
  std::string answer = "answer-doc";
  qrn_bytes_view_t v = View(answer);
  qrn_umbel_conn_req_set_answer(r, &v);
  qrn_umbel_conn_req_set_m_chan_id(r, 0xfedcba9876543210ull);
  qrn_umbel_conn_req_set_net_type(r, QRN_NET_4G);
  qrn_umbel_conn_req_set_unavail_to_sec(r, 30);
  if (!ue_data.empty()) {
    v = View(ue_data);
    qrn_umbel_conn_req_set_ue_data(r, &v);
    qrn_umbel_conn_req_set_ue_data_comp_type(r, 1);
  }
  std::vector<qrn_feat_register_t*> feats;
  for (size_t i = 0; i < n_features; ++i) feats.push_back(qrn_feat_register_create(static_cast<uint32_t>(i + 1), true, true));
  if (n_features > 0) qrn_umbel_conn_req_set_features(r, feats.data(), feats.size());
  // The features are released as soon as they are set, so the request has to keep what it needs
  // from them by itself.
  for (auto* f : feats) qrn_feat_register_release(f);
  return r;
}

}  // namespace

TEST(UmbelConnReq, RoundTripAndProtocNumbers) {
  LogCapture log;
  qrn_umbel_conn_req_t* r = Request(2, "ue-data");
  std::string packed = UmbelPack(qrn_umbel_conn_req_get_container(r));
  qrn_umbel_conn_req_release(r);
  // The raw dump has no field names, so this pins the numbers: the header is empty because no cid
  // was set, the body is member 5, the 4G network type goes out as 5, and each feature is a
  // separate field 8.
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1: \"\"\n2 {\n  5 {\n    1: \"answer-doc\"\n    2: 18364758544493064720\n    3: 5\n    4: 30\n"
            "    6: \"ue-data\"\n    7: 1\n"
            "    8 {\n      1: 1\n      2: 1\n      3: 1\n    }\n    8 {\n      1: 2\n      2: 1\n      3: 1\n    }\n"
            "  }\n}\n");

  qrn_umbel_msg_t* rx = UmbelUnpack(0x2144, packed);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_conn_req_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(obj->base.obj.label, "conn-req-msg");
  EXPECT_EQ(Str(qrn_umbel_conn_req_get_answer(obj)), "answer-doc");
  uint64_t id = 0;
  EXPECT_TRUE(qrn_umbel_conn_req_get_m_chan_id(obj, &id));
  EXPECT_EQ(id, 0xfedcba9876543210ull);
  EXPECT_EQ(Str(qrn_umbel_conn_req_get_ue_data(obj)), "ue-data");
  uint32_t comp = 0;
  EXPECT_TRUE(qrn_umbel_conn_req_get_ue_data_comp_type(obj, &comp));
  EXPECT_EQ(comp, 1u);
  qrn_feat_register_t* feats[32];
  // cnt is the array's capacity on the way in and the number of features written on the way out.
  size_t cnt = 32;
  ASSERT_TRUE(qrn_umbel_conn_req_get_features(obj, feats, &cnt));
  ASSERT_EQ(cnt, 2u);
  EXPECT_EQ(qrn_feat_register_get_fid(feats[1]), 2u);
  // Each feature handed out carries a reference that the reader has to release, apart from the
  // envelope's own release.
  for (size_t i = 0; i < cnt; ++i) qrn_feat_register_release(feats[i]);
  qrn_umbel_msg_release(rx);
}

// Exchange data of length 0 sends neither ue_data nor its compression; 40
// features read with capacity 32 give the first 32.
TEST(UmbelConnReq, EdgeCases) {
  LogCapture log;
  qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
  std::string none;
  qrn_bytes_view_t v = View(none);
  qrn_umbel_conn_req_set_ue_data(r, &v);
  std::string packed = UmbelPack(qrn_umbel_conn_req_get_container(r));
  qrn_umbel_conn_req_release(r);
  // Member 5 is still written although it is empty, which is what lets the receiver recognise a
  // connection request.
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  5: \"\"\n}\n");
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2144, packed);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_conn_req_t*>(qrn_umbel_msg_get_submsg(rx));
  // 77 is a marker: when the field is absent the getter returns false and must leave the output as
  // it was.
  uint64_t id = 77;
  EXPECT_FALSE(qrn_umbel_conn_req_get_m_chan_id(obj, &id));
  EXPECT_EQ(id, 77u);
  qrn_umbel_msg_release(rx);

  r = Request(40, "");
  CcConnReq* b = reinterpret_cast<CcConnReq*>(r->base.body);
  // The value is written straight into the generated struct, past the setter, to get 7 onto the
  // wire. Its has_ flag must be set as well, or packing would skip it. The decoded request then
  // reads as 1.
  b->ue_data_comp_type = static_cast<QuarnCompType>(7);
  b->has_ue_data_comp_type = 1;
  packed = UmbelPack(qrn_umbel_conn_req_get_container(r));
  qrn_umbel_conn_req_release(r);
  rx = UmbelUnpack(0x2144, packed);
  ASSERT_NE(rx, nullptr);
  obj = static_cast<qrn_umbel_conn_req_t*>(qrn_umbel_msg_get_submsg(rx));
  uint32_t comp = 0;
  EXPECT_TRUE(qrn_umbel_conn_req_get_ue_data_comp_type(obj, &comp));
  EXPECT_EQ(comp, 1u);
  qrn_feat_register_t* feats[32];
  size_t cnt = 32;
  ASSERT_TRUE(qrn_umbel_conn_req_get_features(obj, feats, &cnt));
  ASSERT_EQ(cnt, 32u);
  for (size_t i = 0; i < cnt; ++i) {
    EXPECT_EQ(qrn_feat_register_get_fid(feats[i]), i + 1);
    qrn_feat_register_release(feats[i]);
  }
  // A capacity of 0 is a success with nothing written, so there are no references to release
  // afterwards.
  cnt = 0;
  EXPECT_TRUE(qrn_umbel_conn_req_get_features(obj, feats, &cnt));
  EXPECT_EQ(cnt, 0u);
  qrn_umbel_msg_release(rx);
}

// A connection-request id whose body carries another member is refused.
TEST(UmbelConnReq, WrongMemberIsRefused) {
  LogCapture log;
  qrn_umbel_conn_rsp_t* s = qrn_umbel_conn_rsp_create(true);
  std::string packed = UmbelPack(qrn_umbel_conn_rsp_get_container(s));
  qrn_umbel_conn_rsp_release(s);
  EXPECT_EQ(UmbelUnpack(0x2144, packed), nullptr);
  EXPECT_TRUE(log.HasPart("unpack umbel msg failed. msg=MSGID_CC_CONN_REQ"));
  // The same bytes decode under the response id, so the refusal above comes from the mismatch
  // between id and member and not from damaged data.
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2244, packed);
  ASSERT_NE(rx, nullptr);
  qrn_umbel_msg_release(rx);
}

TEST(UmbelConnRsp, OkAndNokForms) {
  LogCapture log;
  qrn_umbel_conn_rsp_t* s = qrn_umbel_conn_rsp_create(true);
  qrn_result_t* ok = qrn_result_create_ok();
  qrn_umbel_conn_rsp_set_result_t(s, ok);
  qrn_result_release(ok);
  qrn_umbel_conn_rsp_set_m_chan_id(s, 5);
  qrn_umbel_conn_rsp_set_net_type(s, QRN_NET_ETH);
  qrn_umbel_conn_rsp_set_unavail_to_sec(s, 20);
  std::string packed = UmbelPack(qrn_umbel_conn_rsp_get_container(s));
  qrn_umbel_conn_rsp_release(s);
  // Result 0 is written out explicitly, while code and phrase (2 and 3) are absent for OK.
  // Ethernet goes out as 2.
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  6 {\n    1: 0\n    4: 5\n    5: 2\n    6: 20\n  }\n}\n");
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2244, packed);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_conn_rsp_t*>(qrn_umbel_msg_get_submsg(rx));
  uint64_t id = 0;
  EXPECT_TRUE(qrn_umbel_conn_rsp_get_m_chan_id(obj, &id));
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(qrn_result_get_result(qrn_umbel_msg_get_result(rx)), QRN_RESULT_OK);
  qrn_umbel_msg_release(rx);

  // A NOK conrx response carries result, code and phrase only.
  qrn_umbel_conrx_rsp_t* x = qrn_umbel_conrx_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(486, "no");
  qrn_umbel_conrx_rsp_set_result_t(x, nok);
  qrn_result_release(nok);
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(qrn_umbel_conrx_rsp_get_container(x)), 0x2251u);
  // The channel, network and time-out setters are not called here, so member 58 ends after field
  // 3.
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_conrx_rsp_get_container(x))),
            "1: \"\"\n2 {\n  58 {\n    1: 1\n    2: 486\n    3: \"no\"\n  }\n}\n");
  qrn_umbel_conrx_rsp_release(x);
}

// A server's conrx request decodes to its body object; its fields are only printed.
TEST(UmbelConrxReq, DecodedFromServerBytes) {
  LogCapture log;
  // hdr {cid "c"}, body {conrx_req(57) {uid "u" srcid 3}}
  const std::string bytes("\x0a\x03\x0a\x01\x63\x12\x08\xca\x03\x05\x0a\x01\x75\x10\x03", 15);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2151, bytes);
  ASSERT_NE(rx, nullptr);
  auto* obj = static_cast<qrn_umbel_conrx_req_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(obj->base.obj.label, "conrx-req-msg");
  // The fields are checked through the printed text, which must show them in this order.
  EXPECT_NE(Print(rx).find("uid:[u]\nsrcid:[3]\n"), std::string::npos);
  EXPECT_TRUE(qrn_umbel_conrx_req_retain(obj));
  // This gives back the extra reference just taken; the envelope still holds its own until it is
  // released.
  qrn_umbel_conrx_req_release(obj);
  qrn_umbel_msg_release(rx);
}

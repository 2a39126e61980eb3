/*
 * Checks the information, hand-over, media-candidate and data-stream messages by building,
 * packing, decoding and printing them. Where setters exist the tests use them; the data-stream
 * bodies and the candidates are filled in as generated structs and hung into an envelope. The raw
 * dump then proves the field numbers, and getters or the printed text prove the decoded values.
 * The last tests feed damaged messages to the decoder and run the shared round-trip helper over
 * each module of the family.
 */
#include "signalling/umbel/qrn_umbel_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_msg_type.h"
#include "signalling/umbel/tests/qrn_umbel_mutate.h"
#include "signalling/umbel/tests/qrn_umbel_roundtrip.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

// Gives a request with two targets, one with and one without a service id, so both encodings of a
// target are covered. The caller owns the returned reference.
qrn_umbel_info_req_t* FullInfoRequest() {
  qrn_umbel_info_req_t* r = qrn_umbel_info_req_create();
  // The call id belongs to the envelope's header, so it is set through the container and not on
  // the request itself.
  qrn_umbel_msg_set_cid(qrn_umbel_info_req_get_container(r), "call-2");
  std::string body = "<app/>";
  qrn_bytes_view_t v = View(body);
  qrn_umbel_info_req_set_body(r, &v);
  qrn_umbel_info_req_set_body_type(r, "text/app");
  qrn_umbel_info_req_set_source(r, "alice");
  qrn_umbel_info_req_set_source_svc_id(r, "svc-a");
  qrn_ue_info_t* ue[2] = {qrn_ue_info_create("bob", "svc-b"), qrn_ue_info_create("dave", nullptr)};
  qrn_umbel_info_req_set_tgt_ue(r, ue, 2);
  // The targets are released before the request is packed, so the request must not depend on the
  // caller's references.
  qrn_ue_info_release(ue[0]);
  qrn_ue_info_release(ue[1]);
  return r;
}

// Casts the decoded body object without checking its type, so Obj must match the id the message
// was decoded with. The pointer is borrowed from the envelope and must not be used after the
// envelope is released.
template <class Obj>
Obj* Sub(qrn_umbel_msg_t* m) {
  return static_cast<Obj*>(qrn_umbel_msg_get_submsg(m));
}

// The server-only data-stream bodies, built straight into an envelope.
std::string PackDtassReq() {
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(0x2156);
  // Releasing m is the sole clean-up of this tree, so the body, its strings and its arrays all
  // come from the protobuf allocator or its helpers. A stack or literal pointer here would end up
  // in that release.
  auto* b = static_cast<CcDtassReq*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcDtassReq)));
  cc_dtass_req__init(b);
  // Optional numbers are packed when their has_ flag is set; assigning the value alone would leave
  // the field out. Strings need no flag, as a non-null pointer marks them present.
  b->has_strm_state = 1;
  b->strm_state = CC_DTASS_REQ__STATE__START;
  b->service_id = qrn_pb_strdup("pres");
  b->has_stream_id = 1;
  b->stream_id = 4;
  qrn_ue_info_t* ue = qrn_ue_info_create("bob", nullptr);
  b->tgt_ue = static_cast<QuarnUeInfo**>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnUeInfo*)));
  // A copy is stored because ue is released below while the body still has to be packed. n_tgt_ue
  // must match the array's length, since packing walks that many pointers.
  b->tgt_ue[0] = reinterpret_cast<QuarnUeInfo*>(qrn_umbel_obj_copy_message(&ue->pb->base));
  b->n_tgt_ue = 1;
  qrn_ue_info_release(ue);
  // The case and the union pointer must be set together: packing looks at the case to decide which
  // member to write, so the pointer alone would produce an empty body.
  m->body->body_case = CC_MSG__BODY_DTASS_REQ;
  m->body->dtass_req = b;
  std::string packed = UmbelPack(m);
  qrn_umbel_msg_release(m);
  return packed;
}

std::string PackDtassRsp() {
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(0x2256);
  auto* b = static_cast<CcDtassRsp*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcDtassRsp)));
  cc_dtass_rsp__init(b);
  b->has_result = 1;
  b->result = QUARN_RESULT__NOK;
  b->has_rel_code = 1;
  // A code without a phrase, so that the printed form of a missing phrase can be checked later.
  b->rel_code = 115;
  m->body->body_case = CC_MSG__BODY_DTASS_RSP;
  m->body->dtass_rsp = b;
  std::string packed = UmbelPack(m);
  qrn_umbel_msg_release(m);
  return packed;
}

}  // namespace

TEST(UmbelInfoReq, EveryFieldAtItsNumberAndBack) {
  LogCapture log;
  qrn_umbel_info_req_t* r = FullInfoRequest();
  std::string packed = UmbelPack(qrn_umbel_info_req_get_container(r));
  qrn_umbel_info_req_release(r);
  // The call id appears in the header and the rest under member 17. The target made with a null
  // service id has just its field 1, not an empty field 2.
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1 {\n  1: \"call-2\"\n}\n2 {\n  17 {\n    1: \"text/app\"\n    2: \"<app/>\"\n"
            "    4: \"alice\"\n    5: \"svc-a\"\n"
            "    6 {\n      1: \"bob\"\n      2: \"svc-b\"\n    }\n    6 {\n      1: \"dave\"\n    }\n  }\n}\n");
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2147, packed);
  ASSERT_NE(rx, nullptr);
  // The oneof case has the same value as the member's field number.
  EXPECT_EQ(rx->body->body_case, 17);
  auto* o = Sub<qrn_umbel_info_req_t>(rx);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->base.obj.label, "info-req-msg");
  EXPECT_EQ(Str(qrn_umbel_info_req_get_body(o)), "<app/>");
  EXPECT_STREQ(qrn_umbel_info_req_get_body_type(o), "text/app");
  EXPECT_STREQ(qrn_umbel_info_req_get_source(o), "alice");
  EXPECT_STREQ(qrn_umbel_info_req_get_source_svc_id(o), "svc-a");
  std::string text = Print(rx);
  // The body is printed as its length, 6 bytes for "<app/>", and not as text. The print order
  // differs from the field order: the body comes before its type, though it has the higher number.
  EXPECT_NE(text.find("body:[6bytes]\nbody_type:[text/app]\ntgt_ue:[[bob@svc-b],[dave]]\nsource:[alice]\n"
                      "source_svc_id:[svc-a]\n"),
            std::string::npos)
      << text;
  qrn_umbel_msg_release(rx);
}

TEST(UmbelInfoReq, NoTargetsAndNullArguments) {
  LogCapture log;
  qrn_umbel_info_req_t* r = qrn_umbel_info_req_create();
  qrn_ue_info_t* none[1] = {nullptr};
  // A count of 0 is accepted and means no targets, so the packed body is an empty member 17. The
  // array is non-null here, unlike in the next call.
  qrn_umbel_info_req_set_tgt_ue(r, none, 0);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_info_req_get_container(r))), "1: \"\"\n2 {\n  17: \"\"\n}\n");
  // The refused calls log an entry and return, so the test can go on with the same request and
  // release it at the end.
  qrn_umbel_info_req_set_tgt_ue(r, nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_info_req_set_tgt_ue", "cannot set tgt_ue, tgt_ue is null"));
  qrn_umbel_info_req_set_tgt_ue(nullptr, none, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_info_req_set_tgt_ue", "cannot set tgt_ue, msg is null"));
  // An empty string is also refused, but shows up as an ordinary log entry and is looked up with
  // Has, not HasAssert.
  qrn_umbel_info_req_set_body_type(r, "");
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set body_type, strlen is 0"));
  EXPECT_EQ(qrn_umbel_info_req_get_source(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_info_req_get_source", "cannot get source, msg is null"));
  qrn_umbel_info_req_release(r);
}

// The OK answer carries the application's reply; a decoded answer without
// body gives an empty view.
TEST(UmbelInfoRsp, ReplyAndMissingBody) {
  LogCapture log;
  qrn_umbel_info_rsp_t* s = qrn_umbel_info_rsp_create(true);
  qrn_umbel_info_rsp_set_result(s, 0);
  std::string reply = "reply";
  qrn_bytes_view_t v = View(reply);
  qrn_umbel_info_rsp_set_body(s, &v);
  qrn_umbel_info_rsp_set_body_type(s, "text/r");
  std::string packed = UmbelPack(qrn_umbel_info_rsp_get_container(s));
  qrn_umbel_info_rsp_release(s);
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1: \"\"\n2 {\n  18 {\n    1: 0\n    4: \"text/r\"\n    5: \"reply\"\n  }\n}\n");
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2247, packed);
  ASSERT_NE(rx, nullptr);
  auto* o = Sub<qrn_umbel_info_rsp_t>(rx);
  EXPECT_EQ(Str(qrn_umbel_info_rsp_get_body(o)), "reply");
  EXPECT_STREQ(qrn_umbel_info_rsp_get_body_type(o), "text/r");
  EXPECT_EQ(qrn_result_get_result(qrn_umbel_msg_get_result(rx)), QRN_RESULT_OK);
  qrn_umbel_msg_release(rx);

  // The NOK answer sets no body at all, so the getter must report a null pointer and length 0,
  // while code and phrase still arrive through the envelope's result.
  s = qrn_umbel_info_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(101, "CONNECTING");
  qrn_umbel_info_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  packed = UmbelPack(qrn_umbel_info_rsp_get_container(s));
  qrn_umbel_info_rsp_release(s);
  rx = UmbelUnpack(0x2247, packed);
  ASSERT_NE(rx, nullptr);
  qrn_bytes_view_t body = qrn_umbel_info_rsp_get_body(Sub<qrn_umbel_info_rsp_t>(rx));
  EXPECT_EQ(body.data, nullptr);
  EXPECT_EQ(body.length, 0u);
  qrn_result_t* res = qrn_umbel_msg_get_result(rx);
  EXPECT_EQ(qrn_result_get_code(res), 101);
  EXPECT_STREQ(qrn_result_get_phrase(res), "CONNECTING");
  qrn_umbel_msg_release(rx);
}

// Hand-over: the network type goes out as its wire value (Wi-Fi 2 -> 1),
// the time as eight bytes; a request with nothing set is an empty body
// under its own id.
TEST(UmbelHo, RequestAndResponse) {
  LogCapture log;
  qrn_umbel_ho_req_t* r = qrn_umbel_ho_req_create();
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(qrn_umbel_ho_req_get_container(r)), 0x2149u);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_ho_req_get_container(r))), "1: \"\"\n2 {\n  9: \"\"\n}\n");
  qrn_umbel_ho_req_set_net_type(r, QRN_NET_WIFI);
  qrn_umbel_ho_req_set_ts(r, 1700000000123456789ll);
  std::string packed = UmbelPack(qrn_umbel_ho_req_get_container(r));
  // protoc shows the eight-byte time in hexadecimal: 0x17979cfe3d85cd15 is 1700000000123456789.
  // Comparing the full value shows that no low digits are lost on the way.
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  9 {\n    1: 1\n    2: 0x17979cfe3d85cd15\n  }\n}\n");
  // Printing shows the internal name of the network type, not the wire value 1.
  EXPECT_NE(Print(qrn_umbel_ho_req_get_container(r)).find("net_type:[NET_WIFI]\nts:[1700000000123456789]\n"),
            std::string::npos);
  qrn_umbel_ho_req_release(r);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2149, packed);
  ASSERT_NE(rx, nullptr);
  // The time is read from the generated struct of the decoded body, not through a getter.
  EXPECT_EQ(rx->body->ho_req->ts, 1700000000123456789ll);
  EXPECT_STREQ(Sub<qrn_umbel_ho_req_t>(rx)->base.obj.label, "ho-req-msg");
  qrn_umbel_msg_release(rx);

  qrn_umbel_ho_rsp_t* s = qrn_umbel_ho_rsp_create(true);
  qrn_umbel_ho_rsp_set_result(s, 0);
  qrn_umbel_ho_rsp_set_net_type(s, QRN_NET_ETH);
  packed = UmbelPack(qrn_umbel_ho_rsp_get_container(s));
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  10 {\n    1: 0\n    4: 2\n  }\n}\n");
  EXPECT_NE(Print(qrn_umbel_ho_rsp_get_container(s)).find("net_type:[NET_ETH]\nresult:[RESULT_OK]\n"),
            std::string::npos);
  qrn_umbel_ho_rsp_release(s);
}

// Media candidates: the request is an empty member 13 that prints nothing;
// the response's candidates are read as they came.
TEST(UmbelMcp, EmptyRequestAndCandidates) {
  LogCapture log;
  qrn_umbel_mcp_req_t* r = qrn_umbel_mcp_req_create();
  std::string packed = UmbelPack(qrn_umbel_mcp_req_get_container(r));
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  13: \"\"\n}\n");
  std::string text = Print(qrn_umbel_mcp_req_get_container(r));
  // With no fields to print, the heading is followed by an empty line and then directly by the
  // closing rule.
  EXPECT_NE(text.find(" msg details -------------------------\n\n====="), std::string::npos) << text;
  qrn_umbel_mcp_req_release(r);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x214A, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_NE(Sub<qrn_umbel_mcp_req_t>(rx), nullptr);
  qrn_umbel_msg_release(rx);

  qrn_umbel_mcp_rsp_t* s = qrn_umbel_mcp_rsp_create(true);
  CcMcpRsp* b = qrn_umbel_ops::pb(s);
  // The literal is split because a hex escape swallows all hex digits that follow: "\x01cand"
  // would read c and a as part of the escape. The length of 6 is given explicitly since the data
  // starts with a zero byte. The copy comes from the protobuf helper because the body is freed
  // with s.
  b->candidates.data = qrn_pb_memdup("\x00\x01" "cand", 6);
  b->candidates.len = 6;
  b->has_candidates = 1;
  packed = UmbelPack(qrn_umbel_mcp_rsp_get_container(s));
  qrn_umbel_mcp_rsp_release(s);
  rx = UmbelUnpack(0x224A, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(Str(qrn_umbel_mcp_rsp_get_candidates(Sub<qrn_umbel_mcp_rsp_t>(rx))), std::string("\x00\x01" "cand", 6));
  EXPECT_NE(Print(rx).find("candidates:[6bytes]\n"), std::string::npos);
  qrn_umbel_msg_release(rx);
  // A null message gives an empty view and a log entry, the same view a caller sees for an absent
  // field.
  EXPECT_EQ(qrn_umbel_mcp_rsp_get_candidates(nullptr).data, nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_mcp_rsp_get_candidates", "cannot get candidates, msg is null"));
}

// Data-stream messages are only decoded and printed: the wire state STOP 0
// / START 1 prints with the internal names.
TEST(UmbelDtass, DecodedAndPrinted) {
  LogCapture log;
  std::string packed = PackDtassReq();
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  63 {\n    1: 1\n    2: \"pres\"\n    3: 4\n    10 {\n      1: \"bob\"\n    }\n  }\n}\n");
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2156, packed);
  ASSERT_NE(rx, nullptr);
  ASSERT_NE(Sub<qrn_umbel_dtass_req_t>(rx), nullptr);
  EXPECT_STREQ(Sub<qrn_umbel_dtass_req_t>(rx)->base.obj.label, "dtass-req-msg");
  std::string text = Print(rx);
  // Wire state 1 prints as START, whose internal number is 0; printing the wire value through the
  // name table unconverted would say STOP.
  EXPECT_NE(text.find("strm_state:[CC_DATA_SESS_REQ_START]\nservice_id:[pres]\nstream_id:[4]\ntgt_ue:[[bob]]\n"),
            std::string::npos)
      << text;
  // The pair leaves the count where it was, so the envelope's release is still the one that frees
  // the body object.
  EXPECT_TRUE(qrn_umbel_dtass_req_retain(Sub<qrn_umbel_dtass_req_t>(rx)));
  qrn_umbel_dtass_req_release(Sub<qrn_umbel_dtass_req_t>(rx));
  qrn_umbel_msg_release(rx);

  packed = PackDtassRsp();
  rx = UmbelUnpack(0x2256, packed);
  ASSERT_NE(rx, nullptr);
  auto* o = Sub<qrn_umbel_dtass_rsp_t>(rx);
  ASSERT_NE(o, nullptr);
  // The body's own getter and the envelope's getter must return the same object, not two equal
  // ones.
  EXPECT_EQ(qrn_umbel_dtass_rsp_result(o), qrn_umbel_msg_get_result(rx));
  EXPECT_EQ(qrn_result_get_code(qrn_umbel_dtass_rsp_result(o)), 115);
  EXPECT_NE(Print(rx).find("result:[RESULT_NOK]\nrel_code:[REQ_TIMEOUT(115)]\nrel_phrase:[no-str]\n"),
            std::string::npos);
  qrn_umbel_msg_release(rx);
}

TEST(UmbelInfoConversions, DataSessionAndChannelNotification) {
  LogCapture log;
  // Maps wire values to internal ones. Unknown input falls back to a defined value and logs a
  // warning: state 5 becomes STOP and notification type 3 becomes NONE. Known input must log
  // nothing.
  const struct {
    uint32_t (*fn)(uint32_t);
    uint32_t in, want;
    const char* warning;  // nullptr: no log line
  } cases[] = {
      {qrn_umbel_data_sess_req_convert, 1, QRN_UMBEL_DATA_SESS_REQ_START, nullptr},
      {qrn_umbel_data_sess_req_convert, 0, QRN_UMBEL_DATA_SESS_REQ_STOP, nullptr},
      {qrn_umbel_data_sess_req_convert, 5, QRN_UMBEL_DATA_SESS_REQ_STOP, "unsupported protobuf data sess req state : 5"},
      {qrn_umbel_chan_noti_type_convert, 0, QRN_UMBEL_CHAN_NOTI_NONE, nullptr},
      {qrn_umbel_chan_noti_type_convert, 1, QRN_UMBEL_CHAN_NOTI_PUBLIC, nullptr},
      {qrn_umbel_chan_noti_type_convert, 2, QRN_UMBEL_CHAN_NOTI_PRIVATE, nullptr},
      {qrn_umbel_chan_noti_type_convert, 3, QRN_UMBEL_CHAN_NOTI_NONE, "unsupported protobuf chan-push-type : 3"},
  };
  for (const auto& c : cases) {
    // Clearing for each row makes the first log line, whose level is checked below, belong to that
    // row.
    log.Clear();
    EXPECT_EQ(c.fn(c.in), c.want) << c.in;
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", c.warning)) << c.warning;
      ASSERT_FALSE(log.Lines().empty());
      EXPECT_EQ(log.Lines()[0].level, OSM_LOG_MAJ);
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
  // The name functions take internal values, where START is 0 and STOP is 1, the reverse of the
  // wire. Values past the end give a fixed text instead of null.
  EXPECT_STREQ(qrn_umbel_data_sess_req_get_name(0), "CC_DATA_SESS_REQ_START");
  EXPECT_STREQ(qrn_umbel_data_sess_req_get_name(1), "CC_DATA_SESS_REQ_STOP");
  EXPECT_STREQ(qrn_umbel_data_sess_req_get_name(2), "undefined-cc-data-sess-req");
  EXPECT_STREQ(qrn_umbel_chan_noti_type_get_name(2), "PRIVATE");
  EXPECT_STREQ(qrn_umbel_chan_noti_type_get_name(3), "undefined-chan-noti-type");
}

TEST(UmbelInfo, MutatedMessagesNeverCrash) {
  LogCapture log(0);
  qrn_umbel_info_req_t* r = FullInfoRequest();
  std::vector<std::string> info = {UmbelPack(qrn_umbel_info_req_get_container(r))};
  qrn_umbel_info_req_release(r);
  qrn_umbel_info_rsp_t* s = qrn_umbel_info_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(486, "busy");
  qrn_umbel_info_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  std::string reply = "reply";
  qrn_bytes_view_t v = View(reply);
  qrn_umbel_info_rsp_set_body(s, &v);
  info.push_back(UmbelPack(qrn_umbel_info_rsp_get_container(s)));
  qrn_umbel_info_rsp_release(s);
  // 'G' is 0x47, the low byte of the information ids 0x2147 and 0x2247.
  UmbelMutationStats st = UmbelMutateAndDecode('G', info, 600, [](qrn_umbel_msg_t* m) {
    // The hex digit above the low byte tells the direction: 0x2147 gives 1, a request, and 0x2247
    // gives 2. Without this test the cast below would treat a response object as a request.
    if (((m->msg_id >> 8) & 0xf) == 1) {
      auto* o = static_cast<qrn_umbel_info_req_t*>(qrn_umbel_msg_get_submsg(m));
      Str(qrn_umbel_info_req_get_body(o));
      qrn_umbel_info_req_get_source(o);
    } else {
      Str(qrn_umbel_info_rsp_get_body(static_cast<qrn_umbel_info_rsp_t*>(qrn_umbel_msg_get_submsg(m))));
    }
  });
  // Requires more than five mutants to decode, as a run in which nearly all are refused would
  // hardly touch the getters.
  EXPECT_GT(st.decoded, 5);
  // 'V' is 0x56, the low byte of the data-stream ids. The callback is empty, so this run covers
  // what the helper does by itself.
  st = UmbelMutateAndDecode('V', {PackDtassReq(), PackDtassRsp()}, 600, [](qrn_umbel_msg_t*) {});
  EXPECT_GT(st.decoded, 5);
}

// Every field of every body of the family survives packing and decoding,
// and protoc reads each one by its schema name.
TEST(UmbelInfo, EveryBodyRoundTripsEveryField) {
  LogCapture log;
  // The helper is given just the module, so a body added to this family needs its own line here.
  UmbelRoundTripEveryField(&qrn_umbel_info_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_info_rsp_module);
  UmbelRoundTripEveryField(&qrn_umbel_ho_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_ho_rsp_module);
  UmbelRoundTripEveryField(&qrn_umbel_mcp_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_mcp_rsp_module);
  UmbelRoundTripEveryField(&qrn_umbel_dtass_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_dtass_rsp_module);
}

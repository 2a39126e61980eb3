#include "signalling/umbel/qrn_umbel_subscribe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/tests/qrn_umbel_mutate.h"
#include "signalling/umbel/tests/qrn_umbel_roundtrip.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

// Server-side bodies, written field by field into a built envelope.
struct Contents {
  int result = -1;  // -1: absent
  uint32_t rel_code = 0;
  const char* phrase = nullptr;
  bool has_chan_id = false;
  uint32_t chan_id = 0;
  int contents_type = -1;
  int comp_contents_type = -1;
  std::string contents;
};

template <class Pb>
void Fill(Pb* b, const Contents& c) {
  if (c.has_chan_id) {
    b->has_chan_id = 1;
    b->chan_id = c.chan_id;
  }
  if (c.contents_type >= 0) {
    b->has_contents_type = 1;
    b->contents_type = static_cast<QuarnContentType>(c.contents_type);
  }
  if (c.comp_contents_type >= 0) {
    b->has_comp_contents_type = 1;
    b->comp_contents_type = static_cast<QuarnCompType>(c.comp_contents_type);
  }
  if (!c.contents.empty()) {
    b->has_contents = 1;
    b->contents.data = qrn_pb_memdup(c.contents.data(), c.contents.size());
    b->contents.len = c.contents.size();
  }
}

std::string PackSubscribeRsp(const Contents& c, uint32_t id = 0x2257) {
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(id);
  auto* b = static_cast<CcSubscribeRsp*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcSubscribeRsp)));
  cc_subscribe_rsp__init(b);
  Fill(b, c);
  if (c.result >= 0) {
    b->has_result = 1;
    b->result = static_cast<QuarnResult>(c.result);
  }
  if (c.rel_code != 0) {
    b->has_rel_code = 1;
    b->rel_code = c.rel_code;
  }
  if (c.phrase != nullptr) b->rel_phrase = qrn_pb_strdup(c.phrase);
  m->body->body_case = CC_MSG__BODY_SUBSCRIBE_RSP;
  m->body->subscribe_rsp = b;
  std::string packed = UmbelPack(m);
  qrn_umbel_msg_release(m);
  return packed;
}

std::string PackSubpushReq(const Contents& c) {
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(0x2158);
  auto* b = static_cast<CcSubpushReq*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcSubpushReq)));
  cc_subpush_req__init(b);
  Fill(b, c);
  m->body->body_case = CC_MSG__BODY_SUBPUSH_REQ;
  m->body->subpush_req = b;
  std::string packed = UmbelPack(m);
  qrn_umbel_msg_release(m);
  return packed;
}

template <class Obj>
Obj* Sub(qrn_umbel_msg_t* m) {
  return static_cast<Obj*>(qrn_umbel_msg_get_submsg(m));
}

}  // namespace

// Subscribing names the channel and the wanted updates; unsubscribing names
// the channel and its id, and carries neither update field.
TEST(UmbelSubscribeReq, SubscribeAndUnsubscribeForms) {
  LogCapture log;
  qrn_umbel_subscribe_req_t* r = qrn_umbel_subscribe_req_create();
  EXPECT_STREQ(r->base.obj.label, "subscribe-req-m");
  qrn_umbel_subscribe_req_set_subs_state(r, QRN_UMBEL_SUBSCRIBE);
  qrn_umbel_subscribe_req_set_chan_name(r, "stage");
  qrn_umbel_subscribe_req_set_recv_member_update(r, QRN_UMBEL_CHAN_NOTI_PRIVATE);
  qrn_umbel_subscribe_req_set_recv_media_update(r, 0x201);
  std::string packed = UmbelPack(qrn_umbel_subscribe_req_get_container(r));
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1: \"\"\n2 {\n  65 {\n    1: 1\n    2: \"stage\"\n    4: 2\n    5: 1\n  }\n}\n");
  EXPECT_NE(Print(qrn_umbel_subscribe_req_get_container(r))
                .find("subs_state:[SUBSCRIBE]\nchan_name:[stage]\nchan_id:[0]\nrecv_member_update:[PRIVATE]\n"
                      "recv_media_update:[true]\n"),
            std::string::npos);
  qrn_umbel_subscribe_req_release(r);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2157, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(rx->body->body_case, 65);
  EXPECT_NE(Sub<qrn_umbel_subscribe_req_t>(rx), nullptr);
  qrn_umbel_msg_release(rx);

  r = qrn_umbel_subscribe_req_create();
  qrn_umbel_subscribe_req_set_subs_state(r, QRN_UMBEL_UNSUBSCRIBE);
  qrn_umbel_subscribe_req_set_chan_name(r, "stage");
  qrn_umbel_subscribe_req_set_chan_id(r, 4000000000u);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_subscribe_req_get_container(r))),
            "1: \"\"\n2 {\n  65 {\n    1: 0\n    2: \"stage\"\n    3: 4000000000\n  }\n}\n");
  qrn_umbel_subscribe_req_release(r);
}

// Values outside the enumerations go out as UNSUBS and NONE.
TEST(UmbelSubscribeReq, OutOfRangeValues) {
  LogCapture log;
  qrn_umbel_subscribe_req_t* r = qrn_umbel_subscribe_req_create();
  qrn_umbel_subscribe_req_set_subs_state(r, 2);
  qrn_umbel_subscribe_req_set_recv_member_update(r, 5);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_subscribe_req_get_container(r))),
            "1: \"\"\n2 {\n  65 {\n    1: 0\n    4: 0\n  }\n}\n");
  qrn_umbel_subscribe_req_set_chan_name(r, "");
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set chan_name, strlen is 0"));
  qrn_umbel_subscribe_req_set_subs_state(nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_subscribe_req_set_subs_state", "cannot set subs_state, msg is null"));
  qrn_umbel_subscribe_req_release(r);
}

TEST(UmbelSubscribeRsp, DecodedAnswers) {
  LogCapture log;
  Contents nok;
  nok.result = 1;
  nok.rel_code = 404;
  nok.phrase = "no such channel";
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2257, PackSubscribeRsp(nok));
  ASSERT_NE(rx, nullptr);
  auto* o = Sub<qrn_umbel_subscribe_rsp_t>(rx);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->base.obj.label, "subscribe-rsp-m");
  uint32_t v = 77;
  EXPECT_TRUE(qrn_umbel_subscribe_rsp_get_result(o, &v));
  EXPECT_EQ(v, QRN_RESULT_NOK);
  EXPECT_TRUE(qrn_umbel_subscribe_rsp_get_rel_code(o, &v));
  EXPECT_EQ(v, 404u);
  EXPECT_STREQ(qrn_umbel_subscribe_rsp_get_rel_phrase(o), "no such channel");
  v = 77;
  EXPECT_FALSE(qrn_umbel_subscribe_rsp_get_chan_id(o, &v));
  EXPECT_FALSE(qrn_umbel_subscribe_rsp_get_comp_contents_type(o, &v));
  EXPECT_EQ(v, 77u);  // untouched
  qrn_result_t* res = qrn_umbel_subscribe_rsp_result(o);
  EXPECT_EQ(res, qrn_umbel_msg_get_result(rx));
  EXPECT_EQ(qrn_result_get_code(res), 404);
  qrn_umbel_msg_release(rx);

  Contents ok;
  ok.result = 0;
  ok.has_chan_id = true;
  ok.chan_id = 12;
  ok.contents_type = 21;
  ok.comp_contents_type = 3;
  ok.contents = "chan-info";
  std::string packed = PackSubscribeRsp(ok);
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1: \"\"\n2 {\n  66 {\n    1: 0\n    5: 12\n    21: 21\n    22: 3\n    23: \"chan-info\"\n  }\n}\n");
  rx = UmbelUnpack(0x2257, packed);
  ASSERT_NE(rx, nullptr);
  o = Sub<qrn_umbel_subscribe_rsp_t>(rx);
  EXPECT_TRUE(qrn_umbel_subscribe_rsp_get_result(o, &v));
  EXPECT_EQ(v, QRN_RESULT_OK);
  EXPECT_TRUE(qrn_umbel_subscribe_rsp_get_chan_id(o, &v));
  EXPECT_EQ(v, 12u);
  EXPECT_TRUE(qrn_umbel_subscribe_rsp_get_contents_type(o, &v));
  EXPECT_EQ(v, QRN_CONTENT_TYPE_CHANNEL_INFO);
  EXPECT_TRUE(qrn_umbel_subscribe_rsp_get_comp_contents_type(o, &v));
  EXPECT_EQ(v, QRN_COMP_TYPE_ZLIB);
  EXPECT_EQ(Str(qrn_umbel_subscribe_rsp_get_contents(o)), "chan-info");
  std::string text = Print(rx);
  EXPECT_NE(text.find("result:[RESULT_OK]\nrel_phrase:[no-str]\nchan_id:[12]\ncontents_type:["), std::string::npos)
      << text;
  EXPECT_NE(text.find("contents:[9bytes]\ncomp_contents_type:["), std::string::npos) << text;
  qrn_umbel_msg_release(rx);

  rx = UmbelUnpack(0x2357, PackSubscribeRsp(nok, 0x2357));
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_result(rx), nullptr);  // provisional
  qrn_umbel_msg_release(rx);
}

TEST(UmbelSubpushReq, DecodedPush) {
  LogCapture log;
  Contents c;
  c.has_chan_id = true;
  c.chan_id = 9;
  c.contents_type = 11;
  c.comp_contents_type = 0;
  c.contents = "user-data";
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2158, PackSubpushReq(c));
  ASSERT_NE(rx, nullptr);
  auto* o = Sub<qrn_umbel_subpush_req_t>(rx);
  ASSERT_NE(o, nullptr);
  uint32_t v = 0;
  EXPECT_TRUE(qrn_umbel_subpush_req_get_chan_id(o, &v));
  EXPECT_EQ(v, 9u);
  EXPECT_TRUE(qrn_umbel_subpush_req_get_contents_type(o, &v));
  EXPECT_EQ(v, QRN_CONTENT_TYPE_USER_DATA);
  EXPECT_TRUE(qrn_umbel_subpush_req_get_comp_contents_type(o, &v));
  EXPECT_EQ(v, QRN_COMP_TYPE_NONE);
  EXPECT_EQ(Str(qrn_umbel_subpush_req_get_contents(o)), "user-data");
  qrn_umbel_msg_release(rx);

  rx = UmbelUnpack(0x2158, PackSubpushReq(Contents{}));
  ASSERT_NE(rx, nullptr);
  v = 5;
  EXPECT_FALSE(qrn_umbel_subpush_req_get_chan_id(Sub<qrn_umbel_subpush_req_t>(rx), &v));
  EXPECT_EQ(v, 5u);
  EXPECT_FALSE(qrn_umbel_subpush_req_get_chan_id(Sub<qrn_umbel_subpush_req_t>(rx), nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_subpush_req_get_chan_id", "cannot get chan_id, buffer is null"));
  qrn_umbel_msg_release(rx);
}

// The OK answer echoes the channel id; a push that cannot be taken gets a
// final NOK answer with release code and phrase rather than silence.
TEST(UmbelSubpushRsp, PositiveAndNegativeAnswers) {
  LogCapture log;
  qrn_umbel_subpush_rsp_t* s = qrn_umbel_subpush_rsp_create(true);
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(qrn_umbel_subpush_rsp_get_container(s)), 0x2258u);
  qrn_umbel_subpush_rsp_set_result(s, 0);
  qrn_umbel_subpush_rsp_set_chan_id(s, 9);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_subpush_rsp_get_container(s))),
            "1: \"\"\n2 {\n  68 {\n    1: 0\n    5: 9\n  }\n}\n");
  qrn_umbel_subpush_rsp_release(s);

  const struct {
    int32_t code;
    const char* phrase;
    const char* raw;
  } negatives[] = {
      {100, "chan-id-not found", "1: \"\"\n2 {\n  68 {\n    1: 1\n    2: 100\n    3: \"chan-id-not found\"\n  }\n}\n"},
      {112, "not supported SUBPUSH_REQ",
       "1: \"\"\n2 {\n  68 {\n    1: 1\n    2: 112\n    3: \"not supported SUBPUSH_REQ\"\n  }\n}\n"},
      {101, "CONNECTING", "1: \"\"\n2 {\n  68 {\n    1: 1\n    2: 101\n    3: \"CONNECTING\"\n  }\n}\n"},
  };
  for (const auto& n : negatives) {
    s = qrn_umbel_subpush_rsp_create(true);
    qrn_result_t* nok = qrn_result_create_nok(n.code, n.phrase);
    qrn_umbel_subpush_rsp_set_result_t(s, nok);
    qrn_result_release(nok);
    std::string packed = UmbelPack(qrn_umbel_subpush_rsp_get_container(s));
    EXPECT_EQ(ProtocDecodeRaw(packed), n.raw);
    qrn_umbel_subpush_rsp_release(s);
    qrn_umbel_msg_t* rx = UmbelUnpack(0x2258, packed);
    ASSERT_NE(rx, nullptr);
    qrn_result_t* res = qrn_umbel_msg_get_result(rx);
    EXPECT_EQ(qrn_result_get_result(res), QRN_RESULT_NOK);
    EXPECT_EQ(qrn_result_get_code(res), n.code);
    EXPECT_STREQ(qrn_result_get_phrase(res), n.phrase);
    EXPECT_NE(Print(rx).find(std::string("rel_phrase:[") + n.phrase + "]\nchan_id:[0]\n"), std::string::npos);
    qrn_umbel_msg_release(rx);
  }
}

TEST(UmbelSubscribeConversions, StateNamesAndWarnings) {
  LogCapture log;
  EXPECT_EQ(qrn_umbel_subscribe_type_convert(0), QRN_UMBEL_UNSUBSCRIBE);
  EXPECT_EQ(qrn_umbel_subscribe_type_convert(1), QRN_UMBEL_SUBSCRIBE);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(qrn_umbel_subscribe_type_convert(3), QRN_UMBEL_UNSUBSCRIBE);
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "unsupported protobuf subscribe type : 3"));
  EXPECT_EQ(log.Lines().at(0).level, OSM_LOG_MAJ);
  EXPECT_STREQ(qrn_umbel_subs_state_get_name(0), "UNSUBSCRIBE");
  EXPECT_STREQ(qrn_umbel_subs_state_get_name(1), "SUBSCRIBE");
  EXPECT_STREQ(qrn_umbel_subs_state_get_name(2), "undefined-subscribe-type");
}

TEST(UmbelSubscribe, MutatedMessagesNeverCrash) {
  LogCapture log(0);
  Contents c;
  c.result = 1;
  c.rel_code = 404;
  c.phrase = "gone";
  c.has_chan_id = true;
  c.chan_id = 7;
  c.contents_type = 21;
  c.comp_contents_type = 1;
  c.contents = "chan-info-bytes";
  qrn_umbel_subscribe_req_t* r = qrn_umbel_subscribe_req_create();
  qrn_umbel_subscribe_req_set_subs_state(r, 1);
  qrn_umbel_subscribe_req_set_chan_name(r, "stage");
  qrn_umbel_subscribe_req_set_recv_member_update(r, 1);
  std::vector<std::string> w = {PackSubscribeRsp(c), UmbelPack(qrn_umbel_subscribe_req_get_container(r))};
  qrn_umbel_subscribe_req_release(r);
  UmbelMutationStats st = UmbelMutateAndDecode('W', w, 600, [](qrn_umbel_msg_t* m) {
    if (((m->msg_id >> 8) & 0xf) == 1) return;
    auto* o = Sub<qrn_umbel_subscribe_rsp_t>(m);
    uint32_t v = 0;
    qrn_umbel_subscribe_rsp_get_contents_type(o, &v);
    Str(qrn_umbel_subscribe_rsp_get_contents(o));
    qrn_umbel_subscribe_rsp_get_rel_phrase(o);
  });
  EXPECT_GT(st.decoded, 5);
  st = UmbelMutateAndDecode('X', {PackSubpushReq(c)}, 600, [](qrn_umbel_msg_t* m) {
    if (((m->msg_id >> 8) & 0xf) != 1) return;
    auto* o = Sub<qrn_umbel_subpush_req_t>(m);
    uint32_t v = 0;
    qrn_umbel_subpush_req_get_chan_id(o, &v);
    Str(qrn_umbel_subpush_req_get_contents(o));
  });
  EXPECT_GT(st.decoded, 5);
}

// Every field of every body of the family survives packing and decoding,
// and protoc reads each one by its schema name.
TEST(UmbelSubscribe, EveryBodyRoundTripsEveryField) {
  LogCapture log;
  UmbelRoundTripEveryField(&qrn_umbel_subscribe_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_subscribe_rsp_module);
  UmbelRoundTripEveryField(&qrn_umbel_subpush_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_subpush_rsp_module);
}

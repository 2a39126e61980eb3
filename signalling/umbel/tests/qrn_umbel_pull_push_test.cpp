#include "signalling/umbel/qrn_umbel_pull_push.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/tests/qrn_umbel_mutate.h"
#include "signalling/umbel/tests/qrn_umbel_roundtrip.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

template <class Obj>
Obj* Sub(qrn_umbel_msg_t* m) {
  return static_cast<Obj*>(qrn_umbel_msg_get_submsg(m));
}

std::string PackPushReq(int contents_type, int comp, const std::string& contents) {
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(0x2150);
  auto* b = static_cast<CcPushReq*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcPushReq)));
  cc_push_req__init(b);
  if (contents_type >= 0) {
    b->has_contents_type = 1;
    b->contents_type = static_cast<QuarnContentType>(contents_type);
  }
  if (comp >= 0) {
    b->has_comp_contents_type = 1;
    b->comp_contents_type = static_cast<QuarnCompType>(comp);
  }
  if (!contents.empty()) {
    b->has_contents = 1;
    b->contents.data = qrn_pb_memdup(contents.data(), contents.size());
    b->contents.len = contents.size();
  }
  m->body->body_case = CC_MSG__BODY_PUSH_REQ;
  m->body->push_req = b;
  std::string packed = UmbelPack(m);
  qrn_umbel_msg_release(m);
  return packed;
}

// Internal content type <-> wire value.
const struct {
  uint32_t internal;
  int wire;
} kContentTypes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 11}, {9, 21}};

}  // namespace

// Content types go out as their wire values and read back as the internal
// ones, for requests and responses alike.
TEST(UmbelPull, ContentTypesBothWays) {
  LogCapture log;
  for (const auto& t : kContentTypes) {
    SCOPED_TRACE(t.internal);
    qrn_umbel_pull_req_t* r = qrn_umbel_pull_req_create();
    qrn_umbel_pull_req_set_contents_type(r, t.internal);
    std::string q = "query";
    qrn_bytes_view_t v = View(q);
    qrn_umbel_pull_req_set_contents(r, &v);
    std::string packed = UmbelPack(qrn_umbel_pull_req_get_container(r));
    EXPECT_EQ(ProtocDecodeRaw(packed),
              "1: \"\"\n2 {\n  53 {\n    1: " + std::to_string(t.wire) + "\n    2: \"query\"\n  }\n}\n");
    qrn_umbel_pull_req_release(r);
    qrn_umbel_msg_t* rx = UmbelUnpack(0x214F, packed);
    ASSERT_NE(rx, nullptr);
    uint32_t out = 99;
    EXPECT_TRUE(qrn_umbel_pull_req_get_contents_type(Sub<qrn_umbel_pull_req_t>(rx), &out));
    EXPECT_EQ(out, t.internal);
    EXPECT_EQ(Str(qrn_umbel_pull_req_get_contents(Sub<qrn_umbel_pull_req_t>(rx))), "query");
    qrn_umbel_msg_release(rx);

    qrn_umbel_pull_rsp_t* s = qrn_umbel_pull_rsp_create(true);
    qrn_umbel_pull_rsp_set_result(s, 0);
    qrn_umbel_pull_rsp_set_contents_type(s, t.internal);
    packed = UmbelPack(qrn_umbel_pull_rsp_get_container(s));
    qrn_umbel_pull_rsp_release(s);
    rx = UmbelUnpack(0x224F, packed);
    ASSERT_NE(rx, nullptr);
    out = 99;
    EXPECT_TRUE(qrn_umbel_pull_rsp_get_contents_type(Sub<qrn_umbel_pull_rsp_t>(rx), &out));
    EXPECT_EQ(out, t.internal);
    qrn_umbel_msg_release(rx);
  }
  // Wire values outside the table read as 0.
  qrn_umbel_pull_req_t* r = qrn_umbel_pull_req_create();
  qrn_umbel_ops::pb(r)->has_contents_type = 1;
  qrn_umbel_ops::pb(r)->contents_type = static_cast<QuarnContentType>(8);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x214F, UmbelPack(qrn_umbel_pull_req_get_container(r)));
  qrn_umbel_pull_req_release(r);
  ASSERT_NE(rx, nullptr);
  uint32_t out = 99;
  EXPECT_TRUE(qrn_umbel_pull_req_get_contents_type(Sub<qrn_umbel_pull_req_t>(rx), &out));
  EXPECT_EQ(out, 0u);
  qrn_umbel_msg_release(rx);
}

// A shorter block after a longer one replaces it; an empty view empties the
// field; a response without contents carries result and type only.
TEST(UmbelPull, ContentsSetterAndBareResponse) {
  LogCapture log;
  qrn_umbel_pull_rsp_t* s = qrn_umbel_pull_rsp_create(true);
  qrn_umbel_pull_rsp_set_result(s, 0);
  qrn_umbel_pull_rsp_set_contents_type(s, QRN_CONTENT_TYPE_MEMBER_LIST);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_pull_rsp_get_container(s))),
            "1: \"\"\n2 {\n  54 {\n    1: 0\n    4: 3\n  }\n}\n");
  std::string longer = "a-longer-member-list", shorter = "short";
  qrn_bytes_view_t v = View(longer);
  qrn_umbel_pull_rsp_set_contents(s, &v);
  const uint8_t* first = qrn_umbel_ops::pb(s)->contents.data;
  v = View(shorter);
  qrn_umbel_pull_rsp_set_contents(s, &v);
  EXPECT_EQ(qrn_umbel_ops::pb(s)->contents.data, first);  // buffer reused
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_pull_rsp_get_container(s))),
            "1: \"\"\n2 {\n  54 {\n    1: 0\n    4: 3\n    5: \"short\"\n  }\n}\n");
  EXPECT_NE(Print(qrn_umbel_pull_rsp_get_container(s))
                .find("result:[RESULT_OK]\nrel_phrase:[no-str]\ncontents_type:[") ,
            std::string::npos);
  qrn_bytes_view_t empty{reinterpret_cast<const uint8_t*>(shorter.data()), 0};
  qrn_umbel_pull_rsp_set_contents(s, &empty);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_pull_rsp_get_container(s))),
            "1: \"\"\n2 {\n  54 {\n    1: 0\n    4: 3\n  }\n}\n");
  qrn_result_t* res = qrn_umbel_pull_rsp_result(s);
  EXPECT_EQ(qrn_result_get_result(res), QRN_RESULT_OK);
  qrn_umbel_pull_rsp_release(s);

  EXPECT_EQ(qrn_umbel_pull_req_get_contents(nullptr).data, nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_pull_req_get_contents", "cannot get contents, msg is null"));
  qrn_umbel_pull_req_set_contents_type(nullptr, 1);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_pull_req_set_contents_type", "cannot set contents_type, msg is null"));
  EXPECT_EQ(qrn_umbel_pull_rsp_get_container(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_pull_rsp_get_container", "cannot get container, msg is null"));
}

// A decoded NOK pull response gives its code and phrase in the result.
TEST(UmbelPull, DecodedNegativeResponse) {
  LogCapture log;
  qrn_umbel_pull_rsp_t* s = qrn_umbel_pull_rsp_create(true);
  qrn_umbel_pull_rsp_set_result(s, 7);
  CcPullRsp* b = qrn_umbel_ops::pb(s);
  b->has_rel_code = 1;
  b->rel_code = 119;
  b->rel_phrase = qrn_pb_strdup("no feature");
  std::string packed = UmbelPack(qrn_umbel_pull_rsp_get_container(s));
  qrn_umbel_pull_rsp_release(s);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x224F, packed);
  ASSERT_NE(rx, nullptr);
  qrn_result_t* res = qrn_umbel_pull_rsp_result(Sub<qrn_umbel_pull_rsp_t>(rx));
  EXPECT_EQ(qrn_result_get_result(res), QRN_RESULT_NOK);
  EXPECT_EQ(qrn_result_get_code(res), 119);
  EXPECT_STREQ(qrn_result_get_phrase(res), "no feature");
  EXPECT_NE(Print(rx).find("rel_code:[FEATURE_NOT_FOUND(119)]\nrel_phrase:[no feature]\n"), std::string::npos);
  qrn_umbel_msg_release(rx);
}

// Pushed contents: any non-zero compression reads as ZLIB.
TEST(UmbelPush, DecodedRequests) {
  LogCapture log;
  const struct {
    int comp;
    bool present;
    uint32_t want;
  } cases[] = {{-1, false, 0}, {0, true, 0}, {1, true, 1}, {2, true, 1}, {200, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comp);
    qrn_umbel_msg_t* rx = UmbelUnpack(0x2150, PackPushReq(1, c.comp, "conf-info"));
    ASSERT_NE(rx, nullptr);
    auto* o = Sub<qrn_umbel_push_req_t>(rx);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->base.obj.label, "push-req-msg");
    uint32_t out = 77;
    EXPECT_EQ(qrn_umbel_push_req_get_comp_contents_type(o, &out), c.present);
    EXPECT_EQ(out, c.present ? c.want : 77u);
    EXPECT_TRUE(qrn_umbel_push_req_get_contents_type(o, &out));
    EXPECT_EQ(out, QRN_CONTENT_TYPE_CONFERENCE_INFO);
    EXPECT_EQ(Str(qrn_umbel_push_req_get_contents(o)), "conf-info");
    qrn_umbel_msg_release(rx);
  }
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2150, PackPushReq(-1, -1, ""));
  ASSERT_NE(rx, nullptr);
  uint32_t out = 77;
  EXPECT_FALSE(qrn_umbel_push_req_get_contents_type(Sub<qrn_umbel_push_req_t>(rx), &out));
  EXPECT_EQ(qrn_umbel_push_req_get_contents(Sub<qrn_umbel_push_req_t>(rx)).length, 0u);
  EXPECT_FALSE(qrn_umbel_push_req_get_comp_contents_type(Sub<qrn_umbel_push_req_t>(rx), nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_push_req_get_comp_contents_type", "cannot get comp_contents_type, buffer is null"));
  qrn_umbel_msg_release(rx);
}

TEST(UmbelPush, Answers) {
  LogCapture log;
  qrn_umbel_push_rsp_t* s = qrn_umbel_push_rsp_create(true);
  qrn_umbel_push_rsp_set_result(s, 0);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_push_rsp_get_container(s))), "1: \"\"\n2 {\n  56 {\n    1: 0\n  }\n}\n");
  qrn_umbel_push_rsp_release(s);

  s = qrn_umbel_push_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(112, nullptr);
  qrn_umbel_push_rsp_set_result_t(s, nok);
  qrn_result_release(nok);
  std::string packed = UmbelPack(qrn_umbel_push_rsp_get_container(s));
  EXPECT_EQ(ProtocDecodeRaw(packed), "1: \"\"\n2 {\n  56 {\n    1: 1\n    2: 112\n  }\n}\n");
  qrn_umbel_push_rsp_release(s);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2250, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(qrn_result_get_code(qrn_umbel_msg_get_result(rx)), 112);
  EXPECT_NE(Print(rx).find("result:[RESULT_NOK]\nrel_code:[INVALID_MSG(112)]\nrel_phrase:[no-str]\n"),
            std::string::npos);
  qrn_umbel_msg_release(rx);
}

TEST(UmbelPullPush, MutatedMessagesNeverCrash) {
  LogCapture log(0);
  qrn_umbel_pull_req_t* r = qrn_umbel_pull_req_create();
  qrn_umbel_pull_req_set_contents_type(r, 9);
  std::string q = "query-bytes";
  qrn_bytes_view_t v = View(q);
  qrn_umbel_pull_req_set_contents(r, &v);
  std::vector<std::string> o = {UmbelPack(qrn_umbel_pull_req_get_container(r))};
  qrn_umbel_pull_req_release(r);
  UmbelMutationStats st = UmbelMutateAndDecode('O', o, 600, [](qrn_umbel_msg_t* m) {
    uint32_t t = 0;
    if (((m->msg_id >> 8) & 0xf) == 1) {
      qrn_umbel_pull_req_get_contents_type(Sub<qrn_umbel_pull_req_t>(m), &t);
      Str(qrn_umbel_pull_req_get_contents(Sub<qrn_umbel_pull_req_t>(m)));
    }
  });
  EXPECT_GT(st.decoded, 5);
  st = UmbelMutateAndDecode('P', {PackPushReq(21, 1, "chan-info-bytes")}, 600, [](qrn_umbel_msg_t* m) {
    if (((m->msg_id >> 8) & 0xf) != 1) return;
    uint32_t t = 0;
    qrn_umbel_push_req_get_comp_contents_type(Sub<qrn_umbel_push_req_t>(m), &t);
    Str(qrn_umbel_push_req_get_contents(Sub<qrn_umbel_push_req_t>(m)));
  });
  EXPECT_GT(st.decoded, 5);
}

// Every field of every body of the family survives packing and decoding,
// and protoc reads each one by its schema name.
TEST(UmbelPullPush, EveryBodyRoundTripsEveryField) {
  LogCapture log;
  UmbelRoundTripEveryField(&qrn_umbel_pull_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_pull_rsp_module);
  UmbelRoundTripEveryField(&qrn_umbel_push_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_push_rsp_module);
}

// The schema and its generated operations, checked against protoc itself.
#include "signalling/proto/pb_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn_cc_msg.pb.h"
#include "quarn_msg.pb.h"
#include "quarn_sc_msg.pb.h"
#include "quarn_types.pb.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

std::string Protoc(const std::string& args) {
  return std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES + " " + args;
}

std::string ProtoPath(const char* file) { return std::string(QRN_TEST_PROTO_DIR) + "/" + file; }

template <typename T>
std::string Packed(const T* m) {
  std::string out(pb_msg__get_packed_size(&m->base), '\0');
  size_t n = pb_msg__pack(&m->base, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

}  // namespace

// Every message starts with nothing set, so its encoding is empty.
TEST(PbMsg, InitialisedMessagesPackToZeroBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> storage;
    void (*init)(void*);
  };
#define INIT_CASE(c_name, Type) \
  {#c_name, std::vector<uint8_t>(sizeof(Type)), [](void* p) { c_name##__init(static_cast<Type*>(p)); }}
  Case cases[] = {
      INIT_CASE(quarn_msg, QuarnMsg),
      INIT_CASE(quarn_msg_hdr, QuarnMsgHdr),
      INIT_CASE(quarn_sc_msg, QuarnScMsg),
      INIT_CASE(msg_sc_keepalive_req, MsgScKeepaliveReq),
      INIT_CASE(msg_sc_keepalive_rsp, MsgScKeepaliveRsp),
      INIT_CASE(msg_sc_tap_req, MsgScTapReq),
      INIT_CASE(msg_sc_tap_rsp, MsgScTapRsp),
      INIT_CASE(quarn_addr, QuarnAddr),
      INIT_CASE(quarn_bridge_info, QuarnBridgeInfo),
      INIT_CASE(quarn_user_agent, QuarnUserAgent),
      INIT_CASE(quarn_feat_register, QuarnFeatRegister),
      INIT_CASE(quarn_ue_info, QuarnUeInfo),
      INIT_CASE(quarn_custom_content, QuarnCustomContent),
      INIT_CASE(quarn_cc_msg, QuarnCcMsg),
      INIT_CASE(quarn_cc_hdr, QuarnCcHdr),
      INIT_CASE(cc_msg, CcMsg),
  };
#undef INIT_CASE
  for (auto& c : cases) {
    c.init(c.storage.data());
    auto* m = reinterpret_cast<ProtobufCMessage*>(c.storage.data());
    ASSERT_NE(m->descriptor, nullptr) << c.name;
    EXPECT_STREQ(m->descriptor->name, c.name);
    EXPECT_EQ(pb_msg__get_packed_size(m), 0u) << c.name;
    uint8_t out[1] = {0xee};
    EXPECT_EQ(pb_msg__pack(m, out), 0u) << c.name;
    EXPECT_EQ(out[0], 0xee) << c.name;
  }
}

// Absent enums read as their first value.
TEST(PbMsg, AbsentEnumsReadZero) {
  QuarnAddr a;
  quarn_addr__init(&a);
  EXPECT_FALSE(a.has_ver);
  EXPECT_EQ(a.ver, QUARN_ADDR__IP_VER__V4);
  EXPECT_EQ(a.trpt, QUARN_ADDR__TRPT_TYPE__UDP);
  MsgScKeepaliveRsp r;
  msg_sc_keepalive_rsp__init(&r);
  EXPECT_EQ(r.result, QUARN_RESULT__OK);
  // Unpacking an empty encoding gives the same image.
  QuarnAddr* u = quarn_addr__unpack(&qrn_pb_allocator, 0, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->has_ver);
  EXPECT_EQ(u->ver, 0);
  EXPECT_EQ(u->ip, nullptr);
  quarn_addr__free_unpacked(u, &qrn_pb_allocator);
}

// The participant message rides as field 3, a length-delimited bytes field
// holding its complete encoding.
TEST(PbMsg, ParticipantBodyIsBytesFieldThree) {
  QuarnCcHdr ch;
  quarn_cc_hdr__init(&ch);
  char cid[] = "call-7f3a";
  ch.cid = cid;
  ch.has_src_chan_id = 1;
  ch.src_chan_id = 4242;
  QuarnCcMsg cc;
  quarn_cc_msg__init(&cc);
  cc.hdr = &ch;
  std::string inner = Packed(&cc);

  QuarnMsgHdr h;
  quarn_msg_hdr__init(&h);
  h.has_msg_id = 1;
  h.msg_id = 0x2141;
  QuarnMsg m;
  quarn_msg__init(&m);
  m.hdr = &h;
  m.body_case = QUARN_MSG__BODY_CC_MSG;
  m.cc_msg.data = reinterpret_cast<uint8_t*>(inner.data());
  m.cc_msg.len = inner.size();
  std::string outer = Packed(&m);

  // Header first (field 1), then tag 0x1a = field 3, wire type 2, the length
  // and the inner encoding byte for byte.
  std::string hdr_bytes = Packed(&h);
  ASSERT_GT(outer.size(), hdr_bytes.size() + 2);
  size_t at = 2 + hdr_bytes.size();
  EXPECT_EQ(static_cast<uint8_t>(outer[at]), 0x1a);
  EXPECT_EQ(static_cast<size_t>(outer[at + 1]), inner.size());
  EXPECT_EQ(outer.substr(at + 2), inner);

  ToolResult r = RunTool(Protoc("--decode_raw"), outer);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("1 {\n  2: 8513\n}"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("3 {\n  1 {\n    1: \"call-7f3a\"\n    2: 4242\n  }\n}"), std::string::npos) << r.output;

  // Our own reader keeps it as bytes for the participant layer.
  QuarnMsg* u = quarn_msg__unpack(&qrn_pb_allocator, outer.size(), reinterpret_cast<const uint8_t*>(outer.data()));
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->body_case, QUARN_MSG__BODY_CC_MSG);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(u->cc_msg.data), u->cc_msg.len), inner);
  QuarnCcMsg* uc = quarn_cc_msg__unpack(&qrn_pb_allocator, u->cc_msg.len, u->cc_msg.data);
  ASSERT_NE(uc, nullptr);
  ASSERT_NE(uc->hdr, nullptr);
  EXPECT_STREQ(uc->hdr->cid, "call-7f3a");
  EXPECT_EQ(uc->hdr->src_chan_id, 4242u);
  EXPECT_FALSE(uc->hdr->has_dst_chan_id);
  quarn_cc_msg__free_unpacked(uc, &qrn_pb_allocator);
  quarn_msg__free_unpacked(u, &qrn_pb_allocator);
}

// The session-control body is a sub-message (field 2) with its own fields;
// the time stamp is a 64-bit fixed field.
TEST(PbMsg, SessionControlBodyIsSubMessage) {
  MsgScKeepaliveReq ka;
  msg_sc_keepalive_req__init(&ka);
  ka.has_ts = 1;
  ka.ts = -5;
  ka.has_is_p2p = 1;
  ka.is_p2p = 1;
  QuarnScMsg sc;
  quarn_sc_msg__init(&sc);
  sc.sc_case = QUARN_SC_MSG__SC_KA_REQ;
  sc.ka_req = &ka;
  QuarnMsg m;
  quarn_msg__init(&m);
  m.body_case = QUARN_MSG__BODY_SC_MSG;
  m.sc_msg = &sc;
  std::string outer = Packed(&m);
  ToolResult r = RunTool(Protoc("--decode=quarn_msg " + ProtoPath("quarn_msg.proto")), outer);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "sc_msg {\n  ka_req {\n    ts: -5\n    is_p2p: true\n  }\n}\n");
  // 0x09 = field 1, wire type 1 (64-bit fixed).
  EXPECT_NE(HexOf(outer.data(), outer.size()).find("09fbffffffffffffff"), std::string::npos);
}

// An enum field keeps a value outside its enum through pack and unpack.
TEST(PbMsg, OutOfRangeEnumSurvives) {
  QuarnAddr a;
  quarn_addr__init(&a);
  a.has_ver = 1;
  a.ver = static_cast<QuarnAddr__IpVer>(7);
  MsgScTapRsp t;
  msg_sc_tap_rsp__init(&t);
  t.has_result = 1;
  t.result = static_cast<QuarnResult>(300);
  t.public_addr = &a;
  std::string bytes = Packed(&t);
  ToolResult r = RunTool(Protoc("--decode_raw"), bytes);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("1: 300"), std::string::npos) << r.output;

  // msg_sc_tap_rsp has no unpack of its own: decode through the descriptor.
  auto* u = reinterpret_cast<MsgScTapRsp*>(protobuf_c_message_unpack(
      &msg_sc_tap_rsp__descriptor, &qrn_pb_allocator, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data())));
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(u->has_result);
  EXPECT_EQ(static_cast<int>(u->result), 300);
  ASSERT_NE(u->public_addr, nullptr);
  EXPECT_EQ(static_cast<int>(u->public_addr->ver), 7);
  EXPECT_EQ(u->base.n_unknown_fields, 0u);
  EXPECT_EQ(Packed(u), bytes);
  msg_sc_tap_rsp__free_unpacked(u, &qrn_pb_allocator);
}

// A quarn_addr of ours equals protoc's encoding of the same values written as text.
TEST(PbMsg, AddrMatchesProtocEncode) {
  struct Case {
    const char* text;
    void (*fill)(QuarnAddr*);
  };
  static char ip4[] = "192.0.2.1", ports4[] = "3478", ip6[] = "2001:db8::7", ports6[] = "5000-5010,6000";
  const Case cases[] = {
      {"ver: V4 ip: \"192.0.2.1\" ports: \"3478\" port: 3478",
       [](QuarnAddr* a) {
         a->has_ver = 1;
         a->ver = QUARN_ADDR__IP_VER__V4;
         a->ip = ip4;
         a->ports = ports4;
         a->has_port = 1;
         a->port = 3478;
       }},
      {"ver: V6 trpt: TCP ip: \"2001:db8::7\" ports: \"5000-5010,6000\"",
       [](QuarnAddr* a) {
         a->has_ver = 1;
         a->ver = QUARN_ADDR__IP_VER__V6;
         a->has_trpt = 1;
         a->trpt = QUARN_ADDR__TRPT_TYPE__TCP;
         a->ip = ip6;
         a->ports = ports6;
       }},
  };
  for (const auto& c : cases) {
    QuarnAddr a;
    quarn_addr__init(&a);
    c.fill(&a);
    ToolResult r = RunTool(Protoc("--encode=quarn_addr " + ProtoPath("quarn_types.proto")), c.text);
    ASSERT_EQ(r.status, 0) << c.text;
    std::string ours = Packed(&a);
    EXPECT_EQ(HexOf(ours.data(), ours.size()), HexOf(r.output.data(), r.output.size())) << c.text;
  }
}

// Input that is not an encoding of the message is refused.
TEST(PbMsg, GarbageDoesNotUnpack) {
  const std::string bad[] = {
      std::string("\x0a\x05\x01", 3),          // length runs past the end
      std::string("\x1a\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11),  // overlong varint length
      std::string("\x0f", 1),                   // wire type 7
  };
  for (const auto& b : bad) {
    EXPECT_EQ(quarn_msg__unpack(&qrn_pb_allocator, b.size(), reinterpret_cast<const uint8_t*>(b.data())), nullptr)
        << HexOf(b.data(), b.size());
  }
}

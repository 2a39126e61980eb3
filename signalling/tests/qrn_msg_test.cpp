/*
 * Tests signalling messages from their ids and header fields to packing, unpacking, printing and
 * reference counting. A message wraps a protobuf structure with a header and a body, and the class
 * bits of the message id decide which body field is used, so the id is set before the body. Some
 * tests look straight into that structure to check storage that the getters hide. Packed bytes and
 * generated ids are also checked by outside tools, protoc and Python, so that an error shared by
 * writer and reader does not go unnoticed. Messages are reference counted, and a test releases
 * what it creates or unpacks.
 */
#include "signalling/qrn_msg.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_msg_int.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

// Packs into a large scratch buffer and keeps only the bytes written. A failed pack returns 0 and
// so gives an empty string.
std::string Pack(qrn_msg_t* m) {
  std::vector<uint8_t> buf(8192);
  size_t n = qrn_msg_pack(m, buf.data(), buf.size());
  return std::string(reinterpret_cast<char*>(buf.data()), n);
}

// The caller owns the result and must release it. It is null when the input is refused.
qrn_msg_t* Unpack(const std::string& s) {
  return qrn_msg_create_from_packed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(QrnMsgId, NamesOfThePartTable) {
  struct Case {
    uint32_t id;
    const char* name;
  };
  // An id is read as class, kind and code: 0x2141 is class 2, kind 1, code 0x41. Bits above the
  // low 16 are ignored, so 0x12141 has the same name as 0x2141. A code counts only within its own
  // class, which makes 0x1141 and 0x2101 unknown, and kinds 0 and 5 have no names.
  const Case cases[] = {
      {0x1101, "MSGID_SC_KEEPALIVE_REQ"},   {0x1201, "MSGID_SC_KEEPALIVE_FRSP"},
      {0x1301, "MSGID_SC_KEEPALIVE_PRSP"},  {0x1401, "MSGID_SC_KEEPALIVE_RPT"},
      {0x1102, "MSGID_SC_TAP_REQ"},         {0x1202, "MSGID_SC_TAP_FRSP"},
      {0x2141, "MSGID_CC_SETUP_REQ"},       {0x2241, "MSGID_CC_SETUP_FRSP"},
      {0x224e, "MSGID_CC_PARTICIPATE_FRSP"}, {0x2455, "MSGID_CC_BIG_DATA_RPT"},
      {0x2358, "MSGID_CC_SUBPUSH_PRSP"},    {0x3181, "MSGID_MC_OPEN_REQ"},
      {0x338f, "MSGID_MC_NOTIFY_STRM_PRSP"}, {0x4191, "Unknown_MSG_ID"},
      {0x3491, "MSGID_MC_OTO_STRM_RPT"},    {0x12141, "MSGID_CC_SETUP_REQ"},
      {0x1501, "Unknown_MSG_ID"},           {0x1001, "Unknown_MSG_ID"},
      {0x1141, "Unknown_MSG_ID"},           {0x2101, "Unknown_MSG_ID"},
      {0x2159, "Unknown_MSG_ID"},           {0x3192, "Unknown_MSG_ID"},
      {0x0000, "Unknown_MSG_ID"},           {0xffffffff, "Unknown_MSG_ID"},
  };
  for (const auto& c : cases) EXPECT_STREQ(qrn_msg_id_get_name(c.id), c.name) << std::hex << c.id;
}

// Exactly 172 of the 65536 low values have a name, each its own, each formed
// MSGID_<class>_<code>_<kind> with the class and kind of its bits.
TEST(QrnMsgId, EveryCodeWithEveryKind) {
  // Classes and kinds start at 1, so the empty first entries let the bit values serve directly as
  // indexes.
  const char* cls_words[] = {"", "SC", "CC", "MC"};
  const char* kind_words[] = {"", "REQ", "FRSP", "PRSP", "RPT"};
  std::set<std::string> names;
  for (uint32_t id = 0; id < 0x10000; ++id) {
    std::string name = qrn_msg_id_get_name(id);
    if (name == "Unknown_MSG_ID") continue;
    names.insert(name);
    uint32_t cls = id >> 12, kind = (id >> 8) & 0xf;
    // This has to be a fatal check, because the next lines index the word arrays with both
    // numbers.
    ASSERT_TRUE(cls >= 1 && cls <= 3 && kind >= 1 && kind <= 4) << std::hex << id;
    std::string prefix = std::string("MSGID_") + cls_words[cls] + "_";
    std::string suffix = std::string("_") + kind_words[kind];
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
  }
  // A set drops duplicates, so two ids sharing a name would lower the count. The number fits 43
  // codes with four kinds each: 2 for SC, 24 for CC (0x41 to 0x58) and 17 for MC (0x81 to 0x91).
  EXPECT_EQ(names.size(), 172u);
  char text[64];
  // The name has 18 characters and is printed with a space on either side, which gives 20.
  EXPECT_EQ(qrn_msg_id_print(text, sizeof text, 0x2141), 20);
  EXPECT_STREQ(text, " MSGID_CC_SETUP_REQ ");
  // When the text is cut, the return value is the buffer size, 5, although only four characters
  // and the terminator were written. It is not the untruncated length that snprintf would return.
  EXPECT_EQ(qrn_msg_id_print(text, 5, 0x2141), 5);
  EXPECT_STREQ(text, " MSG");
}

TEST(QrnMsg, IdParts) {
  qrn_msg_t* m = qrn_msg_create();
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->obj.label, "qrn-tx-msg");
  uint32_t id = 99;
  // Without an id the getter returns false, and the three part getters return 0, which is no valid
  // class or kind.
  EXPECT_FALSE(qrn_msg_get_msg_id(m, &id));
  EXPECT_EQ(qrn_msg_get_msg_cls(m), 0u);
  EXPECT_EQ(qrn_msg_get_msg_type(m), 0u);
  EXPECT_EQ(qrn_msg_get_msg_name(m), 0u);
  qrn_msg_set_msg_id(m, 0x2141);
  ASSERT_TRUE(qrn_msg_get_msg_id(m, &id));
  EXPECT_EQ(id, 0x2141u);
  EXPECT_EQ(qrn_msg_get_msg_cls(m), 2u);
  EXPECT_EQ(qrn_msg_get_msg_type(m), 1u);
  EXPECT_EQ(qrn_msg_get_msg_name(m), 0x41u);
  // Building reverses the split: 0x2000 for the class, 0x100 for the kind and 0x41 for the code.
  EXPECT_EQ(qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_REQ, 0x41), 0x2141u);
  qrn_msg_release(m);
}

// Every header field and a bytes body survive pack and unpack, and protoc
// reads the same values.
TEST(QrnMsg, HeaderAndBodyRoundTrip) {
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, 0x2241);
  qrn_msg_set_user_id(m, "user-01");
  qrn_id_buf_t sess{}, tsx{};
  // The two ids share no byte value, 00 to 0f against f0 to ff, so mixing up the fields would be
  // seen.
  for (int i = 0; i < 16; ++i) sess.buf[i] = static_cast<uint8_t>(i), tsx.buf[i] = static_cast<uint8_t>(0xf0 + i);
  sess.len = tsx.len = 16;
  qrn_msg_set_sess_id(m, &sess);
  qrn_msg_set_tsx_id(m, &tsx);
  qrn_msg_set_tsx_seq(m, 7);
  // Eight different bytes expose a nonce cut to 32 bits or stored in the wrong byte order.
  qrn_msg_set_local_nonce(m, 0x1122334455667788ull);
  qrn_msg_set_remote_nonce(m, 5);
  const uint8_t body[] = {0x0a, 0x02, 0x0a, 0x00};
  // The body comes after the id because the id's class, here 2, selects cc_msg as its place.
  qrn_msg_set_body(m, body, sizeof body);
  std::string packed = Pack(m);
  ASSERT_FALSE(packed.empty());

  // protoc decodes the bytes from the schema alone, independently of the code under test. It
  // prints the id in decimal, 8769 for 0x2241, and the id bytes as octal escapes.
  ToolResult r = RunTool(std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES +
                             " --decode=quarn_msg " + QRN_TEST_PROTO_DIR + "/quarn_msg.proto",
                         packed);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "hdr {\n  user_id: \"user-01\"\n  msg_id: 8769\n"
            "  sess_id: \"\\000\\001\\002\\003\\004\\005\\006\\007\\010\\t\\n\\013\\014\\r\\016\\017\"\n"
            "  tran_id: \"\\360\\361\\362\\363\\364\\365\\366\\367\\370\\371\\372\\373\\374\\375\\376\\377\"\n"
            "  tran_seq: 7\n  loc_nonce: 1234605616436508552\n  rmt_nonce: 5\n}\n"
            "cc_msg: \"\\n\\002\\n\\000\"\n");

  qrn_msg_t* u = Unpack(packed);
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(u->obj.label, "qrn-rx-msg");
  char user[8];
  // The returned length leaves out the terminator, so seven characters exactly fill the eight-byte
  // buffer.
  EXPECT_EQ(qrn_msg_get_user_id(u, user, sizeof user), 7u);
  EXPECT_STREQ(user, "user-01");
  EXPECT_EQ(qrn_msg_get_user_id(u, user, 4), 3u);  // bounded, terminated
  EXPECT_STREQ(user, "use");
  qrn_id_buf_t got{};
  EXPECT_EQ(qrn_msg_get_sess_id(u, &got), 16u);
  EXPECT_EQ(memcmp(got.buf, sess.buf, 16), 0);
  EXPECT_EQ(qrn_msg_get_tsx_id(u, &got), 16u);
  EXPECT_EQ(memcmp(got.buf, tsx.buf, 16), 0);
  uint32_t seq = 0;
  uint64_t loc = 0, rmt = 0;
  EXPECT_TRUE(qrn_msg_get_tsx_seq(u, &seq));
  EXPECT_TRUE(qrn_msg_get_local_nonce(u, &loc));
  EXPECT_TRUE(qrn_msg_get_remote_nonce(u, &rmt));
  EXPECT_EQ(seq, 7u);
  EXPECT_EQ(loc, 0x1122334455667788ull);
  EXPECT_EQ(rmt, 5u);
  qrn_bytes_view_t view{};
  // The view borrows the bytes stored inside the message and copies nothing. It must not be used
  // after the release below.
  const uint8_t* data = qrn_msg_get_body_shallow(u, &view);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(view.data, data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), view.length),
            std::string(reinterpret_cast<const char*>(body), sizeof body));
  qrn_msg_release(u);
  qrn_msg_release(m);
}

TEST(QrnMsg, AbsentFieldsReadAsAbsent) {
  qrn_msg_t* m = qrn_msg_create();
  uint32_t seq = 1;
  uint64_t n = 1;
  EXPECT_FALSE(qrn_msg_get_tsx_seq(m, &seq));
  EXPECT_FALSE(qrn_msg_get_local_nonce(m, &n));
  EXPECT_FALSE(qrn_msg_get_remote_nonce(m, &n));
  qrn_id_buf_t id{};
  // The preset length shows that the getter resets it to 0 for an absent id and does not merely
  // return 0.
  id.len = 9;
  EXPECT_EQ(qrn_msg_get_sess_id(m, &id), 0u);
  EXPECT_EQ(id.len, 0u);
  // Old text in the buffer proves that an absent user id still leaves a terminated empty string
  // behind.
  char user[4] = "xyz";
  EXPECT_EQ(qrn_msg_get_user_id(m, user, sizeof user), 0u);
  EXPECT_STREQ(user, "");
  qrn_bytes_view_t view{};
  EXPECT_EQ(qrn_msg_get_body_shallow(m, &view), nullptr);
  // An empty message packs to its empty header only.
  EXPECT_EQ(Pack(m), std::string("\x0a\x00", 2));
  qrn_msg_release(m);
}

TEST(QrnMsg, UserIdReplaceAndRemove) {
  LogCapture cap;
  qrn_msg_t* m = qrn_msg_create();
  char out[32];
  qrn_msg_set_user_id(m, "ab");
  qrn_msg_set_user_id(m, "a");  // shorter: storage kept
  // The log line is the sign that storage was given up. This check has to come before the longer
  // name is set, as the capture keeps collecting.
  EXPECT_FALSE(cap.Has("QRN_MSG", "releasing user id data"));
  qrn_msg_get_user_id(m, out, sizeof out);
  EXPECT_STREQ(out, "a");
  qrn_msg_set_user_id(m, "a-much-longer-user");
  EXPECT_TRUE(cap.Has("QRN_MSG", "releasing user id data"));
  qrn_msg_get_user_id(m, out, sizeof out);
  EXPECT_STREQ(out, "a-much-longer-user");
  qrn_msg_set_user_id(m, "");
  EXPECT_EQ(qrn_msg_get_user_id(m, out, sizeof out), 0u);
  // The field is gone, not just empty: the pointer itself is null, which is how protobuf-c marks
  // an absent optional string.
  EXPECT_EQ(m->msg->hdr->user_id, nullptr);
  // A size of 0 leaves no room even for the terminator, so the call is refused with an assertion.
  EXPECT_EQ(qrn_msg_get_user_id(m, out, 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_get_user_id", "cannot get user_id, buffer is is too short(0)"));
  qrn_msg_release(m);
}

TEST(QrnMsg, IdFieldsLengthRules) {
  qrn_msg_t* m = qrn_msg_create();
  qrn_id_buf_t id{};
  id.len = 600;  // more than the buffer holds: capped
  memset(id.buf, 0xab, sizeof id.buf);
  qrn_msg_set_tsx_id(m, &id);
  qrn_id_buf_t got{};
  // The claimed length of 600 is cut to 512, the capacity of the buffer, so the copy stays inside
  // it.
  EXPECT_EQ(qrn_msg_get_tsx_id(m, &got), 512u);
  id.len = 0;
  qrn_msg_set_tsx_id(m, &id);
  EXPECT_EQ(qrn_msg_get_tsx_id(m, &got), 0u);
  // A zero length removes the id. The presence flag is cleared too, so the field is not packed.
  EXPECT_FALSE(m->msg->hdr->has_tran_id);
  qrn_msg_release(m);
}

// Body storage follows the class of the id; the borrow accepts 1 to 2047 bytes.
TEST(QrnMsg, BodyRules) {
  LogCapture cap;
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, 0x2141);
  std::vector<uint8_t> big(2048, 0x5a);
  qrn_msg_set_body(m, big.data(), big.size());
  EXPECT_EQ(m->msg->body_case, QUARN_MSG__BODY_CC_MSG);
  EXPECT_EQ(m->msg->cc_msg.len, 2048u);
  qrn_bytes_view_t view{};
  // Storing 2048 bytes works, but borrowing them is refused, one byte over the limit. The log uses
  // the unknown-body wording and shows the id in decimal, 8513 for 0x2141.
  EXPECT_EQ(qrn_msg_get_body_shallow(m, &view), nullptr);
  EXPECT_TRUE(cap.Has("QRN_MSG", "cannot get body, unknown body type. msg_id=[8513] body_len=2048"));
  // Shorter: stored in place.
  const uint8_t* before = m->msg->cc_msg.data;
  qrn_msg_set_body(m, big.data(), 2047);
  // The same address before and after means that the smaller body reused the existing storage.
  EXPECT_EQ(m->msg->cc_msg.data, before);
  EXPECT_NE(qrn_msg_get_body_shallow(m, &view), nullptr);
  EXPECT_EQ(view.length, 2047u);

  // The id now names another class: the borrow refuses the mismatch.
  qrn_msg_set_msg_id(m, 0x3181);
  // Changing the id does not touch the body. It is still held as cc_msg while class 3 calls for
  // mc_msg, and the getter compares the two before lending anything out.
  EXPECT_EQ(qrn_msg_get_body_shallow(m, &view), nullptr);
  EXPECT_TRUE(cap.HasPart("msg body type mismatch!! msg:\nMSG[ MSGID_MC_OPEN_REQ ]"));
  // Setting a body for it moves the body to mc_msg.
  qrn_msg_set_body(m, big.data(), 10);
  EXPECT_EQ(m->msg->body_case, QUARN_MSG__BODY_MC_MSG);
  EXPECT_NE(qrn_msg_get_body_shallow(m, &view), nullptr);
  EXPECT_EQ(view.length, 10u);

  // Session control: no bytes body.
  qrn_msg_set_msg_id(m, 0x1101);
  qrn_msg_set_body(m, big.data(), 10);
  EXPECT_TRUE(cap.Has("QRN_MSG", "cannot set session msg type body. use qrn_sess_msg"));
  // The refused call still has an effect: the earlier body is dropped and the case switches to
  // sc_msg with a null pointer. Code that reads sc_msg has to check for null even when the case
  // selects it.
  EXPECT_EQ(m->msg->body_case, QUARN_MSG__BODY_SC_MSG);
  EXPECT_EQ(m->msg->sc_msg, nullptr);
  EXPECT_EQ(qrn_msg_get_body_shallow(m, &view), nullptr);
  EXPECT_TRUE(cap.Has("QRN_MSG", "cannot get session msg type body. use qrn_sess_msg"));

  // Unknown class.
  qrn_msg_set_msg_id(m, 0x5101);
  qrn_msg_set_body(m, big.data(), 10);
  EXPECT_TRUE(cap.Has("QRN_MSG", "cannot set body, unknown body type. msg_id=[20737]"));
  // Class 5 has no body field, so the previous body is cleared and none is selected. The logged
  // 20737 is 0x5101.
  EXPECT_EQ(m->msg->body_case, QUARN_MSG__BODY__NOT_SET);

  qrn_msg_set_body(nullptr, big.data(), 1);
  qrn_msg_set_body(m, nullptr, 1);
  qrn_msg_set_body(m, big.data(), 0);
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_set_body", "cannot set body, msg is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_set_body", "cannot set body, body is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_set_body", "cannot set body, too short"));
  qrn_msg_release(m);
}

// A session-control body attached by its layer is freed with the message.
TEST(QrnMsg, SessionControlBodyFreedWithMessage) {
  qrn_msg_t* m = qrn_msg_create();
  // The body parts come from qrn_pb_allocator because the message takes them over and frees them
  // with itself. Objects on the stack could not be handed over like this.
  auto* sc = static_cast<QuarnScMsg*>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnScMsg)));
  // The init call has to come first: it sets the descriptor that protobuf-c needs for packing and
  // resets the fields.
  quarn_sc_msg__init(sc);
  auto* ka = static_cast<MsgScKeepaliveReq*>(qrn_pb_allocator.alloc(nullptr, sizeof(MsgScKeepaliveReq)));
  msg_sc_keepalive_req__init(ka);
  // An optional number is packed only if its presence flag is set; without this the timestamp
  // would be lost.
  ka->has_ts = 1;
  ka->ts = 123;
  sc->sc_case = QUARN_SC_MSG__SC_KA_REQ;
  sc->ka_req = ka;
  // The body is attached by hand because qrn_msg_set_body refuses this class. Case and pointer
  // must be set together, since packing follows the case to find the pointer.
  m->msg->body_case = QUARN_MSG__BODY_SC_MSG;
  m->msg->sc_msg = sc;
  qrn_msg_set_msg_id(m, 0x1101);
  // The packed string is a temporary that dies with this statement, so the new message must hold
  // its own copies.
  qrn_msg_t* u = Unpack(Pack(m));
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->msg->body_case, QUARN_MSG__BODY_SC_MSG);
  ASSERT_NE(u->msg->sc_msg, nullptr);
  ASSERT_EQ(u->msg->sc_msg->sc_case, QUARN_SC_MSG__SC_KA_REQ);
  EXPECT_EQ(u->msg->sc_msg->ka_req->ts, 123);
  // Replacing it with a bytes body of another class frees it first.
  qrn_msg_set_msg_id(u, 0x2141);
  const uint8_t b[] = {1, 2, 3};
  // The new body takes the place of a whole tree of messages, not of a byte array, so the old body
  // must be freed according to its own case.
  qrn_msg_set_body(u, b, sizeof b);
  EXPECT_EQ(u->msg->body_case, QUARN_MSG__BODY_CC_MSG);
  EXPECT_EQ(u->msg->cc_msg.len, 3u);
  qrn_msg_release(u);
  qrn_msg_release(m);
}

TEST(QrnMsg, PackBufferRules) {
  LogCapture cap;
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, 0x2141);
  qrn_msg_set_user_id(m, "u");
  std::string full = Pack(m);
  // The buffer has the exact packed size, which makes the next two pack calls test the limit: one
  // byte less fails, the exact size succeeds.
  std::vector<uint8_t> buf(full.size());
  EXPECT_EQ(qrn_msg_pack(m, buf.data(), full.size() - 1), 0u);
  // The failure log gives needed and available size, followed by a dump of the message. The
  // expected text is built from the measured size, so it does not depend on the encoding.
  std::string want = "cannot pack msg. buffer is too small. (packed=" + std::to_string(full.size()) +
                     ", buffer=" + std::to_string(full.size() - 1) + ")\nMSG[ MSGID_CC_SETUP_REQ ]";
  EXPECT_TRUE(cap.HasPart(want));
  EXPECT_EQ(qrn_msg_pack(m, buf.data(), full.size()), full.size());
  EXPECT_EQ(qrn_msg_pack(m, nullptr, 10), 0u);
  EXPECT_EQ(qrn_msg_pack(m, buf.data(), 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_pack", "cannot pack msg, buffer is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_pack", "cannot pack msg, buffer size is too small"));
  qrn_msg_release(m);
}

TEST(QrnMsg, ReceivedInputThatIsRefused) {
  LogCapture cap;
  // Tag 0x0a opens field 1 and announces five bytes, but only one follows, so decoding fails on a
  // truncated field.
  const std::string garbage("\x0a\x05\x01", 3);
  EXPECT_EQ(Unpack(garbage), nullptr);
  EXPECT_TRUE(cap.HasPart("cannot unpack message\n"));
  // A complete quarn_msg that carries a body but no header.
  const std::string no_hdr("\x1a\x01\x00", 3);
  // These bytes decode properly: 0x1a is field 3 with a length of one byte. The message is refused
  // afterwards, because the header is missing. The explicit string length keeps the final zero
  // byte.
  EXPECT_EQ(Unpack(no_hdr), nullptr);
  EXPECT_TRUE(cap.HasPart("msg does not contain hdr\n"));
  EXPECT_EQ(Unpack(std::string()), nullptr);
}

TEST(QrnMsg, Print) {
  qrn_msg_t* m = qrn_msg_create();
  char text[1024];
  int n = qrn_msg_print(text, sizeof text, m);
  const std::string sep(64, '=');
  std::string want = "MSG[no-msg-id]\n" + sep +
                     "\nuser:[no-data]\nsess_id:[no-data]\ntsx_id:[no-data]  tsx_seq:[no-data]\n"
                     "local_nonce:[no-data]  remote_nonce:[no-data]\n" +
                     sep + "\n";
  EXPECT_EQ(std::string(text), want);
  // With enough room the result is the text length without the terminator, unlike the cut case at
  // the end of this test.
  EXPECT_EQ(n, static_cast<int>(want.size()));

  qrn_msg_set_msg_id(m, 0x2241);
  qrn_msg_set_user_id(m, "bob");
  // A four-byte id is printed in full UUID form, with zeros for the missing twelve bytes.
  qrn_id_buf_t id{{0xde, 0xad, 0xbe, 0xef}, 4};
  qrn_msg_set_sess_id(m, &id);
  qrn_msg_set_tsx_seq(m, 3);
  // The largest 64-bit value would show as -1 if it were printed as signed.
  qrn_msg_set_local_nonce(m, 18446744073709551615ull);
  qrn_msg_print(text, sizeof text, m);
  want = "MSG[ MSGID_CC_SETUP_FRSP ]\n" + sep +
         "\nuser:[bob]\nsess_id:[deadbeef-0000-0000-0000-000000000000]\ntsx_id:[no-data]  tsx_seq:[3]\n"
         "local_nonce:[18446744073709551615]  remote_nonce:[no-data]\n" +
         sep + "\n";
  EXPECT_EQ(std::string(text), want);
  // Never more than the size given.
  char small[10];
  // The result equals the buffer size, of which nine bytes are text and one is the terminator.
  EXPECT_EQ(qrn_msg_print(small, sizeof small, m), 10);
  EXPECT_STREQ(small, "MSG[ MSGI");
  qrn_msg_release(m);
}

TEST(QrnUuid, PrintForm) {
  const uint8_t b[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  char text[64];
  // Sixteen bytes give 32 hex digits, and four hyphens bring the length to 36.
  EXPECT_EQ(qrn_tsx_id_print(text, sizeof text, b, 16), 36);
  EXPECT_STREQ(text, "00112233-4455-6677-8899-aabbccddeeff");
  qrn_tsx_id_print(text, sizeof text, b, 4);
  EXPECT_STREQ(text, "00112233-0000-0000-0000-000000000000");
  qrn_tsx_id_print(text, sizeof text, b, 40);  // only the first 16 count
  EXPECT_STREQ(text, "00112233-4455-6677-8899-aabbccddeeff");
  // The cut follows the same rule as the other printers: nine is returned for eight characters and
  // the terminator.
  EXPECT_EQ(qrn_tsx_id_print(text, 9, b, 16), 9);
  EXPECT_STREQ(text, "00112233");
}

// 1000 generated ids are version-4 RFC 4122 UUIDs for Python's uuid module,
// all different.
TEST(QrnUuid, GeneratedIdsAreRandomUuids) {
  std::string lines;
  for (int i = 0; i < 1000; ++i) {
    uint8_t id[16];
    qrn_uuid_generate(id);
    char text[40];
    qrn_tsx_id_print(text, sizeof text, id, sizeof id);
    lines += text;
    lines += '\n';
  }
  // The script prints how many ids it read, how many are distinct and how many have the wrong
  // version or variant. It is passed to the shell in single quotes, so it must not contain one
  // itself.
  const char* script =
      "import sys, uuid\n"
      "ids = [uuid.UUID(l.strip()) for l in sys.stdin if l.strip()]\n"
      "bad = [str(u) for u in ids if u.version != 4 or u.variant != uuid.RFC_4122]\n"
      "print(len(ids), len(set(ids)), len(bad))\n";
  // This needs python3 on the search path of the test machine.
  ToolResult r = RunTool("python3 -c '" + std::string(script) + "'", lines);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1000 1000 0\n");
}

TEST(QrnMsg, NullArguments) {
  LogCapture cap;
  uint32_t id;
  EXPECT_FALSE(qrn_msg_get_msg_id(nullptr, &id));
  qrn_msg_t* m = qrn_msg_create();
  EXPECT_FALSE(qrn_msg_get_msg_id(m, nullptr));
  EXPECT_EQ(qrn_msg_get_msg(nullptr), nullptr);
  // The getter returns the message's own structure, not a copy, so the pointer is valid only as
  // long as the message.
  EXPECT_EQ(qrn_msg_get_msg(m), m->msg);
  EXPECT_FALSE(qrn_msg_retain(nullptr));
  qrn_msg_release(nullptr);
  qrn_uuid_generate(nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_get_msg_id", "cannot get msg_id, msg is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_msg_get_msg_id", "cannot get msg_id, buffer is null"));
  // Retaining adds a second reference, so two releases are needed. The first must leave the
  // message alive for the second.
  EXPECT_TRUE(qrn_msg_retain(m));
  qrn_msg_release(m);
  qrn_msg_release(m);
}

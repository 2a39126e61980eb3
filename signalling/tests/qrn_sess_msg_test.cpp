/*
 * Checks the keep-alive and TAP session messages from three sides: their bytes on the wire, their
 * typed field access and their printed text. A typical test creates a typed wrapper, borrows its
 * envelope with a get_msg call, fills in fields, packs it, and has protoc decode the bytes, so the
 * wire format is judged by something other than the code under test. The same bytes are then
 * unpacked and wrapped again by a create_from_msg reader. Wrappers and envelopes are reference
 * counted, so the order of retain and release matters throughout. Refusals are checked through
 * their neutral return values and the captured log text.
 */
#include "signalling/qrn_sess_msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_sess_msg_int.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

// Packs into a fixed 8192-byte buffer and keeps just the n bytes written. The string carries its
// length, so zero bytes inside the packed message survive. The caller keeps its reference to m.
std::string Pack(qrn_msg_t* m) {
  std::vector<uint8_t> buf(8192);
  size_t n = qrn_msg_pack(m, buf.data(), buf.size());
  return std::string(reinterpret_cast<char*>(buf.data()), n);
}

// Gives the caller a new message reference to release, or null when the bytes cannot be unpacked,
// which is why the tests assert on the result before they use it.
qrn_msg_t* Unpack(const std::string& s) {
  return qrn_msg_create_from_packed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Runs the protoc binary and include paths set by the build, with input on its standard input. It
// uses EXPECT because ASSERT cannot return from a function that yields a value; after a failure
// the output is still returned and the caller's text search normally fails as well.
std::string Protoc(const std::string& args, const std::string& input) {
  ToolResult r = RunTool(std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES +
                             " " + args,
                         input);
  EXPECT_EQ(r.status, 0) << args;
  return r.output;
}

// Decodes with the schema, so field and enum names appear in the text. The --decode_raw calls
// elsewhere show bare field numbers and wire types instead, which pins the numbering itself.
std::string DecodeEnvelope(const std::string& packed) {
  return Protoc(std::string("--decode=quarn_msg ") + QRN_TEST_PROTO_DIR + "/quarn_msg.proto", packed);
}

// Borrowed pointer into m, valid only while m lives. It means something only when body_case says
// the body is an sc_msg, so the first test checks that case before calling this.
QuarnScMsg* ScOf(qrn_msg_t* m) { return qrn_msg_get_msg(m)->sc_msg; }

// The buffer starts zeroed, so an address that prints nothing gives an empty string and not stray
// bytes.
std::string AddrText(qrn_addr_t* a) {
  char text[128] = {};
  qrn_addr_print(a, text, sizeof text);
  return text;
}

// Seconds-resolution sanity bound for wall-clock timestamps.
bool NearNow(int64_t ts_ns) {
  // Reads the clock after the timestamp was taken, so a correct ts can never lie ahead of now. The
  // window reaches 60 s (60,000,000,000 ns) back, which tolerates a slow machine but catches a
  // value in the wrong unit.
  int64_t now = osm_time_get_ns();
  return ts_ns > now - 60'000'000'000LL && ts_ns <= now;
}

}  // namespace

// ---- creation and the wire ------------------------------------------------------

TEST(QrnSessMsg, NewMessagesCarryAnEmptyBodyOfTheirKind) {
  struct Case {
    const char* label;
    QuarnScMsg__ScCase sc_case;
  };
  qrn_scmsg_ka_req_t* a = qrn_scmsg_ka_req_create();
  qrn_scmsg_ka_rsp_t* b = qrn_scmsg_ka_rsp_create();
  qrn_scmsg_tap_req_t* c = qrn_scmsg_tap_req_create();
  qrn_scmsg_tap_rsp_t* d = qrn_scmsg_tap_rsp_create();
  ASSERT_TRUE(a && b && c && d);
  // The four wrappers have unrelated types, so they go through void* and are read as osm_obj_t
  // below. That works only while each wrapper begins with its object header.
  void* objs[] = {a, b, c, d};
  qrn_msg_t* msgs[] = {qrn_scmsg_ka_req_get_msg(a), qrn_scmsg_ka_rsp_get_msg(b), qrn_scmsg_tap_req_get_msg(c),
                       qrn_scmsg_tap_rsp_get_msg(d)};
  const Case cases[] = {{"ka_req-msg", QUARN_SC_MSG__SC_KA_REQ},
                        {"ka_rsp-msg", QUARN_SC_MSG__SC_KA_RSP},
                        {"tap_req-msg", QUARN_SC_MSG__SC_TAP_REQ},
                        {"tap_rsp-msg", QUARN_SC_MSG__SC_TAP_RSP}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(static_cast<osm_obj_t*>(objs[i])->label, cases[i].label);
    ASSERT_NE(msgs[i], nullptr);
    EXPECT_EQ(qrn_msg_get_msg(msgs[i])->body_case, QUARN_MSG__BODY_SC_MSG);
    ASSERT_NE(ScOf(msgs[i]), nullptr);
    EXPECT_EQ(ScOf(msgs[i])->sc_case, cases[i].sc_case) << cases[i].label;
  }
  // The envelopes in msgs are borrowed from the wrappers, so only the wrappers are released, and
  // msgs must not be used after this.
  qrn_scmsg_ka_req_release(a);
  qrn_scmsg_ka_rsp_release(b);
  qrn_scmsg_tap_req_release(c);
  qrn_scmsg_tap_rsp_release(d);

  qrn_sess_msg_t* s = qrn_sess_msg_create();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->obj.label, "sess-msg");
  // Compares pointers, not contents: sc is a shortcut into the envelope's own body, so a write
  // through either one is seen by the other.
  EXPECT_EQ(s->sc, ScOf(s->msg));
  EXPECT_EQ(s->sc->sc_case, QUARN_SC_MSG__SC__NOT_SET);
  qrn_sess_msg_release(s);
}

// The keep-alive request on the wire: envelope field 2, body field 1, with
// ts a 64-bit fixed field (1) and is_p2p a varint (2), as protoc reads it.
TEST(QrnSessMsg, KeepAliveRequestOnTheWire) {
  qrn_scmsg_ka_req_t* req = qrn_scmsg_ka_req_create();
  ASSERT_NE(req, nullptr);
  qrn_msg_t* m = qrn_scmsg_ka_req_get_msg(req);
  // The id travels in the envelope beside the body, and the reader used further down refuses a
  // message whose id does not fit its kind.
  qrn_msg_set_msg_id(m, QRN_MSGID_SC_KEEPALIVE_REQ);
  qrn_scmsg_ka_req_set_ts_now(req);
  // The flag is reduced to a boolean: 7 goes in, and the wire must show 1, which protoc names
  // true.
  qrn_scmsg_ka_req_set_p2p_flag(req, 7);
  int64_t ts = qrn_scmsg_ka_req_get_ts(req);
  EXPECT_TRUE(NearNow(ts));
  std::string packed = Pack(m);
  ASSERT_FALSE(packed.empty());

  char body[128];
  // protoc prints a 64-bit fixed field as 0x with 16 hex digits and a varint in decimal, with two
  // spaces per nesting level. A ts of 255 would read 0x00000000000000ff. Encoding ts as a varint
  // would print it in decimal and fail the match.
  snprintf(body, sizeof body, "2 {\n  1 {\n    1: 0x%016llx\n    2: 1\n  }\n}\n",
           static_cast<unsigned long long>(ts));
  std::string raw = Protoc("--decode_raw", packed);
  // Searches for the fragment and does not compare the whole text, because the envelope prints its
  // other fields around the body.
  EXPECT_NE(raw.find(body), std::string::npos) << raw;
  std::string named = DecodeEnvelope(packed);
  EXPECT_NE(named.find("sc_msg {\n  ka_req {\n    ts: " + std::to_string(ts) + "\n    is_p2p: true\n  }\n}\n"),
            std::string::npos)
      << named;

  qrn_msg_t* u = Unpack(packed);
  ASSERT_NE(u, nullptr);
  qrn_scmsg_ka_req_t* got = qrn_scmsg_ka_req_create_from_msg(u);
  qrn_msg_release(u);  // the reader holds its own reference
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(qrn_scmsg_ka_req_get_ts(got), ts);
  qrn_scmsg_ka_req_release(got);
  qrn_scmsg_ka_req_release(req);
}

TEST(QrnSessMsg, KeepAliveResponseRoundTrip) {
  qrn_scmsg_ka_rsp_t* rsp = qrn_scmsg_ka_rsp_create();
  ASSERT_NE(rsp, nullptr);
  qrn_msg_t* m = qrn_scmsg_ka_rsp_get_msg(rsp);
  qrn_msg_set_msg_id(m, QRN_MSGID_SC_KEEPALIVE_FRSP);
  qrn_scmsg_ka_rsp_set_result(rsp, 5);  // any non-zero value means NOK
  // A negative value shows that the timestamp stays signed through packing and reading.
  qrn_scmsg_ka_rsp_set_ts(rsp, -42);
  qrn_scmsg_ka_rsp_set_so(rsp, 1);
  qrn_scmsg_ka_rsp_set_rel_code(rsp, 218);
  qrn_scmsg_ka_rsp_set_rel_phrase(rsp, "first phrase");
  qrn_scmsg_ka_rsp_set_rel_phrase(rsp, "gone");  // replaces, frees the first
  std::string packed = Pack(m);
  EXPECT_NE(DecodeEnvelope(packed).find("sc_msg {\n  ka_rsp {\n    result: NOK\n    ts: -42\n    so_byforce: true\n"
                                        "    rel_code: 218\n    rel_phrase: \"gone\"\n  }\n}\n"),
            std::string::npos);
  std::string raw = Protoc("--decode_raw", packed);
  // In two's complement the low byte of -42 is 0x100 - 0x2a = 0xd6 and all higher bytes are ff.
  // The leading spaces place field 2 two levels deep, inside the response body.
  EXPECT_NE(raw.find("    2: 0xffffffffffffffd6\n"), std::string::npos) << raw;  // sfixed64 -42

  qrn_msg_t* u = Unpack(packed);
  ASSERT_NE(u, nullptr);
  qrn_scmsg_ka_rsp_t* got = qrn_scmsg_ka_rsp_create_from_msg(u);
  qrn_msg_release(u);
  ASSERT_NE(got, nullptr);
  // The 5 set above comes back as 1, since the wire holds only the enum value NOK and not the
  // caller's number.
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_result(got), 1u);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_ts(got), -42);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_so(got), 1);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_code(got), 218u);
  EXPECT_STREQ(qrn_scmsg_ka_rsp_get_rel_phrase(got), "gone");
  qrn_scmsg_ka_rsp_release(got);
  qrn_scmsg_ka_rsp_release(rsp);
}

TEST(QrnSessMsg, TapRoundTripKeepsTheLastAddress) {
  qrn_scmsg_tap_req_t* req = qrn_scmsg_tap_req_create();
  ASSERT_NE(req, nullptr);
  qrn_msg_set_msg_id(qrn_scmsg_tap_req_get_msg(req), QRN_MSGID_SC_TAP_REQ);
  qrn_scmsg_tap_req_set_ts_now(req);
  int64_t ts = qrn_scmsg_tap_req_get_ts(req);
  EXPECT_TRUE(NearNow(ts));
  // The temporary string from Pack lives until the end of this statement, long enough for Unpack
  // to read it.
  qrn_msg_t* ureq = Unpack(Pack(qrn_scmsg_tap_req_get_msg(req)));
  qrn_scmsg_tap_req_t* got_req = qrn_scmsg_tap_req_create_from_msg(ureq);
  ASSERT_NE(got_req, nullptr);
  EXPECT_EQ(qrn_scmsg_tap_req_get_ts(got_req), ts);

  qrn_scmsg_tap_rsp_t* rsp = qrn_scmsg_tap_rsp_create();
  ASSERT_NE(rsp, nullptr);
  qrn_msg_t* m = qrn_scmsg_tap_rsp_get_msg(rsp);
  qrn_msg_set_msg_id(m, QRN_MSGID_SC_TAP_FRSP);
  // The test keeps its own references to both addresses and releases them at the end; the setter
  // does not take them over.
  qrn_addr_t* first = qrn_addr_create_from_ip_str("10.1.2.3", 1111);
  qrn_addr_t* second = qrn_addr_create_from_ip_str("127.0.0.1", 40123);
  ASSERT_TRUE(first && second);
  qrn_scmsg_tap_rsp_set_public_addr(rsp, first);
  qrn_scmsg_tap_rsp_set_public_addr(rsp, second);
  qrn_scmsg_tap_rsp_set_result(rsp, 0);
  // Copies ts from the request that was read back, so the value compared below has gone through
  // the wire once in the request and again in the response.
  qrn_scmsg_tap_rsp_set_ts(rsp, qrn_scmsg_tap_req_get_ts(got_req));
  std::string packed = Pack(m);
  std::string named = DecodeEnvelope(packed);
  EXPECT_NE(named.find("tap_rsp {\n    result: OK\n    ts: " + std::to_string(ts) + "\n    public_addr {"),
            std::string::npos)
      << named;
  EXPECT_NE(named.find("127.0.0.1"), std::string::npos);
  // Setting a second address must replace the first, so the earlier one may not appear anywhere in
  // the decoded text.
  EXPECT_EQ(named.find("10.1.2.3"), std::string::npos);

  qrn_msg_t* u = Unpack(packed);
  qrn_scmsg_tap_rsp_t* got = qrn_scmsg_tap_rsp_create_from_msg(u);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(qrn_scmsg_tap_rsp_get_result(got), 0u);
  // Unlike the borrowed envelope from get_msg, this address comes with a reference of its own,
  // which the test must release.
  qrn_addr_t* pub = qrn_scmsg_tap_rsp_get_public_addr(got);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(AddrText(pub), AddrText(second));
  EXPECT_STREQ(qrn_addr_get_address(pub), "127.0.0.1");

  qrn_addr_release(pub);
  qrn_addr_release(first);
  qrn_addr_release(second);
  qrn_scmsg_tap_rsp_release(got);
  qrn_msg_release(u);
  qrn_scmsg_tap_rsp_release(rsp);
  qrn_scmsg_tap_req_release(got_req);
  qrn_msg_release(ureq);
  qrn_scmsg_tap_req_release(req);
}

// ---- field access: absent fields and null objects ----------------------------------

TEST(QrnSessMsg, AbsentFieldsReadNeutral) {
  // Nothing is set on these objects, so each getter falls back to its value for an absent field.
  // These defaults differ from those for a null object: an absent result reads 0 and an absent
  // rel_code 1, while a null object gives 1 and 1000.
  qrn_scmsg_ka_rsp_t* ka = qrn_scmsg_ka_rsp_create();
  qrn_scmsg_tap_rsp_t* tap = qrn_scmsg_tap_rsp_create();
  qrn_scmsg_ka_req_t* req = qrn_scmsg_ka_req_create();
  ASSERT_TRUE(ka && tap && req);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_result(ka), 0u);  // no result reads as OK
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_code(ka), 1u);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_so(ka), 0);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_ts(ka), 0);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_phrase(ka), nullptr);
  EXPECT_EQ(qrn_scmsg_ka_req_get_ts(req), 0);
  EXPECT_EQ(qrn_scmsg_tap_rsp_get_result(tap), 0u);
  EXPECT_EQ(qrn_scmsg_tap_rsp_get_public_addr(tap), nullptr);
  qrn_scmsg_ka_rsp_release(ka);
  qrn_scmsg_tap_rsp_release(tap);
  qrn_scmsg_ka_req_release(req);
}

TEST(QrnSessMsg, NullObjectsAreRefusedWithNeutralValues) {
  LogCapture log;
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_result(nullptr), 1u);  // a missing answer is NOK
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_code(nullptr), 1000u);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_so(nullptr), 0);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_ts(nullptr), 0);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_phrase(nullptr), nullptr);
  EXPECT_EQ(qrn_scmsg_ka_req_get_ts(nullptr), 0);
  EXPECT_EQ(qrn_scmsg_tap_req_get_ts(nullptr), 0);
  EXPECT_EQ(qrn_scmsg_tap_rsp_get_result(nullptr), 1u);
  EXPECT_EQ(qrn_scmsg_tap_rsp_get_public_addr(nullptr), nullptr);
  EXPECT_EQ(qrn_scmsg_ka_req_get_msg(nullptr), nullptr);
  EXPECT_EQ(qrn_scmsg_tap_rsp_get_msg(nullptr), nullptr);
  // The setters and releases return nothing to compare, so getting past these calls is the check.
  // The log lines are examined afterwards.
  qrn_scmsg_ka_req_set_ts_now(nullptr);
  qrn_scmsg_ka_req_set_p2p_flag(nullptr, 1);
  qrn_scmsg_ka_rsp_set_result(nullptr, 1);
  qrn_scmsg_ka_rsp_set_so(nullptr, 1);
  qrn_scmsg_ka_rsp_set_rel_code(nullptr, 1);
  qrn_scmsg_tap_req_set_ts_now(nullptr);
  qrn_scmsg_tap_rsp_set_ts(nullptr, 1);
  qrn_scmsg_ka_req_release(nullptr);
  qrn_sess_msg_release(nullptr);
  EXPECT_TRUE(log.HasPart("cannot get ts, ka_req is null"));
  EXPECT_TRUE(log.HasPart("cannot get rel code, ka_rsp is null"));

  qrn_scmsg_ka_rsp_t* ka = qrn_scmsg_ka_rsp_create();
  // A null phrase is refused with a log line and leaves the field absent; it does not store an
  // empty string.
  qrn_scmsg_ka_rsp_set_rel_phrase(ka, nullptr);
  EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_phrase(ka), nullptr);
  EXPECT_TRUE(log.HasPart("cannot set rel phrase. ka_rsp="));
  qrn_scmsg_tap_rsp_t* tap = qrn_scmsg_tap_rsp_create();
  qrn_scmsg_tap_rsp_set_public_addr(tap, nullptr);
  EXPECT_TRUE(log.HasPart("cannot set public address, addr is null"));
  // Both arguments are null here and the log names tap_rsp, which fixes the order of checks: the
  // object first, then the address.
  qrn_scmsg_tap_rsp_set_public_addr(nullptr, nullptr);
  EXPECT_TRUE(log.HasPart("cannot set public address, tap_rsp is null"));
  qrn_scmsg_tap_rsp_release(tap);
  qrn_scmsg_ka_rsp_release(ka);
}

// ---- readers of received messages -----------------------------------------------

namespace {

// The first four kinds are well-formed. kNoCase has a session body without a kind, kNullSc claims
// a session body but points to none, and kBytesBody holds a body of another case altogether.
enum class Build { kKaReq, kKaRsp, kTapReq, kTapRsp, kNoCase, kNullSc, kBytesBody };

// A received-looking message of the given make, with id `id`.
qrn_msg_t* MakeMsg(Build b, uint32_t id) {
  // Each branch must leave m holding exactly one reference owned by this function, since the
  // common code after the switch releases m or hands it to the caller.
  qrn_msg_t* m = nullptr;
  switch (b) {
    case Build::kKaReq: {
      auto* o = qrn_scmsg_ka_req_create();
      m = qrn_scmsg_ka_req_get_msg(o);
      // The envelope belongs to its wrapper, so it has to be retained before the wrapper is
      // released; in the other order m would dangle. The other wrapper branches follow the same
      // pattern.
      qrn_msg_retain(m);
      qrn_scmsg_ka_req_release(o);
      break;
    }
    case Build::kKaRsp: {
      auto* o = qrn_scmsg_ka_rsp_create();
      m = qrn_scmsg_ka_rsp_get_msg(o);
      qrn_msg_retain(m);
      qrn_scmsg_ka_rsp_release(o);
      break;
    }
    case Build::kTapReq: {
      auto* o = qrn_scmsg_tap_req_create();
      m = qrn_scmsg_tap_req_get_msg(o);
      qrn_msg_retain(m);
      qrn_scmsg_tap_req_release(o);
      break;
    }
    case Build::kTapRsp: {
      auto* o = qrn_scmsg_tap_rsp_create();
      m = qrn_scmsg_tap_rsp_get_msg(o);
      qrn_msg_retain(m);
      qrn_scmsg_tap_rsp_release(o);
      break;
    }
    case Build::kNoCase: {
      qrn_sess_msg_t* s = qrn_sess_msg_create();
      m = s->msg;
      qrn_msg_retain(m);
      qrn_sess_msg_release(s);
      break;
    }
    case Build::kNullSc:
      m = qrn_msg_create();
      qrn_msg_get_msg(m)->body_case = QUARN_MSG__BODY_SC_MSG;
      qrn_msg_get_msg(m)->sc_msg = nullptr;
      break;
    case Build::kBytesBody: {
      m = qrn_msg_create();
      // This id is only provisional. The common code below replaces it with the requested one,
      // which is how a bytes body can end up under an id such as 0x1101 that belongs to a session
      // message.
      qrn_msg_set_msg_id(m, 0x2141);
      const uint8_t body[] = {0x0a, 0x00};
      qrn_msg_set_body(m, body, sizeof body);
      break;
    }
  }
  qrn_msg_set_msg_id(m, id);
  if (b == Build::kNullSc) return m;  // cannot be packed; stays in memory
  // Through the wire, so the reader sees what a peer's message gives.
  qrn_msg_t* u = Unpack(Pack(m));
  qrn_msg_release(m);
  return u;
}

// Kept apart from Build so that the table can pair a reader with a message that is not its own.
enum class Reader { kKaReq, kKaRsp, kTapReq, kTapRsp };

// Reports only whether the reader accepted m. On refusal o is null and is still passed to the
// release function, so those functions have to take null. The caller's reference to m is
// untouched.
bool Read(Reader r, qrn_msg_t* m) {
  switch (r) {
    case Reader::kKaReq: {
      auto* o = qrn_scmsg_ka_req_create_from_msg(m);
      qrn_scmsg_ka_req_release(o);
      return o != nullptr;
    }
    case Reader::kKaRsp: {
      auto* o = qrn_scmsg_ka_rsp_create_from_msg(m);
      qrn_scmsg_ka_rsp_release(o);
      return o != nullptr;
    }
    case Reader::kTapReq: {
      auto* o = qrn_scmsg_tap_req_create_from_msg(m);
      qrn_scmsg_tap_req_release(o);
      return o != nullptr;
    }
    case Reader::kTapRsp: {
      auto* o = qrn_scmsg_tap_rsp_create_from_msg(m);
      qrn_scmsg_tap_rsp_release(o);
      return o != nullptr;
    }
  }
  return false;
}

}  // namespace

TEST(QrnSessMsg, ReadersAcceptOnlyTheirOwnMessage) {
  struct Case {
    Reader reader;
    Build build;
    uint32_t id;
    const char* refusal;  // null: accepted
  };
  // The ids split into class, type and name: 0x1102 is class 1, type 1, name 2. The ka_req reader
  // accepts its class and type but wants name 1, so the refusal reports (2). With id 0 every part
  // is wrong and the type is reported, so the type is checked before the others. For sc_case the
  // number is the kind found, 0 when none is set and -1 when the body pointer is null.
  const Case cases[] = {
      {Reader::kKaReq, Build::kKaReq, 0x1101, nullptr},
      {Reader::kKaRsp, Build::kKaRsp, 0x1201, nullptr},
      {Reader::kTapReq, Build::kTapReq, 0x1102, nullptr},
      {Reader::kTapRsp, Build::kTapRsp, 0x1202, nullptr},
      {Reader::kKaReq, Build::kKaReq, 0x1102, "cannot create ka_req from msg, msg name invalid. (2)"},
      {Reader::kTapReq, Build::kTapReq, 0x1202, "cannot create tap_req from msg, msg type invalid. (2)"},
      {Reader::kKaRsp, Build::kKaRsp, 0x2201, "cannot create ka_rsp from msg, msg cls invalid. (2)"},
      {Reader::kKaReq, Build::kBytesBody, 0x1101, "cannot create ka_req from msg, msg body invalid. (3)"},
      {Reader::kKaReq, Build::kNoCase, 0x1101, "cannot create ka_req from msg, sc_case invalid. (0)"},
      {Reader::kKaReq, Build::kNullSc, 0x1101, "cannot create ka_req from msg, sc_case invalid. (-1)"},
      {Reader::kTapRsp, Build::kKaRsp, 0x1202, "cannot create tap_rsp from msg, sc_case invalid. (2)"},
      {Reader::kKaReq, Build::kKaReq, 0, "cannot create ka_req from msg, msg type invalid. (0)"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so a refusal logged by an earlier row cannot satisfy this one.
    LogCapture log;
    qrn_msg_t* m = MakeMsg(c.build, c.id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Read(c.reader, m), c.refusal == nullptr) << std::hex << c.id;
    if (c.refusal != nullptr) {
      EXPECT_TRUE(log.Has("QRN_SESS_MSG", c.refusal)) << c.refusal;
    }
    qrn_msg_release(m);
  }
  LogCapture log;
  EXPECT_EQ(qrn_scmsg_tap_rsp_create_from_msg(nullptr), nullptr);
  EXPECT_EQ(qrn_sess_msg_create_from_msg(nullptr), nullptr);
  EXPECT_TRUE(log.HasPart("cannot create sess_msg from msg, msg is null"));
  // The untyped reader refuses a foreign body too. The 3 in the log text is the body_case it
  // found.
  qrn_msg_t* bytes = MakeMsg(Build::kBytesBody, 0x2141);
  EXPECT_EQ(qrn_sess_msg_create_from_msg(bytes), nullptr);
  EXPECT_TRUE(log.Has("QRN_SESS_MSG", "cannot create sess_msg from msg, body_case invalid(3)"));
  qrn_msg_release(bytes);
}

// ---- printer --------------------------------------------------------------------

namespace {

const std::string kRule = std::string(64, '=') + "\n";

// The buffer is filled with 'x', so the zero that ends the returned string has to come from the
// printer.
std::string Print(qrn_msg_t* m, size_t size = 2048) {
  std::vector<char> buf(size, 'x');
  qrn_scmsg_print(m, buf.data(), buf.size());
  return std::string(buf.data());
}

}  // namespace

TEST(QrnSessMsg, EnvelopePrintEndsWithTheBody) {
  qrn_scmsg_ka_req_t* kq = qrn_scmsg_ka_req_create();
  qrn_scmsg_ka_req_set_p2p_flag(kq, 1);
  std::vector<char> buf(4096, 'x');
  // The argument order differs from qrn_scmsg_print: here the buffer and its size come first and
  // the message last.
  qrn_msg_print(buf.data(), buf.size(), qrn_scmsg_ka_req_get_msg(kq));
  const std::string text(buf.data());
  const std::string body = "ts:[no-data]\nis_p2p:[true]\n" + kRule;
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap to a huge
  // offset and substr would throw.
  ASSERT_GT(text.size(), body.size());
  EXPECT_EQ(text.substr(text.size() - body.size()), body);
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(text.rfind("MSG[", 0), 0u);
  qrn_scmsg_ka_req_release(kq);
}

TEST(QrnSessMsg, PrinterWritesEveryFieldInOrder) {
  qrn_scmsg_ka_req_t* kq = qrn_scmsg_ka_req_create();
  EXPECT_EQ(Print(qrn_scmsg_ka_req_get_msg(kq)), "ts:[no-data]\nis_p2p:[no-data]\n" + kRule);
  // Writes the fields directly because the typed setter stores only the current time. An optional
  // scalar needs has_ts as well, or it counts as absent and prints no-data.
  ScOf(qrn_scmsg_ka_req_get_msg(kq))->ka_req->has_ts = 1;
  ScOf(qrn_scmsg_ka_req_get_msg(kq))->ka_req->ts = 123456789012345LL;
  // A flag explicitly set to 0 prints as false, which keeps it distinct from the no-data of a flag
  // that was never set.
  qrn_scmsg_ka_req_set_p2p_flag(kq, 0);
  EXPECT_EQ(Print(qrn_scmsg_ka_req_get_msg(kq)), "ts:[123456789012345]\nis_p2p:[false]\n" + kRule);

  qrn_scmsg_ka_rsp_t* kr = qrn_scmsg_ka_rsp_create();
  EXPECT_EQ(Print(qrn_scmsg_ka_rsp_get_msg(kr)),
            "ts:[no-data]\nso:[no-data]\nresult:[no-data]\nrel_code:[no-data]\nrel_phrase:[no-data]\n" + kRule);
  qrn_scmsg_ka_rsp_set_ts(kr, 9);
  qrn_scmsg_ka_rsp_set_so(kr, 1);
  qrn_scmsg_ka_rsp_set_result(kr, 1);
  qrn_scmsg_ka_rsp_set_rel_code(kr, 218);
  qrn_scmsg_ka_rsp_set_rel_phrase(kr, "path lost");
  EXPECT_EQ(Print(qrn_scmsg_ka_rsp_get_msg(kr)),
            "ts:[9]\nso:[true]\nresult:[NOK(1)]\nrel_code:[SESS_KEEPALIVE_TIMEOUT(218)]\nrel_phrase:[path lost]\n" +
                kRule);

  qrn_scmsg_tap_req_t* tq = qrn_scmsg_tap_req_create();
  EXPECT_EQ(Print(qrn_scmsg_tap_req_get_msg(tq)), "ts:[no-data]\n" + kRule);

  qrn_scmsg_tap_rsp_t* tr = qrn_scmsg_tap_rsp_create();
  // The result shows up twice in a TAP response, at the top and again after the address. Once set,
  // the two places use different notations, RESULT_OK and OK(0).
  EXPECT_EQ(Print(qrn_scmsg_tap_rsp_get_msg(tr)),
            "result:[no-data]\nts:[no-data]\nmy-pub-addr:[no-data]\nresult:[no-data]\nrel_code:[no-data]\n"
            "rel_phrase:[no-data]\n" +
                kRule);
  qrn_addr_t* a = qrn_addr_create_from_ip_str("127.0.0.1", 40123);
  qrn_scmsg_tap_rsp_set_public_addr(tr, a);
  qrn_scmsg_tap_rsp_set_result(tr, 0);
  qrn_scmsg_tap_rsp_set_ts(tr, 77);
  EXPECT_EQ(Print(qrn_scmsg_tap_rsp_get_msg(tr)),
            "result:[RESULT_OK]\nts:[77]\nmy-pub-addr:[" + AddrText(a) +
                "]\nresult:[OK(0)]\nrel_code:[no-data]\nrel_phrase:[no-data]\n" + kRule);

  qrn_addr_release(a);
  qrn_scmsg_tap_rsp_release(tr);
  qrn_scmsg_tap_req_release(tq);
  qrn_scmsg_ka_rsp_release(kr);
  qrn_scmsg_ka_req_release(kq);
}

TEST(QrnSessMsg, PrinterBoundsAndRefusals) {
  LogCapture log;
  qrn_scmsg_ka_rsp_t* kr = qrn_scmsg_ka_rsp_create();
  qrn_msg_t* m = qrn_scmsg_ka_rsp_get_msg(kr);
  qrn_scmsg_ka_rsp_set_ts(kr, 123456);

  // Too small for the first line: its start, then nothing more.
  char small[6];
  memset(small, 'x', sizeof small);
  // Five characters and the ending zero fill the 6 bytes. The return value is then the buffer
  // size, 6, and not the text length, 5.
  EXPECT_EQ(qrn_scmsg_print(m, small, sizeof small), 6);
  EXPECT_STREQ(small, "ts:[1");
  // Cut in the middle of a later line.
  char mid[20];
  // The first line takes 12 characters, so 7 of the second fit before the ending zero: 12 + 7 + 1
  // = 20.
  qrn_scmsg_print(m, mid, sizeof mid);
  EXPECT_STREQ(mid, "ts:[123456]\nso:[no-");

  // The known content shows that a refused call leaves the caller's buffer alone, not even writing
  // an ending zero.
  char buf[16] = "untouched";
  EXPECT_EQ(qrn_scmsg_print(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(qrn_scmsg_print(m, nullptr, 10), 0);
  EXPECT_EQ(qrn_scmsg_print(m, buf, 0), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_TRUE(log.HasPart("cannot print scmsg, invalid param"));

  qrn_msg_t* cc = MakeMsg(Build::kBytesBody, 0x2141);
  EXPECT_EQ(qrn_scmsg_print(cc, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_TRUE(log.HasPart("cannot print scmsg, msg is not scmsg"));
  qrn_msg_release(cc);

  qrn_sess_msg_t* empty = qrn_sess_msg_create();
  // This is a session message, so it is not refused, but no kind is set and there is nothing to
  // print. The result is 0 as for a refusal, yet the buffer now holds an empty string.
  EXPECT_EQ(qrn_scmsg_print(empty->msg, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  qrn_sess_msg_release(empty);
  qrn_scmsg_ka_rsp_release(kr);
}

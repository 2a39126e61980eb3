/*
 * Checks the envelope that all bodies share: its header, its member numbers, decoding, packing,
 * printing and reference counting. Two helpers supply the input: one wraps an empty body of any
 * member number in an envelope, the other packs filled messages of several families. The tests
 * decode these under matching, foreign and report ids, since the id decides whether the member is
 * checked and a body object is made. Transmit and receive envelopes count references differently,
 * which the last test pins down.
 */
#include "signalling/umbel/qrn_umbel_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cc_msg.pb.h"
#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_so.h"
#include "signalling/umbel/qrn_umbel_verify.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

// The number serves as field number, as oneof case and as part of the expected raw dump.
struct Member {
  uint32_t number;
  const char* name;
};
// The 47 body members with their numbers.
const Member kMembers[] = {
    {1, "setup_req"},        {2, "setup_rsp"},        {3, "verify_req"},     {4, "verify_rsp"},
    {5, "conn_req"},         {6, "conn_rsp"},         {7, "rel_req"},        {8, "rel_rsp"},
    {9, "ho_req"},           {10, "ho_rsp"},          {11, "so_req"},        {12, "so_rsp"},
    {13, "mcp_req"},         {14, "mcp_rsp"},         {15, "upd_req"},       {16, "upd_rsp"},
    {17, "info_req"},        {18, "info_rsp"},        {19, "cpg_rpt"},       {20, "rel_rpt"},
    {21, "crel_rpt"},        {22, "alive_rpt"},       {23, "so_rpt"},        {24, "somsd_rpt"},
    {25, "unavail_req"},     {26, "unavail_rsp"},     {27, "big_data_req"},  {28, "big_data_rsp"},
    {29, "unavail_rpt"},     {51, "participate_req"}, {52, "participate_rsp"}, {53, "pull_req"},
    {54, "pull_rsp"},        {55, "push_req"},        {56, "push_rsp"},      {57, "conrx_req"},
    {58, "conrx_rsp"},       {59, "cso_req"},         {60, "cso_rsp"},       {61, "mschg_req"},
    {62, "mschg_rsp"},       {63, "dtass_req"},       {64, "dtass_rsp"},     {65, "subscribe_req"},
    {66, "subscribe_rsp"},   {67, "subpush_req"},     {68, "subpush_rsp"},
};

// A quarn_cc_msg with a header and the given member set to an empty body.
std::string EnvelopeWithMember(uint32_t number) {
  // Finds the body type through the descriptor, so no member has to be named in code. The number
  // must exist in cc_msg, because the lookup result is used without a check.
  const ProtobufCFieldDescriptor* f = protobuf_c_message_descriptor_get_field(&cc_msg__descriptor, number);
  const auto* d = static_cast<const ProtobufCMessageDescriptor*>(f->descriptor);
  // The buffer has the size of the real struct and is set to that type's defaults by the init
  // call. It has to live until packing, since the envelope just points to it.
  std::vector<uint8_t> body_mem(d->sizeof_message);
  auto* body = reinterpret_cast<ProtobufCMessage*>(body_mem.data());
  protobuf_c_message_init(d, body);
  CcMsg cc = CC_MSG__INIT;
  cc.body_case = static_cast<CcMsg__BodyCase>(number);
  // Stores the pointer itself, not the struct, at the member's offset; hence sizeof body, the size
  // of a pointer. The case set above must name the same member, because packing uses it to choose
  // the type behind this pointer.
  memcpy(reinterpret_cast<uint8_t*>(&cc) + f->offset, &body, sizeof body);
  QuarnCcHdr hdr = QUARN_CC_HDR__INIT;
  QuarnCcMsg root = QUARN_CC_MSG__INIT;
  root.hdr = &hdr;
  root.body = &cc;
  // The buffer is sized first because the generated pack function writes without being told a
  // limit.
  std::string out(quarn_cc_msg__get_packed_size(&root), '\0');
  quarn_cc_msg__pack(&root, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Valid messages of every family, each with its id.
std::vector<std::pair<uint32_t, std::string>> Samples() {
  std::vector<std::pair<uint32_t, std::string>> out;
  // The view covers 11 bytes of a literal, without its terminator, and is used for the offer, the
  // credential and the answer alike.
  qrn_bytes_view_t v{reinterpret_cast<const uint8_t*>("offer-bytes"), 11};
  qrn_user_agent_t* ua = qrn_user_agent_create("os", "1", "dev", nullptr, "a", "b", nullptr, "m");
  qrn_feat_register_t* f = qrn_feat_register_create(3, true, false);
  const uint32_t capas[] = {1, 2};
  {
    qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
    qrn_umbel_msg_set_cid(qrn_umbel_setup_req_get_container(r), "cid-x");
    qrn_umbel_msg_set_src_chan_id(qrn_umbel_setup_req_get_container(r), 4);
    qrn_umbel_setup_req_set_initiator(r, "alice");
    qrn_umbel_setup_req_set_offer(r, &v);
    qrn_umbel_setup_req_set_credential(r, &v);
    qrn_umbel_setup_req_set_ua(r, ua);
    qrn_umbel_setup_req_set_features(r, &f, 1);
    qrn_umbel_setup_req_set_capas(r, capas, 2);
    out.emplace_back(0x2141, UmbelPack(qrn_umbel_setup_req_get_container(r)));
    qrn_umbel_setup_req_release(r);
  }
  {
    // Created as a final response, which is why it is stored under 0x2242 and not 0x2342.
    qrn_umbel_verify_rsp_t* s = qrn_umbel_verify_rsp_create(true);
    qrn_umbel_verify_rsp_set_result(s, 1);
    qrn_umbel_verify_rsp_set_rel_phrase(s, "why");
    out.emplace_back(0x2242, UmbelPack(qrn_umbel_verify_rsp_get_container(s)));
    qrn_umbel_verify_rsp_release(s);
  }
  {
    qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
    qrn_umbel_conn_req_set_answer(r, &v);
    qrn_umbel_conn_req_set_features(r, &f, 1);
    qrn_umbel_conn_req_set_m_chan_id(r, 99);
    out.emplace_back(0x2144, UmbelPack(qrn_umbel_conn_req_get_container(r)));
    qrn_umbel_conn_req_release(r);
  }
  {
    qrn_umbel_so_req_t* r = qrn_umbel_so_req_create();
    qrn_umbel_so_req_set_ua(r, ua);
    qrn_umbel_so_req_set_m_chan_id(r, 1);
    out.emplace_back(0x2148, UmbelPack(qrn_umbel_so_req_get_container(r)));
    qrn_umbel_so_req_release(r);
  }
  {
    qrn_umbel_rel_req_t* r = qrn_umbel_rel_req_create();
    qrn_umbel_rel_req_set_rel_code(r, 115);
    const uint32_t svcs[] = {1};
    qrn_umbel_rel_req_set_data_svcs(r, svcs, 1);
    out.emplace_back(0x2145, UmbelPack(qrn_umbel_rel_req_get_container(r)));
    qrn_umbel_rel_req_release(r);
  }
  // The user agent and the feature are shared by several blocks, so they are released after the
  // last one.
  qrn_user_agent_release(ua);
  qrn_feat_register_release(f);
  return out;
}

}  // namespace

// Every member sits at its number, with its body type, and a message
// carrying it decodes with the oneof case equal to the number.
TEST(UmbelMsg, FortySevenMembers) {
  LogCapture log;
  ASSERT_EQ(sizeof kMembers / sizeof kMembers[0], 47u);
  // Together with the lookup of each row by name, this makes a member added to the schema without
  // a row in the table fail.
  EXPECT_EQ(cc_msg__descriptor.n_fields, 47u);
  // protoc reads the concatenated envelopes field by field, so one run checks all numbers.
  std::string all, want;
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    const ProtobufCFieldDescriptor* f = protobuf_c_message_descriptor_get_field_by_name(&cc_msg__descriptor, m.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->id, m.number);
    EXPECT_EQ(std::string(static_cast<const ProtobufCMessageDescriptor*>(f->descriptor)->name),
              std::string("cc_") + m.name);
    // Packing goes by number while the lookup above goes by name, so the two sides check each
    // other.
    std::string packed = EnvelopeWithMember(m.number);
    all += packed;
    want += "1: \"\"\n2 {\n  " + std::to_string(m.number) + ": \"\"\n}\n";
    // A report id has no module, so any member is kept as it came.
    qrn_umbel_msg_t* rx = UmbelUnpack(0x2443, packed);
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(rx->body->body_case), m.number);
    qrn_umbel_msg_release(rx);
  }
  EXPECT_EQ(ProtocDecodeRaw(all), want);
}

TEST(UmbelMsg, ReportWithoutModule) {
  LogCapture log;
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2443, EnvelopeWithMember(19));
  ASSERT_NE(rx, nullptr);
  EXPECT_STREQ(rx->obj.label, "umbel-rx-msg");
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(rx), 0x2443u);
  // Without a module there is no body object and no result, but the envelope itself is valid and
  // still prints its header, with a fixed line in place of the details.
  EXPECT_EQ(qrn_umbel_msg_get_submsg(rx), nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_result(rx), nullptr);
  EXPECT_EQ(Print(rx),
            "MSG[ MSGID_CC_CPG_RPT ]\n" + std::string(64, '=') + "\ncid:[no-data]\n"
            "src_chan_id:[no-data]    dst_chan_id:[no-data]\n" +
                std::string(25, '-') + " msg details " + std::string(25, '-') + "\nno-msg-detail\n" +
                std::string(64, '=') + "\n");
  qrn_umbel_msg_release(rx);
}

// Garbage, truncation, a missing header or body and a member that is not
// the id's give no envelope and a clear log entry, never a crash.
TEST(UmbelMsg, BadInputIsRefused) {
  LogCapture log;
  // Cutting three bytes off this message leaves the outer lengths larger than the data that
  // remains, which is the truncated case below.
  const std::string conn = Samples()[2].second;
  struct Case {
    const char* name;
    uint32_t id;
    std::string bytes;
  };
  // The rows fall into two groups: bytes that lack something or do not parse, and well-formed
  // envelopes whose member does not fit the id. Member 40 is not in the schema, so protobuf-c
  // keeps it as an unknown field and the oneof stays unset.
  const Case cases[] = {
      {"garbage", 0x2144, std::string("\xff\xff\xff\xff\x0f", 5)},
      {"truncated", 0x2144, conn.substr(0, conn.size() - 3)},
      {"empty", 0x2144, std::string()},
      {"no body", 0x2144, std::string("\x0a\x00", 2)},
      {"no header", 0x2144, std::string("\x12\x02\x2a\x00", 4)},
      {"unknown member", 0x2144, std::string("\x0a\x00\x12\x03\xc2\x02\x00", 7)},  // member 40
      {"setup member for conn id", 0x2144, EnvelopeWithMember(1)},
      {"mcp member for conn id", 0x2144, EnvelopeWithMember(13)},
      {"request member for response id", 0x2244, EnvelopeWithMember(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the entries found below were written for this input and not an
    // earlier one.
    log.Clear();
    EXPECT_EQ(UmbelUnpack(c.id, c.bytes), nullptr);
    // The entry must name the id that was asked for, not the member that was found.
    EXPECT_TRUE(log.HasPart("unpack umbel msg failed. msg=" + std::string(qrn_msg_id_get_name(c.id))));
    EXPECT_TRUE(log.HasPart("cannot unpack umbel\n" + std::string(73, '-') + "\n"));
  }
  // A null buffer is refused even though the length says there are 4 bytes.
  EXPECT_EQ(qrn_umbel_msg_create_from_packed(0x2144, nullptr, 4), nullptr);
}

// Mutated valid messages, decoded with their own and a report id: each is
// refused or decodes to a message that prints and packs again.
TEST(UmbelMsg, MutatedMessagesNeverCrash) {
  LogCapture log(0);  // the refusals are expected; keep them out of the log
  // The fixed seed gives the same mutations on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<uint8_t> out(65536);
  std::vector<char> text(8192);
  size_t decoded = 0;
  for (const auto& [id, packed] : Samples()) {
    for (int round = 0; round < 600; ++round) {
      std::string m = packed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // An earlier edit can leave the string empty, for example by cutting it at position 0. The
      // loop then has to stop, because the next position would be taken modulo 0.
      for (int e = 0; e < edits && !m.empty(); ++e) {
        size_t pos = rng() % m.size();
        // Overwrites a byte, deletes one to four, inserts one, or cuts the rest off. A deletion
        // near the end is limited to what is left, as erase clamps its count.
        switch (rng() % 4) {
          case 0: m[pos] = static_cast<char>(rng()); break;
          case 1: m.erase(pos, 1 + rng() % 4); break;
          case 2: m.insert(pos, 1, static_cast<char>(rng())); break;
          default: m.resize(pos); break;
        }
      }
      // The report id skips the member check and reaches the generic path. The exclusive or swaps
      // request and final response: 0x2144 becomes 0x2244, and 0x2242 becomes 0x2142.
      for (uint32_t try_id : {id, 0x2443u, id ^ 0x0300u}) {
        qrn_umbel_msg_t* rx = UmbelUnpack(try_id, m);
        if (rx == nullptr) continue;
        ++decoded;
        qrn_umbel_msg_print(rx, text.data(), text.size());
        // The samples are small and grow by at most four bytes, so 65536 bytes are ample and a 0
        // here means packing failed for another reason.
        EXPECT_GT(qrn_umbel_msg_pack(rx, out.data(), out.size()), 0u);
        // The return value is ignored on purpose: null is normal for requests and reports. The
        // call must just cope with whatever was decoded.
        qrn_umbel_msg_get_result(rx);
        qrn_umbel_msg_release(rx);
      }
    }
  }
  EXPECT_GT(decoded, 0u);
}

TEST(UmbelMsg, PackIntoExactAndShortBuffers) {
  LogCapture log;
  qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
  qrn_umbel_conn_req_set_m_chan_id(r, 1);
  qrn_umbel_msg_t* env = qrn_umbel_conn_req_get_container(r);
  // The size is taken from the generated function, independently of qrn_umbel_msg_pack, so the
  // exact fit and the one-byte shortfall are true boundary cases.
  size_t need = quarn_cc_msg__get_packed_size(env->root);
  std::vector<uint8_t> buf(need);
  EXPECT_EQ(qrn_umbel_msg_pack(env, buf.data(), need), need);
  EXPECT_EQ(qrn_umbel_msg_pack(env, buf.data(), need - 1), 0u);
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot pack msg, buffer is too small. (packed=" + std::to_string(need) +
                                           ", buffer=" + std::to_string(need - 1) + ")"));
  // Size 0 is refused by a check of its own with a different message, before the comparison with
  // the packed size.
  EXPECT_EQ(qrn_umbel_msg_pack(env, buf.data(), 0), 0u);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_msg_pack", "cannot pack umbel, buffer size is too small"));
  EXPECT_EQ(qrn_umbel_msg_pack(env, nullptr, 10), 0u);
  EXPECT_EQ(qrn_umbel_msg_pack(nullptr, buf.data(), 10), 0u);
  qrn_umbel_conn_req_release(r);
}

TEST(UmbelMsg, HeaderSettersAndPrint) {
  LogCapture log;
  qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
  qrn_umbel_msg_t* env = qrn_umbel_conn_req_get_container(r);
  EXPECT_STREQ(env->obj.label, "umbel-tx-msg");
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(env), 0x2144u);
  // The envelope returns the very object that created it, not a copy.
  EXPECT_EQ(qrn_umbel_msg_get_submsg(env), r);
  qrn_umbel_msg_set_cid(env, "call-77");
  // The empty id is refused and the earlier one stays, as the printed text below shows.
  qrn_umbel_msg_set_cid(env, "");
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set cid, strlen is 0"));
  // The largest 64-bit value would print as -1 if it were handled as signed anywhere on the way.
  qrn_umbel_msg_set_dst_chan_id(env, 18446744073709551615ull);
  // An unset channel id reads as 0, though the printed header tells it apart as no-data. The
  // numbers in the body do not: they print 0 without having been set.
  EXPECT_EQ(qrn_umbel_msg_get_src_chan_id(env), 0u);
  std::string answer = "ans";
  qrn_bytes_view_t v = View(answer);
  qrn_umbel_conn_req_set_answer(r, &v);
  EXPECT_EQ(Print(env), "MSG[ MSGID_CC_CONN_REQ ]\n" + std::string(64, '=') +
                            "\ncid:[call-77]\nsrc_chan_id:[no-data]    dst_chan_id:[18446744073709551615]\n" +
                            std::string(25, '-') + " msg details " + std::string(25, '-') +
                            "\nanswer:[3bytes]\nm_chan_id:[0]\nunavail_to_sec:[0]\n" + std::string(64, '=') + "\n");
  qrn_umbel_msg_set_src_chan_id(env, 12);
  std::string packed = UmbelPack(env);
  // Searching backwards from position 0 can match just at the start, so this compares the header
  // and leaves the body out.
  EXPECT_EQ(ProtocDecodeRaw(packed).rfind("1 {\n  1: \"call-77\"\n  2: 12\n  3: 18446744073709551615\n}\n", 0), 0u);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2144, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_src_chan_id(rx), 12u);
  EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(rx), 18446744073709551615ull);
  qrn_umbel_msg_release(rx);
  char small[8];
  // Eight bytes hold seven characters and the terminator, so the text is cut and still ends
  // properly.
  qrn_umbel_msg_print(env, small, sizeof small);
  EXPECT_STREQ(small, "MSG[ MS");
  qrn_umbel_msg_print(env, small, 0);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_msg_print", "cannot print umbel msg, buffer is too short"));
  qrn_umbel_conn_req_release(r);
}

// TX: retain and release on the envelope reach the body object, whose last
// release frees both. RX: the envelope owns its body object.
TEST(UmbelMsg, Ownership) {
  LogCapture log;
  qrn_umbel_rel_req_t* r = qrn_umbel_rel_req_create();
  qrn_umbel_msg_t* env = qrn_umbel_rel_req_get_container(r);
  EXPECT_TRUE(qrn_umbel_msg_retain(env));
  // Retaining the transmit envelope raises the count of the request object, while the envelope's
  // own count stays at 1. After the last release neither r nor env may be used.
  EXPECT_EQ(osm_obj_get_refcnt(&r->base.obj), 2);
  EXPECT_EQ(osm_obj_get_refcnt(env), 1);
  qrn_umbel_msg_release(env);
  EXPECT_EQ(osm_obj_get_refcnt(&r->base.obj), 1);
  std::string packed = UmbelPack(env);
  qrn_umbel_msg_release(env);  // frees request object and envelope (ASan checks)

  qrn_umbel_msg_t* rx = UmbelUnpack(0x2145, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_TRUE(qrn_umbel_msg_retain(rx));
  // For a received message the count is kept on the envelope, so two releases are needed here.
  EXPECT_EQ(osm_obj_get_refcnt(rx), 2);
  qrn_umbel_msg_release(rx);
  qrn_umbel_msg_release(rx);

  // An envelope without a body object has nothing to pass its count to, and a single release must
  // free it.
  qrn_umbel_msg_t* bare = qrn_umbel_msg_create(0x2443);
  ASSERT_NE(bare, nullptr);
  qrn_umbel_msg_release(bare);
  EXPECT_FALSE(qrn_umbel_msg_retain(nullptr));
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(nullptr), 0u);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_msg_get_msg_id", "cannot get msgid, msg is null"));
}

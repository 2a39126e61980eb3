/*
 * Builds participation requests and responses, packs them, and checks the bytes, the decoded
 * objects, the printed text and the log. FullRequest supplies the filled request that the number,
 * round-trip, print and mutation tests share. For responses, RspFields describes the body and
 * DecodedResponse writes, packs and unpacks it, so the getters under test work on decoded data as
 * a receiver would hold it. Whoever gets an object from these helpers releases it, and a decoded
 * response may be null, so it is checked before use. The last tests run mutated messages and a
 * field-by-field round trip over both bodies.
 */
#include "signalling/umbel/qrn_umbel_participate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_msg_type.h"
#include "signalling/umbel/tests/qrn_umbel_mutate.h"
#include "signalling/umbel/tests/qrn_umbel_roundtrip.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

// The length 7 covers the five printable characters and the two control bytes. Those two bytes
// show that the field travels as raw bytes: protoc prints them as octal escapes. The total of 32
// is what the printer must show as its length.
const std::string kCredential = std::string("CRED-\x01\x02", 7) + std::string(25, 'c');  // 32 bytes
// Thirteen characters long; the print test expects exactly that number in place of the text, so
// changing the key means changing that expectation too.
const std::string kSvcKey = "svc-KEY-7f3a9";

// A participation request with every field the system sets, plus ccp and
// inter_domain written straight into the body to show their numbers.
qrn_umbel_participate_req_t* FullRequest() {
  // The caller owns the returned request and must release it. The envelope is reached through
  // get_container and belongs to the request, so it gets no release of its own.
  qrn_umbel_participate_req_t* r = qrn_umbel_participate_req_create();
  qrn_umbel_msg_t* env = qrn_umbel_participate_req_get_container(r);
  qrn_umbel_msg_set_cid(env, "conf-1");
  qrn_umbel_msg_set_src_chan_id(env, 21);
  // Sets four bits although the wire value expected by the tests is 7 (binary 0111): the bit 0x08
  // must be dropped by the setter.
  qrn_umbel_participate_req_set_comm_type_flags(r, 0x0F);
  // This string is local, and v only points into it. The tests pack the request after this
  // function has returned, so the setter must have taken its own copy of the bytes.
  std::string offer = "offer-doc";
  qrn_bytes_view_t v = View(offer);
  qrn_umbel_participate_req_set_offer(r, &v);
  // Wider than 32 bits on purpose of the check: it must come back as 73588229205, while a path
  // that cut it to 32 bits would give 573785173.
  qrn_umbel_participate_req_set_m_chan_id(r, 0x1122334455ull);
  qrn_umbel_participate_req_set_svc_key(r, kSvcKey.c_str());
  qrn_umbel_participate_req_set_crt(r, 0x101);  // low byte 1: true
  qrn_umbel_participate_req_set_participant(r, "carol");
  qrn_umbel_participate_req_set_room_id(r, "room-7");
  qrn_umbel_participate_req_set_p_zone(r, "zone-p");
  qrn_umbel_participate_req_set_x_zone(r, "zone-x");
  qrn_umbel_participate_req_set_mix_ip(r, "10.0.0.2");
  qrn_umbel_participate_req_set_mix_port(r, 5004);
  qrn_umbel_participate_req_set_dorak_ip(r, "10.0.0.1");
  qrn_umbel_participate_req_set_dev_id(r, "dev-9");
  qrn_user_agent_t* ua = qrn_user_agent_create("linux", "6.1", "box", "00101", "1.0", "2.0", "rel", "acme");
  qrn_umbel_participate_req_set_ua(r, ua);
  // Released straight after being set, yet the tests still find the agent in field 7 of the packed
  // request. The body therefore may not depend on the caller keeping its reference; the feature
  // below is handled the same way.
  qrn_user_agent_release(ua);
  // The first three values pass through unchanged. The 9 is not a known capability and must become
  // 0 while keeping its place, so the count stays 4 and the printer shows CAPA_UNDEFINED last.
  const uint32_t capas[] = {1, 2, 3, 9};
  qrn_umbel_participate_req_set_capas(r, capas, 4);
  qrn_feat_register_t* f[1] = {qrn_feat_register_create(5, true, false)};
  qrn_umbel_participate_req_set_features(r, f, 1);
  qrn_feat_register_release(f[0]);
  qrn_umbel_participate_req_set_net_type(r, QRN_NET_WIFI);
  // Only the 1 maps to a room attribute (ONLY_VS). Both 0 and 4 must arrive as 0 and print as
  // undefined, again without shortening the list.
  const uint32_t attrs[] = {1, 0, 4};
  qrn_umbel_participate_req_set_room_attrs(r, attrs, 3);
  qrn_umbel_participate_req_set_recv_rtp(r, 2);
  qrn_umbel_participate_req_set_max_chan_cnt(r, 30);
  qrn_umbel_participate_req_set_unavail_to_sec(r, 20);
  // Zero is a value here, not an omission: the field must still be on the wire as 102: 0 and
  // decode with its presence flag set.
  qrn_umbel_participate_req_set_path_check(r, 0);
  qrn_umbel_participate_req_set_stid(r, "stid-3");
  qrn_umbel_participate_req_set_svc_id(r, "svc-a");
  qrn_umbel_participate_req_set_tgt_svc_id(r, "svc-b");
  v = View(kCredential);
  qrn_umbel_participate_req_set_credential(r, &v);
  CcParticipateReq* b = qrn_umbel_ops::pb(r);
  // The body takes heap copies, not literals, since its strings are freed together with it. For
  // the optional number below, the has_ flag matters as much as the value: protobuf-c leaves an
  // optional scalar out of the packed bytes when its flag is 0.
  b->ccp = qrn_pb_strdup("ccp=1");
  b->has_inter_domain = 1;
  b->inter_domain = 1;
  return r;
}

// zlib streams made by Python's zlib module, all in one run of the tool:
// each input and output travels as an 8-digit length and its bytes.
std::vector<std::string> ZlibAll(const std::vector<std::string>& inputs) {
  // Returns one stream per input, in the same order. When the tool fails the result is empty, so
  // callers compare the count before indexing.
  std::string in;
  for (const std::string& s : inputs) {
    char len[16];
    // Zero-padded to eight digits, so "a=1" is sent as 00000003a=1. The reader takes exactly eight
    // characters as the length, which limits one input to 99999999 bytes.
    snprintf(len, sizeof len, "%08zu", s.size());
    in += len + s;
  }
  // The program uses the binary buffers of stdin and stdout so that no byte is translated. In the
  // write, the % formatting binds tighter than the +, so the length is formatted first and the
  // stream is appended after it.
  ToolResult r = RunTool(
      "python3 -c \"import sys,zlib\n"
      "d=sys.stdin.buffer.read();o=sys.stdout.buffer\n"
      "while d:\n n=int(d[:8]);z=zlib.compress(d[8:8+n]);o.write(b'%08d'%len(z)+z);d=d[8+n:]\"",
      in);
  std::vector<std::string> out;
  // The status is part of the loop condition, so a failed run yields nothing even if it printed
  // something. Checking for eight remaining bytes keeps substr and stoul from running on a missing
  // length header.
  for (size_t at = 0; r.status == 0 && at + 8 <= r.output.size();) {
    size_t n = std::stoul(r.output.substr(at, 8));
    out.push_back(r.output.substr(at + 8, n));
    // Skips the header and its payload: a first stream of 20 bytes moves the position from 0 to
    // 28, where the next header starts.
    at += 8 + n;
  }
  return out;
}

// A response as the server sends it: fields written into the body, packed
// and decoded again.
struct RspFields {
  // Kept apart from the value because an absent result and an explicit 0 are different messages,
  // and both are tested.
  bool set_result = false;
  uint32_t result = 0;
  uint32_t rel_code = 0;
  const char* phrase = nullptr;
  const char* cfgs = nullptr;
  std::string comp_cfgs;
  // Zero is a legal wire value with its own meaning for the three type fields, so absence needs a
  // negative number.
  int comp_cfgs_type = -1;  // -1: absent
  int contents_type = -1;
  int comp_contents_type = -1;
};

// The object written to is released before decoding, so the returned envelope rests on the packed
// bytes alone. The caller owns that envelope and releases it with qrn_umbel_msg_release; the
// response object inside goes with it.
qrn_umbel_msg_t* DecodedResponse(const RspFields& f, bool is_final = true) {
  qrn_umbel_participate_rsp_t* s = qrn_umbel_participate_rsp_create(is_final);
  if (f.set_result) qrn_umbel_participate_rsp_set_result(s, f.result);
  if (f.rel_code != 0) qrn_umbel_participate_rsp_set_rel_code(s, f.rel_code);
  if (f.phrase != nullptr) qrn_umbel_participate_rsp_set_rel_phrase(s, f.phrase);
  CcParticipateRsp* b = qrn_umbel_ops::pb(s);
  b->releaser = qrn_pb_strdup("faldo");
  if (f.cfgs != nullptr) b->cfgs = qrn_pb_strdup(f.cfgs);
  // Ten bytes without a terminator: a bytes field carries its own length, and readers must rely on
  // that length alone.
  b->answer.data = qrn_pb_memdup("answer-doc", 10);
  b->answer.len = 10;
  b->has_answer = 1;
  b->has_m_chan_id = 1;
  b->m_chan_id = 77;
  if (!f.comp_cfgs.empty()) {
    b->comp_cfgs.data = qrn_pb_memdup(f.comp_cfgs.data(), f.comp_cfgs.size());
    b->comp_cfgs.len = f.comp_cfgs.size();
    b->has_comp_cfgs = 1;
  }
  // Independent of the stream above, so a test can send a type with no stream, or a stream with no
  // type, to reach the refusal and the fallback in read_cfgs.
  if (f.comp_cfgs_type >= 0) {
    b->has_comp_cfgs_type = 1;
    b->comp_cfgs_type = static_cast<QuarnCompType>(f.comp_cfgs_type);
  }
  if (f.contents_type >= 0) {
    b->has_contents_type = 1;
    // The cast lets numbers outside the enum, such as 22, reach the wire, which the conversion
    // test needs. Contents are added only along with a type.
    b->contents_type = static_cast<QuarnContentType>(f.contents_type);
    b->contents.data = qrn_pb_memdup("conf-info", 9);
    b->contents.len = 9;
    b->has_contents = 1;
  }
  if (f.comp_contents_type >= 0) {
    b->has_comp_contents_type = 1;
    b->comp_contents_type = static_cast<QuarnCompType>(f.comp_contents_type);
  }
  std::string packed = UmbelPack(qrn_umbel_participate_rsp_get_container(s));
  qrn_umbel_participate_rsp_release(s);
  // The low byte 0x4E is the code 'N', and the digit before it is the kind: 2 for a final
  // response, 3 for the other one. The id must match the object created above, because it selects
  // how the body is read.
  return UmbelUnpack(is_final ? 0x224E : 0x234E, packed);
}

RspFields ResultFields(bool set_result, uint32_t result, uint32_t rel_code, const char* phrase) {
  RspFields f;
  f.set_result = set_result;
  f.result = result;
  f.rel_code = rel_code;
  f.phrase = phrase;
  return f;
}

// The cast is unchecked, so the envelope must have been decoded under a response id. The pointer
// is borrowed from the envelope and ends with it.
qrn_umbel_participate_rsp_t* RspOf(qrn_umbel_msg_t* m) {
  return static_cast<qrn_umbel_participate_rsp_t*>(qrn_umbel_msg_get_submsg(m));
}

}  // namespace

// protoc reads every field at its own number: stid 31, the service ids at
// 51 and 52, path_check 102 and inter_domain 151; capability 9 as 0 and the
// media bits 0x0F as 7; the Wi-Fi network type as its wire value 1.
TEST(UmbelParticipateReq, EveryFieldAtItsNumberForProtoc) {
  LogCapture log;
  qrn_umbel_participate_req_t* r = FullRequest();
  std::string packed = UmbelPack(qrn_umbel_participate_req_get_container(r));
  // Raw decoding needs no schema, so a wrong field number shows up here even if packing and
  // unpacking agree with each other. Repeated values appear one per line because they are sent
  // unpacked; a packed list would show as a single field.
  EXPECT_EQ(ProtocDecodeRaw(packed),
            "1 {\n  1: \"conf-1\"\n  2: 21\n}\n"
            "2 {\n  51 {\n"
            "    1: \"carol\"\n    2: \"room-7\"\n    3: \"zone-p\"\n    4: \"zone-x\"\n"
            "    5: \"10.0.0.1\"\n    6: \"10.0.0.2\"\n"
            "    7 {\n      1: \"linux\"\n      2: \"6.1\"\n      3: \"box\"\n      4: \"00101\"\n"
            "      5: \"1.0\"\n      6: \"2.0\"\n      7: \"rel\"\n      8: \"acme\"\n    }\n"
            "    8: \"dev-9\"\n    9: 7\n    10: 1\n    10: 2\n    10: 3\n    10: 0\n"
            "    11: \"offer-doc\"\n"
            "    12: \"CRED-\\001\\002ccccccccccccccccccccccccc\"\n"
            "    13: \"svc-KEY-7f3a9\"\n    14: 1\n    15: 73588229205\n    16: 1\n    17: 5004\n"
            "    18 {\n      1: 5\n      2: 1\n      3: 0\n    }\n"
            "    19: 1\n    19: 0\n    19: 0\n    20: 2\n    21: \"ccp=1\"\n    22: 30\n    23: 20\n"
            "    31: \"stid-3\"\n    51: \"svc-a\"\n    52: \"svc-b\"\n    102: 0\n    151: 1\n"
            "  }\n}\n");
  qrn_umbel_participate_req_release(r);
}

TEST(UmbelParticipateReq, RoundTripKeepsEveryField) {
  LogCapture log;
  qrn_umbel_participate_req_t* r = FullRequest();
  std::string packed = UmbelPack(qrn_umbel_participate_req_get_container(r));
  // Released before decoding so that the checks below cannot succeed through memory shared with
  // the sender's object.
  qrn_umbel_participate_req_release(r);

  // Kind 1, request, with code 'N' in the low byte.
  qrn_umbel_msg_t* rx = UmbelUnpack(0x214E, packed);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(rx->body->body_case, 51);
  auto* obj = static_cast<qrn_umbel_participate_req_t*>(qrn_umbel_msg_get_submsg(rx));
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(obj->base.obj.label, "participate-req");
  // The object and its envelope must point at each other, since callers may start from either one.
  EXPECT_EQ(qrn_umbel_participate_req_get_container(obj), rx);
  const CcParticipateReq* b = rx->body->participate_req;
  EXPECT_STREQ(b->participant, "carol");
  EXPECT_STREQ(b->room_id, "room-7");
  EXPECT_STREQ(b->p_zone, "zone-p");
  EXPECT_STREQ(b->x_zone, "zone-x");
  EXPECT_STREQ(b->dorak_ip, "10.0.0.1");
  EXPECT_STREQ(b->mix_ip, "10.0.0.2");
  ASSERT_NE(b->ua, nullptr);
  EXPECT_STREQ(b->ua->os_name, "linux");
  EXPECT_STREQ(b->dev_id, "dev-9");
  EXPECT_TRUE(b->has_comm_type_flags);
  EXPECT_EQ(b->comm_type_flags, 7);
  ASSERT_EQ(b->n_capas, 4u);
  EXPECT_EQ(b->capas[0], 1);
  EXPECT_EQ(b->capas[2], 3);
  EXPECT_EQ(b->capas[3], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->offer.data), b->offer.len), "offer-doc");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->credential.data), b->credential.len), kCredential);
  EXPECT_STREQ(b->svc_key, kSvcKey.c_str());
  EXPECT_EQ(b->net_type, QUARN_NET_TYPE__WIFI);
  EXPECT_TRUE(b->has_m_chan_id);
  EXPECT_EQ(b->m_chan_id, 0x1122334455ull);
  EXPECT_TRUE(b->has_crt && b->crt);
  EXPECT_EQ(b->mix_port, 5004u);
  ASSERT_EQ(b->n_features, 1u);
  EXPECT_EQ(b->features[0]->fid, 5u);
  ASSERT_EQ(b->n_room_attrs, 3u);
  EXPECT_EQ(b->room_attrs[0], QUARN_ROOM_ATTR__ONLY_VS);
  EXPECT_EQ(b->room_attrs[2], 0);
  EXPECT_EQ(b->recv_rtp, QUARN_UE_RECV_RTP__XRTP);
  EXPECT_STREQ(b->ccp, "ccp=1");
  EXPECT_EQ(b->max_chan_cnt, 30u);
  EXPECT_TRUE(b->has_unavail_to_sec);
  EXPECT_EQ(b->unavail_to_sec, 20u);
  EXPECT_STREQ(b->stid, "stid-3");
  EXPECT_STREQ(b->svc_id, "svc-a");
  EXPECT_STREQ(b->tgt_svc_id, "svc-b");
  // FullRequest never sets this field, so it shows that an absent string decodes to a null pointer
  // and not to an empty string.
  EXPECT_EQ(b->ue_public_addr, nullptr);
  // Presence and value are checked separately: false with the flag set is a sent 0, which an
  // absent field would not show.
  EXPECT_TRUE(b->has_path_check);
  EXPECT_FALSE(b->path_check);
  EXPECT_TRUE(b->has_inter_domain && b->inter_domain);
  qrn_umbel_msg_release(rx);
}

// Built the way the send operation does without service key, crt, room
// attributes, receive mode and channel count: only path_check and
// unavail_to_sec travel besides the always-set fields; an empty credential
// leaves the field out.
TEST(UmbelParticipateReq, OptionalFieldsStayAbsent) {
  LogCapture log;
  qrn_umbel_participate_req_t* r = qrn_umbel_participate_req_create();
  qrn_umbel_participate_req_set_participant(r, "carol");
  qrn_umbel_participate_req_set_svc_key(r, "");  // refused, logged
  qrn_umbel_participate_req_set_p_zone(r, "");
  const uint32_t none[] = {0};
  // A valid pointer with a count of 0 adds no element, so the repeated field vanishes from the
  // wire.
  qrn_umbel_participate_req_set_capas(r, none, 0);
  qrn_umbel_participate_req_set_room_attrs(r, none, 0);
  // Zero seconds must still be sent, as 23: 0 in the dump, unlike the empty strings and lists
  // around it.
  qrn_umbel_participate_req_set_unavail_to_sec(r, 0);
  qrn_umbel_participate_req_set_path_check(r, 0);
  std::string empty;
  qrn_bytes_view_t v = View(empty);
  qrn_umbel_participate_req_set_credential(r, &v);
  // Compares the whole dump, so any extra field fails the test. The envelope's first part is
  // present but empty, which protoc prints as an empty string.
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_participate_req_get_container(r))),
            "1: \"\"\n2 {\n  51 {\n    1: \"carol\"\n    23: 0\n    102: 0\n  }\n}\n");
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set svc_key, strlen is 0"));
  EXPECT_TRUE(log.Has("QRN_UMBEL_MSG", "cannot set p_zone, strlen is 0"));
  qrn_umbel_participate_req_release(r);
}

// Secrets never reach the printed text or the log: the credential and the
// service key show their lengths only.
TEST(UmbelParticipateReq, PrintShowsSecretsByLengthOnly) {
  // Starts capturing before the request is built, so log lines written by the setters are searched
  // for the key as well as those from printing.
  LogCapture log;
  qrn_umbel_participate_req_t* r = FullRequest();
  std::string text = Print(qrn_umbel_participate_req_get_container(r));
  EXPECT_NE(text.find("MSG[ MSGID_CC_PARTICIPATE_REQ ]"), std::string::npos) << text;
  EXPECT_NE(text.find("credential:[32bytes]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("svc_key:[13bytes]\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(kSvcKey), std::string::npos);
  EXPECT_EQ(text.find("CRED-"), std::string::npos);
  EXPECT_FALSE(log.HasPart(kSvcKey));
  // Field order and value forms of the printer.
  const char* order[] = {"participant:[carol]", "room_id:[room-7]", "mix_port:[5004]", "ua:[",
                         "comm_type_flags:[",   "capas:[CAPA_CFGS_ZLIB,CAPA_PROC_STRM_REQ,CAPA_COMP_NOTIFY_ZLIB,CAPA_UNDEFINED]",
                         "offer:[9bytes]",      "net_type:[NET_WIFI]", "m_chan_id:[73588229205]", "crt:[true]",
                         "path_check:[false]",  "features:[[",        "stid:[stid-3]",  "tgt_svc_id:[svc-b]",
                         "room_attrs:[ONLY_VS,undefined,undefined]", "recv_rtp:[XRTP]", "max_chan_cnt:[30]",
                         "unavail_to_sec:[20]"};
  // Each search starts at the previous match, so the parts must appear in the listed order; other
  // fields may stand between them.
  size_t at = 0;
  for (const char* part : order) {
    size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << text;
    at = found;
  }
  qrn_umbel_participate_req_release(r);
}

// Every refused call must return to the caller after logging, as the test goes on using the same
// objects. The message argument is checked before the value, each with its own text.
TEST(UmbelParticipateReq, NullArgumentsAreRefused) {
  LogCapture log;
  qrn_umbel_participate_req_set_room_id(nullptr, "x");
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_participate_req_set_room_id", "cannot set room_id, msg is null"));
  qrn_umbel_participate_req_t* r = qrn_umbel_participate_req_create();
  qrn_umbel_participate_req_set_room_id(r, nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_participate_req_set_room_id", "cannot set room_id, room_id is null"));
  qrn_umbel_participate_req_set_ua(r, nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_participate_req_set_ua", "cannot set ua, ua is null"));
  qrn_umbel_participate_req_set_capas(r, nullptr, 2);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_participate_req_set_capas", "cannot set capas, capas is null"));
  EXPECT_EQ(qrn_umbel_participate_req_create_from_cmsg(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_participate_req_create_from_cmsg",
                        "cannot create participate_req, cmsg is null"));
  EXPECT_FALSE(qrn_umbel_participate_rsp_get_contents_type(nullptr, nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_participate_rsp_get_contents_type", "cannot get contents_type, msg is null"));
  // A real response is needed to get past the first check and reach the one for the output
  // pointer.
  qrn_umbel_participate_rsp_t* s = qrn_umbel_participate_rsp_create(true);
  EXPECT_FALSE(qrn_umbel_participate_rsp_get_contents_type(s, nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_umbel_participate_rsp_get_contents_type", "cannot get contents_type, buffer is null"));
  qrn_bytes_view_t cfg{};
  // A null response or a null output view gives an error code, while the null buffer of size 0 is
  // passed in both calls.
  EXPECT_EQ(qrn_umbel_participate_rsp_read_cfgs(nullptr, nullptr, 0, &cfg), QRN_ERR_INVALID_PARAM);
  EXPECT_EQ(qrn_umbel_participate_rsp_read_cfgs(s, nullptr, 0, nullptr), QRN_ERR_INVALID_PARAM);
  qrn_umbel_participate_rsp_release(s);
  qrn_umbel_participate_req_release(r);
}

// The fields the call engine reads from a decoded response.
TEST(UmbelParticipateRsp, DecodedFieldsAndResult) {
  LogCapture log;
  struct Case {
    const char* name;
    RspFields f;
    uint32_t want_result;
    int32_t want_code;
  };
  Case cases[] = {
      {"no result field", ResultFields(false, 0, 0, nullptr), QRN_RESULT_OK, 0},
      {"OK", ResultFields(true, 0, 0, nullptr), QRN_RESULT_OK, 0},
      {"NOK", ResultFields(true, 1, 401, "room is full"), QRN_RESULT_NOK, 401},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wire value 21 must read as the channel info type, so this also covers a type whose number
    // differs between the wire and the API.
    c.f.contents_type = 21;
    qrn_umbel_msg_t* rx = DecodedResponse(c.f);
    ASSERT_NE(rx, nullptr);
    qrn_umbel_participate_rsp_t* o = RspOf(rx);
    ASSERT_NE(o, nullptr);
    qrn_result_t* res = qrn_umbel_msg_get_result(rx);
    ASSERT_NE(res, nullptr);
    // Both ways to the result give the same object. It is borrowed: the loop releases only the
    // envelope.
    EXPECT_EQ(res, qrn_umbel_participate_rsp_result(o));
    EXPECT_EQ(qrn_result_get_result(res), c.want_result);
    EXPECT_EQ(qrn_result_get_code(res), c.want_code);
    EXPECT_STREQ(qrn_umbel_participate_rsp_get_releaser(o), "faldo");
    EXPECT_EQ(Str(qrn_umbel_participate_rsp_get_answer(o)), "answer-doc");
    uint64_t chan = 0;
    EXPECT_TRUE(qrn_umbel_participate_rsp_get_m_chan_id(o, &chan));
    EXPECT_EQ(chan, 77u);
    uint32_t type = 0;
    EXPECT_TRUE(qrn_umbel_participate_rsp_get_contents_type(o, &type));
    EXPECT_EQ(type, QRN_CONTENT_TYPE_CHANNEL_INFO);
    EXPECT_EQ(Str(qrn_umbel_participate_rsp_get_contents(o)), "conf-info");
    // A marker value: when the field is absent the getter returns false and must leave the output
    // untouched, so 55 has to survive both calls.
    uint32_t comp = 55;
    EXPECT_FALSE(qrn_umbel_participate_rsp_get_comp_contents_type(o, &comp));  // plain
    EXPECT_EQ(comp, 55u);
    EXPECT_FALSE(qrn_umbel_participate_rsp_get_comp_cfgs_type(o, &comp));
    qrn_umbel_msg_release(rx);
  }
  // A response that is not final has no result object, even when its body carries the result field
  // with a NOK value.
  RspFields prov;
  prov.set_result = true;
  prov.result = 1;
  qrn_umbel_msg_t* rx = DecodedResponse(prov, false);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_result(rx), nullptr);
  qrn_umbel_msg_release(rx);
}

// Content types on the wire and as the call engine reads them, and the
// compression getters (0 none, any other value ZLIB).
TEST(UmbelParticipateRsp, EnumGettersConvert) {
  LogCapture log;
  // Wire numbers 8 and 22 have no counterpart and read as 0, while 11 and 21 map to 8 and 9. The
  // getter still returns true for unknown numbers, because its return value reports presence, not
  // recognition.
  const struct {
    int wire;
    uint32_t want;
  } types[] = {{0, 0}, {1, 1}, {5, 5}, {7, 7}, {8, 0}, {11, 8}, {21, 9}, {22, 0}};
  for (const auto& t : types) {
    RspFields f;
    f.contents_type = t.wire;
    f.comp_contents_type = t.wire;
    f.comp_cfgs_type = 0;
    qrn_umbel_msg_t* rx = DecodedResponse(f);
    ASSERT_NE(rx, nullptr);
    // Starts at 99, which no row expects, so a getter that returns true without writing is
    // noticed.
    uint32_t out = 99;
    EXPECT_TRUE(qrn_umbel_participate_rsp_get_contents_type(RspOf(rx), &out));
    EXPECT_EQ(out, t.want) << t.wire;
    EXPECT_TRUE(qrn_umbel_participate_rsp_get_comp_contents_type(RspOf(rx), &out));
    EXPECT_EQ(out, t.wire != 0 ? 1u : 0u) << t.wire;
    // A type of 0 that was sent returns true with 0, in contrast to an absent type, which returns
    // false.
    EXPECT_TRUE(qrn_umbel_participate_rsp_get_comp_cfgs_type(RspOf(rx), &out));
    EXPECT_EQ(out, 0u);
    qrn_umbel_msg_release(rx);
  }
}

// The configuration an accepted participation carries: a zlib stream made
// by Python is inflated and preferred over the plain text; type 0 or absent
// falls back to cfgs; a corrupt, missing or oversized stream is refused,
// never cut.
TEST(UmbelParticipateRsp, CompressedConfiguration) {
  LogCapture log;
  std::string config = "video.max_bitrate=1200\naudio.codec=opus\n";
  // Grows the text to at least 1500 bytes with varying lines, so the stream holds real compressed
  // data and not one short block.
  for (int i = 0; config.size() < 1500; ++i) config += "key" + std::to_string(i) + "=value\n";
  std::string exact(QRN_UMBEL_PARTICIPATE_CFGS_MAX, 'k');
  std::string over(QRN_UMBEL_PARTICIPATE_CFGS_MAX + 1, 'k');
  std::vector<std::string> zs = ZlibAll({config, exact, over});
  // Must come before any indexing: without a working python3 the vector is empty.
  ASSERT_EQ(zs.size(), 3u) << "python3 zlib not available";
  const std::string& z = zs[0];
  std::string corrupt = z;
  // XOR with a non-zero constant is certain to change the byte, and the length stays the same, so
  // only the content is damaged.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  // A zlib stream ends in a four-byte checksum; cutting six bytes removes it and the last two
  // bytes of compressed data.
  std::string truncated = z.substr(0, z.size() - 6);

  struct Case {
    const char* name;
    std::string comp;
    int comp_type;
    const char* cfgs;
    int32_t want_rc;
    std::string want;
  };
  // In the refused rows, a present plain=1 must not be used instead: a non-zero type commits the
  // reader to the stream, and failure gives an error with an empty view.
  const Case cases[] = {
      {"zlib preferred over cfgs", z, 1, "plain=1", QRN_ERR_OK, config},
      {"unknown non-zero type reads as zlib", z, 9, nullptr, QRN_ERR_OK, config},
      {"exactly the limit", zs[1], 1, nullptr, QRN_ERR_OK, exact},
      {"type 0 uses cfgs", z, 0, "plain=1", QRN_ERR_OK, "plain=1"},
      {"type absent uses cfgs", z, -1, "plain=1", QRN_ERR_OK, "plain=1"},
      {"nothing gives empty", "", -1, nullptr, QRN_ERR_OK, ""},
      {"corrupt stream refused", corrupt, 1, "plain=1", QRN_ERR_INVALID_MSG, ""},
      {"truncated stream refused", truncated, 1, nullptr, QRN_ERR_INVALID_MSG, ""},
      {"over the limit refused", zs[2], 1, nullptr, QRN_ERR_INVALID_MSG, ""},
      {"type without stream refused", "", 1, "plain=1", QRN_ERR_INVALID_MSG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a message logged by an earlier refused case would satisfy the log check of a
    // later one.
    log.Clear();
    RspFields f;
    f.comp_cfgs = c.comp;
    f.comp_cfgs_type = c.comp_type;
    f.cfgs = c.cfgs;
    qrn_umbel_msg_t* rx = DecodedResponse(f);
    ASSERT_NE(rx, nullptr);
    std::vector<uint8_t> buffer(QRN_UMBEL_PARTICIPATE_CFGS_MAX, 0xee);
    // Preset to a non-empty view, so the checks prove that read_cfgs resets it on failure and when
    // there is no configuration.
    qrn_bytes_view_t cfg{reinterpret_cast<const uint8_t*>("x"), 1};
    EXPECT_EQ(qrn_umbel_participate_rsp_read_cfgs(RspOf(rx), buffer.data(), buffer.size(), &cfg), c.want_rc);
    // Compared before the envelope is released: a view owns no bytes, so both the envelope and the
    // buffer must still be alive here.
    EXPECT_EQ(Str(cfg), c.want);
    if (c.want_rc != QRN_ERR_OK) {
      EXPECT_EQ(cfg.data, nullptr);
      EXPECT_TRUE(log.HasPart("cannot read comp_cfgs")) << c.name;
    }
    qrn_umbel_msg_release(rx);
  }
}

TEST(UmbelParticipateRsp, CompressedConfigurationNeedsRoomForTheLimit) {
  LogCapture log;
  RspFields f;
  // The explicit length is required because the stream contains zero bytes; built from the literal
  // alone, the string would end after six bytes.
  f.comp_cfgs = std::string("\x78\x9c\x4b\xb4\x35\x04\x00\x01\xd1\x00\xd0", 11);  // zlib of "a=1"
  f.comp_cfgs_type = 1;
  qrn_umbel_msg_t* rx = DecodedResponse(f);
  ASSERT_NE(rx, nullptr);
  std::vector<uint8_t> small(100);
  qrn_bytes_view_t cfg{};
  // The inflated text is 3 bytes and would fit into 100, yet the call must refuse: the buffer has
  // to hold the full limit whatever the actual size.
  EXPECT_EQ(qrn_umbel_participate_rsp_read_cfgs(RspOf(rx), small.data(), small.size(), &cfg), QRN_ERR_BUFF_TOO_SHORT);
  EXPECT_EQ(cfg.length, 0u);
  qrn_umbel_msg_release(rx);
}

// A NOK answer built from a result object: result, code and phrase.
TEST(UmbelParticipateRsp, NegativeAnswerFromResultObject) {
  LogCapture log;
  qrn_umbel_participate_rsp_t* s = qrn_umbel_participate_rsp_create(true);
  qrn_result_t* nok = qrn_result_create_nok(112, "not supported");
  qrn_umbel_participate_rsp_set_result_t(s, nok);
  // The result object is released before packing, so the response must already hold the code and
  // phrase itself.
  qrn_result_release(nok);
  EXPECT_EQ(ProtocDecodeRaw(UmbelPack(qrn_umbel_participate_rsp_get_container(s))),
            "1: \"\"\n2 {\n  52 {\n    1: 1\n    2: 112\n    3: \"not supported\"\n  }\n}\n");
  std::string text = Print(qrn_umbel_participate_rsp_get_container(s));
  // Checks the printed forms: the code appears by name and number, and the configuration that was
  // never set prints as no-str.
  EXPECT_NE(text.find("result:[RESULT_NOK]\nrel_code:[INVALID_MSG(112)]\nrel_phrase:[not supported]\ncfgs:[no-str]\n"),
            std::string::npos)
      << text;
  qrn_umbel_participate_rsp_release(s);
}

// Mutated valid requests and responses decode or are refused, never crash.
TEST(UmbelParticipate, MutatedMessagesNeverCrash) {
  LogCapture log(0);
  qrn_umbel_participate_req_t* r = FullRequest();
  std::vector<std::string> seeds = {UmbelPack(qrn_umbel_participate_req_get_container(r))};
  qrn_umbel_participate_req_release(r);
  RspFields f;
  f.set_result = true;
  f.result = 1;
  f.rel_code = 486;
  f.phrase = "busy";
  f.cfgs = "a=1";
  f.comp_cfgs = std::string("\x78\x9c\x4b\xb2\x35\x02\x00\x01\xd5\x00\xd2", 11);  // zlib of "b=2"
  f.comp_cfgs_type = 1;
  f.contents_type = 1;
  f.comp_contents_type = 1;
  qrn_umbel_msg_t* rx = DecodedResponse(f);
  ASSERT_NE(rx, nullptr);
  // Packs the decoded envelope again, so the second seed is a complete response. The rounds
  // alternate between the two seeds.
  seeds.push_back(UmbelPack(rx));
  qrn_umbel_msg_release(rx);
  // Each mutated copy is decoded as all three kinds, so 1000 rounds give 3000 attempts and request
  // bytes are also read under response ids. The generator is seeded from the code, which makes
  // every run repeat the same edits.
  UmbelMutationStats st = UmbelMutateAndDecode('N', seeds, 1000, [](qrn_umbel_msg_t* m) {
    // Requests must leave here, since RspOf would cast their object to the wrong type. The body
    // itself is known to be present, as the helper calls this only for a non-null one.
    if (((m->msg_id >> 8) & 0xf) == 1) return;
    auto* o = RspOf(m);
    // Allocated at exactly the limit for each envelope, so that under ASan a single byte written
    // past it is reported.
    std::vector<uint8_t> buffer(QRN_UMBEL_PARTICIPATE_CFGS_MAX);
    qrn_bytes_view_t cfg{};
    qrn_umbel_participate_rsp_read_cfgs(o, buffer.data(), buffer.size(), &cfg);
    uint32_t v = 0;
    qrn_umbel_participate_rsp_get_contents_type(o, &v);
    Str(qrn_umbel_participate_rsp_get_contents(o));
    // Walks the string to its terminator, so a missing one shows up as a read past the end.
    if (const char* s = qrn_umbel_participate_rsp_get_cfgs(o)) (void)strlen(s);
  });
  // Lower bounds on both outcomes guard the test's worth: if nearly everything were refused, the
  // getters would hardly run, and if nearly everything decoded, the edits would hardly matter.
  EXPECT_GT(st.decoded, 50);
  EXPECT_GT(st.refused, 100);
}

// Every field of every body of the family survives packing and decoding,
// and protoc reads each one by its schema name.
TEST(UmbelParticipate, EveryBodyRoundTripsEveryField) {
  LogCapture log;
  // Works from the module descriptors, so it also reaches fields that FullRequest and RspFields
  // leave out, such as ue_public_addr.
  UmbelRoundTripEveryField(&qrn_umbel_participate_req_module);
  UmbelRoundTripEveryField(&qrn_umbel_participate_rsp_module);
}

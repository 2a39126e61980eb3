/*
 * Checks the binary form of an entity from both ends: entities built here are encoded and read by
 * protoc and a Python peer, and bytes made by those tools are decoded here. TwoSessionOffer
 * supplies the full sample for the layout, buffer size and truncation tests. The tables of cases
 * pair an input with a check function and run it through one shared loop. Log lines are compared
 * as well, since a skipped element shows itself there and in what is absent from the result.
 */
#include "signalling/halden/hld_binary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "halden_message.pb.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/halden/hld_pmap.h"
#include "signalling/halden/tests/hld_test_util.h"

using hldtest::Block;
using hldtest::BytesOf;
using hldtest::Decode;
using hldtest::Encode;

namespace {

// Lists the profile names in their stored order, so a comparison also proves that the order
// survived. The session is not tested for null: `id` must exist.
std::vector<std::string> PmapNames(hld_entity_t* e, int id) {
  std::vector<std::string> names;
  hld_sess_t* s = hld_entity_get_sess(e, id);
  for (int i = 0; i < static_cast<int>(osm_array_get_count(s->pmaps)); ++i) {
    names.push_back(static_cast<hld_pmap_entry_t*>(osm_array_obj_get(s->pmaps, i))->name);
  }
  return names;
}

// A null `nonce` means no nonce at all, which is different from an empty one. The return type is
// void because ASSERT_GE needs that; a failure leaves this helper but not the calling test.
void AddCrypto(hld_entity_t* e, int id, const char* suite, int64_t kdf, const std::string& key,
               const std::string* nonce) {
  osm_bytes_t* k = Block(key);
  osm_bytes_t* n = nonce != nullptr ? Block(*nonce) : nullptr;
  hld_crypto_data_t d{suite, kdf, n, k};
  ASSERT_GE(hld_entity_add_crypto(e, id, &d), 0) << suite;
  // The blocks are given up here although their bytes are encoded later, so the entity has to keep
  // its own hold on them.
  osm_mem_release(k);
  osm_mem_release(n);
}

// Two sessions with everything the wire form carries, plus a few values it does not.
hld_entity_t* TwoSessionOffer() {
  hld_entity_t* e = hld_entity_create(nullptr, "offer");
  int a = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
  hld_entity_sess_set_directional_br(e, a, HLD_RECV, 32);
  // A send limit has no place in the wire form; the expected text must show 32 and no 500.
  hld_entity_sess_set_directional_br(e, a, HLD_SEND, 500);  // never sent
  hld_entity_sess_add_pmap(e, a, "normal-audio");
  hld_entity_sess_add_pmap(e, a, "data");
  hld_entity_set_rtp(e, a, 111, 1000, 2000);
  hld_entity_add_rtp_xsrcid(e, a, 'a', 5, 0);
  hld_entity_set_fec(e, a, 120, HLD_TRANSPORT_RTP, 11, 12);
  // The length is given because the key starts with a zero byte; without it the string would end
  // up empty.
  AddCrypto(e, a, HLD_CRYPTO_SUITE_SRTP, 0, std::string("\0\1\2", 3), nullptr);
  const std::string nonce("\0\4", 2);
  AddCrypto(e, a, HLD_CRYPTO_SUITE_E2EE, 70000, std::string("\0\3", 2), &nonce);
  // Adding it must succeed, as AddCrypto asserts, so its absence from the bytes is the encoder's
  // decision.
  AddCrypto(e, a, "Future_suite", 0, "zz", nullptr);  // unknown suites stay local
  hld_xfeat_data_t f{2, 3};
  hld_entity_add_xfeat(e, a, &f);

  // Differs from A on purpose of coverage: receive only, initial state false, no RTP and no
  // limits, so the optional parts are seen missing.
  int v = hld_entity_add_named_session(e, "V", HLD_RECV);
  hld_entity_sess_set_initial_state(e, v, false);
  hld_entity_sess_add_pmap(e, v, "normal-video");
  // The transport is set but is not RTP: the FEC element is still sent, without an rtp member, and
  // its two zero ids are written out.
  hld_entity_set_fec(e, v, 100, 2, 0, 0);

  // The id -1 puts this entry and the feature below on the entity itself, at top-level fields 2
  // and 3.
  AddCrypto(e, -1, HLD_CRYPTO_SUITE_SRTP, 0, std::string("\0\5", 2), nullptr);
  f = {3, 1};
  hld_entity_add_xfeat(e, -1, &f);
  return e;
}

}  // namespace

// protoc's own reading of our bytes: sessions, crypto and features at fields
// 1, 2 and 3; head fields only where present; every profile number its own
// field-50 varint; crypto as field 2 or 3 inside its element.
TEST(HldBinary, DecodeRawShowsTheWireLayout) {
  hld_entity_t* e = TwoSessionOffer();
  std::string bytes = Encode(e);
  ASSERT_FALSE(bytes.empty());
  ToolResult r = hldtest::DecodeRaw(bytes);
  ASSERT_EQ(r.status, 0);
  // The letter 'a' travels as 97, and "normal-audio" and "data" as the numbers 1 and 6. The
  // session's RTP block appears a second time inside its FEC block. Initial state false is written
  // as 0 and not left out, because the decoder insists on that field.
  const char* expected = R"(1 {
  1 {
    1: "A"
    2: 3
    3: 1
    4: 32
    50: 1
    50: 6
  }
  2 {
    1: 111
    11: 1000
    12 {
      1: 97
      2: 5
    }
    61: 2000
  }
  3 {
    1: 120
    2 {
      1: 111
      11: 1000
      12 {
        1: 97
        2: 5
      }
      61: 2000
    }
    11: 11
    61: 12
  }
  50 {
    2 {
      1: "\000\001\002"
    }
  }
  50 {
    3 {
      1: "\000\003"
      2: 70000
      3: "\000\004"
    }
  }
  51 {
    1: 2
    2: 3
  }
}
1 {
  1 {
    1: "V"
    2: 2
    3: 0
    50: 2
  }
  3 {
    1: 100
    11: 0
    61: 0
  }
}
2 {
  2 {
    1: "\000\005"
  }
}
3 {
  1: 3
  2: 1
}
)";
  // Comparing the whole text also catches anything sent that should stay local, such as the 500 or
  // Future_suite.
  EXPECT_EQ(r.output, expected);
  hld_entity_release(e);
}

// Bytes from Python's protobuf module over an independently written schema.
TEST(HldBinary, DecodesPythonPeerBytes) {
  ToolResult r = hldtest::PeerPy("make");
  ASSERT_EQ(r.status, 0);
  ASSERT_FALSE(r.output.empty());
  hld_entity_t* e = Decode(r.output);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->role, 1u);
  EXPECT_STREQ(e->obj.label, "decoded");
  ASSERT_EQ(hld_entity_get_named_session_count(e), 2);

  // Ids are positions in the order of the message, so A is 0 and V is 1.
  const int a = 0, v = 1;
  EXPECT_STREQ(hld_entity_sess_get_name(e, a), "A");
  EXPECT_EQ(hld_entity_sess_get_direction(e, a), 3u);
  EXPECT_TRUE(hld_entity_sess_get_initial_state(e, a));
  EXPECT_EQ(hld_entity_sess_get_directional_br(e, a, HLD_RECV), 32);
  // The send limit was not part of the message and reads as unset.
  EXPECT_EQ(hld_entity_sess_get_directional_br(e, a, HLD_SEND), 0);
  EXPECT_EQ(PmapNames(e, a), (std::vector<std::string>{"normal-audio", "data"}));
  EXPECT_EQ(hld_entity_rtp_get_payload(e, a), 111);
  EXPECT_EQ(hld_entity_rtp_get_lsrcid(e, a), 1000u);
  EXPECT_EQ(hld_entity_rtp_get_rsrcid(e, a), 2000u);
  EXPECT_EQ(hld_entity_rtp_get_xlsrcid(e, a, 'a'), 5u);  // type 0x161 reads as letter 0x61
  EXPECT_EQ(hld_entity_rtp_get_xrsrcid(e, a, 'b'), 6u);
  EXPECT_EQ(hld_entity_fec_get_payload(e, a), 120u);
  EXPECT_EQ(hld_entity_get_sess(e, a)->fec.transport, HLD_TRANSPORT_RTP);
  EXPECT_EQ(hld_entity_fec_get_lsrcid(e, a), 11u);
  EXPECT_EQ(hld_entity_fec_get_rsrcid(e, a), 12u);
  ASSERT_EQ(hld_entity_get_crypto_count(e, a), 1u);
  hld_crypto_data_t c{};
  ASSERT_TRUE(hld_entity_get_crypto_data(e, a, 0, &c));
  EXPECT_STREQ(c.suite, "E2EE_basic_crypto");
  EXPECT_EQ(c.kdf_iter, 1000);
  std::string key, nonce;
  // Gives the 16 key bytes 0x20 to 0x2f and the 12 nonce bytes 0x40 to 0x4b, the same runs that
  // appear as hex in the JSON below.
  for (int i = 0x20; i < 0x30; ++i) key += static_cast<char>(i);
  for (int i = 0x40; i < 0x4c; ++i) nonce += static_cast<char>(i);
  EXPECT_EQ(BytesOf(c.key), key);
  EXPECT_EQ(BytesOf(c.nonce), nonce);
  hld_xfeat_data_t f{};
  ASSERT_TRUE(hld_entity_get_xfeat_data(e, a, 0, &f));
  EXPECT_EQ(f.id, 2u);
  EXPECT_EQ(f.version, 3u);

  EXPECT_STREQ(hld_entity_sess_get_name(e, v), "V");
  EXPECT_EQ(hld_entity_sess_get_direction(e, v), 2u);
  EXPECT_FALSE(hld_entity_sess_get_initial_state(e, v));
  EXPECT_EQ(hld_entity_sess_get_directional_fps(e, v, HLD_RECV), 15);
  EXPECT_EQ(hld_entity_sess_get_directional_vres(e, v, HLD_RECV), 3);
  // The third number is outside the table, yet it keeps its place in the list under the name
  // "UNDEFINE".
  EXPECT_EQ(PmapNames(e, v), (std::vector<std::string>{"normal-video", "avc-video", "UNDEFINE"}));
  EXPECT_EQ(hld_entity_get_sess(e, v)->transport, HLD_TRANSPORT_NONE);
  // The payload is kept even though the transport reads as none; the encoder later goes by the
  // transport and leaves this FEC out.
  EXPECT_EQ(hld_entity_fec_get_payload(e, v), 121u);
  EXPECT_EQ(hld_entity_get_sess(e, v)->fec.transport, HLD_TRANSPORT_NONE);  // no rtp member

  ASSERT_EQ(hld_entity_get_crypto_count(e, -1), 1u);
  ASSERT_TRUE(hld_entity_get_crypto_data(e, -1, 0, &c));
  EXPECT_STREQ(c.suite, "Normal_SRTP");
  EXPECT_EQ(BytesOf(c.key), std::string("\1\2\3"));
  // A plain SRTP entry has no nonce, and that must read as null and not as an empty block.
  EXPECT_EQ(c.nonce, nullptr);
  ASSERT_TRUE(hld_entity_get_xfeat_data(e, -1, 0, &f));
  EXPECT_EQ(f.id, 7u);
  EXPECT_EQ(f.version, 1u);

  // Our encoding of what we read, as the Python peer reads it: the unknown
  // profile is left out, FEC without a transport is not sent, the letter is
  // sent as its own code.
  ToolResult back = hldtest::PeerPy("read", Encode(e));
  ASSERT_EQ(back.status, 0);
  // The same fragment is used twice below, because the session's RTP parameters are repeated
  // inside its FEC element. The type is 97 now, no longer 0x161, since decoding kept only the low
  // byte.
  const std::string rtp =
      R"("local_srcid":1000,"local_xsrcs":[{"srcid":5,"type":97}],"payload":111,"remote_srcid":2000,)"
      R"("remote_xsrcs":[{"srcid":6,"type":98}])";
  // V has lost two things against the input: its "UNDEFINE" profile, leaving [2,3], and its FEC.
  const std::string expected =
      R"({"dcrypto":[{"simple":{"key":"010203"}}],"dfeat":[{"id":7,"version":1}],"session":[)"
      R"({"fec":{"local_srcid":11,"payload":120,"remote_srcid":12,"rtp":{)" + rtp + R"(}},)"
      R"("head":{"direction":3,"initial_state":1,"name":"A","pmap_list":[1,6],"rx_kbps":32},)"
      R"("rtp":{)" + rtp + R"(},)"
      R"("scrypto":[{"e2ee":{"kdf_iter":1000,"key":"202122232425262728292a2b2c2d2e2f",)"
      R"("nonce":"404142434445464748494a4b"}}],"sfeat":[{"id":2,"version":3}]},)"
      R"({"head":{"direction":2,"initial_state":0,"name":"V","pmap_list":[2,3],"rx_fps":15,"rx_vres":3}}]})"
      "\n";
  EXPECT_EQ(back.output, expected);
  hld_entity_release(e);
}

// Encoding rules, each checked by decoding the result again.
TEST(HldBinary, EncodingEdgeCases) {
  // One row builds an entity and then inspects the result twice over: `decoded` is the entity read
  // back, and `raw` is protoc's text, which shows whether a field was really on the wire or just
  // reads as a default.
  struct Case {
    const char* what;
    std::function<void(hld_entity_t*)> build;
    std::function<void(hld_entity_t* decoded, const std::string& raw)> check;
  };
  const Case cases[] = {
      {"a session with only unknown profiles is left out",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "X", 3);
         // Neither "opus" nor "UNDEFINE" has a profile number, so nothing is left to send for X.
         // The good session after it proves that the others are still encoded.
         hld_entity_sess_add_pmap(e, id, "opus");
         hld_entity_sess_add_pmap(e, id, "UNDEFINE");
         id = hld_entity_add_named_session(e, "A", 3);
         hld_entity_sess_add_pmap(e, id, "normal-audio");
       },
       [](hld_entity_t* d, const std::string&) {
         ASSERT_EQ(hld_entity_get_named_session_count(d), 1);
         EXPECT_STREQ(hld_entity_sess_get_name(d, 0), "A");
       }},
      {"data with an unknown name sends the single profile 6",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "D", 3);
         hld_entity_sess_add_pmap(e, id, "data");
         // The unknown name drops out while its neighbour stays, so the session survives with one
         // profile.
         hld_entity_sess_add_pmap(e, id, "custom");
       },
       [](hld_entity_t* d, const std::string& raw) {
         // Four spaces of indent place the field two levels deep, in the head of a session.
         EXPECT_NE(raw.find("    50: 6\n"), std::string::npos);
         // The second search starts just behind the first hit, so finding nothing proves there is
         // a single profile number.
         EXPECT_EQ(raw.find("50: ", raw.find("50: 6") + 1), std::string::npos);
         EXPECT_EQ(PmapNames(d, 0), std::vector<std::string>{"data"});
       }},
      {"rx_fps 0 is not sent and reads back as 0",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "V", 2);
         hld_entity_sess_add_pmap(e, id, "normal-video");
         hld_entity_sess_set_directional_br(e, id, HLD_RECV, 1000);
       },
       [](hld_entity_t* d, const std::string& raw) {
         EXPECT_NE(raw.find("    4: 1000\n"), std::string::npos);
         // Reading back 0 would not tell a missing field from one sent as 0; the raw text does.
         EXPECT_EQ(raw.find("    5: "), std::string::npos);
         EXPECT_EQ(raw.find("    6: "), std::string::npos);
         EXPECT_EQ(hld_entity_sess_get_directional_fps(d, 0, HLD_RECV), 0);
         EXPECT_EQ(hld_entity_sess_get_directional_br(d, 0, HLD_RECV), 1000);
       }},
      {"direction 3 and initial state false survive; tx limits do not",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "V", 3);
         hld_entity_sess_add_pmap(e, id, "avc-video");
         hld_entity_sess_set_initial_state(e, id, false);
         // A send limit on a session that does send, so its loss comes from the wire form and not
         // from the direction.
         hld_entity_sess_set_directional_fps(e, id, HLD_SEND, 30);
       },
       [](hld_entity_t* d, const std::string&) {
         EXPECT_EQ(hld_entity_sess_get_direction(d, 0), 3u);
         EXPECT_FALSE(hld_entity_sess_get_initial_state(d, 0));
         EXPECT_EQ(hld_entity_sess_get_directional_fps(d, 0, HLD_SEND), 0);
       }},
      {"FEC over RTP without session RTP has no rtp member",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "V", 3);
         hld_entity_sess_add_pmap(e, id, "avc-video");
         // No hld_entity_set_rtp call comes before this, so the encoder has no RTP parameters to
         // put into the FEC element.
         hld_entity_set_fec(e, id, 110, HLD_TRANSPORT_RTP, 1, 2);
       },
       [](hld_entity_t* d, const std::string& raw) {
         // At this indent the text would be the rtp member of the FEC element; the session's own
         // RTP would stand two spaces further left. The decoder derives the transport from that
         // member, so RTP comes back as none while payload 110 survives.
         EXPECT_EQ(raw.find("    2 {"), std::string::npos);
         EXPECT_EQ(hld_entity_get_sess(d, 0)->fec.transport, HLD_TRANSPORT_NONE);
         EXPECT_EQ(hld_entity_fec_get_payload(d, 0), 110u);
       }},
      {"an SRTP entry is sent, an unknown suite is not",
       [](hld_entity_t* e) {
         AddCrypto(e, -1, "Other", 0, "x", nullptr);
         // The empty key is deliberate input: it must travel as a field of length 0 and not
         // vanish.
         AddCrypto(e, -1, HLD_CRYPTO_SUITE_SRTP, 0, "", nullptr);
       },
       [](hld_entity_t* d, const std::string& raw) {
         // The exact text shows that "Other" left no trace, not even an empty element.
         EXPECT_EQ(raw, "2 {\n  2 {\n    1: \"\"\n  }\n}\n");
         ASSERT_EQ(hld_entity_get_crypto_count(d, -1), 1u);
         hld_crypto_data_t c{};
         ASSERT_TRUE(hld_entity_get_crypto_data(d, -1, 0, &c));
         EXPECT_STREQ(c.suite, "Normal_SRTP");
         // Null would mean a missing key, so presence and the length of 0 are tested one after the
         // other.
         ASSERT_NE(c.key, nullptr);
         EXPECT_EQ(osm_mem_get_size(c.key), 0u);
       }},
  };
  for (const auto& c : cases) {
    // Adds the row's description to a failure message, as the failing line alone does not tell
    // which row ran.
    SCOPED_TRACE(c.what);
    hld_entity_t* e = hld_entity_create(nullptr, "e");
    c.build(e);
    std::string bytes = Encode(e);
    ToolResult raw = hldtest::DecodeRaw(bytes);
    ASSERT_EQ(raw.status, 0);
    hld_entity_t* d = Decode(bytes);
    ASSERT_NE(d, nullptr);
    // An ASSERT inside `check` returns from the lambda only, so both entities are still released
    // afterwards.
    c.check(d, raw.output);
    hld_entity_release(d);
    hld_entity_release(e);
  }
}

TEST(HldBinary, BufferMustHoldTheWholeMessage) {
  hld_entity_t* e = TwoSessionOffer();
  const std::string full = Encode(e);
  ASSERT_GT(full.size(), 10u);
  // One byte too small, and filled with 0xee so that a partial write would show.
  std::vector<uint8_t> buf(full.size() - 1, 0xee);
  LogCapture cap(4);
  EXPECT_EQ(hld_entity_encode_binary(e, buf.data(), buf.size()), -1);
  // The refusal has to come before the first byte is written, so the caller's buffer is unchanged.
  for (uint8_t b : buf) ASSERT_EQ(b, 0xee);
  EXPECT_TRUE(cap.Has("HLDETT", "Too short memory size to pack(need=" + std::to_string(full.size()) +
                                    ", buffer-size=" + std::to_string(full.size() - 1) + ")"));
  // Exactly the needed size is enough; there is no spare byte and the return value is the length
  // written.
  buf.assign(full.size(), 0);
  EXPECT_EQ(hld_entity_encode_binary(e, buf.data(), buf.size()), static_cast<int>(full.size()));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), full);
  hld_entity_release(e);

  // An empty entity packs to nothing (callers treat 0 as failure).
  hld_entity_t* empty = hld_entity_create(nullptr, "empty");
  // A buffer of one byte is offered so that the 0 comes from the empty message and not from
  // missing room.
  uint8_t one = 0;
  EXPECT_EQ(hld_entity_encode_binary(empty, &one, 1), 0);
  hld_entity_release(empty);
}

// No fixed capacity: every session and crypto entry is sent; features stop at 32 per list.
TEST(HldBinary, LargeEntitiesAndFeatureCap) {
  hld_entity_t* e = hld_entity_create(nullptr, "big");
  for (int i = 0; i < 70; ++i) {
    // GCC 12 at -O2/-O3 reports a bogus -Wrestrict inside std::string for
    // "literal" + std::string&& (GCC bug 105329); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // The names S0 to S69 must differ, because a session with a repeated name and direction is
    // refused when read back.
    int id = hld_entity_add_named_session(e, ("S" + std::to_string(i)).c_str(), 3);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    hld_entity_sess_add_pmap(e, id, "data");
  }
  // The suite is the same 40 times over, so the count also shows that entries are not merged by
  // suite.
  for (int i = 0; i < 40; ++i) AddCrypto(e, 0, HLD_CRYPTO_SUITE_SRTP, 0, "key" + std::to_string(i), nullptr);
  // Ids run from 0 to 32, one feature more than the limit. The version is 1 because 0 is refused
  // when a feature is added.
  for (uint32_t i = 0; i < 33; ++i) {
    hld_xfeat_data_t f{i, 1};
    hld_entity_add_xfeat(e, -1, &f);
  }
  LogCapture cap(4);
  std::string bytes = Encode(e);
  // The cut at 32 is reported but does not fail the encoding, which still yields a message that
  // decodes.
  EXPECT_TRUE(cap.Has("HLDETT", "xfeat array is insuffient to encode, copied: 32/33"));
  hld_entity_t* d = Decode(bytes);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(hld_entity_get_named_session_count(d), 70);
  EXPECT_EQ(hld_entity_get_crypto_count(d, 0), 40u);
  EXPECT_EQ(hld_entity_get_xfeat_count(d, -1), 32u);
  hld_entity_release(d);
  hld_entity_release(e);
}

// Received elements that fail a check are skipped one by one; the rest is read.
TEST(HldBinary, DecodingSkipsRefusedElements) {
  // The input is written as protobuf text because the encoder here would not produce these faulty
  // messages. The log is handed to `check` since the reason for a skipped element is visible only
  // there.
  struct Case {
    const char* what;
    const char* text;  // protobuf text format of a halden_message, encoded by protoc
    std::function<void(hld_entity_t*, LogCapture&)> check;
  };
  const Case cases[] = {
      {"a head without initial_state skips that session only",
       R"(session { head { name: "A" direction: 3 pmap_list: 1 } }
          session { head { name: "B" direction: 1 initial_state: true pmap_list: 1 } })",
       [](hld_entity_t* d, LogCapture& cap) {
         ASSERT_EQ(hld_entity_get_named_session_count(d), 1);
         // B moves up to id 0: ids count the sessions kept, not those received.
         EXPECT_STREQ(hld_entity_sess_get_name(d, 0), "B");
         EXPECT_TRUE(cap.Has("halden", "has_direction(1) or has_initial_state(0) is not set(si=0)"));
       }},
      {"a head without direction is skipped",
       R"(session { head { name: "A" initial_state: false } })",
       [](hld_entity_t* d, LogCapture& cap) {
         EXPECT_EQ(hld_entity_get_named_session_count(d), 0);
         EXPECT_TRUE(cap.Has("halden", "has_direction(0) or has_initial_state(1) is not set(si=0)"));
       }},
      {"a head without name is skipped",
       R"(session { head { direction: 3 initial_state: true pmap_list: 2 } }
          session { head { name: "V" direction: 3 initial_state: true } })",
       [](hld_entity_t* d, LogCapture& cap) {
         ASSERT_EQ(hld_entity_get_named_session_count(d), 1);
         // V has no profile at all and is still accepted; an empty profile list is no reason to
         // skip a session.
         EXPECT_STREQ(hld_entity_sess_get_name(d, 0), "V");
         // Both flags read 1, so this line is logged for a missing name too, although it does not
         // mention the name.
         EXPECT_TRUE(cap.Has("halden", "has_direction(1) or has_initial_state(1) is not set(si=0)"));
       }},
      {"a session without head is skipped",
       R"(session { rtp { payload: 1 } } dfeat { id: 1 version: 1 })",
       [](hld_entity_t* d, LogCapture&) {
         EXPECT_EQ(hld_entity_get_named_session_count(d), 0);
         // The feature after the refused session is still read, so the skip does not end the
         // decoding.
         EXPECT_EQ(hld_entity_get_xfeat_count(d, -1), 1u);
       }},
      {"a repeated name and direction is skipped",
       R"(session { head { name: "A" direction: 3 initial_state: true rx_kbps: 20 } }
          session { head { name: "A" direction: 3 initial_state: true rx_kbps: 40 } }
          session { head { name: "A" direction: 1 initial_state: true } })",
       [](hld_entity_t* d, LogCapture& cap) {
         // Three received, two kept: name and direction together make a repeat, so A with
         // direction 1 stays beside A with direction 3.
         ASSERT_EQ(hld_entity_get_named_session_count(d), 2);
         // The first of the repeats wins; the later value 40 does not overwrite 20.
         EXPECT_EQ(hld_entity_sess_get_directional_br(d, 0, HLD_RECV), 20);
         EXPECT_EQ(hld_entity_sess_get_direction(d, 1), 1u);
         EXPECT_TRUE(cap.Has("halden", "cannot add session, already existing named sess (sidx=1, name=A)"));
       }},
      {"an e2ee element without nonce is refused, the session is kept",
       R"(session { head { name: "A" direction: 3 initial_state: true }
                    scrypto { e2ee { key: "k" kdf_iter: 5 } }
                    scrypto { simple { key: "s" } } })",
       [](hld_entity_t* d, LogCapture& cap) {
         ASSERT_EQ(hld_entity_get_named_session_count(d), 1);
         // The refused element was the first, so the one kept sits at index 0.
         ASSERT_EQ(hld_entity_get_crypto_count(d, 0), 1u);
         hld_crypto_data_t c{};
         ASSERT_TRUE(hld_entity_get_crypto_data(d, 0, 0, &c));
         EXPECT_STREQ(c.suite, "Normal_SRTP");
         EXPECT_TRUE(cap.Has("HLDETT", "If want to use E2EE_basic_crypto, need nonce value"));
       }},
      {"a simple element without key and an empty element are not kept",
       R"(dcrypto { simple { } } dcrypto { } dcrypto { e2ee { key: "k" nonce: "n" } })",
       [](hld_entity_t* d, LogCapture& cap) {
         // All three elements fall away, two of them for a missing value: the key in the simple
         // one and kdf_iter in the e2ee one, which does have key and nonce.
         EXPECT_EQ(hld_entity_get_crypto_count(d, -1), 0u);
         EXPECT_TRUE(cap.Has("HLDETT", "If want to use Normal_SRTP, need key value"));
         EXPECT_TRUE(cap.Has("HLDETT", "If want to use E2EE_basic_crypto, need kdf_iter value"));
       }},
      {"a feature without version is refused",
       R"(dfeat { id: 4 } dfeat { id: 5 version: 2 } dfeat { version: 1 })",
       [](hld_entity_t* d, LogCapture& cap) {
         ASSERT_EQ(hld_entity_get_xfeat_count(d, -1), 2u);
         hld_xfeat_data_t f{};
         ASSERT_TRUE(hld_entity_get_xfeat_data(d, -1, 1, &f));
         // Index 1 is the third received feature: id 4 was refused for its missing version, and
         // the last one has no id, which reads as 0 and is accepted.
         EXPECT_EQ(f.id, 0u);
         EXPECT_TRUE(HasAssert(cap, "hld_entity_add_xfeat", "xFeature version must be bigger than zero"));
       }},
      {"profile 9 reads as UNDEFINE and is not sent again",
       R"(session { head { name: "A" direction: 3 initial_state: true pmap_list: 9 } })",
       [](hld_entity_t* d, LogCapture&) {
         ASSERT_EQ(PmapNames(d, 0), std::vector<std::string>{"UNDEFINE"});
         auto* p = static_cast<hld_pmap_entry_t*>(osm_array_obj_get(hld_entity_get_sess(d, 0)->pmaps, 0));
         // The number 9 is not kept, so a later encoding cannot restore it.
         EXPECT_EQ(p->number, 0);
         hld_entity_t* again = Decode(Encode(d));
         ASSERT_NE(again, nullptr);
         // With its only profile unknown, the session falls under the same rule as X in
         // EncodingEdgeCases and is left out.
         EXPECT_EQ(hld_entity_get_named_session_count(again), 0);
         hld_entity_release(again);
       }},
      {"extra-source types keep their low 8 bits; FEC transport follows its rtp member",
       R"(session { head { name: "V" direction: 3 initial_state: true }
                    rtp { payload: 100 local_xsrcs { type: 0x161 srcid: 7 } remote_xsrcs { type: 0x62 } }
                    fec { payload: 101 rtp { } } }
          session { head { name: "W" direction: 3 initial_state: true } fec { payload: 102 } })",
       [](hld_entity_t* d, LogCapture&) {
         // 0x161 keeps its low byte 0x61, which is 'a'.
         EXPECT_EQ(hld_entity_rtp_get_xlsrcid(d, 0, 'a'), 7u);
         hld_sess_t* s = hld_entity_get_sess(d, 0);
         auto* x = static_cast<hld_xsrc_t*>(osm_array_obj_get(s->rtp.remote_xsrcs, 0));
         EXPECT_EQ(x->feature, 'b');
         // The source id was left out in the input and reads as 0; the entry is kept all the same.
         EXPECT_EQ(x->srcid, 0u);
         // An empty rtp member is enough to make the transport RTP; W below has none and stays at
         // none with its payload read.
         EXPECT_EQ(s->fec.transport, HLD_TRANSPORT_RTP);
         EXPECT_EQ(hld_entity_get_sess(d, 1)->fec.transport, HLD_TRANSPORT_NONE);
         EXPECT_EQ(hld_entity_fec_get_payload(d, 1), 102u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult bytes = hldtest::EncodeText(c.text);
    ASSERT_EQ(bytes.status, 0);
    // Created anew for each row, before decoding, so a row cannot pass on a log line from an
    // earlier one.
    LogCapture cap(4);
    hld_entity_t* d = Decode(bytes.output);
    ASSERT_NE(d, nullptr);
    // The role is set whatever was skipped, even when no session remains.
    EXPECT_EQ(d->role, 1u);
    c.check(d, cap);
    hld_entity_release(d);
  }
}

// Garbage and every truncation of a valid message: null or a partial entity,
// never a crash; the failure line names the length, never the bytes.
TEST(HldBinary, GarbageAndTruncatedInput) {
  LogCapture cap(4);
  // Lengths are passed because one of these inputs contains a zero byte, at which a plain literal
  // would end.
  const std::string garbage[] = {
      std::string("\xff\xff\xff\xff", 4),
      std::string("\x0a\x05\x0a", 3),              // session longer than the input
      std::string("\x08\x01", 2),                  // field 1 as a varint, not a message
      std::string("\x0a\x02\x0a\x7f", 4),          // head longer than its session
      std::string("\x12\x02\x0a\x00\x1a\x01", 6),  // crypto field 1 (unused), then a cut feature
  };
  for (const auto& g : garbage) {
    // Cleared so that the line found below belongs to this input.
    cap.Clear();
    EXPECT_EQ(Decode(g), nullptr) << HexOf(g.data(), g.size());
    EXPECT_TRUE(cap.Has("halden", "cannot unpack halden message(offer/answer), length=" + std::to_string(g.size())));
  }
  // Null with a nonzero length is refused, whereas null with length 0 is a valid empty message and
  // gives an entity without sessions.
  EXPECT_EQ(hld_entity_create_by_bin(nullptr, "x", nullptr, 3), nullptr);
  hld_entity_t* empty = hld_entity_create_by_bin(nullptr, "x", nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(hld_entity_get_named_session_count(empty), 0);
  hld_entity_release(empty);

  hld_entity_t* e = TwoSessionOffer();
  const std::string full = Encode(e);
  // The bytes are held in their own string, so the entity can go before the loop uses them.
  hld_entity_release(e);
  int partial = 0;
  // Cuts at every length from 0 to one short of the whole. A cut between two top-level elements
  // leaves a shorter but valid message, so both null and an entity are acceptable here.
  for (size_t n = 0; n < full.size(); ++n) {
    hld_entity_t* d = Decode(full.substr(0, n));
    if (d != nullptr) {
      ++partial;
      hld_entity_release(d);
    }
  }
  EXPECT_GE(partial, 1);  // at least the empty prefix
}

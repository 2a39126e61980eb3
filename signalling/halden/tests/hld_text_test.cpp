/*
 * Compares the text form that hld_entity_encode_string writes with exact expected strings, first
 * one line kind at a time and then for a whole entity. A null output string is checked to be
 * logged as an assert. The last test carries one key and one nonce through adding, encoding,
 * decoding and negotiating with log capture on, then searches the texts and log lines for them.
 * TextOf and AddCrypto are shared by these tests, and an id of -1 stands for a record that belongs
 * to no session.
 */
#include "signalling/halden/hld_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/tests/osm_test_log.h"
#include "signalling/halden/hld_binary.h"
#include "signalling/halden/hld_nego.h"
#include "signalling/halden/tests/hld_test_util.h"

using hldtest::Block;

namespace {

// The string starts out non-empty on purpose: the encoder has to replace what is there, not
// append. The "empty entity" case expects "" and would fail if the old content stayed.
std::string TextOf(hld_entity_t* e) {
  osm_ostr_t* s = osm_ostr_create_with_str(nullptr, "previous content");
  hld_entity_encode_string(e, s);
  // Copied into a std::string before the release below, because the pointer belongs to the osm
  // string. A null pointer counts as empty text.
  std::string out = osm_ostr_get_str(s) != nullptr ? osm_ostr_get_str(s) : "";
  osm_ostr_release(s);
  return out;
}

// A null key or nonce pointer means the record has none, which is not the same as an empty block.
// The function returns void because ASSERT_GE needs that; a failed assertion leaves this helper
// but not the calling test.
void AddCrypto(hld_entity_t* e, int id, const char* suite, int64_t kdf, const std::string* key,
               const std::string* nonce) {
  osm_bytes_t* k = key != nullptr ? Block(*key) : nullptr;
  osm_bytes_t* n = nonce != nullptr ? Block(*nonce) : nullptr;
  // Filled by position: the nonce comes before the key here, although this helper's parameters and
  // the text form put the key first. Swapped, the 16-byte key and 12-byte nonce below would print
  // as key:12 and nonce:16.
  hld_crypto_data_t d{suite, kdf, n, k};
  ASSERT_GE(hld_entity_add_crypto(e, id, &d), 0);
  // The tests read the entity after these releases, so it must not depend on the caller's
  // references to the blocks.
  osm_mem_release(k);
  osm_mem_release(n);
}

std::string Hex(const std::string& s, bool upper) {
  std::string h = HexOf(s.data(), s.size());
  if (upper) {
    for (char& c : h) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return h;
}

}  // namespace

// Each row builds a fresh entity and names itself through `what` when the comparison fails. The
// letter after "=" is the direction (b both, t send, r receive, x other) and the digit after it is
// the initial state, 1 unless it is set to false.
TEST(HldText, Lines) {
  const std::string key16(16, 'k'), nonce12(12, 'n');
  struct Case {
    const char* what;
    std::function<void(hld_entity_t*)> build;
    const char* text;
  };
  const Case cases[] = {
      {"empty entity", [](hld_entity_t*) {}, ""},
      {"audio session with an rx bitrate",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
         hld_entity_sess_set_directional_br(e, id, HLD_RECV, 32);
         hld_entity_sess_add_pmap(e, id, "normal-audio");
       },
       "A=b1 br32:normal-audio\n"},
      {"send-only writes tx limits",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "V", HLD_SEND);
         hld_entity_sess_set_directional_br(e, id, HLD_SEND, 500);
         hld_entity_sess_set_directional_fps(e, id, HLD_SEND, 15);
         hld_entity_sess_set_directional_vres(e, id, HLD_SEND, 3);
         // A receive limit on a send-only session must not show up: the expected line has br500
         // and no trace of 900.
         hld_entity_sess_set_directional_br(e, id, HLD_RECV, 900);
         hld_entity_sess_add_pmap(e, id, "normal-video");
         hld_entity_sess_add_pmap(e, id, "avc-video");
       },
       "V=t1 br500 fc15 rc3:normal-video,avc-video\n"},
      {"receive-only writes rx limits, zeros left out",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "V", HLD_RECV);
         hld_entity_sess_set_directional_br(e, id, HLD_SEND, 500);
         hld_entity_sess_set_directional_vres(e, id, HLD_RECV, 4);
         // Turns the digit into 0, giving "r0". The colon is expected even though no map was
         // added.
         hld_entity_sess_set_initial_state(e, id, false);
       },
       "V=r0 rc4:\n"},
      {"other directions write x",
       [](hld_entity_t* e) {
         hld_entity_add_named_session(e, "X", 0);
         hld_entity_add_named_session(e, "Y", 7);
       },
       "X=x1:\nY=x1:\n"},
      {"RTP without extra sources",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
         // The remote source is above 2147483647, so printing it as a signed 32-bit number would
         // give -294967296 and fail the case.
         hld_entity_set_rtp(e, id, 111, 1000, 4000000000u);
       },
       "A=b1:\nRTP=pl:111;local:1000 remote:4000000000\n"},
      {"RTP with extra sources",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "V", HLD_SEND_RECV);
         hld_entity_set_rtp(e, id, 96, 1, 2);
         // A zero source is left out on its own side only: 'a' with 5 and 0 appears as local a5
         // with no remote part, while 'b' with 6 and 7 appears on both sides.
         hld_entity_add_rtp_xsrcid(e, id, 'a', 5, 0);
         hld_entity_add_rtp_xsrcid(e, id, 'b', 6, 7);
       },
       "V=b1:\nRTP=pl:96;local:1,a5,b6 remote:2,b7\n"},
      {"FEC over RTP and over an unknown transport",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "V", HLD_SEND_RECV);
         hld_entity_set_fec(e, id, 120, 1, 11, 12);
         id = hld_entity_add_named_session(e, "W", HLD_SEND_RECV);
         // Transport 2 has no name in the text form and prints as unknown-proto. The zero local
         // source is still written here, unlike a zero extra source in an RTP line.
         hld_entity_set_fec(e, id, 100, 2, 0, 3);
       },
       "V=b1:\nFEC=pl:120;tr=RTP;local:11 remote:12\nW=b1:\nFEC=pl:100;tr=unknown-proto;local:0 remote:3\n"},
      {"crypto lines give lengths only",
       [&](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
         // With no key, no nonce and a zero iteration count the line ends after the suite name, so
         // absent parts leave no empty labels behind.
         AddCrypto(e, id, "Other", 0, nullptr, nullptr);
         AddCrypto(e, id, HLD_CRYPTO_SUITE_E2EE, 1000, &key16, &nonce12);
         AddCrypto(e, -1, HLD_CRYPTO_SUITE_SRTP, 0, &key16, nullptr);
       },
       "A=b1:\nSCrypto=Other\nSCrypto=E2EE_basic_crypto key:16 kdf_iter:1000 nonce:12\n"
       "DCrypto=Normal_SRTP key:16\n"},
      {"feature lines",
       [](hld_entity_t* e) {
         int id = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
         hld_xfeat_data_t f{3, 1};
         hld_entity_add_xfeat(e, id, &f);
         // The two records with id -1 share one DxFeat line, separated by spaces and with a space
         // after the last, which the expected text has to contain.
         f = {4, 2};
         hld_entity_add_xfeat(e, -1, &f);
         f = {5, 9};
         hld_entity_add_xfeat(e, -1, &f);
       },
       "A=b1:\nSxFeat=3,1 \nDxFeat=4,2 5,9 \n"},
  };
  for (const auto& c : cases) {
    hld_entity_t* e = hld_entity_create(nullptr, "t");
    c.build(e);
    EXPECT_EQ(TextOf(e), c.text) << c.what;
    hld_entity_release(e);
  }
}

// Fixes the order of lines: maps, RTP, FEC, crypto and features of the first session, then the
// second session, then the records without a session.
TEST(HldText, OrderWithinAndAcrossSessions) {
  hld_entity_t* e = hld_entity_create(nullptr, "t");
  int a = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
  hld_entity_sess_add_pmap(e, a, "normal-audio");
  hld_entity_set_rtp(e, a, 111, 1, 2);
  hld_entity_set_fec(e, a, 120, 1, 3, 4);
  const std::string key("kk");
  AddCrypto(e, a, HLD_CRYPTO_SUITE_SRTP, 0, &key, nullptr);
  hld_xfeat_data_t f{1, 1};
  hld_entity_add_xfeat(e, a, &f);
  int v = hld_entity_add_named_session(e, "V", HLD_RECV);
  hld_entity_sess_add_pmap(e, v, "normal-video");
  hld_entity_add_xfeat(e, -1, &f);
  EXPECT_EQ(TextOf(e),
            "A=b1:normal-audio\nRTP=pl:111;local:1 remote:2\nFEC=pl:120;tr=RTP;local:3 remote:4\n"
            "SCrypto=Normal_SRTP key:2\nSxFeat=1,1 \nV=r1:normal-video\nDxFeat=1,1 \n");
  hld_entity_release(e);
}

TEST(HldText, MissingString) {
  // Has to exist before the call, since the assert line is looked up in what it captured.
  LogCapture cap(4);
  hld_entity_t* e = hld_entity_create(nullptr, "t");
  hld_entity_encode_string(e, nullptr);
  EXPECT_TRUE(HasAssert(cap, "hld_entity_encode_string", "ostr in null"));
  hld_entity_release(e);
}

// A 16-byte key and nonce go through every operation of the offer/answer
// modules with the log at its most verbose level: their bytes show up neither
// in a text form nor in any log line, raw or as hex.
TEST(HldText, KeysNeverReachTextOrLogs) {
  LogCapture cap(OSM_LOG_DUMP);
  const std::string key("SECRETKEY0123456"), nonce("NONCEVALUE987654");
  // The later searches for "key:16" and "nonce:16" rest on these lengths.
  ASSERT_EQ(key.size(), 16u);
  ASSERT_EQ(nonce.size(), 16u);

  hld_entity_t* local = hld_entity_create(nullptr, "local");
  int a = hld_entity_add_named_session(local, "A", HLD_SEND_RECV);
  hld_entity_sess_add_pmap(local, a, "normal-audio");
  hld_entity_set_rtp(local, a, 111, 1, 2);
  AddCrypto(local, a, HLD_CRYPTO_SUITE_E2EE, 1000, &key, &nonce);
  AddCrypto(local, a, HLD_CRYPTO_SUITE_SRTP, 0, &key, nullptr);
  AddCrypto(local, -1, HLD_CRYPTO_SUITE_E2EE, 1000, &key, &nonce);
  // Refused records log their suite, never their bytes.
  osm_bytes_t* kb = Block(key);
  // Iteration count 0 is what gets this record refused; the same suite with 1000 was accepted
  // above. The one block serves as both nonce and key, so a single release is enough.
  hld_crypto_data_t refused{HLD_CRYPTO_SUITE_E2EE, 0, kb, kb};
  EXPECT_EQ(hld_entity_add_crypto(local, a, &refused), -1);
  osm_mem_release(kb);

  std::vector<std::string> texts;
  texts.push_back(TextOf(local));
  std::string bytes = hldtest::Encode(local);
  ASSERT_NE(bytes.find(key), std::string::npos);  // the wire form does carry it
  uint8_t small[8];
  // Eight bytes cannot hold the encoding, so this brings in whatever the encoder logs when it
  // fails.
  EXPECT_EQ(hld_entity_encode_binary(local, small, sizeof small), -1);

  hld_entity_t* offer = hldtest::Decode(bytes, "offer");
  ASSERT_NE(offer, nullptr);
  texts.push_back(TextOf(offer));
  // Cuts the input at 0, 7, 14 and so on to run the decoder's error paths. A prefix that happens
  // to decode yields an entity, which must be released.
  for (size_t n = 0; n < bytes.size(); n += 7) {
    if (hld_entity_t* d = hldtest::Decode(bytes.substr(0, n))) hld_entity_release(d);
  }
  std::string broken = bytes;
  // The input now ends in three 0xff bytes. Each has the varint continuation bit set, so the data
  // stops in the middle of a number and cannot decode.
  broken.back() = static_cast<char>(0xff);
  broken += std::string("\xff\xff", 2);
  EXPECT_EQ(hldtest::Decode(broken), nullptr);

  hld_entity_t* answer = hld_entity_negotiate(local, "nego-ans", offer, HLD_NEGO_LOCAL_FIRST);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(hld_entity_get_crypto_count(answer, 0), 1u);
  texts.push_back(TextOf(answer));
  hld_entity_t* applied = hld_entity_modify_negotiated_for_offerer(local, answer, "nego-off");
  ASSERT_NE(applied, nullptr);
  texts.push_back(TextOf(applied));

  // Proves that the records were really written, so the searches below cannot pass on empty text.
  // It must run before the log lines join `texts`, as those need not contain the lengths.
  for (const auto& t : texts) {
    EXPECT_NE(t.find("key:16"), std::string::npos) << t;
    EXPECT_NE(t.find("nonce:16"), std::string::npos) << t;
  }
  auto lines = cap.Lines();
  ASSERT_GT(lines.size(), 20u);  // the run did log, at every level
  for (const auto& l : lines) texts.push_back(l.line);
  for (const auto& t : texts) {
    for (const std::string& secret : {key, nonce}) {
      EXPECT_EQ(t.find(secret), std::string::npos) << t;
      // Also looks for the first 8 bytes alone, raw and as 16 hex digits, to catch a shortened
      // dump. For the key these are "SECRETKE" and 5345435245544B45.
      EXPECT_EQ(t.find(secret.substr(0, 8)), std::string::npos) << t;
      EXPECT_EQ(t.find(Hex(secret, false).substr(0, 16)), std::string::npos) << t;
      EXPECT_EQ(t.find(Hex(secret, true).substr(0, 16)), std::string::npos) << t;
    }
  }
  hld_entity_release(applied);
  hld_entity_release(answer);
  hld_entity_release(offer);
  hld_entity_release(local);
}

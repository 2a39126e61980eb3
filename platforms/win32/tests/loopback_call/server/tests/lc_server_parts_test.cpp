// The signalling server's key file against openssl's key files, and its
// forwarding records of RTP and RTCP packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_keyfile.h"
#include "platforms/win32/tests/loopback_call/server/lc_rtp_record.h"
#include "platforms/win32/tests/loopback_call/server/lc_srtp_keys.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/osm_mem.h"
#include "signalling/halden/hld_binary.h"
#include "signalling/halden/hld_entity.h"
#include "runtime/tests/osm_crypto_test_tools.h"

namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;

std::string Hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// The private scalar as `openssl ec -text` prints it, as plain hex.
std::string OpensslPriv(const std::string& pem) {
  const std::string text = RunTool("openssl ec -in " + pem + " -text -noout 2>/dev/null");
  const size_t a = text.find("priv:"), b = text.find("pub:");
  std::string hex;
  for (size_t i = a + 5; i < b; ++i)
    if (isxdigit(static_cast<unsigned char>(text[i]))) hex += static_cast<char>(tolower(text[i]));
  while (hex.size() > 64 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
  return std::string(64 - hex.size(), '0') + hex;
}

TEST(KeyFile, Sec1AndPkcs8FromOpensslGiveItsScalar) {
  if (!crypto_test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string sec1 = dir.file("k.pem"), p8 = dir.file("k8.pem");
  RunTool("openssl ecparam -name prime256v1 -genkey -noout -out " + sec1 + " 2>/dev/null");
  RunTool("openssl pkcs8 -topk8 -nocrypt -in " + sec1 + " -out " + p8 + " 2>/dev/null");
  const std::string want = OpensslPriv(sec1);
  for (const std::string& path : {sec1, p8}) {
    std::vector<uint8_t> scalar;
    ASSERT_TRUE(lcall::PrivateScalarFromPem(RunTool("cat " + path), &scalar)) << path;
    EXPECT_EQ(Hex(scalar), want) << path;
  }
}

TEST(KeyFile, OtherKeysAndBrokenTextsAreRefused) {
  if (!crypto_test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string p384 = dir.file("p384.pem"), rsa = dir.file("rsa.pem"), good = dir.file("good.pem");
  RunTool("openssl ecparam -name secp384r1 -genkey -noout -out " + p384 + " 2>/dev/null");
  RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + rsa + " 2>/dev/null");
  RunTool("openssl ecparam -name prime256v1 -genkey -noout -out " + good + " 2>/dev/null");
  std::string cut = RunTool("cat " + good);
  cut.erase(cut.find("-----END") - 20, 20);
  const std::string cases[] = {
      RunTool("cat " + p384), RunTool("cat " + rsa), cut, "", "-----BEGIN EC PRIVATE KEY-----\n-----END EC PRIVATE KEY-----\n",
      "not a key",
  };
  for (const std::string& text : cases) {
    std::vector<uint8_t> scalar;
    EXPECT_FALSE(lcall::PrivateScalarFromPem(text, &scalar)) << text;
  }
}

TEST(ForwardingRecords, RtpRtcpAndOtherPackets) {
  struct Case {
    std::vector<uint8_t> pkt;
    const char* line;
  };
  const Case cases[] = {
      // RTP, marker set, payload type 111, sequence 0x1234, SSRC 0xdeadbeef.
      {{0x80, 0xef, 0x12, 0x34, 0, 0, 0, 1, 0xde, 0xad, 0xbe, 0xef, 9, 9},
       R"({"t_ms":1.500, "from":"initiator", "kind":"rtp", "ssrc":3735928559, "pt":111, "seq":4660, "len":14})"},
      // An RTCP receiver report (201) of SSRC 7.
      {{0x81, 201, 0, 7, 0, 0, 0, 7},
       R"({"t_ms":1.500, "from":"initiator", "kind":"rtcp", "ssrc":7, "pt":201, "seq":null, "len":8})"},
      // RTP shorter than its fixed header, and a version other than 2.
      {{0x80, 96, 0, 1, 0, 0, 0, 0},
       R"({"t_ms":1.500, "from":"initiator", "kind":"other", "ssrc":0, "pt":0, "seq":null, "len":8})"},
      {{0x40, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
       R"({"t_ms":1.500, "from":"initiator", "kind":"other", "ssrc":0, "pt":0, "seq":null, "len":12})"},
  };
  for (const Case& c : cases) {
    const lcall::RtpRecord r = lcall::ParseRtpRecord(c.pkt.data(), c.pkt.size());
    EXPECT_EQ(lcall::RecordLine(1.5, "initiator", r, c.pkt.size()), c.line);
  }
  EXPECT_EQ(lcall::ParseRtpRecord(nullptr, 0).kind, lcall::RtpKind::kOther);
}

// A packed entity with the given crypto entries: (session or -1, suite, key).
struct CryptoEntry {
  int sess;
  const char* suite;
  std::string key;
};
std::string PackedEntity(const std::vector<CryptoEntry>& entries) {
  hld_entity_t* e = hld_entity_create(nullptr, "offer");
  const int a = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
  hld_entity_sess_add_pmap(e, a, "normal-audio");
  hld_entity_set_rtp(e, a, 96, 1000, 2000);
  const int v = hld_entity_add_named_session(e, "V", HLD_SEND_RECV);
  hld_entity_sess_add_pmap(e, v, "normal-video");
  hld_entity_set_rtp(e, v, 97, 1001, 2001);
  const std::string nonce(12, 'n');
  for (const CryptoEntry& c : entries) {
    auto* k = static_cast<osm_bytes_t*>(osm_mem_malloc(nullptr, 1, c.key.size()));
    std::memcpy(k, c.key.data(), c.key.size());
    auto* n = static_cast<osm_bytes_t*>(osm_mem_malloc(nullptr, 1, nonce.size()));
    std::memcpy(n, nonce.data(), nonce.size());
    const bool e2ee = std::strcmp(c.suite, HLD_CRYPTO_SUITE_E2EE) == 0;
    hld_crypto_data_t d{c.suite, e2ee ? 1000 : 0, e2ee ? n : nullptr, k};
    EXPECT_GE(hld_entity_add_crypto(e, c.sess < 0 ? -1 : c.sess == 0 ? a : v, &d), 0) << c.suite;
    osm_mem_release(k);
    osm_mem_release(n);
  }
  std::vector<uint8_t> buf(8192);
  const int n = hld_entity_encode_binary(e, buf.data(), buf.size());
  hld_entity_release(e);
  EXPECT_GT(n, 0);
  return std::string(reinterpret_cast<const char*>(buf.data()), n > 0 ? static_cast<size_t>(n) : 0);
}

// The blocks of the plain SRTP suite in the entity and its sessions, once
// each, as Base64; end-to-end public keys and undecodable bytes give none.
TEST(SrtpKeyBlocks, PlainSuiteBlocksOfEntityAndSessions) {
  const std::string k1(30, '\x11'), k2(30, '\x22'), pub(33, '\x02');
  struct Case {
    const char* what;
    std::string entity;
    std::vector<std::string> want;
  } cases[] = {
      {"one block per session, the same twice",
       PackedEntity({{0, HLD_CRYPTO_SUITE_SRTP, k1}, {1, HLD_CRYPTO_SUITE_SRTP, k1}}),
       {"ERERERERERERERERERERERERERERERERERERERER"}},
      {"entity and session blocks",
       PackedEntity({{-1, HLD_CRYPTO_SUITE_SRTP, k2}, {0, HLD_CRYPTO_SUITE_SRTP, k1}}),
       {"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIi", "ERERERERERERERERERERERERERERERERERERERER"}},
      {"end-to-end entries only", PackedEntity({{0, HLD_CRYPTO_SUITE_E2EE, pub}, {1, HLD_CRYPTO_SUITE_E2EE, pub}}),
       {}},
      {"no crypto", PackedEntity({}), {}},
      {"not an entity", std::string("\xff\xff\xff\x01garbage", 11), {}},
      {"empty", std::string(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lcall::SrtpKeyBlocks(c.entity), c.want);
  }
}

// The file: mode 0600 even over a wider older file, each block once.
TEST(SrtpKeyBlocks, FileIsOwnerOnlyAndHoldsEachBlockOnce) {
  ScratchDir dir;
  const std::string path = dir.path() + "/srtp_keys.txt";
  { std::ofstream(path) << "old\n"; }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  lcall::KeyBlockFile f;
  ASSERT_TRUE(f.Open(path));
  EXPECT_EQ(f.Add({"AAAA", "BBBB"}), 2u);
  EXPECT_EQ(f.Add({"BBBB", "CCCC"}), 1u);
  f.Close();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "AAAA\nBBBB\nCCCC\n");
  lcall::KeyBlockFile nowhere;
  EXPECT_FALSE(nowhere.Open(dir.path() + "/missing/srtp_keys.txt"));
}

}  // namespace

// The signalling server's key file against openssl's key files, and its
// forwarding records of RTP and RTCP packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_keyfile.h"
#include "platforms/win32/tests/loopback_call/server/lc_rtp_record.h"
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

}  // namespace

#include "publisher_verifier.h"

#include <gtest/gtest.h>

#include "../../compat/win32/tests/w32_test_support.h"

using w32test::TempDir;
using w32test::U16;
using w32test::U8;

namespace {

// Certificates, a CRL and a tiny PE program made once for the whole suite.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_EQ(w32test::Run("bash '" SETUP_TEST_DIR "/make_signing_fixtures.sh' '" + dir_->path() + "'"), 0);
    // An ELF program of this platform to sign with our tool.
    w32test::Run("cp /bin/true '" + F("tiny.elf") + "'");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string F(const std::string& name) { return (*dir_) / name; }

  static w32::TrustSettings Settings() {
    w32::TrustSettings s;
    s.anchors_file = F("ca.pem");
    s.crl_dir = F("crls");
    return s;
  }
  // The check's verdict and messages.
  static bool Check(const std::string& file, std::u16string* error) {
    error->clear();
    setup::PublisherVerifier verifier(U16(file), {u"Kestov", u"Kestov Corporation"}, error, Settings());
    return verifier.VerifyAllSignatures();
  }
  static std::string Size(const std::string& file) { return std::to_string(w32test::ReadFile(file).size()); }

  static std::string SignPe(const std::string& signer, const std::string& in, const std::string& out,
                            bool nest = false) {
    const std::string cmd = std::string("osslsigncode sign ") + (nest ? "-nest " : "") + "-certs '" +
                            F(signer + ".pem") + "' -key '" + F(signer + ".key") + "' -in '" + in + "' -out '" +
                            F(out) + "' >/dev/null 2>&1";
    EXPECT_EQ(w32test::Run(cmd), 0) << cmd;
    return F(out);
  }
  static std::string SignElf(const std::string& signer, const std::string& in, const std::string& out,
                             bool nest = false) {
    const std::string cmd = std::string("'" SETUP_SIGNTOOL "' sign ") + (nest ? "-nest " : "") + "-certs '" +
                            F(signer + ".pem") + "' -key '" + F(signer + ".key") + "' -in '" + in + "' -out '" +
                            F(out) + "'";
    EXPECT_EQ(w32test::Run(cmd), 0) << cmd;
    return F(out);
  }
  // osslsigncode's verdict: it exits 0 even when a nested signature fails,
  // so its report is read too.
  static bool OsslsigncodeAccepts(const std::string& file) {
    std::string report;
    const int rc = w32test::Run("osslsigncode verify -CAfile '" + F("ca.pem") + "' -CRLfile '" + F("crls/crl.pem") +
                                    "' -in '" + file + "' 2>&1",
                                &report);
    return rc == 0 && report.find("failed") == std::string::npos && report.find("Failed") == std::string::npos;
  }
  // openssl cms over the appended block, and sha256sum over the bytes
  // before it: true when both agree that the signature holds.
  static bool OpensslAcceptsElf(const std::string& file) {
    const std::string data = w32test::ReadFile(file);
    if (data.size() < 16 || data.compare(data.size() - 8, 8, "KSTVSIG1") != 0) return false;
    uint64_t block = 0;
    for (int i = 7; i >= 0; --i) block = (block << 8) | static_cast<uint8_t>(data[data.size() - 16 + i]);
    if (block > data.size() || block < 16) return false;
    const size_t prefix = data.size() - block;
    w32test::WriteFile(file + ".sig", data.substr(prefix, block - 16));
    w32test::WriteFile(file + ".prefix", data.substr(0, prefix));
    // The CA and its CRL in one file: openssl cms looks CRLs up in the store.
    w32test::WriteFile(F("ca-and-crl.pem"), w32test::ReadFile(F("ca.pem")) + w32test::ReadFile(F("crls/crl.pem")));
    if (w32test::Run("openssl cms -verify -inform DER -binary -in '" + file + ".sig' -CAfile '" +
                     F("ca-and-crl.pem") + "' -crl_check_all -purpose any -out '" + file +
                     ".content' >/dev/null 2>&1") != 0) {
      return false;
    }
    std::string content_hex;
    std::string sum;
    w32test::Run("od -An -v -tx1 '" + file + ".content' | tr -d ' \\n'", &content_hex);
    w32test::Run("sha256sum '" + file + ".prefix' | cut -d' ' -f1", &sum);
    return w32test::Trim(content_hex) == w32test::Trim(sum);
  }

  static TempDir* dir_;
};

TempDir* SignatureTest::dir_ = nullptr;

struct Expect {
  const char* what;
  std::string file;
  bool ok;
  std::string message;  // with N for the file size
  bool outside_agrees_on_trust;  // the outside tool's verdict (publisher checks are ours alone)
};

std::string Fill(std::string message, const std::string& size) {
  const size_t at = message.find("FileSize: N");
  if (at != std::string::npos) message.replace(at + 10, 1, size);
  return message;
}

void Corrupt(const std::string& file, size_t offset) {
  std::string data = w32test::ReadFile(file);
  data[offset] = static_cast<char>(data[offset] ^ 0x5A);
  w32test::WriteFile(file, data);
}

// The offset of the PE certificate table.
size_t PeTableOffset(const std::string& file) {
  const std::string d = w32test::ReadFile(file);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8) |
                                 (static_cast<uint8_t>(d[at + 2]) << 16) | (static_cast<uint8_t>(d[at + 3]) << 24));
  };
  const size_t opt = u32(0x3C) + 24;
  return u32(opt + 96 + 32);
}

TEST_F(SignatureTest, PeProgramsSignedWithOsslsigncode) {
  const std::string tiny = F("tiny.exe");
  const std::string good = SignPe("good", tiny, "good.exe");
  const std::string full = SignPe("full", tiny, "full.exe");
  const std::string nested_good = SignPe("full", good, "nested-good.exe", true);
  const std::string nested_stranger = SignPe("stranger", good, "nested-stranger.exe", true);
  const std::string tampered = SignPe("good", tiny, "tampered.exe");
  Corrupt(tampered, 0x200 + 8);  // inside the .text section
  const std::string damaged = SignPe("good", tiny, "damaged.exe");
  Corrupt(damaged, PeTableOffset(damaged) + 8 + 1);  // the signature's outer length

  const Expect cases[] = {
      {"signed", good, true, "", true},
      {"full name", full, true, "", true},
      {"two good signatures", nested_good, true, "", true},
      {"unsigned", tiny, false, "Not signed. Index: 0 FileSize: N", false},
      {"name in other case", SignPe("lower", tiny, "lower.exe"), false,
       "Failed to find valid publisher in certificate. Index: 0 FileSize: N", true},
      {"name with trailing space", SignPe("trailing", tiny, "trailing.exe"), false,
       "Failed to find valid publisher in certificate. Index: 0 FileSize: N", true},
      {"nested signer unknown to the anchors", nested_stranger, false,
       "Disallowed by the admin policy. Error: 0x800b0109. Index: 1 FileSize: N", false},
      {"revoked signer", SignPe("revoked", tiny, "revoked.exe"), false,
       "Disallowed by the admin policy. Error: 0x800b010c. Index: 0 FileSize: N", false},
      {"byte changed in a section", tampered, false,
       "Disallowed by the admin policy. Error: 0x80096010. Index: 0 FileSize: N", false},
      {"damaged signature block", damaged, false, "Invalid signature. Index: 0 FileSize: N", false},
  };
  for (const auto& c : cases) {
    std::u16string error;
    EXPECT_EQ(Check(c.file, &error), c.ok) << c.what;
    EXPECT_EQ(U8(error), Fill(c.message, Size(c.file))) << c.what;
    EXPECT_EQ(OsslsigncodeAccepts(c.file), c.outside_agrees_on_trust) << c.what;
  }
}

TEST_F(SignatureTest, ElfProgramsSignedWithOurTool) {
  const std::string elf = F("tiny.elf");
  const std::string good = SignElf("good", elf, "good.elf");
  const std::string nested_good = SignElf("full", good, "nested-good.elf", true);
  const std::string nested_stranger = SignElf("stranger", good, "nested-stranger.elf", true);
  const std::string tampered = SignElf("good", elf, "tampered.elf");
  Corrupt(tampered, 100);
  const std::string damaged = SignElf("good", elf, "damaged.elf");
  Corrupt(damaged, w32test::ReadFile(elf).size() + 1);

  const Expect cases[] = {
      {"signed", good, true, "", true},
      {"two good signatures", nested_good, true, "", true},
      {"unsigned", elf, false, "Not signed. Index: 0 FileSize: N", false},
      {"name in other case", SignElf("lower", elf, "lower.elf"), false,
       "Failed to find valid publisher in certificate. Index: 0 FileSize: N", true},
      {"nested signer unknown to the anchors", nested_stranger, false,
       "Disallowed by the admin policy. Error: 0x800b0109. Index: 1 FileSize: N", true},
      {"revoked signer", SignElf("revoked", elf, "revoked.elf"), false,
       "Disallowed by the admin policy. Error: 0x800b010c. Index: 0 FileSize: N", false},
      {"byte changed", tampered, false, "Disallowed by the admin policy. Error: 0x80096010. Index: 0 FileSize: N",
       false},
      {"damaged signature block", damaged, false, "Invalid signature. Index: 0 FileSize: N", false},
  };
  for (const auto& c : cases) {
    std::u16string error;
    EXPECT_EQ(Check(c.file, &error), c.ok) << c.what;
    EXPECT_EQ(U8(error), Fill(c.message, Size(c.file))) << c.what;
    // openssl checks the primary signature only (the nested one is ours).
    EXPECT_EQ(OpensslAcceptsElf(c.file), c.outside_agrees_on_trust) << c.what;
  }
  // The signed program still runs.
  EXPECT_EQ(w32test::Run("chmod +x '" + good + "' && '" + good + "'"), 0);
}

TEST_F(SignatureTest, UnreadableFileNamesSizeZeroAndCountsSecondaries) {
  std::u16string error;
  EXPECT_FALSE(Check(F("missing.exe"), &error));
  EXPECT_EQ(U8(error).find("FileSize: 0"), U8(error).size() - 11);
  const std::string nested = SignElf("full", SignElf("good", F("tiny.elf"), "count.elf"), "count2.elf", true);
  setup::PublisherVerifier verifier(U16(nested), {u"Kestov", u"Kestov Corporation"}, &error, Settings());
  error.clear();
  EXPECT_TRUE(verifier.VerifySignatureAt(0));
  EXPECT_EQ(verifier.secondary_signature_count(), 1u);
  EXPECT_TRUE(verifier.VerifySignatureAt(1));
  EXPECT_FALSE(verifier.VerifySignatureAt(2));
}

}  // namespace

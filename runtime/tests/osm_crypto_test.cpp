#include "runtime/osm_crypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_crypto_int.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"

using crypto_test::Hex;
using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::Unhex;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

std::vector<uint8_t> Counting(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + i);
  return v;
}

std::string Hmac(int type, const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
  uint8_t out[64];
  static const uint8_t kEmpty[1] = {};
  ssize_t n = osm_crypto_calc_hmac(type, key.data(), key.size(), msg.empty() ? kEmpty : msg.data(), msg.size(), out,
                                   sizeof(out));
  return n < 0 ? "fail" : Hex(out, size_t(n));
}

// The HMAC, HKDF and PBKDF2 of this runtime written from their definitions in
// Python: block length 2 * digest size, HKDF expanded in counter mode from 0
// with max(floor(L/(h+1)) + 1, ceil(L/h)) whole blocks, PBKDF2 as RFC 8018.
// Input lines: "hmac <hash> <keyhex> <msghex>", "hkdf <hash> <ikm> <salt> <info> <L>",
// "pbkdf2 <hash> <pw> <salt> <iter> <L>"; "std_pbkdf2 ..." is hashlib's
// RFC 8018 PBKDF2 with the standard HMAC. One hex result per line.
const char kPythonModel[] = R"PY(
import hashlib, sys
H = {'1': hashlib.sha1, '2': hashlib.sha256, '3': hashlib.sha512}
def hmac(hf, key, msg):
    h = hf().digest_size
    b = 2 * h
    if len(key) > b:
        key = hf(key).digest()
    key = key.ljust(b, b'\0')
    inner = hf(bytes(x ^ 0x36 for x in key) + msg).digest()
    return hf(bytes(x ^ 0x5c for x in key) + inner).digest()
def hkdf(hf, ikm, salt, info, L):
    h = hf().digest_size
    prk = hmac(hf, salt, ikm)
    n = max(L // (h + 1) + 1, -(-L // h))
    return b''.join(hmac(hf, prk, info + i.to_bytes(4, 'big')) for i in range(n))
def pbkdf2(hf, pw, salt, it, L):
    h = hf().digest_size
    out = b''
    for i in range(1, -(-L // h) + 1):
        u = hmac(hf, pw, salt + i.to_bytes(4, 'big'))
        t = bytearray(u)
        for _ in range(it - 1):
            u = hmac(hf, pw, u)
            t = bytearray(a ^ b for a, b in zip(t, u))
        out += bytes(t)
    return out[:L]
for line in open(sys.argv[1]):
    f = line.split()
    hf = H[f[1]]
    x = lambda s: bytes.fromhex(s) if s != '-' else b''
    if f[0] == 'hmac':
        r = hmac(hf, x(f[2]), x(f[3]))
    elif f[0] == 'std_pbkdf2':
        r = hashlib.pbkdf2_hmac(hf().name, x(f[2]), x(f[3]), int(f[4]), int(f[5]))
    elif f[0] == 'hkdf':
        r = hkdf(hf, x(f[2]), x(f[3]), x(f[4]), int(f[5]))
    else:
        r = pbkdf2(hf, x(f[2]), x(f[3]), int(f[4]), int(f[5]))
    print(r.hex())
)PY";

class PythonModel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crypto_test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
    ASSERT_TRUE(dir_.ok());
    crypto_test::WriteFile(dir_.file("model.py"), std::string(kPythonModel));
  }
  static std::string H(const std::vector<uint8_t>& v) { return v.empty() ? "-" : Hex(v); }
  // Runs the model over `lines`; one result per line.
  std::vector<std::string> Model(const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    crypto_test::WriteFile(dir_.file("in.txt"), input);
    std::string out = RunTool(crypto_test::Python() + " " + dir_.file("model.py") + " " + dir_.file("in.txt"));
    std::vector<std::string> results;
    size_t pos = 0, nl;
    while ((nl = out.find('\n', pos)) != std::string::npos) {
      results.push_back(out.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return results;
  }
  ScratchDir dir_;
};

}  // namespace

TEST(CryptoHash, KnownDigestsAndSizes) {
  struct Case {
    int type;
    size_t size;
    const char* abc;
  };
  const Case cases[] = {
      {OSM_CRYPTO_HASH_SHA1, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {OSM_CRYPTO_HASH_SHA256, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {OSM_CRYPTO_HASH_SHA512, 64,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(osm_crypto_get_hash_size(c.type), c.size);
    // Fed in two pieces through the object.
    osm_crypto_hash_t* h = osm_crypto_hash_create(c.type);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(osm_crypto_hash_process(h, "a", 1));
    EXPECT_TRUE(osm_crypto_hash_process(h, "bc", 2));
    uint8_t out[64];
    ASSERT_EQ(osm_crypto_hash_done(h, out, sizeof(out)), ssize_t(c.size));
    EXPECT_EQ(Hex(out, c.size), c.abc);
    osm_crypto_hash_release(h);
    ASSERT_EQ(_hash_simple(c.type, "abc", 3, out, c.size), ssize_t(c.size));
    EXPECT_EQ(Hex(out, c.size), c.abc);
  }
  EXPECT_EQ(osm_crypto_get_hash_size(0), 0u);
  EXPECT_EQ(osm_crypto_get_hash_size(4), 0u);
}

TEST(CryptoHash, Faults) {
  LogCapture cap;
  EXPECT_EQ(osm_crypto_hash_create(OSM_CRYPTO_HASH_UNDEFINED), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_crypto_hash_create", "cannot create hash, hash type undefined"));
  osm_crypto_hash_t* h = osm_crypto_hash_create(OSM_CRYPTO_HASH_SHA256);
  ASSERT_NE(h, nullptr);
  uint8_t out[64] = {};
  EXPECT_EQ(osm_crypto_hash_done(nullptr, out, sizeof(out)), -1);
  EXPECT_TRUE(HasAssert(cap, "osm_crypto_hash_done", "cannot finalize hash, hash is null"));
  EXPECT_EQ(osm_crypto_hash_done(h, nullptr, sizeof(out)), -1);
  EXPECT_TRUE(HasAssert(cap, "osm_crypto_hash_done", "cannot finalize hash, output buffer is null"));
  EXPECT_EQ(osm_crypto_hash_done(h, out, 0), -1);
  EXPECT_TRUE(HasAssert(cap, "osm_crypto_hash_done", "cannot finalize hash, buffer size is invalid"));
  // Too short: nothing written.
  EXPECT_EQ(osm_crypto_hash_done(h, out, 31), -1);
  EXPECT_TRUE(cap.Has("CRYPTO", "cannot finalize hash, buffer size is too short (expected:32bytes,actual:31bytes)"));
  EXPECT_EQ(Hex(out, 32), std::string(64, '0'));
  osm_crypto_hash_release(h);
  EXPECT_EQ(_hash_simple(0, "abc", 3, out, sizeof(out)), -1);
  EXPECT_TRUE(HasAssert(cap, "_hash_simple", "cannot process _hash_simple(). hash create failed"));
}

// RFC 4231: HMAC-SHA-256 and HMAC-SHA-512 are the standard ones.
TEST(CryptoHmac, Rfc4231Vectors) {
  struct Case {
    std::vector<uint8_t> key, data;
    const char* sha256;
    const char* sha512;
    size_t truncate;  // test case 5 compares the first 16 bytes only
  };
  const std::vector<uint8_t> long_key = Repeat(0xaa, 131);
  const Case cases[] = {
      {Repeat(0x0b, 20), Bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f170"
       "2e696c203a126854",
       0},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
       "636e070a38bce737",
       0},
      {Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89426"
       "74278859e13292fb",
       0},
      {Counting(25, 1), Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2d"
       "e2adebeb10a298dd",
       0},
      {Repeat(0x0c, 20), Bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b",
       "415fad6271580a531d4179bc891d87a6", 16},
      {long_key, Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec"
       "8b915a985d786598",
       0},
      {long_key,
       Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
             "hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de04460"
       "65c97440fa8c6a58",
       0},
  };
  for (const auto& c : cases) {
    std::string s256 = Hmac(OSM_CRYPTO_HASH_SHA256, c.key, c.data);
    std::string s512 = Hmac(OSM_CRYPTO_HASH_SHA512, c.key, c.data);
    if (c.truncate) {
      s256 = s256.substr(0, 2 * c.truncate);
      s512 = s512.substr(0, 2 * c.truncate);
    }
    EXPECT_EQ(s256, c.sha256);
    EXPECT_EQ(s512, c.sha512);
  }
}

// HMAC-SHA-1 uses a 40-byte block: it is not RFC 2202's, and a 41-byte key is
// hashed first while a 40-byte key is used as it is.
TEST_F(PythonModel, HmacSha1MatchesModelNotRfc2202) {
  EXPECT_NE(Hmac(OSM_CRYPTO_HASH_SHA1, Repeat(0x0b, 20), Bytes("Hi There")),
            "b617318655057264e28bc0b6fb378c8ef146be00");
  struct Case {
    std::vector<uint8_t> key, msg;
  };
  const std::vector<Case> cases = {
      {Repeat(0x0b, 20), Bytes("Hi There")},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?")},
      {Counting(40, 3), Counting(100)},
      {Counting(41, 3), Counting(100)},
      {Counting(64, 9), Bytes("")},
      {Repeat(0xaa, 80), Repeat(0xdd, 1000)},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back("hmac 1 " + H(c.key) + " " + H(c.msg));
  for (const auto& c : cases) lines.push_back("hmac 2 " + H(c.key) + " " + H(c.msg));
  std::vector<std::string> want = Model(lines);
  ASSERT_EQ(want.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Hmac(OSM_CRYPTO_HASH_SHA1, cases[i].key, cases[i].msg), want[i]) << i;
    EXPECT_EQ(Hmac(OSM_CRYPTO_HASH_SHA256, cases[i].key, cases[i].msg), want[cases.size() + i]) << i;
  }
  // A 41-byte key is the same as its digest; a 40-byte key is not.
  std::vector<uint8_t> k41 = Counting(41, 3), d(20);
  ASSERT_EQ(_hash_simple(OSM_CRYPTO_HASH_SHA1, k41.data(), k41.size(), d.data(), d.size()), 20);
  EXPECT_EQ(Hmac(OSM_CRYPTO_HASH_SHA1, k41, Bytes("m")), Hmac(OSM_CRYPTO_HASH_SHA1, d, Bytes("m")));
}

TEST_F(PythonModel, HkdfBlocksAndLengths) {
  struct Case {
    int type;
    size_t req, out_size;
    ssize_t result;  // N * h, or -1
  };
  const Case cases[] = {
      {OSM_CRYPTO_HASH_SHA256, 32, 32, 32},   // one block: HMAC(PRK, info | 00000000)
      {OSM_CRYPTO_HASH_SHA256, 33, 64, 64},   // two blocks, whole
      {OSM_CRYPTO_HASH_SHA256, 33, 48, -1},   // the second block does not fit
      {OSM_CRYPTO_HASH_SHA256, 64, 64, 64},   // T(0) | T(1)
      {OSM_CRYPTO_HASH_SHA256, 65, 96, 96},   // at least 65 bytes: three blocks
      {OSM_CRYPTO_HASH_SHA256, 65, 64, -1},
      {OSM_CRYPTO_HASH_SHA1, 64, 80, 80},     // floor(64/21) + 1 = 4 blocks
      {OSM_CRYPTO_HASH_SHA1, 64, 64, -1},
      {OSM_CRYPTO_HASH_SHA1, 41, 60, 60},     // 2h + 1: three blocks, not two
      {OSM_CRYPTO_HASH_SHA512, 100, 128, 128},
      {OSM_CRYPTO_HASH_SHA512, 129, 192, 192},
  };
  const std::vector<uint8_t> ikm = Counting(22, 0x0b), salt = Counting(13), info = Counting(10, 0xf0);
  std::vector<std::string> lines;
  for (const auto& c : cases)
    lines.push_back("hkdf " + std::to_string(c.type) + " " + H(ikm) + " " + H(salt) + " " + H(info) + " " +
                    std::to_string(c.req));
  std::vector<std::string> want = Model(lines);
  ASSERT_EQ(want.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::vector<uint8_t> out(c.out_size);
    ssize_t n = osm_crypto_hkdf(c.type, ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(),
                                c.req, out.data(), out.size());
    EXPECT_EQ(n, c.result) << i;
    if (n > 0) {
      EXPECT_EQ(Hex(out.data(), size_t(n)), want[i]) << i;
      EXPECT_GE(size_t(n), c.req);
    }
  }
  // The one-block case is HMAC(PRK, info | 00 00 00 00) with PRK = HMAC(salt, ikm).
  uint8_t prk[32], block[32], out[32];
  ASSERT_EQ(osm_crypto_calc_hmac(OSM_CRYPTO_HASH_SHA256, salt.data(), salt.size(), ikm.data(), ikm.size(), prk, 32), 32);
  std::vector<uint8_t> msg = info;
  msg.insert(msg.end(), 4, 0);
  ASSERT_EQ(osm_crypto_calc_hmac(OSM_CRYPTO_HASH_SHA256, prk, 32, msg.data(), msg.size(), block, 32), 32);
  ASSERT_EQ(osm_crypto_hkdf(OSM_CRYPTO_HASH_SHA256, ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(),
                            info.size(), 32, out, sizeof(out)),
            32);
  EXPECT_EQ(Hex(out, 32), Hex(block, 32));
}

// PBKDF2 over SHA-256 and SHA-512 is RFC 8018's (python's hashlib gives the
// reference); over SHA-1 it follows the 40-byte-block HMAC.
TEST_F(PythonModel, Pbkdf2MatchesHashlibAndModel) {
  struct Case {
    int type;
    int iterations;
    size_t req;
  };
  const Case cases[] = {
      {OSM_CRYPTO_HASH_SHA256, 1, 32},  {OSM_CRYPTO_HASH_SHA256, 2, 20},   {OSM_CRYPTO_HASH_SHA256, 1000, 64},
      {OSM_CRYPTO_HASH_SHA256, 3, 100}, {OSM_CRYPTO_HASH_SHA512, 5, 64},   {OSM_CRYPTO_HASH_SHA512, 2, 150},
      {OSM_CRYPTO_HASH_SHA1, 1, 20},    {OSM_CRYPTO_HASH_SHA1, 500, 64},  {OSM_CRYPTO_HASH_SHA1, 2, 7},
  };
  const std::vector<uint8_t> pw = Bytes("passwordPASSWORDpassword"), salt = Bytes("saltSALTsaltSALTsaltSALTsalt");
  std::vector<std::string> lines;
  for (const auto& c : cases)
    lines.push_back("pbkdf2 " + std::to_string(c.type) + " " + H(pw) + " " + H(salt) + " " +
                    std::to_string(c.iterations) + " " + std::to_string(c.req));
  for (const auto& c : cases)
    lines.push_back("std_pbkdf2 " + std::to_string(c.type) + " " + H(pw) + " " + H(salt) + " " +
                    std::to_string(c.iterations) + " " + std::to_string(c.req));
  std::vector<std::string> model = Model(lines);
  ASSERT_EQ(model.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::vector<uint8_t> out(c.req + 5, 0xee);
    ASSERT_EQ(osm_crypto_pbkdf2(c.type, pw.data(), pw.size(), salt.data(), salt.size(), c.iterations, c.req,
                                out.data(), out.size()),
              ssize_t(c.req))
        << i;
    EXPECT_EQ(Hex(out.data(), c.req), model[i]) << i;
    EXPECT_EQ(Hex(out.data() + c.req, 5), "eeeeeeeeee") << "wrote past the requested length, case " << i;
    // The 128-byte HMAC block of SHA-512 and the 64-byte one of SHA-256 are
    // the standard ones; SHA-1's 40-byte block is not.
    if (c.type != OSM_CRYPTO_HASH_SHA1) {
      EXPECT_EQ(Hex(out.data(), c.req), model[std::size(cases) + i]) << i;
    } else {
      EXPECT_NE(Hex(out.data(), c.req), model[std::size(cases) + i]) << i;
    }
  }
}

TEST(CryptoKdf, ArgumentFaults) {
  LogCapture cap;
  uint8_t k[8] = {1}, out[128];
  struct HkdfCase {
    int type;
    const uint8_t *key, *salt, *info;
    size_t key_len, salt_len, info_len, req;
    uint8_t* out;
    size_t out_size;
    const char* text;
  };
  const HkdfCase hkdf[] = {
      {0, k, k, k, 8, 8, 8, 32, out, 128, "cannot do hkdf, hash type undefined"},
      {2, nullptr, k, k, 8, 8, 8, 32, out, 128, "cannot do hkdf, key material invalid"},
      {2, k, k, k, 0, 8, 8, 32, out, 128, "cannot do hkdf, key material invalid"},
      {2, k, nullptr, k, 8, 8, 8, 32, out, 128, "cannot do hkdf, salt param invalid"},
      {2, k, k, k, 8, 0, 8, 32, out, 128, "cannot do hkdf, salt param invalid"},
      {2, k, k, nullptr, 8, 8, 8, 32, out, 128, "cannot do hkdf, info param invalid"},
      {2, k, k, k, 8, 8, 0, 32, out, 128, "cannot do hkdf, info param invalid"},
      {2, k, k, k, 8, 8, 8, 32, nullptr, 128, "cannot do hkdf, out param invalid"},
      {2, k, k, k, 8, 8, 8, 16, out, 31, "cannot do hkdf, out param invalid"},
      {2, k, k, k, 8, 8, 8, 65, out, 64, "cannot do hkdf, out req is bigger than output buf"},
  };
  for (const auto& c : hkdf) {
    EXPECT_EQ(osm_crypto_hkdf(c.type, c.key, c.key_len, c.salt, c.salt_len, c.info, c.info_len, c.req, c.out,
                              c.out_size),
              -1);
    EXPECT_TRUE(HasAssert(cap, "osm_crypto_hkdf", c.text)) << c.text;
  }
  struct Pbkdf2Case {
    int type;
    const uint8_t *pw, *salt;
    size_t pw_len, salt_len;
    int iterations;
    size_t req;
    uint8_t* out;
    size_t out_size;
    const char* text;
  };
  const Pbkdf2Case pbkdf2[] = {
      {0, k, k, 8, 8, 1, 32, out, 128, "cannot do pbkdf2, hash type undefined"},
      {2, nullptr, k, 8, 8, 1, 32, out, 128, "cannot do pbkdf2, password param invalid"},
      {2, k, k, 0, 8, 1, 32, out, 128, "cannot do pbkdf2, password param invalid"},
      {2, k, nullptr, 8, 8, 1, 32, out, 128, "cannot do pbkdf2, salt param invalid"},
      {2, k, k, 8, 0, 1, 32, out, 128, "cannot do pbkdf2, salt param invalid"},
      {2, k, k, 8, 8, 0, 32, out, 128, "cannot do pbkdf2, iterations count is invalid"},
      {2, k, k, 8, 8, 1, 32, nullptr, 128, "cannot do pbkdf2, out param invalid"},
      {2, k, k, 8, 8, 1, 33, out, 32, "cannot do pbkdf2, out req is bigger than output buf"},
  };
  for (const auto& c : pbkdf2) {
    EXPECT_EQ(osm_crypto_pbkdf2(c.type, c.pw, c.pw_len, c.salt, c.salt_len, c.iterations, c.req, c.out, c.out_size),
              -1);
    EXPECT_TRUE(HasAssert(cap, "osm_crypto_pbkdf2", c.text)) << c.text;
  }
  struct HmacCase {
    int type;
    const uint8_t *key, *msg;
    size_t key_len;
    uint8_t* out;
    size_t out_size;
    const char* text;
  };
  const HmacCase hmac[] = {
      {0, k, k, 8, out, 64, "cannot do hmac, hash type undefined"},
      {2, nullptr, k, 8, out, 64, "cannot calc hmac, key param invalid"},
      {2, k, k, 0, out, 64, "cannot calc hmac, key param invalid"},
      {2, k, nullptr, 8, out, 64, "cannot calc hmac, input param invalid"},
      {2, k, k, 8, nullptr, 64, "cannot calc hmac, output param invalid"},
      {2, k, k, 8, out, 31, "cannot calc hmac, output param invalid"},
  };
  for (const auto& c : hmac) {
    EXPECT_EQ(osm_crypto_calc_hmac(c.type, c.key, c.key_len, c.msg, 8, c.out, c.out_size), -1);
    EXPECT_TRUE(HasAssert(cap, "osm_crypto_calc_hmac", c.text)) << c.text;
  }
  // The counter block holds at most 4092 label bytes.
  std::vector<uint8_t> info(4093, 1);
  EXPECT_EQ(osm_crypto_hkdf(2, k, 8, k, 8, info.data(), info.size(), 32, out, sizeof(out)), -1);
  EXPECT_TRUE(HasAssert(cap, "_proc_hmac_kdf", "temporal input buffer is too short for input(hmac kdf)"));
  EXPECT_EQ(osm_crypto_hkdf(2, k, 8, k, 8, info.data(), 4092, 32, out, sizeof(out)), 32);
}

class AesOpenssl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crypto_test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(dir_.ok());
  }
  std::string OpensslCtr(const std::string& key_hex, const std::string& iv_hex, const std::vector<uint8_t>& in) {
    crypto_test::WriteFile(dir_.file("plain"), in);
    RunTool("openssl enc -aes-128-ctr -K " + key_hex + " -iv " + iv_hex + " -in " + dir_.file("plain") + " -out " +
            dir_.file("cipher"));
    return Hex(crypto_test::ReadFile(dir_.file("cipher")));
  }
  ScratchDir dir_;
};

TEST_F(AesOpenssl, CtrMatchesOpensslEnc) {
  struct Case {
    const char* key;
    const char* iv;
    size_t len;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 64},  // SP 800-38A F.5.1
      {"00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff", 48},  // wraps to zero
      {"000102030405060708090a0b0c0d0e0f", "0000000000000000ffffffffffffffff", 80},  // carry into the upper half
      {"ffeeddccbbaa99887766554433221100", "00000000000000000000000000000000", 1},
      {"ffeeddccbbaa99887766554433221100", "0123456789abcdef0123456789abcdef", 17},
      {"5468617473206d79204b756e67204675", "fffffffffffffffffffffffffffffffe", 1000},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    std::vector<uint8_t> key = Unhex(c.key), iv = Unhex(c.iv), in(c.len);
    for (auto& b : in) b = uint8_t(rng());
    osm_crypto_aes_ctr_t* ctx = osm_crypto_aes_ctr_create(key.data(), key.size());
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> out(c.len);
    ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, iv.data(), iv.size(), in.data(), in.size(), out.data(), out.size()),
              ssize_t(c.len));
    EXPECT_EQ(Hex(out), OpensslCtr(c.key, c.iv, in)) << c.key << " " << c.iv;
    // Decryption is the same call, in place.
    ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, iv.data(), iv.size(), out.data(), out.size(), out.data(), out.size()),
              ssize_t(c.len));
    EXPECT_EQ(Hex(out), Hex(in));
    osm_crypto_aes_ctr_release(ctx);
  }
}

TEST_F(AesOpenssl, Sp800_38aVectorAndWrap) {
  std::vector<uint8_t> key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<uint8_t> iv = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  std::vector<uint8_t> pt = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  osm_crypto_aes_ctr_t* ctx = osm_crypto_aes_ctr_create(key.data(), key.size());
  ASSERT_NE(ctx, nullptr);
  uint8_t out[32];
  ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, iv.data(), iv.size(), pt.data(), pt.size(), out, sizeof(out)), 32);
  EXPECT_EQ(Hex(out, 32), "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
  // An IV of all 0xff: the second block's counter is all zero.
  std::vector<uint8_t> ff(16, 0xff), zero16(16, 0), in(32, 0);
  ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, ff.data(), 16, in.data(), 32, out, sizeof(out)), 32);
  uint8_t second[16];
  ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, zero16.data(), 16, in.data(), 16, second, sizeof(second)), 16);
  EXPECT_EQ(Hex(out + 16, 16), Hex(second, 16));
  // Only the first 16 IV bytes count.
  std::vector<uint8_t> long_iv = ff;
  long_iv.push_back(0x42);
  uint8_t again[32];
  ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, long_iv.data(), long_iv.size(), in.data(), 32, again, sizeof(again)), 32);
  EXPECT_EQ(Hex(again, 32), Hex(out, 32));
  osm_crypto_aes_ctr_release(ctx);
}

// The passphrase context's key is PBKDF1-SHA-1 (python's hashlib computes it
// here) over the passphrase and the first 8 salt bytes.
TEST_F(AesOpenssl, Pkcs5KeyDerivation) {
  if (!crypto_test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string pass = "correct horse battery", salt = "saltSALT-ignored-tail";
  const int iterations[] = {1, 2, 1000};
  std::string script = "import hashlib\n";
  for (int it : iterations)
    script += "t=hashlib.sha1(b'" + pass + "'+b'" + salt.substr(0, 8) + "').digest()\nfor _ in range(" +
              std::to_string(it - 1) + "): t=hashlib.sha1(t).digest()\nprint(t[:16].hex())\n";
  crypto_test::WriteFile(dir_.file("pbkdf1.py"), script);
  std::string keys = RunTool(crypto_test::Python() + " " + dir_.file("pbkdf1.py"));
  ASSERT_EQ(keys.size(), 33u * std::size(iterations));
  for (size_t i = 0; i < std::size(iterations); ++i) {
    std::string key_hex = keys.substr(33 * i, 32);
    osm_crypto_aes_ctr_t* ctx = osm_crypto_aes_ctr_pkcs5_create(reinterpret_cast<const uint8_t*>(pass.data()),
                                                                pass.size(), reinterpret_cast<const uint8_t*>(salt.data()),
                                                                salt.size(), iterations[i]);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> iv = Unhex("000102030405060708090a0b0c0d0e0f"), in = Counting(40), out(40);
    ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, iv.data(), 16, in.data(), in.size(), out.data(), out.size()), 40);
    EXPECT_EQ(Hex(out), OpensslCtr(key_hex, "000102030405060708090a0b0c0d0e0f", in)) << iterations[i];
    osm_crypto_aes_ctr_release(ctx);
  }
}

TEST(CryptoAes, Faults) {
  LogCapture cap;
  uint8_t key[16] = {}, iv[16] = {}, in[32] = {}, out[32];
  EXPECT_EQ(osm_crypto_aes_ctr_create(key, 15), nullptr);
  EXPECT_TRUE(cap.Has("CRYPTO", "must give AES128-CTR key size(key_len=15)"));
  EXPECT_EQ(osm_crypto_aes_ctr_create(key, 32), nullptr);
  EXPECT_EQ(osm_crypto_aes_ctr_pkcs5_create(nullptr, 4, key, 8, 2), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_crypto_aes_ctr_pkcs5_create", "cannot create aes, passphrase is null"));
  EXPECT_EQ(osm_crypto_aes_ctr_pkcs5_create(key, 4, nullptr, 8, 2), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_crypto_aes_ctr_pkcs5_create", "cannot create aes, salt is null"));
  cap.Clear();
  EXPECT_EQ(osm_crypto_aes_ctr_pkcs5_create(key, 4, key, 7, 2), nullptr);
  EXPECT_TRUE(cap.Has("CRYPTO", "cannot make aes-ctr context, passphrase or salt is too short"));
  cap.Clear();
  EXPECT_EQ(osm_crypto_aes_ctr_pkcs5_create(key, 0, key, 8, 2), nullptr);
  EXPECT_TRUE(cap.Has("CRYPTO", "cannot make aes-ctr context, passphrase or salt is too short"));
  EXPECT_EQ(osm_crypto_aes_ctr_pkcs5_create(key, 4, key, 8, 0), nullptr);

  osm_crypto_aes_ctr_t* ctx = osm_crypto_aes_ctr_create(key, 16);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(osm_crypto_aes_ctr_do(ctx, iv, 15, in, 16, out, sizeof(out)), -1);
  EXPECT_TRUE(cap.Has("CRYPTO", "AES-CTR requires IV longer than 15 bytes. input_iv_len=15"));
  EXPECT_EQ(osm_crypto_aes_ctr_do(ctx, iv, 16, in, 32, out, 31), -1);
  EXPECT_TRUE(cap.Has("CRYPTO", "AES-CTR failed. output buffer is smaller than input(in=32, out=31)"));
  EXPECT_EQ(osm_crypto_aes_ctr_do(ctx, iv, 16, in, 0, out, sizeof(out)), 0);
  EXPECT_EQ(osm_crypto_aes_ctr_do(nullptr, iv, 16, in, 16, out, sizeof(out)), -1);
  osm_crypto_aes_ctr_release(ctx);
}

TEST(CryptoBase64, MatchesPythonAndEdgeCases) {
  if (!crypto_test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  std::mt19937 rng(3);
  std::string script = "import base64\n";
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    inputs.push_back(v);
    script += "print(base64.b64encode(bytes.fromhex('" + Hex(v) + "')).decode())\n";
  }
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  crypto_test::WriteFile(dir.file("b64.py"), script);
  std::string want = RunTool(crypto_test::Python() + " " + dir.file("b64.py"));
  std::string got;
  for (const auto& v : inputs) {
    std::vector<char> text(4 * ((v.size() + 2) / 3) + 1);
    ssize_t n = osm_crypto_base64_encode(v.data(), int(v.size()), text.data(), text.size());
    ASSERT_EQ(n, ssize_t(text.size() - 1));
    EXPECT_EQ(text[size_t(n)], '\0');
    got += std::string(text.data(), size_t(n)) + "\n";
    std::vector<uint8_t> back(v.size() + 3);
    ASSERT_EQ(osm_crypto_base64_decode(text.data(), int(n), back.data(), back.size()), ssize_t(v.size()));
    EXPECT_EQ(Hex(back.data(), v.size()), Hex(v));
  }
  EXPECT_EQ(got, want);

  LogCapture cap;
  uint8_t out[16];
  char small[8];
  // The encoder needs 4 * ceil(n / 3) + 1 bytes.
  EXPECT_EQ(osm_crypto_base64_encode(reinterpret_cast<const uint8_t*>("abcdef"), 6, small, 8), -1);
  EXPECT_TRUE(cap.HasPart("base64 encode failed. err="));
  char enough[9];
  EXPECT_EQ(osm_crypto_base64_encode(reinterpret_cast<const uint8_t*>("abcdef"), 6, enough, sizeof(enough)), 8);
  // Blanks and carriage returns inside the text are skipped.
  EXPECT_EQ(osm_crypto_base64_decode("Zm9v YmFy", 9, out, sizeof(out)), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "foobar");
  EXPECT_EQ(osm_crypto_base64_decode("Zm9v\r\nYmE=", 10, out, sizeof(out)), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "fooba");
  // An alphabet character after the padding fails.
  cap.Clear();
  EXPECT_EQ(osm_crypto_base64_decode("Zm9vYg==Zg", 10, out, sizeof(out)), -1);
  EXPECT_TRUE(cap.HasPart("base64 decode failed. err="));
  // Output area too small.
  EXPECT_EQ(osm_crypto_base64_decode("Zm9vYmFy", 8, out, 5), -1);
}

TEST(CryptoCompare, ConstantTimeEqual) {
  const uint8_t a[] = {1, 2, 3, 4, 5, 6, 7, 8}, b[] = {1, 2, 3, 4, 5, 6, 7, 9};
  EXPECT_TRUE(osm_crypto_ct_equal(a, a, sizeof(a)));
  EXPECT_FALSE(osm_crypto_ct_equal(a, b, sizeof(a)));
  EXPECT_TRUE(osm_crypto_ct_equal(a, b, 7));
  EXPECT_TRUE(osm_crypto_ct_equal(a, b, 0));
  uint8_t c[8];
  memcpy(c, a, 8);
  c[0] ^= 0x80;
  EXPECT_FALSE(osm_crypto_ct_equal(a, c, sizeof(a)));
}

TEST(CryptoObjects, SharedAesContextAcrossThreadsAndRetain) {
  uint8_t key[16] = {9};
  osm_crypto_aes_ctr_t* ctx = osm_crypto_aes_ctr_create(key, 16);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(osm_crypto_aes_ctr_retain(ctx));
  osm_crypto_aes_ctr_release(ctx);
  uint8_t iv[16] = {}, in[64] = {}, ref[64];
  ASSERT_EQ(osm_crypto_aes_ctr_do(ctx, iv, 16, in, 64, ref, 64), 64);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        uint8_t out[64];
        if (osm_crypto_aes_ctr_do(ctx, iv, 16, in, 64, out, 64) != 64 || memcmp(out, ref, 64) != 0) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  osm_crypto_aes_ctr_release(ctx);
  osm_crypto_aes_ctr_release(nullptr);
  osm_crypto_hash_release(nullptr);
}

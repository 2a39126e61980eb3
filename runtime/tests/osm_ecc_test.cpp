/*
 * Checks the elliptic-curve arithmetic and the reference-counted key objects on top of it, over
 * one shared table of five curves. The arithmetic is held against a slow bit-by-bit division and
 * against identities such as decompress after compress. The fixture tests take the openssl command
 * line as the second opinion: keys cross over as hand-built DER files or as hex cut out of its
 * text output. The object tests need no tool and cover agreement, refused input, logged messages
 * and lifetime. Byte strings are big-endian while curve constants are little-endian 64-bit words,
 * so several loops convert between the two.
 */
#include "runtime/osm_ecc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"

using crypto_test::Hex;
using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::Unhex;

namespace {

// One row per curve, tying the library's type number and parameter getter to the name and OID that
// openssl knows it by. A new curve needs just a new row, as long as the fixed 33 and 32 byte
// buffers in TwoObjectsAgreeOnEveryCurve still hold its keys.
struct CurveCase {
  int type;
  const osm_ecc_curve_t* (*curve)();
  const char* openssl_name;
  std::vector<uint8_t> oid;  // DER of the named-curve OID
  size_t field_bytes;
  // Length of the group order n, which is not always that of the field: secp160r1 has 20-byte
  // coordinates but a 161-bit order, so its scalars take 21 bytes.
  size_t private_bytes;
};

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid in every test.
const std::vector<CurveCase>& Curves() {
  static const std::vector<CurveCase> kCurves = {
      {OSM_ECC_SECP160R1, osm_ecc_curve_secp160r1, "secp160r1", Unhex("06052b81040008"), 20, 21},
      {OSM_ECC_SECP192R1, osm_ecc_curve_secp192r1, "prime192v1", Unhex("06082a8648ce3d030101"), 24, 24},
      {OSM_ECC_SECP224R1, osm_ecc_curve_secp224r1, "secp224r1", Unhex("06052b81040021"), 28, 28},
      {OSM_ECC_SECP256R1, osm_ecc_curve_secp256r1, "prime256v1", Unhex("06082a8648ce3d030107"), 32, 32},
      {OSM_ECC_SECP256K1, osm_ecc_curve_secp256k1, "secp256k1", Unhex("06052b8104000a"), 32, 32},
  };
  return kCurves;
}

// Encodes one DER element as tag, length, content. Lengths up to 127 take one byte and 128 to 255
// take two; content must not exceed 255 bytes, because only the low byte of its size is written.
std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  if (content.size() < 128) {
    out.push_back(uint8_t(content.size()));
  } else {
    // 0x81 announces that one length byte follows. DER wants the shortest form, so this branch
    // must not be used below 128.
    out.push_back(0x81);
    out.push_back(uint8_t(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Takes the first vector by value, so the caller's copy is unchanged and calls can be nested on
// temporaries.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// SEC 1 private key without the public key: openssl computes that itself.
std::vector<uint8_t> PrivateKeyDer(const CurveCase& c, const std::vector<uint8_t>& priv) {
  // Version 1, the scalar as an octet string, then the curve OID under context tag 0. For
  // secp256r1 that is 3 + 34 + 12 = 49 content bytes, so the outer sequence starts with 30 31.
  return Tlv(0x30, Cat(Cat(Tlv(0x02, {1}), Tlv(0x04, priv)), Tlv(0xa0, c.oid)));
}

// SubjectPublicKeyInfo of an EC point (compressed or not).
std::vector<uint8_t> PublicKeyDer(const CurveCase& c, const std::vector<uint8_t>& point) {
  // The algorithm sequence holds two OIDs: a fixed one, the same for every curve, and the curve's
  // own, without which openssl could not tell which curve the point belongs to.
  std::vector<uint8_t> alg = Tlv(0x30, Cat(Unhex("06072a8648ce3d0201"), c.oid));
  // A DER bit string starts with the number of unused bits in its last byte. Points are whole
  // bytes, so that number is 0.
  std::vector<uint8_t> bits{0};
  bits.insert(bits.end(), point.begin(), point.end());
  return Tlv(0x30, Cat(alg, Tlv(0x03, bits)));
}

// Cuts out what stands between two markers. A missing start marker gives an empty string, and a
// missing end marker gives the rest of the text, so a change in openssl's output shows up as a
// wrong length in the callers' checks.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  if (a == std::string::npos) return "";
  // Step past the start marker, so that the end marker is searched for only after it and the
  // result begins with the value.
  a += from.size();
  size_t b = text.find(to, a);
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// A key pair made and printed by openssl.
struct OpensslKey {
  // Both strings are paths of files in the scratch directory, not PEM text, and are usable only
  // while that directory exists.
  std::string pem;
  std::string pub_pem;
  std::vector<uint8_t> priv;  // padded to the length of n
  std::vector<uint8_t> pub;   // x then y
  // Keeps its leading parity byte, whereas pub has had its form byte removed. It is therefore
  // field_bytes + 1 long.
  std::vector<uint8_t> compressed;
};

// Lets openssl write the key files, then reads the values back from two text dumps, one per point
// form. The name must be unique within the directory, or a second key would overwrite the first
// one's files.
OpensslKey OpensslGenerate(const ScratchDir& dir, const CurveCase& c, const std::string& name) {
  OpensslKey k;
  k.pem = dir.file(name + ".pem");
  k.pub_pem = dir.file(name + "_pub.pem");
  RunTool("openssl ecparam -name " + std::string(c.openssl_name) + " -genkey -noout -out " + k.pem + " 2>/dev/null");
  RunTool("openssl ec -in " + k.pem + " -pubout -out " + k.pub_pem + " 2>/dev/null");
  std::string text = RunTool("openssl ec -in " + k.pem + " -text -noout 2>/dev/null");
  std::string ctext = RunTool("openssl ec -in " + k.pem + " -text -noout -conv_form compressed 2>/dev/null");
  // The dump spreads the hex over several lines with colons between the bytes, and Unhex is relied
  // on to pass over these separators.
  std::vector<uint8_t> priv = Unhex(Between(text, "priv:", "pub:"));
  while (priv.size() > c.private_bytes && priv[0] == 0) priv.erase(priv.begin());
  // The loop above drops surplus leading zeros and this restores the missing ones, because the
  // library reads a scalar of fixed length. If 31 bytes are left for a 32-byte curve, one zero
  // goes in front. A scalar below n never exceeds private_bytes, so the subtraction cannot wrap.
  // With no digits parsed, priv becomes all zeros at full length, so its size alone does not prove
  // success.
  k.priv.assign(c.private_bytes - priv.size(), 0);
  k.priv.insert(k.priv.end(), priv.begin(), priv.end());
  std::vector<uint8_t> pub = Unhex(Between(text, "pub:", "ASN1 OID"));
  // Drops the form byte to leave x then y, as the raw functions expect. The check matters because
  // begin() + 1 on an empty vector is undefined.
  if (!pub.empty()) k.pub.assign(pub.begin() + 1, pub.end());
  k.compressed = Unhex(Between(ctext, "pub:", "ASN1 OID"));
  return k;
}

std::vector<uint8_t> OpensslDerive(const std::string& key_pem, const std::string& peer, const char* peerform) {
  // The secret is binary, so od turns it into hex before it passes through the text pipe. Without
  // -v, od would replace repeated lines by an asterisk and bytes would be lost.
  std::string cmd = "openssl pkeyutl -derive -inkey " + key_pem + " -peerkey " + peer + " -peerform " + peerform +
                    " 2>/dev/null | od -An -v -tx1";
  return Unhex(RunTool(cmd));
}

// Remainder of a 2n-word product modulo p, one bit at a time.
std::vector<uint64_t> SlowMod(const uint64_t* product, int n, const uint64_t* p) {
  // One word more than p has, because doubling a remainder just below p can carry out of n words.
  std::vector<uint64_t> r(size_t(n) + 1, 0);
  // Bits are taken from the top down, and r stays below p after each round. Doubling and adding a
  // bit then gives at most 2p - 1, so one subtraction is enough. With p = 7 and product 13 (1101
  // in binary), r runs 1, 3, 6, then 13 - 7 = 6.
  for (int bit = 128 * n - 1; bit >= 0; --bit) {
    // The next product bit enters as the carry into the lowest word, so shifting r and adding the
    // bit happen in one pass.
    uint64_t carry = (product[bit / 64] >> (bit % 64)) & 1;
    for (int i = 0; i <= n; ++i) {
      uint64_t next = r[size_t(i)] >> 63;
      r[size_t(i)] = (r[size_t(i)] << 1) | carry;
      carry = next;
    }
    // r >= p ?
    bool ge = r[size_t(n)] != 0;
    // With the top word zero, the highest differing word decides. If no word differs, ge stays
    // true, so r equal to p is reduced to 0 rather than left as p.
    if (!ge) {
      ge = true;
      for (int i = n - 1; i >= 0; --i) {
        if (r[size_t(i)] != p[i]) {
          ge = r[size_t(i)] > p[i];
          break;
        }
      }
    }
    if (ge) {
      unsigned __int128 borrow = 0;
      for (int i = 0; i <= n; ++i) {
        // p is extended by a zero word at index n. A negative difference wraps around in 128 bits
        // and sets all its upper bits, so bit 64 is the borrow for the next word.
        unsigned __int128 d = (unsigned __int128)r[size_t(i)] - (i < n ? p[i] : 0) - borrow;
        r[size_t(i)] = uint64_t(d);
        borrow = (d >> 64) & 1;
      }
    }
  }
  // r is below p here, so the extra word is zero and can go.
  r.resize(size_t(n));
  return r;
}

// Returns the base point as big-endian x then y. In curve->G, y starts at the fixed offset
// OSM_ECC_MAX_WORDS and not at num_words, so shorter curves have a gap between the coordinates.
std::vector<uint8_t> CurvePointG(const osm_ecc_curve_t* curve) {
  std::vector<uint8_t> g(size_t(2 * curve->num_bytes));
  for (int i = 0; i < curve->num_bytes; ++i) {
    // Byte i counts from the least significant end. With 32 bytes, i = 9 is bits 8 to 15 of word 1
    // and lands at index 22 of x.
    g[size_t(curve->num_bytes - 1 - i)] = uint8_t(curve->G[i / 8] >> (8 * (i % 8)));
    g[size_t(2 * curve->num_bytes - 1 - i)] = uint8_t(curve->G[OSM_ECC_MAX_WORDS + i / 8] >> (8 * (i % 8)));
  }
  return g;
}

// Gives each test that runs openssl a scratch directory of its own. File names therefore need to
// differ only within one test.
class EccOpenssl : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the tool reports
    // these tests as skipped and not as failed.
    if (!crypto_test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(dir_.ok());
  }
  ScratchDir dir_;
};

}  // namespace

// The reductions against long division, on edge values and random products.
TEST(EccArithmetic, ReductionMatchesLongDivision) {
  // The fixed seed makes the values the same on each run, so the i and j printed on a failure can
  // be reproduced.
  std::mt19937_64 rng(7);
  for (const auto& c : Curves()) {
    const osm_ecc_curve_t* curve = c.curve();
    const int n = curve->num_words;
    std::vector<std::vector<uint64_t>> values;
    std::vector<uint64_t> zero(size_t(n), 0), one(size_t(n), 0), pm1(curve->p, curve->p + n), pm2 = pm1;
    one[0] = 1;
    pm1[0] -= 1;
    pm2[0] -= 2;
    // the largest value of the field's byte size (at or above p: decompression sees those)
    std::vector<uint64_t> top(size_t(n), 0);
    // Filled byte by byte because the field size need not be a multiple of 8: the 20 bytes of
    // secp160r1 fill two words and the low half of a third.
    for (size_t i = 0; i < c.field_bytes; ++i) top[i / 8] |= uint64_t(0xff) << (8 * (i % 8));
    values = {zero, one, pm1, pm2, top};
    for (int i = 0; i < 200; ++i) {
      std::vector<uint64_t> v(static_cast<size_t>(n), 0);
      for (auto& w : v) w = rng();
      // Clears the bits above the field size, so that the factors stay within the byte length a
      // real coordinate can have.
      for (size_t b = c.field_bytes * 8; b < size_t(64 * n); ++b) v[b / 64] &= ~(uint64_t(1) << (b % 64));
      values.push_back(v);
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // Multiplication is symmetric, so j starts at i. The five edge values meet every later
      // value, which makes 1015 products; a random value is squared and then paired with every
      // 37th one after it, to keep the slow division affordable.
      for (size_t j = i; j < values.size(); j += (i < 5 ? 1 : 37)) {
        uint64_t product[2 * OSM_ECC_MAX_WORDS] = {};
        for (int a = 0; a < n; ++a) {
          uint64_t carry = 0;
          for (int b = 0; b < n; ++b) {
            // This sum cannot overflow: the largest product of two words plus two more full words
            // is exactly 2^128 - 1.
            unsigned __int128 t =
                (unsigned __int128)values[i][size_t(a)] * values[j][size_t(b)] + product[a + b] + carry;
            product[a + b] = uint64_t(t);
            carry = uint64_t(t >> 64);
          }
          // No earlier row has reached this word, so the carry is stored and not added.
          product[a + n] = carry;
        }
        uint64_t got[OSM_ECC_MAX_WORDS] = {};
        // SlowMod reads the same product next, so the comparison also depends on mmod_fast leaving
        // its input unchanged.
        curve->mmod_fast(got, product);
        std::vector<uint64_t> want = SlowMod(product, n, curve->p);
        // Equality word for word asks for the one remainder below p. A result that is merely
        // congruent, such as p in place of 0, fails.
        ASSERT_EQ(std::vector<uint64_t>(got, got + n), want) << c.openssl_name << " i=" << i << " j=" << j;
      }
    }
  }
}

// The compressed form keeps only x and the parity of y, so decompression has to take a square root
// modulo p. Of these curves only secp224r1 has p equal to 1 modulo 4, where the root is not a
// single power, so it exercises a harder case than the others.
TEST(EccArithmetic, SquareRootAndCurveEquation) {
  for (const auto& c : Curves()) {
    const osm_ecc_curve_t* curve = c.curve();
    std::vector<uint8_t> g = CurvePointG(curve);
    EXPECT_EQ(osm_ecc_valid_public_key(g.data(), curve), 1) << c.openssl_name;
    // Decompressing G's compressed form gives G back, whatever the parity of y.
    std::vector<uint8_t> comp(c.field_bytes + 1), back(2 * c.field_bytes);
    osm_ecc_compress(g.data(), comp.data(), curve);
    osm_ecc_decompress(comp.data(), back.data(), curve);
    EXPECT_EQ(Hex(back), Hex(g)) << c.openssl_name;
    // The other parity gives p - y, also a valid point.
    comp[0] ^= 1;
    osm_ecc_decompress(comp.data(), back.data(), curve);
    EXPECT_EQ(osm_ecc_valid_public_key(back.data(), curve), 1) << c.openssl_name;
    EXPECT_NE(Hex(back), Hex(g));
    // The last byte of y carries its parity, which must be the one asked for by the flipped
    // prefix. As p is odd, y and p - y always differ in parity.
    EXPECT_EQ(back[2 * c.field_bytes - 1] & 1, comp[0] & 1);
  }
}

TEST(EccArithmetic, ValidationRefusesBadPoints) {
  for (const auto& c : Curves()) {
    const osm_ecc_curve_t* curve = c.curve();
    const size_t nb = c.field_bytes;
    std::vector<uint8_t> g = CurvePointG(curve);
    std::vector<uint8_t> off = g;
    off[2 * nb - 1] ^= 1;  // y changed: off the curve
    EXPECT_EQ(osm_ecc_valid_public_key(off.data(), curve), 0) << c.openssl_name;
    // x = y = 0 does not satisfy the curve equation either, since b is not zero on any of these
    // curves.
    std::vector<uint8_t> zero(2 * nb, 0);
    EXPECT_EQ(osm_ecc_valid_public_key(zero.data(), curve), 0) << c.openssl_name;
    // x = p is refused even though it reduces to 0.
    std::vector<uint8_t> xp = g;
    // Writes p over x in big-endian order and keeps G's y.
    for (size_t i = 0; i < nb; ++i) xp[nb - 1 - i] = uint8_t(curve->p[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(osm_ecc_valid_public_key(xp.data(), curve), 0) << c.openssl_name;
  }
}

// x of k*G from our ladder equals the public key openssl printed for k, and
// our compressed form equals openssl's.
TEST_F(EccOpenssl, PublicKeyAndCompressionMatchOpenssl) {
  for (const auto& c : Curves()) {
    const osm_ecc_curve_t* curve = c.curve();
    {
      OpensslKey k = OpensslGenerate(dir_, c, std::string("k_") + c.openssl_name);
      ASSERT_EQ(k.priv.size(), c.private_bytes) << c.openssl_name;
      // An empty pub means that openssl failed or that its output could not be parsed. Stopping
      // here keeps the calls below from reading past the vector.
      ASSERT_EQ(k.pub.size(), 2 * c.field_bytes) << c.openssl_name;
      // With G as the peer's point, the shared-secret routine computes a public key. It returns x
      // alone, so only the first field_bytes of pub are compared with it.
      std::vector<uint8_t> g = CurvePointG(curve), x(c.field_bytes);
      ASSERT_EQ(osm_ecc_shared_secret(g.data(), k.priv.data(), x.data(), curve), 1);
      EXPECT_EQ(Hex(x), Hex(k.pub.data(), c.field_bytes)) << c.openssl_name;
      std::vector<uint8_t> comp(c.field_bytes + 1), back(2 * c.field_bytes);
      osm_ecc_compress(k.pub.data(), comp.data(), curve);
      EXPECT_EQ(Hex(comp), Hex(k.compressed)) << c.openssl_name;
      osm_ecc_decompress(k.compressed.data(), back.data(), curve);
      EXPECT_EQ(Hex(back), Hex(k.pub)) << c.openssl_name;
    }
  }
}

// Our generated key pair: openssl computes the same public key from our
// private key.
TEST_F(EccOpenssl, GeneratedKeyPairIsConsistentForOpenssl) {
  for (const auto& c : Curves()) {
    const osm_ecc_curve_t* curve = c.curve();
    std::vector<uint8_t> pub(2 * c.field_bytes), priv(c.private_bytes), comp(c.field_bytes + 1);
    ASSERT_EQ(osm_ecc_make_key(pub.data(), priv.data(), curve), 1);
    EXPECT_EQ(osm_ecc_valid_public_key(pub.data(), curve), 1);
    osm_ecc_compress(pub.data(), comp.data(), curve);
    std::string der = dir_.file(std::string("ours_") + c.openssl_name + ".der");
    crypto_test::WriteFile(der, PrivateKeyDer(c, priv));
    std::string text = RunTool("openssl ec -inform DER -in " + der + " -text -noout -conv_form compressed 2>/dev/null");
    // Passing openssl's text through Unhex and Hex brings both sides into the same notation, so
    // only the bytes are compared.
    EXPECT_EQ(Hex(comp), Hex(Unhex(Between(text, "pub:", "ASN1 OID")))) << c.openssl_name;
  }
}

// A key pair stored by openssl: the object made from its private scalar
// hands out openssl's public key and agrees with a fresh object; scalars of
// 0, n, above n and longer than n are refused.
TEST_F(EccOpenssl, KeyFromStoredPrivateScalar) {
  for (const auto& c : Curves()) {
    OpensslKey k = OpensslGenerate(dir_, c, std::string("stored_") + c.openssl_name);
    osm_crypto_ecc_t* ecc = osm_crypto_ecc_create_from_private(c.type, k.priv.data(), k.priv.size());
    ASSERT_NE(ecc, nullptr) << c.openssl_name;
    std::vector<uint8_t> comp(c.field_bytes + 1);
    // The return value is the number of bytes written, which is one more than the field size for
    // the parity prefix.
    ASSERT_EQ(osm_crypto_ecc_get_public_key(ecc, comp.data(), comp.size()), ssize_t(comp.size()));
    EXPECT_EQ(Hex(comp), Hex(k.compressed)) << c.openssl_name;
    osm_crypto_ecc_t* other = osm_crypto_ecc_create(c.type);
    ASSERT_NE(other, nullptr);
    std::vector<uint8_t> other_pub(c.field_bytes + 1), s1(c.field_bytes), s2(c.field_bytes);
    ASSERT_GT(osm_crypto_ecc_get_public_key(other, other_pub.data(), other_pub.size()), 0);
    // Each object combines its own scalar with the other's public key. The results can agree only
    // if the stored scalar itself went into the object.
    ASSERT_GT(osm_crypto_ecc_calc_shared_secret(ecc, other_pub.data(), other_pub.size(), s1.data(), s1.size()), 0);
    ASSERT_GT(osm_crypto_ecc_calc_shared_secret(other, comp.data(), comp.size(), s2.data(), s2.size()), 0);
    EXPECT_EQ(Hex(s1), Hex(s2)) << c.openssl_name;
    osm_crypto_ecc_release(other);
    osm_crypto_ecc_release(ecc);

    // Leading zeros may be left out: the same scalar with and without them.
    std::vector<uint8_t> padded = k.priv, short_form;
    // Clearing the two top bytes forces a scalar with leading zeros, which a random key seldom
    // has. It no longer belongs to k.pub, so the two objects are compared with each other and not
    // with openssl.
    padded[0] = 0;
    padded[1] = 0;
    short_form.assign(padded.begin() + 2, padded.end());
    std::vector<uint8_t> a(c.field_bytes + 1), b(c.field_bytes + 1);
    osm_crypto_ecc_t* full = osm_crypto_ecc_create_from_private(c.type, padded.data(), padded.size());
    osm_crypto_ecc_t* cut = osm_crypto_ecc_create_from_private(c.type, short_form.data(), short_form.size());
    ASSERT_NE(full, nullptr) << c.openssl_name;
    ASSERT_NE(cut, nullptr) << c.openssl_name;
    ASSERT_GT(osm_crypto_ecc_get_public_key(full, a.data(), a.size()), 0);
    ASSERT_GT(osm_crypto_ecc_get_public_key(cut, b.data(), b.size()), 0);
    EXPECT_EQ(Hex(a), Hex(b)) << c.openssl_name;
    osm_crypto_ecc_release(full);
    osm_crypto_ecc_release(cut);

    // Four scalars to refuse: exactly n, all ones (above n), zero, and one that is a byte too
    // long.
    std::vector<uint8_t> order(c.private_bytes), above(c.private_bytes, 0xff), zero(c.private_bytes, 0),
        longer(c.private_bytes + 1, 0);
    const uint64_t* nw = c.curve()->n;
    // For secp160r1, i = 20 reads bits 32 to 39 of word 2 and fills order[0], the extra byte that
    // coordinates do not have.
    for (size_t i = 0; i < c.private_bytes; ++i) order[c.private_bytes - 1 - i] = uint8_t(nw[i / 8] >> (8 * (i % 8)));
    // The value is 1, which would be a valid scalar, so only the length can be the reason for the
    // refusal.
    longer.back() = 1;
    for (const auto* bad : {&order, &above, &zero, &longer})
      EXPECT_EQ(osm_crypto_ecc_create_from_private(c.type, bad->data(), bad->size()), nullptr) << c.openssl_name;
  }
  EXPECT_EQ(osm_crypto_ecc_create_from_private(OSM_ECC_SECP256R1, nullptr, 32), nullptr);
}

// Shared secrets: our arithmetic on openssl's keys, and our key object with
// an openssl peer in both directions, equal `openssl pkeyutl -derive`.
TEST_F(EccOpenssl, SharedSecretMatchesPkeyutlDerive) {
  for (const auto& c : Curves()) {
    const osm_ecc_curve_t* curve = c.curve();
    OpensslKey a = OpensslGenerate(dir_, c, std::string("a_") + c.openssl_name);
    OpensslKey b = OpensslGenerate(dir_, c, std::string("b_") + c.openssl_name);
    std::vector<uint8_t> want = OpensslDerive(a.pem, b.pub_pem, "PEM");
    // Also catches a failed derivation, which would otherwise give an empty value to compare with.
    ASSERT_EQ(want.size(), c.field_bytes) << c.openssl_name;
    std::vector<uint8_t> secret(c.field_bytes);
    // The raw function takes the point as x then y without a form byte, and the scalar padded to
    // full length.
    ASSERT_EQ(osm_ecc_shared_secret(b.pub.data(), a.priv.data(), secret.data(), curve), 1);
    EXPECT_EQ(Hex(secret), Hex(want)) << c.openssl_name;

    // The object made here keeps its scalar to itself, so openssl computes the other side from key
    // a and our public key.
    osm_crypto_ecc_t* ours = osm_crypto_ecc_create(c.type);
    ASSERT_NE(ours, nullptr);
    std::vector<uint8_t> our_pub(c.field_bytes + 1);
    ASSERT_EQ(osm_crypto_ecc_get_public_key(ours, our_pub.data(), our_pub.size()), ssize_t(c.field_bytes + 1));
    std::vector<uint8_t> ours_secret(c.field_bytes);
    ASSERT_EQ(osm_crypto_ecc_calc_shared_secret(ours, a.compressed.data(), a.compressed.size(), ours_secret.data(),
                                                ours_secret.size()),
              ssize_t(c.field_bytes));
    // The file holds the compressed point, so openssl has to recover y by itself before it can
    // derive.
    std::string peer = dir_.file(std::string("ours_pub_") + c.openssl_name + ".der");
    crypto_test::WriteFile(peer, PublicKeyDer(c, our_pub));
    EXPECT_EQ(Hex(ours_secret), Hex(OpensslDerive(a.pem, peer, "DER"))) << c.openssl_name;
    osm_crypto_ecc_release(ours);
  }
}

TEST(EccObject, TwoObjectsAgreeOnEveryCurve) {
  for (const auto& c : Curves()) {
    osm_crypto_ecc_t* a = osm_crypto_ecc_create(c.type);
    osm_crypto_ecc_t* b = osm_crypto_ecc_create(c.type);
    ASSERT_TRUE(a && b);
    // Sized for the largest field here, 32 bytes, plus the prefix. Shorter curves leave the tail
    // unwritten, so only the first field_bytes are compared below.
    uint8_t pa[33], pb[33], sa[32], sb[32];
    ASSERT_EQ(osm_crypto_ecc_get_public_key(a, pa, sizeof(pa)), ssize_t(c.field_bytes + 1));
    ASSERT_EQ(osm_crypto_ecc_get_public_key(b, pb, sizeof(pb)), ssize_t(c.field_bytes + 1));
    EXPECT_TRUE(pa[0] == 2 || pa[0] == 3);
    // The key length must match the curve exactly, while the output buffer may be larger than the
    // secret.
    ASSERT_EQ(osm_crypto_ecc_calc_shared_secret(a, pb, c.field_bytes + 1, sa, sizeof(sa)), ssize_t(c.field_bytes));
    ASSERT_EQ(osm_crypto_ecc_calc_shared_secret(b, pa, c.field_bytes + 1, sb, sizeof(sb)), ssize_t(c.field_bytes));
    EXPECT_EQ(Hex(sa, c.field_bytes), Hex(sb, c.field_bytes)) << c.openssl_name;
    osm_crypto_ecc_release(a);
    osm_crypto_ecc_release(b);
  }
}

TEST(EccObject, MalformedPeerKeysAreRefused) {
  // Created before the calls under test, so that their log messages are caught.
  LogCapture cap;
  const osm_ecc_curve_t* curve = osm_ecc_curve_secp256r1();
  osm_crypto_ecc_t* ecc = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
  ASSERT_NE(ecc, nullptr);
  uint8_t out[32];
  uint8_t good[33];
  ASSERT_EQ(osm_crypto_ecc_get_public_key(ecc, good, sizeof(good)), 33);

  // The uncompressed form (65 bytes) and other lengths.
  std::vector<uint8_t> g = CurvePointG(curve);
  std::vector<uint8_t> uncompressed{4};
  uncompressed.insert(uncompressed.end(), g.begin(), g.end());
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, uncompressed.data(), uncompressed.size(), out, sizeof(out)), -1);
  EXPECT_TRUE(cap.Has("CRYPTO", "cannot calc shared secret, invalid public key. (expected_len=33, actual_len=65)"));
  // One byte too few and one too many. The array holds 33 bytes, so a length of 34 has to be
  // refused before the key is read.
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, good, 32, out, sizeof(out)), -1);
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, good, 34, out, sizeof(out)), -1);

  // An x without a point: search for one from x = 1 upwards.
  uint8_t bad[33] = {2};
  uint8_t point[64];
  // About half of all x values have no point on the curve, so the search soon ends. Decompression
  // reports nothing here; it is the check of the resulting point that reveals a missing root.
  for (int x = 1; x < 100; ++x) {
    bad[32] = uint8_t(x);
    osm_ecc_decompress(bad, point, curve);
    if (!osm_ecc_valid_public_key(point, curve)) break;
  }
  // Empties the capture, so that the message found next can only come from the following call.
  cap.Clear();
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, bad, sizeof(bad), out, sizeof(out)), -1);
  EXPECT_TRUE(cap.Has("CRYPTO", "invalid public key point."));

  // x at or above p, the all-zero key, and a prefix other than 02/03.
  uint8_t big[33];
  // x becomes 2^256 - 1, which is above p, behind a valid prefix.
  memset(big, 0xff, sizeof(big));
  big[0] = 2;
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, big, sizeof(big), out, sizeof(out)), -1);
  uint8_t zero[33] = {};
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, zero, sizeof(zero), out, sizeof(out)), -1);
  uint8_t prefixed[33];
  memcpy(prefixed, good, sizeof(good));
  // Length and x are those of a good key, so the refusal can only be due to the prefix.
  prefixed[0] = 4;
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, prefixed, sizeof(prefixed), out, sizeof(out)), -1);

  // Out area too small.
  cap.Clear();
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, good, sizeof(good), out, 31), -1);
  EXPECT_TRUE(cap.Has("CRYPTO", "cannot calc shared secret, out buffer is too small. (expected=32, actual=31)"));
  osm_crypto_ecc_release(ecc);
}

// Pins the sizes of the one curve whose scalar is longer than its coordinates: 21 bytes of public
// key (prefix and x), 20 of secret, 40 of raw point and 21 of scalar.
TEST(EccObject, Secp160r1Sizes) {
  osm_crypto_ecc_t* ecc = osm_crypto_ecc_create(OSM_ECC_SECP160R1);
  ASSERT_NE(ecc, nullptr);
  uint8_t pub[64], secret[64];
  ASSERT_EQ(osm_crypto_ecc_get_public_key(ecc, pub, sizeof(pub)), 21);
  EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(ecc, pub, 21, secret, sizeof(secret)), 20);
  std::vector<uint8_t> p(40), k(21);
  ASSERT_EQ(osm_ecc_make_key(p.data(), k.data(), osm_ecc_curve_secp160r1()), 1);
  osm_crypto_ecc_release(ecc);
}

TEST(EccObject, ArgumentFaults) {
  LogCapture cap;
  EXPECT_EQ(osm_crypto_ecc_create(OSM_ECC_UNDEFINED), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_crypto_ecc_create", "cannot create ecc, undefined ecc type"));
  // An unknown number is only logged as unsupported, while the undefined type above is reported as
  // a failed assertion.
  EXPECT_EQ(osm_crypto_ecc_create(9), nullptr);
  EXPECT_TRUE(cap.Has("CRYPTO", "unsupported ecc type(9)"));

  osm_crypto_ecc_t* ecc = osm_crypto_ecc_create(OSM_ECC_SECP192R1);
  ASSERT_NE(ecc, nullptr);
  uint8_t buf[64];
  struct PubCase {
    osm_crypto_ecc_t* ecc;
    uint8_t* out;
    size_t size;
    const char* text;
  };
  const PubCase pub_cases[] = {
      {nullptr, buf, sizeof(buf), "cannot get ecc public key, ecc is null"},
      {ecc, nullptr, sizeof(buf), "cannot get ecc public key, out is null"},
      {ecc, buf, 0, "cannot get ecc public key, buffer size is invalid"},
  };
  for (const auto& pc : pub_cases) {
    EXPECT_EQ(osm_crypto_ecc_get_public_key(pc.ecc, pc.out, pc.size), -1);
    EXPECT_TRUE(HasAssert(cap, "osm_crypto_ecc_get_public_key", pc.text)) << pc.text;
  }
  // One byte short of the 25 that secp192r1 needs, 24 for x and one for the prefix.
  EXPECT_EQ(osm_crypto_ecc_get_public_key(ecc, buf, 24), -1);
  EXPECT_TRUE(cap.Has("CRYPTO", "cannot get public key, buffer is too small(expected=25, sz=24)"));

  uint8_t pub[25];
  ASSERT_EQ(osm_crypto_ecc_get_public_key(ecc, pub, sizeof(pub)), 25);
  struct SecretCase {
    osm_crypto_ecc_t* ecc;
    const uint8_t* key;
    size_t key_len;
    uint8_t* out;
    size_t size;
    const char* text;
  };
  // Each row has exactly one bad argument, so its expected text shows which check refused the
  // call.
  const SecretCase secret_cases[] = {
      {nullptr, pub, 25, buf, sizeof(buf), "cannot calc ecc shared secret, ecc is null"},
      {ecc, nullptr, 25, buf, sizeof(buf), "cannot calc ecc shared secret, public_key is null"},
      {ecc, pub, 0, buf, sizeof(buf), "cannot calc ecc shared secret, public_key_len is invalid"},
      {ecc, pub, 25, nullptr, sizeof(buf), "cannot calc ecc shared secret, out is null"},
      {ecc, pub, 25, buf, 0, "cannot calc ecc shared secret, out_buffer_sz is invalid"},
  };
  for (const auto& sc : secret_cases) {
    EXPECT_EQ(osm_crypto_ecc_calc_shared_secret(sc.ecc, sc.key, sc.key_len, sc.out, sc.size), -1);
    EXPECT_TRUE(HasAssert(cap, "osm_crypto_ecc_calc_shared_secret", sc.text)) << sc.text;
  }
  osm_crypto_ecc_release(ecc);
}

TEST(EccObject, RetainKeepsObjectUntilLastRelease) {
  osm_crypto_ecc_t* ecc = osm_crypto_ecc_create(OSM_ECC_SECP256K1);
  ASSERT_NE(ecc, nullptr);
  // Adds a second reference, so the first release below must leave the key usable and the second
  // one frees it.
  ASSERT_TRUE(osm_crypto_ecc_retain(ecc));
  osm_crypto_ecc_release(ecc);
  uint8_t pub[33];
  EXPECT_EQ(osm_crypto_ecc_get_public_key(ecc, pub, sizeof(pub)), 33);
  osm_crypto_ecc_release(ecc);
  // Releasing null must be accepted without a crash.
  osm_crypto_ecc_release(nullptr);
}

// LEA against the standard's vector and against Crypto++ (block cipher for
// every key size, and counter mode with the counter carried between calls).
#include <gtest/gtest.h>

#include <crypto++/lea.h>
#include <crypto++/modes.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nimbo_lea.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> cryptoppCtr(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                 const std::vector<uint8_t>& in) {
  CryptoPP::CTR_Mode<CryptoPP::LEA>::Encryption ctr;
  ctr.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
  std::vector<uint8_t> out(in.size());
  if (!in.empty()) ctr.ProcessData(out.data(), in.data(), in.size());
  return out;
}

nimbo::LeaRoundKeys keysFor(const std::vector<uint8_t>& key) {
  nimbo::LeaRoundKeys rk;
  EXPECT_TRUE(nimbo::leaSetKey(key.data(), key.size(), &rk));
  return rk;
}

TEST(Lea, StandardVectorForA256BitKey) {
  const auto key = fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0f0e1d2c3b4a5968778695a4b3c2d1e0f");
  const auto plain = fromHex("303132333435363738393a3b3c3d3e3f");
  const nimbo::LeaRoundKeys rk = keysFor(key);
  EXPECT_EQ(rk.rounds, 32);
  uint8_t out[16];
  nimbo::leaEncryptBlock(rk, plain.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), fromHex("d651aff647b189c13a8900ca27f9e197"));
}

TEST(Lea, EveryKeySizeMatchesCryptopp) {
  std::mt19937 rng(7);
  for (size_t keyLength : {16u, 24u, 32u}) {
    for (int trial = 0; trial < 20; ++trial) {
      const auto key = randomBytes(rng, keyLength);
      const auto block = randomBytes(rng, 16);
      CryptoPP::LEA::Encryption reference(key.data(), key.size());
      uint8_t expected[16];
      reference.ProcessBlock(block.data(), expected);
      const nimbo::LeaRoundKeys rk = keysFor(key);
      EXPECT_EQ(rk.rounds, keyLength == 16 ? 24 : keyLength == 24 ? 28 : 32);
      uint8_t out[16];
      nimbo::leaEncryptBlock(rk, block.data(), out);
      ASSERT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(expected, expected + 16))
          << "key length " << keyLength;
    }
  }
}

TEST(Lea, RefusesOtherKeyLengthsAndNulls) {
  const std::vector<uint8_t> key(33, 1);
  nimbo::LeaRoundKeys rk;
  for (size_t n : {0u, 8u, 15u, 17u, 31u, 33u}) EXPECT_FALSE(nimbo::leaSetKey(key.data(), n, &rk));
  EXPECT_FALSE(nimbo::leaSetKey(nullptr, 32, &rk));
  EXPECT_FALSE(nimbo::leaSetKey(key.data(), 32, nullptr));
  EXPECT_EQ(rk.rounds, 0);
}

struct CounterCase {
  const char* what;
  std::string counterHex;  // empty: random
};

const CounterCase kCounters[] = {
    {"random", ""},
    {"last byte FF", "0102030405060708090a0b0c0d0e0fff"},
    {"low half all FF", "0102030405060708ffffffffffffffff"},
    {"all FF wraps to zero", "ffffffffffffffffffffffffffffffff"},
};

TEST(LeaCtr, MatchesCryptoppForEveryLengthAndCounter) {
  std::mt19937 rng(11);
  for (const CounterCase& c : kCounters) {
    for (size_t length : {0u, 5u, 16u, 4095u, 4096u, 4097u, 10000u}) {
      const auto key = randomBytes(rng, 32);
      const auto iv = c.counterHex.empty() ? randomBytes(rng, 16) : fromHex(c.counterHex);
      const auto plain = randomBytes(rng, length);
      const nimbo::LeaRoundKeys rk = keysFor(key);
      std::vector<uint8_t> counter = iv;
      std::vector<uint8_t> out(length);
      nimbo::leaCtrCrypt(out.data(), plain.data(), length, counter.data(), &rk);
      EXPECT_EQ(out, cryptoppCtr(key, iv, plain)) << c.what << ", " << length << " bytes";
    }
  }
}

TEST(LeaCtr, CounterAdvancesOncePerWholeBlockAndCarries) {
  const auto key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const nimbo::LeaRoundKeys rk = keysFor(key);
  std::vector<uint8_t> data(16 + 5);

  auto counter = fromHex("0102030405060708090a0b0c0d0e0fff");
  nimbo::leaCtrCrypt(data.data(), data.data(), data.size(), counter.data(), &rk);
  // One whole block: byte 15 wrapped, byte 14 grew; the partial block did
  // not advance it further.
  EXPECT_EQ(counter, fromHex("0102030405060708090a0b0c0d0e1000"));

  counter = fromHex("ffffffffffffffffffffffffffffffff");
  nimbo::leaCtrCrypt(data.data(), data.data(), 16, counter.data(), &rk);
  EXPECT_EQ(counter, std::vector<uint8_t>(16, 0));
}

TEST(LeaCtr, SplitCallsEqualOnePass) {
  std::mt19937 rng(3);
  const auto key = randomBytes(rng, 32);
  const auto iv = randomBytes(rng, 16);
  const auto plain = randomBytes(rng, 4096);
  const nimbo::LeaRoundKeys rk = keysFor(key);
  std::vector<uint8_t> whole(plain.size()), halves(plain.size());
  auto c1 = iv;
  nimbo::leaCtrCrypt(whole.data(), plain.data(), plain.size(), c1.data(), &rk);
  auto c2 = iv;
  nimbo::leaCtrCrypt(halves.data(), plain.data(), 2048, c2.data(), &rk);
  nimbo::leaCtrCrypt(halves.data() + 2048, plain.data() + 2048, 2048, c2.data(), &rk);
  EXPECT_EQ(whole, halves);
  EXPECT_EQ(c1, c2);
}

TEST(LeaCtr, MissingArgumentsDoNothing) {
  const std::vector<uint8_t> key(32, 9);
  const nimbo::LeaRoundKeys rk = keysFor(key);
  std::vector<uint8_t> in(20, 1), out(20, 7);
  std::vector<uint8_t> counter(16, 0);
  nimbo::leaCtrCrypt(out.data(), in.data(), in.size(), nullptr, &rk);
  nimbo::leaCtrCrypt(out.data(), in.data(), in.size(), counter.data(), nullptr);
  nimbo::leaCtrCrypt(out.data(), nullptr, in.size(), counter.data(), &rk);
  nimbo::leaCtrCrypt(nullptr, in.data(), in.size(), counter.data(), &rk);
  EXPECT_EQ(out, std::vector<uint8_t>(20, 7));
  EXPECT_EQ(counter, std::vector<uint8_t>(16, 0));
  nimbo::leaCtrCrypt(nullptr, nullptr, 0, counter.data(), &rk);  // nothing to do
  EXPECT_EQ(counter, std::vector<uint8_t>(16, 0));
}

}  // namespace

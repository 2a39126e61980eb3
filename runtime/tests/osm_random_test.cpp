/*
 * Checks the ChaCha20 functions against known output and the random source against properties,
 * since its bytes cannot be predicted. The cipher tests compare raw keystream with a fixed vector
 * and with the openssl tool, then look at block use and at decryption. The random tests look for
 * repeated chunks across request sizes, threads and a fork, for writes past the requested length
 * and for unevenly set bits. Their limits leave enough room that chance alone will practically not
 * fail them.
 */
#include "runtime/osm_random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/osm_crypto_test_tools.h"

using crypto_test::Hex;
using crypto_test::RunTool;
using crypto_test::Unhex;

namespace {

// Encrypting zeros yields the bare keystream, because the cipher XORs it into the input. The key
// size is given in bits, so key must hold 32 bytes, and nonce must hold 8.
std::vector<uint8_t> Keystream(const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce, size_t len) {
  osm_chacha20_ctx_t ctx;
  osm_chacha20_keysetup(&ctx, key.data(), 256);
  osm_chacha20_ivsetup(&ctx, nonce.data());
  std::vector<uint8_t> zero(len, 0), out(len);
  osm_chacha20_block(&ctx, zero.data(), out.data(), len);
  return out;
}

}  // namespace

TEST(ChaCha20, ZeroKeyAndNonceKeystream) {
  std::vector<uint8_t> ks = Keystream(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(8, 0), 64);
  EXPECT_EQ(Hex(ks.data(), 8), "76b8e0ada0f13d90");
  EXPECT_EQ(Hex(ks),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84a376a43b8f41518"
            "a11cc387b669b2ee6586");
}

// With the counter below 2^32 the first published form and RFC 7539's agree
// when the 96-bit nonce is four zero bytes followed by our 64-bit nonce, so
// `openssl enc -chacha20` (IV = 32-bit counter | 96-bit nonce) is a reference.
TEST(ChaCha20, KeystreamMatchesOpenssl) {
  if (!crypto_test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
  crypto_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* key;
    const char* nonce;
    size_t len;
  };
  // The lengths end in different places within the 64-byte blocks: 300 is four blocks and 44
  // bytes, 129 is two blocks and one byte, and 1 stays inside the first.
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "0001020304050607", 300},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffff", 129},
      {"0000000000000000000000000000000000000000000000000000000000000001", "0000000000000002", 1},
  };
  for (const auto& c : cases) {
    crypto_test::WriteFile(dir.file("zero"), std::vector<uint8_t>(c.len, 0));
    // The 16 zero digits are 8 bytes, the 32-bit counter and the first 4 nonce bytes. The case's
    // own 8 bytes complete the 16-byte IV.
    RunTool("openssl enc -chacha20 -K " + std::string(c.key) + " -iv 0000000000000000" + c.nonce + " -in " +
            dir.file("zero") + " -out " + dir.file("ks"));
    EXPECT_EQ(Hex(Keystream(Unhex(c.key), Unhex(c.nonce), c.len)), Hex(crypto_test::ReadFile(dir.file("ks"))))
        << c.key;
  }
}

// A final partial block uses up its counter value: the next call starts with
// the next block, and the transform is its own inverse.
TEST(ChaCha20, PartialBlocksAndInverse) {
  std::vector<uint8_t> key(32, 7), nonce(8, 9);
  std::vector<uint8_t> whole = Keystream(key, nonce, 192);
  osm_chacha20_ctx_t ctx;
  osm_chacha20_keysetup(&ctx, key.data(), 256);
  osm_chacha20_ivsetup(&ctx, nonce.data());
  uint8_t zero[64] = {}, a[30], b[64];
  osm_chacha20_block(&ctx, zero, a, sizeof(a));
  // The first call used 30 bytes of block 0 and dropped the other 34, so b matches the whole
  // keystream from offset 64, not 30.
  osm_chacha20_block(&ctx, zero, b, sizeof(b));
  EXPECT_EQ(Hex(a, 30), Hex(whole.data(), 30));
  EXPECT_EQ(Hex(b, 64), Hex(whole.data() + 64, 64));

  std::vector<uint8_t> msg(100);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7);
  std::vector<uint8_t> enc(100), dec(100);
  osm_chacha20_ivsetup(&ctx, nonce.data());
  osm_chacha20_block(&ctx, msg.data(), enc.data(), enc.size());
  // Setting the nonce again puts the counter back to the start. Without it, decryption would go on
  // at block 2, as 100 bytes used up blocks 0 and 1.
  osm_chacha20_ivsetup(&ctx, nonce.data());
  osm_chacha20_block(&ctx, enc.data(), dec.data(), dec.size());
  EXPECT_EQ(Hex(dec), Hex(msg));
}

// Requests of every shape around the 984-byte refill and the 1,600,000-byte
// seeding budget: nothing repeats and nothing is left zero.
TEST(Random, RequestsAcrossRefillsAndReseeding) {
  osm_random_buf(nullptr, 0);  // nothing handed out, nothing touched
  // The sizes sit just below, at and above one refill. Together they ask for 1,708,093 bytes,
  // which passes the seeding budget.
  const size_t sizes[] = {0, 1, 3, 983, 984, 985, 1024, 4096, 1600000, 100000, 17};
  std::set<std::string> blocks;
  size_t total = 0;
  for (size_t n : sizes) {
    // The 16 extra zero bytes are a guard that shows a write past n.
    std::vector<uint8_t> buf(n + 16, 0);
    osm_random_buf(buf.data(), n);
    for (size_t i = n; i < n + 16; ++i) ASSERT_EQ(buf[i], 0) << "wrote past " << n;
    // Takes whole 16-byte chunks only, since a shorter tail could repeat by chance. Two chunks
    // left at zero would also show up as a repeat.
    for (size_t i = 0; i + 16 <= n; i += 16) {
      EXPECT_TRUE(blocks.insert(std::string(reinterpret_cast<char*>(&buf[i]), 16)).second) << "repeat at size " << n;
    }
    total += n;
  }
  EXPECT_GT(total, 1600000u);
}

TEST(Random, U32ValuesAreSpread) {
  int bit_counts[32] = {};
  std::set<uint32_t> seen;
  const int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    uint32_t v = osm_random_u32();
    seen.insert(v);
    for (int b = 0; b < 32; ++b) bit_counts[b] += (v >> b) & 1;
  }
  // Among 20,000 draws from 2^32 values even one duplicate is unlikely, so a margin of 10 is wide.
  EXPECT_GT(seen.size(), size_t(kDraws - 10));
  for (int b = 0; b < 32; ++b) {
    // A bit should be set about 10,000 times, give or take 71. The limits of 9,000 and 11,000 are
    // about 14 such deviations away.
    EXPECT_GT(bit_counts[b], kDraws * 45 / 100) << b;
    EXPECT_LT(bit_counts[b], kDraws * 55 / 100) << b;
  }
}

TEST(Random, ThreadsDrawDistinctBytes) {
  const int kThreads = 4;
  std::vector<std::vector<uint8_t>> out(kThreads, std::vector<uint8_t>(64 * 1024));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&out, t] {
      // The threads start with steps of 1, 38, 75 and 112, so their requests differ in size. Each
      // writes only to its own vector, which was sized beforehand, so no lock is needed.
      size_t pos = 0, step = 1 + size_t(t) * 37;
      while (pos < out[size_t(t)].size()) {
        size_t n = std::min(step, out[size_t(t)].size() - pos);
        if (n >= 4 && (pos & 1)) {
          uint32_t v = osm_random_u32();
          // Copied with memcpy because the position is odd here and not aligned for a uint32_t.
          memcpy(&out[size_t(t)][pos], &v, 4);
          n = 4;
        } else {
          osm_random_buf(&out[size_t(t)][pos], n);
        }
        pos += n;
        step = step * 3 % 2000 + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Holds the 8-byte chunks of all four threads together, 32,768 in number, so a repeat between
  // threads shows as well as one within a thread.
  std::set<std::string> chunks;
  for (const auto& v : out)
    for (size_t i = 0; i + 8 <= v.size(); i += 8)
      EXPECT_TRUE(chunks.insert(std::string(reinterpret_cast<const char*>(&v[i]), 8)).second);
}

// A forked child sees a new process id and seeds afresh: it never hands out
// the bytes its parent hands out next.
TEST(Random, ForkedChildDrawsDifferentBytes) {
  uint8_t warm[16];
  // Makes sure the parent is seeded before the fork, so that the child inherits a copy of a
  // generator already in use.
  osm_random_buf(warm, sizeof(warm));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint8_t child[64];
    osm_random_buf(child, sizeof(child));
    ssize_t w = write(fds[1], child, sizeof(child));
    // _exit ends the child without running the exit handlers and buffered output it inherited from
    // the test program.
    _exit(w == ssize_t(sizeof(child)) ? 0 : 1);
  }
  // The parent must close its write end, or the read below would wait forever if the child ended
  // without writing.
  close(fds[1]);
  uint8_t parent[64];
  osm_random_buf(parent, sizeof(parent));
  uint8_t child[64];
  size_t got = 0;
  // A read from a pipe may return fewer bytes than asked for, so it goes on until all 64 are in or
  // the pipe ends.
  while (got < sizeof(child)) {
    ssize_t r = read(fds[0], child + got, sizeof(child) - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(got, sizeof(child));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(Hex(parent, 64), Hex(child, 64));
}

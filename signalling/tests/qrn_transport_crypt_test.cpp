#include "signalling/qrn_transport_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/osm_ecc.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i * 7);
  return v;
}

struct Fixture {
  std::vector<uint8_t> secret = Bytes(32, 0x11);
  std::vector<uint8_t> a = Bytes(33, 0x02);
  std::vector<uint8_t> b = Bytes(33, 0x03);
  qrn_crypt_env_t env{};
  Fixture(uint32_t kdf) {
    env.kdf_type = kdf;
    env.kdf_info = 0x1234;
    env.auth_hash = 2;
    for (int i = 0; i < 16; ++i) env.nonce[i] = static_cast<uint8_t>(0xf0 - i);
    env.nonce_len = 16;
  }
  ~Fixture() { qrn_crypt_env_clear(&env); }
};

// The key block recomputed with python's hashlib/hmac from the written rules:
// prk = HMAC(salt, ikm), blocks HMAC(prk, info | BE32(i)) from i = 0, unchained.
std::string PythonKeyBlock(const Fixture& f, const char* hash) {
  std::string script = std::string("import hmac,hashlib,struct\n") + "H=hashlib." + hash + "\n" +
                       "def ex(ikm,salt,info,n):\n"
                       " prk=hmac.new(salt,ikm,H).digest();o=b'';i=0\n"
                       " while len(o)<n:\n"
                       "  o+=hmac.new(prk,info+struct.pack('>I',i),H).digest();i+=1\n"
                       " return o\n"
                       "h=H().digest_size\n"
                       "m=ex(bytes.fromhex('" + HexOf(f.secret.data(), 32) + "'),bytes.fromhex('" +
                       HexOf(f.a.data(), 33) + "'),bytes.fromhex('" + HexOf(f.b.data(), 33) + "'),h)[:h]\n" +
                       "print(ex(m,bytes.fromhex('" + HexOf(f.env.nonce, 16) + "'),struct.pack('>H',0x1234),64)[:64].hex())\n";
  ToolResult r = RunTool("python3", script);
  if (r.status != 0) return "";
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

TEST(KeyDerivation, HkdfTypesMatchAnOutsideModel) {
  struct {
    uint32_t kdf;
    const char* hash;
  } cases[] = {{6, "sha512"}, {5, "sha256"}};
  for (const auto& c : cases) {
    Fixture f(c.kdf);
    uint8_t k[64];
    ASSERT_EQ(qrn_transport_derive_key_block(f.secret.data(), 32, f.a.data(), 33, f.b.data(), 33, &f.env, k), 64);
    std::string want = PythonKeyBlock(f, c.hash);
    ASSERT_FALSE(want.empty()) << "python3 not available";
    EXPECT_EQ(HexOf(k, 64), want) << "kdf " << c.kdf;

    ASSERT_TRUE(qrn_transport_derive_aes_param(f.secret.data(), 32, f.a.data(), 33, f.b.data(), 33, &f.env));
    EXPECT_EQ(HexOf(f.env.aes_key, 16), want.substr(0, 32));
    EXPECT_EQ(HexOf(f.env.iv_base, 16), want.substr(32, 32));
    EXPECT_EQ(HexOf(f.env.auth_key, 32), want.substr(64, 64));
    EXPECT_EQ(f.env.auth_key_len, 32u);
    EXPECT_NE(f.env.aes, nullptr);
  }
}

TEST(KeyDerivation, PbkdfAndSha1TypesDeriveNothing) {
  LogCapture cap;
  for (uint32_t kdf : {1u, 2u, 3u, 4u, 0u}) {
    Fixture f(kdf);
    cap.Clear();
    EXPECT_FALSE(qrn_transport_derive_aes_param(f.secret.data(), 32, f.a.data(), 33, f.b.data(), 33, &f.env)) << kdf;
    EXPECT_EQ(f.env.aes, nullptr);
    EXPECT_EQ(f.env.aes_key_len, 0u);
    EXPECT_TRUE(cap.Has("QRN_TP", "cannot derive AES key. master key length=-1")) << kdf;
  }
}

TEST(KeyDerivation, DirectionsNameKeysInOppositeOrder) {
  Fixture f(6);
  qrn_crypt_env_t other = f.env;
  other.aes = nullptr;
  ASSERT_TRUE(qrn_transport_derive_aes_param(f.secret.data(), 32, f.a.data(), 33, f.b.data(), 33, &f.env));
  ASSERT_TRUE(qrn_transport_derive_aes_param(f.secret.data(), 32, f.b.data(), 33, f.a.data(), 33, &other));
  EXPECT_NE(HexOf(f.env.aes_key, 16), HexOf(other.aes_key, 16));
  qrn_crypt_env_clear(&other);
}

TEST(PacketIv, PairsTakeSequenceAndRollOver) {
  uint8_t base[16];
  for (int i = 0; i < 16; ++i) base[i] = static_cast<uint8_t>(i * 17);
  struct {
    uint16_t seq, roc;
    uint8_t x0, x1;  // what every even / odd byte is XORed with
  } cases[] = {{0, 0, 0, 0}, {0x1234, 0, 0x12, 0x34}, {0x3fff, 1, 0x3f, 0xfe}, {0, 1, 0, 1}, {5, 0x0102, 1, 7}};
  for (const auto& c : cases) {
    uint8_t iv[16];
    qrn_transport_make_packet_iv(iv, base, 16, c.seq, c.roc);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(iv[i], base[i] ^ (i & 1 ? c.x1 : c.x0)) << c.seq << "/" << i;
  }
  uint8_t before[16], after[16];
  qrn_transport_make_packet_iv(before, base, 16, 7, 0);
  qrn_transport_make_packet_iv(after, base, 16, 7, 1);
  EXPECT_NE(0, memcmp(before, after, 16)) << "the same sequence after a wrap gets another IV";
}

TEST(Sequence, TransmitWrapsAt16384) {
  qrn_seq_state_t s{};
  qrn_seq_state_init(&s);
  EXPECT_GE(s.tx_seq, 1);
  EXPECT_LE(s.tx_seq, 1023);
  s.tx_seq = 16382;
  qrn_seq_advance_tx(&s);
  EXPECT_EQ(s.tx_seq, 16383);
  EXPECT_EQ(s.tx_roc, 0);
  qrn_seq_advance_tx(&s);
  EXPECT_EQ(s.tx_seq, 0);
  EXPECT_EQ(s.tx_roc, 1);
}

TEST(Sequence, ReceiveTracking) {
  LogCapture cap;
  struct {
    uint16_t last, roc, seq;
    int32_t event;
    uint16_t want_last, want_roc;
  } cases[] = {
      {16380, 0, 5, QRN_SEQ_ROLLOVER, 5, 1}, {100, 0, 90, QRN_SEQ_LATE, 100, 0},
      {0, 0, 12000, QRN_SEQ_FIRST, 12000, 0}, {10, 0, 9000, QRN_SEQ_JUMP, 10, 0},
      {10, 0, 11, QRN_SEQ_NEXT, 11, 0},      {0, 1, 9000, QRN_SEQ_JUMP, 0, 1},
      // 8191 behind: further back than the replay window reaches.
      {8191, 0, 0, QRN_SEQ_OLD, 8191, 0},    {8192, 0, 0, QRN_SEQ_ROLLOVER, 0, 1},
  };
  for (const auto& c : cases) {
    qrn_seq_state_t s{};
    s.rx_last = c.last;
    s.rx_roc = c.roc;
    EXPECT_EQ(qrn_seq_track_rx(&s, c.seq, "t"), c.event) << c.last << "->" << c.seq;
    EXPECT_EQ(s.rx_last, c.want_last);
    EXPECT_EQ(s.rx_roc, c.want_roc);
  }
  EXPECT_TRUE(cap.Has("QRN_TP", "transport[t] rx pkt seq roll over. roc=1  old_seq=16380   new_seq=5"));
  EXPECT_TRUE(cap.Has("QRN_TP", "transport[t] has received the first quarn pkt. [seq:12000]"));
  EXPECT_TRUE(cap.Has("QRN_TP", "transport[t] rx pkt seq made huge jump. last_seq=10   new_seq=9000"));
}

// The replay window over one stream of arrivals: a packet is taken once;
// out-of-order packets within the window are taken, a second copy of any of
// them is not, nor anything further back than the window. Across a
// roll-over, a late packet of the previous period keeps its own counter.
TEST(Sequence, ReplayWindow) {
  LogCapture cap;
  qrn_seq_state_t s{};
  const uint16_t W = QRN_SEQ_REPLAY_WINDOW;
  struct {
    uint16_t seq;
    int32_t event;
    uint16_t roc;  // the packet's counter
  } steps[] = {
      {5, QRN_SEQ_NEXT, 0},       {5, QRN_SEQ_REPLAY, 0},  {3, QRN_SEQ_LATE, 0},     {3, QRN_SEQ_REPLAY, 0},
      {4, QRN_SEQ_LATE, 0},       {6, QRN_SEQ_NEXT, 0},    {6, QRN_SEQ_REPLAY, 0},   {5, QRN_SEQ_REPLAY, 0},
      // The window moves with the highest packet: 6 falls out of it, 7 (never
      // received) is still inside.
      {uint16_t(6 + W), QRN_SEQ_NEXT, 0},                  {6, QRN_SEQ_OLD, 0},      {7, QRN_SEQ_LATE, 0},
      {7, QRN_SEQ_REPLAY, 0},     {uint16_t(6 + W), QRN_SEQ_REPLAY, 0},
      // Towards the wrap and over it.
      {8000, QRN_SEQ_NEXT, 0},    {16000, QRN_SEQ_NEXT, 0}, {16383, QRN_SEQ_NEXT, 0}, {16380, QRN_SEQ_LATE, 0},
      {2, QRN_SEQ_ROLLOVER, 1},   {2, QRN_SEQ_REPLAY, 1},  {0, QRN_SEQ_LATE, 1},     {16382, QRN_SEQ_LATE, 0},
      {16382, QRN_SEQ_REPLAY, 0}, {16380, QRN_SEQ_REPLAY, 0}, {16383, QRN_SEQ_REPLAY, 0},
      // Further back than the window before the wrap, and a jump far ahead.
      {15000, QRN_SEQ_JUMP, 1},   {9000, QRN_SEQ_JUMP, 1},  {3, QRN_SEQ_NEXT, 1},
  };
  for (const auto& st : steps) {
    uint16_t roc = 99;
    EXPECT_EQ(qrn_seq_track_rx(&s, st.seq, "w", &roc), st.event) << "seq " << st.seq;
    EXPECT_EQ(roc, st.roc) << "seq " << st.seq;
  }
  EXPECT_EQ(s.rx_last, 3);
  EXPECT_EQ(s.rx_roc, 1);
  for (int32_t e : {QRN_SEQ_JUMP, QRN_SEQ_REPLAY, QRN_SEQ_OLD}) EXPECT_TRUE(qrn_seq_event_drops(e)) << e;
  for (int32_t e : {QRN_SEQ_NEXT, QRN_SEQ_LATE, QRN_SEQ_ROLLOVER, QRN_SEQ_FIRST}) EXPECT_FALSE(qrn_seq_event_drops(e)) << e;

  // A fresh state's first packet far from 0, then the same packet again.
  qrn_seq_state_t f{};
  EXPECT_EQ(qrn_seq_track_rx(&f, 12000, "w"), QRN_SEQ_FIRST);
  EXPECT_EQ(qrn_seq_track_rx(&f, 12000, "w"), QRN_SEQ_REPLAY);
  // Starting at 0 the first packet 0 is new, its copy is not.
  qrn_seq_state_t z{};
  EXPECT_EQ(qrn_seq_track_rx(&z, 0, "w"), QRN_SEQ_NEXT);
  EXPECT_EQ(qrn_seq_track_rx(&z, 0, "w"), QRN_SEQ_REPLAY);
  // 9000 after 0 cannot be told from a replay of an old packet.
  EXPECT_EQ(qrn_seq_track_rx(&z, 9000, "w"), QRN_SEQ_JUMP);
}

class Tag : public ::testing::Test {
 protected:
  void SetUp() override {
    Fixture f(6);
    env_ = f.env;
    env_.aes = nullptr;
    ASSERT_TRUE(qrn_transport_derive_aes_param(f.secret.data(), 32, f.a.data(), 33, f.b.data(), 33, &env_));
    pkt_ = Bytes(40, 0x40);
    uint8_t d[64];
    ASSERT_EQ(qrn_crypt_env_calc_auth(&env_, pkt_.data(), pkt_.size(), d, sizeof(d)), 32);
    pkt_.insert(pkt_.end(), d, d + 16);
  }
  void TearDown() override { qrn_crypt_env_clear(&env_); }
  qrn_crypt_env_t env_{};
  std::vector<uint8_t> pkt_;
};

TEST_F(Tag, GoodTagVerifiesAndIsCutOff) {
  size_t body = 0;
  EXPECT_EQ(qrn_crypt_env_tag_size(&env_), 16u);
  EXPECT_EQ(qrn_crypt_env_check_auth(&env_, "t", pkt_.data(), pkt_.size(), &body), QRN_AUTH_OK);
  EXPECT_EQ(body, 40u);
}

TEST_F(Tag, AnyAlteredByteIsRefused) {
  LogCapture cap;
  for (size_t i : {size_t{0}, size_t{39}, size_t{40}, pkt_.size() - 1}) {
    auto bad = pkt_;
    bad[i] ^= 0x01;
    EXPECT_EQ(qrn_crypt_env_check_auth(&env_, "t", bad.data(), bad.size(), nullptr), QRN_AUTH_MISMATCH) << i;
  }
  EXPECT_TRUE(cap.HasPart("rx packet auth does not match. rx_auth:\n"));
  EXPECT_TRUE(cap.HasPart("calculated auth:\n"));
  EXPECT_EQ(qrn_crypt_env_check_auth(&env_, "t", pkt_.data(), 15, nullptr), QRN_AUTH_TOO_SHORT);
  EXPECT_TRUE(cap.Has("QRN_TP", "quarn packet size is smaller than auth size. transport:(t)  size:(15)  auth_sz:(16)"));
}

TEST_F(Tag, EncryptionRoundTripsUnderThePacketIv) {
  const std::string plain = "a chunk body of some length";
  std::vector<uint8_t> c(plain.size()), back(plain.size());
  ASSERT_EQ(qrn_crypt_env_transform(&env_, 77, 0, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                    c.data(), c.size()),
            static_cast<ssize_t>(plain.size()));
  EXPECT_NE(std::string(c.begin(), c.end()), plain);
  ASSERT_GT(qrn_crypt_env_transform(&env_, 77, 0, c.data(), c.size(), back.data(), back.size()), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  // Another roll-over counter is another key stream.
  ASSERT_GT(qrn_crypt_env_transform(&env_, 77, 1, c.data(), c.size(), back.data(), back.size()), 0);
  EXPECT_NE(std::string(back.begin(), back.end()), plain);
  qrn_crypt_env_t none{};
  EXPECT_EQ(qrn_crypt_env_transform(&none, 1, 0, c.data(), c.size(), back.data(), back.size()), -1);
}

}  // namespace

// Protecting one 1200-byte signalling packet against the same AES-128-CTR
// and HMAC-SHA256 done directly with OpenSSL, in one process, in alternating
// rounds.
//
// Project: the transport's steps for one packet (qrn_crypt_env_transform
// under the packet IV, qrn_crypt_env_calc_auth over header and ciphertext),
// on LibTomCrypt. Peer: an EVP AES-128-CTR context keyed once, re-started
// with the packet IV per packet, and one-shot HMAC-SHA256, over the same
// bytes with the same keys; both outputs are compared before timing, so the
// peer does exactly the same work. LibTomCrypt has no AES-NI here, so the
// ratio shows that gap; there is no target, the figures are for the record.
// PEER_ROUNDS sets the number of rounds.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/peer_harness.h"
#include "signalling/qrn_transport_crypt.h"

namespace {

constexpr size_t kBody = 1200;
constexpr size_t kHead = 6;

struct Packet {
  std::vector<uint8_t> msg = std::vector<uint8_t>(kBody, 0x5a);
  std::vector<uint8_t> block = std::vector<uint8_t>(kHead + kBody + 64, 0);
};

// The transport's protection of one packet: cipher the body behind the
// header, then the tag over header and ciphertext.
bool project_protect(const qrn_crypt_env_t* env, Packet* p, uint16_t seq) {
  memset(p->block.data(), 0x21, kHead);
  ssize_t n = qrn_crypt_env_transform(env, seq, 0, p->msg.data(), kBody, p->block.data() + kHead, kBody);
  ssize_t d = qrn_crypt_env_calc_auth(env, p->block.data(), kHead + kBody, p->block.data() + kHead + kBody, 64);
  return n == static_cast<ssize_t>(kBody) && d == 32;
}

struct OpenSsl {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const qrn_crypt_env_t* env;
  explicit OpenSsl(const qrn_crypt_env_t* e) : env(e) {
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, e->aes_key, nullptr);
  }
  ~OpenSsl() { EVP_CIPHER_CTX_free(ctx); }
  bool protect(Packet* p, uint16_t seq) {
    uint8_t iv[QRN_IV_SIZE];
    qrn_transport_make_packet_iv(iv, env->iv_base, env->iv_len, seq, 0);
    memset(p->block.data(), 0x21, kHead);
    int len = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_EncryptUpdate(ctx, p->block.data() + kHead, &len, p->msg.data(), static_cast<int>(kBody)) != 1)
      return false;
    unsigned int tag_len = 0;
    return HMAC(EVP_sha256(), env->auth_key, static_cast<int>(env->auth_key_len), p->block.data(), kHead + kBody,
                p->block.data() + kHead + kBody, &tag_len) != nullptr &&
           len == static_cast<int>(kBody) && tag_len == 32;
  }
};

}  // namespace

int main() {
  const int rounds = static_cast<int>(peer::env_long("PEER_ROUNDS", 9)) * 3;
  std::vector<uint8_t> secret(32, 0x11), a(33, 0x02), b(33, 0x03);
  qrn_crypt_env_t env{};
  env.kdf_type = QRN_KDF_HKDF_HMAC_SHA512;
  env.auth_hash = QRN_AUTH_HMAC_SHA256;
  env.nonce_len = 16;
  if (!qrn_transport_derive_aes_param(secret.data(), 32, a.data(), 33, b.data(), 33, &env)) {
    std::fprintf(stderr, "no keys\n");
    return 1;
  }
  OpenSsl ssl(&env);
  Packet mine, theirs;
  for (uint16_t seq : {1, 2, 300, 16383}) {
    if (!project_protect(&env, &mine, seq) || !ssl.protect(&theirs, seq) || mine.block != theirs.block) {
      std::fprintf(stderr, "the protected packets differ (seq %u)\n", seq);
      return 1;
    }
  }
  constexpr int kPerRound = 20000;
  std::vector<double> ours, peer_ns;
  uint16_t seq = 7;
  auto run_project = [&] {
    const int64_t t0 = peer::now_ns();
    for (int i = 0; i < kPerRound; ++i) project_protect(&env, &mine, seq++ & 0x3fff);
    ours.push_back(static_cast<double>(peer::now_ns() - t0) / kPerRound);
  };
  auto run_peer = [&] {
    const int64_t t0 = peer::now_ns();
    for (int i = 0; i < kPerRound; ++i) ssl.protect(&theirs, seq++ & 0x3fff);
    peer_ns.push_back(static_cast<double>(peer::now_ns() - t0) / kPerRound);
  };
  for (int r = 0; r < rounds; ++r) {
    if (r & 1) {
      run_peer();
      run_project();
    } else {
      run_project();
      run_peer();
    }
  }
  peer::print_header("protect one 1200-byte signalling packet (AES-128-CTR + HMAC-SHA256) against OpenSSL");
  peer::print_row("per packet (us, median)", "OpenSSL EVP", peer::median(ours) / 1000, peer::median(peer_ns) / 1000,
                  "");
  qrn_crypt_env_clear(&env);
  return 0;
}

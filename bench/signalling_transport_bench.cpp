// Signalling transport benchmarks.
//
// RoundTrip: two transports that know each other's keys exchange protected
// messages on loopback: every message a sends is echoed by b, and a sends the
// next one when the echo arrives, with a window of messages in flight. Items
// are protected packets (two per round trip). Target: 20,000 packets per
// second or more.
//
// Protect1200: what protecting one 1200-byte message costs the sender: the
// fixed header, the chunk header without a security spec, AES-128-CTR under the packet IV
// and the HMAC-SHA256 tag, in one send block.
#include <arpa/inet.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/osm_ecc.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_transport.h"

namespace {

constexpr int kWindow = 16;
constexpr int kBatch = 2000;  // round trips per benchmark iteration

osm_sockaddr_t loopback(uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, AF_INET, port);
  a.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

struct Peers {
  qrn_transport_t* a = nullptr;
  qrn_transport_t* b = nullptr;
  std::vector<qrn_transport_t*> all;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> sent{0};
  std::atomic<int> echoed{0};
  int target = 0;
  qrn_msg_t* msg = nullptr;
};

void on_msg(qrn_transport_t* tp, qrn_msg_t* msg, void* ctx) {
  auto* p = static_cast<Peers*>(ctx);
  if (tp == p->b) {
    qrn_transport_send_quarn(p->b, msg, false);
    return;
  }
  if (p->echoed.fetch_add(1) + 1 >= p->target) {
    std::lock_guard<std::mutex> g(p->mu);
    p->cv.notify_all();
    return;
  }
  if (p->sent.fetch_add(1) < p->target) qrn_transport_send_quarn(p->a, p->msg, false);
}

qrn_transport_t* make(Peers& p, const osm_sockaddr_t& local, const osm_sockaddr_t& remote, osm_crypto_ecc_t* key,
                      const std::vector<uint8_t>* peer) {
  qrn_transport_param_t prm{};
  prm.kind = QRN_TRANSPORT_KIND_UDP;
  prm.local = local;
  prm.remote = remote;
  prm.local_key = key;
  if (peer) {
    prm.peer_pub_key = peer->data();
    prm.peer_pub_key_len = peer->size();
  }
  qrn_transport_t* t = qrn_transport_create(&prm, nullptr);
  if (t) p.all.push_back(t);
  return t;
}

void BM_RoundTrip(benchmark::State& state) {
  Peers p;
  osm_crypto_ecc_t* ka = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
  osm_crypto_ecc_t* kb = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
  std::vector<uint8_t> pa(33), pb(33);
  osm_crypto_ecc_get_public_key(ka, pa.data(), pa.size());
  osm_crypto_ecc_get_public_key(kb, pb.data(), pb.size());
  qrn_transport_t* s1 = make(p, loopback(0), loopback(9), nullptr, nullptr);
  qrn_transport_t* s2 = make(p, loopback(0), loopback(9), nullptr, nullptr);
  if (!s1 || !s2) {
    state.SkipWithError("no loopback transports");
    return;
  }
  p.a = make(p, *qrn_transport_get_local(s1), *qrn_transport_get_local(s2), ka, &pb);
  p.b = make(p, *qrn_transport_get_local(s2), *qrn_transport_get_local(s1), kb, &pa);
  qrn_transport_set_recv_handler(on_msg, &p);
  p.msg = qrn_msg_create();
  qrn_msg_set_msg_id(p.msg, qrn_msg_id_make(2, 1, 'A'));
  std::vector<uint8_t> body(200, 0x42);
  qrn_msg_set_body(p.msg, body.data(), body.size());
  // The first packets in each direction carry the security spec, so both sides have keys.
  qrn_transport_send_quarn(p.a, p.msg, true);
  qrn_transport_send_quarn(p.b, p.msg, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  p.echoed = 0;

  for (auto _ : state) {
    p.target = kBatch;
    p.echoed = 0;
    p.sent = kWindow;
    for (int i = 0; i < kWindow; ++i) qrn_transport_send_quarn(p.a, p.msg, false);
    std::unique_lock<std::mutex> lk(p.mu);
    if (!p.cv.wait_for(lk, std::chrono::seconds(20), [&] { return p.echoed.load() >= p.target; })) {
      state.SkipWithError("round trips lost (datagrams dropped)");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch * 2);
  qrn_transport_set_recv_handler(nullptr, nullptr);
  for (auto* t : p.all) qrn_transport_release(t);
  qrn_msg_release(p.msg);
  osm_crypto_ecc_release(ka);
  osm_crypto_ecc_release(kb);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Protect1200(benchmark::State& state) {
  std::vector<uint8_t> secret(32, 0x11), a(33, 0x02), b(33, 0x03);
  qrn_crypt_env_t env{};
  env.kdf_type = QRN_KDF_HKDF_HMAC_SHA512;
  env.auth_hash = QRN_AUTH_HMAC_SHA256;
  env.nonce_len = 16;
  if (!qrn_transport_derive_aes_param(secret.data(), 32, a.data(), 33, b.data(), 33, &env)) {
    state.SkipWithError("no keys");
    return;
  }
  std::vector<uint8_t> msg(1200, 0x5a), block(1300);
  qrn_seq_state_t seq{};
  qrn_seq_state_init(&seq);
  for (auto _ : state) {
    qrn_fixed_hdr_t h{3, 1, 0, static_cast<uint16_t>(2 + 1200 + 16), 0, 0, seq.tx_seq};
    qrn_chunk_hdr_t c{2, 1, 1200};
    ssize_t n = qrn_crypt_env_transform(&env, seq.tx_seq, seq.tx_roc, msg.data(), msg.size(), block.data() + 6,
                                        block.size() - 6);
    qrn_chunk_hdr_write(block.data() + 4, &c);
    qrn_fixed_hdr_write(block.data(), &h);
    ssize_t d = qrn_crypt_env_calc_auth(&env, block.data(), 6 + 1200, block.data() + 1206, block.size() - 1206);
    qrn_seq_advance_tx(&seq);
    benchmark::DoNotOptimize(n + d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 1200);
  qrn_crypt_env_clear(&env);
}
BENCHMARK(BM_Protect1200);

}  // namespace

// Participant messages: a set-up request built with its user agent and
// features and packed; a connection request decoded and read; a decoded
// message printed for the log.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_setup.h"

namespace {

std::vector<uint8_t> PackedConnRequest() {
  qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
  std::string answer(600, 'a');
  qrn_bytes_view_t v{reinterpret_cast<const uint8_t*>(answer.data()), answer.size()};
  qrn_umbel_conn_req_set_answer(r, &v);
  qrn_umbel_conn_req_set_m_chan_id(r, 123456789);
  qrn_umbel_conn_req_set_net_type(r, 1);
  qrn_umbel_conn_req_set_unavail_to_sec(r, 30);
  std::vector<qrn_feat_register_t*> feats;
  for (uint32_t i = 0; i < 8; ++i) feats.push_back(qrn_feat_register_create(i, true, false));
  qrn_umbel_conn_req_set_features(r, feats.data(), feats.size());
  for (auto* f : feats) qrn_feat_register_release(f);
  std::vector<uint8_t> out(4096);
  out.resize(qrn_umbel_msg_pack(qrn_umbel_conn_req_get_container(r), out.data(), out.size()));
  qrn_umbel_conn_req_release(r);
  return out;
}

void BM_SetupRequestBuildAndPack(benchmark::State& state) {
  qrn_user_agent_t* ua = qrn_user_agent_create("linux", "6.1", "box", "00101", "1.0", "2.0", "rel", "acme");
  qrn_feat_register_t* feats[4];
  for (uint32_t i = 0; i < 4; ++i) feats[i] = qrn_feat_register_create(i, true, false);
  std::string offer(800, 'o'), cred(64, 'c');
  qrn_bytes_view_t ov{reinterpret_cast<const uint8_t*>(offer.data()), offer.size()};
  qrn_bytes_view_t cv{reinterpret_cast<const uint8_t*>(cred.data()), cred.size()};
  const uint32_t capas[] = {1, 2, 3};
  uint8_t out[4096];
  for (auto _ : state) {
    qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
    qrn_umbel_msg_set_cid(qrn_umbel_setup_req_get_container(r), "call-identifier-0001");
    qrn_umbel_setup_req_set_initiator(r, "alice");
    qrn_umbel_setup_req_set_responder(r, "bob");
    qrn_umbel_setup_req_set_ua(r, ua);
    qrn_umbel_setup_req_set_capas(r, capas, 3);
    qrn_umbel_setup_req_set_offer(r, &ov);
    qrn_umbel_setup_req_set_credential(r, &cv);
    qrn_umbel_setup_req_set_features(r, feats, 4);
    benchmark::DoNotOptimize(qrn_umbel_msg_pack(qrn_umbel_setup_req_get_container(r), out, sizeof out));
    qrn_umbel_setup_req_release(r);
  }
  for (auto* f : feats) qrn_feat_register_release(f);
  qrn_user_agent_release(ua);
}
BENCHMARK(BM_SetupRequestBuildAndPack);

void BM_ConnRequestDecode(benchmark::State& state) {
  std::vector<uint8_t> packed = PackedConnRequest();
  for (auto _ : state) {
    qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(0x2144, packed.data(), packed.size());
    auto* r = static_cast<qrn_umbel_conn_req_t*>(qrn_umbel_msg_get_submsg(m));
    uint64_t id = 0;
    benchmark::DoNotOptimize(qrn_umbel_conn_req_get_m_chan_id(r, &id));
    benchmark::DoNotOptimize(qrn_umbel_conn_req_get_answer(r));
    qrn_umbel_msg_release(m);
  }
}
BENCHMARK(BM_ConnRequestDecode);

void BM_DecodedMessagePrint(benchmark::State& state) {
  std::vector<uint8_t> packed = PackedConnRequest();
  qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(0x2144, packed.data(), packed.size());
  std::vector<char> text(8192);
  for (auto _ : state) qrn_umbel_msg_print(m, text.data(), text.size());
  qrn_umbel_msg_release(m);
}
BENCHMARK(BM_DecodedMessagePrint);

}  // namespace

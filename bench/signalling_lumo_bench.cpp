// Encode plus decode of media-channel messages; the target is 200,000
// messages (encode and decode) per second or more.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "signalling/lumo/qrn_lumo_msg.h"

namespace {

qrn_lumo_addr_t Cand(uint32_t type, const char* ip, uint16_t port) {
  qrn_lumo_addr_t a{};
  a.type = type;
  a.addr.addr.sin.sin_family = AF_INET;
  a.addr.addr.sin.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.addr.addr.sin.sin_addr);
  a.addr.len = sizeof(sockaddr_in);
  return a;
}

void RoundTrip(benchmark::State& state, uint16_t id, const void* body) {
  osm_zone_t* zone = osm_zone_create("lumo-bench");
  const qrn_lumo_msg_hdr_t hdr{"call-bench-0001", 1001, 2002};
  for (auto _ : state) {
    qrn_lumo_msg_t* tx = qrn_lumo_msg_create(nullptr, zone, id, &hdr, body);
    qrn_lumo_msg_t* rx =
        tx != nullptr ? qrn_lumo_msg_create_with_packed(nullptr, zone, id,
                                                        static_cast<qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(tx)))
                      : nullptr;
    if (rx == nullptr || qrn_lumo_msg_get_body(rx) == nullptr) abort();
    benchmark::DoNotOptimize(qrn_lumo_msg_get_body(rx));
    qrn_lumo_msg_release(rx);
    qrn_lumo_msg_release(tx);
  }
  state.SetItemsProcessed(state.iterations());
  osm_obj_release_default(zone);
}

void BM_JoinReqTwoCandidates(benchmark::State& state) {
  qrn_lumo_addr_t local = Cand(QRN_LUMO_ADDR_LOCAL, "192.168.1.10", 40000);
  qrn_lumo_addr_t pub = Cand(QRN_LUMO_ADDR_PUBLIC, "203.0.113.20", 40000);
  qrn_lumo_addr_t* cands[] = {&local, &pub};
  qrn_lumo_bridge_info_t bridge{Cand(QRN_LUMO_ADDR_SERVER, "198.51.100.1", 3478), 77};
  static const uint8_t key[33] = {4};
  qrn_lumo_join_req_t join{1, "user@example", nullptr, &bridge, cands, 2, key, sizeof key};
  RoundTrip(state, QRN_LUMO_MSGID_JOIN_REQ, &join);
}
BENCHMARK(BM_JoinReqTwoCandidates);

void BM_StrmReqFourEntries(benchmark::State& state) {
  qrn_lumo_strm_req_t reqs[4];
  for (uint32_t i = 0; i < 4; ++i) {
    reqs[i] = qrn_lumo_strm_req_t{i % 2, 100 + i, i, 1, 1, {{2, 0}, {3, 0}, {4, 2}}, 3};
  }
  qrn_lumo_strm_req_list_t list{reqs, 4, 9};
  RoundTrip(state, QRN_LUMO_MSGID_STRM_REQ, &list);
}
BENCHMARK(BM_StrmReqFourEntries);

}  // namespace

// Echoes and probes a peer sends, through the path estimators: the input is
// a last sequence number followed by probe records; each goes to a
// BANDWIDTH, a DEFAULT and a PASSIVE estimator, which then end, print and
// compare. Times, counts and sequence numbers are the peer's own choosing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/osm_workqueue.h"
#include "signalling/lumo/qrn_lumo_estimator.h"
#include "signalling/lumo/qrn_lumo_estimator_int.h"

namespace {

constexpr size_t kRecord = 4 * 4 + 4 * 8 + 1;

volatile size_t g_sink;
size_t g_echoes;

void count_echo(const qrn_lumo_check_rpt_t*, void*) { g_echoes++; }

osm_workqueue_t* queue() {
  static osm_workqueue_t* q = osm_workqueue_create(nullptr, "estm-fuzz-q", OSM_WQ_PRIO_DEFAULT);
  return q;
}

qrn_lumo_check_rpt_t read_record(const uint8_t* p) {
  qrn_lumo_check_rpt_t r{};
  uint32_t u[4];
  uint64_t t[4];
  memcpy(u, p, sizeof u);
  memcpy(t, p + sizeof u, sizeof t);
  r.cmmd = u[0];
  r.seq = u[1];
  r.pair = u[2];
  r.dummy_len = u[3];
  r.loc_send_ts = t[0];
  r.loc_recv_ts = t[1];
  r.rem_send_ts = t[2];
  r.rem_recv_ts = t[3];
  r.to_server = (p[kRecord - 1] & 1) != 0;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seq;
  memcpy(&seq, data, sizeof seq);
  const qrn_lumo_estimator_cb_t cb{nullptr, count_echo, nullptr};
  qrn_lumo_estimator_t* e[3] = {
      qrn_lumo_estimator_create("bw", queue(), nullptr, QRN_LUMO_ESTIMATOR_BANDWIDTH, 0, 30, &cb),
      qrn_lumo_estimator_create("df", queue(), nullptr, QRN_LUMO_ESTIMATOR_DEFAULT, 0, 30, &cb),
      qrn_lumo_estimator_create("pv", queue(), nullptr, QRN_LUMO_ESTIMATOR_PASSIVE, 0, 0, &cb)};
  // Started without their timers: only the peer's records drive them.
  for (qrn_lumo_estimator_t* x : e) x->stgy->state = QRN_LUMO_ESTM_STARTED;
  reinterpret_cast<_lumo_estimator_bandwidth_t*>(e[0]->stgy)->seq = seq;
  g_echoes = 0;
  for (size_t off = 4; off + kRecord <= size; off += kRecord) {
    const qrn_lumo_check_rpt_t r = read_record(data + off);
    for (qrn_lumo_estimator_t* x : e) qrn_lumo_estimator_receive(x, &r);
  }
  // Each probe gets at most three echoes.
  if (g_echoes > 3 * (size / kRecord + 1)) __builtin_trap();
  osm_ostr_t* text = osm_ostr_create(nullptr);
  for (qrn_lumo_estimator_t* x : e) {
    qrn_lumo_estimator_end(x);
    qrn_lumo_estimator_print(x, text);
    g_sink = strlen(osm_ostr_get_str(text));
    g_sink = qrn_lumo_estimator_compare(x, 1.0f, x, 2.0f, text);
  }
  osm_ostr_release(text);
  for (qrn_lumo_estimator_t* x : e) qrn_lumo_estimator_release(x);
  return 0;
}

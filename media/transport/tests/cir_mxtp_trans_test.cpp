#include <gtest/gtest.h>

#include "media/transport/tests/cir_mxtp_trans_harness.h"

namespace {

using namespace mxtp_trans_test;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return v;
}

TEST_F(TransFixture, Smoke) {
  OpenPair();
  cir_link_sim_params_t p{};
  p.base_delay_ms = 5;
  Link(p, p);
  cir_mxtp_sess_t* tx = TxSess(A(), 5, "svc", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_NE(nullptr, tx);
  const auto data = Pattern(10000, 1);
  ASSERT_EQ(CIR_OK, Send(tx, data));
  Run(100);
  auto inc = Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING);
  ASSERT_EQ(1u, inc.size());
  Sink sink;
  ASSERT_NE(nullptr, RxSess(B(), 5, "svc", &sink));
  Run(300);
  EXPECT_EQ(data, sink.Joined());
}

}  // namespace

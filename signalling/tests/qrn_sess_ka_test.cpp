#include "signalling/qrn_sess_ka.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/tests/osm_test_log.h"

namespace {

qrn_msg_t* KaRequest(int64_t ts) {
  qrn_scmsg_ka_req_t* req = qrn_scmsg_ka_req_create();
  qrn_msg_t* m = qrn_scmsg_ka_req_get_msg(req);
  qrn_msg_set_msg_id(m, QRN_MSGID_SC_KEEPALIVE_REQ);
  if (ts != 0) {
    qrn_scmsg_ka_req_set_ts_now(req);
    qrn_msg_get_msg(m)->sc_msg->ka_req->ts = ts;
  }
  qrn_msg_retain(m);
  qrn_scmsg_ka_req_release(req);
  return m;
}

struct Verdict {
  uint8_t so;
  uint32_t result;
  uint32_t rel_code;
  const char* phrase;
  // What the handler was offered.
  bool offered_defaults = false;
};

void Decide(qrn_sess_t*, uint8_t* so, uint32_t* result, uint32_t* rel_code, char* phrase, uint64_t phrase_size,
            void* user) {
  auto* v = static_cast<Verdict*>(user);
  bool zeroed = true;
  for (uint64_t i = 0; i < phrase_size; ++i) zeroed = zeroed && phrase[i] == '\0';
  v->offered_defaults = *so == 0 && *result == 0 && *rel_code == 1 && phrase_size == 256 && zeroed;
  *so = v->so;
  *result = v->result;
  *rel_code = v->rel_code;
  snprintf(phrase, phrase_size, "%s", v->phrase);
}

}  // namespace

// Round trips of 20, 40 and 60 ms.
TEST(QrnSessKa, RoundTripStatistics) {
  qrn_sess_stat_t st{};
  for (int64_t rtt : {20, 40, 60}) qrn_sess_ka_add_rtt(&st, rtt);
  EXPECT_EQ(st.ka_rtt_count, 3u);
  EXPECT_FLOAT_EQ(st.ka_rtt_mean, 40.0f);
  EXPECT_EQ(st.ka_rtt_min, 20);
  EXPECT_EQ(st.ka_rtt_max, 60);
  EXPECT_EQ(st.ka_rtt_last, 60);
  EXPECT_DOUBLE_EQ(st.ka_rtt_m2, 800.0);  // (20-40)^2 + 0 + (60-40)^2

  qrn_sess_stat_t one{};
  qrn_sess_ka_add_rtt(&one, 7);
  EXPECT_EQ(one.ka_rtt_min, 7);
  EXPECT_EQ(one.ka_rtt_max, 7);
  EXPECT_FLOAT_EQ(one.ka_rtt_mean, 7.0f);
  EXPECT_DOUBLE_EQ(one.ka_rtt_m2, 0.0);

  EXPECT_EQ(qrn_sess_ka_rtt_ms(1'000'000'000, 1'000'000'000 - 20'999'999), 20);
  EXPECT_EQ(qrn_sess_ka_rtt_ms(5, 5), 0);

  LogCapture log;
  qrn_sess_ka_add_rtt(nullptr, 1);
  EXPECT_TRUE(log.HasPart("cannot add rtt, stat is null"));
}

TEST(QrnSessKa, ServingSideVerdicts) {
  struct Case {
    const char* what;
    bool with_handler;
    Verdict verdict;
    int64_t req_ts;
    // Expected response fields.
    uint32_t result;
    bool has_so;
    bool so;
    bool has_rel_code;
    uint32_t rel_code;
    const char* phrase;
  };
  const Case cases[] = {
      {"no handler: OK only", false, {}, 1234, 0, false, false, false, 0, nullptr},
      {"handler OK with switch-over", true, {1, 0, 1, ""}, 1234, 0, true, true, false, 0, nullptr},
      {"NOK, empty phrase", true, {0, 1, 1, ""}, 1234, 1, true, false, true, 1, nullptr},
      {"NOK with code and phrase", true, {0, 1, 218, "path lost"}, 0, 1, true, false, true, 218, "path lost"},
      {"OK ignores code and phrase", true, {0, 0, 218, "ignored"}, 0, 0, true, false, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Verdict v = c.verdict;
    qrn_sess_evt_handler_t evt{};
    if (c.with_handler) {
      evt.on_keepalive_req = Decide;
      evt.user = &v;
    }
    qrn_msg_t* req = KaRequest(c.req_ts);
    qrn_scmsg_ka_rsp_t* rsp = qrn_sess_ka_make_rsp(nullptr, req, &evt);
    ASSERT_NE(rsp, nullptr);
    if (c.with_handler) {
      EXPECT_TRUE(v.offered_defaults);
    }
    MsgScKeepaliveRsp* b = qrn_msg_get_msg(qrn_scmsg_ka_rsp_get_msg(rsp))->sc_msg->ka_rsp;
    EXPECT_TRUE(b->has_result);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_result(rsp), c.result);
    EXPECT_EQ(static_cast<bool>(b->has_ts), c.req_ts != 0);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_ts(rsp), c.req_ts);
    EXPECT_EQ(static_cast<bool>(b->has_so_byforce), c.has_so);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_so(rsp), c.so ? 1 : 0);
    EXPECT_EQ(static_cast<bool>(b->has_rel_code), c.has_rel_code);
    if (c.has_rel_code) {
      EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_code(rsp), c.rel_code);
    }
    if (c.phrase == nullptr) {
      EXPECT_EQ(qrn_scmsg_ka_rsp_get_rel_phrase(rsp), nullptr);
    } else {
      EXPECT_STREQ(qrn_scmsg_ka_rsp_get_rel_phrase(rsp), c.phrase);
    }
    qrn_scmsg_ka_rsp_release(rsp);
    qrn_msg_release(req);
  }
}

// An unreadable request is still answered, without ts.
TEST(QrnSessKa, UnreadableRequestIsAnswered) {
  LogCapture log;
  qrn_msg_t* wrong = KaRequest(99);
  qrn_msg_set_msg_id(wrong, QRN_MSGID_SC_TAP_REQ);
  for (qrn_msg_t* req : {wrong, static_cast<qrn_msg_t*>(nullptr)}) {
    qrn_scmsg_ka_rsp_t* rsp = qrn_sess_ka_make_rsp(nullptr, req, nullptr);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_result(rsp), 0u);
    EXPECT_EQ(qrn_scmsg_ka_rsp_get_ts(rsp), 0);
    qrn_scmsg_ka_rsp_release(rsp);
  }
  qrn_msg_release(wrong);
}

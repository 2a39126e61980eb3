// CCFS agents and the agent base: controls and their results, subscriptions,
// start and stop, the message formats by version, op mode 0, interval
// changes, RTT requests and answers (the out-of-range sample, repeats and
// answers to no open request dropped),
// id checks, and releasing running agents. Virtual time throughout.
#include "media/transport/cir_agent_ccfs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/transport/cir_agent_ccfs_int.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/tests/cir_agent_test_harness.h"
#include "media/transport/tests/cir_rc_test_util.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_hashmap.h"

namespace {

using cir_agent_test::Event;
using cir_agent_test::Listener;

constexpr uint32_t kTx = 0x7001, kRx = 0x7002, kSsrc = 0xABCD;
constexpr uint8_t kPt = 111;

// The events of one id from one agent (both agents fire on one event queue,
// so every listener of an id sees both).
std::vector<Event> OfId(const std::vector<Event>& v, uint32_t id, const cir_agent_t* src) {
  std::vector<Event> out;
  for (const Event& e : v)
    if (e.id == id && e.src == src) out.push_back(e);
  return out;
}

cir_rtcp_fb_hdr_t Hdr(const std::vector<uint8_t>& m) {
  cir_rtcp_fb_hdr_t h{};
  EXPECT_NE(0, cir_rtcp_fb_parse_hdr(m.data(), m.size(), &h));
  return h;
}

class AgentTest : public cir_agent_test::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    zone_ = cir_frame_zone_create(nullptr, "agent_test", 5, 0, 2);
  }
  void TearDown() override {
    cir_agent_release(tx_);
    cir_agent_release(rx_);
    tx_ = rx_ = nullptr;
    AgentFixture::TearDown();
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release(zone_, "test", "--", __LINE__);
  }
  void MakePair(uint32_t tx_version, uint32_t rx_version) {
    tx_ = Make(1, kTx, kRx, tx_version);
    rx_ = Make(2, kRx, kTx, rx_version);
    ASSERT_TRUE(tx_ && rx_);
    Subscribe(tx_, CIR_EVENT_AGENT_CLASS, &tx_events_);
    Subscribe(tx_, CIR_EVENT_AGENT_UPDATED_RTT, &tx_events_);
    Subscribe(tx_, CIR_EVENT_AGENT_UPDATED_CCFS_STATUS, &tx_events_);
    Subscribe(rx_, CIR_EVENT_AGENT_CLASS, &rx_events_);
    EXPECT_EQ(CIR_OK, Ctrl(tx_, 0x10005, {kSsrc, kPt}));
    EXPECT_EQ(CIR_OK, Ctrl(rx_, 0x10004, {kSsrc, kPt}));
  }
  void Media(cir_agent_t* a, int64_t xseq) {
    cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, kSsrc, kPt, xseq);
    cir_frame_get_desc(f)->media_time = osm_time_get_mono_ns();
    cir_agent_on_media(a, f);
    cir_frame_release(f, nullptr, "test");
  }
  static std::vector<uint8_t> CtrlMsg(uint32_t sender, uint32_t media, uint32_t cmd, std::vector<uint8_t> data) {
    std::vector<uint8_t> buf(1600);
    cir_fci_ccfs_ctrl_msg_t m{static_cast<uint16_t>(data.size() << 6 | cmd << 1), data.data()};
    buf.resize(static_cast<size_t>(cir_fci_make_ccfs_ctrl(buf.data(), buf.size(), sender, media, &m, 1)));
    return buf;
  }
  static std::vector<uint8_t> Be32x2(uint32_t a, uint32_t b) {
    std::vector<uint8_t> v(8);
    osm_be_write32(v.data(), 0, a);
    osm_be_write32(v.data(), 4, b);
    return v;
  }

  cir_frame_zone_t* zone_ = nullptr;
  cir_agent_t* tx_ = nullptr;
  cir_agent_t* rx_ = nullptr;
  Listener tx_events_, rx_events_;
};

TEST_F(AgentTest, ControlResultsAndParameterKeys) {
  tx_ = Make(1, kTx, kRx, 2);
  ASSERT_NE(nullptr, tx_);
  EXPECT_EQ(nullptr, cir_create_agent_with_params(nullptr, "x", 3, 1, nullptr, nullptr));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(tx_, 0, {}));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(tx_, 0x5555, {}));
  auto* t = reinterpret_cast<cir_agent_ccfs_txer_t*>(tx_);
  EXPECT_EQ(kRx, t->rxer_id);
  EXPECT_EQ(200u, t->params.kCcfsDfltFbIntvMs);
  // Keys 0x10001 + n: fields 1-15, 18-23, 25-50 (1-based), unsigned or float.
  const auto* words = reinterpret_cast<const uint32_t*>(&t->params);
  for (uint32_t key = 0x10001; key <= 0x1002F; ++key) {
    const uint32_t n = key - 0x10001;
    const uint32_t field = n < 15 ? n + 1 : (n < 21 ? n + 3 : n + 4);
    const bool is_float = field == 5 || field == 13 || field == 20 || (field >= 22 && field <= 32) ||
                          (field >= 37 && field <= 42) || field >= 45;
    SCOPED_TRACE(testing::Message() << "key " << std::hex << key << " field " << std::dec << field);
    if (is_float) {
      ASSERT_EQ(CIR_OK, Ctrl(tx_, 0x10003, {key, std::bit_cast<uint64_t>(0.0078125)}));
      float f;
      memcpy(&f, &words[field - 1], 4);
      EXPECT_EQ(0.0078125f, f);
    } else {
      ASSERT_EQ(CIR_OK, Ctrl(tx_, 0x10003, {key, key}));
      EXPECT_EQ(key, words[field - 1]);
    }
  }
  EXPECT_EQ(6000u, t->params.kCcfsBaseDelayUpdateTimeMs);  // fields 16, 17, 24 and 51 have no key
  EXPECT_EQ(200u, t->params.kCcfsDfltFbIntvMs);
  ASSERT_EQ(CIR_OK, Ctrl(tx_, 0x10003, {0x10025, std::bit_cast<uint64_t>(0.5)}));
  EXPECT_EQ(0.02f, t->params.kCcfsTrigProbLossRatioMax);
  ASSERT_EQ(CIR_OK, Ctrl(tx_, 0x10003, {0x10025, std::bit_cast<uint64_t>(-1.0)}));
  EXPECT_EQ(0.0f, t->params.kCcfsTrigProbLossRatioMax);
  for (uint64_t bad : {0x10000ull, 0x10030ull}) EXPECT_EQ(CIR_ERROR_INCORRECT_TYPE, Ctrl(tx_, 0x10003, {bad, 1}));
}

TEST_F(AgentTest, SubscriptionStartStopAndStoppedAgents) {
  MakePair(2, 3);
  // A second identical subscription is refused.
  EXPECT_EQ(0, cir_agent_subscribe_event(tx_, CIR_EVENT_AGENT_CLASS, subscriber_, Listener::OnEvent, &tx_events_));
  // Stopped (never started) agents refuse packets and messages and queue nothing.
  const auto msg = CtrlMsg(kRx, kTx, 4, Be32x2(1, 1));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_agent_on_scp(tx_, msg.data(), msg.size()));
  cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, kSsrc, kPt, 1);
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_agent_on_media(tx_, f));
  cir_frame_release(f, nullptr, "test");
  EXPECT_EQ(1, cir_agent_start(tx_));
  EXPECT_EQ(0, cir_agent_start(tx_));
  Flush();
  // Fired directly, 2053 and 2054 reach only their own subscriptions; a second
  // listener subscribed to AGENT_CLASS alone sees neither.
  Listener class_only;
  cir_stat_t* other = cir_stat_create(nullptr, "other", 0);
  ASSERT_EQ(1, cir_agent_subscribe_event(tx_, CIR_EVENT_AGENT_CLASS, other, Listener::OnEvent, &class_only));
  cir_agent_fire_event_with_uint32_param(tx_, CIR_EVENT_AGENT_UPDATED_RTT, 5);
  cir_agent_fire_event_with_data_param(tx_, CIR_EVENT_AGENT_UPDATED_CCFS_STATUS, other);
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(tx_, 0x1004, {}));
  Flush();
  auto seen = class_only.Take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(static_cast<uint32_t>(CIR_EVENT_AGENT_REPORT_STAT), seen[0].id);
  ASSERT_EQ(64u, seen[0].data.size());
  uint32_t kind;
  memcpy(&kind, seen[0].data.data(), 4);
  EXPECT_EQ(1u, kind);
  EXPECT_EQ(1, cir_agent_unsubscribe_event(tx_, CIR_EVENT_AGENT_CLASS, other, Listener::OnEvent));
  EXPECT_EQ(0, cir_agent_unsubscribe_event(tx_, CIR_EVENT_AGENT_CLASS, other, Listener::OnEvent));
  cir_stat_release(other);
  auto ev = tx_events_.Take();
  EXPECT_EQ(1u, OfId(ev, CIR_EVENT_AGENT_START, tx_).size());
  EXPECT_EQ(1u, OfId(ev, CIR_EVENT_AGENT_UPDATED_RTT, tx_).size());
  EXPECT_EQ(1, cir_agent_stop(tx_));
  Flush();
  EXPECT_EQ(1u, OfId(tx_events_.Take(), CIR_EVENT_AGENT_STOP, tx_).size());
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_agent_on_scp(tx_, msg.data(), msg.size()));
  // Stopped agents start again.
  EXPECT_EQ(1, cir_agent_start(tx_));
}

// Version 0 on both sides: the interval request is CCFS_FBI and the feedback
// CCFS_FB; op mode 0 asks for interval 0, after which the receiver neither
// collects nor reports.
TEST_F(AgentTest, VersionZeroAndOpModeZero) {
  MakePair(0, 0);
  ASSERT_EQ(1, cir_agent_start(rx_));
  ASSERT_EQ(CIR_OK, Ctrl(tx_, 0x10004, {0}));
  ASSERT_EQ(1, cir_agent_start(tx_));
  Flush();
  auto scp = OfId(tx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, tx_);
  ASSERT_EQ(1u, scp.size());
  cir_rtcp_fb_hdr_t h = Hdr(scp[0].data);
  EXPECT_EQ(static_cast<uint8_t>(CIR_RTPFB_FMT_CCFS_FBI), h.fmt);
  EXPECT_EQ(kTx, h.packetsender_ssrc);
  EXPECT_EQ(kRx, h.mediasource_ssrc);
  uint16_t intv = 1;
  ASSERT_TRUE(cir_fci_parse_ccfs_fbi(scp[0].data.data(), scp[0].data.size(), &intv));
  EXPECT_EQ(0, intv);
  for (int i = 1; i <= 5; ++i) Media(rx_, i);
  Advance(200);
  auto fb = OfId(rx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, rx_);
  ASSERT_EQ(1u, fb.size());
  EXPECT_EQ(static_cast<uint8_t>(CIR_RTPFB_FMT_CCFS_FB), Hdr(fb[0].data).fmt);
  // The sender in op mode 0 answers feedback with another interval-0 request.
  EXPECT_EQ(CIR_QUEUED_TASK, cir_agent_on_scp(tx_, fb[0].data.data(), fb[0].data.size()));
  Flush();
  EXPECT_EQ(1u, OfId(tx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, tx_).size());
  EXPECT_EQ(CIR_QUEUED_TASK, cir_agent_on_scp(rx_, scp[0].data.data(), scp[0].data.size()));
  Flush();
  auto* r = reinterpret_cast<cir_agent_ccfs_rxer_t*>(rx_);
  EXPECT_EQ(nullptr, r->fb_timer);
  for (int i = 6; i <= 10; ++i) Media(rx_, i);
  Advance(1000);
  EXPECT_TRUE(OfId(rx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, rx_).empty());
}

// Default versions: CCFS_CTRL interval requests and CCFS_FB2 feedback, every
// interval, with interval changes obeyed.
TEST_F(AgentTest, DefaultVersionsAndIntervalChange) {
  MakePair(2, 3);
  ASSERT_EQ(1, cir_agent_start(rx_));
  ASSERT_EQ(1, cir_agent_start(tx_));
  Media(rx_, 1);
  Advance(200);
  Media(rx_, 2);
  Advance(200);
  auto fb = OfId(rx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, rx_);
  ASSERT_EQ(2u, fb.size());
  for (const Event& e : fb) {
    const cir_rtcp_fb_hdr_t h = Hdr(e.data);
    EXPECT_EQ(static_cast<uint8_t>(CIR_RTPFB_FMT_CCFS_FB2), h.fmt);
    EXPECT_EQ(kRx, h.packetsender_ssrc);
    EXPECT_EQ(kTx, h.mediasource_ssrc);
  }
  // An interval request of 500 ms by CCFS_CTRL command 1.
  const std::vector<uint8_t> v = {0x01, 0xF4};
  const auto req = CtrlMsg(kTx, kRx, 1, v);
  cir_agent_on_scp(rx_, req.data(), req.size());
  Flush();
  Advance(400);
  EXPECT_TRUE(OfId(rx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, rx_).empty());
  Advance(100);
  EXPECT_EQ(1u, OfId(rx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, rx_).size());
  // No RTT requests at version 2, even with an interval set.
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(tx_, 0x10009, {1}));
  Advance(2000);
  EXPECT_TRUE(OfId(tx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, tx_).empty());
}

TEST_F(AgentTest, RttRequestsAnswersAndRange) {
  MakePair(3, 3);
  ASSERT_EQ(1, cir_agent_start(rx_));
  ASSERT_EQ(1, cir_agent_start(tx_));
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(tx_, 0x10009, {1}));
  Advance(1050);
  auto rq = OfId(tx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, tx_);
  ASSERT_EQ(1u, rq.size());
  cir_fci_ccfs_ctrl_msg_t m{};
  ASSERT_GT(cir_fci_parse_ccfs_ctrl(rq[0].data.data(), rq[0].data.size(), &m), 0);
  EXPECT_EQ(3, (m.hdr >> 1) & 0x1F);
  const uint32_t t1 = osm_be_read32(m.data, 0);
  EXPECT_NEAR(static_cast<double>(NowMs() & 0xFFFFFFFF), static_cast<double>(t1), 50.0);
  // The receiver answers with T1 and its delay.
  cir_agent_on_scp(rx_, rq[0].data.data(), rq[0].data.size());
  Flush();
  auto rs = OfId(rx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, rx_);
  ASSERT_EQ(1u, rs.size());
  ASSERT_GT(cir_fci_parse_ccfs_ctrl(rs[0].data.data(), rs[0].data.size(), &m), 0);
  EXPECT_EQ(4, (m.hdr >> 1) & 0x1F);
  EXPECT_EQ(t1, osm_be_read32(m.data, 0));
  EXPECT_EQ(0u, osm_be_read32(m.data, 4));
  // Each case answers a request of its own at least 40 ms after its T1:
  // the receiver's hold is taken off; a hold longer than the elapsed time
  // (`beyond`: elapsed + dslrq) publishes nothing.
  struct Case {
    uint32_t dslrq;
    bool beyond;
    bool published;
  };
  auto next_request = [&] {
    Advance(1000);
    auto sent = OfId(tx_events_.Take(), CIR_EVENT_AGENT_REQUEST_SEND_SCP, tx_);
    EXPECT_EQ(1u, sent.size());
    cir_fci_ccfs_ctrl_msg_t q{};
    if (sent.empty() || cir_fci_parse_ccfs_ctrl(sent[0].data.data(), sent[0].data.size(), &q) <= 0) return 0u;
    return osm_be_read32(q.data, 0);
  };
  auto answer = [&](uint32_t t1, uint32_t dslrq) {
    const auto ans = CtrlMsg(kRx, kTx, 4, Be32x2(t1, dslrq));
    cir_agent_on_scp(tx_, ans.data(), ans.size());
    Flush();
    return OfId(tx_events_.Take(), CIR_EVENT_AGENT_UPDATED_RTT, tx_);
  };
  uint32_t answered = 0;
  for (const Case& c : {Case{3, false, true}, Case{10, true, false}, Case{0, false, true}}) {
    SCOPED_TRACE(c.dslrq);
    answered = next_request();
    Advance(40);
    const uint32_t elapsed = static_cast<uint32_t>(NowMs()) - answered;
    const uint32_t dslrq = c.beyond ? elapsed + c.dslrq : c.dslrq;
    auto rtt = answer(answered, dslrq);
    ASSERT_EQ(c.published ? 1u : 0u, rtt.size());
    if (c.published) {
      EXPECT_EQ(elapsed - dslrq, rtt[0].u32);
    }
  }
  // Feedback is not authenticated: the same answer again, a replay of an
  // answered request once another is open, and an answer to no request
  // publish nothing; the open request still takes its genuine answer.
  EXPECT_TRUE(answer(answered, 0).empty());
  const uint32_t open = next_request();
  Advance(20);
  EXPECT_TRUE(answer(answered, 0).empty());
  EXPECT_TRUE(answer(open + 5, 0).empty());
  EXPECT_EQ(1u, answer(open, 0).size());
  // A request older than the bound gives no sample either.
  const auto old = CtrlMsg(kRx, kTx, 4, Be32x2(static_cast<uint32_t>(NowMs()) - 20000, 0));
  cir_agent_on_scp(tx_, old.data(), old.size());
  Flush();
  EXPECT_TRUE(OfId(tx_events_.Take(), CIR_EVENT_AGENT_UPDATED_RTT, tx_).empty());
}

TEST_F(AgentTest, MessagesWithWrongIdsAreDropped) {
  MakePair(3, 3);
  ASSERT_EQ(1, cir_agent_start(rx_));
  ASSERT_EQ(1, cir_agent_start(tx_));
  struct Case {
    cir_agent_t* agent;
    uint32_t sender, media;
    uint32_t cmd;
    std::vector<uint8_t> data;
    int32_t result;
  };
  const Case cases[] = {
      {tx_, kRx, kTx, 4, Be32x2(1, 1), CIR_OK},
      {tx_, kRx, 0x9999, 4, Be32x2(1, 1), CIR_ERROR},
      {tx_, kTx, kRx, 4, Be32x2(1, 1), CIR_ERROR},
      {rx_, kTx, kRx, 1, {0, 200}, CIR_OK},
      {rx_, kRx, kTx, 1, {0, 200}, CIR_ERROR},
      {rx_, kTx, kRx, 1, {0, 200, 1}, CIR_ERROR},  // wrong value length
  };
  for (const Case& c : cases) {
    const auto msg = CtrlMsg(c.sender, c.media, c.cmd, c.data);
    cir_stat_t* s = cir_stat_create_with_data(nullptr, "scp", msg.data(), static_cast<uint32_t>(msg.size()));
    s->rx_time = osm_time_get_mono_ns();
    int32_t r = 0;
    // Run the handler on the agent's own queue, as the posted task does.
    struct Call {
      cir_agent_t* a;
      cir_stat_t* s;
      int32_t* r;
    } call{c.agent, s, &r};
    osm_taskqueue_sync(
        cir_agent_get_taskq(c.agent),
        [](void* p) {
          auto* k = static_cast<Call*>(p);
          *k->r = k->a->op_on_scp(k->a, k->s);
        },
        &call);
    EXPECT_EQ(c.result, r);
    cir_stat_release(s);
  }
  Flush();
}

// The keyed creation value posts controls of modes 1 and 2, start and stop;
// mode-0 controls still run at once.
TEST_F(AgentTest, KeyedCreationValuePostsControls) {
  osm_mempool_t* pool = osm_ova_pool_create(nullptr, "test_pool");
  osm_ova_t* params = osm_ova_create(pool, 1, "create");
  params->keyed = osm_hashmap_create("keyed", 2);
  osm_hashmap_set_value(params->keyed, CIR_AGENT_KEY_ASYNC_CTRL, strlen(CIR_AGENT_KEY_ASYNC_CTRL), 1);
  tx_ = cir_create_agent_with_params(nullptr, "async_tx", 1, kTx, tx_q_, params);
  osm_ova_release(params);
  ASSERT_NE(nullptr, tx_);
  EXPECT_EQ(CIR_OK, Ctrl(tx_, 0x10001, {kRx}));
  EXPECT_EQ(kRx, reinterpret_cast<cir_agent_ccfs_txer_t*>(tx_)->rxer_id);
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(tx_, 0x10005, {kSsrc, kPt}));
  EXPECT_EQ(0, cir_agent_start(tx_));
  Flush();
  EXPECT_EQ(1u, reinterpret_cast<cir_agent_ccfs_txer_t*>(tx_)->running);
  EXPECT_EQ(0, cir_agent_stop(tx_));
  Flush();
  EXPECT_EQ(0u, reinterpret_cast<cir_agent_ccfs_txer_t*>(tx_)->running);
  osm_mempool_release(pool);
}

TEST_F(AgentTest, ReleasingRunningAgentsStopsEverything) {
  MakePair(3, 3);
  ASSERT_EQ(1, cir_agent_start(rx_));
  ASSERT_EQ(1, cir_agent_start(tx_));
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(tx_, 0x10009, {1}));
  for (int i = 1; i < 20; ++i) {
    Media(rx_, i);
    Media(tx_, i);
  }
  Advance(300);
  cir_agent_release(tx_);
  cir_agent_release(rx_);
  tx_ = rx_ = nullptr;
  Flush();
  tx_events_.Take();
  rx_events_.Take();
  Advance(3000);
  EXPECT_TRUE(tx_events_.Take().empty());
  EXPECT_TRUE(rx_events_.Take().empty());
}

}  // namespace

// Two CCFS agents back to back over the simulated link, in virtual time: the
// sender's media and messages go forward through a 1 Mbit/s bottleneck with
// 50 ms base delay that drops to 250 kbit/s after 20 s; the receiver's
// feedback comes back. Checks the feedback cadence, the status events and
// their layout, the controller's climb through PROBING, rate bounds and the
// reaction to the drop; writes the per-cycle trace to ccfs_sim_trace.csv and
// reads every message's common header back with tshark. About 27 s of
// virtual time in 4 ms steps: the run takes a few seconds because every
// step waits for the agents' queues.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_agent_ccfs.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/tests/cir_agent_test_harness.h"
#include "media/transport/tests/cir_rc_test_util.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_time.h"

namespace {

using cir_agent_test::Event;
using cir_agent_test::Listener;

constexpr uint32_t kTx = 0x11, kRx = 0x22, kSsrc = 0x5151;
constexpr uint8_t kPt = 96;
constexpr uint32_t kPktBytes = 1000;
constexpr int64_t kStepMs = 4;
constexpr int64_t kMs = OSM_NS_PER_MS;

struct SimCtx {
  cir_agent_t* tx;
  cir_agent_t* rx;
  cir_frame_zone_t* zone;
};

void Deliver(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t arrival) {
  auto* c = static_cast<SimCtx*>(user);
  if (pkt[0] == 'M') {
    int64_t xseq;
    memcpy(&xseq, pkt + 1, sizeof(xseq));
    cir_frame_t* f = cir_rc_test::MakeRtpFrame(c->zone, kSsrc, kPt, xseq, static_cast<uint32_t>(len));
    cir_frame_get_desc(f)->media_time = arrival;
    cir_agent_on_media(c->rx, f);
    cir_frame_release(f, nullptr, "sim");
  } else {
    cir_agent_on_scp(dir == CIR_LINK_SIM_FWD ? c->rx : c->tx, pkt + 1, len - 1);
  }
}

class CcfsSimTest : public cir_agent_test::AgentFixture {};

TEST_F(CcfsSimTest, BottleneckAndCapacityDrop) {
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "sim", 5, 0, 2);
  cir_agent_t* tx = Make(1, kTx, kRx, 2);
  cir_agent_t* rx = Make(2, kRx, kTx, 3);
  ASSERT_TRUE(tx && rx);
  Listener events;
  Subscribe(tx, CIR_EVENT_AGENT_CLASS, &events);
  Subscribe(tx, CIR_EVENT_AGENT_UPDATED_CCFS_STATUS, &events);
  // Both agents fire on the one event queue: the listener above hears the
  // receiver's 2049-2052 as well.
  // Start at 500 kbit/s so that the drop to 250 kbit/s takes capacity away.
  EXPECT_EQ(CIR_OK, Ctrl(tx, 0x10003, {0x10003, 500000}));
  EXPECT_EQ(CIR_OK, Ctrl(tx, 0x10005, {kSsrc, kPt}));
  EXPECT_EQ(CIR_OK, Ctrl(rx, 0x10004, {kSsrc, kPt}));
  ASSERT_EQ(1, cir_agent_start(rx));
  ASSERT_EQ(1, cir_agent_start(tx));

  const cir_link_sim_params_t fwd{1000000, 40000, 50, 0.0, 2, 0.0, 0.0};
  const cir_link_sim_params_t bwd{0, 0, 50, 0.0, 2, 0.0, 0.0};
  cir_link_sim_t* link = cir_link_sim_create(&fwd, &bwd, 59);
  const int64_t t0 = osm_time_get_mono_ns();
  const int64_t drop_at = t0 + 20000 * kMs;
  cir_link_sim_params_t slow = fwd;
  slow.rate_bps = 250000;
  cir_link_sim_change_at(link, CIR_LINK_SIM_FWD, drop_at, &slow);

  SimCtx ctx{tx, rx, zone};
  cir_test::PcapFile pcap;
  std::vector<std::vector<uint8_t>> sent_msgs;
  std::vector<uint32_t> fb_report_times;
  uint32_t target_bps = 500000;
  int64_t next_send = t0;
  int64_t xseq = 1;
  int statuses = 0;
  bool probed = false;
  bool reacted = false;
  int64_t max_target = 0;
  std::ostringstream csv;
  csv << "time_ms,state,changed,target_bps,est_bps,qdelay_ms,loss_ratio\n";
  std::vector<uint8_t> pkt(kPktBytes + 1);
  for (int64_t now = t0; now < t0 + 27000 * kMs; now = osm_time_get_mono_ns()) {
    // Media at the current target.
    while (next_send <= now) {
      cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone, kSsrc, kPt, xseq, kPktBytes);
      cir_agent_on_media(tx, f);
      cir_frame_release(f, nullptr, "sim");
      pkt[0] = 'M';
      memcpy(pkt.data() + 1, &xseq, sizeof(xseq));
      cir_link_sim_put(link, CIR_LINK_SIM_FWD, pkt.data(), kPktBytes, now);
      ++xseq;
      next_send += static_cast<int64_t>(kPktBytes * 8.0 * 1e9 / std::max<uint32_t>(target_bps, 8000));
    }
    cir_link_sim_deliver(link, now, Deliver, &ctx);
    Advance(kStepMs);
    for (const Event& e : events.Take()) {
      if (e.id == CIR_EVENT_AGENT_REQUEST_SEND_SCP) {
        std::vector<uint8_t> m(1, 'C');
        m.insert(m.end(), e.data.begin(), e.data.end());
        cir_link_sim_put(link, e.src == tx ? CIR_LINK_SIM_FWD : CIR_LINK_SIM_BWD, m.data(), m.size(),
                         osm_time_get_mono_ns());
        sent_msgs.push_back(e.data);
        pcap.Add(e.data, cir_test::kRtcpPort);
        cir_rtcp_fb_hdr_t h{};
        ASSERT_NE(0, cir_rtcp_fb_parse_hdr(e.data.data(), e.data.size(), &h));
        if (e.src == rx) {
          EXPECT_EQ(static_cast<uint8_t>(CIR_RTPFB_FMT_CCFS_FB2), h.fmt);
          cir_fci_ccfs_fb_hdr_t fh{};
          ASSERT_EQ(20, cir_fci_parse_ccfs_feedback2_hdr(e.data.data(), e.data.size(), &fh));
          fb_report_times.push_back(fh.report_time);
        }
      } else if (e.id == CIR_EVENT_AGENT_UPDATED_CCFS_STATUS) {
        ASSERT_EQ(sizeof(cir_ccfs_status_t), e.data.size());
        ASSERT_EQ(32u, e.data.size());
        cir_ccfs_status_t st;
        memcpy(&st, e.data.data(), sizeof(st));
        ++statuses;
        EXPECT_LE(st.state, 3u);
        EXPECT_LE(st.changed, 1u);
        EXPECT_GE(st.target_bps, 50000u);
        EXPECT_LE(st.target_bps, 10000000u);
        EXPECT_GE(st.est_bps, 50000u);
        EXPECT_LE(st.est_bps, 10000000u);
        EXPECT_FALSE(std::isnan(st.loss_ratio));
        target_bps = st.target_bps;
        max_target = std::max<int64_t>(max_target, st.target_bps);
        if (st.state == 2) probed = true;
        const int64_t t = osm_time_get_mono_ns();
        if (t > drop_at && t <= drop_at + 5000 * kMs && (st.state == 3 || st.target_bps <= 250000)) reacted = true;
        csv << (t - t0) / kMs << ',' << st.state << ',' << st.changed << ',' << st.target_bps << ',' << st.est_bps
            << ',' << st.qdelay_ms << ',' << st.loss_ratio << '\n';
      }
    }
  }
  if (FILE* f = fopen("ccfs_sim_trace.csv", "w")) {
    fputs(csv.str().c_str(), f);
    fclose(f);
  }
  // Feedback every 200 ms; a status after (nearly) each.
  ASSERT_GT(fb_report_times.size(), 120u);
  for (size_t i = 1; i < fb_report_times.size(); ++i) EXPECT_EQ(200u, fb_report_times[i] - fb_report_times[i - 1]) << i;
  EXPECT_GE(statuses, static_cast<int>(fb_report_times.size()) - 3);
  EXPECT_TRUE(probed);
  EXPECT_GT(max_target, 500000);
  EXPECT_TRUE(reacted);

  // tshark reads the common header of every message the agents sent.
  if (cir_test::HaveTshark()) {
    ASSERT_TRUE(pcap.Flush());
    const auto lines = cir_test::TsharkFields(
        pcap, {"rtcp.version", "rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.length", "rtcp.senderssrc", "rtcp.mediassrc"});
    ASSERT_EQ(sent_msgs.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      cir_rtcp_fb_hdr_t h{};
      cir_rtcp_fb_parse_hdr(sent_msgs[i].data(), sent_msgs[i].size(), &h);
      char want[160];
      snprintf(want, sizeof(want), "2|205|%u|%u|0x%08x|0x%08x", h.fmt, static_cast<unsigned>(sent_msgs[i].size() / 4 - 1),
               h.packetsender_ssrc, h.mediasource_ssrc);
      EXPECT_EQ(want, lines[i]) << i;
    }
  } else {
    GTEST_SKIP() << "tshark not installed";
  }
  cir_link_sim_release(link);
  cir_agent_release(tx);
  cir_agent_release(rx);
  Flush();
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone));
  osm_obj_release(zone, "test", "--", __LINE__);
}

}  // namespace

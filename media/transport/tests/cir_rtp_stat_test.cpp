// RTP statistics: bit-rate windows and the entire-period rate with pauses,
// packet duration, sequence-window and entire-period loss across resets,
// duplicates and mis-ordered packets, the delay histogram, and a capture
// with loss, reordering and duplicates checked against tshark's RTP streams.
#include "media/transport/cir_rtp_stat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_rtp_session.h"
#include "media/transport/cir_rtp_stat_int.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr int64_t kSec = 1000 * kMs;
constexpr int64_t kT0 = 1000 * kSec;  // an arbitrary monotonic start

cir_frame_rtp_desc_t Desc(int64_t xseq, int64_t xts = 0, uint32_t status = 0, uint32_t xod = 0) {
  cir_frame_rtp_desc_t d{};
  d.xseq = xseq;
  d.xts = xts;
  d.rx_status.status = status;
  d.media_xod_ms = xod;
  return d;
}

cir_stat_rtp_tx_t FillTx(cir_rtp_stat_t* st, int64_t now) {
  cir_stat_rtp_tx_t r{};
  EXPECT_TRUE(cir_rtp_stat_fill_stat(st, &r, now));
  return r;
}

cir_stat_rtp_rx_t FillRx(cir_rtp_stat_t* st, int64_t now) {
  cir_stat_rtp_rx_t r{};
  EXPECT_TRUE(cir_rtp_stat_fill_stat(st, &r, now));
  return r;
}

TEST(RtpStat, WindowRateNeedsOneSecond) {
  struct Case {
    int64_t step_ms;
    uint32_t recent;
  } const cases[] = {{20, 40000}, {9, 0}};  // 100 packets over 2 s and over 0.9 s
  for (const auto& c : cases) {
    cir_rtp_stat_t* st = cir_rtp_stat_tx_create("rtp_tx_stat", 48000, 0);
    ASSERT_NE(st, nullptr);
    cir_rtp_stat_set_start_time(st, kT0);
    for (int i = 1; i <= 100; ++i) {
      cir_frame_rtp_desc_t d = Desc(i, i * 960);
      ASSERT_TRUE(cir_rtp_stat_update(st, &d, 100, kT0 + i * c.step_ms * kMs));
    }
    const cir_stat_rtp_tx_t r = FillTx(st, kT0 + 100 * c.step_ms * kMs);
    EXPECT_EQ(r.packets, 100u);
    EXPECT_EQ(r.bytes, 10000);
    EXPECT_EQ(r.bitrate_recent, c.recent);
    EXPECT_EQ(r.bitrate_max, c.recent);
    EXPECT_EQ(r.bitrate_total, c.recent);  // the entire period also needs a whole second
    // Truncated rates along the way may dip a bit below 40000.
    EXPECT_NEAR(r.bitrate_min, c.recent == 0 ? 0 : 40000, 10);
    EXPECT_DOUBLE_EQ(r.ts_step, 20.0);
    cir_rtp_stat_release(st);
  }
}

TEST(RtpStat, WindowExpiresAndMinimumFollows) {
  cir_rtp_stat_t* st = cir_rtp_stat_tx_create("rtp_tx_stat", 8000, 2);
  ASSERT_NE(st, nullptr);
  cir_rtp_stat_set_start_time(st, kT0);
  for (int i = 0; i < 4; ++i) {
    cir_frame_rtp_desc_t d = Desc(i);
    cir_rtp_stat_update(st, &d, 1000, kT0 + i * kSec);
  }
  // At 4 s the window (2 s) holds the packets of 3 s only: 8000 bit / 2 s.
  cir_stat_rtp_tx_t r = FillTx(st, kT0 + 4 * kSec);
  EXPECT_EQ(r.bitrate_recent, 4000u);
  EXPECT_EQ(r.bitrate_max, 16000u);  // at 1 s: 2000 bytes over 1 s
  EXPECT_EQ(r.bitrate_min, 4000u);
  // A packet timed before the last one is counted but not windowed.
  LogCapture cap;
  cir_frame_rtp_desc_t d = Desc(9);
  cir_rtp_stat_update(st, &d, 500, kT0 + 2 * kSec);
  EXPECT_TRUE(cap.HasPart("Invalid update time for rtp bitrate window"));
  EXPECT_EQ(FillTx(st, kT0 + 4 * kSec).bytes, 4500);
  EXPECT_EQ(st->wnd_bytes, 1000u);
  cir_rtp_stat_release(st);
}

TEST(RtpStat, PacketDurationOnlyForConsecutiveNumbers) {
  cir_rtp_stat_t* st = cir_rtp_stat_tx_create("rtp_tx_stat", 90000, 0);
  ASSERT_NE(st, nullptr);
  struct Step {
    int64_t xseq, xts;
    double ms;
  } const steps[] = {{10, 0, 0}, {11, 3000, 3000 / 90.0}, {13, 9000, 3000 / 90.0}, {14, 15000, 6000 / 90.0}};
  for (const auto& s : steps) {
    cir_frame_rtp_desc_t d = Desc(s.xseq, s.xts);
    cir_rtp_stat_update(st, &d, 10, kT0);
    EXPECT_DOUBLE_EQ(FillTx(st, kT0).ts_step, s.ms) << s.xseq;
  }
  EXPECT_NEAR(3000 / 90.0, 33.33, 0.01);
  // After a reset the next packet has no predecessor.
  cir_rtp_stat_reset(st);
  cir_frame_rtp_desc_t d = Desc(15, 99000);
  cir_rtp_stat_update(st, &d, 10, kT0);
  EXPECT_DOUBLE_EQ(FillTx(st, kT0).ts_step, 6000 / 90.0);
  cir_rtp_stat_release(st);
}

TEST(RtpStat, PauseResumeAndStop) {
  LogCapture cap;
  cir_rtp_stat_t* st = cir_rtp_stat_tx_create("rtp_tx_stat", 8000, 0);
  ASSERT_NE(st, nullptr);
  cir_rtp_stat_set_start_time(st, kT0);
  cir_frame_rtp_desc_t d = Desc(1);
  cir_rtp_stat_update(st, &d, 10000, kT0);
  cir_rtp_stat_pause(st, kT0 + 1 * kSec);
  cir_rtp_stat_pause(st, kT0 + 2 * kSec);  // refused; the first start stays
  EXPECT_TRUE(cap.Has("RTPSTAT",
                      "Failed to pause rtp stat, already rtp_stat was paused, dir:1, name:rtp_tx_stat, past times "
                      "from pause:1 sec"));
  // While paused: 5 s elapsed, 4 of them paused so far -> 80000 bit / 1 s.
  EXPECT_EQ(FillTx(st, kT0 + 5 * kSec).bitrate_total, 80000u);
  cir_rtp_stat_resume(st, kT0 + 3 * kSec);
  EXPECT_EQ(FillTx(st, kT0 + 4 * kSec).bitrate_total, 40000u);  // 4 s less 2 paused
  cir_rtp_stat_resume(st, kT0 + 4 * kSec);
  EXPECT_TRUE(cap.Has("RTPSTAT", "rtp_stat was not paused, dir:1, name:rtp_tx_stat"));
  // A stop closes an open pause; the stopped object refuses both.
  cir_rtp_stat_pause(st, kT0 + 5 * kSec);
  cir_rtp_stat_set_stop_time(st, kT0 + 7 * kSec);
  EXPECT_EQ(FillTx(st, kT0 + 100 * kSec).bitrate_total, 80000u / 3);  // 7 s less 4 paused
  cap.Clear();
  cir_rtp_stat_pause(st, kT0 + 9 * kSec);
  cir_rtp_stat_resume(st, kT0 + 9 * kSec);
  EXPECT_TRUE(cap.Has("RTPSTAT",
                      "Failed to pause rtp stat, already rtp_stat was stopped, dir:1, name:rtp_tx_stat, past times "
                      "from stop:2 sec"));
  EXPECT_TRUE(cap.Has("RTPSTAT",
                      "Failed to resume rtp stat, already rtp_stat was stopped, dir:1, name:rtp_tx_stat, past times "
                      "from stop:2 sec"));
  cir_rtp_stat_release(st);
}

class RtpStatRx : public ::testing::Test {
 protected:
  void SetUp() override {
    st_ = cir_rtp_stat_rx_create("rtp_rx_stat", 48000, 0, 0, 0);
    ASSERT_NE(st_, nullptr);
    cir_rtp_stat_set_start_time(st_, kT0);
  }
  void TearDown() override { cir_rtp_stat_release(st_); }
  // Receives the numbers in order, 1 ms apart from the last packet's time.
  void Receive(std::initializer_list<int64_t> nums, uint32_t status = 0, uint32_t xod = 0) {
    for (int64_t n : nums) Receive1(n, status, xod);
  }
  void Receive1(int64_t n, uint32_t status = 0, uint32_t xod = 0) {
    now_ += kMs;
    cir_frame_rtp_desc_t d = Desc(n, n * 960, status, xod);
    ASSERT_TRUE(cir_rtp_stat_update(st_, &d, 100, now_));
  }
  void ReceiveRange(int64_t from, int64_t to, const std::set<int64_t>& skip = {}) {
    for (int64_t n = from; n <= to; ++n)
      if (!skip.count(n)) Receive1(n);
  }

  cir_rtp_stat_t* st_ = nullptr;
  int64_t now_ = kT0;
};

TEST_F(RtpStatRx, WindowLossNeedsLeastPackets) {
  std::set<int64_t> skip;
  for (int64_t n = 4; n <= 150; n += 5) skip.insert(n);  // 30 of 1..150 lost
  ReceiveRange(1, 150, skip);
  cir_stat_rtp_rx_t r = FillRx(st_, now_);
  EXPECT_EQ(r.packets, 120u);
  EXPECT_DOUBLE_EQ(r.loss_recent, 0.2);
  EXPECT_DOUBLE_EQ(r.loss_max, 0.2);
  EXPECT_DOUBLE_EQ(r.loss_total, 0.2);
  // 99 nodes: no window loss, the figures keep their created values.
  cir_rtp_stat_t* small = cir_rtp_stat_rx_create("rtp_rx_stat", 48000, 0, 0, 0);
  ASSERT_NE(small, nullptr);
  for (int64_t n = 1; n <= 120; ++n) {
    if (n % 6 == 0) continue;  // 20 lost, 100 received, the 100th at 119
    if (n == 119) break;
    cir_frame_rtp_desc_t d = Desc(n);
    cir_rtp_stat_update(small, &d, 100, kT0 + n * kMs);
  }
  r = FillRx(small, kT0 + kSec);
  EXPECT_EQ(r.packets, 99u);
  EXPECT_DOUBLE_EQ(r.loss_recent, 0.0);
  EXPECT_DOUBLE_EQ(r.loss_min, 1.0);
  EXPECT_DOUBLE_EQ(r.loss_max, 0.0);
  cir_rtp_stat_release(small);
}

TEST_F(RtpStatRx, SequenceWindowForgetsOldNodes) {
  cir_rtp_stat_t* st = cir_rtp_stat_rx_create("rtp_rx_stat", 48000, 0, 2, 3);
  ASSERT_NE(st, nullptr);
  // 1, 2, 4 at 0 s: 1 of 4 lost; 10, 11, 12 at 3 s: the old nodes are gone.
  const struct {
    int64_t xseq, t;
  } pkts[] = {{1, 0}, {2, 0}, {4, 0}, {10, 3}, {11, 3}, {12, 3}};
  for (const auto& p : pkts) {
    cir_frame_rtp_desc_t d = Desc(p.xseq);
    cir_rtp_stat_update(st, &d, 10, kT0 + p.t * kSec);
  }
  auto* rx = reinterpret_cast<cir_rtp_stat_rx_t*>(st);
  EXPECT_EQ(rx->seq_cnt, 3u);
  EXPECT_EQ(rx->seq_wnd_min, 10);
  EXPECT_EQ(rx->seq_wnd_max, 12);
  const cir_stat_rtp_rx_t r = FillRx(st, kT0 + 3 * kSec);
  EXPECT_DOUBLE_EQ(r.loss_recent, 0.0);
  EXPECT_DOUBLE_EQ(r.loss_max, 0.25);
  EXPECT_DOUBLE_EQ(r.loss_min, 0.0);
  EXPECT_DOUBLE_EQ(r.loss_total, 6.0 / 12);
  cir_rtp_stat_release(st);
}

TEST_F(RtpStatRx, ResetAccumulatesExpected) {
  std::set<int64_t> skip;
  for (int64_t n = 10; n <= 1000; n += 20) skip.insert(n);  // 50 of 1..1000 lost
  ReceiveRange(1, 1000, skip);
  cir_rtp_stat_reset(st_);
  ReceiveRange(1, 500);
  const cir_stat_rtp_rx_t r = FillRx(st_, now_);
  EXPECT_EQ(r.packets, 1450u);
  EXPECT_DOUBLE_EQ(r.loss_total, (1000.0 + 500 - 1450) / 1500);
  EXPECT_EQ(r.duplicated, 0u);  // the second run's numbers are not duplicates
}

TEST_F(RtpStatRx, DuplicatesAndMisorderedNeverCountAsReceived) {
  Receive({1, 2, 3, 5, 4});
  Receive({3}, CIR_RTP_RX_STATUS_DUP);                           // the session's DUP
  Receive({2}, CIR_RTP_RX_STATUS_OUT);                           // an older repeat, OUT only
  Receive({4});                                                  // no status at all
  Receive({9}, CIR_RTP_RX_STATUS_BAD | CIR_RTP_RX_STATUS_OUT);   // refused, mis-ordered
  Receive({5}, CIR_RTP_RX_STATUS_BAD | CIR_RTP_RX_STATUS_DUP);   // refused duplicate
  const cir_stat_rtp_rx_t r = FillRx(st_, now_);
  EXPECT_EQ(r.packets, 5u);
  EXPECT_EQ(r.bytes, 500);
  EXPECT_EQ(r.duplicated, 4u);
  EXPECT_EQ(r.misordered, 1u);
  EXPECT_DOUBLE_EQ(r.loss_total, 0.0);
  EXPECT_EQ(r.xod.count, 10u);  // every packet's delay is counted
}

TEST_F(RtpStatRx, DelayHistogramAndAccumulator) {
  const struct {
    uint32_t xod;
    const char* bin;
  } cases[] = {{950, "900"}, {1000, "O"}, {0, "0"}, {19, "0"}, {20, "20"}, {239, "200"}, {799, "720"}, {123456, "O"}};
  int64_t n = 1;
  for (const auto& c : cases) Receive({n++}, 0, c.xod);
  const cir_stat_rtp_rx_t r = FillRx(st_, now_);
  EXPECT_STREQ(r.xod_hist[0].label, "U");
  EXPECT_EQ(r.xod_hist[0].count, 0u);
  EXPECT_STREQ(r.xod_hist[23].label, "O");
  for (const auto& c : cases) {
    uint32_t total = 0;
    for (const auto& b : r.xod_hist)
      if (strcmp(b.label, c.bin) == 0) total = b.count;
    EXPECT_GE(total, 1u) << c.xod;
  }
  uint32_t sum = 0;
  for (const auto& b : r.xod_hist) sum += b.count;
  EXPECT_EQ(sum, 8u);
  EXPECT_EQ(r.xod.min, 0u);
  EXPECT_EQ(r.xod.max, 123456u);
  EXPECT_EQ(r.xod.last, 123456u);
  EXPECT_EQ(r.xod.count, 8u);
}

TEST_F(RtpStatRx, ClearReturnsToCreatedState) {
  Receive({1, 2, 4}, 0, 50);
  Receive({2}, CIR_RTP_RX_STATUS_DUP);
  cir_rtp_stat_clear(st_);
  const cir_stat_rtp_rx_t r = FillRx(st_, now_);
  EXPECT_EQ(r.packets, 0u);
  EXPECT_EQ(r.bytes, 0);
  EXPECT_EQ(r.duplicated, 0u);
  EXPECT_EQ(r.xod.count, 0u);
  EXPECT_DOUBLE_EQ(r.loss_total, 0.0);
  EXPECT_DOUBLE_EQ(r.loss_min, 1.0);
  for (const auto& b : r.xod_hist) EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(st_->start_time, kT0);  // times are kept
  Receive({7});
  EXPECT_EQ(FillRx(st_, now_).packets, 1u);
}

TEST(RtpStatArgs, NullsAreHarmless) {
  LogCapture cap;
  cir_frame_rtp_desc_t d = Desc(1);
  EXPECT_FALSE(cir_rtp_stat_update(nullptr, &d, 1, 0));
  EXPECT_FALSE(cir_rtp_stat_fill_stat(nullptr, nullptr, 0));
  cir_rtp_stat_reset(nullptr);
  cir_rtp_stat_clear(nullptr);
  cir_rtp_stat_pause(nullptr, 0);
  cir_rtp_stat_resume(nullptr, 0);
  cir_rtp_stat_set_start_time(nullptr, 0);
  cir_rtp_stat_set_stop_time(nullptr, 0);
  cir_rtp_stat_release(nullptr);
  cir_rtp_stat_t* rx = cir_rtp_stat_rx_create("rtp_rx_stat", 48000, 0, 0, 0);
  cir_rtp_stat_t* tx = cir_rtp_stat_tx_create("rtp_tx_stat", 48000, 0);
  ASSERT_NE(rx, nullptr);
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(cir_rtp_stat_get_dir(rx), CIR_RTP_STAT_DIR_RX);
  EXPECT_EQ(cir_rtp_stat_get_dir(tx), CIR_RTP_STAT_DIR_TX);
  EXPECT_FALSE(cir_rtp_stat_update(rx, nullptr, 1, 0));
  EXPECT_TRUE(cap.Has("RTPSTATRX", "Failed to update RTP rx stat, rtp_desc ptr is null"));
  EXPECT_FALSE(cir_rtp_stat_fill_stat(rx, nullptr, 0));
  EXPECT_TRUE(cap.Has("RTPSTATRX", "Failed to fill RTP rx stat, stat_buff_ptr ptr is null"));
  EXPECT_FALSE(cir_rtp_stat_fill_stat(tx, nullptr, 0));
  EXPECT_TRUE(cap.Has("RTPSTATTX", "Failed to fill RTP tx stat, stat_buff_ptr is null"));
  cir_rtp_stat_clear(tx);  // nothing to clear on the send side
  cir_rtp_stat_release(rx);
  cir_rtp_stat_release(tx);
}

// ---- against tshark ------------------------------------------------------

struct TsharkStream {
  long pkts = -1;
  long lost = 0;
};

// The first stream of `tshark -z rtp,streams`: its packet and lost counts.
TsharkStream TsharkRtpStream(const std::string& path) {
  const std::string cmd = "tshark -n -q -r '" + path + "' -d udp.port==5004,rtp -z rtp,streams 2>/dev/null";
  TsharkStream s;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return s;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Start, end, src addr, port, dst addr, port, SSRC, payload, pkts, lost (pct) ...
    if (line.find("0x01020304") == std::string::npos) continue;
    std::istringstream f(line);
    std::vector<std::string> tok;
    std::string t;
    while (f >> t) tok.push_back(t);
    for (size_t i = 0; i + 2 < tok.size(); ++i) {
      if (tok[i] != "0x01020304") continue;
      // The payload name may be several words; pkts is the first number after it
      // followed by the lost count.
      for (size_t k = i + 2; k + 1 < tok.size(); ++k) {
        if (!tok[k].empty() && isdigit(static_cast<unsigned char>(tok[k][0])) &&
            (isdigit(static_cast<unsigned char>(tok[k + 1][0])) || tok[k + 1][0] == '-')) {
          s.pkts = std::stol(tok[k]);
          s.lost = std::stol(tok[k + 1]);
          // tshark 4.0's stream table leaves the wrap of the 16-bit number
          // out of its expected count; short test streams stay far below 2^16.
          const long expected = ((s.pkts + s.lost) % 65536 + 65536) % 65536;
          s.lost = expected - s.pkts;
          return s;
        }
      }
    }
  }
  return s;
}

class RtpStatCapture : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = cir_frame_zone_create(nullptr, "rtp_stat_cap", 5, 0, 2); }
  void TearDown() override {
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  static std::vector<uint8_t> Packet(uint16_t seq) {
    std::vector<uint8_t> b(12 + 80, 0x55);
    EXPECT_EQ(12, cir_rtp_helper_make_hdr(b.data(), static_cast<uint32_t>(b.size()), 0, 0, seq,
                                          static_cast<uint32_t>(seq) * 160u, 0x01020304, 0, nullptr, 0, nullptr, 0));
    return b;
  }
  // Writes the sequence numbers as a capture (one packet a second), reads it
  // back in capture order through a receiving session into the statistics.
  cir_stat_rtp_rx_t Run(const std::vector<uint16_t>& seqs, TsharkStream* ts, int64_t* expected) {
    cir_test::PcapFile pcap;
    std::vector<std::vector<uint8_t>> pkts;
    for (uint16_t s : seqs) {
      pkts.push_back(Packet(s));
      pcap.Add(pkts.back(), cir_test::kRtpPort);
    }
    EXPECT_TRUE(pcap.Flush());
    *ts = TsharkRtpStream(pcap.path());
    cir_rtp_session_t* sess = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 8000, 0);
    cir_rtp_stat_t* st = cir_rtp_stat_rx_create("rtp_rx_stat", 8000, 0, 0, 0);
    cir_stat_rtp_rx_t r{};
    if (!sess || !st) {
      ADD_FAILURE();
      return r;
    }
    cir_rtp_stat_set_start_time(st, 0);
    for (size_t i = 0; i < pkts.size(); ++i) {
      cir_frame_t* f = cir_rtp_frame_create(zone_, pkts[i].data(), static_cast<uint32_t>(pkts[i].size()), 0);
      EXPECT_NE(f, nullptr);
      cir_rtp_session_decode_frame(sess, f);
      // The capture writer stamps packet i at i seconds.
      cir_rtp_stat_update(st, &f->desc.rtp_desc, cir_frame_get_payload_len(f), static_cast<int64_t>(i) * kSec);
      cir_frame_release(f, nullptr, "t");
    }
    r = FillRx(st, static_cast<int64_t>(pkts.size()) * kSec);
    auto* rx = reinterpret_cast<cir_rtp_stat_rx_t*>(st);
    *expected = rx->expected_acc + rx->xseq_max - rx->xseq_min + 1;
    cir_rtp_stat_release(st);
    osm_mem_release(sess);
    return r;
  }

  cir_frame_zone_t* zone_ = nullptr;
};

TEST_F(RtpStatCapture, LossAndReorderingMatchTshark) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  for (uint32_t start : {1000u, 65510u}) {  // the second wraps between the swaps
    // 50 numbers with four lost and two swaps.
    std::vector<uint16_t> seqs;
    for (uint32_t i = 0; i < 50; ++i) {
      if (i == 3 || i == 17 || i == 18 || i == 40) continue;
      seqs.push_back(static_cast<uint16_t>(start + i));
    }
    std::swap(seqs[10], seqs[11]);
    std::swap(seqs[30], seqs[32]);
    TsharkStream ts;
    int64_t expected = 0;
    const cir_stat_rtp_rx_t r = Run(seqs, &ts, &expected);
    ASSERT_GT(ts.pkts, 0) << "no RTP stream in tshark's output";
    EXPECT_EQ(static_cast<long>(r.packets), ts.pkts) << start;
    EXPECT_EQ(expected, ts.pkts + ts.lost) << start;
    EXPECT_EQ(ts.lost, 4) << start;
    EXPECT_DOUBLE_EQ(r.loss_total, 4.0 / 50);
    EXPECT_EQ(r.duplicated, 0u);

    // The same with three packets sent twice: tshark counts them as received
    // (its loss drops below the truth); ours counts them as duplicates.
    std::vector<uint16_t> dup = seqs;
    dup.insert(dup.begin() + 20, dup[19]);
    dup.insert(dup.begin() + 30, dup[25]);
    dup.push_back(dup.back());
    TsharkStream ts2;
    const cir_stat_rtp_rx_t r2 = Run(dup, &ts2, &expected);
    ASSERT_GT(ts2.pkts, 0);
    EXPECT_EQ(ts2.pkts, ts.pkts + 3) << start;
    EXPECT_EQ(ts2.lost, ts.lost - 3) << start;
    EXPECT_EQ(r2.duplicated, 3u) << start;
    EXPECT_EQ(static_cast<long>(r2.packets), ts.pkts) << start;
    EXPECT_EQ(expected, ts2.pkts + ts2.lost) << start;
    EXPECT_GE(r2.loss_total, 0.0);
    EXPECT_DOUBLE_EQ(r2.loss_total, r.loss_total);
  }
}

}  // namespace

// The media statistics records: their layouts, emptying and printed texts.
#include "media/streams/cir_stat_rec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Print(const std::function<void(osm_ostr_t*)>& fn) {
  osm_ostr_t* out = osm_ostr_create_with_str(nullptr, "old content");
  fn(out);
  std::string s = osm_ostr_get_str(out);
  osm_ostr_release(out);
  return s;
}

// The call engine's report blocks map onto the records by field order:
// sizes and a few offsets pin the layouts.
TEST(StatRecTest, LayoutsAreFixed) {
  EXPECT_EQ(36u, sizeof(cir_stat_hist_bin_t));
  EXPECT_EQ(0u, offsetof(cir_stat_rtp_rx_t, bytes));
  EXPECT_EQ(8u, offsetof(cir_stat_rtp_rx_t, packets));
  EXPECT_EQ(32u, offsetof(cir_stat_rtp_rx_t, ts_step));
  EXPECT_EQ(40u, offsetof(cir_stat_rtp_rx_t, xod));
  EXPECT_EQ(sizeof(cir_stat_rtp_rx_t) - 24 * sizeof(cir_stat_hist_bin_t), offsetof(cir_stat_rtp_rx_t, xod_hist));
  EXPECT_EQ(72u, offsetof(cir_stat_rtp_rx_t, loss_total));
  EXPECT_EQ(40u, sizeof(cir_stat_rtp_tx_t));
  EXPECT_EQ(4u, offsetof(cir_stat_aud_tx_t, dtx));
  EXPECT_EQ(8u, offsetof(cir_stat_aud_tx_t, sid_count));
  EXPECT_EQ(8u, offsetof(cir_stat_vid_decoder_t, rx_packets));
  EXPECT_EQ(36u, offsetof(cir_stat_vid_decoder_t, err_place));
  EXPECT_EQ(16u, offsetof(cir_stat_vid_fsb_t, jitter_ms));
}

TEST(StatRecTest, InitEmptiesEverything) {
  cir_stat_rtp_rx_t rx;
  memset(&rx, 0x5a, sizeof rx);
  cir_stat_rtp_rx_init(&rx);
  const std::vector<uint8_t> zeros(sizeof rx, 0);
  EXPECT_EQ(0, memcmp(&rx, zeros.data(), sizeof rx));
  cir_stat_aud_fsb_t fsb;
  memset(&fsb, 0x5a, sizeof fsb);
  EXPECT_EQ(0, cir_stat_aud_fsb_init(&fsb));
  EXPECT_EQ(0, memcmp(&fsb, zeros.data(), sizeof fsb));
  cir_stat_vid_fsb_t vfsb;
  memset(&vfsb, 0x5a, sizeof vfsb);
  cir_internal_stat_vid_fsb_init(&vfsb);
  EXPECT_STREQ("", vfsb.status);
  EXPECT_EQ(0u, vfsb.jitter_ms.count);
  cir_stat_hist_bin_t bins[3];
  memset(bins, 0x41, sizeof bins);
  bins[2].label[31] = 0;
  cir_stat_hist_bin_init(bins, 2);  // only the bins asked for
  EXPECT_STREQ("", bins[1].label);
  EXPECT_EQ(0u, bins[1].count);
  EXPECT_EQ(0x41414141u, bins[2].count);
  cir_stat_hist_bin_init(nullptr, 2);  // ignored
}

TEST(StatRecTest, ShortRecordsPrintTheirGoldenTexts) {
  cir_stat_aud_tx_t tx{};
  tx.target_bitrate = 24000;
  tx.dtx = 1;
  tx.sid_count = -3;
  cir_stat_fec_tx_t ftx{};
  ftx.bytes = 5000000000LL;
  ftx.packets = 7;
  ftx.bitrate = 4294967295u;
  cir_stat_fec_rx_t frx{};
  frx.rtp_packets = 10;
  frx.rtp_bytes = -1;
  frx.fec_packets = 2;
  frx.fec_bytes = 300;
  frx.fec_bitrate = 1200;
  frx.restored = 1;
  frx.restored_rate = 0.25f;
  cir_stat_rtp_tx_t rtx{};
  rtx.bytes = 123;
  rtx.packets = 4;
  rtx.bitrate_total = 1;
  rtx.bitrate_recent = 2;
  rtx.bitrate_min = 3;
  rtx.bitrate_max = 5;
  rtx.ts_step = 960.5;
  struct Case {
    const char* name;
    std::function<void(osm_ostr_t*)> print;
    const char* want;
  } cases[] = {
      {"aud_tx indent 0", [&](osm_ostr_t* o) { cir_stat_aud_tx_print(&tx, "%s", o, 0); },
       "\n  Current target bitrate (bps): 24000"
       "\n  Current dtx state(0:off, 1: on): 1"
       "\n  Total count of generated SID: -3"},
      {"aud_tx indent 3", [&](osm_ostr_t* o) { cir_stat_aud_tx_print(&tx, "%s", o, 3); },
       "\n     Current target bitrate (bps): 24000"
       "\n     Current dtx state(0:off, 1: on): 1"
       "\n     Total count of generated SID: -3"},
      {"fec_tx", [&](osm_ostr_t* o) { cir_stat_fec_tx_print(&ftx, "%s", o, 0); },
       "\n  Total sent FEC bytes(only payload): 5000000000"
       "\n  Total sent FEC packet count: 7"
       "\n  Sent bitrate over the entire period: 4294967295"},
      {"fec_rx", [&](osm_ostr_t* o) { cir_stat_fec_rx_print(&frx, "%s", o, 0); },
       "\n  Total received RTP packet count without restoration: 10"
       "\n  Total received RTP packet bytes without restoration(only payload): -1"
       "\n  Total received FEC packet count: 2"
       "\n  Total received FEC packet bytes(only payload): 300"
       "\n  Received FEC bitrate over the entire period(only payload): 1200"
       "\n  Total restored packet count: 1"
       "\n  Restored rate(restored packet count / (restored packet count + rtp packet count)): 0.250000"},
      {"rtp_tx", [&](osm_ostr_t* o) { cir_stat_rtp_tx_print(&rtx, "%s", o, 0); },
       "\n  Total sent RTP bytes(only payload): 123"
       "\n  Total sent RTP packet count: 4"
       "\n  Sent bitrate over the entire period: 1"
       "\n  Recent sent bitrate for window lifetime: 2"
       "\n  Minimum sent bitrate for window lifetime: 3"
       "\n  Maximum sent bitrate for window lifetime: 5"
       "\n  When sequence numbers are consecutive, timestamp diff between last timestamp and new timestamp: "
       "960.500000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Print(c.print)) << c.name;
}

TEST(StatRecTest, AccumulatorRecordsPrintTheirGoldenTexts) {
  cir_stat_net_rx_t net;
  cir_stat_net_rx_init(&net);
  net.xod_entire.min = 7;  // a stored minimum of an empty accumulator is printed as it is
  for (uint32_t v : {10u, 20u, 60u}) osm_math_stu32_update(&net.xod_short, v);

  cir_stat_aud_fsb_t fsb;
  cir_stat_aud_fsb_init(&fsb);
  osm_math_stflt_update(&fsb.late_total, 1.5f);
  osm_math_stflt_update(&fsb.late_total, 2.5f);
  fsb.rx_normal = 100;
  fsb.discarded_late = 2;
  fsb.rx_restored = 3;
  fsb.discarded_restored = 1;

  cir_stat_pt_fsb_t pt;
  cir_stat_pt_fsb_init(&pt);
  pt.put = 9;
  pt.late = 1;
  pt.discarded = 2;
  pt.played = 6;
  osm_math_sti32_update(&pt.remain_ms, -5);
  osm_math_sti32_update(&pt.remain_ms, 5);
  osm_math_sti64_update(&pt.late_wakeup_ms, 40);

  cir_stat_vid_fsb_t vf;
  cir_internal_stat_vid_fsb_init(&vf);
  snprintf(vf.status, sizeof vf.status, "%s", "PLAYING");
  osm_math_stflt_update(&vf.jitter_ms, 80.f);
  vf.target_jitter_ms = 100;
  vf.played_frames = 30;
  vf.put_packets = 90;
  vf.duplicated = 1;
  vf.discarded = 2;
  vf.retrans_requests = 3;
  vf.retrans_restored = 4;
  vf.retrans_duplicated = 5;
  vf.retrans_discarded = 6;

  struct Case {
    const char* name;
    std::function<void(osm_ostr_t*)> print;
    const char* want;
  } cases[] = {
      {"net_rx", [&](osm_ostr_t* o) { cir_stat_net_rx_print(&net, "%s", o, 0); },
       "\n  Entire Extra oneway delay(ms): 7~0(m=0.000,s=0.000,cnt=0)"
       "\n  Short-term Extra oneway delay(ms): 10~60(m=30.000,s=21.602,cnt=3)"},
      {"aud_fsb", [&](osm_ostr_t* o) { cir_stat_aud_fsb_print(&fsb, "%s", o, 0); },
       "\n  Late time(ms) of total discarded frames: 1.500000~2.500000(m=2.000,s=0.500,cnt=2)"
       "\n  Count of received normal frame: 100"
       "\n  Count of discarded frame by late: 2"
       "\n  Late time(ms) of discarded normal frames: 0.000000~0.000000(m=0.000,s=0.000,cnt=0)"
       "\n  Count of received restored frame: 3"
       "\n  Count of discarded restored frame by late: 1"
       "\n  Late time(ms) of discarded restored frames: 0.000000~0.000000(m=0.000,s=0.000,cnt=0)"},
      {"pt_fsb", [&](osm_ostr_t* o) { cir_stat_pt_fsb_print(&pt, "%s", o, 0); },
       "\n  Count of put packets(packets are MTXP frames with video fragment): 9"
       "\n  Count of late packets(packets have same timestamp as the last played): 1"
       "\n  Count of discarded packets(packets have older timestamp than last played: 2"
       "\n  Count of played packets: 6"
       "\n  Remain time to play out (msec): -5~5(m=0.000,s=5.000,cnt=2)"
       "\n  The late time of late packets (msec): 0~0(m=0.000,s=0.000,cnt=0)"
       "\n  Abnormal scheduling, wakeup is too late (msec): 40~40(m=40.000,s=0.000,cnt=1)"},
      {"vid_fsb", [&](osm_ostr_t* o) { cir_stat_vid_fsb_print(&vf, "%s", o, 0); },
       "\n  String of current status: PLAYING"
       "\n  Video jitter buffering time (ms): 80.000000~80.000000(m=80.000,s=0.000,cnt=1)"
       "\n  Target Video jitter buffering time (ms): 100"
       "\n  Count of played frames (package of RTP frames): 30"
       "\n  Count of put packets (packets are RTP frames with video fragment): 90"
       "\n  Count of duplicated packets: 1"
       "\n  Count of discarded packets: 2"
       "\n  Count of packets retrans request: 3"
       "\n  Count of restored packets by retrans: 4"
       "\n  Count of duplicated packets by retrans: 5"
       "\n  Count of discarded packets by retrans: 6"
       "\n  Abnormal scheduling, wakeup is too late (msec): 0~0(m=0.000,s=0.000,cnt=0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Print(c.print)) << c.name;
}

TEST(StatRecTest, VideoCodecRecordsPrintTheirGoldenTexts) {
  cir_stat_vid_decoder_t dec{};
  memcpy(dec.codec, "RVK3VP8X", 8);  // a full array without terminator prints its 8 characters
  dec.rx_packets = 1;
  dec.defrag_dropped_packets = 2;
  dec.sent_frames_est = 3;
  dec.decoded_whole = 4;
  dec.decoded_partial = 5;
  dec.dropped_frames = 6;
  dec.failed_frames = 7;
  snprintf(dec.err_place, sizeof dec.err_place, "%s", "decode");
  dec.err_code = -2;
  dec.rx_bytes = 1000;
  dec.decoded_bytes = 900;
  osm_math_stu32_update(&dec.input_interval, 33);

  cir_stat_vid_encoder_t enc{};
  snprintf(enc.codec, sizeof enc.codec, "%s", "RVK3");
  enc.rx_frames = 10;
  enc.encoded_frames = 9;
  enc.codec_skipped = 1;
  enc.app_dropped = 0;
  enc.failed_frames = 0;
  enc.err_code = 0;
  enc.tx_packets = 20;
  enc.expected_bytes = 5000;
  enc.target_rate = 800000;
  enc.encoded_bytes = 4800;
  osm_math_sti64_update(&enc.encode_interval, 33);
  osm_math_sti64_update(&enc.encode_interval, 34);
  osm_math_stu32_update(&enc.frame_bytes, 480);

  EXPECT_EQ(
      "\n  The type of video codec: RVK3VP8X"
      "\n  Count of packets that decoder received: 1"
      "\n  Count of packets that decoder dropped because of de-fragment error: 2"
      "\n  Count of frames that the encoder sent (estimated): 3"
      "\n  Count of frames that the decoder succeeded to decode whole layer: 4"
      "\n  Count of frames that the decoder succeeded to decode partial layer: 5"
      "\n  Count of frames that the decoder dropped(on network or de-fragment): 6"
      "\n  Count of frames that the decoder failed to decode: 7"
      "\n  Where the error occured: decode"
      "\n  Error code when decoding failed: -2"
      "\n  Number of bytes that the decoder received: 1000"
      "\n  Number of bytes that the decoder succeeded to decode: 900"
      "\n  Interval of received the last packets between input frame: 33~33(m=33.000,s=0.000,cnt=1)"
      "\n  Interval of decoded time between decoded frame: 0~0(m=0.000,s=0.000,cnt=0)",
      Print([&](osm_ostr_t* o) { cir_stat_vid_decoder_print(&dec, "%s", o, 0); }));
  EXPECT_EQ(
      "\n  The type of video codec: RVK3"
      "\n  Count of frames that encoder received: 10"
      "\n  Count of frames that encoder encoded: 9"
      "\n  Count of frames that encoder skipped (determined by codec): 1"
      "\n  Count of frames that encoder dropped (determined by application): 0"
      "\n  Count of frames that encoder failed to encode: 0"
      "\n  Where the error occured: "
      "\n  Error code when encoding failed: 0"
      "\n  Count of packets that encoder sent: 20"
      "\n  Number of bytes to be output at the set bitrate: 5000"
      "\n  Target encoding rate: 800000"
      "\n  Number of bytes that encoder encoded: 4800"
      "\n  Interval time between encoded frames: 33~34(m=33.500,s=0.500,cnt=2)"
      "\n  Number of bytes per frame: 480~480(m=480.000,s=0.000,cnt=1)"
      "\n  Duration of drop status by insufficient cpu resource: 0~0(m=0.000,s=0.000,cnt=0)",
      Print([&](osm_ostr_t* o) { cir_stat_vid_encoder_print(&enc, "%s", o, 0); }));
}

TEST(StatRecTest, VqeRecordPrintsTwoDecimalSummaries) {
  cir_stat_aud_vqe_t vqe;
  cir_stat_aud_vqe_init(&vqe);
  vqe.processed = 500;
  osm_math_stflt_update(&vqe.system_delay, 12.345f);
  osm_math_stdbl_update(&vqe.erle, -3.5);
  osm_math_stdbl_update(&vqe.erle, 4.25);
  const std::string e0 = "0.00~0.00(m=0.000,s=0.000,cnt=0)";
  const std::string want = "\n  Total count of processed frame by vqe(10ms unit): 500"
                           "\n  System delay measure by VQE: 12.35~12.35(m=12.345,s=0.000,cnt=1)"
                           "\n  Near Clipping Ratio: " + e0 +
                           "\n  Echo Clipping Ratio: " + e0 +
                           "\n  Near Input Speech Level(db): " + e0 +
                           "\n  Near Output Speech Level(db): " + e0 +
                           "\n  Input Noise Level(db): " + e0 +
                           "\n  Output Noise Level(db): " + e0 +
                           "\n  Input Echo Level(db): " + e0 +
                           "\n  Output Echo Level(d): " + e0 +
                           "\n  Remained Echo Level by adaptive filter(db): " + e0 +
                           "\n  Remained Echo Level by non-linear filter(db): " + e0 +
                           "\n  Far Out Level: " + e0 +
                           "\n  ERL: " + e0 +
                           "\n  ERLE: -3.50~4.25(m=0.375,s=3.875,cnt=2)"
                           "\n  NLP: " + e0;
  EXPECT_EQ(want, Print([&](osm_ostr_t* o) { cir_stat_aud_vqe_print(&vqe, "%s", o, 0); }));
}

TEST(StatRecTest, HistogramTableAndTheRtpReceiveRecord) {
  cir_stat_hist_bin_t bins[3] = {};
  snprintf(bins[0].label, sizeof bins[0].label, "%s", "<20");
  snprintf(bins[1].label, sizeof bins[1].label, "%s", "<40");
  snprintf(bins[2].label, sizeof bins[2].label, "%s", ">=40");
  // All zero: 0.0 in every PROB column.
  EXPECT_EQ("\n   NAME|  <20|  <40| >=40|\n  COUNT|    0|    0|    0|\nPROB(%)|  0.0|  0.0|  0.0|\n",
            Print([&](osm_ostr_t* o) { cir_stat_hist_bin_print(bins, 3, "%s", o, 4); }));
  bins[0].count = 1;
  bins[1].count = 2;
  bins[2].count = 5;
  EXPECT_EQ("\n   NAME|  <20|  <40| >=40|\n  COUNT|    1|    2|    5|\nPROB(%)| 12.5| 25.0| 62.5|\n",
            Print([&](osm_ostr_t* o) { cir_stat_hist_bin_print(bins, 3, "%s", o, 0); }));
  // Nothing without bins.
  EXPECT_EQ("old content", Print([&](osm_ostr_t* o) { cir_stat_hist_bin_print(nullptr, 3, "%s", o, 0); }));

  cir_stat_rtp_rx_t rx;
  cir_stat_rtp_rx_init(&rx);
  rx.bytes = 64000;
  rx.packets = 100;
  rx.bitrate_total = 25600;
  rx.bitrate_recent = 25000;
  rx.bitrate_min = 24000;
  rx.bitrate_max = 26000;
  rx.ts_step = 960;
  osm_math_stu32_update(&rx.xod, 5);
  rx.loss_total = 0.01;
  rx.loss_recent = 0.02;
  rx.loss_min = 0;
  rx.loss_max = 0.05;
  rx.duplicated = 3;
  rx.misordered = 4;
  rx.xod_hist[0].count = 2;
  rx.xod_hist[23].count = 2;
  snprintf(rx.xod_hist[0].label, sizeof rx.xod_hist[0].label, "%s", "0");
  std::string names = "\n   NAME|    0|";
  std::string counts = "\n  COUNT|    2|";
  std::string probs = "\nPROB(%)| 50.0|";
  for (int i = 1; i < 24; ++i) {
    names += "     |";
    counts += i == 23 ? "    2|" : "    0|";
    probs += i == 23 ? " 50.0|" : "  0.0|";
  }
  const std::string want =
      "\n  Total rtp packet bytes(only payload): 64000"
      "\n  Total received RTP packet count: 100"
      "\n  Received bitrate over the entire period(only payload): 25600"
      "\n  Recent received bitrate for window lifetime: 25000"
      "\n  Minimum received bitrate for window lifetime: 24000"
      "\n  Maximum received bitrate for window lifetime: 26000"
      "\n  When sequence numbers are consecutive, timestamp diff between last timestamp and new timestamp: "
      "960.000000"
      "\n  Extra oneway delay(ms): 5~5(m=5.000,s=0.000,cnt=1)"
      "\n  Loss ratio over the entire period: 0.010000"
      "\n  Recent loss ratio for window lifetime: 0.020000"
      "\n  Minimum loss ratio for window lifetime: 0.000000"
      "\n  Maximum loss ratio for window lifetime: 0.050000"
      "\n  Duplicated packet count: 3"
      "\n  Mis-ordered packet count: 4"
      "\n  Histogram of xod: " + names + counts + probs + "\n";
  EXPECT_EQ(want, Print([&](osm_ostr_t* o) { cir_stat_rtp_rx_print(&rx, "%s", o, 0); }));
}

#ifdef CIR_TEST_PYTHON
// Mean and deviation as printed agree with python3's statistics module on
// the same samples, to three decimals.
TEST(StatRecTest, SummariesAgreeWithPythonStatistics) {
  const std::vector<uint32_t> samples = {12, 7, 300, 41, 41, 9, 1000, 3, 77, 18, 250, 64};
  cir_stat_net_rx_t net;
  cir_stat_net_rx_init(&net);
  std::string list;
  for (uint32_t v : samples) {
    osm_math_stu32_update(&net.xod_entire, v);
    list += std::to_string(v) + ",";
  }
  const std::string text = Print([&](osm_ostr_t* o) { cir_stat_net_rx_print(&net, "%s", o, 0); });
  const std::string cmd = std::string(CIR_TEST_PYTHON) +
                          " -c \"import statistics as s; x=[" + list +
                          "]; print('m=%.3f,s=%.3f' % (s.mean(x), s.pstdev(x)))\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[128] = {};
  ASSERT_NE(nullptr, fgets(buf, sizeof buf, p));
  ASSERT_EQ(0, pclose(p));
  std::string want = buf;
  want.erase(want.find_last_not_of("\n") + 1);
  EXPECT_NE(std::string::npos, text.find("3~1000(" + want + ",cnt=12)")) << text << " vs " << want;
}
#endif

}  // namespace

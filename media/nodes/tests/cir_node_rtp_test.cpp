// RTP nodes: encoder output checked with tshark (sequence, timestamp, marker,
// the transport-method element), the decoder's refusal of broken headers, its
// first-packet event across a remote restart and its statistics flag, and
// pure signal frames through the decoder and the analyzer.
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/nodes/cir_node_rtp_int.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::NodeEnv;

// Take fills one of these for each delivered frame. The bytes are copied because Feed releases the
// frame as soon as the node has run, and the tests look at the results later.
struct Out {
  std::vector<uint8_t> pkt;      // whole packet as it left the node
  std::vector<uint8_t> payload;  // what the payload pointer shows
  cir_frame_desc_t desc{};
  bool signal = false;
};

// Counts first-packet events. The listener finds the object through user_data, so the object must
// stay alive until the listener is unregistered.
struct FirstPackets {
  int count = 0;
  static void Listener(osm_evtq_event_t* ev) { ++static_cast<FirstPackets*>(ev->user_data)->count; }
};

class RtpNodeTest : public NodeEnv {
 protected:
  void SetUp() override {
    NodeEnv::SetUp();
    // Make attaches capture_ to each node itself, so the flag is cleared before the first node is
    // made.
    attach_sink_ = false;
    capture_ = cir_target_create("capture", this, &RtpNodeTest::Take, nullptr);
    ASSERT_NE(nullptr, capture_);
    // The restart tests expect the signal frame itself in out_, so the capture target must take
    // signal frames as well as media.
    capture_->accept_signal = 1;
  }
  void TearDown() override {
    // The base class goes first: nodes made by Make still have capture_ attached, so it is
    // released only after them.
    NodeEnv::TearDown();
    cir_target_release(capture_);
  }
  static int32_t Take(void* user, const cir_origin_t*, cir_frame_t* f) {
    Out o;
    o.pkt.assign(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    o.payload.assign(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f));
    o.desc = *cir_frame_get_desc(f);
    // The descriptor is copied flat. Its signal_pack pointer would refer to data of a frame that
    // is soon released, so the copy drops it.
    o.desc.signal_pack = nullptr;
    o.signal = (o.desc.format & CIR_FRAME_FMT_SIGNAL) != 0;
    static_cast<RtpNodeTest*>(user)->out_.push_back(o);
    return CIR_OK;
  }
  cir_module_t* Make(const char* name, void* arg = nullptr) {
    cir_module_t* m = Node(name, arg);
    if (m) cir_unit_attach_target(&m->unit, capture_);
    return m;
  }
  // Video gets a 90 kHz clock and every other type 48 kHz, so 20 ms of audio is 48 * 20 = 960
  // timestamp ticks.
  static cir_media_attr_t RtpAttr(uint32_t media_type) {
    cir_media_attr_t a = nodetest::Attr(CIR_AUDIO_BW_TYPE_FB, 1);
    a.media_type = media_type;
    a.rtp.enabled = 1;
    a.rtp.pt = 111;
    a.rtp.clock_rate = media_type == CIR_MEDIA_TYPE_VIDEO ? 90000 : 48000;
    return a;
  }
  // Start is tried only after a successful open, so false means that either step refused. The
  // attributes are taken by value, which lets a caller reuse or change its own copy.
  bool Open(cir_module_t* m, cir_media_attr_t a) {
    bool ok = false;
    On([&] { ok = cir_module_open(m, &a) && cir_module_start(m); });
    return ok;
  }
  // Byte i of the payload holds i (modulo 256), so a test can tell from a single byte whether the
  // payload begins at the right place. ntime is in nanoseconds; callers multiply milliseconds by
  // kMs.
  cir_frame_t* Payload(uint32_t media_type, size_t n, int64_t ntime, uint8_t marker = 0) {
    cir_frame_t* f = cir_frame_create(zone_, media_type, 1500, "test");
    if (!f) return nullptr;
    for (size_t i = 0; i < n; ++i) cir_frame_get_payload(f)[i] = static_cast<uint8_t>(i);
    cir_frame_set_payload_len(f, static_cast<uint32_t>(n));
    cir_frame_desc_t* d = cir_frame_get_desc(f);
    d->media_time = ntime;
    d->ssrc = 0xCAFE0001;
    d->rtp_desc.marker = marker;
    return f;
  }
  // A received datagram as the socket would hand it on.
  cir_frame_t* Received(const std::vector<uint8_t>& pkt, int64_t ntime) {
    // The frame is created with media type 0, so the audio type that the decoder test reads from
    // the output has to be set by the decoder.
    cir_frame_t* f = cir_frame_create(zone_, 0, 1500, "rx");
    if (!f) return nullptr;
    memcpy(cir_frame_get_pkt(f), pkt.data(), pkt.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(pkt.size()));
    cir_frame_get_desc(f)->media_time = ntime;
    return f;
  }
  cir_frame_t* Signal(uint32_t type) { return cir_frame_create_signal(zone_, type, "--", __LINE__); }
  // Takes over the frame and releases it whatever the node answers. A frame that could not be
  // created gives -1000, which no test expects, so the failure shows up in the caller's check.
  int32_t Feed(cir_module_t* m, cir_frame_t* f) {
    if (!f) return -1000;
    const int32_t r = Run(m, f);
    nodetest::Release(f);
    return r;
  }

  cir_target_t* capture_ = nullptr;
  // Delivered frames in order, from every node made in the test. A test that runs two nodes has to
  // clear it in between.
  std::vector<Out> out_;
};

constexpr int64_t kMs = OSM_NS_PER_MS;

TEST_F(RtpNodeTest, EncoderPacketsReadByTshark) {
  ASSERT_TRUE(cir_test::HaveTshark());
  LogCapture cap;
  cir_module_t* enc = Make("rtp_encoder");
  ASSERT_NE(nullptr, enc);
  ASSERT_TRUE(Open(enc, RtpAttr(CIR_MEDIA_TYPE_AUDIO)));
  // The 7 checks that any nonzero marker goes out as the single bit 1.
  const std::vector<uint8_t> markers = {1, 0, 0, 7, 0};
  for (size_t i = 0; i < markers.size(); ++i)
    ASSERT_EQ(CIR_OK, Feed(enc, Payload(CIR_MEDIA_TYPE_AUDIO, 40, (1000 + 20 * static_cast<int64_t>(i)) * kMs,
                                        markers[i])));
  // With a transport method: the element rides in the header extension; an
  // invalid record is refused and the old one stays.
  cir_rtp_trans_method_t tm{};
  tm.tm = 1;
  tm.has_dst_channel_id = true;
  tm.dst_channel_id = 77;
  EXPECT_EQ(CIR_OK, Ctrl(enc, CIR_NODE_RTP_CTRL_SET_TM, 1, &tm));
  // Only has_dst_channel_id differs from the accepted record, which ties the refusal to the
  // missing destination channel.
  cir_rtp_trans_method_t bad = tm;
  bad.has_dst_channel_id = false;
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(enc, CIR_NODE_RTP_CTRL_SET_TM, 1, &bad));
  EXPECT_TRUE(cap.Has("N.RTP", "Failed to set tm."));
  EXPECT_EQ(77u, reinterpret_cast<cir_node_rtp_t*>(enc)->tm.dst_channel_id);
  // 1100 ms continues the 20 ms grid (1000 to 1080 before it), so this packet fits the same
  // timestamp formula below.
  ASSERT_EQ(CIR_OK, Feed(enc, Payload(CIR_MEDIA_TYPE_AUDIO, 40, 1100 * kMs)));
  // Unknown media type: refused, not counted.
  EXPECT_EQ(CIR_ERROR, Feed(enc, Payload(CIR_MEDIA_TYPE_UNKNOWN, 40, 1120 * kMs)));
  // Five packets with markers and one with the element; the refused frame must leave nothing here.
  ASSERT_EQ(markers.size() + 1, out_.size());

  cir_test::PcapFile pcap;
  for (const Out& o : out_) pcap.Add(o.pkt, 5004);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtp.seq", "rtp.timestamp", "rtp.marker", "rtp.ext", "rtp.ssrc"});
  ASSERT_EQ(out_.size(), lines.size());
  long first_seq = -1, first_ts = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    long seq = 0, ts = 0;
    int marker = 0, ext = 0;
    unsigned long ssrc = 0;
    // All five conversions must succeed, so an empty or missing tshark field fails here and not in
    // a later comparison.
    ASSERT_EQ(5, sscanf(lines[i].c_str(), "%ld|%ld|%d|%d|%lx", &seq, &ts, &marker, &ext, &ssrc));
    if (i == 0) first_seq = seq, first_ts = ts;
    // Sequence and timestamp are checked relative to the first packet, whose values are not fixed.
    // The mask allows for wrapping: from 65534, packet 3 must carry 65537 & 0xFFFF = 1.
    EXPECT_EQ((first_seq + static_cast<long>(i)) & 0xFFFF, seq);
    EXPECT_EQ((first_ts + static_cast<long>(i) * 960) & 0xFFFFFFFFL, ts) << "20 ms at 48 kHz";
    EXPECT_EQ(i < markers.size() && markers[i] ? 1 : 0, marker);
    EXPECT_EQ(i == markers.size() ? 1 : 0, ext) << "the transport-method element";
    EXPECT_EQ(0xCAFE0001ul, ssrc);
  }
  cir_node_rtp_tx_stat_t st{};
  On([&] { EXPECT_TRUE(enc->def.ops.getstat(enc, &st)); });
  EXPECT_EQ(CIR_NODE_STAT_KIND_RTP_TX, st.kind);
  EXPECT_EQ(6u, st.rec.packets);
}

TEST_F(RtpNodeTest, VideoTimestampComesFromThePicture) {
  ASSERT_TRUE(cir_test::HaveTshark());
  cir_module_t* enc = Make("rtp_encoder");
  ASSERT_NE(nullptr, enc);
  ASSERT_TRUE(Open(enc, RtpAttr(CIR_MEDIA_TYPE_VIDEO)));
  for (int i = 0; i < 3; ++i) {
    // All three frames have the same media time, so a timestamp derived from it could not change
    // between pictures.
    cir_frame_t* f = Payload(CIR_MEDIA_TYPE_VIDEO, 100, 5000 * kMs);
    ASSERT_NE(nullptr, f);
    // i / 2 gives 0, 0, 1: two packets of picture 123456, then one of 126456. With end_of_pic
    // false only for the first, the markers must read 0, 1, 1.
    cir_frame_get_desc(f)->u.video.pic_ts = 123456 + 3000 * (i / 2);
    cir_frame_get_desc(f)->u.video.end_of_pic = i != 0;
    ASSERT_EQ(CIR_OK, Feed(enc, f));
  }
  cir_test::PcapFile pcap;
  for (const Out& o : out_) pcap.Add(o.pkt, 5004);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtp.timestamp", "rtp.marker"});
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("123456|0", lines[0]);
  EXPECT_EQ("123456|1", lines[1]);
  EXPECT_EQ("126456|1", lines[2]);
}

TEST_F(RtpNodeTest, DecoderRefusesBrokenHeadersAndAnnouncesFirstPackets) {
  LogCapture cap;
  // Packets from an encoder.
  cir_module_t* enc = Make("rtp_encoder");
  ASSERT_NE(nullptr, enc);
  ASSERT_TRUE(Open(enc, RtpAttr(CIR_MEDIA_TYPE_AUDIO)));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(CIR_OK, Feed(enc, Payload(CIR_MEDIA_TYPE_AUDIO, 30, (100 + 20 * i) * kMs)));
  std::vector<std::vector<uint8_t>> pkts;
  for (const Out& o : out_) pkts.push_back(o.pkt);
  // The decoder delivers to the same capture target, so the encoder's packets are saved in pkts
  // and the list is emptied.
  out_.clear();

  FirstPackets first;
  osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_RECEIVED_FIRST_PACKET, FirstPackets::Listener, &first, nullptr);
  const uint8_t with_stat = 1;
  cir_module_t* dec = Make("rtp_decoder", const_cast<uint8_t*>(&with_stat));
  ASSERT_NE(nullptr, dec);
  ASSERT_TRUE(Open(dec, RtpAttr(CIR_MEDIA_TYPE_AUDIO)));

  // A truncated header is refused, not counted and not passed on.
  EXPECT_EQ(CIR_ERROR, Feed(dec, Received(std::vector<uint8_t>(pkts[0].begin(), pkts[0].begin() + 8), 100 * kMs)));
  // Eight bytes are fewer than the 12 of the fixed RTP header, so there is nothing valid to
  // deliver.
  EXPECT_TRUE(out_.empty());
  cir_node_rtp_rx_stat_t st{};
  On([&] { EXPECT_TRUE(dec->def.ops.getstat(dec, &st)); });
  EXPECT_EQ(0u, st.rec.packets);

  EXPECT_EQ(CIR_OK, Feed(dec, Received(pkts[0], 100 * kMs)));
  EXPECT_EQ(CIR_OK, Feed(dec, Received(pkts[1], 120 * kMs)));
  EXPECT_EQ(1, first.count);
  ASSERT_EQ(2u, out_.size());
  EXPECT_EQ(30u, out_[1].payload.size()) << "header stripped";
  // Byte 2 holding 2 shows that the payload starts exactly behind the header; the length alone
  // would not reveal a shifted start.
  EXPECT_EQ(2u, out_[1].payload[2]);
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_AUDIO), out_[1].desc.media_type);

  // A remote restart: the signal passes, the next packet is a first one again.
  EXPECT_EQ(CIR_OK, Feed(dec, Signal(CIR_SIGNAL_TYPE_REMOTE_RESTARTED)));
  EXPECT_TRUE(cap.Has("N.RTP", "Reset rtp session by signal[REMOTE_RESTARTED]"));
  ASSERT_EQ(3u, out_.size());
  EXPECT_TRUE(out_[2].signal);
  EXPECT_EQ(CIR_OK, Feed(dec, Received(pkts[2], 140 * kMs)));
  EXPECT_EQ(2, first.count);
  EXPECT_EQ(CIR_OK, Feed(dec, Received(pkts[3], 160 * kMs)));
  EXPECT_EQ(2, first.count);
  // first is a local variable, so the listener is removed before it goes out of scope.
  osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_RECEIVED_FIRST_PACKET, FirstPackets::Listener);

  // Cleared so that the description found below can only come from closing the node.
  cap.Clear();
  On([&] { cir_module_close(dec); });
  EXPECT_TRUE(cap.HasPart("[DESCRIPTION cir_stat_rtp_rx_t] RTP decoder"));
}

TEST_F(RtpNodeTest, DecoderWithoutStatisticsAndTheAnalyzer) {
  LogCapture cap;
  const uint8_t no_stat = 0;
  cir_module_t* dec = Make("rtp_decoder", const_cast<uint8_t*>(&no_stat));
  ASSERT_NE(nullptr, dec);
  ASSERT_TRUE(Open(dec, RtpAttr(CIR_MEDIA_TYPE_AUDIO)));
  cir_node_rtp_rx_stat_t st{};
  // Starts as true, so the false checked below must come from getstat.
  bool ok = true;
  On([&] { ok = dec->def.ops.getstat(dec, &st); });
  EXPECT_FALSE(ok);
  On([&] { cir_module_close(dec); });
  EXPECT_EQ(0, cap.Count("CIR_STAT"));

  cir_rtp_net_analyze_rx_t* an = cir_rtp_net_analyze_rx_create();
  ASSERT_NE(nullptr, an);
  cir_module_t* net = Make("net_analyzer_rx", an);
  // The test drops its reference right after creating the node, which goes on using the analyzer
  // on its own reference.
  cir_rtp_net_analyze_rx_release(an);
  ASSERT_NE(nullptr, net);
  cir_media_attr_t off = RtpAttr(CIR_MEDIA_TYPE_AUDIO);
  off.rtp.enabled = 0;
  EXPECT_FALSE(Open(net, off));
  EXPECT_TRUE(cap.HasPart("Invalid attributes: rtp disabled"));
  // The same node is opened again, so a refused open must leave it fit for a later one.
  ASSERT_TRUE(Open(net, RtpAttr(CIR_MEDIA_TYPE_AUDIO)));
  EXPECT_EQ(CIR_OK, Feed(net, Signal(CIR_SIGNAL_TYPE_REMOTE_RESTARTED)));
  ASSERT_EQ(1u, out_.size());
  EXPECT_TRUE(out_[0].signal);
  EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_REMOTE_RESTARTED), out_[0].desc.signal_type);
  EXPECT_TRUE(cap.Has("N.RTP.NET.RX", "Reset rtp xod by signal[REMOTE_RESTARTED]"));
  // Packets 20 ms apart in time and timestamp, then one 50 ms late.
  for (int i = 0; i < 4; ++i) {
    // Arrival times are 200, 220, 240 and 310 ms while the timestamps advance 0, 20, 40 and 60 ms.
    // The last packet took 110 ms for 60 ms of media and is therefore 50 ms late.
    cir_frame_t* f = Payload(CIR_MEDIA_TYPE_AUDIO, 10, (200 + 20 * i + (i == 3 ? 50 : 0)) * kMs);
    // No decoder runs in front of the analyzer here, so the fields it reads are filled in by hand.
    cir_frame_rtp_desc_t* r = &cir_frame_get_desc(f)->rtp_desc;
    r->pt = 111;
    r->xseq = 10 + i;
    r->xts = 960 * i;
    EXPECT_EQ(CIR_OK, Feed(net, f));
  }
  // The signal frame is entry 0, so entry 3 is the third packet and entry 4 the late one.
  ASSERT_EQ(5u, out_.size());
  EXPECT_EQ(0u, out_[3].desc.rtp_desc.media_xod_ms);
  EXPECT_EQ(50u, out_[4].desc.rtp_desc.media_xod_ms);
  cir_node_net_rx_stat_t ns{};
  On([&] { EXPECT_TRUE(net->def.ops.getstat(net, &ns)); });
  EXPECT_EQ(CIR_NODE_STAT_KIND_NET_RX, ns.kind);
  EXPECT_EQ(50u, ns.rec.xod_entire.max);
}

}  // namespace

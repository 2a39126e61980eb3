// The call's media callbacks over the call-media fixture: received media
// against tshark's reading of the same packets, conference routing, SCP for
// the rate control, SRTP reset, stream requests, data messages, P2P events,
// the data transport's frames and the media-set events.
#include "callengine/call/mrl_call_media_cb.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

#include "callengine/call/mrl_call_conf_cfg.h"
#include "callengine/call/mrl_call_media_open.h"
#include "callengine/call/mrl_call_mxtp_cb.h"
#include "callengine/call/mrl_call_netloss.h"
#include "callengine/call/tests/mrl_call_media_fixture.h"
#include "media/streams/cir_stream.h"
#include "media/transport/cir_rtp_extension.h"
#include "signalling/proto/sonavi_util.h"
#include "media/core/cir_inst.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_mxtp_trans_get_rx_srcid) __wrap_mrl_mxtp_trans_get_rx_srcid, __real_mrl_mxtp_trans_get_rx_srcid;
extern "C" decltype(mrl_mxtp_trans_get_tx_srcid) __wrap_mrl_mxtp_trans_get_tx_srcid, __real_mrl_mxtp_trans_get_tx_srcid;
extern "C" decltype(mrl_mxtp_trans_notify_remote_restart) __wrap_mrl_mxtp_trans_notify_remote_restart;
extern "C" decltype(mrl_mxtp_trans_notify_remote_restart) __real_mrl_mxtp_trans_notify_remote_restart;

// The data transport's source ids and its remote-restart entry, seen by the
// test for a transport it names (the linker wraps the three functions for
// this program); any other transport reaches the real functions.

namespace {

struct FakeTrans {
  mrl_mxtp_trans_t* handle = nullptr;  // the address the call holds; never dereferenced
  uint32_t tx_srcid = 0;
  uint32_t rx_srcid = 0;
  std::vector<std::pair<uint32_t, bool>> restarts;  // (flags, all)
};
FakeTrans g_fake;

}  // namespace

extern "C" {
uint32_t __wrap_mrl_mxtp_trans_get_rx_srcid(mrl_mxtp_trans_t* t) {
  if (t && t == g_fake.handle) return g_fake.rx_srcid;
  return __real_mrl_mxtp_trans_get_rx_srcid(t);
}
uint32_t __wrap_mrl_mxtp_trans_get_tx_srcid(mrl_mxtp_trans_t* t) {
  if (t && t == g_fake.handle) return g_fake.tx_srcid;
  return __real_mrl_mxtp_trans_get_tx_srcid(t);
}
bool __wrap_mrl_mxtp_trans_notify_remote_restart(mrl_mxtp_trans_t* t, uint32_t dir, bool srtp_only) {
  if (t && t == g_fake.handle) {
    g_fake.restarts.emplace_back(dir, srtp_only);
    return true;
  }
  return __real_mrl_mxtp_trans_notify_remote_restart(t, dir, srtp_only);
}
}

namespace {

using crypto_test::Python;

constexpr uint32_t kAudioRxSsrc = 0x1000a;
constexpr uint32_t kVideoRxSsrc = 0x1000b;
constexpr uint32_t kVideoTxSsrc = 0x1000c;

std::vector<uint8_t> Rtp(uint8_t pt, uint32_t ssrc, uint16_t seq = 1, bool ext_bit = false) {
  std::vector<uint8_t> p(32, 0);
  p[0] = ext_bit ? 0x90 : 0x80;
  p[1] = pt;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  if (ext_bit) {
    // A one-word extension block of an unknown profile.
    p[12] = 0x12;
    p[13] = 0x34;
    p[15] = 1;
  }
  return p;
}

std::vector<uint8_t> Scp(uint8_t pt, uint32_t sender, uint32_t media) {
  std::vector<uint8_t> p(12, 0);
  p[0] = 0x81;
  p[1] = pt;
  p[3] = 2;
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(sender >> (24 - 8 * i));
    p[8 + i] = static_cast<uint8_t>(media >> (24 - 8 * i));
  }
  return p;
}

// The UDP payloads of a classic pcap of Ethernet, IPv4 (no options), UDP.
std::vector<std::vector<uint8_t>> PcapPayloads(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> out;
  size_t at = 24;
  while (at + 16 <= b.size()) {
    uint32_t incl = 0;
    memcpy(&incl, &b[at + 8], 4);
    at += 16;
    if (at + incl > b.size() || incl < 42) break;
    out.emplace_back(b.begin() + static_cast<long>(at + 42), b.begin() + static_cast<long>(at + incl));
    at += incl;
  }
  return out;
}

class CallMediaCb : public CallMedia {
 protected:
  void TearDown() override {
    if (call_) {
      OnQueue([&] {
        if (call_->mxtp_trans == g_fake.handle) call_->mxtp_trans.detach();
      });
    }
    g_fake = FakeTrans{};
    mrl_standin_cir_ctrls_clear();
    CallMedia::TearDown();
  }
  // Start, with fixed source ids on the receive streams and the video send
  // stream so that packets can name them.
  void StartCall(const std::string& json = "{}") {
    Start(json);
    OnQueue([&] {
      mrl_standin_stream_set_srcid(Stream(MRL_MEDIA_KIND_AUDIO, 2), kAudioRxSsrc);
      mrl_standin_stream_set_srcid(Stream(MRL_MEDIA_KIND_VIDEO, 2), kVideoRxSsrc);
      mrl_standin_stream_set_srcid(Stream(MRL_MEDIA_KIND_VIDEO, 1), kVideoTxSsrc);
    });
  }
  void Feed(const std::vector<uint8_t>& pkt) {
    OnQueue([&] { mrc_on_recv_media(pkt.data(), pkt.size(), call_); });
  }
  int Calls(mrl_stream_t* s, const std::string& what) {
    int n = 0;
    for (const auto& c : mrl_standin_stream_record(s).calls) n += c == what;
    return n;
  }
  int64_t Cnt(int32_t idx) {
    int64_t v = 0;
    OnQueue([&] { v = call_->pkt_cnt[idx]; });
    return v;
  }
  mrl_stream_t* S(uint32_t kind, uint32_t dir) {
    mrl_stream_t* s = nullptr;
    OnQueue([&] { s = Stream(kind, dir); });
    return s;
  }
};

// ---- received media -----------------------------------------------------------

TEST_F(CallMediaCb, PcapPacketsCountAsTsharkClassifiesThem) {
  StartCall();
  const std::string pcap = dir_.file("media.pcap");
  int st = -1;
  RunTool(Python() + " " + MRL_MEDIA_CB_PCAP_PY + " " + pcap + " 5004 " + std::to_string(kAudioRxSsrc) + " " +
              std::to_string(kVideoRxSsrc),
          &st);
  ASSERT_EQ(st, 0);
  const std::string fields =
      RunTool(std::string(MRL_TSHARK) + " -r " + pcap + " -d udp.port==5004,rtp -T fields -e rtp.p_type -e rtcp.pt" +
                  " 2>/dev/null",
              &st);
  ASSERT_EQ(st, 0);
  int64_t rtp = 0, fb = 0, other_rtcp = 0;
  size_t pos = 0;
  while (pos < fields.size()) {
    const size_t nl = fields.find('\n', pos);
    const std::string line = fields.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? fields.size() : nl + 1;
    const size_t tab = line.find('\t');
    const std::string rtp_pt = line.substr(0, tab);
    const std::string rtcp_pt = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (!rtcp_pt.empty()) {
      (rtcp_pt == "205" || rtcp_pt == "206") ? ++fb : ++other_rtcp;
    } else if (!rtp_pt.empty()) {
      ++rtp;
    }
  }
  const auto pkts = PcapPayloads(pcap);
  ASSERT_EQ(pkts.size(), static_cast<size_t>(rtp + fb + other_rtcp));
  ASSERT_GT(rtp, 0);
  ASSERT_GT(fb, 0);
  ASSERT_GT(other_rtcp, 0);
  for (const auto& p : pkts) Feed(p);
  EXPECT_EQ(Cnt(MRL_CALL_PKT_RX_MEDIA), rtp);
  EXPECT_EQ(Cnt(MRL_CALL_PKT_RX_SCP), fb);
  EXPECT_EQ(Cnt(MRL_CALL_PKT_DISCARD_PARSE), other_rtcp) << "sender and receiver reports do not parse";
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_AUDIO, 2), "put-rtp"), 2);
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-rtp"), 2);
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-scp"), 2) << "feedback goes to the stream of its media source";
}

TEST_F(CallMediaCb, OutsideCommAndSendStreamsDropPackets) {
  LogCapture cap(4);
  StartCall();
  OnQueue([&] { call_->state = MRL_CALL_STATE_I_CONNECTED; });
  Feed(Rtp(0, kAudioRxSsrc));
  EXPECT_EQ(Cnt(MRL_CALL_PKT_DISCARD_STATE), 1);
  EXPECT_EQ(Cnt(MRL_CALL_PKT_RX_MEDIA), 0);
  OnQueue([&] { call_->state = MRL_CALL_STATE_COMM; });
  Feed(Rtp(96, kVideoTxSsrc));
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 1), "put-rtp"), 0);
  EXPECT_TRUE(cap.HasPart("but dir is not RX"));
}

// The peer sends as soon as its side is open and until it learns of the
// release: in COMM, what arrives before this side's media is open or after
// it closed is dropped and counted, with no stream lookup and no CRIT line.
TEST_F(CallMediaCb, MediaOutsideTheOpenMediaIsDroppedQuietly) {
  LogCapture cap(4);
  StartCall();
  OnQueue([&] { call_->media_opened = 0; });  // in COMM, media not open yet
  Feed(Rtp(0, kAudioRxSsrc));
  Feed(Scp(206, 9, kVideoRxSsrc));
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_AUDIO, 2), "put-rtp"), 0);
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-scp"), 0);
  EXPECT_EQ(Cnt(MRL_CALL_PKT_DISCARD_STATE), 2);
  OnQueue([&] { call_->media_opened = 1; });
  Feed(Rtp(0, kAudioRxSsrc));
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_AUDIO, 2), "put-rtp"), 1);

  OnQueue([&] { mrl_call_media_close_with_line(call_, __LINE__); });
  EXPECT_EQ(call_->state, MRL_CALL_STATE_COMM) << "a pended disconnect closes the media first";
  Feed(Rtp(0, kAudioRxSsrc));
  Feed(Rtp(96, 0x7777));
  Feed(Scp(206, 9, kVideoRxSsrc));
  EXPECT_EQ(Cnt(MRL_CALL_PKT_DISCARD_STATE), 5);
  EXPECT_TRUE(cap.HasPart("ignore rx rtp packets. media is not open"));
  for (const CapturedLine& l : cap.Lines()) EXPECT_GT(l.level, OSM_LOG_CRIT) << l.line;
}

// A receive stream refuses packets while it starts and stops (the peer's
// first and last packets); only a started stream's refusal is a fault.
TEST_F(CallMediaCb, RefusedPutIsAFaultOnlyForAStartedStream) {
  const struct {
    uint32_t state;
    bool crit;
  } cases[] = {
      {MRL_STREAM_STATE_OPEN, false},
      {MRL_STREAM_STATE_STARTING, false},
      {MRL_STREAM_STATE_STOPPING, false},
      {MRL_STREAM_STATE_STARTED, true},
  };
  StartCall();
  mrl_stream_t* rx = S(MRL_MEDIA_KIND_AUDIO, 2);
  OnQueue([&] { mrl_standin_stream_set_put_ok(rx, false); });
  for (const auto& c : cases) {
    SCOPED_TRACE(mrl_stream_state_str(c.state));
    LogCapture cap(1);
    OnQueue([&] { mrl_standin_stream_set_state(rx, c.state); });
    Feed(Rtp(0, kAudioRxSsrc));
    EXPECT_EQ(cap.HasPart("stream put - RTP RECV failed"), c.crit);
  }
}

TEST_F(CallMediaCb, ConferenceVideoWithoutExtensionIsRoutedBySsrcAlone) {
  StartCall();
  uint8_t vpt = 0;
  OnQueue([&] {
    call_->comm_type = MRL_CALL_COMM_TYPE_CONF;
    vpt = mrl_halden_get_negoed_payload(call_->halden, MRL_MEDIA_VIDEO);
  });
  ASSERT_NE(vpt, 0);
  Feed(Rtp(vpt, kVideoRxSsrc));
  // An extension block that is not the system's own: still by SSRC.
  Feed(Rtp(vpt, kVideoRxSsrc, 2, true));
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-rtp"), 2);
  OnQueue([&] { call_->comm_type = MRL_CALL_COMM_TYPE_CALL; });
}

TEST_F(CallMediaCb, ConferenceVideoWithChannelItemIsRoutedBySsrcAndChannel) {
  LogCapture cap(1);
  StartCall();
  uint8_t vpt = 0;
  mrl_stream_t* on_chan = nullptr;
  OnQueue([&] {
    call_->comm_type = MRL_CALL_COMM_TYPE_CONF;
    vpt = mrl_halden_get_negoed_payload(call_->halden, MRL_MEDIA_VIDEO);
    on_chan = _mrl_call_add_stream(call_, MRL_MEDIA_KIND_VIDEO, 0, "peer2", nullptr, "me", nullptr, nullptr, 42,
                                   kVideoRxSsrc, 0, false);
  });
  ASSERT_NE(on_chan, nullptr);
  cir_rtp_extension_t ext;
  ASSERT_TRUE(cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN));
  auto with_chan = [&](uint32_t chan) {
    cir_rtp_trans_method_t tm{};
    tm.tm = 0;  // no destination: what the relay forwards to a participant
    tm.has_src_channel_id = true;
    tm.src_channel_id = chan;
    EXPECT_TRUE(cir_rtp_extension_set_trans_method(&ext, &tm));
    const size_t blk = 4 + 4 * ((size_t{ext.buf[2]} << 8) | ext.buf[3]);
    std::vector<uint8_t> p = Rtp(vpt, kVideoRxSsrc);
    p[0] |= 0x10;
    p.insert(p.begin() + 12, ext.buf, ext.buf + blk);
    return p;
  };
  Feed(with_chan(42));
  EXPECT_EQ(Calls(on_chan, "put-rtp"), 1);
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-rtp"), 0) << "the stream of channel 0 keeps out";
  Feed(with_chan(43));
  EXPECT_EQ(Calls(on_chan, "put-rtp"), 1);
  EXPECT_TRUE(cap.HasPart("chid=43"));
  OnQueue([&] { call_->comm_type = MRL_CALL_COMM_TYPE_CALL; });
  mrl_stream_release(on_chan);
}

TEST_F(CallMediaCb, ScpForTheRateControlNeverReachesAStream) {
  StartCall();
  constexpr uint32_t kTxer = kVideoTxSsrc;  // a stream with the agent's id too
  static cir_inst_t* engine = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  ASSERT_NE(engine, nullptr);
  OnQueue([&] {
    call_->rctrl.adopt(mrl_rate_control_create("mrl-rctrl", nullptr, call_->wq, engine, kTxer, kTxer + 1,
                                               call_->config, 1, 3));
    ASSERT_NE(call_->rctrl, nullptr);
    const mrl_rate_control_link_t link{500, 1000, 0.0, 0};
    mrl_rate_control_start(call_->rctrl, 200, MRL_RCTRL_TP_UDP, &link);
  });
  Feed(Scp(205, 9, kTxer));
  Feed(Scp(206, 9, kTxer + 1));
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 1), "put-scp"), 0);
  Feed(Scp(206, 9, kVideoRxSsrc));
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-scp"), 1) << "other feedback still reaches its stream";
  EXPECT_EQ(Cnt(MRL_CALL_PKT_RX_SCP), 3);
}

TEST_F(CallMediaCb, UnknownSsrcIsDumpedAtMostOncePerSecond) {
  StartCall();
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  const std::vector<uint8_t> pkt = Rtp(0, 0x7777);
  const std::vector<uint8_t> other = Rtp(0, 0x8888);
  {
    LogCapture cap(1);
    // 1000 packets a second for three seconds, ten per millisecond batch of ten.
    for (int ms = 0; ms < 3000; ms += 10) {
      OnQueue([&] {
        for (int i = 0; i < 10; ++i) mrc_on_recv_media(pkt.data(), pkt.size(), call_);
      });
      kdispatch_testclock_advance(10000000ull);
    }
    Feed(other);
    int dumps = 0, other_dumps = 0;
    for (const auto& l : cap.Lines()) {
      dumps += l.text.find("ssrc=30583, chid=0") != std::string::npos;
      other_dumps += l.text.find("ssrc=34952, chid=0") != std::string::npos;
    }
    EXPECT_GE(dumps, 3);
    EXPECT_LE(dumps, 4);
    EXPECT_EQ(other_dumps, 1) << "another SSRC has its own allowance";
    EXPECT_TRUE(cap.HasPart("(999 more packets of ssrc=30583 without stream since the last dump)"));
  }
  {
    // Many SSRCs at once: no more than the table's slots are dumped within
    // a second, and the rest are counted with the next dump.
    LogCapture cap(1);
    kdispatch_testclock_advance(2000000000ull);
    OnQueue([&] {
      for (uint32_t i = 0; i < 20; ++i) {
        const std::vector<uint8_t> p = Rtp(0, 0x9000 + i);
        mrc_on_recv_media(p.data(), p.size(), call_);
        mrc_on_recv_media(p.data(), p.size(), call_);
      }
    });
    EXPECT_EQ(cap.CountEntries("mCALL"), MRC_UNKNOWN_SSRC_SLOTS);
    cap.Clear();
    kdispatch_testclock_advance(1000000000ull);
    Feed(Rtp(0, 0x9100));
    EXPECT_TRUE(cap.HasPart("(24 packets of other ssrcs without stream not dumped meanwhile)"));
  }
  kdispatch_testclock_disable();
  EXPECT_EQ(Cnt(MRL_CALL_PKT_RX_MEDIA), 3042) << "every packet is still counted";
}

// Datagrams anyone on the path can send, 1000 a second for three seconds:
// each kind of refusal is said once at first and then at most once a
// second with the count held back, and every datagram is still counted.
TEST_F(CallMediaCb, RefusedDatagramLinesAreSaidAtMostOncePerSecond) {
  const std::vector<uint8_t> garbage = {0x00, 0x01, 0x02};  // no RTP version bits
  const struct {
    const char* name;
    uint32_t state;
    uint8_t media_opened;
    int32_t counter;
    const char* line;
  } cases[] = {
      {"unparseable", MRL_CALL_STATE_COMM, 1, MRL_CALL_PKT_DISCARD_PARSE, "Cirra rtp parse fail(size=3)"},
      {"before COMM", MRL_CALL_STATE_I_CONNECTED, 1, MRL_CALL_PKT_DISCARD_STATE, "Not COMM state"},
      {"media not open", MRL_CALL_STATE_COMM, 0, MRL_CALL_PKT_DISCARD_STATE, "media is not open"},
  };
  StartCall();
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnQueue([&] {
      call_->state = c.state;
      call_->media_opened = c.media_opened;
    });
    const int64_t before = Cnt(c.counter);
    LogCapture cap(4);
    for (int ms = 0; ms < 3000; ms += 10) {
      OnQueue([&] {
        for (int i = 0; i < 10; ++i) mrc_on_recv_media(garbage.data(), garbage.size(), call_);
      });
      kdispatch_testclock_advance(10000000ull);
    }
    EXPECT_EQ(Cnt(c.counter) - before, 3000) << "every datagram is counted";
    int lines = 0;
    for (const auto& l : cap.Lines()) lines += l.text.find(c.line) != std::string::npos;
    EXPECT_GE(lines, 3);
    EXPECT_LE(lines, 4);
    EXPECT_TRUE(cap.HasPart("(999 more since the last line")) << "the count held back goes with the next line";
    kdispatch_testclock_advance(2000000000ull);
  }
  kdispatch_testclock_disable();
  OnQueue([&] {
    call_->state = MRL_CALL_STATE_COMM;
    call_->media_opened = 1;
  });
}

// ---- SRTP reset --------------------------------------------------------------------

TEST_F(CallMediaCb, ResetRestartsNamedStreamsAndTheDataTransportDirections) {
  StartCall();
  static int handle;
  g_fake.handle = reinterpret_cast<mrl_mxtp_trans_t*>(&handle);
  g_fake.tx_srcid = 0x2001;
  g_fake.rx_srcid = 0x2002;
  OnQueue([&] { call_->mxtp_trans.adopt(g_fake.handle); });
  const std::vector<qrn_lumo_strm_src_t> rx_only{{0x2002, 0}};
  OnQueue([&] { mrc_on_reset(call_, 0, 1, rx_only.data()); });
  ASSERT_EQ(g_fake.restarts.size(), 1u);
  EXPECT_EQ(g_fake.restarts[0], (std::pair<uint32_t, bool>{2, false})) << "the receive source sets flag 2 only";
  // Of another channel: the send stream by SSRC, the receive stream not;
  // the transport's send source gives flag 1.
  const std::vector<qrn_lumo_strm_src_t> list{{kVideoTxSsrc, 5}, {kVideoRxSsrc, 5}, {0x2001, 0}};
  OnQueue([&] { mrc_on_reset(call_, 0, 3, list.data()); });
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 1), "remote-restart"), 1);
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "remote-restart"), 0);
  ASSERT_EQ(g_fake.restarts.size(), 2u);
  EXPECT_EQ(g_fake.restarts[1], (std::pair<uint32_t, bool>{1, false}));
  // Source and channel id name any stream, a receive stream too.
  const std::vector<qrn_lumo_strm_src_t> exact{{kVideoRxSsrc, 0}};
  OnQueue([&] { mrc_on_reset(call_, 0, 1, exact.data()); });
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "remote-restart"), 1);
  EXPECT_EQ(g_fake.restarts.size(), 2u) << "no flag noted, nothing for the transport";
  OnQueue([&] { mrc_on_reset(call_, 1, 0, nullptr); });
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_AUDIO, 2), "remote-restart"), 1) << "reset-all reaches every stream";
  ASSERT_EQ(g_fake.restarts.size(), 3u);
  EXPECT_EQ(g_fake.restarts[2], (std::pair<uint32_t, bool>{3, true}));
}

// ---- stream requests -------------------------------------------------------------

TEST(StrmLayers, PackCountEqualsThePairsThatFollow) {
  struct Case {
    std::vector<qrn_lumo_strm_layer_t> layers;
    std::vector<int32_t> pairs;  // resolution index, codec
  };
  const Case kCases[] = {
      {{{1, 0}, {3, 1}, {5, 2}}, {0, 2, 2, 2, 4, 3}},
      {{{1, 0}, {6, 0}, {2, 2}}, {0, 2, 1, 3}},           // layer id 6 left out
      {{{0, 0}, {4, 3}, {2, 1}}, {1, 2}},                 // id 0 and codec 3 left out
      {{{6, 0}, {7, 1}}, {}},
  };
  for (const Case& c : kCases) {
    qrn_lumo_strm_req_t r{};
    r.srcid = 5;
    r.layer_count = static_cast<uint32_t>(c.layers.size());
    for (size_t i = 0; i < c.layers.size(); ++i) r.layers[i] = c.layers[i];
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "strm_ctrl");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(mrc_priv_put_strm_layers(pack, &r, "call"), c.pairs.size() / 2);
    EXPECT_EQ(static_cast<int32_t>(osm_ova_next(pack)), 0x10000d);
    EXPECT_EQ(static_cast<int32_t>(osm_ova_next(pack)), static_cast<int32_t>(c.pairs.size() / 2));
    for (int32_t v : c.pairs) EXPECT_EQ(static_cast<int32_t>(osm_ova_next(pack)), v);
    EXPECT_EQ(pack->used, static_cast<int32_t>((2 + c.pairs.size()) * OSM_OVA_SLOT_SIZE)) << "nothing behind";
    osm_ova_release(pack);
  }
}

TEST_F(CallMediaCb, LayerModeSetsTheModeControlAndApplies) {
  LogCapture cap(3);
  StartCall();
  struct Case {
    uint32_t srcid;
    uint32_t mode;
    std::vector<MrlCirStrmCtrl> want;
    const char* log;
  };
  const Case kCases[] = {
      {kVideoTxSsrc, 2, {{CIR_STREAM_CTRL_SET_PARAM, 0x10000b, 1}, {0, 0, 0}}, nullptr},
      {kVideoTxSsrc, 1, {{CIR_STREAM_CTRL_SET_PARAM, 0x10000b, 0}, {0, 0, 0}}, nullptr},
      {kVideoTxSsrc, 3, {}, "Invalid layer-id[0]"},
      {kAudioRxSsrc, 2, {}, "but it is not video stream"},
      {0x9999, 2, {}, "stream is null, cannot ctrl stream. srcid=39321"},
  };
  for (const Case& c : kCases) {
    mrl_standin_cir_ctrls_clear();
    cap.Clear();
    qrn_lumo_strm_req_t r{};
    r.srcid = c.srcid;
    r.video_encode = c.mode;
    OnQueue([&] { mrc_priv_on_recv_strm_req(&r, 1, call_); });
    const auto got = mrl_standin_cir_ctrls();
    ASSERT_EQ(got.size(), c.want.size()) << c.srcid << "/" << c.mode;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ctrl, c.want[i].ctrl);
      EXPECT_EQ(got[i].key, c.want[i].key);
      EXPECT_EQ(got[i].value, c.want[i].value);
    }
    if (c.log) { EXPECT_TRUE(cap.HasPart(c.log)) << c.log; }
  }
}

// ---- data messages -----------------------------------------------------------------

struct CtrlDone {
  std::mutex mu;
  std::vector<int32_t> results;
};

void OnCtrlDone(mrl_call_t*, int32_t result, void* user) {
  auto* d = static_cast<CtrlDone*>(user);
  std::lock_guard<std::mutex> g(d->mu);
  d->results.push_back(result);
}

TEST_F(CallMediaCb, DataMessagesByTypeAndDispatchId) {
  LogCapture cap(3);
  StartCall();
  const std::vector<uint8_t> scp = Scp(206, 9, kVideoRxSsrc);
  const std::vector<uint8_t> junk{0, 9, 0, 1, 0, 0, 0, 0};
  CtrlDone done;
  auto pend = [&](uint32_t req_id) {
    OnQueue([&] {
      mrc_media_ctrl_result_t* res = mrc_priv_create_media_ctrl_result(OnCtrlDone, &done);
      ASSERT_NE(res, nullptr);
      osm_hashmap_set_objpt(call_->mctrl_results, &req_id, sizeof(req_id), res);
      osm_obj_release(res, "test", __FILE__, __LINE__);
    });
  };
  auto msg = [&](uint32_t type, uint32_t req_id, const qrn_lumo_data_t* req, const qrn_lumo_data_rsp_t* rsp) {
    OnQueue([&] { mrc_priv_on_recv_data_msg(nullptr, type, req_id, req, rsp, call_); });
  };
  // A control packet in a request reaches the stream of its media source.
  const qrn_lumo_data_t scp_req{false, false, 1, scp.data(), scp.size()};
  msg(1, 1, &scp_req, nullptr);
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-scp"), 1);
  // ... and in a successful response.
  const qrn_lumo_data_rsp_t scp_rsp{0, 0, nullptr, 1, scp.data(), scp.size()};
  msg(2, 2, nullptr, &scp_rsp);
  EXPECT_EQ(Calls(S(MRL_MEDIA_KIND_VIDEO, 2), "put-scp"), 2);
  // Other dispatch ids and message types.
  const qrn_lumo_data_t other_req{false, false, 7, junk.data(), junk.size()};
  msg(1, 3, &other_req, nullptr);
  EXPECT_TRUE(cap.HasPart("cannot process mcmmd dispatch id(7)"));
  msg(3, 4, &other_req, nullptr);
  EXPECT_TRUE(cap.HasPart("received unknown msg type, type=3"));
  // A media-command request is handed to the media-command processing.
  const qrn_lumo_data_t mc_req{false, false, 2, junk.data(), junk.size()};
  msg(1, 5, &mc_req, nullptr);
  EXPECT_TRUE(cap.HasPart("Received unknown mcmmd"));
  // Responses complete their pending media-control request once.
  pend(10);
  pend(11);
  const qrn_lumo_data_rsp_t ok_rsp{0, 0, nullptr, 2, junk.data(), junk.size()};
  const qrn_lumo_data_rsp_t nok_rsp{1, 486, "busy", 0, nullptr, 0};
  msg(2, 10, &mc_req, &ok_rsp);
  msg(2, 11, &mc_req, &nok_rsp);
  msg(2, 11, &mc_req, &nok_rsp);
  EXPECT_TRUE(cap.HasPart("received data rsp, but failed, code=486"));
  Drain();
  std::lock_guard<std::mutex> g(done.mu);
  EXPECT_EQ(done.results, (std::vector<int32_t>{0, 1}));
}

// ---- P2P ----------------------------------------------------------------------------

TEST_F(CallMediaCb, P2pConnectedAndDisconnected) {
  LogCapture cap(4);
  StartCall();
  OnQueue([&] { mrc_on_p2p_connected(call_); });
  EXPECT_TRUE(cap.HasPart("P2P connection succeeded"));
  OnQueue([&] { EXPECT_NE(call_->p2p_conn_ns, 0); });
  OnQueue([&] { mrc_on_p2p_disconnected(QUARN_REL_CODE_NORMAL, "gone", call_); });
  EXPECT_TRUE(cap.HasPart("P2P is disconnected, dur:"));
  EXPECT_TRUE(cap.HasPart("[gone]"));
  OnQueue([&] { EXPECT_EQ(call_->p2p_conn_ns, 0); });
  cap.Clear();
  OnQueue([&] { mrc_priv_mark_p2p_disconn(call_); });
  EXPECT_FALSE(cap.HasPart("P2P is disconnected")) << "without a P2P path nothing happens";
  // Without proxy session both steps say so.
  OnQueue([&] {
    _mrl_psess_set_active(call_->psess, nullptr);
    call_->psess.release();
    mrc_on_p2p_connected(call_);
    mrc_on_p2p_disconnected(0, nullptr, call_);
  });
  EXPECT_TRUE(cap.HasPart("does not have psess. cannot send ka for p2p conn"));
  EXPECT_TRUE(cap.HasPart("does not have psess. cannot send ka for p2p disconn"));
}

// ---- data transport ------------------------------------------------------------------

TEST_F(CallMediaCb, FirstDataFrameCreatesTheReceiveStreamAndTheNextReachesIt) {
  StartCall();
  static int handle;
  auto* trans = reinterpret_cast<mrl_mxtp_trans_t*>(&handle);
  mrl_media_t* data = nullptr;
  OnQueue([&] {
    ASSERT_TRUE(mrc_priv_create_media_with_datasvc(call_, "P", MRL_MEDIA_DATA_SVC_PRESENTATION));
    data = mrl_media_arr_find(call_->media_arr, MRL_MEDIA_KIND_DATA, MRL_MEDIA_DATA_SVC_PRESENTATION);
  });
  ASSERT_NE(data, nullptr);
  auto frame = [&] {
    OnQueue([&] {
      _mrc_mxtp_trans_on_ds_recv_data(trans, MRL_MEDIA_DATA_SVC_PRESENTATION, 4, nullptr, nullptr, nullptr, 77,
                                      call_);
    });
  };
  frame();
  mrl_stream_t* s = nullptr;
  OnQueue([&] { s = mrl_media_find_stream(data, "peer", nullptr, "me", nullptr, 0); });
  ASSERT_NE(s, nullptr) << "a receive stream from the peer to us";
  EXPECT_EQ(mrl_stream_get_dir(s), 2u);
  EXPECT_EQ(Calls(s, "mxtp"), 1) << "bound to the transport";
  EXPECT_EQ(Calls(s, "mxtp-data"), 0) << "the creating frame is not handed on";
  frame();
  EXPECT_EQ(Calls(s, "mxtp-data"), 1);
  OnQueue([&] { call_->state = MRL_CALL_STATE_I_CONNECTED; });
  frame();
  EXPECT_EQ(Calls(s, "mxtp-data"), 1) << "outside COMM frames are ignored";
  OnQueue([&] { call_->state = MRL_CALL_STATE_COMM; });
}

struct DataEvts {
  std::mutex mu;
  std::vector<std::tuple<int32_t, uint32_t, std::string, int32_t>> got;  // evt, stream id, service id, type
};

void OnDataEvt(mrl_call_t*, mrl_call_data_evt_t* e, void* user) {
  auto* d = static_cast<DataEvts*>(user);
  std::lock_guard<std::mutex> g(d->mu);
  d->got.emplace_back(e->evt, e->u.incoming.stream_id, e->u.incoming.svc_id ? e->u.incoming.svc_id : "(none)",
                      e->u.incoming.type);
}

TEST_F(CallMediaCb, IncomingDataSessionReachesTheApplicationOnTheCallbackQueue) {
  StartCall();
  DataEvts evts;
  OnQueue([&] {
    call_->param.data.cb_event = OnDataEvt;
    call_->param.data.cb_user_data = &evts;
  });
  const mrl_mxtp_trans_incoming_t with_svc{"svc-a", 101, 1};
  const mrl_mxtp_trans_incoming_t without_svc{nullptr, 102, 3};
  OnQueue([&] {
    _mrc_mxtp_trans_on_sess_incoming(nullptr, &with_svc, call_);
    _mrc_mxtp_trans_on_sess_incoming(nullptr, &without_svc, call_);
  });
  Drain();
  std::lock_guard<std::mutex> g(evts.mu);
  ASSERT_EQ(evts.got.size(), 2u);
  EXPECT_EQ(evts.got[0], std::make_tuple(0, 101u, std::string("svc-a"), 1));
  EXPECT_EQ(evts.got[1], std::make_tuple(0, 102u, std::string("(none)"), 3));
}

// ---- decoded frames ------------------------------------------------------------------

TEST_F(CallMediaCb, DecodedFramesReachTheApplicationOnlyInComm) {
  StartCall();
  static std::atomic<int> video, presn;
  video = presn = 0;
  static int ctx;
  OnQueue([&] {
    call_->param.video.rx.cb_vfrm = [](mrl_vfrm*, void* u) { video += u == &ctx; };
    call_->param.video.rx.cb_user_data = &ctx;
    call_->param.presn.rx.cb_pfrm = [](mrl_pfrm*, void* u) { presn += u == &ctx; };
    call_->param.presn.rx.cb_user_data = &ctx;
  });
  int frame = 0;
  _mrc_priv_on_rx_video_from_net(&frame, call_);
  _mrc_priv_on_rx_presn_from_net(&frame, call_);
  EXPECT_EQ(video.load(), 1);
  EXPECT_EQ(presn.load(), 1);
  OnQueue([&] { call_->state = MRL_CALL_STATE_I_CONNECTED; });
  _mrc_priv_on_rx_video_from_net(&frame, call_);
  _mrc_priv_on_rx_presn_from_net(&frame, call_);
  EXPECT_EQ(video.load(), 1);
  EXPECT_EQ(presn.load(), 1);
  OnQueue([&] { call_->state = MRL_CALL_STATE_COMM; });
}

// ---- media-set events ------------------------------------------------------------------

TEST_F(CallMediaCb, MediaSetEventsBecomeMediaEvents) {
  StartCall();
  struct Case {
    uint32_t evt;
    uint8_t flag;
    uint32_t v1;
    uint32_t want;  // media-event kind, 0 for none
  };
  const Case kCases[] = {
      {MRL_MEDIA_EVT_STATE_UPDATE, 0, MRL_STREAM_STATE_STARTED, MRL_CALL_MEVT_STREAM_STATE_CHANGED},
      {MRL_MEDIA_EVT_NO_SRC_TIMEOUT, 0, 0, MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT},
      {MRL_MEDIA_EVT_PAUSED, 1, 4, MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE},
      {MRL_MEDIA_EVT_PAUSED, 0, 4, 0},
      {MRL_MEDIA_EVT_RESUMED, 1, 4, MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE},
      {MRL_MEDIA_EVT_AUDIO_MAX_BAND, 0, 3, MRL_CALL_MEVT_AUDIO_MAX_BAND_CHANGED},
      {MRL_MEDIA_EVT_START_ANSWERED, 0, 0, MRL_CALL_MEVT_MEDIA_STARTED_BY_REMOTE},
      {MRL_MEDIA_EVT_STOP_REQUESTED, 0, 7, MRL_CALL_MEVT_MEDIA_STOPPED_BY_REMOTE},
      {MRL_MEDIA_EVT_HARDNET, 1, 0, MRL_CALL_MEVT_QDRAIN_MODE_CHANGED},
      {MRL_MEDIA_EVT_AUDIO_LOUDNESS, 0, 1, 0},
  };
  mrl_media_t* audio = nullptr;
  mrl_stream_t* s = nullptr;
  OnQueue([&] {
    audio = mrl_media_arr_find(call_->media_arr, MRL_MEDIA_KIND_AUDIO, 0);
    s = Stream(MRL_MEDIA_KIND_AUDIO, 2);
  });
  for (const Case& c : kCases) {
    {
      std::lock_guard<std::mutex> g(mu_);
      mevts_.clear();
    }
    const std::vector<std::string> before = mrl_standin_stream_record(s).calls;
    OnQueue([&] {
      mrl_media_evt_data_t e{};
      e.media = audio;
      e.evt = c.evt;
      e.ctx = call_;
      e.stream = s;
      e.flag = c.flag;
      e.v1 = c.v1;
      _mrc_priv_on_media_event(&e);
    });
    Drain();
    std::lock_guard<std::mutex> g(mu_);
    if (c.want) {
      ASSERT_EQ(mevts_.size(), 1u) << c.evt;
      EXPECT_EQ(mevts_[0], (std::pair<uint32_t, uint32_t>{c.want, MRL_MEDIA_AUDIO})) << c.evt;
    } else {
      EXPECT_TRUE(mevts_.empty()) << c.evt;
      EXPECT_EQ(mrl_standin_stream_record(s).calls, before) << c.evt;
    }
  }
  OnQueue([&] {
    call_->cur_media = 0;
    mrl_media_evt_data_t e{};
    e.media = audio;
    e.evt = MRL_MEDIA_EVT_STARTED;
    e.ctx = call_;
    _mrc_priv_on_media_event(&e);
    EXPECT_EQ(call_->cur_media, uint32_t{MRL_MEDIA_AUDIO});
  });
  LogCapture cap(1);
  OnQueue([&] {
    mrl_media_evt_data_t e{};
    e.evt = MRL_MEDIA_EVT_STARTED;
    e.ctx = call_;
    _mrc_priv_on_media_event(&e);
  });
  EXPECT_TRUE(cap.HasPart("media-event : media null"));
}

// ---- conference server settings -----------------------------------------------------

TEST_F(CallMediaCb, ConferenceServerSettingsFromTheConfiguration) {
  LogCapture cap(4);
  // The settings have no server alias: they come from the configuration file.
  const std::string long_host(200, 'h');
  const std::string cfg = dir_.file("mrl.cfg");
  WriteFile(cfg, "--conf-room-svr-zone=zz\n--conf-room-svr-hn=" + long_host + "\n--conf-room-svr-port=7443\n");
  ASSERT_TRUE(mrl_config_load_shared_file(cfg.c_str()));
  StartCall();
  OnQueue([&] {
    snprintf(call_->conf_room.svr_zone, sizeof(call_->conf_room.svr_zone), "old-zone");
    snprintf(call_->conf_room.mds_hn, sizeof(call_->conf_room.mds_hn), "mds.old");
    call_->conf_room.svr_port = 80;
    _conf_load_config_params(call_);
    EXPECT_STREQ(call_->conf_room.svr_zone, "zz");
    EXPECT_EQ(std::string(call_->conf_room.svr_hn), long_host.substr(0, 127));
    EXPECT_STREQ(call_->conf_room.mds_hn, "mds.old") << "not configured: kept";
    EXPECT_EQ(call_->conf_room.svr_port, 7443);
  });
  EXPECT_TRUE(cap.HasPart("updating room-svr-zone by config : old-zone ==> zz"));
  EXPECT_TRUE(cap.HasPart("updating room-svr-port by config : 80 ==> 7443"));
  EXPECT_FALSE(cap.HasPart("updating mds-hostname"));
  WriteFile(cfg, std::string("\n"));
  mrl_config_load_shared_file(cfg.c_str());
}

// ---- the handler record -------------------------------------------------------------------

TEST_F(CallMediaCb, HandlerRecordHasConferenceSlotsOnlyForAConference) {
  StartCall();
  mrl_call_mchan_cb_t cb{};
  OnQueue([&] { mrc_priv_fill_mchan_cb(call_, &cb); });
  EXPECT_TRUE(cb.on_mcp_req && cb.on_media_recv && cb.on_data_msg && cb.on_reset && cb.on_p2p_connected &&
              cb.on_p2p_disconnected && cb.on_strm_req);
  EXPECT_EQ(cb.on_req_finished, nullptr);
  EXPECT_EQ(cb.on_strm_info, nullptr);
  OnQueue([&] {
    call_->comm_type = MRL_CALL_COMM_TYPE_CONF;
    mrc_priv_fill_mchan_cb(call_, &cb);
    call_->comm_type = MRL_CALL_COMM_TYPE_CALL;
  });
  EXPECT_NE(cb.on_req_finished, nullptr);
  EXPECT_NE(cb.on_strm_info, nullptr);
  // The media slot routes through mrc_on_recv_media.
  const std::vector<uint8_t> p = Rtp(0, kAudioRxSsrc);
  OnQueue([&] { cb.on_media_recv(nullptr, p.data(), p.size(), call_); });
  EXPECT_EQ(Cnt(MRL_CALL_PKT_RX_MEDIA), 1);
}

}  // namespace

// FEC receiver flow against parity made by the real FEC sender flow and
// encoder: restoration with the restored flag and the completing packet's
// time, pass-through without FEC, SSRC change, short and mangled packets,
// and with SRTP on, media packets taken only once authenticated.
#include "media/flows/cir_flow_fec_receiver.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_fec_receiver_int.h"
#include "media/flows/cir_flow_fec_sender.h"
#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_rtp_session.h"
#include "runtime/osm_time.h"

namespace {

using cirtest::RunOn;

constexpr uint32_t kSsrc = 0x0A0B0C0D;
constexpr uint8_t kMediaPt = 96;
constexpr uint8_t kFecPt = 118;
constexpr int64_t kMs = OSM_NS_PER_MS;

using Packet = std::vector<uint8_t>;

struct Collector {
  std::vector<cir_frame_t*> frames;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    auto* c = static_cast<Collector*>(user);
    if (frame && cir_frame_retain(frame, nullptr, "test")) c->frames.push_back(frame);
    return CIR_OK;
  }
  void Clear() {
    for (cir_frame_t* f : frames) cir_frame_release(f, nullptr, "test");
    frames.clear();
  }
};

class FecReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    q_ = cirtest::MakeQueue("fecrecv_q");
    evtq_ = osm_evtq_create(nullptr, "fecrecv_evtq");
    zone_ = cir_frame_zone_create(nullptr, "fecrecv_zone", 3, 0, 8);
    sink_ = cir_target_create("sink", &out_, Collector::OnMedia, nullptr);
  }
  void TearDown() override {
    for (cir_module_t* m : {rx_, tx_}) {
      if (!m) continue;
      On([&] {
        cir_module_close(m);
        cir_module_uninit(m);
        cir_module_release(m);
      });
    }
    out_.Clear();
    cir_target_release(sink_);
    osm_taskqueue_release(q_);
    osm_evtq_release(evtq_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  static cir_media_attr_t Attr(uint8_t fec_pt) {
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.rtp.pt = kMediaPt;
    a.rtp.clock_rate = 90000;
    a.fec.enabled = 1;
    a.fec.pt = fec_pt;
    a.fec.width = 5;
    a.fec.height = 2;
    return a;
  }
  void MakeReceiver(uint8_t fec_pt, bool with_stat = true, uint32_t crypto = CIR_SRTP_CRYPTO_TYPE_NULL) {
    uint8_t stat = with_stat ? 1 : 0;
    On([&] { rx_ = cir_mod_factory_create_flow(nullptr, "fec_receiver", nullptr, true, q_, evtq_, &stat, "t"); });
    ASSERT_NE(nullptr, rx_);
    cir_unit_attach_target(&rx_->unit, sink_);
    cir_media_attr_t a = Attr(fec_pt);
    a.rtp.crypto_type = crypto;
    bool ok = false;
    On([&] { ok = cir_module_open(rx_, &a) && cir_module_start(rx_); });
    ASSERT_TRUE(ok);
  }
  // Media and parity as the sender flow puts them on the wire: n media
  // packets (marker on the last), protected in LOSSYNET.
  std::vector<Packet> Protected(int n) {
    Collector wire;
    cir_target_t* t = cir_target_create("wire", &wire, Collector::OnMedia, nullptr);
    On([&] { tx_ = cir_mod_factory_create_flow(nullptr, "fec_sender", nullptr, true, q_, evtq_, nullptr, "tx"); });
    EXPECT_NE(nullptr, tx_);
    cir_unit_attach_target(&tx_->unit, t);
    cir_media_attr_t a = Attr(kFecPt);
    On([&] { cir_module_open(tx_, &a) && cir_module_start(tx_); });
    On([&] { cir_module_ctrl(tx_, CIR_MOD_CTRL_MODIFY, static_cast<uint32_t>(CIR_FEC_CTRL_KEY_STREAM_LOSS_RT), 0.1); });
    cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_VIDEO, CIR_DIRECTION_TX, 90000, kMediaPt);
    for (int i = 0; i < n; ++i) {
      const uint32_t len = 60 + 13 * static_cast<uint32_t>(i);
      cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, len + 12, "media");
      for (uint32_t k = 0; k < len; ++k) cir_frame_get_payload(f)[k] = static_cast<uint8_t>(k * 31 + i);
      cir_frame_set_payload_len(f, len);
      f->desc.ssrc = f->desc.rtp_desc.ssrc = f->desc.rtp_desc.sender_ssrc = kSsrc;
      f->desc.rtp_desc.marker = i == n - 1;
      f->desc.media_time = (1000 + 10 * i) * kMs;
      EXPECT_GT(cir_rtp_session_encode_frame(s, f), 0);
      On([&] { tx_->def.ops.on_media(tx_, nullptr, f); });
      cir_frame_release(f, nullptr, "test");
    }
    osm_mem_release(s);
    std::vector<Packet> pkts;
    for (cir_frame_t* f : wire.frames)
      pkts.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    wire.Clear();
    cir_target_release(t);
    return pkts;
  }
  // Feeds one packet as it arrives from the network, at time_ms.
  int32_t Feed(const Packet& p, int64_t time_ms) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, static_cast<uint32_t>(p.size()), "rx");
    if (!p.empty()) memcpy(cir_frame_get_payload(f), p.data(), p.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(p.size()));
    if (p.size() > 12) cir_rtp_frame_make_desc_from_pkt(f, cir_frame_get_pkt(f), static_cast<uint32_t>(p.size()));
    f->desc.media_type = CIR_MEDIA_TYPE_VIDEO;
    f->desc.media_time = time_ms * kMs;
    int32_t r = 0;
    On([&] { r = rx_->def.ops.on_media(rx_, nullptr, f); });
    cir_frame_release(f, nullptr, "test");
    return r;
  }
  static uint8_t Pt(const Packet& p) { return p[1] & 0x7F; }
  static uint16_t Seq(const Packet& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }

  LogCapture log_;
  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  cir_module_t* rx_ = nullptr;
  cir_module_t* tx_ = nullptr;
  Collector out_;
};

// Stands in for the SRTP receive node behind the flow: judges every frame
// handed on (only the sender's own packets are authentic), as the node does
// before the flow sees the next packet.
struct Judge {
  std::set<Packet> live;
  Collector kept;
  static int32_t OnMedia(void* user, const cir_origin_t* o, cir_frame_t* frame) {
    auto* j = static_cast<Judge*>(user);
    const uint8_t* p = cir_frame_get_pkt(frame);
    const bool ok = j->live.count(Packet(p, p + cir_frame_get_pkt_len(frame))) > 0;
    frame->desc.rtp_desc.auth = ok ? CIR_RTP_AUTH_ACCEPTED : CIR_RTP_AUTH_REFUSED;
    return ok ? Collector::OnMedia(&j->kept, o, frame) : CIR_ERROR;
  }
};

TEST_F(FecReceiverTest, ADroppedPacketComesBackRestored) {
  const std::vector<Packet> wire = Protected(10);
  MakeReceiver(kFecPt);
  // Drop the third media packet; every packet arrives at its own time.
  const Packet lost = wire[2];
  ASSERT_EQ(kMediaPt, Pt(lost));
  int64_t t = 5000;
  int64_t restored_at = -1;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (i == 2) continue;
    const size_t before = out_.frames.size();
    const int32_t r = Feed(wire[i], ++t);
    if (Pt(wire[i]) == kFecPt) {
      EXPECT_EQ(out_.frames.size() > before ? CIR_OK : CIR_OK_NO_OUTPUT, r);
      if (out_.frames.size() > before) restored_at = t;
    } else {
      EXPECT_EQ(CIR_OK, r);
    }
  }
  size_t media = 0;
  cir_frame_t* restored = nullptr;
  for (cir_frame_t* f : out_.frames) {
    EXPECT_EQ(kMediaPt, f->desc.rtp_desc.pt);  // no parity is handed on
    if (f->desc.rtp_desc.restored)
      restored = f;
    else
      media++;
  }
  EXPECT_EQ(9u, media);
  ASSERT_NE(nullptr, restored);
  EXPECT_EQ(restored_at * kMs, restored->desc.media_time);
  EXPECT_EQ(Seq(lost), restored->desc.rtp_desc.seq);
  EXPECT_EQ(kSsrc, restored->desc.rtp_desc.ssrc);
  EXPECT_EQ(CIR_MEDIA_TYPE_VIDEO, restored->desc.media_type);
  EXPECT_EQ(Packet(lost.begin(), lost.end()),
            Packet(cir_frame_get_pkt(restored), cir_frame_get_pkt(restored) + cir_frame_get_pkt_len(restored)));
  EXPECT_EQ(12u, cir_frame_get_pkt_head_len(restored));
  // A copied descriptor keeps the flag; a new frame starts without it.
  cir_frame_t* copy = cir_frame_dup(zone_, restored);
  EXPECT_EQ(1, copy->desc.rtp_desc.restored);
  cir_frame_release(copy, nullptr, "test");

  cir_flow_fec_receiver_stat_rec_t rec{};
  bool ok = false;
  On([&] { ok = rx_->def.ops.getstat(rx_, &rec); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(CIR_FEC_RECEIVER_STAT_KIND, rec.kind);
  EXPECT_EQ(9u, rec.stat.rtp_packets);
  EXPECT_EQ(1u, rec.stat.restored);
  EXPECT_NEAR(0.1f, rec.stat.restored_rate, 1e-6);
  EXPECT_EQ(wire.size() - 10, rec.stat.fec_packets);
  On([&] { cir_module_close(rx_); });
  EXPECT_TRUE(log_.HasPart("restored pkt count(osm_int64_t): 1"));
}

TEST_F(FecReceiverTest, WithoutFecEverythingPasses) {
  const std::vector<Packet> wire = Protected(10);
  MakeReceiver(0);
  for (const Packet& p : wire) EXPECT_EQ(CIR_OK, Feed(p, 1));
  EXPECT_EQ(wire.size(), out_.frames.size());
}

TEST_F(FecReceiverTest, ANewSsrcRenewsTheDecoderAndFeedsIt) {
  std::vector<Packet> wire = Protected(10);
  MakeReceiver(kFecPt);
  // Every packet of the stream rewritten to another SSRC.
  for (Packet& p : wire) p[8] = 0x77;
  for (size_t i = 0; i < wire.size(); ++i)
    if (i != 4) Feed(wire[i], 10);
  EXPECT_TRUE(log_.HasPart("The ssrc has changed(0xa0b0c0d -> 0x770b0c0d). RE-create instance."));
  EXPECT_EQ(0x770B0C0Du, cir_flow_fec_receiver_of(rx_)->ssrc);
  int restored = 0;
  for (cir_frame_t* f : out_.frames) restored += f->desc.rtp_desc.restored;
  EXPECT_EQ(1, restored);  // the new decoder got every packet after the change
}

TEST_F(FecReceiverTest, RemoteRestartIsHandedOnAfterTheRestart) {
  MakeReceiver(kFecPt);
  cir_frame_t* s = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", 0);
  int32_t r = -1;
  On([&] { r = rx_->def.ops.on_media(rx_, nullptr, s); });
  cir_frame_release(s, nullptr, "test");
  EXPECT_EQ(CIR_OK, r);
  ASSERT_EQ(1u, out_.frames.size());
  EXPECT_EQ(CIR_FRAME_FMT_SIGNAL, out_.frames[0]->desc.format);
  EXPECT_NE(nullptr, cir_flow_fec_receiver_of(rx_)->decoder);
}

TEST_F(FecReceiverTest, ShortAndMangledPacketsAreSafe) {
  MakeReceiver(kFecPt);
  // Under 12 bytes: handed on untouched, never parsed.
  for (size_t n = 0; n < 12; ++n) {
    Packet p(n, 0xF6);  // would read as the FEC payload type
    EXPECT_EQ(CIR_OK, Feed(p, 1));
    ASSERT_EQ(n + 1, out_.frames.size());
    EXPECT_EQ(n, cir_frame_get_pkt_len(out_.frames.back()));
  }
  const std::vector<Packet> wire = Protected(10);
  std::mt19937 rng(7);
  const int64_t from = osm_time_get_mono_ns();
  for (int round = 0; round < 400; ++round) {
    Packet p = wire[static_cast<size_t>(rng()) % wire.size()];
    p.resize(static_cast<size_t>(rng()) % (p.size() + 1));
    for (int k = 0; k < 4 && !p.empty(); ++k) p[static_cast<size_t>(rng()) % p.size()] ^= static_cast<uint8_t>(rng());
    Feed(p, round);
  }
  // Parity is anyone's to forge: the decoder's refusals cost no line each.
  const int64_t seconds = (osm_time_get_mono_ns() - from) / 1000000000LL;
  int refused = 0;
  for (const auto& l : log_.Lines()) refused += l.text.find("FEC dec incoming return FAIL") != std::string::npos;
  EXPECT_LE(refused, 2 + seconds);
}

TEST_F(FecReceiverTest, WithSrtpOnlyAuthenticatedMediaPacketsReachTheDecoder) {
  const std::vector<Packet> wire = Protected(10);
  Judge judge;
  cir_target_t* judged = cir_target_create("srtp", &judge, Judge::OnMedia, nullptr);
  MakeReceiver(kFecPt, true, CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80);
  cir_unit_detach_target(&rx_->unit);
  cir_unit_attach_target(&rx_->unit, judged);
  for (const Packet& p : wire)
    if (Pt(p) == kMediaPt) judge.live.insert(p);
  // Forged packets with the stream's numbers (random payloads, which SRTP
  // refuses) after every live one: just ahead, far ahead, another SSRC.
  std::mt19937 rng(11);
  auto forged = [&](const Packet& live, int ahead, uint8_t ssrc_byte) {
    Packet p(live.size());
    for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
    std::copy(live.begin(), live.begin() + 12, p.begin());
    const uint16_t seq = static_cast<uint16_t>(Seq(live) + ahead);
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    p[8] = ssrc_byte;
    return p;
  };
  int64_t t = 5000;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (i == 2) continue;  // the one the parity brings back
    Feed(wire[i], ++t);
    if (Pt(wire[i]) != kMediaPt) continue;
    for (const auto& [ahead, ssrc_byte] : {std::pair{1, 0x0A}, std::pair{30000, 0x0A}, std::pair{1, 0x77}})
      EXPECT_EQ(CIR_OK, Feed(forged(wire[i], ahead, static_cast<uint8_t>(ssrc_byte)), ++t));
  }
  size_t restored = 0;
  for (cir_frame_t* f : judge.kept.frames) {
    if (!f->desc.rtp_desc.restored) continue;
    restored++;
    EXPECT_EQ(Seq(wire[2]), f->desc.rtp_desc.seq);
    EXPECT_EQ(wire[2], Packet(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f)));
  }
  EXPECT_EQ(1u, restored);
  EXPECT_EQ(kSsrc, cir_flow_fec_receiver_of(rx_)->ssrc);
  EXPECT_FALSE(log_.HasPart("The ssrc has changed"));
  cir_flow_fec_receiver_stat_rec_t rec{};
  On([&] { rx_->def.ops.getstat(rx_, &rec); });
  EXPECT_EQ(9u, rec.stat.rtp_packets);  // the live ones only
  EXPECT_EQ(1u, rec.stat.restored);
  On([&] { cir_module_close(rx_); });
  judge.kept.Clear();
  cir_target_release(judged);
}

}  // namespace

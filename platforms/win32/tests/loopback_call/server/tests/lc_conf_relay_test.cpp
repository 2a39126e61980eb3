// The conference relay between members the test plays. Each member is a
// pair of libsrtp2 sessions of the test's own, keyed by stream keys the
// runtime's HMAC derives (not the relay's); the routing comes from a real
// ConfRoom through ConfServer::ViewOf. What the relay sends is read back
// the way a client reads it: the media layer's own RTP parser, header
// extension reader and XRTP demuxer for forwarded audio, libopus for the
// mix, and tshark for the pcap.
#include "platforms/win32/tests/loopback_call/server/lc_conf_relay.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <srtp2/srtp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_rx_mix_int.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_xrtp_demuxer.h"
#include "runtime/osm_crypto.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_time.h"

namespace lcall {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAudioPt = 111;
constexpr uint8_t kVideoPt = 98;
constexpr double kPi = 3.14159265358979323846;

// The stream key as the client derives it, by the runtime's HMAC.
std::string ClientKey(const std::string& block, const char* medium) {
  uint8_t mac[64];
  const ssize_t n =
      osm_crypto_calc_hmac(OSM_CRYPTO_HASH_SHA256, reinterpret_cast<const uint8_t*>(medium), std::strlen(medium),
                           reinterpret_cast<const uint8_t*>(block.data()), block.size(), mac, sizeof(mac));
  EXPECT_EQ(n, 32);
  std::string key(block.size(), '\0');
  std::memcpy(key.data(), mac, std::min<size_t>(key.size(), 32));
  return key;
}

// One libsrtp2 session for one direction.
class Srtp {
 public:
  Srtp(const std::string& key, bool inbound) {
    // Once per process; the relay copes with libsrtp2 made ready before it.
    static const bool ready = srtp_init() == srtp_err_status_ok;
    EXPECT_TRUE(ready);
    s_ = lcall::NewSrtpSession(key, inbound, 128);
    EXPECT_NE(s_, nullptr);
  }
  ~Srtp() {
    if (s_) srtp_dealloc(s_);
  }
  Bytes Protect(Bytes p) {
    int len = static_cast<int>(p.size());
    p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
    EXPECT_EQ(srtp_protect(s_, p.data(), &len), srtp_err_status_ok);
    p.resize(static_cast<size_t>(len));
    return p;
  }
  bool Unprotect(Bytes* p) {
    int len = static_cast<int>(p->size());
    if (srtp_unprotect(s_, p->data(), &len) != srtp_err_status_ok) return false;
    p->resize(static_cast<size_t>(len));
    return true;
  }

 private:
  srtp_t s_ = nullptr;
};

Bytes Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const Bytes& payload,
          const cir_rtp_extension_t* ext = nullptr) {
  const uint32_t ext_len = ext ? 4u + 4u * ((ext->buf[2] << 8) | ext->buf[3]) : 0;
  Bytes pkt(12 + ext_len + payload.size());
  const int n = cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), pt, 0, seq, ts, ssrc, 0, nullptr,
                                        ext ? 1 : 0, ext ? ext->buf : nullptr, ext_len);
  EXPECT_GT(n, 0);
  std::copy(payload.begin(), payload.end(), pkt.begin() + n);
  return pkt;
}

cir_rtp_pkt_info_t Parse(const Bytes& p) {
  cir_rtp_pkt_info_t info{};
  EXPECT_EQ(cir_rtp_parse_pkt(p.data(), p.size(), &info), 1);
  return info;
}

// A tone as one-frame Opus packets of 20 ms, by libopus.
std::vector<Bytes> OpusTone(double hz, int frames, double amp = 0.3) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  EXPECT_EQ(err, OPUS_OK);
  std::vector<Bytes> out;
  std::vector<float> pcm(960);
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 960; ++i) pcm[i] = static_cast<float>(amp * std::sin(2 * kPi * hz * (f * 960 + i) / 48000.0));
    uint8_t buf[1275];
    const opus_int32 n = opus_encode_float(enc, pcm.data(), 960, buf, sizeof(buf));
    EXPECT_GT(n, 0);
    out.emplace_back(buf, buf + n);
  }
  opus_encoder_destroy(enc);
  return out;
}

// Relative power of `hz` in the samples (Goertzel), normalised by the
// sample count.
double ToneLevel(const std::vector<float>& x, double hz) {
  const double w = 2 * kPi * hz / 48000.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return p / (static_cast<double>(x.size()) * x.size());
}

// The mixed packets' audio, decoded by libopus, from packet `skip` on (the
// codec's start-up left out); empty, with a test failure, when a packet
// does not decode to a whole frame.
std::vector<float> DecodeMix(const std::vector<Bytes>& pkts, size_t skip) {
  std::vector<float> pcm;
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  EXPECT_EQ(err, OPUS_OK);
  if (!dec) return pcm;
  for (size_t i = 0; i < pkts.size(); ++i) {
    const cir_rtp_pkt_info_t info = Parse(pkts[i]);
    const Bytes opus = OpusFromTqa2(info.payload, static_cast<size_t>(info.payload_len));
    std::vector<float> frame(960);
    const int n =
        opus.empty() ? -1
                     : opus_decode_float(dec, opus.data(), static_cast<opus_int32>(opus.size()), frame.data(), 960, 0);
    if (n != 960) {
      ADD_FAILURE() << "packet " << i << " decodes to " << n << " samples";
      pcm.clear();
      break;
    }
    if (i >= skip) pcm.insert(pcm.end(), frame.begin(), frame.end());
  }
  opus_decoder_destroy(dec);
  return pcm;
}

// The fake host: the view of a real room, and what the relay sent.
struct Host {
  std::mutex mu;
  ConfRoom room;
  std::vector<ConfServer::MemberInfo> infos;
  std::vector<std::pair<std::string, Bytes>> sent;
  int dest_changes = 0;

  ConfRelay::Host Make() {
    ConfRelay::Host h;
    h.view = [this] {
      std::lock_guard<std::mutex> g(mu);
      return ConfServer::ViewOf(room, infos);
    };
    h.send = [this](const std::string& uid, const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> g(mu);
      sent.emplace_back(uid, Bytes(d, d + n));
      return true;
    };
    h.add_synth = [this] {
      std::lock_guard<std::mutex> g(mu);
      return room.AddSynthTalker();
    };
    h.set_audio_dest = [this](const std::string& uid, uint32_t chan) {
      std::lock_guard<std::mutex> g(mu);
      dest_changes++;
      return room.SetAudioDest(uid, chan).empty();
    };
    return h;
  }
  std::vector<Bytes> SentTo(const std::string& uid) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Bytes> out;
    for (auto& [to, p] : sent)
      if (to == uid) out.push_back(p);
    return out;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> g(mu);
    sent.clear();
  }
};

// A member as the test plays it: its negotiated blocks and its two legs.
struct Member {
  ConfServer::MemberInfo info;
  std::unique_ptr<Srtp> tx_audio, tx_video, rx_audio, rx_video;
  uint16_t seq = 1;
  uint32_t ts = 0;

  Bytes SendAudio(const Bytes& payload, const cir_rtp_extension_t* ext = nullptr) {
    Bytes p = tx_audio->Protect(Rtp(kAudioPt, seq++, ts, info.audio_srcid, payload, ext));
    ts += 960;
    return p;
  }
};

class ConfRelayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (relay_) relay_->Stop();
  }
  // Members join the real room in order; each gets random key blocks.
  void Join(const std::vector<std::string>& uids, uint32_t media = kMediaAudio | kMediaVideo) {
    for (const std::string& uid : uids) {
      ASSERT_TRUE(host_.room.Join(uid, "svc", media, {}).ok());
      const RoomMember* rm = host_.room.Find(uid);
      Member& m = members_[uid];
      m.info.uid = uid;
      m.info.audio_srcid = rm->srcid(kMediaAudio);
      m.info.video_srcid = rm->srcid(kMediaVideo);
      m.info.audio_rx_srcid = kRoomAudioSrcid;
      m.info.video_rx_srcid = kRoomVideoSrcid;
      m.info.audio_pt = kAudioPt;
      std::string from(30, '\0'), to(30, '\0');
      for (auto* b : {&from, &to})
        for (char& c : *b) c = static_cast<char>(rng_());
      m.info.key_from_member = from;
      m.info.key_to_member = to;
      m.tx_audio = std::make_unique<Srtp>(ClientKey(from, "AUDIO"), false);
      m.tx_video = std::make_unique<Srtp>(ClientKey(from, "VIDEO"), false);
      m.rx_audio = std::make_unique<Srtp>(ClientKey(to, "AUDIO"), true);
      m.rx_video = std::make_unique<Srtp>(ClientKey(to, "VIDEO"), true);
      host_.infos.push_back(m.info);
    }
  }
  void StartRelay(bool mix, const std::string& pcap = "") {
    ConfRelay::Options o;
    o.mix = mix;
    o.own_timer = false;
    o.pcap_path = pcap;
    relay_ = std::make_unique<ConfRelay>(host_.Make(), o);
    ASSERT_TRUE(relay_->Start());
  }
  void In(const std::string& uid, const Bytes& p) {
    relay_->Input(uid, p.data(), p.size());
    ASSERT_TRUE(relay_->Flush());
  }
  // What `uid` received of the audio leg, unprotected with its own key.
  std::vector<Bytes> AudioTo(const std::string& uid) {
    std::vector<Bytes> out;
    for (Bytes p : host_.SentTo(uid)) {
      EXPECT_TRUE(members_[uid].rx_audio->Unprotect(&p)) << uid;
      out.push_back(p);
    }
    return out;
  }
  void SetFeature(const std::string& uid, uint32_t fid, bool on) {
    FeatureSetDoc d;
    d.fid = fid;
    d.seqno = ++feature_seq_;
    d.entry.set = on;
    if (on) d.entry.data = {'o', 'n'};
    std::lock_guard<std::mutex> g(host_.mu);
    ASSERT_TRUE(host_.room.SetFeature(uid, d).ok());
  }

  Host host_;
  std::map<std::string, Member> members_;
  std::unique_ptr<ConfRelay> relay_;
  uint64_t feature_seq_ = 0;
  std::mt19937 rng_{20261231};
};

TEST(ConfRelayKeys, StreamKeysMatchTheClientsDerivationPerMedium) {
  const std::string block30(30, '\x5a');
  std::string b40(40, '\0');
  for (size_t i = 0; i < b40.size(); ++i) b40[i] = static_cast<char>(i);
  const std::string block40 = b40;
  std::set<std::string> seen;
  for (const std::string* b : {&block30, &block40}) {
    for (const char* medium : {"AUDIO", "VIDEO", "DATA"}) {
      const std::string k = DeriveStreamKey(*b, medium);
      EXPECT_EQ(k, ClientKey(*b, medium)) << medium << " " << b->size();
      EXPECT_TRUE(seen.insert(k).second) << "a key repeats: " << medium;
    }
  }
  // Behind the 32 bytes of the HMAC a longer block's key stays zero.
  EXPECT_EQ(DeriveStreamKey(block40, "AUDIO").substr(32), std::string(8, '\0'));
  EXPECT_TRUE(DeriveStreamKey("", "AUDIO").empty());
}

TEST(ConfRelayTqa2, SingleFrameFormRoundTripsAndOtherFormsAreRefused) {
  const std::vector<Bytes> tone = OpusTone(440, 1);
  const Bytes t = Tqa2FromOpus(tone[0].data(), tone[0].size(), true);
  ASSERT_EQ(t.size(), tone[0].size() + 1);
  EXPECT_EQ(t[0], 0x00);                     // chunk 0, no silence indication
  EXPECT_EQ(t[1], (tone[0][0] & 0xFC) | 1);  // config and stereo, single form, voice
  EXPECT_EQ(OpusFromTqa2(t.data(), t.size()), tone[0]);
  const Bytes multi = {0x00, 0x02 | 0xF8, 0x01};  // bit 1 set: the multi-frame form
  EXPECT_TRUE(OpusFromTqa2(multi.data(), multi.size()).empty());
  const Bytes code3 = {0xFB, 0x01};  // a TOC of several frames
  EXPECT_TRUE(Tqa2FromOpus(code3.data(), code3.size(), false).empty());
}

TEST_F(ConfRelayTest, EachLegHasItsOwnKeysAndAWrongKeyForwardsNothing) {
  Join({"alice", "bob"});
  StartRelay(false);
  const Bytes payload = {0x00, 0x78, 1, 2, 3, 4, 5};
  In("alice", members_["alice"].SendAudio(payload));
  std::vector<Bytes> to_bob = host_.SentTo("bob");
  ASSERT_EQ(to_bob.size(), 1u);
  EXPECT_TRUE(host_.SentTo("alice").empty());
  // The sender's key does not open what the receiver gets; the receiver's does.
  Bytes copy = to_bob[0];
  Srtp alice_in(ClientKey(members_["alice"].info.key_to_member, "AUDIO"), true);
  EXPECT_FALSE(alice_in.Unprotect(&copy));
  Bytes clear = to_bob[0];
  ASSERT_TRUE(members_["bob"].rx_audio->Unprotect(&clear));
  EXPECT_EQ(Parse(clear).hdr.rtp.ssrc, kRoomAudioSrcid);

  // The raw block, the video key and a stranger's key all fail
  // authentication and reach no one.
  host_.ClearSent();
  Srtp raw(members_["alice"].info.key_from_member, false);
  Srtp video(ClientKey(members_["alice"].info.key_from_member, "VIDEO"), false);
  Srtp other(ClientKey(members_["bob"].info.key_from_member, "AUDIO"), false);
  uint16_t seq = 100;
  for (Srtp* s : {&raw, &video, &other}) In("alice", s->Protect(Rtp(kAudioPt, seq++, 0, 1000, payload)));
  EXPECT_EQ(relay_->Counters().auth_failures, 3u);
  EXPECT_TRUE(host_.SentTo("bob").empty());
  // A replay of a packet already taken is refused too.
  In("alice", members_["alice"].SendAudio(payload));
  const Bytes again = members_["alice"].SendAudio(payload);
  In("alice", again);
  In("alice", again);
  EXPECT_EQ(relay_->Counters().auth_failures, 4u);
  EXPECT_EQ(host_.SentTo("bob").size(), 2u);
}

// The media layer's XRTP reading: the outer packet's descriptor, the
// demuxer's inner frames and each inner packet's descriptor and transport
// method, as the receive-mix region and stream read them.
struct Inner {
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  uint8_t pt = 0;
  uint32_t tm = 0;
  uint32_t dst_chan = 0;
  bool has_dst = false;
  Bytes payload;
  bool has_elem5 = false;
};

std::vector<Inner> ClientDemux(cir_frame_zone_t* zone, const Bytes& outer) {
  // The receiving source's frame: head and payload split, descriptor filled.
  Bytes bytes = outer;
  cir_frame_t* f = cir_rtp_frame_create(zone, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  cir_xrtp_demuxer_t* dm = cir_xrtp_demuxer_create(nullptr, zone);
  std::vector<Inner> out;
  const int32_t n = cir_xrtp_demuxer_demux(dm, f, &out, [](void* user, int32_t, cir_frame_t* sub) {
    auto* v = static_cast<std::vector<Inner>*>(user);
    const uint8_t* p = cir_frame_get_payload(sub);
    const uint32_t len = cir_frame_get_payload_len(sub);
    EXPECT_TRUE(cir_rtp_frame_make_desc_from_pkt(sub, p, len));
    Inner in;
    in.ssrc = sub->desc.rtp_desc.ssrc;
    cir_rtp_trans_method_t tm{};
    EXPECT_TRUE(cir_rtp_extension_get_trans_method(&sub->desc.rtp_desc.ext, &tm));
    in.tm = tm.tm;
    in.has_dst = tm.has_dst_channel_id;
    in.dst_chan = tm.dst_channel_id;
    cir_rtp_xtn_elem_hdr_t eh{};
    in.has_elem5 = cir_rtp_extension_get_elem(&sub->desc.rtp_desc.ext, 5, &eh) != nullptr;
    const Bytes inner(p, p + len);
    const cir_rtp_pkt_info_t info = Parse(inner);
    in.seq = info.hdr.rtp.seq;
    in.pt = info.pt;
    in.payload.assign(info.payload, info.payload + info.payload_len);
    v->push_back(in);
  });
  EXPECT_EQ(n, 1);
  cir_xrtp_demuxer_release(dm);
  cir_frame_release(f, nullptr, "rtp_frame");
  return out;
}

TEST_F(ConfRelayTest, ForwardedAudioReadsBackThroughTheClientsXrtpPathWithSourceAndChannel) {
  Join({"alice", "bob", "carol"});
  {
    std::lock_guard<std::mutex> g(host_.mu);
    ASSERT_TRUE(host_.room.Subscribe("alice", "team").ok());
    ASSERT_TRUE(host_.room.Subscribe("bob", "team").ok());
  }
  const uint32_t team = static_cast<uint32_t>(host_.room.ChanId("team"));
  StartRelay(false);
  // A talker's QUARN block as its send stream writes it: transport method 2
  // for the main room, or 1 with the channel as source and destination;
  // behind it an element of its own (id 5) that must survive the wrapping.
  auto block = [](uint32_t dest) {
    cir_rtp_extension_t ext;
    EXPECT_TRUE(cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN));
    cir_rtp_trans_method_t tm{};
    tm.tm = dest ? 1 : 2;
    tm.has_src_channel_id = tm.has_dst_channel_id = dest != 0;
    tm.src_channel_id = tm.dst_channel_id = dest;
    EXPECT_TRUE(cir_rtp_extension_set_trans_method(&ext, &tm));
    const uint8_t elem5[4] = {5, 1, 0xAB, 0xCD};
    EXPECT_TRUE(cir_rtp_extension_add_elem(&ext, elem5, 4, CIR_RTP_EXTENSION_TYPE_QUARN));
    return ext;
  };
  const Bytes pa = {0x10, 0x79, 0xAA, 0xBB};
  const Bytes pc = {0x20, 0x7A, 0xCC};
  const uint32_t alice = members_["alice"].info.audio_srcid, carol = members_["carol"].info.audio_srcid;
  struct Heard {
    std::string to;
    uint32_t from;
    uint32_t chan;  // 0: the main room
  };
  struct Phase {
    const char* what;
    uint32_t alice_dest, carol_dest;  // what their packets say
    std::vector<Heard> heard;         // every (receiver, talker) heard, 3 packets each
    uint64_t refused;                 // packets that go nowhere
  };
  const std::vector<Phase> phases = {
      {"both in the main room: heard by everyone, even alice by her fellow subscriber",
       0, 0, {{"bob", alice, 0}, {"carol", alice, 0}, {"bob", carol, 0}, {"alice", carol, 0}}, 0},
      {"alice talks into team: only bob hears her, in team",
       team, 0, {{"bob", alice, team}, {"bob", carol, 0}, {"alice", carol, 0}}, 0},
      {"carol cannot talk into team unsubscribed: her audio goes nowhere",
       team, team, {{"bob", alice, team}}, 3},
      {"alice back in the main room", 0, 0,
       {{"bob", alice, 0}, {"carol", alice, 0}, {"bob", carol, 0}, {"alice", carol, 0}}, 0},
  };
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "relay_test", 5, 0, 2);
  ASSERT_NE(zone, nullptr);
  for (const Phase& ph : phases) {
    SCOPED_TRACE(ph.what);
    host_.ClearSent();
    const uint64_t not_relayed = relay_->Counters().not_relayed;
    const cir_rtp_extension_t ea = block(ph.alice_dest), ec = block(ph.carol_dest);
    for (int i = 0; i < 3; ++i) {
      In("alice", members_["alice"].SendAudio(pa, &ea));
      In("carol", members_["carol"].SendAudio(pc, &ec));
    }
    EXPECT_EQ(relay_->Counters().not_relayed - not_relayed, ph.refused);
    for (const std::string uid : {"alice", "bob", "carol"}) {
      SCOPED_TRACE("to " + uid);
      std::map<uint32_t, std::vector<Inner>> by_talker;
      uint16_t last = 0;
      bool first = true;
      for (const Bytes& p : AudioTo(uid)) {
        const cir_rtp_pkt_info_t o = Parse(p);
        EXPECT_EQ(o.hdr.rtp.ssrc, kRoomAudioSrcid);
        EXPECT_EQ(o.pt, kAudioPt);
        // The receiver's own numbers: one more per packet, whoever talked.
        if (!first) { EXPECT_EQ(static_cast<uint16_t>(last + 1), o.hdr.rtp.seq); }
        last = o.hdr.rtp.seq;
        first = false;
        for (const Inner& in : ClientDemux(zone, p)) by_talker[in.ssrc].push_back(in);
      }
      for (const uint32_t from : {alice, carol}) {
        SCOPED_TRACE("from " + std::to_string(from));
        const Heard* want = nullptr;
        for (const Heard& h : ph.heard)
          if (h.to == uid && h.from == from) want = &h;
        const std::vector<Inner>& got = by_talker[from];
        ASSERT_EQ(got.size(), want ? 3u : 0u);
        for (size_t i = 0; i < got.size(); ++i) {
          const Inner& in = got[i];
          EXPECT_EQ(in.payload, from == alice ? pa : pc);
          EXPECT_EQ(in.pt, kAudioPt);
          EXPECT_EQ(in.tm, want->chan ? 1u : 0u);
          EXPECT_EQ(in.has_dst, want->chan != 0);
          EXPECT_EQ(in.dst_chan, want->chan);
          EXPECT_TRUE(in.has_elem5);
          // The talker's own numbers stay on the inner packet.
          if (i > 0) { EXPECT_EQ(static_cast<uint16_t>(got[i - 1].seq + 1), in.seq); }
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(host_.mu);
    EXPECT_EQ(host_.room.AudioDest("alice"), 0);
    EXPECT_EQ(host_.room.AudioDest("carol"), 0);
    // Only changes reach the room: alice in and out of team, carol's three
    // refused packets and none of the rest.
    EXPECT_EQ(host_.dest_changes, 5);
  }
  osm_obj_release_default(zone);
}

TEST_F(ConfRelayTest, HeldMutedAndPausedTalkersReachNoOne) {
  Join({"alice", "bob", "carol"});
  StartRelay(false);
  struct Case {
    const char* name;
    std::function<void()> apply, undo;
  };
  const uint32_t alice_audio = members_["alice"].info.audio_srcid;
  const std::vector<Case> cases = {
      {"hold", [&] { SetFeature("alice", kFidHold, true); }, [&] { SetFeature("alice", kFidHold, false); }},
      {"mute", [&] { SetFeature("alice", kFidMic, true); }, [&] { SetFeature("alice", kFidMic, false); }},
      {"pause",
       [&] {
         std::lock_guard<std::mutex> g(host_.mu);
         host_.room.Pause(alice_audio);
       },
       [&] {
         std::lock_guard<std::mutex> g(host_.mu);
         host_.room.Resume(alice_audio);
       }},
  };
  const Bytes payload = {0x00, 0x78, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearSent();
    c.apply();
    In("alice", members_["alice"].SendAudio(payload));
    EXPECT_TRUE(host_.SentTo("bob").empty());
    EXPECT_TRUE(host_.SentTo("carol").empty());
    c.undo();
    In("alice", members_["alice"].SendAudio(payload));
    EXPECT_EQ(host_.SentTo("bob").size(), 1u);
    EXPECT_EQ(host_.SentTo("carol").size(), 1u);
  }
}

TEST_F(ConfRelayTest, VideoFollowsStreamRequestsUnderTheRequestedId) {
  Join({"alice", "bob", "carol"});
  StartRelay(false);
  Member& alice = members_["alice"];
  const uint32_t vid = alice.info.video_srcid;
  uint16_t seq = 7;
  auto send_video = [&] { In("alice", alice.tx_video->Protect(Rtp(kVideoPt, seq++, 90000, vid, {1, 2, 3, 4}))); };
  // Nobody asked: nothing goes out.
  send_video();
  EXPECT_TRUE(host_.SentTo("bob").empty());
  EXPECT_TRUE(host_.SentTo("carol").empty());

  {
    std::lock_guard<std::mutex> g(host_.mu);
    ASSERT_EQ(host_.room.RequestStreams("bob", {{StreamReqType::kStart, vid, 0, 0}}), "");
  }
  send_video();
  send_video();
  std::vector<Bytes> to_bob = host_.SentTo("bob");
  ASSERT_EQ(to_bob.size(), 2u);
  EXPECT_TRUE(host_.SentTo("carol").empty());
  // Under the video key of bob's leg, not the audio one.
  Bytes wrong = to_bob[0];
  EXPECT_FALSE(members_["bob"].rx_audio->Unprotect(&wrong));
  std::vector<uint16_t> seqs;
  for (Bytes p : to_bob) {
    ASSERT_TRUE(members_["bob"].rx_video->Unprotect(&p));
    const cir_rtp_pkt_info_t info = Parse(p);
    EXPECT_EQ(info.hdr.rtp.ssrc, vid);
    EXPECT_EQ(info.hdr.rtp.ts, 90000u);
    EXPECT_EQ(Bytes(info.payload, info.payload + info.payload_len), (Bytes{1, 2, 3, 4}));
    seqs.push_back(info.hdr.rtp.seq);
  }
  // The source's own numbers, which its FEC refers to.
  EXPECT_EQ(seqs, (std::vector<uint16_t>{8, 9}));

  // Bob stops, carol starts: the stream moves with the requests.
  host_.ClearSent();
  {
    std::lock_guard<std::mutex> g(host_.mu);
    ASSERT_EQ(host_.room.RequestStreams("bob", {{StreamReqType::kStop, vid, 0, 0}}), "");
    ASSERT_EQ(host_.room.RequestStreams("carol", {{StreamReqType::kStart, vid, 0, 0}}), "");
  }
  send_video();
  EXPECT_TRUE(host_.SentTo("bob").empty());
  EXPECT_EQ(host_.SentTo("carol").size(), 1u);
  EXPECT_EQ(relay_->Counters().video_out, 3u);
}

TEST_F(ConfRelayTest, MixHoldsTheOthersAndSynthTalkersButNeverTheReceiversOwnVoice) {
  Join({"alice", "bob", "carol"}, kMediaAudio);
  const std::string pcap =
      (std::filesystem::temp_directory_path() / ("lc_conf_relay_" + std::to_string(::getpid()) + ".pcap")).string();
  StartRelay(true, pcap);
  constexpr int kFrames = 40;
  const std::vector<Bytes> a = OpusTone(440, kFrames), b = OpusTone(1250, kFrames);
  ASSERT_NE(relay_->AddSynthTalker(OpusTone(2900, 10)), 0u);
  for (int f = 0; f < kFrames; ++f) {
    In("alice", members_["alice"].SendAudio(Tqa2FromOpus(a[f].data(), a[f].size(), true)));
    In("bob", members_["bob"].SendAudio(Tqa2FromOpus(b[f].data(), b[f].size(), true)));
    relay_->Tick();
  }
  struct Want {
    std::string to;
    bool a440, b1250;
  };
  for (const Want& w : std::vector<Want>{{"alice", false, true}, {"bob", true, false}, {"carol", true, true}}) {
    SCOPED_TRACE(w.to);
    const std::vector<Bytes> pkts = AudioTo(w.to);
    ASSERT_EQ(pkts.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < pkts.size(); ++i) {
      const cir_rtp_pkt_info_t info = Parse(pkts[i]);
      EXPECT_EQ(info.hdr.rtp.ssrc, kRoomAudioSrcid);
      EXPECT_EQ(info.pt, kAudioPt);
      if (i > 0) {
        const cir_rtp_pkt_info_t prev = Parse(pkts[i - 1]);
        EXPECT_EQ(static_cast<uint16_t>(prev.hdr.rtp.seq + 1), info.hdr.rtp.seq);
        EXPECT_EQ(prev.hdr.rtp.ts + 960, info.hdr.rtp.ts);
      }
    }
    const std::vector<float> pcm = DecodeMix(pkts, 5);
    ASSERT_FALSE(pcm.empty());
    const double l440 = ToneLevel(pcm, 440), l1250 = ToneLevel(pcm, 1250), l2900 = ToneLevel(pcm, 2900);
    // A tone at amplitude 0.3 measures about 0.02 here; one left out stays
    // below 1e-7.
    const double on = 0.005, off = 0.0005;
    EXPECT_TRUE(w.a440 ? l440 > on : l440 < off) << l440;
    EXPECT_TRUE(w.b1250 ? l1250 > on : l1250 < off) << l1250;
    EXPECT_GT(l2900, on) << "the synthetic talker";
  }
  const RelayCounters c = relay_->Counters();
  EXPECT_EQ(c.mixed_out, 3u * kFrames);
  EXPECT_EQ(c.synth_frames, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(c.undecodable, 0u);
  relay_->Stop();

  // tshark reads both sides: every packet in from the members' ports to the
  // server's, every packet out the other way.
  const std::string cmd = "tshark -n -r " + pcap + " -T fields -e udp.srcport -e udp.dstport 2>/dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<std::pair<int, int>, int> flows;
  int src = 0, dst = 0;
  while (std::fscanf(p, "%d %d", &src, &dst) == 2) flows[{src, dst}]++;
  ASSERT_EQ(pclose(p), 0);
  const int alice_port = ConfRelay::kFirstMemberPort, bob_port = alice_port + 2, carol_port = alice_port + 4;
  EXPECT_EQ((flows[{alice_port, ConfRelay::kServerPort}]), kFrames);
  EXPECT_EQ((flows[{bob_port, ConfRelay::kServerPort}]), kFrames);
  for (int port : {alice_port, bob_port, carol_port}) EXPECT_EQ((flows[{ConfRelay::kServerPort, port}]), kFrames);
  std::filesystem::remove(pcap);
}

// A member's client end to end: bob's receive-mix stream of the media
// layer (region, tracks, TQA2 depacking, Opus decoding, mixing) takes what
// the relay sends bob, unprotected with bob's key, and plays alice's tone
// from the channel both are in, with alice as its contributor. Time runs on
// the dispatch layer's test clock; the stream mixes on the pulls.
TEST_F(ConfRelayTest, ClientsReceiveMixStreamPlaysTheForwardedTalker) {
  cirtest::InitEngine();
  ASSERT_EQ(0, kdispatch_testclock_enable());
  Join({"alice", "bob"}, kMediaAudio);
  {
    std::lock_guard<std::mutex> g(host_.mu);
    ASSERT_TRUE(host_.room.Subscribe("alice", "team").ok());
    ASSERT_TRUE(host_.room.Subscribe("bob", "team").ok());
  }
  const uint32_t team = static_cast<uint32_t>(host_.room.ChanId("team"));
  StartRelay(false);

  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "bob-arx", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH);
  cir_stream_t* s = cir_stream_audio_rx_mix_create(nullptr, "bob-arx", nullptr, q, nullptr);
  ASSERT_NE(s, nullptr);
  cir_source_t* src =
      cir_source_create(nullptr, "net", CIR_MEDIA_TYPE_AUDIO, this, nullptr, cir_stream_get_frame_zone(s));
  cir_source_attach_target(src, &s->unit.iface);
  // The flow bob negotiated: the room's audio id, the members' payload type.
  cir_media_attr_t sa{};
  sa.ssrc = kRoomAudioSrcid;
  sa.media_type = CIR_MEDIA_TYPE_AUDIO;
  sa.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_TQA2;
  sa.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  sa.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  sa.u.audio.channels = 1;
  sa.rtp.enabled = 1;
  sa.rtp.pt = kAudioPt;
  sa.rtp.clock_rate = 48000;
  sa.fec.pt = 127;
  cir_media_attr_t ta = sa;
  ta.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
  ta.rtp = cir_rtp_attr_t{};
  ASSERT_TRUE(cir_stream_open(s, &sa, &ta));
  ASSERT_TRUE(cir_stream_start_with_completion(s));
  auto on = [&](const std::function<void()>& fn) { cirtest::RunOn(q, fn); };
  // The pulls mix; the play timer would mix on a clock the test does not run.
  on([&] {
    osm_tasktimer_cancel(cir_arm_of(s)->play_timer);
    osm_tasktimer_release(cir_arm_of(s)->play_timer);
    cir_arm_of(s)->play_timer = nullptr;
  });
  ASSERT_EQ(cir_stream_audio_rx_mix_add_channel(s, team), CIR_QUEUED_TASK);
  on([] {});

  constexpr int kFrames = 60;
  const std::vector<Bytes> tone = OpusTone(440, kFrames);
  std::vector<float> heard;
  std::set<uint32_t> contributors;
  size_t taken = 0;
  for (int f = 0; f < kFrames; ++f) {
    In("alice", members_["alice"].SendAudio(Tqa2FromOpus(tone[f].data(), tone[f].size(), true)));
    std::vector<Bytes> got = AudioTo("bob");
    host_.ClearSent();
    for (Bytes& p : got) {
      EXPECT_EQ(cir_source_send_rtp_data(src, p.data(), static_cast<uint32_t>(p.size()), osm_time_get_mono_ns()), 0);
      ++taken;
    }
    on([] {});
    kdispatch_testclock_advance(20 * 1000000ull);
    on([] {});
    cir_frame_t* pf = cir_frame_create(cir_stream_get_frame_zone(s), CIR_MEDIA_TYPE_AUDIO, 960 * 4, "pull");
    ASSERT_NE(pf, nullptr);
    pf->desc.format |= CIR_FRAME_FMT_AUDIO;
    pf->desc.u.audio.format = {48000, 960, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
    ASSERT_EQ(cir_unit_pull_frame(&s->unit, pf), 0);
    cir_audio_contributors_t* c = nullptr;
    cir_audio_frame_get_contributors(pf, &c);
    for (uint32_t i = 0; c && i < c->count; ++i) contributors.insert(c->entries[i].ssrc);
    std::vector<float> x(960);
    std::memcpy(x.data(), cir_frame_get_payload(pf), std::min<size_t>(cir_frame_get_payload_len(pf), 960 * 4));
    if (f >= kFrames / 2) heard.insert(heard.end(), x.begin(), x.end());
    cir_frame_release(pf, nullptr, "pull");
  }
  EXPECT_EQ(taken, static_cast<size_t>(kFrames));
  EXPECT_TRUE(contributors.count(members_["alice"].info.audio_srcid)) << "alice is not among the contributors";
  const double l440 = ToneLevel(heard, 440), l1000 = ToneLevel(heard, 1000);
  EXPECT_GT(l440, 0.001) << "alice's tone";
  EXPECT_GT(l440, 100 * l1000);

  cir_stream_stop(s, nullptr);
  cir_stream_close_with_completion(s);
  cir_source_release(src);
  cir_stream_release(s);
  osm_taskqueue_release(q);
  kdispatch_testclock_disable();
}

// Sixteen talkers at once: the receiver hears the first fourteen in the
// room's order and not the last two.
TEST_F(ConfRelayTest, MixHoldsAtMostFourteenTalkersInTheRoomsOrder) {
  Join({"alice"}, kMediaAudio);
  StartRelay(true);
  constexpr int kTalkers = 16, kFrames = 30;
  std::vector<double> hz;
  for (int i = 0; i < kTalkers; ++i) {
    hz.push_back(312.5 + 250.0 * i);
    ASSERT_EQ(relay_->AddSynthTalker(OpusTone(hz.back(), kFrames, 0.04)), kSynthAudioBase + i);
  }
  for (int f = 0; f < kFrames; ++f) relay_->Tick();
  const std::vector<Bytes> pkts = AudioTo("alice");
  ASSERT_EQ(pkts.size(), static_cast<size_t>(kFrames));
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  std::vector<float> pcm;
  for (size_t i = 0; i < pkts.size(); ++i) {
    const cir_rtp_pkt_info_t info = Parse(pkts[i]);
    const Bytes opus = OpusFromTqa2(info.payload, static_cast<size_t>(info.payload_len));
    std::vector<float> frame(960);
    ASSERT_EQ(opus_decode_float(dec, opus.data(), static_cast<opus_int32>(opus.size()), frame.data(), 960, 0), 960);
    if (i >= 5) pcm.insert(pcm.end(), frame.begin(), frame.end());
  }
  opus_decoder_destroy(dec);
  // Each tone at 0.04 measures 0.0001 to 0.0004 after coding (the higher
  // ones lose most); the ones left out are coding noise, below 1e-6.
  for (int i = 0; i < kTalkers; ++i) {
    const double l = ToneLevel(pcm, hz[i]);
    if (i < 14) {
      EXPECT_GT(l, 0.00003) << "talker " << i << " at " << hz[i];
    } else {
      EXPECT_LT(l, 0.00002) << "talker " << i << " at " << hz[i];
    }
  }
}

// The conference's default room as one receiver hears it: four members'
// tones at -20 dBFS and ten synthetic ones at -30 dBFS. What the mix's
// coding adds at the fifth member's frequency, which no talker has, must
// stay 50 dB below the members' level, as the conference asks of a
// member's own tone (the level as the conference reads it: Hann window,
// the power within 3 Hz).
TEST_F(ConfRelayTest, MixCodingKeepsAFrequencyNoTalkerHas50DbBelowTheTalkers) {
  Join({"alice"}, kMediaAudio);
  StartRelay(true);
  struct Talker {
    double hz, dbfs;
  };
  const std::vector<Talker> talkers = {
      {1070, -20}, {1430, -20}, {2250, -20}, {3150, -20}, {500, -30},  {650, -30},  {800, -30},
      {1250, -30}, {2500, -30}, {2700, -30}, {3400, -30}, {3700, -30}, {4200, -30}, {4500, -30}};
  for (const Talker& t : talkers)
    ASSERT_NE(relay_->AddSynthTalker(OpusTone(t.hz, 50, std::pow(10.0, t.dbfs / 20))), 0u);
  constexpr int kFrames = 110, kSkip = 10;
  for (int f = 0; f < kFrames; ++f) relay_->Tick();
  const std::vector<Bytes> pkts = AudioTo("alice");
  ASSERT_EQ(pkts.size(), static_cast<size_t>(kFrames));
  const std::vector<float> pcm = DecodeMix(pkts, kSkip);
  ASSERT_FALSE(pcm.empty());
  // The band's power from its DFT bins (0.5 Hz apart over 2 s) with the
  // window's own power, as a sine's level in dBFS.
  auto level = [&](double hz) {
    const size_t n = pcm.size();
    double win_power = 0, power = 0;
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) {
      w[i] = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
      win_power += w[i] * w[i];
    }
    const double bin = 48000.0 / static_cast<double>(n);
    for (double f = std::ceil((hz - 3) / bin) * bin; f <= hz + 3 + 1e-9; f += bin) {
      double re = 0, im = 0;
      for (size_t i = 0; i < n; ++i) {
        const double ph = 2 * kPi * f * static_cast<double>(i) / 48000.0;
        re += w[i] * pcm[i] * std::cos(ph);
        im -= w[i] * pcm[i] * std::sin(ph);
      }
      power += 2 * (re * re + im * im) / (static_cast<double>(n) * win_power);
    }
    return 20 * std::log10(std::max(std::sqrt(power) * std::sqrt(2.0), 1e-12));
  };
  EXPECT_NEAR(level(1070), -20, 1.0);
  EXPECT_LE(level(1900), -70.0);
}

TEST_F(ConfRelayTest, SynthTalkerIsForwardedInASubGroupRoomAndStrayPacketsAreDropped) {
  Join({"alice", "bob"});
  StartRelay(false);
  const std::vector<Bytes> tone = OpusTone(700, 2);
  const uint32_t id = relay_->AddSynthTalker(tone);
  ASSERT_EQ(id, kSynthAudioBase);
  relay_->Tick();
  relay_->Tick();
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "relay_test", 5, 0, 2);
  for (const std::string uid : {"alice", "bob"}) {
    const std::vector<Bytes> pkts = AudioTo(uid);
    ASSERT_EQ(pkts.size(), 2u) << uid;
    for (size_t i = 0; i < pkts.size(); ++i) {
      const std::vector<Inner> in = ClientDemux(zone, pkts[i]);
      ASSERT_EQ(in.size(), 1u);
      EXPECT_EQ(in[0].ssrc, id);
      EXPECT_EQ(OpusFromTqa2(in[0].payload.data(), in[0].payload.size()), tone[i]);
    }
  }
  osm_obj_release_default(zone);

  // RTCP, the sender's FEC, a source the sender does not own, a stranger
  // and a runt go nowhere.
  host_.ClearSent();
  Member& alice = members_["alice"];
  In("alice", alice.tx_audio->Protect(Rtp(127, alice.seq++, 0, alice.info.audio_srcid, {1, 2})));
  const Bytes rtcp = {0x81, 205, 0x00, 0x04, 0, 0, 0x03, 0xE8, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  In("alice", rtcp);
  In("alice", members_["alice"].tx_audio->Protect(Rtp(kAudioPt, 1, 0, members_["bob"].info.audio_srcid, {1})));
  In("zed", members_["alice"].SendAudio({1}));
  In("alice", Bytes{0x80, 111, 0});
  const RelayCounters c = relay_->Counters();
  EXPECT_EQ(c.not_relayed, 3u);
  EXPECT_EQ(c.unknown_source, 2u);
  EXPECT_EQ(c.auth_failures, 0u);
  EXPECT_EQ(c.in_packets, 5u);
  EXPECT_TRUE(host_.SentTo("alice").empty());
  EXPECT_TRUE(host_.SentTo("bob").empty());
}

}  // namespace
}  // namespace lcall

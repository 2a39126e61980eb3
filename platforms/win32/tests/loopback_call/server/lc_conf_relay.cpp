// The conference server's media relay (see lc_conf_relay.h for what it
// routes and decides).
#include "platforms/win32/tests/loopback_call/server/lc_conf_relay.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"

namespace lcall {
namespace {

// Length in bytes of the authentication tag that the HMAC-SHA1-80 policies of NewSrtpSession
// append: 80 bits.
constexpr size_t kSrtpTag = 10;
constexpr size_t kMaxPacket = 1500;
// Samples per second, used for the Opus encoders and decoders and for the RTP timestamps derived
// from elapsed time.
constexpr uint32_t kClock = 48000;

// libsrtp2 refuses a second srtp_init once another part of the process
// made it ready; a session that can be made tells it is.
bool LibSrtpReady() {
  // A function-local static is initialised once even with several threads, and the result is kept
  // for the life of the process, a failure included.
  static const bool ok = [] {
    if (srtp_init() == srtp_err_status_ok) return true;
    // Only whether the session can be created matters; it is freed at once. The string just needs
    // the exact length that NewSrtpSession demands.
    srtp_t s = NewSrtpSession(std::string(SRTP_AES_ICM_128_KEY_LEN_WSALT, '\0'), false, 128);
    if (!s) return false;
    srtp_dealloc(s);
    return true;
  }();
  return ok;
}

// Wall-clock time, used to stamp captured packets. Pacing and RTP timestamps use the steady clock,
// which does not jump when the system time is changed.
int64_t UnixNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The channel a talker's audio packet is sent into: the destination of a
// QUARN transport method 1 (channel media) or 3 (channel xcast); 0, the
// main room, for any other packet.
uint32_t AudioDestOf(const uint8_t* pkt, size_t len) {
  // Each step that fails falls back to 0, so a packet without a usable extension block counts as
  // main-room audio rather than as an error. Method 1 with destination 7 gives 7; any other
  // method, or a method without a destination, gives 0.
  cir_rtp_pkt_info_t info{};
  if (!cir_rtp_parse_pkt(pkt, len, &info) || !info.is_rtp || !info.hdr.rtp.x || !info.hdr.rtp.ext) return 0;
  cir_rtp_extension_t ext;
  if (!cir_rtp_extension_init_with_ptr(&ext, info.hdr.rtp.ext) || ext.type != CIR_RTP_EXTENSION_TYPE_QUARN) return 0;
  cir_rtp_trans_method_t tm{};
  if (!cir_rtp_extension_get_trans_method(&ext, &tm)) return 0;
  return (tm.tm == 1 || tm.tm == 3) && tm.has_dst_channel_id ? tm.dst_channel_id : 0;
}

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Size of the whole extension block in bytes. Bytes 2 and 3 hold the big-endian count of 32-bit
// words after the 4-byte header, so 00 03 gives 4 + 4 * 3 = 16.
uint32_t BlockLen(const cir_rtp_extension_t& ext) {
  return 4u + 4u * ((static_cast<uint32_t>(ext.buf[2]) << 8) | ext.buf[3]);
}

// An RTP packet of `ext` (may be null) and the payload.
std::vector<uint8_t> MakeRtp(uint8_t pt, uint8_t marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
                             const cir_rtp_extension_t* ext, const uint8_t* payload, size_t len) {
  const uint32_t ext_len = ext ? BlockLen(*ext) : 0;
  // 12 bytes is the fixed RTP header; no contributing sources are passed below, so nothing else
  // precedes the extension.
  std::vector<uint8_t> pkt(12 + ext_len + len);
  const int n = cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), pt, marker, seq, ts, ssrc, 0,
                                        nullptr, ext ? 1 : 0, ext ? ext->buf : nullptr, ext_len);
  // An empty vector stands for failure. On success n is the length of the header with its
  // extension, which is where the payload goes.
  if (n <= 0) return {};
  if (len) std::memcpy(pkt.data() + n, payload, len);
  return pkt;
}

}  // namespace

// HMAC-SHA256 with the medium name as the key and the block as the message, so one block yields
// different keys for "AUDIO" and "VIDEO". The result is as long as the block: a 30-byte block
// takes the first 30 of the 32 MAC bytes. An empty block or an HMAC failure gives an empty key.
std::string DeriveStreamKey(const std::string& block, const char* medium) {
  if (block.empty()) return {};
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  if (!HMAC(EVP_sha256(), medium, static_cast<int>(std::strlen(medium)), reinterpret_cast<const uint8_t*>(block.data()),
            block.size(), mac, &mac_len))
    return {};
  std::string key(block.size(), '\0');
  std::memcpy(key.data(), mac, std::min<size_t>(key.size(), mac_len));
  return key;
}

// Returns null for a key of the wrong length or when libsrtp2 refuses the policy. The caller owns
// the session and must release it with srtp_dealloc, as ~SrtpSession does.
srtp_t NewSrtpSession(const std::string& key, bool inbound, uint16_t window) {
  if (key.size() != SRTP_AES_ICM_128_KEY_LEN_WSALT) return nullptr;
  srtp_policy_t pol;
  std::memset(&pol, 0, sizeof(pol));
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
  // A wildcard policy: one session covers every SSRC in its direction, and libsrtp2 sets up a
  // stream for each SSRC as it first appears.
  pol.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
  // libsrtp2 copies the key into the session as it makes it.
  std::string copy = key;
  pol.key = reinterpret_cast<uint8_t*>(copy.data());
  pol.window_size = window;
  pol.allow_repeat_tx = 0;
  srtp_t s = nullptr;
  return srtp_create(&s, &pol) == srtp_err_status_ok ? s : nullptr;
}

// Puts one header byte in front of an Opus packet and reuses the two low bits of its TOC byte,
// which are free only for code 0, a single frame; other codes give an empty result. With voice
// set, 78 .. becomes 00 79 .., one byte longer.
std::vector<uint8_t> Tqa2FromOpus(const uint8_t* opus, size_t len, bool voice) {
  if (len < 1 || (opus[0] & 0x03) != 0) return {};
  std::vector<uint8_t> out;
  out.reserve(len + 1);
  out.push_back(0x00);  // chunk id 0, no silence indication
  out.push_back(static_cast<uint8_t>((opus[0] & 0xFC) | (voice ? 1 : 0)));
  out.insert(out.end(), opus + 1, opus + len);
  return out;
}

// The reverse of Tqa2FromOpus: 00 79 .. becomes 78 .. again. The voice bit is cleared with the
// other low bit and is not passed on, and the value of the first byte is not looked at.
std::vector<uint8_t> OpusFromTqa2(const uint8_t* payload, size_t len) {
  // The audio payload header, then the single-frame form (bit 1 clear).
  if (len < 2 || (payload[1] & 0x02) != 0) return {};
  std::vector<uint8_t> out(payload + 1, payload + len);
  out[0] &= 0xFC;  // the TOC: config and stereo, code 0
  return out;
}

// Owns one libsrtp2 session. The derived key is kept beside it so that Session can tell when a
// member's keys have changed.
struct ConfRelay::SrtpSession {
  srtp_t s = nullptr;
  std::string key;
  ~SrtpSession() {
    if (s) srtp_dealloc(s);
  }
};

ConfRelay::ConfRelay(Host host, Options opt) : host_(std::move(host)), opt_(std::move(opt)) {}

// The functions hold the bare server pointer, so the server has to outlive every use of the
// returned Host.
ConfRelay::Host ConfRelay::HostOf(ConfServer* srv) {
  Host h;
  h.view = [srv] { return srv->View(); };
  h.send = [srv](const std::string& uid, const uint8_t* d, size_t n) { return srv->SendMedia(uid, d, n); };
  h.add_synth = [srv] { return srv->AddSynthTalker(); };
  h.set_audio_dest = [srv](const std::string& uid, uint32_t chan) { return srv->SetAudioDest(uid, chan); };
  return h;
}

// The relay thread uses the codecs, so it has to be joined before they are destroyed.
ConfRelay::~ConfRelay() {
  Stop();
  for (auto& [id, t] : talkers_) opus_decoder_destroy(t.dec);
  for (auto& [uid, r] : receivers_) opus_encoder_destroy(r.enc);
}

bool ConfRelay::Start() {
  // A joinable thread means the relay is already running. Stop joins it, after which Start can be
  // called again.
  if (thread_.joinable() || !LibSrtpReady()) return false;
  if (!opt_.pcap_path.empty()) {
    std::lock_guard<std::mutex> g(mu_);
    if (!pcap_.Open(opt_.pcap_path)) return false;
    pcap_open_ = true;
  }
  {
    std::lock_guard<std::mutex> g(inbox_mu_);
    // Cleared before the thread starts; a flag left over from an earlier Stop would end the new
    // loop on its first pass.
    stop_ = false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// The order matters: first cut the input, then let the thread drain its inbox and end, and only
// then close the capture, because packets handled during the drain are still written to it.
void ConfRelay::Stop() {
  if (attached_) {
    attached_->SetMediaIn(nullptr);
    // Hooks run on the server's queue: once a call there returns, none is
    // still inside Input.
    attached_->server().base().Run([] {});
    attached_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(inbox_mu_);
    stop_ = true;
  }
  inbox_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(mu_);
  if (pcap_open_) pcap_.Close();
  pcap_open_ = false;
}

void ConfRelay::Attach(ConfServer* srv) {
  attached_ = srv;
  // The hook holds a bare pointer to this relay, so it must be removed before the relay goes away.
  // attached_ is remembered so that Stop can do that.
  srv->SetMediaIn([this](const std::string& uid, const uint8_t* d, size_t n) { Input(uid, d, n); });
}

// Runs on the caller's thread and only copies the packet into the inbox; decryption and routing
// happen later in Handle on the relay thread. When the inbox is full the new packet is dropped and
// the queued ones stay.
void ConfRelay::Input(const std::string& uid, const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> g(inbox_mu_);
    if (inbox_.size() >= kMaxInbox) {
      // Counted apart: the hook must never wait for the relay's state.
      inbox_dropped_++;
      return;
    }
    inbox_.push_back(Packet{uid, std::vector<uint8_t>(data, data + size)});
    queued_++;
  }
  // Loop and Flush wait on the same condition variable, so waking a single waiter might reach the
  // wrong one.
  inbox_cv_.notify_all();
}

// Waits for the packets accepted before the call; later ones do not extend the wait. With queued_
// at 10 and done_ at 7 it returns true once done_ reaches 10, or false on timeout.
bool ConfRelay::Flush(int timeout_ms) {
  std::unique_lock<std::mutex> g(inbox_mu_);
  const uint64_t target = queued_;
  return inbox_cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return done_ >= target; });
}

// inbox_mu_ is held except around Handle and Tick. Input can therefore queue packets while they
// work, and the loop never takes mu_ while holding the inbox lock.
void ConfRelay::Loop() {
  auto next = std::chrono::steady_clock::now() + kPeriod;
  std::unique_lock<std::mutex> g(inbox_mu_);
  for (;;) {
    // Without its own timer the loop wakes only for packets or a stop, and periods advance only
    // when Tick is called from outside.
    if (opt_.own_timer) {
      inbox_cv_.wait_until(g, next, [&] { return stop_ || !inbox_.empty(); });
    } else {
      inbox_cv_.wait(g, [&] { return stop_ || !inbox_.empty(); });
    }
    while (!inbox_.empty()) {
      Packet p = std::move(inbox_.front());
      inbox_.pop_front();
      g.unlock();
      Handle(p);
      g.lock();
      // Counted after Handle has returned, so a successful Flush means the packets were processed
      // and not merely taken from the inbox.
      done_++;
      inbox_cv_.notify_all();
    }
    // Tested only once the inbox is empty, so packets already queued when Stop is called are still
    // handled.
    if (stop_) return;
    const auto now = std::chrono::steady_clock::now();
    if (opt_.own_timer && now >= next) {
      g.unlock();
      Tick();
      g.lock();
      // Advanced from the planned time and not from now, so late wake-ups do not add up to drift.
      // A loop that is a few periods behind runs the missed ticks one right after the other.
      next += kPeriod;
      // After a long stall the clock starts over rather than catching up
      // with a burst.
      if (now - next > 5 * kPeriod) next = now + kPeriod;
    }
  }
}

RelayCounters ConfRelay::Counters() {
  std::lock_guard<std::mutex> g(mu_);
  RelayCounters c = counters_;
  // Packets dropped by Input never reached Handle, so they are added to both totals here to keep
  // arrivals and losses consistent.
  c.in_packets += inbox_dropped_;
  c.not_relayed += inbox_dropped_;
  return c;
}

// Gives each uid a made-up port for the capture, two apart: the first gets kFirstMemberPort, the
// third kFirstMemberPort + 4. A uid seen before keeps its port. The caller holds mu_.
uint16_t ConfRelay::PortOf(const std::string& uid) {
  auto it = ports_.find(uid);
  if (it != ports_.end()) return it->second;
  const uint16_t port = static_cast<uint16_t>(kFirstMemberPort + 2 * ports_.size());
  ports_[uid] = port;
  return port;
}

// Captures packets in their encrypted form: Handle calls it before unprotecting and SendTo after
// protecting. Incoming packets that are refused later appear in the capture too.
void ConfRelay::Pcap(bool in, const std::string& uid, const uint8_t* data, size_t len) {
  if (!pcap_open_) return;
  const uint16_t port = PortOf(uid);
  pcap_.WriteUdp(UnixNs(), in ? port : kServerPort, in ? kServerPort : port, data, len);
}

// Finds or makes the SRTP session for one member, medium and direction, under a name such as
// "in/AUDIO/" plus the uid. The map keeps ownership, so the pointer holds only until the slot is
// replaced. The caller holds mu_.
ConfRelay::SrtpSession* ConfRelay::Session(const std::string& uid, const char* medium, bool inbound,
                                           const std::string& block) {
  const std::string key = DeriveStreamKey(block, medium);
  if (key.size() < SRTP_AES_ICM_128_KEY_LEN_WSALT) return nullptr;
  const std::string name = std::string(inbound ? "in/" : "out/") + medium + "/" + uid;
  auto& slot = sessions_[name];
  // A member that left and came back has new keys: a new session.
  if (slot && slot->key == key) return slot.get();
  // Replacing the slot frees the old session, and its replay and rollover state goes with it.
  slot = std::make_unique<SrtpSession>();
  slot->key = key;
  slot->s = NewSrtpSession(key, inbound, 1024);
  if (!slot->s) {
    // Leaves the slot empty, so the next packet tries again instead of finding a session without a
    // handle.
    slot.reset();
    return nullptr;
  }
  return slot.get();
}

void ConfRelay::Handle(const Packet& p) {
  std::lock_guard<std::mutex> g(mu_);
  counters_.in_packets++;
  Pcap(true, p.uid, p.bytes.data(), p.bytes.size());
  // The shortest packet let through is 22 bytes: the 12-byte RTP header plus the 10-byte tag.
  if (p.bytes.size() < 12 + kSrtpTag || p.bytes.size() > kMaxPacket || !cir_rtp_is_rtp_pkt(p.bytes.data())) {
    counters_.not_relayed++;
    return;
  }
  ConfServer::MediaView v = host_.view();
  const ConfServer::MemberInfo* from = nullptr;
  for (const auto& m : v.members)
    if (m.uid == p.uid) from = &m;
  // SRTP leaves the RTP header in clear, so the source can be looked up before decryption, which
  // needs to know the medium to choose the session. Zero is refused separately, since it would
  // match a source id that is still 0.
  const uint32_t ssrc = Be32(p.bytes.data() + 8);
  if (!from || ssrc == 0 || (ssrc != from->audio_srcid && ssrc != from->video_srcid && ssrc != from->data_srcid)) {
    counters_.unknown_source++;
    return;
  }
  if (ssrc == from->data_srcid) {
    counters_.not_relayed++;
    return;
  }
  const bool audio = ssrc == from->audio_srcid;
  const char* medium = audio ? "AUDIO" : "VIDEO";
  SrtpSession* in = Session(p.uid, medium, true, from->key_from_member);
  // srtp_unprotect works in place and p is const, hence the copy. It also updates len, which then
  // excludes the tag.
  std::vector<uint8_t> clear = p.bytes;
  int len = static_cast<int>(clear.size());
  if (!in || srtp_unprotect(in->s, clear.data(), &len) != srtp_err_status_ok) {
    counters_.auth_failures++;
    return;
  }
  clear.resize(static_cast<size_t>(len));
  if (audio) {
    // The voice only: the leg's FEC (another payload type under the same
    // source) ends here.
    if (from->audio_pt != 0 && (clear[1] & 0x7F) != from->audio_pt) {
      counters_.not_relayed++;
      return;
    }
    if (!opt_.mix && host_.set_audio_dest) {
      // The talker's packet says where its audio goes; the room learns a
      // change before the packet is routed by it.
      const uint32_t dest = AudioDestOf(clear.data(), clear.size());
      const auto held = v.audio_dest.find(p.uid);
      // A talker with no recorded destination is also reported, even when its packet says 0, so
      // the server gets an entry for it.
      if (held == v.audio_dest.end() || held->second != dest) {
        if (!host_.set_audio_dest(p.uid, dest)) {
          counters_.not_relayed++;
          return;
        }
        // Fetched again so that routing sees the destination just set. This replaces the members
        // that `from` points into, so `from` must not be used after this line.
        v = host_.view();
      }
    }
    RouteAudio(v, p.uid, ssrc, clear.data(), clear.size());
  } else {
    ForwardVideo(v, ssrc, clear.data(), clear.size());
  }
}

// Without mixing the packet goes out at once to everyone who hears it. With mixing only its
// payload is kept, decoded, until the next Step combines the talkers.
void ConfRelay::RouteAudio(const ConfServer::MediaView& v, const std::string& from, uint32_t srcid, const uint8_t* pkt,
                           size_t len) {
  if (!opt_.mix) {
    ForwardXrtp(v, from, srcid, pkt, len);
    return;
  }
  cir_rtp_pkt_info_t info{};
  if (!cir_rtp_parse_pkt(pkt, len, &info) || !info.is_rtp) {
    counters_.undecodable++;
    return;
  }
  PushToMixer(srcid, info.payload, static_cast<size_t>(info.payload_len));
}

// Sends one copy to each member whose hears list has srcid. The inner packet keeps the talker's
// sequence number, timestamp and source; the outer one, which carries it as payload, has the
// receiver's audio source and its own numbering. A failure for one receiver is counted and the
// loop goes on to the next.
void ConfRelay::ForwardXrtp(const ConfServer::MediaView& v, const std::string& from, uint32_t srcid, const uint8_t* pkt,
                            size_t len) {
  cir_rtp_pkt_info_t info{};
  if (!cir_rtp_parse_pkt(pkt, len, &info) || !info.is_rtp) {
    counters_.not_relayed++;
    return;
  }
  const cir_rtp_hdr_t& h = info.hdr.rtp;
  // The talker's own QUARN elements stay; other kinds of block are dropped.
  cir_rtp_extension_t own;
  bool have_own = false;
  if (h.x && h.ext) {
    cir_rtp_extension_t tmp;
    if (cir_rtp_extension_init_with_ptr(&tmp, h.ext) && tmp.type == CIR_RTP_EXTENSION_TYPE_QUARN) {
      own = tmp;
      have_own = true;
    }
  }
  for (const auto& to : v.members) {
    // Step passes an empty uid for synthetic talkers, which are not skipped as anyone's own voice.
    if (to.uid == from) continue;
    auto hit = v.hears.find(to.uid);
    if (hit == v.hears.end()) continue;
    const ConfServer::Heard* heard = nullptr;
    for (const auto& e : hit->second)
      if (e.srcid == srcid) heard = &e;
    if (!heard) continue;

    // Left zeroed for channel 0, the main room. The method is rewritten for each receiver, because
    // receivers may hear the same talker through different channels.
    cir_rtp_trans_method_t tm{};
    if (heard->chan_id != 0) {
      tm.tm = 1;
      tm.has_dst_channel_id = true;
      tm.dst_channel_id = heard->chan_id;
    }
    cir_rtp_extension_t ext;
    // The comma expression first takes a fresh copy of the talker's block, so one receiver's
    // method never leaks into the next one's packet. If the method cannot be set in that copy, a
    // new block with nothing but the method is used.
    if (!have_own || !(ext = own, cir_rtp_extension_set_trans_method(&ext, &tm))) {
      cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
      if (!cir_rtp_extension_set_trans_method(&ext, &tm)) {
        counters_.send_failures++;
        continue;
      }
    }
    const std::vector<uint8_t> inner =
        MakeRtp(h.pt, h.marker, h.seq, h.ts, srcid, &ext, info.payload, static_cast<size_t>(info.payload_len));
    // The length field written below has 14 usable bits, so 16383 is the largest inner packet it
    // can describe.
    if (inner.empty() || inner.size() >= 16384) {
      counters_.send_failures++;
      continue;
    }
    // The outer block: the PLD element with the inner packet's length as a
    // 2-byte variable-length integer.
    const uint8_t pld[4] = {CIR_RTP_XTN_ID_PLD, 1, static_cast<uint8_t>(0x40 | (inner.size() >> 8)),
                            static_cast<uint8_t>(inner.size())};
    cir_rtp_extension_t outer;
    cir_rtp_extension_init(&outer, CIR_RTP_EXTENSION_TYPE_QUARN);
    if (!cir_rtp_extension_add_elem(&outer, pld, sizeof(pld), CIR_RTP_EXTENSION_TYPE_QUARN)) {
      counters_.send_failures++;
      continue;
    }
    const uint32_t ssrc = to.audio_rx_srcid ? to.audio_rx_srcid : kRoomAudioSrcid;
    // Keyed by receiver and source id, so a receiver that is given another audio source starts a
    // new numbering.
    OutStream& os = out_streams_[to.uid + "/" + std::to_string(ssrc)];
    const auto now = std::chrono::steady_clock::now();
    if (!os.started) {
      os.started = true;
      os.t0 = now;
      // The starting values are computed from the source id, so they differ between sources yet
      // repeat from run to run. Overflow simply wraps.
      os.seq = static_cast<uint16_t>(ssrc * 7919u);
      os.ts0 = ssrc * 104729u;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - os.t0).count();
    // Elapsed time in 48 kHz samples: 20 ms is 20,000,000 ns, times 48000 over 1,000,000,000 gives
    // 960. Multiplying first keeps the part that dividing first would lose.
    const uint32_t ts = os.ts0 + static_cast<uint32_t>(static_cast<uint64_t>(ns) * kClock / 1000000000ull);
    std::vector<uint8_t> out = MakeRtp(h.pt, 0, os.seq, ts, ssrc, &outer, inner.data(), inner.size());
    if (SendTo(to, "AUDIO", std::move(out))) {
      os.seq++;
      counters_.xrtp_out++;
    }
  }
}

// The forwards list decides who gets the video. The decrypted packet goes out with its header
// unchanged, so the receiver sees the sender's source id, sequence number and timestamp. A forward
// to someone no longer in the view is skipped.
void ConfRelay::ForwardVideo(const ConfServer::MediaView& v, uint32_t srcid, const uint8_t* pkt, size_t len) {
  for (const Forward& f : v.forwards) {
    if (f.srcid != srcid) continue;
    const ConfServer::MemberInfo* to = nullptr;
    for (const auto& m : v.members)
      if (m.uid == f.to) to = &m;
    if (!to) continue;
    if (SendTo(*to, "VIDEO", std::vector<uint8_t>(pkt, pkt + len))) counters_.video_out++;
  }
}

// The single way out for audio and video: encrypt for the receiver, capture, then hand to the
// host. The packet is taken by value because srtp_protect rewrites it in place.
bool ConfRelay::SendTo(const ConfServer::MemberInfo& to, const char* medium, std::vector<uint8_t> pkt) {
  SrtpSession* s = Session(to.uid, medium, false, to.key_to_member);
  if (pkt.empty() || !s) {
    counters_.send_failures++;
    return false;
  }
  // len is read before the buffer grows: srtp_protect needs the plain length going in and room
  // behind it for the trailer, and sets len to the protected length.
  int len = static_cast<int>(pkt.size());
  pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN);
  if (srtp_protect(s->s, pkt.data(), &len) != srtp_err_status_ok) {
    counters_.send_failures++;
    return false;
  }
  pkt.resize(static_cast<size_t>(len));
  Pcap(false, to.uid, pkt.data(), pkt.size());
  if (!host_.send(to.uid, pkt.data(), pkt.size())) {
    counters_.send_failures++;
    return false;
  }
  return true;
}

void ConfRelay::PushToMixer(uint32_t srcid, const uint8_t* payload, size_t len) {
  const std::vector<uint8_t> opus = OpusFromTqa2(payload, len);
  // One decoder for each source, because Opus carries state from frame to frame and sharing one
  // would mix up the talkers.
  Talker& t = talkers_[srcid];
  if (!t.dec) {
    int err = 0;
    t.dec = opus_decoder_create(kClock, 1, &err);
    if (err != OPUS_OK) t.dec = nullptr;
  }
  std::vector<float> pcm(kFrameSamples);
  // Every failure becomes -1. Only a frame of exactly kFrameSamples is accepted, since Mix adds
  // the talkers up sample by sample over that length.
  const int n = opus.empty() || !t.dec ? -1
                                       : opus_decode_float(t.dec, opus.data(), static_cast<opus_int32>(opus.size()),
                                                           pcm.data(), kFrameSamples, 0);
  if (n != kFrameSamples) {
    counters_.undecodable++;
    return;
  }
  // When a talker delivers faster than Mix consumes, the oldest frames are discarded, which bounds
  // the delay the queue can add.
  t.frames.push_back(std::move(pcm));
  while (t.frames.size() > kMaxQueuedFrames) t.frames.pop_front();
}

// The frames are played in a loop, one for each Step. An empty list is refused because Step
// indexes the list and takes a remainder by its size. 0 means that no talker was added.
uint32_t ConfRelay::AddSynthTalker(std::vector<std::vector<uint8_t>> opus) {
  if (opus.empty()) return 0;
  const uint32_t id = host_.add_synth ? host_.add_synth() : 0;
  if (id == 0) return 0;
  std::lock_guard<std::mutex> g(mu_);
  Synth s;
  s.srcid = id;
  s.opus = std::move(opus);
  s.seq = static_cast<uint16_t>(id * 31u);
  s.ts = id * 4099u;
  synths_.push_back(std::move(s));
  return id;
}

// The locking entry to Step, called by Loop when it runs its own timer and otherwise by whoever
// drives the relay. Step itself expects mu_ to be held.
void ConfRelay::Tick() {
  std::lock_guard<std::mutex> g(mu_);
  Step();
}

void ConfRelay::Step() {
  // Counted before the early return, because Mix derives its timestamps from this number.
  ticks_++;
  if (synths_.empty() && !opt_.mix) return;
  // One view serves the whole step, so the synthetic talkers and the mix work from the same
  // membership.
  const ConfServer::MediaView v = host_.view();
  for (Synth& s : synths_) {
    const std::vector<uint8_t>& op = s.opus[s.next];
    // Wraps at the end of the list: with three frames the order is 0, 1, 2, 0.
    s.next = (s.next + 1) % s.opus.size();
    const std::vector<uint8_t> payload = Tqa2FromOpus(op.data(), op.size(), true);
    counters_.synth_frames++;
    if (opt_.mix) {
      PushToMixer(s.srcid, payload.data(), payload.size());
    } else {
      // As a member would send it: the members' audio payload type.
      uint8_t pt = 0;
      // The last member with a non-zero audio payload type decides; with none it stays 0.
      for (const auto& m : v.members)
        if (m.audio_pt) pt = static_cast<uint8_t>(m.audio_pt);
      const std::vector<uint8_t> pkt = MakeRtp(pt, 0, s.seq, s.ts, s.srcid, nullptr, payload.data(), payload.size());
      ForwardXrtp(v, std::string(), s.srcid, pkt.data(), pkt.size());
    }
    // Both advance on every step, whether or not anyone heard the frame, so the stream stays
    // continuous.
    s.seq++;
    s.ts += kFrameSamples;
  }
  if (opt_.mix) Mix(v);
}

// Builds a separate mix for each receiver from the talkers it hears, then encodes and sends it.
// Each talker's frame is taken once and shared by all the receivers.
void ConfRelay::Mix(const ConfServer::MediaView& v) {
  // Each talker gives this period's frame, if it has one.
  std::map<uint32_t, std::vector<float>> now;
  for (auto& [id, t] : talkers_) {
    if (t.frames.empty()) continue;
    now[id] = std::move(t.frames.front());
    t.frames.pop_front();
  }
  if (now.empty()) return;
  for (const auto& to : v.members) {
    auto hit = v.hears.find(to.uid);
    if (hit == v.hears.end()) continue;
    std::vector<float> sum(kFrameSamples, 0.0f);
    size_t heard = 0;
    // The order of the hears list is the priority: the first kMaxHeard talkers with a frame this
    // period are mixed. One without a frame does not use up a place.
    for (const auto& e : hit->second) {
      // Never the receiver's own voice, whatever the view says.
      if (heard == kMaxHeard || e.srcid == to.audio_srcid) continue;
      auto f = now.find(e.srcid);
      if (f == now.end()) continue;
      for (int i = 0; i < kFrameSamples; ++i) sum[i] += f->second[i];
      heard++;
    }
    // Nothing is sent for a silent period. The sequence number stays put while the timestamp moves
    // on, so the receiver sees a pause and not a loss.
    if (heard == 0) continue;
    double energy = 0;
    for (float& s : sum) {
      // Summed voices can leave the valid range: 0.7 + 0.6 gives 1.3, which is cut to 1.0. The
      // energy is taken from the cut value, which is what gets encoded.
      s = std::clamp(s, -1.0f, 1.0f);
      energy += static_cast<double>(s) * s;
    }
    Receiver& r = receivers_[to.uid];
    if (!r.enc) {
      int err = 0;
      r.enc = opus_encoder_create(kClock, 1, OPUS_APPLICATION_AUDIO, &err);
      // err carries the outcome of both calls, so the one test below covers them. After a failure
      // the encoder is cleared and the next tick tries again.
      if (err == OPUS_OK) err = opus_encoder_ctl(r.enc, OPUS_SET_BITRATE(kMixBitrate));
      if (err != OPUS_OK) {
        opus_encoder_destroy(r.enc);
        r.enc = nullptr;
        counters_.send_failures++;
        continue;
      }
    }
    // 1275 bytes is the largest size a single Opus frame can have.
    uint8_t opus[1275];
    const opus_int32 n = opus_encode_float(r.enc, sum.data(), kFrameSamples, opus, sizeof(opus));
    // The voice bit comes from the loudness of the mix: an RMS above 0.001 of full scale, about
    // -60 dB, counts as voice.
    const bool voice = std::sqrt(energy / kFrameSamples) > 1e-3;
    const std::vector<uint8_t> payload =
        n > 0 ? Tqa2FromOpus(opus, static_cast<size_t>(n), voice) : std::vector<uint8_t>();
    if (payload.empty()) {
      counters_.send_failures++;
      continue;
    }
    const uint32_t ssrc = to.audio_rx_srcid ? to.audio_rx_srcid : kRoomAudioSrcid;
    if (!r.out.started) {
      r.out.started = true;
      r.out.seq = static_cast<uint16_t>(ssrc * 7919u);
      r.out.ts0 = ssrc * 104729u;
    }
    // The timestamp counts the relay's periods, silent ones included.
    const uint32_t ts = r.out.ts0 + static_cast<uint32_t>(ticks_ * kFrameSamples);
    std::vector<uint8_t> pkt =
        MakeRtp(static_cast<uint8_t>(to.audio_pt), 0, r.out.seq, ts, ssrc, nullptr, payload.data(), payload.size());
    if (SendTo(to, "AUDIO", std::move(pkt))) counters_.mixed_out++;
    // The sequence number moves with every packet made, so a refused send
    // shows as a loss.
    r.out.seq++;
  }
}

}  // namespace lcall

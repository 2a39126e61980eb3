// Two MXTP transports end to end over the media link simulator under the
// manual clock: four kinds of session at once over a lossy, reordering,
// duplicating link with SRTP; the RTP packets on the wire as tshark and the
// independent Python reader see them; the x-cast header extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "media/transport/tests/cir_mxtp_trans_harness.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/tests/cir_transport_pcap.h"

namespace {

using namespace mxtp_trans_test;

// The byte a test stream carries at offset k (stream `seed`).
uint8_t StreamByte(uint32_t seed, uint64_t k) { return static_cast<uint8_t>(k * 131 + (k >> 9) + seed * 17); }
std::vector<uint8_t> StreamBytes(uint32_t seed, uint64_t from, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = StreamByte(seed, from + i);
  return v;
}

uint64_t Fnv1a(const std::vector<uint8_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}

class LinkTest : public TransFixture {
 protected:
  // Accepts every announced stream with a sink of its own.
  void AcceptIncoming(End& e) {
    for (const Event& ev : Events(CIR_EVENT_MXTP_TRANS_SESS_INCOMING, e.trans)) {
      const uint32_t id = static_cast<uint32_t>(ev.args[0]);
      if (accepted_.count(id)) continue;
      accepted_.insert(id);
      ASSERT_NE(nullptr, RxSess(e, id, ev.text.c_str(), &sinks_[id]));
    }
  }
  std::map<uint32_t, Sink> sinks_;
  std::set<uint32_t> accepted_;
};

// Reordering comes from the held-back packets alone: per-packet jitter would
// shuffle every burst, and each packet taken out of order asks the receiver
// for an acknowledgement at once.
cir_link_sim_params_t Lossy() {
  cir_link_sim_params_t p{};
  p.base_delay_ms = 20;
  p.loss = 0.05;
  p.reorder = 0.05;
  p.dup = 0.03;
  return p;
}

TEST_F(LinkTest, FourKindsOfSessionCrossALossyLinkWithSrtp) {
  OpenPair(true);
  Link(Lossy(), Lossy(), 7);
  enum : uint32_t { kRelByte = 1, kRelMsg = 2, kUnrelByte = 3, kUnrelMsg = 4 };
  cir_mxtp_sess_t* rb = TxSess(A(), kRelByte, "data", CIR_MXTP_SESS_RELIABLE_BYTE);
  cir_mxtp_sess_t* rm = TxSess(A(), kRelMsg, "data", CIR_MXTP_SESS_RELIABLE_MESSAGE);
  cir_mxtp_sess_t* ub = TxSess(A(), kUnrelByte, "data", CIR_MXTP_SESS_UNRELIABLE_BYTE);
  cir_mxtp_sess_t* um = TxSess(A(), kUnrelMsg, "data", CIR_MXTP_SESS_UNRELIABLE_MESSAGE);
  ASSERT_TRUE(rb && rm && ub && um);

  // 2 MB of reliable bytes in 64 KB frames; messages of sizes that cut
  // across packets; unreliable frames and messages alongside.
  const size_t kReliable = 2u << 20;
  std::vector<uint8_t> sent_rb;
  for (size_t off = 0; off < kReliable; off += 65536) {
    const auto f = StreamBytes(kRelByte, off, 65536);
    sent_rb.insert(sent_rb.end(), f.begin(), f.end());
    ASSERT_EQ(CIR_OK, Send(rb, f));
  }
  std::vector<std::vector<uint8_t>> sent_rm, sent_um;
  std::map<uint64_t, std::vector<uint8_t>> um_at;  // unreliable messages by stream offset
  uint64_t um_off = 0, ub_off = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    sent_rm.push_back(StreamBytes(kRelMsg + i, 0, 100 + i * 397));
    ASSERT_EQ(CIR_OK, Send(rm, sent_rm.back()));
    sent_um.push_back(StreamBytes(kUnrelMsg + i, 0, 300 + i * 151));
    um_at[um_off] = sent_um.back();
    um_off += sent_um.back().size();
    ASSERT_EQ(CIR_OK, Send(um, sent_um.back()));
    ASSERT_EQ(CIR_OK, Send(ub, StreamBytes(kUnrelByte, ub_off, 1200)));
    ub_off += 1200;
  }

  for (int i = 0; i < 120 && (sinks_[kRelByte].Bytes() < kReliable || sinks_[kRelMsg].frames.size() < sent_rm.size());
       ++i) {
    Run(100, 2);
    AcceptIncoming(B());
  }
  ASSERT_EQ(4u, accepted_.size()) << "every stream announced and accepted";

  // Reliable bytes: complete and in order.
  const std::vector<uint8_t> got_rb = sinks_[kRelByte].Joined();
  ASSERT_EQ(kReliable, got_rb.size());
  EXPECT_EQ(Fnv1a(sent_rb), Fnv1a(got_rb));
  // Reliable messages: whole, in order.
  ASSERT_EQ(sent_rm.size(), sinks_[kRelMsg].frames.size());
  for (size_t i = 0; i < sent_rm.size(); ++i) EXPECT_EQ(sent_rm[i], sinks_[kRelMsg].frames[i]) << "message " << i;
  // Unreliable bytes: what arrived is what was sent at its offset.
  const Sink& ubs = sinks_[kUnrelByte];
  for (size_t i = 0; i < ubs.frames.size(); ++i)
    EXPECT_EQ(StreamBytes(kUnrelByte, ubs.offsets[i], ubs.frames[i].size()), ubs.frames[i]) << "piece " << i;
  EXPECT_GT(ubs.Bytes(), 0u);
  // Unreliable messages: whole or not at all.
  const Sink& ums = sinks_[kUnrelMsg];
  EXPECT_GT(ums.frames.size(), 0u);
  for (size_t i = 0; i < ums.frames.size(); ++i) {
    auto it = um_at.find(ums.offsets[i]);
    ASSERT_NE(um_at.end(), it) << "a message that does not start where one was sent, offset " << ums.offsets[i];
    EXPECT_EQ(it->second, ums.frames[i]);
  }
  // The loss was repaired by retransmissions.
  EXPECT_GT(A().trans->stat.retx_pkt_count, 0u);
  EXPECT_GT(cir_link_sim_dropped(sim_, CIR_LINK_SIM_FWD), 0u);
}

// ---- the wire ---------------------------------------------------------------------------

struct WirePacket {
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  bool marker = false;
  std::string payload;  // hex
};

std::vector<WirePacket> ReadWithTshark(const std::vector<Sent>& sent) {
  cir_test::PcapFile pcap;
  for (const Sent& s : sent) pcap.Add(s.bytes, cir_test::kRtpPort);
  EXPECT_TRUE(pcap.Flush());
  std::vector<WirePacket> out;
  for (const std::string& line : cir_test::TsharkFields(pcap, {"rtp.ssrc", "rtp.seq", "rtp.marker", "rtp.payload"})) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
    if (f.size() != 4) {
      ADD_FAILURE() << "not read as RTP: " << line;
      continue;
    }
    WirePacket w;
    w.ssrc = static_cast<uint32_t>(std::stoul(f[0], nullptr, 0));
    w.seq = static_cast<uint16_t>(std::stoul(f[1]));
    w.marker = f[2] == "1" || f[2] == "True";
    for (char c : f[3])
      if (c != ':') w.payload += c;
    out.push_back(w);
  }
  return out;
}

// One packet as the Python reader sees it.
struct RefPacket {
  uint64_t pn = 0;
  std::vector<uint32_t> types;
  struct Data {
    uint32_t stream_id;
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  std::vector<Data> data;
  std::string error;
};

std::vector<RefPacket> DecodeWithReference(const std::vector<WirePacket>& wire) {
  const std::string in = ::testing::TempDir() + "mxtp_trans_wire.json";
  const std::string out = ::testing::TempDir() + "mxtp_trans_wire.txt";
  {
    std::ofstream f(in);
    f << "[";
    for (size_t i = 0; i < wire.size(); ++i)
      f << (i ? "," : "") << "{\"seq\": " << wire[i].seq << ", \"payload\": \"" << wire[i].payload << "\"}";
    f << "]";
  }
  const std::string cmd = "python3 " CIR_MXTP_REF_PY " --decode " + in + " " + out;
  EXPECT_EQ(0, system(cmd.c_str()));
  std::vector<RefPacket> pkts;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    RefPacket p;
    std::stringstream ss(line);
    std::string word;
    ss >> word;
    if (word == "error") {
      std::getline(ss, p.error);
      pkts.push_back(p);
      continue;
    }
    p.pn = std::stoull(word);
    ss >> word;
    std::stringstream ts(word);
    for (std::string t; std::getline(ts, t, ',');)
      if (t != "-") p.types.push_back(static_cast<uint32_t>(std::stoul(t)));
    while (ss >> word) {
      const size_t a = word.find(':'), b = word.find(':', a + 1);
      RefPacket::Data d{static_cast<uint32_t>(std::stoul(word.substr(0, a))), std::stoull(word.substr(a + 1, b - a - 1)),
                        {}};
      const std::string hex = word.substr(b + 1);
      for (size_t i = 0; i + 1 < hex.size(); i += 2) d.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      p.data.push_back(d);
    }
    pkts.push_back(p);
  }
  return pkts;
}

// Packets the scheduler built carry a session's element; the others (ACKs
// on their own, retransmissions) were sent at once.
bool SentAtOnce(const RefPacket& p) {
  bool session = false;
  for (uint32_t t : p.types) {
    if (t == CIR_MXTP_PKT_ELEM_R_INCLUDE_RETRANS) return true;
    session |= cir_mxtp_pkt_elem_is_stream_type(t);
  }
  return !session;
}

TEST_F(LinkTest, PacketsOnTheWireAreRtpOfConsecutiveNumbersWithTheirData) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  OpenLinked(false);
  const uint32_t kStream = 7;
  cir_mxtp_sess_t* tx = TxSess(A(), kStream, "wire", CIR_MXTP_SESS_RELIABLE_BYTE);
  ASSERT_NE(nullptr, tx);
  const size_t kBytes = 30000;  // more than one tick's burst
  for (size_t off = 0; off < kBytes; off += 5000) ASSERT_EQ(CIR_OK, Send(tx, StreamBytes(kStream, off, 5000)));
  Run(60);
  AcceptIncoming(B());
  Run(400);
  ASSERT_EQ(kBytes, sinks_[kStream].Bytes());

  const std::vector<Sent> sent = SentBy(A());
  const std::vector<WirePacket> wire = ReadWithTshark(sent);
  ASSERT_EQ(sent.size(), wire.size());
  const std::vector<RefPacket> ref = DecodeWithReference(wire);
  ASSERT_EQ(wire.size(), ref.size());

  std::vector<uint8_t> stream(kBytes);
  std::vector<bool> seen(kBytes);
  std::map<uint64_t, std::vector<size_t>> burst_of_tick;  // packets the tick built, in order
  for (size_t i = 0; i < wire.size(); ++i) {
    ASSERT_TRUE(ref[i].error.empty()) << "packet " << i << ": " << ref[i].error;
    EXPECT_EQ(kSsrcA, wire[i].ssrc);
    // The sequence number is the low half of the packet number, and numbers run on by one.
    EXPECT_EQ(static_cast<uint16_t>(ref[i].pn), wire[i].seq);
    if (i > 0) {
      EXPECT_EQ(ref[i - 1].pn + 1, ref[i].pn) << "packet " << i;
    }
    if (SentAtOnce(ref[i]))
      EXPECT_TRUE(wire[i].marker) << "packet " << i << " was sent on its own";
    else
      burst_of_tick[sent[i].tick].push_back(i);
    for (const RefPacket::Data& d : ref[i].data) {
      ASSERT_EQ(kStream, d.stream_id);
      ASSERT_LE(d.offset + d.bytes.size(), kBytes);
      std::copy(d.bytes.begin(), d.bytes.end(), stream.begin() + static_cast<long>(d.offset));
      std::fill(seen.begin() + static_cast<long>(d.offset), seen.begin() + static_cast<long>(d.offset + d.bytes.size()),
                true);
    }
  }
  size_t unmarked = 0, at_once = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    unmarked += !wire[i].marker;
    at_once += SentAtOnce(ref[i]);
  }
  EXPECT_GT(unmarked, 0u) << "no tick sent more than one packet";
  EXPECT_GT(at_once, 0u) << "nothing was sent at once";
  for (const auto& [tick, idx] : burst_of_tick)
    for (size_t k = 0; k < idx.size(); ++k)
      EXPECT_EQ(k + 1 == idx.size(), wire[idx[k]].marker) << "tick " << tick << ", packet " << k << " of " << idx.size();
  EXPECT_EQ(std::vector<bool>(kBytes, true), seen);
  EXPECT_EQ(StreamBytes(kStream, 0, kBytes), stream);
}

TEST_F(LinkTest, XcastExtensionNamesTheDestinationSourceOnDemand) {
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  OpenPair(false);
  EXPECT_EQ(CIR_QUEUED_TASK, Ctrl(A(), CIR_MXTP_TRANS_CTRL_USE_XCAST_EXT));
  // A sends with the x-cast flag, B without; each a frame for destination
  // source 7 and one for none, which the sessions put into packets of their own.
  for (End* e : {&A(), &B()}) {
    cir_mxtp_sess_t* tx = TxSess(*e, 3, "xcast", CIR_MXTP_SESS_UNRELIABLE_MESSAGE);
    ASSERT_NE(nullptr, tx);
    for (uint32_t dst : {7u, 0u}) {
      const std::vector<uint8_t> bytes(100, static_cast<uint8_t>(dst + 1));
      cir_frame_t* f = DataFrame(bytes.data(), bytes.size());
      f->desc.u.data.dst_src = dst;
      ASSERT_EQ(CIR_OK, cir_mxtp_sess_send_frame(tx, f));
      cir_frame_release(f, nullptr, "t");
    }
  }
  Run(20);
  struct Case {
    End* end;
    uint8_t fill;  // the data's bytes: destination + 1
    bool ext;
    uint32_t profile;  // 0x02, then the method byte: on_demand (2) in bits 5-6, word count in bits 0-3
    uint32_t dst;      // the first extension word
  };
  const Case cases[] = {
      {&A(), 8, true, 0x0241, 7},
      {&A(), 1, true, 0x0240, 0},
      {&B(), 8, false, 0, 0},
      {&B(), 1, false, 0, 0},
  };
  std::map<End*, std::vector<std::string>> lines_of;
  for (End* e : {&A(), &B()}) {
    cir_test::PcapFile pcap;
    for (const Sent& s : SentBy(*e)) pcap.Add(s.bytes, cir_test::kRtpPort);
    ASSERT_TRUE(pcap.Flush());
    lines_of[e] = cir_test::TsharkFields(pcap, {"rtp.ext", "rtp.ext.profile", "rtp.hdr_ext", "rtp.payload"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "end " << c.end->index << ", destination " << c.fill - 1);
    const std::vector<std::string>& lines = lines_of[c.end];
    int found = 0;
    for (const std::string& line : lines) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
      f.resize(4);
      // The payload ends with the 100 data bytes.
      std::string tail;
      for (int i = 0; i < 100; ++i) tail += "0123456789abcdef"[c.fill >> 4] + std::string(1, "0123456789abcdef"[c.fill & 15]);
      std::string payload;
      for (char ch : f[3])
        if (ch != ':') payload += ch;
      if (payload.size() < tail.size() || payload.compare(payload.size() - tail.size(), tail.size(), tail) != 0) continue;
      ++found;
      EXPECT_EQ(c.ext, f[0] == "1" || f[0] == "True") << line;
      if (!c.ext) continue;
      EXPECT_EQ(c.profile, std::stoul(f[1], nullptr, 0));
      if (c.dst) {
        EXPECT_EQ(c.dst, std::stoul(f[2].substr(0, f[2].find(',')), nullptr, 0));
      }
      // Our own reader of the block agrees.
      std::vector<uint8_t> blk = {static_cast<uint8_t>(c.profile >> 8), static_cast<uint8_t>(c.profile), 0, 0};
      std::stringstream ws(f[2]);
      uint16_t words = 0;
      for (std::string w; std::getline(ws, w, ',');) {
        if (w.empty()) continue;
        const uint32_t v = static_cast<uint32_t>(std::stoul(w, nullptr, 0));
        for (int sh = 24; sh >= 0; sh -= 8) blk.push_back(static_cast<uint8_t>(v >> sh));
        ++words;
      }
      blk[2] = static_cast<uint8_t>(words >> 8);
      blk[3] = static_cast<uint8_t>(words);
      cir_rtp_extension_t ext{};
      ASSERT_TRUE(cir_rtp_extension_init_with_ptr(&ext, blk.data()));
      cir_rtp_trans_method_t tm{};
      ASSERT_TRUE(cir_rtp_extension_get_trans_method(&ext, &tm));
      EXPECT_EQ(2u, tm.tm);
      EXPECT_EQ(c.dst != 0, tm.has_dst_src_id);
      if (c.dst) {
        EXPECT_EQ(c.dst, tm.dst_src_id);
      }
    }
    EXPECT_EQ(1, found);
  }
}

}  // namespace

// SRTP context and nodes: packets of node_srtp_tx checked by an RFC 3711
// model written with python3's cryptography package (itself checked on the
// key-derivation vectors of RFC 3711 B.3), the model's packets through
// node_srtp_rx, across a sequence-number wrap; tag, replay, RTCP, signal and
// key-length cases; and no key byte in any log line.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_mod_factory_int.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_target.h"
#include "media/transport/cir_node_srtp.h"
#include "media/transport/cir_srtp.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// AES_CM_128 takes a 16-byte master key and a 14-byte salt, 30 bytes together. The last two bytes
// are there for the case that opens with key_len 32.
const uint8_t kKey[32] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F, 0xA3,
                          0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD, 0x49, 0x8A,
                          0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6, 0x5A, 0xA5};

// Covers the first 30 bytes, the part the model needs. The log checks search for the beginning of
// this text.
std::string KeyHex() {
  std::string s;
  char b[3];
  for (int i = 0; i < 30; ++i) {
    snprintf(b, sizeof(b), "%02x", kKey[i]);
    s += b;
  }
  return s;
}

// `len` must be at least 12, because the header is written without a check. The same arguments
// give the same bytes, so a test can build a packet again for comparison.
Bytes RtpPacket(uint16_t seq, size_t len, uint8_t pt = 111) {
  Bytes p(len);
  // RTP version 2 with no padding, extension or CSRC entries, which makes the header exactly 12
  // bytes.
  p[0] = 0x80;
  p[1] = pt;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  const uint32_t ts = seq * 960u;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  const uint32_t ssrc = 0x1234ABCD;
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  // The payload depends on both position and sequence number, so shifted bytes or swapped packets
  // show up in a comparison.
  for (size_t i = 12; i < len; ++i) p[i] = static_cast<uint8_t>(i * 7 + seq);
  return p;
}

// Exchange format with the model: a two-byte big-endian length before each packet, which limits a
// packet to 65535 bytes.
void WriteRecords(const std::string& path, const std::vector<Bytes>& pkts) {
  std::ofstream f(path, std::ios::binary);
  for (const Bytes& p : pkts) {
    const uint8_t n[2] = {static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
    f.write(reinterpret_cast<const char*>(n), 2);
    f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
}

// The inverse of WriteRecords. A file that cannot be opened reads as empty and gives no records,
// so the callers' size or content checks fail.
std::vector<Bytes> ReadRecords(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + 2 <= all.size();) {
    const size_t n = static_cast<size_t>(all[pos]) << 8 | all[pos + 1];
    out.emplace_back(all.begin() + static_cast<long>(pos + 2), all.begin() + static_cast<long>(pos + 2 + n));
    pos += 2 + n;
  }
  return out;
}

// Runs the model; its standard output (the roll-over counter line), or "" on failure.
std::string Model(const std::string& args) {
  // The command goes through the shell, and the arguments are joined with plain spaces, so a path
  // containing a space would be split.
  const std::string cmd = std::string("python3 ") + CIR_TEST_SRTP_MODEL + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[256] = {0};
  std::string out;
  while (fgets(buf, sizeof(buf), p)) out += buf;
  // Output counts only if the script exits with status 0. Callers compare the whole text, so a
  // failed run shows up as a mismatch.
  return pclose(p) == 0 ? out : "";
}

// Registers the two types afresh, whatever the names held before (the
// default registrations' entries, when the engine made them), so every test
// starts from this library's definitions.
void RegisterRealNodes() {
  // A function-local static runs the replacement once per process, however many tests call this.
  static bool done = [] {
    cir_mod_factory_t* reg = _cir_mod_factory_default(CIR_MOD_KIND_NODE);
    for (const char* name : {"node_srtp_tx", "node_srtp_rx"}) {
      // One name can have several entries, so the whole range is cleared before registering anew.
      auto range = reg->map->equal_range(name);
      for (auto it = range.first; it != range.second;) {
        // The entry's reference is released before the erase, which destroys the iterator's
        // element; erase then returns the next position.
        osm_mem_release(it->second);
        it = reg->map->erase(it);
      }
    }
    return cir_node_srtp_tx_register() && cir_node_srtp_rx_register();
  }();
  // A fatal assertion returns from this helper alone; SetUp carries on after it.
  ASSERT_TRUE(done);
}

// Runs SRTP nodes without a pipeline: frames are handed straight to a node's on_media, and a sink
// target records what the node passes on. Work on the modules is run on q_, and each module made
// through Node() is kept until TearDown.
class SrtpNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    RegisterRealNodes();
    q_ = cirtest::MakeQueue("srtp_q");
    evtq_ = osm_evtq_create(nullptr, "srtp_evtq");
    zone_ = cir_frame_zone_create(nullptr, "srtp_zone", 3, 0, 4);
    sink_ = cir_target_create("sink", this, &SrtpNodeTest::OnOut, nullptr);
    ASSERT_TRUE(q_ && evtq_ && zone_ && sink_);
  }
  // Modules go first because they are attached to the sink and were created with both queues. The
  // status is read again after the stop, so a started module can go on to be closed, while one
  // that never opened is just released.
  void TearDown() override {
    for (cir_module_t* m : made_)
      On([&] {
        if (m->status == CIR_MOD_STATUS_STARTED) cir_module_stop(m);
        if (m->status == CIR_MOD_STATUS_OPENED) cir_module_close(m);
        cir_module_release(m);
      });
    cir_target_release(sink_);
    osm_obj_release_default(zone_);
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
  }

  // Copies the bytes out, since the frame belongs to the caller. A signal is stored as the single
  // byte 0xFF, which cannot be mistaken for a packet of 12 bytes or more.
  static int32_t OnOut(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* t = static_cast<SrtpNodeTest*>(user);
    const uint8_t* p = cir_frame_get_pkt(f);
    if (f->desc.format == CIR_FRAME_FMT_SIGNAL)
      t->out_.push_back(Bytes{0xFF});
    else
      t->out_.emplace_back(p, p + cir_frame_get_pkt_len(f));
    t->out_heads_.push_back(f->pkt_head_len);
    return CIR_OK;
  }

  // The callers pass lambdas that capture locals by reference and read the results right
  // afterwards, so this depends on RunOn returning after the function has run.
  void On(const std::function<void()>& fn) { cirtest::RunOn(q_, fn); }

  // Returns null if the factory fails. Otherwise made_ owns the module and the caller must not
  // release it.
  cir_module_t* Node(const char* name) {
    cir_module_t* m = nullptr;
    On([&] { m = cir_mod_factory_create_node(nullptr, name, "bmod", false, q_, evtq_, nullptr, "t"); });
    if (m) {
      made_.push_back(m);
      cir_unit_attach_target(&m->unit, sink_);
    }
    return m;
  }
  // The whole key array is copied whatever key_len says, so a case varies the declared length and
  // not the bytes.
  static cir_media_attr_t Attr(uint32_t suite, uint32_t key_len = 30, uint32_t wnd = 0) {
    cir_media_attr_t a{};
    a.rtp.crypto_type = suite;
    a.rtp.key_len = key_len;
    a.rtp.srtp_wnd_size = wnd;
    memcpy(a.rtp.key, kKey, sizeof(kKey));
    return a;
  }
  bool Open(cir_module_t* m, const cir_media_attr_t& a) {
    bool ok = false;
    // Start is attempted only after a successful open, so false can mean that either step failed.
    On([&] { ok = cir_module_open(m, const_cast<cir_media_attr_t*>(&a)) && cir_module_start(m); });
    return ok;
  }
  // Null stands for a failed creation, open or start, which lets a test check all three with one
  // assertion.
  cir_module_t* Opened(const char* name, uint32_t suite) {
    cir_module_t* m = Node(name);
    if (!m || !Open(m, Attr(suite))) return nullptr;
    return m;
  }
  // A frame over the packet with a 12-byte head, then the node's result.
  int32_t Run(cir_module_t* m, const Bytes& pkt) {
    int32_t r = 0;
    On([&] {
      // The 1500-byte buffer leaves room behind the packet for the authentication tag. The longest
      // packet of the wrap stream is 521 bytes.
      cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 1500, "pkt");
      memcpy(cir_frame_get_pkt(f), pkt.data(), pkt.size());
      // Head and payload lengths are set by hand, so the packet must have at least 12 bytes or the
      // subtraction would wrap.
      cir_frame_set_pkt_layout(f, 12, static_cast<uint32_t>(pkt.size() - 12));
      r = m->def.ops.on_media(m, nullptr, f);
      // Read before the release, as the verdict lives in the frame. Nodes without a verdict to
      // give leave whatever the frame held.
      last_auth_ = f->desc.rtp_desc.auth;
      cir_frame_release(f, nullptr, "test");
    });
    return r;
  }
  int32_t RunSignal(cir_module_t* m, uint32_t type) {
    int32_t r = 0;
    On([&] {
      cir_frame_t* f = cir_frame_create_signal(zone_, type, "--", __LINE__);
      r = m->def.ops.on_media(m, nullptr, f);
      cir_frame_release(f, nullptr, "test");
    });
    return r;
  }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  std::vector<cir_module_t*> made_;
  std::vector<Bytes> out_;
  // Runs parallel to out_: entry i is the head length of output i.
  std::vector<uint32_t> out_heads_;
  uint8_t last_auth_ = CIR_RTP_AUTH_UNCHECKED;  // the verdict left on the last frame run
};

// Sequence numbers 65530..65535, 0..7: the roll-over counter becomes 1.
std::vector<Bytes> WrapStream() {
  std::vector<Bytes> v;
  // The cast wraps 65536 to 0 at i = 6. Lengths grow from 40 to 521 bytes, except index 3 with its
  // fixed 172, so block-aligned and odd payload sizes both occur.
  for (int i = 0; i < 14; ++i) v.push_back(RtpPacket(static_cast<uint16_t>(65530 + i), i == 3 ? 172 : 40 + 37 * i));
  return v;
}

TEST_F(SrtpNodeTest, TxPacketsDecryptInTheRfc3711ModelAcrossAWrap) {
  // Capturing starts before the node is opened, so the lines written while the key is set up are
  // searched too.
  LogCapture log(7);
  // The model is checked first; otherwise a fault in it would look like a fault in the node.
  ASSERT_EQ("selftest ok\n", Model("selftest"));
  cir_module_t* tx = Opened("node_srtp_tx", CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80);
  ASSERT_NE(nullptr, tx);
  const std::vector<Bytes> plain = WrapStream();
  for (const Bytes& p : plain) ASSERT_EQ(CIR_OK, Run(tx, p));
  ASSERT_EQ(plain.size(), out_.size());
  // The 172-byte packet: head 12, payload 170.
  EXPECT_EQ(182u, out_[3].size());
  EXPECT_EQ(12u, out_heads_[3]);
  for (size_t i = 0; i < plain.size(); ++i) {
    // The HMAC_SHA1_80 tag is 80 bits, so each packet grows by 10 bytes.
    EXPECT_EQ(plain[i].size() + 10, out_[i].size());
    EXPECT_NE(0, memcmp(plain[i].data() + 12, out_[i].data() + 12, plain[i].size() - 12)) << "not encrypted " << i;
  }
  const std::string dir = ::testing::TempDir();
  WriteRecords(dir + "/srtp_tx.bin", out_);
  // The packet index is 65536 times the roll-over counter plus the sequence number. The six
  // packets before the wrap use counter 0 and the eight after it use 1; a sender that missed the
  // step would fail the model's tag check.
  ASSERT_EQ("roc=1\n", Model("unprotect " + KeyHex() + " " + dir + "/srtp_tx.bin " + dir + "/srtp_tx_plain.bin"));
  EXPECT_EQ(plain, ReadRecords(dir + "/srtp_tx_plain.bin"));

  // On the wire the header stays plain RTP: tshark reads sequence number,
  // SSRC and payload type as they were sent, the payload 10 bytes longer.
  cir_test::PcapFile pcap;
  for (const Bytes& p : out_) pcap.Add(p, cir_test::kRtpPort);
  ASSERT_TRUE(pcap.Flush());
  const std::vector<std::string> lines =
      cir_test::TsharkFields(pcap, {"rtp.seq", "rtp.ssrc", "rtp.p_type", "rtp.payload"});
  ASSERT_EQ(plain.size(), lines.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    // Index 5 gives 65535 and index 6 gives 0. The trailing bar closes the payload type, so what
    // follows on the line is the payload.
    const std::string want = std::to_string(65530u + i < 65536 ? 65530 + i : i - 6) + "|0x1234abcd|111|";
    EXPECT_EQ(want, lines[i].substr(0, want.size())) << lines[i];
    // The payload field as hex: two characters per byte, tag included.
    EXPECT_EQ((plain[i].size() - 12 + 10) * 2, lines[i].size() - want.size()) << i;
  }

  // No key byte in any line: neither as hex text nor as raw bytes.
  for (const auto& l : log.Lines()) {
    // Eight hex characters are four key bytes, enough to find a key that was logged in part from
    // its beginning.
    EXPECT_EQ(std::string::npos, l.line.find(KeyHex().substr(0, 8))) << l.line;
    // The explicit length keeps the search from depending on a terminating zero.
    EXPECT_EQ(std::string::npos, l.line.find(std::string(reinterpret_cast<const char*>(kKey), 4))) << l.line;
  }
}

TEST_F(SrtpNodeTest, ModelPacketsPassRxThenTagAndReplayAreRefused) {
  LogCapture log(7);
  const std::string dir = ::testing::TempDir();
  const std::vector<Bytes> plain = WrapStream();
  WriteRecords(dir + "/srtp_rx_plain.bin", plain);
  ASSERT_EQ("roc=1\n", Model("protect " + KeyHex() + " " + dir + "/srtp_rx_plain.bin " + dir + "/srtp_rx.bin"));
  const std::vector<Bytes> prot = ReadRecords(dir + "/srtp_rx.bin");
  ASSERT_EQ(plain.size(), prot.size());

  cir_module_t* rx = Opened("node_srtp_rx", CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80);
  ASSERT_NE(nullptr, rx);
  // The last packet is held back, so the tampered copy below has an index the receiver has not
  // seen and is refused for its tag, not as a replay.
  for (size_t i = 0; i + 1 < prot.size(); ++i) {
    ASSERT_EQ(CIR_OK, Run(rx, prot[i])) << i;
    EXPECT_EQ(CIR_RTP_AUTH_ACCEPTED, last_auth_) << i;
  }
  ASSERT_EQ(prot.size() - 1, out_.size());
  for (size_t i = 0; i < out_.size(); ++i) EXPECT_EQ(plain[i], out_[i]) << i;

  Bytes bad = prot.back();
  // The tag is the last 10 bytes, so this flips one bit inside it and leaves header and payload
  // intact.
  bad[bad.size() - 3] ^= 0x01;
  EXPECT_EQ(CIR_ERROR, Run(rx, bad));
  EXPECT_EQ(CIR_RTP_AUTH_REFUSED, last_auth_);
  EXPECT_TRUE(log.HasPart("Failed to unprotect srtp "));
  // The genuine packet must still pass: a refused forgery must not mark its index as received.
  EXPECT_EQ(CIR_OK, Run(rx, prot.back()));
  EXPECT_EQ(CIR_ERROR, Run(rx, prot.back())) << "replayed packet";
  EXPECT_EQ(CIR_RTP_AUTH_REFUSED, last_auth_);
  // Sequence number 65532 lies 11 behind the newest packet, 7, once the wrap is counted. It must
  // be recognised as a replay and not taken for a new packet with a high number.
  EXPECT_EQ(CIR_ERROR, Run(rx, prot[2])) << "replayed packet before the wrap";
  EXPECT_EQ(CIR_RTP_AUTH_REFUSED, last_auth_);
  // Thirteen packets from the loop and the held-back one; none of the refused ones reached the
  // sink.
  EXPECT_EQ(prot.size(), out_.size());

  // A restarted peer starts its index afresh: the context is made anew, so
  // the first packet is accepted again.
  ASSERT_EQ(CIR_OK, RunSignal(rx, CIR_SIGNAL_TYPE_REMOTE_RESTARTED));
  EXPECT_TRUE(log.Has("N.SRTP_RX", "Succ to restart srtp[REMOTE_RESTARTED]"));
  EXPECT_EQ(CIR_OK, Run(rx, prot[0]));
  // back() and not a fixed index, because the signal itself may also have been recorded by the
  // sink.
  EXPECT_EQ(plain[0], out_.back());
}

// Forged packets (anyone who knows the port can send them) are refused one
// by one, but their lines come at most once a second, the count held back
// with the next: 1000 forgeries over three seconds write three or four of
// each line, not a thousand.
TEST_F(SrtpNodeTest, RefusedPacketsAreSaidAtMostOncePerSecond) {
  cir_module_t* rx = Opened("node_srtp_rx", CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80);
  ASSERT_NE(nullptr, rx);
  // From here time moves only by the advance in the loop, so the number of lines does not depend
  // on the machine's speed.
  ASSERT_EQ(0, kdispatch_testclock_enable());
  LogCapture log(7);
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    // The packets are plain RTP without a valid tag. Both the return value and the verdict on the
    // frame must show the refusal.
    refused += Run(rx, RtpPacket(static_cast<uint16_t>(i), 80)) == CIR_ERROR && last_auth_ == CIR_RTP_AUTH_REFUSED;
    // Three million nanoseconds, so 1000 steps make three seconds.
    kdispatch_testclock_advance(3000000ull);
  }
  kdispatch_testclock_disable();
  EXPECT_EQ(1000, refused) << "every forgery is refused";
  EXPECT_TRUE(out_.empty());
  for (const char* line : {"srtp unprotect fail", "Failed to unprotect srtp"}) {
    int n = 0;
    for (const auto& l : log.Lines()) n += l.text.find(line) != std::string::npos;
    EXPECT_GE(n, 3) << line;
    EXPECT_LE(n, 4) << line;
  }
  // The first line comes at 0 ms and the next at 1002 ms, with packet 334. Packets 1 to 333 lie
  // between them.
  EXPECT_TRUE(log.HasPart("(333 more since the last line)")) << "a second of forgeries counted with the next line";
}

TEST_F(SrtpNodeTest, NullSuitePassesUnchangedAndRtcpIsDropped) {
  for (const char* name : {"node_srtp_tx", "node_srtp_rx"}) {
    SCOPED_TRACE(name);
    // The sink is shared by both passes, so the counts below need a clean start.
    out_.clear();
    cir_module_t* m = Opened(name, CIR_SRTP_CRYPTO_TYPE_NULL);
    ASSERT_NE(nullptr, m);
    const Bytes p = RtpPacket(7, 172);
    ASSERT_EQ(CIR_OK, Run(m, p));
    ASSERT_EQ(1u, out_.size());
    // With the null suite no tag is added and no byte changes, in either direction.
    EXPECT_EQ(p, out_[0]);
    // Value 205 in the second byte is an RTCP packet type, which is how the node can tell the
    // packet from RTP.
    Bytes rtcp = RtpPacket(7, 40, 205);  // a transport-layer feedback packet
    EXPECT_EQ(CIR_ERROR, Run(m, rtcp));
    EXPECT_EQ(1u, out_.size());
    cir_module_t* k = Opened(name, CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80);
    ASSERT_NE(nullptr, k);
    // The same drop is expected with a real suite, so it does not come from the null path.
    EXPECT_EQ(CIR_ERROR, Run(k, rtcp));
  }
}

TEST_F(SrtpNodeTest, SignalBeforeOpenPassesOn) {
  LogCapture log(7);
  for (const char* name : {"node_srtp_tx", "node_srtp_rx"}) {
    out_.clear();
    // Created but never opened, so there is no SRTP context yet.
    cir_module_t* m = Node(name);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(CIR_OK, RunSignal(m, CIR_SIGNAL_TYPE_REMOTE_RESTARTED));
    EXPECT_EQ(CIR_OK, RunSignal(m, CIR_SIGNAL_TYPE_PING));
    // Both signals must reach the sink even though the restart had nothing to restart.
    EXPECT_EQ(2u, out_.size()) << name;
  }
  EXPECT_TRUE(log.Has("N.SRTP_RX", "Srtp is not created[REMOTE_RESTARTED]"));
  EXPECT_TRUE(log.Has("N.SRTP_TX", "Srtp is not created[REMOTE_RESTARTED]"));
  // A packet reaching the sender without a context is dropped.
  EXPECT_EQ(CIR_ERROR, Run(made_[0], RtpPacket(1, 50)));
}

TEST_F(SrtpNodeTest, OpenRefusesBadKeysAndWindows) {
  LogCapture log(7);
  // Lengths 30 and 32 are accepted, 29 and 33 refused. A window of 0 opens as well, although 10 is
  // refused, so 0 is not taken as a literal window size.
  struct Case {
    uint32_t key_len, wnd;
    bool ok;
  } cases[] = {
      {29, 0, false}, {33, 0, false}, {0, 0, false}, {30, 10, false},  // libsrtp refuses a window below 64
      {30, 64, true}, {32, 1024, true}, {30, 0, true},
  };
  for (const Case& c : cases) {
    cir_module_t* m = Node("node_srtp_tx");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(c.ok, Open(m, Attr(CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80, c.key_len, c.wnd)))
        << c.key_len << " " << c.wnd;
  }
  EXPECT_TRUE(log.HasPart("srtp create failed. err="));
  EXPECT_TRUE(log.HasPart("Failed to create srtp["));
  // Failed opens report the attempt, and those lines must not show the key either.
  for (const auto& l : log.Lines()) EXPECT_EQ(std::string::npos, l.line.find(KeyHex().substr(0, 8))) << l.line;
}

// The context directly: room for the tag is checked before libsrtp runs.
TEST_F(SrtpNodeTest, ProtectNeedsRoomForTheTag) {
  auto* key = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, 30));
  memcpy(key, kKey, 30);
  cir_srtp_t* ctx = cir_srtp_create(nullptr, "srtp_tx", CIR_SRTP_DIR_SEND, 1, key, 0);
  // The local reference is dropped before the first packet, so the context has to work without it.
  osm_mem_release(key);
  ASSERT_NE(nullptr, ctx);
  for (uint32_t room : {9u, 10u}) {
    // The packet takes 100 bytes and the tag 10, so a room of 9 is one byte short and 10 fits
    // exactly.
    Bytes buf(100 + room);
    const Bytes p = RtpPacket(3, 100);
    memcpy(buf.data(), p.data(), p.size());
    // Created without a buffer of its own and then pointed at buf, so the frame must be released
    // before buf goes out of scope at the end of the pass.
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "ext");
    ASSERT_TRUE(cir_frame_set_buf_with_offset(f, buf.data(), static_cast<uint32_t>(buf.size())));
    cir_frame_set_pkt_layout(f, 12, 88);
    // Both passes use sequence number 3 on one context. The second can succeed because the first
    // was refused before libsrtp saw the packet; libsrtp would otherwise reject the repeated
    // index.
    EXPECT_EQ(room == 10 ? 0 : -100, cir_srtp_protect(ctx, f)) << room;
    // On success the payload grows from 88 to 98 bytes with the tag; on refusal the frame's length
    // stays as it was.
    EXPECT_EQ(room == 10 ? 98u : 88u, cir_frame_get_payload_len(f));
    cir_frame_release(f, nullptr, "test");
  }
  cir_srtp_release(ctx);
}

}  // namespace

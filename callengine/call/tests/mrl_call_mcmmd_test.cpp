// Media commands: the STRM_CTRL packet against Python's struct module and a
// table of received packets; STRM_SPEC payloads against protoc (--decode,
// --decode_raw, --encode) and round trips through the stream-spec object.
#include "callengine/call/mrl_call_mcmmd.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_mcmmd_int.h"
#include "runtime/osm_log.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The module's log lines, to tell which check refused a packet.
struct LogSink {
  // Guards lines: the log writer appends through capture() while the tests search and clear the
  // list.
  std::mutex mu;
  // Keeps growing until ClearLog() is called; the fixture clears it in SetUp, and loops that must
  // tie a line to one packet clear it again.
  std::vector<std::string> lines;
};
// Global because the writer registered in SetUpTestSuite keeps a pointer to it for the rest of the
// process, beyond the life of each fixture.
LogSink g_log;

// Writer callback; data is the g_log pointer given at registration. The text is copied into a
// std::string, so nothing points into the log's own buffer after the return.
void capture(void* data, const osm_log_out_t* out) {
  auto* sink = static_cast<LogSink*>(data);
  std::lock_guard<std::mutex> g(sink->mu);
  sink->lines.emplace_back(out->text);
}

class McmmdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static local runs the lambda once per process. With --gtest_repeat this function is
    // called again, and a second writer on the same sink would then record lines twice.
    static bool ready = [] {
      osm_log_param_t p{1024, OSM_LOG_DBG, OSM_LOG_OPT_TAG};
      osm_log_init(&p);
      osm_log_writer_cfg_t cfg{};
      cfg.lmask = 0xff;
      // Tests search for a line right after the call that logs it, so the line has to be in the
      // sink by the time that call returns.
      cfg.sync = 1;
      osm_log_add_writer_user(capture, &g_log, &cfg);
      return true;
    }();
    (void)ready;
  }
  void SetUp() override {
    // Created before the log is cleared, so lines logged while the zone is set up are not seen by
    // the test body.
    zone_ = osm_zone_create("mcmmd-test");
    ClearLog();
  }
  // Drops the fixture's own reference. Commands retain the zone themselves, so a test still has to
  // release each command and spec it holds, or the zone outlives the test.
  void TearDown() override { osm_obj_release(zone_, "test", __FILE__, __LINE__); }

  static void ClearLog() {
    std::lock_guard<std::mutex> g(g_log.mu);
    g_log.lines.clear();
  }
  // True if one captured line contains part. It looks at everything since the last ClearLog(), so
  // a match may come from an earlier call of the same test.
  static bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> g(g_log.mu);
    for (const auto& l : g_log.lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // The packet of `cmd`, empty when none is built.
  static Bytes Pkt(mrl_call_mcmmd_t* cmd) {
    uint32_t len = 0;
    const uint8_t* p = mrl_call_mcmmd_get_pkt(cmd, &len);
    // Copies the bytes because the command owns the packet and replaces it on the next build.
    // Without the copy, comparing two builds of one command would read a buffer that is already
    // gone.
    return p ? Bytes(p, p + len) : Bytes();
  }

  // Builds a command through the public setters; the caller releases it. A null sender leaves the
  // field unset, while "" sets a sender with empty text, and the two differ on the wire.
  mrl_call_mcmmd_t* StrmCtrl(uint32_t ctrl, uint32_t media, uint32_t reason, const std::vector<uint32_t>& ids,
                             const char* sender) {
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_ctrl_create(zone_);
    mrl_call_mcmmd_strm_ctrl_set_ctrl(cmd, ctrl);
    mrl_call_mcmmd_strm_ctrl_set_media_type(cmd, media);
    mrl_call_mcmmd_strm_ctrl_set_reason(cmd, reason);
    for (uint32_t id : ids) mrl_call_mcmmd_strm_ctrl_add_id(cmd, id);
    if (sender) {
      osm_ostr_t* s = osm_ostr_create_with_str(zone_, sender);
      mrl_call_mcmmd_strm_ctrl_set_sender(cmd, s);
      // The command took its own reference in set_sender, so the one from the creation is given
      // back here.
      osm_ostr_release(s);
    }
    return cmd;
  }

  // The fixture's reference to the zone, held from SetUp to TearDown; tests create their commands,
  // strings and specs from it.
  osm_zone_t* zone_ = nullptr;
};

std::string Hex(const Bytes& b) { return HexOf(b.data(), b.size()); }

// A packet: header {type, seq, payload length, reserved} and the bytes that follow.
Bytes Packet(uint16_t type, uint16_t seq, uint16_t plen, const Bytes& rest, uint16_t reserved = 0) {
  // Fields go out high byte first: type 1, seq 9, plen 16 gives 00 01 00 09 00 10 00 00. The
  // length is taken as given and not computed from rest, which lets a test declare a length that
  // disagrees with the bytes; padding must be part of rest too.
  Bytes b = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),     static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),       static_cast<uint8_t>(plen >> 8), static_cast<uint8_t>(plen),
             static_cast<uint8_t>(reserved >> 8), static_cast<uint8_t>(reserved)};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Python's hex of each struct.pack expression, in one run.
std::vector<std::string> PythonHex(const std::vector<std::string>& exprs) {
  // The program goes to the interpreter on standard input (the "-" argument), so the expressions
  // need no quoting for a command line and one process serves the whole list.
  std::string prog = "import struct,sys\n";
  for (const auto& e : exprs) prog += "print(" + e + ".hex())\n";
  ToolResult r = RunTool(std::string(MRL_TEST_PYTHON) + " -", prog);
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
  // function that returns a vector.
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> out;
  size_t at = 0;
  // Cuts the output at each newline; a last piece without one is dropped.
  for (size_t nl; (nl = r.output.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(r.output.substr(at, nl - at));
  // Missing lines become empty strings, so callers may index the result up to the number of
  // expressions even when Python failed; the comparison then fails instead of reading past the
  // end.
  out.resize(exprs.size());
  return out;
}

// Gives a command line for RunTool, with the include path that finds strm_spec.proto. The
// --decode_raw calls do without it since they need no schema.
std::string Protoc(const std::string& args) {
  return std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES + " " + args;
}

// The payload of a built packet (header and padding cut away).
std::string Payload(const Bytes& pkt) {
  // A refused build reaches this as an empty vector and yields an empty payload.
  if (pkt.size() < 8) return std::string();
  // The length is in bytes 4 and 5, high byte first: 00 0d is 13, so 3 of the 16 bytes after the
  // header are padding. They must go, because protoc would read a zero byte as a tag with field
  // number 0 and reject the message. The packet must hold at least 8 + plen bytes.
  const size_t plen = static_cast<size_t>(pkt[4]) << 8 | pkt[5];
  return std::string(pkt.begin() + 8, pkt.begin() + 8 + static_cast<std::ptrdiff_t>(plen));
}

TEST(McmmdNames, TypeAndControlNames) {
  EXPECT_STREQ(mrl_call_mcmmd_type_str(1), "STRM_CTRL");
  EXPECT_STREQ(mrl_call_mcmmd_type_str(2), "STRM_SPEC");
  EXPECT_STREQ(mrl_call_mcmmd_type_str(0), "undefined-mcmmd-type");
  EXPECT_STREQ(mrl_call_mcmmd_type_str(3), "undefined-mcmmd-type");
  // The index is the control value. The first and last entries check the values just outside the
  // range 1 to 4.
  const char* ctrl[] = {"undefined-strm-ctrl-type", "START", "STOP", "PAUSE", "RESUME", "undefined-strm-ctrl-type"};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_STREQ(mrl_call_mcmmd_strm_ctrl_type_str(i), ctrl[i]) << i;
}

// ---- STRM_CTRL: building ---------------------------------------------------------------

TEST_F(McmmdTest, StrmCtrlPacketMatchesPythonStruct) {
  // '>' means big-endian without alignment gaps. After the four header fields come control and id
  // count (16 bits each), media type and reason (32 bits each), the ids, then the sender's length
  // and text. In the second packet the length 3 counts the NUL of "ab", the payload is 12 + 4 + 2
  // + 3 = 21, and 3x is padding that the length field leaves out.
  const std::vector<std::string> want = PythonHex({
      "struct.pack('>HHHHHHII', 1, 0, 12, 0, 0, 0, 0, 0)",
      "struct.pack('>HHHHHHIIIH3s3x', 1, 0, 21, 0, 1, 1, 1, 0, 101, 3, b'ab\\0')",
      "struct.pack('>HHHHHHIIIII', 1, 0, 24, 0, 3, 3, 6, 0x01020304, 1, 0xffffffff, 3)",
  });
  mrl_call_mcmmd_t* empty = mrl_call_mcmmd_strm_ctrl_create(zone_);
  Bytes pkt = Pkt(empty);
  // 8 header bytes and 12 fixed payload bytes; 12 is already a multiple of 4, so nothing is
  // padded.
  ASSERT_EQ(pkt.size(), 20u);
  EXPECT_EQ(Hex(pkt).substr(0, 16), "00010000000c0000");
  EXPECT_EQ(Hex(pkt), want[0]);
  EXPECT_TRUE(Logged("mcmmd payload_len=12  len=20"));
  mrl_call_mcmmd_release(empty);

  mrl_call_mcmmd_t* cmd = StrmCtrl(MRL_CALL_MCMMD_STRM_CTRL_START, 1, 0, {101}, "ab");
  pkt = Pkt(cmd);
  ASSERT_EQ(pkt.size(), 32u) << "payload 21 padded to 24";
  EXPECT_EQ(Hex(pkt), want[1]);
  // A second build gives the same bytes (the previous packet is replaced).
  EXPECT_EQ(Pkt(cmd), pkt);
  // Adding an id after a build must show in the next packet: 21 + 4 = 25 payload bytes, padded to
  // 28, and 8 of header make 36.
  mrl_call_mcmmd_strm_ctrl_add_id(cmd, 7);
  EXPECT_EQ(Pkt(cmd).size(), 36u);
  mrl_call_mcmmd_release(cmd);

  mrl_call_mcmmd_t* many = StrmCtrl(MRL_CALL_MCMMD_STRM_CTRL_PAUSE, 6, 0x01020304, {1, 0xffffffff, 3}, nullptr);
  EXPECT_EQ(Hex(Pkt(many)), want[2]);
  mrl_call_mcmmd_release(many);
}

// Counts and lengths that do not fit their 16-bit fields give no packet,
// never one with a wrapped length.
TEST_F(McmmdTest, StrmCtrlRefusesFieldsThatDoNotFit) {
  // The limit applies to the payload before padding: 12 + 4 * ids, plus 2 + text + 1 when there is
  // a sender. 16380 ids make 65532, an empty sender brings that to 65535, and one letter more to
  // 65536, which is refused. Padding may still take the accepted 65535 to 65536 bytes behind the
  // header.
  const struct {
    const char* what;
    uint32_t ids;
    size_t sender;  // text length, SIZE_MAX for none
    size_t pkt_len;  // 0: refused
  } cases[] = {
      {"16380 ids", 16380, SIZE_MAX, 8 + 12 + 4 * 16380},
      {"16381 ids: payload of 65536 bytes", 16381, SIZE_MAX, 0},
      {"payload of exactly 65535 bytes", 16380, 0, 8 + 65536},
      {"payload of 65536 bytes", 16380, 1, 0},
      {"sender length field of 65535", 0, 65534, 0},  // payload 65549
      {"sender length field of 65536", 0, 65535, 0},
      {"longest sender that fits", 0, 65520, 8 + 65536},
  };
  for (const auto& c : cases) {
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_ctrl_create(zone_);
    // Each id equals its index, so a value read from the wrong place is noticed below.
    for (uint32_t i = 0; i < c.ids; ++i) mrl_call_mcmmd_strm_ctrl_add_id(cmd, i);
    if (c.sender != SIZE_MAX) {
      osm_ostr_t* s = osm_ostr_create_with_str(zone_, std::string(c.sender, 'x').c_str());
      mrl_call_mcmmd_strm_ctrl_set_sender(cmd, s);
      osm_ostr_release(s);
    }
    // Starts at a value no build here returns, so that a refused build is seen to set the length
    // to 0.
    uint32_t len = 77;
    const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
    if (c.pkt_len == 0) {
      EXPECT_EQ(pkt, nullptr) << c.what;
      EXPECT_EQ(len, 0u) << c.what;
    } else {
      ASSERT_NE(pkt, nullptr) << c.what;
      EXPECT_EQ(len, c.pkt_len) << c.what;
      mrl_call_mcmmd_t* back = mrl_call_mcmmd_pkt_parse(zone_, pkt, len);
      ASSERT_NE(back, nullptr) << c.what;
      EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_id_cnt(back), c.ids) << c.what;
      // Read in order, again from the start, and by jumps, every id is where
      // it was added.
      bool in_place = true;
      for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < c.ids; ++i) in_place &= mrl_call_mcmmd_strm_ctrl_get_id(back, i) == i;
      // For 16380 ids the step is 1024, which gives 16 rounds that alternate between the far end
      // and the front. Starting at 1 keeps c.ids - i inside the list; with no ids the loop does
      // not run.
      for (uint32_t i = 1; i < c.ids; i += c.ids / 16 + 1) {
        in_place &= mrl_call_mcmmd_strm_ctrl_get_id(back, c.ids - i) == c.ids - i;
        in_place &= mrl_call_mcmmd_strm_ctrl_get_id(back, i) == i;
      }
      EXPECT_TRUE(in_place) << c.what;
      // 0 is also a legal id, as index 0 here shows, so the count and not the returned value tells
      // a caller where the list ends.
      EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_id(back, c.ids), 0u) << c.what << ": past the end";
      mrl_call_mcmmd_release(back);
      // One id more does not fit: no packet, and the last one is not handed out again.
      mrl_call_mcmmd_strm_ctrl_add_id(cmd, 1);
      // Four more bytes are too many for each accepted case: 65532 + 4 is 65536 and 65535 + 4 is
      // 65539. The earlier good packet must not come back as if it were current.
      EXPECT_EQ(mrl_call_mcmmd_get_pkt(cmd, &len), nullptr) << c.what;
      EXPECT_EQ(len, 0u) << c.what;
      EXPECT_TRUE(Logged("does not fit the header, not built")) << c.what;
    }
    mrl_call_mcmmd_release(cmd);
  }
}

TEST_F(McmmdTest, StrmCtrlRoundTrips) {
  const struct {
    uint32_t ctrl, media, reason;
    std::vector<uint32_t> ids;
    // Null means no sender field at all; "" is sent as a length of 1 and a lone NUL. The parsed
    // command must keep the two apart, giving a null string for the first and an empty one for the
    // second.
    const char* sender;
  } cases[] = {
      {1, 1, 0, {}, nullptr},
      {2, 2, 7, {100, 200}, "alice"},
      {3, 4, 0xffffffff, {0, 0xffffffff}, ""},
      {4, 7, 203, {42}, "a-very-long-sender-id@example.invalid"},
  };
  for (const auto& c : cases) {
    mrl_call_mcmmd_t* cmd = StrmCtrl(c.ctrl, c.media, c.reason, c.ids, c.sender);
    const Bytes pkt = Pkt(cmd);
    ASSERT_FALSE(pkt.empty());
    // The packet length is a multiple of 4 whatever the sender's length, since the payload is
    // padded and the header is 8 bytes.
    EXPECT_EQ(pkt.size() % 4, 0u);
    mrl_call_mcmmd_t* back = mrl_call_mcmmd_pkt_parse(zone_, pkt.data(), pkt.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mrl_call_mcmmd_get_type(back), MRL_CALL_MCMMD_TYPE_STRM_CTRL);
    EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_ctrl(back), c.ctrl);
    EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_media_type(back), c.media);
    EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_reason(back), c.reason);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < mrl_call_mcmmd_strm_ctrl_get_id_cnt(back); ++i)
      ids.push_back(mrl_call_mcmmd_strm_ctrl_get_id(back, i));
    EXPECT_EQ(ids, c.ids);
    // Not released here: the string belongs to the command, so it is read before back is released.
    osm_ostr_t* s = mrl_call_mcmmd_strm_ctrl_get_sender(back);
    if (c.sender) {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(osm_ostr_get_str(s), c.sender);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    // What was read packs to the same bytes.
    EXPECT_EQ(Pkt(back), pkt);
    mrl_call_mcmmd_release(back);
    mrl_call_mcmmd_release(cmd);
  }
}

// ---- STRM_CTRL: parsing ----------------------------------------------------------------

TEST_F(McmmdTest, ParsesTableOfPackets) {
  // Payload of START, media 1, reason 0 and `n` ids.
  auto ctrl_payload = [](uint16_t cnt, std::vector<uint32_t> ids) {
    // The count is separate from the ids, so that a payload can declare 3 and carry 2. The bytes
    // are control (2), count (2), media type (4) and reason (4), high byte first.
    Bytes b = {0, 1, static_cast<uint8_t>(cnt >> 8), static_cast<uint8_t>(cnt), 0, 0, 0, 1, 0, 0, 0, 0};
    for (uint32_t id : ids) {
      b.push_back(static_cast<uint8_t>(id >> 24));
      b.push_back(static_cast<uint8_t>(id >> 16));
      b.push_back(static_cast<uint8_t>(id >> 8));
      b.push_back(static_cast<uint8_t>(id));
    }
    return b;
  };
  // Takes the first argument by value and extends that copy, so the shared payload in one stays
  // unchanged between table rows.
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // 12 fixed bytes and one id: 16 bytes, which is why the rows built on it declare 16 or, with
  // sender bytes, a little more.
  const Bytes one = ctrl_payload(1, {101});
  // The fixed fields and ids are strict: a missing byte refuses the packet at the first field that
  // cannot be read. With 7 bytes, 3 are left for the 4-byte media type. The sender is lenient:
  // with length 21, 5 bytes follow the ids, 2 hold the sender length and 3 remain, so a declared 4
  // does not fit and the packet is accepted without a sender.
  const struct {
    const char* what;
    Bytes pkt;
    bool ok;
    std::vector<uint32_t> ids;
    const char* sender;  // null: none
    const char* log;     // a line the refusal or acceptance logs
  } cases[] = {
      {"empty", {}, false, {}, nullptr, "data size is too small, size=0"},
      {"7 bytes", Bytes(7, 0), false, {}, nullptr, "data size is too small, size=7"},
      {"header only", Packet(1, 0, 0, {}), false, {}, nullptr, "read strm-ctrl-type failed"},
      {"control only", Packet(1, 0, 2, {0, 1}), false, {}, nullptr, "read cnt-strm-desc failed"},
      {"no media type", Packet(1, 0, 7, Bytes(7, 0)), false, {}, nullptr, "read strm-kind failed"},
      {"no reason", Packet(1, 0, 11, Bytes(11, 0)), false, {}, nullptr, "read ctrl-code failed"},
      {"declares 3 ids, carries 2", Packet(1, 0, 20, ctrl_payload(3, {1, 2})), false, {}, nullptr,
       "read ssrc failed. payload is too small(20 bytes) offset=20 strm-cnt=3"},
      {"payload length beyond the packet", Packet(1, 0, 17, one), false, {}, nullptr,
       "described length(17) is bigger than pkt len(24)"},
      {"payload length beyond the packet, type 3", Packet(3, 0, 17, one), false, {}, nullptr,
       "described length(17) is bigger than pkt len(24)"},
      {"unknown type 3", Packet(3, 0, 16, one), false, {}, nullptr, "received unknown mcmmd=3"},
      {"unknown type 0", Packet(0, 0, 16, one), false, {}, nullptr, "received unknown mcmmd=0"},
      {"one id", Packet(1, 9, 16, one), true, {101}, nullptr, "Received mcmmd msg, seq=9, cmmd=STRM_CTRL, plen=16"},
      {"reserved field ignored", Packet(1, 0, 16, one, 0xbeef), true, {101}, nullptr, nullptr},
      {"trailing bytes beyond the payload ignored", Packet(1, 0, 16, cat(one, {0, 3, 'a', 'b', 0, 0})), true, {101},
       nullptr, nullptr},
      {"sender", Packet(1, 0, 21, cat(one, {0, 3, 'a', 'b', 0, 0, 0, 0})), true, {101}, "ab", nullptr},
      {"sender length 0", Packet(1, 0, 21, cat(one, {0, 0, 'a', 'b', 0, 0, 0, 0})), true, {101}, nullptr, nullptr},
      {"sender length past the end", Packet(1, 0, 21, cat(one, {0, 4, 'a', 'b', 0, 0, 0, 0})), true, {101}, nullptr,
       nullptr},
      {"sender length field only", Packet(1, 0, 18, cat(one, {0, 3, 0, 0})), true, {101}, nullptr, nullptr},
      {"one byte after the ids", Packet(1, 0, 17, cat(one, {0, 0, 0, 0})), true, {101}, nullptr, nullptr},
      {"sender without NUL", Packet(1, 0, 20, cat(one, {0, 2, 'x', 'y'})), true, {101}, "xy", nullptr},
      {"sender ends at its first NUL", Packet(1, 0, 22, cat(one, {0, 4, 'x', 0, 'y', 0, 0, 0})), true, {101}, "x",
       nullptr},
      {"empty sender", Packet(1, 0, 19, cat(one, {0, 1, 0, 0})), true, {101}, "", nullptr},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so the expected line can only come from parsing this packet.
    ClearLog();
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_pkt_parse(zone_, c.pkt.data(), c.pkt.size());
    EXPECT_EQ(cmd != nullptr, c.ok) << c.what;
    if (c.log) {
      EXPECT_TRUE(Logged(c.log)) << c.what << ": expected log \"" << c.log << "\"";
    }
    if (!cmd) continue;
    // Comparing the low byte of the sequence is enough, as the accepted rows use the sequences 0
    // and 9.
    EXPECT_EQ(mrl_call_mcmmd_get_seq(cmd), c.pkt[3]) << c.what;
    EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_ctrl(cmd), 1u) << c.what;
    EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_media_type(cmd), 1u) << c.what;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < mrl_call_mcmmd_strm_ctrl_get_id_cnt(cmd); ++i)
      ids.push_back(mrl_call_mcmmd_strm_ctrl_get_id(cmd, i));
    EXPECT_EQ(ids, c.ids) << c.what;
    osm_ostr_t* s = mrl_call_mcmmd_strm_ctrl_get_sender(cmd);
    if (c.sender) {
      ASSERT_NE(s, nullptr) << c.what;
      EXPECT_STREQ(osm_ostr_get_str(s), c.sender) << c.what;
    } else {
      EXPECT_EQ(s, nullptr) << c.what;
    }
    mrl_call_mcmmd_release(cmd);
  }
  // The type check comes after the length check: no unknown-type line above.
  ClearLog();
  // Same defect as in the table: 8 + 17 is 25, one more than the 24 bytes present.
  const Bytes bad = Packet(3, 0, 17, one);
  EXPECT_EQ(mrl_call_mcmmd_pkt_parse(zone_, bad.data(), bad.size()), nullptr);
  EXPECT_FALSE(Logged("received unknown mcmmd"));
}

// A command retains its zone: packets and ids still come from it after the
// creator let go of the zone, and the last release frees all (LeakSanitizer).
TEST(McmmdZone, CommandKeepsItsZone) {
  for (uint32_t type : {1u, 2u}) {
    osm_zone_t* zone = osm_zone_create("mcmmd-zone");
    mrl_call_mcmmd_t* cmd =
        type == 1 ? mrl_call_mcmmd_strm_ctrl_create(zone) : mrl_call_mcmmd_strm_spec_create(zone, nullptr);
    ASSERT_NE(cmd, nullptr);
    // From here on the command's reference keeps the zone alive. The raw pointer is still passed
    // to the parser below, which is valid while cmd has not been released.
    osm_obj_release(zone, "test", __FILE__, __LINE__);
    // A STRM_SPEC command has no ids, so in that round the call gets null and does nothing.
    mrl_call_mcmmd_strm_ctrl_add_id(type == 1 ? cmd : nullptr, 5);
    uint32_t len = 0;
    const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
    ASSERT_NE(pkt, nullptr);
    mrl_call_mcmmd_t* back = mrl_call_mcmmd_pkt_parse(zone, pkt, len);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mrl_call_mcmmd_get_type(back), type);
    // Takes a second reference, which the first of the two releases below gives back; the second
    // one ends the parsed command.
    EXPECT_TRUE(mrl_call_mcmmd_retain(back));
    mrl_call_mcmmd_release(back);
    mrl_call_mcmmd_release(back);
    mrl_call_mcmmd_release(cmd);
  }
}

// Labels: "m_sctrl:%p", "m_strspec:%p" and "stnf(%u)", cut to 15 characters.
TEST_F(McmmdTest, Labels) {
  mrl_call_mcmmd_t* ctrl = StrmCtrl(1, 1, 0, {0, 7, 4294967295u}, nullptr);
  mrl_call_mcmmd_t* spec = mrl_call_mcmmd_strm_spec_create(zone_, nullptr);
  char want[64];
  snprintf(want, sizeof want, "m_sctrl:%p", static_cast<void*>(ctrl));
  // The prefix "m_sctrl:" takes 8 of the 15 characters and leaves 7 for the pointer, so labels of
  // different commands may be equal. The longer "m_strspec:" leaves 5.
  EXPECT_EQ(std::string(ctrl->obj.label), std::string(want).substr(0, 15));
  snprintf(want, sizeof want, "m_strspec:%p", static_cast<void*>(spec));
  EXPECT_EQ(std::string(spec->obj.label), std::string(want).substr(0, 15));
  std::vector<std::string> ids;
  // Walks the command's internal list in the order of adding; each element is an object with a
  // label of its own. "stnf(4294967295)" has 16 characters, so the largest id loses its closing
  // parenthesis.
  osm_array_for_each(ctrl->strm_ctrl.ids,
                     [&](osm_array_elem_t* e) { ids.emplace_back(static_cast<osm_obj_t*>(e->u.obj)->label); });
  EXPECT_EQ(ids, (std::vector<std::string>{"stnf(0)", "stnf(7)", "stnf(4294967295"}));
  mrl_call_mcmmd_release(spec);
  mrl_call_mcmmd_release(ctrl);
}

// Setters, getters and the reference functions on a null command or one of
// the other kind: an assertion line, no effect, no crash.
TEST_F(McmmdTest, ArgumentFaults) {
  EXPECT_FALSE(mrl_call_mcmmd_retain(nullptr));
  mrl_call_mcmmd_release(nullptr);
  mrl_call_mcmmd_strm_ctrl_set_ctrl(nullptr, 1);
  mrl_call_mcmmd_strm_ctrl_add_id(nullptr, 1);
  EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_media_type(nullptr), 0u);
  EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_reason(nullptr), 0u);
  EXPECT_EQ(mrl_call_mcmmd_get_type(nullptr), 0u);
  uint32_t len = 5;
  EXPECT_EQ(mrl_call_mcmmd_get_pkt(nullptr, &len), nullptr);
  EXPECT_EQ(len, 0u);
  // A null buffer is refused even with a size that would be long enough for a header.
  EXPECT_EQ(mrl_call_mcmmd_pkt_parse(zone_, nullptr, 20), nullptr);

  mrl_call_mcmmd_t* spec_cmd = mrl_call_mcmmd_strm_spec_create(zone_, nullptr);
  ASSERT_NE(spec_cmd, nullptr);
  // The setters check the kind of the command before they write, so both calls leave the spec
  // command as it was, and the getters for the wrong kind answer 0.
  mrl_call_mcmmd_strm_ctrl_set_ctrl(spec_cmd, 3);
  mrl_call_mcmmd_strm_ctrl_add_id(spec_cmd, 9);
  EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_ctrl(spec_cmd), 0u);
  EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_id_cnt(spec_cmd), 0u);
  EXPECT_TRUE(Logged("is STRM_SPEC, not STRM_CTRL"));

  // A sender that cannot be retained keeps the old one.
  mrl_call_mcmmd_t* cmd = StrmCtrl(1, 1, 0, {}, "old");
  ClearLog();
  // Null cannot be used to clear a sender: it cannot be retained, and the setter then leaves the
  // present one in place.
  mrl_call_mcmmd_strm_ctrl_set_sender(cmd, nullptr);
  EXPECT_TRUE(Logged("sender set failed, retain fail"));
  EXPECT_STREQ(osm_ostr_get_str(mrl_call_mcmmd_strm_ctrl_get_sender(cmd)), "old");
  EXPECT_EQ(mrl_call_mcmmd_strm_spec_get_spec(cmd), nullptr);
  EXPECT_EQ(mrl_call_mcmmd_strm_ctrl_get_id(cmd, 0), 0u) << "past the end";
  mrl_call_mcmmd_release(cmd);
  mrl_call_mcmmd_release(spec_cmd);
}

// ---- STRM_SPEC -------------------------------------------------------------------------

// A spec with every field: two streams (one with periodic retransmission and
// a packet time), two send streams, link and flags.
mrl_strm_spec_t* FullSpec(osm_zone_t* zone) {
  // The caller owns the returned reference. The attribute records start zeroed, so whatever is not
  // set here is 0, and the decoded text below shows which zeros are still sent.
  mrl_strm_spec_t* spec = mrl_strm_spec_create(zone);
  mrl_strm_spec_attr_t a{};
  a.ssrc = 100;
  a.min = 20;
  a.max = 64;
  a.target = 32;
  a.disable_dtx = 1;
  a.paused = 1;
  a.code = 5;
  a.peri_on = 1;
  a.peri_intv_ms = 40;
  // The count tells how many thresholds are valid. The middle one is 0 to show that a zero inside
  // the count is sent and not skipped.
  a.peri_loss_thre_cnt = 3;
  a.peri_loss_thre[0] = 5;
  a.peri_loss_thre[1] = 0;
  a.peri_loss_thre[2] = 9;
  mrl_strm_spec_add_strm(spec, &a);
  mrl_strm_spec_attr_t b{};
  b.ssrc = 200;
  b.max = 1500;
  mrl_strm_spec_add_strm(spec, &b);
  // The packet time is not part of the attribute record; it is kept per ssrc. Stream 200 gets none
  // and so decodes without a ptime.
  mrl_strm_spec_src_set_audio_ptime(spec, 100, 40);
  mrl_strm_spec_tx_attr_t t{};
  t.ssrc = 300;
  t.paused = 1;
  t.code = 2;
  t.reqd_on = 1;
  t.reqd_rtt_thre = 250;
  mrl_strm_spec_add_tx_strm(spec, &t);
  mrl_strm_spec_tx_attr_t u{};
  // An entry with nothing set: its ssrc of 0 is left out of the message, but state and retx are
  // still written with false and 0.
  mrl_strm_spec_add_tx_strm(spec, &u);
  mrl_strm_spec_set_fb_intv(spec, 100);
  mrl_strm_spec_set_tp(spec, MRL_STRM_SPEC_TP_TCP);
  mrl_strm_spec_set_fec_bypass(spec, 1);
  mrl_strm_spec_set_fb_on(spec, 1);
  // In order: the initial and the maximum bandwidth, the probe rate, and the maximum probe
  // bitrate, as the decoded link shows.
  mrl_strm_spec_link_t l{300, 2000, 1.5, 4000};
  mrl_strm_spec_set_link(spec, &l);
  return spec;
}

std::string SpecText(mrl_strm_spec_t* spec) {
  std::vector<char> buf(4096);
  const size_t n = mrl_strm_spec_to_str(spec, buf.data(), buf.size());
  // The returned length may be larger than what the buffer holds, so it is limited to 4095. Longer
  // texts are thus compared by their beginning; the round trip test also compares the repacked
  // bytes and the stream counts.
  return std::string(buf.data(), std::min(n, buf.size() - 1));
}

TEST_F(McmmdTest, StrmSpecDecodesWithProtocUnderThePresenceRules) {
  mrl_strm_spec_t* spec = FullSpec(zone_);
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(zone_, spec);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(mrl_call_mcmmd_strm_spec_get_spec(cmd), spec);
  mrl_strm_spec_release(spec);  // the command holds it
  const Bytes pkt = Pkt(cmd);
  ASSERT_FALSE(pkt.empty());
  EXPECT_EQ(Hex(pkt).substr(0, 4), "0002");
  ToolResult r = RunTool(Protoc("--decode=strm_spec strm_spec.proto"), Payload(pkt));
  ASSERT_EQ(r.status, 0) << r.output;
  // What the text shows about presence: zero ssrc, min, target and disable_dtx are left out, as is
  // a packet time that was not set. The state and retx groups are written for each stream even
  // when everything in them is off, and the interval and thresholds appear only with peri_on.
  EXPECT_EQ(r.output,
            "strms {\n"
            "  ssrc: 100\n"
            "  bitrate {\n    min: 20\n    max: 64\n    target: 32\n  }\n"
            "  state {\n    paused: true\n    code: 5\n  }\n"
            "  disable_dtx: true\n"
            "  ptime: 40\n"
            "  retx {\n    peri_on: true\n    peri_intv_ms: 40\n    peri_loss_thre: 5\n    peri_loss_thre: 0\n"
            "    peri_loss_thre: 9\n  }\n"
            "}\n"
            "strms {\n"
            "  ssrc: 200\n"
            "  bitrate {\n    max: 1500\n  }\n"
            "  state {\n    paused: false\n    code: 0\n  }\n"
            "  retx {\n    peri_on: false\n  }\n"
            "}\n"
            "fb_intv: 100\n"
            "tp: TCP\n"
            "fec_bypass: true\n"
            "fb_on: true\n"
            "tx_strms {\n"
            "  ssrc: 300\n"
            "  state {\n    paused: true\n    code: 2\n  }\n"
            "  retx {\n    reqd_on: true\n    reqd_rtt_thre: 250\n  }\n"
            "}\n"
            "tx_strms {\n"
            "  state {\n    paused: false\n    code: 0\n  }\n"
            "  retx {\n    reqd_on: false\n  }\n"
            "}\n"
            "link {\n  bw_init_kbps: 300\n  bw_max_kbps: 2000\n  probe_rate: 1.5\n  probe_br_max_kbps: 4000\n}\n");
  // The field numbers without the schema: strm_spec {1 strms, 2 fb_intv, 3 tp,
  // 4 fec_bypass, 5 fb_on, 6 tx_strms, 7 link}; strm_attr {1 ssrc, 2 bitrate
  // {1 min, 2 max, 3 target}, 3 state {1 paused, 2 code}, 4 disable_dtx,
  // 5 ptime, 6 retx {1 peri_on, 2 peri_intv_ms, 3 peri_loss_thre}};
  // tx_strm_attr {1 ssrc, 2 state, 3 retx {1 reqd_on, 2 reqd_rtt_thre}};
  // link_attr {1, 2, 3 float, 4}.
  r = RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw", Payload(pkt));
  ASSERT_EQ(r.status, 0);
  // Without the schema, booleans print as 1 or 0 and the float as its 32 bits: 1.5 is 0x3fc00000.
  // The thresholds appear as three separate entries of field 3, so they are not packed into one
  // length-delimited field.
  EXPECT_EQ(r.output,
            "1 {\n  1: 100\n  2 {\n    1: 20\n    2: 64\n    3: 32\n  }\n  3 {\n    1: 1\n    2: 5\n  }\n"
            "  4: 1\n  5: 40\n  6 {\n    1: 1\n    2: 40\n    3: 5\n    3: 0\n    3: 9\n  }\n}\n"
            "1 {\n  1: 200\n  2 {\n    2: 1500\n  }\n  3 {\n    1: 0\n    2: 0\n  }\n  6 {\n    1: 0\n  }\n}\n"
            "2: 100\n3: 2\n4: 1\n5: 1\n"
            "6 {\n  1: 300\n  2 {\n    1: 1\n    2: 2\n  }\n  3 {\n    1: 1\n    2: 250\n  }\n}\n"
            "6 {\n  2 {\n    1: 0\n    2: 0\n  }\n  3 {\n    1: 0\n  }\n}\n"
            "7 {\n  1: 300\n  2: 2000\n  3: 0x3fc00000\n  4: 4000\n}\n");
  mrl_call_mcmmd_release(cmd);
}

// An empty spec still carries link with its four fields; the field numbers
// and wire types as protoc reads them without the schema.
TEST_F(McmmdTest, EmptyStrmSpecCarriesLink) {
  // A null spec is accepted and packs like one in which nothing was set.
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(zone_, nullptr);
  const Bytes pkt = Pkt(cmd);
  ASSERT_FALSE(pkt.empty());
  ToolResult r = RunTool(Protoc("--decode=strm_spec strm_spec.proto"), Payload(pkt));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "link {\n  bw_init_kbps: 0\n  bw_max_kbps: 0\n  probe_rate: 0\n  probe_br_max_kbps: 0\n}\n");
  r = RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw", Payload(pkt));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "7 {\n  1: 0\n  2: 0\n  3: 0x00000000\n  4: 0\n}\n");
  // Header: type 2, sequence 0, payload length 13, padded to 16.
  EXPECT_EQ(Hex(pkt).substr(0, 16), "00020000000d0000");
  // The 13 payload bytes are tag and length of link (2), three varint fields of 2 bytes each and
  // the float with its tag (5). With 3 bytes of padding and the header that makes 24.
  EXPECT_EQ(pkt.size(), 24u);
  mrl_call_mcmmd_release(cmd);
}

// The probe rate travels as a float: a local rate beyond its range goes out
// as an infinity of its sign.
TEST_F(McmmdTest, ProbeRateBeyondFloatRange) {
  mrl_strm_spec_t* spec = mrl_strm_spec_create(zone_);
  // The test keeps its own reference this time, because it goes on changing the spec while the
  // command uses it.
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(zone_, spec);
  const struct {
    double rate;
    const char* text;
  } cases[] = {{1e300, "probe_rate: inf"}, {-1e300, "probe_rate: -inf"}, {0.5, "probe_rate: 0.5"}};
  for (const auto& c : cases) {
    mrl_strm_spec_link_t l{0, 0, c.rate, 0};
    // Changes the object the command refers to. Each Pkt() call packs the spec as it is at that
    // moment, so one command serves all three rates.
    mrl_strm_spec_set_link(spec, &l);
    ToolResult r = RunTool(Protoc("--decode=strm_spec strm_spec.proto"), Payload(Pkt(cmd)));
    ASSERT_EQ(r.status, 0);
    // The search text includes the character after the colon, so "probe_rate: inf" does not match
    // a negative infinity.
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
  mrl_call_mcmmd_release(cmd);
  mrl_strm_spec_release(spec);
}

// A spec of 300 streams and 300 send streams: more than the parser's
// scratch area holds.
mrl_strm_spec_t* BigSpec(osm_zone_t* zone) {
  // Starts from the full spec, so there are 302 entries of each kind, and ssrc 100 still has its
  // packet time.
  mrl_strm_spec_t* spec = FullSpec(zone);
  for (uint32_t i = 0; i < 300; ++i) {
    mrl_strm_spec_attr_t a{};
    a.ssrc = 1000 + i;
    a.max = 100 + i;
    a.peri_on = i % 2;
    // Zero when off, because the wire leaves the interval out then and the parsed spec would
    // otherwise differ from the source.
    a.peri_intv_ms = a.peri_on ? 10 * i : 0;
    // Over the odd values of i the remainder takes each value from 0 to 8, so an empty and a full
    // threshold list both occur.
    a.peri_loss_thre_cnt = a.peri_on ? i % 9 : 0;  // the wire carries them only when on
    for (uint32_t k = 0; k < 8; ++k) a.peri_loss_thre[k] = i + k;
    mrl_strm_spec_add_strm(spec, &a);
    mrl_strm_spec_tx_attr_t t{};
    t.ssrc = 5000 + i;
    t.reqd_on = i % 3 == 0;
    // Set even when reqd_on is 0: unlike the periodic fields, this threshold is sent and read
    // without regard to its flag.
    t.reqd_rtt_thre = i;
    mrl_strm_spec_add_tx_strm(spec, &t);
    // Every fifth stream gets 20, 40 or 60. The last one is i = 295: its ssrc is 1295 and 295 % 3
    // is 1, so its packet time is 40, which the round trip test looks up.
    if (i % 5 == 0) mrl_strm_spec_src_set_audio_ptime(spec, 1000 + i, 20 + i % 3 * 20);
  }
  return spec;
}

TEST_F(McmmdTest, StrmSpecRoundTrips) {
  // The array holds the test's own reference to each spec; the loop releases it after the commands
  // are done.
  mrl_strm_spec_t* specs[] = {FullSpec(zone_), mrl_strm_spec_create(zone_), BigSpec(zone_)};
  for (mrl_strm_spec_t* spec : specs) {
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(zone_, spec);
    const Bytes pkt = Pkt(cmd);
    ASSERT_FALSE(pkt.empty());
    mrl_call_mcmmd_t* back = mrl_call_mcmmd_pkt_parse(zone_, pkt.data(), pkt.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mrl_call_mcmmd_get_type(back), MRL_CALL_MCMMD_TYPE_STRM_SPEC);
    mrl_strm_spec_t* got = mrl_call_mcmmd_strm_spec_get_spec(back);
    EXPECT_EQ(SpecText(got), SpecText(spec));
    EXPECT_EQ(mrl_strm_spec_get_strm_cnt(got), mrl_strm_spec_get_strm_cnt(spec));
    EXPECT_EQ(mrl_strm_spec_get_tx_strm_cnt(got), mrl_strm_spec_get_tx_strm_cnt(spec));
    EXPECT_EQ(mrl_strm_spec_src_get_audio_ptime(got, 100), mrl_strm_spec_src_get_audio_ptime(spec, 100));
    // Set in the big spec alone. For the other two this checks that an unknown ssrc gives the same
    // answer on both sides.
    EXPECT_EQ(mrl_strm_spec_src_get_audio_ptime(got, 1295), mrl_strm_spec_src_get_audio_ptime(spec, 1295));
    EXPECT_EQ(Pkt(back), pkt) << "what was read packs to the same bytes";
    mrl_call_mcmmd_release(back);
    mrl_call_mcmmd_release(cmd);
    mrl_strm_spec_release(spec);
  }
}

// Payloads written by protoc --encode (and by hand where protoc's text form
// cannot say it) through the parser.
TEST_F(McmmdTest, ParsesForeignStrmSpecPayloads) {
  ToolResult enc = RunTool(Protoc("--encode=strm_spec strm_spec.proto"),
                           "strms { ssrc: 7 retx { peri_on: true peri_intv_ms: 30 "
                           "peri_loss_thre: 1 peri_loss_thre: 2 peri_loss_thre: 3 peri_loss_thre: 4 "
                           "peri_loss_thre: 5 peri_loss_thre: 6 peri_loss_thre: 7 peri_loss_thre: 8 "
                           "peri_loss_thre: 9 peri_loss_thre: 10 } ptime: 20 }\n"
                           "strms { ssrc: 8 retx { peri_on: false peri_intv_ms: 30 peri_loss_thre: 1 } "
                           "state { code: 4 } }\n"
                           "tx_strms { ssrc: 9 retx { reqd_rtt_thre: 70 } }\n"
                           "tp: UDP link { probe_rate: 0.25 }\n");
  ASSERT_EQ(enc.status, 0);
  // Built from iterators, since the encoded message is binary and may contain zero bytes.
  Bytes payload(enc.output.begin(), enc.output.end());
  Bytes pkt = Packet(2, 3, static_cast<uint16_t>(payload.size()), payload);
  // Rounds the payload up to the next multiple of 4, as the builder does: 13 becomes 16. The
  // header keeps the unpadded length.
  pkt.resize(8 + ((payload.size() + 3) & ~size_t{3}), 0);
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_pkt_parse(zone_, pkt.data(), pkt.size());
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(mrl_call_mcmmd_get_seq(cmd), 3);
  mrl_strm_spec_t* spec = mrl_call_mcmmd_strm_spec_get_spec(cmd);
  ASSERT_EQ(mrl_strm_spec_get_strm_cnt(spec), 2);
  const mrl_strm_spec_attr_t* a = mrl_strm_spec_get_strm(spec, 0);
  EXPECT_EQ(a->peri_on, 1);
  EXPECT_EQ(a->peri_intv_ms, 30u);
  // Thresholds beyond the eighth are dropped and the message is still accepted.
  ASSERT_EQ(a->peri_loss_thre_cnt, 8u) << "the first 8 of 10";
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(a->peri_loss_thre[i], i + 1);
  EXPECT_EQ(a->paused, 0);
  EXPECT_EQ(mrl_strm_spec_src_get_audio_ptime(spec, 7), 20u);
  const mrl_strm_spec_attr_t* b = mrl_strm_spec_get_strm(spec, 1);
  EXPECT_EQ(b->peri_on, 0);
  EXPECT_EQ(b->peri_intv_ms, 0u) << "read only with periodic retransmission on";
  EXPECT_EQ(b->peri_loss_thre_cnt, 0u);
  EXPECT_EQ(b->code, 4u);
  const mrl_strm_spec_tx_attr_t* t = mrl_strm_spec_get_tx_strm(spec, 0);
  EXPECT_EQ(t->ssrc, 9u);
  EXPECT_EQ(t->reqd_on, 0);
  EXPECT_EQ(t->reqd_rtt_thre, 70u);
  EXPECT_EQ(mrl_strm_spec_get_tp(spec), MRL_STRM_SPEC_TP_UDP);
  // 0.25 has an exact float value, so the way through the 32-bit field changes nothing.
  EXPECT_DOUBLE_EQ(mrl_strm_spec_get_link(spec)->probe_rate, 0.25);
  EXPECT_EQ(mrl_strm_spec_get_link(spec)->bw_max_kbps, 0u);
  mrl_call_mcmmd_release(cmd);

  // One source twice: both entries stay, the later packet time wins; flags
  // present as false stay false.
  enc = RunTool(Protoc("--encode=strm_spec strm_spec.proto"),
                "strms { ssrc: 5 ptime: 20 } strms { ssrc: 5 ptime: 60 } fec_bypass: false fb_on: true\n");
  ASSERT_EQ(enc.status, 0);
  payload.assign(enc.output.begin(), enc.output.end());
  pkt = Packet(2, 0, static_cast<uint16_t>(payload.size()), payload);
  cmd = mrl_call_mcmmd_pkt_parse(zone_, pkt.data(), pkt.size());
  ASSERT_NE(cmd, nullptr);
  spec = mrl_call_mcmmd_strm_spec_get_spec(cmd);
  EXPECT_EQ(mrl_strm_spec_get_strm_cnt(spec), 2);
  // Packet times are looked up by ssrc, so the two entries share one value.
  EXPECT_EQ(mrl_strm_spec_src_get_audio_ptime(spec, 5), 60u);
  EXPECT_EQ(mrl_strm_spec_get_fec_bypass(spec), 0);
  EXPECT_EQ(mrl_strm_spec_get_fb_on(spec), 1);
  EXPECT_EQ(mrl_strm_spec_get_fb_intv(spec), 0u);
  EXPECT_EQ(mrl_strm_spec_get_link(spec)->bw_init_kbps, 0u) << "no link, the record stays empty";
  mrl_call_mcmmd_release(cmd);

  // tp 3 (outside the enumeration) and tp 2, field 3 as varint; fb_on false
  // present; an empty payload; a payload that is no message.
  const struct {
    const char* what;
    // Raw protobuf: 0x18 is the tag of field 3 as a varint. 0x0a is field 1 with a length, here a
    // declared 5 with one byte present, and 0x0f has wire type 7, which the format does not
    // define. An unknown tp is no reason to refuse the message; the stored value just stays 0.
    Bytes payload;
    bool ok;
    uint32_t tp;
  } cases[] = {
      {"tp 3 is not stored", {0x18, 0x03}, true, 0},
      {"tp 2", {0x18, 0x02}, true, 2},
      {"tp 0", {0x18, 0x00}, true, 0},
      {"empty payload", {}, true, 0},
      {"truncated varint", {0x18}, false, 0},
      {"length past the end", {0x0a, 0x05, 0x08}, false, 0},
      {"wire type 7", {0x0f}, false, 0},
  };
  for (const auto& c : cases) {
    ClearLog();
    // No padding is added, so the 2-byte payloads also show that the parser accepts a packet whose
    // size is not a multiple of 4.
    Bytes p = Packet(2, 0, static_cast<uint16_t>(c.payload.size()), c.payload);
    mrl_call_mcmmd_t* m = mrl_call_mcmmd_pkt_parse(zone_, p.data(), p.size());
    EXPECT_EQ(m != nullptr, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(Logged("strm-spec unpack failed. payload_size=")) << c.what;
    }
    if (m) {
      EXPECT_EQ(mrl_strm_spec_get_tp(mrl_call_mcmmd_strm_spec_get_spec(m)), c.tp) << c.what;
    }
    // m is null for the refused payloads; release accepts that, as ArgumentFaults checks.
    mrl_call_mcmmd_release(m);
  }
}

// The message to pack comes from the command's allocator: when that fails
// there is no packet (and no stale one), and a later build succeeds.
int g_allocs_left = 0;
// Hands out g_allocs_left blocks and then fails until the counter is set again: with 1 the first
// request succeeds and the second gets null. Blocks come from the command's zone because only the
// alloc hook is replaced, and the rest of the allocator must be able to deal with them.
void* failing_alloc(void* zone, size_t size) {
  if (g_allocs_left-- <= 0) return nullptr;
  return osm_mem_malloc(static_cast<osm_zone_t*>(zone), 8, size);
}

TEST_F(McmmdTest, StrmSpecBuildSurvivesAllocationFailure) {
  mrl_strm_spec_t* spec = FullSpec(zone_);
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(zone_, spec);
  mrl_strm_spec_release(spec);
  // This first build also leaves a packet in the command, so a null result below proves that a
  // failed build does not return the old one.
  const Bytes want = Pkt(cmd);
  ASSERT_FALSE(want.empty());
  auto* saved = cmd->strm_spec.allocator.alloc;
  cmd->strm_spec.allocator.alloc = failing_alloc;
  int steps = 0;
  for (;; ++steps) {
    ASSERT_LT(steps, 100) << "the build never succeeds";
    // Each round allows one allocation more than the last, which makes each allocation of the
    // build fail in turn until none does.
    g_allocs_left = steps;
    uint32_t len = 9;
    const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
    if (pkt) {
      EXPECT_EQ(Bytes(pkt, pkt + len), want);
      break;
    }
    EXPECT_EQ(len, 0u);
  }
  // Round 0 fails on the first request and round 1 succeeds. A build that asked the allocator for
  // a second block would need a higher count.
  EXPECT_EQ(steps, 1) << "the message is one block of the allocator";
  // Put back before the release, so that the command is torn down with its own allocator.
  cmd->strm_spec.allocator.alloc = saved;
  mrl_call_mcmmd_release(cmd);
}

// A spec whose payload does not fit the 16-bit length gives no packet.
TEST_F(McmmdTest, StrmSpecRefusesOversizedPayload) {
  mrl_strm_spec_t* spec = mrl_strm_spec_create(zone_);
  mrl_strm_spec_attr_t a{};
  a.max = 100000;
  a.target = 100000;
  a.min = 100000;
  for (uint32_t i = 0; i < 3000; ++i) {
    // Values this large need a 5-byte varint, and 100000 needs 3. With its state and retx groups
    // an entry takes 32 bytes, so 3000 of them make 96000, well above 65535.
    a.ssrc = 0x10000000 + i;
    mrl_strm_spec_add_strm(spec, &a);
  }
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(zone_, spec);
  mrl_strm_spec_release(spec);
  uint32_t len = 1;
  EXPECT_EQ(mrl_call_mcmmd_get_pkt(cmd, &len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(Logged("does not fit the header, not built"));
  mrl_call_mcmmd_release(cmd);
}

}  // namespace

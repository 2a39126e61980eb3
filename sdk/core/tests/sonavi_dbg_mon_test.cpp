// The debug-monitor text against a Python model that %-formats the same
// values in the same order; cuts at every buffer size; the bit-rate rounding.
#include "sdk/core/sonavi_dbg_mon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/testing/sonavi_test_run.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

// N is deduced from the destination, so this takes the array itself and not a pointer to it.
// snprintf cuts a text that is too long and still terminates it.
template <size_t N>
void Text(char (&dst)[N], const char* s) {
  snprintf(dst, N, "%s", s);
}

// A record with the encoder block and two peers; every number differs, so
// that a swapped field shows.
std::unique_ptr<sonavi_dbg_mon_info_t> Fixture(bool venc, uint32_t peers) {
  auto info = std::make_unique<sonavi_dbg_mon_info_t>();
  // Fields the fixture leaves unset must read as zero or as an empty text, or two runs of the same
  // case could differ.
  memset(info.get(), 0, sizeof(*info));
  Text(info->net, "wifi");
  Text(info->net_desc, "mix:on vds:2");
  Text(info->trs_st, "relay-up");
  Text(info->trs_cur, "udp");
  Text(info->ccfs, "ccfs:640kbps st=2");
  // 1025 bits round up to 2kbps and 2048 are exactly 2kbps, so both a truncating division and one
  // that always adds one would show.
  const uint32_t atx[3] = {1025, 3, 7};
  // The third value, 99, has no place in the text; if it turns up there, the formatter took the
  // wrong index.
  const uint32_t arx[5] = {2048, 4, 99, 11, 5};
  memcpy(info->atx, atx, sizeof(atx));
  memcpy(info->arx, arx, sizeof(arx));
  info->venc_valid = venc ? 1 : 0;
  // The rate 819201 is 800 * 1024 + 1, so it must print as 801kbps.
  info->venc = {640, 480, 2, 77, 300, 41, 42, 43, 78, 800, 29.5f, 819201, 12};
  const char* ids[2][2] = {{"alice", "svcA"}, {"bob", "svcB"}};
  // The index is not checked here: callers must pass at most SONAVI_DBG_MON_MAX_PEERS. From the
  // third peer on the names repeat, and the numbers built from i tell the blocks apart.
  for (uint32_t i = 0; i < peers; ++i) {
    sonavi_dbg_mon_peer_t& p = info->peers[i];
    Text(p.user_id, ids[i % 2][0]);
    Text(p.service_id, ids[i % 2][1]);
    p.width = static_cast<uint16_t>(320 + i);
    p.height = 240;
    p.layer = 1 + i;
    p.decoded = 100 + i;
    p.dropped = 5 + i;
    p.skipped = 6 + i;
    p.failed = 7 + i;
    // Peer 1 shows why: as a float the sum is about 1.04999995 and prints as 1.0, while the double
    // 1.05 would print as 1.1.
    p.fps = 0.05f + static_cast<float>(i);  // not exact in binary: both sides round the same float
    p.fsb_cur_ms = 60 + i;
    p.fsb_tar_ms = 80 + i;
    p.retx_req = 9 + i;
    p.retx_res = 8 + i;
    p.rtp_bps = 1024 * (100 + i);
    p.fec = 2 + i;
    // The model does not print this field, so a formatter that did would fail the comparison.
    p.value = 1234;
  }
  info->peer_cnt = peers;
  return info;
}

// The Python model's lines for one record: its text, then a NUL.
std::string Model(const sonavi_dbg_mon_info_t& r) {
  // The texts are pasted into single-quoted Python literals without escaping, so a fixture text
  // must hold no quote, backslash or line break.
  std::ostringstream py;
  py << "out = []\n";
  py << "out.append('[call] net=%s (%s) %s[m.trs] cur=%s, st=%s %s[m.ccfs] ccfs=%s' % ('" << r.net << "', '"
     << r.net_desc << "', '\\n', '" << r.trs_cur << "', '" << r.trs_st << "', '\\n', '" << r.ccfs << "'))\n";
  py << "out.append('[a.tx] tx=%ukbps fec=%u ts_diff=%u' % (kbps(" << r.atx[0] << "), " << r.atx[1] << ", "
     << r.atx[2] << "))\n";
  py << "out.append('[a.rx] rx=%ukbps fec=%u ts_diff=%u xod=%u' % (kbps(" << r.arx[0] << "), " << r.arx[1] << ", "
     << r.arx[3] << ", " << r.arx[4] << "))\n";
  if (r.venc_valid) {
    const sonavi_dbg_mon_venc_t& v = r.venc;
    char fps[64];
    // Nine significant digits are enough to restore any float exactly; f32() in the program then
    // rounds the parsed double back to that same float.
    snprintf(fps, sizeof(fps), "%.9g", static_cast<double>(v.fps));
    py << "out.append('[v.enc] %ux%u, layer%u target=%ukbps \\n  fps:%.1f, frm: en=%u, dr=%u, sk=%u, fl=%u "
          "\\n[vt.rtp] %ukbps fec=%u' % ("
       << v.width << ", " << v.height << ", " << v.layer << ", " << v.target_kbps << ", f32(" << fps << "), "
       << v.encoded << ", " << v.dropped << ", " << v.skipped << ", " << v.failed << ", kbps(" << v.rtp_bps << "), "
       << v.fec << "))\n";
  }
  for (uint32_t i = 0; i < r.peer_cnt; ++i) {
    const sonavi_dbg_mon_peer_t& p = r.peers[i];
    char fps[64];
    snprintf(fps, sizeof(fps), "%.9g", static_cast<double>(p.fps));
    py << "out.append('%s@%s\\n[v.dec] %ux%u, layer%u \\n  fps:%.1f, frm: de=%u, dp=%u, sk=%u, fl=%u \\n[v.fsb] "
          "cur=%ums, tar=%ums  [v.ret] req=%u, res=%u \\n[vr.rtp] %ukbps fec=%u' % ('"
       << p.user_id << "', '" << p.service_id << "', " << p.width << ", " << p.height << ", " << p.layer << ", f32("
       << fps << "), " << p.decoded << ", " << p.dropped << ", " << p.skipped << ", " << p.failed << ", "
       << p.fsb_cur_ms << ", " << p.fsb_tar_ms << ", " << p.retx_req << ", " << p.retx_res << ", kbps(" << p.rtp_bps
       << "), " << p.fec << "))\n";
  }
  // The pieces contain line breaks themselves, so a NUL is what marks the end of one record's
  // text.
  py << "sys.stdout.write(''.join(piece + '\\n' for piece in out) + '\\0')\n";
  return py.str();
}

// The model's texts of the records, from one run of Python.
std::vector<std::string> ModelTexts(const std::vector<const sonavi_dbg_mon_info_t*>& records) {
  // Python integers do not wrap, so kbps() stays right for rates near the 32-bit limit.
  std::string program =
      "import struct, sys\n"
      "def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]\n"
      "def kbps(v): return (v + 1023) // 1024\n";
  for (const sonavi_dbg_mon_info_t* r : records) program += Model(*r);
  const std::string out = sonavi_test_run_python(SONAVI_TEST_PYTHON, program);
  std::vector<std::string> texts;
  size_t start = 0;
  // Output after the last NUL is dropped. A program that prints nothing gives an empty vector,
  // which the caller notices by its size.
  for (size_t end = out.find('\0'); end != std::string::npos; end = out.find('\0', start)) {
    texts.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

std::string Format(const sonavi_dbg_mon_info_t& info, size_t size, int32_t* len) {
  // The filler is not NUL, so a terminator found inside the buffer was written by the formatter.
  std::string buf(size, '\x7f');
  *len = sonavi_dbg_mon_format(buf.data(), size, &info);
  return buf;
}

TEST(SonaviDbgMonFormat, MatchesThePythonModelByteForByte) {
  const struct {
    bool venc;
    uint32_t peers;
  } cases[] = {{true, 2}, {false, 0}, {true, 0}, {false, 1}, {true, SONAVI_DBG_MON_MAX_PEERS}};
  // The records are owned here and the views only point at them. Growing this vector moves the
  // pointers, not the records, so earlier views stay valid.
  std::vector<std::unique_ptr<sonavi_dbg_mon_info_t>> records;
  std::vector<const sonavi_dbg_mon_info_t*> views;
  for (const auto& c : cases) {
    records.push_back(Fixture(c.venc, c.peers));
    views.push_back(records.back().get());
  }
  const std::vector<std::string> texts = ModelTexts(views);
  // This has to stop the test, since the loop below indexes texts by case number.
  ASSERT_EQ(std::size(cases), texts.size()) << "the model did not run";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::to_string(c.venc) + " " + std::to_string(c.peers));
    const auto& info = records[i];
    const std::string& want = texts[i];
    int32_t len = -1;
    // The buffer is an exact fit, text plus terminator, so a formatter that needs one spare byte
    // loses its last character here.
    const std::string buf = Format(*info, want.size() + 1, &len);
    EXPECT_EQ(static_cast<int32_t>(want.size()), len);
    EXPECT_EQ(want, std::string(buf.c_str()));
    // The smallest record is also compared with a text written by hand, which catches a mistake
    // that the model and the formatter share.
    if (!c.venc && c.peers == 0) {
      // Exactly three pieces: the call piece holds two line breaks of its own.
      const std::string three = "[call] net=wifi (mix:on vds:2) \n[m.trs] cur=udp, st=relay-up \n[m.ccfs] "
                                "ccfs=ccfs:640kbps st=2\n[a.tx] tx=2kbps fec=3 ts_diff=7\n"
                                "[a.rx] rx=2kbps fec=4 ts_diff=11 xod=5\n";
      EXPECT_EQ(three, buf.c_str());
    }
  }
}

// The result is the number of characters stored, not the length the full text would have had,
// which is where it differs from snprintf.
TEST(SonaviDbgMonFormat, EverySizeGivesATerminatedPrefix) {
  const auto info = Fixture(true, 2);
  int32_t full_len = 0;
  const std::string full = Format(*info, 4096, &full_len);
  const std::string text(full.c_str());
  ASSERT_EQ(static_cast<size_t>(full_len), text.size());
  // Size 1 leaves room for the terminator alone and must give length 0; the last size, text.size()
  // + 1, must give the whole text.
  for (size_t size = 1; size <= text.size() + 1; ++size) {
    int32_t len = -1;
    const std::string buf = Format(*info, size, &len);
    const size_t want = std::min(size - 1, text.size());
    ASSERT_EQ(static_cast<int32_t>(want), len) << size;
    ASSERT_EQ('\0', buf[want]) << size;
    ASSERT_EQ(text.substr(0, want), buf.substr(0, want)) << size;
  }
  // Nothing to write into, or nothing to format.
  char one = 'x';
  EXPECT_EQ(0, sonavi_dbg_mon_format(&one, 1, info.get()));
  EXPECT_EQ('\0', one);
  EXPECT_EQ(0, sonavi_dbg_mon_format(nullptr, 16, info.get()));
  char none[8] = "xxxxxxx";
  // With no record the destination is still made an empty string, so a caller may print it without
  // looking at the result.
  EXPECT_EQ(0, sonavi_dbg_mon_format(none, sizeof(none), nullptr));
  EXPECT_STREQ("", none);
}

TEST(SonaviDbgMonFormat, BitRatesRoundUpToWholeKbps) {
  const struct {
    uint32_t bps;
    // The largest rate guards against overflow: adding 1023 in 32 bits would wrap to 1022 and give
    // 0 instead of 4194304.
    uint32_t kbps;
  } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {0xFFFFFFFFu, 4194304}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.kbps, sonavi_dbg_mon_kbps(c.bps)) << c.bps;
    auto info = Fixture(false, 0);
    info->atx[0] = c.bps;
    int32_t len = 0;
    const std::string buf = Format(*info, 1024, &len);
    // The text around the number pins it on both sides, so an expected 2 cannot match inside 12 or
    // 20.
    EXPECT_NE(std::string::npos, buf.find("[a.tx] tx=" + std::to_string(c.kbps) + "kbps ")) << c.bps;
  }
}

TEST(SonaviDbgMonFormat, UnterminatedTextsAndCountsStayInTheRecord) {
  auto info = Fixture(false, 0);
  // No terminator is left in the field, so the formatter has to stop at the field's size; the
  // closing text after the last n shows that it did.
  memset(info->net, 'n', sizeof(info->net));
  info->peer_cnt = 1000;  // more than the record holds
  for (auto& p : info->peers) {
    snprintf(p.user_id, sizeof(p.user_id), "u");
    snprintf(p.service_id, sizeof(p.service_id), "s");
  }
  int32_t len = 0;
  // 128 KiB leaves ample room, so the number of blocks is limited by the record and not by the
  // buffer.
  const std::string buf = Format(*info, 1 << 17, &len);
  EXPECT_EQ(0u, buf.find("[call] net=nnnnnnnnnnnnnnnn (mix:on"));
  size_t blocks = 0;
  // Each peer block opens with this name line, so counting it counts the peers printed.
  for (size_t pos = buf.find("u@s\n"); pos != std::string::npos; pos = buf.find("u@s\n", pos + 1)) ++blocks;
  EXPECT_EQ(SONAVI_DBG_MON_MAX_PEERS, blocks);
}

}  // namespace

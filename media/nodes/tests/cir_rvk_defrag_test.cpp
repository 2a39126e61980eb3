// The video defragmenters on hand-made descriptors: the wait for a key
// picture, reference checks over the 128-picture decoded-status mask (also
// across the 16-bit picture-id wrap), losses inside and between pictures,
// extension entries, the 1 MiB buffer bound, completion rules and the
// presentation variant's L-bit completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/rvk_pd.h"
#include "media/nodes/cir_rvk_defrag.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr uint8_t kFirst = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B | RVK3_PD_F | RVK3_PD_P;
constexpr uint8_t kMiddle = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B;

// One packet: descriptor (with its extension entries) and payload bytes.
struct Pkt {
  uint16_t pid = 0;
  uint8_t flags = kFirst | RVK3_PD_L;
  bool key = false;
  std::vector<int> refs;  // reference deltas; V is set when there are any
  int tid = 0;
  bool sync = false;
  std::vector<rvk3_pd_ext_t> exts;
  uint32_t payload = 100;
};

std::vector<uint8_t> Bytes(const Pkt& p) {
  rvk3_pd_info_t info{};
  memset(info.refs, RVK3_PD_NO_REF, sizeof(info.refs));
  info.flags = p.flags;
  info.pid = p.pid;
  info.key = p.key ? 1 : 0;
  info.tid = p.tid;
  info.sync = p.sync ? 1 : 0;
  info.res_class = 3;
  for (size_t i = 0; i < p.refs.size() && i < 3; ++i) info.refs[i] = static_cast<uint8_t>(p.refs[i]);
  if (!p.refs.empty()) info.flags |= RVK3_PD_V;
  std::vector<uint8_t> out(16 + 130 * p.exts.size() + p.payload);
  const uint32_t n = rvk3_pd_make(out.data(), &info, p.exts.data(), static_cast<uint32_t>(p.exts.size()));
  EXPECT_GT(n, 0u);
  for (uint32_t i = 0; i < p.payload; ++i) out[n + i] = static_cast<uint8_t>(p.pid + i);
  out.resize(n + p.payload);
  return out;
}

rvk3_pd_ext_t Ext(uint8_t id, uint8_t len, uint8_t fill = 7) {
  rvk3_pd_ext_t e{};
  e.id = id;
  e.length = len;
  memset(e.data, fill, len);
  return e;
}

class DefragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_init();
    ASSERT_TRUE(cir_rvk_defrag_init(&d_, 51200));
  }
  void TearDown() override { cir_rvk_defrag_release(&d_); }

  int32_t Feed(const Pkt& p, bool marker) { return FeedAt(p, ++seq_, marker); }
  int32_t FeedAt(const Pkt& p, int64_t xseq, bool marker) {
    seq_ = xseq;
    const std::vector<uint8_t> b = Bytes(p);
    rvk3_pd_info_t pd;
    const uint32_t n = cir_rvk_defrag_parse_pd(b.data(), static_cast<uint32_t>(b.size()), &pd);
    EXPECT_GT(n, 0u);
    return cir_rvk_defrag_update(&d_, b.data() + n, static_cast<uint32_t>(b.size() - n), &pd, xseq, 9000 * p.pid, 0,
                                 1000000LL * xseq, marker);
  }
  // A one-packet picture, closed as decoded (ok) or failed.
  void Picture(uint16_t pid, bool key, bool ok, std::vector<int> refs = {}) {
    Pkt p;
    p.pid = pid;
    p.key = key;
    p.refs = std::move(refs);
    ASSERT_EQ(CIR_RVK_DEFRAG_COMPLETE, Feed(p, true)) << pid;
    cir_rvk_defrag_complete(&d_, pid, ok, 0, 640, 480, 0);
  }
  // Accepted (1) or refused (0): a one-packet picture with one reference.
  int32_t RefPicture(uint16_t pid, int delta) {
    Pkt p;
    p.pid = pid;
    p.refs = {delta};
    return Feed(p, true);
  }

  cir_rvk_defrag_t d_{};
  int64_t seq_ = 100;
};

TEST_F(DefragTest, NonKeyPicturesWaitForADecodedKeyPicture) {
  LogCapture cap;
  Pkt plain;  // no references: only the key rule can stop it
  plain.pid = 1;
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, Feed(plain, true));
  EXPECT_TRUE(cap.Has("N.RVKDF", "Wait keyframe, rcvd_pid[1], last_decoded_pid[-1]"));
  // A key picture that fails to decode does not end the wait.
  Picture(2, true, false);
  plain.pid = 3;
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, Feed(plain, true));
  EXPECT_TRUE(cap.Has("N.RVKDF", "Wait keyframe, rcvd_pid[3], last_decoded_pid[2]"));
  Picture(4, true, true);
  EXPECT_TRUE(cap.Has("N.RVKDF", "Received keyframe pid[4]"));
  plain.pid = 5;
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, Feed(plain, true));
  // A reset starts the wait again.
  cir_rvk_defrag_reset_without_stat(&d_);
  plain.pid = 6;
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, Feed(plain, true));
  EXPECT_TRUE(d_.c.wait_key);
}

// References behind the last decoded picture (200): the mask reaches 127
// pictures back; 128 is refused. A picture id older than the last decoded
// one reaches that far with a 7-bit delta.
TEST_F(DefragTest, ReferenceDistanceLimit) {
  LogCapture cap;
  Picture(72, true, true);
  for (uint16_t pid = 73; pid <= 200; ++pid) Picture(pid, true, true);
  struct Case {
    uint16_t pid;
    int delta;
    int32_t want;
  } cases[] = {
      {101, 28, CIR_RVK_DEFRAG_COMPLETE},  // reference 73: 127 back, decoded
      {100, 28, CIR_RVK_DEFRAG_DROPPED},   // reference 72: 128 back
      {201, 1, CIR_RVK_DEFRAG_COMPLETE},   // reference 200
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, RefPicture(c.pid, c.delta)) << c.pid << " - " << c.delta;
  EXPECT_TRUE(cap.Has("N.RVKDF", "Reference pid[72] is not decoded (last_decoded_pid=200)"));
}

// Reference 40 pictures back: the mask must tell that picture's own outcome,
// not the one 8 pictures back that a 32-bit mask would read.
TEST_F(DefragTest, ReferenceFortyBackReadsItsOwnBit) {
  struct Case {
    bool forty_back_ok;
    bool eight_back_ok;
    int32_t want;
  } cases[] = {{false, true, CIR_RVK_DEFRAG_DROPPED}, {true, false, CIR_RVK_DEFRAG_COMPLETE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forty_back_ok);
    cir_rvk_defrag_reset(&d_);
    LogCapture cap;
    Picture(1000, true, true);
    for (uint16_t pid = 1001; pid <= 1050; ++pid)
      Picture(pid, true, pid == 1010 ? c.forty_back_ok : pid == 1042 ? c.eight_back_ok : true);
    EXPECT_EQ(c.want, RefPicture(1051, 41));  // reference 1010, distance 40
    EXPECT_EQ(!c.forty_back_ok,
              cap.HasPart("Reference pid[1010] is not decoded (last_decoded_pid=1050, last_decoded_status = 0x"));
  }
}

TEST_F(DefragTest, MaskFollowsTheIdWrapAndClearsOnLongJumps) {
  Picture(65534, true, true);
  Picture(65535, true, true);
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, RefPicture(0, 2));  // reference 65534 across the wrap
  cir_rvk_defrag_complete(&d_, 0, true, 0, 640, 480, 0);
  EXPECT_TRUE(cir_vid_defrag_decoded(&d_.c, 0));
  EXPECT_TRUE(cir_vid_defrag_decoded(&d_.c, 2));
  // 200 ids later nothing of the old history is left.
  Picture(200, true, true);
  for (uint32_t k = 1; k < 128; ++k) EXPECT_FALSE(cir_vid_defrag_decoded(&d_.c, k)) << k;
  EXPECT_FALSE(cir_vid_defrag_decoded(&d_.c, 128)) << "beyond the mask";
}

TEST_F(DefragTest, LostReferenceIsRefusedEvenWhenThePictureIsWhole) {
  LogCapture cap;
  Picture(10, true, true);
  // Picture 11 loses its second packet.
  Pkt a;
  a.pid = 11;
  a.flags = kFirst;
  a.refs = {1};
  EXPECT_EQ(CIR_RVK_DEFRAG_WAITING, Feed(a, false));
  Pkt b;
  b.pid = 11;
  b.flags = kMiddle | RVK3_PD_L;
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, FeedAt(b, seq_ + 2, true));
  // Picture 12, every packet present, references 11.
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, RefPicture(12, 1));
  EXPECT_TRUE(cap.Has("N.RVKDF", "Reference pid[11] is not decoded (last_decoded_pid=10)"));
  // A picture referencing the decoded 10 goes through.
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, RefPicture(13, 3));
}

TEST_F(DefragTest, LossInsideAPictureFailsOnlyThatPicture) {
  LogCapture cap;
  Picture(1, true, true);
  Pkt first;
  first.pid = 2;
  first.flags = kFirst;
  first.refs = {1};
  Pkt middle;
  middle.pid = 2;
  middle.flags = kMiddle;
  Pkt last = middle;
  last.flags |= RVK3_PD_L;
  EXPECT_EQ(CIR_RVK_DEFRAG_WAITING, FeedAt(first, 10, false));
  EXPECT_EQ(CIR_RVK_DEFRAG_WAITING, FeedAt(middle, 11, false));
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, FeedAt(last, 13, true));  // 12 lost
  EXPECT_TRUE(cap.HasPart("detect packet loss seq=13, diff_seq=2 [curr pid=2, pid_diff=0], B:E:L:V[0:1:1:0]"));
  EXPECT_EQ(1u, d_.c.stat.rec.dropped_frames);
  // The next picture starts right after: accepted (it references 1).
  Pkt next;
  next.pid = 3;
  next.refs = {2};
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, FeedAt(next, 14, true));
  cir_rvk_defrag_complete(&d_, 3, true, 0, 640, 480, 0);
  // After another loss, only a packet that starts a picture is taken.
  Pkt tail = middle;
  tail.pid = 4;
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, FeedAt(tail, 20, false));
  Pkt start;
  start.pid = 5;
  start.refs = {2};  // picture 3
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, FeedAt(start, 25, true));
  EXPECT_EQ(2u, d_.c.stat.rec.dropped_frames);
}

TEST_F(DefragTest, FirstPacketChecks) {
  struct Case {
    const char* what;
    uint8_t flags;
    int tid;
    bool sync;
    int32_t want;
    const char* log;
  } cases[] = {
      {"no property byte", RVK3_PD_R | RVK3_PD_E | RVK3_PD_B | RVK3_PD_F | RVK3_PD_L, 0, false, CIR_RVK_DEFRAG_DROPPED,
       "First packet of frame but not include mandatory header, received-pid[7]"},
      {"not a first fragment", kMiddle | RVK3_PD_P | RVK3_PD_L, 0, false, CIR_RVK_DEFRAG_DROPPED,
       "First packet of frame but not include mandatory header, received-pid[7]"},
      {"sync on an upper layer", kFirst | RVK3_PD_L, 1, true, CIR_RVK_DEFRAG_DROPPED, nullptr},
      {"sync on the base layer", kFirst | RVK3_PD_L, 0, true, CIR_RVK_DEFRAG_COMPLETE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cir_rvk_defrag_reset(&d_);
    LogCapture cap;
    Pkt p;
    p.pid = 7;
    p.key = true;
    p.flags = c.flags;
    p.tid = c.tid;
    p.sync = c.sync;
    EXPECT_EQ(c.want, Feed(p, true));
    if (c.log) {
      EXPECT_TRUE(cap.Has("N.RVKDF", c.log));
    }
    if (c.sync && c.tid) {
      EXPECT_TRUE(HasAssert(cap, "cir_rvk_defrag_update", "Invalid layer information"));
    }
    if (c.want == CIR_RVK_DEFRAG_COMPLETE) {
      EXPECT_TRUE(d_.c.desc.sync);
      EXPECT_EQ(3, d_.c.desc.res_class);
    }
  }
}

TEST_F(DefragTest, ExtensionEntries) {
  LogCapture cap;
  rvk3_pd_ext_t psnr{};
  ASSERT_TRUE(rvk3_pd_ext_make_psnr_value(&psnr, 38.25));
  const uint8_t ud[3] = {1, 2, 3};
  rvk3_pd_ext_t user{};
  ASSERT_TRUE(rvk3_pd_ext_make_user_data_value(&user, ud, sizeof(ud)));
  Pkt p;
  p.pid = 1;
  p.key = true;
  p.exts = {Ext(2, 2), psnr, user};
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, Feed(p, true));
  EXPECT_TRUE(cap.Has("N.RVKDF", "unknown payload header extension key=2, len=2"));
  EXPECT_EQ(nullptr, cir_rvk_defrag_desc_get_pd_ext(&d_.c.desc, 2));
  const rvk3_pd_ext_t* got = cir_rvk_defrag_desc_get_pd_ext(&d_.c.desc, RVK3_PD_EXT_USER_DATA);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(3, got->length);
  EXPECT_EQ(0, memcmp(ud, got->data, 3));
  double v = 0;
  ASSERT_NE(nullptr, cir_rvk_defrag_desc_get_pd_ext(&d_.c.desc, RVK3_PD_EXT_PSNR));
  EXPECT_TRUE(rvk3_pd_ext_parse_psnr_value(cir_rvk_defrag_desc_get_pd_ext(&d_.c.desc, RVK3_PD_EXT_PSNR), &v));
  EXPECT_DOUBLE_EQ(38.25, v);
  EXPECT_EQ(100u, d_.c.desc.len) << "the entries are not part of the picture";
  EXPECT_EQ(nullptr, cir_rvk_defrag_desc_get_pd_ext(nullptr, 1));

  struct Case {
    const char* what;
    std::vector<rvk3_pd_ext_t> exts;
    uint32_t payload;
    const char* assertion;  // or the log line when null
  } cases[] = {
      {"five kept entries", {psnr, psnr, psnr, psnr, psnr}, 100, "Too many extension descriptor"},
      {"empty entry", {Ext(1, 0)}, 100, "Invalid pd extension length(0), key=1"},
      {"entry without payload behind it", {psnr}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cap.Clear();
    Pkt q;
    q.pid = static_cast<uint16_t>(d_.c.last_pid + 1);
    q.key = true;
    q.exts = c.exts;
    q.payload = c.payload;
    EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, Feed(q, true));
    if (c.assertion) {
      EXPECT_TRUE(HasAssert(cap, "StoreExtsAndPayload", c.assertion));
    } else {
      EXPECT_TRUE(cap.Has("N.RVKDF", "Failed to get payload header extension"));
    }
  }
}

TEST_F(DefragTest, BufferNeverGrowsBeyondOneMebibyte) {
  LogCapture cap;
  Pkt p;
  p.pid = 1;
  p.key = true;
  p.flags = kFirst;
  p.payload = 60000;
  EXPECT_EQ(CIR_RVK_DEFRAG_WAITING, Feed(p, false));
  p.flags = kMiddle;
  int32_t r = CIR_RVK_DEFRAG_WAITING;
  int packets = 1;
  while (r == CIR_RVK_DEFRAG_WAITING && packets < 40) {
    r = Feed(p, false);
    ++packets;
    EXPECT_LE(d_.c.cap, CIR_RVK_DEFRAG_MAX_BUF);
  }
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, r);
  EXPECT_EQ(18, packets) << "17 x 60000 bytes fit, the 18th does not";
  EXPECT_EQ(CIR_RVK_DEFRAG_MAX_BUF, d_.c.cap);
  EXPECT_TRUE(cap.Has("N.RVKDF", "Failed update fragmentation frame 1020000+60000/1048576"));
  // The next picture is collected in the same buffer.
  Pkt q;
  q.pid = 2;
  q.key = true;
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, Feed(q, true));
  EXPECT_EQ(100u, d_.c.desc.len);

  cir_rvk_defrag_t big{};
  EXPECT_FALSE(cir_rvk_defrag_init(&big, CIR_RVK_DEFRAG_MAX_BUF + 1));
  EXPECT_TRUE(HasAssert(cap, "CoreInit", "Invalid parameter(Too large buffer size)"));
  EXPECT_EQ(nullptr, big.c.buf);
}

TEST_F(DefragTest, CompletionRules) {
  LogCapture cap;
  Pkt p;
  p.pid = 3;
  p.key = true;
  p.flags = kFirst;
  EXPECT_EQ(CIR_RVK_DEFRAG_WAITING, Feed(p, false));
  cir_rvk_defrag_complete(&d_, 3, true, 0, 0, 0, 0);  // not complete yet
  EXPECT_TRUE(HasAssert(cap, "cir_vid_defrag_complete", "Invalid status to be completed"));
  EXPECT_EQ(-1, d_.c.last_decoded_pid);
  p.flags = kMiddle;
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, Feed(p, true));
  cap.Clear();
  cir_rvk_defrag_complete(&d_, 4, true, 0, 0, 0, 0);  // another id
  EXPECT_TRUE(HasAssert(cap, "cir_vid_defrag_complete", "Invalid status to be completed"));
  cir_rvk_defrag_complete(&d_, 3, true, 5000000000LL, 640, 480, 5000000000LL);
  EXPECT_EQ(3, d_.c.last_decoded_pid);
  EXPECT_FALSE(d_.c.wait_key);
  EXPECT_EQ(1u, d_.c.stat.rec.decoded_whole);
  EXPECT_EQ(200, d_.c.stat.rec.decoded_bytes);
  rvk3_pd_info_t pd{};
  EXPECT_EQ(-99, cir_rvk_defrag_update(&d_, nullptr, 0, nullptr, 1, 0, 0, 0, true));
  EXPECT_EQ(-99, cir_rvk_defrag_update(nullptr, nullptr, 0, &pd, 1, 0, 0, 0, true));
  EXPECT_EQ(-99, cir_rvk_defrag_update(&d_, nullptr, 5, &pd, 1, 0, 0, 0, true));
}

// The presentation variant: completion at the L bit, no sequence numbers; a
// picture whose first packet is missing is dropped with its record.
TEST(PtDefrag, CompletesAtTheLastFragment) {
  osm_init();
  LogCapture cap;
  cir_pt_defrag_t d{};
  ASSERT_TRUE(cir_pt_defrag_init(&d, 1000));
  auto feed = [&](const Pkt& p) {
    const std::vector<uint8_t> b = Bytes(p);
    rvk3_pd_info_t pd;
    const uint32_t n = cir_rvk_defrag_parse_pd(b.data(), static_cast<uint32_t>(b.size()), &pd);
    return cir_pt_defrag_update(&d, b.data() + n, static_cast<uint32_t>(b.size() - n), &pd, 0, 0);
  };
  Pkt p;
  p.pid = 1;
  p.key = true;
  p.flags = kFirst;
  p.payload = 800;
  EXPECT_EQ(CIR_RVK_DEFRAG_WAITING, feed(p));
  EXPECT_TRUE(cap.Has("N.RVKDF", "Initialized rvk de-fragmentor bufsz=1000(requested 1000)"));
  p.flags = kMiddle;
  EXPECT_EQ(CIR_RVK_DEFRAG_WAITING, feed(p));  // grows past the initial 1000 bytes
  p.flags = kMiddle | RVK3_PD_L;
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, feed(p));
  EXPECT_EQ(2400u, d.c.desc.len);
  cir_pt_defrag_complete(&d, 1, true, 0, 1280, 720, 0);
  // A sync picture on an upper layer is taken here.
  Pkt s;
  s.pid = 2;
  s.refs = {1};
  s.tid = 2;
  s.sync = true;
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, feed(s));
  cir_pt_defrag_complete(&d, 2, true, 0, 1280, 720, 0);
  // Picture 3 without its first packet: every packet dropped, one picture counted.
  Pkt m;
  m.pid = 3;
  m.flags = kMiddle;
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, feed(m));
  EXPECT_FALSE(d.c.desc.started);
  m.flags = kMiddle | RVK3_PD_L;
  EXPECT_EQ(CIR_RVK_DEFRAG_DROPPED, feed(m));
  EXPECT_EQ(1u, d.c.stat.rec.dropped_frames);
  EXPECT_EQ(2u, d.c.stat.rec.defrag_dropped_packets);
  Pkt next;
  next.pid = 4;
  next.refs = {2};
  EXPECT_EQ(CIR_RVK_DEFRAG_COMPLETE, feed(next));
  cir_pt_defrag_release(&d);
}

}  // namespace

// Video depacketizers: H.264 and VP8 RTP sent by ffmpeg to a loopback port
// and received by the test's own socket; the H.264 units written as Annex B
// are counted by ffprobe; the RVK layouts, key-frame checks and refusals of
// truncated payloads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/rvk_pd.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/transport/cir_vid_depack.h"
#include "media/transport/tests/cir_ffmpeg_rtp.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The H.264 and VP8 tests share this 320x240 picture source at 10 frames a second and differ in
// the encoder arguments; the VP8 test relies on the size when it looks for it in the log.
std::vector<Bytes> CaptureFfmpeg(const std::string& args) {
  return cir_test::CaptureFfmpegRtp(CIR_TEST_FFMPEG, "-f lavfi -i testsrc=size=320x240:rate=10", args);
}

// Gives each test a frame zone of its own. The tests release their frames themselves, and TearDown
// then lets go of the zone.
class VidDepackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    zone_ = cir_frame_zone_create(nullptr, "vd_zone", 3, 0, 4);
    ASSERT_NE(nullptr, zone_);
  }
  void TearDown() override { osm_obj_release_default(zone_); }
  // A packet frame whose payload is `payload` (RTP header stripped).
  cir_frame_t* Frame(const Bytes& payload) {
    // Nothing here checks the payload against the 4096 requested, so it has to fit. The largest
    // one built by hand in these tests is 1 + 3 x 702 = 2107 bytes.
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 4096, "pkt");
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty()) memcpy(cir_frame_get_payload(f), payload.data(), payload.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(payload.size()));
    return f;
  }
  cir_frame_zone_t* zone_ = nullptr;
};

// Cuts off just the fixed header, so it holds only for packets without CSRCs or an extension, and
// the packet must have at least 12 bytes.
Bytes Payload(const Bytes& rtp) { return Bytes(rtp.begin() + 12, rtp.end()); }
int Marker(const Bytes& rtp) { return rtp[1] >> 7; }

// Rebuilds a playable stream from the depacketizer's results. Each NAL unit gets a start code and
// the bytes left after the returned skip, and ffprobe must then find the 20 frames that were
// encoded. A wrong skip, a lost unit or a badly rebuilt NAL header would damage the stream.
TEST_F(VidDepackTest, FfmpegH264BecomesAnnexBThatFfprobeCounts) {
  // A key frame at least every 10 pictures and parameter sets repeated in the stream give the
  // packets that the counters at the end ask for: aggregates, fragments and single units.
  const std::vector<Bytes> pkts = CaptureFfmpeg("-frames:v 20 -c:v libx264 -g 10 -bsf:v dump_extra");
  ASSERT_GT(pkts.size(), 20u);
  Bytes annexb;
  const uint8_t sc[4] = {0, 0, 0, 1};
  int stap = 0, fua = 0, single = 0, keys = 0;
  for (const Bytes& rtp : pkts) {
    const Bytes pl = Payload(rtp);
    const int type = pl[0] & 0x1F;
    // Whether the packet carries an IDR or SPS unit, read from the wire.
    bool want_key = type == 5 || type == 7 || (type == 28 && (pl[1] & 0x1F) == 5);
    // A STAP-A is one header byte and then units, each behind a 2-byte size. A first unit of 4
    // bytes puts the next size at 1 + 2 + 4 = 7. The loop condition keeps both size bytes and the
    // unit's first byte inside the payload.
    if (type == 24)
      for (size_t pos = 1; pos + 2 < pl.size(); pos += 2 + (pl[pos] << 8 | pl[pos + 1])) {
        const int ut = pl[pos + 2] & 0x1F;
        want_key |= ut == 5 || ut == 7;
      }
    cir_frame_t* f = Frame(pl);
    const int r = cir_vid_depack_on_avc(f, CIR_VIDEO_CODEC_TYPE_AVC, Marker(rtp));
    ASSERT_GE(r, 0);
    // One IDR or SPS unit anywhere in an aggregate makes the whole packet count as a key frame.
    EXPECT_EQ(want_key, f->desc.u.video.key_frame == 1) << "type " << type;
    keys += want_key;
    // Pointer and length are read after the call because a STAP-A is rewritten: the header byte
    // goes and each 2-byte size becomes 4 bytes, so the payload can come out longer than it
    // arrived.
    const uint8_t* p = cir_frame_get_payload(f);
    const uint32_t n = cir_frame_get_payload_len(f);
    const uint32_t flags = f->desc.u.video.frag_flags;
    if (type == 24) {
      ++stap;
      EXPECT_TRUE(flags & CIR_VID_FRAG_MULTI_UNIT);
      for (uint32_t pos = 0; pos + 4 <= n;) {
        const uint32_t ul = static_cast<uint32_t>(p[pos]) << 24 | p[pos + 1] << 16 | p[pos + 2] << 8 | p[pos + 3];
        // Checked before the copy, so a wrong length prefix ends the test instead of reading past
        // the payload.
        ASSERT_LE(pos + 4 + ul, n);
        annexb.insert(annexb.end(), sc, sc + 4);
        annexb.insert(annexb.end(), p + pos + 4, p + pos + 4 + ul);
        pos += 4 + ul;
      }
    } else if (type == 28) {
      ++fua;
      // The result is how many bytes to skip. The first fragment skips 1, leaving the FU header's
      // place for the rebuilt NAL header: 0x7C 0x85 stands for a unit that starts with 0x65. Later
      // fragments skip both bytes and get no start code, so their data joins on to the unit
      // already begun.
      EXPECT_EQ(r == 1, (flags & CIR_VID_FRAG_START) != 0);
      if (r == 1) annexb.insert(annexb.end(), sc, sc + 4);
      annexb.insert(annexb.end(), p + r, p + n);
    } else {
      ++single;
      EXPECT_EQ(0, r);
      annexb.insert(annexb.end(), sc, sc + 4);
      annexb.insert(annexb.end(), p, p + n);
    }
    cir_frame_release(f, nullptr, "test");
  }
  // Without these a capture that happened to lack one packet form would pass with that branch
  // never run.
  EXPECT_GT(stap, 0);
  EXPECT_GT(fua, 0);
  EXPECT_GT(single, 0);
  EXPECT_GT(keys, 0);
  const std::string path = ::testing::TempDir() + "/vid_depack.h264";
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, out);
  fwrite(annexb.data(), 1, annexb.size(), out);
  fclose(out);
  const std::string cmd = std::string(CIR_TEST_FFPROBE) +
                          " -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                          "-of csv=p=0 " + path;
  FILE* probe = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, probe);
  char line[64] = {0};
  // ffprobe prints the bare frame count on one line; no output at all, for instance because it
  // could not read the file, fails here.
  ASSERT_NE(nullptr, fgets(line, sizeof(line), probe));
  pclose(probe);
  EXPECT_EQ(20, atoi(line));
}

TEST_F(VidDepackTest, FfmpegVp8PassesWithPictureIdsAndKeyFrameSizes) {
  LogCapture log(7);
  const std::vector<Bytes> pkts = CaptureFfmpeg("-frames:v 10 -c:v libvpx -g 5 -b:v 300k");
  ASSERT_GE(pkts.size(), 10u);
  int frames = 0, keys = 0;
  // -1 means no picture seen yet, so the first picture id is taken as it comes and only later ones
  // must follow on.
  int last_pid = -1;
  for (const Bytes& rtp : pkts) {
    cir_frame_t* f = Frame(Payload(rtp));
    const int r = cir_vid_depack_on_vp8(f, CIR_VIDEO_CODEC_TYPE_VP8, Marker(rtp));
    // One descriptor byte, one extension byte and two bytes of picture id make the 4 to skip. A
    // 7-bit id would give 3.
    ASSERT_EQ(4, r) << "X, I and a 15-bit picture id";
    const cir_frame_video_desc_t& v = f->desc.u.video;
    EXPECT_TRUE(v.frag_flags & CIR_VID_FRAG_PID);
    if (v.frag_flags & CIR_VID_FRAG_START) {
      ++frames;
      if (last_pid >= 0) {
        // The id has 15 bits, so the picture after 0x7FFF has id 0.
        EXPECT_EQ((last_pid + 1) & 0x7FFF, static_cast<int>(v.pic_id));
      }
      last_pid = static_cast<int>(v.pic_id);
      // Counted at the first packet of a picture only, since that is where the VP8 header lies. A
      // key frame every 5 pictures makes 2 in 10.
      keys += v.key_frame;
    } else {
      EXPECT_EQ(last_pid, static_cast<int>(v.pic_id));
    }
    // For VP8 the end flag follows the RTP marker, unlike H.264, where it belongs to the NAL unit.
    EXPECT_EQ(Marker(rtp) == 1, (v.frag_flags & CIR_VID_FRAG_END) != 0);
    cir_frame_release(f, nullptr, "test");
  }
  EXPECT_EQ(10, frames);
  EXPECT_EQ(2, keys);
  EXPECT_TRUE(log.HasPart("PASS[It has valid keyframe format] 320x240"));
}

// ---- RVK -------------------------------------------------------------------------

// A VP8 key-frame header of 320x240 with some bytes after it.
Bytes KeyHeader() { return {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00, 0x11, 0x22}; }

// Builds a payload as the sender would: the descriptor written by rvk3_pd_make, then `body`. The
// default picture id 77 is the one RvkLayouts expects back.
Bytes Rvk3(uint8_t flags, bool key, const Bytes& body, uint16_t pid = 77, int sid = 7,
           const std::vector<rvk3_pd_ext_t>& exts = {}) {
  rvk3_pd_info_t info{};
  info.flags = flags;
  info.pid = pid;
  info.sid = sid;
  info.key = key;
  // The zeros from the initialiser could be read as real references, so each entry is set to the
  // value for none.
  for (uint8_t& r : info.refs) r = RVK3_PD_NO_REF;
  // rvk3_pd_make is not told the size of this buffer, so the descriptor with all its extensions
  // must stay within 600 bytes.
  uint8_t buf[600];
  const uint32_t n = rvk3_pd_make(buf, &info, exts.empty() ? nullptr : exts.data(), static_cast<uint32_t>(exts.size()));
  Bytes out(buf, buf + n);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// `len` must not exceed the size of e.data, which is filled without a check.
rvk3_pd_ext_t Ext(uint8_t id, uint8_t len) {
  rvk3_pd_ext_t e{};
  e.id = id;
  e.length = len;
  memset(e.data, 0x5A, len);
  return e;
}

TEST_F(VidDepackTest, RvkLayouts) {
  LogCapture log(7);
  const uint8_t F = RVK3_PD_F, L = RVK3_PD_L, R = RVK3_PD_R, P = RVK3_PD_P, E = RVK3_PD_E;
  Bytes layer3 = {0xA, 0xB, 0xC};
  Bytes key_body = layer3;
  const Bytes kh = KeyHeader();
  // Three layer bytes followed by the 12-byte VP8 header, 15 in all. In that header 0x9D 0x01 0x2A
  // is the start code, and 0x40 0x01 and 0xF0 0x00 are the little-endian width 320 and height 240.
  key_body.insert(key_body.end(), kh.begin(), kh.end());
  Bytes bad_code = key_body;
  // Index 7 is the header's fifth byte, the 0x01 in the middle of the start code.
  bad_code[3 + 4] = 0x00;
  Bytes not_key = key_body;
  // The lowest bit of a VP8 frame's first byte is 0 for a key frame, so 0x10 turned into 0x11
  // contradicts the key flag in the descriptor and the packet is refused.
  not_key[3] |= 1;
  // Each chunk has a 4-byte length in front: 2 bytes and then 1. With more than one chunk the
  // prefixes stay in the payload and the packet is flagged as multi-unit; a lone chunk, as in
  // one_chunk, has its 4 prefix bytes skipped instead.
  const Bytes two_chunks = {0, 0, 0, 2, 9, 9, 0, 0, 0, 1, 8};
  const Bytes one_chunk = {0, 0, 0, 3, 7, 7, 7};
  struct Case {
    const char* name;
    uint32_t codec;
    Bytes payload;
    // In the cases with -1 the L flag of the descriptor alone decides the end: "continuation" has
    // L and gets the end flag, "key frame over mxtp" lacks it and does not. In "key frame" marker
    // 1 sets the end flag without L.
    int marker;
    // These change how many layer bytes are skipped at the start of a frame. The layered cases
    // skip 9 bytes with sid 2 and 3 with sid 7, while the mxtp case carries no layer bytes and
    // skips none.
    bool layered, mxtp;
    int want;            // -1 refused; else added to the descriptor length
    uint32_t want_flags;  // frag flags when accepted
  } cases[] = {
      {"no pid", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(F | L | P, true, key_body), 1, false, false, -1, 0},
      {"key frame", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F | P, true, key_body), 1, false, false, 3,
       CIR_VID_FRAG_START | CIR_VID_FRAG_END | CIR_VID_FRAG_PID | CIR_VID_FRAG_LAYER},
      {"key frame over mxtp", CIR_VIDEO_CODEC_TYPE_SVC_SW, Rvk3(R | F | P, true, kh), -1, false, true, 0,
       CIR_VID_FRAG_START | CIR_VID_FRAG_PID | CIR_VID_FRAG_LAYER},
      {"missing start code", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F | P, true, bad_code), 1, false, false, -1, 0},
      {"not a key frame", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F | P, true, not_key), 1, false, false, -1, 0},
      {"key header short", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F | P, true, Bytes(key_body.begin(), key_body.begin() + 12)),
       1, false, false, -1, 0},
      {"layered skip 9", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F | E, false, Bytes(9, 1), 77, 2), 0, true, false, 9,
       CIR_VID_FRAG_START | CIR_VID_FRAG_PID},
      {"layered skip past payload", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F | E, false, Bytes(8, 1), 77, 2), 0, true, false,
       -1, 0},
      {"layer field 7 skips 3", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F | E, false, Bytes(3, 1), 77, 7), 0, true, false, 3,
       CIR_VID_FRAG_START | CIR_VID_FRAG_PID},
      {"no layer header room", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | F, false, Bytes(2, 1)), 0, false, false, -1, 0},
      {"continuation", CIR_VIDEO_CODEC_TYPE_RVK3, Rvk3(R | L, false, Bytes(5, 1)), -1, false, false, 0,
       CIR_VID_FRAG_END | CIR_VID_FRAG_PID},
      {"rvk2 two chunks", CIR_VIDEO_CODEC_TYPE_RVK2, Rvk3(R | F, false, two_chunks), 1, false, false, 0,
       CIR_VID_FRAG_START | CIR_VID_FRAG_END | CIR_VID_FRAG_PID | CIR_VID_FRAG_MULTI_UNIT},
      {"rvk2 one chunk", CIR_VIDEO_CODEC_TYPE_RVK2, Rvk3(R | F, false, one_chunk), 1, false, false, 4,
       CIR_VID_FRAG_START | CIR_VID_FRAG_END | CIR_VID_FRAG_PID},
      {"rvk2 chunk past payload", CIR_VIDEO_CODEC_TYPE_RVK2, Rvk3(R | F, false, {0, 0, 0, 9, 1}), 1, false, false, -1, 0},
      {"rvk2 chunk length cut", CIR_VIDEO_CODEC_TYPE_RVK2, Rvk3(R | F, false, {0, 0}), 1, false, false, -1, 0},
      {"rvk2 nothing after", CIR_VIDEO_CODEC_TYPE_RVK2, Rvk3(R | F, false, {}), 1, false, false, 0,
       CIR_VID_FRAG_START | CIR_VID_FRAG_END | CIR_VID_FRAG_PID},
      // The own H.264 flavour: flags of NAL units, and units cut into pieces.
      {"avc unit before the picture's end", CIR_VIDEO_CODEC_TYPE_AVC, Rvk3(R | F | L, false, {0, 0, 0, 2, 0x67, 1}),
       0, false, false, 4, CIR_VID_FRAG_START | CIR_VID_FRAG_END | CIR_VID_FRAG_PID},
      {"avc first piece of a longer unit", CIR_VIDEO_CODEC_TYPE_AVC, Rvk3(R | F, false, {0, 0, 5, 0xDC, 0x65, 1, 2}),
       0, false, false, 4, CIR_VID_FRAG_START | CIR_VID_FRAG_PID},
      {"avc middle piece", CIR_VIDEO_CODEC_TYPE_AVC, Rvk3(R, false, Bytes(9, 3)), 0, false, false, 0,
       CIR_VID_FRAG_PID},
      {"avc last piece", CIR_VIDEO_CODEC_TYPE_AVC, Rvk3(R | L, false, Bytes(9, 3)), 1, false, false, 0,
       CIR_VID_FRAG_END | CIR_VID_FRAG_PID},
      {"avc whole unit past payload", CIR_VIDEO_CODEC_TYPE_AVC, Rvk3(R | F | L, false, {0, 0, 0, 9, 0x65}), 1, false,
       false, -1, 0},
      {"avc second unit past payload", CIR_VIDEO_CODEC_TYPE_AVC,
       Rvk3(R | F, false, {0, 0, 0, 1, 0x67, 0, 0, 0, 9, 0x68}), 0, false, false, -1, 0},
  };
  for (const Case& c : cases) {
    rvk3_pd_info_t info{};
    // The descriptor length is taken from the parser, so the table needs to state only what is
    // skipped after it: "rvk2 one chunk" must return this length plus 4.
    const int pd = static_cast<int>(rvk3_pd_parse(c.payload.data(), static_cast<uint32_t>(c.payload.size()), &info));
    // Each payload alone in a block of its exact size, for ASan.
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 0, "ext");
    // Declared inside the loop body and freed at its end, after the frame has been released, so
    // the frame never outlives the memory it was given.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.payload.size()]);
    memcpy(buf.get(), c.payload.data(), c.payload.size());
    ASSERT_TRUE(cir_frame_set_buf_with_offset(f, buf.get(), static_cast<uint32_t>(c.payload.size())));
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(c.payload.size()));
    const int r = cir_vid_depack_on_rvk3(f, c.codec, c.marker, c.layered, c.mxtp);
    if (c.want < 0) {
      // A refused packet is judged by its result alone; the flags, picture id and codec are
      // compared only for accepted ones.
      EXPECT_EQ(-1, r) << c.name;
    } else {
      EXPECT_EQ(pd + c.want, r) << c.name;
      EXPECT_EQ(c.want_flags, f->desc.u.video.frag_flags) << c.name;
      EXPECT_EQ(77u, f->desc.u.video.pic_id) << c.name;
      EXPECT_EQ(c.codec, f->desc.u.video.codec);
    }
    cir_frame_release(f, nullptr, "test");
  }
  // Several refusals share the result -1, so the log shows that the missing picture id and the
  // missing start code were each found for their own reason.
  EXPECT_TRUE(log.HasPart("Invalid packet(There is no pid information)"));
  EXPECT_TRUE(log.HasPart("PASS[It has valid keyframe format] 320x240 total_len="));
  EXPECT_TRUE(log.HasPart("Invalid packet(No keyframe codes)"));
}

TEST_F(VidDepackTest, RvkExtensionDescriptors) {
  const uint8_t R = RVK3_PD_R, P = RVK3_PD_P;
  // Five extensions pass and six are refused, so at most four may come before the last one. An
  // unknown id is no error: its length says how far to step, and the known one after it is still
  // reached.
  struct Case {
    const char* name;
    std::vector<rvk3_pd_ext_t> exts;
    bool ok;
  } cases[] = {
      {"psnr", {Ext(RVK3_PD_EXT_PSNR, 2)}, true},
      {"four known then last", {Ext(1, 2), Ext(3, 2), Ext(128, 4), Ext(1, 2), Ext(3, 2)}, true},
      {"five known then last", {Ext(1, 2), Ext(3, 2), Ext(128, 4), Ext(1, 2), Ext(3, 2), Ext(1, 2)}, false},
      {"unknown key skipped", {Ext(9, 5), Ext(3, 2)}, true},
  };
  for (const Case& c : cases) {
    const Bytes body(6, 0x44);
    const Bytes pl = Rvk3(R | P, false, body, 77, 7, c.exts);
    cir_frame_t* f = Frame(pl);
    const int r = cir_vid_depack_on_rvk3(f, CIR_VIDEO_CODEC_TYPE_RVK3, 0, false, false);
    // The F flag is not set, so no layer bytes are skipped and the result is exactly the
    // descriptor with its extensions, that is, all but the 6 body bytes.
    EXPECT_EQ(c.ok ? static_cast<int>(pl.size() - body.size()) : -1, r) << c.name;
    cir_frame_release(f, nullptr, "test");
  }
}

// ---- truncations ------------------------------------------------------------------

TEST_F(VidDepackTest, TruncatedPayloadsAreRefusedWithinTheirBytes) {
  // For VP8, 0x90 0x80 0x81 0x02 is a complete 4-byte descriptor with nothing behind it, hence
  // refused, while 0x91 starts partition 1, where no frame header is expected, so its 3 descriptor
  // bytes may stand alone. For H.264, 0x7C is an FU-A and 0x78 a STAP-A: one whose unit claims 5
  // bytes but has 2 is refused, yet one with no unit at all is accepted with 0.
  struct Case {
    const char* name;
    int which;  // 0 vp8, 1 avc
    Bytes payload;
    int want;
  } cases[] = {
      {"vp8 empty", 0, {}, -1},
      {"vp8 no payload header", 0, {0x90, 0x80, 0x81, 0x02}, -1},
      {"vp8 key header short", 0, {0x90, 0x80, 0x81, 0x02, 0x10, 0x02, 0x00, 0x9D}, -1},
      {"vp8 no pid", 0, {0x10, 0x01, 2, 3}, -1},
      {"vp8 partition 1 skips the header", 0, {0x91, 0x80, 0x05}, 3},
      {"avc empty", 1, {}, -1},
      {"avc F bit", 1, {0x85, 1}, -1},
      {"avc fu-a no header", 1, {0x7C}, -1},
      {"avc fu-a middle", 1, {0x7C, 0x05, 9, 9}, 2},
      {"avc stap-a unit past end", 1, {0x78, 0x00, 0x05, 0x67, 1}, -1},
      {"avc stap-a short", 1, {0x78}, 0},
      {"avc type 30", 1, {0x1E, 1}, -1},
  };
  for (const Case& c : cases) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 0, "ext");
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.payload.size() + 1]);
    if (!c.payload.empty()) memcpy(buf.get(), c.payload.data(), c.payload.size());
    ASSERT_TRUE(cir_frame_set_buf_with_offset(f, buf.get(), static_cast<uint32_t>(c.payload.size())));
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(c.payload.size()));
    const int r = c.which == 0 ? cir_vid_depack_on_vp8(f, CIR_VIDEO_CODEC_TYPE_VP8, 0)
                               : cir_vid_depack_on_avc(f, CIR_VIDEO_CODEC_TYPE_AVC, 0);
    EXPECT_EQ(c.want, r) << c.name;
    // Only the middle FU-A fragment expects 2. Its FU header 0x05 has neither the start nor the
    // end bit, so neither flag may be set. Another case expecting 2 would come under this check as
    // well.
    if (c.want == 2) {
      EXPECT_EQ(0u, f->desc.u.video.frag_flags & (CIR_VID_FRAG_START | CIR_VID_FRAG_END));
    }
    cir_frame_release(f, nullptr, "test");
  }
}

// Single-unit and aggregation packets hold whole NAL units, first and last
// piece of each, wherever the picture ends; FU-A pieces say it themselves.
TEST_F(VidDepackTest, AvcUnitFlagsDoNotFollowTheMarker) {
  // In an FU header 0x80 is the start bit and 0x40 the end bit, over the unit type: 0x85, 0x05 and
  // 0x45 are the start, middle and end of a type 5 unit. The flags are compared whole, so an extra
  // one fails too; "SPS alone" with marker 0 and "last slice" with marker 1 must give the same.
  struct Case {
    const char* name;
    Bytes payload;
    int marker;
    uint32_t want;
  } cases[] = {
      {"SPS alone", {0x67, 0x42, 0x00, 0x1F}, 0, CIR_VID_FRAG_START | CIR_VID_FRAG_END},
      {"AUD alone", {0x09, 0xF0}, 0, CIR_VID_FRAG_START | CIR_VID_FRAG_END},
      {"last slice", {0x65, 0x88}, 1, CIR_VID_FRAG_START | CIR_VID_FRAG_END},
      {"STAP-A before the slices", {0x78, 0x00, 0x02, 0x67, 0x42}, 0,
       CIR_VID_FRAG_START | CIR_VID_FRAG_END | CIR_VID_FRAG_MULTI_UNIT},
      {"FU-A start", {0x7C, 0x85, 0x88}, 0, CIR_VID_FRAG_START},
      {"FU-A middle", {0x7C, 0x05, 0x88}, 0, 0},
      {"FU-A end", {0x7C, 0x45, 0x88}, 1, CIR_VID_FRAG_END},
  };
  for (const Case& c : cases) {
    cir_frame_t* f = Frame(c.payload);
    EXPECT_GE(cir_vid_depack_on_avc(f, CIR_VIDEO_CODEC_TYPE_AVC, c.marker), 0) << c.name;
    EXPECT_EQ(c.want, f->desc.u.video.frag_flags) << c.name;
    cir_frame_release(f, nullptr, "test");
  }
}

TEST_F(VidDepackTest, StapAWithSpsAndIdrAndTheWorkAreaLimit) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1F};
  const Bytes idr = {0x65, 0x88, 0x80, 0x10, 0x20};
  // Header byte, then size 4 with the SPS and size 5 with the IDR, 14 bytes in all. The result has
  // 17: the header byte is gone and both sizes have grown by two bytes.
  Bytes pl = {0x78, 0x00, 0x04};
  pl.insert(pl.end(), sps.begin(), sps.end());
  pl.push_back(0x00);
  pl.push_back(0x05);
  pl.insert(pl.end(), idr.begin(), idr.end());
  cir_frame_t* f = Frame(pl);
  ASSERT_EQ(0, cir_vid_depack_on_avc(f, CIR_VIDEO_CODEC_TYPE_AVC, 1));
  const Bytes want = {0, 0, 0, 4, 0x67, 0x42, 0x00, 0x1F, 0, 0, 0, 5, 0x65, 0x88, 0x80, 0x10, 0x20};
  EXPECT_EQ(want, Bytes(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f)));
  EXPECT_EQ(1, f->desc.u.video.key_frame);
  EXPECT_EQ(CIR_VID_FRAG_START | CIR_VID_FRAG_END | CIR_VID_FRAG_MULTI_UNIT, f->desc.u.video.frag_flags);
  cir_frame_release(f, nullptr, "test");

  // Units totalling more than the 2048-byte work area once prefixed.
  Bytes big = {0x78};
  // Each unit is 0x02BC = 700 bytes, the NAL header 0x41 and 699 more. With its 4-byte prefix it
  // takes 704, so two units need 1408 and would fit, but the third brings the total to 2112.
  for (int u = 0; u < 3; ++u) {
    big.push_back(0x02);
    big.push_back(0xBC);  // 700 bytes
    big.push_back(0x41);
    big.insert(big.end(), 699, 0x11);
  }
  f = Frame(big);
  EXPECT_EQ(-1, cir_vid_depack_on_avc(f, CIR_VIDEO_CODEC_TYPE_AVC, 0));
  // The length is still the received 2107 bytes, although two of the units would have fitted
  // before the limit was reached.
  EXPECT_EQ(big.size(), cir_frame_get_payload_len(f)) << "a refused packet is left in place";
  cir_frame_release(f, nullptr, "test");
}

}  // namespace

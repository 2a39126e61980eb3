// Own container: record sizes, a Python struct reader over a writer's file,
// headerless and older files, data fields, the SSRC override and seek.
#include "media/format/cir_fmt_cir1.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/format/cir_fmt_int.h"
#include "media/format/tests/cir_format_test_util.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_time.h"

namespace {

std::vector<std::vector<long long>> PyRecords(const std::string& path, std::vector<std::string>* header,
                                              std::vector<long long>* end) {
  int rc = 0;
  const std::string out =
      RunTool(std::string(CIR_TEST_PYTHON) + " '" + CIR_TEST_CIR1_READER + "' '" + path + "'", &rc);
  EXPECT_EQ(0, rc) << out;
  std::vector<std::vector<long long>> recs;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "header") {
      std::string w;
      while (ls >> w) header->push_back(w);
    } else {
      std::vector<long long> v;
      long long x;
      while (ls >> x) v.push_back(x);
      if (kind == "record")
        recs.push_back(v);
      else
        *end = v;
    }
  }
  return recs;
}

class Cir1Test : public ZoneTest {
 protected:
  // An RTP frame: a 12-byte header (SSRC 0x11223344) in front of payload_len bytes.
  cir_frame_t* RtpFrame(uint32_t payload_len) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 12 + payload_len, "rtp");
    uint8_t* p = cir_frame_get_pkt(f);
    memset(p, 0, 12);
    p[0] = 0x80;
    p[1] = 111;
    osm_be_write16(p, 2, 7);
    osm_be_write32(p, 4, 960);
    osm_be_write32(p, 8, 0x11223344);
    const auto body = Pattern(payload_len, 9);
    memcpy(p + 12, body.data(), payload_len);
    cir_frame_set_pkt_layout(f, 12, payload_len);
    f->desc.ssrc = 0x11223344;
    return f;
  }
  cir_frame_t* DataFrame() {
    cir_frame_t* f = cir_frame_create_data(zone_, 50, "--", 0);
    memcpy(cir_frame_get_payload(f), Pattern(50, 3).data(), 50);
    cir_frame_set_payload_len(f, 50);
    f->desc.u.data = cir_frame_data_desc_t{-123456789012LL, 2, 0xCAFEBABE, 0x01020304, 1, 0x1122334455667788ULL,
                                           0x99AABBCCDDEEFF00ULL};
    f->desc.ssrc = 77;
    return f;
  }
  cir_frame_t* VideoFrame() {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 64, "video");
    cir_frame_desc_set_video(&f->desc, 320, 240, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_ROTATION_90, 0, nullptr,
                             0);
    cir_frame_set_payload_len(f, 64);
    return f;
  }
  cir_fmt_t* Reader(const std::string& path) {
    cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
    EXPECT_NE(nullptr, r);
    return r;
  }
};

TEST_F(Cir1Test, RecordSizesAndThePythonReaderAgree) {
  const std::string path = dir_.File("mix.cir1");
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(32, FileSize(path));
  const int64_t t0 = osm_time_get_mono_ns();
  cir_frame_t* a = AudioFrame(Pattern(320, 1), 16000, 1);
  a->desc.ssrc = 0xA0A0;
  a->desc.media_time = 5555;
  EXPECT_EQ(368, cir_fmt_cir1_write_frame_with_time(w, a, t0 + 1000));
  cir_frame_t* rtp = RtpFrame(160);
  EXPECT_EQ(32 + 172, cir_fmt_cir1_write_frame_with_time(w, rtp, t0 + 2000));
  cir_frame_t* v = VideoFrame();
  EXPECT_EQ(32 + 12 + 64, cir_fmt_cir1_write_frame_with_time(w, v, t0 + 3000));
  cir_frame_t* d = DataFrame();
  EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, d, t0 + 4000));
  cir_fmt_release(w);

  std::vector<std::string> header;
  std::vector<long long> end;
  const auto recs = PyRecords(path, &header, &end);
  ASSERT_EQ(5u, header.size());
  EXPECT_EQ("ric!", header[0]);
  EXPECT_EQ("3", header[1]);
  EXPECT_EQ("2010", header[2]);
  const long long start = std::stoll(header[3]);
  EXPECT_LE(start, t0);
  ASSERT_EQ(4u, recs.size());
  // offset, type, payload_len, ssrc, time_us, media_time, nsec_from_start, record_len, details
  EXPECT_EQ((std::vector<long long>{32, 1, 320, 0xA0A0, 0, 5555, t0 + 1000 - start, 368, 160, 16000, 1, 1}),
            recs[0]);
  EXPECT_EQ(0, recs[1][1]);
  EXPECT_EQ(172, recs[1][2]);
  EXPECT_EQ(0x11223344, recs[1][3]);
  EXPECT_EQ(204, recs[1][7]);
  EXPECT_EQ((std::vector<long long>{2, 64}), std::vector<long long>(recs[2].begin() + 1, recs[2].begin() + 3));
  EXPECT_EQ((std::vector<long long>{1, 320, 240, 0}), std::vector<long long>(recs[2].begin() + 8, recs[2].end()));
  EXPECT_EQ(3, recs[3][1]);
  EXPECT_EQ((std::vector<long long>{-123456789012LL, 2, 0xCAFEBABE, 0x01020304, 1, 0x1122334455667788LL,
                                    static_cast<long long>(0x99AABBCCDDEEFF00ULL)}),
            std::vector<long long>(recs[3].begin() + 8, recs[3].end()));
  long long sum = 32;
  for (const auto& r : recs) sum += r[7];
  EXPECT_EQ(FileSize(path), sum);
  EXPECT_EQ((std::vector<long long>{sum, sum}), end);

  // Read back: the same frames, the data fields unchanged.
  cir_fmt_t* r = Reader(path);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(3u, r->version);
  EXPECT_EQ(start, r->start_time_ns);
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_UNKNOWN, 1000, "test");
  cir_fmt_cir1_frame_hdr_t h;
  EXPECT_EQ(368, cir_fmt_cir1_read_frame_one(r, f, &h));
  EXPECT_EQ(t0 + 1000 - start, cir_fmt_cir1_frame_time(r, &h));
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_AUDIO), f->desc.media_type);
  EXPECT_EQ(16000u, f->desc.u.audio.format.sample_rate);
  EXPECT_EQ(320u, cir_frame_get_payload_len(f));
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), Pattern(320, 1).data(), 320));
  EXPECT_EQ(204, cir_fmt_cir1_read_frame_one(r, f, &h));
  EXPECT_EQ(0x11223344u, f->desc.rtp_desc.ssrc);
  EXPECT_EQ(7, f->desc.rtp_desc.seq);
  EXPECT_EQ(108, cir_fmt_cir1_read_frame_one(r, f, &h));
  EXPECT_EQ(320, f->desc.u.video.width);
  EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_ROTATION_90), f->desc.u.video.rotation);
  EXPECT_EQ(32 + 40 + 50, cir_fmt_cir1_read_frame_one(r, f, &h));
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_MXTP), f->desc.media_type);
  EXPECT_TRUE(f->desc.format & CIR_FRAME_FMT_DATA);
  const cir_frame_data_desc_t& want = d->desc.u.data;
  const cir_frame_data_desc_t& got = f->desc.u.data;
  EXPECT_EQ(want.media_time, got.media_time);
  EXPECT_EQ(want.keep_mark, got.keep_mark);
  EXPECT_EQ(want.csrc, got.csrc);
  EXPECT_EQ(want.dst_src, got.dst_src);
  EXPECT_EQ(want.last_mark, got.last_mark);
  EXPECT_EQ(want.stream_offset, got.stream_offset);
  EXPECT_EQ(want.src_offset, got.src_offset);
  EXPECT_EQ(0, cir_fmt_cir1_read_frame_one(r, f, &h));
  // Seek by time lands on the first record at or after it.
  cir_fmt_seek(r, t0 + 2500 - start);
  EXPECT_EQ(108, cir_fmt_cir1_read_frame_one(r, f, &h));
  cir_fmt_seek(r, 0);
  EXPECT_EQ(368, cir_fmt_cir1_read_frame_one(r, f, &h));
  cir_fmt_seek(r, INT64_MAX);
  EXPECT_EQ(0, cir_fmt_cir1_read_frame_one(r, f, &h));
  // Too small a frame is refused.
  cir_fmt_seek(r, 0);
  cir_frame_t* small = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "small");
  EXPECT_EQ(-1, cir_fmt_cir1_read_frame_one(r, small, &h));
  EXPECT_TRUE(log_.HasPart("Not enough buffer to read bytes"));
  for (cir_frame_t* x : {a, rtp, v, d, f, small}) Release(x);
  cir_fmt_release(r);
}

// Version 0 to 2 records made by hand: 16-byte common header (+8 media time
// from version 2), an audio payload header and 4 payload bytes.
std::vector<uint8_t> OldRecord(uint32_t version, uint32_t time_us) {
  std::vector<uint8_t> b(16 + (version >= 2 ? 8 : 0) + 16 + 4, 0);
  osm_be_write32(b.data(), 0, 4);
  b[4] = 1;
  osm_be_write32(b.data(), 8, 42);
  osm_be_write32(b.data(), 12, time_us);
  const size_t ph = 16 + (version >= 2 ? 8 : 0);
  osm_be_write32(b.data(), ph, 1);
  osm_be_write32(b.data(), ph + 4, 8000);
  osm_be_write32(b.data(), ph + 8, 2);
  b[ph + 12] = 1;
  return b;
}

std::vector<uint8_t> FileHeader(uint32_t version, const char* tag, int64_t start) {
  std::vector<uint8_t> h(32, 0);
  memcpy(h.data(), "ric!", 4);
  osm_be_write32(h.data(), 4, version);
  memcpy(h.data() + 8, tag, 4);
  osm_be_write64(h.data(), 16, static_cast<uint64_t>(start));
  return h;
}

TEST_F(Cir1Test, HeaderlessAndOlderFiles) {
  struct Case {
    const char* name;
    bool header;
    uint32_t version;
    const char* tag;
    int64_t want_start;
  };
  const Case cases[] = {
      {"v0.cir1", false, 0, "", 0},
      {"v1_2010.cir1", true, 1, "2010", 987654321},
      {"v1_other.cir1", true, 1, "1999", 0},
      {"v2.cir1", true, 2, "2010", 987654321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    if (c.header) bytes = FileHeader(c.version, c.tag, 987654321);
    for (uint32_t t : {0u, 20000u, 40000u}) {
      const auto rec = OldRecord(c.version, t);
      bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    const std::string path = dir_.File(c.name);
    WriteAll(path, bytes);
    cir_fmt_t* r = Reader(path);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.version, r->version);
    EXPECT_EQ(c.want_start, r->start_time_ns);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100, "test");
    cir_fmt_cir1_frame_hdr_t h;
    std::vector<int64_t> times;
    while (cir_fmt_cir1_read_frame_one(r, f, &h) > 0) times.push_back(cir_fmt_cir1_frame_time(r, &h));
    EXPECT_EQ((std::vector<int64_t>{0, 20000000, 40000000}), times);
    EXPECT_EQ(2u, f->desc.u.audio.format.channels);
    // After a rewind the header is skipped again (or, without one, nothing is).
    cir_fmt_seek(r, 0);
    EXPECT_EQ(c.header ? 32 : 0, _cir_fmt_file_get_offset(r));
    Release(f);
    cir_fmt_release(r);
  }
}

TEST_F(Cir1Test, SsrcOverrideWritesIntoWholeRtpHeadersOnly) {
  const std::string path = dir_.File("rtp.cir1");
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
  cir_frame_t* rtp = RtpFrame(160);
  cir_frame_t* tiny = cir_frame_create(zone_, CIR_MEDIA_TYPE_UNKNOWN, 10, "tiny");
  memcpy(cir_frame_get_payload(tiny), Pattern(10, 4).data(), 10);
  cir_frame_set_payload_len(tiny, 10);
  EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, rtp, 0));
  EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, tiny, 0));
  cir_fmt_release(w);

  cir_fmt_t* r = Reader(path);
  cir_fmt_reader_set_ssrc(r, 0xDEADBEEF);
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_UNKNOWN, 300, "test");
  EXPECT_EQ(204, cir_fmt_cir1_read_frame_one(r, f, nullptr));
  EXPECT_EQ(0xDEADBEEFu, osm_be_read32(cir_frame_get_payload(f), 8));
  EXPECT_EQ(0xDEADBEEFu, f->desc.ssrc);
  EXPECT_EQ(0xDEADBEEFu, f->desc.rtp_desc.ssrc);
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f) + 12, Pattern(160, 9).data(), 160));
  EXPECT_EQ(42, cir_fmt_cir1_read_frame_one(r, f, nullptr));
  EXPECT_EQ(10u, cir_frame_get_payload_len(f));
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), Pattern(10, 4).data(), 10));
  for (cir_frame_t* x : {rtp, tiny, f}) Release(x);
  cir_fmt_release(r);
}

TEST_F(Cir1Test, BrokenFilesEndReadingWithoutHarm) {
  // An empty file has no header to read; a cut record and an unknown type end the data.
  WriteAll(dir_.File("empty.cir1"), {});
  EXPECT_EQ(nullptr, cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, dir_.File("empty.cir1").c_str(), zone_));
  EXPECT_TRUE(log_.HasPart("Failed to read cir1 file header"));
  std::vector<uint8_t> bytes = FileHeader(3, "2010", 0);
  std::vector<uint8_t> rec(32, 0);
  osm_be_write32(rec.data(), 0, 1000);
  rec[4] = 9;
  bytes.insert(bytes.end(), rec.begin(), rec.end());
  bytes.insert(bytes.end(), 10, 0xAB);
  WriteAll(dir_.File("bad.cir1"), bytes);
  cir_fmt_t* r = Reader(dir_.File("bad.cir1"));
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_UNKNOWN, 2000, "test");
  log_.Clear();
  EXPECT_EQ(32 + 10, cir_fmt_cir1_read_frame_one(r, f, nullptr));
  EXPECT_TRUE(log_.HasPart("Failed to read pyaload data len=1000, read=10"));
  // The formatter's read takes only whole records.
  bool eof = false;
  cir_fmt_seek(r, 0);
  EXPECT_FALSE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_TRUE(eof);
  // Operations on a formatter of another type.
  cir_fmt_t* raw = cir_fmt_create_writer(CIR_FORMAT_TYPE_RAW, dir_.File("x.raw").c_str(), zone_);
  EXPECT_EQ(-1, cir_fmt_cir1_write_header(raw));
  EXPECT_TRUE(log_.HasPart("Invalid format type"));
  Release(f);
  cir_fmt_release(raw);
  cir_fmt_release(r);
}

}  // namespace

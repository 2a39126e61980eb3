// Media file formatter: writers by type (SAD checked with xxd), RAW, MJPEG
// and WAV readers, replay by recorded times, by a timer and through the audio
// file player on the dispatch layer's test clock, the schedule settings and
// the misuse lines.
#include "media/format/cir_fmt.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/format/cir_fmt_int.h"
#include "media/format/tests/cir_format_test_util.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

// What a target receives: payload sizes of data frames and events, in order
// ("D<size>" and "E<id>"), each with the clock's time when it came.
struct Sink {
  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<int64_t> at;      // kdispatch_now_ns() of each entry of seen
  std::vector<uint32_t> ssrcs;  // of the data frames
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    s->at.push_back(static_cast<int64_t>(kdispatch_now_ns()));
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) {
      s->seen.push_back("E" + std::to_string(osm_ova_next(f->desc.signal_pack)));
    } else {
      s->seen.push_back("D" + std::to_string(cir_frame_get_payload_len(f)));
      s->ssrcs.push_back(f->desc.ssrc);
    }
    return CIR_OK;
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    size_t n = 0;
    for (const auto& x : seen) n += x == what;
    return n;
  }
};

const std::string kEof = "E" + std::to_string(CIR_EVENT_SOURCE_EOF);
const std::string kEnd = "E" + std::to_string(CIR_EVENT_SOURCE_END_OF_PLAYING);

class FmtTest : public ZoneTest {
 protected:
  void SetUp() override {
    ZoneTest::SetUp();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "fmt_test", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
  }
  void TearDown() override {
    osm_taskqueue_release(q_);
    kdispatch_testclock_disable();
    ZoneTest::TearDown();
  }
  // A CIR1 file of `count` audio records of 8 bytes, 20 ms apart, the first at first_ms.
  std::string Cir1File(const std::string& name, int count, int64_t first_ms) {
    const std::string path = dir_.File(name);
    cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
    EXPECT_NE(nullptr, w);
    const int64_t start = w->start_time_ns;
    for (int i = 0; i < count; ++i) {
      cir_frame_t* f = AudioFrame(Pattern(8, static_cast<uint32_t>(i)), 8000, 1);
      EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, f, start + (first_ms + 20 * i) * kMs));
      Release(f);
    }
    cir_fmt_release(w);
    return path;
  }

  osm_taskqueue_t* q_ = nullptr;
  Sink sink_;
};

TEST_F(FmtTest, TypeNamesAndLabels) {
  const char* names[] = {"RAW", "OPUS", "WAV", "SAD", "CIR1", "MJPEG", "UNKNOWN"};
  for (uint32_t t = 0; t < 7; ++t) EXPECT_STREQ(names[t], cir_format_type_to_str(t));
  EXPECT_STREQ("undef-cir_format_type_e", cir_format_type_to_str(7));
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_RAW, (dir_.path() + "/a_rather_long_name.raw").c_str(), zone_);
  ASSERT_NE(nullptr, w);
  EXPECT_STREQ("fmt.a_rather_lo", w->obj.label);
  cir_fmt_release(w);
  EXPECT_EQ(nullptr, cir_fmt_create_reader(CIR_FORMAT_TYPE_RAW, dir_.File("missing.raw").c_str(), zone_));
  EXPECT_TRUE(log_.HasPart("failed to open file " + dir_.File("missing.raw")));
  EXPECT_TRUE(log_.HasPart("mode=read"));
}

TEST_F(FmtTest, SadWriterWritesOneWordPerFrame) {
  const std::string path = dir_.File("x.sad");
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_SAD, path.c_str(), zone_);
  ASSERT_NE(nullptr, w);
  for (uint32_t type : {CIR_AUDIO_SIGNAL_TYPE_SILENCE, CIR_AUDIO_SIGNAL_TYPE_VOICED, CIR_AUDIO_SIGNAL_TYPE_UNVOICED}) {
    cir_frame_t* f = AudioFrame(Pattern(4, 1), 8000, 1);
    cir_audio_frame_set_signal_type(f, type);
    EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, f, 0));
    Release(f);
  }
  cir_frame_t* none = AudioFrame(Pattern(4, 1), 8000, 1);
  EXPECT_EQ(-100, cir_fmt_write_frame_with_time(w, none, 0));
  EXPECT_TRUE(log_.HasPart("signal type flag is not set"));
  Release(none);
  cir_fmt_release(w);
  EXPECT_EQ("000001000100\n", RunTool(std::string(CIR_TEST_XXD) + " -p '" + path + "'"));
}

TEST_F(FmtTest, RawAndOpusWritersAppendAndMjpegWritersRefuse) {
  for (uint32_t type : {CIR_FORMAT_TYPE_RAW, CIR_FORMAT_TYPE_OPUS}) {
    const std::string path = dir_.File(std::string("w.") + cir_format_type_to_str(type));
    cir_fmt_t* w = cir_fmt_create_writer(type, path.c_str(), zone_);
    cir_frame_t* f = AudioFrame(Pattern(30, 2), 8000, 1);
    EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, f, 0));
    EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, f, 0));
    EXPECT_EQ(5, cir_fmt_write_raw(w, "hello", 5));
    Release(f);
    cir_fmt_release(w);
    std::vector<uint8_t> want = Pattern(30, 2);
    want.insert(want.end(), want.begin(), want.end());
    want.insert(want.end(), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(want, ReadAll(path));
  }
  // MJPEG only reads: a writer needs an existing file and refuses frames.
  const std::string mj = dir_.File("a.mjpeg");
  WriteAll(mj, {0xFF, 0xD8, 0xFF, 0xD9});
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_MJPEG, mj.c_str(), zone_);
  ASSERT_NE(nullptr, w);
  cir_frame_t* f = AudioFrame(Pattern(4, 2), 8000, 1);
  EXPECT_EQ(-100, cir_fmt_write_frame_with_time(w, f, 0));
  EXPECT_EQ(-1, cir_fmt_write_raw(w, "x", 1));
  EXPECT_TRUE(log_.HasPart("cannot write raw."));
  Release(f);
  cir_fmt_release(w);
  EXPECT_EQ(4, FileSize(mj));
}

TEST_F(FmtTest, RawReadersCutFixedPieces) {
  const std::string path = dir_.File("audio.raw");
  const std::vector<uint8_t> bytes = Pattern(3840 * 2 + 1000, 3);
  WriteAll(path, bytes);
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_RAW, path.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), cir_fmt_get_file_size(r));
  cir_fmt_reader_set_raw_audio_property(r, 0x55, 48000, 2, CIR_AUDIO_SAMPLE_TYPE_SHORT, 960);
  EXPECT_TRUE(log_.HasPart("rawaudio_fmt[ssrc:55, sr:48000hz,chnum:2,stype:SHORT, snum:960]"));
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 4000, "test");
  bool eof = true;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
    EXPECT_FALSE(eof);
    EXPECT_EQ(3840u, cir_frame_get_payload_len(f));
    EXPECT_EQ(960u, f->desc.u.audio.format.samples_per_ch);
    EXPECT_EQ(0x55u, f->desc.ssrc);
  }
  EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_TRUE(eof);
  EXPECT_EQ(1000u, cir_frame_get_payload_len(f));
  EXPECT_EQ(250u, f->desc.u.audio.format.samples_per_ch);
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), bytes.data() + 7680, 1000));
  EXPECT_FALSE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_TRUE(eof);
  // Seek: 10 ms of 48 kHz stereo 16-bit is 1920 bytes.
  cir_fmt_seek(r, 10 * kMs);
  EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), bytes.data() + 1920, 3840));
  uint8_t raw[4];
  EXPECT_EQ(4, cir_fmt_read_raw(r, raw, 4));
  Release(f);
  cir_fmt_release(r);

  const std::string vpath = dir_.File("video.yuv");
  WriteAll(vpath, Pattern(460800 + 100, 4));
  cir_fmt_t* v = cir_fmt_create_reader(CIR_FORMAT_TYPE_RAW, vpath.c_str(), zone_);
  cir_fmt_reader_set_raw_video_property(v, 9, 640, 480, CIR_VIDEO_ROTATION_180);
  cir_frame_t* vf = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 460800, "test");
  EXPECT_TRUE(cir_fmt_read_frame(v, vf, &eof));
  EXPECT_FALSE(eof);
  EXPECT_EQ(460800u, cir_frame_get_payload_len(vf));
  EXPECT_EQ(640, vf->desc.u.video.width);
  EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_CODEC_TYPE_RAW_I420), vf->desc.u.video.codec);
  // The MJPEG setter is for MJPEG readers only.
  cir_fmt_reader_set_mjpeg_video_property(v, 9, 1, 1, 0);
  EXPECT_TRUE(log_.HasPart("It is not mjpeg format file, this operation is ignored"));
  Release(vf);
  cir_fmt_release(v);
}

TEST_F(FmtTest, ReplayByRecordedTimesSendsTheEvents) {
  const std::string path = Cir1File("times.cir1", 3, 20);
  struct Case {
    int32_t repeat;
    std::vector<std::string> want;  // empty: it never ends
  };
  const Case cases[] = {
      {1, {"D8", "D8", "D8", kEnd}},
      {2, {"D8", "D8", "D8", kEof, "D8", "D8", "D8", kEnd}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat);
    Sink sink;
    cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
    ASSERT_NE(nullptr, r);
    log_.Clear();
    cir_fmt_reader_set_sched(r, 50, false);
    EXPECT_TRUE(log_.HasPart("Period[50] will be ignored"));
    EXPECT_EQ(-1, r->period_ms);
    ASSERT_TRUE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, q_, c.repeat));
    for (int i = 0; i < 40; ++i) kdispatch_testclock_advance(20 * kMs);
    if (!c.want.empty()) {
      ASSERT_TRUE(WaitFor([&] { return sink.Seen().size() == c.want.size(); }));
      kdispatch_testclock_advance(500 * kMs);
      EXPECT_EQ(c.want, sink.Seen());
    } else {
      ASSERT_TRUE(WaitFor([&] { return sink.Count(kEof) >= 3; }));
      EXPECT_EQ(0u, sink.Count(kEnd));
    }
    cir_fmt_reader_stop(r);
    const size_t n = sink.Seen().size();
    kdispatch_testclock_advance(500 * kMs);
    EXPECT_EQ(n, sink.Seen().size());
    cir_fmt_release(r);
  }
}

TEST_F(FmtTest, ReplayByRecordedTimesWaitsOutEachPassOfAFileWithABrokenRecord) {
  // A record at 20 ms, then one at 40 ms whose type no reader knows: each
  // pass ends at that record and the next one keeps to the recorded times
  // instead of running round at once.
  const std::string path = Cir1File("broken.cir1", 1, 20);
  std::vector<uint8_t> bytes = ReadAll(path);
  std::vector<uint8_t> rec(32, 0);
  rec[4] = 9;
  osm_be_write64(rec.data(), 24, static_cast<uint64_t>(40 * kMs));
  bytes.insert(bytes.end(), rec.begin(), rec.end());
  WriteAll(path, bytes);
  Sink sink;
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  cir_fmt_reader_set_sched(r, 50, false);
  ASSERT_EQ(-1, r->period_ms);
  ASSERT_TRUE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, q_, 0));
  for (int i = 0; i < 6; ++i) kdispatch_testclock_advance(20 * kMs);
  ASSERT_TRUE(WaitFor([&] { return sink.Count(kEof) >= 3; }));
  cir_fmt_reader_stop(r);
  EXPECT_EQ((std::vector<std::string>{"D8", kEof, "D8", kEof, "D8", kEof}), sink.Seen());
  EXPECT_TRUE(log_.HasPart("Not defined payload_type(9)"));
  cir_fmt_release(r);
}

TEST_F(FmtTest, ReplayByRecordedTimesKeepsTheSpacingInEveryPass) {
  // Records at 20, 40 and 60 ms, three passes. Each later pass counts from
  // the end event of the one before, which follows its last record at once:
  // its records come at that event's time plus their recorded times, none
  // of them at the end of the file or a record early.
  const std::string path = Cir1File("passes.cir1", 3, 20);
  const int64_t recorded[] = {20 * kMs, 40 * kMs, 60 * kMs};
  Sink sink;
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  cir_fmt_reader_set_sched(r, 50, false);
  ASSERT_EQ(-1, r->period_ms);
  const auto start = static_cast<int64_t>(kdispatch_now_ns());
  ASSERT_TRUE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, q_, 3));
  for (int i = 0; i < 20; ++i) kdispatch_testclock_advance(10 * kMs);
  ASSERT_TRUE(WaitFor([&] { return sink.Count(kEnd) == 1; }));
  cir_fmt_reader_stop(r);
  std::vector<std::string> seen;
  std::vector<int64_t> at;
  {
    std::lock_guard<std::mutex> g(sink.mu);
    seen = sink.seen;
    at = sink.at;
  }
  ASSERT_EQ((std::vector<std::string>{"D8", "D8", "D8", kEof, "D8", "D8", "D8", kEof, "D8", "D8", "D8", kEnd}),
            seen);
  int64_t pass_start = start;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pass_start + recorded[i], at[static_cast<size_t>(pass * 4 + i)]) << i;
    const int64_t end = at[static_cast<size_t>(pass * 4 + 3)];
    EXPECT_GT(end, pass_start + recorded[2]);
    EXPECT_LT(end, pass_start + recorded[2] + 1 * kMs);
    pass_start = end;
  }
  cir_fmt_release(r);
}

TEST_F(FmtTest, TimerReplaySendsTheSameEventsAndReadsOn) {
  const std::string path = dir_.File("t.raw");
  WriteAll(path, Pattern(160 * 2, 5));  // two frames of 10 ms at 8 kHz
  Sink sink;
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_RAW, path.c_str(), zone_);
  cir_fmt_reader_set_raw_audio_property(r, 1, 8000, 1, CIR_AUDIO_SAMPLE_TYPE_SHORT, 80);
  cir_fmt_reader_set_sched(r, 10, false);
  EXPECT_TRUE(log_.HasPart("schedule msec is 10 ms"));
  ASSERT_TRUE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, q_, 2));
  for (int i = 0; i < 12; ++i) kdispatch_testclock_advance(10 * kMs);
  ASSERT_TRUE(WaitFor([&] { return sink.Count(kEnd) >= 1 && sink.Count("D160") >= 6; }));
  cir_fmt_reader_stop(r);
  const auto seen = sink.Seen();
  ASSERT_GE(seen.size(), 7u);
  // After an end with repetitions left the next read comes at once, then the
  // timer's; after the last end the timer reads on.
  EXPECT_EQ((std::vector<std::string>{"D160", "D160", kEof, "D160", "D160", kEnd, "D160"}),
            std::vector<std::string>(seen.begin(), seen.begin() + 7));
  cir_fmt_release(r);
}

TEST_F(FmtTest, WavReaderReplaysSeeksAndReadsThroughItsPlayer) {
  // 0.1 s of mono 8 kHz 16-bit made by sox: five frames of 20 ms.
  const std::string path = dir_.File("five.wav");
  int rc = 0;
  RunTool(std::string(CIR_TEST_SOX) + " -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.1 sine 300 2>&1", &rc);
  ASSERT_EQ(0, rc);
  const std::vector<uint8_t> file = ReadAll(path);
  ASSERT_GT(file.size(), 1600u);
  const size_t data_start = file.size() - 1600;
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_WAV, path.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  cir_fmt_reader_set_ssrc(r, 0x77);
  cir_fmt_reader_set_sched(r, 20, false);
  Sink sink;
  ASSERT_TRUE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, q_, 1));
  // The player's first tick comes at once; the clock moves once it has left the queue.
  ASSERT_TRUE(WaitFor([&] { return !sink.Seen().empty(); }));
  ASSERT_TRUE(osm_taskqueue_sync(q_, [](void*) {}, nullptr));
  for (int i = 0; i < 5; ++i) kdispatch_testclock_advance(20 * kMs);
  ASSERT_TRUE(WaitFor([&] { return sink.Count(kEnd) == 1; }));
  cir_fmt_reader_stop(r);
  EXPECT_EQ((std::vector<std::string>{"D320", "D320", "D320", "D320", "D320", "D0", kEnd}), sink.Seen());
  {
    std::lock_guard<std::mutex> g(sink.mu);
    for (uint32_t ssrc : sink.ssrcs) EXPECT_EQ(0x77u, ssrc);
  }
  // Seek by time, then frame reads of the samples per channel the frame asks for.
  cir_fmt_seek(r, 50 * kMs);
  cir_frame_t* f = cir_audio_frame_create(zone_, 320, 8000, 1, 160, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);
  bool eof = true;
  EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_FALSE(eof);
  ASSERT_EQ(320u, cir_frame_get_payload_len(f));
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), file.data() + data_start + 800, 320));
  cir_fmt_seek(r, 90 * kMs);
  EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_TRUE(eof);
  EXPECT_EQ(160u, cir_frame_get_payload_len(f));
  uint8_t byte = 0;
  EXPECT_EQ(-1, cir_fmt_read_raw(r, &byte, 1));
  Release(f);
  cir_fmt_release(r);
}

TEST_F(FmtTest, ScheduleSettings) {
  // A first record at time 0 keeps the period; a later one replays by the
  // recorded times unless forced.
  const std::string zero = Cir1File("zero.cir1", 2, 0);
  const std::string later = Cir1File("later.cir1", 2, 40);
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, zero.c_str(), zone_);
  cir_fmt_reader_set_sched(r, 30, false);
  EXPECT_EQ(30, r->period_ms);
  cir_fmt_release(r);
  r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, later.c_str(), zone_);
  cir_fmt_reader_set_sched(r, 30, true);
  EXPECT_EQ(30, r->period_ms);
  cir_fmt_reader_set_sched(r, 30, false);
  EXPECT_EQ(-1, r->period_ms);
  // Once reading has begun the schedule stays.
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100, "test");
  EXPECT_TRUE(cir_fmt_read_frame(r, f, nullptr));
  log_.Clear();
  cir_fmt_reader_set_sched(r, 30, true);
  EXPECT_TRUE(log_.HasPart("Already start to read"));
  EXPECT_EQ(-1, r->period_ms);
  Release(f);
  cir_fmt_release(r);

  // Start needs a schedule, a target and a queue.
  r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, zero.c_str(), zone_);
  Sink sink;
  log_.Clear();
  EXPECT_FALSE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, q_, 1));
  EXPECT_TRUE(log_.HasPart("Scheduling is not set"));
  cir_fmt_reader_set_sched(r, 30, false);
  EXPECT_FALSE(cir_fmt_reader_start_on_sched(r, nullptr, q_, 1));
  EXPECT_TRUE(log_.HasPart("Invalid parameter(Target is Null)"));
  EXPECT_FALSE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, nullptr, 1));
  EXPECT_TRUE(log_.HasPart("Failed to retain the taskqueue"));
  cir_fmt_release(r);

  // Writers are not readers.
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_RAW, dir_.File("w.raw").c_str(), zone_);
  log_.Clear();
  cir_fmt_reader_set_sched(w, 10, false);
  cir_fmt_reader_set_ssrc(w, 1);
  EXPECT_EQ(2, log_.Count("FMTT"));
  EXPECT_TRUE(log_.HasPart("It is not readmode formmater"));
  cir_fmt_release(w);
}

TEST_F(FmtTest, MjpegReaderFramesAndTimerReplay) {
  const std::string path = dir_.File("two.mjpeg");
  WriteAll(path, {0xFF, 0xD8, 1, 2, 0xFF, 0xD9, 0xFF, 0xD8, 3, 0xFF, 0xD9});
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_MJPEG, path.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 100, "test");
  EXPECT_FALSE(cir_fmt_read_frame(r, f, nullptr));
  EXPECT_TRUE(log_.HasPart("MJPEG is video type"));
  cir_fmt_reader_set_mjpeg_video_property(r, 3, 320, 240, CIR_VIDEO_ROTATION_0);
  bool eof = true;
  EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_FALSE(eof);
  EXPECT_EQ(6u, cir_frame_get_payload_len(f));
  EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_CODEC_TYPE_MJPEG), f->desc.u.video.codec);
  EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_EQ(5u, cir_frame_get_payload_len(f));
  cir_fmt_seek(r, 0);
  EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
  EXPECT_EQ(6u, cir_frame_get_payload_len(f));
  EXPECT_EQ(-1, cir_fmt_read_raw(r, f, 1));
  EXPECT_TRUE(log_.HasPart("cannot read raw."));
  Release(f);
  cir_fmt_release(r);

  // A timer replay of the images.
  r = cir_fmt_create_reader(CIR_FORMAT_TYPE_MJPEG, path.c_str(), zone_);
  cir_fmt_reader_set_mjpeg_video_property(r, 3, 320, 240, CIR_VIDEO_ROTATION_0);
  cir_fmt_reader_set_sched(r, 100, false);
  Sink sink;
  ASSERT_TRUE(cir_fmt_reader_attach_target(r, &sink, Sink::OnMedia, q_, 1));
  for (int i = 0; i < 4; ++i) kdispatch_testclock_advance(100 * kMs);
  ASSERT_TRUE(WaitFor([&] { return sink.Seen().size() >= 3; }));
  cir_fmt_reader_stop(r);
  const auto seen = sink.Seen();
  EXPECT_EQ((std::vector<std::string>{"D6", "D5", kEnd}), std::vector<std::string>(seen.begin(), seen.begin() + 3));
  cir_fmt_release(r);
}

}  // namespace

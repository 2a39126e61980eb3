// Audio file player: ticks on a task timer driven by the dispatch layer's
// test clock, the end events and callback, repeats, restarts, seek, and a
// round trip of a sox sine through a WAV formatter.
#include "media/format/cir_audio_file_player.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/format/cir_fmt.h"
#include "media/format/tests/cir_format_test_util.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

// What a target receives: data frames (their sizes and samples) and events.
struct Sink {
  std::mutex mu;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> samples;
  std::vector<uint64_t> events;
  std::vector<uint8_t> bytes;
  cir_fmt_t* writer = nullptr;  // data frames also go here when set
  std::atomic<int> ends{0};

  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) {
      EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_EVENT), f->desc.signal_type);
      s->events.push_back(osm_ova_next(f->desc.signal_pack));
      return CIR_OK;
    }
    s->sizes.push_back(cir_frame_get_payload_len(f));
    s->samples.push_back(f->desc.u.audio.format.samples_per_ch);
    s->bytes.insert(s->bytes.end(), cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f));
    if (s->writer) cir_fmt_write_frame_with_time(s->writer, f, 0);
    return CIR_OK;
  }
  static void OnEnd(void* user) { static_cast<Sink*>(user)->ends++; }
  size_t EventCount() {
    std::lock_guard<std::mutex> g(mu);
    return events.size();
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> g(mu);
    return sizes.size();
  }
};

class PlayerTest : public ZoneTest {
 protected:
  void SetUp() override {
    ZoneTest::SetUp();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "afp_test", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    target_ = cir_target_create("afp_sink", &sink_, Sink::OnMedia, nullptr);
  }
  void TearDown() override {
    cir_target_release(target_);
    osm_taskqueue_release(q_);
    kdispatch_testclock_disable();
    ZoneTest::TearDown();
  }
  // A WAV file of seconds of a sine made by sox.
  std::string SoxSine(const std::string& name, int rate, int channels, double seconds) {
    const std::string path = dir_.File(name);
    int rc = 0;
    RunTool(std::string(CIR_TEST_SOX) + " -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
            " -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine 440 2>&1",
        &rc);
    EXPECT_EQ(0, rc);
    return path;
  }

  // Starts p with a period of 20 ms; Ticks then counts from this start.
  bool Start(cir_audio_file_player_t* p, int32_t repeat, cir_audio_file_player_end_fn on_end = nullptr,
             void* data = nullptr) {
    started_at_ = sink_.FrameCount();
    return cir_audio_file_player_start_on_sched_with_target(p, 20, target_, q_, repeat, on_end, data);
  }
  // The first tick of a start comes at once and by itself; the clock moves
  // on only once that tick has left the queue (a fire meeting a tick still
  // in flight merges into it). advance waits for each fire it hands over.
  void Ticks(int n) {
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() > started_at_; }));
    ASSERT_TRUE(osm_taskqueue_sync(q_, [](void*) {}, nullptr));
    for (int i = 0; i < n; ++i) kdispatch_testclock_advance(20 * kMs);
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_target_t* target_ = nullptr;
  Sink sink_;
  size_t started_at_ = 0;
};

TEST_F(PlayerTest, PlaysOnceThenEndsWithAnEmptyFrameAndTheEndEvent) {
  const std::string path = SoxSine("mono.wav", 48000, 1, 1.0);
  cir_audio_file_player_t* p = cir_audio_file_player_create(path.c_str(), zone_);
  ASSERT_NE(nullptr, p);
  ASSERT_TRUE(Start(p, 1, Sink::OnEnd, &sink_));
  // A second start while it runs changes nothing.
  EXPECT_FALSE(cir_audio_file_player_start_on_sched_with_target(p, 10, target_, q_, 5, nullptr, nullptr));
  EXPECT_TRUE(log_.HasPart("is already running."));
  Ticks(50);
  ASSERT_TRUE(WaitFor([&] { return sink_.EventCount() == 1; })) << sink_.FrameCount();
  Ticks(10);  // the timer is gone: nothing more comes
  {
    std::lock_guard<std::mutex> g(sink_.mu);
    ASSERT_EQ(51u, sink_.sizes.size());
    for (size_t i = 0; i < 50; ++i) {
      EXPECT_EQ(1920u, sink_.sizes[i]);
      EXPECT_EQ(960u, sink_.samples[i]);
    }
    EXPECT_EQ(0u, sink_.sizes[50]);
    EXPECT_EQ(std::vector<uint64_t>{CIR_EVENT_SOURCE_END_OF_PLAYING}, sink_.events);
  }
  EXPECT_EQ(1, sink_.ends.load());
  EXPECT_TRUE(log_.HasPart("eof. curr_repeat=1  repeat_cnt=1"));
  cir_audio_file_player_stop(p);
  cir_audio_file_player_release(p);
}

TEST_F(PlayerTest, RepeatsSendEofThenEndAndStopEndsAnEndlessPlay) {
  const std::string path = SoxSine("short.wav", 8000, 1, 0.1);  // 5 frames of 20 ms
  cir_audio_file_player_t* p = cir_audio_file_player_create(path.c_str(), zone_);
  ASSERT_NE(nullptr, p);
  cir_audio_file_player_set_ssrc(p, 0x1234);
  ASSERT_TRUE(Start(p, 3, Sink::OnEnd, &sink_));
  Ticks(17);
  ASSERT_TRUE(WaitFor([&] { return sink_.EventCount() == 3; }));
  {
    std::lock_guard<std::mutex> g(sink_.mu);
    EXPECT_EQ((std::vector<uint64_t>{CIR_EVENT_SOURCE_EOF, CIR_EVENT_SOURCE_EOF, CIR_EVENT_SOURCE_END_OF_PLAYING}),
              sink_.events);
    EXPECT_EQ(18u, sink_.sizes.size());  // 3 x (5 full frames and an empty one)
  }
  EXPECT_EQ(1, sink_.ends.load());

  // After the end it starts again; repeat 0 plays until stopped.
  ASSERT_TRUE(Start(p, 0));
  Ticks(50);
  ASSERT_TRUE(WaitFor([&] { return sink_.EventCount() >= 10; }));
  cir_audio_file_player_stop(p);
  const size_t events = sink_.EventCount();
  Ticks(10);
  EXPECT_EQ(events, sink_.EventCount());
  {
    std::lock_guard<std::mutex> g(sink_.mu);
    for (size_t i = 3; i < sink_.events.size(); ++i) EXPECT_EQ(CIR_EVENT_SOURCE_EOF, sink_.events[i]);
  }
  cir_audio_file_player_release(p);
}

TEST_F(PlayerTest, SeekAndReadLandWhereTheTimeSays) {
  const std::string path = SoxSine("stereo.wav", 48000, 2, 1.0);
  const std::vector<uint8_t> file = ReadAll(path);
  cir_audio_file_player_t* p = cir_audio_file_player_create(path.c_str(), zone_);
  ASSERT_NE(nullptr, p);
  const size_t data_start = file.size() - 192000;
  cir_audio_file_player_seek(p, 500000000);
  cir_frame_t* f = cir_audio_frame_create(zone_, 3840, 48000, 2, 960, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);
  bool eof = true;
  EXPECT_TRUE(cir_audio_file_player_read(p, f, &eof));
  EXPECT_FALSE(eof);
  ASSERT_EQ(3840u, cir_frame_get_payload_len(f));
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), file.data() + data_start + 96000, 3840));
  // Near the end a read comes back short with the end-of-file flag.
  cir_audio_file_player_seek(p, 990000000);
  EXPECT_TRUE(cir_audio_file_player_read(p, f, &eof));
  EXPECT_TRUE(eof);
  EXPECT_EQ(1920u, cir_frame_get_payload_len(f));
  Release(f);
  cir_audio_file_player_release(p);
}

TEST_F(PlayerTest, CreateNeedsAZoneAndAWavFile) {
  const std::string path = SoxSine("ok.wav", 8000, 1, 0.1);
  EXPECT_EQ(nullptr, cir_audio_file_player_create(path.c_str(), nullptr));
  EXPECT_TRUE(log_.HasPart("cannot be opened. frame_zone invalid"));
  EXPECT_EQ(nullptr, cir_audio_file_player_create(dir_.File("none.wav").c_str(), zone_));
  EXPECT_TRUE(log_.HasPart("open failed."));
}

TEST_F(PlayerTest, RoundTripOfASoxSineThroughAWavFormatter) {
  const std::string in = SoxSine("in.wav", 48000, 2, 1.0);
  const std::string out = dir_.File("out.wav");
  sink_.writer = cir_fmt_create_writer(CIR_FORMAT_TYPE_WAV, out.c_str(), zone_);
  ASSERT_NE(nullptr, sink_.writer);
  cir_audio_file_player_t* p = cir_audio_file_player_create(in.c_str(), zone_);
  ASSERT_NE(nullptr, p);
  ASSERT_TRUE(Start(p, 1));
  Ticks(50);
  ASSERT_TRUE(WaitFor([&] { return sink_.EventCount() == 1; }));
  cir_audio_file_player_stop(p);
  cir_audio_file_player_release(p);
  cir_fmt_release(sink_.writer);
  sink_.writer = nullptr;
  int rc = 0;
  const std::string sox = std::string(CIR_TEST_SOX) + " ";
  RunTool(sox + "'" + in + "' -t raw '" + in + ".raw'", &rc);
  ASSERT_EQ(0, rc);
  RunTool(sox + "'" + out + "' -t raw '" + out + ".raw'", &rc);
  ASSERT_EQ(0, rc);
  RunTool("cmp '" + in + ".raw' '" + out + ".raw'", &rc);
  EXPECT_EQ(0, rc);
  EXPECT_EQ("48000\n", RunTool(std::string(CIR_TEST_SOXI) + " -r '" + out + "'"));
  EXPECT_EQ("2\n", RunTool(std::string(CIR_TEST_SOXI) + " -c '" + out + "'"));
}

}  // namespace

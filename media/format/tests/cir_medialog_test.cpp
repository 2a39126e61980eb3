// Media log: file names (the time part against python3's time.strftime),
// files per target, the directory limit, keys that try to leave the
// directory, CIR1 and WAV logs read back, and frames handed over from
// several threads, in batches and as a remainder that only the last
// release writes.
#include "media/format/cir_medialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_types.h"
#include "media/format/cir_fmt_cir1.h"
#include "media/format/tests/cir_format_test_util.h"

namespace {

class MedialogTest : public ZoneTest {
 protected:
  // Hands a frame to the log as a probe does, with the key text.
  void Feed(cir_medialog_t* log, const char* key, cir_frame_t* f) {
    const cir_origin_t origin{CIR_ORIGIN_PROBE, const_cast<char*>(key)};
    EXPECT_EQ(0, cir_iface_on_media(cir_medialog_get_iface(log), &origin, f));
  }
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    std::string ls = RunTool("ls -A '" + dir_.path() + "'");
    size_t pos = 0;
    while (pos < ls.size()) {
      const size_t nl = ls.find('\n', pos);
      out.push_back(ls.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
};

TEST_F(MedialogTest, FileNamesFollowTheRules) {
  cir_frame_t* a = AudioFrame(Pattern(4, 1), 48000, 1);
  cir_frame_t* v = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 4, "v");
  v->desc.u.video.width = 640;
  v->desc.u.video.height = 360;
  char name[CIR_MEDIALOG_FILE_NAME_MAX + 1];
  struct Case {
    uint32_t format;
    cir_frame_t* frame;
    const char* want;
  };
  const Case cases[] = {
      {CIR_FORMAT_TYPE_WAV, a, "logs/cam.rx.IA48000.wav"},
      {CIR_FORMAT_TYPE_WAV, nullptr, "logs/cam.rx.Iwav"},
      {CIR_FORMAT_TYPE_CIR1, a, "logs/cam.rx.I.cir1"},
      {CIR_FORMAT_TYPE_SAD, a, "logs/cam.rx.Ivad.raw"},
      {CIR_FORMAT_TYPE_RAW, a, "logs/cam.rx.IA48000.raw"},
      {CIR_FORMAT_TYPE_RAW, v, "logs/cam.rx.IV640x360.raw"},
      {CIR_FORMAT_TYPE_RAW, nullptr, "logs/cam.rx.I.raw"},
      {CIR_FORMAT_TYPE_OPUS, a, "logs/cam.rx.I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_STREQ(c.want, cir_medialog_make_file_name("logs", "cam.", false, "rx.I@F.A:N.X I", c.format,
                                                     c.frame ? &c.frame->desc : nullptr, name, sizeof(name)));
  }
  // With the local time "%m%d_%H%M%S", as python's time.strftime gives it
  // under the same TZ (within a second). A zone half an hour off UTC tells
  // the local time from the universal one.
  const char* old_tz = getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  setenv("TZ", "XST-5:30", 1);
  tzset();
  const std::string py = std::string(CIR_TEST_PYTHON) + " -c 'import time; print(time.strftime(\"%m%d_%H%M%S\"))'";
  const std::string before = RunTool(py);
  cir_medialog_make_file_name("logs", "cam.", true, "rx.I@spec", CIR_FORMAT_TYPE_WAV, &a->desc, name, sizeof(name));
  const std::string after = RunTool(py);
  if (old_tz)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  const std::string got(name);
  ASSERT_EQ(std::string("logs/cam.rx.I").size() + 11 + std::string("A48000.wav").size(), got.size());
  const std::string when = got.substr(13, 11);
  EXPECT_TRUE(when + "\n" == before || when + "\n" == after) << got << " " << before << after;
  EXPECT_EQ("A48000.wav", got.substr(24));
  // Separators and ".." in the key stay inside the directory.
  cir_medialog_make_file_name("logs", "", false, "../../etc/x\\y..z@s", CIR_FORMAT_TYPE_OPUS, nullptr, name,
                              sizeof(name));
  EXPECT_STREQ("logs/__etc_x_yz", name);
  Release(a);
  Release(v);
}

TEST_F(MedialogTest, KeysSharingTheirNameShareAFileAndCir1LogsReplay) {
  cir_medialog_t* log = cir_medialog_create("mwt.ARX", dir_.path().c_str(), "p.", false, CIR_FORMAT_TYPE_CIR1, zone_);
  ASSERT_NE(nullptr, log);
  EXPECT_STREQ("MLOG.mwt.ARX", cir_medialog_get_iface(log)->obj.label);
  for (int i = 0; i < 4; ++i) {
    cir_frame_t* f = AudioFrame(Pattern(320, static_cast<uint32_t>(i)), 16000, 1);
    f->desc.ssrc = 100 + static_cast<uint32_t>(i);
    Feed(log, i % 2 ? "rx.I@one" : "rx.I@two", f);
    Release(f);
  }
  cir_frame_t* o = AudioFrame(Pattern(320, 9), 16000, 1);
  Feed(log, "tx.O@x", o);
  // Without a key (not from a probe) nothing is logged.
  EXPECT_EQ(0, cir_iface_on_media(cir_medialog_get_iface(log), nullptr, o));
  Release(o);
  cir_medialog_flush(log);
  cir_medialog_release(log);
  EXPECT_EQ((std::vector<std::string>{"p.rx.I.cir1", "p.tx.O.cir1"}), Files());

  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, dir_.File("p.rx.I.cir1").c_str(), zone_);
  ASSERT_NE(nullptr, r);
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 400, "test");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    bool eof = false;
    EXPECT_TRUE(cir_fmt_read_frame(r, f, &eof));
    EXPECT_EQ(i == 3, eof);
    EXPECT_EQ(100u + static_cast<uint32_t>(i), f->desc.ssrc);
    EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), Pattern(320, static_cast<uint32_t>(i)).data(), 320));
  }
  Release(f);
  cir_fmt_release(r);
}

TEST_F(MedialogTest, DirectoryLimitAndKeysThatTryToLeave) {
  const std::string long_dir(512, 'd');
  EXPECT_EQ(nullptr, cir_medialog_create("x", long_dir.c_str(), "", false, CIR_FORMAT_TYPE_RAW, zone_));
  EXPECT_TRUE(log_.HasPart("too long path (" + long_dir + ")"));

  const std::string inner = dir_.File("inner");
  ASSERT_EQ(0, mkdir(inner.c_str(), 0755));
  cir_medialog_t* log = cir_medialog_create("x", inner.c_str(), "", false, CIR_FORMAT_TYPE_WAV, zone_);
  ASSERT_NE(nullptr, log);
  cir_frame_t* f = AudioFrame(Pattern(1600, 2), 8000, 1);
  Feed(log, "../escape@k", f);
  Release(f);
  cir_medialog_flush(log);
  cir_medialog_release(log);
  EXPECT_EQ(std::vector<std::string>{"inner"}, Files());
  EXPECT_EQ(1644, FileSize(inner + "/_escapeA8000.wav"));
  EXPECT_EQ("8000\n", RunTool(std::string(CIR_TEST_SOXI) + " -r '" + inner + "/_escapeA8000.wav'"));

  // A target whose file cannot be opened records nothing, and the others go on.
  log = cir_medialog_create("y", dir_.File("missing_dir").c_str(), "", false, CIR_FORMAT_TYPE_RAW, zone_);
  ASSERT_NE(nullptr, log);
  f = AudioFrame(Pattern(16, 2), 8000, 1);
  Feed(log, "a@b", f);
  Feed(log, "a@b", f);
  Release(f);
  cir_medialog_flush(log);
  EXPECT_TRUE(log_.HasPart("cannot open"));
  cir_medialog_release(log);
}

// Two threads hand over more frames than one batch holds: after a flush
// every frame is in the file, each thread's in the order it handed them
// over. A frame still waiting for its batch when the last reference goes
// (one frame alone never starts a batch's hand-off) is written by the release.
TEST_F(MedialogTest, FramesFromSeveralThreadsAndTheLastBatchAreAllWritten) {
  constexpr uint32_t kPerThread = 150;
  auto read_back = [this](const std::string& path, uint32_t threads, uint32_t per_thread) {
    cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, path.c_str(), zone_);
    ASSERT_NE(nullptr, r);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 400, "test");
    std::vector<uint32_t> next(threads, 0);
    bool eof = false;
    while (!eof && cir_fmt_read_frame(r, f, &eof)) {
      const uint32_t t = f->desc.ssrc / 1000;
      ASSERT_LT(t, threads);
      EXPECT_EQ(next[t], f->desc.ssrc % 1000);
      next[t] = f->desc.ssrc % 1000 + 1;
    }
    EXPECT_EQ(std::vector<uint32_t>(threads, per_thread), next);
    Release(f);
    cir_fmt_release(r);
  };

  cir_medialog_t* log = cir_medialog_create("mwt.T", dir_.path().c_str(), "", false, CIR_FORMAT_TYPE_CIR1, zone_);
  ASSERT_NE(nullptr, log);
  std::vector<std::thread> feeders;
  for (uint32_t t = 0; t < 2; ++t) {
    feeders.emplace_back([this, log, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        cir_frame_t* f = AudioFrame(Pattern(160, i), 16000, 1);
        f->desc.ssrc = t * 1000 + i;
        Feed(log, "many@k", f);
        Release(f);
      }
    });
  }
  for (auto& th : feeders) th.join();
  cir_medialog_flush(log);
  cir_medialog_release(log);
  read_back(dir_.File("many.cir1"), 2, kPerThread);

  log = cir_medialog_create("mwt.T", dir_.path().c_str(), "", false, CIR_FORMAT_TYPE_CIR1, zone_);
  ASSERT_NE(nullptr, log);
  cir_frame_t* f = AudioFrame(Pattern(160, 0), 16000, 1);
  f->desc.ssrc = 0;
  Feed(log, "one@k", f);
  Release(f);
  cir_medialog_release(log);
  read_back(dir_.File("one.cir1"), 1, 1);
}

}  // namespace

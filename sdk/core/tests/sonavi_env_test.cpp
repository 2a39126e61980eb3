/*
 * Checks the SDK's start and stop, the settings it hands to the engine manager, its conversions
 * and its log set-up. The fixture tests run in this process: they start the SDK over a manager
 * double, then read what the double recorded and what the capture log holds. The log set-up takes
 * effect once per process, so those tests launch the probe program through run_probe and examine
 * its output and the files it leaves. Each fixture test gets a fresh directory and a reset double,
 * and the SDK must be stopped before it can be started again.
 */
#include "sdk/core/sonavi_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_inst.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace fs = std::filesystem;

namespace {

// The test process logs everything to a capture writer of its own; the SDK
// is started with log flags 0, so it adds no writer of its own.
class SonaviEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sonavi_test_log_start(); }

  void SetUp() override {
    // The double is shared by the whole process, so settings such as fail_init or version would
    // otherwise leak from one test into the next.
    sonavi_man_double_reset();
    char tmpl[] = "/tmp/sonavi_env_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The record holds bare pointers: dir_ must not be changed or destroyed while param_ may still
    // be read.
    param_.base_path = dir_.c_str();
    param_.os_name = "WIN";
    param_.os_ver = "10.0";
    param_.app_version = "1.2";
    param_.audio_codec_complexity_level = 5;
    param_.audio_bw_type = 3;
    param_.engine_option = 1;
    // Clearing comes last, so a test sees just the lines logged after its set-up.
    sonavi_test_log_clear();
  }

  void TearDown() override {
    // This also runs after tests that have already stopped the SDK; a second stop does nothing, as
    // the first test below shows. The stop comes before the directory is removed.
    sonavi_deinit();
    fs::remove_all(dir_);
  }

  static std::string lines() { return sonavi_test_log_lines(); }

  std::string dir_;
  sonavi_init_param_t param_{};
};

TEST_F(SonaviEnv, InitOnceAndAFailedEngineStartIsUndone) {
  ASSERT_TRUE(sonavi_init(&param_));
  EXPECT_NE(sonavi_env_get_taskqueue(), nullptr);
  EXPECT_NE(sonavi_env_get_ova_pool(), nullptr);
  // A second start is refused and must leave the running one alone, so the manager's count stays
  // at 1.
  EXPECT_FALSE(sonavi_init(&param_));
  EXPECT_NE(lines().find("Ret code[0] of initialize"), std::string::npos);
  EXPECT_EQ(sonavi_man_double().init_calls, 1);

  sonavi_deinit();
  EXPECT_EQ(sonavi_man_double().release_calls, 1);
  EXPECT_EQ(sonavi_env_get_taskqueue(), nullptr);
  EXPECT_EQ(sonavi_env_get_ova_pool(), nullptr);
  sonavi_deinit();  // not initialised: the manager is left alone
  EXPECT_EQ(sonavi_man_double().release_calls, 1);

  sonavi_man_double().fail_init = true;
  // When the manager fails to start, the queue and the pool must be gone again. The successful
  // start after it shows that the failure did not leave the SDK marked as running.
  EXPECT_FALSE(sonavi_init(&param_));
  EXPECT_EQ(sonavi_env_get_taskqueue(), nullptr);
  EXPECT_EQ(sonavi_env_get_ova_pool(), nullptr);
  sonavi_man_double().fail_init = false;
  EXPECT_TRUE(sonavi_init(&param_));
  EXPECT_NE(sonavi_env_get_taskqueue(), nullptr);
}

// An engine call can outlive the core's last use of it (its signalling
// sessions end after a termination delay): the release waits until it is
// destroyed and then releases the engine, instead of having the engine
// refuse to go while the call lives.
TEST_F(SonaviEnv, ReleaseWaitsForTheEnginesLastCall) {
  ASSERT_TRUE(sonavi_init(&param_));
  mrl_call_t* call = nullptr;
  ASSERT_TRUE(mrl_man_create_call(&call, nullptr));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(mrl_man_get_call_count(), 1u);
  std::atomic<bool> released{false};
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The flag is set before the call is released. The other way round, sonavi_deinit could return
    // between the two steps and the check below would fail now and then.
    released = true;
    mrl_man_release_call(call, nullptr);
  });
  sonavi_test_log_clear();
  sonavi_deinit();
  // Checked before join(): the join would make the flag true in any case and prove nothing about
  // the wait.
  EXPECT_TRUE(released.load());
  later.join();
  EXPECT_EQ(mrl_man_get_call_count(), 0u);
  EXPECT_EQ(lines().find("calls are still alive"), std::string::npos) << lines();
  EXPECT_NE(lines().find("mrl-man is released"), std::string::npos);
}

// The part of the engine version before the slash moves into brackets at the end. Without a slash
// there are no brackets, but the space before them stays, so "4.5" ends in "Marlo/4.5 ".
TEST_F(SonaviEnv, UserAgentFromTheEngineVersion) {
  const struct {
    const char* engine_version;
    const char* ua;
  } cases[] = {
      {"4.5", "Sonavi/1.2 (WIN) Marlo/4.5 "},
      {"marlo/4.5", "Sonavi/1.2 (WIN) Marlo/4.5 (marlo)"},
      {"", "Sonavi/1.2 (WIN) Marlo/ "},
  };
  for (const auto& c : cases) {
    sonavi_man_double().version = c.engine_version;
    ASSERT_TRUE(sonavi_init(&param_));
    EXPECT_STREQ(sonavi_env_get_ua_str(), c.ua) << c.engine_version;
    // The next round needs this stop, since a start while the SDK is running is refused.
    sonavi_deinit();
  }
  // The real manager's text: "<channel>/<version>-<revision>".
  sonavi_man_double().version = nullptr;
  ASSERT_TRUE(sonavi_init(&param_));
  const std::string ua = sonavi_env_get_ua_str();
  // rfind with position 0 matches at the very start or not at all, which makes it a prefix test.
  // The version itself is not fixed here, so just the two ends of the text are checked.
  EXPECT_EQ(ua.rfind("Sonavi/1.2 (WIN) Marlo/", 0), 0u) << ua;
  EXPECT_EQ(ua.back(), ')') << ua;
}

// Values that are too long meet different rules: the key is cut to 32 bytes, the device name to
// 127 characters and the mcc to 7, while a log path that does not fit is dropped entirely, because
// a shortened path would name another file.
TEST_F(SonaviEnv, CopiesTheStartUpRecordAndKeepsTheKeyOutOfTheLog) {
  const std::string key = "K3yBytesThatNeverShowUpInALogLine0123456";  // 40 characters
  ASSERT_EQ(key.size(), 40u);
  const std::string long_name(200, 'd');
  const std::string long_path(600, 'p');
  param_.db_encryption_key = key.c_str();
  param_.dev_name = long_name.c_str();
  param_.log_pathname = long_path.c_str();
  param_.db_path = dir_.c_str();
  param_.mcc = "450123456789";
  param_.network_type = SONAVI_NETWORK_TYPE_WIFI;
  param_.roaming = 1;
  ASSERT_TRUE(sonavi_init(&param_));

  EXPECT_EQ(sonavi_env_get_db_key_len(), 32u);
  // The key is compared by length, as bytes, so the check does not depend on a terminator after
  // it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sonavi_env_get_db_key()), 32), key.substr(0, 32));
  EXPECT_EQ(std::string(sonavi_env_get_dev_name()), long_name.substr(0, 127));  // cut to fit
  EXPECT_STREQ(sonavi_env_get_log_pathname(), "");                              // only whole
  EXPECT_STREQ(sonavi_env_get_db_path(), dir_.c_str());
  EXPECT_STREQ(sonavi_env_get_mcc(), "4501234");
  // A path that was not given reads as null, unlike the log path above, which was given but
  // refused and reads as an empty text.
  EXPECT_EQ(sonavi_env_get_ca_path(), nullptr);
  EXPECT_EQ(sonavi_env_get_network_type(), SONAVI_NETWORK_TYPE_WIFI);
  EXPECT_EQ(sonavi_env_get_roaming(), 1);
  EXPECT_EQ(sonavi_env_get_tx_audio_codec_complexity(), 5);
  EXPECT_EQ(sonavi_env_get_rx_audio_bw_type(), 3);
  EXPECT_EQ(sonavi_env_get_use_dev_spec(), 0);

  // What the engine manager received.
  const mrl_man_init_param_t& mp = sonavi_man_double().last_init;
  // The configuration path is the base path with a fixed file name added.
  EXPECT_EQ(std::string(mp.full_path_of_config), dir_ + "/quarn-kit.cfg");
  EXPECT_EQ(std::string(mp.base_path), dir_);
  EXPECT_EQ(std::string(mp.db_storage_path), dir_);
  EXPECT_EQ(mp.db_encryption_key.len, 32u);
  EXPECT_EQ(mp.audio_tq_rx_param.type, 0);
  EXPECT_EQ(mp.audio_tq_rx_param.priority, 1);
  EXPECT_EQ(mp.mlog_result, 4u);
  EXPECT_TRUE(mp.roaming);
  EXPECT_FALSE(mp.use_dev_spec);
  EXPECT_TRUE(mp.support_aec3);
  EXPECT_EQ(sonavi_man_double().last_kit_ver, "1.2");
  EXPECT_EQ(sonavi_man_double().last_os_name, "WIN");

  const std::string log = lines();
  EXPECT_NE(log.find("Sonavi Initialized"), std::string::npos);
  // The length may be logged, the bytes may not. Searching for the first eight characters and for
  // the sixteen after them also finds a key that was printed in part.
  EXPECT_NE(log.find("db_encryption_key.len: 32"), std::string::npos);
  EXPECT_EQ(log.find("K3yBytes"), std::string::npos);
  EXPECT_EQ(log.find(key.substr(8, 16)), std::string::npos);
}

// The function returns the address in force after the call. 2047 characters is the longest one
// accepted; a longer one or null leaves the previous address in place.
TEST_F(SonaviEnv, ServerUrlUpdates) {
  ASSERT_TRUE(sonavi_init(&param_));
  EXPECT_STREQ(sonavi_update_server_url("http://127.0.0.1:8080/api"), "http://127.0.0.1:8080/api");
  const std::string too_long(2048, 'u');
  const std::string fits(2047, 'f');
  EXPECT_STREQ(sonavi_update_server_url(too_long.c_str()), "http://127.0.0.1:8080/api");
  EXPECT_STREQ(sonavi_env_get_server_url(), "http://127.0.0.1:8080/api");
  // The log names the address that was asked for, so it alone does not tell whether the update was
  // taken.
  EXPECT_NE(lines().find("Updated Server URL to " + too_long), std::string::npos);
  EXPECT_STREQ(sonavi_update_server_url(nullptr), "http://127.0.0.1:8080/api");
  EXPECT_EQ(std::string(sonavi_update_server_url(fits.c_str())), fits);
}

// A request built on a queue copies the address while the application may
// change it: every copy is one whole address, never a mix of two.
TEST_F(SonaviEnv, ServerUrlCopiesAreWholeWhileItChanges) {
  ASSERT_TRUE(sonavi_init(&param_));
  // The two addresses differ in letter and in length, 1518 against 318 characters, so a copy that
  // mixes them equals neither.
  const std::string a = "https://a.example/" + std::string(1500, 'a');
  const std::string b = "https://b.example/" + std::string(300, 'b');
  // One address is set before the writer starts, so that even the first copy has a valid value to
  // match.
  sonavi_env_update_server_url(a.c_str());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) sonavi_env_update_server_url((i & 1 ? a : b).c_str());
    done = true;
  });
  int torn = 0, copies = 0;
  char url[SONAVI_ENV_SERVER_URL_SIZE];
  // The second condition guarantees at least one copy, even when the writer finishes before this
  // loop begins.
  while (!done || copies == 0) {
    const std::string got = sonavi_env_copy_server_url(url, sizeof(url));
    torn += got != a && got != b;
    ++copies;
  }
  writer.join();
  EXPECT_EQ(0, torn) << "of " << copies << " copies";
  // With no room even for a terminator the copy reports null and not an empty text.
  EXPECT_EQ(nullptr, sonavi_env_copy_server_url(url, 0));
}

TEST_F(SonaviEnv, NetworkTypeHandover) {
  ASSERT_TRUE(sonavi_init(&param_));
  // The SDK and the engine number the network types differently. Values outside the known range,
  // such as 9 and -1, reach the engine as 0, yet the SDK keeps the number it was given.
  const struct {
    int32_t sdk;
    int32_t engine;
    const char* name;
  } cases[] = {{1, 3, "2G"},   {2, 4, "3G"},       {3, 5, "4G"},    {4, 6, "5G"},        {5, 2, "WIFI"},
               {6, 1, "ETHERNET"}, {7, 7, "COUNT"}, {0, 0, "UNDEFINED"}, {9, 0, "UNDEFINED"}, {-1, 0, "UNDEFINED"}};
  for (const auto& c : cases) {
    sonavi_man_double().handovers.clear();
    sonavi_update_network_type(c.sdk);
    // The last three rows all map to engine type 0 and still hand over each time, so a change is
    // judged by the SDK's number and not by the engine's.
    ASSERT_EQ(sonavi_man_double().handovers.size(), 1u);
    EXPECT_EQ(sonavi_man_double().handovers[0], c.engine) << c.sdk;
    EXPECT_EQ(sonavi_env_get_network_type(), c.sdk);
    EXPECT_NE(lines().find(std::string("Try to update network type (") + c.name + ")"), std::string::npos);
  }
  EXPECT_NE(lines().find("Completed handover"), std::string::npos);

  // The same type again (a second call start, refused or not) hands
  // nothing over; a change does.
  sonavi_man_double().handovers.clear();
  // The loop ended on -1, so the first 6 is a change and hands over engine type 1; the two repeats
  // add nothing.
  sonavi_update_network_type(6);
  sonavi_update_network_type(6);
  sonavi_update_network_type(6);
  EXPECT_EQ(sonavi_man_double().handovers, std::vector<int32_t>{1});
  EXPECT_NE(lines().find("network type unchanged: no handover"), std::string::npos);
  sonavi_update_network_type(5);
  EXPECT_EQ(sonavi_man_double().handovers, (std::vector<int32_t>{1, 2}));
}

// The SDK reports a hardware video codec only when the engine has both a
// hardware encoder and a decoder; without the platform's setting (this test
// runs without it) the engine's probes find no hardware encoder.
TEST(SonaviEnvHwCodec, FollowsTheEngine) {
  EXPECT_FALSE(sonavi_support_video_hw_codec());
  const struct {
    bool enc, dec, supported;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.enc) + "/" + std::to_string(c.dec));
    // The override applies to the whole process; the last row leaves both switches off for tests
    // that run later.
    cir_test_set_hw_video_support(c.enc, c.dec);
    EXPECT_EQ(sonavi_support_video_hw_codec(), c.supported);
  }
}

TEST(SonaviEnvConversions, LevelsVolumesFlagsAndVersions) {
  // The scale has two slopes: from -80 to -48 it gains 5 percent over 32 levels, from -47 to -20
  // it gains 50 over 27. The rows -48 and -47 pin the place where they meet.
  const struct {
    int8_t level;
    int32_t percent;
  } levels[] = {{-127, 0}, {-87, 0}, {-80, 1}, {-48, 6}, {-47, 13}, {-20, 63}, {0, 100}};
  // The cast makes the message show a number, since a stream prints an int8_t as a character.
  for (const auto& c : levels) EXPECT_EQ(sonavi_audio_level_to_percent(c.level), c.percent) << int(c.level);

  // Zero and negative volumes share one floor value, 100 leaves the signal unchanged at 0 dB, and
  // 110 amplifies it by 9 dB.
  const struct {
    int8_t volume;
    float db;
  } volumes[] = {{-5, -90.309f}, {0, -90.309f}, {1, -81.0f}, {7, -45.0f},
                 {8, -49.8923f}, {100, 0.0f},   {110, 9.0f}};
  for (const auto& c : volumes) EXPECT_NEAR(sonavi_volume_to_gain_db(c.volume), c.db, 1e-3) << int(c.volume);

  // The low bits hold the level, and the four switches add 0x10, 0x20, 0x40 and 0x80 in argument
  // order, so 4 with the first two gives 0x34. Level 12 comes out as 4, which matches keeping its
  // low three bits.
  const struct {
    int32_t level;
    bool out, file, all, dbg;
    int32_t flags;
  } flags[] = {{4, true, true, false, false, 0x34}, {4, false, true, true, false, 0x64},
               {12, false, false, false, true, 0x84}, {7, true, true, true, true, 0xF7}};
  for (const auto& c : flags) EXPECT_EQ(sonavi_make_log_flags(c.level, c.out, c.file, c.all, c.dbg), c.flags);

  // The text before the first slash is returned as the suffix and the text after it as the
  // version, up to a second slash: "a/b/c" gives "b" and "a". Null gives two empty strings.
  const struct {
    const char* text;
    bool has_suffix;
    const char* version;
    const char* suffix;
  } versions[] = {{"stable/1.0.0-abc", true, "1.0.0-abc", "stable"}, {"4.5", false, "4.5", ""},
                  {"a/b/c", true, "b", "a"}, {nullptr, false, "", ""}};
  for (const auto& c : versions) {
    char v[16];
    char s[16];
    EXPECT_EQ(_jv_parse(c.text, v, sizeof(v), s, sizeof(s)), c.has_suffix);
    EXPECT_STREQ(v, c.version);
    EXPECT_STREQ(s, c.suffix);
  }
  // Buffers of size zero make the parse report false although the text has a slash, and nothing
  // may be written through the null pointers.
  EXPECT_FALSE(_jv_parse("x/y", nullptr, 0, nullptr, 0));

  EXPECT_TRUE(sonavi_is_video_media_type(2));
  EXPECT_TRUE(sonavi_is_video_media_type(3));
  EXPECT_FALSE(sonavi_is_video_media_type(1));
}

// ---- The log set-up, in a probe process each.

struct ProbeRun {
  // The probe's standard output, and the entries found in its directory once it has ended.
  std::string out;
  std::vector<fs::path> files;
};

// `more`: arguments after the log path; `env`: variable settings in front of
// the command; "" for none.
ProbeRun run_probe(const char* flags, const fs::path& dir, const char* log_pathname, const std::string& more = "",
                   const std::string& env = "") {
  ProbeRun r;
  // The command goes through the shell unquoted and the parts are simply joined: paths must be
  // free of spaces, `env` has to end with a space and `more` has to begin with one.
  const std::string cmd =
      env + std::string(SONAVI_ENV_PROBE) + " " + flags + " " + dir.string() + " " + log_pathname + more;
  FILE* p = popen(cmd.c_str(), "r");
  // The empty result makes the callers' checks on the output fail, so a probe that could not be
  // launched does not pass unnoticed.
  if (!p) return r;
  char buf[256];
  while (fgets(buf, sizeof(buf), p)) r.out += buf;
  // pclose waits for the probe to exit, so the directory is listed after its last write.
  pclose(p);
  for (const auto& e : fs::directory_iterator(dir)) r.files.push_back(e.path());
  return r;
}

// A file that cannot be opened reads as an empty text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The name has a resolution of one second and uses local time, so a test has to allow for every
// second in which the probe may have opened its log.
std::string local_name(time_t t) {
  struct tm tm{};
  localtime_r(&t, &tm);
  char name[64];
  strftime(name, sizeof(name), "sonavi%m%d_%H%M%S.log", &tm);
  return name;
}

TEST(SonaviEnvLog, FlagsChooseWritersAndTags) {
  // All three words ask for level 4 and a file. 0x74 adds the 0x40 bit, which lets every tag
  // through; 0xB4 adds 0x80 instead, which lets in the debug tag and still keeps other tags out.
  const struct {
    const char* flags;
    bool dbg, other;
  } cases[] = {{"0x34", false, false}, {"0x74", true, true}, {"0xB4", true, false}};
  for (const auto& c : cases) {
    char tmpl[] = "/tmp/sonavi_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // A stale file of the same name shows that opening truncates it.
    const time_t before = time(nullptr);
    // The probe may open its log a little later than `before`, so four consecutive names are
    // prepared and one of them should be the name it picks.
    for (time_t t = before; t <= before + 3; ++t) std::ofstream(dir / local_name(t)) << "stale old text\n";
    const ProbeRun r = run_probe(c.flags, dir, "-");
    const time_t after = time(nullptr);
    EXPECT_NE(r.out.find("init=1 logq=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("level=4"), std::string::npos) << r.out;
    std::set<std::string> allowed;
    for (time_t t = before; t <= after; ++t) allowed.insert(local_name(t));
    fs::path log;
    for (const auto& f : r.files) {
      const std::string text = read_file(f);
      // The prepared files never contain this text, so it singles out the one the probe wrote.
      if (text.find("probe line") != std::string::npos) log = f;
    }
    ASSERT_FALSE(log.empty()) << c.flags;
    EXPECT_TRUE(allowed.count(log.filename().string())) << log;
    const std::string text = read_file(log);
    EXPECT_EQ(text.find("stale old text"), std::string::npos);
    EXPECT_NE(text.find("probe line Sonavi"), std::string::npos);
    EXPECT_NE(text.find("probe line SONAVI"), std::string::npos);
    EXPECT_EQ(text.find("probe line SonaviDBG") != std::string::npos, c.dbg) << c.flags;
    EXPECT_EQ(text.find("probe line mOTHER") != std::string::npos, c.other) << c.flags;
    // The number in brackets is 1 when foreign tags are filtered out and 0 when they are let
    // through.
    EXPECT_NE(text.find("Sonavi File Log Initiated.[" + std::string(c.other ? "0" : "1") + "]"), std::string::npos);
    fs::remove_all(dir);
  }
}

TEST(SonaviEnvLog, GivenPathAndNoLogging) {
  char tmpl[] = "/tmp/sonavi_log_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path given = dir / "given.log";
  ProbeRun r = run_probe("0x24", dir, given.c_str());
  EXPECT_NE(read_file(given).find("probe line Sonavi"), std::string::npos);
  // No automatically named file may appear beside the given one. The listing was taken before the
  // subdirectory below is created, so that is not counted.
  EXPECT_EQ(r.files.size(), 1u);

  const fs::path none = dir / "none";
  fs::create_directory(none);
  r = run_probe("0", none, "-");
  // Without logging the SDK still starts, but it has no log queue and creates no file.
  EXPECT_NE(r.out.find("init=1 logq=0 tracer=-1 level=0"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(none));
  fs::remove_all(dir);
}

// Over the real engine, codecs and transforms: no hardware video codec by
// default, one with the platform's setting.
TEST(SonaviEnvHwCodec, FalseByDefaultTrueWithThePlatformSetting) {
  const struct {
    // The first row removes the variable, so a value inherited from the surrounding environment
    // cannot change the default under test. Each row needs a new process, because the probe asks
    // for the answer once.
    const char* env;
    const char* hw;
  } cases[] = {{"env -u KESTOV_W32_H264_HARDWARE ", "hw=0"},
               {"KESTOV_W32_H264_HARDWARE=0 ", "hw=0"},
               {"KESTOV_W32_H264_HARDWARE=1 ", "hw=1"}};
  for (const auto& c : cases) {
    char tmpl[] = "/tmp/sonavi_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const ProbeRun r = run_probe("0", tmpl, "-", "", c.env);
    // Flags 0 put "level=0 " right before the hardware field, so the match is tied to the probe's
    // own report line.
    EXPECT_NE(r.out.find(std::string("level=0 ") + c.hw), std::string::npos) << c.env << r.out;
    fs::remove_all(tmpl);
  }
}

}  // namespace

// The log file is bounded: past its bound it is rotated, the last three kept
// beside it, every entry whole in one file and on one line of its own.
TEST(SonaviEnvLog, LogFileIsRotatedAtItsBound) {
  char tmpl[] = "/tmp/sonavi_log_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path given = dir / "given.log";
  constexpr size_t kBound = 8192;
  // That is about 60000 bytes in all, while four files of 8192 hold at most 32768, so the earliest
  // entries must be lost.
  constexpr int kLines = 400;  // about 150 bytes each: the bound is passed seven times
  const ProbeRun r = run_probe("0x24", dir, given.c_str(), " " + std::to_string(kBound) + " " + std::to_string(kLines));
  EXPECT_NE(r.out.find("init=1 logq=1"), std::string::npos) << r.out;
  EXPECT_EQ(r.files.size(), 1u + SONAVI_LOG_FILE_KEEP);
  std::vector<int> seen;
  // The files are read from the oldest, with the highest number, to the current one, so the line
  // numbers come out in the order they were logged.
  for (int k = SONAVI_LOG_FILE_KEEP; k >= 0; --k) {
    const fs::path f = k == 0 ? given : fs::path(given.string() + "." + std::to_string(k));
    SCOPED_TRACE(f.string());
    const std::string text = read_file(f);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), kBound);
    // A final line break shows that rotation did not split an entry between two files.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\n0000 000000"), std::string::npos);  // no forged line
    for (size_t at = text.find("probe filler "); at != std::string::npos; at = text.find("probe filler ", at + 1)) {
      // The marker is 13 characters long and five digits follow, so the rest of the entry starts
      // at offset 18.
      seen.push_back(std::stoi(text.substr(at + 13, 5)));
      // The line break inside the message must appear as escaped text, which keeps the forged part
      // on the same line as its entry.
      EXPECT_EQ(text.substr(at + 18, text.find('\n', at) - at - 18),
                "\\x0d\\x0a0000 000000 00:00:00.000 CRIT forged");
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.front(), 0);  // the oldest went with the oldest file
  EXPECT_EQ(seen.back(), kLines - 1);
  // The numbers must run on without a gap or a repeat across the file borders, so rotation neither
  // loses nor doubles an entry among the files that are kept.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
  fs::remove_all(dir);
}

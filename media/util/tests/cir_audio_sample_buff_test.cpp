#include "media/util/cir_audio_sample_buff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/util/cir_audio_sample_buff_int.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(osm_stream_buffer_create) __wrap_osm_stream_buffer_create, __real_osm_stream_buffer_create;
extern "C" decltype(osm_stream_buffer_release) __wrap_osm_stream_buffer_release, __real_osm_stream_buffer_release;

// The byte store's creation fails while this is set (the test links with
// --wrap for it).
static std::atomic<bool> g_fail_store{false};
extern "C" osm_stream_buffer_t* __wrap_osm_stream_buffer_create(osm_zone_t* zone, const char* name, size_t entry_size) {
  if (g_fail_store) return nullptr;
  return __real_osm_stream_buffer_create(zone, name, entry_size);
}

// Byte-store releases with the thread that ran them (also wrapped).
static std::mutex g_release_mu;
static std::vector<std::pair<osm_stream_buffer_t*, std::thread::id>> g_releases;
extern "C" void __wrap_osm_stream_buffer_release(osm_stream_buffer_t* sb) {
  {
    std::lock_guard<std::mutex> g(g_release_mu);
    g_releases.emplace_back(sb, std::this_thread::get_id());
  }
  __real_osm_stream_buffer_release(sb);
}

static size_t release_count() {
  std::lock_guard<std::mutex> g(g_release_mu);
  return g_releases.size();
}

namespace {

constexpr uint32_t kFloat = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
constexpr uint32_t kShort = CIR_AUDIO_SAMPLE_TYPE_SHORT;

enum Variant { kPlain, kLock, kQueue };

const char* VariantName(Variant v) { return v == kPlain ? "plain" : v == kLock ? "lock" : "queue"; }

// Interleaved stereo FLOAT samples numbered from `first`.
std::vector<float> Ramp(uint32_t count, uint32_t channels, float first) {
  std::vector<float> v(static_cast<size_t>(count) * channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = first + static_cast<float>(i);
  return v;
}

class AsbTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    osm_init();
    zone_ = osm_zone_create("asb_zone");
    pool_ = _osm_mempool_pool_create("contrib", nullptr, 4, sizeof(cir_audio_contributors_t));
    if (GetParam() == kQueue) q_ = cir_taskqueue_create(nullptr, "asb_q", OSM_TASKQUEUE_TYPE_THREAD, 1);
  }
  void TearDown() override {
    // Old byte stores go back on the global queue: wait until the zone only
    // has its own reference left.
    EXPECT_TRUE(WaitFor([this] { return osm_obj_get_refcnt(zone_) == 1; }));
    osm_obj_release_default(zone_);
    osm_mempool_release(pool_);
    if (q_) osm_taskqueue_release(q_);
  }
  cir_audio_sample_buff_t* Make(uint32_t channels, uint32_t type, uint32_t rate, const char* name = "asb-test") {
    if (GetParam() == kLock)
      return cir_audio_sample_buff_create_with_lock(zone_, nullptr, name, channels, type, rate, q_);
    return cir_audio_sample_buff_create(zone_, nullptr, name, channels, type, rate, q_);
  }
  cir_audio_contributors_t* Contributors(uint32_t ssrc) {
    cir_audio_contributor_t e = {ssrc, -20.f, 0, 0};
    return cir_audio_contributors_create(pool_, 1, &e);
  }

  osm_zone_t* zone_ = nullptr;
  osm_mempool_t* pool_ = nullptr;
  osm_taskqueue_t* q_ = nullptr;
};

// The read and write sequence of a stereo 48 kHz FLOAT buffer, one step a
// row: what each call gives and what the buffer then holds.
TEST_P(AsbTest, WriteReadTable) {
  LogCapture cap(5);
  cir_audio_sample_buff_t* b = Make(2, kFloat, 48000);
  ASSERT_NE(nullptr, b);
  enum Op { W, R };
  struct Step {
    Op op;
    uint32_t count;
    uint32_t room;     // reads: destination bytes
    uint32_t result;   // reads
    uint32_t held;     // samples per channel afterwards
  } steps[] = {
      {R, 480, 3840, 0, 0},   // empty
      {W, 100, 0, 0, 100},
      {R, 480, 3840, 0, 100},  // more than held: nothing consumed
      {W, 380, 0, 0, 480},
      {R, 480, 3840, 480, 0},  // the same read now succeeds
      {W, 480, 0, 0, 480},
      {R, 240, 1920, 240, 240},
      {R, 240, 1920, 240, 0},
      {W, 480, 0, 0, 480},
      {R, 480, 100, 0, 480},   // destination too small
      {R, 0, 0, 0, 480},
      {R, 480, 4000, 480, 0},
  };
  float next_write = 0.f, next_read = 0.f;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    if (s.op == W) {
      auto v = Ramp(s.count, 2, next_write);
      next_write += static_cast<float>(v.size());
      cir_audio_sample_buff_write(b, s.count, v.data());
    } else {
      std::vector<float> out(s.room / sizeof(float) + 1, -1.f);
      EXPECT_EQ(s.result, cir_audio_sample_buff_read(b, s.count, s.room, out.data())) << "step " << i;
      for (uint32_t k = 0; k < s.result * 2; ++k) ASSERT_EQ(next_read + static_cast<float>(k), out[k]) << i;
      next_read += static_cast<float>(s.result * 2);
    }
    EXPECT_EQ(s.held, cir_audio_sample_buff_get_sample_count(b)) << "step " << i;
    EXPECT_EQ(static_cast<int32_t>(s.held * 8), cir_audio_sample_buff_get_size(b)) << "step " << i;
  }
  EXPECT_TRUE(HasAssert(cap, "cir_audio_sample_buff_read_with_contributors", "buff_size is too small"));
  EXPECT_TRUE(cap.Has("ASB", "Not enough data to read 3840/800"));
  EXPECT_TRUE(cap.Has("ASB", "Wrote data size is 3040(380 samples), total=3840"));
  EXPECT_TRUE(cap.Has("ASB", "Read data size is 1920(240 samples), total=1920"));

  // 480 samples at 48 kHz are 10 ms.
  auto v = Ramp(480, 2, 0);
  cir_audio_sample_buff_write(b, 480, v.data());
  EXPECT_EQ(10.0, cir_audio_sample_buff_get_remain_length_ms(b));
  EXPECT_EQ(2u, cir_audio_sample_buff_get_channel_count(b));
  EXPECT_EQ(kFloat, cir_audio_sample_buff_get_sample_type(b));
  EXPECT_EQ(48000u, cir_audio_sample_buff_get_sample_rate(b));
  cir_audio_sample_buff_release(b);
}

TEST_P(AsbTest, ContributorsKeptWithTheLastWrite) {
  cir_audio_sample_buff_t* b = Make(1, kShort, 16000);
  ASSERT_NE(nullptr, b);
  cir_audio_contributors_t* c1 = Contributors(111);
  cir_audio_contributors_t* c2 = Contributors(222);
  int16_t s[160] = {};
  int16_t out[160];
  cir_audio_contributors_t* got = nullptr;
  cir_audio_sample_buff_write_with_contributors(b, 160, s, c1);
  cir_audio_sample_buff_write_with_contributors(b, 160, s, c2);
  EXPECT_EQ(160u, cir_audio_sample_buff_read_with_contributors(b, 160, sizeof(out), out, &got));
  EXPECT_EQ(c2, got);  // the last write's, no reference added
  EXPECT_EQ(1, osm_obj_get_refcnt(c1));
  EXPECT_EQ(2, osm_obj_get_refcnt(c2));
  // A write without contributors drops the stored ones; the out-pointer stays.
  cir_audio_sample_buff_write(b, 160, s);
  cir_audio_sample_buff_write(b, 160, s);
  got = c1;
  EXPECT_EQ(160u, cir_audio_sample_buff_read_with_contributors(b, 160, sizeof(out), out, &got));
  EXPECT_EQ(c1, got);
  EXPECT_EQ(1, osm_obj_get_refcnt(c2));

  // Reset keeps the contributors and the level floor returns.
  cir_audio_sample_buff_write_with_contributors(b, 160, s, c1);
  cir_audio_sample_buff_set_last_audio_level(b, -30.5f);
  EXPECT_EQ(-30.5f, cir_audio_sample_buff_get_last_audio_level(b));
  cir_audio_sample_buff_reset(b, 2, kFloat, 48000);
  EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(b));
  EXPECT_EQ(-127.f, cir_audio_sample_buff_get_last_audio_level(b));
  EXPECT_EQ(2, osm_obj_get_refcnt(c1));
  cir_audio_sample_buff_write(b, 0, nullptr);  // takes the contributors away, adds nothing
  EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(b));
  EXPECT_EQ(1, osm_obj_get_refcnt(c1));
  float f[2 * 10] = {};
  cir_audio_sample_buff_write_with_contributors(b, 10, f, c1);
  cir_audio_sample_buff_reset(b, 1, kShort, 8000);
  EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(b));
  EXPECT_EQ(2, osm_obj_get_refcnt(c1));
  cir_audio_sample_buff_release(b);  // the buffer's reference goes with it
  EXPECT_EQ(1, osm_obj_get_refcnt(c1));
  osm_obj_release_default(c1);
  osm_obj_release_default(c2);
}

TEST_P(AsbTest, ResetRefusals) {
  LogCapture cap(5);
  cir_audio_sample_buff_t* b = Make(2, kFloat, 48000);
  ASSERT_NE(nullptr, b);
  auto v = Ramp(100, 2, 0);
  cir_audio_sample_buff_write(b, 100, v.data());
  cir_audio_sample_buff_set_last_audio_level(b, -3.f);
  struct Bad {
    uint32_t channels, type, rate;
    const char* line;
  } bad[] = {
      {0, kFloat, 48000, "invalid channel"},
      {2, 4, 48000, "invalid sample type"},
      {2, 0, 48000, "invalid sample type"},
      {2, kFloat, 0, "invalid sampling_rate"},
  };
  for (const auto& r : bad) {
    cir_audio_sample_buff_reset(b, r.channels, r.type, r.rate);
    EXPECT_TRUE(HasAssert(cap, "cir_audio_sample_buff_reset", r.line)) << r.line;
    EXPECT_EQ(100u, cir_audio_sample_buff_get_sample_count(b));
    EXPECT_EQ(-3.f, cir_audio_sample_buff_get_last_audio_level(b));
    EXPECT_EQ(2u, cir_audio_sample_buff_get_channel_count(b));
  }
  cir_audio_sample_buff_release(b);
}

// The byte store could not be made: writes and reads are refused, and a
// reset that makes one brings the buffer back.
TEST_P(AsbTest, BufferWithoutStoreRefuses) {
  LogCapture cap(5);
  g_fail_store = true;
  cir_audio_sample_buff_t* b = Make(2, kFloat, 48000);
  g_fail_store = false;
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(HasAssert(cap, "_cir_audio_sample_buff_init", "osm_stream_buffer_create fail"));
  auto v = Ramp(480, 2, 0);
  std::vector<float> out(960);
  cir_audio_contributors_t* c = Contributors(5);
  cir_audio_sample_buff_write_with_contributors(b, 480, v.data(), c);
  EXPECT_EQ(0u, cir_audio_sample_buff_read(b, 480, 3840, out.data()));
  EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(b));
  EXPECT_TRUE(HasAssert(cap, "write_bytes", "asb has no stream buffer, write refused"));
  EXPECT_TRUE(HasAssert(cap, "_audio_sample_buff_read", "asb has no stream buffer, read refused"));
  EXPECT_EQ(1, osm_obj_get_refcnt(c));  // a refused write keeps nothing
  cir_audio_sample_buff_reset(b, 2, kFloat, 48000);
  cir_audio_sample_buff_write(b, 480, v.data());
  EXPECT_EQ(480u, cir_audio_sample_buff_read(b, 480, 3840, out.data()));
  EXPECT_EQ(v, out);
  osm_obj_release_default(c);
  cir_audio_sample_buff_release(b);
}

TEST_P(AsbTest, InitLineAndName) {
  LogCapture cap(5);
  const std::string long_name(140, 'n');
  cir_audio_sample_buff_t* b = Make(1, kShort, 16000, long_name.c_str());
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(std::string(15, 'n'), b->obj.label);
  EXPECT_EQ(std::string(127, 'n'), b->name);
  char line[300];
  snprintf(line, sizeof(line), "Init Completed(%s:%p) channel = 1 bytes/sample=2 16000hz", b->name,
           static_cast<void*>(b));
  EXPECT_TRUE(cap.Has("ASB", line));
  EXPECT_EQ(b->use_lock, GetParam() == kLock);
  EXPECT_TRUE(cir_audio_sample_buff_retain(b));
  cir_audio_sample_buff_release(b);
  cir_audio_sample_buff_release(b);
  cir_audio_sample_buff_t* anon = Make(1, kShort, 16000, nullptr);
  ASSERT_NE(nullptr, anon);
  EXPECT_STREQ("", anon->obj.label);
  cir_audio_sample_buff_release(anon);
}

INSTANTIATE_TEST_SUITE_P(Variants, AsbTest, ::testing::Values(kPlain, kLock, kQueue),
                         [](const ::testing::TestParamInfo<Variant>& i) { return VariantName(i.param); });

TEST(AudioSampleBuff, CreateRefusals) {
  LogCapture cap(5);
  EXPECT_EQ(nullptr, cir_audio_sample_buff_create(nullptr, nullptr, "x", 0, kFloat, 48000, nullptr));
  EXPECT_TRUE(HasAssert(cap, "_audio_sample_buff_create_impl", "Need channel count"));
  EXPECT_EQ(nullptr, cir_audio_sample_buff_create(nullptr, nullptr, "x", 1, 0, 48000, nullptr));
  EXPECT_TRUE(HasAssert(cap, "_audio_sample_buff_create_impl", "Unknown sample_type"));
  // A type without a sample size would leave every count dividing by zero.
  cap.Clear();
  EXPECT_EQ(nullptr, cir_audio_sample_buff_create_with_lock(nullptr, nullptr, "x", 1, 4, 48000, nullptr));
  EXPECT_TRUE(HasAssert(cap, "_audio_sample_buff_create_impl", "Unknown sample_type"));
  // Any rate is taken.
  cir_audio_sample_buff_t* b = cir_audio_sample_buff_create(nullptr, nullptr, "x", 1, kFloat, 0, nullptr);
  ASSERT_NE(nullptr, b);
  cir_audio_sample_buff_release(b);
  EXPECT_EQ(0u, cir_audio_sample_buff_read(nullptr, 1, 4, nullptr));
  EXPECT_TRUE(HasAssert(cap, "valid", "asb is null"));
}

// Blocks the queue until released, so that a test can act while posted work waits.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
};

void gate_task(cir_task_ctx_t* ctx) {
  auto* g = static_cast<Gate*>(ctx->obj);
  g->entered = true;
  while (!g->open) std::this_thread::yield();
}

// With a queue: a stereo write from another thread is copied before the call
// returns (the caller overwrites its block at once while the queue is still
// busy), posted writes and resets keep their order, and a read issued after
// them sees them.
TEST(AudioSampleBuff, QueueCopiesWritesAndKeepsOrder) {
  osm_init();
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "asb_order", OSM_TASKQUEUE_TYPE_THREAD, 1);
  ASSERT_NE(nullptr, q);
  osm_mempool_t* ova = osm_ova_pool_create(nullptr, "asb_ova");
  cir_audio_sample_buff_t* b = cir_audio_sample_buff_create(nullptr, ova, "queued", 2, kFloat, 48000, q);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(2, osm_obj_get_refcnt(ova));
  const size_t releases_before = release_count();

  Gate gate;  // outlives the producer, so the queue never spins on a gone gate
  std::thread producer([b, q, &gate] {
    // A failed check returns early: the gate opens anyway and the queue goes on.
    struct Opener {
      Gate* g;
      ~Opener() { g->open = true; }
    } opener{&gate};
    ASSERT_TRUE(cir_taskqueue_async(q, gate_task, &gate, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(WaitFor([&gate] { return gate.entered.load(); }));
    auto early = Ramp(480, 2, 1000);
    cir_audio_sample_buff_write(b, 480, early.data());
    cir_audio_sample_buff_reset(b, 2, kFloat, 48000);  // drops `early` once it runs
    auto v = Ramp(480, 2, 0);
    const auto expect = v;
    cir_audio_sample_buff_write(b, 480, v.data());
    std::fill(v.begin(), v.end(), -5.f);  // the caller reuses its block at once
    auto tail = Ramp(10, 2, 960);
    cir_audio_sample_buff_write(b, 10, tail.data());
    gate.open = true;
    std::vector<float> out(960);
    EXPECT_EQ(480u, cir_audio_sample_buff_read(b, 480, 3840, out.data()));
    EXPECT_EQ(expect, out);
    EXPECT_EQ(10u, cir_audio_sample_buff_get_sample_count(b));
  });
  producer.join();
  cir_audio_sample_buff_release(b);  // destroyed on the queue
  EXPECT_EQ(1, osm_obj_get_refcnt(ova));
  // The store the reset replaced goes back on the global queue, maybe after
  // all this: the test waits for it (and the last store's release), so that
  // no release of its runs while the process exits.
  EXPECT_TRUE(WaitFor([&] { return release_count() >= releases_before + 2; }));
  osm_mempool_release(ova);
  osm_taskqueue_release(q);
}

// A reset gives the old byte store back on the runtime's global queue, not
// on the caller's thread; the last release frees the store at once.
TEST(AudioSampleBuff, OldStoreReleasedOnTheGlobalQueue) {
  {
    std::lock_guard<std::mutex> g(g_release_mu);
    g_releases.clear();  // addresses of earlier tests' stores may come again
  }
  cir_audio_sample_buff_t* b = cir_audio_sample_buff_create(nullptr, nullptr, "old", 1, kFloat, 16000, nullptr);
  ASSERT_NE(nullptr, b);
  osm_stream_buffer_t* old = b->sbuf;
  auto released = [](osm_stream_buffer_t* sb, std::thread::id* on) {
    std::lock_guard<std::mutex> g(g_release_mu);
    for (const auto& r : g_releases)
      if (r.first == sb) {
        *on = r.second;
        return true;
      }
    return false;
  };
  std::thread::id on;
  cir_audio_sample_buff_reset(b, 2, kFloat, 48000);
  EXPECT_NE(old, b->sbuf);
  ASSERT_TRUE(WaitFor([&] { return released(old, &on); }));
  EXPECT_NE(std::this_thread::get_id(), on);
  osm_stream_buffer_t* last = b->sbuf;
  cir_audio_sample_buff_release(b);
  ASSERT_TRUE(released(last, &on));
  EXPECT_EQ(std::this_thread::get_id(), on);
}

// A buffer whose destroy runs on the queue itself, from one of its tasks.
void release_task(cir_task_ctx_t* ctx) { cir_audio_sample_buff_release(static_cast<cir_audio_sample_buff_t*>(ctx->obj)); }

TEST(AudioSampleBuff, LastReleaseOnItsQueue) {
  osm_init();
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "asb_rel", OSM_TASKQUEUE_TYPE_THREAD, 1);
  cir_audio_sample_buff_t* b = cir_audio_sample_buff_create(nullptr, nullptr, "rel", 1, kFloat, 16000, q);
  ASSERT_NE(nullptr, b);
  float s[160] = {};
  cir_audio_sample_buff_write(b, 160, s);
  int32_t done = 0;
  ASSERT_TRUE(cir_taskqueue_sync(q, release_task, b, nullptr, nullptr, &done, nullptr, nullptr, nullptr));
  osm_taskqueue_release(q);
}

// The lock variant from two threads at once: every sample arrives once and in order.
TEST(AudioSampleBuff, LockVariantAcrossThreads) {
  cir_audio_sample_buff_t* b = cir_audio_sample_buff_create_with_lock(nullptr, nullptr, "locked", 2, kShort, 16000,
                                                                       nullptr);
  ASSERT_NE(nullptr, b);
  constexpr int kBlocks = 2000;
  constexpr uint32_t kCount = 7;
  std::thread writer([b] {
    for (int i = 0; i < kBlocks; ++i) {
      int16_t s[kCount * 2];
      for (uint32_t k = 0; k < kCount * 2; ++k) s[k] = static_cast<int16_t>((i * kCount * 2 + k) & 0x7FFF);
      cir_audio_sample_buff_write(b, kCount, s);
    }
  });
  // 14000 instants in reads of 5: each read either takes 5 or nothing.
  uint32_t seen = 0;
  const uint32_t total = kBlocks * kCount * 2;
  while (seen < total) {
    int16_t out[10];
    const uint32_t got = cir_audio_sample_buff_read(b, 5, sizeof(out), out);
    ASSERT_TRUE(got == 0 || got == 5);
    for (uint32_t k = 0; k < got * 2; ++k, ++seen) ASSERT_EQ(static_cast<int16_t>(seen & 0x7FFF), out[k]);
    if (!got) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(b));
  cir_audio_sample_buff_release(b);
}

}  // namespace

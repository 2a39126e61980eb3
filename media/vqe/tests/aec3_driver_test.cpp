#include "media/vqe/aec3_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/vqe/aec3_driver_int.h"
#include "media/vqe/tests/vqe_test_support.h"

namespace {

struct Driver {
  Aec3Driver d{};
  Driver() { Aec3CreateState(&d); }
  ~Driver() { Aec3ReleaseState(&d); }
};

// Far end = speech; near end = the far end 40 ms later through a short echo
// path. The echo suppression in dB over the last 5 s of 15 s.
double EchoSuppressionDb(int rate, Aec3Metrics* metrics) {
  const auto& speech = vqe_test::Speech(rate, 15.0);
  EXPECT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
  if (speech.empty()) return 0;
  const size_t n = static_cast<size_t>(rate / 100);
  const size_t delay = static_cast<size_t>(rate / 1000 * 40);
  const size_t tap = static_cast<size_t>(rate / 16000);
  const float path[] = {0.4f, 0.25f, -0.1f, 0.05f};
  // A little room noise at the near end keeps the residual from being exactly
  // zero (the canceller's enhancement metric has no value for a zero residual).
  const auto noise = vqe_test::Noise(speech.size(), 20, 9);
  std::vector<float> near(noise.begin(), noise.end());
  for (size_t k = delay; k < speech.size(); ++k)
    for (size_t t = 0; t < 4 && t * tap <= k - delay; ++t) near[k] += path[t] * speech[k - delay - t * tap];

  Driver drv;
  EXPECT_EQ(Aec3Init(&drv.d, rate, 1, rate, 1), 0);
  std::vector<float> far_block(n), block(n);
  double echo = 0, residual = 0;
  const size_t blocks = speech.size() / n;
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t k = 0; k < n; ++k) {
      far_block[k] = speech[b * n + k];
      block[k] = near[b * n + k];
    }
    EXPECT_EQ(Aec3AnalyzeRender(&drv.d, far_block.data(), n), 0);
    EXPECT_EQ(Aec3AnalyzeCapture(&drv.d, block.data(), n), 0);
    EXPECT_EQ(Aec3ProcessCapture(&drv.d, block.data(), n, false), 0);
    if (b >= blocks - 500) {
      for (size_t k = 0; k < n; ++k) {
        echo += static_cast<double>(near[b * n + k]) * near[b * n + k];
        residual += static_cast<double>(block[k]) * block[k];
      }
    }
  }
  EXPECT_EQ(Aec3GetMetrics(&drv.d, metrics), 0);
  return 10 * std::log10(echo / std::max(residual, 1e-9));
}

TEST(Aec3Driver, RemovesADelayedEcho) {
  const struct {
    int rate;
    double min_db;
  } cases[] = {{16000, 15.0}, {32000, 10.0}, {48000, 10.0}};
  for (const auto& c : cases) {
    Aec3Metrics m;
    const double db = EchoSuppressionDb(c.rate, &m);
    EXPECT_GE(db, c.min_db) << c.rate << " Hz";
    // What the canceller gives: ERL and ERLE in dB and its delay estimate;
    // nothing for the three further values.
    EXPECT_GT(m.echo_return_loss_enhancement, 0.0) << c.rate;
    EXPECT_GT(m.echo_return_loss, 0.0) << c.rate;
    // The canceller counts its delay from its own buffered delay: a little
    // below the echo path's 40 ms.
    EXPECT_GT(m.delay_ms, 10) << c.rate;
    EXPECT_LE(m.delay_ms, 40) << c.rate;
    for (double v : m.further) EXPECT_EQ(v, 0.0) << c.rate;
  }
}

TEST(Aec3Driver, BandsAreSplitOnlyAbove16kHz) {
  Driver drv;
  const struct {
    int rate;
    size_t frames, bands;
  } cases[] = {{8000, 80, 1}, {16000, 160, 1}, {32000, 320, 2}, {48000, 480, 3}};
  for (const auto& c : cases) {
    ASSERT_EQ(Aec3Init(&drv.d, c.rate, 1, c.rate, 1), 0) << c.rate;
    EXPECT_EQ(drv.d.capture_rate, c.rate);
    EXPECT_EQ(drv.d.render_rate, c.rate);
    const AEC3StateStruct* s = drv.d.state.get();
    for (const Aec3Buffer* b : {s->render.get(), s->capture.get()}) {
      EXPECT_EQ(b->frames, c.frames) << c.rate;
      EXPECT_EQ(b->bands, c.bands) << c.rate;
      EXPECT_EQ(b->filter != nullptr, c.bands > 1) << c.rate;
    }
    EXPECT_EQ(s->capture_config.frames, c.frames);
    EXPECT_FALSE(s->capture_config.keyboard);
    // A block of silence stays silent through split, canceller and merge.
    std::vector<float> block(c.frames, 0.f);
    ASSERT_EQ(Aec3AnalyzeRender(&drv.d, block.data(), c.frames), 0);
    ASSERT_EQ(Aec3AnalyzeCapture(&drv.d, block.data(), c.frames), 0);
    ASSERT_EQ(Aec3ProcessCapture(&drv.d, block.data(), c.frames, true), 0);
    for (float v : block) EXPECT_EQ(v, 0.f);
  }
}

TEST(Aec3Driver, ReinitWithAnotherRateUsesTheNewBlockSize) {
  Driver drv;
  ASSERT_EQ(Aec3Init(&drv.d, 16000, 1, 16000, 1), 0);
  std::vector<float> small(160, 100.f), large(480, 100.f);
  EXPECT_EQ(Aec3AnalyzeRender(&drv.d, small.data(), 160), 0);
  EXPECT_EQ(Aec3AnalyzeCapture(&drv.d, small.data(), 160), 0);
  EXPECT_EQ(Aec3ProcessCapture(&drv.d, small.data(), 160, false), 0);
  const AEC3StateStruct* before = drv.d.state.get();
  ASSERT_EQ(Aec3Init(&drv.d, 48000, 1, 48000, 1), 0);
  EXPECT_EQ(drv.d.state.get(), before);  // the same state, rebuilt
  EXPECT_EQ(drv.d.capture_rate, 48000);
  EXPECT_EQ(drv.d.state->capture->frames, 480u);
  EXPECT_EQ(Aec3AnalyzeRender(&drv.d, small.data(), 160), -1);
  EXPECT_EQ(Aec3AnalyzeRender(&drv.d, large.data(), 480), 0);
  EXPECT_EQ(Aec3AnalyzeCapture(&drv.d, large.data(), 480), 0);
  EXPECT_EQ(Aec3ProcessCapture(&drv.d, large.data(), 480, false), 0);
}

TEST(Aec3Driver, WrongBlocksAndStatesAreRefusedWithoutStopping) {
  Driver drv;
  std::vector<float> block(480, 1234.f);
  const std::vector<float> original = block;
  // Not initialised yet.
  EXPECT_EQ(Aec3AnalyzeRender(&drv.d, block.data(), 480), -1);
  EXPECT_EQ(Aec3ProcessCapture(&drv.d, block.data(), 480, false), -1);
  Aec3Metrics m;
  EXPECT_EQ(Aec3GetMetrics(&drv.d, &m), -1);
  // Formats the canceller does not take.
  const int bad[][4] = {{44100, 1, 44100, 1}, {48000, 0, 48000, 1}, {48000, 1, 48000, 0}, {8000, 1, 16000, 1}};
  for (const auto& f : bad) EXPECT_EQ(Aec3Init(&drv.d, f[0], f[1], f[2], f[3]), -1) << f[0] << "/" << f[2];
  // Render and capture at different rates with the same lowest band.
  ASSERT_EQ(Aec3Init(&drv.d, 32000, 1, 48000, 1), 0);
  EXPECT_EQ(Aec3AnalyzeRender(&drv.d, block.data(), 320), 0);
  EXPECT_EQ(Aec3AnalyzeRender(&drv.d, block.data(), 480), -1);
  // Blocks of another size: refused, the block as it was.
  for (size_t wrong : {0u, 160u, 479u, 481u, 960u}) {
    EXPECT_EQ(Aec3AnalyzeCapture(&drv.d, block.data(), wrong), -1) << wrong;
    EXPECT_EQ(Aec3ProcessCapture(&drv.d, block.data(), wrong, false), -1) << wrong;
    EXPECT_EQ(block, original);
  }
  EXPECT_EQ(Aec3AnalyzeCapture(nullptr, block.data(), 480), -1);
  EXPECT_EQ(Aec3AnalyzeCapture(&drv.d, nullptr, 480), -1);
  EXPECT_EQ(Aec3GetMetrics(&drv.d, nullptr), -1);
  EXPECT_EQ(Aec3Init(nullptr, 48000, 1, 48000, 1), -1);
  // A failed init leaves nothing running until the next good one.
  EXPECT_EQ(Aec3Init(&drv.d, 44100, 1, 44100, 1), -1);
  EXPECT_EQ(Aec3AnalyzeCapture(&drv.d, block.data(), 480), -1);
  ASSERT_EQ(Aec3Init(&drv.d, 48000, 2, 48000, 2), 0);  // the first channel is processed
  EXPECT_EQ(Aec3AnalyzeCapture(&drv.d, block.data(), 480), 0);
  // Processing twice without a new capture block processes the last one again.
  EXPECT_EQ(Aec3ProcessCapture(&drv.d, block.data(), 480, false), 0);
  EXPECT_EQ(Aec3ProcessCapture(&drv.d, block.data(), 480, false), 0);
  // Without a state nothing runs.
  Aec3Driver empty{};
  EXPECT_EQ(Aec3Init(&empty, 48000, 1, 48000, 1), -1);
  Aec3CreateState(nullptr);
  Aec3ReleaseState(nullptr);
}

TEST(Aec3Driver, StateIsSharedUntilTheLastReference) {
  Aec3Driver d{};
  Aec3CreateState(&d);
  ASSERT_EQ(Aec3Init(&d, 16000, 1, 16000, 1), 0);
  std::shared_ptr<AEC3StateStruct> other = d.state;
  Aec3ReleaseState(&d);
  EXPECT_EQ(d.state, nullptr);
  ASSERT_NE(other->canceller, nullptr);  // still alive through the other reference
  Aec3CreateState(&d);
  EXPECT_NE(d.state, other);
  Aec3CreateState(&d);  // replaces the previous state
  Aec3ReleaseState(&d);
}

}  // namespace

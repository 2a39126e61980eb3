#include "media/vqe/aec3_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/vqe/aec3_driver_int.h"
#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "runtime/osm_log.h"

static_assert(sizeof(Aec3Driver) == 24, "the adapter holds a 24-byte driver");

namespace {

constexpr char kTag[] = "AEC3";
// The device rate the canceller is set up with.
constexpr int32_t kSoundCardRate = 48000;
// The canceller's moderate suppression (NLP) mode.
constexpr int16_t kNlpModerate = 1;
constexpr size_t kBandLength = 160;

bool RateTaken(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

int LowestBandRate(int rate) { return rate == 8000 ? 8000 : 16000; }

// A buffer for one channel of rate / 100 samples, split into 160-sample bands
// above 16 kHz.
std::unique_ptr<Aec3Buffer> MakeBuffer(int rate) {
  auto buffer = std::unique_ptr<Aec3Buffer>(new (std::nothrow) Aec3Buffer());
  if (!buffer) return nullptr;
  buffer->frames = static_cast<size_t>(rate / 100);
  buffer->bands = rate > 16000 ? buffer->frames / kBandLength : 1;
  try {
    buffer->full.assign(buffer->frames, 0.f);
    buffer->split.assign(buffer->frames, 0.f);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (buffer->bands > 1) {
    buffer->filter = audio_wrapper_band_filter_create(1, buffer->bands, buffer->frames);
    if (buffer->filter == nullptr) return nullptr;
  }
  return buffer;
}

// Second-order Butterworth high-pass by the bilinear transform (pre-warped).
void DesignHighPass(Aec3HighPass* f, int rate) {
  const double k = std::tan(M_PI * kAec3HighPassHz / rate);
  const double norm = 1.0 / (1.0 + M_SQRT2 * k + k * k);
  f->b0 = norm;
  f->b1 = -2.0 * norm;
  f->b2 = norm;
  f->a1 = 2.0 * (k * k - 1.0) * norm;
  f->a2 = (1.0 - M_SQRT2 * k + k * k) * norm;
  f->z1 = f->z2 = 0;
}

void RunHighPass(Aec3HighPass* f, float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    const double y = f->b0 * x + f->z1;
    f->z1 = f->b1 * x - f->a1 * y + f->z2;
    f->z2 = f->b2 * x - f->a2 * y;
    samples[i] = static_cast<float>(y);
  }
}

// Copies one block into the buffer and splits it into bands.
void TakeBlock(Aec3Buffer* buffer, const float* samples) {
  std::copy(samples, samples + buffer->frames, buffer->full.begin());
  if (buffer->bands > 1) {
    audio_wrapper_band_filter_analysis(buffer->filter, buffer->full.data(), buffer->split.data());
  } else {
    buffer->split = buffer->full;
  }
}

// The state, checked to be initialised, and the block's sample count.
AEC3StateStruct* Ready(Aec3Driver* driver, const void* samples, size_t samples_per_channel, bool render,
                       const char* func) {
  if (driver == nullptr || samples == nullptr) {
    OSM_LOG_ASSERT("%s: invalid argument: driver=%p, samples=%p", func, static_cast<void*>(driver), samples);
    return nullptr;
  }
  AEC3StateStruct* s = driver->state.get();
  if (s == nullptr || !s->canceller) {
    OSM_LOG_ASSERT("%s: the driver is not initialised", func);
    return nullptr;
  }
  const Aec3StreamConfig& config = render ? s->render_config : s->capture_config;
  if (samples_per_channel != config.frames) {
    OSM_LOG_ASSERT("%s: block of %zu samples per channel, the configuration takes %zu (rate %d)", func,
                   samples_per_channel, config.frames, config.rate);
    return nullptr;
  }
  return s;
}

}  // namespace

Aec3Buffer::~Aec3Buffer() { audio_wrapper_band_filter_release(filter); }

void Aec3CancellerFree::operator()(void* canceller) const { WebRtcAec_Free(canceller); }

int Aec3AnalyzeCapture(Aec3Driver* driver, const float* samples, size_t samples_per_channel) {
  AEC3StateStruct* s = Ready(driver, samples, samples_per_channel, false, __func__);
  if (s == nullptr) return -1;
  TakeBlock(s->capture.get(), samples);
  return 0;
}

int Aec3AnalyzeRender(Aec3Driver* driver, const float* samples, size_t samples_per_channel) {
  AEC3StateStruct* s = Ready(driver, samples, samples_per_channel, true, __func__);
  if (s == nullptr) return -1;
  Aec3Buffer* render = s->render.get();
  TakeBlock(render, samples);
  // The canceller takes the far end's lowest band.
  const size_t band = render->frames / render->bands;
  if (WebRtcAec_BufferFarend(s->canceller.get(), render->split.data(), band) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "far-end block refused by the canceller, error %d",
            WebRtcAec_get_error_code(s->canceller.get()));
    return -1;
  }
  return 0;
}

void Aec3CreateState(Aec3Driver* driver) {
  if (driver == nullptr) {
    OSM_LOG_ASSERT("invalid argument: driver is null");
    return;
  }
  driver->state = std::make_shared<AEC3StateStruct>();
}

int Aec3GetMetrics(Aec3Driver* driver, Aec3Metrics* metrics) {
  if (driver == nullptr || metrics == nullptr) {
    OSM_LOG_ASSERT("invalid argument: driver=%p, metrics=%p", static_cast<void*>(driver),
                   static_cast<void*>(metrics));
    return -1;
  }
  std::memset(metrics, 0, sizeof(*metrics));
  AEC3StateStruct* s = driver->state.get();
  if (s == nullptr || !s->canceller) return -1;
  void* aec = s->canceller.get();
  AecMetrics m;
  std::memset(&m, 0, sizeof(m));
  int median = 0, spread = 0;
  float poor = 0.f;
  int result = 0;
  if (WebRtcAec_GetMetrics(aec, &m) == 0) {
    metrics->echo_return_loss = m.erl.average;
    metrics->echo_return_loss_enhancement = m.erle.average;
  } else {
    result = -1;
  }
  if (WebRtcAec_GetDelayMetrics(aec, &median, &spread, &poor) == 0) {
    metrics->delay_ms = median;
  } else {
    result = -1;
  }
  return result;
}

int Aec3Init(Aec3Driver* driver, int render_rate, int render_channels, int capture_rate, int capture_channels) {
  if (driver == nullptr || !driver->state) {
    OSM_LOG_ASSERT("invalid argument: driver=%p has no state", static_cast<void*>(driver));
    return -1;
  }
  AEC3StateStruct* s = driver->state.get();
  // Nothing runs until the rebuild below has succeeded.
  s->canceller.reset();
  if (!RateTaken(render_rate) || !RateTaken(capture_rate) ||
      LowestBandRate(render_rate) != LowestBandRate(capture_rate) || render_channels < 1 || capture_channels < 1) {
    OSM_LOG_ASSERT("invalid format: render %d Hz x %d, capture %d Hz x %d", render_rate, render_channels,
                   capture_rate, capture_channels);
    return -1;
  }
  driver->capture_rate = capture_rate;
  driver->render_rate = render_rate;

  std::unique_ptr<void, Aec3CancellerFree> canceller(WebRtcAec_Create());
  if (!canceller || WebRtcAec_Init(canceller.get(), capture_rate, kSoundCardRate) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "echo canceller cannot be made for %d Hz", capture_rate);
    return -1;
  }
  struct AecCore* core = WebRtcAec_aec_core(canceller.get());
  if (core != nullptr) {
    WebRtcAec_enable_extended_filter(core, 1);
    WebRtcAec_enable_delay_agnostic(core, 1);
  }
  AecConfig config;
  config.nlpMode = kNlpModerate;
  config.skewMode = 0;
  config.metricsMode = 1;
  config.delay_logging = 1;
  if (WebRtcAec_set_config(canceller.get(), config) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "echo canceller refused its configuration, error %d",
            WebRtcAec_get_error_code(canceller.get()));
    return -1;
  }

  auto high_pass = std::unique_ptr<Aec3HighPass>(new (std::nothrow) Aec3HighPass());
  std::unique_ptr<Aec3Buffer> render = MakeBuffer(render_rate);
  std::unique_ptr<Aec3Buffer> capture = MakeBuffer(capture_rate);
  if (!high_pass || !render || !capture) {
    OSM_LOG(OSM_LOG_MIN, kTag, "no memory for the driver's buffers");
    return -1;
  }
  DesignHighPass(high_pass.get(), LowestBandRate(capture_rate));
  s->render_config = {render_rate, render_channels, false, static_cast<size_t>(render_rate / 100)};
  s->capture_config = {capture_rate, capture_channels, false, static_cast<size_t>(capture_rate / 100)};
  // Replaced in the record's destruction order.
  s->capture = std::move(capture);
  s->render = std::move(render);
  s->high_pass = std::move(high_pass);
  s->canceller = std::move(canceller);
  return 0;
}

extern "C" int Aec3ProcessCapture(Aec3Driver* driver, float* samples, size_t samples_per_channel, bool level_change) {
  (void)level_change;  // the legacy canceller takes no level-change indication
  AEC3StateStruct* s = Ready(driver, samples, samples_per_channel, false, __func__);
  if (s == nullptr) return -1;
  Aec3Buffer* capture = s->capture.get();
  const size_t band = capture->frames / capture->bands;
  RunHighPass(s->high_pass.get(), capture->split.data(), band);
  float* bands[3];
  for (size_t b = 0; b < capture->bands; ++b) bands[b] = capture->split.data() + b * band;
  void* aec = s->canceller.get();
  if (WebRtcAec_Process(aec, bands, capture->bands, bands, band, 0, 0) != 0) {
    const int32_t code = WebRtcAec_get_error_code(aec);
    if (code != AEC_BAD_PARAMETER_WARNING) {
      OSM_LOG(OSM_LOG_MIN, kTag, "capture block refused by the canceller, error %d", code);
      return -1;
    }
  }
  // The legacy canceller can give non-finite samples for some blocks (an
  // exactly linear echo, for one); they become silence before the synthesis
  // turns them into 16-bit values, and before they reach the caller.
  size_t bad = 0;
  for (float& v : capture->split) {
    if (std::isfinite(v)) continue;
    v = 0.f;
    ++bad;
  }
  if (bad != 0 && !s->scrubbed) {
    OSM_LOG(OSM_LOG_MIN, kTag, "%zu non-finite samples from the canceller replaced by 0", bad);
    s->scrubbed = true;
  }
  if (capture->bands > 1) {
    audio_wrapper_band_filter_synthesis(capture->filter, capture->split.data(), capture->full.data());
  } else {
    capture->full = capture->split;
  }
  std::copy(capture->full.begin(), capture->full.end(), samples);
  return 0;
}

void Aec3ReleaseState(Aec3Driver* driver) {
  if (driver == nullptr) {
    OSM_LOG_ASSERT("invalid argument: driver is null");
    return;
  }
  driver->state.reset();
}

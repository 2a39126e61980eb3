// Screen capture: one 1920 x 1080 screen of a private Xvfb read through the
// capture kit (MIT-SHM) and converted and handed on by the screen capturer
// (target under 30 ms, so that the 200 ms cadence holds), and the
// conversion of one captured 1920 x 1080 frame against libyuv's own
// ARGBToI420 of the same pixels in the same run (target at most 1.2 times).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/capturekit/ck_desktop.h"
#include "sonavicaptureenumerators.h"
#include "sonaviwebrtcdesktopcapturer.h"
#include "w32_xvfb_fixture.h"

namespace {

// Measures a live capture, the conversion of a synthetic frame and a plain libyuv conversion as
// three benchmarks. The first two share one screen capturer, which Screen() builds on first use
// after starting the X server, and both skip when that fails. In the live case the kit calls
// Forward, which moves the frame on to the capturer; the synthetic case calls the capturer
// directly. The libyuv case needs no screen and reads the same Frame() pattern, so the two
// conversion times can be compared.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::unique_ptr<ckit::DesktopFrame> Frame() {
  auto f = std::make_unique<ckit::DesktopFrame>();
  f->width = kWidth;
  f->height = kHeight;
  f->stride = kWidth * 4;
  f->pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  // The product with 7 repeats every 256 bytes and the shift adds one every 8,192 bytes: byte 0 is
  // 0, while byte 8,192 is 57,344 + 1, cut to 1.
  for (size_t i = 0; i < f->pixels.size(); ++i) f->pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  return f;
}

Sonavi::WebrtcScreenCapturer* Screen() {
  // The initialiser runs once per process, so a failed start stays null and the second benchmark
  // does not try again.
  static Sonavi::WebrtcScreenCapturer* capturer = [] {
    ::setenv("W32_XVFB_SCREEN", "1920x1080x24", 1);
    if (!w32test::StartXvfb().empty()) return static_cast<Sonavi::WebrtcScreenCapturer*>(nullptr);
    std::vector<Sonavi::SScreenInfo> screens;
    Sonavi::DesktopEnumerator::GetScreenInfos(screens);
    if (screens.empty()) return static_cast<Sonavi::WebrtcScreenCapturer*>(nullptr);
    return static_cast<Sonavi::WebrtcScreenCapturer*>(Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl(&screens[0]));
  }();
  return capturer;
}

// Hands each kit capture to the screen capturer.
struct Forward final : ckit::DesktopCapturer::Callback {
  void OnCaptureResult(ckit::DesktopCapturer::Result r, std::unique_ptr<ckit::DesktopFrame> f) override {
    capturer->OnCaptureResult(r, std::move(f));
  }
  Sonavi::WebrtcScreenCapturer* capturer = nullptr;
};

void BM_CaptureAndConvertScreen(benchmark::State& state) {
  Sonavi::WebrtcScreenCapturer* capturer = Screen();
  if (capturer == nullptr) {
    state.SkipWithError("no Xvfb screen");
    return;
  }
  std::unique_ptr<ckit::DesktopCapturer> kit = ckit::DesktopCapturer::CreateScreenCapturer({});
  std::vector<ckit::DesktopCapturer::Source> sources;
  if (kit == nullptr || !kit->GetSourceList(&sources) || sources.empty() || !kit->SelectSource(sources[0].id)) {
    state.SkipWithError("no kit capturer");
    return;
  }
  Forward forward;
  // Must be set before Start, because OnCaptureResult dereferences this pointer.
  forward.capturer = capturer;
  kit->Start(&forward);
  for (auto _ : state) kit->CaptureFrame();
}
BENCHMARK(BM_CaptureAndConvertScreen)->Unit(benchmark::kMillisecond);

void BM_ConvertCapturedFrame(benchmark::State& state) {
  Sonavi::WebrtcScreenCapturer* capturer = Screen();
  if (capturer == nullptr) {
    state.SkipWithError("no Xvfb screen");
    return;
  }
  const std::unique_ptr<ckit::DesktopFrame> source = Frame();
  for (auto _ : state) {
    state.PauseTiming();
    // OnCaptureResult takes ownership of its frame, so each pass needs a new copy; copying the
    // 8,294,400 bytes is kept out of the timing.
    auto frame = std::make_unique<ckit::DesktopFrame>(*source);
    state.ResumeTiming();
    capturer->OnCaptureResult(ckit::DesktopCapturer::Result::SUCCESS, std::move(frame));
  }
}
BENCHMARK(BM_ConvertCapturedFrame)->Unit(benchmark::kMillisecond);

void BM_LibyuvARGBToI420(benchmark::State& state) {
  const std::unique_ptr<ckit::DesktopFrame> source = Frame();
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  uint8_t* y = out.data();
  // The planes lie back to back: Y takes 2,073,600 bytes, then U and V take 960 x 540 = 518,400
  // each, which fills the 3,110,400 bytes of out.
  uint8_t* u = y + kWidth * kHeight;
  uint8_t* v = u + (kWidth / 2) * (kHeight / 2);
  for (auto _ : state) {
    libyuv::ARGBToI420(source->data(), source->stride, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvARGBToI420)->Unit(benchmark::kMillisecond);

}  // namespace

// One 1280 x 720 frame through a render's RenderVideoFrame into a 1280 x 720
// headless window, with and without mirroring, against libyuv's own
// I420-to-ARGB conversion and scaling of the same frame in the same run.
// Targets: at most 1.2 times the libyuv reference; under 5 ms a frame on
// one core.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <vector>

#include "compat/win32/w32_com.h"
#include "compat/win32/w32_window.h"
#include "sonavi_classes.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f(kWidth * kHeight * 3 / 2);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  return f;
}

w32::LRESULT Proc(HWND h, w32::UINT m, w32::WPARAM w, w32::LPARAM l) { return w32::DefWindowProcA(h, m, w, l); }

HWND Window() {
  static const w32::ATOM atom = [] {
    w32::WNDCLASSA wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = "RenderBenchWindow";
    return w32::RegisterClassA(&wc);
  }();
  (void)atom;
  return w32::CreateWindowExA(0, "RenderBenchWindow", "", 0, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                              nullptr);
}

void RenderFrames(benchmark::State& state, bool mirror) {
  std::vector<uint8_t> pixels = Frame();
  w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED);  // callers join COM
  Sonavi::VideoRender::Initialize();
  const HWND hwnd = Window();
  Sonavi::VideoRender* render = Sonavi::VideoRender::CreateRender(hwnd);
  if (render == nullptr) {
    state.SkipWithError("no render");
    return;
  }
  render->SetMirror(mirror);
  Sonavi::SVideoFrame f{};
  f.pbuffer = pixels.data();
  f.unBufferSize = f.unDataLength = static_cast<uint32_t>(pixels.size());
  f.unWidth = kWidth;
  f.unHeight = kHeight;
  for (auto _ : state) {
    if (!render->RenderVideoFrame(&f)) state.SkipWithError("frame refused");
  }
  render->Release();
  w32::DestroyWindow(hwnd);
}

}  // namespace

static void BM_RenderVideoFrame(benchmark::State& state) { RenderFrames(state, false); }
BENCHMARK(BM_RenderVideoFrame)->Unit(benchmark::kMillisecond);

static void BM_RenderVideoFrameMirrored(benchmark::State& state) { RenderFrames(state, true); }
BENCHMARK(BM_RenderVideoFrameMirrored)->Unit(benchmark::kMillisecond);

// The reference: libyuv converts and scales the same frame into a window
// sized picture.
static void BM_LibyuvConvertAndScale(benchmark::State& state) {
  std::vector<uint8_t> pixels = Frame();
  std::vector<uint8_t> argb(kWidth * kHeight * 4);
  std::vector<uint8_t> out(kWidth * kHeight * 4);
  const uint8_t* y = pixels.data();
  const uint8_t* u = y + kWidth * kHeight;
  const uint8_t* v = u + kWidth * kHeight / 4;
  for (auto _ : state) {
    libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2, argb.data(), kWidth * 4, kWidth, kHeight);
    libyuv::ARGBScale(argb.data(), kWidth * 4, kWidth, kHeight, out.data(), kWidth * 4, kWidth, kHeight,
                      libyuv::kFilterNone);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvConvertAndScale)->Unit(benchmark::kMillisecond);

#include "sonavivideorender.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lib/videorendererevr/mflibraryhelper.h"
#include "compat/win32/w32_x11window.h"
#include "lib/videorendererevr/videorendererevr.h"
#include "sonavi_core_fake.h"
#include "compat/win32/tests/w32_test_support.h"
#include "w32_xvfb_fixture.h"

namespace {

using Sonavi::VideoRender;

constexpr w32::HRESULT kFail = w32::E_FAIL;  // logged as -2147467259

// The tests run on the main thread, which joins COM as every caller of the
// renders must.
const bool kComReady = w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED));

// Y, U, V of the four quadrants: red, green, blue, yellow.
constexpr uint8_t kQuadYuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};

std::vector<uint8_t> QuadrantFrame(int w, int h) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  const auto quad = [&](int x, int y) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = kQuadYuv[quad(x, y)][0];
  uint8_t* u = f.data() + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      u[y * cw + x] = kQuadYuv[quad(2 * x, 2 * y)][1];
      v[y * cw + x] = kQuadYuv[quad(2 * x, 2 * y)][2];
    }
  return f;
}

// ffmpeg's bgra pixel at the centre of each quadrant of the frame.
std::vector<uint32_t> FfmpegQuadrantColours(const std::vector<uint8_t>& frame, int w, int h) {
  w32test::TempDir dir;
  w32test::WriteFile(dir / "in.yuv", std::string(frame.begin(), frame.end()));
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
                          std::to_string(h) + " -i '" + (dir / "in.yuv") + "' -f rawvideo -pix_fmt bgra '" +
                          (dir / "out.raw") + "'";
  EXPECT_EQ(w32test::Run(cmd), 0);
  const std::string out = w32test::ReadFile(dir / "out.raw");
  std::vector<uint32_t> colours;
  if (out.size() != static_cast<size_t>(w) * h * 4) return colours;
  for (int q = 0; q < 4; ++q) {
    const int x = (q % 2) * w / 2 + w / 4, y = (q / 2) * h / 2 + h / 4;
    uint32_t px = 0;
    std::memcpy(&px, out.data() + (static_cast<size_t>(y) * w + x) * 4, 4);
    colours.push_back(px | 0xFF000000);
  }
  return colours;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
    if (d > 2 || d < -2) return false;
  }
  return true;
}

w32::LRESULT AppProc(HWND h, w32::UINT m, w32::WPARAM w, w32::LPARAM l) { return w32::DefWindowProcA(h, m, w, l); }

HWND AppWindow(int w, int h) {
  static const w32::ATOM atom = [] {
    w32::WNDCLASSA wc{};
    wc.lpfnWndProc = &AppProc;
    wc.lpszClassName = "SonaviRenderTestWindow";
    return w32::RegisterClassA(&wc);
  }();
  EXPECT_NE(atom, 0);
  return w32::CreateWindowExA(0, "SonaviRenderTestWindow", "", 0, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
}

std::vector<std::string> LogTexts() {
  std::vector<std::string> out;
  for (const auto& r : sonavi_fake::Logs()) out.push_back(r.text);
  return out;
}

bool Logged(const std::string& text) {
  for (const auto& t : LogTexts())
    if (t == text) return true;
  return false;
}

bool LoggedMatching(const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& t : LogTexts())
    if (std::regex_match(t, re)) return true;
  return false;
}

// The text as a regular expression matching itself.
std::string Escaped(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class RenderEvents : public Sonavi::IVideoRenderEvent {
 public:
  void OnFirstVideoFrame(VideoRender*) override { ++first; }
  void OnRenderError(VideoRender*) override { ++errors; }
  int first = 0;
  int errors = 0;
};

// A frame record over a picture.
Sonavi::SVideoFrame FrameOf(std::vector<uint8_t>& pixels, int w, int h, int32_t rotation = 0) {
  Sonavi::SVideoFrame f{};
  f.pbuffer = pixels.data();
  f.unBufferSize = f.unDataLength = static_cast<uint32_t>(pixels.size());
  f.unWidth = static_cast<uint32_t>(w);
  f.unHeight = static_cast<uint32_t>(h);
  f.eRotation = rotation;
  return f;
}

class VideoRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kComReady);
    sonavi_fake::Reset();
    w32::ComClearInjectedFailures();
    ASSERT_TRUE(VideoRender::Initialize());
  }
  void TearDown() override {
    w32::ComClearInjectedFailures();
    VideoRender::Finalize();
  }
  std::vector<uint32_t> Pixels(HWND hwnd) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    EXPECT_TRUE(w32::ReadClientPixels(hwnd, &px, &w, &h));
    width_ = w;
    for (uint32_t& p : px) p |= 0xFF000000;
    return px;
  }
  uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[static_cast<size_t>(y) * width_ + x]; }
  // Handles the messages waiting for this thread's windows.
  static void Pump() {
    w32::MSG msg;
    while (w32::PeekMessageA(&msg, nullptr, 0, 0, w32::PM_REMOVE)) w32::DispatchMessageA(&msg);
  }
  int width_ = 0;
};

TEST(VideoRenderFill, SourceRectangles) {
  struct Case {
    uint32_t vw, vh, rotation, cw, ch;
    w32::MFVideoNormalizedRect want;
  } cases[] = {
      {1280, 720, 0, 640, 480, {0.125f, 0, 0.875f, 1}},
      {640, 480, 0, 1280, 720, {0, 0.125f, 1, 0.875f}},
      {1280, 720, 90, 640, 480, {0.2890625f, 0, 0.7109375f, 1}},
      {1920, 1080, 0, 1280, 720, {0, 0, 1, 1}},
      {1280, 720, 0, 0, 0, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    sonavi_fake::Reset();
    EVR::VideoRendererEvr r;
    r.m_aspectRatioMode = 2;
    r.m_videoWidth = c.vw;
    r.m_videoHeight = c.vh;
    r.m_rotation = c.rotation;
    const w32::MFVideoNormalizedRect got = r._SourceRect(c.cw, c.ch);
    SCOPED_TRACE(std::to_string(c.vw) + "x" + std::to_string(c.vh) + " in " + std::to_string(c.cw) + "x" +
                 std::to_string(c.ch));
    EXPECT_FLOAT_EQ(got.left, c.want.left);
    EXPECT_FLOAT_EQ(got.top, c.want.top);
    EXPECT_FLOAT_EQ(got.right, c.want.right);
    EXPECT_FLOAT_EQ(got.bottom, c.want.bottom);
    // No message for any of these (the renderer's teardown logs its own).
    for (const auto& t : LogTexts()) EXPECT_EQ(t.find("_GetAspectFitNormalizedRect"), std::string::npos) << t;
  }
}

// The picture in a headless window for each mode, against ffmpeg's colours
// of the same frame at the centre of each quadrant.
TEST_F(VideoRenderTest, DrawsModesMirrorAndRotationLikeFfmpeg) {
  std::vector<uint8_t> pixels = QuadrantFrame(64, 48);
  const std::vector<uint32_t> q = FfmpegQuadrantColours(pixels, 64, 48);
  ASSERT_EQ(q.size(), 4u);
  const HWND hwnd = AppWindow(128, 128);
  VideoRender* render = VideoRender::CreateRender(hwnd);
  ASSERT_NE(render, nullptr);
  render->SetBackgroundColor(0x0000FF00);  // green bars
  const uint32_t kGreen = 0xFF00FF00;
  struct Case {
    const char* name;
    Sonavi::EVideoAspectRatioMode mode;
    bool mirror;
    int32_t rotation;
    struct Probe {
      int x, y;
      int quadrant;  // -1: background
    } probes[6];
  } cases[] = {
      {"fit", Sonavi::VIDEO_ASPECT_RATIO_MODE_FIT, false, 0,
       {{64, 4, -1}, {64, 124, -1}, {32, 40, 0}, {96, 40, 1}, {32, 88, 2}, {96, 88, 3}}},
      {"stretch", Sonavi::VIDEO_ASPECT_RATIO_MODE_STRETCH, false, 0,
       {{32, 2, 0}, {96, 125, 3}, {32, 32, 0}, {96, 32, 1}, {32, 96, 2}, {96, 96, 3}}},
      // The 64 x 48 frame filling 128 x 128 loses 8 columns on each side.
      {"fill", Sonavi::VIDEO_ASPECT_RATIO_MODE_FILL, false, 0,
       {{2, 2, 0}, {125, 125, 3}, {58, 32, 0}, {70, 32, 1}, {58, 96, 2}, {70, 96, 3}}},
      {"mirror", Sonavi::VIDEO_ASPECT_RATIO_MODE_FIT, true, 0,
       {{64, 4, -1}, {64, 124, -1}, {32, 40, 1}, {96, 40, 0}, {32, 88, 3}, {96, 88, 2}}},
      // A quarter turn clockwise: the left column of quadrants goes on top.
      {"rotation 1", Sonavi::VIDEO_ASPECT_RATIO_MODE_FIT, false, 1,
       {{4, 64, -1}, {124, 64, -1}, {40, 32, 2}, {88, 32, 0}, {40, 96, 3}, {88, 96, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(render->SetVideoAspectRatioMode(c.mode));
    render->SetMirror(c.mirror);
    Sonavi::SVideoFrame f = FrameOf(pixels, 64, 48, c.rotation);
    ASSERT_TRUE(render->RenderVideoFrame(&f));
    const std::vector<uint32_t> px = Pixels(hwnd);
    for (const auto& p : c.probes) {
      const uint32_t want = p.quadrant < 0 ? kGreen : q[static_cast<size_t>(p.quadrant)];
      EXPECT_PRED2(Near, At(px, p.x, p.y), want) << "at " << p.x << "," << p.y;
    }
  }
  // A new background colour shows in the bars of the next frame.
  render->SetMirror(false);
  render->SetVideoAspectRatioMode(Sonavi::VIDEO_ASPECT_RATIO_MODE_FIT);
  render->SetBackgroundColor(0x000000FF);  // red
  Sonavi::SVideoFrame f = FrameOf(pixels, 64, 48);
  ASSERT_TRUE(render->RenderVideoFrame(&f));
  EXPECT_EQ(At(Pixels(hwnd), 64, 4), 0xFFFF0000u);
  // A resize re-places the picture through WM_SIZE; the paint shows it.
  ASSERT_TRUE(w32::MoveWindow(hwnd, 0, 0, 128, 64, 1));
  w32::PostMessageA(hwnd, w32::WM_PAINT, 0, 0);
  Pump();
  const std::vector<uint32_t> px = Pixels(hwnd);
  ASSERT_EQ(width_, 128);
  EXPECT_EQ(At(px, 4, 32), 0xFFFF0000u);  // bars left and right now
  EXPECT_PRED2(Near, At(px, 52, 16), q[0]);
  EXPECT_PRED2(Near, At(px, 76, 48), q[3]);
  EXPECT_EQ(render->Release(), 0u);
  w32::DestroyWindow(hwnd);
}

TEST_F(VideoRenderTest, AspectModesAndMirrorFlag) {
  const HWND hwnd = AppWindow(64, 48);
  VideoRender* render = VideoRender::CreateRender(hwnd);
  ASSERT_NE(render, nullptr);
  EXPECT_FALSE(render->SetVideoAspectRatioMode(Sonavi::VIDEO_ASPECT_RATIO_MODE_INVALID));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::VideoRenderEvr::SetVideoAspectRatioMode(): unsupported EVideoAspectRatioMode"));
  EXPECT_TRUE(render->SetVideoAspectRatioMode(Sonavi::VIDEO_ASPECT_RATIO_MODE_STRETCH));
  EXPECT_EQ(render->GetVideoAspectRatioMode(), Sonavi::VIDEO_ASPECT_RATIO_MODE_STRETCH);
  EXPECT_TRUE(render->SetVideoAspectRatioMode(static_cast<Sonavi::EVideoAspectRatioMode>(7)));
  EXPECT_EQ(render->GetVideoAspectRatioMode(), Sonavi::VIDEO_ASPECT_RATIO_MODE_FIT);
  render->SetMirror(true);
  EXPECT_TRUE(render->IsMirror());
  EXPECT_TRUE(Logged("[INFO] Sonavi::VideoRenderEvr::SetMirror(): bMirror : 1"));
  render->SetMirror(false);
  EXPECT_TRUE(Logged("[INFO] Sonavi::VideoRenderEvr::SetMirror(): bMirror: 0"));
  RenderEvents events;
  EXPECT_FALSE(render->DeregisterRenderEvent());
  EXPECT_FALSE(render->RegisterRenderEvent(nullptr));
  EXPECT_TRUE(render->RegisterRenderEvent(&events));
  EXPECT_TRUE(render->DeregisterRenderEvent());
  render->Release();
  w32::DestroyWindow(hwnd);
}

TEST_F(VideoRenderTest, FrameChecksAndEvents) {
  const HWND hwnd = AppWindow(64, 48);
  VideoRender* render = VideoRender::CreateRender(hwnd);
  ASSERT_NE(render, nullptr);
  RenderEvents events;
  std::vector<uint8_t> pixels = QuadrantFrame(320, 180);
  // Consumed without a sink.
  Sonavi::SVideoFrame f = FrameOf(pixels, 320, 180);
  EXPECT_TRUE(render->RenderVideoFrame(&f));
  ASSERT_TRUE(render->RegisterRenderEvent(&events));
  EXPECT_TRUE(render->RenderVideoFrame(&f));
  EXPECT_EQ(events.first, 0);
  render->ResetFirstFrameEvent();
  // One byte more than the buffer holds: refused, no event.
  f.unDataLength = f.unBufferSize + 1;
  EXPECT_FALSE(render->RenderVideoFrame(&f));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::VideoRenderEvr::RenderVideoFrame(): pVideoFrame->unDataLength > "
                     "pVideoFrame->unBufferSize"));
  // Shorter than its I420 picture: refused, no event.
  f.unDataLength = f.unBufferSize - 1;
  EXPECT_FALSE(render->RenderVideoFrame(&f));
  EXPECT_EQ(events.first, 0);
  f.unDataLength = f.unBufferSize;
  EXPECT_TRUE(render->RenderVideoFrame(&f));
  EXPECT_TRUE(render->RenderVideoFrame(&f));
  EXPECT_EQ(events.first, 1);
  // An odd size passes with its own plane sizes, mirrored too.
  std::vector<uint8_t> odd = QuadrantFrame(33, 17);
  Sonavi::SVideoFrame g = FrameOf(odd, 33, 17);
  render->SetMirror(true);
  EXPECT_TRUE(render->RenderVideoFrame(&g));
  render->SetMirror(false);
  // A failed re-initialisation: the error event, then "not initialised".
  w32::ComInjectFailure("MFCreateMediaType", kFail);
  std::vector<uint8_t> big = QuadrantFrame(64, 48);
  Sonavi::SVideoFrame b = FrameOf(big, 64, 48);
  EXPECT_FALSE(render->RenderVideoFrame(&b));
  EXPECT_EQ(events.errors, 1);
  EXPECT_TRUE(LoggedMatching(Escaped("[ERROR] EVR::VideoRendererEvr::ReInitialize(): Failed to create video output "
                                     "media type. hr: -2147467259 instance: ") +
                             "[0-9A-F]{16}"));
  EXPECT_TRUE(Logged("[ERROR] EVR::VideoRendererEvr::ReInitialize(): ReInitialize failed"));
  EXPECT_TRUE(Logged("[ERROR] EVR::VideoRendererEvr::RenderYuvVideo(): ReInitialize failed."));
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(render->RenderVideoFrame(&f));
  EXPECT_FALSE(render->RenderVideoFrame(&b));
  EXPECT_EQ(events.errors, 3);
  EXPECT_TRUE(LoggedMatching(Escaped("[ERROR] EVR::VideoRendererEvr::RenderYuvVideo(): Render not initialized. "
                                     "Instance: ") +
                             "[0-9A-F]{16}"));
  render->Release();
  w32::DestroyWindow(hwnd);
}

// Each set-up step, made to fail: its text with the HRESULT and instance,
// and no render.
TEST_F(VideoRenderTest, FailedSetUpStepLogsItsText) {
  const std::string kQi = "QueryInterface ";
  struct Step {
    int step;
    std::string call;
    uint32_t skip;
    const char* text;
  } steps[] = {
      {1, "MFCreateVideoRendererActivate", 0, "Failed to MFCreateVideoRendererActivate."},
      {2, "IMFActivate::ActivateObject", 0, "Failed to activate object IID_IMFMediaSink."},
      {3, kQi + w32::GuidText(w32::IMFVideoRenderer::kIid), 0,
       "Failed to get video Renderer interface from EVR media sink."},
      {4, "IMFVideoRenderer::InitializeRenderer", 0, "Failed to initialize the video renderer."},
      {5, kQi + w32::GuidText(w32::IMFGetService::kIid), 0, "Failed to get service interface from EVR media sink."},
      {6, "IMFGetService::GetService", 0, "Failed to get video display control interface from service interface."},
      {7, "IMFGetService::GetService", 1, "Failed to get video processor interface from service interface."},
      {9, "IMFVideoDisplayControl::SetVideoWindow", 0, "Failed to SetVideoWindow."},
      {10, "IMFVideoDisplayControl::SetAspectRatioMode", 0, "Failed to SetAspectRatioMode."},
      {11, "IMFMediaSink::GetStreamSinkByIndex", 0, "Failed to get video renderer stream by index."},
      {12, "IMFStreamSink::GetMediaTypeHandler", 0, "Failed to get media type handler for stream sink."},
      {13, "MFCreateMediaType", 0, "Failed to create video output media type."},
      {14, "IMFAttributes::SetGUID", 0, "Failed to set video output media major type."},
      {15, "IMFAttributes::SetGUID", 1, "Failed to set video sub-type attribute on media type."},
      {16, "IMFAttributes::SetUINT32", 0, "Failed to set interlace mode attribute on media type."},
      {17, "IMFAttributes::SetUINT32", 1, "Failed to set independent samples attribute on media type."},
      {18, "IMFAttributes::SetUINT32", 2, "Failed to set video rotation attribute on media type."},
      {19, "IMFAttributes::SetUINT64", 0, "Failed to set the frame size attribute on media type."},
      {20, "IMFMediaTypeHandler::SetCurrentMediaType", 0, "Failed to set input media type on EVR sink."},
      {21, "MFCreateMediaType", 1, "Failed to create YUV media type."},
      {22, "CoCreateInstance", 0, "Failed to create colour converter MFT."},
      {23, kQi + w32::GuidText(w32::IMFTransform::kIid), 0,
       "Failed to get IMFTransform interface from colour converter MFT object."},
      {24, "IMFAttributes::CopyAllItems", 0,
       "Error copying media type attributes to colour converter input media type."},
      {25, "IMFAttributes::SetGUID", 4, "Failed to set video sub-type attribute on media type."},
      {26, "IMFTransform::SetInputType", 0, "Failed to set input media type on colour converter MFT."},
      {27, "IMFTransform::SetOutputType", 0, "Failed to set output media type on colour converter MFT."},
      {28, "IMFTransform::GetInputStatus", 0, "Failed to get input status from colour converter MFT."},
      {29, kQi + w32::GuidText(w32::IMFMediaEventGenerator::kIid), 0,
       "Video sink doesn't support IMFMediaEventGenerator interface."},
      {30, "IMFMediaSink::BeginGetEvent", 0, "BeginGetEvent on media generator failed."},
      {31, kQi + w32::GuidText(w32::IMFMediaEventGenerator::kIid), 1,
       "Stream sink doesn't support IMFMediaEventGenerator interface."},
      {32, "IMFStreamSink::BeginGetEvent", 0, "BeginGetEvent on stream sink media generator failed."},
      {33, "IMFTransform::ProcessMessage", 0, "Failed to process FLUSH command on colour converter MFT."},
      {34, "IMFTransform::ProcessMessage", 1, "Failed to process BEGIN_STREAMING command on colour converter MFT."},
      {35, "IMFTransform::ProcessMessage", 2, "Failed to process START_OF_STREAM command on colour converter MFT."},
      {36, "MFGetService", 0, "Failed to get IMFVideoSampleAllocator."},
      {37, "MFGetService", 1, "Failed to get Direct3D manager from EVR media sink."},
      {38, "IMFVideoSampleAllocator::SetDirectXManager", 0, "Failed to set D3DManager on video sample allocator."},
      {39, "IMFVideoSampleAllocator::InitializeSampleAllocator", 0, "Failed to initialize sample allocator."},
      {40, "IMFMediaSink::SetPresentationClock", 0, "Failed to set presentation clock on video sink."},
  };
  const HWND hwnd = AppWindow(64, 48);
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(s.step));
    sonavi_fake::ClearLogs();
    w32::ComClearInjectedFailures();
    w32::ComInjectFailure(s.call.c_str(), kFail, s.skip);
    EXPECT_EQ(VideoRender::CreateRender(hwnd), nullptr);
    EXPECT_TRUE(LoggedMatching(Escaped(std::string("[ERROR] EVR::VideoRendererEvr::Initialize(): ") + s.text +
                                       " hr: -2147467259 instance: ") +
                               "[0-9A-F]{16}"));
    EXPECT_TRUE(Logged("[ERROR] Sonavi::VideoRender::CreateRender(): VideoRenderEvr initialization failed. Return "
                       "nullptr"));
    // The window is free again for the next render.
    w32::ComClearInjectedFailures();
    VideoRender* ok = VideoRender::CreateRender(hwnd);
    ASSERT_NE(ok, nullptr);
    ok->Release();
  }
  w32::DestroyWindow(hwnd);
}

// Each per-frame step, made to fail: result false with its text; the next
// frame is shown again.
TEST_F(VideoRenderTest, FailedFrameStepLogsItsText) {
  struct Step {
    int step;
    const char* call;
    uint32_t skip;
    const char* text;
  } steps[] = {
      {1, "IMFVideoProcessor::SetBackgroundColor", 0, "Failed to SetBackgroundColor."},
      {2, "IMFVideoDisplayControl::SetVideoPosition", 0, "Failed to SetVideoPosition."},
      {3, "MFCreateSample", 0, "Failed to create bitmap input IMFSample."},
      {4, "MFCreateMemoryBuffer", 0, "Failed to create bitmap input sample memory buffer."},
      {5, "IMFSample::AddBuffer", 0, "Failed to add bitmap sample to buffer."},
      {6, "IMFMediaBuffer::Lock", 0, "Failed to lock bitmap media buffer."},
      {8, "IMFMediaBuffer::Unlock", 0, "Failed to unlock bitmap buffer."},
      {9, "IMFMediaBuffer::SetCurrentLength", 0, "Failed to set bitmap buffer current length."},
      {10, "IMFSample::SetSampleTime", 0, "Error setting the bitmap sample time."},
      {11, "IMFSample::SetSampleDuration", 0, "Error setting the bitmap sample duration."},
      {12, "IMFTransform::ProcessInput", 0, "Colour conversion MFT process input failed."},
      {13, "IMFTransform::GetOutputStreamInfo", 0, "Failed to get output stream info from colour conversion MFT."},
      {14, "MFCreateSample", 1, "Failed to create bitmap output IMFSample."},
      {15, "MFCreateMemoryBuffer", 1, "Failed to create bitmap output sample memory buffer."},
      {16, "IMFSample::AddBuffer", 1, "Failed to add bitmap output sample to buffer."},
      {17, "IMFTransform::ProcessOutput", 0, "Failed to transform color."},
      {18, "IMFVideoSampleAllocator::AllocateSample", 0, "Failed to allocate video sample."},
      // The converter sets the output sample's time and duration and takes
      // both samples' buffers, and locks and unlocks both buffers.
      {19, "IMFSample::SetSampleTime", 2, "Failed to set D3D video sample time."},
      {20, "IMFSample::SetSampleDuration", 2, "Failed to set D3D video sample duration."},
      {21, "IMFSample::GetBufferByIndex", 2, "Failed to get destination buffer."},
      {23, "IMFMediaBuffer::Lock", 3, "Failed to lock converted buffer IMFSample."},
      {24, "IMF2DBuffer::ContiguousCopyFrom", 0, "Failed to copy bitmap to D2D buffer."},
      {25, "IMFMediaBuffer::Unlock", 3, "Unlock buffer failed."},
      {26, "IMFStreamSink::ProcessSample", 0, "Streamsink process sample failed."},
  };
  const HWND hwnd = AppWindow(64, 48);
  VideoRender* render = VideoRender::CreateRender(hwnd);
  ASSERT_NE(render, nullptr);
  std::vector<uint8_t> pixels = QuadrantFrame(320, 180);
  Sonavi::SVideoFrame f = FrameOf(pixels, 320, 180);
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(s.step));
    sonavi_fake::ClearLogs();
    w32::ComInjectFailure(s.call, kFail, s.skip);
    EXPECT_FALSE(render->RenderVideoFrame(&f));
    EXPECT_TRUE(LoggedMatching(Escaped(std::string("[ERROR] EVR::VideoRendererEvr::RenderYuvVideo(): ") + s.text +
                                       " hr: -2147467259 instance: ") +
                               "[0-9A-F]{16}"));
    w32::ComClearInjectedFailures();
    EXPECT_TRUE(render->RenderVideoFrame(&f));
  }
  render->Release();
  w32::DestroyWindow(hwnd);
}

TEST_F(VideoRenderTest, SecondRendererOnAWindowFailsAndLeavesTheFirst) {
  const HWND hwnd = AppWindow(64, 48);
  VideoRender* first = VideoRender::CreateRender(hwnd);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(VideoRender::CreateRender(hwnd), nullptr);
  EXPECT_TRUE(LoggedMatching(Escaped("[ERROR] EVR::SubClassWindow(): hWnd already exist. hWnd: ") + "-?[0-9]+"));
  EXPECT_TRUE(Logged("[ERROR] EVR::VideoRendererEvr::Initialize(): SubClassWindow failed"));
  // The first keeps its binding and keeps drawing.
  EXPECT_EQ(w32::GetWindowLongPtrA(hwnd, w32::GWLP_WNDPROC), reinterpret_cast<w32::LONG_PTR>(&EVR::RenderWindowProc));
  std::vector<uint8_t> pixels = QuadrantFrame(64, 48);
  Sonavi::SVideoFrame f = FrameOf(pixels, 64, 48);
  EXPECT_TRUE(first->RenderVideoFrame(&f));
  first->Release();
  EXPECT_EQ(w32::GetWindowLongPtrA(hwnd, w32::GWLP_WNDPROC), reinterpret_cast<w32::LONG_PTR>(&AppProc));
  // A window destroyed before its render: the render's end removes the
  // binding without touching the window.
  const HWND gone = AppWindow(64, 48);
  VideoRender* orphan = VideoRender::CreateRender(gone);
  ASSERT_NE(orphan, nullptr);
  w32::DestroyWindow(gone);
  sonavi_fake::ClearLogs();
  orphan->Release();
  EXPECT_FALSE(Logged("[ERROR] EVR::UnSubClassWindow(): hWnd not found in s_RenderWindowMap"));
  EXPECT_TRUE(EVR::SubClassWindow(gone, nullptr));  // no entry left
  EVR::UnSubClassWindow(gone);
  w32::DestroyWindow(hwnd);
}

TEST(VideoRenderProcess, StartUpAndShutDownFollowTheRenders) {
  sonavi_fake::Reset();
  const HWND hwnd = AppWindow(64, 48);
  EXPECT_EQ(VideoRender::CreateRender(hwnd), nullptr);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::VideoRender::CreateRender(): Video render not initialized. Returning nullptr"));
  EXPECT_FALSE(VideoRender::Finalize());
  ASSERT_TRUE(VideoRender::Initialize());
  EXPECT_TRUE(VideoRender::Initialize());
  EXPECT_TRUE(Logged("[INFO] Sonavi::VideoRender::Initialize(): Video render already initialized"));
  const HWND other = AppWindow(64, 48);
  VideoRender* a = VideoRender::CreateRender(hwnd);
  VideoRender* b = VideoRender::CreateRender(other);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Sonavi::VideoRenderEvr::s_nRenderCount.load(), 2);
  w32::IMFPresentationClock* clock = Sonavi::VideoRenderEvr::s_pClock;
  ASSERT_NE(clock, nullptr);
  a->Release();
  EXPECT_EQ(Sonavi::VideoRenderEvr::s_pClock, clock);
  EXPECT_TRUE(MFLibraryHelper::IsLoaded());
  sonavi_fake::ClearLogs();
  b->Release();
  EXPECT_EQ(Sonavi::VideoRenderEvr::s_pClock, nullptr);
  EXPECT_TRUE(Logged("[INFO] Sonavi::VideoRenderEvr::~VideoRenderEvr(): s_pClock->Stop() hr: 0"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::VideoRenderEvr::~VideoRenderEvr(): MFTUnregisterLocalByCLSID hr: 0"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::VideoRenderEvr::~VideoRenderEvr(): MFShutdown() hr: 0"));
  EXPECT_FALSE(MFLibraryHelper::IsLoaded());
  EXPECT_EQ(w32::ModuleRefCount("mfplat.dll"), 0u);
  EXPECT_EQ(w32::ModuleRefCount("mf.dll"), 0u);
  EXPECT_FALSE(VideoRender::Finalize());
  EXPECT_FALSE(VideoRender::IsInitialized());
  // A start-up call failing as the first render starts: no render.
  ASSERT_TRUE(VideoRender::Initialize());
  w32::ComInjectFailure("MFCreatePresentationClock", kFail);
  EXPECT_EQ(VideoRender::CreateRender(hwnd), nullptr);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::VideoRender::CreateRender(): Media Foundation start-up failed. Returning "
                     "nullptr"));
  EXPECT_EQ(Sonavi::VideoRenderEvr::s_nRenderCount.load(), 0);
  VideoRender* c = VideoRender::CreateRender(hwnd);
  ASSERT_NE(c, nullptr);
  c->Release();
  VideoRender::Finalize();
  w32::DestroyWindow(hwnd);
  w32::DestroyWindow(other);
}

// ---- Under a private X display: renders bound to real X11 windows.

namespace x11 {

class X11RenderTest : public VideoRenderTest {
 protected:
  void SetUp() override {
    const std::string error = w32test::StartXvfb();
    if (!error.empty()) GTEST_SKIP() << error;
    VideoRenderTest::SetUp();
    display_ = XOpenDisplay(w32test::XvfbDisplay().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    VideoRenderTest::TearDown();
  }
  HWND NewWindow(int w, int h) {
    const Window win = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, 0);
    XMapWindow(display_, win);
    XSync(display_, False);
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(win));
  }
  // The window's pixel as 0x00RRGGBB.
  uint32_t Pixel(HWND hwnd, int x, int y) {
    XImage* image = XGetImage(display_, static_cast<Window>(reinterpret_cast<uintptr_t>(hwnd)), x, y, 1, 1, AllPlanes,
                              ZPixmap);
    if (image == nullptr) return 0xDEADBEEF;
    const uint32_t px = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return px;
  }
  // Handles this thread's messages until `done` holds (at most five seconds).
  template <class Fn>
  bool PumpUntil(Fn done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      w32::WaitMessageTimeout(20);
      Pump();
      if (done()) return true;
    }
    return false;
  }
  Display* display_ = nullptr;
};

TEST_F(X11RenderTest, DrawsResizesAndUnbindsAnX11Window) {
  std::vector<uint8_t> pixels = QuadrantFrame(64, 48);
  const std::vector<uint32_t> q = FfmpegQuadrantColours(pixels, 64, 48);
  ASSERT_EQ(q.size(), 4u);
  const HWND hwnd = NewWindow(128, 128);
  ASSERT_TRUE(VideoRender::IsInitialized());
  VideoRender* render = VideoRender::CreateRender(hwnd);
  ASSERT_NE(render, nullptr);
  render->SetBackgroundColor(0x000000FF);  // red bars
  Sonavi::SVideoFrame f = FrameOf(pixels, 64, 48);
  ASSERT_TRUE(render->RenderVideoFrame(&f));
  EXPECT_EQ(Pixel(hwnd, 64, 4), 0xFF0000u);
  EXPECT_TRUE(w32::X11DrawsThroughShm());  // Xvfb offers MIT-SHM
  const int probes[4][2] = {{32, 40}, {96, 40}, {32, 88}, {96, 88}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_PRED2(Near, Pixel(hwnd, probes[i][0], probes[i][1]), q[static_cast<size_t>(i)] & 0xFFFFFF) << i;
  }
  // A second renderer on the window fails; the first keeps drawing.
  EXPECT_EQ(VideoRender::CreateRender(hwnd), nullptr);
  EXPECT_TRUE(LoggedMatching(Escaped("[ERROR] EVR::SubClassWindow(): hWnd already exist. hWnd: ") + "-?[0-9]+"));
  EXPECT_TRUE(Logged("[ERROR] EVR::VideoRendererEvr::Initialize(): SubClassWindow failed"));
  render->SetBackgroundColor(0x0000FF00);  // green bars
  ASSERT_TRUE(render->RenderVideoFrame(&f));
  EXPECT_EQ(Pixel(hwnd, 64, 4), 0x00FF00u);
  // A resize re-places the picture through WM_SIZE (the repaint shows it).
  XResizeWindow(display_, static_cast<Window>(reinterpret_cast<uintptr_t>(hwnd)), 128, 64);
  XSync(display_, False);
  EXPECT_TRUE(PumpUntil([&] {
    w32::PostMessageA(hwnd, w32::WM_PAINT, 0, 0);
    Pump();
    return Pixel(hwnd, 4, 32) == 0x00FF00u;
  }));
  EXPECT_PRED2(Near, Pixel(hwnd, 52, 16), q[0] & 0xFFFFFF);
  // The X11 window goes first: its renderer's end leaves it alone and
  // removes the binding.
  XDestroyWindow(display_, static_cast<Window>(reinterpret_cast<uintptr_t>(hwnd)));
  XSync(display_, False);
  EXPECT_TRUE(PumpUntil([&] { return !w32::IsWindow(hwnd); }));
  sonavi_fake::ClearLogs();
  render->Release();
  EXPECT_FALSE(Logged("[ERROR] EVR::UnSubClassWindow(): hWnd not found in s_RenderWindowMap"));
  EXPECT_TRUE(EVR::SubClassWindow(hwnd, nullptr));  // no entry was left
  EVR::UnSubClassWindow(hwnd);
}

}  // namespace x11

}  // namespace

#include "compat/win32/w32_evr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "w32_test_support.h"

namespace {

using namespace w32;

// The tests run on the main thread, which joins COM as every caller must.
const bool kComReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));

// Y, U, V of four colours (red, green, blue, yellow in BT.601 studio range).
constexpr uint8_t kQuadYuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};

// A packed I420 frame (chroma planes of ceil(w/2) x ceil(h/2)) of four
// quadrants: top left, top right, bottom left, bottom right, split on even
// rows and columns so that no chroma sample straddles two colours.
std::vector<uint8_t> QuadrantFrame(int w, int h) {
  const int split_x = (w / 2 + 1) & ~1;
  const int split_y = (h / 2 + 1) & ~1;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<uint8_t> f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  const auto quad = [&](int x, int y, int sx, int sy) { return (y >= sy ? 2 : 0) + (x >= sx ? 1 : 0); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = kQuadYuv[quad(x, y, split_x, split_y)][0];
  uint8_t* u = f.data() + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const int q = quad(x * 2, y * 2, split_x, split_y);
      u[y * cw + x] = kQuadYuv[q][1];
      v[y * cw + x] = kQuadYuv[q][2];
    }
  }
  return f;
}

// The frame converted by ffmpeg to bgra (the byte order of RGB32).
std::vector<uint8_t> FfmpegBgra(const std::vector<uint8_t>& i420, int w, int h) {
  w32test::TempDir dir;
  w32test::WriteFile(dir / "in.yuv", std::string(i420.begin(), i420.end()));
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
                          std::to_string(h) + " -i '" + (dir / "in.yuv") + "' -f rawvideo -pix_fmt bgra '" +
                          (dir / "out.raw") + "'";
  if (w32test::Run(cmd) != 0) return {};
  const std::string out = w32test::ReadFile(dir / "out.raw");
  return std::vector<uint8_t>(out.begin(), out.end());
}

HRESULT MakeI420Type(UINT32 w, UINT32 h, REFGUID subtype, IMFMediaType** type) {
  HRESULT hr = MfCreateVideoType(subtype, w, h, 0, 0, type);
  return hr;
}

TEST(W32Evr, ColourConverterIsCreatableOnlyWhileRegisteredLocally) {
  ASSERT_TRUE(kComReady);
  ComPtr<IMFTransform> t;
  EXPECT_EQ(CoCreateInstance(CLSID_CColorConvertDMO, nullptr, CLSCTX_INPROC_SERVER, IMFTransform::kIid,
                             reinterpret_cast<void**>(t.Put())),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(MFTRegisterLocalByCLSID(OwnGuid(9, 99), MFT_CATEGORY_VIDEO_PROCESSOR, L"", 0, 0, nullptr, 0, nullptr),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(MFTRegisterLocalByCLSID(CLSID_CColorConvertDMO, MFT_CATEGORY_VIDEO_PROCESSOR, L"", MFT_ENUM_FLAG_HARDWARE,
                                    0, nullptr, 0, nullptr),
            S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_CColorConvertDMO, nullptr, CLSCTX_INPROC_SERVER, IMFTransform::kIid,
                             reinterpret_cast<void**>(t.Put())),
            S_OK);
  EXPECT_EQ(MFTUnregisterLocalByCLSID(CLSID_CColorConvertDMO), S_OK);
  EXPECT_EQ(MFTUnregisterLocalByCLSID(CLSID_CColorConvertDMO), MF_E_NOT_FOUND);
  EXPECT_EQ(CoCreateInstance(CLSID_CColorConvertDMO, nullptr, CLSCTX_INPROC_SERVER, IMFTransform::kIid,
                             reinterpret_cast<void**>(t.Put())),
            REGDB_E_CLASSNOTREG);
}

// The converter against ffmpeg's yuv420p-to-bgra conversion, including odd
// sizes (chroma of ceil(w/2) x ceil(h/2)), and its refusals.
TEST(W32Evr, ColourConverterMatchesFfmpeg) {
  ASSERT_EQ(MFTRegisterLocalByCLSID(CLSID_CColorConvertDMO, MFT_CATEGORY_VIDEO_PROCESSOR, L"", 0, 0, nullptr, 0,
                                    nullptr),
            S_OK);
  struct Size {
    int w, h;
  };
  for (Size s : {Size{64, 48}, Size{9, 7}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    ComPtr<IMFTransform> t;
    ASSERT_EQ(CoCreateInstance(CLSID_CColorConvertDMO, nullptr, CLSCTX_INPROC_SERVER, IMFTransform::kIid,
                               reinterpret_cast<void**>(t.Put())),
              S_OK);
    ComPtr<IMFMediaType> in, out;
    MakeI420Type(s.w, s.h, MFVideoFormat_I420, in.Put());
    MakeI420Type(s.w, s.h, MFVideoFormat_RGB32, out.Put());
    EXPECT_EQ(t->SetInputType(0, out.Get(), 0), MF_E_INVALIDMEDIATYPE);
    ASSERT_EQ(t->SetInputType(0, in.Get(), 0), S_OK);
    ASSERT_EQ(t->SetOutputType(0, out.Get(), 0), S_OK);
    DWORD status = 0;
    ASSERT_EQ(t->GetInputStatus(0, &status), S_OK);
    EXPECT_EQ(status, MFT_INPUT_STATUS_ACCEPT_DATA);
    const std::vector<uint8_t> frame = QuadrantFrame(s.w, s.h);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MfCreateSampleWithData(frame.data(), frame.size(), sample.Put()), S_OK);
    ASSERT_EQ(t->ProcessInput(0, sample.Get(), 0), S_OK);
    EXPECT_EQ(t->ProcessInput(0, sample.Get(), 0), MF_E_NOTACCEPTING);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(t->GetOutputStreamInfo(0, &info), S_OK);
    EXPECT_EQ(info.cbSize, static_cast<DWORD>(s.w * s.h * 4));
    ComPtr<IMFSample> outs;
    ComPtr<IMFMediaBuffer> buf;
    MFCreateSample(outs.Put());
    MFCreateMemoryBuffer(info.cbSize, buf.Put());
    outs->AddBuffer(buf.Get());
    MFT_OUTPUT_DATA_BUFFER odb{0, outs.Get(), 0, nullptr};
    ASSERT_EQ(t->ProcessOutput(0, 1, &odb, &status), S_OK);
    EXPECT_EQ(t->ProcessOutput(0, 1, &odb, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    std::vector<uint8_t> got;
    ASSERT_EQ(MfSampleBytes(outs.Get(), &got), S_OK);
    const std::vector<uint8_t> want = FfmpegBgra(frame, s.w, s.h);
    ASSERT_EQ(got.size(), want.size());
    // ffmpeg interpolates chroma across colour edges: compare the pixels
    // two or more away from them (and skip the unused byte).
    const int sx = (s.w / 2 + 1) & ~1, sy = (s.h / 2 + 1) & ~1;
    for (size_t i = 0; i < got.size(); ++i) {
      const int x = static_cast<int>(i / 4) % s.w, y = static_cast<int>(i / 4) / s.w;
      if (i % 4 == 3 || std::abs(2 * x + 1 - 2 * sx) < 4 || std::abs(2 * y + 1 - 2 * sy) < 4) continue;
      ASSERT_NEAR(got[i], want[i], 2) << "pixel " << x << "," << y;
    }
    // A sample shorter than the picture is refused.
    ComPtr<IMFSample> shorter;
    MfCreateSampleWithData(frame.data(), frame.size() - 1, shorter.Put());
    ASSERT_EQ(t->ProcessInput(0, shorter.Get(), 0), S_OK);
    EXPECT_EQ(t->ProcessOutput(0, 1, &odb, &status), E_INVALIDARG);
  }
  MFTUnregisterLocalByCLSID(CLSID_CColorConvertDMO);
}

TEST(W32Evr, PresentationClockRunsOnItsTimeSource) {
  ComPtr<IMFPresentationClock> clock;
  ComPtr<IMFPresentationTimeSource> source;
  ASSERT_EQ(MFCreatePresentationClock(clock.Put()), S_OK);
  ASSERT_EQ(MFCreateSystemTimeSource(source.Put()), S_OK);
  EXPECT_EQ(clock->Start(0), MF_E_CLOCK_NO_TIME_SOURCE);
  ASSERT_EQ(clock->SetTimeSource(source.Get()), S_OK);
  ASSERT_EQ(clock->Start(1000), S_OK);
  LONGLONG a = 0, b = 0;
  clock->GetTime(&a);
  clock->GetTime(&b);
  EXPECT_GE(a, 1000);
  EXPECT_GE(b, a);
  MFCLOCK_STATE st{};
  clock->GetState(0, &st);
  EXPECT_EQ(st, MFCLOCK_STATE_RUNNING);
  ASSERT_EQ(clock->Stop(), S_OK);
  clock->GetTime(&a);
  EXPECT_EQ(a, 0);
}

TEST(W32Evr, PlacementOfModesAndRotations) {
  const MFVideoNormalizedRect whole{0, 0, 1, 1};
  struct Case {
    UINT32 w, h, rotation;
    MFVideoNormalizedRect source;
    RECT dest;
    DWORD mode;
    RECT crop, picture;
  } cases[] = {
      // Fit: bars above and below, or left and right.
      {64, 48, 0, whole, {0, 0, 128, 128}, MFVideoARMode_PreservePicture, {0, 0, 64, 48}, {0, 16, 128, 112}},
      {48, 64, 0, whole, {0, 0, 128, 128}, MFVideoARMode_PreservePicture, {0, 0, 48, 64}, {16, 0, 112, 128}},
      // A quarter turn makes a landscape frame portrait.
      {64, 48, 90, whole, {0, 0, 128, 128}, MFVideoARMode_PreservePicture, {0, 0, 64, 48}, {16, 0, 112, 128}},
      // Stretch fills whatever the aspect.
      {64, 48, 0, whole, {0, 0, 128, 128}, MFVideoARMode_None, {0, 0, 64, 48}, {0, 0, 128, 128}},
      // A cut-out of the same aspect as the destination fills it.
      {64, 48, 0, {0.125f, 0, 0.875f, 1}, {0, 0, 128, 128}, MFVideoARMode_PreservePicture, {8, 0, 56, 48},
       {0, 0, 128, 128}},
      // An empty destination places nothing.
      {64, 48, 0, whole, {0, 0, 0, 0}, MFVideoARMode_PreservePicture, {0, 0, 64, 48}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const EvrPlacement p = EvrPlace(c.w, c.h, c.rotation, c.source, c.dest, c.mode);
    EXPECT_EQ(std::memcmp(&p.crop, &c.crop, sizeof(RECT)), 0)
        << c.w << "x" << c.h << " crop " << p.crop.left << "," << p.crop.top << "," << p.crop.right << ","
        << p.crop.bottom;
    EXPECT_EQ(std::memcmp(&p.picture, &c.picture, sizeof(RECT)), 0)
        << c.w << "x" << c.h << " picture " << p.picture.left << "," << p.picture.top << "," << p.picture.right
        << "," << p.picture.bottom;
  }
}

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Two RGB32 pixels within 2 per colour channel (scaling filters round).
bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
    if (d > 2 || d < -2) return false;
  }
  return true;
}

HWND HeadlessWindow(int w, int h) {
  static const ATOM atom = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = "W32EvrTestWindow";
    return RegisterClassA(&wc);
  }();
  EXPECT_NE(atom, 0);
  return CreateWindowExA(0, "W32EvrTestWindow", "", 0, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
}

// Counts events and asks for the next one, as a renderer's handlers do.
class EventCounter final : public ComObject<IMFAsyncCallback> {
 public:
  HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Invoke(IMFAsyncResult* result) override {
    ++running;
    ComPtr<IMFMediaEventGenerator> gen;
    ComPtr<IUnknown> state;
    result->GetState(state.Put());
    state->QueryInterface(IMFMediaEventGenerator::kIid, reinterpret_cast<void**>(gen.Put()));
    ComPtr<IMFMediaEvent> event;
    if (SUCCEEDED(gen->EndGetEvent(result, event.Put()))) {
      ++events;
    } else {
      ++failures;
    }
    gen->BeginGetEvent(this, gen.Get());
    --running;
    return S_OK;
  }
  std::atomic<int> running{0};
  std::atomic<int> events{0};
  std::atomic<int> failures{0};
};

struct Chain {
  ComPtr<IMFActivate> activate;
  ComPtr<IMFMediaSink> sink;
  ComPtr<IMFStreamSink> stream;
  ComPtr<IMFVideoDisplayControl> display;
  ComPtr<IMFVideoProcessor> processor;
  ComPtr<IMFVideoSampleAllocator> allocator;
  ComPtr<IDirect3DDeviceManager9> manager;
  ComPtr<IMFMediaType> type;
};

void Build(HWND hwnd, UINT32 w, UINT32 h, UINT32 rotation, Chain* c) {
  ASSERT_EQ(MFCreateVideoRendererActivate(hwnd, c->activate.Put()), S_OK);
  ASSERT_EQ(c->activate->ActivateObject(IMFMediaSink::kIid, reinterpret_cast<void**>(c->sink.Put())), S_OK);
  ASSERT_EQ(MFGetService(c->sink.Get(), MR_VIDEO_RENDER_SERVICE, IMFVideoDisplayControl::kIid,
                         reinterpret_cast<void**>(c->display.Put())),
            S_OK);
  ASSERT_EQ(MFGetService(c->sink.Get(), MR_VIDEO_MIXER_SERVICE, IMFVideoProcessor::kIid,
                         reinterpret_cast<void**>(c->processor.Put())),
            S_OK);
  ASSERT_EQ(c->sink->GetStreamSinkByIndex(0, c->stream.Put()), S_OK);
  ASSERT_EQ(MfCreateVideoType(MFVideoFormat_RGB32, w, h, 0, 0, c->type.Put()), S_OK);
  c->type->SetUINT32(MF_MT_VIDEO_ROTATION, rotation);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(c->stream->GetMediaTypeHandler(handler.Put()), S_OK);
  ASSERT_EQ(handler->SetCurrentMediaType(c->type.Get()), S_OK);
  ASSERT_EQ(MFGetService(c->stream.Get(), MR_VIDEO_ACCELERATION_SERVICE, IMFVideoSampleAllocator::kIid,
                         reinterpret_cast<void**>(c->allocator.Put())),
            S_OK);
  ASSERT_EQ(MFGetService(c->sink.Get(), MR_VIDEO_ACCELERATION_SERVICE, IDirect3DDeviceManager9::kIid,
                         reinterpret_cast<void**>(c->manager.Put())),
            S_OK);
  EXPECT_EQ(c->allocator->InitializeSampleAllocator(2, c->type.Get()), MF_E_NOT_INITIALIZED);
  ASSERT_EQ(c->allocator->SetDirectXManager(c->manager.Get()), S_OK);
  ASSERT_EQ(c->allocator->InitializeSampleAllocator(2, c->type.Get()), S_OK);
}

// Fills a pool sample with a solid RGB32 picture whose left half is `left`
// and right half `right`.
void Fill(IMFSample* s, UINT32 w, UINT32 h, uint32_t left, uint32_t right) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (UINT32 y = 0; y < h; ++y)
    for (UINT32 x = 0; x < w; ++x) px[y * w + x] = x < w / 2 ? left : right;
  ComPtr<IMFMediaBuffer> b;
  ComPtr<IMF2DBuffer> b2;
  ASSERT_EQ(s->GetBufferByIndex(0, b.Put()), S_OK);
  ASSERT_EQ(b->QueryInterface(IMF2DBuffer::kIid, reinterpret_cast<void**>(b2.Put())), S_OK);
  EXPECT_EQ(b2->ContiguousCopyFrom(reinterpret_cast<const BYTE*>(px.data()), w * h * 4 - 1), E_INVALIDARG);
  ASSERT_EQ(b2->ContiguousCopyFrom(reinterpret_cast<const BYTE*>(px.data()), w * h * 4), S_OK);
}

TEST(W32Evr, SinkDrawsSamplesIntoTheClientSurface) {
  const HWND hwnd = HeadlessWindow(128, 128);
  ASSERT_NE(hwnd, nullptr);
  Chain c;
  Build(hwnd, 64, 48, 0, &c);
  const uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;
  ComPtr<IMFSample> a, b, none;
  ASSERT_EQ(c.allocator->AllocateSample(a.Put()), S_OK);
  ASSERT_EQ(c.allocator->AllocateSample(b.Put()), S_OK);
  EXPECT_EQ(c.allocator->AllocateSample(none.Put()), MF_E_SAMPLEALLOCATOR_EMPTY);
  b.Reset();
  Fill(a.Get(), 64, 48, kRed, kBlue);
  c.processor->SetBackgroundColor(0x0000FF00);  // green bars
  const MFVideoNormalizedRect whole{0, 0, 1, 1};
  const RECT dest{0, 0, 128, 128};
  ASSERT_EQ(c.display->SetVideoPosition(&whole, &dest), S_OK);
  ASSERT_EQ(c.stream->ProcessSample(a.Get()), S_OK);
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadClientPixels(hwnd, &px, &w, &h));
  ASSERT_EQ(w, 128);
  const auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 128 + x] | 0xFF000000; };
  EXPECT_EQ(at(64, 4), 0xFF00FF00u);    // bar above
  EXPECT_EQ(at(64, 124), 0xFF00FF00u);  // bar below
  EXPECT_PRED2(Near, at(20, 64), kRed);
  EXPECT_PRED2(Near, at(108, 64), kBlue);
  // The sink keeps the sample shown for repaints: the pool has one free.
  a.Reset();
  ASSERT_EQ(c.allocator->AllocateSample(a.Put()), S_OK);
  EXPECT_EQ(c.allocator->AllocateSample(none.Put()), MF_E_SAMPLEALLOCATOR_EMPTY);
  // Stretch and a repaint with the new mode.
  ASSERT_EQ(c.display->SetAspectRatioMode(MFVideoARMode_None), S_OK);
  EXPECT_EQ(c.display->SetAspectRatioMode(4), E_INVALIDARG);
  ASSERT_EQ(c.display->RepaintVideo(), S_OK);
  ReadClientPixels(hwnd, &px, &w, &h);
  EXPECT_PRED2(Near, at(20, 4), kRed);
  const MFVideoNormalizedRect bad{0.5f, 0, 0.5f, 1};
  EXPECT_EQ(c.display->SetVideoPosition(&bad, nullptr), E_INVALIDARG);
  c.sink->Shutdown();
  EXPECT_EQ(c.stream->ProcessSample(a.Get()), MF_E_SHUTDOWN);
  DestroyWindow(hwnd);
}

TEST(W32Evr, TurnsTheFrameClockwise) {
  const HWND hwnd = HeadlessWindow(48, 64);
  Chain c;
  Build(hwnd, 64, 48, 90, &c);
  ComPtr<IMFSample> a;
  ASSERT_EQ(c.allocator->AllocateSample(a.Put()), S_OK);
  Fill(a.Get(), 64, 48, 0xFFFF0000, 0xFF0000FF);
  const MFVideoNormalizedRect whole{0, 0, 1, 1};
  const RECT dest{0, 0, 48, 64};
  c.display->SetVideoPosition(&whole, &dest);
  ASSERT_EQ(c.stream->ProcessSample(a.Get()), S_OK);
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ReadClientPixels(hwnd, &px, &w, &h);
  // Turned clockwise, the left half (red) ends on top.
  EXPECT_PRED2(Near, px[static_cast<size_t>(10) * 48 + 24], 0xFFFF0000u);
  EXPECT_PRED2(Near, px[static_cast<size_t>(54) * 48 + 24], 0xFF0000FFu);
  c.sink->Shutdown();
  DestroyWindow(hwnd);
}

// The event loops of sink and stream: requests complete on the worker, and
// shutting the sink down completes the last waiting requests before it
// returns, so their handlers may go right after.
TEST(W32Evr, EventRequestsCompleteBeforeShutdownReturns) {
  const HWND hwnd = HeadlessWindow(64, 48);
  Chain c;
  Build(hwnd, 64, 48, 0, &c);
  auto* counter = new EventCounter;
  ComPtr<IMFMediaEventGenerator> sink_gen, stream_gen;
  c.sink->QueryInterface(IMFMediaEventGenerator::kIid, reinterpret_cast<void**>(sink_gen.Put()));
  c.stream->QueryInterface(IMFMediaEventGenerator::kIid, reinterpret_cast<void**>(stream_gen.Put()));
  ASSERT_EQ(sink_gen->BeginGetEvent(counter, sink_gen.Get()), S_OK);
  EXPECT_EQ(sink_gen->BeginGetEvent(counter, sink_gen.Get()), MF_E_MULTIPLE_BEGIN);
  ASSERT_EQ(stream_gen->BeginGetEvent(counter, stream_gen.Get()), S_OK);
  ComPtr<IMFSample> a;
  c.allocator->AllocateSample(a.Put());
  Fill(a.Get(), 64, 48, 0xFFFFFFFF, 0xFF000000);
  ASSERT_EQ(c.stream->ProcessSample(a.Get()), S_OK);
  ASSERT_EQ(c.sink->Shutdown(), S_OK);
  EXPECT_EQ(counter->running.load(), 0);
  EXPECT_EQ(counter->events.load(), 1);
  // The sink's request ends with a failed completion; the stream's ends so
  // too, or by its renewal failing when the shutdown came first.
  EXPECT_GE(counter->failures.load(), 1);
  EXPECT_LE(counter->failures.load(), 2);
  EXPECT_EQ(c.sink->Shutdown(), MF_E_SHUTDOWN);
  counter->Release();
  DestroyWindow(hwnd);
}

TEST(W32Evr, InjectedFailuresCountCallsOfTheirName) {
  ComInjectFailure("MFCreateMediaType", E_OUTOFMEMORY, 1);
  ComPtr<IMFMediaType> t;
  EXPECT_EQ(MFCreateMediaType(t.Put()), S_OK);
  EXPECT_EQ(MFCreateMediaType(t.Put()), E_OUTOFMEMORY);
  EXPECT_EQ(MFCreateMediaType(t.Put()), S_OK);
  ComInjectFailure("IMFAttributes::SetGUID", E_FAIL, 0, 0);
  EXPECT_EQ(t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420), E_FAIL);
  EXPECT_EQ(t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420), E_FAIL);
  ComClearInjectedFailures();
  EXPECT_EQ(t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420), S_OK);
}

}  // namespace

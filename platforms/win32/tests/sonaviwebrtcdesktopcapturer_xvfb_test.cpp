// Screens and windows of a private Xvfb display: the screen capturer's I420
// against ffmpeg's conversion of the same pixels, and the window capturer
// following a window whose state the test sets as a window manager would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "compat/capturekit/ck_desktop.h"
#include "sonavi_capture_test_util.h"
#include "sonavi_core_fake.h"
#include "sonavicaptureenumerators.h"
#include "sonaviwebrtcdesktopcapturer.h"
#include "w32_xvfb_fixture.h"

// After the others: Xlib's macros (None, Bool, Status) would break them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

using capture_test::CountLogs;
using capture_test::RecordingDelegate;
using capture_test::WaitFor;

// Colours of the test picture's blocks (X pixel values, 0xRRGGBB).
constexpr unsigned long kBlockColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x808080, 0x20C0E0};

// The capture loop runs one capture per Step; it waits for the quit event
// for real in between.
class StepClock final : public Sonavi::CaptureLoopClock {
 public:
  int64_t NowMs() override { return 0; }
  w32::DWORD Wait(w32::HANDLE hEvent, w32::DWORD) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++waits_;
    cv_.notify_all();
    for (;;) {
      if (w32::WaitForSingleObject(hEvent, 0) == w32::WAIT_OBJECT_0) return w32::WAIT_OBJECT_0;
      if (steps_ > 0) {
        --steps_;
        return w32::WAIT_TIMEOUT;
      }
      cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  // Lets one more capture run and waits until it has ended (the wait that
  // follows it has begun).
  bool Step() {
    std::unique_lock<std::mutex> lock(mu_);
    ++issued_;
    ++steps_;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waits_ > issued_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waits_ = 0;
  int steps_ = 0;
  int issued_ = 0;
};

// The log lines that say a capturer has gone.
constexpr char kScreenCapturerGone[] = "[INFO] Sonavi::WebrtcScreenCapturer::~WebrtcScreenCapturer():  in ";
constexpr char kWindowCapturerGone[] = "[INFO] Sonavi::WebrtcWindowCapturer::~WebrtcWindowCapturer():  in ";

// Ends a capturer that a failed assertion leaves running when its test
// returns early, before the delegate, sink and clock that its thread calls
// go; a test that ends its capturer itself says Done first.
class EndCaptureOnExit {
 public:
  EndCaptureOnExit(RecordingDelegate* delegate, const char* gone) : delegate_(delegate), gone_(gone) {}
  ~EndCaptureOnExit() {
    if (capturer_ != nullptr) {
      capturer_->DeregisterCapturerEvent();
      capturer_->DeregisterCaptureDelegate(delegate_);
      capturer_->Release();
      WaitFor([&] { return CountLogs(gone_) == 1; });
    }
    Sonavi::WebrtcDesktopCapturer::SetCaptureLoopClock(nullptr);
  }
  void Watch(Sonavi::VideoCapturer* capturer) { capturer_ = capturer; }
  void Done() { capturer_ = nullptr; }

 private:
  Sonavi::VideoCapturer* capturer_ = nullptr;
  RecordingDelegate* delegate_;
  const char* gone_;
};

// Lets go of a started capturer so that it is destroyed on the test's thread:
// the capture thread is stopped and drops its own reference first (through
// the capturer's release lock, which orders its work before ours). Left to
// the capture thread, the destruction would close the capturer's display
// connections while the test goes on to its own.
void ReleaseOnThisThread(Sonavi::VideoCapturer* capturer) {
  capturer->AddRef();
  static_cast<Sonavi::VideoCapturerImpl*>(capturer)->Stop();
  // Both references left are the test's once the thread has let go.
  ASSERT_TRUE(WaitFor([&] {
    capturer->AddRef();
    return capturer->Release() == 2;
  }));
  capturer->Release();
  EXPECT_EQ(capturer->Release(), 0u);
}

class XvfbCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_fake::Reset();
    ASSERT_EQ(w32test::StartXvfb(), "");
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    width_ = DisplayWidth(d_, DefaultScreen(d_));
    height_ = DisplayHeight(d_, DefaultScreen(d_));
  }
  void TearDown() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  // A mapped top-level window, drawn once it is shown.
  Window MakeWindow(int x, int y, int w, int h, const char* title) {
    XSetWindowAttributes a{};
    a.background_pixel = 0;
    a.event_mask = StructureNotifyMask | ExposureMask;
    const Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWEventMask, &a);
    XStoreName(d_, win, title);
    XMapWindow(d_, win);
    XEvent e;
    do {
      XWindowEvent(d_, win, StructureNotifyMask, &e);
    } while (e.type != MapNotify);
    return win;
  }

  void FillBlocks(Window win, int w, int h) {
    GC gc = XCreateGC(d_, win, 0, nullptr);
    // Six blocks in two rows; boundaries on even coordinates.
    const int bw = (w / 3) & ~1;
    const int bh = (h / 2) & ~1;
    for (int i = 0; i < 6; ++i) {
      XSetForeground(d_, gc, kBlockColours[i]);
      const int x = (i % 3) * bw;
      const int y = (i / 3) * bh;
      XFillRectangle(d_, win, gc, x, y, static_cast<unsigned>(i % 3 == 2 ? w - x : bw),
                     static_cast<unsigned>(i / 3 == 1 ? h - y : bh));
    }
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  void SetWmState(Window win, long state) {
    const Atom wm_state = XInternAtom(d_, "WM_STATE", False);
    long data[2] = {state, 0};
    XChangeProperty(d_, win, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
    XSync(d_, False);
  }

  Display* d_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(XvfbCaptureTest, ScreenMatchesFfmpegsConversion) {
  const Window cover = MakeWindow(0, 0, width_, height_, "cover");
  FillBlocks(cover, width_, height_);
  // The pointer goes to the bottom right corner, whose cursor block is
  // left out of the comparison.
  XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, width_ - 1, height_ - 1);
  XSync(d_, False);

  std::vector<Sonavi::SScreenInfo> screens;
  ASSERT_TRUE(Sonavi::DesktopEnumerator::GetScreenInfos(screens));
  ASSERT_FALSE(screens.empty());
  // The name is the first run of letters and digits of the monitor's name
  // and a blank.
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d_, DefaultRootWindow(d_), True, &n);
  std::string title = "screen";
  if (monitors != nullptr && n > 0) {
    char* name = XGetAtomName(d_, monitors[0].name);
    title = name;
    XFree(name);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  std::smatch run;
  ASSERT_TRUE(std::regex_search(title, run, std::regex("[a-z0-9A-Z]+")));
  EXPECT_EQ(std::string(screens[0].szScreenName), run.str() + " ");

  RecordingDelegate delegate;
  delegate.keep_pixels = true;
  EndCaptureOnExit end(&delegate, kScreenCapturerGone);
  Sonavi::VideoCapturer* capturer = Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl(&screens[0]);
  ASSERT_NE(capturer, nullptr);
  end.Watch(capturer);
  capturer->RegisterCaptureDelegate(&delegate);
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(WaitFor([&] { return delegate.Count() >= 1; }));
  end.Done();
  capturer->DeregisterCaptureDelegate(&delegate);
  ReleaseOnThisThread(capturer);
  EXPECT_EQ(CountLogs(kScreenCapturerGone), 1);

  const Sonavi::SVideoFrame f = delegate.Last();
  ASSERT_EQ(f.unWidth, static_cast<uint32_t>(width_));
  ASSERT_EQ(f.unHeight, static_cast<uint32_t>(height_));
  EXPECT_EQ(f.unDataLength, static_cast<uint32_t>(width_ * height_ * 4));

  // ffmpeg converts the same pixels read back from the display.
  XImage* image = XGetImage(d_, DefaultRootWindow(d_), 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->bits_per_pixel, 32);
  char dir[] = "/tmp/sonavi_screen_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/screen.bgra";
  const std::string out = std::string(dir) + "/screen.yuv";
  // ffmpeg sees the picture padded to even sizes by repeating the last
  // column and row (what a 2 x 2 chroma block at an odd edge covers), so
  // that its area filter halves the chroma exactly.
  const int pw = (width_ + 1) & ~1;
  const int ph = (height_ + 1) & ~1;
  {
    std::ofstream raw(in, std::ios::binary);
    for (int py = 0; py < ph; ++py) {
      const int y = std::min(py, height_ - 1);
      const char* row = image->data + static_cast<size_t>(y) * image->bytes_per_line;
      for (int px = 0; px < pw; ++px) {
        const int x = std::min(px, width_ - 1);
        raw.write(row + x * 4, 3);
        raw.put(static_cast<char>(0xFF));
      }
    }
  }
  XDestroyImage(image);
  const std::string size = std::to_string(pw) + "x" + std::to_string(ph);
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s " + size + " -i " + in +
                          " -sws_flags area+accurate_rnd -f rawvideo -pix_fmt yuv420p " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<uint8_t> want = ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  const size_t luma = static_cast<size_t>(width_) * height_;
  const int cw = pw / 2;
  const int ch = ph / 2;
  ASSERT_EQ(want.size(), static_cast<size_t>(pw) * ph + 2 * static_cast<size_t>(cw) * ch);
  ASSERT_EQ(delegate.pixels.size(), luma + 2 * static_cast<size_t>(cw) * ch);

  const auto in_cursor = [&](int x, int y) { return x >= width_ - 40 && y >= height_ - 40; };
  int worst = 0;
  std::string where;
  size_t compared = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if (in_cursor(x, y)) continue;
      const int got = delegate.pixels[static_cast<size_t>(y) * width_ + x];
      const int diff = std::abs(int{want[static_cast<size_t>(y) * pw + x]} - got);
      if (diff > worst) where = "luma " + std::to_string(x) + "," + std::to_string(y);
      worst = std::max(worst, diff);
      ++compared;
    }
  }
  const size_t want_luma = static_cast<size_t>(pw) * ph;
  for (int plane = 0; plane < 2; ++plane) {
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        if (in_cursor(x * 2, y * 2)) continue;
        const size_t at = static_cast<size_t>(plane) * cw * ch + static_cast<size_t>(y) * cw + x;
        const int diff = std::abs(int{want[want_luma + at]} - int{delegate.pixels[luma + at]});
        if (diff > worst) where = "chroma " + std::to_string(plane) + " " + std::to_string(x) + "," + std::to_string(y);
        worst = std::max(worst, diff);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, luma);
  EXPECT_LE(worst, 2) << where;
  XDestroyWindow(d_, cover);
  XSync(d_, False);
}

// Keeps the kit's last frame.
struct KeepFrame final : ckit::DesktopCapturer::Callback {
  void OnCaptureResult(ckit::DesktopCapturer::Result r, std::unique_ptr<ckit::DesktopFrame> f) override {
    result = r;
    frame = std::move(f);
  }
  ckit::DesktopCapturer::Result result = ckit::DesktopCapturer::Result::ERROR_PERMANENT;
  std::unique_ptr<ckit::DesktopFrame> frame;
};

TEST_F(XvfbCaptureTest, CursorComposerDrawsThePointer) {
  const Window cover = MakeWindow(0, 0, width_, height_, "cover");
  FillBlocks(cover, width_, height_);
  // The server's cursor for the window: the standard arrow, drawn at the
  // pointer in black and white over the red block.
  Cursor arrow = XCreateFontCursor(d_, 68);  // XC_left_ptr
  XDefineCursor(d_, cover, arrow);
  XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, 20, 20);
  XSync(d_, False);

  const auto capture = [](bool compose) {
    std::unique_ptr<ckit::DesktopCapturer> kit = ckit::DesktopCapturer::CreateScreenCapturer({});
    if (compose) kit = std::make_unique<ckit::DesktopAndCursorComposer>(std::move(kit));
    std::vector<ckit::DesktopCapturer::Source> sources;
    KeepFrame keep;
    if (!kit->GetSourceList(&sources) || sources.empty() || !kit->SelectSource(sources[0].id)) {
      return std::move(keep.frame);
    }
    kit->Start(&keep);
    kit->CaptureFrame();
    return std::move(keep.frame);
  };
  const std::unique_ptr<ckit::DesktopFrame> plain = capture(false);
  const std::unique_ptr<ckit::DesktopFrame> composed = capture(true);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(composed, nullptr);
  int changed_near = 0;
  int changed_far = 0;
  for (int y = 0; y < plain->height; ++y) {
    for (int x = 0; x < plain->width; ++x) {
      const size_t at = static_cast<size_t>(y) * plain->stride + static_cast<size_t>(x) * 4;
      if (std::memcmp(plain->data() + at, composed->data() + at, 3) == 0) continue;
      (x >= 10 && x < 60 && y >= 10 && y < 60 ? changed_near : changed_far)++;
    }
  }
  EXPECT_GT(changed_near, 20);
  EXPECT_EQ(changed_far, 0);
  XFreeCursor(d_, arrow);
  XDestroyWindow(d_, cover);
  XSync(d_, False);
}

struct EventSink final : Sonavi::IVideoCapturerEvent {
  void OnCapturerEvent(const Sonavi::SWindowCaptureEvent* pEvent) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(pEvent->eEvent);
  }
  std::vector<int32_t> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  std::mutex mu;
  std::vector<int32_t> events;
};

TEST_F(XvfbCaptureTest, WindowCapturerFollowsItsWindow) {
  const Window win = MakeWindow(40, 50, 300, 200, "Capture me");
  FillBlocks(win, 300, 200);
  std::vector<Sonavi::SWindowInfo> windows;
  ASSERT_TRUE(Sonavi::DesktopEnumerator::GetWindowInfos(windows));
  const Sonavi::SWindowInfo* info = nullptr;
  for (const auto& w : windows) {
    if (std::strcmp(w.szWindowTitle, "Capture me") == 0) info = &w;
  }
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info->hWnd), static_cast<uintptr_t>(win));
  EXPECT_FALSE(info->bMinimized);

  StepClock clock;
  Sonavi::WebrtcDesktopCapturer::SetCaptureLoopClock(&clock);
  RecordingDelegate delegate;
  delegate.keep_pixels = true;
  EventSink sink;
  EndCaptureOnExit end(&delegate, kWindowCapturerGone);
  Sonavi::VideoCapturer* capturer = Sonavi::VideoCapturerImpl::CreateVideoCapturerImpl(info);
  ASSERT_NE(capturer, nullptr);
  end.Watch(capturer);
  EXPECT_EQ(static_cast<int>(capturer->GetCapturerType()), 2);
  capturer->RegisterCaptureDelegate(&delegate);
  capturer->RegisterCapturerEvent(&sink);
  ASSERT_TRUE(capturer->Start());
  const auto step = [&] { ASSERT_TRUE(clock.Step()); };

  step();  // the first capture of a shown window restores and delivers
  EXPECT_EQ(sink.Events(), std::vector<int32_t>{Sonavi::WINDOW_CAPTURE_RESTORED});
  ASSERT_EQ(delegate.Count(), 1);
  EXPECT_EQ(delegate.Last().unWidth, 300u);  // 60000 pixels: multiples of 4
  EXPECT_EQ(delegate.Last().unHeight, 200u);
  EXPECT_NEAR(delegate.pixels[0], 82, 3);  // the red block's luma

  SetWmState(win, IconicState);
  step();
  step();
  EXPECT_EQ(sink.Events().size(), 2u);
  EXPECT_EQ(sink.Events().back(), Sonavi::WINDOW_CAPTURE_MINIMIZED);
  EXPECT_EQ(delegate.Count(), 1);
  EXPECT_EQ(CountLogs("[INFO] Sonavi::WebrtcWindowCapturer::OnCaptureResult(): Capture window minimized"), 1);

  SetWmState(win, NormalState);
  step();
  EXPECT_EQ(sink.Events().back(), Sonavi::WINDOW_CAPTURE_RESTORED);
  EXPECT_EQ(delegate.Count(), 2);

  XMoveWindow(d_, win, 60, 70);
  XSync(d_, False);
  step();
  EXPECT_EQ(sink.Events().back(), Sonavi::WINDOW_CAPTURE_RECT_CHANGED);
  EXPECT_EQ(delegate.Count(), 2);
  step();
  EXPECT_EQ(delegate.Count(), 3);

  XDestroyWindow(d_, win);
  XSync(d_, False);
  step();
  step();
  EXPECT_EQ(sink.Events(),
            (std::vector<int32_t>{Sonavi::WINDOW_CAPTURE_RESTORED, Sonavi::WINDOW_CAPTURE_MINIMIZED,
                                  Sonavi::WINDOW_CAPTURE_RESTORED, Sonavi::WINDOW_CAPTURE_RECT_CHANGED,
                                  Sonavi::WINDOW_CAPTURE_RECT_FAILED, Sonavi::WINDOW_CAPTURE_RECT_FAILED}));
  EXPECT_EQ(delegate.Count(), 3);

  end.Done();
  capturer->DeregisterCapturerEvent();
  capturer->DeregisterCaptureDelegate(&delegate);
  ReleaseOnThisThread(capturer);
  EXPECT_EQ(CountLogs(kWindowCapturerGone), 1);
}

}  // namespace

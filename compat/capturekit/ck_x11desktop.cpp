#include "compat/capturekit/ck_x11desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <mutex>

#include "compat/capturekit/ck_log.h"

namespace ckit {

namespace {

// Requests about windows that went away fail; their errors are expected.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

Display* OpenDisplay() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(&IgnoreErrors); });
  return XOpenDisplay(nullptr);
}

// Copies an image of 32 bits per pixel into a frame, alpha set opaque.
std::unique_ptr<DesktopFrame> FrameOf(const XImage* image, int width, int height) {
  if (image->bits_per_pixel != 32) return nullptr;
  auto frame = std::make_unique<DesktopFrame>();
  frame->width = width;
  frame->height = height;
  frame->stride = width * 4;
  frame->pixels.resize(static_cast<size_t>(frame->stride) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const auto* src = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(y) * image->bytes_per_line;
    uint8_t* dst = frame->data() + static_cast<size_t>(y) * frame->stride;
    std::memcpy(dst, src, static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) dst[x * 4 + 3] = 0xFF;
  }
  frame->on_display = true;
  return frame;
}

class X11Capturer : public DesktopCapturer {
 public:
  explicit X11Capturer(Display* d) : d_(d), root_(DefaultRootWindow(d)) {}
  ~X11Capturer() override { XCloseDisplay(d_); }
  void Start(Callback* callback) override { callback_ = callback; }

 protected:
  void Deliver(Result result, std::unique_ptr<DesktopFrame> frame) {
    if (callback_ == nullptr) return;
    // A success without a picture is a temporary error. Decided before the
    // call: the callee's frame parameter is moved from `frame` in an order
    // the language leaves open, which may come before reading `frame` in
    // another argument (g++ makes the parameters from right to left).
    if (frame == nullptr && result == Result::SUCCESS) result = Result::ERROR_TEMPORARY;
    callback_->OnCaptureResult(result, std::move(frame));
  }

  Display* d_;
  Window root_;
  Callback* callback_ = nullptr;
};

class ScreenCapturer final : public X11Capturer {
 public:
  ScreenCapturer(Display* d, bool use_shm) : X11Capturer(d) {
    shm_ = use_shm && XShmQueryExtension(d) == True;
  }
  ~ScreenCapturer() override { DropImage(); }

  bool GetSourceList(std::vector<Source>* sources) override {
    sources->clear();
    for (const Monitor& m : Monitors()) sources->push_back({m.id, m.title});
    return true;
  }

  bool SelectSource(int64_t id) override {
    for (const Monitor& m : Monitors()) {
      if (m.id == id) {
        selected_ = id;
        return true;
      }
    }
    return false;
  }

  void CaptureFrame() override {
    Monitor target{};
    bool found = false;
    for (const Monitor& m : Monitors()) {
      if (m.id == selected_) {
        target = m;
        found = true;
      }
    }
    if (!found || target.width <= 0 || target.height <= 0) {
      Deliver(Result::ERROR_PERMANENT, nullptr);
      return;
    }
    std::unique_ptr<DesktopFrame> frame = shm_ ? ReadShm(target) : nullptr;
    if (frame == nullptr) {
      XImage* image = XGetImage(d_, root_, target.x, target.y, static_cast<unsigned>(target.width),
                                static_cast<unsigned>(target.height), AllPlanes, ZPixmap);
      if (image != nullptr) {
        frame = FrameOf(image, target.width, target.height);
        XDestroyImage(image);
      }
    }
    if (frame != nullptr) {
      frame->left = target.x;
      frame->top = target.y;
    }
    Deliver(Result::SUCCESS, std::move(frame));
  }

 private:
  struct Monitor {
    int64_t id;
    std::string title;
    int x, y, width, height;
  };

  // The RandR monitors (ids are their name atoms), else the whole screen.
  std::vector<Monitor> Monitors() {
    std::vector<Monitor> out;
    int event_base = 0;
    int error_base = 0;
    if (XRRQueryExtension(d_, &event_base, &error_base)) {
      int n = 0;
      XRRMonitorInfo* list = XRRGetMonitors(d_, root_, True, &n);
      for (int i = 0; list != nullptr && i < n; ++i) {
        char* name = XGetAtomName(d_, list[i].name);
        out.push_back({static_cast<int64_t>(list[i].name), name ? name : "", list[i].x, list[i].y, list[i].width,
                       list[i].height});
        if (name != nullptr) XFree(name);
      }
      if (list != nullptr) XRRFreeMonitors(list);
    }
    if (out.empty()) {
      XWindowAttributes a{};
      XGetWindowAttributes(d_, root_, &a);
      out.push_back({0, "screen", 0, 0, a.width, a.height});
    }
    return out;
  }

  std::unique_ptr<DesktopFrame> ReadShm(const Monitor& m) {
    if (image_ == nullptr || image_->width != m.width || image_->height != m.height) {
      DropImage();
      Screen* s = DefaultScreenOfDisplay(d_);
      image_ = XShmCreateImage(d_, DefaultVisualOfScreen(s), static_cast<unsigned>(DefaultDepthOfScreen(s)),
                               ZPixmap, nullptr, &segment_, static_cast<unsigned>(m.width),
                               static_cast<unsigned>(m.height));
      if (image_ == nullptr) return nullptr;
      segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                              IPC_CREAT | 0600);
      segment_.shmaddr = segment_.shmid >= 0 ? static_cast<char*>(shmat(segment_.shmid, nullptr, 0))
                                             : reinterpret_cast<char*>(-1);
      if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
        if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
        XDestroyImage(image_);
        image_ = nullptr;
        shm_ = false;
        return nullptr;
      }
      image_->data = segment_.shmaddr;
      segment_.readOnly = False;
      XShmAttach(d_, &segment_);
      XSync(d_, False);
      // The segment goes once both sides have let go of it.
      shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    if (!XShmGetImage(d_, root_, image_, m.x, m.y, AllPlanes)) return nullptr;
    return FrameOf(image_, m.width, m.height);
  }

  void DropImage() {
    if (image_ == nullptr) return;
    XShmDetach(d_, &segment_);
    XSync(d_, False);
    shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  bool shm_ = false;
  int64_t selected_ = -1;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
};

class WindowCapturer final : public X11Capturer {
 public:
  explicit WindowCapturer(Display* d) : X11Capturer(d) {}

  bool GetSourceList(std::vector<Source>* sources) override {
    sources->clear();
    for (Window w : TopLevel()) sources->push_back({static_cast<int64_t>(w), Title(w)});
    return true;
  }

  bool SelectSource(int64_t id) override {
    XWindowAttributes a{};
    if (id <= 0 || XGetWindowAttributes(d_, static_cast<Window>(id), &a) == 0) return false;
    selected_ = static_cast<Window>(id);
    return true;
  }

  void CaptureFrame() override {
    XWindowAttributes a{};
    if (selected_ == 0 || XGetWindowAttributes(d_, selected_, &a) == 0) {
      Deliver(Result::ERROR_PERMANENT, nullptr);
      return;
    }
    if (a.map_state != IsViewable || a.width <= 0 || a.height <= 0) {
      Deliver(Result::ERROR_TEMPORARY, nullptr);
      return;
    }
    XImage* image = XGetImage(d_, selected_, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    std::unique_ptr<DesktopFrame> frame;
    if (image != nullptr) {
      frame = FrameOf(image, a.width, a.height);
      XDestroyImage(image);
    }
    Window child = 0;
    if (frame != nullptr &&
        !XTranslateCoordinates(d_, selected_, root_, 0, 0, &frame->left, &frame->top, &child)) {
      frame->on_display = false;
    }
    Deliver(Result::SUCCESS, std::move(frame));
  }

 private:
  std::vector<Window> TopLevel() {
    std::vector<Window> out;
    const Atom client_list = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, root_, client_list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      out.assign(ids, ids + count);
      XFree(data);
      return out;
    }
    if (data != nullptr) XFree(data);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d_, root_, &root, &parent, &children, &n) != 0) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d_, children[i], &a) != 0 && a.map_state == IsViewable &&
            !a.override_redirect && a.c_class == InputOutput) {
          out.push_back(children[i]);
        }
      }
      if (children != nullptr) XFree(children);
    }
    return out;
  }

  std::string Title(Window w) {
    std::string title;
    const Atom net_name = XInternAtom(d_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 8) {
      title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(d_, w, &name) != 0 && name != nullptr) {
      title = name;
      XFree(name);
    }
    return title;
  }

  Window selected_ = 0;
};

}  // namespace

std::unique_ptr<DesktopCapturer> CreateX11ScreenCapturer(const DesktopCaptureOptions& options) {
  Display* d = OpenDisplay();
  if (d == nullptr) {
    Log(LS_ERROR, "No display for screen capture");
    return nullptr;
  }
  return std::make_unique<ScreenCapturer>(d, options.use_shared_memory);
}

std::unique_ptr<DesktopCapturer> CreateX11WindowCapturer(const DesktopCaptureOptions&) {
  Display* d = OpenDisplay();
  if (d == nullptr) {
    Log(LS_ERROR, "No display for window capture");
    return nullptr;
  }
  return std::make_unique<WindowCapturer>(d);
}

}  // namespace ckit

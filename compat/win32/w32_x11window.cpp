#include "compat/win32/w32_x11window.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"
#include "compat/win32/w32_window_int.h"

namespace w32 {

namespace {

HWND HandleOf(Window w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }
Window WindowOf(HWND h) { return static_cast<Window>(reinterpret_cast<uintptr_t>(h)); }

// The procedure of a foreign window before one is installed.
LRESULT Nothing(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Errors of requests about windows that went away are expected here.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The watching connection, its thread, and the drawing connection. Each
// connection is used under its own lock only (the process may have used
// Xlib before XInitThreads could be called, so Xlib's own locking is not
// relied on).
struct X11 {
  kestov::Mutex mu;  // guards opening and the drawing connection
  // Guards no field: serialises the Xlib calls on the watching connection.
  kestov::Mutex watch_mu;
  // watcher and watch are set once, under mu, by the first Open; after it
  // they are read without the lock (the exit handler, AdoptX11), so they
  // carry no annotation.
  std::thread watcher;
  std::atomic<bool> stop{false};
  bool tried KESTOV_GUARDED_BY(mu) = false;
  Display* watch = nullptr;
  Display* draw KESTOV_GUARDED_BY(mu) = nullptr;
  GC gc KESTOV_GUARDED_BY(mu) = nullptr;
  bool shm KESTOV_GUARDED_BY(mu) = false;
  bool used_shm KESTOV_GUARDED_BY(mu) = false;
  // The shared-memory image, kept while its size fits.
  XImage* image KESTOV_GUARDED_BY(mu) = nullptr;
  XShmSegmentInfo segment KESTOV_GUARDED_BY(mu){};
};

X11& State() {
  static X11* x = new X11;  // lives for the rest of the process
  return *x;
}

void Handle(const XEvent& e) {
  switch (e.type) {
    case ConfigureNotify: {
      const HWND hwnd = HandleOf(e.xconfigure.window);
      internal::WindowRecord r;
      if (!internal::FindWindowRecord(hwnd, &r)) break;
      if (r.width == e.xconfigure.width && r.height == e.xconfigure.height) break;
      internal::SetWindowRecordSize(hwnd, e.xconfigure.width, e.xconfigure.height);
      const LPARAM size = static_cast<LPARAM>((static_cast<uint32_t>(e.xconfigure.height) & 0xFFFF) << 16 |
                                              (static_cast<uint32_t>(e.xconfigure.width) & 0xFFFF));
      PostMessageA(hwnd, WM_SIZE, 0, size);
      break;
    }
    case Expose:
      if (e.xexpose.count == 0) PostMessageA(HandleOf(e.xexpose.window), WM_PAINT, 0, 0);
      break;
    case DestroyNotify:
      internal::RemoveWindowRecord(HandleOf(e.xdestroywindow.window));
      break;
    default:
      break;
  }
}

// Reads the watching connection's events without holding its lock while
// waiting, so that other threads can add windows to watch meanwhile.
void Watch(Display* d) {
  X11& x = State();
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (!x.stop.load()) {
    {
      kestov::MutexLock g(x.watch_mu);
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        Handle(e);
      }
    }
    // Events a request of another thread read into the queue are seen
    // within the poll's period.
    ::poll(&fd, 1, 50);
  }
}

// Opens both connections once; false without a display.
bool Open() {
  X11& x = State();
  kestov::MutexLock g(x.mu);
  if (!x.tried) {
    x.tried = true;
    XSetErrorHandler(&IgnoreErrors);
    x.watch = XOpenDisplay(nullptr);
    x.draw = x.watch ? XOpenDisplay(nullptr) : nullptr;
    if (x.draw) {
      x.shm = XShmQueryExtension(x.draw) == True;
      Display* d = x.watch;
      x.watcher = std::thread([d] { Watch(d); });
      // The watcher ends before the process's later exit handlers run, so
      // it never meets objects they have already destroyed.
      std::atexit([] {
        X11& s = State();
        s.stop.store(true);
        if (s.watcher.joinable()) s.watcher.join();
      });
    }
  }
  return x.draw != nullptr;
}

bool AdoptX11(HWND hwnd) {
  if (!Open()) return false;
  X11& x = State();
  Display* d = x.watch;
  XWindowAttributes a{};
  {
    kestov::MutexLock g(x.watch_mu);
    if (XGetWindowAttributes(d, WindowOf(hwnd), &a) == 0) return false;
    XSelectInput(d, WindowOf(hwnd), StructureNotifyMask | ExposureMask);
    XFlush(d);
  }
  auto record = std::make_shared<internal::WindowRecord>();
  record->handle = hwnd;
  record->owner = std::this_thread::get_id();
  record->width = a.width;
  record->height = a.height;
  record->proc = &Nothing;
  record->foreign = true;
  internal::InsertWindowRecord(std::move(record));
  return true;
}

void DropImage(X11& x) KESTOV_REQUIRES(x.mu) {
  if (x.image == nullptr) return;
  XShmDetach(x.draw, &x.segment);
  x.image->data = nullptr;
  XDestroyImage(x.image);
  shmdt(x.segment.shmaddr);
  x.image = nullptr;
}

// The window's place in root coordinates; false when it is gone.
bool RectX11(HWND hwnd, RECT* rect) {
  if (!Open()) return false;
  X11& x = State();
  kestov::MutexLock g(x.mu);
  XWindowAttributes a{};
  if (XGetWindowAttributes(x.draw, WindowOf(hwnd), &a) == 0) return false;
  int rx = 0;
  int ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(x.draw, WindowOf(hwnd), a.root, 0, 0, &rx, &ry, &child)) return false;
  *rect = RECT{rx, ry, rx + a.width, ry + a.height};
  return true;
}

// The atoms of a list property (32-bit items), empty when it is not set.
std::vector<unsigned long> ListProperty(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> out;
  const Atom property = XInternAtom(d, name, False);
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

// Minimised: WM_STATE iconic (3), or _NET_WM_STATE holding hidden.
bool IconicX11(HWND hwnd) {
  if (!Open()) return false;
  X11& x = State();
  kestov::MutexLock g(x.mu);
  const Window w = WindowOf(hwnd);
  const Atom wm_state = XInternAtom(x.draw, "WM_STATE", False);
  const std::vector<unsigned long> state = ListProperty(x.draw, w, "WM_STATE", wm_state);
  constexpr unsigned long kIconicState = 3;
  if (!state.empty() && state[0] == kIconicState) return true;
  const Atom hidden = XInternAtom(x.draw, "_NET_WM_STATE_HIDDEN", False);
  for (unsigned long atom : ListProperty(x.draw, w, "_NET_WM_STATE", XA_ATOM)) {
    if (atom == hidden) return true;
  }
  return false;
}

bool VisibleX11(HWND hwnd) {
  if (!Open()) return false;
  X11& x = State();
  kestov::MutexLock g(x.mu);
  XWindowAttributes a{};
  return XGetWindowAttributes(x.draw, WindowOf(hwnd), &a) != 0 && a.map_state == IsViewable;
}

const internal::ForeignWindowQueries kQueries{&RectX11, &IconicX11, &VisibleX11};

}  // namespace

void X11WindowsEnable() {
  internal::SetForeignWindowProvider(&AdoptX11);
  internal::SetForeignWindowQueries(&kQueries);
}

bool X11DrawPixels(HWND hwnd, const uint32_t* pixels, int width, int height) {
  internal::WindowRecord r;
  if (!internal::FindWindowRecord(hwnd, &r) || !r.foreign || width <= 0 || height <= 0) return false;
  X11& x = State();
  kestov::MutexLock g(x.mu);
  if (x.draw == nullptr) return false;
  Display* d = x.draw;
  const Window w = WindowOf(hwnd);
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) == 0 || a.depth < 24) return false;
  if (x.gc == nullptr) x.gc = XCreateGC(d, w, 0, nullptr);
  if (x.shm) {
    if (x.image && (x.image->width < width || x.image->height < height)) DropImage(x);
    if (x.image == nullptr) {
      x.image = XShmCreateImage(d, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &x.segment,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
      bool ok = x.image != nullptr && x.image->bits_per_pixel == 32;
      if (ok) {
        x.segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(x.image->bytes_per_line) * x.image->height,
                                 IPC_CREAT | 0600);
        ok = x.segment.shmid >= 0;
      }
      if (ok) {
        x.segment.shmaddr = x.image->data = static_cast<char*>(shmat(x.segment.shmid, nullptr, 0));
        x.segment.readOnly = False;
        ok = x.segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &x.segment);
        XSync(d, False);
        shmctl(x.segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
      }
      if (!ok) {
        if (x.image) {
          x.image->data = nullptr;
          XDestroyImage(x.image);
          x.image = nullptr;
        }
        x.shm = false;
      }
    }
  }
  if (x.shm && x.image) {
    for (int row = 0; row < height; ++row) {
      std::memcpy(x.image->data + static_cast<size_t>(row) * x.image->bytes_per_line,
                  pixels + static_cast<size_t>(row) * width, static_cast<size_t>(width) * 4);
    }
    XShmPutImage(d, w, x.gc, x.image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), False);
    x.used_shm = true;
  } else {
    XImage* image = XCreateImage(d, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, width * 4);
    if (image == nullptr) return false;
    XPutImage(d, w, x.gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr;  // the caller's pixels
    XDestroyImage(image);
  }
  // Drawn before the caller goes on (and before the shared image is reused).
  XSync(d, False);
  return true;
}

bool X11DrawsThroughShm() {
  X11& x = State();
  kestov::MutexLock g(x.mu);
  return x.used_shm;
}

}  // namespace w32

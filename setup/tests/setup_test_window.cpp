// A small X client for the setup program's tests: maps one top-level window
// carrying its process id (_NET_WM_PID) and the WM_DELETE_WINDOW protocol,
// prints "ready" when the window exists, and exits 0 when asked to close
// (or 3 after 20 seconds).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <ctime>
#include <unistd.h>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  // Atoms first: interning is a round trip that would let the test see the
  // window before its process id is set.
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  XInternAtom(display, "WM_PROTOCOLS", False);  // cached for XSetWMProtocols
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSetWMProtocols(display, window, &delete_window, 1);
  XMapWindow(display, window);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  const time_t deadline = time(nullptr) + 20;
  while (time(nullptr) < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
        XCloseDisplay(display);
        return 0;
      }
    }
    usleep(20000);
  }
  XCloseDisplay(display);
  return 3;
}

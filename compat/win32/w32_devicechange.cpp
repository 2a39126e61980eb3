#include "compat/win32/w32_devicechange.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

namespace {

struct Watch {
  kestov::Mutex mu;  // guards everything below
  int holds KESTOV_GUARDED_BY(mu) = 0;
  udev* context KESTOV_GUARDED_BY(mu) = nullptr;
  udev_monitor* monitor KESTOV_GUARDED_BY(mu) = nullptr;
  int stop_fd KESTOV_GUARDED_BY(mu) = -1;
  std::thread thread KESTOV_GUARDED_BY(mu);
};

Watch& W() {
  static Watch* w = new Watch;  // lives for the rest of the process
  return *w;
}

// Reads the monitor until the stop descriptor is signalled.
void Run(udev_monitor* monitor, int stop_fd) {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* device = udev_monitor_receive_device(monitor);
    if (device == nullptr) continue;
    const char* action = udev_device_get_action(device);
    WPARAM event = DBT_DEVNODES_CHANGED;
    if (action != nullptr && std::strcmp(action, "add") == 0) event = DBT_DEVICEARRIVAL;
    if (action != nullptr && std::strcmp(action, "remove") == 0) event = DBT_DEVICEREMOVECOMPLETE;
    udev_device_unref(device);
    BroadcastDeviceChange(event);
  }
}

void Close(Watch& w) KESTOV_REQUIRES(w.mu) {
  if (w.monitor != nullptr) udev_monitor_unref(w.monitor);
  if (w.context != nullptr) udev_unref(w.context);
  if (w.stop_fd >= 0) ::close(w.stop_fd);
  w.monitor = nullptr;
  w.context = nullptr;
  w.stop_fd = -1;
}

}  // namespace

void BroadcastDeviceChange(WPARAM event) { PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, event, 0); }

bool DeviceChangeWatchAcquire() {
  Watch& w = W();
  kestov::MutexLock g(w.mu);
  if (w.holds > 0) {
    ++w.holds;
    return true;
  }
  w.context = udev_new();
  w.monitor = w.context ? udev_monitor_new_from_netlink(w.context, "udev") : nullptr;
  w.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (w.monitor == nullptr || w.stop_fd < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(w.monitor, "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(w.monitor) < 0) {
    Close(w);
    return false;
  }
  w.thread = std::thread(&Run, w.monitor, w.stop_fd);
  w.holds = 1;
  return true;
}

void DeviceChangeWatchRelease() {
  Watch& w = W();
  kestov::MutexLock g(w.mu);
  if (w.holds == 0 || --w.holds > 0) return;
  const uint64_t one = 1;
  if (::write(w.stop_fd, &one, sizeof one) != sizeof one) {
    // An eventfd write of 1 fails only on overflow, which cannot happen here.
  }
  w.thread.join();
  Close(w);
}

}  // namespace w32

// The library's side of the message-loop test: a window of the layer and
// posts to it, built against the layer's own header.
#include <cstddef>
#include <mutex>
#include <vector>

#include "w32_window.h"

namespace loop_test {

struct Dispatched {
  w32::HWND hwnd;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

namespace {
std::mutex g_lock;
std::vector<Dispatched> g_dispatched;

w32::LRESULT Procedure(w32::HWND hwnd, w32::UINT message, w32::WPARAM wparam, w32::LPARAM lparam) {
  if (message < w32::WM_USER) return w32::DefWindowProcA(hwnd, message, wparam, lparam);
  std::lock_guard<std::mutex> guard(g_lock);
  g_dispatched.push_back({hwnd, message, wparam, lparam});
  return 4242;
}
}  // namespace

w32::HWND MakeWindow() {
  static const bool registered = [] {
    w32::WNDCLASSA wc{};
    wc.lpfnWndProc = &Procedure;
    wc.lpszClassName = "SonaviLoopTest";
    return w32::RegisterClassA(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return w32::CreateWindowExA(0, "SonaviLoopTest", "", w32::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr);
}

bool Post(w32::HWND hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return w32::PostMessageA(hwnd, message, wparam, lparam) != 0;
}

std::vector<Dispatched> DispatchedSoFar() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_dispatched;
}

// The layer's view of the loop record.
size_t MsgSize() { return sizeof(w32::MSG); }
std::vector<size_t> MsgOffsets() {
  return {offsetof(w32::MSG, hwnd), offsetof(w32::MSG, message), offsetof(w32::MSG, wParam),
          offsetof(w32::MSG, lParam), offsetof(w32::MSG, time),    offsetof(w32::MSG, pt)};
}

}  // namespace loop_test

#include "setup_window.h"

#include <future>
#include <map>
#include <memory>

#include "compat/sync/kestov_thread_annotations.h"

namespace setup {

static kestov::Mutex g_windows_lock;
// Live windows by handle, and the main window.
static std::map<HWND, WindowTarget*>* g_windows KESTOV_GUARDED_BY(g_windows_lock) = nullptr;
static HWND g_main_window KESTOV_GUARDED_BY(g_windows_lock) = nullptr;
static uintptr_t g_next_handle KESTOV_GUARDED_BY(g_windows_lock) = 0x1000;

// Looks a live window up.
static WindowTarget* FindLocked(HWND window) KESTOV_REQUIRES(g_windows_lock) {
  if (g_windows == nullptr) return nullptr;
  auto it = g_windows->find(window);
  return it == g_windows->end() ? nullptr : it->second;
}

static WindowTarget* Find(HWND window) {
  kestov::MutexLock guard(g_windows_lock);
  return FindLocked(window);
}

int AppMessageBox(const std::u16string& text, unsigned type) {
  // The promise is shared with the queued task, which may outlive this call
  // when the window never runs it.
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  {
    kestov::MutexLock guard(g_windows_lock);
    const HWND window = g_main_window;
    WindowTarget* target = FindLocked(window);
    if (target == nullptr) return DismissAnswer(type);
    target->Post([window, text, type, answer] {
      // Runs on the window's thread, which also unregisters it, so the
      // lookup cannot race with the window's end.
      WindowTarget* live = Find(window);
      answer->set_value(live == nullptr ? DismissAnswer(type) : live->ShowMessageBox(text, type));
    });
  }
  return result.get();
}

int DismissAnswer(unsigned type) {
  switch (type & 0xF) {
    case MB_YESNO:
      return IDNO;
    case MB_RETRYCANCEL:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

HWND GetMainWindow() {
  kestov::MutexLock guard(g_windows_lock);
  return g_main_window;
}

BOOL PostMessageW(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  kestov::MutexLock guard(g_windows_lock);
  WindowTarget* target = FindLocked(window);
  if (target == nullptr) return 0;
  target->Post([window, message, wparam, lparam] {
    if (WindowTarget* live = Find(window)) live->WindowProc(message, wparam, lparam);
  });
  return 1;
}

HWND RegisterWindow(WindowTarget* target) {
  kestov::MutexLock guard(g_windows_lock);
  // Never freed: a worker may still post after the last window has gone.
  if (g_windows == nullptr) g_windows = new std::map<HWND, WindowTarget*>;
  const HWND handle = reinterpret_cast<HWND>(g_next_handle);
  g_next_handle += 0x10;
  (*g_windows)[handle] = target;
  return handle;
}

void SetMainWindow(HWND window) {
  kestov::MutexLock guard(g_windows_lock);
  g_main_window = window;
}

void UnregisterWindow(HWND window) {
  kestov::MutexLock guard(g_windows_lock);
  if (g_windows != nullptr) g_windows->erase(window);
  if (g_main_window == window) g_main_window = nullptr;
}

}  // namespace setup

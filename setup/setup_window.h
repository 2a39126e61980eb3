// Windows of the setup program in the form its engines and dialog expect:
// handles that messages are posted to, the application's main window, and
// message boxes. A window is whatever registers a WindowTarget (the install
// dialog, or a test's stand-in); posting never runs the handler inline, it
// queues it on the window's own thread, and a window that is gone by then
// drops the message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace setup {

using BOOL = int;
using HWND = void*;

inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_APP_PROGRESS = 0x0410;  // wParam: percentage
inline constexpr uint32_t WM_APP_STATUS = 0x0411;    // wParam: string id

// Message box buttons and answers.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// What a window provides. Post is called from any thread and must queue the
// task for the window's thread without running it inline; the two handlers
// run on the window's thread only.
class WindowTarget {
 public:
  virtual ~WindowTarget() = default;
  virtual void Post(std::function<void()> task) = 0;
  virtual intptr_t WindowProc(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
  virtual int ShowMessageBox(const std::u16string& text, unsigned type) = 0;
};

// Registers a window (on its own thread) and gives its handle; the target
// must outlive the registration.
HWND RegisterWindow(WindowTarget* target);
// Ends a registration (on the window's thread); queued messages are dropped.
void UnregisterWindow(HWND window);

// Queues the message for the window; FALSE when no such window exists.
BOOL PostMessageW(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The application's main window (m_pMainWnd), or null.
void SetMainWindow(HWND window);
HWND GetMainWindow();

// Shows a message box owned by the main window, on that window's thread,
// and waits for the answer; called from threads other than the window's
// own (which shows its boxes directly). Without a main window, or when
// the window goes before it could show the box, answers as the box's cancel
// button would (IDCANCEL, IDNO, or IDOK for an OK box).
int AppMessageBox(const std::u16string& text, unsigned type);

// The answer a message box of `type` gives when it is dismissed.
int DismissAnswer(unsigned type);

}  // namespace setup

// The message loop of an application on this platform. Every event
// callback of the SDK runs on the thread that called
// SonaviManager::Initialize, while that thread retrieves and dispatches its
// messages with these functions:
//
//   w32::MSG msg;
//   while (w32::GetMessageA(&msg, nullptr, 0, 0) > 0) {
//     w32::TranslateMessage(&msg);
//     w32::DispatchMessageA(&msg);
//   }
//
// PostQuitMessage on that thread ends such a loop once no other message
// waits. A loop that also has other work drains the queue with PeekMessageA
// (PM_REMOVE) and sleeps in WaitMessageTimeout until the next message or
// its own deadline.
//
// Before it uses the SDK, the thread that initialises it joins the
// platform's component layer, as every application thread that uses the
// audio devices does, and leaves it when it is done with the SDK:
//
//   const bool com = w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED));
//   ... Initialize, the message loop ...
//   if (com) w32::CoUninitialize();
#pragma once

#include <cstdint>

#include "sonavi_types.h"

namespace w32 {

using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

#ifndef W32_MESSAGE_LOOP_DEFINED
#define W32_MESSAGE_LOOP_DEFINED
struct POINT {
  LONG x;
  LONG y;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds of the monotonic clock when posted
  POINT pt;
};
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
#endif

// Waits for the calling thread's next message (hwnd null and first = last =
// 0: every message). 0 for WM_QUIT, -1 on a bad argument, else positive.
SONAVI_API BOOL GetMessageA(MSG* msg, HWND hwnd, UINT first, UINT last);
// As GetMessageA without waiting; FALSE when no message waits. PM_REMOVE
// takes the message out of the queue.
SONAVI_API BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
// Nothing to translate on this platform; FALSE.
SONAVI_API BOOL TranslateMessage(const MSG* msg);
// Runs the procedure of the message's window; its answer.
SONAVI_API LRESULT DispatchMessageA(const MSG* msg);
// Ends the calling thread's GetMessageA loop with the exit code as wParam.
SONAVI_API void PostQuitMessage(int exit_code);
// Waits until a message waits or `milliseconds` pass (INFINITE: no limit);
// TRUE when one waits.
SONAVI_API BOOL WaitMessageTimeout(DWORD milliseconds);

using HRESULT = int32_t;
#ifndef W32_COINIT_DEFINED
#define W32_COINIT_DEFINED
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
#endif
#ifndef W32_SUCCEEDED_DEFINED
#define W32_SUCCEEDED_DEFINED
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
#endif

// Joins the calling thread to the component layer: S_OK (0) the first time,
// S_FALSE (1) when the thread already joined in the same model (the count
// goes up), a negative code when it joined in the other model or `reserved`
// is not null.
SONAVI_API HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// Undoes one successful CoInitializeEx (S_OK or S_FALSE) of the thread.
SONAVI_API void CoUninitialize();

}  // namespace w32

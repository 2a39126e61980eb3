// Per-thread message queues: messages posted to a thread wait there, first
// in, first out, until that thread retrieves and dispatches them
// (PostThreadMessage, PeekMessage and DispatchMessage). A message carries
// its number, two parameters, the window it is for (none for a thread
// message) and the handler that dispatching runs.
//
// The window and message layer (w32_window.h) retrieves from the same
// queues with filters; a thread may mix both kinds of use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "w32_error.h"

// A window handle: the layer's own windows (w32_window.h) and, later,
// windows that stand for windows of the display server.
struct HWND__;

namespace w32 {

using HWND = ::HWND__*;

struct Message {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  std::function<void(const Message&)> handler;
  HWND hwnd = nullptr;  // null: a message for the thread itself
  uint32_t time = 0;    // milliseconds of the monotonic clock when posted
};

using ThreadId = std::thread::id;

// Messages a thread's queue holds at most; a post beyond that is refused.
inline constexpr size_t kThreadQueueLimit = 10000;

// Posts to the queue of `thread` (created on first use). Thread-safe. False
// with ERROR_NOT_ENOUGH_QUOTA when the queue holds kThreadQueueLimit
// messages; the message is then dropped.
bool PostThreadMessageTo(ThreadId thread, Message message);

// Removes the calling thread's oldest message into *out; false when none.
bool PeekMessageW(Message* out);

// Runs the message's handler, if any.
void DispatchMessageW(const Message& message);

// Blocks the calling thread until a message waits in its queue (or a quit
// is pending) or `timeout` passes; true when one waits.
bool WaitForThreadMessage(std::chrono::milliseconds timeout);

// ---- Filtered retrieval, for the window and message layer.

// Which messages a retrieval takes: every message of the thread, the
// messages of one window, or thread messages (no window) only; and the
// message numbers from `first` to `last` (both 0: every number).
struct MessageFilter {
  enum class Windows { kAll, kOne, kThreadOnly };
  Windows windows = Windows::kAll;
  HWND hwnd = nullptr;  // for kOne
  uint32_t first = 0;
  uint32_t last = 0;
};

// The number of the quit message that a pending quit yields.
inline constexpr uint32_t kQuitMessage = 0x0012;

// Takes the calling thread's oldest message that the filter accepts: removes
// it when `remove`, else copies it. Thread messages that carry a handler are
// work for the thread itself: the retrieval runs them on the way, in their
// order, whatever the filter, and never returns them. When no message
// matches and a quit is pending (SetThreadQuit) that the filter admits
// (thread messages admitted and kQuitMessage in the range), yields the quit
// message with the exit code as wparam, clearing the quit when `remove`.
// False when nothing matches.
bool RetrieveThreadMessage(const MessageFilter& filter, bool remove, Message* out);

// Marks a quit pending for the calling thread, with its exit code.
void SetThreadQuit(int exit_code);

// Counts posts to the calling thread's queue (and quits); with
// WaitForThreadPost a retrieval that found nothing matching waits for the
// next post instead of spinning on messages it does not take.
uint64_t ThreadPostCount();

// Blocks until the calling thread's post count exceeds `seen` or `timeout`
// passes (a negative timeout waits without limit); true when it does.
bool WaitForThreadPost(uint64_t seen, std::chrono::milliseconds timeout);

// Messages waiting in the queue of `thread` (0 for a thread without one).
size_t ThreadQueueLength(ThreadId thread);

// Makes the calling thread's queue if it has none. A thread's queue, and
// every message still in it, goes when the thread ends, so that a later
// thread that receives the same id starts empty; every retrieval and wait
// of the calling thread arranges that too. A queue that only others posted
// to stays until the process ends.
void EnsureThreadQueue();

}  // namespace w32

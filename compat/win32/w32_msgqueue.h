// Per-thread message queues: messages posted to a thread wait there until
// that thread peeks and dispatches them (PostThreadMessage, PeekMessage and
// DispatchMessage). A message carries its number, two parameters and the
// handler that dispatching runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace w32 {

struct Message {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  std::function<void(const Message&)> handler;
};

using ThreadId = std::thread::id;

// Posts to the queue of `thread` (created on first use). Thread-safe.
void PostThreadMessageTo(ThreadId thread, Message message);

// Removes the calling thread's oldest message into *out; false when none.
bool PeekMessageW(Message* out);

// Runs the message's handler, if any.
void DispatchMessageW(const Message& message);

// Blocks the calling thread until a message waits in its queue or `timeout`
// passes; true when a message waits.
bool WaitForThreadMessage(std::chrono::milliseconds timeout);

}  // namespace w32

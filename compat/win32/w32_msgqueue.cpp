#include "w32_msgqueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace w32 {

struct ThreadQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Message> messages;  // guarded by lock
};

static std::mutex g_queues_lock;
// Guarded by g_queues_lock; a queue lives for the rest of the process.
static std::map<ThreadId, std::shared_ptr<ThreadQueue>>* g_queues = new std::map<ThreadId, std::shared_ptr<ThreadQueue>>;

static std::shared_ptr<ThreadQueue> QueueOf(ThreadId thread) {
  std::lock_guard<std::mutex> guard(g_queues_lock);
  auto& q = (*g_queues)[thread];
  if (!q) q = std::make_shared<ThreadQueue>();
  return q;
}

void DispatchMessageW(const Message& message) {
  if (message.handler) message.handler(message);
}

bool PeekMessageW(Message* out) {
  auto q = QueueOf(std::this_thread::get_id());
  std::lock_guard<std::mutex> guard(q->lock);
  if (q->messages.empty()) return false;
  *out = std::move(q->messages.front());
  q->messages.pop_front();
  return true;
}

void PostThreadMessageTo(ThreadId thread, Message message) {
  auto q = QueueOf(thread);
  {
    std::lock_guard<std::mutex> guard(q->lock);
    q->messages.push_back(std::move(message));
  }
  q->ready.notify_all();
}

bool WaitForThreadMessage(std::chrono::milliseconds timeout) {
  auto q = QueueOf(std::this_thread::get_id());
  std::unique_lock<std::mutex> guard(q->lock);
  return q->ready.wait_for(guard, timeout, [&] { return !q->messages.empty(); });
}

}  // namespace w32

#include "w32_msgqueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace w32 {

namespace {

struct ThreadQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Message> messages;  // guarded by lock
  uint64_t posts = 0;            // guarded by lock
  bool quit = false;             // guarded by lock
  int exit_code = 0;             // guarded by lock
};

using QueueMap = std::map<ThreadId, std::shared_ptr<ThreadQueue>>;

// Both live for the rest of the process: thread-exit clean-up may run after
// static destruction has begun.
std::mutex& QueuesLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
QueueMap& Queues() {  // guarded by QueuesLock()
  static QueueMap* queues = new QueueMap;
  return *queues;
}

std::shared_ptr<ThreadQueue> QueueOf(ThreadId thread) {
  std::lock_guard<std::mutex> guard(QueuesLock());
  auto& q = Queues()[thread];
  if (!q) q = std::make_shared<ThreadQueue>();
  return q;
}

// The calling thread's own queue, kept at hand; at the thread's end its map
// entry goes, and with it every message left in it.
class OwnQueue {
 public:
  OwnQueue() : id_(std::this_thread::get_id()), queue_(QueueOf(id_)) {}
  ~OwnQueue() {
    std::shared_ptr<ThreadQueue> dropped;
    {
      std::lock_guard<std::mutex> guard(QueuesLock());
      auto it = Queues().find(id_);
      if (it != Queues().end() && it->second == queue_) {
        dropped = std::move(it->second);
        Queues().erase(it);
      }
    }
    // The messages are destroyed here, outside the map's lock.
  }
  ThreadQueue& queue() { return *queue_; }

 private:
  ThreadId id_;
  std::shared_ptr<ThreadQueue> queue_;
};

ThreadQueue& Own() {
  thread_local OwnQueue own;
  return own.queue();
}

bool Matches(const MessageFilter& filter, const Message& m) {
  switch (filter.windows) {
    case MessageFilter::Windows::kAll: break;
    case MessageFilter::Windows::kOne:
      if (m.hwnd != filter.hwnd) return false;
      break;
    case MessageFilter::Windows::kThreadOnly:
      if (m.hwnd != nullptr) return false;
      break;
  }
  if (filter.first == 0 && filter.last == 0) return true;
  return m.message >= filter.first && m.message <= filter.last;
}

bool AdmitsQuit(const MessageFilter& filter) {
  if (filter.windows == MessageFilter::Windows::kOne) return false;
  if (filter.first == 0 && filter.last == 0) return true;
  return kQuitMessage >= filter.first && kQuitMessage <= filter.last;
}

}  // namespace

void DispatchMessageW(const Message& message) {
  if (message.handler) message.handler(message);
}

void EnsureThreadQueue() { (void)Own(); }

bool PeekMessageW(Message* out) {
  ThreadQueue& q = Own();
  std::lock_guard<std::mutex> guard(q.lock);
  if (q.messages.empty()) return false;
  *out = std::move(q.messages.front());
  q.messages.pop_front();
  return true;
}

bool PostThreadMessageTo(ThreadId thread, Message message) {
  auto q = QueueOf(thread);
  {
    std::lock_guard<std::mutex> guard(q->lock);
    if (q->messages.size() >= kThreadQueueLimit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    q->messages.push_back(std::move(message));
    ++q->posts;
  }
  q->ready.notify_all();
  return true;
}

bool RetrieveThreadMessage(const MessageFilter& filter, bool remove, Message* out) {
  ThreadQueue& q = Own();
  std::unique_lock<std::mutex> guard(q.lock);
  bool rescan = true;
  while (rescan) {
    rescan = false;
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
      if (it->hwnd == nullptr && it->handler) {
        // The thread's own work: run it now, without the lock, then look
        // again from the start (the queue may have changed meanwhile).
        {
          Message work = std::move(*it);
          q.messages.erase(it);
          guard.unlock();
          work.handler(work);
        }
        guard.lock();
        rescan = true;
        break;
      }
      if (!Matches(filter, *it)) continue;
      if (remove) {
        *out = std::move(*it);
        q.messages.erase(it);
      } else {
        *out = *it;
      }
      return true;
    }
  }
  if (q.quit && AdmitsQuit(filter)) {
    *out = Message{};
    out->message = kQuitMessage;
    out->wparam = static_cast<uintptr_t>(static_cast<intptr_t>(q.exit_code));
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

void SetThreadQuit(int exit_code) {
  ThreadQueue& q = Own();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.quit = true;
    q.exit_code = exit_code;
    ++q.posts;
  }
  q.ready.notify_all();
}

size_t ThreadQueueLength(ThreadId thread) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> guard(QueuesLock());
    auto it = Queues().find(thread);
    if (it == Queues().end()) return 0;
    q = it->second;
  }
  std::lock_guard<std::mutex> guard(q->lock);
  return q->messages.size();
}

uint64_t ThreadPostCount() {
  ThreadQueue& q = Own();
  std::lock_guard<std::mutex> guard(q.lock);
  return q.posts;
}

bool WaitForThreadMessage(std::chrono::milliseconds timeout) {
  ThreadQueue& q = Own();
  std::unique_lock<std::mutex> guard(q.lock);
  return q.ready.wait_for(guard, timeout, [&] { return !q.messages.empty() || q.quit; });
}

bool WaitForThreadPost(uint64_t seen, std::chrono::milliseconds timeout) {
  ThreadQueue& q = Own();
  std::unique_lock<std::mutex> guard(q.lock);
  if (timeout.count() < 0) {
    q.ready.wait(guard, [&] { return q.posts > seen; });
    return true;
  }
  return q.ready.wait_for(guard, timeout, [&] { return q.posts > seen; });
}

}  // namespace w32

#include "w32_msgqueue.h"

#include <deque>
#include <map>
#include <memory>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

namespace {

struct ThreadQueue {
  kestov::Mutex lock;
  kestov::CondVar ready;
  std::deque<Message> messages KESTOV_GUARDED_BY(lock);
  uint64_t posts KESTOV_GUARDED_BY(lock) = 0;
  bool quit KESTOV_GUARDED_BY(lock) = false;
  int exit_code KESTOV_GUARDED_BY(lock) = 0;
};

using QueueMap = std::map<ThreadId, std::shared_ptr<ThreadQueue>>;

// Both live for the rest of the process: thread-exit clean-up may run after
// static destruction has begun.
kestov::Mutex& QueuesLock() {
  static kestov::Mutex* lock = new kestov::Mutex;
  return *lock;
}
QueueMap& Queues() KESTOV_REQUIRES(QueuesLock()) {
  static QueueMap* queues = new QueueMap;
  return *queues;
}

std::shared_ptr<ThreadQueue> QueueOf(ThreadId thread) {
  kestov::MutexLock guard(QueuesLock());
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
      kestov::MutexLock guard(QueuesLock());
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
  kestov::MutexLock guard(q.lock);
  if (q.messages.empty()) return false;
  *out = std::move(q.messages.front());
  q.messages.pop_front();
  return true;
}

bool PostThreadMessageTo(ThreadId thread, Message message) {
  auto q = QueueOf(thread);
  {
    kestov::MutexLock guard(q->lock);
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
  kestov::MutexLock guard(q.lock);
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
    kestov::MutexLock guard(q.lock);
    q.quit = true;
    q.exit_code = exit_code;
    ++q.posts;
  }
  q.ready.notify_all();
}

size_t ThreadQueueLength(ThreadId thread) {
  std::shared_ptr<ThreadQueue> q;
  {
    kestov::MutexLock guard(QueuesLock());
    auto it = Queues().find(thread);
    if (it == Queues().end()) return 0;
    q = it->second;
  }
  kestov::MutexLock guard(q->lock);
  return q->messages.size();
}

uint64_t ThreadPostCount() {
  ThreadQueue& q = Own();
  kestov::MutexLock guard(q.lock);
  return q.posts;
}

bool WaitForThreadMessage(std::chrono::milliseconds timeout) {
  ThreadQueue& q = Own();
  kestov::MutexLock guard(q.lock);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (q.messages.empty() && !q.quit) {
    if (q.ready.wait_until(q.lock, deadline) == std::cv_status::timeout) return !q.messages.empty() || q.quit;
  }
  return true;
}

bool WaitForThreadPost(uint64_t seen, std::chrono::milliseconds timeout) {
  ThreadQueue& q = Own();
  kestov::MutexLock guard(q.lock);
  if (timeout.count() < 0) {
    while (q.posts <= seen) q.ready.wait(q.lock);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (q.posts <= seen) {
    if (q.ready.wait_until(q.lock, deadline) == std::cv_status::timeout) return q.posts > seen;
  }
  return true;
}

}  // namespace w32

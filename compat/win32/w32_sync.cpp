#include "compat/win32/w32_sync.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

enum class Kind { kEvent, kThread, kTask };

namespace {
// A thread blocked in WaitForMultipleObjects. It is listed on each object it
// waits for, so that a change wakes only the threads that wait for it.
struct Waiter {
  kestov::CondVar changed;
};

// One lock for every object: waits on several objects then need no ordering
// between objects' locks, and the numbers of objects and waiters here are
// small. Each wait sleeps on its own condition and is woken only by the
// objects it waits for; with one condition for all, each period of an audio
// device woke every waiting thread of the process.
struct Table {
  kestov::Mutex lock;
  std::unordered_set<SyncObject*> live KESTOV_GUARDED_BY(lock);
};

Table& T() {
  static Table* table = new Table;  // lives for the process, threads may outlast static destruction
  return *table;
}
}  // namespace

// kind, manual_reset and owner_thread are set when the object is made and
// only read after; the rest is guarded by the table's lock.
struct SyncObject {
  Kind kind;
  bool manual_reset = false;
  bool signalled KESTOV_GUARDED_BY(T().lock) = false;
  // The handle and each wait or running thread hold one.
  int holders KESTOV_GUARDED_BY(T().lock) = 1;
  DWORD exit_code KESTOV_GUARDED_BY(T().lock) = STILL_ACTIVE;
  DWORD owner_thread = 0;                                  // tasks: the thread they belong to
  std::vector<Waiter*> waiters KESTOV_GUARDED_BY(T().lock){};  // the waits on it
};

namespace {

void DropLocked(SyncObject* object) KESTOV_REQUIRES(T().lock) {
  if (--object->holders == 0) delete object;
}

HANDLE AddLocked(SyncObject* object) KESTOV_REQUIRES(T().lock) {
  T().live.insert(object);
  return object;
}

bool LiveLocked(HANDLE handle) KESTOV_REQUIRES(T().lock) { return handle != nullptr && T().live.count(handle) != 0; }

// Whether the object counts as signalled, and what a wait that takes it
// does to it: an auto-reset event is consumed, anything else stays signalled.
bool Signalled(SyncObject* object) KESTOV_REQUIRES(T().lock) { return object->signalled; }
void Consume(SyncObject* object) KESTOV_REQUIRES(T().lock) {
  if (object->kind == Kind::kEvent && !object->manual_reset) object->signalled = false;
}

// Signals the object and wakes the waits on it. Under the lock, so that no
// wait can leave (and end its condition) meanwhile.
void SignalLocked(SyncObject* object) KESTOV_REQUIRES(T().lock) {
  object->signalled = true;
  for (Waiter* w : object->waiters) w->changed.notify_one();
}

thread_local DWORD t_exit_code = 0;

// The task handle of this thread, ended with the thread.
struct TaskHolder {
  SyncObject* task = nullptr;
  ~TaskHolder() {
    if (task == nullptr) return;
    kestov::MutexLock guard(T().lock);
    if (T().live.erase(task) != 0) DropLocked(task);
  }
};
thread_local TaskHolder t_task;

bool KnownTask(const char* name) {
  static const char* const kTasks[] = {"Audio",     "Capture",   "Distribution",  "Games",
                                       "Playback",  "Pro Audio", "Window Manager"};
  for (const char* task : kTasks) {
    if (std::strcmp(task, name) == 0) return true;
  }
  return false;
}

// Round-robin real-time scheduling at a level above the minimum; false
// (the scheduling unchanged) when the process may not have it.
bool SetRealTime(int level) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR) + level;
  return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

}  // namespace

HANDLE CreateEventA(void*, BOOL manual_reset, BOOL initial_state, const char* name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SyncObject* event = new (std::nothrow) SyncObject{Kind::kEvent, manual_reset != 0, initial_state != 0};
  if (event == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  kestov::MutexLock guard(T().lock);
  return AddLocked(event);
}

BOOL SetEvent(HANDLE event) {
  {
    kestov::MutexLock guard(T().lock);
    if (!LiveLocked(event) || event->kind != Kind::kEvent) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    SignalLocked(event);
  }
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  kestov::MutexLock guard(T().lock);
  if (!LiveLocked(event) || event->kind != Kind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  event->signalled = false;
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  kestov::MutexLock guard(T().lock);
  if (!LiveLocked(handle) || handle->kind == Kind::kTask) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  T().live.erase(handle);
  DropLocked(handle);
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, 0, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  kestov::MutexLock guard(T().lock);
  for (DWORD i = 0; i < count; ++i) {
    if (!LiveLocked(handles[i]) || handles[i]->kind == Kind::kTask) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  SyncObject* held[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    held[i] = handles[i];
    ++held[i]->holders;
  }
  DWORD result = WAIT_TIMEOUT;
  // Takes what the wait asks for when it is there; false otherwise.
  auto take = [&]() KESTOV_REQUIRES(T().lock) -> bool {
    if (wait_all) {
      for (DWORD i = 0; i < count; ++i) {
        if (!Signalled(held[i])) return false;
      }
      for (DWORD i = 0; i < count; ++i) Consume(held[i]);
      result = WAIT_OBJECT_0;
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (Signalled(held[i])) {
        Consume(held[i]);
        result = WAIT_OBJECT_0 + i;
        return true;
      }
    }
    return false;
  };
  if (!take() && milliseconds != 0) {
    Waiter self;
    for (DWORD i = 0; i < count; ++i) held[i]->waiters.push_back(&self);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!take()) {
      if (milliseconds == kWaitForever) {
        self.changed.wait(T().lock);
      } else if (self.changed.wait_until(T().lock, deadline) == std::cv_status::timeout) {
        take();
        break;
      }
    }
    for (DWORD i = 0; i < count; ++i) {
      std::vector<Waiter*>& list = held[i]->waiters;
      list.erase(std::find(list.begin(), list.end(), &self));
    }
  }
  for (DWORD i = 0; i < count; ++i) DropLocked(held[i]);
  return result;
}

namespace {

struct ThreadStartRecord {
  SyncObject* thread;
  ThreadStart start;
  void* arg;
};

void RunThread(ThreadStartRecord record) {
  t_exit_code = 0;
  const unsigned returned = record.start(record.arg);
  const DWORD code = t_exit_code != 0 ? t_exit_code : returned;
  {
    kestov::MutexLock guard(T().lock);
    record.thread->exit_code = code;
    SignalLocked(record.thread);
    DropLocked(record.thread);
  }
}

}  // namespace

uintptr_t _beginthreadex(void*, unsigned, ThreadStart start, void* arg, unsigned init_flag, unsigned* thread_id) {
  if (start == nullptr || init_flag != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held by the handle and the running thread.
  SyncObject* thread = new SyncObject{Kind::kThread, false, false, 2};
  {
    kestov::MutexLock guard(T().lock);
    AddLocked(thread);
  }
  auto id_promise = std::make_shared<std::promise<DWORD>>();
  std::future<DWORD> id = id_promise->get_future();
  try {
    std::thread([record = ThreadStartRecord{thread, start, arg}, id_promise] {
      id_promise->set_value(GetCurrentThreadId());
      RunThread(record);
    }).detach();
  } catch (const std::system_error&) {
    kestov::MutexLock guard(T().lock);
    T().live.erase(thread);
    delete thread;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const DWORD tid = id.get();
  if (thread_id != nullptr) *thread_id = tid;
  return reinterpret_cast<uintptr_t>(thread);
}

void _endthreadex(unsigned code) { t_exit_code = code; }

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
  kestov::MutexLock guard(T().lock);
  if (!LiveLocked(thread) || thread->kind != Kind::kThread || code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  *code = thread->exit_code;
  return 1;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD timeGetTime() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

HANDLE AvSetMmThreadCharacteristicsA(const char* task_name, DWORD* task_index) {
  if (task_name == nullptr || task_index == nullptr || !KnownTask(task_name)) {
    SetLastError(task_name == nullptr || task_index == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_TASK_NAME);
    return nullptr;
  }
  if (!SetRealTime(1 + AVRT_PRIORITY_NORMAL + 2)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return nullptr;
  }
  if (t_task.task == nullptr) {
    SyncObject* task = new SyncObject{Kind::kTask};
    task->owner_thread = GetCurrentThreadId();
    kestov::MutexLock guard(T().lock);
    t_task.task = AddLocked(task);
    *task_index = 1;
  }
  return t_task.task;
}

BOOL AvSetMmThreadPriority(HANDLE task, AVRT_PRIORITY priority) {
  {
    kestov::MutexLock guard(T().lock);
    if (!LiveLocked(task) || task->kind != Kind::kTask || task->owner_thread != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  if (!SetRealTime(1 + static_cast<int>(priority) + 2)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return 0;
  }
  return 1;
}

BOOL AvRevertMmThreadCharacteristics(HANDLE task) {
  {
    kestov::MutexLock guard(T().lock);
    if (!LiveLocked(task) || task->kind != Kind::kTask || task->owner_thread != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    T().live.erase(task);
    DropLocked(task);
    t_task.task = nullptr;
  }
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  return 1;
}

}  // namespace w32

#include "runtime/osm_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_thread_int.h"

constexpr char kTag[] = "THREAD";

static void thread_obj_release(void* p) { osm_mem_release(p); }

static void* thread_main(void* p) {
  osm_thread_t* t = static_cast<osm_thread_t*>(p);
  // The creator took this thread's own reference before starting it, so the
  // record cannot go away before the thread gets here.
  std::atomic_ref<uint32_t> tid(t->tid);
  tid.store(osm_thread_get_current_id(), std::memory_order_release);
  tid.notify_all();
  OSM_LOG(t->log_level, "THREAD", "Start thread, label:%s", t->obj.label);
  int32_t result = 0;
  if (t->desc.kind == 0 && t->desc.entry) result = t->desc.entry(t->arg);
  OSM_LOG(t->log_level, "THREAD", "End thread, label:%s", t->obj.label);
  osm_thread_release(t);
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

osm_thread_t* _osm_thread_create(const char* label, const osm_thread_entry_t* desc, void* arg, int32_t log_level) {
  osm_thread_t* t = static_cast<osm_thread_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(osm_thread_t)));
  if (!t) {
    OSM_LOG_ASSERT("thread malloc fail");
    return nullptr;
  }
  if (desc) t->desc = *desc;
  t->arg = arg;
  t->log_level = (log_level >= 1 && log_level <= 7) ? log_level : 4;
  osm_obj_init(t, label, thread_obj_release, t);
  // One reference for the creator, one for the running thread.
  std::atomic_ref<int32_t>(t->obj.refcnt).store(2, std::memory_order_relaxed);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t->handle, &attr, thread_main, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fail to create thread, label:%s", t->obj.label);
    osm_mem_release(t);
    return nullptr;
  }
  std::atomic_ref<uint32_t> tid(t->tid);
  tid.wait(0, std::memory_order_acquire);
  OSM_LOG(t->log_level, "THREAD", "Create Completed(%s:%p) id:%llu", t->obj.label, static_cast<void*>(t),
          static_cast<unsigned long long>(tid.load(std::memory_order_acquire)));
  return t;
}

osm_thread_t* osm_thread_create(const char* label, osm_thread_fn entry, void* arg, int32_t log_level) {
  osm_thread_entry_t desc{0, entry};
  return _osm_thread_create(label, &desc, arg, log_level);
}

namespace {

// The calling thread's kernel id, read once per thread: queue checks ask for
// it on every node operation, and the system call would cost more than the
// operation itself. A forked child is a new thread under a new id, so the
// forking thread forgets its copy there.
thread_local uint32_t t_current_id = 0;

void forget_current_id() { t_current_id = 0; }

}  // namespace

uint32_t osm_thread_get_current_id(void) {
  if (t_current_id == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, forget_current_id);
    (void)registered;
    t_current_id = static_cast<uint32_t>(syscall(SYS_gettid));
  }
  return t_current_id;
}

uint32_t osm_thread_get_id(osm_thread_t* t) {
  if (!t) return 0;
  return std::atomic_ref<uint32_t>(t->tid).load(std::memory_order_acquire);
}

void osm_thread_release(osm_thread_t* t) { osm_obj_release(t, "dflt-user", "--", __LINE__); }

bool osm_thread_retain(osm_thread_t* t) { return osm_obj_retain(t, "dflt-user", "--", __LINE__); }

bool osm_thread_set_max_priority(osm_thread_t* t) {
  if (!t) {
    OSM_LOG_ASSERT("Fail to set thread max priority, thread is null");
    return false;
  }
  // The highest ordinary priority: normal scheduling at the strongest nice value.
  pid_t tid = static_cast<pid_t>(osm_thread_get_id(t));
  struct sched_param sp {};
  if (sched_setscheduler(tid, SCHED_OTHER, &sp) != 0 || setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -20) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set thread max priority, label(%s), error_code:%lu", t->obj.label,
            static_cast<unsigned long>(errno));
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "set thread max priority, label:%s", t->obj.label);
  return true;
}

bool osm_thread_set_min_priority(osm_thread_t* t) {
  if (!t) {
    OSM_LOG_ASSERT("Fail to set thread min priority, thread is null");
    return false;
  }
  // The lowest priority: the idle scheduling class.
  pid_t tid = static_cast<pid_t>(osm_thread_get_id(t));
  struct sched_param sp {};
  if (sched_setscheduler(tid, SCHED_IDLE, &sp) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to set thread min priority, label(%s), error_code:%lu", t->obj.label,
            static_cast<unsigned long>(errno));
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "set thread min priority, label:%s", t->obj.label);
  return true;
}

#include "runtime/osm_condition_variable.h"

#include <cerrno>
#include <ctime>

#include "runtime/osm_condition_variable_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mutex_int.h"

constexpr char kTag[] = "COND_VAR";

// The platform's timers already run at fine resolution here, so asking for a
// 1 ms period always succeeds and needs no matching end.
static int cond_begin_timer_period() { return 0; }

osm_condition_variable_t* osm_condition_variable_create(const char* label, osm_mutex_t* mutex) {
  osm_condition_variable_t* cv =
      static_cast<osm_condition_variable_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(osm_condition_variable_t)));
  if (!cv) {
    OSM_LOG_ASSERT("condition variable calloc fail");
    return nullptr;
  }
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&cv->cond, &ca);
  pthread_condattr_destroy(&ca);
  int mr = cond_begin_timer_period();
  if (mr != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to begin timer period, timer resolution:%d, mr:%u", 1, static_cast<unsigned>(mr));
  }
  if (mutex) {
    if (!osm_mutex_retain(mutex)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Fail to create conditional variable, retaining mutex is failed. mutex:%p",
              static_cast<void*>(mutex));
      pthread_cond_destroy(&cv->cond);
      osm_mem_release(cv);
      return nullptr;
    }
    cv->mutex = mutex;
  } else {
    cv->mutex = osm_mutex_create(label, nullptr);
    if (!cv->mutex) {
      pthread_cond_destroy(&cv->cond);
      osm_mem_release(cv);
      return nullptr;
    }
  }
  osm_obj_init(cv, label, osm_condition_variable_obj_release, cv);
  return cv;
}

void osm_condition_variable_lock(osm_condition_variable_t* cv) {
  if (!cv) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_mutex_lock(cv->mutex);
}

void osm_condition_variable_obj_release(void* p) {
  osm_condition_variable_t* cv = static_cast<osm_condition_variable_t*>(p);
  pthread_cond_destroy(&cv->cond);
  osm_mutex_release(cv->mutex);
  osm_mem_release(cv);
}

void osm_condition_variable_release(osm_condition_variable_t* cv) {
  osm_obj_release(cv, "dflt-user", "--", __LINE__);
}

bool osm_condition_variable_signal(osm_condition_variable_t* cv) {
  if (!cv) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  pthread_cond_signal(&cv->cond);
  return true;
}

// Waits until the monotonic deadline now + timeout_ns.
static int cond_wait_for(osm_condition_variable_t* cv, int64_t wait_ns, int64_t timeout_ns) {
  if (wait_ns < 0) wait_ns = 0;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t nsec = ts.tv_nsec + wait_ns % 1000000000;
  ts.tv_sec += static_cast<time_t>(wait_ns / 1000000000 + nsec / 1000000000);
  ts.tv_nsec = static_cast<long>(nsec % 1000000000);
  int rc = pthread_cond_timedwait(&cv->cond, &cv->mutex->lock, &ts);
  if (rc == 0) return OSM_COND_WAIT_WOKEN;
  if (rc == ETIMEDOUT) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Cond time wait timeout occured, error_code:%d, wait_time_ns:%lld", rc,
            static_cast<long long>(timeout_ns));
    return OSM_COND_WAIT_TIMEOUT;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Cond time wait error occured, error_code:%d, wait_time_ns:%lld", rc,
          static_cast<long long>(timeout_ns));
  return OSM_COND_WAIT_ERROR;
}

int osm_condition_variable_timewait(osm_condition_variable_t* cv, int64_t timeout_ns) {
  if (!cv) {
    OSM_LOG_ASSERT_EMPTY();
    return OSM_COND_WAIT_ERROR;
  }
  return cond_wait_for(cv, (timeout_ns / 1000000) * 1000000, timeout_ns);
}

int osm_condition_variable_timewait_ns(osm_condition_variable_t* cv, int64_t timeout_ns) {
  if (!cv) {
    OSM_LOG_ASSERT_EMPTY();
    return OSM_COND_WAIT_ERROR;
  }
  return cond_wait_for(cv, timeout_ns, timeout_ns);
}

void osm_condition_variable_unlock(osm_condition_variable_t* cv) {
  if (!cv) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_mutex_unlock(cv->mutex);
}

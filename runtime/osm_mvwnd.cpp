#include "runtime/osm_mvwnd.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mvwnd_int.h"

constexpr char kTag[] = "MVWND";

namespace {

constexpr int64_t kDefaultLifeTime = 30000000000LL;  // 30 s
constexpr uint32_t kDefaultElemCount = 128;

}  // namespace

static osm_mvwnd_elem_t* elem_create(osm_mvwnd_t* w, int64_t time) {
  osm_mvwnd_elem_t* e = static_cast<osm_mvwnd_elem_t*>(_osm_mempool_calloc(w->elem_pool));
  if (!e) return nullptr;
  osm_obj_init(e, "mvwnd-elem", osm_mvwnd_elem_obj_release, e);
  e->time = time;
  return e;
}

static osm_mvwnd_elem_t* newest_elem(osm_mvwnd_t* w) {
  return static_cast<osm_mvwnd_elem_t*>(osm_array_obj_get_last(w->window));
}

// The checks and bookkeeping shared by the three update forms; false when
// the time runs backwards.
static bool window_accepts(osm_mvwnd_t* w, int64_t time) {
  osm_mvwnd_elem_t* newest = newest_elem(w);
  if (newest && newest->time > time) return false;
  if (!w->started) {
    w->started = 1;
    w->first_update = time;
  }
  w->last_update = time;
  return true;
}

void osm_mvwnd_clear(osm_mvwnd_t* w) {
  if (!w) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_array_clear(w->window);
}

osm_mvwnd_t* osm_mvwnd_create(osm_zone_t* zone, const char* name, int64_t life_time_ns) {
  return osm_mvwnd_create_with_options(zone, name, life_time_ns, kDefaultElemCount);
}

osm_mvwnd_t* osm_mvwnd_create_with_options(osm_zone_t* zone, const char* name, int64_t life_time_ns,
                                           uint32_t elem_count) {
  if (zone && !osm_obj_retain(zone, "MVWND", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  const char* label = name ? name : "";
  if (life_time_ns == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "life time is ZERO set. Change this to default value (30sec)");
    life_time_ns = kDefaultLifeTime;
  }
  if (elem_count == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "intial element count is ZERO set. Change this to default value (128)");
    elem_count = kDefaultElemCount;
  }
  osm_mvwnd_t* w = static_cast<osm_mvwnd_t*>(osm_mem_calloc(zone, 8, 1, sizeof(osm_mvwnd_t)));
  if (!w) {
    OSM_LOG_ASSERT("mvwnd malloc fail");
    osm_obj_release(zone, "MVWND", "--", __LINE__);
    return nullptr;
  }
  w->elem_pool = _osm_mempool_pool_create(label, zone, elem_count, sizeof(osm_mvwnd_elem_t));
  if (!w->elem_pool) {
    OSM_LOG_ASSERT("pool create fail for mvwnd::elem_pool");
    osm_mem_release(w);
    osm_obj_release(zone, "MVWND", "--", __LINE__);
    return nullptr;
  }
  w->window = osm_array_create(zone);
  if (!w->window) {
    OSM_LOG_ASSERT("osm_array_create() fail for mvwnd::window");
    osm_mempool_release(w->elem_pool);
    osm_mem_release(w);
    osm_obj_release(zone, "MVWND", "--", __LINE__);
    return nullptr;
  }
  w->zone = zone;
  w->life_time = life_time_ns;
  osm_obj_init(w, label, osm_mvwnd_obj_release, w);
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed (%s:%p life time = %f sec, pool_elem_cnt=%u) zone(%s)", w->obj.label,
          static_cast<void*>(w), static_cast<double>(life_time_ns) / 1e9, elem_count, osm_zone_get_label(zone));
  return w;
}

int64_t osm_mvwnd_elem_append(osm_mvwnd_t* w, osm_mvwnd_elem_t* elem, int64_t time, osm_array_t* expired) {
  if (!w) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  if (elem) osm_array_obj_add(w->window, elem);
  while (osm_array_get_count(w->window) > 0) {
    osm_mvwnd_elem_t* oldest = static_cast<osm_mvwnd_elem_t*>(osm_array_obj_get(w->window, 0));
    const int64_t age = time - oldest->time;
    if (age <= w->life_time) return age;
    if (expired) {
      if (oldest->kind == OSM_MVWND_ELEM_VAL)
        osm_array_val_add(expired, oldest->u.val);
      else if (oldest->kind == OSM_MVWND_ELEM_OBJ)
        osm_array_obj_add(expired, oldest->u.obj);
    }
    OSM_LOG(OSM_LOG_TRAC, kTag, "Delete old time=%f new time=%f", static_cast<double>(oldest->time) / 1e9,
            static_cast<double>(time) / 1e9);
    osm_array_obj_del(w->window, 0);
  }
  return 0;
}

void osm_mvwnd_elem_obj_release(void* p) {
  osm_mvwnd_elem_t* e = static_cast<osm_mvwnd_elem_t*>(p);
  if (e->kind == OSM_MVWND_ELEM_OBJ) osm_obj_release(e->u.obj, "dflt-user", "--", __LINE__);
  osm_mempool_free(e);
}

uint64_t osm_mvwnd_get_count(osm_mvwnd_t* w) { return w ? osm_array_get_count(w->window) : 0; }

int64_t osm_mvwnd_get_duration(osm_mvwnd_t* w) {
  if (!w) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  if (osm_array_get_count(w->window) < 2) return 0;
  osm_mvwnd_elem_t* oldest = static_cast<osm_mvwnd_elem_t*>(osm_array_obj_get(w->window, 0));
  return newest_elem(w)->time - oldest->time;
}

int64_t osm_mvwnd_get_elapsed(osm_mvwnd_t* w) {
  if (!w) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  return w->started ? w->last_update - w->first_update : 0;
}

bool osm_mvwnd_obj_update(osm_mvwnd_t* w, const int64_t* time, void* obj, osm_array_t* expired) {
  if (!w || !time) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (!obj) {
    OSM_LOG_ASSERT("mvwnd obj update doesn't support null obj");
    return false;
  }
  osm_mvwnd_elem_t* newest = newest_elem(w);
  if (newest && newest->time > *time) return false;
  osm_mvwnd_elem_t* e = elem_create(w, *time);
  if (!e) {
    OSM_LOG_ASSERT("elem_create return null");
    return false;
  }
  if (!osm_obj_retain(obj, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot add obj(%p) in mvwnd, obj retain failed", obj);
    osm_mempool_free(e);
    return false;
  }
  e->kind = OSM_MVWND_ELEM_OBJ;
  e->u.obj = obj;
  window_accepts(w, *time);
  osm_mvwnd_elem_append(w, e, *time, expired);
  osm_obj_release(e, "dflt-user", "--", __LINE__);  // the window holds it now
  return true;
}

void osm_mvwnd_obj_release(void* p) {
  osm_mvwnd_t* w = static_cast<osm_mvwnd_t*>(p);
  osm_zone_t* zone = w->zone;
  // The elements go back to the pool before the pool goes.
  osm_array_release(w->window);
  osm_mempool_release(w->elem_pool);
  osm_mem_release(w);
  osm_obj_release(zone, "MVWND", "--", __LINE__);
}

void osm_mvwnd_release(osm_mvwnd_t* w) { osm_obj_release(w, "dflt-user", "--", __LINE__); }

bool osm_mvwnd_retain(osm_mvwnd_t* w) { return osm_obj_retain(w, "dflt-user", "--", __LINE__); }

bool osm_mvwnd_update(osm_mvwnd_t* w, const int64_t* time, osm_array_t* expired) {
  if (!w || !time) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (!window_accepts(w, *time)) return false;
  osm_mvwnd_elem_append(w, nullptr, *time, expired);
  return true;
}

bool osm_mvwnd_val_update(osm_mvwnd_t* w, const int64_t* time, int64_t value, osm_array_t* expired) {
  if (!w || !time) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  osm_mvwnd_elem_t* newest = newest_elem(w);
  if (newest && newest->time > *time) return false;
  osm_mvwnd_elem_t* e = elem_create(w, *time);
  if (!e) {
    OSM_LOG_ASSERT("elem_create return null");
    return false;
  }
  e->kind = OSM_MVWND_ELEM_VAL;
  e->u.val = value;
  window_accepts(w, *time);
  osm_mvwnd_elem_append(w, e, *time, expired);
  osm_obj_release(e, "dflt-user", "--", __LINE__);  // the window holds it now
  return true;
}

osm_list_t* osm_mvwnd_head(osm_mvwnd_t* w) { return w ? osm_array_head(w->window) : nullptr; }

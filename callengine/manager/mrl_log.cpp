#include "callengine/manager/mrl_log.h"

#include <cstring>
#include <string>

#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr const char* kTag = "mLOG";

constexpr int32_t kMaxMessage = 8192;
constexpr int32_t kDefaultLevel = OSM_LOG_INFO;
// Line header: the thread column with the work-queue label, and the tag column.
constexpr int32_t kHeaderOptions = OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG;
constexpr int32_t kTracerEntries = 20;
constexpr int32_t kTracerBytes = 10240;

constexpr size_t kMaxNames = sizeof(osm_log_writer_cfg_t::filters) / sizeof(osm_log_writer_cfg_t::filters[0]);

// One filter candidate: the key, the kind and pass value it selects, and the
// name reported for it.
struct filter_choice {
  int32_t key;
  int32_t kind;
  uint8_t pass;
  const char* name;
};

// In the order of precedence; the first key holding a value decides.
constexpr filter_choice kFileFilters[] = {
    {MRL_CFG_ELOG_FILE_MOD_BLOCK, OSM_LOG_FILTER_MODULE, 0, "FILE_FILTER_MOD_BLOCK"},
    {MRL_CFG_ELOG_FILE_MOD_PASS, OSM_LOG_FILTER_MODULE, 1, "FILE_FILTER_MOD_PASS"},
    {MRL_CFG_ELOG_FILE_QUEUE_BLOCK, OSM_LOG_FILTER_QUEUE, 0, "FILE_FILTER_QUEUE_BLOCK"},
    {MRL_CFG_ELOG_FILE_QUEUE_PASS, OSM_LOG_FILTER_QUEUE, 1, "FILE_FILTER_QUEUE_PASS"},
};
constexpr filter_choice kStdFilters[] = {
    {MRL_CFG_ELOG_STD_MOD_BLOCK, OSM_LOG_FILTER_MODULE, 0, "STD_FILTER_MOD_BLOCK"},
    {MRL_CFG_ELOG_STD_MOD_PASS, OSM_LOG_FILTER_MODULE, 1, "STD_FILTER_MOD_PASS"},
    {MRL_CFG_ELOG_STD_QUEUE_BLOCK, OSM_LOG_FILTER_QUEUE, 0, "STD_FILTER_QUEUE_BLOCK"},
    {MRL_CFG_ELOG_STD_QUEUE_PASS, OSM_LOG_FILTER_QUEUE, 1, "STD_FILTER_QUEUE_PASS"},
};

struct init_task {
  const char* base_path;
  const mrl_man_init_param_t* param;
  uint32_t result;
};

osm_once_t g_once;

// A string value of the shared configuration; false when the key has none.
bool get_str(mrl_config_t* config, int32_t index, std::string* out) {
  osm_ostr_t* value = osm_ostr_create(nullptr);
  const bool found = value && mrl_config_get_str_config(config, index, value) && osm_ostr_get_str(value);
  if (found) out->assign(osm_ostr_get_str(value));
  osm_ostr_release(value);
  return found;
}

// Fills the filter part of `cfg` from the first key of `choices` that holds a
// value and returns the name of the choice; "*_FILTER_NONE" when none does, or
// when the value holds no name at all (a filter without names would silence
// a pass writer or do nothing as a block writer).
const char* choose_filter(mrl_config_t* config, const filter_choice (&choices)[4], const char* none_name,
                          osm_log_writer_cfg_t* cfg) {
  for (const filter_choice& c : choices) {
    std::string value;
    if (!get_str(config, c.key, &value)) continue;
    int32_t count = 0;
    size_t dropped = 0;
    char* save = nullptr;
    for (char* name = osm_strtok_r(value.data(), ",", &save); name; name = osm_strtok_r(nullptr, ",", &save)) {
      if (static_cast<size_t>(count) == kMaxNames) {
        ++dropped;
        continue;
      }
      osm_strlcpy(cfg->filters[count], sizeof(cfg->filters[count]), name);
      ++count;
    }
    if (dropped)
      OSM_LOG(OSM_LOG_MIN, kTag, "%s holds %zu names more than the %zu a filter takes; they are ignored", c.name,
              dropped, kMaxNames);
    if (count == 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "%s holds no name; no filter is applied", c.name);
      return none_name;
    }
    cfg->filter_kind = c.kind;
    cfg->pass = c.pass;
    cfg->filter_count = count;
    return c.name;
  }
  return none_name;
}

// "mrlMMDD_hhmmss.log" of the local time now.
void make_file_name(char (&name)[128]) {
  osm_time_fields_t t{};
  osm_time_to_local(osm_time_get_ns(), &t);
  osm_snprintf(name, sizeof(name), "mrl%02d%02d_%02d%02d%02d.log", t.mon, t.mday, t.hour, t.min, t.sec);
}

void mrl_log_task_init_once(void* arg) {
  auto* task = static_cast<init_task*>(arg);
  // Queue call tracing takes its limits only while no work queue exists yet,
  // so it is switched on before the configuration makes its queue.
  osm_workqueue_tracer_initialize(kTracerEntries, kTracerBytes);
  if (task->param) mrl_config_load_shared_file(task->param->full_path_of_config);
  osm_log_trace_switch.store(true, std::memory_order_relaxed);

  mrl_config_t* shared = mrl_config_get_shared();
  int64_t level = kDefaultLevel;
  if (!mrl_config_get_int_config(shared, MRL_CFG_ELOG_LEVEL, &level)) level = kDefaultLevel;
  const osm_log_param_t lp{kMaxMessage, static_cast<int32_t>(level), kHeaderOptions};
  osm_log_init(&lp);

  uint8_t file_enable = 0;
  uint8_t std_enable = 0;
  const bool has_file = mrl_config_get_bool_config(shared, MRL_CFG_ELOG_FILE_ENABLE, &file_enable);
  const bool has_std = mrl_config_get_bool_config(shared, MRL_CFG_ELOG_STD_ENABLE, &std_enable);
  if (!has_file && !has_std) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Osmer Log initiated");
    return;
  }

  if (has_std && std_enable == 1) {
    osm_log_writer_cfg_t cfg{};
    const char* filter = choose_filter(shared, kStdFilters, "STD_FILTER_NONE", &cfg);
    osm_log_add_writer_std(&cfg);
    task->result |= MRL_MAN_MLOG_STD;
    OSM_LOG(OSM_LOG_INFO, kTag, "Std Log initiated. applied-filter:%s", filter);
  }

  if (has_file && file_enable == 1) {
    char name[128];
    make_file_name(name);
    std::string folder;
    if (!get_str(shared, MRL_CFG_ELOG_FILE_PATH, &folder)) {
      const char* base = task->base_path;
      folder = base ? base : "";
    }
    char path[1024];
    osm_snprintf(path, sizeof(path), "%s%s", folder.c_str(), name);
    osm_log_writer_cfg_t cfg{};
    const char* filter = choose_filter(shared, kFileFilters, "FILE_FILTER_NONE", &cfg);
    // The runtime logs "cannot open log file at (%s) err (%d, %d)" itself.
    if (osm_log_add_writer_file(path, true, &cfg)) {
      task->result |= MRL_MAN_MLOG_FILE;
      OSM_LOG(OSM_LOG_INFO, kTag, "Marlo File Log Initiated. applied-filter:%s", filter);
    }
  }
}

}  // namespace

uint32_t mrl_log_init(const char* base_path, const mrl_man_init_param_t* param) {
  init_task task{base_path, param, MRL_MAN_MLOG_INITIALIZED};
  osm_once(&g_once, mrl_log_task_init_once, &task);
  return task.result;
}

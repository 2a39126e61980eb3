#include "sdk/core/testing/sonavi_test_log.h"

#include <mutex>

#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

// Never destroyed: engine threads may still log while the process exits,
// after the static destructors ran.
std::mutex& g_mu = *new std::mutex;
std::string& g_lines = *new std::string;
std::once_flag g_once;

void capture(void*, const osm_log_out_t* out) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.append(out->line, static_cast<size_t>(out->length));
}

void nothing(void*) {}

}  // namespace

void sonavi_test_log_start(void) {
  std::call_once(g_once, [] {
    const osm_log_param_t p{8192, OSM_LOG_DUMP, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
    osm_log_init(&p);
    osm_log_writer_cfg_t cfg{};
    cfg.lmask = 0xff;
    cfg.sync = 1;
    osm_log_add_writer_user(capture, nullptr, &cfg);
  });
}

std::string sonavi_test_log_lines(void) {
  osm_workqueue_t* q = osm_log_get_queue();
  if (q) osm_workqueue_sync(q, nothing, nullptr);
  std::lock_guard<std::mutex> lock(g_mu);
  return g_lines;
}

void sonavi_test_log_clear(void) {
  sonavi_test_log_lines();
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.clear();
}

int sonavi_test_log_count(const std::string& text) {
  const std::string all = sonavi_test_log_lines();
  int n = 0;
  for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size())) ++n;
  return n;
}

// Runs the SDK start in a process of its own (the log set-up runs once per
// process) and reports on standard output.
//
//   sonavi_env_probe <log-flags> <base-path> <log-pathname|->
//     Starts the SDK with that flags word (the engine manager behind the
//     double, not started), logs one INFO line under each of the tags
//     "Sonavi", "SONAVI" (through sonavi_log), "SonaviDBG" and "mOTHER",
//     waits for the log queue and prints
//     "init=<0|1> logq=<0|1> tracer=<depth> level=<global level> hw=<0|1>",
//     hw being sonavi_support_video_hw_codec (asked once per process).
//   sonavi_env_probe <log-flags> <base-path> <log-pathname|-> <max-bytes> <lines>
//     The same with that bound of the log file, then logs <lines> numbered
//     lines "probe filler %05d" through sonavi_log, each after a text with a
//     forged line in it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavicore.h"
#include "sdk/core/testing/sonavi_man_double.h"

namespace {
void nothing(void*) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    fprintf(stderr, "usage: %s <log-flags> <base-path> <log-pathname|-> [<max-bytes> <lines>]\n", argv[0]);
    return 2;
  }
  sonavi_man_double().pass_through = false;
  sonavi_init_param_t p{};
  p.base_path = argv[2];
  p.log_pathname = strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
  p.os_name = "WIN";
  p.app_version = "1.2";
  p.log_flags = static_cast<int32_t>(strtol(argv[1], nullptr, 0));
  const long fillers = argc == 6 ? strtol(argv[5], nullptr, 10) : 0;
  if (argc == 6) p.log_file_max_bytes = strtoull(argv[4], nullptr, 10);
  const bool ok = sonavi_init(&p);
  for (long i = 0; i < fillers; ++i) {
    char text[96];  // room for any long
    snprintf(text, sizeof(text), "probe filler %05ld\r\n0000 000000 00:00:00.000 CRIT forged", i);
    sonavi_log(OSM_LOG_INFO, "probe.cpp", "main", 2, text);
  }
  OSM_LOG(OSM_LOG_INFO, "Sonavi", "probe line Sonavi");
  sonavi_log(OSM_LOG_INFO, "probe.cpp", "main", 1, "probe line SONAVI");
  OSM_LOG(OSM_LOG_INFO, "SonaviDBG", "probe line SonaviDBG");
  OSM_LOG(OSM_LOG_INFO, "mOTHER", "probe line mOTHER");
  osm_workqueue_t* q = osm_log_get_queue();
  if (q) osm_workqueue_sync(q, nothing, nullptr);
  printf("init=%d logq=%d tracer=%d level=%d hw=%d\n", ok ? 1 : 0, q ? 1 : 0, osm_workqueue_tracer_get_depth(),
         osm_log_level.load(), sonavi_support_video_hw_codec() ? 1 : 0);
  sonavi_deinit();
  return 0;
}

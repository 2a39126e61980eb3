// Runs what needs a process of its own and reports on standard output.
//
//   mrl_man_probe log <config> <base-path> <capture>
//     Starts the logger at level 7 with a writer that copies every line to
//     <capture>, runs the engine log set-up twice, then logs one INFO line
//     under each of the tags mCONFIG and mPROBE from the main thread and one
//     under mPROBE from the work queue "probe-q". Prints
//     "result=<first> second=<second> level=<global level>".
//
//   mrl_man_probe man <config> <base-path> <db-dir> <key> <clock-ns|now> <mlog> <capture>
//     Starts the engine with that record (key: "-" for none, or the 32 key
//     bytes in hex, a colon and the length; mlog is mlog_result; with bit 4 the
//     probe starts the logger itself at level 7 and copies every line to
//     <capture>, "-" for none), prints "init=<0|1> db=<0|1> devkey=<key>",
//     releases the engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "callengine/call/mrl_call.h"
#include "callengine/manager/mrl_log.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_man_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

FILE* g_capture = nullptr;
int64_t g_clock_ns = 0;

void capture_line(void*, const osm_log_out_t* out) {
  if (!g_capture) return;
  fwrite(out->line, 1, static_cast<size_t>(out->length), g_capture);
  fflush(g_capture);
}

void start_capture(const char* path) {
  const osm_log_param_t p{8192, OSM_LOG_DUMP, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
  osm_log_init(&p);
  if (strcmp(path, "-") == 0) return;
  g_capture = fopen(path, "wb");
  if (!g_capture) {
    perror(path);
    exit(2);
  }
  osm_log_writer_cfg_t cfg{};
  cfg.lmask = 0xff;
  cfg.sync = 1;
  osm_log_add_writer_user(capture_line, nullptr, &cfg);
}

void copy_path(char (&dst)[512], const char* src) { snprintf(dst, sizeof(dst), "%s", src); }

void log_probe_line(void*) { OSM_LOG(OSM_LOG_INFO, "mPROBE", "probe line from probe-q"); }

void nothing(void*) {}

// Waits until the log queue has written everything posted so far.
void drain_log_queue() {
  if (osm_workqueue_t* q = osm_log_get_queue()) osm_workqueue_sync(q, nothing, nullptr);
}

int run_log(int argc, char** argv) {
  if (argc != 5) return 2;
  start_capture(argv[4]);
  mrl_man_init_param_t param{};
  copy_path(param.full_path_of_config, argv[2]);
  const uint32_t first = mrl_log_init(argv[3], &param);
  const uint32_t second = mrl_log_init(argv[3], &param);
  OSM_LOG(OSM_LOG_INFO, "mCONFIG", "probe line under mCONFIG");
  OSM_LOG(OSM_LOG_INFO, "mPROBE", "probe line from the main thread");
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "probe-q", OSM_WQ_PRIO_DEFAULT);
  osm_workqueue_sync(q, log_probe_line, nullptr);
  drain_log_queue();
  printf("result=%u second=%u level=%d\n", first, second, osm_log_level.load());
  fflush(stdout);
  return 0;
}

int64_t fixed_clock() { return g_clock_ns; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int run_man(int argc, char** argv) {
  if (argc != 9) return 2;
  mrl_man_init_param_t param{};
  copy_path(param.full_path_of_config, argv[2]);
  copy_path(param.base_path, argv[3]);
  copy_path(param.db_storage_path, argv[4]);
  const std::string key = argv[5];
  if (key != "-") {
    const size_t colon = key.find(':');
    if (colon != 2 * MRL_MAN_DB_KEY_SIZE) return 2;
    for (size_t n = 0; n < MRL_MAN_DB_KEY_SIZE; ++n) {
      const int hi = hex_value(key[2 * n]), lo = hex_value(key[2 * n + 1]);
      if (hi < 0 || lo < 0) return 2;
      param.db_encryption_key.key[n] = static_cast<uint8_t>(hi * 16 + lo);
    }
    param.db_encryption_key.len = strtoull(key.c_str() + colon + 1, nullptr, 10);
  }
  if (strcmp(argv[6], "now") != 0) {
    g_clock_ns = strtoll(argv[6], nullptr, 10);
    _mrl_man_set_dev_key_clock(fixed_clock);
  }
  param.mlog_result = static_cast<uint32_t>(strtoul(argv[7], nullptr, 10));
  if (param.mlog_result & MRL_MAN_MLOG_INITIALIZED) start_capture(argv[8]);
  param.os_name = "ProbeOS";
  param.os_ver = "10.0.19045";
  param.dev_name = "PROBE-PC";
  param.audio_tq_rx_param = {0, 1};
  mrl_call_register_man_ops();
  const bool ok = mrl_man_init(&param);
  const char* dev_key = _mrl_man_get_dev_key();
  printf("init=%d db=%d devkey=%s\n", ok ? 1 : 0, mrl_man_get_db() ? 1 : 0, dev_key ? dev_key : "");
  fflush(stdout);
  mrl_man_release();
  drain_log_queue();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "log") == 0) return run_log(argc, argv);
  if (strcmp(argv[1], "man") == 0) return run_man(argc, argv);
  return 2;
}

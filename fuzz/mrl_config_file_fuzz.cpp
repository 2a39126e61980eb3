// Configuration-file text through the loader: line reading, trimming,
// comments, name matching, value conversion, clamping and storing, then a
// read of every key through the typed getters.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "callengine/manager/mrl_config.h"
#include "runtime/osm_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/mrl_config_file_fuzz_" + std::to_string(getpid()) + ".cfg";
  static mrl_config_t* config = [] {
    // Messages are formatted (the level admits them) but no writer prints them.
    osm_log_param_t p{4096, 5, 0};
    osm_log_init(&p);
    return mrl_config_create("fuzz");
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  mrl_config_load_shared_file(path.c_str());
  unlink(path.c_str());

  mrl_config_set_accnet(config, size % 8);
  osm_ostr_t* text = osm_ostr_create(nullptr);
  for (int32_t i = 0; i < MRL_CONFIG_COMMON_COUNT; ++i) {
    int64_t v;
    uint8_t b;
    mrl_config_get_int_config(config, i, &v);
    mrl_config_get_bool_config(config, i, &b);
    mrl_config_get_str_config(config, i, text);
  }
  for (int32_t i = 0; i < MRL_CONFIG_NET_COUNT; ++i) {
    int64_t v;
    mrl_config_get_net_int_config(config, i, &v);
    mrl_config_get_net_str_config(config, i, text);
  }
  osm_ostr_release(text);
  return 0;
}

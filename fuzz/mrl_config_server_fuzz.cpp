// Server configuration (JSON text) through the application to a
// configuration object: parsing, alias matching, type checks and storing,
// then list splitting of every text value read back.
#include <cstddef>
#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "runtime/osm_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mrl_config_t* config = [] {
    osm_log_param_t p{4096, 5, 0};
    osm_log_init(&p);
    return mrl_config_create("fuzz");
  }();
  // A fresh object now and then, so the server map does not only grow.
  mrl_config_t* target = size % 2 ? config : mrl_config_create("fuzz-once");
  mrl_config_apply_server_config(target, reinterpret_cast<const char*>(data), size);

  mrl_config_set_accnet(target, size % 8);
  osm_ostr_t* text = osm_ostr_create(nullptr);
  for (int32_t i = 0; i < MRL_CONFIG_COMMON_COUNT; ++i) {
    int64_t v;
    mrl_config_get_int_config(target, i, &v);
    if (mrl_config_get_str_config(target, i, text)) {
      osm_array_t* pieces = osm_array_create(nullptr);
      mrl_config_util_parse_config_value(text, pieces, MRL_CONFIG_TYPE_INT);
      osm_array_release(pieces);
    }
  }
  for (int32_t i = 0; i < MRL_CONFIG_NET_COUNT; ++i) {
    int64_t v;
    mrl_config_get_net_int_config(target, i, &v);
  }
  osm_ostr_release(text);
  if (target != config) mrl_config_release(target);
  return 0;
}

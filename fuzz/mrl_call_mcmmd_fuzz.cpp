// Received media-command packets through the parser. Every command it gives
// is built into a packet again, which must parse, and build to the same
// bytes a second time. The log runs at its most verbose level into a writer
// that drops the lines, so every format the module uses is exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "callengine/call/mrl_call_mcmmd.h"
#include "runtime/osm_log.h"

namespace {

void drop_line(void*, const osm_log_out_t*) {}

void setup_log() {
  osm_log_param_t p{4096, OSM_LOG_DUMP, OSM_LOG_OPT_TAG};
  osm_log_init(&p);
  osm_log_writer_cfg_t cfg{};
  cfg.lmask = 0xff;
  cfg.sync = 1;
  osm_log_add_writer_user(drop_line, nullptr, &cfg);
}

// Reads every field of a command, as the call's dispatch does.
void touch(mrl_call_mcmmd_t* cmd) {
  if (mrl_call_mcmmd_get_type(cmd) == MRL_CALL_MCMMD_TYPE_STRM_CTRL) {
    (void)mrl_call_mcmmd_strm_ctrl_type_str(mrl_call_mcmmd_strm_ctrl_get_ctrl(cmd));
    const uint32_t n = mrl_call_mcmmd_strm_ctrl_get_id_cnt(cmd);
    for (uint32_t i = 0; i < n && i < 64; ++i) (void)mrl_call_mcmmd_strm_ctrl_get_id(cmd, i);
    if (osm_ostr_t* s = mrl_call_mcmmd_strm_ctrl_get_sender(cmd)) (void)strlen(osm_ostr_get_str(s));
  } else {
    char buf[512];
    (void)mrl_strm_spec_to_str(mrl_call_mcmmd_strm_spec_get_spec(cmd), buf, sizeof buf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setup_log(), true);
  (void)ready;
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_pkt_parse(nullptr, data, size);
  if (cmd == nullptr) return 0;
  touch(cmd);
  uint32_t len = 0;
  const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
  if (pkt != nullptr) {
    // What we write we can read, and it writes the same bytes again.
    if (len < 8 || len % 4 != 0) abort();
    std::vector<uint8_t> first(pkt, pkt + len);
    mrl_call_mcmmd_t* again = mrl_call_mcmmd_pkt_parse(nullptr, first.data(), first.size());
    if (again == nullptr) abort();
    if (mrl_call_mcmmd_get_type(again) != mrl_call_mcmmd_get_type(cmd)) abort();
    uint32_t len2 = 0;
    const uint8_t* pkt2 = mrl_call_mcmmd_get_pkt(again, &len2);
    if (pkt2 == nullptr || len2 != len || memcmp(pkt2, first.data(), len) != 0) abort();
    mrl_call_mcmmd_release(again);
  }
  mrl_call_mcmmd_release(cmd);
  return 0;
}

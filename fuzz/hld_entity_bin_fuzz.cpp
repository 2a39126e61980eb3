// Received offer/answer bytes through the decoder; every entity it gives is
// printed, packed, read again and negotiated against itself and its copy in
// both directions. The log runs at its most verbose level into a writer that
// drops the lines, so every format the modules use is exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "signalling/halden/hld_binary.h"
#include "signalling/halden/hld_nego.h"
#include "signalling/halden/hld_text.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setup_log(), true);
  (void)ready;
  hld_entity_t* e = hld_entity_create_by_bin(nullptr, "fuzz", data, size);
  if (e == nullptr) return 0;
  if (e->role != 1) abort();

  osm_ostr_t* text = osm_ostr_create(nullptr);
  hld_entity_encode_string(e, text);

  // Re-encoding never grows past twice the input plus the copied FEC transports; a generous buffer.
  std::vector<uint8_t> out(size * 4 + 1024);
  int n = hld_entity_encode_binary(e, out.data(), out.size());
  hld_entity_t* again = nullptr;
  if (n >= 0) {
    again = hld_entity_create_by_bin(nullptr, "again", out.data(), static_cast<size_t>(n));
    // What we wrote we can read.
    if (again == nullptr) abort();
    if (hld_entity_get_named_session_count(again) > hld_entity_get_named_session_count(e)) abort();
  }
  hld_entity_t* other = again != nullptr ? again : e;
  for (int policy = 0; policy <= 4; ++policy) {
    hld_entity_t* ans = hld_entity_negotiate(e, "nego-ans", other, policy);
    if (ans == nullptr) abort();
    hld_entity_encode_string(ans, text);
    hld_entity_t* off = hld_entity_modify_negotiated_for_offerer(other, ans, "nego-off");
    if (off == nullptr) abort();
    hld_entity_encode_string(off, text);
    hld_entity_release(off);
    hld_entity_release(ans);
  }
  osm_ostr_release(text);
  if (again != nullptr) hld_entity_release(again);
  hld_entity_release(e);
  return 0;
}

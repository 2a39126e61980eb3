// The media channel's path-candidate parser: candidate JSON as the server
// sends it (the "path" array of "rte", "typ", "wgt", "loc" and "rem"
// members), then the first line of the input as one address text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "callengine/call/mrl_call_mchan_int.h"
#include "runtime/osm_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    osm_log_param_t p{4096, 1, 0};
    osm_log_init(&p);
    return true;
  }();
  (void)init;
  osm_list_t head;
  osm_list_init(&head, nullptr);
  const bool ok = _mrl_call_mchan_lumo_parse_path_cands(nullptr, reinterpret_cast<const char*>(data), size, &head);
  size_t n = 0;
  for (osm_list_t* l = head.next; l != &head; l = l->next) {
    const auto* c = static_cast<const qrn_lumo_path_cand_t*>(l->owner);
    // Every candidate handed on has a whole address on both ends and a
    // terminated name.
    if (c->local_addr.addr.len == 0 || c->remote_addr.addr.len == 0 || memchr(c->desc, 0, sizeof c->desc) == nullptr)
      __builtin_trap();
    ++n;
  }
  if (ok != (n > 0)) __builtin_trap();
  _mrl_call_mchan_free_path_cands(&head);
  const std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  osm_sockaddr_t addr;
  _mrl_call_mchan_parse_addr(line.substr(0, line.find('\n')).c_str(), &addr);
  return 0;
}

// Server answers and pushed call parameters through the SDK core's readers:
// the first byte picks the reader (its value modulo 3). Base64: any text
// with any output size either is refused with the buffer untouched, or
// yields at most size - 1 bytes with a terminator and nothing written behind
// it. JSON: any answer goes through the answer check and the three builders
// without a fault; a built record carries a service key and a user. Push: a
// verify's pushed parameter (Base64 of a JSON object) is read or refused;
// a read one holds the four texts the verify takes, and goes on to the
// builder of the engine call's parameters. A join answer's "data" object
// also fills the engine's conference record, whose texts stay terminated
// and whose room type is 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/osm_json.h"
#include "runtime/osm_mem.h"
#include "sdk/core/sonavi_comm_call_param.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_conference.h"

namespace {

void check_b64(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const size_t out_size = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  uint8_t out[256 + 16];
  memset(out, 0xA5, sizeof(out));
  const size_t n = sonavi_b64_decode(text.c_str(), out, out_size);
  if (n == 0) {
    for (size_t i = 1; i < sizeof(out); ++i) {
      if (out[i] != 0xA5) abort();
    }
    if (out[0] != 0xA5 && out[0] != 0) abort();
    return;
  }
  if (n + 1 > out_size || out[n] != 0) abort();
  for (size_t i = n + 1; i < sizeof(out); ++i) {
    if (out[i] != 0xA5) abort();
  }
}

sonavi_comm_t* new_comm() {
  auto* comm = static_cast<sonavi_comm_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(sonavi_comm_t)));
  sonavi_comm_init_args_t a{};
  a.my_userid = "me";
  a.my_svc_id = "svc";
  a.peer_userid = "you";
  a.peer_svc_id = "svc";
  a.with_video = 1;
  sonavi_comm_init(comm, &a);
  return comm;
}

void delete_comm(sonavi_comm_t* comm) {
  sonavi_comm_deinit(comm);
  osm_mem_release(comm);
}

bool terminated(const char* text, size_t size) { return memchr(text, '\0', size) != nullptr; }

void check_conf_record(osm_json_t* answer) {
  osm_json_value_t* v = osm_json_get_value(answer, "data");
  osm_json_t* data = v && v->type == OSM_JSON_OBJECT ? v->u.obj : nullptr;
  mrl_conf_param_t conf;
  memset(&conf, 0, sizeof(conf));
  const bool filled = _make_confernece_param(&conf, "room", "svc", 1, data, 1);
  if (!terminated(conf.room_id, sizeof(conf.room_id)) || !terminated(conf.room_svr_zone, sizeof(conf.room_svr_zone)) ||
      !terminated(conf.room_svr_hn, sizeof(conf.room_svr_hn)) || !terminated(conf.mds_hn, sizeof(conf.mds_hn)) ||
      !terminated(conf.room_svc_id, sizeof(conf.room_svc_id)))
    abort();
  if (filled && conf.conf_type != 1) abort();
}

void check_json(const uint8_t* data, size_t size) {
  osm_json_t* j = osm_json_create_from_str(nullptr, reinterpret_cast<const char*>(data), size);
  if (!j) return;
  int32_t reason = 0;
  _check_call_data(j, &reason);
  sonavi_comm_t* comm = new_comm();
  mrl_call_param_t* built[3] = {
      sonavi_comm_create_call_param_from_acquire_call_data(comm, j, "freecall", comm, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr),
      sonavi_comm_create_call_param_from_join_conference(comm, j, "groupcall", comm, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr),
      sonavi_comm_create_call_param_from_push_data(comm, j, "freecall", comm, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr),
  };
  for (mrl_call_param_t* p : built) {
    if (!p) continue;
    const bool known_key = strncmp(p->svc_key, "freecall.", 9) == 0 || strncmp(p->svc_key, "groupcall.", 10) == 0;
    if (!p->user || !known_key) abort();
    sonavi_comm_release_call_param(comm, p);
  }
  delete_comm(comm);
  check_conf_record(j);
  osm_json_release(j);
}

void check_push(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  osm_json_t* push = nullptr;
  const int32_t read = sonavi_comm_read_push_data(text.c_str(), &push);
  if (read != SONAVI_PUSH_OK) {
    if (read != SONAVI_PUSH_UNDECODABLE || push) abort();
    return;
  }
  for (const char* key : {"fromServiceId", "fromZone", "callType", "sid"}) {
    osm_json_value_t* v = osm_json_get_value(push, key);
    if (!v || v->type != OSM_JSON_STRING) abort();
  }
  if (strlen(osm_ostr_get_str(osm_json_get_value(push, "fromServiceId")->u.str)) > 255 ||
      strlen(osm_ostr_get_str(osm_json_get_value(push, "fromZone")->u.str)) > 15)
    abort();
  sonavi_comm_t* comm = new_comm();
  if (mrl_call_param_t* p = sonavi_comm_create_call_param_from_push_data(comm, push, "freecall", comm, nullptr,
                                                                           nullptr, nullptr, nullptr, nullptr)) {
    if (!p->user || strncmp(p->svc_key, "freecall.", 9) != 0) abort();
    sonavi_comm_release_call_param(comm, p);
  }
  delete_comm(comm);
  osm_json_release(push);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: check_json(data + 1, size - 1); break;
    case 1: check_b64(data + 1, size - 1); break;
    default: check_push(data + 1, size - 1); break;
  }
  return 0;
}

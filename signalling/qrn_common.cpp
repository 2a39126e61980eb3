#include "signalling/qrn_common.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

namespace {

struct qrn_globals {
  osm_once_t once;
  osm_zone_t* zone;
  osm_workqueue_t* queue;
};
qrn_globals g_qrn;

// Runs once per process: concurrent first callers wait on the guard, so only
// one zone and one queue are ever made.
void qrn_globals_make(void* /*context*/) {
  osm_zone_t* zone = osm_zone_create("qrn-gq-z");
  if (zone == nullptr) {
    OSM_LOG_ASSERT("cannot zone for gq");
    return;
  }
  g_qrn.zone = zone;
  g_qrn.queue = osm_workqueue_create(zone, "qrn-gq", OSM_WQ_PRIO_DEFAULT);
  if (g_qrn.queue == nullptr) OSM_LOG_ASSERT("cannot create gq");
}

void qrn_globals_ensure() { osm_once(&g_qrn.once, qrn_globals_make, nullptr); }

// Leading decimal digits of `s`; 0 without digits or above 65535.
uint16_t port_number(const char* s) {
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + static_cast<uint32_t>(*s - '0');
    if (v > 65535) return 0;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

void qrn_get_default_tsx_timeout(qrn_tsx_timeout_t* timeout) {
  if (timeout == nullptr) {
    OSM_LOG_ASSERT("cannot get default timeout. timeout is null");
    return;
  }
  static const uint32_t kDefaults[9] = {500, 2000, 500, 10000, 10000, 10000, 10000, 5000, 10000};
  memcpy(timeout->timer, kDefaults, sizeof kDefaults);
}

osm_workqueue_t* qrn_get_global_queue(void) {
  qrn_globals_ensure();
  return g_qrn.queue;
}

osm_zone_t* qrn_get_shared_zone(void) {
  qrn_globals_ensure();
  return g_qrn.zone;
}

void qrn_parse_port(qrn_port_list_t* list, const char* text) {
  if (list == nullptr) {
    OSM_LOG_ASSERT("cannot parse port str, port is null");
    return;
  }
  if (text == nullptr) {
    OSM_LOG_ASSERT("cannot parse port str, str is null");
    return;
  }
  list->count = 0;
  char area[1024];
  osm_strlcpy(area, sizeof area, text);
  char* save = nullptr;
  for (char* piece = osm_strtok_r(area, ",", &save); piece != nullptr && list->count < QRN_PORT_LIST_MAX;
       piece = osm_strtok_r(nullptr, ",", &save)) {
    qrn_port_entry_t& e = list->entry[list->count++];
    char* dash = strchr(piece, '-');
    e.first = port_number(piece);
    if (dash != nullptr) {
      e.last = port_number(dash + 1);
      e.is_range = 1;
    } else {
      e.last = 0;
      e.is_range = 0;
    }
  }
}

void qrn_print_port(char* text, size_t size, const qrn_port_list_t* list) {
  if (text == nullptr) {
    OSM_LOG_ASSERT("cannot print port, buffer is null");
    return;
  }
  if (list == nullptr) {
    OSM_LOG_ASSERT("cannot print port, port is null");
    return;
  }
  if (size == 0) return;
  text[0] = '\0';
  size_t at = 0;
  for (uint16_t i = 0; i < list->count && i < QRN_PORT_LIST_MAX; ++i) {
    const qrn_port_entry_t& e = list->entry[i];
    const char* sep = (i + 1 < list->count) ? "," : "";
    int n = e.is_range ? osm_snprintf(text + at, size - at, "%u-%u%s", e.first, e.last, sep)
                       : osm_snprintf(text + at, size - at, "%u%s", e.first, sep);
    if (n < 0 || static_cast<size_t>(n) >= size - at) {
      text[size - 1] = '\0';  // cut: the room ran out
      return;
    }
    at += static_cast<size_t>(n);
  }
}

const char* qrn_transport_kind_get_name(uint32_t kind) {
  switch (kind) {
    case QRN_TRANSPORT_KIND_UDP:
      return "UDP";
    case QRN_TRANSPORT_KIND_TCP:
      return "TCP";
    default:
      return "invalid-transport";
  }
}

#include "media/vqe/cir_vqe_ns.h"

#include "runtime/osm_log.h"

constexpr char kTag[] = "NS_IMPL";

void cir_vqe_ns_mnn_load(void) {
  // No ML suppressor is built in yet, so there are no models to load.
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to load mnn");
}

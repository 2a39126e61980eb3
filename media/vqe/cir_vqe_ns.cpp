#include "media/vqe/cir_vqe_ns.h"

#include "runtime/osm_log.h"

void cir_vqe_ns_mnn_load(void) {
  // No ML suppressor is built in yet, so there are no models to load.
  OSM_LOG(OSM_LOG_MIN, "NS_IMPL", "Failed to load mnn");
}

#include "media/vqe/cir_vqe_ns.h"

#include "media/vqe/mlns.h"
#include "runtime/osm_log.h"

constexpr char kTag[] = "NS_IMPL";

void cir_vqe_ns_mnn_load(void) {
  if (!MlnsLoadModels()) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to load mnn");
}

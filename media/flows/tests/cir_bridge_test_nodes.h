// The media-probe double of the bridge flows' tests, registered above the
// real node: "mprobe" calls the callback of its init pack as (context, unit,
// frame). Every other node of the bridges is the real one.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_module.h"
#include "runtime/osm_ova.h"

namespace bridgetest {

typedef int32_t (*ProbeFn)(void* ctx, cir_unit_t* unit, cir_frame_t* frame);

struct Probe {
  cir_module_t mod;
  void* ctx;
  ProbeFn fn;
};

inline bool ProbeInit(cir_module_t* m, const char*, void* arg) {
  auto* p = reinterpret_cast<Probe*>(m);
  auto* pack = static_cast<osm_ova_t*>(arg);
  if (!pack) return false;
  p->ctx = osm_ova_next_as<void*>(pack);
  p->fn = osm_ova_next_as<ProbeFn>(pack);
  return p->fn != nullptr;
}
inline int32_t ProbeOnMedia(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  auto* p = reinterpret_cast<Probe*>(m);
  return p->fn(p->ctx, &m->unit, frame);
}
inline bool Ok(cir_module_t*) { return true; }
inline bool OkArg(cir_module_t*, void*) { return true; }

inline void RegisterDoubles() {
  static bool done = [] {
    static const cir_module_def_t kProbe = {
        "mprobe", "bmod", 90, 0, 15, 15,
        {ProbeInit, OkArg, Ok, Ok, Ok, Ok, nullptr, nullptr, nullptr, nullptr, ProbeOnMedia}, nullptr, 0};
    return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "mprobe", "bmod",
                                           static_cast<int32_t>(sizeof(Probe)), &kProbe);
  }();
  EXPECT_TRUE(done);
}

}  // namespace bridgetest

// Doubles of the nodes the bridge flows chain, registered above the
// stand-ins: "mprobe" calls the callback of its init pack as (context, unit,
// frame); the gateway packetizers and depacketizers pass frames on and record
// the controls they get and their init values ("vid_pack": the int of its
// argument pack). The TQA2 "pack" and "depack" nodes are the real ones.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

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

struct CtrlCall {
  const char* node;
  uint32_t id;
  uint32_t arg;
};

inline std::vector<CtrlCall>& Ctrls() {
  static std::vector<CtrlCall> calls;
  return calls;
}
inline std::vector<int32_t>& PackInits() {
  static std::vector<int32_t> v;
  return v;
}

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
inline bool PassInit(cir_module_t* m, const char*, void* arg) {
  if (arg && (m->def.flags & 0x100)) PackInits().push_back(osm_ova_next_as<int32_t>(static_cast<osm_ova_t*>(arg)));
  return true;
}
inline bool Ok(cir_module_t*) { return true; }
inline bool OkArg(cir_module_t*, void*) { return true; }
inline int32_t PassOnMedia(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}
inline int32_t RecordCtrl(cir_module_t* m, uint32_t id, va_list* args) {
  Ctrls().push_back({m->def.name, id, va_arg(*args, uint32_t)});
  return CIR_OK;
}

inline void RegisterDoubles() {
  static bool done = [] {
    static const cir_ctrl_map_entry_t kCtrls[] = {
        {0x30001, RecordCtrl, nullptr},
        {0x31001, RecordCtrl, nullptr},
    };
    static const cir_module_def_t kProbe = {
        "mprobe", "bmod", 90, 0, 15, 15,
        {ProbeInit, OkArg, Ok, Ok, Ok, Ok, nullptr, nullptr, nullptr, nullptr, ProbeOnMedia}, nullptr, 0};
    bool ok = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "mprobe", "bmod",
                                              static_cast<int32_t>(sizeof(Probe)), &kProbe);
    static const char* const kPass[] = {"w2q_aud_depack", "q2w_aud_pack", "vid_pack"};
    static cir_module_def_t defs[3];
    for (int i = 0; i < 3; ++i) {
      // Flag 0x100 marks the node whose init pack holds one int.
      const uint32_t init_kind = i == 2 ? 0x100u : 0u;
      defs[i] = {kPass[i], "bmod", 90, init_kind, 1, 1,
                 {PassInit, OkArg, Ok, Ok, Ok, Ok, nullptr, nullptr, nullptr, nullptr, PassOnMedia}, kCtrls, 2};
      ok = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, kPass[i], "bmod",
                                           static_cast<int32_t>(sizeof(cir_module_t)), &defs[i]) && ok;
    }
    return ok;
  }();
  EXPECT_TRUE(done);
}

}  // namespace bridgetest

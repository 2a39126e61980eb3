#include "media/core/cir_inst.h"

#include <atomic>

#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_avc_enc.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/vqe/cir_vqe_ns.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

osm_once_t g_init_once;

void init_trampoline(void*) { cir_init_once(); }

// The codecs' availability probes log and enumerate the platform's
// transforms, so they run once per process, on the first question; the
// answers hold for the life of the process.
osm_once_t g_hw_probe_once;
bool g_hw_probed_enc = false;
bool g_hw_probed_dec = false;

void hw_probe(void*) {
  g_hw_probed_enc = avc_codec_rvk3_cx_support();
  g_hw_probed_dec = avc_codec_rvk3_dx_support();
}

// Set by tests: replaces the probes' answers for every codec type.
std::atomic<bool> g_hw_video_injected{false};
std::atomic<bool> g_hw_video_enc{false};
std::atomic<bool> g_hw_video_dec{false};

// Only H.264 has a hardware coder on any platform.
bool hw_video_supported(int32_t codec_type, bool encoder) {
  if (g_hw_video_injected.load(std::memory_order_acquire))
    return (encoder ? g_hw_video_enc : g_hw_video_dec).load(std::memory_order_relaxed);
  if (codec_type != CIR_VIDEO_CODEC_TYPE_AVC) return false;
  osm_once(&g_hw_probe_once, hw_probe, nullptr);
  return encoder ? g_hw_probed_enc : g_hw_probed_dec;
}

}  // namespace

extern "C" cir_inst_t* cir_create(osm_zone_t* zone, int32_t media_types) {
  auto* inst = static_cast<cir_inst_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_inst_t)));
  if (!inst) {
    OSM_LOG_ASSERT("osm_mem_calloc for cir_inst_t returned NULL");
    return nullptr;
  }
  if (zone && !osm_obj_retain(zone, "cir", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    osm_mem_release(inst);
    return nullptr;
  }
  inst->zone = zone;
  osm_once(&g_init_once, init_trampoline, nullptr);
  inst->initialized = true;
  inst->media_types = media_types;
  return inst;
}

void cir_destroy(cir_inst_t* inst) {
  if (!inst) return;
  osm_zone_t* zone = inst->zone;
  osm_mem_release(inst);
  if (zone) osm_obj_release(zone, "cir", "--", __LINE__);
}

void cir_init_once(void) {
  cir_mod_factory_init();
  cir_mod_factory_register_default_modules();
  cir_frame_ext_init();
  cir_frame_pool_init();
  cir_vqe_ns_mnn_load();
}

bool cir_is_hw_video_dec_supported(int32_t codec_type) { return hw_video_supported(codec_type, false); }

bool cir_is_hw_video_enc_supported(int32_t codec_type) { return hw_video_supported(codec_type, true); }

void cir_test_set_hw_video_support(bool enc, bool dec) {
  g_hw_video_enc.store(enc, std::memory_order_relaxed);
  g_hw_video_dec.store(dec, std::memory_order_relaxed);
  g_hw_video_injected.store(true, std::memory_order_release);
}

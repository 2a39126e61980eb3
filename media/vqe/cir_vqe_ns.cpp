/*
 * Routes noise-suppressor calls through a function table chosen at creation, one for the WebRTC
 * suppressor and one shared by both ML types. Public calls check the instance first, then call the
 * slot; slots that need the format receive the instance, the others just the implementation
 * pointer. Init stores the format, which the ML path consults on each block, so it has to come
 * before processing. Slots without a counterpart are empty functions, so callers need not ask for
 * the type.
 */
#include "media/vqe/cir_vqe_ns.h"

#include <new>

#include "media/vqe/audio_wrapper/webrtc_noise_suppression.h"
#include "media/vqe/cir_vqe_ns_int.h"
#include "media/vqe/mlns.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "NS_IMPL";

// The ML suppressor's construction: level 2, hold time 1000 ms, samples on
// the 16-bit scale.
constexpr int kMlLevel = 2;
constexpr int kMlHoldMs = 1000;
constexpr int kMlScale = 2;
// At this rate a 10 ms block is 48000 / 100 = 480 samples per channel; ml_process turns other
// rates away.
constexpr uint32_t kMlRate = 48000;

webrtc::NoiseSuppressionImpl* webrtc_of(void* impl) { return static_cast<webrtc::NoiseSuppressionImpl*>(impl); }

// Enable is called even when Initialize was refused; the result is true only if both succeeded.
bool webrtc_init(cir_vqe_ns_t* ns, uint32_t channels, uint32_t sample_rate) {
  webrtc::NoiseSuppressionImpl* s = webrtc_of(ns->impl);
  const int init = s->Initialize(static_cast<int>(channels), static_cast<int>(sample_rate));
  const int enable = s->Enable(true);
  return init == webrtc::kNoError && enable == webrtc::kNoError;
}

void webrtc_release(void* impl) { delete webrtc_of(impl); }

void webrtc_analyze(void* impl, const float* samples) { webrtc_of(impl)->AnalyzeCaptureAudio(samples); }

void webrtc_process(cir_vqe_ns_t* ns, float* samples) { webrtc_of(ns->impl)->ProcessCaptureAudio(samples); }

bool webrtc_set_level(void* impl, int32_t level) { return webrtc_of(impl)->set_level(level) == webrtc::kNoError; }

void webrtc_set_bypass(void*, int32_t) {}

MlnsNoiseSuppressor* ml_of(void* impl) { return static_cast<MlnsNoiseSuppressor*>(impl); }

// The ML suppressor has no format of its own; the adapter keeps it to know
// whether a block is one it can take.
bool ml_init(cir_vqe_ns_t*, uint32_t, uint32_t) { return true; }

void ml_release(void* impl) { MlnsDestroy(ml_of(impl)); }

void ml_analyze(void*, const float*) {}

// Takes the instance rather than the implementation because the rate check needs the stored
// format. Before an init that rate is 0, so the block stays as it came.
void ml_process(cir_vqe_ns_t* ns, float* samples) {
  // 480 samples of the first channel: nothing else is a block it can take.
  if (ns->sample_rate != kMlRate) return;
  // No channel count is passed: the suppressor works from the start of the block, where the first
  // channel lies.
  MlnsProcess(ml_of(ns->impl), samples);
}

// The level is handed on without a check here, so true does not confirm that it was in range.
bool ml_set_level(void* impl, int32_t level) {
  MlnsSetLevel(ml_of(impl), level);
  return true;
}

void ml_set_bypass(void* impl, int32_t bypass) { MlnsSetBypass(ml_of(impl), bypass != 0); }

void ns_destroy(void* arg) {
  auto* ns = static_cast<cir_vqe_ns_t*>(arg);
  // Release is reached through the instance's table, so the implementation has to go before the
  // record is freed.
  if (ns->impl) ns->ops->release(ns->impl);
  ns->impl = nullptr;
  osm_mem_release(ns);
}

bool valid(const cir_vqe_ns_t* ns, const char* func) {
  if (ns && ns->impl) return true;
  osm_log_assert(func, __LINE__, "Invalid ns_impl(%p)", static_cast<const void*>(ns));
  return false;
}

}  // namespace

const cir_vqe_ns_ops_t cir_vqe_ns_webrtc_ops = {webrtc_init,     webrtc_release,  webrtc_analyze,
                                                webrtc_process,  webrtc_set_level, webrtc_set_bypass};
const cir_vqe_ns_ops_t cir_vqe_ns_ml_ops = {ml_init, ml_release, ml_analyze, ml_process, ml_set_level, ml_set_bypass};

osm_zone_t* _cir_vqe_ns_zone(void) {
  static osm_zone_t* zone = osm_zone_create("ns_impl");
  return zone;
}

const char* cir_vqe_ns_type_to_str(uint32_t type) {
  switch (type) {
    case CIR_VQE_NS_TYPE_WEBRTC:
      return "WEBRTC";
    case CIR_VQE_NS_TYPE_MLNS:
      return "MLNS";
    case CIR_VQE_NS_TYPE_MLNS_LIGHT:
      return "MLNS_LIGHT";
    default:
      return "undef-ns-type";
  }
}

cir_vqe_ns_t* cir_vqe_ns_create(uint32_t type) {
  // The zero fill leaves channels and rate at 0 until the first init.
  auto* ns = static_cast<cir_vqe_ns_t*>(osm_mem_calloc(_cir_vqe_ns_zone(), 8, 1, sizeof(cir_vqe_ns_t)));
  if (!ns) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create ns_impl");
    return nullptr;
  }
  osm_obj_init(&ns->obj, "ns", ns_destroy, ns);
  ns->type = type;
  switch (type) {
    case CIR_VQE_NS_TYPE_WEBRTC:
      ns->ops = &cir_vqe_ns_webrtc_ops;
      ns->impl = new (std::nothrow) webrtc::NoiseSuppressionImpl();
      break;
    case CIR_VQE_NS_TYPE_MLNS:
    case CIR_VQE_NS_TYPE_MLNS_LIGHT:
      // Both ML types get the same construction values and table; the stored type only changes
      // what cir_vqe_ns_get_type and the log name report.
      ns->ops = &cir_vqe_ns_ml_ops;
      ns->impl = MlnsNoiseSuppressorCreate(kMlLevel, kMlHoldMs, kMlScale);
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Unavailable ns_type");
      // The record is freed directly because no implementation exists yet for ns_destroy to
      // release.
      osm_mem_release(ns);
      return nullptr;
  }
  if (!ns->impl) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create ns_inst, ns_type:%s", cir_vqe_ns_type_to_str(type));
    osm_mem_release(ns);
    return nullptr;
  }
  return ns;
}

bool cir_vqe_ns_init(cir_vqe_ns_t* ns, uint32_t channels, uint32_t sample_rate) {
  if (!valid(ns, __func__)) return false;
  // Kept even when the slot refuses the format. For the ML types this store is all that init does,
  // as their slot accepts everything.
  ns->channels = channels;
  ns->sample_rate = sample_rate;
  return ns->ops->init(ns, channels, sample_rate);
}

void cir_vqe_ns_analyze(cir_vqe_ns_t* ns, const float* samples) {
  if (valid(ns, __func__)) ns->ops->analyze(ns->impl, samples);
}

void cir_vqe_ns_process(cir_vqe_ns_t* ns, float* samples) {
  if (valid(ns, __func__)) ns->ops->process(ns, samples);
}

bool cir_vqe_ns_set_intensity(cir_vqe_ns_t* ns, int32_t intensity) {
  if (!valid(ns, __func__)) return false;
  return ns->ops->set_level(ns->impl, intensity);
}

void cir_vqe_ns_set_bypass(cir_vqe_ns_t* ns, int32_t bypass) {
  if (valid(ns, __func__)) ns->ops->set_bypass(ns->impl, bypass);
}

void cir_vqe_ns_release(cir_vqe_ns_t* ns) {
  if (ns) osm_obj_release(ns, "dflt-user", "--", __LINE__);
}

int32_t cir_vqe_ns_get_type(const cir_vqe_ns_t* ns) { return ns ? static_cast<int32_t>(ns->type) : -1; }

void cir_vqe_ns_mnn_load(void) {
  // Nothing is returned, so the log line is the only sign of a failure that the caller's side
  // gets.
  if (!MlnsLoadModels()) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to load mnn");
}

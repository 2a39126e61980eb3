// Video spec tables. Both tables are constant; the lookups read the engine
// manager's device specification and the configuration, nothing else.
#include "callengine/stream/mrl_video_spec.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_perm_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_types.h"
#include "runtime/osm_log.h"

namespace {

// Works out the resolution and frame rate for a video stream from constant tables. The attribute
// path scores the device's CPU, picks a table entry by source type, score and codec kind, lets the
// configuration replace its values, and finally caps them by the caller's preference. The
// complexity lookup is separate: it ignores device and configuration and answers in the media
// engine's resolution numbers, which must not be mixed with the spec resolutions of the first
// path.
const char kTag[] = "mVC";

struct video_attr {
  int32_t fps;
  int32_t res;  // video-spec resolution
};

constexpr int32_t VGA = MRL_VIDEO_SPEC_RES_VGA;
constexpr int32_t HD = MRL_VIDEO_SPEC_RES_HD;
constexpr int32_t FHD = MRL_VIDEO_SPEC_RES_FHD;

// One half of the attribute table, indexed by
// ((source type x 2 + score index) x 2 + hardware codec) x 2 + preferred;
// sending and receiving share it.
constexpr video_attr kAttrHalf[24] = {
    {30, VGA}, {30, VGA}, {24, HD},  {24, HD},  {24, HD},  {24, HD},  {30, FHD}, {30, FHD},  // call camera
    {15, VGA}, {15, VGA}, {15, VGA}, {15, VGA}, {30, VGA}, {30, VGA}, {30, HD},  {30, VGA},  // conference camera
    {5, HD},   {5, HD},   {5, HD},   {5, HD},   {15, FHD}, {10, FHD}, {15, FHD}, {10, FHD},  // screen sharing
};

constexpr int32_t QVGA_E = 1, VGA_E = 2, HD_E = 3;  // media-engine numbering
// The first row is for normal coding, the second for svc, and the column is the complexity. The
// rows differ only in columns 3 and 6, where svc lowers 30 fps to 10 and 15. Here the res field
// holds media-engine numbers.
constexpr video_attr kComplexity[2][10] = {
    {{24, HD_E}, {5, QVGA_E}, {10, QVGA_E}, {30, QVGA_E}, {10, VGA_E}, {15, VGA_E}, {30, VGA_E}, {15, HD_E},
     {24, HD_E}, {30, HD_E}},
    {{24, HD_E}, {5, QVGA_E}, {10, QVGA_E}, {10, QVGA_E}, {10, VGA_E}, {15, VGA_E}, {15, VGA_E}, {15, HD_E},
     {24, HD_E}, {30, HD_E}},
};

const video_attr* get_attr_from_table(int32_t src_type, int32_t dir, bool hw, int32_t score_idx, bool dev_max) {
  // Together with the source type check below this keeps the index within the 24 entries.
  if (score_idx < 0 || score_idx > 1) {
    OSM_LOG_ASSERT("Invalid score idx %d", score_idx);
    return nullptr;
  }
  if (src_type < 0 || src_type > 2) {
    OSM_LOG_ASSERT("Invalid spec type %d", src_type);
    return nullptr;
  }
  // Both directions hold the same values: a receiving direction reads the
  // sending half.
  (void)dir;
  // The lowest bit is 0 for the device maximum and 1 for the preferred value. Source type 1, score
  // 1 and a hardware codec give ((1 x 2 + 1) x 2 + 1) x 2 = 14, HD at 30 fps; the preferred entry
  // is 15, VGA at 30 fps.
  const int32_t idx = ((src_type * 2 + score_idx) * 2 + (hw ? 1 : 0)) * 2 + (dev_max ? 0 : 1);
  return &kAttrHalf[idx];
}

// The call permission lookup comes first. The plain configuration is asked only when a cdb was
// passed; without one, a miss there is final.
bool load_int(mrl_config_t* config, mrl_config_db_t* cdb, int32_t key, int64_t* out) {
  if (mrl_call_load_perm_config_int(config, cdb, key, out)) return true;
  return cdb && mrl_config_get_int_config(config, key, out);
}

}  // namespace

// Both out pointers must be valid here, and they are written only once the table lookup has
// succeeded. A configured value replaces the table's value and is not limited by it.
bool _mrl_video_spec_get_video_attribute(bool dev_max, mrl_config_t* config, mrl_config_db_t* cdb, int32_t src_type, int32_t dir,
                         bool hw, int32_t* out_res, int32_t* out_fps) {
  const video_attr* a = get_attr_from_table(src_type, dir, hw, _mrl_video_spec_get_score_idx(), dev_max);
  if (!a) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get %s attribute for spec_type:%s, dir:%s, hwcodec:%s",
            dev_max ? "device maximum" : "default preferred", mrl_video_src_type_str(src_type), mrl_dir_str(dir),
            hw ? "on" : "off");
    return false;
  }
  *out_res = a->res;
  *out_fps = a->fps;
  if (!config) return true;
  const bool send = dir == MRL_DIR_SEND;
  int64_t v = 0;
  if (load_int(config, cdb, send ? MRL_CFG_VTX_CAP_RESID : MRL_CFG_VRX_CAP_RESID, &v)) {
    // Configured values 0 to 4 become classes 1 to 5, so 2 becomes 3; anything else becomes class
    // 0.
    const int32_t cls = (v >= 0 && v <= 4) ? static_cast<int32_t>(v) + 1 : 0;
    const int32_t res = mrl_video_res_to_spec_res(cls);
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed resolution from %s to %s by config", mrl_video_spec_res_str(*out_res),
            mrl_video_spec_res_str(res));
    *out_res = res;
  }
  if (load_int(config, cdb, send ? MRL_CFG_VTX_CAP_FPS : MRL_CFG_VRX_CAP_FPS, &v)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed fps from %d to %d by config", *out_fps, static_cast<int32_t>(v));
    *out_fps = static_cast<int32_t>(v);
  }
  return true;
}

// Sums cores times clock speed over the listed CPU entries. Four cores at 1.4 give 5.6 and index
// 0; four at 1.8 give 7.2 and index 1. Without a device specification the lower index is used.
int32_t _mrl_video_spec_get_score_idx(void) {
  const mrl_man_dev_spec_t* spec = mrl_man_get_dev_spec();
  if (!spec) return 0;
  float sum = 0.0f;
  // The count is cut to the array's size so that the loop cannot read past cpu_info.
  const uint32_t n = spec->cpu_cnt < MRL_MAN_DEV_SPEC_MAX_CPU ? spec->cpu_cnt : MRL_MAN_DEV_SPEC_MAX_CPU;
  for (uint32_t i = 0; i < n; ++i)
    sum += static_cast<float>(spec->cpu_info[i].core_num) * spec->cpu_info[i].clock_speed;
  return sum >= 6.0f ? 1 : 0;
}

bool mrl_video_spec_determine_video_attribute(mrl_config_t* config, mrl_config_db_t* cdb, int32_t src_type,
                                              int32_t dir, bool hw_codec, int32_t pref_res, int32_t pref_fps,
                                              int32_t* out_res, int32_t* out_fps) {
  int32_t dev_res = 0, dev_fps = 0;
  if (!_mrl_video_spec_get_video_attribute(true, config, cdb, src_type, dir, hw_codec, &dev_res, &dev_fps)) return false;
  // Relies on spec resolutions being numbered in ascending order. Resolution and frame rate are
  // capped separately, so a device maximum of HD at 24 with VGA at 30 preferred gives VGA at 24.
  const int32_t res = dev_res < pref_res ? dev_res : pref_res;
  OSM_LOG(OSM_LOG_INFO, kTag, "Determined spec resolution = %s, preferred = %s, device = %s, support_hw_avc=%s",
          mrl_video_spec_res_str(res), mrl_video_spec_res_str(pref_res), mrl_video_spec_res_str(dev_res),
          hw_codec ? "true" : "false");
  if (out_res) *out_res = res;
  if (out_fps) *out_fps = dev_fps < pref_fps ? dev_fps : pref_fps;
  return true;
}

// Only an svc value of exactly 1 selects the svc row. On an invalid complexity the outputs are
// left untouched, and either output pointer may be null.
bool mrl_video_spec_get_parameters_by_complexity(int32_t complexity, int32_t* out_res, int32_t* out_fps,
                                                 int32_t svc) {
  if (complexity < 0 || complexity > 9) {
    OSM_LOG_ASSERT("Invalid video complexity %d", complexity);
    return false;
  }
  const video_attr& a = kComplexity[svc == 1 ? 1 : 0][complexity];
  OSM_LOG(OSM_LOG_INFO, kTag, "vid_cplx[%d] for %s is %s@%d", complexity, svc == 1 ? "svc" : "normal",
          cir_video_resolution_type_to_str(static_cast<uint32_t>(a.res)), a.fps);
  if (out_res) *out_res = a.res;
  if (out_fps) *out_fps = a.fps;
  return true;
}

bool mrl_video_spec_is_hw_dec_supported(int32_t codec_type) { return cir_is_hw_video_dec_supported(codec_type); }

bool mrl_video_spec_is_hw_enc_supported(int32_t codec_type) { return cir_is_hw_video_enc_supported(codec_type); }

// Video spec tables: which resolution and frame rate a device offers for a
// video source, by direction, device strength and hardware-codec use, with
// configuration overrides; and the frame rate and resolution of a video
// complexity level. Pure lookups, callable from any thread.
#pragma once

#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_db.h"

// Out values: the smaller of the device maximum (with the configuration's
// VTX/VRX_CAP_RESID and _CAP_FPS overrides, read from `cdb` when one is
// given) and the preferred value. A source type outside 0..2 gives false and
// leaves the outputs untouched.
bool mrl_video_spec_determine_video_attribute(mrl_config_t* config, mrl_config_db_t* cdb, int32_t src_type,
                                              int32_t dir, bool hw_codec, int32_t pref_res, int32_t pref_fps,
                                              int32_t* out_res, int32_t* out_fps);
// Complexity 0..9; the SVC row when `svc` is exactly 1. The resolution is in
// the media engine's numbering (0 THUMBNAIL .. 4 4K).
bool mrl_video_spec_get_parameters_by_complexity(int32_t complexity, int32_t* out_res, int32_t* out_fps,
                                                 int32_t svc);
// Whether the media engine has a hardware video decoder / encoder of the type.
bool mrl_video_spec_is_hw_dec_supported(int32_t codec_type);
bool mrl_video_spec_is_hw_enc_supported(int32_t codec_type);
// One side of the attribute table ("device maximum" when `dev_max`, else
// "default preferred") with the configuration overrides.
bool _mrl_video_spec_get_video_attribute(bool dev_max, mrl_config_t* config, mrl_config_db_t* cdb, int32_t src_type,
                                         int32_t dir, bool hw, int32_t* out_res, int32_t* out_fps);
// 1 when the device specification's CPUs sum to at least 6.0 core-GHz.
int32_t _mrl_video_spec_get_score_idx(void);

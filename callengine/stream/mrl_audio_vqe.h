// The voice-quality control of an audio stream: the VQE presets of its
// direction (one value per hardware loudness NORMAL, LOUD, UNKNOWN), written
// column by column into the media-engine stream's VQE flow, and the run-time
// controls (AEC and NS switches, AEC intensity modes, automatic AEC, volume,
// mute, interactive gain control, loudness change, reset). Run-time controls
// run as tasks on the object's work queue; completions run on the engine's
// callback queue. Log tag "mVQE".
#pragma once

#include <cstdint>

#include "media/streams/cir_stream.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_audio_vqe mrl_audio_vqe_t;
typedef struct mrl_config mrl_config_t;
struct mrl_stream;

// Completion: (failed, user data).
typedef void (*mrl_audio_vqe_completion_cb)(uint8_t failed, void* user_data);
// Recommended hardware level: (stream, hardware type, level, user data).
typedef void (*mrl_audio_vqe_hw_level_cb)(struct mrl_stream* stream, int32_t hw_type, float level, void* user_data);

mrl_audio_vqe_t* mrl_audio_vqe_create(const char* desc, int32_t dir, osm_zone_t* zone, osm_workqueue_t* wq,
                                      cir_stream_t* cstrm, mrl_config_t* config);
bool mrl_audio_vqe_retain(mrl_audio_vqe_t* vqe);  // null gives false
void mrl_audio_vqe_release(mrl_audio_vqe_t* vqe);
void mrl_audio_vqe_init(mrl_audio_vqe_t* vqe, int32_t comm_type);
// False (the current column stays) for RESERVED and any value outside 0-2.
bool mrl_audio_vqe_update_loudness(mrl_audio_vqe_t* vqe, int32_t loudness);
void mrl_audio_vqe_reset(mrl_audio_vqe_t* vqe, uint32_t fade_in_ms);
bool mrl_audio_vqe_set_aec(mrl_audio_vqe_t* vqe, uint8_t on, mrl_audio_vqe_completion_cb cb, void* user_data);
bool mrl_audio_vqe_set_ns(mrl_audio_vqe_t* vqe, uint8_t on, mrl_audio_vqe_completion_cb cb, void* user_data);
bool mrl_audio_vqe_set_mute(mrl_audio_vqe_t* vqe, uint8_t mute, mrl_audio_vqe_completion_cb cb, void* user_data);
bool mrl_audio_vqe_set_level(mrl_audio_vqe_t* vqe, double level_db, mrl_audio_vqe_completion_cb cb, void* user_data);
bool mrl_audio_vqe_set_aec_intensity_mode(mrl_audio_vqe_t* vqe, int32_t mode, mrl_audio_vqe_completion_cb cb,
                                          void* user_data);
bool mrl_audio_vqe_set_auto_aec(mrl_audio_vqe_t* vqe, uint8_t on);
bool mrl_audio_vqe_iagc_start(mrl_audio_vqe_t* vqe, float mic_level, float spk_level, mrl_audio_vqe_hw_level_cb cb,
                              mrl_audio_vqe_completion_cb done, void* user_data);
// False, with a failed completion, when neither the MIC nor the SPK bit is set.
bool mrl_audio_vqe_iagc_inform_hw_level(mrl_audio_vqe_t* vqe, int32_t hw_type, float level,
                                        mrl_audio_vqe_completion_cb cb, void* user_data);
void mrl_audio_vqe_notify_hw_lv_ctrl(mrl_audio_vqe_t* vqe, osm_workqueue_t* wq, struct mrl_stream* stream,
                                     int32_t hw_type, float level);
int32_t mrl_audio_vqe_get_loudness(mrl_audio_vqe_t* vqe);
// Both may be read on any thread (the capture thread reads them per frame).
float mrl_audio_vqe_get_mic_level(mrl_audio_vqe_t* vqe);
uint8_t mrl_audio_vqe_is_muted(mrl_audio_vqe_t* vqe);
// One value of the preset table (row mrl_audio_vqe_row, column = loudness); 0 when out of range.
int32_t mrl_audio_vqe_get_preset(mrl_audio_vqe_t* vqe, int32_t row, int32_t column);

// Preset rows (integer rows; the clipping threshold is kept apart).
enum mrl_audio_vqe_row : int32_t {
  MRL_VQE_ROW_AUTO_AEC = 0,
  MRL_VQE_ROW_STAT,
  MRL_VQE_ROW_HPF,
  MRL_VQE_ROW_CLIP_DET,
  MRL_VQE_ROW_AEC_SWT,
  MRL_VQE_ROW_AEC_INT,
  MRL_VQE_ROW_AEC_OPT,
  MRL_VQE_ROW_NS_SWT,
  MRL_VQE_ROW_NS_INT,
  MRL_VQE_ROW_GS_SWT,
  MRL_VQE_ROW_GS_INT,
  MRL_VQE_ROW_AGC_SWT,
  MRL_VQE_ROW_AGC_TAR,
  MRL_VQE_ROW_AGC_GAIN,
  MRL_VQE_ROW_AGC_ADAPTIVE_TAR,
  MRL_VQE_ROW_AGC_ADAPTIVE_GAIN,
  MRL_VQE_ROW_AGC_MODE,
  MRL_VQE_ROW_VAD_SWT,
  MRL_VQE_ROW_VAD_INT,
  MRL_VQE_ROW_CNG_SWT,
  MRL_VQE_ROW_CNG_INT,
  MRL_VQE_ROW_COUNT,
};

// Stream keys and controls of the VQE flow.
enum : uint32_t {
  MRL_VQE_CTRL_STORE = 0x1001,
  MRL_VQE_CTRL_CHANGE = 0x1003,
  MRL_VQE_CTRL_COMMIT = 0x10001,
  MRL_VQE_CTRL_RESET = 0x10004,
  MRL_VQE_KEY_STAT = 0x10065,
  MRL_VQE_KEY_CLIP_DET = 0x1012D,
  MRL_VQE_KEY_CLIP_THR = 0x1012E,
  MRL_VQE_KEY_NS_SWT = 0x101F5,
  MRL_VQE_KEY_NS_INT = 0x101F6,
  MRL_VQE_KEY_GS_SWT = 0x10259,
  MRL_VQE_KEY_GS_INT = 0x1025A,
  MRL_VQE_KEY_AGC_SWT = 0x102BD,
  MRL_VQE_KEY_AGC_TAR = 0x102BE,
  MRL_VQE_KEY_AGC_GAIN = 0x102BF,
  MRL_VQE_KEY_VAD_SWT = 0x10321,
  MRL_VQE_KEY_VAD_INT = 0x10322,
  MRL_VQE_KEY_CNG_SWT = 0x10385,
  MRL_VQE_KEY_CNG_INT = 0x10386,
  MRL_VQE_KEY_VOLUME = 0x103E9,
  MRL_VQE_KEY_MUTE = 0x103EA,
  MRL_VQE_KEY_AGC_MODE = 0x10455,
  MRL_VQE_KEY_MIC_LEVEL = 0x10456,
  MRL_VQE_KEY_SPK_LEVEL = 0x10457,
  MRL_VQE_KEY_AUTO_AEC = 0x10458,
  MRL_VQE_KEY_HPF = 0x104B9,
  MRL_VQE_KEY_AEC_SWT = 0x105E5,
  MRL_VQE_KEY_AEC_INT = 0x105E6,
  MRL_VQE_KEY_AEC_OPT = 0x105E7,
};

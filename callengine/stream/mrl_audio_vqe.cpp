// The voice-quality control: preset table, column writes and run-time
// controls of an audio stream's VQE flow.
#include "callengine/stream/mrl_audio_vqe.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_spin.h"

struct mrl_audio_vqe {
  osm_obj_t obj;
  char desc[32];
  mrl_config_t* config;
  cir_stream_t* cstrm;
  osm_workqueue_t* wq;
  int32_t dir;
  // Spin lock (osm_spin) over loudness, rows, aec_itst_mode, hw_cb and hw_ud:
  // callers' threads change them (noise suppression, AEC, intensity mode, IAGC
  // start) while the work queue reads them. Held for the fields only, never
  // across a call out.
  int32_t lock;
  int32_t loudness;
  int32_t rows[MRL_VQE_ROW_COUNT][3];
  double clip_thr[3];
  int32_t aec_itst_mode;
  std::atomic<uint8_t> muted;  // written on the work queue, read by the capture thread
  mrl_audio_vqe_hw_level_cb hw_cb;
  void* hw_ud;
  std::atomic<float> mic_level;  // the same
};

namespace {

const char kTag[] = "mVQE";
const char kOwner[] = "vqe";
constexpr int32_t kNoKey = -1;

struct row_def {
  int32_t tx_key;  // configuration index, kNoKey when the row has no setting
  int32_t rx_key;
  int32_t tx_def[3];
  int32_t rx_def[3];
};

// In the order of mrl_audio_vqe_row.
const row_def kRows[MRL_VQE_ROW_COUNT] = {
    {kNoKey, kNoKey, {0, 0, 1}, {0, 0, 1}},                                                     // auto AEC
    {kNoKey, kNoKey, {1, 1, 1}, {0, 0, 0}},                                                     // statistics
    {kNoKey, kNoKey, {1, 1, 1}, {0, 0, 0}},                                                     // high-pass filter
    {kNoKey, kNoKey, {1, 1, 1}, {0, 0, 0}},                                                     // clipping detector
    {MRL_CFG_ATX_VQE_AEC_SWT, kNoKey, {1, 1, 1}, {0, 0, 0}},                                    // AEC on
    {MRL_CFG_ATX_VQE_AEC_INT, kNoKey, {1, 5, 5}, {0, 0, 0}},                                    // AEC intensity
    {kNoKey, kNoKey, {1, 1, 1}, {0, 0, 0}},                                                     // AEC option
    {MRL_CFG_ATX_VQE_NS_SWT, MRL_CFG_ARX_VQE_NS_SWT, {1, 1, 1}, {0, 0, 0}},                     // NS on
    {MRL_CFG_ATX_VQE_NS_INT, MRL_CFG_ARX_VQE_NS_INT, {3, 3, 3}, {0, 0, 0}},                     // NS intensity
    {MRL_CFG_ATX_VQE_GS_SWT, MRL_CFG_ARX_VQE_GS_SWT, {1, 1, 1}, {1, 1, 1}},                     // GS on
    {MRL_CFG_ATX_VQE_GS_INT, MRL_CFG_ARX_VQE_GS_INT, {100, 100, 100}, {100, 100, 100}},         // GS gain
    {MRL_CFG_ATX_VQE_AGC_SWT, MRL_CFG_ARX_VQE_AGC_SWT, {1, 1, 1}, {0, 0, 0}},                   // AGC on
    {MRL_CFG_ATX_VQE_AGC_TAR, MRL_CFG_ARX_VQE_AGC_TAR, {9, 9, 9}, {3, 3, 3}},                   // AGC target
    {MRL_CFG_ATX_VQE_AGC_GAIN, MRL_CFG_ARX_VQE_AGC_GAIN, {0, 0, 0}, {0, 0, 0}},                 // AGC gain
    {MRL_CFG_ATX_VQE_AGC_ADAPTIVE_TAR, kNoKey, {9, 9, 9}, {9, 9, 9}},                           // adaptive target
    {MRL_CFG_ATX_VQE_AGC_ADAPTIVE_GAIN, kNoKey, {9, 9, 9}, {9, 9, 9}},                          // adaptive gain
    {kNoKey, kNoKey, {2, 2, 2}, {2, 2, 2}},                                                     // AGC mode
    {MRL_CFG_ATX_VQE_VAD_SWT, MRL_CFG_ARX_VQE_VAD_SWT, {1, 1, 1}, {0, 0, 0}},                   // VAD on
    {MRL_CFG_ATX_VQE_VAD_INT, MRL_CFG_ARX_VQE_VAD_INT, {1, 1, 1}, {1, 1, 1}},                   // VAD intensity
    {MRL_CFG_ATX_VQE_CNG_SWT, MRL_CFG_ARX_VQE_CNG_SWT, {0, 0, 0}, {1, 0, 0}},                   // CNG on
    {MRL_CFG_ATX_VQE_CNG_INT, MRL_CFG_ARX_VQE_CNG_INT, {100, 100, 100}, {76, 100, 100}},        // CNG intensity
};

struct print_row {
  const char* name;
  int32_t row;
};
const print_row kTxPrint[] = {
    {"ATX_VQE_AEC_SWT", MRL_VQE_ROW_AEC_SWT},   {"ATX_VQE_NS_SWT", MRL_VQE_ROW_NS_SWT},
    {"ATX_VQE_VAD_SWT", MRL_VQE_ROW_VAD_SWT},   {"ATX_VQE_GS_SWT", MRL_VQE_ROW_GS_SWT},
    {"ATX_VQE_AGC_SWT", MRL_VQE_ROW_AGC_SWT},   {"ATX_VQE_CNG_SWT", MRL_VQE_ROW_CNG_SWT},
    {"ATX_VQE_AEC_INT", MRL_VQE_ROW_AEC_INT},   {"ATX_VQE_NS_INT", MRL_VQE_ROW_NS_INT},
    {"ATX_VQE_GS_INT", MRL_VQE_ROW_GS_INT},     {"ATX_VQE_AGC_TAR", MRL_VQE_ROW_AGC_TAR},
    {"ATX_VQE_AGC_GAIN", MRL_VQE_ROW_AGC_GAIN}, {"ATX_VQE_AGC_ANALOG_TAR", MRL_VQE_ROW_AGC_ADAPTIVE_TAR},
    {"ATX_VQE_AGC_ANALOG_GAIN", MRL_VQE_ROW_AGC_ADAPTIVE_GAIN}, {"ATX_VQE_VAD_INT", MRL_VQE_ROW_VAD_INT},
    {"ATX_VQE_CNG_INT", MRL_VQE_ROW_CNG_INT},
};
const print_row kRxPrint[] = {
    {"ARX_VQE_NS_SWT", MRL_VQE_ROW_NS_SWT},   {"ARX_VQE_VAD_SWT", MRL_VQE_ROW_VAD_SWT},
    {"ARX_VQE_GS_SWT", MRL_VQE_ROW_GS_SWT},   {"ARX_VQE_AGC_SWT", MRL_VQE_ROW_AGC_SWT},
    {"ARX_VQE_CNG_SWT", MRL_VQE_ROW_CNG_SWT}, {"ARX_VQE_NS_INT", MRL_VQE_ROW_NS_INT},
    {"ARX_VQE_GS_INT", MRL_VQE_ROW_GS_INT},   {"ARX_VQE_AGC_TAR", MRL_VQE_ROW_AGC_TAR},
    {"ARX_VQE_AGC_GAIN", MRL_VQE_ROW_AGC_GAIN}, {"ARX_VQE_VAD_INT", MRL_VQE_ROW_VAD_INT},
    {"ARX_VQE_CNG_INT", MRL_VQE_ROW_CNG_INT},
};

bool is_tx(const mrl_audio_vqe_t* v) { return v->dir == MRL_DIR_SEND; }

const char* itst_str(int32_t mode) {
  static const char* const kNames[] = {"DEFAULT", "MIN", "MAX", "AUTO"};
  return mode >= 0 && mode < 4 ? kNames[mode] : "undefined";
}

void on_released(void* p) {
  auto* v = static_cast<mrl_audio_vqe_t*>(p);
  mrl_config_release(v->config);
  cir_stream_release(v->cstrm);
  osm_workqueue_release(v->wq);
  osm_mem_release(v);
}

// ---- completion counter ---------------------------------------------------------

struct counter {
  int32_t outstanding;
  int32_t unsucceeded;
  mrl_audio_vqe_completion_cb cb;
  void* user_data;
};

struct cb_pack {
  mrl_audio_vqe_completion_cb cb;
  void* ud;
};

void counter_done(int32_t result, void* arg) {
  auto* c = static_cast<counter*>(arg);
  --c->outstanding;
  if (result == 0) --c->unsucceeded;
  if (c->outstanding > 0) return;
  if (c->cb) c->cb(c->unsucceeded > 0 ? 1 : 0, c->user_data);
  delete c;
}

// Completion adapter from the stream's (result, user data) to (failed, user data).
void single_done(int32_t result, void* arg) {
  auto* p = static_cast<cb_pack*>(arg);
  p->cb(result != 0 ? 1 : 0, p->ud);
  delete p;
}

// ---- controls ----------------------------------------------------------------------------

struct control {
  mrl_audio_vqe_t* vqe;  // retained
  uint32_t ctrl;
  uint32_t key;
  bool is_real;
  int32_t ival;
  double rval;
  mrl_stream_completion_cb done;  // (result 0/1, user data), on the callback queue
  void* done_ud;
};

void task_control_mode(control* c) {
  mrl_audio_vqe_t* v = c->vqe;
  bool ok = false;
  if (c->ctrl != MRL_VQE_CTRL_STORE && c->ctrl != MRL_VQE_CTRL_CHANGE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control audio mode. Wrong ctrl_id(%d)", static_cast<int>(c->ctrl));
  } else if ((c->key == MRL_VQE_KEY_AGC_MODE || c->key == MRL_VQE_KEY_AUTO_AEC || c->key == MRL_VQE_KEY_AEC_SWT ||
              c->key == MRL_VQE_KEY_AEC_INT) &&
             !is_tx(v)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control audio mode. Wrong direction, key=%d, vqe=%s",
            static_cast<int>(c->key), v->desc);
  } else {
    switch (c->key) {
      case MRL_VQE_KEY_NS_SWT:
      case MRL_VQE_KEY_AGC_SWT:
      case MRL_VQE_KEY_AGC_TAR:
      case MRL_VQE_KEY_AGC_GAIN:
      case MRL_VQE_KEY_MUTE:
      case MRL_VQE_KEY_AGC_MODE:
      case MRL_VQE_KEY_AUTO_AEC:
      case MRL_VQE_KEY_AEC_SWT:
      case MRL_VQE_KEY_AEC_INT:
        ok = mrl_stream_ctrl_cir_strm_sint_with_key(v->cstrm, c->ctrl, static_cast<int32_t>(c->key), c->ival);
        if (ok && c->key == MRL_VQE_KEY_MUTE) v->muted.store(c->ival ? 1 : 0, std::memory_order_relaxed);
        break;
      default:
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control audio mode. Not expected ctrl_key=%d, vqe=%s",
                static_cast<int>(c->key), v->desc);
        break;
    }
  }
  mrl_stream_fire_completion(ok ? 0 : 1, c->done, c->done_ud);
}

void task_control_level(control* c) {
  mrl_audio_vqe_t* v = c->vqe;
  bool ok = false;
  if (c->ctrl != MRL_VQE_CTRL_STORE && c->ctrl != MRL_VQE_CTRL_CHANGE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control audio level. Wrong ctrl_id(%d)", static_cast<int>(c->ctrl));
  } else if ((c->key == MRL_VQE_KEY_MIC_LEVEL || c->key == MRL_VQE_KEY_SPK_LEVEL) && !is_tx(v)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control audio level. Wrong direction, key=%d, vqe=%s",
            static_cast<int>(c->key), v->desc);
  } else if (c->key == MRL_VQE_KEY_VOLUME || c->key == MRL_VQE_KEY_MIC_LEVEL || c->key == MRL_VQE_KEY_SPK_LEVEL) {
    ok = mrl_stream_ctrl_cir_strm_real_with_key(v->cstrm, c->ctrl, static_cast<int32_t>(c->key), c->rval);
    if (ok && c->key == MRL_VQE_KEY_MIC_LEVEL) v->mic_level.store(static_cast<float>(c->rval), std::memory_order_relaxed);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to control audio level. Not expected ctrl_key=%d, vqe=%s",
            static_cast<int>(c->key), v->desc);
  }
  mrl_stream_fire_completion(ok ? 0 : 1, c->done, c->done_ud);
}

void run_control_task(void* arg) {
  auto* c = static_cast<control*>(arg);
  if (c->is_real)
    task_control_level(c);
  else
    task_control_mode(c);
  mrl_audio_vqe_release(c->vqe);
  delete c;
}

// Posts one control; the completion (result, user data) fires exactly once,
// with failure when the control cannot even be posted.
void control_async(mrl_audio_vqe_t* v, uint32_t key, bool is_real, int32_t ival, double rval,
                   mrl_stream_completion_cb done, void* done_ud) {
  if (!osm_obj_retain(v, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "vqe[%s] cannot control async. no control param pool. maybe not audio", v->desc);
    mrl_stream_fire_completion(1, done, done_ud);
    return;
  }
  auto* c = new control{v, MRL_VQE_CTRL_CHANGE, key, is_real, ival, rval, done, done_ud};
  osm_workqueue_async(v->wq, run_control_task, c);
}

// A counter over n controls that calls cb(failed, ud) once at the end.
counter* new_counter(int32_t n, mrl_audio_vqe_completion_cb cb, void* ud) { return new counter{n, n, cb, ud}; }

void post_one(mrl_audio_vqe_t* v, uint32_t key, bool is_real, int32_t ival, double rval, mrl_audio_vqe_completion_cb cb,
              void* ud) {
  if (cb)
    control_async(v, key, is_real, ival, rval, single_done, new cb_pack{cb, ud});
  else
    control_async(v, key, is_real, ival, rval, nullptr, nullptr);
}

bool check(mrl_audio_vqe_t* v) {
  if (v) return true;
  OSM_LOG_ASSERT("Invalid arg, vqe=%p", static_cast<void*>(v));
  return false;
}

// ---- presets ------------------------------------------------------------------------------

void load_presets(mrl_audio_vqe_t* v) {
  const bool tx = is_tx(v);
  int32_t rows[MRL_VQE_ROW_COUNT][3];
  for (int r = 0; r < MRL_VQE_ROW_COUNT; ++r) {
    memcpy(rows[r], tx ? kRows[r].tx_def : kRows[r].rx_def, sizeof rows[r]);
    const int32_t key = tx ? kRows[r].tx_key : kRows[r].rx_key;
    if (key == kNoKey) continue;
    osm_ostr_t* text = osm_ostr_create(nullptr);
    osm_array_t* arr = osm_array_create(nullptr);
    if (text && arr && mrl_config_get_str_config(v->config, key, text) &&
        mrl_config_util_parse_config_value(text, arr, MRL_CONFIG_TYPE_INT)) {
      const uint64_t n = osm_array_get_count(arr);
      for (uint64_t i = 0; i < n && i < 3; ++i)
        rows[r][i] = static_cast<int32_t>(osm_array_val_get(arr, static_cast<int32_t>(i)));
    }
    osm_array_release(arr);
    osm_ostr_release(text);
  }
  osm_spin_guard g(&v->lock);
  memcpy(v->rows, rows, sizeof v->rows);
  for (double& t : v->clip_thr) t = static_cast<double>(0.9f);
}

bool has_setting(mrl_audio_vqe_t* v, int32_t key) {
  osm_ostr_t* text = osm_ostr_create(nullptr);
  const bool has = text && mrl_config_get_str_config(v->config, key, text);
  osm_ostr_release(text);
  return has;
}

// With v->lock held.
void set_row_locked(mrl_audio_vqe_t* v, int32_t row, int32_t a, int32_t b, int32_t c) {
  v->rows[row][0] = a;
  v->rows[row][1] = b;
  v->rows[row][2] = c;
}

void set_row(mrl_audio_vqe_t* v, int32_t row, int32_t a, int32_t b, int32_t c) {
  osm_spin_guard g(&v->lock);
  set_row_locked(v, row, a, b, c);
}

// The preset of `row` in the current loudness column.
int32_t current_cell(mrl_audio_vqe_t* v, int32_t row) {
  osm_spin_guard g(&v->lock);
  return v->rows[row][v->loudness];
}

void adjust_presets(mrl_audio_vqe_t* v) {
  if (is_tx(v)) {
    if (!has_setting(v, MRL_CFG_ATX_VQE_NS_SWT)) set_row(v, MRL_VQE_ROW_NS_SWT, 1, 1, 1);
    if (!has_setting(v, MRL_CFG_ATX_VQE_NS_INT)) set_row(v, MRL_VQE_ROW_NS_INT, 3, 3, 3);
  } else if (!has_setting(v, MRL_CFG_ARX_VQE_CNG_SWT)) {
    set_row(v, MRL_VQE_ROW_CNG_SWT, 0, 0, 0);
  }
}

void print_preset(mrl_audio_vqe_t* v) {
  int32_t rows_copy[MRL_VQE_ROW_COUNT][3];
  {
    osm_spin_guard g(&v->lock);
    memcpy(rows_copy, v->rows, sizeof rows_copy);
  }
  std::string out = "\n\tInitial VQE Preset\n\t------------------------------------------\n";
  char line[128];
  snprintf(line, sizeof line, "\t%30s|HAN|LOU|UNK\n", is_tx(v) ? "ATX filters : " : "ARX filters : ");
  out += line;
  out += "\t------------------------------------------\n";
  const print_row* rows = is_tx(v) ? kTxPrint : kRxPrint;
  const size_t n = is_tx(v) ? sizeof kTxPrint / sizeof kTxPrint[0] : sizeof kRxPrint / sizeof kRxPrint[0];
  for (size_t i = 0; i < n; ++i) {
    const int32_t* r = rows_copy[rows[i].row];
    snprintf(line, sizeof line, "\t%30s=%3d;%3d;%3d\n", rows[i].name, r[0], r[1], r[2]);
    out += line;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s", out.c_str());
}

void store_int(mrl_audio_vqe_t* v, uint32_t key, int32_t value) {
  mrl_stream_ctrl_cir_strm_sint_with_key(v->cstrm, MRL_VQE_CTRL_STORE, static_cast<int32_t>(key), value);
}
void store_real(mrl_audio_vqe_t* v, uint32_t key, double value) {
  mrl_stream_ctrl_cir_strm_real_with_key(v->cstrm, MRL_VQE_CTRL_STORE, static_cast<int32_t>(key), value);
}

void apply_preset(mrl_audio_vqe_t* v, int32_t c) {
  int32_t column[MRL_VQE_ROW_COUNT];
  double clip_thr;
  {
    osm_spin_guard g(&v->lock);
    for (int r = 0; r < MRL_VQE_ROW_COUNT; ++r) column[r] = v->rows[r][c];
    clip_thr = v->clip_thr[c];
  }
  auto row = [&](int32_t r) { return column[r]; };
  store_int(v, MRL_VQE_KEY_STAT, row(MRL_VQE_ROW_STAT));
  store_int(v, MRL_VQE_KEY_CLIP_DET, row(MRL_VQE_ROW_CLIP_DET));
  store_real(v, MRL_VQE_KEY_CLIP_THR, clip_thr);
  store_int(v, MRL_VQE_KEY_GS_SWT, row(MRL_VQE_ROW_GS_SWT));
  store_real(v, MRL_VQE_KEY_GS_INT, row(MRL_VQE_ROW_GS_INT) / 100.0);
  store_int(v, MRL_VQE_KEY_VAD_SWT, row(MRL_VQE_ROW_VAD_SWT));
  store_int(v, MRL_VQE_KEY_VAD_INT, row(MRL_VQE_ROW_VAD_INT));
  store_int(v, MRL_VQE_KEY_CNG_SWT, row(MRL_VQE_ROW_CNG_SWT));
  store_int(v, MRL_VQE_KEY_CNG_INT, row(MRL_VQE_ROW_CNG_INT));
  store_int(v, MRL_VQE_KEY_NS_SWT, row(MRL_VQE_ROW_NS_SWT));
  store_int(v, MRL_VQE_KEY_NS_INT, row(MRL_VQE_ROW_NS_INT));
  store_int(v, MRL_VQE_KEY_AGC_SWT, row(MRL_VQE_ROW_AGC_SWT));
  if (is_tx(v)) {
    store_int(v, MRL_VQE_KEY_HPF, row(MRL_VQE_ROW_HPF));
    store_int(v, MRL_VQE_KEY_AEC_INT, row(MRL_VQE_ROW_AEC_INT));
    store_int(v, MRL_VQE_KEY_AEC_OPT, row(MRL_VQE_ROW_AEC_OPT));
    store_int(v, MRL_VQE_KEY_AUTO_AEC, row(MRL_VQE_ROW_AUTO_AEC));
    store_int(v, MRL_VQE_KEY_AEC_SWT, row(MRL_VQE_ROW_AEC_SWT));
    store_int(v, MRL_VQE_KEY_AGC_MODE, row(MRL_VQE_ROW_AGC_MODE));
    const bool fixed = row(MRL_VQE_ROW_AGC_MODE) == 2;
    store_int(v, MRL_VQE_KEY_AGC_TAR, row(fixed ? MRL_VQE_ROW_AGC_TAR : MRL_VQE_ROW_AGC_ADAPTIVE_TAR));
    store_int(v, MRL_VQE_KEY_AGC_GAIN, row(fixed ? MRL_VQE_ROW_AGC_GAIN : MRL_VQE_ROW_AGC_ADAPTIVE_GAIN));
  } else {
    store_int(v, MRL_VQE_KEY_AGC_TAR, row(MRL_VQE_ROW_AGC_TAR));
    store_int(v, MRL_VQE_KEY_AGC_GAIN, row(MRL_VQE_ROW_AGC_GAIN));
  }
  cir_stream_ctrl(v->cstrm, MRL_VQE_CTRL_COMMIT, nullptr);
}

bool valid_column(int32_t loudness) { return loudness >= 0 && loudness <= 2; }

struct hw_notify {
  mrl_audio_vqe_t* vqe;     // retained
  mrl_stream_t* stream;     // retained
  int32_t hw_type;
  float level;
};

void run_hw_notify(void* arg) {
  auto* n = static_cast<hw_notify*>(arg);
  mrl_audio_vqe_hw_level_cb cb;
  void* ud;
  {
    osm_spin_guard g(&n->vqe->lock);
    cb = n->vqe->hw_cb;
    ud = n->vqe->hw_ud;
  }
  if (cb) cb(n->stream, n->hw_type, n->level, ud);
  mrl_stream_release(n->stream);
  mrl_audio_vqe_release(n->vqe);
  delete n;
}

}  // namespace

mrl_audio_vqe_t* mrl_audio_vqe_create(const char* desc, int32_t dir, osm_zone_t* zone, osm_workqueue_t* wq,
                                      cir_stream_t* cstrm, mrl_config_t* config) {
  if (!desc) {
    OSM_LOG_ASSERT("invalid arg, desc=%p", static_cast<const void*>(desc));
    return nullptr;
  }
  if (dir != MRL_DIR_SEND && dir != MRL_DIR_RECV) {
    OSM_LOG_ASSERT("invalid dir, dir=%s", mrl_dir_str(dir));
    return nullptr;
  }
  if (!wq || !osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to retain workqueue");
    return nullptr;
  }
  if (!cstrm || !cir_stream_retain(cstrm)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to retain cir stream");
    osm_workqueue_release(wq);
    return nullptr;
  }
  if (!config || !mrl_config_retain(config)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to retain config");
    cir_stream_release(cstrm);
    osm_workqueue_release(wq);
    return nullptr;
  }
  auto* v = static_cast<mrl_audio_vqe_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_audio_vqe_t)));
  if (!v) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to alloc mrl_audio_vqe_t");
    mrl_config_release(config);
    cir_stream_release(cstrm);
    osm_workqueue_release(wq);
    return nullptr;
  }
  char label[16];
  snprintf(label, sizeof label, "%.15s", desc);
  osm_obj_init(v, label, on_released, v);
  snprintf(v->desc, sizeof v->desc, "vqe:%s", desc);
  v->config = config;
  v->cstrm = cstrm;
  v->wq = wq;
  v->dir = dir;
  v->loudness = MRL_AUDIO_HW_LOUDNESS_UNKNOWN;
  v->aec_itst_mode = MRL_AUDIO_AEC_ITST_DEFAULT;
  v->mic_level.store(1.0f, std::memory_order_relaxed);
  return v;
}

bool mrl_audio_vqe_retain(mrl_audio_vqe_t* v) { return v && osm_obj_retain(v, kOwner, __FILE__, __LINE__); }

void mrl_audio_vqe_release(mrl_audio_vqe_t* v) {
  if (v) osm_obj_release(v, kOwner, __FILE__, __LINE__);
}

void mrl_audio_vqe_init(mrl_audio_vqe_t* v, int32_t comm_type) {
  if (!check(v)) return;
  load_presets(v);
  if (comm_type == MRL_CALL_COMM_TYPE_CONF) adjust_presets(v);
  print_preset(v);
  int32_t loudness;
  {
    osm_spin_guard g(&v->lock);
    loudness = v->loudness;
  }
  apply_preset(v, loudness);
}

bool mrl_audio_vqe_update_loudness(mrl_audio_vqe_t* v, int32_t loudness) {
  if (!check(v)) return false;
  if (!valid_column(loudness)) {
    // The table has columns for NORMAL, LOUD and UNKNOWN only.
    OSM_LOG(OSM_LOG_MIN, kTag, "vqe[%s] cannot apply loudness(%d), no preset for it", v->desc, loudness);
    return false;
  }
  apply_preset(v, loudness);
  osm_spin_guard g(&v->lock);
  v->loudness = loudness;
  return true;
}

void mrl_audio_vqe_reset(mrl_audio_vqe_t* v, uint32_t fade_in_ms) {
  if (!check(v)) return;
  if (is_tx(v)) {
    const int32_t itst = current_cell(v, MRL_VQE_ROW_AEC_INT);
    mrl_stream_ctrl_cir_strm_sint_with_key(v->cstrm, MRL_VQE_CTRL_CHANGE, MRL_VQE_KEY_AEC_INT, itst);
    OSM_LOG(OSM_LOG_INFO, kTag, "Set the aec's intensity to %u by reset", static_cast<unsigned>(itst));
  }
  mrl_stream_ctrl_cir_strm_uint(v->cstrm, MRL_VQE_CTRL_RESET, fade_in_ms);
}

bool mrl_audio_vqe_set_aec(mrl_audio_vqe_t* v, uint8_t on, mrl_audio_vqe_completion_cb cb, void* ud) {
  if (!check(v)) return false;
  post_one(v, MRL_VQE_KEY_AEC_SWT, false, on, 0, cb, ud);
  set_row(v, MRL_VQE_ROW_AEC_SWT, on, on, on);
  return true;
}

bool mrl_audio_vqe_set_ns(mrl_audio_vqe_t* v, uint8_t on, mrl_audio_vqe_completion_cb cb, void* ud) {
  if (!check(v)) return false;
  post_one(v, MRL_VQE_KEY_NS_SWT, false, on, 0, cb, ud);
  set_row(v, MRL_VQE_ROW_NS_SWT, on, on, on);
  return true;
}

bool mrl_audio_vqe_set_mute(mrl_audio_vqe_t* v, uint8_t mute, mrl_audio_vqe_completion_cb cb, void* ud) {
  if (!check(v)) return false;
  post_one(v, MRL_VQE_KEY_MUTE, false, mute, 0, cb, ud);
  return true;
}

bool mrl_audio_vqe_set_level(mrl_audio_vqe_t* v, double level_db, mrl_audio_vqe_completion_cb cb, void* ud) {
  if (!check(v)) return false;
  post_one(v, MRL_VQE_KEY_VOLUME, true, 0, level_db, cb, ud);
  return true;
}

bool mrl_audio_vqe_set_aec_intensity_mode(mrl_audio_vqe_t* v, int32_t mode, mrl_audio_vqe_completion_cb cb, void* ud) {
  if (!check(v)) return false;
  const int32_t* def_itst = kRows[MRL_VQE_ROW_AEC_INT].tx_def;
  const int32_t* def_auto = kRows[MRL_VQE_ROW_AUTO_AEC].tx_def;
  if (mode < MRL_AUDIO_AEC_ITST_DEFAULT || mode > MRL_AUDIO_AEC_ITST_AUTO) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set aec intensity mode. invalid value:%d", mode);
    return false;
  }
  int32_t auto_aec;
  int32_t itst;
  {
    osm_spin_guard g(&v->lock);
    switch (mode) {
      case MRL_AUDIO_AEC_ITST_DEFAULT:
        set_row_locked(v, MRL_VQE_ROW_AEC_INT, def_itst[0], def_itst[1], def_itst[2]);
        set_row_locked(v, MRL_VQE_ROW_AUTO_AEC, def_auto[0], def_auto[1], def_auto[2]);
        break;
      case MRL_AUDIO_AEC_ITST_MIN:
        set_row_locked(v, MRL_VQE_ROW_AEC_INT, 0, 0, 0);
        set_row_locked(v, MRL_VQE_ROW_AUTO_AEC, 0, 0, 0);
        break;
      case MRL_AUDIO_AEC_ITST_MAX:
        set_row_locked(v, MRL_VQE_ROW_AEC_INT, 6, 6, 6);
        set_row_locked(v, MRL_VQE_ROW_AUTO_AEC, 0, 0, 0);
        break;
      default:  // MRL_AUDIO_AEC_ITST_AUTO
        set_row_locked(v, MRL_VQE_ROW_AEC_INT, def_itst[0], def_itst[1], def_itst[2]);
        set_row_locked(v, MRL_VQE_ROW_AUTO_AEC, 1, 1, 1);
        break;
    }
    v->aec_itst_mode = mode;
    auto_aec = v->rows[MRL_VQE_ROW_AUTO_AEC][v->loudness];
    itst = v->rows[MRL_VQE_ROW_AEC_INT][v->loudness];
  }
  counter* c = new_counter(2, cb, ud);
  control_async(v, MRL_VQE_KEY_AUTO_AEC, false, auto_aec, 0, counter_done, c);
  control_async(v, MRL_VQE_KEY_AEC_INT, false, itst, 0, counter_done, c);
  OSM_LOG(OSM_LOG_INFO, kTag, "Set aec intensity mode(%s), auto_aec(%d), intensity(%d)", itst_str(mode), auto_aec, itst);
  return true;
}

bool mrl_audio_vqe_set_auto_aec(mrl_audio_vqe_t* v, uint8_t on) {
  if (!check(v)) return false;
  int32_t mode;
  {
    osm_spin_guard g(&v->lock);
    mode = v->aec_itst_mode;
  }
  if (mode != MRL_AUDIO_AEC_ITST_DEFAULT) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set auto aec. aec's intensity mode(%s) was set", itst_str(mode));
    return false;
  }
  control_async(v, MRL_VQE_KEY_AUTO_AEC, false, on, 0, nullptr, nullptr);
  OSM_LOG(OSM_LOG_INFO, kTag, "Request a control to %s automatic aec adjustment", on ? "enable" : "disable");
  return true;
}

bool mrl_audio_vqe_iagc_start(mrl_audio_vqe_t* v, float mic_level, float spk_level, mrl_audio_vqe_hw_level_cb cb,
                              mrl_audio_vqe_completion_cb done, void* ud) {
  if (!v) {
    OSM_LOG_ASSERT("invalid arg, vqe=%p", static_cast<void*>(v));
    return false;
  }
  if (!is_tx(v)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "vqe[%s] is not TX", v->desc);
    return false;
  }
  mrl_audio_vqe_hw_level_cb started;
  {
    osm_spin_guard g(&v->lock);
    started = v->hw_cb;
  }
  if (started) {
    OSM_LOG(OSM_LOG_MIN, kTag, "audio interactive auto gain control has already started");
    return false;
  }
  if (!cb) {
    OSM_LOG(OSM_LOG_MIN, kTag, "recommend hw callback is NULL");
    return false;
  }
  int32_t tar;
  int32_t gain;
  {
    osm_spin_guard g(&v->lock);
    set_row_locked(v, MRL_VQE_ROW_AGC_MODE, 0, 0, 0);
    tar = v->rows[MRL_VQE_ROW_AGC_ADAPTIVE_TAR][v->loudness];
    gain = v->rows[MRL_VQE_ROW_AGC_ADAPTIVE_GAIN][v->loudness];
  }
  counter* c = new_counter(3, done, ud);
  control_async(v, MRL_VQE_KEY_AGC_MODE, false, 0, 0, counter_done, c);
  control_async(v, MRL_VQE_KEY_AGC_TAR, false, tar, 0, counter_done, c);
  control_async(v, MRL_VQE_KEY_AGC_GAIN, false, gain, 0, counter_done, c);
  if (!mrl_audio_vqe_iagc_inform_hw_level(v, MRL_AUDIO_HW_TYPE_MIC, mic_level, nullptr, nullptr)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "vqe[%s] set mic level failed, level=%.3f", v->desc, static_cast<double>(mic_level));
    return false;
  }
  if (!mrl_audio_vqe_iagc_inform_hw_level(v, MRL_AUDIO_HW_TYPE_SPK, spk_level, nullptr, nullptr)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "vqe[%s] set spk level failed, level=%.3f", v->desc, static_cast<double>(spk_level));
    return false;
  }
  osm_spin_guard g(&v->lock);
  v->hw_cb = cb;
  v->hw_ud = ud;
  return true;
}

bool mrl_audio_vqe_iagc_inform_hw_level(mrl_audio_vqe_t* v, int32_t hw_type, float level,
                                        mrl_audio_vqe_completion_cb cb, void* ud) {
  if (!v) {
    OSM_LOG_ASSERT("invalid arg, vqe=%p", static_cast<void*>(v));
    return false;
  }
  const bool mic = (hw_type & MRL_AUDIO_HW_TYPE_MIC) != 0;
  const bool spk = (hw_type & MRL_AUDIO_HW_TYPE_SPK) != 0;
  if (!is_tx(v) || (!mic && !spk)) {
    if (!is_tx(v)) OSM_LOG(OSM_LOG_MIN, kTag, "vqe[%s] is not TX", v->desc);
    else OSM_LOG(OSM_LOG_MIN, kTag, "vqe[%s] no hardware type to inform, type=%d", v->desc, hw_type);
    if (cb) mrl_stream_fire_completion(1, single_done, new cb_pack{cb, ud});
    return false;
  }
  counter* c = new_counter((mic ? 1 : 0) + (spk ? 1 : 0), cb, ud);
  if (mic) control_async(v, MRL_VQE_KEY_MIC_LEVEL, true, 0, level, counter_done, c);
  if (spk) control_async(v, MRL_VQE_KEY_SPK_LEVEL, true, 0, level, counter_done, c);
  return true;
}

void mrl_audio_vqe_notify_hw_lv_ctrl(mrl_audio_vqe_t* v, osm_workqueue_t* wq, mrl_stream_t* stream, int32_t hw_type,
                                     float level) {
  if (!check(v) || !wq) return;
  if (!osm_obj_retain(v, kOwner, __FILE__, __LINE__)) return;
  if (!mrl_stream_retain(stream)) {
    mrl_audio_vqe_release(v);
    return;
  }
  osm_workqueue_async(wq, run_hw_notify, new hw_notify{v, stream, hw_type, level});
}

int32_t mrl_audio_vqe_get_loudness(mrl_audio_vqe_t* v) {
  if (!v) return MRL_AUDIO_HW_LOUDNESS_UNKNOWN;
  osm_spin_guard g(&v->lock);
  return v->loudness;
}
float mrl_audio_vqe_get_mic_level(mrl_audio_vqe_t* v) {
  return v ? v->mic_level.load(std::memory_order_relaxed) : 0.0f;
}
uint8_t mrl_audio_vqe_is_muted(mrl_audio_vqe_t* v) { return v ? v->muted.load(std::memory_order_relaxed) : 0; }

int32_t mrl_audio_vqe_get_preset(mrl_audio_vqe_t* v, int32_t row, int32_t column) {
  if (!v || row < 0 || row >= MRL_VQE_ROW_COUNT || !valid_column(column)) return 0;
  osm_spin_guard g(&v->lock);
  return v->rows[row][column];
}

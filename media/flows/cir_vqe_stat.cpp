#include "media/flows/cir_vqe_stat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/core/cir_types.h"
#include "media/flows/cir_vqe_stat_int.h"
#include "media/nodes/cir_node_aec.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

namespace {

constexpr char kTag[] = "VQE_STAT";
constexpr char kRecordFmt[] = "%.2f~%.2f(m=%.3f,s=%.3f,cnt=%u)";

// The adjuster's rhythm and bounds.
constexpr uint32_t kRecoverBlocks = 200;         // 2 s: the playback level recovers 0.1 dB
constexpr uint32_t kSmallRecoveryBlocks = 1000;  // 10 s: the intensity floor falls by one
constexpr uint32_t kSmallRecoveryMaxEchoes = 5;
constexpr float kRecoverStepDb = 0.1f;
constexpr float kMediaLevelMinDb = -6.f;
constexpr int32_t kMaxIntensity = 6;
constexpr float kMaEilStartDb = -30.f;
constexpr float kEchoLoudDb = -20.f;
constexpr float kEolHighDb = -58.5f;
constexpr float kEolLowDb = -61.5f;
constexpr float kVolumeRangeDb = 90.309f;

float to_db(double power) { return cir_audio_util_power_to_db(power, CIR_AUDIO_SAMPLE_TYPE_FLOATS16); }

// A power record in dB: extremes and mean converted, the deviation carried
// as 10 x log10 of the power's deviation. An empty record stays empty, and
// a record without spread keeps a deviation of 0.
void finalize_power(osm_math_stdbl_t* r) {
  if (r->count == 0) return;
  r->min = to_db(r->min);
  r->max = to_db(r->max);
  r->mean = to_db(static_cast<double>(r->mean));
  const double n = static_cast<double>(r->count);
  const double sd = std::sqrt(r->sum / n);
  if (sd > 0) {
    const double db = 10.0 * std::log10(sd);
    r->sum = db * db * n;
  } else {
    r->sum = 0;
  }
}

void add_line(osm_ostr_t* text, const char* name, const char* unit, const osm_math_stflt_t* r) {
  if (r->count == 0) return;
  char buf[128];
  osm_ostr_add_format(text, -1, "\t\t%20s(%3s)[%s]\n", name, unit,
                      osm_math_stflt_print_fmt(r, kRecordFmt, buf, sizeof(buf)));
}

void add_line(osm_ostr_t* text, const char* name, const char* unit, const osm_math_stdbl_t* r) {
  if (r->count == 0) return;
  char buf[128];
  osm_ostr_add_format(text, -1, "\t\t%20s(%3s)[%s]\n", name, unit,
                      osm_math_stdbl_print_fmt(r, kRecordFmt, buf, sizeof(buf)));
}

const char* enabled_word(bool enabled) { return enabled ? "Enabled" : "Disabled"; }

// The last value of a power record in dB (the floor for an empty one).
float last_db(const osm_math_stdbl_t* r) { return to_db(r->count ? r->last : 0.0); }

}  // namespace

// ---- statistics ------------------------------------------------------------------

cir_vqe_stat_obj_t* cir_vqe_stat_create(bool enabled) {
  auto* s = static_cast<cir_vqe_stat_obj_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_vqe_stat_obj_t)));
  if (!s) {
    OSM_LOG_ASSERT("cir_vqe_stat_obj_t alloc fail");
    return nullptr;
  }
  s->in_pow = cir_audio_util_power_create(static_cast<int32_t>(CIR_VQE_STAT_PERIOD_BLOCKS));
  if (!s->in_pow) {
    OSM_LOG(OSM_LOG_MIN, kTag, "input_pow alloc fail");
    osm_mem_release(s);
    return nullptr;
  }
  s->out_pow = cir_audio_util_power_create(static_cast<int32_t>(CIR_VQE_STAT_PERIOD_BLOCKS));
  if (!s->out_pow) {
    OSM_LOG(OSM_LOG_MIN, kTag, "output_pow alloc fail");
    cir_audio_util_power_release(s->in_pow);
    osm_mem_release(s);
    return nullptr;
  }
  cir_vqe_stat_reset(s, enabled);
  OSM_LOG(OSM_LOG_INFO, kTag, "vqe stat created p_stat:%p, p_in_pow:%p, p_out_pow:%p", static_cast<void*>(s),
          static_cast<void*>(s->in_pow), static_cast<void*>(s->out_pow));
  return s;
}

void cir_vqe_stat_reset(cir_vqe_stat_obj_t* s, bool enabled) {
  if (!s) return;
  cir_audio_util_power_reset(s->in_pow);
  cir_audio_util_power_reset(s->out_pow);
  s->enabled = enabled ? 1 : 0;
  s->echo_blocks = 0;
  s->near_blocks = 0;
  s->noise_in_ema = kCirVqeStatPowerFloor;
  s->noise_out_ema = kCirVqeStatPowerFloor;
  memset(&s->stat, 0, sizeof(s->stat));
}

void cir_vqe_stat_enable(cir_vqe_stat_obj_t* s, bool enabled) { cir_vqe_stat_reset(s, enabled); }

void cir_vqe_stat_update_value(osm_math_stflt_t* record, int32_t delay_ms) {
  osm_math_stflt_update(record, static_cast<float>(delay_ms));
}

bool cir_vqe_stat_update(cir_vqe_stat_obj_t* s, const cir_vqe_frame_info_t* info) {
  if (!s || !info) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  if (!s->enabled) return true;
  s->stat.frame_count += 1;
  if (s->stat.frame_count <= CIR_VQE_STAT_WARMUP_BLOCKS) return true;
  if (!cir_audio_util_power_update(s->in_pow, info->input_power)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to update input power p_in_pow:%p, input_pwr:%f", static_cast<void*>(s->in_pow),
            static_cast<double>(info->input_power));
    return false;
  }
  if (!cir_audio_util_power_update(s->out_pow, info->output_power)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to update output power p_in_pow:%p, output_pwr:%f",
            static_cast<void*>(s->out_pow), static_cast<double>(info->output_power));
    return false;
  }
  cir_vqe_stat_t* st = &s->stat;
  const float clip_ratio = static_cast<float>(info->clip_cnt) * 100.f / CIR_VQE_STAT_CLIP_REF_SAMPLES;
  if (info->echo == 1) {
    s->echo_blocks += 1;
    cir_vqe_stat_update_value(&st->sys_delay, info->aec_delay_ms);
    osm_math_stflt_update(&st->echo_clipping_ratio, clip_ratio);
  } else if (info->voice == 1) {
    s->near_blocks += 1;
    osm_math_stflt_update(&st->near_clipping_ratio, clip_ratio);
  } else {
    osm_math_stdbl_update(&st->noise_in_level, info->input_power);
    osm_math_stdbl_update(&st->noise_out_level, info->output_power);
    s->noise_in_ema = 0.99f * s->noise_in_ema + 0.01f * info->input_power;
    s->noise_out_ema = 0.99f * s->noise_out_ema + 0.01f * info->output_power;
  }
  if (!cir_audio_util_power_end_of_block(s->in_pow) || !cir_audio_util_power_end_of_block(s->out_pow)) return true;

  s->echo_ratio = static_cast<float>(s->echo_blocks) / static_cast<float>(CIR_VQE_STAT_PERIOD_BLOCKS);
  s->near_ratio = static_cast<float>(s->near_blocks) / static_cast<float>(CIR_VQE_STAT_PERIOD_BLOCKS);
  float in_avg = 0.f;
  float out_avg = 0.f;
  cir_audio_util_power_get_average(s->in_pow, &in_avg);
  cir_audio_util_power_get_average(s->out_pow, &out_avg);
  // The period's mean over all blocks, taken back to the blocks of the situation.
  auto situation_power = [](float average, uint32_t blocks) {
    return std::max(average * static_cast<float>(CIR_VQE_STAT_PERIOD_BLOCKS) / static_cast<float>(blocks),
                    kCirVqeStatPowerFloor);
  };
  if (s->echo_blocks >= CIR_VQE_STAT_MIN_PERIOD_BLOCKS && s->near_blocks == 0 && info->aec_metric_word1 != 0) {
    osm_math_stdbl_update(&st->echo_in_level, situation_power(in_avg, s->echo_blocks));
    osm_math_stdbl_update(&st->echo_out_level, situation_power(out_avg, s->echo_blocks));
    osm_math_stdbl_update(&st->res_echo_level, info->aec_level3);
    osm_math_stdbl_update(&st->ret_echo_level, info->aec_level4);
    osm_math_stdbl_update(&st->far_out_level, info->aec_level2);
    osm_math_stdbl_update(&st->erl, info->aec_level5);
    osm_math_stdbl_update(&st->erle, info->aec_level6);
    osm_math_stdbl_update(&st->nlp, info->aec_level7);
  } else if (s->near_blocks >= CIR_VQE_STAT_MIN_PERIOD_BLOCKS && s->echo_blocks == 0) {
    osm_math_stdbl_update(&st->near_in_level, situation_power(in_avg, s->near_blocks));
    osm_math_stdbl_update(&st->near_out_level, situation_power(out_avg, s->near_blocks));
  }
  s->echo_blocks = 0;
  s->near_blocks = 0;
  return true;
}

void cir_vqe_stat_finalize(cir_vqe_stat_t* st) {
  for (osm_math_stdbl_t* r :
       {&st->near_in_level, &st->near_out_level, &st->noise_in_level, &st->noise_out_level, &st->echo_in_level,
        &st->echo_out_level, &st->res_echo_level, &st->ret_echo_level, &st->far_out_level})
    finalize_power(r);
}

bool cir_vqe_stat_get(cir_vqe_stat_obj_t* s, cir_vqe_stat_t* out) {
  if (!s || !out) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  if (!s->enabled) {
    memset(out, 0, sizeof(*out));
    return true;
  }
  *out = s->stat;
  cir_vqe_stat_finalize(out);
  return true;
}

uint32_t cir_vqe_stat_get_frame_count(const cir_vqe_stat_obj_t* s) { return s ? s->stat.frame_count : 0; }

void cir_vqe_stat_print(cir_vqe_stat_obj_t* s) {
  if (!s || osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  cir_vqe_stat_t st;
  if (!cir_vqe_stat_get(s, &st)) return;
  osm_ostr_t* text = osm_ostr_create(nullptr);
  if (!text) return;
  osm_ostr_add(text, -1, "VQE Stat\n");
  add_line(text, "sys_delay", "ms", &st.sys_delay);
  add_line(text, "near_clipping_ratio", "cnt", &st.near_clipping_ratio);
  add_line(text, "echo_clipping_ratio", "cnt", &st.echo_clipping_ratio);
  add_line(text, "near_in_level", "dB", &st.near_in_level);
  add_line(text, "near_out_level", "dB", &st.near_out_level);
  add_line(text, "noise_in_level", "dB", &st.noise_in_level);
  add_line(text, "noise_out_level", "dB", &st.noise_out_level);
  add_line(text, "echo_in_level", "dB", &st.echo_in_level);
  add_line(text, "res_echo_level", "dB", &st.res_echo_level);
  add_line(text, "ret_echo_level", "dB", &st.ret_echo_level);
  add_line(text, "echo_out_level", "dB", &st.echo_out_level);
  add_line(text, "far_out_level", "dB", &st.far_out_level);
  add_line(text, "erl", "dB", &st.erl);
  add_line(text, "erle", "dB", &st.erle);
  add_line(text, "nlp", "dB", &st.nlp);
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, osm_ostr_get_str(text), "%s", "");
  osm_ostr_release(text);
}

void cir_vqe_stat_release(cir_vqe_stat_obj_t* s) {
  if (!s) {
    OSM_LOG_ASSERT("cir_vqe_stat_obj_t is NULL");
    return;
  }
  cir_audio_util_power_release(s->in_pow);
  cir_audio_util_power_release(s->out_pow);
  osm_mem_release(s);
  OSM_LOG(OSM_LOG_INFO, kTag, "vqe stat released p_stat:%p", static_cast<void*>(s));
}

// ---- adjuster ----------------------------------------------------------------------

namespace {

void adj_restart(cir_vqe_adj_t* adj, bool enabled) {
  adj->enabled = enabled ? 1 : 0;
  adj->min_intensity = 0;
  adj->frame_count = 0;
  adj->media_level_db = 0.f;
  adj->level_changed = 0;
  adj->last_echo_count = 0;
  adj->ma_eil = static_cast<float>(cir_audio_util_db_to_power(kMaEilStartDb, CIR_AUDIO_SAMPLE_TYPE_FLOATS16));
  adj->ma_eol = 0.f;
  OSM_LOG(OSM_LOG_INFO, kTag, "[Adj AEC intensity] %s auto aec intensity adjustment", enabled_word(enabled));
}

}  // namespace

void cir_vqe_adj_init(cir_vqe_adj_t* adj, cir_module_t* aec) {
  if (!adj) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  adj->aec = aec;
  adj_restart(adj, false);
}

void cir_vqe_adj_enable_auto_aec(cir_vqe_adj_t* adj, bool enabled) {
  if (!adj) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  adj_restart(adj, enabled);
}

bool cir_vqe_adj_update(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat) {
  if (!adj || !stat) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  return _cir_vqe_adj_aec_run(adj, stat);
}

bool cir_vqe_adj_get_media_volume(cir_vqe_adj_t* adj, float* volume) {
  if (!adj || !volume) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  if (!adj->level_changed) return false;
  *volume = adj->media_level_db / kVolumeRangeDb + 1.f;
  adj->level_changed = 0;
  return true;
}

bool _cir_vqe_adj_aec_run(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat) {
  if (!adj->enabled) return false;
  const cir_vqe_stat_t* st = &stat->stat;
  if (adj->frame_count != 0) {
    if (adj->frame_count % kRecoverBlocks == 0 && adj->media_level_db < 0.f) {
      adj->media_level_db = std::min(0.f, adj->media_level_db + kRecoverStepDb);
      adj->level_changed = 1;
    }
    if (adj->frame_count % kSmallRecoveryBlocks == 0 && st->echo_in_level.count < kSmallRecoveryMaxEchoes) {
      adj->min_intensity = std::max(0, adj->min_intensity - 1);
      _cir_vqe_adj_aec_udt_rcmd_intensity(adj, stat, -1, "Small Recovery");
    }
  }
  if (st->echo_in_level.count > adj->last_echo_count) {
    adj->last_echo_count = st->echo_in_level.count;
    const auto echo_in = static_cast<float>(st->echo_in_level.last);
    const auto echo_out = static_cast<float>(st->echo_out_level.last);
    adj->ma_eil = 0.3f * echo_in + 0.7f * adj->ma_eil;
    adj->ma_eol = 0.9f * adj->ma_eol + 0.1f * echo_out;
    _cir_vqe_adj_aec_media_volume(adj, stat);
    _cir_vqe_adj_aec_update_min_intensity(adj, stat);
    const float eol = to_db(echo_out);
    const float ma_eol_db = to_db(adj->ma_eol);
    if (eol > kEolHighDb)
      _cir_vqe_adj_aec_udt_rcmd_intensity(adj, stat, 1, "EOL is Too High");
    else if (eol < kEolLowDb && ma_eol_db < kEolLowDb)
      _cir_vqe_adj_aec_udt_rcmd_intensity(adj, stat, -1, "EOL is Too Low");
  }
  adj->frame_count += 1;
  return true;
}

void _cir_vqe_adj_aec_media_volume(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat) {
  const float ma_eil_db = to_db(adj->ma_eil);
  const float step = std::clamp((kEchoLoudDb - ma_eil_db) / 10.f, -1.f, 1.f);
  const float old = adj->media_level_db;
  adj->media_level_db = std::clamp(old + step, kMediaLevelMinDb, 0.f);
  if (adj->media_level_db == old) return;
  adj->level_changed = 1;
  OSM_LOG(OSM_LOG_INFO, kTag, "[Adj media_level] frm_cnt:%d, media_level_dB(%.3f->%.1f), ma_eil_dB(%.3f)",
          static_cast<int>(stat->stat.frame_count), static_cast<double>(old), static_cast<double>(adj->media_level_db),
          static_cast<double>(ma_eil_db));
}

void _cir_vqe_adj_aec_update_min_intensity(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat) {
  const float eil = last_db(&stat->stat.echo_in_level);
  const float ma_eil_db = to_db(adj->ma_eil);
  const float loudest = std::max(eil, ma_eil_db);
  int32_t floor = 0;
  if (loudest > -15.f)
    floor = 6;
  else if (loudest > -18.f)
    floor = 5;
  else if (loudest > -21.f)
    floor = 4;
  else if (loudest > -24.f)
    floor = 3;
  else if (loudest > -27.f)
    floor = 2;
  else if (loudest > -30.f)
    floor = 1;
  if (floor == adj->min_intensity) return;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "[Adj AEC intensity] frm_cnt:%d min_intensity(%d->%d) is updated, last eil(%.1f) ma_eil(%.1f)",
          static_cast<int>(stat->stat.frame_count), static_cast<int>(adj->min_intensity), static_cast<int>(floor),
          static_cast<double>(eil), static_cast<double>(ma_eil_db));
  adj->min_intensity = floor;
  _cir_vqe_adj_aec_udt_rcmd_intensity(adj, stat, 0, "Cur Mode is Lower than Min");
}

void _cir_vqe_adj_aec_udt_rcmd_intensity(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat, int32_t delta,
                                         const char* reason) {
  adj->frame_count = 0;
  const int32_t cur = cir_node_aec_get_intensity(adj->aec);
  if (cur < 0) return;  // no canceller to ask
  const int32_t wanted = std::min(std::max(adj->min_intensity, cur + delta), kMaxIntensity);
  if (wanted == cur) return;
  const cir_vqe_stat_t* st = &stat->stat;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "[Adj AEC intensity] frm_cnt:%d intensity Adjusted(%d -> %d, min:%d), %s, eil:%.1f, ma_eil:%.1f, eol:%.1f, "
          "ma_eol:%.1f, nsil:%.1f, nsol:%.1f",
          static_cast<int>(st->frame_count), static_cast<int>(cur), static_cast<int>(wanted),
          static_cast<int>(adj->min_intensity), reason, static_cast<double>(last_db(&st->echo_in_level)),
          static_cast<double>(to_db(adj->ma_eil)), static_cast<double>(last_db(&st->echo_out_level)),
          static_cast<double>(to_db(adj->ma_eol)), static_cast<double>(last_db(&st->noise_in_level)),
          static_cast<double>(last_db(&st->noise_out_level)));
  cir_node_aec_modify_intensity(adj->aec, wanted);
}

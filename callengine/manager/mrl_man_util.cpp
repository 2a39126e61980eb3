#include "callengine/manager/mrl_man_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

// {0, 127}, then the levels 90, 84, 80, 78, 76 and 74 down to 0, each with
// floor(32767 x 10^(-(L + 1) / 20)) + 1: the smallest integer amplitude a
// with floor(20 x log10(32767 / a)) = L.
const mrl_man_util_level_row_t mrl_man_util_level_table[MRL_MAN_UTIL_LEVEL_ROWS] = {
    {0, 127},   {1, 90},    {2, 84},    {3, 80},    {4, 78},    {5, 76},    {6, 74},    {7, 73},    {8, 72},
    {9, 71},    {10, 70},   {11, 69},   {12, 68},   {14, 67},   {15, 66},   {17, 65},   {19, 64},   {21, 63},
    {24, 62},   {27, 61},   {30, 60},   {33, 59},   {37, 58},   {42, 57},   {47, 56},   {52, 55},   {59, 54},
    {66, 53},   {74, 52},   {83, 51},   {93, 50},   {104, 49},  {117, 48},  {131, 47},  {147, 46},  {165, 45},
    {185, 44},  {207, 43},  {232, 42},  {261, 41},  {293, 40},  {328, 39},  {368, 38},  {413, 37},  {463, 36},
    {520, 35},  {583, 34},  {654, 33},  {734, 32},  {824, 31},  {924, 30},  {1037, 29}, {1163, 28}, {1305, 27},
    {1464, 26}, {1643, 25}, {1843, 24}, {2068, 23}, {2320, 22}, {2603, 21}, {2921, 20}, {3277, 19}, {3677, 18},
    {4126, 17}, {4629, 16}, {5194, 15}, {5827, 14}, {6538, 13}, {7336, 12}, {8231, 11}, {9235, 10}, {10362, 9},
    {11627, 8}, {13045, 7}, {14637, 6}, {16423, 5}, {18427, 4}, {20675, 3}, {23198, 2}, {26028, 1}, {29204, 0},
};

namespace {

// The destination's room in bytes for the converter, which refuses a room
// that is too small; kept from wrapping for very large counts.
uint32_t room(uint32_t count, uint32_t sample_size) {
  const uint64_t bytes = static_cast<uint64_t>(count) * sample_size;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

}  // namespace

uint32_t mrl_man_util_cnvt_pull_samples(uint32_t count, const float* src, int16_t* dst) {
  uint32_t size = room(count, sizeof(int16_t));
  return cir_audio_util_fmt_cnvt_sample_type(CIR_AUDIO_SAMPLE_TYPE_FLOAT, src, count, CIR_AUDIO_SAMPLE_TYPE_SHORT, dst,
                                             &size)
             ? count
             : 0;
}

uint32_t mrl_man_util_cnvt_push_samples(uint32_t count, const int16_t* src, float* dst) {
  uint32_t size = room(count, sizeof(float));
  return cir_audio_util_fmt_cnvt_sample_type(CIR_AUDIO_SAMPLE_TYPE_SHORT, src, count, CIR_AUDIO_SAMPLE_TYPE_FLOAT, dst,
                                             &size)
             ? count
             : 0;
}

int8_t mrl_man_util_calc_audio_level(const float* samples, uint32_t count) {
  if (count == 0) return -127;
  if (!samples) {
    OSM_LOG_ASSERT("samples is null");
    return -127;
  }
  float sum = 0.0f;
  for (uint32_t i = 0; i < count; ++i) sum += std::fabs(samples[i]);
  const float mean = sum / static_cast<float>(count) * 32767.0f;
  for (size_t i = 1; i < MRL_MAN_UTIL_LEVEL_ROWS; ++i)
    if (static_cast<float>(mrl_man_util_level_table[i].threshold) > mean)
      return static_cast<int8_t>(-mrl_man_util_level_table[i - 1].level);
  return 0;
}

int32_t mrl_man_util_get_media_dir(uint32_t send_mask, uint32_t recv_mask, uint32_t media_bit) {
  return ((send_mask & media_bit) ? MRL_MEDIA_DIR_SEND : 0) + ((recv_mask & media_bit) ? MRL_MEDIA_DIR_RECV : 0);
}

void mrl_man_util_format_mcc_mnc(const mrl_man_env_t* env, char* out, size_t size) {
  if (!out || size == 0) return;
  if (!env) {
    OSM_LOG_ASSERT("env is null");
    out[0] = '\0';
    return;
  }
  if (env->mcc[0] == '\0') {
    out[0] = '\0';
    return;
  }
  const auto mcc = static_cast<int32_t>(strtol(env->mcc, nullptr, 10));
  if (env->mnc[0] != '\0') {
    const auto mnc = static_cast<int32_t>(strtol(env->mnc, nullptr, 10));
    osm_snprintf(out, size, "%03lld.%03lld", static_cast<long long>(mcc), static_cast<long long>(mnc));
  } else {
    osm_snprintf(out, size, "%03lld", static_cast<long long>(mcc));
  }
}

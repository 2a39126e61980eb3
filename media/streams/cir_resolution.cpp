/*
 * Bitrates, picture areas and sides are all mapped onto one table of five classes. The area lookup
 * takes the first row that is large enough, and the class difference builds on it to tell callers
 * how many halvings a picture needs. The bitrate search walks the rows upwards and settles values
 * that fall between two rows by frame rate and weights. Nothing here keeps state between calls.
 */
#include "media/streams/cir_resolution.h"

#include "runtime/osm_log.h"

namespace {

const char kTag[] = "circore";

// Sides of a class are multiples of these.
const uint16_t kStep[CIR_RESOLUTION_TYPE_COUNT] = {1, 4, 8, 16, 32};

uint16_t round_to_class(int32_t value, int32_t type) {
  const auto v = static_cast<uint16_t>(value);
  if (type < 0 || type >= static_cast<int32_t>(CIR_RESOLUTION_TYPE_COUNT)) {
    OSM_LOG_ASSERT("Invalid resolution type: %d", type);
    return v;
  }
  // The steps are powers of two, so clearing the low bits rounds down: 1080 in class 3 (step 16)
  // becomes 1072.
  return static_cast<uint16_t>(v & ~(kStep[type] - 1u));
}

}  // namespace

const cir_resolution_class_t cir_resolution_class_table[CIR_RESOLUTION_TYPE_COUNT] = {
    {19200, 0, 0, 1},            // THUMBNAIL, 160 x 120
    {172800, 0, 99, 1},          // QVGA, 480 x 360
    {691200, 100, 800, 50},      // VGA, 960 x 720
    {2764800, 1100, 1800, 30},   // HD, 1920 x 1440
    {11059200, 2400, 20000, 1},  // 4K, 3840 x 2880
};

int32_t cir_find_optimal_resolution_type(uint32_t kbps, int32_t fps, int32_t max_type) {
  if (max_type < 0) return max_type;
  // This stays the answer when the bitrate lies above the last row searched.
  int32_t answer = max_type;
  // Rows beyond the table do not exist: the loop ends at 4K whatever the maximum.
  const auto top = static_cast<int32_t>(CIR_RESOLUTION_TYPE_4K);
  const int32_t last = max_type < top ? max_type : top;
  for (int32_t c = 0; c <= last; ++c) {
    const cir_resolution_class_t& row = cir_resolution_class_table[c];
    if (kbps < row.min_kbps) {
      // In the gap below class c (c >= 1: class 0 starts at 0 kbps).
      const cir_resolution_class_t& below = cir_resolution_class_table[c - 1];
      const int32_t diff = static_cast<int32_t>(row.min_kbps - below.max_kbps);
      // A frame rate far below zero would make the divisor 0 or negative.
      int64_t divisor = static_cast<int64_t>(fps) - 10 + below.weight + row.weight;
      if (divisor < 1) divisor = 1;
      const auto step = static_cast<int32_t>(static_cast<int64_t>(diff) * 100 / divisor);
      // The higher class starts part-way down the gap. For 900 kbps at 30 fps, below HD, diff is
      // 300, the divisor 30 - 10 + 50 + 30 = 100 and step 300, so HD starts above 1100 - 90 = 1010
      // and VGA is chosen. At 10 fps the start drops to 988.
      const int32_t new_min = static_cast<int32_t>(row.min_kbps) - row.weight * step / 100;
      OSM_LOG(OSM_LOG_INFO, kTag, "resolution type[%s] diff_kbps[%d], step_kbps[%d], new_min_kbps[%d]",
              cir_video_resolution_type_to_str(static_cast<uint32_t>(c)), diff, step, new_min);
      answer = static_cast<uint32_t>(new_min) < kbps ? c : c - 1;
      break;
    }
    if (kbps <= row.max_kbps) {
      answer = c;
      break;
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "found optimal resolution type[%s]  from kbps[%d], fps[%d], max_resolution_type[%s]",
          cir_video_resolution_type_to_str(static_cast<uint32_t>(answer)), static_cast<int>(kbps), fps,
          cir_video_resolution_type_to_str(static_cast<uint32_t>(max_type)));
  return answer;
}

int32_t cir_get_resolution_class_diff(int32_t reference, int32_t width, int32_t height) {
  return reference - cir_get_resolution_class_from_wxh(width, height);
}

int32_t cir_get_resolution_class_from_wxh(int32_t width, int32_t height) {
  // Two 16-bit sides multiply to at most 4294836225, which still fits 32 bits.
  const uint32_t pixels = static_cast<uint32_t>(static_cast<uint16_t>(width)) * static_cast<uint16_t>(height);
  for (int32_t c = 0; c < static_cast<int32_t>(CIR_RESOLUTION_TYPE_COUNT); ++c)
    if (cir_resolution_class_table[c].max_pixels >= pixels) return c;
  return CIR_RESOLUTION_TYPE_COUNT;
}

uint16_t cir_get_valid_height(int32_t value, int32_t type) { return round_to_class(value, type); }

uint16_t cir_get_valid_width(int32_t value, int32_t type) { return round_to_class(value, type); }

// Step histograms: fixed-width bins over [minimum, upper edge), with bin 0
// for samples below the minimum and the last bin for samples at or above the
// upper edge. A plain record, not an object; one owner uses it at a time.
#pragma once

#include <cstdint>

typedef struct osm_math_sthist {
  int32_t total;      // samples counted
  uint16_t bincnt;
  uint8_t outbound;   // 1: samples outside the range are counted too (moving histograms)
  int32_t step;
  int32_t min;
  int32_t upper;      // step * ((maximum + step) / step)
  uint32_t* bins;     // bincnt counts
} osm_math_sthist_t;

// Null for a step of 0 or less, a minimum above the maximum, or a range that
// needs more than 65,535 bins or leaves 32 bits.
osm_math_sthist_t* osm_math_sthist_create(int32_t min, int32_t max, int32_t step, uint8_t outbound);
int32_t osm_math_sthist_get_bin_index(osm_math_sthist_t* h, int32_t sample);
// Lower edge of the bin; INT32_MIN for bin 0.
int32_t osm_math_sthist_get_bin_value(osm_math_sthist_t* h, int32_t bin);
// First bin whose cumulative count reaches total * fraction (truncated); -1 if none.
int32_t osm_math_sthist_get_percentile_bin(osm_math_sthist_t* h, double fraction);
void osm_math_sthist_release(osm_math_sthist_t* h);  // null is ignored

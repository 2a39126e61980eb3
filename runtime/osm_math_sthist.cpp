#include "runtime/osm_math_sthist.h"

#include <climits>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

constexpr char kTag[] = "MATH";

namespace {

constexpr int64_t kMaxBins = UINT16_MAX;

}  // namespace

osm_math_sthist_t* osm_math_sthist_create(int32_t min, int32_t max, int32_t step, uint8_t outbound) {
  // A step of 0 would divide by zero; a negative step or an inverted range
  // gives a negative bin count. Both are refused, as is a range whose bin
  // count does not fit the 16-bit field or whose upper edge leaves 32 bits.
  if (step <= 0 || min > max) {
    OSM_LOG_ASSERT("cannot create sthist, invalid range [%d, %d] or step(%d)", min, max, step);
    return nullptr;
  }
  // Integer division truncating toward zero, in 64 bits so nothing wraps.
  const int64_t upper = int64_t{step} * ((int64_t{max} + step) / step);
  const int64_t bincnt = (int64_t{max} + step - min) / step + 2;
  if (bincnt > kMaxBins || upper > INT32_MAX) {
    OSM_LOG_ASSERT("cannot create sthist, too many bins(%lld) or upper edge(%lld) out of range",
                   static_cast<long long>(bincnt), static_cast<long long>(upper));
    return nullptr;
  }
  osm_math_sthist_t* h = static_cast<osm_math_sthist_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(osm_math_sthist_t)));
  uint32_t* bins = h ? static_cast<uint32_t*>(osm_mem_calloc(nullptr, 8, static_cast<size_t>(bincnt), sizeof(uint32_t)))
                     : nullptr;
  if (!bins) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "malloc fail to sthist");
    osm_mem_release(h);
    return nullptr;
  }
  h->total = 0;
  h->bincnt = static_cast<uint16_t>(bincnt);
  h->outbound = outbound;
  h->step = step;
  h->min = min;
  h->upper = static_cast<int32_t>(upper);
  h->bins = bins;
  OSM_LOG(OSM_LOG_INFO, kTag, "complete creating sthist [%d <= data < %d] step=%d bincnt=%d outbound=%d", h->min, h->upper,
          h->step, h->bincnt, h->outbound);
  return h;
}

int32_t osm_math_sthist_get_bin_index(osm_math_sthist_t* h, int32_t sample) {
  if (!h) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  if (sample < h->min) return 0;
  if (sample < h->upper) {
    const int64_t bin = (int64_t{sample} - h->min) / h->step + 1;
    // With a negative maximum the truncated upper edge can lie a step above
    // the last regular bin; such samples belong to the top bin, never past it.
    return bin < h->bincnt - 1 ? static_cast<int32_t>(bin) : h->bincnt - 1;
  }
  return h->bincnt - 1;
}

int32_t osm_math_sthist_get_bin_value(osm_math_sthist_t* h, int32_t bin) {
  if (!h) {
    OSM_LOG_ASSERT_EMPTY();
    return INT32_MIN;
  }
  if (bin <= 0) return INT32_MIN;
  const int64_t edge = int64_t{h->min} + int64_t{h->step} * (bin - 1);
  return edge > INT32_MAX ? INT32_MAX : static_cast<int32_t>(edge);
}

int32_t osm_math_sthist_get_percentile_bin(osm_math_sthist_t* h, double fraction) {
  if (!h) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (h->bincnt == 0 || !h->bins) return -1;
  // Truncated to an integer; a fraction that is not a number counts as 0.
  double t = h->total * fraction;
  if (!(t >= 0)) t = 0;
  if (t > static_cast<double>(INT64_MAX / 2)) return -1;
  const int64_t threshold = static_cast<int64_t>(t);
  int64_t sum = 0;
  for (int32_t i = 0; i < h->bincnt; ++i) {
    sum += h->bins[i];
    if (sum >= threshold) return i;
  }
  return -1;
}

void osm_math_sthist_release(osm_math_sthist_t* h) {
  if (!h) return;
  osm_mem_release(h->bins);
  osm_mem_release(h);
}

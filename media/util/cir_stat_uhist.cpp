/*
 * Counts values in labelled bins whose labels and starts are copied from the caller's table, so
 * the table need not outlive creation. Create is the one place that checks the order of the
 * starts, and the scan in add relies on it. Reset clears the counts but keeps labels and starts.
 */
#include "media/util/cir_stat_uhist.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

namespace {
const char kTag[] = "STAT_UHIST";
const uint32_t kMinEntries = 2;
}  // namespace

void cir_stat_uhist_add(cir_stat_uhist_t* hist, double value) {
  if (!hist) return;
  const size_t n = hist->bin_count;
  // Compares with the start of the next bin, so the loop ends before the last one. With starts 0,
  // 10, 20 the value 10 fails 10 < 10, passes 10 < 20 and counts in bin 1.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (value < hist->start_points[i + 1]) {
      hist->bins[i].count++;
      return;
    }
  }
  hist->bins[n - 1].count++;  // also every NaN
}

cir_stat_uhist_t* cir_stat_uhist_create(const cir_stat_uhist_def_t* table, size_t count) {
  if (!table || count < kMinEntries) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create cir_stat_uhist_t. Table length is too short(%lu). The minimum length is %u.",
            static_cast<unsigned long>(table ? count : 0), kMinEntries);
    return nullptr;
  }
  // Begins at the second start, since add compares no value with the first. The negated < also
  // refuses a pair that holds a NaN, which a >= test would let through.
  for (size_t i = 1; i + 1 < count; ++i) {
    if (!(table[i].start < table[i + 1].start)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create cir_stat_uhist_t. The table must be sorted in ascending order");
      return nullptr;
    }
  }
  auto* h = static_cast<cir_stat_uhist_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_stat_uhist_t)));
  if (!h) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to alloc uhist");
    return nullptr;
  }
  h->bins = static_cast<cir_stat_hist_bin_t*>(osm_mem_calloc(nullptr, 8, count, sizeof(cir_stat_hist_bin_t)));
  if (!h->bins) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to alloc bin");
    osm_mem_release(h);
    return nullptr;
  }
  h->start_points = static_cast<double*>(osm_mem_calloc(nullptr, 8, count, sizeof(double)));
  if (!h->start_points) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to alloc start_point");
    osm_mem_release(h->bins);
    osm_mem_release(h);
    return nullptr;
  }
  h->bin_count = count;
  for (size_t i = 0; i < count; ++i) {
    // The size 31 counts the terminator; a null label is stored as an empty one.
    osm_strlcpy(h->bins[i].label, 31, table[i].label ? table[i].label : "");
    h->start_points[i] = table[i].start;
  }
  return h;
}

void cir_stat_uhist_get_bins(cir_stat_uhist_t* hist, cir_stat_hist_bin_t* out, size_t capacity) {
  if (!hist || !out || capacity == 0) return;
  const size_t n = capacity < hist->bin_count ? capacity : hist->bin_count;
  memcpy(out, hist->bins, n * sizeof(cir_stat_hist_bin_t));
}

void cir_stat_uhist_release(cir_stat_uhist_t* hist) {
  if (!hist) return;
  osm_mem_release(hist->bins);
  osm_mem_release(hist->start_points);
  osm_mem_release(hist);
}

void cir_stat_uhist_reset(cir_stat_uhist_t* hist) {
  if (!hist) return;
  for (size_t i = 0; i < hist->bin_count; ++i) hist->bins[i].count = 0;
}

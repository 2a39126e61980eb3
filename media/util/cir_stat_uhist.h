// Unsigned histogram: labelled bins over ascending start points. Bin 0 takes
// every value below the second start point, the last bin every value at or
// above the last start point and every NaN; bin i in between takes
// start[i] <= v < start[i+1]. Not locked. Log tag "STAT_UHIST".
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct cir_stat_hist_bin {
  char label[32];  // at most 30 characters
  uint32_t count;
} cir_stat_hist_bin_t;

// One entry of the caller's bin table.
typedef struct cir_stat_uhist_def {
  const char* label;
  double start;  // the first entry's start point is never consulted
} cir_stat_uhist_def_t;

typedef struct cir_stat_uhist {
  cir_stat_hist_bin_t* bins;
  double* start_points;
  size_t bin_count;
} cir_stat_uhist_t;

// At least 2 entries, start points strictly ascending from the second on; else null.
cir_stat_uhist_t* cir_stat_uhist_create(const cir_stat_uhist_def_t* table, size_t count);
void cir_stat_uhist_add(cir_stat_uhist_t* hist, double value);
void cir_stat_uhist_reset(cir_stat_uhist_t* hist);
// Copies min(capacity, bin count) bins.
void cir_stat_uhist_get_bins(cir_stat_uhist_t* hist, cir_stat_hist_bin_t* out, size_t capacity);
void cir_stat_uhist_release(cir_stat_uhist_t* hist);

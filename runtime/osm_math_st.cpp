/*
 * Each public update, reset, deviation and print function hands its record to one of four
 * file-local templates, which rely only on the field names the five record types share. Updates
 * maintain the running fields; the deviation is worked out from them on demand, so no samples are
 * stored. Printing works on a local copy of the record. Nothing here locks.
 */
#include "runtime/osm_math_st.h"

#include <cmath>
#include <cstring>

#include "runtime/osm_str.h"

namespace {

// Welford's step with a single-precision mean and product, summed in double.
template <typename R, typename T>
void st_update(R* st, T x) {
  if (!st) return;
  st->count += 1;
  // The first sample must seed both bounds: against the zeros of an empty record, samples 5 and 7
  // would leave min at 0.
  if (st->count == 1) {
    st->min = x;
    st->max = x;
  } else {
    if (x < st->min) st->min = x;
    if (x > st->max) st->max = x;
  }
  st->last = x;
  // Integers beyond 2^24 may be rounded here (16777217 becomes 16777216), which affects mean and
  // sum, while min, max and last stay exact.
  const float xf = static_cast<float>(x);
  const float d = xf - st->mean;
  st->mean += d / static_cast<float>(st->count);
  // One factor uses the mean before this sample, the other the mean after it, so d must be taken
  // before the mean moves. Samples 2 then 4: d = 2, mean = 3, sum grows by (4 - 3) * 2 = 2, giving
  // a deviation of sqrt(2 / 2) = 1.
  st->sum += static_cast<double>((xf - st->mean) * d);
}

template <typename R>
double st_std(const R* st) {
  if (!st || st->count == 0) return 0.0;
  // Divides by count, not count - 1, so a single sample yields 0.
  return std::sqrt(st->sum / static_cast<double>(st->count));
}

template <typename R>
void st_reset(R* st) {
  // Clearing count is what makes the next update seed min and max afresh.
  if (st) memset(st, 0, sizeof(*st));
}

// Returns a copy, so the print functions can read fields without null checks.
template <typename R>
R st_or_empty(const R* st) {
  R r;
  if (st)
    r = *st;
  else
    memset(&r, 0, sizeof(r));
  return r;
}

}  // namespace

void osm_math_stu32_update(osm_math_stu32_t* st, uint32_t x) { st_update(st, x); }
void osm_math_sti32_update(osm_math_sti32_t* st, int32_t x) { st_update(st, x); }
void osm_math_sti64_update(osm_math_sti64_t* st, int64_t x) { st_update(st, x); }
void osm_math_stflt_update(osm_math_stflt_t* st, float x) { st_update(st, x); }
void osm_math_stdbl_update(osm_math_stdbl_t* st, double x) { st_update(st, x); }

void osm_math_stu32_reset(osm_math_stu32_t* st) { st_reset(st); }
void osm_math_sti32_reset(osm_math_sti32_t* st) { st_reset(st); }
void osm_math_sti64_reset(osm_math_sti64_t* st) { st_reset(st); }
void osm_math_stflt_reset(osm_math_stflt_t* st) { st_reset(st); }
void osm_math_stdbl_reset(osm_math_stdbl_t* st) { st_reset(st); }

double osm_math_stu32_get_std(const osm_math_stu32_t* st) { return st_std(st); }
double osm_math_sti32_get_std(const osm_math_sti32_t* st) { return st_std(st); }
double osm_math_sti64_get_std(const osm_math_sti64_t* st) { return st_std(st); }
double osm_math_stflt_get_std(const osm_math_stflt_t* st) { return st_std(st); }
double osm_math_stdbl_get_std(const osm_math_stdbl_t* st) { return st_std(st); }

char* osm_math_stu32_print(const osm_math_stu32_t* st, char* buf, size_t size) {
  const osm_math_stu32_t r = st_or_empty(st);
  osm_snprintf(buf, size, "%u~%u(m=%.3f,s=%.3f,cnt=%u)", r.min, r.max, static_cast<double>(r.mean), st_std(&r),
               r.count);
  return buf;
}

char* osm_math_sti32_print(const osm_math_sti32_t* st, char* buf, size_t size) {
  const osm_math_sti32_t r = st_or_empty(st);
  osm_snprintf(buf, size, "%d~%d(m=%.3f,s=%.3f,cnt=%u)", r.min, r.max, static_cast<double>(r.mean), st_std(&r),
               r.count);
  return buf;
}

char* osm_math_sti64_print(const osm_math_sti64_t* st, char* buf, size_t size) {
  const osm_math_sti64_t r = st_or_empty(st);
  // int64_t is long on some platforms, so the casts make the arguments match %lld.
  osm_snprintf(buf, size, "%lld~%lld(m=%.3f,s=%.3f,cnt=%u)", static_cast<long long>(r.min),
               static_cast<long long>(r.max), static_cast<double>(r.mean), st_std(&r), r.count);
  return buf;
}

char* osm_math_stflt_print(const osm_math_stflt_t* st, char* buf, size_t size) {
  return osm_math_stflt_print_fmt(st, "%.3f~%.3f(m=%.3f,s=%.3f,cnt=%u)", buf, size);
}

char* osm_math_stdbl_print(const osm_math_stdbl_t* st, char* buf, size_t size) {
  return osm_math_stdbl_print_fmt(st, "%.2f~%.2f(m=%.3f,s=%.3f,cnt=%u)", buf, size);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The compiler can't check a runtime format, so fmt must consume four doubles and then an
// unsigned, in that order. A null fmt prints as empty text.
char* osm_math_stflt_print_fmt(const osm_math_stflt_t* st, const char* fmt, char* buf, size_t size) {
  const osm_math_stflt_t r = st_or_empty(st);
  osm_snprintf(buf, size, fmt ? fmt : "", static_cast<double>(r.min), static_cast<double>(r.max),
               static_cast<double>(r.mean), st_std(&r), r.count);
  return buf;
}

char* osm_math_stdbl_print_fmt(const osm_math_stdbl_t* st, const char* fmt, char* buf, size_t size) {
  const osm_math_stdbl_t r = st_or_empty(st);
  osm_snprintf(buf, size, fmt ? fmt : "", r.min, r.max, static_cast<double>(r.mean), st_std(&r), r.count);
  return buf;
}
#pragma GCC diagnostic pop

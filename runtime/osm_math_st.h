// Running statistics records: count, minimum, maximum, last sample, mean and
// the sum of squared deviations, updated online one sample at a time
// (Welford). A zero-filled record is empty. Plain records, not objects; one
// owner updates a record at a time.
//
// The mean is kept in single precision and the sum in double precision; the
// standard deviation is sqrt(sum / count), 0 for an empty record. Each kind
// prints "min~max(m=mean,s=deviation,cnt=count)" with its sample format:
// "%u" (u32), "%d" (i32), "%lld" (i64), "%.3f" (float), "%.2f" (double).
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct osm_math_stu32 {
  float mean;
  uint32_t count;
  double sum;  // sum of squared deviations
  uint32_t min;
  uint32_t max;
  uint32_t last;
} osm_math_stu32_t;

typedef struct osm_math_sti32 {
  float mean;
  uint32_t count;
  double sum;
  int32_t min;
  int32_t max;
  int32_t last;
} osm_math_sti32_t;

typedef struct osm_math_sti64 {
  float mean;
  uint32_t count;
  double sum;
  int64_t min;
  int64_t max;
  int64_t last;
} osm_math_sti64_t;

typedef struct osm_math_stflt {
  float mean;
  uint32_t count;
  double sum;
  float min;
  float max;
  float last;
} osm_math_stflt_t;

typedef struct osm_math_stdbl {
  float mean;
  uint32_t count;
  double sum;
  double min;
  double max;
  double last;
} osm_math_stdbl_t;

// Adds one sample; a null record is ignored.
void osm_math_stu32_update(osm_math_stu32_t* st, uint32_t x);
void osm_math_sti32_update(osm_math_sti32_t* st, int32_t x);
void osm_math_sti64_update(osm_math_sti64_t* st, int64_t x);
void osm_math_stflt_update(osm_math_stflt_t* st, float x);
void osm_math_stdbl_update(osm_math_stdbl_t* st, double x);

// Empties the record (zero fill); a null record is ignored.
void osm_math_stu32_reset(osm_math_stu32_t* st);
void osm_math_sti32_reset(osm_math_sti32_t* st);
void osm_math_sti64_reset(osm_math_sti64_t* st);
void osm_math_stflt_reset(osm_math_stflt_t* st);
void osm_math_stdbl_reset(osm_math_stdbl_t* st);

// sqrt(sum / count); 0 for an empty or null record.
double osm_math_stu32_get_std(const osm_math_stu32_t* st);
double osm_math_sti32_get_std(const osm_math_sti32_t* st);
double osm_math_sti64_get_std(const osm_math_sti64_t* st);
double osm_math_stflt_get_std(const osm_math_stflt_t* st);
double osm_math_stdbl_get_std(const osm_math_stdbl_t* st);

// Writes the record's text into buf (always terminated, cut to size) and
// returns buf; a null record prints as an empty one.
char* osm_math_stu32_print(const osm_math_stu32_t* st, char* buf, size_t size);
char* osm_math_sti32_print(const osm_math_sti32_t* st, char* buf, size_t size);
char* osm_math_sti64_print(const osm_math_sti64_t* st, char* buf, size_t size);
char* osm_math_stflt_print(const osm_math_stflt_t* st, char* buf, size_t size);
char* osm_math_stdbl_print(const osm_math_stdbl_t* st, char* buf, size_t size);
// The real-valued kinds are printed by several owners with their own
// precision: fmt takes (double min, double max, double mean, double
// deviation, unsigned count), e.g. "%.2f~%.2f(m=%.3f,s=%.3f,cnt=%u)".
char* osm_math_stflt_print_fmt(const osm_math_stflt_t* st, const char* fmt, char* buf, size_t size);
char* osm_math_stdbl_print_fmt(const osm_math_stdbl_t* st, const char* fmt, char* buf, size_t size);

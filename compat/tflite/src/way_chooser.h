// Chooses, run by run, which of a few ways of running one model goes next,
// from the times the runs took. Each way is timed once first, in order; then
// the fastest so far runs, and each other way is timed again now and then,
// so that a change of load on the machine moves the choice. A way that
// loses is timed again once the inference time spent since its last run
// reaches `factor` times that run's time; the factor starts at
// kFirstFactor, doubles with each loss up to kLastFactor and starts over
// when the order changes, so that checking the losers costs about
// 1/kLastFactor of the time each in a steady state. At least kMinGap runs of
// the fastest way separate two checks.
//
// Used by one thread at a time (the interpreter's caller); allocates nothing
// after construction.
#ifndef KESTOV_COMPAT_TFLITE_WAY_CHOOSER_H
#define KESTOV_COMPAT_TFLITE_WAY_CHOOSER_H

#include <vector>

namespace tflite {
namespace impl {

class WayChooser {
 public:
  static constexpr double kFirstFactor = 16;
  static constexpr double kLastFactor = 256;
  static constexpr int kMinGap = 8;

  // ways >= 1.
  explicit WayChooser(int ways);

  // The way the next run takes.
  int Next() const;
  // The time (seconds) a run of `way` took.
  void Report(int way, double seconds);
  // The fastest way measured so far (way 0 before any report).
  int best() const { return best_; }
  int ways() const { return static_cast<int>(ways_.size()); }

 private:
  struct Way {
    double estimate = -1;  // seconds; below 0: not timed yet
    double due = 0;        // `spent_` at which it is timed again
    double factor = kFirstFactor;
  };
  void Schedule(Way& w) {
    w.due = spent_ + w.factor * w.estimate;
  }

  std::vector<Way> ways_;
  double spent_ = 0;  // seconds of all runs reported
  int best_ = 0;
  int since_check_ = 0;  // runs of the fastest way since another was timed
  bool all_timed_ = false;
};

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_WAY_CHOOSER_H

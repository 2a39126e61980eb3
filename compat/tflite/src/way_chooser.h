// Chooses, run by run, which of a few ways of running one model goes next,
// from the times the runs took. Each way is timed first, in order; then the
// fastest so far runs, and each other way is timed again now and then, so
// that a change of load on the machine moves the choice.
//
// A timing ("check") is up to kCheckRuns runs of the way in a row and
// counts their mean (a way's very first run, which is cold, left out); it
// stops after a run that took more than kClearlySlower times the fastest
// way's time, which is answer enough (after the very first run of a way,
// only beyond kPathological times: a cold run may be slow for a while),
// unless an earlier run of the same check beat the fastest way: then the
// check runs to its end. The fastest way's time is the mean of its last
// kRecentRuns runs. Means, not medians: on a loaded machine a way whose
// workers wait for each other can take its usual time in most runs and
// fifty times that in one run of ten, and a median would keep it while it
// costs several times the others on the whole. A way that loses is checked
// again once the inference time spent since its check reaches `factor`
// times its time; the factor starts at kFirstFactor, doubles with each
// check up to kLastFactor and starts over when the order changes, so that
// checking the losers costs about kCheckRuns/kLastFactor of the time each
// in a steady state; but a way that wins the lead by a check and loses it
// within kShortLead runs of its own (its check drew its lucky runs) keeps
// doubling, so that a way with a slow tail does not win back the lead
// every few checks. At least kMinGap runs of the fastest way separate two
// checks.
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
  static constexpr int kCheckRuns = 3;
  static constexpr int kRecentRuns = 8;
  static constexpr double kClearlySlower = 4;
  static constexpr double kPathological = 16;
  static constexpr double kFirstFactor = 16;
  static constexpr double kLastFactor = 256;
  static constexpr int kMinGap = 8;
  static constexpr int kShortLead = 2 * kRecentRuns;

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
    double due = 0;        // `spent_` at which it is checked again
    double factor = kFirstFactor;
  };
  void Schedule(Way& w) { w.due = spent_ + w.factor * w.estimate; }
  // The way whose check starts with the next run, or -1.
  int NextCheck() const;
  void FinishCheck(int way, double seconds);
  void SetBest(int way, bool from_check);

  std::vector<Way> ways_;
  double spent_ = 0;  // seconds of all runs reported
  int best_ = 0;
  int since_check_ = 0;  // runs of the fastest way since the last check
  int lead_runs_ = 0;    // runs of the fastest way since it took the lead
  bool all_timed_ = false;
  // The check in progress: its way (-1: none) and its runs' times.
  int checking_ = -1;
  int samples_ = 0;
  double sample_[kCheckRuns] = {};
  bool beat_lead_ = false;  // a run of the check was faster than the leading way
  bool first_check_ = false;  // the check is the way's first
  // The fastest way's last runs (a ring), filled from its check when it
  // takes the lead.
  double recent_[kRecentRuns] = {};
  int recent_count_ = 0;
  int recent_next_ = 0;
};

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_WAY_CHOOSER_H

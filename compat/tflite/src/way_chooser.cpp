#include "way_chooser.h"

#include <algorithm>

namespace tflite {
namespace impl {

WayChooser::WayChooser(int ways) : ways_(static_cast<size_t>(std::max(1, ways))) {}

int WayChooser::Next() const {
  if (!all_timed_) {
    for (size_t k = 0; k < ways_.size(); ++k) {
      if (ways_[k].estimate < 0) return static_cast<int>(k);
    }
  }
  if (since_check_ < kMinGap) return best_;
  // The way most overdue for a check, if any is due.
  int pick = best_;
  double most = 0;
  for (size_t k = 0; k < ways_.size(); ++k) {
    const Way& w = ways_[k];
    if (static_cast<int>(k) == best_ || spent_ < w.due) continue;
    if (pick == best_ || spent_ - w.due > most) {
      pick = static_cast<int>(k);
      most = spent_ - w.due;
    }
  }
  return pick;
}

void WayChooser::Report(int way, double seconds) {
  if (way < 0 || way >= static_cast<int>(ways_.size())) return;
  if (seconds < 0) seconds = 0;
  spent_ += seconds;
  Way& w = ways_[static_cast<size_t>(way)];
  if (w.estimate < 0 || way != best_) {
    // A first or a fresh check: the load may have changed since the last.
    w.estimate = seconds;
  } else {
    w.estimate = 0.75 * w.estimate + 0.25 * seconds;
  }
  if (way == best_) {
    ++since_check_;
  } else {
    since_check_ = 0;
  }

  if (!all_timed_) {
    all_timed_ = std::none_of(ways_.begin(), ways_.end(), [](const Way& x) { return x.estimate < 0; });
    if (!all_timed_) return;
    for (Way& x : ways_) Schedule(x);
    since_check_ = kMinGap;  // the first choice may be checked at once
  } else if (way != best_) {
    w.factor = std::min(w.factor * 2, kLastFactor);
    Schedule(w);
  }

  int fastest = 0;
  for (size_t k = 1; k < ways_.size(); ++k) {
    if (ways_[k].estimate < ways_[static_cast<size_t>(fastest)].estimate) fastest = static_cast<int>(k);
  }
  if (fastest != best_) {
    // The order changed: the way that led is checked again soon.
    Way& old = ways_[static_cast<size_t>(best_)];
    old.factor = kFirstFactor;
    Schedule(old);
    ways_[static_cast<size_t>(fastest)].factor = kFirstFactor;
    best_ = fastest;
    since_check_ = 0;
  }
}

}  // namespace impl
}  // namespace tflite

#include "way_chooser.h"

#include <algorithm>

namespace tflite {
namespace impl {
namespace {

double Mean(const double* v, int n) {
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += v[k];
  return n > 0 ? sum / n : 0;
}

}  // namespace

WayChooser::WayChooser(int ways) : ways_(static_cast<size_t>(std::max(1, ways))) {}

int WayChooser::NextCheck() const {
  if (ways_.size() == 1) return -1;
  if (!all_timed_) {
    for (size_t k = 0; k < ways_.size(); ++k) {
      if (ways_[k].estimate < 0) return static_cast<int>(k);
    }
  }
  if (since_check_ < kMinGap) return -1;
  // The way most overdue for a check, if any is due.
  int pick = -1;
  double most = 0;
  for (size_t k = 0; k < ways_.size(); ++k) {
    const Way& w = ways_[k];
    if (static_cast<int>(k) == best_ || spent_ < w.due) continue;
    if (pick < 0 || spent_ - w.due > most) {
      pick = static_cast<int>(k);
      most = spent_ - w.due;
    }
  }
  return pick;
}

int WayChooser::Next() const {
  if (checking_ >= 0) return checking_;
  const int check = NextCheck();
  return check >= 0 ? check : best_;
}

void WayChooser::Report(int way, double seconds) {
  if (way < 0 || way >= static_cast<int>(ways_.size())) return;
  if (seconds < 0) seconds = 0;
  spent_ += seconds;
  Way& self = ways_[static_cast<size_t>(way)];
  if (checking_ < 0 && ways_.size() > 1 && (way != best_ || self.estimate < 0)) {
    // A check starts.
    checking_ = way;
    first_check_ = self.estimate < 0;
  }
  if (checking_ != way) {
    // A run of the fastest way, outside any check.
    recent_[recent_next_] = seconds;
    recent_next_ = (recent_next_ + 1) % kRecentRuns;
    if (recent_count_ < kRecentRuns) ++recent_count_;
    self.estimate = Mean(recent_, recent_count_);
    ++since_check_;
    ++lead_runs_;
    return;
  }
  sample_[samples_++] = seconds;
  const Way& lead = ways_[static_cast<size_t>(best_)];
  const bool first_ever = self.estimate < 0 && samples_ == 1;
  const bool clearly_slower = way != best_ && lead.estimate >= 0 && !beat_lead_ &&
                              seconds > (first_ever ? kPathological : kClearlySlower) * lead.estimate;
  if (way != best_ && lead.estimate >= 0 && seconds < lead.estimate) beat_lead_ = true;
  if (samples_ < kCheckRuns && !clearly_slower) return;
  // A way's very first run is cold: its first check counts the runs after it.
  if (first_check_ && samples_ > 1) {
    std::copy(sample_ + 1, sample_ + samples_, sample_);
    --samples_;
  }
  checking_ = -1;
  FinishCheck(way, Mean(sample_, samples_));
  samples_ = 0;
  beat_lead_ = false;
}

void WayChooser::FinishCheck(int way, double seconds) {
  Way& w = ways_[static_cast<size_t>(way)];
  // A fresh check replaces what was known: the load may have changed.
  w.estimate = seconds;
  since_check_ = 0;
  if (!all_timed_) {
    all_timed_ = std::none_of(ways_.begin(), ways_.end(), [](const Way& x) { return x.estimate < 0; });
    if (!all_timed_) {
      // The first way timed leads until a faster one is found.
      if (ways_[static_cast<size_t>(best_)].estimate < 0 || seconds < ways_[static_cast<size_t>(best_)].estimate ||
          best_ == way) {
        SetBest(way, true);
      }
      return;
    }
    for (Way& x : ways_) Schedule(x);
  } else {
    w.factor = std::min(w.factor * 2, kLastFactor);
    Schedule(w);
  }
  int fastest = 0;
  for (size_t k = 1; k < ways_.size(); ++k) {
    if (ways_[k].estimate < ways_[static_cast<size_t>(fastest)].estimate) fastest = static_cast<int>(k);
  }
  if (fastest != best_) {
    // The order changed: the way that led is checked again soon, unless it
    // won its lead by a check and lost it again within a few runs of its
    // own; then its check's runs were the lucky ones of a way slow on the
    // whole, and it waits twice as long as last time.
    Way& old = ways_[static_cast<size_t>(best_)];
    old.factor = lead_runs_ < kShortLead ? std::min(old.factor * 2, kLastFactor) : kFirstFactor;
    Schedule(old);
    SetBest(fastest, fastest == way);
  }
}

void WayChooser::SetBest(int way, bool from_check) {
  best_ = way;
  lead_runs_ = 0;
  // Its recent runs start as the runs of the check that found it (else as
  // its estimate).
  recent_count_ = 0;
  recent_next_ = 0;
  if (from_check) {
    for (int k = 0; k < samples_; ++k) recent_[recent_count_++] = sample_[k];
  } else {
    recent_[recent_count_++] = ways_[static_cast<size_t>(way)].estimate;
  }
  recent_next_ = recent_count_ % kRecentRuns;
}

}  // namespace impl
}  // namespace tflite

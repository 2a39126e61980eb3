#include "compat/capturekit/ck_log.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace ckit {

namespace {

struct Sinks {
  kestov::RecursiveMutex mu;  // guards list; a sink that logs again does not block itself
  std::vector<std::pair<LogSink*, LoggingSeverity>> list KESTOV_GUARDED_BY(mu);
};

Sinks& S() {
  static Sinks* s = new Sinks;  // lives for the rest of the process
  return *s;
}

}  // namespace

void LogSink::OnLogMessage(const std::string& message, LoggingSeverity) { OnLogMessage(message); }

void LogSink::OnLogMessage(const std::string& message, LoggingSeverity severity, const char* tag) {
  OnLogMessage(std::string(tag ? tag : "") + ": " + message, severity);
}

void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity min_severity) {
  if (sink == nullptr) return;
  Sinks& s = S();
  kestov::RecursiveMutexLock g(s.mu);
  for (auto& entry : s.list) {
    if (entry.first == sink) {
      entry.second = min_severity;
      return;
    }
  }
  s.list.emplace_back(sink, min_severity);
}

void LogMessage::RemoveLogToStream(LogSink* sink) {
  Sinks& s = S();
  kestov::RecursiveMutexLock g(s.mu);
  s.list.erase(std::remove_if(s.list.begin(), s.list.end(), [sink](const auto& e) { return e.first == sink; }),
               s.list.end());
}

void Log(LoggingSeverity severity, const std::string& text, const char* tag) {
  Sinks& s = S();
  kestov::RecursiveMutexLock g(s.mu);
  // By position, reading the length each time: a sink may remove itself.
  for (size_t i = 0; i < s.list.size(); ++i) {
    if (severity < s.list[i].second) continue;
    LogSink* sink = s.list[i].first;
    if (tag != nullptr) {
      sink->OnLogMessage(text, severity, tag);
    } else {
      sink->OnLogMessage(text, severity);
    }
    // A sink that removed itself (or an earlier one) moved the next to i.
    if (i < s.list.size() && s.list[i].first != sink) --i;
  }
}

}  // namespace ckit

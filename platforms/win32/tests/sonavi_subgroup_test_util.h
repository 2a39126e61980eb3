// Small readers of the recording core, for the sub-group tests and the
// other tests of the SDK that read its log and calls.
#pragma once

#include <string>
#include <vector>

#include "sonavi_core_fake.h"

namespace sonavi_test {

// Whether an entry with exactly this text was logged, at this level when
// one is given.
inline bool Logged(const std::string& text, int level = 0) {
  for (const auto& log : sonavi_fake::Logs()) {
    if (log.text == text && (level == 0 || log.level == level)) return true;
  }
  return false;
}

inline int CountLogged(const std::string& text) {
  int n = 0;
  for (const auto& log : sonavi_fake::Logs()) n += log.text == text;
  return n;
}

// The texts of the entries that contain the piece, in order.
inline std::vector<std::string> LogsWith(const std::string& piece) {
  std::vector<std::string> texts;
  for (const auto& log : sonavi_fake::Logs()) {
    if (log.text.find(piece) != std::string::npos) texts.push_back(log.text);
  }
  return texts;
}

inline int CallsOf(const std::string& function) {
  int n = 0;
  for (const auto& call : sonavi_fake::Calls()) n += call == function;
  return n;
}

// References held now on a counted core object.
inline int References(const void* object) { return sonavi_fake::Counters(object).references; }

}  // namespace sonavi_test

// Test helper: starts the log facility once per test program and captures
// the lines it writes through a synchronous user writer.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/osm_log.h"

struct CapturedLine {
  int level;
  std::string tag;
  std::string text;  // message text without the final newline
  std::string line;  // the whole line
  bool continuation = false;  // a further line of a multi-part entry
};

class LogCapture {
 public:
  explicit LogCapture(int level = 5) {
    static std::once_flag once;
    std::call_once(once, [] {
      osm_log_param_t p{8192, 5, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
      osm_log_init(&p);
    });
    osm_log_param_t p{8192, level, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
    osm_log_init(&p);
    osm_log_writer_cfg_t cfg{};
    cfg.lmask = 0xff;
    cfg.sync = 1;
    writer_ = osm_log_add_writer_user(&LogCapture::Out, this, &cfg);
    Clear();
  }
  ~LogCapture() { osm_log_del_writer(writer_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
  }
  // True when some line or some entry (a multi-part entry's lines joined by
  // line breaks) under `tag` has exactly this text.
  bool Has(const std::string& tag, const std::string& text) {
    for (const auto& l : Lines())
      if (l.tag == tag && l.text == text) return true;
    for (const auto& e : Entries())
      if (e.tag == tag && e.text == text) return true;
    return false;
  }
  // True when some line's text, or some entry's text (a multi-part
  // entry's lines joined by line breaks), contains `part`.
  bool HasPart(const std::string& part) {
    for (const std::string& t : Texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // Every line's text, then every entry's joined text.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& l : Lines()) out.push_back(l.text);
    for (const auto& e : Entries()) out.push_back(e.text);
    return out;
  }
  // The lines with each multi-part entry's further lines joined to its first
  // (texts and lines joined by line breaks): one record per entry.
  std::vector<CapturedLine> Entries() {
    std::vector<CapturedLine> out;
    for (const auto& l : Lines()) {
      if (l.continuation && !out.empty()) {
        out.back().text += "\n" + l.text;
        out.back().line += l.line;
      } else {
        out.push_back(l);
      }
    }
    return out;
  }
  int CountEntries(const std::string& tag) {
    int n = 0;
    for (const auto& l : Entries()) n += l.tag == tag;
    return n;
  }
  int Count(const std::string& tag) {
    int n = 0;
    for (const auto& l : Lines()) n += l.tag == tag;
    return n;
  }

 private:
  static void Out(void* data, const osm_log_out_t* o) {
    auto* self = static_cast<LogCapture*>(data);
    std::string text(o->text, static_cast<size_t>(o->line + o->length - o->text));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string line(o->line, static_cast<size_t>(o->length));
    // A continuation line has blanks where a first line has its time.
    const bool cont = line.size() > 29 && line.compare(5, 24, std::string(24, ' ')) == 0;
    std::lock_guard<std::mutex> g(self->mu_);
    self->lines_.push_back({o->level, o->tag, text, line, cont});
  }

  std::mutex mu_;
  std::vector<CapturedLine> lines_;
  osm_log_writer_t* writer_ = nullptr;
};

// Expected assertion text for a function and message.
inline std::string AssertText(const std::string& func, int line, const std::string& msg) {
  return "[Critical Error, File:-- Func:" + func + " Line:" + std::to_string(line) + "] " + msg;
}

// Prefix of an assertion text up to the line number (lines move with edits).
inline std::string AssertPrefix(const std::string& func) { return "[Critical Error, File:-- Func:" + func + " Line:"; }

// True when an ASSERT line from `func` carries `msg`.
inline bool HasAssert(LogCapture& cap, const std::string& func, const std::string& msg) {
  for (const auto& l : cap.Lines()) {
    if (l.tag != "ASSERT") continue;
    if (l.text.rfind(AssertPrefix(func), 0) != 0) continue;
    size_t close = l.text.find("] ");
    if (close != std::string::npos && l.text.substr(close + 2) == msg) return true;
  }
  return false;
}

#include "sonavidefine.h"

#include "sdk/core/sonavicore.h"

namespace Sonavi {

void LogEntry(int32_t level, const char* file, const char* origin, int32_t line, const std::string& text) {
  sonavi_log(level, file, origin, line, text.c_str());
}

namespace {

// Set when the thread's stream is gone (the thread is ending): entries
// composed later, from other objects' destructors, make their own stream.
// Trivially destructible, so it can still be read then.
thread_local bool t_logStreamGone = false;

struct ThreadStream {
  ~ThreadStream() { t_logStreamGone = true; }
  std::ostringstream stream;
  bool busy = false;
};

thread_local ThreadStream t_logStream;

}  // namespace

LogStream::LogStream() {
  if (t_logStreamGone || t_logStream.busy) {
    m_pStream = new std::ostringstream();
    m_bThreadStream = false;
    return;
  }
  t_logStream.busy = true;
  m_pStream = &t_logStream.stream;
  m_bThreadStream = true;
  // Empty (the buffer keeps its capacity) and in the default format.
  m_pStream->str(std::string());
  m_pStream->clear();
  m_pStream->flags(std::ios_base::skipws | std::ios_base::dec);
  m_pStream->width(0);
  m_pStream->precision(6);
  m_pStream->fill(' ');
}

LogStream::~LogStream() {
  if (m_bThreadStream) {
    t_logStream.busy = false;
  } else {
    delete m_pStream;
  }
}

void LogStream::Emit(int32_t level, const char* file, const char* origin, int32_t line) {
  // The terminator goes into the buffer itself: the text is handed on
  // without a copy.
  *m_pStream << '\0';
  sonavi_log(level, file, origin, line, m_pStream->view().data());
}

}  // namespace Sonavi

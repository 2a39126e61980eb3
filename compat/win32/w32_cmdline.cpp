#include "w32_cmdline.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "compat/sync/kestov_thread_annotations.h"
#include "w32_error.h"
#include "w32_process.h"
#include "w32_text.h"

namespace w32 {

static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

static kestov::Mutex g_command_line_lock;
// Replaced whole by SetCommandLineW.
static std::unique_ptr<std::u16string> g_command_line KESTOV_GUARDED_BY(g_command_line_lock);

static std::u16string BuildOwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(Utf8ToUtf16Lossy(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  if (args.empty()) args.push_back(Utf8ToUtf16Lossy(GetOwnProgramPath()));
  return JoinCommandLine(args);
}

// Appends the characters of one argument starting at s[*pos], following the
// backslash and quote rules, and leaves *pos at the blank or end behind it.
static std::u16string SplitOneArgument(std::u16string_view s, size_t* pos) {
  std::u16string arg;
  bool in_quotes = false;
  size_t i = *pos;
  while (i < s.size()) {
    const char16_t c = s[i];
    if (IsBlank(c) && !in_quotes) break;
    if (c == u'\\') {
      size_t n = 0;
      while (i + n < s.size() && s[i + n] == u'\\') ++n;
      if (i + n < s.size() && s[i + n] == u'"') {
        arg.append(n / 2, u'\\');
        i += n;
        if (n % 2 == 1) {  // the quote is escaped: a literal quote
          arg.push_back(u'"');
          ++i;
        }
      } else {
        arg.append(n, u'\\');
        i += n;
      }
      continue;
    }
    if (c == u'"') {
      // A run of k quotes: counting on from the open quote (if any), every
      // third quote is a literal one; one left over means inside quotes.
      size_t k = 0;
      while (i + k < s.size() && s[i + k] == u'"') ++k;
      const size_t total = (in_quotes ? 1 : 0) + k;
      arg.append(total / 3, u'"');
      in_quotes = (total % 3) == 1;
      i += k;
      continue;
    }
    arg.push_back(c);
    ++i;
  }
  *pos = i;
  return arg;
}

bool CommandLineToArgv(const char16_t* command_line, std::vector<std::u16string>* args) {
  if (command_line == nullptr || args == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  args->clear();
  const std::u16string_view s(command_line);
  if (s.empty()) {
    args->push_back(Utf8ToUtf16Lossy(GetOwnProgramPath()));
    return true;
  }
  size_t i = 0;
  if (s[0] == u'"') {
    const size_t close = s.find(u'"', 1);
    const size_t end = close == std::u16string_view::npos ? s.size() : close;
    args->emplace_back(s.substr(1, end - 1));
    i = close == std::u16string_view::npos ? s.size() : close + 1;
  } else {
    while (i < s.size() && !IsBlank(s[i])) ++i;
    args->emplace_back(s.substr(0, i));
  }
  for (;;) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) break;
    args->push_back(SplitOneArgument(s, &i));
  }
  return true;
}

const char16_t* GetCommandLineW() {
  kestov::MutexLock guard(g_command_line_lock);
  if (!g_command_line) g_command_line = std::make_unique<std::u16string>(BuildOwnCommandLine());
  return g_command_line->c_str();
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& args) {
  std::u16string out;
  if (args.empty()) return out;
  std::u16string name;
  for (char16_t c : args[0]) {
    if (c != u'"') name.push_back(c);
  }
  bool quote_name = name.empty();
  for (char16_t c : name) quote_name = quote_name || IsBlank(c);
  if (quote_name) {
    out.push_back(u'"');
    out += name;
    out.push_back(u'"');
  } else {
    out += name;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    out.push_back(u' ');
    out += QuoteArgument(args[i]);
  }
  return out;
}

std::u16string QuoteArgument(std::u16string_view arg) {
  bool needs_quotes = arg.empty();
  bool has_quote = false;
  for (char16_t c : arg) {
    needs_quotes = needs_quotes || IsBlank(c);
    has_quote = has_quote || c == u'"';
  }
  if (!needs_quotes && !has_quote) return std::u16string(arg);
  std::u16string out;
  if (needs_quotes) out.push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so they stay literal.
  out.append(needs_quotes ? backslashes * 2 : backslashes, u'\\');
  if (needs_quotes) out.push_back(u'"');
  return out;
}

void SetCommandLineW(std::u16string command_line) {
  kestov::MutexLock guard(g_command_line_lock);
  g_command_line = std::make_unique<std::u16string>(std::move(command_line));
}

}  // namespace w32

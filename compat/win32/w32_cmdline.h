// Windows command lines: one text holding the program name and its
// arguments. Splitting follows CommandLineToArgvW, joining produces a text
// that splits back to the same list, and GetCommandLineW gives the process's
// own command line rebuilt from its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace w32 {

// Splits `command_line` as CommandLineToArgvW does: the program name ends at
// its closing quote (no escapes) or at the first space or tab; the arguments
// after it follow the backslash and quote rules (2n backslashes before a
// quote give n backslashes and a delimiter, 2n+1 give n and a literal quote;
// inside quotes a doubled quote gives a literal quote and ends the quoted
// part). An empty text gives the running program's path alone. A null text
// fails with ERROR_INVALID_PARAMETER as the last error.
bool CommandLineToArgv(const char16_t* command_line, std::vector<std::u16string>* args);

// Quotes one argument (not the program name) so that it splits back to
// itself.
std::u16string QuoteArgument(std::u16string_view arg);

// Joins a program name and its arguments into a command line that
// CommandLineToArgv splits back to the same list. A program name cannot hold
// a double quote on Windows; quotes in it are dropped.
std::u16string JoinCommandLine(const std::vector<std::u16string>& args);

// The process's own command line: its arguments from /proc/self/cmdline
// joined by JoinCommandLine, built once. The pointer stays valid until the
// next SetCommandLineW.
const char16_t* GetCommandLineW();

// Replaces the text GetCommandLineW gives (a program's main may set it from
// argv; tests use raw texts).
void SetCommandLineW(std::u16string command_line);

}  // namespace w32

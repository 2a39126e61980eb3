// Fuzz target: the Windows command-line splitter. The input is UTF-16LE text;
// whatever it splits into must join and split back to the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "w32_cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  std::vector<std::u16string> args;
  if (!w32::CommandLineToArgv(text.c_str(), &args) || args.empty()) std::abort();
  // A program name with a quote in it cannot be written back (Windows names
  // hold none); every other list must survive the round trip.
  if (args[0].find(u'"') != std::u16string::npos) return 0;
  const std::u16string joined = w32::JoinCommandLine(args);
  std::vector<std::u16string> back;
  if (!w32::CommandLineToArgv(joined.c_str(), &back)) std::abort();
  if (back != args) std::abort();
  return 0;
}

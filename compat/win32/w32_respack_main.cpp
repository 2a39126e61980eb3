// w32_respack: appends a resource table to a finished program.
//   w32_respack PROGRAM OUTPUT [TYPE NAME FILE]...
// TYPE and NAME are integers (1-65535) or names; names are stored
// upper-cased. OUTPUT may equal PROGRAM.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "w32_resource.h"
#include "w32_text.h"

static bool ParseName(const std::string& text, w32::ResourceName* out) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v == 0 || v > 0xFFFF) return false;
    *out = w32::ResourceName(static_cast<uint16_t>(v));
    return true;
  }
  std::u16string wide;
  if (text.empty() || !w32::Utf8ToUtf16(text, &wide)) return false;
  *out = w32::ResourceName(std::move(wide));
  return true;
}

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 3) % 3 != 0) {
    std::fprintf(stderr, "usage: %s PROGRAM OUTPUT [TYPE NAME FILE]...\n", argv[0]);
    return 2;
  }
  std::vector<w32::PackEntry> entries;
  for (int i = 3; i < argc; i += 3) {
    w32::PackEntry e;
    if (!ParseName(argv[i], &e.type) || !ParseName(argv[i + 1], &e.name)) {
      std::fprintf(stderr, "w32_respack: bad resource type or name: %s %s\n", argv[i], argv[i + 1]);
      return 2;
    }
    e.file = argv[i + 2];
    entries.push_back(std::move(e));
  }
  std::string error;
  if (!w32::PackResources(argv[1], entries, argv[2], &error)) {
    std::fprintf(stderr, "w32_respack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Stand-in for the browser's setup program in the test payload. Writes its
// arguments, one a line, and then "exit code: N" to the file named by
// PELTO_PAYLOAD_RECORD, and exits with PELTO_PAYLOAD_EXIT (default 0).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* code_text = std::getenv("PELTO_PAYLOAD_EXIT");
  const int code = code_text != nullptr ? std::atoi(code_text) : 0;
  if (const char* record = std::getenv("PELTO_PAYLOAD_RECORD"); record != nullptr) {
    if (FILE* f = std::fopen(record, "w")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "exit code: %d\n", code);
      std::fclose(f);
    }
  }
  return code;
}

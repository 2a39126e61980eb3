// Stand-in for the browser's setup program in the stage installer's tests.
// Writes its arguments (without the program name), each followed by a zero
// byte, to the file named by STAGE_TEST_RECORD; with STAGE_TEST_LEAVE_FILE
// set, leaves a file of that name in the folder of its --install-archive
// path; exits with STAGE_TEST_EXIT (default 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("STAGE_TEST_RECORD"); record != nullptr) {
    if (FILE* f = std::fopen(record, "wb")) {
      for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
      std::fclose(f);
    }
  }
  if (const char* leave = std::getenv("STAGE_TEST_LEAVE_FILE"); leave != nullptr) {
    static const char kSwitch[] = "--install-archive=";
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], kSwitch, sizeof kSwitch - 1) != 0) continue;
      std::string archive = argv[i] + sizeof kSwitch - 1;
      const size_t slash = archive.rfind('/');
      if (slash == std::string::npos) continue;
      if (FILE* f = std::fopen((archive.substr(0, slash + 1) + leave).c_str(), "wb")) std::fclose(f);
    }
  }
  if (std::getenv("STAGE_TEST_NEW_SETUP") != nullptr) {
    static const char kSwitch[] = "--new-setup-exe=";
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], kSwitch, sizeof kSwitch - 1) != 0) continue;
      FILE* in = std::fopen("/proc/self/exe", "rb");
      FILE* out = std::fopen(argv[i] + sizeof kSwitch - 1, "wb");
      char buf[65536];
      size_t n;
      while (in != nullptr && out != nullptr && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        std::fwrite(buf, 1, n, out);
      }
      if (in != nullptr) std::fclose(in);
      if (out != nullptr) std::fclose(out);
      chmod(argv[i] + sizeof kSwitch - 1, 0700);
    }
  }
  const char* code = std::getenv("STAGE_TEST_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}

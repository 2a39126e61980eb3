// Stand-in stage installer for the engine tests. Appends one line per run
// to SETUP_TEST_STAGE_LOG: its arguments separated by blanks and the folder
// it runs from. The n-th run exits with the n-th number of
// SETUP_TEST_STAGE_EXITS ("5,5,0"; the last one repeats; default 0).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const char* log = std::getenv("SETUP_TEST_STAGE_LOG");
  int runs = 0;
  if (log != nullptr) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) ++runs;
  }
  std::vector<int> exits;
  if (const char* text = std::getenv("SETUP_TEST_STAGE_EXITS")) {
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) exits.push_back(std::atoi(item.c_str()));
  }
  const int code = exits.empty() ? 0 : exits[static_cast<size_t>(runs) < exits.size() ? runs : exits.size() - 1];
  if (log != nullptr) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
      std::fprintf(f, " | %s\n", argv[0]);
      std::fclose(f);
    }
  }
  return code;
}

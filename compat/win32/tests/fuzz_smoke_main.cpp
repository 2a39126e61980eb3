// Runs a libFuzzer target without libFuzzer, for a bounded time in the
// ordinary test suite: every file of the corpus folder, then deterministic
// mutations of them (flips, insertions, deletions, cuts and splices).
//   fuzz_smoke CORPUS_DIR [ITERATIONS] [SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static std::vector<std::string> ReadCorpus(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::ifstream in(dir + "/" + n, std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

static std::string Mutate(const std::vector<std::string>& corpus, std::mt19937_64* rng) {
  std::string s = corpus[(*rng)() % corpus.size()];
  const int edits = 1 + static_cast<int>((*rng)() % 8);
  for (int i = 0; i < edits; ++i) {
    const size_t pos = s.empty() ? 0 : (*rng)() % (s.size() + 1);
    switch ((*rng)() % 6) {
      case 0:
        if (!s.empty()) s[pos % s.size()] ^= static_cast<char>(1u << ((*rng)() % 8));
        break;
      case 1:
        s.insert(pos, 1, static_cast<char>((*rng)()));
        break;
      case 2:
        if (!s.empty()) s.erase(pos % s.size(), 1 + (*rng)() % 4);
        break;
      case 3:
        s.resize(pos);
        break;
      case 4: {
        const std::string& other = corpus[(*rng)() % corpus.size()];
        if (!other.empty()) {
          const size_t from = (*rng)() % other.size();
          s.insert(pos, other.substr(from, 1 + (*rng)() % 16));
        }
        break;
      }
      default:
        if (!s.empty()) s[pos % s.size()] = static_cast<char>("\"\\ \t{}[]:,0\xff"[(*rng)() % 12]);
        break;
    }
  }
  return s;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [ITERATIONS] [SECONDS]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> corpus = ReadCorpus(argv[1]);
  if (corpus.empty()) corpus.emplace_back();
  const long iterations = argc > 2 ? std::atol(argv[2]) : 20000;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size());
  std::mt19937_64 rng(20261217);
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (; done < iterations; ++done) {
    if ((done & 255) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
      break;
    }
    const std::string input = Mutate(corpus, &rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), done);
  return 0;
}

// Test helper: decodes mutated copies of valid participant messages (byte
// flips, insertions, deletions, truncations) with the ids of their code and
// works every decoded envelope through print, result, pack and release.
// Run under ASan it finds reads past the decoded tree or misuse of a body
// that does not match its id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

struct UmbelMutationStats {
  int decoded = 0;
  int refused = 0;
};

// `seeds`: packed valid messages of the participant code `code`; `touch`
// reads the body object of a decoded envelope through its module getters.
inline UmbelMutationStats UmbelMutateAndDecode(uint32_t code, const std::vector<std::string>& seeds, int rounds,
                                               const std::function<void(qrn_umbel_msg_t*)>& touch) {
  UmbelMutationStats st;
  uint64_t x = 0x9e3779b97f4a7c15ull ^ code;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int r = 0; r < rounds; ++r) {
    std::string s = seeds[static_cast<size_t>(r) % seeds.size()];
    int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = next() % s.size();
      switch (next() % 4) {
        case 0: s[at] = static_cast<char>(s[at] ^ static_cast<char>(1u << (next() % 8))); break;
        case 1: s.insert(at, 1, static_cast<char>(next())); break;
        case 2: s.erase(at, 1); break;
        default: s.resize(at); break;
      }
    }
    for (uint32_t kind = 1; kind <= 3; ++kind) {
      qrn_umbel_msg_t* m = UmbelUnpack(qrn_umbel_msg_id(kind, code), s);
      if (m == nullptr) {
        ++st.refused;
        continue;
      }
      ++st.decoded;
      Print(m);
      qrn_umbel_msg_get_result(m);
      if (qrn_umbel_msg_get_submsg(m) != nullptr) touch(m);
      std::string again = UmbelPack(m);
      EXPECT_EQ(again.size(), quarn_cc_msg__get_packed_size(m->root));
      qrn_umbel_msg_release(m);
    }
  }
  return st;
}

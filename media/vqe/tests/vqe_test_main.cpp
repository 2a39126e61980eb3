// The test programs' own entry point. webrtc-audio-processing 0.3 exports a
// `main` of its own (a leftover tool), which would otherwise win over the one
// of the test framework's main library.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

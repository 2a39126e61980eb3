// Test helper: fails a test in which the call engine refused a state change
// (the transition table lacks a change the engine or the test made), so a
// change that the table misses cannot pass unnoticed in any test program that
// includes this header. A test that provokes refusals on purpose announces
// how many with mrl_call_state_guard_expect(). It fails a test as well in
// which a function ran off the queue it must run on (the queue assertions
// of runtime/osm_queue_assert.h), whether the engine or the test called it
// from the wrong place.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "callengine/call/mrl_call_state.h"
#include "runtime/osm_queue_assert.h"

class MrlCallStateGuard : public ::testing::EmptyTestEventListener {
 public:
  static void Expect(uint64_t n) { expected_ += n; }

 private:
  void OnTestStart(const ::testing::TestInfo&) override {
    start_ = mrl_call_state_refused_count();
    off_queue_ = osm_queue_assert_violations();
    expected_ = 0;
  }
  // Runs before the result printer's end of the test (end events go to the
  // listeners in reverse order), so the failure belongs to this test.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const uint64_t refused = mrl_call_state_refused_count() - start_;
    EXPECT_EQ(expected_, refused) << "call state changes refused by the transition table (see the ASSERT lines)";
    EXPECT_EQ(0u, osm_queue_assert_violations() - off_queue_) << "calls off their queue (see the ASSERT lines)";
  }

  uint64_t start_ = 0;
  uint64_t off_queue_ = 0;
  static inline uint64_t expected_ = 0;
};

inline void mrl_call_state_guard_expect(uint64_t n) { MrlCallStateGuard::Expect(n); }

// One guard per test program, however many of its files include this.
inline const bool kMrlCallStateGuardInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new MrlCallStateGuard);
  return true;
}();

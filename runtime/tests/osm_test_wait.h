// Test helper: polls a condition until it holds or a time limit passes.
#pragma once

#include <chrono>
#include <thread>

// True as soon as pred() holds, false when it still does not after
// timeout_ms; polls every 200 microseconds.
template <typename P>
bool WaitFor(P pred, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// An application's message loop, written against the exported header
// alone (include/sonavi_messageloop.h), over the library's window layer:
// the records agree and every exported function behaves as documented.
#include "sonavi_messageloop.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace loop_test {
struct Dispatched {
  HWND hwnd;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};
HWND MakeWindow();
bool Post(HWND hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam);
std::vector<Dispatched> DispatchedSoFar();
size_t MsgSize();
std::vector<size_t> MsgOffsets();
}  // namespace loop_test

namespace {

TEST(ApplicationLoop, TheRecordIsTheLibrarys) {
  EXPECT_EQ(sizeof(w32::MSG), loop_test::MsgSize());
  const std::vector<size_t> offsets = {offsetof(w32::MSG, hwnd), offsetof(w32::MSG, message),
                                       offsetof(w32::MSG, wParam), offsetof(w32::MSG, lParam),
                                       offsetof(w32::MSG, time), offsetof(w32::MSG, pt)};
  EXPECT_EQ(offsets, loop_test::MsgOffsets());
}

TEST(ApplicationLoop, RetrievesDispatchesAndEnds) {
  HWND hwnd = loop_test::MakeWindow();
  ASSERT_NE(hwnd, nullptr);
  constexpr uint32_t kUser = 0x0400;
  w32::MSG msg{};
  EXPECT_FALSE(w32::WaitMessageTimeout(5));
  EXPECT_FALSE(w32::PeekMessageA(&msg, nullptr, 0, 0, w32::PM_REMOVE));

  std::thread poster([hwnd] {
    loop_test::Post(hwnd, kUser + 1, 7, -9);
    loop_test::Post(hwnd, kUser + 2, 8, 10);
  });
  poster.join();
  EXPECT_TRUE(w32::WaitMessageTimeout(w32::INFINITE));
  ASSERT_TRUE(w32::PeekMessageA(&msg, nullptr, 0, 0, w32::PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.message, kUser + 1);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, -9);
  w32::PostQuitMessage(3);

  std::vector<uint32_t> seen;
  int answers = 0;
  while (w32::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    EXPECT_FALSE(w32::TranslateMessage(&msg));
    answers += w32::DispatchMessageA(&msg) == 4242;
    seen.push_back(msg.message);
  }
  EXPECT_EQ(msg.message, w32::WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{kUser + 1, kUser + 2}));
  EXPECT_EQ(answers, 2);
  const auto dispatched = loop_test::DispatchedSoFar();
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].hwnd, hwnd);
  EXPECT_EQ(dispatched[0].lparam, -9);
  EXPECT_EQ(dispatched[1].wparam, 8u);
  EXPECT_EQ(w32::GetMessageA(nullptr, nullptr, 0, 0), -1);
}

}  // namespace

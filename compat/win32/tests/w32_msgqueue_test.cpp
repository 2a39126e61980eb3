#include "w32_msgqueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using w32::Message;
using w32::MessageFilter;

HWND__* FakeWindow(uintptr_t n) { return reinterpret_cast<HWND__*>(n); }

// Empties the calling thread's queue and clears a pending quit.
void Drain() {
  Message m;
  while (w32::PeekMessageW(&m)) {
  }
  w32::RetrieveThreadMessage(MessageFilter{}, true, &m);
}

TEST(ThreadQueue, FirstInFirstOutUpToTheLimit) {
  Drain();
  const auto self = std::this_thread::get_id();
  for (size_t i = 0; i < w32::kThreadQueueLimit; ++i) {
    ASSERT_TRUE(w32::PostThreadMessageTo(self, Message{static_cast<uint32_t>(i), 0, 0, nullptr}));
  }
  w32::SetLastError(0);
  EXPECT_FALSE(w32::PostThreadMessageTo(self, Message{99999, 0, 0, nullptr}));
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(w32::ThreadQueueLength(self), w32::kThreadQueueLimit);
  Message m;
  ASSERT_TRUE(w32::PeekMessageW(&m));
  EXPECT_EQ(m.message, 0u);
  EXPECT_TRUE(w32::PostThreadMessageTo(self, Message{77777, 0, 0, nullptr}));
  uint32_t expected = 1;
  while (w32::PeekMessageW(&m)) {
    if (expected < w32::kThreadQueueLimit) {
      ASSERT_EQ(m.message, expected);
      ++expected;
    } else {
      EXPECT_EQ(m.message, 77777u);  // the refused one was dropped
    }
  }
  EXPECT_EQ(w32::ThreadQueueLength(self), 0u);
}

TEST(ThreadQueue, FilteredRetrievalRunsThreadWorkOnTheWay) {
  Drain();
  const auto self = std::this_thread::get_id();
  std::vector<int> ran;
  auto post = [&](uint32_t number, HWND__* hwnd, bool work) {
    Message m{number, number, 0, nullptr};
    m.hwnd = hwnd;
    if (work) m.handler = [&ran](const Message& w) { ran.push_back(static_cast<int>(w.message)); };
    ASSERT_TRUE(w32::PostThreadMessageTo(self, std::move(m)));
  };
  post(0x400, FakeWindow(0x100000000), false);
  post(1, nullptr, true);
  post(0x401, nullptr, false);
  post(2, nullptr, true);
  post(0x402, FakeWindow(0x100000010), false);

  struct Case {
    MessageFilter filter;
    bool found;
    uint32_t message;
  };
  const Case cases[] = {
      {{MessageFilter::Windows::kOne, FakeWindow(0x100000010), 0, 0}, true, 0x402},
      {{MessageFilter::Windows::kThreadOnly, nullptr, 0, 0}, true, 0x401},
      {{MessageFilter::Windows::kAll, nullptr, 0x500, 0x600}, false, 0},
      {{MessageFilter::Windows::kAll, nullptr, 0x400, 0x400}, true, 0x400},
  };
  for (const Case& c : cases) {
    Message m;
    EXPECT_EQ(w32::RetrieveThreadMessage(c.filter, false, &m), c.found);
    if (c.found) {
      EXPECT_EQ(m.message, c.message);
    }
  }
  // Both pieces of work ran once, in order, during the first retrieval.
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(w32::ThreadQueueLength(self), 3u);  // nothing else was removed
  Message m;
  ASSERT_TRUE(w32::RetrieveThreadMessage({MessageFilter::Windows::kAll, nullptr, 0, 0}, true, &m));
  EXPECT_EQ(m.message, 0x400u);
  Drain();
}

TEST(ThreadQueue, QuitComesWhenNothingElseMatches) {
  Drain();
  const auto self = std::this_thread::get_id();
  const uint64_t before = w32::ThreadPostCount();
  w32::SetThreadQuit(-3);
  EXPECT_GT(w32::ThreadPostCount(), before);
  ASSERT_TRUE(w32::PostThreadMessageTo(self, Message{0x400, 0, 0, nullptr}));
  Message m;
  // A window filter never takes the quit.
  EXPECT_FALSE(w32::RetrieveThreadMessage({MessageFilter::Windows::kOne, FakeWindow(0x100000000), 0, 0}, true, &m));
  ASSERT_TRUE(w32::RetrieveThreadMessage({}, true, &m));
  EXPECT_EQ(m.message, 0x400u);
  ASSERT_TRUE(w32::RetrieveThreadMessage({}, false, &m));
  EXPECT_EQ(m.message, w32::kQuitMessage);
  EXPECT_EQ(static_cast<intptr_t>(m.wparam), -3);
  ASSERT_TRUE(w32::RetrieveThreadMessage({}, true, &m));
  EXPECT_FALSE(w32::RetrieveThreadMessage({}, true, &m));
  EXPECT_TRUE(w32::WaitForThreadMessage(std::chrono::milliseconds(0)) == false);
}

TEST(ThreadQueue, WaitForPostWakesOnAPostFromAnotherThread) {
  Drain();
  const auto self = std::this_thread::get_id();
  const uint64_t seen = w32::ThreadPostCount();
  EXPECT_FALSE(w32::WaitForThreadPost(seen, std::chrono::milliseconds(5)));
  std::thread poster([self] { w32::PostThreadMessageTo(self, Message{5, 0, 0, nullptr}); });
  EXPECT_TRUE(w32::WaitForThreadPost(seen, std::chrono::milliseconds(-1)));
  poster.join();
  EXPECT_TRUE(w32::WaitForThreadMessage(std::chrono::milliseconds(0)));
  Drain();
}

TEST(ThreadQueue, AThreadsQueueGoesWithTheThread) {
  std::thread::id id;
  std::thread worker([&id] {
    id = std::this_thread::get_id();
    w32::EnsureThreadQueue();
    w32::PostThreadMessageTo(id, Message{1, 0, 0, [](const Message&) {}});
    w32::PostThreadMessageTo(id, Message{2, 0, 0, nullptr});
  });
  worker.join();
  EXPECT_EQ(w32::ThreadQueueLength(id), 0u);
}

}  // namespace

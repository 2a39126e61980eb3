#include "w32_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "w32_window_int.h"

namespace {

using namespace w32;

// What window procedures saw, from every thread.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  std::thread::id thread;
};
std::mutex g_seen_lock;
std::vector<Seen> g_seen;
CREATESTRUCTA g_create{};
LRESULT g_nccreate_answer = 1;
LRESULT g_create_answer = 0;

void ClearSeen() {
  std::lock_guard<std::mutex> guard(g_seen_lock);
  g_seen.clear();
  g_nccreate_answer = 1;
  g_create_answer = 0;
}

std::vector<Seen> SeenBy(HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_seen_lock);
  std::vector<Seen> out;
  for (const Seen& s : g_seen) {
    if (s.hwnd == hwnd) out.push_back(s);
  }
  return out;
}

std::vector<UINT> MessagesOf(HWND hwnd) {
  std::vector<UINT> out;
  for (const Seen& s : SeenBy(hwnd)) out.push_back(s.message);
  return out;
}

LRESULT CALLBACK_Record(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT answer = 0;
  {
    std::lock_guard<std::mutex> guard(g_seen_lock);
    g_seen.push_back({hwnd, message, wparam, std::this_thread::get_id()});
    if (message == WM_NCCREATE) {
      g_create = *reinterpret_cast<const CREATESTRUCTA*>(lparam);
      answer = g_nccreate_answer;
    } else if (message == WM_CREATE) {
      answer = g_create_answer;
    } else if (message >= WM_USER) {
      answer = static_cast<LRESULT>(message) + 1;
    }
  }
  return answer;
}

const char* TestClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &CALLBACK_Record;
    wc.cbWndExtra = 16;
    wc.lpszClassName = "W32TestRecorder";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return "W32TestRecorder";
}

HWND MakeWindow(DWORD style = WS_POPUP, HWND parent = nullptr) {
  return CreateWindowExA(0, TestClass(), "title", style, 20, 20, 150, 30, parent, nullptr, nullptr, nullptr);
}

// A thread that runs the plain message loop and runs tasks handed to it.
class LoopThread {
 public:
  LoopThread() {
    auto started = std::make_shared<std::promise<std::thread::id>>();
    auto id = started->get_future();
    thread_ = std::thread([this, started] {
      EnsureThreadQueue();
      started->set_value(std::this_thread::get_id());
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      exit_code_ = static_cast<int>(msg.wParam);
    });
    id_ = id.get();
  }
  ~LoopThread() {
    Run([] { PostQuitMessage(0); });
    thread_.join();
  }
  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    EXPECT_TRUE(PostThreadMessageTo(id_, Message{0, 0, 0, [task](const Message&) { (*task)(); }}));
    return result.get();
  }
  std::thread::id id() const { return id_; }

 private:
  std::thread thread_;
  std::thread::id id_;
  int exit_code_ = 0;
};

TEST(RegisteredMessages, OneNumberPerNameFromEveryThread) {
  std::vector<UINT> numbers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < numbers.size(); ++i) {
    threads.emplace_back([&numbers, i] { numbers[i] = RegisterWindowMessageA("W32TEST_SHARED_NAME"); });
  }
  for (auto& t : threads) t.join();
  for (UINT n : numbers) {
    EXPECT_EQ(n, numbers[0]);
    EXPECT_GE(n, 0xC000u);
  }
  EXPECT_EQ(RegisterWindowMessageA("w32test_shared_name"), numbers[0]);  // no case
  EXPECT_EQ(internal::FindRegisteredMessage("W32TEST_SHARED_NAME"), numbers[0]);
  const UINT other = RegisterWindowMessageA("W32TEST_OTHER_NAME");
  EXPECT_GE(other, 0xC000u);
  EXPECT_NE(other, numbers[0]);
  EXPECT_EQ(internal::FindRegisteredMessage("W32TEST_NEVER_REGISTERED"), 0u);
  for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(Classes, RegisteredOnceByName) {
  TestClass();
  WNDCLASSA wc{};
  wc.lpfnWndProc = &DefWindowProcA;
  wc.lpszClassName = "w32testrecorder";
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  struct Case {
    WNDPROC proc;
    const char* name;
    int extra;
  };
  const Case bad[] = {{nullptr, "W32TestNoProc", 0}, {&DefWindowProcA, nullptr, 0}, {&DefWindowProcA, "", 0},
                      {&DefWindowProcA, "W32TestNegative", -8}};
  for (const Case& c : bad) {
    WNDCLASSA b{};
    b.lpfnWndProc = c.proc;
    b.lpszClassName = c.name;
    b.cbWndExtra = c.extra;
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(&b), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(RegisterClassA(nullptr), 0);
}

TEST(Windows, CreationKeepsItsShapeAndSendsTheCreateMessages) {
  ClearSeen();
  int param = 0;
  HWND hwnd = CreateWindowExA(0x8, TestClass(), "hidden", WS_POPUP, 20, 20, 150, 30, nullptr, nullptr,
                              reinterpret_cast<HINSTANCE>(0x1234), &param);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_GE(reinterpret_cast<uintptr_t>(hwnd), uintptr_t{1} << 32);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(MessagesOf(hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(g_create.lpCreateParams, &param);
  EXPECT_EQ(g_create.x, 20);
  EXPECT_EQ(g_create.cx, 150);
  EXPECT_EQ(g_create.cy, 30);
  EXPECT_STREQ(g_create.lpszName, "hidden");
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(hwnd, &rect));
  EXPECT_EQ(rect.left, 20);
  EXPECT_EQ(rect.top, 20);
  EXPECT_EQ(rect.right, 170);
  EXPECT_EQ(rect.bottom, 50);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)), WS_POPUP);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_EXSTYLE), 0x8);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE), 0x1234);
  internal::WindowRecord record;
  ASSERT_TRUE(internal::FindWindowRecord(hwnd, &record));
  EXPECT_EQ(record.title, "hidden");
  EXPECT_EQ(record.owner, std::this_thread::get_id());
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(Windows, CreationFailures) {
  ClearSeen();
  HWND parent = MakeWindow();
  ASSERT_NE(parent, nullptr);
  HWND gone = MakeWindow();
  ASSERT_TRUE(DestroyWindow(gone));
  struct Case {
    const char* name;
    const char* cls;
    DWORD style;
    HWND parent;
    DWORD error;
  };
  const Case cases[] = {
      {"unknown class", "W32TestNoSuchClass", WS_POPUP, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
      {"null class", nullptr, WS_POPUP, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
      {"child without parent", TestClass(), WS_CHILD, nullptr, ERROR_TLW_WITH_WSCHILD},
      {"parent that is gone", TestClass(), WS_CHILD, gone, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, c.cls, "", c.style, 0, 0, 1, 1, c.parent, nullptr, nullptr, nullptr), nullptr)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The procedure refuses WM_NCCREATE: WM_NCDESTROY follows, no window.
  ClearSeen();
  g_nccreate_answer = 0;
  EXPECT_EQ(MakeWindow(), nullptr);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].message, WM_NCDESTROY);
  EXPECT_FALSE(IsWindow(g_seen[0].hwnd));
  // It fails WM_CREATE: the window is destroyed with both messages.
  ClearSeen();
  g_create_answer = -1;
  EXPECT_EQ(MakeWindow(), nullptr);
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(MessagesOf(g_seen[0].hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(g_seen[0].hwnd));
  ClearSeen();
  EXPECT_TRUE(DestroyWindow(parent));
}

TEST(Windows, DestroyedOnlyByTheirThreadWithTheirChildren) {
  ClearSeen();
  HWND top = MakeWindow();
  HWND child = MakeWindow(WS_CHILD, top);
  ASSERT_NE(child, nullptr);
  BOOL result = 1;
  DWORD error = 0;
  std::thread([&] {
    result = DestroyWindow(top);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(top));

  ASSERT_TRUE(DestroyWindow(top));
  EXPECT_EQ(MessagesOf(top), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(MessagesOf(child), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(top));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageA(top, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HWND next = MakeWindow();
  EXPECT_NE(next, top);  // handles are never reused
  EXPECT_NE(next, child);
  DestroyWindow(next);
}

TEST(Windows, GoWhenTheirThreadEnds) {
  HWND hwnd = nullptr;
  std::thread([&hwnd] {
    hwnd = MakeWindow();
    PostMessageA(hwnd, WM_USER, 0, 0);
  }).join();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
}

TEST(Messages, ManyPostersInOrderOnTheOwningThread) {
  ClearSeen();
  LoopThread loop;
  HWND hwnd = loop.Run([] { return MakeWindow(); });
  ASSERT_NE(hwnd, nullptr);
  constexpr int kPosters = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([hwnd, p] {
      for (int i = 0; i < kEach; ++i) {
        while (!PostMessageA(hwnd, WM_USER, static_cast<WPARAM>(p) << 16 | static_cast<WPARAM>(i), 0)) {
          std::this_thread::yield();  // the queue is full: the loop catches up
        }
      }
    });
  }
  for (auto& t : posters) t.join();
  loop.Run([hwnd] { return DestroyWindow(hwnd); });
  std::vector<int> next(kPosters, 0);
  int count = 0;
  for (const Seen& s : SeenBy(hwnd)) {
    EXPECT_EQ(s.thread, loop.id());
    if (s.message != WM_USER) continue;
    const int p = static_cast<int>(s.wparam >> 16);
    EXPECT_EQ(static_cast<int>(s.wparam & 0xFFFF), next[p]);
    next[p] = static_cast<int>(s.wparam & 0xFFFF) + 1;
    ++count;
  }
  EXPECT_EQ(count, kPosters * kEach);
}

TEST(Messages, PeekFiltersAndQuit) {
  ClearSeen();
  HWND a = MakeWindow();
  HWND b = MakeWindow();
  ASSERT_TRUE(PostMessageA(a, WM_USER + 1, 11, 0));
  ASSERT_TRUE(PostMessageA(b, WM_USER + 2, 22, 0));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 3, 33, 0));  // a thread message
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_EQ(msg.wParam, 22u);
  ASSERT_TRUE(PeekMessageA(&msg, HWND_THREAD_MESSAGES, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_USER + 3);
  EXPECT_EQ(DispatchMessageA(&msg), 0);  // no window: nothing to call
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP + 10, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_EQ(DispatchMessageA(&msg), static_cast<LRESULT>(WM_USER + 3));  // the procedure's answer
  PostQuitMessage(9);
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);  // posted messages come before the quit
  EXPECT_EQ(msg.hwnd, a);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

  // Arguments that are refused.
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  LoopThread loop;
  HWND foreign = loop.Run([] { return MakeWindow(); });
  EXPECT_EQ(GetMessageA(&msg, foreign, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PeekMessageA(&msg, foreign, 0, 0, PM_REMOVE));
  msg = MSG{foreign, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&msg), 0);  // only the owning thread runs its procedure
  loop.Run([foreign] { return DestroyWindow(foreign); });
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(Messages, AFullQueueRefusesAndKeepsNothing) {
  HWND hwnd = MakeWindow();
  const auto self = std::this_thread::get_id();
  for (size_t i = 0; i < kThreadQueueLimit; ++i) ASSERT_TRUE(PostMessageA(hwnd, WM_USER, i, 0));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(ThreadQueueLength(self), kThreadQueueLimit);
  MSG msg;
  size_t drained = 0;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ++drained;
  EXPECT_EQ(drained, kThreadQueueLimit);
  DestroyWindow(hwnd);
}

TEST(Messages, WaitWithATimeOut) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_FALSE(WaitMessageTimeout(10));
  HWND hwnd = MakeWindow();
  std::thread poster([hwnd] { PostMessageA(hwnd, WM_USER, 0, 0); });
  EXPECT_TRUE(WaitMessageTimeout(INFINITE));
  poster.join();
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
}

// The queue is shared with the setup program's pump: its PeekMessageW and
// DispatchMessageW dispatch window messages, and its handler messages run
// inside this layer's retrieval.
TEST(Messages, OneQueueForBothLoops) {
  ClearSeen();
  HWND hwnd = MakeWindow();
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 7, 70, 0));
  Message m;
  ASSERT_TRUE(PeekMessageW(&m));
  EXPECT_EQ(m.hwnd, hwnd);
  DispatchMessageW(m);
  auto seen = SeenBy(hwnd);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].message, WM_USER + 7);
  EXPECT_EQ(seen[2].wparam, 70u);

  int ran = 0;
  ASSERT_TRUE(PostThreadMessageTo(std::this_thread::get_id(), Message{1, 0, 0, [&ran](const Message&) { ++ran; }}));
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 8, 0, 0));
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(msg.message, WM_USER + 8);
  DestroyWindow(hwnd);
}

LRESULT g_subclass_calls = 0;
WNDPROC g_previous = nullptr;
LRESULT Subclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ++g_subclass_calls;
  return CallWindowProcA(g_previous, hwnd, message, wparam, lparam) * 10;
}

TEST(WindowData, ProcedureUserDataAndExtraBytes) {
  ClearSeen();
  g_subclass_calls = 0;
  HWND hwnd = MakeWindow();
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  EXPECT_EQ(g_previous, &CALLBACK_Record);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Subclass));
  MSG msg{hwnd, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&msg), static_cast<LRESULT>(WM_USER + 1) * 10);
  EXPECT_EQ(g_subclass_calls, 1);
  EXPECT_EQ(CallWindowProcA(nullptr, hwnd, WM_USER, 0, 0), 0);

  struct Case {
    int index;
    bool valid;
  };
  const Case cases[] = {{GWLP_USERDATA, true}, {0, true},   {8, true},          {16, false},
                        {4, false},            {-2, false}, {GWLP_HWNDPARENT, false}};
  for (const Case& c : cases) {
    SetLastError(12345);
    const LONG_PTR previous = SetWindowLongPtrA(hwnd, c.index, 0x55AA);
    if (c.valid) {
      EXPECT_EQ(previous, 0) << c.index;
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << c.index;
      EXPECT_EQ(GetWindowLongPtrA(hwnd, c.index), 0x55AA) << c.index;
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << c.index;
    }
  }
  DestroyWindow(hwnd);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowData, DefaultProcedure) {
  ClearSeen();
  HWND hwnd = MakeWindow();
  EXPECT_EQ(DefWindowProcA(hwnd, WM_NCCREATE, 0, 0), 1);
  EXPECT_EQ(DefWindowProcA(hwnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(DefWindowProcA(hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Broadcast, ReachesEveryTopLevelWindowOnItsThread) {
  ClearSeen();
  LoopThread loop;
  HWND remote = loop.Run([] { return MakeWindow(); });
  HWND remote_child = loop.Run([remote] { return MakeWindow(WS_CHILD, remote); });
  HWND local = MakeWindow();
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, 7, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, local);
  DispatchMessageA(&msg);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  loop.Run([] { return 0; });  // the broadcast was queued before this task
  auto remote_seen = SeenBy(remote);
  ASSERT_EQ(remote_seen.size(), 3u);
  EXPECT_EQ(remote_seen[2].message, WM_DEVICECHANGE);
  EXPECT_EQ(remote_seen[2].thread, loop.id());
  EXPECT_EQ(MessagesOf(remote_child), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(MessagesOf(local).back(), WM_DEVICECHANGE);
  loop.Run([remote] { return DestroyWindow(remote); });
  DestroyWindow(local);
}

// A window of another kind (one that stands for a display server's window)
// enters the table with its own handle and procedure; posting, data,
// broadcasts and removal then work on it unchanged.
TEST(ForeignWindows, JoinTheTableWithTheirOwnHandle) {
  ClearSeen();
  LoopThread loop;
  HWND foreign = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1400001));  // an X11-style id
  auto record = std::make_shared<internal::WindowRecord>();
  record->handle = foreign;
  record->owner = loop.id();
  record->proc = &CALLBACK_Record;
  ASSERT_TRUE(internal::InsertWindowRecord(record));
  EXPECT_FALSE(internal::InsertWindowRecord(record));  // the handle is taken
  EXPECT_TRUE(IsWindow(foreign));
  EXPECT_EQ(SetWindowLongPtrA(foreign, GWLP_USERDATA, 99), 0);
  EXPECT_EQ(GetWindowLongPtrA(foreign, GWLP_USERDATA), 99);
  ASSERT_TRUE(PostMessageA(foreign, WM_SIZE, 1, 2));
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, 3, 0));
  loop.Run([] { return 0; });
  auto seen = SeenBy(foreign);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, WM_SIZE);
  EXPECT_EQ(seen[0].thread, loop.id());
  EXPECT_EQ(seen[1].message, WM_DEVICECHANGE);
  EXPECT_TRUE(internal::RemoveWindowRecord(foreign));
  EXPECT_FALSE(internal::RemoveWindowRecord(foreign));
  EXPECT_FALSE(IsWindow(foreign));
  EXPECT_FALSE(PostMessageA(foreign, WM_SIZE, 0, 0));
}

// The client area of a window of the layer: its size, a surface that
// drawing writes clipped and tests read back, and a move that posts WM_SIZE.
TEST(Windows, ClientSurfaceAndMove) {
  ClearSeen();
  const HWND hwnd = MakeWindow();
  RECT rc{};
  ASSERT_TRUE(GetClientRect(hwnd, &rc));
  EXPECT_EQ(rc.right, 150);
  EXPECT_EQ(rc.bottom, 30);
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadClientPixels(hwnd, &px, &w, &h));
  EXPECT_EQ(px, std::vector<uint32_t>(150 * 30, 0));
  // A 4 x 4 block drawn over the bottom right corner keeps what fits.
  const std::vector<uint32_t> block(16, 0xFF123456);
  ASSERT_TRUE(DrawClientPixels(hwnd, 148, 28, 4, 4, block.data(), 16));
  ASSERT_TRUE(DrawClientPixels(hwnd, -2, -2, 4, 4, block.data(), 16));
  ReadClientPixels(hwnd, &px, &w, &h);
  EXPECT_EQ(px[29 * 150 + 149], 0xFF123456u);
  EXPECT_EQ(px[28 * 150 + 148], 0xFF123456u);
  EXPECT_EQ(px[27 * 150 + 148], 0u);
  EXPECT_EQ(px[1 * 150 + 1], 0xFF123456u);
  EXPECT_EQ(px[2 * 150 + 2], 0u);
  // Moving keeps the overlap and posts the new size.
  ASSERT_TRUE(MoveWindow(hwnd, 0, 0, 20, 10, 1));
  GetClientRect(hwnd, &rc);
  EXPECT_EQ(rc.right, 20);
  EXPECT_EQ(rc.bottom, 10);
  ReadClientPixels(hwnd, &px, &w, &h);
  ASSERT_EQ(px.size(), 200u);
  EXPECT_EQ(px[1 * 20 + 1], 0xFF123456u);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_SIZE);
  EXPECT_EQ(msg.lParam, (10 << 16) | 20);
  EXPECT_FALSE(DrawClientPixels(reinterpret_cast<HWND>(uintptr_t{0x1234}), 0, 0, 1, 1, block.data(), 4));
  EXPECT_FALSE(GetClientRect(reinterpret_cast<HWND>(uintptr_t{0x1234}), &rc));
  DestroyWindow(hwnd);
}

}  // namespace

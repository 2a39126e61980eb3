// A thread that plays the application's thread for the tests: it runs the
// message loop an application runs (GetMessageA, TranslateMessage,
// DispatchMessageA) and runs test code handed to it in between, in posting
// order with the window messages.
#pragma once

#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "w32_window.h"

namespace sonavi_test {

class AppThread {
 public:
  AppThread() {
    auto started = std::make_shared<std::promise<std::thread::id>>();
    auto id = started->get_future();
    thread_ = std::thread([started] {
      w32::EnsureThreadQueue();
      started->set_value(std::this_thread::get_id());
      w32::MSG msg;
      while (w32::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        w32::TranslateMessage(&msg);
        w32::DispatchMessageA(&msg);
      }
    });
    id_ = id.get();
  }
  AppThread(const AppThread&) = delete;
  AppThread& operator=(const AppThread&) = delete;
  ~AppThread() {
    Run([] { w32::PostQuitMessage(0); });
    thread_.join();
  }

  // Runs fn on the thread after everything posted to it before, and waits.
  template <typename F>
  auto Run(F fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    while (!w32::PostThreadMessageTo(id_, w32::Message{0, 0, 0, [task](const w32::Message&) { (*task)(); }})) {
      std::this_thread::yield();
    }
    return result.get();
  }

  // Holds the thread inside a task until Unblock: what is posted meanwhile
  // stays queued.
  void Block() {
    release_ = std::make_shared<std::promise<void>>();
    auto entered = std::make_shared<std::promise<void>>();
    auto released = release_->get_future().share();
    w32::PostThreadMessageTo(id_, w32::Message{0, 0, 0, [entered, released](const w32::Message&) {
                                                 entered->set_value();
                                                 released.wait();
                                               }});
    entered->get_future().wait();
  }
  void Unblock() { release_->set_value(); }

  std::thread::id id() const { return id_; }

 private:
  std::thread thread_;
  std::thread::id id_;
  std::shared_ptr<std::promise<void>> release_;
};

}  // namespace sonavi_test

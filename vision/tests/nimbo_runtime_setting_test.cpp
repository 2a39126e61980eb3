// RuntimeSetting: stage inserts, host sets, absent keys.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nimbo_runtime_setting.h"

namespace {

using nimbo::RuntimeSetting;

TEST(RuntimeSetting, InsertKeepsAnExistingValueAndHostSetNeedsARegisteredKey) {
  RuntimeSetting setting;
  EXPECT_EQ(setting.get(1), 0.0f);
  EXPECT_FALSE(setting.set(1, 0.3f, false));  // the host cannot add a key
  EXPECT_EQ(setting.get(1), 0.0f);

  EXPECT_TRUE(setting.set(1, 0.5f, true));
  EXPECT_EQ(setting.get(1), 0.5f);
  EXPECT_TRUE(setting.set(1, 0.9f, true));  // a second registration keeps the first default
  EXPECT_EQ(setting.get(1), 0.5f);

  EXPECT_TRUE(setting.set(1, 0.3f, false));
  EXPECT_EQ(setting.get(1), 0.3f);
  EXPECT_TRUE(setting.set(1, 0.7f, true));  // a stage never resets the host's value
  EXPECT_EQ(setting.get(1), 0.3f);

  EXPECT_TRUE(setting.set(4, -3.0f, true));  // values are not limited here
  EXPECT_EQ(setting.get(4), -3.0f);
  EXPECT_EQ(setting.get(7), 0.0f);
}

TEST(RuntimeSetting, ReadersAndWritersOnManyThreads) {
  RuntimeSetting setting;
  setting.set(0, 0.0f, true);
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          setting.set(0, static_cast<float>(i % 3), false);
        } else {
          const float v = setting.get(0);
          if (v != 0.0f && v != 1.0f && v != 2.0f) bad = true;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(bad);
}

}  // namespace

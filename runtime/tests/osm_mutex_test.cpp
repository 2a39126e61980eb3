#include "runtime/osm_mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/osm_mutex_int.h"

TEST(OsmMutex, ReentrantForItsOwner) {
  osm_mutex_t* m = osm_mutex_create("re-entrant-mutex-label", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->obj.label, "re-entrant-mute");
  osm_mutex_lock(m);
  osm_mutex_lock(m);  // does not block
  osm_mutex_unlock(m);
  // Still held once: another thread cannot take it.
  bool taken = true;
  std::thread([&] { taken = pthread_mutex_trylock(&m->lock) == 0; }).join();
  EXPECT_FALSE(taken);
  osm_mutex_unlock(m);
  std::thread([&] {
    taken = pthread_mutex_trylock(&m->lock) == 0;
    if (taken) pthread_mutex_unlock(&m->lock);
  }).join();
  EXPECT_TRUE(taken);
  osm_mutex_release(m);
}

TEST(OsmMutex, ExcludesOtherThreads) {
  osm_mutex_t* m = osm_mutex_create(nullptr, nullptr);
  EXPECT_STREQ(m->obj.label, "_nolabel");
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      osm_mutex_lock(m);
      ++counter;
      osm_mutex_unlock(m);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  ASSERT_TRUE(osm_mutex_retain(m));
  osm_mutex_release(m);
  osm_mutex_release(m);
}

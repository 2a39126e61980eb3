/*
 * Checks that contributor lists are built in blocks of a memory pool, are cut at 124 entries and
 * hold a pool reference while they live. The pool's reference count is the measure: it rises with
 * the lists made and is back at 1 once they are gone or a creation was refused.
 */
#include "media/streams/cir_audio_contributors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"

namespace {

TEST(AudioContributors, CreateCutsAtTheMaximum) {
  LogCapture cap(5);
  osm_mempool_t* pool = _osm_mempool_pool_create("dp.pl.contributors", nullptr, 2, 2048);
  std::vector<cir_audio_contributor_t> many(130);
  // The ssrc follows the index, so entry 123 holding 1123 shows that the cut drops the tail, not
  // the head.
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = {1000 + i, -static_cast<float>(i), i, i + 1};
  cir_audio_contributors_t* c = cir_audio_contributors_create(pool, 130, many.data());
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(124u, c->count);
  EXPECT_EQ(1123u, c->entries[123].ssrc);
  EXPECT_STREQ("contributors", c->obj.label);
  EXPECT_TRUE(cap.Has("AUD-CONTRIB",
                      "Contributor_count(130) exceed the maximum(124). Contributors over the maximum will be lost"));
  EXPECT_EQ(2, osm_obj_get_refcnt(pool));  // the list holds the pool

  cir_audio_contributors_t* empty = cir_audio_contributors_create(pool, 0, nullptr);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, empty->count);

  EXPECT_TRUE(cir_audio_contributors_retain(c));
  osm_obj_release_default(c);
  // The creator's reference plus one for each of the two lists: the retain above balances the
  // release, so the first list is still alive.
  EXPECT_EQ(3, osm_obj_get_refcnt(pool));
  osm_obj_release_default(c);      // block back, then the pool reference
  osm_obj_release_default(empty);
  EXPECT_EQ(1, osm_obj_get_refcnt(pool));
  // The freed block is taken again without growing the pool.
  cir_audio_contributors_t* again = cir_audio_contributors_create(pool, 1, many.data());
  // Both blocks are free by now, so either address may come back.
  EXPECT_EQ(c == again || empty == again, true);
  osm_obj_release_default(again);
  osm_mempool_release(pool);
}

TEST(AudioContributors, Refusals) {
  LogCapture cap(5);
  cir_audio_contributor_t e = {1, 0, 0, 0};
  EXPECT_EQ(nullptr, cir_audio_contributors_create(nullptr, 1, &e));
  EXPECT_TRUE(cap.Has("AUD-CONTRIB", "Failed to create contributors. pool is NULL"));
  osm_mempool_t* pool = _osm_mempool_pool_create("small", nullptr, 2, 64);
  EXPECT_EQ(nullptr, cir_audio_contributors_create(pool, 1, nullptr));
  EXPECT_TRUE(cap.Has("AUD-CONTRIB", "Failed to create contributors elem is NULL"));
  EXPECT_EQ(nullptr, cir_audio_contributors_create(pool, 1, &e));  // blocks too small for a list
  // Only the creator's reference is left, so the failed creations kept none.
  EXPECT_EQ(1, osm_obj_get_refcnt(pool));
  osm_mempool_release(pool);
  EXPECT_FALSE(cir_audio_contributors_retain(nullptr));
}

}  // namespace

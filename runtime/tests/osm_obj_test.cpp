#include "runtime/osm_obj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_log.h"

namespace {

struct Probe {
  osm_obj_t obj;
  std::atomic<int> destroyed{0};
};

void probe_destroy(void* p) { static_cast<Probe*>(p)->destroyed++; }

int32_t count_of(const void* o) { return osm_obj_get_refcnt(o); }

}  // namespace

TEST(OsmObj, InitCutsTheLabelTo15Characters) {
  Probe p;
  osm_obj_init(&p.obj, "abcdefghijklmnopqrstuvwxyz", probe_destroy, &p);
  EXPECT_STREQ(p.obj.label, "abcdefghijklmno");
  EXPECT_EQ(count_of(&p), 1);
  EXPECT_EQ(p.obj.parent, nullptr);
}

// Labels are gathered in two 8-byte words: lengths on both sides of the
// word boundary and of the cut, none, and a label read from the object
// itself (all of it, or its tail) all come out terminated and whole.
TEST(OsmObj, InitCopiesLabelsOfEveryLength) {
  struct LabelCase {
    const char* given;
    const char* label;
  };
  static const LabelCase kCases[] = {
      {nullptr, ""},
      {"", ""},
      {"a", "a"},
      {"seven77", "seven77"},
      {"eight888", "eight888"},
      {"nine99999", "nine99999"},
      {"fifteen15151515", "fifteen15151515"},
      {"sixteen161616161", "sixteen16161616"},
  };
  for (const auto& c : kCases) {
    Probe p;
    memset(p.obj.label, 'x', sizeof(p.obj.label));
    osm_obj_init(&p.obj, c.given, probe_destroy, &p);
    EXPECT_STREQ(p.obj.label, c.label) << (c.given ? c.given : "(null)");
  }
  Probe p;
  osm_obj_init(&p.obj, "selfsamelabel", probe_destroy, &p);
  osm_obj_init(&p.obj, p.obj.label, probe_destroy, &p);
  EXPECT_STREQ(p.obj.label, "selfsamelabel");
  osm_obj_init(&p.obj, p.obj.label + 4, probe_destroy, &p);
  EXPECT_STREQ(p.obj.label, "samelabel");
}

TEST(OsmObj, RetainOfDeadObjectFailsAndIsLogged) {
  LogCapture cap;
  Probe p;
  osm_obj_init(&p.obj, "probe", probe_destroy, &p);
  osm_obj_release_default(&p);
  ASSERT_EQ(p.destroyed, 1);
  EXPECT_FALSE(osm_obj_retain(&p, "me", "file.c", 42));
  EXPECT_EQ(count_of(&p), 0);
  char want[128];
  snprintf(want, sizeof(want), "obj(%p:0):probe is already released or being released, call by [file.c:42]",
           static_cast<void*>(&p));
  EXPECT_TRUE(cap.Has("obj-warn", want));
  EXPECT_FALSE(osm_obj_retain(nullptr, "me", "--", 1));
}

TEST(OsmObj, LastReleaseDestroysOnceThenReleasesTheParentZone) {
  LogCapture cap;
  osm_zone_t* zone = osm_zone_create("objzone");
  ASSERT_NE(zone, nullptr);
  Probe p;
  ASSERT_TRUE(osm_obj_init_with_zone(&p, zone, "probe", probe_destroy, &p));
  EXPECT_EQ(count_of(zone), 2);
  EXPECT_EQ(p.obj.parent, &zone->obj);
  ASSERT_TRUE(osm_obj_retain_default(&p));
  osm_obj_release_default(&p);
  EXPECT_EQ(p.destroyed, 0);
  osm_obj_release_default(&p);
  EXPECT_EQ(p.destroyed, 1);
  EXPECT_EQ(count_of(zone), 1);

  // A further release reports the negative count and runs nothing.
  int line = __LINE__ + 1;
  osm_obj_release(&p, "me", "--", line);
  EXPECT_EQ(p.destroyed, 1);
  EXPECT_EQ(count_of(zone), 1);
  char msg[96];
  snprintf(msg, sizeof(msg), "Negative ref-count(%p:-1), call by [--:%d]", static_cast<void*>(&p), line);
  EXPECT_TRUE(HasAssert(cap, "osm_obj_release_ptr", msg));
  osm_obj_release_default(zone);
}

TEST(OsmObj, InitWithDeadZoneFailsWithoutTouchingTheObject) {
  LogCapture cap;
  osm_zone_t fake;  // a zone header whose count already reached 0
  osm_obj_init(&fake.obj, "deadzone", nullptr, nullptr);
  std::atomic_ref<int32_t>(fake.obj.refcnt).store(0);
  Probe p;
  p.obj.refcnt = 77;
  EXPECT_FALSE(osm_obj_init_with_zone(&p, reinterpret_cast<osm_zone_t*>(&fake), "probe", probe_destroy, &p));
  EXPECT_EQ(p.obj.refcnt, 77);
  char msg[64];
  snprintf(msg, sizeof(msg), "Invalid zone-argument(%p)", static_cast<void*>(&fake));
  EXPECT_TRUE(HasAssert(cap, "osm_obj_init_with_zone", msg));
}

// Threads are kept for all rounds and meet at a barrier, so each round starts
// the racing operations together.
TEST(OsmObj, TwoThreadsReleasingDestroyExactlyOnce) {
  constexpr int kRounds = 3000;
  Probe p;
  std::barrier sync(3);
  auto releaser = [&] {
    for (int r = 0; r < kRounds; ++r) {
      sync.arrive_and_wait();
      osm_obj_release_default(&p);
      sync.arrive_and_wait();
    }
  };
  std::thread a(releaser), b(releaser);
  int bad_rounds = 0;
  for (int r = 0; r < kRounds; ++r) {
    p.destroyed = 0;
    osm_obj_init(&p.obj, "race", probe_destroy, &p);
    osm_obj_retain_default(&p);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    bad_rounds += p.destroyed != 1;
  }
  a.join();
  b.join();
  EXPECT_EQ(bad_rounds, 0);
}

// The caller-finished release: only the last one says so, the destroy
// function never runs, and one too many gets the negative-count line; on two
// threads releasing together exactly one of them is the last.
TEST(OsmObj, ReleaseIsLastLeavesTheEndToTheCaller) {
  LogCapture cap;
  Probe p;
  osm_obj_init(&p.obj, "probe", probe_destroy, &p);
  ASSERT_TRUE(osm_obj_retain_default(&p));
  EXPECT_FALSE(osm_obj_release_is_last(&p, "--", 1));
  EXPECT_EQ(count_of(&p), 1);
  EXPECT_TRUE(osm_obj_release_is_last(&p, "--", 2));
  EXPECT_EQ(p.destroyed, 0);
  const int line = __LINE__ + 1;
  EXPECT_FALSE(osm_obj_release_is_last(&p, "here.c", line));
  char msg[96];
  snprintf(msg, sizeof(msg), "Negative ref-count(%p:-1), call by [here.c:%d]", static_cast<void*>(&p), line);
  EXPECT_TRUE(HasAssert(cap, "osm_obj_release_is_last", msg));
  EXPECT_FALSE(osm_obj_release_is_last(nullptr, "--", 3));

  constexpr int kRounds = 3000;
  std::barrier sync(3);
  std::atomic<int> last{0};
  auto releaser = [&] {
    for (int r = 0; r < kRounds; ++r) {
      sync.arrive_and_wait();
      if (osm_obj_release_is_last(&p, "--", 4)) last++;
      sync.arrive_and_wait();
    }
  };
  std::thread a(releaser), b(releaser);
  int bad_rounds = 0;
  for (int r = 0; r < kRounds; ++r) {
    last = 0;
    osm_obj_init(&p.obj, "race", probe_destroy, &p);
    osm_obj_retain_default(&p);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    bad_rounds += last != 1;
  }
  a.join();
  b.join();
  EXPECT_EQ(bad_rounds, 0);
  EXPECT_EQ(p.destroyed, 0);
}

namespace {

struct SlowProbe {
  osm_obj_t obj;
  std::atomic<bool> dying{false};
  std::atomic<int> destroyed{0};
};

// A destroy that takes a while, so that retains keep arriving while it runs.
void slow_destroy(void* p) {
  auto* sp = static_cast<SlowProbe*>(p);
  sp->dying = true;
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  while (std::chrono::steady_clock::now() < until) {
  }
  sp->destroyed++;
}

}  // namespace

TEST(OsmObj, RetainRacingTheLastReleaseNeverRevives) {
  constexpr int kRounds = 500;
  SlowProbe p;
  // Two retainers: with a plain add-then-undo retain the second one would
  // succeed while the first holds a dead count at 1.
  std::barrier sync(3);
  std::atomic<bool> round_done{false};
  std::atomic<int> late_retains{0};
  auto retain_loop = [&] {
    for (int r = 0; r < kRounds; ++r) {
      sync.arrive_and_wait();
      while (!round_done) {
        if (osm_obj_retain_ptr(&p, &p, "r", "--", 1)) {
          if (p.dying) late_retains++;
          osm_obj_release_ptr(&p, &p, "r", "--", 1);
        }
      }
      sync.arrive_and_wait();
    }
  };
  std::thread r1(retain_loop), r2(retain_loop);
  int bad_rounds = 0;
  for (int r = 0; r < kRounds; ++r) {
    p.dying = false;
    p.destroyed = 0;
    round_done = false;
    osm_obj_init(&p.obj, "race", slow_destroy, &p);
    sync.arrive_and_wait();
    osm_obj_release_default(&p);
    while (p.destroyed == 0) {
    }
    round_done = true;
    sync.arrive_and_wait();
    bad_rounds += p.destroyed != 1 || count_of(&p) != 0;
  }
  r1.join();
  r2.join();
  EXPECT_EQ(bad_rounds, 0);
  EXPECT_EQ(late_retains, 0);
}

TEST(OsmObj, GetRefcntFollowsRetainAndReleaseAndIsZeroForNull) {
  Probe p;
  osm_obj_init(&p.obj, "probe", probe_destroy, &p);
  EXPECT_EQ(osm_obj_get_refcnt(&p), 1);
  ASSERT_TRUE(osm_obj_retain_default(&p));
  EXPECT_EQ(osm_obj_get_refcnt(&p), 2);
  osm_obj_release_default(&p);
  osm_obj_release_default(&p);
  EXPECT_EQ(osm_obj_get_refcnt(&p), 0);
  EXPECT_EQ(osm_obj_get_refcnt(nullptr), 0);
}

// The count beside the reference count moves with it in one step, in either
// direction and below zero, and a dead object takes neither.
TEST(OsmObj, AuxCountMovesTogetherWithTheReferenceCount) {
  Probe p;
  osm_obj_init(&p.obj, "probe", probe_destroy, &p);
  EXPECT_EQ(osm_obj_get_aux(&p), 0);
  struct Step {
    int32_t aux_delta;  // 0: the plain retain or release
    bool retain;
    int32_t refs, aux;  // afterwards
  };
  const Step steps[] = {
      {1, true, 2, 1},   {1, true, 3, 2},   {0, true, 4, 2},   {-3, true, 5, -1},
      {3, false, 4, 2},  {0, false, 3, 2},  {-1, false, 2, 1}, {-1, false, 1, 0},
  };
  for (const Step& st : steps) {
    if (st.retain) {
      ASSERT_TRUE(st.aux_delta ? osm_obj_retain_aux(&p, st.aux_delta) : osm_obj_retain_default(&p));
    } else if (st.aux_delta) {
      osm_obj_release_aux(&p, st.aux_delta);
    } else {
      osm_obj_release_default(&p);
    }
    EXPECT_EQ(osm_obj_get_refcnt(&p), st.refs) << st.aux_delta << " " << st.retain;
    EXPECT_EQ(osm_obj_get_aux(&p), st.aux) << st.aux_delta << " " << st.retain;
  }
  EXPECT_EQ(p.destroyed, 0);
  osm_obj_release_aux(&p, 5);
  EXPECT_EQ(p.destroyed, 1);
  EXPECT_EQ(osm_obj_get_refcnt(&p), 0);
  EXPECT_EQ(osm_obj_get_aux(&p), 5);
  {
    // Refused on the dead object, with a line that names no call site (this
    // retain is given none).
    LogCapture cap;
    EXPECT_FALSE(osm_obj_retain_aux(&p, 1));
    char want[128];
    snprintf(want, sizeof(want), "obj(%p:0):probe is already released or being released", static_cast<void*>(&p));
    EXPECT_TRUE(cap.Has("obj-warn", want));
    EXPECT_FALSE(cap.HasPart("call by"));
  }
  EXPECT_EQ(osm_obj_get_refcnt(&p), 0);
  EXPECT_EQ(osm_obj_get_aux(&p), 5);
  EXPECT_FALSE(osm_obj_retain_aux(nullptr, 1));
  osm_obj_release_aux(nullptr, -1);
  EXPECT_EQ(osm_obj_get_aux(nullptr), 0);
}

// The one-step changes and the plain 32-bit ones of other threads on the
// same word lose nothing.
TEST(OsmObj, AuxAndPlainCountChangesOnManyThreadsLoseNothing) {
  constexpr int kRounds = 20000;
  Probe p;
  osm_obj_init(&p.obj, "probe", probe_destroy, &p);
  std::barrier sync(4);
  auto aux_loop = [&] {
    sync.arrive_and_wait();
    for (int r = 0; r < kRounds; ++r) {
      ASSERT_TRUE(osm_obj_retain_aux(&p, 1));
      osm_obj_release_aux(&p, r % 2 ? -1 : 0);
    }
  };
  auto plain_loop = [&] {
    sync.arrive_and_wait();
    for (int r = 0; r < kRounds; ++r) {
      ASSERT_TRUE(osm_obj_retain_default(&p));
      osm_obj_release_default(&p);
    }
  };
  std::thread a(aux_loop), b(aux_loop), c(plain_loop), d(plain_loop);
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_EQ(osm_obj_get_refcnt(&p), 1);
  EXPECT_EQ(osm_obj_get_aux(&p), 2 * kRounds / 2);
  EXPECT_EQ(p.destroyed, 0);
  osm_obj_release_default(&p);
  EXPECT_EQ(p.destroyed, 1);
}

// The scoped holder: one retain on take, one release when the holder ends,
// whichever way it ends.
class OsmObjRef : public ::testing::Test {
 protected:
  void SetUp() override { osm_obj_init(&p_.obj, "probe", probe_destroy, &p_); }
  void TearDown() override {
    if (osm_obj_get_refcnt(&p_) > 0) osm_obj_release_default(&p_);
  }
  Probe p_;
};

TEST_F(OsmObjRef, HoldRetainsForTheScopeAndReleasesAtItsEnd) {
  {
    OSM_OBJ_HOLD(ref, &p_, "holder");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.get(), &p_);
    EXPECT_EQ(ref->destroyed, 0);
    EXPECT_EQ(count_of(&p_), 2);
  }
  EXPECT_EQ(count_of(&p_), 1);
  EXPECT_EQ(p_.destroyed, 0);
}

TEST_F(OsmObjRef, EarlyReleaseDropsOnceAndEmptiesTheHolder) {
  {
    auto ref = osm_obj_ref<Probe>::take(&p_, "holder", "--", __LINE__);
    ASSERT_EQ(count_of(&p_), 2);
    ref.release();
    EXPECT_FALSE(ref);
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(count_of(&p_), 1);
    ref.release();  // nothing left to drop
    EXPECT_EQ(count_of(&p_), 1);
  }
  EXPECT_EQ(count_of(&p_), 1);
}

TEST_F(OsmObjRef, MoveCarriesTheOneReference) {
  {
    OSM_OBJ_HOLD(a, &p_, "holder");
    osm_obj_ref<Probe> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), &p_);
    EXPECT_EQ(count_of(&p_), 2);

    // Assigning over a holder releases what it held before.
    Probe q;
    osm_obj_init(&q.obj, "other", probe_destroy, &q);
    auto c = osm_obj_ref<Probe>::adopt(&q, "holder", "--", __LINE__);
    c = std::move(b);
    EXPECT_EQ(q.destroyed, 1);
    EXPECT_EQ(c.get(), &p_);
    EXPECT_EQ(count_of(&p_), 2);
  }
  EXPECT_EQ(count_of(&p_), 1);
}

TEST_F(OsmObjRef, AdoptTakesOverWithoutRetainAndDetachHandsBack) {
  ASSERT_TRUE(osm_obj_retain_default(&p_));
  {
    auto ref = osm_obj_ref<Probe>::adopt(&p_, "dflt-user", "--", __LINE__);
    EXPECT_EQ(count_of(&p_), 2);
  }
  EXPECT_EQ(count_of(&p_), 1);

  Probe* handed;
  {
    OSM_OBJ_HOLD(ref, &p_, "holder");
    handed = ref.detach();
    EXPECT_FALSE(ref);
  }
  EXPECT_EQ(handed, &p_);
  EXPECT_EQ(count_of(&p_), 2);
  osm_obj_release_default(handed);
}

TEST_F(OsmObjRef, TakeOnADeadOrNullObjectGivesAnEmptyHolder) {
  LogCapture cap;
  osm_obj_release_default(&p_);
  ASSERT_EQ(p_.destroyed, 1);
  {
    int line = __LINE__ + 1;
    OSM_OBJ_HOLD(ref, &p_, "holder");
    EXPECT_FALSE(ref);
    EXPECT_EQ(ref.get(), nullptr);
    // The failed retain names the holder's file and line.
    char want[512];
    snprintf(want, sizeof(want), "obj(%p:0):probe is already released or being released, call by [%s:%d]",
             static_cast<void*>(&p_), __FILE__, line);
    EXPECT_TRUE(cap.Has("obj-warn", want));
  }
  // The empty holder released nothing: the count stays at 0 with no
  // negative-count report and no second destroy.
  EXPECT_EQ(count_of(&p_), 0);
  EXPECT_EQ(p_.destroyed, 1);
  EXPECT_FALSE(cap.HasPart("Negative ref-count"));

  Probe* none = nullptr;
  OSM_OBJ_HOLD(empty, none, "holder");
  EXPECT_FALSE(empty);
}

// The record member: each reference it holds ends once, through the type's
// own release function, whichever way it ends; a record built by placement
// new over a zeroed block starts empty and its destructor ends the rest.
namespace {
std::vector<Probe*> g_member_releases;
void probe_member_release(Probe* p) {
  g_member_releases.push_back(p);
  osm_obj_release_default(p);
}
struct ProbeRecord {
  osm_obj_member<Probe, probe_member_release> a;
  osm_obj_member<Probe, probe_member_release> b;
};
}  // namespace

TEST_F(OsmObjRef, MemberEndsEachReferenceOnceThroughTheTypesRelease) {
  g_member_releases.clear();
  Probe q;
  osm_obj_init(&q.obj, "other", probe_destroy, &q);
  alignas(ProbeRecord) unsigned char block[sizeof(ProbeRecord)] = {};
  auto* r = new (block) ProbeRecord();
  EXPECT_EQ(r->a, nullptr);
  r->b.release();  // an empty member releases nothing
  EXPECT_TRUE(g_member_releases.empty());

  // Adopt over a held reference ends the old one once, a second reference
  // of the same object included.
  ASSERT_TRUE(osm_obj_retain_default(&p_));
  r->a.adopt(&p_);
  ASSERT_TRUE(osm_obj_retain_default(&p_));
  r->a.adopt(&p_);
  EXPECT_EQ(g_member_releases, std::vector<Probe*>{&p_});
  EXPECT_EQ(count_of(&p_), 2);
  r->a.adopt(&q);  // q's creation reference
  EXPECT_EQ(count_of(&p_), 1);
  Probe* as_pointer = r->a;  // reads as the plain pointer
  EXPECT_EQ(as_pointer, &q);

  // release() ends it now and once; detach() hands it back unreleased.
  r->a.release();
  r->a.release();
  EXPECT_EQ(q.destroyed, 1);
  ASSERT_TRUE(osm_obj_retain_default(&p_));
  r->b.adopt(&p_);
  Probe* handed = r->b.detach();
  EXPECT_EQ(handed, &p_);
  EXPECT_EQ(r->b.get(), nullptr);
  EXPECT_EQ(g_member_releases, (std::vector<Probe*>{&p_, &p_, &q}));

  // The record's destructor ends what is left, through the same function.
  r->b.adopt(handed);
  std::destroy_at(r);
  EXPECT_EQ(g_member_releases, (std::vector<Probe*>{&p_, &p_, &q, &p_}));
  EXPECT_EQ(count_of(&p_), 1);
  EXPECT_EQ(p_.destroyed, 0);
}

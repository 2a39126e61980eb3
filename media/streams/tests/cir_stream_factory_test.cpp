// The stream factory over the real creators: every (type, direction) pair
// from type 0 to 11 and direction 0 to 3 against the type table, the queue
// kind, priority and thread nice value each type gets, the caller's queue
// options, the frame zone and the creation pack handed on, the trace lines,
// and nothing left allocated (the allocator's own count) and no thread left
// after a refused or failed creation.
#include "media/streams/cir_stream_factory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "media/core/cir_iface.h"
#include "media/core/cir_types.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/tests/osm_test_heap.h"
#include "runtime/tests/osm_test_log.h"


namespace {

// The bytes the process's allocator holds.
size_t AllocatedBytes() { return osm_test_heap_bytes(); }

// The threads of the process.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The nice value of a thread of this process (field 19 of its stat line).
int NiceOf(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(f, line);
  // The command name may hold spaces: fields are counted after its ')'.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) rest >> field;
  return std::stoi(field);
}

pid_t QueueThread(osm_taskqueue_t* q) {
  pid_t tid = 0;
  cirtest::RunOn(q, [&] { tid = static_cast<pid_t>(syscall(SYS_gettid)); });
  return tid;
}

// Waits (bounded) until the thread has ended.
bool ThreadEnds(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (access(path.c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits (bounded) until the value comes back down to the baseline: a queue's
// thread ends, and its last blocks go, on that thread after its release.
template <typename F>
bool SettlesTo(F read, long baseline) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (static_cast<long>(read()) > baseline) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the factory gives for a pair, written from the type table rather
// than from the factory's code.
enum class Outcome { kRefused, kNull, kStream };
struct Expect {
  Outcome outcome;
  uint32_t dir;  // the stream's direction when made
  int32_t qtype;
  int32_t qprio;
};

Expect ExpectFor(uint32_t type, uint32_t dir) {
  const bool tx_or_rx = dir == CIR_DIRECTION_TX || dir == CIR_DIRECTION_RX;
  switch (type) {
    case CIR_STREAM_TYPE_NORMAL_AUDIO:
      return {tx_or_rx ? Outcome::kStream : Outcome::kNull, dir, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH};
    case CIR_STREAM_TYPE_NORMAL_VIDEO:
    case CIR_STREAM_TYPE_PRESENTATION_VIDEO:
      return {tx_or_rx ? Outcome::kStream : Outcome::kNull, dir, OSM_TASKQUEUE_TYPE_WORKQUEUE,
              OSM_TASKQUEUE_PRIO_DEFAULT};
    case CIR_STREAM_TYPE_RTP:
      return {tx_or_rx ? Outcome::kStream : Outcome::kNull, dir, OSM_TASKQUEUE_TYPE_THREAD,
              OSM_TASKQUEUE_PRIO_DEFAULT};
    case CIR_STREAM_TYPE_W2Q_AUDIO:
    case CIR_STREAM_TYPE_Q2W_AUDIO:
    case CIR_STREAM_TYPE_W2Q_VIDEO:
    case CIR_STREAM_TYPE_Q2W_VIDEO:
      // The gateway streams carry both directions whatever is asked.
      return {Outcome::kStream, CIR_DIRECTION_ALL, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT};
    case CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX:
      return {Outcome::kStream, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH};
    default:
      return {Outcome::kRefused, 0, 0, 0};
  }
}

std::string RefusalText(const char* type_name) {
  return std::string("Failed to create stream [reason:Invalid stream_type[") + type_name + "]";
}

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    fz_ = cir_frame_zone_create(nullptr, "fact_fz", 6, 0, 4);
    ASSERT_NE(nullptr, fz_);
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& l : log_.Lines())
        if (l.level <= 3) printf("log %s %s\n", l.tag.c_str(), l.text.c_str());
    osm_obj_release_default(fz_);
  }
  static void Release(cir_stream_t* s) {
    cir_stream_close_with_completion(s);
    cir_stream_release(s);
  }
  // Makes and releases one stream of the pair once, so that the engine's
  // first-use statics (module registrations, pools) exist before counting.
  void Warm(uint32_t type, uint32_t dir) {
    if (cir_stream_t* s = cir_stream_factory_create_stream(nullptr, "warm", dir, type, fz_, nullptr)) Release(s);
  }
  // `attempt` makes and releases once; afterwards the allocator's count and
  // the threads must come back to where they stood. The captured log lines
  // are the test's own blocks: they go before the count (the warm-up call
  // logged as many, so the line list holds its size). A queue on the worker
  // pool ends on a pool thread, which the pool keeps a while: the thread
  // count is checked for the other queues.
  //
  // On a busy machine a pool may grow meanwhile and keep what it grew (a
  // release still running on a worker when the next block was wanted, or a
  // worker started for a log flush). Such growth does not come back with the
  // next try, so a try that leaves bytes is repeated from the new count: a
  // leak of the creation itself leaves bytes every time.
  void ExpectNothingLeft(const std::function<void()>& attempt, bool pool = false) {
    long left = 0;
    for (int tries = 0; tries < 3; ++tries) {
      log_.Clear();
      const int threads = ThreadCount();
      const size_t bytes = AllocatedBytes();
      attempt();
      log_.Clear();
      if (!pool) {
        EXPECT_TRUE(SettlesTo(ThreadCount, threads));
      }
      if (SettlesTo(AllocatedBytes, static_cast<long>(bytes))) return;
      left = static_cast<long>(AllocatedBytes() - bytes);
    }
    ADD_FAILURE() << left << " bytes left after each of three tries";
  }
  LogCapture log_{3};
  cir_frame_zone_t* fz_ = nullptr;
};

TEST_F(FactoryTest, EveryTypeAndDirectionAgainstTheTypeTable) {
  for (uint32_t type = 0; type <= 11; ++type) {
    for (uint32_t dir = 0; dir <= 3; ++dir) {
      SCOPED_TRACE(testing::Message() << "type " << type << " dir " << dir);
      const Expect want = ExpectFor(type, dir);
      if (want.outcome == Outcome::kRefused) {
        Warm(type, dir);
        ExpectNothingLeft([&] {
          const int threads = ThreadCount();
          EXPECT_EQ(nullptr, cir_stream_factory_create_stream(nullptr, "fact", dir, type, fz_, nullptr));
          EXPECT_TRUE(log_.Has("S.FACT", RefusalText(cir_stream_type_name(type))));
          // No queue was made: no thread came.
          EXPECT_LE(ThreadCount(), threads);
        });
        continue;
      }
      if (want.outcome == Outcome::kNull) {
        Warm(type, dir);
        ExpectNothingLeft(
            [&] {
              EXPECT_EQ(nullptr, cir_stream_factory_create_stream(nullptr, "fact", dir, type, fz_, nullptr));
              EXPECT_FALSE(log_.HasPart("Invalid stream_type"));
            },
            want.qtype == OSM_TASKQUEUE_TYPE_WORKQUEUE);
        continue;
      }
      log_.Clear();
      cir_stream_t* s = cir_stream_factory_create_stream(nullptr, "fact", dir, type, fz_, nullptr);
      EXPECT_FALSE(log_.HasPart("Invalid stream_type"));
      ASSERT_NE(nullptr, s);
      const cir_stream_attr_t* attr = cir_stream_get_attr(s);
      EXPECT_EQ(type, attr->type);
      EXPECT_EQ(want.dir, attr->direction);
      osm_taskqueue_t* q = cir_stream_get_taskqueue(s);
      ASSERT_NE(nullptr, q);
      EXPECT_EQ(want.qtype, osm_taskqueue_get_type(q));
      EXPECT_EQ(want.qprio, osm_taskqueue_get_prio(q));
      EXPECT_EQ(fz_, cir_stream_get_frame_zone(s));
      const pid_t tid = want.qtype == OSM_TASKQUEUE_TYPE_THREAD ? QueueThread(q) : 0;
      Release(s);
      // A queue's own thread ends with the stream (the worker pool stays).
      if (tid) {
        EXPECT_TRUE(ThreadEnds(tid));
      }
    }
  }
}

// A creator's own refusal inside a valid type leaves nothing either: an RTP
// stream needs a frame zone.
TEST_F(FactoryTest, FailedCreationsLeaveNothingAllocated) {
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t dir;
    bool frame_zone;
    int32_t qtype;
    const char* line;  // a part of the line that says why
  };
  const Case cases[] = {
      {"RTP send without a frame zone", CIR_STREAM_TYPE_RTP, CIR_DIRECTION_TX, false, OSM_TASKQUEUE_TYPE_THREAD,
       "frame_zone"},
      {"RTP receive without a frame zone", CIR_STREAM_TYPE_RTP, CIR_DIRECTION_RX, false, OSM_TASKQUEUE_TYPE_THREAD,
       "frame_zone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cir_stream_t* w = cir_stream_factory_create_stream_with_queue_options(
        nullptr, "warm", c.dir, c.type, c.frame_zone ? fz_ : nullptr, c.qtype, OSM_TASKQUEUE_PRIO_DEFAULT, nullptr);
    ASSERT_EQ(nullptr, w);
    ExpectNothingLeft([&] {
      cir_stream_t* s = cir_stream_factory_create_stream_with_queue_options(
          nullptr, "fail", c.dir, c.type, c.frame_zone ? fz_ : nullptr, c.qtype, OSM_TASKQUEUE_PRIO_DEFAULT, nullptr);
      EXPECT_EQ(nullptr, s);
      EXPECT_TRUE(log_.HasPart(c.line));
    });
  }
}

// The THREAD queues' threads: HIGH ones at the strongest nice value when the
// process may raise a thread (else the runtime says so and the stream is
// still made), DEFAULT ones at the process's own; the video types share the
// worker pool.
TEST_F(FactoryTest, ThreadsRunAtTheirTypesPriority) {
  struct Case {
    uint32_t type;
    uint32_t dir;
    bool own_thread;
    bool high;
  };
  const Case cases[] = {
      {CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, true, true},
      {CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_RX, true, true},
      {CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX, CIR_DIRECTION_RX, true, true},
      {CIR_STREAM_TYPE_RTP, CIR_DIRECTION_TX, true, false},
      {CIR_STREAM_TYPE_W2Q_AUDIO, CIR_DIRECTION_ALL, true, false},
      {CIR_STREAM_TYPE_Q2W_VIDEO, CIR_DIRECTION_ALL, true, false},
      {CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_RX, false, false},
      {CIR_STREAM_TYPE_PRESENTATION_VIDEO, CIR_DIRECTION_TX, false, false},
  };
  const int own_nice = getpriority(PRIO_PROCESS, 0);
  std::set<pid_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << cir_stream_type_name(c.type) << " dir " << c.dir);
    log_.Clear();
    cir_stream_t* s = cir_stream_factory_create_stream(nullptr, "prio", c.dir, c.type, fz_, nullptr);
    ASSERT_NE(nullptr, s);
    osm_taskqueue_t* q = cir_stream_get_taskqueue(s);
    EXPECT_EQ(c.own_thread ? OSM_TASKQUEUE_TYPE_THREAD : OSM_TASKQUEUE_TYPE_WORKQUEUE, osm_taskqueue_get_type(q));
    pid_t tid = 0;
    if (c.own_thread) {
      tid = QueueThread(q);
      EXPECT_NE(static_cast<pid_t>(syscall(SYS_gettid)), tid);
      EXPECT_TRUE(seen.insert(tid).second) << "a thread of its own";
      const bool refused = log_.HasPart("Fail to set thread max priority");
      EXPECT_EQ(c.high && !refused ? -20 : own_nice, NiceOf(tid));
      if (!c.high) {
        EXPECT_FALSE(refused);
      }
    }
    Release(s);
    // The worker pool keeps its threads; a queue's own thread ends.
    if (tid) {
      EXPECT_TRUE(ThreadEnds(tid));
    }
  }
}

TEST_F(FactoryTest, QueueOptionsAreTheCallersOwn) {
  struct Case {
    uint32_t type;
    uint32_t dir;
    int32_t qtype;
    int32_t qprio;
  };
  const Case cases[] = {
      {CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_LOW},
      {CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_TX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_HIGH},
      {CIR_STREAM_TYPE_RTP, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT},
      {CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX, CIR_DIRECTION_RX, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_LOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cir_stream_type_name(c.type));
    cir_stream_t* s =
        cir_stream_factory_create_stream_with_queue_options(nullptr, "opts", c.dir, c.type, fz_, c.qtype, c.qprio,
                                                            nullptr);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(c.qtype, osm_taskqueue_get_type(cir_stream_get_taskqueue(s)));
    EXPECT_EQ(c.qprio, osm_taskqueue_get_prio(cir_stream_get_taskqueue(s)));
    Release(s);
  }
  // The refusal holds for the caller's options too.
  log_.Clear();
  EXPECT_EQ(nullptr, cir_stream_factory_create_stream_with_queue_options(
                         nullptr, "opts", CIR_DIRECTION_TX, CIR_STREAM_TYPE_UNKNOWN, fz_, OSM_TASKQUEUE_TYPE_THREAD,
                         OSM_TASKQUEUE_PRIO_DEFAULT, nullptr));
  EXPECT_TRUE(log_.Has("S.FACT", RefusalText("UNKNOWN")));
}

// Without a frame zone the stream makes its own; the creation pack reaches
// the NORMAL_AUDIO and RTP creators only (its asynchronous-call key shows in
// the stream base).
TEST_F(FactoryTest, FrameZoneAndCreationPackReachTheirCreators) {
  osm_ova_t* crte = osm_ova_create(nullptr, 1, "crte");
  crte->keyed = osm_hashmap_create("ova-keys", 4);
  osm_hashmap_set_value(crte->keyed, CIR_STREAM_EACM_KEY, strlen(CIR_STREAM_EACM_KEY), 1);
  struct Case {
    uint32_t type;
    uint32_t dir;
    bool gets_pack;
  };
  const Case cases[] = {
      {CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, true},
      {CIR_STREAM_TYPE_RTP, CIR_DIRECTION_TX, true},
      {CIR_STREAM_TYPE_RTP, CIR_DIRECTION_RX, true},
      {CIR_STREAM_TYPE_Q2W_AUDIO, CIR_DIRECTION_ALL, false},
      {CIR_STREAM_TYPE_Q2W_VIDEO, CIR_DIRECTION_ALL, false},
      {CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX, CIR_DIRECTION_RX, false},
      {CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_TX, false},
      {CIR_STREAM_TYPE_PRESENTATION_VIDEO, CIR_DIRECTION_RX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << cir_stream_type_name(c.type) << " dir " << c.dir);
    cir_stream_t* s = cir_stream_factory_create_stream(nullptr, "pack", c.dir, c.type, fz_, crte);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(c.gets_pack ? 1 : 0, s->async_call);
    Release(s);
  }
  osm_ova_release(crte);
  cir_stream_t* s = cir_stream_factory_create_stream(nullptr, "ownfz", CIR_DIRECTION_RX, CIR_STREAM_TYPE_NORMAL_VIDEO,
                                                     nullptr, nullptr);
  ASSERT_NE(nullptr, s);
  EXPECT_NE(nullptr, cir_stream_get_frame_zone(s));
  EXPECT_NE(fz_, cir_stream_get_frame_zone(s));
  Release(s);
}

// Function tracing: both entries, with the label and the name, and their ends.
TEST_F(FactoryTest, TracesEntryAndExit) {
  LogCapture trace(5);
  osm_log_trace_switch.store(true);
  cir_stream_t* s =
      cir_stream_factory_create_stream(nullptr, "traced", CIR_DIRECTION_TX, CIR_STREAM_TYPE_NORMAL_VIDEO, fz_, nullptr);
  osm_log_trace_switch.store(false);
  ASSERT_NE(nullptr, s);
  Release(s);
  std::vector<std::string> seen;
  for (const auto& l : trace.Lines())
    if (l.tag == "TRACF" && l.text.find("cir_stream_factory_") != std::string::npos) {
      const size_t start = l.text.find_first_not_of(' ');
      seen.push_back(l.text.substr(start));
    }
  EXPECT_EQ((std::vector<std::string>{"cir_stream_factory_create_stream() BEGIN(label:traced)",
                                      "cir_stream_factory_create_stream_with_queue_options() BEGIN(name:traced)",
                                      "cir_stream_factory_create_stream_with_queue_options() END",
                                      "cir_stream_factory_create_stream() END"}),
            seen);
}

}  // namespace

// The stream interface and the stream base: lifecycle, calls from the
// stream's own queue and from others, subscriptions, control dispatch, the
// stream timer and its observers, the round-trip-time exchange (on the
// dispatch layer's manual clock), admission with overload control, and
// teardown. A fake subscriber stands in for the call engine; the stream's
// line has no modules, so frames pass straight to its output.
#include "media/streams/cir_stream.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_event.h"
#include "runtime/osm_hashmap.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_stream_priv.h"
#include "media/transport/cir_fci.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using cirtest::InitEngine;
using cirtest::MakeQueue;
using cirtest::RunOn;

// Drives a stream through its public calls and its operation table, then checks return codes, log
// lines, events and frames. A frame put into a stream goes through the stream's task queue and
// line to a Sink, while events go over the delegate queue to a Subscriber. Both recorders can be
// filled on other threads, so tests wait with WaitFor or Sync before they compare. A Gate holds a
// queue still where the order of work matters, and StreamClockTest swaps in manual time. Handlers
// without a context argument reach the running test through globals that point at its locals.
const int64_t kMs = OSM_NS_PER_MS;

// The call engine's stand-in: a runtime object that records the events it
// receives (id, u32 parameter, packet bytes of data objects).
struct Subscriber {
  // Has to stay the first member: the Subscriber pointer itself is what the tests pass to
  // osm_obj_init, osm_obj_retain_default and osm_obj_release_default.
  osm_obj_t obj;
  std::mutex mu;
  // Holds copies, so a test can inspect an event long after the handler has returned and the event
  // object is gone.
  struct Event {
    uint32_t id;
    uint32_t u32;
    std::vector<uint8_t> bytes;
    // Borrowed and kept for pointer comparison; no reference on the stream is taken, so it must
    // not be followed once the stream may have ended.
    cir_stream_t* src;
  };
  std::vector<Event> events;
  // Belongs to the test or fixture and has to outlive the object, since Destroy writes through it.
  std::atomic<int>* destroyed;
  std::function<void(const Event&)> on_event;

  // The memory comes from the runtime's allocator, so the C++ members need placement new before
  // use, and Destroy has to undo both steps by hand. The caller gets the creation reference; every
  // subscription made later needs one more.
  static Subscriber* Create(std::atomic<int>* destroyed) {
    void* mem = osm_mem_calloc(nullptr, 8, 1, sizeof(Subscriber));
    auto* s = new (mem) Subscriber();
    osm_obj_init(s, "fake_call_stream", Destroy, s);
    s->destroyed = destroyed;
    return s;
  }
  static void Destroy(void* p) {
    auto* s = static_cast<Subscriber*>(p);
    // Has to come first: the pointer to the counter lives in the object that the next two lines
    // take apart.
    ++*s->destroyed;
    s->~Subscriber();
    osm_mem_release(s);
  }
  // Relies on the subscriber given at subscription arriving as user_data, although the tests pass
  // nullptr as the last argument of the subscribe call. It may run on the delegate queue's thread,
  // hence the lock around the list.
  static void OnEvent(osm_evtq_event_t* ev) {
    auto* s = static_cast<Subscriber*>(ev->user_data);
    const cir_event_t* e = cir_event_from_evtq(ev);
    // u32 starts at 0 and bytes empty, so an event without a parameter looks the same as one
    // carrying 0 or no data. Tests that care look at the id as well.
    Event rec{e->id, 0, {}, static_cast<cir_stream_t*>(e->src.obj)};
    if (e->param_type == CIR_EVENT_PARAM_UINT32) rec.u32 = e->param.u32;
    // Data parameters arrive wrapped in a stat object. Its payload is copied by its size field, so
    // a 16-byte feedback packet gives bytes.size() == 16; a null data pointer leaves bytes empty.
    if (e->param_type == CIR_EVENT_PARAM_DATA && e->param.data) {
      auto* st = reinterpret_cast<cir_stat_t*>(e->param.data);
      const auto* b = static_cast<const uint8_t*>(st->data);
      rec.bytes.assign(b, b + st->size);
    }
    // The callback is copied under the lock and called after the lock is gone, so it may itself
    // use Ids, Of or Clear, which take the same non-recursive mutex.
    std::function<void(const Event&)> cb;
    {
      std::lock_guard<std::mutex> g(s->mu);
      s->events.push_back(rec);
      cb = s->on_event;
    }
    if (cb) cb(rec);
  }
  // Arrival order, with duplicates kept: the tests compare the whole sequence, so an event fired
  // twice shows up as a mismatch.
  std::vector<uint32_t> Ids() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<uint32_t> ids;
    for (const auto& e : events) ids.push_back(e.id);
    return ids;
  }
  // Returns copies in arrival order, so index 0 is the first event with that id, index 1 the
  // second. The round-trip tests use this to tell the request from the response that follows it.
  std::vector<Event> Of(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.id == id) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    events.clear();
  }
};

// What leaves the stream's output.
struct Sink {
  std::mutex mu;
  std::vector<std::string> seen;  // "M<ssrc>" for media, "S<signal type>" for signal frames
  // Keeps just a short text for each frame and takes no reference, so frames are free to go back
  // to their zone. Returning CIR_OK makes the delivery count as a success.
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    s->seen.push_back(f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL ? "S" + std::to_string(f->desc.signal_type)
                                                                  : "M" + std::to_string(f->desc.ssrc));
    return CIR_OK;
  }
  // Hands out a copy, so that comparing and waiting happen without holding up the queue that
  // delivers frames.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
};

// Blocks a queue until opened, to let work pile up behind it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  std::function<void()> after;  // run on the queue once opened
  // Occupies the queue's current task until Open is called. The lock is dropped before the after
  // function runs, yet that function still belongs to the same task, so it finishes before
  // anything queued behind the gate starts.
  static void Task(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    {
      std::unique_lock<std::mutex> l(g->mu);
      g->entered = true;
      g->cv.notify_all();
      g->cv.wait(l, [&] { return g->open; });
    }
    if (g->after) g->after();
  }
  // Returns once the task is running, not merely posted. Whatever a test queues afterwards is
  // therefore behind the gate. A failed post ends this function through the assertion instead of
  // waiting for a task that will not come.
  void Close(osm_taskqueue_t* q) {
    ASSERT_TRUE(osm_taskqueue_async(q, Task, this));
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return entered; });
  }
  // Lets the task go on but does not wait for it. The Gate is a local of the test and the task
  // still reads it after waking, so a test must wait for the queue's work, by Sync, WaitFor or a
  // join, before the Gate goes out of scope.
  void Open() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
};

int32_t CtrlRecord(cir_stream_t* s, uint32_t id, osm_ova_t* pack);

// Owns the subscriber, the delegate event queue and each stream built by Make, and ends them in
// the reverse of their dependency: streams, then task queues, then event queue, then subscriber.
// Streams end asynchronously, so the made_ and destroyed_ counts decide when it is time to go on.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    // Set before the first stream is built, because OnRelease is a plain function and finds the
    // fixture through this pointer alone.
    current_ = this;
    sub_ = Subscriber::Create(&sub_destroyed_);
    // Comes before Make, which hands this queue to every stream it builds.
    deleg_ = osm_evtq_create(nullptr, "call_evtq");
    ASSERT_NE(nullptr, deleg_);
    stream_ = Make("astream", CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, &q_);
    ASSERT_NE(nullptr, stream_);
  }
  void TearDown() override {
    // A running stream is held by its timer: callers stop before they let go.
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_release(s);
    }
    // Releasing may finish on the stream's own queue, so the task queues and current_ have to stay
    // until each stream has reported its end. Streams that a test released itself count too: with
    // two made and one let go early, destroyed_ is already 1 here and has to reach 2.
    EXPECT_TRUE(WaitFor([&] { return destroyed_.load() == made_; }));
    for (osm_taskqueue_t* q : queues_) osm_taskqueue_release(q);
    current_ = nullptr;
    osm_evtq_release(deleg_);
    // Drops the creation reference. The wait that follows also checks the balance of the whole
    // test: a subscription reference that nobody gave back would keep the subscriber alive and let
    // the wait run out.
    osm_obj_release_default(sub_);
    EXPECT_TRUE(WaitFor([&] { return sub_destroyed_.load() == 1; }));
  }

  // Builds a stream ready for use: own queue, empty line, sink target and delegate event queue. It
  // is left IDLE, so a test still has to open and start it. Gives nullptr if the initialiser did
  // not deliver a stream; otherwise the fixture keeps it and its queue until TearDown.
  cir_stream_t* Make(const char* name, uint32_t type, uint32_t dir, osm_taskqueue_t** q_out,
                     osm_ova_t* crte = nullptr) {
    osm_taskqueue_t* q = MakeQueue(name);
    cir_stream_t* s = nullptr;
    // The flag chooses the size classes of the frame zone. A video stream without the large ones
    // could not supply the 2000000-byte frame that a later test asks for.
    const uint32_t flags = type == CIR_STREAM_TYPE_NORMAL_VIDEO ? uint32_t{CIR_STREAM_FLAG_LARGE_FRAMES} : 1u;
    cir_stream_init_with_taskqueue(name, nullptr, OnRelease, type, dir, flags, nullptr, q, nullptr, nullptr, nullptr, 8,
                                   crte, sizeof(cir_stream_t), &s);
    if (!s) return nullptr;
    ++made_;
    EXPECT_EQ(1, cir_media_line_build(s->line, 0, CIR_MODULE_LIST_END));
    // Ties the line's end back to the stream: with no module in between, a frame entering the line
    // comes straight out into cir_stream_super_on_completed_media, which passes it to the attached
    // target.
    EXPECT_EQ(1, cir_media_line_attach_target_callback(s->line, s, cir_stream_super_on_completed_media));
    cir_target_t* t = cir_target_create("sink", &sink_, Sink::OnMedia, nullptr);
    // Without this, signal frames would not reach the sink; a target that leaves it off makes the
    // stream answer CIR_PASS instead.
    t->accept_signal = 1;
    // A stream in asynchronous call mode answers 1, because the attachment is merely posted; any
    // other has done it on return and answers 0.
    EXPECT_EQ(s->async_call ? 1 : 0, cir_stream_attach_target(s, t));
    cir_target_release(t);
    cir_stream_set_delegate_evtqueue_with_completion(s, deleg_);
    streams_.push_back(s);
    queues_.push_back(q);
    if (q_out) *q_out = q;
    return s;
  }
  // The test's hook runs before the count goes up. TearDown waits for that count, so it cannot
  // clear current_ or let the fixture go while a hook is still using them.
  static void OnRelease(cir_stream_t* s) {
    if (!current_) return;
    if (current_->on_release) current_->on_release(s);
    ++current_->destroyed_;
  }
  // Takes a stream out of the fixture's list, for a test that lets it go.
  void Forget(cir_stream_t* s) { streams_.erase(std::find(streams_.begin(), streams_.end(), s)); }
  uint32_t Status(cir_stream_t* s = nullptr) { return cir_stream_get_status(s ? s : stream_); }
  // Queues an empty task and waits for it, so everything posted to that queue earlier has finished
  // on return. It says nothing about events on the delegate queue; those need WaitFor.
  void Sync(cir_stream_t* s = nullptr) { RunOn(cir_stream_get_taskqueue(s ? s : stream_), [] {}); }

  static StreamTest* current_;
  int made_ = 0;
  Subscriber* sub_ = nullptr;
  std::atomic<int> sub_destroyed_{0};
  osm_evtq_t* deleg_ = nullptr;
  cir_stream_t* stream_ = nullptr;
  osm_taskqueue_t* q_ = nullptr;
  // Shared by all streams that Make builds, so frames of several streams would be mixed in one
  // list.
  Sink sink_;
  std::vector<cir_stream_t*> streams_;
  std::vector<osm_taskqueue_t*> queues_;
  std::atomic<int> destroyed_{0};
  // Optional hook, called while a stream is being torn down; it lets a test try calls on a stream
  // that is already counted as released.
  std::function<void(cir_stream_t*)> on_release;
};

StreamTest* StreamTest::current_ = nullptr;

// The fields not set here are zero.
cir_media_attr_t Attr(uint32_t ssrc) {
  cir_media_attr_t a{};
  a.ssrc = ssrc;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  return a;
}

// ---- lifecycle ---------------------------------------------------------------

TEST_F(StreamTest, LifecycleTransitions) {
  LogCapture cap(4);
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_subscribe_event(stream_, CIR_EVENT_STREAM_CLASS, sub_, Subscriber::OnEvent, nullptr));
  osm_obj_retain_default(sub_);  // the subscriber's own reference for its subscription
  struct Step {
    const char* op;
    bool ok;
    uint32_t status;
  } steps[] = {
      {"pause", false, CIR_STREAM_STATUS_IDLE},       {"open", true, CIR_STREAM_STATUS_STOPPED},
      {"pause", false, CIR_STREAM_STATUS_STOPPED},    {"resume", false, CIR_STREAM_STATUS_STOPPED},
      {"start", true, CIR_STREAM_STATUS_STARTED},     {"resume", false, CIR_STREAM_STATUS_STARTED},
      {"pause", true, CIR_STREAM_STATUS_PAUSED},      {"pause", false, CIR_STREAM_STATUS_PAUSED},
      {"resume", true, CIR_STREAM_STATUS_STARTED},    {"stop", true, CIR_STREAM_STATUS_STOPPED},
      {"start", true, CIR_STREAM_STATUS_STARTED},     {"close", true, CIR_STREAM_STATUS_IDLE},
      {"start", true, CIR_STREAM_STATUS_STARTED},     {"stop", true, CIR_STREAM_STATUS_STOPPED},
  };
  for (const auto& st : steps) {
    bool ok = false;
    const std::string op = st.op;
    if (op == "open") ok = cir_stream_open(stream_, &a, &a);
    if (op == "start") ok = cir_stream_start_with_completion(stream_);
    if (op == "pause") ok = cir_stream_pause_with_completion(stream_);
    if (op == "resume") ok = cir_stream_resume_with_completion(stream_);
    if (op == "stop") ok = cir_stream_stop(stream_, nullptr);
    if (op == "close") ok = cir_stream_close_with_completion(stream_);
    EXPECT_EQ(st.ok, ok) << op;
    // Compares the names instead of the numbers, so that a failure prints a readable status.
    EXPECT_STREQ(cir_stream_status_name(st.status), cir_stream_status_name(Status())) << op;
  }
  EXPECT_TRUE(cap.Has("S.PRIV", "Failed to pause media processing, invalid status[STOPPED]"));
  EXPECT_TRUE(cap.Has("S.PRIV", "Failed to resume media processing, invalid status[STARTED]"));
  // Events in order; pause and resume fire none.
  const std::vector<uint32_t> want = {CIR_EVENT_STREAM_OPEN, CIR_EVENT_STREAM_START, CIR_EVENT_STREAM_STOP,
                                      CIR_EVENT_STREAM_START, CIR_EVENT_STREAM_CLOSE, CIR_EVENT_STREAM_START,
                                      CIR_EVENT_STREAM_STOP};
  EXPECT_TRUE(WaitFor([&] { return sub_->Ids().size() == want.size(); }));
  EXPECT_EQ(want, sub_->Ids());
  for (const auto& e : sub_->Of(CIR_EVENT_STREAM_OPEN)) EXPECT_EQ(stream_, e.src);
  EXPECT_FALSE(cir_stream_open(stream_, &a, nullptr));
  EXPECT_TRUE(cap.HasPart("Invalid null parameter"));
  EXPECT_TRUE(cir_stream_unsubscribe_event(stream_, CIR_EVENT_STREAM_CLASS, sub_, Subscriber::OnEvent));
  // Once unsubscribed, the stream no longer gives back this reference at teardown, so the test
  // does it. The fixture's own reference keeps the subscriber alive until TearDown.
  osm_obj_release_default(sub_);
}

struct StatOps {
  static std::vector<std::string>* log;
  static bool Stop(cir_stream_t* s) {
    log->push_back("stop");
    // Has to go on to the base operation, since that is what moves the stream to STOPPED; the
    // status logged by Get depends on it.
    return cir_stream_super_stop(s);
  }
  static bool Get(cir_stream_t* s, cir_stat_t* st) {
    // Recording the status proves the order from inside: STOPPED here means that the stop had
    // taken effect before the statistics were read.
    log->push_back(std::string("getstat:") + cir_stream_status_name(s->status));
    // Fills the object up to its capacity with a pattern, so the test can look at the last byte,
    // index 15 of 16, and know that the full size was passed on.
    memset(st->data, 0x77, st->capacity);
    st->size = st->capacity;
    return true;
  }
  static void Log(cir_stream_t*, cir_stat_t*, const char* title) { log->push_back(std::string("logstat:") + title); }
};
std::vector<std::string>* StatOps::log = nullptr;

TEST_F(StreamTest, StopWithStatisticsRunsStopGetAndLogInOrder) {
  const cir_media_attr_t a = Attr(1);
  std::vector<std::string> log;
  StatOps::log = &log;
  std::vector<std::string> task_thread;
  stream_->ops.stop = StatOps::Stop;
  stream_->ops.getstat = StatOps::Get;
  stream_->ops.logstat = StatOps::Log;
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  cir_stat_t* stat = cir_stat_create(nullptr, "stat", 16);
  struct Done {
    std::atomic<int> calls{0};
    uint32_t result = 1;
    cir_stat_t* held = nullptr;
  } done;
  auto completion = [](void* ud, uint32_t result, osm_ova_t* pack) {
    auto* d = static_cast<Done*>(ud);
    d->result = result;
    // Reads from a duplicate, so the pack handed to the completion is left as it was. The stat
    // pointer is kept for comparison with the caller's object.
    osm_ova_t* p = osm_ova_dup(nullptr, pack);
    d->held = osm_ova_next_as<cir_stat_t*>(p);
    osm_ova_release(p);
    ++d->calls;
  };
  // The caller is not on the stream's queue, so this returns after the work is done. That is why
  // the log and the completion count can be checked without waiting.
  ASSERT_TRUE(cir_stream_stop_with_completion(stream_, stat, &done, completion));
  EXPECT_EQ((std::vector<std::string>{"stop", "getstat:STOPPED", "logstat:StreamStopStatLog"}), log);
  EXPECT_EQ(1, done.calls.load());
  EXPECT_EQ(0u, done.result);
  EXPECT_EQ(stat, done.held);
  EXPECT_EQ(0x77, static_cast<uint8_t*>(stat->data)[15]);

  // A stream without those operations stops and leaves the object alone.
  log.clear();
  stream_->ops.getstat = nullptr;
  stream_->ops.logstat = nullptr;
  // Wiped first, so that any write by the second stop would show: both the size and the first byte
  // must still be 0.
  memset(stat->data, 0, 16);
  stat->size = 0;
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  ASSERT_TRUE(cir_stream_stop(stream_, stat));
  EXPECT_EQ(std::vector<std::string>{"stop"}, log);
  EXPECT_EQ(0u, stat->size);
  EXPECT_EQ(0, static_cast<uint8_t*>(stat->data)[0]);
  EXPECT_EQ(CIR_STREAM_STATUS_STOPPED, Status());
  cir_stat_release(stat);
  // TearDown stops the stream once more. Left in place, the recording operation would then write
  // to a log vector that no longer exists.
  stream_->ops.stop = cir_stream_super_stop;
}

TEST_F(StreamTest, CallsFromTheOwnQueueRunInlineOthersWait) {
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  // From the stream's queue: no deadlock, the result is there at once.
  bool started = false;
  uint32_t status = 99;
  // If a call from the queue posted its work and waited for it, the queue would be waiting for
  // itself. The call therefore has to run in place, and the status read right after it already
  // shows the change.
  RunOn(q_, [&] {
    started = cir_stream_start_with_completion(stream_);
    status = cir_stream_get_status(stream_);
  });
  EXPECT_TRUE(started);
  EXPECT_EQ(CIR_STREAM_STATUS_STARTED, status);
  // A foreign caller waits for a task queued behind a busy queue.
  Gate gate;
  gate.Close(q_);
  std::atomic<bool> returned{false};
  std::thread t([&] {
    cir_stream_pause_with_completion(stream_);
    returned = true;
  });
  // Gives the thread time to reach its wait. A slow thread cannot make the check fail, since
  // returned stays false until the pause has run behind the gate.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  gate.Open();
  t.join();
  EXPECT_EQ(CIR_STREAM_STATUS_PAUSED, Status());
}

// The calls are made from the release hook, when the stream still exists in memory but already
// counts as released. Each result starts from a value the call should not give, such as 77 or a
// non-null pointer, so an answer that was not written would be noticed.
TEST_F(StreamTest, ReleasedStreamAnswersAsReleased) {
  LogCapture cap(3);
  uint32_t status = 77;
  osm_evtq_t* q = reinterpret_cast<osm_evtq_t*>(1);
  int32_t ctrl = 0;
  bool open = true;
  std::atomic<bool> ran{false};
  on_release = [&](cir_stream_t* s) {
    status = cir_stream_get_status(s);
    q = cir_stream_get_internal_evtq(s);
    ctrl = cir_stream_ctrl(s, 0x100A, nullptr);
    cir_media_attr_t a = Attr(1);
    open = cir_stream_open(s, &a, &a);
    ran = true;
  };
  stream_ = nullptr;
  cir_stream_t* s = streams_[0];
  Forget(s);
  cir_stream_release(s);
  ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
  EXPECT_EQ(0u, status);
  EXPECT_EQ(nullptr, q);
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, ctrl);
  EXPECT_FALSE(open);
  EXPECT_TRUE(cap.HasPart("Already released stream"));
  EXPECT_EQ(0u, cir_stream_get_status(nullptr));
  on_release = nullptr;
}

// ---- subscriptions -------------------------------------------------------------

TEST_F(StreamTest, SubscriptionsToAllStreamEvents) {
  LogCapture cap(4);
  auto fire_all = [&] {
    const cir_event_src_t src{CIR_EVENT_SRC_STREAM, stream_};
    // Dispatches on the delegate queue directly, without the stream's help, to find out which ids
    // are registered there. The dispatch is synchronous, so the recorded ids can be compared at
    // once.
    for (uint32_t id = 256; id <= 270; ++id) cir_event_dispatch_sync_with_void_param(deleg_, id, &src, nullptr);
  };
  uint32_t code = 7;
  auto completion = [](void* ud, uint32_t result, osm_ova_t*) { *static_cast<uint32_t*>(ud) = result; };
  ASSERT_TRUE(cir_stream_subscribe_event_with_completion(stream_, CIR_EVENT_STREAM_CLASS, sub_, Subscriber::OnEvent,
                                                         nullptr, &code, completion));
  EXPECT_EQ(0u, code);
  osm_obj_retain_default(sub_);
  fire_all();
  // Thirteen of the fifteen ids fired: the class subscription covers neither 256, the class id
  // itself, nor 261.
  const std::vector<uint32_t> every = {257, 258, 259, 260, 262, 263, 264, 265, 266, 267, 268, 269, 270};
  EXPECT_EQ(every, sub_->Ids());

  // The same (subscriber, handler, id) again: refused with -100.
  EXPECT_FALSE(cir_stream_subscribe_event_with_completion(stream_, CIR_EVENT_STREAM_CLASS, sub_, Subscriber::OnEvent,
                                                          nullptr, &code, completion));
  // Completion results are unsigned, so a negative code arrives wrapped: -100 is seen as
  // 4294967196. Comparing needs the same cast.
  EXPECT_EQ(static_cast<uint32_t>(CIR_ERROR), code);
  // The 16-character object name appears cut to 15 characters.
  EXPECT_TRUE(cap.HasPart("Already subscribed event_id[STREAM_CLASS], subscriber[fake_call_strea], callback["));

  // Unsubscribing 256 removes exactly those ids; a single id stays.
  ASSERT_TRUE(cir_stream_subscribe_event(stream_, CIR_EVENT_STREAM_REPORT_STAT, sub_, Subscriber::OnEvent, nullptr));
  osm_obj_retain_default(sub_);
  EXPECT_TRUE(cir_stream_unsubscribe_event(stream_, CIR_EVENT_STREAM_CLASS, sub_, Subscriber::OnEvent));
  osm_obj_release_default(sub_);
  sub_->Clear();
  fire_all();
  EXPECT_EQ(std::vector<uint32_t>{CIR_EVENT_STREAM_REPORT_STAT}, sub_->Ids());
  code = 7;
  EXPECT_FALSE(cir_stream_unsubscribe_event_with_completion(stream_, CIR_EVENT_STREAM_CLASS, sub_,
                                                            Subscriber::OnEvent, &code, completion));
  // The return value tells that nothing was removed; the completion's code does not. It goes from
  // 7 to 0 even though the call gives false.
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(cap.HasPart("Maybe already unsubscribed event_id[STREAM_CLASS]"));
  // The 265 subscription stays: teardown gives back its reference.
}

// Counts references through to the end. Subscriber a has its creation reference and two for its
// subscriptions, b has one of each kind; after both creation references are dropped, 2 and 1
// remain, and those are exactly what the stream's teardown must release. A missing release would
// leave gone below 2.
TEST_F(StreamTest, TeardownReleasesEachRemainingSubscriberOnce) {
  std::atomic<int> gone{0};
  Subscriber* a = Subscriber::Create(&gone);
  Subscriber* b = Subscriber::Create(&gone);
  cir_stream_t* s = Make("subs", CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_RX, nullptr);
  osm_evtq_t* own = osm_evtq_create(nullptr, "own");
  cir_stream_set_delegate_evtqueue_with_completion(s, own);
  // From here on the stream holds the last reference to this event queue, so the queue ends
  // together with the stream.
  osm_evtq_release(own);
  ASSERT_TRUE(cir_stream_subscribe_event(s, CIR_EVENT_STREAM_CLASS, a, Subscriber::OnEvent, nullptr));
  ASSERT_TRUE(cir_stream_subscribe_event(s, CIR_EVENT_STREAM_STOP, a, Subscriber::OnEvent, nullptr));
  ASSERT_TRUE(cir_stream_subscribe_event(s, CIR_EVENT_STREAM_STOP, b, Subscriber::OnEvent, nullptr));
  // The subscribers' own references, one per subscription; then they drop
  // their creation references.
  osm_obj_retain_default(a);
  osm_obj_retain_default(a);
  osm_obj_retain_default(b);
  osm_obj_release_default(a);
  osm_obj_release_default(b);
  // The call engine dropped this stream's event queue: the stream's teardown
  // releases the queue's last reference (and the queue its registrations),
  // and each remaining subscription's subscriber once.
  cir_stream_release(s);
  Forget(s);
  EXPECT_TRUE(WaitFor([&] { return gone.load() == 2; }));
}

// ---- controls ---------------------------------------------------------------------

struct CtrlLog {
  std::mutex mu;
  std::vector<std::string> calls;
};
// Control handlers get no user pointer, so the record and the queue to compare with are passed
// through globals set at the start of the test.
CtrlLog* g_ctrl = nullptr;
osm_taskqueue_t* g_ctrl_q = nullptr;

// Records the id in decimal and where the handler ran, and returns the low byte of the id so that
// each control has its own result: 0x2002 on the stream's queue gives "8194@q" and 2.
int32_t CtrlRecord(cir_stream_t*, uint32_t id, osm_ova_t*) {
  std::lock_guard<std::mutex> g(g_ctrl->mu);
  g_ctrl->calls.push_back(std::to_string(id) + (osm_taskqueue_compare_current(g_ctrl_q) ? "@q" : "@caller"));
  return static_cast<int32_t>(id & 0xff);
}
// Its result, 55, would show that the second entry with an id already matched had been used.
int32_t CtrlOther(cir_stream_t*, uint32_t, osm_ova_t*) { return 55; }

// The third field of an entry selects how the handler runs: 0 in the caller, 1 on the stream's
// queue with the caller waiting, 2 on the queue with the caller going on. The cases pair each mode
// with its return value, and add unknown modes, unknown ids and entries without a handler.
TEST_F(StreamTest, ControlDispatch) {
  LogCapture cap(4);
  CtrlLog log;
  g_ctrl = &log;
  g_ctrl_q = q_;
  static const cir_stream_ctrl_entry_t map[] = {
      {0x2001, CtrlRecord, 0}, {0x2002, CtrlRecord, 1}, {0x2003, CtrlRecord, 2}, {0x2004, CtrlRecord, 9},
      {0x2005, nullptr, 0},    {0x2005, CtrlRecord, 1}, {0x2001, CtrlOther, 0},
  };
  // Id 0 and a stream without a map: -98 with the MIN line.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_stream_ctrl(stream_, 0x2001, nullptr));
  EXPECT_TRUE(cap.HasPart("Invalid control stream:S.astream("));
  stream_->ctrl_map = map;
  stream_->ctrl_count = sizeof map / sizeof map[0];
  uint32_t code = 0;
  auto completion = [](void* ud, uint32_t result, osm_ova_t*) { *static_cast<uint32_t*>(ud) = result; };
  struct Case {
    uint32_t id;
    int32_t want;
    const char* call;  // recorded call, "" for none
  } cases[] = {
      {0x2001, 0x01, "8193@caller"},  // mode 0; a second entry with the id is never reached
      {0x2002, 0x02, "8194@q"},       // mode 1: waited for
      {0x2003, CIR_QUEUED_TASK, "8195@q"},
      {0x2004, CIR_ERROR_NOT_SUPPORTED, ""},  // unknown mode
      {0x2005, 0x05, "8197@q"},               // entries without handler are skipped
      {0x2999, CIR_ERROR_NOT_SUPPORTED, ""},
      {0, CIR_ERROR_INVALID_VALUE, ""},
  };
  for (const auto& c : cases) {
    log.calls.clear();
    // A value no handler returns, so a completion that was not called can be told from one that
    // reported a result.
    code = 12345;
    EXPECT_EQ(c.want, cir_stream_ctrl_with_completion(stream_, c.id, nullptr, &code, completion)) << c.id;
    // Needed for mode 2, where the call comes back before its handler has run.
    Sync();
    std::lock_guard<std::mutex> g(log.mu);
    EXPECT_EQ(c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{}, log.calls) << c.id;
    // With mode 2 the two results differ: the call itself gives CIR_QUEUED_TASK, and the handler's
    // 3 for 0x2003 comes through the completion alone.
    if (c.id == 0x2002 || c.id == 0x2003) {
      EXPECT_EQ(static_cast<uint32_t>(c.id & 0xff), code) << c.id;
    }
    if (c.id == 0x2001) {
      EXPECT_EQ(12345u, code);  // mode 0 calls no completion
    }
  }
  EXPECT_TRUE(cap.HasPart("ctrl_id:0, map("));
}

TEST_F(StreamTest, OverloadControlConfiguration) {
  LogCapture cap(4);
  static const cir_stream_ctrl_entry_t map[] = {{CIR_STREAM_CTRL_OVERLOAD, cir_stream_ctrl_enable_oc, 2}};
  stream_->ctrl_map = map;
  stream_->ctrl_count = 1;
  // Sends the thresholds in the order the handler reads them, on before off, each as 64 bits. The
  // control is only queued, so Sync has to come before the return: the completion writes into a
  // local variable of this lambda.
  auto enable = [&](uint32_t on, uint32_t off) {
    osm_ova_t* p = osm_ova_create(cir_stream_get_ova_pool(stream_), 1, "oc");
    osm_ova_put<uint64_t>(p, on);
    osm_ova_put<uint64_t>(p, off);
    uint32_t code = 1;
    auto completion = [](void* ud, uint32_t result, osm_ova_t*) { *static_cast<uint32_t*>(ud) = result; };
    EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_ctrl_with_completion(stream_, CIR_STREAM_CTRL_OVERLOAD, p, &code, completion));
    osm_ova_release(p);
    Sync();
    return static_cast<int32_t>(code);
  };
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, enable(5, 5));
  EXPECT_TRUE(cap.Has("S.PRIV", "Invalid configuration for drop control (on:5/off:5)"));
  EXPECT_EQ(0u, stream_->oc_on.load());
  EXPECT_EQ(CIR_OK, enable(0, 5));
  EXPECT_EQ(1u, stream_->oc_on.load());
  EXPECT_TRUE(cap.Has("S.PRIV", "Enabled overload control (force_drop_threshold=0/5)"));
  // Open switches it off again and clears the thresholds.
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  EXPECT_EQ(0u, stream_->oc_on.load());
  EXPECT_EQ(0u, stream_->oc_off_threshold);
  // With on 0 nothing is ever dropped.
  EXPECT_EQ(CIR_OK, enable(0, 5));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  Gate gate;
  gate.Close(q_);
  // Thirty frames pile up behind the gate, far beyond the off threshold of 5, and each must still
  // be admitted and come out at the sink.
  for (int i = 0; i < 30; ++i) {
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 10, "f");
    f->desc.ssrc = static_cast<uint32_t>(i);
    EXPECT_EQ(CIR_OK, cir_stream_put_frame(stream_, f));
    cir_frame_release(f, nullptr, "test");
  }
  gate.Open();
  EXPECT_TRUE(WaitFor([&] { return sink_.Seen().size() == 30; }));
}

// The control runs in mode 0, so its handler is called on this thread, and CIR_QUEUED_TASK is the
// handler's own answer after putting a signal frame in the queue. In mode 1 the call would wait
// behind the closed gate, which is opened further down, and so would not return.
TEST_F(StreamTest, RemoteRestartedGoesBehindQueuedMedia) {
  static const cir_stream_ctrl_entry_t map[] = {{CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, 0}};
  stream_->ctrl_map = map;
  stream_->ctrl_count = 1;
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  Gate gate;
  gate.Close(q_);
  for (uint32_t ssrc : {11u, 12u}) {
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 10, "f");
    f->desc.ssrc = ssrc;
    EXPECT_EQ(CIR_OK, cir_stream_put_frame(stream_, f));
    cir_frame_release(f, nullptr, "test");
  }
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_ctrl(stream_, CIR_STREAM_CTRL_REMOTE_RESTARTED, nullptr));
  gate.Open();
  EXPECT_TRUE(WaitFor([&] { return sink_.Seen().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"M11", "M12", "S3"}), sink_.Seen());
}

// ---- admission and overload ------------------------------------------------------------

// A media operation that waits for one token per frame, so that the queued
// count can be walked down frame by frame.
struct Tokens {
  std::mutex mu;
  std::condition_variable cv;
  int tokens = 0;
  int done = 0;
  std::vector<uint32_t> ssrcs;
};
Tokens* g_tokens = nullptr;

// Takes the place of the normal media operation, so these frames do not reach the sink. While no
// token is there it keeps the stream's queue busy, which lets the frames behind it add up.
int32_t SlowMedia(cir_stream_t*, void*, cir_frame_t* f) {
  std::unique_lock<std::mutex> l(g_tokens->mu);
  g_tokens->cv.wait(l, [] { return g_tokens->tokens > 0; });
  --g_tokens->tokens;
  ++g_tokens->done;
  g_tokens->ssrcs.push_back(f->desc.ssrc);
  g_tokens->cv.notify_all();
  return CIR_OK;
}

// Switches overload control on with 10 as the on threshold and 5 as the off threshold, then walks
// the queue up and down one frame at a time. The numbers in the log lines are the count including
// the arriving frame, the on threshold and the off threshold.
TEST_F(StreamTest, OverloadHysteresisAndBacklogReport) {
  LogCapture cap(4);
  Tokens tokens;
  g_tokens = &tokens;
  stream_->ops.on_media = SlowMedia;
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  osm_ova_t* p = osm_ova_create(nullptr, 1, "oc");
  osm_ova_put<uint64_t>(p, 10);
  osm_ova_put<uint64_t>(p, 5);
  // Calls the handler itself, without a control map, so it has to be on the stream's queue, where
  // the map would have run it in mode 2.
  RunOn(q_, [&] { EXPECT_EQ(CIR_OK, cir_stream_ctrl_enable_oc(stream_, CIR_STREAM_CTRL_OVERLOAD, p)); });
  osm_ova_release(p);

  const int64_t t0 = 1000 * kMs;
  uint32_t next = 0;
  auto send = [&](int64_t media_time) {
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 100, "f");
    cir_frame_set_payload_len(f, 100);
    // Numbers every attempt, including frames that are then dropped, so next is the expected input
    // count at the end.
    f->desc.ssrc = next++;
    f->desc.media_time = media_time;
    const int32_t r = cir_stream_put_frame(stream_, f);
    cir_frame_release(f, nullptr, "test");
    return r;
  };
  // Hands out n tokens and waits until n more frames are done. The target is worked out under the
  // lock, before any of the new tokens can be used. At least n frames must be waiting, or it does
  // not return.
  auto release = [&](int n) {
    std::unique_lock<std::mutex> l(tokens.mu);
    const int target = tokens.done + n;
    tokens.tokens += n;
    tokens.cv.notify_all();
    tokens.cv.wait(l, [&] { return tokens.done == target; });
  };
  // Frame 0 is taken by the media operation at once and waits there; 9
  // more queue behind it.
  ASSERT_EQ(CIR_OK, send(t0));
  // A frame leaves the count when its task starts, not when it ends: frame 0 is stuck in the media
  // operation, yet the count is 0.
  ASSERT_TRUE(WaitFor([&] { return stream_->queued_frames.load() == 0; }));
  for (int i = 0; i < 9; ++i) ASSERT_EQ(CIR_OK, send(t0 + 10 * kMs)) << i;
  EXPECT_EQ(9u, stream_->queued_frames.load());
  // The 10th queued frame reaches the on threshold: dropped.
  EXPECT_EQ(CIR_ERROR_DROP_BY_OVERLOAD, send(t0 + 20 * kMs));
  EXPECT_EQ(9u, stream_->queued_frames.load());  // a dropped frame leaves the counters as they were
  EXPECT_TRUE(cap.HasPart("Changed overload status(for force drop) 0 -> 1 (10/10/5)"));
  // Dropping goes on while an arriving frame finds 5 or more queued.
  std::vector<int32_t> results;
  // Each round lets one frame go and sends another. The arrivals find 8, 7, 6 and 5 frames queued
  // and are dropped with -95; the fifth finds 4, makes 5 with itself, and is admitted. The loop
  // ends there.
  for (int queued = 9; queued >= 4; --queued) {
    release(1);  // one frame leaves the queue
    ASSERT_TRUE(WaitFor([&] { return stream_->queued_frames.load() == static_cast<uint32_t>(queued - 1); }));
    results.push_back(send(t0 + 30 * kMs));
    if (results.back() == CIR_OK) break;
  }
  EXPECT_EQ((std::vector<int32_t>{-95, -95, -95, -95, 0}), results);
  EXPECT_TRUE(cap.HasPart("Changed overload status(for force drop) 1 -> 0 (5/10/5)"));
  EXPECT_TRUE(cap.HasPart("Drop frame[media_time=1020000000] by overload control (dropped cnt = 1)"));

  // The first measured frame (t0) set the report time; a frame 1999 ms
  // later reports nothing, one 2000 ms later reports.
  {
    std::lock_guard<std::mutex> l(tokens.mu);
    // More tokens than there will be frames, so the media operation no longer blocks and Sync can
    // drain the queue.
    tokens.tokens = 1 << 20;
    tokens.cv.notify_all();
  }
  Sync();
  EXPECT_FALSE(cap.HasPart("[MON]"));
  ASSERT_EQ(CIR_OK, send(t0 + 1999 * kMs));
  Sync();
  EXPECT_FALSE(cap.HasPart("[MON]"));
  ASSERT_EQ(CIR_OK, send(t0 + 2000 * kMs));
  Sync();
  // Five drops in all: one on reaching the on threshold and four on the way down.
  EXPECT_TRUE(cap.Has("S.PRIV", "[MON] Stat for Overload(Drop Counts) in Queue[stream:S.astream] : 5"));
  EXPECT_TRUE(cap.HasPart("[MON] Stat for Overload(Remain Counts) in Queue[stream:S.astream] : "));

  cir_stream_stat_t st{};
  RunOn(q_, [&] { cir_stream_fill_stat(stream_, &st); });
  EXPECT_EQ(5u, st.dropped_frames);
  // Dropped frames count as input as well. The sends were 1 + 9 + 1 + 5 + 2 = 18, so 18 frames
  // and, at 100 payload bytes each, 1800 bytes are expected.
  EXPECT_EQ(next, st.input_frames);
  EXPECT_EQ(100u * next, st.input_bytes);
  osm_ostr_t* text = osm_ostr_create(nullptr);
  cir_stream_stat_print(&st, "%s", text, 0);
  EXPECT_NE(std::string::npos, std::string(osm_ostr_get_str(text)).find("\n  Drop frame count: 5"));
  EXPECT_NE(std::string::npos, std::string(osm_ostr_get_str(text)).find("\n  Stat for Remain Frame Counts in TaskQueue: "));
  osm_ostr_release(text);
}

TEST_F(StreamTest, AdmissionByStatus) {
  LogCapture cap(4);
  auto send = [&](bool signal) {
    cir_frame_t* f = signal ? cir_frame_create_signal(cir_stream_get_frame_zone(stream_), 4, "--", __LINE__)
                            : cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 10, "f");
    const int32_t r = cir_stream_put_frame(stream_, f);
    cir_frame_release(f, nullptr, "test");
    return r;
  };
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, send(false));  // IDLE
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, send(false));  // STOPPED
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  EXPECT_EQ(CIR_OK, send(false));
  ASSERT_TRUE(cir_stream_pause_with_completion(stream_));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, send(false));
  EXPECT_EQ(CIR_OK, send(true));  // bare signal frames pass a paused stream
  ASSERT_TRUE(cir_stream_resume_with_completion(stream_));
  Sync();
  // The audio frame kept the ssrc 0 it was created with, and the signal frame has type 4. The
  // three refused audio frames left no trace.
  EXPECT_EQ((std::vector<std::string>{"M0", "S4"}), sink_.Seen());

  // Admitted while STARTED, run after a pause: the task refuses it.
  cap.Clear();
  // The status is looked at twice, on putting the frame and again when its task runs. Here the
  // first look finds STARTED and the second PAUSED, so the caller is told CIR_OK and the frame
  // still does not come out.
  Gate gate;
  // The pause runs on the queue as the gate opens, before the frame's task.
  gate.after = [&] { EXPECT_TRUE(cir_stream_pause_with_completion(stream_)); };
  gate.Close(q_);
  EXPECT_EQ(CIR_OK, send(false));
  gate.Open();
  Sync();
  EXPECT_TRUE(cap.Has("S.PRIV", "[S.astream] invalid stream status 3"));
  EXPECT_EQ(2u, sink_.Seen().size());
}

// ---- timer, observers and round-trip time -------------------------------------------------

class StreamClockTest : public StreamTest {
 protected:
  void SetUp() override {
    // The manual clock goes on before the base fixture builds its stream, so that nothing in the
    // stream is set up on real time. If it is not available, the test is skipped before anything
    // was created.
    if (kdispatch_testclock_enable() != 0) GTEST_SKIP() << "no manual time in this dispatch library";
    StreamTest::SetUp();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp. In that case there is no subscriber, event queue
    // or stream to release.
    if (!kdispatch_testclock_enabled()) return;
    // The streams have to be gone before real time comes back, since their timers were made on the
    // manual clock.
    StreamTest::TearDown();
    kdispatch_testclock_disable();
  }
  // Advances one second at a time, which matches the stream timer: ten steps give ten timer runs.
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) kdispatch_testclock_advance(1000000000ull);
  }
};

// Serves two kinds of observer: TickCounter uses run to number the timer runs, CountObserver notes
// in at the numbers of the runs that called it.
struct ObserverCalls {
  std::vector<int> at;  // timer run numbers
  std::atomic<int> run{0};
  bool keep = true;
};
ObserverCalls* g_runs = nullptr;

// Notes the current run number as raised by TickCounter. That works because TickCounter is added
// first and has already counted the run; in the other order the observer due on the third tick
// would note 2. Returning false asks to be removed.
bool CountObserver(void* ctx, int64_t) {
  auto* c = static_cast<ObserverCalls*>(ctx);
  c->at.push_back(g_runs->run.load());
  return c->keep;
}

bool TickCounter(void* ctx, int64_t) {
  ++static_cast<ObserverCalls*>(ctx)->run;
  return true;
}

// The last two arguments of an added observer are the period in ticks and the number of calls,
// with -1 for no limit. Period 3 and count 2 give calls at runs 3 and 6, then the observer is
// gone; period 0 is called on each of the ten runs.
TEST_F(StreamClockTest, ObserversRunByTickAndRepeat) {
  LogCapture cap(4);
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  ObserverCalls runs;
  g_runs = &runs;
  ObserverCalls three;
  ObserverCalls once;
  once.keep = false;
  ObserverCalls forever;
  RunOn(q_, [&] {
    EXPECT_TRUE(cir_stream_timer_add_observer(stream_, &runs, TickCounter, 1, -1));
    EXPECT_TRUE(cir_stream_timer_add_observer(stream_, &three, CountObserver, 3, 2));
    // Refused because the pair of context and function is already there; the different period and
    // count do not make it a new observer.
    EXPECT_FALSE(cir_stream_timer_add_observer(stream_, &three, CountObserver, 1, 1));
    EXPECT_TRUE(cir_stream_timer_add_observer(stream_, &once, CountObserver, 1, 5));
    EXPECT_TRUE(cir_stream_timer_add_observer(stream_, &forever, CountObserver, 0, -1));
  });
  EXPECT_TRUE(cap.Has("S.PRIV", "Already exist observer"));
  Seconds(10);
  ASSERT_TRUE(WaitFor([&] { return runs.run.load() == 10; }));
  Sync();
  EXPECT_EQ((std::vector<int>{3, 6}), three.at);  // then removed
  EXPECT_EQ(std::vector<int>{1}, once.at);         // false on its first call: removed at once
  EXPECT_EQ(10u, forever.at.size());
  // Stop ends the timer; observers survive it but not close.
  ASSERT_TRUE(cir_stream_stop(stream_, nullptr));
  Seconds(2);
  Sync();
  EXPECT_EQ(10, runs.run.load());
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  Seconds(1);
  // Run 11 rather than 1: the same observer carried on after the restart, so the stop had not
  // removed it.
  ASSERT_TRUE(WaitFor([&] { return runs.run.load() == 11; }));
  ASSERT_TRUE(cir_stream_close_with_completion(stream_));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  Seconds(2);
  Sync();
  EXPECT_EQ(11, runs.run.load());
  ASSERT_TRUE(cir_stream_stop(stream_, nullptr));
}

// Plays both ends of a round-trip measurement by hand. The packets that one stream asks to have
// sent are taken from the subscriber and put into the other stream, with the manual clock moved in
// between to stand for travel and holding time.
TEST_F(StreamClockTest, RoundTripBetweenTwoStreams) {
  LogCapture cap(4);
  osm_taskqueue_t* rq = nullptr;
  cir_stream_t* rx = Make("rxstream", CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_RX, &rq);
  ASSERT_NE(nullptr, rx);
  const cir_media_attr_t tx_tgt = Attr(0x1111);
  const cir_media_attr_t rx_src = Attr(0x2222);
  const cir_media_attr_t rx_tgt = Attr(0x3333);
  ASSERT_TRUE(cir_stream_open(stream_, &tx_tgt, &tx_tgt));
  ASSERT_TRUE(cir_stream_open(rx, &rx_src, &rx_tgt));
  // The concrete open operations store the attributes.
  RunOn(q_, [&] { stream_->attr.tgt_attr = tx_tgt; });
  RunOn(rq, [&] {
    rx->attr.src_attr = rx_src;
    rx->attr.tgt_attr = rx_tgt;
  });
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  ASSERT_TRUE(cir_stream_subscribe_event(stream_, CIR_EVENT_STREAM_REQUEST_SEND_SCP, sub_, Subscriber::OnEvent, nullptr));
  // Both streams fire on the same call event queue: one registration hears both.
  osm_obj_retain_default(sub_);
  // UPDATE_RTT reaches the nodes through the internal event queue.
  std::atomic<int> rtt_events{0};
  std::atomic<uint32_t> last_rtt{0};
  struct Rtt {
    std::atomic<int>* n;
    std::atomic<uint32_t>* v;
  } rtt{&rtt_events, &last_rtt};
  auto on_rtt = [](osm_evtq_event_t* ev) {
    auto* r = static_cast<Rtt*>(ev->user_data);
    *r->v = cir_event_from_evtq(ev)->param.u32;
    // Raised after the value is stored, so a test that sees the count change can read the matching
    // value.
    ++*r->n;
  };
  osm_evtq_regist_int_with_taskq(cir_stream_get_internal_evtq(stream_), nullptr, CIR_EVENT_UPDATE_RTT, on_rtt, &rtt,
                                 nullptr);

  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_enable_rttrq(stream_, 1, 2));
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_enable_rttrq(stream_, 1, 1));  // refused on the queue: the first tick stays
  Sync();
  EXPECT_TRUE(cap.Has("S.PRIV", "Failed to add observer for rttrq"));
  Seconds(1);
  Sync();
  EXPECT_TRUE(sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP).empty());  // tick 2: not yet
  Seconds(1);
  ASSERT_TRUE(WaitFor([&] { return sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP).size() == 1; }));
  EXPECT_EQ(stream_, sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP)[0].src);
  const std::vector<uint8_t> rq_pkt = sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP)[0].bytes;
  ASSERT_EQ(16u, rq_pkt.size());

  // 10 ms on the way; the receiver holds it 20 ms; 7 ms back: RTT 17 + ... = 37 - 20.
  kdispatch_testclock_advance(10 * kMs);
  Gate gate;
  // Holds the receiver's queue while 20 ms pass. That the response reports 20 ms shows that the
  // arrival time is taken when the packet is put, not when its task runs.
  gate.Close(rq);
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(rx, nullptr, rq_pkt.data(), static_cast<uint32_t>(rq_pkt.size())));
  kdispatch_testclock_advance(20 * kMs);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP).size() == 2; }));
  const std::vector<uint8_t> rs_pkt = sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP)[1].bytes;
  ASSERT_EQ(20u, rs_pkt.size());
  EXPECT_TRUE(cap.HasPart("Requested RTT : T1: "));
  EXPECT_TRUE(cap.HasPart(", dslrq: 20 ms"));
  kdispatch_testclock_advance(27 * kMs);
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(stream_, nullptr, rs_pkt.data(), static_cast<uint32_t>(rs_pkt.size())));
  ASSERT_TRUE(WaitFor([&] { return rtt_events.load() == 1; }));
  // From request to response 10 + 20 + 27 = 57 ms pass on the clock; less the 20 ms the receiver
  // reports having held it, 37 ms remain.
  EXPECT_EQ(37u, last_rtt.load());
  cir_stream_stat_t st{};
  RunOn(q_, [&] { cir_stream_fill_stat(stream_, &st); });
  EXPECT_EQ(37u, st.rtt.last);
  EXPECT_EQ(1u, st.rtt.count);

  // A response whose dslrq exceeds the round trip changes nothing.
  uint32_t t1 = 0;
  uint32_t dslrq = 0;
  ASSERT_TRUE(cir_fci_parse_rttrs(rs_pkt.data(), rs_pkt.size(), &t1, &dslrq));
  uint8_t forged[20];
  cir_fci_make_rttrs(forged, 0x3333, 0x2222, t1, 100000);
  cir_stream_put_scp(stream_, nullptr, forged, sizeof forged);
  // And one claiming more than 10 s.
  cir_fci_make_rttrs(forged, 0x3333, 0x2222, t1 - 20000, 0);
  cir_stream_put_scp(stream_, nullptr, forged, sizeof forged);
  // A packet shorter than the feedback header is not read.
  cir_stream_put_scp(stream_, nullptr, forged, 8);
  Sync();
  RunOn(q_, [&] { cir_stream_fill_stat(stream_, &st); });
  EXPECT_EQ(1u, st.rtt.count);
  EXPECT_EQ(37u, st.rtt.last);
  EXPECT_EQ(1, rtt_events.load());

  // A STOPPED stream still answers requests.
  ASSERT_TRUE(cir_stream_stop(stream_, nullptr));
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(stream_, nullptr, rq_pkt.data(), static_cast<uint32_t>(rq_pkt.size())));
  ASSERT_TRUE(WaitFor([&] { return sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP).size() == 3; }));
  const std::vector<uint8_t> stopped_rs = sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP)[2].bytes;
  // An IDLE one refuses.
  ASSERT_TRUE(cir_stream_close_with_completion(stream_));
  // Refused in the call itself, unlike the packets above that were queued first and judged later.
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_put_scp(stream_, nullptr, rq_pkt.data(), 16));

  // ALL sends 0 and 0.
  cir_stream_t* all = Make("allstream", CIR_STREAM_TYPE_RTP, CIR_DIRECTION_ALL, nullptr);
  ASSERT_TRUE(cir_stream_open(all, &tx_tgt, &tx_tgt));
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(all, nullptr, rq_pkt.data(), 16));
  ASSERT_TRUE(WaitFor([&] { return sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP).size() == 4; }));
  const std::vector<uint8_t> all_rs = sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP)[3].bytes;

  // Everything before this point has been checked by then; just the outside look at the packets'
  // format is left out.
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  for (const auto* pkt : {&rq_pkt, &rs_pkt, &stopped_rs, &all_rs}) pcap.Add(*pkt, cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(
      pcap, {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.length", "rtcp.senderssrc", "rtcp.mediassrc"});
  // The length field of RTCP counts 32-bit words less one, so the 16-byte request shows 3 and the
  // 20-byte responses 4. The receiving stream answers with its target ssrc as sender and its
  // source ssrc as media, while the transmitting stream uses its target ssrc for both.
  EXPECT_EQ((std::vector<std::string>{"205|15|3|0x00001111|0x00001111", "205|16|4|0x00003333|0x00002222",
                                      "205|16|4|0x00001111|0x00001111", "205|16|4|0x00000000|0x00000000"}),
            lines);
}

// Feedback is not authenticated: only the first answer to an open request of
// this stream is a measurement; answers to nothing, repeats and replays of
// answered ones leave the RTT as it was.
TEST_F(StreamClockTest, RttResponseCountsOnlyForAnOpenRequest) {
  LogCapture cap(3);
  const cir_media_attr_t tgt = Attr(0x1111);
  ASSERT_TRUE(cir_stream_open(stream_, &tgt, &tgt));
  RunOn(q_, [&] { stream_->attr.tgt_attr = tgt; });
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  ASSERT_TRUE(cir_stream_subscribe_event(stream_, CIR_EVENT_STREAM_REQUEST_SEND_SCP, sub_, Subscriber::OnEvent, nullptr));
  osm_obj_retain_default(sub_);
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_enable_rttrq(stream_, 1, 1));
  Sync();
  auto requests = [&] { return sub_->Of(CIR_EVENT_STREAM_REQUEST_SEND_SCP); };
  // Takes the timestamp out of the i-th request sent. A response has to carry this value to be
  // matched with its request.
  auto t1_of = [&](size_t i) {
    uint32_t t1 = 0;
    const std::vector<uint8_t> pkt = requests()[i].bytes;
    EXPECT_TRUE(cir_fci_parse_rttrq(pkt.data(), pkt.size(), &t1));
    return t1;
  };
  auto rtt = [&] {
    cir_stream_stat_t st{};
    RunOn(q_, [&] { cir_stream_fill_stat(stream_, &st); });
    return std::make_pair(st.rtt.count, st.rtt.last);
  };
  // Builds a response that claims 2 ms of holding time and waits until the stream has dealt with
  // it, so that the result can be read right after.
  auto answer = [&](uint32_t t1) {
    uint8_t rs[20];
    ASSERT_EQ(20, cir_fci_make_rttrs(rs, 0x3333, 0x1111, t1, 2));
    EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_put_scp(stream_, nullptr, rs, sizeof rs));
    Sync();
  };
  Seconds(1);
  ASSERT_TRUE(WaitFor([&] { return requests().size() == 1; }));
  const uint32_t first = t1_of(0);
  kdispatch_testclock_advance(30 * kMs);

  answer(first + 7);  // answers nothing sent
  EXPECT_EQ(0u, rtt().first);
  answer(first);  // the genuine answer: 30 ms less 2 held
  EXPECT_EQ(std::make_pair(1u, 28u), rtt());
  answer(first);  // the same answer again
  EXPECT_EQ(1u, rtt().first);

  Seconds(1);
  ASSERT_TRUE(WaitFor([&] { return requests().size() == 2; }));
  const uint32_t second = t1_of(1);
  kdispatch_testclock_advance(12 * kMs);
  answer(first);  // a replay of the first, now that another is open
  EXPECT_EQ(1u, rtt().first);
  answer(second);
  // 12 ms since the second request less 2 ms held gives 10. The replayed first answer has not used
  // up the open request.
  EXPECT_EQ(std::make_pair(2u, 10u), rtt());

  // A request not answered within the longest round trip taken is given up:
  // its answer arriving later counts for nothing.
  Seconds(1);
  ASSERT_TRUE(WaitFor([&] { return requests().size() == 3; }));
  const uint32_t late = t1_of(2);
  // Turns the periodic requests off first, so that no new request is sent while the clock runs on
  // for 11 seconds, past the 10 second limit for a round trip.
  ASSERT_EQ(CIR_QUEUED_TASK, cir_stream_enable_rttrq(stream_, 0, 0));
  Sync();
  Seconds(11);
  Sync();
  answer(late);
  EXPECT_EQ(2u, rtt().first);
  EXPECT_TRUE(cap.HasPart("Ignored RTT response to no open request"));

  // A replay of many answers: each is refused, and the line comes at most
  // once a second, with the count held back.
  cap.Clear();
  // Manual time stands still during this loop, so all 500 answers fall into the second already
  // covered by the line logged before the clear. After one more second, the next answer prints the
  // single line with the 500 held back.
  for (int i = 0; i < 500; ++i) answer(late);
  kdispatch_testclock_advance(1000 * kMs);
  answer(late);
  EXPECT_EQ(2u, rtt().first);
  int lines = 0;
  for (const auto& l : cap.Lines()) lines += l.text.find("Ignored RTT response") != std::string::npos;
  EXPECT_EQ(1, lines);
  EXPECT_TRUE(cap.HasPart("(500 more since the last line)"));
  ASSERT_TRUE(cir_stream_stop(stream_, nullptr));
}

// ---- accessors and small helpers ------------------------------------------------------------

TEST_F(StreamTest, NamesAddressesAndAccessors) {
  char buf[32];
  struct {
    int32_t place;
    const char* want;
  } cases[] = {{1, "S.x I"}, {2, "S.x O"}, {4, "S.x N"}, {3, "S.x X"}};
  // Places 1, 2 and 4 have letters of their own; 3 is none of them and falls to X.
  for (const auto& c : cases) EXPECT_STREQ(c.want, cir_stream_mprobe_get_address_z("S.x", c.place, buf, sizeof buf));
  EXPECT_EQ(nullptr, cir_stream_mprobe_get_address_z("S.x", 1, nullptr, 4));
  EXPECT_STREQ("NORMAL_AUDIO_RX_MIX", cir_stream_type_name(8));
  // Type 10 has an entry whose name is UNKNOWN, while 11 lies beyond the table and gets the
  // fallback text.
  EXPECT_STREQ("UNKNOWN", cir_stream_type_name(10));
  EXPECT_STREQ("undef-stream-type", cir_stream_type_name(11));
  EXPECT_STREQ("PAUSED", cir_stream_status_name(3));
  const cir_stream_attr_t* attr = cir_stream_get_attr(stream_);
  EXPECT_EQ(CIR_STREAM_TYPE_NORMAL_AUDIO, attr->type);
  EXPECT_EQ(CIR_DIRECTION_TX, attr->direction);
  EXPECT_EQ(nullptr, cir_stream_get_attr(nullptr));
  EXPECT_EQ(q_, cir_stream_get_taskqueue(stream_));
  EXPECT_NE(nullptr, cir_stream_get_internal_evtq(stream_));
  EXPECT_NE(nullptr, cir_stream_get_mod_factory(stream_));
}

// Probe points can be named by the stream's type and direction or by its own name. The same target
// sits at the output by the first form and at the input by the second, so one frame is seen twice.
TEST_F(StreamTest, MediaProbeOnTheStreamsOutputByTypeAndDirection) {
  const cir_media_attr_t a = Attr(5);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  Sink tap;
  cir_target_t* t = cir_target_create("tap", &tap, Sink::OnMedia, nullptr);
  EXPECT_TRUE(cir_stream_mprobe_add_target_with_key(stream_, "S.NORMAL_AUDIO.TX O", "k", t));
  EXPECT_TRUE(cir_stream_mprobe_add_target_with_key(stream_, "S.astream I", nullptr, t));
  // This stream is audio, so an address for video does not match and nothing is added.
  EXPECT_FALSE(cir_stream_mprobe_add_target_with_key(stream_, "S.NORMAL_VIDEO.TX O", "k", t));
  cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 10, "f");
  f->desc.ssrc = 9;
  EXPECT_EQ(CIR_OK, cir_stream_put_frame(stream_, f));
  cir_frame_release(f, nullptr, "test");
  Sync();
  EXPECT_EQ((std::vector<std::string>{"M9", "M9"}), tap.Seen());  // input and output
  EXPECT_TRUE(cir_stream_mprobe_remove_target(stream_, "S.NORMAL_AUDIO.TX O", t));
  EXPECT_TRUE(cir_stream_mprobe_remove_target(stream_, "S.astream I", t));
  // Already taken out by the line before, so a second removal finds nothing.
  EXPECT_FALSE(cir_stream_mprobe_remove_target(stream_, "S.astream I", t));
  cir_target_release(t);
}

TEST_F(StreamTest, AsynchronousCallModePostsEverything) {
  osm_ova_t* crte = osm_ova_create(nullptr, 1, "crte");
  // Keyed values of a pack, as the runtime stores them.
  crte->keyed = osm_hashmap_create("ova-keys", 4);
  // The mode is chosen by a key in the creation pack and read while the stream is built, which is
  // why the pack can be released right after Make.
  osm_hashmap_set_value(crte->keyed, CIR_STREAM_EACM_KEY, strlen(CIR_STREAM_EACM_KEY), 1);
  osm_taskqueue_t* aq = nullptr;
  cir_stream_t* s = Make("async", CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, &aq, crte);
  osm_ova_release(crte);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, s->async_call);
  Gate gate;
  // With the queue held, whatever these calls return can tell no more than that the work was
  // posted; a call that waited would hang here.
  gate.Close(aq);
  cir_media_attr_t a = Attr(3);
  std::atomic<int> completions{0};
  auto completion = [](void* ud, uint32_t, osm_ova_t*) { ++*static_cast<std::atomic<int>*>(ud); };
  EXPECT_TRUE(cir_stream_open_with_completion(s, &a, &a, &completions, completion));
  a.ssrc = 99;  // the pack holds its own copy
  EXPECT_TRUE(cir_stream_start_with_completion(s));
  EXPECT_EQ(1, cir_stream_attach_target(s, nullptr));
  EXPECT_FALSE(cir_stream_mprobe_add_target_with_key(s, "S.async I", nullptr, nullptr));
  EXPECT_EQ(0, completions.load());  // nothing ran yet
  gate.Open();
  EXPECT_TRUE(WaitFor([&] { return completions.load() == 1; }));
  EXPECT_EQ(CIR_STREAM_STATUS_STARTED, Status(s));
  ASSERT_TRUE(cir_stream_stop(s, nullptr));
  // Makes sure a stop that was only posted has run before the test ends.
  Sync(s);
}

}  // namespace

namespace {

int32_t PullFill(cir_stream_t*, uint32_t, cir_frame_t* f, uint32_t) {
  cir_frame_set_payload_len(f, 40);
  return CIR_OK;
}

// Gives back the frame's ssrc as its result, so a caller can tell whether it got this operation's
// answer or that of a mere posting.
int32_t EchoMedia(cir_stream_t*, void*, cir_frame_t* f) { return static_cast<int32_t>(f->desc.ssrc); }

TEST_F(StreamTest, StatisticsReportsPullsAndOutput) {
  LogCapture cap(4);
  ASSERT_TRUE(cir_stream_subscribe_event(stream_, CIR_EVENT_STREAM_REPORT_STAT, sub_, Subscriber::OnEvent, nullptr));
  osm_obj_retain_default(sub_);
  // A lambda without captures, as it has to convert to a plain function pointer. The object must
  // have room for the whole structure, which the size passed to cir_stream_getstat_z provides.
  stream_->ops.getstat = [](cir_stream_t* s, cir_stat_t* st) {
    cir_stream_fill_stat(s, static_cast<cir_stream_stat_t*>(st->data));
    st->size = sizeof(cir_stream_stat_t);
    return true;
  };
  int32_t r = 0;
  RunOn(q_, [&] { r = cir_stream_getstat_z(stream_, sizeof(cir_stream_stat_t)); });
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, r);  // IDLE
  EXPECT_TRUE(cap.Has("S.PRIV", "Invalid status[IDLE] to report stat"));
  RunOn(q_, [&] { r = cir_stream_getstat_z(stream_, 0); });
  // The stream is still IDLE, yet the answer is not the status error: the size of 0 is refused
  // first.
  EXPECT_EQ(CIR_ERROR, r);
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  RunOn(q_, [&] { r = cir_stream_getstat_z(stream_, sizeof(cir_stream_stat_t)); });
  EXPECT_EQ(CIR_OK, r);
  EXPECT_TRUE(WaitFor([&] { return sub_->Of(CIR_EVENT_STREAM_REPORT_STAT).size() == 1; }));
  EXPECT_EQ(sizeof(cir_stream_stat_t), sub_->Of(CIR_EVENT_STREAM_REPORT_STAT)[0].bytes.size());

  // Pulls: only STARTED with a get-frame operation, counted as output.
  cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 64, "f");
  cir_source_t* src = cir_unit_get_source(&stream_->unit);
  EXPECT_EQ(CIR_ERROR, cir_source_pull_frame(src, f));  // STOPPED
  EXPECT_TRUE(cap.Has("S.PRIV", "Invalid status"));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  EXPECT_EQ(CIR_ERROR, cir_source_pull_frame(src, f));  // no operation
  stream_->ops.get_frame = PullFill;
  EXPECT_EQ(CIR_OK, cir_source_pull_frame(src, f));

  // A signal frame leaving the line towards a target that takes none: PASS, not counted.
  RunOn(q_, [&] {
    // The sink attached by the fixture accepts signal frames, so it has to go before a target that
    // does not can be tried.
    cir_stream_detach_target_with_completion(stream_);
    cir_target_t* plain = cir_target_create("plain", &sink_, Sink::OnMedia, nullptr);
    EXPECT_EQ(0, cir_stream_attach_target(stream_, plain));
    cir_target_release(plain);
    cir_frame_t* sig = cir_frame_create_signal(cir_stream_get_frame_zone(stream_), 4, "--", __LINE__);
    EXPECT_EQ(CIR_PASS, cir_stream_super_on_completed_media(stream_, nullptr, sig));
    cir_frame_release(sig, nullptr, "test");
    EXPECT_EQ(CIR_OK, cir_stream_super_on_completed_media(stream_, nullptr, f));
  });
  cir_stream_stat_t st{};
  RunOn(q_, [&] { cir_stream_fill_stat(stream_, &st); });
  // One frame pulled and one pushed out. Both were the same frame f, hence twice its packet length
  // in bytes; the signal frame, the refused pulls and the failed attempts add nothing.
  EXPECT_EQ(2u, st.output_frames);
  EXPECT_EQ(2 * cir_frame_get_pkt_len(f), st.output_bytes);
  ASSERT_TRUE(cir_stream_stop(stream_, nullptr));
  RunOn(q_, [&] { EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_super_on_completed_media(stream_, nullptr, f)); });
  EXPECT_TRUE(cap.Has("S.PRIV", "[S.astream] stream is not started 1"));
  cir_frame_release(f, nullptr, "test");
}

TEST_F(StreamTest, ConditionalEntryRunsAtOnceOnTheOwnQueue) {
  stream_->ops.on_media = EchoMedia;
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 10, "f");
  f->desc.ssrc = 42;
  int32_t r = 0;
  RunOn(q_, [&] { r = cir_stream_impl_on_media_cond(stream_, nullptr, f); });
  EXPECT_EQ(42, r);  // the media operation's own result
  // The same call from another thread gives CIR_OK for the posting; the 42 of the media operation
  // does not reach this caller.
  EXPECT_EQ(CIR_OK, cir_stream_impl_on_media_cond(stream_, nullptr, f));  // elsewhere: posted
  Sync();
  cir_frame_release(f, nullptr, "test");
}

// A concrete record the base builds whole: a holder member, a field with a
// default initialiser and a plain one. Each step of its end is written down
// in order (the end may run on the stream's queue).
struct RecordSteps {
  std::mutex mu;
  std::vector<std::string> steps;
  void Add(std::string step) {
    std::lock_guard<std::mutex> g(mu);
    steps.push_back(std::move(step));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mu);
    return steps;
  }
};
RecordSteps* g_record_steps = nullptr;

struct Held {
  int id;
};
void ReleaseHeld(Held* h) {
  g_record_steps->Add("member " + std::to_string(h->id));
  delete h;
}

// The base has to be the first member, since the stream pointer and the record pointer are cast
// into each other.
struct ConcreteRecord {
  cir_stream_t base;
  osm_obj_member<Held, ReleaseHeld> held;
  int32_t marker = -1;
  uint32_t plain;
  // A destructor's body runs before the members are destroyed, so "destroy" is noted before the
  // holder releases its object. The text also tells whether the base still held its queue, zone or
  // line at that time.
  ~ConcreteRecord() { g_record_steps->Add(base.taskq || base.zone || base.line ? "destroy, base held" : "destroy"); }
};

void ConcreteRecordHook(cir_stream_t* s) {
  auto* rec = reinterpret_cast<ConcreteRecord*>(s);
  g_record_steps->Add(rec->held ? "hook, member " + std::to_string(rec->held->id) : "hook, no member");
}

TEST_F(StreamTest, ConcreteRecordIsBuiltWholeAndEndsAfterItsReleaseHook) {
  RecordSteps steps;
  g_record_steps = &steps;
  osm_taskqueue_t* q = MakeQueue("record");
  cir_stream_t* s = nullptr;
  cir_stream_init_as<ConcreteRecord>("record", nullptr, ConcreteRecordHook, CIR_STREAM_TYPE_NORMAL_AUDIO,
                                     CIR_DIRECTION_TX, 1, nullptr, q, nullptr, nullptr, nullptr, nullptr, &s);
  ASSERT_NE(nullptr, s);
  auto* rec = reinterpret_cast<ConcreteRecord*>(s);
  EXPECT_EQ(-1, rec->marker) << "constructed, not only zeroed";
  EXPECT_EQ(0u, rec->plain);
  EXPECT_EQ(nullptr, rec->held.get());
  // The holder still holds when the hook runs and ends with the record,
  // after the base let go of what it holds.
  rec->held.adopt(new Held{7});
  cir_stream_release(s);
  const std::vector<std::string> want = {"hook, member 7", "destroy", "member 7"};
  // This stream was not built by Make, so the fixture does not wait for it. The test has to see
  // the last step itself before it releases the queue and clears the global that the steps are
  // written through.
  EXPECT_TRUE(WaitFor([&] { return steps.Get().size() == want.size(); }));
  EXPECT_EQ(want, steps.Get());
  osm_taskqueue_release(q);
  g_record_steps = nullptr;
}

// Each case gives one of the two hooks and leaves out the other; both must be refused as invalid
// parameters.
TEST_F(StreamTest, RecordHooksComeInPairs) {
  LogCapture cap(4);
  osm_taskqueue_t* q = MakeQueue("pairs");
  struct HookCase {
    cir_stream_construct_fn construct;
    cir_stream_destroy_fn destroy;
  };
  const HookCase kCases[] = {
      {[](void* mem) { return new (mem) cir_stream_t(); }, nullptr},
      {nullptr, [](cir_stream_t* st) { st->~cir_stream(); }},
  };
  for (const HookCase& c : kCases) {
    cap.Clear();
    // A marker address that is compared but not followed: if it is still there afterwards, the
    // refused call has not written to its output.
    cir_stream_t* s = reinterpret_cast<cir_stream_t*>(0x1);
    cir_stream_init_record("pairs", nullptr, nullptr, CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, 1, nullptr, q,
                           nullptr, nullptr, nullptr, nullptr, sizeof(cir_stream_t), c.construct, c.destroy, &s);
    EXPECT_EQ(reinterpret_cast<cir_stream_t*>(0x1), s);  // untouched
    EXPECT_TRUE(cap.HasPart("Invalid parameter"));
  }
  osm_taskqueue_release(q);
}

TEST_F(StreamTest, CreationChoosesTheFrameZoneAndRefusesForeignQueues) {
  LogCapture cap(4);
  // Made by the runtime's own function and not by cir_taskqueue_create, which is what the stream
  // refuses.
  osm_taskqueue_t* plain = osm_taskqueue_create(nullptr, "plain", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  cir_stream_t* s = reinterpret_cast<cir_stream_t*>(0x1);
  cir_stream_init_with_taskqueue("bad", nullptr, nullptr, 1, 1, 0, nullptr, plain, nullptr, nullptr, nullptr, 8,
                                 nullptr, sizeof(cir_stream_t), &s);
  EXPECT_EQ(reinterpret_cast<cir_stream_t*>(0x1), s);  // untouched
  EXPECT_TRUE(cap.HasPart("Invalid taskqueue ["));
  osm_taskqueue_release(plain);
  cir_stream_t* video = Make("vid", CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_RX, nullptr);
  // Audio streams get the small size classes, video ones (flag 2) the large.
  cir_frame_t* big = cir_frame_create(cir_stream_get_frame_zone(video), CIR_MEDIA_TYPE_VIDEO, 2000000, "big");
  EXPECT_NE(nullptr, big);
  if (big) cir_frame_release(big, nullptr, "test");
  cir_stream_t* audio = nullptr;
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "aud", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  cir_stream_init_with_taskqueue("aud", nullptr, OnRelease, 1, 1, 1, nullptr, q, nullptr, nullptr, nullptr, 8, nullptr,
                                 sizeof(cir_stream_t), &audio);
  ASSERT_NE(nullptr, audio);
  // Built without Make but with the fixture's OnRelease, so it has to be counted by hand;
  // otherwise destroyed_ would end up one above made_ and the wait in TearDown would fail.
  ++made_;
  EXPECT_TRUE(cap.HasPart("Completed to prepare stream[aud:"));
  EXPECT_TRUE(cap.HasPart(" tq=aud:"));
  EXPECT_TRUE(cap.HasPart(":THREAD:DEFAULT dir=TX"));
  cir_frame_t* none = cir_frame_create(cir_stream_get_frame_zone(audio), CIR_MEDIA_TYPE_VIDEO, 2000000, "big");
  // The small size classes cannot supply 2000000 bytes, so the creation gives nullptr where the
  // video stream's zone succeeded.
  EXPECT_EQ(nullptr, none);
  if (none) cir_frame_release(none, nullptr, "test");
  cir_stream_release(audio);
  osm_taskqueue_release(q);
}

TEST_F(StreamClockTest, ExternalRoundTripReachesTheNodes) {
  std::atomic<uint32_t> got{0};
  auto on_rtt = [](osm_evtq_event_t* ev) {
    *static_cast<std::atomic<uint32_t>*>(ev->user_data) = cir_event_from_evtq(ev)->param.u32;
  };
  osm_evtq_regist_int_with_taskq(cir_stream_get_internal_evtq(stream_), nullptr, CIR_EVENT_UPDATE_RTT, on_rtt, &got,
                                 nullptr);
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_update_ext_rtt(stream_, 55));
  EXPECT_TRUE(WaitFor([&] { return got.load() == 55; }));
  // The handler writes into a local variable, so it is taken off the event queue before that
  // variable goes out of scope.
  osm_evtq_unregist_int(cir_stream_get_internal_evtq(stream_), nullptr, CIR_EVENT_UPDATE_RTT, on_rtt);
}

}  // namespace

namespace {

// Refused in IDLE and STOPPED, accepted in STARTED and also in PAUSED, where a stream turns audio
// frames away.
TEST_F(StreamTest, ChannelInformationOnlyWhileRunning) {
  LogCapture cap(4);
  const uint8_t info[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(cir_stream_impl_set_ch_info_async(stream_, nullptr, 0x10010, 1, info, sizeof info));
  EXPECT_TRUE(cap.Has("S.PRIV", "[S.astream] invalid stream status 0"));
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  EXPECT_FALSE(cir_stream_impl_set_ch_info_async(stream_, nullptr, 0x10010, 1, info, sizeof info));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  EXPECT_TRUE(cir_stream_impl_set_ch_info_async(stream_, nullptr, 0x10010, 1, info, sizeof info));
  ASSERT_TRUE(cir_stream_pause_with_completion(stream_));
  EXPECT_TRUE(cir_stream_impl_set_ch_info_async(stream_, nullptr, 0x10010, 1, info, sizeof info));
  Sync();
  EXPECT_FALSE(cir_stream_impl_set_ch_info_async(nullptr, nullptr, 0x10010, 1, info, sizeof info));
  EXPECT_TRUE(cap.HasPart("Already released(or null) stream"));
}

}  // namespace

namespace {

// Frames admitted before overload control is switched on were never
// counted; their tasks leave the counters alone instead of wrapping them.
TEST_F(StreamTest, FramesQueuedBeforeOverloadControlDoNotWrapTheCounters) {
  const cir_media_attr_t a = Attr(1);
  ASSERT_TRUE(cir_stream_open(stream_, &a, &a));
  ASSERT_TRUE(cir_stream_start_with_completion(stream_));
  osm_ova_t* p = osm_ova_create(nullptr, 1, "oc");
  osm_ova_put<uint64_t>(p, 10);
  osm_ova_put<uint64_t>(p, 5);
  Gate gate;
  // Runs on the queue after the three frames were admitted and before their tasks start. That is
  // the very order in which uncounted frames meet a running count.
  gate.after = [&] { EXPECT_EQ(CIR_OK, cir_stream_ctrl_enable_oc(stream_, CIR_STREAM_CTRL_OVERLOAD, p)); };
  gate.Close(q_);
  for (int i = 0; i < 3; ++i) {
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 10, "f");
    EXPECT_EQ(CIR_OK, cir_stream_put_frame(stream_, f));
    cir_frame_release(f, nullptr, "test");
  }
  gate.Open();
  EXPECT_TRUE(WaitFor([&] { return sink_.Seen().size() == 3; }));
  // The gate's function reads this pack on the queue, so it may go only after the frames behind
  // the gate have come out.
  osm_ova_release(p);
  // Taking three uncounted frames off an unsigned counter at 0 would leave a huge value, and later
  // frames would then look like an overload.
  EXPECT_EQ(0u, stream_->queued_frames.load());
  EXPECT_EQ(0u, stream_->queued_bytes.load());
  // Later frames are still counted and admitted.
  cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(stream_), CIR_MEDIA_TYPE_AUDIO, 10, "f");
  EXPECT_EQ(CIR_OK, cir_stream_put_frame(stream_, f));
  cir_frame_release(f, nullptr, "test");
  EXPECT_TRUE(WaitFor([&] { return sink_.Seen().size() == 4; }));
  cir_stream_stat_t st{};
  RunOn(q_, [&] { cir_stream_fill_stat(stream_, &st); });
  EXPECT_EQ(0u, st.queued_frames.count);
  EXPECT_EQ(0u, stream_->queued_frames.load());
}

}  // namespace

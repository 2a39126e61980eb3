#include "signalling/qrn_tsx.h"

#include <arpa/inet.h>
#include <dispatch/kdispatch_testclock.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_transport_packet.h"
#include "signalling/tests/qrn_test_queue_delay.h"
#include "signalling/tests/qrn_test_udp.h"

namespace {

using namespace std::chrono_literals;

// The message inside a plain one-chunk signalling datagram.
qrn_msg_t* Unframe(const std::vector<uint8_t>& d) {
  if (d.size() <= 6) return nullptr;
  return qrn_msg_create_from_packed(d.data() + 6, d.size() - 6);
}

qrn_msg_t* Request(uint32_t type, uint32_t seq, const char* body = "req") {
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, qrn_msg_id_make(QRN_MSG_CLS_CC, type, 'A'));
  qrn_msg_set_tsx_seq(m, seq);
  qrn_msg_set_body(m, reinterpret_cast<const uint8_t*>(body), strlen(body));
  return m;
}

// A response to `req` of the given type, with the request's id and sequence.
qrn_msg_t* ResponseTo(qrn_msg_t* req, uint32_t type) {
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, qrn_msg_id_make(qrn_msg_get_msg_cls(req), type, qrn_msg_get_msg_name(req)));
  qrn_id_buf_t id;
  qrn_msg_get_tsx_id(req, &id);
  qrn_msg_set_tsx_id(m, &id);
  uint32_t seq = 0;
  qrn_msg_get_tsx_seq(req, &seq);
  qrn_msg_set_tsx_seq(m, seq);
  return m;
}

struct Event {
  uint32_t state;
  uint32_t evt;
  int32_t err;
  bool timeout;
  int64_t at_ns;
  osm_workqueue_t* queue = nullptr;  // where the handler ran
};

struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> list;
  void Add(Event e) {
    std::lock_guard<std::mutex> g(mu);
    list.push_back(e);
    cv.notify_all();
  }
  std::vector<Event> Get() {
    std::lock_guard<std::mutex> g(mu);
    return list;
  }
  bool WaitCount(size_t n, std::chrono::milliseconds wait = 3s) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, wait, [&] { return list.size() >= n; });
  }
};

void OnState(void* ctx, qrn_tsx_evt_t* e) {
  static_cast<Events*>(ctx)->Add({e->state, e->evt, e->err, false, osm_time_get_mono_ns()});
}
void OnTimeout(void* ctx, qrn_tsx_evt_t* e) {
  static_cast<Events*>(ctx)->Add({e->state, e->evt, e->err, true, osm_time_get_mono_ns(), osm_workqueue_get_current()});
}

// What the new-server-transaction handler does with a new request.
struct Server {
  std::atomic<int> made{0};
  std::atomic<bool> answer{true};
  std::atomic<osm_workqueue_t*> move_to{nullptr};  // the handler moves the transaction here
  std::atomic<bool> keep{false};                    // the handler keeps a reference in `kept`
  std::atomic<qrn_tsx_t*> kept{nullptr};
  Events events;
};

// Server transactions outlive a test (their termination timers run 10 s), so
// what their handlers write to lives for the whole program and is never
// destroyed: a transaction's handler may still run while the program exits.
Server& g_server = *new Server;

void OnNewTsx(qrn_tsx_t* t, void* ctx) {
  auto* s = static_cast<Server*>(ctx);
  if (s == nullptr) return;
  qrn_tsx_set_state_handler(t, OnState, &s->events);
  qrn_tsx_set_timeout_handler(t, OnTimeout, &s->events);
  if (s->move_to.load()) qrn_tsx_set_workqueue(t, s->move_to.load());
  if (s->keep && qrn_tsx_retain(t)) s->kept = t;
  // Counted once the transaction's timers are armed where they will run: a
  // test that then moves the test clock must not outrun the move.
  s->made++;
  if (!s->answer) return;
  qrn_msg_t* rsp = ResponseTo(qrn_tsx_get_req(t), QRN_MSG_TYPE_FRSP);
  qrn_tsx_set_rsp(t, rsp);
  qrn_msg_release(rsp);
  qrn_tsx_process(t, TSX_EVT_TX);
}

void WqNoop(void*) {}

struct Drive {
  qrn_tsx_t* t;
  uint32_t evt;
  int32_t rc;
};
void DriveOp(void* a) {
  auto* d = static_cast<Drive*>(a);
  d->rc = qrn_tsx_process(d->t, d->evt);
}

class TsxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.made = 0;
    server_.answer = true;
    server_.move_to = nullptr;
    server_.keep = false;
    {
      std::lock_guard<std::mutex> g(server_.events.mu);
      server_.events.list.clear();
    }
    qrn_tsx_init(OnNewTsx, &server_);
    q_ = osm_workqueue_create(nullptr, "tsx-test-q", OSM_WQ_PRIO_DEFAULT);
  }
  void TearDown() override {
    if (HasFailure())
      for (const auto& l : cap_.Lines()) printf("%s\n", l.line.c_str());
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    for (auto* t : made_) qrn_transport_release(t);
    osm_workqueue_sync(q_, WqNoop, nullptr);
    osm_workqueue_release(q_);
    osm_workqueue_sync(qrn_get_global_queue(), WqNoop, nullptr);
  }
  qrn_transport_t* Make(uint32_t kind, const osm_sockaddr_t& local, const osm_sockaddr_t& remote) {
    qrn_transport_param_t p{};
    p.kind = kind;
    p.local = local;
    p.remote = remote;
    p.queue = q_;
    osm_error_t err{};
    qrn_transport_t* t = qrn_transport_create(&p, &err);
    EXPECT_NE(t, nullptr) << err.text;
    if (t) made_.push_back(t);
    return t;
  }
  // Creates a client transaction with the state and timeout recorders and sends it.
  qrn_tsx_t* Send(qrn_transport_t* tp, qrn_msg_t* req, const qrn_tsx_timeout_t* timers = nullptr) {
    osm_error_t err{};
    qrn_tsx_t* t = qrn_tsx_create(TSX_CLIENT, tp, q_, req, false, &err);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(err.code, 500);
    EXPECT_EQ(err.subcode, QRN_ERR_OK);
    if (!t) return nullptr;
    if (timers) qrn_tsx_set_timeout(t, timers);
    qrn_tsx_set_state_handler(t, OnState, &client_);
    qrn_tsx_set_timeout_handler(t, OnTimeout, &client_);
    Drive d{t, TSX_EVT_TX, -100};
    osm_workqueue_sync(q_, DriveOp, &d);
    EXPECT_EQ(d.rc, QRN_ERR_OK);
    return t;
  }
  void Flush() { osm_workqueue_sync(q_, WqNoop, nullptr); }

  LogCapture cap_{5};
  Server& server_ = g_server;
  Events client_;
  osm_workqueue_t* q_ = nullptr;
  std::vector<qrn_transport_t*> made_;
};

TEST(TsxNames, StatesAndEventPrint) {
  const char* names[] = {"TSX_ST_IDLE", "TSX_ST_TRYING", "TSX_ST_PROCEEDING", "TSX_ST_COMPLETED", "TSX_ST_TERMINATED"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(qrn_tsx_state_get_name(i), names[i]);
  EXPECT_EQ(qrn_tsx_state_get_name(5), nullptr);
  qrn_tsx_evt_t e{};
  e.state = TSX_ST_COMPLETED;
  e.evt = TSX_EVT_RX;
  e.err = QRN_ERR_NET_IO_FAIL;
  char buf[128];
  int n = qrn_tsx_evt_print(buf, sizeof buf, &e);
  EXPECT_STREQ(buf, "tsx:[tsx-null] state:[TSX_ST_COMPLETED] evt:[TSX_EVT_RX] err[QRN_ERR_NET_IO_FAIL]");
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  EXPECT_EQ(qrn_tsx_evt_print(buf, 8, &e), 8);
}

TEST_F(TsxTest, CreationRefusesBadArgumentsAndHeaders) {
  RawUdp peer;
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  osm_error_t err{};
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 1);
  EXPECT_EQ(qrn_tsx_create(TSX_CLIENT, nullptr, q_, req, false, &err), nullptr);
  EXPECT_EQ(err.subcode, -1);
  // A server transaction needs the request's transaction id.
  EXPECT_EQ(qrn_tsx_create(TSX_SERVER, tp, q_, req, false, &err), nullptr);
  EXPECT_EQ(err.subcode, QRN_ERR_INVALID_MSG);
  qrn_msg_t* noseq = qrn_msg_create();
  qrn_msg_set_msg_id(noseq, qrn_msg_id_make(2, 1, 'A'));
  EXPECT_EQ(qrn_tsx_create(TSX_CLIENT, tp, q_, noseq, false, &err), nullptr);
  EXPECT_EQ(err.subcode, QRN_ERR_INVALID_MSG);
  EXPECT_TRUE(cap_.HasPart("invalid msg hdr. tsx_seq does not exist."));
  // The same request twice as a server transaction: the second is refused.
  qrn_tsx_t* c = qrn_tsx_create(TSX_CLIENT, tp, q_, req, false, &err);
  ASSERT_NE(c, nullptr);
  qrn_tsx_t* again = qrn_tsx_create(TSX_SERVER, tp, q_, req, false, &err);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(err.subcode, QRN_ERR_INVALID_STATE);
  // Released before it ever ran: its key leaves the map with it.
  qrn_tsx_key_t key = *qrn_tsx_get_key(c);
  qrn_tsx_release(c);
  EXPECT_EQ(qrn_tsx_find(&key), nullptr);
  qrn_msg_release(noseq);
  qrn_msg_release(req);
}

TEST_F(TsxTest, KeyIgnoresKindAndPort) {
  RawUdp peer;
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 7);
  qrn_tsx_t* t = qrn_tsx_create(TSX_CLIENT, tp, q_, req, false, nullptr);
  ASSERT_NE(t, nullptr);
  qrn_msg_t* rsp = ResponseTo(req, QRN_MSG_TYPE_PRSP);
  qrn_tsx_key_t k;
  ASSERT_TRUE(qrn_tsx_make_key(&k, rsp, tp));
  qrn_tsx_t* found = qrn_tsx_find(&k);
  EXPECT_EQ(found, t);
  qrn_tsx_release(found);
  qrn_msg_set_tsx_seq(rsp, 8);
  ASSERT_TRUE(qrn_tsx_make_key(&k, rsp, tp));
  EXPECT_EQ(qrn_tsx_find(&k), nullptr);
  char text[512];
  qrn_tsx_key_print(text, sizeof text, qrn_tsx_get_key(t));
  EXPECT_NE(std::string(text).find("transport:UDP  msg_id:8513(MSGID_CC_SETUP_REQ)"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("tsx_seq:7  rem_addr=127.0.0.1"), std::string::npos) << text;
  qrn_tsx_release(t);
  qrn_msg_release(rsp);
  qrn_msg_release(req);
}

// The unanswered UDP request goes out at 0, 0.5, 1.5, 3.5, 5.5, 7.5 and 9.5 s
// and reports its time-out at 10 s.
TEST_F(TsxTest, UdpRetransmissionScheduleAndTimeout) {
  RawUdp peer;
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  int64_t start = osm_time_get_mono_ns();
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 1);
  qrn_tsx_t* t = Send(tp, req);
  ASSERT_NE(t, nullptr);
  const int64_t want[] = {0, 500, 1500, 3500, 5500, 7500, 9500};
  std::vector<int64_t> seen_ms;
  for (int step = 0; step <= 1100; ++step) {
    const int64_t at = (osm_time_get_mono_ns() - start) / 1000000;
    // A due send runs on the transaction's queue after the clock moved: wait
    // for it (bounded) before the clock moves on, so a busy machine cannot
    // make it look late. A send at any other time is still seen below.
    if (std::count(std::begin(want), std::end(want), at) > 0 && !peer.Recv(3000).empty()) seen_ms.push_back(at);
    while (!peer.Recv(0).empty()) seen_ms.push_back(at);
    if (at == 10000) client_.WaitCount(2);  // the time-out, before the clock passes it
    kdispatch_testclock_advance(10 * 1000000ull);
  }
  Flush();
  ASSERT_EQ(seen_ms.size(), std::size(want));
  for (size_t i = 0; i < seen_ms.size(); ++i) EXPECT_NEAR(seen_ms[i], want[i], 10) << i;
  ASSERT_TRUE(client_.WaitCount(3));
  auto ev = client_.Get();
  EXPECT_EQ(ev[0].state, TSX_ST_TRYING);
  EXPECT_TRUE(ev[1].timeout);
  EXPECT_NEAR((ev[1].at_ns - start) / 1000000, 10000, 10);
  EXPECT_EQ(ev[2].state, TSX_ST_TERMINATED);
  EXPECT_EQ(ev[2].evt, TSX_EVT_NONE);
  EXPECT_EQ(qrn_tsx_get_send_count(t), 7u);
  qrn_tsx_release(t);
  qrn_msg_release(req);
}

// The kernel's receive time of the next datagram (CLOCK_REALTIME), or
// nothing after the wait; the datagram is read away.
std::optional<std::chrono::nanoseconds> ReceiveTime(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return std::nullopt;
  char data[2048];
  iovec iov{data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  if (recvmsg(fd, &m, 0) < 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
  }
  return std::nullopt;
}

std::chrono::nanoseconds RealtimeNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
}

// Once a socket asks for receive stamps the kernel turns stamping on for the
// whole system, a moment later; until then a datagram is stamped when it is
// read instead. Datagrams the peer sends to itself show when stamping on
// arrival has begun (bounded: a second).
bool StampsOnArrival(RawUdp* peer) {
  for (int i = 0; i < 100; ++i) {
    peer->SendTo(&peer->addr, {0});
    std::this_thread::sleep_for(2ms);
    const std::chrono::nanoseconds before_read = RealtimeNow();
    const std::optional<std::chrono::nanoseconds> at = ReceiveTime(peer->fd, 100);
    if (at && *at < before_read) return true;
  }
  return false;
}

// The same schedule in real time, with the timers scaled down: the receiving
// socket stamps the request's arrivals 0.2, 0.4 and 0.8 s apart, and the
// time-out ends it at 2 s. Each gap is a timer's wait plus how late it ran
// on the transaction's queue: within 50 ms plus twice the longest delay
// that a probe timer on the same queue measures meanwhile (twice: the probe
// samples the delay every 5 ms, not at the send's own moment).
TEST_F(TsxTest, RealTimeScheduleFromSocketTimestamps) {
  RawUdp peer;
  const int on = 1;
  ASSERT_EQ(setsockopt(peer.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
  ASSERT_TRUE(StampsOnArrival(&peer));
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  qrn_tsx_timeout_t tm;
  qrn_get_default_tsx_timeout(&tm);
  tm.timer[0] = 200;
  tm.timer[1] = 800;
  tm.timer[2] = 200;
  tm.timer[3] = 2000;
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 12);
  QueueDelayProbe probe(q_);
  qrn_tsx_t* t = Send(tp, req, &tm);
  ASSERT_NE(t, nullptr);
  // Every send happens before the time-out ends the transaction (at 2 s,
  // waited for up to 10 s on a loaded machine); loopback delivers them at
  // once.
  const bool ended = client_.WaitCount(3, 10s);
  std::vector<std::chrono::nanoseconds> arrivals;
  const std::chrono::nanoseconds read_from = RealtimeNow();
  while (auto at = ReceiveTime(peer.fd, 100)) {
    EXPECT_LT(*at, read_from) << "a datagram stamped when read, not when it arrived";
    arrivals.push_back(*at);
  }
  const std::chrono::milliseconds delay = probe.Stop();
  ASSERT_TRUE(ended);
  const int64_t want_gaps[] = {200, 400, 800};
  ASSERT_EQ(arrivals.size(), std::size(want_gaps) + 1) << "longest queue delay " << delay.count() << " ms";
  const int64_t slack = 50 + 2 * delay.count();
  for (size_t i = 0; i < std::size(want_gaps); ++i) {
    const int64_t gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i + 1] - arrivals[i]).count();
    // Late by a timer's wake-up and queue hop; the first gap can also come
    // out short by a delay between arming the timer and the first send.
    EXPECT_NEAR(gap, want_gaps[i], slack) << i << ": longest queue delay " << delay.count() << " ms";
  }
  EXPECT_TRUE(client_.Get()[1].timeout);
  EXPECT_EQ(qrn_tsx_get_state(t), TSX_ST_TERMINATED);
  qrn_tsx_release(t);
  qrn_msg_release(req);
}

// Small timers: the interval is raised to timer 0, the cap stops resending
// before the time-out.
TEST_F(TsxTest, RetransmissionFloorAndCap) {
  RawUdp peer;
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  qrn_tsx_timeout_t tm;
  qrn_get_default_tsx_timeout(&tm);
  tm.timer[0] = 200;   // floor
  tm.timer[1] = 200;   // ceiling
  tm.timer[2] = 50;    // raised to 200
  tm.timer[3] = 1000;  // cap = 5 sends
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 2);
  qrn_tsx_t* t = Send(tp, req, &tm);
  ASSERT_NE(t, nullptr);
  int count = 0;
  for (int step = 0; step < 130; ++step) {
    while (!peer.Recv(0).empty()) ++count;
    kdispatch_testclock_advance(10 * 1000000ull);
  }
  Flush();
  // 0, 200, 400, 600, 800 and 1000 ms would be six; the cap allows one send
  // past timer3/timer0 and the time-out at 1000 ms ends the rest.
  EXPECT_GE(count, 5);
  EXPECT_LE(count, 6);
  EXPECT_EQ(qrn_tsx_get_state(t), TSX_ST_TERMINATED);
  qrn_tsx_release(t);
  qrn_msg_release(req);
}

TEST_F(TsxTest, TcpRequestIsSentOnceAndTimesOut) {
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  osm_sockaddr_t la = Loopback(0);
  ASSERT_EQ(bind(lst, &la.addr.sa, la.len), 0);
  ASSERT_EQ(listen(lst, 4), 0);
  socklen_t len = sizeof(la.addr);
  getsockname(lst, &la.addr.sa, &len);
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_TCP, Loopback(0), la);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 3);
  qrn_tsx_t* t = Send(tp, req);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 99; ++i) kdispatch_testclock_advance(100 * 1000000ull);
  Flush();
  EXPECT_EQ(qrn_tsx_get_state(t), TSX_ST_TRYING);
  EXPECT_LE(qrn_tsx_get_send_count(t), 1u);
  kdispatch_testclock_advance(200 * 1000000ull);
  Flush();
  EXPECT_EQ(qrn_tsx_get_state(t), TSX_ST_TERMINATED);
  EXPECT_LE(qrn_tsx_get_send_count(t), 1u);
  EXPECT_FALSE(cap_.HasPart("scheduling retransmission"));
  qrn_tsx_release(t);
  qrn_msg_release(req);
  close(lst);
}

TEST_F(TsxTest, ReportIsSentOnceWithoutTimers) {
  RawUdp peer;
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  qrn_msg_t* rpt = Request(QRN_MSG_TYPE_RPT, 4);
  qrn_tsx_t* t = Send(tp, rpt);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(qrn_tsx_get_state(t), TSX_ST_TERMINATED);
  EXPECT_FALSE(peer.Recv(1000).empty());
  ASSERT_TRUE(client_.WaitCount(3));
  auto ev = client_.Get();
  EXPECT_EQ(ev[0].state, TSX_ST_TRYING);
  EXPECT_EQ(ev[1].state, TSX_ST_COMPLETED);
  EXPECT_EQ(ev[2].state, TSX_ST_TERMINATED);
  EXPECT_TRUE(peer.Recv(200).empty());
  EXPECT_FALSE(cap_.HasPart("scheduling retransmission"));
  qrn_tsx_release(t);
  qrn_msg_release(rpt);
}

// Client and server transactions over loopback in one process: the server's
// final response while the client is TRYING ends the client with COMPLETED
// and TERMINATED, both received events. The answered server transaction
// never reports a time-out and ends by its termination delay.
TEST_F(TsxTest, FinalResponseCompletesClientAndServer) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  RawUdp dummy;
  qrn_transport_t* srv = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), dummy.addr);
  qrn_transport_t* cli = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), *qrn_transport_get_local(srv));
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 5);
  qrn_tsx_t* t = Send(cli, req);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(client_.WaitCount(3));
  auto ev = client_.Get();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].state, TSX_ST_TRYING);
  EXPECT_EQ(ev[1].state, TSX_ST_COMPLETED);
  EXPECT_EQ(ev[1].evt, TSX_EVT_RX);
  EXPECT_EQ(ev[2].state, TSX_ST_TERMINATED);
  EXPECT_EQ(ev[2].evt, TSX_EVT_RX);
  EXPECT_EQ(server_.made.load(), 1);
  // The handler set its state handler after TRYING: it sees the answer.
  ASSERT_TRUE(server_.events.WaitCount(1));
  auto sev = server_.events.Get();
  EXPECT_EQ(sev[0].state, TSX_ST_COMPLETED);
  EXPECT_EQ(sev[0].evt, TSX_EVT_TX);
  for (int i = 0; i < 105; ++i) kdispatch_testclock_advance(100 * 1000000ull);
  ASSERT_TRUE(server_.events.WaitCount(2));
  sev = server_.events.Get();
  ASSERT_EQ(sev.size(), 2u);
  EXPECT_FALSE(sev[1].timeout);
  EXPECT_EQ(sev[1].state, TSX_ST_TERMINATED);
  qrn_tsx_release(t);
  qrn_msg_release(req);
}

// A retransmitted request to an answered server transaction gets the kept
// response again; one to an unanswered (TRYING) transaction gets nothing.
TEST_F(TsxTest, RetransmittedRequestGetsKeptResponse) {
  RawUdp dummy;
  qrn_transport_t* srv = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), dummy.addr);
  RawUdp peer;
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 6);
  qrn_id_buf_t id{};
  id.len = 16;
  qrn_uuid_generate(id.buf);
  qrn_msg_set_tsx_id(req, &id);
  peer.SendTo(qrn_transport_get_local(srv), Frame(req));
  auto first = peer.Recv(2000);
  ASSERT_FALSE(first.empty());
  qrn_msg_t* r1 = Unframe(first);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(qrn_msg_get_msg_type(r1), QRN_MSG_TYPE_FRSP);
  peer.SendTo(qrn_transport_get_local(srv), Frame(req));
  auto second = peer.Recv(2000);
  EXPECT_EQ(second, first);
  EXPECT_EQ(server_.made.load(), 1);
  EXPECT_TRUE(cap_.HasPart("received retransmission of request"));

  server_.answer = false;
  qrn_msg_set_tsx_seq(req, 60);
  peer.SendTo(qrn_transport_get_local(srv), Frame(req));
  peer.SendTo(qrn_transport_get_local(srv), Frame(req));
  EXPECT_TRUE(peer.Recv(300).empty());
  EXPECT_EQ(server_.made.load(), 2);
  qrn_msg_release(r1);
  qrn_msg_release(req);
}

struct StateRead {
  qrn_tsx_t* t;
  uint32_t state;
};
void StateReadOp(void* a) {
  auto* r = static_cast<StateRead*>(a);
  r->state = qrn_tsx_get_state(r->t);
}
void UnregisterOp(void* a) { qrn_tsx_unregister_events(static_cast<qrn_tsx_t*>(a)); }

// At the engine's shut-down an answered server transaction ends at once
// instead of after its termination delay, and drops out of the map; an
// unanswered server transaction and a client one waiting for its response
// keep their course.
TEST_F(TsxTest, ShutDownEndsOnlyAnsweredServerTransactions) {
  RawUdp dummy;
  qrn_transport_t* srv = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), dummy.addr);
  server_.move_to = q_;  // the server transactions run on q_, where the test reads them
  RawUdp peer;
  server_.keep = true;
  // The server transaction made for a new request, retained.
  auto deliver = [&](uint32_t seq) {
    qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, seq);
    qrn_id_buf_t id{};
    id.len = 16;
    qrn_uuid_generate(id.buf);
    qrn_msg_set_tsx_id(req, &id);
    server_.kept = nullptr;
    peer.SendTo(qrn_transport_get_local(srv), Frame(req));
    for (int i = 0; i < 2000 && server_.kept.load() == nullptr; ++i) std::this_thread::sleep_for(1ms);
    qrn_msg_release(req);
    return server_.kept.exchange(nullptr);
  };
  auto state = [&](qrn_tsx_t* t) {
    StateRead r{t, 0};
    osm_workqueue_sync(q_, StateReadOp, &r);
    return r.state;
  };
  qrn_tsx_t* answered = deliver(80);
  ASSERT_NE(answered, nullptr);
  const std::string armed = std::string("termination timer scheduled after 10000 ms.[tsx=") +
                            qrn_tsx_get_name(answered) + "]";
  for (int i = 0; i < 2000 && !cap_.HasPart(armed); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(cap_.HasPart(armed));
  EXPECT_FALSE(peer.Recv(2000).empty());
  server_.answer = false;
  qrn_tsx_t* open = deliver(81);
  server_.keep = false;
  ASSERT_NE(open, nullptr);
  qrn_msg_t* creq = Request(QRN_MSG_TYPE_REQ, 82);
  qrn_tsx_t* client = Send(Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), dummy.addr), creq);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(state(answered), TSX_ST_COMPLETED);

  const int64_t start = osm_time_get_mono_ns();
  EXPECT_GE(qrn_tsx_end_lingering(), 1u);
  while (state(answered) != TSX_ST_TERMINATED && osm_time_get_mono_ns() - start < 3000000000LL)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(state(answered), TSX_ST_TERMINATED);
  EXPECT_LT(osm_time_get_mono_ns() - start, 3000000000LL);  // the delay is 10 s
  EXPECT_TRUE(cap_.HasPart(std::string("termination at shut-down.[tsx=") + qrn_tsx_get_name(answered) + "]"));
  EXPECT_EQ(qrn_tsx_find(qrn_tsx_get_key(answered)), nullptr);
  EXPECT_EQ(state(open), TSX_ST_TRYING);
  EXPECT_EQ(state(client), TSX_ST_TRYING);
  EXPECT_FALSE(cap_.HasPart(std::string("termination at shut-down.[tsx=") + qrn_tsx_get_name(open)));

  // The client's timers outlive the test; its recorder does not.
  osm_workqueue_sync(q_, UnregisterOp, client);
  qrn_tsx_release(client);
  qrn_tsx_release(open);
  qrn_tsx_release(answered);
  qrn_msg_release(creq);
  server_.move_to = nullptr;
}

// An unanswered server transaction moved to another queue by its handler
// times out on that queue after timer 4.
TEST_F(TsxTest, MovedServerTransactionTimesOutOnItsNewQueue) {
  RawUdp dummy;
  qrn_transport_t* srv = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), dummy.addr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  server_.answer = false;
  server_.move_to = q_;
  RawUdp peer;
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 11);
  qrn_id_buf_t id{};
  id.len = 16;
  qrn_uuid_generate(id.buf);
  qrn_msg_set_tsx_id(req, &id);
  peer.SendTo(qrn_transport_get_local(srv), Frame(req));
  for (int i = 0; i < 1000 && server_.made.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(server_.made.load(), 1);
  // Transactions of earlier cases may end meanwhile on their own queues;
  // only what ran on q_ belongs to this one.
  auto on_q = [&] {
    std::vector<Event> mine;
    for (const auto& e : server_.events.Get())
      if (e.queue == q_) mine.push_back(e);
    return mine;
  };
  kdispatch_testclock_advance(9900ull * 1000000);
  Flush();
  EXPECT_TRUE(on_q().empty());
  kdispatch_testclock_advance(200ull * 1000000);
  for (int i = 0; i < 5000 && on_q().empty(); ++i) std::this_thread::sleep_for(1ms);
  auto ev = on_q();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].timeout);
  server_.move_to = nullptr;
  qrn_msg_release(req);
}

// A flood of distinct requests on one transport: at most QRN_TSX_SERVER_MAX
// server transactions live on it; the rest are dropped unanswered, counted in
// the transport's statistics and logged once a second, not once a request.
// When the transactions end their places come back, and a new request is
// made and answered again.
TEST_F(TsxTest, ServerTransactionsPerTransportAreBounded) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  RawUdp peer;
  qrn_transport_t* srv = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(srv, nullptr);
  server_.answer = false;
  auto until = [](auto pred) {
    for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
    return pred();
  };
  auto drops = [&] { return qrn_transport_get_rx_backlog(srv).quarn_tsx_drops; };
  const uint32_t kExtra = 300;
  const uint32_t kSent = QRN_TSX_SERVER_MAX + kExtra;
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 0);
  qrn_id_buf_t id{};
  id.len = 16;
  qrn_uuid_generate(id.buf);
  qrn_msg_set_tsx_id(req, &id);
  // In batches that the transport's receive queue holds whole, so that every
  // request reaches the transaction layer.
  for (uint32_t i = 1; i <= kSent; ++i) {
    qrn_msg_set_tsx_seq(req, i);
    peer.SendTo(qrn_transport_get_local(srv), Frame(req));
    if (i % 64 == 0 || i == kSent) {
      ASSERT_TRUE(until([&] { return server_.made.load() + drops() == i; })) << "request " << i;
    }
  }
  EXPECT_EQ(server_.made.load(), static_cast<int>(QRN_TSX_SERVER_MAX));
  EXPECT_EQ(qrn_transport_get_server_tsx_count(srv), QRN_TSX_SERVER_MAX);
  EXPECT_EQ(drops(), kExtra);
  EXPECT_EQ(qrn_transport_get_rx_backlog(srv).quarn_queue_drops, 0u);
  // The clock stands still: one line for all the drops.
  int lines = 0;
  for (const auto& l : cap_.Lines()) lines += l.text.find("too many server tsx(2048) on transport[") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(peer.Quiet(100)) << "dropped requests are not answered";

  // Their time-outs end them all and give every place back.
  kdispatch_testclock_advance(10100ull * 1000000);
  ASSERT_TRUE(until([&] { return qrn_transport_get_server_tsx_count(srv) == 0; }))
      << qrn_transport_get_server_tsx_count(srv) << " left";
  server_.answer = true;
  qrn_msg_set_tsx_seq(req, kSent + 1);
  peer.SendTo(qrn_transport_get_local(srv), Frame(req));
  const auto answer = peer.Recv(3000);
  ASSERT_FALSE(answer.empty());
  qrn_msg_t* rsp = Unframe(answer);
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(qrn_msg_get_msg_type(rsp), QRN_MSG_TYPE_FRSP);
  EXPECT_EQ(server_.made.load(), static_cast<int>(QRN_TSX_SERVER_MAX) + 1);
  EXPECT_EQ(drops(), kExtra);
  qrn_msg_release(rsp);
  qrn_msg_release(req);
}

// A provisional response moves the client to PROCEEDING; a second one is
// dropped; the final one ends it.
TEST_F(TsxTest, ProvisionalThenFinal) {
  RawUdp peer;
  qrn_transport_t* tp = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  qrn_msg_t* req = Request(QRN_MSG_TYPE_REQ, 9);
  qrn_tsx_t* t = Send(tp, req);
  ASSERT_NE(t, nullptr);
  auto sent = peer.Recv(2000);
  qrn_msg_t* got = Unframe(sent);
  ASSERT_NE(got, nullptr);
  qrn_msg_t* prsp = ResponseTo(got, QRN_MSG_TYPE_PRSP);
  peer.SendTo(qrn_transport_get_local(tp), Frame(prsp));
  ASSERT_TRUE(client_.WaitCount(2));
  EXPECT_EQ(client_.Get()[1].state, TSX_ST_PROCEEDING);
  peer.SendTo(qrn_transport_get_local(tp), Frame(prsp));
  for (int i = 0; i < 200 && !cap_.HasPart("already processed prsp for tsx"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cap_.HasPart("already processed prsp for tsx"));
  qrn_msg_t* frsp = ResponseTo(got, QRN_MSG_TYPE_FRSP);
  peer.SendTo(qrn_transport_get_local(tp), Frame(frsp));
  ASSERT_TRUE(client_.WaitCount(4));
  auto ev = client_.Get();
  EXPECT_EQ(ev[2].state, TSX_ST_COMPLETED);
  EXPECT_EQ(ev[3].state, TSX_ST_TERMINATED);
  // Once ended, a late response finds no transaction.
  peer.SendTo(qrn_transport_get_local(tp), Frame(frsp));
  for (int i = 0; i < 200 && !cap_.HasPart("transaction not found for key"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cap_.HasPart("transaction not found for key"));
  qrn_tsx_release(t);
  for (auto* m : {req, got, prsp, frsp}) qrn_msg_release(m);
}

}  // namespace

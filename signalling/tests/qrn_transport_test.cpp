#include "signalling/qrn_transport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_transport_int.h"
#include "signalling/tests/qrn_test_tools.h"
#include "signalling/tests/qrn_test_udp.h"

namespace {

using namespace std::chrono_literals;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A TCP server on loopback with one accepted connection.
struct RawTcpServer {
  int lst = -1;
  int conn = -1;
  osm_sockaddr_t addr{};
  RawTcpServer() {
    lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr = Loopback(0);
    EXPECT_EQ(bind(lst, &addr.addr.sa, addr.len), 0);
    EXPECT_EQ(listen(lst, 4), 0);
    socklen_t len = sizeof(addr.addr);
    getsockname(lst, &addr.addr.sa, &len);
  }
  ~RawTcpServer() {
    if (conn >= 0) close(conn);
    close(lst);
  }
  bool Accept() {
    pollfd p{lst, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) return false;
    conn = accept(lst, nullptr, nullptr);
    return conn >= 0;
  }
  void Write(const std::vector<uint8_t>& data) {
    ASSERT_EQ(send(conn, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  std::vector<uint8_t> Read(size_t want) {
    std::vector<uint8_t> out;
    while (out.size() < want) {
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;
      uint8_t b[4096];
      ssize_t n = recv(conn, b, std::min(sizeof(b), want - out.size()), 0);
      if (n <= 0) break;
      out.insert(out.end(), b, b + n);
    }
    return out;
  }
};

// What the process-wide receive handler and the other handlers saw.
struct Seen {
  qrn_transport_t* tp;
  uint32_t id;
  std::string body;
  osm_workqueue_t* queue;  // the queue the handler ran on
};

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> msgs;
  std::vector<std::pair<qrn_transport_t*, uint32_t>> states;
  std::vector<Seen> media;
  bool retain = false;  // keep every transport that delivers a message
  std::vector<qrn_transport_t*> kept;

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds d = 5000ms) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, d, pred);
  }
  size_t MsgCount() {
    std::lock_guard<std::mutex> g(mu);
    return msgs.size();
  }
};

Recorder* g_rec = nullptr;

void OnMsg(qrn_transport_t* tp, qrn_msg_t* msg, void* ctx) {
  auto* r = static_cast<Recorder*>(ctx);
  uint32_t id = 0;
  qrn_msg_get_msg_id(msg, &id);
  qrn_bytes_view_t v{};
  std::string body;
  if (qrn_msg_get_body_shallow(msg, &v)) body.assign(reinterpret_cast<const char*>(v.data), v.length);
  std::lock_guard<std::mutex> g(r->mu);
  if (r->retain && qrn_transport_retain(tp)) r->kept.push_back(tp);
  r->msgs.push_back({tp, id, body, osm_workqueue_get_current()});
  r->cv.notify_all();
}

void OnState(qrn_transport_t* tp, uint32_t state, void* user) {
  auto* r = static_cast<Recorder*>(user);
  std::lock_guard<std::mutex> g(r->mu);
  r->states.emplace_back(tp, state);
  r->cv.notify_all();
}

void OnMedia(qrn_transport_t* tp, const uint8_t* data, size_t len, void* user) {
  auto* r = static_cast<Recorder*>(user);
  std::lock_guard<std::mutex> g(r->mu);
  r->media.push_back({tp, 0, std::string(reinterpret_cast<const char*>(data), len), osm_workqueue_get_current()});
  r->cv.notify_all();
}

qrn_msg_t* MakeMsg(uint32_t cls, const std::string& body) {
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, qrn_msg_id_make(cls, QRN_MSG_TYPE_REQ, 'A'));
  if (!body.empty()) qrn_msg_set_body(m, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return m;
}

std::vector<uint8_t> Packed(qrn_msg_t* m) {
  std::vector<uint8_t> out(4096);
  out.resize(qrn_msg_pack(m, out.data(), out.size()));
  return out;
}

std::vector<uint8_t> PubOf(osm_crypto_ecc_t* k) {
  std::vector<uint8_t> p(33);
  EXPECT_EQ(osm_crypto_ecc_get_public_key(k, p.data(), p.size()), 33);
  return p;
}

void WqNoop(void*) {}

// Polls pred for up to 5 s.
template <class Pred>
bool Until(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    qrn_transport_set_recv_handler(OnMsg, &rec_);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> g(rec_.mu);
      for (auto* t : rec_.kept) qrn_transport_release(t);
      rec_.kept.clear();
    }
    // Let work already running on the socket queues finish first, so that
    // these releases are the last ones and the sockets close right here.
    for (auto* t : made_) {
      std::atomic<bool> flushed{false};
      qrn_transport_unregister_media_recv_handler(
          t, OnMedia, this, [](void* a) { static_cast<std::atomic<bool>*>(a)->store(true); }, &flushed);
      for (int i = 0; i < 1000 && !flushed.load(); ++i) std::this_thread::sleep_for(1ms);
    }
    for (auto* t : made_) qrn_transport_release(t);
    made_.clear();
    qrn_transport_set_recv_handler(nullptr, nullptr);
    // Socket contexts are torn down on the global queue.
    osm_workqueue_sync(qrn_get_global_queue(), WqNoop, nullptr);
    for (auto* k : keys_) osm_crypto_ecc_release(k);
    for (auto* q : queues_) osm_workqueue_release(q);
  }

  qrn_transport_t* Make(uint32_t kind, const osm_sockaddr_t& local, const osm_sockaddr_t& remote,
                        osm_crypto_ecc_t* key = nullptr, const std::vector<uint8_t>* peer = nullptr,
                        osm_workqueue_t* queue = nullptr, uint64_t connect = 0) {
    qrn_transport_param_t p{};
    p.kind = kind;
    p.local = local;
    p.remote = remote;
    p.local_key = key;
    if (peer) {
      p.peer_pub_key = peer->data();
      p.peer_pub_key_len = peer->size();
    }
    p.queue = queue;
    p.connect_option = connect;
    osm_error_t err{};
    qrn_transport_t* t = qrn_transport_create(&p, &err);
    EXPECT_NE(t, nullptr) << err.text;
    if (t) made_.push_back(t);
    return t;
  }
  // A UDP transport towards `peer` on a socket of its own, which the test
  // releases itself (the only transports made so far go).
  qrn_transport_t* MakeOwnUdp(const RawUdp& peer) {
    qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
    made_.clear();
    return t;
  }
  osm_crypto_ecc_t* Key() {
    keys_.push_back(osm_crypto_ecc_create(OSM_ECC_SECP256R1));
    return keys_.back();
  }
  osm_workqueue_t* Queue(const char* name) {
    queues_.push_back(osm_workqueue_create(nullptr, name, OSM_WQ_PRIO_DEFAULT));
    return queues_.back();
  }
  // A pause for checks that nothing (more) arrives.
  void Settle(int ms = 100) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Waits until at least n log lines contain `part`.
  bool WaitLog(const std::string& part, int n = 1) {
    for (int i = 0; i < 2500; ++i) {
      int seen = 0;
      for (const auto& l : cap_.Entries()) seen += l.text.find(part) != std::string::npos;
      if (seen >= n) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  LogCapture cap_{5};
  Recorder rec_;
  std::deque<Recorder> extra_;
  std::vector<qrn_transport_t*> made_;
  std::vector<osm_crypto_ecc_t*> keys_;
  std::vector<osm_workqueue_t*> queues_;
};

// ---- framing on the wire ----------------------------------------------------

TEST_F(TransportTest, PlainAndMediaDatagramsFrameAsGiven) {
  RawUdp peer;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(t, nullptr);
  const std::string ten = "0123456789";
  const auto* d = reinterpret_cast<const uint8_t*>(ten.data());
  struct {
    uint8_t type;
    const char* head;
  } cases[] = {{1, "d00c0000100a"}, {2, "d00c0000200a"}};
  for (const auto& c : cases) {
    ASSERT_EQ(qrn_transport_send(t, c.type, false, d, 10, true), QRN_ERR_OK);
    auto got = peer.Recv();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(HexOf(got.data(), 6), c.head);
    EXPECT_EQ(std::string(got.begin() + 6, got.end()), ten);
  }
  ASSERT_EQ(qrn_transport_send_media(t, d, 3), QRN_ERR_OK);
  EXPECT_EQ(Str(peer.Recv()), "012") << "media datagrams leave without a header";

  const qrn_transport_stat_t* s = qrn_transport_get_stat(t);
  EXPECT_EQ(s->quarn_tx_pkts.load(), 2u);
  EXPECT_EQ(s->quarn_tx_bytes.load(), 32u);
  EXPECT_EQ(s->media_tx_pkts.load(), 1u);
  EXPECT_EQ(s->media_tried_bytes, 3u);
}

TEST_F(TransportTest, SendRefusesWhatCannotBeFramed) {
  RawUdp peer;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(t, nullptr);
  qrn_msg_t* bad = qrn_msg_create();
  qrn_msg_set_msg_id(bad, qrn_msg_id_make(4, 1, 1));
  EXPECT_EQ(qrn_transport_send_quarn(t, bad, false), QRN_ERR_INVALID_MSG);
  qrn_msg_release(bad);
  qrn_msg_t* noid = qrn_msg_create();
  EXPECT_EQ(qrn_transport_send_quarn(t, noid, false), QRN_ERR_INVALID_MSG);
  qrn_msg_release(noid);
  EXPECT_EQ(qrn_transport_send_quarn(nullptr, nullptr, false), QRN_ERR_INVALID_PARAM);
  EXPECT_TRUE(HasAssert(cap_, "qrn_transport_send_quarn", "cannot send quarn, quarn is null"));

  std::vector<uint8_t> big(1295, 'x');  // a 1300-byte send block holds 1294 behind the headers
  EXPECT_EQ(qrn_transport_send(t, 2, false, big.data(), big.size(), false), QRN_ERR_BUFF_TOO_SHORT);
  EXPECT_EQ(qrn_transport_send(t, 2, false, big.data(), 1294, false), QRN_ERR_OK);
  EXPECT_EQ(peer.Recv().size(), 1300u);
  EXPECT_TRUE(peer.Recv(100).empty()) << "nothing else left";
  EXPECT_EQ(qrn_transport_send_media(t, big.data(), 0), QRN_ERR_INVALID_PARAM);
  EXPECT_EQ(qrn_transport_get_state(nullptr), QRN_TRANSPORT_STATE_DISCONNETED);
  EXPECT_EQ(qrn_transport_get_kind(nullptr), 0u);
}

TEST_F(TransportTest, TcpMediaCarriesTheHeader) {
  RawTcpServer srv;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_TCP, Loopback(0), srv.addr, nullptr, nullptr, nullptr, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(srv.Accept());
  ASSERT_EQ(qrn_transport_get_state(t), QRN_TRANSPORT_STATE_CONNECTED);
  std::vector<uint8_t> media(100);
  for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(qrn_transport_send_media(t, media.data(), media.size()), QRN_ERR_OK);
  auto got = srv.Read(104);
  ASSERT_EQ(got.size(), 104u);
  EXPECT_EQ(HexOf(got.data(), 4), "d0648000");
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), media);
  std::vector<uint8_t> big(1497);
  EXPECT_EQ(qrn_transport_send_media(t, big.data(), big.size()), QRN_ERR_BUFF_TOO_SHORT);
  EXPECT_TRUE(cap_.HasPart("cannot send media. payload is too big (alloc=1500, tx=1501)"));
}

// ---- transports, sharing and handlers -----------------------------------------

TEST_F(TransportTest, UdpSharesTheSocketTcpDoesNot) {
  RawUdp p1, p2;
  qrn_transport_t* a = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), p1.addr);
  ASSERT_NE(a, nullptr);
  const osm_sockaddr_t local = *qrn_transport_get_local(a);
  EXPECT_NE(local.addr.sin.sin_port, 0) << "the bound port, not the requested 0";
  qrn_transport_t* b = Make(QRN_TRANSPORT_KIND_UDP, local, p2.addr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(osm_sockaddr_is_same(qrn_transport_get_local(b), &local));
  qrn_transport_t* again = Make(QRN_TRANSPORT_KIND_UDP, local, p1.addr);
  EXPECT_EQ(again, a) << "(kind, local, remote) names one transport";
  EXPECT_TRUE(cap_.HasPart("transport with given local&remote is already created."));

  RawTcpServer srv;
  qrn_transport_t* t1 = Make(QRN_TRANSPORT_KIND_TCP, Loopback(0), srv.addr, nullptr, nullptr, nullptr, 1);
  qrn_transport_t* t2 = Make(QRN_TRANSPORT_KIND_TCP, Loopback(0), srv.addr, nullptr, nullptr, nullptr, 1);
  ASSERT_TRUE(t1 && t2);
  EXPECT_NE(t1, t2);
  EXPECT_FALSE(osm_sockaddr_is_same(qrn_transport_get_local(t1), qrn_transport_get_local(t2)));
}

TEST_F(TransportTest, LastTransportOfASocketClosesIt) {
  RawUdp peer;
  qrn_transport_t* t = MakeOwnUdp(peer);
  ASSERT_NE(t, nullptr);
  const osm_sockaddr_t local = *qrn_transport_get_local(t);
  qrn_transport_release(t);
  osm_workqueue_sync(qrn_get_global_queue(), WqNoop, nullptr);
  // The port is free again: a new socket binds it.
  qrn_transport_t* again = Make(QRN_TRANSPORT_KIND_UDP, local, peer.addr);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(osm_sockaddr_is_same(qrn_transport_get_local(again), &local));
  ASSERT_EQ(qrn_transport_send_media(again, reinterpret_cast<const uint8_t*>("m"), 1), QRN_ERR_OK);
  EXPECT_EQ(Str(peer.Recv()), "m");
}

TEST_F(TransportTest, IncompleteSignallingDatagramIsDropped) {
  RawUdp peer;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(t, nullptr);
  Recorder media;
  qrn_transport_add_media_recv_handler(t, OnMedia, nullptr, &media);
  qrn_msg_t* m = MakeMsg(2, "x");
  auto pkt = PlainPacket(2, Packed(m));
  qrn_msg_release(m);
  pkt.push_back(0);  // one byte more than the header says
  peer.SendTo(qrn_transport_get_local(t), pkt);
  EXPECT_TRUE(WaitLog("received an incomplete packet. size=" + std::to_string(pkt.size()) +
                      "  hdr.len=" + std::to_string(pkt.size() - 5)));
  pkt.pop_back();
  peer.SendTo(qrn_transport_get_local(t), pkt);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 1; }));
  EXPECT_EQ(rec_.msgs[0].body, "x");
  EXPECT_TRUE(media.media.empty());
}

TEST_F(TransportTest, MessagesArriveOnTheTransportsQueue) {
  RawUdp peer;
  osm_workqueue_t* q = Queue("tp-q");
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr, nullptr, nullptr, q);
  ASSERT_NE(t, nullptr);
  qrn_msg_t* m = MakeMsg(3, "on queue");
  peer.SendTo(qrn_transport_get_local(t), PlainPacket(3, Packed(m)));
  qrn_msg_release(m);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 1; }));
  EXPECT_EQ(rec_.msgs[0].queue, q);
  EXPECT_EQ(rec_.msgs[0].id, qrn_msg_id_make(3, QRN_MSG_TYPE_REQ, 'A'));

  // Without a queue the socket's queue delivers.
  qrn_transport_set_workqueue(t, nullptr);
  m = MakeMsg(2, "inline");
  peer.SendTo(qrn_transport_get_local(t), PlainPacket(2, Packed(m)));
  qrn_msg_release(m);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 2; }));
  EXPECT_NE(rec_.msgs[1].queue, q);
  EXPECT_NE(rec_.msgs[1].queue, nullptr);
}

TEST_F(TransportTest, MediaHandlersWithAndWithoutQueues) {
  RawUdp peer;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(t, nullptr);
  osm_workqueue_t* q = Queue("media-q");
  Recorder direct, queued;
  qrn_transport_add_media_recv_handler(t, OnMedia, nullptr, &direct);
  qrn_transport_add_media_recv_handler(t, OnMedia, q, &queued);
  // Not a signalling header (top bits 10): media, even from a signalling peer.
  std::vector<uint8_t> rtp = {0x80, 0x60, 0, 1, 'r', 't', 'p'};
  std::vector<uint8_t> huge(3000, 0x5a);  // beyond a receive-pool block
  huge[0] = 0x80;
  std::vector<uint8_t> tiny = {0xd0};  // shorter than a header
  peer.SendTo(qrn_transport_get_local(t), rtp);
  peer.SendTo(qrn_transport_get_local(t), huge);
  peer.SendTo(qrn_transport_get_local(t), tiny);
  ASSERT_TRUE(queued.WaitFor([&] { return queued.media.size() == 3; }));
  ASSERT_TRUE(direct.WaitFor([&] { return direct.media.size() == 3; }));
  EXPECT_EQ(queued.media[0].body, Str(rtp));
  EXPECT_EQ(queued.media[1].body, Str(huge));
  EXPECT_EQ(queued.media[2].body, Str(tiny));
  EXPECT_EQ(queued.media[0].queue, q);
  EXPECT_NE(direct.media[0].queue, q);
  EXPECT_NE(direct.media[0].queue, nullptr) << "called on the socket's queue";
  EXPECT_EQ(qrn_transport_get_stat(t)->media_rx_pkts.load(), 3u);

  // Removing: a handler never added still completes; then no more calls.
  std::atomic<int> done{0};
  auto count_done = [](void* a) { static_cast<std::atomic<int>*>(a)->fetch_add(1); };
  qrn_transport_unregister_media_recv_handler(t, OnMedia, &peer, count_done, &done);
  qrn_transport_unregister_media_recv_handler(t, OnMedia, &direct, count_done, &done);
  for (int i = 0; i < 500 && done.load() < 2; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(done.load(), 2);
  peer.SendTo(qrn_transport_get_local(t), rtp);
  ASSERT_TRUE(queued.WaitFor([&] { return queued.media.size() == 4; }));
  EXPECT_EQ(direct.media.size(), 3u);
}

TEST_F(TransportTest, StateHandlerRemovalWithoutQueueCompletes) {
  RawUdp peer;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(t, nullptr);
  qrn_transport_add_state_handler(t, OnState, &rec_);
  int done = 0;
  qrn_transport_unregister_state_handler(t, OnState, &rec_, [](void* a) { ++*static_cast<int*>(a); }, &done);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(cap_.HasPart("state handler("));
  EXPECT_TRUE(cap_.HasPart(") is unregistered"));
}

// ---- protection ---------------------------------------------------------------

// Two transports on loopback that know each other's public keys.
struct Pair {
  qrn_transport_t* a = nullptr;
  qrn_transport_t* b = nullptr;
};

class ProtectedTest : public TransportTest {
 protected:
  Pair NewPair() {
    Pair p;
    osm_crypto_ecc_t* ka = Key();
    osm_crypto_ecc_t* kb = Key();
    const std::vector<uint8_t> pa = PubOf(ka), pb = PubOf(kb);
    // First transports bind the two sockets; the pair then shares them.
    RawUdp any;
    qrn_transport_t* s1 = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), any.addr);
    qrn_transport_t* s2 = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), any.addr);
    if (!s1 || !s2) return p;
    const osm_sockaddr_t la = *qrn_transport_get_local(s1);
    const osm_sockaddr_t lb = *qrn_transport_get_local(s2);
    p.a = Make(QRN_TRANSPORT_KIND_UDP, la, lb, ka, &pb);
    p.b = Make(QRN_TRANSPORT_KIND_UDP, lb, la, kb, &pa);
    return p;
  }
  void Send(qrn_transport_t* t, const std::string& body, bool spec) {
    qrn_msg_t* m = MakeMsg(2, body);
    EXPECT_EQ(qrn_transport_send_quarn(t, m, spec), QRN_ERR_OK);
    qrn_msg_release(m);
  }
  bool Delivered(qrn_transport_t* to, const std::string& body) {
    return rec_.WaitFor([&] {
      for (const auto& s : rec_.msgs)
        if (s.tp == to && s.body == body) return true;
      return false;
    });
  }
};

void ExpectSameKeys(const qrn_crypt_env_t* x, const qrn_crypt_env_t* y) {
  EXPECT_EQ(HexOf(x->aes_key, 16), HexOf(y->aes_key, 16));
  EXPECT_EQ(HexOf(x->iv_base, 16), HexOf(y->iv_base, 16));
  EXPECT_EQ(HexOf(x->auth_key, 32), HexOf(y->auth_key, 32));
  EXPECT_EQ(x->auth_key_len, 32u);
}

TEST_F(ProtectedTest, PeersExchangeProtectedMessages) {
  Pair p = NewPair();
  ASSERT_TRUE(p.a && p.b);
  EXPECT_NE(qrn_transport_get_crypt_env(p.a, true)->aes, nullptr) << "transmit keys exist from creation";
  EXPECT_EQ(qrn_transport_get_crypt_env(p.b, false)->aes, nullptr);

  Send(p.a, "hello from a", true);
  ASSERT_TRUE(Delivered(p.b, "hello from a"));
  ExpectSameKeys(qrn_transport_get_crypt_env(p.a, true), qrn_transport_get_crypt_env(p.b, false));
  Send(p.b, "hello from b", true);
  ASSERT_TRUE(Delivered(p.a, "hello from b"));
  ExpectSameKeys(qrn_transport_get_crypt_env(p.b, true), qrn_transport_get_crypt_env(p.a, false));
  Send(p.a, "again without spec", false);
  ASSERT_TRUE(Delivered(p.b, "again without spec"));
  EXPECT_TRUE(cap_.HasPart("transport[" + std::string(qrn_transport_get_name(p.b)) + "] has RX security configurations"));

  EXPECT_EQ(qrn_transport_get_stat(p.a)->quarn_tx_pkts.load(), 2u);
  EXPECT_EQ(qrn_transport_get_stat(p.b)->quarn_rx_pkts.load(), 2u);
}

TEST_F(ProtectedTest, SequenceRollsOverAndPacketsStillDecrypt) {
  Pair p = NewPair();
  ASSERT_TRUE(p.a && p.b);
  Send(p.a, "first", true);
  ASSERT_TRUE(Delivered(p.b, "first"));
  // Walk the sender's counter to the wrap in steps the receiver can follow.
  const uint16_t steps[] = {8000, 16000, 16383};
  for (uint16_t s : steps) {
    qrn_transport_set_tx_seq(p.a, s, 0);
    Send(p.a, "at " + std::to_string(s), false);
    ASSERT_TRUE(Delivered(p.b, "at " + std::to_string(s)));
  }
  qrn_seq_state_t tx = qrn_transport_get_seq_state(p.a);
  EXPECT_EQ(tx.tx_seq, 0);
  EXPECT_EQ(tx.tx_roc, 1);
  Send(p.a, "after wrap", false);
  ASSERT_TRUE(Delivered(p.b, "after wrap")) << "the receiver follows the roll-over, so the IV matches";
  qrn_seq_state_t rx = qrn_transport_get_seq_state(p.b);
  EXPECT_EQ(rx.rx_roc, 1);
  EXPECT_EQ(rx.rx_last, 0);
  EXPECT_TRUE(cap_.HasPart("rx pkt seq roll over. roc=1  old_seq=16383   new_seq=0"));
}

std::string JsonField(const std::string& json, const std::string& key) {
  size_t k = json.find("\"" + key + "\": ");
  if (k == std::string::npos) return "";
  size_t v = k + key.size() + 4;
  if (json[v] == '"') return json.substr(v + 1, json.find('"', v + 1) - v - 1);
  return json.substr(v, json.find_first_of(",}", v) - v);
}

std::string ModelPath() { return std::string(QRN_TEST_DIR) + "/qrn_transport_model.py"; }

// A packet captured on the wire, checked by an outside model and replayed
// to the receiver untouched and with one altered tag byte.
TEST_F(TransportTest, CapturedPacketMatchesTheOutsideModel) {
  RawUdp wire;
  osm_crypto_ecc_t* ka = Key();
  osm_crypto_ecc_t* kb = Key();
  std::vector<uint8_t> pa = PubOf(ka), pb = PubOf(kb);
  qrn_transport_t* a = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), wire.addr, ka, &pb);
  qrn_transport_t* b = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), wire.addr, kb, &pa);
  ASSERT_TRUE(a && b);
  qrn_msg_t* m = MakeMsg(2, "protected body");
  const std::vector<uint8_t> packed = Packed(m);
  ASSERT_EQ(qrn_transport_send_quarn(a, m, true), QRN_ERR_OK);
  qrn_msg_release(m);
  const std::vector<uint8_t> pkt = wire.Recv();
  ASSERT_EQ(pkt.size(), 4 + 56 + 2 + packed.size() + 16);
  EXPECT_EQ(pkt[0] & 0xf8, 0xd8) << "signature, version and the security-spec bit";
  EXPECT_EQ(pkt[60] >> 3, 0x2 << 1 | 1) << "chunk type 2, encrypted";

  uint8_t secret[64];
  ASSERT_EQ(osm_crypto_ecc_calc_shared_secret(kb, pa.data(), pa.size(), secret, sizeof(secret)), 32);
  auto model = [&](const std::vector<uint8_t>& packet) {
    std::string in = "{\"secret\": \"" + HexOf(secret, 32) + "\", \"recv_pub\": \"" + HexOf(pb.data(), 33) +
                     "\", \"send_pub\": \"" + HexOf(pa.data(), 33) + "\", \"packet\": \"" +
                     HexOf(packet.data(), packet.size()) + "\"}";
    return RunTool("python3 '" + ModelPath() + "'", in);
  };
  ToolResult r = model(pkt);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(JsonField(r.output, "kdf_type"), "6");
  EXPECT_EQ(JsonField(r.output, "auth_type"), "2");
  EXPECT_EQ(JsonField(r.output, "tag_ok"), "true");
  EXPECT_EQ(JsonField(r.output, "plain"), HexOf(packed.data(), packed.size()));
  const qrn_crypt_env_t* tx = qrn_transport_get_crypt_env(a, true);
  EXPECT_EQ(JsonField(r.output, "aes_key"), HexOf(tx->aes_key, 16));
  EXPECT_EQ(JsonField(r.output, "iv_base"), HexOf(tx->iv_base, 16));
  EXPECT_EQ(JsonField(r.output, "auth_key"), HexOf(tx->auth_key, 32));

  std::vector<uint8_t> forged = pkt;
  forged.back() ^= 0x40;
  EXPECT_EQ(JsonField(model(forged).output, "tag_ok"), "false");

  // The receiver b expects the wire socket as its remote: replay from there.
  wire.SendTo(qrn_transport_get_local(b), forged);
  EXPECT_TRUE(WaitLog("rx packet auth does not match. rx_auth:\n"));
  EXPECT_EQ(rec_.MsgCount(), 0u);
  EXPECT_EQ(qrn_transport_get_crypt_env(b, false)->aes, nullptr) << "keys of an unverified packet are not kept";
  wire.SendTo(qrn_transport_get_local(b), pkt);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 1; }));
  EXPECT_EQ(rec_.msgs[0].tp, b);
  EXPECT_EQ(rec_.msgs[0].body, "protected body");
  ExpectSameKeys(tx, qrn_transport_get_crypt_env(b, false));
  // Once keys exist a plain packet fails the tag check.
  wire.SendTo(qrn_transport_get_local(b), PlainPacket(2, packed));
  EXPECT_TRUE(Until([&] { return qrn_transport_get_rx_backlog(b).quarn_auth_fails == 2u; }));
  EXPECT_EQ(rec_.MsgCount(), 1u);
}

TEST_F(TransportTest, UnsupportedOrUnderivableSpecs) {
  RawUdp wire;
  osm_crypto_ecc_t* ka = Key();
  std::vector<uint8_t> pa = PubOf(ka);
  qrn_transport_t* b = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), wire.addr, nullptr, &pa);
  ASSERT_NE(b, nullptr);
  qrn_transport_add_state_handler(b, OnState, &rec_);
  auto with_spec = [](uint8_t kdf, uint8_t auth) {
    std::vector<uint8_t> p(4 + 56 + 2 + 4 + 16, 0);
    qrn_fixed_hdr_t h{3, 1, 1, static_cast<uint16_t>(p.size() - 4), 0, 0, 9};
    qrn_fixed_hdr_write(p.data(), &h);
    qrn_sec_spec_t s{};
    s.kdf_type = kdf;
    s.auth_type = auth;
    qrn_transport_make_sec_spec(p.data() + 4, 56, &s);
    qrn_chunk_hdr_t c{2, 1, 4};
    qrn_chunk_hdr_write(p.data() + 60, &c);
    return p;
  };
  wire.SendTo(qrn_transport_get_local(b), with_spec(9, 2));
  EXPECT_TRUE(WaitLog("cannot support given security spec\nKDF Type  : kdf-undefined"));
  EXPECT_TRUE(rec_.states.empty());
  // PBKDF2 derives nothing: the transport is reported unavailable, the
  // socket itself still works.
  wire.SendTo(qrn_transport_get_local(b), with_spec(2, 2));
  ASSERT_TRUE(rec_.WaitFor([&] { return !rec_.states.empty(); }));
  EXPECT_EQ(rec_.states.back().second, QRN_TRANSPORT_STATE_DISCONNETED);
  EXPECT_EQ(qrn_transport_get_state(b), QRN_TRANSPORT_STATE_CONNECTED);
  EXPECT_TRUE(cap_.HasPart("failed to build symmetric crypto env"));
}

// ---- on-the-fly transports ----------------------------------------------------

TEST_F(TransportTest, UnknownSourcesMakeTransportsUpToABound) {
  RawUdp any;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), any.addr);
  ASSERT_NE(t, nullptr);
  rec_.retain = true;  // like a server transaction holding its transport
  qrn_msg_t* m = MakeMsg(2, "hi");
  const auto pkt = PlainPacket(2, Packed(m));
  qrn_msg_release(m);
  // Every source stays open to the end: a closed one's port could be handed
  // to a later source, which would then reach the earlier source's transport.
  RawUdp one;
  one.SendTo(qrn_transport_get_local(t), pkt);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 1; }));
  EXPECT_NE(rec_.msgs[0].tp, t);
  EXPECT_TRUE(osm_sockaddr_is_same(qrn_transport_get_remote(rec_.msgs[0].tp), &one.addr));
  EXPECT_NE(rec_.msgs[0].queue, nullptr) << "delivered on the socket's queue: no queue of its own";
  EXPECT_EQ(qrn_transport_get_implicit_count(t), 1u);
  const size_t extra = 6;
  std::vector<std::unique_ptr<RawUdp>> flood;
  for (size_t i = 1; i < QRN_TRANSPORT_IMPLICIT_MAX + extra; ++i) {
    flood.push_back(std::make_unique<RawUdp>());
    flood.back()->SendTo(qrn_transport_get_local(t), pkt);
  }
  // Each new transport makes a key pair: about a second of work for all of
  // them in the sanitizer build, which a loaded machine may stretch a lot.
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == QRN_TRANSPORT_IMPLICIT_MAX; }, 30000ms));
  // Each refusal is counted; the line comes once, not once per datagram.
  EXPECT_TRUE(Until([&] { return qrn_transport_get_strangers_refused(t) == extra; }));
  EXPECT_TRUE(WaitLog("too many implicit transports(64), dropped. refused=1"));
  EXPECT_EQ(rec_.MsgCount(), QRN_TRANSPORT_IMPLICIT_MAX);
  EXPECT_EQ(qrn_transport_get_implicit_count(t), QRN_TRANSPORT_IMPLICIT_MAX);
  // Released transports make room again.
  {
    std::lock_guard<std::mutex> g(rec_.mu);
    for (auto* k : rec_.kept) qrn_transport_release(k);
    rec_.kept.clear();
  }
  EXPECT_EQ(qrn_transport_get_implicit_count(t), 0u);
  flood[0]->SendTo(qrn_transport_get_local(t), pkt);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == QRN_TRANSPORT_IMPLICIT_MAX + 1; }));
}

// Lines whose text contains `part`.
int CountLines(LogCapture& cap, const std::string& part) {
  int n = 0;
  for (const auto& l : cap.Lines()) n += l.text.find(part) != std::string::npos;
  return n;
}

// A plain packet around `body` with the fixed header and the chunk header
// as given (the length fields say what the caller wants them to say).
std::vector<uint8_t> RawPacket(qrn_fixed_hdr_t h, qrn_chunk_hdr_t c, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p(6);
  qrn_fixed_hdr_write(p.data(), &h);
  qrn_chunk_hdr_write(p.data() + 4, &c);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// A socket's context goes on the global queue after its last transport:
// a datagram from a new source that arrives meanwhile is dropped as one for
// a closing socket, not reported as a failed transport creation.
TEST_F(TransportTest, DatagramForAClosingSocketIsDroppedQuietly) {
  RawUdp peer;
  qrn_transport_t* t = MakeOwnUdp(peer);
  ASSERT_NE(t, nullptr);
  const osm_sockaddr_t local = *qrn_transport_get_local(t);
  // Hold the global queue so that the context's teardown waits behind it.
  std::atomic<bool> open{false};
  osm_workqueue_async(
      qrn_get_global_queue(),
      [](void* a) {
        while (!static_cast<std::atomic<bool>*>(a)->load()) std::this_thread::sleep_for(1ms);
      },
      &open);
  qrn_transport_release(t);
  RawUdp stranger;
  // A plain new request: the one kind of datagram from a stranger that
  // gets as far as a transport's creation.
  qrn_msg_t* m = qrn_msg_create();
  qrn_msg_set_msg_id(m, qrn_msg_id_make(2, QRN_MSG_TYPE_REQ, 'A'));
  qrn_msg_set_user_id(m, "stranger");
  const std::vector<uint8_t> req = Packed(m);
  qrn_msg_release(m);
  stranger.SendTo(&local, RawPacket({3, 1, 0, static_cast<uint16_t>(req.size() + 2), 0, 0, 0},
                                    {2, 0, static_cast<uint16_t>(req.size())}, req));
  EXPECT_TRUE(WaitLog("transport imple is being released"));
  open = true;
  osm_workqueue_sync(qrn_get_global_queue(), WqNoop, nullptr);
  for (const auto& l : cap_.Lines()) EXPECT_GT(l.level, OSM_LOG_CRIT) << l.line;
}

// Datagrams from a source without a transport that could not be used by
// one: each is refused from its bytes, counted, and makes no transport; a
// plain new request still does.
TEST_F(TransportTest, StrangersDatagramsThatNoTransportCanUseAreRefused) {
  RawUdp any;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), any.addr);
  ASSERT_NE(t, nullptr);
  auto packed = [](uint32_t kind, bool rmt_nonce, bool id = true) {
    qrn_msg_t* m = qrn_msg_create();
    if (id) qrn_msg_set_msg_id(m, qrn_msg_id_make(2, kind, 'A'));
    qrn_msg_set_user_id(m, "stranger");
    if (rmt_nonce) qrn_msg_set_remote_nonce(m, 77);
    std::vector<uint8_t> b = Packed(m);
    qrn_msg_release(m);
    return b;
  };
  const std::vector<uint8_t> req = packed(QRN_MSG_TYPE_REQ, false);
  const uint16_t rl = static_cast<uint16_t>(req.size());
  auto plain = [&](uint8_t type, uint8_t enc, const std::vector<uint8_t>& body) {
    return RawPacket({3, 1, 0, static_cast<uint16_t>(body.size() + 2), 0, 0, 0},
                     {type, enc, static_cast<uint16_t>(body.size())}, body);
  };
  // A packet of a protected session: spec, sequence, encrypted chunk and a
  // tag that this side has no keys to check.
  std::vector<uint8_t> protected_pkt(4 + 56 + 2 + rl + 16, 0x5a);
  {
    qrn_fixed_hdr_t h{3, 1, 1, static_cast<uint16_t>(protected_pkt.size() - 4), 0, 0, 9};
    qrn_fixed_hdr_write(protected_pkt.data(), &h);
    qrn_sec_spec_t spec{};
    spec.kdf_type = QRN_KDF_HKDF_HMAC_SHA512;
    spec.auth_type = QRN_AUTH_HMAC_SHA256;
    qrn_transport_make_sec_spec(protected_pkt.data() + 4, 56, &spec);
    qrn_chunk_hdr_t c{2, 1, rl};
    qrn_chunk_hdr_write(protected_pkt.data() + 60, &c);
  }
  std::vector<uint8_t> two_chunks = plain(2, 0, req);
  two_chunks.insert(two_chunks.end(), {0x20, 0x02, 0xff, 0xff});  // a second chunk that is no message
  qrn_fixed_hdr_t h2{3, 1, 0, static_cast<uint16_t>(two_chunks.size() - 4), 0, 0, 0};
  qrn_fixed_hdr_write(two_chunks.data(), &h2);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    qrn_stranger_verdict_t verdict;
  };
  const Case cases[] = {
      {"one byte", {0xd0}, QRN_STRANGER_NOT_SIGNALLING},
      {"shorter than a header", {0xd0, 0x00, 0x00}, QRN_STRANGER_NOT_SIGNALLING},
      {"media", {0x80, 0x60, 0x00, 0x01, 'r', 't', 'p'}, QRN_STRANGER_NOT_SIGNALLING},
      {"header alone", {0xd0, 0x00, 0x00, 0x00}, QRN_STRANGER_BAD_CHUNKS},
      {"length says more", RawPacket({3, 1, 0, static_cast<uint16_t>(rl + 3), 0, 0, 0}, {2, 0, rl}, req),
       QRN_STRANGER_BAD_LENGTH},
      {"media flag", RawPacket({3, 1, 0, static_cast<uint16_t>(rl + 2), 1, 0, 0}, {2, 0, rl}, req),
       QRN_STRANGER_BAD_HEADER},
      {"plain with a sequence", RawPacket({3, 1, 0, static_cast<uint16_t>(rl + 2), 0, 0, 9}, {2, 0, rl}, req),
       QRN_STRANGER_BAD_HEADER},
      {"protected with a tag", protected_pkt, QRN_STRANGER_PROTECTED},
      {"encrypted chunk", plain(2, 1, req), QRN_STRANGER_PROTECTED},
      {"unknown chunk type", plain(5, 0, req), QRN_STRANGER_BAD_CHUNKS},
      {"chunk longer than the packet", RawPacket({3, 1, 0, static_cast<uint16_t>(rl + 2), 0, 0, 0},
                                                 {2, 0, static_cast<uint16_t>(rl + 1)}, req),
       QRN_STRANGER_BAD_CHUNKS},
      {"not protobuf", plain(2, 0, {0xff, 0xff, 0xff}), QRN_STRANGER_BAD_MESSAGE},
      {"no header", plain(2, 0, {0x1a, 0x01, 'x'}), QRN_STRANGER_BAD_MESSAGE},
      {"header without an id", plain(2, 0, packed(QRN_MSG_TYPE_REQ, false, false)), QRN_STRANGER_BAD_MESSAGE},
      {"second chunk no message", two_chunks, QRN_STRANGER_BAD_MESSAGE},
      {"a response", plain(2, 0, packed(QRN_MSG_TYPE_FRSP, false)), QRN_STRANGER_NOT_NEW},
      {"a known session's request", plain(2, 0, packed(QRN_MSG_TYPE_REQ, true)), QRN_STRANGER_NOT_NEW},
  };
  RawUdp stranger;
  uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qrn_transport_screen_stranger(c.bytes.data(), c.bytes.size()), c.verdict);
    stranger.SendTo(qrn_transport_get_local(t), c.bytes);
    ++refused;
    EXPECT_TRUE(Until([&] { return qrn_transport_get_strangers_refused(t) == refused; }));
  }
  EXPECT_EQ(CountLines(cap_, "requesting tp creation"), 0);
  EXPECT_EQ(rec_.MsgCount(), 0u);
  EXPECT_EQ(CountLines(cap_, "received from unknown address["), 1) << "once for the burst, with the count";
  EXPECT_TRUE(cap_.HasPart(". not a signalling packet, dropped. refused=1"));

  const std::vector<uint8_t> ok = plain(2, 0, req);
  EXPECT_EQ(qrn_transport_screen_stranger(ok.data(), ok.size()), QRN_STRANGER_OK);
  rec_.retain = true;
  stranger.SendTo(qrn_transport_get_local(t), ok);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 1; }));
  EXPECT_TRUE(osm_sockaddr_is_same(qrn_transport_get_remote(rec_.msgs[0].tp), &stranger.addr));
  EXPECT_EQ(qrn_transport_get_strangers_refused(t), refused);
  // Released unanswered: no statistics dump for it.
  {
    std::lock_guard<std::mutex> g(rec_.mu);
    for (auto* k : rec_.kept) qrn_transport_release(k);
    rec_.kept.clear();
  }
  EXPECT_TRUE(WaitLog("transport is released[(UDP)"));
  EXPECT_EQ(CountLines(cap_, "Transport Statistics for ["), 0);
}

// A seeded flood of random datagrams (1-1500 bytes, a quarter of them with a
// well-formed fixed header) from a stranger while the transport's peer keeps
// sending its signalling and media on the same socket: every flood datagram
// is refused and counted, none makes a transport, every peer packet is
// delivered, and the log grows by the peer's own lines (measured in a clean
// round) plus at most one refusal line a second.
TEST_F(TransportTest, StrangersFloodMakesNoTransportAndThePeersTrafficArrives) {
  RawUdp peer;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(t, nullptr);
  Recorder media;
  qrn_transport_add_media_recv_handler(t, OnMedia, nullptr, &media);
  qrn_msg_t* m = MakeMsg(2, "peer");
  const std::vector<uint8_t> signalling = PlainPacket(2, Packed(m));
  qrn_msg_release(m);
  const std::vector<uint8_t> rtp = {0x80, 0x60, 0, 1, 'r', 't', 'p'};
  auto peer_round = [&](size_t n) {
    peer.SendTo(qrn_transport_get_local(t), signalling);
    peer.SendTo(qrn_transport_get_local(t), rtp);
    return rec_.WaitFor([&] { return rec_.msgs.size() == n; }) &&
           media.WaitFor([&] { return media.media.size() == n; });
  };
  cap_.Clear();
  ASSERT_TRUE(peer_round(1));
  const size_t clean_lines = cap_.Lines().size();
  cap_.Clear();

  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> size_of(1, 1500);
  std::uniform_int_distribution<int> byte(0, 255);
  RawUdp stranger;
  const int kRounds = 60;
  const int kPerRound = 50;  // sent before the next peer round: within the socket's buffer
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kPerRound; ++i) {
      std::vector<uint8_t> d(static_cast<size_t>(size_of(rng)));
      for (auto& b : d) b = static_cast<uint8_t>(byte(rng));
      if (d.size() >= 4 && (i & 3) == 0) {
        qrn_fixed_hdr_t h{3, 1, static_cast<uint8_t>(byte(rng) & 1), static_cast<uint16_t>(d.size() - 4), 0, 0, 0};
        qrn_fixed_hdr_write(d.data(), &h);
      }
      stranger.SendTo(qrn_transport_get_local(t), d);
    }
    ASSERT_TRUE(peer_round(static_cast<size_t>(r) + 2)) << "round " << r;
    const uint64_t sent = static_cast<uint64_t>(r + 1) * kPerRound;
    ASSERT_TRUE(Until([&] { return qrn_transport_get_strangers_refused(t) == sent; }))
        << "round " << r << ": refused " << qrn_transport_get_strangers_refused(t) << " of " << sent;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(qrn_transport_get_strangers_refused(t), static_cast<uint64_t>(kRounds) * kPerRound);
  EXPECT_EQ(qrn_transport_get_implicit_count(t), 0u);
  EXPECT_EQ(CountLines(cap_, "transport is created["), 0);
  EXPECT_EQ(rec_.MsgCount(), static_cast<size_t>(kRounds) + 1);
  for (const Seen& s : rec_.msgs) EXPECT_EQ(s.tp, t);
  EXPECT_EQ(media.media.size(), static_cast<size_t>(kRounds) + 1);
  const int refusal_lines = CountLines(cap_, "received from unknown address[");
  EXPECT_GE(refusal_lines, 1);
  EXPECT_LE(refusal_lines, static_cast<int>(seconds) + 2) << "at most one a second";
  EXPECT_LE(cap_.Lines().size(), clean_lines * kRounds + static_cast<size_t>(refusal_lines))
      << "the flood adds nothing but the refusal lines";
}

// ---- receive bounds ---------------------------------------------------------------

// A delivery queue that stands still until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> passed{0};
  void Wait() {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return open; });
    passed++;
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu);
    open = true;
    cv.notify_all();
  }
  static void Hold(void* gate) { static_cast<Gate*>(gate)->Wait(); }
  static void OnMedia(qrn_transport_t*, const uint8_t*, size_t, void* gate) { static_cast<Gate*>(gate)->Wait(); }
};

// A flood of small datagrams at a transport whose delivery queues stand
// still: at most QRN_TRANSPORT_RX_WAIT_MAX copies of each kind wait, the rest
// are dropped and counted (logged once, not once per packet); only
// QRN_TRANSPORT_RX_POOLED_MAX of the waiting copies hold pool blocks; once
// the queues move, every waiting copy is delivered and every block given back.
TEST_F(TransportTest, FloodOfASlowTransportIsBoundedAndMemoryComesBack) {
  RawUdp peer;
  qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(t, nullptr);
  osm_workqueue_t* quarn_q = Queue("flood-quarn-q");
  osm_workqueue_t* media_q = Queue("flood-media-q");
  Gate quarn_gate, media_gate;
  qrn_transport_set_workqueue(t, quarn_q);
  osm_workqueue_async(quarn_q, Gate::Hold, &quarn_gate);
  qrn_transport_add_media_recv_handler(t, Gate::OnMedia, media_q, &media_gate);
  qrn_msg_t* m = MakeMsg(2, "flood");
  const std::vector<uint8_t> signalling = PlainPacket(2, Packed(m));
  qrn_msg_release(m);
  const std::vector<uint8_t> media = {0x80, 0x60, 0, 1, 'r', 't', 'p'};

  // One datagram at a time, each taken in (queued or dropped) before the
  // next, so that the socket's own buffer never overflows.
  const uint32_t kSent = QRN_TRANSPORT_RX_WAIT_MAX + 100;
  for (uint32_t i = 1; i <= kSent; ++i) {
    peer.SendTo(qrn_transport_get_local(t), signalling);
    peer.SendTo(qrn_transport_get_local(t), media);
    ASSERT_TRUE(Until([&] {
      qrn_transport_rx_backlog_t b = qrn_transport_get_rx_backlog(t);
      return b.quarn_waiting + b.quarn_queue_drops == i && b.media_waiting + b.media_queue_drops == i;
    })) << "datagram " << i;
  }
  qrn_transport_rx_backlog_t b = qrn_transport_get_rx_backlog(t);
  EXPECT_EQ(b.quarn_waiting, QRN_TRANSPORT_RX_WAIT_MAX);
  EXPECT_EQ(b.media_waiting, QRN_TRANSPORT_RX_WAIT_MAX);
  EXPECT_EQ(b.quarn_queue_drops, kSent - QRN_TRANSPORT_RX_WAIT_MAX);
  EXPECT_EQ(b.media_queue_drops, kSent - QRN_TRANSPORT_RX_WAIT_MAX);
  EXPECT_EQ(b.pool_blocks, QRN_TRANSPORT_RX_POOLED_MAX) << "the pool stops growing at its share";
  int full_lines = 0;
  for (const auto& l : cap_.Lines()) full_lines += l.text.find(" queue is full(256 waiting), packet dropped.") != std::string::npos;
  EXPECT_GE(full_lines, 2);
  EXPECT_LE(full_lines, 20) << "rate-limited, not one line per dropped packet";

  quarn_gate.Open();
  media_gate.Open();
  ASSERT_TRUE(Until([&] {
    qrn_transport_rx_backlog_t now = qrn_transport_get_rx_backlog(t);
    return now.quarn_waiting == 0 && now.media_waiting == 0;
  }));
  b = qrn_transport_get_rx_backlog(t);
  EXPECT_EQ(b.pool_blocks, 0u);
  EXPECT_EQ(b.quarn_peak, QRN_TRANSPORT_RX_WAIT_MAX);
  EXPECT_EQ(b.media_peak, QRN_TRANSPORT_RX_WAIT_MAX);
  EXPECT_EQ(media_gate.passed.load(), static_cast<int>(QRN_TRANSPORT_RX_WAIT_MAX));
  EXPECT_EQ(rec_.MsgCount(), QRN_TRANSPORT_RX_WAIT_MAX);
  EXPECT_EQ(qrn_transport_get_stat(t)->media_rx_queue_drops, kSent - QRN_TRANSPORT_RX_WAIT_MAX);

  // Afterwards the queues take new packets again.
  peer.SendTo(qrn_transport_get_local(t), signalling);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == QRN_TRANSPORT_RX_WAIT_MAX + 1; }));
}

// A captured protected packet sent again is dropped and counted, however
// often it comes; packets that merely arrive out of order are each delivered
// once.
TEST_F(TransportTest, ReplayedProtectedPacketsAreDropped) {
  RawUdp wire;
  osm_crypto_ecc_t* ka = Key();
  osm_crypto_ecc_t* kb = Key();
  std::vector<uint8_t> pa = PubOf(ka), pb = PubOf(kb);
  qrn_transport_t* a = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), wire.addr, ka, &pb);
  qrn_transport_t* b = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), wire.addr, kb, &pa);
  ASSERT_TRUE(a && b);
  std::vector<std::vector<uint8_t>> captured;
  for (int i = 0; i < 4; ++i) {
    qrn_msg_t* m = MakeMsg(2, "m" + std::to_string(i));
    ASSERT_EQ(qrn_transport_send_quarn(a, m, i == 0), QRN_ERR_OK);
    qrn_msg_release(m);
    captured.push_back(wire.Recv());
    ASSERT_FALSE(captured.back().empty());
  }
  for (int i : {0, 2, 1, 3}) wire.SendTo(qrn_transport_get_local(b), captured[static_cast<size_t>(i)]);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 4; }));
  const int kCopies = 25;
  for (int r = 0; r < kCopies; ++r)
    for (const auto& pkt : captured) wire.SendTo(qrn_transport_get_local(b), pkt);
  ASSERT_TRUE(Until([&] { return qrn_transport_get_rx_backlog(b).quarn_replays == 4u * kCopies; }));
  // Copies with a broken tag are counted and cost no line each either.
  const int64_t forged_from = osm_time_get_mono_ns();
  for (int r = 0; r < kCopies; ++r) {
    std::vector<uint8_t> forged = captured[static_cast<size_t>(r) % captured.size()];
    forged.back() ^= static_cast<uint8_t>(1 + r);
    wire.SendTo(qrn_transport_get_local(b), forged);
  }
  ASSERT_TRUE(Until([&] { return qrn_transport_get_rx_backlog(b).quarn_auth_fails == static_cast<uint64_t>(kCopies); }));
  const int64_t forged_seconds = (osm_time_get_mono_ns() - forged_from) / 1000000000LL;
  // One more fresh packet after all the copies still arrives, and alone.
  qrn_msg_t* m = MakeMsg(2, "fresh");
  ASSERT_EQ(qrn_transport_send_quarn(a, m, false), QRN_ERR_OK);
  qrn_msg_release(m);
  wire.SendTo(qrn_transport_get_local(b), wire.Recv());
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 5; }));
  std::vector<std::string> bodies;
  {
    std::lock_guard<std::mutex> g(rec_.mu);
    for (const auto& s : rec_.msgs) bodies.push_back(s.body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"m0", "m2", "m1", "m3", "fresh"}));
  EXPECT_EQ(qrn_transport_get_rx_backlog(b).quarn_replays, 4u * kCopies);
  EXPECT_TRUE(cap_.HasPart("] replayed or stale packet dropped. seq="));
  // The copies cost no line each: only the packets taken are said, and the
  // refusals at most once a second.
  int taken = 0, refused = 0, mismatched = 0;
  for (const auto& l : cap_.Lines()) {
    taken += l.text.find("RX Quarn Packet") != std::string::npos;
    refused += l.text.find("replayed or stale packet dropped") != std::string::npos;
    mismatched += l.text.find("rx packet auth does not match") != std::string::npos;
  }
  EXPECT_EQ(taken, 5);
  EXPECT_LE(refused, 2);
  EXPECT_GE(mismatched, 1);
  EXPECT_LE(mismatched, 2 + forged_seconds) << "a line per forged packet";
}

// ---- the stream reader ----------------------------------------------------------

class StreamTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    t_ = Make(QRN_TRANSPORT_KIND_TCP, Loopback(0), srv_.addr, nullptr, nullptr, nullptr, 1);
    ASSERT_NE(t_, nullptr);
    ASSERT_TRUE(srv_.Accept());
    qrn_transport_add_state_handler(t_, OnState, &rec_);
    qrn_msg_t* m = MakeMsg(2, "stream body");
    pkt_ = PlainPacket(2, Packed(m));
    qrn_msg_release(m);
  }
  RawTcpServer srv_;
  qrn_transport_t* t_ = nullptr;
  std::vector<uint8_t> pkt_;
};

TEST_F(StreamTest, TwoPacketsInOneReadAreBothDelivered) {
  auto two = pkt_;
  two.insert(two.end(), pkt_.begin(), pkt_.end());
  srv_.Write(two);
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 2; }));
  EXPECT_EQ(rec_.msgs[1].body, "stream body");
  EXPECT_EQ(rec_.msgs[0].tp, t_);
}

TEST_F(StreamTest, PacketSplitOverThreeReadsWaitsForTheLast) {
  const size_t cut1 = 5, cut2 = pkt_.size() - 3;  // 5 bytes are not even looked at
  srv_.Write(std::vector<uint8_t>(pkt_.begin(), pkt_.begin() + cut1));
  Settle(50);
  srv_.Write(std::vector<uint8_t>(pkt_.begin() + cut1, pkt_.begin() + cut2));
  Settle(50);
  EXPECT_EQ(rec_.MsgCount(), 0u);
  srv_.Write(std::vector<uint8_t>(pkt_.begin() + cut2, pkt_.end()));
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 1; }));
  EXPECT_EQ(rec_.msgs[0].body, "stream body");
}

TEST_F(StreamTest, MediaOnTheStreamGoesToMediaHandlers) {
  Recorder media;
  qrn_transport_add_media_recv_handler(t_, OnMedia, nullptr, &media);
  std::vector<uint8_t> p = {0xd0, 0x03, 0x80, 0x00, 'a', 'b', 'c'};
  p.insert(p.end(), pkt_.begin(), pkt_.end());
  srv_.Write(p);
  ASSERT_TRUE(media.WaitFor([&] { return media.media.size() == 1; }));
  EXPECT_EQ(media.media[0].body, "abc");
  ASSERT_TRUE(rec_.WaitFor([&] { return rec_.msgs.size() == 1; }));
}

TEST_F(StreamTest, BadHeadersDisconnectAndDropTheBuffer) {
  struct {
    std::vector<uint8_t> head;
    const char* log;
  } cases[] = {
      {{0x10, 0x0c, 0, 0, 1, 2, 3}, "fixed header info is strange. (sig:0,ver:1)"},
      {{0xd7, 0xfc, 0, 0, 1, 2, 3}, "pkt size is too big. process stop"},  // length 2044
  };
  for (const auto& c : cases) {
    RawTcpServer srv;
    qrn_transport_t* t = Make(QRN_TRANSPORT_KIND_TCP, Loopback(0), srv.addr, nullptr, nullptr, nullptr, 1);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(srv.Accept());
    Recorder& r = extra_.emplace_back();  // outlives the transport's last report
    qrn_transport_add_state_handler(t, OnState, &r);
    auto bytes = c.head;
    bytes.insert(bytes.end(), pkt_.begin(), pkt_.end());
    srv.Write(bytes);
    ASSERT_TRUE(r.WaitFor([&] { return !r.states.empty(); })) << c.log;
    EXPECT_EQ(r.states[0].second, QRN_TRANSPORT_STATE_DISCONNETED);
    EXPECT_TRUE(cap_.HasPart(c.log));
    // Nothing behind the bad header is read, now or later.
    srv.Write(pkt_);
    EXPECT_TRUE(WaitLog("stream is out of step", static_cast<int>(extra_.size())));
    EXPECT_EQ(rec_.MsgCount(), 0u);
  }
}

// The reader's own entry (what the fuzz target drives): bytes a receive left
// unread join the next receive, unless a new stream starts; a datagram
// transport has no stream reader.
TEST_F(StreamTest, ANewStreamDropsWhatTheLastOneLeftUnread) {
  Recorder media;
  qrn_transport_add_media_recv_handler(t_, OnMedia, nullptr, &media);
  const std::vector<uint8_t> p = {0xd0, 0x03, 0x80, 0x00, 'a', 'b', 'c'};
  ASSERT_TRUE(_qrn_transport_receive_stream(t_, p.data(), 5, false));
  ASSERT_TRUE(_qrn_transport_receive_stream(t_, p.data(), p.size(), true));
  ASSERT_TRUE(_qrn_transport_receive_stream(t_, p.data(), 5, false));
  EXPECT_EQ(media.media.size(), 1u);
  ASSERT_TRUE(_qrn_transport_receive_stream(t_, p.data() + 5, 2, false));
  ASSERT_EQ(media.media.size(), 2u);
  EXPECT_EQ(media.media[0].body, "abc");
  EXPECT_EQ(media.media[1].body, "abc");
  RawUdp peer;
  qrn_transport_t* u = Make(QRN_TRANSPORT_KIND_UDP, Loopback(0), peer.addr);
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(_qrn_transport_receive_stream(u, p.data(), p.size(), true));
}

}  // namespace

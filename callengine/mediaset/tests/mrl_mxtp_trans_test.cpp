// The call's data transport over the real MXTP transport of the media
// engine: the derived keys (checked against openssl) and the refusal to open
// with a crypto suite but without keys; incoming sessions injected on the
// transport's event queue; the received-packet checks; the rate-control
// unit; and two transports, each opened from an offer/answer entity with SRTP
// keys, sending through real call media channels over loopback signalling
// pairs, with every packet carried through the media link simulator (5 %
// loss) into the other transport.
#include "callengine/mediaset/mrl_mxtp_trans.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_mxtp_trans_int.h"
#include "callengine/stream/mrl_data_sess.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "media/core/cir_event.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_mxtp_sess.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// DataEntity gives both roles this same pair: the first is the local id, the second the remote
// one. The payload type 101 stays below 128, so it also fits the second RTP header byte with the
// marker bit clear, as the hand-made packet further down uses it.
constexpr uint32_t kSrcA = 0xA1A1, kSrcB = 0xB1B1, kPt = 101;

// Created on first use and shared by the tests of this process. The initialiser of a
// function-local static runs once even if threads race for it, and osm_init has to come before
// cir_create.
cir_inst_t* Engine() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

// Two lower-case digits per byte without separators, so 0x1d becomes "1d". That is the form od
// prints in the openssl check once its blanks are removed.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Returns the command's standard output without trailing newlines and blanks. The exit status is
// dropped: a tool that is not installed shows up as an empty string, as does a failed popen.
std::string Shell(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The bytes count up from first, so KeyBlock(30, 0x40) holds 40 41 ... 5d. The block comes from
// osm_mem_malloc because the key code needs a block that knows its own size; the caller releases
// it with osm_mem_release.
osm_bytes_t* KeyBlock(size_t n, uint8_t first) {
  auto* k = static_cast<osm_bytes_t*>(osm_mem_malloc(nullptr, 8, n));
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

// An offer (role 1) or answer (role 2) entity with one "D" session in both
// directions. Both ends use the same ids: the offer sends with the remote id,
// the answer with the local one.
hld_entity_t* DataEntity(uint32_t role, int32_t kbps = 20000) {
  // The caller owns the entity and releases it after the open that reads it.
  hld_entity_t* e = hld_entity_create(nullptr, "e");
  e->role = role;
  const int i = hld_entity_add_named_session(e, "D", 3);
  hld_entity_sess_add_pmap(e, i, "data");
  hld_entity_set_rtp(e, i, kPt, role == 1 ? kSrcA : kSrcA, role == 1 ? kSrcB : kSrcB);
  // The rate is in kbit/s. It becomes the transport's maximum: the 300 that OpenedTransTest passes
  // comes back as 300000 bit/s in the bitrate test.
  hld_entity_sess_set_directional_br(e, i, 1, kbps);
  return e;
}

// What one transport's callbacks received.
struct Rec {
  // Guards the vectors and the plain counters, which callbacks fill while the test thread reads
  // them. The packet counters are atomic instead, so a WaitFor predicate can read them without the
  // lock.
  std::mutex mu;
  std::vector<uint32_t> statuses;
  std::vector<std::pair<std::string, uint32_t>> incoming;
  std::atomic<uint64_t> tx_passed{0}, rx_passed{0}, failed{0};
  int stats = 0;
  std::vector<uint32_t> activated;
  struct Data {
    uint32_t svc, stream;
    std::vector<uint8_t> bytes;
    std::string userid;
    uint32_t srcid;
  };
  std::vector<Data> data;
  // Kind 0 is a status change: value is the engine session's status and reason its text, if there
  // is one. For other kinds reason stays empty.
  struct SessEvt {
    uint32_t svc, dir, stream, kind, value;
    std::string reason;
  };
  std::vector<SessEvt> sess_events;
  int sess_stats = 0;
};

// Initialised by position, so the order must follow the struct: status, incoming session, packet
// passed, statistics. The lambdas capture nothing and so convert to plain function pointers; u is
// the Rec that End handed to the create call.
const mrl_mxtp_trans_cb_t kCb{
    [](mrl_mxtp_trans_t*, uint32_t st, void* u) {
      auto* r = static_cast<Rec*>(u);
      std::lock_guard<std::mutex> g(r->mu);
      r->statuses.push_back(st);
    },
    [](mrl_mxtp_trans_t*, const mrl_mxtp_trans_incoming_t* in, void* u) {
      auto* r = static_cast<Rec*>(u);
      std::lock_guard<std::mutex> g(r->mu);
      // A null service id is stored as "", since building a std::string from a null pointer is
      // undefined.
      r->incoming.emplace_back(in->svc_id ? in->svc_id : "", in->stream_id);
    },
    [](mrl_mxtp_trans_t*, const mrl_mxtp_trans_pkt_passed_t* p, void* u) {
      auto* r = static_cast<Rec*>(u);
      // Failure is tested before direction, so a failed packet adds to failed alone and not to
      // tx_passed or rx_passed.
      if (p->failed)
        r->failed++;
      else if (p->dir == 1)
        r->tx_passed++;
      else
        r->rx_passed++;
    },
    [](mrl_mxtp_trans_t*, const cir_mxtp_trans_stat_t*, void* u) {
      auto* r = static_cast<Rec*>(u);
      std::lock_guard<std::mutex> g(r->mu);
      r->stats++;
    },
};

// By position again: service activated, data frame, session event, session statistics.
const mrl_mxtp_trans_data_svc_cb_t kDataCb{
    [](mrl_mxtp_trans_t*, uint32_t svc, void* u) {
      auto* r = static_cast<Rec*>(u);
      std::lock_guard<std::mutex> g(r->mu);
      r->activated.push_back(svc);
    },
    [](mrl_mxtp_trans_t*, uint32_t svc, uint32_t stream, cir_frame_t* f, const char* userid, const char*,
       uint32_t srcid, void* u) {
      auto* r = static_cast<Rec*>(u);
      const uint8_t* p = cir_frame_get_pkt(f);
      std::lock_guard<std::mutex> g(r->mu);
      // The payload and the user id are copied, so the record does not depend on the frame once
      // the callback has returned. A null user id becomes "".
      r->data.push_back({svc, stream, std::vector<uint8_t>(p, p + cir_frame_get_pkt_len(f)), userid ? userid : "", srcid});
    },
    [](mrl_mxtp_trans_t*, uint32_t svc, uint32_t dir, uint32_t stream, osm_ova_t* evt, void* u) {
      auto* r = static_cast<Rec*>(u);
      // Reading with osm_ova_next_as moves on through the list, so it is done on a duplicate and
      // the event passed in keeps its own position.
      osm_ova_t* in = osm_ova_dup(nullptr, evt);
      // The braces matter: a braced initialiser list is evaluated left to right, so the first
      // value goes to kind and the second to value. In an ordinary argument list the order of the
      // two reads would be unspecified.
      Rec::SessEvt e{svc, dir, stream, osm_ova_next_as<uint32_t>(in), osm_ova_next_as<uint32_t>(in), ""};
      if (e.kind == 0) {
        // The third value is read for status events alone. Both the text object and its string may
        // be null.
        auto* text = osm_ova_next_as<osm_ostr_t*>(in);
        if (text && osm_ostr_get_str(text)) e.reason = osm_ostr_get_str(text);
      }
      // Released after the reason has been copied into e, because the text was read out of this
      // list.
      osm_ova_release(in);
      std::lock_guard<std::mutex> g(r->mu);
      r->sess_events.push_back(e);
    },
    [](mrl_mxtp_trans_t*, uint32_t, uint32_t, uint32_t, cir_stat_t*, void* u) {
      auto* r = static_cast<Rec*>(u);
      std::lock_guard<std::mutex> g(r->mu);
      r->sess_stats++;
    },
};

// Polls about every 2 ms on the caller's thread and returns false once the deadline has passed
// with pred still false. Many predicates lock a record's mutex, so the caller must not hold that
// mutex while waiting; std::mutex is not recursive.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One end: its call's queue, a real media channel over a loopback pair, the
// transport and what its callbacks received.
struct End {
  osm_workqueue_t* wq = nullptr;
  MrlMchanLoop loop;
  mrl_mxtp_trans_t* trans = nullptr;
  Rec rec;

  // The transport keeps the address of rec as its callback argument, so an End must stay where it
  // was built. The tests hold it as a local or through unique_ptr.
  explicit End(uint32_t data_flags) {
    wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
    trans = mrl_mxtp_trans_create("DATA", nullptr, wq, Engine(), 1, data_flags, &kCb, &kDataCb, &rec);
  }
  // The order matters. Media delivery stops first; an open transport is closed on its queue and
  // gets up to 3 s to leave OPENED; the queue is drained before and after the release, so that
  // late callbacks still find the transport's queue and rec. The queue goes last, and the members
  // are destroyed after this body.
  ~End() {
    loop.OnMedia(nullptr);
    On([&] {
      if (mrl_mxtp_trans_get_status(trans) == MRL_MXTP_TRANS_OPENED) mrl_mxtp_trans_close(trans);
    });
    WaitFor([&] { return mrl_mxtp_trans_get_status(trans) != MRL_MXTP_TRANS_OPENED; }, 3000);
    Sync();
    if (trans) mrl_mxtp_trans_release(trans);
    Sync();
    osm_workqueue_release(wq);
  }
  // Runs fn on the call's queue and returns when it is done, which is why callers may capture
  // locals by reference and read results on the next line. The cast drops const for the void
  // pointer alone; the trampoline restores it before the call.
  void On(const std::function<void()>& fn) {
    osm_workqueue_sync(
        wq, [](void* p) { (*static_cast<const std::function<void()>*>(p))(); }, const_cast<std::function<void()>*>(&fn));
  }
  // An empty task used as a barrier: when it returns, the work queued on wq before it has run.
  void Sync() { osm_workqueue_sync(wq, [](void*) {}, nullptr); }
  uint32_t Status() { return mrl_mxtp_trans_get_status(trans); }
  // True means the open was accepted. OPENED is reached later, so callers go on to wait for the
  // status.
  bool Open(hld_entity_t* entity, mrl_config_t* config) {
    bool ok = false;
    On([&] { ok = mrl_mxtp_trans_open(trans, loop.mchan(), entity, config); });
    return ok;
  }
};

class MxtpTransTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Engine(), nullptr);
    config_ = mrl_config_create("mxtp-test");
  }
  void TearDown() override { mrl_config_release(config_); }
  mrl_config_t* config_ = nullptr;
};

// ---- keys -------------------------------------------------------------------------------------

TEST_F(MxtpTransTest, DerivedKeysMatchOpensslAndNeverReachTheLog) {
  // Set up before the transport exists, so that the lines of its creation, of the key setting and
  // of the open all go through the search below.
  LogCapture cap(5);
  End a(0);
  ASSERT_TRUE(a.trans && a.loop.ok());
  osm_bytes_t* enc = KeyBlock(30, 0x00);  // 00 01 ... 1d
  osm_bytes_t* dec = KeyBlock(30, 0x40);
  // The decryption block comes before the encryption block in this call. The checks below show
  // which is which: tx_key is derived from enc and rx_key from dec.
  a.On([&] { mrl_mxtp_trans_set_crypto(a.trans, 1, dec, enc); });
  ASSERT_TRUE(a.trans->tx_key && a.trans->rx_key);
  ASSERT_EQ(osm_mem_get_size(a.trans->tx_key), 30u);
  const std::string tx = Hex(a.trans->tx_key, 30), rx = Hex(a.trans->rx_key, 30);
  // Computes the expected key independently: HMAC-SHA256 over the block, keyed with DATA, the name
  // End gives its transport, cut from 32 bytes to the 30 of a key block.
  auto openssl = [](const osm_bytes_t* block) {
    std::string esc;
    char b[8];
    for (int i = 0; i < 30; ++i) {
      // Octal escapes carry bytes such as 0 through the shell, which could not hold them in a
      // string: 0x1d becomes \035. An escape takes four characters and a terminator, which fits in
      // b.
      snprintf(b, sizeof b, "\\%03o", block[i]);
      esc += b;
    }
    return Shell("printf '" + esc + "' | openssl dgst -sha256 -mac HMAC -macopt key:DATA -binary | head -c 30 | od -An -tx1 | tr -d ' \\n'");
  };
  EXPECT_EQ(tx, openssl(enc));
  // Fixed digits for the first 8 and the last 3 bytes pin the result without relying on the
  // openssl tool.
  EXPECT_EQ(tx.substr(0, 16), "7b52538933adf6ba");
  EXPECT_EQ(tx.substr(tx.size() - 6), "320c86");
  EXPECT_EQ(rx, openssl(dec));

  hld_entity_t* e = DataEntity(1);
  // The key search needs the log of a real open, where the derived keys are handed on to the
  // engine's RTP attributes.
  ASSERT_TRUE(a.Open(e, config_));
  ASSERT_TRUE(WaitFor([&] { return a.Status() == MRL_MXTP_TRANS_OPENED; }));
  ASSERT_EQ(a.trans->tx_attr.rtp.key_len, 30u);
  // No key byte, as hex (either case) or in the log's binary text, and no
  // Base64 of a derived key.
  const std::string b64_tx = Shell("printf '" + tx + "' | xxd -r -p | base64 -w0");
  const std::string b64_rx = Shell("printf '" + rx + "' | xxd -r -p | base64 -w0");
  // An empty needle is found at position 0 of any line, so a failed conversion would otherwise
  // look like a leaked key.
  ASSERT_FALSE(b64_tx.empty());
  for (const auto& l : cap.Lines()) {
    std::string upper = l.line;
    // The copy is lower-cased to match the digits Hex writes, so a key printed in capitals is
    // found too.
    for (char& c : upper) c = static_cast<char>(tolower(c));
    // Twelve digits are the first 6 bytes of a key, so a shortened dump is caught as well. The
    // blocks passed in are searched for along with the derived keys.
    for (const std::string& k : {tx, rx, Hex(enc, 30), Hex(dec, 30)}) EXPECT_EQ(upper.find(k.substr(0, 12)), std::string::npos) << l.line;
    // Base64 depends on case, so this searches the line as logged. Twelve characters stand for the
    // first 9 bytes.
    for (const std::string& k : {b64_tx, b64_rx}) EXPECT_EQ(l.line.find(k.substr(0, 12)), std::string::npos) << l.line;
    EXPECT_EQ(l.line.find(std::string(reinterpret_cast<const char*>(a.trans->tx_key), 8)), std::string::npos);
  }
  hld_entity_release(e);
  osm_mem_release(enc);
  osm_mem_release(dec);
}

// A suite is set in all four cases, and the open succeeds when both blocks are present and of a
// size the engine takes. Otherwise it fails at once and the transport stays in CREATED.
TEST_F(MxtpTransTest, ACryptoSuiteWithoutUsableKeysDoesNotOpen) {
  struct Case {
    const char* name;
    size_t enc_len, dec_len;  // 0: no block
    bool opens;
  };
  const Case kCases[] = {
      {"both keys", 30, 30, true},
      {"no encryption key", 0, 30, false},
      {"no decryption key", 30, 0, false},
      {"a key block the engine refuses", 32, 30, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The capture and the End are new for each case: a message from an earlier case must not
    // satisfy this one, and a transport that has opened does not open a second time.
    LogCapture cap(4);
    End a(0);
    osm_bytes_t* enc = c.enc_len ? KeyBlock(c.enc_len, 1) : nullptr;
    osm_bytes_t* dec = c.dec_len ? KeyBlock(c.dec_len, 2) : nullptr;
    a.On([&] { mrl_mxtp_trans_set_crypto(a.trans, 1, dec, enc); });
    hld_entity_t* e = DataEntity(2);
    EXPECT_EQ(a.Open(e, config_), c.opens);
    // Lets work queued by the open finish, so a late status change would show in the check that
    // follows.
    a.Sync();
    if (!c.opens) {
      EXPECT_EQ(a.Status(), MRL_MXTP_TRANS_CREATED);
    }
    // Picks out the last case, whose block is 2 bytes longer than the 30 the engine takes. There
    // the refusal must also appear in the log.
    if (c.enc_len == 32) {
      EXPECT_TRUE(cap.HasPart("Invalid key size"));
    }
    hld_entity_release(e);
    osm_mem_release(enc);
    osm_mem_release(dec);
  }
}

// ---- events, packets, rate ---------------------------------------------------------------------

class OpenedTransTest : public MxtpTransTest {
 protected:
  void SetUp() override {
    MxtpTransTest::SetUp();
    // Accepts the presentation service. The fixture sets no crypto, so the transport opens without
    // keys.
    end_ = std::make_unique<End>(MRL_MXTP_TRANS_FLAG_ACCEPT_PRESENTATION);
    entity_ = DataEntity(2, 300);
    ASSERT_TRUE(end_->Open(entity_, config_));
    ASSERT_TRUE(WaitFor([&] { return end_->Status() == MRL_MXTP_TRANS_OPENED; }));
  }
  void TearDown() override {
    // The End goes first: its destructor closes the transport and waits for it, while the entity
    // and the configuration it was opened with still exist.
    end_.reset();
    hld_entity_release(entity_);
    MxtpTransTest::TearDown();
  }
  // Plays the engine's announcement of a new incoming session by posting the event on the
  // transport's own event queue. The values go in the order the handler reads them: stream id,
  // service name, and a zero.
  void Incoming(uint32_t id, const char* svc) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "test-incoming");
    osm_ova_put(ova, id);
    // The length counts the terminator, so the receiver gets a complete C string: 4 bytes for
    // "app".
    osm_ova_put_bytes(ova, svc, static_cast<int32_t>(strlen(svc) + 1));
    osm_ova_put(ova, 0u);
    const cir_event_src_t src{CIR_EVENT_SRC_MXTP, end_->trans->cir};
    cir_event_dispatch_async_with_ova_param(end_->trans->evtq, CIR_EVENT_MXTP_TRANS_SESS_INCOMING, nullptr, &src, ova);
    osm_ova_release(ova);
    // The event is handled asynchronously. Waiting here lets callers check the record as soon as
    // this returns.
    end_->Sync();
  }
  std::unique_ptr<End> end_;
  hld_entity_t* entity_ = nullptr;
};

TEST_F(OpenedTransTest, IncomingSessionsByStreamId) {
  struct Case {
    uint32_t id;
    const char* svc;
    bool to_call;
    const char* log;
  };
  // 100 and 1000 are the inclusive ends of the range handed to the call; 99 and 1001 lie just
  // outside it. Outside the range the log text depends on the service: id 1001 is unsupported for
  // QUARN but invalid for app.
  const Case kCases[] = {
      {100, "app", true, nullptr},
      {1000, "app", true, nullptr},
      {99, "QUARN", false, "mmxtp_trans[DATA] incoming[QUARN:99] is unsupported"},
      {1001, "QUARN", false, "mmxtp_trans[DATA] incoming[QUARN:1001] is unsupported"},
      {1001, "app", false, "mmxtp_trans[DATA] incoming[app:1001] is invalid"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    LogCapture cap(4);
    // The record grows over the cases, so the check is on the increase: the size goes 1, 2 and
    // then stays at 2 for the three refused ones.
    const size_t before = end_->rec.incoming.size();
    Incoming(c.id, c.svc);
    std::lock_guard<std::mutex> g(end_->rec.mu);
    EXPECT_EQ(end_->rec.incoming.size(), before + (c.to_call ? 1 : 0));
    if (c.to_call) {
      EXPECT_EQ(end_->rec.incoming.back(), std::make_pair(std::string(c.svc), c.id));
    }
    if (c.log) {
      EXPECT_TRUE(cap.Has("mMXTP", c.log)) << c.log;
    }
  }
}

// What real data sessions on the transport report to their status handler.
struct DsessRec {
  std::mutex mu;
  std::vector<int32_t> statuses;
  // Returns a copy made under the lock, so the caller can compare it while the handler goes on
  // adding.
  std::vector<int32_t> Statuses() {
    std::lock_guard<std::mutex> g(mu);
    return statuses;
  }
};

// Events of an engine session that carries a data session go to that data
// session (requested pause and resume do not; a sending one gets no user-id
// query); the transport's statistics request reaches every attached data
// session, whose engine session then reports its statistics.
TEST_F(OpenedTransTest, DataSessionsGetTheirEngineSessionsEvents) {
  // Registered so that a query exists which could be passed on. The injected events belong to a
  // sending session, and the log check below shows that it is not offered the query.
  auto query = [](void*, uint32_t, void*) -> mrl_peer_id_t* { return nullptr; };
  int ctx = 0;
  end_->On([&] { mrl_mxtp_trans_register_userid_query_cb(end_->trans, query, &ctx); });
  osm_workqueue_t* cbq = osm_workqueue_create(nullptr, "ds-cbq", 1);
  DsessRec rec[2];
  // The two queues differ: wq is the call's queue, on which the test creates the sessions, and
  // cb_wq takes their callbacks. The handler captures nothing and finds its record through
  // user_data.
  auto param = [&](DsessRec* r, uint32_t id) {
    mrl_data_sess_param_t p{};
    p.wq = end_->wq;
    p.cb_wq = cbq;
    p.svc_id = "app";
    p.stream_id = id;
    p.on_status = [](const mrl_data_sess_status_evt_t* e, void* u) {
      auto* d = static_cast<DsessRec*>(u);
      std::lock_guard<std::mutex> g(d->mu);
      d->statuses.push_back(e->status);
    };
    p.user_data = r;
    return p;
  };
  // The call's queue comes first, because handling an event there posts the status to cbq. The
  // other way round, a status could still be on its way when this returns.
  auto sync = [&] {
    end_->Sync();
    osm_workqueue_sync(cbq, [](void*) {}, nullptr);
  };
  mrl_data_sess_t *tx = nullptr, *other = nullptr;
  {
    const mrl_data_sess_param_t ptx = param(&rec[0], 201), pother = param(&rec[1], 202);
    end_->On([&] {
      tx = _mrl_data_sess_tx_create(end_->trans->cir, &ptx);
      other = _mrl_data_sess_tx_create(end_->trans->cir, &pother);
    });
  }
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(other, nullptr);
  // A bare engine session whose events carry the data session, as an opened one's do.
  cir_mxtp_sess_t* tx_s = nullptr;
  end_->On([&] { tx_s = cir_mxtp_sess_tx_create(end_->trans->cir, 200, "app", 0); });
  ASSERT_NE(tx_s, nullptr);
  LogCapture qcap(4);
  // This link is how an engine event finds its data session: events whose source is tx_s are
  // reported by tx, although tx itself is not opened here.
  cir_mxtp_sess_set_userdata(tx_s, tx);
  for (uint32_t id : {CIR_EVENT_MXTP_SESS_OPENED, CIR_EVENT_MXTP_SESS_PAUSED, CIR_EVENT_MXTP_SESS_REQUESTED_PAUSE,
                      CIR_EVENT_MXTP_SESS_REQUESTED_RESUME, CIR_EVENT_MXTP_SESS_CLOSING}) {
    const cir_event_src_t src{CIR_EVENT_SRC_MXTP, tx_s};
    cir_event_dispatch_async_with_void_param(end_->trans->evtq, id, nullptr, &src, nullptr);
    // Waiting after each event keeps the reported order fixed. Five events go in and three
    // statuses are expected.
    sync();
  }
  EXPECT_EQ(rec[0].Statuses(), (std::vector<int32_t>{MRL_DATA_SESS_STATUS_OPENED, MRL_DATA_SESS_STATUS_PAUSED,
                                                     MRL_DATA_SESS_STATUS_CLOSING}))
      << "requested pause and resume are ignored";
  // The session would assert at a user-id query meant for receiving sessions.
  EXPECT_FALSE(qcap.HasPart("Invalid direction for register userid query")) << "only a receiving session gets the query";
  {
    std::lock_guard<std::mutex> g(end_->rec.mu);
    EXPECT_TRUE(end_->rec.sess_events.empty()) << "nothing goes to the data-service callbacks";
  }
  end_->On([&] {
    // The link is cleared before the release, so that an event raised by releasing the engine
    // session cannot reach tx.
    cir_mxtp_sess_set_userdata(tx_s, nullptr);
    cir_mxtp_sess_release(tx_s);
  });

  // Opened sending sessions, attached: each reports its own statistics
  // once the transport asks (the first value counts the frames taken).
  std::vector<mrl_data_sess_t*> opened;
  // Sessions 210 and 211 share rec[0], which is fine here because its statuses were compared above
  // and are not looked at again.
  for (int i = 0; i < 2; ++i) {
    const mrl_data_sess_param_t p = param(&rec[0], 210 + i);
    mrl_data_sess_t* s = nullptr;
    end_->On([&] { s = _mrl_data_sess_tx_create(end_->trans->cir, &p); });
    ASSERT_NE(s, nullptr);
    opened.push_back(s);
    ASSERT_TRUE(mrl_data_sess_open(s, nullptr, nullptr));
    ASSERT_TRUE(WaitFor([&] { return mrl_data_sess_get_status(s) == MRL_DATA_SESS_STATUS_OPENED; }));
    const mrl_data_sess_send_frm_t frm{"abc", 3, 1, 0};
    // The frame makes the statistics non-zero. Without it reported() could not tell a report of
    // zeros from no report.
    ASSERT_TRUE(mrl_data_sess_send_frame(s, &frm));
  }
  LogCapture cap(4);
  end_->On([&] {
    for (mrl_data_sess_t* s : opened) mrl_mxtp_trans_attach_sess(end_->trans, s);
    // A session that was created but not opened is attached as well, so the statistics request
    // also meets one that has nothing to report.
    mrl_mxtp_trans_attach_sess(end_->trans, other);
  });
  EXPECT_TRUE(cap.Has("mMXTP", "mmxtp_trans[DATA] attached sess [TX202app]"));
  // The array starts at zero, so a sum above zero means that the data session has received a
  // report from its engine session.
  auto reported = [](mrl_data_sess_t* s) {
    uint64_t v[4] = {};
    mrl_data_sess_get_stat(s, v);
    return v[0] + v[1] + v[2] + v[3] > 0;
  };
  for (mrl_data_sess_t* s : opened) EXPECT_FALSE(reported(s)) << "no report before the request";
  // The request returns before the reports are in: they travel through the queues, which is why
  // the loop below drains both on each poll.
  end_->On([&] { mrl_mxtp_trans_update_stat(end_->trans); });
  for (mrl_data_sess_t* s : opened) {
    EXPECT_TRUE(WaitFor([&] {
      sync();
      return reported(s);
    }, 5000)) << mrl_data_sess_get_desc(s);
  }
  for (mrl_data_sess_t* s : opened) mrl_data_sess_release(s);
  mrl_data_sess_release(tx);
  mrl_data_sess_release(other);
  // The opened sessions live until their engine sessions close with the
  // transport; their handlers' records and queue stay until then.
  end_->On([&] { mrl_mxtp_trans_close(end_->trans); });
  EXPECT_TRUE(WaitFor([&] { return end_->Status() != MRL_MXTP_TRANS_OPENED; }));
  // A second round catches work that tasks of the first round posted back to a queue already
  // drained. After it cbq can go.
  sync();
  sync();
  osm_workqueue_release(cbq);
}

TEST_F(OpenedTransTest, ReceivedPacketsAndStatusChecks) {
  // A minimal RTP packet: 0x80 is version 2 with no padding, extension or contributing sources,
  // followed by the payload type with the marker bit clear. The header takes 12 bytes, leaving 28
  // zero bytes of payload.
  uint8_t pkt[40] = {0x80, kPt};
  // Writes the SSRC in network byte order into bytes 8 to 11, so 0xB1B1 gives 00 00 b1 b1. The
  // result tells whether the transport took the packet as its own, not whether the engine could
  // use it.
  auto put = [&](uint32_t ssrc) {
    pkt[8] = static_cast<uint8_t>(ssrc >> 24);
    pkt[9] = static_cast<uint8_t>(ssrc >> 16);
    pkt[10] = static_cast<uint8_t>(ssrc >> 8);
    pkt[11] = static_cast<uint8_t>(ssrc);
    cir_rtp_pkt_info_t info{};
    EXPECT_EQ(cir_rtp_parse_pkt(pkt, sizeof pkt, &info), 1);
    return mrl_mxtp_trans_put_rcvd_rtp(end_->trans, &info, pkt, sizeof pkt);
  };
  // The answer receives with the remote id.
  EXPECT_EQ(mrl_mxtp_trans_get_rx_srcid(end_->trans), kSrcB);
  EXPECT_EQ(mrl_mxtp_trans_get_tx_srcid(end_->trans), kSrcA);
  EXPECT_FALSE(put(0x1234)) << "another SSRC is not the transport's";
  EXPECT_TRUE(put(kSrcB));
  // One of the two packets got past the SSRC check. The zero payload may count as passed or as
  // failed, so the sum is compared.
  EXPECT_EQ(end_->rec.rx_passed + end_->rec.failed, 1u);

  // Before OPENED a packet of the right SSRC is taken and dropped.
  End fresh(0);
  // Set by hand because this transport has not been opened with an entity. The packet then gets
  // past the SSRC check and is stopped by the status check, which is what is tested here.
  fresh.trans->rx_attr.ssrc = kSrcB;
  {
    LogCapture cap(4);
    cir_rtp_pkt_info_t info{};
    // The buffer still carries kSrcB from the last put().
    cir_rtp_parse_pkt(pkt, sizeof pkt, &info);
    EXPECT_TRUE(mrl_mxtp_trans_put_rcvd_rtp(fresh.trans, &info, pkt, sizeof pkt));
    EXPECT_TRUE(cap.Has("mMXTP", "mmxtp_trans[DATA] invalid status, curr=CREATED"));
    EXPECT_EQ(fresh.rec.rx_passed + fresh.rec.failed, 0u);
  }
  // An open after OPENED fails.
  EXPECT_FALSE(end_->Open(entity_, config_));
  EXPECT_EQ(end_->Status(), MRL_MXTP_TRANS_OPENED);
}

TEST_F(OpenedTransTest, SetBitrateIsCappedAtTheMaximum) {
  const mrl_rctrl_unit_iface_t* iface = mrl_mxtp_trans_get_rctrl_unit_iface(end_->trans);
  ASSERT_TRUE(iface && iface->set_bitrate && iface->get_flags);
  EXPECT_EQ(iface->get_flags(end_->trans), 0u) << "a fixed unit that does not probe";
  // With this entry null, a caller of the interface has to check it before reporting a loss rate.
  EXPECT_EQ(iface->set_loss_rate, nullptr);
  struct Case {
    // The target is in kbit/s and the result in bit/s: 120 gives 120000, while 1000 is cut to the
    // 300000 that follows from the entity's 300 kbit/s.
    uint32_t target_kbps, want_max_bps;
  };
  for (const Case& c : {Case{1000, 300000}, Case{120, 120000}, Case{300, 300000}}) {
    mrl_rctrl_unit_result_t r{};
    uint32_t ret = 0;
    end_->On([&] { ret = iface->set_bitrate(end_->trans, 0, c.target_kbps, &r); });
    EXPECT_EQ(r.max_bps, c.want_max_bps) << c.target_kbps;
    EXPECT_EQ(ret, c.want_max_bps);
    EXPECT_FALSE(r.has_red);
  }
  mrl_rctrl_unit_desc_t d{};
  // Side 1 describes the sending half and side 2 the receiving half. In the answer role they carry
  // the local and the remote id.
  mrl_mxtp_trans_get_rctrl_unit_desc(end_->trans, 1, &d);
  EXPECT_EQ(d.dir, MRL_RCTRL_UNIT_DIR_SEND);
  EXPECT_EQ(d.srcid, kSrcA);
  EXPECT_EQ(d.pt, static_cast<int32_t>(kPt));
  EXPECT_STREQ(d.name, "DATA");
  mrl_mxtp_trans_get_rctrl_unit_desc(end_->trans, 2, &d);
  EXPECT_EQ(d.dir, MRL_RCTRL_UNIT_DIR_RECV);
  EXPECT_EQ(d.srcid, kSrcB);
}

// ---- two ends over the link simulator ---------------------------------------------------------

class TwoEndsTest : public MxtpTransTest {
 protected:
  void SetUp() override {
    MxtpTransTest::SetUp();
    // The two ends differ in this flag: A accepts the presentation service and B does not. The
    // main test relies on both.
    a_ = std::make_unique<End>(MRL_MXTP_TRANS_FLAG_ACCEPT_PRESENTATION);
    b_ = std::make_unique<End>(0);
    ASSERT_TRUE(a_->trans && b_->trans && a_->loop.ok() && b_->loop.ok());
    cir_link_sim_params_t p{};
    // Both directions get the same settings: 10 ms of delay and a loss of one packet in twenty on
    // average.
    p.base_delay_ms = 10;
    p.loss = 0.05;
    sim_ = cir_link_sim_create(&p, &p, 7);
    // Forward is from A to B and backward from B to A. Pump uses the same mapping to choose the
    // receiver.
    a_->loop.OnMedia([this](const uint8_t* pkt, size_t n) { Put(CIR_LINK_SIM_FWD, pkt, n); });
    b_->loop.OnMedia([this](const uint8_t* pkt, size_t n) { Put(CIR_LINK_SIM_BWD, pkt, n); });
    // Started before the transports open, so packets sent from the first moment are carried.
    pump_ = std::thread([this] { Pump(); });
    osm_bytes_t* k1 = KeyBlock(30, 0x10);
    osm_bytes_t* k2 = KeyBlock(30, 0x50);
    // The blocks are crossed: A decrypts with k1 and encrypts with k2, B the reverse, so what one
    // end derives for sending the other derives for receiving.
    a_->On([&] { mrl_mxtp_trans_set_crypto(a_->trans, 1, k1, k2); });
    b_->On([&] { mrl_mxtp_trans_set_crypto(b_->trans, 1, k2, k1); });
    osm_mem_release(k1);
    osm_mem_release(k2);
    ea_ = DataEntity(1);
    eb_ = DataEntity(2);
    ASSERT_TRUE(a_->Open(ea_, config_));
    ASSERT_TRUE(b_->Open(eb_, config_));
    ASSERT_TRUE(WaitFor([&] { return a_->Status() == MRL_MXTP_TRANS_OPENED && b_->Status() == MRL_MXTP_TRANS_OPENED; }));
  }
  // Tears down from the sources inward. No more packets enter the link, then the pump thread ends,
  // and after that the two ends and the simulator it uses can go.
  void TearDown() override {
    a_->loop.OnMedia(nullptr);
    b_->loop.OnMedia(nullptr);
    stop_ = true;
    // TearDown also runs after a SetUp that stopped at a failed assertion, when the thread may not
    // have been started and the simulator may still be null.
    if (pump_.joinable()) pump_.join();
    a_.reset();
    b_.reset();
    if (sim_) cir_link_sim_release(sim_);
    hld_entity_release(ea_);
    hld_entity_release(eb_);
    MxtpTransTest::TearDown();
  }
  // Called from the media threads of both ends while Pump reads the simulator, hence the lock.
  // Packets are counted before the link can drop them. The time comes from the same clock that
  // Pump delivers by.
  void Put(int32_t dir, const uint8_t* pkt, size_t n) {
    std::lock_guard<std::mutex> g(sim_mu_);
    (dir == CIR_LINK_SIM_FWD ? far_a_ : far_b_)++;
    cir_link_sim_put(sim_, dir, pkt, n, osm_time_get_mono_ns());
  }
  struct Due {
    int32_t dir;
    std::vector<uint8_t> bytes;
  };
  // Due packets are collected under the lock and handed over after it is released. If a transport
  // answered on this thread, it would come back through Put, which takes the same mutex.
  void Pump() {
    while (!stop_) {
      std::vector<Due> due;
      {
        std::lock_guard<std::mutex> g(sim_mu_);
        cir_link_sim_deliver(
            sim_, osm_time_get_mono_ns(),
            [](void* u, int32_t dir, const uint8_t* p, size_t n, int64_t) {
              static_cast<std::vector<Due>*>(u)->push_back({dir, std::vector<uint8_t>(p, p + n)});
            },
            &due);
      }
      for (Due& d : due) {
        End& to = d.dir == CIR_LINK_SIM_FWD ? *b_ : *a_;
        cir_rtp_pkt_info_t info{};
        // Anything that does not parse as RTP is skipped and not counted as taken.
        if (cir_rtp_parse_pkt(d.bytes.data(), d.bytes.size(), &info) != 1) continue;
        if (mrl_mxtp_trans_put_rcvd_rtp(to.trans, &info, d.bytes.data(), static_cast<uint32_t>(d.bytes.size())))
          (d.dir == CIR_LINK_SIM_FWD ? taken_b_ : taken_a_)++;
      }
      // Short against the link's 10 ms delay, and it leaves the mutex free for the media threads.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  uint64_t FarA() {
    std::lock_guard<std::mutex> g(sim_mu_);
    return far_a_;
  }
  uint64_t FarB() {
    std::lock_guard<std::mutex> g(sim_mu_);
    return far_b_;
  }
  // The media threads put into the link while the test reads it.
  uint64_t Dropped(int32_t dir) {
    std::lock_guard<std::mutex> g(sim_mu_);
    return cir_link_sim_dropped(sim_, dir);
  }

  std::unique_ptr<End> a_, b_;
  hld_entity_t* ea_ = nullptr;
  hld_entity_t* eb_ = nullptr;
  cir_link_sim_t* sim_ = nullptr;
  std::mutex sim_mu_;
  uint64_t far_a_ = 0, far_b_ = 0;
  // Written by the pump thread and read by the test without sim_mu_, hence atomic, unlike far_a_
  // and far_b_.
  std::atomic<uint64_t> taken_a_{0}, taken_b_{0};
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

TEST_F(TwoEndsTest, APresentationMessageArrivesWholeAndBothEndsClose) {
  LogCapture dbg(4);
  // A query that names the sender of every source id.
  mrl_mxtp_trans_register_userid_query_cb(
      a_->trans,
      [](void*, uint32_t srcid, void*) {
        // The name is derived from the source id, 7 giving "user-7", so the test can check that
        // each frame carries the user that belongs to its id. The temporary string lives until the
        // create call has returned.
        return mrl_peer_id_create_with_str(("user-" + std::to_string(srcid)).c_str(), nullptr);
      },
      nullptr);
  // B opens the presentation service's two streams towards A, which accepts.
  b_->On([&] {
    mrl_mxtp_trans_open_send_sess(b_->trans, 3, 0, 0);
    mrl_mxtp_trans_open_send_sess(b_->trans, 4, 0, 5000);
  });
  ASSERT_TRUE(WaitFor([&] { return mrl_mxtp_trans_sess_is_opened(b_->trans, 4, 1); }));
  std::vector<uint8_t> msg(1 << 20);
  // i * 7 alone repeats every 256 bytes. The second term shifts the pattern by one for each 4 KiB
  // block: byte 0 is 0 and byte 4096 is 1. The 256 blocks of the message all differ, so a lost,
  // repeated or swapped one is noticed.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  // The engine's message sessions carry at most 128 KiB per message: the
  // message goes as eight of them, which must arrive complete and in order.
  cir_frame_zone_t* fz = cir_mxtp_trans_get_frame_zone(b_->trans->cir);
  constexpr size_t kPart = CIR_MXTP_SESS_MAX_MESSAGE_SIZE;
  // 1 MiB divides evenly by 128 KiB, so the loop copies full parts and needs no shorter last one.
  for (size_t off = 0; off < msg.size(); off += kPart) {
    cir_frame_t* f = cir_frame_create_data(fz, static_cast<uint32_t>(kPart), "--", __LINE__);
    ASSERT_NE(f, nullptr);
    memcpy(cir_frame_get_pkt(f), msg.data() + off, kPart);
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(kPart));
    cir_frame_get_desc(f)->u.data.media_time = osm_time_get_mono_ns();
    mrl_mxtp_trans_send_data(b_->trans, 4, f);
    // Gives up the test's own reference; the transport was handed the frame in the call before.
    cir_frame_release(f, nullptr, "test");
  }
  const size_t parts = msg.size() / kPart;
  const bool arrived = WaitFor([&] {
    std::lock_guard<std::mutex> g(a_->rec.mu);
    return a_->rec.data.size() >= parts;
  }, 30000);
  // Prints the log and the packet counts before the assertion ends the test. They show how far
  // packets got: sent, put on the link, taken by the other end.
  if (!arrived) {
    for (const auto& l : dbg.Lines()) printf("%s\n", l.line.c_str());
    printf("failed a=%llu b=%llu\n", (unsigned long long)a_->rec.failed.load(), (unsigned long long)b_->rec.failed.load());
    printf("farA=%llu farB=%llu takenA=%llu takenB=%llu a.rx=%llu b.tx=%llu\n", (unsigned long long)FarA(), (unsigned long long)FarB(), (unsigned long long)taken_a_.load(), (unsigned long long)taken_b_.load(), (unsigned long long)a_->rec.rx_passed.load(), (unsigned long long)b_->rec.tx_passed.load());
  }
  ASSERT_TRUE(arrived);
  {
    std::lock_guard<std::mutex> g(a_->rec.mu);
    // An exact count: a part delivered twice fails here, although the wait above was satisfied
    // with eight or more.
    ASSERT_EQ(a_->rec.data.size(), parts);
    std::vector<uint8_t> got;
    for (const auto& d : a_->rec.data) {
      EXPECT_EQ(d.svc, MRL_MXTP_TRANS_SVC_PRESENTATION);
      EXPECT_EQ(d.stream, 4u);
      EXPECT_EQ(d.userid, "user-" + std::to_string(d.srcid));
      got.insert(got.end(), d.bytes.begin(), d.bytes.end());
    }
    EXPECT_TRUE(got == msg) << "the message arrives whole";
    EXPECT_EQ(a_->rec.activated, std::vector<uint32_t>{MRL_MXTP_TRANS_SVC_PRESENTATION}) << "once for two sessions";
  }
  EXPECT_GT(Dropped(CIR_LINK_SIM_FWD), 0u) << "the link lost packets on the way";
  // Every packet was counted where it passed.
  ASSERT_TRUE(WaitFor([&] { return b_->rec.tx_passed.load() == FarB(); }, 3000)) << b_->rec.tx_passed << " " << FarB();

  // A's send session on stream 4 is refused by B, whose data flags do not
  // accept the presentation service: A's session sees the close.
  a_->On([&] { mrl_mxtp_trans_open_send_sess(a_->trans, 4, 0, 0); });
  {
    // The content of this frame is not set, because what counts is the close that A sees on the
    // stream.
    cir_frame_t* f = cir_frame_create_data(cir_mxtp_trans_get_frame_zone(a_->trans->cir), 64, "--", __LINE__);
    cir_frame_set_pkt_layout(f, 0, 64);
    cir_frame_get_desc(f)->u.data.media_time = osm_time_get_mono_ns();
    mrl_mxtp_trans_send_data(a_->trans, 4, f);
    cir_frame_release(f, nullptr, "test");
  }
  const bool refused = WaitFor([&] {
    std::lock_guard<std::mutex> g(a_->rec.mu);
    // Looks for a status event (kind 0) on A's sending side (dir 1) that reports CLOSING for
    // stream 4.
    for (const auto& e : a_->rec.sess_events)
      if (e.stream == 4 && e.dir == 1 && e.kind == 0 && e.value == CIR_MXTP_SESS_CLOSING) return true;
    return false;
  });
  if (!refused) {
    std::lock_guard<std::mutex> g(a_->rec.mu);
    for (const auto& e : a_->rec.sess_events)
      printf("evt svc=%u dir=%u stream=%u kind=%u value=%u reason=%s\n", e.svc, e.dir, e.stream, e.kind, e.value, e.reason.c_str());
    for (const auto& l : dbg.Lines())
      if (l.line.find("UnknownStrmID") != std::string::npos || l.line.find("(TX)4") != std::string::npos ||
          l.line.find("mMXTP") != std::string::npos)
        printf("%s\n", l.line.c_str());
  }
  ASSERT_TRUE(refused);
  // A peer's real data session (id 100) reaches B's session-incoming callback.
  cir_mxtp_sess_t* s100 = nullptr;
  a_->On([&] {
    // Opened directly on A's engine transport, not through the call's send-session function. Id
    // 100 is the lowest one that B hands to its call.
    s100 = cir_mxtp_sess_tx_create(a_->trans->cir, 100, "app", 0);
    if (s100) cir_mxtp_sess_open(s100, nullptr);
  });
  ASSERT_NE(s100, nullptr);
  ASSERT_TRUE(WaitFor([&] { return cir_mxtp_sess_get_status(s100) == CIR_MXTP_SESS_OPENED; }));
  {
    cir_frame_t* g = cir_frame_create_data(cir_mxtp_trans_get_frame_zone(a_->trans->cir), 100, "--", __LINE__);
    cir_frame_set_pkt_layout(g, 0, 100);
    cir_frame_get_desc(g)->u.data.media_time = osm_time_get_mono_ns();
    a_->On([&] { cir_mxtp_sess_send_frame(s100, g); });
    cir_frame_release(g, nullptr, "test");
  }
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(b_->rec.mu);
    // It must be the first entry, so the refused stream 4 must not have been reported to B's call
    // as an incoming session.
    return !b_->rec.incoming.empty() && b_->rec.incoming[0] == std::make_pair(std::string("app"), 100u);
  }));
  // Released before the transport it was created on is closed.
  a_->On([&] { cir_mxtp_sess_release(s100); });

  // Each side's call closes its own transport (the engine carries no
  // transport close to the peer): both end in CLOSED with their statistics.
  a_->On([&] { mrl_mxtp_trans_close(a_->trans); });
  ASSERT_TRUE(WaitFor([&] { return a_->Status() == MRL_MXTP_TRANS_CLOSED; }));
  b_->On([&] { mrl_mxtp_trans_close(b_->trans); });
  ASSERT_TRUE(WaitFor([&] { return b_->Status() == MRL_MXTP_TRANS_CLOSED; }));
  for (End* e : {a_.get(), b_.get()}) {
    std::lock_guard<std::mutex> g(e->rec.mu);
    EXPECT_EQ(e->rec.stats, 1);
    // Comparing the whole list also rules out a repeated or an additional status between open and
    // close.
    EXPECT_EQ(e->rec.statuses, (std::vector<uint32_t>{MRL_MXTP_TRANS_OPENED, MRL_MXTP_TRANS_CLOSED}));
  }
}

}  // namespace

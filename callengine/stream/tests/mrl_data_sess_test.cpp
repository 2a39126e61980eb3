// Data sessions over the real MXTP transport of the media engine: names;
// open, send and destination checks of a send session; delivery, pending
// list, its expiry (dispatch-layer test clock) and its bound for a receive
// session; the MXTP events as statuses, statistics and exceptions; the
// rejection texts; a receive session that goes while its MXTP session still
// receives; a refused send session whose transport closes before it does;
// and two transports joined through real call media
// channels over loopback, with 5 % of the packets lost on the way, carrying
// messages from a send session to a receive session.
#include "callengine/stream/mrl_data_sess.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/stream/mrl_data_sess_int.h"
#include "callengine/testing/mrl_mchan_loop.h"
#include "media/core/cir_event.h"
#include "media/streams/cir_stat.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_mxtp_sess.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr uint32_t kSrcA = 0xA1A1, kSrcB = 0xB1B1, kPt = 101;

cir_inst_t* Engine() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

hld_entity_t* DataEntity(uint32_t role) {
  hld_entity_t* e = hld_entity_create(nullptr, "e");
  e->role = role;
  const int i = hld_entity_add_named_session(e, "D", 3);
  hld_entity_sess_add_pmap(e, i, "data");
  hld_entity_set_rtp(e, i, kPt, kSrcA, kSrcB);
  hld_entity_sess_set_directional_br(e, i, 1, 20000);
  return e;
}

// What the sessions handed their creator.
struct Rec {
  std::mutex mu;
  std::vector<std::string> order;  // "status:N:reason", "stat", "ex:N:on"
  struct Frame {
    std::vector<uint8_t> bytes;
    uint8_t flag;
    uint64_t ts;
    std::string user, svc;
    bool has_user, has_svc;
  };
  std::vector<Frame> frames;
  std::vector<int32_t> completions;
  std::map<std::string, uint32_t> members;  // destination query: "user@svc" -> id
  std::map<uint32_t, std::string> senders;  // source query: id -> user
  const void* last_stat = nullptr;
  size_t Frames() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
  std::vector<int32_t> Completions() {
    std::lock_guard<std::mutex> g(mu);
    return completions;
  }
};

void OnStatus(const mrl_data_sess_status_evt_t* e, void* u) {
  auto* r = static_cast<Rec*>(u);
  // The session already shows the status it tells of (a user told OPENED
  // may send at once).
  const int32_t now = mrl_data_sess_get_status(e->sess);
  std::lock_guard<std::mutex> g(r->mu);
  r->order.push_back("status:" + std::to_string(e->status) + ":" + std::to_string(e->close_reason));
  if (now != e->status) r->order.push_back("shown:" + std::to_string(now));
}
void OnStat(const mrl_data_sess_stat_evt_t* e, void* u) {
  auto* r = static_cast<Rec*>(u);
  std::lock_guard<std::mutex> g(r->mu);
  r->order.push_back(e->stat ? "stat" : "stat-null");
}
void OnException(const mrl_data_sess_exception_evt_t* e, void* u) {
  auto* r = static_cast<Rec*>(u);
  std::lock_guard<std::mutex> g(r->mu);
  r->order.push_back("ex:" + std::to_string(e->exception) + ":" + (e->on ? "on" : "off"));
}
uint32_t QueryDest(const char* user, const char* svc, void* u) {
  auto* r = static_cast<Rec*>(u);
  std::lock_guard<std::mutex> g(r->mu);
  auto it = r->members.find(std::string(user ? user : "") + "@" + (svc ? svc : ""));
  return it == r->members.end() ? 0 : it->second;
}
mrl_peer_id_t* QuerySrc(void*, uint32_t srcid, void* u) {
  auto* r = static_cast<Rec*>(u);
  std::lock_guard<std::mutex> g(r->mu);
  auto it = r->senders.find(srcid);
  return it == r->senders.end() ? nullptr : mrl_peer_id_create_with_str(it->second.c_str(), "svc-x");
}
void OnRx(mrl_data_sess_t*, mrl_data_sess_rcvd_data_t* d, void* u) {
  auto* r = static_cast<Rec*>(u);
  std::lock_guard<std::mutex> g(r->mu);
  r->frames.push_back({std::vector<uint8_t>(d->data, d->data + d->len), d->flag, d->timestamp,
                       d->src_userid ? d->src_userid : "", d->src_svc_id ? d->src_svc_id : "", d->src_userid != nullptr,
                       d->src_svc_id != nullptr});
}
void OnDone(int32_t result, void* u) {
  auto* r = static_cast<Rec*>(u);
  std::lock_guard<std::mutex> g(r->mu);
  r->completions.push_back(result);
}

// One end: its call's queue, a real media channel over a loopback pair and
// the data transport.
struct End {
  osm_workqueue_t* wq = nullptr;
  osm_workqueue_t* cbq = nullptr;
  osm_evtq_t* evtq = nullptr;
  MrlMchanLoop loop;
  mrl_mxtp_trans_t* trans = nullptr;
  mrl_mxtp_trans_cb_t cb{};
  mrl_mxtp_trans_data_svc_cb_t dcb{};
  std::mutex mu;
  std::vector<std::pair<std::string, uint32_t>> incoming;

  End() {
    wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
    cbq = osm_workqueue_create(nullptr, "mrl-cbq", 1);
    evtq = osm_evtq_create(nullptr, "call-evtq");
    cb.on_sess_incoming = [](mrl_mxtp_trans_t*, const mrl_mxtp_trans_incoming_t* in, void* u) {
      auto* e = static_cast<End*>(u);
      std::lock_guard<std::mutex> g(e->mu);
      e->incoming.emplace_back(in->svc_id ? in->svc_id : "", in->stream_id);
    };
    trans = mrl_mxtp_trans_create("DATA", nullptr, wq, Engine(), 1, 0, &cb, &dcb, this);
  }
  ~End() {
    loop.OnMedia(nullptr);
    On([&] {
      if (mrl_mxtp_trans_get_status(trans) == MRL_MXTP_TRANS_OPENED) mrl_mxtp_trans_close(trans);
    });
    WaitFor([&] { return mrl_mxtp_trans_get_status(trans) != MRL_MXTP_TRANS_OPENED; }, 3000);
    Sync();
    if (trans) mrl_mxtp_trans_release(trans);
    Sync();
    osm_workqueue_sync(cbq, [](void*) {}, nullptr);
    osm_evtq_release(evtq);
    osm_workqueue_release(cbq);
    osm_workqueue_release(wq);
  }
  void On(const std::function<void()>& fn) {
    osm_workqueue_sync(
        wq, [](void* p) { (*static_cast<const std::function<void()>*>(p))(); }, const_cast<std::function<void()>*>(&fn));
  }
  void Sync() {
    osm_workqueue_sync(wq, [](void*) {}, nullptr);
    osm_workqueue_sync(cbq, [](void*) {}, nullptr);
  }
  bool Open(hld_entity_t* entity, mrl_config_t* config) {
    bool ok = false;
    On([&] { ok = mrl_mxtp_trans_open(trans, loop.mchan(), entity, config); });
    return ok;
  }
  mrl_data_sess_param_t Param(Rec* rec, uint32_t stream_id) {
    mrl_data_sess_param_t p{};
    p.wq = wq;
    p.cb_wq = cbq;
    p.evtq = evtq;
    p.svc_id = "app";
    p.stream_id = stream_id;
    p.on_status = OnStatus;
    p.on_stat = OnStat;
    p.on_exception = OnException;
    p.user_data = rec;
    return p;
  }
  mrl_data_sess_t* Tx(Rec* rec, uint32_t stream_id, bool with_query, int32_t type = 0) {
    mrl_data_sess_param_t p = Param(rec, stream_id);
    if (with_query) p.on_query_dest = QueryDest;
    p.type = type;
    mrl_data_sess_t* s = nullptr;
    On([&] { s = _mrl_data_sess_tx_create(mrl_mxtp_trans_get_cir_mxtp_trans(trans), &p); });
    return s;
  }
  mrl_data_sess_t* Rx(Rec* rec, uint32_t stream_id, uint64_t max_frames = 0, uint64_t max_bytes = 0) {
    mrl_data_sess_param_t p = Param(rec, stream_id);
    p.rx_cb = OnRx;
    p.rx_user_data = rec;
    p.pending_max_frames = max_frames;
    p.pending_max_bytes = max_bytes;
    mrl_data_sess_t* s = nullptr;
    LogCapture cap(4);
    On([&] { s = _mrl_data_sess_rx_create(mrl_mxtp_trans_get_cir_mxtp_trans(trans), &p); });
    if (!s)
      for (const auto& l : cap.Lines()) printf("%s %s\n", l.tag.c_str(), l.text.c_str());
    return s;
  }
  // One of the call's events (105 released, 108 participants update).
  void Dispatch(uint32_t id) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "test-evt");
    osm_ova_put<int32_t>(ova, 1);
    osm_evtq_dispatch_int_async_with_obj(evtq, id, ova);
    Sync();
    Sync();
  }
  // An MXTP session event as the data transport hands it over.
  void Event(mrl_data_sess_t* s, uint32_t id, cir_stat_t* data = nullptr, osm_ova_t* ova = nullptr) {
    On([&] {
      cir_event_t ev{};
      ev.id = id;
      if (data) {
        ev.param_type = CIR_EVENT_PARAM_DATA;
        ev.param.data = &data->obj;
      } else if (ova) {
        ev.param_type = CIR_EVENT_PARAM_OVA;
        ev.param.ova = ova;
      }
      _mrl_data_sess_dispatch_cir_event(s, &ev);
    });
  }
};

// ---- two ends ----------------------------------------------------------------------------------

// Two transports over real call media channels, every packet carried
// through the link simulator (seeded), which loses 5 % of them.
class DataSessPairTest : public ::testing::Test {
 protected:
  virtual double Loss() const { return 0; }
  void SetUp() override {
    ASSERT_NE(Engine(), nullptr);
    config_ = mrl_config_create("dsess-two");
    a_ = std::make_unique<End>();
    b_ = std::make_unique<End>();
    ASSERT_TRUE(a_->trans && b_->trans && a_->loop.ok() && b_->loop.ok());
    cir_link_sim_params_t p{};
    p.base_delay_ms = 5;
    p.loss = Loss();
    sim_ = cir_link_sim_create(&p, &p, 11);
    a_->loop.OnMedia([this](const uint8_t* pkt, size_t n) { Put(CIR_LINK_SIM_FWD, pkt, n); });
    b_->loop.OnMedia([this](const uint8_t* pkt, size_t n) { Put(CIR_LINK_SIM_BWD, pkt, n); });
    pump_ = std::thread([this] { Pump(); });
    ea_ = DataEntity(1);
    eb_ = DataEntity(2);
    ASSERT_TRUE(a_->Open(ea_, config_));
    ASSERT_TRUE(b_->Open(eb_, config_));
    ASSERT_TRUE(WaitFor([&] {
      return mrl_mxtp_trans_get_status(a_->trans) == MRL_MXTP_TRANS_OPENED &&
             mrl_mxtp_trans_get_status(b_->trans) == MRL_MXTP_TRANS_OPENED;
    }));
  }
  void TearDown() override {
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    if (a_) a_->Dispatch(105);
    if (b_) b_->Dispatch(105);
    if (a_) a_->loop.OnMedia(nullptr);
    if (b_) b_->loop.OnMedia(nullptr);
    stop_ = true;
    if (pump_.joinable()) pump_.join();
    a_->On([&] {
      for (cir_mxtp_sess_t* o : offers_) cir_mxtp_sess_release(o);
    });
    a_.reset();
    b_.reset();
    if (sim_) cir_link_sim_release(sim_);
    hld_entity_release(ea_);
    hld_entity_release(eb_);
    mrl_config_release(config_);
  }
  void Put(int32_t dir, const uint8_t* pkt, size_t n) {
    std::lock_guard<std::mutex> g(sim_mu_);
    cir_link_sim_put(sim_, dir, pkt, n, osm_time_get_mono_ns());
  }
  struct Due {
    int32_t dir;
    std::vector<uint8_t> bytes;
  };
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
        if (cir_rtp_parse_pkt(d.bytes.data(), d.bytes.size(), &info) != 1) continue;
        mrl_mxtp_trans_put_rcvd_rtp(to.trans, &info, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  uint64_t Dropped() {
    std::lock_guard<std::mutex> g(sim_mu_);
    return cir_link_sim_dropped(sim_, CIR_LINK_SIM_FWD);
  }
  // A's bare MXTP send session on stream `id`, which B's transport then
  // reports as incoming: B may accept it.
  bool Offer(uint32_t id) {
    cir_mxtp_sess_t* o = nullptr;
    a_->On([&] {
      o = cir_mxtp_sess_tx_create(mrl_mxtp_trans_get_cir_mxtp_trans(a_->trans), id, "app", 0);
      if (o) cir_mxtp_sess_open(o, nullptr);
    });
    if (!o) return false;
    offers_.push_back(o);
    // The stream reaches the peer with its first data.
    if (!WaitFor([&] { return cir_mxtp_sess_get_status(o) == CIR_MXTP_SESS_OPENED; })) return false;
    a_->On([&] {
      cir_frame_t* f = cir_frame_create_data(cir_mxtp_sess_get_frame_zone(o), MRL_DATA_SESS_FRAME_HDR_LEN, "--",
                                             __LINE__);
      memset(cir_frame_get_pkt(f), 0, MRL_DATA_SESS_FRAME_HDR_LEN);
      cir_frame_set_pkt_layout(f, 0, MRL_DATA_SESS_FRAME_HDR_LEN);
      f->desc.u.data.media_time = osm_time_get_mono_ns();
      cir_mxtp_sess_send_frame(o, f);
      cir_frame_release(f, nullptr, "test");
    });
    return WaitFor([&] {
      std::lock_guard<std::mutex> g(b_->mu);
      for (const auto& in : b_->incoming)
        if (in.second == id) return true;
      return false;
    });
  }
  Rec recs_[2];  // outlive the ends
  std::vector<cir_mxtp_sess_t*> offers_;
  std::unique_ptr<End> a_, b_;
  hld_entity_t* ea_ = nullptr;
  hld_entity_t* eb_ = nullptr;
  mrl_config_t* config_ = nullptr;
  cir_link_sim_t* sim_ = nullptr;
  std::mutex sim_mu_;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

class DataSessLossyTest : public DataSessPairTest {
 protected:
  double Loss() const override { return 0.05; }
};

// The session under test lives on B; A offers the streams B receives.
class DataSessTest : public DataSessPairTest {
 protected:
  void SetUp() override {
    DataSessPairTest::SetUp();
    end_ = b_.get();
    fz_ = cir_frame_zone_create(nullptr, "ds-test", 3, 0, 8);
    ASSERT_NE(fz_, nullptr);
  }
  void TearDown() override {
    DataSessPairTest::TearDown();
    if (fz_) osm_obj_release_default(fz_);
  }
  // A received frame as the MXTP receive session hands it over.
  void Deliver(mrl_data_sess_t* s, uint32_t srcid, const std::string& body, uint8_t flag = 0, uint64_t ts = 0) {
    const uint32_t n = static_cast<uint32_t>(body.size()) + MRL_DATA_SESS_FRAME_HDR_LEN;
    cir_frame_t* f = cir_frame_create_data(fz_, n, "--", __LINE__);
    ASSERT_NE(f, nullptr);
    uint8_t* p = cir_frame_get_pkt(f);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(ts >> (56 - 8 * i));
    p[8] = flag;
    memcpy(p + MRL_DATA_SESS_FRAME_HDR_LEN, body.data(), body.size());
    cir_frame_set_pkt_layout(f, 0, n);
    cir_frame_get_desc(f)->u.data.csrc = srcid;
    EXPECT_EQ(_mrl_data_sess_on_rx_frame(s, f), 0);
    cir_frame_release(f, nullptr, "test");
  }
  bool Send(mrl_data_sess_t* s, const std::string& body) {
    const mrl_data_sess_send_frm_t f{body.data(), static_cast<uint32_t>(body.size()), 1, 0};
    return mrl_data_sess_send_frame(s, &f);
  }
  void Dispatch(uint32_t id) { end_->Dispatch(id); }
  mrl_data_sess_t* Rx(Rec* rec, uint32_t id, uint64_t max_frames = 0, uint64_t max_bytes = 0) {
    if (!Offer(id)) return nullptr;
    return end_->Rx(rec, id, max_frames, max_bytes);
  }
  End* end_ = nullptr;
  cir_frame_zone_t* fz_ = nullptr;
};

// ---- names ---------------------------------------------------------------------------------

TEST(DataSessNames, EveryEnumerationAndItsUnknownText) {
  struct Case {
    const char* (*fn)(int32_t);
    std::vector<const char*> names;
    int32_t first;
    const char* unknown;
  };
  const Case kCases[] = {
      {mrl_data_sess_type_str, {"RELIABLE_MESSAGE", "RELIABLE_BYTE", "UNRELIABLE_BYTE", "UNRELIABLE_MESSAGE"}, 0,
       "unknown-mrl-data-sess-type"},
      {mrl_data_sess_status_str, {"CREATED", "OPENED", "PAUSED", "CLOSING", "CLOSED"}, 0,
       "unknown-mrl-data-sess-status"},
      {mrl_data_sess_evt_str, {"INCOMING", "STATUS_CHANGED", "EXCEPTION"}, 0, "unknown-mrl-data-sess-evt"},
      {mrl_data_sess_exception_str, {"TOO_LONG_QUEUED_DATA", "OVER_RECEIVABLE_BYTES"}, 0,
       "unknown-mrl-data-sess-exception"},
      {mrl_data_sess_dir_str, {"TX", "RX"}, 1, "unknown-mrl-data-sess-dir"},
  };
  for (const Case& c : kCases) {
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_STREQ(c.fn(c.first + static_cast<int32_t>(i)), c.names[i]);
    EXPECT_STREQ(c.fn(c.first - 1), c.unknown);
    EXPECT_STREQ(c.fn(c.first + static_cast<int32_t>(c.names.size())), c.unknown);
  }
}

// ---- sending -------------------------------------------------------------------------------

TEST_F(DataSessTest, OpenSendAndTheStatusChecks) {
  Rec& rec = recs_[0];
  mrl_data_sess_t* s = end_->Tx(&rec, 200, false, 7);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(mrl_data_sess_get_desc(s), "TX200app");
  EXPECT_EQ(mrl_data_sess_get_direction(s), MRL_DATA_SESS_DIR_TX);
  EXPECT_STREQ(mrl_data_sess_get_service_id(s), "app");
  EXPECT_EQ(mrl_data_sess_get_stream_id(s), 200u);
  {
    LogCapture cap(4);
    EXPECT_FALSE(Send(s, "early"));
    EXPECT_TRUE(cap.Has("mDATASESS", "data_sess[TX200app] cannot send data. data is not active, status=CREATED"));
  }
  ASSERT_TRUE(mrl_data_sess_open(s, OnDone, &rec));
  end_->Sync();
  EXPECT_EQ(rec.Completions(), std::vector<int32_t>{0});
  end_->Event(s, CIR_EVENT_MXTP_SESS_OPENED);
  EXPECT_EQ(mrl_data_sess_get_status(s), MRL_DATA_SESS_STATUS_OPENED);
  {
    LogCapture cap(3);
    EXPECT_FALSE(mrl_data_sess_open(s, OnDone, &rec));
    EXPECT_TRUE(cap.Has("mDATASESS", "data_sess[TX200app] cannot data sess open, invalid status, curr=OPENED"));
  }
  end_->Sync();
  EXPECT_EQ(rec.Completions(), std::vector<int32_t>{0}) << "the refused open queued nothing";
  // The argument checks.
  {
    LogCapture cap(2);
    EXPECT_FALSE(mrl_data_sess_send_frame(s, nullptr));
    EXPECT_FALSE(mrl_data_sess_open(nullptr, nullptr, nullptr));
    EXPECT_TRUE(cap.HasPart("send_frm is invalid"));
    EXPECT_TRUE(cap.HasPart("data_sess is invalid"));
  }
  // The peer never answers: the open's self-reference goes with CLOSED.
  end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSED);
  bool finalised = false;
  mrl_data_sess_set_finalizer(s, [](void* u) { *static_cast<bool*>(u) = true; }, &finalised);
  mrl_data_sess_release(s);
  end_->Sync();
  EXPECT_FALSE(finalised) << "held by its subscriptions on the call's event queue";
  Dispatch(105);  // the call released
  end_->Sync();
  EXPECT_TRUE(finalised);
}

TEST_F(DataSessTest, AnUnknownDestinationInvalidatesUnicastUntilASetOrAClearSucceeds) {
  Rec& rec = recs_[0];
  rec.members["alice@svc-a"] = 0x1111;
  mrl_data_sess_t* s = end_->Tx(&rec, 201, true);
  ASSERT_NE(s, nullptr);
  end_->Event(s, CIR_EVENT_MXTP_SESS_OPENED);
  const std::string kInvalid = "data_sess[TX201app] cannot send data. unicast is invalidated";
  struct Step {
    const char* user;
    const char* svc;
    int32_t result;
    bool invalid_after;
  };
  const Step kSteps[] = {
      {"bob", "svc-b", 1, true},   // not in the call
      {"alice", "svc-a", 0, false},
      {"bob", "svc-b", 1, true},
      {nullptr, nullptr, 0, false},  // clear
      {"", "", 0, false},            // empty texts count as absent: a clear
  };
  for (const Step& st : kSteps) {
    SCOPED_TRACE(std::string(st.user ? st.user : "(none)"));
    const size_t before = rec.Completions().size();
    ASSERT_TRUE(mrl_data_sess_set_dest_user(s, st.user, st.svc, OnDone, &rec));
    end_->Sync();
    ASSERT_EQ(rec.Completions().size(), before + 1);
    EXPECT_EQ(rec.Completions().back(), st.result);
    for (int i = 0; i < 2; ++i) {
      LogCapture cap(4);
      Send(s, "x");
      EXPECT_EQ(cap.Has("mDATASESS", kInvalid), st.invalid_after);
    }
  }
  // A participants update re-asks for the stored destination: a departed
  // member invalidates unicast, a returning one validates it.
  ASSERT_TRUE(mrl_data_sess_set_dest_user(s, "alice", "svc-a", OnDone, &rec));
  end_->Sync();
  for (bool present : {false, true}) {
    {
      std::lock_guard<std::mutex> g(rec.mu);
      if (present)
        rec.members["alice@svc-a"] = 0x1111;
      else
        rec.members.clear();
    }
    Dispatch(108);
    LogCapture cap(4);
    Send(s, "x");
    EXPECT_EQ(cap.Has("mDATASESS", kInvalid), !present);
  }
  // A receive session has no destination; a closing one takes none.
  end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSING);
  EXPECT_FALSE(mrl_data_sess_set_dest_user(s, "alice", "svc-a", OnDone, &rec));
  end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSED);
  mrl_data_sess_release(s);
  end_->Sync();
}

// ---- MXTP events ----------------------------------------------------------------------------

TEST_F(DataSessTest, MxtpEventsBecomeStatusesStatisticsAndExceptions) {
  Rec& rec = recs_[0];
  mrl_data_sess_t* s = Rx(&rec, 300);
  ASSERT_NE(s, nullptr);
  end_->Event(s, CIR_EVENT_MXTP_SESS_OPENED);
  end_->Event(s, CIR_EVENT_MXTP_SESS_OPENED);  // no change, no callback
  end_->Event(s, CIR_EVENT_MXTP_SESS_PAUSED);
  for (uint32_t ex : {0u, 1u, 5u}) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "ex");
    osm_ova_put<uint32_t>(ova, ex);
    osm_ova_put<uint32_t>(ova, ex == 0 ? 1u : 0u);
    end_->Event(s, CIR_EVENT_MXTP_SESS_EXCEPTION, nullptr, ova);
    osm_ova_release(ova);
  }
  {
    const uint64_t v[5] = {10, 20, 30, 40, 50};
    cir_stat_t* st = cir_stat_create_with_data(nullptr, "rep", v, sizeof v);
    end_->Event(s, CIR_EVENT_MXTP_SESS_REPORT_STAT, st);
    cir_stat_release(st);
    uint64_t got[4];
    mrl_data_sess_get_stat(s, got);
    EXPECT_EQ(std::vector<uint64_t>(got, got + 4), (std::vector<uint64_t>{10, 20, 40, 50})) << "receive: 1st, 2nd, 4th, 5th";
  }
  struct Reason {
    const char* text;
    int32_t code;
  };
  for (const Reason& r : {Reason{"ErrOverRxBytes", 3}}) {
    cir_stat_t* st = cir_stat_create_with_data(nullptr, "close.rs", r.text, static_cast<uint32_t>(strlen(r.text) + 1));
    end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSING, st);
    cir_stat_release(st);
  }
  {
    cir_mxtp_sess_rx_stat_t fin{};
    fin.rcvd_count = 3;
    cir_stat_t* st = cir_stat_create_with_data(nullptr, "fin", &fin, sizeof fin);
    end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSED, st);
    end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSED, st);  // told once
    cir_stat_release(st);
  }
  {
    LogCapture cap(3);
    end_->Event(s, CIR_EVENT_MXTP_SESS_REQUESTED_PAUSE);
    EXPECT_TRUE(cap.Has("mDATASESS", "Received unexpected event, event_id=" +
                                         std::to_string(CIR_EVENT_MXTP_SESS_REQUESTED_PAUSE)));
  }
  {
    std::lock_guard<std::mutex> g(rec.mu);
    EXPECT_EQ(rec.order, (std::vector<std::string>{"status:1:1", "status:2:1", "ex:0:on", "ex:1:off", "status:3:3",
                                                   "stat", "status:4:1"}))
        << "the final statistics come before CLOSED, both once";
  }
  mrl_data_sess_release(s);
  end_->Sync();
}

TEST_F(DataSessTest, RejectionsCarryTheirReasonTexts) {
  struct Case {
    int32_t reason;
    const char* text;
  };
  const Case kCases[] = {{2, "UnknownStrmID"}, {3, "ErrOverRxBytes"}, {5, "null"}};
  for (const Case& c : kCases) {
    LogCapture cap(4);
    const mrl_data_sess_reject_t r{"app", 400, c.reason};
    end_->On([&] { _mrl_data_sess_rx_reject(mrl_mxtp_trans_get_cir_mxtp_trans(end_->trans), &r); });
    EXPECT_TRUE(cap.Has("mDATASESS", "Reject the incoming session, service_id=app, stream_id=400, close_reason=" +
                                         std::to_string(c.reason) + "(" + c.text + ")"));
  }
}

// ---- receiving --------------------------------------------------------------------------------

TEST_F(DataSessTest, FramesBeforeOpenedWaitUntilTheirSenderCanBeNamed) {
  Rec& rec = recs_[0];
  rec.senders[55] = "carol";
  mrl_data_sess_t* s = Rx(&rec, 301);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(0, kdispatch_testclock_enable());
  Deliver(s, 0, "from-zero", 0x5A, 77);
  Deliver(s, 55, "from-carol", 1);
  Deliver(s, 66, "from-nobody");
  end_->Sync();
  EXPECT_EQ(rec.Frames(), 0u);
  EXPECT_EQ(mrl_data_sess_get_pending_count(s), 3u);
  end_->On([&] { _mrl_data_sess_register_userid_query_cb(s, QuerySrc, &rec); });
  end_->Event(s, CIR_EVENT_MXTP_SESS_OPENED);
  end_->Sync();
  {
    std::lock_guard<std::mutex> g(rec.mu);
    ASSERT_EQ(rec.frames.size(), 2u);
    EXPECT_EQ(std::string(rec.frames[0].bytes.begin(), rec.frames[0].bytes.end()), "from-zero");
    EXPECT_FALSE(rec.frames[0].has_user) << "source 0 names nobody";
    EXPECT_FALSE(rec.frames[0].has_svc);
    EXPECT_EQ(rec.frames[0].flag, 0x5A);
    EXPECT_EQ(rec.frames[0].ts, 77u);
    EXPECT_EQ(rec.frames[1].user, "carol");
    EXPECT_EQ(rec.frames[1].svc, "svc-x");
  }
  EXPECT_EQ(mrl_data_sess_get_pending_count(s), 1u);
  // The pending timer runs every 10 s from the first pending frame: at 10 s
  // the frame is 10000 ms old and stays, at 20 s it goes.
  LogCapture cap(3);
  kdispatch_testclock_advance(10000000000ull);
  end_->Sync();
  EXPECT_EQ(mrl_data_sess_get_pending_count(s), 1u);
  kdispatch_testclock_advance(10000000000ull);
  end_->Sync();
  EXPECT_EQ(mrl_data_sess_get_pending_count(s), 0u);
  EXPECT_TRUE(cap.HasPart("[RX301app] expired data pending, discard data from 66 "));
  EXPECT_EQ(rec.Frames(), 2u);
  kdispatch_testclock_disable();
  end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSED);
  mrl_data_sess_release(s);
  end_->Sync();
}

// A peer that floods a session that never opens cannot fill memory: the
// pending list keeps its bound and the oldest frames go.
TEST_F(DataSessTest, ThePendingListOfASessionNeverOpenedKeepsItsBound) {
  struct Case {
    uint64_t max_frames, max_bytes;
    size_t body, count;
    size_t kept;
  };
  const Case kCases[] = {
      {0, 0, 8, 100000, MRL_DATA_SESS_PENDING_MAX_FRAMES},  // the defaults: 1024 frames first
      {0, 0, 8000, 2000, (4u << 20) / 8000},                // the defaults: 4 MiB first
      {10, 1000, 100, 50, 10},
  };
  uint32_t id = 302;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    Rec& rec = recs_[0];
    mrl_data_sess_t* s = Rx(&rec, id++, c.max_frames, c.max_bytes);
    ASSERT_NE(s, nullptr);
    const std::string body(c.body, 'b');
    {
      LogCapture cap(3);
      for (size_t i = 0; i < c.count; ++i) {
        Deliver(s, 99, body);
        if (i % 4096 == 0) end_->Sync();
      }
      end_->Sync();
      EXPECT_TRUE(cap.HasPart("app] pending data over limit (frames:"));
      EXPECT_LT(cap.Lines().size(), c.count / 100 + 10) << "the drops do not flood the log";
    }
    EXPECT_EQ(mrl_data_sess_get_pending_count(s), c.kept);
    EXPECT_EQ(mrl_data_sess_get_pending_bytes(s), c.kept * body.size());
    EXPECT_EQ(cir_frame_zone_get_live_frames(fz_), static_cast<int32_t>(c.kept)) << "only the kept frames live";
    end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSED);
    EXPECT_EQ(cir_frame_zone_get_live_frames(fz_), 0);
    mrl_data_sess_release(s);
    end_->Sync();
  }
}

// The transport keeps an MXTP receive session after its data session is
// gone, and the peer may keep sending on it: whatever takes the session's
// last reference (here the CLOSED handed over and the application's
// release, while the MXTP session itself stays open) must leave no frame
// callback behind that runs on the freed session.
TEST_F(DataSessTest, FramesThatKeepArrivingAfterTheLastReleaseReachNoFreedSession) {
  Rec& rec = recs_[0];
  mrl_data_sess_t* s = Rx(&rec, 310);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(mrl_data_sess_open(s, OnDone, &rec));
  ASSERT_TRUE(WaitFor([&] { return mrl_data_sess_get_status(s) == MRL_DATA_SESS_STATUS_OPENED; }));
  cir_mxtp_sess_t* peer = offers_.back();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (!stop.load()) {
      cir_frame_t* f = cir_frame_create_data(cir_mxtp_sess_get_frame_zone(peer), MRL_DATA_SESS_FRAME_HDR_LEN + 4,
                                             "--", __LINE__);
      if (f) {
        memset(cir_frame_get_pkt(f), 0, MRL_DATA_SESS_FRAME_HDR_LEN + 4);
        cir_frame_set_pkt_layout(f, 0, MRL_DATA_SESS_FRAME_HDR_LEN + 4);
        f->desc.u.data.media_time = osm_time_get_mono_ns();
        if (cir_mxtp_sess_send_frame(peer, f) >= 0) ++sent;
        cir_frame_release(f, nullptr, "test");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  ASSERT_TRUE(WaitFor([&] { return rec.Frames() > 5; }));
  std::atomic<bool> finalised{false};
  mrl_data_sess_set_finalizer(s, [](void* u) { static_cast<std::atomic<bool>*>(u)->store(true); }, &finalised);
  end_->Event(s, CIR_EVENT_MXTP_SESS_CLOSED);
  mrl_data_sess_release(s);
  Dispatch(105);  // the call released: the last subscriptions go
  EXPECT_TRUE(WaitFor([&] { return finalised.load(); }));
  // The peer's frames keep reaching the MXTP receive session.
  const int before = sent.load();
  EXPECT_TRUE(WaitFor([&] { return sent.load() > before + 50; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  sender.join();
  end_->Sync();
  EXPECT_GT(rec.Frames(), 5u);
}

// A peer that refuses a send session leaves it CLOSING with data nobody
// acknowledges; when the transport closes before that wait is over, the
// session still reports its final statistics and CLOSED once, and goes.
TEST_F(DataSessTest, ARefusedSendSessionClosesWhenItsTransportClosesFirst) {
  Rec& rec = recs_[0];
  End& a = *a_;
  mrl_data_sess_t* tx = a.Tx(&rec, 320, false, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  ASSERT_NE(tx, nullptr);
  ASSERT_TRUE(mrl_data_sess_open(tx, OnDone, &rec));
  ASSERT_TRUE(WaitFor([&] { return mrl_data_sess_get_status(tx) == MRL_DATA_SESS_STATUS_OPENED; }));
  ASSERT_TRUE(Send(tx, "first"));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(b_->mu);
    return !b_->incoming.empty();
  }));
  const mrl_data_sess_reject_t r{"app", 320, MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID};
  bool rejected = false;
  b_->On([&] { rejected = _mrl_data_sess_rx_reject(mrl_mxtp_trans_get_cir_mxtp_trans(b_->trans), &r); });
  ASSERT_TRUE(rejected);
  // A backlog queued while the refusal travels: far more than the send
  // budget carries before the transport's close is over.
  const std::string big(8000, 'q');
  for (int i = 0; i < 1000 && mrl_data_sess_get_status(tx) == MRL_DATA_SESS_STATUS_OPENED; ++i) Send(tx, big);
  ASSERT_TRUE(WaitFor([&] { return mrl_data_sess_get_status(tx) == MRL_DATA_SESS_STATUS_CLOSING; }));
  std::atomic<bool> finalised{false};
  mrl_data_sess_set_finalizer(tx, [](void* u) { static_cast<std::atomic<bool>*>(u)->store(true); }, &finalised);
  mrl_data_sess_release(tx);
  a.On([&] { mrl_mxtp_trans_close(a.trans); });
  ASSERT_TRUE(WaitFor([&] { return mrl_mxtp_trans_get_status(a.trans) == MRL_MXTP_TRANS_CLOSED; }, 5000));
  a.Sync();
  {
    std::lock_guard<std::mutex> g(rec.mu);
    EXPECT_EQ(rec.order, (std::vector<std::string>{"status:1:1", "status:3:2", "stat", "status:4:1"}))
        << "statistics, then CLOSED, once";
  }
  a.Dispatch(105);
  EXPECT_TRUE(WaitFor([&] { return finalised.load(); }, 5000)) << "nothing holds the session any more";
}

TEST_F(DataSessLossyTest, ReliableMessagesArriveCompleteInOrderWithTheirFlags) {
  Rec& tx_rec = recs_[0];
  Rec& rx_rec = recs_[1];
  mrl_data_sess_t* tx = a_->Tx(&tx_rec, 500, false, MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE);
  ASSERT_NE(tx, nullptr);
  ASSERT_TRUE(mrl_data_sess_open(tx, OnDone, &tx_rec));
  ASSERT_TRUE(WaitFor([&] { return mrl_data_sess_get_status(tx) == MRL_DATA_SESS_STATUS_OPENED; }));
  constexpr size_t kCount = 10000;
  std::mt19937 rng(5);
  std::vector<std::string> sent;
  sent.reserve(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    std::string m(1 + rng() % 1200, '\0');
    for (char& c : m) c = static_cast<char>(rng());
    sent.push_back(std::move(m));
  }
  auto send = [&](size_t i) {
    const mrl_data_sess_send_frm_t f{sent[i].data(), static_cast<uint32_t>(sent[i].size()), 1000 + i,
                                     static_cast<uint8_t>(i * 31)};
    bool ok = false;
    for (int t = 0; t < 2000 && !(ok = mrl_data_sess_send_frame(tx, &f)); ++t)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ok;
  };
  // The stream reaches B with its first message; B's transport reports the
  // offer and its owner accepts it.
  ASSERT_TRUE(send(0));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(b_->mu);
    return !b_->incoming.empty();
  }));
  {
    std::lock_guard<std::mutex> g(b_->mu);
    EXPECT_EQ(b_->incoming[0], std::make_pair(std::string("app"), 500u));
  }
  mrl_data_sess_t* rx = b_->Rx(&rx_rec, 500);  // the offer is the session A opened
  ASSERT_NE(rx, nullptr);
  ASSERT_TRUE(mrl_data_sess_open(rx, OnDone, &rx_rec));
  ASSERT_TRUE(WaitFor([&] { return mrl_data_sess_get_status(rx) == MRL_DATA_SESS_STATUS_OPENED; }));
  for (size_t i = 1; i < kCount; ++i) {
    // Keep at most a few hundred messages in flight.
    ASSERT_TRUE(WaitFor([&] { return i < rx_rec.Frames() + 300; }, 20000)) << i;
    ASSERT_TRUE(send(i)) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return rx_rec.Frames() >= kCount; }, 60000)) << rx_rec.Frames();
  {
    std::lock_guard<std::mutex> g(rx_rec.mu);
    ASSERT_EQ(rx_rec.frames.size(), kCount);
    size_t bad = 0;
    for (size_t i = 0; i < kCount; ++i) {
      const Rec::Frame& f = rx_rec.frames[i];
      if (std::string(f.bytes.begin(), f.bytes.end()) != sent[i] || f.flag != static_cast<uint8_t>(i * 31) ||
          f.ts != 1000 + i)
        ++bad;
    }
    EXPECT_EQ(bad, 0u) << "every message whole, in order, with its flag and timestamp";
  }
  EXPECT_GT(Dropped(), 0u) << "the link lost packets on the way";
  mrl_data_sess_release(tx);
  mrl_data_sess_release(rx);
}

}  // namespace

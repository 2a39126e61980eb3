// Test harness of the MXTP transport: two transports (A and B), each on a
// task queue of its own, with one delegate event queue whose deliveries the
// harness records, under the dispatch layer's manual clock. Every RTP packet
// a transport hands to on_tx_frame is recorded and, once a link is set up,
// put into the media link simulator (A sends forward, B backward); due
// packets become RTP frames stamped with their arrival time and go to the
// other side's cir_mxtp_trans_put_rcvd_rtp.
#pragma once

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stat.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_mxtp_trans.h"
#include "media/transport/cir_mxtp_trans_int.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace mxtp_trans_test {

struct Event {
  uint32_t id = 0;
  void* src = nullptr;
  std::vector<uint64_t> args;  // pack slots in order
  std::string text;            // the text of an incoming-session pack
  std::vector<uint8_t> data;   // a data object's bytes
};

// One RTP packet a transport handed to on_tx_frame.
struct Sent {
  std::vector<uint8_t> bytes;
  uint64_t tick;  // the transport's tick counter when it left
};

// What a receive session delivered.
struct Sink {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint64_t> offsets;
  size_t Bytes() const {
    size_t n = 0;
    for (const auto& f : frames) n += f.size();
    return n;
  }
  std::vector<uint8_t> Joined() const {
    std::vector<uint8_t> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
  }
};

inline void Noop(void*) {}

class TransFixture : public ::testing::Test {
 public:
  static constexpr uint32_t kRate = 1000;  // RTP clock of both directions
  static constexpr uint32_t kSsrcA = 0x11111111;
  static constexpr uint32_t kSsrcB = 0x22222222;

 protected:
  struct End {
    TransFixture* fx = nullptr;
    int index = 0;
    osm_taskqueue_t* q = nullptr;
    cir_mxtp_trans_t* trans = nullptr;
    std::vector<Sent> sent;  // under fx->mu_
  };

  void SetUp() override {
    static cir_inst_t* inst = [] {
      osm_init();
      return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    }();
    inst_ = inst;
    ASSERT_NE(nullptr, inst_);
    ASSERT_EQ(0, kdispatch_testclock_enable());
    fzone_ = cir_frame_zone_create(nullptr, "trans_test", 5, 0, 8);
    evq_tq_ = cir_taskqueue_create(nullptr, "mxtp_evq", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    evq_ = osm_evtq_create_with_taskq(nullptr, "mxtp_evq", evq_tq_);
    ASSERT_TRUE(fzone_ && evq_tq_ && evq_);
    for (uint32_t id = CIR_EVENT_MXTP_TRANS_OPENED; id <= CIR_EVENT_MXTP_SESS_REPORT_STAT; ++id)
      osm_evtq_regist_int(evq_, nullptr, id, OnEvent, this, nullptr);
    for (int i = 0; i < 2; ++i) {
      ends_[i].fx = this;
      ends_[i].index = i;
      ends_[i].q = cir_taskqueue_create(nullptr, i == 0 ? "mxtp_a" : "mxtp_b", OSM_TASKQUEUE_TYPE_THREAD,
                                        OSM_TASKQUEUE_PRIO_DEFAULT);
      ASSERT_NE(nullptr, ends_[i].q);
    }
  }

  void TearDown() override {
    for (End& e : ends_)
      if (e.trans && State(e) == CIR_MXTP_TRANS_OPENED) cir_mxtp_trans_close(e.trans, 0);
    for (int i = 0; i < 500 && (Busy(ends_[0]) || Busy(ends_[1])); ++i) Run(10);
    for (cir_mxtp_sess_t* s : sessions_) cir_mxtp_sess_release(s);
    sessions_.clear();
    for (End& e : ends_) {
      EXPECT_FALSE(Busy(e)) << "end " << e.index << " did not close";
      if (e.trans) cir_mxtp_trans_release(e.trans);
      e.trans = nullptr;
    }
    Flush();
    if (sim_) cir_link_sim_release(sim_);
    osm_evtq_release(evq_);
    for (End& e : ends_) osm_taskqueue_release(e.q);
    osm_taskqueue_release(evq_tq_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(fzone_));
    osm_obj_release_default(fzone_);
    kdispatch_testclock_disable();
  }

  // ---- ends ----------------------------------------------------------------------

  End& A() { return ends_[0]; }
  End& B() { return ends_[1]; }
  End& Peer(End& e) { return ends_[1 - e.index]; }

  cir_mxtp_trans_t* Make(End& e, const char* label = nullptr) {
    e.trans = cir_mxtp_trans_create(inst_, label ? label : (e.index == 0 ? "trans_a" : "trans_b"), nullptr, nullptr,
                                    e.q, OnTx, &e);
    if (e.trans) cir_mxtp_trans_set_delegate_evtqueue(e.trans, evq_);
    return e.trans;
  }

  // The key of a direction: A's send key is B's receive key and the other way round.
  static std::vector<uint8_t> Key(uint32_t ssrc) {
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(ssrc * 7 + i * 13 + 1);
    return k;
  }
  static cir_media_attr_t Attr(cir_mxtp_trans_t* t, uint32_t ssrc, bool srtp) {
    cir_media_attr_t a{};
    const std::vector<uint8_t> k = Key(ssrc);
    cir_mxtp_trans_make_attr(t, ssrc, 120, kRate, srtp ? uint32_t{CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80} : 0u, k.data(),
                             static_cast<uint32_t>(k.size()), &a);
    return a;
  }
  int32_t Open(End& e, bool srtp = false, const cir_mxtp_trans_attr_t* attr = nullptr) {
    const uint32_t mine = e.index == 0 ? kSsrcA : kSsrcB;
    const uint32_t theirs = e.index == 0 ? kSsrcB : kSsrcA;
    const cir_media_attr_t tx = Attr(e.trans, mine, srtp);
    const cir_media_attr_t rx = Attr(e.trans, theirs, srtp);
    return cir_mxtp_trans_open(e.trans, &tx, &rx, attr);
  }
  // Both ends made and opened.
  void OpenPair(bool srtp = false, const cir_mxtp_trans_attr_t* attr = nullptr) {
    for (End* e : {&A(), &B()}) {
      ASSERT_NE(nullptr, Make(*e));
      ASSERT_EQ(CIR_OK, Open(*e, srtp, attr));
    }
  }

  // Both ends opened over a clean link of 5 ms each way.
  void OpenLinked(bool srtp = false) {
    OpenPair(srtp);
    cir_link_sim_params_t p{};
    p.base_delay_ms = 5;
    Link(p, p);
  }

  static uint32_t State(End& e) { return e.trans ? e.trans->state.load() : CIR_MXTP_TRANS_IDLE; }
  static bool Busy(End& e) { return State(e) != CIR_MXTP_TRANS_IDLE; }

  cir_mxtp_sess_t* TxSess(End& e, uint32_t id, const char* svc, uint32_t type, bool open = true) {
    cir_mxtp_sess_t* s = cir_mxtp_sess_tx_create(e.trans, id, svc, type);
    if (s) {
      sessions_.push_back(s);
      if (open) {
        EXPECT_EQ(CIR_OK, cir_mxtp_sess_open(s, nullptr));
      }
    }
    return s;
  }
  cir_mxtp_sess_t* RxSess(End& e, uint32_t id, const char* svc, Sink* sink, bool open = true) {
    cir_mxtp_sess_t* s = cir_mxtp_sess_rx_create(e.trans, id, svc, sink ? OnFrame : nullptr, sink);
    if (s) {
      sessions_.push_back(s);
      if (open) {
        EXPECT_EQ(CIR_OK, cir_mxtp_sess_open(s, nullptr));
      }
    }
    return s;
  }

  // A data frame with these bytes, stamped now.
  cir_frame_t* DataFrame(const uint8_t* p, size_t n) {
    cir_frame_t* f = cir_frame_create_data(fzone_, static_cast<uint32_t>(n), "--", __LINE__);
    memcpy(cir_frame_get_pkt(f), p, n);
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(n));
    f->desc.u.data.media_time = osm_time_get_mono_ns();
    return f;
  }
  int32_t Send(cir_mxtp_sess_t* s, const std::vector<uint8_t>& bytes) {
    cir_frame_t* f = DataFrame(bytes.data(), bytes.size());
    const int32_t r = cir_mxtp_sess_send_frame(s, f);
    cir_frame_release(f, nullptr, "t");
    return r;
  }

  // Runs fn on the end's queue and waits for it.
  void OnQ(End& e, std::function<void()> fn) {
    auto h = [](void* arg) { (*static_cast<std::function<void()>*>(arg))(); };
    osm_taskqueue_sync(e.q, h, &fn);
  }
  int32_t Ctrl(End& e, uint32_t id, std::vector<uint64_t> values = {}) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "test.ctrl");
    for (uint64_t v : values) osm_ova_put(ova, v);
    const int32_t r = cir_mxtp_trans_ctrl(e.trans, id, ova);
    osm_ova_release(ova);
    Flush();
    return r;
  }

  // ---- time and the link ------------------------------------------------------------

  void Link(const cir_link_sim_params_t& fwd, const cir_link_sim_params_t& bwd, uint64_t seed = 1) {
    std::lock_guard<std::mutex> g(mu_);
    sim_ = cir_link_sim_create(&fwd, &bwd, seed);
    ASSERT_NE(nullptr, sim_);
  }

  // Lets posted work and event deliveries run.
  void Flush() {
    for (int i = 0; i < 3; ++i) {
      for (End& e : ends_) osm_taskqueue_sync(e.q, Noop, nullptr);
      osm_taskqueue_sync(evq_tq_, Noop, nullptr);
    }
  }

  // Advances manual time by ms in steps, carrying what the link delivers.
  void Run(int64_t ms, int64_t step_ms = 1) {
    for (int64_t done = 0; done < ms; done += step_ms) {
      kdispatch_testclock_advance(static_cast<uint64_t>(step_ms) * 1000000u);
      Deliver();
      Flush();
    }
  }

  // Hands what is due to the receivers; their results, in order.
  std::vector<int32_t> Deliver() {
    std::vector<Arrival> due;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (sim_) cir_link_sim_deliver(sim_, osm_time_get_mono_ns(), Collect, &due);
    }
    std::vector<int32_t> results;
    for (Arrival& a : due) results.push_back(PutRtp(a.dir == CIR_LINK_SIM_FWD ? B() : A(), a.bytes, a.at));
    return results;
  }

  // An RTP packet received by the end at `at` (0: now).
  int32_t PutRtp(End& to, std::vector<uint8_t> bytes, int64_t at = 0) {
    cir_frame_t* f = cir_rtp_frame_create(fzone_, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    if (!f) return CIR_ERROR_INVALID_VALUE;
    f->desc.media_time = at ? at : osm_time_get_mono_ns();
    const int32_t r = cir_mxtp_trans_put_rcvd_rtp(to.trans, f);
    cir_frame_release(f, nullptr, "t");
    return r;
  }

  std::vector<Sent> SentBy(End& e) {
    std::lock_guard<std::mutex> g(mu_);
    return e.sent;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> g(mu_);
    for (End& e : ends_) e.sent.clear();
  }

  // ---- events --------------------------------------------------------------------

  std::vector<Event> Events(uint32_t id, void* src = nullptr) {
    Flush();
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (e.id == id && (!src || e.src == src)) out.push_back(e);
    return out;
  }
  void ClearEvents() {
    Flush();
    std::lock_guard<std::mutex> g(mu_);
    events_.clear();
  }

  cir_inst_t* inst_ = nullptr;
  cir_frame_zone_t* fzone_ = nullptr;
  osm_taskqueue_t* evq_tq_ = nullptr;
  osm_evtq_t* evq_ = nullptr;
  cir_link_sim_t* sim_ = nullptr;
  std::vector<cir_mxtp_sess_t*> sessions_;
  std::mutex mu_;  // sent packets, the link and the recorded events

 private:
  struct Arrival {
    int32_t dir;
    std::vector<uint8_t> bytes;
    int64_t at;
  };

  static void Collect(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t at) {
    static_cast<std::vector<Arrival>*>(user)->push_back({dir, std::vector<uint8_t>(pkt, pkt + len), at});
  }

  static void OnTx(void* user, const cir_event_src_t* src, cir_frame_t* f) {
    auto* e = static_cast<End*>(user);
    EXPECT_EQ(CIR_EVENT_SRC_MXTP, src->kind);
    EXPECT_EQ(static_cast<void*>(e->trans), src->obj);
    Sent s{std::vector<uint8_t>(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f)),
           e->trans->tick_count};
    std::lock_guard<std::mutex> g(e->fx->mu_);
    if (e->fx->sim_)
      cir_link_sim_put(e->fx->sim_, e->index == 0 ? CIR_LINK_SIM_FWD : CIR_LINK_SIM_BWD, s.bytes.data(), s.bytes.size(),
                       osm_time_get_mono_ns());
    e->sent.push_back(std::move(s));
  }

  static void OnFrame(void* ud, const cir_event_src_t*, cir_frame_t* f) {
    auto* sink = static_cast<Sink*>(ud);
    sink->frames.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    sink->offsets.push_back(f->desc.u.data.stream_offset);
  }

  static void OnEvent(osm_evtq_event_t* ev) {
    auto* self = static_cast<TransFixture*>(ev->user_data);
    cir_event_t* ce = cir_event_from_evtq(ev);
    if (!ce) return;
    Event out;
    out.id = ce->id;
    out.src = ce->src.obj;
    if (ce->param_type == CIR_EVENT_PARAM_DATA && ce->param.data) {
      auto* s = reinterpret_cast<cir_stat_t*>(ce->param.data);
      const auto* p = static_cast<const uint8_t*>(s->data);
      out.data.assign(p, p + s->size);
    } else if (ce->param_type == CIR_EVENT_PARAM_OVA && ce->param.ova) {
      osm_ova_t* o = ce->param.ova;
      for (uint32_t off = 0; off < o->used; off += OSM_OVA_SLOT_SIZE) {
        uint64_t v = 0;
        memcpy(&v, o->start + off, sizeof(v));
        out.args.push_back(v);
      }
      if (ce->id == CIR_EVENT_MXTP_TRANS_SESS_INCOMING && out.args.size() >= 2 && out.args[1])
        out.text = reinterpret_cast<const char*>(out.args[1]);
    }
    std::lock_guard<std::mutex> g(self->mu_);
    self->events_.push_back(out);
  }

  End ends_[2];
  std::vector<Event> events_;
};

}  // namespace mxtp_trans_test

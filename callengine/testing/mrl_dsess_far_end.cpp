// A call's data transport and its far end (see mrl_dsess_far_end.h).
// Test-only: never linked into a product library.
#include "callengine/testing/mrl_dsess_far_end.h"

#include <chrono>
#include <cstring>

#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_mxtp_cb.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

constexpr uint32_t kSrcA = 0xA1A1, kSrcB = 0xB1B1, kPt = 101;
const char kOwner[] = "dsess-far-end";

// One "D" data session in both directions; the offer (role 1) is the call.
hld_entity_t* DataEntity(uint32_t role) {
  hld_entity_t* e = hld_entity_create(nullptr, "e");
  e->role = role;
  const int i = hld_entity_add_named_session(e, "D", 3);
  hld_entity_sess_add_pmap(e, i, "data");
  hld_entity_set_rtp(e, i, kPt, kSrcA, kSrcB);
  hld_entity_sess_set_directional_br(e, i, 1, 20000);
  return e;
}

cir_inst_t* Engine() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

// Which harness a call's transport reports its incoming streams to.
std::mutex g_ends_mu;
std::map<mrl_call_t*, MrlDsessFarEnd*> g_ends;

void RunFn(void* p) { (*static_cast<const std::function<void()>*>(p))(); }

}  // namespace

struct MrlDsessFarEnd::Sess {
  std::mutex mu;
  mrl_data_sess_t* s = nullptr;
  std::string svc;
  std::vector<std::string> frames;
  std::vector<std::string> reports;
};

MrlDsessFarEnd::MrlDsessFarEnd() {
  wq_ = osm_workqueue_create(nullptr, "far-wq", 1);
  cbq_ = osm_workqueue_create(nullptr, "far-cbq", 1);
  evtq_ = osm_evtq_create(nullptr, "far-evtq");
  config_ = mrl_config_create("dsess-far-end");
  near_entity_ = DataEntity(1);
  far_entity_ = DataEntity(2);
}

MrlDsessFarEnd::~MrlDsessFarEnd() {
  Detach();
  osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
  osm_evtq_release(evtq_);
  osm_workqueue_release(cbq_);
  osm_workqueue_release(wq_);
  hld_entity_release(near_entity_);
  hld_entity_release(far_entity_);
  mrl_config_release(config_);
}

void MrlDsessFarEnd::OnFar(const std::function<void()>& fn) {
  osm_workqueue_sync(wq_, RunFn, const_cast<std::function<void()>*>(&fn));
}

void MrlDsessFarEnd::OnNear(const std::function<void()>& fn) {
  osm_workqueue_sync(_mrl_call_get_wq(call_), RunFn, const_cast<std::function<void()>*>(&fn));
}

bool MrlDsessFarEnd::Attach(mrl_call_t* call) {
  if (!call || call_ || !near_loop_.ok() || !far_loop_.ok()) return false;
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) return false;
  call_ = call;
  near_loop_.OnMedia([this](const uint8_t* p, size_t n) { Put(true, p, n); });
  far_loop_.OnMedia([this](const uint8_t* p, size_t n) { Put(false, p, n); });
  pump_ = std::thread([this] { Pump(); });
  // The call's own transport handlers, over a media engine of the harness
  // (the call's may be a test's stand-in).
  static const mrl_mxtp_trans_cb_t kNearCb{
      _mrc_mxtp_trans_on_status,
      [](mrl_mxtp_trans_t* t, const mrl_mxtp_trans_incoming_t* in, void* call) {
        {
          std::lock_guard<std::mutex> g(g_ends_mu);
          auto it = g_ends.find(static_cast<mrl_call_t*>(call));
          if (it != g_ends.end()) it->second->NoteNearIncoming(in->stream_id);
        }
        _mrc_mxtp_trans_on_sess_incoming(t, in, call);
      },
      _mrc_mxtp_trans_on_rtp, _mrc_mxtp_trans_on_stat};
  {
    std::lock_guard<std::mutex> g(g_ends_mu);
    g_ends[call_] = this;
  }
  static const mrl_mxtp_trans_data_svc_cb_t kNearDataCb{_mrc_mxtp_trans_on_ds_activated,
                                                        _mrc_mxtp_trans_on_ds_recv_data,
                                                        _mrc_mxtp_trans_on_sess_event, _mrc_mxtp_trans_on_sess_stat};
  bool near_ok = false;
  OnNear([&] {
    if (call_->mxtp_trans) return;
    // The far end is one peer: both transports run in the 1:1 mode, also
    // for a conference's call.
    call_->mxtp_trans.adopt(mrl_mxtp_trans_create("DATA", call_->zone, call_->wq, Engine(), MRL_MXTP_TRANS_MODE_CALL,
                                                  0, &kNearCb, &kNearDataCb, call_));
    if (!call_->mxtp_trans || !mrl_mxtp_trans_retain(call_->mxtp_trans)) return;
    near_ = call_->mxtp_trans;
    near_ok = mrl_mxtp_trans_open(near_, near_loop_.mchan(), near_entity_, config_);
  });
  static const mrl_mxtp_trans_cb_t kCb{
      nullptr,
      [](mrl_mxtp_trans_t*, const mrl_mxtp_trans_incoming_t* in, void* u) {
        auto* self = static_cast<MrlDsessFarEnd*>(u);
        std::lock_guard<std::mutex> g(self->mu_);
        self->offers_.emplace_back(in->svc_id ? in->svc_id : "", in->stream_id);
      },
      nullptr, nullptr};
  static const mrl_mxtp_trans_data_svc_cb_t kDataCb{};
  far_ = mrl_mxtp_trans_create("DATA", nullptr, wq_, Engine(), MRL_MXTP_TRANS_MODE_CALL, 0, &kCb, &kDataCb, this);
  bool far_ok = false;
  if (far_) OnFar([&] { far_ok = mrl_mxtp_trans_open(far_, far_loop_.mchan(), far_entity_, config_); });
  if (!near_ok || !far_ok) return false;
  return WaitFor(
      [&] {
        return mrl_mxtp_trans_get_status(near_) == MRL_MXTP_TRANS_OPENED &&
               mrl_mxtp_trans_get_status(far_) == MRL_MXTP_TRANS_OPENED;
      },
      10000);
}

void MrlDsessFarEnd::Detach() {
  if (!call_) return;
  // Both ends' data sessions let go as at a call's change to RELEASED (the
  // call's own release event; the call under test may never get there).
  for (osm_evtq_t* q : {evtq_, call_->evtq.get()}) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "far-rel");
    osm_ova_put<int32_t>(ova, 1);
    osm_evtq_dispatch_int_async_with_obj(q, 105, ova);
    osm_ova_release(ova);
  }
  for (int i = 0; i < 3; ++i) {
    OnFar([] {});
    OnNear([] {});
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
  }
  std::map<uint32_t, std::unique_ptr<Sess>> gone;
  {
    std::lock_guard<std::mutex> g(mu_);
    gone.swap(sess_);
  }
  OnFar([&] {
    for (auto& [id, s] : gone)
      if (s->s) mrl_data_sess_release(s->s);
  });
  if (near_) {
    OnNear([&] {
      if (mrl_mxtp_trans_get_status(near_) == MRL_MXTP_TRANS_OPENED) mrl_mxtp_trans_close(near_);
    });
  }
  if (far_) {
    OnFar([&] {
      if (mrl_mxtp_trans_get_status(far_) == MRL_MXTP_TRANS_OPENED) mrl_mxtp_trans_close(far_);
    });
  }
  WaitFor(
      [&] {
        return mrl_mxtp_trans_get_status(near_) != MRL_MXTP_TRANS_OPENED &&
               mrl_mxtp_trans_get_status(far_) != MRL_MXTP_TRANS_OPENED;
      },
      3000);
  near_loop_.OnMedia(nullptr);
  far_loop_.OnMedia(nullptr);
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  OnNear([] {});
  OnFar([] {});
  osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
  if (near_) mrl_mxtp_trans_release(near_);
  near_ = nullptr;
  if (far_) mrl_mxtp_trans_release(far_);
  far_ = nullptr;
  OnFar([] {});
  osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
  {
    std::lock_guard<std::mutex> g(g_ends_mu);
    g_ends.erase(call_);
  }
  osm_obj_release(call_, kOwner, __FILE__, __LINE__);
  call_ = nullptr;
  gone.clear();
}

void MrlDsessFarEnd::Put(bool to_far, const uint8_t* pkt, size_t n) {
  std::lock_guard<std::mutex> g(pkt_mu_);
  pkts_.push_back({to_far, std::vector<uint8_t>(pkt, pkt + n)});
}

void MrlDsessFarEnd::Pump() {
  while (!stop_) {
    std::deque<Pkt> due;
    {
      std::lock_guard<std::mutex> g(pkt_mu_);
      due.swap(pkts_);
      pumping_ = !due.empty();
    }
    for (Pkt& p : due) {
      cir_rtp_pkt_info_t info{};
      if (cir_rtp_parse_pkt(p.bytes.data(), p.bytes.size(), &info) != 1) continue;
      mrl_mxtp_trans_put_rcvd_rtp(p.to_far ? far_ : near_, &info, p.bytes.data(),
                                  static_cast<uint32_t>(p.bytes.size()));
    }
    {
      std::lock_guard<std::mutex> g(pkt_mu_);
      pumping_ = false;
    }
    if (due.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

MrlDsessFarEnd::Sess* MrlDsessFarEnd::Find(uint32_t stream_id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = sess_.find(stream_id);
  return it == sess_.end() ? nullptr : it->second.get();
}

mrl_data_sess_param_t MrlDsessFarEnd::Param(Sess* s, const char* svc) {
  mrl_data_sess_param_t p{};
  p.wq = wq_;
  p.cb_wq = cbq_;
  p.evtq = evtq_;
  p.svc_id = svc;
  p.on_status = [](const mrl_data_sess_status_evt_t* e, void* u) {
    auto* r = static_cast<Sess*>(u);
    std::lock_guard<std::mutex> g(r->mu);
    r->reports.push_back("status:" + std::to_string(e->status) + ":" + std::to_string(e->close_reason));
  };
  p.user_data = s;
  return p;
}

void MrlDsessFarEnd::Flush() {
  if (!call_) return;
  for (int i = 0; i < 3; ++i) {
    WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(pkt_mu_);
          return pkts_.empty() && !pumping_;
        },
        2000);
    OnFar([] {});
    OnNear([] {});
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
  }
}

bool MrlDsessFarEnd::Send(uint32_t stream_id, const std::string& body, uint64_t timestamp, const char* svc,
                          int32_t type) {
  if (!far_) return false;
  Sess* s = Find(stream_id);
  if (!s) {
    auto made = std::make_unique<Sess>();
    made->svc = svc;
    s = made.get();
    mrl_data_sess_param_t p = Param(s, s->svc.c_str());
    p.stream_id = stream_id;
    p.type = type;
    OnFar([&] { s->s = _mrl_data_sess_tx_create(mrl_mxtp_trans_get_cir_mxtp_trans(far_), &p); });
    if (!s->s) return false;
    {
      std::lock_guard<std::mutex> g(mu_);
      sess_[stream_id] = std::move(made);
    }
    if (!mrl_data_sess_open(s->s, nullptr, nullptr)) return false;
    if (!WaitFor([&] { return mrl_data_sess_get_status(s->s) == MRL_DATA_SESS_STATUS_OPENED; }, 5000)) return false;
  }
  const mrl_data_sess_send_frm_t f{body.data(), static_cast<uint32_t>(body.size()), timestamp, 0};
  return mrl_data_sess_send_frame(s->s, &f);
}

void MrlDsessFarEnd::NoteNearIncoming(uint32_t stream_id) {
  std::lock_guard<std::mutex> g(mu_);
  near_incoming_.push_back(stream_id);
}

bool MrlDsessFarEnd::Offer(uint32_t stream_id, const std::string& body) {
  if (!Send(stream_id, body)) return false;
  const bool seen = WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(mu_);
        for (uint32_t id : near_incoming_)
          if (id == stream_id) return true;
        return false;
      },
      5000);
  Flush();
  return seen;
}

std::vector<std::pair<std::string, uint32_t>> MrlDsessFarEnd::Offers() {
  std::lock_guard<std::mutex> g(mu_);
  return offers_;
}

bool MrlDsessFarEnd::WaitOffer(uint32_t stream_id, int ms) {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(mu_);
        for (const auto& o : offers_)
          if (o.second == stream_id) return true;
        return false;
      },
      ms);
}

bool MrlDsessFarEnd::Accept(uint32_t stream_id) {
  if (!far_ || Find(stream_id) || !WaitOffer(stream_id)) return false;
  auto made = std::make_unique<Sess>();
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& o : offers_)
      if (o.second == stream_id) made->svc = o.first;
  }
  Sess* s = made.get();
  mrl_data_sess_param_t p = Param(s, s->svc.c_str());
  p.stream_id = stream_id;
  p.rx_cb = [](mrl_data_sess_t*, mrl_data_sess_rcvd_data_t* d, void* u) {
    auto* r = static_cast<Sess*>(u);
    std::lock_guard<std::mutex> g(r->mu);
    r->frames.emplace_back(reinterpret_cast<const char*>(d->data), d->len);
  };
  p.rx_user_data = s;
  OnFar([&] { s->s = _mrl_data_sess_rx_create(mrl_mxtp_trans_get_cir_mxtp_trans(far_), &p); });
  if (!s->s) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    sess_[stream_id] = std::move(made);
  }
  return mrl_data_sess_open(s->s, nullptr, nullptr);
}

bool MrlDsessFarEnd::Refuse(uint32_t stream_id, int32_t close_reason) {
  if (!far_ || !WaitOffer(stream_id)) return false;
  std::string svc;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& o : offers_)
      if (o.second == stream_id) svc = o.first;
  }
  bool ok = false;
  const mrl_data_sess_reject_t r{svc.c_str(), stream_id, close_reason};
  OnFar([&] { ok = _mrl_data_sess_rx_reject(mrl_mxtp_trans_get_cir_mxtp_trans(far_), &r); });
  return ok;
}

std::vector<std::string> MrlDsessFarEnd::Frames(uint32_t stream_id, size_t n, int ms) {
  Sess* s = Find(stream_id);
  if (!s) return {};
  WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(s->mu);
        return s->frames.size() >= n;
      },
      n ? ms : 0);
  std::lock_guard<std::mutex> g(s->mu);
  return s->frames;
}

std::vector<std::string> MrlDsessFarEnd::Reports(uint32_t stream_id) {
  Sess* s = Find(stream_id);
  if (!s) return {};
  std::lock_guard<std::mutex> g(s->mu);
  return s->reports;
}
